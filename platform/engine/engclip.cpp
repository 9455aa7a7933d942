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

// The covered pixels of a path over an area, as each row's runs
// [left, right), left to right, whole (not cut where tiles meet).
struct CoverageRuns {
  RECTL area{0, 0, 0, 0};
  std::vector<LONG> edges;         // left, right of each run
  std::vector<size_t> rowStart;    // each row's first run, and the end
};

// The path's coverage, worked a tile at a time as a fill would be.
bool FindRuns(PATHOBJ* path, const PathStyle& style, const RECTL& area, CoverageRuns& out) {
  out.area = area;
  out.edges.clear();
  out.rowStart.assign(1, 0);
  if (Empty(area)) return true;
  std::vector<uint8_t>& mask = CoverageScratch();
  std::vector<std::vector<LONG>> rows;
  for (LONG ty = area.top; ty < area.bottom; ty += kBand) {
    const LONG bottom = std::min(area.bottom, ty + kBand);
    rows.assign(static_cast<size_t>(bottom - ty), {});
    for (LONG tx = area.left; tx < area.right; tx += kBand) {
      const RECTL tile{tx, ty, std::min(area.right, tx + kBand), bottom};
      const LONG width = tile.right - tile.left;
      const LONG step = CoverageRows(width);
      for (LONG maskTop = tile.top; maskTop < tile.bottom; maskTop += step) {
        const LONG maskBottom = std::min(tile.bottom, maskTop + step);
        int stride = 0;
        if (!PathCoverage(path, tile, maskTop, maskBottom, style, mask, stride)) return false;
        for (LONG y = maskTop; y < maskBottom; ++y) {
          const uint8_t* row = mask.data() + static_cast<size_t>(y - maskTop) * stride;
          std::vector<LONG>& runs = rows[static_cast<size_t>(y - ty)];
          for (LONG x = NextCovered(row, 0, width); x < width; x = NextCovered(row, x, width)) {
            const LONG end = NextUncovered(row, x + 1, width);
            // A run the tile on the left ended at this edge goes on.
            if (x == 0 && !runs.empty() && runs.back() == tile.left) {
              runs.back() = tile.left + end;
            } else {
              runs.push_back(tile.left + x);
              runs.push_back(tile.left + end);
            }
            x = end;
          }
        }
      }
    }
    for (const std::vector<LONG>& runs : rows) {
      out.edges.insert(out.edges.end(), runs.begin(), runs.end());
      out.rowStart.push_back(out.edges.size() / 2);
    }
  }
  return true;
}

// The rectangles of the area's covered pixels, with the runs moved by
// (dx, dy): tiles stay on the whole area's grid, so that the rectangles
// come out as they would from the whole area, each row's runs cut at the
// tiles' edges, and a run that repeats one of the row above in its tile
// lengthens that row's rectangle.
std::vector<RECTL> RectsOf(const CoverageRuns& runs, LONG dx, LONG dy, const RECTL& whole, const RECTL& area) {
  std::vector<RECTL> rects;
  if (Empty(area)) return rects;
  struct Run {
    LONG left, right;
    size_t rect;
  };
  std::vector<Run> above, now;
  const LONG gridTop = whole.top + (area.top - whole.top) / kBand * kBand;
  const LONG gridLeft = whole.left + (area.left - whole.left) / kBand * kBand;
  for (LONG ty = gridTop; ty < area.bottom; ty += kBand) {
    for (LONG tx = gridLeft; tx < area.right; tx += kBand) {
      const RECTL tile{std::max(tx, area.left), std::max(ty, area.top),
                       std::min(area.right, tx + kBand), std::min(area.bottom, ty + kBand)};
      above.clear();
      for (LONG y = tile.top; y < tile.bottom; ++y) {
        const size_t r = static_cast<size_t>(y - dy - runs.area.top);
        now.clear();
        size_t k = 0;  // the first run above not left of this one
        for (size_t i = runs.rowStart[r]; i < runs.rowStart[r + 1]; ++i) {
          const LONG left = std::max(tile.left, runs.edges[2 * i] + dx);
          const LONG right = std::min(tile.right, runs.edges[2 * i + 1] + dx);
          if (left >= right) continue;
          while (k < above.size() && above[k].left < left) ++k;
          if (k < above.size() && above[k].left == left && above[k].right == right) {
            rects[above[k].rect].bottom = y + 1;
            now.push_back(Run{left, right, above[k].rect});
          } else {
            rects.push_back(RECTL{left, y, right, y + 1});
            now.push_back(Run{left, right, rects.size() - 1});
          }
        }
        above.swap(now);
      }
    }
  }
  return rects;
}

// The coverage of the last few path clips made on this thread: a page
// drawn band by band makes the same clip once a band and a call, moved by
// the band's origin each time.
struct MadeClip {
  std::vector<PathRecord> records;
  FLONG fillMode = 0;
  CoverageRuns runs;
};

// Whether b is a, every point moved by the same whole pixels (dx, dy).
bool MovedRecords(const std::vector<PathRecord>& a, const std::vector<PathRecord>& b, LONG& dx, LONG& dy) {
  if (a.size() != b.size()) return false;
  int64_t fx = 0, fy = 0;
  bool first = true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].flags != b[i].flags || a[i].points.size() != b[i].points.size()) return false;
    for (size_t k = 0; k < a[i].points.size(); ++k) {
      const int64_t mx = int64_t{b[i].points[k].x} - a[i].points[k].x;
      const int64_t my = int64_t{b[i].points[k].y} - a[i].points[k].y;
      if (first) {
        // Only whole pixels move a coverage unchanged.
        if (mx % 16 != 0 || my % 16 != 0) return false;
        fx = mx;
        fy = my;
        first = false;
      } else if (mx != fx || my != fy) {
        return false;
      }
    }
  }
  dx = static_cast<LONG>(fx / 16);
  dy = static_cast<LONG>(fy / 16);
  return true;
}

bool Contains(const RECTL& outer, const RECTL& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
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

// b sorted by top, so that each rectangle of a meets only the rows of b it
// can reach: a clip of thousands of rows costs no more a small fill than
// the rows the fill spans.
std::vector<RECTL> IntersectRegions(const std::vector<RECTL>& a, std::vector<RECTL> b) {
  std::stable_sort(b.begin(), b.end(), [](const RECTL& x, const RECTL& y) { return x.top < y.top; });
  LONG tallest = 0;
  for (const RECTL& r : b) tallest = std::max(tallest, r.bottom - r.top);
  std::vector<RECTL> out;
  for (const RECTL& r : a) {
    auto it = std::lower_bound(b.begin(), b.end(), r.top - tallest + 1,
                               [](const RECTL& x, LONG top) { return x.top < top; });
    for (; it != b.end() && it->top < r.bottom; ++it) {
      const RECTL i = Intersect(r, *it);
      if (!Empty(i)) out.push_back(i);
    }
  }
  return out;
}

ZKEngClip* CreatePathClip(PATHOBJ* path, FLONG fillMode, const RECTL& whole) {
  Path* source = FindPath(path);
  if (!source || Empty(whole)) return nullptr;
  // No pixel beyond the path's points (and a pixel's margin) can be
  // covered: only that part of the area is rasterised.
  const RECTL area = Intersect(whole, PathPixelBounds(path, 1, 2));
  constexpr size_t kRemembered = 4;
  thread_local MadeClip made[kRemembered];
  thread_local size_t nextMade = 0;
  // A clip made before, moved by whole pixels, covers what it covered
  // moved: a band's clip takes the rows it needs from the first band's.
  for (const MadeClip& m : made) {
    LONG dx = 0, dy = 0;
    if (m.fillMode == fillMode && !m.records.empty() && MovedRecords(m.records, source->records, dx, dy) &&
        (Empty(area) || Contains(m.runs.area, RECTL{area.left - dx, area.top - dy, area.right - dx, area.bottom - dy}))) {
      return MakePathClip(path, RectsOf(m.runs, dx, dy, whole, area));
    }
  }
  MadeClip& m = made[nextMade++ % kRemembered];
  m.records.clear();
  PathStyle style;
  style.fillMode = fillMode;
  if (!FindRuns(path, style, area, m.runs)) return nullptr;
  m.records = source->records;
  m.fillMode = fillMode;
  return MakePathClip(path, RectsOf(m.runs, 0, 0, whole, area));
}

ZKEngClip* CreateStrokeClip(PATHOBJ* path, LINEATTRS* line, XFORMOBJ* xform, const RECTL& whole) {
  if (!FindPath(path) || Empty(whole)) return nullptr;
  PathStyle style;
  style.stroke = true;
  style.attrs = line;
  style.xform = xform;
  const RECTL area = Intersect(whole, StrokePixelBounds(path, style));
  CoverageRuns runs;
  if (!FindRuns(path, style, area, runs)) return nullptr;
  // No outline: the path is the pen's centre, not the clip's edge.
  return CreateRectClip(RectsOf(runs, 0, 0, whole, area));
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
