/*
 * Maps six header bytes onto a bitmap description and hands it the bytes left after the palette,
 * whether or not their number suits the width, height and depth.
 */
#include "harness/fuzzbitmap.h"

#include <cstring>
#include <vector>

#include "config/color.h"
#include "config/palette.h"

GBitmap ZkFuzzBitmap(const uint8_t* header, const uint8_t* data, size_t size, int16_t& width, int16_t& height) {
  static const uint8_t kBits[] = {1, 4, 8, 16, 24, 32};
  GBitmapDescription d;
  d.bitsPerPixel = kBits[header[0] % 6];
  d.planes = header[0] & 0x80 ? 3 : 1;
  // Gives 1 to 4000: bytes 0xA0 and 0x0F make 4000, whose remainder 0 becomes width 1.
  width = static_cast<int16_t>(1 + ((header[1] | header[2] << 8) % 4000));
  height = static_cast<int16_t>(1 + header[3] % 64);
  d.rowAlignment = 1u << (header[4] & 3);
  d.bottomUp = header[4] >> 2 & 1;
  d.componentOrder = header[4] >> 3 & 1;
  d.compression = header[4] >> 4 & 1 ? GBitmapImp::kPacked : GBitmapImp::kNone;
  const uint32_t paletteSize = header[5] % 17;
  std::vector<GRGBColor> colours;
  // Stops early when the input runs short: 7 bytes with 16 colours asked for give two colours and
  // leave one byte of pixel data.
  for (uint32_t i = 0; i < paletteSize && size >= 3; ++i, data += 3, size -= 3) {
    colours.emplace_back(data[0], data[1], data[2], 0);
  }
  if (!colours.empty()) {
    std::vector<const GColor*> list;
    for (const auto& c : colours) list.push_back(&c);
    d.palette = new GPaletteTable(list);
  }
  d.bounds = GRect(0, 0, width, height);
  d.ownsData = 1;
  d.dataSize = static_cast<uint32_t>(size);
  d.data = new uint8_t[size + 1];
  if (size) std::memcpy(d.data, data, size);
  return GBitmap(d);
}
