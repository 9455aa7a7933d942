// Text, device fonts and font download of the PCL XL back end, read back
// with the test-side font reader: headers and their segments, characters
// and their glyphs (rebuilt into a font FreeType opens and compared with
// FreeType's reading of the original), the code map, printer memory and
// eviction, device fonts, the text state, and fonts whose data is wrong.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/devfont.h"
#include "config/gconfig.h"
#include "harness/imagefont.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "pclxl/kestrel.h"
#include "pclxl/xlenc.h"
#include "persist/bytebuf.h"
#include "support/bytes.h"
#include "support/ftref.h"
#include "support/ttbuild.h"
#include "support/xlfont.h"
#include "xlpage.h"

namespace {
namespace ktext_test {

using zktest::Bytes;
using zktest::XLFontReading;
using zktest::XLOperator;

// The tests read these fonts, and the IPA Gothic one further down, from the system's font
// directories, so the DejaVu and IPA packages must be installed for them to run.
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

using Image = std::shared_ptr<const std::vector<uint8_t>>;

// Copies the file's bytes into a shared vector, so that several TestFont objects and their copies
// can refer to one image without each holding megabytes of font data.
Image Load(const char* path) {
  const std::string s = zktest::ReadFile(path);
  return std::make_shared<const std::vector<uint8_t>>(s.begin(), s.end());
}

Image Made(const zktest::FontBuilder& builder) { return std::make_shared<const std::vector<uint8_t>>(builder.Build()); }

// Describes a 600 dpi font covering codes 32 to 255. That range is where the character count of
// 224 expected of the headers comes from: 255 - 32 + 1. A test that needs other codes, as the
// Japanese one does, has to raise lastChar itself.
FontMetricRecord Metrics(const char* face, int16_t height = 100) {
  FontMetricRecord m;
  m.xResolution = m.yResolution = 600;
  m.height = height;
  m.weight = 400;
  m.firstChar = 32;
  m.lastChar = 255;
  m.faceName = face;
  return m;
}

// A font over a TrueType image (kept alive with it) whose glyph images,
// when asked, are made up: width 9 + code % 7, 12 rows, each row's bytes
// the code plus the row.
class TestFont : public ZkImageFont {
 public:
  // The base class is constructed first and takes the raw pointer while the image argument still
  // holds the vector. Moving the shared pointer into image_ afterwards leaves the bytes where they
  // are, so the pointer stays good. The default flags of 1 keep the printer's own font out of use,
  // which makes text go through the download path; the device font test passes 2 where the
  // printer's font may serve.
  TestFont(Image image, const FontMetricRecord& metrics, int32_t kinds = kTrueTypeFont, uint32_t flags = 1)
      : ZkImageFont(image->data(), static_cast<uint32_t>(image->size()), metrics, kinds), image_(std::move(image)) {
    GetRecord()->Style().flags = flags;
  }
  TestFont(const TestFont&) = default;

  // Stands in for a rasterizer, so the expected bits of a bitmap character can be computed from
  // its code alone. Rows are 4 bytes long although the widths, 9 to 15 pixels, fill just 2 of
  // them; the download has to drop the rest of each row. For 'A' (65) the width is 9 + 65 % 7 =
  // 11.
  uint32_t GetGlyphBitmap(uint16_t code, int32_t, GGlyphRect& rect, GByteBuffer** out) override {
    rect = GGlyphRect{2, 10, static_cast<int16_t>(9 + code % 7), 12};
    const uint32_t size = 4 * 12;
    auto* bytes = new uint8_t[size]();
    for (uint32_t r = 0; r < 12; ++r) {
      // The column is added as well as the row, so neighbouring bytes differ and a row read at the
      // wrong stride shows up. Row 3 of 'A' begins 68, 69.
      for (uint32_t b = 0; b < 4; ++b) bytes[r * 4 + b] = static_cast<uint8_t>(code + r + b);
    }
    *out = new GByteBuffer(bytes, size, 1);
    return size;
  }
  FontStyleRecord& Style() { return GetRecord()->Style(); }
  FontMetricRecord& Metric() { return GetRecord()->Metrics(); }

 private:
  Image image_;
};

// A run of 16-bit codes of the encoding at origin, the font a copy the
// graphic owns, each step xStep.
std::unique_ptr<GTextStringGraphic> TextRun(const TestFont& font, const std::u16string& text, int32_t encoding = 16,
                                        GShortPoint origin = {100, 200}, int16_t xStep = 50) {
  std::vector<int16_t> advances(text.size(), xStep);
  // Encodings 16 and 1 hand the text over as 16-bit units. Any other encoding is narrowed below to
  // one byte a character, so text for those must stay within 0xFF.
  if (encoding == 16 || encoding == 1) {
    auto g = std::make_unique<GTextStringGraphic>(new TestFont(font), encoding, text.data(), advances.data(), 0,
                                                  static_cast<uint32_t>(text.size()), origin, nullptr, nullptr);
    // The advances are a local vector that dies when this function returns, so the graphic has to
    // hold its own data before then. The same goes for the narrowed bytes in the other branch.
    g->GetText()->OwnData();
    return g;
  }
  std::string bytes(text.begin(), text.end());
  auto g = std::make_unique<GTextStringGraphic>(new TestFont(font), encoding, bytes.data(), advances.data(), 0,
                                                static_cast<uint32_t>(bytes.size()), origin, nullptr, nullptr);
  g->GetText()->OwnData();
  return g;
}

// A page that keeps every operator drawn, for the font reader.
struct Page {
  zktest::XLTestPage page;
  // A font is downloaded by the first run that needs it and merely named by later ones, so a later
  // Draw cannot be understood by itself. The reader is given the whole history of the page
  // instead.
  std::vector<XLOperator> all;

  // Returns just the operators of this call, for tests that look at what one run added, and
  // appends them to the history that Fonts reads.
  std::vector<XLOperator> Draw(const std::function<void(GKestrel&)>& draw) {
    std::vector<XLOperator> ops = page.Draw(draw);
    all.insert(all.end(), ops.begin(), ops.end());
    return ops;
  }
  std::vector<XLOperator> Text(GTextStringGraphic& g) {
    return Draw([&](GKestrel& xl) { EXPECT_EQ(xl.HandleTextString(&g), 0); });
  }
  // Reads the stream again from the first operator at each call, so runs, defined and removed
  // accumulate over the page. An index such as runs[4] counts from the start of the page, not from
  // the previous call.
  XLFontReading Fonts() const {
    XLFontReading reading = zktest::ReadXLFonts(all);
    EXPECT_TRUE(reading.Ok()) << reading.error;
    return reading;
  }
  GKestrel& XL() { return *page.xl; }
};

std::vector<uint8_t> Codes(const std::vector<XLOperator>& ops) {
  std::vector<uint8_t> codes;
  for (const XLOperator& op : ops) codes.push_back(op.code);
  return codes;
}

// Gives the first operator with the code, or null if there is none. The pointer leads into ops, so
// the vector must be a named one that outlives its use.
const XLOperator* FindOp(const std::vector<XLOperator>& ops, uint8_t code) {
  for (const XLOperator& op : ops) {
    if (op.code == code) return &op;
  }
  return nullptr;
}

// FreeType's reading of a glyph: its outline points and tags, unscaled,
// and its advance.
struct Outline {
  std::vector<std::pair<long, long>> points;
  std::vector<char> tags;
  std::vector<short> contours;
  long advance = 0;
  // Compares points, tags, contour ends and advance exactly. This works without a tolerance
  // because the values are whole font units, never scaled or hinted.
  bool operator==(const Outline&) const = default;
};

// Wraps one FreeType library and face for a font in memory. Glyph and IsComposite both load into
// the face's single glyph slot, so each load replaces the last; Glyph therefore copies what it
// needs out of the slot.
class Face {
 public:
  // The bytes are copied into bytes_ because FT_New_Memory_Face does not copy them: they must stay
  // in place until the face is closed. If the font cannot be opened, face_ is null and Ok reports
  // it; the other methods need an open face.
  explicit Face(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
    FT_Init_FreeType(&library_);
    if (FT_New_Memory_Face(library_, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face_) != 0) {
      face_ = nullptr;
    }
  }
  // The face goes before the library, since FT_Done_FreeType destroys the faces still open in it
  // and a later FT_Done_Face would touch freed memory.
  ~Face() {
    if (face_) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  bool Ok() const { return face_ != nullptr; }
  // A character the font does not map gives 0, the missing glyph.
  uint32_t GlyphOf(char32_t c) const { return FT_Get_Char_Index(face_, c); }
  // Returns an empty outline with advance 0 if the glyph does not load. For a composite, FreeType
  // resolves the components, so a component that is missing or misplaced in the rebuilt font
  // changes the points returned here.
  Outline Glyph(uint32_t glyph) const {
    Outline o;
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return o;
    const FT_Outline& out = face_->glyph->outline;
    for (int i = 0; i < out.n_points; ++i) {
      o.points.emplace_back(out.points[i].x, out.points[i].y);
      // The two low bits tell on-curve points from control points. The higher bits carry drop-out
      // hints for the rasterizer, which are no part of the shape.
      o.tags.push_back(static_cast<char>(out.tags[i] & 3));
    }
    o.contours.assign(out.contours, out.contours + out.n_contours);
    o.advance = face_->glyph->metrics.horiAdvance;
    return o;
  }
  // Without FT_LOAD_NO_RECURSE FreeType would merge the components and report a plain outline, and
  // this would be false for composites too.
  bool IsComposite(uint32_t glyph) const {
    return FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE) == 0 &&
           face_->glyph->format == FT_GLYPH_FORMAT_COMPOSITE;
  }
  FT_Face Get() const { return face_; }

 private:
  std::vector<uint8_t> bytes_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// The table as the GT segment carries it: padded to four bytes.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& image, const char* tag) {
  Face face(image);
  FT_ULong length = 0;
  // With no buffer and a length of 0 the call reports the table's size; the second call then
  // fetches the bytes. A table the font lacks leaves the length at 0 and gives an empty vector.
  FT_Load_Sfnt_Table(face.Get(), FT_MAKE_TAG(tag[0], tag[1], tag[2], tag[3]), 0, nullptr, &length);
  std::vector<uint8_t> table(length);
  if (length) FT_Load_Sfnt_Table(face.Get(), FT_MAKE_TAG(tag[0], tag[1], tag[2], tag[3]), 0, table.data(), &length);
  while (table.size() % 4) table.push_back(0);
  return table;
}

// ------------------------------------------------------------ TrueType

TEST(XLFontDownload, TrueTypeHeaderCarriesTheFontsOwnTablesAndGlyphsMatchFreeType) {
  const Image sans = Load(kSans);
  const TestFont font(sans, Metrics("DejaVu Sans"));
  Page page;
  const std::u16string text = u"Hello, w\u00E4rld";
  page.Text(*TextRun(font, text));
  const XLFontReading r = page.Fonts();
  ASSERT_EQ(r.fonts.size(), 1u);
  const zktest::XLFont& f = r.fonts.begin()->second;
  // A font's name is a running number from 0, then TT for TrueType or BM for a bitmap font, then
  // the face name. The number keeps fonts apart on the page even where their faces agree.
  EXPECT_EQ(f.name, "0TTDejaVu Sans");
  EXPECT_EQ(f.technology, 1);
  EXPECT_EQ(f.symbolSet, 2);
  EXPECT_EQ(f.count, 224);
  std::vector<std::string> tags;
  for (const zktest::XLGtEntry& e : f.directory) tags.push_back(e.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"cvt ", "fpgm", "gdir", "head", "maxp", "prep"}));
  // These follow from the six directory entries. The largest power of two not above 6 is 4, so the
  // range is 4 * 16 = 64, the selector log2(4) = 2 and the shift 6 * 16 - 64 = 32.
  EXPECT_EQ(f.searchRange, 64);
  EXPECT_EQ(f.entrySelector, 2);
  EXPECT_EQ(f.rangeShift, 32);
  // gdir is left out of the comparison: it is an entry without data, because the glyphs go
  // separately as characters.
  for (const char* tag : {"cvt ", "fpgm", "head", "maxp", "prep"}) {
    ASSERT_TRUE(f.tables.count(tag)) << tag;
    EXPECT_EQ(f.tables.at(tag), Padded(*sans, tag)) << tag;
  }
  ASSERT_TRUE(f.Segment("GC"));
  EXPECT_EQ(f.segments.back().first, "GC");
  EXPECT_EQ(*f.Segment("GC"), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0, 0}));

  // Every character the text drew came with it, and the run names them.
  ASSERT_EQ(r.runs.size(), 1u);
  const zktest::XLTextRun& run = r.runs[0];
  EXPECT_EQ(run.font, f.name);
  EXPECT_EQ(run.symbolSet, 2);
  EXPECT_EQ(run.size, 100);
  EXPECT_EQ(run.x, 100);
  EXPECT_EQ(run.y, 200);
  // One step is written for each character, the last included, and each equals TextRun's default
  // xStep of 50.
  EXPECT_EQ(run.xSpacing, std::vector<double>(text.size(), 50));
  ASSERT_EQ(run.codes.size(), text.size());
  const Face original(*sans);
  const Face rebuilt(f.RebuildTrueType());
  ASSERT_TRUE(rebuilt.Ok());
  for (size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.codes[i], text[i]);
    ASSERT_EQ(run.chars[i].klass, 1);
    // The expected glyph comes from FreeType's reading of the original's character map,
    // independent of the code under test. Glyph ids are kept in the download, so the same id can
    // be looked up in both faces.
    const uint32_t glyph = original.GlyphOf(text[i]);
    EXPECT_EQ(run.chars[i].glyph, glyph);
    EXPECT_EQ(rebuilt.Glyph(glyph), original.Glyph(glyph));
  }
  // Glyph 0 goes first, as the default character.
  ASSERT_FALSE(f.glyphOrder.empty());
  EXPECT_EQ(f.glyphOrder[0], 0);
}

TEST(XLFontDownload, CompositeComponentsGoOnceUnderTheDefaultCharacter) {
  const Image sans = Load(kSans);
  const Face original(*sans);
  const std::u16string text = u"\u00C4\u00D6\u00DC\u00E4";
  // Guards the premise: if a different release of the font drew these letters as simple glyphs,
  // the test would pass without checking any component.
  for (const char16_t c : text) ASSERT_TRUE(original.IsComposite(original.GlyphOf(c))) << int(c);
  const TestFont font(sans, Metrics("DejaVu Sans"));
  Page page;
  page.Text(*TextRun(font, text));
  // A later run on the same page adds one more accented letter. A component that went with the
  // first run and was sent again for this one would appear twice in glyphOrder.
  page.Text(*TextRun(font, u"\u00F6"));
  const XLFontReading r = page.Fonts();
  const zktest::XLFont& f = r.fonts.begin()->second;
  std::map<uint16_t, int> sent;
  for (const uint16_t g : f.glyphOrder) ++sent[g];
  for (const auto& [glyph, times] : sent) EXPECT_EQ(times, 1) << "glyph " << glyph;
  // The outlines the rebuilt font draws are the original's, components
  // and all.
  const Face rebuilt(f.RebuildTrueType());
  ASSERT_TRUE(rebuilt.Ok());
  for (const char16_t c : text + u"\u00F6") {
    EXPECT_EQ(rebuilt.Glyph(original.GlyphOf(c)), original.Glyph(original.GlyphOf(c))) << int(c);
  }
}

// A made font of the tables given (glyph 1 simple, 2 composite of 1).
Image MadeFont(const std::map<std::string, Bytes>& tables, bool withHmtx = true) {
  // 'A' draws the simple glyph and 'B' the composite that uses it, so the text "AB" exercises both
  // kinds of glyph with very little data.
  zktest::FontBuilder b;
  b.glyphs = {zktest::SimpleGlyph(), zktest::SimpleGlyph(), zktest::CompositeGlyph({{1, 0}})};
  b.codes = {{'A', 1}, {'B', 2}};
  b.tables = tables;
  // Set after the caller's tables are assigned, since the assignment would wipe it out.
  // AFontWithoutAHeaderIsNeverNamed uses this to get a font for which no TrueType header can be
  // made.
  if (!withHmtx) b.tables["hmtx"] = {};
  return Made(b);
}

TEST(XLFontDownload, DirectoryOfThreeAndFourTables) {
  struct Case {
    std::map<std::string, Bytes> tables;
    // The count includes the empty gdir entry. Three entries give 2 * 16 = 32, log2(2) = 1 and 48
    // - 32 = 16. Four are a power of two, so the range covers the whole directory: 64, 2 and a
    // shift of 0.
    uint16_t count, range, selector, shift;
  } cases[] = {
      {{}, 3, 32, 1, 16},
      {{{"prep", Bytes{1, 2, 3}}}, 4, 64, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const TestFont font(MadeFont(c.tables), Metrics("Made"));
    Page page;
    page.Text(*TextRun(font, u"AB"));
    const XLFontReading r = page.Fonts();
    ASSERT_EQ(r.fonts.size(), 1u);
    const zktest::XLFont& f = r.fonts.begin()->second;
    EXPECT_EQ(f.tableCount, c.count);
    EXPECT_EQ(f.searchRange, c.range);
    EXPECT_EQ(f.entrySelector, c.selector);
    EXPECT_EQ(f.rangeShift, c.shift);
    // Offsets follow one another from the end of the directory; gdir is
    // empty.
    uint32_t offset = 12 + 16u * c.count;
    // The first table starts after the 12-byte directory head and 16 bytes for each entry, at 60
    // for three entries. Lengths are already padded, so adding them up gives each next offset; a
    // 3-byte prep counts as 4.
    for (const zktest::XLGtEntry& e : f.directory) {
      if (e.tag == "gdir") {
        EXPECT_EQ(e.offset + e.length + e.checksum, 0u);
        continue;
      }
      EXPECT_EQ(e.offset, offset) << e.tag;
      EXPECT_EQ(e.length % 4, 0u) << e.tag;
      offset += e.length;
    }
    if (c.tables.count("prep")) {
      EXPECT_EQ(f.tables.at("prep"), (Bytes{1, 2, 3, 0}));
    }
  }
}

TEST(XLFontDownload, HeaderDataGoesInPiecesOfAtMost65535Bytes) {
  struct Case {
    uint32_t count;
    bool pad;
    // Padding joins the last piece if it fits. 65537 bytes leave 2 after a full piece, and 3 of
    // padding make that 5. 65533 bytes fit in one piece, but 3 more would make 65536, so the
    // padding goes alone. Without padding 131070 splits into two full pieces, and no data gives no
    // operator at all.
    std::vector<uint32_t> pieces;
  } cases[] = {
      {65537, true, {65535, 5}}, {65533, true, {65533, 3}}, {65532, true, {65532}},
      {131070, false, {65535, 65535}}, {7, true, {8}}, {0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Page page;
    std::vector<uint8_t> bytes(c.count);
    for (uint32_t i = 0; i < c.count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::vector<XLOperator> ops =
        page.Draw([&](GKestrel& xl) { xl.WriteFontHeaderData(bytes.data(), c.count, c.pad); });
    std::vector<uint32_t> pieces;
    std::vector<uint8_t> data;
    for (const XLOperator& op : ops) {
      ASSERT_EQ(op.code, 0x50);
      ASSERT_TRUE(op.hasData);
      // The length written as an attribute has to agree with the bytes that follow; a reader of
      // the stream finds the next operator by it.
      pieces.push_back(static_cast<uint32_t>(op.Number(0xA7)));
      EXPECT_EQ(op.data.size(), pieces.back());
      data.insert(data.end(), op.data.begin(), op.data.end());
    }
    EXPECT_EQ(pieces, c.pieces);
    std::vector<uint8_t> expected = bytes;
    while (c.pad && expected.size() % 4) expected.push_back(0);
    EXPECT_EQ(data, expected);
  }
}

TEST(XLFontDownload, VerticalFontsCarryExclusionsRotationAndTopBearings) {
  struct Case {
    // The two descenders lie on either side of the choice: with -36 the header has no VR segment,
    // with -250 it has one that carries the descender.
    int16_t descender;
    bool rotation;
  } cases[] = {{-36, false}, {-250, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descender);
    zktest::FontBuilder b;
    b.glyphs = {zktest::SimpleGlyph(), zktest::SimpleGlyph()};
    b.codes = {{'A', 1}};
    // The offsets are those of the OS/2 table: 64 and 66 hold the first and last character index,
    // 70 the typographic descender.
    Bytes os2(96, 0);
    zktest::SetBE16(os2, 64, 0x20);
    zktest::SetBE16(os2, 66, 0xFF);
    zktest::SetBE16(os2, 70, static_cast<uint16_t>(c.descender));
    b.tables["OS/2"] = os2;
    Bytes vhea(36, 0);
    // Offset 34 of vhea is the number of full entries in vmtx. Two means that both glyphs have an
    // advance and a bearing of their own.
    zktest::SetBE16(vhea, 34, 2);
    b.tables["vhea"] = vhea;
    // Each entry is an advance of 1000 and a top side bearing: 0x11 for glyph 0 and 0x22 for glyph
    // 1. The different bearings show that the drawn character got its own entry and not the first
    // one.
    b.tables["vmtx"] = Bytes{0x03, 0xE8, 0x00, 0x11, 0x03, 0xE8, 0x00, 0x22};
    FontMetricRecord m = Metrics("Tall");
    m.vertical = 1;
    const TestFont font(Made(b), m);
    Page page;
    page.Text(*TextRun(font, u"A"));
    const XLFontReading r = page.Fonts();
    ASSERT_EQ(r.fonts.size(), 1u);
    const zktest::XLFont& f = r.fonts.begin()->second;
    ASSERT_TRUE(f.Segment("VE"));
    EXPECT_EQ(*f.Segment("VE"), (Bytes{0, 1, 0, 0, 0, 0x7F}));
    EXPECT_EQ(f.Segment("VR") != nullptr, c.rotation);
    if (c.rotation) {
      // The descender is stored in two's complement, so -250 is compared as 0xFF06.
      EXPECT_EQ(zktest::XLBE16(*f.Segment("VR"), 2), static_cast<uint16_t>(c.descender));
    }
    ASSERT_EQ(r.runs.size(), 1u);
    EXPECT_EQ(r.runs[0].writingMode, 1);
    ASSERT_EQ(r.runs[0].chars[0].klass, 2);
    EXPECT_EQ(r.runs[0].chars[0].topSideBearing, 0x22);
  }
}

// IPA Gothic set top to bottom: the vertical forms HarfBuzz chooses,
// each with the top side bearing of the font's vertical metrics.
TEST(XLFontDownload, AVerticalCjkFontSendsItsVerticalFormsWithTopBearings) {
  const char* const ipa = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
  const Image image = Load(ipa);
  FontMetricRecord m = Metrics("@IPAGothic");
  m.vertical = 1;
  // Opens the range to the kana and kanji. The header is then expected to count 1024 characters,
  // not the 65504 the range would give.
  m.lastChar = 0xFFFF;
  const TestFont font(image, m);
  const std::u16string text = u"\u7E26\u66F8\u304D\u3002\u30FC";
  Page page;
  page.Text(*TextRun(font, text));
  const XLFontReading r = page.Fonts();
  ASSERT_EQ(r.fonts.size(), 1u);
  const zktest::XLFont& f = r.fonts.begin()->second;
  EXPECT_EQ(f.count, 1024);
  EXPECT_TRUE(f.Segment("VE"));
  ASSERT_EQ(r.runs.size(), 1u);
  // HarfBuzz shapes the same text top to bottom and serves as the reference for the vertical
  // substitutions. The loop pairs its glyphs with the characters by index, hence the check that
  // there is one glyph for each.
  const std::vector<std::vector<uint32_t>> shaped =
      fttest::HbShape(ipa, "ttb", "--text='\u7E26\u66F8\u304D\u3002\u30FC'");
  ASSERT_EQ(shaped.size(), 1u);
  ASSERT_EQ(shaped[0].size(), text.size());
  const Face original(*image);
  for (size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(i);
    const zktest::XLChar& c = r.runs[0].chars[i];
    ASSERT_EQ(c.klass, 2);
    EXPECT_EQ(c.glyph, shaped[0][i]);
    // Reads the bearing in font units, as the download carries it. The value must be taken before
    // the next load, which overwrites the glyph slot.
    ASSERT_EQ(FT_Load_Glyph(original.Get(), c.glyph, FT_LOAD_NO_SCALE | FT_LOAD_VERTICAL_LAYOUT), 0);
    EXPECT_EQ(c.topSideBearing, original.Get()->glyph->metrics.vertBearingY);
  }
  // The vertical forms differ from the horizontal ones where the font has
  // them.
  EXPECT_NE(r.runs[0].chars[3].glyph, original.GlyphOf(0x3002));
}

// ---------------------------------------------------------- code map

TEST(XLCodeMap, NumbersStepOverTheSelfMappedBlockAndStopShortOf0xFF00) {
  GKestrelCodeMap map;
  std::set<uint16_t> given;
  uint16_t previous = 0;
  bool stepped = false;
  for (uint32_t code = 0x100; code < 0xFF00; ++code) {
    // Codes that pass unchanged take no number, so they are skipped here, and the numbers given to
    // the others must not fall among them; otherwise two characters would share a code.
    if (GCharCodeMap::IsPassedUnchanged(static_cast<uint16_t>(code))) continue;
    const uint16_t mapped = map.Map(static_cast<uint16_t>(code));
    ASSERT_FALSE(GCharCodeMap::IsPassedUnchanged(mapped)) << code;
    ASSERT_TRUE(given.insert(mapped).second) << code;
    // After 8191 (0x1FFF) the next number is 8448 (0x2100), a jump over 256 codes. The flag makes
    // sure the loop really reached this point, as the check inside would otherwise be passed over
    // in silence.
    if (previous == 8191) {
      EXPECT_EQ(mapped, 8448);
      stepped = true;
    }
    previous = mapped;
  }
  EXPECT_TRUE(stepped);
  EXPECT_EQ(previous, 0xFEFF);
  // A code met again keeps its number.
  EXPECT_EQ(map.Map(0x100), 256);
  // A code below 0x100, outside the range of the loop, keeps its own value.
  EXPECT_EQ(map.Map(0x41), 0x41);
}

// ---------------------------------------------------- memory, eviction

TEST(XLFontDownload, TheLeastRecentlyUsedFontMakesRoom) {
  const Image sans = Load(kSans);
  const TestFont a(sans, Metrics("A"));
  const TestFont b(sans, Metrics("B"));
  const TestFont c(sans, Metrics("C"));
  Page page;
  page.Text(*TextRun(a, u"x"));
  const uint32_t one = page.XL().PrinterMemory().GetUsed();
  ASSERT_GT(one, 0u);
  // Room for two and a half fonts of this size: two fit together and the third forces one out. The
  // limit is derived from the measured use, so it follows changes in the size of a download.
  page.XL().PrinterMemory().SetLimit(one * 5 / 2);
  // Used and reserved together are two fonts' worth, within the limit, so nothing is evicted. The
  // reservation itself does not count as use, as the next check shows.
  page.XL().PrinterMemory().Reserve(one);  // a is still there
  ASSERT_EQ(page.XL().PrinterMemory().GetUsed(), one);
  page.Text(*TextRun(b, u"x"));
  // This run puts a ahead of b in order of use, although a was downloaded first. Eviction by age
  // of download would remove a; by last use it removes b.
  page.Text(*TextRun(a, u"y"));  // a is used after b
  page.Text(*TextRun(c, u"x"));
  XLFontReading r = page.Fonts();
  ASSERT_EQ(r.removed.size(), 1u);
  EXPECT_EQ(r.removed[0].name, "1TTB");
  EXPECT_EQ(r.defined, (std::vector<std::string>{"0TTA", "1TTB", "2TTC"}));
  // b comes back under its name, header and characters again.
  page.Text(*TextRun(b, u"x"));
  r = page.Fonts();
  // The five runs of the page are a, b, a, c and b again. The last one names 1TTB, so the font
  // took back its old number and did not become a new font 3.
  ASSERT_EQ(r.runs.size(), 5u);
  EXPECT_EQ(r.runs[4].font, "1TTB");
  EXPECT_EQ(r.runs[4].chars[0].format, 1);
  EXPECT_EQ(r.defined.back(), "1TTB");
}

// ----------------------------------------------------------- text state

TEST(XLText, ASecondRunInTheSameFontWritesOnlyCursorAndText) {
  const Image sans = Load(kSans);
  const TestFont font(sans, Metrics("DejaVu Sans"));
  Page page;
  page.Text(*TextRun(font, u"ab"));
  // The same two letters in another order need no download and no font selection; the new origin
  // still needs a cursor.
  const std::vector<XLOperator> second = page.Text(*TextRun(font, u"ba", 16, {300, 400}));
  EXPECT_EQ(Codes(second), (std::vector<uint8_t>{0x85, 0x6B, 0xA8}));
  // Removing the font the state names makes the next run select it again.
  page.Draw([&](GKestrel& xl) {
    // The runs drew with copies of font that are gone by now, yet the state is looked up through
    // font itself. Copies must therefore share their printer state with the original, or each run
    // would download the font anew.
    GKestrelFontStateRef* state = GKestrelFontStateRef::Of(&font);
    ASSERT_TRUE(state);
    xl.RemoveFont(state->GetState());
  });
  // Removal has to reset the remembered name as well. If it stayed, the next run would take the
  // font for still selected and write text with a font the printer no longer has.
  EXPECT_EQ(page.XL().GetTextState().name, RWCString("No Font"));
  const std::vector<XLOperator> third = page.Text(*TextRun(font, u"ab"));
  ASSERT_TRUE(FindOp(third, 0x6F));
  EXPECT_EQ(FindOp(third, 0x6F)->Find(0xA8)->value.Text(), "0TTDejaVu Sans");
}

TEST(XLText, AttributesGoOnlyWhenTheyChange) {
  const Image sans = Load(kSans);
  TestFont plain(sans, Metrics("DejaVu Sans"));
  TestFont bold(sans, Metrics("DejaVu Sans"));
  bold.Style().weight = 700;
  TestFont turned(sans, Metrics("DejaVu Sans"));
  turned.Style().escapement = GAngle(90.0f);
  TestFont empty(sans, Metrics("DejaVu Sans", 0));
  Page page;
  page.Text(*TextRun(plain, u"a"));
  const std::vector<XLOperator> b = page.Text(*TextRun(bold, u"a"));
  ASSERT_TRUE(FindOp(b, 0x7D));
  EXPECT_FLOAT_EQ(static_cast<float>(FindOp(b, 0x7D)->Number(0xB1)), 0.015f);
  // The angle did not change between the two runs, so no rotation may be written.
  EXPECT_FALSE(FindOp(b, 0x64));
  const std::vector<XLOperator> t = page.Text(*TextRun(turned, u"a"));
  // The exact list has neither a font header nor a font selection: turned is a separate object,
  // but the font already selected serves it. 0x7D appears because the bold of the run before has
  // to be undone.
  EXPECT_EQ(Codes(t), (std::vector<uint8_t>{0x85, 0x7D, 0x66, 0x65, 0x64, 0x6B, 0xA8}));
  EXPECT_EQ(FindOp(t, 0x64)->Number(0xA1), 90);
  const std::vector<XLOperator> e = page.Text(*TextRun(empty, u"a"));
  ASSERT_TRUE(FindOp(e, 0x6F));
  // A height of zero is written as a tiny positive size, not as 0. The font is selected again here
  // because its size has changed.
  EXPECT_FLOAT_EQ(static_cast<float>(FindOp(e, 0x6F)->Number(0xA6)), 0.000001f);
}

// -------------------------------------------------------- device fonts

TEST(XLText, ThePrintersOwnFontServesWhereItMay) {
  const Image serif = Load(kSerif);
  struct Case {
    const char* face;
    uint32_t flags;
    int32_t characterSet;
    bool device;
  } cases[] = {
      {"Courier", 2, 4, true},    // the renderer chose the printer's font
      {"Courier", 1, 4, false},   // the renderer forbade it
      {"Courier", 2, 8, false},   // a character set the printer's font lacks
      {"Courtier", 2, 4, false},  // another face
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.face << " " << c.flags << " " << c.characterSet);
    FontMetricRecord m = Metrics(c.face);
    m.characterSet = c.characterSet;
    const TestFont font(serif, m, GFont::kTrueTypeFont, c.flags);
    Page page;
    // The choice rests on face name, flags and character set; the image is a serif font and plays
    // no part in it. Encoding 4 makes TextRun pass the text as single bytes.
    const std::vector<XLOperator> ops = page.Text(*TextRun(font, u"Hi", 4));
    // A header being opened (0x4F) means the font was downloaded, so it must be absent just when
    // the printer's font serves. The name is then checked as well: the printer's font goes by its
    // face padded with spaces, without number or TT.
    EXPECT_EQ(FindOp(ops, 0x4F) == nullptr, c.device);
    ASSERT_TRUE(FindOp(ops, 0x6F));
    const std::string name = FindOp(ops, 0x6F)->Find(0xA8)->value.Text();
    EXPECT_EQ(name == "Courier         ", c.device) << name;
    if (c.device) {
      EXPECT_EQ(FindOp(ops, 0x6F)->Number(0xAA), 629);
    }
  }
}

TEST(XLText, FontQueriesAndRasterOperations) {
  zktest::XLTestPage page;
  GKestrel& xl = *page.xl;
  EXPECT_EQ(xl.MapBinaryRop(1), 204);
  EXPECT_EQ(xl.MapBinaryRop(13), 252);
  EXPECT_EQ(xl.MapBinaryRop(16), 51);
  const Image sans = Load(kSans);
  const TestFont trueTypeOnly(sans, Metrics("X"), 2);
  EXPECT_EQ(xl.QueryFontSupport(&trueTypeOnly), 20u);
  const TestFont both(sans, Metrics("X"), 3);
  EXPECT_EQ(xl.QueryFontSupport(&both), 48u);
  FontMetricRecord courier = Metrics("Courier");
  courier.characterSet = 4;
  void* name = nullptr;
  void* description = nullptr;
  EXPECT_EQ(xl.FindDeviceFont(&courier, 3, 0, &name, 0, 400, &description), 4u);
  EXPECT_EQ(description, nullptr);
  EXPECT_EQ(xl.FindDeviceFont(&courier, 1, 0, &name, 0, 400, &description), 8u);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(*static_cast<GDeviceFontDescription*>(description)->GetFaceName(), RWCString("Courier"));
  const FontMetricRecord other = Metrics("Nothing");
  EXPECT_EQ(xl.FindDeviceFont(&other, 0, 0, &name, 0, 400, &description), 32u);
  // The call before left a description behind, so null here shows that a failed search clears the
  // caller's pointer and does not leave the old result in it.
  EXPECT_EQ(description, nullptr);
}

// --------------------------------------------------------- bitmap fonts

TEST(XLFontDownload, BitmapFontsGoAsClassZeroCharactersOfWholeBytes) {
  const Image sans = Load(kSans);
  const TestFont font(sans, Metrics("Pixels", 40), GFont::kBitmapFont);
  Page page;
  page.Text(*TextRun(font, u"AB"));
  const XLFontReading r = page.Fonts();
  ASSERT_EQ(r.fonts.size(), 1u);
  const zktest::XLFont& f = r.fonts.begin()->second;
  EXPECT_EQ(f.name, "0BMPixels");
  EXPECT_EQ(f.technology, 254);
  EXPECT_EQ(f.count, 224);
  ASSERT_TRUE(f.Segment("BR"));
  // The resolution in both directions as 16-bit values: 0x0258 is 600.
  EXPECT_EQ(*f.Segment("BR"), (Bytes{2, 0x58, 2, 0x58}));
  ASSERT_EQ(r.runs.size(), 1u);
  EXPECT_EQ(r.runs[0].font, f.name);
  EXPECT_EQ(r.runs[0].size, 40);
  for (size_t i = 0; i < 2; ++i) {
    const zktest::XLChar& c = r.runs[0].chars[i];
    const uint16_t code = static_cast<uint16_t>('A' + i);
    ASSERT_EQ(c.klass, 0);
    EXPECT_EQ(c.left, 2);
    EXPECT_EQ(c.top, 10);
    EXPECT_EQ(c.width, 9 + code % 7);
    ASSERT_EQ(c.height, 12);
    // Rows are as short as the width allows. 'A' is 11 pixels wide and takes 2 bytes, although
    // GetGlyphBitmap delivered 4 for each row.
    const uint32_t row = (c.width + 7u) / 8u;
    for (uint32_t y = 0; y < 12; ++y) {
      for (uint32_t b = 0; b < row; ++b) EXPECT_EQ(c.bitmap[y * row + b], uint8_t(code + y + b));
    }
  }
}

// ------------------------------------------------------ untrusted fonts

// A composite glyph whose components are given with their flags (the
// MORE_COMPONENTS flag as given, not added).
Bytes Composite(const std::vector<std::pair<uint16_t, uint16_t>>& components) {
  // The contour count of -1 (0xFFFF) marks a composite, and the four bounding box values are zero.
  // Each component then takes 6 bytes: flags, glyph id and two offsets of one byte. Callers must
  // leave the flag for two-byte offsets (0x0001) unset.
  Bytes g = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const auto& [flags, glyph] : components) {
    zktest::PutBE16(g, flags);
    zktest::PutBE16(g, glyph);
    g.push_back(0);
    g.push_back(0);
  }
  return g;
}

TEST(XLFontDownload, GlyphDataOfAnUntrustedFontStaysInItsBounds) {
  struct Case {
    const char* what;
    std::vector<Bytes> glyphs;  // glyph 1 is the one drawn
    int numHMetrics;
    // In the first case glyph 1 promises another component but ends, and glyph 2 breaks off inside
    // a component record. The cycle and the self-reference would recurse for ever if glyphs
    // already sent were not skipped; each glyph goes once, the drawn one before its components.
    std::vector<uint16_t> sent;  // glyph ids in the order sent after glyph 0
  } cases[] = {
      {"components past the glyph's end", {Composite({{0x20, 2}}), Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}},
       -1, {1, 2}},
      {"a cycle", {Composite({{0, 2}}), Composite({{0, 1}})}, -1, {1, 2}},
      {"a component of itself", {Composite({{0x20, 1}, {0, 2}}), zktest::SimpleGlyph()}, -1, {1, 2}},
      {"unreadable metrics", {zktest::SimpleGlyph()}, 0, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zktest::FontBuilder b;
    // Glyph 0 is put in front, which makes the first glyph of the case glyph 1, the one 'A' maps
    // to.
    b.glyphs = {zktest::SimpleGlyph()};
    b.glyphs.insert(b.glyphs.end(), c.glyphs.begin(), c.glyphs.end());
    b.codes = {{'A', 1}};
    b.numHMetrics = c.numHMetrics;
    const TestFont font(Made(b), Metrics("Bad"));
    Page page;
    page.Text(*TextRun(font, u"A"));
    const XLFontReading r = page.Fonts();
    ASSERT_EQ(r.fonts.size(), 1u);
    const zktest::XLFont& f = r.fonts.begin()->second;
    std::vector<uint16_t> sent(f.glyphOrder.begin() + 1, f.glyphOrder.end());
    EXPECT_EQ(sent, c.sent);
    // Metrics that cannot be read become zeros, and the character is still sent.
    if (c.numHMetrics == 0) {
      EXPECT_EQ(f.characters.at('A').advance, 0);
      EXPECT_EQ(f.characters.at('A').leftSideBearing, 0);
    }
  }
}

TEST(XLFontDownload, DeepCompositesStopAtTheDepthBound) {
  zktest::FontBuilder b;
  b.glyphs = {zktest::SimpleGlyph()};
  // Builds a chain in which each of the glyphs 1 to 39 has the next one as its component, ending
  // in the simple glyph 40. No glyph repeats, so skipping those already sent does not end the
  // descent; the depth bound has to.
  for (uint16_t g = 1; g < 40; ++g) b.glyphs.push_back(Composite({{0, static_cast<uint16_t>(g + 1)}}));
  b.glyphs.push_back(zktest::SimpleGlyph());
  b.codes = {{'A', 1}};
  const TestFont font(Made(b), Metrics("Deep"));
  Page page;
  page.Text(*TextRun(font, u"A"));
  const XLFontReading r = page.Fonts();
  const zktest::XLFont& f = r.fonts.begin()->second;
  // Glyph 0, then the drawn glyph and 16 levels below it.
  EXPECT_EQ(f.glyphOrder.size(), 1u + 17u);
}

TEST(XLFontDownload, AGlyphItsHeaderCannotCountIsNotSent) {
  zktest::FontBuilder b;
  // 65530 fits a 16-bit size by itself but leaves room for just 5 bytes more, so the fields
  // counted along with the glyph push it over. The 1 in the second byte gives it one contour,
  // which makes it a simple glyph.
  Bytes huge(65530, 0);
  huge[1] = 1;
  b.glyphs = {zktest::SimpleGlyph(), huge, zktest::SimpleGlyph()};
  b.codes = {{'A', 1}, {'B', 2}};
  const TestFont font(Made(b), Metrics("Huge"));
  Page page;
  page.Text(*TextRun(font, u"AB"));
  const XLFontReading r = page.Fonts();
  const zktest::XLFont& f = r.fonts.begin()->second;
  EXPECT_FALSE(f.characters.count('A'));
  // One glyph that cannot be sent does not stop the others of the same run.
  EXPECT_TRUE(f.characters.count('B'));
}

TEST(XLFontDownload, AFontWithoutAHeaderIsNeverNamed) {
  struct Case {
    const char* what;
    int32_t kinds;
    bool bitmap;  // its text goes as a bitmap font
  } cases[] = {
      {"TrueType and bitmaps", GFont::kTrueTypeFont, true},
      {"TrueType only", GFont::kCaptureTrueType, false},
      {"neither", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestFont font(MadeFont({}, false), Metrics("NoMetrics"), c.kinds);
    Page page;
    page.Text(*TextRun(font, u"AB"));
    // The second run checks that a header that failed once is not taken for downloaded later.
    page.Text(*TextRun(font, u"BA"));
    const XLFontReading r = page.Fonts();
    for (const zktest::XLTextRun& run : r.runs) EXPECT_EQ(run.font.find("TT"), std::string::npos) << run.font;
    // Without a bitmap form to fall back on, no text is written at all, yet HandleTextString still
    // returns 0, as Page::Text expects.
    EXPECT_EQ(r.runs.size(), c.bitmap ? 2u : 0u);
    if (c.bitmap) {
      // The bitmap font gets number 0, so the failed TrueType attempt used up no number.
      EXPECT_EQ(r.runs[0].font, "0BMNoMetrics");
      EXPECT_EQ(r.runs[1].chars[1].klass, 0);
    }
  }
}

}  // namespace ktext_test
}  // namespace
