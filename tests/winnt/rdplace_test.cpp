// Where drawings land on the sheet: engine positions are relative to the
// printable area, so what is drawn at (x, y) must reach the sheet at the
// printable origin plus (x, y), in vector and raster modes, upright and
// sideways; the raster bands carry every row and column of the printable
// area. The job file is decoded and placed as a printer would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/gl2interp.h"
#include "support/pcl5reader.h"
#include "support/pclpage.h"
#include "support/pclplace.h"
#include "support/pclraster.h"
#include "support/rendjob.h"

namespace {
namespace rdplace_test {

// Where the printer's logical page begins on the sheet.
constexpr zktest::PclLogicalInset kInset = zktest::kLetterInset600;

struct Box {
  double left, top, right, bottom;  // right and bottom exclusive
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}

// One shape, drawn at a place found from the printable size, and the
// pixels it covers there.
struct Shape {
  const char* name;
  std::function<RECTL(LONG width, LONG height)> where;
  bool line;  // a one-pixel horizontal line along the rectangle's top
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"origin", [](LONG, LONG) { return RECTL{0, 0, 40, 30}; }, false},
      {"farcorner", [](LONG w, LONG h) { return RECTL{w - 40, h - 30, w, h}; }, false},
      {"middle", [](LONG w, LONG h) { return RECTL{w / 2, h / 3, w / 2 + 57, h / 3 + 23}; }, false},
      {"lineattop", [](LONG w, LONG) { return RECTL{100, 0, w - 100, 1}; }, true},
      {"lineatbottom", [](LONG w, LONG h) { return RECTL{0, h - 1, w / 2, h}; }, true},
  };
  return shapes;
}

struct Mode {
  const char* name;
  int16_t graphics;  // 1 vector, 2 and 3 raster
  int16_t orientation;
};

struct Printed {
  zktest::PclReading reading;
  zktest::PclPlacement place;
  LONG width = 0, height = 0;  // printable size
  POINTL origin{0, 0};         // printable origin on the sheet
  SIZEL sheet{0, 0};
  RECTL drawn{0, 0, 0, 0};
};

// Prints the shape on one page and places the job's pages.
void Print(const Mode& mode, const Shape& shape, Printed& out) {
  zktest::RenderingJob job;
  std::vector<zktest::SettingChange> changes = zktest::GraphicsSettings(mode.graphics);
  changes.push_back({362, 265, mode.orientation});
  const std::vector<uint8_t> dm = job.DevMode(changes);
  ASSERT_FALSE(dm.empty());
  ASSERT_TRUE(job.Open(dm)) << job.Host().Failure();
  zkeng::Host& host = job.Host();
  out.width = static_cast<LONG>(host.GdiInfo().ulHorzRes);
  out.height = static_cast<LONG>(host.GdiInfo().ulVertRes);
  out.origin = host.GdiInfo().ptlPhysOffset;
  out.sheet = host.GdiInfo().szlPhysSize;
  ASSERT_EQ(out.width > out.height, mode.orientation == 90) << out.width << " x " << out.height;
  out.drawn = shape.where(out.width, out.height);
  ASSERT_TRUE(host.StartDoc(u"Place")) << host.Failure();
  ASSERT_TRUE(host.StartPage()) << host.Failure();
  const zkeng::BrushSpec black = zkeng::BrushSpec::Solid(0x000000);
  if (shape.line) {
    zkeng::PathSpec p;
    p.MoveTo(out.drawn.left * 16, out.drawn.top * 16).LineTo((out.drawn.right - 1) * 16, out.drawn.top * 16);
    zkeng::PenSpec pen;
    ASSERT_TRUE(host.StrokePath(p, nullptr, black, pen)) << host.Failure();
  } else {
    zkeng::PathSpec p;
    p.Rectangle(out.drawn.left, out.drawn.top, out.drawn.right, out.drawn.bottom);
    ASSERT_TRUE(host.FillPath(p, nullptr, black)) << host.Failure();
  }
  ASSERT_TRUE(host.EndPage()) << host.Failure();
  ASSERT_TRUE(host.EndDoc()) << host.Failure();
  host.Disable();
  out.reading = zktest::ReadPcl(job.JobBytes());
  ASSERT_TRUE(out.reading.Ok()) << out.reading.error << " at " << out.reading.errorOffset;
  out.place = zktest::PlacePages(out.reading, kInset);
  ASSERT_TRUE(out.place.error.empty()) << out.place.error;
  ASSERT_EQ(out.place.pages.size(), 1u);
}

// Where the shape must be on the sheet; a line is one pixel high.
Box Expected(const Printed& p) {
  return {double(p.origin.x + p.drawn.left), double(p.origin.y + p.drawn.top), double(p.origin.x + p.drawn.right),
          double(p.origin.y + p.drawn.bottom)};
}

class Placement : public ::testing::TestWithParam<Mode> {};

TEST_P(Placement, ShapesLandAtThePrintableOriginPlusTheirPosition) {
  const Mode& mode = GetParam();
  // One sheet for the shapes, cleared for each, and one raster whose rows
  // each shape's bands reuse.
  std::optional<zktest::PclCanvas> canvas;
  zktest::PclRaster raster;
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    Printed p;
    Print(mode, shape, p);
    if (HasFatalFailure()) return;
    const Box want = Expected(p);
    const zktest::PclPagePlace& page = p.place.pages[0];
    if (mode.graphics == 1) {
      // The marks' vertices, placed on the sheet.
      ASSERT_TRUE(page.framed);
      const zktest::Gl2Drawing drawing = zktest::InterpretGl2(p.reading.pages[0].gl2);
      ASSERT_TRUE(drawing.Ok()) << drawing.error;
      Box got{1e9, 1e9, -1e9, -1e9};
      for (const zktest::Gl2Mark& mark : drawing.marks) {
        for (const zktest::Gl2Outline& outline : mark.outlines) {
          for (const zktest::Gl2Point& v : outline.Vertices()) {
            const zktest::Gl2Point s = page.ToSheet(v);
            got = {std::min(got.left, s.x), std::min(got.top, s.y), std::max(got.right, s.x),
                   std::max(got.bottom, s.y)};
          }
        }
      }
      // The whole shape lies inside the picture frame.
      EXPECT_GE(got.left, page.frameTopLeft.x - 0.5) << got;
      EXPECT_GE(got.top, page.frameTopLeft.y - 0.5) << got;
      EXPECT_LE(got.right, page.frameBottomRight.x + 0.5) << got;
      EXPECT_LE(got.bottom, page.frameBottomRight.y + 0.5) << got;
      // Outlines run along the pixels' edges (fills) or their centres'
      // line (strokes); each corner within a pixel of its place.
      const Box edges = shape.line ? Box{want.left, want.top, want.right - 1, want.top} : want;
      EXPECT_NEAR(got.left, edges.left, 1.0) << got << " want " << edges;
      EXPECT_NEAR(got.top, edges.top, 1.0) << got << " want " << edges;
      EXPECT_NEAR(got.right, edges.right, 1.0) << got << " want " << edges;
      EXPECT_NEAR(got.bottom, edges.bottom, 1.0) << got << " want " << edges;
      continue;
    }
    // Raster: the bands laid on the sheet where the printer puts them.
    zktest::DecodeRaster(p.reading, raster);
    ASSERT_TRUE(raster.error.empty()) << raster.error;
    ASSERT_EQ(raster.images.size(), page.images.size());
    ASSERT_FALSE(raster.images.empty());
    // Every row and column of the printable area, once.
    int32_t next = p.origin.y;
    for (size_t i = 0; i < raster.images.size(); ++i) {
      EXPECT_EQ(page.images[i].x, p.origin.x) << "band " << i;
      EXPECT_EQ(page.images[i].y, next) << "band " << i;
      EXPECT_EQ(raster.images[i].width, p.width) << "band " << i;
      next = int32_t(page.images[i].y) + int32_t(raster.images[i].rows.size());
      raster.images[i].x = int32_t(page.images[i].x);
      raster.images[i].y = int32_t(page.images[i].y);
    }
    EXPECT_EQ(next, p.origin.y + p.height);
    if (canvas && canvas->width == p.sheet.cx && canvas->height == p.sheet.cy) {
      canvas->Clear();
    } else {
      canvas.emplace(p.sheet.cx, p.sheet.cy);
    }
    ASSERT_EQ(zktest::LayImages(raster, p.reading.rasterResolution, 0, 0, *canvas), "");
    const zktest::PclCanvas::Box ink = canvas->InkBox(128);
    const Box got{double(ink.left), double(ink.top), double(ink.right), double(ink.bottom)};
    EXPECT_NEAR(got.left, want.left, 1.0) << got << " want " << want;
    EXPECT_NEAR(got.top, want.top, 1.0) << got << " want " << want;
    EXPECT_NEAR(got.right, want.right, 1.0) << got << " want " << want;
    EXPECT_NEAR(got.bottom, want.bottom, 1.0) << got << " want " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Placement,
                         ::testing::Values(Mode{"VectorUpright", 1, 0}, Mode{"VectorSideways", 1, 90},
                                           Mode{"GraphicsUpright", 2, 0}, Mode{"GraphicsSideways", 2, 90},
                                           Mode{"GraphicsAndTextUpright", 3, 0},
                                           Mode{"GraphicsAndTextSideways", 3, 90}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace rdplace_test
}  // namespace
