// Soft fonts of the PCL 5 colour back end. What the back end sends is read
// back by the test-side soft-font decoder: TrueType fonts are rebuilt from
// their header's tables and the glyphs sent and opened by FreeType, whose
// outlines must equal the source font's; bitmap characters must equal
// FreeType's monochrome images. The character-code map, the font IDs, the
// unload, the printer-memory budget with its eviction and the list's match
// rule are checked on their own.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/devfont.h"
#include "jobstream/textstr.h"
#include "jobstream/ttftfile.h"
#include "pcl5/pcl5e.h"
#include "pcl5/pcl5font.h"
#include "persist/bytebuf.h"
#include "sfsource.h"
#include "support/pcl5reader.h"
#include "support/softfont.h"
#include "support/ttbuild.h"

namespace {
namespace softfont_test {

using zktest::Bytes;
using zktest::CapturedPcl5e;
using zktest::SoftFontReading;
using zktest::SourceFont;

// A text of UTF-16 units in the encoding.
GTextString Text(const std::u16string& units, int32_t encoding = GTextString::kUnicode) {
  // This text is laid over the caller's units, and the one returned is copy-constructed from it.
  // Callers such as Codes pass a local string that is gone before the result is used.
  const GTextString borrowed(GCodeBuffer(reinterpret_cast<const uint16_t*>(units.data()),
                                         static_cast<uint32_t>(units.size())),
                             static_cast<uint16_t>(units.size()), GTextString::kUnits16, encoding);
  return GTextString(borrowed);
}

// The download codes of a text through the back end's map.
GTextString Codes(GPcl5e& pcl, const std::u16string& units) {
  // The mode has to be set before the first Map, since it decides which codes keep their value.
  // The first non-ASCII code 200 becomes 0x8000 in mode 1 but stays 200 in mode 0.
  pcl.GetCodeMap().SetMode(pcl.IsUniversalFormat() ? 1 : 0);
  std::u16string codes;
  for (const char16_t c : units) codes.push_back(static_cast<char16_t>(pcl.GetCodeMap().Map(c)));
  return Text(codes, GTextString::kDownloadCodes);
}

// Codes 32 to 126, 95 characters in all; 127 is left out as it does not print.
std::u16string PrintableAscii() {
  std::u16string s;
  for (char16_t c = 32; c < 127; ++c) s.push_back(c);
  return s;
}

// A copy of a glyph's outline. FreeType reuses the face's glyph slot on the next load, so two
// glyphs can be compared only from copies. The loaded flag tells a glyph that failed to load from
// one that has no points, such as a space.
struct Outline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  bool loaded = false;
};

Outline OutlineOf(FT_Face face, FT_UInt glyph) {
  Outline o;
  // Unscaled loading gives the points in font units, so the result does not depend on the pixel
  // size last set on the face and can be compared exactly.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return o;
  const FT_Outline& ol = face->glyph->outline;
  o.loaded = true;
  o.points.assign(ol.points, ol.points + ol.n_points);
  o.tags.assign(ol.tags, ol.tags + ol.n_points);
  o.contours.assign(ol.contours, ol.contours + ol.n_contours);
  return o;
}

// Compares one glyph in two faces point by point, then the on-curve tags and the contour ends. A
// failing ASSERT returns from this helper only; the calling test goes on with its next glyph.
void ExpectSameOutline(FT_Face source, FT_Face rebuilt, FT_UInt glyph) {
  const Outline a = OutlineOf(source, glyph);
  const Outline b = OutlineOf(rebuilt, glyph);
  ASSERT_TRUE(a.loaded && b.loaded) << "glyph " << glyph;
  // Equal counts are needed before the loop, which indexes both outlines with one counter.
  ASSERT_EQ(a.points.size(), b.points.size()) << "glyph " << glyph;
  for (size_t i = 0; i < a.points.size(); ++i) {
    EXPECT_EQ(a.points[i].x, b.points[i].x) << "glyph " << glyph << " point " << i;
    EXPECT_EQ(a.points[i].y, b.points[i].y) << "glyph " << glyph << " point " << i;
  }
  EXPECT_EQ(a.tags, b.tags) << "glyph " << glyph;
  EXPECT_EQ(a.contours, b.contours) << "glyph " << glyph;
}

// Reads a whole source table for comparison with what was sent. The caller of GetTable deletes the
// buffer; a table that yields no data comes back as empty bytes.
Bytes TableBytes(SourceFont& font, uint32_t index) {
  GByteBuffer* out = nullptr;
  font.GetTable(index, 1, &out);
  Bytes bytes;
  if (out && out->GetData()) bytes.assign(out->GetData(), out->GetData() + out->GetLength());
  delete out;
  return bytes;
}

// ------------------------------------------------------------- code map

TEST(SoftFontCodeMap, NumbersCodesInOrderOfFirstUse) {
  struct Case {
    int32_t mode;
    std::vector<std::pair<uint16_t, uint16_t>> maps;  // code -> expected, in order
  };
  // In mode 1 codes up to 127 map to themselves and the rest are numbered from 0x8000; in mode 0
  // codes up to 255 stay and the rest are numbered from 256. A code seen before, such as the
  // second 200 in mode 1, gets its earlier number again.
  const Case cases[] = {
      {1, {{'A', 'A'}, {127, 127}, {200, 0x8000}, {0x4E00, 0x8001}, {200, 0x8000}, {128, 0x8002}}},
      {0, {{200, 200}, {255, 255}, {0x4E00, 256}, {0x4E01, 257}, {0x4E00, 256}}},
  };
  for (const Case& c : cases) {
    GPcl5eCodeMap map;
    // SetMode answers the first code that needs a number.
    EXPECT_EQ(map.SetMode(c.mode), c.mode == 1 ? 128 : 256);
    for (const auto& [code, expected] : c.maps) EXPECT_EQ(map.Map(code), expected) << c.mode << " " << code;
    EXPECT_FALSE(map.IsFull());
    map.Reset();
    // The third entry of either row is the first one that takes a number (200 to 0x8000, 0x4E00 to
    // 256), which is why it can prove the restart. Keep it at that place when adding entries.
    EXPECT_EQ(map.Map(c.maps[2].first), c.maps[2].second) << "numbering starts again after a reset";
  }
}

TEST(SoftFontCodeMap, NeverHandsOutZeroTheGalleyCodeOrARepeat) {
  // 16-bit codes: 0x8000 to 0xFFFE, then the map is full.
  GPcl5eCodeMap wide;
  // A set drops repeats, so its size of 0x7FFF after as many calls shows that no number was given
  // twice.
  std::set<uint16_t> given;
  // The 0x7FFF codes from 128 to 32894 take the numbers 0x8000 to 0xFFFE. A map with no mode set
  // numbers as in mode 1.
  for (uint32_t code = 128; code < 128 + 0x7FFF; ++code) given.insert(wide.Map(static_cast<uint16_t>(code)));
  EXPECT_EQ(given.size(), 0x7FFFu);
  EXPECT_EQ(*given.begin(), 0x8000);
  EXPECT_EQ(*given.rbegin(), 0xFFFE);
  EXPECT_FALSE(wide.IsFull());
  // One code more would need 0xFFFF, which the universal format keeps for glyph 0, so the map
  // answers 0. IsFull turns true on this refusal, not when the last number is handed out.
  EXPECT_EQ(wide.Map(0x7FFF + 128), 0);
  EXPECT_TRUE(wide.IsFull());

  // 8-bit numbering: a counter that wrapped reads 0, the "not numbered"
  // entry, which is never handed out.
  GPcl5eCodeMap map;
  map.SetMode(0);
  EXPECT_EQ(map.Map(300), 256);
  // Mapping 300 took 256 and left the counter at 257. These 65278 steps bring it to 0xFFFF without
  // mapping as many codes; 301 takes that last number and the counter wraps to 0.
  for (uint32_t i = 0; i < 0xFFFF - 257; ++i) map.Advance();
  EXPECT_EQ(map.Map(301), 0xFFFF);
  EXPECT_FALSE(map.IsFull());
  EXPECT_EQ(map.Map(302), 0);
  EXPECT_TRUE(map.IsFull());
  EXPECT_EQ(map.Map(300), 256) << "codes numbered before stay";
}

// -------------------------------------------------------------- font IDs

TEST(SoftFontIds, OneStateTwiceTwoStatesAndTheWrap) {
  // The IDs come from one counter shared by all states, so the test resets it first and the exact
  // numbers below depend on the order of the calls.
  CapturedPcl5e pcl;
  GPcl5eFontStateRef first(&pcl);
  first.ResetFontIds();
  EXPECT_EQ(first.GetFontId(), 1001);
  EXPECT_EQ(first.GetFontId(), 1001);
  GPcl5eFontStateRef second(&pcl);
  EXPECT_EQ(second.GetFontId(), 1002);
  // The block is the code's high byte: 0x4E12 and 0x4EFF both fall in block 0x4E. Block IDs are
  // drawn from the same counter as font IDs, so 1003 follows 1002.
  EXPECT_EQ(second.GetBlockFontId(0x4E12), 1003);
  EXPECT_EQ(second.GetBlockFontId(0x4EFF), 1003) << "one ID a 256-code block";
  // A clone is a second reference to the same state, not a new state, so it answers the ID already
  // given and takes none from the counter.
  GPcl5eFontStateRef* clone = first.Clone();
  EXPECT_EQ(clone->GetFontId(), 1001);
  EXPECT_EQ(clone->GetState(), first.GetState());
  delete clone;
  // Past PCL's 32767 the IDs start again at 1001.
  int32_t id = 0;
  // 1001 to 1003 are used up by now, so the loop starts at 1004 and its last call returns 32767.
  for (int32_t i = 1004; i <= 32767; ++i) id = GPcl5eFontState::NextFontId();
  EXPECT_EQ(id, 32767);
  EXPECT_EQ(GPcl5eFontState::NextFontId(), 1001);
  first.ResetFontIds();
}

TEST(SoftFontIds, TwoThreadsAtOnceNeverShareAnId) {
  GPcl5eFontState::NextFontId();
  // Each thread fills a vector of its own, and both are read only after the joins, so the ID
  // counter is the only thing the two share.
  std::vector<int32_t> a;
  std::vector<int32_t> b;
  std::thread ta([&] {
    for (int i = 0; i < 5000; ++i) a.push_back(GPcl5eFontState::NextFontId());
  });
  std::thread tb([&] {
    for (int i = 0; i < 5000; ++i) b.push_back(GPcl5eFontState::NextFontId());
  });
  ta.join();
  tb.join();
  std::set<int32_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  // The range 1001 to 32767 holds 31767 IDs, so 10000 draws cannot repeat one by wrapping round. A
  // smaller set would mean that both threads got the same ID.
  EXPECT_EQ(all.size(), 10000u);
  EXPECT_GE(*all.begin(), 1001);
  EXPECT_LE(*all.rbegin(), 32767);
}

// ----------------------------------------------------------------- unload

TEST(SoftFontUnload, DeletesWhatTheKindSentAndGivesTheBytesBack) {
  struct Case {
    const char* what;
    int32_t kind;
    bool fontId;
    std::vector<uint16_t> blocks;
    std::vector<std::string> expected;  // commands
  };
  // Deleting takes two commands: one names the font ID, the next has the value 2 for delete. The
  // two blocks of the last case, 0x00 and 0x4E, each own an ID and so need a pair each; a resident
  // font was never sent and needs none.
  const Case cases[] = {
      {"printer-resident font", GFontDownloadState::kResident, true, {}, {}},
      {"soft font", GFontDownloadState::kTrueType, true, {}, {"*cD1001", "*cF2"}},
      {"blocks only", GFontDownloadState::kBitmap, false, {0x0041, 0x4E00},
       {"*cD1001", "*cF2", "*cD1002", "*cF2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedPcl5e pcl;
    GPcl5eFontStateRef state(&pcl);
    state.ResetFontIds();
    state.SetKind(c.kind);
    if (c.fontId) state.GetFontId();
    for (const uint16_t code : c.blocks) {
      // The ID and the mark are separate: the ID names the block's font, the mark records that the
      // block was sent. Unloading clears the mark but leaves the ID.
      state.GetBlockFontId(code);
      state.MarkBlock(code);
    }
    // The size is charged to the state and to the back end's printer memory alike, so both have to
    // be back at 0 after the unload.
    state.AddSize(5000);
    state.AddCode(65);
    state.AddGlyphCount(3);
    EXPECT_EQ(pcl.PrinterMemory().GetUsed(), 5000u);
    // Drops whatever was written so far, so that the next Take holds the unload's commands alone.
    pcl.Take();
    state.Unload();
    const zktest::PclReading read = zktest::ReadPcl(pcl.Take());
    std::vector<std::string> commands;
    for (const auto& command : read.commands) commands.push_back(command.Name() + command.value);
    EXPECT_EQ(commands, c.expected);
    EXPECT_EQ(pcl.PrinterMemory().GetUsed(), 0u);
    EXPECT_EQ(state.GetSize(), 0u);
    EXPECT_FALSE(state.HasCode(65));
    EXPECT_EQ(state.GetGlyphCount(), 0);
    // A resident font keeps its ID: nothing was deleted.
    EXPECT_EQ(state.State()->PeekFontId() != 0, c.kind == GFontDownloadState::kResident);
    // The Peek calls read an ID without assigning one. GetBlockFontId would hand out a new ID
    // where there is none and make the check pass by itself.
    for (const uint16_t code : c.blocks) {
      EXPECT_NE(state.State()->PeekBlockFontId(code), 0) << "block IDs stay";
      EXPECT_EQ(state.IsBlockMarked(code), 0);
    }
    pcl.Take();
    state.Unload();
    EXPECT_TRUE(pcl.Take().empty()) << "a second unload has nothing to send";
  }
}

// ------------------------------------------------------- TrueType fonts

struct TrueTypeCase {
  const char* path;
  bool universal;
};

class TrueTypeDownload : public ::testing::TestWithParam<TrueTypeCase> {};

// Printable ASCII, accented letters (composites in DejaVu) and a few more.
std::u16string RoundTripText(bool universal) {
  // The five accented letters lie below 256 and fit the 8-bit codes of format 15. The six further
  // characters lie above 255 and are added for the universal format alone, whose codes go up to
  // 0xFFFF.
  std::u16string s = PrintableAscii();
  for (const char16_t c : {u'\u00E9', u'\u00C5', u'\u00F1', u'\u00FC', u'\u00E7'}) s.push_back(c);
  if (universal) {
    for (const char16_t c : {u'\u0160', u'\u01FA', u'\u1EA0', u'\u2202', u'\u20AC', u'\u0419'}) s.push_back(c);
  }
  return s;
}

TEST_P(TrueTypeDownload, RoundTripsThroughFreeType) {
  const TrueTypeCase& param = GetParam();
  CapturedPcl5e pcl(param.universal);
  ASSERT_EQ(pcl.IsUniversalFormat(), param.universal);
  SourceFont font(param.path, 100);
  ASSERT_NE(font.Face(), nullptr);
  GPcl5eFontStateRef* state = pcl.DownloadFont(&font, GPcl5e::DownloadCharacterSet(16));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->GetKind(), GFontDownloadState::kTrueType);
  // The name's first character is skipped; the rest is the kind, TT here and BM for a bitmap font,
  // followed by the face name.
  EXPECT_EQ(std::string(state->GetName().Data()).substr(1), std::string("TT") + font.GetFaceName().Data());
  std::u16string text;
  for (const char16_t c : RoundTripText(param.universal)) {
    // Characters the font lacks are left out, because the loop further down asserts a glyph other
    // than 0 for each one.
    if (FT_Get_Char_Index(font.Face(), c) != 0) text.push_back(c);
  }
  // ASCII gives at most 95 characters, so at least one accented or later letter has to be left for
  // the test to mean anything.
  ASSERT_GT(text.size(), 95u);
  pcl.DownloadTrueTypeGlyphs(&font, Text(text), Codes(pcl, text));

  const SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
  ASSERT_TRUE(read.Ok()) << read.error;
  ASSERT_EQ(read.fonts.size(), 1u);
  const zktest::SoftFont& sent = read.fonts.begin()->second;
  EXPECT_EQ(sent.id, state->GetFontId());
  EXPECT_TRUE(sent.IsTrueType());
  EXPECT_EQ(sent.format, param.universal ? 16u : 15u);
  EXPECT_EQ(sent.lastCode, param.universal ? 0xFFFF : 255);
  // The header holds 16 characters of the name, so a longer face name arrives cut.
  EXPECT_EQ(sent.name, std::string(font.GetFaceName().Data()).substr(0, 16));
  // The tables travel unchanged.
  for (const auto& [tag, index] : std::vector<std::pair<std::string, uint32_t>>{
           {"head", kTTHead}, {"hhea", kTTHhea}, {"hmtx", kTTHmtx}, {"maxp", kTTMaxp},
           {"cvt ", kTTCvt}, {"fpgm", kTTFpgm}, {"prep", kTTPrep}}) {
    ASSERT_EQ(sent.tables.count(tag), 1u) << tag;
    EXPECT_EQ(sent.tables.at(tag), TableBytes(font, index)) << tag;
  }

  // Has to live until FT_Done_Face below: the rebuilt face reads from these bytes.
  const std::vector<uint8_t> rebuilt = sent.RebuildTrueType();
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(library, rebuilt.data(), static_cast<FT_Long>(rebuilt.size()), 0, &face), 0);
  EXPECT_EQ(face->units_per_EM, font.Face()->units_per_EM);
  GPcl5eCodeMap& map = pcl.GetCodeMap();
  for (const char16_t c : text) {
    const FT_UInt glyph = FT_Get_Char_Index(font.Face(), c);
    ASSERT_NE(glyph, 0u) << "U+" << std::hex << int(c);
    // The map answers a known character with the number it got at the download, so it gives the
    // code under which the character was sent.
    const auto found = sent.characters.find(map.Map(c));
    ASSERT_NE(found, sent.characters.end()) << "U+" << std::hex << int(c);
    EXPECT_EQ(found->second.glyph, glyph) << "U+" << std::hex << int(c);
    ExpectSameOutline(font.Face(), face, glyph);
  }
  // Format 16 also carries the font's glyph 0, under the code the map does not hand out in mode 1.
  if (param.universal) {
    ASSERT_EQ(sent.characters.count(0xFFFF), 1u);
    EXPECT_EQ(sent.glyphs.count(0), 1u) << "glyph 0 goes under 0xFFFF";
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  // A second string of characters sent writes nothing.
  pcl.DownloadTrueTypeGlyphs(&font, Text(u"Hello"), Codes(pcl, u"Hello"));
  EXPECT_TRUE(pcl.Take().empty());
}

// Runs each face in both header formats. The generator has to return a distinct name per case made
// of letters and digits, so it builds one such as MonoFormat16 from the path and the flag.
INSTANTIATE_TEST_SUITE_P(Fonts, TrueTypeDownload,
                         ::testing::Values(TrueTypeCase{zktest::kDejaVuSans, false},
                                           TrueTypeCase{zktest::kDejaVuSans, true},
                                           TrueTypeCase{zktest::kDejaVuSerif, false},
                                           TrueTypeCase{zktest::kDejaVuSerif, true},
                                           TrueTypeCase{zktest::kDejaVuMono, false},
                                           TrueTypeCase{zktest::kDejaVuMono, true}),
                         [](const auto& info) {
                           // The Mono file is DejaVuSansMono, which contains Sans as well. Mono is
                           // therefore looked for first and Sans is what remains.
                           const std::string path = info.param.path;
                           const std::string name = path.find("Serif") != std::string::npos  ? "Serif"
                                                    : path.find("Mono") != std::string::npos ? "Mono"
                                                                                             : "Sans";
                           return name + (info.param.universal ? "Format16" : "Format15");
                         });

// A made font: glyph 1 simple ('A'), glyph 2 composite of glyph 1, glyph 3
// composite of glyph 2, space mapped to glyph 4 with advance 504.
zktest::FontBuilder MadeFont() {
  // The position in the list is the glyph index, so glyph 0 is the first entry and the codes refer
  // to 1 to 4. The first number of a component pair is the glyph it uses, the second its flags.
  zktest::FontBuilder b;
  b.glyphs = {zktest::SimpleGlyph(), zktest::SimpleGlyph(), zktest::CompositeGlyph({{1, 0x0001}}),
              zktest::CompositeGlyph({{2, 0x0000}}), zktest::SimpleGlyph()};
  b.codes = {{'A', 1}, {'B', 2}, {'C', 3}, {' ', 4}};
  return b;
}

TEST(TrueTypeDownloadMade, FontWithoutProgramsHasTheFiveEntryDirectory) {
  for (const bool universal : {false, true}) {
    CapturedPcl5e pcl(universal);
    SourceFont font(MadeFont().Build(), 50);
    ASSERT_NE(pcl.DownloadFont(&font, 2), nullptr);
    const SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
    ASSERT_TRUE(read.Ok()) << read.error;
    const zktest::SoftFont& sent = read.fonts.begin()->second;
    std::vector<std::string> tags;
    for (const zktest::GtEntry& e : sent.directory) {
      // The tag is four characters packed with the first in the top byte: 0x68656164 reads head.
      tags.push_back({char(e.tag >> 24), char(e.tag >> 16), char(e.tag >> 8), char(e.tag)});
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"gdir", "head", "hhea", "hmtx", "maxp"}));
    // The usual search fields of a TrueType directory, for five entries of 16 bytes. The largest
    // power of two not above 5 is 4, so the range is 4 x 16 = 64, the selector log2(4) = 2 and the
    // shift 5 x 16 - 64 = 16.
    EXPECT_EQ(sent.searchRange, 64);
    EXPECT_EQ(sent.entrySelector, 2);
    EXPECT_EQ(sent.rangeShift, 16);
    // Header fields from the tables: cell from head's box, pitch the space
    // glyph's advance, scale factor the units per em.
    EXPECT_EQ(zktest::BE16At(sent.header, 8), 1100);
    EXPECT_EQ(zktest::BE16At(sent.header, 10), 1100);
    EXPECT_EQ(zktest::BE16At(sent.header, 16), 504);
    EXPECT_EQ(zktest::BE16At(sent.header, 64), 2048);
    std::vector<std::string> segments;
    for (const auto& s : sent.segments) segments.push_back(s.first);
    // The order counts as well as the content: the universal header puts three segments before the
    // two that format 15 also has.
    const std::vector<std::string> expected =
        universal ? std::vector<std::string>{"CE", "CC", "GC", "PA", "GT"} : std::vector<std::string>{"PA", "GT"};
    EXPECT_EQ(segments, expected);
    if (universal) {
      EXPECT_EQ(*sent.Segment("CE"), (Bytes{0, 0, 0, 2, 0xFF, 0xFF, 0, 0}));
      // 0xFFFE, the highest number the map gives out in mode 1, appears in both of these segments;
      // 0xFFFF in the next one is the code of glyph 0.
      EXPECT_EQ(*sent.Segment("CC"), (Bytes{0, 0, 0xFF, 0xFE, 0, 0, 0xFF, 0xFE}));
      EXPECT_EQ(*sent.Segment("GC"), (Bytes{0, 0, 0xFF, 0xFF, 0, 1, 0, 0, 0xFF, 0xFE, 0xFF, 0xFF}));
    }
  }
}

TEST(TrueTypeDownloadMade, CompositesBringTheirComponentsOnce) {
  CapturedPcl5e pcl;
  SourceFont font(MadeFont().Build(), 50);
  pcl.DownloadFont(&font, 2);
  // The order of the text matters. C comes first, so glyph 2 has already gone as a component when
  // B asks for it under a code of its own.
  pcl.DownloadTrueTypeGlyphs(&font, Text(u"CB"), Codes(pcl, u"CB"));
  const SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
  ASSERT_TRUE(read.Ok()) << read.error;
  const zktest::SoftFont& sent = read.fonts.begin()->second;
  // C (glyph 3) brings glyph 2 and, nested, glyph 1; B (glyph 2) is then
  // sent under its code without its components again.
  EXPECT_EQ(sent.glyphs.size(), 3u);
  // Four blocks for three glyphs: glyph 3 under C, glyphs 2 and 1 as its components, and glyph 2
  // once more under B.
  EXPECT_EQ(read.characterBlocks, 4u);
  EXPECT_EQ(sent.characters.at('C').glyph, 3);
  EXPECT_EQ(sent.characters.at('B').glyph, 2);
}

TEST(TrueTypeDownloadMade, GlyphZeroGoesOnlyWithoutTheUniversalFlag) {
  for (const bool universal : {false, true}) {
    CapturedPcl5e pcl(universal);
    SourceFont font(MadeFont().Build(), 50);
    pcl.DownloadFont(&font, 2);
    // Takes the header and the initial characters away, so that the next Take shows only what the
    // text causes.
    pcl.Take();
    // 'Z' has no glyph in the made font.
    pcl.DownloadTrueTypeGlyphs(&font, Text(u"Z"), Codes(pcl, u"Z"));
    const std::string bytes = pcl.Take();
    EXPECT_EQ(bytes.empty(), universal);
    if (!universal) {
      const zktest::PclReading read = zktest::ReadPcl(bytes);
      // The character code is set by the second command, 90 for Z, and the glyph data follow in
      // the third. The glyph index is the 16-bit number at offset 6 of that data.
      ASSERT_EQ(read.commands.size(), 3u);
      EXPECT_EQ(read.commands[1].Name() + read.commands[1].value, "*cE90");
      const Bytes& data = read.commands[2].data;
      ASSERT_GE(data.size(), 10u);
      EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{15, 0, 2, 15}));
      EXPECT_EQ(zktest::BE16At(data, 6), 0) << "sent as glyph 0";
    }
    auto* state = GPcl5eFontStateRef::Of(&font);
    EXPECT_TRUE(state->HasCode('Z')) << "the code counts as sent either way";
  }
}

// A Japanese font (character set 17) starts with the glyph of the yen or
// half-width middle dot code, under the code the soft font's character set
// uses for it; the universal format also sends glyph 0 under 0xFFFF.
TEST(TrueTypeDownloadMade, InitialCharactersByCharacterSet) {
  struct Case {
    bool universal;
    int32_t set;
    std::vector<uint16_t> codes;  // sent, in order
  };
  // The set decides the code: 2 and 17 use 165, 16 uses 0xFF65 and 0 sends no initial character.
  // In the universal format glyph 0 comes first.
  const Case cases[] = {
      {false, 2, {165}},
      {false, 17, {165}},
      {false, 16, {0xFF65}},
      {false, 0, {}},
      {true, 2, {0xFFFF, 165}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    zktest::FontBuilder builder = MadeFont();
    // Both candidate codes get a glyph, so the choice between them rests on the character set and
    // not on what the font holds.
    builder.codes[0xFF65] = 1;
    builder.codes[0x00A5] = 1;
    CapturedPcl5e pcl(c.universal);
    SourceFont font(builder.Build(), 50);
    // This has to be set before the download, which reads the record to decide whether the font is
    // Japanese.
    font.Metrics().characterSet = 17;
    GPcl5eFontStateRef* state = pcl.DownloadFont(&font, c.set);
    const zktest::PclReading read = zktest::ReadPcl(pcl.Take());
    std::vector<uint16_t> codes;
    for (const auto& command : read.commands) {
      // Each character sent is preceded by a command with its code, so collecting these gives the
      // codes in the order sent.
      if (command.Name() == "*cE") codes.push_back(static_cast<uint16_t>(command.Integer()));
    }
    EXPECT_EQ(codes, c.codes);
    for (const uint16_t code : c.codes) EXPECT_TRUE(state->HasCode(code));
    // Glyph 0 under 0xFFFF is not counted: the list {0xFFFF, 165} gives a count of 1, an empty
    // list 0.
    EXPECT_EQ(state->GetGlyphCount(), c.codes.empty() || c.codes.back() == 0xFFFF ? 0 : 1);
  }
}

// Font data is untrusted: cut and malformed tables and glyphs.
TEST(TrueTypeDownloadMade, MalformedFontsAreReadWithinTheirTables) {
  // Each row changes one thing in an otherwise sound font. The header is still sent for all but
  // the font whose hmtx is empty, and what is sent has to decode without error.
  struct Case {
    const char* what;
    void (*change)(zktest::FontBuilder&);
    bool headerSent;
  };
  const Case cases[] = {
      {"composite under 10 bytes", [](zktest::FontBuilder& b) { b.glyphs[3] = Bytes{0xFF, 0xFF, 0, 0, 0, 0}; }, true},
      {"flag chain off the glyph's end",
       [](zktest::FontBuilder& b) {
         // Flag 0x0020 says that another component follows, but the glyph ends after this one. A
         // reader that trusts the flag alone would run on past the glyph's data.
         Bytes g = zktest::CompositeGlyph({{2, 0x0021}});
         b.glyphs[3] = g;
       },
       true},
      {"short head", [](zktest::FontBuilder& b) { b.tables["head"] = Bytes(20, 1); }, true},
      {"short OS/2", [](zktest::FontBuilder& b) { b.tables["OS/2"] = Bytes(36, 1); }, true},
      {"short PCLT", [](zktest::FontBuilder& b) { b.tables["PCLT"] = Bytes(9, 1); }, true},
      {"cmap cut in its format 4 arrays",
       [](zktest::FontBuilder& b) {
         Bytes cmap = zktest::CmapOf({{{3, 1}, zktest::Cmap4Subtable(b.codes)}});
         // The subtable goes in whole and loses its last 6 bytes here, so the lengths and counts
         // inside it promise more than the table has.
         cmap.resize(cmap.size() - 6);
         b.tables["cmap"] = cmap;
       },
       true},
      {"cmap offset past its end",
       [](zktest::FontBuilder& b) {
         Bytes cmap = zktest::CmapOf({{{3, 1}, zktest::Cmap4Subtable(b.codes)}});
         // Offset 8 is the high half of the first record's 32-bit subtable offset, after the
         // 4-byte table header and the platform and encoding numbers. The offset then lies near 2
         // GB, far past any real table.
         zktest::SetBE16(cmap, 8, 0x7FFF);
         b.tables["cmap"] = cmap;
       },
       true},
      {"no hmtx", [](zktest::FontBuilder& b) { b.tables["hmtx"] = Bytes(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zktest::FontBuilder builder = MadeFont();
    // The change comes before Build, so the font's own directory describes the altered table and
    // only the table's content is wrong.
    c.change(builder);
    CapturedPcl5e pcl;
    SourceFont font(builder.Build(), 50);
    GPcl5eFontStateRef* state = pcl.DownloadFont(&font, 2);
    ASSERT_NE(state, nullptr);
    // These four characters reach glyphs 1 to 4, so the altered glyph 3 is read both for C and for
    // its components.
    pcl.DownloadTrueTypeGlyphs(&font, Text(u"ABC "), Codes(pcl, u"ABC "));
    const SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
    EXPECT_TRUE(read.Ok()) << read.error;
    EXPECT_EQ(read.headers, c.headerSent ? 1u : 0u);
    if (!c.headerSent) {
      EXPECT_EQ(state->GetKind(), GFontDownloadState::kTrueType);
      EXPECT_EQ(state->GetPrinterFontId(), 0) << "capacity 0: no character is sent for it";
      EXPECT_EQ(read.characterBlocks, 0u);
    }
  }
}

TEST(TrueTypeDownloadMade, HeaderTooLargeForOneCommandGoesAsBitmaps) {
  CapturedPcl5e pcl;
  SourceFont font(zktest::kIpaGothic, 50);
  std::vector<uint8_t> header;
  // When the header does not fit, the builder says so and leaves the vector empty. DownloadFont
  // meets the same limit and falls back to a bitmap font instead of failing.
  EXPECT_FALSE(pcl.BuildTrueTypeHeader(&font, header));
  EXPECT_TRUE(header.empty());
  GPcl5eFontStateRef* state = pcl.DownloadFont(&font, 2);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->GetKind(), GFontDownloadState::kBitmap);
  EXPECT_EQ(std::string(state->GetName().Data()).find("BM"), 1u);
  // A bitmap download takes the font with its scale; 1.0 in both directions keeps the glyphs at
  // the font's own 50 pixels.
  GScaledFont scaled(&font, 1.0f, 1.0f);
  pcl.DownloadBitmapGlyphs(scaled, Text(u"AB\u3042"), Codes(pcl, u"AB\u3042"));
  const SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
  ASSERT_TRUE(read.Ok()) << read.error;
  const zktest::SoftFont& sent = read.fonts.begin()->second;
  EXPECT_EQ(sent.format, 20u);
  EXPECT_EQ(sent.characters.size(), 3u);
  // Another record of the same face and size finds it.
  SourceFont other(zktest::kIpaGothic, 50);
  // This record has a TrueType font's data, yet it has to match an entry that was sent as bitmaps.
  // Otherwise the same large font would be downloaded once per record.
  EXPECT_NE(pcl.GetFontList().FindMatch(&other), nullptr);
}

// --------------------------------------------------------- bitmap fonts

class BitmapDownload : public ::testing::TestWithParam<bool> {};

TEST_P(BitmapDownload, DecodesToFreeTypeImages) {
  const bool universal = GetParam();
  CapturedPcl5e pcl(universal);
  SourceFont font(zktest::kDejaVuSans, 100, GFont::kBitmapFont);
  GPcl5eFontStateRef* state = pcl.DownloadFont(&font, 2);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->GetKind(), GFontDownloadState::kBitmap);
  // For a bitmap font the printer font ID field holds the number of characters the header
  // declares: 255 - 32 + 1 = 224.
  EXPECT_EQ(static_cast<uint16_t>(state->GetPrinterFontId()), 224) << "capacity of codes 32 to 255";
  std::u16string text = PrintableAscii();
  text.push_back(u'\u00E9');
  GScaledFont scaled(&font, 1.0f, 1.0f);
  pcl.DownloadBitmapGlyphs(scaled, Text(text), Codes(pcl, text));
  const SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
  ASSERT_TRUE(read.Ok()) << read.error;
  ASSERT_EQ(read.fonts.size(), 1u);
  const zktest::SoftFont& sent = read.fonts.begin()->second;
  EXPECT_EQ(sent.format, universal ? 16u : 20u);
  EXPECT_EQ(sent.header.size(), universal ? 90u : 68u);
  EXPECT_EQ(zktest::BE16At(sent.header, 6), font.GetAscent());
  // Integer division makes the steps matter: 101 x 72 / 600 is 12 whole points, and 12 x 1200 / 72
  // gives 200. Without the rounding down to points it would be 202.
  EXPECT_EQ(zktest::BE16At(sent.header, 18), (100 + 1) * 72 / 600 * 1200 / 72);
  if (universal) {
    EXPECT_EQ(sent.scalingTechnology, 254u);
    // 0x0258 is 600, the resolution in x and y. Format 20 has the same number in its fixed header,
    // checked in the other branch.
    EXPECT_EQ(*sent.Segment("BR"), (Bytes{0x02, 0x58, 0x02, 0x58}));
  } else {
    EXPECT_EQ(zktest::BE16At(sent.header, 64), 600);
  }
  FT_Face face = font.Face();
  GPcl5eCodeMap& map = pcl.GetCodeMap();
  for (const char16_t c : text) {
    // Set before each load, because the test draws with the font's own face, whose size is shared
    // state.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 100), 0);
    ASSERT_EQ(FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    const auto found = sent.characters.find(map.Map(c));
    // The space has a box of width 0, so there is no image to send and no character to look for.
    if (b.width == 0) {
      EXPECT_EQ(found, sent.characters.end()) << "an empty glyph sends nothing";
      continue;
    }
    ASSERT_NE(found, sent.characters.end()) << "U+" << std::hex << int(c);
    const zktest::SoftCharacter& ch = found->second;
    EXPECT_EQ(ch.left, face->glyph->bitmap_left);
    EXPECT_EQ(ch.top, face->glyph->bitmap_top);
    EXPECT_EQ(ch.height, b.rows);
    // The width sent is that of the padded row: 33 pixels become 64. The escapement is in quarter
    // dots, so it is four times this width, here 256.
    EXPECT_EQ(ch.width, (b.width + 31) / 32 * 32);
    EXPECT_EQ(ch.deltaX, 4 * ch.width);
    const uint32_t rowBytes = ch.width / 8;
    for (uint32_t r = 0; r < b.rows; ++r) {
      for (uint32_t i = 0; i < rowBytes; ++i) {
        // Past the bytes FreeType supplies, the padding has to be 0. With 33 pixels, bytes 0 to 4
        // of a row come from the image and 5 to 7 are padding.
        const uint8_t expected = i < (b.width + 7) / 8 ? b.buffer[r * b.pitch + i] : 0;
        ASSERT_EQ(ch.image[r * rowBytes + i], expected) << "U+" << std::hex << int(c) << " row " << r;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BitmapDownload, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Format16" : "Format20"); });

TEST(BitmapDownloadBlocks, LargeCharacterGoesInContinuationBlocks) {
  CapturedPcl5e pcl;
  SourceFont font(zktest::kDejaVuSans, 100, GFont::kBitmapFont);
  // 320 pixels make rows of 40 bytes, and 1000 rows make exactly the 40000 bytes given, so the box
  // passes the size check.
  font.ForceImage({3, 40, 320, 1000}, 40000);
  pcl.DownloadFont(&font, 2);
  GScaledFont scaled(&font, 1.0f, 1.0f);
  pcl.DownloadBitmapGlyphs(scaled, Text(u"W"), Codes(pcl, u"W"));
  const std::string bytes = pcl.Take();
  std::vector<size_t> blocks;
  for (const auto& c : zktest::ReadPcl(bytes).commands) {
    if (c.Name() == "(sW") blocks.push_back(c.data.size());
  }
  // The first block has a 16-byte descriptor and 16384 bytes of image, the later ones 2 bytes
  // before their data: 16384 + 16400 + 7216 = 40000.
  EXPECT_EQ(blocks, (std::vector<size_t>{16400, 16402, 7218}));
  const SoftFontReading all = zktest::DecodeSoftFonts(bytes);
  ASSERT_TRUE(all.Ok()) << all.error;
  const zktest::SoftCharacter& ch = all.fonts.begin()->second.characters.at('W');
  EXPECT_EQ(ch.blocks, 3u);
  EXPECT_EQ(ch.image, Bytes(40000, 0xA5));
}

TEST(BitmapDownloadBlocks, BoxesThatOverrunTheirImageOrFieldsAreSkipped) {
  struct Case {
    const char* what;
    GGlyphRect box;
    uint32_t bytes;
    bool sent;
  };
  // A width of 32 takes 4 bytes a row, so 10 rows fill the 40 bytes; 11 rows need 44 and a width
  // of 64 needs 80. The 16384-pixel row does fit its 2048 bytes, but four times the width is
  // 65536, one more than the field holds.
  const Case cases[] = {
      {"fits", {0, 10, 32, 10}, 40, true},
      {"more rows than the image", {0, 10, 32, 11}, 40, false},
      {"wider than the image", {0, 10, 64, 10}, 40, false},
      {"escapement past 16 bits", {0, 10, 16384, 1}, 2048, false},
      {"no rows", {0, 10, 32, 0}, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedPcl5e pcl;
    SourceFont font(zktest::kDejaVuSans, 100, GFont::kBitmapFont);
    font.ForceImage(c.box, c.bytes);
    GPcl5eFontStateRef* state = pcl.DownloadFont(&font, 2);
    GScaledFont scaled(&font, 1.0f, 1.0f);
    pcl.DownloadBitmapGlyphs(scaled, Text(u"W"), Codes(pcl, u"W"));
    const SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
    ASSERT_TRUE(read.Ok()) << read.error;
    EXPECT_EQ(read.characterBlocks, c.sent ? 1u : 0u);
    // A skipped character is not marked as sent, unlike the missing TrueType glyph in the
    // universal format.
    EXPECT_EQ(state->HasCode('W'), c.sent);
  }
}

TEST(BitmapDownloadBlocks, RangeGivesCapacityAndMemoryEstimate) {
  struct Case {
    uint16_t first;
    uint16_t last;
    uint16_t capacity;
    uint32_t blocks;
  };
  // The capacity is last - first + 1, so 32 to 331 gives 300, but it stops at 1024: the range 0 to
  // 4000 would give 4001.
  const Case cases[] = {{32, 331, 300, 3}, {32, 255, 224, 1}, {0, 4000, 1024, 5}};
  for (const Case& c : cases) {
    CapturedPcl5e pcl;
    // Set before the download, since the estimate is charged when the header goes out.
    pcl.PrinterMemory().SetFontOverhead(7);
    SourceFont font(zktest::kDejaVuSans, 100, GFont::kBitmapFont);
    font.Metrics().firstChar = c.first;
    font.Metrics().lastChar = c.last;
    GPcl5eFontStateRef* state = pcl.DownloadFont(&font, 2);
    EXPECT_EQ(static_cast<uint16_t>(state->GetPrinterFontId()), c.capacity);
    // For the first case (7 + 3) x 1024 + 650 = 10890. The 68 bytes of the format 20 header come
    // on top, 10958 in all.
    const uint32_t estimate = (7 + c.blocks) * 1024 + 650;
    EXPECT_EQ(state->GetSize(), 68 + estimate) << c.last;
    EXPECT_EQ(pcl.PrinterMemory().GetUsed(), 68 + estimate);
  }
}

// ---------------------------------------------------------- font headers

TEST(SoftFontHeaders, StrokeWeightFromTheFontWeight) {
  // The stroke is a signed byte: 0xFB is -5 for weight 100 and 5 belongs to weight 900. The scale
  // skips 2, as 600 gives 1 and 700 gives 3. A weight between the hundreds, such as 650, falls
  // back to 0.
  const std::pair<uint16_t, uint8_t> cases[] = {{100, 0xFB}, {200, 0xFC}, {300, 0xFD}, {400, 0}, {500, 0},
                                                {600, 1},    {700, 3},    {800, 4},    {900, 5}, {650, 0}};
  for (const auto& [weight, stroke] : cases) {
    CapturedPcl5e pcl;
    SourceFont font(MadeFont().Build(), 50, GFont::kTrueTypeFont);
    font.Metrics().weight = weight;
    uint8_t bitmap[68] = {};
    GScaledFont scaled(&font, 1.0f, 1.0f);
    // Both header builders write the stroke at offset 24, so each weight is checked in the two of
    // them, without a download.
    pcl.FillBitmapHeader(scaled, bitmap, true);
    EXPECT_EQ(bitmap[24], stroke) << weight;
    std::vector<uint8_t> trueType;
    ASSERT_TRUE(pcl.BuildTrueTypeHeader(&font, trueType));
    EXPECT_EQ(trueType[24], stroke) << weight;
  }
}

// ---------------------------------------------------------------- memory

TEST(SoftFontMemory, EvictsTheLeastRecentlyUsedAndSendsItAgainUnderANewId) {
  CapturedPcl5e pcl;
  // A limit low enough that three fonts do not fit together. It has to be in force before the
  // first download.
  pcl.PrinterMemory().SetLimit(40000);
  SourceFont first(MadeFont().Build(), 50);
  SourceFont second(zktest::kDejaVuMono, 50);
  GPcl5eFontStateRef* a = pcl.DownloadFont(&first, 2);
  pcl.DownloadTrueTypeGlyphs(&first, Text(u"AB"), Codes(pcl, u"AB"));
  // Kept now, because an unload clears the ID and GetFontId would then answer a new one.
  const int32_t firstId = a->GetFontId();
  EXPECT_GT(a->GetSize(), 0u);
  // Mono's header is charged twice (about 2 x 9.5 KB): the made font must go.
  GPcl5eFontStateRef* b = pcl.DownloadFont(&second, 2);
  pcl.DownloadTrueTypeGlyphs(&second, Text(u"xyz"), Codes(pcl, u"xyz"));
  EXPECT_GT(b->GetSize(), 0u);
  // A third (DejaVu Sans) needs more than what the two leave.
  SourceFont third(zktest::kDejaVuSans, 50);
  GPcl5eFontStateRef* c = pcl.DownloadFont(&third, 2);
  EXPECT_GT(c->GetSize(), 0u);
  SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
  ASSERT_TRUE(read.Ok()) << read.error;
  // At least one, not exactly one: how many fonts have to go depends on their sizes. What is fixed
  // is that the oldest in use goes first.
  ASSERT_GE(read.deleted.size(), 1u);
  EXPECT_EQ(read.deleted[0].id, firstId) << "the least recently used goes first";
  EXPECT_EQ(a->GetSize(), 0u);
  EXPECT_FALSE(a->HasCode('A'));
  // The evicted font is sent again, header and characters, under a new ID.
  pcl.DownloadTrueTypeGlyphs(&first, Text(u"A"), Codes(pcl, u"A"));
  EXPECT_NE(a->GetFontId(), firstId);
  const std::string again = pcl.Take();
  read = zktest::DecodeSoftFonts(again);
  EXPECT_EQ(read.headers, 1u);
  EXPECT_NE(std::find(read.selected.begin(), read.selected.end(), a->GetFontId()), read.selected.end());
}

TEST(SoftFontMemory, CapacityOverflowUnloadsAndStartsAgain) {
  CapturedPcl5e pcl;
  SourceFont font(zktest::kDejaVuSans, 60, GFont::kBitmapFont);
  // The range is narrowed before the download, as the capacity goes into the header and cannot
  // grow afterwards.
  font.Metrics().firstChar = 'A';
  font.Metrics().lastChar = 'C';  // capacity 3
  GPcl5eFontStateRef* state = pcl.DownloadFont(&font, 2);
  GScaledFont scaled(&font, 1.0f, 1.0f);
  pcl.DownloadBitmapGlyphs(scaled, Text(u"AB"), Codes(pcl, u"AB"));
  const int32_t firstId = state->GetFontId();
  pcl.Take();
  // Two of the three places are taken by A and B, and C, D and E need three more. The font is
  // unloaded and sent afresh with the new characters alone, so A is gone while E is there.
  pcl.DownloadBitmapGlyphs(scaled, Text(u"CDE"), Codes(pcl, u"CDE"));
  const SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
  EXPECT_EQ(read.headers, 1u) << "the header goes again";
  EXPECT_NE(state->GetFontId(), firstId);
  EXPECT_FALSE(state->HasCode('A'));
  EXPECT_TRUE(state->HasCode('E'));
}

TEST(SoftFontMemory, DocumentEndDeletesEveryDownloadedFont) {
  // The using declaration makes the back end's removal function public here, so the test can run
  // the document's end without printing a document.
  class Ending : public CapturedPcl5e {
   public:
    using GPcl5e::RemoveDownloadedFonts;
  } pcl;
  SourceFont one(MadeFont().Build(), 50);
  // One font of each kind, so the removal is tried on a TrueType and on a bitmap download.
  SourceFont two(MadeFont().Build(), 60, GFont::kBitmapFont);
  pcl.DownloadFont(&one, 2);
  pcl.DownloadFont(&two, 2);
  pcl.RemoveDownloadedFonts();
  const SoftFontReading read = zktest::DecodeSoftFonts(pcl.Take());
  ASSERT_TRUE(read.Ok()) << read.error;
  EXPECT_TRUE(read.fonts.empty());
  EXPECT_EQ(read.deleted.size(), 2u);
  EXPECT_EQ(pcl.PrinterMemory().GetUsed(), 0u);
  EXPECT_EQ(pcl.GetFontList().GetHead(), nullptr);
  // The font object still has its state reference afterwards, but the reference is detached from
  // the list, which is now empty.
  EXPECT_EQ(GPcl5eFontStateRef::Of(&one)->IsAttached(), 0);
}

// ------------------------------------------------------------- font list

TEST(SoftFontList, FindMatchComparesFaceKindAndSize) {
  struct Case {
    const char* what;
    int32_t kinds;
    void (*change)(SourceFont&);
    bool match;
  };
  // A TrueType font can be scaled, so its height may differ; a bitmap font has to agree in size,
  // drawn weight and angle. Style is what the text asks for and Metrics what the font is, so the
  // two weight cases test different fields. Madf differs from Made in the last letter only, which
  // shows that the whole name is compared.
  const Case cases[] = {
      {"same TrueType font", GFont::kTrueTypeFont, [](SourceFont&) {}, true},
      {"TrueType at another size", GFont::kTrueTypeFont, [](SourceFont& f) { f.Metrics().height = 99; }, true},
      {"bitmap at another size", GFont::kBitmapFont, [](SourceFont& f) { f.Metrics().height = 99; }, false},
      {"bitmap drawn bold", GFont::kBitmapFont, [](SourceFont& f) { f.Style().weight = 700; }, false},
      {"bitmap turned", GFont::kBitmapFont, [](SourceFont& f) { f.Style().orientation = GAngle(90.0f); }, false},
      {"same bitmap font", GFont::kBitmapFont, [](SourceFont&) {}, true},
      {"other face", GFont::kTrueTypeFont, [](SourceFont& f) { f.Metrics().faceName = "Madf"; }, false},
      {"other weight", GFont::kTrueTypeFont, [](SourceFont& f) { f.Metrics().weight = 700; }, false},
      {"italic", GFont::kTrueTypeFont, [](SourceFont& f) { f.Metrics().italic = 1; }, false},
      {"other character set", GFont::kTrueTypeFont, [](SourceFont& f) { f.Metrics().characterSet = 2; }, false},
      {"vertical TrueType", GFont::kTrueTypeFont, [](SourceFont& f) { f.Metrics().vertical = 1; }, false},
      {"printer-resident wanted", GFont::kTrueTypeFont, [](SourceFont& f) { f.Style().flags = 2; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedPcl5e pcl;
    SourceFont sent(MadeFont().Build(), 100, c.kinds);
    GPcl5eFontStateRef* state = pcl.DownloadFont(&sent, 2);
    SourceFont asked(MadeFont().Build(), 100, c.kinds);
    // Only the second font is changed; the entry in the list keeps the values it was downloaded
    // with.
    c.change(asked);
    GFontDownloadStateRef* found = pcl.GetFontList().FindMatch(&asked);
    EXPECT_EQ(found != nullptr, c.match);
    if (found) {
      // The reference found leads to the state of the first font, so both records share one
      // download and its list of sent codes.
      EXPECT_EQ(found->GetState(), state->GetState());
      EXPECT_EQ(asked.GetDownloadState(), found) << "attached to the font";
    }
  }
}

TEST(SoftFontList, PrinterResidentFontsMatchWhenScalable) {
  for (const int32_t scalable : {0, 1}) {
    CapturedPcl5e pcl;
    SourceFont font(MadeFont().Build(), 100);
    // The flag value 2 asks for a printer-resident font. It is set on both records, since a font
    // that wants a resident one does not match otherwise.
    font.Style().flags = 2;
    auto* state = new GPcl5eFontStateRef(&pcl);
    // Nothing is downloaded here: the entry is built by hand as a resident font and appended with
    // the metrics and style of the 100-pixel record.
    state->SetKind(GFontDownloadState::kResident);
    auto* description = new GDeviceFontDescription("Made", "", 0, GCharacterSetList(), 400, 0, 0, 0, scalable,
                                                   100, 0, 0);
    state->State()->SetDeviceFont(description);
    pcl.GetFontList().Append(*font.GetMetrics(), *font.GetStyle(), state);
    SourceFont larger(MadeFont().Build(), 120);
    larger.Style().flags = 2;
    // At 120 pixels the 100-pixel entry serves only if its description says it is scalable.
    EXPECT_EQ(pcl.GetFontList().FindMatch(&larger) != nullptr, scalable == 1);
    EXPECT_NE(pcl.GetFontList().FindMatch(&font), nullptr) << "the same size matches either way";
  }
}

}  // namespace softfont_test
}  // namespace
