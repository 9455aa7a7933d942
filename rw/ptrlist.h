// RWPointerList: a singly linked list of untyped pointers. The list owns its
// nodes (one small allocation per item) but never the items.
#pragma once

#include <cstdint>

#include "rw/slist.h"

struct RWPointerListNode : RWSingleLink {
  explicit RWPointerListNode(void* p) : item(p) {}
  void* item;
};

class RWPointerList : public RWSingleLinkList {
 public:
  // Non-zero when item matches.
  using Tester = bool (*)(const void* item, const void* data);
  using Function = void (*)(void* item, void* data);

  RWPointerList() = default;
  RWPointerList(const RWPointerList& other);
  RWPointerList& operator=(const RWPointerList&) = delete;
  ~RWPointerList() { Clear(); }

  void* PushFront(void* item) {
    Prepend(new RWPointerListNode(item));
    return item;
  }
  void* Append(void* item) {
    RWSingleLinkList::Append(new RWPointerListNode(item));
    return item;
  }
  // Inserts at index i (i <= count); a bad index is reported, nothing is
  // inserted and the answer is null.
  void* InsertAt(uint32_t i, void* item);
  // Inserts after the item at index i (i < count); as InsertAt on a bad index.
  void* InsertAfterIndex(uint32_t i, void* item);

  void Apply(Function function, void* data) const;
  // First item the tester accepts, or null.
  void* Find(Tester tester, const void* data) const;
  // The item when a node holds exactly that pointer, else null.
  void* Contains(const void* item) const;
  // Index of the first accepted item, or RW_NPOS (-1).
  uint32_t Index(Tester tester, const void* data) const;
  uint32_t Occurrences(Tester tester, const void* data) const;
  // Unlinks the first accepted item; answers it, or null when none.
  void* Remove(Tester tester, const void* data);
  // The same for the node that holds exactly item.
  void* RemoveItem(const void* item);
  // Answers the node's item and frees the node (null for a null node).
  static void* TakeItem(RWSingleLink* node);
  // Frees every node (not the items).
  void Clear();

  // First and last item, null when empty.
  void* FrontItem() const { return IsEmpty() ? nullptr : Node(First())->item; }
  void* BackItem() const { return IsEmpty() ? nullptr : Node(Last())->item; }

  static RWPointerListNode* Node(RWSingleLink* link) {
    return static_cast<RWPointerListNode*>(link);
  }
  static const RWPointerListNode* Node(const RWSingleLink* link) {
    return static_cast<const RWPointerListNode*>(link);
  }

  // Walks the nodes in order: f(node) for each.
  template <typename F>
  void EachNode(F f) const {
    for (RWSingleLink* link = Head()->next; link != Tail();) {
      RWSingleLink* next = link->next;
      f(Node(link));
      link = next;
    }
  }
};
