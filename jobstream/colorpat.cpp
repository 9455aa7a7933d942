/*
 * Builds a 16 x 16 one-bit bitmap by ordered dithering. The weakest channel sets how many pixels
 * are cleared against the threshold table, and the channels at 255 choose the ink those pixels
 * take from the palette.
 */
#include "jobstream/colorpat.h"

#include <algorithm>
#include <vector>

#include "config/color.h"
#include "config/palette.h"

namespace {

// A pixel is drawn when its threshold is at most the colour's level.
constexpr uint8_t kThresholds[16][16] = {
    {205, 255, 228, 171, 54, 4, 28, 82, 203, 255, 226, 169, 52, 3, 25, 81},
    {153, 220, 212, 126, 96, 37, 45, 118, 151, 218, 210, 124, 94, 34, 43, 116},
    {97, 62, 70, 104, 136, 181, 173, 127, 99, 65, 72, 106, 139, 185, 176, 131},
    {55, 5, 11, 83, 190, 240, 229, 154, 58, 7, 14, 86, 193, 244, 233, 158},
    {46, 1, 20, 77, 198, 252, 221, 163, 50, 2, 23, 79, 201, 255, 224, 167},
    {90, 29, 38, 111, 145, 213, 206, 119, 92, 32, 41, 114, 148, 216, 209, 122},
    {140, 186, 177, 132, 100, 66, 73, 107, 143, 188, 179, 134, 102, 68, 75, 109},
    {194, 246, 234, 159, 59, 8, 15, 87, 196, 249, 237, 161, 61, 10, 18, 88},
    {202, 255, 225, 168, 51, 2, 24, 80, 204, 255, 227, 170, 53, 3, 26, 82},
    {150, 217, 210, 123, 93, 33, 42, 115, 152, 219, 211, 125, 95, 36, 44, 117},
    {98, 64, 71, 106, 138, 184, 175, 129, 98, 63, 71, 105, 137, 183, 174, 128},
    {57, 6, 13, 85, 192, 242, 232, 157, 56, 5, 12, 84, 191, 241, 231, 155},
    {49, 1, 22, 78, 200, 255, 223, 166, 48, 1, 21, 77, 199, 254, 222, 165},
    {92, 31, 40, 113, 147, 215, 208, 121, 91, 30, 39, 112, 146, 214, 207, 120},
    {144, 189, 180, 135, 103, 69, 76, 110, 142, 187, 178, 133, 101, 67, 74, 108},
    {197, 251, 238, 162, 62, 11, 19, 89, 195, 247, 235, 160, 60, 9, 17, 87},
};

// (255, 128, 128) gives pure red ink, its paleness being left to the dither; a colour with no
// channel at 255 gets black.
uint8_t Full(uint8_t channel) { return channel == 255 ? 255 : 0; }

}  // namespace

GBitmap MakeColorPatternBitmap(uint8_t red, uint8_t green, uint8_t blue) {
  // White gives level 0 and draws nothing, as the lowest threshold is 1; a channel at 0 gives
  // level 255 and draws the whole square.
  const uint8_t level = static_cast<uint8_t>(255 - std::min({red, green, blue}));
  auto* bits = new uint8_t[32];
  std::fill(bits, bits + 32, uint8_t{0xFF});
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (kThresholds[y][x] <= level) {
        // The leftmost pixel is the highest bit. At level 127 the first row draws x = 4 to 7 and
        // 12 to 15, so both its bytes become 0xF0.
        bits[y * 2 + x / 8] = static_cast<uint8_t>(bits[y * 2 + x / 8] & ~(0x80 >> (x % 8)));
      }
    }
  }
  const GRGBColor ink(Full(red), Full(green), Full(blue), 255);
  const GRGBColor white(255, 255, 255, 255);
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = bits;
  d.dataSize = 32;
  d.rowAlignment = 1;
  d.bounds = GRect(0, 0, 16, 16);
  d.bitsPerPixel = 1;
  d.planes = 1;
  d.palette = new GPaletteTable(std::vector<const GColor*>{&ink, &white});
  return GBitmap(d);
}
