// Two small attributes of the graphics state: GRasterOperation, how drawn
// pixels combine with the page, and GFillMode, which fill rule fills a
// polygon or path. Both compare by value, not by key.
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "persist/fields.h"

class GRasterOperation : public GKeyedAttribute {
  RW_DECLARE_COLLECTABLE(GRasterOperation)

 public:
  static constexpr RWClassID kClassId = 401;
  static constexpr uint32_t kVersion = 1;
  // How the code reads.
  static constexpr int32_t kTernary = 0;     // one three-operand code
  static constexpr int32_t kMix = 1;         // background high byte, foreground low
  static constexpr int32_t kNotSet = 2;

  GRasterOperation() = default;
  GRasterOperation(uint16_t code, int32_t kind, uint32_t key = 0)
      : GKeyedAttribute(key), code_(code), kind_(kind) {}
  GRasterOperation(const GRasterOperation& other) = default;
  GRasterOperation& operator=(const GRasterOperation& other) = default;
  ~GRasterOperation() override;

  ZK_DECLARE_STORED_FIELDS
  RWClassID GetTypeId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override;
  // Same class, code and kind; keys are not compared.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  uint16_t GetOperation() const { return code_; }
  int32_t GetValue() const { return kind_; }

 private:
  uint16_t code_ = 0;
  int32_t kind_ = kNotSet;
};

class GFillMode : public GKeyedAttribute {
  RW_DECLARE_COLLECTABLE(GFillMode)

 public:
  static constexpr RWClassID kClassId = 102;
  static constexpr uint32_t kVersion = 1;
  static constexpr int32_t kAlternate = 0;
  static constexpr int32_t kWinding = 1;
  static constexpr int32_t kNotSet = 2;

  GFillMode() = default;
  GFillMode(int32_t mode, uint32_t key = 0) : GKeyedAttribute(key), mode_(mode) {}
  GFillMode(const GFillMode& other) = default;
  GFillMode& operator=(const GFillMode& other) = default;
  ~GFillMode() override;

  ZK_DECLARE_STORED_FIELDS
  RWClassID GetTypeId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override;
  // Same class and mode; keys are not compared.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  int32_t GetMode() const { return mode_; }

 private:
  int32_t mode_ = kNotSet;
};
