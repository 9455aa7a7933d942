// The stroke attributes of the graphics state: GPen strokes with a width and
// a paint it holds by counted reference, GDashedPen adds a dash pattern it
// owns, GNoPen strokes nothing. Any pen replaces any other in a graphics
// state (type id 201).
#pragma once

#include <cstdint>
#include <memory>

#include "config/attrib.h"
#include "jobstream/paint.h"
#include "persist/countptr.h"
#include "persist/fields.h"

class GPen : public GKeyedAttribute {
  RW_DECLARE_COLLECTABLE(GPen)

 public:
  static constexpr RWClassID kClassId = 201;
  static constexpr uint32_t kVersion = 1;

  GPen() = default;
  // A width beyond 16 bits is kept as the nearest one the stored form holds.
  GPen(int32_t width, GPaint* paint, uint32_t key = 0);
  // Shares the paint.
  GPen(const GPen& other) = default;
  GPen& operator=(const GPen& other) = default;
  ~GPen() override;

  ZK_DECLARE_STORED_FIELDS
  RWClassID GetTypeId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override;
  // Same class, key and width; both without paint or both with equal paints.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  virtual void SetWidth(int16_t width) { width_ = width; }
  virtual void SetPaint(GPaint* paint);
  virtual int16_t GetWidth() const { return width_; }
  virtual GPaint* GetPaint() const { return static_cast<GPaint*>(paint_.Get()); }

  // width brought into 16 bits without wrapping.
  static int16_t ClampWidth(int32_t width);

 private:
  int16_t width_ = 1;
  GCountedPtr paint_;
};

class GNoPen : public GPen {
  RW_DECLARE_COLLECTABLE(GNoPen)

 public:
  static constexpr RWClassID kClassId = 202;

  GNoPen() : GPen(0, nullptr, 0) {}
  explicit GNoPen(uint32_t key) : GPen(1, nullptr, key) {}
  GNoPen(const GNoPen& other) = default;
  GNoPen& operator=(const GNoPen& other) = default;
  ~GNoPen() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The pen rule, and this pen holds no paint.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
};

class GDashedPen : public GPen {
  RW_DECLARE_COLLECTABLE(GDashedPen)

 public:
  static constexpr RWClassID kClassId = 203;

  GDashedPen() : GPen(0, nullptr, 0) {}
  // Adopts dashes (an array from new[]); without one the count is 0.
  GDashedPen(uint16_t* dashes, uint32_t count, int32_t width, GPaint* paint, int16_t offset,
             uint32_t key = 0);
  // Shares the paint; copies the dashes.
  GDashedPen(const GDashedPen& other);
  GDashedPen& operator=(const GDashedPen& other);
  ~GDashedPen() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The pen rule, the same count and offset and equal dashes.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  const uint16_t* GetDashes() const { return dashes_.get(); }
  uint32_t GetDashCount() const { return count_; }
  int16_t GetDashOffset() const { return offset_; }

 private:
  std::unique_ptr<uint16_t[]> dashes_;
  uint32_t count_ = 0;
  int16_t offset_ = 0;
};
