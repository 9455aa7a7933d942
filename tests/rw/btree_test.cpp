/*
 * Tests RWBTree and the dictionary built on it, with numbered items whose place in the tree can be
 * worked out by hand. The small cases insert just enough items to force one split, merge or borrow
 * and then compare the root and its children item by item. The random case instead runs the tree
 * next to a std::set and compares the two as it goes. CheckTree is the shared test of the
 * structure and works on both classes, because SortValue reads the key out of a pair. Items belong
 * to the test and must outlive the collection that points to them, except where a test hands them
 * over by calling one of the deleting methods.
 */
#include "rw/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "numitem.h"
#include "rw/btrdict.h"
#include "support/errors.h"

namespace {
namespace btree_test {

using Node = RWBTree::Node;

// Values come in the order ForEachItem visits them, which for a tree has to be ascending;
// comparing with a sorted vector therefore checks order and contents at once.
std::vector<int32_t> ValuesOf(const RWContainer& c) {
  std::vector<int32_t> out;
  c.ForEachItem([&](RWCollectable* item) { out.push_back(ValueOf(item)); });
  return out;
}

// Reads the items of this one node and does not descend, so a test can tell which node an item
// landed in.
std::vector<int32_t> ValuesOf(const Node* x) {
  std::vector<int32_t> out;
  for (uintptr_t i = 0; i < x->count; ++i) out.push_back(ValueOf(x->items[i]));
  return out;
}

// Both ends are included: Range(1, 50) has 50 values. It is empty when last is below first.
std::vector<int32_t> Range(int32_t first, int32_t last) {
  std::vector<int32_t> out;
  for (int32_t v = first; v <= last; ++v) out.push_back(v);
  return out;
}

// The number an item is ordered by (a pair's key for the dictionary).
int32_t SortValue(const RWCollectable* item) {
  // The class id is tested first because the static_cast is valid only for a pair.
  if (item->ClassId() == RWCollectableAssociation::kClassId) {
    return ValueOf(static_cast<const RWCollectableAssociation*>(item)->Key());
  }
  return ValueOf(item);
}

// Walks the tree checking node sizes, child links, the order of the items
// and that every leaf lies at the same depth; answers the number of items.
uint32_t CheckNode(const Node* x, bool root, uint32_t depth, uint32_t& leafDepth,
                   const RWCollectable*& previous) {
  const uint32_t n = static_cast<uint32_t>(x->count);
  EXPECT_LE(n, RWBTree::kMaxItems);
  // The root may hold fewer items than the minimum but at least one, as an empty tree has no root
  // node. EXPECT is used because the ASSERT macros need a function that returns void.
  EXPECT_GE(n, root ? 1u : RWBTree::kMinItems);
  // The first child slot decides whether the node is a leaf; the loop below then requires the
  // other slots in use to agree, so a node with some children null is reported.
  const bool leaf = x->children[0] == nullptr;
  if (leaf) {
    // Zero stands for "no leaf met yet", which works because the root is at depth 1. The first
    // leaf reached sets the depth for the rest.
    if (leafDepth == 0) leafDepth = depth;
    EXPECT_EQ(depth, leafDepth) << "leaves at different depths";
  }
  uint32_t items = n;
  for (uint32_t i = 0; i <= n; ++i) {
    EXPECT_EQ(x->children[i] == nullptr, leaf);
    // Child i is visited before item i, so previous runs through the whole tree in sorted order,
    // across node borders too. That is why it is passed by reference.
    if (x->children[i]) items += CheckNode(x->children[i], false, depth + 1, leafDepth, previous);
    if (i < n) {
      if (previous) {
        // Strictly less: two equal items in the tree are a failure as well.
        EXPECT_LT(SortValue(previous), SortValue(x->items[i]));
      }
      previous = x->items[i];
    }
  }
  // Slots past the count must be null, so a pointer left behind by a split, merge or removal is
  // noticed.
  for (uint32_t i = n; i < RWBTree::kMaxItems; ++i) EXPECT_EQ(x->items[i], nullptr);
  for (uint32_t i = n + 1; i <= RWBTree::kMaxItems; ++i) EXPECT_EQ(x->children[i], nullptr);
  return items;
}

void CheckTree(const RWBTree& tree) {
  if (!tree.Root()) {
    EXPECT_EQ(tree.Count(), 0u);
    return;
  }
  uint32_t leafDepth = 0;
  const RWCollectable* previous = nullptr;
  // The walk counts the items itself, so a Count() that drifted from the real contents fails here.
  EXPECT_EQ(CheckNode(tree.Root(), true, 1, leafDepth, previous), tree.Count());
}

// Items numbered 0 .. n - 1, owned by the test.
struct Pool {
  explicit Pool(int32_t n) {
    // The index equals the number, so pool[v] is the item numbered v. A pool of 102 is needed to
    // use item 101.
    for (int32_t v = 0; v < n; ++v) items.push_back(std::make_unique<NumItem>(v));
  }
  NumItem* operator[](int32_t v) const { return items[static_cast<size_t>(v)].get(); }
  std::vector<std::unique_ptr<NumItem>> items;
};

TEST(RWBTree, AscendingInsertsSplitTheFullRoot) {
  Pool pool(102);
  RWBTree tree;
  for (int32_t v = 1; v <= 100; ++v) tree.Add(pool[v]);
  EXPECT_EQ(tree.Height(), 1u);  // one node of 100 items
  // The 101st item finds the root full. Of 1 .. 101 the middle one, 51, moves up into a new root,
  // with 50 items on either side.
  tree.Add(pool[101]);
  ASSERT_EQ(tree.Height(), 2u);
  EXPECT_EQ(ValuesOf(tree.Root()), std::vector<int32_t>{51});
  EXPECT_EQ(ValuesOf(tree.Root()->children[0]), Range(1, 50));
  EXPECT_EQ(ValuesOf(tree.Root()->children[1]), Range(52, 101));
  CheckTree(tree);
}

TEST(RWBTree, RemovalMergesWithARightSiblingAtTheMinimum) {
  Pool pool(102);
  RWBTree tree;
  for (int32_t v = 1; v <= 101; ++v) tree.Add(pool[v]);
  // Both leaves hold the minimum of 50 at this point, so the left one drops to 49 and the right
  // one has none to spare.
  EXPECT_EQ(tree.Take(pool[1]), pool[1]);
  // 49 + separator + 50: one node of 100 items, which becomes the root.
  EXPECT_EQ(tree.Height(), 1u);
  EXPECT_EQ(ValuesOf(tree.Root()), Range(2, 101));
  CheckTree(tree);
}

TEST(RWBTree, RemovalBorrowsFromARicherRightSibling) {
  Pool pool(103);
  RWBTree tree;
  for (int32_t v = 1; v <= 102; ++v) tree.Add(pool[v]);
  // The right leaf holds 52 .. 102, one above the minimum. The left leaf falls to 49 items, so
  // separator 51 moves down to it and 52 moves up in its place, leaving 50 on both sides.
  tree.Take(pool[1]);
  EXPECT_EQ(ValuesOf(tree.Root()), std::vector<int32_t>{52});
  EXPECT_EQ(ValuesOf(tree.Root()->children[0]), Range(2, 51));
  EXPECT_EQ(ValuesOf(tree.Root()->children[1]), Range(53, 102));
  CheckTree(tree);
}

TEST(RWBTree, LastChildBorrowsFromItsLeftSibling) {
  Pool pool(102);
  RWBTree tree;
  for (int32_t v = 1; v <= 101; ++v) tree.Add(pool[v]);
  tree.Add(pool[0]);  // left leaf: 0 .. 50
  // The last child has no right sibling. It falls to 52 .. 100, 49 items, so 51 comes down from
  // the root and 50, the largest of the left leaf, goes up.
  tree.Take(pool[101]);
  EXPECT_EQ(ValuesOf(tree.Root()), std::vector<int32_t>{50});
  EXPECT_EQ(ValuesOf(tree.Root()->children[0]), Range(0, 49));
  EXPECT_EQ(ValuesOf(tree.Root()->children[1]), Range(51, 100));
  CheckTree(tree);
}

TEST(RWBTree, RemovingAnInnerItemTakesItsPredecessor) {
  Pool pool(102);
  RWBTree tree;
  for (int32_t v = 1; v <= 101; ++v) tree.Add(pool[v]);
  // Gives the left leaf 51 items, so it can give up its largest without falling below the minimum.
  tree.Add(pool[0]);
  NumItem probe(51);
  // The probe is equal to the separator in the root but is another object; Take must answer the
  // stored one. The predecessor 50 fills the gap.
  EXPECT_EQ(tree.Take(&probe), pool[51]);
  EXPECT_EQ(ValuesOf(tree.Root()), std::vector<int32_t>{50});
  CheckTree(tree);
  EXPECT_EQ(tree.Lookup(&probe), nullptr);
}

TEST(RWBTree, AddOfAnEqualItemAnswersTheStoredOne) {
  Pool pool(3);
  RWBTree tree;
  tree.Add(pool[1]);
  NumItem again(1);
  EXPECT_EQ(tree.Add(&again), pool[1]);
  EXPECT_EQ(tree.Count(), 1u);
  EXPECT_EQ(tree.Lookup(&again), pool[1]);
  EXPECT_EQ(tree.CountOf(&again), 1u);
  // Item 2 was never added: taking an absent item answers null.
  EXPECT_EQ(tree.Take(pool[2]), nullptr);
}

TEST(RWBTree, EqualityIgnoresTheShape) {
  Pool pool(300);
  RWBTree up, down;
  for (int32_t v = 0; v < 300; ++v) up.Add(pool[v]);
  // Descending inserts grow the tree at its left edge instead of its right, so the same 300 items
  // can end up divided among the nodes differently.
  for (int32_t v = 299; v >= 0; --v) down.Add(pool[v]);
  EXPECT_TRUE(up.Equals(&down));
  down.Take(pool[7]);
  EXPECT_FALSE(up.Equals(&down));
  std::unique_ptr<RWCollectable> clone(up.Clone());
  EXPECT_TRUE(clone->Equals(&up));
  CheckTree(static_cast<RWBTree&>(*clone));
  RWBTreeDictionary dict;
  // Both are empty, so only the difference in class can make them unequal.
  EXPECT_FALSE(RWBTree().Equals(&dict));
}

// Random inserts and removals against std::set, checking the tree's
// invariants as it goes.
TEST(RWBTree, MatchesStdSetOnRandomWork) {
  constexpr int32_t kKeys = 20000;
  Pool pool(kKeys);
  // Fixed seeds let a failure be repeated.
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> key(0, kKeys - 1);
    RWBTree tree;
    std::set<int32_t> ref;
    uint32_t tallest = 0;
    // Phases that lean towards inserting, then towards removing, so that
    // the tree grows to several levels and shrinks back to nothing.
    for (int phase = 0; phase < 4; ++phase) {
      // With inserts at 75 percent the number of items drifts towards three quarters of the keys,
      // 15000; at 25 percent it drifts towards 5000.
      const int insertPercent = phase % 2 == 0 ? 75 : 25;
      for (int step = 0; step < 30000; ++step) {
        const int32_t v = key(random);
        NumItem probe(v);
        if (static_cast<int>(random() % 100) < insertPercent) {
          // A key already held answers the item held, and the equal newcomer
          // (the probe) is not stored.
          const bool fresh = ref.insert(v).second;
          // The probe dies at the end of this step, so it may be passed only when its key is
          // already held. A new key must be added with the pool's item, which lives on.
          ASSERT_EQ(tree.Add(fresh ? pool[v] : &probe), pool[v]);
        } else {
          RWCollectable* taken = tree.Take(&probe);
          const bool had = ref.erase(v) == 1;
          ASSERT_EQ(taken, had ? pool[v] : nullptr);
        }
        ASSERT_EQ(tree.Count(), ref.size());
        // A full walk is costly, so it is made at six of the 30000 steps in a phase; the count is
        // compared at every step.
        if (step % 5000 == 0) {
          tallest = std::max(tallest, tree.Height());
          CheckTree(tree);
          ASSERT_EQ(ValuesOf(tree), std::vector<int32_t>(ref.begin(), ref.end()));
        }
      }
      CheckTree(tree);
      ASSERT_EQ(ValuesOf(tree), std::vector<int32_t>(ref.begin(), ref.end()));
    }
    // Emptying the tree in ascending order keeps removing at the left edge, until even the root
    // has to go.
    for (int32_t v : std::vector<int32_t>(ref.begin(), ref.end())) {
      NumItem probe(v);
      ASSERT_EQ(tree.Lookup(&probe), pool[v]);
      ASSERT_EQ(tree.Take(&probe), pool[v]);
    }
    EXPECT_TRUE(tree.Empty());
    EXPECT_EQ(tree.Root(), nullptr);
    // Two levels hold at most 100 + 101 * 100 = 10200 items, so a larger tree needs a third. The
    // height is sampled only at the periodic checks.
    EXPECT_GE(tallest, 3u);  // inner nodes were split, borrowed from and merged
  }
}

// Keys and values owned by the test unless a test hands them over.
class RWBTreeDictionaryTest : public ::testing::Test {
 protected:
  RWBTreeDictionaryTest() : pool_(10), live_(NumItem::live) {}
  // The body runs before the members are destroyed and after the test's own locals are gone, so
  // the ten pool items still count and anything else left over shows as a difference.
  ~RWBTreeDictionaryTest() override { EXPECT_EQ(NumItem::live, live_); }
  NumItem* n(int32_t v) { return pool_[v]; }
  // Must stay declared before live_: members are initialized in this order, and live_ is meant to
  // include the ten items.
  Pool pool_;
  int live_;
};

TEST_F(RWBTreeDictionaryTest, PairsByKey) {
  RWBTreeDictionary dict;
  EXPECT_EQ(dict.AddPair(n(3), n(0)), n(3));
  EXPECT_EQ(dict.AddPair(n(1), n(2)), n(1));
  NumItem three(3);
  EXPECT_EQ(dict.AddPair(&three, n(9)), nullptr);  // the first value stays
  EXPECT_EQ(dict.Count(), 2u);
  EXPECT_EQ(dict.ValueForKey(&three), n(0));
  EXPECT_EQ(dict.Lookup(&three), n(3));  // the stored key, not the pair
  EXPECT_TRUE(dict.Includes(&three));
  // Starts as an unrelated item so that both lookups below visibly overwrite it, the failing one
  // with null.
  RWCollectable* value = n(5);
  EXPECT_EQ(dict.LookupKeyAndValue(n(1), value), n(1));
  EXPECT_EQ(value, n(2));
  EXPECT_EQ(dict.LookupKeyAndValue(n(7), value), nullptr);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(dict.ValueForKey(n(7)), nullptr);

  std::vector<std::pair<int32_t, int32_t>> pairs;
  // The callback captures nothing and reaches the vector through the data pointer.
  dict.ForEachPair(
      [](RWCollectable* k, RWCollectable* v, void* data) {
        static_cast<std::vector<std::pair<int32_t, int32_t>>*>(data)->emplace_back(ValueOf(k),
                                                                                   ValueOf(v));
      },
      &pairs);
  // Key order, not insertion order: key 3 was added first.
  EXPECT_EQ(pairs, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {3, 0}}));

  EXPECT_EQ(dict.Take(&three), n(3));
  EXPECT_EQ(dict.Take(&three), nullptr);
  EXPECT_EQ(dict.Count(), 1u);
}

TEST_F(RWBTreeDictionaryTest, CopyMakesNewPairsForTheSameObjects) {
  RWBTreeDictionary dict;
  dict.AddPair(n(1), n(2));
  dict.AddPair(n(3), nullptr);
  std::unique_ptr<RWCollectable> clone(dict.Clone());
  auto& copy = static_cast<RWBTreeDictionary&>(*clone);
  EXPECT_EQ(copy.ClassId(), RWBTreeDictionary::kClassId);
  EXPECT_EQ(copy.ValueForKey(n(1)), n(2));
  EXPECT_TRUE(copy.Equals(&dict));
  // If the clone shared its pairs with dict, the next line would read a deleted pair.
  copy.Take(n(1));  // deletes the copy's pair only
  EXPECT_EQ(dict.ValueForKey(n(1)), n(2));
}

TEST_F(RWBTreeDictionaryTest, Equality) {
  NumItem one(1), two(2), other(5);
  RWBTreeDictionary a, b, c, d;
  a.AddPair(n(1), n(2));
  a.AddPair(n(3), nullptr);
  b.AddPair(&one, &two);  // equal keys and values, other objects
  b.AddPair(n(3), nullptr);
  // Differs from a in one value, 5 against 2, while the keys are the same.
  c.AddPair(n(1), &other);
  c.AddPair(n(3), nullptr);
  d.AddPair(n(1), n(2));
  d.AddPair(n(3), n(4));
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(&c));
  EXPECT_FALSE(a.Equals(&d));  // null against a value
  EXPECT_FALSE(d.Equals(&a));
  RWBTree tree;
  EXPECT_FALSE(a.Equals(&tree));
}

TEST_F(RWBTreeDictionaryTest, DeletionOfKeysAndValues) {
  RWBTreeDictionary dict;
  auto* same = new NumItem(1);
  auto* key = new NumItem(2);
  auto* shared = new NumItem(3);
  auto* key2 = new NumItem(4);
  dict.AddPair(same, same);
  dict.AddPair(key, shared);
  dict.AddPair(key2, shared);
  const int before = NumItem::live;
  // The four new items are counted in before. This call deletes one; DeleteAll then deletes key,
  // shared and key2, which makes four in all.
  dict.TakeAndDelete(same);  // key and value are one object: deleted once
  EXPECT_EQ(NumItem::live, before - 1);
  dict.DeleteAll();  // the shared value once
  EXPECT_EQ(NumItem::live, before - 4);
  EXPECT_TRUE(dict.Empty());
}

TEST_F(RWBTreeDictionaryTest, RemoveAllKeepsKeysAndValues) {
  RWBTreeDictionary dict;
  // Every item serves once as a key and once as a value, so deleting either kind would show in the
  // fixture's count.
  for (int32_t v = 0; v < 10; ++v) dict.AddPair(n(v), n(9 - v));
  dict.RemoveAll();
  EXPECT_TRUE(dict.Empty());
  for (int32_t v = 0; v < 10; ++v) dict.AddPair(n(v), nullptr);
  // The destructor deletes the pairs only (the fixture counts the items).
}

TEST_F(RWBTreeDictionaryTest, ManyPairsStayOrdered) {
  std::vector<std::unique_ptr<NumItem>> keys;
  RWBTreeDictionary dict;
  for (int32_t v = 0; v < 1000; ++v) {
    // 7919 and 1000 have no common factor, so the keys are 0 .. 999 once each in scattered order:
    // 0, 919, 838 and so on.
    keys.push_back(std::make_unique<NumItem>((v * 7919) % 1000));
    dict.AddPair(keys.back().get(), n(v % 10));
  }
  CheckTree(dict);
  // Takes 0, 3, .. 999, which is 334 keys; the 666 left must still form a valid tree.
  for (int32_t v = 0; v < 1000; v += 3) {
    NumItem probe(v);
    EXPECT_NE(dict.Take(&probe), nullptr);
  }
  CheckTree(dict);
  // Below the smallest possible key, so the first comparison in the callback holds.
  int32_t previous = -1;
  dict.ForEachPair(
      [](RWCollectable* k, RWCollectable*, void* data) {
        int32_t& last = *static_cast<int32_t*>(data);
        EXPECT_GT(ValueOf(k), last);
        EXPECT_NE(ValueOf(k) % 3, 0);
        last = ValueOf(k);
      },
      &previous);
}

}  // namespace btree_test
}  // namespace
