// GTransformAttribute: places, scales and rotates what is drawn on a page.
// The scaling and layout page filters put one into graphics bundles and page
// states; a peripheral applies a pending one before every other attribute of
// its graphics state, and applies those again after it. Not keyed: equality
// includes the key.
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "config/gpoint.h"
#include "persist/fields.h"

// Horizontal and vertical scale factors.
struct GScalePair {
  float x = 1.0f;
  float y = 1.0f;
  bool operator==(const GScalePair&) const = default;
};

class GTransformAttribute : public GAttribute {
  RW_DECLARE_COLLECTABLE(GTransformAttribute)

 public:
  static constexpr RWClassID kClassId = 103;
  static constexpr uint32_t kVersion = 1;

  GTransformAttribute() = default;
  GTransformAttribute(int16_t rotation, GShortPoint offset, GScalePair scale, uint32_t key = 0)
      : GAttribute(key), rotation_(rotation), offset_(offset), scale_(scale) {}
  GTransformAttribute(int16_t rotation, int16_t xOffset, int16_t yOffset, float xScale,
                      float yScale, uint32_t key = 0)
      : GTransformAttribute(rotation, {xOffset, yOffset}, {xScale, yScale}, key) {}
  // Every field and the pending flag.
  GTransformAttribute(const GTransformAttribute& other) = default;
  GTransformAttribute& operator=(const GTransformAttribute& other) = default;
  ~GTransformAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  RWClassID GetTypeId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override;
  // Same class and key, and the same rotation, offsets and scales.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  // The transform that applies inner first and outer after it: inner's
  // offset is scaled and turned by outer (truncated toward zero) and moved
  // by outer's offset; rotations add, scales multiply.
  static GTransformAttribute Concatenate(const GTransformAttribute& outer,
                                         const GTransformAttribute& inner);

  void SetScale(float x, float y) { scale_ = {x, y}; }
  void SetOffset(int16_t x, int16_t y) { offset_ = {x, y}; }
  void SetRotation(int16_t rotation) { rotation_ = rotation; }
  GScalePair GetScale() const { return scale_; }
  GShortPoint GetOffset() const { return offset_; }
  int16_t GetRotation() const { return rotation_; }
  float GetXScale() const { return scale_.x; }
  float GetYScale() const { return scale_.y; }

 private:
  int16_t rotation_ = 0;  // degrees
  GShortPoint offset_;
  GScalePair scale_;
};
