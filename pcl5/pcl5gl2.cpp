// GL/2 vector output of GPcl5e: outlines, arcs, rectangles and scan lines
// in GL/2, filled shapes collected in polygon mode and painted afterwards,
// and the line, fill and clip attributes of the graphics state.
#include "pcl5/pcl5gl2.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "config/gpoint.h"
#include "config/gstate.h"
#include "config/media.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/graphic.h"
#include "jobstream/pen.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "pcl5/pcl5e.h"
#include "rw/kmreal.h"

// ------------------------------------------------------------ geometry

namespace pcl5gl2 {

namespace {

// atan(i / 100) in hundredths of a degree, truncated.
const std::array<int32_t, 101>& ArcTangents() {
  // Built once, at the first call, even if several threads arrive together. The 101 entries cover
  // the ratios 0 to 1; Angle folds steeper directions back into that range.
  static const std::array<int32_t, 101> table = [] {
    std::array<int32_t, 101> t{};
    for (int i = 0; i <= 100; ++i) {
      // The shared arc tangent (kmdouble.h): the same table in both libraries.
      t[i] = KMTruncToInt32(KMAtanDouble(KMDouble(i) / 100.0) * 18000.0 / 3.14159265358979323846);
    }
    return t;
  }();
  return table;
}

// sin(i degrees) x 65536, rounded; 90 degrees is kept as 0 and read as 65536.
const std::array<int32_t, 91>& Sines() {
  static const std::array<int32_t, 91> table = [] {
    std::array<int32_t, 91> t{};
    for (int i = 0; i < 90; ++i) {
      t[i] = static_cast<int32_t>(KMLround(KMSinDouble(KMDouble(i) * 3.14159265358979323846 / 180.0) * 65536.0));
    }
    t[90] = 0;
    return t;
  }();
  return table;
}

// numerator / denominator (positive), rounded half away from zero.
int64_t RoundedDivision(int64_t numerator, int64_t denominator) {
  // Half the denominator is added to the magnitude and the sign put back afterwards, because
  // integer division truncates towards zero: 7 / 2 gives 4 and -7 / 2 gives -4.
  return numerator >= 0 ? (numerator + denominator / 2) / denominator
                        : -((-numerator + denominator / 2) / denominator);
}

// From 90 degrees on the answer is the full 65536, so the 0 stored at the table's end never enters
// an interpolation.
int32_t SineEntry(int32_t degrees) { return degrees >= 90 ? 65536 : Sines()[degrees]; }

// Sine of 0 to 900 tenths, 16-bit fraction.
int32_t QuarterSine(int32_t tenths) {
  // Interpolates between whole degrees. 305 tenths lies halfway between 32768 (30 degrees) and
  // 33754 (31 degrees), which gives 33261. At 900 both neighbours are the 90 degree value, so
  // nothing past the table is read.
  const int32_t i = tenths / 10;
  const int32_t f = tenths % 10;
  const int32_t low = SineEntry(i);
  const int32_t high = SineEntry(std::min(i + 1, 90));
  return low + (high - low) * f / 10;
}

}  // namespace

// Direction of the vector (x, y), y upwards, in tenths of a degree from 0 to 3599; the zero vector
// gives 0. The smaller side over the larger gives an angle up to 45 degrees, which is then
// mirrored into the right octant.
int32_t Angle(int64_t x, int64_t y) {
  if (x == 0) return y > 0 ? 900 : (y < 0 ? 2700 : 0);
  const int64_t ax = x < 0 ? -x : x;
  const int64_t ay = y < 0 ? -y : y;
  const int64_t smaller = std::min(ax, ay);
  const int64_t larger = std::max(ax, ay);
  const auto r = static_cast<int32_t>(1000 * smaller / larger);
  // r is the ratio in thousandths, k the nearest table entry and d the signed distance to it. For
  // (3, 1), r is 333, k 33 and d 3; the table holds 1826 and 1877, so a is (18260 + 51 * 3) / 100
  // = 184, or 18.4 degrees.
  const int32_t k = (r + 5) / 10;
  const int32_t d = r - 10 * k;
  const auto& t = ArcTangents();
  int32_t slope = 0;
  if (d > 0 && k < 100) slope = t[k + 1] - t[k];
  if (d < 0 && k > 0) slope = t[k] - t[k - 1];
  int32_t a = (t[k] * 10 + slope * d) / 100;
  if (ay > ax) a = 900 - a;
  if (x < 0) a = y >= 0 ? 1800 - a : 1800 + a;
  else if (y < 0) a = 3600 - a;
  // A direction barely below the positive x axis can come out as 3600, which is folded to 0.
  return a % kFullTurn;
}

// Sine with a 15-bit fraction: the peak is 32768, half of what QuarterSine gives. 2100 tenths
// falls in quadrant 2 with r = 300, so the answer is -16384.
int32_t Sine(int32_t tenths) {
  // The remainder of a negative number is negative in C++, hence the second step: -100 becomes
  // 3500.
  const int32_t a = ((tenths % kFullTurn) + kFullTurn) % kFullTurn;
  const int32_t quadrant = a / 900;
  int32_t r = a % 900;
  if (quadrant & 1) r = 900 - r;
  const int32_t value = QuarterSine(r) / 2;
  return quadrant >= 2 ? -value : value;
}

int32_t Cosine(int32_t tenths) { return Sine(tenths + 900); }

// Turns an arc of the ellipse inside bounds into cubic Bezier curves: one first point, then three
// points for each curve. Whatever the direction, the points run from the ray through end back to
// the ray through start. The two given points need not lie on the ellipse, since only their angles
// count.
GArcPoints ArcPoints(const GRect& bounds, GShortPoint start, GShortPoint end, int32_t direction) {
  const int64_t cx = (int64_t(bounds.left) + bounds.right) / 2;
  const int64_t cy = (int64_t(bounds.top) + bounds.bottom) / 2;
  const int64_t h = (int64_t(bounds.right) - bounds.left) / 2;
  const int64_t g = (int64_t(bounds.bottom) - bounds.top) / 2;
  // The angle of a point on the ellipse mapped to a circle, y upwards.
  const auto angleOf = [&](GShortPoint p) {
    KMDouble dx = KMDouble(p.x - cx);
    KMDouble dy = KMDouble(p.y - cy);
    // The shorter axis is stretched to the longer one. With h = 200 and g = 100, a point 100 right
    // and 50 above the centre becomes (100, 100), so it counts as about 45 degrees and not 27. The
    // tests for 0 keep a flat box from dividing by zero.
    if (g < h && g != 0) {
      dy *= KMDouble(h) / KMDouble(g);
    } else if (h != 0) {
      dx *= KMDouble(g) / KMDouble(h);
    }
    return Angle(KMLround(dx), KMLround(-dy));
  };
  const bool reversed = direction == 1;
  const int32_t t = angleOf(reversed ? end : start);
  int32_t u = angleOf(reversed ? start : end);
  // Equal points mean the whole ellipse, which is how DrawArc asks for one.
  if (start == end) u = t + kFullTurn;
  int32_t sweep = u - t;
  if (sweep < 0) sweep += kFullTurn;
  // Two rays at the same angle: the whole ellipse, never an empty curve.
  if (sweep == 0) sweep = kFullTurn;
  // A curve spans at most 90 degrees, where one cubic follows an ellipse closely. A sweep of 1000
  // tenths takes 2 curves of 500; a full turn takes 4, so at most 13 points are stored.
  const int32_t segments = (sweep + 899) / 900;
  const int32_t step = sweep / segments;
  // The control point distance for a cubic arc, 4/3 of the tangent of a quarter of the step, times
  // 5000. For 900 tenths this is 2761, or 0.5522 of the radius. The quarter step is at most 22.5
  // degrees, so the cosine is never 0.
  const int64_t k = int64_t(Sine(step / 4)) * 20000 / Cosine(step / 4) / 3;

  GArcPoints arc;
  // One rounded division each: truncating every step moves the curve off
  // the ellipse by more than a pixel.
  const auto at = [&](int32_t a) {
    // The vertical part is subtracted because angles count y upwards while page coordinates grow
    // downwards.
    return GShortPoint(Clamp16(cx + RoundedDivision(h * Cosine(a), 0x7FFF)),
                       Clamp16(cy - RoundedDivision(g * Sine(a), 0x7FFF)));
  };
  // Going backwards along the ellipse, the tangent at a is (h sin a, g cos a).
  const auto along = [&](GShortPoint p, int32_t a, int64_t sign) {
    return GShortPoint(Clamp16(p.x + sign * RoundedDivision(h * Sine(a) * k, int64_t(0x7FFF) * 5000)),
                       Clamp16(p.y + sign * RoundedDivision(g * Cosine(a) * k, int64_t(0x7FFF) * 5000)));
  };
  int32_t a0 = u;
  GShortPoint p0 = at(a0);
  arc.points[arc.count++] = p0;
  for (int32_t i = 0; i < segments; ++i) {
    const int32_t a1 = a0 - step;
    const GShortPoint p3 = at(a1);
    // The first control point lies ahead of p0 along the tangent, the second lies behind p3, hence
    // the opposite signs.
    arc.points[arc.count++] = along(p0, a0, 1);
    arc.points[arc.count++] = along(p3, a1, -1);
    arc.points[arc.count++] = p3;
    a0 = a1;
    p0 = p3;
  }
  // A cubic read backwards has the same shape, so reversing the whole array turns the path round
  // without new control points.
  if (reversed) std::reverse(arc.points, arc.points + arc.count);
  return arc;
}

}  // namespace pcl5gl2

// ---------------------------------------------------------- cached polygon

GPcl5ePolygonPath::GPcl5ePolygonPath(const GPointListGraphic& polygon) {
  GPointArray copy(polygon.GetPointArray().points, polygon.GetPointCount());
  // The graphic may be gone when the next polygon is compared, so only an owned copy is kept; if
  // none could be made, no points are set.
  if (copy.MakeOwned() && copy.owned) SetPoints(copy);
  copy.Free();
}

GPcl5ePolygonPath::~GPcl5ePolygonPath() = default;

bool GPcl5ePolygonPath::SamePoints(const GPointListGraphic& polygon) const {
  const uint32_t n = GetPointCount();
  // An empty path matches nothing, so a polygon without a kept copy is sent again in full.
  if (n == 0 || n != polygon.GetPointCount()) return false;
  const GShortPoint* mine = GetPointArray().points;
  const GShortPoint* theirs = polygon.GetPointArray().points;
  return std::equal(mine, mine + n, theirs);
}

// ------------------------------------------------------------ number output

namespace {

// Bytes gathered in a small buffer and written to the stream in blocks.
class GL2Text {
 public:
  explicit GL2Text(GPcl5e& backEnd) : backEnd_(backEnd) {}
  // Whatever is still buffered goes out when the object ends. Run writes to the same stream, so a
  // GL2Text must be flushed or out of scope before the next Run, or the commands would change
  // places.
  ~GL2Text() { Flush(); }
  GL2Text(const GL2Text&) = delete;
  GL2Text& operator=(const GL2Text&) = delete;

  void Put(const char* text) {
    while (*text) Byte(static_cast<uint8_t>(*text++));
  }
  void Byte(uint8_t b) {
    if (used_ == sizeof buffer_) Flush();
    buffer_[used_++] = b;
  }
  // A number in the eight-bit polyline encoding of "PE".
  void Encoded(int32_t n) {
    Room(8);
    // The sign moves into the lowest bit and the magnitude above it: 5 becomes 10 and -40 becomes
    // 81. The negation is done in 64 bits because the smallest int32_t has no positive
    // counterpart.
    uint32_t z = n >= 0 ? 2u * static_cast<uint32_t>(n) : 2u * static_cast<uint32_t>(-int64_t(n)) + 1u;
    // Base 64 digits go out lowest first. Digits that are followed by another are offset by 63 and
    // the final one by 191, which tells the printer where the number ends: 81 is written as the
    // bytes 80 and 192.
    while (z >= 64) {
      buffer_[used_++] = static_cast<uint8_t>(z % 64 + 63);
      z /= 64;
    }
    buffer_[used_++] = static_cast<uint8_t>(z + 191);
  }
  void Decimal(int32_t n) {
    // The longest number, -2147483648, has 11 characters, so the conversion always has room.
    Room(12);
    char* first = reinterpret_cast<char*>(buffer_ + used_);
    used_ += static_cast<uint32_t>(std::to_chars(first, first + 12, n).ptr - first);
  }
  void Flush() {
    if (used_) backEnd_.Write(buffer_, static_cast<int32_t>(used_));
    used_ = 0;
  }

 private:
  void Room(uint32_t bytes) {
    // Encoded and Decimal write straight into the buffer with no test for each byte, so the space
    // must be there beforehand, in one piece.
    if (sizeof buffer_ - used_ < bytes) Flush();
  }

  GPcl5e& backEnd_;
  uint8_t buffer_[512];
  uint32_t used_ = 0;
};

const GPointListGraphic* PointListOf(GCommand* command) { return AsPointList(command); }

// A user line type holds at most twenty gaps.
constexpr uint32_t kMaxDashes = 20;

enum ArcKind { kArc, kChord, kPie, kEllipse };

}  // namespace

// ------------------------------------------------------- painting, polygons

void GPcl5e::SelectPaint(int32_t colorKind, int32_t use) {
  // The callers pass use as 1 for the pen and 2 for the brush. Colour kinds 0 and 2 are painted
  // with pattern transparency off, whatever patternTransparent_ says.
  SetPaletteColor(colorKind, use, false);
  SetPatternTransparency(colorKind != 0 && colorKind != 2 ? patternTransparent_ : 0);
}

void GPcl5e::StartSubpath() {
  // "PM1" ends the current subpolygon but stays in polygon mode. It has to come before the move to
  // the next outline, or that move would still belong to the previous one.
  if (polygonFlags_ & kPolygonOpen) Run("PM1");
}

void GPcl5e::BeginDrawing(bool fill) {
  // Collecting says that shapes are to go into the polygon buffer, open that "PM0" has been sent.
  // Callers save polygonFlags_ before this call, hand the saved value to EndDrawing, and move the
  // pen first, because the pen position at "PM0" becomes the polygon's first point.
  if (fill) polygonFlags_ |= kPolygonCollecting;
  if (polygonFlags_ & kPolygonCollecting) {
    // The polygon about to be collected replaces what the printer's buffer holds, so the cached
    // copy no longer describes it.
    ForgetPolygon();
    if (!(polygonFlags_ & kPolygonOpen)) {
      Run("PM0");
      polygonFlags_ |= kPolygonOpen;
    }
  }
  // Outside polygon mode the lines print as they are sent, so the pen's paint must be set now.
  // Inside it, PaintPolygon chooses the paints later.
  if (!(polygonFlags_ & kPolygonOpen)) {
    const int32_t kind = GetPenColorKind();
    SetPatternTransparency(drawFlags_ != kDrawPen || (kind != 0 && kind != 2) ? patternTransparent_ : 0);
    SelectPaint(kind, 1);
  }
}

void GPcl5e::EndDrawing(uint8_t previousFlags) {
  // The bits differ only for the shape that started the collecting, and that shape closes and
  // paints the polygon. In a path, the inner figures leave it open and HandlePath's own call ends
  // it.
  if ((polygonFlags_ & kPolygonCollecting) != (previousFlags & kPolygonCollecting)) {
    // A fill that never drew a point opened no polygon: nothing to close.
    if (polygonFlags_ & kPolygonOpen) {
      Run("PM2");
      PaintPolygon();
    }
    polygonFlags_ = previousFlags;
    return;
  }
  // Still collecting for an enclosing shape: polygon mode stays open.
  polygonFlags_ = static_cast<uint8_t>((previousFlags & kPolygonCollecting) |
                                       (polygonFlags_ & kPolygonOpen));
}

void GPcl5e::PaintPolygon() {
  // The fill comes before the edge so that the pen's line lies on top of it. Neither command
  // empties the polygon buffer, which is why one outline serves both, and serves HandlePolygon
  // again later.
  if (drawFlags_ & kDrawBrush) {
    // The polygon buffer holds the outline for each pass of a tile.
    if (const int32_t passes = TileLayerPasses()) {
      for (int32_t pass = 0; pass < passes; ++pass) {
        SelectTileLayer(pass);
        Run("FP%fA%A0", {fillMode_});
      }
      EndTileLayers();
    } else {
      SelectPaint(GetBrushColorKind(), 2);
      Run("FP%fA%A0", {fillMode_});
    }
  }
  if (drawFlags_ & kDrawPen) {
    SelectPaint(GetPenColorKind(), 1);
    Run("EP");
  }
}

void GPcl5e::ForgetPolygon() { cachedPolygon_.Reset(nullptr); }

void GPcl5e::MoveTo(GShortPoint point) {
  GL2Text text(*this);
  // "=" makes the next pair absolute and "<" lifts the pen for it. The position is recorded
  // because LineTo sends its points as distances from it.
  text.Put("PE=<");
  text.Encoded(point.x);
  text.Encoded(point.y);
  text.Byte(';');
  currentX_ = point.x;
  currentY_ = point.y;
}

// Each point goes out as its distance from the one before, which keeps the numbers short.
// currentX_ and currentY_ must therefore match the printer's pen, so whatever moves the pen by
// other commands has to update them. Two 16-bit coordinates can lie 65535 apart, hence the 32-bit
// difference.
void GPcl5e::LineTo(const GShortPoint* points, uint32_t count) {
  GL2Text text(*this);
  text.Put("PE");
  for (uint32_t i = 0; i < count; ++i) {
    text.Encoded(int32_t(points[i].x) - currentX_);
    text.Encoded(int32_t(points[i].y) - currentY_);
    currentX_ = points[i].x;
    currentY_ = points[i].y;
  }
  text.Byte(';');
}

void GPcl5e::BezierTo(const GShortPoint* points, uint32_t count) {
  // Besides having nothing to draw, a count of 0 would make the last point's index below run under
  // the array.
  if (count == 0) return;
  GL2Text text(*this);
  text.Put("PDBZ");
  for (uint32_t i = 0; i < count; ++i) {
    if (i) text.Byte(',');
    text.Decimal(points[i].x);
    text.Byte(',');
    text.Decimal(points[i].y);
  }
  currentX_ = points[count - 1].x;
  currentY_ = points[count - 1].y;
}

// ------------------------------------------------------------ outlines

uint16_t GPcl5e::HandlePolyLine(GPolyLineGraphic* graphic) {
  if (!graphic || graphic->GetPointCount() == 0) return TakeOutputError();
  // The outline methods share this order: enter GL/2, end the previous subpolygon if one is open,
  // move to the start, save the flags, then draw between BeginDrawing and EndDrawing.
  EnterGL2(kDrawingMask);
  StartSubpath();
  MoveTo(graphic->GetStartPoint());
  ++CompoundDepth();
  const uint8_t previous = polygonFlags_;
  BeginDrawing(false);
  LineTo(graphic->GetPointArray().points, graphic->GetPointCount());
  EndDrawing(previous);
  --CompoundDepth();
  return TakeOutputError();
}

uint16_t GPcl5e::HandlePolyLineTo(GPolyLineToGraphic* graphic) {
  if (!graphic || graphic->GetPointCount() == 0) return TakeOutputError();
  EnterGL2(kDrawingMask);
  const uint8_t previous = polygonFlags_;
  // Without a move or a new subpolygon, the line carries on from where the previous figure left
  // the pen.
  BeginDrawing(false);
  LineTo(graphic->GetPointArray().points, graphic->GetPointCount());
  EndDrawing(previous);
  return TakeOutputError();
}

uint16_t GPcl5e::HandlePolygon(GPolygonGraphic* graphic) {
  if (!graphic || graphic->GetPointCount() == 0) return TakeOutputError();
  EnterGL2(kDrawingMask);
  const auto* cached = static_cast<const GPcl5ePolygonPath*>(cachedPolygon_.Get());
  // The printer's polygon buffer still holds these very points, so painting them with the present
  // attributes is enough. While an enclosing shape is collecting, the points must be added to its
  // polygon instead.
  if (cached && !(polygonFlags_ & kPolygonCollecting) && cached->SamePoints(*graphic)) {
    PaintPolygon();
    return TakeOutputError();
  }
  ForgetPolygon();
  StartSubpath();
  const GShortPoint* points = graphic->GetPointArray().points;
  const uint32_t count = graphic->GetPointCount();
  MoveTo(points[0]);
  const uint8_t previous = polygonFlags_;
  BeginDrawing(true);
  {
    // Through every point and back to the first.
    GL2Text text(*this);
    text.Put("PE");
    // One step more than there are points, to close the outline: a triangle sends four pairs, the
    // first of them 0, 0 because the pen is already there.
    for (uint32_t i = 0; i <= count; ++i) {
      const GShortPoint p = points[i < count ? i : 0];
      text.Encoded(int32_t(p.x) - currentX_);
      text.Encoded(int32_t(p.y) - currentY_);
      currentX_ = p.x;
      currentY_ = p.y;
    }
    text.Byte(';');
  }
  EndDrawing(previous);
  // Stored after EndDrawing, since BeginDrawing clears the cache. Inside an enclosing shape the
  // buffer holds more than this polygon, so nothing is stored.
  if (!(previous & kPolygonCollecting)) cachedPolygon_.Reset(new GPcl5ePolygonPath(*graphic));
  return TakeOutputError();
}

uint16_t GPcl5e::HandlePolyBezier(GPolyBezierGraphic* graphic) {
  if (!graphic) return 0;
  // Only whole curves: a partial one would leave "BZ" short of points.
  const uint32_t count = graphic->GetBezierCount() * 3;
  if (count == 0) return TakeOutputError();
  EnterGL2(kDrawingMask);
  StartSubpath();
  const GShortPoint start = graphic->GetStartPoint();
  Run("PU%fA%A0,%fB%A0", {start.x, start.y});
  const uint8_t previous = polygonFlags_;
  BeginDrawing(graphic->GetFillFlag() != 0);
  currentX_ = start.x;
  currentY_ = start.y;
  ++CompoundDepth();
  // The inner pair saves flags that already include the outer pair's collecting bit, so its
  // EndDrawing leaves a filled curve's polygon open and the outer one paints it.
  const uint8_t inner = polygonFlags_;
  BeginDrawing(false);
  BezierTo(graphic->GetPointArray().points, count);
  EndDrawing(inner);
  --CompoundDepth();
  EndDrawing(previous);
  return TakeOutputError();
}

uint16_t GPcl5e::HandlePolyBezierTo(GPolyBezierToGraphic* graphic) {
  if (!graphic) return 0;
  const uint32_t count = graphic->GetBezierCount() * 3;
  if (count == 0) return TakeOutputError();
  EnterGL2(kDrawingMask);
  const uint8_t previous = polygonFlags_;
  BeginDrawing(false);
  BezierTo(graphic->GetPointArray().points, count);
  EndDrawing(previous);
  return TakeOutputError();
}

uint16_t GPcl5e::HandlePath(GPathGraphic* graphic) {
  if (!graphic) return 0;
  EnterGL2(kDrawingMask);
  // With a brush, or when the path is closed, all its figures are gathered into one polygon and
  // painted together. Otherwise each figure is stroked as it comes.
  const bool fill = (drawFlags_ & kDrawBrush) != 0 || graphic->IsClosed();
  const uint8_t previous = polygonFlags_;
  if (fill) polygonFlags_ |= kPolygonCollecting;
  const uint16_t failed = DispatchPathElements(graphic);
  // Called even when an element failed, so that polygon mode does not stay open. The output error
  // is fetched in any case, but the element's own error is the one returned.
  EndDrawing(previous);
  const uint16_t code = TakeOutputError();
  return failed ? failed : code;
}

// ----------------------------------------------------------- rectangles

uint16_t GPcl5e::HandleRectangle(GRectangleGraphic* graphic) {
  if (!graphic) return 0;
  if (clipKind_ == kClipRectangles) {
    const GClipToRectangle* clip = nullptr;
    if (GState* bundle = GetState(kGraphicsBundleKey)) {
      const MPersistentObject* found = bundle->FindByKey(GGraphicBundle::kClipKey);
      if (found && found->IsKindOf(GClipToRectangle::kClassId)) {
        clip = static_cast<const GClipToRectangle*>(found);
      }
    }
    if (clip) {
      const GCountedPtr keep(const_cast<GClipToRectangle*>(clip));
      for (uint32_t i = 0; i < clip->GetCount(); ++i) {
        const uint16_t code = DrawRectangle(clip->GetRectangle(i));
        if (code != 0) return code;
      }
      return 0;
    }
  }
  return DrawRectangle(graphic->GetBounds());
}

uint16_t GPcl5e::DrawRectangle(const GRect& rectangle) {
  if (rectangle.left == rectangle.right || rectangle.top == rectangle.bottom) return TakeOutputError();
  // A rectangle with an edge, or one inside a compound shape, has to go through the polygon path
  // as four sides. A rectangle with only a brush takes the shorter fill below, which needs no
  // outline.
  if (InCompound() || (drawFlags_ & kDrawPen)) {
    EnterGL2(kDrawingMask);
    StartSubpath();
    MoveTo({rectangle.left, rectangle.top});
    const uint8_t previous = polygonFlags_;
    BeginDrawing(true);
    const GShortPoint sides[] = {{rectangle.right, rectangle.top},
                                 {rectangle.right, rectangle.bottom},
                                 {rectangle.left, rectangle.bottom},
                                 {rectangle.left, rectangle.top}};
    LineTo(sides, 4);
    EndDrawing(previous);
    return TakeOutputError();
  }
  if (drawFlags_ != kDrawBrush) return TakeOutputError();
  // The corners may come in either order; the intersection and the relative width and height below
  // need them sorted.
  GRect area(std::min(rectangle.left, rectangle.right), std::min(rectangle.top, rectangle.bottom),
             std::max(rectangle.left, rectangle.right), std::max(rectangle.top, rectangle.bottom));
  if (clipKind_ == kClipRectangle) {
    // The back end clips the rectangle itself, with no input window.
    area = IntersectRect(area, GRect(clipLeft_, clipTop_, clipRight_, clipBottom_));
    if (area.IsEmpty()) return TakeOutputError();
  }
  EnterGL2(kSelfClippedMask);
  const int32_t passes = TileLayerPasses();
  if (passes) {
    SelectTileLayer(0);
  } else {
    SelectPaint(GetBrushColorKind(), 2);
  }
  // A window left from earlier drawing would cut the rectangle a second time, so "IW" removes it,
  // once, together with the first pass.
  const bool dropWindow = windowWritten_ == kClipRectangle;
  if (dropWindow) DropWindowForSelfClipped();
  const std::initializer_list<int32_t> registers = {area.left, area.top, area.Width(), area.Height()};
  // "RR" fills through the polygon buffer.
  if (!DeviceSetting(8)) ForgetPolygon();
  // No tile passes still means one ordinary fill, hence the maximum with 1. Layer 0 was already
  // selected above.
  for (int32_t pass = 0; pass < std::max(passes, 1); ++pass) {
    if (pass > 0) SelectTileLayer(pass);
    const bool window = dropWindow && pass == 0;
    if (DeviceSetting(8)) {
      Run(window ? "IWPU%fA%A0,%fB%A0RQ%fC%A0,%fD%A0" : "PU%fA%A0,%fB%A0RQ%fC%A0,%fD%A0", registers);
    } else {
      Run(window ? "IWPU%fA%A0,%fB%A0RR%fC%A0,%fD%F1" : "PU%fA%A0,%fB%A0RR%fC%A0,%fD%F1", registers);
    }
  }
  if (passes) EndTileLayers();
  // The pen stands where the fill started.
  currentX_ = area.left;
  currentY_ = area.top;
  return TakeOutputError();
}

// Records that the printer has no window now, and is called where "IW" is written. A single clip
// rectangle stays pending, so that later drawing which relies on the window gets it back; with any
// other clip there is nothing to restore.
void GPcl5e::DropWindowForSelfClipped() {
  windowWritten_ = kClipNone;
  if (clipKind_ == kClipRectangle) {
    pendingGL2_ |= kPendClipWindow;
  } else {
    pendingGL2_ &= ~kPendClipWindow;
  }
}

uint16_t GPcl5e::HandleRoundRectangle(GCommand* command) {
  const GPointListGraphic* shape = PointListOf(command);
  if (!shape) return 0;
  const GRect r = shape->GetBounds();
  const GShortPoint corner = shape->GetCornerSize();
  // Corners no larger than the rectangle: the outline stays inside it, and
  // so in the 16-bit range.
  const int32_t e = std::min(std::abs(int32_t(corner.x)), std::abs(r.Width())) / 2;
  const int32_t f = std::min(std::abs(int32_t(corner.y)), std::abs(r.Height())) / 2;
  EnterGL2(kDrawingMask);
  StartSubpath();
  const std::initializer_list<int32_t> registers = {r.left, r.top, r.right, r.bottom, e, f};
  Run("PU%fAE+%A0,%fB%A0", registers);
  const uint8_t previous = polygonFlags_;
  BeginDrawing(true);
  // Equal radii make quarter circles, which "AA" draws from a centre and 90 degrees. "AA" cannot
  // draw elliptical corners, so these are Bezier curves with control points 0.46 of the radius
  // away from the rectangle's corner. Registers A to D are left, top, right and bottom, E and F
  // the radii.
  if (e == f) {
    Run("PD%fCE-%A0,%fB%A0AA%fCE-%A0,%fBF+%A0,90PD%fC%A0,%fDF-%A0AA%fCE-%A0,%fDF-%A0,90"
        "PD%fAE+%A0,%fD%A0AA%fAE+%A0,%fDF-%A0,90PD%fA%A0,%fBF+%A0AA%fAE+%A0,%fBF+%A0,90"
        "PD%fCE-%A0,%fB%A0");
  } else {
    Run("PD%fCE-%A0,%fB%A0BZ%fCE0.46*-%A0,%fB%A0,%fC%A0,%fBF0.46*+%A0,%fC%A0,%fBF+%A0"
        "PD%fC%A0,%fDF-%A0BZ%fC%A0,%fDF0.46*-%A0,%fCE0.46*-%A0,%fD%A0,%fCE-%A0,%fD%A0"
        "PD%fAE+%A0,%fD%A0BZ%fAE0.46*+%A0,%fD%A0,%fA%A0,%fDF0.46*-%A0,%fA%A0,%fDF-%A0"
        "PD%fA%A0,%fBF+%A0BZ%fA%A0,%fBF0.46*+%A0,%fAE0.46*+%A0,%fB%A0,%fAE+%A0,%fB%A0"
        "PD%fCE-%A0,%fB%A0");
  }
  EndDrawing(previous);
  // The outline ends where it began, at the top edge.
  currentX_ = Clamp16(int64_t(r.right) - e);
  currentY_ = r.top;
  return TakeOutputError();
}

// ----------------------------------------------------------------- arcs

uint16_t GPcl5e::HandleArc(GCommand* command) { return DrawArc(command, kArc); }
uint16_t GPcl5e::HandleChord(GCommand* command) { return DrawArc(command, kChord); }
uint16_t GPcl5e::HandlePie(GCommand* command) { return DrawArc(command, kPie); }
uint16_t GPcl5e::HandleEllipse(GEllipseGraphic* graphic) { return DrawArc(graphic, kEllipse); }

uint16_t GPcl5e::DrawArc(GCommand* command, int32_t kind) {
  const GPointListGraphic* shape = PointListOf(command);
  if (!shape) return 0;
  const GRect r = shape->GetBounds();
  GShortPoint start = shape->GetStartPoint();
  GShortPoint end = shape->GetEndPoint();
  if (kind == kEllipse) {
    // The top centre serves as both start and end, which ArcPoints takes as a full turn.
    start = GShortPoint(Clamp16((int32_t(r.left) + r.right) / 2), r.top);
    end = start;
  }
  const pcl5gl2::GArcPoints arc = pcl5gl2::ArcPoints(r, start, end, shape->GetDirection());
  const GShortPoint first = arc.points[0];
  EnterGL2(kDrawingMask);
  StartSubpath();
  const uint8_t previous = polygonFlags_;
  // The pen goes to the centre before BeginDrawing, so the polygon starts there. The outline then
  // runs to the curve's first point, along the curve and back to the centre.
  if (kind == kPie) {
    const GShortPoint centre(Clamp16((int32_t(r.left) + r.right) / 2),
                             Clamp16((int32_t(r.top) + r.bottom) / 2));
    Run("PU%fA%A0,%fB%A0", {centre.x, centre.y});
    BeginDrawing(true);
    Run("PD%fA%A0,%fB%A0PD", {first.x, first.y});
    // "PDBZ": the pen is down already.
    Write(reinterpret_cast<const uint8_t*>("BZ"), 2);
    GL2Text text(*this);
    for (int32_t i = 1; i < arc.count; ++i) {
      if (i > 1) text.Byte(',');
      text.Decimal(arc.points[i].x);
      text.Byte(',');
      text.Decimal(arc.points[i].y);
    }
    // The next Run writes to the same stream, and text is still in scope here, so its points must
    // go out now.
    text.Flush();
    Run("PD%fA%A0,%fB%A0", {centre.x, centre.y});
    EndDrawing(previous);
    currentX_ = centre.x;
    currentY_ = centre.y;
    return TakeOutputError();
  }
  Run("PU%fA%A0,%fB%A0", {first.x, first.y});
  // A plain arc is only stroked; a chord and an ellipse are collected as polygons so that they can
  // be filled.
  BeginDrawing(kind != kArc);
  // Point 0 is where the pen already stands; the rest are whole curves of three points each.
  BezierTo(arc.points + 1, static_cast<uint32_t>(arc.count - 1));
  if (kind == kChord) {
    Run("PD%fA%A0,%fB%A0", {first.x, first.y});
    currentX_ = first.x;
    currentY_ = first.y;
  }
  EndDrawing(previous);
  return TakeOutputError();
}

// ------------------------------------------------------------ scan lines

uint16_t GPcl5e::HandleBeginScan(GCommand*) {
  SetInScan(true);
  EnterGL2(kSelfClippedMask);
  SelectPaint(GetBrushColorKind(), 2);
  return TakeOutputError();
}

uint16_t GPcl5e::HandleScanLine(GCommand* command) {
  // Point 0 holds the row in y; each later point is a span (x start, x end).
  const GPointListGraphic* line = PointListOf(command);
  if (!line || line->GetPointCount() < 2) return TakeOutputError();
  const GShortPoint* points = line->GetPointArray().points;
  const int16_t y = points[0].y;
  // The clip's bottom is exclusive: a row equal to clipBottom_ is left out.
  if (clipKind_ == kClipRectangle && (y < clipTop_ || y >= clipBottom_)) return TakeOutputError();
  EnterGL2(kSelfClippedMask);
  const int32_t kind = GetBrushColorKind();
  SetPatternTransparency(kind != 0 && kind != 2 ? patternTransparent_ : 0);
  // Rows and spans are clipped here by calculation, so a window still set at the printer is
  // removed before the first span.
  if (windowWritten_ == kClipRectangle) {
    Run("IW");
    DropWindowForSelfClipped();
  }
  // A height divided by the scale: never by zero.
  const GReal hundredfold = RealMul(RealOf(yScale_), RealOf(100.0f));
  const GReal ceiling = RealOf(1e9f);
  // The value serves as a divisor in the span's height, 190 / D. At a scale of 1.0 D is 100 and
  // the height 1.9; at 2.0 it is 200 and the height 0.95 before it is cut to one decimal. The cap
  // of 1e9 keeps the conversion within 32 bits.
  const int32_t yScale = std::max<int32_t>(1, RealTrunc(RealLess(ceiling, hundredfold) ? ceiling : hundredfold));
  for (uint32_t i = 1; i < line->GetPointCount(); ++i) {
    int32_t x0 = points[i].x;
    int32_t x1 = points[i].y;
    if (clipKind_ == kClipRectangle) {
      // A span from 10 to 50 under a clip from 20 to 40 becomes a start of 20 and a width of 20. A
      // span wholly outside ends up with x1 <= x0 and is skipped.
      x0 = std::max<int32_t>(x0, clipLeft_);
      x1 = std::min<int32_t>(x1, clipRight_);
    }
    if (x1 <= x0) continue;
    // "RR" fills through the polygon buffer.
    ForgetPolygon();
    // The tile layers are run through anew for each span, since every span is a fill of its own.
    const int32_t passes = TileLayerPasses();
    for (int32_t pass = 0; pass < std::max(passes, 1); ++pass) {
      if (passes) SelectTileLayer(pass);
      Run("PU%fA%A0,%fB%A0RR%fC%A0,%f190D/%F1", {x0, y, x1 - x0, yScale});
    }
    if (passes) EndTileLayers();
    currentX_ = static_cast<int16_t>(x0);
    currentY_ = y;
  }
  return TakeOutputError();
}

uint16_t GPcl5e::HandleEndScan(GCommand*) {
  SetInScan(false);
  return TakeOutputError();
}

// ------------------------------------------------------------ attributes

uint16_t GPcl5e::HandleBrush(GBrush* attribute) {
  uint16_t code = 0;
  // The paint calls back into this object to set the brush. Its error takes precedence over an
  // output error, yet the output error is still fetched.
  if (attribute && attribute->GetPaint()) code = attribute->GetPaint()->ApplyToBrush(this);
  drawFlags_ |= kDrawBrush;
  const uint16_t error = TakeOutputError();
  return code ? code : error;
}

uint16_t GPcl5e::HandleNoBrush(GNoBrush*) {
  drawFlags_ &= ~kDrawBrush;
  return TakeOutputError();
}

uint16_t GPcl5e::HandlePen(GPen* attribute) {
  // "LT" without parameters goes back to solid lines. It is needed only if the last pen was
  // dashed, which dashed_ remembers.
  if (dashed_) {
    EnterGL2(0);
    Run("LT");
    dashed_ = 0;
  }
  drawFlags_ |= kDrawPen;
  uint16_t code = 0;
  if (attribute && attribute->GetPaint()) code = attribute->GetPaint()->ApplyToPen(this);
  WritePenWidth(attribute);
  const uint16_t error = TakeOutputError();
  return code ? code : error;
}

uint16_t GPcl5e::HandleDashedPen(GDashedPen* attribute) {
  drawFlags_ |= kDrawPen;
  uint16_t code = 0;
  if (attribute && attribute->GetPaint()) code = attribute->GetPaint()->ApplyToPen(this);
  WritePenWidth(attribute);
  const uint16_t* dashes = attribute ? attribute->GetDashes() : nullptr;
  const uint32_t count = dashes ? std::min(attribute->GetDashCount(), kMaxDashes) : 0;
  uint32_t length = 0;
  // At most twenty 16-bit lengths are added, so the sum cannot overflow.
  for (uint32_t i = 0; i < count; ++i) length += dashes[i];
  if (length == 0) {
    // No dash has a length: the line is solid.
    if (dashed_) {
      EnterGL2(0);
      Run("LT");
      dashed_ = 0;
    }
  } else {
    // A page laid out smaller or larger takes its dashes along, as it
    // takes its pen widths.
    const GReal scale = RealAbs(RealOf(xScale_));
    // A scale that is 0, not finite or exactly 1 leaves the length alone. Any other result is kept
    // at 1 or more, because 0 would mean no pattern.
    if (RealFinite(RealAtRest(scale)) && RealLess(RealFromLong(0), scale) && !RealEqual(scale, RealOf(1.0f))) {
      length = static_cast<uint32_t>(
          std::clamp(KMLround(KMDouble(length) * RealExact(RealAtRest(scale))), int64_t{1}, int64_t{0x7FFFFFFF}));
    }
    EnterGL2(0);
    Run("UL1");
    // GL/2 takes these numbers as shares of the whole pattern, so they go out unscaled; the "LT1"
    // below carries the scaled total length.
    for (uint32_t i = 0; i < count; ++i) Run(",%fA%A0", {dashes[i]});
    const int32_t resolution = (DivisorXResolution() + DivisorYResolution()) / 2;
    // The pattern length in millimetres, 25.4 to the inch: at 25 the
    // printer's periods would come out 1.6 % short of the dashes they
    // repeat, a line ending in a gap where the other back ends end it in a
    // dash.
    // A pattern shorter than the two decimals written would read as 0.
    const GReal pattern =
        RealOverUShort(RealMul(RealFromLong(static_cast<int32_t>(length)), RealOf(25.4f)), static_cast<uint16_t>(resolution));
    if (RealLess(pattern, RealOf(0.01f))) {
      Run("LT1,0.01,1");
    } else {
      // Rounded to the hundredth written, which would truncate.
      Run("LT1,%fA25.4*B/0.005+%F2,1", {static_cast<int32_t>(length), resolution});
    }
    dashed_ = 1;
  }
  const uint16_t error = TakeOutputError();
  return code ? code : error;
}

uint16_t GPcl5e::HandleNoPen(GNoPen*) {
  drawFlags_ &= ~kDrawPen;
  return TakeOutputError();
}

void GPcl5e::WritePenWidth(const GPen* pen) {
  const GReal scaled = RealMul(RealFromLong(pen ? pen->GetWidth() : 1), RealOf(xScale_));
  // Truncated, and kept a width GL/2 takes.
  penWidth_ = RealFinite(RealAtRest(scaled))
                  ? Clamp16(RealLess(scaled, RealFromLong(0))        ? 0
                            : RealLess(RealFromLong(32767), scaled) ? 32767
                                                                     : RealTrunc(scaled))
                  : int16_t(0);
  // Not forced, so WriteWidth may leave out a width the printer already has.
  WriteWidth(penWidth_, false);
}

void GPcl5e::WritePenWidthAgain() { WriteWidth(penWidth_, true); }

void GPcl5e::WriteWidth(int16_t width, bool force) {
  // GL/2 initialisation writes its own width: one written before it is gone.
  if (!force && penWidthKnown_ && IsGL2Initialized() && width == lastPenWidth_) return;
  EnterGL2(0);
  // A / 24 mm is A dots at 600 dpi: at another resolution the dots are
  // taken to 600-dpi ones, so that a line has one width on paper. A wider
  // pen takes a dot more, as the other back ends' interpreters print it;
  // a one-dot line stays one dot, as they print that.
  Run("PW%fA600*B/24/1 1000/+%F3", {width <= 1 ? 1 : width + 1, DivisorXResolution()});
  lastPenWidth_ = width;
  penWidthKnown_ = 1;
}

uint16_t GPcl5e::HandleCap(GCap* attribute) {
  static constexpr int32_t kEnds[] = {4, 2, 1};  // round, square, butt
  const int32_t style = attribute ? attribute->GetStyle() : -1;
  EnterGL2(0);
  // A style outside the table writes nothing, so the printer keeps the line ends it had.
  if (style >= 0 && style < 3) Run("LA1,%fA%A0", {kEnds[style]});
  return TakeOutputError();
}

uint16_t GPcl5e::HandleJoint(GJoint* attribute) {
  static constexpr int32_t kJoins[] = {1, 4, 5, 6};  // mitred, round, bevelled, none
  const int32_t style = attribute ? attribute->GetStyle() : -1;
  EnterGL2(0);
  if (style >= 0 && style < 4) Run("LA2,%fA%A0", {kJoins[style]});
  return TakeOutputError();
}

uint16_t GPcl5e::HandleMiterJoint(GMiterJoint* attribute) {
  const float limit = attribute ? attribute->GetMiterLimit() : 1.0f;
  // GL/2 takes limits from 1; NaN and huge values would not print as one.
  const GReal l = RealOf(limit);
  // A missing attribute, NaN and infinity all end up as 1, the smallest limit. The bounds are
  // tested before rounding, so the conversion to an integer always fits.
  const int32_t rounded = !RealFinite(limit)                     ? 1
                          : RealLess(l, RealFromLong(1))         ? 1
                          : RealLess(RealFromLong(32767), l)     ? 32767
                                                                 : static_cast<int32_t>(RealRound(l));
  EnterGL2(0);
  Run("LA2,1,3,%fA%A0", {rounded});
  return TakeOutputError();
}

uint16_t GPcl5e::HandleFillMode(GFillMode* attribute) {
  const int32_t mode = attribute ? attribute->GetMode() : -1;
  // Any other mode leaves the present one in force. The mode goes out with each "FP", so a change
  // needs no command here.
  if (mode == 0 || mode == 1) fillMode_ = mode;
  return TakeOutputError();
}

// ------------------------------------------------------------------ clips

void GPcl5e::SetClip(int32_t kind, const GRect* rectangle) {
  // Only records the clip and marks the window as pending; no command is written here. Without a
  // rectangle the old edges stay behind, but they are read only while the kind is kClipRectangle.
  clipKind_ = kind;
  if (rectangle) {
    clipLeft_ = rectangle->left;
    clipTop_ = rectangle->top;
    clipRight_ = rectangle->right;
    clipBottom_ = rectangle->bottom;
  }
  pendingGL2_ |= kPendClipWindow;
}

uint16_t GPcl5e::HandleClipToPage(GClipToPage*) {
  SetClip(kClipNone, nullptr);
  return TakeOutputError();
}

uint16_t GPcl5e::HandleClipToPath(GClipToPath*) { return TakeOutputError(); }

uint16_t GPcl5e::HandleClipToRectangle(GClipToRectangle* attribute) {
  if (!attribute) return 0;
  if (attribute->GetCount() > 1) {
    // Several rectangles cannot be one GL/2 window, so AppendClipWindow writes a plain "IW" for
    // them, and HandleRectangle looks the list up in the graphics state.
    SetClip(kClipRectangles, nullptr);
  } else {
    // No rectangle at all lets nothing through: an empty window.
    const GRect only = attribute->GetRectangle(0);
    SetClip(kClipRectangle, &only);
  }
  return TakeOutputError();
}

uint16_t GPcl5e::HandleClipToSingleRectangle(GClipToSingleRectangle* attribute) {
  if (!attribute) return 0;
  SetClip(kClipRectangle, attribute->GetRectangle());
  return TakeOutputError();
}

// Adds the window command to a text that is run later. The edges travel in the interpreter's
// registers, so these must not be overwritten before that text is run.
void GPcl5e::AppendClipWindow(RWCString& collected) {
  if (clipKind_ != kClipRectangle) {
    collected += "IW";
    windowWritten_ = kClipNone;
    return;
  }
  int32_t right = clipRight_;
  const GMedia* medium = DrawingMedium();
  if (IsPageBlock() && medium) {
    const int32_t originX = medium->GetPrintableOrigin()->x;
    const int32_t edge = originX + medium->GetPrintableExtent()->x;
    // A clip that reaches the right end of the printable extent is widened by the origin, if that
    // stays within the page less one origin. With an origin of 100, an extent of 4760 and a page
    // 5100 wide, a right edge of 4760 becomes 4860.
    if (right >= medium->GetPrintableExtent()->x && edge >= right &&
        edge <= medium->GetPageSize()->x - originX) {
      right = edge;
    }
  }
  int32_t* registers = Interpreter().registers;
  // Registers 2 to 5 are the C to F of the command text below.
  registers[2] = clipLeft_;
  registers[3] = clipTop_;
  registers[4] = right;
  registers[5] = clipBottom_;
  // The window's corners are the clip's first and last pixels: a window a
  // pixel wider on every side printed clipped fills 4 dots too wide.
  collected += "IW%fC%A0,%fD%A0,%fE1-%A0,%fF1-%A0";
  windowWritten_ = kClipRectangle;
}

// ------------------------------------------------------------ page state

void GPcl5e::ResetLineAndFillState() {
  drawFlags_ = kDrawPen;
  fillMode_ = 0;
  polygonFlags_ = 0;
  penWidth_ = 1;
  clipKind_ = kClipNone;
}

void GPcl5e::ResetGL2Path() {
  polygonFlags_ = 0;
  currentX_ = 0;
  currentY_ = 0;
  // WritePenWidth keeps widths from 0 to 32767, so -1 equals none of them and the next width is
  // sent.
  lastPenWidth_ = -1;
  ForgetPolygon();
  // GL/2 initialisation ends with "IW": a clip rectangle must be sent again.
  windowWritten_ = kClipNone;
  if (clipKind_ == kClipRectangle) pendingGL2_ |= kPendClipWindow;
}
