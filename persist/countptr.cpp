#include "persist/countptr.h"

#include <algorithm>
#include <new>
#include <utility>

#include "persist/fieldmem.h"
#include "persist/pobject.h"
#include "persist/prestore.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"

namespace {

// The reference a bad index answers: empty, and const so nobody can reseat it.
const GCountedPtr kEmptyElement;

void RaiseBadIndex(uint32_t index, uint32_t count) {
  RWMessageText message(RWMSG_INDEXERR, index, count);
  RaiseIndexError(RWIndexError(message));
}

void Hold(MPersistentObject* target) {
  if (target) target->IncrementReference();
}

}  // namespace

// The factory knows the class, but a counted reference is always restored
// into its owner's member, never made.
static const RWFactoryRegistration rw_registration_GCountedPtr(&GCountedPtr::CreateInstance,
                                                               GCountedPtr::kClassId,
                                                               GCountedPtr::kClassName);

// ---------------------------------------------------------------- GCountedPtr

GCountedPtr::GCountedPtr(MPersistentObject* target) : target_(target) { Hold(target_); }

GCountedPtr::GCountedPtr(const GCountedPtr& other) : RWCollectable(other), target_(other.target_) {
  Hold(target_);
}

GCountedPtr& GCountedPtr::operator=(const GCountedPtr& other) {
  Reset(other.target_);
  return *this;
}

GCountedPtr& GCountedPtr::operator=(GCountedPtr&& other) noexcept {
  if (this != &other) {
    MPersistentObject* old = target_;
    target_ = other.target_;
    other.target_ = nullptr;
    // Same target twice: the moved-in reference replaces ours.
    MPersistentObject::Release(old);
  }
  return *this;
}

GCountedPtr::~GCountedPtr() { MPersistentObject::Release(target_); }

void GCountedPtr::Reset(MPersistentObject* target) {
  if (target == target_) return;
  // Take the new reference before dropping the old one: the new target may
  // live inside the old one.
  Hold(target);
  MPersistentObject* old = target_;
  target_ = target;
  MPersistentObject::Release(old);
}

MPersistentObject* GCountedPtr::Exchange(MPersistentObject* target) {
  Hold(target);
  MPersistentObject* previous = target_;
  target_ = target;
  if (!previous) return nullptr;
  if (previous->DecrementReference() == 0) return previous;  // nobody else holds it
  return ClonePersistent(previous);
}

MPersistentObject* GCountedPtr::DeepCopy() const { return target_ ? target_->DeepCopy() : nullptr; }

ZK_DEFINE_STORED_FIELDS(GCountedPtr, RWCollectable)

// An empty reference is saved as a reference to the nil object.
template <class Ar>
void GCountedPtr::StoredFields(Ar& ar) {
  GFieldMember(ar, *this, MPersistentObject::kKindId);
}

// ----------------------------------------------------------------- GObjectRef

GObjectRef::GObjectRef(MPersistentObject* target) : target_(target) { Hold(target_); }

GObjectRef::GObjectRef(const GObjectRef& other) : target_(other.target_) { Hold(target_); }

GObjectRef& GObjectRef::operator=(const GObjectRef& other) {
  if (other.target_ != target_) {
    Hold(other.target_);
    MPersistentObject* old = target_;
    target_ = other.target_;
    MPersistentObject::Release(old);
  }
  return *this;
}

GObjectRef& GObjectRef::operator=(GObjectRef&& other) noexcept {
  if (this != &other) {
    MPersistentObject* old = target_;
    target_ = other.target_;
    other.target_ = nullptr;
    MPersistentObject::Release(old);
  }
  return *this;
}

GObjectRef::~GObjectRef() { MPersistentObject::Release(target_); }

// ----------------------------------------------------------- GCountedPtrArray

namespace {

// Slots live in raw blocks: only the slots written so far are constructed,
// so room for growth costs neither construction nor destruction.
GCountedPtr* AllocateSlots(uint32_t n) {
  return n ? static_cast<GCountedPtr*>(::operator new(sizeof(GCountedPtr) * n)) : nullptr;
}

void FreeSlots(GCountedPtr* slots) { ::operator delete(slots); }

// The first block a written slot gets: most lists hold a few children.
constexpr uint32_t kFirstBlock = 4;

}  // namespace

const GCountedPtr& GCountedPtrArray::EmptySlot() { return kEmptyElement; }

GCountedPtrArray::GCountedPtrArray(const GCountedPtrArray& other)
    : capacity_(other.capacity_), made_(other.made_), allocated_(other.made_), slots_(AllocateSlots(other.made_)) {
  for (uint32_t i = 0; i < made_; ++i) new (&slots_[i]) GCountedPtr(other.slots_[i]);
}

GCountedPtrArray& GCountedPtrArray::operator=(const GCountedPtrArray& other) {
  if (this != &other) {
    GCountedPtrArray copy(other);
    Swap(copy);
  }
  return *this;
}

void GCountedPtrArray::Swap(GCountedPtrArray& other) noexcept {
  std::swap(capacity_, other.capacity_);
  std::swap(made_, other.made_);
  std::swap(allocated_, other.allocated_);
  std::swap(slots_, other.slots_);
}

GCountedPtrArray::~GCountedPtrArray() {
  // Last to first, as an array is destroyed.
  for (uint32_t i = made_; i > 0; --i) slots_[i - 1].~GCountedPtr();
  FreeSlots(slots_);
}

void GCountedPtrArray::Resize(uint32_t n) {
  if (n < made_) {
    for (uint32_t i = made_; i > n; --i) slots_[i - 1].~GCountedPtr();
    made_ = n;
    // A block far larger than needed (after a remove-all) is given back.
    if (n < allocated_ / 4 && allocated_ > GCountedPtrVector::kResetCapacity) Reallocate(n);
  }
  capacity_ = n;
}

void GCountedPtrArray::MakeThrough(uint32_t i) {
  if (i >= allocated_) {
    // The block doubles, so that writing slot after slot does not copy the
    // whole array again; it never goes past the capacity.
    const uint64_t doubled = std::max<uint64_t>(uint64_t{allocated_} * 2, kFirstBlock);
    Reallocate(static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(uint64_t{i} + 1, doubled),
                                                        std::max(capacity_, i + 1))));
  }
  for (; made_ <= i; ++made_) new (&slots_[made_]) GCountedPtr();
}

void GCountedPtrArray::Reallocate(uint32_t size) {
  GCountedPtr* block = AllocateSlots(size);
  for (uint32_t i = 0; i < made_; ++i) {
    new (&block[i]) GCountedPtr(std::move(slots_[i]));
    slots_[i].~GCountedPtr();
  }
  FreeSlots(slots_);
  slots_ = block;
  allocated_ = size;
}

// ---------------------------------------------------------- GCountedPtrVector

GCountedPtrVector& GCountedPtrVector::operator=(const GCountedPtrVector& other) {
  if (this != &other) {
    array_ = other.array_;
    count_ = other.count_;
  }
  return *this;
}

GCountedPtrVector::~GCountedPtrVector() = default;

int32_t GCountedPtrVector::IndexOf(const GCountedPtr& element) const {
  const MPersistentObject* target = element.Get();
  for (uint32_t i = 0; i < count_; ++i) {
    if (array_[i].Get() == target) return static_cast<int32_t>(i);
  }
  return -1;
}

void GCountedPtrVector::MakeRoom() {
  if (count_ >= array_.Capacity()) array_.Resize(count_ + kGrowth);
}

void GCountedPtrVector::Append(const GCountedPtr& element) {
  GCountedPtr copy(element);  // element may live in one of our slots
  MakeRoom();
  array_[count_] = std::move(copy);
  ++count_;
}

uint32_t GCountedPtrVector::CountOf(const GCountedPtr& element) const {
  const MPersistentObject* target = element.Get();
  uint32_t n = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    if (array_[i].Get() == target) ++n;
  }
  return n;
}

int32_t GCountedPtrVector::RemoveFirst(const GCountedPtr& element) {
  const int32_t index = IndexOf(element);
  if (index < 0) return 0;
  RemoveAt(static_cast<uint32_t>(index));
  return 1;
}

uint32_t GCountedPtrVector::RemoveAllOf(const GCountedPtr& element) {
  const GCountedPtr target(element);  // element may live in one of our slots
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    if (array_[i].Get() != target.Get()) {
      if (kept != i) array_[kept] = std::move(array_[i]);
      ++kept;
    }
  }
  const uint32_t removed = count_ - kept;
  for (uint32_t i = kept; i < count_; ++i) array_[i].Reset();
  count_ = kept;
  return removed;
}

bool GCountedPtrVector::CheckIndex(uint32_t index) const {
  if (index < count_) return true;
  RaiseBadIndex(index, count_);
  return false;
}

const GCountedPtr& GCountedPtrVector::BadIndex(uint32_t index) const {
  RaiseBadIndex(index, count_);
  return kEmptyElement;
}

GCountedPtr GCountedPtrVector::RemoveAt(uint32_t index) {
  if (!CheckIndex(index)) return GCountedPtr();
  GCountedPtr kept(std::move(array_[index]));
  for (uint32_t i = index + 1; i < count_; ++i) array_[i - 1] = std::move(array_[i]);
  --count_;
  return kept;
}

void GCountedPtrVector::SetAt(uint32_t index, const GCountedPtr& element) {
  if (CheckIndex(index)) array_[index] = element;
}

void GCountedPtrVector::InsertAt(uint32_t index, const GCountedPtr& element) {
  if (index > count_) {
    RaiseBadIndex(index, count_);
    return;
  }
  GCountedPtr copy(element);
  MakeRoom();
  for (uint32_t i = count_; i > index; --i) array_[i] = std::move(array_[i - 1]);
  array_[index] = std::move(copy);
  ++count_;
}

void GCountedPtrVector::Clear(uint32_t capacity) {
  // Slots past the count hold nothing: an empty vector has no child to drop
  // (a restore clears each list it reads, most of them fresh).
  if (count_ == 0) {
    array_.Resize(capacity);
    return;
  }
  // Detach first: dropping a child may run code that looks at this vector.
  GCountedPtrArray old(0);
  old.Swap(array_);
  count_ = 0;
  array_.Resize(capacity);
}

// ---------------------------------------------------------------- iterators

GCompositeIterator::~GCompositeIterator() = default;
GObjectRef GCompositeIterator::CurrentCounted() { return GObjectRef(); }
void GCompositeIterator::RemoveCurrentCounted() {}
void GCompositeIterator::ReplaceCurrentCounted(const GObjectRef&) {}
int32_t GCompositeIterator::AdvanceCounted() { return 0; }

MPersistentObject* GVectorIterator::Current() {
  return children_->TargetAt(static_cast<uint32_t>(position_));
}

bool GVectorIterator::Advance() {
  ++position_;
  if (static_cast<uint32_t>(position_) < children_->Count()) return true;
  position_ = -1;
  return false;
}

void GVectorIterator::ReplaceCurrent(MPersistentObject* child) {
  if (child && owner_ && MPersistentObject::Reaches(child, owner_)) {
    // The composite would contain itself; the child stays with the caller.
    RaiseLogicError(RWLogicError("Composite would contain itself"));
    return;
  }
  const GCountedPtr held(child);
  if (children_->Count() == 0) {
    children_->Append(held);
    return;
  }
  children_->SetAt(static_cast<uint32_t>(position_), held);
}
