// Real numbers of the kernel-mode library: the engine's floating-point
// object, handled only through its FLOATOBJ services. A value crosses every
// border (saved data, PCL XL real32 values) as its single-precision bit
// pattern, so what leaves the kernel-mode library matches the user-mode
// libraries byte for byte.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "platform/kernel/kernel.h"

class RWBinaryFile;
class RWInStream;
class RWOutStream;
struct XLStream;

struct KMReal {
  FLOATOBJ value;
};
static_assert(sizeof(KMReal) == 8);

// Making and copying.
KMReal KMRealZero();
KMReal KMRealFromLong(int32_t integer);
KMReal KMRealFromShort(int32_t integer);   // the low 16 bits, signed
KMReal KMRealFromUShort(int32_t integer);  // the low 16 bits, unsigned
KMReal KMRealFromBits(uint32_t bits);      // a float's bit pattern
uint32_t KMRealBits(const KMReal& x);
int32_t KMRealSetLong(KMReal& x, int32_t integer);
KMReal KMRealAssign(const KMReal& x);
KMReal KMRealCopy(const KMReal& x);
// The integer part (toward zero).
int32_t KMRealToLong(const KMReal& x);

// Arithmetic, each step one engine operation.
KMReal KMRealAdd(const KMReal& x, const KMReal& y);
KMReal KMRealSubtract(const KMReal& x, const KMReal& y);
KMReal KMRealMultiply(const KMReal& x, const KMReal& y);
KMReal KMRealDivide(const KMReal& x, const KMReal& y);
KMReal KMRealNegate(const KMReal& x);
KMReal KMRealDivideByUShort(const KMReal& x, int32_t n);  // x / (n & 0xFFFF)
KMReal KMUShortDivideByReal(int32_t n, const KMReal& y);  // (n & 0xFFFF) / y

// By value, negative values included.
bool KMRealLess(const KMReal& x, const KMReal& y);
bool KMRealEqual(const KMReal& x, const KMReal& y);
inline bool operator<(const KMReal& x, const KMReal& y) { return KMRealLess(x, y); }
inline bool operator==(const KMReal& x, const KMReal& y) { return KMRealEqual(x, y); }

// The text point scaling of the PCL 5 back end: x becomes the integer part
// of x * sx + ox - d, y that of y * sy + oy; answers the new y.
struct KMTextScale {
  KMReal sx, sy;
};
struct KMTextOffset {
  int16_t ox, oy;
};
int16_t KMScaleTextPoint(int16_t& x, int16_t& y, const KMTextScale& scale,
                         const KMTextOffset& offset, int16_t adjustment);

// Functions.
KMReal KMAbs(const KMReal& x);
KMReal KMTruncate(const KMReal& x);
KMReal KMTruncPlusOne(const KMReal& x);
// x - trunc(x / y) * y; 0 when y is 0.
KMReal KMFmod(const KMReal& x, const KMReal& y);
// Twenty Newton steps from x / 2; 0 for x of 0 or less.
KMReal KMSqrt(const KMReal& x);
// Radians; a reduction to one turn and a polynomial.
KMReal KMCos(const KMReal& x);
KMReal KMSin(const KMReal& x);
KMReal KMTan(const KMReal& x);

// Saving and restoring as the 32-bit pattern.
void KMRealWriteText(std::ostream& out, const KMReal& x);
bool KMRealReadText(std::istream& in, KMReal& x);
bool KMRealWriteFile(RWBinaryFile& file, const KMReal& x);
bool KMRealReadFile(RWBinaryFile& file, KMReal& x);
void KMRealWriteStream(RWOutStream& out, const KMReal& x);
bool KMRealReadStream(RWInStream& in, KMReal& x);

// A PCL XL real32 value: the tag and the pattern.
void XLWriteReal32(XLStream* stream, const KMReal& x);

// The kernel-mode form of an angle's arithmetic: degrees brought into
// [0, 360) exactly as the user-mode angle does (infinite and NaN: 0), and
// its sine and cosine through KMSin and KMCos of degrees * pi / 180.
KMReal KMAngleDegrees(const KMReal& degrees);
KMReal KMAngleSin(const KMReal& degrees);
KMReal KMAngleCos(const KMReal& degrees);
