#include "support/pclpage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zktest {

namespace {

int32_t GreyOf(uint32_t c) { return int32_t(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3; }

// The colour of palette index index of an image of bits bits a pixel.
uint32_t IndexColour(const PclRaster& raster, const PclRasterImage& image, int32_t bits, uint32_t index) {
  const auto palette = raster.palettes.find(image.palette);
  if (palette == raster.palettes.end()) {
    // Monochrome raster: a set bit is black.
    return bits == 1 && index ? 0 : 0xFFFFFF;
  }
  const auto entry = palette->second.find(int32_t(index));
  if (entry == palette->second.end() || entry->second.size() < 3) return 0;
  return uint32_t(entry->second[0]) << 16 | uint32_t(entry->second[1]) << 8 | entry->second[2];
}

// Pixel x of a row of an image of bits bits a pixel; colours holds the
// colour of each index (when bits is not 24).
uint32_t RowPixel(const std::vector<uint8_t>& row, int32_t bits, const std::vector<uint32_t>& colours, int32_t x) {
  if (bits == 24) {
    const size_t at = 3 * size_t(x);
    if (at + 2 >= row.size()) return 0xFFFFFF;
    return uint32_t(row[at]) << 16 | uint32_t(row[at + 1]) << 8 | row[at + 2];
  }
  const size_t bit = size_t(x) * size_t(bits);
  if (bit / 8 >= row.size()) return 0xFFFFFF;
  return colours[(row[bit / 8] >> (8 - bits - int32_t(bit % 8))) & ((1u << bits) - 1)];
}

// The colour of every index of the image's palette.
std::vector<uint32_t> IndexColours(const PclRaster& raster, const PclRasterImage& image, int32_t bits) {
  std::vector<uint32_t> colours;
  if (bits < 24) {
    for (uint32_t i = 0; i < (1u << bits); ++i) colours.push_back(IndexColour(raster, image, bits, i));
  }
  return colours;
}

}  // namespace

PclCanvas::PclCanvas(int32_t w, int32_t h) : width(w), height(h), rgb(size_t(w) * size_t(h), 0xFFFFFF) {}

// A sheet's canvas is hundreds of megabytes under the address sanitizer's
// checks: whole rows are cleared and passed over with memcpy and memcmp,
// which it checks once a call.
void PclCanvas::Clear() {
  if (width <= 0 || height <= 0) return;
  const std::vector<uint32_t> white(size_t(width), 0xFFFFFFu);
  const size_t bytes = size_t(width) * sizeof(uint32_t);
  for (int32_t y = 0; y < height; ++y) std::memcpy(rgb.data() + size_t(y) * size_t(width), white.data(), bytes);
}

int32_t PclCanvas::Grey(int32_t x, int32_t y) const { return GreyOf(At(x, y)); }

PclCanvas::Box PclCanvas::InkBox(int32_t grey) const {
  Box box{width, height, 0, 0};
  // White is above every grey level asked for but the top one.
  const std::vector<uint32_t> white(size_t(std::max(width, 0)), 0xFFFFFFu);
  const size_t bytes = white.size() * sizeof(uint32_t);
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* row = rgb.data() + size_t(y) * size_t(width);
    if (grey < 255 && std::memcmp(row, white.data(), bytes) == 0) continue;
    for (int32_t x = 0; x < width; ++x) {
      if (GreyOf(row[x]) > grey) continue;
      box.left = std::min(box.left, x), box.right = std::max(box.right, x + 1);
      box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y + 1);
    }
  }
  return box;
}

uint32_t PclPixel(const PclRaster& raster, const PclRasterImage& image, const std::vector<uint8_t>& row,
                  int32_t x) {
  const int32_t bits = PclPaletteBits(image.palette);
  const size_t bit = size_t(x) * size_t(bits);
  if (bits < 24 && bit / 8 < row.size()) {
    return IndexColour(raster, image, bits, (row[bit / 8] >> (8 - bits - int32_t(bit % 8))) & ((1u << bits) - 1));
  }
  return RowPixel(row, bits, {}, x);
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
    // The palette looked up once an image, not once a pixel.
    const int32_t bits = PclPaletteBits(image.palette);
    const std::vector<uint32_t> colours = IndexColours(raster, image, bits);
    // A row of bytes that all stand for white leaves the canvas as it was:
    // all ones in 24 bits a pixel, all zeros where index 0 is white.
    const bool zeroIsWhite = bits < 24 && !colours.empty() && colours[0] == 0xFFFFFF;
    std::vector<uint8_t> blank;
    // The columns of the image that fall on the canvas.
    const int32_t first = std::max(0, originX - image.x);
    const int32_t last = std::min(image.width, canvas.width + originX - image.x);
    for (size_t r = 0; r < image.rows.size(); ++r) {
      const int32_t y = image.y - originY + int32_t(r);
      if (y < 0 || y >= canvas.height) continue;
      const std::vector<uint8_t>& row = image.rows[r];
      if (bits == 24 || zeroIsWhite) {
        blank.resize(row.size(), bits == 24 ? 0xFF : 0x00);
        if (!row.empty() && std::memcmp(row.data(), blank.data(), row.size()) == 0) continue;
      }
      uint32_t* line = canvas.rgb.data() + size_t(y) * size_t(canvas.width);
      const int32_t shift = image.x - originX;
      for (int32_t c = first; c < last; ++c) line[c + shift] &= RowPixel(row, bits, colours, c);
    }
  }
  return problems;
}

}  // namespace zktest
