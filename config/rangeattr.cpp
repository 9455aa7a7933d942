/*
 * Implements a bounded 16-bit setting that steps up and down within its limits. The constructor
 * puts the numbers in order, and later value changes go through one clamp. Applying the attribute
 * hands it to the peripheral's range handler, whose code is the answer.
 */
#include "config/rangeattr.h"

#include "config/periph.h"
#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GRangeAttribute, GRangeAttribute::kClassId, "GRangeAttribute")

namespace {
constexpr uint32_t kRangeVersion = 1;
}  // namespace

GRangeAttribute::GRangeAttribute(int16_t minimum, int16_t maximum, int16_t step, int16_t value,
                                 uint32_t key)
    : GAttribute(key), minimum_(minimum), maximum_(maximum), step_(step), value_(value) {
  // The maximum is settled first because the value is then held against both limits: minimum 10,
  // maximum 5, value 7 end as 10, 10, 10.
  if (maximum_ < minimum_) maximum_ = minimum_;
  if (value_ < minimum_) value_ = minimum_;
  if (value_ > maximum_) value_ = maximum_;
  if (step_ == 0) step_ = 1;
}

GRangeAttribute::~GRangeAttribute() = default;

bool GRangeAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GRangeAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* range = dynamic_cast<const GRangeAttribute*>(other);
  return range && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         maximum_ == range->maximum_ && minimum_ == range->minimum_ && step_ == range->step_ &&
         value_ == range->value_;
}

// A minimum above the maximum stops at it: with 0..100, asking for 150 stores 100.
void GRangeAttribute::SetMinimum(int16_t v) { minimum_ = v > maximum_ ? maximum_ : v; }

void GRangeAttribute::SetMaximum(int16_t v) { maximum_ = v < minimum_ ? minimum_ : v; }

int16_t GRangeAttribute::Clamp(int32_t v) const {
  // Computed in 32 bits: a step past the 16-bit limits clamps, never wraps.
  int32_t result = v < minimum_ ? minimum_ : v;
  // With maximum 32767, value 32760 and step 10, the sum 32770 becomes 32767.
  if (result > maximum_) result = maximum_;
  return static_cast<int16_t>(result);
}

uint16_t GRangeAttribute::ApplyTo(GPeripheral* peripheral) {
  // Without a peripheral nothing is done and the answer is 0, the success code.
  return peripheral ? peripheral->HandleRangeAttribute(this) : 0;
}

ZK_DEFINE_STORED_FIELDS(GRangeAttribute, GAttribute)

// The four numbers change only when all of them were read.
template <class Ar>
void GRangeAttribute::StoredFields(Ar& ar) {
  if (!ar.Version(kRangeVersion)) return;
  ar(minimum_, maximum_, step_, value_);
}
