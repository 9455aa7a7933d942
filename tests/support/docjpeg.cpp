// JPEG pictures for the tests, through libjpeg (whose header's macros must
// reach no other file: built alone).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/docfiles.h"

extern "C" {
#include <jpeglib.h>
}

namespace zktest {

// Compresses in memory, row by row; for grey, each row is first reduced to one byte a pixel.
std::string JpegFile(const Picture& picture, bool grey) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // Set before the compressor is created, because creating it can already report errors.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer and may replace it as it grows, so buffer and size are read only
  // after the compressor has finished.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (picture.dpi > 0) {
    // Unit 1 means dots per inch. This comes after jpeg_set_defaults, which resets the density.
    info.density_unit = 1;
    info.X_density = info.Y_density = static_cast<UINT16>(picture.dpi);
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(picture.width) * 3);
  while (info.next_scanline < info.image_height) {
    const uint8_t* rgb = picture.rgb.data() + size_t(info.next_scanline) * picture.width * 3;
    for (int x = 0; x < picture.width; ++x) {
      // Weights of 3, 6 and 1 tenths: pure red gives 76, white stays 255.
      row[size_t(x)] = static_cast<uint8_t>((rgb[x * 3] * 3 + rgb[x * 3 + 1] * 6 + rgb[x * 3 + 2]) / 10);
    }
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(grey ? row.data() : rgb)};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  free(buffer);
  return out;
}

}  // namespace zktest
