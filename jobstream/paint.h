// What pens stroke and brushes fill with. GPaint is the abstract base that
// pens and brushes hold by counted reference; GColorPaint paints with one
// solid colour, which it owns.
#pragma once

#include <cstdint>

#include "config/color.h"
#include "persist/fields.h"
#include "persist/pobject.h"

class GPDLGenerator;

class GPaint : public MPersistentObject {
 public:
  // Kind id only: never stored under its own id.
  static constexpr RWClassID kKindId = 151;
  static constexpr uint32_t kVersion = 1;

  GPaint() = default;
  explicit GPaint(uint32_t key) : MPersistentObject(key) {}
  GPaint(const GPaint& other) = default;
  GPaint& operator=(const GPaint& other) = default;
  ~GPaint() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  // Makes this paint the back end's current pen (brush) colour or pattern.
  virtual uint16_t ApplyToPen(GPDLGenerator* backEnd) = 0;
  virtual uint16_t ApplyToBrush(GPDLGenerator* backEnd) = 0;
};

class GColorPaint : public GPaint {
  RW_DECLARE_COLLECTABLE(GColorPaint)

 public:
  static constexpr RWClassID kClassId = 152;

  GColorPaint() = default;
  // Adopts color (none allowed).
  explicit GColorPaint(GColor* color, uint32_t key = 0) : GPaint(key), color_(color) {}
  // Holds a clone of the other's colour.
  GColorPaint(const GColorPaint& other);
  GColorPaint& operator=(const GColorPaint& other);
  ~GColorPaint() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class and key; colours equal when both have one.
  bool IsEqualTo(const MPersistentObject* other) const override;

  // The back end's SetPenColor (SetBrushColor) with this paint.
  uint16_t ApplyToPen(GPDLGenerator* backEnd) override;
  uint16_t ApplyToBrush(GPDLGenerator* backEnd) override;

  // Deletes the held colour and adopts color.
  void SetColor(GColor* color);
  GColor* GetColor() const { return color_; }

 private:
  GColor* color_ = nullptr;  // owned
};
