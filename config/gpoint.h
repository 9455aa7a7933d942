// GShortPoint: two signed 16-bit device coordinates, x then y. Media sizes,
// point-list graphics and the back ends pass it by value.
#pragma once

#include <cstdint>

struct GShortPoint {
  int16_t x = 0;
  int16_t y = 0;

  constexpr GShortPoint() = default;
  constexpr GShortPoint(int16_t px, int16_t py) : x(px), y(py) {}
  bool operator==(const GShortPoint&) const = default;
};

// value brought into the signed 16-bit range of a device coordinate.
constexpr int16_t Clamp16(int64_t value) {
  return static_cast<int16_t>(value < INT16_MIN ? INT16_MIN : value > INT16_MAX ? INT16_MAX : value);
}
