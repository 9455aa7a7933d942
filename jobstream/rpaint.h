// The pattern paint of bitmap, hatch and watermark brushes. GRasterPaint
// holds a counted reference to a shared GRasterPaintImp, which keeps the
// pattern's bitmap and the user pattern id a back end gave it, so every copy
// of the paint knows the pattern is already in the printer.
#pragma once

#include <cstdint>

#include "jobstream/bitmap.h"
#include "jobstream/paint.h"
#include "persist/countptr.h"
#include "persist/fields.h"
#include "persist/pobject.h"

class GRasterPaintImp : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GRasterPaintImp)

 public:
  static constexpr RWClassID kClassId = 154;
  static constexpr uint32_t kVersion = 1;

  GRasterPaintImp() = default;
  // Shares the bitmap's pixel store.
  explicit GRasterPaintImp(const GBitmap& bitmap) : bitmap_(bitmap) {}
  GRasterPaintImp(const GRasterPaintImp& other) = default;
  ~GRasterPaintImp() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The pattern id and the bitmaps.
  bool IsEqualTo(const MPersistentObject* other) const override;

  const GBitmap& GetBitmap() const { return bitmap_; }
  int16_t GetPatternId() const { return patternId_; }
  void SetPatternId(int16_t id) { patternId_ = id; }

 private:
  GBitmap bitmap_;
  int16_t patternId_ = 0;
};

class GRasterPaint : public GPaint {
  RW_DECLARE_COLLECTABLE(GRasterPaint)

 public:
  static constexpr RWClassID kClassId = 153;

  GRasterPaint() = default;
  // A new record holding the bitmap; hatches and watermarks are masks.
  GRasterPaint(const GBitmap& bitmap, bool hatch, bool watermark, uint32_t key = 0);
  // Shares the other's record.
  GRasterPaint(const GRasterPaint& other) = default;
  GRasterPaint& operator=(const GRasterPaint& other) = default;
  ~GRasterPaint() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class and key, equal records (both missing counts as equal).
  bool IsEqualTo(const MPersistentObject* other) const override;

  uint16_t ApplyToPen(GPDLGenerator* backEnd) override;
  uint16_t ApplyToBrush(GPDLGenerator* backEnd) override;

  // 0 without a record.
  virtual int16_t GetPatternId() const;
  // The record's bitmap; a paint without a record makes an empty one.
  virtual GBitmap GetBitmap();
  virtual bool IsHatch() const { return hatch_ != 0; }
  virtual bool IsMask() const { return mask_ != 0; }
  virtual void SetPatternId(int16_t id);

 private:
  GRasterPaintImp* Record() const { return static_cast<GRasterPaintImp*>(record_.Get()); }

  GCountedPtr record_;
  int32_t hatch_ = 0;
  int32_t mask_ = 0;
};

// Device dots per pattern pixel on a page placed at scale (sx, sy), from
// the dots it takes unscaled: a page laid out smaller or larger takes its
// patterns along, in whole multiples of their cells so that no row or
// column of them is lost, and never below one dot a pixel.
int32_t ScaledPatternDots(int32_t dots, float sx, float sy);
