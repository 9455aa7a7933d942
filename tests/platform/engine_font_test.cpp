// The engine's fonts against FreeType opening the same faces on its own:
// metrics, images that carry the ink of the outline's true area, and
// outlines point for point at several sizes and angles; then the code-page
// services and refusals.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/engfont.h"
#include "platform/engine/engvert.h"
#include "platform/win/codepage.h"
#include "rw/rwerr.h"
#include "support/ftref.h"
#include "support/tempdir.h"
#include "support/ttbuild.h"
#include "support/zkrun.h"

#include FT_TRUETYPE_TABLES_H

namespace {
namespace engine_font_test {

using zkeng::Font;
using zkeng::FontSpec;

struct FaceCase {
  const char* name;
  std::u16string family;
  LONG weight;
  bool italic;
  const char16_t* sample;
};

const FaceCase kFaces[] = {
    {"DejaVuSans", u"DejaVu Sans", 400, false, u"Hag,{}"},
    {"DejaVuSansBold", u"DejaVu Sans", 700, false, u"Hag,{}"},
    {"DejaVuSansOblique", u"DejaVu Sans", 400, true, u"Hag"},
    {"DejaVuSerif", u"DejaVu Serif", 400, false, u"Hag"},
    {"DejaVuSerifBoldItalic", u"DejaVu Serif", 700, true, u"Hag"},
    {"DejaVuSansMono", u"DejaVu Sans Mono", 400, false, u"Hm0"},
    {"IpaGothic", u"IPAGothic", 400, false, u"A\u65E5\u672C\u3042"},
    {"ZenHei", u"WenQuanYi Zen Hei", 400, false, u"A\u4E2D\u6587"},
    {"ZenHeiMono", u"WenQuanYi Zen Hei Mono", 400, false, u"A\u4E2D"},
};

std::u16string NameAt(const IFIMETRICS* ifi, PTRDIFF offset) {
  return std::u16string(reinterpret_cast<const char16_t*>(reinterpret_cast<const uint8_t*>(ifi) + offset));
}

class EngineFontFace : public testing::TestWithParam<FaceCase> {};

// What is wrong with a glyph image against its outline's coverage: "" when
// it has the coverage's box and its dots are the pixels covered at least to
// a level, the level whose count comes nearest the pixels the outline
// covers, summed (at least one): the true area's ink, with whole edges.
std::string TrueAreaFault(const fttest::Image& image, const fttest::Coverage& coverage) {
  std::ostringstream fault;
  if (image.left != coverage.left || image.top != coverage.top || image.width != coverage.width ||
      image.rows != coverage.rows) {
    fault << "box " << image.left << "," << image.top << " " << image.width << "x" << image.rows << " against "
          << coverage.left << "," << coverage.top << " " << coverage.width << "x" << coverage.rows;
    return fault.str();
  }
  long dots = 0, covered = 0;
  int faintestDot = 256, darkestEmpty = 0;
  std::vector<long> atLevel(256, 0);
  const size_t row = (static_cast<size_t>(image.width) + 7) / 8;
  for (LONG y = 0; y < image.rows; ++y) {
    for (LONG x = 0; x < image.width; ++x) {
      const int level = coverage.levels[static_cast<size_t>(y * image.width + x)];
      covered += level;
      ++atLevel[static_cast<size_t>(level)];
      if ((image.bytes[static_cast<size_t>(y) * row + static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1) {
        ++dots;
        faintestDot = std::min(faintestDot, level);
      } else {
        darkestEmpty = std::max(darkestEmpty, level);
      }
    }
  }
  if (dots > 0 && faintestDot <= darkestEmpty) {
    fault << "a dot covered " << faintestDot << " where an empty pixel is covered " << darkestEmpty << "; ";
  }
  // A glyph that covers anything has a dot.
  const long area = covered > 0 ? std::max(1L, std::lround(static_cast<double>(covered) / 255.0)) : 0;
  long nearest = area, atOrAbove = 0;
  for (int level = 255; level >= 1; --level) {
    atOrAbove += atLevel[static_cast<size_t>(level)];
    nearest = std::min(nearest, std::abs(atOrAbove - area));
  }
  if (std::abs(dots - area) != nearest) {
    fault << dots << " dots where the outline covers " << area << " pixels and a level gives " << nearest
          << " from it";
  }
  return fault.str();
}

TEST_P(EngineFontFace, MetricsAndFileAreTheFontsOwn) {
  const FaceCase& c = GetParam();
  FontSpec spec;
  spec.family = c.family;
  spec.weight = c.weight;
  spec.italic = c.italic;
  spec.emHeight = 100;
  std::string why;
  auto font = Font::Realise(spec, SIZEL{600, 600}, &why);
  ASSERT_TRUE(font) << why;
  FONTOBJ* fo = font->Object();
  EXPECT_EQ(fo->flFontType & TRUETYPE_FONTTYPE, TRUETYPE_FONTTYPE);
  EXPECT_NE(fo->iUniq, 0u);
  EXPECT_NE(fo->iTTUniq, 0u);
  EXPECT_EQ(fo->sizLogResPpi.cx, 600);
  // The faces chosen exist in bold and italic: nothing is simulated.
  EXPECT_EQ(fo->flFontType & (FO_SIM_BOLD | FO_SIM_ITALIC), 0u);

  fttest::Face ref(font->Location().path, font->Location().index);
  ASSERT_TRUE(ref.Ok());
  FT_Face f = ref.Get();
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(f, FT_SFNT_POST));
  ASSERT_TRUE(os2 && hhea && post);
  const IFIMETRICS* ifi = FONTOBJ_pifi(fo);
  ASSERT_TRUE(ifi);
  EXPECT_EQ(ifi->fwdUnitsPerEm, f->units_per_EM);
  EXPECT_EQ(ifi->fwdWinAscender, os2->usWinAscent);
  EXPECT_EQ(ifi->fwdWinDescender, os2->usWinDescent);
  EXPECT_EQ(ifi->fwdMacAscender, hhea->Ascender);
  EXPECT_EQ(ifi->fwdMacDescender, hhea->Descender);
  EXPECT_EQ(ifi->fwdMacLineGap, hhea->Line_Gap);
  EXPECT_EQ(ifi->fwdAveCharWidth, os2->xAvgCharWidth);
  EXPECT_EQ(ifi->fwdMaxCharInc, hhea->advance_Width_Max);
  EXPECT_EQ(ifi->fwdUnderscoreSize, post->underlineThickness);
  EXPECT_EQ(ifi->fwdUnderscorePosition, post->underlinePosition);
  EXPECT_EQ(ifi->fwdStrikeoutSize, os2->yStrikeoutSize);
  EXPECT_EQ(ifi->fwdStrikeoutPosition, os2->yStrikeoutPosition);
  EXPECT_EQ(ifi->usWinWeight, os2->usWeightClass);
  EXPECT_EQ(ifi->fsSelection, os2->fsSelection);
  EXPECT_EQ((ifi->fsSelection & FM_SEL_ITALIC) != 0, c.italic);
  EXPECT_EQ((ifi->jWinPitchAndFamily & 0x0F) == FIXED_PITCH, FT_IS_FIXED_WIDTH(f) != 0);
  EXPECT_EQ(NameAt(ifi, ifi->dpwszFamilyName), c.family);
  const std::u16string face = NameAt(ifi, ifi->dpwszFaceName);
  EXPECT_EQ(face.rfind(c.family, 0), 0u) << "the full name begins with the family";
  // The character sets end with DEFAULT_CHARSET and include the string's.
  const BYTE* sets = reinterpret_cast<const BYTE*>(ifi) + ifi->dpCharSets;
  int n = 0;
  while (n < 17 && sets[n] != DEFAULT_CHARSET) ++n;
  ASSERT_LT(n, 17);
  EXPECT_NE(std::find(sets, sets + n, ifi->jWinCharSet), sets + n);
  EXPECT_LE(ifi->dpCharSets + n + 1, static_cast<PTRDIFF>(ifi->cjThis));

  // The file the engine hands out is the file on disk, a collection whole.
  ULONG size = 0;
  const auto* bytes = static_cast<const uint8_t*>(FONTOBJ_pvTrueTypeFontFile(fo, &size));
  std::ifstream in(font->Location().path, std::ios::binary);
  std::vector<uint8_t> disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(bytes);
  ASSERT_EQ(size, disk.size());
  EXPECT_EQ(std::memcmp(bytes, disk.data(), size), 0);
}

struct Setting {
  LONG em;
  LONG escapement;  // tenths of a degree
  float width;
};

const Setting kSettings[] = {{12, 0, 1.0f}, {50, 0, 1.0f}, {100, 0, 1.0f},
                             {50, 900, 1.0f}, {60, 300, 1.0f}, {40, 0, 1.5f}};

TEST_P(EngineFontFace, ImagesAndOutlinesMatchFreeType) {
  const FaceCase& c = GetParam();
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(testing::Message() << "em " << s.em << " angle " << s.escapement << " width " << s.width);
    FontSpec spec;
    spec.family = c.family;
    spec.weight = c.weight;
    spec.italic = c.italic;
    spec.emHeight = s.em;
    spec.escapement = s.escapement;
    spec.widthScale = s.width;
    auto font = Font::Realise(spec, SIZEL{600, 600}, nullptr);
    ASSERT_TRUE(font);
    fttest::Face ref(font->Location().path, font->Location().index);
    ref.Set(s.em, s.escapement / 10.0, static_cast<double>(s.width));
    for (const char16_t* p = c.sample; *p; ++p) {
      HGLYPH g = font->GlyphOf(*p);
      ASSERT_EQ(g, ref.GlyphOf(*p));
      ASSERT_NE(g, 0u);
      PVOID data = nullptr;
      ASSERT_EQ(FONTOBJ_cGetGlyphs(font->Object(), FO_GLYPHBITS, 1, &g, &data), 1u);
      const auto* gd = static_cast<const GLYPHDATA*>(data);
      EXPECT_EQ(TrueAreaFault(fttest::ImageOf(gd->gdf.pgb), ref.CoverageOf(g)), "") << "glyph " << g;
      const FT_Vector adv = ref.Advance(g);
      EXPECT_EQ(gd->ptqD.x, int64_t{adv.x} << 26);
      EXPECT_EQ(gd->ptqD.y, -(int64_t{adv.y} << 26));
      ASSERT_EQ(FONTOBJ_cGetGlyphs(font->Object(), FO_PATHOBJ, 1, &g, &data), 1u);
      gd = static_cast<const GLYPHDATA*>(data);
      const auto steps = fttest::StepsOf(gd->gdf.ppo);
      EXPECT_FALSE(steps.empty());
      EXPECT_EQ(steps, ref.Outline(g)) << "glyph " << g;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faces, EngineFontFace, testing::ValuesIn(kFaces),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<uint8_t> FileOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Faces of PostScript outlines given whole, as a document embeds them: an
// OpenType-CFF file, the bare CFF inside it and a Type 1 file. Each draws
// as FreeType draws it, finds its glyphs by name, and hands out no file
// where TrueType data is asked for.
TEST(EngineFont, PostScriptOutlineFacesAreRealised) {
  const std::string otf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
  const std::string t1 = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";
  std::vector<uint8_t> cff;
  {
    fttest::Face whole(otf, 0);
    ASSERT_TRUE(whole.Ok()) << "fonts-urw-base35 is missing";
    FT_ULong length = 0;
    ASSERT_EQ(FT_Load_Sfnt_Table(whole.Get(), FT_MAKE_TAG('C', 'F', 'F', ' '), 0, nullptr, &length), 0);
    cff.resize(length);
    ASSERT_EQ(FT_Load_Sfnt_Table(whole.Get(), FT_MAKE_TAG('C', 'F', 'F', ' '), 0, cff.data(), &length), 0);
  }
  char bare[] = "/tmp/engine_font_cff_XXXXXX";
  const int fd = mkstemp(bare);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, cff.data(), cff.size()), static_cast<ssize_t>(cff.size()));
  close(fd);
  const struct {
    const char* name;
    std::string path;
    FLONG kind;
  } cases[] = {{"OpenType-CFF", otf, FO_POSTSCRIPT | FO_CFF}, {"CFF", bare, FO_POSTSCRIPT | FO_CFF},
               {"Type 1", t1, FO_POSTSCRIPT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FontSpec spec;
    spec.emHeight = 60;
    spec.escapement = 300;
    std::string why;
    auto font = Font::RealiseImage(FileOf(c.path), 0, spec, SIZEL{600, 600}, &why);
    ASSERT_TRUE(font) << why;
    const FONTOBJ* fo = font->Object();
    EXPECT_EQ(fo->flFontType & (TRUETYPE_FONTTYPE | FO_POSTSCRIPT | FO_CFF), TRUETYPE_FONTTYPE | c.kind);
    EXPECT_FALSE(font->TrueTypeOutlines());
    ULONG size = 7;
    EXPECT_EQ(FONTOBJ_pvTrueTypeFontFile(font->Object(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    const IFIMETRICS* ifi = font->Metrics();
    EXPECT_EQ(ifi->fwdUnitsPerEm, 1000);
    EXPECT_GT(ifi->fwdWinAscender, 500);
    EXPECT_EQ(ifi->flInfo & FM_INFO_TECH_TRUETYPE, 0u);
    EXPECT_NE(ifi->dpwszFamilyName, 0);
    EXPECT_FALSE(NameAt(ifi, ifi->dpwszFamilyName).empty());
    fttest::Face ref(c.path, 0);
    ref.Set(spec.emHeight, spec.escapement / 10.0, 1.0);
    for (const auto& [ch, name] : {std::pair{u'A', "A"}, std::pair{u'g', "g"}, std::pair{u'&', "ampersand"}}) {
      HGLYPH g = font->GlyphOf(ch);
      ASSERT_NE(g, 0u);
      EXPECT_EQ(g, ref.GlyphOf(ch));
      EXPECT_EQ(font->GlyphNamed(name), g);
      PVOID data = nullptr;
      ASSERT_EQ(FONTOBJ_cGetGlyphs(font->Object(), FO_GLYPHBITS, 1, &g, &data), 1u);
      EXPECT_EQ(TrueAreaFault(fttest::ImageOf(static_cast<const GLYPHDATA*>(data)->gdf.pgb), ref.CoverageOf(g)), "");
      ASSERT_EQ(FONTOBJ_cGetGlyphs(font->Object(), FO_PATHOBJ, 1, &g, &data), 1u);
      EXPECT_EQ(fttest::StepsOf(static_cast<const GLYPHDATA*>(data)->gdf.ppo), ref.Outline(g));
    }
    EXPECT_EQ(font->GlyphNamed("no.such.glyph"), 0u);
    EXPECT_EQ(font->GlyphNamed(nullptr), 0u);
  }
  unlink(bare);
}

// Two documents' subsets of one Type 1 family (TeX's faces all name
// "Computer Modern") are told apart by the name a driver knows them by;
// a TrueType face keeps its own.
TEST(EngineFont, PrivatePostScriptFacesAreNamedApart) {
  const std::vector<uint8_t> t1 = FileOf("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1");
  const std::vector<uint8_t> ttf = FileOf("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_FALSE(t1.empty() || ttf.empty()) << "fonts-urw-base35 or fonts-dejavu-core is missing";
  std::vector<std::u16string> names;
  for (const auto* file : {&t1, &t1, &ttf}) {
    FontSpec spec;
    spec.family = zkeng::AddMemoryFont(*file);
    spec.emHeight = 40;
    auto font = Font::Realise(spec, SIZEL{300, 300}, nullptr);
    ASSERT_TRUE(font);
    names.push_back(NameAt(font->Metrics(), font->Metrics()->dpwszFamilyName));
    zkeng::RemoveMemoryFont(spec.family);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(names[2], u"DejaVu Sans");
}

TEST(EngineFont, TransformTurnsDesignUnitsIntoPixels) {
  // Upright, a quarter turn and a wide face: the em's up vector (design
  // units, y down) and the baseline as the engine's transform gives them.
  struct Row {
    LONG escapement;
    float width;
    POINTL em, baseline;  // images of (0, upem) and (upem, 0)
  } rows[] = {{0, 1.0f, {0, 100}, {100, 0}},
              {900, 1.0f, {100, 0}, {0, -100}},
              {1800, 1.0f, {0, -100}, {-100, 0}},
              {0, 2.0f, {0, 100}, {200, 0}}};
  for (const Row& r : rows) {
    FontSpec spec;
    spec.family = u"DejaVu Sans";
    spec.emHeight = 100;
    spec.escapement = r.escapement;
    spec.widthScale = r.width;
    auto font = Font::Realise(spec, SIZEL{600, 600}, nullptr);
    ASSERT_TRUE(font);
    XFORMOBJ* xo = FONTOBJ_pxoGetXform(font->Object());
    ASSERT_TRUE(xo);
    const LONG upem = FONTOBJ_pifi(font->Object())->fwdUnitsPerEm;
    POINTL in[2] = {{0, upem}, {upem, 0}}, out[2];
    ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, 0, 2, in, out));
    EXPECT_EQ(out[0].x, r.em.x) << r.escapement;
    EXPECT_EQ(out[0].y, r.em.y) << r.escapement;
    EXPECT_EQ(out[1].x, r.baseline.x) << r.escapement;
    EXPECT_EQ(out[1].y, r.baseline.y) << r.escapement;
  }
}

TEST(EngineFont, MissingStylesAreSimulatedAndVerticalFacesNamed) {
  struct Row {
    std::u16string family;
    LONG weight;
    bool italic;
    FLONG simulated;
    std::u16string named;
  } rows[] = {{u"IPAGothic", 700, false, FO_SIM_BOLD, u"IPAGothic"},
              {u"IPAGothic", 400, true, FO_SIM_ITALIC, u"IPAGothic"},
              {u"DejaVu Sans Mono", 400, true, 0, u"DejaVu Sans Mono"},
              {u"@IPAGothic", 400, false, 0, u"@IPAGothic"}};
  for (const Row& r : rows) {
    FontSpec spec;
    spec.family = r.family;
    spec.weight = r.weight;
    spec.italic = r.italic;
    spec.emHeight = 40;
    auto font = Font::Realise(spec, SIZEL{300, 300}, nullptr);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->Object()->flFontType & (FO_SIM_BOLD | FO_SIM_ITALIC), r.simulated);
    const IFIMETRICS* ifi = FONTOBJ_pifi(font->Object());
    EXPECT_EQ(NameAt(ifi, ifi->dpwszFamilyName), r.named);
    EXPECT_EQ(NameAt(ifi, ifi->dpwszFaceName)[0], r.named[0]);
  }
  // A simulated bold glyph is thickened as the printers thicken one: by
  // 0.029909 of the em in whole pixels, at least one; its advance grows as
  // much (a FIX is 1/16 pixel).
  const struct {
    LONG em;
    LONG pixels;
  } amounts[] = {{20, 1}, {60, 1}, {100, 2}, {200, 5}};
  for (const auto& amount : amounts) {
    SCOPED_TRACE(amount.em);
    FontSpec plain;
    plain.family = u"IPAGothic";
    plain.emHeight = amount.em;
    FontSpec bold = plain;
    bold.weight = 700;
    auto a = Font::Realise(plain, SIZEL{300, 300}, nullptr), b = Font::Realise(bold, SIZEL{300, 300}, nullptr);
    ASSERT_TRUE(a && b);
    HGLYPH g = a->GlyphOf(u'I');
    EXPECT_EQ(b->Glyph(g, FO_GLYPHBITS)->fxD - a->Glyph(g, FO_GLYPHBITS)->fxD, amount.pixels * 16);
    EXPECT_GT(b->Glyph(g, FO_GLYPHBITS)->gdf.pgb->sizlBitmap.cx, a->Glyph(g, FO_GLYPHBITS)->gdf.pgb->sizlBitmap.cx);
  }
}

// The glyph ids hb-shape gives the characters set top to bottom.
std::vector<uint32_t> ShapedDown(const std::string& path, const std::string& utf8) {
  const auto lines = fttest::HbShape(path, "ttb", "--text='" + utf8 + "'");
  return lines.empty() ? std::vector<uint32_t>{} : lines[0];
}

TEST(EngineFont, VerticalFacesTurnUprightCharactersAndTakeTheirVerticalForms) {
  ASSERT_EQ(std::system("hb-shape --version > /dev/null 2>&1"), 0) << "scripts/deps installs libharfbuzz-bin";
  constexpr LONG kEm = 48;
  FontSpec across;
  across.family = u"IPAGothic";
  across.emHeight = kEm;
  FontSpec down = across;
  down.family = u"@IPAGothic";
  auto h = Font::Realise(across, SIZEL{300, 300}, nullptr), v = Font::Realise(down, SIZEL{300, 300}, nullptr);
  ASSERT_TRUE(h && v);
  struct Row {
    const char* name;
    char16_t c;
    const char* utf8;
    bool turned;
    bool form;  // a vertical form of its own
  } rows[] = {
      {"latin", u'A', "A", false, false},
      {"ideograph", u'\u65E5', "\xE6\x97\xA5", true, false},
      {"kana", u'\u3042', "\xE3\x81\x82", true, false},
      {"comma", u'\u3001', "\xE3\x80\x81", true, true},
      {"bracket", u'\u300C', "\xE3\x80\x8C", true, true},
      {"long vowel", u'\u30FC', "\xE3\x83\xBC", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const HGLYPH hg = h->GlyphOf(r.c), vg = v->GlyphOf(r.c);
    ASSERT_NE(hg, 0u);
    // HarfBuzz, set top to bottom, applies the font's vertical forms.
    const std::vector<uint32_t> shaped = ShapedDown(v->Location().path, r.utf8);
    ASSERT_EQ(shaped.size(), 1u);
    EXPECT_EQ(vg, shaped[0]);
    EXPECT_EQ(vg != hg, r.form);
    const fttest::Image a = fttest::ImageOf(h->Glyph(vg, FO_GLYPHBITS)->gdf.pgb);
    const GLYPHDATA* d = v->Glyph(vg, FO_GLYPHBITS);
    const fttest::Image b = fttest::ImageOf(d->gdf.pgb);
    ASSERT_GT(a.width * a.rows, 0);
    if (!r.turned) {
      EXPECT_EQ(b, a);
      EXPECT_EQ(d->ptqD.x, h->Glyph(vg, FO_GLYPHBITS)->ptqD.x);
      continue;
    }
    // A quarter turn anticlockwise: column x of the upright image becomes
    // row (width - 1 - x), row y becomes column y.
    ASSERT_EQ(b.width, a.rows);
    ASSERT_EQ(b.rows, a.width);
    int ink = 0, wrong = 0;
    for (LONG y = 0; y < a.rows; ++y) {
      for (LONG x = 0; x < a.width; ++x) {
        const bool on = (a.bytes[y * ((a.width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
        const LONG ty = a.width - 1 - x, tx = y;
        const bool turned = (b.bytes[ty * ((b.width + 7) / 8) + tx / 8] >> (7 - tx % 8)) & 1;
        ink += on;
        wrong += on != turned;
      }
    }
    EXPECT_GT(ink, 0);
    EXPECT_LE(wrong, std::max(2, ink / 50)) << "of " << ink;
    // The pen moves down the column by the em; the ink stays in the em box
    // along the line and in the line's cell across it.
    EXPECT_EQ(d->ptqD.x, int64_t{kEm} << 32);
    EXPECT_EQ(d->ptqD.y, 0);
    const IFIMETRICS* ifi = FONTOBJ_pifi(v->Object());
    const LONG ascent = (ifi->fwdWinAscender * kEm + ifi->fwdUnitsPerEm - 1) / ifi->fwdUnitsPerEm;
    const LONG descent = (ifi->fwdWinDescender * kEm + ifi->fwdUnitsPerEm - 1) / ifi->fwdUnitsPerEm;
    EXPECT_GE(b.left, -1);
    EXPECT_LE(b.left + b.width, kEm + 1);
    EXPECT_GE(b.top, -ascent - 1);
    EXPECT_LE(b.top + b.rows, descent + 1);
  }
  // A glyph given by index is turned as the character's, its outline too.
  const HGLYPH book = h->GlyphOf(u'\u672C');
  EXPECT_EQ(v->Glyph(book, FO_PATHOBJ)->ptqD.x, int64_t{kEm} << 32);
  EXPECT_EQ(h->Glyph(book, FO_PATHOBJ)->ptqD.x, int64_t{kEm} << 32);
  EXPECT_NE(fttest::StepsOf(v->Glyph(book, FO_PATHOBJ)->gdf.ppo), fttest::StepsOf(h->Glyph(book, FO_PATHOBJ)->gdf.ppo));
  // Set at 270 degrees, the column runs down the page.
  FontSpec column = down;
  column.escapement = 2700;
  auto c = Font::Realise(column, SIZEL{300, 300}, nullptr);
  ASSERT_TRUE(c);
  const GLYPHDATA* d = c->Glyph(c->GlyphOf(u'\u65E5'), FO_GLYPHBITS);
  EXPECT_EQ(d->ptqD.x, 0);
  EXPECT_EQ(d->ptqD.y, int64_t{kEm} << 32);
}

TEST(EngineFont, VerticalFormsReadOnlyWhatTheTableHolds) {
  // One "vert" feature whose lookup is an extension around a single
  // substitution of format 2 over the range 10-12.
  const std::vector<uint8_t> gsub = {
      0, 1, 0, 0, 0, 0, 0, 10, 0, 24,                    // version, lists
      0, 1, 'v', 'e', 'r', 't', 0, 8,                    // feature list
      0, 0, 0, 1, 0, 0,                                  // feature: lookup 0
      0, 1, 0, 4,                                        // lookup list
      0, 7, 0, 0, 0, 1, 0, 8,                            // lookup: extension
      0, 1, 0, 1, 0, 0, 0, 8,                            // to a single substitution
      0, 2, 0, 12, 0, 3, 0, 20, 0, 21, 0, 22,            // format 2
      0, 2, 0, 1, 0, 10, 0, 12, 0, 0,                    // coverage: a range
  };
  const zkeng::VerticalForms forms(gsub.data(), gsub.size());
  EXPECT_EQ(forms.Substitute(10), 20u);
  EXPECT_EQ(forms.Substitute(12), 22u);
  EXPECT_EQ(forms.Substitute(13), 13u);
  EXPECT_EQ(forms.Substitute(9), 9u);
  // Cut short anywhere, the table answers the glyph itself (never what lies
  // past its end); the sanitizer builds watch the reads.
  for (size_t n = 0; n < gsub.size(); ++n) {
    const std::vector<uint8_t> cut(gsub.begin(), gsub.begin() + static_cast<ptrdiff_t>(n));
    const zkeng::VerticalForms part(cut.data(), cut.size());
    EXPECT_EQ(part.Substitute(11), 11u) << n;
  }
  // Another feature's lookups are not the vertical forms.
  std::vector<uint8_t> other = gsub;
  other[12] = 'l';
  EXPECT_EQ(zkeng::VerticalForms(other.data(), other.size()).Substitute(11), 11u);
  // Upright characters: the wide ones of East Asian scripts only.
  for (char32_t c : {U'\u3042', U'\u65E5', U'\uFF21', U'\U00020000'}) EXPECT_TRUE(zkeng::IsUprightInColumn(c)) << uint32_t{c};
  for (char32_t c : {U'A', U'\u00E9', U'\uFF61', U'\u2E7F'}) EXPECT_FALSE(zkeng::IsUprightInColumn(c)) << uint32_t{c};
}

TEST(EngineFont, FacesShareFilesAndIdentities) {
  FontSpec spec;
  spec.family = u"DejaVu Sans";
  spec.emHeight = 20;
  FontSpec bigger = spec;
  bigger.emHeight = 80;
  FontSpec bold = spec;
  bold.weight = 700;
  auto a = Font::Realise(spec, SIZEL{300, 300}, nullptr), b = Font::Realise(bigger, SIZEL{300, 300}, nullptr),
       c = Font::Realise(bold, SIZEL{300, 300}, nullptr);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a->Object()->iUniq, b->Object()->iUniq);
  EXPECT_EQ(a->Object()->iTTUniq, b->Object()->iTTUniq);
  EXPECT_NE(a->Object()->iTTUniq, c->Object()->iTTUniq);
  ULONG n1 = 0, n2 = 0;
  EXPECT_EQ(FONTOBJ_pvTrueTypeFontFile(a->Object(), &n1), FONTOBJ_pvTrueTypeFontFile(b->Object(), &n2));
  EXPECT_EQ(n1, n2);
}

// What a realisation draws of some characters: each glyph's image,
// advance and outline.
struct Drawn {
  std::vector<fttest::Image> images;
  std::vector<POINTQF> advances;
  std::vector<std::vector<fttest::Step>> outlines;
  bool operator==(const Drawn& o) const {
    const auto same = [](const POINTQF& a, const POINTQF& b) { return a.x == b.x && a.y == b.y; };
    return images == o.images && outlines == o.outlines &&
           std::equal(advances.begin(), advances.end(), o.advances.begin(), o.advances.end(), same);
  }
};

// A character's glyph as the realisation draws it, added to out (a
// realisation makes its images and outlines from the face when first asked).
void DrawGlyph(Font& font, char32_t c, Drawn& out) {
  HGLYPH g = font.GlyphOf(c);
  PVOID data = nullptr;
  ASSERT_EQ(FONTOBJ_cGetGlyphs(font.Object(), FO_GLYPHBITS, 1, &g, &data), 1u);
  const auto* gd = static_cast<const GLYPHDATA*>(data);
  out.images.push_back(fttest::ImageOf(gd->gdf.pgb));
  out.advances.push_back(gd->ptqD);
  ASSERT_EQ(FONTOBJ_cGetGlyphs(font.Object(), FO_PATHOBJ, 1, &g, &data), 1u);
  out.outlines.push_back(fttest::StepsOf(static_cast<const GLYPHDATA*>(data)->gdf.ppo));
}

// Realisations of one face at other sizes, angles, widths and simulated
// styles: one face serves them all.
std::vector<FontSpec> SpecsOfOneFace() {
  std::vector<FontSpec> specs;
  const struct {
    LONG em;
    LONG escapement;
    float width;
    LONG weight;
    bool italic;
  } kSettings[] = {{20, 0, 1.0f, 400, false}, {48, 300, 1.0f, 400, false}, {33, 0, 1.5f, 700, false},
                   {27, 900, 1.0f, 400, true}, {61, 0, 0.7f, 700, true}};
  for (const auto& s : kSettings) {
    FontSpec spec;
    spec.family = u"DejaVu Sans Mono";  // one file: no bold or oblique face of its own is asked for
    spec.emHeight = s.em;
    spec.escapement = s.escapement;
    spec.widthScale = s.width;
    spec.simulate = (s.weight == 700 ? FO_SIM_BOLD : 0) | (s.italic ? FO_SIM_ITALIC : 0);
    specs.push_back(spec);
  }
  return specs;
}

const char32_t kDrawnText[] = U"Hag,{}W0";

// What each realisation draws while it is the face's only one.
std::vector<Drawn> EachAlone(const std::vector<FontSpec>& specs) {
  std::vector<Drawn> alone;
  for (const FontSpec& spec : specs) {
    auto font = Font::Realise(spec, SIZEL{600, 600}, nullptr);
    if (!font) break;
    alone.emplace_back();
    for (const char32_t* c = kDrawnText; *c; ++c) DrawGlyph(*font, *c, alone.back());
  }
  return alone;
}

// Realisations of one file share its face, each at its own size and
// transform: drawn in turn, glyph by glyph, each draws what it draws alone.
TEST(EngineFont, RealisationsSharingAFaceDrawAsEachAlone) {
  const std::vector<FontSpec> specs = SpecsOfOneFace();
  const std::vector<Drawn> alone = EachAlone(specs);
  ASSERT_EQ(alone.size(), specs.size());
  std::vector<std::shared_ptr<Font>> fonts;
  for (const FontSpec& spec : specs) fonts.push_back(Font::Realise(spec, SIZEL{600, 600}, nullptr));
  std::vector<Drawn> together(fonts.size());
  for (const char32_t* c = kDrawnText; *c; ++c) {
    for (size_t i = 0; i < fonts.size(); ++i) {
      ASSERT_TRUE(fonts[i]);
      DrawGlyph(*fonts[i], *c, together[i]);
    }
  }
  for (size_t i = 0; i < specs.size(); ++i) {
    EXPECT_TRUE(together[i] == alone[i]) << "realisation " << i << " drew otherwise beside the others";
    EXPECT_EQ(fonts[i]->Object()->iTTUniq, fonts[0]->Object()->iTTUniq);
  }
}

// The same on several threads at once, each realising and drawing its own
// sizes of the one face while the others draw theirs.
TEST(EngineFont, RealisationsOfOneFaceDrawOnManyThreadsAtOnce) {
  const std::vector<FontSpec> specs = SpecsOfOneFace();
  const std::vector<Drawn> alone = EachAlone(specs);
  ASSERT_EQ(alone.size(), specs.size());
  auto kept = Font::Realise(specs[0], SIZEL{600, 600}, nullptr);  // the face stays open throughout
  std::vector<Drawn> drawn(specs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < specs.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 4; ++round) {
        auto font = Font::Realise(specs[i], SIZEL{600, 600}, nullptr);
        if (!font) return;
        Drawn d;
        for (const char32_t* c = kDrawnText; *c; ++c) DrawGlyph(*font, *c, d);
        drawn[i] = std::move(d);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < specs.size(); ++i) {
    EXPECT_TRUE(drawn[i] == alone[i]) << "realisation " << i << " drew otherwise on its thread";
  }
}

// A further realisation of a file costs its size, not another face: the
// heap grows by less for each of them than for a realisation that opens
// its file's face (FreeType's face, glyph slot and loader, 10 KB or more).
TEST(EngineFont, RealisationsOfOneFileOpenOneFace) {
  if (zktest::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps the heap's figures";
  zkeng::FaceLocation where;
  std::string why;
  ASSERT_TRUE(zkeng::LocateFace(u"DejaVu Sans", 400, false, &where, &why)) << why;
  const auto realise = [](const std::u16string& family, LONG em) {
    FontSpec spec;
    spec.family = family;
    spec.emHeight = em;
    auto font = Font::Realise(spec, SIZEL{600, 600}, nullptr);
    Drawn d;
    if (font) {
      for (const char32_t* c = kDrawnText; *c; ++c) DrawGlyph(*font, *c, d);
    }
    return font;
  };
  auto first = realise(u"DejaVu Sans", 10);
  ASSERT_TRUE(first);
  constexpr int kMore = 8;
  std::vector<std::shared_ptr<Font>> more;
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < kMore; ++i) more.push_back(realise(u"DejaVu Sans", 11 + i));
  const size_t further = (mallinfo2().uordblks - before) / kMore;
  // Each copy of the file given whole is a file of its own, with a face of its own.
  const std::vector<uint8_t> file = FileOf(where.path);
  std::vector<std::u16string> families;
  for (int i = 0; i < kMore; ++i) families.push_back(zkeng::AddMemoryFont(file, where.index));
  const size_t opened = mallinfo2().uordblks;
  for (int i = 0; i < kMore; ++i) more.push_back(realise(families[static_cast<size_t>(i)], 11 + i));
  const size_t own = (mallinfo2().uordblks - opened) / kMore;
  for (const auto& font : more) ASSERT_TRUE(font);
  EXPECT_LT(further * 2, own) << "a realisation of an open file costs " << further
                              << " bytes, one that opens it " << own;
  more.clear();
  for (const std::u16string& family : families) zkeng::RemoveMemoryFont(family);
}

// The kilobytes of the process's mapping of path that are in memory.
long MappedKb(const std::string& path) {
  std::ifstream maps("/proc/self/smaps");
  long kb = 0;
  bool in = false;
  for (std::string line; std::getline(maps, line);) {
    const size_t dash = line.find('-');
    if (dash != std::string::npos && dash < line.find(' ') && line.find(':') > line.find(' ')) {
      in = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
    } else if (in && line.rfind("Rss:", 0) == 0) {
      kb += std::stol(line.substr(4));
    }
  }
  return kb;
}

// An installed file is mapped, and only what the job reads of it stays in
// memory, not the whole file, which judging its composite glyphs reads;
// its glyphs are those of the same file given whole.
TEST(EngineFont, MappedFilesHoldOnlyWhatIsRead) {
  zkeng::FaceLocation where;
  std::string why;
  ASSERT_TRUE(zkeng::LocateFace(u"IPAGothic", 400, false, &where, &why)) << why;
  // A copy: a file this process has not yet opened (megabytes: each read
  // brings in some of the file around it).
  zktest::TempDir dir;
  const std::string path = dir.File("copy.ttf");
  const std::vector<uint8_t> bytes = FileOf(where.path);
  ASSERT_GT(bytes.size(), 4u << 20);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  FontSpec mapped, whole;
  mapped.family = zkeng::AddFileFont(path, where.index, &why);
  ASSERT_FALSE(mapped.family.empty()) << why;
  whole.family = zkeng::AddMemoryFont(bytes, where.index);
  mapped.emHeight = whole.emHeight = 40;
  auto font = Font::Realise(mapped, SIZEL{600, 600}, &why);
  ASSERT_TRUE(font) << why;
  const long fileKb = static_cast<long>(bytes.size() / 1024);
  EXPECT_LT(MappedKb(path) * 4, fileKb) << MappedKb(path) << " KB of a " << fileKb << " KB file in memory";
  auto given = Font::Realise(whole, SIZEL{600, 600}, &why);
  ASSERT_TRUE(given) << why;
  Drawn fromMapping, fromWhole;
  for (const char32_t* c = kDrawnText; *c; ++c) {
    DrawGlyph(*font, *c, fromMapping);
    DrawGlyph(*given, *c, fromWhole);
  }
  EXPECT_TRUE(fromMapping == fromWhole);
  zkeng::RemoveMemoryFont(mapped.family);
  zkeng::RemoveMemoryFont(whole.family);
}

// A private font from memory: its family names it while it is registered,
// faces of one registration share one file, each registration is a file
// of its own, and a realisation outlives the removal of its family.
TEST(EngineFont, MemoryFontsAreNamedByTheirOwnFamily) {
  zkeng::FaceLocation where;
  std::string why;
  ASSERT_TRUE(zkeng::LocateFace(u"DejaVu Sans", 400, false, &where, &why)) << why;
  const std::vector<uint8_t> file = FileOf(where.path);
  ASSERT_FALSE(file.empty());
  const std::u16string first = zkeng::AddMemoryFont(file, where.index);
  const std::u16string second = zkeng::AddMemoryFont(file, where.index);
  EXPECT_NE(first, second);
  FontSpec spec;
  spec.family = first;
  spec.emHeight = 40;
  FontSpec bigger = spec;
  bigger.emHeight = 90;
  FontSpec other = spec;
  other.family = second;
  auto a = Font::Realise(spec, SIZEL{300, 300}, &why);
  ASSERT_TRUE(a) << why;
  auto b = Font::Realise(bigger, SIZEL{300, 300}, &why);
  auto c = Font::Realise(other, SIZEL{300, 300}, &why);
  ASSERT_TRUE(b && c) << why;
  EXPECT_EQ(a->Object()->iTTUniq, b->Object()->iTTUniq);
  EXPECT_NE(a->Object()->iTTUniq, c->Object()->iTTUniq);
  EXPECT_NE(a->GlyphOf(U'A'), 0u);
  ULONG size = 0;
  EXPECT_NE(FONTOBJ_pvTrueTypeFontFile(a->Object(), &size), nullptr);
  EXPECT_EQ(size, file.size());
  zkeng::RemoveMemoryFont(first);
  EXPECT_FALSE(Font::Realise(spec, SIZEL{300, 300}, &why));
  EXPECT_NE(a->Glyph(a->GlyphOf(U'A'), FO_PATHOBJ), nullptr);
  zkeng::RemoveMemoryFont(second);
}

// A private font that lets go of its bytes keeps its family but is not
// realised until they are given back; then it is the same face to a
// driver (its face and file numbers), and realisations made meanwhile
// keep their own. A mapped file's family has no bytes to let go.
TEST(EngineFont, ParkedMemoryFontsComeBackAsTheSameFace) {
  zkeng::FaceLocation where;
  std::string why;
  ASSERT_TRUE(zkeng::LocateFace(u"DejaVu Sans", 400, false, &where, &why)) << why;
  const std::vector<uint8_t> file = FileOf(where.path);
  ASSERT_FALSE(file.empty());
  FontSpec spec;
  spec.family = zkeng::AddMemoryFont(file, where.index);
  spec.emHeight = 40;
  auto before = Font::Realise(spec, SIZEL{300, 300}, &why);
  ASSERT_TRUE(before) << why;
  ASSERT_TRUE(zkeng::ParkMemoryFont(spec.family));
  EXPECT_FALSE(Font::Realise(spec, SIZEL{300, 300}, &why));
  EXPECT_NE(before->Glyph(before->GlyphOf(U'A'), FO_PATHOBJ), nullptr);
  ASSERT_TRUE(zkeng::UnparkMemoryFont(spec.family, file));
  FontSpec bigger = spec;
  bigger.emHeight = 90;
  auto after = Font::Realise(bigger, SIZEL{300, 300}, &why);
  ASSERT_TRUE(after) << why;
  EXPECT_EQ(after->Object()->iTTUniq, before->Object()->iTTUniq);
  EXPECT_EQ(after->Object()->iFile, before->Object()->iFile);
  EXPECT_EQ(after->GlyphOf(U'A'), before->GlyphOf(U'A'));
  zkeng::RemoveMemoryFont(spec.family);
  EXPECT_FALSE(zkeng::ParkMemoryFont(spec.family));
  EXPECT_FALSE(zkeng::UnparkMemoryFont(spec.family, file));
  const std::u16string mapped = zkeng::AddFileFont(where.path, where.index, &why);
  ASSERT_FALSE(mapped.empty()) << why;
  EXPECT_FALSE(zkeng::ParkMemoryFont(mapped));
  EXPECT_FALSE(zkeng::UnparkMemoryFont(mapped, file));
  zkeng::RemoveMemoryFont(mapped);
}

TEST(EngineFont, RefusesWhatItCannotHave) {
  std::string why;
  FontSpec none;
  none.family = u"No Such Family Here";
  none.emHeight = 20;
  EXPECT_FALSE(Font::Realise(none, SIZEL{300, 300}, &why));
  EXPECT_NE(why.find("No Such Family Here"), std::string::npos);
  FontSpec huge;
  huge.family = u"DejaVu Sans";
  for (LONG em : {LONG{0}, LONG{-5}, LONG{zkeng::kMaxEmHeight + 1}}) {
    huge.emHeight = em;
    EXPECT_FALSE(Font::Realise(huge, SIZEL{300, 300}, nullptr)) << em;
  }
  // Objects the engine did not make.
  FONTOBJ forged{};
  const uint32_t before = RWInputErrorCount();
  EXPECT_EQ(FONTOBJ_pifi(&forged), nullptr);
  EXPECT_EQ(FONTOBJ_pxoGetXform(&forged), nullptr);
  HGLYPH g = 1;
  PVOID data = &g;
  EXPECT_EQ(FONTOBJ_cGetGlyphs(&forged, FO_GLYPHBITS, 1, &g, &data), 0u);
  EXPECT_EQ(data, nullptr);
  ULONG size = 7;
  EXPECT_EQ(FONTOBJ_pvTrueTypeFontFile(&forged, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_GE(RWInputErrorCount(), before + 4);
  // A glyph beyond the font is empty, and said so.
  FontSpec spec;
  spec.family = u"DejaVu Sans";
  spec.emHeight = 20;
  auto font = Font::Realise(spec, SIZEL{300, 300}, nullptr);
  g = font->GlyphCount() + 5;
  const uint32_t errors = RWInputErrorCount();
  ASSERT_EQ(FONTOBJ_cGetGlyphs(font->Object(), FO_GLYPHBITS, 1, &g, &data), 1u);
  EXPECT_EQ(static_cast<GLYPHDATA*>(data)->gdf.pgb->sizlBitmap.cx, 0);
  EXPECT_GT(RWInputErrorCount(), errors);
  EXPECT_EQ(FONTOBJ_cGetGlyphs(font->Object(), 7, 1, &g, &data), 0u);
}

// A square glyph of the given side in design units, from the origin.
zktest::Bytes SquareGlyph(int side) {
  zktest::Bytes g;
  zktest::PutBE16(g, 1);
  for (int v : {0, 0, side, side}) zktest::PutBE16(g, static_cast<uint16_t>(v));
  zktest::PutBE16(g, 3);  // end point of the contour
  zktest::PutBE16(g, 0);  // no instructions
  for (int i = 0; i < 4; ++i) g.push_back(0x01);  // on-curve, 16-bit deltas
  for (int dx : {0, side, 0, -side}) zktest::PutBE16(g, static_cast<uint16_t>(dx));
  for (int dy : {0, 0, side, 0}) zktest::PutBE16(g, static_cast<uint16_t>(dy));
  return g;
}

TEST(EngineFont, GlyphImagesStayWithinAFewEms) {
  // The em is units-per-em design units; a square of the side given is
  // rendered at a 24-pixel em, or refused when it spans far more than that.
  struct Case {
    uint16_t unitsPerEm;
    int side;
    bool image;
  } const kCases[] = {
      {2048, 2048, true},    // one em
      {2048, 30000, true},   // about fifteen: still an image
      {16, 16000, false},    // a thousand ems: 24000 pixels a side
      {64, 16000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.unitsPerEm << " units an em, side " << c.side);
    zktest::FontBuilder builder;
    builder.glyphs = {zktest::SimpleGlyph(), SquareGlyph(c.side)};
    builder.codes = {{u'A', 1}};
    auto tables = builder.Tables();
    zktest::SetBE16(tables["head"], 18, c.unitsPerEm);
    FontSpec spec;
    spec.emHeight = 24;
    std::string why;
    auto font = Font::RealiseImage(zktest::SfntOf(tables), 0, spec, SIZEL{300, 300}, &why);
    ASSERT_TRUE(font) << why;
    const uint32_t errors = RWInputErrorCount();
    HGLYPH g = 1;
    PVOID data = nullptr;
    ASSERT_EQ(FONTOBJ_cGetGlyphs(font->Object(), FO_GLYPHBITS, 1, &g, &data), 1u);
    const GLYPHBITS* bits = static_cast<GLYPHDATA*>(data)->gdf.pgb;
    const LONG pixels = static_cast<LONG>(std::lround(24.0 * c.side / c.unitsPerEm));
    if (c.image) {
      EXPECT_NEAR(bits->sizlBitmap.cx, pixels, 2);
      EXPECT_NEAR(bits->sizlBitmap.cy, pixels, 2);
      EXPECT_EQ(RWInputErrorCount(), errors);
    } else {
      EXPECT_EQ(bits->sizlBitmap.cx, 0);
      EXPECT_EQ(bits->sizlBitmap.cy, 0);
      EXPECT_GT(RWInputErrorCount(), errors);
    }
    // The outline is the font's own whatever its size.
    ASSERT_EQ(FONTOBJ_cGetGlyphs(font->Object(), FO_PATHOBJ, 1, &g, &data), 1u);
    EXPECT_NE(static_cast<GLYPHDATA*>(data)->gdf.ppo, nullptr);
  }
}

TEST(EngineFont, CodePageServices) {
  USHORT oem = 0, ansi = 0;
  EngGetCurrentCodePage(&oem, &ansi);
  EXPECT_EQ(ansi, GetACP());
  EXPECT_EQ(oem, GetOEMCP());

  struct Row {
    UINT cp;
    std::string bytes;
    std::u16string text;
  } rows[] = {{1252, "caf\xE9", u"caf\u00E9"},
              {932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
              {1251, "\xCC\xE8\xF0", u"\u041C\u0438\u0440"}};
  for (const Row& r : rows) {
    WCHAR wide[16];
    EXPECT_EQ(EngMultiByteToWideChar(r.cp, wide, sizeof wide, r.bytes.data(), static_cast<INT>(r.bytes.size())),
              static_cast<INT>(r.text.size() * 2))
        << r.cp;
    EXPECT_EQ(std::u16string(wide, r.text.size()), r.text);
    char narrow[16];
    EXPECT_EQ(EngWideCharToMultiByte(r.cp, r.text.data(), static_cast<INT>(r.text.size() * 2), narrow, sizeof narrow),
              static_cast<INT>(r.bytes.size()));
    EXPECT_EQ(std::string(narrow, r.bytes.size()), r.bytes);
  }
  // No room, or a character the code page lacks: -1.
  WCHAR one[1];
  EXPECT_EQ(EngMultiByteToWideChar(1252, one, 2, "ab", 2), -1);
  char small[4];
  EXPECT_EQ(EngWideCharToMultiByte(1252, u"\u65E5", 2, small, 4), -1);

  // The ANSI conversion replaces what it lacks and stops where the room ends.
  char out[8];
  ULONG written = 0;
  EngUnicodeToMultiByteN(out, sizeof out, &written, u"a\u65E5\u00E9", 6);
  ASSERT_EQ(written, 3u);
  EXPECT_EQ(std::string(out, 3), "a?\xE9");
  EngUnicodeToMultiByteN(out, 2, &written, u"abcd", 8);
  EXPECT_EQ(written, 2u);
}

}  // namespace engine_font_test
}  // namespace
