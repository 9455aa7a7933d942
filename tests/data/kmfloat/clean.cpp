// Integer arithmetic alone: kmfloat finds nothing.
extern "C" __attribute__((visibility("default"))) long ScaledCoordinate(long x, long num, long den) { return x * num / den; }
