/*
 * Keeps untyped pointers in order, one node for each, on top of the base class's linking. The
 * walks run from Head()->next up to Tail(), so an empty list needs no special case. Removal looks
 * one node ahead, unlinks the match through its predecessor and passes the node to TakeItem, which
 * frees it and hands back the item.
 */
#include "rw/ptrlist.h"

#include "rw/defs.h"
#include "rw/rwerr.h"

RWPointerList::RWPointerList(const RWPointerList& other) : RWSingleLinkList() {
  // Only the nodes are duplicated: both lists then point to the same items.
  other.EachNode([this](RWPointerListNode* node) { Append(node->item); });
}

void* RWPointerList::InsertAt(uint32_t i, void* item) {
  // i equal to Count() passes and inserts at the end.
  if (i > Count()) {
    RWRaiseBadIndex(i, Count());
    return nullptr;
  }
  RWSingleLinkList::InsertAt(i, new RWPointerListNode(item));
  return item;
}

void* RWPointerList::InsertAfterIndex(uint32_t i, void* item) {
  RWSingleLink* after = LinkAt(i);
  if (!after) return nullptr;
  LinkInAfter(after, new RWPointerListNode(item));
  return item;
}

void RWPointerList::Apply(Function function, void* data) const {
  EachNode([&](RWPointerListNode* node) { function(node->item, data); });
}

void* RWPointerList::Find(Tester tester, const void* data) const {
  for (const RWSingleLink* link = Head()->next; link != Tail(); link = link->next) {
    if (tester(Node(link)->item, data)) return Node(link)->item;
  }
  return nullptr;
}

void* RWPointerList::Contains(const void* item) const {
  for (const RWSingleLink* link = Head()->next; link != Tail(); link = link->next) {
    if (Node(link)->item == item) return Node(link)->item;
  }
  return nullptr;
}

uint32_t RWPointerList::Index(Tester tester, const void* data) const {
  uint32_t i = 0;
  for (const RWSingleLink* link = Head()->next; link != Tail(); link = link->next, ++i) {
    if (tester(Node(link)->item, data)) return i;
  }
  return RW_NPOS;
}

uint32_t RWPointerList::Occurrences(Tester tester, const void* data) const {
  uint32_t n = 0;
  for (const RWSingleLink* link = Head()->next; link != Tail(); link = link->next) {
    if (tester(Node(link)->item, data)) ++n;
  }
  return n;
}

void* RWPointerList::Remove(Tester tester, const void* data) {
  // Starting at Head() gives even the first item a predecessor to unlink it from.
  for (RWSingleLink* prev = Head(); prev->next != Tail(); prev = prev->next) {
    if (tester(Node(prev->next)->item, data)) return TakeItem(UnlinkAfter(prev));
  }
  return nullptr;
}

void* RWPointerList::RemoveItem(const void* item) {
  for (RWSingleLink* prev = Head(); prev->next != Tail(); prev = prev->next) {
    if (Node(prev->next)->item == item) return TakeItem(UnlinkAfter(prev));
  }
  return nullptr;
}

void* RWPointerList::TakeItem(RWSingleLink* node) {
  if (!node) return nullptr;
  void* item = Node(node)->item;
  delete Node(node);
  return item;
}

void RWPointerList::Clear() {
  // EachNode reads the next link before the call, so the node may be deleted in it; Reset then
  // drops the links to the freed nodes.
  EachNode([](RWPointerListNode* node) { delete node; });
  Reset();
}
