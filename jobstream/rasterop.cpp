/*
 * Gives two attributes of the graphics state their class checks, value comparison, stored form and
 * hand-over to the back end. ApplyTo passes the attribute itself to the matching GPeripheral
 * handler and returns that handler's result, so neither class changes any device state on its own.
 * StoredFields is one template for both directions; the archive decides whether the members are
 * read or written.
 */
#include "jobstream/rasterop.h"

#include "config/periph.h"

RW_DEFINE_COLLECTABLE(GRasterOperation, GRasterOperation::kClassId, "GRasterOperation")
RW_DEFINE_COLLECTABLE(GFillMode, GFillMode::kClassId, "GFillMode")

// ----------------------------------------------------------- GRasterOperation

GRasterOperation::~GRasterOperation() = default;

bool GRasterOperation::IsKindOf(RWClassID id) const {
  return id == kClassId || GKeyedAttribute::IsKindOf(id);
}

bool GRasterOperation::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId) return false;
  const auto* r = static_cast<const GRasterOperation*>(other);
  // The kind takes part because it says how the code reads: the same 16 bits as kTernary and as
  // kMix are different operations.
  return code_ == r->code_ && kind_ == r->kind_;
}

uint16_t GRasterOperation::ApplyTo(GPeripheral* peripheral) {
  return peripheral->HandleRasterOperation(this);
}

ZK_DEFINE_STORED_FIELDS(GRasterOperation, GKeyedAttribute)

template <class Ar>
void GRasterOperation::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(code_, kind_);
}

// ------------------------------------------------------------------ GFillMode

GFillMode::~GFillMode() = default;

bool GFillMode::IsKindOf(RWClassID id) const { return id == kClassId || GKeyedAttribute::IsKindOf(id); }

bool GFillMode::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  return other && other->ClassId() == kClassId &&
         mode_ == static_cast<const GFillMode*>(other)->mode_;
}

uint16_t GFillMode::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleFillMode(this); }

ZK_DEFINE_STORED_FIELDS(GFillMode, GKeyedAttribute)

template <class Ar>
void GFillMode::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(mode_);
}
