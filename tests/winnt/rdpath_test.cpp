// The rendering device's path, brush and clip translation: what graphic
// and bundle a drawing call becomes, checked on the graphics the device
// sends into the job stream.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "config/capabil.h"
#include "config/color.h"
#include "config/palette.h"
#include "config/valattr.h"
#include "drawdev.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/graphic.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "jobstream/rpaint.h"
#include "platform/engine/engobj.h"
#include "platform/win/winerror.h"
#include "winnt/pathsrc.h"

namespace {
namespace rdpath_test {

using zktest::DrawingFixture;
using zktest::Fix;
using zktest::Polygon;

// A MIX carries the foreground mix in its low byte and the background mix in the next one.
// R2_COPYPEN is 13, so this is 0x0D0D: both halves simply copy the source.
constexpr MIX kCopy = R2_COPYPEN | (R2_COPYPEN << 8);

// Gives corners in whole pixels, which Fix turns into the engine's 28.4 values. The path gets four
// points and no repeated start; closing the figure supplies the fourth edge. That shape matters,
// because a fifth point back at the start would keep the device from treating it as a rectangle.
void Rectangle(PATHOBJ* path, LONG left, LONG top, LONG right, LONG bottom) {
  POINTFIX rest[3] = {{Fix(right), Fix(top)}, {Fix(right), Fix(bottom)}, {Fix(left), Fix(bottom)}};
  PATHOBJ_bMoveTo(path, POINTFIX{Fix(left), Fix(top)});
  PATHOBJ_bPolyLineTo(path, rest, 3);
  PATHOBJ_bCloseFigure(path);
}

// A checked downcast that goes by class id. It gives null both for a null object and for one of
// another class, so a single ASSERT_NE on the result covers a missing graphic and a wrong one.
template <class T>
const T* As(const MPersistentObject* object) {
  return object && object->IsKindOf(T::kClassId) ? static_cast<const T*>(object) : nullptr;
}

// The list holds the points after the start. A polyline or Bezier with a start point of its own
// reports that through GetStartPoint, so tests compare the two separately.
std::vector<GShortPoint> PointsOf(const GPointListGraphic& g) {
  std::vector<GShortPoint> out;
  for (uint32_t i = 0; i < g.GetPointCount(); ++i) out.push_back(g.GetPoint(i));
  return out;
}

// GoogleTest builds a fresh fixture for each TEST_F, so device state does not leak from one test
// to the next. The cases looped over inside one test do share a device; loops that check the
// number of graphics, or that nothing was sent, clear the list first.
class PathTranslation : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing runs against a device
  // that did not open.
  void SetUp() override { ASSERT_EQ(fixture_.Open(), ""); }

  zktest::DrawingDevice& Device() { return fixture_.Device(); }
  // The last graphic sent, or null.
  GGraphic* Last() {
    // The cast to GGraphic is unchecked; tests narrow the result further with As, which looks at
    // the class id. The pointer is borrowed from the device's list, so read it before the list is
    // cleared for the next case.
    auto& sent = Device().graphics;
    return sent.empty() ? nullptr : static_cast<GGraphic*>(sent.back().Get());
  }
  // Null has two causes here: nothing was sent, or the graphic sent carries no bundle. A test that
  // must tell them apart looks at Last first.
  GGraphicBundle* LastBundle() { return Last() ? Last()->GetBundle() : nullptr; }
  // Resolves the job's settings again, inside the open page.
  void ResolveJob() {
    // Call this after changing a settings group or a capability bit, since the tests expect the
    // change to show once the job has begun again. The state is set second, so drawing continues
    // inside the document whatever state BeginJob leaves.
    Device().BeginJob();
    Device().SetJobState(GRenderDevice::kStateInDocument);
  }

  // Without a brush the fill is solid red, which in this fixture's colour order is 0xFF0000.
  // Compare the result with TRUE, FALSE or DDI_ERROR by name: DDI_ERROR is not zero, so a plain
  // truth test would take a failed device for success.
  BOOL Fill(PATHOBJ* path, CLIPOBJ* clip = nullptr, BRUSHOBJ* brush = nullptr, MIX mix = kCopy,
            FLONG options = FP_ALTERNATEMODE) {
    POINTL origin{0, 0};
    return Device().FillPath(path, clip, brush ? brush : fixture_.SolidBrush(0xFF0000), &origin,
                             mix, options);
  }
  // Strokes without a clip and without a transform, so clip behaviour is tested through Fill. The
  // default brush is solid blue, a different colour from Fill's red.
  BOOL Stroke(PATHOBJ* path, LINEATTRS* line, BRUSHOBJ* brush = nullptr, MIX mix = kCopy) {
    POINTL origin{0, 0};
    return Device().StrokePath(path, nullptr, nullptr,
                               brush ? brush : fixture_.SolidBrush(0x0000FF), &origin, line, mix);
  }

  // Source of the device and of the paths, brushes and clips the tests draw with. The tests do not
  // free what they take from it.
  DrawingFixture fixture_;
};

// ---- rectangles and paths -----------------------------------------------------

TEST_F(PathTranslation, AxisAlignedClosedFourPointFiguresBecomeRectangles) {
  struct Case {
    const char* name;
    std::vector<POINTL> points;
    bool rectangle;
  };
  // The first three cases show that neither the starting corner nor the direction matters. In "p0
  // and p2 adjacent" the four points are the corners of the same rectangle, but the first and
  // third share x = 10, so the outline crosses itself; comparing bounds or corner sets would
  // wrongly accept it. "Not upright" is off by five pixels on one corner.
  const Case cases[] = {
      {"clockwise from top left", {{10, 20}, {110, 20}, {110, 70}, {10, 70}}, true},
      {"down first", {{10, 20}, {10, 70}, {110, 70}, {110, 20}}, true},
      {"from bottom right", {{110, 70}, {10, 70}, {10, 20}, {110, 20}}, true},
      {"rotated square", {{60, 20}, {110, 70}, {60, 120}, {10, 70}}, false},
      {"p0 and p2 adjacent", {{10, 20}, {110, 20}, {10, 70}, {110, 70}}, false},
      {"not upright", {{10, 20}, {110, 25}, {110, 70}, {10, 70}}, false},
      {"five points back to the start",
       {{10, 20}, {110, 20}, {110, 70}, {10, 70}, {10, 20}},
       false},
      {"triangle", {{10, 20}, {110, 20}, {110, 70}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing here makes the count below belong to this case alone.
    Device().graphics.clear();
    PATHOBJ* path = fixture_.Path();
    Polygon(path, c.points);
    ASSERT_EQ(Fill(path), TRUE);
    ASSERT_EQ(Device().graphics.size(), 1u);
    if (c.rectangle) {
      const auto* r = As<GRectangleGraphic>(Last());
      ASSERT_NE(r, nullptr);
      // The three accepted cases describe the same area, so one expected value serves them
      // whatever order their corners came in.
      EXPECT_EQ(r->GetBounds(), GRect(10, 20, 110, 70));
      EXPECT_NE(r->GetBundle(), nullptr);
      // The graphic itself has key 0, unlike the attributes in its bundle, which sit under their
      // slot's keys.
      EXPECT_EQ(r->GetKey(), 0u);
    } else {
      const auto* p = As<GPathGraphic>(Last());
      ASSERT_NE(p, nullptr);
      EXPECT_NE(p->GetBundle(), nullptr);
      // A path is sent in levels: the outer path graphic holds one sub-path per figure, and the
      // sub-path holds the segments.
      ASSERT_EQ(p->GetChildCount(), 1u);
      const auto* figure = As<GPathGraphic>(p->ChildAt(0));
      ASSERT_NE(figure, nullptr);
      EXPECT_TRUE(figure->IsClosed());
      ASSERT_EQ(figure->GetChildCount(), 1u);
      const auto* line = As<GPolyLineGraphic>(figure->ChildAt(0));
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->GetStartPoint(), GShortPoint(int16_t(c.points[0].x), int16_t(c.points[0].y)));
      // The start point is kept apart from the list, and the closing edge adds no point. The
      // rotated square's four points thus give a count of 3, and the five-point outline gives 4.
      EXPECT_EQ(line->GetPointCount(), c.points.size() - 1);
    }
  }
}

// An ellipse's outline, curves and a second figure are never a rectangle.
TEST_F(PathTranslation, EllipsesCurvesAndSecondFiguresAreNoRectangles) {
  PATHOBJ* ellipse = fixture_.Path();
  Rectangle(ellipse, 0, 0, 50, 50);
  // The outline stays a plain rectangle and just the flag is added, so the case shows that
  // PO_ELLIPSE by itself rules out a rectangle graphic.
  ellipse->fl |= PO_ELLIPSE;
  PATHOBJ* two = fixture_.Path();
  Rectangle(two, 0, 0, 50, 50);
  Rectangle(two, 60, 0, 90, 50);
  // The two-figure path must come last: the checks after the loop look at the last graphic and
  // expect its two children.
  for (PATHOBJ* path : {ellipse, two}) {
    Device().graphics.clear();
    ASSERT_EQ(Fill(path), TRUE);
    EXPECT_NE(As<GPathGraphic>(Last()), nullptr);
  }
  const auto* both = As<GPathGraphic>(Last());
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->GetChildCount(), 2u);
}

// Two figures: a closed polygon and an open line that goes on with curves.
TEST_F(PathTranslation, FiguresBecomeSubPathsOfSegments) {
  PATHOBJ* path = fixture_.Path();
  Polygon(path, {{0, 0}, {40, 0}, {20, 30}});
  PATHOBJ_bMoveTo(path, POINTFIX{Fix(100), Fix(100)});
  // Drawn straight after the move, so this line and the curves that follow belong to one open
  // figure, from (100, 100) to (150, 100).
  POINTFIX line{Fix(120), Fix(100)};
  PATHOBJ_bPolyLineTo(path, &line, 1);
  POINTFIX curve[3] = {{Fix(130), Fix(90)}, {Fix(140), Fix(110)}, {Fix(150), Fix(100)}};
  PATHOBJ_bPolyBezierTo(path, curve, 3);
  // A figure that starts with a curve.
  PATHOBJ_bMoveTo(path, POINTFIX{Fix(200), Fix(200)});
  // Uses the same three points again, but from (200, 200) and with no line before them, so the
  // curve has to carry the figure's start itself.
  PATHOBJ_bPolyBezierTo(path, curve, 3);
  ASSERT_EQ(Fill(path), TRUE);
  const auto* result = As<GPathGraphic>(Last());
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->GetChildCount(), 3u);

  const auto* first = As<GPathGraphic>(result->ChildAt(0));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsClosed());
  // The bundle belongs to the outer graphic; neither the sub-path nor the polyline in it has one.
  EXPECT_EQ(first->GetBundle(), nullptr);
  ASSERT_EQ(first->GetChildCount(), 1u);
  const auto* polygon = As<GPolyLineGraphic>(first->ChildAt(0));
  ASSERT_NE(polygon, nullptr);
  EXPECT_EQ(polygon->GetStartPoint(), GShortPoint(0, 0));
  // Two points follow the start of the triangle. Its third edge, back to (0, 0), is expressed by
  // IsClosed and not by another point.
  EXPECT_EQ(PointsOf(*polygon), (std::vector<GShortPoint>{{40, 0}, {20, 30}}));
  EXPECT_EQ(polygon->GetBundle(), nullptr);

  const auto* second = As<GPathGraphic>(result->ChildAt(1));
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->IsClosed());
  ASSERT_EQ(second->GetChildCount(), 2u);
  const auto* start = As<GPolyLineGraphic>(second->ChildAt(0));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->GetStartPoint(), GShortPoint(100, 100));
  EXPECT_EQ(PointsOf(*start), (std::vector<GShortPoint>{{120, 100}}));
  // The "To" form has no start point: it continues from where the segment before it ended, here
  // (120, 100). A curve that opens a figure becomes a GPolyBezierGraphic with its own start, as
  // the third figure shows.
  const auto* curves = As<GPolyBezierToGraphic>(second->ChildAt(1));
  ASSERT_NE(curves, nullptr);
  EXPECT_EQ(PointsOf(*curves), (std::vector<GShortPoint>{{130, 90}, {140, 110}, {150, 100}}));

  const auto* third = As<GPathGraphic>(result->ChildAt(2));
  ASSERT_NE(third, nullptr);
  ASSERT_EQ(third->GetChildCount(), 1u);
  const auto* bezier = As<GPolyBezierGraphic>(third->ChildAt(0));
  ASSERT_NE(bezier, nullptr);
  EXPECT_EQ(bezier->GetStartPoint(), GShortPoint(200, 200));
  EXPECT_EQ(bezier->GetBezierCount(), 1u);
}

// Records as an engine may hand them: a sub-path begun inside another
// nests in it; records without points draw nothing.
TEST_F(PathTranslation, NestedSubPathsAndEmptyRecords) {
  // One run of points with its PD_ flags. The loop below copies these straight into the engine
  // path's record list, because the ordinary path calls would not produce such sequences.
  struct Record {
    FLONG flags;
    std::vector<POINTL> points;
  };
  struct Case {
    const char* name;
    std::vector<Record> records;
    // The sub-paths of the result, each a list of its children: 1 for a
    // segment, -1 for a nested sub-path. Empty: no graphic at all.
    std::vector<std::vector<int>> shape;
  };
  const FLONG B = PD_BEGINSUBPATH, E = PD_ENDSUBPATH, C = PD_CLOSEFIGURE;
  // In "nested", the first record opens a sub-path and adds a segment. The second begins while
  // that one is open, so it becomes a child, closes and ends. The third then continues the outer
  // sub-path and ends it: segment, nested path, segment, or {1, -1, 1}. In "never ended" no record
  // carries the end flag, and both levels are still kept. A record without points adds no child,
  // yet a single point already makes a segment.
  const Case cases[] = {
      {"no records", {}, {}},
      {"one record without points", {{B | E, {}}}, {}},
      {"one point", {{B | E, {{5, 5}}}}, {{1}}},
      {"nested",
       {{B, {{0, 0}, {10, 0}}}, {B | E | C, {{2, 2}, {4, 2}, {4, 4}}}, {E, {{0, 10}}}},
       {{1, -1, 1}}},
      {"never ended", {{B, {{0, 0}, {10, 0}}}, {B, {{2, 2}, {4, 2}}}}, {{1, -1}}},
      {"empty record inside", {{B, {{0, 0}, {10, 0}}}, {0, {}}, {E, {{0, 10}}}}, {{1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device().graphics.clear();
    PATHOBJ* path = fixture_.Path();
    // Gets at the record list behind the engine's path object, so that records can be appended
    // without the checks and bookkeeping of the PATHOBJ calls.
    zkeng::Path* record = zkeng::FindPath(path);
    ASSERT_NE(record, nullptr);
    for (const Record& r : c.records) {
      zkeng::PathRecord pr;
      pr.flags = r.flags;
      for (const POINTL& p : r.points) pr.points.push_back(POINTFIX{Fix(p.x), Fix(p.y)});
      record->records.push_back(pr);
    }
    ASSERT_EQ(Fill(path), TRUE);
    // An empty drawing is a success: the call returns TRUE and sends nothing. Skip the rest here,
    // since there is no graphic to look into.
    if (c.shape.empty()) {
      EXPECT_TRUE(Device().graphics.empty());
      continue;
    }
    const auto* result = As<GPathGraphic>(Last());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetChildCount(), c.shape.size());
    for (size_t i = 0; i < c.shape.size(); ++i) {
      const auto* sub = As<GPathGraphic>(result->ChildAt(uint32_t(i)));
      ASSERT_NE(sub, nullptr);
      ASSERT_EQ(sub->GetChildCount(), c.shape[i].size());
      for (size_t j = 0; j < c.shape[i].size(); ++j) {
        const GGraphic* child = sub->ChildAt(uint32_t(j));
        if (c.shape[i][j] < 0) {
          const auto* nested = As<GPathGraphic>(child);
          ASSERT_NE(nested, nullptr) << j;
          // PD_CLOSEFIGURE is set just in the case called "nested", so its inner path alone is
          // closed. The std::string makes this a comparison of text and not of pointers.
          EXPECT_EQ(nested->IsClosed(), c.name == std::string("nested"));
        } else {
          EXPECT_EQ(As<GPathGraphic>(child), nullptr) << j;
        }
      }
    }
  }
}

// Pixels are the 28.4 values shifted down (towards minus infinity); what
// 16 bits cannot hold sticks at their ends.
TEST_F(PathTranslation, CoordinatesBecomeSixteenBitPixels) {
  struct Case {
    FIX x;
    int16_t pixel;
  };
  // Sixteen FIX units make a pixel. 12 pixels and 15/16 is 207, and 207 >> 4 is 12, so nothing is
  // rounded up. Shifting -1 gives -1 and shifting -17 gives -2, where a division would have given
  // 0 and -1. 32768 is the first whole pixel beyond int16_t and sticks at 32767; -40000 sticks at
  // -32768.
  const Case cases[] = {
      {Fix(12) + 15, 12},
      {-1, -1},
      {-17, -2},
      {Fix(32767), 32767},
      {Fix(32768), 32767},
      {std::numeric_limits<FIX>::max(), 32767},
      {std::numeric_limits<FIX>::min(), -32768},
      {Fix(-40000), -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    Device().graphics.clear();
    PATHOBJ* path = fixture_.Path();
    PATHOBJ_bMoveTo(path, POINTFIX{0, 0});
    // The value under test is x of one point and y of the other, so a single path checks the
    // conversion on both axes.
    POINTFIX p[2] = {{c.x, Fix(5)}, {Fix(7), c.x}};
    PATHOBJ_bPolyLineTo(path, p, 2);
    LINEATTRS line{};
    ASSERT_EQ(Stroke(path, &line), TRUE);
    const auto* result = As<GPathGraphic>(Last());
    ASSERT_NE(result, nullptr);
    const auto* sub = As<GPathGraphic>(result->ChildAt(0));
    ASSERT_NE(sub, nullptr);
    const auto* poly = As<GPolyLineGraphic>(sub->ChildAt(0));
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(PointsOf(*poly), (std::vector<GShortPoint>{{c.pixel, 5}, {7, c.pixel}}));
  }
}

// A huge rectangle keeps its corners at the 16-bit ends and stays the
// right way round.
TEST_F(PathTranslation, HugeRectanglesStayNormalised) {
  PATHOBJ* path = fixture_.Path();
  // Clearing the low four bits leaves a whole number of pixels, 134217727, so that -big is a whole
  // pixel as well and no fraction takes part in the test.
  const FIX big = std::numeric_limits<FIX>::max() & ~15;
  // The figure starts at the top right and runs left first. The bounds must therefore be put in
  // order, left before right, and not be taken from the first and third points as they come.
  POINTFIX rest[3] = {{-big, 0}, {-big, big}, {big, big}};
  PATHOBJ_bMoveTo(path, POINTFIX{big, 0});
  PATHOBJ_bPolyLineTo(path, rest, 3);
  PATHOBJ_bCloseFigure(path);
  ASSERT_EQ(Fill(path), TRUE);
  const auto* r = As<GRectangleGraphic>(Last());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetBounds(), GRect(-32768, 0, 32767, 32767));
}

// ---- bundles -----------------------------------------------------------------

TEST_F(PathTranslation, FillModesPensAndBrushesFollowTheCall) {
  struct Case {
    const char* name;
    bool stroke, fill;
    FLONG options;
    int32_t fillMode;  // -1: none
  };
  // A fill without a mode flag gets no fill mode attribute at all, and neither does a stroke. When
  // both are drawn, the mode comes from the fill's options.
  const Case cases[] = {
      {"fill, alternate", false, true, FP_ALTERNATEMODE, GFillMode::kAlternate},
      {"fill, winding", false, true, FP_WINDINGMODE, GFillMode::kWinding},
      {"fill, no mode", false, true, 0, -1},
      {"stroke", true, false, 0, -1},
      {"stroke and fill, winding", true, true, FP_WINDINGMODE, GFillMode::kWinding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device().graphics.clear();
    PATHOBJ* path = fixture_.Path();
    Polygon(path, {{0, 0}, {40, 0}, {20, 30}});
    LINEATTRS line{};
    line.iJoin = JOIN_BEVEL;
    line.iEndCap = ENDCAP_ROUND;
    POINTL origin{0, 0};
    // The two brushes have different colours, so a pen and a fill brush that changed places would
    // show up in the colour checks.
    BRUSHOBJ* red = fixture_.SolidBrush(0xFF0000);
    BRUSHOBJ* blue = fixture_.SolidBrush(0x0000FF);
    BOOL result = FALSE;
    if (c.stroke && c.fill) {
      // The stroke's brush comes before the line attributes and the fill's brush after them;
      // mixing them up compiles without complaint, as both are BRUSHOBJ pointers.
      result = Device().StrokeAndFillPath(path, nullptr, nullptr, blue, &line, red, &origin, kCopy,
                                          c.options);
    } else if (c.stroke) {
      result = Device().StrokePath(path, nullptr, nullptr, blue, &origin, &line, kCopy);
    } else {
      result = Device().FillPath(path, nullptr, red, &origin, kCopy, c.options);
    }
    ASSERT_EQ(result, TRUE);
    GGraphicBundle* bundle = LastBundle();
    ASSERT_NE(bundle, nullptr);
    if (c.fillMode < 0) {
      EXPECT_EQ(bundle->GetFillMode(), nullptr);
    } else {
      ASSERT_NE(bundle->GetFillMode(), nullptr);
      EXPECT_EQ(bundle->GetFillMode()->GetMode(), c.fillMode);
    }
    // Both slots are filled for each call. What the call does not draw is stated by a GNoBrush or
    // GNoPen, so leaving the slot null would not do.
    GBrush* brush = bundle->GetBrush();
    ASSERT_NE(brush, nullptr);
    GPen* pen = bundle->GetPen();
    ASSERT_NE(pen, nullptr);
    if (c.fill) {
      // The class id is compared for equality because a GNoBrush arrives through the same GBrush
      // pointer; a check for null would not tell them apart.
      EXPECT_EQ(brush->ClassId(), GBrush::kClassId);
      const auto* paint = As<GColorPaint>(brush->GetPaint());
      ASSERT_NE(paint, nullptr);
      const GRGBColor redColor(255, 0, 0, 255);
      EXPECT_TRUE(paint->GetColor()->IsEqualTo(&redColor));
    } else {
      EXPECT_EQ(brush->ClassId(), GNoBrush::kClassId);
    }
    if (c.stroke) {
      EXPECT_EQ(pen->ClassId(), GPen::kClassId);
      const auto* paint = As<GColorPaint>(pen->GetPaint());
      ASSERT_NE(paint, nullptr);
      const GRGBColor blueColor(0, 0, 255, 255);
      EXPECT_TRUE(paint->GetColor()->IsEqualTo(&blueColor));
      // Joint and cap describe the outline, so they accompany a pen and stay absent from a pure
      // fill, even though the line attributes were filled in above.
      ASSERT_NE(bundle->GetJoint(), nullptr);
      EXPECT_EQ(bundle->GetJoint()->GetStyle(), GJoint::kBevel);
      ASSERT_NE(bundle->GetCap(), nullptr);
      EXPECT_EQ(bundle->GetCap()->GetStyle(), GCap::kRound);
    } else {
      EXPECT_EQ(pen->ClassId(), GNoPen::kClassId);
      EXPECT_EQ(bundle->GetJoint(), nullptr);
      EXPECT_EQ(bundle->GetCap(), nullptr);
    }
    // Every attribute sits under its slot's key; the clip is the page.
    ASSERT_NE(bundle->GetClip(), nullptr);
    EXPECT_EQ(bundle->GetClip()->ClassId(), GClipToPage::kClassId);
    EXPECT_EQ(bundle->GetClip()->GetKey(), GGraphicBundle::kClipKey);
    EXPECT_EQ(brush->GetKey(), GGraphicBundle::kBrushKey);
    EXPECT_EQ(pen->GetKey(), GGraphicBundle::kPenKey);
  }
}

TEST_F(PathTranslation, MixesBecomeRasterOperations) {
  struct Case {
    MIX mix;
    int32_t operation;  // -1: none
  };
  // Each byte of the mix becomes one byte of the operation, foreground low and background high.
  // 0x0D10 has foreground 0x10 (white, 0xFF) and background 0x0D (copy, 0xF0), which gives 0xF0FF.
  // 0x0B09 has foreground 9 (mask pen, 0xA0) and background 11 (no operation, 0xAA), which gives
  // 0xAAA0. Mixes run from 1 to 16: the 17 in 0x0011 and the zero bytes fall back to copy, while
  // 0xFFFF gives no attribute.
  const Case cases[] = {
      {0x0D0D, 0xF0F0}, {0x0D10, 0xF0FF}, {0x0106, 0x0055}, {0x0B09, 0xAAA0},
      {0x0011, 0xF0F0}, {0x0000, 0xF0F0}, {0xFFFF, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mix);
    PATHOBJ* path = fixture_.Path();
    Rectangle(path, 0, 0, 10, 10);
    ASSERT_EQ(Fill(path, nullptr, nullptr, c.mix), TRUE);
    // The list is not cleared between these cases; the newest graphic is the one read.
    GGraphicBundle* bundle = LastBundle();
    ASSERT_NE(bundle, nullptr);
    GRasterOperation* op = bundle->GetRasterOperation();
    if (c.operation < 0) {
      EXPECT_EQ(op, nullptr);
      continue;
    }
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->GetOperation(), c.operation);
    EXPECT_EQ(op->GetValue(), GRasterOperation::kMix);
  }
}

TEST_F(PathTranslation, PensFromLineAttributesAtTheDeviceResolution) {
  // Checked first because the expected dash lengths depend on it: at 600 dots per inch one
  // cosmetic style unit comes out as 12 dots.
  ASSERT_EQ(Device().GetXResolution(), 600);
  ASSERT_EQ(Device().GetYResolution(), 600);
  struct Case {
    const char* name;
    FLONG fl;
    float geometricWidth;
    LONG cosmeticWidth;
    // Stored as float for both kinds and converted when the line is built, where LA_GEOMETRIC
    // decides which member of the union is filled.
    std::vector<float> style;  // geometric: floats; cosmetic: whole numbers
    RWClassID kind;
    int16_t width;
    std::vector<uint16_t> dashes;
    // Dots to skip at the start of the dash list. It is used for LA_STARTGAP: the last style entry
    // moves to the front and is then skipped, so the line begins with the gap. For {3, 1, 2} the
    // dots are 36, 12, 24; rotated they are 24, 36, 12, and the offset is 24.
    int16_t offset;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Geometric widths are cut to whole dots, 7.9 to 7, and held between 1 and 32767; NaN becomes 1.
  // A styled cosmetic pen is one dot wide whatever width was given, while an alternate pen keeps
  // its width and gets a single dash of 1. Dash lengths also stop at 32767: 5000 units would be
  // 60000 dots. With fractions carried, the ends 10.4, 20.8 and 31.2 round to 10, 21 and 31, hence
  // 10, 11, 10. Negative and NaN lengths become 0.
  const Case cases[] = {
      {"cosmetic", 0, 0, 1, {}, GPen::kClassId, 1, {}, 0},
      {"cosmetic of width 0", 0, 0, 0, {}, GPen::kClassId, 1, {}, 0},
      {"cosmetic of width 3", 0, 0, 3, {}, GPen::kClassId, 3, {}, 0},
      {"geometric", LA_GEOMETRIC, 7.9f, 0, {}, GPen::kClassId, 7, {}, 0},
      {"geometric thin", LA_GEOMETRIC, 0.4f, 0, {}, GPen::kClassId, 1, {}, 0},
      {"geometric huge", LA_GEOMETRIC, 1e9f, 0, {}, GPen::kClassId, 32767, {}, 0},
      {"geometric NaN", LA_GEOMETRIC, nan, 0, {}, GPen::kClassId, 1, {}, 0},
      {"cosmetic styled", LA_STYLED, 0, 1, {3, 1}, GDashedPen::kClassId, 1, {36, 12}, 0},
      {"cosmetic styled, wide pen", LA_STYLED, 0, 4, {2}, GDashedPen::kClassId, 1, {24}, 0},
      {"cosmetic start gap",
       LA_STYLED | LA_STARTGAP,
       0,
       1,
       {3, 1, 2},
       GDashedPen::kClassId,
       1,
       {24, 36, 12},
       24},
      {"cosmetic style beyond 16 bits",
       LA_STYLED,
       0,
       1,
       {5000, 1},
       GDashedPen::kClassId,
       1,
       {32767, 12},
       0},
      {"alternate", LA_ALTERNATE, 0, 2, {}, GDashedPen::kClassId, 2, {1}, 0},
      {"alternate of width 0", LA_ALTERNATE, 0, 0, {}, GDashedPen::kClassId, 1, {1}, 0},
      {"geometric styled",
       LA_GEOMETRIC | LA_STYLED,
       3.0f,
       0,
       {5.7f, 2.2f},
       GDashedPen::kClassId,
       3,
       {6, 2},
       0},
      // Each dash ends where the lengths so far end, rounded: the period
      // is 31 dots, not three dashes of 10 cut short.
      {"geometric styled, fractions carried",
       LA_GEOMETRIC | LA_STYLED,
       1.0f,
       0,
       {10.4f, 10.4f, 10.4f},
       GDashedPen::kClassId,
       1,
       {10, 11, 10},
       0},
      {"geometric start gap",
       LA_GEOMETRIC | LA_STYLED | LA_STARTGAP,
       2.0f,
       0,
       {6, 2, 4},
       GDashedPen::kClassId,
       2,
       {4, 6, 2},
       4},
      {"geometric odd styles",
       LA_GEOMETRIC | LA_STYLED,
       1.0f,
       0,
       {1e6f, -3, nan},
       GDashedPen::kClassId,
       1,
       {32767, 0, 0},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PATHOBJ* path = fixture_.Path();
    PATHOBJ_bMoveTo(path, POINTFIX{0, 0});
    POINTFIX to{Fix(100), Fix(50)};
    PATHOBJ_bPolyLineTo(path, &to, 1);
    LINEATTRS line{};
    line.fl = c.fl;
    // elWidth is a union of a float and a whole number. The flag tells which one is meant, so the
    // matching member must be written.
    if (c.fl & LA_GEOMETRIC) {
      line.elWidth.e = c.geometricWidth;
    } else {
      line.elWidth.l = c.cosmeticWidth;
    }
    // Has to outlive the Stroke call, because line.pstyle points into its storage. The pointer is
    // taken after the last push_back, which could have moved the elements.
    std::vector<FLOAT_LONG> style;
    for (float s : c.style) {
      FLOAT_LONG v;
      if (c.fl & LA_GEOMETRIC) {
        v.e = s;
      } else {
        v.l = static_cast<LONG>(s);
      }
      style.push_back(v);
    }
    line.cstyle = static_cast<ULONG>(style.size());
    line.pstyle = style.empty() ? nullptr : style.data();
    ASSERT_EQ(Stroke(path, &line), TRUE);
    GGraphicBundle* bundle = LastBundle();
    ASSERT_NE(bundle, nullptr);
    GPen* pen = bundle->GetPen();
    ASSERT_NE(pen, nullptr);
    // Fatal on purpose: the cast to GDashedPen further down relies on the class being the expected
    // one.
    ASSERT_EQ(pen->ClassId(), c.kind);
    EXPECT_EQ(pen->GetWidth(), c.width);
    EXPECT_NE(pen->GetPaint(), nullptr);
    if (c.kind != GDashedPen::kClassId) continue;
    const auto* dashed = static_cast<GDashedPen*>(pen);
    // Also fatal, as the next check reads exactly this many entries from the raw dash pointer.
    ASSERT_EQ(dashed->GetDashCount(), c.dashes.size());
    EXPECT_EQ(std::vector<uint16_t>(dashed->GetDashes(), dashed->GetDashes() + c.dashes.size()),
              c.dashes);
    EXPECT_EQ(dashed->GetDashOffset(), c.offset);
  }
}

TEST_F(PathTranslation, JointsAndCapsFromLineAttributes) {
  struct Case {
    ULONG join, cap;
    RWClassID jointClass;
    int32_t joint, capStyle;
  };
  // A miter has its own class because it carries a limit; the other joins share GJoint and differ
  // in style. The last row holds values outside the GDI constants: an unknown join gives a joint
  // of style kNone, an unknown cap gives a butt cap.
  const Case cases[] = {
      {JOIN_ROUND, ENDCAP_ROUND, GJoint::kClassId, GJoint::kRound, GCap::kRound},
      {JOIN_BEVEL, ENDCAP_SQUARE, GJoint::kClassId, GJoint::kBevel, GCap::kSquare},
      {JOIN_MITER, ENDCAP_BUTT, GMiterJoint::kClassId, GJoint::kMiter, GCap::kButt},
      {7, 9, GJoint::kClassId, GJoint::kNone, GCap::kButt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.join);
    PATHOBJ* path = fixture_.Path();
    Polygon(path, {{0, 0}, {40, 0}, {20, 30}});
    LINEATTRS line{};
    line.iJoin = c.join;
    line.iEndCap = c.cap;
    line.eMiterLimit = 4.5f;
    ASSERT_EQ(Stroke(path, &line), TRUE);
    GGraphicBundle* bundle = LastBundle();
    ASSERT_NE(bundle, nullptr);
    GJoint* joint = bundle->GetJoint();
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->ClassId(), c.jointClass);
    EXPECT_EQ(joint->GetStyle(), c.joint);
    if (c.jointClass == GMiterJoint::kClassId) {
      // Exact comparison is fine here, since 4.5 has an exact float representation and the limit
      // is passed on unchanged.
      EXPECT_EQ(static_cast<GMiterJoint*>(joint)->GetMiterLimit(), 4.5f);
    }
    ASSERT_NE(bundle->GetCap(), nullptr);
    EXPECT_EQ(bundle->GetCap()->GetStyle(), c.capStyle);
  }
}

// ---- brushes --------------------------------------------------------------

TEST_F(PathTranslation, HatchBrushesAreRealisedIntoHatchPaints) {
  PATHOBJ* path = fixture_.Path();
  Rectangle(path, 0, 0, 80, 80);
  BRUSHOBJ* hatch = fixture_.HatchBrush(HS_CROSS, 0x00FF00, 0xFFFFFF);
  ASSERT_EQ(Fill(path, nullptr, hatch), TRUE);
  GGraphicBundle* bundle = LastBundle();
  ASSERT_NE(bundle, nullptr);
  ASSERT_NE(bundle->GetBrush(), nullptr);
  auto* paint = dynamic_cast<GRasterPaint*>(bundle->GetBrush()->GetPaint());
  ASSERT_NE(paint, nullptr);
  EXPECT_TRUE(paint->IsHatch());
  EXPECT_TRUE(paint->IsMask());
  // The hatch arrives as an 8 by 8 two-colour bitmap. Palette entry 0 holds the first colour given
  // to HatchBrush, the green of the lines.
  const GBitmap bitmap = paint->GetBitmap();
  EXPECT_EQ(bitmap.GetBounds(), GRect(0, 0, 8, 8));
  ASSERT_NE(bitmap.GetPalette(), nullptr);
  ASSERT_EQ(bitmap.GetPalette()->GetCount(), 2u);
  const GRGBColor green(0, 255, 0, 255);
  EXPECT_TRUE(bitmap.GetPalette()->At(0)->IsEqualTo(&green));
}

// A pattern brush the engine cannot realise cannot be drawn as asked: the
// call fails instead of drawing with no brush.
TEST_F(PathTranslation, ABrushTheEngineCannotRealiseFailsTheCall) {
  PATHOBJ* path = fixture_.Path();
  Rectangle(path, 0, 0, 80, 80);
  // This is FALSE and not DDI_ERROR, the answer a job stream error gets. The same rule is checked
  // for the brush of a stroke.
  EXPECT_EQ(Fill(path, nullptr, fixture_.UnrealisableBrush()), FALSE);
  LINEATTRS line{};
  EXPECT_EQ(Stroke(path, &line, fixture_.UnrealisableBrush()), FALSE);
  EXPECT_TRUE(Device().graphics.empty());
}

TEST_F(PathTranslation, TextBrushesPrintBlackWhenTheJobAsks) {
  struct Case {
    bool allBlack;
    ULONG color;
    ULONG text;  // the text colour expected
  };
  // With the setting on, white stays white and the other colours turn black, including the mid
  // grey 0x808080. With it off, text keeps its colour.
  const Case cases[] = {
      {true, 0xFF0000, 0x000000},  {true, 0xFFFFFF, 0xFFFFFF},  {true, 0x808080, 0x000000},
      {false, 0xFF0000, 0xFF0000}, {false, 0xFFFFFF, 0xFFFFFF},
  };
  MPersistentObject* group = Device().SettingsGroup(364);
  ASSERT_NE(group, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.allBlack << " " << std::hex << c.color);
    // RemoveByKey hands the old attribute back, so the test deletes it before adding a new one
    // under the same key; from the second case on, that is the one the previous round added.
    // Deleting null would do nothing.
    delete group->RemoveByKey(585);
    group->Add(new GValueAttribute(c.allBlack ? 1 : 0, 585));
    ResolveJob();
    // Guards the rest of the case: the new setting must have reached the device when the job began
    // again.
    ASSERT_EQ(Device().GetTextBlack() != 0, c.allBlack);
    BRUSHOBJ* brush = fixture_.SolidBrush(c.color);
    // The bundle belongs to the caller and is not sent anywhere, hence the unique_ptr.
    std::unique_ptr<GGraphicBundle> text(Device().MakeTextBundle(nullptr, brush));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->GetBrush(), nullptr);
    const auto* paint = As<GColorPaint>(text->GetBrush()->GetPaint());
    ASSERT_NE(paint, nullptr);
    const GRGBColor expected(uint8_t(c.text >> 16), uint8_t(c.text >> 8), uint8_t(c.text), 255);
    EXPECT_TRUE(paint->GetColor()->IsEqualTo(&expected));
    // A text bundle is leaner than a path's: it has a brush and a clip but no pen, and no raster
    // operation outside watermark mode.
    EXPECT_EQ(text->GetPen(), nullptr);
    EXPECT_EQ(text->GetRasterOperation(), nullptr);
    ASSERT_NE(text->GetClip(), nullptr);
    // Graphics keep their colours.
    std::unique_ptr<GPaint> graphics(Device().GetBrushPaint(brush, nullptr, kCopy));
    // The same brush asked for as a paint for graphics, while the setting is still in force, must
    // give the untouched colour.
    const auto* fill = As<GColorPaint>(graphics.get());
    ASSERT_NE(fill, nullptr);
    const GRGBColor original(uint8_t(c.color >> 16), uint8_t(c.color >> 8), uint8_t(c.color), 255);
    EXPECT_TRUE(fill->GetColor()->IsEqualTo(&original));
  }
}

// Packs three 32-bit values, low byte first, into the 12 bytes the escape expects. A value of 1
// becomes 01 00 00 00.
std::vector<uint8_t> WatermarkInput(uint32_t marker, uint32_t on, uint32_t color) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : {marker, on, color}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return bytes;
}

TEST_F(PathTranslation, OnlyTheWatermarkEscapesInputSwitchesTheMode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    ULONG answer;
    bool active;
  };
  std::vector<uint8_t> longer = WatermarkInput(0xCFC14712, 1, 0xFF);
  longer.push_back(0);
  // The order matters, because the mode carries over from case to case. The wrong marker asks for
  // off while the mode is on, and the mode stays on. One byte too many is refused although the
  // first 12 bytes are valid. After "off", a short input is refused too and the mode stays off.
  const Case cases[] = {
      {"on", WatermarkInput(0xCFC14712, 1, 0x0000FF), 1, true},
      {"wrong marker", WatermarkInput(0xCFC14713, 0, 0), 0, true},
      {"one byte more", longer, 0, true},
      {"off", WatermarkInput(0xCFC14712, 0, 0), 1, false},
      {"eleven bytes", std::vector<uint8_t>(11, 0), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Device().SetWatermarkMode(c.input.data(), ULONG(c.input.size())), c.answer);
    EXPECT_EQ(Device().IsWatermarkActive(), c.active);
  }
  // Neither the off call nor the refused one after it leaves a colour behind. The next check gives
  // the right length with a null pointer, which must be answered with 0.
  EXPECT_EQ(Device().GetWatermarkColor(), 0u);
  EXPECT_EQ(Device().SetWatermarkMode(nullptr, 12), 0u);
}

// While the watermark is drawn, every fill and stroke and all text paint
// with the watermark colour's pattern, over the page.
TEST_F(PathTranslation, WatermarkModePaintsEverythingWithItsPattern) {
  // The watermark's colour has red in its low byte, so 0x0000FF is red here. The fixture's
  // SolidBrush has red in the high byte, where the same number is blue.
  const std::vector<uint8_t> on = WatermarkInput(0xCFC14712, 1, 0x0000FF);  // red
  ASSERT_EQ(Device().SetWatermarkMode(on.data(), 12), 1u);
  struct Case {
    const char* name;
    bool stroke, fill, text;
  };
  const Case cases[] = {
      {"fill", false, true, false},
      {"stroke", true, false, false},
      {"text", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the branch so that the text bundle lives until the end of the case; for a
    // path, bundle points into the graphic sent instead.
    std::unique_ptr<GGraphicBundle> text;
    GGraphicBundle* bundle = nullptr;
    if (c.text) {
      text.reset(Device().MakeTextBundle(nullptr, fixture_.SolidBrush(0x00FF00)));
      bundle = text.get();
    } else {
      PATHOBJ* path = fixture_.Path();
      Polygon(path, {{0, 0}, {40, 0}, {20, 30}});
      LINEATTRS line{};
      // The brush given does not matter, even one the engine cannot realise.
      ASSERT_EQ(c.stroke ? Stroke(path, &line) : Fill(path, nullptr, fixture_.UnrealisableBrush()),
                TRUE);
      bundle = LastBundle();
    }
    ASSERT_NE(bundle, nullptr);
    // This holds for the stroke as well: outside watermark mode its brush would be a GNoBrush,
    // whereas here the brush slot carries the pattern too.
    ASSERT_NE(bundle->GetBrush(), nullptr);
    auto* paint = dynamic_cast<GRasterPaint*>(bundle->GetBrush()->GetPaint());
    ASSERT_NE(paint, nullptr);
    EXPECT_TRUE(paint->IsMask());
    EXPECT_FALSE(paint->IsHatch());
    const GBitmap pattern = paint->GetBitmap();
    EXPECT_EQ(pattern.GetBounds(), GRect(0, 0, 16, 16));
    ASSERT_NE(pattern.GetPalette(), nullptr);
    const GRGBColor red(255, 0, 0, 255);
    EXPECT_TRUE(pattern.GetPalette()->At(0)->IsEqualTo(&red));
    ASSERT_NE(bundle->GetRasterOperation(), nullptr);
    // The copy mix on its own gives 0xF0F0. The watermark keeps copy for the foreground byte and
    // uses 0xA0, pattern AND destination, for the background, so the page shows where the pattern
    // is not set. Text gets this operation as well, though it has none otherwise.
    EXPECT_EQ(bundle->GetRasterOperation()->GetOperation(), 0xA0F0);
    EXPECT_EQ(bundle->GetRasterOperation()->GetValue(), GRasterOperation::kMix);
    if (c.stroke) {
      ASSERT_NE(bundle->GetPen(), nullptr);
      EXPECT_EQ(bundle->GetPen()->ClassId(), GPen::kClassId);
    }
  }
}

// ---- clips --------------------------------------------------------------------

std::vector<RECTL> Stripes(int count) {
  // Rectangle i is two rows high with an empty row after it, and one pixel wider than the one
  // before: i = 2 gives 10, 6, 52, 8. The gaps and unequal widths keep neighbours from being
  // joined, so the count stays as asked.
  std::vector<RECTL> rects;
  for (int i = 0; i < count; ++i) rects.push_back(RECTL{10, 3 * i, 50 + i, 3 * i + 2});
  return rects;
}

TEST_F(PathTranslation, EngineClipsBecomeClipAttributes) {
  struct Case {
    const char* name;
    int rectangles;   // 0: no clip object
    bool pathClip;    // the clip is the region of a path
    bool allowPaths;  // capability 120 bit 9
    RWClassID kind;   // 0: no clip attribute
    uint32_t count;   // rectangles of a rectangle clip
  };
  // The limit lies between 100 and 101 rectangles, and it applies where clip paths are allowed;
  // without them, 150 rectangles are still sent as rectangles. A clip made from a path becomes a
  // path clip when allowed and is otherwise broken down into rectangles.
  const Case cases[] = {
      {"none", 0, false, false, GClipToPage::kClassId, 0},
      {"one rectangle", 1, false, false, GClipToRectangle::kClassId, 1},
      {"three rectangles", 3, false, false, GClipToRectangle::kClassId, 3},
      {"150 rectangles, no clip paths", 150, false, false, GClipToRectangle::kClassId, 150},
      {"100 rectangles, clip paths", 100, false, true, GClipToRectangle::kClassId, 100},
      {"101 rectangles, clip paths", 101, false, true, GClipToPath::kClassId, 0},
      {"a path's region, clip paths", 0, true, true, GClipToPath::kClassId, 0},
      {"a path's region, no clip paths", 0, true, false, GClipToRectangle::kClassId, 0},
  };
  MPersistentObject* caps = Device().GetPrinterConfiguration()->FindByKey(112);
  ASSERT_NE(caps, nullptr);
  auto* clipCaps = dynamic_cast<GCapabilities*>(caps->FindByKey(120));
  ASSERT_NE(clipCaps, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bit is changed in the printer configuration; ResolveJob then begins the job again so
    // that AllowsClipPaths answers for the new value.
    c.allowPaths ? clipCaps->Set(9) : clipCaps->Clear(9);
    ResolveJob();
    ASSERT_EQ(Device().AllowsClipPaths(), c.allowPaths);
    CLIPOBJ* clip = nullptr;
    if (c.pathClip) {
      PATHOBJ* outline = fixture_.Path();
      // A diamond, so that its region has slanted edges and cannot be expressed by a few
      // rectangles.
      Polygon(outline, {{50, 0}, {100, 50}, {50, 100}, {0, 50}});
      clip = fixture_.PathClip(outline, FP_ALTERNATEMODE, RECTL{0, 0, 200, 200});
      ASSERT_NE(clip, nullptr);
    } else if (c.rectangles > 0) {
      clip = fixture_.RectClip(Stripes(c.rectangles));
    }
    PATHOBJ* path = fixture_.Path();
    Rectangle(path, 0, 0, 80, 80);
    ASSERT_EQ(Fill(path, clip), TRUE);
    GGraphicBundle* bundle = LastBundle();
    ASSERT_NE(bundle, nullptr);
    GClip* made = bundle->GetClip();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ClassId(), c.kind);
    EXPECT_EQ(made->GetKey(), GGraphicBundle::kClipKey);
    if (c.kind == GClipToRectangle::kClassId) {
      const auto* rects = static_cast<GClipToRectangle*>(made);
      EXPECT_EQ(rects->GetRegion(), GClip::kInside);
      EXPECT_EQ(rects->GetRule(), GClip::kEvenOdd);
      if (c.pathClip) {
        // The region's rows, one rectangle or more each.
        EXPECT_GT(rects->GetCount(), 40u);
        // The number of rectangles follows from how the region is cut into rows, and there are no
        // stripes to compare with, so the exact checks below are left out.
        continue;
      }
      ASSERT_EQ(rects->GetCount(), c.count);
      const std::vector<RECTL> expected = Stripes(c.rectangles);
      for (uint32_t i = 0; i < c.count; ++i) {
        const RECTL& r = expected[i];
        EXPECT_EQ(rects->GetRectangle(i),
                  GRect(int16_t(r.left), int16_t(r.top), int16_t(r.right), int16_t(r.bottom)))
            << i;
      }
    }
    if (c.kind == GClipToPath::kClassId) {
      const auto* path = static_cast<GClipToPath*>(made);
      ASSERT_NE(path->GetPath(), nullptr);
      // The path inside a clip is pure geometry, so it carries no bundle, unlike a path that is
      // drawn.
      EXPECT_EQ(path->GetPath()->GetBundle(), nullptr);
      EXPECT_GT(path->GetPath()->GetChildCount(), 0u);
      GRect bounds;
      ASSERT_TRUE(path->GetBounds(bounds));
      // The diamond reaches x = 0, while the stripes begin at x = 10. Both start at the top row.
      EXPECT_EQ(bounds.left, c.pathClip ? 0 : 10);
      EXPECT_EQ(bounds.top, 0);
    }
  }
  clipCaps->Clear(9);
}

// A complex clip whose outline the engine cannot give fails the call:
// drawing it unclipped would print what the application cut away.
TEST_F(PathTranslation, AClipWithoutItsOutlineFailsTheCall) {
  auto* clipCaps = dynamic_cast<GCapabilities*>(
      Device().GetPrinterConfiguration()->FindByKey(112)->FindByKey(120));
  ASSERT_NE(clipCaps, nullptr);
  // Clip paths must be allowed here, so that the device asks for the clip's outline instead of its
  // rectangles.
  clipCaps->Set(9);
  ResolveJob();
  ASSERT_TRUE(Device().AllowsClipPaths());
  // Filled in by hand to look like a complex path clip. As the engine has no record of it, asking
  // for its outline fails.
  CLIPOBJ forged{};  // not one of the engine's
  forged.iDComplexity = DC_COMPLEX;
  forged.iMode = TC_PATHOBJ;
  forged.rclBounds = RECTL{0, 0, 50, 50};
  PATHOBJ* path = fixture_.Path();
  Rectangle(path, 0, 0, 80, 80);
  EXPECT_EQ(Fill(path, &forged), FALSE);
  EXPECT_TRUE(Device().graphics.empty());
  // The next call with a sound clip draws.
  EXPECT_EQ(Fill(path, fixture_.RectClip({RECTL{0, 0, 10, 10}, RECTL{0, 10, 20, 20}})), TRUE);
  EXPECT_EQ(Device().graphics.size(), 1u);
  clipCaps->Clear(9);
}

// A clip the application set through the path bracket stands for every
// engine clip until it is replaced.
TEST_F(PathTranslation, TheApplicationsClipOverridesTheEngines) {
  // The bracket has a fixed order: open, draw the outline, PathAction to make the clip from it,
  // close. The outline must be drawn between the first two steps, as that is where the path is
  // collected.
  ASSERT_EQ(Device().OpenPath(), 1);
  PATHOBJ* outline = fixture_.Path();
  Polygon(outline, {{0, 0}, {100, 0}, {50, 80}});
  ASSERT_EQ(Fill(outline), TRUE);
  // Inside the bracket the path is collected, not sent.
  EXPECT_TRUE(Device().graphics.empty());
  ASSERT_NE(Device().GetCurrentPath(), nullptr);
  EXPECT_EQ(Device().GetCurrentPath()->GetChildCount(), 1u);
  ASSERT_EQ(Device().PathAction(0, 2), 1);
  ASSERT_EQ(Device().ClosePath(0), 0);

  PATHOBJ* path = fixture_.Path();
  Rectangle(path, 0, 0, 80, 80);
  // On its own this one-rectangle engine clip would give a GClipToRectangle. Finding a GClipToPath
  // below therefore proves that the application's clip took its place.
  ASSERT_EQ(Fill(path, fixture_.RectClip({RECTL{5, 5, 20, 20}})), TRUE);
  GGraphicBundle* bundle = LastBundle();
  ASSERT_NE(bundle, nullptr);
  ASSERT_NE(bundle->GetClip(), nullptr);
  EXPECT_EQ(bundle->GetClip()->ClassId(), GClipToPath::kClassId);
  EXPECT_EQ(bundle->GetClip()->GetKey(), GGraphicBundle::kClipKey);
  // Compared by content, so the bundle may hold a clip object of its own.
  EXPECT_TRUE(bundle->GetClip()->IsEqualTo(Device().GetApplicationClip()));
}

// ---- sending and its failures ---------------------------------------------------

TEST_F(PathTranslation, PaintFillsTheClipRegion) {
  // Two rectangles of different width that touch at y = 40. They become two sub-paths, and the
  // bounds are their union, 10, 10, 60, 90.
  CLIPOBJ* clip = fixture_.RectClip({RECTL{10, 10, 60, 40}, RECTL{10, 40, 30, 90}});
  POINTL origin{0, 0};
  ASSERT_EQ(Device().Paint(clip, fixture_.SolidBrush(0x00FF00), &origin, kCopy), TRUE);
  const auto* path = As<GPathGraphic>(Last());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetChildCount(), 2u);
  EXPECT_EQ(path->GetBounds(), GRect(10, 10, 60, 90));
  ASSERT_NE(path->GetBundle(), nullptr);
  // The region is the figure: no clip of its own.
  ASSERT_NE(path->GetBundle()->GetClip(), nullptr);
  EXPECT_EQ(path->GetBundle()->GetClip()->ClassId(), GClipToPage::kClassId);
  EXPECT_EQ(path->GetBundle()->GetFillMode(), nullptr);
  // Without a clip there is nothing to paint: the call fails.
  EXPECT_EQ(Device().Paint(nullptr, fixture_.SolidBrush(0x00FF00), &origin, kCopy), FALSE);
}

TEST_F(PathTranslation, AnErrorOfTheJobStreamFailsTheDeviceAndSetsTheLastError) {
  struct Case {
    uint16_t code;
    uint32_t lastError;
  };
  // Codes of the job stream and the Win32 errors they turn into: 87 is ERROR_INVALID_PARAMETER, 14
  // is ERROR_OUTOFMEMORY and 31 is ERROR_GEN_FAILURE.
  const Case cases[] = {{7, 87}, {101, 14}, {6, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The case before left the device in the failed state, where drawing is skipped, so the state
    // must be put back first.
    Device().SetJobState(GRenderDevice::kStateInDocument);
    Device().answer = c.code;
    // Cleared so that a value left over from earlier cannot pass for the one this call should set.
    SetLastError(0);
    PATHOBJ* path = fixture_.Path();
    Rectangle(path, 0, 0, 10, 10);
    // An error while sending gives DDI_ERROR, in contrast to the FALSE of a brush or clip that
    // cannot be translated; it also moves the whole job to the failed state.
    EXPECT_EQ(Fill(path), DDI_ERROR);
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_EQ(Device().GetDocumentState(), GRenderDevice::kStateFailed);
    // A failed job draws nothing more, and says so quietly.
    Device().answer = 0;
    // The answer is back to 0 by now, so an unchanged count shows that the failed state itself
    // stops the drawing, while the caller still gets TRUE.
    const size_t sent = Device().graphics.size();
    EXPECT_EQ(Fill(path), TRUE);
    EXPECT_EQ(Device().graphics.size(), sent);
  }
}

}  // namespace rdpath_test
}  // namespace
