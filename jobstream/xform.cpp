/*
 * Compares, dispatches and composes page transforms. A transform reaches a peripheral through
 * ApplyTo, which calls back the handler for this attribute type, so the caller needs no type test.
 * Concatenate folds two transforms into one: rotations and scales combine directly, while the
 * inner offset first goes through the outer scale and rotation.
 */
#include "jobstream/xform.h"

#include <cmath>

#include "config/periph.h"
#include "rw/kmreal.h"

RW_DEFINE_COLLECTABLE(GTransformAttribute, GTransformAttribute::kClassId, "GTransformAttribute")

GTransformAttribute::~GTransformAttribute() = default;

bool GTransformAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GTransformAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The exact class is checked before the cast below, so an object of a derived class is not equal
  // either.
  if (!other || other->ClassId() != kClassId || !GAttribute::IsEqualTo(other)) return false;
  const auto* t = static_cast<const GTransformAttribute*>(other);
  return rotation_ == t->rotation_ && offset_ == t->offset_ && RealsEqual(scale_.x, t->scale_.x) &&
         RealsEqual(scale_.y, t->scale_.y);
}

uint16_t GTransformAttribute::ApplyTo(GPeripheral* peripheral) {
  return peripheral->HandleTransformAttribute(this);
}

namespace {

// Toward zero, clamped to 32 bits, not finite 0.
int32_t Truncated(KMDouble value) {
  // Tested before the clamp, which would turn an infinity into a 32-bit limit.
  if (!value.IsFinite()) return 0;
  return KMTruncToInt32(KMFmax(-2147483648.0, KMFmin(2147483647.0, value)));
}

// Inner's offset as the outer transform places it: scaled by outer, then
// turned by outer's rotation (counter-clockwise on the page, y down), as the
// page itself is turned. Integer-computed doubles: both libraries place it
// alike.
GShortPoint PlacedOffset(const GTransformAttribute& outer, GShortPoint inner) {
  const KMDouble x = KMDouble(inner.x) * RealExact(outer.GetXScale());
  const KMDouble y = KMDouble(inner.y) * RealExact(outer.GetYScale());
  KMDouble c = 1, s = 0;
  // Brings negative angles into 0 to 359: -90 becomes 270. Right angles get exact factors, since a
  // rounded cosine could leave 9.999 where 10 is meant, and truncation would make it 9.
  switch (((outer.GetRotation() % 360) + 360) % 360) {
    case 0:
      break;
    case 90:
      c = 0, s = 1;
      break;
    case 180:
      c = -1;
      break;
    case 270:
      c = 0, s = -1;
      break;
    default: {
      const KMDouble radians = KMDouble(outer.GetRotation()) * 3.14159265358979323846 / 180;
      c = KMCosDouble(radians);
      s = KMSinDouble(radians);
    }
  }
  const GShortPoint at = outer.GetOffset();
  // With outer rotation 90, scale 1 and offset (100, 200), inner (10, 20) lands at (100 + 20, 200
  // - 10) = (120, 190).
  return {static_cast<int16_t>(at.x + Truncated(x * c + y * s)),
          static_cast<int16_t>(at.y + Truncated(y * c - x * s))};
}

}  // namespace

GTransformAttribute GTransformAttribute::Concatenate(const GTransformAttribute& outer,
                                                     const GTransformAttribute& inner) {
  GTransformAttribute result;
  // The sum is not reduced: 270 and 180 give 450, which PlacedOffset treats as 90.
  result.rotation_ = static_cast<int16_t>(outer.rotation_ + inner.rotation_);
  result.offset_ = PlacedOffset(outer, inner.offset_);
  result.scale_ = {RealProduct(inner.scale_.x, outer.scale_.x), RealProduct(inner.scale_.y, outer.scale_.y)};
  return result;
}

ZK_DEFINE_STORED_FIELDS(GTransformAttribute, GAttribute)

template <class Ar>
void GTransformAttribute::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(rotation_, offset_.x, offset_.y, scale_.x, scale_.y);
}
