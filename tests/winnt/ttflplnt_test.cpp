// The renderer's TrueType files over the engine's fonts, against FreeType
// reading the same files: tables, glyph data, outline records decoded back
// to the font's contours, collections (Debian's and one built here), the
// pool's sharing and the stored form.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "jobstream/ttcache.h"
#include "platform/engine/engfont.h"
#include "platform/win/codepage.h"
#include "rw/byteord.h"
#include "rw/rwerr.h"
#include "support/ftref.h"
#include "support/roundtrip.h"
#include "winnt/drvenbl.h"
#include "winnt/ttflplnt.h"
#include "winnt/txtfntrc.h"

#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_OUTLINE_H

namespace {
namespace ttflplnt_test {

using rwbytes::BE16;
using rwbytes::BE32;

using zkeng::Font;
using zkeng::FontSpec;

// Packs four characters with the first in the highest byte, as font files store tags: "head" gives
// 0x68656164. The array type takes five characters, the last being the terminator, so a literal of
// another length doesn't compile. Going through uint8_t keeps a negative char from spreading its
// sign bits.
constexpr uint32_t Tag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint8_t(t[3]);
}

// Asks the engine for a font by family, with an em height of 100, normal weight and no rotation
// unless told otherwise. The result can be null, so callers check it or pass it to EngineFont,
// which accepts null.
std::shared_ptr<Font> Realise(const std::u16string& family, LONG em = 100, LONG weight = 400,
                              LONG escapement = 0) {
  FontSpec spec;
  spec.family = family;
  spec.emHeight = em;
  spec.weight = weight;
  spec.escapement = escapement;
  return Font::Realise(spec, SIZEL{600, 600}, nullptr);
}

// An engine font with its record, freed at the end.
struct EngineFont {
  std::shared_ptr<Font> font;
  FONTOBJ* fo = nullptr;
  explicit EngineFont(std::shared_ptr<Font> f) : font(std::move(f)) {
    if (font) {
      fo = font->Object();
      // Called for its effect: the renderer's file finds a font's data through this record. Once
      // the record is freed, rendering works only from what is cached.
      TextFontRecordOf(fo);
    }
  }
  // The body runs before the font member is released, so the record goes while its FONTOBJ still
  // exists.
  ~EngineFont() { FreeTextFontRecord(fo); }
};

// Asks twice: with a null buffer and length 0 FreeType only reports the table's length, and the
// second call fills a buffer of that size. A missing table gives an empty vector.
std::vector<uint8_t> SfntTable(FT_Face face, uint32_t tag) {
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0) return {};
  std::vector<uint8_t> bytes(length);
  FT_Load_Sfnt_Table(face, tag, 0, bytes.data(), &length);
  return bytes;
}

// Gives the whole file as bytes, with nothing skipped or translated; a file that can't be opened
// gives an empty vector.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::u16string kFamilies[] = {u"DejaVu Sans", u"DejaVu Serif", u"IPAGothic", u"WenQuanYi Zen Hei Mono"};

TEST(RendererFontFile, TablesAndGlyphDataAreTheFilesOwn) {
  for (const std::u16string& family : kFamilies) {
    EngineFont e(Realise(family));
    ASSERT_TRUE(e.fo);
    // Opens the same path at the same face index as the engine, so that for a collection both
    // sides read the same member.
    fttest::Face ref(e.font->Location().path, e.font->Location().index);
    GTTFontFileNT file;
    for (uint32_t tag : {Tag("head"), Tag("cmap"), Tag("glyf"), Tag("name"), Tag("OS/2"), Tag("maxp")}) {
      const std::vector<uint8_t> want = SfntTable(ref.Get(), tag);
      ASSERT_FALSE(want.empty());
      const auto n = static_cast<uint32_t>(want.size());
      EXPECT_EQ(file.GetTableLength(e.fo, tag), n);
      std::vector<uint8_t> got(n);
      EXPECT_EQ(file.ReadTableRange(e.fo, tag, 0, got.data(), n), n);
      EXPECT_EQ(got, want);
      GByteBuffer* whole = nullptr;
      EXPECT_EQ(file.ReadWholeTable(e.fo, tag, &whole, n), n);
      ASSERT_TRUE(whole);
      EXPECT_EQ(std::memcmp(whole->GetData(), want.data(), n), 0);
      // The buffer only points at the table's bytes and doesn't own them, so deleting it below
      // leaves the font's data alone.
      EXPECT_FALSE(whole->OwnsData());
      delete whole;
      // A range that runs past the table reads nothing.
      EXPECT_EQ(file.ReadTableRange(e.fo, tag, n - 2, got.data(), 4), 0u);
      EXPECT_EQ(file.Read(e.fo, tag, n, got.data(), 1), -1);
      ASSERT_TRUE(file.Locate(e.fo, tag, 0, n));
      // Locations in one table are pointers into the same view, so an offset of 2 moves the
      // pointer by 2. A range of n - 2 bytes from there ends exactly at the table's end and is
      // allowed; one byte more gives null.
      EXPECT_EQ(file.Locate(e.fo, tag, 2, n - 2), file.Locate(e.fo, tag, 0, n) + 2);
      EXPECT_EQ(file.Locate(e.fo, tag, 2, n - 1), nullptr);
    }
    EXPECT_EQ(file.GetTableLength(e.fo, Tag("ZZZZ")), 0u);
    uint8_t b[4];
    EXPECT_EQ(file.Read(e.fo, Tag("ZZZZ"), 0, b, 4), -1);
    // Tag 0 reads the face's own start: its version word.
    ASSERT_EQ(file.Read(e.fo, 0, 0, b, 4), 4);
    EXPECT_EQ(BE32(b), 0x00010000u);

    // Glyph data through loca: the glyf slice of each glyph.
    const std::vector<uint8_t> head = SfntTable(ref.Get(), Tag("head"));
    const std::vector<uint8_t> loca = SfntTable(ref.Get(), Tag("loca"));
    const std::vector<uint8_t> glyf = SfntTable(ref.Get(), Tag("glyf"));
    // The word at offset 50 of head tells how loca is stored: 1 means 32-bit offsets, otherwise
    // 16-bit offsets that were halved. A short entry of 0x0120, or 288, therefore stands for byte
    // 576 of glyf.
    const bool longLoca = BE16(head.data() + 50) == 1;
    auto entry = [&](uint32_t g) { return longLoca ? BE32(&loca[4 * g]) : uint32_t{BE16(&loca[2 * g])} * 2; };
    // Covers the first glyph, two letters, the space and the last glyph. The last one needs loca's
    // closing entry, since a glyph's end is the start of the next: loca has one entry more than
    // there are glyphs.
    for (uint32_t g : {0u, ref.GlyphOf(u'A'), ref.GlyphOf(u'g'), ref.GlyphOf(u' '),
                       static_cast<uint32_t>(ref.Get()->num_glyphs - 1)}) {
      GByteBuffer* data = nullptr;
      const uint32_t n = file.GetGlyphData(e.fo, 0, g, &data);
      ASSERT_TRUE(data) << g;
      const uint32_t start = entry(g), end = entry(g + 1);
      // A glyph without outline has equal start and end and so a length of 0, yet a buffer is
      // still expected for it. The comparison of bytes is skipped then.
      ASSERT_EQ(n, end - start) << g;
      if (n) {
        EXPECT_EQ(std::memcmp(data->GetData(), glyf.data() + start, n), 0) << g;
      }
      delete data;
    }
  }
}

// The contours of an outline record: each a list of (kind, x, y) in design
// units, y up; 'M' the start, 'L' line points, 'C' Bezier points.
struct Decoded {
  // The record's five leading 16-bit words; the tests look at the first, which holds the
  // character.
  int16_t header[5] = {};
  std::vector<std::vector<fttest::Step>> contours;
  // Cleared when a length, type or count doesn't fit the record. The contours are then incomplete
  // and mustn't be compared.
  bool sound = true;
};

// Walks a little-endian record: a 10-byte header, then contours. Each contour has a 32-bit length
// that counts its own 16-byte head, a zero word and a start point, followed by runs of a 16-bit
// type, a 16-bit count and 8-byte points. A contour with one run of two line points takes 16 + 4 +
// 16 = 36 bytes.
Decoded Decode(const uint8_t* p, uint32_t n) {
  Decoded d;
  auto u16 = [&](uint32_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); };
  auto u32 = [&](uint32_t at) { return uint32_t{u16(at)} | uint32_t{u16(at + 2)} << 16; };
  // Coordinates are 16.16 fixed point and only the whole part is kept, rounded down: 0x00018000,
  // or 1.5, becomes 1, and -1.5 becomes -2. This is one reason why the comparison allows a
  // tolerance.
  auto pt = [&](uint32_t at) {
    return POINTFIX{static_cast<FIX>(static_cast<int32_t>(u32(at)) >> 16),
                    static_cast<FIX>(static_cast<int32_t>(u32(at + 4)) >> 16)};
  };
  if (n < 10) return d.sound = false, d;
  for (int i = 0; i < 5; ++i) d.header[i] = static_cast<int16_t>(u16(2 * i));
  uint32_t at = 10;
  while (at < n) {
    const uint32_t length = u32(at);
    // The lower bound of 16 also makes the outer loop advance: a length of 0 would otherwise keep
    // it at the same contour for ever.
    if (length < 16 || at + length > n || u32(at + 4) != 0) return d.sound = false, d;
    std::vector<fttest::Step> c{{'M', pt(at + 8)}};
    for (uint32_t r = at + 16; r < at + length;) {
      const uint16_t type = u16(r), count = u16(r + 2);
      // Just two run types are accepted, 1 for line points and 130 for Bezier points, and a run
      // has to end within its own contour, not merely within the record.
      if ((type != 1 && type != 130) || r + 4 + 8u * count > at + length) return d.sound = false, d;
      for (uint32_t k = 0; k < count; ++k) c.push_back({type == 1 ? 'L' : 'C', pt(r + 4 + 8 * k)});
      r += 4 + 8u * count;
    }
    d.contours.push_back(c);
    at += length;
  }
  return d;
}

// FreeType's unscaled outline as contours of on-curve points (the implied
// ones between two quadratic controls too), the closing point dropped.
std::vector<std::vector<fttest::Step>> DesignContours(FT_Face face, uint32_t glyph) {
  using Contours = std::vector<std::vector<fttest::Step>>;
  Contours out;
  // FT_LOAD_NO_SCALE keeps the points in the font's design units, the unit the records are
  // compared in. A failed load gives no contours, which the caller notices as a wrong contour
  // count.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return out;
  // Static, so that the callbacks below can use it without capturing; only lambdas without
  // captures convert to the plain function pointers FreeType takes. A move opens a new contour,
  // whose first point is marked 'M' and the rest 'L'.
  static constexpr auto on = [](const FT_Vector* v, void* u, char kind) {
    auto* c = static_cast<Contours*>(u);
    if (kind == 'M') c->emplace_back();
    c->back().push_back({c->back().empty() ? 'M' : 'L', POINTFIX{static_cast<FIX>(v->x), static_cast<FIX>(v->y)}});
    return 0;
  };
  FT_Outline_Funcs f{};
  f.move_to = [](const FT_Vector* to, void* u) { return on(to, u, 'M'); };
  f.line_to = [](const FT_Vector* to, void* u) { return on(to, u, 'L'); };
  // Control points are dropped and just the end of each curve is kept. FreeType reports the
  // implied point between two quadratic controls as the end of a curve, so those points arrive
  // here as well.
  f.conic_to = [](const FT_Vector*, const FT_Vector* to, void* u) { return on(to, u, 'L'); };
  f.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector* to, void* u) { return on(to, u, 'L'); };
  FT_Outline_Decompose(&face->glyph->outline, &f, &out);
  for (auto& c : out) {
    // FreeType closes a contour by drawing back to its start, which would list that point twice. A
    // contour of a single point is kept.
    if (c.size() > 1 && c.back().p.x == c.front().p.x && c.back().p.y == c.front().p.y) c.pop_back();
  }
  return out;
}

TEST(RendererFontFile, OutlineRecordsDecodeToTheFontsContours) {
  struct Row {
    std::u16string family;
    LONG em;  // 0: the font's units per em: points exact but the implied
              // midpoints between quadratic controls, rounded half up
    LONG escapement;
    // The largest difference per coordinate in design units: 1 when the em equals the font's own
    // units, 2 when the font was realised at another size or angle and scaling adds its own
    // rounding.
    int tolerance;
  } rows[] = {{u"DejaVu Sans", 0, 0, 1}, {u"DejaVu Serif", 0, 0, 1}, {u"IPAGothic", 0, 0, 1},
              {u"DejaVu Sans", 100, 0, 2}, {u"DejaVu Sans", 300, 300, 2}, {u"IPAGothic", 120, 900, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << zkwin::Utf16ToUtf8(r.family) << " em " << r.em << " angle " << r.escapement);
    // Realised at the default size merely to learn the units per em, which the rows with em 0 then
    // use as their em height.
    auto probe = Realise(r.family);
    ASSERT_TRUE(probe);
    const LONG upem = FONTOBJ_pifi(probe->Object())->fwdUnitsPerEm;
    EngineFont e(Realise(r.family, r.em ? r.em : upem, 400, r.escapement));
    ASSERT_TRUE(e.fo);
    fttest::Face ref(e.font->Location().path, e.font->Location().index);
    GTTFontFileNT file;
    for (char16_t ch : std::u16string(u"AgQ&%")) {
      const uint32_t g = ref.GlyphOf(ch);
      GTTGlyphRequest request{e.fo, 0, g, ch, 16, nullptr};
      // The estimate is an upper bound and not the exact size: the record rendered next may be
      // shorter but never longer.
      const uint32_t estimate = file.RenderGlyphMetrics(request);
      GByteBuffer* record = nullptr;
      const uint32_t n = file.RenderGlyph(request, &record);
      ASSERT_TRUE(record) << char(ch);
      ASSERT_EQ(record->GetLength(), n);
      EXPECT_LE(n, estimate);
      const Decoded d = Decode(record->GetData(), n);
      ASSERT_TRUE(d.sound) << char(ch);
      EXPECT_EQ(d.header[0], static_cast<int16_t>(ch));
      const auto want = DesignContours(ref.Get(), g);
      // Records are compared in design units whatever the em and escapement of the row, so the
      // renderer must have undone both the scaling and the rotation.
      ASSERT_EQ(d.contours.size(), want.size()) << char(ch);
      for (size_t c = 0; c < want.size(); ++c) {
        // The record's on-curve points: the start, every line point and
        // every third Bezier point; the first comes back at the end.
        std::vector<fttest::Step> on;
        int run = 0;
        for (const fttest::Step& s : d.contours[c]) {
          // Counts Bezier points in a row; a cubic curve has two controls and then its end point.
          // For C C C L the count goes 1, 2, 3, 0, so the third C and the L are kept.
          run = s.kind == 'C' ? run + 1 : 0;
          if (s.kind != 'C' || run % 3 == 0) on.push_back(s);
        }
        // Drops the repeated start as DesignContours does, so that both lists have the same length
        // and index i means the same point in each.
        if (on.size() > 1 && on.back().p.x == on.front().p.x && on.back().p.y == on.front().p.y) on.pop_back();
        ASSERT_EQ(on.size(), want[c].size()) << char(ch) << " contour " << c;
        for (size_t i = 0; i < on.size(); ++i) {
          EXPECT_LE(std::abs(on[i].p.x - want[c][i].p.x), r.tolerance) << char(ch) << " " << c << ":" << i;
          EXPECT_LE(std::abs(on[i].p.y - want[c][i].p.y), r.tolerance) << char(ch) << " " << c << ":" << i;
        }
      }
      delete record;
    }
    // A glyph without outline has no record.
    GTTGlyphRequest space{e.fo, 0, ref.GlyphOf(u' '), u' ', 16, nullptr};
    GByteBuffer* none = nullptr;
    // Both calls answer 0 and the pointer stays null, so there is no buffer to delete.
    EXPECT_EQ(file.RenderGlyphMetrics(space), 0u);
    EXPECT_EQ(file.RenderGlyph(space, &none), 0u);
    EXPECT_EQ(none, nullptr);
  }
}

TEST(RendererFontFile, CachedOutlinesAreAnsweredFromTheCache) {
  EngineFont e(Realise(u"DejaVu Sans"));
  GTTFontFileNT file;
  const uint32_t g = e.font->GlyphOf(u'B');
  GTTGlyphRequest request{e.fo, 1, g, u'B', 16, nullptr};
  GByteBuffer* first = nullptr;
  // This call puts the outline into the file's glyph cache, which the next check confirms before
  // the engine font's record is taken away.
  const uint32_t n = file.GetGlyphImage(request, &first);
  ASSERT_GT(n, 0u);
  ASSERT_TRUE(file.GetGlyphCache() && file.GetGlyphCache()->Get(g));
  GByteBuffer* again = nullptr;
  // Without the engine font's record the file cannot render: the cache answers.
  FreeTextFontRecord(e.fo);
  EXPECT_EQ(file.RenderGlyph(request, &again), n);
  ASSERT_TRUE(again);
  // The cache hands out a separate buffer object on each request; the caller deletes both.
  EXPECT_EQ(std::memcmp(again->GetData(), first->GetData(), n), 0);
  delete first;
  delete again;
}

TEST(RendererFontFile, HeightsAndLinesScaleToTheEm) {
  // The units less one are added before a division that cuts towards zero. 9000 / 2048 is 4.39 and
  // gives 5, while -15000 / 2048 is -7.32 and gives -6. Units of 0 give 0 instead of a division by
  // zero.
  EXPECT_EQ(GTTFontFileNT::Scale(-150, 100, 2048), (-15000 + 2047) / 2048);
  EXPECT_EQ(GTTFontFileNT::Scale(90, 100, 2048), (9000 + 2047) / 2048);
  EXPECT_EQ(GTTFontFileNT::Scale(90, 100, 0), 0);
  for (LONG escapement : {0, 900, 450}) {
    EngineFont e(Realise(u"DejaVu Sans", 100, 400, escapement));
    GTTFontFileNT file;
    // The height has to stay 100 at every angle, 45 degrees included, so it can't be read from
    // just one axis of the rotated font.
    EXPECT_EQ(file.EmHeight(e.fo), 100) << escapement;
    const IFIMETRICS* ifi = FONTOBJ_pifi(e.fo);
    int32_t a = 0, b = 0;
    file.QueryAtHeightFirst(e.fo, 100, &a, &b);
    EXPECT_EQ(a, GTTFontFileNT::Scale(ifi->fwdUnderscorePosition, 100, ifi->fwdUnitsPerEm));
    EXPECT_EQ(b, GTTFontFileNT::Scale(ifi->fwdUnderscoreSize, 100, ifi->fwdUnitsPerEm));
    file.QueryAtHeightSecond(e.fo, 100, &a, &b);
    EXPECT_EQ(a, GTTFontFileNT::Scale(ifi->fwdStrikeoutPosition, 100, ifi->fwdUnitsPerEm));
    EXPECT_GT(b, 0);
  }
  GTTFontFileNT file;
  // Both start at 7, so a sum of 0 shows that a null font still has its results written.
  int32_t a = 7, b = 7;
  file.QueryAtHeightFirst(nullptr, 100, &a, &b);
  EXPECT_EQ(a + b, 0);
  EXPECT_EQ(file.EmHeight(nullptr), 0);
  EXPECT_EQ(file.GetTableLength(nullptr, Tag("head")), 0u);
}

// A collection of two faces built from two plain files: each face's tables
// moved by where its file lands.
std::vector<uint8_t> BuildCollection(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                     uint32_t* second) {
  // The header takes 20 bytes: tag, version, face count and two face offsets of 4 bytes each. The
  // first file therefore starts at 20.
  std::vector<uint8_t> out(20, 0);
  // Writes big-endian by index and not through a pointer, because out grows and may move its
  // storage between calls.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
  };
  put32(0, Tag("ttcf"));
  put32(4, 0x00010000);
  put32(8, 2);
  const std::vector<uint8_t>* fonts[2] = {&a, &b};
  for (int f = 0; f < 2; ++f) {
    while (out.size() % 4) out.push_back(0);
    const auto start = static_cast<uint32_t>(out.size());
    put32(12 + 4 * f, start);
    if (f == 1) *second = start;
    out.insert(out.end(), fonts[f]->begin(), fonts[f]->end());
    const uint32_t count = BE16(out.data() + start + 4);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t rec = start + 12 + 16 * i;
      // Table records start 12 bytes into a font, take 16 bytes each and hold the table's offset
      // at byte 8. In a collection these offsets count from the start of the whole file, so a
      // table at 300 in a font placed at 20 moves to 320.
      put32(rec + 8, BE32(out.data() + rec + 8) + start);
    }
  }
  return out;
}

TEST(RendererFontFile, FacesAreFoundInCollections) {
  // Debian's collection: the realised face's directory.
  EngineFont mono(Realise(u"WenQuanYi Zen Hei Mono"));
  ASSERT_TRUE(mono.fo);
  ULONG size = 0;
  const auto* ttc = static_cast<const uint8_t*>(FONTOBJ_pvTrueTypeFontFile(mono.fo, &size));
  const int index = mono.font->Location().index;
  // An index above 0 matters here: a lookup that just took the first member would pass for face 0.
  ASSERT_GT(index, 0);
  EXPECT_EQ(FindTextFontRecord(mono.fo)->faceOffset, BE32(ttc + 12 + 4 * index));

  // One built here of two DejaVu faces.
  EngineFont sans(Realise(u"DejaVu Sans")), serif(Realise(u"DejaVu Serif")), ipa(Realise(u"IPAGothic"));
  uint32_t second = 0;
  const std::vector<uint8_t> built = BuildCollection(FileBytes(sans.font->Location().path),
                                                     FileBytes(serif.font->Location().path), &second);
  const auto n = static_cast<uint32_t>(built.size());
  // Starts at a value that no expected answer has, so the lookup must have set it.
  uint32_t offset = 99;
  EXPECT_TRUE(GTTFontFileNT::FindFaceInCollection(serif.fo, built.data(), n, &offset));
  EXPECT_EQ(offset, second);
  EXPECT_TRUE(GTTFontFileNT::FindFaceInCollection(sans.fo, built.data(), n, &offset));
  EXPECT_EQ(offset, 20u);
  // True with offset 0 means that the data is sound but no member matches; false is kept for
  // headers that don't fit. A plain file gives the same true and 0, even for a font it doesn't
  // contain.
  EXPECT_TRUE(GTTFontFileNT::FindFaceInCollection(ipa.fo, built.data(), n, &offset));
  EXPECT_EQ(offset, 0u) << "no member has the face's name";
  // A plain file, and collection headers that do not fit.
  ULONG plainSize = 0;
  const auto* plain = static_cast<const uint8_t*>(FONTOBJ_pvTrueTypeFontFile(sans.fo, &plainSize));
  EXPECT_TRUE(GTTFontFileNT::FindFaceInCollection(serif.fo, plain, plainSize, &offset));
  EXPECT_EQ(offset, 0u);
  // 16 bytes hold the count of two faces but only the first of their offsets; the list would need
  // 20.
  std::vector<uint8_t> broken(built.begin(), built.begin() + 16);
  EXPECT_FALSE(GTTFontFileNT::FindFaceInCollection(serif.fo, broken.data(), 16, &offset));
  broken = built;
  broken[8] = 0x7F;  // two billion faces
  EXPECT_FALSE(GTTFontFileNT::FindFaceInCollection(serif.fo, broken.data(), n, &offset));

  // The file reads the face of the record's offset.
  TextFontRecord* record = FindTextFontRecord(serif.fo);
  // Points the font's record at the built collection, so that the file reads the serif face
  // through an offset other than its own file's.
  record->fileView = built.data();
  record->fileSize = n;
  record->faceOffset = second;
  GTTFontFileNT file;
  fttest::Face ref(serif.font->Location().path, 0);
  const std::vector<uint8_t> name = SfntTable(ref.Get(), Tag("name"));
  std::vector<uint8_t> got(name.size());
  EXPECT_EQ(file.ReadTableRange(serif.fo, Tag("name"), 0, got.data(), static_cast<uint32_t>(got.size())), got.size());
  EXPECT_EQ(got, name);
  // A directory offset past the view finds nothing.
  record->faceOffset = n - 4;
  EXPECT_EQ(file.GetTableLength(serif.fo, Tag("name")), 0u);
  // Cleared because built is destroyed before serif, whose destructor frees the record; the record
  // mustn't still point at the vector then.
  record->fileView = nullptr;
  record->fileSize = 0;
}

TEST(RendererFontFilePool, SharesFilesByFace) {
  struct Row {
    const char* what;
    FontSpec a, b;
    bool shared;
  };
  auto spec = [](std::u16string family, LONG em, LONG weight, bool italic, LONG escapement = 0) {
    FontSpec s;
    s.family = std::move(family);
    s.emHeight = em;
    s.weight = weight;
    s.italic = italic;
    s.escapement = escapement;
    return s;
  };
  const Row rows[] = {
      {"sizes", spec(u"DejaVu Sans", 20, 400, false), spec(u"DejaVu Sans", 90, 400, false), true},
      {"angles", spec(u"DejaVu Sans", 20, 400, false), spec(u"DejaVu Sans", 20, 400, false, 900), true},
      {"bold", spec(u"DejaVu Sans", 20, 400, false), spec(u"DejaVu Sans", 20, 700, false), false},
      {"italic", spec(u"DejaVu Serif", 20, 400, false), spec(u"DejaVu Serif", 20, 400, true), false},
      {"families", spec(u"DejaVu Sans", 20, 400, false), spec(u"DejaVu Serif", 20, 400, false), false},
      {"simulated bold", spec(u"IPAGothic", 20, 400, false), spec(u"IPAGothic", 20, 700, false), true},
  };
  // Each row has its own pool, so the entry counts start at 0. GetFile returns a handle that the
  // caller deletes; two handles may lead to one file, so the files behind them are compared and
  // not the handles.
  for (const Row& r : rows) {
    GTTFontFilePoolNT pool;
    auto fa = Font::Realise(r.a, SIZEL{600, 600}, nullptr), fb = Font::Realise(r.b, SIZEL{600, 600}, nullptr);
    ASSERT_TRUE(fa && fb) << r.what;
    GTTFontFile* ha = pool.GetFile(fa->Object());
    GTTFontFile* hb = pool.GetFile(fb->Object());
    ASSERT_TRUE(ha && hb) << r.what;
    EXPECT_EQ(ha->GetFile() == hb->GetFile(), r.shared) << r.what;
    EXPECT_TRUE(ha->GetFile()->IsKindOf(GTTFontFileNT::kClassId));
    EXPECT_EQ(pool.GetEntryCount(), r.shared ? 1u : 2u) << r.what;
    delete ha;
    delete hb;
    EXPECT_EQ(pool.GetEntryCount(), 0u) << r.what << ": the last handle takes its entry along";
  }
  // Two files that share family, italic and weight stay apart.
  GTTFontFilePoolNT pool;
  auto one = Realise(u"DejaVu Sans"), other = Realise(u"DejaVu Sans");
  // Family, weight and italic are the same here, so only the changed iTTUniq can separate the two
  // entries.
  other->Object()->iTTUniq = one->Object()->iTTUniq + 1000;
  GTTFontFile* h1 = pool.GetFile(one->Object());
  GTTFontFile* h2 = pool.GetFile(other->Object());
  EXPECT_NE(h1->GetFile(), h2->GetFile());
  delete h1;
  delete h2;
  // A FONTOBJ of zeros that the engine didn't make is refused with null, as a null pointer is.
  FONTOBJ forged{};
  EXPECT_EQ(pool.GetFile(&forged), nullptr);
  EXPECT_EQ(pool.GetFile(nullptr), nullptr);
}

TEST(RendererFontFilePool, LivesFromDriverEnableToDisable) {
  // Removes a pool that earlier tests in the process may have left, so that the one found below
  // comes from EnableDriver.
  GTTFontFilePool::DeletePool();
  DRVENABLEDATA data{};
  ASSERT_TRUE(zkgr3::EnableDriver(0x30000, sizeof data, &data));
  EXPECT_TRUE(dynamic_cast<GTTFontFilePoolNT*>(GTTFontFilePool::Instance()));
  GTTFontFilePool* first = GTTFontFilePool::Instance();
  ASSERT_TRUE(zkgr3::EnableDriver(0x30000, sizeof data, &data));
  EXPECT_EQ(GTTFontFilePool::Instance(), first) << "one pool for the process";
  // One disable ends the pool although the driver was enabled twice: the calls aren't counted.
  zkgr3::DisableDriver();
  EXPECT_EQ(GTTFontFilePool::Instance(), nullptr);
}

TEST(RendererFontFile, StoresItsBaseAndVersion) {
  EngineFont e(Realise(u"DejaVu Sans"));
  GTTFontFileNT file;
  file.SetFileId(7);
  GByteBuffer* data = nullptr;
  // Glyph data and a cached table are read first, so that the round trip and the clone run on a
  // file that has been used, not on a fresh one.
  file.GetGlyphData(e.fo, 1, e.font->GlyphOf(u'A'), &data);
  delete data;
  GByteBuffer* head = nullptr;
  file.CachedTable(e.fo, kTTHead, 1, &head);
  delete head;
  EXPECT_TRUE(file.IsKindOf(862));
  EXPECT_TRUE(file.IsKindOf(860));
  EXPECT_FALSE(file.IsKindOf(859));
  zktest::ExpectRoundTrip(file);
  // Clone returns a new object that the caller owns, typed as the base class, hence the cast
  // before comparing.
  std::unique_ptr<RWCollectable> copy(file.Clone());
  EXPECT_TRUE(static_cast<GTTFontFileNT*>(copy.get())->IsEqualTo(&file));
}

}  // namespace ttflplnt_test
}  // namespace
