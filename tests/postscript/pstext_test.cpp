// Text and font download of the PostScript back end: the bytes of a run
// (selection, codes, advances, pseudo-bold, runs by sub-font), the code
// map, the names and the once-only definitions of downloaded fonts, the
// encoding mappings of printer fonts, hostile font data, and each font kind
// rendered by Ghostscript against FreeType's own rasters of the same font.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness/imagefont.h"
#include "jobstream/dlface.h"
#include "jobstream/passthru.h"
#include "jobstream/rasterop.h"
#include "jobstream/brush.h"
#include "jobstream/raster.h"
#include "jobstream/rpaint.h"
#include "config/color.h"
#include "config/palette.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "persist/bytebuf.h"
#include "postscript/psfont.h"
#include "postscript/psttdata.h"
#include "pspage.h"
#include "support/bytes.h"
#include "support/gsrun.h"

namespace {
namespace pstext_test {

// The tests need these font files installed at these paths. Some expectations, such as glyph
// outlines and memory sizes, depend on the fonts' contents.
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// Reads a file at its first use and keeps it until the process ends, so fonts can point into the
// bytes. The returned reference holds until another path is loaded for the first time, because a
// growing list moves its entries; a data() pointer taken from it stays good, since moving a vector
// keeps its buffer.
const std::vector<uint8_t>& FileBytes(const char* path) {
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const auto& f : files) {
    if (f.first == path) return f.second;
  }
  const std::string s = zktest::ReadFile(path);
  files.emplace_back(path, std::vector<uint8_t>(s.begin(), s.end()));
  return files.back().second;
}

// FreeType over a font image in memory.
struct FtFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // FreeType reads a memory face straight from the caller's buffer and makes no copy, so the bytes
  // must outlive this object. If the data does not open as a font, face is null, which users of
  // the struct test for.
  explicit FtFace(const std::vector<uint8_t>& bytes) {
    FT_Init_FreeType(&library);
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0) face = nullptr;
  }
  // The face goes first: FT_Done_FreeType also releases the faces of its library, so the other
  // order would release this one twice.
  ~FtFace() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
};

// A font of a DejaVu file: TrueType data for Type 1 and Type 42, and
// FreeType's monochrome images (codes are Unicode) for Type 3.
class TestFont : public ZkImageFont {
 public:
  // The same cached file bytes serve the base class as TrueType data and FreeType as a face, so
  // expected and printed glyphs come from one source. The kinds argument decides whether the font
  // is offered as TrueType or as glyph images.
  TestFont(const char* path, int16_t pixels, int32_t kinds = kTrueTypeFont, int32_t characterSet = 16,
           const char* face = "DejaVu Sans")
      : ZkImageFont(FileBytes(path).data(), static_cast<uint32_t>(FileBytes(path).size()),
                    Metrics(path, pixels, characterSet, face), kinds),
        ft_(std::make_shared<FtFace>(FileBytes(path))) {}
  // A copy shares the FreeType face and takes over the forced width. TextRun relies on this,
  // because the graphic is given a font of its own.
  TestFont(const TestFont&) = default;

  // Answers the number of image bytes and hands out a new buffer, or answers 0 with the image null
  // when there is no face or its size cannot be set.
  uint32_t GetGlyphBitmap(uint16_t code, int32_t, GGlyphRect& rect, GByteBuffer** image) override {
    *image = nullptr;
    rect = GGlyphRect();
    if (forcedWidth_ > 0) {
      // Rows are padded to 32 bits. For 9 pixels this gives (9 + 31) / 32 * 4 = 4 bytes a row and
      // 8 in all. The padding is filled with 0xFF as well, so padding that reached the output
      // would show there.
      const uint32_t stride = (forcedWidth_ + 31) / 32 * 4;
      auto* bytes = new uint8_t[stride * 2]();
      for (uint32_t i = 0; i < stride * 2; ++i) bytes[i] = 0xFF;
      rect.width = static_cast<int16_t>(forcedWidth_);
      rect.height = 2;
      *image = new GByteBuffer(bytes, stride * 2, 1);
      return stride * 2;
    }
    FT_Face face = ft_->face;
    // The size is set at every call because copies of the font share one face, and a copy of
    // another height or a test may have changed it. Width 0 means the same as the height.
    if (!face || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(GetHeight())) != 0) return 0;
    return ZkFreeTypeGlyphImage(face, code, rect, image);
  }
  // Every glyph image is this many pixels wide and two rows of ink.
  void ForceWidth(uint32_t width) { forcedWidth_ = width; }
  // This is the shared handle: a pixel size set or a glyph loaded through it is seen by the copies
  // of this font too.
  FT_Face Face() const { return ft_->face; }
  FontMetricRecord& Record() { return GetRecord()->Metrics(); }
  FontStyleRecord& Style() { return GetRecord()->Style(); }

 private:
  // Static, because it runs while the base class is being constructed. A face is opened for the
  // moment to read the units per em; data that does not open falls back to 2048.
  static FontMetricRecord Metrics(const char* path, int16_t pixels, int32_t characterSet, const char* face) {
    FtFace ft(FileBytes(path));
    FontMetricRecord m;
    m.xResolution = m.yResolution = 600;
    m.height = pixels;
    m.weight = 400;
    m.characterSet = characterSet;
    m.firstChar = 32;
    m.lastChar = 0xFFFD;
    m.unitsPerEm = ft.face ? ft.face->units_per_EM : 2048;
    m.faceName = face;
    return m;
  }

  // Shared and not copied: FtFace releases its handles in its destructor, so two separate copies
  // of the struct would release them twice.
  std::shared_ptr<FtFace> ft_;
  uint32_t forcedWidth_ = 0;
};

// A text run of 16-bit codes at (x, y) with x advances (none when empty);
// the graphic owns a copy of the font.
std::unique_ptr<GTextStringGraphic> TextRun(const TestFont& font, const std::u16string& text, GShortPoint at,
                                        const std::vector<int16_t>& advances = {}, int32_t encoding = 16) {
  std::vector<GShortPoint> points;
  int32_t x = at.x;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each point is the start of its character. From x 50 with advances 60 and 30 the points are
    // 50 and 110; the last advance moves x but places nothing. Without advances every point is the
    // same. When advances are given there must be one for each code.
    points.emplace_back(static_cast<int16_t>(x), at.y);
    x += advances.empty() ? 0 : advances[i];
  }
  // The block comes from GCodeBuffer's own allocator and is passed to the graphic; nothing here
  // frees it.
  auto* codes = static_cast<uint16_t*>(GCodeBuffer::NewBlock(static_cast<uint32_t>(text.size()), 2));
  std::copy(text.begin(), text.end(), codes);
  return std::make_unique<GTextStringGraphic>(new TestFont(font), codes, 1, encoding, points.data(), 0,
                                              static_cast<uint32_t>(text.size()), nullptr);
}

// Text of one-byte codes. The copy is skipped for an empty string, which the run tests use to
// check that nothing is written.
GTextString Bytes(const std::string& text, int32_t encoding) {
  auto buffer = GCodeBuffer::Owned(static_cast<uint32_t>(text.size()), 1);
  if (!text.empty()) std::memcpy(buffer.storage, text.data(), text.size());
  return GTextString(buffer, static_cast<uint16_t>(text.size()), GTextString::kBytes, encoding);
}

GTextString Units(const std::u16string& text) {
  auto buffer = GCodeBuffer::Owned(static_cast<uint32_t>(text.size()), 2);
  // The count above is in codes, but memcpy needs bytes, two to a code.
  std::memcpy(buffer.storage, text.data(), 2 * text.size());
  return GTextString(buffer, static_cast<uint16_t>(text.size()), GTextString::kUnits16, 16);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The document attribute of the download choice: 1 asks for Type 1.
constexpr uint32_t kChoiceKey = 570;

// ------------------------------------------------------------ code map

TEST(PSCodeMap, CodesAbove255RunThroughTheLowBytes33To255AndStopAtTheEnd) {
  GPostScriptCodeMap map;
  EXPECT_EQ(map.Map(65), 65);
  // The first code above 255 gets 256 + 33 = 289, the lowest usable byte of sub-font 1.
  EXPECT_EQ(map.Map(0x142), 289);
  EXPECT_EQ(map.Map(0x142), 289) << "a code keeps its number";
  // These 222 codes and the one before use up low bytes 33 to 255, which is 223 numbers ending at
  // 511. The next code therefore opens sub-font 2 at 545.
  for (uint16_t c = 0x143; c < 0x142 + 223; ++c) map.Map(c);
  EXPECT_EQ(map.Map(0x0400), 512 + 33) << "the 224th code";
  // Spend the rest: no code wraps into those up to 255.
  uint16_t last = 0;
  // Sub-fonts 1 to 255 hold 255 * 223 = 56865 numbers, and 224 are taken. 60000 new codes are thus
  // more than the 56641 left, and the remaining 3359 must get 0.
  for (uint32_t c = 0x1000; c < 0x1000 + 60000; ++c) {
    const uint16_t got = map.Map(static_cast<uint16_t>(c));
    if (got != 0) last = got;
    EXPECT_TRUE(got == 0 || got > 255) << c;
  }
  EXPECT_TRUE(map.IsFull());
  // The last number given out is byte 255 of sub-font 255.
  EXPECT_EQ(last, 0xFFFF);
  map.Reset();
  EXPECT_EQ(map.Map(0x2000), 289);
}

// ------------------------------------------------------------ run bytes

TEST(PSTextRun, BytesOfARunWithAdvancesAndWithout) {
  Page page(false, {{kChoiceKey, 1}});
  TestFont font(kSans, 100);
  ASSERT_NE(page.ps->CreateDownloadState(&font, 2), nullptr);
  EXPECT_EQ(GPostScriptFontStateRef::Of(&font)->GetKind(), GPostScriptFontState::kType1);
  // Index 1 and sub-font 0 make up the name F001000 expected below, three digits for each.
  EXPECT_EQ(GPostScriptFontStateRef::Of(&font)->State()->GetIndex(), 1u);
  page.Take();
  static const int16_t kSteps[2] = {10, 12};
  const GTextEscapements advances(new GAdvanceArray(kSteps, 2), nullptr, 2);
  page.ps->ShowText(&font, GPostScriptFontState::kType1, nullptr, 2, GShortPoint(100, 200), Bytes("AB", 2),
                    &advances);
  // The codes go out as a hex string, 0x41 and 0x42 for AB, with the advances in an array after
  // them. The same text without advances ends in SH and has no array.
  EXPECT_EQ(page.Take(),
            "BRUSH_TYPE psisfill pop\r\n100 200 Q\r\n[  100  0  0 -100  0 0 ]  0  /F001000 DF \r\n<4142> [10 12 ] 0  "
            "XS\r\n");
  page.ps->ShowText(&font, GPostScriptFontState::kType1, nullptr, 2, GShortPoint(5, 6), Bytes("A", 2), nullptr);
  EXPECT_EQ(page.Take(), "BRUSH_TYPE psisfill pop\r\n5 6 Q\r\n[  100  0  0 -100  0 0 ]  0  /F001000 DF \r\n<41>  0  SH\r\n");
  // Not even the brush line or the position may appear, so the empty case has to be decided before
  // anything is written.
  page.ps->ShowText(&font, GPostScriptFontState::kType1, nullptr, 2, GShortPoint(5, 6), Bytes("", 2), nullptr);
  EXPECT_EQ(page.Take(), "") << "an empty run writes nothing";
}

TEST(PSTextRun, SixteenBitTextGoesInOneRunASubFont) {
  Page page(false, {{kChoiceKey, 1}});
  TestFont font(kSans, 100);
  ASSERT_NE(page.ps->CreateDownloadState(&font, 2), nullptr);
  page.Take();
  struct Case {
    bool advances;
    const char* first;
    const char* second;
  } cases[] = {
      {true, "100 200 Q\r\n[  100  0  0 -100  0 0 ]  0  /F001000 DF \r\n<4143> [30 30 ] 0  XS\r\n",
       "110 200 Q\r\n[  100  0  0 -100  0 0 ]  0  /F001001 DF \r\n<42>  0  SH\r\n"},
      {false, "100 200 Q\r\n[  100  0  0 -100  0 0 ]  0  /F001000 DF \r\n<4143>  0  SH\r\n",
       "100 200 Q\r\n[  100  0  0 -100  0 0 ]  0  /F001001 DF \r\n<42>  0  SH\r\n"},
  };
  // A and C are in sub-font 0 and 0x142 in sub-font 1, where its low byte 0x42 is the code. C must
  // still land after the skipped character, so the advance of A becomes 10 + 20 = 30, and the
  // second run starts at 100 + 10 = 110. Without advances both runs start at 100.
  for (const Case& c : cases) {
    static const int16_t kSteps[3] = {10, 20, 30};
    const GTextEscapements advances(new GAdvanceArray(kSteps, 3), nullptr, 3);
    page.ps->ShowText(&font, GPostScriptFontState::kType1, nullptr, 2, GShortPoint(100, 200), Units(u"\u0041\u0142\u0043"),
                      c.advances ? &advances : nullptr);
    const std::string out = page.Take();
    const size_t first = out.find(c.first);
    const size_t second = out.find(c.second);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
  }
}

TEST(PSTextRun, BoldRequestOnARegularFontDrawsPseudoBold) {
  Page page;
  TestFont font(kSans, 100);
  font.Style().weight = 700;
  auto run = TextRun(font, u"H", {50, 60});
  // The run holds its own copy of the font, so the weight is set there as well. The metrics still
  // say 400, and this difference between the requested and the actual weight is what asks for
  // pseudo-bold.
  run->GetFont()->GetRecord()->Style().weight = 700;
  EXPECT_EQ(page.ps->HandleTextString(run.get()), 0);
  const std::string out = page.Take();
  // The number after the codes is 2 here, where the regular runs have 0. On failure the last 300
  // characters of the output are shown, since the run stands at the end.
  EXPECT_NE(out.find("<48>  2  SH\r\n"), std::string::npos) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  // With no download choice given, a TrueType font goes out as Type 42.
  EXPECT_EQ(GPostScriptFontStateRef::Of(run->GetFont())->GetKind(), GPostScriptFontState::kType42);
}

// ------------------------------------------------------------ downloads

TEST(PSType42, ProceduresThenTheFirstFontsStringsThenItsGlyphs) {
  Page page;
  TestFont font(kSans, 100);
  auto run = TextRun(font, u"Hi", {50, 60}, {60, 30});
  ASSERT_EQ(page.ps->HandleTextString(run.get()), 0);
  const std::string out = page.Take();
  const size_t procs = out.find("/Type42DictBegin");
  const size_t strings = out.find("/fontstring001000 [<");
  const size_t init = out.find("1 0 initFont\r\n");
  // The glyph bytes are put into the second string of the font's array, the one that "1 get"
  // fetches. That string must exist by then, which is why the order is checked.
  const size_t glyph = out.find(" fontstring001000 1 get<");
  const size_t show = out.find("/F001000 DF");
  ASSERT_NE(procs, std::string::npos);
  EXPECT_LT(procs, strings);
  EXPECT_LT(strings, init);
  EXPECT_LT(init, glyph) << "the font is defined before any glyph data";
  EXPECT_LT(glyph, show);
  EXPECT_NE(out.find("/F001000 t42newfontname t42mF\r\n"), std::string::npos);
}

TEST(PSType42, OneDefinitionForTwoPagesAndAFontFoundAgainByTheList) {
  Page page;
  TestFont font(kSans, 100);
  auto first = TextRun(font, u"Hi", {50, 60});
  ASSERT_EQ(page.ps->HandleTextString(first.get()), 0);
  // Ends the first page and starts a second in the same document, so a definition that lived for
  // one page would be sent again.
  GCommandRef(page.ps->ProcessCommand(new GPageEnd(new GState(256), 0)));
  GCommandRef(page.ps->ProcessCommand(new GPageStart(PageState(), 0)));
  // A new handle of the same face, without a state, at another size.
  TestFont larger(kSans, 140);
  // Height 140 instead of 100, with the letters swapped: Type 42 outlines scale, so neither the
  // size nor the order of the codes may lead to a second font.
  auto second = TextRun(larger, u"iH", {50, 400});
  ASSERT_EQ(page.ps->HandleTextString(second.get()), 0);
  const std::string job = page.Job();
  EXPECT_EQ(Count(job, "/fontstring001000 [<"), 1u);
  EXPECT_EQ(Count(job, "initFont\r\n"), 1u);
  EXPECT_EQ(Count(job, "/fontstring002000"), 0u) << "a Type 42 font is found again, not sent anew";
  // Both runs select the one font, which shows that the second text was really written and not
  // just left out.
  EXPECT_EQ(Count(job, "/F001000 DF"), 2u);
}

TEST(PSType42, CodesOfTwoSubFontsMakeTwoFonts) {
  Page page;
  TestFont font(kSans, 100);
  // A is code 65 in sub-font 0, and 0x141 has low byte 0x41, also 65, in sub-font 1. Their glyph
  // names are the same, so just the font names tell them apart.
  auto run = TextRun(font, u"A\u0141", {50, 60}, {70, 70});
  ASSERT_EQ(page.ps->HandleTextString(run.get()), 0);
  const std::string out = page.Take();
  for (const char* name : {"/fontstring001000 [<", "/fontstring001001 [<", "/F001000 DF", "/F001001 DF",
                           "/G65 ", "/G65 "}) {
    EXPECT_NE(out.find(name), std::string::npos) << name;
  }
  // 0x141 (L with stroke) is code 65 of sub-font 1.
  EXPECT_NE(out.find("<41>  0  SH"), std::string::npos);
}

// Printer memory that holds one Type 42 font and a half: a second face
// evicts the first (its sub-fonts are deleted), and the first comes back
// whole when its text returns. Every run still prints in Ghostscript.
TEST(PSType42, FontsBeyondPrinterMemoryAreEvictedAndSentAgain) {
  uint32_t one = 0;
  {
    // A page of its own measures what the font takes in printer memory. The limit is set from
    // that, so the test does not depend on a fixed number of bytes.
    Page probe;
    TestFont sans(kSans, 100);
    auto run = TextRun(sans, u"Hamburg", {50, 60});
    ASSERT_EQ(probe.ps->HandleTextString(run.get()), 0);
    one = GPostScriptFontStateRef::Of(run->GetFont())->GetSize();
    ASSERT_GT(one, 10000u);
  }
  Page page;
  // One and a half times the measured size: if one font took 60000 bytes, the limit would be
  // 90000, enough for the first font but not for a second of similar size.
  page.ps->PrinterMemory().SetLimit(one * 3 / 2);
  TestFont sans(kSans, 100);
  TestFont serif(kSerif, 100, GFont::kTrueTypeFont, 16, "DejaVu Serif");
  auto first = TextRun(sans, u"Hamburg", {50, 200});
  auto second = TextRun(serif, u"Berlin", {50, 400});
  auto third = TextRun(sans, u"Bremen", {50, 600});
  ASSERT_EQ(page.ps->HandleTextString(first.get()), 0);
  // Output is taken after each run, so each search sees just what that run caused. The first font
  // fits and deletes nothing.
  EXPECT_EQ(page.Take().find("%Font Delete"), std::string::npos);
  ASSERT_EQ(page.ps->HandleTextString(second.get()), 0);
  std::string out = page.Take();
  const size_t deleted = out.find("/F001000 t42newfontname t42mF %Font Delete");
  ASSERT_NE(deleted, std::string::npos) << "the font used least recently leaves";
  EXPECT_LT(deleted, out.find("/fontstring002000 [<")) << "before the new one comes";
  EXPECT_GT(page.ps->PrinterMemory().GetFree(), 0u);
  ASSERT_EQ(page.ps->HandleTextString(third.get()), 0);
  out = page.Take();
  // The same happens in the other direction: the serif font has to leave so that the sans font can
  // return under its old name.
  EXPECT_NE(out.find("/F002000 t42newfontname t42mF %Font Delete"), std::string::npos);
  EXPECT_NE(out.find("/fontstring001000 [<"), std::string::npos) << "the evicted font is sent again";
  EXPECT_NE(out.find(" fontstring001000 1 get<"), std::string::npos) << "with its glyphs";
  EXPECT_GT(page.ps->PrinterMemory().GetFree(), 0u);
  // The whole job is run and its text extracted, since a font deleted too early or sent back
  // incomplete could pass the string searches above.
  const zktest::GsResult words = zktest::RunGhostscript(page.Job(), 72, true);
  ASSERT_EQ(words.exitCode, 0) << words.messages;
  for (const char* word : {"Hamburg", "Berlin", "Bremen"}) EXPECT_NE(words.text.find(word), std::string::npos) << word;
}

// Text drawn by glyph index reads back only through the characters the
// font was told of: a font evicted and sent again is a new font, told them
// again, or its text reads back as the glyph indices themselves ("*O\SKV"
// for "Glyphs" in DejaVu Sans).
TEST(PSType42, GlyphIndexTextOfAFontSentAgainReadsBack) {
  TestFont sans(kSans, 100);
  std::u16string glyphs;
  // The run is given glyph numbers in place of character codes. These depend on the font file, so
  // they are looked up and not written down.
  for (const char c : std::string("Glyphs")) glyphs += static_cast<char16_t>(FT_Get_Char_Index(sans.Face(), c));
  // Index 0 is the glyph for a missing character; with one in the run the text could not read
  // back.
  ASSERT_EQ(glyphs.find(u'\0'), std::u16string::npos);
  uint32_t one = 0;
  {
    Page probe;
    auto run = TextRun(sans, u"Hamburg", {50, 60});
    ASSERT_EQ(probe.ps->HandleTextString(run.get()), 0);
    one = GPostScriptFontStateRef::Of(run->GetFont())->GetSize();
  }
  Page page;
  page.ps->PrinterMemory().SetLimit(one * 3 / 2);
  TestFont serif(kSerif, 100, GFont::kTrueTypeFont, 16, "DejaVu Serif");
  auto first = TextRun(sans, glyphs, {50, 200}, {60, 30, 60, 60, 60, 60}, GTextString::kGlyphIndices);
  auto evicting = TextRun(serif, u"Berlin", {50, 400});
  auto again = TextRun(sans, glyphs, {50, 600}, {60, 30, 60, 60, 60, 60}, GTextString::kGlyphIndices);
  // The order matters: the serif run between the two forces the sans font out, so the third run
  // has to send it again as a new font.
  for (auto* run : {first.get(), evicting.get(), again.get()}) ASSERT_EQ(page.ps->HandleTextString(run), 0);
  const std::string job = page.Job();
  ASSERT_NE(job.find("/F001000 t42newfontname t42mF %Font Delete"), std::string::npos) << "the font is evicted";
  const zktest::GsResult words = zktest::RunGhostscript(job, 72, true);
  ASSERT_EQ(words.exitCode, 0) << words.messages;
  // Two matches are needed, one from before the eviction and one from after it.
  EXPECT_EQ(Count(words.text, "Glyphs"), 2u) << words.text;
}

// Memory too small for one sub-font: the font being sent is never the one
// evicted, or its first sub-font would be deleted under the text and the
// second would lose its glyphs.
TEST(PSFontMemory, TheFontBeingSentIsNotEvictedForItsOwnSubFonts) {
  struct Case {
    const char* name;
    int16_t choice;  // attribute 570
    uint32_t memory;  // less than the first sub-font takes
    const char* secondSubFont;
  } cases[] = {
      {"Type 42", 0, 20000, " fontstring001001 1 get<"},
      {"Type 1", 1, 2000, " 1 1 DefineNewType1Font"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(false, {{kChoiceKey, c.choice}});
    // The limit is smaller than the first sub-font alone, so memory is already overdrawn when the
    // second one is due. The font in use must then go over the limit and not be deleted.
    page.ps->PrinterMemory().SetLimit(c.memory);
    TestFont font(kSans, 100);
    auto run = TextRun(font, u"A\u0141", {50, 60}, {70, 70});
    ASSERT_EQ(page.ps->HandleTextString(run.get()), 0);
    const std::string out = page.Take();
    EXPECT_EQ(out.find("%Font Delete"), std::string::npos);
    // The second sub-font's glyph data shows that the download went on past the limit.
    EXPECT_NE(out.find(c.secondSubFont), std::string::npos);
    GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(run->GetFont());
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->HasCode(u'A')) << "the glyphs sent stay recorded";
    EXPECT_GT(state->GetSize(), 0u);
  }
}

TEST(PSType3, RowsAreTheImagesBytesWithoutTheirPadding) {
  Page page;
  TestFont font(kSans, 40, GFont::kBitmapFont);
  // Nine pixels is the telling width: the image has 4 bytes a row, but the glyph needs (9 + 7) / 8
  // = 2, so each row must be cut to FFFF. Width and padding would agree at 32.
  font.ForceWidth(9);
  auto run = TextRun(font, u"A", {50, 60});
  ASSERT_EQ(page.ps->HandleTextString(run.get()), 0);
  const std::string out = page.Take();
  EXPECT_NE(out.find("1 0 40 40 DefineNewFont /F001000 /DDL001000 t3mF \r\n"), std::string::npos);
  EXPECT_NE(out.find("] AddImg\r\nFFFF\r\nFFFF\r\n\r\n"), std::string::npos) << "9 pixels: two bytes a row";
}

TEST(PSType1, SectionsDecryptToTheCharstringsWritten) {
  Page page(false, {{kChoiceKey, 1}});
  TestFont font(kSans, 100);
  auto run = TextRun(font, u"Ho", {50, 60});
  ASSERT_EQ(page.ps->HandleTextString(run.get()), 0);
  const std::string out = page.Take();
  // The second eexec section carries the glyphs.
  size_t at = out.find("currentfile eexec\r\n");
  ASSERT_NE(at, std::string::npos) << out.substr(0, 400);
  // Skips the 19 characters of the text just found, line end included, to the first hex digit.
  at += 19;
  std::vector<uint8_t> cipher;
  // The section is hex, two digits to a byte, and ends at the run of zeros that closes an eexec
  // section. Line ends are skipped; the extra step at the bottom passes the second digit of a
  // pair.
  for (; at + 1 < out.size() && out.compare(at, 16, "0000000000000000") != 0; ++at) {
    if (out[at] == '\r' || out[at] == '\n') continue;
    cipher.push_back(static_cast<uint8_t>(std::stoi(out.substr(at, 2), nullptr, 16)));
    ++at;
  }
  // Decrypting: the inverse of the published encryption.
  std::string plain;
  // 55665 is the eexec start key of the Type 1 format. The key for the next byte is made from the
  // cipher byte, not the plain one, and wraps at 16 bits.
  uint16_t r = 55665;
  for (const uint8_t c : cipher) {
    plain += static_cast<char>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  ASSERT_GT(plain.size(), 4u);
  // The first four decrypted bytes are the lead-in that the format puts before the text, so
  // comparing starts after them.
  EXPECT_EQ(plain.substr(4, 55), "/DDL001000 findfont dup /Private get begin /CharStrings");
  // Type 1 glyph names use the code in hex: G48 is H, 0x48. The Type 42 names are decimal, with
  // G65 for A.
  const size_t glyph = plain.find("/G48 ");
  ASSERT_NE(glyph, std::string::npos);
  const size_t rd = plain.find(" RD ", glyph);
  // An entry reads "/G48 ", the length, " RD " and then that many raw bytes. The length has to be
  // read from the text, because the bytes can have any value and no delimiter would be reliable.
  const uint32_t length = static_cast<uint32_t>(std::stoul(plain.substr(glyph + 5, rd - glyph - 5)));
  const std::string bytes = plain.substr(rd + 4, length);
  // Both sides of the comparison are still encrypted as charstrings; the loop below removes that
  // second layer.
  std::vector<uint8_t> expected = page.ps->ConvertGlyphToType1(&font, FT_Get_Char_Index(font.Face(), 'H'));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
  // The charstring itself: sbw first, endchar last.
  std::vector<uint8_t> cs(bytes.begin(), bytes.end());
  // Charstrings use the same method with the start key 4330. The key is advanced before c is
  // overwritten, since it needs the cipher byte.
  uint16_t k = 4330;
  for (uint8_t& c : cs) {
    const uint8_t p = static_cast<uint8_t>(c ^ (k >> 8));
    k = static_cast<uint16_t>((c + k) * 52845u + 22719u);
    c = p;
  }
  // 14 is the endchar operator, which ends a glyph's charstring.
  EXPECT_EQ(cs.back(), 14);
  // The last 35 characters are the closing words with their final space; closing the file ends the
  // encrypted section.
  EXPECT_EQ(plain.substr(plain.size() - 35), "end end mark currentfile closefile ");
}

TEST(PSFaceDownload, RebuiltType42FileOpensInFreeTypeWithTheSourcesOutlines) {
  Page page;
  TestFont font(kSerif, 100);
  GDownloadFace face(new TestFont(font), 16);
  ASSERT_EQ(page.ps->HandleDownloadFace(&face), 0);
  const std::string out = page.Take();
  const size_t begin = out.find("/fontstring001000 [<");
  const size_t end = out.find("] def", begin);
  ASSERT_NE(begin, std::string::npos);
  std::vector<uint8_t> file;
  // Starts after the 20 characters of the opening text and joins the hex of all strings in the
  // array. Anything that is not a pair of digits, such as string delimiters and line ends, is
  // stepped over one character at a time, so the pairs stay aligned.
  for (size_t i = begin + 20; i + 1 < end; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(out[i])) || !std::isxdigit(static_cast<unsigned char>(out[i + 1]))) continue;
    file.push_back(static_cast<uint8_t>(std::stoi(out.substr(i, 2), nullptr, 16)));
    ++i;
  }
  FtFace rebuilt(file);
  ASSERT_NE(rebuilt.face, nullptr);
  FtFace source(FileBytes(kSerif));
  // The glyph number is looked up in the source and used in both faces, so the rebuilt file must
  // keep the source's numbering.
  for (const char32_t c : {U'H', U'g', U'&', U'\u00E9'}) {
    const FT_UInt glyph = FT_Get_Char_Index(source.face, c);
    // Loaded unscaled, in font units, so that the points can be compared exactly without rounding
    // or hinting.
    ASSERT_EQ(FT_Load_Glyph(source.face, glyph, FT_LOAD_NO_SCALE), 0);
    ASSERT_EQ(FT_Load_Glyph(rebuilt.face, glyph, FT_LOAD_NO_SCALE), 0) << static_cast<uint32_t>(c);
    const FT_Outline& a = source.face->glyph->outline;
    const FT_Outline& b = rebuilt.face->glyph->outline;
    ASSERT_EQ(a.n_points, b.n_points) << static_cast<uint32_t>(c);
    // An empty outline on both sides would otherwise pass with nothing compared.
    ASSERT_GT(a.n_points, 0);
    for (int i = 0; i < a.n_points; ++i) {
      EXPECT_EQ(a.points[i].x, b.points[i].x);
      EXPECT_EQ(a.points[i].y, b.points[i].y);
    }
  }
}

// ------------------------------------------------------------ printer fonts

TEST(PSDeviceFonts, AMappingIsWrittenOncePerDocumentAndAgainAfterTheListIsEmptied) {
  Page page;
  // The face name and character set 4 make this a printer font: the text is shown with
  // (Courier000) and a mapping, whatever file is behind it.
  TestFont courier(kSans, 100, GFont::kTrueTypeFont, 4, "Courier");
  auto first = TextRun(courier, u"Hi", {50, 60});
  auto second = TextRun(courier, u"Yo", {50, 160});
  ASSERT_EQ(page.ps->HandleTextString(first.get()), 0);
  ASSERT_EQ(page.ps->HandleTextString(second.get()), 0);
  std::string out = page.Take();
  EXPECT_EQ(Count(out, "mappings 0 ["), 1u);
  EXPECT_EQ(Count(out, "(Courier000) DF"), 2u);
  EXPECT_NE(out.find("<4869>  0  SH"), std::string::npos);
  // The list remembers which mappings are written. Once it is emptied the next run has to write
  // the mapping again, or it would use one no longer counted as sent.
  page.ps->GetFontList().Empty();
  auto third = TextRun(courier, u"Hi", {50, 260});
  ASSERT_EQ(page.ps->HandleTextString(third.get()), 0);
  EXPECT_EQ(Count(page.Take(), "mappings 0 ["), 1u);
}

TEST(PSDeviceFonts, ARawJobsHeaderCarriesTheFontProceduresAndEveryMappingOnce) {
  Page page(false, {{600, 1}});
  GCommandRef(page.ps->ProcessCommand(new GDownloadHeaderCommand(1, 0)));
  const std::string out = page.Take();
  const size_t begin = out.find("ZK_Standard_Proc begin\r\n");
  ASSERT_NE(begin, std::string::npos) << out.substr(0, 200);
  for (const char* part : {"/DefineNewFont", "/Type42DictBegin", "mappings 0 [", "mappings 4 [", "mappings 5 [] put "}) {
    EXPECT_LT(begin, out.find(part)) << part;
  }
  // The last nine characters must close the dictionary that "ZK_Standard_Proc begin" opened;
  // without this "end" it would stay on the dictionary stack.
  EXPECT_EQ(out.substr(out.size() - 9), " \r\n end\r\n");
  GCommandRef(page.ps->ProcessCommand(new GDownloadHeaderCommand(1, 0)));
  EXPECT_EQ(page.Take().find("mappings"), std::string::npos) << "written once";
}

TEST(PSDeviceFonts, AFontNameWithStringDelimitersIsEscaped) {
  Page page;
  GPSLibWriter& w = page.ps->Writer();
  // Unescaped, the first parenthesis would end the string after Odd, and the printer would run
  // "show" as an operator.
  w.WriteSelectFont("Odd) show (x", true, 10, 0, 0, 1, 1, 0);
  EXPECT_EQ(page.Take(), "[  10  0  0 -10  0 0 ]  0  (Odd\\) show \\(x) DF ");
}

// ------------------------------------------------------------ names

TEST(PSFontNames, IndexesPast511AreRecordedAndDeletedByTheirOwnNames) {
  Page page;
  GPostScriptSubFonts& subs = page.ps->SubFonts();
  // Sub-fonts 0 and 3 are defined with a gap between them, so the deletion below has to follow the
  // record and not a plain count.
  subs.Define(700, 0);
  subs.Define(700, 3);
  EXPECT_TRUE(subs.IsDefined(700, 3));
  EXPECT_FALSE(subs.IsDefined(700, 1));
  page.ps->DeleteFont(700, GPostScriptFontState::kType1);
  const std::string out = page.Take();
  EXPECT_NE(out.find("/F700000 /DDL700000 t1mF %Font Delete"), std::string::npos) << out;
  EXPECT_NE(out.find("/F700003 /DDL700003 t1mF %Font Delete"), std::string::npos);
  EXPECT_FALSE(subs.IsDefined(700, 0));
  // The index is read from the digits at the front of a name, and a name without any gives 0.
  EXPECT_EQ(GetFontIndex("12TTDejaVu"), 12u);
  EXPECT_EQ(GetFontIndex("TT"), 0u);
}

TEST(PSFontNames, UnloadingDeletesTheSubFontsTheFontWasNamedWith) {
  Page page(false, {{kChoiceKey, 1}});
  TestFont a(kSans, 100);
  TestFont b(kSerif, 100, GFont::kTrueTypeFont, 16, "DejaVu Serif");
  auto first = TextRun(a, u"A", {50, 60});
  auto second = TextRun(b, u"B", {50, 160});
  ASSERT_EQ(page.ps->HandleTextString(first.get()), 0);
  ASSERT_EQ(page.ps->HandleTextString(second.get()), 0);
  page.Take();
  // The state is taken from the run's own font and unloaded. The deletion must name index 2 alone
  // and leave the first font, index 1, defined.
  GPostScriptFontStateRef::Of(second->GetFont())->Unload();
  const std::string out = page.Take();
  EXPECT_EQ(out, "/F002000 /DDL002000 t1mF %Font Delete \r\n\r\n");
}

// ------------------------------------------------------------ hostile fonts

// A font over arbitrary bytes: every download path ends without a fault.
void DownloadEveryKind(const std::vector<uint8_t>& bytes) {
  // Choice 1 sets the attribute to 1 for Type 1, and 8 sets it to 0 for Type 42. There are no
  // expectations on the output: the test passes if each call returns, whatever it answers.
  for (const int16_t choice : {1, 8}) {
    Page page(false, {{kChoiceKey, choice == 1 ? int16_t{1} : int16_t{0}}});
    FontMetricRecord m;
    m.height = 50;
    m.weight = 400;
    m.characterSet = 16;
    m.faceName = "Hostile";
    ZkImageFont font(bytes.data(), static_cast<uint32_t>(bytes.size()), m);
    std::vector<GShortPoint> points(4, GShortPoint(10, 10));
    auto* codes = static_cast<uint16_t*>(GCodeBuffer::NewBlock(4, 2));
    // An ordinary letter, a code from sub-font 1, a code above 127 and the largest 16-bit code, so
    // that more than one sub-font is built from the broken data.
    const uint16_t text[4] = {'A', 0x142, 0xE9, 0xFFFF};
    std::copy(text, text + 4, codes);
    GTextStringGraphic run(new ZkImageFont(font), codes, 1, 16, points.data(), 0, 4, nullptr);
    page.ps->HandleTextString(&run);
    // The run asks for just a few glyphs; the whole-face download goes down its own path over the
    // same bytes.
    GDownloadFace face(new ZkImageFont(font), 16);
    page.ps->HandleDownloadFace(&face);
    page.Job();
  }
}

TEST(PSHostileFonts, BrokenTablesAndHugeCountsNeverFault) {
  const std::vector<uint8_t>& sans = FileBytes(kSans);
  ASSERT_GT(sans.size(), 1000u);
  // Finds a table in the intact font: a 12-byte header with the table count at byte 4, then
  // records of 16 bytes with the tag first, the offset at 8 and the length at 12, all big-endian.
  // The cases below change copies of the same size, so these offsets fit them.
  const auto table = [&](const char* tag, uint32_t& offset, uint32_t& length) {
    const uint32_t count = uint32_t{sans[4]} << 8 | sans[5];
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* r = sans.data() + 12 + 16 * i;
      if (std::memcmp(r, tag, 4) == 0) {
        offset = uint32_t{r[8]} << 24 | uint32_t{r[9]} << 16 | uint32_t{r[10]} << 8 | r[11];
        length = uint32_t{r[12]} << 24 | uint32_t{r[13]} << 16 | uint32_t{r[14]} << 8 | r[15];
        return true;
      }
    }
    return false;
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
  } cases[] = {
      {"cut in half", [](std::vector<uint8_t>& f) { f.resize(f.size() / 2); }},
      {"glyph count 65535", [&](std::vector<uint8_t>& f) {
         uint32_t o = 0, n = 0;
         // Bytes 4 and 5 of maxp are the glyph count, far more now than loca and glyf describe.
         if (table("maxp", o, n)) f[o + 4] = f[o + 5] = 0xFF;
       }},
      {"loca backwards and past glyf", [&](std::vector<uint8_t>& f) {
         uint32_t o = 0, n = 0;
         if (table("loca", o, n)) {
           // The four-byte entries alternate between 16 and 0xFFFFFF00, so one glyph ends far past
           // the file and the next ends before it begins.
           for (uint32_t i = 0; i + 4 <= n; i += 4) std::memcpy(&f[o + i], i % 8 ? "\xFF\xFF\xFF\x00" : "\x00\x00\x00\x10", 4);
         }
       }},
      {"glyf of composites naming themselves", [&](std::vector<uint8_t>& f) {
         uint32_t o = 0, n = 0;
         if (table("glyf", o, n)) {
           for (uint32_t i = 0; i + 16 <= n; i += 16) {
             // Contour count -1 marks a composite. Flags 0x0021 say that the arguments are words
             // and that another component follows, and the component named is glyph 36, so a
             // reader has to limit both its depth and its count.
             const uint8_t composite[16] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x21, 0x00, 0x24, 0, 0};
             std::memcpy(&f[o + i], composite, 16);
           }
         }
       }},
      {"glyf of huge point counts", [&](std::vector<uint8_t>& f) {
         uint32_t o = 0, n = 0;
         if (table("glyf", o, n)) {
           for (uint32_t i = 0; i + 12 <= n; i += 12) {
             // One contour whose last point is 0xFFFE claims 65535 points, with hardly any data
             // behind it.
             const uint8_t simple[12] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE};
             std::memcpy(&f[o + i], simple, 12);
           }
         }
       }},
      {"no tables", [](std::vector<uint8_t>& f) { f.assign(12, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils a fresh copy, so damage does not add up from one case to the next.
    std::vector<uint8_t> bytes = sans;
    c.spoil(bytes);
    DownloadEveryKind(bytes);
  }
}

// ------------------------------------------------------------ rendered

struct Kind {
  const char* name;
  int16_t choice;  // attribute 570; -1 for a bitmap font
  // Text that is written for this kind of font alone, to show that the wanted path was taken.
  const char* marker;
};

// Each kind of font rendered by Ghostscript: the text comes back from the
// text extraction, and each glyph's pixels match FreeType's raster of it at
// the same size.
TEST(PSTextGs, EachKindRendersTheGlyphsFreeTypeDraws) {
  const Kind kinds[] = {{"Type 42", 0, "Type42DictBegin fontstring"},
                        {"Type 1", 1, "DefineNewType1Font"},
                        {"Type 3", -1, "DefineNewFont /F"}};
  const std::u16string text = u"Hamburg";
  constexpr int16_t kPixels = 200;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Page page(false, {{kChoiceKey, kind.choice < 0 ? int16_t{0} : kind.choice}});
    TestFont font(kSans, kPixels, kind.choice < 0 ? GFont::kBitmapFont : GFont::kTrueTypeFont);
    FT_Face face = font.Face();
    // The size must be set before the advances are read. The run's copy of the font shares this
    // face and sets the same height of 200.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, kPixels), 0);
    std::vector<int16_t> advances;
    for (const char16_t c : text) {
      FT_Load_Char(face, c, FT_LOAD_DEFAULT);
      // FreeType gives advances in 64ths of a pixel; adding 32 rounds to the nearest: 9000 is
      // 140.6 pixels and becomes 9032 >> 6 = 141.
      advances.push_back(static_cast<int16_t>((face->glyph->advance.x + 32) >> 6));
    }
    const GShortPoint at(300, 400);
    auto run = TextRun(font, text, at, advances);
    ASSERT_EQ(page.ps->HandleTextString(run.get()), 0);
    const std::string job = page.Job();
    EXPECT_NE(job.find(kind.marker), std::string::npos);
    const zktest::GsResult words = zktest::RunGhostscript(job, 72, true);
    ASSERT_EQ(words.exitCode, 0) << words.messages;
    EXPECT_NE(words.text.find("Hamburg"), std::string::npos) << words.text;
    // At 600 dpi one pixel of the page image is one pixel of the job, so the two rasters can be
    // compared without scaling.
    const zktest::GsResult gs = zktest::RunGhostscript(job, 600);
    ASSERT_EQ(gs.exitCode, 0) << gs.messages;
    ASSERT_EQ(gs.pages.size(), 1u);
    const zktest::GsPage& p = gs.pages[0];
    // The printable origin is 150 pixels in: FreeType's images placed on
    // the baseline there, pixel for pixel.
    int32_t x = 150 + at.x;
    const int32_t y = 150 + at.y;
    int64_t ink = 0, wrong = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      ASSERT_EQ(FT_Load_Char(face, text[i], FT_LOAD_RENDER | FT_LOAD_TARGET_MONO), 0);
      const FT_Bitmap& b = face->glyph->bitmap;
      // Four pixels around the bitmap are checked as well. They are expected to be white, which
      // finds stray ink around a glyph and not just missing ink inside it.
      for (int32_t r = -4; r < static_cast<int32_t>(b.rows) + 4; ++r) {
        for (int32_t c = -4; c < static_cast<int32_t>(b.width) + 4; ++c) {
          // The range tests come first, so the bitmap is not read outside its rows and columns.
          // The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1.
          const bool want = r >= 0 && c >= 0 && r < static_cast<int32_t>(b.rows) && c < static_cast<int32_t>(b.width) &&
                            (b.buffer[r * b.pitch + c / 8] >> (7 - c % 8) & 1);
          const int32_t px = x + face->glyph->bitmap_left + c, py = y - face->glyph->bitmap_top + r;
          // Pixels at the page's border are passed over, because the search below reads one pixel
          // further on every side.
          if (px < 1 || py < 1 || px + 1 >= p.width || py + 1 >= p.height) continue;
          // Edges may fall a pixel apart: a pixel is wrong when none of
          // its neighbours has the value FreeType gives it.
          bool seen = false;
          for (int32_t dy = -1; dy <= 1 && !seen; ++dy) {
            for (int32_t dx = -1; dx <= 1 && !seen; ++dx) {
              const uint32_t q = p.pixels[size_t(py + dy) * size_t(p.width) + size_t(px + dx)];
              seen = (zktest::Red(q) < 128) == want;
            }
          }
          // Ink counts the pixels FreeType sets; wrong counts misses in both directions, ink that
          // is missing and ink that should not be there.
          ink += want;
          wrong += !seen;
        }
      }
      x += advances[i];
    }
    // A floor on the ink, so that the ratio below is not taken over an almost empty raster. With
    // 50000 ink pixels fewer than 1000 may be wrong.
    ASSERT_GT(ink, 5000);
    EXPECT_LT(wrong * 100, ink * 2) << wrong << " of " << ink << " pixels differ";
  }
}

// A page printed as bands has its text sent first and each band laid over
// it with raster operation 136 (the band ANDed with the page): the band's
// white leaves the text showing, as a PCL 5 printer shows it, while its ink
// still prints. A plain copy (204) covers the text.
TEST(PSTextGs, TextSentBeforeABandStaysVisibleUnderIt) {
  struct Case {
    const char* name;
    bool colour;     // a colour job
    uint32_t bits;   // the band's depth: 24, or 8 with a palette of white, ink and grey
    uint16_t rop;
    bool textShows;
  } cases[] = {
      {"colour band, rop 136", true, 24, 136, true},
      {"palette band, rop 136", true, 8, 136, true},
      {"grey job, rop 136", false, 24, 136, true},
      {"colour band, rop 204", true, 24, 204, false},
  };
  // The band: 600 x 100 pixels stretched over the text's lines, white but
  // for a block of ink at its right end. Large enough not to be reduced to
  // few colours.
  constexpr int16_t kWidth = 600, kHeight = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(c.colour);
    TestFont font(kSans, 200);
    auto run = TextRun(font, u"Hamburg", {300, 400}, {120, 120, 120, 120, 120, 120, 120});
    ASSERT_EQ(page.ps->HandleTextString(run.get()), 0);
    GCountedPtr rop(new GRasterOperation(c.rop, 1));
    // Applied after the text and before the band, so the operation under test governs just the
    // band.
    static_cast<GAttribute*>(rop.Get())->ApplyTo(page.ps);
    // Rows are padded to 32 bits: 600 pixels take 1800 bytes at 24 bits and 600 bytes at 8.
    const uint32_t stride = (c.bits * kWidth + 31) / 32 * 4;
    auto* data = new uint8_t[stride * kHeight];
    // Both fills mean white: 0xFF in each colour byte, or index 0, which is white in the palette
    // below. Index 1, used for the block, is red there.
    std::memset(data, c.bits == 24 ? 0xFF : 0, stride * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 500; x < kWidth; ++x) {
        if (c.bits == 24) {
          std::memcpy(data + y * stride + 3 * x, "\x00\x00\xFF", 3);  // blue, green, red
        } else {
          data[y * stride + x] = 1;
        }
      }
    }
    GBitmapDescription d;
    // Gives the pixel array to the bitmap; it is not freed here.
    d.ownsData = 1;
    d.data = data;
    d.dataSize = stride * kHeight;
    d.bounds = GRect(0, 0, kWidth, kHeight);
    d.bitsPerPixel = c.bits;
    GRGBColor white(255, 255, 255, 0), red(255, 0, 0, 0), grey(128, 128, 128, 0);
    if (c.bits == 8) d.palette = new GPaletteTable(std::vector<const GColor*>{&white, &red, &grey});
    // The band is stretched three times across and six times down, to 1800 x 600. The ink in
    // columns 500 to 599 thus lies at x 1500 to 1799, right of the text, and x 1650 is in the
    // middle of it.
    GCountedPtr band(new GRasterGraphic(GBitmap(d), nullptr, GRect(0, 0, kWidth, kHeight),
                                        GRect(0, 0, 3 * kWidth, 6 * kHeight), GBitmap()));
    static_cast<GGraphic*>(band.Get())->DispatchTo(page.ps);
    const std::string job = page.Job();
    ASSERT_LT(job.find(" XS"), job.find(" AP\r\n")) << "the text goes first";
    const zktest::GsResult gs = zktest::RunGhostscript(job, 72);
    ASSERT_EQ(gs.exitCode, 0) << gs.messages;
    ASSERT_EQ(gs.pages.size(), 1u);
    const zktest::GsPage& p = gs.pages[0];
    // Takes 600 dpi job coordinates, adds the 150 pixels of the printable origin and scales to the
    // 72 dpi image: x 300 becomes 450 * 72 / 600 = 54.
    const auto at = [&](int x600, int y600) { return p.At((x600 + 150) * 72 / 600, (y600 + 150) * 72 / 600); };
    // The text's box: x 300 to 1140, the letters 150 pixels above the
    // baseline at 400.
    int dark = 0;
    for (int y = 250; y < 420; y += 4) {
      // The step of 4 is finer than an image pixel, which is about 8.3 job pixels wide, so dark
      // counts samples and takes the same pixel more than once.
      for (int x = 300; x < 1140; x += 4) dark += zktest::Red(at(x, y)) < 96 ? 1 : 0;
    }
    if (c.textShows) {
      EXPECT_GT(dark, 100) << "the band covered the text";
    } else {
      // A plain copy lays the band's white over the text, so not one dark sample may be left.
      EXPECT_EQ(dark, 0);
    }
    // The band's ink prints where it lies.
    EXPECT_LT(zktest::Green(at(1650, 300)), 160);
  }
}

// Under a pattern brush while transparency is 1 the characters are filled
// as outlines: Ghostscript draws the glyphs a plain show draws, in the
// pattern, but finds no text to extract. A font of glyph images has no
// outlines and is shown; so is every font while transparency is 0.
TEST(PSTextGs, PatternBrushWithTransparencyFillsCharacterOutlines) {
  struct Case {
    const char* name;
    int16_t choice;  // attribute 570; -1 for a bitmap font
    // The low byte is 0xCC, or 204, in all four cases. They differ in the high byte, which is 0xA0
    // in the cases named for transparency 1 and zero in the other.
    uint16_t operation;
    bool outlined;
  } cases[] = {
      {"Type 42, transparency 1", 0, 0xA0CC, true},
      {"Type 1, transparency 1", 1, 0xA0CC, true},
      {"Type 42, transparency 0", 0, 0x00CC, false},
      {"Type 3, transparency 1", -1, 0xA0CC, false},
  };
  const std::u16string text = u"Hamburg";
  const std::vector<int16_t> advances = {150, 125, 190, 125, 125, 80, 125};
  constexpr int kDpi = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the same job with or without the pattern brush. The raster operation, font and
    // advances are equal in both, so any difference in the result comes from the brush.
    const auto job = [&](bool pattern) {
      Page page(false, {{kChoiceKey, c.choice < 0 ? int16_t{0} : c.choice}});
      if (pattern) {
        // Every pixel black: index 0, the colour a transparent pattern paints.
        auto* bits = new uint8_t[32]();
        // An 8 x 8 pattern of one bit a pixel: eight rows padded to 4 bytes make the 32 bytes
        // given.
        GCountedPtr brush(new GBrush(new GRasterPaint(
            GBitmap(OneBitDescription(bits, 32, 8, 8, GRGBColor(0, 0, 0, 0), GRGBColor(255, 255, 255, 0))), true,
            false)));
        static_cast<GAttribute*>(brush.Get())->ApplyTo(page.ps);
      }
      GCountedPtr rop(new GRasterOperation(c.operation, 1));
      static_cast<GAttribute*>(rop.Get())->ApplyTo(page.ps);
      TestFont font(kSans, 200, c.choice < 0 ? GFont::kBitmapFont : GFont::kTrueTypeFont);
      auto run = TextRun(font, text, {300, 400}, advances);
      EXPECT_EQ(page.ps->HandleTextString(run.get()), 0);
      return page.Job();
    };
    const std::string patterned = job(true);
    // For looking at a job by hand: the variable's value is put straight before the case name, so
    // it has to end in a separator if it names a directory.
    if (const char* dump = std::getenv("ZK_PS_DUMP")) {
      if (FILE* f = std::fopen((std::string(dump) + c.name).c_str(), "wb")) {
        std::fwrite(patterned.data(), 1, patterned.size(), f);
        std::fclose(f);
      }
    }
    const zktest::GsResult words = zktest::RunGhostscript(patterned, 72, true);
    ASSERT_EQ(words.exitCode, 0) << words.messages;
    // Filled outlines leave no text to extract, so the word must be missing exactly when the case
    // expects outlines.
    EXPECT_EQ(words.text.find("Hamburg") == std::string::npos, c.outlined) << words.text;
    const zktest::GsResult drawn = zktest::RunGhostscript(patterned, kDpi);
    const zktest::GsResult shown = zktest::RunGhostscript(job(false), kDpi);
    ASSERT_EQ(drawn.pages.size(), 1u) << drawn.messages;
    ASSERT_EQ(shown.pages.size(), 1u) << shown.messages;
    // The glyphs the plain show draws, each in its place. A filled outline
    // takes every pixel it touches: edges may fall a pixel apart.
    const zktest::GsPage& a = drawn.pages[0];
    const zktest::GsPage& b = shown.pages[0];
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    const auto inkAt = [](const zktest::GsPage& p, int x, int y) {
      return zktest::Red(p.pixels[size_t(y) * size_t(p.width) + size_t(x)]) < 128;
    };
    size_t ink = 0, differ = 0;
    // Starts at 1 and stops one short of the edge, so that the three by three search stays inside
    // the page.
    for (int y = 1; y + 1 < a.height; ++y) {
      for (int x = 1; x + 1 < a.width; ++x) {
        const bool want = inkAt(a, x, y);
        // Ink is counted on the plain page, so the measure does not depend on the drawing under
        // test.
        ink += inkAt(b, x, y);
        bool seen = false;
        for (int dy = -1; dy <= 1 && !seen; ++dy) {
          for (int dx = -1; dx <= 1 && !seen; ++dx) seen = inkAt(b, x + dx, y + dy) == want;
        }
        differ += !seen;
      }
    }
    ASSERT_GT(ink, 2000u);
    // Fewer than 3 differing pixels for every 100 of ink; a patterned page left blank would go far
    // past that.
    EXPECT_LT(differ * 100, ink * 3) << differ << " of " << ink;
  }
}

}  // namespace pstext_test
}  // namespace
