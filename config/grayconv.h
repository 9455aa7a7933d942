// Colour-to-grey conversions used when colour is rendered to one-bit or grey
// output: a fixed luminance formula, a weighted sum whose weights come from
// the printer model, and a table conversion (per-channel lightness tables, a
// tone curve, and a blend between the two driven by how coloured the input
// is).
//
// Each job owns a GGrayConversion and hands it to its raster stages and back
// ends, so that two jobs printing at once with different conversions never
// share weights or tables. The free functions keep the process-wide entry
// points for callers without a job; they work on one default set under a
// lock.
#pragma once

#include <cstdint>

class MPersistentObject;

class GGrayConversion {
 public:
  // The job colour modes that select a conversion; any other mode is fixed.
  enum Mode : int32_t { kFixed = 0, kTables = 1, kWeighted = 2 };

  // Bytes a weights block and a tables block must hold.
  static constexpr uint32_t kWeightBytes = 4;
  static constexpr uint32_t kTableBytes = 5 * 256;
  // Keys of the configuration group and of its weights and tables blocks.
  static constexpr uint32_t kGroupKey = 970;
  static constexpr uint32_t kWeightsKey = 971;
  static constexpr uint32_t kTablesKey = 972;

  // Fixed conversion; weights and tables all 0.
  GGrayConversion() = default;

  // Copies shift, red, green and blue weight from the first four bytes.
  // A missing or shorter block is refused: false, nothing changed.
  bool SetWeights(const uint8_t* block, uint32_t length);
  // Copies the red, green, blue, tone and blend tables (256 bytes each, in
  // that order). A missing or shorter block is refused: false, nothing changed.
  bool SetTables(const uint8_t* block, uint32_t length);

  // Chooses the conversion of a job colour mode: kWeighted takes its
  // weights from block, kTables its tables; any other mode, or a block the
  // mode cannot use, gives the fixed conversion. Answers the mode in force.
  Mode Choose(int32_t mode, const uint8_t* block, uint32_t length);
  // Choose with the block (a GBinaryData) that the configuration's group 970
  // holds for the mode: 971 for kWeighted, 972 for kTables. Without the
  // group or the block the conversion is fixed.
  Mode ChooseFromConfiguration(int32_t mode, const MPersistentObject* configuration);
  Mode GetMode() const { return mode_; }

  // The grey level of a colour by the conversion in force. Components are
  // bytes; the level is in the low 8 bits.
  uint32_t Gray(int32_t red, int32_t green, int32_t blue) const;

  // (76 red + 151 green + 28 blue + 255) / 256.
  static uint32_t Fixed(int32_t red, int32_t green, int32_t blue);
  // The weighted sum shifted right by the shift (taken modulo 32).
  uint32_t Weighted(int32_t red, int32_t green, int32_t blue) const;
  uint32_t Tables(int32_t red, int32_t green, int32_t blue) const;

  // The order of the three bytes of a pixel in a row.
  enum Order : uint8_t { kRGB = 0, kBGR = 1 };

  // Converts pixels triplets into as many grey bytes (the low 8 bits of
  // each level) by the conversion in force, each the level Gray gives its
  // colour. The two blocks must not overlap.
  void ConvertRow(const uint8_t* rgb, uint8_t* grey, uint32_t pixels) const {
    ConvertRow(rgb, grey, pixels, kRGB);
  }
  void ConvertRow(const uint8_t* pixels, uint8_t* grey, uint32_t count, Order order) const;

  uint8_t GetShift() const { return shift_; }
  uint8_t GetRedWeight() const { return redWeight_; }
  uint8_t GetGreenWeight() const { return greenWeight_; }
  uint8_t GetBlueWeight() const { return blueWeight_; }

 private:
  Mode mode_ = kFixed;
  uint8_t shift_ = 0;
  uint8_t redWeight_ = 0;
  uint8_t greenWeight_ = 0;
  uint8_t blueWeight_ = 0;
  uint8_t red_[256] = {};
  uint8_t green_[256] = {};
  uint8_t blue_[256] = {};
  uint8_t tone_[256] = {};
  uint8_t blend_[256] = {};
};

// A colour-to-grey function of the process-wide entry points.
using GGrayFunction = uint32_t (*)(int32_t red, int32_t green, int32_t blue);

// Process-wide entry points over the default set (all 0 at load).
uint32_t GrayFromRGBFixed(int32_t red, int32_t green, int32_t blue);
uint32_t GrayFromRGBWeighted(int32_t red, int32_t green, int32_t blue);
uint32_t GrayFromRGBTables(int32_t red, int32_t green, int32_t blue);
// Fill the default set; a block shorter than 4 (weights) or 1280 (tables)
// bytes is refused with false.
bool SetGrayWeights(const uint8_t* block, uint32_t length);
bool SetGrayTables(const uint8_t* block, uint32_t length);
// A copy of the default set, taken under its lock.
GGrayConversion GetDefaultGrayConversion();
