// GL/2 vector output of the PCL 5 colour back end. A table of graphics goes
// through the back end; the GL/2 it writes is read back by the test-side
// reader and interpreter and must give the same geometry, fill rule, line
// style and input window. Golden bytes pin a few small cases; the mended
// faults (16-bit range, degenerate arcs, zero-length dashes) must give GL/2
// the interpreter accepts.
#include "pcl5/pcl5gl2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/color.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/valattr.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/doccmd.h"
#include "jobstream/graphic.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "jobstream/xform.h"
#include "pcl5/pcl5e.h"
#include "pcl5model.h"
#include "support/gl2interp.h"
#include "support/memchan.h"
#include "support/pcl5reader.h"

namespace {
namespace pcl5gl2_test {

using zktest::Gl2Drawing;
using zktest::Gl2Mark;
using zktest::Gl2MarkKind;
using zktest::Gl2Outline;
using zktest::Gl2Point;

// The back end with the colour steps recorded instead of written, so that
// the bytes under test are the GL/2 drawing alone.
class Gl2Pcl5e : public GPcl5e {
 public:
  // Log of the colour selections in call order. A filled and edged polygon leaves "brush 0" and
  // then "pen 0", which the golden test compares to prove that the brush is chosen before the pen.
  std::vector<std::string> paints;
  // These two are handed back by GetPenColorKind and GetBrushColorKind. The tests leave both at 0.
  int32_t penKind = 0;
  int32_t brushKind = 0;
  using GPcl5e::WritePenWidthAgain;

 protected:
  void SetPaletteColor(int32_t kind, int32_t use, bool) override {
    paints.push_back((use == 1 ? "pen " : "brush ") + std::to_string(kind));
  }
  // The empty overrides here and below keep colour and palette bytes out of the stream, so a
  // golden string such as "FP0EP" can be compared with the whole output.
  void SetPatternTransparency(int32_t) override {}
  int32_t GetPenColorKind() const override { return penKind; }
  int32_t GetBrushColorKind() const override { return brushKind; }
  void SelectGL2Palette() override {}
  void RunPageColorSetup() override {}
  void MakeSourceTransparent() override {}
};

// Commands that reach the shape handlers no graphic class of this layer
// dispatches to.
template <uint16_t (GPeripheral::*Handler)(GCommand*)>
class HandlerShape : public GEllipseGraphic {
 public:
  using GEllipseGraphic::GEllipseGraphic;
  // The handler is a template argument, so one class serves the seven aliases below. The base is
  // the ellipse graphic because it carries the bounding rectangle, start and end points, corner
  // size and point list that these handlers are tested with.
  uint16_t DispatchTo(GPeripheral* peripheral) override { return (peripheral->*Handler)(this); }
};
using ArcShape = HandlerShape<&GPeripheral::HandleArc>;
using ChordShape = HandlerShape<&GPeripheral::HandleChord>;
using PieShape = HandlerShape<&GPeripheral::HandlePie>;
using RoundRectShape = HandlerShape<&GPeripheral::HandleRoundRectangle>;
using ScanLineShape = HandlerShape<&GPeripheral::HandleScanLine>;
using BeginScanShape = HandlerShape<&GPeripheral::HandleBeginScan>;
using EndScanShape = HandlerShape<&GPeripheral::HandleEndScan>;

// One page of a job on the back end alone, GL/2 entered and initialised.
struct Page {
  // Members are built in this order and destroyed in reverse: the provider exists before the back
  // end is made and is still there when hold lets go of it.
  zktest::MemoryProvider provider;
  // Plain pointer for reaching the test hooks, paints and WritePenWidthAgain. The counted
  // reference for the life of the page is in hold.
  Gl2Pcl5e* pcl = new Gl2Pcl5e;
  GCountedPtr hold{pcl};
  std::string bytes;  // everything since the page started

  // The order is part of the set-up: configuration first, then document start, page start and
  // GL/2. What the job and page starts write is taken and dropped when bytes is overwritten. What
  // EnterGL2 writes is kept, because the last Take appends it after the escape sequence that
  // switches the reader to GL/2.
  explicit Page(const zktest::Pcl5ModelOptions& options = {}, int16_t resolution = 600,
                bool pageBlock = false) {
    pcl->SetConfiguration(zktest::Pcl5Configuration(options));
    GState* document = zktest::Pcl5DocumentState(0, resolution);
    if (pageBlock) document->Add(new GValueAttribute(1, 442));
    Send(new GDocumentStart(u"doc", u"out", nullptr, document, 0));
    Send(new GPageStart(zktest::Pcl5PageState({}), 0));
    Take();
    pcl->EnterGL2(0);
    bytes = "\x1b%1B";  // the reader starts in PCL
    Take();
  }

  // Returns the error code when the back end answers with an error command, and 0 for no answer or
  // any other command. A test therefore compares the result with 0 to see that a graphic was
  // accepted.
  uint16_t Send(GCommand* command) {
    GCommandRef result(pcl->ProcessCommand(command));
    if (result && result->ClassId() == GErrorCommand::kClassId) {
      return static_cast<GErrorCommand*>(result.Get())->GetErrorCode();
    }
    return 0;
  }
  // The bytes written since the last call.
  std::string Take() {
    // Flush comes first so that bytes still held back reach the log before it is copied. The log
    // is then emptied, which makes the next call return only what is new, while bytes goes on
    // growing for Drawing.
    pcl->Flush();
    std::string taken = provider.log->bytes;
    provider.log->bytes.clear();
    bytes += taken;
    return taken;
  }
  // Interprets the page from its start, not from the last Take. GL/2 keeps state between commands:
  // a later "FP0EP" means nothing without the polygon defined earlier, nor a line without the pen
  // width set before it. Marks of earlier graphics are therefore included, and calling Take
  // beforehand loses nothing. Decoding errors are reported without stopping the test.
  Gl2Drawing Drawing() {
    Take();
    const zktest::PclReading reading = zktest::ReadPcl(bytes);
    EXPECT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    Gl2Drawing drawing = zktest::InterpretGl2(reading.current.gl2);
    EXPECT_TRUE(drawing.Ok()) << drawing.error;
    return drawing;
  }
};

// Graphics-state attributes of a case.
struct Look {
  // The tests fill this with designated initialisers, which C++ requires in the order of
  // declaration. An empty list means a plain pen and no brush.
  bool pen = true;
  bool brush = false;
  // 0 is even-odd and 1 is winding. Any negative value leaves the fill mode out of the bundle.
  int32_t fillMode = -1;    // none set
  // As the bundle takes the pointer over, a Look that holds a clip or a pen attribute is good for
  // one call of Bundle. A Look without them can be used again, as the scan line test does.
  GClip* clip = nullptr;    // taken over; none leaves the clip as it was
  GPen* penAttribute = nullptr;  // in place of the plain pen
};

// A pen and a brush are set in both cases, with GNoPen or GNoBrush standing for "none", because an
// attribute left out of a bundle does not switch anything off: the state of the previous graphic
// stays. A penAttribute wins over the pen flag, even when that is false.
GGraphicBundle* Bundle(const Look& look) {
  auto* bundle = new GGraphicBundle;
  if (look.penAttribute) {
    bundle->SetPen(look.penAttribute);
  } else if (look.pen) {
    bundle->SetPen(new GPen(3, nullptr));
  } else {
    bundle->SetPen(new GNoPen);
  }
  if (look.brush) {
    bundle->SetBrush(new GBrush(nullptr));
  } else {
    bundle->SetBrush(new GNoBrush);
  }
  if (look.fillMode >= 0) bundle->SetFillMode(new GFillMode(look.fillMode));
  if (look.clip) bundle->SetClip(look.clip);
  return bundle;
}

// Borrowed: the arrays outlive the graphics of a test.
template <size_t N>
GPointArray Points(const GShortPoint (&points)[N]) {
  // The count comes from the array's type, so it cannot disagree with the data.
  return GPointArray(points, N);
}

// The points of an outline: start, then each segment's control points and
// end; a line that goes nowhere adds nothing.
std::vector<Gl2Point> Trace(const Gl2Outline& outline) {
  // The list starts with the outline's first point, so points.back() is the current position
  // throughout the loop, also when there are no segments.
  std::vector<Gl2Point> points{outline.start};
  for (const auto& s : outline.segments) {
    if (s.curve) {
      points.push_back(s.c1);
      points.push_back(s.c2);
    } else if (s.to == points.back()) {
      // Closing an outline that is already closed gives a line of no length. Skipping it turns
      // (0,0), (10,0), (10,0) into two points, so the expected tables need not know how the
      // encoder closes a shape. Curves are kept even when they go nowhere, which keeps their three
      // points together.
      continue;
    }
    points.push_back(s.to);
  }
  return points;
}

using Poly = std::vector<Gl2Point>;

// One expected mark. The constructor's defaults let a table row stop after the outlines. The fill
// rule is compared only for marks of kind kFill, and the window corners only when window is true.
struct Expected {
  Expected(Gl2MarkKind k, std::vector<Poly> o, int32_t rule = 0, bool w = false, Gl2Point from = {},
           Gl2Point to = {})
      : kind(k), outlines(std::move(o)), fillRule(rule), window(w), windowFrom(from), windowTo(to) {}
  Gl2MarkKind kind;
  std::vector<Poly> outlines;
  int32_t fillRule;
  bool window;
  Gl2Point windowFrom;
  Gl2Point windowTo;
};

// The outline of GRect(10, 20, 110, 70) from its top left corner, with the first point repeated at
// the end, hence five points for four sides. Right and bottom appear as 110 and 70, while a clip
// window is given by its last pixel, one less.
const Poly kBox = {{10, 20}, {110, 20}, {110, 70}, {10, 70}, {10, 20}};
// The outer and inner squares run in the same direction on purpose. The point (50,50) is then
// enclosed twice: even-odd leaves it as a hole, winding fills it. With the inner square reversed,
// both rules would leave the hole.
const GShortPoint kOuter[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
const GShortPoint kInner[] = {{25, 25}, {75, 25}, {75, 75}, {25, 75}, {25, 25}};
const Poly kOuterPoly = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
const Poly kInnerPoly = {{25, 25}, {75, 25}, {75, 75}, {25, 75}, {25, 25}};
const GShortPoint kLine[] = {{5, 5}, {50, 5}, {50, 40}, {90, 60}};
const Poly kLinePoly = {{5, 5}, {50, 5}, {50, 40}, {90, 60}};
// Seven points make two joined curves: a start, then two control points and an end for each.
const GShortPoint kCurve[] = {{0, 0}, {10, 30}, {40, 30}, {50, 0}, {60, -30}, {90, -30}, {100, 0}};

// The children carry no bundle, so the look comes from the path alone. They end up as two outlines
// of one mark, in the order in which they were added, and that is what makes the fill rule matter.
GCommand* HolePath(const Look& look) {
  auto* path = new GPathGraphic(Bundle(look));
  path->Add(new GPolygonGraphic(Points(kOuter), nullptr));
  path->Add(new GPolygonGraphic(Points(kInner), nullptr));
  return path;
}

// A row holds a function that makes the graphic, so the graphic is created when its test runs and
// not while the static table is being filled. The name becomes part of the test's name, so it must
// be unique and made of letters, digits or underscores.
struct DrawCase {
  DrawCase(const char* n, std::function<GCommand*()> m, std::vector<Expected> e,
           zktest::Pcl5ModelOptions o = {})
      : name(n), make(std::move(m)), expected(std::move(e)), options(std::move(o)) {}
  const char* name;
  std::function<GCommand*()> make;
  std::vector<Expected> expected;
  zktest::Pcl5ModelOptions options;
};

// Within a row the marks stand in drawing order, the fill ahead of the edge, since the test
// compares them by index.
const std::vector<DrawCase>& DrawCases() {
  static const std::vector<DrawCase> cases = {
      {"RectanglePenAndBrush",
       [] { return new GRectangleGraphic(GRect(10, 20, 110, 70), Bundle({.brush = true})); },
       {{Gl2MarkKind::kFill, {kBox}}, {Gl2MarkKind::kEdge, {kBox}}}},
      {"RectangleBrushOnly",
       [] { return new GRectangleGraphic(GRect(10, 20, 110, 70), Bundle({.pen = false, .brush = true})); },
       {{Gl2MarkKind::kRectangle, {kBox}}}},
      {"RectangleBrushOnlyQuickFill",
       [] { return new GRectangleGraphic(GRect(10, 20, 110, 70), Bundle({.pen = false, .brush = true})); },
       {{Gl2MarkKind::kRectangle, {kBox}}},
       {.deviceSettings = {1, 2, 8}}},
      {"PolygonWithHoleEvenOdd", [] { return HolePath({.pen = false, .brush = true, .fillMode = 0}); },
       {{Gl2MarkKind::kFill, {kOuterPoly, kInnerPoly}, 0}}},
      {"PolygonWithHoleWinding", [] { return HolePath({.pen = false, .brush = true, .fillMode = 1}); },
       {{Gl2MarkKind::kFill, {kOuterPoly, kInnerPoly}, 1}}},
      {"PolygonFilledAndEdged",
       [] { return new GPolygonGraphic(Points(kOuter), Bundle({.brush = true, .fillMode = 1})); },
       {{Gl2MarkKind::kFill, {kOuterPoly}, 1}, {Gl2MarkKind::kEdge, {kOuterPoly}}}},
      {"ClosedPathPenOnlyIsEdged", [] {
         // HolePath returns the general command type, and SetClosed belongs to the path. Closing
         // is what turns a pen-only path into an edged polygon instead of a stroke.
         auto* path = static_cast<GPathGraphic*>(HolePath({}));
         path->SetClosed();
         return path;
       },
       {{Gl2MarkKind::kEdge, {kOuterPoly, kInnerPoly}}}},
      {"PolyLine", [] { return new GPolyLineGraphic(Points(kLine), Bundle({})); },
       {{Gl2MarkKind::kStroke, {kLinePoly}}}},
      {"Bezier", [] { return new GPolyBezierGraphic(Points(kCurve), Bundle({})); },
       {{Gl2MarkKind::kStroke,
         {{{0, 0}, {10, 30}, {40, 30}, {50, 0}, {60, -30}, {90, -30}, {100, 0}}}}}},
      {"ClipToPage",
       [] { return new GPolygonGraphic(Points(kOuter), Bundle({.clip = new GClipToPage})); },
       {{Gl2MarkKind::kEdge, {kOuterPoly}}}},
      {"ClipToSingleRectangle",
       [] {
         // The clip's right and bottom lie just outside it, while the window names the last pixel
         // inside: 50 and 60 become 49 and 59.
         return new GPolygonGraphic(Points(kOuter),
                                    Bundle({.clip = new GClipToSingleRectangle(GRect(0, 0, 50, 60), 0, 1)}));
       },
       {{Gl2MarkKind::kEdge, {kOuterPoly}, 0, true, {0, 0}, {49, 59}}}},
      {"ClipToOneRectangleOfAList",
       [] {
         // A list of one rectangle must give a window just as the single-rectangle clip does: 5,6
         // to 7,8 is written as 5,6 to 6,7.
         return new GPolygonGraphic(Points(kOuter),
                                    Bundle({.clip = new GClipToRectangle(GRect(5, 6, 7, 8), 0, 1)}));
       },
       {{Gl2MarkKind::kEdge, {kOuterPoly}, 0, true, {5, 6}, {6, 7}}}},
      {"ClipToRectanglesPaintsThemInPlaceOfTheRectangle",
       [] {
         // One input window cannot describe two separate rectangles, so no window is expected
         // here. Both lie wholly within the 100 by 100 rectangle, and the result is one filled
         // rectangle for each of them.
         GRectList list;
         list.Append(GRect(0, 0, 10, 10));
         list.Append(GRect(20, 20, 30, 40));
         return new GRectangleGraphic(GRect(0, 0, 100, 100),
                                      Bundle({.pen = false, .brush = true, .clip = new GClipToRectangle(list, 0, 1)}));
       },
       {{Gl2MarkKind::kRectangle, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}},
        {Gl2MarkKind::kRectangle, {{{20, 20}, {30, 20}, {30, 40}, {20, 40}, {20, 20}}}}}},
      {"BrushOnlyRectangleIsCutToTheClipWithoutWindow",
       [] {
         // The fill itself is cut: right goes from 110 to 50 and bottom from 70 to 50. A window
         // would add nothing, so none is expected. The cut edges are 50 and not 49, because a
         // rectangle is written by its size and not by its last pixel.
         return new GRectangleGraphic(
             GRect(10, 20, 110, 70),
             Bundle({.pen = false, .brush = true, .clip = new GClipToSingleRectangle(GRect(0, 0, 50, 50), 0, 1)}));
       },
       {{Gl2MarkKind::kRectangle, {{{10, 20}, {50, 20}, {50, 50}, {10, 50}, {10, 20}}}}}},
      {"ClipToPathDrawsUnclipped",
       [] {
         // With no path to clip by, the whole outline is expected and no window.
         return new GPolygonGraphic(Points(kOuter), Bundle({.clip = new GClipToPath(nullptr, 0, 1)}));
       },
       {{Gl2MarkKind::kEdge, {kOuterPoly}}}},
  };
  return cases;
}

void ExpectPoint(const Gl2Point& got, const Gl2Point& want) {
  // The tables hold whole numbers for nearly everything, so the tolerance covers only
  // floating-point noise from decoding and not a shift of even a fraction of a pixel.
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
}

class Gl2Drawings : public testing::TestWithParam<DrawCase> {};

TEST_P(Gl2Drawings, DecodeToTheSameGeometry) {
  // Sends one graphic to a fresh page and compares the decoded marks with the row. The sizes are
  // checked with ASSERT ahead of the loops that index by the expected count; with EXPECT, a
  // missing mark or point would be read past the end of its vector.
  const DrawCase& c = GetParam();
  Page page(c.options);
  ASSERT_EQ(page.Send(c.make()), 0);
  const Gl2Drawing drawing = page.Drawing();
  ASSERT_EQ(drawing.marks.size(), c.expected.size());
  for (size_t m = 0; m < c.expected.size(); ++m) {
    SCOPED_TRACE(m);
    const Gl2Mark& got = drawing.marks[m];
    const Expected& want = c.expected[m];
    EXPECT_EQ(got.kind, want.kind);
    if (want.kind == Gl2MarkKind::kFill) {
      EXPECT_EQ(got.fillRule, want.fillRule);
    }
    EXPECT_EQ(got.window.set, want.window);
    // Corners mean something only if both sides have a window. A mismatch has been reported just
    // above.
    if (want.window && got.window.set) {
      ExpectPoint({got.window.x1, got.window.y1}, want.windowFrom);
      ExpectPoint({got.window.x2, got.window.y2}, want.windowTo);
    }
    ASSERT_EQ(got.outlines.size(), want.outlines.size());
    for (size_t o = 0; o < want.outlines.size(); ++o) {
      const std::vector<Gl2Point> points = Trace(got.outlines[o]);
      ASSERT_EQ(points.size(), want.outlines[o].size()) << "outline " << o;
      for (size_t p = 0; p < points.size(); ++p) ExpectPoint(points[p], want.outlines[o][p]);
    }
  }
}

// Naming the tests after their rows keeps a failure readable and lets a single case be picked by
// filter, even after rows have been inserted.
INSTANTIATE_TEST_SUITE_P(Table, Gl2Drawings, testing::ValuesIn(DrawCases()),
                         [](const testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

// ------------------------------------------------------ arcs and ellipses

// How far p lies off the ellipse with centre c and half axes h, g, in
// pixels along the radius.
double OffEllipse(Gl2Point p, Gl2Point c, double h, double g) {
  // Dividing by the half axes turns the ellipse into a circle of radius 1, so the distance from 1
  // is the error. It is scaled back by the longer axis: on a circle of radius 100, a point 101
  // from the centre gives 1. On the short axis this is stricter: with half axes 100 and 50, one
  // pixel too far gives 2. Both half axes must be above zero.
  const double dx = (p.x - c.x) / h;
  const double dy = (p.y - c.y) / g;
  return std::fabs(std::sqrt(dx * dx + dy * dy) - 1) * std::max(h, g);
}

Gl2Point CurveMiddle(Gl2Point a, const zktest::Gl2Segment& s) {
  // A cubic curve at half its parameter weighs its four points 1, 3, 3 and 1 over 8. The ends
  // alone would lie on the ellipse whatever the control points were, so it is the middle that
  // tests them.
  return {(a.x + 3 * s.c1.x + 3 * s.c2.x + s.to.x) / 8, (a.y + 3 * s.c1.y + 3 * s.c2.y + s.to.y) / 8};
}

// Every segment is a curve whose ends and middle lie on the ellipse.
void ExpectOnEllipse(const Gl2Outline& outline, Gl2Point c, double h, double g) {
  Gl2Point from = outline.start;
  EXPECT_LT(OffEllipse(from, c, h, g), 1.0);
  for (const auto& s : outline.segments) {
    if (!s.curve) continue;
    EXPECT_LT(OffEllipse(s.to, c, h, g), 1.0);
    EXPECT_LT(OffEllipse(CurveMiddle(from, s), c, h, g), 1.0);
    from = s.to;
  }
}

// The first outline of the one mark the page drew, which is of kind.
Gl2Outline SingleOutline(Page& page, Gl2MarkKind kind) {
  const Gl2Drawing drawing = page.Drawing();
  EXPECT_EQ(drawing.marks.size(), 1u);
  // GoogleTest's ASSERT macros cannot be used in a function that returns a value. An empty outline
  // is returned instead, with the failure already recorded, and callers check its curves or
  // segments before they index into it.
  if (drawing.marks.empty() || drawing.marks[0].outlines.empty()) return {};
  EXPECT_EQ(drawing.marks[0].kind, kind);
  return drawing.marks[0].outlines[0];
}

size_t CurveCount(const Gl2Outline& outline) {
  size_t n = 0;
  for (const auto& s : outline.segments) n += s.curve ? 1 : 0;
  return n;
}

TEST(Gl2Arcs, ArcOfHundredDegreesIsTwoCurvesOnTheCircle) {
  // Direction 0 runs from the zero point to the hundred point. Direction 1 gets the two points
  // swapped, so both rounds describe the same piece of the circle.
  for (const int32_t direction : {0, 1}) {
    SCOPED_TRACE(direction);
    Page page;
    auto* arc = new ArcShape(GRect(0, 0, 200, 200), direction, Bundle({}));
    // From 0 to 100 degrees, counter-clockwise as seen on the page.
    const double a = 100 * 3.14159265358979323846 / 180;
    // Page y grows downwards, so the sine is subtracted. At 100 degrees the ray point is 100 -
    // 17.4 and 100 - 98.5, rounded to (83, 2).
    const GShortPoint zero(200, 100);
    const GShortPoint hundred(static_cast<int16_t>(std::lround(100 + 100 * std::cos(a))),
                              static_cast<int16_t>(std::lround(100 - 100 * std::sin(a))));
    arc->SetStartPoint(direction == 0 ? zero : hundred);
    arc->SetEndPoint(direction == 0 ? hundred : zero);
    ASSERT_EQ(page.Send(arc), 0);
    const Gl2Outline outline = SingleOutline(page, Gl2MarkKind::kStroke);
    // One curve spans at most a quarter turn here, so 100 degrees needs two. The checks below
    // expect equal halves that meet at 50 degrees, near (164, 23). An arc drawn the long way round
    // would cover 260 degrees and need more curves.
    ASSERT_EQ(CurveCount(outline), 2u);
    ExpectOnEllipse(outline, {100, 100}, 100, 100);
    // It runs between the two rays and through 50 degrees, not the long way.
    const Gl2Point ends[] = {outline.start, outline.segments.back().to};
    const Gl2Point middle = outline.segments[0].to;
    EXPECT_NEAR(middle.x, 100 + 100 * std::cos(a / 2), 1.5);
    EXPECT_NEAR(middle.y, 100 - 100 * std::sin(a / 2), 1.5);
    // The outline may begin at either ray, depending on the direction. The start is recognised by
    // its x, 200 for the zero ray against 83 for the other, and the ends are put in order before
    // they are compared.
    const bool forward = std::fabs(ends[0].x - zero.x) < 1.5;
    const Gl2Point first = forward ? ends[0] : ends[1];
    const Gl2Point last = forward ? ends[1] : ends[0];
    EXPECT_NEAR(first.x, zero.x, 1.5);
    EXPECT_NEAR(first.y, zero.y, 1.5);
    EXPECT_NEAR(last.x, hundred.x, 1.5);
    EXPECT_NEAR(last.y, hundred.y, 1.5);
  }
}

TEST(Gl2Arcs, EllipseIsFourCurvesFilledAndEdged) {
  Page page;
  // The rectangle is 200 by 100, so the centre is (200,150) and the half axes are 100 and 50. The
  // outline starts and ends at the topmost point, (200,100).
  ASSERT_EQ(page.Send(new GEllipseGraphic(GRect(100, 100, 300, 200), 0, Bundle({.brush = true}))), 0);
  const Gl2Drawing drawing = page.Drawing();
  ASSERT_EQ(drawing.marks.size(), 2u);
  EXPECT_EQ(drawing.marks[0].kind, Gl2MarkKind::kFill);
  EXPECT_EQ(drawing.marks[1].kind, Gl2MarkKind::kEdge);
  // The fill and the edge paint the same polygon buffer, so looking at the outline of the first
  // mark is enough.
  const Gl2Outline& outline = drawing.marks[0].outlines.at(0);
  EXPECT_EQ(CurveCount(outline), 4u);
  ExpectOnEllipse(outline, {200, 150}, 100, 50);
  ExpectPoint(outline.start, {200, 100});
  ExpectPoint(outline.segments.back().to, {200, 100});
}

TEST(Gl2Arcs, ChordAndPieCloseTheirShapes) {
  for (const bool pie : {false, true}) {
    SCOPED_TRACE(pie);
    Page page;
    GPointListGraphic* shape = pie ? static_cast<GPointListGraphic*>(new PieShape(GRect(0, 0, 200, 200), 0, Bundle({})))
                                   : new ChordShape(GRect(0, 0, 200, 200), 0, Bundle({}));
    // The rays point right and straight up from the centre (100,100), a quarter turn that fits one
    // curve. What differs is the closing: a chord joins the arc's ends, a pie goes through the
    // centre.
    shape->SetStartPoint({200, 100});
    shape->SetEndPoint({100, 0});
    ASSERT_EQ(page.Send(shape), 0);
    const Gl2Outline outline = SingleOutline(page, Gl2MarkKind::kEdge);
    ASSERT_EQ(CurveCount(outline), 1u);
    // The outline ends where it began: at the centre for a pie.
    ExpectPoint(outline.segments.back().to, outline.start);
    if (pie) ExpectPoint(outline.start, {100, 100});
  }
}

TEST(Gl2Arcs, AnglesAndSines) {
  // Angles are in tenths of a degree from 0 to below 3600, with positive y giving 90 degrees.
  // Sines and cosines are whole numbers scaled so that 32768 stands for 1, which makes the sine of
  // 30 degrees 16384.
  EXPECT_EQ(pcl5gl2::Angle(1, 0), 0);
  EXPECT_EQ(pcl5gl2::Angle(1, 1), 450);
  EXPECT_EQ(pcl5gl2::Angle(0, 1), 900);
  EXPECT_EQ(pcl5gl2::Angle(-1, 0), 1800);
  EXPECT_EQ(pcl5gl2::Angle(-1, -1), 2250);
  EXPECT_EQ(pcl5gl2::Angle(0, -5), 2700);
  EXPECT_EQ(pcl5gl2::Angle(1000, -1000), 3150);
  EXPECT_EQ(pcl5gl2::Angle(1000, 577), 299);  // 30 degrees, truncated on the way
  EXPECT_EQ(pcl5gl2::Sine(0), 0);
  EXPECT_EQ(pcl5gl2::Sine(900), 32768);
  EXPECT_EQ(pcl5gl2::Sine(300), 16384);
  EXPECT_EQ(pcl5gl2::Sine(2700), -32768);
  EXPECT_EQ(pcl5gl2::Cosine(0), 32768);
  // Equal start and end points mean the whole ellipse: one starting point and four curves of three
  // points each, 1 + 4 * 3 = 13.
  EXPECT_EQ(pcl5gl2::ArcPoints(GRect(0, 0, 200, 200), {200, 100}, {200, 100}, 0).count, 13);
}

// ---------------------------------------------------------- golden bytes

TEST(Gl2Golden, TrianglePolygonFilledAndEdged) {
  Page page;
  // In the encoded moves, 0xBF is the digit 0 and an odd digit is negative: 0xD3 is digit 20 for
  // +10, 0xD4 is digit 21 for -10. The first PE puts the raised pen at (10,10). The polygon's
  // moves are then (0,0), (-10,-10), (10,0), (0,10) and (0,0), which visit (0,0), (10,0) and
  // (10,10) and close with a move of no length.
  const GShortPoint triangle[] = {{0, 0}, {10, 0}, {10, 10}};
  ASSERT_EQ(page.Send(new GPolygonGraphic(Points(triangle), Bundle({.brush = true}))), 0);
  // Pen width 3: PW (3 + 1) / 24 + 0.001 mm; then the closed triangle from
  // (10,10) in relative moves, in polygon mode.
  EXPECT_EQ(page.Take(),
            "PW0.167"
            "PE=<\xd3\xd3;"
            "PM0"
            "PE\xbf\xbf\xd4\xd4\xd3\xbf\xbf\xd3\xbf\xbf;"
            "PM2FP0EP");
  // Read before the second polygon is sent, so the log holds just the fill and the edge of the
  // first.
  EXPECT_EQ(page.pcl->paints, (std::vector<std::string>{"brush 0", "pen 0"}));
  // The same polygon again is only painted.
  ASSERT_EQ(page.Send(new GPolygonGraphic(Points(triangle), Bundle({.brush = true}))), 0);
  // No pen width and no polygon definition: the width has not changed and the printer's polygon
  // buffer still holds the triangle. Whatever empties that buffer must also make the back end send
  // the outline again, as the scan line test checks.
  EXPECT_EQ(page.Take(), "FP0EP");
}

TEST(Gl2Golden, RectangleFills) {
  {
    // With these device settings a plain fill is written as RQ with whole numbers, and with the
    // default ones as RR with a fraction on the height. Both take the size and not the far corner:
    // 110 - 10 = 100 and 70 - 20 = 50.
    Page page({.deviceSettings = {1, 2, 8}});
    ASSERT_EQ(page.Send(new GRectangleGraphic(GRect(10, 20, 110, 70), Bundle({.pen = false, .brush = true}))), 0);
    EXPECT_EQ(page.Take(), "PU10,20RQ100,50");
  }
  {
    Page page;
    ASSERT_EQ(page.Send(new GRectangleGraphic(GRect(10, 20, 110, 70), Bundle({.pen = false, .brush = true}))), 0);
    EXPECT_EQ(page.Take(), "PU10,20RR100,50.0");
  }
}

// The dash period in device pixels that a GL/2 pattern length in
// millimetres gives at 600 dpi.
double PeriodAt600(double millimetres) { return millimetres * 600 / 25.4; }

// A page laid out at another size takes its dash pattern along, as it
// takes its pen widths: the pattern's length scales, its proportions stay.
// The period prints as long as the dashes add up to (the hundredth of a
// millimetre it is rounded to aside), as in the other back ends.
TEST(Gl2Golden, DashesOfAScaledPageScaleWithIt) {
  struct Case {
    float scale;
    const char* pattern;
    double period;
  };
  // The dashes add up to 20 + 10 = 30 dots, and 30 * 25.4 / 600 is 1.27 mm. Half of that is 0.635,
  // written as 0.63, and double is 2.54. The UL values stay 20 and 10 because they give only the
  // proportions.
  for (const Case& c : {Case{1.0f, "UL1,20,10LT1,1.27,1", 30}, Case{0.5f, "UL1,20,10LT1,0.63,1", 15},
                        Case{2.0f, "UL1,20,10LT1,2.54,1", 60}}) {
    SCOPED_TRACE(c.scale);
    Page page;
    auto* dashes = new uint16_t[2]{20, 10};
    auto* bundle = Bundle({.penAttribute = new GDashedPen(dashes, 2, 0, nullptr, 0)});
    bundle->Add(new GTransformAttribute(0, 0, 0, c.scale, c.scale));
    ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine), bundle)), 0);
    const std::string bytes = page.Take();
    EXPECT_NE(bytes.find(c.pattern), std::string::npos) << bytes;
    const Gl2Drawing drawing = page.Drawing();
    ASSERT_EQ(drawing.marks.size(), 1u);
    // Two decimals of a millimetre are coarse next to a dot: 0.63 mm is 14.88 dots and not 15. A
    // tolerance of 0.15 lets this rounding pass, but not a period that is wrong by a whole dot.
    EXPECT_NEAR(PeriodAt600(drawing.marks[0].line.patternLength), c.period, 0.15);
  }
}

TEST(Gl2Golden, LineAttributes) {
  Page page;
  auto* dashes = new uint16_t[2]{10, 5};
  auto* bundle = Bundle({.penAttribute = new GDashedPen(dashes, 2, 0, nullptr, 0)});
  bundle->SetCap(new GCap(GCap::kButt));
  // LA takes pairs of kind and value: 1,1 is a butt end, 2,1 a mitred join and 3,5 the miter
  // limit, where 4.6 has become the whole number 5.
  bundle->SetJoint(new GMiterJoint(4.6f));
  ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine), bundle)), 0);
  const std::string bytes = page.Take();
  EXPECT_NE(bytes.find("PW0.042"), std::string::npos) << bytes;  // width 0 -> one dot
  EXPECT_NE(bytes.find("UL1,10,5LT1,0.63,1"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("LA1,1"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("LA2,1,3,5"), std::string::npos) << bytes;
  const Gl2Drawing drawing = page.Drawing();
  ASSERT_EQ(drawing.marks.size(), 1u);
  const auto& line = drawing.marks[0].line;
  EXPECT_TRUE(line.userType);
  EXPECT_EQ(line.gaps, (std::vector<double>{10, 5}));
  // 10 + 5 dots are 0.635 mm, written as 0.63 and so read back as 14.88.
  EXPECT_NEAR(PeriodAt600(line.patternLength), 15, 0.15);
  EXPECT_EQ(line.cap, 1);
  EXPECT_EQ(line.join, 1);
  EXPECT_EQ(line.miterLimit, 5);
  // A solid pen afterwards ends the user line type; the width is not sent
  // again while it stays the same.
  ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine), Bundle({.penAttribute = new GPen(0, nullptr)}))), 0);
  // LT without parameters goes back to solid lines. It must come first, with no PW ahead of it,
  // since both pens have width 0.
  EXPECT_EQ(page.Take().substr(0, 2), "LT");
  // Makes the back end send the width once more although it is unchanged, for use when the printer
  // may have lost it.
  page.pcl->WritePenWidthAgain();
  EXPECT_EQ(page.Take(), "PW0.042");
}

// ------------------------------------------------------ mended faults

// A line is as wide on paper at every resolution: A / 24 mm is A dots at
// 600 dpi, twice as many of a draft page's 300-dpi dots. Pens of one width
// on paper write one width.
TEST(Gl2Mended, PenWidthsAreTheSameOnPaperAtEveryResolution) {
  struct Pen {
    int16_t resolution;
    int32_t width;
  };
  // Draws one line on a fresh page and cuts the pen width command out of the output. With no PW in
  // it, the whole output is returned, so the failing comparison shows what was written.
  const auto written = [](const Pen& pen) {
    Page page({}, pen.resolution);
    EXPECT_EQ(page.Send(new GPolyLineGraphic(Points(kLine), Bundle({.penAttribute = new GPen(pen.width, nullptr)}))),
              0);
    const std::string bytes = page.Take();
    const size_t at = bytes.find("PW");
    // The command ends at the first character that cannot be part of a number: in "PW0.167PE" this
    // is the second P, which gives "PW0.167". If nothing follows, substr stops at the end of the
    // string.
    return at == std::string::npos ? bytes : bytes.substr(at, bytes.find_first_not_of("0123456789.", at + 2) - at);
  };
  EXPECT_EQ(written({600, 3}), "PW0.167");  // 600-dpi bytes as they always were
  // The width on paper follows from width + 1 dots: 4 at 600 dpi equal 8 at 1200, and 24 at 600
  // equal 12 at 300 and 48 at 1200. That is why the table has 3 with 7, and 23 with 11 and 47.
  for (const std::vector<Pen>& same : {std::vector<Pen>{{600, 3}, {1200, 7}},
                                       std::vector<Pen>{{600, 23}, {300, 11}, {1200, 47}}}) {
    const std::string at600 = written(same.front());
    for (const Pen& pen : same) EXPECT_EQ(written(pen), at600) << pen.resolution << " dpi, width " << pen.width;
  }
}

// A one-pixel line (width 0 or 1) is one dot of the page's resolution, as
// the other back ends print it; it was two (PW0.167 at draft).
TEST(Gl2Mended, OnePixelLinesAreOneDot) {
  struct Case {
    int16_t resolution;
    int32_t width;
    const char* pen;
  };
  // One dot at 600 dpi is 1/24 mm; with the 0.001 added and the rest cut off this prints as 0.042.
  // It is 0.084 at 300 dpi and 0.021 at 1200. From width 2 on, the rule of width + 1 applies
  // again: 3/24 + 0.001 is 0.126.
  for (const Case& c : {Case{600, 0, "PW0.042"}, Case{600, 1, "PW0.042"}, Case{300, 0, "PW0.084"},
                        Case{300, 1, "PW0.084"}, Case{1200, 0, "PW0.021"}, Case{600, 2, "PW0.126"}}) {
    Page page({}, c.resolution);
    ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine), Bundle({.penAttribute = new GPen(c.width, nullptr)}))), 0);
    const std::string bytes = page.Take();
    EXPECT_NE(bytes.find(c.pen), std::string::npos) << c.resolution << " dpi, width " << c.width << ": " << bytes;
  }
}

TEST(Gl2Mended, CoordinatesAtTheEdgesOfTheSixteenBitRangeStayInIt) {
  Page page;
  // The sides of this box are 65535 long, which does not fit 16 bits although its corners do.
  // Widths, centres and control points must therefore be worked out in a wider type and brought
  // back into range afterwards.
  ASSERT_EQ(page.Send(new GEllipseGraphic(GRect(-32768, -32768, 32767, 32767), 0, Bundle({}))), 0);
  const GShortPoint far[] = {{-32768, -32768}, {32767, 32767}, {-32768, 32767}};
  ASSERT_EQ(page.Send(new GPolygonGraphic(Points(far), Bundle({}))), 0);
  auto* round = new RoundRectShape(GRect(-32768, -32768, 32767, 32767), 0, Bundle({}));
  // One corner measure is negative and the other is about half the side, so both the sign and the
  // limiting of corners are put to work.
  round->SetCornerSize({-32768, 32767});
  ASSERT_EQ(page.Send(round), 0);
  const Gl2Drawing drawing = page.Drawing();
  ASSERT_EQ(drawing.marks.size(), 3u);
  // Curve control points and corners (a corner wider than its rectangle
  // included) are kept on the page's 16-bit grid.
  for (const Gl2Mark& mark : drawing.marks) {
    for (const Gl2Outline& outline : mark.outlines) {
      for (const Gl2Point p : Trace(outline)) {
        EXPECT_GE(p.x, -32768);
        EXPECT_LE(p.x, 32767);
        EXPECT_GE(p.y, -32768);
        EXPECT_LE(p.y, 32767);
      }
    }
  }
}

TEST(Gl2Mended, ArcsWithoutSweepOrSizeStillGiveWholeCurves) {
  Page page;
  // Start and end on one ray at different distances: no zero division, the
  // whole ellipse.
  auto* ray = new ArcShape(GRect(0, 0, 200, 200), 0, Bundle({}));
  // Both points lie on the ray to the right of the centre (100,100), 50 and 99 pixels away. The
  // distance does not count, so the sweep is zero, which stands for a full turn of four curves.
  ray->SetStartPoint({150, 100});
  ray->SetEndPoint({199, 100});
  ASSERT_EQ(page.Send(ray), 0);
  // A box of no size.
  auto* dot = new ArcShape(GRect(50, 50, 50, 50), 0, Bundle({}));
  // The rays are fine, right and up from (50,50), but both half axes are zero. At least one curve
  // must come out, so that the interpreter still finds a mark.
  dot->SetStartPoint({60, 50});
  dot->SetEndPoint({50, 40});
  ASSERT_EQ(page.Send(dot), 0);
  const Gl2Drawing drawing = page.Drawing();
  ASSERT_EQ(drawing.marks.size(), 2u);
  EXPECT_EQ(CurveCount(drawing.marks[0].outlines.at(0)), 4u);
  EXPECT_GE(CurveCount(drawing.marks[1].outlines.at(0)), 1u);
}

TEST(Gl2Mended, ZeroLengthDashesDrawSolid) {
  Page page;
  // The lengths add up to zero, so there is no period to write and no proportions to give. A user
  // line type must not be defined at all, hence the search for "UL".
  auto* zeros = new uint16_t[2]{0, 0};
  ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine),
                                           Bundle({.penAttribute = new GDashedPen(zeros, 2, 1, nullptr, 0)}))),
            0);
  EXPECT_EQ(page.Take().find("UL"), std::string::npos);
  // After a real dash pattern, an empty one returns to solid lines.
  auto* real = new uint16_t[2]{4, 4};
  ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine),
                                           Bundle({.penAttribute = new GDashedPen(real, 2, 1, nullptr, 0)}))),
            0);
  // Sent right after the real pattern: leaving out the UL is not enough here, as the previous line
  // type would stay in force. The third mark below must be solid again.
  auto* none = new uint16_t[1]{0};
  ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine),
                                           Bundle({.penAttribute = new GDashedPen(none, 1, 1, nullptr, 0)}))),
            0);
  const Gl2Drawing drawing = page.Drawing();
  ASSERT_EQ(drawing.marks.size(), 3u);
  EXPECT_FALSE(drawing.marks[0].line.userType);
  EXPECT_TRUE(drawing.marks[1].line.userType);
  EXPECT_FALSE(drawing.marks[2].line.userType);
}

TEST(Gl2Mended, DashPatternsKeepToWhatGL2Takes) {
  // More than twenty dashes, and a pattern too short for two decimals.
  Page page({}, 30000);
  auto* many = new uint16_t[22];
  for (int i = 0; i < 22; ++i) many[i] = 1;
  ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine),
                                           Bundle({.penAttribute = new GDashedPen(many, 22, 1, nullptr, 0)}))),
            0);
  const std::string bytes = page.Take();
  // The 1 after UL is the number of the line type; the twenty ones after it are the dashes. The
  // last two of the 22 are dropped, an even number, so dashes and gaps still alternate when the
  // pattern repeats.
  EXPECT_NE(bytes.find("UL1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1LT"), std::string::npos) << bytes;
  // The period is about 0.0017 mm. The expected 0.01 is the smallest length above zero that two
  // decimals can show.
  auto* two = new uint16_t[2]{1, 1};
  ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine),
                                           Bundle({.penAttribute = new GDashedPen(two, 2, 1, nullptr, 0)}))),
            0);
  // 2 x 25.4 / 30000 mm would print as 0.00.
  EXPECT_NE(page.Take().find("UL1,1,1LT1,0.01,1"), std::string::npos);
  const Gl2Drawing drawing = page.Drawing();
  ASSERT_EQ(drawing.marks.size(), 2u);
  EXPECT_EQ(drawing.marks[0].line.gaps.size(), 20u);
}

TEST(Gl2Mended, WidthsAndMiterLimitsOutOfRange) {
  Page page;
  // A negative width is treated like a one-pixel line, and a miter limit of 0 is raised to 1, the
  // lowest value expected in the output.
  auto* bundle = Bundle({.penAttribute = new GPen(-5, nullptr)});
  bundle->SetJoint(new GMiterJoint(0.0f));
  ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine), bundle)), 0);
  const std::string bytes = page.Take();
  EXPECT_NE(bytes.find("PW0.042"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("LA2,1,3,1"), std::string::npos) << bytes;
  auto* nan = Bundle({.penAttribute = new GPen(32767, nullptr)});
  // Comparisons with NaN are false, so a plain test for "less than 1" would let it through to the
  // output. The expected limit is again 1.
  nan->SetJoint(new GMiterJoint(std::nanf("")));
  ASSERT_EQ(page.Send(new GPolyLineGraphic(Points(kLine), nan)), 0);
  EXPECT_NE(page.Take().find("LA2,1,3,1"), std::string::npos);
  EXPECT_TRUE(page.Drawing().Ok());
}

TEST(Gl2Mended, EmptyShapesWriteNothing) {
  Page page;
  page.Take();
  ASSERT_EQ(page.Send(new GPathGraphic(Bundle({.brush = true}))), 0);
  ASSERT_EQ(page.Send(new GPolygonGraphic(GPointArray(), Bundle({.brush = true}))), 0);
  // Left equals right, so the rectangle is 45 high but has no width.
  ASSERT_EQ(page.Send(new GRectangleGraphic(GRect(5, 5, 5, 50), Bundle({.brush = true}))), 0);
  // Two points are too few for a curve, which needs a start and three more.
  const GShortPoint one[] = {{1, 1}, {2, 2}};
  ASSERT_EQ(page.Send(new GPolyBezierGraphic(Points(one), Bundle({}))), 0);
  // Pen and other attributes may still be written for an empty shape. What must not appear is a
  // polygon definition or a mark, and these are what the two checks look for.
  EXPECT_EQ(page.Take().find("PM"), std::string::npos);
  EXPECT_TRUE(page.Drawing().marks.empty());
}

TEST(Gl2Mended, PathsSharingTheirChildrenDrawABoundedNumberOfElements) {
  // Thirty levels of paths, each holding the level below twice: 2^30
  // outlines if every reference were drawn.
  const GShortPoint step[] = {{1, 0}};
  GGraphic* level = new GPolyLineToGraphic(Points(step), nullptr);
  // Both references go to the same object, so the structure holds just thirty paths in memory
  // while the number of outlines it stands for doubles with each round.
  for (int i = 0; i < 30; ++i) {
    auto* path = new GPathGraphic(nullptr);
    path->Add(level);
    path->Add(level);
    level = path;
  }
  static_cast<GPathGraphic*>(level)->SetClosed();
  Page page;
  auto* top = new GPathGraphic(Bundle({.brush = true}));
  top->Add(level);
  ASSERT_EQ(page.Send(top), 0);
  const std::string bytes = page.Take();
  // The limit is 8 MiB. Drawing the full tree would exceed it by far: even one byte for each of
  // the 2^30 outlines would be 1 GiB. The next check makes sure that what was kept is still filled
  // and edged and not dropped altogether.
  EXPECT_LT(bytes.size(), 8u << 20);
  EXPECT_NE(bytes.find("PM2FP0EP"), std::string::npos);
}

TEST(Gl2Mended, ScanLinesEmptyThePolygonTheNextPolygonRepeats) {
  Page page;
  const Look look{.pen = false, .brush = true};
  ASSERT_EQ(page.Send(new GPolygonGraphic(Points(kOuter), Bundle(look))), 0);
  ASSERT_EQ(page.Send(new BeginScanShape(GRect(), 0, Bundle(look))), 0);
  const GShortPoint spans[] = {{0, 7}, {10, 20}, {30, 35}};
  auto* line = new ScanLineShape(GRect(), 0, Bundle(look));
  line->SetPoints(Points(spans));
  ASSERT_EQ(page.Send(line), 0);
  ASSERT_EQ(page.Send(new EndScanShape(GRect(), 0, Bundle(look))), 0);
  ASSERT_EQ(page.Send(new GPolygonGraphic(Points(kOuter), Bundle(look))), 0);
  const Gl2Drawing drawing = page.Drawing();
  // One polygon, two spans and the polygon again.
  ASSERT_EQ(drawing.marks.size(), 4u);
  EXPECT_EQ(drawing.marks[1].kind, Gl2MarkKind::kRectangle);
  ExpectPoint(drawing.marks[1].outlines[0].start, {10, 7});
  ExpectPoint(drawing.marks[2].outlines[0].start, {30, 7});
  // The second polygon is sent again, not painted from an emptied buffer.
  EXPECT_EQ(drawing.marks[3].kind, Gl2MarkKind::kFill);
  ASSERT_EQ(drawing.marks[3].outlines.size(), 1u);
  EXPECT_EQ(Trace(drawing.marks[3].outlines[0]).size(), kOuterPoly.size());
}

TEST(Gl2Clip, ScanLinesAreCutToTheClip) {
  Page page;
  // The clip covers x 12 up to but not including 32, and y 0 up to but not including 10.
  const Look look{.pen = false, .brush = true, .clip = new GClipToSingleRectangle(GRect(12, 0, 32, 10), 0, 1)};
  ASSERT_EQ(page.Send(new BeginScanShape(GRect(), 0, Bundle(look))), 0);
  const GShortPoint inside[] = {{0, 7}, {10, 20}, {30, 35}, {40, 50}};
  // No bundle on the line itself: brush and clip come from the command that began the scan and
  // remain in force.
  auto* line = new ScanLineShape(GRect(), 0, nullptr);
  line->SetPoints(Points(inside));
  ASSERT_EQ(page.Send(line), 0);
  const GShortPoint below[] = {{0, 10}, {10, 20}};
  auto* outside = new ScanLineShape(GRect(), 0, nullptr);
  outside->SetPoints(Points(below));
  ASSERT_EQ(page.Send(outside), 0);
  const Gl2Drawing drawing = page.Drawing();
  ASSERT_EQ(drawing.marks.size(), 2u);
  // Spans are 190 / 100 high, which the single-precision fraction prints
  // as 1.8.
  const std::vector<Gl2Point> first = Trace(drawing.marks[0].outlines[0]);
  const Poly cut = {{12, 7}, {20, 7}, {20, 8.8}, {12, 8.8}, {12, 7}};
  ASSERT_EQ(first.size(), cut.size());
  for (size_t i = 0; i < cut.size(); ++i) ExpectPoint(first[i], cut[i]);
  // Index 1 is the top right corner of the second span, whose right end must be the clip's 32 and
  // not 35.
  ExpectPoint(Trace(drawing.marks[1].outlines[0])[1], {32, 7});
}

TEST(Gl2Clip, WindowComesBackAfterASelfClippedFill) {
  Page page;
  // Only the first graphic brings a clip. The other two leave it out, so it stays in force for
  // them. The brush-only rectangle is cut by the back end and drawn with the window off; the last
  // polygon needs the window again and must have it sent anew, although the clip has not changed
  // in between.
  auto* clip = new GClipToSingleRectangle(GRect(0, 0, 50, 50), 0, 1);
  ASSERT_EQ(page.Send(new GPolygonGraphic(Points(kOuter), Bundle({.clip = clip}))), 0);
  ASSERT_EQ(page.Send(new GRectangleGraphic(GRect(10, 20, 110, 70), Bundle({.pen = false, .brush = true}))), 0);
  ASSERT_EQ(page.Send(new GPolygonGraphic(Points(kInner), Bundle({}))), 0);
  const Gl2Drawing drawing = page.Drawing();
  ASSERT_EQ(drawing.marks.size(), 3u);
  EXPECT_TRUE(drawing.marks[0].window.set);
  EXPECT_FALSE(drawing.marks[1].window.set);  // "IW" ahead of the fill
  EXPECT_TRUE(drawing.marks[2].window.set);
}

TEST(Gl2Clip, PageBlockWidensAWindowThatReachesThePrintableEdge) {
  // The model's Letter at 600 dpi: printable from x 150, 4800 wide (edge
  // 4950), page 5100 wide.
  struct Case {
    bool pageBlock;
    int16_t right;
    double written;
  };
  // A right edge of 4850 counts as reaching the printable edge and is moved out to 4950, written
  // as its last pixel, 4949. 4700 falls short and stays. 5050 is already beyond 4950 and must not
  // be pulled back. Without the page block 4850 is written as it is, 4849.
  for (const Case c : {Case{true, 4850, 4949}, Case{true, 4700, 4699}, Case{true, 5050, 5049},
                       Case{false, 4850, 4849}}) {
    SCOPED_TRACE(c.right);
    Page page({}, 600, c.pageBlock);
    auto* clip = new GClipToSingleRectangle(GRect(10, 10, c.right, 500), 0, 1);
    ASSERT_EQ(page.Send(new GPolygonGraphic(Points(kOuter), Bundle({.clip = clip}))), 0);
    const Gl2Drawing drawing = page.Drawing();
    ASSERT_EQ(drawing.marks.size(), 1u);
    ASSERT_TRUE(drawing.marks[0].window.set);
    EXPECT_EQ(drawing.marks[0].window.x2, c.written);
    // Only the right side is widened; the bottom is the clip's 500 less one.
    EXPECT_EQ(drawing.marks[0].window.y2, 499);
  }
}

TEST(Gl2RoundRectangle, CircularAndEllipticCorners) {
  // The corner size is the full width and height of the corner's ellipse, so 20 puts the start of
  // the top side at x = 10. An equal pair gives circular corners, an unequal one elliptic corners.
  for (const GShortPoint corner : {GShortPoint(20, 20), GShortPoint(20, 10)}) {
    Page page;
    auto* round = new RoundRectShape(GRect(0, 0, 100, 60), 0, Bundle({}));
    round->SetCornerSize(corner);
    ASSERT_EQ(page.Send(round), 0);
    const Gl2Outline outline = SingleOutline(page, Gl2MarkKind::kEdge);
    ASSERT_FALSE(outline.segments.empty());
    ExpectPoint(outline.start, {10, 0});
    // The outline goes round by the left, bottom and right sides and stops at the other end of the
    // top side, 100 - 10 = 90. Closing the polygon supplies the top side itself.
    const Gl2Point end = outline.segments.back().to;
    EXPECT_NEAR(end.x, 90, 1e-6);
    EXPECT_NEAR(end.y, 0, 1e-6);
    // The extremes of the segment ends must touch the four sides of the rectangle, which shows
    // that the corners neither shrink the shape nor stick out of it.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const auto& s : outline.segments) {
      minX = std::min(minX, s.to.x);
      maxX = std::max(maxX, s.to.x);
      minY = std::min(minY, s.to.y);
      maxY = std::max(maxY, s.to.y);
    }
    EXPECT_NEAR(minX, 0, 1e-6);
    EXPECT_NEAR(maxX, 100, 1e-6);
    EXPECT_NEAR(minY, 0, 1e-6);
    EXPECT_NEAR(maxY, 60, 1e-6);
  }
}

}  // namespace pcl5gl2_test
}  // namespace

namespace {
namespace pcl5gl2_test {

// Graphics of every kind with coordinates anywhere in the 16-bit range,
// odd attributes and degenerate sizes: the output always decodes.
TEST(Gl2Mended, RandomGraphicsAlwaysGiveWellFormedGL2) {
  // The fixed seed makes the same build draw the same graphics in each run, so a failure can be
  // repeated.
  std::mt19937 rng(104);
  const auto coordinate = [&rng] {
    // A quarter of the values are an end of the 16-bit range, where differences overflow. Another
    // quarter lie between 0 and 7, so that points often coincide and shapes collapse. The rest may
    // be anything.
    switch (rng() % 4) {
      case 0:
        return static_cast<int16_t>(rng() % 2 ? INT16_MAX : INT16_MIN);
      case 1:
        return static_cast<int16_t>(rng() % 8);
      default:
        return static_cast<int16_t>(rng());
    }
  };
  const auto point = [&] { return GShortPoint(coordinate(), coordinate()); };
  // The sides are not put in order, so left may lie right of right and top below bottom.
  const auto box = [&] { return GRect(coordinate(), coordinate(), coordinate(), coordinate()); };
  // Declared outside the loop so that the point arrays outlive the pages that draw from them.
  std::vector<std::vector<GShortPoint>> keep;  // borrowed by the graphics
  const auto points = [&](size_t n) {
    keep.emplace_back();
    // The list is filled completely before its address is taken, since growing it could move the
    // points. Growing the outer vector does no harm: the inner lists are moved with their storage.
    for (size_t i = 0; i < n; ++i) keep.back().push_back(point());
    return GPointArray(keep.back().data(), static_cast<uint32_t>(n));
  };
  keep.reserve(2000);
  for (int round = 0; round < 4; ++round) {
    // Rounds alternate between the two ways of writing a plain rectangle fill.
    Page page({.deviceSettings = round % 2 ? std::vector<uint32_t>{1, 2, 8} : std::vector<uint32_t>{1, 2}});
    for (int i = 0; i < 300; ++i) {
      // The fill mode runs from -1, none set, to 2, one more than the two modes the table uses.
      Look look{.pen = rng() % 3 != 0, .brush = rng() % 2 == 0, .fillMode = static_cast<int32_t>(rng() % 4) - 1};
      switch (rng() % 5) {
        case 0:
          look.clip = new GClipToSingleRectangle(box(), 0, 1);
          break;
        case 1: {
          GRectList list;
          // From no rectangle to three, so the empty list, the single window and the several
          // rectangles are all possible.
          for (uint32_t k = rng() % 4; k > 0; --k) list.Append(box());
          look.clip = new GClipToRectangle(list, 0, 1);
          break;
        }
        case 2:
          look.clip = new GClipToPage;
          break;
        default:
          break;
      }
      if (rng() % 4 == 0) {
        const uint32_t count = rng() % 24;
        // One element more than needed keeps the array from being empty when count is 0. The pen
        // is told the real count.
        auto* dashes = new uint16_t[count + 1];
        // About a third of the dashes are zero, mixed with lengths up to 65535, so sums can be
        // nothing or very large.
        for (uint32_t k = 0; k < count; ++k) dashes[k] = static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng());
        look.penAttribute = new GDashedPen(dashes, count, static_cast<int16_t>(rng()), nullptr, 0);
      } else if (rng() % 4 == 0) {
        look.penAttribute = new GPen(static_cast<int16_t>(rng()), nullptr);
      }
      GGraphicBundle* bundle = Bundle(look);
      // Limits run from about -2.1 million to +2.1 million, so half of them are negative.
      if (rng() % 4 == 0) bundle->SetJoint(new GMiterJoint(static_cast<float>(static_cast<int32_t>(rng())) / 1000.0f));
      if (rng() % 4 == 0) bundle->SetCap(new GCap(static_cast<int32_t>(rng() % 4)));
      GCommand* graphic = nullptr;
      // Set along with graphic only for the kinds that use start, end and corner points; null for
      // the others.
      GPointListGraphic* shape = nullptr;
      switch (rng() % 11) {
        case 0:
          graphic = new GRectangleGraphic(box(), bundle);
          break;
        case 1:
          graphic = new GPolygonGraphic(points(rng() % 6), bundle);
          break;
        case 2:
          graphic = new GPolyLineGraphic(points(rng() % 6), bundle);
          break;
        case 3: {
          // Only 1, 4 or 7 points make a start and whole curves. The other counts from 0 to 8
          // leave some over or are too few.
          auto* bezier = new GPolyBezierGraphic(points(rng() % 9), bundle);
          bezier->SetFillFlag(static_cast<int32_t>(rng() % 2));
          graphic = bezier;
          break;
        }
        case 4: {
          auto* path = new GPathGraphic(bundle);
          for (uint32_t k = rng() % 4; k > 0; --k) {
            if (rng() % 2) {
              path->Add(new GPolygonGraphic(points(rng() % 5), nullptr));
            } else {
              path->Add(new GRectangleGraphic(box(), nullptr));
            }
          }
          path->Add(new GPolyLineToGraphic(points(rng() % 3), nullptr));
          path->Add(new GPolyBezierToGraphic(points(rng() % 7), nullptr));
          if (rng() % 2) path->SetClosed();
          graphic = path;
          break;
        }
        case 5:
          graphic = shape = new GEllipseGraphic(box(), 0, bundle);
          break;
        case 6:
          graphic = shape = new ArcShape(box(), static_cast<int32_t>(rng() % 3), bundle);
          break;
        case 7:
          graphic = shape = new ChordShape(box(), static_cast<int32_t>(rng() % 3), bundle);
          break;
        case 8:
          graphic = shape = new PieShape(box(), static_cast<int32_t>(rng() % 3), bundle);
          break;
        case 9:
          graphic = shape = new RoundRectShape(box(), 0, bundle);
          break;
        default: {
          // The bundle goes with the command that begins the scan, and the line has none. No end
          // of scan follows, so the next graphic arrives with the scan still open.
          ASSERT_EQ(page.Send(new BeginScanShape(GRect(), 0, bundle)), 0);
          auto* line = new ScanLineShape(GRect(), 0, nullptr);
          line->SetPoints(points(rng() % 5));
          graphic = line;
          break;
        }
      }
      if (shape) {
        shape->SetStartPoint(point());
        // One shape in four gets equal start and end points, the case of no sweep.
        shape->SetEndPoint(rng() % 4 == 0 ? shape->GetStartPoint() : point());
        shape->SetCornerSize(point());
      }
      ASSERT_EQ(page.Send(graphic), 0);
    }
    // The whole round is decoded in one go, so state left behind by one graphic is tested against
    // the next. The checks inside Drawing are the real test; the count only shows that something
    // was drawn.
    const Gl2Drawing drawing = page.Drawing();
    EXPECT_FALSE(drawing.marks.empty());
  }
}

}  // namespace pcl5gl2_test
}  // namespace
