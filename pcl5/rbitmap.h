// What the raster pipeline needs of an image and its geometry: a rectangle
// of 16-bit device pixels, the clip it is cut to, and an image that hands out
// rows. The job stream's bitmap answers GRasterBitmap; GRowBitmap is a plain
// one over rows held in memory (the renderer's band bitmaps, tests, tools).
#pragma once

#include <cstdint>

class GPaletteTable;
class GGrayConversion;

// Left, top, right, bottom; right and bottom exclusive. Sizes are 32-bit so
// that a rectangle spanning the whole 16-bit range does not wrap.
struct GRasterRect {
  int16_t left = 0;
  int16_t top = 0;
  int16_t right = 0;
  int16_t bottom = 0;

  int32_t Width() const { return int32_t(right) - int32_t(left); }
  int32_t Height() const { return int32_t(bottom) - int32_t(top); }
  bool IsEmpty() const { return left >= right || top >= bottom; }
  bool operator==(const GRasterRect& other) const = default;
};

// The overlap of a and b; all four values 0 when they do not overlap.
GRasterRect IntersectRasterRect(const GRasterRect& a, const GRasterRect& b);

// The clip an image is drawn through: its bounds (none for the whole-page
// clip) and whether it is one rectangle.
struct GRasterClip {
  GRasterRect bounds;
  bool hasBounds = true;
  bool singleRectangle = true;
};

class GRasterBitmap {
 public:
  virtual ~GRasterBitmap();
  // Columns and rows counted from 0; GetBounds().Width() columns.
  virtual GRasterRect GetBounds() const = 0;
  // Bits per pixel of a row as GetScanline delivers it in the colour modes.
  virtual uint8_t GetBitsPerPixel() const = 0;
  // Colours of pixel values; null for direct colour.
  virtual const GPaletteTable* GetPalette() const = 0;
  // The conversion a grey read of direct-colour pixels uses (borrowed).
  virtual void SetGreyConverter(const GGrayConversion* conversion) = 0;
  // Writes columns x0 .. x1 - 1 of row into buffer and answers the bytes
  // written. Modes 0, 1 and 4 read 24-bit pixels as one grey byte each;
  // mode 3 gives red, green, blue, the others the bytes as stored. Callers
  // pass columns and rows inside the bounds.
  virtual uint32_t GetScanline(uint8_t* buffer, int32_t x0, int32_t x1, int32_t row,
                               uint8_t mode) const = 0;
  // Whether rows a and b read the same in columns x0 to x1 - 1 in every
  // mode, told cheaply from what is stored (false when it cannot be).
  virtual bool SameRows(int32_t a, int32_t b, int32_t x0, int32_t x1) const;
};

// An image of 1, 4, 8 or 24 bits per pixel over rows the caller keeps:
// row r starts at data + r x stride. 24-bit pixels are stored blue, green,
// red (component order 0) or red, green, blue (order 1).
class GRowBitmap : public GRasterBitmap {
 public:
  GRowBitmap(const uint8_t* data, uint32_t stride, uint16_t width, uint16_t height,
             uint8_t bitsPerPixel, const GPaletteTable* palette = nullptr,
             uint8_t componentOrder = 0);

  GRasterRect GetBounds() const override;
  uint8_t GetBitsPerPixel() const override { return bits_; }
  const GPaletteTable* GetPalette() const override { return palette_; }
  void SetGreyConverter(const GGrayConversion* conversion) override { grey_ = conversion; }
  uint32_t GetScanline(uint8_t* buffer, int32_t x0, int32_t x1, int32_t row,
                       uint8_t mode) const override;
  bool SameRows(int32_t a, int32_t b, int32_t x0, int32_t x1) const override;

 private:
  const uint8_t* data_;
  uint32_t stride_;
  uint16_t width_;
  uint16_t height_;
  uint8_t bits_;
  uint8_t order_;
  const GPaletteTable* palette_;
  const GGrayConversion* grey_ = nullptr;
};
