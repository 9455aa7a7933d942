#include "config/grayconv.h"

#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "persist/pvalues.h"
#include "rw/lazylock.h"

namespace {

// Components are bytes; anything wider is cut to its byte so that a table
// index never leaves its table.
inline uint32_t Byte(int32_t value) { return static_cast<uint32_t>(value) & 0xFFu; }

inline uint32_t Spread(uint32_t r, uint32_t g, uint32_t b) {
  const auto diff = [](uint32_t x, uint32_t y) { return x > y ? x - y : y - x; };
  return (diff(r, g) + diff(g, b) + diff(b, r)) / 2;  // max - min, at most 255
}

}  // namespace

bool GGrayConversion::SetWeights(const uint8_t* block, uint32_t length) {
  if (!block || length < kWeightBytes) return false;
  shift_ = block[0];
  redWeight_ = block[1];
  greenWeight_ = block[2];
  blueWeight_ = block[3];
  return true;
}

bool GGrayConversion::SetTables(const uint8_t* block, uint32_t length) {
  if (!block || length < kTableBytes) return false;
  std::memcpy(red_, block, 256);
  std::memcpy(green_, block + 256, 256);
  std::memcpy(blue_, block + 512, 256);
  std::memcpy(tone_, block + 768, 256);
  std::memcpy(blend_, block + 1024, 256);
  return true;
}

GGrayConversion::Mode GGrayConversion::Choose(int32_t mode, const uint8_t* block,
                                              uint32_t length) {
  if (mode == kWeighted && SetWeights(block, length)) {
    mode_ = kWeighted;
  } else if (mode == kTables && SetTables(block, length)) {
    mode_ = kTables;
  } else {
    mode_ = kFixed;
  }
  return mode_;
}

GGrayConversion::Mode GGrayConversion::ChooseFromConfiguration(
    int32_t mode, const MPersistentObject* configuration) {
  const uint32_t blockKey = mode == kWeighted ? kWeightsKey : mode == kTables ? kTablesKey : 0;
  const MPersistentObject* group = configuration ? configuration->FindByKey(kGroupKey) : nullptr;
  const auto* block =
      dynamic_cast<const GBinaryData*>(group && blockKey ? group->FindByKey(blockKey) : nullptr);
  return block ? Choose(mode, block->GetData(), block->GetLength()) : Choose(kFixed, nullptr, 0);
}

uint32_t GGrayConversion::Fixed(int32_t red, int32_t green, int32_t blue) {
  return (76 * Byte(red) + 151 * Byte(green) + 28 * Byte(blue) + 255) / 256;
}

uint32_t GGrayConversion::Weighted(int32_t red, int32_t green, int32_t blue) const {
  const uint32_t sum = redWeight_ * Byte(red) + greenWeight_ * Byte(green) + blueWeight_ * Byte(blue);
  return sum >> (shift_ % 32);
}

uint32_t GGrayConversion::Tables(int32_t red, int32_t green, int32_t blue) const {
  const uint32_t r = Byte(red), g = Byte(green), b = Byte(blue);
  const uint32_t lightness = (red_[r] + green_[g] + blue_[b]) % 256;
  const uint32_t weight = blend_[Spread(r, g, b)];
  return (tone_[lightness] * weight + lightness * (255 - weight) + 255) / 256;
}

uint32_t GGrayConversion::Gray(int32_t red, int32_t green, int32_t blue) const {
  switch (mode_) {
    case kWeighted:
      return Weighted(red, green, blue);
    case kTables:
      return Tables(red, green, blue);
    case kFixed:
      break;
  }
  return Fixed(red, green, blue);
}

namespace {

// Rows go eight pixels at a time, 24 bytes, a whole number of pixels: a
// run of one colour repeats its group, so that a group equal to the one
// before takes that group's levels, and a group of white (24 bytes of
// 0xFF), which most of a page's band is, takes white's level; either costs
// one test and one store. Other groups take each pixel's level. The blocks
// never overlap, so that byte stores force no reloads.
template <class Level>
void GroupedRow(const uint8_t* __restrict p, uint8_t* __restrict grey, uint32_t pixels, Level level) {
  const uint8_t white[3] = {255, 255, 255};
  const uint64_t whites = 0x0101010101010101ull * static_cast<uint8_t>(level(white));
  uint64_t last[3] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
  uint64_t lastGreys = whites;
  uint32_t i = 0;
  for (; i + 8 <= pixels; i += 8, p += 24, grey += 8) {
    uint64_t w[3];
    std::memcpy(w, p, sizeof w);
    if (((w[0] ^ last[0]) | (w[1] ^ last[1]) | (w[2] ^ last[2])) == 0) {
      std::memcpy(grey, &lastGreys, 8);
      continue;
    }
    last[0] = w[0], last[1] = w[1], last[2] = w[2];
    if ((w[0] & w[1] & w[2]) == ~uint64_t{0}) {
      lastGreys = whites;
    } else {
      uint8_t g[8];
      for (uint32_t k = 0; k < 8; ++k) g[k] = static_cast<uint8_t>(level(p + 3 * k));
      std::memcpy(&lastGreys, g, 8);
    }
    std::memcpy(grey, &lastGreys, 8);
  }
  for (; i < pixels; ++i, p += 3) *grey++ = static_cast<uint8_t>(level(p));
}

// (w0 x first + w1 x second + w2 x third + add) >> shift, in 32 bits: the
// fixed and the weighted conversion, in either byte order.
struct Linear {
  uint32_t w0, w1, w2, add, shift;
  uint32_t operator()(const uint8_t* p) const { return (w0 * p[0] + w1 * p[1] + w2 * p[2] + add) >> shift; }
  // Whether every sum stays within 16 bits (the fixed conversion's does).
  bool Narrow() const { return 255 * (uint64_t{w0} + w1 + w2) + add <= 0xFFFF; }
};

#if defined(__x86_64__)
// GroupedRow of a narrow linear conversion whose other groups take the
// processor's byte shuffles: each component into 16-bit lanes, the same
// sums in 16 bits (they do not wrap), the same shift, the low byte of each.
// Written out: GroupedRow's code is not compiled for that processor.
__attribute__((target("ssse3"))) void LinearRowShuffled(const uint8_t* __restrict p, uint8_t* __restrict grey,
                                                        uint32_t pixels, const Linear& l) {
  auto lanes = [](int c, bool high) {
    alignas(16) int8_t m[16];
    for (int k = 0; k < 8; ++k) {
      const int at = 3 * k + c - (high ? 16 : 0);
      m[2 * k] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -128);
      m[2 * k + 1] = -128;
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  };
  const __m128i low0 = lanes(0, false), low1 = lanes(1, false), low2 = lanes(2, false);
  const __m128i high0 = lanes(0, true), high1 = lanes(1, true), high2 = lanes(2, true);
  const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(l.w0));
  const __m128i w1 = _mm_set1_epi16(static_cast<int16_t>(l.w1));
  const __m128i w2 = _mm_set1_epi16(static_cast<int16_t>(l.w2));
  const __m128i add = _mm_set1_epi16(static_cast<int16_t>(l.add));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(l.shift));
  const __m128i byte = _mm_set1_epi16(0xFF);
  const uint8_t white[3] = {255, 255, 255};
  const uint64_t whites = 0x0101010101010101ull * static_cast<uint8_t>(l(white));
  uint64_t last[3] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
  uint64_t lastGreys = whites;
  uint32_t i = 0;
  for (; i + 8 <= pixels; i += 8, p += 24, grey += 8) {
    uint64_t w[3];
    std::memcpy(w, p, sizeof w);
    if (((w[0] ^ last[0]) | (w[1] ^ last[1]) | (w[2] ^ last[2])) == 0) {
      std::memcpy(grey, &lastGreys, 8);
      continue;
    }
    last[0] = w[0], last[1] = w[1], last[2] = w[2];
    if ((w[0] & w[1] & w[2]) == ~uint64_t{0}) {
      lastGreys = whites;
    } else {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i c0 = _mm_or_si128(_mm_shuffle_epi8(a, low0), _mm_shuffle_epi8(b, high0));
      const __m128i c1 = _mm_or_si128(_mm_shuffle_epi8(a, low1), _mm_shuffle_epi8(b, high1));
      const __m128i c2 = _mm_or_si128(_mm_shuffle_epi8(a, low2), _mm_shuffle_epi8(b, high2));
      __m128i sum = _mm_add_epi16(_mm_mullo_epi16(c0, w0), _mm_mullo_epi16(c1, w1));
      sum = _mm_add_epi16(_mm_add_epi16(sum, _mm_mullo_epi16(c2, w2)), add);
      const __m128i levels = _mm_and_si128(_mm_srl_epi16(sum, shift), byte);
      lastGreys = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(levels, levels)));
    }
    std::memcpy(grey, &lastGreys, 8);
  }
  for (; i < pixels; ++i, p += 3) *grey++ = static_cast<uint8_t>(l(p));
}

bool HasShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

void LinearRow(const uint8_t* p, uint8_t* grey, uint32_t pixels, const Linear& l) {
#if defined(__x86_64__)
  if (l.Narrow() && HasShuffles()) {
    LinearRowShuffled(p, grey, pixels, l);
    return;
  }
#endif
  GroupedRow(p, grey, pixels, l);
}

}  // namespace

void GGrayConversion::ConvertRow(const uint8_t* pixels, uint8_t* grey, uint32_t count, Order order) const {
  const bool bgr = order == kBGR;
  // One loop per mode keeps the choice out of the per-pixel work.
  switch (mode_) {
    case kWeighted: {
      const uint32_t r = redWeight_, g = greenWeight_, b = blueWeight_;
      LinearRow(pixels, grey, count, Linear{bgr ? b : r, g, bgr ? r : b, 0, shift_ % 32u});
      return;
    }
    case kTables: {
      // Neighbouring pixels are mostly of one colour: the last colour's
      // level is kept.
      uint32_t lastKey = ~0u, lastGrey = 0;
      GroupedRow(pixels, grey, count, [&](const uint8_t* p) {
        const uint32_t key = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        if (key != lastKey) {
          lastKey = key;
          lastGrey = bgr ? Tables(p[2], p[1], p[0]) : Tables(p[0], p[1], p[2]);
        }
        return lastGrey;
      });
      return;
    }
    case kFixed:
      break;
  }
  LinearRow(pixels, grey, count, Linear{bgr ? 28u : 76u, 151u, bgr ? 76u : 28u, 255u, 8u});
}

// ------------------------------------------------- process-wide entry points

namespace {

// The default set of callers that have no job of their own.
RWLazyLock g_defaultLock;
GGrayConversion g_default;

}  // namespace

uint32_t GrayFromRGBFixed(int32_t red, int32_t green, int32_t blue) {
  return GGrayConversion::Fixed(red, green, blue);
}

uint32_t GrayFromRGBWeighted(int32_t red, int32_t green, int32_t blue) {
  RWLazyLockGuard guard(g_defaultLock);
  return g_default.Weighted(red, green, blue);
}

uint32_t GrayFromRGBTables(int32_t red, int32_t green, int32_t blue) {
  RWLazyLockGuard guard(g_defaultLock);
  return g_default.Tables(red, green, blue);
}

bool SetGrayWeights(const uint8_t* block, uint32_t length) {
  RWLazyLockGuard guard(g_defaultLock);
  return g_default.SetWeights(block, length);
}

bool SetGrayTables(const uint8_t* block, uint32_t length) {
  RWLazyLockGuard guard(g_defaultLock);
  return g_default.SetTables(block, length);
}

GGrayConversion GetDefaultGrayConversion() {
  RWLazyLockGuard guard(g_defaultLock);
  return g_default;
}
