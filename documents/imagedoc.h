// Pictures as documents: a JPEG or PNG file is one page, a PWG or Apple
// raster stream a page a raster; each page is drawn as one image at its
// own resolution (the engine scales it to the placement).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "documents/document.h"
#include "documents/input.h"

namespace zkdoc {

// The most pixels one page's image may have: larger ones are refused, not
// allocated (a 600 dpi A3 page has some 70 million).
uint64_t PixelLimit();
// For the fuzz targets, whose inputs may claim any size.
void SetPixelLimit(uint64_t pixels);

// Bytes a row of an image takes: rows are 32-bit aligned, as the engine's.
inline LONG RowBytes(uint32_t width, int bitsPerPixel) {
  return static_cast<LONG>((uint64_t(width) * bitsPerPixel + 31) / 32 * 4);
}

// The page of an image of so many dots an inch (0: unknown, taken as 72).
PageInfo ImagePageInfo(const zkeng::Image& image, double dpiX, double dpiY);
// Draws image over the page where places it, clipped to its clip.
bool DrawImagePage(zkeng::Host& host, std::shared_ptr<const zkeng::Image> image, const PageInfo& page,
                   const Placement& where, std::string* why);

// One picture as a one-page document.
std::unique_ptr<Document> MakeImageDocument(Kind kind, std::shared_ptr<zkeng::Image> image, double dpiX,
                                            double dpiY);

// The readers: why says what is wrong (after the name, which the caller
// puts before it).
std::unique_ptr<Document> OpenJpeg(const std::vector<uint8_t>& bytes, std::string* why);
std::unique_ptr<Document> OpenPng(const std::vector<uint8_t>& bytes, std::string* why);
std::unique_ptr<Document> OpenRaster(std::unique_ptr<Input> input, Kind kind, std::string* why);

}  // namespace zkdoc
