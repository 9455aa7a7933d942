// The 8 x 8 image of a hatch brush: a one-bit bitmap whose 0 bits show the
// line colour and 1 bits the background. It is a plain GBitmap once made:
// a paint keeps a GBitmap copy of it, so it has no stored form of its own.
#pragma once

#include <cstdint>

#include "config/color.h"
#include "jobstream/bitmap.h"

class GHatchPattern : public GBitmap {
 public:
  // Styles; any other value draws the cross.
  static constexpr int32_t kHorizontal = 0;
  static constexpr int32_t kVertical = 1;
  static constexpr int32_t kForwardDiagonal = 2;
  static constexpr int32_t kBackwardDiagonal = 3;
  static constexpr int32_t kDiagonalCross = 4;
  static constexpr int32_t kCross = 5;

  GHatchPattern(int32_t style, const GRGBColor& line, const GRGBColor& background);
  GHatchPattern(const GHatchPattern& other) = default;
  ~GHatchPattern() override;

  // The eight rows of a style, top row first, leftmost pixel in the high bit.
  static const uint8_t* Rows(int32_t style);
};
