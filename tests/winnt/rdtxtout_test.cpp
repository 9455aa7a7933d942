// Text output of the rendering device: one engine string in one engine
// font becomes one text graphic, with the font the device chooses for it,
// checked on what the device sends into the job stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drawdev.h"
#include "jobstream/bundle.h"
#include "jobstream/dlface.h"
#include "jobstream/font.h"
#include "jobstream/fontcach.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "platform/engine/engfont.h"
#include "winnt/ttflplnt.h"
#include "winnt/txtfntrc.h"

namespace {
namespace rdtxtout_test {

using zktest::DrawingFixture;

// A mix carries the foreground operation in its low byte and the background operation in the next
// one. Both are copy here, which gives 0x0D0D.
constexpr MIX kCopy = R2_COPYPEN | (R2_COPYPEN << 8);

// The em height is in device pixels at 600 dpi, so 12 points are 12 * 600 / 72 = 100. The
// escapement is in tenths of a degree. A failure is reported with the engine's reason and gives an
// empty pointer.
std::shared_ptr<zkeng::Font> Realise(const char16_t* family, LONG em, LONG escapement = 0) {
  zkeng::FontSpec spec;
  spec.family = family;
  spec.emHeight = em;
  spec.escapement = escapement;
  std::string why;
  auto font = zkeng::Font::Realise(spec, SIZEL{600, 600}, &why);
  EXPECT_TRUE(font) << why;
  return font;
}

// An engine string of the text in the font, one glyph a character at
// positions 40 pixels apart from (100, 500).
struct EngineString {
  EngineString(zkeng::Font& font, const std::u16string& text, bool ownPositions = true) {
    std::vector<POINTL> at;
    for (size_t i = 0; i < text.size(); ++i) at.push_back(POINTL{100 + 40 * LONG(i), 500});
    s = zkeng::CreateString(text, at, RECTL{100, 450, 100 + 40 * LONG(text.size()), 520});
    // CreateString gets only characters and positions, so the glyph handles are filled in from the
    // font. They matter because bitmap fonts print handles instead of characters.
    for (size_t i = 0; i < text.size(); ++i) s->glyphs[i].hg = font.GlyphOf(text[i]);
    s->codePage = font.CodePage();
    // Without the glyph array in the string record, the device has to enumerate the glyphs to
    // learn their positions, which is the other path through text output.
    if (!ownPositions) s->so.pgp = nullptr;
  }
  ~EngineString() { zkeng::DeleteString(s); }
  STROBJ* So() { return &s->so; }
  zkeng::String* s;
};

class TextOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool member must already have become the process's instance when the fixture opens,
    // since TrueType fonts look their files up there.
    ASSERT_EQ(GTTFontFilePool::Instance(), &pool_);
    ASSERT_EQ(fixture_.Open(1), "");
  }
  void TearDown() override {
    // The device side lets go of each engine font while the fixture's device and the font objects
    // still exist. The members are destroyed only after this.
    for (auto& f : fonts_) GRenderDevice::DestroyFont(f->Object());
  }
  zktest::DrawingDevice& Device() { return fixture_.Device(); }
  // The font is kept until the end of the test. The returned reference stays good when more fonts
  // are added, because the vector moves shared pointers and not the fonts.
  zkeng::Font& Font(const char16_t* family, LONG em, LONG escapement = 0) {
    fonts_.push_back(Realise(family, em, escapement));
    return *fonts_.back();
  }
  // The device's own text output (the fixture's device only records it).
  BOOL Print(STROBJ* str, zkeng::Font& font, RECTL* extra = nullptr, RECTL* opaque = nullptr, MIX mix = kCopy) {
    BRUSHOBJ* fore = fixture_.SolidBrush(0x000000);
    BRUSHOBJ* back = fixture_.SolidBrush(0xFFFF00);
    POINTL origin{0, 0};
    return Device().GRenderDevice::TextOut(str, font.Object(), nullptr, extra, opaque, fore, back, &origin, mix);
  }
  // Null when nothing was sent or when the latest graphic is no text. The result is borrowed from
  // the device's record, so use it before that record is cleared.
  const GTextGraphic* Last() {
    if (fixture_.Device().graphics.empty()) return nullptr;
    const GCommand* c = fixture_.Device().graphics.back().Get();
    return c && c->IsKindOf(GTextGraphic::kClassId) ? static_cast<const GTextGraphic*>(c) : nullptr;
  }
  // Accepts null, so that Last() can be passed in directly and one null check in the test covers
  // both failures. The first string among the children is returned.
  static const GTextStringGraphic* StringOf(const GTextGraphic* text) {
    for (uint32_t i = 0; text && i < text->GetChildCount(); ++i) {
      const GGraphic* g = text->ChildAt(i);
      if (g && g->IsKindOf(GTextStringGraphic::kClassId)) return static_cast<const GTextStringGraphic*>(g);
    }
    return nullptr;
  }
  // The x positions of the string's characters.
  static std::vector<int32_t> Xs(const GTextStringGraphic* s) {
    std::vector<int32_t> xs;
    int32_t x = s->GetOrigin().x;
    for (uint32_t i = 0; i < s->GetText()->GetLength(); ++i) {
      xs.push_back(x);
      // Positions are running sums of the origin and the advances: an origin of 100 with advances
      // of 40 gives 100, 140, 180. The last character's advance is added but not reported.
      x += s->GetEscapements()->GetXAdvance(i);
    }
    return xs;
  }

  // TrueType fonts take their files from the process's pool.
  GTTFontFilePoolNT pool_;
  // Declared after the pool and so destroyed before it, which keeps the font files available for
  // as long as the device exists.
  DrawingFixture fixture_;
  std::vector<std::shared_ptr<zkeng::Font>> fonts_;
};

TEST_F(TextOutput, OneTextGraphicHoldsTheBackgroundTheStringAndTheExtraRectangles) {
  zkeng::Font& font = Font(u"DejaVu Sans", 100);
  struct Case {
    const char* name;
    // An all-zero rectangle ends the list. Rectangles behind it must not be printed, which the
    // case with the terminator first checks.
    std::vector<RECTL> extra;  // the terminator included
    bool opaque;
    size_t rectangles;         // extra rectangles expected
  } cases[] = {
      {"two extra rectangles", {{100, 510, 260, 515}, {100, 480, 260, 486}, {0, 0, 0, 0}}, false, 2},
      {"the terminator first", {{0, 0, 0, 0}, {100, 510, 260, 515}}, false, 0},
      {"no array", {}, false, 0},
      {"an opaque background", {}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the record keeps a case that sends nothing from passing on the graphic of the case
    // before.
    Device().graphics.clear();
    EngineString str(font, u"Text");
    std::vector<RECTL> extra = c.extra;
    RECTL opaque{90, 440, 280, 530};
    // An empty vector is passed as a null pointer, which is a different input from an array that
    // starts with its terminator. Neither adds a rectangle.
    ASSERT_EQ(Print(str.So(), font, extra.empty() ? nullptr : extra.data(), c.opaque ? &opaque : nullptr), TRUE);
    const GTextGraphic* text = Last();
    ASSERT_NE(text, nullptr);
    // One string, the background if asked for, and the extra rectangles: two extras without a
    // background make three children. The checks below also fix their order, because the
    // background has to lie under the text while the extras follow it.
    ASSERT_EQ(text->GetChildCount(), (c.opaque ? 2u : 1u) + c.rectangles);
    uint32_t at = 0;
    if (c.opaque) {
      const GGraphic* back = text->ChildAt(at++);
      ASSERT_TRUE(back->IsKindOf(GRectangleGraphic::kClassId));
      EXPECT_EQ(back->GetBundle()->GetRasterOperation()->GetOperation(), 0x00F0);
    }
    EXPECT_TRUE(text->ChildAt(at++)->IsKindOf(GTextStringGraphic::kClassId));
    for (; at < text->GetChildCount(); ++at) {
      const GGraphic* rect = text->ChildAt(at);
      ASSERT_TRUE(rect->IsKindOf(GRectangleGraphic::kClassId));
      EXPECT_EQ(rect->GetBundle()->GetRasterOperation()->GetOperation(), 0x00FC);
    }
  }
}

TEST_F(TextOutput, PositionsCodesAndRasterOperation) {
  zkeng::Font& font = Font(u"DejaVu Sans", 100);
  {
    SCOPED_TRACE("more glyphs enumerated than the string counts");
    EngineString str(font, u"ABCDE", false);
    // The glyph records still number five, but the string's count says three. The device must stop
    // at the count and not print whatever the enumeration delivers.
    str.So()->cGlyphs = 3;
    ASSERT_EQ(Print(str.So(), font), TRUE);
    const GTextStringGraphic* s = StringOf(Last());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetText()->GetLength(), 3u);
    EXPECT_EQ(Xs(s), (std::vector<int32_t>{100, 140, 180}));
    EXPECT_EQ(s->GetText()->GetCharAt(2), u'C') << "the string's own characters";
    EXPECT_EQ(s->GetText()->GetEncoding(), 16);
  }
  {
    SCOPED_TRACE("a fixed increment, reversed");
    EngineString str(font, u"ABCD");
    str.So()->ulCharInc = 25;
    // With a fixed increment only the first glyph's position counts, and the reversed flag makes
    // the text run to the left: 100, then 75, 50 and 25. The 40-pixel positions stored in the
    // glyphs must be ignored.
    str.So()->flAccel = SO_HORIZONTAL | SO_REVERSED;
    ASSERT_EQ(Print(str.So(), font), TRUE);
    const GTextStringGraphic* s = StringOf(Last());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Xs(s), (std::vector<int32_t>{100, 75, 50, 25}));
    EXPECT_EQ(s->GetOrigin().y, 500);
  }
  {
    SCOPED_TRACE("mix 0x0D0D");
    EngineString str(font, u"AB");
    // Written as a number, this is the same mix as kCopy. The case pins down the operation that an
    // ordinary copy sends with the string.
    ASSERT_EQ(Print(str.So(), font, nullptr, nullptr, 0x0D0D), TRUE);
    const GTextStringGraphic* s = StringOf(Last());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetBundle()->GetRasterOperation()->GetOperation(), 0xA0F0);
  }
  {
    SCOPED_TRACE("positions beyond 16 bits are held at the limit");
    EngineString str(font, u"AB");
    str.s->glyphs[1].ptl.x = 1 << 20;
    // The layout flags are cleared because the moved glyph no longer fits a regular layout, so the
    // positions are taken one by one. The second glyph asks for 1048576 and is held at 32767, an
    // advance of 32667 from 100.
    str.So()->flAccel = 0;
    ASSERT_EQ(Print(str.So(), font), TRUE);
    const GTextStringGraphic* s = StringOf(Last());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Xs(s).back(), 32767);
  }
}

TEST_F(TextOutput, TheFontFollowsSizeFaceSlotAndEngineIdentity) {
  struct Case {
    const char* name;
    const char16_t* family;
    LONG em;
    LONG escapement;
    int32_t kind;        // the renderer font's kind
    // Tested through bit 2 of the font's style flags.
    bool resident;       // mode 2: the printer's font
    const char* face;
  } cases[] = {
      // 600 dpi: 9 points are 75 pixels, under the size rule's 83; 12 are 100.
      {"9 points", u"DejaVu Sans", 75, 0, GFont::kBitmapFont, false, "DejaVu Sans"},
      {"12 points", u"DejaVu Sans", 100, 0, GFont::kTrueTypeFont, false, "DejaVu Sans"},
      {"a vertical face", u"@IPAGothic", 100, 2700, GFont::kBitmapFont, false, "IPAGothic"},
      {"turned a quarter", u"DejaVu Sans", 100, 900, GFont::kTrueTypeFont, false, "DejaVu Sans"},
      // Mirrored scales the printer cannot make, but the size rule decides.
      {"turned a half", u"DejaVu Sans", 100, 1800, GFont::kTrueTypeFont, false, "DejaVu Sans"},
      {"a resident face", u"Courier", 100, 0, GFont::kTrueTypeFont, true, "Courier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vertical face has an em of 100 and would pass the size rule, yet it must come out as a
    // bitmap font. Turning alone does not have that effect: the faces turned by 900 and 1800 stay
    // TrueType.
    zkeng::Font& font = Font(c.family, c.em, c.escapement);
    EngineString str(font, u"Ab");
    ASSERT_EQ(Print(str.So(), font), TRUE);
    const GTextStringGraphic* s = StringOf(Last());
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->GetFont(), nullptr);
    EXPECT_EQ(s->GetFont()->GetFontKind(), c.kind);
    EXPECT_EQ((s->GetFont()->GetStyleFlags() & 2) != 0, c.resident);
    // The printed face name has lost its leading @. The fact that the face is vertical survives in
    // the font's own flag, checked next.
    EXPECT_EQ(std::string(s->GetFont()->GetFaceName().Data()), c.face);
    // Vertical follows from the @ in the family name and not from the escapement, so the turned
    // fonts must report false.
    EXPECT_EQ(s->GetFont()->IsVertical() != 0, c.family[0] == u'@');
    // Bitmap fonts print glyph handles.
    EXPECT_EQ(s->GetText()->GetEncoding(), c.kind == GFont::kBitmapFont ? 1 : 16);
  }
}

// A printer font prints the characters of its character sets only: a
// string with any other goes in the job's own font, so that every character
// prints, and the next string it covers goes to the printer font again.
TEST_F(TextOutput, APrinterFontTakesOnlyTheCharactersItHas) {
  struct Case {
    const char16_t* text;
    bool resident;
  } cases[] = {
      {u"Ab", true},
      {u"\u00e9\u20ac", true},   // Western characters beyond ASCII
      {u"A\u0416", false},        // a Cyrillic letter
      {u"\u2603", false},
      {u"Ab", true},
  };
  // One engine font serves all the strings, and their order matters. The last case repeats the
  // first to show that falling back for one string does not bind the engine font to the
  // replacement.
  zkeng::Font& font = Font(u"Courier", 100);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EngineString str(font, c.text);
    ASSERT_EQ(Print(str.So(), font), TRUE);
    const GTextStringGraphic* s = StringOf(Last());
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->GetFont(), nullptr);
    EXPECT_EQ((s->GetFont()->GetStyleFlags() & 2) != 0, c.resident);
  }
}

TEST_F(TextOutput, FontsAreCachedByEngineIdentityAndMadeAnewWithout) {
  zkeng::Font& font = Font(u"DejaVu Serif", 100);
  GFontCache* cache = Device().GetFontCache();
  ASSERT_NE(cache, nullptr);
  // The count is compared with a starting value, so fonts that were cached before this test do not
  // matter.
  const uint32_t before = cache->GetCount(GFontCache::kText);
  const GFontImp* records[2] = {};
  for (int i = 0; i < 2; ++i) {
    EngineString str(font, u"Ab");
    ASSERT_EQ(Print(str.So(), font), TRUE);
    // The record is the shared part behind a font, so equal addresses mean that the same font was
    // used again, even though each text graphic has its own GFont.
    records[i] = StringOf(Last())->GetFont()->GetRecord();
  }
  EXPECT_EQ(records[0], records[1]) << "one font for the engine font's slot";
  EXPECT_EQ(cache->GetCount(GFontCache::kText), before + 1);

  const ULONG uniq = font.Object()->iUniq;
  // An engine identity of zero tells the device that the font cannot be recognised again. Each
  // call must then make a font of its own and leave the cache count alone.
  font.Object()->iUniq = 0;
  for (int i = 0; i < 2; ++i) {
    EngineString str(font, u"Ab");
    ASSERT_EQ(Print(str.So(), font), TRUE);
    records[i] = StringOf(Last())->GetFont()->GetRecord();
  }
  // The identity is put back before the checks, because TearDown hands this same object to
  // DestroyFont.
  font.Object()->iUniq = uniq;
  EXPECT_NE(records[0], records[1]) << "a font without identity is made for each call";
  EXPECT_EQ(cache->GetCount(GFontCache::kText), before + 1) << "and never cached";
}

TEST_F(TextOutput, PeripheralFailuresAndUnknownFonts) {
  zkeng::Font& font = Font(u"DejaVu Sans", 100);
  {
    EngineString str(font, u"Ab");
    // The changes are made to a copy, so the engine font itself stays printable for the second
    // half. The cleared consumer pointer keeps the copy from carrying any data of the device.
    FONTOBJ device = *font.Object();
    device.flFontType = DEVICE_FONTTYPE;
    device.pvConsumer = nullptr;
    POINTL origin{0, 0};
    // FALSE declines a font the device does not handle. It is distinct from the DDI_ERROR below,
    // which reports that sending failed.
    EXPECT_EQ(Device().GRenderDevice::TextOut(str.So(), &device, nullptr, nullptr, nullptr,
                                              fixture_.SolidBrush(0), nullptr, &origin, kCopy),
              FALSE)
        << "neither TrueType nor raster";
  }
  // From here on the fixture's device answers with an error. The document then ends in the failed
  // state, so this part has to come last.
  Device().answer = 601;
  EngineString str(font, u"Ab");
  // The last error is reset so that a value found afterwards must come from this call.
  EngSetLastError(0);
  EXPECT_EQ(Print(str.So(), font), DDI_ERROR);
  EXPECT_NE(EngGetLastError(), 0u);
  EXPECT_EQ(Device().GetDocumentState(), GRenderDevice::kStateFailed);
}

TEST_F(TextOutput, FontEscapesNameAndDownloadTheFace) {
  zkeng::Font& sans = Font(u"DejaVu Sans", 100);
  char name[64] = {};
  EXPECT_EQ(Device().GetFontName(sans.Object(), 0, name, sizeof name), 1u);
  // The name has seven characters, of which the first and the last three are checked. The font
  // number in between is left open, since it is not fixed by the test.
  ASSERT_EQ(std::strlen(name), 7u) << name;
  EXPECT_EQ(name[0], 'F');
  EXPECT_STREQ(name + 4, "000") << "a downloaded font by its number";
  // Applications ask through the font escapes: 513 names, 514 downloads.
  char again[64] = {};
  EXPECT_EQ(Device().FontManagement(sans.Object(), 513, 0, nullptr, sizeof again, again), 1u);
  EXPECT_STREQ(again, name) << "the same number for the same font";

  // The face goes once: the font keeps the mark of its download.
  auto sent = [&] {
    // FindFontForEscape hands over a font that the caller must delete. If none is found, 99 is
    // returned, which fails the checks for 0 and for 1 alike.
    std::unique_ptr<GFont> found(Device().FindFontForEscape(sans.Object()));
    return found ? found->GetBackEndValue32() : 99u;
  };
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(Device().FontManagement(sans.Object(), 514, 0, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(sent(), 1u);
  // Asking again for a face that was already sent still reports success, so applications need not
  // keep track of downloads themselves.
  EXPECT_EQ(Device().DownloadFace(sans.Object()), 1u);
  EXPECT_EQ(Device().GetDocumentState(), GRenderDevice::kStateInDocument) << "the job goes on";
  FONTOBJ device = *sans.Object();
  device.flFontType = DEVICE_FONTTYPE;
  device.pvConsumer = nullptr;
  EXPECT_EQ(Device().FindFontForEscape(&device), nullptr);
}

// ---- the tables -----------------------------------------------------------------

TEST(TextTables, AngleFromVector) {
  // The angle is measured from the positive b axis towards positive a, in whole degrees from 0 up
  // to 359. (100, 0) is 90, and (1732, 1000) is 60 because the ratio is close to the tangent of
  // 60. A vector without length gives 0 instead of an error.
  struct Case {
    int64_t a, b;
    int32_t degrees;
  } cases[] = {
      {0, 100, 0},      {100, 0, 90},        {0, -100, 180},     {-100, 0, 270},   {100, 100, 45},
      {100, -100, 135}, {-100, -100, 225},   {-100, 100, 315},   {1732, 1000, 60}, {0, 0, 0},
      // Beyond 16 bits: halved first, multiplied in 64 bits.
      {int64_t{1} << 40, int64_t{1} << 40, 45}, {-(int64_t{3} << 33), int64_t{3} << 33, 315},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GRenderDevice::AngleFromVector(c.a, c.b), c.degrees) << c.a << ", " << c.b;
  }
}

TEST(TextTables, CharacterSets) {
  // Pages without a set of their own here, 437 and 0, give 255.
  const struct {
    uint32_t page, set;
  } pages[] = {{1252, 0}, {932, 128}, {936, 134}, {949, 129}, {950, 136}, {1251, 204}, {437, 255}, {0, 255}};
  for (const auto& c : pages) EXPECT_EQ(GRenderDevice::CodePageToCharSet(c.page), c.set) << c.page;
  // Set 134 needs the face name to decide: SimSun gives 19, and a name containing GB2312 gives 18.
  // Double-byte spellings count too, but the same lead followed by 99 falls back to 19. An unknown
  // set such as 99 gives 0.
  const struct {
    uint32_t set;
    const char* face;
    int32_t code;
  } sets[] = {{0, "Arial", 4},         {2, "Symbol", 3},          {128, "MS Gothic", 17},
              {134, "SimSun", 19},     {134, "@SimSun GB2312", 18}, {134, "x\xA3\xC7\xA3\xC2" "2312", 18},
              {134, "\xA3\xC7\xA3\xC2\xA3\xB2\xA3\xB3\xA3\xB1\xA3\xB2", 18}, {134, "\xA3\xC7\xA3\xC2" "99", 19},
              {238, "", 5},            {99, "", 0}};
  for (const auto& c : sets) {
    EXPECT_EQ(GRenderDevice::CharSetToCodeSet(c.set, c.face, std::strlen(c.face)), c.code) << c.set << " " << c.face;
  }
}

TEST(TextTables, CoverageTable) {
  // Two segments: 0x20-0x7E and 0x3000-0x30FF, then the closing 0xFFFF.
  const uint16_t table[] = {15, 6, 4, 1, 2, 0x7E, 0x30FF, 0xFFFF, 0, 0x20, 0x3000, 0xFFFF};
  // The second word is twice the number of segments, so 6 stands for three. The end codes begin at
  // word 5, and one unused word separates them from the start codes, as in a TrueType segment map.
  const size_t words = sizeof table / sizeof table[0];
  // Both ends of a segment belong to it, hence the neighbours 0x1F and 0x7F. 0x4E00 is past the
  // second segment, and the next end code is 0xFFFF, whose segment also starts there, so it is not
  // covered.
  const struct {
    uint16_t c;
    bool covered;
  } cases[] = {{0x1F, false}, {0x20, true}, {0x7E, true}, {0x7F, false}, {0x3042, true}, {0x4E00, false}};
  for (const auto& c : cases) EXPECT_EQ(GRenderDevice::IsCovered(table, words, c.c), c.covered) << c.c;
  // A table that claims more segments than it holds covers nothing.
  uint16_t lying[words];
  std::memcpy(lying, table, sizeof table);
  // 400 claims 200 segments in a table of 12 words. The character asked for next is covered by the
  // unchanged table, so the refusal is due to the count.
  lying[1] = 400;
  EXPECT_FALSE(GRenderDevice::IsCovered(lying, words, 0x20));
  EXPECT_FALSE(GRenderDevice::IsCovered(nullptr, 0, 0x20));
  // Many segments: the narrowed search finds the same ones.
  std::vector<uint16_t> big = {0, 40, 32, 4, 8};
  // Segment i runs from i * 100 to i * 100 + 10, so 1305 lies in segment 13, while 1350 falls
  // between two segments. The last one ends at 1910, and with no closing 0xFFFF here, 5000 must
  // run off the end without a match.
  for (uint16_t i = 0; i < 20; ++i) big.push_back(static_cast<uint16_t>(i * 100 + 10));
  big.push_back(0);
  for (uint16_t i = 0; i < 20; ++i) big.push_back(static_cast<uint16_t>(i * 100));
  // The first word is the table's size in words, known only now: 5 + 20 + 1 + 20 = 46.
  big[0] = static_cast<uint16_t>(big.size());
  EXPECT_TRUE(GRenderDevice::IsCovered(big.data(), big.size(), 1305));
  EXPECT_FALSE(GRenderDevice::IsCovered(big.data(), big.size(), 1350));
  EXPECT_FALSE(GRenderDevice::IsCovered(big.data(), big.size(), 5000));
}

}  // namespace rdtxtout_test
}  // namespace
