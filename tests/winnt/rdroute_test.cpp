// The drawing-call router: complex clips on the device route of vector
// graphics, and the band loops, banding and band output of the raster
// modes, checked on what the device sends into the job stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drawdev.h"
#include "jobstream/bitmap.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/graphic.h"
#include "jobstream/ptlist.h"
#include "jobstream/raster.h"
#include "jobstream/rasterop.h"
#include "winnt/bandmgr.h"

namespace {
namespace rdroute_test {

using zktest::DrawingFixture;
using zktest::Fix;
using zktest::Polygon;

constexpr MIX kCopy = R2_COPYPEN | (R2_COPYPEN << 8);
constexpr ROP4 kPatternCopy = 0xF0F0;

template <class T>
const T* As(const GCommandRef& ref) {
  const GCommand* c = ref.Get();
  return c && c->IsKindOf(T::kClassId) ? static_cast<const T*>(c) : nullptr;
}

// ---- vector graphics: complex clips the job stream cannot take -------------

class ComplexClips : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture_.Open(1), "");
    // The reference printer clips to rectangles only.
    ASSERT_FALSE(Device().AllowsClipPaths());
  }
  zktest::DrawingDevice& Device() { return fixture_.Device(); }
  CLIPOBJ* TwoRectangles() {
    return fixture_.RectClip({RECTL{50, 50, 150, 100}, RECTL{80, 100, 200, 150}});
  }

  DrawingFixture fixture_;
};

TEST_F(ComplexClips, CallsTheDeviceCannotTakeAreLeftToTheEngine) {
  struct Case {
    const char* name;
    bool rectangle;  // else a rotated square
    bool stroke, fill;
    bool geometric, curve;
    BOOL answer;
    size_t sent;
  };
  const Case cases[] = {
      {"fill of a rectangle", true, false, true, false, false, TRUE, 1},
      {"fill of a rotated square", false, false, true, false, false, FALSE, 0},
      {"thin stroke", false, true, false, false, false, TRUE, 1},
      {"wide stroke", false, true, false, true, false, FALSE, 0},
      {"stroke of a curve", false, true, false, false, true, FALSE, 0},
      {"stroke and fill", true, true, true, false, false, FALSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device().graphics.clear();
    PATHOBJ* path = fixture_.Path();
    if (c.curve) {
      PATHOBJ_bMoveTo(path, POINTFIX{0, 0});
      POINTFIX curve[3] = {{Fix(60), Fix(20)}, {Fix(120), Fix(200)}, {Fix(190), Fix(140)}};
      PATHOBJ_bPolyBezierTo(path, curve, 3);
    } else if (c.rectangle) {
      Polygon(path, {{0, 0}, {300, 0}, {300, 300}, {0, 300}});
    } else {
      Polygon(path, {{100, 0}, {200, 100}, {100, 200}, {0, 100}});
    }
    LINEATTRS line{};
    line.fl = c.geometric ? LA_GEOMETRIC : 0;
    if (c.geometric) {
      line.elWidth.e = 8.0f;
    } else {
      line.elWidth.l = 1;
    }
    POINTL origin{0, 0};
    BRUSHOBJ* brush = fixture_.SolidBrush(0x102030);
    BOOL answer = FALSE;
    if (c.stroke && c.fill) {
      answer =
          Device().RouteStrokeAndFillPath(fixture_.Surface(), path, TwoRectangles(), nullptr, brush,
                                          &line, brush, &origin, kCopy, FP_ALTERNATEMODE);
    } else if (c.stroke) {
      answer = Device().RouteStrokePath(fixture_.Surface(), path, TwoRectangles(), nullptr, brush,
                                        &origin, &line, kCopy);
    } else {
      answer = Device().RouteFillPath(fixture_.Surface(), path, TwoRectangles(), brush, &origin,
                                      kCopy, FP_ALTERNATEMODE);
    }
    EXPECT_EQ(answer, c.answer);
    ASSERT_EQ(Device().graphics.size(), c.sent);
    if (c.sent == 0) continue;
    const auto* graphic = As<GPathGraphic>(Device().graphics[0]);
    ASSERT_NE(graphic, nullptr);
    GGraphicBundle* bundle = graphic->GetBundle();
    ASSERT_NE(bundle, nullptr);
    ASSERT_NE(bundle->GetClip(), nullptr);
    if (c.fill) {
      // The clip region is the figure, cut to the rectangle filled.
      EXPECT_EQ(graphic->GetChildCount(), 2u);
      EXPECT_EQ(graphic->GetBounds(), GRect(50, 50, 200, 150));
      EXPECT_EQ(bundle->GetClip()->ClassId(), GClipToRectangle::kClassId);
      GRect cut;
      ASSERT_TRUE(bundle->GetClip()->GetBounds(cut));
      EXPECT_EQ(cut, GRect(0, 0, 300, 300));
    } else {
      // The visible pieces of the lines, with no clip of their own.
      EXPECT_EQ(bundle->GetClip()->ClassId(), GClipToPage::kClassId);
      for (uint32_t i = 0; i < graphic->GetChildCount(); ++i) {
        const auto* piece = dynamic_cast<const GPathGraphic*>(graphic->ChildAt(i));
        ASSERT_NE(piece, nullptr);
        const auto* line = dynamic_cast<const GPointListGraphic*>(piece->ChildAt(0));
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(line->GetPointCount(), 1u);
        for (const GShortPoint p : {line->GetStartPoint(), line->GetPoint(0)}) {
          const bool inFirst = p.x >= 50 && p.x < 150 && p.y >= 50 && p.y < 100;
          const bool inSecond = p.x >= 80 && p.x < 200 && p.y >= 100 && p.y < 150;
          EXPECT_TRUE(inFirst || inSecond) << p.x << "," << p.y;
        }
      }
      EXPECT_GT(graphic->GetChildCount(), 0u);
    }
  }
}

// A pattern fill under a complex clip becomes a fill of the clip's outline
// when its rectangles stack without gaps; otherwise the transfer goes to
// the device as it is.
TEST_F(ComplexClips, BlockTransfersBecomeFillsOfStackedRegions) {
  struct Case {
    const char* name;
    std::vector<RECTL> rects;
    ROP4 rop;
    bool polygon;
  };
  const Case cases[] = {
      {"stacked", {{50, 50, 150, 100}, {80, 100, 200, 150}}, kPatternCopy, true},
      {"a gap between", {{50, 50, 150, 100}, {80, 110, 200, 150}}, kPatternCopy, false},
      {"side by side", {{50, 50, 150, 100}, {150, 100, 200, 150}}, kPatternCopy, false},
      {"not a mix", {{50, 50, 150, 100}, {80, 100, 200, 150}}, 0x6666, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device().graphics.clear();
    RECTL destination{0, 0, 300, 300};
    POINTL origin{0, 0};
    EXPECT_EQ(Device().RouteBitBlt(fixture_.Surface(), nullptr, nullptr, fixture_.RectClip(c.rects),
                                   nullptr, &destination, nullptr, nullptr,
                                   fixture_.SolidBrush(0x00FF00), &origin, c.rop),
              TRUE);
    ASSERT_EQ(Device().graphics.size(), 1u);
    const auto* path = As<GPathGraphic>(Device().graphics[0]);
    EXPECT_EQ(path != nullptr, c.polygon);
    if (!path) continue;
    ASSERT_EQ(path->GetChildCount(), 1u);
    EXPECT_EQ(path->GetBounds(), GRect(50, 50, 200, 150));
    GGraphicBundle* bundle = path->GetBundle();
    ASSERT_NE(bundle, nullptr);
    ASSERT_NE(bundle->GetFillMode(), nullptr);
    EXPECT_EQ(bundle->GetFillMode()->GetMode(), GFillMode::kWinding);
    ASSERT_NE(bundle->GetRasterOperation(), nullptr);
    EXPECT_EQ(bundle->GetRasterOperation()->GetOperation(), 0xF0F0);
  }
}

// A call on a surface that is not the device's goes back to the engine,
// which draws it there; the job stream hears nothing of it.
TEST_F(ComplexClips, CallsOnOtherSurfacesGoBackToTheEngine) {
  HBITMAP bitmap = EngCreateBitmap(SIZEL{40, 40}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  ASSERT_NE(bitmap, nullptr);
  SURFOBJ* surface = EngLockSurface(bitmap);
  ASSERT_NE(surface, nullptr);
  PATHOBJ* path = fixture_.Path();
  Polygon(path, {{10, 10}, {30, 10}, {30, 30}, {10, 30}});
  POINTL origin{0, 0};
  EXPECT_EQ(Device().RouteFillPath(surface, path, nullptr, fixture_.SolidBrush(0x123456), &origin,
                                   kCopy, FP_ALTERNATEMODE),
            TRUE);
  EXPECT_TRUE(Device().graphics.empty());
  const auto* row = static_cast<const uint8_t*>(surface->pvScan0) + 20 * surface->lDelta;
  EXPECT_EQ(row[20 * 3], 0x56);  // blue, green, red
  EXPECT_EQ(row[20 * 3 + 2], 0x12);
  EngUnlockSurface(surface);
  EngDeleteSurface(bitmap);
}

// ---- raster graphics: the band loops -------------------------------------------

// The colour of pixel (x, y) of the page as the bands the device sent
// paint it: 0xRRGGBB, white where no band covers it.
class SentPage {
 public:
  explicit SentPage(const std::vector<GCommandRef>& graphics) {
    for (const GCommandRef& ref : graphics) {
      const GCommand* c = ref.Get();
      if (c && c->IsKindOf(GRasterGraphic::kClassId)) {
        blocks_.push_back(static_cast<const GRasterGraphic*>(c));
      }
    }
  }
  const std::vector<const GRasterGraphic*>& Blocks() const { return blocks_; }
  uint32_t At(int32_t x, int32_t y) const {
    for (const GRasterGraphic* block : blocks_) {
      const GRect d = block->GetDestinationRect();
      const GRect s = block->GetSourceRect();
      if (x < d.left || x >= d.right || y < d.top || y >= d.bottom) continue;
      const uint32_t sx = uint32_t(s.left + (x - d.left));
      const uint32_t sy = uint32_t(s.top + (y - d.top));
      uint8_t rgb[3] = {0, 0, 0};
      if (block->GetBitmap().GetScanline(rgb, sx, sx + 1, sy, GBitmap::kColorSwapped) != 3) {
        return 0xDEAD;
      }
      return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    return 0xFFFFFF;
  }

 private:
  std::vector<const GRasterGraphic*> blocks_;
};

class BandLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture_.Open(2), "");
    ASSERT_NE(Device().GetBandManager(), nullptr);
  }
  zktest::DrawingDevice& Device() { return fixture_.Device(); }
  GBandManager& Bands() { return *Device().GetBandManager(); }

  // Plays the page's drawing once per band as the engine does, moved by the
  // band's origin; answers the origins the device gave.
  template <class Draw>
  std::vector<POINTL> PlayBands(Draw draw) {
    std::vector<POINTL> origins;
    POINTL origin{-2, -2};
    EXPECT_EQ(Device().StartBanding(&origin), TRUE);
    for (int guard = 0; guard < 100 && origin.y >= 0; ++guard) {
      origins.push_back(origin);
      draw(origin);
      EXPECT_EQ(Device().NextBand(&origin), TRUE);
    }
    origins.push_back(origin);
    return origins;
  }

  DrawingFixture fixture_;
};

TEST_F(BandLoops, ABandedPageIsDrawnBandByBandAndSentAfterItsLastBand) {
  ASSERT_TRUE(Device().IsBandingSurface());
  const int32_t height = Bands().GetBandHeight();
  const int32_t count = Bands().GetBandCount();
  ASSERT_GT(count, 1);
  const SIZEL page = Device().GetPrintableSize();
  // A red rectangle across the first band's bottom edge, and a blue one
  // under a clip of two rectangles in the last band.
  const LONG top = height - 20;
  const LONG lastTop = height * (count - 1) + 10;
  const std::vector<POINTL> origins = PlayBands([&](POINTL origin) {
    PATHOBJ* red = fixture_.Path();
    Polygon(red, {{100, top - origin.y},
                  {300, top - origin.y},
                  {300, top + 40 - origin.y},
                  {100, top + 40 - origin.y}});
    POINTL brushOrigin{0, 0};
    EXPECT_EQ(
        Device().RouteFillPath(fixture_.Surface(), red, nullptr, fixture_.SolidBrush(0xFF0000),
                               &brushOrigin, kCopy, FP_ALTERNATEMODE),
        TRUE);
    PATHOBJ* blue = fixture_.Path();
    Polygon(blue, {{0, lastTop - origin.y},
                   {400, lastTop - origin.y},
                   {400, lastTop + 50 - origin.y},
                   {0, lastTop + 50 - origin.y}});
    CLIPOBJ* clip =
        fixture_.RectClip({RECTL{10, lastTop - origin.y, 50, lastTop + 50 - origin.y},
                           RECTL{200, lastTop - origin.y, 250, lastTop + 50 - origin.y}});
    EXPECT_EQ(Device().RouteFillPath(fixture_.Surface(), blue, clip, fixture_.SolidBrush(0x0000FF),
                                     &brushOrigin, kCopy, FP_ALTERNATEMODE),
              TRUE);
  });
  // The engine draws the page once a strip of a band (bands this large go
  // in strips), and each strip goes to the device as part of its band.
  const int32_t strips = Bands().GetStripCount();
  ASSERT_GT(strips, count);
  ASSERT_EQ(origins.size(), size_t(strips) + 1);
  EXPECT_EQ(origins.back().x, -1);
  EXPECT_EQ(origins.back().y, -1);
  // The page went out after the last band.
  EXPECT_FALSE(Device().IsInPage());
  EXPECT_FALSE(Device().IsInBanding());

  const SentPage sent(Device().graphics);
  ASSERT_EQ(sent.Blocks().size(), size_t(strips));
  // The strips cover the page once, top to bottom, each drawn from its
  // own origin.
  int32_t next = 0;
  for (size_t i = 0; i < sent.Blocks().size(); ++i) {
    const GRasterGraphic* block = sent.Blocks()[i];
    const GRect d = block->GetDestinationRect();
    EXPECT_EQ(origins[i].x, 0);
    EXPECT_EQ(origins[i].y, d.top);
    const GRasterBandPart* part = block->GetBandPart();
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->block.top, d.top / height * height);
    EXPECT_EQ(part->first, d.top % height == 0);
    EXPECT_EQ(d.top, next);
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.right, page.cx);
    next = d.bottom;
    // White pixels leave the page as it is.
    ASSERT_NE(block->GetBundle(), nullptr);
    ASSERT_NE(block->GetBundle()->GetRasterOperation(), nullptr);
    EXPECT_EQ(block->GetBundle()->GetRasterOperation()->GetOperation(), 0x8888);
  }
  EXPECT_EQ(next, page.cy);

  struct Pixel {
    LONG x, y;
    uint32_t rgb;
  };
  const Pixel pixels[] = {
      {150, top + 1, 0xFF0000},      {150, top + 35, 0xFF0000},  // both sides of the edge
      {99, top + 10, 0xFFFFFF},      {150, top - 2, 0xFFFFFF},      {20, lastTop + 20, 0x0000FF},
      {220, lastTop + 20, 0x0000FF}, {100, lastTop + 20, 0xFFFFFF}, {300, lastTop + 20, 0xFFFFFF},
  };
  for (const Pixel& p : pixels) {
    EXPECT_EQ(sent.At(p.x, p.y), p.rgb) << p.x << "," << p.y;
  }
}

// A cosmetic styled line on the bands counts its style in the same style
// units as the vector output: a dash of one unit is that many pixels long.
TEST_F(BandLoops, CosmeticStylesAreDashedInStyleUnits) {
  const LONG unit = Device().CosmeticStyleUnit();
  ASSERT_GT(unit, 1);
  const LONG y = 40;
  PlayBands([&](POINTL origin) {
    PATHOBJ* path = fixture_.Path();
    PATHOBJ_bMoveTo(path, POINTFIX{0, (y - origin.y) * 16});
    POINTFIX to{(20 * unit) * 16, (y - origin.y) * 16};
    PATHOBJ_bPolyLineTo(path, &to, 1);
    FLOAT_LONG style[2];
    style[0].l = 1;
    style[1].l = 2;
    LINEATTRS line{};
    line.elWidth.l = 1;
    line.cstyle = 2;
    line.pstyle = style;
    POINTL brushOrigin{0, 0};
    EXPECT_EQ(Device().RouteStrokePath(fixture_.Surface(), path, nullptr, nullptr,
                                       fixture_.SolidBrush(0x000000), &brushOrigin, &line, kCopy),
              TRUE);
  });
  const SentPage sent(Device().graphics);
  // One unit of ink, two of paper, three times over.
  std::vector<LONG> runs;
  uint32_t last = 0xFFFFFF;
  LONG run = 0;
  for (LONG x = 0; x < 9 * unit; ++x) {
    const uint32_t rgb = sent.At(x, y);
    if (rgb != last && run) {
      runs.push_back(run);
      run = 0;
    }
    last = rgb;
    ++run;
  }
  runs.push_back(run);
  const std::vector<LONG> expected{unit, 2 * unit, unit, 2 * unit, unit, 2 * unit};
  EXPECT_EQ(runs, expected);
}

// A hatch is a brush of the page: on a scaled page its cells (the
// engine's, resolution / 150 pixels) shrink or grow with the page, as in
// an n-up cell, and keep one phase over the whole page, not restarting
// where each band begins.
TEST_F(BandLoops, HatchesOfAScaledPageScaleWithItAndRunOnAcrossTheBands) {
  for (const float scale : {0.5f, 0.25f}) {
    SCOPED_TRACE(scale);
    ASSERT_EQ(fixture_.Open(2), "");
    // Only this page's bands.
    Device().graphics.clear();
    Bands().StartPage(scale, scale);
    const SIZEL page = Device().GetPrintableSize();
    const LONG bottom = page.cy;
    // The rows the scaled page covers, its last line or two aside.
    const LONG rows = std::min(page.cy, LONG(float(page.cy) * scale)) - 8;
    const LONG cell = LONG(float(Device().GetYResolution() / 150) * scale);
    ASSERT_GE(cell, 1);
    int bands = 0;
    PlayBands([&](POINTL origin) {
      PATHOBJ* path = fixture_.Path();
      Polygon(path, {{0, -origin.y}, {64, -origin.y}, {64, bottom - origin.y}, {0, bottom - origin.y}});
      // The engine moves the brush origin with the band, as it moves the path.
      POINTL brushOrigin{-origin.x, -origin.y};
      EXPECT_EQ(Device().RouteFillPath(fixture_.Surface(), path, nullptr,
                                       fixture_.HatchBrush(HS_HORIZONTAL, 0x000000, 0xFFFFFF, 3), &brushOrigin,
                                       kCopy, FP_ALTERNATEMODE),
                TRUE);
      ++bands;
    });
    ASSERT_GT(bands, 2);
    const SentPage sent(Device().graphics);
    // Lines two cells thick every eight cells, from the page's top down,
    // on white.
    for (LONG y = 0; y < rows; ++y) {
      const uint32_t expected = y % (8 * cell) < 2 * cell ? 0x000000u : 0xFFFFFFu;
      ASSERT_EQ(sent.At(10, y), expected) << "row " << y;
    }
  }
}

// A call that nothing of reaches the band draws nothing there, and a page
// without drawing sends only white bands.
TEST_F(BandLoops, CallsOutsideTheBandDrawNothingThere) {
  const int32_t height = Bands().GetBandHeight();
  int band = 0;
  PlayBands([&](POINTL origin) {
    // A clip of one rectangle in the first band only.
    CLIPOBJ* clip = fixture_.RectClip({RECTL{0, 10 - origin.y, 500, 60 - origin.y}});
    PATHOBJ* path = fixture_.Path();
    Polygon(path, {{0, -origin.y},
                   {600, -origin.y},
                   {600, height * 3 - origin.y},
                   {0, height * 3 - origin.y}});
    POINTL brushOrigin{0, 0};
    EXPECT_EQ(Device().RouteFillPath(fixture_.Surface(), path, clip, fixture_.SolidBrush(0x00FF00),
                                     &brushOrigin, kCopy, FP_WINDINGMODE),
              TRUE);
    ++band;
  });
  const SentPage sent(Device().graphics);
  EXPECT_EQ(sent.At(100, 30), 0x00FF00u);
  EXPECT_EQ(sent.At(100, 5), 0xFFFFFFu);
  EXPECT_EQ(sent.At(100, 70), 0xFFFFFFu);
  EXPECT_EQ(sent.At(100, height + 30), 0xFFFFFFu);
  EXPECT_EQ(sent.At(100, height * 2 + 30), 0xFFFFFFu);
  EXPECT_GT(band, 1);
}

// A page scaled by the driver: every call is drawn at the page's scale,
// its path and its clip alike.
TEST_F(BandLoops, AScaledPageDrawsItsCallsScaled) {
  Bands().StartPage(2.0f, 2.0f);
  ASSERT_TRUE(Bands().IsScaling());
  PlayBands([&](POINTL origin) {
    PATHOBJ* path = fixture_.Path();
    Polygon(path, {{100, 100 - origin.y},
                   {200, 100 - origin.y},
                   {200, 150 - origin.y},
                   {100, 150 - origin.y}});
    CLIPOBJ* clip = fixture_.RectClip({RECTL{0, 0 - origin.y, 150, 140 - origin.y},
                                       RECTL{0, 140 - origin.y, 300, 300 - origin.y}});
    POINTL brushOrigin{0, 0};
    EXPECT_EQ(Device().RouteFillPath(fixture_.Surface(), path, clip, fixture_.SolidBrush(0xFF0000),
                                     &brushOrigin, kCopy, FP_ALTERNATEMODE),
              TRUE);
  });
  const SentPage sent(Device().graphics);
  struct Pixel {
    LONG x, y;
    uint32_t rgb;
  };
  const Pixel pixels[] = {
      {210, 210, 0xFF0000},  // (105, 105) on the unscaled page
      {290, 270, 0xFF0000},  // (145, 135)
      {310, 270, 0xFFFFFF},  // (155, 135): cut by the clip
      {390, 290, 0xFF0000},  // (195, 145): under the clip's second rectangle
      {150, 150, 0xFFFFFF},  // (75, 75): outside the figure
      {410, 250, 0xFFFFFF},  // (205, 125)
  };
  for (const Pixel& p : pixels) EXPECT_EQ(sent.At(p.x, p.y), p.rgb) << p.x << "," << p.y;
}

// Paint fills its clip region in the bands, at the page's scale too; the
// watermark's paint goes over the bands to the device.
TEST(BandPaint, FillsTheRegionInTheBands) {
  struct Case {
    const char* name;
    float scale;
    bool watermark;
  };
  const Case cases[] = {
      {"unscaled", 1.0f, false}, {"scaled", 2.0f, false}, {"watermark", 1.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawingFixture fixture;
    ASSERT_EQ(fixture.Open(2), "");
    zktest::DrawingDevice& device = fixture.Device();
    device.GetBandManager()->StartPage(c.scale, c.scale);
    if (c.watermark) {
      const uint8_t on[12] = {0x12, 0x47, 0xC1, 0xCF, 1, 0, 0, 0, 0xFF, 0, 0, 0};
      ASSERT_EQ(device.SetWatermarkMode(on, 12), 1u);
    }
    POINTL origin{-2, -2};
    ASSERT_EQ(device.StartBanding(&origin), TRUE);
    for (int guard = 0; guard < 100 && origin.y >= 0; ++guard) {
      CLIPOBJ* clip = fixture.RectClip({RECTL{100, 100 - origin.y, 200, 150 - origin.y},
                                        RECTL{50, 150 - origin.y, 250, 200 - origin.y}});
      POINTL brushOrigin{0, 0};
      EXPECT_EQ(device.RoutePaint(fixture.Surface(), clip, fixture.SolidBrush(0x00FF00),
                                  &brushOrigin, kCopy),
                TRUE);
      ASSERT_EQ(device.NextBand(&origin), TRUE);
    }
    if (c.watermark) {
      // One figure a band the call was made in, drawn with the pattern.
      size_t paths = 0;
      for (const GCommandRef& ref : device.graphics) {
        const auto* path = As<GPathGraphic>(ref);
        if (!path) continue;
        ++paths;
        ASSERT_NE(path->GetBundle(), nullptr);
        ASSERT_NE(path->GetBundle()->GetRasterOperation(), nullptr);
        EXPECT_EQ(path->GetBundle()->GetRasterOperation()->GetOperation() >> 8, 0xA0);
      }
      EXPECT_GT(paths, 0u);
      continue;
    }
    const SentPage sent(device.graphics);
    const auto at = [&](LONG x, LONG y) {
      return sent.At(LONG(float(x) * c.scale), LONG(float(y) * c.scale));
    };
    EXPECT_EQ(at(150, 120), 0x00FF00u);
    EXPECT_EQ(at(60, 180), 0x00FF00u);
    EXPECT_EQ(at(60, 120), 0xFFFFFFu);
    EXPECT_EQ(at(240, 190), 0x00FF00u);
    EXPECT_EQ(at(260, 190), 0xFFFFFFu);
  }
}

// Text of graphics mode 2 goes to the device from a banded page: in page
// positions and in colours, not band pixels, with its underline and opaque
// box (the engine draws neither into the band) on the page too.
TEST(BandedText, GoesToTheDeviceOnThePageInColours) {
  DrawingFixture fixture;
  ASSERT_EQ(fixture.Open(2, true), "");
  zktest::DrawingDevice& device = fixture.Device();
  ASSERT_EQ(device.GetRasterFormat(), ULONG{BMF_1BPP});
  ASSERT_TRUE(device.IsBandingSurface());
  GBandManager& bands = *device.GetBandManager();
  const LONG height = bands.GetBandHeight();
  const LONG y = height + 100;  // in the second band
  FONTOBJ font{};
  POINTL origin{-2, -2};
  std::vector<POINTL> origins;
  ASSERT_EQ(device.StartBanding(&origin), TRUE);
  for (int guard = 0; guard < 100 && origin.y >= 0; ++guard) {
    origins.push_back(origin);
    for (ULONG pixel : {0u, 1u}) {
      zkeng::String* str =
          zkeng::CreateString(u"Ab", {{100, y - origin.y}, {130, y - origin.y}},
                              RECTL{90, y - 40 - origin.y, 160, y + 10 - origin.y});
      CLIPOBJ* clip = fixture.RectClip({RECTL{0, y - 50 - origin.y, 500, y + 20 - origin.y}});
      RECTL extra[2] = {{100, y + 2 - origin.y, 160, y + 4 - origin.y}, {0, 0, 0, 0}};
      RECTL opaque{90, y - 40 - origin.y, 160, y + 10 - origin.y};
      BRUSHOBJ* fore = fixture.SolidBrush(pixel);
      POINTL brushOrigin{0, 0};
      EXPECT_EQ(device.RouteTextOut(fixture.Surface(), &str->so, &font, clip, extra, &opaque, fore,
                                    fixture.SolidBrush(1), &brushOrigin, kCopy),
                TRUE);
      // What was moved for the call is back as the engine gave it.
      EXPECT_EQ(str->so.rclBkGround.top, y - 40 - origin.y);
      EXPECT_EQ(extra[0].top, y + 2 - origin.y);
      EXPECT_EQ(opaque.top, y - 40 - origin.y);
      EXPECT_EQ(str->glyphs[0].ptl.y, y - origin.y);
      EXPECT_EQ(clip->rclBounds.top, y - 50 - origin.y);
      EXPECT_EQ(fore->iSolidColor, pixel);
      zkeng::DeleteString(str);
    }
    ASSERT_EQ(device.NextBand(&origin), TRUE);
  }
  ASSERT_GT(origins.size(), 1u);
  // Played once a band, each text goes once: from the band its box starts in.
  ASSERT_EQ(device.texts.size(), 2u);
  for (size_t i = 0; i < device.texts.size(); ++i) {
    SCOPED_TRACE(i);
    const zktest::DrawingDevice::TextCall& call = device.texts[i];
    EXPECT_EQ(call.fore, i % 2 == 0 ? 0x000000u : 0xFFFFFFu);
    ASSERT_TRUE(call.extra);
    ASSERT_TRUE(call.opaque);
    EXPECT_EQ(call.firstExtra.top, y + 2);
    EXPECT_EQ(call.firstExtra.bottom, y + 4);
    EXPECT_EQ(call.firstExtra.left, 100);
    EXPECT_EQ(call.opaqueBox.top, y - 40);
    EXPECT_EQ(call.opaqueBox.bottom, y + 10);
    EXPECT_EQ(call.background.top, y - 40);
    EXPECT_EQ(call.background.bottom, y + 10);
    ASSERT_EQ(call.positions.size(), 2u);
    EXPECT_EQ(call.positions[0].y, y);
    EXPECT_EQ(call.positions[1].y, y);
    EXPECT_EQ(call.positions[1].x, 130);
    EXPECT_EQ(call.clip.top, y - 50);
    EXPECT_EQ(call.clip.bottom, y + 20);
  }
}

// Text on a scaled page is put together from its glyphs' bits in a bitmap
// of the string's background, which is then drawn at the page's scale: a
// glyph pixel lands where it is whatever its bit offset in that bitmap,
// bits past a glyph's width draw nothing, and what falls outside the
// background is cut.
// A string of x's in black, one glyph image each at the points, its
// box the background, all moved up by the band's top.
void RouteGlyphs(DrawingFixture& fixture, FONTOBJ& font, GLYPHDEF& def, const std::vector<POINTL>& at,
                 const RECTL& box, LONG top) {
  std::vector<POINTL> moved;
  for (const POINTL& p : at) moved.push_back(POINTL{p.x, p.y - top});
  zkeng::String* str = zkeng::CreateString(std::u16string(at.size(), u'x'), moved,
                                           RECTL{box.left, box.top - top, box.right, box.bottom - top});
  for (GLYPHPOS& g : str->glyphs) g.pgdf = &def;
  POINTL brushOrigin{0, 0};
  EXPECT_EQ(fixture.Device().RouteTextOut(fixture.Surface(), &str->so, &font, nullptr, nullptr, nullptr,
                                          fixture.SolidBrush(0), nullptr, &brushOrigin, kCopy),
            TRUE);
  zkeng::DeleteString(str);
}

TEST(ScaledText, GlyphPixelsLandAtAnyOffsetAndAreCutToTheBackground) {
  DrawingFixture fixture;
  ASSERT_EQ(fixture.Open(3), "");
  zktest::DrawingDevice& device = fixture.Device();
  GBandManager& bands = *device.GetBandManager();
  bands.StartPage(2.0f, 2.0f);
  ASSERT_TRUE(bands.IsScaling());
  // 11 pixels wide, two bytes a row; the last row sets bits past the width.
  constexpr LONG kWidth = 11, kHeight = 4;
  const uint8_t rows[kHeight][2] = {{0xFF, 0xE0}, {0x81, 0x20}, {0xA5, 0x40}, {0x00, 0xFF}};
  std::vector<uint8_t> storage(sizeof(GLYPHBITS) + sizeof rows);
  auto* bits = reinterpret_cast<GLYPHBITS*>(storage.data());
  bits->ptlOrigin = POINTL{0, 0};
  bits->sizlBitmap = SIZEL{kWidth, kHeight};
  std::memcpy(bits->aj, rows, sizeof rows);
  GLYPHDEF def{};
  def.pgb = bits;
  const RECTL box{40, 40, 100, 60};
  // Inside at bit offsets 0, 5 and 3 of the bitmap's bytes; cut on the
  // left; cut on the right and at the bottom.
  const std::vector<POINTL> at = {{40, 42}, {53, 42}, {67, 50}, {36, 50}, {92, 57}};
  const auto inked = [&](LONG x, LONG y) {
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return false;
    for (const POINTL& p : at) {
      const LONG c = x - p.x, r = y - p.y;
      if (c >= 0 && c < kWidth && r >= 0 && r < kHeight && ((rows[r][c / 8] >> (7 - c % 8)) & 1)) return true;
    }
    return false;
  };
  FONTOBJ font{};
  POINTL origin{-2, -2};
  ASSERT_EQ(device.StartBanding(&origin), TRUE);
  for (int guard = 0; guard < 100 && origin.y >= 0; ++guard) {
    RouteGlyphs(fixture, font, def, at, box, origin.y);
    ASSERT_EQ(device.NextBand(&origin), TRUE);
  }
  const SentPage sent(device.graphics);
  int black = 0;
  for (LONG y = box.top - 2; y < box.bottom + 2; ++y) {
    for (LONG x = box.left - 6; x < box.right + 2; ++x) {
      const uint32_t want = inked(x, y) ? 0x000000u : 0xFFFFFFu;
      black += want == 0;
      EXPECT_EQ(sent.At(2 * x, 2 * y), want) << x << "," << y;
      EXPECT_EQ(sent.At(2 * x + 1, 2 * y + 1), want) << x << "," << y;
    }
  }
  EXPECT_GT(black, 40);
}

// Small text on a page shrunk at a draft resolution goes over the band as
// an image of twice its resolution, where its strokes keep their gaps, when
// it lies on white and nothing drawn later covers it; otherwise it stays in
// the band, in the page's order.
TEST(ScaledText, SmallTextAtDraftGoesFinerOverTheBand) {
  struct Case {
    const char* name;
    int16_t resolution;
    bool beneath;  // a grey fill under the string, drawn before it
    bool over;     // a red fill over part of it, drawn after it
    bool fine;
  };
  const Case cases[] = {
      {"on white at 300 dpi", 300, false, false, true},
      {"on ink", 300, true, false, false},
      {"covered later", 300, false, true, false},
      {"at 600 dpi", 600, false, false, false},
  };
  // A glyph of upright strokes two dots wide, two apart: shrunk to a
  // quarter they run together, to half they stay apart.
  constexpr LONG kSide = 40;
  std::vector<uint8_t> storage(sizeof(GLYPHBITS) + kSide * kSide / 8);
  auto* bits = reinterpret_cast<GLYPHBITS*>(storage.data());
  bits->ptlOrigin = POINTL{0, 0};
  bits->sizlBitmap = SIZEL{kSide, kSide};
  std::memset(bits->aj, 0xCC, kSide * kSide / 8);
  GLYPHDEF def{};
  def.pgb = bits;
  // 60 dots high: 3.6 points at 300 dpi once shrunk to a quarter.
  const RECTL box{40, 40, 200, 100};
  const POINTL at{60, 52};
  const RECTL cover{100, 60, 140, 84};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawingFixture fixture;
    ASSERT_EQ(fixture.Open(3, false, c.resolution), "");
    zktest::DrawingDevice& device = fixture.Device();
    GBandManager& bands = *device.GetBandManager();
    bands.StartPage(0.25f, 0.25f);
    ASSERT_TRUE(bands.IsScaling());
    const auto fill = [&](const RECTL& r, ULONG rgb, LONG shift) {
      PATHOBJ* path = fixture.Path();
      Polygon(path, {{r.left, r.top - shift}, {r.right, r.top - shift}, {r.right, r.bottom - shift},
                     {r.left, r.bottom - shift}});
      POINTL brushOrigin{0, 0};
      EXPECT_EQ(device.RouteFillPath(fixture.Surface(), path, nullptr, fixture.SolidBrush(rgb), &brushOrigin, kCopy,
                                     FP_ALTERNATEMODE),
                TRUE);
    };
    FONTOBJ font{};
    POINTL origin{-2, -2};
    ASSERT_EQ(device.StartBanding(&origin), TRUE);
    for (int guard = 0; guard < 100 && origin.y >= 0; ++guard) {
      if (c.beneath) fill(box, 0xC0C0C0, origin.y);
      RouteGlyphs(fixture, font, def, {at}, box, origin.y);
      if (c.over) fill(cover, 0xFF0000, origin.y);
      ASSERT_EQ(device.NextBand(&origin), TRUE);
    }
    // The page at twice the band's resolution as the printer paints it:
    // each image combined with what lies beneath (white leaves it).
    std::vector<const GRasterGraphic*> band, fine;
    for (const GCommandRef& ref : device.graphics) {
      if (const auto* g = As<GPreScaledRasterGraphic>(ref)) (g->Fineness() == 2 ? fine : band).push_back(g);
    }
    const auto pixel = [](const GRasterGraphic* g, int32_t x, int32_t y, int32_t k) -> uint32_t {
      const GRect d = g->GetDestinationRect(), s = g->GetSourceRect();
      if (x < d.left * k || x >= d.right * k || y < d.top * k || y >= d.bottom * k) return 0xFFFFFF;
      const int32_t f = g->Fineness();
      const auto sx = uint32_t(s.left + (x - d.left * k) * f / k), sy = uint32_t(s.top + (y - d.top * k) * f / k);
      uint8_t rgb[3] = {0, 0, 0};
      if (g->GetBitmap().GetScanline(rgb, sx, sx + 1, sy, GBitmap::kColorSwapped) != 3) return 0xDEAD;
      return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    };
    const auto page = [&](int32_t x, int32_t y) {
      uint32_t v = 0xFFFFFF;
      for (const auto* g : band) v &= pixel(g, x, y, 2);
      for (const auto* g : fine) v &= pixel(g, x, y, 2);
      return v;
    };
    ASSERT_EQ(fine.empty(), !c.fine);
    // Half-size dots of the glyph, away from its edges and the cover.
    for (int32_t y = at.y / 2 + 1; y < (at.y + kSide) / 2 - 1; ++y) {
      for (int32_t x = at.x / 2; x < (at.x + 16) / 2; ++x) {
        const bool stroke = (x - at.x / 2) % 2 == 0;
        EXPECT_EQ(page(x, y), !c.fine || stroke ? 0u : 0xFFFFFFu) << x << "," << y;
      }
    }
    // The fill drawn later covers the string; nothing of the string is
    // left in the band where it went finer.
    if (c.over) {
      EXPECT_EQ(page(cover.left / 2 + 2, cover.top / 2 + 2), 0xFF0000u);
    }
    if (c.fine) {
      for (const auto* g : band) {
        for (int32_t y = box.top / 4; y < box.bottom / 4; ++y) {
          for (int32_t x = box.left / 4; x < box.right / 4; ++x) {
            EXPECT_EQ(pixel(g, x, y, 1), 0xFFFFFFu) << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace rdroute_test
}  // namespace
