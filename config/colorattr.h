// The six colour-rendering settings: colour map (colour matching), halftone,
// enhanced halftone, neutral greys, edge control and sRGB colour. Each holds
// one setting value (the index of the choice made), reaches the pipeline by
// double dispatch (ApplyTo calls the peripheral's handler for its class),
// and is turned into the printer's own value through a translation list of
// the configuration (GetDeviceValue).
//
// GHalftone and GHalftoneEnhanced share class id 790 and store alike; the
// factory makes a GHalftoneEnhanced for that id, so every restored halftone
// is the enhanced class. GHalftoneEnhanced is therefore a GHalftone: a
// peripheral that has no enhanced handling of its own gets it through
// HandleHalftone (the peripheral base forwards HandleHalftoneEnhanced).
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "persist/fields.h"

class GCountedPtr;

class GColorAttribute : public GKeyedAttribute {
 public:
  static constexpr uint32_t kVersion = 1;

  GColorAttribute(int32_t value, uint32_t key) : GKeyedAttribute(key), value_(value) {}
  GColorAttribute(const GColorAttribute& other) = default;
  GColorAttribute& operator=(const GColorAttribute& other) = default;
  ~GColorAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  // The same class id and setting value; keys are not compared.
  bool IsEqualTo(const MPersistentObject* other) const override;
  RWClassID GetTypeId() const override { return ClassId(); }

  // The setting value translated through the configuration's list of this
  // class; 0 without the list or an entry for the value.
  virtual uint16_t GetDeviceValue(const GCountedPtr& configuration) const;
  // The setting value, as 16 bits.
  virtual uint16_t GetValue() const { return static_cast<uint16_t>(value_); }

  int32_t GetSettingValue() const { return value_; }
  void SetSettingValue(int32_t value) { value_ = value; }
  // Key of the configuration's translation list for this class.
  virtual uint32_t GetTranslationListKey() const = 0;

 private:
  int32_t value_;
};

class GColorMap : public GColorAttribute {
  RW_DECLARE_COLLECTABLE(GColorMap)

 public:
  static constexpr RWClassID kClassId = 791;
  static constexpr int32_t kDefaultValue = 15;
  static constexpr uint32_t kListKey = 537;

  GColorMap() : GColorAttribute(kDefaultValue, 0) {}
  GColorMap(int32_t value, uint32_t key) : GColorAttribute(value, key) {}
  GColorMap(const GColorMap& other) = default;
  GColorMap& operator=(const GColorMap& other) = default;

  bool IsKindOf(RWClassID id) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  uint32_t GetTranslationListKey() const override { return kListKey; }
};

class GHalftone : public GColorAttribute {
  RW_DECLARE_COLLECTABLE(GHalftone)

 public:
  static constexpr RWClassID kClassId = 790;
  static constexpr int32_t kDefaultValue = 40;
  static constexpr uint32_t kListKey = 533;

  GHalftone() : GColorAttribute(kDefaultValue, 0) {}
  GHalftone(int32_t value, uint32_t key) : GColorAttribute(value, key) {}
  GHalftone(const GHalftone& other) = default;
  GHalftone& operator=(const GHalftone& other) = default;

  bool IsKindOf(RWClassID id) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  uint32_t GetTranslationListKey() const override { return kListKey; }
};

class GHalftoneEnhanced : public GHalftone {
  RW_DECLARE_COLLECTABLE(GHalftoneEnhanced)

 public:
  static constexpr RWClassID kClassId = 790;

  GHalftoneEnhanced() = default;
  GHalftoneEnhanced(int32_t value, uint32_t key) : GHalftone(value, key) {}
  GHalftoneEnhanced(const GHalftoneEnhanced& other) = default;
  GHalftoneEnhanced& operator=(const GHalftoneEnhanced& other) = default;

  uint16_t ApplyTo(GPeripheral* peripheral) override;
};

class GNeutralGrays : public GColorAttribute {
  RW_DECLARE_COLLECTABLE(GNeutralGrays)

 public:
  static constexpr RWClassID kClassId = 798;
  static constexpr int32_t kDefaultValue = 70;
  static constexpr uint32_t kListKey = 543;

  GNeutralGrays() : GColorAttribute(kDefaultValue, 0) {}
  GNeutralGrays(int32_t value, uint32_t key) : GColorAttribute(value, key) {}
  GNeutralGrays(const GNeutralGrays& other) = default;
  GNeutralGrays& operator=(const GNeutralGrays& other) = default;

  bool IsKindOf(RWClassID id) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  uint32_t GetTranslationListKey() const override { return kListKey; }
};

class GEdgeControl : public GColorAttribute {
  RW_DECLARE_COLLECTABLE(GEdgeControl)

 public:
  static constexpr RWClassID kClassId = 799;
  static constexpr int32_t kDefaultValue = 93;
  static constexpr uint32_t kListKey = 545;

  GEdgeControl() : GColorAttribute(kDefaultValue, 0) {}
  GEdgeControl(int32_t value, uint32_t key) : GColorAttribute(value, key) {}
  GEdgeControl(const GEdgeControl& other) = default;
  GEdgeControl& operator=(const GEdgeControl& other) = default;

  bool IsKindOf(RWClassID id) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  uint32_t GetTranslationListKey() const override { return kListKey; }
};

class GSRGBColor : public GColorAttribute {
  RW_DECLARE_COLLECTABLE(GSRGBColor)

 public:
  static constexpr RWClassID kClassId = 800;
  static constexpr int32_t kDefaultValue = 98;
  static constexpr uint32_t kListKey = 547;

  GSRGBColor() : GColorAttribute(kDefaultValue, 0) {}
  GSRGBColor(int32_t value, uint32_t key) : GColorAttribute(value, key) {}
  GSRGBColor(const GSRGBColor& other) = default;
  GSRGBColor& operator=(const GSRGBColor& other) = default;

  bool IsKindOf(RWClassID id) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  uint32_t GetTranslationListKey() const override { return kListKey; }
};
