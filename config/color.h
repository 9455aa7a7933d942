// Colour values. GColor is the abstract colour that paints, bitmaps and
// raster stages hold; GRGBColor (red, green, blue and a fourth byte) is its
// one concrete class, and every colour converts to one with ToRGBColor so
// that the back ends can read its components.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pobject.h"

class GRGBColor;

class GColor : public MPersistentObject {
 public:
  // Kind id only: no factory entry.
  static constexpr RWClassID kKindId = 51;
  static constexpr uint32_t kVersion = 1;

  GColor() = default;
  explicit GColor(uint32_t key) : MPersistentObject(key) {}
  GColor(const GColor& other) = default;
  GColor& operator=(const GColor& other) = default;
  ~GColor() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  virtual void SetFourthByte(uint8_t value) = 0;
  virtual uint8_t GetFourthByte() const = 0;
  // A GRGBColor equal to this colour.
  virtual GRGBColor ToRGBColor() const = 0;
};

class GRGBColor : public GColor {
  RW_DECLARE_COLLECTABLE(GRGBColor)

 public:
  static constexpr RWClassID kClassId = 53;

  GRGBColor() = default;
  GRGBColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t fourth)
      : red_(red), green_(green), blue_(blue), fourth_(fourth) {}
  // Key, serial and the four bytes.
  GRGBColor(const GRGBColor& other) = default;
  GRGBColor& operator=(const GRGBColor& other) = default;
  ~GRGBColor() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The same class and the same four bytes; keys are not compared.
  bool IsEqualTo(const MPersistentObject* other) const override;

  void SetFourthByte(uint8_t value) override { fourth_ = value; }
  uint8_t GetFourthByte() const override { return fourth_; }
  GRGBColor ToRGBColor() const override { return *this; }

  uint8_t GetRed() const { return red_; }
  uint8_t GetGreen() const { return green_; }
  uint8_t GetBlue() const { return blue_; }
  void SetRed(uint8_t value) { red_ = value; }
  void SetGreen(uint8_t value) { green_ = value; }
  void SetBlue(uint8_t value) { blue_ = value; }

 private:
  uint8_t red_ = 0;
  uint8_t green_ = 0;
  uint8_t blue_ = 0;
  uint8_t fourth_ = 0;
};
