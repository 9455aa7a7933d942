// Counted references to persistable objects and the ordered container of
// them that composites embed.
//
// The count of an MPersistentObject is "holders minus one": a new object has
// -1. A holder takes a reference when it starts holding and drops it when it
// stops; the holder whose drop brings the count back to -1 deletes the object.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "rw/collect.h"
#include "rw/defs.h"

class MPersistentObject;

// The persistable counted reference (class 773) through which composites,
// attributes, peripherals and commands hold their members. It is saved as an
// object by its owner and always restored into the owner's existing member.
class GCountedPtr : public RWCollectable {
 public:
  static constexpr RWClassID kClassId = 773;
  static constexpr const char* kClassName = "GCountedPtr";

  GCountedPtr() = default;
  // Holds the object (none for null) and takes a reference.
  explicit GCountedPtr(MPersistentObject* target);
  GCountedPtr(const GCountedPtr& other);
  GCountedPtr(GCountedPtr&& other) noexcept : target_(other.target_) { other.target_ = nullptr; }
  GCountedPtr& operator=(const GCountedPtr& other);
  GCountedPtr& operator=(GCountedPtr&& other) noexcept;
  ~GCountedPtr() override;

  // A counted reference is never made by the factory or copied as an object.
  RWCollectable* NewInstance() const override { return nullptr; }
  RWCollectable* Clone() const override { return nullptr; }
  RWClassID ClassId() const override { return kClassId; }
  ZK_DECLARE_STORED_FIELDS

  virtual bool IsKindOf(RWClassID id) const { return id == kClassId || id == 751; }
  // A deep copy of the target that nobody holds yet (null when empty).
  virtual MPersistentObject* DeepCopy() const;

  MPersistentObject* Get() const { return target_; }
  MPersistentObject* operator->() const { return target_; }
  explicit operator bool() const { return target_ != nullptr; }
  bool IsEmpty() const { return target_ == nullptr; }

  // Holds target instead of the present one (as an assignment).
  void Reset(MPersistentObject* target = nullptr);
  // Holds the new target and hands the previous one to the caller as an
  // object that nobody holds: the object itself when this was its last
  // holder, otherwise a Clone of it (the object stays with its other holders).
  MPersistentObject* Exchange(MPersistentObject* target);

  static RWCollectable* CreateInstance() { return nullptr; }

 private:
  MPersistentObject* target_ = nullptr;
};

// The plain one-pointer holder that the counted tree operations return.
class GObjectRef {
 public:
  GObjectRef() = default;
  explicit GObjectRef(MPersistentObject* target);
  GObjectRef(const GObjectRef& other);
  GObjectRef(GObjectRef&& other) noexcept : target_(other.target_) { other.target_ = nullptr; }
  GObjectRef& operator=(const GObjectRef& other);
  GObjectRef& operator=(GObjectRef&& other) noexcept;
  ~GObjectRef();

  MPersistentObject* Get() const { return target_; }
  MPersistentObject* operator->() const { return target_; }
  explicit operator bool() const { return target_ != nullptr; }
  bool IsEmpty() const { return target_ == nullptr; }

 private:
  MPersistentObject* target_ = nullptr;
};

// Storage of a vector: a number of element slots, each an empty or holding
// counted reference. The capacity is the number of slots the owner sees;
// behind it slots are made only as far as they are written (a slot never
// written reads as empty), in a block that grows geometrically, so that a
// large capacity with few elements costs no more than those elements.
class GCountedPtrArray {
 public:
  explicit GCountedPtrArray(uint32_t capacity = 0) : capacity_(capacity) {}
  // Same capacity; every slot shares the source slot's target.
  GCountedPtrArray(const GCountedPtrArray& other);
  GCountedPtrArray& operator=(const GCountedPtrArray& other);
  ~GCountedPtrArray();
  void Swap(GCountedPtrArray& other) noexcept;

  uint32_t Capacity() const { return capacity_; }
  // Keeps the first min(capacity, n) slots and drops the others.
  void Resize(uint32_t n);

  // i below the capacity.
  GCountedPtr& operator[](uint32_t i) {
    if (i >= made_) MakeThrough(i);
    return slots_[i];
  }
  const GCountedPtr& operator[](uint32_t i) const { return i < made_ ? slots_[i] : EmptySlot(); }

 private:
  static const GCountedPtr& EmptySlot();
  // Makes the slots up to and including i (below the capacity).
  void MakeThrough(uint32_t i);
  // Moves the made slots into a block of size slots (size >= made).
  void Reallocate(uint32_t size);

  uint32_t capacity_ = 0;
  uint32_t made_ = 0;       // slots constructed, from the first
  uint32_t allocated_ = 0;  // slots the block has room for
  GCountedPtr* slots_ = nullptr;
};

// The ordered container of counted references that composites embed.
// Elements 0 to count-1 are in insertion order.
class GCountedPtrVector {
 public:
  // Owners give the capacities they start with and fall back to.
  static constexpr uint32_t kNewCapacity = 10;
  static constexpr uint32_t kResetCapacity = 64;
  static constexpr uint32_t kGrowth = 64;

  explicit GCountedPtrVector(uint32_t capacity = kNewCapacity) : array_(capacity) {}
  GCountedPtrVector(const GCountedPtrVector& other) = default;
  GCountedPtrVector& operator=(const GCountedPtrVector& other);
  virtual ~GCountedPtrVector();

  // First index whose element holds the same target, or -1.
  virtual int32_t IndexOf(const GCountedPtr& element) const;
  virtual void Append(const GCountedPtr& element);
  virtual uint32_t CountOf(const GCountedPtr& element) const;
  // 1 when the first element holding that target was removed, else 0.
  virtual int32_t RemoveFirst(const GCountedPtr& element);
  // Removes every element holding that target; answers how many.
  virtual uint32_t RemoveAllOf(const GCountedPtr& element);

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return array_.Capacity(); }
  // The element at index (checked: a bad index goes to the error handler and
  // answers an empty reference).
  const GCountedPtr& At(uint32_t index) const {
    return index < count_ ? array_[index] : BadIndex(index);
  }
  // The target at index, or null for a bad index (checked as At).
  MPersistentObject* TargetAt(uint32_t index) const { return At(index).Get(); }
  // Removes the element at index and hands out its reference (checked).
  GCountedPtr RemoveAt(uint32_t index);
  // Puts element at index, dropping the one there (checked).
  void SetAt(uint32_t index, const GCountedPtr& element);
  // Inserts element before index (index == count appends; checked).
  void InsertAt(uint32_t index, const GCountedPtr& element);
  // True when index is below the count; else raises the index error.
  bool CheckIndex(uint32_t index) const;
  // Drops every element and makes capacity slots.
  void Clear(uint32_t capacity);

 private:
  void MakeRoom();
  // Raises the index error and answers an empty reference.
  const GCountedPtr& BadIndex(uint32_t index) const;

  GCountedPtrArray array_;
  uint32_t count_ = 0;
};

// Iterator over the children of a composite; the caller of CreateIterator
// deletes it. Usual loop: Advance until false, Current inside.
class GCompositeIterator {
 public:
  GCompositeIterator() = default;
  GCompositeIterator(const GCompositeIterator&) = delete;
  GCompositeIterator& operator=(const GCompositeIterator&) = delete;
  virtual ~GCompositeIterator();

  // The current child, borrowed.
  virtual MPersistentObject* Current() = 0;
  // Puts child in place of the current one (the iterator's holder takes it).
  virtual void ReplaceCurrent(MPersistentObject* child) = 0;
  virtual bool Advance() = 0;
  virtual void Reset() = 0;
  // Counted forms, answered by the iterators of disk-backed lists; the
  // in-memory iterators keep these neutral answers.
  virtual GObjectRef CurrentCounted();
  virtual void RemoveCurrentCounted();
  virtual void ReplaceCurrentCounted(const GObjectRef& child);
  virtual int32_t AdvanceCounted();
  // The class of the current child as the list records it, without reading
  // the child; 0 when the list cannot tell.
  virtual RWClassID CurrentClassId() { return 0; }
  // True once the list behind the walk failed (a disk-backed list that
  // could not read or write a child): what the walk met is not all there is.
  virtual bool Failed() { return false; }
};

// The iterator of a leaf: nothing to visit.
class GNullIterator : public GCompositeIterator {
 public:
  MPersistentObject* Current() override { return nullptr; }
  void ReplaceCurrent(MPersistentObject*) override {}
  bool Advance() override { return false; }
  void Reset() override {}
};

// The iterator a composite makes over its vector of children.
class GVectorIterator : public GCompositeIterator {
 public:
  GVectorIterator(MPersistentObject* owner, GCountedPtrVector* children)
      : owner_(owner), children_(children) {}

  MPersistentObject* Current() override;
  // Drops the child at the position (when there is one) and inserts child
  // there; into an empty vector it is appended.
  void ReplaceCurrent(MPersistentObject* child) override;
  bool Advance() override;
  void Reset() override { position_ = -1; }

  int32_t Position() const { return position_; }

 private:
  MPersistentObject* owner_;
  GCountedPtrVector* children_;
  int32_t position_ = -1;
};

// Callbacks of ForEach and FindFirst: they get each child's counted
// reference (read-only: a callback does not reseat the composite's slots).
using GElementFunction = void (*)(const GCountedPtr& element, void* data);
using GElementTest = int32_t (*)(const GCountedPtr& element, void* data);
