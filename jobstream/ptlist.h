// Outlines of the display list: graphics that hold an array of 16-bit device
// points. GPointListGraphic is their abstract base (points, a lazily computed
// box and the start point, end point and corner size of the renderer's
// arcs and rounded rectangles); GRectangleGraphic, GPolygonGraphic and
// GPolyBezierGraphic dispatch to their own handlers.
#pragma once

#include <cstdint>

#include "jobstream/geom.h"
#include "jobstream/graphic.h"
#include "persist/fields.h"

// The holder of a point array: the points in use, and the allocation behind
// them when the holder owns it (points may start after storage).
struct GPointArray {
  int32_t owned = 0;
  GShortPoint* storage = nullptr;
  const GShortPoint* points = nullptr;
  uint32_t count = 0;

  GPointArray() = default;
  // Borrows the caller's points.
  GPointArray(const GShortPoint* pts, uint32_t n) : points(pts), count(n) {}

  // Copies borrowed points into an owned array; 0 when that allocation
  // failed (the holder still borrows), else 1.
  int32_t MakeOwned();
  // Frees an owned array; the holder is left empty and owning.
  void Free();
};

class GPointListGraphic : public GGraphic {
 public:
  // Kind id only: never stored under its own id.
  static constexpr RWClassID kKindId = 651;
  static constexpr int32_t kDefaultDirection = 2;

  GPointListGraphic();
  GPointListGraphic(const GRect& bounds, GGraphicBundle* bundle, uint32_t key = 0);
  // Takes the points over: copied when the holder owns them, borrowed when
  // it does not (a borrowed array must outlive the graphic unless OwnData
  // is called).
  GPointListGraphic(const GPointArray& points, GGraphicBundle* bundle, uint32_t key = 0);
  GPointListGraphic(const GRect& bounds, const GPointArray& points, int32_t direction,
                    GGraphicBundle* bundle, uint32_t key = 0);
  GPointListGraphic(const GRect& bounds, int32_t direction, GGraphicBundle* bundle,
                    uint32_t key = 0);
  // The points as the source holds them (own copy or borrowed); the box is
  // computed anew.
  GPointListGraphic(const GPointListGraphic& other);
  GPointListGraphic& operator=(const GPointListGraphic&) = delete;
  ~GPointListGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Makes borrowed points owned; when that copy cannot be made the points
  // are dropped and the failure reported: the graphic never keeps pointing
  // at memory its caller may free.
  void OwnData() override;
  // The stored box when valid; else with more than one point the box of
  // the start point and all points.
  virtual GRect GetBounds() const;

  // Frees owned points and takes the new ones over as the constructor does.
  void SetPoints(const GPointArray& points);
  const GPointArray& GetPointArray() const { return points_; }
  uint32_t GetPointCount() const { return points_.count; }
  // The point at index; (0, 0) for an index at or beyond the count.
  GShortPoint GetPoint(uint32_t index) const;
  uint32_t GetBezierCount() const { return points_.count / 3; }
  GShortPoint GetStartPoint() const { return start_; }
  void SetStartPoint(GShortPoint point) { start_ = point; }
  GShortPoint GetEndPoint() const { return end_; }
  void SetEndPoint(GShortPoint point) { end_ = point; }
  GShortPoint GetCornerSize() const { return corner_; }
  void SetCornerSize(GShortPoint size) { corner_ = size; }
  int32_t GetDirection() const { return direction_; }
  void SetDirection(int32_t direction) { direction_ = direction; }

 protected:
  // The held points, for the constructors of the derived classes.
  GPointArray& MutablePoints() { return points_; }
  // Makes the first point the start point and drops it from the points.
  void TakeFirstPointAsStart();

 private:
  void Take(const GPointArray& points);

  int32_t direction_ = kDefaultDirection;
  GPointArray points_;
  mutable int32_t boundsValid_ = 0;
  mutable GRect bounds_;
  GShortPoint start_;
  GShortPoint end_;
  GShortPoint corner_;
};

// The object as a point-list graphic, or null.
inline const GPointListGraphic* AsPointList(const MPersistentObject* object) {
  return object && object->IsKindOf(GPointListGraphic::kKindId)
             ? static_cast<const GPointListGraphic*>(object)
             : nullptr;
}

class GRectangleGraphic : public GPointListGraphic {
  RW_DECLARE_COLLECTABLE(GRectangleGraphic)

 public:
  static constexpr RWClassID kClassId = 659;

  GRectangleGraphic() = default;
  GRectangleGraphic(const GRect& rectangle, GGraphicBundle* bundle, uint32_t key = 0)
      : GPointListGraphic(rectangle, bundle, key) {}
  GRectangleGraphic(const GRectangleGraphic& other) = default;
  ~GRectangleGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};

class GPolygonGraphic : public GPointListGraphic {
  RW_DECLARE_COLLECTABLE(GPolygonGraphic)

 public:
  static constexpr RWClassID kClassId = 657;

  GPolygonGraphic() = default;
  // Closes the outline: when the first and last points differ, a copy of
  // the last point goes in front. An empty array stays empty.
  GPolygonGraphic(const GPointArray& points, GGraphicBundle* bundle, uint32_t key = 0);
  GPolygonGraphic(const GPolygonGraphic& other) = default;
  ~GPolygonGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};

class GPolyBezierGraphic : public GPointListGraphic {
  RW_DECLARE_COLLECTABLE(GPolyBezierGraphic)

 public:
  static constexpr RWClassID kClassId = 653;

  GPolyBezierGraphic() = default;
  // The first point becomes the start point; the rest are the segments,
  // three points each.
  GPolyBezierGraphic(const GPointArray& points, GGraphicBundle* bundle, uint32_t key = 0);
  GPolyBezierGraphic(const GPolyBezierGraphic& other) = default;
  ~GPolyBezierGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;

  // Non-zero: the curve is part of a filled shape. Not stored.
  void SetFillFlag(int32_t fill) { fill_ = fill; }
  int32_t GetFillFlag() const { return fill_; }

 private:
  int32_t fill_ = 0;
};
