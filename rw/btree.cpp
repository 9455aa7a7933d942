#include "rw/btree.h"

#include <cstring>

#include "rw/factory.h"
#include "rw/nesting.h"

RW_DEFINE_COLLECTABLE(RWBTree, RWBTree::kClassId, "RWBTree")

namespace {

using Node = RWBTree::Node;
static_assert(sizeof(Node) == 202 * sizeof(void*), "a node is one block of 202 words");
constexpr uint32_t kMax = RWBTree::kMaxItems;
constexpr uint32_t kMin = RWBTree::kMinItems;

uint32_t Size(const Node* x) { return static_cast<uint32_t>(x->count); }
bool IsLeaf(const Node* x) { return x->children[0] == nullptr; }

// Index of the first item that compares >= t (the stored item's Compare
// called with the target), or n when all compare below; *cmp receives that
// item's result (1 at n). Tests both ends first, then halves the range.
uint32_t Search(const Node* x, const RWCollectable* t, int* cmp) {
  const uint32_t n = Size(x);
  *cmp = 1;
  if (n == 0) return 0;
  int c = x->items[0]->Compare(t);
  if (c >= 0) {
    *cmp = c;
    return 0;
  }
  if (n == 1) return 1;
  c = x->items[n - 1]->Compare(t);
  if (c < 0) return n;
  uint32_t lo = 0, hi = n - 1;  // item lo compares below, item hi not
  int hiCmp = c;
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const int m = x->items[mid]->Compare(t);
    if (m >= 0) {
      hi = mid;
      hiCmp = m;
    } else {
      lo = mid;
    }
  }
  *cmp = hiCmp;
  return hi;
}

// Moves items [from, n) one place right (and the children after them).
void OpenGap(Node* x, uint32_t i) {
  const uint32_t n = Size(x);
  std::memmove(&x->items[i + 1], &x->items[i], sizeof(x->items[0]) * (n - i));
  std::memmove(&x->children[i + 2], &x->children[i + 1], sizeof(x->children[0]) * (n - i));
}

// Removes item i and the child after it.
void CloseGap(Node* x, uint32_t i) {
  const uint32_t n = Size(x);
  std::memmove(&x->items[i], &x->items[i + 1], sizeof(x->items[0]) * (n - i - 1));
  std::memmove(&x->children[i + 1], &x->children[i + 2], sizeof(x->children[0]) * (n - i - 1));
  x->items[n - 1] = nullptr;
  x->children[n] = nullptr;
  x->count = n - 1;
}

enum class Inserted { kPresent, kDone, kSplit };

struct InsertResult {
  Inserted kind;
  RWCollectable* item;  // present: the stored item; split: the item moving up
  Node* right;          // split: the new right node
};

// Puts u with right child r at index i of x, splitting a full node: of its
// 100 items and u, the first 50 stay, the 51st moves up, the last 50 and
// their children go to a new right node.
InsertResult InsertHere(Node* x, uint32_t i, RWCollectable* u, Node* r) {
  const uint32_t n = Size(x);
  if (n < kMax) {
    OpenGap(x, i);
    x->items[i] = u;
    x->children[i + 1] = r;
    x->count = n + 1;
    return {Inserted::kDone, nullptr, nullptr};
  }
  RWCollectable* items[kMax + 1];
  Node* children[kMax + 2];
  std::memcpy(items, x->items, sizeof(items[0]) * i);
  items[i] = u;
  std::memcpy(items + i + 1, x->items + i, sizeof(items[0]) * (kMax - i));
  std::memcpy(children, x->children, sizeof(children[0]) * (i + 1));
  children[i + 1] = r;
  std::memcpy(children + i + 2, x->children + i + 1, sizeof(children[0]) * (kMax - i));

  Node* right = new Node;
  std::memcpy(x->items, items, sizeof(items[0]) * kMin);
  std::memcpy(x->children, children, sizeof(children[0]) * (kMin + 1));
  std::memset(x->items + kMin, 0, sizeof(items[0]) * (kMax - kMin));
  std::memset(x->children + kMin + 1, 0, sizeof(children[0]) * (kMax - kMin));
  x->count = kMin;
  std::memcpy(right->items, items + kMin + 1, sizeof(items[0]) * kMin);
  std::memcpy(right->children, children + kMin + 1, sizeof(children[0]) * (kMin + 1));
  right->count = kMin;
  return {Inserted::kSplit, items[kMin], right};
}

InsertResult Insert(Node* x, RWCollectable* item) {
  if (!x) return {Inserted::kSplit, item, nullptr};
  int cmp;
  const uint32_t i = Search(x, item, &cmp);
  if (i < Size(x) && cmp == 0) return {Inserted::kPresent, x->items[i], nullptr};
  const InsertResult below = Insert(x->children[i], item);
  if (below.kind != Inserted::kSplit) return below;
  return InsertHere(x, i, below.item, below.right);
}

// Child i of x has fallen to kMin - 1 items: borrow from the right sibling
// when it has more than the minimum, from the left one when child i is the
// last child, otherwise merge child i with a sibling and their separator.
void Rebalance(Node* x, uint32_t i) {
  const uint32_t n = Size(x);
  Node* c = x->children[i];
  if (i < n && Size(x->children[i + 1]) > kMin) {
    Node* s = x->children[i + 1];
    const uint32_t cn = Size(c);
    c->items[cn] = x->items[i];
    c->children[cn + 1] = s->children[0];
    c->count = cn + 1;
    x->items[i] = s->items[0];
    const uint32_t sn = Size(s);
    std::memmove(&s->items[0], &s->items[1], sizeof(s->items[0]) * (sn - 1));
    std::memmove(&s->children[0], &s->children[1], sizeof(s->children[0]) * sn);
    s->items[sn - 1] = nullptr;
    s->children[sn] = nullptr;
    s->count = sn - 1;
    return;
  }
  if (i == n && Size(x->children[i - 1]) > kMin) {
    Node* s = x->children[i - 1];
    const uint32_t cn = Size(c);
    std::memmove(&c->items[1], &c->items[0], sizeof(c->items[0]) * cn);
    std::memmove(&c->children[1], &c->children[0], sizeof(c->children[0]) * (cn + 1));
    const uint32_t sn = Size(s);
    c->items[0] = x->items[i - 1];
    c->children[0] = s->children[sn];
    c->count = cn + 1;
    x->items[i - 1] = s->items[sn - 1];
    s->items[sn - 1] = nullptr;
    s->children[sn] = nullptr;
    s->count = sn - 1;
    return;
  }
  const uint32_t j = i < n ? i : i - 1;  // merge children j and j + 1
  Node* l = x->children[j];
  Node* r = x->children[j + 1];
  const uint32_t ln = Size(l), rn = Size(r);
  l->items[ln] = x->items[j];
  std::memcpy(&l->items[ln + 1], r->items, sizeof(r->items[0]) * rn);
  std::memcpy(&l->children[ln + 1], r->children, sizeof(r->children[0]) * (rn + 1));
  l->count = ln + 1 + rn;
  delete r;
  CloseGap(x, j);
}

// Removes and answers the greatest item below x (x not null).
RWCollectable* RemoveLast(Node* x) {
  const uint32_t n = Size(x);
  if (IsLeaf(x)) {
    RWCollectable* item = x->items[n - 1];
    x->items[n - 1] = nullptr;
    x->count = n - 1;
    return item;
  }
  RWCollectable* item = RemoveLast(x->children[n]);
  if (Size(x->children[n]) < kMin) Rebalance(x, n);
  return item;
}

// Removes the item equal to t from the subtree x; answers it, or null.
// A node below its minimum is mended by its parent.
RWCollectable* Remove(Node* x, const RWCollectable* t) {
  if (!x) return nullptr;
  int cmp;
  const uint32_t i = Search(x, t, &cmp);
  const bool found = i < Size(x) && cmp == 0;
  if (IsLeaf(x)) {
    if (!found) return nullptr;
    RWCollectable* item = x->items[i];
    CloseGap(x, i);
    return item;
  }
  RWCollectable* item;
  if (found) {
    // Its in-order predecessor takes its place.
    item = x->items[i];
    x->items[i] = RemoveLast(x->children[i]);
  } else {
    item = Remove(x->children[i], t);
    if (!item) return nullptr;
  }
  if (Size(x->children[i]) < kMin) Rebalance(x, i);
  return item;
}

template <typename F>
void InOrder(const Node* x, F& f) {
  if (!x) return;
  const uint32_t n = Size(x);
  for (uint32_t i = 0; i < n; ++i) {
    InOrder(x->children[i], f);
    f(x->items[i]);
  }
  InOrder(x->children[n], f);
}

void Free(Node* x) {
  if (!x) return;
  for (uint32_t i = 0; i <= Size(x); ++i) Free(x->children[i]);
  delete x;
}

}  // namespace

RWBTree::RWBTree(const RWBTree& other) : RWContainer(other) { RWAddAllTo(other, *this); }

RWBTree::~RWBTree() { RWBTree::RemoveAll(); }

bool RWBTree::Equals(const RWCollectable* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId) return false;
  const auto* tree = dynamic_cast<const RWBTree*>(other);
  if (!tree || tree->Count() != Count()) return false;
  RWNestingGuard guard;
  if (guard.TooDeep()) return false;
  bool same = true;
  ForEachItem([&](RWCollectable* item) {
    if (same && !tree->Includes(item)) same = false;
  });
  return same;
}

void RWBTree::ForEach(RWApplyCollectable function, void* data) const {
  auto f = [&](RWCollectable* item) { function(item, data); };
  InOrder(root_, f);
}

void RWBTree::RemoveAll() {
  Free(root_);
  root_ = nullptr;
  entries_ = 0;
}

RWCollectable* RWBTree::Lookup(const RWCollectable* target) const {
  for (const Node* x = root_; x;) {
    int cmp;
    const uint32_t i = Search(x, target, &cmp);
    if (i < Size(x) && cmp == 0) return x->items[i];
    x = x->children[i];
  }
  return nullptr;
}

RWCollectable* RWBTree::Add(RWCollectable* item) {
  const InsertResult result = Insert(root_, item);
  if (result.kind == Inserted::kPresent) return result.item;
  if (result.kind == Inserted::kSplit) {
    Node* root = new Node;
    root->count = 1;
    root->items[0] = result.item;
    root->children[0] = root_;
    root->children[1] = result.right;
    root_ = root;
  }
  ++entries_;
  return item;
}

uint32_t RWBTree::CountOf(const RWCollectable* target) const { return Lookup(target) ? 1 : 0; }

RWCollectable* RWBTree::Take(const RWCollectable* target) {
  RWCollectable* item = Remove(root_, target);
  if (!item) return nullptr;
  --entries_;
  if (Size(root_) == 0) {
    Node* old = root_;
    root_ = old->children[0];
    delete old;
  }
  return item;
}

uint32_t RWBTree::Height() const {
  uint32_t h = 0;
  for (const Node* x = root_; x; x = x->children[0]) ++h;
  return h;
}
