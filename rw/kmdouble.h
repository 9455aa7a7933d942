// A double-precision real computed with integers alone: every operation
// gives the IEEE binary64 result the processor's double arithmetic gives
// (round to nearest, halves to even; subnormals, infinities and signed
// zeros as there), so a computation moved onto it answers the same bits in
// the user-mode libraries and in the kernel-mode library, which has no
// floating-point unit to ask. A NaN result is the quiet form of the first
// NaN operand, or the processor's default NaN.
//
// Constants are double literals, turned into their patterns by the compiler
// (the constructor is consteval): no double ever reaches the generated
// code.
#pragma once

#include <bit>
#include <cstdint>

class KMDouble {
 public:
  constexpr KMDouble() = default;
  // A constant: KMDouble x = 0.5;
  consteval KMDouble(double constant) : bits_(std::bit_cast<uint64_t>(constant)) {}  // NOLINT
  // Integers convert exactly, or to the nearest double beyond 2^53.
  constexpr KMDouble(int n) : bits_(OfSigned(n)) {}  // NOLINT
  constexpr KMDouble(long n) : bits_(OfSigned(n)) {}  // NOLINT
  constexpr KMDouble(long long n) : bits_(OfSigned(n)) {}  // NOLINT
  constexpr KMDouble(unsigned n) : bits_(OfUnsigned(n)) {}  // NOLINT
  constexpr KMDouble(unsigned long n) : bits_(OfUnsigned(n)) {}  // NOLINT
  constexpr KMDouble(unsigned long long n) : bits_(OfUnsigned(n)) {}  // NOLINT

  static constexpr KMDouble FromBits(uint64_t bits) {
    KMDouble d;
    d.bits_ = bits;
    return d;
  }
  // A float's pattern, widened exactly.
  static KMDouble OfFloatBits(uint32_t bits);
  constexpr uint64_t Bits() const { return bits_; }
  // The nearest float's pattern.
  uint32_t FloatBits() const;

  friend KMDouble operator+(KMDouble a, KMDouble b) { return FromBits(Add(a.bits_, b.bits_)); }
  friend KMDouble operator-(KMDouble a, KMDouble b) { return FromBits(Add(a.bits_, b.bits_ ^ kSign)); }
  friend KMDouble operator*(KMDouble a, KMDouble b) { return FromBits(Mul(a.bits_, b.bits_)); }
  friend KMDouble operator/(KMDouble a, KMDouble b) { return FromBits(Div(a.bits_, b.bits_)); }
  friend constexpr KMDouble operator-(KMDouble a) { return FromBits(a.bits_ ^ kSign); }
  KMDouble& operator+=(KMDouble o) { return *this = *this + o; }
  KMDouble& operator-=(KMDouble o) { return *this = *this - o; }
  KMDouble& operator*=(KMDouble o) { return *this = *this * o; }
  KMDouble& operator/=(KMDouble o) { return *this = *this / o; }

  // As the processor compares: NaN is unordered, -0 equals +0.
  friend bool operator==(KMDouble a, KMDouble b) { return Compare(a.bits_, b.bits_) == 0; }
  friend bool operator<(KMDouble a, KMDouble b) { return Compare(a.bits_, b.bits_) == -1; }
  friend bool operator>(KMDouble a, KMDouble b) { return Compare(b.bits_, a.bits_) == -1; }
  friend bool operator<=(KMDouble a, KMDouble b) {
    const int c = Compare(a.bits_, b.bits_);
    return c == -1 || c == 0;
  }
  friend bool operator>=(KMDouble a, KMDouble b) { return b <= a; }

  constexpr bool IsNaN() const { return (bits_ & ~kSign) > kInfinity; }
  constexpr bool IsFinite() const { return (bits_ & kInfinity) != kInfinity; }
  constexpr bool SignBit() const { return (bits_ & kSign) != 0; }

 private:
  static constexpr uint64_t kSign = 0x8000000000000000ull;
  static constexpr uint64_t kInfinity = 0x7FF0000000000000ull;

  static constexpr uint64_t OfUnsigned(unsigned long long n) { return OfMagnitude(false, n); }
  static constexpr uint64_t OfSigned(long long n) {
    const bool negative = n < 0;
    return OfMagnitude(negative, negative ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n));
  }
  // The double nearest a 64-bit magnitude.
  static constexpr uint64_t OfMagnitude(bool negative, uint64_t n) {
    if (n == 0) return 0;
    const int top = 63 - std::countl_zero(n);
    uint64_t mantissa = 0;
    int exponent = top;
    if (top <= 52) {
      mantissa = n << (52 - top);
    } else {
      const int shift = top - 52;
      mantissa = n >> shift;
      const uint64_t rest = n & ((uint64_t{1} << shift) - 1);
      const uint64_t half = uint64_t{1} << (shift - 1);
      if (rest > half || (rest == half && (mantissa & 1) != 0)) ++mantissa;
      if (mantissa == (uint64_t{1} << 53)) {
        mantissa >>= 1;
        ++exponent;
      }
    }
    return (negative ? kSign : 0) | (static_cast<uint64_t>(exponent + 1023) << 52) | (mantissa & 0xFFFFFFFFFFFFFull);
  }

  static uint64_t Add(uint64_t a, uint64_t b);
  static uint64_t Mul(uint64_t a, uint64_t b);
  static uint64_t Div(uint64_t a, uint64_t b);
  // -1 less, 0 equal, 1 greater, 2 unordered.
  static int Compare(uint64_t a, uint64_t b);

  friend KMDouble KMSqrtDouble(KMDouble x);
  friend KMDouble KMLdexp(KMDouble x, int exponent);

  uint64_t bits_ = 0;
};
static_assert(sizeof(KMDouble) == 8);

// The C library's exact functions, on KMDouble.
KMDouble KMSqrtDouble(KMDouble x);  // correctly rounded, as sqrt
KMDouble KMLdexp(KMDouble x, int exponent);
KMDouble KMFloor(KMDouble x);
KMDouble KMCeil(KMDouble x);
KMDouble KMTrunc(KMDouble x);
inline KMDouble KMFabs(KMDouble x) { return KMDouble::FromBits(x.Bits() & 0x7FFFFFFFFFFFFFFFull); }
// fmin and fmax: a NaN operand gives the other.
KMDouble KMFmin(KMDouble a, KMDouble b);
KMDouble KMFmax(KMDouble a, KMDouble b);
// To the nearest integer, halves away from zero (lround); NaN and values
// out of range give INT64_MIN, as the processor's conversion does.
int64_t KMLround(KMDouble x);
// Toward zero, as a cast: out of range and NaN give INT64_MIN (INT32_MIN
// for the 32-bit form), as the processor's conversion does.
int64_t KMTruncToInt64(KMDouble x);
int32_t KMTruncToInt32(KMDouble x);

// Sine, cosine, tangent, arc tangent and hypotenuse in one form for both
// libraries: the C library's answers may differ in the last bit between
// builds, these do not. Within a few units in the last place.
KMDouble KMSinDouble(KMDouble radians);
KMDouble KMCosDouble(KMDouble radians);
KMDouble KMTanDouble(KMDouble radians);
KMDouble KMAtanDouble(KMDouble x);
KMDouble KMHypot(KMDouble x, KMDouble y);
