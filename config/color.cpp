#include "config/color.h"

RW_DEFINE_COLLECTABLE(GRGBColor, GRGBColor::kClassId, "GRGBColor")

// -------------------------------------------------------------------- GColor

GColor::~GColor() = default;

bool GColor::IsKindOf(RWClassID id) const { return id == kKindId || MPersistentObject::IsKindOf(id); }

ZK_DEFINE_STORED_FIELDS(GColor, MPersistentObject)

// The version is read and not tested: the colour part has no fields.
template <class Ar>
void GColor::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
}

// ----------------------------------------------------------------- GRGBColor

GRGBColor::~GRGBColor() = default;

bool GRGBColor::IsKindOf(RWClassID id) const { return id == kClassId || GColor::IsKindOf(id); }

bool GRGBColor::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* rgb = dynamic_cast<const GRGBColor*>(other);
  return rgb && ClassId() == other->ClassId() && red_ == rgb->red_ && green_ == rgb->green_ &&
         blue_ == rgb->blue_ && fourth_ == rgb->fourth_;
}

ZK_DEFINE_STORED_FIELDS(GRGBColor, GColor)

// The four bytes change together, or not at all.
template <class Ar>
void GRGBColor::StoredFields(Ar& ar) {
  if (ar.Version(kVersion)) ar(red_, green_, blue_, fourth_);
}
