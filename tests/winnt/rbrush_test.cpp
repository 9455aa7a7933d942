// The realised-brush record written through the engine's brush objects,
// byte for byte, and the pattern paints made from it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "config/color.h"
#include "config/palette.h"
#include "jobstream/bitmap.h"
#include "jobstream/hatch.h"
#include "jobstream/rpaint.h"
#include "platform/engine/engobj.h"
#include "winnt/rbrush.h"

namespace {
namespace rbrush_test {

// Checks the block that GRealizedBrush writes into an engine brush, and the paints and hatch
// bitmaps made from it. Allocate has to come before Fill, and ToPaint reads the finished block;
// the tests follow that order and also check what happens when a step is refused or the block is
// damaged. Pattern and Engine supply the surface, brush and colour table that a realisation needs.
// The fields are read here byte by byte as little-endian, so the expected layout depends on
// neither alignment nor the host's byte order.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// An engine bitmap whose bytes count up from seed.
struct Pattern {
  HBITMAP handle = nullptr;
  SURFOBJ* so = nullptr;
  Pattern(LONG cx, LONG cy, ULONG format, FLONG flags, uint8_t seed) {
    // Width 0 with null bits leaves the row stride and the storage to the engine, so sizes are
    // taken from cjBits, not from cx. A 3 by 2 bitmap at 8 bits has rows of 4 bytes, 8 in all.
    handle = EngCreateBitmap(SIZEL{cx, cy}, 0, format, flags, nullptr);
    so = EngLockSurface(handle);
    auto* bits = static_cast<uint8_t*>(so->pvBits);
    // The value wraps at 256: with seed 0x40, byte 192 is 0 again.
    for (ULONG i = 0; i < so->cjBits; ++i) bits[i] = static_cast<uint8_t>(seed + i);
  }
  // The surface is unlocked before its handle is deleted, because so is not usable once the bitmap
  // is gone.
  ~Pattern() {
    EngUnlockSurface(so);
    EngDeleteSurface(handle);
  }
};

// Owns a brush and a translation from palette index to colour for one test. The record lives in
// the brush's realized storage, so this object has to outlive the use of any GRealizedBrush made
// on it.
struct Engine {
  zkeng::Brush* brush = zkeng::CreateBrush();
  zkeng::Xlate* xlate;
  explicit Engine(const std::vector<ULONG>& table)
      : xlate(zkeng::CreateTableXlate(PAL_INDEXED, PAL_BGR, table)) {}
  ~Engine() {
    zkeng::DeleteBrush(brush);
    zkeng::DeleteXlate(xlate);
  }
  XLATEOBJ* xo() { return &xlate->xo; }
};

// Packs a colour as 0xRRGGBB, the same order as the table entries given to Engine, so the two
// compare directly.
uint32_t ColorBytes(const GColor* c) {
  const GRGBColor rgb = c->ToRGBColor();
  return uint32_t{rgb.GetRed()} << 16 | uint32_t{rgb.GetGreen()} << 8 | rgb.GetBlue();
}

TEST(RealizedBrush, PatternRecordLayout) {
  struct Case {
    const char* what;
    LONG cx, cy;
    ULONG format;
    FLONG flags;
    std::vector<ULONG> palette;
    uint16_t bits;
  };
  const Case cases[] = {
      {"8 bit bottom-up, two entries", 3, 2, BMF_8BPP, 0, {0x112233, 0xA0B0C0}, 8},
      {"1 bit top-down", 8, 8, BMF_1BPP, BMF_TOPDOWN, {0, 0xFFFFFF}, 1},
      {"4 bit", 5, 3, BMF_4BPP, BMF_TOPDOWN, std::vector<ULONG>(16, 0x010203), 4},
      {"16 bit, no palette", 2, 2, BMF_16BPP, 0, {}, 16},
      {"24 bit, no palette", 3, 1, BMF_24BPP, BMF_TOPDOWN, {}, 24},
      {"32 bit is an unknown depth", 2, 2, BMF_32BPP, BMF_TOPDOWN, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(c.palette);
    Pattern p(c.cx, c.cy, c.format, c.flags, 0x40);
    GRealizedBrush r;
    ASSERT_TRUE(r.Allocate(&e.brush->bo, p.so, e.xo()));
    // HS_DDI_MAX, expected as 6 at offset 10, marks a pattern; the hatch styles take the values
    // below it.
    ASSERT_TRUE(r.Fill(p.so, e.xo(), HS_DDI_MAX));
    const auto* b = static_cast<const uint8_t*>(e.brush->bo.pvRbrush);
    ASSERT_EQ(b, r.GetBlock());
    const uint32_t n = static_cast<uint32_t>(c.palette.size());
    // 24 bytes of header, 4 for each palette entry, the pixels, 3 more bytes and a 4-byte marker.
    // For the 3 by 2 case that is 8 + 8 + 31 = 47: the palette starts at 24, the pixels at 32 and
    // the marker at 43.
    const uint32_t size = p.so->cjBits + 4 * n + 31;
    EXPECT_EQ(e.brush->realized.size(), size);
    EXPECT_EQ(std::memcmp(b, "MHFD", 4), 0);
    EXPECT_EQ(Le32(b + 4), size);
    EXPECT_EQ(Le16(b + 8), n);
    EXPECT_EQ(Le16(b + 10), 6);
    // A 32-bit pattern is stored with depth 0, yet a paint with all its pixel bytes is still made
    // from it below.
    EXPECT_EQ(Le16(b + 12), c.bits);
    // Height is stored before width.
    EXPECT_EQ(Le16(b + 14), c.cy);
    EXPECT_EQ(Le16(b + 16), c.cx);
    EXPECT_EQ(Le16(b + 18), p.so->cjBits);
    // The field is 1 for a bottom-up pattern, the reverse sense of BMF_TOPDOWN.
    EXPECT_EQ(Le32(b + 20), (c.flags & BMF_TOPDOWN) ? 0u : 1u);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(Le32(b + 24 + 4 * i), c.palette[i]) << i;
    EXPECT_EQ(std::memcmp(b + 24 + 4 * n, p.so->pvBits, p.so->cjBits), 0);
    EXPECT_EQ(Le32(b + size - 4), GRealizedBrush::kMarker);
    EXPECT_TRUE(r.IsValid());
    std::unique_ptr<GRasterPaint> paint(r.ToPaint());
    ASSERT_TRUE(paint);
    const GBitmap bm = paint->GetBitmap();
    EXPECT_EQ(bm.GetBounds(), GRect(0, 0, static_cast<int16_t>(c.cx), static_cast<int16_t>(c.cy)));
    EXPECT_EQ(bm.GetDataSize(), p.so->cjBits);
    EXPECT_EQ(bm.GetPalette() != nullptr, n != 0);
  }
}

TEST(RealizedBrush, PatternPaintOutlivesTheBrush) {
  Engine e({0x112233, 0xA0B0C0});
  Pattern p(3, 2, BMF_8BPP, 0, 0x40);
  GRealizedBrush r;
  ASSERT_TRUE(r.Allocate(&e.brush->bo, p.so, e.xo()));
  ASSERT_TRUE(r.Fill(p.so, e.xo(), HS_DDI_MAX));
  std::unique_ptr<GRasterPaint> paint(r.ToPaint());
  ASSERT_TRUE(paint);
  EXPECT_FALSE(paint->IsHatch());
  EXPECT_FALSE(paint->IsMask());
  // The engine drops the record (a new realisation overwrites it).
  std::memset(e.brush->realized.data(), 0xEE, e.brush->realized.size());
  e.brush->realized.assign(1, 0);
  const GBitmap bm = paint->GetBitmap();
  EXPECT_EQ(bm.GetBounds().right, 3);
  EXPECT_EQ(bm.GetBounds().bottom, 2);
  EXPECT_EQ(bm.GetStoredBitsPerPixel(), 8u);
  EXPECT_EQ(bm.IsBottomUp(), 1);
  EXPECT_EQ(bm.GetRowAlignment(), 4u);
  ASSERT_EQ(bm.GetDataSize(), p.so->cjBits);
  // The rows are kept in stored order: the bitmap is marked bottom-up instead of being flipped.
  EXPECT_EQ(std::memcmp(bm.GetData(), p.so->pvBits, p.so->cjBits), 0);
  ASSERT_NE(bm.GetPalette(), nullptr);
  ASSERT_EQ(bm.GetPalette()->GetCount(), 2u);
  EXPECT_EQ(ColorBytes(bm.GetPalette()->At(0)), 0x112233u);
  EXPECT_EQ(ColorBytes(bm.GetPalette()->At(1)), 0xA0B0C0u);
  // The table entry has 0 in its high byte, so the 255 is put in when the paint is made.
  EXPECT_EQ(bm.GetPalette()->At(1)->GetFourthByte(), 255);
}

TEST(RealizedBrush, HatchRecordsAndPaints) {
  struct Case {
    ULONG engineStyle;
    int32_t patternStyle;
  };
  // The engine and GHatchPattern each have their own style constants, so they are paired by name
  // instead of being taken as equal numbers.
  const Case cases[] = {
      {HS_HORIZONTAL, GHatchPattern::kHorizontal},
      {HS_VERTICAL, GHatchPattern::kVertical},
      {HS_FDIAGONAL, GHatchPattern::kForwardDiagonal},
      {HS_BDIAGONAL, GHatchPattern::kBackwardDiagonal},
      {HS_CROSS, GHatchPattern::kCross},
      {HS_DIAGCROSS, GHatchPattern::kDiagonalCross},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engineStyle);
    Engine e({0xFFFFFF, 0x0000FF});  // background white, lines blue
    Pattern p(8, 8, BMF_1BPP, BMF_TOPDOWN, 0);
    GRealizedBrush r;
    ASSERT_TRUE(r.Allocate(&e.brush->bo, p.so, e.xo()));
    ASSERT_TRUE(r.Fill(p.so, e.xo(), c.engineStyle));
    const auto* b = static_cast<const uint8_t*>(r.GetBlock());
    EXPECT_EQ(Le16(b + 10), c.engineStyle);
    EXPECT_EQ(Le16(b + 12), 1);
    // A hatch record stores no height, width or pixel size, since the image comes from
    // GHatchPattern; the OR is 0 only if all three are.
    EXPECT_EQ(Le16(b + 14) | Le16(b + 16) | Le16(b + 18), 0);
    EXPECT_TRUE(r.IsValid());
    std::unique_ptr<GRasterPaint> paint(r.ToPaint());
    ASSERT_TRUE(paint);
    EXPECT_TRUE(paint->IsHatch());
    EXPECT_TRUE(paint->IsMask());
    const GBitmap bm = paint->GetBitmap();
    ASSERT_EQ(bm.GetDataSize(), 8u);
    EXPECT_EQ(std::memcmp(bm.GetData(), GHatchPattern::Rows(c.patternStyle), 8), 0);
    ASSERT_NE(bm.GetPalette(), nullptr);
    // The order is swapped against the table, where entry 0 is the background and entry 1 the
    // line: the hatch images draw lines with 0 bits, so the line colour has to be palette entry 0.
    EXPECT_EQ(ColorBytes(bm.GetPalette()->At(0)), 0x0000FFu);  // line colour
    EXPECT_EQ(ColorBytes(bm.GetPalette()->At(1)), 0xFFFFFFu);
  }
}

TEST(RealizedBrush, RefusesWhatTheRecordCannotHold) {
  Engine e({1, 2});
  {
    // More than 65535 bytes of pixels do not fit the 16-bit size.
    Pattern big(300, 300, BMF_8BPP, BMF_TOPDOWN, 0);
    GRealizedBrush r;
    // 300 rows of 300 bytes make 90000. After the refusal r stays empty, and Fill and ToPaint fail
    // cleanly instead of using a missing block.
    EXPECT_FALSE(r.Allocate(&e.brush->bo, big.so, e.xo()));
    EXPECT_EQ(r.GetBlock(), nullptr);
    EXPECT_FALSE(r.Fill(big.so, e.xo(), HS_DDI_MAX));
    EXPECT_EQ(r.ToPaint(), nullptr);
  }
  {
    // A brush the engine did not make gets no block.
    BRUSHOBJ forged{};
    GRealizedBrush r;
    EXPECT_FALSE(r.Allocate(&forged, nullptr, nullptr));
  }
  {
    // Allocated for a small pattern, asked to hold a larger one.
    Pattern small(2, 2, BMF_8BPP, BMF_TOPDOWN, 0);
    Pattern larger(16, 16, BMF_8BPP, BMF_TOPDOWN, 0);
    GRealizedBrush r;
    ASSERT_TRUE(r.Allocate(&e.brush->bo, small.so, e.xo()));
    // The block was sized for 8 bytes of pixels and this pattern has 256, so Fill has to check
    // against what was allocated, not just copy.
    EXPECT_FALSE(r.Fill(larger.so, e.xo(), HS_DDI_MAX));
    EXPECT_FALSE(r.Fill(nullptr, e.xo(), HS_DDI_MAX));
  }
}

TEST(RealizedBrush, DamagedRecords) {
  Engine e({0x102030, 0x405060});
  Pattern p(4, 4, BMF_8BPP, BMF_TOPDOWN, 7);
  GRealizedBrush r;
  ASSERT_TRUE(r.Allocate(&e.brush->bo, p.so, e.xo()));
  ASSERT_TRUE(r.Fill(p.so, e.xo(), HS_DDI_MAX));
  auto* b = static_cast<uint8_t*>(r.GetBlock());
  // A spoiled end marker: not valid, still used.
  b[r.GetSize() - 1] ^= 0xFF;
  EXPECT_FALSE(r.IsValid());
  std::unique_ptr<GRasterPaint> paint(r.ToPaint());
  EXPECT_TRUE(paint);
  b[r.GetSize() - 1] ^= 0xFF;
  EXPECT_TRUE(r.IsValid());
  // Spoils the first byte of the signature, which IsValid checks as well as the end marker.
  b[0] = 0;
  EXPECT_FALSE(r.IsValid());
  // A palette count that runs past the block's size gives no paint.
  b[8] = 0xFF;
  b[9] = 0xFF;
  EXPECT_EQ(r.ToPaint(), nullptr);
  EXPECT_EQ(r.GetData(), nullptr);
  // Even entry 0, whose bytes are still intact, reads as 0 once the count is impossible.
  EXPECT_EQ(r.GetPaletteEntry(0), 0u);
}

// The engine asks the driver to realise a brush when a drawing call needs
// its pattern; the block it keeps is the record the paint is made from.
BOOL Realize(BRUSHOBJ* brush, SURFOBJ*, SURFOBJ* pattern, SURFOBJ*, XLATEOBJ* xlate, ULONG hatch) {
  // The block belongs to the brush, not to r, so it is still there after this function returns.
  GRealizedBrush r;
  // Fill needs the block from Allocate, so it is skipped when that fails, and the engine is told
  // of either failure.
  return r.Allocate(brush, pattern, xlate) && r.Fill(pattern, xlate, hatch);
}

TEST(RealizedBrush, EngineRealisesThroughTheRecord) {
  Engine e({0xFF0000, 0x00FF00});
  Pattern target(16, 16, BMF_24BPP, BMF_TOPDOWN, 0);
  Pattern p(8, 8, BMF_1BPP, BMF_TOPDOWN, 0);
  // This value means that the brush has no solid colour, so drawing with it needs a realised
  // pattern.
  e.brush->bo.iSolidColor = 0xFFFFFFFF;
  e.brush->realize = Realize;
  e.brush->target = target.so;
  e.brush->hatch = HS_DIAGCROSS;
  e.brush->pattern = p.so;
  e.brush->xlate = e.xlate;
  // Calls Realize with the target, pattern, translation and hatch set above, and returns the block
  // it left in the brush.
  void* block = BRUSHOBJ_pvGetRbrush(&e.brush->bo);
  ASSERT_NE(block, nullptr);
  // Wraps the existing block without allocating, as a later drawing call would have to when it
  // gets just the pointer.
  const GRealizedBrush r(block);
  EXPECT_TRUE(r.IsValid());
  EXPECT_EQ(r.GetKind(), HS_DIAGCROSS);
  EXPECT_EQ(r.GetPaletteEntry(1), 0x00FF00u);
  std::unique_ptr<GRasterPaint> paint(r.ToPaint());
  ASSERT_TRUE(paint);
  EXPECT_EQ(std::memcmp(paint->GetBitmap().GetData(),
                        GHatchPattern::Rows(GHatchPattern::kDiagonalCross), 8),
            0);
}

TEST(HatchPattern, ImagesAndColours) {
  const GRGBColor line(1, 2, 3, 255), back(250, 251, 252, 255);
  // 0 to 4 are used as they are; -1, 5, 6 and 99 all have to give the cross image instead of
  // reading outside the styles.
  for (int32_t style : {-1, 0, 1, 2, 3, 4, 5, 6, 99}) {
    SCOPED_TRACE(style);
    const GHatchPattern h(style, line, back);
    ASSERT_FALSE(h.IsNull());
    // A hatch reports the class of a plain bitmap, so code that goes by ClassId treats it as one.
    EXPECT_EQ(h.ClassId(), GBitmap::kClassId);
    EXPECT_EQ(h.GetBounds().right, 8);
    EXPECT_EQ(h.GetBounds().bottom, 8);
    EXPECT_EQ(h.GetStoredBitsPerPixel(), 1u);
    EXPECT_EQ(h.GetRowAlignment(), 1u);
    EXPECT_EQ(h.IsBottomUp(), 0);
    const int32_t expected = style >= 0 && style <= 4 ? style : GHatchPattern::kCross;
    ASSERT_EQ(h.GetDataSize(), 8u);
    EXPECT_EQ(std::memcmp(h.GetData(), GHatchPattern::Rows(expected), 8), 0);
    ASSERT_EQ(h.GetPalette()->GetCount(), 2u);
    EXPECT_EQ(ColorBytes(h.GetPalette()->At(0)), 0x010203u);
    EXPECT_EQ(ColorBytes(h.GetPalette()->At(1)), 0xFAFBFCu);
  }
  // The rows as drawn: the horizontal hatch has two line rows on top.
  const uint8_t horizontal[8] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t forward[8] = {0x3F, 0x9F, 0xCF, 0xE7, 0xF3, 0xF9, 0xFC, 0x7E};
  const uint8_t diagonalCross[8] = {0x27, 0x8F, 0x8F, 0x27, 0x72, 0xF8, 0xF8, 0x72};
  EXPECT_EQ(std::memcmp(GHatchPattern::Rows(0), horizontal, 8), 0);
  EXPECT_EQ(std::memcmp(GHatchPattern::Rows(2), forward, 8), 0);
  EXPECT_EQ(std::memcmp(GHatchPattern::Rows(4), diagonalCross, 8), 0);
}

}  // namespace rbrush_test
}  // namespace
