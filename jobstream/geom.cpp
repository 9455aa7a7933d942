#include "jobstream/geom.h"

#include <algorithm>
#include <cmath>

#include "rw/kmreal.h"

GRect UnplacedBox(KMDouble x0, KMDouble y0, KMDouble w, KMDouble h, KMDouble degrees, KMDouble xs, KMDouble ys) {
  const KMDouble turn = degrees * 3.14159265358979323846 / 180.0;
  KMDouble c = KMCosDouble(turn);
  KMDouble s = KMSinDouble(turn);
  if (KMFabs(c) < 1e-9) c = 0;
  if (KMFabs(s) < 1e-9) s = 0;
  KMDouble l = 32767, t = 32767, r = -32768, b = -32768;
  for (const KMDouble x : {x0, x0 + w}) {
    for (const KMDouble y : {y0, y0 + h}) {
      const KMDouble u = (x * c - y * s) / xs;
      const KMDouble v = (x * s + y * c) / ys;
      // As std::min and std::max choose.
      if (u < l) l = u;
      if (r < u) r = u;
      if (v < t) t = v;
      if (b < v) b = v;
    }
  }
  const auto bound = [](KMDouble v) {
    if (v.IsNaN()) return int16_t{0};
    if (v < -32768) return int16_t{-32768};
    if (32767 < v) return int16_t{32767};
    return static_cast<int16_t>(KMTruncToInt32(v));
  };
  return GRect(bound(KMFloor(l)), bound(KMFloor(t)), bound(KMCeil(r)), bound(KMCeil(b)));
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
