#include "jobstream/xform.h"

#include "config/periph.h"

GTransformAttribute::~GTransformAttribute() = default;

bool GTransformAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !GAttribute::IsEqualTo(other)) return false;
  const auto* t = static_cast<const GTransformAttribute*>(other);
  return rotation_ == t->rotation_ && xOffset_ == t->xOffset_ && yOffset_ == t->yOffset_ &&
         xScale_ == t->xScale_ && yScale_ == t->yScale_;
}

uint16_t GTransformAttribute::ApplyTo(GPeripheral* peripheral) {
  return peripheral->HandleTransformAttribute(this);
}
