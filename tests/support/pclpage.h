// A page put back together from the raster images a PCL reading decoded:
// every image is laid at the cursor position it started at, its pixels
// turned into colours by the palette it was printed with, and combined
// with the page underneath by AND, so that white leaves the page as it
// was (the band images of the raster modes are sent so).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pclraster.h"

namespace zktest {

struct PclCanvas {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB a pixel, white at first

  PclCanvas(int32_t w, int32_t h);
  // White again, for the next page: cheaper than a new canvas of a sheet's
  // size, whose memory comes fresh from the system.
  void Clear();
  uint32_t At(int32_t x, int32_t y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
  // The grey level of a pixel, (r + g + b) / 3.
  int32_t Grey(int32_t x, int32_t y) const;
  // The smallest box holding every pixel of grey level at most grey, right
  // and bottom exclusive; empty (right <= left) when there is none.
  struct Box {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  };
  Box InkBox(int32_t grey) const;
};

// The rows of every image of the raster, laid with their top left corner
// at (image x - originX, image y - originY). Images the printer scales to
// another size than their own at the resolution (dots per inch) are not
// laid (they are reported). Answers what could not be laid; empty when all
// was.
std::string LayImages(const PclRaster& raster, int32_t resolution, int32_t originX, int32_t originY,
                      PclCanvas& canvas);

// The colour of pixel x of a decoded row, by the palette the image used.
uint32_t PclPixel(const PclRaster& raster, const PclRasterImage& image, const std::vector<uint8_t>& row,
                  int32_t x);

}  // namespace zktest
