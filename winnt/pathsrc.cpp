/*
 * Serves a path from one of two sources: an engine path, to which enumeration is forwarded and
 * which refuses edits, or a list of point records built here. Each record holds one run of lines
 * or Beziers, and open_ tells whether the last sub-path still takes points. Enumeration hands the
 * records out one by one, while GetEnginePath replays them into an engine path kept in copy_.
 * Edits drop that copy so that it never lags behind the records.
 */
#include "winnt/pathsrc.h"

#include <algorithm>

namespace {

// Bezier control points count too, so the box may be larger than the curve itself.
void Widen(RECTFX& b, const POINTFIX* points, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    b.xLeft = std::min(b.xLeft, points[i].x);
    b.yTop = std::min(b.yTop, points[i].y);
    b.xRight = std::max(b.xRight, points[i].x);
    b.yBottom = std::max(b.yBottom, points[i].y);
  }
}

}  // namespace

GPathSource::~GPathSource() {
  DropEngineCopy();
  if (engine_ && owns_) EngDeletePath(engine_);
}

void GPathSource::DropEngineCopy() {
  if (copy_) EngDeletePath(copy_);
  copy_ = nullptr;
}

void GPathSource::EndOpenSubPath() {
  if (open_ && !records_.empty()) records_.back().flags |= PD_ENDSUBPATH;
  open_ = false;
}

void GPathSource::StartSubPath(POINTFIX point) {
  if (engine_) return;
  DropEngineCopy();
  EndOpenSubPath();
  if (records_.empty()) {
    // The first point seeds the box; widening an all-zero one would pull in the origin.
    bounds_ = RECTFX{point.x, point.y, point.x, point.y};
  } else {
    Widen(bounds_, &point, 1);
  }
  records_.push_back(Record{PD_BEGINSUBPATH, {point}});
  open_ = true;
}

bool GPathSource::AddLines(const POINTFIX* points, uint32_t count) {
  if (engine_ || (count && !points)) return false;
  if (count == 0) return true;
  DropEngineCopy();
  if (!open_) {
    StartSubPath(points[0]);
    ++points;
    --count;
  }
  Widen(bounds_, points, count);
  Record& last = records_.back();
  // The start point alone, or a line record, takes more line points.
  if (!(last.flags & PD_BEZIERS)) {
    last.points.insert(last.points.end(), points, points + count);
  } else if (count) {
    // Without PD_BEGINSUBPATH the new record continues the current sub-path from its last point.
    records_.push_back(Record{0, {points, points + count}});
  }
  return true;
}

bool GPathSource::AddBeziers(const POINTFIX* points, uint32_t count) {
  if (engine_ || (count && !points)) return false;
  if (count == 0) return true;
  DropEngineCopy();
  if (!open_) {
    // A curve takes three points, plus a start point when no sub-path is open: 4 points pass, 5 do
    // not. Testing before StartSubPath leaves the records unchanged on refusal.
    if (count % 3 != 1) return false;
    StartSubPath(points[0]);
    ++points;
    --count;
  }
  if (count % 3 != 0) return false;
  Widen(bounds_, points, count);
  Record& last = records_.back();
  // PD_BEZIERS covers the whole record, so only one that holds just its start point can still turn
  // into a Bezier record.
  const bool startOnly = (last.flags & PD_BEGINSUBPATH) && last.points.size() == 1;
  if (startOnly || (last.flags & PD_BEZIERS)) {
    last.flags |= PD_BEZIERS;
    last.points.insert(last.points.end(), points, points + count);
  } else {
    records_.push_back(Record{PD_BEZIERS, {points, points + count}});
  }
  return true;
}

void GPathSource::CloseFigure() {
  if (engine_ || !open_) return;
  DropEngineCopy();
  records_.back().flags |= PD_ENDSUBPATH | PD_CLOSEFIGURE;
  open_ = false;
}

void GPathSource::EnumStart() {
  if (engine_) {
    PATHOBJ_vEnumStart(engine_);
    return;
  }
  next_ = 0;
}

bool GPathSource::Next(PATHDATA& data) {
  if (engine_) return PATHOBJ_bEnum(engine_, &data) != FALSE;
  if (next_ >= records_.size()) {
    data = PATHDATA{0, 0, nullptr};
    return false;
  }
  Record& r = records_[next_++];
  data.flags = r.flags;
  // The last record of a sub-path that was never closed ends it.
  const bool last = next_ == records_.size();
  // The flag goes into the caller's data only; the stored record stays open for more points.
  if (last || (records_[next_].flags & PD_BEGINSUBPATH)) data.flags |= PD_ENDSUBPATH;
  data.count = static_cast<ULONG>(r.points.size());
  data.pptfx = r.points.data();
  // False comes together with the last record, so the caller must use data before testing the
  // result: a path of one record returns false at once.
  return !last;
}

void GPathSource::GetBounds(RECTFX& bounds) const {
  if (engine_) {
    PATHOBJ_vGetBounds(engine_, &bounds);
    return;
  }
  bounds = records_.empty() ? RECTFX{0, 0, 0, 0} : bounds_;
}

FLONG GPathSource::GetFlags() const {
  if (engine_) return engine_->fl;
  for (const Record& r : records_) {
    if (r.flags & PD_BEZIERS) return PO_BEZIERS;
  }
  return 0;
}

void GPathSource::EnumStartClipLines(CLIPOBJ* clip, SURFOBJ* surface, LINEATTRS* attrs) {
  if (engine_) PATHOBJ_vEnumStartClipLines(engine_, clip, surface, attrs);
}

bool GPathSource::EnumClipLines(ULONG size, CLIPLINE* lines) {
  if (engine_) return PATHOBJ_bEnumClipLines(engine_, size, lines) != FALSE;
  if (lines && size >= sizeof(CLIPLINE)) lines->c = 0;
  return false;
}

PATHOBJ* GPathSource::GetEnginePath() {
  if (engine_) return engine_;
  if (copy_) return copy_;
  PATHOBJ* p = EngCreatePath();
  if (!p) return nullptr;
  bool ok = true;
  for (size_t i = 0; ok && i < records_.size(); ++i) {
    Record& r = records_[i];
    POINTFIX* pts = r.points.data();
    ULONG n = static_cast<ULONG>(r.points.size());
    if (r.flags & PD_BEGINSUBPATH) {
      ok = PATHOBJ_bMoveTo(p, pts[0]) != FALSE;
      // The start point went to the move; a record holding nothing else leaves n at 0 and draws
      // nothing.
      ++pts;
      --n;
    }
    if (ok && n) {
      ok = (r.flags & PD_BEZIERS) ? PATHOBJ_bPolyBezierTo(p, pts, n) != FALSE
                                  : PATHOBJ_bPolyLineTo(p, pts, n) != FALSE;
    }
    if (ok && (r.flags & PD_CLOSEFIGURE)) ok = PATHOBJ_bCloseFigure(p) != FALSE;
  }
  if (!ok) {
    // copy_ is set only after a full replay, so a later call starts again from scratch.
    EngDeletePath(p);
    return nullptr;
  }
  // The copy stays owned here and lasts until the next edit or the destructor.
  copy_ = p;
  return copy_;
}
