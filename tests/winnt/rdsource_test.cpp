// Block-transfer sources: engine surfaces of every shareable format become
// bitmaps whose rows read back as the surface's pixels (mirrored when
// asked), their translations become palettes, deep sources become packed
// grey images, and surfaces whose fields disagree are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/color.h"
#include "config/grayconv.h"
#include "config/palette.h"
#include "persist/lzw.h"
#include "platform/engine/engobj.h"
#include "rw/rwerr.h"
#include "winnt/rdsource.h"
#include "casename.h"

namespace {
namespace rdsource_test {

// An engine bitmap filled with a pattern that differs in every pixel.
class Surface {
 public:
  // A stride of 0 and a null buffer leave the row layout and the memory to the engine, so tests
  // read the stride from lDelta. Tests that need a stride of their own create the surface by hand.
  Surface(ULONG format, LONG w, LONG h, bool topDown = true) {
    hsurf_ = EngCreateBitmap(SIZEL{w, h}, 0, format, topDown ? BMF_TOPDOWN : 0, nullptr);
    so_ = EngLockSurface(hsurf_);
    auto* bytes = static_cast<uint8_t*>(so_->pvBits);
    // Since 37 is odd, 256 successive bytes all differ: byte 0 holds 11, byte 1 holds 48 and byte
    // 7 holds 270 - 256 = 14. Row padding is filled too, so a conversion that let padding into the
    // picture would show up in the comparison.
    for (ULONG i = 0; i < so_->cjBits; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  // The lock goes before the surface it belongs to. A GBitmap may share these pixels, so the tests
  // declare the bitmap after its Surface, which makes it go first.
  ~Surface() {
    EngUnlockSurface(so_);
    EngDeleteSurface(hsurf_);
  }
  SURFOBJ* so() const { return so_; }
  // Row y of the picture (0 the top), as stored.
  const uint8_t* Row(LONG y) const { return static_cast<const uint8_t*>(so_->pvScan0) + int64_t{so_->lDelta} * y; }

 private:
  HSURF hsurf_;
  SURFOBJ* so_;
};

// Works for surface rows and for extracted bitmap rows alike, so both sides of a comparison are
// decoded by the same rules. The row pointer must be the row's first byte, and x is not checked
// against the width.
uint32_t Pixel(const uint8_t* row, uint32_t bits, LONG x) {
  switch (bits) {
    // The leftmost pixel is the highest bit: x = 10 is read from byte 1, shifted down by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // Even pixels sit in the high half of the byte and odd ones in the low half, so x = 3 is the
    // low half of byte 1.
    case 4: return (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4;
    default: {
      uint32_t v = 0;
      // Byte b lands at bit 8 * b, lowest first. Three bytes stored as blue, green, red therefore
      // give 0xRRGGBB.
      for (uint32_t b = 0; b < bits / 8; ++b) v |= uint32_t{row[x * (bits / 8) + b]} << (8 * b);
      return v;
    }
  }
}

// Pixel x of bitmap row y, read through the bitmap's own row extraction
// (colour mode keeps indices; deep pixels as blue, green, red bytes).
uint32_t BitmapPixel(const GBitmap& b, LONG x, LONG y) {
  // GetScanline is asked for the full width from column 0 even though one pixel is wanted, so the
  // buffer is sized for a whole row.
  std::vector<uint8_t> row(b.GetSpanBytes(0, uint32_t(b.GetBounds().Width())) + 8);
  b.GetScanline(row.data(), 0, uint32_t(b.GetBounds().Width()), uint32_t(y), GBitmap::kColor);
  // This is the depth the extracted row has, not the stored one that GetStoredBitsPerPixel
  // reports. Sources of 16 and 32 bits must come out as 24 here to match Expected.
  const uint32_t bits = b.GetBitsPerPixel();
  return Pixel(row.data(), bits, x);
}

// The surface pixel as the bitmap shows it: deep pixels as 24-bit blue,
// green, red.
uint32_t Expected(const Surface& s, uint32_t bits, LONG x, LONG y) {
  const uint32_t v = Pixel(s.Row(y), bits, x);
  if (bits == 16) {
    // Integer division makes the factor 8, so a full channel of 31 becomes 248 and not 255. A
    // pixel of 0x7FFF is expected as 0xF8F8F8, and bit 15 has no influence.
    auto scale = [](uint32_t c) { return (c * (255 / 31)) & 0xFF; };
    return scale(v & 0x1F) | scale((v >> 5) & 0x1F) << 8 | scale((v >> 10) & 0x1F) << 16;
  }
  // The fill pattern puts values into the fourth byte of 32-bit pixels too, and they must not
  // reach the picture. Indexed pixels and 24-bit ones are compared unchanged.
  return bits == 32 ? v & 0xFFFFFF : v;
}

// The depth in bits must agree with the format, because the test decodes the surface with it. The
// storage direction and the two mirrors are independent: mirrors refer to the picture as seen,
// whichever way its rows are stored.
struct FormatCase {
  ULONG format;
  uint32_t bits;
  LONG width;
  bool topDown;
  bool xMirror;
  bool yMirror;
};

class SourceFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SourceFormats, RowsReadBackAsTheSurfacePixels) {
  const FormatCase& c = GetParam();
  const LONG h = 5;
  Surface s(c.format, c.width, h, c.topDown);
  GSourceRequest request;
  request.xMirror = c.xMirror;
  request.yMirror = c.yMirror;
  // Without a translation the bitmap gets its pixels only, so indexed formats are compared by
  // index and not by colour.
  const GBitmap b = SourceToBitmap(s.so(), nullptr, request);
  ASSERT_FALSE(b.IsNull());
  EXPECT_EQ(b.GetBounds(), GRect(0, 0, static_cast<int16_t>(c.width), h));
  EXPECT_EQ(b.GetStoredBitsPerPixel(), c.bits);
  // Shared pixels unless a mirrored copy was needed.
  EXPECT_EQ(b.GetData() == s.so()->pvBits, !c.xMirror);
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < c.width; ++x) {
      const LONG sx = c.xMirror ? c.width - 1 - x : x;
      // A vertical mirror alone must still share the surface's memory, as the check above demands,
      // so the flip has to come from the order in which rows are read. With five rows, row 0 shows
      // surface row 4 and row 2 stays in place.
      const LONG sy = c.yMirror ? h - 1 - y : y;
      ASSERT_EQ(BitmapPixel(b, x, y), Expected(s, c.bits, sx, sy)) << x << "," << y;
    }
  }
}

// Each format appears once stored top-down and once bottom-up. The narrow widths leave rows that
// end inside a byte or before a four-byte boundary: 13 one-bit pixels use 5 bits of their second
// byte, 7 four-bit pixels end in half a byte, and 5 pixels of 24 bits take 15 bytes. A horizontal
// mirror must start from the last real pixel and not from the padding.
INSTANTIATE_TEST_SUITE_P(
    Formats, SourceFormats,
    ::testing::Values(FormatCase{BMF_1BPP, 1, 13, true, false, false},
                      FormatCase{BMF_1BPP, 1, 13, false, true, false},
                      FormatCase{BMF_4BPP, 4, 7, true, true, true},
                      FormatCase{BMF_4BPP, 4, 7, false, false, false},
                      FormatCase{BMF_8BPP, 8, 6, false, false, true},
                      FormatCase{BMF_8BPP, 8, 6, true, true, false},
                      FormatCase{BMF_16BPP, 16, 3, true, false, false},
                      FormatCase{BMF_16BPP, 16, 3, false, true, true},
                      FormatCase{BMF_24BPP, 24, 5, true, false, true},
                      FormatCase{BMF_24BPP, 24, 5, false, true, false},
                      FormatCase{BMF_32BPP, 32, 4, false, false, false},
                      FormatCase{BMF_32BPP, 32, 4, true, true, true}));

TEST(SourceToBitmap, AStrideWiderThanTheRowsIsCopiedToTheBitmapLayout) {
  const LONG w = 3, h = 4;  // 9 bytes of pixels a row, stride 16
  // Rounding 9 bytes up to a multiple of four gives 12, so a stride of 16 leaves a further four
  // bytes unused in each row.
  HSURF hs = EngCreateBitmap(SIZEL{w, h}, 16, BMF_24BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* so = EngLockSurface(hs);
  auto* bytes = static_cast<uint8_t*>(so->pvBits);
  for (ULONG i = 0; i < so->cjBits; ++i) bytes[i] = static_cast<uint8_t>(i);
  const GBitmap b = SourceToBitmap(so, nullptr, GSourceRequest{});
  ASSERT_FALSE(b.IsNull());
  // Different addresses show that the rows were copied instead of shared, which also lets the
  // bitmap outlive the surface deleted at the end of the test.
  EXPECT_NE(b.GetData(), so->pvBits);
  for (LONG y = 0; y < h; ++y) {
    uint8_t row[9];
    // The buffer holds exactly the 9 pixel bytes, so the extraction must leave the padding out,
    // both in what it writes and in the count it returns.
    ASSERT_EQ(b.GetScanline(row, 0, w, uint32_t(y), GBitmap::kColor), 9u);
    // Each byte holds its own offset, so row 1 must read 16 to 24. Rows taken 12 bytes apart would
    // give 12 to 20 and fail.
    EXPECT_EQ(0, std::memcmp(row, bytes + 16 * y, 9)) << y;
  }
  EngUnlockSurface(so);
  EngDeleteSurface(hs);
}

// Hand-made surface records over a buffer of their own: the engine never
// checks them, the conversion must.
struct BadSurface {
  const char* what;
  // Receives a sound record and changes as few fields as it takes to break one rule. The buffer is
  // passed along so that a case can move pvScan0 within it.
  void (*spoil)(SURFOBJ&, uint8_t* buffer);
};

class RefusedSources : public ::testing::TestWithParam<BadSurface> {};

TEST_P(RefusedSources, AreRefusedWithAnInputError) {
  static uint8_t buffer[4 * 8];
  SURFOBJ so{};
  so.sizlBitmap = SIZEL{4, 8};
  so.iBitmapFormat = BMF_8BPP;
  so.lDelta = 4;
  so.cjBits = sizeof buffer;
  so.pvBits = buffer;
  so.pvScan0 = buffer;
  so.fjBitmap = BMF_TOPDOWN;
  // The unspoiled record is a top-down picture of 4 by 8 bytes, and it must pass first. Otherwise
  // a refusal below could come from the base record and prove nothing about the spoiled field.
  ASSERT_TRUE(IsSoundSource(&so));
  GetParam().spoil(so, buffer);
  EXPECT_FALSE(IsSoundSource(&so));
  // The error count outlives single tests, so it is cleared right before the conversion. The exact
  // count of 1 then also shows that one bad source is not reported twice.
  RWClearInputErrors();
  EXPECT_TRUE(SourceToBitmap(&so, nullptr, GSourceRequest{}).IsNull());
  EXPECT_EQ(RWInputErrorCount(), 1u);
}

// Where one change would upset a second field, that field is adjusted too, so that a single rule
// is tested. A stride of 3 comes with 3 * 8 = 24 bytes and fails because a row needs 4. The
// 32768-wide record states 0x8000 * 8 = 0x40000 bytes and fails on its width, one more than a
// signed 16-bit coordinate holds. The bottom-up record starts correctly at byte 28, but keeps the
// top-down flag.
INSTANTIATE_TEST_SUITE_P(
    Fields, RefusedSources,
    ::testing::Values(
        BadSurface{"fewer bytes than rows", [](SURFOBJ& s, uint8_t*) { s.cjBits = 31; }},
        BadSurface{"stride shorter than a row", [](SURFOBJ& s, uint8_t*) { s.lDelta = 3; s.cjBits = 24; }},
        BadSurface{"wider than its stride", [](SURFOBJ& s, uint8_t*) { s.sizlBitmap.cx = 5; }},
        BadSurface{"zero height", [](SURFOBJ& s, uint8_t*) { s.sizlBitmap.cy = 0; }},
        BadSurface{"32768 wide", [](SURFOBJ& s, uint8_t*) { s.sizlBitmap.cx = 0x8000; s.lDelta = 0x8000; s.cjBits = 0x40000; }},
        BadSurface{"no pixels", [](SURFOBJ& s, uint8_t*) { s.pvBits = nullptr; }},
        BadSurface{"first row elsewhere", [](SURFOBJ& s, uint8_t* b) { s.pvScan0 = b + 4; }},
        BadSurface{"bottom-up rows marked top-down", [](SURFOBJ& s, uint8_t* b) { s.lDelta = -4; s.pvScan0 = b + 28; }},
        BadSurface{"top-down rows marked bottom-up", [](SURFOBJ& s, uint8_t*) { s.fjBitmap = 0; }},
        BadSurface{"run-length format", [](SURFOBJ& s, uint8_t*) { s.iBitmapFormat = BMF_8RLE; }}),
    zktest::NameByWhat());

// The valid counterpart of the refused bottom-up case, with the flag left at zero. Row 0 starts at
// byte 28 and each row steps back by 4, so row 7 ends the walk at byte 0.
TEST(SourceToBitmap, ABottomUpRecordWithItsFirstRowAtTheEndIsSound) {
  uint8_t buffer[4 * 8] = {};
  SURFOBJ so{};
  so.sizlBitmap = SIZEL{4, 8};
  so.iBitmapFormat = BMF_8BPP;
  so.lDelta = -4;
  so.cjBits = sizeof buffer;
  so.pvBits = buffer;
  so.pvScan0 = buffer + 28;
  EXPECT_TRUE(IsSoundSource(&so));
}

// ---- palettes ------------------------------------------------------------

struct PaletteCase {
  const char* what;
  FLONG flags;
  USHORT srcType;
  USHORT dstType;
  std::vector<ULONG> entries;
  std::vector<ULONG> destination;  // the destination palette of an indexed translation
  uint32_t bits;
  // A null palette alone does not tell a refusal from a translation that has no colours. The flag
  // makes the difference, as the case without entries shows: no palette, yet not refused.
  bool refused;
  std::vector<ULONG> rgb;  // the palette as 0xRRGGBB
};

class TranslationPalettes : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(TranslationPalettes, ReadTheEntriesByTheirPaletteType) {
  const PaletteCase& c = GetParam();
  zkeng::Xlate* x = zkeng::CreateTableXlate(c.srcType, c.dstType, c.entries);
  // The flags are replaced after creation, so that a case can present the same entries as a
  // trivial translation, whose colours are read by the source type.
  x->xo.flXlate = c.flags;
  x->dstColors = c.destination;
  bool refused = false;
  // The caller owns the returned palette. The flag starts out false, so a refusal is seen only
  // when the function sets it.
  std::unique_ptr<GPaletteTable> palette(PaletteOfTranslation(&x->xo, c.bits, refused));
  EXPECT_EQ(refused, c.refused);
  if (c.rgb.empty()) {
    EXPECT_EQ(palette, nullptr);
  } else {
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->GetCount(), c.rgb.size());
    for (uint32_t i = 0; i < palette->GetCount(); ++i) {
      const GRGBColor got = palette->At(i)->ToRGBColor();
      EXPECT_EQ(uint32_t(got.GetRed()) << 16 | uint32_t(got.GetGreen()) << 8 | got.GetBlue(), c.rgb[i]) << i;
      // The entries leave their top byte zero, yet each colour must come out with 255 there, so
      // the fourth byte is not taken from the entry.
      EXPECT_EQ(got.GetFourthByte(), 255);
    }
  }
  zkeng::DeleteXlate(x);
}

// The entry 0x102030 keeps its order as BGR but becomes 0x302010 as RGB, where red is the low
// byte. Indexed entries are positions in the destination palette: 2 and 0 pick its third and first
// colours, while 3 lies past a palette of two and is refused. One bit can index two colours, so
// three entries are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Types, TranslationPalettes,
    ::testing::Values(
        PaletteCase{"bgr", XO_TABLE, PAL_INDEXED, PAL_BGR, {0x102030, 0xA0B0C0}, {}, 1, false, {0x102030, 0xA0B0C0}},
        PaletteCase{"rgb", XO_TABLE, PAL_INDEXED, PAL_RGB, {0x102030, 0xA0B0C0}, {}, 1, false, {0x302010, 0xC0B0A0}},
        PaletteCase{"bitfields", XO_TABLE, PAL_INDEXED, PAL_BITFIELDS, {0x010203}, {}, 4, false, {0x010203}},
        PaletteCase{"indexed", XO_TABLE, PAL_INDEXED, PAL_INDEXED, {2, 0}, {0x111111, 0x222222, 0x0000FF}, 1, false,
                    {0x0000FF, 0x111111}},
        PaletteCase{"trivial by source", XO_TRIVIAL, PAL_RGB, PAL_BGR, {0x0000FF, 0xFFFFFF}, {}, 1, false,
                    {0xFF0000, 0xFFFFFF}},
        PaletteCase{"index past destination", XO_TABLE, PAL_INDEXED, PAL_INDEXED, {3}, {0, 1}, 4, true, {}},
        PaletteCase{"more than the format indexes", XO_TABLE, PAL_INDEXED, PAL_BGR, {1, 2, 3}, {}, 1, true, {}},
        PaletteCase{"no entries", XO_TRIVIAL, PAL_BGR, PAL_BGR, {}, {}, 8, false, {}}),
    zktest::NameByWhat());

// The record is made by hand with a count of 2 and a null entry pointer. A count of zero just
// means no palette, but a count without entries is an inconsistent record and must be refused.
TEST(PaletteOfTranslation, EntriesWithoutAVectorAreRefused) {
  XLATEOBJ xo{};
  xo.flXlate = XO_TRIVIAL;
  xo.cEntries = 2;
  bool refused = false;
  EXPECT_EQ(PaletteOfTranslation(&xo, 1, refused), nullptr);
  EXPECT_TRUE(refused);
}

TEST(SourceToBitmap, AnIndexedSourceCarriesThePaletteOfItsTranslation) {
  Surface s(BMF_4BPP, 4, 2);
  std::vector<ULONG> entries;
  // Sixteen entries are exactly what four bits can index. Entry 15 is 0xF00000, which read as BGR
  // has a red of 0xF0.
  for (ULONG i = 0; i < 16; ++i) entries.push_back(i * 0x100000);
  zkeng::Xlate* x = zkeng::CreateTableXlate(PAL_INDEXED, PAL_BGR, entries);
  const GBitmap b = SourceToBitmap(s.so(), &x->xo, GSourceRequest{});
  ASSERT_FALSE(b.IsNull());
  ASSERT_NE(b.GetPalette(), nullptr);
  EXPECT_EQ(b.GetPalette()->GetCount(), 16u);
  EXPECT_EQ(b.GetPalette()->At(15)->ToRGBColor().GetRed(), 0xF0);
  zkeng::DeleteXlate(x);
}

// The surface itself is sound here, and only its three colours are too many for one bit. The whole
// source is refused with one input error, instead of becoming a bitmap without a palette.
TEST(SourceToBitmap, APaletteLargerThanTheFormatRefusesTheSource) {
  Surface s(BMF_1BPP, 8, 2);
  zkeng::Xlate* x = zkeng::CreateTableXlate(PAL_INDEXED, PAL_BGR, {0, 0xFFFFFF, 0x808080});
  RWClearInputErrors();
  EXPECT_TRUE(SourceToBitmap(s.so(), &x->xo, GSourceRequest{}).IsNull());
  EXPECT_EQ(RWInputErrorCount(), 1u);
  zkeng::DeleteXlate(x);
}

// ---- grey images -----------------------------------------------------------

std::vector<uint8_t> Unpack(const GBitmap& b) {
  const uint8_t* d = b.GetData();
  // Packed data starts with four bytes that state the unpacked size, lowest byte first, so the LZW
  // stream begins at offset 4.
  std::istringstream in(std::string(reinterpret_cast<const char*>(d) + 4, b.GetDataSize() - 4));
  std::ostringstream out;
  GLZWCodec codec;
  EXPECT_EQ(codec.Decompress(in, out), 1);
  const std::string s = out.str();
  const uint32_t stated = d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24;
  EXPECT_EQ(stated, s.size());
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The table expects packing for the pictures of 16 and 15 pixels and plain bytes for those of 12.
// The formats must be 24 or 32 bits, because the test takes anything but the first as the second.
struct GreyCase {
  ULONG format;
  LONG w, h;
  bool topDown, xMirror, yMirror;
  bool packed;
};

class GreySources : public ::testing::TestWithParam<GreyCase> {};

TEST_P(GreySources, BecomeOneGreyByteAPixel) {
  const GreyCase& c = GetParam();
  Surface s(c.format, c.w, c.h, c.topDown);
  GGrayConversion grey;
  GSourceRequest request;
  request.toGrey = true;
  request.grey = &grey;
  request.xMirror = c.xMirror;
  request.yMirror = c.yMirror;
  const GBitmap b = SourceToBitmap(s.so(), nullptr, request);
  ASSERT_FALSE(b.IsNull());
  EXPECT_EQ(b.GetStoredBitsPerPixel(), 8u);
  ASSERT_NE(b.GetPalette(), nullptr);
  ASSERT_EQ(b.GetPalette()->GetCount(), 256u);
  // Entry 77 must be grey 77, which lets a stored byte serve as the grey value itself.
  EXPECT_EQ(b.GetPalette()->At(77)->ToRGBColor().GetGreen(), 77);
  EXPECT_EQ(b.GetCompression(), c.packed ? GBitmapImp::kPacked : GBitmapImp::kNone);
  const std::vector<uint8_t> pixels =
      c.packed ? Unpack(b) : std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetDataSize());
  // Grey rows follow each other without padding: 5 by 3 pixels make 15 bytes, not 3 rows of 8. The
  // index stored * w + x below relies on this.
  ASSERT_EQ(pixels.size(), size_t(c.w * c.h));
  const uint32_t bits = c.format == BMF_24BPP ? 24 : 32;
  for (LONG y = 0; y < c.h; ++y) {
    // Stored rows: row 0 of the picture is the last stored row when the
    // bitmap reads bottom-up.
    const LONG stored = b.IsBottomUp() ? c.h - 1 - y : y;
    for (LONG x = 0; x < c.w; ++x) {
      // The mirrors are applied on the surface side and the storage direction on the bitmap side,
      // so the two do not cancel each other out unnoticed.
      const uint32_t v = Pixel(s.Row(c.yMirror ? c.h - 1 - y : y), bits, c.xMirror ? c.w - 1 - x : x);
      const uint32_t want = GGrayConversion::Fixed(int32_t(v >> 16 & 0xFF), int32_t(v >> 8 & 0xFF), int32_t(v & 0xFF));
      ASSERT_EQ(pixels[size_t(stored * c.w + x)], want & 0xFF) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Deep, GreySources,
                         ::testing::Values(GreyCase{BMF_24BPP, 4, 4, true, false, false, true},
                                           GreyCase{BMF_24BPP, 5, 3, false, true, true, true},
                                           GreyCase{BMF_32BPP, 3, 4, true, true, false, false},
                                           GreyCase{BMF_24BPP, 3, 4, false, false, true, false},
                                           GreyCase{BMF_32BPP, 2, 6, false, false, false, false}));

// At 64 pixels this source is larger than the pictures that were packed above, so its depth is
// what keeps it plain. The grey request is passed over without an error and the pixels stay
// shared.
TEST(SourceToBitmap, GreyIsOnlyForDeepSources) {
  Surface s(BMF_8BPP, 8, 8);
  GGrayConversion grey;
  GSourceRequest request;
  request.toGrey = true;
  request.grey = &grey;
  const GBitmap b = SourceToBitmap(s.so(), nullptr, request);
  ASSERT_FALSE(b.IsNull());
  EXPECT_EQ(b.GetCompression(), GBitmapImp::kNone);
  EXPECT_EQ(b.GetData(), s.so()->pvBits);
}

// ---- preparing a source for an engine bitmap -------------------------------

// The blit reads such a source itself: the destination's format already,
// or 1 bit deep (a string's mask), read through the colour translation a
// few rows at a time instead of copied whole.
TEST(PrepareSource, ASourceAtTheDestinationsSizeInItsFormatOrOneBitIsLeftAlone) {
  for (const auto& [from, to] : {std::pair{BMF_8BPP, BMF_8BPP}, std::pair{BMF_1BPP, BMF_24BPP},
                                 std::pair{BMF_1BPP, BMF_8BPP}}) {
    SCOPED_TRACE(testing::Message() << from << " onto " << to);
    Surface dst(to, 16, 16);
    Surface src(from, 4, 4);
    SURFOBJ* source = src.so();
    POINTL point{1, 1};
    // The destination rectangle is 3 by 3, the same as the source extent, so nothing needs
    // stretching. A null result means that no surface was made, and source and point, both passed
    // for update, must be unchanged.
    EXPECT_EQ(PrepareSource(dst.so(), to, source, nullptr, RECTL{2, 2, 5, 5}, point, 3, 3), nullptr);
    EXPECT_EQ(source, src.so());
    EXPECT_EQ(point.x, 1);
  }
}

TEST(PrepareSource, AnotherFormatIsCopiedAtTheDestinationsSize) {
  Surface dst(BMF_24BPP, 16, 16);
  Surface src(BMF_1BPP, 8, 4);
  auto* bits = static_cast<uint8_t*>(src.so()->pvBits);
  // The fill pattern is cleared first, so that only the bits set below are white. Eight one-bit
  // pixels need one byte, but rows start four bytes apart.
  std::memset(bits, 0, src.so()->cjBits);
  // Column 0 set in every row: after doubling, columns 0 and 1 are white.
  for (LONG y = 0; y < 4; ++y) bits[y * 4] = 0x80;
  zkeng::Xlate* x = zkeng::CreateTableXlate(PAL_INDEXED, PAL_BGR, {0x000000, 0xFFFFFF});
  SURFOBJ* source = src.so();
  POINTL point{0, 0};
  // The rectangle runs from 3 to 19 and from 5 to 13, so 8 by 4 source pixels are doubled to 16 by
  // 8. On return source points at the new surface, which has the size of the rectangle and not of
  // the whole destination.
  HSURF made = PrepareSource(dst.so(), BMF_24BPP, source, &x->xo, RECTL{3, 5, 19, 13}, point, 8, 4);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(source, src.so());
  EXPECT_EQ(source->iBitmapFormat, ULONG{BMF_24BPP});
  EXPECT_EQ(source->sizlBitmap.cx, 16);
  EXPECT_EQ(source->sizlBitmap.cy, 8);
  EXPECT_EQ(point.x, 0);
  const auto* row = static_cast<const uint8_t*>(source->pvScan0);
  EXPECT_EQ(Pixel(row, 24, 0), 0xFFFFFFu);
  EXPECT_EQ(Pixel(row, 24, 1), 0xFFFFFFu);
  EXPECT_EQ(Pixel(row, 24, 2), 0u);
  // The handle and the surface record go back together, and only when PrepareSource made
  // something. The record must not be read after this.
  ReleasePreparedSource(made, source);
  zkeng::DeleteXlate(x);
}

}  // namespace rdsource_test
}  // namespace
