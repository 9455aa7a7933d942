/*
 * Supplies what settings have in common: kind tests that climb the base chain, a merge that copies
 * identity and the pending flag, and a stored form that adds a version and that flag to the
 * persistent base's fields.
 */
#include "config/attrib.h"

#include "persist/countptr.h"
#include "rw/bfile.h"
#include "rw/vstream.h"

namespace {
constexpr uint32_t kAttributeVersion = 1;
constexpr uint32_t kKeyedVersion = 1;
}  // namespace

// ---------------------------------------------------------------- GAttribute

GAttribute::~GAttribute() = default;

bool GAttribute::IsKindOf(RWClassID id) const {
  return id == kKindId || MPersistentObject::IsKindOf(id);
}

GCompositeIterator* GAttribute::CreateIterator() { return new GNullIterator; }

void GAttribute::MergeFrom(GAttribute* other) {
  // Equality is the derived class's own: two GKeyedAttribute objects with equal keys count as
  // equal, so the merge ends here and neither serial nor pending flag is taken.
  if (!other || other == this || !IsNotEqualTo(other)) return;
  MPersistentObject::operator=(*other);
  pending_ = other->pending_;
}

ZK_DEFINE_STORED_FIELDS(GAttribute, MPersistentObject)

template <class Ar>
void GAttribute::StoredFields(Ar& ar) {
  if (!ar.Version(kAttributeVersion)) return;
  ar(pending_);
}

// ----------------------------------------------------------- GKeyedAttribute

GKeyedAttribute::~GKeyedAttribute() = default;

bool GKeyedAttribute::IsKindOf(RWClassID id) const {
  return id == kKindId || GAttribute::IsKindOf(id);
}

bool GKeyedAttribute::IsEqualTo(const MPersistentObject* other) const {
  return other && GetKey() == other->GetKey();
}

ZK_DEFINE_STORED_FIELDS(GKeyedAttribute, GAttribute)

// The version is read and not compared: nothing of this class follows it.
template <class Ar>
void GKeyedAttribute::StoredFields(Ar& ar) {
  ar.Version(kKeyedVersion);
}
