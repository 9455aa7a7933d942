// Line ends (GCap) and line corners (GJoint, GMiterJoint) of the graphics
// state. A miter joint replaces a plain one (both type id 351).
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "persist/fields.h"

class GCap : public GKeyedAttribute {
  RW_DECLARE_COLLECTABLE(GCap)

 public:
  static constexpr RWClassID kClassId = 301;
  static constexpr uint32_t kVersion = 1;
  static constexpr int32_t kRound = 0;
  static constexpr int32_t kSquare = 1;
  static constexpr int32_t kButt = 2;

  GCap() = default;
  GCap(int32_t style, uint32_t key = 0) : GKeyedAttribute(key), style_(style) {}
  GCap(const GCap& other) = default;
  GCap& operator=(const GCap& other) = default;
  ~GCap() override;

  ZK_DECLARE_STORED_FIELDS
  RWClassID GetTypeId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override;
  // Same class, key and style.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  virtual int32_t GetStyle() const { return style_; }

 private:
  int32_t style_ = kSquare;
};

class GJoint : public GKeyedAttribute {
  RW_DECLARE_COLLECTABLE(GJoint)

 public:
  static constexpr RWClassID kClassId = 351;
  static constexpr uint32_t kVersion = 1;
  static constexpr int32_t kMiter = 0;
  static constexpr int32_t kRound = 1;
  static constexpr int32_t kBevel = 2;
  static constexpr int32_t kNone = 3;

  GJoint() = default;
  // A plain joint is never a miter: 0 is stored as 3.
  GJoint(int32_t style, uint32_t key = 0)
      : GKeyedAttribute(key), style_(style == kMiter ? kNone : style) {}
  GJoint(const GJoint& other) = default;
  GJoint& operator=(const GJoint& other) = default;
  ~GJoint() override;

  ZK_DECLARE_STORED_FIELDS
  RWClassID GetTypeId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override;
  // Same class, key and style.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  // Stores the value as given, 0 included.
  virtual void SetStyle(int32_t style) { style_ = style; }
  virtual int32_t GetStyle() const { return style_; }

 private:
  int32_t style_ = kNone;
};

class GMiterJoint : public GJoint {
  RW_DECLARE_COLLECTABLE(GMiterJoint)

 public:
  static constexpr RWClassID kClassId = 352;

  GMiterJoint() : GMiterJoint(0.0f) {}
  explicit GMiterJoint(float limit, uint32_t key = 0) : GJoint(kRound, key), limit_(limit) {
    SetStyle(kMiter);
  }
  GMiterJoint(const GMiterJoint& other) = default;
  GMiterJoint& operator=(const GMiterJoint& other) = default;
  ~GMiterJoint() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The joint rule and equal limits.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  float GetMiterLimit() const { return limit_; }

 private:
  float limit_ = 0.0f;
};
