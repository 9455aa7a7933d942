// Input: one mode byte, then text. The text streams' integer-only number
// text against the C++ library's: the text is read as a double and as a
// float (every answer, the refusals and the length read included, must be
// from_chars'), and what reads is written (as to_chars writes it) and reads
// back to the same pattern. Mode bit 0 also takes the first 8 text bytes
// as a double's pattern and writes it.
#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

#include "harness/harness.h"
#include "rw/kmdecimal.h"

namespace {

KMDecimalStatus StatusOf(std::errc ec) {
  if (ec == std::errc()) return KMDecimalStatus::kOk;
  return ec == std::errc::result_out_of_range ? KMDecimalStatus::kOutOfRange : KMDecimalStatus::kInvalid;
}

void CheckWrite(uint64_t bits) {
  char want[64];
  const auto r = std::to_chars(want, want + sizeof want, std::bit_cast<double>(bits), std::chars_format::scientific, 16);
  char got[kKMScientific16Max];
  const size_t n = KMWriteScientific16(bits, got);
  zkfuzz::Check(static_cast<size_t>(r.ptr - want) == n && std::memcmp(want, got, n) == 0);
  // What is written reads back the same (a NaN as the quiet NaN of its sign).
  const KMDecimalRead back = KMReadDouble(got, got + n);
  zkfuzz::Check(back.status == KMDecimalStatus::kOk && back.end == got + n);
  const bool nan = (bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
  zkfuzz::Check(back.bits == (nan ? (bits & 0x8000000000000000ull) | 0x7FF8000000000000ull : bits));
}

template <typename T>
bool CheckRead(const char* first, const char* last) {
  using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  T want{};
  const auto r = std::from_chars(first, last, want, std::chars_format::general);
  const KMDecimalRead got = sizeof(T) == 8 ? KMReadDouble(first, last) : KMReadFloat(first, last);
  zkfuzz::Check(got.status == StatusOf(r.ec) && got.end == r.ptr);
  if (got.status != KMDecimalStatus::kOk) return false;
  zkfuzz::Check(got.bits == std::bit_cast<Bits>(want));
  // Floats are written widened, as the streams write them.
  CheckWrite(std::bit_cast<uint64_t>(static_cast<double>(want)));
  return true;
}

}  // namespace

ZkFuzzOutcome ZkFuzzDecimal(const uint8_t* data, size_t size) {
  if (size == 0) return kZkRefused;
  const uint8_t mode = data[0];
  const char* first = reinterpret_cast<const char*>(data + 1);
  const char* last = first + (size - 1);
  if ((mode & 1) && size >= 9) {
    uint64_t bits;
    std::memcpy(&bits, first, sizeof bits);
    CheckWrite(bits);
  }
  const bool read = CheckRead<double>(first, last);
  CheckRead<float>(first, last);
  return read ? kZkRoundTripped : kZkRefused;
}
