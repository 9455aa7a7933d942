// What the engine's rendering functions share: a checked view of a
// bitmap's pixels, clip regions, brush pixels and path coverage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/engine/engobj.h"

union pixman_image;

namespace zkeng {

// Coordinates of drawing calls: within these the sums the engine forms
// cannot overflow.
constexpr LONG kLimit = 1 << 29;

inline bool WithinLimit(const RECTL& r, POINTL p = POINTL{0, 0}) {
  for (LONG v : {r.left, r.top, r.right, r.bottom, p.x, p.y}) {
    if (v < -kLimit || v > kLimit) return false;
  }
  return true;
}

// 0x00BBGGRR as 0x00RRGGBB and back.
inline ULONG SwapRedBlue(ULONG c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Rectangles are right and bottom exclusive.
inline bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

inline RECTL Intersect(const RECTL& a, const RECTL& b) {
  return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

// A pixel coordinate as a fixed-point one (28.4), held to what fits.
inline FIX ToFix(LONG v) {
  return static_cast<FIX>(std::clamp<int64_t>(int64_t{v} * 16, INT32_MIN, INT32_MAX));
}

// The smallest rectangle holding them all; empty for none.
inline RECTL Bounds(const std::vector<RECTL>& rects) {
  if (rects.empty()) return RECTL{0, 0, 0, 0};
  RECTL b = rects[0];
  for (const RECTL& r : rects) {
    b = RECTL{std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right),
              std::max(b.bottom, r.bottom)};
  }
  return b;
}

// The bounds drawing is laid out over: those of the region, or, for a band
// clip (OC_BANK_CLIP), of what the clip leaves of bound however far past
// the destination bitmap it reaches, so that a bitmap holding some rows of
// a band is drawn as those rows of the whole band would be.
RECTL LayoutBounds(CLIPOBJ* clip, const RECTL& bound, const std::vector<RECTL>& region);

// The pixels of a path's bounds, widened by lead pixels before and trail
// pixels after, held to where sums of them still fit.
RECTL PathPixelBounds(PATHOBJ* path, LONG lead, LONG trail);

// The pixels of a bitmap the engine made, after its fields were checked
// against the buffer it was made with.
struct View {
  uint8_t* scan0 = nullptr;
  LONG delta = 0;
  LONG w = 0;
  LONG h = 0;
  ULONG bits = 0;
  uint32_t Get(LONG x, LONG y) const;
  void Put(LONG x, LONG y, uint32_t v) const;
  uint32_t Mask() const;  // the bits a pixel value holds
  // Pixels x0 to x1 (exclusive, inside the bitmap) of row y set to v.
  void Fill(LONG y, LONG x0, LONG x1, uint32_t v) const;
};

// False when the surface is not an engine bitmap or its size, stride and
// buffer disagree.
bool MakeView(const SURFOBJ* so, View& v);

// The rectangles of the clip inside bound (right and bottom exclusive);
// false for a complex clip the engine did not make.
bool ClipRegion(CLIPOBJ* clip, const RECTL& bound, std::vector<RECTL>& out);

// The part [t0, t1] of the segment from (ax, ay) by (dx, dy) that lies in
// the box x0..x1, y0..y1 (Liang-Barsky); false when none does.
bool ClipInterval(double ax, double ay, double dx, double dy, double x0, double y0, double x1,
                  double y1, double& t0, double& t1);

// The palette entry nearest to a colour (0x00RRGGBB); 0 for an empty palette.
ULONG NearestIndex(const std::vector<ULONG>& palette, ULONG rgb);

// The pixel a brush paints at a point: solid, hatch or pattern.
struct BrushSource {
  bool solid = true;
  uint32_t color = 0;
  ULONG hatch = HS_DDI_MAX;
  LONG hatchCell = 1;
  uint32_t fore = 0, back = 0;
  View pattern;
  Xlate* xlate = nullptr;
  POINTL org{0, 0};
  bool Set(BRUSHOBJ* brush, const POINTL* origin);
  uint32_t At(LONG x, LONG y) const;
};

struct PathStyle {
  bool stroke = false;
  FLONG fillMode = FP_ALTERNATEMODE;
  const LINEATTRS* attrs = nullptr;
  XFORMOBJ* xform = nullptr;
};

// The pixels a stroke of the path in the style can reach (everything
// drawing can reach when the pen is out of bounds).
RECTL StrokePixelBounds(PATHOBJ* path, const PathStyle& style);

// The first x in [x, end) of a coverage row (values 0 or 255) that is
// covered, or end.
LONG NextCovered(const uint8_t* row, LONG x, LONG end);
// The first x in [x, end) that is not covered, or end.
LONG NextUncovered(const uint8_t* row, LONG x, LONG end);

// The pixels of the tile (device pixels) that a fill or stroke of the path
// covers, as an 8-bit mask (0 or 255) with the given row stride: rows top
// to bottom - 1 of the tile's (mask row 0 is row top), each as it comes
// out in the whole tile's.
bool PathCoverage(PATHOBJ* path, const RECTL& tile, LONG top, LONG bottom, const PathStyle& style,
                  std::vector<uint8_t>& mask, int& stride);

// Nearest-pixel sampling through a scale (and mirror) in 16.16 fixed
// point, as pixman's nearest filter with padded edges samples: destination
// pixel (dx + i, dy + j) takes the value at the source position mapped
// from the centre of (sx + i, sy + j) by x' = m[0] x + m[1], y' = m[2] y +
// m[3]. Values are inBytes wide (1, 3 or 4, low byte first); the first
// outBytes of each (1 or 3) are written. False, with nothing written, when
// the positions would leave the range pixman's arithmetic holds.
struct NearestScale {
  const uint8_t* in = nullptr;
  LONG inW = 0, inH = 0, inStride = 0;
  int inBytes = 1;
  int32_t m[4] = {0x10000, 0, 0x10000, 0};
  bool Draw(uint8_t* out, LONG outStride, int outBytes, LONG sx, LONG sy, LONG dx, LONG dy, LONG w,
            LONG h) const;
  // The same sampling asked of pixman, for an image of the values.
  void SetOn(pixman_image* image) const;
};

// The thread's buffer for coverage masks, kept from call to call: no fresh
// pages for every path drawn or clip made. A tile's coverage is taken in
// passes of CoverageRows rows, so that the buffer stays near kCoverageBytes
// however wide the tile.
std::vector<uint8_t>& CoverageScratch();
constexpr int64_t kCoverageBytes = int64_t{256} << 10;
// Rows of a tile this wide that one pass takes (at least one).
LONG CoverageRows(LONG width);

}  // namespace zkeng
