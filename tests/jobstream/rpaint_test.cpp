// The pattern paint: copies share one record (and so the pattern id a back
// end gave it), the mask flag follows hatches and watermarks, and the
// stored form round-trips.
#include <gtest/gtest.h>

#include "jobstream/bitmap.h"
#include "jobstream/rpaint.h"
#include "support/roundtrip.h"

namespace {
namespace rpaint_test {

GBitmap Stripes() {
  GBitmapDescription d;
  d.ownsData = 1;
  d.dataSize = 8;
  d.data = new uint8_t[8]{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  d.rowAlignment = 1;
  d.bounds = GRect(0, 0, 8, 8);
  d.bitsPerPixel = 1;
  return GBitmap(d);
}

TEST(RasterPaint, CopiesShareTheRecord) {
  GRasterPaint paint(Stripes(), true, false);
  GRasterPaint copy(paint);
  copy.SetPatternId(12);
  EXPECT_EQ(paint.GetPatternId(), 12);
  EXPECT_TRUE(paint.IsHatch());
  EXPECT_TRUE(paint.IsMask());
  EXPECT_TRUE(paint.IsEqualTo(&copy));
  const GRasterPaint watermark(Stripes(), false, true);
  EXPECT_FALSE(watermark.IsHatch());
  EXPECT_TRUE(watermark.IsMask());
  EXPECT_FALSE(GRasterPaint(Stripes(), false, false).IsMask());
  GRasterPaint none;
  EXPECT_EQ(none.GetPatternId(), 0);
  none.SetPatternId(3);
  EXPECT_EQ(none.GetPatternId(), 0);
  EXPECT_TRUE(none.GetBitmap().IsNull());
}

TEST(RasterPaint, StoredFormRoundTrips) {
  GRasterPaint paint(Stripes(), true, false, 160);
  paint.SetPatternId(7);
  zktest::ExpectRoundTrip(paint);
  zktest::ExpectRoundTrip(GRasterPaint());
}

}  // namespace rpaint_test
}  // namespace
