// The framework's real number. The user-mode libraries compute with float;
// the sources the kernel-mode library compiles again (ZK_KERNEL_MODE, see
// cmake/zkgr2.cmake) compute with KMReal, the engine's floating-point
// object, handled only through its FLOATOBJ services (defined in
// kmode/real.cpp, declared here so that those sources can hold it). A value
// at rest in an object both kinds of source share, and every value that
// leaves the library, is its single-precision bit pattern: the objects keep
// one layout and the bytes written are the same in both libraries.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/win/floatobj.h"
#include "rw/kmdouble.h"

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

// The kernel-mode form of an angle's arithmetic: degrees brought into
// [0, 360) exactly as the user-mode angle does (infinite and NaN: 0), and
// its sine and cosine through KMSin and KMCos of degrees * pi / 180.
KMReal KMAngleDegrees(const KMReal& degrees);
KMReal KMAngleSin(const KMReal& degrees);
KMReal KMAngleCos(const KMReal& degrees);

// GReal: what a source compiled in both modes computes with. The helpers
// below read the same in both; a float crosses in and out only as its
// pattern. Each mode's helpers have names of their own (a namespace of
// their own), so that the kernel-mode library, which links sources of both
// kinds, never merges one mode's inline helper with the other's; the
// compile definition chooses which the source sees.
namespace kernel_reals {
using GReal = KMReal;
inline GReal RealOf(float at_rest) { return KMRealFromBits(std::bit_cast<uint32_t>(at_rest)); }
inline float RealAtRest(const GReal& x) { return std::bit_cast<float>(KMRealBits(x)); }
inline uint32_t RealBits(const GReal& x) { return KMRealBits(x); }
inline GReal RealFromLong(int32_t n) { return KMRealFromLong(n); }
// A 16-bit value (a coordinate, a resolution) as a real, and divisions by
// and of one.
inline GReal RealOfShort(int16_t n) { return KMRealFromShort(n); }
inline GReal RealOverUShort(const GReal& x, uint16_t n) { return KMRealDivideByUShort(x, n); }
inline GReal UShortOverReal(uint16_t n, const GReal& y) { return KMUShortDivideByReal(n, y); }
// Toward zero, clamped to 32 bits, NaN 0.
inline int32_t RealTrunc(const GReal& x) { return KMRealToLong(x); }
inline GReal RealAdd(const GReal& x, const GReal& y) { return KMRealAdd(x, y); }
inline GReal RealSub(const GReal& x, const GReal& y) { return KMRealSubtract(x, y); }
inline GReal RealMul(const GReal& x, const GReal& y) { return KMRealMultiply(x, y); }
inline GReal RealDiv(const GReal& x, const GReal& y) { return KMRealDivide(x, y); }
inline GReal RealNeg(const GReal& x) { return KMRealNegate(x); }
inline bool RealLess(const GReal& x, const GReal& y) { return KMRealLess(x, y); }
inline bool RealEqual(const GReal& x, const GReal& y) { return KMRealEqual(x, y); }
inline GReal RealAbs(const GReal& x) { return KMAbs(x); }
// The integer part as a real, as std::trunc answers it: a value of 2^23 or
// more (infinity and NaN too) is whole already, and a negative value above
// -1 gives -0, and a zero keeps its sign.
inline GReal RealTruncate(const GReal& x) {
  const GReal whole = RealOf(8388608.0f);
  const GReal magnitude = KMAbs(x);
  if (!KMRealLess(magnitude, whole) || KMRealEqual(x, KMRealZero())) return x;
  const GReal t = KMTruncate(x);
  return KMRealLess(x, KMRealZero()) && KMRealEqual(t, KMRealZero()) ? KMRealNegate(t) : t;
}
}  // namespace kernel_reals

namespace user_reals {
using GReal = float;
inline GReal RealOf(float at_rest) { return at_rest; }
inline float RealAtRest(GReal x) { return x; }
inline uint32_t RealBits(GReal x) { return std::bit_cast<uint32_t>(x); }
inline GReal RealFromLong(int32_t n) { return static_cast<float>(n); }
inline GReal RealOfShort(int16_t n) { return static_cast<float>(n); }
inline GReal RealOverUShort(GReal x, uint16_t n) { return x / static_cast<float>(n); }
inline GReal UShortOverReal(uint16_t n, GReal y) { return static_cast<float>(n) / y; }
// Toward zero, clamped to 32 bits, NaN 0: as the engine's FLOATOBJ_GetLong.
inline int32_t RealTrunc(GReal x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(x);
}
inline GReal RealAdd(GReal x, GReal y) { return x + y; }
inline GReal RealSub(GReal x, GReal y) { return x - y; }
inline GReal RealMul(GReal x, GReal y) { return x * y; }
inline GReal RealDiv(GReal x, GReal y) { return x / y; }
inline GReal RealNeg(GReal x) { return -x; }
inline bool RealLess(GReal x, GReal y) { return x < y; }
inline bool RealEqual(GReal x, GReal y) { return x == y; }
inline GReal RealAbs(GReal x) { return std::fabs(x); }
inline GReal RealTruncate(GReal x) { return std::trunc(x); }
inline int64_t RealRound(GReal x) { return std::llround(x); }
}  // namespace user_reals

// A real's decimal parts, read off its single-precision pattern with
// integer arithmetic alone, so that both modes write the same text and the
// processor's float unit is not asked: sign, integer part, and the first
// four decimals of the fraction, truncated (what floor((|x| - whole) *
// 10000) gives). whole saturates at UINT64_MAX; NaN and the infinities are
// not finite (negative still tells the sign). negative is false for -0.
struct RealDecimal {
  bool finite = true;
  bool negative = false;
  uint64_t whole = 0;
  int32_t tenThousandths = 0;
};
constexpr RealDecimal DecimalOf(uint32_t bits) {
  RealDecimal d;
  const uint32_t exponent = (bits >> 23) & 0xFF;
  const uint32_t field = bits & 0x7FFFFF;
  d.negative = (bits & 0x80000000u) != 0 && (bits & 0x7FFFFFFFu) != 0;
  if (exponent == 0xFF) {
    d.finite = false;
    return d;
  }
  // value = mantissa * 2^(exponent - 150), the implicit bit added to
  // normal numbers.
  const uint64_t mantissa = exponent == 0 ? field : (field | 0x800000u);
  const int32_t shift = (exponent == 0 ? 1 : static_cast<int32_t>(exponent)) - 150;
  if (shift >= 0) {
    d.whole = shift >= 40 ? UINT64_MAX : mantissa << shift;
    return d;
  }
  const int32_t right = -shift;
  if (right >= 64) return d;  // below 2^-40 the fraction's digits are all 0
  d.whole = mantissa >> right;
  if (right <= 40) {
    const uint64_t rest = mantissa & ((uint64_t{1} << right) - 1);
    d.tenThousandths = static_cast<int32_t>((rest * 10000) >> right);
  }
  return d;
}
// DecimalOf's parts, except that a float whose truncated four decimals
// read back as another float, while the four-decimal number next above
// them reads back as this one, takes that number: 0.12f lies just below
// 0.12, and .1199 would give back a float smaller by a step of the
// fourth decimal. Reading back rounds to the nearest float, halves to the
// one with the even mantissa.
constexpr RealDecimal NearestDecimalOf(uint32_t bits) {
  RealDecimal d = DecimalOf(bits);
  const uint32_t exponent = (bits >> 23) & 0xFF;
  if (!d.finite || exponent == 0 || d.tenThousandths >= 9999) return d;
  const int32_t right = 150 - static_cast<int32_t>(exponent);
  if (right <= 0 || right > 40) return d;
  const uint64_t mantissa = (bits & 0x7FFFFFu) | 0x800000u;
  const uint64_t rest = mantissa & ((uint64_t{1} << right) - 1);
  const uint64_t f = static_cast<uint64_t>(d.tenThousandths);
  // Distances from the float, in units of 2^-right / 10000: a step to the
  // next float up is 10000 of them, and to the next one down as well,
  // unless the mantissa is a power of two (the float below is then half as
  // far).
  const uint64_t below = rest * 10000 - (f << right);
  const uint64_t above = ((f + 1) << right) - rest * 10000;
  const bool even = (mantissa & 1) == 0;
  const uint64_t halfDown = mantissa == 0x800000u && exponent > 1 ? 2500 : 5000;
  const bool truncatedReadsBack = below < halfDown || (below == halfDown && even);
  const bool nextReadsBack = above < 5000 || (above == 5000 && even);
  if (!truncatedReadsBack && nextReadsBack) ++d.tenThousandths;
  return d;
}
// The float of a pattern as a double, exactly, without the float unit: the
// double's own pattern built with integers (NaN the quiet positive one).
constexpr uint64_t DoubleBitsOf(uint32_t bits) {
  const uint64_t sign = static_cast<uint64_t>(bits & 0x80000000u) << 32;
  const uint32_t exponent = (bits >> 23) & 0xFF;
  const uint64_t field = bits & 0x7FFFFF;
  if (exponent == 0xFF) return field ? 0x7FF8000000000000ull : sign | 0x7FF0000000000000ull;
  if (exponent == 0) {
    if (field == 0) return sign;
    // A subnormal float is a normal double: its top bit becomes the
    // implicit one.
    const int top = 63 - std::countl_zero(field);
    return sign | (static_cast<uint64_t>(top - 149 + 1023) << 52) | ((field << (52 - top)) & 0xFFFFFFFFFFFFFull);
  }
  return sign | (static_cast<uint64_t>(exponent + 896) << 52) | (field << 29);
}
inline double DoubleOf(uint32_t bits) { return std::bit_cast<double>(DoubleBitsOf(bits)); }
// The integer part of a whole-number float constant, at compile time.
constexpr uint64_t WholeOf(float constant) { return DecimalOf(std::bit_cast<uint32_t>(constant)).whole; }
// Neither infinite nor NaN, read off the pattern.
inline bool RealFinite(float at_rest) { return (std::bit_cast<uint32_t>(at_rest) & 0x7F800000u) != 0x7F800000u; }
// The pattern of the float nearest an unsigned integer (halves to even), as
// the conversion gives it, found with integers.
constexpr uint32_t BitsOfUnsigned(uint64_t n) {
  if (n == 0) return 0;
  int top = 63 - std::countl_zero(n);
  uint64_t mantissa = 0;
  if (top <= 23) {
    mantissa = n << (23 - top);
  } else {
    const int shift = top - 23;
    mantissa = n >> shift;
    const uint64_t rest = n & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (mantissa & 1) != 0)) ++mantissa;
    if (mantissa == (uint64_t{1} << 24)) {
      mantissa >>= 1;
      ++top;
    }
  }
  return (static_cast<uint32_t>(top + 127) << 23) | (static_cast<uint32_t>(mantissa) & 0x7FFFFFu);
}
// The pattern of the float nearest a double (halves to even, beyond the
// largest float infinity), as the conversion gives it, found with integers.
constexpr uint32_t BitsOfDouble(double value) {
  const uint64_t d = std::bit_cast<uint64_t>(value);
  const uint32_t sign = static_cast<uint32_t>(d >> 32) & 0x80000000u;
  const int32_t exponent = static_cast<int32_t>((d >> 52) & 0x7FF);
  const uint64_t field = d & 0xFFFFFFFFFFFFFull;
  if (exponent == 0x7FF) return sign | 0x7F800000u | (field != 0 ? 0x400000u | static_cast<uint32_t>(field >> 29) : 0u);
  if (exponent == 0) return sign;  // a double this small is a float 0
  // The float's biased exponent; at 0 or below the float is subnormal and
  // keeps fewer bits.
  const int32_t e = exponent - 896;
  const int32_t shift = 29 + (e < 1 ? 1 - e : 0);
  if (shift > 60) return sign;
  const uint64_t mantissa = field | (uint64_t{1} << 52);
  uint64_t r = mantissa >> shift;
  const uint64_t rest = mantissa & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (r & 1) != 0)) ++r;
  // The implicit bit carries into the exponent (and a rounding up into the
  // next one).
  const uint64_t bits = (static_cast<uint64_t>(e < 1 ? 0 : e - 1) << 23) + r;
  return sign | static_cast<uint32_t>(std::min<uint64_t>(bits, 0x7F800000u));
}
// A double narrowed to a float at rest, without the float unit.
inline float RealNarrow(double value) { return std::bit_cast<float>(BitsOfDouble(value)); }
// The float nearest a signed integer, as the conversion gives it.
inline float RealOfInteger(int64_t n) {
  const uint64_t magnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  return std::bit_cast<float>(BitsOfUnsigned(magnitude) | (n < 0 ? 0x80000000u : 0u));
}
// A float held at rest widened to double exactly, without the float unit.
inline double RealWide(float at_rest) { return DoubleOf(std::bit_cast<uint32_t>(at_rest)); }
// A float at rest as the integer-computed double, exactly, and the float
// nearest such a double: the same bits in both libraries, no float unit.
inline KMDouble RealExact(float at_rest) { return KMDouble::OfFloatBits(std::bit_cast<uint32_t>(at_rest)); }
inline float RealOfExact(KMDouble x) { return std::bit_cast<float>(x.FloatBits()); }
// A width of `units` on a page placed at scale (sx, sy), in user units
// spanning whole device dots (at least one): a fraction of a dot would round
// differently at each glyph. 0 on a full-size page or an unusable scale.
inline uint32_t WholeDotsWidth(KMDouble units, float sx, float sy) {
  const KMDouble scale = KMFmin(KMFabs(RealExact(sx)), KMFabs(RealExact(sy)));
  if (!scale.IsFinite() || !(scale > 0) || scale == 1.0) return 0;
  const KMDouble dots = KMFmax(1.0, KMTrunc(units * scale));
  return static_cast<uint32_t>(std::min<int64_t>(KMTruncToInt64(KMCeil(dots / scale)), 0xFFFF));
}
// The float product of two floats: exact in double, narrowed once, the
// float unit's own product without it.
inline float RealProduct(float x, float y) { return RealOfExact(RealExact(x) * RealExact(y)); }
// The nearest integer of a pattern, halves away from zero (as lround), read
// off with integers; saturated at the ends of 64 bits, NaN 0.
constexpr int64_t RoundOfBits(uint32_t bits) {
  const RealDecimal d = DecimalOf(bits);
  if (!d.finite) return (bits & 0x7FFFFFu) != 0 ? 0 : d.negative ? INT64_MIN : INT64_MAX;
  const uint64_t whole = d.whole + (d.tenThousandths >= 5000 ? 1 : 0);
  if (whole > static_cast<uint64_t>(INT64_MAX)) return d.negative ? INT64_MIN : INT64_MAX;
  return d.negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
}
// Toward zero (as a cast), saturated at the ends of 64 bits, NaN 0, read
// off the pattern.
constexpr int64_t TruncOfBits(uint32_t bits) {
  const RealDecimal d = DecimalOf(bits);
  if (!d.finite) return (bits & 0x7FFFFFu) != 0 ? 0 : d.negative ? INT64_MIN : INT64_MAX;
  if (d.whole > static_cast<uint64_t>(INT64_MAX)) return d.negative ? INT64_MIN : INT64_MAX;
  return d.negative ? -static_cast<int64_t>(d.whole) : static_cast<int64_t>(d.whole);
}
// A float at rest compared with 0 (either sign) and with 1, read off its
// pattern: x == 0.0f and x == 1.0f without the float unit.
inline bool RealIsZero(float at_rest) { return (std::bit_cast<uint32_t>(at_rest) & 0x7FFFFFFFu) == 0; }
inline bool RealIsOne(float at_rest) { return std::bit_cast<uint32_t>(at_rest) == 0x3F800000u; }
// x > 0.0f and x < 0.0f (infinities too, NaN not) and x == y, off the
// patterns.
inline bool RealIsPositive(float at_rest) {
  const uint32_t bits = std::bit_cast<uint32_t>(at_rest);
  return bits != 0 && bits <= 0x7F800000u;
}
inline bool RealIsNegative(float at_rest) {
  const uint32_t bits = std::bit_cast<uint32_t>(at_rest);
  return bits > 0x80000000u && bits <= 0xFF800000u;
}
inline bool RealsEqual(float x, float y) {
  if (RealIsZero(x) && RealIsZero(y)) return true;
  return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y) && (std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu) <= 0x7F800000u;
}
// A float at rest truncated as TruncOfBits does.
inline int64_t TruncOf(float at_rest) { return TruncOfBits(std::bit_cast<uint32_t>(at_rest)); }
namespace kernel_reals {
// To the nearest integer, halves away from zero.
inline int64_t RealRound(const GReal& x) { return RoundOfBits(KMRealBits(x)); }
}  // namespace kernel_reals

#ifdef ZK_KERNEL_MODE
using namespace kernel_reals;
#else
using namespace user_reals;
#endif
