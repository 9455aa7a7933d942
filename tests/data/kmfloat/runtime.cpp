// No floating-point instruction of its own, but a call into a function of
// the runtime (named as the runtime's are) that computes on the
// floating-point unit: kmfloat counts what the export reaches, and a limit
// of 0 fails.
extern "C" __attribute__((noinline, visibility("hidden"))) double __zk_scaled(double x, double scale) { return x * scale; }
extern "C" __attribute__((visibility("default"))) double ScaledCoordinate(double x, double scale) { return __zk_scaled(x, scale); }
