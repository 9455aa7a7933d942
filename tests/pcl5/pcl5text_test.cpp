// Text of the PCL 5 colour back end. A small test-side text reader follows
// what the printer would do with the bytes: cursor moves, font selection by
// ID, fixed-pitch advance, transparent data, skipped font downloads and
// GL/2 labels; every string's placed characters must equal the input's
// codes at the input's positions within one pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/devfont.h"
#include "config/gconfig.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "pcl5/pcl5e.h"
#include "pcl5/pcl5font.h"
#include "pcl5model.h"
#include "sfsource.h"

namespace {

using zktest::CapturedPcl5e;
using zktest::SourceFont;

struct Placed {
  int32_t font = 0;
  uint16_t code = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool label = false;
};

// Reads text output: PCL escapes with their values and data, the
// characters at the cursor, GL/2 labels at the pen.
struct TextReader {
  std::vector<Placed> placed;
  std::vector<std::string> transparentCounts;  // error texts, empty when all agree
  std::string error;
  int32_t fontId = 0;
  double pitchDots = 0;  // fixed-pitch advance; 0 proportional
  int32_t selections = 0;  // "(#X" commands

  void Read(const std::string& b, bool wide = false, bool startInGl2 = false) {
    size_t i = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool gl2 = startInGl2;
    int32_t penX = 0;
    int32_t penY = 0;
    const auto character = [&](uint16_t code) {
      placed.push_back({fontId, code, x, y, false});
      x += static_cast<int32_t>(pitchDots);
    };
    while (i < b.size() && error.empty()) {
      const auto c = static_cast<uint8_t>(b[i]);
      if (c == 0x1B) {
        if (i + 1 >= b.size()) return void(error = "cut escape");
        const char kind = b[i + 1];
        i += 2;
        char group = 0;
        if (i < b.size() && b[i] >= 0x60 && b[i] <= 0x7E) group = b[i++];
        for (;;) {
          size_t start = i;
          while (i < b.size() && (std::isdigit(static_cast<unsigned char>(b[i])) || b[i] == '.' || b[i] == '+' ||
                                  b[i] == '-')) {
            ++i;
          }
          if (i >= b.size()) return void(error = "cut parameter");
          const std::string value = b.substr(start, i - start);
          const char p = b[i++];
          const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(p)));
          const double v = std::atof(value.c_str());
          if (kind == '%' && up == 'B') gl2 = true;
          if (kind == '%' && up == 'A') gl2 = false;
          if (kind == '*' && group == 'p' && up == 'X') x = static_cast<int32_t>(v);
          if (kind == '*' && group == 'p' && up == 'Y') y = static_cast<int32_t>(v);
          if (kind == '(' && group == 0 && up == 'X') {
            fontId = static_cast<int32_t>(v);
            ++selections;
          }
          if (kind == '(' && group == 's' && up == 'H') pitchDots = v > 0 ? 600.0 / v : 0;
          if (kind == '(' && group == 's' && up == 'P' && v == 1) pitchDots = 0;
          if ((kind == '(' || kind == ')') && group == 's' && up == 'W') i += static_cast<size_t>(v);
          if (kind == '&' && group == 'p' && up == 'X') {
            const auto n = static_cast<size_t>(v);
            if (i + n > b.size()) return void(error = "transparent data past the end");
            for (size_t k = 0; k < n; ++k) {
              uint16_t code = static_cast<uint8_t>(b[i + k]);
              if (wide && code >= 0x80 && k + 1 < n) code = static_cast<uint16_t>(code << 8 | static_cast<uint8_t>(b[i + ++k]));
              character(code);
            }
            i += n;
          }
          if (p >= 'A' && p <= 'Z') break;
        }
        continue;
      }
      if (gl2) {
        if (i + 2 > b.size()) return void(error = "cut GL/2");
        const std::string m = b.substr(i, 2);
        i += 2;
        if (m == "LB") {
          while (i < b.size() && b[i] != 3) {
            uint16_t code = static_cast<uint8_t>(b[i]);
            // 16-bit labels: the high byte, then the low one; "00 03" ends.
            if (wide && code == 0 && i + 1 < b.size() && b[i + 1] == 3) break;
            placed.push_back({fontId, code, penX, penY, true});
            ++i;
          }
          ++i;
          continue;
        }
        size_t start = i;
        while (i < b.size() && b[i] != ';' && b[i] != 0x1B && !(std::isupper(static_cast<unsigned char>(b[i])))) ++i;
        const std::string args = b.substr(start, i - start);
        if (i < b.size() && b[i] == ';') ++i;
        if (m == "PU" && !args.empty()) {
          penX = std::atoi(args.c_str());
          penY = std::atoi(args.c_str() + args.find(',') + 1);
        }
        if (m == "FI") fontId = std::atoi(args.c_str());
        continue;
      }
      if (wide && c >= 0x80 && i + 1 < b.size()) {
        character(static_cast<uint16_t>(c << 8 | static_cast<uint8_t>(b[i + 1])));
        i += 2;
        continue;
      }
      character(c);
      ++i;
    }
  }
};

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
// captured back end has no channel: its handler code is not checked).
std::string TextBytes(CapturedPcl5e& pcl, GTextStringGraphic& g) {
  if (!GPcl5eFontStateRef::Of(g.GetFont())) {
    EXPECT_NE(pcl.DownloadFont(g.GetFont(), 2), nullptr);
    pcl.DownloadTrueTypeGlyphs(g.GetFont(), *g.GetText(), *g.GetText());
  }
  pcl.Flush();
  pcl.Take();
  pcl.HandleTextString(&g);
  pcl.Flush();
  return pcl.Take();
}

void ExpectPlacement(const TextReader& read, const std::string& text, const std::vector<int16_t>& advances,
                     GShortPoint origin, size_t skipped = 0) {
  ASSERT_TRUE(read.error.empty()) << read.error;
  ASSERT_EQ(read.placed.size() + skipped, text.size());
  int32_t x = origin.x;
  size_t at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (x < 0 && skipped > 0) {
      x += advances[i];
      continue;
    }
    const Placed& p = read.placed[at++];
    EXPECT_EQ(p.code, static_cast<uint8_t>(text[i])) << i;
    EXPECT_LE(std::abs(p.x - x), 1) << i;
    EXPECT_LE(std::abs(p.y - origin.y), 1) << i;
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
  const Case cases[] = {
      {"fixed pitch in one write", true, "Hello", {60, 60, 60, 60, 60}, {50, 300}, 1, 0},
      {"proportional through the buffer", false, "Hello", {70, 55, 25, 25, 60}, {50, 300}, 5, 0},
      {"fixed pitch with a control code", true, control, {60, 60, 60}, {10, 400}, 1, 1},
      {"proportional with a control code", false, control, {50, 40, 50}, {10, 400}, 3, 1},
      {"long proportional string", false, std::string(120, 'x'), std::vector<int16_t>(120, 40), {0, 500}, 120, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedPcl5e pcl;
    SourceFont font = c.fixed ? Mono() : Sans();
    GTextStringGraphic g = Graphic(font, c.text, c.advances, c.origin);
    const std::string bytes = TextBytes(pcl, g);
    TextReader read;
    read.Read(bytes);
    ExpectPlacement(read, c.text, c.advances, c.origin);
    const int32_t id = GPcl5eFontStateRef::Of(g.GetFont())->GetFontId();
    for (const Placed& p : read.placed) EXPECT_EQ(p.font, id);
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
  const std::string bytes = TextBytes(pcl, g);
  TextReader read;
  read.Read(bytes);
  ASSERT_TRUE(read.error.empty()) << read.error;
  ASSERT_EQ(read.placed.size(), 3u) << "the character outside is skipped";
  EXPECT_TRUE(read.placed[0].label);
  EXPECT_EQ(read.placed[0].code, 'b');
  EXPECT_EQ(read.placed[0].x, -30);
  EXPECT_FALSE(read.placed[1].label);
  EXPECT_EQ(read.placed[1].code, 'c');
  EXPECT_EQ(read.placed[1].x, 40);
  EXPECT_FALSE(read.placed[2].label);
  EXPECT_EQ(read.placed[2].x, 110);
  EXPECT_NE(bytes.find("LO21"), std::string::npos);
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
    TextReader read;
    read.Read(bytes.substr(2), true);
    ASSERT_TRUE(read.error.empty()) << read.error;
    ASSERT_EQ(read.placed.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(read.placed[i].code, codes[i]) << i;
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

}  // namespace

namespace {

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

}  // namespace

namespace {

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
    TextReader read;
    read.Read(bytes);
    ExpectPlacement(read, text, advances, {120, 240});
  }
}

}  // namespace

namespace {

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

}  // namespace

namespace {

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
    // The selection that comes after the download.
    const size_t textAt = c.degrees != 0.0f ? bytes.find("SD4,") : bytes.rfind("\x1b(s1p");
    ASSERT_NE(textAt, std::string::npos);
    TextReader read;
    read.Read(bytes.substr(textAt), c.universal, c.degrees != 0.0f);
    ASSERT_TRUE(read.error.empty()) << read.error;
    ASSERT_EQ(read.placed.size(), c.text.size());
    const int32_t id = GPcl5eFontStateRef::Of(g.GetFont())->GetFontId();
    for (size_t i = 0; i < c.text.size(); ++i) {
      const Placed& p = read.placed[i];
      EXPECT_EQ(p.label, c.labels) << i;
      EXPECT_EQ(p.font, id) << i;
      EXPECT_LE(std::abs(p.x - (200 + 50 * static_cast<int32_t>(i))), 1) << i;
      EXPECT_EQ(p.y, 400) << i;
      const uint16_t expected = c.universal ? pcl.GetCodeMap().Map(c.text[i]) : static_cast<uint16_t>(c.text[i]);
      EXPECT_EQ(p.code, expected) << i;
      if (c.universal && c.text[i] > 0xFF) {
        EXPECT_GE(p.code, 0x8000) << "a numbered code";
      }
    }
    if (c.degrees != 0.0f) {
      EXPECT_NE(bytes.find("DI0,8192"), std::string::npos) << "label direction of 90 degrees";
    }
  }
}

}  // namespace
