// A path as the drawing calls read it: either a view of an engine PATHOBJ
// (which it may own and then frees with EngDeletePath), or a path of the
// driver's own, made of records like the engine's (flags, points in 28.4
// fixed point), for calls the driver has to redraw itself, e.g. scaled.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine/ddi.h"

class GPathSource {
 public:
  // An empty path of the driver's own.
  GPathSource() = default;
  // A view of an engine path; with owns, the path is deleted with the view.
  GPathSource(PATHOBJ* path, bool owns) : engine_(path), owns_(owns) {}
  GPathSource(const GPathSource&) = delete;
  GPathSource& operator=(const GPathSource&) = delete;
  ~GPathSource();

  bool IsEnginePath() const { return engine_ != nullptr; }

  // Building the driver's own path (ignored for an engine view). A new
  // sub-path ends the one before it; line or Bezier points with no
  // sub-path started begin one at their first point. Bezier points come
  // in whole curves (three a curve); false for anything else.
  void StartSubPath(POINTFIX point);
  bool AddLines(const POINTFIX* points, uint32_t count);
  bool AddBeziers(const POINTFIX* points, uint32_t count);
  // Ends the current sub-path closed.
  void CloseFigure();

  // Enumeration: EnumStart, then Next until it answers false (no more
  // records follow the one it gave). An empty path gives one record of no
  // points.
  void EnumStart();
  bool Next(PATHDATA& data);
  // The bounds of all points (zero for an empty path).
  void GetBounds(RECTFX& bounds) const;
  // PO_ flags: the engine path's own, or PO_BEZIERS when the own path has
  // curves.
  FLONG GetFlags() const;

  // Clip lines of an engine path; an own path has none.
  void EnumStartClipLines(CLIPOBJ* clip, SURFOBJ* surface, LINEATTRS* attrs);
  bool EnumClipLines(ULONG size, CLIPLINE* lines);

  // The path as an engine path object for the engine's drawing functions:
  // the viewed path itself, or an engine copy of the own path kept until
  // the path changes or is deleted. Null when the engine cannot make it.
  PATHOBJ* GetEnginePath();

  struct Record {
    FLONG flags = 0;
    std::vector<POINTFIX> points;
  };
  const std::vector<Record>& Records() const { return records_; }

 private:
  void EndOpenSubPath();
  void DropEngineCopy();

  PATHOBJ* engine_ = nullptr;
  bool owns_ = false;
  std::vector<Record> records_;
  bool open_ = false;  // the last record's sub-path is still open
  size_t next_ = 0;
  RECTFX bounds_{0, 0, 0, 0};
  PATHOBJ* copy_ = nullptr;  // the engine copy of the own path
};
