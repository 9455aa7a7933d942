/*
 * Does IEEE 754 double arithmetic on 64-bit patterns with integer operations: sums, products,
 * quotients, comparison, float conversion, roots, scaling and rounding to whole numbers, with
 * trigonometric functions built on top. The basic operations settle NaN, infinity and zero first,
 * then work on significands widened by spare low bits. Inexact sums, products, quotients, roots
 * and scalings go to RoundPack, which rounds to nearest, ties to even. Bits lost on the way there
 * survive as a sticky lowest bit, so that this single rounding still sees them. The functions
 * share constants but no changing state.
 */
#include "rw/kmdouble.h"

// The helpers keep a namespace of their own: the folder's unity batches
// put other files' file-scope names beside them.

namespace kmdouble_impl {

using u128 = unsigned __int128;

constexpr uint64_t kSign = 0x8000000000000000ull;
constexpr uint64_t kFraction = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kImplicit = 0x0010000000000000ull;
constexpr uint64_t kInfinity = 0x7FF0000000000000ull;
// Answered by invalid operations on operands that are not NaN, such as inf - inf, 0 * inf, 0 / 0
// and the root of a negative number.
constexpr uint64_t kDefaultNaN = 0xFFF8000000000000ull;
constexpr uint64_t kQuiet = 0x0008000000000000ull;

bool IsNaN(uint64_t a) { return (a & ~kSign) > kInfinity; }
// The significand is added, not or-ed: its leading 1 at bit 52 carries into the exponent field, so
// callers with a normal result pass the exponent less 1. Pack(false, 1022, kImplicit) is 1.0,
// whose field is 1023.
uint64_t Pack(bool sign, int32_t exponent, uint64_t significand) {
  return (sign ? kSign : 0) + (static_cast<uint64_t>(exponent) << 52) + significand;
}
// The first operand's payload wins when both are NaN. At least one of them must be NaN.
uint64_t PropagateNaN(uint64_t a, uint64_t b) { return (IsNaN(a) ? a : b) | kQuiet; }

// Any 1 shifted out is kept as a set lowest bit, so a later rounding can tell an exact half from
// slightly more. Binary 1001 shifted by 2 gives 11, not 10.
uint64_t ShiftRightJam(uint64_t a, uint32_t distance) {
  if (distance >= 63) return a != 0;
  return (a >> distance) | ((a & ((uint64_t{1} << distance) - 1)) != 0);
}

// sig holds the significand with its leading 1 at bit 62 and ten bits
// below the result's last; exponent is the biased exponent less 1.
uint64_t RoundPack(bool sign, int32_t exponent, uint64_t sig) {
  uint64_t roundBits = sig & 0x3FF;
  // The unsigned comparison sends negative exponents here as well as those at the top of the
  // range, so ordinary results pay for one test.
  if (static_cast<uint32_t>(exponent) >= 0x7FD) {
    if (exponent < 0) {
      // A result below the normal range is shifted to the subnormal scale before its only
      // rounding; rounding first and shifting afterwards would round twice.
      sig = ShiftRightJam(sig, static_cast<uint32_t>(-exponent));
      exponent = 0;
      roundBits = sig & 0x3FF;
    } else if (exponent > 0x7FD || sig + 0x200 >= kSign) {
      return Pack(sign, 0x7FF, 0);
    }
  }
  sig = (sig + 0x200) >> 10;
  // On an exact tie adding half has rounded up, and clearing the low bit goes back to the even
  // neighbour: 4.5 becomes 5, then 4, while 5.5 becomes 6 and stays.
  if (roundBits == 0x200) sig &= ~uint64_t{1};
  if (sig == 0) exponent = 0;
  return Pack(sign, exponent, sig);
}

uint64_t NormRoundPack(bool sign, int32_t exponent, uint64_t sig) {
  const int shift = std::countl_zero(sig) - 1;
  exponent -= shift;
  // A shift of ten or more leaves the ten rounding bits zero, so the result is exact and can be
  // packed directly.
  if (shift >= 10 && static_cast<uint32_t>(exponent) < 0x7FD)
    return Pack(sign, sig ? exponent : 0, sig << (shift - 10));
  return RoundPack(sign, exponent, sig << shift);
}

// A subnormal's significand normalised: the leading 1 at bit 52.
void Normalise(int32_t& exponent, uint64_t& sig) {
  // The exponent may fall below 1 here. For the smallest subnormal, sig = 1, the shift is 52 and
  // the exponent -51, which stands for 2^-1074.
  const int shift = std::countl_zero(sig) - 11;
  exponent = 1 - shift;
  sig <<= shift;
}

uint64_t AddMagnitudes(uint64_t a, uint64_t b, bool sign) {
  int32_t expA = static_cast<int32_t>((a >> 52) & 0x7FF), expB = static_cast<int32_t>((b >> 52) & 0x7FF);
  uint64_t sigA = a & kFraction, sigB = b & kFraction;
  const int32_t diff = expA - expB;
  int32_t exponent;
  uint64_t sig;
  if (diff == 0) {
    // Two subnormals or zeros share one scale, so their patterns add as integers. A carry into bit
    // 52 yields the right normal number by itself.
    if (expA == 0) return ((a & ~kSign) + sigB) | (sign ? kSign : 0);
    if (expA == 0x7FF) return sigA | sigB ? PropagateNaN(a, b) : a;
    exponent = expA;
    // Both implicit ones add up to bit 53, and the shift by 9 brings that to bit 62, where
    // RoundPack wants it. For 1 + 1 the exponent stays 1023 and Pack's carry makes it 1024, which
    // is 2.0.
    sig = (kImplicit * 2 + sigA + sigB) << 9;
  } else {
    sigA <<= 9;
    sigB <<= 9;
    if (diff < 0) {
      if (expB == 0x7FF) return sigB ? PropagateNaN(a, b) : Pack(sign, 0x7FF, 0);
      exponent = expB;
      // A subnormal has exponent field 0 but the scale of field 1, so the difference is one too
      // large; doubling the significand makes up for it.
      sigA = ShiftRightJam(expA ? sigA + 0x2000000000000000ull : sigA << 1, static_cast<uint32_t>(-diff));
    } else {
      if (expA == 0x7FF) return sigA ? PropagateNaN(a, b) : a;
      exponent = expA;
      sigB = ShiftRightJam(expB ? sigB + 0x2000000000000000ull : sigB << 1, static_cast<uint32_t>(diff));
    }
    sig = 0x2000000000000000ull + sigA + sigB;
    // The sum did not carry past bit 61, so it moves up one place to put its leading 1 at bit 62.
    if (sig < 0x4000000000000000ull) {
      --exponent;
      sig <<= 1;
    }
  }
  return RoundPack(sign, exponent, sig);
}

uint64_t SubtractMagnitudes(uint64_t a, uint64_t b, bool sign) {
  int32_t expA = static_cast<int32_t>((a >> 52) & 0x7FF), expB = static_cast<int32_t>((b >> 52) & 0x7FF);
  uint64_t sigA = a & kFraction, sigB = b & kFraction;
  const int32_t diff = expA - expB;
  if (diff == 0) {
    if (expA == 0x7FF) return sigA | sigB ? PropagateNaN(a, b) : kDefaultNaN;
    int64_t sigDiff = static_cast<int64_t>(sigA) - static_cast<int64_t>(sigB);
    // Equal magnitudes of opposite sign give +0, whichever operand was negative.
    if (sigDiff == 0) return 0;
    // Pack will add the leading 1 into the exponent, so one is taken off beforehand. Field 0
    // stays, as a subnormal has no such bit.
    if (expA) --expA;
    if (sigDiff < 0) {
      sign = !sign;
      sigDiff = -sigDiff;
    }
    int shift = std::countl_zero(static_cast<uint64_t>(sigDiff)) - 11;
    int32_t exponent = expA - shift;
    // Normalising fully would pass the bottom of the range, so the shift stops at the subnormal
    // scale. Nothing is lost: operands with equal exponents subtract exactly.
    if (exponent < 0) {
      shift = expA;
      exponent = 0;
    }
    return Pack(sign, exponent, static_cast<uint64_t>(sigDiff) << shift);
  }
  sigA <<= 10;
  sigB <<= 10;
  int32_t exponent;
  uint64_t sig;
  if (diff < 0) {
    // The second operand is the larger, so the result takes the opposite sign and the subtraction
    // is turned round to stay positive.
    sign = !sign;
    if (expB == 0x7FF) return sigB ? PropagateNaN(a, b) : Pack(sign, 0x7FF, 0);
    sigA = ShiftRightJam(sigA + (expA ? 0x4000000000000000ull : sigA), static_cast<uint32_t>(-diff));
    sigB |= 0x4000000000000000ull;
    exponent = expB;
    sig = sigB - sigA;
  } else {
    if (expA == 0x7FF) return sigA ? PropagateNaN(a, b) : a;
    sigB = ShiftRightJam(sigB + (expB ? 0x4000000000000000ull : sigB), static_cast<uint32_t>(diff));
    sigA |= 0x4000000000000000ull;
    exponent = expA;
    sig = sigA - sigB;
  }
  // Cancellation may have cleared leading bits, so the difference is normalised before it is
  // rounded.
  return NormRoundPack(sign, exponent - 1, sig);
}

}  // namespace

uint64_t KMDouble::Add(uint64_t a, uint64_t b) {
  using namespace kmdouble_impl;
  const bool signA = (a & kSign) != 0, signB = (b & kSign) != 0;
  if (signA == signB) return AddMagnitudes(a, b, signA);
  return SubtractMagnitudes(a, b, signA);
}

uint64_t KMDouble::Mul(uint64_t a, uint64_t b) {
  using namespace kmdouble_impl;
  const bool sign = ((a ^ b) & kSign) != 0;
  int32_t expA = static_cast<int32_t>((a >> 52) & 0x7FF), expB = static_cast<int32_t>((b >> 52) & 0x7FF);
  uint64_t sigA = a & kFraction, sigB = b & kFraction;
  if (expA == 0x7FF) {
    if (sigA || (expB == 0x7FF && sigB)) return PropagateNaN(a, b);
    if ((static_cast<uint64_t>(expB) | sigB) == 0) return kDefaultNaN;
    return Pack(sign, 0x7FF, 0);
  }
  if (expB == 0x7FF) {
    if (sigB) return PropagateNaN(a, b);
    if ((static_cast<uint64_t>(expA) | sigA) == 0) return kDefaultNaN;
    return Pack(sign, 0x7FF, 0);
  }
  if (expA == 0) {
    if (sigA == 0) return Pack(sign, 0, 0);
    Normalise(expA, sigA);
  }
  if (expB == 0) {
    if (sigB == 0) return Pack(sign, 0, 0);
    Normalise(expB, sigB);
  }
  // This is already the exponent less 1 for a product of significands in [2, 4); a smaller one is
  // corrected below.
  int32_t exponent = expA + expB - 0x3FF;
  sigA = (sigA | kImplicit) << 10;
  sigB = (sigB | kImplicit) << 11;
  const u128 product = static_cast<u128>(sigA) * sigB;
  // The shifts by 10 and 11 place the product's leading 1 at bit 61 or 62 of the high half. The
  // low half matters only as a sticky bit.
  uint64_t sig = static_cast<uint64_t>(product >> 64) | (static_cast<uint64_t>(product) != 0);
  if (sig < 0x4000000000000000ull) {
    --exponent;
    sig <<= 1;
  }
  return RoundPack(sign, exponent, sig);
}

uint64_t KMDouble::Div(uint64_t a, uint64_t b) {
  using namespace kmdouble_impl;
  const bool sign = ((a ^ b) & kSign) != 0;
  int32_t expA = static_cast<int32_t>((a >> 52) & 0x7FF), expB = static_cast<int32_t>((b >> 52) & 0x7FF);
  uint64_t sigA = a & kFraction, sigB = b & kFraction;
  if (expA == 0x7FF) {
    if (sigA) return PropagateNaN(a, b);
    if (expB == 0x7FF) return sigB ? PropagateNaN(a, b) : kDefaultNaN;
    return Pack(sign, 0x7FF, 0);
  }
  if (expB == 0x7FF) return sigB ? PropagateNaN(a, b) : Pack(sign, 0, 0);
  if (expB == 0) {
    // Zero over zero is invalid; any other finite number over zero is an infinity with the
    // combined sign.
    if (sigB == 0) return (static_cast<uint64_t>(expA) | sigA) == 0 ? kDefaultNaN : Pack(sign, 0x7FF, 0);
    Normalise(expB, sigB);
  }
  if (expA == 0) {
    if (sigA == 0) return Pack(sign, 0, 0);
    Normalise(expA, sigA);
  }
  // Fits a quotient of significands of at least 1. For 1 / 1 this is 1022 and the quotient 2^62,
  // which packs to field 1023.
  int32_t exponent = expA - expB + 0x3FE;
  sigA |= kImplicit;
  sigB |= kImplicit;
  // A quotient with its leading 1 at bit 62, the remainder as a sticky bit.
  u128 dividend;
  // A quotient below 1 gets one more bit of dividend and an exponent one lower, so the leading 1
  // lands at bit 62 in both cases.
  if (sigA < sigB) {
    --exponent;
    dividend = static_cast<u128>(sigA) << 63;
  } else {
    dividend = static_cast<u128>(sigA) << 62;
  }
  const u128 quotient = dividend / sigB;
  uint64_t sig = static_cast<uint64_t>(quotient) | (quotient * sigB != dividend);
  return RoundPack(sign, exponent, sig);
}

int KMDouble::Compare(uint64_t a, uint64_t b) {
  using namespace kmdouble_impl;
  // 2 means unordered. The helper is named in full because inside a member function the class's
  // own IsNaN would be found first.
  if (kmdouble_impl::IsNaN(a) || kmdouble_impl::IsNaN(b)) return 2;
  if (((a | b) & ~kSign) == 0) return 0;
  const bool signA = (a & kSign) != 0, signB = (b & kSign) != 0;
  if (signA != signB) return signA ? -1 : 1;
  if (a == b) return 0;
  // Patterns of positive numbers order like integers; for negative ones the order is reversed. -2
  // has the larger pattern than -1, so a < b is false, signA is true, and the answer is -1.
  return (a < b) != signA ? -1 : 1;
}

KMDouble KMDouble::OfFloatBits(uint32_t bits) {
  using namespace kmdouble_impl;
  const uint64_t sign = static_cast<uint64_t>(bits & 0x80000000u) << 32;
  const uint32_t exponent = (bits >> 23) & 0xFF;
  const uint64_t field = bits & 0x7FFFFF;
  // 29 is the difference between 52 and 23 fraction bits; the NaN payload moves up with it and is
  // made quiet.
  if (exponent == 0xFF) return FromBits(sign | kInfinity | (field << 29) | (field ? kQuiet : 0));
  if (exponent == 0) {
    if (field == 0) return FromBits(sign);
    // Every float subnormal is a normal double. Its top set bit becomes the implicit 1: field 1
    // has top 0 and gives 2^-149.
    const int top = 63 - std::countl_zero(field);
    return FromBits(sign | (static_cast<uint64_t>(top - 149 + 1023) << 52) | ((field << (52 - top)) & kFraction));
  }
  return FromBits(sign | (static_cast<uint64_t>(exponent + 896) << 52) | (field << 29));
}

uint32_t KMDouble::FloatBits() const {
  using namespace kmdouble_impl;
  const uint32_t sign = static_cast<uint32_t>(bits_ >> 32) & 0x80000000u;
  const int32_t exponent = static_cast<int32_t>((bits_ >> 52) & 0x7FF);
  const uint64_t field = bits_ & kFraction;
  if (exponent == 0x7FF) return sign | 0x7F800000u | (field ? 0x400000u | static_cast<uint32_t>(field >> 29) : 0u);
  // Double subnormals lie far below half the smallest float subnormal, so they round to zero with
  // their sign kept.
  if (exponent == 0) return sign;
  const int32_t e = exponent - 896;
  // A result under the float's normal range loses one more bit for each exponent step below 1, so
  // the rounding happens at the subnormal's last place.
  const int32_t shift = 29 + (e < 1 ? 1 - e : 0);
  if (shift > 60) return sign;
  const uint64_t mantissa = field | kImplicit;
  uint64_t r = mantissa >> shift;
  const uint64_t rest = mantissa & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (r & 1) != 0)) ++r;
  // r holds the leading 1 for a normal result and adds it to the exponent; a round-up to the next
  // power of two carries the same way. For 1.0, (126 << 23) + 0x800000 is 0x3F800000.
  const uint64_t bits = (static_cast<uint64_t>(e < 1 ? 0 : e - 1) << 23) + r;
  return sign | static_cast<uint32_t>(bits < 0x7F800000u ? bits : 0x7F800000u);
}

KMDouble KMSqrtDouble(KMDouble x) {
  using namespace kmdouble_impl;
  const uint64_t a = x.Bits();
  const bool sign = (a & kSign) != 0;
  int32_t exponent = static_cast<int32_t>((a >> 52) & 0x7FF);
  uint64_t sig = a & kFraction;
  if (exponent == 0x7FF) {
    if (sig) return KMDouble::FromBits(a | kQuiet);
    return sign ? KMDouble::FromBits(kDefaultNaN) : x;
  }
  if ((a & ~kSign) == 0) return x;
  if (sign) return KMDouble::FromBits(kDefaultNaN);
  if (exponent == 0) Normalise(exponent, sig);
  sig |= kImplicit;
  // value = sig * 2^(e - 52) with e unbiased; shifted so that the shift
  // and e - 52 are both even and the root has its leading 1 at bit 62.
  const int32_t e = exponent - 1023;
  // The exponent left over, e - 52 - shift, is even for either parity of e, so it halves exactly.
  // m then lies in [2^124, 2^126) and its root in [2^62, 2^63).
  const int shift = (e & 1) ? 73 : 72;
  const u128 m = static_cast<u128>(sig) << shift;
  // The integer root, bit by bit.
  u128 rest = m, root = 0, bit = static_cast<u128>(1) << 126;
  while (bit > rest) bit >>= 2;
  // rest is m less the square of the root found so far, and each pass settles one binary digit.
  // For m = 10, bit 4 leaves rest 6 and root 4, then bit 1 leaves rest 1 and root 3.
  while (bit != 0) {
    if (rest >= root + bit) {
      rest -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  // A remainder means the true root lies a little above the integer one, which the sticky bit
  // records.
  const uint64_t r = static_cast<uint64_t>(root) | (rest != 0);
  const int32_t half = (e - 52 - shift) / 2;
  // For 4, e is 2, the root 2^62 and half -61, so the exponent passed is 1023 and the result 2.0.
  return KMDouble::FromBits(RoundPack(false, 62 + half + 1022, r));
}

KMDouble KMLdexp(KMDouble x, int power) {
  using namespace kmdouble_impl;
  const uint64_t a = x.Bits();
  const bool sign = (a & kSign) != 0;
  int32_t exponent = static_cast<int32_t>((a >> 52) & 0x7FF);
  uint64_t sig = a & kFraction;
  if (exponent == 0x7FF) return sig ? KMDouble::FromBits(a | kQuiet) : x;
  if ((a & ~kSign) == 0) return x;
  if (exponent == 0) Normalise(exponent, sig);
  // 4000 already takes any finite number to infinity or to zero, and the limit keeps the exponent
  // sum from overflowing.
  if (power > 4000) power = 4000;
  if (power < -4000) power = -4000;
  return KMDouble::FromBits(RoundPack(sign, exponent + power - 1, (sig | kImplicit) << 10));
}

namespace kmdouble_impl {

// The whole part toward zero, or the next whole number away from zero
// when up and anything was cut.
KMDouble Whole(KMDouble x, bool awayWhenCut) {
  const uint64_t a = x.Bits();
  const int32_t exponent = static_cast<int32_t>((a >> 52) & 0x7FF);
  // From 2^52 (field 1075) upwards a double has no fraction bits, so the value is its own whole
  // part.
  if (exponent >= 1075) return exponent == 0x7FF && (a & kFraction) ? KMDouble::FromBits(a | kQuiet) : x;
  const bool sign = (a & kSign) != 0;
  if (exponent < 1023) {
    if ((a & ~kSign) != 0 && awayWhenCut) return KMDouble::FromBits((sign ? kSign : 0) | 0x3FF0000000000000ull);
    return KMDouble::FromBits(sign ? kSign : 0);
  }
  // Covers the bits worth less than one; mask + 1 is the bit worth exactly one. For -2.5 the cut
  // gives -2, and adding that bit gives -3.
  const uint64_t mask = (uint64_t{1} << (1075 - exponent)) - 1;
  if ((a & mask) == 0) return x;
  uint64_t cut = a & ~mask;
  if (awayWhenCut) cut += mask + 1;  // a carry into the exponent is right
  return KMDouble::FromBits(cut);
}

}  // namespace

KMDouble KMTrunc(KMDouble x) { return kmdouble_impl::Whole(x, false); }
// Away from zero is downwards only for negative numbers, so the sign bit picks the direction;
// KMCeil uses its opposite.
KMDouble KMFloor(KMDouble x) { return kmdouble_impl::Whole(x, x.SignBit()); }
KMDouble KMCeil(KMDouble x) { return kmdouble_impl::Whole(x, !x.SignBit()); }

KMDouble KMFmin(KMDouble a, KMDouble b) {
  using namespace kmdouble_impl;
  if (a.IsNaN()) return b;
  if (b.IsNaN()) return a;
  // Only zeros can compare equal with different patterns: the minimum prefers -0, and KMFmax
  // prefers +0.
  if (a == b) return a.SignBit() ? a : b;
  return a < b ? a : b;
}

KMDouble KMFmax(KMDouble a, KMDouble b) {
  using namespace kmdouble_impl;
  if (a.IsNaN()) return b;
  if (b.IsNaN()) return a;
  if (a == b) return a.SignBit() ? b : a;
  return a < b ? b : a;
}

int64_t KMTruncToInt64(KMDouble x) {
  using namespace kmdouble_impl;
  const uint64_t a = x.Bits();
  const int32_t exponent = static_cast<int32_t>((a >> 52) & 0x7FF);
  if (exponent < 1023) return 0;
  // Covers NaN, both infinities and values outside the range. -2^63 itself also arrives here and
  // gets its right answer.
  if (exponent >= 1023 + 63) return INT64_MIN;
  const uint64_t sig = (a & kFraction) | kImplicit;
  const uint64_t magnitude = exponent >= 1075 ? sig << (exponent - 1075) : sig >> (1075 - exponent);
  // The negation is done unsigned, where it cannot overflow.
  return (a & kSign) ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int32_t KMTruncToInt32(KMDouble x) {
  using namespace kmdouble_impl;
  const uint64_t a = x.Bits();
  const int32_t exponent = static_cast<int32_t>((a >> 52) & 0x7FF);
  if (exponent < 1023) return 0;
  // Everything from magnitude 2^31 up, NaN included, answers INT32_MIN. Below that the shift is at
  // least 22, so no left shift is needed.
  if (exponent >= 1023 + 31) return INT32_MIN;
  const uint64_t sig = (a & kFraction) | kImplicit;
  const uint64_t magnitude = sig >> (1075 - exponent);
  return static_cast<int32_t>((a & kSign) ? 0 - magnitude : magnitude);
}

int64_t KMLround(KMDouble x) {
  using namespace kmdouble_impl;
  const uint64_t a = x.Bits();
  const int32_t exponent = static_cast<int32_t>((a >> 52) & 0x7FF);
  // Below one half in magnitude everything rounds to 0; 0.5 itself goes on and becomes 1.
  if (exponent < 1022) return 0;
  if (exponent >= 1023 + 63) return INT64_MIN;
  const uint64_t sig = (a & kFraction) | kImplicit;
  uint64_t magnitude;
  if (exponent >= 1075) {
    magnitude = sig << (exponent - 1075);
  } else {
    const int shift = 1075 - exponent;
    // Half a unit is added to the magnitude before the cut, so ties go away from zero: 2.5 gives 3
    // and -2.5 gives -3.
    magnitude = (sig + (uint64_t{1} << (shift - 1))) >> shift;
  }
  if (!(a & kSign) && magnitude > static_cast<uint64_t>(INT64_MAX)) return INT64_MIN;
  return (a & kSign) ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

namespace kmdouble_impl {

// pi / 2 in two parts: the first has 33 significant bits, so that k times
// it is exact for any k below 2^20, the second is the rest.
constexpr KMDouble kHalfPi1 = 1.57079632673412561417e+00;
constexpr KMDouble kHalfPi2 = 6.07710050650619224932e-11;  // pi/2 - kHalfPi1
constexpr KMDouble kHalfPi = 1.57079632679489661923;
constexpr KMDouble kTwoOverPi = 6.36619772367581382433e-01;

// Taylor terms on [-pi/4, pi/4], added from the smallest up.
KMDouble SinPoly(KMDouble r) {
  const KMDouble t = r * r;
  KMDouble s = -1.0 / 1307674368000.0;  // -1/15!
  s = s * t + 1.0 / 6227020800.0;       // 1/13!
  s = s * t - 1.0 / 39916800.0;
  s = s * t + 1.0 / 362880.0;
  s = s * t - 1.0 / 5040.0;
  s = s * t + 1.0 / 120.0;
  s = s * t - 1.0 / 6.0;
  // r is added last, so that rounding errors in the small correction barely touch the result.
  return r + r * t * s;
}

KMDouble CosPoly(KMDouble r) {
  const KMDouble t = r * r;
  KMDouble c = 1.0 / 20922789888000.0;  // 1/16!
  c = c * t - 1.0 / 87178291200.0;
  c = c * t + 1.0 / 479001600.0;
  c = c * t - 1.0 / 3628800.0;
  c = c * t + 1.0 / 40320.0;
  c = c * t - 1.0 / 720.0;
  c = c * t + 1.0 / 24.0;
  const KMDouble half = t * 0.5;
  // 1 and -t/2 are kept out of the polynomial for the same reason: they are the largest terms.
  return (1.0 - half) + t * t * c;
}

// x = k * pi/2 + r, |r| <= pi/4 about; answers k mod 4.
int Reduce(KMDouble x, KMDouble& r) {
  // Adding a half before the floor picks the nearest multiple. Taking pi/2 off in two parts keeps
  // digits that one rounded product would lose when x is near a multiple.
  const KMDouble k = KMFloor(x * kTwoOverPi + 0.5);
  r = (x - k * kHalfPi1) - k * kHalfPi2;
  // Flooring k / 4 keeps the answer in 0 to 3 for negative k too: -1 gives -1 + 4 = 3.
  return static_cast<int>(KMTruncToInt64(k - KMFloor(k * 0.25) * 4));
}

}  // namespace

KMDouble KMSinDouble(KMDouble x) {
  using namespace kmdouble_impl;
  if (!x.IsFinite()) return KMDouble::FromBits(x.IsNaN() ? x.Bits() | kQuiet : kDefaultNaN);
  KMDouble r;
  // Each quarter turn swaps sine and cosine and changes a sign: sin(r + pi/2) is cos(r), and sin(r
  // + pi) is -sin(r).
  switch (Reduce(x, r)) {
    case 0: return SinPoly(r);
    case 1: return CosPoly(r);
    case 2: return -SinPoly(r);
    default: return -CosPoly(r);
  }
}

KMDouble KMCosDouble(KMDouble x) {
  using namespace kmdouble_impl;
  if (!x.IsFinite()) return KMDouble::FromBits(x.IsNaN() ? x.Bits() | kQuiet : kDefaultNaN);
  KMDouble r;
  switch (Reduce(x, r)) {
    case 0: return CosPoly(r);
    case 1: return -SinPoly(r);
    case 2: return -CosPoly(r);
    default: return SinPoly(r);
  }
}

// NaN and infinities come out as NaN, because both functions answer NaN for them.
KMDouble KMTanDouble(KMDouble x) { return KMSinDouble(x) / KMCosDouble(x); }

KMDouble KMAtanDouble(KMDouble x) {
  using namespace kmdouble_impl;
  if (x.IsNaN()) return KMDouble::FromBits(x.Bits() | kQuiet);
  const bool negative = x.SignBit();
  KMDouble a = KMFabs(x);
  if (!a.IsFinite()) return negative ? -kHalfPi : kHalfPi;
  // atan(a) = pi/2 - atan(1/a) above 1; then halve the angle twice
  // (atan(a) = 2 atan(a / (1 + sqrt(1 + a^2)))), and sum the series.
  const bool inverted = a > 1;
  if (inverted) a = KMDouble(1) / a;
  // After two halvings a is at most tan(pi/16), about 0.199, so t stays below 0.04 and the series
  // converges quickly.
  for (int i = 0; i < 2; ++i) a = a / (KMDouble(1) + KMSqrtDouble(KMDouble(1) + a * a));
  const KMDouble t = a * a;
  KMDouble s = 0;
  // The signs alternate: minus for 3, 7 and 11, plus for 5, 9 and 13. Starting at 27 adds the
  // smallest terms first; the leading term a joins after the loop, and the 4 undoes the halvings.
  for (int n = 27; n >= 3; n -= 2) s = (n % 4 == 1 ? KMDouble(1) : -KMDouble(1)) / KMDouble(n) + t * s;
  KMDouble r = (a + a * t * s) * 4;
  // pi/2 is used in its two parts so that its low bits are not lost in the subtraction.
  if (inverted) r = (kHalfPi1 - r) + kHalfPi2;
  return negative ? -r : r;
}

KMDouble KMHypot(KMDouble x, KMDouble y) {
  using namespace kmdouble_impl;
  if (!x.IsFinite() || !y.IsFinite()) {
    // An infinite side gives infinity even when the other side is NaN.
    if ((x.Bits() & ~kSign) == kInfinity || (y.Bits() & ~kSign) == kInfinity) return KMDouble::FromBits(kInfinity);
    return KMDouble::FromBits(kDefaultNaN);
  }
  x = KMFabs(x);
  y = KMFabs(y);
  if (x < y) {
    const KMDouble t = x;
    x = y;
    y = t;
  }
  // x is the larger, so both are zero here, and KMFabs has made the result +0.
  if (x == 0) return x;
  // Scaled by a power of two near the larger, so that neither square
  // overflows nor underflows.
  const int scale = static_cast<int>((x.Bits() >> 52) & 0x7FF) - 1023;
  // For 3 and 4 the scale is 2: sx is 1, sy is 0.75, the root of 1.5625 is 1.25, and scaling back
  // gives 5.
  const KMDouble sx = KMLdexp(x, -scale), sy = KMLdexp(y, -scale);
  return KMLdexp(KMSqrtDouble(sx * sx + sy * sy), scale);
}
