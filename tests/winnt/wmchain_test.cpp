// The watermark filter in the reference printer's chain: a watermark chosen
// in the job's settings marks every page when the job's services make the
// mark, and leaves the job's bytes as they were when they make none, as the
// rendering device's own services do.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "drawdev.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/paint.h"
#include "jobstream/ptlist.h"
#include "support/gl2interp.h"
#include "support/pcl5reader.h"
#include "support/pclpalette.h"

namespace {
namespace wmchain_test {

using zktest::DrawingDevice;
using zktest::DrawingFixture;

// Every page, the text, 36 points, red on a grey of 128.
GAttributeComposite* Chosen(int16_t mode) {
  auto* group = new GAttributeComposite(379);
  group->Add(new GValueAttribute(mode, 382));
  group->Add(new GValueAttribute(0, 381));
  group->Add(new GStringAttribute("DRAFT", 385));
  group->Add(new GValueAttribute(36, 390));
  group->Add(new GValueAttribute(1, 398));
  group->Add(new GValueAttribute(128, 403));
  return group;
}

// A job of three empty pages on a device set up as asked; its printer
// bytes from the language switch on (the header carries the time).
std::string Job(const std::function<void(DrawingDevice&)>& setUp, int* fontsHeld = nullptr) {
  DrawingFixture fixture;
  setUp(fixture.Device());
  EXPECT_EQ(fixture.Open(1), "");
  for (int page = 2; page <= 3; ++page) {
    EXPECT_TRUE(fixture.Device().SendPage());
    EXPECT_TRUE(fixture.Device().StartPage(fixture.Surface()));
  }
  EXPECT_TRUE(fixture.Close());
  if (fontsHeld) *fontsHeld = fixture.Device().watermarkFontsHeld;
  const std::string& bytes = fixture.Output();
  const size_t language = bytes.find("@PJL ENTER LANGUAGE");
  EXPECT_NE(language, std::string::npos);
  return language == std::string::npos ? bytes : bytes.substr(language);
}

// The mark the services make: a filled rectangle of the colour asked for.
GGraphic* Mark(const GRGBColor& colour) {
  auto* bundle = new GGraphicBundle;
  bundle->SetBrush(new GBrush(new GColorPaint(new GRGBColor(colour))));
  return new GRectangleGraphic(GRect(600, 600, 1800, 1200), bundle);
}

TEST(WatermarkChain, ChosenWatermarkMarksPagesOnlyWhenTheServicesMakeIt) {
  const std::string plain = Job([](DrawingDevice&) {});
  // The rendering device's own services make no mark.
  EXPECT_EQ(Job([](DrawingDevice& d) { d.chosenWatermark.reset(Chosen(0)); }), plain);
  // Settings that leave the mark off.
  int held = -1;
  const std::string off = Job(
      [](DrawingDevice& d) {
        d.chosenWatermark.reset(Chosen(2));
        d.watermarkMaker = Mark;
      },
      &held);
  EXPECT_EQ(off, plain);

  for (const int16_t mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "every page" : "first page");
    const std::string marked = Job(
        [mode](DrawingDevice& d) {
          d.chosenWatermark.reset(Chosen(mode));
          d.watermarkMaker = Mark;
        },
        &held);
    EXPECT_EQ(held, 0) << "each font made is released";
    const zktest::PclReading reading = zktest::ReadPcl(marked);
    ASSERT_TRUE(reading.Ok()) << reading.error;
    ASSERT_EQ(reading.pages.size(), 3u);
    for (size_t p = 0; p < 3; ++p) {
      SCOPED_TRACE(p + 1);
      const zktest::Gl2Drawing drawing = zktest::InterpretGl2(reading.pages[p].gl2);
      ASSERT_TRUE(drawing.Ok()) << drawing.error;
      const bool chosen = mode == 0 || p == 0;
      if (!chosen) {
        EXPECT_TRUE(drawing.marks.empty());
        continue;
      }
      // Filled (the printer's pen edges it too).
      ASSERT_FALSE(drawing.marks.empty());
      EXPECT_EQ(drawing.marks[0].kind, zktest::Gl2MarkKind::kFill);
      // The colour the printer fills it with: red on the grey level.
      const zktest::GL2Instruction* fill = nullptr;
      for (const zktest::GL2Instruction& in : reading.pages[p].gl2) {
        if (in.mnemonic == "FP" && !fill) fill = &in;
      }
      ASSERT_NE(fill, nullptr);
      const zktest::PclPaletteTracker t = zktest::TrackPalettes(zktest::ReadPcl(marked.substr(0, fill->offset)));
      EXPECT_EQ(t.Color(t.pen), (zktest::PclRgb{255, 128, 128}));
    }
  }
}

}  // namespace wmchain_test
}  // namespace
