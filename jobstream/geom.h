// Small value types of the job stream: the device rectangle GRect (right and
// bottom exclusive) with its intersection, and the angle GAngle kept in one
// turn. GShortPoint lives in config/gpoint.h.
#pragma once

#include <cstdint>

#include "config/gpoint.h"
#include "rw/kmdouble.h"

struct GRect {
  int16_t left = 0;
  int16_t top = 0;
  int16_t right = 0;
  int16_t bottom = 0;

  constexpr GRect() = default;
  constexpr GRect(int16_t l, int16_t t, int16_t r, int16_t b) : left(l), top(t), right(r), bottom(b) {}
  bool operator==(const GRect&) const = default;

  bool IsEmpty() const { return left >= right || top >= bottom; }
  int32_t Width() const { return int32_t(right) - left; }
  int32_t Height() const { return int32_t(bottom) - top; }
};

// The common part of a and b; all zeros when it is empty.
GRect IntersectRect(const GRect& a, const GRect& b);

// The rectangle at (left, top) of width by height device pixels taken back
// through a page's placement: less the placement's offset, turned back by
// its degrees, its scale divided out; the bounding box, within 16 bits.
// Integer-computed doubles (rw/kmdouble.h): the same box in both libraries.
GRect UnplacedBox(KMDouble left, KMDouble top, KMDouble width, KMDouble height, KMDouble degrees, KMDouble sx,
                  KMDouble sy);

// Degrees in [0, 360).
class GAngle {
 public:
  GAngle() = default;
  explicit GAngle(float degrees) { Assign(degrees); }

  // Brings degrees into one turn in a single step, so that huge values end
  // at once; infinite and NaN angles become 0.
  void Assign(float degrees);
  float Degrees() const { return degrees_; }
  double Sin() const;
  double Cos() const;

 private:
  float degrees_ = 0.0f;
};
