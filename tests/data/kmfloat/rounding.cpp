// No floating-point instruction of its own, but the C library's rounding
// mode asked for, as the C++ library's floating-point number text does:
// kmfloat counts the import, and a limit of 0 fails.
#include <cfenv>
extern "C" __attribute__((visibility("default"))) int RoundsToNearest() { return std::fegetround() == FE_TONEAREST; }
