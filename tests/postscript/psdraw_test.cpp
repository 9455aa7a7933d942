// The PostScript back end's vector graphics and graphics state: the text
// each graphic and attribute writes on a page, the compound and clip-path
// rules, untrusted geometry, and whole drawings that Ghostscript renders.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/palette.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/doccmd.h"
#include "jobstream/graphic.h"
#include "jobstream/pagecmd.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/printer.h"
#include "jobstream/ptlist.h"
#include "jobstream/raster.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "jobstream/rpaint.h"
#include "jobstream/xform.h"
#include "model/refmodel.h"
#include "pcl5/rbitmap.h"
#include "pcl5/rchain.h"
#include "model/refps.h"
#include "persist/outchan.h"
#include "postscript/pscript.h"
#include "rw/wstring.h"
#include "support/gsrun.h"
#include "pspage.h"

namespace {
namespace psdraw_test {

// Points kept alive for the graphics that borrow them.
struct Points {
  // Array gives out the vector's own storage, so the vector may not grow, or go out of scope,
  // while a graphic made from it is in use. That is why most sets of points below are static.
  std::vector<GShortPoint> p;
  GPointArray Array() const { return GPointArray(p.data(), static_cast<uint32_t>(p.size())); }
};

// Gives the new children to the path, and the path to the caller, who must hold it in a counted
// pointer or pass it on to another owner.
GPathGraphic* PathOf(std::initializer_list<GGraphic*> children, bool closed) {
  auto* path = new GPathGraphic(nullptr);
  for (GGraphic* child : children) path->Add(child);
  if (closed) path->SetClosed();
  return path;
}

// The rendering library hands box primitives over as point lists with a
// box, two points and a direction.
GPointListGraphic* BoxShape(GRect box, GShortPoint start, GShortPoint end, int32_t direction) {
  // The object is an ellipse whatever shape is wanted, as it has all the fields the box shapes
  // need. The shape is decided by the handler a test calls, HandleArc, HandleChord, HandlePie or
  // HandleRoundRectangle; dispatching the object would draw an ellipse.
  auto* shape = new GEllipseGraphic(box, direction, nullptr);
  shape->SetStartPoint(start);
  shape->SetEndPoint(end);
  return shape;
}

// ----------------------------------------------------------- golden text

struct TextCase {
  // The function draws on a page just opened and returns the handler's code, which must be 0. The
  // text is compared whole, so an extra operator fails a case as much as a missing one.
  const char* name;
  std::function<uint16_t(GPostScript&)> draw;
  const char* expected;
};

// Golden texts for the operators of the prolog. The points are static so that the lambdas, which
// capture nothing, can use them and the graphics can borrow them.
TEST(PSDraw, EachGraphicAndAttributeWritesItsOperators) {
  static const Points triangle{{{10, 10}, {50, 10}, {30, 40}}};
  // Start point, then one curve back to it.
  static const Points closedCurve{{{0, 0}, {10, 0}, {10, 10}, {0, 0}}};
  static const Points openCurve{{{0, 0}, {10, 0}, {10, 10}, {5, 5}}};
  static const Points line{{{1, 2}, {3, 4}, {5, 6}}};
  // For a scan line the first point gives the row, y = 70, and each later point is not a position
  // but a run, from its x up to its y: 40 to 50, 10 to 20 and 15 to 25.
  static const Points scan{{{0, 70}, {40, 50}, {10, 20}, {15, 25}}};
  const std::vector<TextCase> cases = {
      {"rectangle at top level opens and paints with B",
       [](GPostScript& ps) {
         // A rectangle's corners become width, height, left and top: (10, 20, 110, 70) gives 100
         // 50 10 20.
         GCountedPtr g(new GRectangleGraphic(GRect(10, 20, 110, 70), nullptr));
         return static_cast<GGraphic*>(g.Get())->DispatchTo(&ps);
       },
       "O\r\n100 50 10 20 B\r\n"},
      {"rectangle inside a path only adds BP; the open path paints",
       [](GPostScript& ps) {
         // Inside a path the rectangle must not paint itself, or the shapes of one path could not
         // cut holes in each other; the path paints them together with one P at its end.
         GCountedPtr g(PathOf({new GRectangleGraphic(GRect(10, 20, 110, 70), nullptr)}, false));
         return static_cast<GGraphic*>(g.Get())->DispatchTo(&ps);
       },
       "O\r\n100 50 10 20 BP\r\nP\r\n"},
      {"closed path inside a path ends with N",
       [](GPostScript& ps) {
         // The inner path closes its figure with N but leaves the painting to the outer one, so
         // there is one P for both.
         GCountedPtr g(PathOf(
             {PathOf({new GRectangleGraphic(GRect(0, 0, 5, 5), nullptr)}, true)}, false));
         return static_cast<GGraphic*>(g.Get())->DispatchTo(&ps);
       },
       "O\r\n5 5 0 0 BP\r\nN\r\nP\r\n"},
      {"polygon (closed by its maker): Q, c M with every point, N, P",
       [](GPostScript& ps) {
         // The outline starts at the last point, (30, 40), and runs through all three back to it,
         // so four points are written. The closing edge is thereby drawn as an ordinary one, and N
         // joins the ends.
         GCountedPtr g(new GPolygonGraphic(triangle.Array(), nullptr));
         return static_cast<GGraphic*>(g.Get())->DispatchTo(&ps);
       },
       "O\r\n30 40 Q\r\n4 c M\r\n30 40 10 10 50 10 30 40 \r\nN\r\nP\r\n"},
      {"closed poly-Bezier gets N before P",
       [](GPostScript& ps) {
         // The curve counts as closed because its last point equals its first. The first goes into
         // Q, so the count before BZ is that of the remaining three.
         GCountedPtr g(new GPolyBezierGraphic(closedCurve.Array(), nullptr));
         return static_cast<GGraphic*>(g.Get())->DispatchTo(&ps);
       },
       "O\r\n0 0 Q\r\n3 c BZ\r\n10 0 10 10 0 0 \r\nN\r\nP\r\n"},
      {"open poly-Bezier has no N",
       [](GPostScript& ps) {
         // Ends at (5, 5) and not where it began, so no N may tie the ends together.
         GCountedPtr g(new GPolyBezierGraphic(openCurve.Array(), nullptr));
         return static_cast<GGraphic*>(g.Get())->DispatchTo(&ps);
       },
       "O\r\n0 0 Q\r\n3 c BZ\r\n10 0 10 10 5 5 \r\nP\r\n"},
      {"poly-line: Q with its start, the points, one P",
       [](GPostScript& ps) {
         // The line is a plain local passed to its handler directly. Its first point is written by
         // Q and left out of the count: three points, but 2 before M.
         GPolyLineGraphic g(line.Array(), nullptr);
         return ps.HandlePolyLine(&g);
       },
       "O\r\n1 2 Q\r\n2 c M\r\n3 4 5 6 \r\nP\r\n"},
      {"arc with the direction flag, in its box",
       [](GPostScript& ps) {
         // An arc writes the direction flag itself, in front of its two points, which stay in the
         // order given.
         GCountedPtr g(BoxShape(GRect(0, 0, 100, 50), {100, 25}, {0, 25}, 1));
         return ps.HandleArc(static_cast<GCommand*>(g.Get()));
       },
       "O\r\n1 a 100 25 0 25 0 0 100 50 b A\r\nP\r\n"},
      {"chord without the direction flag writes the end point first",
       [](GPostScript& ps) {
         // A chord has no flag in its own text. The direction is expressed by the order of the
         // points instead: without the flag they change places, so (0, 25) comes first.
         GCountedPtr g(BoxShape(GRect(0, 0, 100, 50), {100, 25}, {0, 25}, 0));
         return ps.HandleChord(static_cast<GCommand*>(g.Get()));
       },
       "O\r\n0 25 100 25 0 0 100 50 b C\r\nP\r\n"},
      {"pie with the direction flag writes the start point first",
       [](GPostScript& ps) {
         GCountedPtr g(BoxShape(GRect(0, 0, 100, 50), {100, 25}, {0, 25}, 1));
         return ps.HandlePie(static_cast<GCommand*>(g.Get()));
       },
       "O\r\n100 25 0 25 0 0 100 50 b AA\r\nP\r\n"},
      {"ellipse",
       [](GPostScript& ps) {
         GCountedPtr g(new GEllipseGraphic(GRect(5, 6, 25, 36), 0, nullptr));
         return static_cast<GGraphic*>(g.Get())->DispatchTo(&ps);
       },
       "O\r\n5 6 25 36 b D\r\nP\r\n"},
      {"rounded rectangle with its corner size",
       [](GPostScript& ps) {
         // The two points are not used by this shape and stay empty; the corner size follows the
         // box.
         GCountedPtr g(BoxShape(GRect(0, 0, 60, 40), {}, {}, 0));
         static_cast<GPointListGraphic*>(g.Get())->SetCornerSize(GShortPoint(8, 6));
         return ps.HandleRoundRectangle(static_cast<GCommand*>(g.Get()));
       },
       "O\r\n0 0 60 40 b 8 6 d AB\r\nP\r\n"},
      {"an arc in an empty box draws nothing",
       [](GPostScript& ps) {
         // Left and right are both 10, so the ellipse has no width and scaling to it would be a
         // division by nothing. The call still succeeds, with no text at all.
         GCountedPtr g(BoxShape(GRect(10, 10, 10, 50), {10, 10}, {10, 50}, 1));
         return ps.HandleArc(static_cast<GCommand*>(g.Get()));
       },
       ""},
      {"scan line: runs in order with their skips, never negative",
       [](GPostScript& ps) {
         // The runs are sorted and joined before they are written. After the start at 10, the row
         // 70 and the count of 2 come pairs of skip and length: 0 15 covers 10 to 25, then 15 10
         // skips to 40 and covers up to 50. Unsorted runs would need negative skips.
         GPolyLineToGraphic g(scan.Array(), nullptr);
         return ps.HandleScanLine(&g);
       },
       // Runs 10-20 and 15-25 overlap: one run 10-25, then 40-50.
       "S\r\n10 70 2 0 15 15 10 \r\n"},
      {"clip to zero rectangles writes only the rule",
       [](GPostScript& ps) {
         // The second argument is the region and the third the fill rule. The rule is written even
         // though there is no rectangle to clip to; no path is opened and AG is left out.
         GCountedPtr a(new GClipToRectangle(GRectList(), 0, 1));
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       "1 U\r\n"},
      {"clip to two rectangles: O, BP each, e AG with the region",
       [](GPostScript& ps) {
         // The rectangles are gathered in one path, so the clip is to both together. Clipping to
         // one after the other would leave the part they share, which here is nothing.
         GRectList list;
         list.Append(GRect(0, 0, 10, 10));
         list.Append(GRect(20, 0, 30, 10));
         GCountedPtr a(new GClipToRectangle(list, 1, 0));
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       "0 U\r\nO\r\n10 10 0 0 BP\r\n10 10 20 0 BP\r\n1 e AG\r\n"},
      {"clip to one rectangle with an unknown rule and region",
       [](GPostScript& ps) {
         // Rule 9 writes no U line, and region 7 is replaced by 0, so unknown numbers from a file
         // never reach the printer.
         GCountedPtr a(new GClipToSingleRectangle(GRect(5, 5, 15, 25), 7, 9));
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       "0 e 10 20 5 5 CB\r\n"},
      {"clip to a path builds it without painting",
       [](GPostScript& ps) {
         // The path is built with the same operators as for drawing, but AG takes it in place of
         // P. The rule has to be set before the path is used.
         GCountedPtr a(new GClipToPath(
             PathOf({new GRectangleGraphic(GRect(0, 0, 5, 5), nullptr)}, true), 0, 1));
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       "1 U\r\nO\r\n5 5 0 0 BP\r\n0 e AG\r\n"},
      {"clip to page", [](GPostScript& ps) {
         GCountedPtr a(new GClipToPage());
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       "Y\r\n"},
      {"raster operation 0xA0CC: R3 204 and Z 1",
       [](GPostScript& ps) {
         // The low byte is the operation proper, 0xCC = 204. The upper byte decides the Z line: 1
         // for 0xA0 here, 0 for 0x00 in the next case.
         GCountedPtr a(new GRasterOperation(0xA0CC, 1));
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       "204 R3\r\n1 Z\r\n"},
      {"raster operation 0x00EE: Z 0",
       [](GPostScript& ps) {
         GCountedPtr a(new GRasterOperation(0x00EE, 1));
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       "238 R3\r\n0 Z\r\n"},
      {"a raster operation whose value is not 1 writes nothing",
       [](GPostScript& ps) {
         GCountedPtr a(new GRasterOperation(0xA0CC, 2));
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       ""},
      {"miter limit 10.6 is written 11, then the miter join",
       [](GPostScript& ps) {
         // The limit is rounded to a whole number. Setting a limit implies the mitred join, so the
         // join is written with it.
         GCountedPtr a(new GMiterJoint(10.6f));
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       "11 AJ\r\n0 AI\r\n"},
      {"a NaN miter limit is written 1",
       [](GPostScript& ps) {
         // A NaN has no rounding and would be no number for the printer. 1 is the smallest miter
         // limit PostScript allows.
         GCountedPtr a(new GMiterJoint(std::nanf("")));
         return static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
       },
       "1 AJ\r\n0 AI\r\n"},
      {"caps 0 1 2 become round, square, butt; 3 writes nothing",
       [](GPostScript& ps) {
         // The numbering differs from PostScript's, where 0 is butt, 1 round and 2 square, so each
         // style is translated: 0 to 1, 1 to 2, 2 to 0. An unknown style leaves the cap as it was.
         for (int32_t style : {0, 1, 2, 3}) {
           GCountedPtr a(new GCap(style));
           static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
         }
         return uint16_t(0);
       },
       "1 AH\r\n2 AH\r\n0 AH\r\n"},
      {"joins 1 to 3 unchanged; 4 writes nothing",
       [](GPostScript& ps) {
         for (int32_t style : {1, 3, 4}) {
           GCountedPtr a(new GJoint(style));
           static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
         }
         return uint16_t(0);
       },
       "1 AI\r\n3 AI\r\n"},
      {"fill modes 0 and 1 become even-odd and winding; 2 writes nothing",
       [](GPostScript& ps) {
         // The two numbers change places on the way out. Passing them through unchanged would fill
         // holes and empty solid shapes.
         for (int32_t mode : {0, 1, 2}) {
           GCountedPtr a(new GFillMode(mode));
           static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
         }
         return uint16_t(0);
       },
       "1 T\r\n0 T\r\n"},
      {"no brush and no pen", [](GPostScript& ps) {
         GCountedPtr a(new GNoBrush(0));
         GCountedPtr b(new GNoPen(0));
         static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
         return static_cast<GAttribute*>(b.Get())->ApplyTo(&ps);
       },
       "E\r\nI\r\n"},
      {"grey job: a brush writes AK 0 and F, a pen AK 1 and J",
       [](GPostScript& ps) {
         // In a grey job colours are sent as one number, black as 0 and white as 255. The pen also
         // writes its dash, which is empty here to clear an earlier one, and its width before the
         // colour.
         GCountedPtr a(new GBrush(new GColorPaint(new GRGBColor(0, 0, 0, 0))));
         GCountedPtr b(new GPen(3, new GColorPaint(new GRGBColor(255, 255, 255, 0))));
         static_cast<GAttribute*>(a.Get())->ApplyTo(&ps);
         return static_cast<GAttribute*>(b.Get())->ApplyTo(&ps);
       },
       "0 AK\r\n0 F\r\n[]W\r\n3 V\r\n1 AK\r\n255 J\r\n"},
  };
  for (const TextCase& c : cases) {
    // A page for each case, since the back end remembers things between graphics, such as the
    // direction of the last arc, that would change the next case's text.
    Page page;
    EXPECT_EQ(c.draw(*page.ps), 0) << c.name;
    // Take gives what was written since the page began or since the last Take.
    EXPECT_EQ(page.Take(), c.expected) << c.name;
  }
}

TEST(PSDraw, ColourJobBrushesAndPensWriteRGB) {
  // The flag makes the document a colour job, so three numbers are written where the grey job
  // writes one, with H for the brush and L for the pen.
  Page page(true);
  GCountedPtr a(new GBrush(new GColorPaint(new GRGBColor(10, 20, 30, 0))));
  GCountedPtr b(new GPen(2, new GColorPaint(new GRGBColor(40, 50, 60, 0))));
  static_cast<GAttribute*>(a.Get())->ApplyTo(page.ps);
  static_cast<GAttribute*>(b.Get())->ApplyTo(page.ps);
  EXPECT_EQ(page.Take(), "1 AK\r\n10 20 30 H\r\n[]W\r\n2 V\r\n1 AK\r\n40 50 60 L\r\n");
}

TEST(PSDraw, DashOffsetIsNotWritten) {
  std::string texts[2];
  for (int16_t offset : {0, 5}) {
    Page page;
    // The pen has no paint, so no colour line follows and the text is the dash and the width
    // alone. The array is new for each pen and is not freed here.
    GCountedPtr a(new GDashedPen(new uint16_t[2]{30, 10}, 2, 4, nullptr, offset));
    static_cast<GAttribute*>(a.Get())->ApplyTo(page.ps);
    texts[offset ? 1 : 0] = page.Take();
  }
  EXPECT_EQ(texts[0], "[30 10]W\r\n4 V\r\n");
  // The offset 5 must make no difference to the text.
  EXPECT_EQ(texts[1], texts[0]);
}

TEST(PSDraw, AttributesClearTheirMarksAndKey601SetsTheDeviceFlag) {
  Page page;
  GCountedPtr cap(new GCap(0));
  // The mark is set by hand and the handler called directly, to show that it is the handler that
  // clears it.
  static_cast<GAttribute*>(cap.Get())->SetPending(1);
  page.ps->HandleCap(static_cast<GCap*>(cap.Get()));
  EXPECT_FALSE(static_cast<GAttribute*>(cap.Get())->IsPending());
  for (int16_t value : {1, 0}) {
    GValueAttribute flag(value, 601);
    flag.SetPending(1);
    page.ps->HandleValueAttribute(&flag);
    // Any value but 0 sets the flag. The second round, with 0, shows that it can be taken back.
    EXPECT_EQ(page.ps->IsDeviceSpaceFirst(), value != 0);
    EXPECT_FALSE(flag.IsPending());
  }
  // The cap is all that was written: the value attribute changes the back end's state and sends
  // nothing to the printer.
  EXPECT_EQ(page.Take(), "1 AH\r\n");
}

TEST(PSDraw, CurrentPointFollowsTheLastPointOrTheBoxCorner) {
  Page page;
  static const Points line{{{1, 2}, {3, 4}, {5, 6}}};
  GPolyLineGraphic g(line.Array(), nullptr);
  page.ps->HandlePolyLine(&g);
  // After a line the current point is its last point, here (5, 6). A box shape has no such point
  // and leaves the top left corner of its box.
  EXPECT_EQ(page.ps->GetCurrentX(), 5);
  EXPECT_EQ(page.ps->GetCurrentY(), 6);
  GCountedPtr e(new GEllipseGraphic(GRect(7, 8, 25, 36), 0, nullptr));
  static_cast<GGraphic*>(e.Get())->DispatchTo(page.ps);
  EXPECT_EQ(page.ps->GetCurrentX(), 7);
  EXPECT_EQ(page.ps->GetCurrentY(), 8);
}

// The depth of nested paths comes from the data, and following it without a limit could exhaust
// the stack.
TEST(PSDraw, PathsNestedBeyondTheBoundStopDescending) {
  Page page;
  GPathGraphic* inner = PathOf({new GRectangleGraphic(GRect(0, 0, 5, 5), nullptr)}, false);
  // Each round wraps the path so far in another, 101 levels in the end. The variable then names
  // the outermost one, which is all that needs holding, as every path owns its child.
  for (int i = 0; i < 100; ++i) inner = PathOf({inner}, false);
  GCountedPtr hold(inner);
  // Too deep a nesting is not an error: the deepest paths are passed over and the job goes on.
  EXPECT_EQ(inner->DispatchTo(page.ps), 0);
  const std::string text = page.Take();
  // The rectangle lies deeper than paths are followed.
  EXPECT_EQ(text.find("BP"), std::string::npos);
  // The outer path still finishes properly with its painting operator, so the printer is not left
  // with a half-built path.
  EXPECT_EQ(text.rfind("P\r\n"), text.size() - 3);
}

// ------------------------------------------------------------ Ghostscript

TEST(PSDrawGs, ShapesAndClipsRenderWhereTheyWereDrawn) {
  Page page;
  GPostScript& ps = *page.ps;
  GCountedPtr brush(new GBrush(new GColorPaint(new GRGBColor(0, 0, 0, 0))));
  // Without a pen the edges of a shape are those of its fill, so the probes below need not allow
  // for a line's width.
  GCountedPtr noPen(new GNoPen(0));
  static_cast<GAttribute*>(brush.Get())->ApplyTo(&ps);
  static_cast<GAttribute*>(noPen.Get())->ApplyTo(&ps);
  // Printable origin (150, 150) at 600 dpi; gs at 72 dpi sees 1/8 scale.
  // A filled rectangle from (600, 600) to (1800, 1200) in page space.
  GCountedPtr r(new GRectangleGraphic(GRect(600, 600, 1800, 1200), nullptr));
  static_cast<GGraphic*>(r.Get())->DispatchTo(&ps);
  // A clip to a rectangle, then a large ellipse: only the clipped part shows.
  GCountedPtr clip(new GClipToSingleRectangle(GRect(600, 2400, 1200, 3000), 0, 1));
  // The clip stays in force for what is drawn after it. The rectangle above was drawn before and
  // is not touched by it.
  static_cast<GAttribute*>(clip.Get())->ApplyTo(&ps);
  GCountedPtr e(new GEllipseGraphic(GRect(0, 1800, 2400, 3600), 0, nullptr));
  static_cast<GGraphic*>(e.Get())->DispatchTo(&ps);
  const std::string job = page.Job();
  // With the variable set, the job is written to the file it names, for looking at when a probe
  // fails.
  if (const char* dump = std::getenv("ZK_PS_DUMP")) {
    FILE* f = std::fopen(dump, "wb");
    if (f) {
      std::fwrite(job.data(), 1, job.size(), f);
      std::fclose(f);
    }
  }
  const zktest::GsResult result = zktest::RunGhostscript(job, 72);
  ASSERT_EQ(result.exitCode, 0) << result.messages;
  ASSERT_EQ(result.pages.size(), 1u) << result.messages;
  const zktest::GsPage& p = result.pages[0];
  const auto dark = [&](int x600, int y600) {
    // Page-space points are offset by the printable origin.
    return zktest::Red(p.At((x600 + 150) * 72 / 600, (y600 + 150) * 72 / 600)) < 128;
  };
  // The rectangle covers 600 to 1800 by 600 to 1200. The first probe is its centre, the second
  // lies to its right, and the third falls between its lower edge and the ellipse's top at 1800.
  EXPECT_TRUE(dark(1200, 900));
  EXPECT_FALSE(dark(2100, 900));
  EXPECT_FALSE(dark(1200, 1500));
  EXPECT_TRUE(dark(900, 2700));    // inside clip and ellipse
  // At the height of the ellipse's centre but past the clip's right edge at 1200, so it is white
  // only if the clip works.
  EXPECT_FALSE(dark(1500, 2700));  // ellipse outside the clip
}

// ----------------------------------------------------------------- images

struct ImageCase {
  const char* name;
  uint32_t bits;           // 1, 4, 8 or 24
  uint32_t paletteSize;    // 0: none
  // Decides both whether the document is a colour job and whether the ink is red or black.
  bool colour;
  int16_t binaryKey;       // 0 binary protocol, 1 text
  int16_t encodingKey;     // 0 hex, 1 ASCII85 with run length, 2 hex with run length
};

// An 8 x 8 image: the left half ink (index 1, or the ink colour), the right
// half paper (index 0, or white).
GBitmap HalfImage(const ImageCase& c, GRGBColor ink) {
  const int16_t size = 8;
  // Rows are padded to whole groups of four bytes: 8 pixels of one bit take 4 bytes and 8 of 24
  // bits take 24.
  const uint32_t stride = ((c.bits * size + 31) / 32) * 4;
  // The parentheses set all bytes to zero. For the images with a palette that already makes the
  // right half index 0, white, and leaves the padding defined.
  auto* data = new uint8_t[stride * size]();
  for (int y = 0; y < size; ++y) {
    uint8_t* row = data + y * stride;
    for (int x = 0; x < size / 2; ++x) {
      switch (c.bits) {
        // The leftmost pixel is the highest bit, so the four ink pixels make the byte 0xF0.
        case 1: row[0] |= static_cast<uint8_t>(0x80 >> x); break;
        // Two pixels a byte, the even one in the upper half.
        case 4: row[x / 2] |= static_cast<uint8_t>(x % 2 ? 0x01 : 0x10); break;
        case 8: row[x] = 1; break;
        default:
          // Pixels of 24 bits are stored blue first. Writing red first would turn the red ink blue
          // and fail the colour probes.
          row[3 * x] = ink.GetBlue();
          row[3 * x + 1] = ink.GetGreen();
          row[3 * x + 2] = ink.GetRed();
      }
    }
    if (c.bits == 24) {
      // There is no palette to make zero mean white here, so the right half is written out.
      for (int x = size / 2; x < size; ++x) std::memset(row + 3 * x, 255, 3);
    }
  }
  GBitmapDescription d;
  // The bitmap takes over the array and frees it, which is why it is not deleted in this function.
  d.ownsData = 1;
  d.data = data;
  d.dataSize = stride * size;
  d.bounds = GRect(0, 0, size, size);
  d.bitsPerPixel = c.bits;
  if (c.paletteSize) {
    GRGBColor white(255, 255, 255, 0);
    GRGBColor grey(128, 128, 128, 0);
    std::vector<const GColor*> colours = {&white, &ink, &grey};
    // Cuts the list to two entries or fills it up with grey to the size asked for. Grey is not
    // used by a pixel, so grey in the result would point to a wrong index.
    colours.resize(c.paletteSize, &grey);
    d.palette = new GPaletteTable(colours);
  }
  return GBitmap(d);
}

// Each case goes through one combination of depth, palette, colour and encoding, and Ghostscript
// has to decode it. Together they take in the binary protocol and the text one with every encoding
// key.
TEST(PSImageGs, PixelsGsRendersAreThoseOfTheImage) {
  const std::vector<ImageCase> cases = {
      {"1-bit grey, hex", 1, 2, false, 1, 0},
      {"4-bit three-entry palette, ASCII85 run length", 4, 3, false, 1, 1},
      {"8-bit grey palette, binary", 8, 2, false, 0, 0},
      {"24-bit colour, hex run length", 24, 0, true, 1, 2},
      {"24-bit colour, binary run length", 24, 0, true, 0, 2},
      {"4-bit colour palette, ASCII85", 4, 16, true, 1, 1},
      {"8-bit colour palette, binary", 8, 3, true, 0, 0},
  };
  for (const ImageCase& c : cases) {
    // Declared before the back end, so that it is still there when the back end is released.
    KeptChannel channel;
    GPostScript* ps = new GPostScript(zkmodel::kPostScriptBackEndName, nullptr, nullptr,
                                      GPrinter::kBackEndKey);
    GCountedPtr hold(ps);
    ps->SetConfiguration(zkmodel::BuildPostScriptBackEndConfiguration());
    GState* document = DocumentState(c.colour);
    document->Add(new GValueAttribute(c.binaryKey, 574));
    document->Add(new GValueAttribute(c.encodingKey, 580));
    auto* start = new GDocumentStart(u"Image", u"out", nullptr, document, 0);
    start->SetChannel(&channel);
    // The temporary reference takes the result of the command and releases it at once; nothing
    // here looks at it.
    GCommandRef(ps->ProcessCommand(start));
    GCommandRef(ps->ProcessCommand(new GPageStart(PageState(), 0)));
    const GRGBColor ink = c.colour ? GRGBColor(255, 0, 0, 0) : GRGBColor(0, 0, 0, 0);
    // The 8 x 8 pixels are spread over 960 x 960 dots, 120 dots a pixel. The border between ink
    // and paper is then at x = 600 + 480 = 1080.
    GCountedPtr image(new GRasterGraphic(HalfImage(c, ink), nullptr, GRect(0, 0, 8, 8),
                                         GRect(600, 600, 1560, 1560), GBitmap()));
    static_cast<GGraphic*>(image.Get())->DispatchTo(ps);
    GCommandRef(ps->ProcessCommand(new GPageEnd(new GState(256), 0)));
    GCommandRef(ps->ProcessCommand(new GDocumentEnd(u"Image", u"out", new GState(246), 0)));
    if (const char* dump = std::getenv("ZK_PS_DUMP")) {
      if (FILE* f = std::fopen((std::string(dump) + c.name).c_str(), "wb")) {
        std::fwrite(channel.bytes.data(), 1, channel.bytes.size(), f);
        std::fclose(f);
      }
    }
    const zktest::GsResult result = zktest::RunGhostscript(channel.bytes, 72);
    ASSERT_EQ(result.exitCode, 0) << c.name << "\n" << result.messages;
    ASSERT_EQ(result.pages.size(), 1u) << c.name << "\n" << result.messages;
    const zktest::GsPage& p = result.pages[0];
    const auto at = [&](int x600, int y600) {
      return p.At((x600 + 150) * 72 / 600, (y600 + 150) * 72 / 600);
    };
    // The probes are at the middle of each half, 840 and 1320, a long way from the border, so
    // rounding at the edges cannot reach them.
    const uint32_t left = at(840, 1080);
    const uint32_t right = at(1320, 1080);
    EXPECT_LT(zktest::Green(left), 64) << c.name;
    // Green is low for both inks. Red tells them apart: high for the red ink of a colour case, low
    // for black.
    EXPECT_EQ(zktest::Red(left) > 192, c.colour) << c.name;
    EXPECT_GT(zktest::Green(right), 192) << c.name;
    EXPECT_GT(zktest::Red(right), 192) << c.name;
    // Outside the image the page stays white.
    EXPECT_GT(zktest::Green(at(1800, 1080)), 192) << c.name;
  }
}

// The printer's run-length decoder takes a count byte of 128 for the end of
// the data: the shared compressor must never write one, over runs and
// literals of every length around the packet limits.
TEST(PSImageData, RunLengthRowsNeverHoldTheEndCodeAsACount) {
  // A fixed seed, so that each run tests the same rows and a failure can be repeated.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The lower bits of such a generator repeat after short cycles, so the upper ones are used.
    return seed >> 16;
  };
  const uint16_t width = 4000;
  const uint16_t height = 24;
  std::vector<uint8_t> pixels(size_t(width) * height);
  for (uint16_t y = 0; y < height; ++y) {
    uint32_t x = 0;
    while (x < width) {
      // Runs of 1 to 300 equal bytes, or literals of differing ones.
      const uint32_t length = std::min<uint32_t>(1 + next() % 300, width - x);
      const bool run = next() % 2 == 0;
      const uint8_t value = static_cast<uint8_t>(next());
      for (uint32_t i = 0; i < length; ++i) {
        // Neighbouring bytes of a literal differ by 7, so no run can begin inside one.
        pixels[size_t(y) * width + x + i] = run ? value : static_cast<uint8_t>(value + i * 7 + 1);
      }
      x += length;
    }
  }
  GRowBitmap rows(pixels.data(), width, width, height, 8);
  GRasterRect target{0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
  // Source and target have the same size, so the chain neither scales nor skips, and what ReadRow
  // gives can be compared with the same row of the pixels.
  GRasterChain chain(&rows, GRasterRect{0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)},
                     target, nullptr, 2, 0, nullptr, new GPackBitsCompressor(1, false), false, nullptr);
  ASSERT_TRUE(chain.IsReady());
  std::vector<uint8_t> row(chain.RowBytes());
  for (uint16_t y = 0; y < height; ++y) {
    GRasterRowInfo info;
    ASSERT_EQ(chain.ReadRow(row.data(), static_cast<uint32_t>(row.size()), info), GRasterStage::kRowRead);
    std::vector<uint8_t> decoded;
    // The loop has no step of its own; each packet moves i by its own length.
    for (uint32_t i = 0; i < info.length;) {
      const uint8_t count = row[i++];
      ASSERT_NE(count, 0x80) << "row " << y << " at " << i - 1;
      // A count below 128 announces that many bytes plus one as they are. One above 128 announces
      // 257 - count copies of the next byte: 0xFF means 2 copies and 0x81 means 128.
      if (count < 0x80) {
        // Checks that the packet ends within the row before its bytes are read.
        ASSERT_LE(i + count + 1u, info.length);
        decoded.insert(decoded.end(), row.begin() + i, row.begin() + i + count + 1);
        i += count + 1u;
      } else {
        ASSERT_LT(i, info.length);
        decoded.insert(decoded.end(), 257u - count, row[i++]);
      }
    }
    // Comparing the bytes alone would accept a row that stops early, so its length is checked as
    // well.
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), pixels.begin() + ptrdiff_t(y) * width) &&
                decoded.size() == width)
        << "row " << y;
  }
}

// A one-bit width x height bitmap, every pixel ink (index 1: black).
GBitmap InkBitmap(int16_t width, int16_t height) {
  // For a width of 8 this gives rows of 4 bytes. All of them, padding included, are filled with
  // ones.
  const uint32_t stride = ((uint32_t(width) + 31) / 32) * 4;
  auto* bits = new uint8_t[stride * uint32_t(height)];
  std::memset(bits, 0xFF, stride * uint32_t(height));
  return GBitmap(OneBitDescription(bits, stride * uint32_t(height), width, height,
                                   GRGBColor(255, 255, 255, 0), GRGBColor(0, 0, 0, 0)));
}

// A hatch is drawn for the screen and would be too fine on paper, so at 600 dpi each of its pixels
// becomes four dots: 8 pixels give 32. The tile is made square by the smaller side, so 8 x 16 also
// gives 32 x 32. A pattern that is no hatch keeps its dots, 8 x 8 after the same squaring.
TEST(PSPattern, SizeByResolutionAndFlags) {
  struct Case {
    const char* name;
    int16_t width, height;
    bool hatch;
    const char* expected;  // the destination operands before AM
  };
  const std::vector<Case> cases = {
      {"8 x 8 hatch at 600 dpi: four times", 8, 8, true, " 32 32 g AM"},
      {"8 x 16 hatch: the smaller side, squared", 8, 16, true, " 32 32 g AM"},
      {"no scaling flag, no hatch: its own size", 8, 16, false, " 8 8 g AM"},
  };
  for (const Case& c : cases) {
    Page page;
    GCountedPtr brush(new GBrush(new GRasterPaint(InkBitmap(c.width, c.height), c.hatch, false)));
    static_cast<GAttribute*>(brush.Get())->ApplyTo(page.ps);
    const std::string text = page.Take();
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << "\n" << text;
    // The pattern is taken by the brush operator.
    EXPECT_NE(text.find("AO\r\nG\r\n"), std::string::npos) << c.name << "\n" << text;
  }
  {
    Page page;
    GCountedPtr pen(new GPen(2, new GRasterPaint(InkBitmap(8, 8), true, false)));
    static_cast<GAttribute*>(pen.Get())->ApplyTo(page.ps);
    const std::string text = page.Take();
    // Dash and width come first, as for a plain pen; the pattern follows where the colour would.
    EXPECT_EQ(text.rfind("[]W\r\n2 V\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("AO\r\n2 K\r\n"), std::string::npos) << "a pattern pen\n" << text;
  }
  Page page;
  // A pen whose bitmap is missing has nothing to draw with. It becomes no pen at all, instead of
  // drawing in whatever colour was set before.
  GCountedPtr empty(new GPen(1, new GRasterPaint(GBitmap(), true, false)));
  static_cast<GAttribute*>(empty.Get())->ApplyTo(page.ps);
  EXPECT_EQ(page.Take(), "[]W\r\n1 V\r\nI\r\n") << "no bitmap: the null pen";
}

TEST(PSPatternGs, APatternBrushFillsInGhostscriptUnderEachEncoding) {
  struct Case {
    const char* name;
    int16_t binaryKey;    // 0: binary protocol
    int16_t encodingKey;  // 1: ASCII85
  };
  // The pattern's data goes through the same encodings as an image, so each must give Ghostscript
  // a tile it can read.
  for (const Case& c : {Case{"hex", 1, 0}, Case{"ASCII85", 1, 1}, Case{"binary", 0, 2}}) {
    Page page(false, {{574, c.binaryKey}, {580, c.encodingKey}});
    // All pixels of the tile are ink, so the fill is solid black and a probe need not know where
    // in the tile it falls.
    GCountedPtr brush(new GBrush(new GRasterPaint(InkBitmap(8, 8), true, false)));
    GCountedPtr noPen(new GNoPen(0));
    static_cast<GAttribute*>(brush.Get())->ApplyTo(page.ps);
    static_cast<GAttribute*>(noPen.Get())->ApplyTo(page.ps);
    GCountedPtr r(new GRectangleGraphic(GRect(600, 600, 1800, 1200), nullptr));
    static_cast<GGraphic*>(r.Get())->DispatchTo(page.ps);
    const std::string job = page.Job();
    const zktest::GsResult result = zktest::RunGhostscript(job, 72);
    ASSERT_EQ(result.exitCode, 0) << c.name << "\n" << result.messages;
    ASSERT_EQ(result.pages.size(), 1u) << c.name << "\n" << result.messages;
    const zktest::GsPage& p = result.pages[0];
    // The centre of the rectangle; the next probe lies 300 dots to its right.
    EXPECT_LT(zktest::Green(p.At((1200 + 150) * 72 / 600, (900 + 150) * 72 / 600)), 64) << c.name;
    EXPECT_GT(zktest::Green(p.At((2100 + 150) * 72 / 600, (900 + 150) * 72 / 600)), 192) << c.name;
  }
}

// Rows longer than a block: each binary block holds whole rows and states
// its length, and the picture comes out whole.
TEST(PSImageGs, RowsLongerThanABlockGoOutInBlocksOfTheirOwn) {
  // Colour, with the binary protocol and no compression, so a row takes its full size in the job.
  Page page(true, {{574, 0}, {580, 0}});
  const int16_t width = 6000;  // 18000 bytes a row
  const int16_t height = 4;
  // 6000 pixels of 24 bits fill 4500 groups of four bytes exactly, so the stride is 18000 and has
  // no padding.
  const uint32_t stride = ((24u * width + 31) / 32) * 4;
  auto* data = new uint8_t[stride * height];
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = data + y * stride + 3 * x;
      // Red is 255 everywhere, and blue and green are added in the right half: red on the left,
      // white on the right.
      p[0] = x < width / 2 ? 0 : 255;  // blue
      p[1] = x < width / 2 ? 0 : 255;  // green
      p[2] = 255;                      // red
    }
  }
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = data;
  d.dataSize = stride * height;
  d.bounds = GRect(0, 0, width, height);
  d.bitsPerPixel = 24;
  // Called directly and not through a graphic, so that no clip or raster operation has a part in
  // the result.
  page.ps->WriteRasterImage(GBitmap(d), nullptr, GRect(0, 0, width, height),
                            GRect(0, 600, 4000, 1000), 0, 0, 0);
  const std::string text = page.Take();
  size_t blocks = 0;
  // Counts the block operators in the text, stepping one character past each match.
  for (size_t at = text.find(" AQ"); at != std::string::npos; at = text.find(" AQ", at + 1)) ++blocks;
  EXPECT_EQ(blocks, size_t(height));
  // A block names its first row and how many it holds, and then its length in bytes. Rows 0 and 3
  // are looked at, each one row of 18000 bytes in a block of its own.
  EXPECT_NE(text.find("0 1 0 0 AQ\r\n18000 l"), std::string::npos);
  EXPECT_NE(text.find("3 1 0 0 AQ\r\n18000 l"), std::string::npos);
  const zktest::GsResult result = zktest::RunGhostscript(page.Job(), 72);
  ASSERT_EQ(result.exitCode, 0) << result.messages;
  ASSERT_EQ(result.pages.size(), 1u) << result.messages;
  const zktest::GsPage& p = result.pages[0];
  const auto at = [&](int x600, int y600) {
    return p.At((x600 + 150) * 72 / 600, (y600 + 150) * 72 / 600);
  };
  // The image spans 0 to 4000, so x = 1000 is in the red half and x = 3000 in the white. A block
  // with a wrong length would also have upset the reading of the rest of the job.
  EXPECT_GT(zktest::Red(at(1000, 800)), 192);
  EXPECT_LT(zktest::Green(at(1000, 800)), 64);
  EXPECT_GT(zktest::Green(at(3000, 800)), 192);
}

TEST(PSImageData, APackedBitmapThatDoesNotUnpackIsNotDrawn) {
  Page page;
  // A stated size of 64 bytes, then no LZW stream worth the name.
  auto* data = new uint8_t[8]{64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = data;
  d.dataSize = 8;
  d.bounds = GRect(0, 0, 8, 8);
  d.bitsPerPixel = 8;
  d.compression = GBitmapImp::kPacked;
  const GBitmap packed(d);
  // The bitmap object itself is fine; that its data cannot be unpacked comes out when it is drawn.
  ASSERT_FALSE(packed.IsNull());
  page.ps->WriteRasterImage(packed, nullptr, GRect(0, 0, 8, 8), GRect(0, 0, 80, 80), 0, 0, 0);
  // The unpacking has to come before the header is written. A header without its rows would make
  // the printer take the rest of the job for image data.
  EXPECT_EQ(page.Take(), "");
}

TEST(PSImageData, ColourSpacesAndPalettes) {
  struct Case {
    const char* name;
    uint32_t bits;
    uint32_t paletteSize;
    GRGBColor ink;
    const char* expected;  // the colour-space line
  };
  // Thirteen entries of six zero digits. With the three of the palette they make the sixteen that
  // four bits can address.
  const std::string black13(13 * 6, '0');
  const std::string padded = "1 4 <FFFFFFFF0000808080" + black13 + "> AL\r\n";
  const std::vector<Case> cases = {
      {"24-bit: device RGB, mapping 0", 24, 0, GRGBColor(255, 0, 0, 0), "1 AK\r\n"},
      {"4-bit palette of three: padded to sixteen", 4, 3, GRGBColor(255, 0, 0, 0), padded.c_str()},
      {"8-bit all-grey palette: a grey palette", 8, 3, GRGBColor(0, 0, 0, 0), nullptr},
  };
  for (const Case& c : cases) {
    Page page(true);
    const ImageCase image{c.name, c.bits, c.paletteSize, true, 1, 0};
    // Source and destination have the same size, so scaling plays no part in the text.
    page.ps->WriteRasterImage(HalfImage(image, c.ink), nullptr, GRect(0, 0, 8, 8),
                              GRect(0, 0, 8, 8), 0, 0, 0);
    const std::string text = page.Take();
    if (c.expected) {
      EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.name << "\n" << text;
    } else {
      // White, black, grey as single grey bytes, 256 entries.
      EXPECT_EQ(text.rfind("0 8 <FF0080000000", 0), 0u) << c.name << "\n" << text.substr(0, 80);
    }
    // With a palette the pixels are indexes and the mapping is 1; without one they are colours and
    // it is 0.
    const std::string mapping = c.paletteSize ? "1 h " : "0 h ";
    EXPECT_NE(text.find(mapping), std::string::npos) << c.name;
  }
}

// The image is 8 x 8 pixels on 600 to 680, ten dots a pixel. A clip at 640 leaves 40 dots, hence 4
// columns, with the rows and the height unchanged. Outside region 1 the rectangle says what to
// keep clear, so it must not be used to cut.
TEST(PSImageData, TheBundlesClipCutsOrDropsAnImage) {
  struct Case {
    const char* name;
    GRect clip;
    int32_t region;
    const char* expected;  // in the header; null: nothing written
  };
  const std::vector<Case> cases = {
      {"no overlap: nothing", GRect(2000, 2000, 2100, 2100), 0, nullptr},
      {"the left half: half the columns", GRect(0, 0, 640, 2000), 0, " 4 j 8 k 40 80 g AP"},
      {"an outside region does not cut", GRect(0, 0, 640, 2000), 1, " 8 j 8 k 80 80 g AP"},
  };
  for (const Case& c : cases) {
    Page page;
    GState* bundle = page.ps->GetState(GPeripheral::kGraphicsBundleKey);
    ASSERT_NE(bundle, nullptr);
    // The clip is put into the graphics bundle the back end consults, not applied, so no clip
    // operator is in the text.
    bundle->Add(new GClipToSingleRectangle(c.clip, c.region, 1, GGraphicBundle::kClipKey));
    const ImageCase image{c.name, 8, 2, false, 1, 0};
    GCountedPtr g(new GRasterGraphic(HalfImage(image, GRGBColor(0, 0, 0, 0)), nullptr,
                                     GRect(0, 0, 8, 8), GRect(600, 600, 680, 680), GBitmap()));
    // An image that falls outside the clip is left out without an error.
    EXPECT_EQ(static_cast<GGraphic*>(g.Get())->DispatchTo(page.ps), 0) << c.name;
    const std::string text = page.Take();
    if (c.expected) {
      EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << "\n" << text;
    } else {
      // Not even a header may be written for an image with no columns left.
      EXPECT_EQ(text, "") << c.name;
    }
  }
}

// A pre-scaled image of twice its destination's dots (small text over a
// draft page's band, combined with the page as the band is) goes at its
// own size into the destination, cut by the clip in whole pixels of its own.
TEST(PSImageData, AFinerImageGoesAtItsOwnSize) {
  // Eight pixels on four dots, two to a dot. The clip at 602 leaves two dots, so four columns
  // stay: 4 j 8 k for the source and 2 4 for the destination. Reducing the image to 4 x 4 first
  // would lose the fine detail.
  struct Case {
    const char* name;
    GRect destination;
    bool clipped;  // to the destination's left half
    const char* expected;
  };
  const Case cases[] = {
      {"twice finer", GRect(600, 600, 604, 604), false, " 8 j 8 k 4 4 g AP"},
      {"twice finer, cut", GRect(600, 600, 604, 604), true, " 4 j 8 k 2 4 g AP"},
  };
  for (const Case& c : cases) {
    Page page;
    // The operation under which a page's bands are combined, so the image is treated as one of
    // them.
    GCountedPtr rop(new GRasterOperation(136, 1));
    static_cast<GAttribute*>(rop.Get())->ApplyTo(page.ps);
    if (c.clipped) {
      GState* bundle = page.ps->GetState(GPeripheral::kGraphicsBundleKey);
      ASSERT_NE(bundle, nullptr);
      bundle->Add(new GClipToSingleRectangle(GRect(0, 0, 602, 2000), 0, 1, GGraphicBundle::kClipKey));
    }
    const ImageCase image{c.name, 8, 2, false, 1, 0};
    GCountedPtr g(new GPreScaledRasterGraphic(HalfImage(image, GRGBColor(0, 0, 0, 0)), nullptr, GRect(0, 0, 8, 8),
                                              c.destination, GBitmap()));
    EXPECT_EQ(static_cast<GGraphic*>(g.Get())->DispatchTo(page.ps), 0) << c.name;
    const std::string text = page.Take();
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << "\n" << text;
  }
}

// The same 24-bit image under two operations: 136 combines the source with what is on the page and
// sends the image reduced, 204 replaces the page and sends it as it is.
TEST(PSImageData, MaskRasterOperationsSendTheImageReduced) {
  struct Case {
    const char* name;
    uint16_t rop;
    bool reduced;
  };
  for (const Case& c : {Case{"rop 136 masks", 136, true}, Case{"rop 204 copies", 204, false}}) {
    Page page;
    GCountedPtr rop(new GRasterOperation(c.rop, 1));
    static_cast<GAttribute*>(rop.Get())->ApplyTo(page.ps);
    const ImageCase image{c.name, 24, 0, false, 1, 0};
    GCountedPtr g(new GRasterGraphic(HalfImage(image, GRGBColor(0, 0, 0, 0)), nullptr,
                                     GRect(0, 0, 8, 8), GRect(600, 600, 680, 680), GBitmap()));
    static_cast<GGraphic*>(g.Get())->DispatchTo(page.ps);
    const std::string text = page.Take();
    EXPECT_EQ(text.find(" 1 i ") != std::string::npos, c.reduced) << c.name << "\n" << text;
  }
}

// A two-colour band (index 0 black, 1 white, as the engine's bands are)
// under "source AND page" goes out as a mask: its black half prints black
// and its white half leaves the page white, not the other way round.
TEST(PSDrawGs, ABlackAndWhiteBandUnderSourceAndPagePrintsItsBlack) {
  const int16_t width = 64, height = 32;
  // 64 pixels of one bit are 8 bytes, a multiple of four already, so no padding is needed.
  const uint32_t stride = width / 8;
  auto* bits = new uint8_t[stride * height];
  for (int16_t y = 0; y < height; ++y) {
    // The first four bytes of each row are index 0, black, and the last four index 1, white. This
    // is the reverse of InkBitmap, whose ink is index 1, and so shows whether the palette is
    // looked at.
    for (uint32_t x = 0; x < stride; ++x) bits[y * stride + x] = x < stride / 2 ? 0x00 : 0xFF;
  }
  const GBitmap band(OneBitDescription(bits, stride * height, width, height, GRGBColor(0, 0, 0, 0),
                                       GRGBColor(255, 255, 255, 0)));
  for (const bool colour : {true, false}) {
    Page page(colour);
    // With no brush set, the black found below has to come from the band and not from a brush.
    GCountedPtr noBrush(new GNoBrush(0));
    GCountedPtr rop(new GRasterOperation(136, 1));
    static_cast<GAttribute*>(noBrush.Get())->ApplyTo(page.ps);
    static_cast<GAttribute*>(rop.Get())->ApplyTo(page.ps);
    // Each pixel covers ten dots, so the band spans 640 x 320 and its halves meet at x = 920.
    GCountedPtr g(new GPreScaledRasterGraphic(band, nullptr, GRect(0, 0, width, height),
                                              GRect(600, 600, 600 + width * 10, 600 + height * 10), GBitmap()));
    EXPECT_EQ(static_cast<GGraphic*>(g.Get())->DispatchTo(page.ps), 0);
    const zktest::GsResult result = zktest::RunGhostscript(page.Job(), 72);
    ASSERT_EQ(result.exitCode, 0) << result.messages;
    ASSERT_EQ(result.pages.size(), 1u);
    const zktest::GsPage& p = result.pages[0];
    const auto grey = [&](int x600, int y600) { return zktest::Green(p.At((x600 + 150) * 72 / 600, (y600 + 150) * 72 / 600)); };
    // The probes are at 760 and 1080, the middle of each half. Were the mask taken the wrong way
    // round, both would fail.
    EXPECT_LT(grey(600 + 160, 600 + 160), 64) << (colour ? "colour" : "grey") << ": the black half";
    EXPECT_GT(grey(600 + 480, 600 + 160), 192) << (colour ? "colour" : "grey") << ": the white half";
  }
}

// A grey band of equal rows, dithered to one bit as a black-and-white job
// without the printer's own greys sends it, prints in the tone of the same
// grey filled as a vector: each row meets its own row of the dither, where
// one row stretched over the run would print that row's tone alone. A black
// and white band's equal rows still go as one row the printer repeats.
TEST(PSDrawGs, AGreyBandOfEqualRowsPrintsInItsGreysTone) {
  constexpr int16_t kWidth = 240, kHeight = 96, kStripe = 80;
  constexpr uint8_t kGreys[] = {64, 128, 200};
  // A row is 240 * 3 = 720 bytes, a multiple of four, so the pixels can lie without padding.
  std::vector<uint8_t> pixels(size_t{kWidth} * 3 * kHeight);
  for (int16_t y = 0; y < kHeight; ++y) {
    for (int16_t x = 0; x < kWidth; ++x) {
      // Three stripes of 80 columns, one grey each, and the same in every row.
      for (int c = 0; c < 3; ++c) pixels[(size_t(y) * kWidth + x) * 3 + c] = kGreys[x / kStripe];
    }
  }
  GBitmapDescription d;
  // The pixels stay the vector's, so the vector has to outlive every bitmap made from this
  // description.
  d.data = pixels.data();
  d.dataSize = static_cast<uint32_t>(pixels.size());
  d.bounds = GRect(0, 0, kWidth, kHeight);
  d.bitsPerPixel = 24;
  const GBitmap band(d);
  Page page;
  GCountedPtr rop(new GRasterOperation(136, 1));
  static_cast<GAttribute*>(rop.Get())->ApplyTo(page.ps);
  // The destination has the band's own size, one dot a pixel, so no scaling disturbs the dither.
  GCountedPtr g(new GPreScaledRasterGraphic(band, nullptr, GRect(0, 0, kWidth, kHeight),
                                            GRect(600, 600, 600 + kWidth, 600 + kHeight), GBitmap()));
  EXPECT_EQ(static_cast<GGraphic*>(g.Get())->DispatchTo(page.ps), 0);
  // Kept for the message of a failure. Taking the text does not remove it from the job, which is
  // rendered whole below.
  const std::string bandText = page.Take();
  // The same greys as vector fills, below the band.
  GCountedPtr copy(new GRasterOperation(204, 1));
  // Back to plain copying, so that the fills lay down their grey as it is.
  static_cast<GAttribute*>(copy.Get())->ApplyTo(page.ps);
  GCountedPtr noPen(new GNoPen(0));
  static_cast<GAttribute*>(noPen.Get())->ApplyTo(page.ps);
  for (int i = 0; i < 3; ++i) {
    GCountedPtr brush(new GBrush(new GColorPaint(new GRGBColor(kGreys[i], kGreys[i], kGreys[i], 0))));
    static_cast<GAttribute*>(brush.Get())->ApplyTo(page.ps);
    // The same width and height as the band's stripes, straight below them at y = 900, so both are
    // measured over areas of equal size. The band ends at 696, so the two do not touch.
    GCountedPtr fill(PathOf({new GRectangleGraphic(GRect(static_cast<int16_t>(600 + i * kStripe), 900,
                                                         static_cast<int16_t>(600 + (i + 1) * kStripe), 900 + kHeight),
                                                   nullptr)},
                            false));
    static_cast<GGraphic*>(fill.Get())->DispatchTo(page.ps);
  }
  // Rendered at 600 dpi and averaged to 100, as a page's tone is judged.
  const zktest::GsResult result = zktest::RunGhostscript(page.Job(), 100, false, false, false, 6);
  ASSERT_EQ(result.exitCode, 0) << result.messages;
  ASSERT_EQ(result.pages.size(), 1u);
  const zktest::GsPage& p = result.pages[0];
  // The mean grey of a stripe inside its edges, top at y (1/600 inch of
  // page space).
  const auto mean = [&](int stripe, int top) {
    double sum = 0;
    int n = 0;
    // Six dots make one pixel of the averaged picture. Two pixels are left off at each side, since
    // those at the edges mix with the neighbour: stripe 0 is measured from column 127 to 135.
    for (int y = (top + 150) / 6 + 2; y < (top + kHeight + 150) / 6 - 2; ++y) {
      for (int x = (600 + stripe * kStripe + 150) / 6 + 2; x < (600 + (stripe + 1) * kStripe + 150) / 6 - 2; ++x) {
        sum += zktest::Green(p.At(x, y));
        ++n;
      }
    }
    // Guards the division in case the margins leave no pixel.
    return n ? sum / n : -1.0;
  };
  for (int i = 0; i < 3; ++i) {
    // The two tones may differ by 12 of 255. If one dithered row were repeated over the band, its
    // share of black dots would stand for the whole and miss the grey by far more for some stripe.
    EXPECT_NEAR(mean(i, 600), mean(i, 900), 12) << "grey " << int(kGreys[i]) << "\n" << bandText.substr(0, 400);
  }

  // Black and white rows dither to themselves: a run of them goes once.
  std::vector<uint8_t> bw(size_t{kWidth} * 3 * kHeight);
  // i / 3 is the pixel and its remainder by the width the column, so the first 80 columns are
  // black and the others white.
  for (size_t i = 0; i < bw.size(); i += 3) bw[i] = bw[i + 1] = bw[i + 2] = (i / 3) % kWidth < kStripe ? 0 : 0xFF;
  // The description is used again for the second bitmap; size and depth are the same, so the
  // pointer is all that changes.
  d.data = bw.data();
  Page plain;
  // The new page knows nothing of the operation set on the first, so it is applied again.
  static_cast<GAttribute*>(rop.Get())->ApplyTo(plain.ps);
  GCountedPtr two(new GPreScaledRasterGraphic(GBitmap(d), nullptr, GRect(0, 0, kWidth, kHeight),
                                              GRect(600, 600, 600 + kWidth, 600 + kHeight), GBitmap()));
  EXPECT_EQ(static_cast<GGraphic*>(two.Get())->DispatchTo(plain.ps), 0);
  const std::string twoText = plain.Take();
  // One source row (1 k) for a height of 96 dots: the printer repeats it. This is right here, as
  // black and white look the same in each row of the dither.
  EXPECT_NE(twoText.find(" 1 k " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " g AP"),
            std::string::npos)
      << twoText.substr(0, 400);
}

// A band kept packed (a page spooled for later) prints as the band itself:
// its white rows are skipped and its colours reduced alike.
TEST(PSImageData, APackedBandPrintsAsItsRows) {
  const int16_t width = 64, height = 40;
  // Everything starts white, so all rows but the three changed below are blank and may be skipped.
  std::vector<uint8_t> pixels(size_t{width} * 3 * height, 0xFF);
  for (size_t y : {3u, 4u, 20u}) {
    // Clears the blue byte of every pixel, which makes the row yellow. Rows 3 and 4 form a pair
    // and 20 stands alone, so skipping starts and stops more than once.
    for (size_t x = 0; x < size_t{width} * 3; x += 3) pixels[y * width * 3 + x] = 0;
  }
  GBitmapDescription d;
  d.data = pixels.data();
  d.dataSize = static_cast<uint32_t>(pixels.size());
  d.bounds = GRect(0, 0, width, height);
  d.bitsPerPixel = 24;
  const GBitmap raw(d);
  const GBitmap packed = raw.Packed();
  // Makes sure that the data really was packed; otherwise the test would compare the band with
  // itself.
  ASSERT_EQ(packed.GetCompression(), GBitmapImp::kPacked);
  // Both ways an image can go out: reduced as a mask under 136, in its own form under 204.
  for (uint16_t rop : {uint16_t{136}, uint16_t{204}}) {
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
      Page page;
      GCountedPtr operation(new GRasterOperation(rop, 1));
      static_cast<GAttribute*>(operation.Get())->ApplyTo(page.ps);
      GCountedPtr g(new GPreScaledRasterGraphic(i == 0 ? raw : packed, nullptr, GRect(0, 0, width, height),
                                                GRect(600, 600, 600 + width, 600 + height), GBitmap()));
      EXPECT_EQ(static_cast<GGraphic*>(g.Get())->DispatchTo(page.ps), 0);
      texts[i] = page.Take();
    }
    // Two empty texts would be equal as well, so the first must hold something.
    EXPECT_NE(texts[0], "") << rop;
    EXPECT_EQ(texts[1], texts[0]) << rop;
  }
}

// The inner rectangle runs the same way round as the outer one. A point inside both is therefore
// crossed twice, which is even and a hole by the first rule, but winds twice, which is not zero
// and is filled by the second.
TEST(PSDrawGs, FillModesDecideWhetherANestedRectangleIsAHole) {
  struct Case {
    const char* name;
    int32_t mode;
    bool holeInked;
  };
  for (const Case& c : {Case{"mode 0: even-odd", 0, false}, Case{"mode 1: winding", 1, true}}) {
    Page page;
    GCountedPtr brush(new GBrush(new GColorPaint(new GRGBColor(0, 0, 0, 0))));
    GCountedPtr noPen(new GNoPen(0));
    GCountedPtr fill(new GFillMode(c.mode));
    static_cast<GAttribute*>(brush.Get())->ApplyTo(page.ps);
    static_cast<GAttribute*>(noPen.Get())->ApplyTo(page.ps);
    static_cast<GAttribute*>(fill.Get())->ApplyTo(page.ps);
    // Both rectangles have to be in one path: drawn one after the other each would be filled,
    // whatever the rule.
    GCountedPtr path(PathOf({new GRectangleGraphic(GRect(600, 600, 2400, 2400), nullptr),
                             new GRectangleGraphic(GRect(1200, 1200, 1800, 1800), nullptr)},
                            false));
    static_cast<GGraphic*>(path.Get())->DispatchTo(page.ps);
    const zktest::GsResult result = zktest::RunGhostscript(page.Job(), 72);
    ASSERT_EQ(result.exitCode, 0) << c.name << "\n" << result.messages;
    ASSERT_EQ(result.pages.size(), 1u) << c.name;
    const zktest::GsPage& p = result.pages[0];
    const auto dark = [&](int x600, int y600) {
      return zktest::Green(p.At((x600 + 150) * 72 / 600, (y600 + 150) * 72 / 600)) < 64;
    };
    // (900, 900) lies in the frame between the two rectangles and is inked under both rules;
    // (1500, 1500) is the middle of the inner one.
    EXPECT_TRUE(dark(900, 900)) << c.name;
    EXPECT_EQ(dark(1500, 1500), c.holeInked) << c.name;
  }
}

TEST(PSDrawGs, DashedPenLeavesGaps) {
  Page page;
  GCountedPtr noBrush(new GNoBrush(0));
  // Lengths are in dots of page space: 300 drawn, 300 left blank, at a width of 60.
  GCountedPtr pen(new GDashedPen(new uint16_t[2]{300, 300}, 2, 60,
                                 new GColorPaint(new GRGBColor(0, 0, 0, 0)), 0));
  static_cast<GAttribute*>(noBrush.Get())->ApplyTo(page.ps);
  static_cast<GAttribute*>(pen.Get())->ApplyTo(page.ps);
  // The pattern starts at the line's first point, and runs on across its
  // corners.
  static const Points line{{{0, 1200}, {600, 1200}, {3000, 1200}}};
  GPolyLineGraphic g(line.Array(), nullptr);
  page.ps->HandlePolyLine(&g);
  const zktest::GsResult result = zktest::RunGhostscript(page.Job(), 72);
  ASSERT_EQ(result.exitCode, 0) << result.messages;
  ASSERT_EQ(result.pages.size(), 1u);
  const zktest::GsPage& p = result.pages[0];
  const auto dark = [&](int x600, int y600) {
    return zktest::Green(p.At((x600 + 150) * 72 / 600, (y600 + 150) * 72 / 600)) < 128;
  };
  // Counted from the line's start at x = 0, there is ink from 600 to 900 and from 1200 to 1500,
  // and a gap from 900 to 1200. The probes are at the middle of each.
  EXPECT_TRUE(dark(750, 1200));    // first dash
  EXPECT_FALSE(dark(1050, 1200));  // first gap
  EXPECT_TRUE(dark(1350, 1200));   // second dash
  // 120 dots below the line's centre, where the pen reaches 30.
  EXPECT_FALSE(dark(750, 1320));   // beside the line
}

// ------------------------------------------------ Ghostscript against cairo

// Page space at 150 dpi: four device pixels a pixel, the printable origin
// (152, 152) on a whole pixel, and a hatch's bitmap pixel (four device
// pixels at 600 dpi) one pixel.
constexpr int kRenderDpi = 150;
constexpr int16_t kRenderOrigin = 152;

// Takes over a new attribute, applies it and lets it go. The attribute must not be used after the
// call.
void Apply(GPostScript& ps, GAttribute* attribute) {
  GCountedPtr hold(attribute);
  attribute->ApplyTo(&ps);
}

// The same for a graphic. Points it borrows have to live until the call returns, no longer.
void Draw(GPostScript& ps, GGraphic* graphic) {
  GCountedPtr hold(graphic);
  graphic->DispatchTo(&ps);
}

GColorPaint* Paint(uint8_t r, uint8_t g, uint8_t b) { return new GColorPaint(new GRGBColor(r, g, b, 0)); }

// A blue brush and no pen; a red pen of the width and no brush.
void Fill(GPostScript& ps) {
  Apply(ps, new GBrush(Paint(0, 0, 200)));
  Apply(ps, new GNoPen(0));
}
// The cap and the join are set too, because they would otherwise be what the page happens to start
// with. Style 2 is the butt cap, and with the mitred join and the limit of 10 it matches cairo's
// defaults.
void Stroke(GPostScript& ps, uint16_t width) {
  Apply(ps, new GNoBrush(0));
  Apply(ps, new GPen(width, Paint(200, 0, 0)));
  Apply(ps, new GCap(2));
  Apply(ps, new GMiterJoint(10.0f));
}
// Fills the path built so far, and cairo_fill then clears it, so every shape needs its own path
// before the call. The blue is that of Fill.
void CairoFill(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0, 0, 200 / 255.0);
  cairo_fill(cr);
}
// The defaults for cap and join are those that Stroke sets on the other side.
void CairoStroke(cairo_t* cr, double width, cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT,
                 cairo_line_join_t join = CAIRO_LINE_JOIN_MITER) {
  cairo_set_source_rgb(cr, 200 / 255.0, 0, 0);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, cap);
  cairo_set_line_join(cr, join);
  cairo_stroke(cr);
}
// A unit circle scaled to the box. The new sub-path keeps cairo from drawing a line to it from the
// current point, and the restore comes before the caller paints.
void CairoEllipse(cairo_t* cr, double l, double t, double r, double b) {
  cairo_save(cr);
  cairo_translate(cr, (l + r) / 2, (t + b) / 2);
  cairo_scale(cr, (r - l) / 2, (b - t) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}
// The arc of the box's ellipse from the angle of one point to that of the
// other, counter-clockwise on the page (the direction flag set).
void CairoArc(cairo_t* cr, GRect box, GShortPoint from, GShortPoint to) {
  // The angles are taken on the unit circle, so each point is divided by the radii first. For the
  // box (200, 200, 1400, 1000), with its centre at (800, 600), the point (1400, 600) is at 0 and
  // (800, 1000) at a quarter turn.
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  const double rx = (box.right - box.left) / 2.0, ry = (box.bottom - box.top) / 2.0;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  // Since y runs down, growing angles go clockwise on the page; the negative arc is the one that
  // goes counter-clockwise. If there is a current point, cairo first draws a line from it to the
  // arc, which the pie relies on.
  cairo_arc_negative(cr, 0, 0, 1, std::atan2((from.y - cy) / ry, (from.x - cx) / rx),
                     std::atan2((to.y - cy) / ry, (to.x - cx) / rx));
  // Undone before anything is stroked, or the pen would be stretched along with the circle.
  cairo_restore(cr);
}

// An 8 x 8 hatch (rows of one byte): a diagonal and the top row.
GBitmap HatchBitmap() {
  // Rows of a single byte, not padded to four as in InkBitmap. Row 3 has the byte 0x10, its pixel
  // in column 3.
  auto* bits = new uint8_t[8]();
  for (int y = 0; y < 8; ++y) bits[y] = static_cast<uint8_t>(0x80 >> y);
  bits[0] = 0xFF;
  return GBitmap(OneBitDescription(bits, 8, 8, 8, GRGBColor(255, 255, 255, 0), GRGBColor(0, 0, 0, 0)));
}
// Says the same as HatchBitmap in another form and has to be changed along with it, as it is what
// cairo's tile is painted from.
bool HatchInk(int x, int y) { return y == 0 || x == y; }
// The hatch as cairo's source: black ink, white paper, one bitmap pixel
// four device pixels, the tiles from page space's origin.
void CairoHatch(cairo_t* cr) {
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
  uint8_t* data = cairo_image_surface_get_data(tile);
  const int stride = cairo_image_surface_get_stride(tile);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Each pixel of this format is a 32-bit number in the machine's own order, copied as a
      // whole.
      const uint32_t p = HatchInk(x, y) ? 0 : 0xFFFFFF;
      std::memcpy(data + y * stride + 4 * x, &p, 4);
    }
  }
  // Cairo must be told that the pixels were changed behind its back before it uses the surface.
  cairo_surface_mark_dirty(tile);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  // Keeps the enlarged pixels hard; smoothing would blur the tile into greys that the printer's
  // pattern does not have.
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  cairo_matrix_t m;
  // A pattern's matrix leads from the page to the tile, so a quarter here makes each tile pixel
  // four units wide, the enlargement a hatch gets at 600 dpi.
  cairo_matrix_init_scale(&m, 0.25, 0.25);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_set_source(cr, pattern);
  // The context holds a reference to the pattern, and the pattern one to the surface, so both can
  // be let go here.
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(tile);
}

// The same drawing told twice, once for the back end and once for cairo. The coordinates are the
// same on both sides; the test sets cairo's matrix so that they meet.
struct RenderCase {
  const char* name;
  std::function<void(GPostScript&)> draw;
  std::function<void(cairo_t*)> cairo;  // in page space, device pixels
};

// Returned by reference from a static, so the graphics that borrow the points can be drawn at any
// time.
const Points& Zigzag() {
  static const Points p{{{300, 900}, {600, 300}, {900, 900}, {1200, 300}}};
  return p;
}
// A five-pointed star in one stroke, 1000 device pixels below the first
// for the second.
const Points& Star(bool second = false) {
  // The last point repeats the first, so the outline closes by itself. Its edges cross each other
  // and go twice round the middle, which is what the two fill rules treat differently.
  static const Points a{{{800, 200}, {1100, 1100}, {300, 550}, {1300, 550}, {500, 1100}, {800, 200}}};
  static const Points b{{{800, 1200}, {1100, 2100}, {300, 1550}, {1300, 1550}, {500, 2100}, {800, 1200}}};
  return second ? b : a;
}
void CairoPoints(cairo_t* cr, const Points& points) {
  // The first point starts the figure and the others extend it; closing is left to the caller.
  for (size_t i = 0; i < points.p.size(); ++i) {
    (i == 0 ? cairo_move_to : cairo_line_to)(cr, points.p[i].x, points.p[i].y);
  }
}

const std::vector<RenderCase>& RenderCases() {
  // Shared by several cases: its centre is (800, 600) and its radii are 600 and 400. The points
  // below lie on its ellipse at the right, top and bottom.
  static const GRect box(200, 200, 1400, 1000);
  static const GShortPoint right{1400, 600}, top{800, 200}, bottom{800, 1000};
  static const Points curve{{{200, 600}, {200, 100}, {1200, 100}, {1200, 600}, {1200, 1100}, {200, 1100}, {200, 600}}};
  static const std::vector<RenderCase> cases = {
      {"rectangle",
       [](GPostScript& ps) { Fill(ps), Draw(ps, new GRectangleGraphic(box, nullptr)); },
       [](cairo_t* cr) { cairo_rectangle(cr, 200, 200, 1200, 800), CairoFill(cr); }},
      {"rectangles inside a path",
       [](GPostScript& ps) {
         Fill(ps);
         Draw(ps, PathOf({new GRectangleGraphic(GRect(200, 200, 700, 700), nullptr),
                          new GRectangleGraphic(GRect(900, 500, 1400, 1000), nullptr)},
                         false));
       },
       [](cairo_t* cr) {
         cairo_rectangle(cr, 200, 200, 500, 500), cairo_rectangle(cr, 900, 500, 500, 500);
         CairoFill(cr);
       }},
      {"ellipse, and inside a path",
       [](GPostScript& ps) {
         Fill(ps);
         Draw(ps, new GEllipseGraphic(GRect(200, 200, 1000, 700), 0, nullptr));
         // The second ellipse sits in a closed path, where it must add itself to the path and
         // leave the painting to it.
         Draw(ps, PathOf({new GEllipseGraphic(GRect(200, 900, 1400, 1400), 0, nullptr)}, true));
       },
       [](cairo_t* cr) {
         CairoEllipse(cr, 200, 200, 1000, 700), CairoFill(cr);
         CairoEllipse(cr, 200, 900, 1400, 1400), CairoFill(cr);
       }},
      {"arc stroked, counter-clockwise with the direction flag",
       [](GPostScript& ps) {
         Stroke(ps, 40);
         // From the right counter-clockwise to the bottom is the long way, three quarters round
         // over the top and the left.
         GCountedPtr g(BoxShape(box, right, bottom, 1));
         ps.HandleArc(static_cast<GCommand*>(g.Get()));
       },
       [](cairo_t* cr) { CairoArc(cr, box, right, bottom), CairoStroke(cr, 40); }},
      {"arc clockwise, then a chord with the direction flag",
       [](GPostScript& ps) {
         Stroke(ps, 40);
         GCountedPtr arc(BoxShape(box, right, top, 0));
         ps.HandleArc(static_cast<GCommand*>(arc.Get()));
         // The chord is filled and not stroked, so pen and brush change places after the arc. The
         // change of direction between the two also has to be set back before the chord.
         Fill(ps);
         GCountedPtr chord(BoxShape(GRect(200, 1200, 1400, 2000), {1400, 1600}, {800, 2000}, 1));
         ps.HandleChord(static_cast<GCommand*>(chord.Get()));
       },
       [](cairo_t* cr) {
         // Clockwise from the right to the top: three quarters round.
         CairoArc(cr, box, top, right), CairoStroke(cr, 40);
         // The chord is the arc from its first point to its second, closed by a straight line.
         CairoArc(cr, GRect(200, 1200, 1400, 2000), {1400, 1600}, {800, 2000});
         cairo_close_path(cr), CairoFill(cr);
       }},
      {"pie without the direction flag",
       [](GPostScript& ps) {
         Fill(ps);
         GCountedPtr pie(BoxShape(box, right, bottom, 0));
         ps.HandlePie(static_cast<GCommand*>(pie.Get()));
       },
       [](cairo_t* cr) {
         // Clockwise from the start: the quarter from right to bottom.
         cairo_move_to(cr, 800, 600);
         // The quarter is the same whichever way it is walked. CairoArc goes counter-clockwise, so
         // the ends change places; the move to the centre before it gives the first straight side
         // and closing gives the second.
         CairoArc(cr, box, bottom, right);
         cairo_close_path(cr), CairoFill(cr);
       }},
      {"rounded rectangle",
       [](GPostScript& ps) {
         Fill(ps);
         GCountedPtr g(BoxShape(box, {}, {}, 0));
         // The corner size is that of the whole corner ellipse, 400 x 200, so the radii on cairo's
         // side are half as large, 200 and 100.
         static_cast<GPointListGraphic*>(g.Get())->SetCornerSize(GShortPoint(400, 200));
         ps.HandleRoundRectangle(static_cast<GCommand*>(g.Get()));
       },
       [](cairo_t* cr) {
         cairo_new_sub_path(cr);
         const auto corner = [cr](double cx, double cy, double a0, double a1) {
           cairo_save(cr);
           cairo_translate(cr, cx, cy);
           cairo_scale(cr, 200, 100);
           cairo_arc(cr, 0, 0, 1, a0, a1);
           cairo_restore(cr);
         };
         // Each centre is one radius in from the corner: 1400 - 200 = 1200 and 200 + 100 = 300.
         // Cairo joins the four quarter arcs with the straight sides by itself.
         corner(1200, 300, -M_PI / 2, 0), corner(1200, 900, 0, M_PI / 2);
         corner(400, 900, M_PI / 2, M_PI), corner(400, 300, M_PI, 3 * M_PI / 2);
         cairo_close_path(cr), CairoFill(cr);
       }},
      {"polygon",
       [](GPostScript& ps) {
         Fill(ps);
         Draw(ps, new GPolygonGraphic(Zigzag().Array(), nullptr));
       },
       [](cairo_t* cr) { CairoPoints(cr, Zigzag()), cairo_close_path(cr), CairoFill(cr); }},
      {"poly-line with mitred corners, its first segment too",
       [](GPostScript& ps) {
         Stroke(ps, 40);
         GPolyLineGraphic g(Zigzag().Array(), nullptr);
         ps.HandlePolyLine(&g);
       },
       [](cairo_t* cr) { CairoPoints(cr, Zigzag()), CairoStroke(cr, 40); }},
      {"poly-lines inside a path stay apart",
       [](GPostScript& ps) {
         Stroke(ps, 40);
         static const Points a{{{200, 300}, {1400, 300}}}, b{{{200, 900}, {1400, 900}}};
         // Each line has to begin with a move of its own. If the second were joined on, a slanting
         // stroke from (1400, 300) to (200, 900) would show.
         Draw(ps, PathOf({new GPolyLineGraphic(a.Array(), nullptr), new GPolyLineGraphic(b.Array(), nullptr)},
                         false));
       },
       [](cairo_t* cr) {
         cairo_move_to(cr, 200, 300), cairo_line_to(cr, 1400, 300);
         cairo_move_to(cr, 200, 900), cairo_line_to(cr, 1400, 900);
         CairoStroke(cr, 40);
       }},
      {"closed poly-Bezier",
       [](GPostScript& ps) {
         Fill(ps);
         Draw(ps, new GPolyBezierGraphic(curve.Array(), nullptr));
       },
       [](cairo_t* cr) {
         cairo_move_to(cr, 200, 600);
         cairo_curve_to(cr, 200, 100, 1200, 100, 1200, 600);
         cairo_curve_to(cr, 1200, 1100, 200, 1100, 200, 600);
         cairo_close_path(cr), CairoFill(cr);
       }},
      {"scan lines",
       [](GPostScript& ps) {
         Fill(ps);
         // Four hundred rows of two runs each, 200 to 500 and 700 to 1000, which together make two
         // rectangles 300 wide and 400 high.
         for (int16_t y = 300; y < 700; ++y) {
           // Not static, as each row has its own y; it lives to the end of the round, and the line
           // is handled before that.
           const Points line{{{0, y}, {200, 500}, {700, 1000}}};
           GPolyLineToGraphic g(line.Array(), nullptr);
           ps.HandleScanLine(&g);
         }
       },
       [](cairo_t* cr) {
         cairo_rectangle(cr, 200, 300, 300, 400), cairo_rectangle(cr, 700, 300, 300, 400);
         CairoFill(cr);
       }},
      {"clip to one rectangle, then to the page",
       [](GPostScript& ps) {
         Fill(ps);
         Apply(ps, new GClipToSingleRectangle(GRect(400, 400, 1000, 800), 0, 1));
         Draw(ps, new GEllipseGraphic(GRect(200, 200, 1400, 1000), 0, nullptr));
         // Takes the clip away again. The rectangle drawn next lies wholly outside it and would be
         // missing otherwise.
         Apply(ps, new GClipToPage());
         Draw(ps, new GRectangleGraphic(GRect(200, 1200, 600, 1400), nullptr));
       },
       [](cairo_t* cr) {
         cairo_rectangle(cr, 400, 400, 600, 400), cairo_clip(cr);
         CairoEllipse(cr, 200, 200, 1400, 1000), CairoFill(cr);
         cairo_reset_clip(cr);
         cairo_rectangle(cr, 200, 1200, 400, 200), CairoFill(cr);
       }},
      {"clip to two rectangles",
       [](GPostScript& ps) {
         Fill(ps);
         GRectList list;
         list.Append(GRect(200, 200, 600, 1000));
         list.Append(GRect(1000, 200, 1400, 1000));
         Apply(ps, new GClipToRectangle(list, 0, 1));
         // One ellipse under both rectangles: its left and right parts show, and the middle
         // between 600 and 1000 stays white.
         Draw(ps, new GEllipseGraphic(GRect(200, 200, 1400, 1000), 0, nullptr));
       },
       [](cairo_t* cr) {
         cairo_rectangle(cr, 200, 200, 400, 800), cairo_rectangle(cr, 1000, 200, 400, 800), cairo_clip(cr);
         CairoEllipse(cr, 200, 200, 1400, 1000), CairoFill(cr);
       }},
      {"clip to a path",
       [](GPostScript& ps) {
         Fill(ps);
         // The ellipse is used as a clip and must leave no ink itself; only the part of the later
         // rectangle within it shows.
         Apply(ps, new GClipToPath(PathOf({new GEllipseGraphic(GRect(200, 200, 1400, 1000), 0, nullptr)}, true), 0, 1));
         Draw(ps, new GRectangleGraphic(GRect(700, 100, 1500, 1100), nullptr));
       },
       [](cairo_t* cr) {
         CairoEllipse(cr, 200, 200, 1400, 1000), cairo_clip(cr);
         cairo_rectangle(cr, 700, 100, 800, 1000), CairoFill(cr);
       }},
      {"dashed pen",
       [](GPostScript& ps) {
         Stroke(ps, 40);
         // Replaces the solid pen from Stroke, whose cap and join stay in force. The dashes are
         // lengths in dots, as cairo takes them, and not multiples of the width.
         Apply(ps, new GDashedPen(new uint16_t[2]{160, 80}, 2, 40, Paint(200, 0, 0), 0));
         // The first leg is 1200 long, five times the pattern's 240, so a dash begins at the
         // corner and goes on down the second leg.
         static const Points line{{{200, 600}, {1400, 600}, {1400, 1200}}};
         GPolyLineGraphic g(line.Array(), nullptr);
         ps.HandlePolyLine(&g);
       },
       [](cairo_t* cr) {
         const double dashes[] = {160, 80};
         cairo_set_dash(cr, dashes, 2, 0);
         cairo_move_to(cr, 200, 600), cairo_line_to(cr, 1400, 600), cairo_line_to(cr, 1400, 1200);
         CairoStroke(cr, 40);
       }},
      {"caps: round, square, butt",
       [](GPostScript& ps) {
         Stroke(ps, 120);
         for (int32_t style : {0, 1, 2}) {
           Apply(ps, new GCap(style));
           // The three lines lie at 300, 700 and 1100. With a width of 120 the round and square
           // caps reach 60 beyond the ends, enough to tell them from the butt one.
           const int16_t y = static_cast<int16_t>(300 + 400 * style);
           const Points line{{{400, y}, {1200, y}}};
           GPolyLineGraphic g(line.Array(), nullptr);
           ps.HandlePolyLine(&g);
         }
       },
       [](cairo_t* cr) {
         const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_CAP_BUTT};
         for (int style : {0, 1, 2}) {
           cairo_move_to(cr, 400, 300 + 400 * style), cairo_line_to(cr, 1200, 300 + 400 * style);
           CairoStroke(cr, 120, caps[style]);
         }
       }},
      {"joins: mitre, round, bevel, none (bevelled); a mitre limit of 1 bevels",
       [](GPostScript& ps) {
         Stroke(ps, 80);
         for (int32_t row = 0; row < 5; ++row) {
           // The first and last rows set a mitred join with a limit, the three between a plain
           // join style. Row 3 asks for style 0, and its corner is expected to come out bevelled.
           if (row == 0 || row == 4) {
             Apply(ps, new GMiterJoint(row == 0 ? 10.0f : 1.0f));
           } else {
             Apply(ps, new GJoint(row == 3 ? 0 : row));
           }
           const int16_t y = static_cast<int16_t>(200 + 500 * row);
           const Points line{{{300, static_cast<int16_t>(y + 400)}, {800, y}, {1300, static_cast<int16_t>(y + 400)}}};
           GPolyLineGraphic g(line.Array(), nullptr);
           ps.HandlePolyLine(&g);
         }
       },
       [](cairo_t* cr) {
         const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL,
                                            CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_MITER};
         for (int row = 0; row < 5; ++row) {
           const double y = 200 + 500 * row;
           // The corner's mitre is about 1.28 times the line width long: the legs run 500 across
           // for 400 down. A limit of 10 lets it stand, and a limit of 1 cuts it to a bevel.
           cairo_set_miter_limit(cr, row == 4 ? 1 : 10);
           cairo_move_to(cr, 300, y + 400), cairo_line_to(cr, 800, y), cairo_line_to(cr, 1300, y + 400);
           CairoStroke(cr, 80, CAIRO_LINE_CAP_BUTT, joins[row]);
         }
       }},
      {"fill modes: even-odd leaves the star's middle, winding fills it",
       [](GPostScript& ps) {
         Fill(ps);
         Apply(ps, new GFillMode(0));
         Draw(ps, new GPolygonGraphic(Star().Array(), nullptr));
         Apply(ps, new GFillMode(1));
         // The second star is put in a path of its own, so the rule is tried both on a polygon
         // that paints itself and on one that its path paints.
         Draw(ps, PathOf({new GPolygonGraphic(Star(true).Array(), nullptr)}, false));
       },
       [](cairo_t* cr) {
         cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
         CairoPoints(cr, Star()), cairo_close_path(cr), CairoFill(cr);
         cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
         CairoPoints(cr, Star(true)), cairo_close_path(cr), CairoFill(cr);
       }},
      {"pattern brush",
       [](GPostScript& ps) {
         // The first flag marks the bitmap as a hatch, so it is enlarged to four dots a pixel, as
         // CairoHatch does on its side.
         Apply(ps, new GBrush(new GRasterPaint(HatchBitmap(), true, false)));
         Apply(ps, new GNoPen(0));
         Draw(ps, new GRectangleGraphic(box, nullptr));
       },
       [](cairo_t* cr) { CairoHatch(cr), cairo_rectangle(cr, 200, 200, 1200, 800), cairo_fill(cr); }},
      {"pattern pen",
       [](GPostScript& ps) {
         Apply(ps, new GNoBrush(0));
         // A wide pen, so that several rows of the pattern's 32-dot tile show across the line.
         Apply(ps, new GPen(200, new GRasterPaint(HatchBitmap(), true, false)));
         Apply(ps, new GCap(2));
         static const Points line{{{200, 600}, {1400, 600}}};
         GPolyLineGraphic g(line.Array(), nullptr);
         ps.HandlePolyLine(&g);
       },
       [](cairo_t* cr) {
         CairoHatch(cr);
         cairo_move_to(cr, 200, 600), cairo_line_to(cr, 1400, 600);
         cairo_set_line_width(cr, 200), cairo_stroke(cr);
       }},
      {"raster operations: 170 leaves the page, 136 masks an image's white",
       [](GPostScript& ps) {
         Fill(ps);
         // 0xAA keeps what is on the page, so this rectangle must leave no trace, and cairo's side
         // does not draw it. 0xCC below copies, and 0x88 combines the source with the page.
         Apply(ps, new GRasterOperation(0x00AA, 1));
         Draw(ps, new GRectangleGraphic(GRect(200, 200, 600, 600), nullptr));
         Apply(ps, new GRasterOperation(0x00CC, 1));
         Draw(ps, new GRectangleGraphic(GRect(800, 200, 1400, 1000), nullptr));
         Apply(ps, new GRasterOperation(0x0088, 1));
         auto* bits = new uint8_t[8];
         std::memset(bits, 0xF0, 8);  // the left half ink
         const GBitmap half(OneBitDescription(bits, 8, 8, 8, GRGBColor(255, 255, 255, 0), GRGBColor(0, 0, 0, 0)));
         // The white half of the image, from 1000 on, lies over the rectangle drawn before. If it
         // were copied it would wipe out that part, and cairo's picture still has it.
         Draw(ps, new GRasterGraphic(half, nullptr, GRect(0, 0, 8, 8), GRect(600, 400, 1400, 1200), GBitmap()));
       },
       [](cairo_t* cr) {
         cairo_rectangle(cr, 800, 200, 600, 800), CairoFill(cr);
         // The image's ink, painted with the brush; its white leaves the page.
         cairo_rectangle(cr, 600, 400, 400, 800), CairoFill(cr);
       }},
  };
  return cases;
}

// Whether two colours are within the tolerance.
bool Near(uint32_t a, uint32_t b) {
  // Each channel may differ by 64. That takes up small differences in converting colours, while
  // the blue, red, black and white used here stay well apart.
  return std::abs(zktest::Red(a) - zktest::Red(b)) <= 64 && std::abs(zktest::Green(a) - zktest::Green(b)) <= 64 &&
         std::abs(zktest::Blue(a) - zktest::Blue(b)) <= 64;
}

// Each graphic and attribute drawn through the back end and rendered by
// Ghostscript matches cairo's rendering of the same drawing: every pixel of
// either has a match in the other within one pixel (the two renderers set
// edge pixels by rules of their own). Set ZK_DUMP_PNG and ZK_PS_DUMP to a
// folder with a final slash to keep the pictures and the jobs.
TEST(PSDrawGs, GhostscriptRendersWhatCairoDrawsOfTheSameGraphics) {
  const std::vector<RenderCase>& cases = RenderCases();
  std::vector<std::string> jobs;
  for (const RenderCase& c : cases) {
    // Colour on, no extra document settings, and the printable origin moved so that it falls on a
    // whole pixel of the comparison.
    Page page(true, {}, kRenderOrigin);
    c.draw(*page.ps);
    jobs.push_back(page.Job());
    if (const char* dump = std::getenv("ZK_PS_DUMP")) {
      if (FILE* f = std::fopen((std::string(dump) + c.name + ".ps").c_str(), "wb")) {
        std::fwrite(jobs.back().data(), 1, jobs.back().size(), f);
        std::fclose(f);
      }
    }
  }
  // The jobs are collected first and handed over together; the results come back one for each job
  // and in their order.
  const std::vector<zktest::GsResult> results = zktest::RunGhostscriptJobs(jobs, kRenderDpi);
  ASSERT_EQ(results.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const RenderCase& c = cases[i];
    const zktest::GsResult& result = results[i];
    ASSERT_EQ(result.exitCode, 0) << c.name << "\n" << result.messages;
    ASSERT_EQ(result.pages.size(), 1u) << c.name << "\n" << result.messages;
    const zktest::GsPage& gs = result.pages[0];
    // Made the size of the page Ghostscript rendered, so that both can be compared pixel by pixel.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gs.width, gs.height);
    cairo_t* cr = cairo_create(surface);
    // A new surface of this format is black, so it is painted white like paper.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Whole pixels and no blended edges, as the comparison looks for matching colours.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // First the scale, then the shift, so that the origin is counted in dots: 152 dots are 38
    // pixels at 150 dpi.
    cairo_scale(cr, kRenderDpi / 600.0, kRenderDpi / 600.0);
    cairo_translate(cr, kRenderOrigin, kRenderOrigin);
    c.cairo(cr);
    cairo_destroy(cr);
    // Makes sure that all drawing has reached the memory before it is read directly.
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto want = [&](int x, int y) {
      uint32_t p;
      std::memcpy(&p, data + y * stride + 4 * x, 4);
      // The top byte of a pixel in this format is unused and may hold anything, so it is cut off
      // on both sides.
      return p & 0xFFFFFF;
    };
    const auto got = [&](int x, int y) { return gs.pixels[size_t(y) * size_t(gs.width) + size_t(x)] & 0xFFFFFF; };
    // Whether the picture has a pixel near colour within one pixel of (x, y).
    const auto matched = [&](const std::function<uint32_t(int, int)>& picture, int x, int y, uint32_t colour) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int px = x + dx, py = y + dy;
          // The bounds are checked before the picture is asked, since at the rim some neighbours
          // lie outside it.
          if (px >= 0 && py >= 0 && px < gs.width && py < gs.height && Near(picture(px, py), colour)) return true;
        }
      }
      return false;
    };
    int inked = 0, off = 0;
    std::string first;
    for (int y = 0; y < gs.height; ++y) {
      for (int x = 0; x < gs.width; ++x) {
        const uint32_t w = want(x, y), g = got(x, y);
        // Counted on cairo's side, to show that the drawing is not blank; two empty pages would
        // match perfectly.
        inked += w != 0xFFFFFF;
        if (w == g || Near(w, g)) continue;
        // Looked for in both directions. What Ghostscript drew must be near in cairo's picture and
        // the other way round, or a line missing from one of them could pass.
        if (!matched(want, x, y, g) || !matched(got, x, y, w)) {
          // The place of the first mismatch is kept for the message.
          if (off++ == 0) first = std::to_string(x) + "," + std::to_string(y);
        }
      }
    }
    if (const char* dump = std::getenv("ZK_DUMP_PNG")) {
      cairo_surface_write_to_png(surface, (std::string(dump) + c.name + ".cairo.png").c_str());
      // The surface works on the result's own pixels without a copy. Cairo wants them writable,
      // but writing the file only reads them.
      cairo_surface_t* seen = cairo_image_surface_create_for_data(
          reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(gs.pixels.data())), CAIRO_FORMAT_RGB24, gs.width,
          gs.height, gs.width * 4);
      cairo_surface_write_to_png(seen, (std::string(dump) + c.name + ".gs.png").c_str());
      cairo_surface_destroy(seen);
    }
    // Must stay after the loops and the dump, since the pixel pointer used above belongs to the
    // surface.
    cairo_surface_destroy(surface);
    EXPECT_GT(inked, 1000) << c.name;
    // A few pixels at the sharpest tips and dash ends may still differ.
    EXPECT_LE(off, 32) << c.name << ": " << off << " pixels, first at " << first;
  }
}

// The printer keeps the direction of the last arc: a chord or pie after an
// arc drawn the other way sets it back first, and only then.
TEST(PSDraw, ChordsAndPiesSetTheArcDirectionBackAfterAnArcTheOtherWay) {
  // One page for all four steps, as the point is what the back end remembers from one shape to the
  // next.
  Page page;
  GCountedPtr arc(BoxShape(GRect(0, 0, 100, 50), {100, 25}, {0, 25}, 0));
  GCountedPtr chord(BoxShape(GRect(0, 0, 100, 50), {100, 25}, {0, 25}, 1));
  page.ps->HandleChord(static_cast<GCommand*>(chord.Get()));
  // The printer starts out with direction 1, so a chord that wants it writes no flag.
  EXPECT_EQ(page.Take(), "O\r\n100 25 0 25 0 0 100 50 b C\r\nP\r\n");
  page.ps->HandleArc(static_cast<GCommand*>(arc.Get()));
  // The arc brings its own flag, 0, within its line, and that stays in force afterwards.
  EXPECT_EQ(page.Take(), "O\r\n0 a 100 25 0 25 0 0 100 50 b A\r\nP\r\n");
  page.ps->HandlePie(static_cast<GCommand*>(chord.Get()));
  // The pie wants direction 1 again, so "1 a" goes out on a line of its own before its points. The
  // chord after it finds the direction right and writes none.
  EXPECT_EQ(page.Take(), "O\r\n1 a\r\n100 25 0 25 0 0 100 50 b AA\r\nP\r\n");
  page.ps->HandleChord(static_cast<GCommand*>(chord.Get()));
  EXPECT_EQ(page.Take(), "O\r\n100 25 0 25 0 0 100 50 b C\r\nP\r\n");
}

}  // namespace psdraw_test
}  // namespace
