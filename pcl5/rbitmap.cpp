/*
 * Cuts rectangles to their overlap and delivers column ranges from image rows held in memory.
 * GetScanline packs 1- and 4-bit pixels so that the first requested column lands in the top bits
 * of the buffer, copies 8-bit ones, and turns 24-bit ones into grey or the byte order the mode
 * asks for. SameRows compares the stored bytes without converting them. The bitmap keeps only a
 * pointer to the rows, so they must outlive it.
 */
#include "pcl5/rbitmap.h"

#include <algorithm>
#include <cstring>

#include "config/grayconv.h"

GRasterRect IntersectRasterRect(const GRasterRect& a, const GRasterRect& b) {
  GRasterRect r;
  r.left = std::max(a.left, b.left);
  r.top = std::max(a.top, b.top);
  r.right = std::min(a.right, b.right);
  r.bottom = std::min(a.bottom, b.bottom);
  // Without overlap the edges cross: 0 to 10 against 20 to 30 gives left 20, right 10. Returning
  // zeros keeps negative widths from callers.
  if (r.IsEmpty()) return GRasterRect{};
  return r;
}

GRasterBitmap::~GRasterBitmap() = default;

bool GRasterBitmap::SameRows(int32_t, int32_t, int32_t, int32_t) const { return false; }

bool GRowBitmap::SameRows(int32_t a, int32_t b, int32_t x0, int32_t x1) const {
  if (x0 < 0 || x1 <= x0 || x1 > width_ || a < 0 || b < 0 || a >= height_ || b >= height_) return false;
  // Rounded out to whole bytes, so neighbouring pixels may make equal spans answer false, but
  // differing ones never answer true. At 1 bit, columns 3 to 9 compare bytes 0 and 1.
  const size_t first = static_cast<size_t>(x0) * bits_ / 8;
  const size_t end = (static_cast<size_t>(x1) * bits_ + 7) / 8;
  return std::memcmp(data_ + static_cast<size_t>(a) * stride_ + first,
                     data_ + static_cast<size_t>(b) * stride_ + first, end - first) == 0;
}

GRowBitmap::GRowBitmap(const uint8_t* data, uint32_t stride, uint16_t width, uint16_t height,
                       uint8_t bitsPerPixel, const GPaletteTable* palette, uint8_t componentOrder)
    : data_(data),
      stride_(stride),
      width_(width),
      height_(height),
      bits_(bitsPerPixel),
      order_(componentOrder),
      palette_(palette) {}

GRasterRect GRowBitmap::GetBounds() const {
  GRasterRect r;
  r.right = static_cast<int16_t>(width_);
  r.bottom = static_cast<int16_t>(height_);
  return r;
}

uint32_t GRowBitmap::GetScanline(uint8_t* buffer, int32_t x0, int32_t x1, int32_t row,
                                 uint8_t mode) const {
  if (x1 <= x0) return 0;
  const uint8_t* src = data_ + static_cast<size_t>(row) * stride_;
  const uint32_t pixels = static_cast<uint32_t>(x1 - x0);
  switch (bits_) {
    case 1:
    case 4: {
      const uint32_t perByte = 8u / bits_;
      const uint32_t b = static_cast<uint32_t>(x0) / perByte;
      // At 4 bits, columns 3 to 5 give b = 1, s = 4, e = 2 and count = 2: the first output byte
      // joins the low half of byte 1 to the high half of byte 2.
      const uint32_t s = bits_ * (static_cast<uint32_t>(x0) % perByte);
      const uint32_t e = static_cast<uint32_t>(x1 - 1) / perByte;
      const uint32_t count = (bits_ * pixels + 7) / 8;
      if (s == 0) {
        std::memcpy(buffer, src + b, count);
        return count;
      }
      for (uint32_t k = 0; k < count; ++k) {
        uint32_t v = static_cast<uint32_t>(src[b + k]) << s;
        // The test against e keeps the read inside the last byte that holds a requested pixel,
        // which may be the last of the image.
        if (s != 0 && b + k + 1 <= e) v |= src[b + k + 1] >> (8 - s);
        buffer[k] = static_cast<uint8_t>(v);
      }
      return count;
    }
    case 8:
      std::memcpy(buffer, src + x0, pixels);
      return pixels;
    case 24: {
      const uint8_t* p = src + 3 * static_cast<size_t>(x0);
      // Modes 1 and 4 are not inverted here; they get the same grey as mode 0. Without a converter
      // set, a default one shared by all bitmaps serves.
      if (mode == 0 || mode == 1 || mode == 4) {
        static const GGrayConversion fixed;
        (grey_ ? *grey_ : fixed)
            .ConvertRow(p, buffer, pixels, order_ == 1 ? GGrayConversion::kRGB : GGrayConversion::kBGR);
        return pixels;
      }
      // Mode 3 puts red first and the other colour modes blue first, so order 1 is swapped in mode
      // 2 and order 0 in mode 3.
      const bool swap = (order_ == 1) != (mode == 3);
      if (!swap) {
        std::memcpy(buffer, p, 3 * static_cast<size_t>(pixels));
      } else {
        for (uint32_t i = 0; i < pixels; ++i, p += 3) {
          buffer[3 * i] = p[2];
          buffer[3 * i + 1] = p[1];
          buffer[3 * i + 2] = p[0];
        }
      }
      return 3 * pixels;
    }
    default:
      return 0;
  }
}
