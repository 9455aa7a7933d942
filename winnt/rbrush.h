// The realised-brush record: the block the engine keeps with a brush once
// the driver has realised it (BRUSHOBJ_pvAllocRbrush), and its conversion
// into the pattern paint of the display list.
//
// Layout, little-endian, S bytes in all:
//   0  u32  marker "MHFD"            14 u16 height (0 for hatches)
//   4  u32  S                        16 u16 width (0 for hatches)
//   8  u16  palette entries (n)      18 u16 pixel-data size
//  10  u16  kind: 0-5 hatch, 6 bitmap 20 u32 1 when rows are bottom-up
//  12  u16  bits per pixel           24 u32 x n palette, 0x00RRGGBB
//  24 + 4n  pixel data;  S - 4  u32 marker again
// S = pixel-data size + 4n + 31.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/color.h"
#include "platform/engine/ddi.h"

class GRasterPaint;

// An engine colour (0x00RRGGBB) as an opaque colour.
inline GRGBColor ColorOf(uint32_t rgb) {
  return GRGBColor(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                   static_cast<uint8_t>(rgb), 255);
}

class GRealizedBrush {
 public:
  static constexpr uint32_t kMarker = 0x4446484D;
  static constexpr uint32_t kHeaderSize = 24;
  static constexpr uint32_t kOverhead = 31;
  static constexpr uint16_t kPatternKind = 6;

  GRealizedBrush() = default;
  // A view of a record already made (the engine's block for the brush).
  explicit GRealizedBrush(void* block) : block_(static_cast<uint8_t*>(block)) {}

  // Has the engine allocate the record for the pattern's pixel data and
  // the translation's entries, and writes the markers and the size. False
  // when the engine gives no block, or the pattern or translation cannot
  // be described by the record's 16-bit fields.
  bool Allocate(BRUSHOBJ* brush, SURFOBJ* pattern, XLATEOBJ* xlate);
  // Writes the palette and either the hatch style (below HS_DDI_MAX) or
  // the pattern's description and pixels. False when there is no record
  // or the description does not fit it.
  bool Fill(SURFOBJ* pattern, XLATEOBJ* xlate, ULONG hatch);
  // A new GRasterPaint of the record; null when there is none or its
  // fields contradict its size.
  GRasterPaint* ToPaint() const;

  // Both markers in place.
  bool IsValid() const;

  void* GetBlock() const { return block_; }
  uint32_t GetSize() const { return U32(4); }
  uint16_t GetPaletteCount() const { return U16(8); }
  uint16_t GetKind() const { return U16(10); }
  uint16_t GetBitsPerPixel() const { return U16(12); }
  uint16_t GetHeight() const { return U16(14); }
  uint16_t GetWidth() const { return U16(16); }
  uint16_t GetDataSize() const { return U16(18); }
  bool IsBottomUp() const { return U32(20) != 0; }
  uint32_t GetPaletteEntry(uint32_t index) const;
  const uint8_t* GetData() const;

  // Bits per pixel of an engine bitmap format as the record keeps it.
  static uint16_t FormatBits(ULONG format);

 private:
  uint32_t U32(size_t offset) const;
  uint16_t U16(size_t offset) const;
  void Put32(size_t offset, uint32_t value);
  void Put16(size_t offset, uint16_t value);
  // The palette and pixel data lie inside the size the record states.
  bool Consistent() const;

  uint8_t* block_ = nullptr;
};
