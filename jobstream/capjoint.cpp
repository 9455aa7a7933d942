/*
 * Compares line ends and corners, hands each to the peripheral handler for its class, and stores a
 * style or a miter limit. Equality is layered: caps and joints check class, key and style, and the
 * miter joint adds its limit to the joint rule.
 */
#include "jobstream/capjoint.h"

#include "config/periph.h"
#include "rw/kmreal.h"

RW_DEFINE_COLLECTABLE(GCap, GCap::kClassId, "GCap")
RW_DEFINE_COLLECTABLE(GJoint, GJoint::kClassId, "GJoint")
RW_DEFINE_COLLECTABLE(GMiterJoint, GMiterJoint::kClassId, "GMiterJoint")

// ----------------------------------------------------------------------- GCap

GCap::~GCap() = default;

bool GCap::IsKindOf(RWClassID id) const { return id == kClassId || GKeyedAttribute::IsKindOf(id); }

bool GCap::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The null and class tests must come before the cast that reads the other style.
  return other && other->ClassId() == ClassId() && GKeyedAttribute::IsEqualTo(other) &&
         style_ == static_cast<const GCap*>(other)->style_;
}

uint16_t GCap::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleCap(this); }

ZK_DEFINE_STORED_FIELDS(GCap, GKeyedAttribute)

template <class Ar>
void GCap::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(style_);
}

// --------------------------------------------------------------------- GJoint

GJoint::~GJoint() = default;

bool GJoint::IsKindOf(RWClassID id) const { return id == kClassId || GKeyedAttribute::IsKindOf(id); }

bool GJoint::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // Because class ids must match, a plain joint set to style 0 still differs from a miter joint
  // with the same key.
  return other && other->ClassId() == ClassId() && GKeyedAttribute::IsEqualTo(other) &&
         style_ == static_cast<const GJoint*>(other)->style_;
}

uint16_t GJoint::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleJoint(this); }

ZK_DEFINE_STORED_FIELDS(GJoint, GKeyedAttribute)

template <class Ar>
void GJoint::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // The field is filled directly, not through the constructor, so a stored 0 stays 0 instead of
  // becoming 3.
  ar(style_);
}

// ---------------------------------------------------------------- GMiterJoint

GMiterJoint::~GMiterJoint() = default;

bool GMiterJoint::IsKindOf(RWClassID id) const { return id == kClassId || GJoint::IsKindOf(id); }

bool GMiterJoint::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The joint rule runs first and turns away null and other classes, so the cast only meets
  // another miter joint.
  return GJoint::IsEqualTo(other) && RealsEqual(limit_, static_cast<const GMiterJoint*>(other)->limit_);
}

uint16_t GMiterJoint::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleMiterJoint(this); }

ZK_DEFINE_STORED_FIELDS(GMiterJoint, GJoint)

template <class Ar>
void GMiterJoint::StoredFields(Ar& ar) {
  // kVersion is inherited from GJoint, so raising it there changes this record as well.
  if (!ar.Version(kVersion)) return;
  ar(limit_);
}
