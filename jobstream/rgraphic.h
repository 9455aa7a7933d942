// The renderer's own outlines: a full ellipse in a bounding rectangle, a
// poly-line from a start point, and the line-to and Bezier-to pieces that
// continue from the current point of a path. They carry nothing beyond
// their point-list base; they live here, beside it, so that every back end
// can read what its handlers receive.
#pragma once

#include <cstdint>

#include "jobstream/ptlist.h"

class GEllipseGraphic : public GPointListGraphic {
  RW_DECLARE_COLLECTABLE(GEllipseGraphic)

 public:
  static constexpr RWClassID kClassId = 655;

  GEllipseGraphic() = default;
  GEllipseGraphic(const GRect& rectangle, int32_t direction, GGraphicBundle* bundle,
                  uint32_t key = 0)
      : GPointListGraphic(rectangle, direction, bundle, key) {}
  GEllipseGraphic(const GEllipseGraphic& other) = default;
  ~GEllipseGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};

class GPolyLineGraphic : public GPointListGraphic {
  RW_DECLARE_COLLECTABLE(GPolyLineGraphic)

 public:
  static constexpr RWClassID kClassId = 658;

  GPolyLineGraphic() = default;
  // The first point becomes the start point; the rest are the line-to
  // points.
  GPolyLineGraphic(const GPointArray& points, GGraphicBundle* bundle, uint32_t key = 0);
  GPolyLineGraphic(const GPolyLineGraphic& other) = default;
  ~GPolyLineGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};

class GPolyLineToGraphic : public GPointListGraphic {
  RW_DECLARE_COLLECTABLE(GPolyLineToGraphic)

 public:
  static constexpr RWClassID kClassId = 663;

  GPolyLineToGraphic() = default;
  GPolyLineToGraphic(const GPointArray& points, GGraphicBundle* bundle, uint32_t key = 0)
      : GPointListGraphic(points, bundle, key) {}
  GPolyLineToGraphic(const GPolyLineToGraphic& other) = default;
  ~GPolyLineToGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};

class GPolyBezierToGraphic : public GPointListGraphic {
  RW_DECLARE_COLLECTABLE(GPolyBezierToGraphic)

 public:
  static constexpr RWClassID kClassId = 662;

  GPolyBezierToGraphic() = default;
  GPolyBezierToGraphic(const GPointArray& points, GGraphicBundle* bundle, uint32_t key = 0)
      : GPointListGraphic(points, bundle, key) {}
  GPolyBezierToGraphic(const GPolyBezierToGraphic& other) = default;
  ~GPolyBezierToGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};

// A string drawn as graphics: the composite of the outlines or images of
// its glyphs, handled as one text drawing.
class GTextGraphic : public GGraphicComposite {
  RW_DECLARE_COLLECTABLE(GTextGraphic)

 public:
  static constexpr RWClassID kClassId = 801;

  GTextGraphic() = default;
  explicit GTextGraphic(GGraphicBundle* bundle, uint32_t key = 0) : GGraphicComposite(bundle, key) {}
  GTextGraphic(const GTextGraphic& other) = default;
  ~GTextGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};
