/*
 * Implements graphics that place a bitmap and its mask from a source rectangle into a destination
 * rectangle. The constructors fill in these four parts and the rest works from them: OwnData and
 * PackImages act on the bitmaps, while Fineness and ClipRectangles read the rectangles to find the
 * scale and the visible part. The pre-scaled kind shares this data and its comparison but has its
 * own class id.
 */
#include "jobstream/raster.h"

#include <algorithm>

#include "jobstream/clip.h"
#include "persist/fieldmem.h"
#include "config/periph.h"

RW_DEFINE_COLLECTABLE(GRasterGraphic, GRasterGraphic::kClassId, "GRasterGraphic")
RW_DEFINE_COLLECTABLE(GPreScaledRasterGraphic, GPreScaledRasterGraphic::kClassId,
                      "GPreScaledRasterGraphic")

GRasterGraphic::GRasterGraphic(const GBitmap& image, GGraphicBundle* bundle, const GRect& source,
                               const GRect& destination, const GBitmap& mask)
    : GGraphic(bundle, 0), image_(image), source_(source), destination_(destination), mask_(mask) {}

GRasterGraphic::GRasterGraphic(const GBitmap& image, const GRect& source,
                               const GRect& destination, const GBitmap& mask,
                               GGraphicBundle* bundle, uint32_t key)
    : GGraphic(bundle, key), image_(image), source_(source), destination_(destination), mask_(mask) {}

GRasterGraphic::~GRasterGraphic() = default;

bool GRasterGraphic::IsKindOf(RWClassID id) const { return id == kClassId || GGraphic::IsKindOf(id); }

// Needs the same class id on both sides, so a plain and a pre-scaled raster with equal contents
// differ.
bool GRasterGraphic::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != ClassId() || !GCommand::IsEqualTo(other)) return false;
  const auto* r = static_cast<const GRasterGraphic*>(other);
  return image_.IsEqualTo(&r->image_) && source_ == r->source_ &&
         destination_ == r->destination_ && mask_.IsEqualTo(&r->mask_);
}

uint16_t GRasterGraphic::DispatchTo(GPeripheral* peripheral) { return peripheral->HandleRaster(this); }

void GRasterGraphic::OwnData() {
  image_.MakeDataOwned();
  mask_.MakeDataOwned();
}

void GRasterGraphic::PackImages() {
  image_ = image_.Packed();
  mask_ = mask_.Packed();
}

int32_t GRasterGraphic::Fineness() const {
  if (!IsPreScaled()) return 1;
  const int32_t sw = source_.Width(), sh = source_.Height(), dw = destination_.Width(), dh = destination_.Height();
  // Only a whole reduction factor, the same both ways, counts. Source 1200 by 600 into 300 by 150
  // gives 4; into 300 by 200 the factors are 4 and 3, so the answer is 1. Testing dw and dh first
  // keeps the remainders from dividing by zero.
  if (dw <= 0 || dh <= 0 || sw <= dw || sw % dw != 0 || sh % dh != 0 || sw / dw != sh / dh) return 1;
  return sw / dw;
}

// Answers 1 when the resulting destination is exactly the visible part or the case needs no
// cutting, and 0 when rounding to whole source pixels made it larger. Empty rectangles with 1 mean
// there is nothing to draw.
int32_t GRasterGraphic::ClipRectangles(const GClip* clip, GRect& source, GRect& destination) const {
  source = destination = GRect();
  const GRect& s = source_;
  const GRect& d = destination_;
  if (s.left == s.right || s.top == s.bottom || d.left == d.right || d.top == d.bottom) return 1;
  if (!clip) {
    source = s, destination = d;
    return 1;
  }
  GRect r = d;
  GRect bounds;
  if (clip->GetBounds(bounds)) r = IntersectRect(bounds, d);
  // A clip that cuts nothing off, or one that has a region, gets the full rectangles.
  if (r == d || clip->GetRegion() != 0) {
    source = s, destination = d;
    return 1;
  }
  if (r.IsEmpty()) return 1;
  // Widths as unsigned 16-bit values, all divisions unsigned.
  const uint64_t w1 = uint16_t(s.right - s.left), h1 = uint16_t(s.bottom - s.top);
  // Neither width nor height can be 0 after the first test, so the divisions are defined. From
  // -20000 to 20000 the width is 40000, which a signed 16-bit value could not hold.
  const uint64_t w2 = uint16_t(d.right - d.left), h2 = uint16_t(d.bottom - d.top);
  const auto across = [](int32_t from, int32_t to) { return uint64_t(uint16_t(to - from)); };
  // Left and top round down, right and bottom up, so partly visible source pixels stay. With
  // source width 10, destination 0 to 100 and visible 25 to 75, this gives source 2 to 8.
  int64_t left = int64_t(across(d.left, r.left) * w1 / w2);
  int64_t right = int64_t((across(d.left, r.right) * w1 + w2 - 1) / w2);
  int64_t top = int64_t(across(d.top, r.top) * h1 / h2);
  int64_t bottom = int64_t((across(d.top, r.bottom) * h1 + h2 - 1) / h2);
  left = std::clamp<int64_t>(left, 0, int64_t(w1));
  right = std::clamp<int64_t>(right, 0, int64_t(w1));
  top = std::clamp<int64_t>(top, 0, int64_t(h1));
  bottom = std::clamp<int64_t>(bottom, 0, int64_t(h1));
  if (left >= right || top >= bottom) return 1;
  // Maps the whole source pixels back: 2 to 8 becomes 20 to 80, wider than 25 to 75, so the answer
  // is 0. A negative d.left wraps in the unsigned sum and the 16-bit cast restores it: -5 plus 20
  // gives 15.
  const GRect placed(static_cast<int16_t>(d.left + uint64_t(left) * w2 / w1),
                     static_cast<int16_t>(d.top + uint64_t(top) * h2 / h1),
                     static_cast<int16_t>(d.left + uint64_t(right) * w2 / w1),
                     static_cast<int16_t>(d.top + uint64_t(bottom) * h2 / h1));
  destination = placed;
  source = GRect(static_cast<int16_t>(s.left + left), static_cast<int16_t>(s.top + top),
                 static_cast<int16_t>(s.left + right), static_cast<int16_t>(s.top + bottom));
  return placed == r ? 1 : 0;
}

ZK_DEFINE_STORED_FIELDS(GRasterGraphic, GGraphic)

template <class Ar>
void GRasterGraphic::StoredFields(Ar& ar) {
  // Image, rectangles, mask: reading and writing must keep this order.
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    if (!ar.Embedded(image_)) return;
  } else {
    ar.Object(&image_);
  }
  if (!ar(source_.left, source_.top, source_.right, source_.bottom, destination_.left,
          destination_.top, destination_.right, destination_.bottom)) {
    return;
  }
  if constexpr (Ar::kReading) {
    ar.Embedded(mask_);
  } else {
    ar.Object(&mask_);
  }
}

// ---------------------------------------------------- GPreScaledRasterGraphic

GPreScaledRasterGraphic::~GPreScaledRasterGraphic() = default;

// Also answers to the base's id, so a test for a raster accepts this kind too.
bool GPreScaledRasterGraphic::IsKindOf(RWClassID id) const {
  return id == kClassId || GRasterGraphic::IsKindOf(id);
}

bool GPreScaledRasterGraphic::IsEqualTo(const MPersistentObject* other) const {
  return other == this || (other && other->ClassId() == kClassId && GRasterGraphic::IsEqualTo(other));
}
