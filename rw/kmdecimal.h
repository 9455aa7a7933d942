// Decimal text of doubles and floats computed with integers alone, for the
// text streams: the kernel-mode library has no floating-point unit, and the
// C++ library's floating-point to_chars and from_chars bring the C library's
// rounding-mode functions along. Both rendering libraries use these, so the
// text they write and the values they read are the same bits.
//
// The answers are those of std::to_chars (scientific, 16 digits after the
// point) and std::from_chars (general format) in round-to-nearest, exactly:
// the digits come from the value's exact decimal expansion and a value read
// is the nearest double or float to the exact decimal number, ties to even.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest text KMWriteScientific16 gives: "-1.2345678901234567e-308".
constexpr size_t kKMScientific16Max = 24;

// Writes a double's pattern as d.dddddddddddddddde±XX (at least two
// exponent digits), "inf", "nan", with a leading '-' when the sign bit is
// set; answers the number of characters written, at most kKMScientific16Max.
size_t KMWriteScientific16(uint64_t bits, char* out);

enum class KMDecimalStatus : uint8_t {
  kOk,
  kInvalid,     // no number at the start
  kOutOfRange,  // a number whose value rounds to zero or to an infinity
};

struct KMDecimalRead {
  const char* end;  // past the number read; the start when invalid
  KMDecimalStatus status;
  uint64_t bits;  // the pattern read (a float's in the low 32 bits); 0 unless kOk
};

// Reads the longest number at the start of [first, last): an optional '-',
// then digits with an optional point (at least one digit) and an optional
// exponent (e or E, an optional sign and at least one digit), or "inf",
// "infinity", "nan", "nan(chars)" in any case. The work is linear in the
// length: only the first digits that can matter are kept exactly.
KMDecimalRead KMReadDouble(const char* first, const char* last);
KMDecimalRead KMReadFloat(const char* first, const char* last);
