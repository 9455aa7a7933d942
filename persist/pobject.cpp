/*
 * Gives persistable objects their lifetime rules, serial numbers and stored fields, and the
 * answers of a tree node without children. Release and DeleteIfUnheld meet in DeleteUnheld, which
 * deletes an object or hands it to a running restore; the restore gives it back later through
 * DropKept. Queries on a leaf test the object itself, while adds, removes and replaces do nothing.
 * ClearSerials, Reaches and DeepCopy go deeper through IsComposite and CreateIterator, so a class
 * with children has to override both.
 */
#include "persist/pobject.h"

#include <atomic>
#include <memory>
#include <unordered_set>
#include <vector>

#include "persist/pcomposite.h"
#include "rw/bfile.h"
#include "rw/container.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

namespace {

// One process-wide counter; 0 is never handed out.
std::atomic<uint32_t> g_serial_counter{0};

MPersistentObject* Self(const MPersistentObject* object) {
  // Finds answer borrowed, changeable pointers into the tree.
  return const_cast<MPersistentObject*>(object);
}

RWContainer* CollectIf(bool match, const MPersistentObject* object, RWContainer* collection) {
  if (match && collection) collection->Add(Self(object));
  return collection;
}

MPersistentComposite* SelectIf(bool match, const MPersistentObject* object) {
  if (!match) return nullptr;
  auto* selection = new MPersistentComposite;
  selection->Add(Self(object));
  return selection;
}

}  // namespace

MPersistentObject::MPersistentObject() { AssignSerial(); }

MPersistentObject::MPersistentObject(uint32_t key) : key_(key) { AssignSerial(); }

// count_ is not in the list, so the copy starts at -1 (no holder) however many hold the source.
MPersistentObject::MPersistentObject(const MPersistentObject& other)
    : RWCollectable(other), key_(other.key_), serial_(other.serial_) {}

MPersistentObject& MPersistentObject::operator=(const MPersistentObject& other) {
  if (this != &other) {
    key_ = other.key_;
    serial_ = other.serial_;
  }
  return *this;
}

MPersistentObject::~MPersistentObject() = default;

RWCollectable* MPersistentObject::NewInstance() const { return new MPersistentObject; }
RWCollectable* MPersistentObject::Clone() const { return new MPersistentObject(*this); }

// The counter answers its old value, so a fresh process draws 0, skips it and takes 1. The second
// draw also covers the wrap after 4294967295. Relaxed order is enough because no other data is
// published through the counter.
void MPersistentObject::AssignSerial() {
  uint32_t serial = g_serial_counter.fetch_add(1, std::memory_order_relaxed);
  if (serial == 0) serial = g_serial_counter.fetch_add(1, std::memory_order_relaxed);
  serial_ = serial;
}

void MPersistentObject::SetSerialCounter(uint32_t next) {
  g_serial_counter.store(next, std::memory_order_relaxed);
}

// An object reachable by two paths is visited twice, with the same result. The recursion ends only
// when the tree has no cycle.
void MPersistentObject::ClearSerials() {
  serial_ = 0;
  if (!IsComposite()) return;
  std::unique_ptr<GCompositeIterator> it(CreateIterator());
  while (it->Advance()) {
    if (MPersistentObject* child = it->Current()) child->ClearSerials();
  }
}

namespace {

// Gives back the reference a restore kept (RWRestoreKeep).
void DropKept(RWCollectable* object, bool mayDelete) {
  auto* persistent = static_cast<MPersistentObject*>(object);
  if (persistent->DecrementReference() == 0 && mayDelete) delete persistent;
}

// An object nobody holds any more: deleted, unless a running restore keeps
// it for later references (and holds it meanwhile).
void DeleteUnheld(MPersistentObject* object) {
  // Release arrives here with the count at -1. When the restore keeps the object, the increment
  // makes it 0, one holder; DropKept later reads that 0 before its drop and may delete.
  if (RWRestoreKeep(object, &DropKept)) {
    object->IncrementReference();
    return;
  }
  delete object;
}

}  // namespace

// Takes no reference away: it is for an object still at count -1. A single holder already gives 0,
// and the object is left alone.
void MPersistentObject::DeleteIfUnheld(MPersistentObject* object) {
  if (object && object->GetReferenceCount() < 0) DeleteUnheld(object);
}

// With two holders the count is 1: the first Release reads 1 and leaves the object, the second
// reads 0 and goes on to DeleteUnheld.
void MPersistentObject::Release(MPersistentObject* object) {
  if (object && object->DecrementReference() == 0) DeleteUnheld(object);
}

namespace {

// Lists kept on disk (a spooled page, a store holder): their iterators hand
// out counted copies read from the file, never an object in memory, and
// opening the file for nothing is what a walk of them would cost.
bool KeepsChildrenOnDisk(const MPersistentObject* object) {
  constexpr RWClassID kSpooledPage = 606, kStoreHolder = 781;
  const RWClassID id = object->ClassId();
  return id == kSpooledPage || id == kStoreHolder;
}

}  // namespace

bool MPersistentObject::Reaches(const MPersistentObject* from, const MPersistentObject* target) {
  if (!from || !target) return false;
  if (from == target) return true;
  if (!from->IsComposite() || KeepsChildrenOnDisk(from)) return false;
  // Shared children make the tree a graph: visit each composite once.
  std::unordered_set<const MPersistentObject*> seen{from};
  std::vector<MPersistentObject*> pending{Self(from)};
  while (!pending.empty()) {
    MPersistentObject* node = pending.back();
    pending.pop_back();
    std::unique_ptr<GCompositeIterator> it(node->CreateIterator());
    while (it->Advance()) {
      MPersistentObject* child = it->Current();
      // Compared before the filters below, so a leaf or an on-disk list can be found as the target
      // although neither is walked into.
      if (child == target) return true;
      // insert answers false in second for a composite already seen. With from in the set at the
      // start, even a cycle ends the walk.
      if (child && child->IsComposite() && !KeepsChildrenOnDisk(child) && seen.insert(child).second) {
        pending.push_back(child);
      }
    }
  }
  return false;
}

// ------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(MPersistentObject, RWCollectable)

template <class Ar>
void MPersistentObject::StoredFields(Ar& ar) {
  // The stored order is version, key, serial, and changing it makes saved data unreadable. A
  // failed read returns early: a key already read stays, while the serial keeps its old value.
  if (!ar.Version(kVersion) || !ar(key_)) return;
  uint32_t serial = serial_;
  // A stored 0 keeps the serial the object got when it was made.
  if (!ar(serial)) return;
  // The serial is read into a local first; otherwise a stored 0 would already have overwritten the
  // assigned one.
  if constexpr (Ar::kReading) {
    if (serial != 0) serial_ = serial;
  }
}

// The stream's failure is tested before the comparison, so a failed read cannot pass for a match,
// even with the initial 0.
bool MPersistentObject::ReadVersion(RWInStream& stream, uint32_t own) {
  uint32_t version = 0;
  stream.ReadULong(version);
  return !stream.HasFailed() && version == own;
}

bool MPersistentObject::ReadVersion(RWBinaryFile& file, uint32_t own) {
  uint32_t version = 0;
  return file.ReadULong(&version) && version == own;
}

// ------------------------------------------------------------- comparison

bool MPersistentObject::Equals(const RWCollectable* other) const {
  // The cast gives null for a null other and for a collectable that is not persistable, and both
  // compare unequal.
  const auto* object = dynamic_cast<const MPersistentObject*>(other);
  return object && ClassId() == object->ClassId() && IsEqualTo(object);
}

bool MPersistentObject::IsKindOf(RWClassID id) const { return id == kKindId; }

bool MPersistentObject::IsEqualTo(const MPersistentObject* other) const {
  return other && key_ == other->key_;
}

bool MPersistentObject::IsNotEqualTo(const MPersistentObject* other) const {
  return !IsEqualTo(other);
}

// ------------------------------------------------------ tree: leaf answers

void MPersistentObject::Add(MPersistentObject*) {}
// The child is ignored, not taken: its count and its ownership stay as they were.
void MPersistentObject::Prepend(MPersistentObject*) {}
MPersistentObject* MPersistentObject::Remove(const MPersistentObject*) { return nullptr; }
MPersistentObject* MPersistentObject::RemoveByKey(uint32_t) { return nullptr; }
MPersistentObject* MPersistentObject::RemoveByClassId(RWClassID) { return nullptr; }
int32_t MPersistentObject::ReplaceByKey(uint32_t, const MPersistentObject*) { return 0; }
int32_t MPersistentObject::ReplaceByClassId(RWClassID, const MPersistentObject*) { return 0; }
int32_t MPersistentObject::Replace(const MPersistentObject*, const MPersistentObject*) { return 0; }
int32_t MPersistentObject::ReplaceByKind(RWClassID, const MPersistentObject*) { return 0; }
void MPersistentObject::AddCounted(const GObjectRef&) {}
void MPersistentObject::PrependCounted(const GObjectRef&) {}
GObjectRef MPersistentObject::RemoveCounted(const MPersistentObject*) { return GObjectRef(); }
GObjectRef MPersistentObject::RemoveByKeyCounted(uint32_t) { return GObjectRef(); }
GObjectRef MPersistentObject::RemoveByClassIdCounted(RWClassID) { return GObjectRef(); }
int32_t MPersistentObject::ReplaceByKeyCounted(uint32_t, const GObjectRef&) { return 0; }
int32_t MPersistentObject::ReplaceByClassIdCounted(RWClassID, const GObjectRef&) { return 0; }
void MPersistentObject::RemoveAll() {}

MPersistentObject* MPersistentObject::FindByKey(uint32_t key) const {
  return key_ == key ? Self(this) : nullptr;
}

MPersistentObject* MPersistentObject::FindByClassId(RWClassID id) const {
  return ClassId() == id ? Self(this) : nullptr;
}

MPersistentObject* MPersistentObject::FindEqual(const MPersistentObject* object) const {
  return IsEqualTo(object) ? Self(this) : nullptr;
}

// Asking for 751 matches this base through IsKindOf, whereas FindByClassId compares just the exact
// class id.
MPersistentObject* MPersistentObject::FindByKind(RWClassID id) const {
  return IsKindOf(id) ? Self(this) : nullptr;
}

RWContainer* MPersistentObject::CollectByClassId(RWClassID id, RWContainer* collection) const {
  return CollectIf(ClassId() == id, this, collection);
}

RWContainer* MPersistentObject::CollectByKey(uint32_t key, RWContainer* collection) const {
  return CollectIf(key_ == key, this, collection);
}

RWContainer* MPersistentObject::CollectByKind(RWClassID id, RWContainer* collection) const {
  return CollectIf(IsKindOf(id), this, collection);
}

MPersistentObject* MPersistentObject::SelectByKey(uint32_t key) const {
  return SelectIf(key_ == key, this);
}

MPersistentObject* MPersistentObject::SelectByClassId(RWClassID id) const {
  return SelectIf(ClassId() == id, this);
}

MPersistentObject* MPersistentObject::SelectByKind(RWClassID id) const {
  return SelectIf(IsKindOf(id), this);
}

// The answer holds a reference of its own, so the object found stays alive even if it is later
// removed from its tree.
GObjectRef MPersistentObject::FindByKeyCounted(uint32_t key) const {
  return GObjectRef(key_ == key ? Self(this) : nullptr);
}

GObjectRef MPersistentObject::FindByClassIdCounted(RWClassID id) const {
  return GObjectRef(ClassId() == id ? Self(this) : nullptr);
}

GObjectRef MPersistentObject::FindEqualCounted(const MPersistentObject* object) const {
  return GObjectRef(IsEqualTo(object) ? Self(this) : nullptr);
}

bool MPersistentObject::IsComposite() const { return false; }
uint32_t MPersistentObject::GetSerial() const { return serial_; }
uint32_t MPersistentObject::GetChildCount() const { return 1; }
uint32_t MPersistentObject::GetNodeCount() const { return 1; }
GCompositeIterator* MPersistentObject::CreateIterator() { return new GNullIterator; }
RWClassID MPersistentObject::GetTypeId() const { return ClassId(); }

// A leaf is copied by Clone, so a plain object with key 5 and serial 9 gives a copy with both
// values. A composite is rebuilt from NewInstance and gets only its key from here, so its serial
// is not carried over. A child shared by two parents is copied twice.
MPersistentObject* MPersistentObject::DeepCopy() const {
  if (!IsComposite()) {
    RWCollectable* copy = Clone();
    MPersistentObject* result = AsPersistent(copy);
    if (!result) delete copy;
    return result;
  }
  RWCollectable* made = NewInstance();
  MPersistentObject* result = AsPersistent(made);
  if (!result) {
    delete made;
    return nullptr;
  }
  result->SetKey(key_);
  std::unique_ptr<GCompositeIterator> it(Self(this)->CreateIterator());
  while (it->Advance()) {
    MPersistentObject* child = it->Current();
    if (!child) continue;
    // Held while the result's Add runs: a copy that Add refuses and leaves
    // to its caller is deleted when this reference drops.
    const GObjectRef copy(child->DeepCopy());
    // An empty reference means the child could not be copied; it is left out and the remaining
    // children are still copied.
    if (copy) result->Add(copy.Get());
  }
  return result;
}
