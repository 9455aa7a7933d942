// The raster graphics modes end to end: drawing calls through libZKGR3.so
// are rendered into band bitmaps and sent as raster; the bands decoded
// from the job file, laid on the page, cover it exactly once and show what
// cairo draws for the same calls, across the seam between two bands.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/pcl5reader.h"
#include "support/pclpage.h"
#include "support/pclraster.h"
#include "support/rendjob.h"

namespace {
namespace rdraster_test {

constexpr int32_t kWidth = 400;   // the area drawn, pixels
constexpr int32_t kHeight = 300;

// One drawing call, made through the host and drawn by cairo alike, at an
// offset (the area's top left on the page).
struct Drawing {
  std::function<bool(zkeng::Host&, LONG, LONG)> host;
  std::function<void(cairo_t*)> cairo;
};

FIX F(double v) { return static_cast<FIX>(std::lround(v * 16)); }

void Colour(cairo_t* cr, ULONG rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

std::vector<Drawing> Drawings() {
  std::vector<Drawing> d;
  // A rectangle.
  d.push_back({[](zkeng::Host& h, LONG x, LONG y) {
                 zkeng::PathSpec p;
                 p.Rectangle(x + 20, y + 20, x + 120, y + 80);
                 return h.FillPath(p, nullptr, zkeng::BrushSpec::Solid(0xD02020));
               },
               [](cairo_t* cr) {
                 cairo_rectangle(cr, 20, 20, 100, 60);
                 Colour(cr, 0xD02020);
                 cairo_fill(cr);
               }});
  // A star in the alternate rule: its middle stays empty.
  d.push_back({[](zkeng::Host& h, LONG x, LONG y) {
                 zkeng::PathSpec p;
                 for (int i = 0; i < 5; ++i) {
                   const double a = -M_PI / 2 + i * 4 * M_PI / 5;
                   const FIX px = F(x + 200 + 60 * std::cos(a)), py = F(y + 140 + 60 * std::sin(a));
                   if (i == 0) {
                     p.MoveTo(px, py);
                   } else {
                     p.LineTo(px, py);
                   }
                 }
                 p.Close();
                 return h.FillPath(p, nullptr, zkeng::BrushSpec::Solid(0x2040C0));
               },
               [](cairo_t* cr) {
                 for (int i = 0; i < 5; ++i) {
                   const double a = -M_PI / 2 + i * 4 * M_PI / 5;
                   const double px = std::lround((200 + 60 * std::cos(a)) * 16) / 16.0;
                   const double py = std::lround((140 + 60 * std::sin(a)) * 16) / 16.0;
                   if (i == 0) {
                     cairo_move_to(cr, px, py);
                   } else {
                     cairo_line_to(cr, px, py);
                   }
                 }
                 cairo_close_path(cr);
                 cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                 Colour(cr, 0x2040C0);
                 cairo_fill(cr);
               }});
  // A wide line with a mitred corner.
  d.push_back({[](zkeng::Host& h, LONG x, LONG y) {
                 zkeng::PathSpec p;
                 p.MoveTo(F(x + 20), F(y + 200)).LineTo(F(x + 120), F(y + 270)).LineTo(F(x + 220), F(y + 200));
                 zkeng::PenSpec pen;
                 pen.geometric = true;
                 pen.width = 9;
                 pen.join = JOIN_MITER;
                 pen.cap = ENDCAP_BUTT;
                 return h.StrokePath(p, nullptr, zkeng::BrushSpec::Solid(0x109030), pen);
               },
               [](cairo_t* cr) {
                 cairo_move_to(cr, 20, 200);
                 cairo_line_to(cr, 120, 270);
                 cairo_line_to(cr, 220, 200);
                 cairo_set_line_width(cr, 9);
                 cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
                 cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
                 Colour(cr, 0x109030);
                 cairo_stroke(cr);
               }});
  // A disc under a rectangular clip.
  d.push_back({[](zkeng::Host& h, LONG x, LONG y) {
                 constexpr double k = 0.5522847498, r = 55, cx = 320, cy = 90;
                 zkeng::PathSpec p;
                 auto pt = [&](double px, double py) { return POINTFIX{F(x + px), F(y + py)}; };
                 p.MoveTo(F(x + cx + r), F(y + cy));
                 p.BezierTo(pt(cx + r, cy + k * r), pt(cx + k * r, cy + r), pt(cx, cy + r));
                 p.BezierTo(pt(cx - k * r, cy + r), pt(cx - r, cy + k * r), pt(cx - r, cy));
                 p.BezierTo(pt(cx - r, cy - k * r), pt(cx - k * r, cy - r), pt(cx, cy - r));
                 p.BezierTo(pt(cx + k * r, cy - r), pt(cx + r, cy - k * r), pt(cx + r, cy));
                 p.Close();
                 const zkeng::ClipSpec clip = zkeng::ClipSpec::Rects({RECTL{x + 280, y + 20, x + 390, y + 110}});
                 return h.FillPath(p, &clip, zkeng::BrushSpec::Solid(0xB030B0));
               },
               [](cairo_t* cr) {
                 cairo_save(cr);
                 cairo_rectangle(cr, 280, 20, 110, 90);
                 cairo_clip(cr);
                 cairo_arc(cr, 320, 90, 55, 0, 2 * M_PI);
                 Colour(cr, 0xB030B0);
                 cairo_fill(cr);
                 cairo_restore(cr);
               }});
  // An image at its own size.
  d.push_back({[](zkeng::Host& h, LONG x, LONG y) {
                 zkeng::Image image;
                 image.width = 60;
                 image.height = 50;
                 image.format = BMF_24BPP;
                 image.bits.assign(size_t(180) * 50, 0);
                 for (int r = 0; r < 50; ++r) {
                   for (int c = 0; c < 60; ++c) {
                     uint8_t* px = image.bits.data() + size_t(r) * 180 + 3 * size_t(c);
                     px[0] = static_cast<uint8_t>(4 * r);
                     px[1] = static_cast<uint8_t>(100 + 2 * c);
                     px[2] = static_cast<uint8_t>(4 * c);
                   }
                 }
                 return h.BitBlt(&image, RECTL{x + 300, y + 200, x + 360, y + 250}, POINTL{0, 0}, nullptr, nullptr,
                                 0xCCCC);
               },
               [](cairo_t* cr) {
                 for (int r = 0; r < 50; ++r) {
                   for (int c = 0; c < 60; ++c) {
                     Colour(cr, ULONG(4 * c) << 16 | ULONG(100 + 2 * c) << 8 | ULONG(4 * r));
                     cairo_rectangle(cr, 300 + c, 200 + r, 1, 1);
                     cairo_fill(cr);
                   }
                 }
               }});
  return d;
}

// The rows of a band of a page of the given size in 24-bit colour: a third
// of the page, in whole 16-row steps.
LONG BandHeight(LONG width, LONG height) {
  const int64_t row = (int64_t{width} * 24 + 31) / 32 * 4;
  const int64_t h = (int64_t{height} * row / 3) / row;
  return h >= height ? height : static_cast<LONG>(h / 16 * 16);
}

class RasterModes : public ::testing::TestWithParam<int16_t> {};

TEST_P(RasterModes, BandsShowWhatCairoDraws) {
  zktest::RenderingJob job;
  const std::vector<uint8_t> dm = job.DevMode(zktest::GraphicsSettings(GetParam()));
  ASSERT_FALSE(dm.empty());
  ASSERT_TRUE(job.Open(dm)) << job.Host().Failure();
  zkeng::Host& host = job.Host();
  const LONG pageWidth = static_cast<LONG>(host.GdiInfo().ulHorzRes);
  const LONG pageHeight = static_cast<LONG>(host.GdiInfo().ulVertRes);
  // The area straddles the seam of the first two bands.
  const LONG band = BandHeight(pageWidth, pageHeight);
  ASSERT_LT(band, pageHeight) << "the page is not banded";
  const LONG left = 200, top = band - kHeight / 2;
  ASSERT_TRUE(host.StartDoc(u"Raster")) << host.Failure();
  ASSERT_TRUE(host.StartPage()) << host.Failure();
  const std::vector<Drawing> drawings = Drawings();
  for (const Drawing& d : drawings) EXPECT_TRUE(d.host(host, left, top)) << host.Failure();
  ASSERT_TRUE(host.EndPage()) << host.Failure();
  ASSERT_TRUE(host.EndDoc()) << host.Failure();
  host.Disable();

  const zktest::PclReading reading = zktest::ReadPcl(job.JobBytes());
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  const zktest::PclRaster raster = zktest::DecodeRaster(reading);
  ASSERT_TRUE(raster.error.empty()) << raster.error;
  ASSERT_GE(raster.images.size(), 2u);
  // The bands, top to bottom, all alike in width, without gap or overlap.
  const zktest::PclRasterImage& first = raster.images.front();
  const zktest::PclRasterImage& last = raster.images.back();
  int32_t next = first.y;
  for (const zktest::PclRasterImage& image : raster.images) {
    EXPECT_EQ(image.x, first.x);
    EXPECT_EQ(image.y, next);
    EXPECT_EQ(image.width, first.width);
    next = image.y + static_cast<int32_t>(image.rows.size());
  }
  // Where the page's pixels land: the bands end at the page's right and
  // bottom edges.
  const int32_t dx = first.x + first.width - pageWidth;
  const int32_t dy = last.y + static_cast<int32_t>(last.rows.size()) - pageHeight;
  // They start at its top left: the logical page's left edge, and the
  // printable area's top row.
  const POINTL offset = host.GdiInfo().ptlPhysOffset;
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.y, offset.y);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, offset.y);
  // Every band after the first is a whole band.
  for (size_t i = 1; i + 1 < raster.images.size(); ++i) EXPECT_EQ(raster.images[i].rows.size(), size_t(band)) << i;
  EXPECT_EQ(raster.images.size(), size_t((pageHeight + band - 1) / band));

  // The area as the bands show it and as cairo draws it.
  zktest::PclCanvas canvas(kWidth, kHeight);
  EXPECT_EQ(zktest::LayImages(raster, reading.rasterResolution, left + dx, top + dy, canvas), "");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (const Drawing& d : drawings) d.cairo(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  int32_t inked = 0, off = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint32_t want;
      std::memcpy(&want, data + y * stride + 4 * x, 4);
      want &= 0xFFFFFF;
      const uint32_t got = canvas.At(x, y);
      inked += want != 0xFFFFFF;
      bool near = true;
      for (int shift : {0, 8, 16}) {
        near = near && std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) <= 8;
      }
      off += !near;
    }
  }
  if (const char* dump = std::getenv("ZK_DUMP_PNG")) {
    // The reference and, beside it, what the bands show.
    cairo_surface_write_to_png(surface, (std::string(dump) + ".cairo.png").c_str());
    cairo_surface_t* got = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    uint8_t* out = cairo_image_surface_get_data(got);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint32_t v = canvas.At(x, y);
        std::memcpy(out + y * cairo_image_surface_get_stride(got) + 4 * x, &v, 4);
      }
    }
    cairo_surface_mark_dirty(got);
    cairo_surface_write_to_png(got, (std::string(dump) + ".bands.png").c_str());
    cairo_surface_destroy(got);
  }
  cairo_surface_destroy(surface);
  ASSERT_GT(inked, 20000);
  // Edge pixels may fall either way; nothing else may differ.
  EXPECT_LT(off, inked / 50) << off << " of " << inked << " drawn pixels differ";
}

// The band bitmap and the engine's buffers live as long as the device: a
// page printed after another on it shows only its own drawing, band for
// band the rows it shows when printed alone.
TEST_P(RasterModes, APageAfterAnotherShowsOnlyItsOwnDrawing) {
  const std::vector<Drawing> drawings = Drawings();
  // The pages' decoded bands, one list a page; each page draws the chosen
  // drawings across the seam of its first two bands.
  auto print = [&](const std::vector<std::vector<size_t>>& pages, std::vector<std::vector<zktest::PclRasterImage>>& out) {
    zktest::RenderingJob job;
    const std::vector<uint8_t> dm = job.DevMode(zktest::GraphicsSettings(GetParam()));
    ASSERT_FALSE(dm.empty());
    ASSERT_TRUE(job.Open(dm)) << job.Host().Failure();
    zkeng::Host& host = job.Host();
    const LONG band =
        BandHeight(static_cast<LONG>(host.GdiInfo().ulHorzRes), static_cast<LONG>(host.GdiInfo().ulVertRes));
    ASSERT_TRUE(host.StartDoc(u"Pages")) << host.Failure();
    for (const std::vector<size_t>& page : pages) {
      ASSERT_TRUE(host.StartPage()) << host.Failure();
      for (size_t i : page) EXPECT_TRUE(drawings[i].host(host, 200, band - kHeight / 2)) << host.Failure();
      ASSERT_TRUE(host.EndPage()) << host.Failure();
    }
    ASSERT_TRUE(host.EndDoc()) << host.Failure();
    host.Disable();
    const zktest::PclReading reading = zktest::ReadPcl(job.JobBytes());
    ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    const zktest::PclRaster raster = zktest::DecodeRaster(reading);
    ASSERT_TRUE(raster.error.empty()) << raster.error;
    ASSERT_EQ(raster.images.size() % pages.size(), 0u);
    const size_t bands = raster.images.size() / pages.size();
    out.clear();
    for (size_t p = 0; p < pages.size(); ++p) {
      out.emplace_back(raster.images.begin() + long(p * bands), raster.images.begin() + long((p + 1) * bands));
    }
  };
  const std::vector<size_t> full{0, 1, 2, 3, 4}, sparse{3};
  std::vector<std::vector<zktest::PclRasterImage>> both, fullAlone, sparseAlone;
  ASSERT_NO_FATAL_FAILURE(print({full, sparse, full}, both));
  ASSERT_NO_FATAL_FAILURE(print({full}, fullAlone));
  ASSERT_NO_FATAL_FAILURE(print({sparse}, sparseAlone));
  ASSERT_EQ(both.size(), 3u);
  const std::vector<zktest::PclRasterImage>* alone[] = {&fullAlone[0], &sparseAlone[0], &fullAlone[0]};
  for (size_t p = 0; p < 3; ++p) {
    ASSERT_EQ(both[p].size(), alone[p]->size()) << "page " << p;
    for (size_t b = 0; b < both[p].size(); ++b) {
      EXPECT_EQ(both[p][b].y, (*alone[p])[b].y) << "page " << p << " band " << b;
      EXPECT_TRUE(both[p][b].rows == (*alone[p])[b].rows) << "page " << p << " band " << b;
    }
  }
  // The sparse page differs from the full one where the full one's other
  // drawings lie: the comparison above can tell them apart.
  EXPECT_FALSE(fullAlone[0][0].rows == sparseAlone[0][0].rows && fullAlone[0][1].rows == sparseAlone[0][1].rows);
}

INSTANTIATE_TEST_SUITE_P(Modes, RasterModes, ::testing::Values(int16_t{2}, int16_t{3}),
                         [](const ::testing::TestParamInfo<int16_t>& info) {
                           return info.param == 2 ? std::string("Graphics") : std::string("GraphicsAndText");
                         });

}  // namespace rdraster_test
}  // namespace
