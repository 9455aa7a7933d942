// A test-side GL/2 interpreter: it replays the instructions the PCL reader
// decoded and turns them back into geometry: strokes drawn with the pen
// down, polygons collected in polygon mode and filled (with their fill
// rule) or edged, filled rectangles, and the input window, line width,
// line type, ends and joins in force for each. Written from the public
// definition of GL/2, not from our writer. User units are taken as they
// are (no scaling).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pcl5reader.h"

namespace zktest {

struct Gl2Point {
  double x = 0;
  double y = 0;
  bool operator==(const Gl2Point&) const = default;
};

// A line to `to`, or a cubic curve through c1 and c2 to `to`.
struct Gl2Segment {
  bool curve = false;
  Gl2Point c1;
  Gl2Point c2;
  Gl2Point to;
};

// One sub-path: a start point and the segments that follow it.
struct Gl2Outline {
  Gl2Point start;
  std::vector<Gl2Segment> segments;
  // The start followed by every segment's end.
  std::vector<Gl2Point> Vertices() const;
};

struct Gl2Window {
  bool set = false;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Gl2LineStyle {
  double width = 0.35;  // "PW", millimetres
  bool userType = false;       // "LT1" on a "UL1" pattern
  std::vector<double> gaps;    // of user pattern 1
  double patternLength = 0;    // "LT" length
  int32_t cap = 1;             // "LA1"
  int32_t join = 1;            // "LA2"
  double miterLimit = 5;       // "LA3"
};

enum class Gl2MarkKind { kStroke, kFill, kEdge, kRectangle };

struct Gl2Mark {
  Gl2MarkKind kind = Gl2MarkKind::kStroke;
  std::vector<Gl2Outline> outlines;
  int32_t fillRule = 0;  // "FP": 0 even-odd, 1 non-zero winding
  Gl2LineStyle line;
  Gl2Window window;
};

struct Gl2Drawing {
  std::vector<Gl2Mark> marks;
  std::string error;  // an instruction out of its place
  bool Ok() const { return error.empty(); }
};

Gl2Drawing InterpretGl2(const std::vector<GL2Instruction>& instructions);

}  // namespace zktest
