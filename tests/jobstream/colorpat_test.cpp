// The watermark colour's dither pattern: how many pixels a colour draws,
// where the first ones fall, and the two-colour palette.
#include <gtest/gtest.h>

#include <bit>

#include "config/color.h"
#include "config/palette.h"
#include "jobstream/colorpat.h"

namespace {
namespace colorpat_test {

int DrawnPixels(const GBitmap& bitmap) {
  int drawn = 0;
  for (uint32_t i = 0; i < bitmap.GetDataSize(); ++i)
    drawn += 8 - std::popcount(bitmap.GetData()[i]);
  return drawn;
}

const GRGBColor* Entry(const GBitmap& bitmap, uint32_t index) {
  const GPaletteTable* palette = bitmap.GetPalette();
  return palette && index < palette->GetCount() ? dynamic_cast<const GRGBColor*>(palette->At(index))
                                                : nullptr;
}

TEST(ColorPattern, DrawsAsManyPixelsAsTheColourIsDarkInItsPureChannels) {
  struct Case {
    uint8_t r, g, b;
    int drawn;
    uint8_t inkR, inkG, inkB;
  };
  const Case cases[] = {
      {255, 232, 232, 28, 255, 0, 0},  // level 23
      {255, 255, 255, 0, 255, 255, 255}, {0, 0, 0, 256, 0, 0, 0},
      {0, 255, 255, 256, 0, 255, 255},  // level 255 takes every threshold
      {200, 255, 10, 244, 0, 255, 0},   // level 245
      {255, 255, 254, 3, 255, 255, 0},  // level 1: the lowest threshold is 1
      {255, 255, 253, 5, 255, 255, 0},  // level 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    const GBitmap bitmap = MakeColorPatternBitmap(c.r, c.g, c.b);
    ASSERT_FALSE(bitmap.IsNull());
    EXPECT_EQ(bitmap.GetBounds(), GRect(0, 0, 16, 16));
    EXPECT_EQ(bitmap.GetBitsPerPixel(), 1u);
    EXPECT_EQ(bitmap.GetRowAlignment(), 1u);
    EXPECT_EQ(bitmap.IsBottomUp(), 0);
    ASSERT_EQ(bitmap.GetDataSize(), 32u);
    EXPECT_EQ(DrawnPixels(bitmap), c.drawn);
    const GRGBColor* ink = Entry(bitmap, 0);
    const GRGBColor* white = Entry(bitmap, 1);
    ASSERT_NE(ink, nullptr);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(ink->GetRed(), c.inkR);
    EXPECT_EQ(ink->GetGreen(), c.inkG);
    EXPECT_EQ(ink->GetBlue(), c.inkB);
    EXPECT_EQ(white->GetRed(), 255);
    EXPECT_EQ(white->GetGreen(), 255);
    EXPECT_EQ(white->GetBlue(), 255);
  }
}

// The lightest colours draw the pixels whose thresholds are lowest; the
// leftmost pixel of a row is the high bit of its first byte.
TEST(ColorPattern, TheFirstPixelsFollowTheThresholdTable) {
  const GBitmap bitmap = MakeColorPatternBitmap(254, 255, 255);  // level 1
  ASSERT_EQ(bitmap.GetDataSize(), 32u);
  const uint8_t* bits = bitmap.GetData();
  for (int row = 0; row < 16; ++row) {
    SCOPED_TRACE(row);
    // Threshold 1 sits at (4, 1), (12, 1) and (12, 9).
    const uint8_t first = row == 4 || row == 12 ? 0xBF : 0xFF;
    const uint8_t second = row == 12 ? 0xBF : 0xFF;
    EXPECT_EQ(bits[row * 2], first);
    EXPECT_EQ(bits[row * 2 + 1], second);
  }
}

}  // namespace colorpat_test
}  // namespace
