// The bitmap font manager: glyph images from the engine against FreeType's,
// the cache, bold simulation on small images worked out by hand, the row
// operations, and the stored forms with the refusal of unsound nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "platform/engine/engfont.h"
#include "rw/rwerr.h"
#include "support/rowsites.h"
#include "support/ftref.h"
#include "support/roundtrip.h"
#include "winnt/bmfontmg.h"
#include "winnt/rdosfact.h"

namespace {
namespace bmfontmg_test {

using Pixels = std::set<std::pair<int, int>>;  // (row, column)

// Reads each row from its top bit, so column 9 is bit 6 of the row's second byte. The padding
// columns are scanned as well, and a stray bit there shows up as an unexpected pixel.
Pixels PixelsOf(const uint8_t* image, uint32_t rowBytes, uint32_t rows) {
  Pixels p;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < rowBytes * 8; ++c) {
      if ((image[r * rowBytes + c / 8] >> (7 - c % 8)) & 1) p.insert({static_cast<int>(r), static_cast<int>(c)});
    }
  }
  return p;
}

// The inverse of PixelsOf: the vector starts at zero and each pixel sets one bit. There is no
// range check, so the pixels must lie within rowBytes * 8 columns and the given rows.
std::vector<uint8_t> ImageOf(const Pixels& p, uint32_t rowBytes, uint32_t rows) {
  std::vector<uint8_t> image(rowBytes * rows);
  for (auto [r, c] : p) image[r * rowBytes + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
  return image;
}

// Both offsets are expected to be equal at each height, and never below 1: heights 0 and 20 still
// give 1, so the smallest text is thickened too.
TEST(BitmapFontManager, BoldOffsetsFollowTheHeight) {
  GBitmapFontManagerNT m;
  for (auto [height, want] : {std::pair{20, 1}, {100, 2}, {0, 1}, {34, 1}, {67, 2}, {1000, 29}}) {
    int16_t a = 0, b = 0;
    m.BoldOffsets(height, &a, &b);
    EXPECT_EQ(a, want) << height;
    EXPECT_EQ(b, want) << height;
  }
}

// Each source is one pixel, so the result shows which way the strokes grow. A positive move of top
// means rows added above, a negative move of left means columns added on the left. At 90 degrees
// the box moves by (-1, 1), so the old pixel is now (1, 1) and the new ones lie above and to its
// left; at 270 degrees the box stays put and the growth goes right and down.
TEST(BitmapFontManager, SimulatedBoldGrowsAndThickens) {
  struct Row {
    const char* what;
    int32_t height, angle;
    uint32_t width, rows;
    Pixels source;
    int16_t dLeft, dTop;  // the box's move
    uint16_t rowWidth, newRows;
    Pixels result;
  };
  const Row rows[] = {
      {"0 degrees", 20, 0, 1, 1, {{0, 0}}, 0, 1, 32, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"90 degrees", 20, 90, 1, 1, {{0, 0}}, -1, 1, 32, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"180 degrees", 20, 180, 1, 1, {{0, 0}}, -1, 0, 32, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"270 degrees", 20, 270, 1, 1, {{0, 0}}, 0, 0, 32, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"height 100", 100, 0, 1, 1, {{0, 0}}, 0, 2, 32, 3,
       {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
      // k = 2 at 45 degrees: vectors (1, 1) and (-1, 1); the first
      // diagonal step also fills the pixel beside the source.
      {"45 degrees", 100, 45, 1, 1, {{0, 0}}, -1, 2, 32, 3,
       {{2, 1}, {2, 2}, {1, 2}, {1, 3}, {1, 0}, {1, 1}, {0, 1}, {0, 2}}},
  };
  GBitmapFontManagerNT m;
  for (const Row& r : rows) {
    // Rows are padded to 32 bits: a width of 1 gives (1 + 31) / 32 * 4 = 4 bytes.
    const uint32_t srcRow = (r.width + 31) / 32 * 4;
    std::vector<uint8_t> src = ImageOf(r.source, srcRow, r.rows);
    auto* image = new uint8_t[src.size()];
    std::memcpy(image, src.data(), src.size());
    GGlyphBox box{5, 7, static_cast<uint16_t>(srcRow * 8), static_cast<uint16_t>(r.rows), static_cast<uint16_t>(r.width)};
    uint32_t size = 0;
    // The image goes in by address because the result needs more room: one row of 4 bytes becomes
    // two rows, 8 bytes, at height 20. The caller then frees whatever the pointer holds
    // afterwards, which is why the source has to come from new[].
    ASSERT_TRUE(m.SimulateBold(&image, r.width, r.rows, r.angle, 1.0f, 1.0f, r.height, &box, &size)) << r.what;
    EXPECT_EQ(box.left, 5 + r.dLeft) << r.what;
    EXPECT_EQ(box.top, 7 + r.dTop) << r.what;
    EXPECT_EQ(box.rowWidth, r.rowWidth) << r.what;
    EXPECT_EQ(box.height, r.newRows) << r.what;
    EXPECT_EQ(size, r.rowWidth / 8u * r.newRows) << r.what;
    EXPECT_EQ(PixelsOf(image, r.rowWidth / 8, r.newRows), r.result) << r.what;
    delete[] image;
  }
}

// The 33rd pixel pushes the row from 4 bytes to 8. Bold adds one column, making 34, which still
// fits in 64 bits, and one row, so the size is 8 * 2 = 16 bytes.
TEST(BitmapFontManager, AThirtyThreePixelGlyphTakesTwoUnitsARow) {
  GBitmapFontManagerNT m;
  Pixels line;
  for (int c = 0; c < 33; ++c) line.insert({0, c});
  std::vector<uint8_t> src = ImageOf(line, 8, 1);
  auto* image = new uint8_t[8];
  std::memcpy(image, src.data(), 8);
  GGlyphBox box{0, 0, 64, 1, 33};
  uint32_t size = 0;
  ASSERT_TRUE(m.SimulateBold(&image, 33, 1, 0, 1.0f, 1.0f, 20, &box, &size));
  EXPECT_EQ(box.rowWidth, 64);
  EXPECT_EQ(size, 16u);
  Pixels want;
  // The line joined with its copy one pixel to the right covers columns 0 to 33, and the copy one
  // row away has the same span.
  for (int c = 0; c < 34; ++c) want.insert({0, c}), want.insert({1, c});
  EXPECT_EQ(PixelsOf(image, 8, 2), want);
  delete[] image;
}

// A pixel (r, c) lands at (r - dy, c + dx), so a positive dy moves up and a positive dx moves
// right. With dx = 57, column 7 would become 64, one past the last column of an 8-byte row, and
// must vanish rather than wrap into the next row.
TEST(BitmapFontManager, ShiftedRowsDropWhatLeavesTheImage) {
  struct Row {
    int32_t dy, dx;
    Pixels want;
  } rows[] = {
      {0, 0, {{1, 7}, {1, 8}, {2, 0}}},
      {0, 1, {{1, 8}, {1, 9}, {2, 1}}},
      {0, -1, {{1, 6}, {1, 7}}},         // (2, 0) falls off the left
      {0, 9, {{1, 16}, {1, 17}, {2, 9}}},
      {0, 57, {{2, 57}}},                // (1, 7) and (1, 8) fall off the right
      {1, 0, {{0, 7}, {0, 8}, {1, 0}}},  // up one row
      {-1, 0, {{2, 7}, {2, 8}}},         // down: row 2 falls off the bottom
      {-3, -13, {}},
  };
  GBitmapFontManagerNT m;
  // Columns 7 and 8 sit on either side of a byte boundary, so a shift by one bit has to carry
  // between bytes; column 0 tests the left edge.
  const Pixels source{{1, 7}, {1, 8}, {2, 0}};
  const std::vector<uint8_t> src = ImageOf(source, 8, 3);
  for (const Row& r : rows) {
    // Cleared for each case, so that the pixels found afterwards are those of this one shift.
    std::vector<uint8_t> dst(24, 0);
    m.OrShiftedRows(src.data(), dst.data(), 8, 3, r.dy, r.dx);
    EXPECT_EQ(PixelsOf(dst.data(), 8, 3), r.want) << r.dy << "," << r.dx;
  }
}

// The result can be tested for null, as the first engine test does before using it. Only the em
// height varies between callers, so equal heights ask for the same font.
std::shared_ptr<zkeng::Font> Dejavu(LONG em) {
  zkeng::FontSpec spec;
  spec.family = u"DejaVu Sans";
  spec.emHeight = em;
  return zkeng::Font::Realise(spec, SIZEL{600, 600}, nullptr);
}

// Each letter is requested twice with caching on, and its box once in between. The first image is
// checked against the engine's own glyph bits, the second against the first.
TEST(BitmapFontManager, EngineGlyphsInThirtyTwoBitRows) {
  auto font = Dejavu(70);
  ASSERT_TRUE(font);
  GBitmapFontManagerNT m;
  for (char16_t ch : std::u16string(u"AWgi.")) {
    SCOPED_TRACE(static_cast<char>(ch));
    const auto code = static_cast<uint16_t>(font->GlyphOf(ch));
    const fttest::Image want = fttest::ImageOf(font->Glyph(code, FO_GLYPHBITS)->gdf.pgb);
    GGlyphBox box{};
    GByteBuffer* image = nullptr;
    const uint32_t n = m.GetGlyphBitmap(font->Object(), code, 1, 0, 70, 1.0f, 1.0f, &box, &image, 0);
    ASSERT_TRUE(image);
    // The engine's rows are padded to bytes, the manager's to 32 bits. A glyph 50 pixels wide
    // takes 7 bytes a row in the source and 8 in the result, so rows are compared one by one and
    // the remaining bytes must be zero.
    const uint32_t row = (want.width + 31) / 32 * 4;
    EXPECT_EQ(n, row * want.rows);
    EXPECT_EQ(box.left, want.left);
    // The sign flips because the box counts top upwards while the engine's image counts it
    // downwards.
    EXPECT_EQ(box.top, -want.top);
    EXPECT_EQ(box.rowWidth, row * 8);
    EXPECT_EQ(box.height, want.rows);
    EXPECT_EQ(box.width, want.width);
    const size_t src = (want.width + 7) / 8;
    for (LONG y = 0; y < want.rows; ++y) {
      EXPECT_EQ(std::memcmp(image->GetData() + y * row, want.bytes.data() + y * src, src), 0) << "row " << y;
      for (size_t k = src; k < row; ++k) EXPECT_EQ(image->GetData()[y * row + k], 0) << "padding";
    }
    GGlyphBox boxOnly{};
    EXPECT_EQ(m.GetGlyphBox(font->Object(), code, &boxOnly), 1);
    EXPECT_EQ(boxOnly.rowWidth, box.rowWidth);
    EXPECT_EQ(boxOnly.height, box.height);
    // From the cache: the same bytes, shared, and the caller's fifth value.
    GGlyphBox again{};
    // A marker value: a cache hit fills in the other four members and leaves width as the caller
    // set it, so code that needs the width cannot take it from a hit.
    again.width = 777;
    GByteBuffer* cached = nullptr;
    EXPECT_EQ(m.GetGlyphBitmap(font->Object(), code, 1, 0, 70, 1.0f, 1.0f, &again, &cached, 0), n);
    ASSERT_TRUE(cached);
    // This buffer only borrows its bytes. Deleting it frees the wrapper alone, and the bytes have
    // to outlive it.
    EXPECT_FALSE(cached->OwnsData());
    EXPECT_EQ(std::memcmp(cached->GetData(), image->GetData(), n), 0);
    EXPECT_EQ(again.width, 777);
    EXPECT_EQ(again.rowWidth, box.rowWidth);
    delete image;
    delete cached;
  }
  // One entry for each of the five letters; the box query and the repeated request added none.
  EXPECT_EQ(m.GetGlyphCount(), 5u);

  // A glyph the font lacks has no pixels, and without a font there is
  // nothing: empty images, zero boxes, size 0.
  for (void* f : {static_cast<void*>(font->Object()), static_cast<void*>(nullptr)}) {
    for (uint16_t code : {uint16_t{60000}, static_cast<uint16_t>(font->GlyphOf(u'B'))}) {
      // With the real font only the missing code 60000 is tried, since B does have pixels there. B
      // is not among the letters cached above.
      if (f && code != 60000) continue;
      // Filled with nonzero values so that the zeroing can be seen. The check below joins four
      // members with OR, which is zero only if each one is; width is left out of it.
      GGlyphBox box{1, 2, 3, 4, 5};
      GByteBuffer* image = nullptr;
      EXPECT_EQ(m.GetGlyphBitmap(f, code, 0, 0, 70, 1.0f, 1.0f, &box, &image, 0), 0u) << code << (f ? " font" : " none");
      ASSERT_TRUE(image);
      EXPECT_EQ(image->GetLength(), 0u);
      EXPECT_EQ(box.left | box.top | box.rowWidth | box.height, 0);
      delete image;
    }
  }
  EXPECT_EQ(m.GetGlyphCount(), 5u) << "uncached requests add nothing";
}

// At height 100 the bold offset is 2, hence two more rows and a top two higher. Separate managers
// keep the plain and the bold image of the same glyph code apart.
TEST(BitmapFontManager, BoldGlyphsAreWiderAndCachedOnce) {
  auto font = Dejavu(100);
  GBitmapFontManagerNT plain, bold;
  const auto code = static_cast<uint16_t>(font->GlyphOf(u'l'));
  GGlyphBox a{}, b{};
  GByteBuffer *ia = nullptr, *ib = nullptr;
  plain.GetGlyphBitmap(font->Object(), code, 0, 0, 100, 1.0f, 1.0f, &a, &ia, 0);
  // Puts the bold glyph into the cache ahead of use; the request below must find it, so the count
  // stays at 1.
  bold.PrepareGlyph(font->Object(), code, 0, 100, 1.0f, 1.0f, 1);
  EXPECT_EQ(bold.GetGlyphCount(), 1u);
  bold.GetGlyphBitmap(font->Object(), code, 1, 0, 100, 1.0f, 1.0f, &b, &ib, 1);
  EXPECT_EQ(b.height, a.height + 2);
  EXPECT_EQ(b.top, a.top + 2);
  EXPECT_EQ(bold.GetGlyphCount(), 1u);
  // Compared as pixel sets because the two images may differ in row width, which would put equal
  // pixels at different byte offsets.
  const Pixels pa = PixelsOf(ia->GetData(), a.rowWidth / 8, a.height);
  const Pixels pb = PixelsOf(ib->GetData(), b.rowWidth / 8, b.height);
  EXPECT_GT(pb.size(), pa.size());
  // Every plain pixel is still inked, two rows lower in the grown image.
  for (auto [r, c] : pa) EXPECT_TRUE(pb.count({r + 2, c})) << r << "," << c;
  delete ia;
  delete ib;
}

// One plain and one bold glyph. The local font pointer is gone on return, while the manager is
// still read and saved afterwards. The caller owns the result.
GBitmapFontManagerNT* Filled() {
  auto font = Dejavu(40);
  auto* m = new GBitmapFontManagerNT;
  m->PrepareGlyph(font->Object(), static_cast<uint16_t>(font->GlyphOf(u'a')), 0, 40, 1.0f, 1.0f, 0);
  m->PrepareGlyph(font->Object(), static_cast<uint16_t>(font->GlyphOf(u'Q')), 0, 40, 1.0f, 1.0f, 1);
  return m;
}

TEST(BitmapFontManager, StoredFormsRoundTrip) {
  // The classes table counts on these rows (the font file's is in ttflplnt_test).
  EXPECT_EQ(zktest::RowsKeptIn("winnt/fonts"),
            (std::set<std::string>{"GTTFontFileNT", "GBitmapFontManagerNT", "GBitmapGlyphCacheNode"}));
  std::unique_ptr<GBitmapFontManagerNT> m(Filled());
  ASSERT_EQ(m->GetGlyphCount(), 2u);
  // 865 is the manager's own class id, and 863 and 751 are kinds it also counts as. 871 belongs to
  // the cache nodes and must not match.
  EXPECT_TRUE(m->IsKindOf(865));
  EXPECT_TRUE(m->IsKindOf(863));
  EXPECT_TRUE(m->IsKindOf(751));
  EXPECT_FALSE(m->IsKindOf(871));
  zktest::ExpectRoundTrip(*m);
  GBitmapFontManagerNT empty;
  zktest::ExpectRoundTrip(empty);
  // A copy keeps the nodes' class and boxes.
  GBitmapFontManagerNT copy(*m);
  EXPECT_TRUE(copy.IsEqualTo(m.get()));
  GGlyphBox box{};
  // The manager finds boxes by glyph code, so the font is realised again just to look up the code
  // of Q.
  auto font = Dejavu(40);
  ASSERT_TRUE(copy.FindGlyphBox(static_cast<uint16_t>(font->GlyphOf(u'Q')), &box));
  EXPECT_GT(box.height, 0);
  EXPECT_FALSE(copy.IsEqualTo(&empty));

  std::vector<uint8_t> bits(8, 0xF0);
  // The box agrees with the data: 32 bits times 2 rows is exactly the 8 bytes given.
  GBitmapGlyphCacheNode node(new GByteBuffer(bits.data(), 8, 0), GGlyphBox{-2, 9, 32, 2, 20});
  EXPECT_TRUE(node.IsKindOf(871));
  EXPECT_TRUE(node.IsKindOf(870));
  zktest::ExpectRoundTrip(node);
  GBitmapGlyphCacheNode other(new GByteBuffer(bits.data(), 8, 0), GGlyphBox{-2, 9, 32, 2, 0});
  EXPECT_TRUE(node.IsEqualTo(&other)) << "the fifth value is not kept";
  GBitmapGlyphCacheNode moved(new GByteBuffer(bits.data(), 8, 0), GGlyphBox{-1, 9, 32, 2, 0});
  EXPECT_FALSE(node.IsEqualTo(&moved));
}

// Patches the box inside a saved node and restores it. A box is accepted when its row width is a
// multiple of 32, it has rows, and they fit in the 8 stored bytes: 64 by 1 needs 8 and passes, 32
// by 3 needs 12 and fails, 16 by 4 needs 8 but has a bad width.
TEST(BitmapFontManager, RestoredNodesMustFitTheirImages) {
  std::vector<uint8_t> bits(8, 0xF0);
  GBitmapGlyphCacheNode node(new GByteBuffer(bits.data(), 8, 0), GGlyphBox{-2, 9, 32, 2, 0});
  const std::string saved = zktest::Save(node, zktest::StoredForm::kFile);
  // The box is the last eight bytes: left, top, row width, rows.
  ASSERT_GE(saved.size(), 8u);
  const size_t box = saved.size() - 8;
  // Confirms that the offset really points at the box: the low byte of the row width, stored
  // first, must be 32 before anything is patched.
  ASSERT_EQ(static_cast<uint8_t>(saved[box + 4]), 32);
  struct Row {
    const char* what;
    uint16_t rowWidth, rows;
    bool restores;
  } rows[] = {{"as saved", 32, 2, true},
              {"rows beyond the image", 32, 3, false},
              {"row width not a multiple of 32", 16, 4, false},
              {"wider rows", 64, 1, true},
              {"no rows", 32, 0, false},
              {"huge", 0xFFE0, 0xFFFF, false}};
  for (const Row& r : rows) {
    std::string bytes = saved;
    bytes[box + 4] = static_cast<char>(r.rowWidth & 0xFF);
    bytes[box + 5] = static_cast<char>(r.rowWidth >> 8);
    bytes[box + 6] = static_cast<char>(r.rows & 0xFF);
    bytes[box + 7] = static_cast<char>(r.rows >> 8);
    // The error count runs on from case to case, so it is read before each restore. A refusal must
    // both return null and raise it.
    const uint32_t errors = RWInputErrorCount();
    std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, zktest::StoredForm::kFile));
    EXPECT_EQ(back != nullptr, r.restores) << r.what;
    if (!r.restores) {
      EXPECT_GT(RWInputErrorCount(), errors) << r.what;
    }
  }
}

// Checks the concrete class behind the base pointer: 865 is the id that the stored-form test
// expects of GBitmapFontManagerNT.
TEST(BitmapFontManager, TheRenderersFactoryMakesTheEnginesManager) {
  GRenderOSFactoryNT factory;
  std::unique_ptr<GBitmapFontManager> m(factory.CreateBitmapFontManager());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ClassId(), 865u);
}

}  // namespace bmfontmg_test
}  // namespace
