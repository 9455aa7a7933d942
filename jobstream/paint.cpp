/*
 * Implements a solid colour paint on top of an abstract paint that adds only a version word to the
 * stored form. Each colour paint owns its colour alone: copying and assigning clone it, and
 * assignment and restore replace it through SetColor, which frees the old one. Applying the paint
 * hands the whole paint, not just its colour, to the back end.
 */
#include "jobstream/paint.h"

#include "jobstream/pdlgen.h"
#include "persist/fieldmem.h"

RW_DEFINE_COLLECTABLE(GColorPaint, GColorPaint::kClassId, "GColorPaint")

// --------------------------------------------------------------------- GPaint

GPaint::~GPaint() = default;

bool GPaint::IsKindOf(RWClassID id) const { return id == kKindId || MPersistentObject::IsKindOf(id); }

ZK_DEFINE_STORED_FIELDS(GPaint, MPersistentObject)

// The version is read and not compared: nothing of this class follows it.
template <class Ar>
void GPaint::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
}

// ---------------------------------------------------------------- GColorPaint

namespace {
GColor* CloneOf(const GColor* color) {
  return color ? static_cast<GColor*>(color->Clone()) : nullptr;
}
}  // namespace

GColorPaint::GColorPaint(const GColorPaint& other) : GPaint(other), color_(CloneOf(other.color_)) {}

GColorPaint& GColorPaint::operator=(const GColorPaint& other) {
  if (this == &other) return *this;
  GPaint::operator=(other);
  SetColor(CloneOf(other.color_));
  return *this;
}

GColorPaint::~GColorPaint() { delete color_; }

void GColorPaint::SetColor(GColor* color) {
  // Without this test, setting the held colour again would delete it and leave color_ pointing at
  // freed memory.
  if (color == color_) return;
  delete color_;
  color_ = color;
}

bool GColorPaint::IsKindOf(RWClassID id) const { return id == kClassId || GPaint::IsKindOf(id); }

bool GColorPaint::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !GPaint::IsEqualTo(other)) return false;
  const GColor* theirs = static_cast<const GColorPaint*>(other)->color_;
  // A missing colour on either side counts as a match, so a paint without one equals both a red
  // and a blue paint that agree with it in the base comparison.
  return !color_ || !theirs || color_->IsEqualTo(theirs);
}

ZK_DEFINE_STORED_FIELDS(GColorPaint, GPaint)

template <class Ar>
void GColorPaint::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    // The colour belongs to this paint alone.
    const GRestoredMember member = GOwnedMember(ar, GColor::kKindId, true);
    // Null with ok set clears the held colour; null without ok leaves it as it was.
    if (member.object || member.ok) SetColor(static_cast<GColor*>(member.object));
  } else {
    ar.Object(color_);
  }
}

uint16_t GColorPaint::ApplyToPen(GPDLGenerator* backEnd) {
  // Without a back end nothing is applied and the result is 0.
  return backEnd ? backEnd->SetPenColor(this) : 0;
}

uint16_t GColorPaint::ApplyToBrush(GPDLGenerator* backEnd) {
  return backEnd ? backEnd->SetBrushColor(this) : 0;
}
