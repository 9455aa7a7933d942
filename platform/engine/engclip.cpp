// Clips made from paths, and the enumeration of a path's lines as the runs
// a clip leaves visible.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>

#include "platform/engine/engobj.h"
#include "platform/engine/engraster.h"

namespace zkeng {

namespace {

constexpr LONG kBand = 2048;

struct Segment {
  POINTFIX a, b;
};

POINTFIX BezierPoint(const POINTFIX& p0, const POINTFIX& p1, const POINTFIX& p2, const POINTFIX& p3,
                     double t) {
  const double u = 1 - t;
  auto at = [&](double a, double b, double c, double d) {
    return static_cast<FIX>(std::lround(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d));
  };
  return POINTFIX{at(p0.x, p1.x, p2.x, p3.x), at(p0.y, p1.y, p2.y, p3.y)};
}

std::vector<Segment> Segments(const Path& p) {
  std::vector<Segment> out;
  POINTFIX start{}, cur{};
  bool open = false;
  for (const PathRecord& r : p.records) {
    size_t i = 0;
    if (r.points.empty()) continue;
    if ((r.flags & PD_BEGINSUBPATH) || !open) {
      start = cur = r.points[0];
      open = true;
      i = 1;
    }
    if (r.flags & PD_BEZIERS) {
      for (; i + 2 < r.points.size(); i += 3) {
        constexpr int kSteps = 16;
        for (int k = 1; k <= kSteps; ++k) {
          const POINTFIX n = BezierPoint(cur, r.points[i], r.points[i + 1], r.points[i + 2],
                                         static_cast<double>(k) / kSteps);
          out.push_back(Segment{k == 1 ? cur : out.back().b, n});
        }
        cur = r.points[i + 2];
      }
    } else {
      for (; i < r.points.size(); ++i) {
        out.push_back(Segment{cur, r.points[i]});
        cur = r.points[i];
      }
    }
    if (r.flags & PD_CLOSEFIGURE) out.push_back(Segment{cur, start});
  }
  return out;
}

// The positions 0..length along a segment (steps of its longer axis) that
// fall inside the rectangles.
std::vector<RUN> Runs(const Segment& s, const std::vector<RECTL>& rects) {
  const double ax = s.a.x / 16.0, ay = s.a.y / 16.0;
  const double dx = s.b.x / 16.0 - ax, dy = s.b.y / 16.0 - ay;
  const double length = std::round(std::max(std::fabs(dx), std::fabs(dy)));
  std::vector<RUN> runs;
  for (const RECTL& r : rects) {
    double t0 = 0, t1 = 1;
    if (!ClipInterval(ax, ay, dx, dy, r.left, r.top, r.right - 1.0 / 32, r.bottom - 1.0 / 32, t0, t1)) {
      continue;
    }
    const double from = std::ceil(t0 * length);
    const double to = std::floor(t1 * length);
    if (from > to) continue;
    runs.push_back(RUN{static_cast<LONG>(from), static_cast<LONG>(to)});
  }
  std::sort(runs.begin(), runs.end(), [](const RUN& a, const RUN& b) { return a.iStart < b.iStart; });
  std::vector<RUN> merged;
  for (const RUN& r : runs) {
    if (!merged.empty() && r.iStart <= merged.back().iStop + 1) {
      merged.back().iStop = std::max(merged.back().iStop, r.iStop);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace

namespace {

// The rectangles of the last few path clips made on this thread: a page
// drawn band by band makes the same clip once a band and a call.
struct MadeClip {
  std::vector<PathRecord> records;
  FLONG fillMode = 0;
  RECTL whole{0, 0, 0, 0};
  std::vector<RECTL> rects;
};

bool SameRecords(const std::vector<PathRecord>& a, const std::vector<PathRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].flags != b[i].flags || a[i].points.size() != b[i].points.size()) return false;
    for (size_t k = 0; k < a[i].points.size(); ++k) {
      if (a[i].points[k].x != b[i].points[k].x || a[i].points[k].y != b[i].points[k].y) return false;
    }
  }
  return true;
}

bool SameRect(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

ZKEngClip* MakePathClip(PATHOBJ* path, const std::vector<RECTL>& rects) {
  ZKEngClip* c = CreateRectClip(rects);
  c->co.iDComplexity = DC_COMPLEX;
  c->co.iFComplexity = FC_COMPLEX;
  c->co.iMode = TC_PATHOBJ;
  c->outline = CopyPath(path, 0, 0);
  return c;
}

}  // namespace

ZKEngClip* CreatePathClip(PATHOBJ* path, FLONG fillMode, const RECTL& whole) {
  Path* source = FindPath(path);
  if (!source || Empty(whole)) return nullptr;
  constexpr size_t kRemembered = 4;
  thread_local MadeClip made[kRemembered];
  thread_local size_t nextMade = 0;
  for (const MadeClip& m : made) {
    if (m.fillMode == fillMode && SameRect(m.whole, whole) && !m.records.empty() &&
        SameRecords(m.records, source->records)) {
      return MakePathClip(path, m.rects);
    }
  }
  // No pixel beyond the path's points (and a pixel's margin) can be
  // covered: only that part of the area is rasterised.
  RECTL area = Intersect(whole, PathPixelBounds(path, 1, 2));
  if (Empty(area)) area = RECTL{whole.left, whole.top, whole.left, whole.top};
  PathStyle style;
  style.fillMode = fillMode;
  std::vector<RECTL> rects;
  std::vector<uint8_t>& mask = CoverageScratch();
  // Tiles stay on the whole area's grid, so that the rectangles come out
  // as they would from the whole area.
  const LONG gridTop = whole.top + (area.top - whole.top) / kBand * kBand;
  const LONG gridLeft = whole.left + (area.left - whole.left) / kBand * kBand;
  for (LONG ty = gridTop; ty < area.bottom; ty += kBand) {
    for (LONG tx = gridLeft; tx < area.right; tx += kBand) {
      const RECTL tile{std::max(tx, area.left), std::max(ty, area.top),
                       std::min(area.right, tx + kBand), std::min(area.bottom, ty + kBand)};
      // Runs of covered pixels a row, left to right; a run that repeats
      // one of the row above lengthens that row's rectangle.
      struct Run {
        LONG left, right;
        size_t rect;
      };
      std::vector<Run> above, now;
      const LONG step = CoverageRows(tile.right - tile.left);
      LONG maskTop = tile.top, maskBottom = tile.top;
      int stride = 0;
      for (LONG y = tile.top; y < tile.bottom; ++y) {
        if (y == maskBottom) {
          maskTop = y;
          maskBottom = std::min(tile.bottom, y + step);
          if (!PathCoverage(path, tile, maskTop, maskBottom, style, mask, stride)) return nullptr;
        }
        const uint8_t* row = mask.data() + static_cast<size_t>(y - maskTop) * stride;
        const LONG width = tile.right - tile.left;
        now.clear();
        size_t k = 0;  // the first run above not left of this one
        for (LONG x = NextCovered(row, 0, width); x < width; x = NextCovered(row, x, width)) {
          const LONG end = NextUncovered(row, x + 1, width);
          const LONG left = tile.left + x, right = tile.left + end;
          while (k < above.size() && above[k].left < left) ++k;
          if (k < above.size() && above[k].left == left && above[k].right == right) {
            rects[above[k].rect].bottom = y + 1;
            now.push_back(Run{left, right, above[k].rect});
          } else {
            rects.push_back(RECTL{left, y, right, y + 1});
            now.push_back(Run{left, right, rects.size() - 1});
          }
          x = end;
        }
        above.swap(now);
      }
    }
  }
  MadeClip& m = made[nextMade++ % kRemembered];
  m.records = source->records;
  m.fillMode = fillMode;
  m.whole = whole;
  m.rects = rects;
  return MakePathClip(path, rects);
}

}  // namespace zkeng

using namespace zkeng;

void PATHOBJ_vEnumStartClipLines(PATHOBJ* path, CLIPOBJ* clip, SURFOBJ* surface, LINEATTRS*) {
  Path* p = FindPath(path);
  if (!p) {
    Refuse("PATHOBJ_vEnumStartClipLines: not a path");
    return;
  }
  p->lines.clear();
  p->runs.clear();
  p->nextLine = p->nextRun = 0;
  const RECTL bound = surface ? RECTL{0, 0, surface->sizlBitmap.cx, surface->sizlBitmap.cy}
                              : RECTL{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
  std::vector<RECTL> rects;
  if (!ClipRegion(clip, bound, rects)) {
    Refuse("PATHOBJ_vEnumStartClipLines: unknown clip");
    return;
  }
  for (const Segment& s : Segments(*p)) {
    std::vector<RUN> runs = Runs(s, rects);
    if (runs.empty()) continue;
    CLIPLINE line{};
    line.ptfxA = s.a;
    line.ptfxB = s.b;
    p->lines.push_back(line);
    p->runs.push_back(std::move(runs));
  }
}

BOOL PATHOBJ_bEnumClipLines(PATHOBJ* path, ULONG size, CLIPLINE* lines) {
  Path* p = FindPath(path);
  constexpr size_t header = offsetof(CLIPLINE, arun);
  if (!p || !lines || size < header + sizeof(RUN)) {
    Refuse("PATHOBJ_bEnumClipLines: no path or a buffer too short");
    return FALSE;
  }
  lines->c = 0;
  if (p->nextLine >= p->lines.size()) return FALSE;
  const std::vector<RUN>& runs = p->runs[p->nextLine];
  const CLIPLINE& line = p->lines[p->nextLine];
  lines->ptfxA = line.ptfxA;
  lines->ptfxB = line.ptfxB;
  lines->lStyleState = 0;
  const size_t room = (size - header) / sizeof(RUN);
  size_t n = 0;
  while (n < room && p->nextRun < runs.size()) lines->arun[n++] = runs[p->nextRun++];
  lines->c = static_cast<ULONG>(n);
  if (p->nextRun >= runs.size()) {
    ++p->nextLine;
    p->nextRun = 0;
  }
  return p->nextLine < p->lines.size() ? TRUE : FALSE;
}
