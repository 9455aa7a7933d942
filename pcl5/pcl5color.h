// The colour state of GPcl5e and its pattern record. The record keeps the
// 256 user patterns the back end has downloaded in the printer (entry i is
// pattern id i + 1), taken round robin; a dither pattern remembers the grey
// range it stands for, so each distinct shade is downloaded once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/color.h"
#include "config/grayconv.h"
#include "config/palette.h"
#include "pcl5/pcl5e.h"

class GPcl5ePalette {
 public:
  static constexpr int32_t kEntries = 256;
  static constexpr int32_t kUnused = 0;
  static constexpr int32_t kDither = 1;
  static constexpr int32_t kBitmap = 2;
  // One colour of a colour tile, as a one-bit pattern.
  static constexpr int32_t kTileLayer = 3;

  struct Entry {
    int32_t kind = kUnused;
    uint8_t palette = 0;
    // Greys low <= g < high share the dither pattern; high 256 takes 255 too.
    uint8_t low = 0;
    uint16_t high = 0;
    // Bitmaps and tile layers: which download this is, so that a layer
    // left over from an earlier tile is never taken for one of this one.
    uint32_t serial = 0;
  };

  // The entry of user pattern id (1..256), or null.
  const Entry* ForId(int32_t id) const;
  // The id of a dither pattern that stands for grey, or 0.
  int32_t FindDither(uint32_t grey) const;
  // Takes the next entry round robin, passing over the ids inUse answers
  // true for, and answers its id. The entry is unused until Record.
  template <class InUse>
  int32_t Take(InUse inUse) {
    for (int32_t tries = 0; tries < kEntries; ++tries) {
      const int32_t index = next_;
      next_ = (next_ + 1) % kEntries;
      if (!inUse(index + 1)) return Claim(index);
    }
    // Every id is held: the oldest goes (cannot happen with the few ids a
    // page holds at once).
    const int32_t index = next_;
    next_ = (next_ + 1) % kEntries;
    return Claim(index);
  }
  void Record(int32_t id, const Entry& entry);
  int32_t GetUsed() const { return used_; }
  int32_t GetNext() const { return next_; }

 private:
  int32_t Claim(int32_t index);

  Entry entries_[kEntries];
  int32_t used_ = 0;
  int32_t next_ = 0;
};

// A colour cached with the palette it was set in.
struct GPcl5eCachedColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t palette = 0;  // 0: nothing cached
  bool Matches(uint8_t r, uint8_t g, uint8_t b) const {
    return palette != 0 && red == r && green == g && blue == b;
  }
};

// A colour tile that a colour pattern would print at 300 dpi, kept as one
// one-bit pattern per colour at the device's own resolution: an area is
// filled with the background colour, then with each colour through its
// layer with white transparent.
struct GPcl5eTileLayers {
  struct Layer {
    uint8_t rgb[3] = {0, 0, 0};
    int32_t id = 0;
  };
  int32_t parentId = 0;  // the tile's colour pattern; 0: no layers
  uint32_t serial = 0;
  uint8_t background[3] = {0, 0, 0};
  std::vector<Layer> layers;
};

struct GPcl5e::ColorState {
  int32_t singlePalette = 1;
  int32_t paletteInUse = kPaletteUnknown;
  int32_t fillType = 0;  // 0 unknown
  GPcl5eCachedColor pen;
  GPcl5eCachedColor brush;
  // Colour written since the last colour change: per context (PCL, GL/2),
  // one bit per use.
  uint32_t written[2] = {0, 0};
  int32_t penColorKind = kColorNone;
  int32_t brushColorKind = kColorNone;
  std::unique_ptr<GColor> brushColor;  // copy of the brush paint's colour
  int32_t forceBlack = 0;
  // User patterns the printer state refers to: the GL/2 pen ("SV22"), the
  // GL/2 fill ("FT22") and the PCL pattern ("*c#G"); 0 none.
  int32_t penPatternId = 0;
  int32_t gl2FillPatternId = 0;
  int32_t pclPatternId = 0;
  GPcl5ePalette patterns;
  GPcl5eTileLayers brushTile;
  uint32_t patternSerial = 0;
  GPaletteTable paletteTable;
  GGrayConversion gray;
};
