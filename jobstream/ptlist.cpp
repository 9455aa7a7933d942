/*
 * Implements graphics that carry an array of 16-bit points: how the array is borrowed, copied and
 * freed, how its box is worked out, and how the graphic is compared and streamed. Constructors
 * that are given points pass them through Take, which keeps the kind of ownership the source
 * holder had. OwnData later turns a borrowed array into a private one and has to run before the
 * caller's memory goes away. The polygon and the curve reshape the held array in their
 * constructors, and DispatchTo hands each shape to its own handler.
 */
#include "jobstream/ptlist.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "config/periph.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GRectangleGraphic, GRectangleGraphic::kClassId, "GRectangleGraphic")
RW_DEFINE_COLLECTABLE(GPolygonGraphic, GPolygonGraphic::kClassId, "GPolygonGraphic")
RW_DEFINE_COLLECTABLE(GPolyBezierGraphic, GPolyBezierGraphic::kClassId, "GPolyBezierGraphic")

namespace {

// Answers null instead of throwing, so the callers can drop the points or leave a polygon open and
// carry on.
GShortPoint* NewPoints(uint32_t count) { return new (std::nothrow) GShortPoint[count]; }

void ReportDroppedPoints() {
  RWReportInputError(RWEnvironmentError("Out of memory: the points of a graphic were dropped"));
}

}  // namespace

// ---------------------------------------------------------------- GPointArray

int32_t GPointArray::MakeOwned() {
  // An empty array succeeds but keeps its owned flag as it was, which is why Take sets the flag
  // itself afterwards.
  if (count == 0 || owned) return 1;
  GShortPoint* copy = NewPoints(count);
  if (!copy) return 0;
  std::copy(points, points + count, copy);
  storage = copy;
  points = copy;
  owned = 1;
  return 1;
}

void GPointArray::Free() {
  // Deletes storage rather than points, because TakeFirstPointAsStart moves points one past the
  // start of the allocation.
  if (owned) delete[] storage;
  *this = GPointArray();
  owned = 1;
}

// ---------------------------------------------------------- GPointListGraphic

GPointListGraphic::GPointListGraphic() { points_.owned = 1; }

// No points are given: the box alone is the shape and counts as valid, so GetBounds returns it as
// it stands.
GPointListGraphic::GPointListGraphic(const GRect& bounds, GGraphicBundle* bundle, uint32_t key)
    : GGraphic(bundle, key), boundsValid_(1), bounds_(bounds) {
  points_.owned = 1;
}

GPointListGraphic::GPointListGraphic(const GPointArray& points, GGraphicBundle* bundle,
                                     uint32_t key)
    : GGraphic(bundle, key) {
  Take(points);
}

// The given box is not checked against the points; it holds until SetPoints voids it.
GPointListGraphic::GPointListGraphic(const GRect& bounds, const GPointArray& points,
                                     int32_t direction, GGraphicBundle* bundle, uint32_t key)
    : GGraphic(bundle, key), direction_(direction), boundsValid_(1), bounds_(bounds) {
  Take(points);
}

GPointListGraphic::GPointListGraphic(const GRect& bounds, int32_t direction,
                                     GGraphicBundle* bundle, uint32_t key)
    : GGraphic(bundle, key), direction_(direction), boundsValid_(1), bounds_(bounds) {
  points_.owned = 1;
}

// boundsValid_ starts at 0 here, yet bounds_ is copied: a rectangle has no points to compute a box
// from, so GetBounds falls back on the copied one.
GPointListGraphic::GPointListGraphic(const GPointListGraphic& other)
    : GGraphic(other),
      direction_(other.direction_),
      bounds_(other.bounds_),
      start_(other.start_),
      end_(other.end_),
      corner_(other.corner_) {
  Take(other.points_);
}

GPointListGraphic::~GPointListGraphic() { points_.Free(); }

// An owned holder is copied; a borrowed one is borrowed. A copy that cannot
// be made leaves the graphic empty: the holder's owner frees its array.
void GPointListGraphic::Take(const GPointArray& points) {
  // Starts out borrowing so that MakeOwned sees an unowned array and really copies it. Taking the
  // owned flag over first would leave two holders deleting the same storage.
  points_ = GPointArray(points.points, points.count);
  if (!points.owned) return;
  if (!points_.MakeOwned()) {
    points_ = GPointArray();
    ReportDroppedPoints();
  }
  points_.owned = 1;
}

void GPointListGraphic::SetPoints(const GPointArray& points) {
  points_.Free();
  Take(points);
  boundsValid_ = 0;
}

void GPointListGraphic::OwnData() {
  if (points_.MakeOwned()) return;
  // MakeOwned fails only for a borrowed array, so overwriting the holder here leaks nothing.
  points_ = GPointArray();
  points_.owned = 1;
  ReportDroppedPoints();
}

GShortPoint GPointListGraphic::GetPoint(uint32_t index) const {
  return index < points_.count ? points_.points[index] : GShortPoint();
}

GRect GPointListGraphic::GetBounds() const {
  if (boundsValid_) return bounds_;
  // With no point or just one, bounds_ stays as it was given or copied and is still marked valid
  // below.
  if (points_.count > 1) {
    // The start point seeds the box, because a curve no longer has it among its points. Start (10,
    // 20) with points (30, 5) and (0, 40) gives left 0, top 5, right 30, bottom 40.
    GRect box(start_.x, start_.y, start_.x, start_.y);
    for (uint32_t i = 0; i < points_.count; ++i) {
      const GShortPoint p = points_.points[i];
      box.left = std::min(box.left, p.x);
      box.right = std::max(box.right, p.x);
      box.top = std::min(box.top, p.y);
      box.bottom = std::max(box.bottom, p.y);
    }
    bounds_ = box;
  }
  boundsValid_ = 1;
  return bounds_;
}

bool GPointListGraphic::IsKindOf(RWClassID id) const { return id == kKindId || GGraphic::IsKindOf(id); }

bool GPointListGraphic::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // Accepts any point-list kind. The derived classes check the exact class before they call this,
  // so a rectangle never equals a polygon.
  if (!other || !other->IsKindOf(kKindId) || !GCommand::IsEqualTo(other)) return false;
  const auto* list = static_cast<const GPointListGraphic*>(other);
  // Boxes are computed lazily, so they can tell two graphics apart only when both are valid.
  if (boundsValid_ && list->boundsValid_ && !(bounds_ == list->bounds_)) return false;
  if (direction_ != list->direction_ || !(start_ == list->start_) || !(end_ == list->end_) ||
      !(corner_ == list->corner_) || points_.count != list->points_.count) {
    return false;
  }
  return points_.count == 0 ||
         std::equal(points_.points, points_.points + points_.count, list->points_.points);
}

ZK_DEFINE_STORED_FIELDS(GPointListGraphic, GGraphic)

template <class Ar>
void GPointListGraphic::StoredFields(Ar& ar) {
  // Both directions must keep one order: direction, count, points, box flag, box, start, end,
  // corner.
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    int32_t direction = 0;
    uint32_t count = 0;
    if (!ar(direction, count)) return;
    // Four bytes a point: a count beyond the data is refused before
    // anything is allocated.
    if (!ar.Fits(uint64_t(count) * 4)) {
      // The product is taken in 64 bits: in 32 bits a count of 1073741824 would come to 0 and
      // pass.
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    // Where the stream cannot tell, the points are read while data lasts.
    std::vector<GShortPoint> read;
    for (uint32_t i = 0; i < count; ++i) {
      GShortPoint p;
      if (!ar(p.x, p.y)) return;
      read.push_back(p);
    }
    // Direction and points change only now, after every point was read, so data that ends among
    // the points leaves the old ones in place.
    direction_ = direction;
    // Free also leaves the owned flag set, so this holder will delete the array allocated next.
    points_.Free();
    points_.storage = count ? new GShortPoint[count] : nullptr;
    std::copy(read.begin(), read.end(), points_.storage);
    points_.points = points_.storage;
    points_.count = count;
  } else {
    // Writes the points in use; a start point taken out of the array travels in start_ below.
    uint32_t count = points_.count;
    ar(direction_, count);
    for (uint32_t i = 0; i < count; ++i) {
      GShortPoint p = points_.points[i];
      ar(p.x, p.y);
    }
  }
  // Goes through a local so that a failed read of the box or the points after it leaves the old
  // flag.
  int32_t valid = boundsValid_;
  if (!ar(valid, bounds_.left, bounds_.top, bounds_.right, bounds_.bottom, start_.x, start_.y,
          end_.x, end_.y, corner_.x, corner_.y)) {
    return;
  }
  if constexpr (Ar::kReading) boundsValid_ = valid;
}

// Moves the view and copies nothing: four points become a start point and three points, one Bezier
// segment. storage stays put for Free, and a borrowed array is not altered.
void GPointListGraphic::TakeFirstPointAsStart() {
  if (points_.count == 0) return;
  SetStartPoint(points_.points[0]);
  ++points_.points;
  --points_.count;
}

// ---------------------------------------------------------- GRectangleGraphic

GRectangleGraphic::~GRectangleGraphic() = default;

bool GRectangleGraphic::IsKindOf(RWClassID id) const {
  return id == kClassId || GPointListGraphic::IsKindOf(id);
}

bool GRectangleGraphic::IsEqualTo(const MPersistentObject* other) const {
  return other == this ||
         (other && other->ClassId() == kClassId && GPointListGraphic::IsEqualTo(other));
}

uint16_t GRectangleGraphic::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandleRectangle(this);
}

ZK_DEFINE_STORED_FIELDS(GRectangleGraphic, GPointListGraphic)

template <class Ar>
void GRectangleGraphic::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

// ------------------------------------------------------------ GPolygonGraphic

GPolygonGraphic::GPolygonGraphic(const GPointArray& points, GGraphicBundle* bundle, uint32_t key)
    : GPointListGraphic(points, bundle, key) {
  GPointArray& held = MutablePoints();
  // An empty array has no last point, and UINT32_MAX plus one would wrap to 0.
  if (held.count == 0 || held.count == UINT32_MAX) return;
  const GShortPoint last = held.points[held.count - 1];
  if (held.points[0] == last) return;
  GShortPoint* closed = NewPoints(held.count + 1);
  if (!closed) {
    // The outline stays as given, open.
    RWReportInputError(RWEnvironmentError("Out of memory: a polygon was left open"));
    return;
  }
  // For example (0, 0), (10, 0), (10, 10) becomes (10, 10), (0, 0), (10, 0), (10, 10).
  closed[0] = last;
  std::copy(held.points, held.points + held.count, closed + 1);
  const uint32_t count = held.count + 1;
  // Comes after the copy, which still reads the old points. A borrowed array is left to its owner,
  // and the polygon owns the closed one in either case.
  held.Free();
  held.storage = closed;
  held.points = closed;
  held.count = count;
}

GPolygonGraphic::~GPolygonGraphic() = default;

bool GPolygonGraphic::IsKindOf(RWClassID id) const {
  return id == kClassId || GPointListGraphic::IsKindOf(id);
}

bool GPolygonGraphic::IsEqualTo(const MPersistentObject* other) const {
  return other == this ||
         (other && other->ClassId() == kClassId && GPointListGraphic::IsEqualTo(other));
}

uint16_t GPolygonGraphic::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandlePolygon(this);
}

ZK_DEFINE_STORED_FIELDS(GPolygonGraphic, GPointListGraphic)

template <class Ar>
void GPolygonGraphic::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

// --------------------------------------------------------- GPolyBezierGraphic

GPolyBezierGraphic::GPolyBezierGraphic(const GPointArray& points, GGraphicBundle* bundle,
                                       uint32_t key)
    : GPointListGraphic(points, bundle, key) {
  // The base has already borrowed or copied the points, so this works on the held array.
  TakeFirstPointAsStart();
}

GPolyBezierGraphic::~GPolyBezierGraphic() = default;

bool GPolyBezierGraphic::IsKindOf(RWClassID id) const {
  return id == kClassId || GPointListGraphic::IsKindOf(id);
}

bool GPolyBezierGraphic::IsEqualTo(const MPersistentObject* other) const {
  return other == this ||
         (other && other->ClassId() == kClassId && GPointListGraphic::IsEqualTo(other));
}

uint16_t GPolyBezierGraphic::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandlePolyBezier(this);
}

ZK_DEFINE_STORED_FIELDS(GPolyBezierGraphic, GPointListGraphic)

template <class Ar>
void GPolyBezierGraphic::StoredFields(Ar& ar) {
  // Adds only a version; with no field after it, the result needs no test.
  ar.Version(kVersion);
}
