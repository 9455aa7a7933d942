// The hash tables' growth policy of the C++ runtime this library carries,
// with integers alone: the runtime's own computes the load factor's sizes
// on the floating-point unit, which a kernel-mode driver leaves as the
// calling thread had it. The linker takes these before the runtime's
// archive, whose member with the policy is then not linked at all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace {

using Wide = unsigned __int128;

// The load factor (a float) as mantissa * 2^exponent, read off its bits;
// a value that is not a positive normal number counts as 1.
void LoadFactorParts(float factor, uint64_t& mantissa, int& exponent) {
  uint32_t bits = 0;
  std::memcpy(&bits, &factor, sizeof bits);
  const uint32_t biased = (bits >> 23) & 0xFF;
  if ((bits >> 31) != 0 || biased == 0 || biased == 0xFF) {
    mantissa = 1;
    exponent = 0;
    return;
  }
  mantissa = (bits & 0x7FFFFF) | 0x800000;
  exponent = static_cast<int>(biased) - 150;
}

constexpr std::size_t kMost = ~std::size_t{0};

std::size_t Saturated(Wide value) { return value > kMost ? kMost : static_cast<std::size_t>(value); }

// floor(n * factor).
std::size_t FloorTimes(std::size_t n, float factor) {
  uint64_t mantissa = 0;
  int exponent = 0;
  LoadFactorParts(factor, mantissa, exponent);
  const Wide product = static_cast<Wide>(n) * mantissa;
  if (exponent >= 0) return exponent >= 40 || (product >> (128 - exponent - 1)) != 0 ? kMost : Saturated(product << exponent);
  return exponent <= -128 ? 0 : Saturated(product >> -exponent);
}

// floor(n / factor).
std::size_t FloorOver(std::size_t n, float factor) {
  uint64_t mantissa = 0;
  int exponent = 0;
  LoadFactorParts(factor, mantissa, exponent);
  if (exponent >= 0) return exponent >= 64 ? 0 : Saturated(static_cast<Wide>(n) / (static_cast<Wide>(mantissa) << exponent));
  // n * 2^-exponent fits: n < 2^64 and -exponent <= 149 would not, so the
  // quotient saturates where it would.
  if (-exponent >= 64) return n == 0 ? 0 : kMost;
  return Saturated((static_cast<Wide>(n) << -exponent) / mantissa);
}

bool IsPrime(std::size_t n) {
  if (n < 4) return n >= 2;
  if (n % 2 == 0 || n % 3 == 0) return false;
  for (std::size_t d = 5; d <= n / d; d += 6) {
    if (n % d == 0 || n % (d + 2) == 0) return false;
  }
  return true;
}

// Past this the table grows no more.
constexpr std::size_t kLargestBuckets = std::size_t{1} << 48;

}  // namespace

namespace std::__detail {

std::size_t _Prime_rehash_policy::_M_next_bkt(std::size_t n) const {
  static constexpr unsigned char kFewBuckets[] = {2, 2, 2, 3, 5, 5, 7, 7, 11, 11, 11, 11, 13, 13};
  if (n < sizeof kFewBuckets) {
    // No buckets asked: the first insertion allocates.
    if (n == 0) return 1;
    _M_next_resize = FloorTimes(kFewBuckets[n], _M_max_load_factor);
    return kFewBuckets[n];
  }
  if (n >= kLargestBuckets) {
    _M_next_resize = kMost;
    return n;
  }
  std::size_t buckets = n | 1;
  while (!IsPrime(buckets)) buckets += 2;
  _M_next_resize = FloorTimes(buckets, _M_max_load_factor);
  return buckets;
}

std::pair<bool, std::size_t> _Prime_rehash_policy::_M_need_rehash(std::size_t buckets, std::size_t elements,
                                                                   std::size_t inserted) const {
  if (elements + inserted <= _M_next_resize) return {false, 0};
  // Nothing allocated yet: start with 11 buckets at least.
  const std::size_t wanted = elements + inserted > (_M_next_resize ? 0 : 11) ? elements + inserted : 11;
  const std::size_t least = FloorOver(wanted, _M_max_load_factor);
  if (least >= buckets) {
    const std::size_t grown = buckets * _S_growth_factor;
    return {true, _M_next_bkt(least + 1 > grown ? least + 1 : grown)};
  }
  _M_next_resize = FloorTimes(buckets, _M_max_load_factor);
  return {false, 0};
}

}  // namespace std::__detail
