/*
 * Walks a glyph's rows byte by byte, spreads each source byte over at most two bitmap bytes and
 * ANDs in the inverse, so set bits clear pixels and overlapping glyphs add up.
 */
#include "winnt/glyphand.h"

#include <cstdint>

void AndInvertedGlyph(SURFOBJ* bitmap, POINTL at, const GLYPHBITS* glyph) {
  if (!bitmap || !glyph || bitmap->iBitmapFormat != BMF_1BPP || !bitmap->pvScan0) return;
  const LONG cx = glyph->sizlBitmap.cx;
  const LONG cy = glyph->sizlBitmap.cy;
  if (cx <= 0 || cy <= 0) return;
  const LONG width = bitmap->sizlBitmap.cx;
  const LONG height = bitmap->sizlBitmap.cy;
  // The sums are 64-bit so that a far-off position cannot overflow.
  if (at.x >= width || at.y >= height || int64_t{at.x} + cx <= 0 || int64_t{at.y} + cy <= 0) return;
  const int64_t srcRow = (int64_t{cx} + 7) / 8;
  const int64_t rowBytes = (int64_t{width} + 7) / 8;  // bytes that hold pixels
  // The glyph's first pixel lands at bit `shift` of byte `first`.
  const int64_t first = (int64_t{at.x} >= 0 ? at.x : at.x - 7) / 8;
  // Rounding down keeps shift in 0..7 left of the bitmap too: at.x = -3 gives first = -1 and shift
  // 5.
  const int shift = static_cast<int>(int64_t{at.x} - first * 8);
  // Bits of the last source byte that are past the glyph's width.
  const uint8_t lastMask = static_cast<uint8_t>(0xFF << ((8 - cx % 8) % 8));
  for (LONG gy = 0; gy < cy; ++gy) {
    const int64_t y = int64_t{at.y} + gy;
    if (y < 0) continue;
    if (y >= height) break;
    auto* row = static_cast<uint8_t*>(bitmap->pvScan0) + y * bitmap->lDelta;
    const uint8_t* src = glyph->aj + gy * srcRow;
    for (int64_t bx = 0; bx < srcRow; ++bx) {
      uint8_t bits = src[bx];
      // For cx = 10 the mask is 0xC0, keeping two bits.
      if (bx == srcRow - 1) bits &= lastMask;
      if (!bits) continue;
      // With shift 5, 0xFF becomes 0x7F8: 0x07 for this byte, 0xF8 for the next.
      const unsigned wide = static_cast<unsigned>(bits) << (8 - shift);
      const int64_t at0 = first + bx;
      if (at0 >= 0 && at0 < rowBytes) row[at0] &= static_cast<uint8_t>(~(wide >> 8));
      if (at0 + 1 >= 0 && at0 + 1 < rowBytes) row[at0 + 1] &= static_cast<uint8_t>(~wide);
    }
  }
}
