/*
 * Makes repeatable bitmaps from a seed, wraps them in graphics, and compares bitmaps or probes for
 * files when a test checks its results.
 */
#include "spooltest.h"

#include <unistd.h>

#include <cstring>

#include "jobstream/bundle.h"
#include "jobstream/raster.h"

namespace zktest {

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

GBitmap TestPicture(int16_t width, int16_t height, uint32_t seed) {
  const uint32_t size = uint32_t(width) * uint32_t(height) * 4;
  auto* data = new uint8_t[size];
  // Unsigned arithmetic wraps and bits 13 to 20 are kept: byte 0 for seed 1 is 40503 >> 13 = 4.
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 2654435761u + seed * 40503u) >> 13);
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = data;
  d.dataSize = size;
  d.bounds = GRect(0, 0, width, height);
  d.bitsPerPixel = 32;
  return GBitmap(d);
}

bool SamePicture(const GBitmap& a, const GBitmap& b) {
  // Null pixels are ruled out before memcmp, so two bitmaps without data count as different.
  return a.GetBounds() == b.GetBounds() && a.GetStoredBitsPerPixel() == b.GetStoredBitsPerPixel() &&
         a.GetDataSize() == b.GetDataSize() && a.GetData() && b.GetData() &&
         std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0;
}

GCommand* DrawingOf(const GBitmap& image) {
  const GRect box(0, 0, 100, 100);
  return new GRasterGraphic(image, new GGraphicBundle(), box, box, GBitmap());
}

}  // namespace zktest
