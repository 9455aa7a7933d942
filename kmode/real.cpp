/*
 * Builds arithmetic, roots, trigonometry and angle reduction on the engine's FLOATOBJ services,
 * and carries values in and out as 32-bit single-precision patterns. The services work in place
 * through non-const pointers, so the functions here hand them copies and leave const operands
 * unchanged. Sine and tangent come down to KMCos, degree angles pass through KMAngleDegrees first,
 * and the save and restore pairs share KMRealBits and KMRealFromBits.
 */
#include "kmode/real.h"

#include <istream>
#include <ostream>

#include "pclxl/xlenc.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/vstream.h"

namespace {

// Constants by their single-precision patterns.
constexpr uint32_t kOne = 0x3F800000;
constexpr uint32_t kTwo = 0x40000000;
constexpr uint32_t kHalfPi = 0x3FC90FDB;  // 1.5707964
constexpr uint32_t kPi = 0x40490FDB;      // 3.1415927
constexpr uint32_t kTwoPi = 0x40C90FDB;   // 6.2831855
constexpr uint32_t k180 = 0x43340000;
constexpr uint32_t k360 = 0x43B40000;
// Coefficients of y^2, y^4, y^6, y^8 and y^10 in the cosine polynomial, close to -1/2!, 1/4!,
// -1/6!, 1/8! and -1/10!. KMCos adds the leading 1 itself.
constexpr uint32_t kCosine[5] = {
    0xBF000000,  // -0.5
    0x3D2AAAA3,  // 0.041666638
    0xBAB6099C,  // -0.0013888362
    0x37CFB40B,  // 2.4760162e-5
    0xB48BDCE7,  // -2.6051495e-7
};
constexpr int kSqrtSteps = 20;

KMReal Bits(uint32_t bits) { return KMRealFromBits(bits); }

// One engine operation on copies of its operands.
KMReal Apply(void (*operation)(FLOATOBJ*, FLOATOBJ*), const KMReal& x, const KMReal& y) {
  // The operation leaves its result in the first operand, so r is both the copy of x and the
  // answer.
  KMReal r = x, o = y;
  operation(&r.value, &o.value);
  return r;
}

bool IsZero(const KMReal& x) { return KMRealEqual(x, KMRealZero()); }

// Neither infinite nor NaN: the exponent is not all ones.
bool IsFinite(const KMReal& x) { return (KMRealBits(x) & 0x7F800000) != 0x7F800000; }

}  // namespace

KMReal KMRealZero() { return KMRealFromLong(0); }

KMReal KMRealFromLong(int32_t integer) {
  KMReal r;
  FLOATOBJ_SetLong(&r.value, integer);
  return r;
}

// Keeps the low 16 bits and extends their sign: 40000 becomes -25536.
KMReal KMRealFromShort(int32_t integer) {
  return KMRealFromLong(static_cast<int16_t>(static_cast<uint16_t>(integer & 0xFFFF)));
}

// Keeps the low 16 bits without a sign: -1 becomes 65535 and 70000 becomes 4464.
KMReal KMRealFromUShort(int32_t integer) { return KMRealFromLong(integer & 0xFFFF); }

KMReal KMRealFromBits(uint32_t bits) {
  KMReal r;
  FLOATOBJ_SetFloat(&r.value, bits);
  return r;
}

uint32_t KMRealBits(const KMReal& x) {
  KMReal copy = x;
  return FLOATOBJ_GetFloat(&copy.value);
}

// Changes x in place and answers the integer, not the real.
int32_t KMRealSetLong(KMReal& x, int32_t integer) {
  FLOATOBJ_SetLong(&x.value, integer);
  return integer;
}

KMReal KMRealAssign(const KMReal& x) { return x; }
KMReal KMRealCopy(const KMReal& x) { return x; }

int32_t KMRealToLong(const KMReal& x) {
  KMReal copy = x;
  return FLOATOBJ_GetLong(&copy.value);
}

KMReal KMRealAdd(const KMReal& x, const KMReal& y) { return Apply(&FLOATOBJ_Add, x, y); }

KMReal KMRealSubtract(const KMReal& x, const KMReal& y) { return Apply(&FLOATOBJ_Sub, x, y); }

KMReal KMRealMultiply(const KMReal& x, const KMReal& y) { return Apply(&FLOATOBJ_Mul, x, y); }

KMReal KMRealDivide(const KMReal& x, const KMReal& y) { return Apply(&FLOATOBJ_Div, x, y); }

KMReal KMRealNegate(const KMReal& x) {
  KMReal r = x;
  FLOATOBJ_Neg(&r.value);
  return r;
}

KMReal KMRealDivideByUShort(const KMReal& x, int32_t n) {
  return KMRealDivide(x, KMRealFromUShort(n));
}

KMReal KMUShortDivideByReal(int32_t n, const KMReal& y) {
  return KMRealDivide(KMRealFromUShort(n), y);
}

bool KMRealLess(const KMReal& x, const KMReal& y) {
  KMReal a = x, b = y;
  return FLOATOBJ_LessThan(&a.value, &b.value) != 0;
}

bool KMRealEqual(const KMReal& x, const KMReal& y) {
  KMReal a = x, b = y;
  return FLOATOBJ_Equal(&a.value, &b.value) != 0;
}

// Scales and shifts a point in place; the adjustment is taken from x alone, and the new y is also
// the answer. With x = 100, sx = 1.5, ox = 20 and an adjustment of 5, x becomes 165. The results
// are narrowed to 16 bits, so they must fit there.
int16_t KMScaleTextPoint(int16_t& x, int16_t& y, const KMTextScale& scale,
                         const KMTextOffset& offset, int16_t adjustment) {
  KMReal nx = KMRealMultiply(KMRealFromLong(x), scale.sx);
  nx = KMRealAdd(nx, KMRealFromLong(offset.ox));
  nx = KMRealSubtract(nx, KMRealFromLong(adjustment));
  KMReal ny = KMRealMultiply(KMRealFromLong(y), scale.sy);
  ny = KMRealAdd(ny, KMRealFromLong(offset.oy));
  x = static_cast<int16_t>(KMRealToLong(nx));
  y = static_cast<int16_t>(KMRealToLong(ny));
  return y;
}

KMReal KMAbs(const KMReal& x) { return KMRealLess(x, KMRealZero()) ? KMRealNegate(x) : x; }

// Goes through a 32-bit integer, so the value must lie within that range.
KMReal KMTruncate(const KMReal& x) { return KMRealFromLong(KMRealToLong(x)); }

// Not a ceiling: a whole number moves up too, 3.0 to 4.0.
KMReal KMTruncPlusOne(const KMReal& x) { return KMRealAdd(KMTruncate(x), Bits(kOne)); }

// Subtracts the whole multiples of y from x: for 6.5 and 2 the quotient 3.25 gives 3, leaving 0.5.
// A zero divisor answers zero, and the quotient must fit a 32-bit integer because of KMTruncate.
KMReal KMFmod(const KMReal& x, const KMReal& y) {
  if (IsZero(y)) return KMRealZero();
  const KMReal n = KMTruncate(KMRealDivide(x, y));
  return KMRealSubtract(x, KMRealMultiply(n, y));
}

KMReal KMSqrt(const KMReal& x) {
  // Zero and negative values answer zero; this also keeps the guess below from being a zero
  // divisor at the start.
  if (!KMRealLess(KMRealZero(), x)) return KMRealZero();
  const KMReal two = Bits(kTwo);
  KMReal g = KMRealDivide(x, KMRealFromLong(2));
  // Newton's step averages g and x/g. For x = 2 the guesses run 1, 1.5, 1.41667 and so on. The
  // number of steps is fixed, with no test for convergence.
  for (int i = 0; i < kSqrtSteps; ++i) g = KMRealDivide(KMRealAdd(g, KMRealDivide(x, g)), two);
  return g;
}

KMReal KMCos(const KMReal& x) {
  const KMReal halfPi = Bits(kHalfPi);
  // Cosine is even, so dropping the sign of the remainder does not change the result.
  const KMReal a = KMAbs(KMFmod(x, Bits(kTwoPi)));
  const KMReal quarters = KMRealDivide(a, halfPi);
  const int32_t q = KMRealToLong(quarters) & 0xFF;
  // q is the quadrant and f the part of a quarter turn past its start. An angle of pi gives q = 2
  // and f = 0, so y is 0, the sum is 1 and the answer is -1.
  const KMReal f = KMRealSubtract(quarters, KMRealFromLong(q));
  const KMReal one = Bits(kOne);
  // Stays zero if rounding brings the quotient to 4; the sum is then 1, the cosine of a full turn.
  KMReal y = KMRealZero();
  if (q == 0 || q == 2)
    y = KMRealMultiply(f, halfPi);
  else if (q == 1)
    y = KMRealMultiply(KMRealSubtract(one, f), halfPi);
  else if (q == 3)
    y = KMRealMultiply(KMRealSubtract(f, one), halfPi);
  // The polynomial has only even powers of y, so the sign of y, negative in quadrant 3, does not
  // matter.
  const KMReal t = KMRealMultiply(y, y);
  KMReal sum = one;
  for (int power = 1; power <= 5; ++power) {
    KMReal term = Bits(kCosine[power - 1]);
    // Multiplies by t once for each power, so the second term is its coefficient times y^4.
    for (int i = 0; i < power; ++i) term = KMRealMultiply(term, t);
    sum = KMRealAdd(sum, term);
  }
  // Cosine is negative in the second and third quadrants, q = 1 and q = 2.
  return q == 1 || q == 2 ? KMRealNegate(sum) : sum;
}

// Uses sin(x) = cos(x - pi/2), so the range and accuracy are those of KMCos.
KMReal KMSin(const KMReal& x) { return KMCos(KMRealSubtract(x, Bits(kHalfPi))); }

KMReal KMTan(const KMReal& x) { return KMRealDivide(KMSin(x), KMCos(x)); }

void KMRealWriteText(std::ostream& out, const KMReal& x) {
  // Writes the pattern as a signed decimal integer: 1.0 appears as 1065353216 and -0.5 as
  // -1090519040. KMRealReadText expects this form.
  out << static_cast<int32_t>(KMRealBits(x));
}

bool KMRealReadText(std::istream& in, KMReal& x) {
  int32_t bits = 0;
  // On a failed read x keeps its old value, as in the file and stream readers below.
  if (!(in >> bits)) return false;
  x = KMRealFromBits(static_cast<uint32_t>(bits));
  return true;
}

bool KMRealWriteFile(RWBinaryFile& file, const KMReal& x) {
  return file.WriteLong(static_cast<int32_t>(KMRealBits(x)));
}

bool KMRealReadFile(RWBinaryFile& file, KMReal& x) {
  int32_t bits = 0;
  if (!file.ReadLong(&bits)) return false;
  x = KMRealFromBits(static_cast<uint32_t>(bits));
  return true;
}

void KMRealWriteStream(RWOutStream& out, const KMReal& x) {
  out.WriteLong(static_cast<int32_t>(KMRealBits(x)));
}

bool KMRealReadStream(RWInStream& in, KMReal& x) {
  int32_t bits = 0;
  in.ReadLong(bits);
  if (!in.IsGood()) return false;
  x = KMRealFromBits(static_cast<uint32_t>(bits));
  return true;
}

bool KMRealStreamTakesPattern(const RWOutStream& out) {
  return dynamic_cast<const RWBinaryOutStream*>(&out) != nullptr;
}

bool KMRealStreamTakesPattern(const RWInStream& in) {
  // Tested before the plain binary case, so that an endian stream is judged by the size of its
  // longs.
  if (const auto* endian = dynamic_cast<const RWEndianInStream*>(&in)) return endian->LongSize() == 4;
  return dynamic_cast<const RWBinaryInStream*>(&in) != nullptr;
}

void XLWriteReal32(XLStream* stream, const KMReal& x) { XLWriteReal32(stream, KMRealBits(x)); }

// Brings an angle into the range from 0 up to but not including 360: 810 becomes 90 and -90
// becomes 270. Values already in range come back unchanged.
KMReal KMAngleDegrees(const KMReal& degrees) {
  const KMReal zero = KMRealZero();
  const KMReal turn = Bits(k360);
  // Without this test an infinity or NaN would never compare less than the growing multiple, and
  // the first loop below would not end.
  if (!IsFinite(degrees)) return zero;
  if (IsZero(degrees) || (KMRealLess(zero, degrees) && KMRealLess(degrees, turn))) return degrees;
  // The remainder by long division with multiples of 360: each subtraction
  // of a multiple no larger than the value and at least half of it is
  // exact, so the remainder is, as the user-mode angle's is.
  KMReal a = KMAbs(degrees);
  KMReal m = turn;
  const KMReal two = Bits(kTwo);
  while (!KMRealLess(a, KMRealMultiply(m, two))) m = KMRealMultiply(m, two);
  // Walks m back down to 360, taking it off wherever it fits. For 810, m starts at 720 and leaves
  // 90; 360 no longer fits, and the loop stops at 180.
  while (!KMRealLess(m, turn)) {
    if (!KMRealLess(a, m)) a = KMRealSubtract(a, m);
    m = KMRealDivide(m, two);
  }
  // A negative angle counts back from a full turn: -450 leaves 90 and becomes 270. A zero
  // remainder is left alone, since 360 is outside the range.
  if (KMRealLess(degrees, zero) && !IsZero(a)) a = KMRealSubtract(turn, a);
  // A tiny negative angle plus 360 rounds to 360.
  if (!KMRealLess(a, turn) || IsZero(a)) return zero;
  return a;
}

namespace {

// Reducing in degrees first keeps the result below a full turn, so KMCos and KMSin get small
// arguments even for large angles.
KMReal Radians(const KMReal& degrees) {
  return KMRealDivide(KMRealMultiply(KMAngleDegrees(degrees), Bits(kPi)), Bits(k180));
}

}  // namespace

KMReal KMAngleSin(const KMReal& degrees) { return KMSin(Radians(degrees)); }
KMReal KMAngleCos(const KMReal& degrees) { return KMCos(Radians(degrees)); }
