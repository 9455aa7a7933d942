#include "rw/kmdouble.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

double D(uint64_t bits) { return std::bit_cast<double>(bits); }
uint64_t B(double value) { return std::bit_cast<uint64_t>(value); }

// The processor's answer and the integer one, bit for bit (any NaN is a
// NaN: the processor's choice between two NaN operands depends on the
// registers the compiler chose).
void ExpectSame(const char* what, uint64_t a, uint64_t b, uint64_t got, double want) {
  if (std::isnan(want) && std::isnan(D(got))) return;
  EXPECT_EQ(got, B(want)) << what << " " << std::hex << a << " " << b;
}

void Compare(uint64_t a, uint64_t b) {
  const KMDouble x = KMDouble::FromBits(a), y = KMDouble::FromBits(b);
  // volatile: the compiler folds nothing, the processor computes.
  volatile double va = D(a), vb = D(b);
  ExpectSame("+", a, b, (x + y).Bits(), va + vb);
  ExpectSame("-", a, b, (x - y).Bits(), va - vb);
  ExpectSame("*", a, b, (x * y).Bits(), va * vb);
  ExpectSame("/", a, b, (x / y).Bits(), va / vb);
  ExpectSame("sqrt", a, b, KMSqrtDouble(x).Bits(), std::sqrt(va));
  ExpectSame("floor", a, b, KMFloor(x).Bits(), std::floor(va));
  ExpectSame("ceil", a, b, KMCeil(x).Bits(), std::ceil(va));
  ExpectSame("ldexp", a, b, KMLdexp(x, static_cast<int>(b % 2200) - 1100).Bits(),
             std::ldexp(va, static_cast<int>(b % 2200) - 1100));
  EXPECT_EQ(x < y, va < vb) << std::hex << a << " " << b;
  EXPECT_EQ(x <= y, va <= vb) << std::hex << a << " " << b;
  EXPECT_EQ(x == y, va == vb) << std::hex << a << " " << b;
  const float narrow = static_cast<float>(va);
  if (!std::isnan(narrow)) {
    EXPECT_EQ(x.FloatBits(), std::bit_cast<uint32_t>(narrow)) << std::hex << a;
  }
  if (!std::isnan(va) && std::fabs(va) < 9.2e18) {
    EXPECT_EQ(KMLround(x), std::lround(va)) << std::hex << a;
    EXPECT_EQ(KMTruncToInt64(x), static_cast<int64_t>(va)) << std::hex << a;
  }
  if (!std::isnan(va) && std::fabs(va) < 2.1e9) {
    EXPECT_EQ(KMTruncToInt32(x), static_cast<int32_t>(va)) << std::hex << a;
  }
}

// The edges: zeros, subnormals, the largest and smallest normals,
// infinities, NaN, ties, and results that overflow, underflow or cancel.
TEST(KMDouble, EdgesGiveTheProcessorsBits) {
  const uint64_t edges[] = {0,
                            0x8000000000000000ull,
                            1,
                            0x8000000000000001ull,
                            0x000FFFFFFFFFFFFFull,
                            0x0010000000000000ull,
                            0x7FEFFFFFFFFFFFFFull,
                            0x7FF0000000000000ull,
                            0xFFF0000000000000ull,
                            0x7FF8000000000000ull,
                            0x3FF0000000000000ull,
                            0x3FF0000000000001ull,
                            0xBFF0000000000000ull,
                            0x3FE0000000000000ull,
                            0xBFE0000000000000ull,
                            0x3FF8000000000000ull,  // 1.5: halves round to even
                            0x4004000000000000ull,  // 2.5
                            0x4330000000000000ull,  // 2^52
                            0x4340000000000000ull,  // 2^53
                            0x3CA0000000000000ull,  // 2^-53
                            0x41DFFFFFFFC00000ull,  // 2^31 - 1
                            0xC1E0000000000000ull,  // -2^31
                            0x43E0000000000000ull,  // 2^63
                            0x3FB999999999999Aull,  // 0.1
                            0x400921FB54442D18ull}; // pi
  for (uint64_t a : edges)
    for (uint64_t b : edges) Compare(a, b);
}

// Random operands of every kind, and of near exponents (the cancelling
// subtractions).
TEST(KMDouble, RandomOperandsGiveTheProcessorsBits) {
  std::mt19937_64 random(96);
  for (int i = 0; i < 200000; ++i) {
    uint64_t a = random(), b = random();
    switch (i % 4) {
      case 1:  // exponents near 1
        a = (a & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1023 + static_cast<int>(random() % 64) - 32) << 52);
        b = (b & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1023 + static_cast<int>(random() % 64) - 32) << 52);
        break;
      case 2:  // the same exponent
        b = (a & 0xFFF0000000000000ull) | (b & 0x000FFFFFFFFFFFFFull);
        break;
      case 3:  // subnormal
        a &= 0x800FFFFFFFFFFFFFull;
        break;
      default:
        break;
    }
    Compare(a, b);
    const auto n = static_cast<int64_t>(random()) >> (random() % 63);
    EXPECT_EQ(KMDouble(static_cast<long long>(n)).Bits(), B(static_cast<double>(n))) << n;
    const uint32_t f = static_cast<uint32_t>(random());
    if (!std::isnan(std::bit_cast<float>(f))) {
      EXPECT_EQ(KMDouble::OfFloatBits(f).Bits(), B(static_cast<double>(std::bit_cast<float>(f)))) << std::hex << f;
    }
  }
}

// The shared sine, cosine, tangent, arc tangent and hypotenuse stay within
// a few units in the last place of the C library's, and give the exact
// values at the right angles.
TEST(KMDouble, TranscendentalsStayNearTheCLibrarys) {
  auto ulps = [](KMDouble got, double want) {
    const double step = std::nextafter(std::fabs(want), HUGE_VAL) - std::fabs(want);
    return std::fabs(D(got.Bits()) - want) / step;
  };
  for (int i = -36000; i <= 36000; i += 7) {
    const double x = i / 1000.0;
    const KMDouble k = KMDouble::FromBits(B(x));
    SCOPED_TRACE(x);
    EXPECT_LE(ulps(KMSinDouble(k), std::sin(x)), 4.0);
    EXPECT_LE(ulps(KMCosDouble(k), std::cos(x)), 4.0);
    EXPECT_LE(ulps(KMAtanDouble(k), std::atan(x)), 4.0);
    EXPECT_LE(ulps(KMHypot(k, KMDouble(i % 97)), std::hypot(x, i % 97)), 1.0);
    if (std::fabs(std::cos(x)) > 1e-3) {
      EXPECT_LE(ulps(KMTanDouble(k), std::tan(x)), 8.0);
    }
  }
  EXPECT_EQ(KMSinDouble(0).Bits(), B(0.0));
  EXPECT_EQ(KMCosDouble(0).Bits(), B(1.0));
  EXPECT_EQ(KMHypot(3, 4).Bits(), B(5.0));
  EXPECT_EQ(KMAtanDouble(KMDouble::FromBits(B(HUGE_VAL))).Bits(), B(M_PI_2));
}

}  // namespace
