// Pages laid out several to a sheet, read back from the job file as a
// printer places them: every page's drawing lands in its cell, scaled to
// fit, on as many sheets as the pages fill; a scaled page shrinks about the
// sheet's corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/gl2interp.h"
#include "support/pcl5reader.h"
#include "support/pclpage.h"
#include "support/pclplace.h"
#include "support/pclraster.h"
#include "support/rendjob.h"

namespace {
namespace nupjob_test {

// Where the printer's logical page begins on the sheet.
constexpr zktest::PclLogicalInset kInset = zktest::kLetterInset600;

struct Box {
  double left, top, right, bottom;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}

// Each fill of each page, placed on its sheet.
std::vector<std::vector<Box>> Fills(const zktest::PclReading& reading) {
  std::string error;
  std::vector<std::vector<Box>> sheets;
  for (const auto& marks : zktest::PlaceMarks(reading, kInset, error)) {
    std::vector<Box> fills;
    for (const zktest::PlacedMark& mark : marks) {
      if (mark.kind != zktest::Gl2MarkKind::kStroke) fills.push_back({mark.left, mark.top, mark.right, mark.bottom});
    }
    sheets.push_back(fills);
  }
  EXPECT_EQ(error, "");
  return sheets;
}

struct Printed {
  zktest::PclReading reading;
  zktest::PclPlacement place;
};

// Prints pages of one rectangle each, drawn at (0, 0)-(400, 300) of the
// printable area, in vector graphics with the settings changes; with image,
// a picture follows on each page at (1000, 1000)-(1400, 1300).
void Print(int pages, std::vector<zktest::SettingChange> changes, Printed& out, bool image = false) {
  zktest::RenderingJob job;
  changes.push_back({364, 255, 1});
  const std::vector<uint8_t> dm = job.DevMode(changes);
  ASSERT_FALSE(dm.empty());
  ASSERT_TRUE(job.Open(dm)) << job.Host().Failure();
  zkeng::Host& host = job.Host();
  ASSERT_TRUE(host.StartDoc(u"Layout")) << host.Failure();
  for (int page = 0; page < pages; ++page) {
    ASSERT_TRUE(host.StartPage()) << host.Failure();
    zkeng::PathSpec p;
    p.Rectangle(0, 0, 400, 300);
    ASSERT_TRUE(host.FillPath(p, nullptr, zkeng::BrushSpec::Solid(0x000000))) << host.Failure();
    if (image) {
      zkeng::Image picture;
      picture.width = 4;
      picture.height = 3;
      picture.bits.assign(4 * 3 * 4, 0x40);
      ASSERT_TRUE(host.StretchBlt(picture, RECTL{1000, 1000, 1400, 1300}, RECTL{0, 0, 4, 3}, nullptr))
          << host.Failure();
    }
    ASSERT_TRUE(host.EndPage()) << host.Failure();
  }
  ASSERT_TRUE(host.EndDoc()) << host.Failure();
  host.Disable();
  out.reading = zktest::ReadPcl(job.JobBytes());
  ASSERT_TRUE(out.reading.Ok()) << out.reading.error << " at " << out.reading.errorOffset;
  out.place = zktest::PlacePages(out.reading, kInset);
  ASSERT_TRUE(out.place.error.empty()) << out.place.error;
}

// Where the rectangle of a letter page lands when the page is centred in a
// cell at the largest scale that fits: upright (printable origin (150,
// 120), 5100 x 6600) or sideways ((300, 150), 6600 x 5100).
Box InCell(double x, double y, double w, double h, bool sideways = false) {
  const double pw = sideways ? 6600 : 5100, ph = sideways ? 5100 : 6600;
  const double ox = sideways ? 300 : 150, oy = sideways ? 150 : 120;
  const double s = std::min(w / pw, h / ph);
  const double left = x + (w - s * pw) / 2 + ox * s, top = y + (h - s * ph) / 2 + oy * s;
  return {left, top, left + 400 * s, top + 300 * s};
}

void ExpectNear(const Box& got, const Box& want) {
  EXPECT_NEAR(got.left, want.left, 2.0) << got << " want " << want;
  EXPECT_NEAR(got.top, want.top, 2.0) << got << " want " << want;
  EXPECT_NEAR(got.right, want.right, 2.0) << got << " want " << want;
  EXPECT_NEAR(got.bottom, want.bottom, 2.0) << got << " want " << want;
}

// Letter, margins 150, 150, 120, 300 upright; cells 30 apart, 2 inside.
TEST(NupJob, FourPagesFourUpMakeOneSheetWithEachPageInItsCell) {
  Printed p;
  Print(4, {{329, 266, 4}}, p);
  if (HasFatalFailure()) return;
  ASSERT_EQ(p.reading.pages.size(), 1u);
  EXPECT_EQ(p.reading.pages[0].orientation, 0);
  const auto sheets = Fills(p.reading);
  ASSERT_EQ(sheets[0].size(), 4u);
  const double w = (5100 - 30 - 300) / 2 - 4, h = (6600 - 30 - 420) / 2 - 4;
  const double x[] = {152, 152 + w + 30, 152, 152 + w + 30};
  const double y[] = {122, 122, 122 + h + 30, 122 + h + 30};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ExpectNear(sheets[0][i], InCell(x[i], y[i], w, h));
  }
}

// A picture drawn after the page's first graphic keeps the page's place
// and scale: each graphic brings its own graphics state, and the page's
// transform stays in force under it.
TEST(NupJob, PicturesAfterOtherGraphicsLandInTheirPagesCells) {
  Printed p;
  Print(4, {{329, 266, 4}}, p, true);
  if (HasFatalFailure()) return;
  ASSERT_EQ(p.reading.pages.size(), 1u);
  const auto sheets = Fills(p.reading);
  ASSERT_EQ(sheets[0].size(), 4u);
  ASSERT_EQ(p.place.pages.size(), 1u);
  const std::vector<zktest::Gl2Point>& images = p.place.pages[0].images;
  ASSERT_EQ(images.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Box& fill = sheets[0][i];
    const double s = (fill.right - fill.left) / 400;
    EXPECT_NEAR(images[i].x, fill.left + 1000 * s, 2.0);
    EXPECT_NEAR(images[i].y, fill.top + 1000 * s, 2.0);
  }
}

// A sideways document keeps its sideways sheet four up (margins 300 left,
// 120 right, 150 top and bottom).
TEST(NupJob, FourUpSidewaysKeepsTheSheetSideways) {
  Printed p;
  Print(4, {{329, 266, 4}, {362, 265, 90}}, p);
  if (HasFatalFailure()) return;
  ASSERT_EQ(p.reading.pages.size(), 1u);
  EXPECT_EQ(p.reading.pages[0].orientation, 1);
  const auto sheets = Fills(p.reading);
  ASSERT_EQ(sheets[0].size(), 4u);
  const double w = (6600 - 30 - 420) / 2 - 4, h = (5100 - 30 - 300) / 2 - 4;
  const double x[] = {302, 302 + w + 30, 302, 302 + w + 30};
  const double y[] = {152, 152, 152 + h + 30, 152 + h + 30};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ExpectNear(sheets[0][i], InCell(x[i], y[i], w, h, true));
  }
}

// Two up turns the sheet: two portrait pages side by side on a landscape
// sheet (margins 300 left, 120 right, 150 top and bottom).
TEST(NupJob, TwoUpTurnsTheSheetAndThreePagesMakeTwoSheets) {
  Printed p;
  Print(3, {{329, 266, 2}}, p);
  if (HasFatalFailure()) return;
  ASSERT_EQ(p.reading.pages.size(), 2u);
  const auto sheets = Fills(p.reading);
  const double w = (6600 - 30 - 420) / 2 - 4, h = 5100 - 300 - 4;
  const double x[] = {302, 302 + w + 30};
  ASSERT_EQ(sheets[0].size(), 2u);
  ASSERT_EQ(sheets[1].size(), 1u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.reading.pages[i / 2].orientation, 1);
    ExpectNear(sheets[i / 2][i % 2], InCell(x[i % 2], 152, w, h));
  }
}

// Sideways pages two up stand one above the other on an upright sheet.
TEST(NupJob, TwoUpSidewaysTurnsTheSheetUpright) {
  Printed p;
  Print(2, {{329, 266, 2}, {362, 265, 90}}, p);
  if (HasFatalFailure()) return;
  ASSERT_EQ(p.reading.pages.size(), 1u);
  EXPECT_EQ(p.reading.pages[0].orientation, 0);
  const auto sheets = Fills(p.reading);
  ASSERT_EQ(sheets[0].size(), 2u);
  const double w = 5100 - 300 - 4, h = (6600 - 30 - 420) / 2 - 4;
  const double y[] = {122, 122 + h + 30};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ExpectNear(sheets[0][i], InCell(152, y[i], w, h, true));
  }
}

// The printable origin stays where it is, so what the printer can print of
// the page stays inside what it can print of the sheet.
TEST(NupJob, HalfSizeShrinksThePageAboutItsPrintableOrigin) {
  Printed p;
  Print(1, {{0, 269, 50}}, p);
  if (HasFatalFailure()) return;
  ASSERT_EQ(p.reading.pages.size(), 1u);
  const auto sheets = Fills(p.reading);
  ASSERT_EQ(sheets[0].size(), 1u);
  ExpectNear(sheets[0][0], {150, 120, 350, 270});
}

// In the raster modes the bands are drawn at the page's scale: a wide pen
// shrinks with the line it draws, as it does in vector graphics.
TEST(NupJob, HalfSizeRasterPagesDrawWidePensAtHalfWidth) {
  zktest::RenderingJob job;
  std::vector<zktest::SettingChange> changes = zktest::GraphicsSettings(2);
  changes.push_back({0, 269, 50});
  const std::vector<uint8_t> dm = job.DevMode(changes);
  ASSERT_FALSE(dm.empty());
  ASSERT_TRUE(job.Open(dm)) << job.Host().Failure();
  zkeng::Host& host = job.Host();
  ASSERT_TRUE(host.StartDoc(u"Pen")) << host.Failure();
  ASSERT_TRUE(host.StartPage()) << host.Failure();
  zkeng::PathSpec line;
  line.MoveTo(200 * 16, 1000 * 16).LineTo(2200 * 16, 1000 * 16);
  zkeng::PenSpec pen;
  pen.geometric = true;
  pen.width = 40.0f;
  ASSERT_TRUE(host.StrokePath(line, nullptr, zkeng::BrushSpec::Solid(0x000000), pen)) << host.Failure();
  ASSERT_TRUE(host.EndPage()) << host.Failure();
  ASSERT_TRUE(host.EndDoc()) << host.Failure();
  host.Disable();
  const zktest::PclReading reading = zktest::ReadPcl(job.JobBytes());
  ASSERT_TRUE(reading.Ok()) << reading.error;
  const zktest::PclPlacement place = zktest::PlacePages(reading, kInset);
  ASSERT_TRUE(place.error.empty()) << place.error;
  zktest::PclRaster raster = zktest::DecodeRaster(reading);
  ASSERT_TRUE(raster.error.empty()) << raster.error;
  ASSERT_EQ(raster.images.size(), place.pages[0].images.size());
  for (size_t i = 0; i < raster.images.size(); ++i) {
    raster.images[i].x = int32_t(place.pages[0].images[i].x);
    raster.images[i].y = int32_t(place.pages[0].images[i].y);
  }
  zktest::PclCanvas canvas(5100, 6600);
  ASSERT_EQ(zktest::LayImages(raster, reading.rasterResolution, 0, 0, canvas), "");
  const zktest::PclCanvas::Box ink = canvas.InkBox(128);
  EXPECT_NEAR(ink.right - ink.left, 1000, 3);
  EXPECT_NEAR(ink.bottom - ink.top, 20, 2);
}

}  // namespace nupjob_test
}  // namespace
