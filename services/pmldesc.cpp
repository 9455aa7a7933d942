/*
 * Gives a descriptor its class test, equality, ordering and stored form, with the base class
 * checked or stored alongside its own fields.
 */
#include "services/pmldesc.h"


RW_DEFINE_COLLECTABLE(GPMLDescriptor, GPMLDescriptor::kClassId, "GPMLDescriptor")

GPMLDescriptor::~GPMLDescriptor() = default;

bool GPMLDescriptor::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GPMLDescriptor::IsEqualTo(const MPersistentObject* other) const {
  // The exact class id is matched before the cast below, so null and other classes come out
  // unequal.
  if (!other || other->ClassId() != kClassId || !MPersistentObject::IsEqualTo(other)) return false;
  return name_.Compare(static_cast<const GPMLDescriptor*>(other)->name_) == 0;
}

int32_t GPMLDescriptor::NameLess(const GPMLDescriptor& other) const {
  return name_.Compare(other.name_) < 0 ? 1 : 0;
}

ZK_DEFINE_STORED_FIELDS(GPMLDescriptor, MPersistentObject)

// The name, the id (spelt "int") and the value; each changes only when it
// arrived whole.
template <class Ar>
void GPMLDescriptor::StoredFields(Ar& ar) {
  // The order of these reads is the stored layout.
  if (!ar.Version(kVersion)) return;
  if (!ar(name_)) return;
  if (!ar.Int(id_)) return;
  ar(value_);
}
