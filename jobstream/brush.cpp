/*
 * Compares brushes, hands each one to the peripheral handler for its class, and stores their
 * fields. Both classes start from the same class-and-key test; GBrush goes on to compare paints,
 * while GNoBrush stops there.
 */
#include "jobstream/brush.h"

#include "config/periph.h"

RW_DEFINE_COLLECTABLE(GBrush, GBrush::kClassId, "GBrush")
RW_DEFINE_COLLECTABLE(GNoBrush, GNoBrush::kClassId, "GNoBrush")

// --------------------------------------------------------------------- GBrush

GBrush::~GBrush() = default;

bool GBrush::IsKindOf(RWClassID id) const { return id == kClassId || GKeyedAttribute::IsKindOf(id); }

// Comparing exact class ids keeps a GBrush from equalling a GNoBrush under the same key, and lets
// IsEqualTo cast other to GBrush.
bool GBrush::SameClassAndKey(const MPersistentObject* other) const {
  return other && other->ClassId() == ClassId() && GKeyedAttribute::IsEqualTo(other);
}

bool GBrush::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!SameClassAndKey(other)) return false;
  const GPaint* mine = GetPaint();
  const GPaint* theirs = static_cast<const GBrush*>(other)->GetPaint();
  // With a paint missing on either side, the pointers match only when both are null.
  if (!mine || !theirs) return mine == theirs;
  return mine->IsEqualTo(theirs);
}

uint16_t GBrush::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleBrush(this); }

void GBrush::SetPaint(GPaint* paint) {
  if (paint != paint_.Get()) paint_.Reset(paint);
}

ZK_DEFINE_STORED_FIELDS(GBrush, GKeyedAttribute)

template <class Ar>
void GBrush::StoredFields(Ar& ar) {
  // A refused version leaves the paint as it was.
  if (!ar.Version(kVersion)) return;
  StorePaint(ar, paint_);
}

// ------------------------------------------------------------------- GNoBrush

GNoBrush::~GNoBrush() = default;

bool GNoBrush::IsKindOf(RWClassID id) const { return id == kClassId || GBrush::IsKindOf(id); }

// A paint given through SetPaint plays no part: two of these with key 154 are equal even if one
// holds a paint.
bool GNoBrush::IsEqualTo(const MPersistentObject* other) const {
  return other == this || SameClassAndKey(other);
}

uint16_t GNoBrush::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleNoBrush(this); }

ZK_DEFINE_STORED_FIELDS(GNoBrush, GBrush)

// The version is read and not compared: nothing of this class follows it.
template <class Ar>
void GNoBrush::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
}
