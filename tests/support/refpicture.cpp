/*
 * Loads PNGs through cairo and either counts the pixels that differ from a given picture or
 * returns them as 0x00RRGGBB. Both readers check the surface's status, flush it, then step through
 * rows by stride, as a row may take more bytes than its pixels. Cairo returns a surface object
 * even when loading fails, so it is destroyed on either outcome.
 */
#include "refpicture.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

namespace zktest {

// Without ZK_TEST_DATA the path is relative to the working directory: "main" gives ./ui/main.png.
std::string ReferencePicturePath(const std::string& name) {
  const char* data = std::getenv("ZK_TEST_DATA");
  return std::string(data ? data : ".") + "/ui/" + name + ".png";
}

long PixelsDifferingFrom(const std::string& path, const std::vector<uint32_t>& pixels, long width, long height) {
  cairo_surface_t* ref = cairo_image_surface_create_from_png(path.c_str());
  // Stays -1 unless the file loads and the sizes agree, so 0 means compared and alike.
  long n = -1;
  if (cairo_surface_status(ref) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(ref) == width &&
      cairo_image_surface_get_height(ref) == height && pixels.size() == static_cast<size_t>(width * height)) {
    n = 0;
    cairo_surface_flush(ref);
    const unsigned char* data = cairo_image_surface_get_data(ref);
    const int stride = cairo_image_surface_get_stride(ref);
    for (long y = 0; y < height; ++y) {
      for (long x = 0; x < width; ++x) {
        // Masks off the top byte, which holds alpha or nothing, depending on the surface's format.
        const uint32_t a = reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
        const uint32_t b = pixels[static_cast<size_t>(y * width + x)];
        int d = 0;
        for (int s = 0; s < 24; s += 8)
          d = std::max(d, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
        // A pixel counts once, by its widest channel: 0x404040 against 0x804040 differs by 64 and
        // passes, against 0x814040 by 65 and counts.
        n += d > 64;
      }
    }
  }
  cairo_surface_destroy(ref);
  return n;
}

std::vector<uint32_t> ReadPicture(const std::string& path, long* width, long* height) {
  std::vector<uint32_t> pixels;
  *width = *height = 0;
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    *width = cairo_image_surface_get_width(image);
    *height = cairo_image_surface_get_height(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    pixels.reserve(static_cast<size_t>(*width * *height));
    for (long y = 0; y < *height; ++y)
      for (long x = 0; x < *width; ++x) pixels.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
  }
  cairo_surface_destroy(image);
  return pixels;
}

}  // namespace zktest
