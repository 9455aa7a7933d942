// GRangeAttribute: a signed 16-bit setting with a minimum, a maximum and a
// step, whose value is kept inside the range whenever the value is set.
#pragma once

#include <cstdint>

#include "config/attrib.h"

class GRangeAttribute : public GAttribute {
  RW_DECLARE_COLLECTABLE(GRangeAttribute)

 public:
  static constexpr RWClassID kClassId = 762;

  GRangeAttribute() = default;
  // Brings the numbers into order: maximum not below minimum, value inside
  // the range, step not 0.
  GRangeAttribute(int16_t minimum, int16_t maximum, int16_t step, int16_t value, uint32_t key);
  GRangeAttribute(const GRangeAttribute& other) = default;
  GRangeAttribute& operator=(const GRangeAttribute& other) = default;
  ~GRangeAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Leaves the pending flag to the owner.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  int16_t GetMinimum() const { return minimum_; }
  int16_t GetMaximum() const { return maximum_; }
  int16_t GetStep() const { return step_; }
  int16_t GetValue() const { return value_; }
  // The limits never cross; changing one does not move the value.
  void SetMinimum(int16_t v);
  void SetMaximum(int16_t v);
  void SetStep(int16_t v) { step_ = v; }
  void SetValue(int16_t v) { value_ = Clamp(v); }
  void Increment() { value_ = Clamp(int32_t{value_} + step_); }
  void Decrement() { value_ = Clamp(int32_t{value_} - step_); }
  bool Contains(int16_t v) const { return minimum_ <= v && v <= maximum_; }

 private:
  // Below the minimum gives the minimum; then above the maximum the maximum.
  int16_t Clamp(int32_t v) const;

  int16_t minimum_ = 0;
  int16_t maximum_ = 0;
  int16_t step_ = 1;
  int16_t value_ = 0;
};
