// RWContainer: the abstract interface of every collection of collectables,
// with the shared default behaviour and the shared stored form (a 32-bit
// count, then each element through the object writer). A collection holds
// pointers and never copies its elements; it deletes them only in
// DeleteAll and TakeAndDelete.
// RWOrderedContainer adds the operations of collections kept in order.
#pragma once

#include <cstdint>
#include <type_traits>

#include "rw/collect.h"

using RWApplyCollectable = void (*)(RWCollectable* item, void* data);

class RWContainer : public RWCollectable {
 public:
  static constexpr RWClassID kClassId = 0x801D;  // abstract, not registered

  RWClassID ClassId() const override;
  // 4 + the stored size of every element.
  uint32_t ContentsSize() const override;
  // Reading empties the collection (RemoveAll, nothing deleted), then adds
  // each element read; it stops at the first failure of the input and
  // never allocates from the stored count.
  void ReadContentsFromStream(RWInStream& stream) override;
  void ReadContentsFromFile(RWBinaryFile& file) override;
  void WriteContentsToStream(RWOutStream& stream) const override;
  void WriteContentsToFile(RWBinaryFile& file) const override;

  virtual void ForEach(RWApplyCollectable function, void* data) const = 0;
  // Removes every element without deleting it.
  virtual void RemoveAll() = 0;
  // Deletes every element once (an element held twice is deleted once),
  // then RemoveAll.
  virtual void DeleteAll();
  virtual bool Includes(const RWCollectable* target) const;
  virtual uint32_t Count() const = 0;
  virtual RWCollectable* Lookup(const RWCollectable* target) const = 0;
  // Answers the element stored (an equal one already held, for collections
  // that keep elements unique).
  virtual RWCollectable* Add(RWCollectable* item) = 0;
  // True when the collection holds nothing.
  virtual bool Empty() const = 0;
  virtual uint32_t CountOf(const RWCollectable* target) const = 0;
  // Removes an element equal to target and answers it, or null.
  virtual RWCollectable* Take(const RWCollectable* target) = 0;
  virtual void TakeAndDelete(const RWCollectable* target);

  // ForEach with any callable taking RWCollectable*.
  template <typename F>
  void ForEachItem(F&& f) const {
    using Callable = std::remove_reference_t<F>;
    ForEach([](RWCollectable* item, void* data) { (*static_cast<Callable*>(data))(item); },
            const_cast<void*>(static_cast<const void*>(&f)));
  }

 protected:
  // The shared readers with the function that adds each element read.
  using Adder = void (*)(RWContainer& self, RWCollectable* item);
  void ReadItemsFromStream(RWInStream& stream, Adder adder);
  void ReadItemsFromFile(RWBinaryFile& file, Adder adder);
};

// Adds every element of from to to (through to.Add).
void RWAddAllTo(const RWContainer& from, RWContainer& to);
// Adds a Clone of every element of from to to.
void RWAddClonesTo(const RWContainer& from, RWContainer& to);

class RWOrderedContainer : public RWContainer {
 public:
  virtual RWCollectable* AddLast(RWCollectable* item) = 0;
  // The element at index i (checked: a bad index is reported, null answered).
  virtual RWCollectable* ItemAt(uint32_t i) const = 0;
  // The address of the slot holding the element at index i, so that a
  // caller can replace it (checked as ItemAt).
  virtual void** ItemRefAt(uint32_t i) = 0;
  virtual RWCollectable* FrontItem() const = 0;
  // Index of the first equal element, or RW_NPOS (-1).
  virtual uint32_t IndexOf(const RWCollectable* target) const = 0;
  // Inserts at index i (i <= count; checked). Answers the item, or null
  // when the index was refused.
  virtual RWCollectable* PutAt(uint32_t i, RWCollectable* item) = 0;
  virtual RWCollectable* BackItem() const = 0;
  virtual RWCollectable* AddFirst(RWCollectable* item) = 0;
  // Inserts after the element at index i (i < count; checked).
  virtual RWCollectable* PutAfterIndex(uint32_t i, RWCollectable* item) = 0;
};
