/*
 * Turns engine clips and paths into 16-bit rectangles, a 28.4 fixed-point outline, or separate
 * line pieces. The two rectangle walks share one pattern: start the enumeration, fetch batches of
 * up to eight, and use a batch even when the engine says that no more follow. Line clipping walks
 * runs in the same way through the path source. Narrowing to 16 bits clamps, so a far coordinate
 * stops at the edge of the range instead of changing sign.
 */
#include "winnt/clipconv.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "jobstream/bundle.h"

namespace {

int16_t Short(LONG v) { return static_cast<int16_t>(std::clamp<LONG>(v, -32768, 32767)); }

// The engine's rectangle enumeration buffer.
template <size_t N>
struct RectBuffer {
  ULONG c = 0;
  RECTL r[N];
};

POINTFIX Fix(LONG x, LONG y) {
  // 28.4 fixed point; pixel coordinates past its range are clamped.
  constexpr LONG kMax = 0x7FFFFFFF / 16;
  // The limit is 134217727 pixels, which times 16 is 2147483632, so the product still fits a
  // 32-bit FIX.
  return POINTFIX{std::clamp(x, -kMax, kMax) * 16, std::clamp(y, -kMax, kMax) * 16};
}

}  // namespace

// The shift floors before the clamp: 24 (1.5 pixels) gives 1, and -8 (-0.5) gives -1.
int16_t FixToPixel(FIX value) { return Short(value >> 4); }

GRect BoundsToRect(const RECTFX& bounds) {
  GRect r(FixToPixel(bounds.xLeft), FixToPixel(bounds.yTop), FixToPixel(bounds.xRight),
          FixToPixel(bounds.yBottom));
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

GRect ToShortRect(const RECTL& rect) {
  GRect r(Short(rect.left), Short(rect.top), Short(rect.right), Short(rect.bottom));
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

bool ClipRectangleList(CLIPOBJ* clip, ULONG limit, GRectList& list) {
  if (!clip) return true;
  const ULONG count = CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, limit);
  if (limit && count == 0xFFFFFFFF) return false;
  RectBuffer<8> buffer;  // 132 bytes
  static_assert(sizeof buffer == 132);
  bool more = true;
  while (more) {
    // Cleared so that a call which writes nothing counts as an empty batch instead of repeating
    // the last one.
    buffer.c = 0;
    more = CLIPOBJ_bEnum(clip, sizeof buffer, &buffer.c) != FALSE;
    const ULONG n = std::min<ULONG>(buffer.c, 8);
    for (ULONG i = 0; i < n; ++i) list.Append(ToShortRect(buffer.r[i]));
    if (more && n == 0) break;  // an enumeration that gives nothing ends
  }
  return true;
}

// A null clip passes the walk with nothing appended, so the result is then an object over an empty
// list, not null.
GClipToRectangle* MakeRectangleListClip(CLIPOBJ* clip, ULONG limit) {
  GRectList list(GRectList::kGrowth);
  if (!ClipRectangleList(clip, limit, list)) return nullptr;
  return new GClipToRectangle(list, 0, 0, GGraphicBundle::kClipKey);
}

std::unique_ptr<GPathSource> ClipToPolygon(CLIPOBJ* clip) {
  if (!clip) return nullptr;
  constexpr int kPoints = 1024;
  POINTFIX points[kPoints];
  // The outline grows outwards from the middle of the array: the left side takes falling indexes,
  // the right side rising ones. Read from left to right it is then already one continuous walk,
  // with no reversal needed.
  int left = 511;   // lowest point of the left side so far
  int right = 512;  // lowest point of the right side so far
  bool first = true;
  RECTL last{0, 0, 0, 0};
  CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 0);
  RectBuffer<8> buffer;
  bool more = true;
  while (more) {
    buffer.c = 0;
    more = CLIPOBJ_bEnum(clip, sizeof buffer, &buffer.c) != FALSE;
    const ULONG n = std::min<ULONG>(buffer.c, 8);
    if (more && n == 0) break;
    for (ULONG i = 0; i < n; ++i) {
      const RECTL& r = buffer.r[i];
      if (first) {
        points[511] = Fix(r.left, r.top);
        points[512] = Fix(r.right, r.top);
        last = r;
        first = false;
        continue;
      }
      // Stacked on the one before, sharing part of its bottom edge.
      if (r.top != last.bottom || r.left >= last.right || r.right <= last.left) return nullptr;
      const LONG y = r.top;
      if (r.left != last.left) {
        // A step adds two points, the old and the new edge at the seam. These limits keep left at
        // 2 or more and right at 1021 or less, which leaves room for the two bottom corners added
        // after the loop.
        if (left - 2 < 2) return nullptr;
        points[--left] = Fix(last.left, y);
        points[--left] = Fix(r.left, y);
      }
      if (r.right != last.right) {
        if (right + 2 > 1021) return nullptr;
        points[++right] = Fix(last.right, y);
        points[++right] = Fix(r.right, y);
      }
      last = r;
    }
  }
  if (first) return nullptr;
  points[--left] = Fix(last.left, last.bottom);
  points[++right] = Fix(last.right, last.bottom);
  auto path = std::make_unique<GPathSource>();
  // For (0,0,10,10) above (5,10,10,20), left ends at 508 and right at 513: the path starts at
  // (5,20), climbs the left side, crosses the top and descends to (10,20). That is one start point
  // and five line points.
  path->StartSubPath(points[left]);
  path->AddLines(points + left + 1, static_cast<uint32_t>(right - left));
  path->CloseFigure();
  return path;
}

namespace {

// A point pos steps (pixels of the longer axis) along the line a to b.
POINTFIX Along(const POINTFIX& a, const POINTFIX& b, LONG pos) {
  const int64_t dx = int64_t{b.x} - a.x;
  const int64_t dy = int64_t{b.y} - a.y;
  const int64_t longer = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
  if (longer == 0) return a;
  auto at = [&](FIX from, int64_t d) {
    // For a line of 160 by 80 units (10 by 5 pixels), pos 4 gives x 160*4*16/160 = 64 and y
    // 80*4*16/160 = 32, that is 4 and 2 pixels. Dividing by the longer axis makes one step one
    // pixel along it.
    const int64_t v = from + d * pos * 16 / longer;
    return static_cast<FIX>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return POINTFIX{at(a.x, dx), at(a.y, dy)};
}

}  // namespace

std::unique_ptr<GPathSource> ClipLinesToPath(GPathSource& path, CLIPOBJ* clip, SURFOBJ* surface,
                                             LINEATTRS* attributes) {
  if ((path.GetFlags() & PO_BEZIERS) || (attributes && (attributes->fl & LA_GEOMETRIC)))
    return nullptr;
  // 832 bytes: one line and up to 101 runs a call.
  uint64_t storage[104];
  static_assert(sizeof storage == 832);
  auto* line = reinterpret_cast<CLIPLINE*>(storage);
  constexpr size_t kRoom = (sizeof storage - offsetof(CLIPLINE, arun)) / sizeof(RUN);
  auto own = std::make_unique<GPathSource>();
  bool any = false;
  path.EnumStartClipLines(clip, surface, attributes);
  bool more = true;
  // The guard ends the walk after a million calls even if the source keeps reporting more.
  for (int guard = 0; more && guard < 1000000; ++guard) {
    line->c = 0;
    more = path.EnumClipLines(sizeof storage, line);
    const size_t n = std::min<size_t>(line->c, kRoom);
    for (size_t i = 0; i < n; ++i) {
      const RUN& run = line->arun[i];
      own->StartSubPath(Along(line->ptfxA, line->ptfxB, run.iStart));
      const POINTFIX end = Along(line->ptfxA, line->ptfxB, run.iStop);
      own->AddLines(&end, 1);
      any = true;
    }
  }
  if (!any) return nullptr;
  return own;
}

bool RectangleOfPath(GPathSource& path, RECTL& rectangle) {
  path.EnumStart();
  PATHDATA data{};
  if (path.Next(data)) return false;  // more than one record
  if (!(data.flags & PD_BEGINSUBPATH) || !(data.flags & PD_CLOSEFIGURE) ||
      (data.flags & PD_BEZIERS) || !data.pptfx)
    return false;
  const POINTFIX* p = data.pptfx;
  if (data.count == 5) {
    if (p[4].x != p[0].x || p[4].y != p[0].y) return false;
  } else if (data.count != 4) {
    return false;
  }
  // The first edge may run vertically or horizontally, so both corner orders are accepted, in
  // either direction of travel.
  const bool upright = p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
  const bool across = p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
  if (!upright && !across) return false;
  // Points 0 and 2 are opposite corners in both orders, so they alone give the extent. Edges at 24
  // and 88 units become pixels 1 and 5.
  rectangle.left = std::min(p[0].x, p[2].x) >> 4;
  rectangle.right = std::max(p[0].x, p[2].x) >> 4;
  rectangle.top = std::min(p[0].y, p[2].y) >> 4;
  rectangle.bottom = std::max(p[0].y, p[2].y) >> 4;
  return true;
}
