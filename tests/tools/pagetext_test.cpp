// Text of zkprint's pages read back from the job file: the test page is
// drawn through libZKGR3.so while the text it asks for is noted, then every
// string is looked for in what a printer would print (soft fonts, the
// printer's own fonts, labels) and, in the raster-text mode, in the bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/win/codepage.h"
#include "support/ftref.h"
#include "support/pcl5reader.h"
#include "support/pclpage.h"
#include "support/pclplace.h"
#include "support/pclraster.h"
#include "support/pcltext.h"
#include "support/rendjob.h"
#include "testpage.h"
#include "documents/textfile.h"

namespace {
namespace pagetext_test {

struct DrawnText {
  ULONG color;
  zkeng::FontSpec font;
  std::u16string text;
  POINTL origin;
  zkeng::Host::TextOptions options;
};

// The host as a canvas that keeps what text it was asked to draw.
class RecordingCanvas : public HostCanvas {
 public:
  using HostCanvas::HostCanvas;
  using HostCanvas::TextOut;
  bool TextOut(const zkeng::FontSpec& font, const std::u16string& text, POINTL origin,
               const zkeng::BrushSpec& fore, const zkeng::Host::TextOptions& options) override {
    drawn.push_back({fore.color, font, text, origin, options});
    return HostCanvas::TextOut(font, text, origin, fore, options);
  }
  std::vector<DrawnText> drawn;
};

// A page drawn through the library in a graphics mode, with what it drew.
struct PrintedPage {
  std::vector<DrawnText> drawn;
  std::string job;
  LONG width = 0, height = 0;
  // Where each character was placed, page pixels, by the engine's advances.
  struct Char {
    size_t string;
    char32_t c;
    HGLYPH glyph;
    POINTL at;
    double angle;
    bool vertical;
  };
  std::vector<Char> chars;
};

void Place(zkeng::Host& host, PrintedPage& page) {
  for (size_t s = 0; s < page.drawn.size(); ++s) {
    const DrawnText& d = page.drawn[s];
    std::shared_ptr<zkeng::Font> font = host.RealiseFont(d.font);
    ASSERT_TRUE(font) << host.Failure();
    int64_t x = int64_t{d.origin.x} << 32, y = int64_t{d.origin.y} << 32;
    for (char16_t c : d.text) {
      const HGLYPH g = d.options.glyphIndices ? HGLYPH{c} : font->GlyphOf(c);
      const GLYPHDATA* data = font->Glyph(g, FO_GLYPHBITS);
      ASSERT_NE(data, nullptr);
      const POINTL at{static_cast<LONG>((x + (int64_t{1} << 31)) >> 32), static_cast<LONG>((y + (int64_t{1} << 31)) >> 32)};
      page.chars.push_back({s, c, g, at, std::fmod(d.font.escapement / 10.0 + 360.0, 360.0), d.font.family[0] == u'@'});
      x += data->ptqD.x;
      y += data->ptqD.y;
    }
  }
}

// The test page in a graphics mode, at a % of its size, with further
// settings changed.
PrintedPage PrintTestPage(int16_t mode, int16_t percent = 100, const std::vector<zktest::SettingChange>& more = {}) {
  PrintedPage page;
  zktest::RenderingJob job;
  std::vector<zktest::SettingChange> changes = zktest::GraphicsSettings(mode);
  if (percent != 100) changes.push_back({0, 269, percent});
  changes.insert(changes.end(), more.begin(), more.end());
  const std::vector<uint8_t> dm = job.DevMode(changes);
  EXPECT_FALSE(dm.empty());
  if (dm.empty() || !job.Open(dm)) {
    ADD_FAILURE() << job.Host().Failure();
    return page;
  }
  zkeng::Host& host = job.Host();
  page.width = static_cast<LONG>(host.GdiInfo().ulHorzRes);
  page.height = static_cast<LONG>(host.GdiInfo().ulVertRes);
  RecordingCanvas canvas(host);
  EXPECT_TRUE(host.StartDoc(u"Text") && host.StartPage()) << host.Failure();
  EXPECT_TRUE(DrawTestPage(canvas, 1)) << host.Failure();
  EXPECT_TRUE(host.EndPage() && host.EndDoc()) << host.Failure();
  page.drawn = canvas.drawn;
  Place(host, page);
  host.Disable();
  page.job = job.JobBytes();
  return page;
}

// Where the printer's logical page begins on the sheet.
constexpr zktest::PclLogicalInset kInset = zktest::kLetterInset600;

double Turn(double degrees) { return std::fmod(degrees + 720.0, 360.0); }

// The glyphs of a reading at most a pixel from where a character was put
// (after the shift from page pixels to the printer's page).
const zktest::PlacedGlyph* Near(const zktest::TextReading& read, POINTL at, POINTL shift,
                                std::set<const zktest::PlacedGlyph*>& taken) {
  for (const zktest::PlacedGlyph& g : read.glyphs) {
    if (taken.count(&g) || !g.positionKnown) continue;
    // A label stands in GL/2 units, which are the page's pixels.
    const POINTL s = g.label ? POINTL{0, 0} : shift;
    if (std::abs(g.x - (at.x - s.x)) <= 1 && std::abs(g.y - (at.y - s.y)) <= 1) {
      taken.insert(&g);
      return &g;
    }
  }
  return nullptr;
}

// The shift from page pixels to the printer's coordinates: the one most
// pairs of a TrueType glyph of the reading and a character of the same
// glyph agree on.
POINTL Shift(const PrintedPage& page, const zktest::TextReading& read) {
  std::map<std::pair<LONG, LONG>, int> votes;
  for (const zktest::PlacedGlyph& g : read.glyphs) {
    const zktest::SoftCharacter* c = read.CharacterOf(g);
    if (!c || c->format != 15 || g.label || g.angle != 0) continue;
    for (const PrintedPage::Char& ch : page.chars) {
      if (ch.angle == 0 && ch.glyph == c->glyph) ++votes[{ch.at.x - g.x, ch.at.y - g.y}];
    }
  }
  const auto best = std::max_element(votes.begin(), votes.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  return best == votes.end() ? POINTL{0, 0} : POINTL{best->first.first, best->first.second};
}

TEST(PageText, EveryStringOfTheVectorPageReturnsFromTheJob) {
  const PrintedPage page = PrintTestPage(1);
  ASSERT_FALSE(page.drawn.empty());
  const zktest::TextReading read = zktest::ReadText(page.job);
  ASSERT_TRUE(read.Ok()) << read.error;
  const POINTL shift = Shift(page, read);
  ASSERT_TRUE(shift.x != 0 || shift.y != 0) << "no TrueType glyph to start from";
  // Text stands where the page's drawings stand: a page pixel goes to the
  // sheet through the GL/2 picture frame, and the PCL cursor of a character
  // counts from the logical page's left edge.
  const zktest::PclReading pcl = zktest::ReadPcl(page.job);
  ASSERT_TRUE(pcl.Ok()) << pcl.error;
  const zktest::PclPlacement placed = zktest::PlacePages(pcl, kInset);
  ASSERT_TRUE(placed.error.empty()) << placed.error;
  ASSERT_EQ(placed.pages.size(), 1u);
  const zktest::Gl2Point origin = placed.pages[0].ToSheet({0, 0});
  EXPECT_EQ(shift.x, kInset.portrait - std::lround(origin.x)) << "text left or right of the drawings";
  EXPECT_EQ(shift.y, -std::lround(origin.y)) << "text above or below the drawings";
  std::set<const zktest::PlacedGlyph*> taken;
  std::map<std::string, int> roads;
  for (const PrintedPage::Char& ch : page.chars) {
    const DrawnText& d = page.drawn[ch.string];
    SCOPED_TRACE(testing::Message() << "string " << ch.string << " at " << d.origin.x << "," << d.origin.y
                                    << ", character " << uint32_t(ch.c));
    const zktest::PlacedGlyph* g = Near(read, ch.at, shift, taken);
    if (!g) {
      // Labels leave out characters without ink.
      std::string near;
      for (const zktest::PlacedGlyph& o : read.glyphs) {
        if (std::abs(o.x - (ch.at.x - shift.x)) < 40 && std::abs(o.y - (ch.at.y - shift.y)) < 40) {
          near += " (" + std::to_string(o.x) + "," + std::to_string(o.y) + " code " + std::to_string(o.code) + ")";
        }
      }
      EXPECT_EQ(ch.c, u' ') << "not printed where it was put: " << ch.at.x - shift.x << "," << ch.at.y - shift.y << near;
      continue;
    }
    // Turned by the printer, or (a vertical face) by the engine's glyphs.
    EXPECT_NEAR(Turn(g->angle), ch.vertical ? 0.0 : ch.angle, 0.1);
    const zktest::SoftCharacter* soft = read.CharacterOf(*g);
    if (g->fontId < 0) {
      ++roads["resident"];
      EXPECT_EQ(g->code, ch.c) << "the printer's font prints the character itself";
    } else if (g->label) {
      ++roads["label"];
    } else if (!soft || soft->format == 4) {
      // Bitmap characters (those of the label writer's fonts too).
      ++roads["bitmap"];
      // A code the font never received prints nothing.
      EXPECT_TRUE(ch.c == u' ' || (soft && !soft->image.empty())) << "a bitmap character with ink";
    } else {
      ++roads["truetype"];
      EXPECT_EQ(soft->glyph, ch.glyph) << "the TrueType character is the font's glyph";
    }
  }
  EXPECT_EQ(taken.size(), read.glyphs.size()) << "no glyph printed that the page did not ask for";
  for (const char* road : {"truetype", "bitmap", "label", "resident"}) EXPECT_GT(roads[road], 0) << road;
  // The resident line selects the printer's Courier.
  bool courier = false;
  for (const zktest::PlacedGlyph& g : read.glyphs) courier = courier || (g.fontId < 0 && g.typeface == 4099);
  EXPECT_TRUE(courier);
}

// A page the page-order filters keep (reverse order) is drawn from its
// spool file after the engine's fonts are gone. In the raster mode its
// TrueType text goes as bitmap characters, whose images (and the meaning of
// glyph-index text) must come with the kept page: it prints what the page
// printed at once prints, character for character.
TEST(PageText, KeptRasterPagePrintsTheTextOfThePlainPage) {
  const PrintedPage atOnce = PrintTestPage(2);
  const PrintedPage kept = PrintTestPage(2, 100, {{362, 710, 1}});
  const zktest::TextReading a = zktest::ReadText(atOnce.job);
  const zktest::TextReading b = zktest::ReadText(kept.job);
  ASSERT_TRUE(a.Ok()) << a.error;
  ASSERT_TRUE(b.Ok()) << b.error;
  ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
  size_t bitmaps = 0;
  for (size_t i = 0; i < a.glyphs.size(); ++i) {
    const zktest::PlacedGlyph& x = a.glyphs[i];
    const zktest::PlacedGlyph& y = b.glyphs[i];
    SCOPED_TRACE(testing::Message() << "glyph " << i << " at " << x.x << "," << x.y << ", font " << x.fontId
                                    << ", code " << x.code);
    EXPECT_EQ(y.code, x.code);
    EXPECT_EQ(y.x, x.x);
    EXPECT_EQ(y.y, x.y);
    EXPECT_EQ(y.label, x.label);
    EXPECT_EQ(y.fontId < 0, x.fontId < 0);
    const zktest::SoftCharacter* cx = a.CharacterOf(x);
    const zktest::SoftCharacter* cy = b.CharacterOf(y);
    ASSERT_EQ(cy != nullptr, cx != nullptr) << "the kept page's soft font lacks the character";
    if (!cx) continue;
    EXPECT_EQ(cy->format, cx->format);
    EXPECT_EQ(cy->glyph, cx->glyph);
    EXPECT_EQ(cy->left, cx->left);
    EXPECT_EQ(cy->top, cx->top);
    EXPECT_EQ(cy->width, cx->width);
    EXPECT_EQ(cy->height, cx->height);
    EXPECT_TRUE(cy->image == cx->image) << "another image";
    bitmaps += cx->format == 4 ? 1 : 0;
  }
  EXPECT_GT(bitmaps, 50u) << "the raster page's text goes as bitmap characters";
}

// In the raster mode text still goes as text, from the band where it
// starts, at the places vector mode puts it; text over a band with ink
// beneath it (the photograph's) goes once more after that band, which
// would otherwise take light text away. A page printed smaller has its
// bands' rows scaled with it: its text is placed from the page row a band
// stands for, not the band's own.
class RasterModeText : public ::testing::TestWithParam<int16_t> {};

TEST_P(RasterModeText, PlacesTextWhereVectorModeDoes) {
  const PrintedPage vector = PrintTestPage(1, GetParam());
  const PrintedPage raster = PrintTestPage(2, GetParam());
  const zktest::TextReading a = zktest::ReadText(vector.job);
  const zktest::TextReading b = zktest::ReadText(raster.job);
  ASSERT_TRUE(a.Ok()) << a.error;
  ASSERT_TRUE(b.Ok()) << b.error;
  using Place = std::tuple<int32_t, int32_t, int32_t>;
  std::multiset<Place> placesA, placesB;
  for (const zktest::PlacedGlyph& g : a.glyphs) placesA.insert({g.x, g.y, int32_t(std::lround(g.angle))});
  for (const zktest::PlacedGlyph& g : b.glyphs) placesB.insert({g.x, g.y, int32_t(std::lround(g.angle))});
  EXPECT_TRUE(std::set<Place>(placesA.begin(), placesA.end()) == std::set<Place>(placesB.begin(), placesB.end()));
  size_t again = 0;
  for (const Place& p : std::set<Place>(placesA.begin(), placesA.end())) {
    const size_t n = placesA.count(p);
    const size_t m = placesB.count(p);
    EXPECT_TRUE(m == n || m == 2 * n) << "a glyph goes once, or twice over a band's ink";
    again += m == 2 * n ? 1 : 0;
  }
  EXPECT_GT(again, 0u) << "the text over the photograph goes again";
  EXPECT_LT(again * 4, placesA.size()) << "text on white goes once";
}

INSTANTIATE_TEST_SUITE_P(Percent, RasterModeText, ::testing::Values(int16_t{100}, int16_t{50}));

// The raster-text mode draws the glyphs into the bands: where the vector
// page's TrueType characters are, FreeType's glyphs of those characters
// are inked in the bands too.
TEST(PageText, RasterTextBandsHoldTheGlyphsVectorModeDownloads) {
  const PrintedPage vector = PrintTestPage(1);
  const PrintedPage bands = PrintTestPage(3);
  const zktest::TextReading read = zktest::ReadText(vector.job);
  ASSERT_TRUE(read.Ok()) << read.error;
  const POINTL shift = Shift(vector, read);
  const zktest::PclReading reading = zktest::ReadPcl(bands.job);
  ASSERT_TRUE(reading.Ok()) << reading.error;
  const zktest::PclRaster raster = zktest::DecodeRaster(reading);
  ASSERT_TRUE(raster.error.empty()) << raster.error;
  ASSERT_FALSE(raster.images.empty());
  const zktest::PclRasterImage& first = raster.images.front();
  const zktest::PclRasterImage& last = raster.images.back();
  const int32_t dx = first.x + first.width - bands.width;
  const int32_t dy = last.y + static_cast<int32_t>(last.rows.size()) - bands.height;
  std::set<const zktest::PlacedGlyph*> taken;
  size_t compared = 0;
  int64_t inked = 0, missing = 0;
  for (const PrintedPage::Char& ch : vector.chars) {
    const DrawnText& d = vector.drawn[ch.string];
    // Black text on white, as the vector page downloads it.
    if (ch.angle != 0 || d.color != 0 || d.font.emHeight < 90 || d.font.family[0] == u'@' || d.font.simulate != 0 ||
        ch.c == u' ') {
      continue;
    }
    const zktest::PlacedGlyph* g = Near(read, ch.at, shift, taken);
    const zktest::SoftCharacter* soft = g ? read.CharacterOf(*g) : nullptr;
    if (!soft || soft->format != 15 || g->label) continue;
    std::shared_ptr<zkeng::Font> font = zkeng::Font::Realise(d.font, SIZEL{600, 600}, nullptr);
    ASSERT_TRUE(font);
    const fttest::Image image = fttest::ImageOf(font->Glyph(soft->glyph, FO_GLYPHBITS)->gdf.pgb);
    const LONG x0 = g->x + shift.x, y0 = g->y + shift.y;
    zktest::PclCanvas canvas(image.width + 4, image.rows + 4);
    ASSERT_EQ(zktest::LayImages(raster, reading.rasterResolution, x0 + image.left - 2 + dx,
                                y0 + image.top - 2 + dy, canvas),
              "");
    for (LONG r = 0; r < image.rows; ++r) {
      for (LONG col = 0; col < image.width; ++col) {
        if (!((image.bytes[size_t(r * ((image.width + 7) / 8) + col / 8)] >> (7 - col % 8)) & 1)) continue;
        ++inked;
        missing += canvas.Grey(col + 2, r + 2) > 128;
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 40u);
  // Hinting and rounding may move an edge by a pixel.
  EXPECT_LT(missing * 20, inked) << missing << " of " << inked << " glyph pixels are not inked in the bands";
}

// A text file laid out over pages: every line returns from the job, on its
// page, in order.
TEST(PageText, TextFilePrintsOnAsManyPagesAsItNeeds) {
  std::string file;
  for (int i = 1; i <= 150; ++i) file += "Line " + std::to_string(i) + "\tends here\r\n";
  file += "\fA page of its own, and a very long line that goes on and on past the right edge of the paper so that it "
          "has to be broken in two or more lines to fit\n";
  zktest::RenderingJob job;
  const std::vector<uint8_t> dm = job.DevMode(zktest::GraphicsSettings(1));
  ASSERT_TRUE(job.Open(dm)) << job.Host().Failure();
  zkeng::Host& host = job.Host();
  zkeng::FontSpec font;
  font.family = u"DejaVu Sans Mono";
  font.emHeight = 100;
  std::vector<zkdoc::TextPage> pages;
  std::string error;
  ASSERT_TRUE(zkdoc::LayOutText(host, file, font, pages, error)) << error;
  ASSERT_GE(pages.size(), 3u);
  ASSERT_TRUE(host.StartDoc(u"Text"));
  for (const zkdoc::TextPage& page : pages) {
    ASSERT_TRUE(host.StartPage() && zkdoc::DrawTextPage(host, font, page) && host.EndPage()) << host.Failure();
  }
  ASSERT_TRUE(host.EndDoc()) << host.Failure();
  host.Disable();
  const std::string bytes = job.JobBytes();
  const zktest::PclReading reading = zktest::ReadPcl(bytes);
  ASSERT_TRUE(reading.Ok()) << reading.error;
  EXPECT_EQ(reading.pages.size(), pages.size());
  const zktest::TextReading read = zktest::ReadText(bytes);
  ASSERT_TRUE(read.Ok()) << read.error;
  // Every character comes back, in the order of the lines down the pages.
  std::u16string laid, printed;
  for (const zkdoc::TextPage& page : pages) {
    for (const zkdoc::TextLine& line : page) laid += line.text;
  }
  for (const zktest::PlacedGlyph& g : read.glyphs) printed += char16_t(g.code);
  EXPECT_TRUE(printed == laid) << zkwin::Utf16ToUtf8(printed.substr(0, 80));
  EXPECT_EQ(laid.substr(0, 16), u"Line 1  ends her");
  EXPECT_EQ(pages.back().size(), 3u) << "the long line broken in two or more";
}

}  // namespace pagetext_test
}  // namespace

namespace {
namespace pagetext_test {

// The box of the dark pixels of a raster-text job's bands, in page pixels.
RECTL InkBox(const std::string& job, LONG width, LONG height) {
  const zktest::PclReading reading = zktest::ReadPcl(job);
  EXPECT_TRUE(reading.Ok()) << reading.error;
  const zktest::PclRaster raster = zktest::DecodeRaster(reading);
  EXPECT_TRUE(raster.error.empty()) << raster.error;
  RECTL box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  if (raster.images.empty()) return box;
  const zktest::PclRasterImage& first = raster.images.front();
  const zktest::PclRasterImage& last = raster.images.back();
  const int32_t dx = first.x + first.width - width;
  const int32_t dy = last.y + static_cast<int32_t>(last.rows.size()) - height;
  for (const zktest::PclRasterImage& image : raster.images) {
    for (size_t r = 0; r < image.rows.size(); ++r) {
      for (int32_t x = 0; x < image.width; ++x) {
        if (zktest::PclPixel(raster, image, image.rows[r], x) != 0) continue;
        const LONG px = image.x + x - dx, py = image.y + static_cast<LONG>(r) - dy;
        box = RECTL{std::min(box.left, px), std::min(box.top, py), std::max(box.right, px + 1),
                    std::max(box.bottom, py + 1)};
      }
    }
  }
  return box;
}

// On a page scaled to half its size, the raster-text mode puts the glyphs
// together at their own size and sends them through the block transfer,
// which scales them with the page: half as wide and high, underline and all.
TEST(PageText, ScaledRasterTextShrinksWithThePage) {
  RECTL boxes[2];
  for (int half = 0; half < 2; ++half) {
    zktest::RenderingJob job;
    std::vector<zktest::SettingChange> changes = zktest::GraphicsSettings(3);
    if (half) changes.push_back({0, 269, 50});
    const std::vector<uint8_t> dm = job.DevMode(changes);
    ASSERT_FALSE(dm.empty());
    ASSERT_TRUE(job.Open(dm)) << job.Host().Failure();
    zkeng::Host& host = job.Host();
    const LONG width = static_cast<LONG>(host.GdiInfo().ulHorzRes);
    const LONG height = static_cast<LONG>(host.GdiInfo().ulVertRes);
    zkeng::FontSpec font;
    font.family = u"DejaVu Sans";
    font.emHeight = 200;
    zkeng::Host::TextOptions underline;
    underline.underline = true;
    ASSERT_TRUE(host.StartDoc(u"Text") && host.StartPage());
    ASSERT_TRUE(host.TextOut(font, u"Hamburg", POINTL{1200, 2400}, zkeng::BrushSpec::Solid(0), underline))
        << host.Failure();
    ASSERT_TRUE(host.EndPage() && host.EndDoc()) << host.Failure();
    host.Disable();
    boxes[half] = InkBox(job.JobBytes(), width, height);
  }
  const RECTL& full = boxes[0];
  const RECTL& half = boxes[1];
  ASSERT_LT(full.left, full.right);
  ASSERT_LT(half.left, half.right) << "the scaled text is drawn";
  EXPECT_NEAR(half.right - half.left, (full.right - full.left) / 2.0, 3);
  EXPECT_NEAR(half.bottom - half.top, (full.bottom - full.top) / 2.0, 3);
}

}  // namespace pagetext_test
}  // namespace
