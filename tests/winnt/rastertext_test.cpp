// Text in the raster-text mode end to end: a string in an engine font,
// drawn through libZKGR3.so into the band bitmaps across the seam of two
// bands, decoded from the job file, shows exactly FreeType's glyphs at the
// places their advances give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ftref.h"
#include "support/pcl5reader.h"
#include "support/pclpage.h"
#include "support/pclraster.h"
#include "support/rendjob.h"

namespace {
namespace rastertext_test {

// Prints one string through the driver, decodes the job file back to pixels and compares a window
// of 700 by 200 with a picture built from the font's own glyph images. The window straddles the
// seam between the first two bands, so a glyph cut or shifted there shows up as differing pixels.
// Everything the comparison needs from the engine, such as the page size and the font, is fetched
// before the host is disabled.
constexpr int32_t kWidth = 700;
constexpr int32_t kHeight = 200;

// Works out where the first band ends: a third of the page's bytes as 24-bit rows padded to 4
// bytes, in whole rows, rounded down to a multiple of 16. For 700 by 200, a row is 2100 bytes, a
// third of the page holds 66 rows, and the band is 64 high.
LONG BandHeight(LONG width, LONG height) {
  const int64_t row = (int64_t{width} * 24 + 31) / 32 * 4;
  const int64_t h = (int64_t{height} * row / 3) / row;
  return h >= height ? height : static_cast<LONG>(h / 16 * 16);
}

struct TextCase {
  // Becomes part of the test's name, where gtest allows no spaces; hence it is kept apart from
  // family.
  const char* name;
  std::u16string family;
  LONG em;
  std::u16string text;
};

class RasterText : public testing::TestWithParam<TextCase> {};

TEST_P(RasterText, DecodesToFreeTypesGlyphs) {
  const TextCase& c = GetParam();
  zktest::RenderingJob job;
  const std::vector<uint8_t> dm = job.DevMode(zktest::GraphicsSettings(3));
  ASSERT_FALSE(dm.empty());
  ASSERT_TRUE(job.Open(dm)) << job.Host().Failure();
  zkeng::Host& host = job.Host();
  const LONG pageWidth = static_cast<LONG>(host.GdiInfo().ulHorzRes);
  const LONG pageHeight = static_cast<LONG>(host.GdiInfo().ulVertRes);
  const LONG band = BandHeight(pageWidth, pageHeight);
  // Without a second band there would be no seam to test.
  ASSERT_LT(band, pageHeight);
  // The baseline sits just below the seam of the first two bands.
  const LONG left = 300, top = band - kHeight / 2;
  // For an em of 60 the baseline lies 15 rows below the seam, so taller glyphs reach into both
  // bands.
  const POINTL origin{left + 20, band + c.em / 4};
  zkeng::FontSpec spec;
  spec.family = c.family;
  spec.emHeight = c.em;
  ASSERT_TRUE(host.StartDoc(u"Text")) << host.Failure();
  ASSERT_TRUE(host.StartPage()) << host.Failure();
  ASSERT_TRUE(host.TextOut(spec, c.text, origin, zkeng::BrushSpec::Solid(0))) << host.Failure();
  ASSERT_TRUE(host.EndPage()) << host.Failure();
  ASSERT_TRUE(host.EndDoc()) << host.Failure();
  const std::shared_ptr<zkeng::Font> font = host.RealiseFont(spec);
  ASSERT_TRUE(font);
  const zkeng::FaceLocation where = font->Location();
  host.Disable();

  const zktest::PclReading reading = zktest::ReadPcl(job.JobBytes());
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  const zktest::PclRaster raster = zktest::DecodeRaster(reading);
  ASSERT_TRUE(raster.error.empty()) << raster.error;
  ASSERT_FALSE(raster.images.empty());
  const zktest::PclRasterImage& first = raster.images.front();
  const zktest::PclRasterImage& last = raster.images.back();
  // The shift from page to raster coordinates, taken from the far edges: the first image is
  // expected to end at the page's right edge and the last at its bottom. An image at x 50 that is
  // as wide as the page gives a dx of 50.
  const int32_t dx = first.x + first.width - pageWidth;
  const int32_t dy = last.y + static_cast<int32_t>(last.rows.size()) - pageHeight;
  zktest::PclCanvas canvas(kWidth, kHeight);
  EXPECT_EQ(zktest::LayImages(raster, reading.rasterResolution, left + dx, top + dy, canvas), "");

  // The font's glyph images, placed by FreeType's advances from the origin.
  fttest::Face ref(where.path, where.index);
  ASSERT_TRUE(ref.Ok());
  ref.Set(c.em, 0.0);
  std::vector<uint8_t> want(size_t(kWidth) * kHeight, 0);
  // The pen counts 64ths of a pixel and adds up unrounded advances; rounding happens per glyph, so
  // errors do not build up. A pen of 20520 is 320.625 pixels and places the glyph at 321.
  int64_t pen = int64_t{origin.x} * 64;
  for (char16_t ch : c.text) {
    const uint32_t g = ref.GlyphOf(ch);
    const fttest::Image image = fttest::ImageOf(font->Glyph(g, FO_GLYPHBITS)->gdf.pgb);
    const auto x0 = static_cast<int32_t>((pen + 32) >> 6);
    for (LONG r = 0; r < image.rows; ++r) {
      for (LONG col = 0; col < image.width; ++col) {
        // Rows are padded to whole bytes with the leftmost pixel in the high bit: column 10 is bit
        // 5 of byte 1.
        if (!((image.bytes[r * ((image.width + 7) / 8) + col / 8] >> (7 - col % 8)) & 1)) continue;
        const int32_t x = x0 + image.left + col - left, y = origin.y + image.top + r - top;
        // Guards the write below and fails the test if the text outgrows the window.
        ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight);
        want[size_t(y) * kWidth + size_t(x)] = 1;
      }
    }
    pen += ref.Advance(g).x;
  }
  int32_t inked = 0, off = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const bool black = canvas.At(x, y) == 0;
      const bool white = canvas.At(x, y) == 0xFFFFFF;
      inked += want[size_t(y) * kWidth + size_t(x)];
      // A pixel that is neither pure black nor pure white counts as wrong either way.
      off += want[size_t(y) * kWidth + size_t(x)] ? !black : !white;
    }
  }
  // Keeps a blank page from passing against blank glyphs.
  EXPECT_GT(inked, 500);
  EXPECT_EQ(off, 0) << off << " of " << inked << " pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Faces, RasterText,
                         testing::Values(TextCase{"DejaVuSans", u"DejaVu Sans", 60, u"Hamburgefonts {q}"},
                                         TextCase{"DejaVuSerif", u"DejaVu Serif", 45, u"Quiet jog, 1234"},
                                         TextCase{"IpaGothic", u"IPAGothic", 50, u"\u65E5\u672C\u8A9E\u306E\u6587"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace rastertext_test
}  // namespace
