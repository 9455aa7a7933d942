// No floating-point instruction of its own, but an import of the C maths
// library: kmfloat counts it, and a limit of 0 fails.
#include <cmath>
extern "C" __attribute__((visibility("default"))) long RoundedCoordinate(double (*value)()) {
  return std::lround(value());
}
