// The Huewise colour adjustment and the colour accessors.
//
// The configuration holds the adjustment under key 295: a GHuewiseAttribute
// (two rows of three byte values) for the basic adjustment, or a
// GHuewiseEnhancedAttribute (two rows of three values and two single
// values) for the enhanced one. Neither takes part in double dispatch.
//
// The accessors below read the adjustment for the Huewise filter, and
// translate a setting value into the printer's value through a translation
// list of the configuration: an MAssociationList mapping GValueAttributes
// (attribute key 0) holding setting values to GValueAttributes holding
// device values, or to GStringAttributes.
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "persist/fields.h"
#include "rw/cstring.h"

class GConfiguration;
class GCountedPtr;

class GHuewiseAttribute : public GAttribute {
  RW_DECLARE_COLLECTABLE(GHuewiseAttribute)

 public:
  static constexpr RWClassID kClassId = 792;
  static constexpr uint32_t kVersion = 1;
  // The configuration key of the adjustment.
  static constexpr uint32_t kConfigurationKey = 295;

  // Rows 0; set by a restore or SetValue.
  GHuewiseAttribute() = default;
  // Row 0 = 15, 21, 31 (16, 22, 32 under key 227); row 1 = 40, 50, 62.
  explicit GHuewiseAttribute(uint32_t key);
  GHuewiseAttribute(uint32_t key, uint8_t row0p0, uint8_t row1p0, uint8_t row0p1, uint8_t row1p1,
                    uint8_t row0p2, uint8_t row1p2);
  GHuewiseAttribute(const GHuewiseAttribute& other) = default;
  GHuewiseAttribute& operator=(const GHuewiseAttribute& other) = default;
  ~GHuewiseAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The same class id, equal keys and the same six values.
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Answers 0 and calls no handler.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  // The value at position 0..2 of row 0..1: 1, or 0 (value untouched) for a
  // position or row outside those.
  virtual int32_t GetValue(int32_t position, int32_t row, uint8_t& value) const;
  virtual int32_t SetValue(int32_t position, int32_t row, uint8_t value);

  // The same class id and the same six values (keys are not compared).
  bool HasSameValues(const GHuewiseAttribute* other) const;
  // Copies the six values of other.
  void CopyValues(const GHuewiseAttribute* other);

 private:
  // The six values in stored order: row0[0], row1[0], row0[1], row1[1],
  // row0[2], row1[2].
  void Values(uint8_t out[6]) const;
  void SetValues(const uint8_t in[6]);

  uint8_t rows_[2][3] = {};
};

class GHuewiseEnhancedAttribute : public GHuewiseAttribute {
  RW_DECLARE_COLLECTABLE(GHuewiseEnhancedAttribute)

 public:
  static constexpr RWClassID kClassId = 797;

  // Own values 0; set by a restore or SetEnhancedValue.
  GHuewiseEnhancedAttribute() = default;
  // The basic rows take their defaults for the key.
  GHuewiseEnhancedAttribute(uint32_t key, uint8_t row0p0, uint8_t row1p0, uint8_t row0p1,
                            uint8_t row1p1, uint8_t row0p2, uint8_t row1p2, uint8_t a, uint8_t b);
  GHuewiseEnhancedAttribute(const GHuewiseEnhancedAttribute& other);
  // The key, serial, pending flag and the eight own values.
  GHuewiseEnhancedAttribute& operator=(const GHuewiseEnhancedAttribute& other);
  ~GHuewiseEnhancedAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  // 797, 753 and 751: not a kind of the basic attribute.
  bool IsKindOf(RWClassID id) const override;
  // The same class id, equal keys and the same eight own values.
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Type 0 and 1: the enhanced rows at position 0..2; type 2: value A;
  // type 3: value B (any position 0..3). 1, or 0 (value untouched) outside.
  int32_t GetEnhancedValue(int32_t position, int32_t type, uint8_t& value) const;
  int32_t SetEnhancedValue(int32_t position, int32_t type, uint8_t value);

  // The same class id and the same eight own values.
  bool HasSameValues(const GHuewiseAttribute* other) const;
  // Copies the eight own values of an enhanced attribute (others are ignored).
  void CopyValues(const GHuewiseAttribute* other);

 private:
  // Own values in stored order: row0[0], row1[0], row0[1], row1[1],
  // row0[2], row1[2], A, B.
  void Values(uint8_t out[8]) const;
  void SetValues(const uint8_t in[8]);

  // Position 3 of each row is never set, stored or compared.
  uint8_t enhanced_[2][4] = {};
  uint8_t a_ = 0;
  uint8_t b_ = 0;
};

// Huewise accessors: the byte read from the configuration's child under key
// 295, or 0xFFFF when there is none, it is not of the kind read, or the
// position is refused. The setting accessors read the rows of either
// Huewise class; the enhanced-value accessors only an enhanced attribute.
extern "C" {
uint16_t GetHuewiseSetting00(const GConfiguration* configuration);
uint16_t GetHuewiseSetting10(const GConfiguration* configuration);
uint16_t GetHuewiseSetting20(const GConfiguration* configuration);
uint16_t GetHuewiseSetting01(const GConfiguration* configuration);
uint16_t GetHuewiseSetting11(const GConfiguration* configuration);
uint16_t GetHuewiseSetting21(const GConfiguration* configuration);
uint16_t GetHuewiseEnhancedValue00(const GConfiguration* configuration);
uint16_t GetHuewiseEnhancedValue10(const GConfiguration* configuration);
uint16_t GetHuewiseEnhancedValue20(const GConfiguration* configuration);
uint16_t GetHuewiseEnhancedValue01(const GConfiguration* configuration);
uint16_t GetHuewiseEnhancedValue11(const GConfiguration* configuration);
uint16_t GetHuewiseEnhancedValue21(const GConfiguration* configuration);
uint16_t GetHuewiseEnhancedValue32(const GConfiguration* configuration);
uint16_t GetHuewiseEnhancedValue33(const GConfiguration* configuration);

// The device value of a setting value through the configuration's list
// under listKey: 0 without the list, an entry for the value, or a
// GValueAttribute as the entry's value.
uint16_t GetAttributeItemValue(uint32_t listKey, const GCountedPtr& configuration,
                               int16_t settingValue);
// GetAttributeItemValue with the list of each colour setting.
uint16_t GetColorMapSettingValue(const GCountedPtr& configuration, int16_t settingValue);
uint16_t GetHalftoneSettingValue(const GCountedPtr& configuration, int16_t settingValue);
uint16_t GetNeutralGraysSettingValue(const GCountedPtr& configuration, int16_t settingValue);
uint16_t GetEdgeControlSettingValue(const GCountedPtr& configuration, int16_t settingValue);
uint16_t GetSRGBColorSettingValue(const GCountedPtr& configuration, int16_t settingValue);
}

// The same reads over any holder of the adjustment (a configuration, or a
// document state).
uint16_t HuewiseSettingOf(const MPersistentObject* holder, int32_t position, int32_t row);
uint16_t HuewiseEnhancedValueOf(const MPersistentObject* holder, int32_t position, int32_t type);

// The text of a setting value through the list under listKey: empty without
// the list, an entry, or a GStringAttribute as the entry's value.
RWCString GetAttributeItemString(uint32_t listKey, const GCountedPtr& configuration,
                                 int16_t settingValue);
