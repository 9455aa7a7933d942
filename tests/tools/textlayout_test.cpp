// A text file's layout on pages: where lines wrap, where blank lines and
// form feeds put the text, and the inputs that end the layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win/codepage.h"
#include "support/pcltext.h"
#include "support/render.h"
#include "support/rendjob.h"
#include "documents/textfile.h"

namespace {
namespace textlayout_test {

class TextLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(job_.Open(job_.DevMode(zktest::GraphicsSettings(1)))) << job_.Host().Failure();
    font_.family = u"DejaVu Sans Mono";
    font_.emHeight = 100;
    std::shared_ptr<zkeng::Font> font = job_.Host().RealiseFont(font_);
    ASSERT_TRUE(font);
    const GDIINFO& gdi = job_.Host().GdiInfo();
    const double advance = double(font->Glyph(font->GlyphOf(u'x'), FO_GLYPHBITS)->ptqD.x) / 4294967296.0;
    columns_ = static_cast<size_t>((gdi.ulHorzRes - gdi.ulLogPixelsX) / advance);
    pitch_ = std::lround(font_.emHeight * 1.2);
    lines_ = static_cast<size_t>((gdi.ulVertRes - gdi.ulLogPixelsY) / pitch_);
  }

  // The pages as text: each page's lines "slot:text" joined by '|'.
  std::vector<std::string> Pages(const std::string& text, std::string& error, int maxPages = 9999) {
    std::vector<zkdoc::TextPage> pages;
    error.clear();
    zkdoc::LayOutText(job_.Host(), text, font_, pages, error, maxPages);
    std::vector<std::string> shown;
    for (const zkdoc::TextPage& page : pages) {
      std::string s;
      for (const zkdoc::TextLine& line : page) {
        const long slot = (line.origin.y - first_) / pitch_;
        if (!s.empty()) s += '|';
        s += std::to_string(slot) + ":" + zkwin::Utf16ToUtf8(line.text);
        EXPECT_EQ(line.origin.x, static_cast<LONG>(job_.Host().GdiInfo().ulLogPixelsX / 2));
      }
      shown.push_back(s);
    }
    return shown;
  }

  zktest::RenderingJob job_;
  zkeng::FontSpec font_;
  size_t columns_ = 0;
  size_t lines_ = 0;
  long pitch_ = 1;
  long first_ = 0;
};

TEST_F(TextLayout, LinesWrapAtSpacesAndPagesKeepTheirText) {
  // The first line's baseline: the top margin and the font's ascent.
  {
    std::string error;
    std::vector<zkdoc::TextPage> pages;
    ASSERT_TRUE(zkdoc::LayOutText(job_.Host(), "x", font_, pages, error)) << error;
    ASSERT_EQ(pages.size(), 1u);
    first_ = pages[0][0].origin.y;
  }
  ASSERT_GT(columns_, 40u);
  ASSERT_GT(lines_, 10u);
  const std::string full(columns_, 'a');
  const std::string blanks(lines_ + 4, '\n');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> pages;
    const char* error = "";
    int maxPages = 9999;
  } cases[] = {
      {"a word that does not fit starts the next line, without the space",
       full.substr(4) + " unless", {"0:" + full.substr(4) + "|1:unless"}},
      {"spaces at the wrap are dropped", full.substr(2) + "     word", {"0:" + full.substr(2) + "|1:word"}},
      {"a word that ends at the edge", full + " b", {"0:" + full + "|1:b"}},
      {"a word longer than the line is broken where it reaches the edge", full + full + "xyz",
       {"0:" + full + "|1:" + full + "|2:xyz"}},
      {"words after a long word", "go " + full + "tail end", {"0:go|1:" + full + "|2:tail end"}},
      {"indentation of a line is kept", "    indented\n\tand tabbed", {"0:    indented|1:        and tabbed"}},
      {"tabs stop every eight columns", "ab\tc\tdefghijkl\tm", {"0:ab      c       defghijkl       m"}},
      {"carriage returns and other control characters are left out", "a\r\nb\x01" "c\r\n", {"0:a|1:bc"}},
      {"a byte-order mark is not text", "\xEF\xBB\xBFhello", {"0:hello"}},
      {"an empty text is one empty page", "", {""}},
      {"blank lines at the top of a page stay blank lines there", "a" + blanks + "LOSTLINE",
       {"0:a", "4:LOSTLINE"}},
      {"blank lines at the end make no page", "a" + blanks + blanks, {"0:a"}},
      {"a form feed starts a page", "a\fb", {"0:a", "0:b"}},
      {"form feeds in a row leave an empty page", "a\n\f\fb", {"0:a", "", "0:b"}},
      {"a form feed at the end leaves no page", "a\n\n\f", {"0:a"}},
      {"characters beyond 16 bits are one character", "x\xF0\x9F\x98\x80y", {"0:x\xF0\x9F\x98\x80y"}},
      {"pages beyond the limit end the text", std::string(lines_ * 2 + 1, '\n') + "x", {},
       "the text needs more than 2 pages", 2},
      {"blank lines beyond every page end a runaway text", std::string(lines_ * 3 + 1, '\n'), {},
       "the text needs more than 3 pages", 3},
      {"bytes that are not UTF-8 are named by line and column", "ok\nab\xFF" "c", {},
       "the text is not UTF-8 at line 2, column 3"},
      {"a truncated sequence at the end", "ok \xE6\x97", {}, "not UTF-8 at line 1, column 4"},
      {"an encoded surrogate", "\xED\xA0\x80", {}, "not UTF-8 at line 1, column 1"},
      {"a NUL byte is no text", std::string("ab\0c", 4), {}, "a NUL byte at line 1, column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const std::vector<std::string> pages = Pages(c.text, error, c.maxPages);
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(pages, c.pages);
  }
}

// Positions in 64 bits: a great many blank lines at the largest size end as
// too many pages, not as an overflow (UBSan checks the arithmetic).
TEST_F(TextLayout, MillionsOfBlankLinesAtALargeSizeEndCleanly) {
  font_.emHeight = 600;
  std::string error;
  const std::vector<std::string> pages = Pages(std::string(3000000, '\n') + "x", error);
  EXPECT_NE(error.find("needs more than 9999 pages"), std::string::npos) << error;
  EXPECT_TRUE(pages.empty());
}

// Every word of a paragraph comes back whole and in order, each line within
// the width, none starting with a space.
TEST_F(TextLayout, NoWordIsSplitWhereASpaceWas) {
  std::string text;
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    words.push_back(std::string(size_t(1 + (i * 7) % 13), char('a' + i % 26)));
    text += words.back() + (i % 5 == 0 ? "  " : " ");
  }
  std::string error;
  std::vector<zkdoc::TextPage> pages;
  ASSERT_TRUE(zkdoc::LayOutText(job_.Host(), text, font_, pages, error)) << error;
  std::vector<std::string> back;
  for (const zkdoc::TextPage& page : pages) {
    for (const zkdoc::TextLine& line : page) {
      const std::string s = zkwin::Utf16ToUtf8(line.text);
      EXPECT_LE(s.size(), columns_);
      EXPECT_NE(s.front(), ' ') << s;
      size_t at = 0;
      while (at < s.size()) {
        const size_t end = s.find(' ', at);
        if (end != at) back.push_back(s.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
      }
    }
  }
  EXPECT_EQ(back, words);
}

// Characters the selected face lacks come from the face fontconfig falls
// back on, each run of them in a font of its own in the job; a character no
// face has is the face's missing glyph, and counted.
TEST_F(TextLayout, CharactersTheFaceLacksComeFromAFallbackFace) {
  zkeng::Host& host = job_.Host();
  ASSERT_TRUE(host.StartDoc(u"Fallback"));
  ASSERT_TRUE(host.StartPage());
  const uint64_t before = host.MissingGlyphs();
  // Latin, Chinese, Japanese kana, Latin again, and a noncharacter that no
  // face has.
  const std::u16string text = u"ab\u6C49\u5B57\u3072\u3089cd\uFDD0";
  ASSERT_TRUE(host.TextOut(font_, text, POINTL{600, 600}, zkeng::BrushSpec::Solid(0))) << host.Failure();
  EXPECT_EQ(host.MissingGlyphs(), before + 1);
  std::shared_ptr<zkeng::Font> own = host.RealiseFont(font_);
  std::shared_ptr<zkeng::Font> han = host.FontFor(font_, U'\u6C49');
  ASSERT_TRUE(own && han);
  EXPECT_NE(han, own);
  EXPECT_NE(han->GlyphOf(U'\u6C49'), 0u);
  EXPECT_EQ(host.FontFor(font_, U'a'), own);
  EXPECT_EQ(host.FontFor(font_, U'\uFDD0'), own);
  ASSERT_TRUE(host.EndPage() && host.EndDoc()) << host.Failure();
  host.Disable();
  const zktest::TextReading read = zktest::ReadText(job_.JobBytes());
  ASSERT_TRUE(read.Ok()) << read.error;
  // The Chinese and Japanese characters in a soft font of their own, apart
  // from the Latin letters'; every glyph downloaded.
  std::vector<int> fonts;
  for (const zktest::PlacedGlyph& g : read.glyphs) fonts.push_back(g.fontId);
  ASSERT_EQ(fonts.size(), 9u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(read.CharacterOf(read.glyphs[i])) << "code " << read.glyphs[i].code << " in font " << fonts[i];
  }
  EXPECT_EQ(fonts[0], fonts[1]);
  for (size_t i : {2, 3, 4}) EXPECT_EQ(fonts[i], fonts[i + 1]);
  for (size_t i : {0, 1, 6, 7}) EXPECT_NE(fonts[i], fonts[2]);
}

// Lines that mix the face's own characters with fallback runs, at a small
// and a large size, in vector and raster mode: the Latin letters after a
// Chinese or Japanese run print in the face's own font again, every
// character placed has its glyph at the printer, the missing-glyph box
// among them.
TEST(TextFallbackJob, EveryCharacterOfMixedLinesReachesThePrinter) {
  struct Case {
    int16_t mode;  // 1 vector, 2 raster
    LONG height;   // about 10 and 24 points at the job's resolution
  } cases[] = {{1, 42}, {1, 100}, {2, 42}, {2, 100}};
  // Latin, Chinese, Latin; kana, Latin; Latin, a character no face has,
  // Latin.
  const std::u16string lines[] = {u"ab\u6211\u80FDcd", u"\u3044\u308Defgh", u"x\uE000yz"};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", height " + std::to_string(c.height));
    zktest::RenderingJob job;
    ASSERT_TRUE(job.Open(job.DevMode(zktest::GraphicsSettings(c.mode)))) << job.Host().Failure();
    zkeng::Host& host = job.Host();
    zkeng::FontSpec font;
    font.family = u"DejaVu Sans Mono";
    font.emHeight = c.height;
    ASSERT_TRUE(host.StartDoc(u"Mixed"));
    ASSERT_TRUE(host.StartPage());
    size_t total = 0;
    for (size_t k = 0; k < std::size(lines); ++k) {
      const POINTL at{600, static_cast<LONG>(600 + 2 * c.height * static_cast<LONG>(k))};
      ASSERT_TRUE(host.TextOut(font, lines[k], at, zkeng::BrushSpec::Solid(0))) << host.Failure();
      total += lines[k].size();
    }
    ASSERT_TRUE(host.EndPage() && host.EndDoc()) << host.Failure();
    host.Disable();
    const zktest::TextReading read = zktest::ReadText(job.JobBytes());
    ASSERT_TRUE(read.Ok()) << read.error;
    ASSERT_EQ(read.glyphs.size(), total);
    for (const zktest::PlacedGlyph& g : read.glyphs) {
      EXPECT_TRUE(read.CharacterOf(g)) << "code " << g.code << " in font " << g.fontId << " at " << g.x << ","
                                       << g.y;
    }
    // The Latin letters of a line in one font, before and after the
    // fallback run; the fallback characters in another.
    const auto fontOf = [&](size_t i) { return read.glyphs[i].fontId; };
    for (size_t i : {1, 4, 5}) EXPECT_EQ(fontOf(i), fontOf(0)) << "glyph " << i;
    for (size_t i : {2, 3}) EXPECT_NE(fontOf(i), fontOf(0)) << "glyph " << i;
    for (size_t i : {9, 10, 11}) EXPECT_EQ(fontOf(i), fontOf(8)) << "glyph " << i;
    for (size_t i : {6, 7}) EXPECT_NE(fontOf(i), fontOf(8)) << "glyph " << i;
    for (size_t i : {14, 15}) EXPECT_EQ(fontOf(i), fontOf(12)) << "glyph " << i;
  }
}

// One glyph as hb-shape gives it, in font units.
struct RefGlyph {
  uint32_t glyph = 0;
  long dx = 0, dy = 0, advance = 0;
};

// What HarfBuzz's own shaper (hb-shape) makes of a run in one direction;
// "plain" is a run set as typed, each character its own glyph and advance.
std::vector<RefGlyph> HbShaped(const std::string& font, const std::string& direction, const std::string& text) {
  const bool plain = direction == "plain";
  const std::string command = "hb-shape --no-glyph-names --no-clusters --direction=" +
                              std::string(plain ? "ltr --features=-kern,-liga,-clig" : direction) + " --text='" +
                              text + "' '" + font + "'";
  std::vector<RefGlyph> glyphs;
  std::string out;
  zktest::RunShell(command, out);
  // [gid@dx,dy+advance|gid+advance|...]
  std::string item;
  for (char c : out) {
    if (c == '[' || c == '\n') continue;
    if (c != '|' && c != ']') {
      item += c;
      continue;
    }
    RefGlyph g;
    if (std::sscanf(item.c_str(), "%u@%ld,%ld+%ld", &g.glyph, &g.dx, &g.dy, &g.advance) != 4) {
      g.dx = g.dy = 0;
      std::sscanf(item.c_str(), "%u+%ld", &g.glyph, &g.advance);
    }
    glyphs.push_back(g);
    item.clear();
  }
  return glyphs;
}

// Right-to-left and mixed lines are set as a text program sets them: the
// bidirectional algorithm orders the runs, HarfBuzz shapes each (Arabic
// joined, marks placed by the font, brackets mirrored), and a paragraph
// that reads right to left ends at the right margin. The glyphs and their
// places must be those hb-shape gives the runs in the order the line reads
// on paper. Such text once came out in typed order in isolated forms, and
// later joined by presentation characters with marks left unplaced.
TEST_F(TextLayout, RightToLeftLinesAreOrderedAndShapedAsHarfBuzzShapesThem) {
  ASSERT_EQ(std::system("hb-shape --version > /dev/null 2>&1"), 0) << "scripts/deps installs libharfbuzz-bin";
  struct Run {
    const char* direction;  // "rtl", "ltr", or "plain" for characters as typed
    const char* text;
  };
  struct Case {
    const char* what;
    const char* text;
    std::vector<Run> visual;  // from left to right
    bool rightAligned;
  } cases[] = {
      {"Hebrew", "שלום עולם", {{"rtl", "שלום עולם"}}, true},
      {"Hebrew with points", "שָׁלוֹם", {{"rtl", "שָׁלוֹם"}}, true},
      {"Hebrew with a number", "שנת 2026", {{"ltr", "2026"}, {"rtl", "שנת "}}, true},
      {"Arabic joined, lam-alef one glyph", "سلام", {{"rtl", "سلام"}}, true},
      {"Arabic with its vowel marks placed", "مَرْحَبًا", {{"rtl", "مَرْحَبًا"}}, true},
      {"Arabic with a number", "العدد 42 هنا", {{"rtl", " هنا"}, {"ltr", "42"}, {"rtl", "العدد "}}, true},
      {"brackets in right-to-left text are mirrored", "(שלום)", {{"rtl", "(שלום)"}}, true},
      {"a Hebrew word in a Latin line", "abc שלום def 123",
       {{"plain", "abc "}, {"rtl", "שלום"}, {"plain", " def 123"}}, false},
      {"an Arabic word in a Latin line", "say سلام now", {{"plain", "say "}, {"rtl", "سلام"}, {"plain", " now"}},
       false},
      {"Latin alone", "abc def", {{"plain", "abc def"}}, false},
  };
  font_.family = u"DejaVu Sans";
  std::shared_ptr<zkeng::Font> face = job_.Host().RealiseFont(font_);
  ASSERT_TRUE(face);
  const std::string path = face->Location().path;
  const double scale = double(font_.emHeight) / face->Metrics()->fwdUnitsPerEm;
  const LONG margin = static_cast<LONG>(job_.Host().GdiInfo().ulLogPixelsX / 2);
  const LONG right = static_cast<LONG>(job_.Host().GdiInfo().ulHorzRes) - margin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    std::vector<zkdoc::TextPage> pages;
    ASSERT_TRUE(zkdoc::LayOutText(job_.Host(), c.text, font_, pages, error)) << error;
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), 1u);
    const zkdoc::TextLine& line = pages[0][0];
    EXPECT_EQ(zkwin::Utf16ToUtf8(line.text), c.text) << "the line's characters as typed";
    // The reference: each run shaped, the runs side by side.
    std::vector<uint32_t> wantGlyphs;
    std::vector<POINTL> wantAt;
    double pen = 0;
    for (const Run& run : c.visual) {
      for (const RefGlyph& g : HbShaped(path, run.direction, run.text)) {
        wantGlyphs.push_back(g.glyph);
        wantAt.push_back(POINTL{static_cast<LONG>(std::lround(pen + g.dx * scale)),
                                static_cast<LONG>(-std::lround(g.dy * scale))});
        pen += g.advance * scale;
      }
    }
    // The layout's glyphs: a run of characters by the face's own map.
    std::vector<uint32_t> glyphs;
    std::vector<POINTL> at;
    for (const zkdoc::TextRun& run : line.runs) {
      std::vector<char32_t> units;
      for (size_t i = 0; i < run.codes.size(); ++i) {
        char32_t u = run.codes[i];
        if (!run.glyphs && u >= 0xD800 && u < 0xDC00 && i + 1 < run.codes.size()) {
          u = 0x10000 + ((u - 0xD800) << 10) + (run.codes[++i] - 0xDC00);
        }
        units.push_back(u);
      }
      ASSERT_EQ(units.size(), run.at.size());
      for (size_t i = 0; i < units.size(); ++i) {
        glyphs.push_back(run.glyphs ? units[i] : face->GlyphOf(units[i]));
        at.push_back(run.at[i]);
      }
    }
    ASSERT_FALSE(wantGlyphs.empty());
    EXPECT_EQ(glyphs, wantGlyphs);
    ASSERT_EQ(at.size(), wantAt.size());
    for (size_t i = 0; i < at.size(); ++i) {
      EXPECT_NEAR(at[i].x, wantAt[i].x, 1) << "glyph " << i;
      EXPECT_NEAR(at[i].y, wantAt[i].y, 1) << "glyph " << i;
    }
    if (c.rightAligned) {
      EXPECT_NEAR(line.origin.x + pen, right, 1.5);
    } else {
      EXPECT_EQ(line.origin.x, margin);
    }
  }
}

// A paragraph is broken into lines in the order it was typed, then each
// line is reordered; its direction holds for all its lines, so a wrapped
// line of Latin in a Hebrew paragraph ends at the right margin with its
// closing full stop on its left, as the paragraph reads.
TEST_F(TextLayout, ARightToLeftParagraphWrapsInTypedOrderAndKeepsItsDirection) {
  const std::string latin(columns_ - 2, 'a');
  std::string error;
  std::vector<zkdoc::TextPage> pages;
  ASSERT_TRUE(zkdoc::LayOutText(job_.Host(), "שלום עולם " + latin + " bb.\nnext", font_, pages, error)) << error;
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].size(), 4u);
  const std::vector<std::string> typed = {"שלום עולם", latin, "bb.", "next"};
  const LONG margin = static_cast<LONG>(job_.Host().GdiInfo().ulLogPixelsX / 2);
  const LONG right = static_cast<LONG>(job_.Host().GdiInfo().ulHorzRes) - margin;
  for (size_t k = 0; k < typed.size(); ++k) {
    const zkdoc::TextLine& line = pages[0][k];
    EXPECT_EQ(zkwin::Utf16ToUtf8(line.text), typed[k]) << "line " << k;
    ASSERT_FALSE(line.runs.empty()) << "line " << k;
    // Where the line's last glyph ends.
    const zkdoc::TextRun& last = line.runs.back();
    const LONG end = line.origin.x + last.at.back().x;
    if (k < 3) {
      EXPECT_GT(end, right - font_.emHeight) << "line " << k << " ends at the right margin";
      EXPECT_LE(end, right) << "line " << k;
    } else {
      EXPECT_EQ(line.origin.x, margin) << "the next paragraph reads left to right";
    }
  }
  // The full stop on the left of "bb".
  std::shared_ptr<zkeng::Font> mono = job_.Host().RealiseFont(font_);
  ASSERT_TRUE(mono);
  std::vector<HGLYPH> shown;
  for (const zkdoc::TextRun& run : pages[0][2].runs) {
    for (char16_t c : run.codes) shown.push_back(run.glyphs ? HGLYPH{c} : mono->GlyphOf(c));
  }
  EXPECT_EQ(shown, (std::vector<HGLYPH>{mono->GlyphOf(u'.'), mono->GlyphOf(u'b'), mono->GlyphOf(u'b')}));
}

}  // namespace textlayout_test
}  // namespace
