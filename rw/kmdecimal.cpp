#include "rw/kmdecimal.h"

#include <bit>
#include <cstring>

namespace {
// Its own names: the folder compiles in batches.
namespace kmdecimal {

constexpr uint32_t kPow10_32[10] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};

constexpr uint32_t kPow5_32[14] = {1,      5,       25,       125,       625,        3125,       15625,
                                   78125,  390625,  1953125,  9765625,  48828125,   244140625, 1220703125};

constexpr uint64_t Pow10(int k) {
  uint64_t p = 1;
  while (k-- > 0) p *= 10;
  return p;
}

// An unsigned integer of up to kLimbs 32-bit limbs, least significant
// first. Large enough for every exact step below (under 3,800 bits); an
// operation that would outgrow it clears ok() rather than write past it.
class Big {
 public:
  static constexpr int kLimbs = 128;

  explicit Big(uint64_t v) {
    limbs_[0] = static_cast<uint32_t>(v);
    limbs_[1] = static_cast<uint32_t>(v >> 32);
    size_ = (v >> 32) ? 2 : (v ? 1 : 0);
  }

  bool ok() const { return ok_; }
  int BitLength() const {
    return size_ == 0 ? 0 : 32 * size_ - std::countl_zero(limbs_[size_ - 1]);
  }
  uint64_t Low64() const {
    uint64_t v = size_ > 0 ? limbs_[0] : 0;
    if (size_ > 1) v |= static_cast<uint64_t>(limbs_[1]) << 32;
    return v;
  }

  void MulAdd(uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (int i = 0; i < size_; ++i) {
      const uint64_t t = static_cast<uint64_t>(limbs_[i]) * factor + carry;
      limbs_[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) Push(static_cast<uint32_t>(carry));
  }
  void MulPow10(int64_t k) {
    for (; k >= 9 && ok_; k -= 9) MulAdd(kPow10_32[9], 0);
    if (k > 0) MulAdd(kPow10_32[k], 0);
  }
  // Answers the remainder.
  uint32_t DivSmall(uint32_t divisor) {
    uint64_t rest = 0;
    for (int i = size_ - 1; i >= 0; --i) {
      const uint64_t t = (rest << 32) | limbs_[i];
      limbs_[i] = static_cast<uint32_t>(t / divisor);
      rest = t % divisor;
    }
    Trim();
    return static_cast<uint32_t>(rest);
  }
  void ShiftLeft(int64_t bits) {
    if (size_ == 0 || bits <= 0) return;
    const int64_t words = bits / 32;
    const int shift = static_cast<int>(bits % 32);
    const int64_t grown = size_ + words + 1;
    if (grown > kLimbs) {
      ok_ = false;
      return;
    }
    limbs_[grown - 1] = 0;
    for (int i = size_ - 1; i >= 0; --i) {
      const uint64_t v = static_cast<uint64_t>(limbs_[i]) << shift;
      limbs_[i + words + 1] |= static_cast<uint32_t>(v >> 32);
      limbs_[i + words] = static_cast<uint32_t>(v);
    }
    for (int64_t i = 0; i < words; ++i) limbs_[i] = 0;
    size_ = static_cast<int>(grown);
    Trim();
  }
  // Answers whether any bit shifted out was set.
  bool ShiftRight(int64_t bits) {
    if (size_ == 0 || bits <= 0) return false;
    const int64_t words = bits / 32;
    const int shift = static_cast<int>(bits % 32);
    if (words >= size_) {
      size_ = 0;
      return true;
    }
    bool lost = false;
    for (int64_t i = 0; i < words; ++i) lost |= limbs_[i] != 0;
    if (shift) lost |= (limbs_[words] & ((1u << shift) - 1)) != 0;
    const int kept = size_ - static_cast<int>(words);
    for (int i = 0; i < kept; ++i) {
      uint64_t v = limbs_[i + words];
      if (i + 1 < kept) v |= static_cast<uint64_t>(limbs_[i + words + 1]) << 32;
      limbs_[i] = static_cast<uint32_t>(v >> shift);
    }
    size_ = kept;
    Trim();
    return lost;
  }

 private:
  void Push(uint32_t limb) {
    if (size_ == kLimbs) {
      ok_ = false;
      return;
    }
    limbs_[size_++] = limb;
  }
  void Trim() {
    while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
  }

  uint32_t limbs_[kLimbs];
  int size_ = 0;
  bool ok_ = true;
};

int DecimalDigits(uint64_t v) {
  int n = 1;
  while (n < 20 && v >= Pow10(n)) ++n;
  return n;
}

// The 17 significant digits of m * 2^e (m > 0), rounded to nearest, ties to
// even, and the decimal exponent of the first.
void Digits17(uint64_t m, int e, uint64_t& digits, int& exponent) {
  // floor(b log10 2), exact for |b| < 1650: the value has est + 1 or est + 2
  // digits before the point, so v * 10^(17 - est) has 18 or 19.
  const int b = 63 - std::countl_zero(m) + e;
  const int est = (b * 78913) >> 18;
  const int j = 17 - est;
  // v * 10^j = m * 5^j * 2^(e + j), the powers of two as shifts.
  Big x(m);
  bool sticky = false;
  if (j >= 0) {
    for (int k = j; k > 0;) {
      const int chunk = k < 13 ? k : 13;
      x.MulAdd(kPow5_32[chunk], 0);
      k -= chunk;
    }
  }
  if (e + j >= 0) {
    x.ShiftLeft(e + j);
  } else {
    sticky = x.ShiftRight(-(e + j));
  }
  for (int k = -j; k > 0;) {
    const int chunk = k < 13 ? k : 13;
    sticky |= x.DivSmall(kPow5_32[chunk]) != 0;
    k -= chunk;
  }
  const uint64_t t = x.Low64();
  const int nd = DecimalDigits(t);
  const uint64_t divisor = Pow10(nd - 17);
  uint64_t q = t / divisor;
  const uint64_t rest = t % divisor;
  const uint64_t half = divisor / 2;
  if (rest > half || (rest == half && (sticky || (q & 1)))) ++q;
  exponent = nd - 1 - j;
  if (q == Pow10(17)) {
    q = Pow10(16);
    ++exponent;
  }
  digits = q;
}

struct Format {
  int precision;    // significand bits, the hidden one included
  int min_lsb;      // the exponent of the smallest subnormal
  int bias;
  uint64_t max_field;
  int sign_bit;
  uint64_t quiet_nan;
  int overflow_top;   // a value of 10^(top - 1) or more is too large
  int underflow_top;  // a value below 10^top rounds to zero
};
constexpr Format kDouble = {53, -1074, 1023, 2047, 63, 0x7FF8000000000000ull, 310, -324};
constexpr Format kFloat = {24, -149, 127, 255, 31, 0x7FC00000ull, 40, -46};

// The digits that can decide the rounding of a double: a midpoint between
// two doubles has at most 767 significant digits, so the first 800 and
// whether any later one is not 0 place the value against every midpoint.
constexpr int kMaxDigits = 800;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SameLetters(const char* text, const char* lower, int n) {
  for (int i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != lower[i] && c != lower[i] - ('a' - 'A')) return false;
  }
  return true;
}

KMDecimalRead Invalid(const char* first) { return {first, KMDecimalStatus::kInvalid, 0}; }

KMDecimalRead ReadSpecial(const char* first, const char* last, const Format& f) {
  const char* p = first;
  const uint64_t sign = (p != last && *p == '-') ? uint64_t{1} << f.sign_bit : 0;
  if (sign) ++p;
  if (last - p >= 3 && SameLetters(p, "nan", 3)) {
    const char* end = p + 3;
    if (end != last && *end == '(') {
      for (const char* q = end + 1; q != last; ++q) {
        if (*q == ')') {
          end = q + 1;
          break;
        }
        const bool allowed = IsDigit(*q) || (*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || *q == '_';
        if (!allowed) break;
      }
    }
    return {end, KMDecimalStatus::kOk, sign | f.quiet_nan};
  }
  if (last - p >= 3 && SameLetters(p, "inf", 3)) {
    const char* end = (last - p >= 8 && SameLetters(p + 3, "inity", 5)) ? p + 8 : p + 3;
    return {end, KMDecimalStatus::kOk, sign | (f.max_field << (f.precision - 1))};
  }
  return Invalid(first);
}

KMDecimalRead Read(const char* first, const char* last, const Format& f) {
  if (first == last) return Invalid(first);
  const char* p = first;
  const bool negative = *p == '-';
  if (negative) ++p;

  // The significant digits kept, and value = digits * 10^exponent.
  char kept[kMaxDigits + 1];
  int n = 0;
  bool sticky = false;
  bool any_digit = false;
  int64_t exponent = 0;
  for (; p != last && IsDigit(*p); ++p) {
    any_digit = true;
    if (n == 0 && *p == '0') continue;
    if (n < kMaxDigits) {
      kept[n++] = *p;
    } else {
      sticky |= *p != '0';
      ++exponent;
    }
  }
  if (p != last && *p == '.') {
    const char* after_point = p + 1;
    for (p = after_point; p != last && IsDigit(*p); ++p) {
      any_digit = true;
      if (n == 0 && *p == '0') {
        --exponent;
      } else if (n < kMaxDigits) {
        kept[n++] = *p;
        --exponent;
      } else {
        sticky |= *p != '0';
      }
    }
  }
  if (!any_digit) return ReadSpecial(first, last, f);
  // An exponent needs a digit; without one the number ends before the 'e'.
  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool minus = false;
    if (q != last && (*q == '-' || *q == '+')) minus = *q++ == '-';
    if (q != last && IsDigit(*q)) {
      int64_t value = 0;
      for (; q != last && IsDigit(*q); ++q) {
        if (value < 0x10000000) value = value * 10 + (*q - '0');
      }
      exponent += minus ? -value : value;
      p = q;
    }
  }
  const char* end = p;
  const uint64_t sign = negative ? uint64_t{1} << f.sign_bit : 0;
  if (sticky) {
    kept[n++] = '1';
    --exponent;
  }
  while (n > 0 && kept[n - 1] == '0') {
    --n;
    ++exponent;
  }
  if (n == 0) return {end, KMDecimalStatus::kOk, sign};
  const int64_t top = n + exponent;  // 10^(top - 1) <= value < 10^top
  if (top >= f.overflow_top || top <= f.underflow_top) return {end, KMDecimalStatus::kOutOfRange, 0};

  Big num(0);
  for (int i = 0; i < n;) {
    const int chunk = n - i < 9 ? n - i : 9;
    uint32_t v = 0;
    for (int k = 0; k < chunk; ++k) v = v * 10 + static_cast<uint32_t>(kept[i + k] - '0');
    num.MulAdd(kPow10_32[chunk], v);
    i += chunk;
  }
  const int precision = f.precision;
  // value = q * 2^lsb, plus something below 2^lsb when below is set; q
  // then has bits under the precision, so the rounding sees its half.
  uint64_t q = 0;
  int64_t lsb = 0;
  bool below = false;
  if (exponent >= 0) {
    num.MulPow10(exponent);
    const int excess = num.BitLength() - 64;
    if (excess > 0) {
      below = num.ShiftRight(excess);
      lsb = excess;
    }
    q = num.Low64();
  } else {
    // num / 10^k lies in (2^(d - 1), 2^(d + 1)), d the difference of their
    // bit lengths: with lsb below 2^(d - 1) by precision + 1 places, q =
    // floor(num * 2^-lsb / 10^k) = floor(num * 2^(-lsb - k) / 5^k) has
    // precision + 2 or + 3 bits, and a subnormal's place is among them.
    const int64_t places = -exponent;
    const int64_t ten_bits = ((places * 1217359) >> 19) + 1 + places;  // of 10^k, exact for k < 3529
    lsb = num.BitLength() - ten_bits - 1 - (precision + 1);
    const int64_t shift = -lsb - places;
    if (shift >= 0) {
      num.ShiftLeft(shift);
    } else {
      below = num.ShiftRight(-shift);
    }
    for (int64_t k = places; k > 0;) {
      const int chunk = k < 13 ? static_cast<int>(k) : 13;
      below |= num.DivSmall(kPow5_32[chunk]) != 0;
      k -= chunk;
    }
    q = num.Low64();
  }
  if (!num.ok()) return Invalid(first);  // not reached: the limbs hold every case
  // To the precision, or to the smallest subnormal's place; halves to even.
  int64_t drop = (64 - std::countl_zero(q)) - precision;
  if (drop < f.min_lsb - lsb) drop = f.min_lsb - lsb;
  if (drop > 64) {
    q = 0;  // below half the smallest subnormal
  } else if (drop > 0) {
    const bool half = (q >> (drop - 1)) & 1;
    const bool rest = below || (drop > 1 && (q & ((uint64_t{1} << (drop - 1)) - 1)) != 0);
    q = drop == 64 ? 0 : q >> drop;
    if (half && (rest || (q & 1))) ++q;
    lsb += drop;
  } else if (drop < 0) {
    q <<= -drop;  // exact, and short of the precision
    lsb += drop;
  }
  if (q == 0) return {end, KMDecimalStatus::kOutOfRange, 0};
  // q carries the hidden bit into the exponent field; a q of 2^precision
  // after rounding carries one more, which is right too.
  const uint64_t field_base = static_cast<uint64_t>(lsb + precision - 1 + f.bias - 1);
  const uint64_t bits = (field_base << (precision - 1)) + q;
  if ((bits >> (precision - 1)) >= f.max_field) return {end, KMDecimalStatus::kOutOfRange, 0};
  return {end, KMDecimalStatus::kOk, sign | bits};
}

}  // namespace kmdecimal
}  // namespace

size_t KMWriteScientific16(uint64_t bits, char* out) {
  char* p = out;
  if (bits >> 63) *p++ = '-';
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
  if (field == 0x7FF) {
    std::memcpy(p, fraction ? "nan" : "inf", 3);
    return static_cast<size_t>(p + 3 - out);
  }
  const uint64_t m = field ? fraction | (uint64_t{1} << 52) : fraction;
  const int e = field ? field - 1075 : -1074;
  uint64_t digits = 0;
  int exponent = 0;
  if (m) kmdecimal::Digits17(m, e, digits, exponent);
  char text[17];
  for (int i = 16; i >= 0; --i) {
    text[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  *p++ = text[0];
  *p++ = '.';
  std::memcpy(p, text + 1, 16);
  p += 16;
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  int a = exponent < 0 ? -exponent : exponent;
  if (a >= 100) {
    *p++ = static_cast<char>('0' + a / 100);
    a %= 100;
  }
  *p++ = static_cast<char>('0' + a / 10);
  *p++ = static_cast<char>('0' + a % 10);
  return static_cast<size_t>(p - out);
}

KMDecimalRead KMReadDouble(const char* first, const char* last) { return kmdecimal::Read(first, last, kmdecimal::kDouble); }

KMDecimalRead KMReadFloat(const char* first, const char* last) { return kmdecimal::Read(first, last, kmdecimal::kFloat); }
