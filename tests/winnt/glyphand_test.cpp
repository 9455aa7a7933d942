// Glyphs composed into a white one-bit bitmap, at every kind of position,
// against a pixel-by-pixel reference.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/engine/ddi.h"
#include "winnt/glyphand.h"

namespace {
namespace glyphand_test {

// Fills bitmaps with ones, composes glyphs into them with AndInvertedGlyph and checks the result.
// Pixel reads one bit, the leftmost being the high bit of its byte, and the first test compares it
// over the whole bitmap with what the inGlyph lambda finds in the glyph's own rows. The second
// test expects an 8-bit bitmap, a zero-sized glyph and a null surface to leave every byte at 0xFF.
bool Pixel(const SURFOBJ* so, LONG x, LONG y) {
  const auto* row = static_cast<const uint8_t*>(so->pvScan0) + y * so->lDelta;
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

TEST(GlyphComposition, ClearsTheGlyphsPixelsOnly) {
  constexpr LONG kW = 11, kH = 5;
  // Glyph rows of 2 bytes; the bits past its width are junk that must not
  // show.
  std::vector<uint8_t> storage(sizeof(GLYPHBITS) + 2 * kH);
  auto* glyph = reinterpret_cast<GLYPHBITS*>(storage.data());
  glyph->sizlBitmap = SIZEL{kW, kH};
  const uint8_t rows[kH][2] = {{0xFF, 0xFF}, {0x80, 0x3F}, {0x55, 0xA0}, {0x01, 0x20}, {0x00, 0x00}};
  std::memcpy(glyph->aj, rows, sizeof rows);
  auto inGlyph = [&](LONG gx, LONG gy) {
    return gx >= 0 && gx < kW && gy >= 0 && gy < kH && ((rows[gy][gx / 8] >> (7 - gx % 8)) & 1);
  };
  // In the 37 by 20 bitmap, (-11, 0) and (37, 0) miss altogether, (26, 6) ends exactly at the
  // right edge, and (36, 19) leaves only the glyph's first pixel inside.
  const POINTL positions[] = {{0, 0},  {3, 2},   {-5, 1}, {30, 17}, {-11, 0},
                              {36, 19}, {8, -3}, {37, 0}, {-9, -4}, {26, 6}};
  for (const POINTL& at : positions) {
    SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
    HBITMAP h = EngCreateBitmap(SIZEL{37, 20}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    SURFOBJ* so = EngLockSurface(h);
    std::memset(so->pvBits, 0xFF, so->cjBits);
    AndInvertedGlyph(so, at, glyph);
    int cleared = 0;
    for (LONG y = 0; y < 20; ++y) {
      for (LONG x = 0; x < 37; ++x) {
        const bool expected = !inGlyph(x - at.x, y - at.y);
        ASSERT_EQ(Pixel(so, x, y), expected) << x << "," << y;
        cleared += !expected;
      }
    }
    // At (3, 2) the whole glyph is inside, so its rows clear 11 + 2 + 6 + 2 + 0 = 21 pixels.
    if (at.x == 3) {
      EXPECT_EQ(cleared, 21);  // every set bit within the width
    }
    EngUnlockSurface(so);
    EngDeleteSurface(h);
  }
}

TEST(GlyphComposition, LeavesOtherFormatsAndEmptyGlyphs) {
  GLYPHBITS empty{};
  HBITMAP h = EngCreateBitmap(SIZEL{8, 2}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* so = EngLockSurface(h);
  std::memset(so->pvBits, 0xFF, so->cjBits);
  std::vector<uint8_t> storage(sizeof(GLYPHBITS) + 2);
  auto* glyph = reinterpret_cast<GLYPHBITS*>(storage.data());
  glyph->sizlBitmap = SIZEL{8, 2};
  glyph->aj[0] = 0xFF;
  glyph->aj[1] = 0xFF;
  AndInvertedGlyph(so, POINTL{0, 0}, glyph);
  AndInvertedGlyph(so, POINTL{0, 0}, &empty);
  AndInvertedGlyph(nullptr, POINTL{0, 0}, glyph);
  for (ULONG i = 0; i < so->cjBits; ++i) EXPECT_EQ(static_cast<uint8_t*>(so->pvBits)[i], 0xFF);
  EngUnlockSurface(so);
  EngDeleteSurface(h);
}

}  // namespace glyphand_test
}  // namespace
