// The PCL XL back end's vector output: shapes and point lists decoded back
// to page geometry, the cut of relative runs into bytes and 16-bit values,
// long deltas, pens, brushes, colours, line attributes, clips, raster
// operations and the transparency rule around PaintPath.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/brush.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/doccmd.h"
#include "jobstream/graphic.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "jobstream/rpaint.h"
#include "model/refmodel.h"
#include "pclxl/kestrel.h"
#include "support/memchan.h"
#include "support/xlreader.h"
#include "xlpage.h"

namespace {
namespace kvector_test {

using zktest::XLOperator;
using zktest::XLPathStep;

using Steps = std::vector<XLPathStep>;

// Bytes become upper-case pairs parted by single spaces, with no space before the first or after
// the last, so the result compares directly with a literal such as "84 86".
std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    // Four characters hold the widest piece exactly: a space, two hex digits and the terminating
    // null. The cast to uint8_t matters where char is signed: 0xF8 would otherwise widen to a
    // negative int, format as FFFFFFF8 and be cut short by the buffer.
    char two[4];
    std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", static_cast<uint8_t>(c));
    text += two;
  }
  return text;
}

// One step to a line, so that a failed comparison prints the decoded path in readable form.
std::string Describe(const Steps& steps) {
  std::string text;
  for (const XLPathStep& s : steps) text += zktest::Describe(s) + "\n";
  return text;
}

using Page = zktest::XLTestPage;

// Reduces operators to their codes in stream order. Tests compare this list first, because their
// later checks index into the operators by position.
std::vector<uint8_t> Codes(const std::vector<XLOperator>& ops) {
  std::vector<uint8_t> codes;
  for (const XLOperator& op : ops) codes.push_back(op.code);
  return codes;
}

GPointArray Points(const std::vector<GShortPoint>& points) {
  return GPointArray(points.data(), static_cast<uint32_t>(points.size()));
}

// Builds one expected path step. Steps that carry no coordinates, such as "new", "close" and
// "paint", leave the numbers empty.
XLPathStep S(const char* kind, std::vector<double> numbers = {}) { return {kind, std::move(numbers)}; }

// ------------------------------------------------------------ geometry

TEST(KestrelVector, DecodedPathsReproduceTheGeometry) {
  // Points kept alive for the graphics that borrow them.
  const std::vector<GShortPoint> square = {{100, 100}, {150, 100}, {150, 180}, {100, 100}};
  // The deltas mix sizes on purpose: 990 and 1995 need 16 bits, while (5, 2) and (-10, -10) would
  // fit in bytes.
  const std::vector<GShortPoint> line = {{10, 10}, {1000, 10}, {1005, 12}, {3000, 4000}, {2990, 3990}};
  // Carries on from the last point of line, (2990, 3990), so the first delta is (110, 10).
  const std::vector<GShortPoint> onward = {{3100, 4000}, {-200, -300}};
  // Eight points: a start, two segments of three, and one left over. The last point, (7, 7),
  // belongs to no full segment and must not show up in the output.
  const std::vector<GShortPoint> curve = {{0, 0},  {10, 20},  {30, 20},  {40, 0},
                                          {400, 0}, {500, 90}, {600, 600}, {7, 7}};
  // The x distance is 60000, more than a signed 16-bit delta can hold. The expected path passes
  // through (0, 2): half of 60000 from -30000, and half of 5 truncated.
  const std::vector<GShortPoint> longLine = {{-30000, 0}, {30000, 5}};
  // Here too a delta would be 60000. A curve cannot simply be halved at a point as the line is, so
  // the expected step keeps the control points exactly as given.
  const std::vector<GShortPoint> farCurve = {{-30000, 0}, {30000, 0}, {30000, 100}, {-30000, 100}};
  // Each case draws through the handlers and states the steps expected after relative runs are
  // turned back into absolute coordinates. The expectation therefore does not depend on how the
  // runs were cut.
  struct Case {
    const char* name;
    std::function<void(GKestrel&)> draw;
    Steps want;
  };
  const Case kCases[] = {
      {"polygon of short sides",
       [&](GKestrel& k) {
         // A polygon repeats its first point as a line step: the cursor goes to (100, 100) and the
         // run then starts with a zero delta. The poly-line cases have no such step, since their
         // first point serves as the cursor alone.
         GPolygonGraphic g(Points(square), nullptr);
         k.HandlePolygon(&g);
       },
       {S("new"), S("cursor", {100, 100}), S("line", {100, 100}), S("line", {150, 100}),
        S("line", {150, 180}), S("line", {100, 100}), S("close"), S("paint")}},
      {"poly-line of long and short sides",
       [&](GKestrel& k) {
         GPolyLineGraphic g(Points(line), nullptr);
         k.HandlePolyLine(&g);
       },
       {S("new"), S("cursor", {10, 10}), S("line", {1000, 10}), S("line", {1005, 12}),
        S("line", {3000, 4000}), S("line", {2990, 3990}), S("paint")}},
      {"a path of a poly-line and a poly-line-to, one paint",
       [&](GKestrel& k) {
         // The parts of a path share one "new" and one "paint". The poly-line-to adds no cursor
         // step; its first line starts where the poly-line before it ended.
         GPathGraphic path;
         path.Add(new GPolyLineGraphic(Points(line), nullptr));
         path.Add(new GPolyLineToGraphic(Points(onward), nullptr));
         k.HandlePath(&path);
       },
       {S("new"), S("cursor", {10, 10}), S("line", {1000, 10}), S("line", {1005, 12}),
        S("line", {3000, 4000}), S("line", {2990, 3990}), S("line", {3100, 4000}),
        S("line", {-200, -300}), S("paint")}},
      {"a closed sub-path inside a path",
       [&](GKestrel& k) {
         GPathGraphic path;
         // Closing applies to the inner path, so "close" is expected right after its last line and
         // before the rectangle, which stays in the same outer path.
         auto* inner = new GPathGraphic;
         inner->SetClosed();
         inner->Add(new GPolyLineGraphic(Points(square), nullptr));
         path.Add(inner);
         path.Add(new GRectangleGraphic(GRect(1, 2, 3, 4), nullptr));
         k.HandlePath(&path);
       },
       {S("new"), S("cursor", {100, 100}), S("line", {150, 100}), S("line", {150, 180}),
        S("line", {100, 100}), S("close"), S("rectangle", {1, 2, 3, 4}), S("paint")}},
      {"poly-Bezier of seven points uses six",
       [&](GKestrel& k) {
         GPolyBezierGraphic g(Points(curve), nullptr);
         k.HandlePolyBezier(&g);
       },
       {S("new"), S("cursor", {0, 0}), S("bezier", {10, 20, 30, 20, 40, 0}),
        S("bezier", {400, 0, 500, 90, 600, 600}), S("paint")}},
      {"a line longer than 16 bits is cut, not wrapped",
       [&](GKestrel& k) {
         GPolyLineGraphic g(Points(longLine), nullptr);
         k.HandlePolyLine(&g);
       },
       {S("new"), S("cursor", {-30000, 0}), S("line", {0, 2}), S("line", {30000, 5}),
        S("paint")}},
      {"a curve whose points lie beyond 16 bits goes out absolute",
       [&](GKestrel& k) {
         GPolyBezierGraphic g(Points(farCurve), nullptr);
         k.HandlePolyBezier(&g);
       },
       {S("new"), S("cursor", {-30000, 0}), S("bezier", {30000, 0, 30000, 100, -30000, 100}),
        S("paint")}},
      {"rectangle, ellipse and rounded rectangles (a negative corner counts by its size)",
       [&](GKestrel& k) {
         GRectangleGraphic r(GRect(10, 20, 300, 400), nullptr);
         GEllipseGraphic e(GRect(-5, -6, 70, 80), 1, nullptr);
         GEllipseGraphic rr(GRect(0, 0, 500, 200), 1, nullptr);
         rr.SetCornerSize({40, 30});
         GEllipseGraphic flipped(GRect(0, 0, 500, 200), 1, nullptr);
         flipped.SetCornerSize({-40, -30});
         k.HandleRectangle(&r);
         k.HandleEllipse(&e);
         k.HandleRoundRectangle(&rr);
         k.HandleRoundRectangle(&flipped);
       },
       {S("new"), S("rectangle", {10, 20, 300, 400}), S("paint"), S("new"),
        S("ellipse", {-5, -6, 70, 80}), S("paint"), S("new"),
        S("roundrectangle", {0, 0, 500, 200, 40, 30}), S("paint"), S("new"),
        S("roundrectangle", {0, 0, 500, 200, 40, 30}), S("paint")}},
      {"chord and pie: direction 0 exchanges start and end; arc keeps them",
       [&](GKestrel& k) {
         // The box and the two points stay the same while the direction changes. For chord and
         // pie, direction 0 shows only as swapped points; for the arc the points keep their order
         // and the direction itself is the last number, 1 or 0.
         for (const int32_t direction : {1, 0}) {
           GEllipseGraphic g(GRect(0, 0, 100, 50), direction, nullptr);
           g.SetStartPoint({100, 25});
           g.SetEndPoint({0, 25});
           k.HandleChord(&g);
           k.HandlePie(&g);
           k.HandleArc(&g);
         }
       },
       {S("new"), S("chord", {0, 0, 100, 50, 100, 25, 0, 25}), S("paint"), S("new"),
        S("pie", {0, 0, 100, 50, 100, 25, 0, 25}), S("paint"), S("new"),
        S("arc", {0, 0, 100, 50, 100, 25, 0, 25, 1}), S("paint"), S("new"),
        S("chord", {0, 0, 100, 50, 0, 25, 100, 25}), S("paint"), S("new"),
        S("pie", {0, 0, 100, 50, 0, 25, 100, 25}), S("paint"), S("new"),
        S("arc", {0, 0, 100, 50, 100, 25, 0, 25, 0}), S("paint")}},
      {"an arc in a box without width or height draws nothing",
       [&](GKestrel& k) {
         // The first box has no width (x from 10 to 10), the second no height (y from 10 to 10).
         // Either one alone must suppress the whole shape, including its "new" and "paint".
         GEllipseGraphic flat(GRect(10, 10, 10, 50), 1, nullptr);
         GEllipseGraphic thin(GRect(10, 10, 60, 10), 1, nullptr);
         k.HandleArc(&flat);
         k.HandleArc(&thin);
       },
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh page for each case keeps the current point, pen and brush of one case from reaching
    // the next.
    Page page;
    const Steps got = page.Paths(c.draw);
    EXPECT_EQ(got, c.want) << Describe(got);
  }
}

// The current point is where a following poly-line-to starts its deltas, so a wrong value here
// would shift later output without any error in the shape itself.
TEST(KestrelVector, CurrentPointAfterShapes) {
  struct Case {
    const char* name;
    GRect box;
    GShortPoint end;
    int16_t x;
    int16_t y;
  };
  // The arc ends on the ellipse in the direction of its end point.
  const Case kCases[] = {
      {"end to the right", GRect(0, 0, 200, 100), {300, 50}, 200, 50},
      {"end straight above the centre", GRect(0, 0, 200, 100), {100, -40}, 100, 100},
      {"end to the left", GRect(0, 0, 200, 100), {-50, 50}, 0, 50},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.Draw([&](GKestrel& k) {
      GEllipseGraphic g(c.box, 1, nullptr);
      g.SetStartPoint({0, 0});
      g.SetEndPoint(c.end);
      k.HandleArc(&g);
    });
    // One unit of tolerance allows for rounding when the end point is projected onto the ellipse.
    // In the first case the centre is (100, 50) and the horizontal radius 100, so the end point
    // (300, 50) comes back as (200, 50).
    EXPECT_NEAR(page.xl->GetCurrentX(), c.x, 1);
    EXPECT_NEAR(page.xl->GetCurrentY(), c.y, 1);
  }
  Page page;
  page.Draw([&](GKestrel& k) {
    GRectangleGraphic r(GRect(7, 8, 30, 40), nullptr);
    k.HandleRectangle(&r);
  });
  // A rectangle leaves the current point at its first corner, (7, 8), not at the opposite one.
  EXPECT_EQ(page.xl->GetCurrentX(), 7);
  EXPECT_EQ(page.xl->GetCurrentY(), 8);
}

// ------------------------------------------------------------ point runs

// The runs of a poly-line-to from (0, 0) through the deltas.
std::vector<std::pair<int, int>> Runs(const std::vector<std::pair<int, int>>& deltas,
                                      std::vector<XLOperator>* out = nullptr) {
  // HandlePolyLineTo takes absolute points, so the deltas are summed first. The running sums have
  // to stay within 16 bits, or the casts would change the geometry under test.
  std::vector<GShortPoint> points;
  int x = 0, y = 0;
  for (const auto& [dx, dy] : deltas) {
    x += dx;
    y += dy;
    points.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
  }
  // Two draws on one page: the first puts the current point at (0, 0) and its operators are
  // dropped, so the second yields just the runs of the poly-line-to.
  Page page;
  page.Draw([](GKestrel& k) {
    GPolyLineGraphic g(Points({{0, 0}}), nullptr);
    k.HandlePolyLine(&g);
  });
  const std::vector<XLOperator> ops = page.Draw([&](GKestrel& k) {
    GPolyLineToGraphic g(Points(points), nullptr);
    k.HandlePolyLineTo(&g);
  });
  std::vector<std::pair<int, int>> runs;
  for (const XLOperator& op : ops) {
    // 0x9D is LineRelPath; attribute 0x4D is NumberOfPoints and 0x50 PointType, where 1 means byte
    // deltas and 3 signed 16-bit deltas.
    if (op.code == 0x9D) runs.push_back({int(op.Number(0x4D)), int(op.Number(0x50))});
  }
  // Besides returning the runs, each call decodes them to absolute points and compares those with
  // the input. A cut that lost or doubled a point fails here even if the run list looks right.
  const zktest::XLPathReading paths = zktest::ReadXLPaths(ops);
  EXPECT_TRUE(paths.Ok()) << paths.error;
  std::vector<double> ends;
  for (const XLPathStep& s : paths.steps) {
    if (s.kind == "line") ends.insert(ends.end(), s.numbers.begin(), s.numbers.end());
  }
  std::vector<double> want;
  for (const GShortPoint& p : points) want.insert(want.end(), {double(p.x), double(p.y)});
  // The reader sees the cursor at (0, 0) only through the poly-line before.
  EXPECT_EQ(ends, want);
  if (out) *out = ops;
  return runs;
}

// A delta is small when both coordinates lie within -127 to 127. Small deltas next to large ones
// stay in the 16-bit run until there are at least six in a row: with five between two large ones a
// single run of 7 is expected, with six the runs are 1, 6 and 1.
TEST(KestrelVector, DeltaRunsFollowTheCut) {
  using R = std::vector<std::pair<int, int>>;
  // 500 does not fit in a byte, so one such delta is enough to force PointType 3 on the run that
  // holds it.
  const std::pair<int, int> big{500, 0};
  const std::pair<int, int> small{3, -4};
  struct Case {
    const char* name;
    R deltas;
    R runs;  // (NumberOfPoints, PointType)
  };
  const Case kCases[] = {
      {"only small deltas: one byte run", {small, small, small}, {{3, 1}}},
      {"large, 5 small, large: one 16-bit run", {big, small, small, small, small, small, big}, {{7, 3}}},
      {"large, 6 small, large: three runs",
       {big, small, small, small, small, small, small, big},
       {{1, 3}, {6, 1}, {1, 3}}},
      {"small then large", {small, small, big}, {{3, 3}}},
      {"7 small then large", {small, small, small, small, small, small, small, big}, {{7, 1}, {1, 3}}},
      {"127 is small", {{127, -127}, {-127, 127}}, {{2, 1}}},
      {"128 is large", {{128, 0}}, {{1, 3}}},
      {"-128 is large", {{0, -128}}, {{1, 3}}},
      {"large, 5 small at the end", {big, small, small, small, small, small}, {{6, 3}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Runs(c.deltas), c.runs);
  }
  // NumberOfPoints is 16-bit: a longer run goes out in pieces.
  R many;
  // Steps of +1 and -1 alternate, so x stays at 0 or 1 however many there are; steps in one
  // direction would overflow the 16-bit points. The first piece takes 65535 points and the second
  // the other 4465, both as bytes.
  for (int i = 0; i < 70000; ++i) many.push_back({i % 2 ? -1 : 1, 0});
  EXPECT_EQ(Runs(many), (R{{65535, 1}, {4465, 1}}));
}

TEST(KestrelVector, DeltaRunBytes) {
  std::vector<XLOperator> ops;
  // Both deltas fit in bytes and go out in two's complement, x before y: 127 is 7F, -127 is 81, -1
  // is FF and 2 is 02.
  Runs({{127, -127}, {-1, 2}}, &ops);
  ASSERT_EQ(Codes(ops), (std::vector<uint8_t>{0x9D, 0x86}));
  EXPECT_EQ(ops[0].data, (std::vector<uint8_t>{0x7F, 0x81, 0xFF, 0x02}));
  // 0xFA is the tag for embedded data whose length takes one byte; the polygon frame further down
  // shows it followed by the length 08.
  EXPECT_EQ(ops[0].dataTag, 0xFA);
  // 128 makes the whole run 16-bit, low byte first: 128 is 80 00 and -300 is D4 FE. The small
  // delta (-1, 2) shares the run and is widened with it to FF FF 02 00.
  Runs({{128, -300}, {-1, 2}}, &ops);
  ASSERT_EQ(Codes(ops), (std::vector<uint8_t>{0x9D, 0x86}));
  EXPECT_EQ(ops[0].data, (std::vector<uint8_t>{0x80, 0x00, 0xD4, 0xFE, 0xFF, 0xFF, 0x02, 0x00}));

  // The whole frame of a polygon of small sides, byte for byte.
  Page page;
  const std::vector<GShortPoint> triangle = {{10, 10}, {20, 10}, {10, 30}, {10, 10}};
  GPolygonGraphic polygon(Points(triangle), nullptr);
  // The handler is called directly because the raw bytes are wanted here, not decoded operators.
  // Four points of two bytes each give the data length 08, and the first pair is 0, 0 because the
  // cursor already stands on the first point.
  page.xl->HandlePolygon(&polygon);
  EXPECT_EQ(Hex(page.Take()),
            "85 "                                    // NewPath
            "D3 0A 00 0A 00 F8 4C 6B "               // SetCursor (10, 10)
            "C1 04 00 F8 4D C0 01 F8 50 9D "         // LineRelPath 4 points, bytes
            "FA 08 00 00 00 00 00 0A 00 F6 14 00 EC "  // 0,0 10,0 -10,20 0,-20
            "84 86");                                // CloseSubPath PaintPath
}

TEST(KestrelVector, BezierRunsStepBySegments) {
  // Segment deltas from each segment's start: small when all three are.
  const std::vector<GShortPoint> oneSmall = {{0, 0},     {1000, 0},  {1000, 1000}, {2000, 0},
                                             {2001, 1},  {2002, 2},  {2003, 3},    {4000, 0},
                                             {4000, 900}, {5000, 0}};
  // From their start (2000, 0), the points of the second segment are (1, 1), (2, 2) and (3, 3);
  // the third starts at (2003, 3) and gives the same deltas. Together they are six small points,
  // enough for a byte run, while the single small segment of the list above gives three and stays
  // in the 16-bit run.
  const std::vector<GShortPoint> twoSmall = {
      {0, 0},     {1000, 0},  {1000, 1000}, {2000, 0}, {2001, 1},  {2002, 2},  {2003, 3},
      {2004, 4},  {2005, 5},  {2006, 6},    {4000, 0}, {4000, 900}, {5000, 0}};
  struct Case {
    const char* name;
    const std::vector<GShortPoint>* points;
    std::vector<std::pair<int, int>> runs;
  };
  const Case kCases[] = {
      {"one small segment stays in the large run", &oneSmall, {{9, 3}}},
      {"two small segments make a run of their own", &twoSmall, {{3, 3}, {6, 1}, {3, 3}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Page page;
    const std::vector<XLOperator> ops = page.Draw([&](GKestrel& k) {
      GPolyBezierGraphic g(Points(*c.points), nullptr);
      k.HandlePolyBezier(&g);
    });
    std::vector<std::pair<int, int>> runs;
    for (const XLOperator& op : ops) {
      // 0x95 is the relative Bezier operator. Its NumberOfPoints counts points, not segments, so
      // each run must be a multiple of three; a cut inside a segment would leave a curve
      // incomplete.
      if (op.code == 0x95) runs.push_back({int(op.Number(0x4D)), int(op.Number(0x50))});
    }
    EXPECT_EQ(runs, c.runs);
    const zktest::XLPathReading paths = zktest::ReadXLPaths(ops);
    ASSERT_TRUE(paths.Ok()) << paths.error;
    std::vector<double> got;
    for (const XLPathStep& s : paths.steps) {
      if (s.kind == "bezier") got.insert(got.end(), s.numbers.begin(), s.numbers.end());
    }
    std::vector<double> want;
    // Point 0 is skipped: it is written as the cursor and is not part of any decoded Bezier step.
    for (size_t i = 1; i < c.points->size(); ++i) {
      want.insert(want.end(), {double((*c.points)[i].x), double((*c.points)[i].y)});
    }
    EXPECT_EQ(got, want);
  }
}

// -------------------------------------------------- pens, brushes, colours

TEST(KestrelVector, PensBrushesAndColours) {
  // Each case gives the operator codes expected in order, then a check of their attributes. The
  // check may index the operators freely because it runs only after the codes have matched.
  struct Case {
    const char* name;
    bool color;
    std::function<void(GKestrel&)> draw;
    std::vector<uint8_t> codes;
    std::function<void(const std::vector<XLOperator>&)> check;
  };
  const Case kCases[] = {
      {"solid pen in colour", true,
       [](GKestrel& k) {
         // A pen with a paint writes four operators: dash style, width, colour space and pen
         // source. Pens made with a null paint in the cases below stop after the first two.
         GPen pen(12, new GColorPaint(new GRGBColor(10, 20, 30, 0)));
         k.HandlePen(&pen);
       },
       {0x70, 0x7A, 0x6A, 0x79},
       [](const std::vector<XLOperator>& ops) {
         EXPECT_EQ(ops[0].Number(0x4E), 0);   // SolidLine
         EXPECT_EQ(ops[1].Number(0x4B), 12);  // PenWidth
         EXPECT_EQ(ops[2].Number(0x03), 2);   // RGB
         // Find yields nothing when the attribute is absent, so its result is tested before it is
         // dereferenced. Inside this lambda a failed ASSERT leaves the lambda alone, not the whole
         // test.
         ASSERT_TRUE(ops[3].Find(0x0B));
         EXPECT_EQ(ops[3].Find(0x0B)->value.numbers, (std::vector<double>{10, 20, 30}));
       }},
      {"brush in grey", false,
       [](GKestrel& k) {
         GBrush brush(new GColorPaint(new GRGBColor(255, 0, 0, 0)));
         k.HandleBrush(&brush);
       },
       {0x6A, 0x63},
       [](const std::vector<XLOperator>& ops) {
         // The page is not in colour, so the colour space is 1, grey, instead of the 2 for RGB in
         // the case above, and the red brush has to become one level.
         EXPECT_EQ(ops[0].Number(0x03), 1);
         // The fixed conversion: (76 * 255 + 255) / 256.
         EXPECT_EQ(ops[1].Number(0x09), 76);
       }},
      {"dashed pen", false,
       [](GKestrel& k) {
         GDashedPen pen(new uint16_t[3]{30, 10, 5}, 3, 4, nullptr, 7);
         k.HandleDashedPen(&pen);
       },
       {0x70, 0x7A},
       [](const std::vector<XLOperator>& ops) {
         ASSERT_TRUE(ops[0].Find(0x4A));
         EXPECT_EQ(ops[0].Find(0x4A)->value.numbers, (std::vector<double>{30, 10, 5}));
         EXPECT_EQ(ops[0].Number(0x43), 7);
         EXPECT_EQ(ops[1].Number(0x4B), 4);
       }},
      {"a negative width is no width", false,
       [](GKestrel& k) {
         GPen pen(-3, nullptr);
         k.HandlePen(&pen);
       },
       {0x70, 0x7A},
       [](const std::vector<XLOperator>& ops) { EXPECT_EQ(ops[1].Number(0x4B), 0); }},
      {"dashed pen without dashes is solid", false,
       [](GKestrel& k) {
         // With no dashes there is no array to write, so the pen falls back to the SolidLine
         // attribute, 0x4E, as a plain pen does.
         GDashedPen pen(nullptr, 0, 2, nullptr, 0);
         k.HandleDashedPen(&pen);
       },
       {0x70, 0x7A},
       [](const std::vector<XLOperator>& ops) { EXPECT_EQ(ops[0].Number(0x4E), 0); }},
      {"no pen, no brush", false,
       [](GKestrel& k) {
         GNoPen pen;
         GNoBrush brush;
         k.HandleNoPen(&pen);
         k.HandleNoBrush(&brush);
       },
       {0x79, 0x63},
       [](const std::vector<XLOperator>& ops) {
         // 0x05 is NullPen and 0x04 NullBrush: the same source operators that otherwise carry a
         // colour then switch the pen or brush off.
         EXPECT_EQ(ops[0].Number(0x05), 0);
         EXPECT_EQ(ops[1].Number(0x04), 0);
       }},
      {"a colour paint without colour writes nothing", false,
       [](GKestrel& k) {
         GBrush brush(new GColorPaint(nullptr));
         k.HandleBrush(&brush);
       },
       {},
       [](const std::vector<XLOperator>&) {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The flag decides whether the page is set up for colour or grey, which changes the colour
    // operators written for the same paint.
    Page page(c.color);
    const std::vector<XLOperator> ops = page.Draw(c.draw);
    ASSERT_EQ(Codes(ops), c.codes);
    c.check(ops);
  }
}

// Styles are mapped to the printer's numbers, and values outside the known range must write
// nothing. A case that makes more calls than it expects operators covers such values.
TEST(KestrelVector, LineAttributesAndFillMode) {
  struct Case {
    const char* name;
    std::function<void(GKestrel&)> draw;
    std::vector<uint8_t> codes;
    uint8_t attribute;
    std::vector<double> values;  // the attribute of each operator
  };
  const Case kCases[] = {
      {"caps",
       [](GKestrel& k) {
         // Styles 0, 1 and 2 become 1, 2 and 0; 3 and -1 are unknown and leave no operator, so
         // five calls give three codes.
         for (const int32_t style : {0, 1, 2, 3, -1}) {
           GCap cap(style);
           k.HandleCap(&cap);
         }
       },
       {0x71, 0x71, 0x71}, 0x47, {1, 2, 0}},
      {"joins",
       [](GKestrel& k) {
         // Joins 0 to 3 pass through unchanged, and 4 is unknown and writes nothing.
         for (const int32_t style : {0, 1, 2, 3, 4}) {
           // Set after construction: the constructor keeps 0 from a plain joint.
           GJoint join(1);
           join.SetStyle(style);
           k.HandleJoint(&join);
         }
       },
       {0x72, 0x72, 0x72, 0x72}, 0x48, {0, 1, 2, 3}},
      {"fill modes",
       [](GKestrel& k) {
         // The two known modes trade numbers: 0 is written as 1 and 1 as 0. Mode 2 writes nothing.
         for (const int32_t mode : {0, 1, 2}) {
           GFillMode fill(mode);
           k.HandleFillMode(&fill);
         }
       },
       {0x6E, 0x6E}, 0x46, {1, 0}},
      {"miter limits truncated and held to 16 bits",
       [](GKestrel& k) {
         // Each limit writes two operators, SetMiterLimit and then SetLineJoin. 10.9 is truncated
         // to 10, 1e9 is held to 65535 and -3 is raised to 0.
         for (const float limit : {10.9f, 1e9f, -3.0f}) {
           GMiterJoint miter(limit);
           k.HandleMiterJoint(&miter);
         }
       },
       {0x73, 0x72, 0x73, 0x72, 0x73, 0x72}, 0x49, {10, -1, 65535, -1, 0, -1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Page page;
    const std::vector<XLOperator> ops = page.Draw(c.draw);
    ASSERT_EQ(Codes(ops), c.codes);
    std::vector<double> values;
    // Number answers -1 for an operator without the attribute, which is why the miter case expects
    // -1 at each SetLineJoin.
    for (const XLOperator& op : ops) values.push_back(op.Number(c.attribute));
    EXPECT_EQ(values, c.values);
  }
}

// ------------------------------------------------------------------ clips

TEST(KestrelVector, Clips) {
  // The lists are shared by the cases through reference captures, so they must outlive the table
  // below.
  GRectList two;
  two.Append(GRect(0, 0, 10, 10));
  two.Append(GRect(20, 20, 30, 40));
  GRectList none;
  // Clip mode and clip region are expected separately: even-odd is mode 1 and winding 0, outside
  // is region 1 and inside 0. An unset rule writes no SetClipMode at all, while an unset region
  // still goes out as 0.
  struct Case {
    const char* name;
    std::function<void(GKestrel&)> draw;
    Steps steps;
    std::vector<uint8_t> codes;
    std::vector<double> clipModes;  // SetClipMode values
    std::vector<double> regions;    // ClipRegion of SetClipReplace / SetClipRectangle
  };
  const Case kCases[] = {
      {"page", [](GKestrel& k) { GClipToPage c; k.HandleClipToPage(&c); }, {S("clippage")}, {0x69}, {}, {}},
      {"single rectangle, even-odd, outside",
       [](GKestrel& k) {
         GClipToSingleRectangle c(GRect(1, 2, 3, 4), GClip::kOutside, GClip::kEvenOdd);
         k.HandleClipToSingleRectangle(&c);
       },
       {S("cliprectangle", {1, 2, 3, 4, 1})}, {0x7F, 0x68}, {1}, {1}},
      {"one rectangle in a list, winding, inside",
       [](GKestrel& k) {
         GClipToRectangle c(GRect(5, 6, 7, 8), GClip::kInside, GClip::kWinding);
         k.HandleClipToRectangle(&c);
       },
       {S("cliprectangle", {5, 6, 7, 8, 0})}, {0x7F, 0x68}, {0}, {0}},
      {"two rectangles, rule unset",
       [&](GKestrel& k) {
         GClipToRectangle c(two, GClip::kNotSet, GClip::kNotSet);
         k.HandleClipToRectangle(&c);
       },
       {S("new"), S("rectangle", {0, 0, 10, 10}), S("rectangle", {20, 20, 30, 40}), S("clip", {0})},
       {0x85, 0xA1, 0xA1, 0x62}, {}, {0}},
      {"no rectangles: at most the mode",
       [&](GKestrel& k) {
         // The mode is written before the list is looked at, so 0x7F remains even though no path
         // or clip operator follows.
         GClipToRectangle c(none, GClip::kInside, GClip::kEvenOdd);
         k.HandleClipToRectangle(&c);
       },
       {}, {0x7F}, {1}, {}},
      {"path: defined, never painted",
       [](GKestrel& k) {
         auto* path = new GPathGraphic;
         path->Add(new GRectangleGraphic(GRect(0, 0, 50, 60), nullptr));
         path->Add(new GEllipseGraphic(GRect(10, 10, 20, 20), 1, nullptr));
         // The codes of this case hold NewPath, both shapes and SetClipReplace but no PaintPath:
         // inside a clip path the shapes only add to the path.
         GClipToPath c(path, GClip::kOutside, GClip::kEvenOdd);
         k.HandleClipToPath(&c);
         // The defining state must end with the call; left on, it would make later shapes join a
         // path without being painted.
         EXPECT_FALSE(k.IsDefiningClipPath());
       },
       {S("new"), S("rectangle", {0, 0, 50, 60}), S("ellipse", {10, 10, 20, 20}), S("clip", {1})},
       {0x7F, 0x85, 0xA1, 0x99, 0x62}, {1}, {1}},
  };
  // Every clip set ends within the printable area (the test medium's whole
  // sheet), drawn from the paper's corner, the placement written again.
  const std::vector<uint8_t> printableCodes{0x74, 0x75, 0x85, 0xA1, 0x67, 0x74, 0x75, 0x76, 0x77};
  // This last step intersects rather than replaces, so the clip just set by the case survives and
  // is merely limited to the sheet.
  const Steps printableSteps{S("new"), S("rectangle", {0, 0, 5100, 6600}), S("clipintersect", {0})};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Page page;
    const std::vector<XLOperator> ops = page.Draw(c.draw);
    std::vector<uint8_t> codes = c.codes;
    Steps steps = c.steps;
    // No steps means that no clip was set, as with the empty rectangle list, and then the
    // printable area is not written either.
    if (!c.steps.empty()) {
      codes.insert(codes.end(), printableCodes.begin(), printableCodes.end());
      steps.insert(steps.end(), printableSteps.begin(), printableSteps.end());
    }
    EXPECT_EQ(Codes(ops), codes);
    const zktest::XLPathReading paths = zktest::ReadXLPaths(ops);
    EXPECT_EQ(paths.steps, steps) << Describe(paths.steps);
    std::vector<double> modes, regions;
    for (const XLOperator& op : ops) {
      if (op.code == 0x7F) modes.push_back(op.Number(0x54));
      // SetClipIntersect, 0x67, is left out on purpose: its region belongs to the printable area
      // and would add a 0 to nearly every case.
      if (op.code == 0x62 || op.code == 0x68) regions.push_back(op.Number(0x53));
    }
    EXPECT_EQ(modes, c.clipModes);
    EXPECT_EQ(regions, c.regions);
  }
}

// ------------------------------------------- raster operations, transparency

TEST(KestrelVector, RasterOperationsAndTransparentPaint) {
  // This page serves the whole test, and its transparency, raster operation, pen and brush carry
  // over from one draw to the next. Moving a block can therefore change what later blocks expect.
  Page page;
  std::vector<XLOperator> ops = page.Draw([](GKestrel& k) {
    // The low byte, 0xCC, is the raster operation written by 0x7B. The high byte, 0xA0, turns
    // transparency on, which goes out as mode 1 for both paint (0x78) and source (0x7C).
    GRasterOperation mix(0xA0CC, GRasterOperation::kMix);
    k.HandleRasterOperation(&mix);
  });
  ASSERT_EQ(Codes(ops), (std::vector<uint8_t>{0x78, 0x7C, 0x7B}));
  EXPECT_EQ(ops[0].Number(0x2D), 1);
  EXPECT_EQ(ops[1].Number(0x2D), 1);
  EXPECT_EQ(ops[2].Number(0x2C), 0xCC);
  EXPECT_TRUE(page.xl->IsTransparent());

  // Transparency on: a solid brush paints between opaque transfer modes;
  // a mask pattern brush paints as it is.
  struct Case {
    const char* name;
    std::function<void(GKestrel&)> select;
    std::vector<uint8_t> codes;
  };
  // The path is built first, then both transfer modes are set to opaque, PaintPath follows, and
  // both modes are set back. Without the last pair the printer would no longer match the
  // transparency the driver still records.
  const std::vector<uint8_t> bracketed = {0x85, 0xA1, 0x78, 0x7C, 0x86, 0x78, 0x7C};
  const std::vector<uint8_t> plain = {0x85, 0xA1, 0x86};
  const Case kCases[] = {
      {"solid brush",
       [](GKestrel& k) {
         GBrush b(new GColorPaint(new GRGBColor(0, 0, 0, 0)));
         k.HandleBrush(&b);
       },
       bracketed},
      {"mask pattern brush",
       [](GKestrel& k) {
         GRasterPaint paint(GBitmap(), true, false);
         k.SetBrushPattern(&paint);
       },
       plain},
      {"opaque pattern brush",
       [](GKestrel& k) {
         GRasterPaint paint(GBitmap(), false, false);
         k.SetBrushPattern(&paint);
       },
       bracketed},
      {"no brush, solid pen",
       [](GKestrel& k) {
         // The brush is removed first so that the solid pen alone has to cause the opaque bracket.
         GNoBrush nb;
         k.HandleNoBrush(&nb);
         GPen pen(1, new GColorPaint(new GRGBColor(0, 0, 0, 0)));
         k.HandlePen(&pen);
       },
       bracketed},
      {"no brush, no pen", [](GKestrel& k) {
         GNoBrush nb;
         GNoPen np;
         k.HandleNoBrush(&nb);
         k.HandleNoPen(&np);
       },
       plain},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only the effect on the page's state matters here; the operators written while selecting are
    // dropped.
    page.Draw(c.select);
    ops = page.Draw([](GKestrel& k) {
      GRectangleGraphic r(GRect(0, 0, 10, 10), nullptr);
      k.HandleRectangle(&r);
    });
    EXPECT_EQ(Codes(ops), c.codes);
    // The comparison above does not stop the test on failure, so this guard keeps the indexes
    // within the list. Operator 2 sets the paint mode to opaque before painting, operator 5 back
    // to transparent after it.
    if (Codes(ops) == bracketed) {
      EXPECT_EQ(ops[2].Number(0x2D), 0);
      EXPECT_EQ(ops[5].Number(0x2D), 1);
    }
  }

  // A mask pattern of colour over transparent white (a watermark's) paints
  // in two opaque passes that need no transparency: its red pixels cleared
  // to black (page AND pattern), then the red added (page OR pattern); then
  // the pattern, the raster operation and transparency as they were. A
  // path with a pen, and a pattern without a palette, paint as they are.
  const auto watermark = [](GKestrel& k) {
    // Alternating rows of 0x55 and 0xAA make a checkerboard, so both palette colours appear in
    // every row.
    auto* bits = new uint8_t[8]{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    GRasterPaint paint(GBitmap(OneBitDescription(bits, 8, 8, 8, GRGBColor(255, 0, 0, 255),
                                                 GRGBColor(255, 255, 255, 255))),
                       false, true);
    k.SetBrushPattern(&paint);
    // The pen has to go because the two passes apply to a path without one; the pen drawn further
    // down shows the other outcome.
    GNoPen np;
    k.HandleNoPen(&np);
  };
  page.Draw(watermark);
  const auto rectangle = [](GKestrel& k) {
    GRectangleGraphic r(GRect(0, 0, 10, 10), nullptr);
    k.HandleRectangle(&r);
  };
  ops = page.Draw(rectangle);
  std::vector<uint8_t> codes, rops, palettes;
  for (const XLOperator& op : ops) {
    if (op.code == 0x6A && op.Find(0x06)) {
      // Palettes are gathered in the order written, two grey levels for each definition of the
      // pattern. Two passes and the restored pattern therefore give six.
      for (double v : op.Find(0x06)->value.numbers) palettes.push_back(static_cast<uint8_t>(v));
    }
    if (op.code == 0x7B) rops.push_back(static_cast<uint8_t>(op.Number(0x2C)));
    // The pattern definitions aside.
    if (op.code != 0x6A && op.code != 0x6B && (op.code < 0xB3 || op.code > 0xB5)) codes.push_back(op.code);
  }
  // NewPath and the rectangle appear once although PaintPath appears twice: both passes use the
  // same path. Each pass selects its pattern (0x63) and raster operation (0x7B) first, and a third
  // such pair restores the originals before transparency returns.
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x85, 0xA1, 0x78, 0x7C, 0x63, 0x7B, 0x86, 0x63, 0x7B, 0x86, 0x63, 0x7B,
                                         0x78, 0x7C}));
  // With the pattern as 0xF0 and the page as 0xAA, page AND pattern is 0xA0 and page OR pattern is
  // 0xFA. The final 0xCC is the operation set at the start of the test.
  EXPECT_EQ(rops, (std::vector<uint8_t>{0xA0, 0xFA, 0xCC}));
  // The page is grey: black and white, red's grey and black, red's grey and
  // white.
  ASSERT_EQ(palettes.size(), 6u);
  // In the AND pass white leaves the page unchanged and black clears it; in the OR pass black
  // leaves it unchanged and the grey is added. Entries 2 and 4 are the same red, so they must
  // convert to the same level.
  EXPECT_EQ(palettes[0], 0);
  EXPECT_EQ(palettes[1], 255);
  EXPECT_EQ(palettes[3], 0);
  EXPECT_EQ(palettes[5], 255);
  EXPECT_EQ(palettes[2], palettes[4]);
  EXPECT_GT(palettes[2], 0);
  EXPECT_LT(palettes[2], 255);
  ops = page.Draw([](GKestrel& k) {
    GPen pen(1, new GColorPaint(new GRGBColor(0, 0, 0, 0)));
    k.HandlePen(&pen);
  });
  EXPECT_EQ(Codes(page.Draw(rectangle)), plain);
  ops = page.Draw([](GKestrel& k) {
    GNoPen np;
    k.HandleNoPen(&np);
    // The empty bitmap has no palette from which the two passes could be derived, so the path is
    // painted once, without a bracket.
    GRasterPaint paint(GBitmap(), false, true);
    k.SetBrushPattern(&paint);
  });
  EXPECT_EQ(Codes(page.Draw(rectangle)), plain);

  // 0x00CC clears transparency; kind 0 writes the low byte alone.
  ops = page.Draw([](GKestrel& k) {
    GRasterOperation mix(0x00CC, GRasterOperation::kMix);
    k.HandleRasterOperation(&mix);
    // The high byte 0x12 has no effect for this kind: 0x88 is written and no transfer mode
    // changes. The third operation, of kind 7, writes nothing, so the three calls leave four
    // operators.
    GRasterOperation ternary(0x1288, GRasterOperation::kTernary);
    k.HandleRasterOperation(&ternary);
    GRasterOperation other(0x1288, 7);
    k.HandleRasterOperation(&other);
  });
  ASSERT_EQ(Codes(ops), (std::vector<uint8_t>{0x78, 0x7C, 0x7B, 0x7B}));
  EXPECT_EQ(ops[0].Number(0x2D), 0);
  EXPECT_EQ(ops[3].Number(0x2C), 0x88);
  EXPECT_FALSE(page.xl->IsTransparent());
  // The same solid brush and rectangle as in the first case, now with transparency off: no
  // transfer modes surround PaintPath.
  ops = page.Draw([](GKestrel& k) {
    GBrush b(new GColorPaint(new GRGBColor(0, 0, 0, 0)));
    k.HandleBrush(&b);
    GRectangleGraphic r(GRect(0, 0, 10, 10), nullptr);
    k.HandleRectangle(&r);
  });
  EXPECT_EQ(Codes(ops), (std::vector<uint8_t>{0x6A, 0x63, 0x85, 0xA1, 0x86}));
}

}  // namespace kvector_test
}  // namespace

namespace {
namespace kvector_test {

TEST(KestrelVector, AChannelFailureComesBackFromTheShape) {
  Page page;
  // The count starts from the writes already made, so the page's own setup succeeds and the next
  // write is the one that fails.
  page.provider.log->failFrom = page.provider.log->writes + 1;
  // More points than one stream buffer holds: the shape itself flushes.
  std::vector<GShortPoint> points;
  // Steps of 200 are too large for bytes, so 4999 deltas take four bytes each, nearly 20000 in
  // all. The remainder brings x back to 0 every 150 points, which keeps it and the backward step
  // of -29800 within 16 bits.
  for (int i = 0; i < 5000; ++i) points.push_back({static_cast<int16_t>(i * 200 % 30000), 0});
  GPolyLineGraphic line(Points(points), nullptr);
  EXPECT_EQ(page.xl->HandlePolyLine(&line), 5);
  // The failure must also turn output off, so that later shapes do not try the broken channel
  // again.
  EXPECT_FALSE(page.xl->IsOutputEnabled());
  // Reported once; later shapes write nowhere and answer nothing new.
  GRectangleGraphic r(GRect(0, 0, 10, 10), nullptr);
  EXPECT_EQ(page.xl->HandleRectangle(&r), 0);
}

}  // namespace kvector_test
}  // namespace

namespace {
namespace kvector_test {

TEST(KestrelVector, ScanLines) {
  struct Case {
    const char* name;
    std::vector<GShortPoint> points;  // y first, then runs (start, end)
    std::string data;                 // hex of each ScanLineRel's data, joined by " | "
  };
  // The first line reads as type 03, x 10, y 5, two pairs, pair type 02, then gap and length for
  // each run: 0 and 10, then 10 and 5. In the second, 10..20 and 15..25 join to length 15, and the
  // reversed run 50..40 is dropped, which leaves three pairs starting at x = -5.
  const Case kCases[] = {
      {"two runs", {{0, 5}, {10, 20}, {30, 35}},
       "03 0A 00 05 00 02 00 02 00 00 0A 00 0A 00 05 00"},
      {"unsorted, overlapping and reversed runs go out sorted and joined",
       {{0, 7}, {30, 35}, {10, 20}, {15, 25}, {50, 40}, {-5, -2}},
       "03 FB FF 07 00 03 00 02 00 00 03 00 0C 00 0F 00 05 00 05 00"},
      {"no run", {{0, 7}}, ""},
      {"only a reversed run", {{0, 7}, {9, 3}}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Page page;
    const std::vector<XLOperator> ops = page.Draw([&](GKestrel& k) {
      // The poly-line-to is merely a carrier here: the first point brings the row in y, and each
      // later point brings a run's start in x and its end in y.
      GPolyLineToGraphic g(Points(c.points), nullptr);
      k.HandleScanLine(&g);
    });
    std::string data;
    // Lines without a usable run write no operator at all, so the loop does not execute and the
    // text stays empty.
    for (const XLOperator& op : ops) {
      EXPECT_EQ(op.code, 0xB9);
      if (!data.empty()) data += " | ";
      data += Hex(std::string(op.data.begin(), op.data.end()));
    }
    EXPECT_EQ(data, c.data);
  }

  // Around the scan, with transparency on and a solid brush, opaque modes.
  Page page;
  const std::vector<XLOperator> ops = page.Draw([](GKestrel& k) {
    GRasterOperation mix(0xA0CC, GRasterOperation::kMix);
    k.HandleRasterOperation(&mix);
    GBrush b(new GColorPaint(new GRGBColor(0, 0, 0, 0)));
    k.HandleBrush(&b);
    // The opaque modes are written once before the scan begins and set back after it ends, not
    // around each scan line.
    k.HandleBeginScan(nullptr);
    EXPECT_TRUE(k.IsInScan());
    k.HandleEndScan(nullptr);
    EXPECT_FALSE(k.IsInScan());
  });
  EXPECT_EQ(Codes(ops), (std::vector<uint8_t>{0x78, 0x7C, 0x7B, 0x6A, 0x63, 0x78, 0x7C, 0xB6,
                                              0xB8, 0x78, 0x7C}));
  // Operators 5 and 6 make both modes opaque just before the scan opens (0xB6); 9 and 10 restore
  // transparency after it closes (0xB8).
  EXPECT_EQ(ops[5].Number(0x2D), 0);
  EXPECT_EQ(ops[9].Number(0x2D), 1);
}

}  // namespace kvector_test
}  // namespace
