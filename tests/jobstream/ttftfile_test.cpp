// The TrueType reader: checked against FreeType and HarfBuzz on real fonts
// (DejaVu Sans, IPA Gothic), then the table, loca, composite and cmap rules
// and the refusal of malformed tables on small fonts made here.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TAGS_H

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "jobstream/unicode.h"
#include "jobstream/ttimage.h"
#include "rw/byteord.h"
#include "rw/rwerr.h"
#include "support/bytes.h"
#include "support/ftref.h"
#include "support/osfixture.h"
#include "support/tempdir.h"
#include "support/ttbuild.h"

namespace {
namespace ttftfile_test {

using rwbytes::BE16;
using rwbytes::BE32;

using zktest::Bytes;
using zktest::FontBuilder;

// Runs the font reader over fonts whose right answers are known from elsewhere. Real fonts get
// their answers from an independent library or from a shaping tool's output; small fonts come from
// a builder whose tables a test can replace before the image is laid out and opened. The reader
// takes the image from memory, answers through return codes and out parameters, and reports
// malformed input to an error count shared by the process. Tests therefore clear that count before
// the calls they judge, then check both the answer and whether something was reported. Buffers
// handed out through a pointer belong to the test, which deletes them.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

Bytes ReadFont(const char* path) {
  const std::string s = zktest::ReadFile(path);
  return Bytes(s.begin(), s.end());
}


// ------------------------------------------------------ against FreeType

class TrueTypeAgainstFreeType : public ::testing::TestWithParam<const char*> {
 protected:
  // Opens the same bytes with both readers. A failed ASSERT here skips the test body but TearDown
  // still runs, so the handles start as null and are released only when set. The error count is
  // cleared last, so the tests count only what their own calls report.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(GetParam())) << "scripts/deps installs " << GetParam();
    bytes_ = ReadFont(GetParam());
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
    ASSERT_EQ(FT_New_Memory_Face(library_, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face_), 0);
    ASSERT_EQ(FT_Select_Charmap(face_, FT_ENCODING_UNICODE), 0);
    file_ = std::make_unique<GTTFontFileImage>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    RWClearInputErrors();
  }
  // Releases in reverse order of opening: the reader, then the face, then the library that owns
  // the face.
  void TearDown() override {
    file_.reset();
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }

  // FT_New_Memory_Face does not copy the font, so these bytes must stay unchanged and in place
  // until FT_Done_Face has run.
  Bytes bytes_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::unique_ptr<GTTFontFileImage> file_;
};

// Walks all 65536 codes of the basic plane, unmapped ones included, where both sides must answer
// glyph 0.
TEST_P(TrueTypeAgainstFreeType, GlyphIndexOfEveryCode) {
  uint32_t mapped = 0;
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const uint32_t expected = FT_Get_Char_Index(face_, code);
    ASSERT_EQ(file_->GetGlyphIndex(nullptr, 0, code, 16), expected) << std::hex << "U+" << code;
    mapped += expected != 0;
  }
  // Guards against an empty pass: two readers that found nothing would also agree on every code.
  EXPECT_GT(mapped, 3000u);
  EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
}

// Compares advances for each glyph, across the page for both fonts and down the page only where
// the face has vertical metrics.
TEST_P(TrueTypeAgainstFreeType, EveryAdvance) {
  uint16_t glyphs = 0;
  ASSERT_EQ(file_->GetNumGlyphs(nullptr, &glyphs), 1);
  ASSERT_EQ(glyphs, face_->num_glyphs);
  const bool vertical = FT_HAS_VERTICAL(face_);
  for (uint32_t g = 0; g < glyphs; ++g) {
    uint16_t advance = 0;
    int16_t bearing = 0;
    FT_Fixed expected = 0;
    ASSERT_EQ(file_->GetHMetrics(nullptr, g, &advance, &bearing), 1);
    // FT_LOAD_NO_SCALE makes FreeType answer in font units, which is what the reader gives;
    // without it the value would be a scaled one and no size has been set.
    ASSERT_EQ(FT_Get_Advance(face_, g, FT_LOAD_NO_SCALE, &expected), 0);
    ASSERT_EQ(advance, expected) << "glyph " << g;
    if (!vertical) continue;
    ASSERT_EQ(file_->GetVMetrics(nullptr, g, &advance, &bearing), 1);
    ASSERT_EQ(FT_Get_Advance(face_, g, FT_LOAD_NO_SCALE | FT_LOAD_VERTICAL_LAYOUT, &expected), 0);
    ASSERT_EQ(advance, expected) << "vertical glyph " << g;
  }
  // Pins which font has vertical metrics, so the vertical half of the loop cannot drop out
  // unnoticed for IPA Gothic.
  EXPECT_EQ(vertical, std::string(GetParam()) == kIpaGothic);
  EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
}

// Each glyph's bytes are the span loca gives (loca as FreeType reads it),
// and their header agrees with the outline FreeType loads.
TEST_P(TrueTypeAgainstFreeType, GlyphLengthsAndOutlines) {
  FT_ULong locaLength = 0;
  // With a null buffer and a length of 0, FreeType only writes back the table's size; the second
  // call then fills a buffer of that size.
  ASSERT_EQ(FT_Load_Sfnt_Table(face_, TTAG_loca, 0, nullptr, &locaLength), 0);
  Bytes loca(locaLength);
  ASSERT_EQ(FT_Load_Sfnt_Table(face_, TTAG_loca, 0, loca.data(), &locaLength), 0);
  const auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HEAD));
  const bool longLoca = head->Index_To_Loc_Format == 1;
  uint32_t composites = 0;
  for (uint32_t g = 0; g < static_cast<uint32_t>(face_->num_glyphs); ++g) {
    // The short format stores half of each offset in 16 bits, so a stored 0x0123 means byte
    // 0x0246. The table has one entry more than there are glyphs, so reading entry g + 1 is in
    // range for the last glyph too.
    const uint32_t start = longLoca ? BE32(&loca[4 * g]) : 2u * BE16(&loca[2 * g]);
    const uint32_t end = longLoca ? BE32(&loca[4 * g + 4]) : 2u * BE16(&loca[2 * g + 2]);
    uint32_t offset = 0;
    ASSERT_TRUE(file_->GetGlyphOffset(nullptr, g, &offset));
    ASSERT_EQ(offset, start);
    GByteBuffer* data = nullptr;
    const uint32_t length = file_->GetGlyphData(nullptr, 0, g, &data);
    // Takes ownership before the assertions, since a failing ASSERT returns from the test at once.
    std::unique_ptr<GByteBuffer> hold(data);
    ASSERT_NE(data, nullptr) << "glyph " << g;
    ASSERT_EQ(length, end - start) << "glyph " << g;
    // FT_LOAD_NO_RECURSE keeps a composite as a list of components. Otherwise FreeType would merge
    // the parts into one outline and the format check below could not tell the two kinds apart.
    ASSERT_EQ(FT_Load_Glyph(face_, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE), 0);
    // An empty span is a valid glyph without an outline. It has no header, so the contour count
    // must not be read from it.
    if (length == 0) {
      ASSERT_EQ(face_->glyph->outline.n_contours, 0) << "glyph " << g;
      continue;
    }
    // The first field of a glyph is a signed contour count, negative for a composite; the cast
    // matters because 0xFFFF has to read as -1.
    const auto contours = static_cast<int16_t>(BE16(data->GetData()));
    if (contours < 0) {
      ASSERT_EQ(face_->glyph->format, FT_GLYPH_FORMAT_COMPOSITE) << "glyph " << g;
      ++composites;
      ASSERT_EQ(file_->CaptureGlyph(nullptr, g, 0, 0, 16, nullptr), 1) << "glyph " << g;
    } else {
      ASSERT_EQ(contours, face_->glyph->outline.n_contours) << "glyph " << g;
    }
  }
  EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
  if (std::string(GetParam()) == kDejaVu) {
    EXPECT_GT(composites, 100u);
  }
}

// The name function is needed because test names may hold only letters, digits and underscores,
// which rules out the paths. Comparing pointers works here since the parameter is the very pointer
// passed to Values.
INSTANTIATE_TEST_SUITE_P(Fonts, TrueTypeAgainstFreeType, ::testing::Values(kDejaVu, kIpaGothic),
                         [](const auto& info) { return std::string(info.param == kDejaVu ? "DejaVuSans" : "IpaGothic"); });

// ------------------------------------------------------ against HarfBuzz

// The glyph ids hb-shape gives for each line of a text file, one line of
// ids a line of text.
std::vector<std::vector<uint32_t>> Shape(const std::string& textFile, const char* direction) {
  return fttest::HbShape(kIpaGothic, direction, "--text-file='" + textFile + "'");
}

// Encodes one 16-bit unit as UTF-8 in one, two or three bytes. U+3042 gives 0xE0 | 3, 0x80 | 1 and
// 0x80 | 2, that is E3 81 82. A surrogate would come out as an invalid sequence, so the caller
// leaves those out.
std::string Utf8(char16_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Every character the font maps (outside the surrogates and controls), set
// vertically and horizontally, one a line.
TEST(TrueTypeAgainstHarfBuzz, VerticalFormsOfTheCjkFont) {
  ASSERT_TRUE(std::filesystem::exists(kIpaGothic));
  ASSERT_EQ(std::system("hb-shape --version > /dev/null 2>&1"), 0) << "scripts/deps installs libharfbuzz-bin";
  const Bytes bytes = ReadFont(kIpaGothic);
  GTTFontFileImage file(bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::vector<char16_t> text;
  std::string lines;
  for (uint32_t c = 0x21; c <= 0xFFFD; ++c) {
    // Beyond the surrogates and controls, U+2028 and U+2029 are left out as they are line and
    // paragraph separators, and the comparison depends on one character a line.
    if ((c >= 0xD800 && c < 0xE000) || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) continue;
    // HarfBuzz draws the default-ignorable characters as it likes.
    if (c == 0xAD || c == 0x34F || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0x3164 ||
        c == 0xFFA0 || (c >= 0x115F && c <= 0x1160) || (c >= 0x180B && c <= 0x180E)) {
      continue;
    }
    if (file.GetGlyphIndex(nullptr, 0, c, 16) == 0) continue;
    text.push_back(static_cast<char16_t>(c));
    // Text and lines grow together, so entry i of the one is line i of the other; the results are
    // matched by that index alone.
    lines += Utf8(static_cast<char16_t>(c)) + "\n";
  }
  zktest::TempDir dir;
  ASSERT_TRUE(zktest::WriteFile(dir.File("text"), lines));
  const auto vertical = Shape(dir.File("text"), "ttb");
  const auto horizontal = Shape(dir.File("text"), "ltr");
  // A lost or extra output line would shift each later comparison by one, so the counts are
  // checked before indexing.
  ASSERT_EQ(vertical.size(), text.size());
  ASSERT_EQ(horizontal.size(), text.size());
  uint32_t substituted = 0, compared = 0;
  RWClearInputErrors();
  for (size_t i = 0; i < text.size(); ++i) {
    // A character HarfBuzz composes or splits is not a single lookup.
    if (vertical[i].size() != 1 || horizontal[i].size() != 1) continue;
    ++compared;
    const uint32_t c = text[i];
    // The second argument asks for the vertical form: with 1 the reader must apply the font's
    // vertical substitution to the mapped glyph, with 0 it must leave that glyph alone.
    EXPECT_EQ(file.GetGlyphIndex(nullptr, 1, c, 16), vertical[i][0]) << std::hex << "U+" << c;
    EXPECT_EQ(file.GetGlyphIndex(nullptr, 0, c, 16), horizontal[i][0]) << std::hex << "U+" << c;
    substituted += vertical[i][0] != horizontal[i][0];
  }
  // Since characters can be skipped above, these floors make sure that enough were compared and
  // that enough of them really have a separate vertical glyph.
  EXPECT_GT(compared, 10000u);
  EXPECT_GT(substituted, 80u);
  EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
}

// ------------------------------------------------------ made fonts

// A font of simple and composite glyphs: 0 empty, 1 and 3 simple, 2 made
// of 1 and 3 (with a scale), 4 of itself, 5 of 3 and of a glyph past the
// font, 6 with a second component promised but missing, 7 to 26 a chain
// nested 20 deep, 27 of 2 twice.
FontBuilder GlyphFont() {
  FontBuilder b;
  b.glyphs = {Bytes{}, zktest::SimpleGlyph(), zktest::CompositeGlyph({{1, 0}, {3, 0x08}}),
              zktest::SimpleGlyph(), zktest::CompositeGlyph({{4, 0}}),
              zktest::CompositeGlyph({{3, 0}, {300, 0}})};
  // Flag 0x20 says that more components follow, yet this glyph ends after its first one.
  Bytes cut = zktest::CompositeGlyph({{1, 0x20}});
  b.glyphs.push_back(cut);
  // Makes glyphs 7 to 26, each referring to the next. The line after replaces 26, which would
  // otherwise refer to 27, with a plain reference to glyph 1, so the chain ends in an outline.
  // Glyph 27 is appended after that, giving 28 glyphs.
  for (uint16_t g = 7; g < 27; ++g) b.glyphs.push_back(zktest::CompositeGlyph({{static_cast<uint16_t>(g + 1), 0}}));
  b.glyphs.back() = zktest::CompositeGlyph({{1, 0}});
  b.glyphs.push_back(zktest::CompositeGlyph({{2, 0}, {2, 0}}));
  b.codes = {{'A', 1}, {'B', 2}, {'C', 3}};
  return b;
}

// Keeps a font image together with the reader opened on it, either built from a FontBuilder or
// given as raw bytes that a test has already altered.
struct ImageFile {
  explicit ImageFile(const FontBuilder& b) : bytes(b.Build()), file(bytes.data(), static_cast<uint32_t>(bytes.size())) {}
  explicit ImageFile(Bytes image) : bytes(std::move(image)), file(bytes.data(), static_cast<uint32_t>(bytes.size())) {}
  // Must stay declared before file: members are initialised in declaration order, and file is
  // opened on this buffer's data and size.
  Bytes bytes;
  GTTFontFileImage file;
};

// Adds up the expected start of each glyph while walking the font, and expects the same answers
// whichever format loca uses.
TEST(TrueTypeFile, GlyphOffsetAgreesWithGlyphDataInBothLocaFormats) {
  for (bool longLoca : {true, false}) {
    FontBuilder b = GlyphFont();
    b.longLoca = longLoca;
    ImageFile f(b);
    uint32_t at = 0;
    for (uint32_t g = 0; g < b.glyphs.size(); ++g) {
      uint32_t start = 0;
      ASSERT_TRUE(f.file.GetGlyphOffset(nullptr, g, &start));
      EXPECT_EQ(start, at);
      GByteBuffer* data = nullptr;
      EXPECT_EQ(f.file.GetGlyphData(nullptr, 1, g, &data), b.glyphs[g].size());
      ASSERT_NE(data, nullptr);
      delete data;
      // Glyphs start on even offsets, because the short format can store only halves: a glyph of
      // 13 bytes moves the next start by 14.
      at += static_cast<uint32_t>((b.glyphs[g].size() + 1) / 2 * 2);
    }
    EXPECT_EQ(f.file.GetLocaFormat(), longLoca ? 1 : 0);
  }
}

// A range is given whole or not at all. Two bytes at length - 2 end exactly at the table's end and
// are read; three would pass it by one and give 0, not a shortened read.
TEST(TrueTypeFile, RangeReadsStopAtTheTableEnd) {
  FontBuilder b = GlyphFont();
  ImageFile f(b);
  const uint32_t length = f.file.CachedTableLength(nullptr, kTTHmtx);
  ASSERT_GT(length, 4u);
  uint8_t buffer[4];
  for (int32_t cache : {0, 1}) {
    EXPECT_EQ(f.file.CachedRange(nullptr, kTTHmtx, length - 2, cache, buffer, 2), 2u);
    EXPECT_EQ(f.file.CachedRange(nullptr, kTTHmtx, length - 2, cache, buffer, 3), 0u);
    // In 32 bits, 0xFFFFFFFF + 2 wraps round to 1, so a bounds check that simply added offset and
    // size would accept this range.
    EXPECT_EQ(f.file.CachedRange(nullptr, kTTHmtx, 0xFFFFFFFF, cache, buffer, 2), 0u);
  }
  EXPECT_TRUE(f.file.GetTableCache()->IsLoaded(kTTHmtx));
}

// Reads the last four bytes of a table one byte below the limit and of one exactly at it. Both
// reads succeed, but only the smaller table is then held whole in the cache.
TEST(TrueTypeFile, OnlyTablesBelowTheLimitAreCachedByARangeRead) {
  for (uint32_t size : {GTTFontFileImp::kWholeTableLimit - 1, GTTFontFileImp::kWholeTableLimit}) {
    FontBuilder b = GlyphFont();
    b.tables["kern"] = Bytes(size, 7);
    ImageFile f(b);
    uint8_t buffer[4];
    EXPECT_EQ(f.file.CachedRange(nullptr, kTTKern, size - 4, 1, buffer, 4), 4u);
    EXPECT_EQ(buffer[3], 7);
    const GTTTableCache* cache = f.file.GetTableCache();
    // The cache pointer is tested first because it may still be null when nothing has been cached.
    EXPECT_EQ(cache && cache->IsLoaded(kTTKern), size < GTTFontFileImp::kWholeTableLimit) << size;
  }
}

// A missing table leaves an empty entry marked as loaded, which lets the cache tell a table known
// to be absent from one not yet asked for. The caller still gets length 0 and no buffer.
TEST(TrueTypeFile, AbsentTableIsCachedEmpty) {
  FontBuilder b = GlyphFont();
  ImageFile f(b);
  GByteBuffer* out = nullptr;
  EXPECT_EQ(f.file.CachedTable(nullptr, kTTGSUB, 1, &out), 0u);
  EXPECT_EQ(out, nullptr);
  ASSERT_NE(f.file.GetTableCache(), nullptr);
  EXPECT_TRUE(f.file.GetTableCache()->IsLoaded(kTTGSUB));
  std::unique_ptr<GByteBuffer> empty(f.file.GetTableCache()->Get(kTTGSUB));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetLength(), 0u);
  const uint32_t version = f.file.GetVersion();
  const uint32_t length = f.file.CachedTable(nullptr, kTTCmap, 1, &out);
  EXPECT_EQ(length, f.file.GetTableCache()->GetLength(kTTCmap));
  EXPECT_GT(length, 0u);
  delete out;
  // Caching one more table moves the version on by exactly one, so a change of the cache can be
  // noticed by comparing versions.
  EXPECT_EQ(f.file.GetVersion(), version + 1);
}

// Captures a composite with its components and checks the answer, the report and what was cached.
// On a fault the answer is 0, but glyphs captured before it was met stay cached.
TEST(TrueTypeFile, CompositeGlyphsAreWalkedWithinBounds) {
  struct Case {
    uint32_t glyph;
    int32_t answer;
    bool reported;
    std::vector<uint32_t> cached;  // glyphs cached afterwards
  };
  const Case cases[] = {
      {2, 1, false, {1, 2, 3}},
      {27, 1, false, {1, 2, 3, 27}},
      {4, 0, true, {4}},        // refers to itself
      {5, 0, true, {3, 5}},     // second component past the font: the first stays
      {6, 0, true, {1, 6}},     // a second component promised, none there
      {7, 0, true, {7, 8, 9}},  // nested 20 deep
      {0, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyph);
    // A new font for each case, so that glyphs cached by an earlier one cannot satisfy this one.
    ImageFile f(GlyphFont());
    RWClearInputErrors();
    EXPECT_EQ(f.file.CaptureGlyph(nullptr, c.glyph, 0, 0, 16, nullptr), c.answer);
    EXPECT_EQ(RWInputErrorCount() > 0, c.reported) << RWLastInputError();
    // Checks only that the listed glyphs are present; others may be cached too, as in the nested
    // chain, where the list does not fix the depth at which the walk stops.
    for (uint32_t g : c.cached) {
      GByteBuffer* data = nullptr;
      EXPECT_GT(f.file.GetCachedGlyphData(g, &data), 0u) << g;
      delete data;
    }
  }
}

// A glyph captured once is captured again from its outline once the glyph
// cache has been replaced by one without it.
TEST(TrueTypeFile, ACaptureAfterTheGlyphCacheWasReplacedCachesTheOutlineAgain) {
  ImageFile f(GlyphFont());
  ASSERT_EQ(f.file.CaptureGlyph(nullptr, 2, 0, 0, 16, nullptr), 1);
  const ImageFile fresh(GlyphFont());
  // The fresh reader has captured nothing, so taking over its state drops glyph 2 from the cache,
  // as the next check confirms. A record of earlier captures that outlived this would make the
  // second capture skip the outline.
  f.file.CopyStateFrom(fresh.file);
  GByteBuffer* data = nullptr;
  ASSERT_EQ(f.file.GetCachedGlyphData(2, &data), 0u);
  EXPECT_EQ(f.file.CaptureGlyph(nullptr, 2, 0, 0, 16, nullptr), 1);
  EXPECT_GT(f.file.GetCachedGlyphData(2, &data), 0u);
  delete data;
}

// Converts differently in each direction, so a test can see which one was used: 'A' (0x41) stays
// 0x41 towards Unicode but becomes 0x141 away from it.
class IdentityConverter : public GCodePageConverter {
 public:
  uint16_t ToUnicode(uint16_t code, int32_t) override { return code; }
  uint16_t FromUnicode(uint16_t code, int32_t) override { return static_cast<uint16_t>(code + 0x100); }
};

// The process's converter is an IdentityConverter while it lives.
class IdentityServices : public zktest::TestFactory {
 public:
  // Drops a converter made earlier, so that the next one comes from this factory. The destructor
  // drops that one in turn, so later tests do not inherit it.
  IdentityServices() { DeleteCodePageConverter(); }
  ~IdentityServices() override { DeleteCodePageConverter(); }
  GCodePageConverter* CreateCodePageConverter() override { return new IdentityConverter; }
};

// The last argument of GetGlyphIndex names the character set and decides which subtable is
// searched: 16 for Unicode, 17 for Japanese. The subtables give different glyphs for 'A', so the
// answer shows which was used.
TEST(TrueTypeFile, CmapSubtableFollowsTheCharacterSet) {
  const IdentityServices services;
  FontBuilder b = GlyphFont();
  const Bytes unicode = zktest::Cmap4Subtable({{'A', 1}});
  const Bytes japanese = zktest::Cmap4Subtable({{'A', 3}, {'A' + 0x100, 2}});
  b.tables["cmap"] = zktest::CmapOf({{{3, 1}, unicode}});
  {
    ImageFile f(b);
    // No Japanese subtable: the Unicode one serves.
    EXPECT_EQ(f.file.GetGlyphIndex(nullptr, 0, 'A', 17), 1u);
  }
  b.tables["cmap"] = zktest::CmapOf({{{1, 0}, unicode}, {{3, 1}, unicode}, {{3, 2}, japanese}});
  {
    ImageFile f(b);
    // Glyph 3 shows that the code entered the Japanese subtable unconverted; converted to 0x141 it
    // would have given glyph 2.
    EXPECT_EQ(f.file.GetGlyphIndex(nullptr, 0, 'A', 17), 3u);
    // A Unicode code is spelt in the subtable's encoding first.
    EXPECT_EQ(f.file.GetGlyphIndex(nullptr, 0, 'A', 16), 1u);
    GTTCmapChoice choice;
    ASSERT_TRUE(f.file.ChooseCmapSubtable(b.Tables()["cmap"].data(), static_cast<uint32_t>(b.Tables()["cmap"].size()), 17,
                                          &choice));
    EXPECT_EQ(choice.encoding, 2);
    EXPECT_EQ(choice.format, 4);
  }
  // Glyph indices pass as they are below the glyph count.
  ImageFile f(b);
  EXPECT_EQ(f.file.GetGlyphIndex(nullptr, 0, 5, 1), 5u);
}

// Format 2: single bytes through sub-header 0, lead byte 0x82 through
// sub-header 1 (trail bytes 0x40 to 0x43), its glyphs offset by 2.
Bytes Cmap2Subtable() {
  Bytes s;
  zktest::PutBE16(s, 2);
  zktest::PutBE16(s, 0);  // length, set below
  zktest::PutBE16(s, 0);
  // The 256 keys hold a sub-header's index times 8, its size in bytes, so 8 selects sub-header 1.
  // The keys start at 6 and take 512 bytes, which puts sub-header 0 at 518.
  for (uint32_t i = 0; i < 256; ++i) zktest::PutBE16(s, i == 0x82 ? 8 : 0);
  // Sub-header 0 at 518: every single byte; its array 10 bytes on.
  for (uint32_t v : {0u, 256u, 0u, 10u}) zktest::PutBE16(s, v);
  // Sub-header 1 at 526: its array after the first one.
  for (uint32_t v : {0x40u, 4u, 2u, 2u + 512u}) zktest::PutBE16(s, v);
  for (uint32_t i = 0; i < 256; ++i) zktest::PutBE16(s, i == 'A' ? 1 : i == 'C' ? 3 : 0);
  for (uint32_t v : {1u, 0u, 1u, 25u}) zktest::PutBE16(s, v);
  zktest::SetBE16(s, 2, static_cast<uint32_t>(s.size()));
  return s;
}

// Follows codes through both sub-headers. 0x8243 is entry 3 of the second array, 25, plus the
// delta 2, so glyph 27; 0x8241 finds 0, which means no glyph and gets no delta. 0x82 alone is only
// a lead byte, 0x8244 is past the four trail bytes, and 0x81 and 0x83 are not lead bytes.
TEST(TrueTypeFile, DoubleByteCodesThroughCmapFormat2) {
  FontBuilder b = GlyphFont();
  b.tables["cmap"] = zktest::CmapOf({{{3, 2}, Cmap2Subtable()}});
  ImageFile f(b);
  RWClearInputErrors();
  struct Case {
    uint32_t code;
    uint32_t glyph;
  } const cases[] = {{'A', 1}, {'C', 3}, {'B', 0}, {0x82, 0}, {0x8240, 3}, {0x8241, 0},
                     {0x8242, 3}, {0x8243, 27}, {0x8244, 0}, {0x833F, 0}, {0x8140, 0}};
  for (const Case& c : cases) EXPECT_EQ(f.file.GetGlyphIndex(nullptr, 0, c.code, 17), c.glyph) << std::hex << c.code;
  EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
  // A sub-header whose array lies past the table.
  Bytes cut = Cmap2Subtable();
  // Overwrites the range offset of sub-header 1, so the lookup would land at 532 + 0xF000, far
  // beyond the subtable.
  zktest::SetBE16(cut, 526 + 6, 0xF000);
  b.tables["cmap"] = zktest::CmapOf({{{3, 2}, cut}});
  ImageFile g(b);
  EXPECT_EQ(g.file.GetGlyphIndex(nullptr, 0, 0x8240, 17), 0u);
  EXPECT_GT(RWInputErrorCount(), 0u);
}

// Only the page of the first character counts: 0x41 is looked up as 0xF041, giving glyph 3. Adding
// the whole of 0xF020 would search for 0xF061, and using the bare code would find glyph 1.
TEST(TrueTypeFile, SymbolCodesMapThroughTheFirstCharPage) {
  FontBuilder b = GlyphFont();
  b.firstChar = 0xF020;
  b.tables["cmap"] = zktest::CmapOf({{{3, 0}, zktest::Cmap4Subtable({{0xF041, 3}, {0x41, 1}})}});
  ImageFile f(b);
  EXPECT_EQ(f.file.GetGlyphIndex(nullptr, 0, 0x41, 3), 3u);
  EXPECT_EQ(f.file.GetGlyphIndex(nullptr, 0, 0x42, 3), 0u);
}

// Builds a header of 76 bytes followed by pairs of glyph and substitute. The count is passed
// separately from the pairs so that a test can claim more of them than the table holds.
Bytes MortTable(const std::vector<std::pair<uint16_t, uint16_t>>& entries, uint16_t count) {
  Bytes m(76, 0);
  const uint8_t layout[][2] = {
      {1, 1}, {7, 1}, {11, 1}, {17, 3}, {19, 1}, {21, 3}, {27, 1}, {28, 255}, {29, 255}, {30, 255},
      {31, 255}, {33, 3}, {35, 1}, {40, 255}, {41, 255}, {42, 255}, {43, 254}, {45, 8}, {58, 128}, {59, 4},
      {63, 1}, {65, 6}, {67, 4}};
  for (const auto& l : layout) m[l[0]] = l[1];
  zktest::SetBE16(m, 68, count);
  for (auto [g, s] : entries) {
    zktest::PutBE16(m, g);
    zktest::PutBE16(m, s);
  }
  m.push_back(0);
  return m;
}

// Builds the smallest table that carries one vertical substitution, from one glyph to another.
// Each offset counts from the start of the structure holding it, so inserting a field means
// correcting the offsets that span it. For example, the feature record's 8 from the list at 12
// gives 20, and the lookup's 8 from 30 gives 38.
Bytes GsubTable(uint16_t from, uint16_t to, uint16_t lookupType) {
  Bytes g;
  zktest::PutBE32(g, 0x00010000);
  zktest::PutBE16(g, 10);  // script list (empty)
  zktest::PutBE16(g, 12);  // feature list
  zktest::PutBE16(g, 26);  // lookup list
  zktest::PutBE16(g, 0);
  zktest::PutBE16(g, 1);  // feature list at 12: one record
  for (char c : std::string("vert")) g.push_back(static_cast<uint8_t>(c));
  zktest::PutBE16(g, 8);  // feature table at 20
  zktest::PutBE16(g, 0);
  zktest::PutBE16(g, 1);
  zktest::PutBE16(g, 0);  // lookup 0
  zktest::PutBE16(g, 1);  // lookup list at 26: one lookup at 30
  zktest::PutBE16(g, 4);
  zktest::PutBE16(g, lookupType);
  zktest::PutBE16(g, 0);
  zktest::PutBE16(g, 1);
  zktest::PutBE16(g, 8);  // subtable at 38
  zktest::PutBE16(g, 2);  // format 2
  zktest::PutBE16(g, 8);  // coverage at 46
  zktest::PutBE16(g, 1);
  zktest::PutBE16(g, to);
  zktest::PutBE16(g, 2);  // coverage format 2: one range
  zktest::PutBE16(g, 1);
  zktest::PutBE16(g, from);
  zktest::PutBE16(g, from);
  zktest::PutBE16(g, 0);
  return g;
}

// Maps 'A' to glyph 1 and then looks for its vertical form. A mort table in the expected layout
// settles the matter even without an entry for the glyph; GSUB would have given 3 in the second
// case. An unusable table leaves glyph 1 as it is, and of these cases only the overlong mort count
// is reported: 500 pairs would need 2076 bytes.
TEST(TrueTypeFile, VerticalFormsFromMortOrGsub) {
  struct Case {
    const char* what;
    Bytes mort;
    Bytes gsub;
    uint32_t vertical;  // glyph of 'A' (1) set vertically
    bool reported;
  };
  const Case cases[] = {
      {"mort", MortTable({{2, 9}, {1, 3}}, 2), {}, 3, false},
      {"mort decides alone", MortTable({{2, 9}}, 1), GsubTable(1, 3, 1), 1, false},
      {"mort of another layout is not used", [] { Bytes m = MortTable({{1, 3}}, 1); m[45] = 9; return m; }(), {},
       1, false},
      {"mort entries past the table", MortTable({{1, 3}}, 500), {}, 1, true},
      {"gsub", {}, GsubTable(1, 3, 1), 3, false},
      {"gsub lookup of another type", {}, GsubTable(1, 3, 2), 1, false},
      {"gsub cut short", {}, [] { Bytes g = GsubTable(1, 3, 1); g.resize(44); return g; }(), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FontBuilder b = GlyphFont();
    if (!c.mort.empty()) b.tables["mort"] = c.mort;
    if (!c.gsub.empty()) b.tables["GSUB"] = c.gsub;
    ImageFile f(b);
    RWClearInputErrors();
    EXPECT_EQ(f.file.GetGlyphIndex(nullptr, 1, 'A', 16), c.vertical);
    // The horizontal form must stay glyph 1 whatever the substitution tables hold.
    EXPECT_EQ(f.file.GetGlyphIndex(nullptr, 0, 'A', 16), 1u);
    EXPECT_EQ(RWInputErrorCount() > 0, c.reported) << RWLastInputError();
  }
}

// Each malformed font answers the neutral value and reports the fault.
TEST(TrueTypeFile, MalformedTablesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(FontBuilder&)> forge;
    std::function<uint32_t(GTTFontFileImp&)> use;  // answers what the reader gave
  };
  // These helpers return closures that run after the helper has returned, so they capture their
  // arguments by value.
  auto glyphData = [](uint32_t glyph) {
    return [glyph](GTTFontFileImp& f) {
      GByteBuffer* data = nullptr;
      const uint32_t n = f.GetGlyphData(nullptr, 1, glyph, &data);
      // Adds one so that an empty glyph, which has a buffer of length 0, answers 1 and stays
      // distinct from a refusal, which answers 0.
      const uint32_t answer = data ? n + 1 : 0;
      delete data;
      return answer;
    };
  };
  auto advance = [](uint32_t glyph) {
    return [glyph](GTTFontFileImp& f) {
      uint16_t a = 0;
      int16_t l = 0;
      return static_cast<uint32_t>(f.GetHMetrics(nullptr, glyph, &a, &l));
    };
  };
  auto index = [](uint32_t code) { return [code](GTTFontFileImp& f) { return f.GetGlyphIndex(nullptr, 0, code, 16); }; };
  auto table = [](const char* tag, Bytes bytes) { return [=](FontBuilder& b) { b.tables[tag] = bytes; }; };
  Bytes cmapSegments = zktest::CmapOf({{{3, 1}, zktest::Cmap4Subtable({{'A', 1}})}});
  // The subtable starts at 12, after a 4-byte header and one 8-byte record. Its field at 6 is
  // twice the segment count, so the segment arrays would now run far past the table.
  zktest::SetBE16(cmapSegments, 12 + 6, 0x7FFE);
  Bytes cmapRange = zktest::CmapOf({{{3, 1}, zktest::Cmap4Subtable({{'A', 1}})}});
  // With two segments, 'A' and the closing one, the range offsets start at 28 in the subtable: 14
  // bytes of header, 4 of end codes, 2 of padding, 4 of start codes and 4 of deltas.
  zktest::SetBE16(cmapRange, 12 + 16 + 3 * 4, 0x7000);  // idRangeOffset of the 'A' segment
  Bytes cmapOffset = zktest::CmapOf({{{3, 1}, zktest::Cmap4Subtable({{'A', 1}})}});
  // Changes the upper half of the record's 32-bit offset, turning 12 into 0x7000000C.
  zktest::SetBE16(cmapOffset, 8, 0x7000);
  Bytes cmapRecords = zktest::CmapOf({{{3, 1}, zktest::Cmap4Subtable({{'A', 1}})}});
  // Claims 900 records, which would take 4 + 900 * 8 = 7204 bytes.
  zktest::SetBE16(cmapRecords, 2, 900);
  Bytes shortLoca = GlyphFont().Tables()["loca"];
  // Leaves two long entries, while glyph 3 needs entries 3 and 4, at bytes 12 to 19.
  shortLoca.resize(8);
  Bytes pastGlyf = GlyphFont().Tables()["loca"];
  // Rewrites the low half of entry 3, which is where glyph 2 ends, so its span runs beyond glyf.
  zktest::SetBE16(pastGlyf, 4 * 3 + 2, 0xFFF0);
  Bytes badLocaFormat = GlyphFont().Tables()["head"];
  // Byte 51 is the low byte of head's loca format, for which only 0 and 1 are defined.
  badLocaFormat[51] = 7;
  const Case cases[] = {
      {"no long metrics", [](FontBuilder& b) { b.numHMetrics = 0; }, advance(1)},
      {"no head", table("head", {}), glyphData(1)},
      {"short head", table("head", Bytes(40, 0)), glyphData(1)},
      {"unknown loca format", table("head", badLocaFormat), glyphData(1)},
      {"no loca", table("loca", {}), glyphData(1)},
      {"short loca", table("loca", shortLoca), glyphData(3)},
      {"glyph past glyf", table("loca", pastGlyf), glyphData(2)},
      {"glyph past the cache's pages", [](FontBuilder&) {}, glyphData(GGlyphCache::kGlyphLimit)},
      {"metrics past the cache's pages", [](FontBuilder&) {}, advance(GGlyphCache::kGlyphLimit)},
      {"cmap segments outside the table", table("cmap", cmapSegments), index('A')},
      {"cmap range offset outside the table", table("cmap", cmapRange), index('A')},
      {"cmap subtable outside the table", table("cmap", cmapOffset), index('A')},
      {"cmap records outside the table", table("cmap", cmapRecords), index('A')},
      {"short OS/2", table("OS/2", Bytes(60, 0)), index('A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FontBuilder b = GlyphFont();
    c.forge(b);
    ImageFile f(b);
    RWClearInputErrors();
    EXPECT_EQ(c.use(f.file), 0u);
    EXPECT_GT(RWInputErrorCount(), 0u);
  }
  // The same uses on the sound font answer.
  ImageFile sound(GlyphFont());
  RWClearInputErrors();
  EXPECT_EQ(glyphData(3)(sound.file), zktest::SimpleGlyph().size() + 1);
  EXPECT_EQ(advance(1)(sound.file), 1u);
  EXPECT_EQ(index('A')(sound.file), 1u);
  EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
}

// One bad directory entry costs only that table, while a file cut inside its first entry yields no
// tables at all.
TEST(TrueTypeFile, TableDirectoryOutsideTheFileIsRefused) {
  Bytes image = GlyphFont().Build();
  // The directory entries follow a 12-byte header, and an entry's offset is its third 32-bit
  // field, at 8.
  zktest::SetBE16(image, 12 + 8, 0x7FFF);  // first table's offset far past the end
  RWClearInputErrors();
  ImageFile f(image);
  EXPECT_GT(RWInputErrorCount(), 0u);
  EXPECT_EQ(f.file.GetTableCount(), GlyphFont().Tables().size() - 1);
  Bytes cut(image.begin(), image.begin() + 20);
  RWClearInputErrors();
  ImageFile g(cut);
  EXPECT_GT(RWInputErrorCount(), 0u);
  EXPECT_EQ(g.file.GetTableCount(), 0u);
  EXPECT_EQ(g.file.HasRequiredTables(nullptr), 0);
}

TEST(TrueTypeFile, HeaderValuesAndMetrics) {
  FontBuilder b = GlyphFont();
  b.numHMetrics = 3;
  ImageFile f(b);
  uint16_t n = 0, advance = 0;
  int16_t bearing = 0, descender = 0;
  const uint32_t version = f.file.GetVersion();
  ASSERT_EQ(f.file.GetNumGlyphs(nullptr, &n), 1);
  EXPECT_EQ(n, b.glyphs.size());
  EXPECT_GT(f.file.GetVersion(), version);
  ASSERT_EQ(f.file.GetTypoDescender(nullptr, &descender), 1);
  EXPECT_EQ(descender, -250);
  // Past the long metrics: the last advance, the glyph's own bearing.
  ASSERT_EQ(f.file.GetHMetrics(nullptr, 10, &advance, &bearing), 1);
  EXPECT_EQ(advance, 502);
  EXPECT_EQ(bearing, 10);
  int16_t box[4];
  ASSERT_EQ(f.file.GetFontBox(nullptr, box), 1);
  EXPECT_EQ(box[0], -100);
  EXPECT_EQ(box[3], 900);
  EXPECT_EQ(f.file.HasRequiredTables(nullptr), 1);
  // This font has no vertical metrics, and the request answers 0.
  EXPECT_EQ(f.file.GetVMetrics(nullptr, 1, &advance, &bearing), 0);
}

TEST(TrueTypeFile, LoadTablesCachesTheWholeTablesOnce) {
  const IdentityServices services;
  FontBuilder b = GlyphFont();
  // Maps one more code to the composite glyph, so that loading has an outline with components to
  // capture.
  b.codes[0xA5] = 2;
  ImageFile f(b);
  EXPECT_EQ(f.file.LoadTables(nullptr, 17), 1);
  const GTTTableCache* cache = f.file.GetTableCache();
  ASSERT_NE(cache, nullptr);
  // Loaded includes absent: this font has no GSUB, yet it counts as loaded through its empty
  // entry.
  for (uint32_t index : {kTTCmap, kTTMaxp, kTTMort, kTTName, kTTOS2, kTTCvt, kTTHead, kTTFpgm, kTTHhea,
                         kTTHmtx, kTTVhea, kTTVmtx, kTTGSUB, kTTPrep}) {
    EXPECT_TRUE(cache->IsLoaded(index)) << index;
  }
  EXPECT_FALSE(cache->IsLoaded(kTTPost));
  // Glyph 2 (code 0xA5) with its components.
  GByteBuffer* data = nullptr;
  for (uint32_t g : {1u, 2u, 3u}) {
    EXPECT_GT(f.file.GetCachedGlyphData(g, &data), 0u) << g;
    delete data;
  }
  const uint32_t version = f.file.GetVersion();
  EXPECT_EQ(f.file.LoadTables(nullptr, 17), 1);
  // An unchanged version shows that the second call found all it needed and cached nothing again.
  EXPECT_EQ(f.file.GetVersion(), version);
}

}  // namespace ttftfile_test
}  // namespace
