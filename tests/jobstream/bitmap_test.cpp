// Bitmaps: layout, row extraction over every depth, component order and
// mode (checked against a plain per-pixel reading of the format), run-length
// decoding checked against Pillow's BMP decoder, colour reduction, and the
// refusals of descriptions and stored images that do not fit their data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/grayconv.h"
#include "jobstream/bitmap.h"
#include "persist/lzw.h"
#include "support/roundtrip.h"
#include "support/tempdir.h"

namespace {
namespace bitmap_test {

using Bytes = std::vector<uint8_t>;

// A bitmap over a copy of pixels (owned).
GBitmap Make(GBitmapDescription d, const Bytes& pixels) {
  // The bitmap gets its own heap copy, so callers may pass temporaries such as Bytes(32) or a
  // braced list.
  d.ownsData = 1;
  // At least one byte is allocated even for no pixels; dataSize below still states the true
  // length, so the spare byte is not counted as data.
  d.data = new uint8_t[pixels.size() ? pixels.size() : 1];
  std::copy(pixels.begin(), pixels.end(), d.data);
  d.dataSize = static_cast<uint32_t>(pixels.size());
  return GBitmap(d);
}

Bytes Row(const GBitmap& b, uint32_t x0, uint32_t x1, uint32_t row, int32_t mode) {
  // The buffer is filled with 0xEE and has eight bytes of slack. Cutting it to the count
  // GetScanline returns makes a refused row an empty vector, and a byte that was counted but not
  // written shows up as 0xEE in the comparison.
  Bytes out(b.GetSpanBytes(x0, x1) + 8, 0xEE);
  out.resize(b.GetScanline(out.data(), x0, x1, row, mode));
  return out;
}

// ----------------------------------------------------------------- layout

TEST(BitmapLayout, RowBytesStridesAndMasks) {
  // Ten 24-bit pixels take 30 bytes, which alignment 4 rounds up to 32. Ten 1-bit pixels take 2
  // bytes and ten 16-bit pixels 20, both already multiples of their alignment.
  GBitmapDescription d;
  d.bounds = GRect(0, 0, 10, 1);
  d.bitsPerPixel = 24;
  d.rowAlignment = 4;
  EXPECT_EQ(Make(d, Bytes(32)).GetRowStride(), 32u);
  d.bitsPerPixel = 1;
  d.rowAlignment = 2;
  EXPECT_EQ(Make(d, Bytes(2)).GetRowStride(), 2u);
  d.bitsPerPixel = 16;
  d.rowAlignment = 4;
  const GBitmap plain = Make(d, Bytes(20));
  // Without bit fields a 16-bit pixel is read as 555, so red sits at 0x7C00 and blue at 0x1F.
  EXPECT_EQ(plain.GetRedMask(), 0x7C00u);
  EXPECT_EQ(plain.GetBlueMask(), 0x1Fu);
  // The answer is 24 for 16-bit data because rows are handed out at three bytes a pixel; the depth
  // in memory is what GetStoredBitsPerPixel gives.
  EXPECT_EQ(plain.GetBitsPerPixel(), 24u);
}

// ------------------------------------------------- rows: a plain reference

struct Format {
  const char* name;
  // The depth is that of one plane: three 8-bit planes make a 24-bit pixel.
  uint32_t bits, planes;
  // When 0 the masks are ignored, and Expected uses the usual ones for 16 or 32 bits.
  int32_t bitFields;
  // Red, green, blue, in that order.
  uint32_t masks[3];
};

// The masks are chosen to take Scaled through each of its paths: 565 widens 5 and 6 bits, and the
// last format has 8-bit red and green but a 16-bit blue that must be narrowed. That format also
// keeps red in the low byte, the reverse of the default 32-bit masks.
const Format kFormats[] = {
    {"1 bit", 1, 1, 0, {}},          {"1 bit, 3 planes", 1, 3, 0, {}},
    {"4 bits", 4, 1, 0, {}},         {"8 bits", 8, 1, 0, {}},
    {"8 bits, 3 planes", 8, 3, 0, {}}, {"16 bits 555", 16, 1, 0, {}},
    {"16 bits 565", 16, 1, 1, {0xF800, 0x07E0, 0x001F}}, {"24 bits", 24, 1, 0, {}},
    {"32 bits", 32, 1, 0, {}},       {"32 bits fields", 32, 1, 1, {0xFF, 0xFF00, 0xFFFF0000u}},
};

// Reads n bits starting at a bit offset into the row, where bit 0 is the top bit of byte 0. The
// first bit read ends up highest in the result.
uint32_t Bits(const uint8_t* row, uint64_t bit, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = v << 1 | ((row[(bit + i) / 8] >> (7 - (bit + i) % 8)) & 1);
  return v;
}

// Brings a masked component to 8 bits with whole-number factors, so full intensity need not reach
// 255: five bits scale by 255 / 31 = 8 and end at 248, six bits by 4 and end at 252. Sixteen bits
// are divided by 65535 / 255 = 257. The mask's bits must be contiguous.
uint8_t Scaled(uint32_t pixel, uint32_t mask) {
  // With no bit set, the search for the lowest one below would never stop.
  if (!mask) return 0;
  uint32_t shift = 0, count = 0;
  while (!((mask >> shift) & 1)) ++shift;
  for (uint32_t m = mask >> shift; m; m >>= 1) count += m & 1;
  const uint32_t v = (pixel & mask) >> shift;
  // Computed in 64 bits, as a mask of 32 bits would shift a 32-bit one out of range.
  const uint64_t top = (uint64_t(1) << count) - 1;
  if (count == 8) return uint8_t(v);
  return count < 8 ? uint8_t(v * (255 / top)) : uint8_t(v / (top / 255));
}

// What a row should hold, pixel by pixel from the format's definition.
Bytes Expected(const Format& f, const Bytes& data, uint32_t stride, uint32_t stored, uint32_t x0,
               uint32_t x1, int32_t order, int32_t mode, const GGrayConversion& gray) {
  // Mode 3 asks for the reversed component order, so on data already stored reversed the two
  // cancel out.
  const bool swap = (order == 1) != (mode == 3);
  // The depth of the row handed out: three 1-bit planes become a 4-bit pixel, and 16, 24 and 32
  // bits all become 24.
  const uint32_t effective = f.bits == 1 && f.planes == 3 ? 4 : (f.bits >= 16 ? 24 : f.bits * f.planes);
  // Modes 0, 1 and 4 turn deep pixels grey. Three 8-bit planes also come to 24 bits but stay in
  // colour, hence the second test on the stored depth.
  const bool grey = effective == 24 && (mode == 0 || mode == 1 || mode == 4) && f.bits >= 16;
  // The planes of one row lie one after another, each a stride long, so a picture row is planes *
  // stride bytes from the next.
  const uint8_t* row = data.data() + uint64_t(stored) * f.planes * stride;
  Bytes out;
  if (f.planes == 3 && f.bits == 1) {
    for (uint32_t x = x0; x < x1; ++x) {
      uint32_t v = 0;
      // Plane 0 gives the highest of the three bits, or plane 2 when swapped.
      for (uint32_t p : {0u, 1u, 2u}) v = v << 1 | Bits(row + (swap ? 2 - p : p) * stride, x, 1);
      // Two pixels share a byte, the first in the high half. The low half starts as 7, which stays
      // when the span has an odd number of pixels. Values 5 and then 2 give 0x57, then 0x52.
      if ((x - x0) % 2 == 0) out.push_back(uint8_t(v << 4 | 7));
      else out.back() = uint8_t((out.back() & 0xF0) | v);
    }
    return out;
  }
  if (f.bits < 8) {
    // Packed: the bits from x0 on moved to the top, up to the end of the
    // byte that holds the last pixel (its other bits come along).
    const uint64_t end = (uint64_t(x1) * f.bits + 7) / 8 * 8;
    const uint32_t n = (x1 - x0) * f.bits;
    for (uint32_t b = 0; b < n; b += 8) {
      const uint64_t start = uint64_t(x0) * f.bits + b;
      // Fewer than 8 bits remain only when the source byte ends first. For 4-bit column 5 alone,
      // end is 24 and start is 20, so 4 bits are taken and moved to the high half, with zeros
      // below.
      const uint32_t take = uint32_t(std::min<uint64_t>(8, end - start));
      out.push_back(uint8_t(Bits(row, start, take) << (8 - take)));
    }
    return out;
  }
  for (uint32_t x = x0; x < x1; ++x) {
    if (f.bits == 8) {
      for (uint32_t p = 0; p < f.planes; ++p) {
        // Only a three-plane picture can be reversed; a single 8-bit plane comes out as stored in
        // all modes.
        const uint32_t plane = f.planes == 3 && swap ? 2 - p : p;
        out.push_back(row[plane * stride + x]);
      }
      continue;
    }
    uint8_t r, g, b;
    if (f.bits == 24) {
      const uint8_t* p = row + 3 * x;
      if (grey) {
        // Gray takes red first. Order 1 stores red first, while order 0 stores blue first and so
        // passes byte 2 as red.
        out.push_back(uint8_t(order == 1 ? gray.Gray(p[0], p[1], p[2]) : gray.Gray(p[2], p[1], p[0])));
        continue;
      }
      if (swap) out.insert(out.end(), {p[2], p[1], p[0]});
      else out.insert(out.end(), {p[0], p[1], p[2]});
      continue;
    }
    const uint32_t size = f.bits / 8;
    uint32_t pixel = 0;
    // Pixels are stored low byte first: bytes FF 7F make 0x7FFF.
    for (uint32_t i = 0; i < size; ++i) pixel |= uint32_t(row[size * x + i]) << (8 * i);
    const uint32_t* m = f.masks;
    const uint32_t defaults16[3] = {0x7C00, 0x03E0, 0x1F};
    const uint32_t defaults32[3] = {0xFF0000, 0xFF00, 0xFF};
    // The table's masks are all zero for formats without bit fields, so the defaults must stand in
    // before Scaled is called.
    if (!f.bitFields) m = f.bits == 16 ? defaults16 : defaults32;
    r = Scaled(pixel, m[0]), g = Scaled(pixel, m[1]), b = Scaled(pixel, m[2]);
    // The masks have already sorted out the components, so grey does not depend on the stored
    // order here, unlike the 24-bit case.
    if (grey) out.push_back(uint8_t(gray.Gray(r, g, b)));
    else if (swap) out.insert(out.end(), {r, g, b});
    else out.insert(out.end(), {b, g, r});
  }
  return out;
}

TEST(BitmapRows, EveryDepthOrderModeAndSpan) {
  // A fixed seed gives the same pixels on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const GGrayConversion gray;
  for (const Format& f : kFormats) {
    for (const int32_t order : {0, 1}) {
      for (const int32_t bottomUp : {0, 1}) {
        SCOPED_TRACE(std::string(f.name) + (order ? " reversed" : "") + (bottomUp ? " bottom-up" : ""));
        GBitmapDescription d;
        d.bounds = GRect(3, 7, 3 + 21, 7 + 5);  // top not 0
        d.bitsPerPixel = f.bits;
        d.planes = f.planes;
        d.componentOrder = order;
        d.bottomUp = bottomUp;
        d.bitFields = f.bitFields;
        d.redMask = f.masks[0], d.greenMask = f.masks[1], d.blueMask = f.masks[2];
        d.rowAlignment = 4;
        // The stride is worked out here rather than asked of the bitmap, so a wrong GetRowStride
        // cannot hide itself. 21 pixels of 1 bit take 3 bytes and a stride of 4; of 24 bits, 63
        // bytes and a stride of 64.
        const uint32_t stride = ((f.bits * 21 + 7) / 8 + 3) / 4 * 4;
        Bytes data(stride * f.planes * 5);
        for (uint8_t& byte : data) byte = uint8_t(random());
        GBitmap bitmap = Make(d, data);
        // The converter is passed by address and is declared outside the loops, so it outlives
        // each bitmap that uses it.
        bitmap.SetGreyConverter(&gray);
        for (int32_t mode = 0; mode <= 4; ++mode) {
          // For packed depths the spans matter by where they cut bytes: 3-11 crosses a byte
          // boundary at 1 bit, 5-6 is a single pixel inside a byte, and 0-16 is whole bytes.
          for (const auto& [x0, x1] : {std::pair{0u, 21u}, {3u, 11u}, {5u, 6u}, {7u, 20u}, {0u, 16u}}) {
            for (uint32_t row = 0; row < 5; ++row) {
              // Rows are asked for from the top, so in a bottom-up picture of five, row 0 is the
              // last one stored.
              const uint32_t stored = bottomUp ? 4 - row : row;
              const Bytes want = Expected(f, data, stride, stored, x0, x1, order, mode, gray);
              ASSERT_EQ(Row(bitmap, x0, x1, row, mode), want)
                  << "mode " << mode << " columns " << x0 << "-" << x1 << " row " << row;
            }
          }
        }
        // Outside the picture nothing is written.
        EXPECT_TRUE(Row(bitmap, 0, 22, 0, 2).empty());
        // Rows count from the picture's own top, not from bounds.top, which is 7 here: 4 is the
        // last and 5 is already outside.
        EXPECT_TRUE(Row(bitmap, 0, 21, 5, 2).empty());
        EXPECT_TRUE(Row(bitmap, 4, 4, 0, 2).empty());
      }
    }
  }
}

TEST(BitmapRows, WorkedExamples) {
  GBitmapDescription d;
  d.bounds = GRect(0, 0, 16, 1);
  d.bitsPerPixel = 1;
  d.rowAlignment = 2;
  const GBitmap bits = Make(d, {0x0F, 0xF0});
  // Bits 3 to 10 of 00001111 11110000 are 01111111, moved to the top of one byte: 0x7F.
  EXPECT_EQ(Row(bits, 3, 11, 0, 2), (Bytes{0x7F}));
  EXPECT_EQ(Row(bits, 0, 16, 0, 2), (Bytes{0x0F, 0xF0}));

  d = GBitmapDescription();
  d.bounds = GRect(0, 0, 1, 1);
  d.bitsPerPixel = 16;
  const GBitmap white = Make(d, {0xFF, 0x7F, 0, 0});
  // 0x7FFF has all five bits set in each component, and 31 * 8 = 248. The two zero bytes only pad
  // the row.
  EXPECT_EQ(Row(white, 0, 1, 0, 2), (Bytes{248, 248, 248}));
  d.bitFields = 1;
  d.redMask = 0xF800, d.greenMask = 0x07E0, d.blueMask = 0x001F;
  // 0x07E0 is full green in 565: 63 * 4 = 252.
  EXPECT_EQ(Row(Make(d, {0xE0, 0x07, 0, 0}), 0, 1, 0, 3), (Bytes{0, 252, 0}));

  d = GBitmapDescription();
  d.bounds = GRect(0, 0, 1, 1);
  d.bitsPerPixel = 24;
  const GBitmap pixel = Make(d, {10, 20, 30, 0});
  // Mode 2 keeps the stored order, and mode 3 below reverses it.
  EXPECT_EQ(Row(pixel, 0, 1, 0, 2), (Bytes{10, 20, 30}));
  EXPECT_EQ(Row(pixel, 0, 1, 0, 3), (Bytes{30, 20, 10}));
}

// Descriptions the rows cannot be read from answer nothing.
TEST(BitmapRows, RefusedDescriptions) {
  struct Case {
    const char* what;
    // Applied to a sound 4 x 4 picture of 8 bits, so each case differs from a readable one only by
    // its change and its data size.
    std::function<void(GBitmapDescription&)> change;
    uint32_t size;
    int32_t mode;
  };
  // For the short data, four rows of 12 bytes need 48 and only 20 are there; the test asks for row
  // 3, which would start at byte 36. The grey case uses mode 0 because that mode needs a
  // converter, and none is set.
  const Case cases[] = {
      {"alignment 0", [](GBitmapDescription& d) { d.rowAlignment = 0; }, 64, 2},
      {"mask without bits",
       [](GBitmapDescription& d) {
         d.bitsPerPixel = 16, d.bitFields = 1, d.redMask = 0, d.greenMask = 0x3E0, d.blueMask = 0x1F;
       },
       64, 2},
      {"grey without converter", [](GBitmapDescription& d) { d.bitsPerPixel = 24; }, 64, 0},
      {"data too short", [](GBitmapDescription& d) { d.bitsPerPixel = 24; }, 20, 2},
      {"unknown depth", [](GBitmapDescription& d) { d.bitsPerPixel = 7; }, 64, 2},
      {"packed", [](GBitmapDescription& d) { d.compression = 3; }, 64, 2},
      {"segments of no rows", [](GBitmapDescription& d) { d.segmentStep = 1; }, 64, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GBitmapDescription d;
    d.bounds = GRect(0, 0, 4, 4);
    d.bitsPerPixel = 8;
    c.change(d);
    const GBitmap bitmap = Make(d, Bytes(c.size, 1));
    EXPECT_TRUE(Row(bitmap, 0, 4, 3, c.mode).empty());
    // The grey case is left out here: its pixels are readable in colour, and only the missing
    // converter stops the row.
    if (c.mode == 2) {
      // A bitmap that cannot be reduced comes back as the same implementation, not as a copy.
      EXPECT_EQ(bitmap.ReduceColors().GetImp(), bitmap.GetImp());
    }
  }
  EXPECT_TRUE(GBitmap().ReduceColors().IsNull());
}

// --------------------------------------------------------------- run length

GBitmap Decoded(uint32_t bits, uint32_t width, uint32_t height, const Bytes& stream) {
  GBitmapDescription d;
  d.bounds = GRect(0, 0, int16_t(width), int16_t(height));
  d.bitsPerPixel = bits;
  // Here 1 stands for the 4-bit run-length form and 2 for the 8-bit one, the opposite of the
  // numbers in a BMP header, which BmpFile writes.
  d.compression = bits == 4 ? 1 : 2;
  d.rowAlignment = 4;
  return Make(d, stream);
}

// Pixel values of every row (top-down in stream order), one byte a pixel.
Bytes Pixels(const GBitmap& b) {
  Bytes all;
  const uint32_t w = uint32_t(b.GetBounds().Width());
  for (uint32_t y = 0; y < uint32_t(b.GetBounds().Height()); ++y) {
    const Bytes row = Row(b, 0, w, y, 2);
    for (uint32_t x = 0; x < w; ++x) {
      // Two 4-bit pixels share a byte, the even column in the high half. This holds because the
      // row is read from column 0.
      all.push_back(b.GetStoredBitsPerPixel() == 4 ? uint8_t(x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4)
                                                   : row[x]);
    }
  }
  return all;
}

TEST(RunLength, EdgeCasesStayInsideThePicture) {
  struct Case {
    const char* what;
    uint32_t bits, width, height;
    Bytes stream;
    // One value a pixel, row after row; pixels the stream never reaches are expected to be 0.
    Bytes pixels;
  };
  // A nonzero count is followed by the value to repeat. After a 0, another 0 ends the row, 1 ends
  // the picture, 2 moves right and down by the next two bytes, and 3 or more copies that many
  // literal pixels, padded to an even number of bytes. In the delta case two pixels are written,
  // the position moves from column 2 of row 0 to column 3 of row 1, and the 7 lands at index 7.
  const Case cases[] = {
      {"worked example", 8, 4, 2, {3, 5, 0, 0, 2, 7, 0, 1}, {5, 5, 5, 0, 7, 7, 0, 0}},
      {"delta", 8, 4, 3, {2, 5, 0, 2, 1, 1, 1, 7, 0, 1}, {5, 5, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0}},
      {"run wraps", 8, 4, 2, {6, 9, 0, 1}, {9, 9, 9, 9, 9, 9, 0, 0}},
      {"run past the end", 8, 2, 2, {255, 4}, {4, 4, 4, 4}},
      {"delta past the end", 8, 2, 2, {0, 2, 255, 255, 1, 5}, {0, 0, 0, 0}},
      {"delta cut short", 8, 2, 2, {1, 3, 0, 2, 1}, {3, 0, 0, 0}},
      {"literal beyond the data", 8, 4, 1, {0, 255, 1, 2}, {1, 2, 0, 0}},
      {"literal padded", 8, 4, 1, {0, 3, 1, 2, 3, 0, 1, 4}, {1, 2, 3, 4}},
      {"nibbles", 4, 5, 1, {5, 0x12}, {1, 2, 1, 2, 1}},
      {"odd nibble literal", 4, 4, 1, {0, 3, 0x34, 0x50, 1, 0x60}, {3, 4, 5, 6}},
      {"empty picture", 8, 0, 0, {3, 5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GBitmap b = Decoded(c.bits, c.width, c.height, c.stream);
    // The stream is already decoded when the bitmap has been made, so it no longer counts as
    // compressed.
    EXPECT_FALSE(b.IsCompressed());
    EXPECT_EQ(Pixels(b), c.pixels);
  }
  // The worked example's buffer: three rows of 4, the last a spare.
  EXPECT_EQ(Decoded(8, 4, 2, {3, 5, 0, 0, 2, 7, 0, 1}).GetDataSize(), 12u);
}

// Python with Pillow, when the machine has it.
std::string Python() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    // The probe imports PIL rather than just starting Python, so an interpreter without Pillow
    // counts as absent.
    const std::string probe = std::string(python) + " -c 'import PIL' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return "";
}

// BMP fields are little-endian; Put32 relies on this and writes its low half first.
void Put16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& out, uint32_t v) { Put16(out, v & 0xFFFF), Put16(out, v >> 16); }

// A BMP file of a run-length stream (rows bottom-up, as BMP stores them).
Bytes BmpFile(uint32_t bits, uint32_t width, uint32_t height, const Bytes& stream) {
  const uint32_t colors = 1u << bits;
  // The pixel data starts after the 14-byte file header, the 40-byte info header and four bytes
  // for each palette entry: at 118 for 4 bits and 1078 for 8.
  const uint32_t offset = 14 + 40 + 4 * colors;
  Bytes f = {'B', 'M'};
  Put32(f, offset + uint32_t(stream.size()));
  Put32(f, 0);
  Put32(f, offset);
  Put32(f, 40), Put32(f, width), Put32(f, height);
  Put16(f, 1), Put16(f, bits);
  Put32(f, bits == 8 ? 1 : 2), Put32(f, uint32_t(stream.size()));
  Put32(f, 2835), Put32(f, 2835), Put32(f, colors), Put32(f, 0);
  // Entry i is the grey of level i, so a pixel gives the same byte whether it is read as an index
  // or as a grey level.
  for (uint32_t i = 0; i < colors; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  f.insert(f.end(), stream.begin(), stream.end());
  return f;
}

// Rows of encoded and literal runs that fill each row, then the end.
Bytes RandomStream(std::mt19937& random, uint32_t bits, uint32_t width, uint32_t height) {
  Bytes s;
  const uint32_t top = (1u << bits) - 1;
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t x = 0;
    while (x < width) {
      // The run is capped at what is left of the row, so none wraps; the wrapping cases are in the
      // hand-written table above.
      uint32_t n = std::min<uint32_t>(width - x, 1 + random() % 12);
      // Literal counts below 3 would be read as the end and move codes. From 4 up, the count stays
      // valid after it is rounded down to even.
      if (random() % 2 && n >= 4) {
        n &= ~1u;  // literal runs of whole bytes
        s.insert(s.end(), {0, uint8_t(n)});
        const uint32_t bytes = bits == 4 ? n / 2 : n;
        for (uint32_t i = 0; i < bytes; ++i) s.push_back(uint8_t(random() & (bits == 4 ? 0xFF : top)));
        // Only 4-bit runs get here with an odd number of bytes: six pixels take three, and the
        // padding byte makes four.
        if (bytes % 2) s.push_back(0);
      } else {
        s.insert(s.end(), {uint8_t(n), uint8_t(random() & (bits == 4 ? 0xFF : top))});
      }
      // Uses the rounded count, so a pixel dropped from a literal run is covered by the next run.
      x += n;
    }
    s.insert(s.end(), {0, 0});
  }
  s.insert(s.end(), {0, 1});
  return s;
}

TEST(RunLength, AgreesWithPillow) {
  const std::string python = Python();
  if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
  zktest::TempDir dir;
  std::mt19937 random(11);
  for (uint32_t bits : {4u, 8u}) {
    for (int i = 0; i < 6; ++i) {
      const uint32_t width = 1 + random() % 40, height = 1 + random() % 9;
      SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(width) + "x" + std::to_string(height));
      const Bytes stream = RandomStream(random, bits, width, height);
      const std::string bmp = dir.File("rle.bmp"), raw = dir.File("rle.raw");
      const Bytes file = BmpFile(bits, width, height, stream);
      // The stream is a temporary, closed at the end of this statement, so the file is complete
      // before Python opens it.
      std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
      const std::string command = python + " -c \"import sys; from PIL import Image; "
                                           "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).tobytes())\" " +
                                  bmp + " " + raw;
      ASSERT_EQ(std::system(command.c_str()), 0);
      std::ifstream in(raw, std::ios::binary);
      const Bytes pillow{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // Pillow answers rows top-down; the stream runs bottom-up.
      GBitmapDescription d;
      d.bounds = GRect(0, 0, int16_t(width), int16_t(height));
      d.bitsPerPixel = bits;
      d.compression = bits == 4 ? 1 : 2;
      d.bottomUp = 1;
      const GBitmap ours = Make(d, stream);
      EXPECT_EQ(Pixels(ours), pillow);
    }
  }
}

// ---------------------------------------------------------- colour reduction

GBitmap Colors(uint32_t width, uint32_t height, uint32_t distinct) {
  GBitmapDescription d;
  d.bounds = GRect(0, 0, int16_t(width), int16_t(height));
  d.bitsPerPixel = 24;
  // Without row padding, pixel i starts at byte 3 * i whatever the width.
  d.rowAlignment = 1;
  Bytes data(width * height * 3);
  for (uint32_t i = 0; i < width * height; ++i) {
    const uint32_t c = i % distinct;
    // The colour number is spread over blue and green, so colours 0 and 256 differ (green 0 and
    // 1); red is a constant 9.
    data[3 * i] = uint8_t(c), data[3 * i + 1] = uint8_t(c >> 8), data[3 * i + 2] = 9;
  }
  return Make(d, data);
}

TEST(ColorReduction, PaletteAndTwoColourImages) {
  const GBitmap three = Colors(100, 100, 3).ReduceColors();
  EXPECT_EQ(three.GetBitsPerPixel(), 8u);
  ASSERT_NE(three.GetPalette(), nullptr);
  EXPECT_EQ(three.GetPalette()->GetCount(), 3u);
  // Indexes are given out as colours first appear, so the row counts 0, 1, 2 and starts again.
  EXPECT_EQ(Row(three, 0, 4, 0, 2), (Bytes{0, 1, 2, 0}));

  const GBitmap two = Colors(100, 100, 2).ReduceColors();
  EXPECT_EQ(two.GetBitsPerPixel(), 1u);
  ASSERT_EQ(two.GetPalette()->GetCount(), 2u);
  const GRGBColor second = two.GetPalette()->At(1)->ToRGBColor();
  EXPECT_EQ(second.GetBlue(), 1);  // first-seen order
  EXPECT_EQ(second.GetRed(), 9);
  // The two colours alternate, so eight pixels pack into 01010101, which is 0x55.
  EXPECT_EQ(Row(two, 0, 8, 0, 2), (Bytes{0x55}));

  // 40,000 pixels are left alone even with two colours, while the 10,000 above are reduced: size
  // decides as well as the number of colours.
  const GBitmap big = Colors(200, 200, 2);
  EXPECT_EQ(big.ReduceColors().GetImp(), big.GetImp());
  // 257 colours are one more than an 8-bit index can tell apart.
  const GBitmap many = Colors(100, 100, 257);
  EXPECT_EQ(many.ReduceColors().GetImp(), many.GetImp());
}

// -------------------------------------------------------- stored refusals

TEST(BitmapStore, ForgedGeometryIsRefused) {
  GBitmapDescription d;
  d.bounds = GRect(0, 0, 4, 4);
  d.bitsPerPixel = 8;
  const GBitmap good = Make(d, Bytes(16, 3));
  const GBitmapImp& imp = *good.GetImp();
  const std::string bytes = zktest::Save(imp, zktest::StoredForm::kFile);
  // Offsets in the file form: magic 4, class id 2, persistable part 12,
  // version 4, owns 4, size 4, bounds 8, depth 1, planes 1, order 4,
  // compression 4, bottom-up 4, alignment 1, segment 2 + 4 + 2, unpacked
  // 4 + 4, stride 4, row bytes 4.
  const size_t sizeAt = 6 + 12 + 4 + 4, boundsAt = sizeAt + 4, strideAt = boundsAt + 8 + 2 + 12 + 1 + 8 + 8;
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // A height of 9 needs 36 bytes where 16 are stored; a stride of 9 does not match the 4 bytes of
  // a row; and 0x7F in the top byte of the size claims more than two billion bytes.
  const Case cases[] = {
      {"taller than the data", boundsAt + 6, 9},
      {"stride not of the width", strideAt, 9},
      {"data size beyond the file", sizeAt + 3, 0x7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the unchanged save, so only one byte is wrong at a time.
    std::string forged = bytes;
    forged[c.at] = char(c.value);
    bool clean = true;
    std::unique_ptr<RWCollectable> back(zktest::Restore(forged, zktest::StoredForm::kFile, &clean));
    EXPECT_EQ(back, nullptr);
  }
  // The unchanged bytes still restore, which shows that the refusals come from the forged byte and
  // not from the save.
  std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, zktest::StoredForm::kFile));
  EXPECT_NE(back, nullptr);
}

// ---------------------------------------------------------------- packing

// The LZW stream of a packed image unpacked again: the stated length, then
// the rows.
Bytes UnpackData(const GBitmap& b) {
  const uint8_t* d = b.GetData();
  // Below four bytes there is no length to read, and the unsigned subtraction further down would
  // wrap.
  if (!d || b.GetDataSize() < 4) return {};
  const uint32_t stated = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
  // The string is built with an explicit length, as packed data may hold zero bytes.
  std::istringstream in(std::string(reinterpret_cast<const char*>(d + 4), b.GetDataSize() - 4));
  std::ostringstream out;
  GLZWCodec codec;
  if (codec.Decompress(in, out) != 1) return {};
  const std::string rows = out.str();
  // A length that disagrees gives an empty result, like the other failures, which cannot equal the
  // nonempty pixels the test compares with.
  if (rows.size() != stated) return {};
  return Bytes(rows.begin(), rows.end());
}

// A band of the page: white, with a few rows of ink.
Bytes Band(uint32_t stride, uint32_t rows) {
  Bytes pixels(size_t{stride} * rows, 0xFF);
  // Ink falls on rows 10, 47 and 84; a band of ten rows or fewer stays white.
  for (uint32_t y = 10; y < rows; y += 37) {
    for (uint32_t x = 0; x < stride; ++x) pixels[size_t{y} * stride + x] = static_cast<uint8_t>(x * 7 + y);
  }
  return pixels;
}

TEST(BitmapPacking, PacksOnlyWhatUnpacksToTheSameRows) {
  GBitmapDescription colour;
  colour.bounds = GRect(0, 0, 1001, 120);  // 3003 bytes a row, stride 3004
  colour.bitsPerPixel = 24;
  GBitmapDescription grey;
  grey.bounds = GRect(0, 0, 700, 90);
  grey.bitsPerPixel = 8;
  grey.rowAlignment = 1;
  grey.bottomUp = 1;
  std::vector<const GColor*> entries;
  // The entries list holds only pointers, so both colours must live as long as it is used to build
  // palettes in the loop.
  const GRGBColor black(0, 0, 0, 255), white(255, 255, 255, 255);
  entries = {&black, &white};
  std::mt19937 random(7);
  Bytes noise(size_t{3004} * 120);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());

  struct Case {
    const char* what;
    GBitmapDescription d;
    Bytes pixels;
    bool palette;
    bool packs;
  };
  // Marked as packed although its bytes are plain rows: the flag alone must be enough for Packed
  // to hand the image back.
  GBitmapDescription packedAlready = grey;
  packedAlready.compression = GBitmapImp::kPacked;
  const Case cases[] = {
      {"24-bit band", colour, Band(3004, 120), false, true},
      {"8-bit bottom-up palette band", grey, Band(700, 90), true, true},
      {"noise does not shrink", colour, noise, false, false},
      {"too small to be worth it", grey, Band(700, 5), false, false},
      {"a spare row beyond the rows", grey, Band(700, 91), false, false},
      {"packed already", packedAlready, Band(700, 90), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GBitmapDescription d = c.d;
    // The palette goes into the loop's own copy of the description, so each image gets a new one.
    if (c.palette) d.palette = new GPaletteTable(entries);
    const GBitmap image = Make(d, c.pixels);
    ASSERT_FALSE(image.IsNull());
    const GBitmap packed = image.Packed();
    if (!c.packs) {
      // An image not worth packing comes back sharing its implementation, so a caller can tell by
      // the pointer that nothing was done.
      EXPECT_EQ(packed.GetImp(), image.GetImp());
      continue;
    }
    ASSERT_NE(packed.GetImp(), image.GetImp());
    EXPECT_EQ(packed.GetCompression(), GBitmapImp::kPacked);
    EXPECT_LT(packed.GetDataSize(), image.GetDataSize() / 4);
    // The stored rows return byte for byte, padding included and in stored order, so a bottom-up
    // image is not turned over.
    EXPECT_EQ(UnpackData(packed), c.pixels);
    EXPECT_TRUE(packed.GetBounds() == image.GetBounds());
    EXPECT_EQ(packed.GetStoredBitsPerPixel(), image.GetStoredBitsPerPixel());
    EXPECT_EQ(packed.GetRowAlignment(), image.GetRowAlignment());
    EXPECT_EQ(packed.GetRowStride(), image.GetRowStride());
    EXPECT_EQ(packed.IsBottomUp(), image.IsBottomUp());
    ASSERT_EQ(packed.GetPalette() != nullptr, c.palette);
    if (c.palette) {
      // The packed image has a palette of its own with equal colours, not a pointer to the first
      // image's.
      EXPECT_NE(packed.GetPalette(), image.GetPalette());
      EXPECT_TRUE(packed.GetPalette()->IsEqualTo(image.GetPalette()));
    }
    // The image itself is left as it was.
    EXPECT_EQ(image.GetCompression(), GBitmapImp::kNone);
    EXPECT_EQ(Row(image, 0, 4, 10, GBitmap::kColor).size(), image.GetSpanBytes(0, 4));
  }
}

}  // namespace bitmap_test
}  // namespace
