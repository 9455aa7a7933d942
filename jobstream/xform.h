// GTransformAttribute: places, scales and rotates what is drawn on a page.
// A peripheral applies a pending one before every other attribute of its
// graphics bundle, and applies those again after it.
//
// Minimal for now: the values, equality and the dispatch. Its stored form,
// factory entry and concatenation come with the graphics-state attributes.
#pragma once

#include <cstdint>

#include "config/attrib.h"

class GTransformAttribute : public GAttribute {
 public:
  static constexpr RWClassID kClassId = 103;

  GTransformAttribute() = default;
  GTransformAttribute(int16_t rotation, int16_t xOffset, int16_t yOffset, float xScale,
                      float yScale, uint32_t key = 0)
      : GAttribute(key),
        rotation_(rotation),
        xOffset_(xOffset),
        yOffset_(yOffset),
        xScale_(xScale),
        yScale_(yScale) {}
  GTransformAttribute(const GTransformAttribute& other) = default;
  ~GTransformAttribute() override;

  RWCollectable* NewInstance() const override { return new GTransformAttribute; }
  RWCollectable* Clone() const override { return new GTransformAttribute(*this); }
  RWClassID ClassId() const override { return kClassId; }
  RWClassID GetTypeId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GAttribute::IsKindOf(id); }
  // Same class and key, and the same rotation, offsets and scales.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  int16_t GetRotation() const { return rotation_; }
  float GetXScale() const { return xScale_; }
  float GetYScale() const { return yScale_; }

 private:
  int16_t rotation_ = 0;
  int16_t xOffset_ = 0;
  int16_t yOffset_ = 0;
  float xScale_ = 1.0f;
  float yScale_ = 1.0f;
};
