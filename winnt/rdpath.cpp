// Path, brush and clip translation of the rendering device: the engine's
// vector calls become one graphic command each, carrying the bundle of the
// call's pen, brush, joint, cap, clip, raster operation and fill mode.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "config/color.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/colorpat.h"
#include "jobstream/graphic.h"
#include "jobstream/paint.h"
#include "jobstream/pdlgen.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "jobstream/rpaint.h"
#include "rw/kmdouble.h"
#include "rw/kmreal.h"
#include "winnt/clipconv.h"
#include "winnt/escinput.h"
#include "winnt/pathsrc.h"
#include "winnt/rbrush.h"
#include "winnt/rdevice.h"

namespace {

// Rectangles of a complex clip beyond which a path clip serves better.
constexpr ULONG kRectangleLimit = 100;

GShortPoint PointOf(const POINTFIX& p) { return GShortPoint(FixToPixel(p.x), FixToPixel(p.y)); }

GRect Normalised(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  return GRect(std::min(left, right), std::min(top, bottom), std::max(left, right),
               std::max(top, bottom));
}

// A float the engine gave as an integer, truncated; NaN counts as 0 and
// values beyond 32 bits stick at the ends.
int32_t Truncated(float value) {
  // Off the pattern (kmreal.h): the kernel-mode library asks no float unit.
  return static_cast<int32_t>(std::clamp<int64_t>(TruncOfBits(std::bit_cast<uint32_t>(value)), INT32_MIN, INT32_MAX));
}

// The segment graphic of one record; null for a record without points.
GGraphic* SegmentOf(const PATHDATA& record, bool beginsSubPath) {
  if (record.count == 0 || !record.pptfx) return nullptr;
  std::vector<GShortPoint> points;
  points.reserve(record.count);
  for (ULONG i = 0; i < record.count; ++i) points.push_back(PointOf(record.pptfx[i]));
  GPointArray array(points.data(), static_cast<uint32_t>(points.size()));
  array.owned = 1;  // the graphic copies them
  if (record.flags & PD_BEZIERS) {
    if (beginsSubPath) return new GPolyBezierGraphic(array, nullptr, 0);
    return new GPolyBezierToGraphic(array, nullptr, 0);
  }
  if (beginsSubPath) return new GPolyLineGraphic(array, nullptr, 0);
  return new GPolyLineToGraphic(array, nullptr, 0);
}

}  // namespace

// ---------------------------------------------------------------- drawing

BOOL GRenderDevice::StrokePath(PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush,
                               POINTL* brushOrigin, LINEATTRS* line, MIX mix) {
  GPathSource source(path, false);
  return DrawPath(&source, clip, xform, brush, line, nullptr, brushOrigin, mix, 0);
}

BOOL GRenderDevice::FillPath(PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin,
                             MIX mix, FLONG options) {
  GPathSource source(path, false);
  return DrawPath(&source, clip, nullptr, nullptr, nullptr, brush, brushOrigin, mix, options);
}

BOOL GRenderDevice::StrokeAndFillPath(PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform,
                                      BRUSHOBJ* stroke, LINEATTRS* line, BRUSHOBJ* fill,
                                      POINTL* brushOrigin, MIX mix, FLONG options) {
  GPathSource source(path, false);
  return DrawPath(&source, clip, xform, stroke, line, fill, brushOrigin, mix, options);
}

BOOL GRenderDevice::Paint(CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix) {
  PATHOBJ* outline = clip ? CLIPOBJ_ppoGetPath(clip) : nullptr;
  // Without the clip's outline there is nothing to fill: the call failed.
  if (!outline) return FALSE;
  GPathSource source(outline, true);
  return DrawPath(&source, nullptr, nullptr, nullptr, nullptr, brush, brushOrigin, mix, 0);
}

namespace {

// Set when an engine service the call's translation needs failed (a brush
// not realised, a clip without its outline): the call is then not drawn
// and fails, rather than printing something else. One device draws on one
// thread at a time.
thread_local bool t_engineFailed = false;
// Set when the call's clip leaves nothing of the page.
thread_local bool t_nothingVisible = false;

}  // namespace

BOOL GRenderDevice::DrawPath(GPathSource* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* stroke,
                             LINEATTRS* line, BRUSHOBJ* fill, POINTL* brushOrigin, MIX mix,
                             FLONG options) {
  if (CheckCallState(kCallDraw) != 0 || GetSuppressDrawing()) return TRUE;
  if (!path) return TRUE;
  t_engineFailed = false;
  t_nothingVisible = false;
  const bool bracket = GetPathLevels() > 0;
  std::unique_ptr<GGraphicBundle> bundle;
  if (!bracket) {
    bundle.reset(MakeDrawingBundle(clip, fill, brushOrigin, stroke, brushOrigin, line, xform, mix));
    if (bundle) {
      if (options & FP_ALTERNATEMODE) {
        bundle->SetFillMode(new GFillMode(GFillMode::kAlternate));
      } else if (options & FP_WINDINGMODE) {
        bundle->SetFillMode(new GFillMode(GFillMode::kWinding));
      }
    }
  }
  if (t_engineFailed) return FALSE;
  if (t_nothingVisible) return TRUE;
  GGraphic* graphic = TranslatePath(path, options, bundle.release());
  if (!graphic) return TRUE;
  if (bracket) {
    graphic->OwnData();
    CollectingPath()->Add(graphic);
    return TRUE;
  }
  const uint16_t code = SendCommand(graphic);
  if (code != 0) {
    SetLastErrorFromCode(code);
    SetJobState(kStateFailed);
    return DDI_ERROR;
  }
  return TRUE;
}

// ------------------------------------------------------------------ paths

bool GRenderDevice::IsRectanglePath(GPathSource* path, const PATHDATA& record) {
  if (!path || (path->GetFlags() & PO_ELLIPSE) || (record.flags & PD_BEZIERS) ||
      record.count != 4 || !record.pptfx) {
    return false;
  }
  GShortPoint p[4];
  for (int i = 0; i < 4; ++i) p[i] = PointOf(record.pptfx[i]);
  const bool upright = p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
  const bool across = p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
  if (!upright && !across) return false;
  RECTFX bounds{};
  path->GetBounds(bounds);
  return Normalised(p[0].x, p[0].y, p[2].x, p[2].y) == BoundsToRect(bounds);
}

GGraphic* GRenderDevice::TranslatePath(GPathSource* path, FLONG /*options*/,
                                       GGraphicBundle* bundle) {
  std::unique_ptr<GGraphicBundle> held(bundle);
  if (!path) return nullptr;
  path->EnumStart();
  PATHDATA record{0, 0, nullptr};
  bool more = path->Next(record);
  if (!more && IsRectanglePath(path, record)) {
    RECTFX bounds{};
    path->GetBounds(bounds);
    return new GRectangleGraphic(BoundsToRect(bounds), held.release(), 0);
  }
  auto result = std::make_unique<GPathGraphic>(held.release(), 0);
  std::vector<std::unique_ptr<GPathGraphic>> stack;
  std::unique_ptr<GPathGraphic> current;
  int32_t open = 0;
  bool drawn = false;
  while (true) {
    const bool begins = (record.flags & PD_BEGINSUBPATH) || open == 0;
    if (begins) {
      if (open > 0 && current) stack.push_back(std::move(current));
      current = std::make_unique<GPathGraphic>(nullptr, 0);
      ++open;
    }
    if (GGraphic* segment = SegmentOf(record, begins)) {
      current->Add(segment);
      drawn = true;
    }
    if (record.flags & PD_ENDSUBPATH) {
      --open;
      if (record.flags & PD_CLOSEFIGURE) current->SetClosed();
      if (!stack.empty()) {
        std::unique_ptr<GPathGraphic> outer = std::move(stack.back());
        stack.pop_back();
        outer->Add(current.release());
        current = std::move(outer);
      } else if (more) {
        result->Add(current.release());
      }
    }
    if (!more) break;
    more = path->Next(record);
  }
  while (open > 0 && !stack.empty()) {
    std::unique_ptr<GPathGraphic> outer = std::move(stack.back());
    stack.pop_back();
    if (current) outer->Add(current.release());
    current = std::move(outer);
  }
  if (current) result->Add(current.release());
  // A path without a single point draws nothing.
  if (!drawn) return nullptr;
  return result.release();
}

// ---------------------------------------------------------------- bundles

namespace {

// The raster operation of watermark drawing: the back end's copy, with a
// background that leaves the page as it is where the pattern is white.
void SetWatermarkOperation(const GRenderDevice& device, GGraphicBundle& bundle) {
  uint8_t low = GRenderDevice::MixToRop(R2_COPYPEN);
  if (GPeripheral* peripheral = device.GetPDLGenerator();
      peripheral && peripheral->IsKindOf(GPDLGenerator::kKindId)) {
    low = static_cast<GPDLGenerator*>(peripheral)->MapBinaryRop(R2_COPYPEN);
  }
  bundle.SetRasterOperation(
      new GRasterOperation(static_cast<uint16_t>(0xA000 | low), GRasterOperation::kMix));
}

}  // namespace

GGraphicBundle* GRenderDevice::MakeDrawingBundle(CLIPOBJ* clip, BRUSHOBJ* fill, POINTL* fillOrigin,
                                                 BRUSHOBJ* stroke, POINTL* strokeOrigin,
                                                 LINEATTRS* line, XFORMOBJ* xform, MIX mix) {
  auto* bundle = new (std::nothrow) GGraphicBundle;
  if (!bundle) return nullptr;
  if (GClip* c = MakeClip(clip)) bundle->SetClip(c);
  if (GBrush* b = MakeFillBrush(fill, fillOrigin, mix)) bundle->SetBrush(b);
  if (GPen* p = MakePen(stroke, strokeOrigin, mix, line, xform)) bundle->SetPen(p);
  if (GJoint* j = MakeJoint(line)) bundle->SetJoint(j);
  if (GCap* c = MakeCap(line)) bundle->SetCap(c);
  if (IsWatermarkActive()) {
    SetWatermarkOperation(*this, *bundle);
  } else if (mix != kNoMix) {
    if (GRasterOperation* op = MakeRasterOperation(mix)) bundle->SetRasterOperation(op);
  }
  return bundle;
}

GGraphicBundle* GRenderDevice::MakeTextBundle(CLIPOBJ* clip, BRUSHOBJ* brush) {
  auto* bundle = new (std::nothrow) GGraphicBundle;
  if (!bundle) return nullptr;
  if (GClip* c = MakeClip(clip)) bundle->SetClip(c);
  POINTL origin{0, 0};
  if (GBrush* b = MakeTextBrush(brush, &origin, kNoMix)) bundle->SetBrush(b);
  if (IsWatermarkActive()) SetWatermarkOperation(*this, *bundle);
  return bundle;
}

GRasterOperation* GRenderDevice::MakeRasterOperation(MIX mix) { return RasterOperationFromMix(mix); }

// ------------------------------------------------------------ pens, lines

GPen* GRenderDevice::MakePen(BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix, LINEATTRS* line,
                             XFORMOBJ* /*xform*/) {
  GPaint* paint = brush ? GetBrushPaint(brush, brushOrigin, mix) : nullptr;
  if (!paint) return new (std::nothrow) GNoPen;
  const FLONG fl = line ? line->fl : 0;
  const bool geometric = fl & LA_GEOMETRIC;
  int32_t width = 1;
  if (line) width = geometric ? Truncated(line->elWidth.e) : line->elWidth.l;
  if (width == 0) width = 1;
  const bool styled = line && line->pstyle && line->cstyle > 0;
  if (!styled && !(fl & LA_ALTERNATE)) return new (std::nothrow) GPen(width, paint);

  std::vector<uint16_t> dashes;
  const bool alternate = !styled || (!geometric && (fl & LA_ALTERNATE));
  if (alternate) {
    // Every other pixel: one dash of 1 in the cosmetic width.
    dashes.push_back(1);
  } else if (geometric) {
    // Each dash ends where the lengths so far end, rounded: dashes cut to
    // whole dots one by one left every period a dot or two short, and a
    // long line's dashes drifted off where the engine puts them.
    KMDouble end = 0;
    int64_t at = 0;
    for (ULONG i = 0; i < line->cstyle; ++i) {
      const KMDouble length = KMDouble::OfFloatBits(std::bit_cast<uint32_t>(line->pstyle[i].e));
      if (length.IsFinite() && KMDouble(0) < length) end = end + length;
      int64_t dash = KMLround(end) - at;
      if (dash > 32767) {
        // A dash too long to write: the ones after it start afresh.
        dash = 32767;
        end = KMDouble(at + dash);
      }
      dash = std::max<int64_t>(dash, 0);
      dashes.push_back(static_cast<uint16_t>(dash));
      at += dash;
    }
  } else {
    // Cosmetic styles count in units of a fiftieth of an inch.
    const int64_t unit = CosmeticStyleUnit();
    for (ULONG i = 0; i < line->cstyle; ++i) {
      dashes.push_back(
          static_cast<uint16_t>(std::clamp<int64_t>(line->pstyle[i].l * unit, 0, 32767)));
    }
    width = 1;
  }
  int16_t offset = 0;
  if ((fl & LA_STARTGAP) && !alternate) {
    // The last entry is the gap the line starts with.
    std::rotate(dashes.begin(), dashes.end() - 1, dashes.end());
    offset = static_cast<int16_t>(dashes.front());
  }
  auto* array = new (std::nothrow) uint16_t[dashes.size()];
  if (!array) {
    delete paint;
    return nullptr;
  }
  std::copy(dashes.begin(), dashes.end(), array);
  return new (std::nothrow)
      GDashedPen(array, static_cast<uint32_t>(dashes.size()), width, paint, offset);
}

GJoint* GRenderDevice::MakeJoint(LINEATTRS* line) {
  if (!line) return nullptr;
  switch (line->iJoin) {
    case JOIN_ROUND:
      return new (std::nothrow) GJoint(GJoint::kRound);
    case JOIN_BEVEL:
      return new (std::nothrow) GJoint(GJoint::kBevel);
    case JOIN_MITER:
      return new (std::nothrow) GMiterJoint(line->eMiterLimit);
    default:
      return new (std::nothrow) GJoint(GJoint::kNone);
  }
}

GCap* GRenderDevice::MakeCap(LINEATTRS* line) {
  if (!line) return nullptr;
  switch (line->iEndCap) {
    case ENDCAP_ROUND:
      return new (std::nothrow) GCap(GCap::kRound);
    case ENDCAP_SQUARE:
      return new (std::nothrow) GCap(GCap::kSquare);
    default:
      return new (std::nothrow) GCap(GCap::kButt);
  }
}

// ---------------------------------------------------------------- brushes

GPaint* GRenderDevice::GetBrushPaint(BRUSHOBJ* brush, POINTL* /*origin*/, MIX /*mix*/) {
  if (!brush) return nullptr;
  if (brush->iSolidColor != kNoColor) {
    return new (std::nothrow) GColorPaint(new GRGBColor(ColorOf(brush->iSolidColor)));
  }
  void* realized = brush->pvRbrush ? brush->pvRbrush : BRUSHOBJ_pvGetRbrush(brush);
  GPaint* paint = realized ? GRealizedBrush(realized).ToPaint() : nullptr;
  if (!paint) t_engineFailed = true;
  return paint;
}

GPaint* GRenderDevice::GetTextBrushPaint(BRUSHOBJ* brush, POINTL* origin, MIX mix) {
  if (brush && brush->iSolidColor != kNoColor && GetTextBlack()) {
    const ULONG rgb = brush->iSolidColor & 0xFFFFFF;
    return new (std::nothrow) GColorPaint(new GRGBColor(ColorOf(rgb == 0xFFFFFF ? rgb : 0)));
  }
  return GetBrushPaint(brush, origin, mix);
}

namespace {

// The brush of a paint; in watermark mode the pattern of the watermark
// colour, whatever the paint.
GBrush* BrushOf(const GRenderDevice& device, GPaint* paint) {
  if (device.IsWatermarkActive()) {
    delete paint;
    const uint32_t c = device.GetWatermarkColor();
    const GBitmap pattern = MakeColorPatternBitmap(
        static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
    return new (std::nothrow) GBrush(new GRasterPaint(pattern, false, true));
  }
  if (!paint) return new (std::nothrow) GNoBrush;
  return new (std::nothrow) GBrush(paint);
}

}  // namespace

GBrush* GRenderDevice::MakeFillBrush(BRUSHOBJ* brush, POINTL* origin, MIX mix) {
  return BrushOf(*this, IsWatermarkActive() ? nullptr : GetBrushPaint(brush, origin, mix));
}

GBrush* GRenderDevice::MakeTextBrush(BRUSHOBJ* brush, POINTL* origin, MIX mix) {
  return BrushOf(*this, IsWatermarkActive() ? nullptr : GetTextBrushPaint(brush, origin, mix));
}

ULONG GRenderDevice::SetWatermarkMode(const void* in, ULONG size) {
  if (!in || size != 12) return 0;
  const auto* bytes = static_cast<const uint8_t*>(in);
  if (zkesc::Dword(bytes) != 0xCFC14712u) return 0;
  watermarkActive_ = zkesc::Dword(bytes + 4) != 0;
  watermarkColor_ = zkesc::Dword(bytes + 8);
  return 1;
}

BOOL GRenderDevice::RealizeBrush(SURFOBJ* /*target*/, BRUSHOBJ* brush, SURFOBJ* pattern,
                                 SURFOBJ* /*mask*/, XLATEOBJ* xlate, ULONG hatch) {
  // The engine draws the band; the record only tells the band's router a
  // hatch from a pattern (a scaled band draws hatches itself).
  GRealizedBrush record;
  return record.Allocate(brush, pattern, xlate) && record.Fill(pattern, xlate, hatch) ? TRUE : FALSE;
}

BOOL GRenderDevice::RealizeBrush(BRUSHOBJ* brush, SURFOBJ* pattern, SURFOBJ* /*mask*/,
                                 XLATEOBJ* xlate, ULONG hatch) {
  if (CheckCallState(kCallRealizeBrush) != 0) return FALSE;
  GRealizedBrush record;
  return record.Allocate(brush, pattern, xlate) && record.Fill(pattern, xlate, hatch) ? TRUE
                                                                                      : FALSE;
}

// ------------------------------------------------------------------ clips

namespace {

// The clip of a complex region's outline.
GClip* PathClip(GRenderDevice& device, CLIPOBJ* clip) {
  PATHOBJ* outline = CLIPOBJ_ppoGetPath(clip);
  if (!outline) {
    t_engineFailed = true;
    return nullptr;
  }
  GPathSource source(outline, true);
  GGraphic* graphic = device.TranslatePath(&source, 0, nullptr);
  if (!graphic) {
    t_nothingVisible = true;
    return nullptr;
  }
  GPathGraphic* path = dynamic_cast<GPathGraphic*>(graphic);
  if (!path) {
    // A rectangular outline: the clip still holds a path.
    path = new GPathGraphic(nullptr, 0);
    path->Add(graphic);
  }
  return new (std::nothrow) GClipToPath(path, GClip::kInside, GClip::kEvenOdd, GGraphicBundle::kClipKey);
}

}  // namespace

GClip* GRenderDevice::MakeClip(CLIPOBJ* clip) {
  if (const GClip* application = GetApplicationClip()) {
    return static_cast<GClip*>(application->DeepCopy());
  }
  if (!clip || clip->iDComplexity == DC_TRIVIAL) return new (std::nothrow) GClipToPage;
  if (clip->iDComplexity == DC_RECT) {
    return new (std::nothrow)
        GClipToRectangle(ToShortRect(clip->rclBounds), GClip::kInside, GClip::kEvenOdd, GGraphicBundle::kClipKey);
  }
  if (clip->iDComplexity != DC_COMPLEX) return nullptr;
  if (!AllowsClipPaths()) return MakeRectangleListClip(clip, 0);
  if (clip->iMode == TC_RECTANGLES) {
    // Beyond the limit the region's outline serves better than its pieces.
    GClip* rects = MakeRectangleListClip(clip, kRectangleLimit);
    return rects ? rects : PathClip(*this, clip);
  }
  if (clip->iMode == TC_PATHOBJ) return PathClip(*this, clip);
  return nullptr;
}
