/*
 * Lets a pair stand in for its key in lookups and saves it as base contents, then key, then value.
 * The plain pair answers comparisons by handing its key to the other object, while the ID pair
 * looks at addresses only. Sizing, writing and reading must cover the same parts in the same
 * order, or stored data no longer lines up.
 */
#include "rw/assoc.h"

#include "rw/factory.h"
#include "rw/nesting.h"
#include "rw/rwstore.h"

RW_DEFINE_COLLECTABLE(RWCollectableAssociation, RWCollectableAssociation::kClassId,
                      "RWCollectableAssociation")
RW_DEFINE_COLLECTABLE(RWCollectableIDAssociation, RWCollectableIDAssociation::kClassId,
                      "RWCollectableIDAssociation")

namespace {
uint32_t StoredSize(const RWCollectable* object) {
  // A null pointer is counted at the nil object's size, not as zero bytes.
  return (object ? object : &NilCollectable)->ObjectStoredSize();
}
}  // namespace

uint32_t RWCollectableAssociation::ContentsSize() const {
  return RWCollectable::ContentsSize() + StoredSize(key_) + StoredSize(value_);
}

int RWCollectableAssociation::Compare(const RWCollectable* other) const {
  if (other == this) return 0;
  // Keys may themselves be pairs, even in a cycle, so each level counts towards a depth limit that
  // ends the recursion.
  RWNestingGuard guard;
  if (!key_ || !other || guard.TooDeep()) return -1;
  // Negated as a sign: a key may answer any int (even INT_MIN).
  const int c = other->Compare(key_);
  // The question was asked backwards, so the sign flips: an answer of 5 from other gives -1.
  // Against another plain pair it flips twice, leaving the order of the two keys.
  return c > 0 ? -1 : (c < 0 ? 1 : 0);
}

uint32_t RWCollectableAssociation::HashValue() const {
  RWNestingGuard guard;
  if (!key_ || guard.TooDeep()) return 0;
  return key_->HashValue();
}

bool RWCollectableAssociation::Equals(const RWCollectable* other) const {
  if (other == this) return true;
  RWNestingGuard guard;
  if (!key_ || !other || guard.TooDeep()) return false;
  return other->Equals(key_);
}

void RWCollectableAssociation::WriteContentsToFile(RWBinaryFile& file) const {
  RWCollectable::WriteContentsToFile(file);
  WriteObjectPointerToFile(file, key_);
  WriteObjectPointerToFile(file, value_);
}

void RWCollectableAssociation::WriteContentsToStream(RWOutStream& stream) const {
  RWCollectable::WriteContentsToStream(stream);
  WriteObjectPointerToStream(stream, key_);
  WriteObjectPointerToStream(stream, value_);
}

void RWCollectableAssociation::ReadContentsFromFile(RWBinaryFile& file) {
  RWCollectable::ReadContentsFromFile(file);
  // Cleared first so that a read that sets nothing leaves null, not the earlier pointer.
  key_ = nullptr;
  value_ = nullptr;
  ReadObjectPointerFromFile(file, key_);
  ReadObjectPointerFromFile(file, value_);
}

void RWCollectableAssociation::ReadContentsFromStream(RWInStream& stream) {
  RWCollectable::ReadContentsFromStream(stream);
  key_ = nullptr;
  value_ = nullptr;
  ReadObjectPointerFromStream(stream, key_);
  ReadObjectPointerFromStream(stream, value_);
}

int RWCollectableIDAssociation::Compare(const RWCollectable* other) const {
  // As integers, addresses of unrelated objects have a defined order.
  const uintptr_t k = reinterpret_cast<uintptr_t>(Key());
  const uintptr_t o = reinterpret_cast<uintptr_t>(other);
  return k < o ? -1 : (k == o ? 0 : 1);
}

uint32_t RWCollectableIDAssociation::HashValue() const { return RWAddressHash(Key()); }

bool RWCollectableIDAssociation::Equals(const RWCollectable* other) const {
  // A null other fails the cast and so matches only a null key below.
  if (const auto* pair = dynamic_cast<const RWCollectableIDAssociation*>(other)) {
    return pair->Key() == Key();
  }
  return other == Key();
}
