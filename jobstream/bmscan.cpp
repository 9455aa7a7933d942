// Row extraction and colour reduction of bitmaps: the hot path of raster
// output, one row at a time into the caller's buffer, nothing allocated.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "config/grayconv.h"
#include "jobstream/bitmap.h"

namespace {

// A component scaled to 8 bits from its bit count.
inline uint8_t Scale(uint32_t value, uint32_t bits) {
  if (bits == 8) return static_cast<uint8_t>(value);
  // The shift runs in 64 bits because a 32-bit component would otherwise shift a 32-bit one by 32.
  // The factors are whole numbers: 5 bits give 255 / 31 = 8, so 31 becomes 248; 10 bits give 1023
  // / 255 = 4, so 1023 becomes 255.
  const uint64_t top = (uint64_t(1) << bits) - 1;
  if (bits < 8) return static_cast<uint8_t>(value * (255 / top));
  return static_cast<uint8_t>(value / (top / 255));
}

// Columns x0..x1-1 of a packed row of 1 or 4 bits, shifted so that x0 lands
// in the top of the first byte.
uint32_t PackedSpan(uint8_t* out, const uint8_t* row, uint32_t x0, uint32_t x1, uint32_t bits,
                    uint32_t bytes) {
  // Columns 3 to 12 of a 1-bit row give b = 0, s = 3, e = 1 and two bytes out: row[0] << 3 joined
  // with row[1] >> 5, then row[1] << 3. x1 must exceed x0, or x1 - 1 wraps.
  const uint32_t perByte = 8 / bits;
  const uint32_t b = x0 / perByte;
  const uint32_t s = bits * (x0 % perByte);
  const uint32_t e = (x1 - 1) / perByte;
  uint32_t k = 0;
  if (s == 0) {
    k = e - b;
    std::memcpy(out, row + b, k);
  } else {
    for (; b + k + 1 <= e; ++k) {
      out[k] = static_cast<uint8_t>((row[b + k] << s) | (row[b + k + 1] >> (8 - s)));
    }
  }
  // The last source byte is shifted alone, so row[e + 1] is not read. For columns 7 and 8 the one
  // joined byte already holds both and nothing is left to do. Bits after the last column are not
  // cleared: they keep what the row holds there.
  if (bytes - k == 1) out[k++] = static_cast<uint8_t>(row[e] << s);
  return k;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  // Copying bytes works at any address; a span of 3-byte pixels need not start on a word boundary.
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// n 24-bit pixels with their first and third bytes exchanged, four pixels
// (three words) a step: the hot path of every colour band row.
void SwapOuterBytes(uint8_t* __restrict out, const uint8_t* __restrict in, uint32_t n) {
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4, in += 12, out += 12) {
    // Little-endian words: w0 = b0 g0 r0 b1, w1 = g1 r1 b2 g2, w2 = r2 b3 g3 r3.
    const uint32_t w0 = Load32(in), w1 = Load32(in + 4), w2 = Load32(in + 8);
    // The words written are r0 g0 b0 r1, g1 b1 r2 g2 and b2 r3 g3 b3. Pixels 1 and 2 straddle two
    // words, so r1 is fetched from w1, b1 from w0, r2 from w2 and b2 from w1.
    Store32(out, (w0 >> 16 & 0xFF) | (w0 & 0xFF00) | (w0 & 0xFF) << 16 | (w1 & 0xFF00) << 16);
    Store32(out + 4, (w1 & 0xFF) | (w0 >> 16 & 0xFF00) | (w2 & 0xFF) << 16 | (w1 & 0xFF000000));
    Store32(out + 8, (w1 >> 16 & 0xFF) | (w2 >> 16 & 0xFF00) | (w2 & 0xFF0000) | (w2 & 0xFF00) << 16);
  }
  for (; i < n; ++i, in += 3) {
    *out++ = in[2];
    *out++ = in[1];
    *out++ = in[0];
  }
}

inline uint32_t Pixel(const uint8_t* p, uint32_t bytes) {
  // Assembled low byte first, so the colour masks apply to the same value on any host.
  uint32_t v = p[0] | uint32_t(p[1]) << 8;
  if (bytes == 4) v |= uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return v;
}

}  // namespace

uint32_t GBitmapImp::GetScanline(uint8_t* out, uint32_t x0, uint32_t x1, uint32_t row,
                                 int32_t mode) const {
  // An empty span must stop here: PackedSpan relies on x1 - 1 not wrapping. With x0 < x1 known,
  // testing x1 against the width also bounds x0.
  if (!readable_ || x0 >= x1) return 0;
  const uint32_t width = static_cast<uint32_t>(bounds_.Width());
  const uint32_t height = static_cast<uint32_t>(bounds_.Height());
  if (x1 > width || row >= height) return 0;
  const uint32_t effective = EffectiveBitsPerPixel();
  const bool grey = effective == 24 && (mode == 0 || mode == 1 || mode == 4);
  // Reversed storage and the swapped mode cancel out: order 1 read in mode 3 is copied as stored,
  // and so is order 0 in mode 2.
  const bool swap = (componentOrder_ == 1) != (mode == 3);
  const bool direct = bitsPerPixel_ >= 16;
  if (grey && direct && !grey_) return 0;
  // Rows count from the top of the picture, whatever its bounds.
  const uint32_t stored = bottomUp_ ? height - row - 1 : row;
  const uint8_t* line = StoredRow(stored);
  if (!line) return 0;
  const uint32_t n = x1 - x0;
  // Rounded up to whole bytes: 3 pixels of 4 bits give (12 + 7) / 8 = 2. The product is taken in
  // 64 bits so that wide rows cannot overflow it.
  uint32_t bytes = static_cast<uint32_t>((uint64_t(effective) * n + 7) / 8);
  // The converter yields one byte a pixel instead of three.
  if (grey && direct) bytes /= 3;

  switch (bitsPerPixel_) {
    case 1:
      if (planes_ == 3) {
        // The three planes of a row lie rowStride_ bytes apart from line on; swapping exchanges
        // the first and third and leaves the middle one.
        const uint8_t* p0 = line + (swap ? 2 * rowStride_ : 0);
        const uint8_t* p1 = line + rowStride_;
        const uint8_t* p2 = line + (swap ? 0 : 2 * rowStride_);
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t x = x0 + i;
          const uint32_t bit = 7 - (x & 7);
          const uint8_t v = static_cast<uint8_t>(((p0[x >> 3] >> bit) & 1) << 2 |
                                                 ((p1[x >> 3] >> bit) & 1) << 1 |
                                                 ((p2[x >> 3] >> bit) & 1));
          // Two pixels share a byte, the left one in the high half. The low half is preset to 7,
          // which the next pixel replaces; with an odd count it stays as padding.
          if (i % 2 == 0) {
            out[i / 2] = static_cast<uint8_t>(v << 4 | 7);
          } else {
            out[i / 2] = static_cast<uint8_t>((out[i / 2] & 0xF0) | v);
          }
        }
        return bytes;
      }
      // Single-plane rows of 1, 4 and 8 bits come out as stored, whatever the mode.
      PackedSpan(out, line, x0, x1, 1, bytes);
      return bytes;
    case 4:
      PackedSpan(out, line, x0, x1, 4, bytes);
      return bytes;
    case 8:
      if (planes_ == 3) {
        const uint8_t* p0 = line + (swap ? 2 * rowStride_ : 0);
        const uint8_t* p1 = line + rowStride_;
        const uint8_t* p2 = line + (swap ? 0 : 2 * rowStride_);
        for (uint32_t x = x0; x < x1; ++x) {
          *out++ = p0[x];
          *out++ = p1[x];
          *out++ = p2[x];
        }
        return bytes;
      }
      std::memcpy(out, line + x0, n);
      return bytes;
    case 16:
    case 32: {
      const uint32_t size = bitsPerPixel_ / 8;
      const uint8_t* p = line + uint64_t(x0) * size;
      for (uint32_t i = 0; i < n; ++i, p += size) {
        const uint32_t v = Pixel(p, size);
        const uint8_t r = Scale((v & masks_[0]) >> shifts_[0], counts_[0]);
        const uint8_t g = Scale((v & masks_[1]) >> shifts_[1], counts_[1]);
        const uint8_t b = Scale((v & masks_[2]) >> shifts_[2], counts_[2]);
        if (grey) {
          *out++ = static_cast<uint8_t>(grey_->Gray(r, g, b));
        } else if (swap) {
          *out++ = r, *out++ = g, *out++ = b;
        } else {
          *out++ = b, *out++ = g, *out++ = r;
        }
      }
      return bytes;
    }
    case 24: {
      const uint8_t* p = line + uint64_t(x0) * 3;
      if (grey) {
        // Stored blue, green, red unless the components are reversed.
        grey_->ConvertRow(p, out, n, componentOrder_ == 1 ? GGrayConversion::kRGB : GGrayConversion::kBGR);
      } else if (swap) {
        SwapOuterBytes(out, p, n);
      } else {
        std::memcpy(out, p, uint64_t(n) * 3);
      }
      return bytes;
    }
    default:
      return 0;
  }
}

bool GBitmapImp::SameRows(uint32_t a, uint32_t b, uint32_t x0, uint32_t x1) const {
  // Three planes are refused because the comparison below covers the bytes of one plane only.
  if (!readable_ || planes_ != 1 || x0 >= x1 || bitsPerPixel_ == 0) return false;
  const uint32_t width = static_cast<uint32_t>(bounds_.Width());
  const uint32_t height = static_cast<uint32_t>(bounds_.Height());
  if (x1 > width || a >= height || b >= height) return false;
  if (a == b) return true;
  const uint8_t* ra = StoredRow(bottomUp_ ? height - a - 1 : a);
  // Both pointers are used together, which holds for made rows because MakeRow keeps its last two
  // answers valid.
  const uint8_t* rb = StoredRow(bottomUp_ ? height - b - 1 : b);
  if (!ra || !rb) return false;
  // Made rows that repeat one another are one row.
  if (ra == rb) return true;
  // The whole bytes that hold the columns: more than needed is no harm.
  const uint64_t first = uint64_t(x0) * bitsPerPixel_ / 8;
  // Columns 3 to 12 at 1 bit compare bytes 0 and 1 whole, so a difference in column 0 answers
  // false although the columns asked for agree.
  const uint64_t end = (uint64_t(x1) * bitsPerPixel_ + 7) / 8;
  return std::memcmp(ra + first, rb + first, end - first) == 0;
}

// ------------------------------------------------------------ colour reduction

namespace {

// A 1-bit image of the non-zero indexes of an 8-bit palette image.
GBitmap TwoColorImage(const GBitmap& indexed, uint32_t width, uint32_t height) {
  const uint32_t rowBytes = (width + 7) / 8;
  const uint64_t size = uint64_t(rowBytes) * height;
  // The buffer must start zeroed, since the loop below only sets bits.
  std::unique_ptr<uint8_t[]> bits(new (std::nothrow) uint8_t[size ? size : 1]());
  std::vector<uint8_t> row(width);
  if (!bits) return indexed;
  for (uint32_t y = 0; y < height; ++y) {
    if (indexed.GetScanline(row.data(), 0, width, y, GBitmap::kColorSwapped) != width) {
      return indexed;
    }
    uint8_t* out = bits.get() + uint64_t(y) * rowBytes;
    for (uint32_t x = 0; x < width; ++x) {
      // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
      if (row[x]) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = bits.release();
  d.dataSize = static_cast<uint32_t>(size);
  // Rows are written rowBytes apart without padding, which the alignment has to match.
  d.rowAlignment = 1;
  d.bounds = GRect(0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height));
  d.bitsPerPixel = 1;
  d.componentOrder = 1;
  // The description adopts its palette, so it gets a clone; the indexed image still owns the
  // original.
  d.palette = static_cast<GPaletteTable*>(indexed.GetPalette()->Clone());
  return GBitmap(d);
}

}  // namespace

GBitmap GBitmap::ReduceColors() const {
  const uint32_t effective = GetBitsPerPixel();
  if (!imp_ || effective < 8 || !imp_->RowsReadable()) return *this;
  const GRect bounds = GetBounds();
  const auto width = static_cast<uint32_t>(bounds.Width());
  const auto height = static_cast<uint32_t>(bounds.Height());
  GBitmap working = *this;
  if (effective == 24) {
    // This limit also keeps the 32-bit products width * height below from overflowing.
    if (uint64_t(width) * height >= 32768) return *this;
    std::vector<GRGBColor> colors;
    std::unique_ptr<uint8_t[]> indexes(new (std::nothrow) uint8_t[width * height + 1]);
    std::vector<uint8_t> row(uint64_t(width) * 3);
    if (!indexes) return *this;
    for (uint32_t y = 0; y < height; ++y) {
      if (GetScanline(row.data(), 0, width, y, kColor) != width * 3) return *this;
      for (uint32_t x = 0; x < width; ++x) {
        const GRGBColor c(row[3 * x + 2], row[3 * x + 1], row[3 * x], 255);
        auto it = std::find_if(colors.begin(), colors.end(), [&](const GRGBColor& known) {
          return known.GetRed() == c.GetRed() && known.GetGreen() == c.GetGreen() &&
                 known.GetBlue() == c.GetBlue() && known.GetFourthByte() == c.GetFourthByte();
        });
        if (it == colors.end()) {
          // An index has to fit a byte, so the 257th distinct colour ends the attempt and the
          // image stays as it is.
          if (colors.size() == 256) return *this;
          colors.push_back(c);
          // The iterator is taken anew because push_back may have moved the colours. Indexes
          // follow first appearance: colours A, B, A become 0, 1, 0.
          it = colors.end() - 1;
        }
        indexes[uint64_t(y) * width + x] = static_cast<uint8_t>(it - colors.begin());
      }
    }
    std::vector<const GColor*> entries;
    // Pointers are collected once the list has stopped growing; an earlier one could dangle after
    // a reallocation.
    for (const GRGBColor& c : colors) entries.push_back(&c);
    GBitmapDescription d;
    d.ownsData = 1;
    d.data = indexes.release();
    d.dataSize = width * height;
    d.rowAlignment = 1;
    d.bounds = GRect(0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height));
    d.bitsPerPixel = 8;
    d.componentOrder = 1;
    d.palette = new GPaletteTable(entries);
    working = GBitmap(d);
  }
  // An 8-bit image without a palette has no colours to count.
  const GPaletteTable* palette = working.GetPalette();
  // Palette entries are counted, not colours in use: an 8-bit image with 256 entries stays at 8
  // bits even if its pixels use two.
  if (!palette || working.GetBitsPerPixel() != 8 || palette->GetCount() >= 3) return working;
  return TwoColorImage(working, width, height);
}
