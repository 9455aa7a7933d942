/*
 * Builds, reads and converts the block of bytes the engine stores with a realised brush. A new
 * record goes through Allocate, which fixes its size, and then Fill, which writes palette, kind
 * and pixels; later a view of the same block can be turned into a paint by ToPaint. The object
 * holds just a pointer to the block and does not free it. Fields are reached by byte offset, and
 * palette and pixel reads first check that the stated counts fit the stated size.
 */
#include "winnt/rbrush.h"

#include <cstring>
#include <vector>

#include "config/color.h"
#include "config/palette.h"
#include "jobstream/bitmap.h"
#include "jobstream/hatch.h"
#include "jobstream/rpaint.h"

namespace {

// The translation's entries: none without a table.
uint32_t EntryCount(XLATEOBJ* xlate) {
  if (!xlate || !xlate->pulXlate) return 0;
  return xlate->cEntries;
}

// Engine hatch styles to the pattern's: cross and diagonal cross swap.
int32_t HatchStyle(uint16_t kind) {
  if (kind == HS_CROSS) return GHatchPattern::kCross;
  if (kind == HS_DIAGCROSS) return GHatchPattern::kDiagonalCross;
  return kind;
}

}  // namespace

uint16_t GRealizedBrush::FormatBits(ULONG format) {
  // The record knows no 32-bit patterns.
  return format == BMF_32BPP ? 0 : static_cast<uint16_t>(BitmapFormatBits(format));
}

// Assembled byte by byte, so neither alignment nor the host's byte order matters. Without a block
// it gives 0, which makes the getters usable on an empty object.
uint32_t GRealizedBrush::U32(size_t offset) const {
  if (!block_) return 0;
  const uint8_t* p = block_ + offset;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t GRealizedBrush::U16(size_t offset) const {
  if (!block_) return 0;
  return static_cast<uint16_t>(block_[offset] | (block_[offset + 1] << 8));
}

// Unlike the readers this does not test block_: callers check it first.
void GRealizedBrush::Put32(size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) block_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void GRealizedBrush::Put16(size_t offset, uint16_t value) {
  block_[offset] = static_cast<uint8_t>(value);
  block_[offset + 1] = static_cast<uint8_t>(value >> 8);
}

bool GRealizedBrush::IsValid() const {
  if (!block_ || U32(0) != kMarker) return false;
  const uint32_t size = GetSize();
  // The lower limit of 28 keeps size - 4 from wrapping below zero and puts the closing marker
  // behind the header.
  return size >= kHeaderSize + 4 && U32(size - 4) == kMarker;
}

bool GRealizedBrush::Consistent() const {
  // Summed in 64 bits so that it cannot wrap. A pattern with 2 entries and 32 bytes of pixels
  // needs 31 + 8 + 32 = 71 bytes; for a hatch the pixel size is not counted.
  const uint64_t need = uint64_t{kOverhead} + 4ull * GetPaletteCount() +
                        (GetKind() == kPatternKind ? GetDataSize() : 0);
  return GetSize() >= need;
}

uint32_t GRealizedBrush::GetPaletteEntry(uint32_t index) const {
  // An index past the palette gives 0, which is black; ToPaint relies on this for hatches with
  // fewer than two entries.
  if (!block_ || index >= GetPaletteCount() || !Consistent()) return 0;
  return U32(kHeaderSize + 4 * size_t{index});
}

const uint8_t* GRealizedBrush::GetData() const {
  if (!block_ || !Consistent()) return nullptr;
  // Points into the engine's block, so it is good only as long as that block is.
  return block_ + kHeaderSize + 4 * size_t{GetPaletteCount()};
}

bool GRealizedBrush::Allocate(BRUSHOBJ* brush, SURFOBJ* pattern, XLATEOBJ* xlate) {
  block_ = nullptr;
  const uint32_t entries = EntryCount(xlate);
  const uint32_t data = pattern ? pattern->cjBits : 0;
  // The record's 16-bit fields must hold the counts, or the paint made
  // from it would read a pattern of the wrong size.
  if (entries > 0xFFFF || data > 0xFFFF) return false;
  // The overhead of 31 is the 24-byte header, the 4-byte closing marker and 3 spare bytes between
  // pixels and marker. With both counts at most 65535 the sum stays far below the 32-bit limit.
  const uint32_t size = data + 4 * entries + kOverhead;
  void* block = BRUSHOBJ_pvAllocRbrush(brush, size);
  if (!block) return false;
  block_ = static_cast<uint8_t*>(block);
  std::memset(block_, 0, size);
  Put32(0, kMarker);
  Put32(4, size);
  Put32(size - 4, kMarker);
  return true;
}

bool GRealizedBrush::Fill(SURFOBJ* pattern, XLATEOBJ* xlate, ULONG hatch) {
  if (!block_) return false;
  // The markers are not checked: a damaged record is written as it is.
  const uint32_t size = GetSize();
  const uint32_t entries = EntryCount(xlate);
  // Any value from HS_DDI_MAX up means a bitmap pattern; below it the pattern argument is not
  // looked at.
  const bool isHatch = hatch < HS_DDI_MAX;
  uint32_t data = 0;
  if (!isHatch) {
    if (!pattern || (pattern->cjBits && !pattern->pvBits)) return false;
    if (pattern->sizlBitmap.cx < 0 || pattern->sizlBitmap.cx > 0xFFFF ||
        pattern->sizlBitmap.cy < 0 || pattern->sizlBitmap.cy > 0xFFFF)
      return false;
    data = pattern->cjBits;
  }
  // Tested against the size written by Allocate and before the first write, so a refusal leaves
  // the record unchanged.
  if (entries > 0xFFFF || data > 0xFFFF ||
      uint64_t{data} + 4ull * entries + kOverhead > size)
    return false;
  Put16(8, static_cast<uint16_t>(entries));
  const ULONG* table = entries ? xlate->pulXlate : nullptr;
  for (uint32_t i = 0; i < entries; ++i) Put32(kHeaderSize + 4 * size_t{i}, table[i]);
  if (isHatch) {
    Put16(10, static_cast<uint16_t>(hatch));
    Put16(12, 1);
    Put16(14, 0);
    Put16(16, 0);
    Put16(18, 0);
    Put32(20, 0);
    return true;
  }
  Put16(10, kPatternKind);
  Put16(12, FormatBits(pattern->iBitmapFormat));
  Put16(14, static_cast<uint16_t>(pattern->sizlBitmap.cy));
  Put16(16, static_cast<uint16_t>(pattern->sizlBitmap.cx));
  Put16(18, static_cast<uint16_t>(data));
  Put32(20, (pattern->fjBitmap & BMF_TOPDOWN) ? 0 : 1);
  // Pixels start right behind the palette: at byte 32 with two entries.
  if (data) std::memcpy(block_ + kHeaderSize + 4 * size_t{entries}, pattern->pvBits, data);
  return true;
}

GRasterPaint* GRealizedBrush::ToPaint() const {
  if (!block_) return nullptr;
  // The markers are not checked: a damaged record is used as it is, within its size.
  if (!Consistent()) return nullptr;
  const uint16_t kind = GetKind();
  if (kind == kPatternKind) {
    // The bounds below are signed 16-bit, so a side above 32767 would turn negative.
    if (GetWidth() > 0x7FFF || GetHeight() > 0x7FFF) return nullptr;
    GBitmapDescription d;
    const uint16_t count = GetPaletteCount();
    if (count) {
      std::vector<GRGBColor> colors;
      colors.reserve(count);
      for (uint32_t i = 0; i < count; ++i) colors.push_back(ColorOf(GetPaletteEntry(i)));
      std::vector<const GColor*> entries;
      entries.reserve(count);
      // These pointers lead into colors, so that vector must be complete before they are taken;
      // growing it later could move its elements.
      for (const GRGBColor& c : colors) entries.push_back(&c);
      d.palette = new GPaletteTable(entries);
    }
    d.bounds = GRect(0, 0, static_cast<int16_t>(GetWidth()), static_cast<int16_t>(GetHeight()));
    d.bitsPerPixel = GetBitsPerPixel();
    d.planes = 1;
    d.compression = GBitmapImp::kNone;
    d.ownsData = 0;
    // At first the bitmap only views the record's pixels, hence ownsData 0.
    d.data = const_cast<uint8_t*>(GetData());
    d.dataSize = GetDataSize();
    d.rowAlignment = 4;
    d.bottomUp = IsBottomUp() ? 1 : 0;
    GBitmap bitmap(d);
    // The engine frees the record with its brush while the display list
    // may still hold the paint: the paint keeps its own pixels.
    bitmap.MakeDataOwned();
    return new GRasterPaint(bitmap, false, false);
  }
  if (kind < HS_DDI_MAX) {
    const GHatchPattern hatch(HatchStyle(kind), ColorOf(GetPaletteEntry(1)),
                              ColorOf(GetPaletteEntry(0)));
    return new GRasterPaint(hatch, true, false);
  }
  return nullptr;
}
