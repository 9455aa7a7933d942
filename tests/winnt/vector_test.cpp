// Vector graphics end to end: libZKGR3.so, loaded by the engine host with
// the reference printer in graphics mode 1, turns drawing calls into GL/2;
// the job file, decoded by the test-side reader and interpreter, draws the
// same geometry again.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"
#include "platform/spooler/winspool.h"
#include "support/bytes.h"
#include "support/gl2interp.h"
#include "support/pcl5reader.h"
#include "support/refstore.h"

namespace {
namespace vector_test {

using zkeng::BrushSpec;
using zkeng::ClipSpec;
using zkeng::PathSpec;
using zkeng::PenSpec;
using zktest::Gl2Mark;
using zktest::Gl2MarkKind;
using zktest::Gl2Point;

// FIX is 28.4 fixed point, sixteen steps to a pixel, so 100 pixels become 1600. Path points go
// through here, while RECTL corners and PathSpec::Rectangle take plain pixels.
FIX Fix(LONG pixels) { return pixels * 16; }

// Renders a decoded page as text for failure messages: one line for a mark's attributes, then one
// line for each outline, starting at its first point. No check depends on this format.
std::string Describe(const zktest::Gl2Drawing& drawing) {
  std::ostringstream out;
  for (const Gl2Mark& m : drawing.marks) {
    out << "mark " << int(m.kind) << " rule " << m.fillRule << " width " << m.line.width << " user "
        << m.line.userType << " cap " << m.line.cap << " join " << m.line.join << " window "
        << m.window.set << " " << m.window.x1 << "," << m.window.y1 << "," << m.window.x2 << ","
        << m.window.y2 << "\n";
    for (const auto& o : m.outlines) {
      out << "  (" << o.start.x << "," << o.start.y << ")";
      for (const auto& s : o.segments) {
        // Control points appear only for curves, ahead of the end point.
        if (s.curve)
          out << " C(" << s.c1.x << "," << s.c1.y << " " << s.c2.x << "," << s.c2.y << ")";
        out << " (" << s.to.x << "," << s.to.y << ")";
      }
      out << "\n";
    }
  }
  return out.str();
}

// Keeps one document open for the whole test. SetUp leaves the host ready for StartPage, the test
// draws its pages, and Finish closes the document and hands back what the printer would draw.
class VectorGraphics : public ::testing::Test {
 protected:
  void SetUp() override {
    // The steps build on each other: the store describes the device, the library must be loaded to
    // enable it, and a document needs an enabled device. A fatal failure at any step keeps the
    // test body from running.
    ASSERT_TRUE(reference_.Ok());
    ASSERT_TRUE(host_.Load(zktest::RenderingLibraryPath())) << host_.Failure();
    ASSERT_TRUE(host_.Enable(reference_.Device())) << host_.Failure();
    ASSERT_TRUE(host_.StartDoc(u"Vector")) << host_.Failure();
  }

  // Runs even when SetUp stopped half way, so the host can be unloaded here at any stage of its
  // set-up.
  void TearDown() override { host_.Unload(); }

  // Ends the document and decodes the GL/2 of every page.
  std::vector<zktest::Gl2Drawing> Finish() {
    // Returns one drawing per decoded page, in page order. Since it returns a value, gtest's fatal
    // assertions cannot be used here. After a failure it carries on, and the caller must check the
    // page count before indexing.
    std::vector<zktest::Gl2Drawing> pages;
    EXPECT_TRUE(host_.EndDoc()) << host_.Failure();
    // The file is read after EndDoc, when the job is complete, and the job id is fetched before
    // the device is disabled.
    const std::string bytes = zktest::ReadFile(zkspool::JobFilePath(host_.JobId()));
    host_.Disable();
    const zktest::PclReading reading = zktest::ReadPcl(bytes);
    EXPECT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    for (const zktest::PclPage& page : reading.pages)
      pages.push_back(zktest::InterpretGl2(page.gl2));
    return pages;
  }

  // Declared before the host so that it is destroyed after it: the printer's store outlives the
  // host that was enabled from it.
  zktest::ReferenceStore reference_;
  zkeng::Host host_;
};

// One drawing call a page, and the marks its GL/2 draws.
struct Expected {
  // A rectangle and a general fill are different kinds, so a case also pins which of the two forms
  // the driver chose.
  Gl2MarkKind kind;
  int32_t rule;                                        // fills: the fill rule
  // One inner list per outline, in drawing order. For curves these hold end points only; control
  // points need a check in more.
  std::vector<std::vector<Gl2Point>> outlines;         // their vertices
  std::function<void(const Gl2Mark&)> more = nullptr;  // what else the mark must show
};

// Within a pixel (a GL/2 width in millimetres at 600 dpi, or a unit).
bool Near(double a, double b, double tolerance) { return std::abs(a - b) <= tolerance; }
// One pixel is about 0.0423 mm, so a pen 24 pixels wide should come back as 1.016 mm.
constexpr double kPixelMm = 25.4 / 600;

// draw makes the page's single call and returns whether it succeeded. marks lists everything the
// page may show, in order; an empty list demands a blank page.
struct Case {
  const char* name;
  std::function<bool(zkeng::Host&)> draw;
  std::vector<Expected> marks;
};

// Needs at least one point, as the first is read unconditionally. Closing the figure supplies the
// last edge, so callers don't repeat the starting point: a triangle is given as three points.
PathSpec Polygon(const std::vector<POINTL>& points) {
  PathSpec path;
  path.MoveTo(Fix(points[0].x), Fix(points[0].y));
  for (size_t i = 1; i < points.size(); ++i) path.LineTo(Fix(points[i].x), Fix(points[i].y));
  path.Close();
  return path;
}

// Takes the same pixel lists as Polygon but leaves them unscaled, because the decoded GL/2 is
// compared in pixels.
std::vector<Gl2Point> Points(const std::vector<POINTL>& points) {
  std::vector<Gl2Point> out;
  for (const POINTL& p : points) out.push_back(Gl2Point{double(p.x), double(p.y)});
  return out;
}

// A MIX holds the foreground raster operation in its low byte and the background one in the next.
// R2_COPYPEN is 13, giving 0x0D0D, a plain overwrite for both.
constexpr MIX kCopy = R2_COPYPEN | (R2_COPYPEN << 8);

TEST_F(VectorGraphics, DrawingCallsComeBackAsTheirGeometry) {
  const std::vector<POINTL> triangle{{500, 500}, {700, 500}, {600, 650}};
  // The edges cross, and the centre is wound twice. Even-odd would leave it empty while winding
  // fills it, so the fill rule matters for this shape.
  const std::vector<POINTL> star{{300, 100}, {360, 280}, {200, 170}, {400, 170}, {240, 280}};
  const std::vector<POINTL> outer{{100, 100}, {400, 100}, {400, 400}, {100, 400}};
  // Runs in the same direction as the outer square. The inside is therefore wound twice, and only
  // the even-odd rule makes it a hole.
  const std::vector<POINTL> inner{{200, 200}, {300, 200}, {300, 300}, {200, 300}};
  const std::vector<POINTL> zigzag{{10, 10}, {400, 20}, {300, 200}, {900, 210}};
  // Case i is drawn on page i, and the checks below rely on that pairing. A new case must
  // therefore draw on exactly one page.
  const Case cases[] = {
      {"filled rectangle",
       [](zkeng::Host& h) {
         PathSpec square;
         // Arguments are left, top, right, bottom. The expected outline has five vertices because
         // a rectangle comes back with its first corner repeated, unlike the closed polygons
         // below.
         square.Rectangle(100, 200, 300, 400);
         return h.FillPath(square, nullptr, BrushSpec::Solid(0xFF0000));
       },
       {{Gl2MarkKind::kRectangle,
         0,
         {Points({{100, 200}, {300, 200}, {300, 400}, {100, 400}, {100, 200}})}}}},
      {"triangle, even-odd",
       [&](zkeng::Host& h) {
         return h.FillPath(Polygon(triangle), nullptr, BrushSpec::Solid(0x00FF00));
       },
       {{Gl2MarkKind::kFill, 0, {Points(triangle)}}}},
      {"star, winding",
       [&](zkeng::Host& h) {
         // The mix is spelled out only because the fill mode follows it in the argument list.
         // Without FP_WINDINGMODE the fill rule is 0, as in the triangle case.
         return h.FillPath(Polygon(star), nullptr, BrushSpec::Solid(0x0000FF), kCopy,
                           FP_WINDINGMODE);
       },
       {{Gl2MarkKind::kFill, 1, {Points(star)}}}},
      {"a square with a hole",
       [&](zkeng::Host& h) {
         PathSpec both = Polygon(outer);
         // A second MoveTo starts a new figure in the same path. Both must go out in one fill,
         // since two separate fills would paint over the hole.
         both.MoveTo(Fix(inner[0].x), Fix(inner[0].y));
         for (size_t i = 1; i < inner.size(); ++i) both.LineTo(Fix(inner[i].x), Fix(inner[i].y));
         both.Close();
         return h.FillPath(both, nullptr, BrushSpec::Solid(0x808080));
       },
       {{Gl2MarkKind::kFill, 0, {Points(outer), Points(inner)}}}},
      {"polyline",
       [&](zkeng::Host& h) {
         PathSpec path;
         path.MoveTo(Fix(zigzag[0].x), Fix(zigzag[0].y));
         for (size_t i = 1; i < zigzag.size(); ++i) path.LineTo(Fix(zigzag[i].x), Fix(zigzag[i].y));
         // The path is left open, so the expected stroke ends at the fourth point and has no edge
         // back to the first.
         return h.StrokePath(path, nullptr, BrushSpec::Solid(0), PenSpec{});
       },
       {{Gl2MarkKind::kStroke, 0, {Points(zigzag)}}}},
      {"rectangle under a complex clip",
       [](zkeng::Host& h) {
         PathSpec square;
         square.Rectangle(0, 0, 300, 300);
         // Both rectangles lie inside the square, so the clipped result is the two rectangles
         // themselves. They are expected as two outlines of one fill, no longer as a rectangle
         // mark.
         ClipSpec two = ClipSpec::Rects({RECTL{50, 50, 150, 100}, RECTL{80, 100, 200, 150}});
         return h.FillPath(square, &two, BrushSpec::Solid(0x00FF00));
       },
       {{Gl2MarkKind::kFill,
         0,
         {Points({{50, 50}, {150, 50}, {150, 100}, {50, 100}}),
          Points({{80, 100}, {200, 100}, {200, 150}, {80, 150}})}}}},
      {"line under a complex clip",
       [](zkeng::Host& h) {
         PathSpec line;
         line.MoveTo(0, Fix(75)).LineTo(Fix(300), Fix(75));
         // Right edges are exclusive: the clip from 50 to 100 keeps pixels 50 to 99, and the one
         // from 150 to 200 keeps 150 to 199. The single line therefore comes back as two strokes.
         ClipSpec two = ClipSpec::Rects({RECTL{50, 50, 100, 100}, RECTL{150, 50, 200, 100}});
         return h.StrokePath(line, &two, BrushSpec::Solid(0), PenSpec{});
       },
       {{Gl2MarkKind::kStroke, 0, {Points({{50, 75}, {99, 75}})}},
        {Gl2MarkKind::kStroke, 0, {Points({{150, 75}, {199, 75}})}}}},
      {"dashed line",
       [](zkeng::Host& h) {
         PenSpec dashed;
         // Only the use of a user-defined line type is checked, not the dash lengths. The geometry
         // must stay one unbroken line from 10 to 400, with the gaps left to the printer.
         dashed.dashes = {3, 1};
         PathSpec line;
         line.MoveTo(Fix(10), Fix(10)).LineTo(Fix(400), Fix(10));
         return h.StrokePath(line, nullptr, BrushSpec::Solid(0x0000FF), dashed);
       },
       {{Gl2MarkKind::kStroke,
         0,
         {Points({{10, 10}, {400, 10}})},
         [](const Gl2Mark& m) { EXPECT_TRUE(m.line.userType); }}}},
      {"wide curve, square ends, bevelled corners",
       [](zkeng::Host& h) {
         PenSpec wide;
         wide.geometric = true;
         wide.width = 24;
         wide.cap = ENDCAP_SQUARE;
         wide.join = JOIN_BEVEL;
         PathSpec curve;
         // The curve must arrive as a curve. If it were flattened into short lines, the outline
         // would hold more vertices than the two end points expected.
         curve.MoveTo(Fix(10), Fix(10))
             .BezierTo({Fix(450), Fix(50)}, {Fix(500), 0}, {Fix(550), Fix(30)});
         return h.StrokePath(curve, nullptr, BrushSpec::Solid(0x0000FF), wide);
       },
       {{Gl2MarkKind::kStroke,
         0,
         {Points({{10, 10}, {550, 30}})},
         [](const Gl2Mark& m) {
           EXPECT_FALSE(m.line.userType);
           EXPECT_TRUE(Near(m.line.width, 24 * kPixelMm, kPixelMm)) << m.line.width;
           EXPECT_EQ(m.line.cap, 2);   // square
           EXPECT_EQ(m.line.join, 5);  // bevelled
           // Guards the access to segments[0]. A fatal assertion here leaves only this lambda; the
           // loop over the marks continues.
           ASSERT_EQ(m.outlines[0].segments.size(), 1u);
           const zktest::Gl2Segment& s = m.outlines[0].segments[0];
           EXPECT_TRUE(s.curve);
           EXPECT_EQ(s.c1, (Gl2Point{450, 50}));
           EXPECT_EQ(s.c2, (Gl2Point{500, 0}));
         }}}},
      {"wide line, round ends and corners",
       [&](zkeng::Host& h) {
         PenSpec wide;
         wide.geometric = true;
         wide.width = 10;
         wide.cap = ENDCAP_ROUND;
         wide.join = JOIN_ROUND;
         PathSpec path;
         path.MoveTo(Fix(zigzag[0].x), Fix(zigzag[0].y));
         for (size_t i = 1; i < zigzag.size(); ++i) path.LineTo(Fix(zigzag[i].x), Fix(zigzag[i].y));
         return h.StrokePath(path, nullptr, BrushSpec::Solid(0), wide);
       },
       {{Gl2MarkKind::kStroke,
         0,
         {Points(zigzag)},
         [](const Gl2Mark& m) {
           EXPECT_TRUE(Near(m.line.width, 10 * kPixelMm, kPixelMm)) << m.line.width;
           EXPECT_EQ(m.line.cap, 4);
           EXPECT_EQ(m.line.join, 4);
         }}}},
      {"triangle under a clip rectangle",
       [&](zkeng::Host& h) {
         // The triangle lies wholly outside this clip, yet all its vertices are expected. A single
         // clip rectangle shows up as the mark's window and does not alter the geometry.
         ClipSpec one = ClipSpec::Rects({RECTL{50, 50, 150, 150}});
         return h.FillPath(Polygon(triangle), &one, BrushSpec::Solid(0xFF0000));
       },
       {{Gl2MarkKind::kFill,
         0,
         {Points(triangle)},
         [](const Gl2Mark& m) {
           ASSERT_TRUE(m.window.set);
           // The tolerance of one unit accepts either reading of an edge, so 149 and 150 both pass
           // for the exclusive right side.
           EXPECT_TRUE(Near(m.window.x1, 50, 1) && Near(m.window.y1, 50, 1)) << m.window.x1;
           EXPECT_TRUE(Near(m.window.x2, 150, 1) && Near(m.window.y2, 150, 1)) << m.window.x2;
         }}}},
      {"coordinates beyond 16 bits",
       [](zkeng::Host& h) {
         PathSpec huge;
         // The x values are held to the signed 16-bit range, -100000 becoming -32768 and 100000
         // becoming 32767, while y stays as given. Wrapping instead would move the edges.
         huge.Rectangle(-100000, 10, 100000, 20);
         return h.FillPath(huge, nullptr, BrushSpec::Solid(0xFF0000));
       },
       {{Gl2MarkKind::kRectangle,
         0,
         {Points({{-32768, 10}, {32767, 10}, {32767, 20}, {-32768, 20}, {-32768, 10}})}}}},
      {"paint of stacked rectangles",
       [](zkeng::Host& h) {
         // The rectangles touch along y = 100 between x = 80 and 150. Paint is expected to merge
         // them into one eight-cornered outline, where the clipped fill above kept two.
         return h.Paint(ClipSpec::Rects({RECTL{50, 50, 150, 100}, RECTL{80, 100, 200, 150}}),
                        BrushSpec::Solid(0x00FFFF));
       },
       {{Gl2MarkKind::kFill,
         1,
         {Points({{80, 150},
                  {80, 100},
                  {50, 100},
                  {50, 50},
                  {150, 50},
                  {150, 100},
                  {200, 100},
                  {200, 150}})}}}},
      {"a path without points",
       [](zkeng::Host& h) {
         // The call must succeed and draw nothing. Its page still exists, which keeps pages and
         // cases aligned.
         return h.StrokePath(PathSpec{}, nullptr, BrushSpec::Solid(0), PenSpec{});
       },
       {}},
  };
  // A failed drawing call is recorded and the run goes on, but a failed page start or end stops
  // the test.
  for (const Case& c : cases) {
    ASSERT_TRUE(host_.StartPage()) << c.name << ": " << host_.Failure();
    EXPECT_TRUE(c.draw(host_)) << c.name << ": " << host_.Failure();
    ASSERT_TRUE(host_.EndPage()) << c.name << ": " << host_.Failure();
  }
  const std::vector<zktest::Gl2Drawing> pages = Finish();
  // Makes cases[i] valid below and proves that no page was lost or added.
  ASSERT_EQ(pages.size(), std::size(cases));
  for (size_t i = 0; i < pages.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const zktest::Gl2Drawing& page = pages[i];
    ASSERT_TRUE(page.Ok()) << page.error;
    ASSERT_EQ(page.marks.size(), c.marks.size()) << Describe(page);
    for (size_t m = 0; m < c.marks.size(); ++m) {
      const Gl2Mark& mark = page.marks[m];
      const Expected& want = c.marks[m];
      EXPECT_EQ(mark.kind, want.kind) << Describe(page);
      // Empty for cases with nothing further to check; calling an empty std::function would throw.
      if (want.more) want.more(mark);
      // The rule given for rectangles and strokes is a placeholder and is not compared.
      if (want.kind == Gl2MarkKind::kFill) {
        EXPECT_EQ(mark.fillRule, want.rule);
      }
      ASSERT_EQ(mark.outlines.size(), want.outlines.size()) << Describe(page);
      for (size_t o = 0; o < want.outlines.size(); ++o) {
        // Exact comparison, order included: whole pixels are represented exactly in double, so no
        // tolerance is needed.
        EXPECT_EQ(mark.outlines[o].Vertices(), want.outlines[o]) << "outline " << o << "\n"
                                                                 << Describe(page);
      }
    }
  }
}

}  // namespace vector_test
}  // namespace
