// Raster output of GPcl5e: the request an image is written from, and the
// job stream's bitmap seen as a source of raster rows.
#pragma once

#include <cstdint>
#include <vector>

#include "jobstream/bitmap.h"
#include "jobstream/geom.h"
#include "pcl5/rbitmap.h"

// One image (or pattern) for GPcl5e::WriteRasterImage.
struct GPcl5eRasterRequest {
  GBitmap bitmap;
  GRect source;       // bitmap pixels
  GRect destination;  // device pixels
  const GRasterClip* clip = nullptr;  // none: the whole page
  bool pattern = false;
  int32_t patternId = 0;
  GBitmap mask;  // may be null
};

// The pixels of a packed (LZW) bitmap in a new unpacked one with the same
// palette; the bitmap itself when it cannot be unpacked.
GBitmap UnpackedBitmap(const GBitmap& packed);

// A GBitmap's rows for the raster pipeline; columns and rows from 0. Grey
// reads give one byte a pixel for every depth: three 8-bit planes, which
// the bitmap hands out as three bytes a pixel in every mode, are made grey
// here.
class GBitmapRows : public GRasterBitmap {
 public:
  explicit GBitmapRows(const GBitmap& bitmap) : bitmap_(bitmap) {}

  GRasterRect GetBounds() const override;
  uint8_t GetBitsPerPixel() const override;
  const GPaletteTable* GetPalette() const override { return bitmap_.GetPalette(); }
  void SetGreyConverter(const GGrayConversion* conversion) override;
  uint32_t GetScanline(uint8_t* buffer, int32_t x0, int32_t x1, int32_t row,
                       uint8_t mode) const override;
  bool SameRows(int32_t a, int32_t b, int32_t x0, int32_t x1) const override;

 private:
  GBitmap bitmap_;
  const GGrayConversion* grey_ = nullptr;
  mutable std::vector<uint8_t> colour_;  // a planar row in colour, for grey reads
};
