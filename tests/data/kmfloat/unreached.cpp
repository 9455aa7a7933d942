// A function of the runtime (named as the runtime's are) that computes on
// the floating-point unit but that no export reaches: kmfloat counts
// nothing.
extern "C" __attribute__((noinline, used, visibility("hidden"))) double __zk_scaled(double x, double scale) { return x * scale; }
extern "C" __attribute__((visibility("default"))) long ScaledCoordinate(long x, long num, long den) { return x * num / den; }
