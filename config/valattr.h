// The leaf settings of the configuration trees: a 16-bit number (also a
// yes/no switch), a 32-bit number, a narrow text, and a text meant for
// display (a GDisplayString: a default text with an optional string-table
// reference). Only the 16-bit value and the text reach the printer; the
// 32-bit value and the display string carry data for the driver and the
// user interface and are never sent. None of them clears its own pending
// flag when applied: the owner of the tree does.
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "rw/cstring.h"

class GValueAttribute : public GAttribute {
  RW_DECLARE_COLLECTABLE(GValueAttribute)

 public:
  static constexpr RWClassID kClassId = 763;

  GValueAttribute() = default;
  GValueAttribute(int16_t value, uint32_t key) : GAttribute(key), value_(value) {}
  GValueAttribute(const GValueAttribute& other) = default;
  GValueAttribute& operator=(const GValueAttribute& other) = default;
  ~GValueAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // A constant, so that derived classes keep the role of a value.
  RWClassID GetTypeId() const override { return kClassId; }
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  int16_t GetValue() const { return value_; }
  void SetValue(int16_t value) { value_ = value; }
  // Stores 1 for any non-zero number, 0 for zero.
  void SetBool(int32_t value) { value_ = value != 0 ? 1 : 0; }
  bool IsTrue() const { return value_ != 0; }
  bool IsFalse() const { return value_ == 0; }

 private:
  int16_t value_ = 0;
};

class GValue32Attribute : public GAttribute {
  RW_DECLARE_COLLECTABLE(GValue32Attribute)

 public:
  static constexpr RWClassID kClassId = 789;

  GValue32Attribute() = default;
  GValue32Attribute(uint32_t value, uint32_t key) : GAttribute(key), value_(value) {}
  GValue32Attribute(const GValue32Attribute& other) = default;
  GValue32Attribute& operator=(const GValue32Attribute& other) = default;
  ~GValue32Attribute() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  RWClassID GetTypeId() const override { return kClassId; }
  // Never sent: answers 0 and calls nothing.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  uint32_t GetValue() const { return value_; }
  void SetValue(uint32_t value) { value_ = value; }

 private:
  uint32_t value_ = 0;
};

class GStringAttribute : public GAttribute {
  RW_DECLARE_COLLECTABLE(GStringAttribute)

 public:
  static constexpr RWClassID kClassId = 776;

  GStringAttribute() = default;
  // A null text stores "".
  GStringAttribute(const char* text, uint32_t key);
  GStringAttribute(const RWCString& text, uint32_t key) : GAttribute(key), text_(text) {}
  GStringAttribute(const GStringAttribute& other) = default;
  GStringAttribute& operator=(const GStringAttribute& other) = default;
  ~GStringAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  const RWCString& GetValue() const { return text_; }
  void SetValue(const RWCString& text) { text_ = text; }
  // A null text stores "".
  void SetValueText(const char* text) { text_ = text ? text : ""; }
  // Key, serial, pending flag and text of other.
  void Assign(const GStringAttribute& other);

 private:
  RWCString text_;
};

// A persistable value (not an attribute): the text shown for a name, from
// a string table when it has a string id (in the named resource module, or
// the driver's own when the name is empty), else the default text.
class GDisplayString : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GDisplayString)

 public:
  static constexpr RWClassID kClassId = 786;

  GDisplayString() = default;
  // A null text or module name stores "".
  GDisplayString(uint16_t stringId, const char* text, const char* moduleName);
  GDisplayString(const GDisplayString& other) = default;
  GDisplayString& operator=(const GDisplayString& other) = default;
  ~GDisplayString() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  uint16_t GetStringId() const { return stringId_; }
  void SetStringId(uint16_t stringId) { stringId_ = stringId; }
  const RWCString& GetText() const { return text_; }
  void SetText(const RWCString& text) { text_ = text; }
  const RWCString& GetModuleName() const { return moduleName_; }
  void SetModuleName(const RWCString& moduleName) { moduleName_ = moduleName; }
  // Key, serial and the three fields of other.
  void Assign(const GDisplayString& other);

 private:
  uint16_t stringId_ = 0;  // 0: no string-table entry
  RWCString text_;
  RWCString moduleName_;
};

class GDisplayStringAttribute : public GAttribute {
  RW_DECLARE_COLLECTABLE(GDisplayStringAttribute)

 public:
  static constexpr RWClassID kClassId = 787;

  GDisplayStringAttribute() = default;
  GDisplayStringAttribute(uint32_t key, uint16_t stringId, const char* text, const char* moduleName)
      : GAttribute(key), display_(stringId, text, moduleName) {}
  GDisplayStringAttribute(uint16_t stringId, const char* text, const char* moduleName)
      : display_(stringId, text, moduleName) {}
  GDisplayStringAttribute(const GDisplayStringAttribute& other) = default;
  GDisplayStringAttribute& operator=(const GDisplayStringAttribute& other) = default;
  ~GDisplayStringAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Never sent: answers 0 and calls nothing.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  const GDisplayString& GetDisplayString() const { return display_; }
  void SetDisplayString(const GDisplayString& display) { display_.Assign(display); }
  // Key, serial, pending flag and display string of other.
  void Assign(const GDisplayStringAttribute& other);

 private:
  GDisplayString display_;
};
