// GPostScript: vector graphics and the graphics state. Each drawing handler
// switches to page space and writes the operators of procedure set 0; inside
// a compound graphic (a path, or a poly-line handing its points on) the
// primitives only add to the path that the outermost one opens and paints.
#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "config/attrcomp.h"
#include "config/color.h"
#include "config/colorattr.h"
#include "config/enumattr.h"
#include "config/gpoint.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "jobstream/brush.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/graphic.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "postscript/pscript.h"
#include "rw/kmreal.h"

namespace {

// The value attribute that sets the device-transform flag.
constexpr uint32_t kDeviceTransformKey = 601;

// Chooses the operator DrawBox writes. The round rectangle has no case of its own there: it is the
// default.
enum BoxKind { kArc, kChord, kPie, kEllipse, kRoundRectangle };

const GPointListGraphic* PointList(GCommand* command) { return AsPointList(command); }

// The points of a list as x, y pairs for the emitters.
std::vector<int32_t> Pairs(const GShortPoint* points, uint32_t count) {
  // Points (1, 2) and (3, 4) become 1, 2, 3, 4. The emitters are given the number of points, which
  // is half the size of this vector.
  std::vector<int32_t> xy;
  xy.reserve(2 * static_cast<size_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    xy.push_back(points[i].x);
    xy.push_back(points[i].y);
  }
  return xy;
}

}  // namespace

// ----------------------------------------------------------------- helpers

void GPostScript::Open() {
  // Only the outermost graphic starts a path. A new path inside a compound one would throw away
  // what the outer graphic has gathered so far.
  if (!InCompound()) writer_->NewPath();
}

// Counterpart of Open, tested on the same condition, so the graphic that opened the path is also
// the one that paints it. The depth must be the same at both calls.
void GPostScript::PaintUnlessCompound() {
  if (!InCompound()) writer_->Paint();
}

// Records where the last graphic ended. HandlePolyBezier reads the record back to tell whether a
// curve has returned to its start, so it must be set after the points are written.
void GPostScript::SetCurrent(int32_t x, int32_t y) {
  currentX_ = Clamp16(x);
  currentY_ = Clamp16(y);
}

// Joins the result of a nested dispatch with the pending error. The passed code wins: code 5 with
// 7 pending returns 5, code 0 returns 7. The pending error is taken in both cases.
uint16_t GPostScript::Done(uint16_t code) {
  const uint16_t pending = TakePendingError();
  return code ? code : pending;
}

// ---------------------------------------------------------- box primitives

uint16_t GPostScript::HandleArc(GCommand* command) { return DrawBox(command, kArc); }
uint16_t GPostScript::HandleChord(GCommand* command) { return DrawBox(command, kChord); }
uint16_t GPostScript::HandlePie(GCommand* command) { return DrawBox(command, kPie); }
uint16_t GPostScript::HandleEllipse(GEllipseGraphic* graphic) { return DrawBox(graphic, kEllipse); }
uint16_t GPostScript::HandleRoundRectangle(GCommand* command) {
  return DrawBox(command, kRoundRectangle);
}

// Common route of the five box shapes: read the geometry, open a path, write one operator, paint
// unless nested. Both early returns come before Open, so a rejected shape leaves the path of an
// enclosing graphic as it was.
uint16_t GPostScript::DrawBox(GCommand* command, int32_t kind) {
  SelectCoordinateSpace(kPageSpace);
  const GPointListGraphic* shape = PointList(command);
  if (!shape) return TakePendingError();
  const GRect r = shape->GetBounds();
  // The printer scales a unit circle to the box: an empty box would divide
  // by zero there.
  if (r.left == r.right || r.top == r.bottom) return TakePendingError();
  // These two points matter to the arc, the chord and the pie only; the ellipse and the round
  // rectangle are written from the box.
  const GShortPoint s = shape->GetStartPoint();
  const GShortPoint e = shape->GetEndPoint();
  // An arc carries its direction as an operand, so its points keep the order start, end. A chord
  // or pie has no such operand: with direction 0 it is written from the end point to the start
  // point.
  const bool forward = shape->GetDirection() != 0 && kind != kArc;
  // Chord and pie take the start point first when the direction flag is set.
  const GShortPoint first = forward ? s : e;
  const GShortPoint second = forward ? e : s;
  GPSLibWriter& w = *writer_;
  Open();
  // Chords and pies choose their direction by the order of their points,
  // and the printer goes on with the direction the last arc left: one left
  // in the other direction is set back first, or the chord would take the
  // rest of the ellipse.
  if ((kind == kChord || kind == kPie) && arcDirection_ != 1) {
    // PostScript is postfix, so the operand goes out before its operator.
    w.WriteInt(1);
    w.WriteOperator(PSOp("a"), true);
    // Kept in step with what the printer was told: several chords in a row write the operator once
    // at most.
    arcDirection_ = 1;
  }
  switch (kind) {
    case kArc:
      // The arc leaves its direction behind in the printer, so it is recorded here. After an arc
      // with direction 0, the next chord or pie writes the operator above first.
      arcDirection_ = shape->GetDirection() != 0 ? 1 : 0;
      w.Arc(arcDirection_, s.x, s.y, e.x, e.y, r.left, r.top, r.right, r.bottom);
      break;
    case kChord:
      w.Chord(first.x, first.y, second.x, second.y, r.left, r.top, r.right, r.bottom);
      break;
    case kPie:
      w.Pie(first.x, first.y, second.x, second.y, r.left, r.top, r.right, r.bottom);
      break;
    case kEllipse:
      w.Ellipse(r.left, r.top, r.right, r.bottom);
      break;
    default: {
      const GShortPoint corner = shape->GetCornerSize();
      w.RoundRectangle(r.left, r.top, r.right, r.bottom, corner.x, corner.y);
      break;
    }
  }
  PaintUnlessCompound();
  // An arc leaves the recorded position alone; the other shapes put it on the left, top corner of
  // their box.
  if (kind != kArc) SetCurrent(r.left, r.top);
  return TakePendingError();
}

uint16_t GPostScript::HandleRectangle(GRectangleGraphic* graphic) {
  SelectCoordinateSpace(kPageSpace);
  const GPointListGraphic* shape = AsPointList(graphic);
  if (!shape) return TakePendingError();
  const GRect r = shape->GetBounds();
  // Computed in 32 bits: a box from -32768 to 32767 is 65535 wide, which a signed 16-bit number
  // can't hold.
  const int32_t width = int32_t(r.right) - r.left;
  const int32_t height = int32_t(r.bottom) - r.top;
  Open();
  // Inside a compound graphic the rectangle only joins the outer path. Outside, the Rectangle call
  // has to do the whole drawing, as no Paint follows it here.
  if (InCompound()) {
    writer_->RectanglePath(width, height, r.left, r.top);
  } else {
    writer_->Rectangle(width, height, r.left, r.top);
  }
  SetCurrent(r.left, r.top);
  return TakePendingError();
}

// ------------------------------------------------------------- point lists

uint16_t GPostScript::HandlePolygon(GPolygonGraphic* graphic) {
  SelectCoordinateSpace(kPageSpace);
  const GPointListGraphic* shape = AsPointList(graphic);
  if (!shape) return TakePendingError();
  const uint32_t n = shape->GetPointCount();
  const GShortPoint* points = shape->GetPointArray().points;
  Open();
  // For points A, B, C the move goes to A and the line list is A, B, C, so the first segment has
  // no length; closing the path then adds the edge from C back to A. An empty polygon adds nothing
  // but still reaches the paint step.
  if (n > 0 && points) {
    writer_->MoveLine(points[0].x, points[0].y);
    const std::vector<int32_t> xy = Pairs(points, n);
    writer_->PolyLine(xy.data(), n);
    SetCurrent(points[n - 1].x, points[n - 1].y);
    writer_->ClosePath();
  }
  PaintUnlessCompound();
  return TakePendingError();
}

uint16_t GPostScript::HandlePolyLine(GPolyLineGraphic* graphic) {
  SelectCoordinateSpace(kPageSpace);
  if (!graphic) return TakePendingError();
  // The start point is held apart from the point array, so the move takes it from here and LineTo
  // then adds the whole array.
  const GShortPoint start = graphic->GetStartPoint();
  Open();
  writer_->MoveLine(start.x, start.y);
  SetCurrent(start.x, start.y);
  // Raised so that the paint step at the end of LineTo holds back; otherwise the line would be
  // painted there and again below. Each increment needs its decrement before the handler returns,
  // or later graphics would count as nested and never be painted.
  ++CompoundDepth();
  LineTo(graphic);
  --CompoundDepth();
  PaintUnlessCompound();
  return TakePendingError();
}

// Opens no path, because a new path would drop the current point these lines start from. The paint
// step is the one inside LineTo.
uint16_t GPostScript::HandlePolyLineTo(GPolyLineToGraphic* graphic) {
  SelectCoordinateSpace(kPageSpace);
  LineTo(graphic);
  return TakePendingError();
}

// The continuation of a line: its points from the current point on.
void GPostScript::LineTo(const GPointListGraphic* shape) {
  // A null list returns without painting, while an empty one adds no lines but still goes on to
  // the paint step.
  if (!shape) return;
  const uint32_t n = shape->GetPointCount();
  const GShortPoint* points = shape->GetPointArray().points;
  if (n > 0 && points) {
    const std::vector<int32_t> xy = Pairs(points, n);
    writer_->PolyLine(xy.data(), n);
    SetCurrent(points[n - 1].x, points[n - 1].y);
  }
  PaintUnlessCompound();
}

uint16_t GPostScript::HandlePolyBezier(GPolyBezierGraphic* graphic) {
  SelectCoordinateSpace(kPageSpace);
  const GPointListGraphic* shape = AsPointList(graphic);
  if (!shape) return TakePendingError();
  Open();
  // Without a whole curve there is no move, and the recorded position stays where the last graphic
  // left it.
  if (shape->GetBezierCount() > 0) {
    const GShortPoint start = shape->GetStartPoint();
    writer_->MoveLine(start.x, start.y);
    SetCurrent(start.x, start.y);
    // Holds back the paint step inside BezierTo, as the same step does in HandlePolyLine, so that
    // the closing test below still finds the path unpainted.
    ++CompoundDepth();
    BezierTo(shape);
    --CompoundDepth();
    // BezierTo has recorded its last point, so equality means the curve came back to its start.
    // Closing the path makes PostScript join the two ends there instead of capping each of them.
    if (currentX_ == start.x && currentY_ == start.y) writer_->ClosePath();
  }
  PaintUnlessCompound();
  return TakePendingError();
}

uint16_t GPostScript::HandlePolyBezierTo(GPolyBezierToGraphic* graphic) {
  SelectCoordinateSpace(kPageSpace);
  BezierTo(graphic);
  return TakePendingError();
}

void GPostScript::BezierTo(const GPointListGraphic* shape) {
  if (!shape) return;
  // Whole curves only: a partial one would leave the operator short.
  const uint32_t n = shape->GetBezierCount() * 3;
  const GShortPoint* points = shape->GetPointArray().points;
  if (n > 0 && points) {
    // A curve takes two control points and an end point; it begins at the current point, which is
    // not in the list. Two curves therefore pass 6 points, or 12 numbers.
    const std::vector<int32_t> xy = Pairs(points, n);
    writer_->PolyBezier(xy.data(), n);
    SetCurrent(points[n - 1].x, points[n - 1].y);
  }
  PaintUnlessCompound();
}

uint16_t GPostScript::HandlePath(GPathGraphic* graphic) {
  SelectCoordinateSpace(kPageSpace);
  if (!graphic) return TakePendingError();
  Open();
  // A failing element doesn't cut the path short: the steps below still run on what was gathered,
  // and Done returns the code afterwards.
  const uint16_t failed = DispatchPathElements(graphic);
  // A nested path closes its own figure and leaves the painting to the outer graphic. An outermost
  // path that defines a clip is not painted either, since painting would use up the path
  // HandleClipToPath still needs.
  if (InCompound()) {
    if (graphic->IsClosed()) writer_->ClosePath();
  } else if (!IsDefiningClipPath()) {
    writer_->Paint();
  }
  return Done(failed);
}

// -------------------------------------------------------------- scan lines

uint16_t GPostScript::HandleBeginScan(GCommand*) {
  SelectCoordinateSpace(kPageSpace);
  SetInScan(true);
  return TakePendingError();
}

uint16_t GPostScript::HandleEndScan(GCommand*) {
  SetInScan(false);
  return TakePendingError();
}

uint16_t GPostScript::HandleScanLine(GCommand* command) {
  SelectCoordinateSpace(kPageSpace);
  const GPointListGraphic* line = PointList(command);
  // Point 0 gives the row in its y. From point 1 on, x and y are the start and end of one run on
  // that row, not a position, so a list of fewer than two points holds no run.
  if (!line || line->GetPointCount() < 2 || !line->GetPointArray().points) {
    return TakePendingError();
  }
  const GShortPoint* points = line->GetPointArray().points;
  const uint32_t n = line->GetPointCount();
  // The printer steps right from run to run: runs go in order, overlaps
  // merged and empty ones dropped, so that no skip is negative.
  std::vector<std::pair<int32_t, int32_t>> runs;
  runs.reserve(n - 1);
  for (uint32_t i = 1; i < n; ++i) {
    if (points[i].y > points[i].x) runs.emplace_back(points[i].x, points[i].y);
  }
  if (runs.empty()) return TakePendingError();
  // Pairs sort by start and then by end, which lets the loop compare each run with the last one
  // written only.
  std::sort(runs.begin(), runs.end());
  std::vector<int32_t> pairs;
  pairs.reserve(2 * runs.size());
  // Starting at the first run makes the first skip 0, since ScanLine gets that same x as its
  // origin.
  int32_t end = runs.front().first;
  int32_t start = runs.front().first;
  for (size_t i = 0; i < runs.size(); ++i) {
    int32_t from = std::max(runs[i].first, start);
    int32_t to = runs[i].second;
    // Runs 10-20, 15-25 and 30-40: the first gives skip 0, length 10; the second begins inside it
    // and stretches that length to 15; the third gives skip 5, length 10. The pairs 0, 15, 5, 10
    // go out from x 10.
    if (i > 0 && from <= end) {
      // Overlaps or touches the previous run: widen that one.
      if (to > end) {
        pairs.back() += to - end;
        end = to;
      }
      continue;
    }
    pairs.push_back(from - end);
    pairs.push_back(to - from);
    end = to;
    start = from;
  }
  writer_->ScanLine(runs.front().first, points[0].y, pairs.data(),
                    static_cast<uint32_t>(pairs.size() / 2));
  return TakePendingError();
}

// ---------------------------------------------------------------- clips

int32_t GPostScript::WriteClipRule(const GClip* clip) {
  // Called ahead of the clip operator, which takes the returned region code. A rule other than 0
  // or 1 is not written, so the printer keeps its last one; a region other than 1 counts as 0.
  const int32_t rule = clip->GetRule();
  if (rule == 0 || rule == 1) writer_->ClipMode(rule);
  const int32_t region = clip->GetRegion();
  return region == 1 ? 1 : 0;
}

uint16_t GPostScript::HandleClipToPage(GClipToPage* attribute) {
  SelectCoordinateSpace(kPageSpace);
  // A null attribute still resets the clip; it only has no pending mark to clear.
  writer_->InitClip();
  if (attribute) attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleClipToSingleRectangle(GClipToSingleRectangle* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (!attribute) return TakePendingError();
  const int32_t region = WriteClipRule(attribute);
  const GRect* r = attribute->GetRectangle();
  // The operands are region, width, height, left, top, not the four edges. With left 10, top 20,
  // right 110 and bottom 70, the last four are 100, 50, 10, 20.
  writer_->ClipRectangle(region, int32_t(r->right) - r->left, int32_t(r->bottom) - r->top, r->left,
                         r->top);
  attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleClipToRectangle(GClipToRectangle* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (!attribute) return TakePendingError();
  const int32_t region = WriteClipRule(attribute);
  // One rectangle has an operator of its own and several need a path. With none, only the rule has
  // been written and the clip area stays unchanged.
  const uint32_t n = attribute->GetCount();
  if (n == 1) {
    const GRect r = attribute->GetRectangle(0);
    writer_->ClipRectangle(region, int32_t(r.right) - r.left, int32_t(r.bottom) - r.top, r.left,
                           r.top);
  } else if (n > 1) {
    // All the rectangles go into one path and are clipped together. PostScript intersects
    // successive clips, so clipping to them one by one would leave just their common part.
    writer_->NewPath();
    for (uint32_t i = 0; i < n; ++i) {
      const GRect r = attribute->GetRectangle(i);
      writer_->RectanglePath(int32_t(r.right) - r.left, int32_t(r.bottom) - r.top, r.left, r.top);
    }
    writer_->ClipPath(region);
  }
  attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleClipToPath(GClipToPath* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (!attribute) return TakePendingError();
  const int32_t region = WriteClipRule(attribute);
  uint16_t code = 0;
  // Must be set before the dispatch: it tells HandlePath to leave the path unpainted, so that
  // ClipPath finds it.
  SetDefiningClipPath(true);
  if (GPathGraphic* path = attribute->GetPath()) code = path->DispatchTo(this);
  // Reached even when the path reports an error, as is the line that lowers the flag; a flag left
  // set would keep later paths from being painted.
  writer_->ClipPath(region);
  SetDefiningClipPath(false);
  attribute->SetPending(0);
  return Done(code);
}

// --------------------------------------------------------- brushes, pens

uint16_t GPostScript::HandleBrush(GBrush* attribute) {
  SelectCoordinateSpace(kPageSpace);
  uint16_t code = 0;
  if (attribute) {
    // The paint object writes itself through this one. A brush without paint writes no colour or
    // pattern, and the printer goes on with its last brush.
    if (GPaint* paint = attribute->GetPaint()) code = paint->ApplyToBrush(this);
    attribute->SetPending(0);
  }
  return Done(code);
}

uint16_t GPostScript::HandleNoBrush(GNoBrush* attribute) {
  SelectCoordinateSpace(kPageSpace);
  writer_->BrushNull();
  if (attribute) attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandlePen(GPen* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (!attribute) return TakePendingError();
  // The dash pattern persists in the graphics state. Without this empty one, a solid pen chosen
  // after a dashed one would still draw dashes.
  writer_->Dash(nullptr, 0);
  writer_->LineWidth(attribute->GetWidth());
  uint16_t code = 0;
  if (GPaint* paint = attribute->GetPaint()) code = paint->ApplyToPen(this);
  attribute->SetPending(0);
  return Done(code);
}

uint16_t GPostScript::HandleDashedPen(GDashedPen* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (!attribute) return TakePendingError();
  // The offset is not written: the printer starts each line's pattern anew.
  const uint16_t* dashes = attribute->GetDashes();
  // A missing dash array counts as an empty one, which gives a solid line.
  const uint32_t count = dashes ? attribute->GetDashCount() : 0;
  std::vector<int16_t> lengths(count);
  // The lengths go from unsigned to signed 16 bits. Without the clamp a dash of 40000 would become
  // -25536, and PostScript refuses negative dash lengths.
  for (uint32_t i = 0; i < count; ++i) lengths[i] = Clamp16(dashes[i]);
  writer_->Dash(lengths.data(), count);
  writer_->LineWidth(attribute->GetWidth());
  uint16_t code = 0;
  if (GPaint* paint = attribute->GetPaint()) code = paint->ApplyToPen(this);
  attribute->SetPending(0);
  return Done(code);
}

uint16_t GPostScript::HandleNoPen(GNoPen* attribute) {
  SelectCoordinateSpace(kPageSpace);
  writer_->PenNull();
  if (attribute) attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::SetBrushColor(GColorPaint* paint) {
  const GColor* color = paint ? paint->GetColor() : nullptr;
  // A missing paint or colour falls back to the default GRGBColor, so a colour is written in
  // either case.
  const GRGBColor rgb = color ? color->ToRGBColor() : GRGBColor();
  // The space is written ahead of the value because in PostScript selecting a colour space resets
  // the current colour.
  if (color_) {
    writer_->ColorSpace(1);
    writer_->BrushColor(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue());
  } else {
    writer_->ColorSpace(0);
    // The mask keeps the grey operand within 0 to 255.
    writer_->BrushGray(static_cast<int32_t>(gray_.Gray(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue()) & 0xFF));
  }
  return 0;
}

uint16_t GPostScript::SetPenColor(GColorPaint* paint) {
  const GColor* color = paint ? paint->GetColor() : nullptr;
  const GRGBColor rgb = color ? color->ToRGBColor() : GRGBColor();
  // The pen writes colour-space kind 1 in a grey job too.
  writer_->ColorSpace(1);
  if (color_) {
    writer_->PenColor(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue());
  } else {
    writer_->PenGray(static_cast<int32_t>(gray_.Gray(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue()) & 0xFF));
  }
  return 0;
}

uint16_t GPostScript::SetBrushPattern(GRasterPaint* paint) {
  // The second argument is 1 for the brush and 2 for the pen. If the download fails, the brush is
  // set to null rather than left at its previous paint. The method returns 0 either way; a pending
  // error comes out through Done in HandleBrush.
  if (DownloadPattern(paint, 1)) {
    writer_->BrushPattern();
  } else {
    writer_->BrushNull();
  }
  return 0;
}

uint16_t GPostScript::SetPenPattern(GRasterPaint* paint) {
  if (DownloadPattern(paint, 2)) {
    writer_->PenPattern(2);
  } else {
    writer_->PenNull();
  }
  return 0;
}

// -------------------------------------------------------- line attributes

uint16_t GPostScript::HandleCap(GCap* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (!attribute) return TakePendingError();
  static constexpr int32_t kCaps[] = {1, 2, 0};  // round, projecting square, butt
  const int32_t style = attribute->GetStyle();
  // The table is indexed by the attribute's style and holds PostScript's cap numbers, so style 2
  // writes 0. An unknown style writes nothing, yet its pending mark is cleared below.
  if (style >= 0 && style < 3) writer_->LineCap(kCaps[style]);
  attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleJoint(GJoint* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (!attribute) return TakePendingError();
  const int32_t style = attribute->GetStyle();
  // Unlike the caps, joint styles are passed on unmapped.
  if (style >= 0 && style <= 3) writer_->LineJoin(style);
  attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleMiterJoint(GMiterJoint* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (!attribute) return TakePendingError();
  const float limit = attribute->GetMiterLimit();
  // The printer refuses limits below 1; NaN and huge values would not
  // print as a number. Rounded off the pattern: the kernel-mode library
  // asks no float unit.
  const int32_t rounded =
      RealFinite(limit)
          ? static_cast<int32_t>(std::clamp<int64_t>(RoundOfBits(std::bit_cast<uint32_t>(limit)), 1, 32767))
          : 1;
  // A limit of 0.2 is written as 1, one of 100000 as 32767, and infinity as 1.
  writer_->MiterLimit(rounded);
  // Join 0 is PostScript's miter join, the only one the limit applies to, so this attribute
  // selects it as well.
  writer_->LineJoin(0);
  attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleFillMode(GFillMode* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (!attribute) return TakePendingError();
  const int32_t mode = attribute->GetMode();
  // The numbering is reversed: mode 0 is written as 1 and mode 1 as 0. Other modes leave the
  // printer's setting alone.
  if (mode == 0) writer_->FillMode(1);
  if (mode == 1) writer_->FillMode(0);
  attribute->SetPending(0);
  return TakePendingError();
}

// ------------------------------------------------------- other attributes

uint16_t GPostScript::HandleRasterOperation(GRasterOperation* attribute) {
  if (!attribute) return TakePendingError();
  if (attribute->GetValue() == 1) {
    const uint16_t op = attribute->GetOperation();
    // The word is split: the low byte is the operation and the top four bits decide the
    // transparency. 0xA0CC writes 204 and transparency 1, 0x00CC writes 204 and 0. With a value
    // other than 1 nothing is written.
    writer_->RasterOperation(op & 0xFF);
    writer_->Transparency((op & 0xF000) == 0xA000 ? 1 : 0);
  }
  attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleColorMap(GColorMap* attribute) {
  SelectCoordinateSpace(kPageSpace);
  // A colour map has no operator here; it is only marked as dealt with, and so is a halftone.
  if (attribute) attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleHalftone(GHalftone* attribute) {
  SelectCoordinateSpace(kPageSpace);
  if (attribute) attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleValueAttribute(GValueAttribute* attribute) {
  if (!attribute) return TakePendingError();
  // Nothing is written at this point: the flag is kept in the object. Attributes with other keys
  // have no effect beyond their cleared mark.
  if (attribute->GetKey() == kDeviceTransformKey) deviceSpaceFirst_ = attribute->IsTrue() ? 1 : 0;
  attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleStringAttribute(GStringAttribute* attribute) {
  if (attribute) attribute->SetPending(0);
  return TakePendingError();
}

uint16_t GPostScript::HandleEnumAttribute(GEnumAttribute* attribute) {
  if (attribute) attribute->ClearAllPending();
  return TakePendingError();
}

uint16_t GPostScript::HandleRangeAttribute(GRangeAttribute* attribute) {
  if (attribute) attribute->SetPending(0);
  return TakePendingError();
}
