// Raster output of GPcl5e: the request an image is written from, and the
// job stream's bitmap seen as a source of raster rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jobstream/bitmap.h"
#include "jobstream/geom.h"
#include "pcl5/rbitmap.h"
#include "pcl5/rchain.h"

// One image (or pattern) for GPcl5e::WriteRasterImage.
struct GPcl5eRasterRequest {
  GBitmap bitmap;
  GRect source;       // bitmap pixels
  GRect destination;  // device pixels
  const GRasterClip* clip = nullptr;  // none: the whole page
  bool pattern = false;
  int32_t patternId = 0;
  GBitmap mask;  // may be null
  // Source pixels a device dot (GRasterGraphic::Fineness): sent at that
  // many times the page's raster resolution.
  int32_t fineness = 1;
};

// The pixels of a packed (LZW) bitmap in a new unpacked one with the same
// palette; the bitmap itself when it cannot be unpacked.
GBitmap UnpackedBitmap(const GBitmap& packed);

// The 2^bits entries (red, green, blue) the printer is given for an indexed
// palette: greys in colour mode 0, a grey ramp for 8 bits without a table
// (grey levels, which colour mode 0 takes as they are), black beyond the
// table.
int32_t PaletteEntries(const GPaletteTable* palette, int32_t bits, int32_t colorMode,
                       const GGrayConversion& gray, uint8_t* out);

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

// The rows of a band block seen through its current strip: row numbers are
// the block's, and only the strip's rows can be read (the block is written
// as its strips come).
class GStripRows : public GRasterBitmap {
 public:
  GStripRows(int32_t width, int32_t height, uint8_t bits, const GPaletteTable* palette)
      : width_(width), height_(height), bits_(bits), palette_(palette) {}

  // The strip now readable: its bitmap's first rows are block rows top
  // to top + rows - 1.
  void SetStrip(const GBitmap& strip, int32_t top, int32_t rows);
  int32_t StripTop() const { return top_; }
  int32_t StripBottom() const { return top_ + rows_; }

  GRasterRect GetBounds() const override;
  uint8_t GetBitsPerPixel() const override { return bits_; }
  const GPaletteTable* GetPalette() const override { return palette_; }
  void SetGreyConverter(const GGrayConversion* conversion) override;
  uint32_t GetScanline(uint8_t* buffer, int32_t x0, int32_t x1, int32_t row,
                       uint8_t mode) const override;
  bool SameRows(int32_t a, int32_t b, int32_t x0, int32_t x1) const override;

 private:
  bool Holds(int32_t row) const { return strip_ && row >= top_ && row < top_ + rows_; }

  int32_t width_;
  int32_t height_;
  uint8_t bits_;
  const GPaletteTable* palette_;
  const GGrayConversion* grey_ = nullptr;
  std::unique_ptr<GBitmapRows> strip_;
  int32_t top_ = 0;
  int32_t rows_ = 0;
};

// An image under way: the chain that reads it, the compression state and
// the transfer block being gathered. A whole image is written in one go;
// a band block is written a strip at a time and stays open in between.
struct GPcl5eRasterBlock {
  GBitmap bitmap;  // the image (unpacked); its rows are read through rows
  std::unique_ptr<GRasterBitmap> ownRows;
  GRasterBitmap* rows = nullptr;
  std::unique_ptr<GRasterChain> chain;
  int32_t state = 0;  // compression method
  bool pattern = false;
  int32_t fineness = 1;
  int32_t height = 0;
  uint32_t patternRowBytes = 0;
  uint32_t rowCapacity = 0;
  std::vector<uint8_t> row;
  std::vector<uint8_t> staging;
  size_t used = 0;        // bytes of the transfer block gathered
  int64_t consumed = 0;   // output rows written or gathered
  uint32_t pending = 0;   // emissions of the current row still to write
  GRasterRowInfo info;
  bool failed = false;
  uint64_t patternWritten = 0;
  // Band blocks: the strip rows, and the block row that output row 0 reads.
  GStripRows* strips = nullptr;
  int32_t firstSourceRow = 0;
  GRect band;  // the block's destination, which every strip names
};
