// Text of the PCL 5 colour back end. The test-side text interpreter
// follows what the printer would do with the bytes (font selection, cursor
// and advance, transparent data, soft fonts, GL/2 labels); every string's
// placed glyphs must equal the input's characters at the input's positions
// within one pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/devfont.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/paint.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "jobstream/xform.h"
#include "pcl5/pcl5e.h"
#include "pcl5/pcl5font.h"
#include "pcl5model.h"
#include "persist/bytebuf.h"
#include "sfsource.h"
#include "support/pclpalette.h"
#include "support/pcltext.h"

namespace {
namespace pcl5text_test {

using zktest::CapturedPcl5e;
using zktest::PlacedGlyph;
using zktest::ReadText;
using zktest::SourceFont;
using zktest::TextReading;

// A text graphic of character set 2 (bytes), the font a copy the graphic
// owns; advances may be empty (the font's widths).
GTextStringGraphic Graphic(const SourceFont& font, const std::string& text, std::vector<int16_t> advances,
                           GShortPoint origin) {
  GTextStringGraphic g(new SourceFont(font), 2, text.data(), advances.empty() ? nullptr : advances.data(), 0,
                       static_cast<uint32_t>(text.size()), origin, nullptr, nullptr);
  // The graphic borrows the codes: it keeps its own before text goes.
  g.GetText()->OwnData();
  return g;
}

SourceFont Mono() {
  SourceFont font(zktest::kDejaVuMono, 100);
  font.Metrics().fixedPitch = 1;
  font.Metrics().averageWidth = 60;
  return font;
}

SourceFont Sans() {
  SourceFont font(zktest::kDejaVuSans, 100);
  font.Metrics().fixedPitch = 0;
  return font;
}

// The bytes of a string whose font and characters were sent before (the
// captured back end has no channel: its handler code is not checked); the
// download's bytes go to sent.
std::string TextBytes(CapturedPcl5e& pcl, GTextStringGraphic& g, std::string* sent = nullptr) {
  if (!GPcl5eFontStateRef::Of(g.GetFont())) {
    EXPECT_NE(pcl.DownloadFont(g.GetFont(), 2), nullptr);
    pcl.DownloadTrueTypeGlyphs(g.GetFont(), *g.GetText(), *g.GetText());
  }
  pcl.Flush();
  const std::string download = pcl.Take();
  if (sent) *sent = download;
  pcl.HandleTextString(&g);
  pcl.Flush();
  return pcl.Take();
}

// Everything the back end wrote for the string, downloads included, read
// by the text interpreter.
TextReading PrintAndRead(CapturedPcl5e& pcl, GTextStringGraphic& g) {
  pcl.HandleTextString(&g);
  return ReadText(pcl.Take());
}

// The glyphs placed are the text's characters at its positions (the first
// characters, outside, skipped); with a font, each soft-font glyph is the
// font's own glyph for the character.
void ExpectPlacement(const TextReading& read, const std::string& text, const std::vector<int16_t>& advances,
                     GShortPoint origin, size_t skipped = 0, const SourceFont* font = nullptr) {
  ASSERT_TRUE(read.Ok()) << read.error;
  ASSERT_EQ(read.glyphs.size() + skipped, text.size());
  int32_t x = origin.x;
  size_t at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i < skipped) {
      x += advances[i];
      continue;
    }
    const PlacedGlyph& p = read.glyphs[at++];
    EXPECT_EQ(p.code, static_cast<uint8_t>(text[i])) << i;
    EXPECT_TRUE(p.positionKnown) << i;
    EXPECT_LE(std::abs(p.x - x), 1) << i;
    EXPECT_LE(std::abs(p.y - origin.y), 1) << i;
    if (font) {
      EXPECT_EQ(p.glyph, static_cast<int32_t>(FT_Get_Char_Index(font->Face(), static_cast<uint8_t>(text[i])))) << i;
    }
    x += advances[i];
  }
}

// --------------------------------------------------------- golden bytes

TEST(PclTextGolden, TrueTypeSoftFontSelectedOnceThenOnlyCharacters) {
  CapturedPcl5e pcl;
  SourceFont font = Sans();
  GTextStringGraphic first = Graphic(font, "Hi", {70, 30}, {100, 200});
  const std::string bytes = TextBytes(pcl, first);
  const auto* state = GPcl5eFontStateRef::Of(first.GetFont());
  ASSERT_NE(state, nullptr);
  const std::string id = std::to_string(const_cast<GPcl5eFontStateRef*>(state)->GetFontId());
  // Proportional 100-pixel font at 600 dpi: 12 points.
  EXPECT_EQ(bytes, "\x1b(16A\x1b(s1p12.00V\x1b(" + id + "X\x1b*p100x200YH\x1b*p170Xi");

  GTextStringGraphic second = Graphic(font, "i", {30}, {300, 200});
  EXPECT_EQ(TextBytes(pcl, second), "\x1b*p300Xi") << "the same font is still selected";
}

TEST(PclTextGolden, FixedPitchStringGoesInOneWrite) {
  CapturedPcl5e pcl;
  SourceFont font = Mono();
  GTextStringGraphic g = Graphic(font, "AB", {60, 60}, {0, 100});
  const std::string bytes = TextBytes(pcl, g);
  const std::string id = std::to_string(GPcl5eFontStateRef::Of(g.GetFont())->GetFontId());
  EXPECT_EQ(bytes, "\x1b(16A\x1b(s0p10.00h12.00V\x1b(" + id + "X\x1b*p0x100YAB");
}

// ------------------------------------------------------------- placement

TEST(PclTextPlacement, PlacedCharactersEqualTheInput) {
  struct Case {
    const char* name;
    bool fixed;
    std::string text;
    std::vector<int16_t> advances;
    GShortPoint origin;
    int32_t moves;         // cursor moves expected; -1 any
    int32_t transparent;   // "&p#X" commands expected
  };
  const std::string control = std::string("a") + '\x07' + "b";
  // Back and forth, so that a string longer than the stream's buffer stays
  // on the page.
  std::vector<int16_t> toAndFro(2000, 40);
  for (size_t i = 1; i < toAndFro.size(); i += 2) toAndFro[i] = -40;
  const Case cases[] = {
      {"fixed pitch in one write", true, "Hello", {60, 60, 60, 60, 60}, {50, 300}, 1, 0},
      {"proportional through the buffer", false, "Hello", {70, 55, 25, 25, 60}, {50, 300}, 5, 0},
      {"fixed pitch with a control code", true, control, {60, 60, 60}, {10, 400}, 1, 1},
      {"proportional with a control code", false, control, {50, 40, 50}, {10, 400}, 3, 1},
      {"long proportional string", false, std::string(120, 'x'), std::vector<int16_t>(120, 40), {0, 500}, 120, 0},
      {"proportional string past the stream's buffer", false, std::string(2000, 'o'), toAndFro, {100, 500}, 2000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedPcl5e pcl;
    SourceFont font = c.fixed ? Mono() : Sans();
    GTextStringGraphic g = Graphic(font, c.text, c.advances, c.origin);
    std::string download;
    const std::string bytes = TextBytes(pcl, g, &download);
    ExpectPlacement(ReadText(download + bytes), c.text, c.advances, c.origin, 0, &font);
    int32_t moves = 0;
    int32_t transparent = 0;
    for (size_t at = bytes.find("\x1b*p"); at != std::string::npos; at = bytes.find("\x1b*p", at + 1)) ++moves;
    for (size_t at = bytes.find("\x1b&p"); at != std::string::npos; at = bytes.find("\x1b&p", at + 1)) ++transparent;
    EXPECT_EQ(moves, c.moves);
    EXPECT_EQ(transparent, c.transparent);
  }
}

TEST(PclTextPlacement, CharacterCutByTheClipGoesAsLabelBetweenPclNeighbours) {
  CapturedPcl5e pcl;
  SourceFont font = Sans();
  // The first character lies wholly left of the printable area, the second
  // straddles its edge, the rest are inside.
  GTextStringGraphic g = Graphic(font, "abcd", {70, 70, 70, 70}, {-100, 300});
  std::string download;
  const std::string bytes = TextBytes(pcl, g, &download);
  const TextReading read = ReadText(download + bytes);
  ExpectPlacement(read, "abcd", {70, 70, 70, 70}, {-100, 300}, 1, &font);
  ASSERT_EQ(read.glyphs.size(), 3u);
  const int32_t id = GPcl5eFontStateRef::Of(g.GetFont())->GetFontId();
  const bool labels[] = {true, false, false};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.glyphs[i].label, labels[i]) << i;
    EXPECT_EQ(read.glyphs[i].fontId, id) << "the label names the soft font " << i;
  }
}

// Characters print with the text's own brush, not with whatever the last
// drawing left selected: each string sets it, in PCL for its characters
// and in GL/2 for a character the clip cuts (a label). Monochrome, so
// white and black are the shadings 1 and 0.
TEST(PclTextPaint, CharactersAndLabelsTakeTheTextBrush) {
  CapturedPcl5e pcl;
  SourceFont font = Sans();
  const struct {
    uint8_t grey;
    int32_t patternType;  // "*v#T"
    double shading;       // of "FT10"
  } steps[] = {{255, 1, 0}, {0, 0, 100}, {255, 1, 0}};
  std::string downloads;
  for (const auto& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.grey));
    GColorPaint paint(new GRGBColor(s.grey, s.grey, s.grey, 255));
    ASSERT_EQ(pcl.SetBrushColor(&paint), 0);
    // The first character straddles the printable area's left edge.
    GTextStringGraphic g = Graphic(font, "ab", {70, 70}, {-30, 300});
    std::string sent;
    const std::string bytes = TextBytes(pcl, g, &sent);
    downloads += sent;
    const zktest::PclReading reading = zktest::ReadPcl(bytes);
    ASSERT_TRUE(reading.Ok()) << reading.error;
    const TextReading read = ReadText(downloads + bytes);
    ASSERT_TRUE(read.Ok()) << read.error;
    ASSERT_EQ(read.glyphs.size(), 2u);
    EXPECT_TRUE(read.glyphs[0].label);
    EXPECT_FALSE(read.glyphs[1].label);
    const zktest::PclPaletteTracker t = zktest::TrackPalettes(reading);
    EXPECT_EQ(t.patternType, s.patternType);
    EXPECT_EQ(t.fillType, (std::vector<double>{10, s.shading}));
    EXPECT_EQ(t.characterFill, 2);
  }
}

// ------------------------------------------------------------- pieces

TEST(PclTextCodes, ChunksCountTheirBytesAndNeverSplitACode) {
  for (const bool transparent : {false, true}) {
    CapturedPcl5e pcl;
    std::vector<uint16_t> codes;
    for (int i = 0; i < 300; ++i) codes.push_back(i % 3 == 0 ? static_cast<uint16_t>(0x8100 + i) : static_cast<uint16_t>('a' + i % 20));
    uint8_t buffer[GPcl5e::kTextBuffer + 32] = {'P', 'R'};
    pcl.WriteTextCodes(codes.data(), static_cast<uint32_t>(codes.size()), transparent, buffer, 2,
                       GPcl5e::kTextChunk);
    pcl.Flush();
    const std::string bytes = pcl.Take();
    ASSERT_EQ(bytes.substr(0, 2), "PR") << "the buffered bytes go first";
    if (!transparent) {
      EXPECT_EQ(bytes.size(), 2 + 300 + 100u);
      continue;
    }
    // Read as two-byte text: a code split between chunks is an error.
    const TextReading read = ReadText("\x1b&t38P" + bytes.substr(2));
    ASSERT_TRUE(read.Ok()) << read.error;
    ASSERT_EQ(read.glyphs.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(read.glyphs[i].code, codes[i]) << i;
    for (size_t at = bytes.find("\x1b&p"); at != std::string::npos; at = bytes.find("\x1b&p", at + 1)) {
      const int n = std::atoi(bytes.c_str() + at + 3);
      EXPECT_GE(n, 1);
      EXPECT_LE(n, GPcl5e::kTextChunk + 1);
    }
  }
}

TEST(PclTextPieces, SymbolSetsPositionsAndTransparency) {
  const std::pair<int32_t, int32_t> sets[] = {{1, 1},    {2, 2},   {3, 621},    {16, 590},   {20, 616},
                                              {21, 616}, {23, 596}, {53, 18540}, {55, 460},  {10, 0}, {0, 0}};
  for (const auto& [set, value] : sets) EXPECT_EQ(GPcl5e::SymbolSetFor(set), value) << set;
  // Letter = value mod 32 + 64: 19U is 19 x 32 + 'U' - 64.
  EXPECT_EQ(GPcl5e::SymbolSetFor(4), 19 * 32 + 'U' - 64);

  const GShortPoint far = GPcl5e::MapTextPosition(40000, -40000, 1.0f, 1.0f, 0, 0, 0);
  EXPECT_EQ(far.x, INT16_MAX) << "clamped, never wrapped";
  EXPECT_EQ(far.y, INT16_MIN);
  const GShortPoint mapped = GPcl5e::MapTextPosition(100, 50, 2.0f, 3.0f, 7, 11, 5);
  EXPECT_EQ(mapped.x, 202);
  EXPECT_EQ(mapped.y, 161);

  const uint16_t plain[] = {'a', 'b'};
  const uint16_t bell[] = {'a', 7};
  EXPECT_FALSE(GPcl5e::NeedsTransparentData(plain, 2, true, true, 0.0f));
  EXPECT_TRUE(GPcl5e::NeedsTransparentData(bell, 2, true, true, 0.0f));
  EXPECT_FALSE(GPcl5e::NeedsTransparentData(bell, 2, false, true, 0.0f));
  EXPECT_FALSE(GPcl5e::NeedsTransparentData(bell, 2, true, false, 0.0f));
  EXPECT_FALSE(GPcl5e::NeedsTransparentData(bell, 2, true, true, 90.0f));

  const GRect clip(0, 0, 100, 100);
  EXPECT_EQ(GPcl5e::CharacterVisibility(GRect(10, 10, 20, 20), {10, 20}, clip), 0);
  EXPECT_EQ(GPcl5e::CharacterVisibility(GRect(95, 10, 105, 20), {95, 20}, clip), 1);
  EXPECT_EQ(GPcl5e::CharacterVisibility(GRect(120, 10, 130, 20), {120, 20}, clip), 2);
}

TEST(PclTextPieces, FontIdAndTextPathOnlyWhenTheyChange) {
  CapturedPcl5e pcl;
  pcl.SelectFontId(1200);
  pcl.SelectFontId(1200);
  pcl.SetTextPath(0);
  pcl.SetTextPath(-1);
  pcl.SetTextPath(-1);
  pcl.Flush();
  EXPECT_EQ(pcl.Take(), "\x1b(1200X\x1b&c-1T");
}

}  // namespace pcl5text_test
}  // namespace

namespace {
namespace pcl5text_test {

// ------------------------------------------------- printer-resident fonts

GDeviceFontDescription Resident(const char* selection, int32_t method = 0, int32_t scalable = 1) {
  GCharacterSetList sets;
  sets.Append(2);
  sets.Append(4);
  return GDeviceFontDescription("Courier", selection, 4, sets, 400, 0, 48, 1, scalable, 100, 0, method);
}

TEST(PclTextResident, SelectionStringsTakeOnlyTheirSizes) {
  struct Case {
    const char* name;
    const char* selection;
    int32_t method;
    int32_t set;
    std::string expected;
  };
  const Case cases[] = {
      {"Courier 12 pt", "\x1b(s0p#PITCHh#HEIGHTv0s0b3T", 0, 4, "\x1b(19U\x1b(s0p10.00h12.00v0s0b3T"},
      {"no height: unchanged", "\x1b(s0p10h0s0b3T", 0, 2, "\x1b(0B\x1b(s0p10h0s0b3T"},
      {"its own # and % are data", "\x1b(s%1#0#WIDTHh#HEIGHTV", 0, 16, "\x1b(19U\x1b(s%1#010.00h12.00V"},
      {"by name, each command counts the name", "Courier%Bold", 2, 4,
       std::string("\x1b(19U\x1b(s10.00h12.00V\x1b&n13W") + '\0' + "Courier%Bold\x1b&n13W\x01" +
           "Courier%Bold\x1b&n13W\x02" + "Courier%Bold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedPcl5e pcl;
    SourceFont font = Mono();
    const GDeviceFontDescription description = Resident(c.selection, c.method);
    pcl.SelectDeviceFont(&font, description, c.set);
    pcl.Flush();
    EXPECT_EQ(pcl.Take(), c.expected);
    pcl.SelectDeviceFont(&font, description, c.set);
    pcl.Flush();
    EXPECT_EQ(pcl.Take(), "") << "the same font, size and symbol set are selected once";
    font.Metrics().height = 200;
    pcl.SelectDeviceFont(&font, description, c.set);
    pcl.Flush();
    EXPECT_NE(pcl.Take(), "") << "another size selects again";
  }
}

}  // namespace pcl5text_test
}  // namespace

namespace {
namespace pcl5text_test {

TEST(PclTextResident, MatchingFontPrintsWithoutDownload) {
  struct Case {
    const char* face;
    uint16_t weight;
    bool resident;
  };
  const Case cases[] = {{"Courier", 400, true}, {"Courier", 700, false}, {"Courie", 400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face + std::to_string(c.weight));
    CapturedPcl5e pcl;
    // The reference model's resident fonts.
    GConfiguration* configuration = zktest::Pcl5Configuration();
    pcl.SetConfiguration(configuration);
    SourceFont font = Mono();
    font.Metrics().faceName = c.face;
    font.Metrics().weight = c.weight;
    font.Metrics().characterSet = 2;
    const std::string text = "Courier";
    const std::vector<int16_t> advances(text.size(), 60);
    GTextStringGraphic g = Graphic(font, text, advances, {120, 240});
    pcl.HandleTextString(&g);
    pcl.Flush();
    const std::string bytes = pcl.Take();
    const bool downloaded = bytes.find("\x1b)s") != std::string::npos;
    EXPECT_EQ(downloaded, !c.resident);
    if (!c.resident) continue;
    EXPECT_EQ(bytes, "\x1b(0B\x1b(s0p10.00h12.00v0s0b4099T\x1b*p120x240YCourier");
    const TextReading read = ReadText(bytes);
    ExpectPlacement(read, text, advances, {120, 240});
    for (const PlacedGlyph& p : read.glyphs) {
      EXPECT_EQ(p.fontId, -1);
      EXPECT_EQ(p.symbolSet, GPcl5e::SymbolSetFor(2));
      EXPECT_EQ(p.typeface, 4099) << "Courier";
    }
  }
}

}  // namespace pcl5text_test
}  // namespace

namespace {
namespace pcl5text_test {

TEST(PclTextResident, SupportFlagsOfFontsAndRecords) {
  CapturedPcl5e pcl;
  pcl.SetConfiguration(zktest::Pcl5Configuration());
  struct Case {
    const char* face;
    int32_t kinds;
    uint16_t styleWeight;
    uint32_t expected;
  };
  const Case cases[] = {
      {"Courier", GFont::kCaptureBitmap, 400, 8},       // resident
      {"Made", GFont::kCaptureBitmap, 400, 32},         // bitmap glyphs
      {"Made", GFont::kCaptureTrueType, 400, 20},       // TrueType data
      {"Made", GFont::kCaptureTrueType, 700, 128},      // bold to be simulated
  };
  for (const Case& c : cases) {
    SourceFont font(zktest::kDejaVuMono, 100, c.kinds);
    font.Metrics().faceName = c.face;
    font.Metrics().weight = 400;
    font.Metrics().characterSet = 2;
    font.Style().weight = c.styleWeight;
    EXPECT_EQ(pcl.QueryFontSupport(&font), c.expected) << c.face << " " << c.kinds << " " << c.styleWeight;
  }
  FontMetricRecord record;
  record.faceName = "Courier";
  record.weight = 400;
  record.characterSet = 4;
  void* name = nullptr;
  void* description = nullptr;
  EXPECT_EQ(pcl.FindDeviceFont(&record, 0, 0, &name, 0, 400, &description), 8u);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(static_cast<const char*>(name), "Courier");
  EXPECT_NE(description, nullptr);
  EXPECT_EQ(pcl.FindDeviceFont(&record, 3, 0, &name, 0, 400, &description), 4u) << "other orientations";
  EXPECT_EQ(pcl.FindDeviceFont(&record, 0, 0, &name, 0, 700, &description), 128u) << "heavier than the record";
  record.faceName = "Nothing";
  EXPECT_EQ(pcl.FindDeviceFont(&record, 1, 0, &name, 0, 400, &description), 48u);
  EXPECT_EQ(name, nullptr);
}

}  // namespace pcl5text_test
}  // namespace

namespace {
namespace pcl5text_test {

TEST(PclTextPlacement, RotatedAndSixteenBitStrings) {
  struct Case {
    const char* name;
    bool universal;
    float degrees;
    std::u16string text;
    bool labels;
  };
  const Case cases[] = {
      {"rotated: every character a label", false, 90.0f, u"Turn", true},
      {"16-bit codes through PCL", true, 0.0f, u"\u0416\u0417A\u0416", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedPcl5e pcl(c.universal);
    SourceFont font = Sans();
    font.Style().orientation = GAngle(c.degrees);
    const std::vector<int16_t> advances(c.text.size(), 50);
    GTextStringGraphic g(new SourceFont(font), 16, c.text.data(), advances.data(), 0,
                         static_cast<uint32_t>(c.text.size()), GShortPoint{200, 400}, nullptr, nullptr);
    pcl.HandleTextString(&g);
    pcl.Flush();
    const std::string bytes = pcl.Take();
    const TextReading read = ReadText(bytes);
    ASSERT_TRUE(read.Ok()) << read.error;
    ASSERT_EQ(read.glyphs.size(), c.text.size());
    const int32_t id = GPcl5eFontStateRef::Of(g.GetFont())->GetFontId();
    for (size_t i = 0; i < c.text.size(); ++i) {
      const PlacedGlyph& p = read.glyphs[i];
      EXPECT_EQ(p.label, c.labels) << i;
      EXPECT_EQ(p.fontId, id) << i;
      EXPECT_TRUE(p.positionKnown) << i;
      EXPECT_LE(std::abs(p.x - (200 + 50 * static_cast<int32_t>(i))), 1) << i;
      EXPECT_EQ(p.y, 400) << i;
      EXPECT_NEAR(p.angle, c.degrees, 0.01) << i;
      const uint16_t expected = c.universal ? pcl.GetCodeMap().Map(c.text[i]) : static_cast<uint16_t>(c.text[i]);
      EXPECT_EQ(p.code, expected) << i;
      EXPECT_EQ(p.glyph, static_cast<int32_t>(FT_Get_Char_Index(font.Face(), c.text[i]))) << i;
      if (c.universal && c.text[i] > 0xFF) {
        EXPECT_GE(p.code, 0x8000) << "a numbered code";
      }
    }
    if (c.degrees != 0.0f) {
      EXPECT_NE(bytes.find("DI0,8192"), std::string::npos) << "label direction of 90 degrees";
    }
  }
}

}  // namespace pcl5text_test
}  // namespace

namespace {
namespace pcl5text_test {

// ------------------------------------------------------------- label path

// Bold to be drawn by the driver: the text goes through the label writer.
SourceFont Simulated(const char* path = zktest::kDejaVuSans, int16_t pixels = 100) {
  SourceFont font(path, pixels);
  font.Metrics().fixedPitch = 0;
  font.Style().weight = 700;
  return font;
}

GTextStringGraphic Wide(const SourceFont& font, const std::u16string& text, const std::vector<int16_t>& advances,
                        GShortPoint origin) {
  GTextStringGraphic g(new SourceFont(font), 16, text.data(), advances.data(), 0,
                       static_cast<uint32_t>(text.size()), origin, nullptr, nullptr);
  g.GetText()->OwnData();
  return g;
}

// The glyph image the font draws for the character, as the soft font
// should hold it: a font's images are by glyph, as the engine's are.
std::vector<uint8_t> ImageOf(SourceFont& font, uint16_t character) {
  GGlyphRect box;
  GByteBuffer* image = nullptr;
  const auto code = font.ByGlyph() ? static_cast<uint16_t>(FT_Get_Char_Index(font.Face(), character)) : character;
  font.GetGlyphBitmap(code, 1, box, &image);
  std::vector<uint8_t> bytes;
  if (image) bytes.assign(image->GetData(), image->GetData() + image->GetLength());
  delete image;
  return bytes;
}

// Every glyph placed is the input's character at its position, drawn by a
// label font of 256 codes that holds the character's own image.
void ExpectLabelGlyphs(const TextReading& read, SourceFont& font, const std::u16string& text,
                       const std::vector<int16_t>& advances, GShortPoint origin) {
  ASSERT_TRUE(read.Ok()) << read.error;
  ASSERT_EQ(read.glyphs.size(), text.size());
  int32_t x = origin.x;
  for (size_t i = 0; i < text.size(); ++i) {
    const PlacedGlyph& p = read.glyphs[i];
    EXPECT_TRUE(p.positionKnown) << i;
    EXPECT_LE(std::abs(p.x - x), 1) << i;
    EXPECT_LE(std::abs(p.y - origin.y), 1) << i;
    x += advances[i];
    const auto held = read.fonts.fonts.find(p.fontId);
    ASSERT_NE(held, read.fonts.fonts.end()) << i;
    EXPECT_EQ(held->second.format, 20u) << i;
    EXPECT_EQ(held->second.lastCode, 255) << "an 8-bit font " << i;
    const zktest::SoftCharacter* character = read.CharacterOf(p);
    ASSERT_NE(character, nullptr) << "code " << p.code << " of font " << p.fontId;
    EXPECT_EQ(character->image, ImageOf(font, text[i])) << i;
  }
}

TEST(PclTextLabels, DriverDrawnGlyphsPrintAtTheirPositions) {
  struct Case {
    const char* name;
    const char* path;
    int16_t pixels;
    std::u16string text;
    size_t fonts;  // label fonts made: one for each 256-code block
  };
  std::u16string many = u"AB";
  for (char16_t c = 0x4E00; c < 0x4E00 + 300; ++c) many.push_back(c);
  const Case cases[] = {
      {"simulated bold", zktest::kDejaVuSans, 100, u"Hello", 1},
      // Codes past 255 are numbered from 256: each lands in a block font
      // whose range holds it, control-code bytes as transparent data.
      {"Japanese", zktest::kIpaGothic, 60, u"AB\u65E5\u672C\u8A9E", 2},
      {"three blocks", zktest::kIpaGothic, 24, many, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedPcl5e pcl;
    SourceFont font = Simulated(c.path, c.pixels);
    font.Metrics().lastChar = 0xFFFF;
    const std::vector<int16_t> advances(c.text.size(), static_cast<int16_t>(c.pixels));
    GTextStringGraphic g = Wide(font, c.text, advances, {100, 300});
    const TextReading read = PrintAndRead(pcl, g);
    ExpectLabelGlyphs(read, font, c.text, advances, {100, 300});
    EXPECT_EQ(read.fonts.fonts.size(), c.fonts);
    EXPECT_EQ(read.fonts.headers, c.fonts) << "one header a block";
    for (const PlacedGlyph& p : read.glyphs) EXPECT_FALSE(p.label);
  }
}

TEST(PclTextLabels, SecondStringSendsNoHeaderAndOnlyItsNewGlyphs) {
  CapturedPcl5e pcl;
  SourceFont font = Simulated();
  GTextStringGraphic first = Wide(font, u"Hello", {60, 60, 60, 60, 60}, {100, 300});
  pcl.HandleTextString(&first);
  const std::string before = pcl.Take();
  GTextStringGraphic second = Wide(font, u"Hex", {60, 60, 60}, {100, 500});
  pcl.HandleTextString(&second);
  const std::string after = pcl.Take();
  EXPECT_EQ(after.find("\x1b)s"), std::string::npos) << "no font header";
  const TextReading read = ReadText(before + after);
  ASSERT_TRUE(read.Ok()) << read.error;
  EXPECT_EQ(ReadText(after).fonts.characterBlocks, 1u) << "only the x";
  ASSERT_EQ(read.glyphs.size(), 8u);
  const std::u16string all = u"HelloHex";
  for (size_t i = 0; i < all.size(); ++i) {
    const zktest::SoftCharacter* character = read.CharacterOf(read.glyphs[i]);
    ASSERT_NE(character, nullptr) << i;
    EXPECT_EQ(character->image, ImageOf(font, all[i])) << i;
  }
  EXPECT_EQ(read.glyphs[5].y, 500);
}

// A font whose strings go now through the label writer (a code past a
// byte), now as plain text, in one font or two under a printer memory that
// holds one at a time: every character that prints lies in a soft font
// whose header the printer has, and is a character of it.
TEST(PclTextLabels, EveryCharacterPrintsInAFontWhoseHeaderWasSent) {
  struct Case {
    const char* name;
    bool universal;
    uint32_t memory;  // printer memory; 0 leaves the default
    bool twoFonts;
  };
  const Case cases[] = {
      {"labels and plain text in one font", false, 0, false},
      {"two fonts evicting each other", false, 12000, true},
      {"16-bit codes of the universal format", true, 0, false},
      {"universal format, evicting", true, 12000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedPcl5e pcl(c.universal);
    if (c.memory != 0) pcl.PrinterMemory().SetLimit(c.memory);
    SourceFont one = Sans();
    SourceFont two = c.twoFonts ? Mono() : Sans();
    // The plain strings go as the font's own soft font.
    one.Metrics().lastChar = 0xFF;
    two.Metrics().lastChar = 0xFF;
    std::string job;
    std::u16string printed;
    int16_t y = 300;
    for (int round = 0; round < 3; ++round) {
      for (SourceFont* font : {&one, &two}) {
        for (const std::u16string& text : {std::u16string(u"ab\u2026cd"), std::u16string(u"abcde")}) {
          const std::vector<int16_t> advances(text.size(), 60);
          GTextStringGraphic g = Wide(*font, text, advances, {100, y});
          y = static_cast<int16_t>(y + 120);
          pcl.HandleTextString(&g);
          job += pcl.Take();
          printed += text;
        }
      }
    }
    const TextReading read = ReadText(job);
    ASSERT_TRUE(read.Ok()) << read.error;
    ASSERT_EQ(read.glyphs.size(), printed.size());
    for (size_t i = 0; i < read.glyphs.size(); ++i) {
      EXPECT_NE(read.CharacterOf(read.glyphs[i]), nullptr)
          << "character " << i << " (U+" << std::hex << uint32_t(printed[i]) << std::dec << ") code "
          << read.glyphs[i].code << " of font " << read.glyphs[i].fontId;
    }
  }
}

// The back end's graphics bundle clips to the rectangle.
void ClipTo(GPcl5e& pcl, GClip* clip) {
  if (!pcl.GetCurrentState()) pcl.SetCurrentState(new GState);
  GState* bundle = pcl.GetState(GGraphicBundle::kKey);
  ASSERT_NE(bundle, nullptr);
  bundle->Add(clip);
}

TEST(PclTextLabels, CharacterTheClipCutsGoesAsLabelBetweenPclNeighbours) {
  CapturedPcl5e pcl;
  SourceFont font = Simulated();
  // The clip's top runs through the ascender of the b, below the tops of
  // the a's (x-height about 55 of 100 pixels, ascender 76).
  ClipTo(pcl, new GClipToSingleRectangle(GRect(0, 232, 2000, 2000), GClip::kInside, GClip::kWinding,
                                         GGraphicBundle::kClipKey));
  const std::vector<int16_t> advances(3, 60);
  GTextStringGraphic g = Wide(font, u"aba", advances, {100, 300});
  const std::string bytes = (pcl.HandleTextString(&g), pcl.Take());
  const TextReading read = ReadText(bytes);
  ExpectLabelGlyphs(read, font, u"aba", advances, {100, 300});
  ASSERT_EQ(read.glyphs.size(), 3u);
  EXPECT_FALSE(read.glyphs[0].label);
  EXPECT_TRUE(read.glyphs[1].label);
  EXPECT_FALSE(read.glyphs[2].label);
  EXPECT_EQ(read.glyphs[1].fontId, read.glyphs[0].fontId) << "the label names the block font";
  EXPECT_NE(bytes.find("SB1FI" + std::to_string(read.glyphs[1].fontId) + ";LBb\x03;"), std::string::npos);
}

// Under a layout transform (a page of an n-up sheet), PCL text goes where
// the transform puts the page's point, as the graphics do, and a character
// the clip cuts goes as a label in GL/2's own units, which the picture
// scaling of the transform already moves and scales. The back end has no
// medium here: the page's frame starts at (0, 0).
TEST(PclTextLabels, TextUnderALayoutTransformLandsInItsCell) {
  struct Case {
    const char* name;
    bool driverDrawn;  // glyphs the driver draws (labels by block), else a TrueType soft font
    GRect clip;        // in the page's own units
    std::vector<int16_t> advances;
    GShortPoint origin;
    size_t skipped;    // characters wholly outside
    size_t cut;        // the character the clip cuts
  };
  const Case cases[] = {
      // The clip's top runs through the b's ascender, below the a's.
      {"driver-drawn glyphs", true, GRect(0, 232, 2000, 2000), {60, 60, 60}, {100, 300}, 0, 1},
      // The first character lies left of the clip, the second straddles it.
      {"a TrueType soft font", false, GRect(200, 0, 2000, 2000), {70, 70, 70}, {100, 300}, 1, 1},
  };
  const int16_t tx = 1000;
  const int16_t ty = 500;
  const float s = 0.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedPcl5e pcl;
    ClipTo(pcl, new GClipToSingleRectangle(c.clip, GClip::kInside, GClip::kWinding, GGraphicBundle::kClipKey));
    pcl.GetState(GGraphicBundle::kKey)->Add(new GTransformAttribute(0, tx, ty, s, s));
    SourceFont font = c.driverDrawn ? Simulated() : Sans();
    std::string bytes;
    if (c.driverDrawn) {
      GTextStringGraphic g = Wide(font, u"aba", c.advances, c.origin);
      bytes = (pcl.HandleTextString(&g), pcl.Take());
    } else {
      GTextStringGraphic g = Graphic(font, "abc", c.advances, c.origin);
      std::string download;
      bytes = TextBytes(pcl, g, &download);
      bytes = download + bytes;
    }
    const TextReading read = ReadText(bytes);
    ASSERT_TRUE(read.Ok()) << read.error;
    ASSERT_EQ(read.glyphs.size() + c.skipped, c.advances.size());
    int32_t x = c.origin.x;
    for (size_t i = 0; i < c.advances.size(); x += c.advances[i], ++i) {
      if (i < c.skipped) continue;
      const PlacedGlyph& p = read.glyphs[i - c.skipped];
      EXPECT_EQ(p.label, i == c.cut) << i;
      EXPECT_TRUE(p.positionKnown) << i;
      if (p.label) {
        EXPECT_LE(std::abs(p.x - x), 1) << i;
        EXPECT_LE(std::abs(p.y - c.origin.y), 1) << i;
      } else {
        EXPECT_LE(std::abs(p.x - (tx + s * x)), 1) << i;
        EXPECT_LE(std::abs(p.y - (ty + s * c.origin.y)), 1) << i;
      }
    }
  }
}

TEST(PclTextLabels, TextClipRectangleIsThePrintableAreaWithinTheClip) {
  GRectList two;
  two.Append(GRect(10, 20, 30, 40));
  two.Append(GRect(50, 5, 60, 35));
  struct Case {
    const char* name;
    GClip* clip;
    GRect expected;
  };
  const Case cases[] = {
      {"no clip", nullptr, GRect(0, 0, INT16_MAX, INT16_MAX)},
      {"a rectangle", new GClipToSingleRectangle(GRect(100, 200, 300, 400), GClip::kInside, GClip::kWinding,
                                                 GGraphicBundle::kClipKey),
       GRect(100, 200, 300, 400)},
      {"negative edges become 0",
       new GClipToSingleRectangle(GRect(-50, -60, 300, 400), GClip::kInside, GClip::kWinding,
                                  GGraphicBundle::kClipKey),
       GRect(0, 0, 300, 400)},
      {"the bounds of a list", new GClipToRectangle(two, GClip::kInside, GClip::kWinding, GGraphicBundle::kClipKey),
       GRect(10, 5, 60, 40)},
      {"a clip keeping what lies outside bounds nothing",
       new GClipToSingleRectangle(GRect(100, 200, 300, 400), GClip::kOutside, GClip::kWinding,
                                  GGraphicBundle::kClipKey),
       GRect(0, 0, INT16_MAX, INT16_MAX)},
      {"the page", new GClipToPage(GGraphicBundle::kClipKey),
       GRect(0, 0, INT16_MAX, INT16_MAX)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedPcl5e pcl;
    if (c.clip) ClipTo(pcl, c.clip);
    const GRect r = pcl.TextClipRectangle();
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

TEST(PclTextLabels, LabelHeaderNamesTheLatinSetAndNoFontId) {
  CapturedPcl5e pcl;
  SourceFont font = Simulated();
  GTextStringGraphic g = Wide(font, u"H", {60}, {100, 300});
  const TextReading read = PrintAndRead(pcl, g);
  ASSERT_TRUE(read.Ok()) << read.error;
  ASSERT_EQ(read.fonts.fonts.size(), 1u);
  const zktest::SoftFont& held = read.fonts.fonts.begin()->second;
  ASSERT_EQ(held.header.size(), 68u);
  const std::vector<uint8_t>& h = held.header;
  EXPECT_EQ(zktest::BE16At(h, 14), 0x0135) << "symbol set";
  EXPECT_EQ(h[25], 0xFE);
  EXPECT_EQ(zktest::BE16At(h, 10), font.Metrics().height + font.Metrics().internalLeading) << "cell height";
  EXPECT_EQ(zktest::BE16At(h, 64), 600) << "x resolution";
  EXPECT_EQ(held.strokeWeight, 0) << "the face's own weight, 400";
  EXPECT_EQ(pcl.PrinterMemory().GetUsed(),
            68u + 1024u * pcl.PrinterMemory().GetFontOverhead() + 1674u + 16u + held.characters.begin()->second.image.size())
      << "header, the font's overhead in KB and its character charged";
}

}  // namespace pcl5text_test
}  // namespace

namespace {
namespace pcl5text_test {

TEST(PclTextLabels, CodeThreeGoesInALabelOfAnotherTerminator) {
  CapturedPcl5e pcl;
  SourceFont font = Sans();
  font.Style().orientation = GAngle(90.0f);
  const std::u16string text = u"a\u0001\u0003b\u0003";
  GTextStringGraphic g = Wide(font, text, {50, 50, 50, 50, 50}, {200, 400});
  const TextReading read = PrintAndRead(pcl, g);
  ASSERT_TRUE(read.Ok()) << read.error;
  // The control code prints as a character (GL/2 runs with transparent
  // data); code 3, a soft font's glyph as any other, would end its label
  // (the labels after it are ended by byte 3 again).
  const std::vector<uint16_t> codes = {'a', 1, 3, 'b', 3};
  const std::vector<int32_t> xs = {200, 250, 300, 350, 400};
  ASSERT_EQ(read.glyphs.size(), codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(read.glyphs[i].code, codes[i]) << i;
    EXPECT_EQ(read.glyphs[i].x, xs[i]) << i;
    EXPECT_TRUE(read.glyphs[i].label) << i;
  }
}

TEST(PclTextResident, CharacterTheClipCutsGoesAsLabelInTheResidentFont) {
  CapturedPcl5e pcl;
  pcl.SetConfiguration(zktest::Pcl5Configuration());
  SourceFont font = Mono();
  font.Metrics().faceName = "Courier";
  font.Metrics().characterSet = 2;
  font.Metrics().ascent = 76;
  // The clip's right edge runs through the third character's cell.
  ClipTo(pcl, new GClipToSingleRectangle(GRect(0, 0, 250, 2000), GClip::kInside, GClip::kWinding,
                                         GGraphicBundle::kClipKey));
  const std::vector<int16_t> advances(3, 60);
  GTextStringGraphic g = Graphic(font, "abc", advances, {100, 300});
  pcl.HandleTextString(&g);
  const std::string bytes = pcl.Take();
  EXPECT_EQ(bytes.find("\x1b)s"), std::string::npos) << "nothing downloaded";
  const TextReading read = ReadText(bytes);
  ExpectPlacement(read, "abc", advances, {100, 300});
  ASSERT_EQ(read.glyphs.size(), 3u);
  EXPECT_FALSE(read.glyphs[0].label);
  EXPECT_FALSE(read.glyphs[1].label);
  EXPECT_TRUE(read.glyphs[2].label);
  // The label's font: the resident font defined for GL/2 by symbol set.
  EXPECT_EQ(read.glyphs[2].fontId, -1);
  EXPECT_EQ(read.glyphs[2].symbolSet, GPcl5e::SymbolSetFor(2));
  EXPECT_NE(bytes.find("SD1,2"), std::string::npos);
}

}  // namespace pcl5text_test
}  // namespace

namespace {
namespace pcl5text_test {

TEST(PclTextLabels, RoomIsMadeByEvictingTheLeastRecentlyUsedFont) {
  CapturedPcl5e pcl;
  pcl.PrinterMemory().SetFontOverhead(1);
  SourceFont first = Simulated();
  const std::vector<int16_t> advances(5, 60);
  GTextStringGraphic hello = Wide(first, u"Hello", advances, {100, 300});
  pcl.HandleTextString(&hello);
  const int32_t firstBlock = GPcl5eFontStateRef::Of(hello.GetFont())->State()->PeekBlockFontId('H');
  // Too little left for another label font (the budget starts again,
  // counting nothing): the first one goes.
  pcl.PrinterMemory().SetLimit(1000);
  SourceFont second = Simulated(zktest::kDejaVuSerif, 80);
  GTextStringGraphic other = Wide(second, u"World", advances, {100, 500});
  pcl.HandleTextString(&other);
  // The first font's text again: its block is defined again under its ID.
  GTextStringGraphic again = Wide(first, u"Hello", advances, {100, 700});
  pcl.HandleTextString(&again);
  const TextReading read = ReadText(pcl.Take());
  ASSERT_TRUE(read.Ok()) << read.error;
  ASSERT_FALSE(read.fonts.deleted.empty());
  EXPECT_EQ(read.fonts.deleted[0].id, firstBlock) << "a label font is deleted by its blocks";
  EXPECT_EQ(read.fonts.headers, 3u) << "the first font's header went twice";
  ASSERT_EQ(read.glyphs.size(), 15u);
  for (size_t i = 10; i < 15; ++i) {
    const zktest::SoftCharacter* character = read.CharacterOf(read.glyphs[i]);
    ASSERT_NE(character, nullptr) << i;
    EXPECT_EQ(character->image, ImageOf(first, u"Hello"[i - 10])) << i;
    EXPECT_EQ(read.glyphs[i].fontId, firstBlock) << i;
  }
}

}  // namespace pcl5text_test
}  // namespace
