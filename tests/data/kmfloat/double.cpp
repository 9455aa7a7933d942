// One double-precision product in a library's own function: kmfloat counts
// it, and a limit of 0 fails.
extern "C" __attribute__((visibility("default"))) double ScaledCoordinate(double x, double scale) { return x * scale; }
