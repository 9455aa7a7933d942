// GKestrel's vector output: shapes as PCL XL path operators, point lists as
// runs of relative segments (signed bytes where every delta is short, 16-bit
// values where not), pens, brushes, clips, line attributes and raster
// operations.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "config/color.h"
#include "jobstream/brush.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/graphic.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "jobstream/rpaint.h"
#include "pclxl/kestrel.h"
#include "pclxl/xlenc.h"
#include "rw/kmreal.h"
#include "services/osfactry.h"

namespace {

// NumberOfPoints is 16-bit; a longer run is written in pieces.
constexpr uint32_t kMaxRunPoints = 65535;
// PointType values as PCL XL numbers them: signed byte here, signed 16-bit below. WriteRun pairs
// the type with the data form, so the two have to change together.
constexpr uint8_t kPointsByte = 1;
constexpr uint8_t kPointsInt16 = 3;

enum BoxKind { kArcShape, kChordShape, kPieShape };

// Takes the difference in 32 bits. Two 16-bit coordinates can lie up to 65535 apart, so the
// subtraction has to happen before the range is tested.
bool Fits16(int32_t value) { return value >= INT16_MIN && value <= INT16_MAX; }

// Pieces that keep each part of a delta within 16 bits: a long line stays
// the same line instead of wrapping round.
uint32_t PiecesOf(int32_t dx, int32_t dy) {
  // The longer axis decides, rounded up: 32767 gives 1 piece, 40000 gives (40000 + 32766) / 32767
  // = 2, and 65535, the widest gap between two 16-bit coordinates, gives 3. A zero delta still
  // counts as 1, so a repeated point keeps its pair.
  const int32_t largest = std::max(std::abs(dx), std::abs(dy));
  return largest <= INT16_MAX ? 1 : static_cast<uint32_t>((largest + INT16_MAX - 1) / INT16_MAX);
}

// The delta pairs of one graphic, allocated once from the operating-system
// services and freed at the end.
class DeltaArray {
 public:
  // Data() stays null for zero values, for a byte count beyond 32 bits and for a failed
  // allocation, so callers test it before writing. The limit also lets WriteLinesTo narrow its
  // pair count to 32 bits without loss.
  explicit DeltaArray(uint64_t values) : factory_(GetOSFactory()) {
    if (values == 0 || values > UINT32_MAX / sizeof(uint16_t)) return;
    const size_t bytes = static_cast<size_t>(values) * sizeof(uint16_t);
    void* block = factory_ ? factory_->Allocate(bytes) : ::operator new(bytes, std::nothrow);
    data_ = static_cast<uint16_t*>(block);
  }
  // The block goes back the way it came: through the factory if there was one at construction,
  // otherwise through operator delete. factory_ is kept for this choice, and copying is disabled
  // so that a block is not freed twice.
  ~DeltaArray() {
    if (!data_) return;
    if (factory_) {
      factory_->Free(data_);
    } else {
      ::operator delete(data_);
    }
  }
  DeltaArray(const DeltaArray&) = delete;
  DeltaArray& operator=(const DeltaArray&) = delete;
  uint16_t* Data() const { return data_; }

 private:
  GOSFactory* factory_;
  uint16_t* data_ = nullptr;
};

// Deltas are stored as 16-bit patterns; this brings the sign back before a size test. 0xFFFF
// becomes -1, which is small, where the raw 65535 would look large.
int32_t Signed(uint16_t value) { return static_cast<int16_t>(value); }

}  // namespace

// ------------------------------------------------------------- painting

void GKestrel::PaintPath() {
  // The kinds tested in this method are set by the pen and brush handlers: 0 solid colour, 1 mask
  // pattern, 2 other pattern, 3 none. A mask brush under transparency with no pen is painted by
  // PaintMaskInPasses, which calls back for the plain paint operator.
  if (PaintsMaskInPasses(true)) {
    PaintMaskInPasses([this] { XLPaintPath(stream_); });
    return;
  }
  const bool opaqueBrush = brushKind_ == 0 || brushKind_ == 2;
  // The pen decides only when there is no brush. With a brush present, the brush's kind alone
  // settles whether the paint is opaque.
  const bool opaquePen = brushKind_ == 3 && (penKind_ == 0 || penKind_ == 2);
  // In transparent mode PCL XL leaves white source and paint pixels undrawn, so a white solid fill
  // would vanish. The modes go to opaque (0) around this one paint and back to transparent (1),
  // matching transparency_ for the shapes that follow.
  if (transparency_ != 0 && (opaqueBrush || opaquePen)) {
    XLSetPaintTxMode(stream_, 0);
    XLSetSourceTxMode(stream_, 0);
    XLPaintPath(stream_);
    XLSetPaintTxMode(stream_, 1);
    XLSetSourceTxMode(stream_, 1);
    return;
  }
  XLPaintPath(stream_);
}

namespace {

// An uncompressed palette image, whose colours Remapped can change.
bool Remappable(const GBitmap& bitmap) {
  // The limits are what Remapped relies on: it copies the pixel bytes as they are and changes just
  // the palette, which works for indexed, uncompressed data in a single plane.
  const GPaletteTable* palette = bitmap.GetPalette();
  return !bitmap.IsNull() && palette && palette->GetCount() != 0 && !bitmap.IsCompressed() &&
         bitmap.GetPlanes() == 1 && bitmap.GetStoredBitsPerPixel() <= 8 && bitmap.GetData();
}

// The mask pattern with its palette remapped: white entries to clear, the
// others to ink, or kept when ink is null. Null for a pattern that is not
// Remappable.
GBitmap Remapped(const GBitmap& bitmap, const GRGBColor* ink, const GRGBColor& clear) {
  if (!Remappable(bitmap)) return GBitmap();
  const GPaletteTable* palette = bitmap.GetPalette();
  std::vector<GRGBColor> colors;
  for (uint32_t i = 0; i < palette->GetCount(); ++i) {
    const GRGBColor own = palette->At(i)->ToRGBColor();
    // White means exactly 255, 255, 255. A near-white entry such as 254, 255, 255 counts as ink.
    const bool white = own.GetRed() == 255 && own.GetGreen() == 255 && own.GetBlue() == 255;
    colors.push_back(white ? clear : ink ? *ink : own);
  }
  // The pointers are taken after colors has its final size. Taken inside the loop above, they
  // would dangle as soon as push_back moved the vector's storage.
  std::vector<const GColor*> entries;
  for (const GRGBColor& c : colors) entries.push_back(&c);
  GBitmapDescription d;
  d.ownsData = 1;
  d.dataSize = bitmap.GetDataSize();
  // The pixels are copied, so the new bitmap does not share the original's data block. A failed
  // allocation gives the same null bitmap as a pattern that is not Remappable.
  d.data = new (std::nothrow) uint8_t[d.dataSize];
  if (!d.data) return GBitmap();
  std::copy(bitmap.GetData(), bitmap.GetData() + d.dataSize, d.data);
  d.rowAlignment = bitmap.GetRowAlignment();
  d.bounds = bitmap.GetBounds();
  d.bitsPerPixel = bitmap.GetStoredBitsPerPixel();
  d.componentOrder = bitmap.GetComponentOrder();
  d.palette = new (std::nothrow) GPaletteTable(entries);
  d.bottomUp = bitmap.IsBottomUp();
  d.segmentStep = bitmap.GetSegmentStep();
  d.rowsPerSegment = bitmap.GetRowsPerSegment();
  return GBitmap(d);
}

}  // namespace

// The pen matters only for a path, because painting a path also strokes it and the stroke would be
// drawn in both passes. brushPattern_ is the copy SetPattern keeps; it is null when that copy
// could not be allocated.
bool GKestrel::PaintsMaskInPasses(bool path) const {
  if (transparency_ == 0 || brushKind_ != 1 || (path && penKind_ != 3) || !brushPattern_) return false;
  return Remappable(static_cast<GRasterPaint*>(brushPattern_.Get())->GetBitmap());
}

// Draws a mask pattern without relying on the transparent modes: one pass blackens the page under
// the ink, the next adds the ink's colour. draw runs once per pass whose pattern could be
// selected, so it must be repeatable. Callers check PaintsMaskInPasses first, since brushPattern_
// is used here untested.
void GKestrel::PaintMaskInPasses(const std::function<void()>& draw) {
  auto* paint = static_cast<GRasterPaint*>(brushPattern_.Get());
  const GBitmap own = paint->GetBitmap();
  const GRGBColor black(0, 0, 0, 255), white(255, 255, 255, 255);
  constexpr uint8_t kPageAndPattern = 0xA0, kPageOrPattern = 0xFA;
  // Both passes need the white and black pattern pixels to take part in the raster operation, so
  // the modes are opaque until the end.
  XLSetPaintTxMode(stream_, 0);
  XLSetSourceTxMode(stream_, 0);
  // Per channel, with page 0xC0 and ink 0x40: under ink, 0xC0 AND 0x00 is 0x00, then 0x00 OR 0x40
  // is 0x40. Under a white entry, 0xC0 AND 0xFF is 0xC0, then 0xC0 OR 0x00 is 0xC0, so the page
  // shows through. The order matters: an OR on the unblackened page would mix the two colours.
  const struct {
    GBitmap pattern;
    uint8_t rop;
  } passes[] = {{Remapped(own, &black, white), kPageAndPattern}, {Remapped(own, nullptr, black), kPageOrPattern}};
  for (const auto& pass : passes) {
    GRasterPaint holder(pass.pattern, paint->IsHatch(), paint->IsMask());
    // SelectPattern rather than SetPattern: the latter would replace brushPattern_, which paint
    // still points into, and overwrite brushKind_.
    if (!SelectPattern(&holder, false)) continue;
    XLSetROP(stream_, pass.rop);
    draw();
  }
  // The brush as the graphics state has it.
  SelectPattern(paint, false);
  // rop_ still holds what HandleRasterOperation last stored, as the passes write their operations
  // straight to the stream. The modes return to 1 because this route is taken only while
  // transparency_ is on.
  XLSetROP(stream_, rop_);
  XLSetPaintTxMode(stream_, 1);
  XLSetSourceTxMode(stream_, 1);
}

// Inside a compound the shape is added to the path already begun; a new path here would throw away
// the elements before it.
void GKestrel::StartShape() {
  if (!InCompound()) XLNewPath(stream_);
}

// The counterpart of StartShape. A shape in a compound is left for the enclosing path to paint,
// and one that defines a clip stays unpainted so that HandleClipToPath can turn the path into the
// clip.
void GKestrel::FinishShape() {
  if (!InCompound() && !IsDefiningClipPath()) PaintPath();
}

// ------------------------------------------------------------ relative runs

void GKestrel::WriteRun(const uint16_t* deltas, uint32_t points, bool small, uint32_t step) {
  while (points > 0) {
    // The limit is rounded down to whole segments. 65535 is 3 * 21845, so it holds for both steps:
    // 70000 line points go out as 65535 and then 4465.
    const uint32_t n = std::min(points, kMaxRunPoints - kMaxRunPoints % step);
    const uint8_t type = small ? kPointsByte : kPointsInt16;
    if (step == 3) {
      XLBezierRelPathPoints(stream_, static_cast<uint16_t>(n), type);
    } else {
      XLLineRelPathPoints(stream_, static_cast<uint16_t>(n), type);
    }
    if (small) {
      // The low byte of each value: a signed byte for a small delta.
      XLWriteDataLength32(stream_, 2 * n);
      XLWriteBytesFrom16(stream_, deltas, 2 * n);
    } else {
      XLWriteEmbeddedData16(stream_, deltas, 2 * n);
    }
    deltas += 2 * size_t(n);
    points -= n;
  }
}

// Splits the pairs into runs of bytes and of 16-bit values. As each run costs an operator of its
// own, a short small stretch between large deltas stays in the 16-bit run. With step 1 and 2
// large, 7 small and 1 large delta, the output is 2 points as 16-bit, 7 as bytes and 1 as 16-bit.
void GKestrel::WriteRelativeRuns(const uint16_t* deltas, uint32_t points, uint32_t step) {
  enum { kLarge, kTentative, kSmall } state = kLarge;
  uint32_t runStart = 0;
  uint32_t runLength = 0;
  uint32_t mark = 0;
  uint32_t markLength = 0;
  // Small points after which a tentative stretch becomes a run of its own.
  constexpr uint32_t kGiveUp = 6;
  const auto emit = [&](uint32_t start, uint32_t length, bool small) {
    if (length > 0) WriteRun(deltas + 2 * size_t(start), length, small, step);
  };
  for (uint32_t i = 0; i + step <= points; i += step) {
    const uint16_t* d = deltas + 2 * size_t(i);
    // A curve is judged as a whole, all three of its pairs together, since its points cannot be
    // divided between two runs.
    const bool small = step == 3 ? IsSmallSegment(d) : IsSmallDelta(Signed(d[0]), Signed(d[1]));
    switch (state) {
      case kLarge:
        // The first small segment only marks a possible split. mark is where the byte run would
        // start, and markLength is how much of the current run comes before it.
        if (small) {
          mark = i;
          markLength = runLength;
          state = kTentative;
        }
        runLength += step;
        break;
      case kTentative:
        runLength += step;
        // The small stretch ended too soon. Its points are already counted in runLength, so they
        // simply stay part of the 16-bit run.
        if (!small) {
          // Six small points in a row settle it, which is six lines or two curves. What came
          // before the mark is written as 16-bit and the run restarts at the mark. The equality
          // test is met exactly because 6 is a multiple of both steps.
          state = kLarge;
        } else if (i + step - mark == kGiveUp) {
          emit(runStart, markLength, false);
          runStart = mark;
          runLength = kGiveUp;
          state = kSmall;
        }
        break;
      case kSmall:
        if (small) {
          runLength += step;
        } else {
          // One large delta ends a byte run at once, as it cannot be held in a byte.
          emit(runStart, runLength, true);
          runStart = i;
          runLength = step;
          state = kLarge;
        }
        break;
    }
  }
  // A list that ends while still tentative goes out as bytes only if the stretch began at the
  // first point, for then nothing large precedes it: 4 small points in total make one byte run.
  // Otherwise the tail shares a run with large deltas and stays 16-bit.
  const bool small = state == kSmall || (state == kTentative && mark == 0);
  emit(runStart, runLength, small);
}

// Goes over the points twice, first to count the pairs and then to fill them, so both passes must
// split lines by the same PiecesOf. The stream's cursor must already be at from. The current
// position moves on only when the lines were written.
void GKestrel::WriteLinesTo(const GShortPoint* points, uint32_t count, GShortPoint from,
                            bool withFirst) {
  uint64_t pairs = withFirst ? 1 : 0;
  GShortPoint last = from;
  for (uint32_t i = 0; i < count; ++i) {
    pairs += PiecesOf(int32_t(points[i].x) - last.x, int32_t(points[i].y) - last.y);
    last = points[i];
  }
  if (pairs == 0) return;
  DeltaArray deltas(2 * pairs);
  uint16_t* out = deltas.Data();
  if (!out) {
    // No room for the runs: the shape is left without its points.
    return;
  }
  // A zero delta repeats the starting point as the first pair, so a polygon of a single point
  // still has a segment.
  if (withFirst) {
    *out++ = 0;
    *out++ = 0;
  }
  last = from;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t dx = int32_t(points[i].x) - last.x;
    const int32_t dy = int32_t(points[i].y) - last.y;
    const int32_t pieces = static_cast<int32_t>(PiecesOf(dx, dy));
    // Each piece is the difference of two rounded running totals, so the pieces add up to the
    // exact delta and no rounding error builds up. A dx of 65533 in 2 pieces gives 32766 and then
    // 32767.
    for (int32_t k = 0; k < pieces; ++k) {
      *out++ = static_cast<uint16_t>(dx * (k + 1) / pieces - dx * k / pieces);
      *out++ = static_cast<uint16_t>(dy * (k + 1) / pieces - dy * k / pieces);
    }
    last = points[i];
  }
  WriteRelativeRuns(deltas.Data(), static_cast<uint32_t>(pairs), 1);
  currentX_ = last.x;
  currentY_ = last.y;
}

// Continues from the current position, which callers must have set to match the stream's cursor.
// Unlike lines, a curve that is too long for 16-bit deltas is not split but written with absolute
// coordinates.
void GKestrel::WriteBeziersTo(const GShortPoint* points, uint32_t segments) {
  if (segments == 0) return;
  DeltaArray deltas(6 * uint64_t(segments));
  if (!deltas.Data()) return;
  uint16_t* const first = deltas.Data();
  uint16_t* out = first;
  int32_t x = currentX_;
  int32_t y = currentY_;
  // Segments whose control points lie further than 16 bits from their
  // start go out absolute; the relative runs stop around them.
  const auto flush = [&] {
    // Resetting out reuses the buffer after the pairs are written. With nothing collected,
    // WriteRelativeRuns writes nothing, so flushing twice in a row does no harm.
    WriteRelativeRuns(first, static_cast<uint32_t>((out - first) / 2), 3);
    out = first;
  };
  for (uint32_t s = 0; s < segments; ++s) {
    const GShortPoint* p = points + 3 * size_t(s);
    bool fits = true;
    // The three control points are all measured from the start of their segment, not from one
    // another, and one that is out of reach sends the whole segment out absolute.
    for (int k = 0; k < 3; ++k) fits = fits && Fits16(p[k].x - x) && Fits16(p[k].y - y);
    if (fits) {
      for (int k = 0; k < 3; ++k) {
        *out++ = static_cast<uint16_t>(p[k].x - x);
        *out++ = static_cast<uint16_t>(p[k].y - y);
      }
    } else {
      // The collected curves have to go out first, or this one would be drawn ahead of those that
      // lead up to it.
      flush();
      XLBezierPathS16(stream_, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
    }
    // The end point starts the next segment, whichever form this one took.
    x = p[2].x;
    y = p[2].y;
  }
  flush();
  currentX_ = static_cast<int16_t>(x);
  currentY_ = static_cast<int16_t>(y);
}

// ------------------------------------------------------------- point lists

uint16_t GKestrel::HandlePolygon(GPolygonGraphic* graphic) {
  if (!graphic || !stream_) return TakePendingCode();
  StartShape();
  const uint32_t count = graphic->GetPointCount();
  if (count == 0) return TakePendingCode();
  const GShortPoint* points = graphic->GetPointArray().points;
  // The relative runs count from the cursor, so it is placed on the first point before
  // WriteLinesTo is given the rest.
  XLSetCursorS16(stream_, points[0].x, points[0].y);
  WriteLinesTo(points + 1, count - 1, points[0], true);
  XLCloseSubPath(stream_);
  FinishShape();
  return TakePendingCode();
}

uint16_t GKestrel::HandlePolyLine(GPolyLineGraphic* graphic) {
  if (!graphic || !stream_) return TakePendingCode();
  StartShape();
  const GShortPoint start = graphic->GetStartPoint();
  XLSetCursorS16(stream_, start.x, start.y);
  // Recorded before the lines are written, so that the position is right even if the list is empty
  // and WriteLinesTo returns early.
  currentX_ = start.x;
  currentY_ = start.y;
  ++CompoundDepth();
  WriteLinesTo(graphic->GetPointArray().points, graphic->GetPointCount(), start, false);
  --CompoundDepth();
  FinishShape();
  return TakePendingCode();
}

// Begins no path and sets no cursor: the lines go on from the position the previous shape left in
// currentX_ and currentY_.
uint16_t GKestrel::HandlePolyLineTo(GPolyLineToGraphic* graphic) {
  if (!graphic || !stream_) return TakePendingCode();
  WriteLinesTo(graphic->GetPointArray().points, graphic->GetPointCount(), {currentX_, currentY_},
               false);
  FinishShape();
  return TakePendingCode();
}

uint16_t GKestrel::HandlePolyBezier(GPolyBezierGraphic* graphic) {
  if (!graphic || !stream_) return TakePendingCode();
  StartShape();
  if (graphic->GetBezierCount() > 0) {
    const GShortPoint start = graphic->GetStartPoint();
    XLSetCursorS16(stream_, start.x, start.y);
    currentX_ = start.x;
    currentY_ = start.y;
    ++CompoundDepth();
    WriteBeziersTo(graphic->GetPointArray().points, graphic->GetBezierCount());
    --CompoundDepth();
  }
  FinishShape();
  return TakePendingCode();
}

// Like HandlePolyLineTo, this extends what is already there; WriteBeziersTo reads the starting
// point from the current position.
uint16_t GKestrel::HandlePolyBezierTo(GPolyBezierToGraphic* graphic) {
  if (!graphic || !stream_) return TakePendingCode();
  WriteBeziersTo(graphic->GetPointArray().points, graphic->GetBezierCount());
  FinishShape();
  return TakePendingCode();
}

// ------------------------------------------------------------------ boxes

uint16_t GKestrel::HandleRectangle(GRectangleGraphic* graphic) {
  if (!graphic || !stream_) return TakePendingCode();
  const GRect r = graphic->GetBounds();
  StartShape();
  XLRectanglePathS16(stream_, r.left, r.top, r.right, r.bottom);
  // The recorded position becomes the top left corner of the box, and a following PolyLineTo or
  // PolyBezierTo measures its first delta from there. Ellipses, round rectangles, chords and pies
  // do the same.
  currentX_ = r.left;
  currentY_ = r.top;
  FinishShape();
  return TakePendingCode();
}

uint16_t GKestrel::HandleEllipse(GEllipseGraphic* graphic) {
  if (!graphic || !stream_) return TakePendingCode();
  const GRect r = graphic->GetBounds();
  StartShape();
  XLEllipsePathS16(stream_, r.left, r.top, r.right, r.bottom);
  currentX_ = r.left;
  currentY_ = r.top;
  FinishShape();
  return TakePendingCode();
}

uint16_t GKestrel::HandleRoundRectangle(GCommand* command) {
  const GPointListGraphic* shape = AsPointList(command);
  if (!shape || !stream_) return TakePendingCode();
  const GRect r = shape->GetBounds();
  const GShortPoint corner = shape->GetCornerSize();
  StartShape();
  // The corner's size as a magnitude: a negative one would wrap to a huge
  // unsigned dimension.
  XLRoundRectanglePathS16(stream_, r.left, r.top, r.right, r.bottom,
                          static_cast<uint16_t>(std::abs(int32_t(corner.x))),
                          static_cast<uint16_t>(std::abs(int32_t(corner.y))));
  currentX_ = r.left;
  currentY_ = r.top;
  FinishShape();
  return TakePendingCode();
}

uint16_t GKestrel::HandleArc(GCommand* command) { return BoxShape(command, kArcShape); }
uint16_t GKestrel::HandleChord(GCommand* command) { return BoxShape(command, kChordShape); }
uint16_t GKestrel::HandlePie(GCommand* command) { return BoxShape(command, kPieShape); }

uint16_t GKestrel::BoxShape(GCommand* command, int32_t kind) {
  const GPointListGraphic* shape = AsPointList(command);
  if (!shape || !stream_) return TakePendingCode();
  const GRect r = shape->GetBounds();
  GShortPoint start = shape->GetStartPoint();
  GShortPoint end = shape->GetEndPoint();
  const bool forwards = shape->GetDirection() != 0;
  if (kind != kArcShape) {
    // The chord and pie operators are given no direction, so a backward shape is written with its
    // ends exchanged, which covers the same part of the ellipse. The arc operator takes the
    // direction as its last argument and needs no exchange.
    if (!forwards) std::swap(start, end);
    StartShape();
    if (kind == kChordShape) {
      XLChordPathS16(stream_, r.left, r.top, r.right, r.bottom, start.x, start.y, end.x, end.y);
    } else {
      XLPiePathS16(stream_, r.left, r.top, r.right, r.bottom, start.x, start.y, end.x, end.y);
    }
    currentX_ = r.left;
    currentY_ = r.top;
    FinishShape();
    return TakePendingCode();
  }
  // An arc of a box without width or height has no ellipse to follow.
  if (r.right == r.left || r.bottom == r.top) return TakePendingCode();
  StartShape();
  XLArcPathS16(stream_, r.left, r.top, r.right, r.bottom, start.x, start.y, end.x, end.y,
               forwards ? 1 : 0);
  // The pen ends on the ellipse, in the direction of the end point. Single
  // precision, each step the float's own (an exact double narrowed once),
  // and the shared arc tangent, sine and cosine (kmdouble.h): both
  // libraries end the pen on the same point, without the float unit.
  const auto f = [](KMDouble v) { return RealExact(RealOfExact(v)); };
  const KMDouble width = RealExact(RealOfInteger(int32_t(r.right) - r.left));
  const KMDouble height = RealExact(RealOfInteger(int32_t(r.bottom) - r.top));
  const KMDouble rx = f(width * 0.5);
  // Half the height, reached by way of rx: a box 100 wide and 50 high gives rx = 50 and ry = 50 *
  // 50 / 100 = 25.
  const KMDouble ry = f(f(rx * height) / width);
  const KMDouble cx = f(KMDouble(r.left) + rx);
  const KMDouble cy = f(KMDouble(r.top) + f(height * 0.5));
  const KMDouble ex = end.x;
  const KMDouble ey = end.y;
  KMDouble angle = 0;
  if (ex == cx) {
    angle = ey < cy ? KMDouble(90) : KMDouble(-90);
  } else {
    angle = f(f(KMAtanDouble(f(f(ey - cy) / f(ex - cx)))) * static_cast<double>(57.29578f));
    if (cx > ex && end.y >= 0) {
      angle = f(angle + 180);
    } else if (cx < ex && end.y < 0) {
      angle = f(angle + 360);
    }
  }
  constexpr KMDouble kPerDegree = static_cast<double>(0.01745329f);
  const KMDouble px = f(cx + f(rx * f(KMCosDouble(f(-angle * kPerDegree)))));
  const KMDouble py = f(cy + f(ry * f(KMSinDouble(f(angle * kPerDegree)))));
  // The range is tested before the conversion, as narrowing an outlying value to 16 bits would
  // wrap it to the other side of the page. Within range the fraction is cut off towards zero.
  const auto clamped = [](KMDouble v) {
    if (v < -32768) return int16_t{-32768};
    if (32767 < v) return int16_t{32767};
    return static_cast<int16_t>(KMTruncToInt32(v));
  };
  currentX_ = clamped(px);
  currentY_ = clamped(py);
  FinishShape();
  return TakePendingCode();
}

// ------------------------------------------------------------------- paths

uint16_t GKestrel::HandlePath(GPathGraphic* graphic) {
  if (!graphic || !stream_) return TakePendingCode();
  if (!InCompound()) XLNewPath(stream_);
  const uint16_t failed = DispatchPathElements(graphic);
  if (InCompound()) {
    if (graphic->IsClosed()) XLCloseSubPath(stream_);
  } else if (!IsDefiningClipPath()) {
    PaintPath();
  }
  // The pending code is taken even when an element failed, but the element's own code is the one
  // returned.
  const uint16_t code = TakePendingCode();
  return failed ? failed : code;
}

// ------------------------------------------------------------------- clips

int32_t GKestrel::GetClipMode(int32_t rule) {
  if (rule == GClip::kEvenOdd) return 1;
  if (rule == GClip::kWinding) return 0;
  return -1;
}

// 0 is the interior and 1 the exterior; a value other than kOutside is taken as the interior.
uint8_t GKestrel::GetClipRegion(int32_t region) { return region == GClip::kOutside ? 1 : 0; }

void GKestrel::WriteClipMode(int32_t rule) {
  const int32_t mode = GetClipMode(rule);
  if (mode >= 0) XLSetClipMode(stream_, static_cast<uint8_t>(mode));
}

uint16_t GKestrel::HandleClipToPage(GClipToPage* attribute) {
  if (attribute) attribute->SetPending(0);
  if (stream_) XLSetClipToPage(stream_);
  ClipToPrintable(false);
  return TakePendingCode();
}

uint16_t GKestrel::HandleClipToPath(GClipToPath* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  if (!stream_) return TakePendingCode();
  // The earlier value is saved and put back instead of being cleared, so a clip met while another
  // is being defined does not end the outer definition.
  const bool wasDefining = IsDefiningClipPath();
  // While this is set, FinishShape and HandlePath leave the path unpainted. It has to be on before
  // the path is dispatched, or the clip's outline would be printed.
  SetDefiningClipPath(true);
  WriteClipMode(attribute->GetRule());
  uint16_t failed = 0;
  if (GPathGraphic* path = attribute->GetPath()) failed = path->DispatchTo(this);
  XLSetClipReplace(stream_, GetClipRegion(attribute->GetRegion()));
  ClipToPrintable(false);
  SetDefiningClipPath(wasDefining);
  const uint16_t code = TakePendingCode();
  return failed ? failed : code;
}

uint16_t GKestrel::HandleClipToRectangle(GClipToRectangle* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  if (!stream_) return TakePendingCode();
  WriteClipMode(attribute->GetRule());
  const uint8_t region = GetClipRegion(attribute->GetRegion());
  const uint32_t count = attribute->GetCount();
  // One rectangle has an operator of its own; several are gathered into a path that becomes the
  // clip. Under the even-odd rule an area covered by two of them falls outside. An empty list
  // leaves the clip as it was.
  if (count == 1) {
    const GRect r = attribute->GetRectangle(0);
    XLSetClipRectangleS16(stream_, r.left, r.top, r.right, r.bottom, region);
  } else if (count > 1) {
    XLNewPath(stream_);
    for (uint32_t i = 0; i < count; ++i) {
      const GRect r = attribute->GetRectangle(i);
      XLRectanglePathS16(stream_, r.left, r.top, r.right, r.bottom);
    }
    XLSetClipReplace(stream_, region);
  }
  if (count > 0) ClipToPrintable(false);
  return TakePendingCode();
}

uint16_t GKestrel::HandleClipToSingleRectangle(GClipToSingleRectangle* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  if (!stream_) return TakePendingCode();
  WriteClipMode(attribute->GetRule());
  const GRect* r = attribute->GetRectangle();
  XLSetClipRectangleS16(stream_, r->left, r->top, r->right, r->bottom,
                        GetClipRegion(attribute->GetRegion()));
  ClipToPrintable(false);
  return TakePendingCode();
}

// ------------------------------------------------------ pens and brushes

uint16_t GKestrel::HandlePen(GPen* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  if (!stream_) return TakePendingCode();
  // Dashing belongs to the graphics state, so without this a plain pen would inherit the dashes of
  // an earlier HandleDashedPen.
  XLSetLineSolid(stream_, 0);
  WritePenWidth(attribute->GetWidth());
  uint16_t failed = 0;
  if (GPaint* paint = attribute->GetPaint()) failed = paint->ApplyToPen(this);
  const uint16_t code = TakePendingCode();
  return failed ? failed : code;
}

// The top is held as well: 70000 becomes 65535, where a bare cast would give 4464.
void GKestrel::WritePenWidth(int32_t width) {
  // A negative width from a stored page would wrap to a huge one.
  XLSetPenWidth(stream_, static_cast<uint16_t>(std::clamp<int32_t>(width, 0, 0xFFFF)));
}

uint16_t GKestrel::HandleDashedPen(GDashedPen* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  if (!stream_) return TakePendingCode();
  // The operator's count is 16-bit, so entries past 65535 are left out.
  const uint32_t count = std::min<uint32_t>(attribute->GetDashCount(), 0xFFFF);
  if (count == 0 || !attribute->GetDashes()) {
    // An empty dash list is no pattern at all: the line is solid.
    XLSetLineSolid(stream_, 0);
  } else {
    XLSetLineDashOffset(stream_, attribute->GetDashes(), static_cast<uint16_t>(count),
                        static_cast<uint16_t>(attribute->GetDashOffset()));
  }
  WritePenWidth(attribute->GetWidth());
  uint16_t failed = 0;
  if (GPaint* paint = attribute->GetPaint()) failed = paint->ApplyToPen(this);
  const uint16_t code = TakePendingCode();
  return failed ? failed : code;
}

uint16_t GKestrel::HandleNoPen(GNoPen* attribute) {
  if (attribute) attribute->SetPending(0);
  // Recorded even without a stream. PaintPath and PaintsMaskInPasses read kind 3 as no pen, which
  // is what lets a mask brush be painted in passes.
  penKind_ = 3;
  if (stream_) XLSetPenSourceNull(stream_);
  return TakePendingCode();
}

uint16_t GKestrel::HandleBrush(GBrush* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  uint16_t failed = 0;
  if (GPaint* paint = attribute->GetPaint(); paint && stream_) failed = paint->ApplyToBrush(this);
  const uint16_t code = TakePendingCode();
  return failed ? failed : code;
}

uint16_t GKestrel::HandleNoBrush(GNoBrush* attribute) {
  if (attribute) attribute->SetPending(0);
  brushKind_ = 3;
  if (stream_) XLSetBrushSourceNull(stream_);
  return TakePendingCode();
}

// The kind is set before the checks, so it changes even if no colour can be written. brushPattern_
// is not cleared here; kind 0 is enough to keep PaintsMaskInPasses from using it.
uint16_t GKestrel::SetSolid(GColorPaint* paint, bool pen) {
  (pen ? penKind_ : brushKind_) = 0;
  const GColor* color = paint ? paint->GetColor() : nullptr;
  if (!color || !stream_) return TakePendingCode();
  const GRGBColor rgb = color->ToRGBColor();
  const uint8_t r = rgb.GetRed();
  const uint8_t g = rgb.GetGreen();
  const uint8_t b = rgb.GetBlue();
  if (IsColor()) {
    // The colour space comes first because the source's components are read in it: 2 is RGB with
    // three values, 1 is gray with one.
    XLSetColorSpace(stream_, 2);
    if (pen) {
      XLSetPenSourceRGB(stream_, r, g, b);
    } else {
      XLSetBrushSourceRGB(stream_, r, g, b);
    }
  } else {
    XLSetColorSpace(stream_, 1);
    const auto level = static_cast<uint8_t>(gray_.Gray(r, g, b) & 0xFF);
    if (pen) {
      XLSetPenSourceGray(stream_, level);
    } else {
      XLSetBrushSourceGray(stream_, level);
    }
  }
  return TakePendingCode();
}

uint16_t GKestrel::SetPattern(GRasterPaint* paint, bool pen) {
  (pen ? penKind_ : brushKind_) = paint && paint->IsMask() ? 1 : 2;
  // The copy lets PaintMaskInPasses select the brush again later without the caller's object. Pens
  // need none, as only brushes are painted in passes.
  if (!pen) brushPattern_.Reset(paint ? new (std::nothrow) GRasterPaint(*paint) : nullptr);
  if (stream_) SelectPattern(paint, pen);
  return TakePendingCode();
}

bool GKestrel::SelectPattern(GRasterPaint* paint, bool pen) {
  // Pens and brushes share pattern 1, defined right before it is chosen.
  // On a scaled page both go without the scale, so that the pattern's
  // size is in whole device dots (PCL XL fixes it as it is chosen).
  constexpr int16_t kPatternId = 1;
  const float sx = placedScale_[0];
  const float sy = placedScale_[1];
  // The placement is rewritten only for a scale that is finite, not zero and other than 1 by 1; in
  // other cases there is nothing to take off.
  const bool unscale = placementScaled_ && RealFinite(sx) && RealFinite(sy) && !RealIsZero(sx) &&
                       !RealIsZero(sy) && (!RealIsOne(sx) || !RealIsOne(sy));
  if (unscale) WritePlacement(false);
  const bool drawn = DrawBitmap(paint, kPatternId) == 1;
  // If the bitmap could not be defined, the source is set to none. Choosing pattern 1 regardless
  // could bring back whatever was last defined under that number.
  if (pen) {
    drawn ? XLSetPenSourcePattern(stream_, kPatternId) : XLSetPenSourceNull(stream_);
  } else {
    drawn ? XLSetBrushSourcePattern(stream_, kPatternId) : XLSetBrushSourceNull(stream_);
  }
  // Puts the scale back whether or not the pattern was drawn, since the shapes that follow depend
  // on it.
  if (unscale) WritePlacement(true);
  return drawn;
}

uint16_t GKestrel::SetPenColor(GColorPaint* paint) { return SetSolid(paint, true); }
uint16_t GKestrel::SetBrushColor(GColorPaint* paint) { return SetSolid(paint, false); }
uint16_t GKestrel::SetPenPattern(GRasterPaint* paint) { return SetPattern(paint, true); }
uint16_t GKestrel::SetBrushPattern(GRasterPaint* paint) { return SetPattern(paint, false); }

// --------------------------------------------------------- line attributes

uint16_t GKestrel::HandleCap(GCap* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  // Indexed by the attribute's style, giving PCL XL's numbers: 0 becomes round (1), 1 square (2)
  // and 2 butt (0). The range check below guards the lookup, and other styles leave the cap
  // unchanged.
  static constexpr uint8_t kCaps[] = {1, 2, 0};
  const int32_t style = attribute->GetStyle();
  if (stream_ && style >= 0 && style < 3) XLSetLineCap(stream_, kCaps[style]);
  return TakePendingCode();
}

uint16_t GKestrel::HandleJoint(GJoint* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  const int32_t style = attribute->GetStyle();
  if (stream_ && style >= 0 && style < 4) XLSetLineJoin(stream_, static_cast<uint8_t>(style));
  return TakePendingCode();
}

uint16_t GKestrel::HandleMiterJoint(GMiterJoint* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  if (!stream_) return TakePendingCode();
  // Truncated; a limit outside 16 bits is held to them, not a number is 0.
  // Read off the pattern: the kernel-mode library asks no float unit.
  const auto length = static_cast<uint16_t>(
      std::clamp<int64_t>(TruncOfBits(std::bit_cast<uint32_t>(attribute->GetMiterLimit())), 0, 65535));
  XLSetMiterLimit(stream_, length);
  // The limit has an effect only on mitred joins, so join 0, the miter, is selected with it.
  XLSetLineJoin(stream_, 0);
  return TakePendingCode();
}

uint16_t GKestrel::HandleFillMode(GFillMode* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  const int32_t mode = attribute->GetMode();
  // The two numberings run opposite ways: mode 0 goes out as PCL XL's 1, even-odd, and mode 1 as
  // 0, nonzero winding. Other values write nothing.
  if (stream_ && (mode == 0 || mode == 1)) XLSetFillMode(stream_, mode == 0 ? 1 : 0);
  return TakePendingCode();
}

uint16_t GKestrel::HandleRasterOperation(GRasterOperation* attribute) {
  if (!attribute) return TakePendingCode();
  attribute->SetPending(0);
  const uint16_t operation = attribute->GetOperation();
  const int32_t kind = attribute->GetValue();
  if (!stream_) return TakePendingCode();
  if (kind == GRasterOperation::kTernary) {
    // Kept as well as written, because PaintMaskInPasses uses operations of its own and restores
    // this one afterwards. A ternary operation leaves transparency_ alone.
    rop_ = static_cast<uint8_t>(operation & 0xFF);
    XLSetROP(stream_, rop_);
  } else if (kind == GRasterOperation::kMix) {
    // The top four bits choose the transparency and the low byte is the operation: 0xA0F0 turns
    // transparency on with operation 0xF0, while 0xF0F0 has the same operation with transparency
    // off.
    transparency_ = (operation & 0xF000) == 0xA000 ? 1 : 0;
    XLSetPaintTxMode(stream_, static_cast<uint8_t>(transparency_));
    XLSetSourceTxMode(stream_, static_cast<uint8_t>(transparency_));
    rop_ = static_cast<uint8_t>(operation & 0xFF);
    XLSetROP(stream_, rop_);
  }
  return TakePendingCode();
}

// -------------------------------------------------------------- scan lines

uint16_t GKestrel::HandleBeginScan(GCommand*) {
  SetInScan(true);
  if (!stream_) return TakePendingCode();
  // The same opaque treatment as in PaintPath, but held for the whole scan. HandleEndScan repeats
  // this test to undo it, so brushKind_ and transparency_ must not change between the two.
  if ((brushKind_ == 0 || brushKind_ == 2) && transparency_ != 0) {
    XLSetPaintTxMode(stream_, 0);
    XLSetSourceTxMode(stream_, 0);
  }
  XLBeginScan(stream_);
  return TakePendingCode();
}

uint16_t GKestrel::HandleScanLine(GCommand* command) {
  // Point 0 holds the row in y; each later point is a run (start x, end x).
  const GPointListGraphic* line = AsPointList(command);
  if (!line || line->GetPointCount() < 2 || !stream_) return TakePendingCode();
  const GShortPoint* points = line->GetPointArray().points;
  const int16_t y = points[0].y;
  // Runs from engine data may come unsorted, overlapping or reversed: they
  // go out sorted and joined, so that no gap is negative.
  std::vector<std::pair<int32_t, int32_t>> runs;
  runs.reserve(line->GetPointCount() - 1);
  for (uint32_t i = 1; i < line->GetPointCount(); ++i) {
    // A run whose end is not past its start is dropped, so the lengths written below are at least
    // 1.
    if (points[i].y > points[i].x) runs.push_back({points[i].x, points[i].y});
  }
  std::sort(runs.begin(), runs.end());
  size_t kept = 0;
  for (const auto& run : runs) {
    // Touching runs are joined as well as overlapping ones. Runs (10,20), (15,30), (30,35) and
    // (40,50) become (10,35) and (40,50). The merge works in place, which is possible because kept
    // does not get ahead of the run being read.
    if (kept > 0 && run.first <= runs[kept - 1].second) {
      runs[kept - 1].second = std::max(runs[kept - 1].second, run.second);
    } else {
      runs[kept++] = run;
    }
  }
  runs.resize(kept);
  // The pair count is 16-bit: a longer line goes out in pieces.
  for (size_t first = 0; first < runs.size(); first += 0xFFFF) {
    const size_t count = std::min<size_t>(0xFFFF, runs.size() - first);
    XLScanLineRelHeader(stream_, y, static_cast<int16_t>(runs[first].first),
                        static_cast<uint16_t>(count));
    // Starting at the piece's own first x makes its first gap 0, as the header already gives that
    // position. Runs (10,35) and (40,50) are written as start 10, then 0, 25, 5, 10. Gaps and
    // lengths are at most 65535, so the casts lose nothing.
    int32_t previousEnd = runs[first].first;
    for (size_t i = first; i < first + count; ++i) {
      XLWriteRaw16(stream_, static_cast<uint16_t>(runs[i].first - previousEnd));
      XLWriteRaw16(stream_, static_cast<uint16_t>(runs[i].second - runs[i].first));
      previousEnd = runs[i].second;
    }
  }
  return TakePendingCode();
}

uint16_t GKestrel::HandleEndScan(GCommand*) {
  SetInScan(false);
  if (!stream_) return TakePendingCode();
  XLEndScan(stream_);
  // Restored after the scan is closed, mirroring HandleBeginScan, which changes the modes before
  // it opens.
  if ((brushKind_ == 0 || brushKind_ == 2) && transparency_ != 0) {
    XLSetPaintTxMode(stream_, 1);
    XLSetSourceTxMode(stream_, 1);
  }
  return TakePendingCode();
}
