// User-defined paper sizes, the unit converter that every length conversion
// of the paper model uses, and the medium made from a custom size for a
// resolution and orientation, with its printable area from the printer's
// margin record or the configuration's margin settings.
//
// Length units by code: 0 = 0.01 inch, 1 = millimetre, 2 = 0.0001 inch,
// 3 = 0.001 millimetre. Conversions round to the nearest value, halves up.
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "persist/fields.h"
#include "rw/cstring.h"

class GMedia;

enum GLengthUnit : int32_t {
  kUnitHundredthInch = 0,
  kUnitMillimetre = 1,
  kUnitTenThousandthInch = 2,
  kUnitMicrometre = 3,
};

// A width and height (or any pair of lengths) in one unit.
struct GSizePair {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const GSizePair&) const = default;
};

// Unsigned division rounded to the nearest integer, halves up; 0 for a zero
// divisor.
uint32_t RoundedDivide(uint32_t numerator, uint32_t divisor);
// Converts both values of a pair from one unit to another. Products wrap in
// 32 bits before the division. A unit outside 0..3, or equal units, leave
// the values as they are.
void ConvertUnits(GSizePair& result, int32_t fromUnit, int32_t toUnit, const GSizePair& value);

class GCustomMediaSize : public GAttribute {
  RW_DECLARE_COLLECTABLE(GCustomMediaSize)

 public:
  static constexpr RWClassID kClassId = 775;
  static constexpr uint32_t kVersion = 1;

  explicit GCustomMediaSize(uint32_t key = 0) : GAttribute(key) {}
  // The values as given.
  GCustomMediaSize(int16_t id, const RWCString& name, int32_t unit, uint32_t width, uint32_t height,
                   uint32_t key);
  // From a size in pixels at a resolution, held in the given unit.
  GCustomMediaSize(int16_t id, const RWCString& name, uint16_t xResolution, uint16_t yResolution,
                   int32_t unit, uint32_t widthPixels, uint32_t heightPixels, uint32_t key);
  // Key, serial, pending flag and the five fields.
  GCustomMediaSize(const GCustomMediaSize& other) = default;
  GCustomMediaSize& operator=(const GCustomMediaSize& other) = default;
  ~GCustomMediaSize() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class, key, id and name, and the same size (compared in 0.001 mm
  // when the units differ).
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Never sent: answers 0 and calls nothing.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  int16_t GetId() const { return id_; }
  int32_t GetUnit() const { return unit_; }
  const RWCString* GetName() const { return &name_; }
  GSizePair GetSize() const { return {width_, height_}; }
  GSizePair GetSizeIn(int32_t unit) const;
  // The size in pixels at the resolution (truncating).
  GSizePair ToPixels(uint32_t xResolution, uint32_t yResolution) const;

  void SetId(int16_t id) { id_ = id; }
  void SetName(const RWCString& name) { name_ = name; }
  // Without conversion.
  void SetSize(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
  }
  void SetSizePair(const GSizePair& size) { SetSize(size.width, size.height); }
  void Set(int32_t unit, uint32_t width, uint32_t height) {
    unit_ = unit;
    SetSize(width, height);
  }
  void Set(int32_t unit, const GSizePair& size) { Set(unit, size.width, size.height); }
  // Converts the size into the unit.
  void SetUnit(int32_t unit);

 private:
  int16_t id_ = 0;  // the paper id of the custom size
  RWCString name_;
  int32_t unit_ = kUnitHundredthInch;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// A new medium (owned by the caller) for the custom size at the resolution
// and orientation. Its printable area comes from record 0 of the margin pool
// (key 959) for that orientation, else from the margin settings 332 to 335
// of group 331; margins that cannot be found are 0.
GMedia* CreateCustomMediaForOrientation(const GCustomMediaSize& size,
                                        const MPersistentObject* configuration, int16_t xResolution,
                                        int16_t yResolution, int32_t orientation);
// The same with the resolution from settings 323 and 324 of group 249 and the
// orientation from setting 265 of the job state; null when the job state
// lacks any of them.
GMedia* CreateCustomMediaForJob(const GCustomMediaSize& size, const MPersistentObject* jobState,
                                const MPersistentObject* configuration);
// The same at the given resolution, with the orientation from setting 265 of
// the job state; null when the job state lacks it.
GMedia* CreateCustomMediaForResolution(const GCustomMediaSize& size,
                                       const MPersistentObject* jobState,
                                       const MPersistentObject* configuration, int16_t xResolution,
                                       int16_t yResolution);
