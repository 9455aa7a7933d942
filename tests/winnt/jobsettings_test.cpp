// What a user asks of a job through the device mode - print quality and
// colour - reaches the rendering surface the engine is told of and the
// printer commands alike: the engine host drives libZKGR3.so over the
// reference printer's own settings, as zkprint does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"
#include "services/devmode.h"
#include "support/pcl5reader.h"
#include "support/pclraster.h"
#include "support/rendjob.h"

namespace {
namespace jobsettings_test {

struct JobCase {
  const char* name;
  int16_t quality;  // dmPrintQuality; 0 leaves the printer's default
  bool mono;        // dmColor monochrome
  int16_t mode;     // graphics mode: 1 vector, 2 raster
  ULONG dpi;
};

// The model's print qualities: draft -1 (300 dpi), normal -3 and best -4
// (600 dpi); its default is normal quality in colour.
const JobCase kCases[] = {
    {"default", 0, false, 1, 600},
    {"draft", -1, false, 1, 300},
    {"normal", -3, false, 1, 600},
    {"best", -4, false, 1, 600},
    {"mono", 0, true, 1, 600},
    {"draft mono", -1, true, 1, 300},
    {"raster", 0, false, 2, 600},
    {"raster draft", -1, false, 2, 300},
    {"raster mono", 0, true, 2, 600},
    {"raster draft mono", -1, true, 2, 300},
};

class JobSettings : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobSettings, SurfaceAndPrinterAgree) {
  const JobCase& c = GetParam();
  std::vector<zktest::FieldChange> fields;
  if (c.quality != 0) fields.push_back({zkdm::DM_PRINTQUALITY, zkdm::kPrintQuality, c.quality});
  if (c.mono) fields.push_back({zkdm::DM_COLOR, zkdm::kColor, 1});
  zktest::RenderingJob job;
  const std::vector<uint8_t> dm = job.DevMode(zktest::GraphicsSettings(c.mode), fields);
  ASSERT_FALSE(dm.empty());
  ASSERT_TRUE(job.Open(dm)) << job.Host().Failure();
  zkeng::Host& host = job.Host();
  const GDIINFO gdi = host.GdiInfo();

  // The engine's resolution, and a letter page measured in it.
  EXPECT_EQ(gdi.ulLogPixelsX, c.dpi);
  EXPECT_EQ(gdi.ulLogPixelsY, c.dpi);
  EXPECT_EQ(gdi.szlPhysSize.cx, LONG(c.dpi * 17 / 2));
  EXPECT_EQ(gdi.szlPhysSize.cy, LONG(c.dpi * 11));
  EXPECT_LE(gdi.ulHorzRes, ULONG(gdi.szlPhysSize.cx));
  EXPECT_GE(gdi.ulHorzRes, c.dpi * 15 / 2);
  EXPECT_EQ(gdi.denStyleStep, c.dpi / 25);
  // Colour: 24 bits and more than a palette's colours; else at most 256.
  EXPECT_EQ(gdi.cBitsPixel == 24, !c.mono) << gdi.cBitsPixel;
  EXPECT_EQ(gdi.ulNumColors > 256, !c.mono) << gdi.ulNumColors;

  ASSERT_TRUE(host.StartDoc(u"Settings")) << host.Failure();
  ASSERT_TRUE(host.StartPage()) << host.Failure();
  zkeng::PathSpec square;
  square.Rectangle(100, 100, 400, 300);
  ASSERT_TRUE(host.FillPath(square, nullptr, zkeng::BrushSpec::Solid(0x2050D0))) << host.Failure();
  ASSERT_TRUE(host.EndPage()) << host.Failure();
  ASSERT_TRUE(host.EndDoc()) << host.Failure();
  host.Disable();

  const zktest::PclReading reading = zktest::ReadPcl(job.JobBytes());
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  const std::string resolution = "@PJL SET RESOLUTION=" + std::to_string(c.dpi);
  EXPECT_NE(std::find(reading.pjl.begin(), reading.pjl.end(), resolution), reading.pjl.end()) << resolution;
  EXPECT_EQ(reading.unitOfMeasure, int32_t(c.dpi));
  EXPECT_EQ(reading.rasterResolution, int32_t(c.dpi));
  // Monochrome print mode for a job that is not in colour.
  const auto texts = reading.CommandTexts();
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "&b1M") != texts.end(), c.mono);
  if (c.mode == 1) return;

  // The bands are the surface's pixels, at the depth the engine was told
  // of; the back end may leave out what lies beyond its printable area.
  const zktest::PclRaster raster = zktest::DecodeRaster(reading);
  ASSERT_TRUE(raster.error.empty()) << raster.error;
  ASSERT_FALSE(raster.images.empty());
  int64_t rows = 0;
  for (const zktest::PclRasterImage& band : raster.images) {
    EXPECT_LE(band.width, int32_t(gdi.ulHorzRes));
    EXPECT_GT(band.width, int32_t(gdi.ulHorzRes * 9 / 10));
    EXPECT_EQ(zktest::PclPaletteBits(band.palette) == 24, !c.mono) << band.palette;
    rows += int64_t(band.rows.size());
  }
  EXPECT_LE(rows, int64_t(gdi.ulVertRes));
  EXPECT_GT(rows, int64_t(gdi.ulVertRes * 9 / 10));
}

INSTANTIATE_TEST_SUITE_P(Device, JobSettings, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<JobCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace jobsettings_test
}  // namespace
