// Documents the tests print, made by the libraries that read them: PNG
// (libpng), JPEG (libjpeg) and PWG or Apple raster (libcups), from pixels
// of the test's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zktest {

// A picture: red, green, blue a pixel, row by row; its resolution (0:
// none said).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  int dpi = 0;
  // A white picture with a red block in its left half and a blue one below
  // it in its right, so that its way up and its sides show.
  static Picture Marked(int width, int height, int dpi);
};

std::string PngFile(const Picture& picture);
std::string JpegFile(const Picture& picture, bool grey = false);
// The pages as one raster stream: PWG raster, or Apple raster (urf).
std::string RasterFile(const std::vector<Picture>& pages, bool urf = false);

}  // namespace zktest
