// Procedure set 0 checked by Ghostscript: each operator draws a small page
// through the writer's emitters, gs renders it at 72 dpi (one pixel a
// point, page space from the top left) and probes read the colours where
// the drawing must and must not be. The error handler prints its page for
// a job that fails on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/gsrun.h"
#include "postscript/pslib.h"
#include "postscript/psprocs.h"
#include "pssink.h"

namespace {
namespace psprocs_test {

using zktest::GsResult;
using zktest::RunGhostscript;
using zktest::WriterFixture;

// White is also the colour of bare paper, so a white probe shows that no visible ink reached that
// spot. It cannot tell an unpainted pixel from one painted white.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;

// A pixel of the rendered page and the colour expected there; y grows downward. A case needs
// probes outside the shape as well as inside, or a drawing that floods the page would pass.
struct Probe {
  int x;
  int y;
  uint32_t rgb;
};

// The name becomes part of the test's name. The draw function gets a writer whose page is already
// open with its coordinates set, and must leave ending the page to OnePage.
struct DrawCase {
  const char* name;
  std::function<void(GPSLibWriter&)> draw;
  std::vector<Probe> probes;
};

// One letter-size page in page space of 72 units an inch.
std::string OnePage(const std::function<void(GPSLibWriter&)>& draw) {
  WriterFixture f;
  GPSLibWriter& w = f.writer;
  w.SetPageSize(612, 792);
  w.WriteProlog(false);
  w.BeginPage();
  // With 72 units an inch, a unit equals a pixel at the 72 dpi the cases are rendered at, so
  // probes use the same numbers as the drawing calls. This has to come before draw.
  w.WritePageSetupCoordinates(72, 72);
  draw(w);
  w.EndPage();
  w.WriteTrailer(false);
  return f.Take();
}

// Compares channel by channel, so a large error in one channel is not hidden by the other two. A
// grey of 47 still counts as black, one of 48 does not.
bool Near(uint32_t a, uint32_t b) {
  return std::abs(zktest::Red(a) - zktest::Red(b)) < 48 &&
         std::abs(zktest::Green(a) - zktest::Green(b)) < 48 &&
         std::abs(zktest::Blue(a) - zktest::Blue(b)) < 48;
}

// Sends a whole image as one block starting at row 0. It goes between ImageHeader and ImageEnd.
// The decoder is asked of the writer, so the same helper also serves the case that switches to
// ASCII85.
void Hex(GPSLibWriter& w, const std::vector<uint8_t>& data, int32_t width, int32_t rows) {
  // The length counts the raw bytes, before any text encoding, and is set before the block that
  // announces the data.
  w.SetDataLength(static_cast<uint32_t>(data.size()));
  w.ImageBlock(0, rows, 0, w.DataDecoder());
  (void)width;
  w.BeginData(false);
  w.WriteData(data.data(), static_cast<uint32_t>(data.size()));
  w.EndData(0, true);
}

// Built on the first call and kept for the whole run, so suite registration, test names and test
// bodies all index the same table. A new entry becomes a test with no other change.
const std::vector<DrawCase>& Cases() {
  static const std::vector<DrawCase> cases = {
      {"RectanglePaintedWithBrush",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushColor(255, 0, 0);
         // Size comes before position: 100 wide and 50 high at (100,100), so it ends at y 150 and
         // the probe at y 160 is white.
         w.Rectangle(100, 50, 100, 100);
       },
       {{150, 125, kRed}, {90, 125, kWhite}, {150, 160, kWhite}, {205, 125, kWhite}}},
      {"RectanglePathThenPaintWithPenOutline",
       [](GPSLibWriter& w) {
         w.BrushGray(255);
         w.PenColor(0, 0, 255);
         // The outline straddles the edge, 5 units to each side. The left edge at x 100 is
         // therefore blue from 95 to 105, and the probe at 80 is clear of it.
         w.LineWidth(10);
         w.RectanglePath(200, 200, 100, 100);
         w.Paint();
       },
       {{100, 200, kBlue}, {200, 200, kWhite}, {300, 150, kBlue}, {80, 200, kWhite}}},
      {"EllipseFillsItsBox",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushColor(0, 0, 255);
         // These are the corners of the box, unlike the size and position of Rectangle. The centre
         // is (200,150) with radii 100 and 50, so (200,195) is inside while the box corner at
         // (105,105) is not.
         w.Ellipse(100, 100, 300, 200);
         w.Paint();
       },
       {{200, 150, kBlue}, {105, 105, kWhite}, {295, 150, kBlue}, {200, 195, kBlue}}},
      {"ChordClosesTheLowerHalf",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushGray(0);
         w.WriteString("0 a\r\n");
         // The first two points are the ends of the arc, (300,200) and (100,200); the last two are
         // the corners of the circle's box. The arc runs through the bottom, so (200,260) is
         // filled and (200,140) is not.
         w.Chord(300, 200, 100, 200, 100, 100, 300, 300);
         w.Paint();
       },
       {{200, 260, kBlack}, {200, 140, kWhite}, {110, 210, kBlack}}},
      {"PieIsAQuarterFromTheCentre",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushGray(0);
         w.WriteString("0 a\r\n");
         // The arc goes from the right (300,200) to the bottom (200,300) around the centre
         // (200,200). The four probes take one quadrant each, and only the lower right may be
         // black.
         w.Pie(300, 200, 200, 300, 100, 100, 300, 300);
         w.Paint();
       },
       {{240, 240, kBlack}, {160, 160, kWhite}, {160, 240, kWhite}, {240, 160, kWhite}}},
      {"ArcStrokesWithThePen",
       [](GPSLibWriter& w) {
         w.BrushNull();
         w.PenGray(0);
         w.LineWidth(8);
         // The same end points and box as the chord, but left open. A closing line would cross
         // (200,200), so the white probe there shows that none is drawn.
         w.Arc(0, 300, 200, 100, 200, 100, 100, 300, 300);
         w.Paint();
       },
       {{200, 300, kBlack}, {200, 100, kWhite}, {200, 200, kWhite}}},
      {"RoundRectangleLeavesItsCorners",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushGray(0);
         w.RoundRectangle(100, 100, 300, 200, 80, 80);
         w.Paint();
       },
       {{200, 150, kBlack}, {102, 102, kWhite}, {200, 103, kBlack}, {298, 198, kWhite}}},
      {"PolylineReadsItsPoints",
       [](GPSLibWriter& w) {
         w.BrushNull();
         w.PenGray(0);
         w.LineWidth(6);
         const int32_t points[] = {100, 400, 300, 400, 300, 500};
         w.PolyLine(points, 3);
         w.Paint();
       },
       {{200, 400, kBlack}, {200, 420, kWhite}, {300, 450, kBlack}, {250, 450, kWhite}}},
      {"BezierFromTheCurrentPoint",
       [](GPSLibWriter& w) {
         w.BrushNull();
         w.PenGray(0);
         w.LineWidth(6);
         w.MoveLine(100, 500);
         const int32_t points[] = {150, 500, 250, 500, 300, 500};
         // The current point (100,500) is the start and the three points are two controls and the
         // end. All lie on y 500, so the curve is a straight line that stops at x 300, short of
         // the probe at 320.
         w.PolyBezier(points, 3);
         w.Paint();
       },
       {{200, 500, kBlack}, {200, 520, kWhite}, {320, 500, kWhite}}},
      {"PointsWithoutPenMakeAFilledPolygon",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushColor(0, 255, 0);
         w.MoveLine(100, 600);
         w.MoveLine(300, 600);
         w.MoveLine(200, 700);
         w.ClosePath();
         w.Paint();
       },
       {{200, 630, kGreen}, {120, 690, kWhite}, {200, 590, kWhite}}},
      {"ScanLinePaintsItsRuns",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushGray(0);
         // Pairs of gap and length, counted as 2 pairs. From x 100 the first run covers 100 to
         // 150, then a gap of 20 leads to the second, 170 to 200.
         const int32_t runs[] = {0, 50, 20, 30};
         for (int y = 700; y < 710; ++y) w.ScanLine(100, y, runs, 2);
       },
       {{125, 705, kBlack}, {160, 705, kWhite}, {185, 705, kBlack}, {205, 705, kWhite}}},
      {"ClipRectangleLimitsTheFill",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushGray(0);
         w.ClipRectangle(1, 100, 100, 100, 100);
         w.Rectangle(400, 400, 0, 0);
         // Lifts the clip again. Without it the small rectangle at (500,500) would fall outside
         // the clip and its black probe would fail.
         w.InitClip();
         w.Rectangle(20, 20, 500, 500);
       },
       {{150, 150, kBlack}, {50, 50, kWhite}, {250, 150, kWhite}, {510, 510, kBlack}}},
      {"ClipPathEvenOddLeavesTheHole",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushGray(0);
         w.ClipMode(0);
         w.RectanglePath(200, 200, 100, 100);
         w.RectanglePath(100, 100, 150, 150);
         // The inner rectangle lies inside the outer one, so even-odd counts it as outside the
         // clip. The large fill that follows leaves (200,200) white, and (350,350) is beyond both.
         w.ClipPath(2);
         w.Rectangle(400, 400, 0, 0);
       },
       {{120, 120, kBlack}, {200, 200, kWhite}, {350, 350, kWhite}}},
      {"FillModeEvenOddAndWinding",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushGray(0);
         w.FillMode(1);
         w.RectanglePath(200, 200, 100, 100);
         w.RectanglePath(100, 100, 150, 150);
         w.Paint();
         // The same nested pair is drawn again further right with the other rule. Under winding
         // the inner rectangle adds to the outer one instead of cancelling it, so (450,200) is
         // black where (200,200) was white.
         w.FillMode(0);
         w.RectanglePath(200, 200, 350, 100);
         w.RectanglePath(100, 100, 400, 150);
         w.Paint();
       },
       {{120, 120, kBlack}, {200, 200, kWhite}, {370, 120, kBlack}, {450, 200, kBlack}}},
      {"DashLeavesGaps",
       [](GPSLibWriter& w) {
         w.BrushNull();
         w.PenGray(0);
         w.LineWidth(10);
         // From x 100 the line is on to 120, off to 140 and on again to 160, which the probes at
         // 110, 130 and 150 read.
         const int16_t dash[] = {20, 20};
         w.Dash(dash, 2);
         const int32_t points[] = {100, 300, 400, 300};
         w.PolyLine(points, 2);
         w.Paint();
       },
       {{110, 300, kBlack}, {130, 300, kWhite}, {150, 300, kBlack}}},
      {"RasterOperation170PaintsNothing",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushGray(0);
         w.RasterOperation(170);
         w.Rectangle(100, 100, 100, 100);
         // Painting must come back after the operation that paints nothing. The second rectangle
         // also proves that the white at the first is not just a page that failed to draw.
         w.RasterOperation(204);
         w.Rectangle(100, 100, 300, 100);
       },
       {{150, 150, kWhite}, {350, 150, kBlack}}},
      {"GrayImageInHex",
       [](GPSLibWriter& w) {
         w.ColorSpace(0);
         w.PenNull();
         w.MoveLine(100, 100);
         // Two by two samples of 8 bits stretched over 200 by 200 units from the current point, so
         // each sample covers a square of 100.
         w.ImageHeader(0, 8, 2, 2, 200, 200);
         Hex(w, {0, 255, 255, 0}, 2, 2);
         w.ImageEnd();
       },
       {{150, 150, kBlack}, {250, 150, kWhite}, {150, 250, kWhite}, {250, 250, kBlack},
        {90, 150, kWhite}}},
      {"GrayImageInASCII85",
       [](GPSLibWriter& w) {
         w.SetASCII85(true);
         w.ColorSpace(0);
         w.PenNull();
         w.MoveLine(100, 100);
         w.ImageHeader(0, 8, 2, 2, 200, 200);
         Hex(w, {0, 255, 255, 0}, 2, 2);
         w.ImageEnd();
         // Drawn after the image to show that the interpreter stopped reading data at the right
         // byte and went on with the page's operators.
         w.BrushGray(0);
         w.Rectangle(20, 20, 400, 400);
       },
       {{150, 150, kBlack}, {250, 150, kWhite}, {250, 250, kBlack}, {410, 410, kBlack}}},
      {"ImageBlockStartsAtItsRow",
       [](GPSLibWriter& w) {
         w.ColorSpace(0);
         w.PenNull();
         w.MoveLine(100, 100);
         w.ImageHeader(0, 8, 1, 2, 100, 200);
         w.SetDataLength(1);
         // Sends only row 1 of the two. Each row is 100 units high, so the black sample lands at y
         // 200 to 300 and row 0 stays unpainted.
         w.ImageBlock(1, 1, 0, 1);
         w.BeginData(false);
         const uint8_t black = 0;
         w.WriteData(&black, 1);
         w.EndData(0, true);
         w.ImageEnd();
       },
       {{150, 150, kWhite}, {150, 250, kBlack}}},
      {"IndexedColourImage",
       [](GPSLibWriter& w) {
         // Two entries of three bytes: index 0 is red and index 1 is blue.
         const uint8_t palette[] = {255, 0, 0, 0, 0, 255};
         w.IndexedColorSpace(1, 8, palette, 6);
         w.PenNull();
         w.MoveLine(100, 100);
         w.ImageHeader(0, 8, 2, 1, 200, 100);
         Hex(w, {0, 1}, 2, 1);
         w.ImageEnd();
       },
       {{150, 150, kRed}, {250, 150, kBlue}}},
      {"MaskImageInTheBrushColour",
       [](GPSLibWriter& w) {
         w.ColorSpace(0);
         w.PenNull();
         w.BrushColor(0, 0, 255);
         w.RasterOperation(136);
         w.MoveLine(100, 100);
         w.ImageHeader(0, 1, 8, 1, 200, 100);
         // Each bit is 25 units wide. The four 1 bits take the brush colour from x 100 to 200; the
         // four 0 bits leave white from 200 to 300.
         Hex(w, {0xF0}, 8, 1);
         w.ImageEnd();
       },
       {{120, 150, kBlue}, {280, 150, kWhite}}},
      {"RestoreAfterImageKeepsTheBrush",
       [](GPSLibWriter& w) {
         w.ColorSpace(0);
         w.PenNull();
         w.BrushGray(0);
         w.MoveLine(100, 100);
         w.ImageHeader(0, 8, 1, 1, 10, 10);
         Hex(w, {255}, 1, 1);
         // Set while the image is still open. If ImageEnd brought back the earlier graphics state
         // whole, the rectangle would come out black instead of red.
         w.BrushColor(255, 0, 0);
         w.ImageEnd();
         w.Rectangle(100, 100, 300, 300);
       },
       {{350, 350, kRed}}},
      {"PatternBrushTilesItsImage",
       [](GPSLibWriter& w) {
         w.ColorSpace(0);
         w.PenNull();
         // A cell of 20 by 20 units holding 2 by 2 samples, 10 units each. It repeats, so (25,25)
         // reads the same sample as (5,5), and (35,25) the same as (15,5).
         w.PatternHeader(0, 8, 0, 2, 2, 20, 20);
         w.SetDataLength(4);
         w.PatternBlock(0, 2, 0, 1);
         w.BeginData(false);
         const uint8_t cells[] = {0, 255, 255, 0};
         w.WriteData(cells, 4);
         w.EndData(0, true);
         w.BrushPattern();
         w.Rectangle(200, 200, 0, 0);
       },
       {{5, 5, kBlack}, {15, 5, kWhite}, {5, 15, kWhite}, {25, 25, kBlack}, {35, 25, kWhite},
        {250, 250, kWhite}}},
      {"OneBitPatternOpaqueAndTransparent",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushColor(255, 0, 0);
         w.Rectangle(200, 100, 0, 0);
         w.ColorSpace(0);
         w.Transparency(1);
         // Eight bits across 80 units give 10 units a bit: the 1 bits cover x 0 to 40 of each
         // cell, the 0 bits 40 to 80. The 0 bits print black in both modes.
         w.PatternHeader(0, 1, 1, 8, 1, 80, 10);
         w.SetDataLength(1);
         w.PatternBlock(0, 1, 0, 1);
         w.BeginData(false);
         const uint8_t bits = 0xF0;
         w.WriteData(&bits, 1);
         w.EndData(0, true);
         w.BrushPattern();
         w.Rectangle(160, 20, 0, 0);  // the red shows through the 1 bits
         w.Transparency(0);
         w.Rectangle(160, 20, 0, 50);  // the cell is filled first
       },
       {{20, 10, kRed}, {60, 10, kBlack}, {20, 60, kWhite}, {60, 60, kBlack}, {180, 10, kRed}}},
      {"TranslateRotateScale",
       [](GPSLibWriter& w) {
         w.PenNull();
         w.BrushGray(0);
         w.Translate(300, 300);
         // The turn sends x down the page and y to the left, so the shape covers x 280 to 300 and
         // y 300 to 400. Unturned it would cover (350,310), which must be white.
         w.Rotate(90.0f);
         w.Scale(2.0f, 1.0f);
         w.Rectangle(50, 20, 0, 0);  // 100 by 20 turned: 20 wide, 100 down
       },
       {{290, 350, kBlack}, {350, 310, kWhite}, {290, 410, kWhite}}},
  };
  return cases;
}

class PSOperatorDrawing : public testing::TestWithParam<size_t> {};

// Renders one case in its own Ghostscript run. The checks on exit code and page count are fatal
// because the probes read the first page; probe failures are not, so a run reports each wrong
// pixel.
TEST_P(PSOperatorDrawing, GhostscriptDrawsWhatTheOperatorMeans) {
  const DrawCase& c = Cases()[GetParam()];
  const GsResult r = RunGhostscript(OnePage(c.draw), 72);
  ASSERT_EQ(r.exitCode, 0) << r.messages;
  ASSERT_EQ(r.pages.size(), 1u) << r.messages;
  const zktest::GsPage& page = r.pages[0];
  ASSERT_EQ(page.width, 612);
  for (const Probe& p : c.probes) {
    const uint32_t got = page.At(p.x, p.y);
    // The coordinates print in decimal; std::hex stays in force after it, so both colours print in
    // hexadecimal.
    EXPECT_TRUE(Near(got, p.rgb)) << "at " << p.x << "," << p.y << " got " << std::hex << got
                                  << " wanted " << p.rgb;
  }
}

// GoogleTest takes only letters, digits and underscores here and needs names unique within the
// suite, so the names in the table must keep to that.
std::string CaseName(const testing::TestParamInfo<size_t>& info) {
  return Cases()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Each, PSOperatorDrawing, testing::Range<size_t>(0, Cases().size()),
                         CaseName);

// ------------------------------------------------------------ error page

TEST(PSErrorHandler, PrintsItsPageForAFailedJob) {
  WriterFixture f;
  GPSLibWriter& w = f.writer;
  // Asked for before the prolog is written, as the other settings are.
  w.SetErrorHandler(true);
  w.SetPageSize(612, 792);
  w.WriteProlog(false);
  w.BeginPage();
  // The 12 is an operand left on the stack when the unknown name fails, so the operator stack is
  // not empty at the error.
  w.WriteString("12 zkfails\r\n");
  w.EndPage();
  w.WriteTrailer(false);
  const GsResult r = RunGhostscript(f.Take(), 72, true);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.text.find("ERROR: undefined"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("OFFENDING COMMAND: zkfails"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("OPERATOR STACK :"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("VIRTUAL MEMORY:"), std::string::npos) << r.text;
}

TEST(PSErrorHandler, WithoutItAFailedJobPrintsNoErrorPage) {
  WriterFixture f;
  GPSLibWriter& w = f.writer;
  w.SetPageSize(612, 792);
  w.WriteProlog(false);
  w.BeginPage();
  w.WriteString("zkfails\r\n");
  w.EndPage();
  w.WriteTrailer(false);
  const GsResult r = RunGhostscript(f.Take(), 72, true);
  // Confirms that the job did fail; otherwise the missing error text would prove nothing.
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.text.find("OFFENDING COMMAND"), std::string::npos) << r.text;
}

// ------------------------------------------------------- bodies' framing

TEST(PSProcSetBodies, EndAsTheResourceLinesNeed) {
  const GPSProcSet* standard = PSProcSet(0);
  const GPSProcSet* win35 = PSProcSet(1);
  // Fatal, since both pointers are dereferenced below.
  ASSERT_TRUE(standard && win35);
  EXPECT_EQ(PSProcSet(2), nullptr);
  const std::string s0(standard->body, standard->length);
  const std::string s1(win35->body, win35->length);
  const std::string e(PSErrorHandler().body, PSErrorHandler().length);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(s0.rfind("200 dict dup begin", 0), 0u);
  // The body ends in a space rather than a line end, so the tail is compared byte for byte, space
  // included.
  EXPECT_EQ(s0.substr(s0.size() - 8), "end def ");
  EXPECT_EQ(s1.rfind("94 dict def MS_Win35_Proc begin", 0), 0u);
  EXPECT_EQ(s1.substr(s1.size() - 5), "end\r\n");
  EXPECT_EQ(e.substr(e.size() - 4), "end ");
  // Every line ends with CR LF.
  for (const std::string* body : {&s0, &s1, &e}) {
    for (size_t i = 0; i < body->size(); ++i) {
      if ((*body)[i] == '\n') {
        // Stops at the first bare LF and reports its byte offset in the body.
        ASSERT_EQ((*body)[i - 1], '\r') << i;
      }
    }
  }
}

}  // namespace psprocs_test
}  // namespace
