/*
 * Makes the one-bit image of a hatch style by copying its eight row bytes into a new buffer,
 * describing that buffer as 8 x 8 in two colours and building the GBitmap base from the
 * description.
 */
#include "jobstream/hatch.h"

#include <cstring>

namespace {

GBitmapDescription HatchDescription(int32_t style, const GRGBColor& line,
                                    const GRGBColor& background) {
  // Rows points into a shared constant table, so the bitmap gets bytes of its own.
  auto* bits = new uint8_t[8];
  std::memcpy(bits, GHatchPattern::Rows(style), 8);
  return OneBitDescription(bits, 8, 8, 8, line, background);
}

}  // namespace

GHatchPattern::GHatchPattern(int32_t style, const GRGBColor& line, const GRGBColor& background)
    : GBitmap(HatchDescription(style, line, background)) {}

GHatchPattern::~GHatchPattern() = default;

const uint8_t* GHatchPattern::Rows(int32_t style) {
  static const uint8_t kRows[6][8] = {
      {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // horizontal
      {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F},  // vertical
      {0x3F, 0x9F, 0xCF, 0xE7, 0xF3, 0xF9, 0xFC, 0x7E},  // forward diagonal
      {0xFC, 0xF9, 0xF3, 0xE7, 0xCF, 0x9F, 0x3F, 0x7E},  // backward diagonal
      {0x27, 0x8F, 0x8F, 0x27, 0x72, 0xF8, 0xF8, 0x72},  // diagonal cross
      {0x00, 0x00, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F},  // cross
  };
  // Style 5 and values out of range, such as -1 or 9, share the last row set.
  return kRows[style >= 0 && style < 5 ? style : 5];
}
