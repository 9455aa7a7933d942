#include "jobstream/geom.h"

#include <algorithm>
#include <cmath>

#include "rw/kmreal.h"

GRect UnplacedBox(double left, double top, double width, double height, double degrees, double sx, double sy) {
  const double turn = degrees * 3.14159265358979323846 / 180.0;
  double c = std::cos(turn);
  double s = std::sin(turn);
  if (std::fabs(c) < 1e-9) c = 0.0;
  if (std::fabs(s) < 1e-9) s = 0.0;
  double l = 32767.0, t = 32767.0, r = -32768.0, b = -32768.0;
  for (const double x : {left, left + width}) {
    for (const double y : {top, top + height}) {
      const double u = (x * c - y * s) / sx;
      const double v = (x * s + y * c) / sy;
      l = std::min(l, u);
      r = std::max(r, u);
      t = std::min(t, v);
      b = std::max(b, v);
    }
  }
  const auto bound = [](double v) { return static_cast<int16_t>(!(v == v) ? 0 : std::clamp(v, -32768.0, 32767.0)); };
  return GRect(bound(std::floor(l)), bound(std::floor(t)), bound(std::ceil(r)), bound(std::ceil(b)));
}

GRect IntersectRect(const GRect& a, const GRect& b) {
  const GRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? GRect() : r;
}

#ifdef ZK_KERNEL_MODE

// Kernel mode: the engine's floating-point objects, the same remainder and
// a polynomial sine and cosine of degrees * pi / 180.
void GAngle::Assign(float degrees) { degrees_ = RealAtRest(KMAngleDegrees(RealOf(degrees))); }
double GAngle::Sin() const { return RealWide(RealAtRest(KMAngleSin(RealOf(degrees_)))); }
double GAngle::Cos() const { return RealWide(RealAtRest(KMAngleCos(RealOf(degrees_)))); }

#else

void GAngle::Assign(float degrees) {
  if (!std::isfinite(degrees)) {
    degrees_ = 0.0f;
    return;
  }
  // -0.0 and everything in one turn stay as given.
  if (degrees == 0.0f || (degrees > 0.0f && degrees < 360.0f)) {
    degrees_ = degrees;
    return;
  }
  // The remainder is exact, as the repeated steps of 360 would be where they
  // still change the value.
  long double r = std::fmod(static_cast<long double>(degrees), 360.0L);
  if (r < 0) r += 360.0L;
  float stored = static_cast<float>(r);
  // A tiny negative angle plus 360 rounds to 360 in a float.
  if (!(stored < 360.0f) || stored == 0.0f) stored = 0.0f;
  degrees_ = stored;
}

namespace {
long double Radians(float degrees) {
  const float perDegree = 0.017453292f;
  return static_cast<long double>(degrees) * static_cast<long double>(perDegree);
}
}  // namespace

double GAngle::Sin() const { return static_cast<double>(std::sin(Radians(degrees_))); }
double GAngle::Cos() const { return static_cast<double>(std::cos(Radians(degrees_))); }

#endif
