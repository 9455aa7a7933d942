/*
 * Draws a marked picture and encodes pictures as PNG through libpng or as a raster stream through
 * libcups. Both libraries write through a callback that appends to a string handed over as its
 * context, so no file is involved.
 */
#include "support/docfiles.h"

#include <cups/raster.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zktest {

Picture Picture::Marked(int width, int height, int dpi) {
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3, 255), dpi};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * width + x) * 3];
      // Clearing green and blue leaves red, and below, clearing red and green leaves blue. In a
      // 100 by 100 picture red covers 10 to 49 both ways and blue 50 to 89, so the blocks never
      // overlap.
      if (x >= width / 10 && x < width / 2 && y >= height / 10 && y < height / 2) px[1] = px[2] = 0;
      if (x >= width / 2 && x < width * 9 / 10 && y >= height / 2 && y < height * 9 / 10) px[0] = px[1] = 0;
    }
  }
  return p;
}

namespace {

void Append(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
// Nothing to flush in a string, but given a null function libpng would use its own, which expects
// a FILE.
void Flush(png_structp) {}

ssize_t WriteTo(void* context, unsigned char* data, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
  // Reporting the full size tells libcups that every byte was taken.
  return static_cast<ssize_t>(size);
}

}  // namespace

std::string PngFile(const Picture& picture) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here; the caller then gets an empty string.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &Append, &Flush);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (picture.dpi > 0) {
    // PNG stores pixels per metre, rounded here: 300 dpi gives 11811.
    const png_uint_32 perMetre = static_cast<png_uint_32>(picture.dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (int y = 0; y < picture.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(picture.rgb.data() + size_t(y) * picture.width * 3));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string RasterFile(const std::vector<Picture>& pages, bool urf) {
  std::string out;
  cups_raster_t* raster = cupsRasterOpenIO(&WriteTo, &out, urf ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
  if (!raster) return {};
  for (const Picture& page : pages) {
    cups_page_header2_t h{};
    h.HWResolution[0] = h.HWResolution[1] = static_cast<unsigned>(page.dpi);
    h.cupsWidth = static_cast<unsigned>(page.width);
    h.cupsHeight = static_cast<unsigned>(page.height);
    // In points of 1/72 inch: 2550 pixels at 300 dpi give 612. Unlike PngFile, this divides by the
    // resolution, so each page needs one above 0.
    h.PageSize[0] = static_cast<unsigned>(page.width * 72 / page.dpi);
    h.PageSize[1] = static_cast<unsigned>(page.height * 72 / page.dpi);
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = static_cast<unsigned>(page.width * 3);
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_SRGB;
    h.cupsNumColors = 3;
    h.NumCopies = 1;
    std::strcpy(h.MediaClass, "PwgRaster");
    // A refused header ends the stream early, and the pages already written stay in the result.
    if (!cupsRasterWriteHeader2(raster, &h)) break;
    for (int y = 0; y < page.height; ++y) {
      cupsRasterWritePixels(raster, const_cast<unsigned char*>(page.rgb.data() + size_t(y) * page.width * 3),
                            h.cupsBytesPerLine);
    }
  }
  cupsRasterClose(raster);
  return out;
}

}  // namespace zktest
