/*
 * Implements an ordered collection of collectables, and a stack on top of it, over one pointer
 * list whose nodes hold the elements as void pointers. Searches walk from the front and ask the
 * stored element's Equals, so the first match wins. Removal by value tracks the preceding link,
 * since a singly linked node can only be unlinked through its predecessor. The stack pushes and
 * pops at the front of the same list.
 */
#include "rw/slistcol.h"

#include "rw/factory.h"
#include "rw/nesting.h"

RW_DEFINE_COLLECTABLE(RWSlistCollectables, RWSlistCollectables::kClassId, "RWSlistCollectables")
RW_DEFINE_COLLECTABLE(RWSlistCollectablesStack, RWSlistCollectablesStack::kClassId,
                      "RWSlistCollectablesStack")

RWSlistCollectables::~RWSlistCollectables() = default;

bool RWSlistCollectables::SameElements(const RWSlistCollectables& other) const {
  if (Count() != other.Count()) return false;
  RWNestingGuard guard;
  // Elements may be lists themselves, so Equals can recurse; past the guard's limit the lists
  // count as different.
  if (guard.TooDeep()) return false;
  const RWSingleLink* a = list_.Head()->next;
  const RWSingleLink* b = other.list_.Head()->next;
  // Only a's end is tested: the counts are equal, so b reaches its own tail on the same step.
  for (; a != list_.Tail(); a = a->next, b = b->next) {
    const RWCollectable* x = Item(RWPointerList::Node(a)->item);
    const RWCollectable* y = Item(RWPointerList::Node(b)->item);
    // Identical pointers, two nulls included, match without calling Equals.
    if (x != y && (!x || !x->Equals(y))) return false;
  }
  return true;
}

bool RWSlistCollectables::Equals(const RWCollectable* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId) return false;
  const auto* list = dynamic_cast<const RWSlistCollectables*>(other);
  return list && SameElements(*list);
}

void RWSlistCollectables::ForEach(RWApplyCollectable function, void* data) const {
  list_.EachNode([&](RWPointerListNode* node) { function(Item(node->item), data); });
}

RWCollectable* RWSlistCollectables::Lookup(const RWCollectable* target) const {
  return FindEqual(target);
}

uint32_t RWSlistCollectables::CountOf(const RWCollectable* target) const {
  uint32_t n = 0;
  list_.EachNode([&](RWPointerListNode* node) {
    if (Item(node->item)->Equals(target)) ++n;
  });
  return n;
}

RWCollectable* RWSlistCollectables::TakeEqual(const RWCollectable* target) {
  // Starting at the head link lets the first element be unlinked like any other.
  for (RWSingleLink* prev = list_.Head(); prev->next != list_.Tail(); prev = prev->next) {
    if (Item(RWPointerList::Node(prev->next)->item)->Equals(target)) {
      return Item(RWPointerList::TakeItem(list_.UnlinkAfter(prev)));
    }
  }
  return nullptr;
}

RWCollectable* RWSlistCollectables::Take(const RWCollectable* target) { return TakeEqual(target); }

RWCollectable* RWSlistCollectables::ItemAt(uint32_t i) const {
  RWSingleLink* link = list_.LinkAt(i);
  return link ? Item(RWPointerList::Node(link)->item) : nullptr;
}

// Answers the address of the node's own slot, so writing through it replaces the element without
// relinking.
void** RWSlistCollectables::ItemRefAt(uint32_t i) {
  RWSingleLink* link = list_.LinkAt(i);
  return link ? &RWPointerList::Node(link)->item : nullptr;
}

uint32_t RWSlistCollectables::IndexOf(const RWCollectable* target) const {
  return list_.Index(
      [](const void* item, const void* data) {
        return static_cast<const RWCollectable*>(item)->Equals(
            static_cast<const RWCollectable*>(data));
      },
      target);
}

RWCollectable* RWSlistCollectables::PutAt(uint32_t i, RWCollectable* item) {
  return list_.InsertAt(i, item) ? item : nullptr;
}

RWCollectable* RWSlistCollectables::AddFirst(RWCollectable* item) {
  list_.PushFront(item);
  return item;
}

RWCollectable* RWSlistCollectables::PutAfterIndex(uint32_t i, RWCollectable* item) {
  return list_.InsertAfterIndex(i, item) ? item : nullptr;
}

RWCollectable* RWSlistCollectablesIterator::FindNext(const RWCollectable* target) {
  // Next moves before comparing, so a repeated call passes the previous match and finds the
  // following one.
  while (RWCollectable* item = Next()) {
    if (item->Equals(target)) return item;
  }
  return nullptr;
}

bool RWSlistCollectablesStack::Equals(const RWCollectable* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId) return false;
  const auto* list = dynamic_cast<const RWSlistCollectables*>(other);
  return list && SameElements(*list);
}

RWCollectable* RWSlistCollectablesStack::Take(const RWCollectable*) {
  // On an empty stack the null link makes UnlinkAfter answer null instead of removing the tail
  // sentinel and lowering a zero count.
  return Item(RWPointerList::TakeItem(List().UnlinkAfter(List().IsEmpty() ? nullptr : List().Head())));
}

void RWSlistCollectablesStack::ReadContentsFromFile(RWBinaryFile& file) {
  RWCollectable::ReadContentsFromFile(file);
  // Pushing A, B, C stores C, B, A, and appending in that order rebuilds it. Add would push each
  // one and leave A on top.
  ReadItemsFromFile(file, [](RWContainer& self, RWCollectable* item) {
    static_cast<RWSlistCollectablesStack&>(self).Append(item);
  });
}

void RWSlistCollectablesStack::ReadContentsFromStream(RWInStream& stream) {
  RWCollectable::ReadContentsFromStream(stream);
  ReadItemsFromStream(stream, [](RWContainer& self, RWCollectable* item) {
    // Append is used because the stack's AddLast links nothing.
    static_cast<RWSlistCollectablesStack&>(self).Append(item);
  });
}
