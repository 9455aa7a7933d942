#include "support/pclpage.h"

#include <cmath>

namespace zktest {

int32_t PclCanvas::Grey(int32_t x, int32_t y) const {
  const uint32_t c = At(x, y);
  return int32_t(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3;
}

uint32_t PclPixel(const PclRaster& raster, const PclRasterImage& image, const std::vector<uint8_t>& row,
                  int32_t x) {
  const int32_t bits = PclPaletteBits(image.palette);
  if (bits == 24) {
    const size_t at = 3 * size_t(x);
    if (at + 2 >= row.size()) return 0xFFFFFF;
    return uint32_t(row[at]) << 16 | uint32_t(row[at + 1]) << 8 | row[at + 2];
  }
  const size_t bit = size_t(x) * size_t(bits);
  if (bit / 8 >= row.size()) return 0xFFFFFF;
  const uint32_t index = (row[bit / 8] >> (8 - bits - int32_t(bit % 8))) & ((1u << bits) - 1);
  const auto palette = raster.palettes.find(image.palette);
  if (palette == raster.palettes.end()) {
    // Monochrome raster: a set bit is black.
    return bits == 1 && index ? 0 : 0xFFFFFF;
  }
  const auto entry = palette->second.find(int32_t(index));
  if (entry == palette->second.end() || entry->second.size() < 3) return 0;
  return uint32_t(entry->second[0]) << 16 | uint32_t(entry->second[1]) << 8 | entry->second[2];
}

std::string LayImages(const PclRaster& raster, int32_t resolution, int32_t originX, int32_t originY,
                      PclCanvas& canvas) {
  std::string problems;
  for (const PclRasterImage& image : raster.images) {
    // The printer's scaling to decipoints, which may round.
    const auto same = [&](double decipoints, size_t pixels) {
      return resolution > 0 && std::fabs(decipoints * resolution / 720.0 - double(pixels)) < 1.0;
    };
    if (image.printerScales &&
        !(same(image.scaledWidth, size_t(image.width)) && same(image.scaledHeight, image.rows.size()))) {
      problems += "an image the printer scales at " + std::to_string(image.x) + "," + std::to_string(image.y) + "; ";
      continue;
    }
    for (size_t r = 0; r < image.rows.size(); ++r) {
      const int32_t y = image.y - originY + int32_t(r);
      if (y < 0 || y >= canvas.height) continue;
      for (int32_t c = 0; c < image.width; ++c) {
        const int32_t x = image.x - originX + c;
        if (x < 0 || x >= canvas.width) continue;
        uint32_t& pixel = canvas.rgb[size_t(y) * size_t(canvas.width) + size_t(x)];
        pixel &= PclPixel(raster, image, image.rows[r], c);
      }
    }
  }
  return problems;
}

}  // namespace zktest
