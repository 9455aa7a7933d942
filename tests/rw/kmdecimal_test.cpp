#include "rw/kmdecimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The integer-only number text against the C++ library's floating-point
// to_chars and from_chars, which it stands in for in the text streams.
namespace {

double AsDouble(uint64_t bits) { return std::bit_cast<double>(bits); }
uint64_t PatternOf(double value) { return std::bit_cast<uint64_t>(value); }

// Counts mismatches and reports the first few, so that a broken case over
// a large table prints a readable list.
struct Mismatches {
  int count = 0;
  void Add(const std::string& what) {
    if (++count <= 12) ADD_FAILURE() << what;
  }
};

void CheckWrite(uint64_t bits, Mismatches& m) {
  char want[64];
  const auto r = std::to_chars(want, want + sizeof want, AsDouble(bits), std::chars_format::scientific, 16);
  char got[64];
  const size_t n = KMWriteScientific16(bits, got);
  if (n > kKMScientific16Max || std::string_view(want, r.ptr) != std::string_view(got, n)) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    m.Add(std::string(hex) + ": wrote " + std::string(got, n) + ", to_chars " + std::string(want, r.ptr));
  }
}

KMDecimalStatus StatusOf(std::errc ec) {
  if (ec == std::errc()) return KMDecimalStatus::kOk;
  if (ec == std::errc::result_out_of_range) return KMDecimalStatus::kOutOfRange;
  return KMDecimalStatus::kInvalid;
}

template <typename T>
void CheckRead(std::string_view text, Mismatches& m) {
  using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  T want{};
  const char* first = text.data();
  const char* last = first + text.size();
  const auto r = std::from_chars(first, last, want, std::chars_format::general);
  const KMDecimalRead got = sizeof(T) == 8 ? KMReadDouble(first, last) : KMReadFloat(first, last);
  const KMDecimalStatus status = StatusOf(r.ec);
  const bool same = got.status == status && got.end == r.ptr &&
                    (status != KMDecimalStatus::kOk || got.bits == std::bit_cast<Bits>(want));
  if (!same) {
    const std::string shown = text.size() > 80 ? std::string(text.substr(0, 80)) + "..." : std::string(text);
    m.Add(std::string(sizeof(T) == 8 ? "double " : "float ") + "\"" + shown + "\": status " +
          std::to_string(static_cast<int>(got.status)) + " want " + std::to_string(static_cast<int>(status)) +
          ", read " + std::to_string(got.end - first) + " want " + std::to_string(r.ptr - first) + ", bits " +
          std::to_string(got.bits) + " want " + std::to_string(std::bit_cast<Bits>(want)));
  }
}

void CheckReadBoth(std::string_view text, Mismatches& m) {
  CheckRead<double>(text, m);
  CheckRead<float>(text, m);
}

std::string Written(uint64_t bits) {
  char text[kKMScientific16Max];
  return std::string(text, KMWriteScientific16(bits, text));
}

// Every double's exact decimal expansion as glibc prints it, long doubles
// too (a double midpoint is a long double).
std::string Exact(long double value) {
  std::vector<char> text(1300);
  const int n = std::snprintf(text.data(), text.size(), "%.1150Le", value);
  return std::string(text.data(), static_cast<size_t>(n));
}

const uint64_t kEdges[] = {
    0,                      // +0
    0x8000000000000000ull,  // -0
    1,                      // the smallest subnormal
    2, 3,
    0x000FFFFFFFFFFFFFull,  // the largest subnormal
    0x0010000000000000ull,  // the smallest normal
    0x0010000000000001ull,
    0x3FF0000000000000ull,  // 1
    0xBFF0000000000000ull,
    0x3FEFFFFFFFFFFFFFull,  // just below 1
    0x3FF0000000000001ull,
    0x7FEFFFFFFFFFFFFFull,  // the largest
    0xFFEFFFFFFFFFFFFFull,
    0x7FF0000000000000ull,  // infinities
    0xFFF0000000000000ull,
    0x7FF8000000000000ull,  // NaNs, quiet, signalling, negative, with payload
    0xFFF8000000000000ull,
    0x7FF0000000000001ull,
    0x7FF4000000000000ull,
    0xFFFFFFFFFFFFFFFFull,
    0x3E60000000000000ull,  // 2^-25: its 18th digit is an exact 5, a tie to even
    0x3E68000000000000ull,  // 3 * 2^-26
    0x4340000000000000ull,  // 2^53
    0x4340000000000001ull,
    0x43E0000000000000ull,  // 2^63
    0x7FE0000000000000ull,  // 2^1023
};

TEST(KMDecimalWrite, EdgesAsToChars) {
  Mismatches m;
  for (const uint64_t bits : kEdges) CheckWrite(bits, m);
  EXPECT_EQ(Written(0x3FF0000000000000ull), "1.0000000000000000e+00");
  EXPECT_EQ(Written(0x8000000000000000ull), "-0.0000000000000000e+00");
  EXPECT_EQ(Written(1), "4.9406564584124654e-324");
  EXPECT_EQ(Written(0x3E60000000000000ull), "2.9802322387695312e-08");
  EXPECT_EQ(m.count, 0);
}

// Powers of ten and their neighbours, where the first digit and the
// exponent change, and every binary exponent at its lowest, highest and a
// few random significands.
TEST(KMDecimalWrite, EveryExponentAndPowerOfTenAsToChars) {
  Mismatches m;
  std::mt19937_64 random(96);
  for (uint64_t field = 0; field < 2047; ++field) {
    const uint64_t base = field << 52;
    const uint64_t fractions[] = {0, 1, 0xFFFFFFFFFFFFFull, random() & 0xFFFFFFFFFFFFFull, random() & 0xFFFFFFFFFFFFFull};
    for (const uint64_t fraction : fractions) {
      CheckWrite(base | fraction, m);
      CheckWrite(base | fraction | 0x8000000000000000ull, m);
    }
  }
  for (int e = -325; e <= 308; ++e) {
    // 9.9999999999999995 * 10^e and its neighbours round up to a new power.
    for (const std::string& text : {"1e" + std::to_string(e), "9.9999999999999995e" + std::to_string(e)}) {
      double p = 0;
      std::from_chars(text.data(), text.data() + text.size(), p);
      for (int step = -2; step <= 2; ++step) CheckWrite(PatternOf(p) + static_cast<uint64_t>(step), m);
    }
  }
  EXPECT_EQ(m.count, 0);
}

TEST(KMDecimalWrite, RandomPatternsAsToChars) {
  Mismatches m;
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 300000; ++i) CheckWrite(random(), m);
  // Floats widened, as the streams write them.
  for (int i = 0; i < 100000; ++i) {
    const float f = std::bit_cast<float>(static_cast<uint32_t>(random()));
    CheckWrite(PatternOf(static_cast<double>(f)), m);
  }
  // Small integers and short decimals, the common values.
  for (int i = 0; i < 20000; ++i) {
    CheckWrite(PatternOf(static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000)), m);
    CheckWrite(PatternOf(static_cast<double>(static_cast<int64_t>(random() % 200001) - 100000) / 1000.0), m);
  }
  EXPECT_EQ(m.count, 0);
}

// Reading what is written gives the same pattern back, and what from_chars
// gives, for doubles and for floats.
TEST(KMDecimalRead, WrittenTextReadsBackAsFromChars) {
  Mismatches m;
  std::mt19937_64 random(3);
  for (const uint64_t bits : kEdges) CheckReadBoth(Written(bits), m);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = random();
    const std::string text = Written(bits);
    CheckReadBoth(text, m);
    const KMDecimalRead back = KMReadDouble(text.data(), text.data() + text.size());
    if ((bits & 0x7FF0000000000000ull) != 0x7FF0000000000000ull && back.bits != bits) {
      m.Add("round trip of " + text);
    }
    // A float's text, widened.
    const float f = std::bit_cast<float>(static_cast<uint32_t>(bits));
    CheckReadBoth(Written(PatternOf(static_cast<double>(f))), m);
  }
  EXPECT_EQ(m.count, 0);
}

// Halfway between two neighbouring doubles (or floats), exactly, and a
// hair either side: the exact decimal expansions run to hundreds of
// digits (the subnormal ones to about 770).
TEST(KMDecimalRead, HalfwayCasesAsFromChars) {
  Mismatches m;
  std::mt19937_64 random(1075);
  std::vector<uint64_t> lows = {0, 1, 2, 0x000FFFFFFFFFFFFEull, 0x000FFFFFFFFFFFFFull, 0x0010000000000000ull,
                                0x7FEFFFFFFFFFFFFEull, 0x7FEFFFFFFFFFFFFFull, 0x4340000000000000ull,
                                0x433FFFFFFFFFFFFFull, 0x3FF0000000000000ull};
  for (int i = 0; i < 3000; ++i) lows.push_back(random() & 0x7FEFFFFFFFFFFFFFull);
  for (const uint64_t low : lows) {
    // Past the largest double the next step is the infinity's midpoint.
    const long double a = static_cast<long double>(AsDouble(low));
    const long double b =
        low == 0x7FEFFFFFFFFFFFFFull ? std::ldexp(1.0L, 1024) : static_cast<long double>(AsDouble(low + 1));
    const long double mid = (a + b) / 2;
    for (const long double x : {mid, std::nextafter(mid, 0.0L), std::nextafter(mid, 1e4000L)}) {
      CheckRead<double>(Exact(x), m);
      CheckRead<double>("-" + Exact(x), m);
    }
  }
  std::vector<uint32_t> float_lows = {0, 1, 0x007FFFFF, 0x00800000, 0x7F7FFFFE, 0x7F7FFFFF, 0x3F800000,
                                      0x4B7FFFFF, 0x4B800000};
  for (int i = 0; i < 3000; ++i) float_lows.push_back(static_cast<uint32_t>(random()) & 0x7F7FFFFF);
  for (const uint32_t low : float_lows) {
    const double a = static_cast<double>(std::bit_cast<float>(low));
    const double b = low == 0x7F7FFFFF ? std::ldexp(1.0, 128) : static_cast<double>(std::bit_cast<float>(low + 1));
    const double mid = (a + b) / 2;
    for (const long double x : {static_cast<long double>(mid), std::nextafter(static_cast<long double>(mid), 0.0L),
                                std::nextafter(static_cast<long double>(mid), 1e4000L)}) {
      CheckRead<float>(Exact(x), m);
      CheckRead<double>(Exact(x), m);
    }
  }
  // The halfway integers just above 2^53.
  for (const char* text : {"9007199254740993", "9007199254740995", "9007199254740993.0000000000000001",
                           "9007199254740992.9999999999999999", "16777217", "16777219", "16777217.000001"}) {
    CheckReadBoth(text, m);
  }
  EXPECT_EQ(m.count, 0);
}

// Decimal texts of every shape the grammar allows: up to 40 digits with
// the point anywhere, exponents well past the range either way (overflow
// and underflow are refusals), signs, capitals.
TEST(KMDecimalRead, RandomDecimalTextsAsFromChars) {
  Mismatches m;
  std::mt19937_64 random(17);
  for (int i = 0; i < 300000; ++i) {
    std::string text;
    if (random() % 2) text += '-';
    const int digits = 1 + static_cast<int>(random() % (i % 3 == 0 ? 40 : 17));
    const int point = static_cast<int>(random() % (digits + 2)) - 1;  // -1: none
    for (int k = 0; k < digits; ++k) {
      if (k == point) text += '.';
      // Runs of zeros and nines find the carries.
      const int kind = static_cast<int>(random() % 8);
      text += kind == 0 ? '0' : kind == 1 ? '9' : static_cast<char>('0' + random() % 10);
    }
    if (point == digits) text += '.';
    if (random() % 4) {
      text += random() % 5 ? 'e' : 'E';
      const int sign = static_cast<int>(random() % 3);
      const int exponent = static_cast<int>(random() % 700) - 350;
      if (sign == 0 && exponent >= 0) text += '+';
      text += std::to_string(exponent);
    }
    CheckReadBoth(text, m);
  }
  // Seventeen-digit texts near the edges of the range.
  for (int i = 0; i < 50000; ++i) {
    std::string text = std::to_string(1 + random() % 9) + ".";
    for (int k = 0; k < 16; ++k) text += static_cast<char>('0' + random() % 10);
    const int exponents[] = {-324, -323, -320, -310, -309, -308, -307, -46, -45, -44, -39, -38, 38, 39, 307, 308, 309};
    text += "e" + std::to_string(exponents[random() % std::size(exponents)]);
    CheckReadBoth(text, m);
  }
  EXPECT_EQ(m.count, 0);
}

// Texts that are not numbers, or only start with one: the same refusal,
// and the same length read, as from_chars.
TEST(KMDecimalRead, MalformedTextAsFromChars) {
  Mismatches m;
  const char* table[] = {"", "-", "+", "+1", "--1", "-+1", ".", "-.", ".e1", "e1", "1e", "1e+", "1e-", "1.5e-x",
                         "1.e5", ".5", "-.5e-1", "5.", "1..2", "1.2.3", "0x10", "1e5.5", " 1", "1 ", "1e+-5",
                         "1E5", "1e0005", "in", "inf", "INF", "iNfInItY", "infinity", "infinit", "infx", "-inf",
                         "+inf", "nan", "-nan", "NaN", "nan(", "nan()", "nan(abc_9)", "nan(a-b)", "nanx",
                         "-nan(x)", "na", "0", "-0", "00000", "0e999999999", "-0.0e-99999", "1e-400", "1e400",
                         "-1e400", "1e-46", "1e-45", "1e39", "3.4028236e38", "2.4703282292062328e-324",
                         "2.4703282292062327e-324", "1.7976931348623158e308", "1.7976931348623159e308",
                         "1e99999999999999999999", "1e-99999999999999999999", "0.0000000000000000000000000001"};
  for (const char* text : table) CheckReadBoth(text, m);
  // Short strings over the characters a number is made of.
  const char alphabet[] = "0123456789.-+eEinfatyINFATY()_x";
  std::mt19937_64 random(5);
  for (int i = 0; i < 300000; ++i) {
    std::string text;
    const int n = static_cast<int>(random() % 12);
    for (int k = 0; k < n; ++k) text += alphabet[random() % (sizeof alphabet - 1)];
    CheckReadBoth(text, m);
  }
  EXPECT_EQ(m.count, 0);
}

// Long digit strings: the value still rounds correctly (a nonzero digit
// far down decides a tie), and the work stays bounded.
TEST(KMDecimalRead, LongTextsAsFromChars) {
  Mismatches m;
  std::mt19937_64 random(800);
  const std::string tie = "9007199254740993";  // halfway between 2^53 and its successor
  for (const size_t zeros : {700, 780, 790, 799, 800, 801, 810, 2000, 100000}) {
    CheckReadBoth(tie + std::string(zeros, '0'), m);
    CheckReadBoth(tie + std::string(zeros, '0') + "1", m);
    CheckReadBoth(tie + "." + std::string(zeros, '0') + "1", m);
    CheckReadBoth("0." + std::string(zeros, '0') + "1e" + std::to_string(zeros), m);
    CheckReadBoth("1" + std::string(zeros, '0') + "e-" + std::to_string(zeros), m);
    CheckReadBoth(std::string(zeros, '0') + "1.5", m);
    CheckReadBoth("0." + std::string(zeros, '0'), m);
  }
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const size_t n = 100 + random() % 3000;
    for (size_t k = 0; k < n; ++k) text += static_cast<char>('0' + random() % 10);
    text.insert(random() % n, ".");
    text += "e" + std::to_string(static_cast<int>(random() % 700) - 350 - static_cast<int>(n / 2));
    CheckReadBoth(text, m);
  }
  // A million digits ahead of a decisive one.
  CheckReadBoth(tie + std::string(1000000, '0') + "1", m);
  CheckReadBoth(tie + std::string(1000000, '9'), m);
  EXPECT_EQ(m.count, 0);
}

}  // namespace
