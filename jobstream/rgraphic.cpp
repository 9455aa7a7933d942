/*
 * Implements four outlines built on a point list and one text drawing built on a composite, all by
 * the same pattern. DispatchTo picks the GPeripheral handler that belongs to the concrete class
 * and returns its result, so a caller holding only a base pointer reaches the right drawing code.
 * The classes add no data, so comparison rests on the base, and the class id alone tells a
 * poly-line from a line-to piece.
 */
#include "jobstream/rgraphic.h"

#include "config/periph.h"

RW_DEFINE_COLLECTABLE(GEllipseGraphic, GEllipseGraphic::kClassId, "GEllipseGraphic")
RW_DEFINE_COLLECTABLE(GPolyLineGraphic, GPolyLineGraphic::kClassId, "GPolyLineGraphic")
RW_DEFINE_COLLECTABLE(GPolyLineToGraphic, GPolyLineToGraphic::kClassId, "GPolyLineToGraphic")
RW_DEFINE_COLLECTABLE(GPolyBezierToGraphic, GPolyBezierToGraphic::kClassId, "GPolyBezierToGraphic")

GPolyLineGraphic::GPolyLineGraphic(const GPointArray& points, GGraphicBundle* bundle,
                                   uint32_t key)
    : GPointListGraphic(points, bundle, key) {
  // The base constructor has taken the whole list by now, so the first point can be split off:
  // from A, B, C the start becomes A and the line-to points B and C. GPolyLineToGraphic skips this
  // step, since its points continue from the path's current point.
  TakeFirstPointAsStart();
}

// ------------------------------------------------------- GEllipseGraphic

GEllipseGraphic::~GEllipseGraphic() = default;

bool GEllipseGraphic::IsKindOf(RWClassID id) const {
  return id == kClassId || GPointListGraphic::IsKindOf(id);
}

bool GEllipseGraphic::IsEqualTo(const MPersistentObject* other) const {
  // The class id is compared before the base looks at the points, so null or an outline of another
  // class is unequal even if its points agree.
  return other == this ||
         (other && other->ClassId() == kClassId && GPointListGraphic::IsEqualTo(other));
}

uint16_t GEllipseGraphic::DispatchTo(GPeripheral* peripheral) { return peripheral->HandleEllipse(this); }

ZK_DEFINE_STORED_FIELDS(GEllipseGraphic, GPointListGraphic)

template <class Ar>
void GEllipseGraphic::StoredFields(Ar& ar) {
  // Only a version is handled at this level. With no fields after it the result needs no test; a
  // field added here would first have to return on failure, as the class declares no kVersion of
  // its own to tell the layouts apart.
  ar.Version(kVersion);
}

// ------------------------------------------------------ GPolyLineGraphic

GPolyLineGraphic::~GPolyLineGraphic() = default;

bool GPolyLineGraphic::IsKindOf(RWClassID id) const {
  return id == kClassId || GPointListGraphic::IsKindOf(id);
}

bool GPolyLineGraphic::IsEqualTo(const MPersistentObject* other) const {
  return other == this ||
         (other && other->ClassId() == kClassId && GPointListGraphic::IsEqualTo(other));
}

uint16_t GPolyLineGraphic::DispatchTo(GPeripheral* peripheral) { return peripheral->HandlePolyLine(this); }

ZK_DEFINE_STORED_FIELDS(GPolyLineGraphic, GPointListGraphic)

template <class Ar>
void GPolyLineGraphic::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

// ---------------------------------------------------- GPolyLineToGraphic

GPolyLineToGraphic::~GPolyLineToGraphic() = default;

bool GPolyLineToGraphic::IsKindOf(RWClassID id) const {
  return id == kClassId || GPointListGraphic::IsKindOf(id);
}

bool GPolyLineToGraphic::IsEqualTo(const MPersistentObject* other) const {
  return other == this ||
         (other && other->ClassId() == kClassId && GPointListGraphic::IsEqualTo(other));
}

uint16_t GPolyLineToGraphic::DispatchTo(GPeripheral* peripheral) { return peripheral->HandlePolyLineTo(this); }

ZK_DEFINE_STORED_FIELDS(GPolyLineToGraphic, GPointListGraphic)

template <class Ar>
void GPolyLineToGraphic::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

// -------------------------------------------------- GPolyBezierToGraphic

GPolyBezierToGraphic::~GPolyBezierToGraphic() = default;

bool GPolyBezierToGraphic::IsKindOf(RWClassID id) const {
  return id == kClassId || GPointListGraphic::IsKindOf(id);
}

bool GPolyBezierToGraphic::IsEqualTo(const MPersistentObject* other) const {
  return other == this ||
         (other && other->ClassId() == kClassId && GPointListGraphic::IsEqualTo(other));
}

uint16_t GPolyBezierToGraphic::DispatchTo(GPeripheral* peripheral) { return peripheral->HandlePolyBezierTo(this); }

ZK_DEFINE_STORED_FIELDS(GPolyBezierToGraphic, GPointListGraphic)

template <class Ar>
void GPolyBezierToGraphic::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

// ---------------------------------------------------------- GTextGraphic

RW_DEFINE_COLLECTABLE(GTextGraphic, GTextGraphic::kClassId, "GTextGraphic")

GTextGraphic::~GTextGraphic() = default;

bool GTextGraphic::IsKindOf(RWClassID id) const {
  // The chain runs through the composite, not the point list, so a text drawing is no
  // GPointListGraphic.
  return id == kClassId || GGraphicComposite::IsKindOf(id);
}

bool GTextGraphic::IsEqualTo(const MPersistentObject* other) const {
  return other == this ||
         (other && other->ClassId() == kClassId && GGraphicComposite::IsEqualTo(other));
}

uint16_t GTextGraphic::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandleTextGraphic(this);
}

ZK_DEFINE_STORED_FIELDS(GTextGraphic, GGraphicComposite)

template <class Ar>
void GTextGraphic::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}
