/*
 * Keeps a bitmap pattern and its pattern id in a counted record and hands the paint to the back
 * end as a pen or brush pattern. The paint forwards requests for bitmap and id to the record, so
 * an id set through one copy is seen by the others that share it. ScaledPatternDots stands apart
 * and sizes pattern cells for a scaled page.
 */
#include "jobstream/rpaint.h"

#include <algorithm>

#include "jobstream/pdlgen.h"
#include "persist/fieldmem.h"
#include "rw/kmdouble.h"
#include "rw/kmreal.h"

RW_DEFINE_COLLECTABLE(GRasterPaintImp, GRasterPaintImp::kClassId, "GRasterPaintImp")
RW_DEFINE_COLLECTABLE(GRasterPaint, GRasterPaint::kClassId, "GRasterPaint")

// ------------------------------------------------------------ GRasterPaintImp

GRasterPaintImp::~GRasterPaintImp() = default;

bool GRasterPaintImp::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GRasterPaintImp::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !MPersistentObject::IsEqualTo(other)) return false;
  const auto* theirs = static_cast<const GRasterPaintImp*>(other);
  // The id counts too: equal bitmaps with ids 0 and 3 are different records.
  return patternId_ == theirs->patternId_ && bitmap_.IsEqualTo(&theirs->bitmap_);
}

ZK_DEFINE_STORED_FIELDS(GRasterPaintImp, MPersistentObject)

template <class Ar>
void GRasterPaintImp::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    if (!ar.Embedded(bitmap_)) return;
  } else {
    ar.Object(&bitmap_);
  }
  ar(patternId_);
}

// ---------------------------------------------------------------- GRasterPaint

GRasterPaint::GRasterPaint(const GBitmap& bitmap, bool hatch, bool watermark, uint32_t key)
    : GPaint(key),
      record_(new GRasterPaintImp(bitmap)),
      hatch_(hatch ? 1 : 0),
      mask_(hatch || watermark ? 1 : 0) {}

GRasterPaint::~GRasterPaint() = default;

bool GRasterPaint::IsKindOf(RWClassID id) const { return id == kClassId || GPaint::IsKindOf(id); }

bool GRasterPaint::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !GPaint::IsEqualTo(other)) return false;
  const GRasterPaintImp* mine = Record();
  const GRasterPaintImp* theirs = static_cast<const GRasterPaint*>(other)->Record();
  if (!mine || !theirs) return mine == theirs;
  return mine->IsEqualTo(theirs);
}

ZK_DEFINE_STORED_FIELDS(GRasterPaint, GPaint)

template <class Ar>
void GRasterPaint::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if (!GFieldMember(ar, record_, GRasterPaintImp::kClassId)) return;
  ar(hatch_, mask_);
}

uint16_t GRasterPaint::ApplyToPen(GPDLGenerator* backEnd) {
  return backEnd ? backEnd->SetPenPattern(this) : 0;
}

uint16_t GRasterPaint::ApplyToBrush(GPDLGenerator* backEnd) {
  return backEnd ? backEnd->SetBrushPattern(this) : 0;
}

int16_t GRasterPaint::GetPatternId() const { return Record() ? Record()->GetPatternId() : 0; }

GBitmap GRasterPaint::GetBitmap() {
  // The empty record made here stays with the paint, so from then on SetPatternId has somewhere to
  // keep an id.
  if (!Record()) record_.Reset(new GRasterPaintImp);
  return Record()->GetBitmap();
}

void GRasterPaint::SetPatternId(int16_t id) {
  if (Record()) Record()->SetPatternId(id);
}

// One factor serves both directions, the square root of |sx * sy|: 4 dots at 0.5 by 0.5 become 2,
// while 2 by 0.5 gives factor 1 and returns dots as given. A factor that is not finite changes
// nothing either; otherwise the result stays within 1 to 64, so 20 dots at factor 4 give 64, not
// 80.
int32_t ScaledPatternDots(int32_t dots, float sx, float sy) {
  const KMDouble scale = KMSqrtDouble(KMFabs(RealExact(sx) * RealExact(sy)));
  if (!scale.IsFinite() || scale == 1) return dots;
  return static_cast<int32_t>(std::clamp(KMLround(KMDouble(dots) * scale), int64_t{1}, int64_t{64}));
}
