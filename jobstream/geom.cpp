#include "jobstream/geom.h"

#include <algorithm>
#include <cmath>

#include "rw/kmreal.h"

GRect IntersectRect(const GRect& a, const GRect& b) {
  const GRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? GRect() : r;
}

#ifdef ZK_KERNEL_MODE

// Kernel mode: the engine's floating-point objects, the same remainder and
// a polynomial sine and cosine of degrees * pi / 180.
void GAngle::Assign(float degrees) { degrees_ = RealAtRest(KMAngleDegrees(RealOf(degrees))); }
double GAngle::Sin() const { return static_cast<double>(RealAtRest(KMAngleSin(RealOf(degrees_)))); }
double GAngle::Cos() const { return static_cast<double>(RealAtRest(KMAngleCos(RealOf(degrees_)))); }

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
