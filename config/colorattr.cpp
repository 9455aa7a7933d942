/*
 * Compares, stores, translates and dispatches settings that each hold one number. The shared base
 * does the first three, and takes the key of its translation list from the concrete class. Each
 * concrete class hands itself to one peripheral handler in ApplyTo and passes the handler's code
 * back unchanged.
 */
#include "config/colorattr.h"

#include "config/huewise.h"
#include "config/periph.h"
#include "rw/bfile.h"
#include "rw/vstream.h"

// The enhanced halftone registers first: the factory keeps the first
// creator of an id, so restores of id 790 make the enhanced class, and the
// name "GHalftone" still makes the plain one.
RW_DEFINE_COLLECTABLE(GHalftoneEnhanced, GHalftoneEnhanced::kClassId, "GHalftoneEnhanced")
RW_DEFINE_COLLECTABLE(GHalftone, GHalftone::kClassId, "GHalftone")
RW_DEFINE_COLLECTABLE(GColorMap, GColorMap::kClassId, "GColorMap")
RW_DEFINE_COLLECTABLE(GNeutralGrays, GNeutralGrays::kClassId, "GNeutralGrays")
RW_DEFINE_COLLECTABLE(GEdgeControl, GEdgeControl::kClassId, "GEdgeControl")
RW_DEFINE_COLLECTABLE(GSRGBColor, GSRGBColor::kClassId, "GSRGBColor")

// ------------------------------------------------------------ GColorAttribute

GColorAttribute::~GColorAttribute() = default;

// The class test is needed because the cast alone accepts a sibling class. A GHalftone and a
// GHalftoneEnhanced that both hold 40 are equal, as both have id 790.
bool GColorAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* a = dynamic_cast<const GColorAttribute*>(other);
  return a && ClassId() == other->ClassId() && value_ == a->value_;
}

uint16_t GColorAttribute::GetDeviceValue(const GCountedPtr& configuration) const {
  // The 32-bit setting passes through 16 bits on its way to the lookup: 65576 is looked up as 40,
  // and 65535 as -1.
  return GetAttributeItemValue(GetTranslationListKey(), configuration,
                               static_cast<int16_t>(GetValue()));
}

ZK_DEFINE_STORED_FIELDS(GColorAttribute, GKeyedAttribute)

template <class Ar>
void GColorAttribute::StoredFields(Ar& ar) {
  // A version that is not accepted leaves the value the object already had.
  if (ar.Version(kVersion)) ar.Int(value_);
}

// -------------------------------------------------------- the six settings

bool GColorMap::IsKindOf(RWClassID id) const {
  return id == kClassId || GColorAttribute::IsKindOf(id);
}
uint16_t GColorMap::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleColorMap(this) : 0;
}

bool GHalftone::IsKindOf(RWClassID id) const {
  return id == kClassId || GColorAttribute::IsKindOf(id);
}
uint16_t GHalftone::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleHalftone(this) : 0;
}

// Without this override the call would go straight to HandleHalftone. The kind test needs no
// override, since the inherited one already compares with 790.
uint16_t GHalftoneEnhanced::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleHalftoneEnhanced(this) : 0;
}

bool GNeutralGrays::IsKindOf(RWClassID id) const {
  return id == kClassId || GColorAttribute::IsKindOf(id);
}
uint16_t GNeutralGrays::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleNeutralGrays(this) : 0;
}

bool GEdgeControl::IsKindOf(RWClassID id) const {
  return id == kClassId || GColorAttribute::IsKindOf(id);
}
uint16_t GEdgeControl::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleEdgeControl(this) : 0;
}

bool GSRGBColor::IsKindOf(RWClassID id) const {
  return id == kClassId || GColorAttribute::IsKindOf(id);
}
uint16_t GSRGBColor::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleSRGBColor(this) : 0;
}
