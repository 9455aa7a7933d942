// GL/2 vector output of the PCL 5 colour back end: the cached polygon and
// the integer geometry the handlers share (angles, sines and the Bezier
// points of an elliptic arc). The handlers themselves are members of
// GPcl5e, in pcl5gl2.cpp.
#pragma once

#include <cstdint>

#include "jobstream/geom.h"
#include "jobstream/ptlist.h"

// A private copy of the last stand-alone polygon the back end wrote, so
// that the same polygon arriving again is painted without sending its
// points a second time.
class GPcl5ePolygonPath : public GPolygonGraphic {
 public:
  // Copies the points (owned); a copy that cannot be made holds none.
  explicit GPcl5ePolygonPath(const GPointListGraphic& polygon);
  ~GPcl5ePolygonPath() override;

  // True when polygon has the same points in the same order.
  bool SamePoints(const GPointListGraphic& polygon) const;
};

namespace pcl5gl2 {

// Angles are in tenths of a degree, counter-clockwise with y upwards.
constexpr int32_t kFullTurn = 3600;

// The angle of the vector (x, y), y upwards, in [0, 3600).
int32_t Angle(int64_t x, int64_t y);
// Sine and cosine as 15-bit fractions (32768 for one).
int32_t Sine(int32_t tenths);
int32_t Cosine(int32_t tenths);

// The most points an arc gives: four quarter segments and the first point.
constexpr int32_t kMaxArcPoints = 13;

struct GArcPoints {
  GShortPoint points[kMaxArcPoints];
  int32_t count = 0;  // 3 x segments + 1
};

// The cubic Bezier points of the arc of the ellipse in bounds from the ray
// through start to the ray through end, counter-clockwise for direction 0
// and clockwise for 1. Equal rays give the whole ellipse. Points are kept
// in the 16-bit range.
GArcPoints ArcPoints(const GRect& bounds, GShortPoint start, GShortPoint end, int32_t direction);


}  // namespace pcl5gl2
