#include "config/grayconv.h"

#include <cstring>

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

// The row loops take their weights as values and promise that source and
// destination do not overlap, so that byte stores never force reloads and
// the fixed and weighted loops can be vectorised.
void FixedRow(const uint8_t* __restrict rgb, uint8_t* __restrict grey, uint32_t pixels) {
  for (uint32_t i = 0; i < pixels; ++i) {
    const uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    grey[i] = static_cast<uint8_t>((76 * r + 151 * g + 28 * b + 255) / 256);
  }
}

void WeightedRow(const uint8_t* __restrict rgb, uint8_t* __restrict grey, uint32_t pixels,
                 uint32_t rw, uint32_t gw, uint32_t bw, uint32_t shift) {
  for (uint32_t i = 0; i < pixels; ++i) {
    const uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    grey[i] = static_cast<uint8_t>((rw * r + gw * g + bw * b) >> shift);
  }
}

}  // namespace

void GGrayConversion::ConvertRow(const uint8_t* rgb, uint8_t* grey, uint32_t pixels) const {
  // One loop per mode keeps the choice out of the per-pixel work.
  switch (mode_) {
    case kWeighted:
      WeightedRow(rgb, grey, pixels, redWeight_, greenWeight_, blueWeight_, shift_ % 32);
      return;
    case kTables:
      for (uint32_t i = 0; i < pixels; ++i, rgb += 3) {
        grey[i] = static_cast<uint8_t>(Tables(rgb[0], rgb[1], rgb[2]));
      }
      return;
    case kFixed:
      break;
  }
  FixedRow(rgb, grey, pixels);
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
