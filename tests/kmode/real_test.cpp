// Kernel-mode reals over the engine's floating-point objects.
#include "kmode/real.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "pclxl/xlenc.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/kmreal.h"
#include "rw/pstream.h"
#include "support/bytes.h"
#include "support/tempdir.h"

namespace {
namespace real_test {

// These helpers carry values in and out as bit patterns, so no conversion under test takes part in
// setting up a case or reading its result.
KMReal R(float f) { return KMRealFromBits(std::bit_cast<uint32_t>(f)); }
float F(const KMReal& x) { return std::bit_cast<float>(KMRealBits(x)); }
KMReal B(uint32_t bits) { return KMRealFromBits(bits); }

TEST(KmodeReal, MakingConvertingAndArithmeticRoundAsFloatsDo) {
  EXPECT_EQ(F(KMRealZero()), 0.0f);
  EXPECT_EQ(F(KMRealFromLong(-70000)), -70000.0f);
  // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one, 16777216.
  EXPECT_EQ(F(KMRealFromLong(16777217)), 16777216.0f);  // rounded to single precision
  // Only the low 16 bits of the argument count. 0xFFFF is -1 as a signed value and 65535 as an
  // unsigned one, and in 0x12348000 the upper half is dropped, leaving 0x8000, or -32768.
  EXPECT_EQ(F(KMRealFromShort(0x0000FFFF)), -1.0f);
  EXPECT_EQ(F(KMRealFromUShort(0x0000FFFF)), 65535.0f);
  EXPECT_EQ(F(KMRealFromShort(0x12348000)), -32768.0f);
  KMReal x = KMRealZero();
  // The setter stores the real through its first argument and hands back the integer it was given.
  EXPECT_EQ(KMRealSetLong(x, 42), 42);
  EXPECT_EQ(F(x), 42.0f);
  EXPECT_EQ(F(KMRealCopy(x)), 42.0f);

  const float a = 0.1f, b = 3.0f;
  // Comparing patterns instead of values demands the same rounding down to the last bit. 0.1f is
  // inexact, so a result kept in higher precision would show here.
  EXPECT_EQ(KMRealBits(KMRealAdd(R(a), R(b))), std::bit_cast<uint32_t>(a + b));
  EXPECT_EQ(KMRealBits(KMRealSubtract(R(a), R(b))), std::bit_cast<uint32_t>(a - b));
  EXPECT_EQ(KMRealBits(KMRealMultiply(R(a), R(b))), std::bit_cast<uint32_t>(a * b));
  EXPECT_EQ(KMRealBits(KMRealDivide(R(a), R(b))), std::bit_cast<uint32_t>(a / b));
  EXPECT_EQ(F(KMRealNegate(R(2.5f))), -2.5f);
  // The 16-bit operand is again cut to its low half: 0x10004 divides as 4, giving 10 / 4 = 2.5,
  // and 0x10003 below is divided as 3.
  EXPECT_EQ(F(KMRealDivideByUShort(R(10.0f), 0x10004)), 2.5f);
  EXPECT_EQ(F(KMUShortDivideByReal(0x10003, R(2.0f))), 1.5f);

  // Integer parts go toward zero and stay inside 32 bits.
  EXPECT_EQ(KMRealToLong(R(-2.75f)), -2);
  // 3e9 is above the largest 32-bit integer, so the result stops at the limit instead of wrapping;
  // -3e9 stops at the other end, and NaN becomes 0.
  EXPECT_EQ(KMRealToLong(R(3e9f)), 0x7FFFFFFF);
  EXPECT_EQ(KMRealToLong(R(-3e9f)), INT32_MIN);
  EXPECT_EQ(KMRealToLong(R(std::nanf(""))), 0);

  // Comparisons by value.
  EXPECT_TRUE(KMRealLess(R(-3.0f), R(-2.0f)));
  EXPECT_FALSE(KMRealLess(R(-2.0f), R(-3.0f)));
  // The two zeros have different patterns, so equality cannot be a plain comparison of bits.
  EXPECT_TRUE(R(0.0f) == R(-0.0f));
  EXPECT_FALSE(R(1.0f) == R(1.0000001f));
}

TEST(KmodeReal, TextPointsScaleWithOffsetAndAdjustment) {
  int16_t x = 100, y = -40;
  const KMTextScale scale{R(1.5f), R(0.5f)};
  // The point is changed in place and the new y is also the return value. The adjustment is taken
  // from x alone.
  EXPECT_EQ(KMScaleTextPoint(x, y, scale, KMTextOffset{10, 3}, 7), -17);
  EXPECT_EQ(x, 153);  // 150 + 10 - 7
  EXPECT_EQ(y, -17);  // -20 + 3
}

TEST(KmodeReal, FunctionsAndTheirEdgeCases) {
  EXPECT_EQ(F(KMAbs(R(0.25f))), 0.25f);
  EXPECT_EQ(F(KMAbs(R(-0.5f))), 0.5f);
  EXPECT_EQ(F(KMTruncate(R(-7.9f))), -7.0f);
  // The fraction is dropped before one is added, so 7.9 gives 7 + 1 = 8.
  EXPECT_EQ(F(KMTruncPlusOne(R(7.9f))), 8.0f);
  EXPECT_EQ(F(KMFmod(R(7.5f), R(2.0f))), 1.5f);
  // The remainder keeps the sign of the dividend, so an angle built on it has to add a full turn
  // to negative results itself.
  EXPECT_EQ(F(KMFmod(R(-7.5f), R(2.0f))), -1.5f);
  EXPECT_EQ(F(KMFmod(R(7.5f), R(0.0f))), 0.0f);  // no division by zero
  EXPECT_EQ(F(KMSqrt(R(0.0f))), 0.0f);
  // A negative argument gives 0 where the math library would give NaN.
  EXPECT_EQ(F(KMSqrt(R(-4.0f))), 0.0f);
  EXPECT_NEAR(F(KMSqrt(R(2.0f))), 1.41421356f, 1e-6f);
  EXPECT_EQ(F(KMSqrt(R(16.0f))), 4.0f);

  EXPECT_EQ(F(KMCos(R(0.0f))), 1.0f);
  EXPECT_EQ(F(KMCos(B(0x40490FDB))), -1.0f);  // pi: a whole half turn
  EXPECT_EQ(F(KMCos(B(0x40C90FDB))), 1.0f);   // two pi: nothing left
  // This pattern is the float nearest to minus pi / 2. It is not exact, so the cosine is held to a
  // tolerance and not to 0.
  EXPECT_NEAR(F(KMCos(B(0xBFC90FDB))), 0.0f, 1e-6f);
  EXPECT_EQ(F(KMSin(B(0x3FC90FDB))), 1.0f);  // pi / 2 - pi / 2 is 0
  // A remainder so close to a turn that it counts four quarters.
  EXPECT_EQ(F(KMCos(B(0x450B03F6))), 1.0f);
  EXPECT_NEAR(F(KMTan(R(0.5f))), std::tan(0.5), 2e-6);
}

TEST(KmodeReal, CosineAndSineFollowTheMathLibraryOverFourTurns) {
  const double pi = 3.14159265358979323846;
  double worst = 0;
  // 8001 points run from -4 pi to 4 pi in steps of pi / 1000, so quarter turns of both signs are
  // among them.
  for (int i = -4000; i <= 4000; ++i) {
    const float x = static_cast<float>(4 * pi * i / 4000);
    // The reference takes the cosine of the already rounded float, not of the ideal angle. The
    // difference measured is thus the function's own error.
    worst = std::max(
        worst, std::fabs(static_cast<double>(F(KMCos(R(x)))) - std::cos(static_cast<double>(x))));
    worst = std::max(
        worst, std::fabs(static_cast<double>(F(KMSin(R(x)))) - std::sin(static_cast<double>(x))));
  }
  EXPECT_LT(worst, 2e-6);
}

TEST(KmodeReal, AnglesNormaliseAsTheUserModeAngleDoes) {
  struct Case {
    float degrees, expected;
  };
  // The remainder by 360 comes first, then a turn is added if it is negative: -400 leaves -40 and
  // ends at 320. For -1e-6 the sum rounds to 360 in single precision, which must come out as 0.
  // The zero beside -123456.7 is not used; the loop works out that value.
  const Case cases[] = {
      {-30.0f, 330.0f}, {-400.0f, 320.0f}, {725.0f, 5.0f},      {-720.0f, 0.0f},
      {360.0f, 0.0f},   {359.5f, 359.5f},  {-1e-6f, 0.0f},      {1e30f, std::fmod(1e30f, 360.0f)},
      {-0.0f, -0.0f},   {INFINITY, 0.0f},  {-123456.7f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    const float got = F(KMAngleDegrees(R(c.degrees)));
    if (c.degrees == -123456.7f) {
      // The remainder and the added turn are worked out in long double and narrowed once. The
      // float nearest to -123456.7 is -123456.703125, which leaves -336.703125 and so gives
      // 23.296875.
      long double r = std::fmod(static_cast<long double>(c.degrees), 360.0L) + 360.0L;
      EXPECT_EQ(got, static_cast<float>(r));
    } else {
      // Bits are compared so that -0 staying -0 is checked too; by value it would equal 0.
      EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.expected));
    }
  }
  EXPECT_EQ(F(KMAngleDegrees(R(std::nanf("")))), 0.0f);
  // The angle is normalised before the function is taken: -270 becomes 90, with sine 1, and 420
  // becomes 60, with cosine 0.5.
  EXPECT_NEAR(F(KMAngleSin(R(-270.0f))), 1.0f, 1e-6f);
  EXPECT_NEAR(F(KMAngleCos(R(420.0f))), 0.5f, 1e-6f);
}

TEST(KmodeReal, SavedRealsAreTheirSinglePrecisionPatterns) {
  // The value is a whole number of sixteenths, so a float holds it exactly. Its pattern is
  // 0xC49A5200.
  const KMReal value = R(-1234.5625f);
  // A binary file: the user-mode reader gets the float back.
  zktest::TempDir dir;
  {
    // The file object's block ends before the file is opened again, so the bytes are on disk when
    // the reader starts.
    RWBinaryFile file(dir.File("r.bin").c_str(), "wb");
    ASSERT_TRUE(KMRealWriteFile(file, value));
  }
  {
    RWBinaryFile file(dir.File("r.bin").c_str(), "rb");
    float back = 0;
    ASSERT_TRUE(file.ReadFloat(&back));
    EXPECT_EQ(back, -1234.5625f);
  }
  {
    RWBinaryFile file(dir.File("r.bin").c_str(), "rb");
    KMReal read = KMRealZero();
    ASSERT_TRUE(KMRealReadFile(file, read));
    EXPECT_TRUE(read == value);
    EXPECT_FALSE(KMRealReadFile(file, read));  // nothing more
  }
  const uint32_t bits = std::bit_cast<uint32_t>(-1234.5625f);
  // The least significant byte comes first, whatever the host's order: 00 52 9A C4 for this value.
  const char little[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8),
                          static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
  EXPECT_EQ(zktest::ReadFile(dir.File("r.bin")), std::string(little, 4));

  // A binary stream: the same 4 bytes the user-mode float write makes.
  std::stringbuf kernel, user;
  {
    RWBinaryOutStream out(&kernel);
    KMRealWriteStream(out, value);
  }
  {
    RWBinaryOutStream out(&user);
    out.WriteFloat(-1234.5625f);
  }
  EXPECT_EQ(kernel.str(), user.str());
  // The stream reads from the same buffer the kernel form wrote. It holds a single real, so the
  // second read must fail.
  RWBinaryInStream in(&kernel);
  KMReal read = KMRealZero();
  ASSERT_TRUE(KMRealReadStream(in, read));
  EXPECT_TRUE(read == value);
  EXPECT_FALSE(KMRealReadStream(in, read));

  // Text: the pattern as a signed decimal integer.
  std::stringstream text;
  KMRealWriteText(text, value);
  // The sign bit of the real becomes the sign of the integer, so 0xC49A5200 is written as
  // -996519424.
  EXPECT_EQ(text.str(), std::to_string(static_cast<int32_t>(bits)));
  ASSERT_TRUE(KMRealReadText(text, read));
  EXPECT_TRUE(read == value);
}

// The persistable objects' reals go through the kernel's stream forms
// only where a 32-bit integer holds the float's own bytes: binary streams
// whose longs are 4 bytes. A text stream keeps the float's text, and a
// stream from a writer of 8-byte longs still holds a float in 4 bytes.
TEST(KmodeReal, StreamsTakeARealsPatternWhereItIsTheFloatsForm) {
  std::stringbuf binary, endian, text;
  RWBinaryOutStream binaryOut(&binary);
  RWEndianOutStream endianOut(&endian, 0);
  RWTextOutStream textOut(&text);
  EXPECT_TRUE(KMRealStreamTakesPattern(binaryOut));
  EXPECT_TRUE(KMRealStreamTakesPattern(endianOut));
  EXPECT_FALSE(KMRealStreamTakesPattern(textOut));
  // Two floats go into each stream, so that the reading side can check not just the first value
  // but also where the next one begins.
  for (RWOutStream* out : {static_cast<RWOutStream*>(&binaryOut), static_cast<RWOutStream*>(&endianOut),
                           static_cast<RWOutStream*>(&textOut)}) {
    out->WriteFloat(2.5f);
    out->WriteFloat(-0.125f);
  }
  // The readers are made after the writing, because they need the buffers already filled.
  RWBinaryInStream binaryIn(&binary);
  RWEndianInStream endianIn(&endian);
  RWTextInStream textIn(&text);
  EXPECT_TRUE(KMRealStreamTakesPattern(binaryIn));
  EXPECT_TRUE(KMRealStreamTakesPattern(endianIn));
  EXPECT_FALSE(KMRealStreamTakesPattern(textIn));
  // Where the pattern is taken, the kernel reads what the float form wrote.
  for (RWInStream* in : {static_cast<RWInStream*>(&binaryIn), static_cast<RWInStream*>(&endianIn)}) {
    KMReal read = KMRealZero();
    ASSERT_TRUE(KMRealReadStream(*in, read));
    EXPECT_EQ(F(read), 2.5f);
    // The user-mode read that follows finds -0.125, so the kernel read took exactly the 4 bytes of
    // the first float.
    float next = 0;
    EXPECT_FALSE(in->ReadFloat(next).HasFailed());
    EXPECT_EQ(next, -0.125f);
  }
  // A writer of 8-byte longs, least significant byte first.
  const uint32_t bits = std::bit_cast<uint32_t>(2.5f);
  std::stringbuf wide(std::string("es\x01\x00\x02\x04\x08\x02\x04", 9) +
                      std::string{static_cast<char>(bits), static_cast<char>(bits >> 8),
                                  static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)});
  RWEndianInStream wideIn(&wide);
  ASSERT_FALSE(wideIn.HasFailed());
  // The stream learns the width of a long from the header at its start. At 8 bytes a long no
  // longer has the size of a float, so reading the pattern as a long would take too much.
  EXPECT_EQ(wideIn.LongSize(), 8u);
  EXPECT_FALSE(KMRealStreamTakesPattern(wideIn));
  float back = 0;
  EXPECT_FALSE(wideIn.ReadFloat(back).HasFailed());
  EXPECT_EQ(back, 2.5f);
}

// Collects the bytes an XL stream flushes into one string. Appending, not assigning, keeps the
// result whole however many flushes there are. The sink must outlive the stream that was created
// with it.
class StringSink : public GStreamSink {
 public:
  void FlushBuffer(XLStream*, uint32_t, const uint8_t* buffer, int32_t length) override {
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
  }
  std::string bytes;
};

TEST(KmodeReal, PclXlRealsAreWrittenAsTheUserModeFloatIs) {
  StringSink kernel, user;
  XLStream* k = XLCreateStream(kXLStreamSize, &kernel, 0);
  XLStream* u = XLCreateStream(kXLStreamSize, &user, 0);
  XLWriteReal32(k, R(0.75f));
  XLWriteReal32(u, std::bit_cast<uint32_t>(0.75f));
  // Both streams are flushed before they are freed, since the sinks see nothing but flushed bytes.
  XLFlushStream(k);
  XLFlushStream(u);
  XLFreeStream(k);
  XLFreeStream(u);
  // 0.75f is 0x3F400000, so after the leading tag byte come 00 00 40 3F. The length is given
  // because the text contains zero bytes.
  EXPECT_EQ(kernel.bytes, std::string("\xC5\x00\x00\x40\x3F", 5));
  EXPECT_EQ(kernel.bytes, user.bytes);
}

// The helpers the sources compiled in both modes compute with give, in
// kernel mode, the user-mode float's bits: each step, the truncations (whole
// values past 2^23, -0, NaN and infinity included) and the conversions.
TEST(KmodeReal, BothModesHelpersGiveTheSameBits) {
  namespace km = kernel_reals;
  namespace um = user_reals;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 8388607.5 is the last float with a fraction, and from 8388608 up every float is whole, so
  // truncation has to change its way there. -16777217 is itself stored as -16777216. The values of
  // 3e9 lie outside the 32-bit integers.
  const float values[] = {0.0f,  -0.0f, 0.5f,  -0.5f,      1.0f,  -1.75f, 0.1f,  3.0f, 1e-30f, 8388607.5f,
                          8388608.0f, -16777217.0f, 3e9f, -3e9f, 1e30f, inf, -inf, nan, 600.0f, 25.0f};
  // Comparing bits tells -0 from 0 and lets a NaN match an equal NaN, which a comparison of values
  // would not.
  auto same = [](const km::GReal& k, um::GReal u) { return km::RealBits(k) == um::RealBits(u); };
  for (const float a : values) {
    SCOPED_TRACE(a);
    EXPECT_EQ(km::RealTrunc(km::RealOf(a)), um::RealTrunc(a));
    EXPECT_TRUE(same(km::RealTruncate(km::RealOf(a)), um::RealTruncate(a)))
        << std::hex << km::RealBits(km::RealTruncate(km::RealOf(a)));
    EXPECT_TRUE(same(km::RealNeg(km::RealOf(a)), um::RealNeg(a)));
    EXPECT_EQ(std::bit_cast<uint32_t>(km::RealAtRest(km::RealOf(a))), std::bit_cast<uint32_t>(a));
    // Taking each value with each other covers division by either zero, products that overflow
    // such as 1e30 * 1e30, and operations on infinities and NaN.
    for (const float b : values) {
      EXPECT_TRUE(same(km::RealAdd(km::RealOf(a), km::RealOf(b)), um::RealAdd(a, b))) << b;
      EXPECT_TRUE(same(km::RealSub(km::RealOf(a), km::RealOf(b)), um::RealSub(a, b))) << b;
      EXPECT_TRUE(same(km::RealMul(km::RealOf(a), km::RealOf(b)), um::RealMul(a, b))) << b;
      EXPECT_TRUE(same(km::RealDiv(km::RealOf(a), km::RealOf(b)), um::RealDiv(a, b))) << b;
      EXPECT_EQ(km::RealLess(km::RealOf(a), km::RealOf(b)), um::RealLess(a, b)) << b;
      EXPECT_EQ(km::RealEqual(km::RealOf(a), km::RealOf(b)), um::RealEqual(a, b)) << b;
    }
  }
  // 16777217 and INT32_MAX have no exact float, so they check the rounding; INT32_MAX becomes
  // 2^31.
  for (const int32_t n : {0, -1, 600, 16777217, INT32_MIN, INT32_MAX}) {
    EXPECT_TRUE(same(km::RealFromLong(n), um::RealFromLong(n))) << n;
  }
  // 16-bit values: coordinates, resolutions and the 72 points of an inch.
  for (const int16_t n : {int16_t{0}, int16_t{-1}, int16_t{72}, int16_t{-300}, int16_t{INT16_MIN}, int16_t{INT16_MAX}}) {
    EXPECT_TRUE(same(km::RealOfShort(n), um::RealOfShort(n))) << n;
  }
  // 0 makes the divisor zero, and 65535 shows that the value is not taken as signed.
  for (const uint16_t n : {uint16_t{0}, uint16_t{1}, uint16_t{72}, uint16_t{600}, uint16_t{65535}}) {
    SCOPED_TRACE(n);
    for (const float a : values) {
      EXPECT_TRUE(same(km::RealOverUShort(km::RealOf(a), n), um::RealOverUShort(a, n))) << a;
      EXPECT_TRUE(same(km::UShortOverReal(n, km::RealOf(a)), um::UShortOverReal(n, a))) << a;
    }
  }
}

// The decimal parts read off a pattern with integers are what the float
// unit's double arithmetic gives, over the whole range of patterns.
TEST(KmodeRealDecimal, MatchesTheFloatUnitsArithmetic) {
  // Takes one pattern and compares its integer-made parts with what double arithmetic gives.
  // Infinities and NaN have no decimal parts, so for them the check stops after the finite flag.
  auto check = [](uint32_t bits) {
    const float value = std::bit_cast<float>(bits);
    const RealDecimal d = DecimalOf(bits);
    SCOPED_TRACE(testing::Message() << std::hex << bits);
    // Minus zero does not count as negative, so it would be written without a sign.
    EXPECT_EQ(d.negative, std::signbit(value) && value != 0.0f);
    if (!std::isfinite(value)) {
      EXPECT_FALSE(d.finite);
      return;
    }
    EXPECT_TRUE(d.finite);
    const double x = std::fabs(static_cast<double>(value));
    EXPECT_EQ(std::bit_cast<uint64_t>(DoubleOf(bits)), std::bit_cast<uint64_t>(static_cast<double>(value)));
    // From 2^63 on, the whole part is reported as UINT64_MAX instead of being computed, and the
    // fraction is not looked at.
    if (x >= 9223372036854775808.0) {
      EXPECT_EQ(d.whole, UINT64_MAX);
      return;
    }
    const auto whole = static_cast<uint64_t>(x);
    EXPECT_EQ(d.whole, whole);
    // The fraction is cut, not rounded. The product is exact in a double, since a float's 24 bits
    // times 10000 need at most 38, so the floor cannot be off by one.
    EXPECT_EQ(d.tenThousandths, static_cast<int32_t>(std::floor((x - static_cast<double>(whole)) * 10000.0)));
  };
  // 0x5EFFFFFF and 0x5F000000 are the neighbours on either side of the 2^63 limit, and 0x7F7FFFFF
  // is the largest finite float.
  for (const uint32_t bits : {0x00000000u, 0x80000000u, 0x00000001u, 0x007FFFFFu, 0x3F800000u, 0xBF000000u,
                              0x3DCCCCCDu, 0xBDCCCCCDu, 0x4B7FFFFFu, 0x5EFFFFFFu, 0x5F000000u, 0x7F7FFFFFu,
                              0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x38D1B717u, 0x2B8CBCCCu}) {
    check(bits);
  }
  // The step of 9973 tries about 430,000 patterns over both signs. The counter has 64 bits because
  // a 32-bit one would wrap before it could pass the end, and the loop would not finish.
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 9973) check(static_cast<uint32_t>(bits));
  EXPECT_EQ(WholeOf(9.0e15f), static_cast<uint64_t>(9.0e15f));
}

// The four decimals a page-code real is written with read back as the
// library's reading of the text does: the truncation, or the next number
// above it where only that one gives the same float back.
TEST(KmodeRealDecimal, FourDecimalsThatReadBackAsTheSameFloat) {
  // The padding to four digits matters: 5 must read as .0005, not as .5.
  const auto text = [](uint64_t whole, int32_t tenThousandths) {
    char s[48];
    std::snprintf(s, sizeof s, "%llu.%04d", static_cast<unsigned long long>(whole), tenThousandths);
    return std::string(s);
  };
  auto check = [&](uint32_t bits) {
    const float value = std::fabs(std::bit_cast<float>(bits));
    // The text form is compared below one thousand million; larger values, infinities and NaN are
    // left out.
    if (!std::isfinite(value) || value >= 1.0e9f) return;
    SCOPED_TRACE(testing::Message() << std::hex << bits);
    const RealDecimal truncated = DecimalOf(bits), nearest = NearestDecimalOf(bits);
    EXPECT_EQ(nearest.whole, truncated.whole);
    EXPECT_EQ(nearest.negative, truncated.negative);
    const bool truncatedReadsBack = std::strtof(text(truncated.whole, truncated.tenThousandths).c_str(), nullptr) == value;
    // After 9999 the next step would be a fifth digit or a carry into the whole part. The whole
    // part must stay as the truncation has it, so no next number is tried there.
    const bool nextReadsBack = truncated.tenThousandths < 9999 &&
                               std::strtof(text(truncated.whole, truncated.tenThousandths + 1).c_str(), nullptr) == value;
    // One is added just when the truncated text misses the float and the next text hits it. If
    // neither reads back, as for a value with too many digits, the truncation stands.
    EXPECT_EQ(nearest.tenThousandths, truncated.tenThousandths + (!truncatedReadsBack && nextReadsBack ? 1 : 0));
  };
  for (const float value : {0.12f, -0.12f, 0.7f, 2.3f, 0.05f, 1234.5679f, 4096.0005f, 0.99999994f, 0.00005f, 0.5f,
                            0.125f, 0x1p-14f, 0x1p-13f, 1.0f - 0x1p-24f, 3.0e-5f}) {
    check(std::bit_cast<uint32_t>(value));
  }
  // The last pattern, 0x4E6E6B28, is 1e9, the bound at which the check stops comparing.
  for (uint64_t bits = 0; bits <= 0x4E6E6B28u; bits += 997) check(static_cast<uint32_t>(bits));
  // The scale of 72 to 600 dots.
  EXPECT_EQ(NearestDecimalOf(std::bit_cast<uint32_t>(72.0f / 600.0f)).tenThousandths, 1200);
  // 72 / 600 is stored as slightly less than 0.12, so cutting gives 1199. 0.1199 reads back as
  // another float and 0.1200 as the same one, hence the 1200 above.
  EXPECT_EQ(DecimalOf(std::bit_cast<uint32_t>(72.0f / 600.0f)).tenThousandths, 1199);
}

// The nearest float of an integer, found with integers, is the
// conversion's: ties go to the even pattern.
TEST(KmodeRealDecimal, IntegersToTheNearestFloat) {
  // 16777217 and 16777219 are ties: the first goes down to 16777216, the second up to 16777220.
  // 33554431 rounds up to 2^25, so the carry runs into the exponent, as it does for UINT64_MAX,
  // which becomes 2^64.
  const uint64_t cases[] = {0,          1,          16777215,           16777216,
                            16777217,   16777218,   16777219,           33554431,
                            0x7FFFFFFF, 0x80000000, 999999999999999999, UINT64_MAX};
  for (const uint64_t n : cases) {
    EXPECT_EQ(BitsOfUnsigned(n), std::bit_cast<uint32_t>(static_cast<float>(n))) << n;
  }
  // The bound of 2^62 keeps the next number, at most about three times as large, inside 64 bits,
  // so the sequence cannot wrap.
  for (uint64_t n = 1; n < (uint64_t{1} << 62); n = n * 3 + 7) {
    EXPECT_EQ(BitsOfUnsigned(n), std::bit_cast<uint32_t>(static_cast<float>(n))) << n;
  }
  // INT64_MIN has no positive counterpart in 64 signed bits, so its magnitude has to be formed as
  // an unsigned value.
  for (const int64_t n : {int64_t{0}, int64_t{-1}, int64_t{-359}, int64_t{-16777217}, int64_t{16777219}, INT64_MIN,
                          INT64_MAX}) {
    EXPECT_EQ(std::bit_cast<uint32_t>(RealOfInteger(n)), std::bit_cast<uint32_t>(static_cast<float>(n))) << n;
  }
}

// Truncation, rounding and the comparisons with 0 and 1 read off a
// pattern are the float unit's, over the whole range of patterns.
TEST(KmodeRealDecimal, TruncationRoundingAndComparisonsAsTheFloatUnit) {
  auto check = [](uint32_t bits) {
    const float value = std::bit_cast<float>(bits);
    SCOPED_TRACE(testing::Message() << std::hex << bits);
    EXPECT_EQ(RealIsZero(value), value == 0.0f);
    EXPECT_EQ(RealIsOne(value), value == 1.0f);
    EXPECT_EQ(RealIsPositive(value), value > 0.0f);
    EXPECT_EQ(RealIsNegative(value), value < 0.0f);
    // Comparing the value with itself covers NaN, which must be unequal even to an identical
    // pattern.
    for (const float other : {0.0f, -0.0f, 1.0f, value}) EXPECT_EQ(RealsEqual(value, other), value == other);
    // NaN and values past the 64-bit range are split off first, because C++ does not define their
    // cast to an integer. The expected results there are 0 and the nearer limit, and rounding is
    // not checked for them.
    if (std::isnan(value)) {
      EXPECT_EQ(TruncOfBits(bits), 0);
    } else if (value >= 9223372036854775808.0f) {
      EXPECT_EQ(TruncOfBits(bits), INT64_MAX);
    } else if (value <= -9223372036854775808.0f) {
      EXPECT_EQ(TruncOfBits(bits), INT64_MIN);
    } else {
      EXPECT_EQ(TruncOfBits(bits), static_cast<int64_t>(value));
      // Halves round away from zero: 0.5 gives 1, -0.5 gives -1 and 1.5 gives 2. The pattern
      // 0x3F7FFFFF, just below 1, truncates to 0 but rounds to 1.
      EXPECT_EQ(RoundOfBits(bits), std::llround(value));
    }
  };
  for (const uint32_t bits : {0x00000000u, 0x80000000u, 0x00000001u, 0x3F800000u, 0xBF800000u, 0x3F7FFFFFu,
                              0x3F000000u, 0xBF000000u, 0x3FC00000u, 0x5EFFFFFFu, 0x5F000000u, 0xDF000000u,
                              0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u}) {
    check(bits);
  }
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 9973) check(static_cast<uint32_t>(bits));
}

// A double narrowed with integers is the conversion's float: ties to the
// even pattern, subnormals, overflow to infinity, NaN kept quiet.
TEST(KmodeRealDecimal, DoublesToTheNearestFloat) {
  auto check = [](double value) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << value);
    EXPECT_EQ(BitsOfDouble(value), std::bit_cast<uint32_t>(static_cast<float>(value)));
  };
  // 1 + 2^-24 is a tie and falls to 1, while a further 2^-50 pushes it up to 1 + 2^-23. At the
  // bottom 2^-150 is a tie that goes to 0, and 1.5 * 2^-150 rises to the smallest subnormal,
  // 2^-149. 0x1.fffffffp127 rounds past the largest float to infinity.
  for (const double value : {0.0, -0.0, 1.0, -1.0, 0.1, 1.0 + 0x1p-24, 1.0 + 0x1p-23 + 0x1p-24, 1.0 + 0x1p-24 + 0x1p-50,
                             0x1.ffffffp0, 0x1.fffffffp127, 0x1p128, -0x1p200, 0x1p-149, 0x1p-150, 0x1.8p-150,
                             0x1p-151, 0x1.fffffep-127, 0x1.fffffffp-127, 0x1p-1074, 3.0e-300,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
    check(value);
  }
  // The bound lies far enough below the largest 64-bit number that adding the step cannot wrap the
  // counter.
  for (uint64_t bits = 0; bits < UINT64_MAX - 0x9E3779B97F4A7C15ull; bits += 0x9E3779B97F4A7C15ull / 65536) {
    check(std::bit_cast<double>(bits));
    // Many doubles lie outside the float range, so a second value keeps the sign and fraction but
    // takes an exponent field of 800 to 1099. With the bias of 1023 that is 2^-223 to 2^76, which
    // covers results of zero, subnormals and normal floats.
    check(std::bit_cast<double>((bits & 0x800FFFFFFFFFFFFFull) | (uint64_t{800 + (bits >> 40) % 300} << 52)));
  }
}

}  // namespace real_test
}  // namespace
