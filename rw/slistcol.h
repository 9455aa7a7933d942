// RWSlistCollectables: a singly linked list of collectables in insertion
// order (duplicates allowed); also the bucket list of every hash table.
// RWSlistCollectablesStack: a stack on it, the top being the first element.
#pragma once

#include <cstdint>

#include "rw/container.h"
#include "rw/ptrlist.h"

class RWSlistCollectables : public RWOrderedContainer {
  RW_DECLARE_COLLECTABLE(RWSlistCollectables)

 public:
  static constexpr RWClassID kClassId = 0x8033;

  RWSlistCollectables() = default;
  // Holds the same element pointers in the same order.
  RWSlistCollectables(const RWSlistCollectables& other) = default;
  RWSlistCollectables& operator=(const RWSlistCollectables&) = delete;
  ~RWSlistCollectables() override;

  // Same class, same length and each element Equals the one at the same
  // position of the other.
  bool Equals(const RWCollectable* other) const override;

  void ForEach(RWApplyCollectable function, void* data) const override;
  void RemoveAll() override { list_.Clear(); }
  uint32_t Count() const override { return list_.Count(); }
  RWCollectable* Lookup(const RWCollectable* target) const override;
  RWCollectable* Add(RWCollectable* item) override { return Append(item); }
  bool Empty() const override { return list_.IsEmpty(); }
  uint32_t CountOf(const RWCollectable* target) const override;
  RWCollectable* Take(const RWCollectable* target) override;

  RWCollectable* AddLast(RWCollectable* item) override { return Append(item); }
  RWCollectable* ItemAt(uint32_t i) const override;
  void** ItemRefAt(uint32_t i) override;
  RWCollectable* FrontItem() const override { return Item(list_.FrontItem()); }
  uint32_t IndexOf(const RWCollectable* target) const override;
  RWCollectable* PutAt(uint32_t i, RWCollectable* item) override;
  RWCollectable* BackItem() const override { return Item(list_.BackItem()); }
  RWCollectable* AddFirst(RWCollectable* item) override;
  RWCollectable* PutAfterIndex(uint32_t i, RWCollectable* item) override;

  // The list itself, for the hash tables and the iterator.
  const RWPointerList& List() const { return list_; }
  RWPointerList& List() { return list_; }

  // Appends without a virtual call (the hash tables' buckets).
  RWCollectable* Append(RWCollectable* item) {
    list_.Append(item);
    return item;
  }
  // First element whose Equals(target) is true, or null.
  RWCollectable* FindEqual(const RWCollectable* target) const {
    for (const RWSingleLink* link = list_.Head()->next; link != list_.Tail(); link = link->next) {
      RWCollectable* item = Item(RWPointerList::Node(link)->item);
      if (item->Equals(target)) return item;
    }
    return nullptr;
  }
  // Unlinks the first element whose Equals(target) is true; null when none.
  RWCollectable* TakeEqual(const RWCollectable* target);

  static RWCollectable* Item(void* p) { return static_cast<RWCollectable*>(p); }

 protected:
  // The list rule of Equals, for a class id already checked.
  bool SameElements(const RWSlistCollectables& other) const;

 private:
  RWPointerList list_;
};

// {list, current link}: starts before the first element.
class RWSlistCollectablesIterator {
 public:
  explicit RWSlistCollectablesIterator(RWSlistCollectables& list) : it_(list.List()) {}
  // Advances; answers the element, or null at the end.
  RWCollectable* Next() {
    RWSingleLink* link = it_.Advance();
    return link ? RWSlistCollectables::Item(RWPointerList::Node(link)->item) : nullptr;
  }
  // Advances to the next element that Equals target; null at the end.
  RWCollectable* FindNext(const RWCollectable* target);
  // The current element; null before the first and at the end.
  RWCollectable* Current() const {
    RWSingleLink* link = it_.Current();
    return link ? RWSlistCollectables::Item(RWPointerList::Node(link)->item) : nullptr;
  }
  void Reset() { it_.Reset(); }

 private:
  RWSingleLinkListIterator it_;
};

class RWSlistCollectablesStack : public RWSlistCollectables {
  RW_DECLARE_COLLECTABLE(RWSlistCollectablesStack)

 public:
  static constexpr RWClassID kClassId = 0x8036;

  RWSlistCollectablesStack() = default;
  RWSlistCollectablesStack(const RWSlistCollectablesStack& other) = default;

  bool Equals(const RWCollectable* other) const override;
  // Push.
  RWCollectable* Add(RWCollectable* item) override { return AddFirst(item); }
  // Pop, whatever the argument; null when empty.
  RWCollectable* Take(const RWCollectable* target) override;
  // A stack deletes nothing on a take.
  void TakeAndDelete(const RWCollectable*) override {}
  // Not a stack operation: does nothing and answers null.
  RWCollectable* AddLast(RWCollectable*) override { return nullptr; }

  // Restores keep the saved order (saved from the top), so elements read
  // are appended at the end.
  void ReadContentsFromStream(RWInStream& stream) override;
  void ReadContentsFromFile(RWBinaryFile& file) override;
};
