// Block transfers of the rendering device: the device forms turn a transfer
// into a raster graphic (or a filled rectangle without a source) for the
// job stream; the engine-surface forms draw with the engine's own functions
// on a bitmap, the band bitmap among them.
#include <algorithm>

#include "config/color.h"
#include "config/valattr.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/paint.h"
#include "jobstream/ptlist.h"
#include "jobstream/raster.h"
#include "jobstream/rasterop.h"
#include "rw/rwerr.h"
#include "winnt/bandmgr.h"
#include "winnt/clipconv.h"
#include "winnt/rdevice.h"
#include "winnt/rdsource.h"

namespace {

// Sources this large do not fit the graphics' 16-bit rectangles.
constexpr LONG kLargestSource = 0x8000;
// The low byte is the operation where the mask is 1, the high byte where it is 0. 0xCC copies the
// source and 0xAA leaves the destination, so the masked form paints just the pixels the mask sets.
constexpr ROP4 kSourceCopy = 0xCCCC;
constexpr ROP4 kSourceCopyMasked = 0xAACC;

// Empty (see EmptyRect) when the two do not meet.
RECTL Intersection(const RECTL& a, const RECTL& b) {
  // Rectangles apart give reversed edges: spans 0 to 10 and 20 to 30 yield left 20 and right 10.
  // Callers must test the result before using it as an area.
  return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

// The source of a one-to-one transfer: the (normalised) destination's size
// at the source point.
RECTL OneToOneSource(const POINTL* point, const RECTL& destination) {
  // A missing point means the source's origin. With point (5, 7) and a destination 20 wide and 10
  // high the source is (5, 7, 25, 17).
  const POINTL p = point ? *point : POINTL{0, 0};
  return RECTL{p.x, p.y, p.x + (destination.right - destination.left),
               p.y + (destination.bottom - destination.top)};
}

// Coordinates far enough inside the 32-bit range that sums of two of them
// cannot overflow; anything beyond is refused.
constexpr LONG kFarthest = 1 << 28;
bool Sane(LONG v) { return v > -kFarthest && v < kFarthest; }
// A null rectangle is refused while a null point passes, so after these checks callers may
// dereference the rectangle but must still handle a missing point.
bool Sane(const RECTL* r) { return r && Sane(r->left) && Sane(r->top) && Sane(r->right) && Sane(r->bottom); }
bool Sane(const POINTL* p) { return !p || (Sane(p->x) && Sane(p->y)); }

int16_t ValueIn(const MPersistentObject* group, uint32_t key) {
  MPersistentObject* found = group ? group->FindByKey(key) : nullptr;
  // The class is checked before the cast; a missing entry and one of another class both read as 0.
  return found && found->IsKindOf(GValueAttribute::kClassId) ? static_cast<GValueAttribute*>(found)->GetValue()
                                                             : 0;
}

}  // namespace

// One transfer as the device forms describe it to SendBlockTransfer. The pointers are borrowed for
// the length of the call, and the rectangles must be in order, with any reversal kept in the
// mirror flags.
struct GRenderDevice::BlockTransfer {
  SURFOBJ* source = nullptr;
  XLATEOBJ* xlate = nullptr;
  CLIPOBJ* clip = nullptr;
  BRUSHOBJ* brush = nullptr;
  POINTL* brushOrigin = nullptr;
  RECTL destination{};  // normalised
  RECTL sourceRect{};   // normalised, in source pixels
  bool xMirror = false;
  bool yMirror = false;
  bool preScaled = false;
  // The source rectangle has the destination's size: both may be cut to
  // the source's extent together.
  bool oneToOne = false;
  ROP4 rop = kSourceCopy;
};

bool GRenderDevice::SourcesToGrey() {
  // Colour raster output keeps the colours.
  if (GetValue296() == 1) return false;
  const auto setting = [this](uint32_t key) { return SettingValue(362, key, 0); };
  // Any one of these asks for grey, except 253 and 245, which count only when both are set.
  return setting(279) != 0 || (setting(253) != 0 && setting(245) != 0) || setting(710) != 0 ||
         ValueIn(GetPrinterConfiguration(), 710) != 0;
}

// Gives a bitmap with a reference for the caller, who must release it, or null when the source
// cannot be converted. The last bitmap made from a surface with a non-zero iUniq is remembered, so
// a page that draws the same surface repeatedly shares one bitmap.
GBitmap* GRenderDevice::ConvertSourceToBitmap(SURFOBJ* src, XLATEOBJ* xlate, const RECTL&, bool yMirror,
                                              bool xMirror) {
  if (!src) return nullptr;
  // Mirroring belongs to the key because the bitmap stores its pixels already mirrored.
  const SourceKey key{src->sizlBitmap.cx, src->sizlBitmap.cy, src->cjBits, src->pvBits, yMirror, xMirror};
  if (pageObject_ && src->iUniq != 0 && pageObjectUniq_ == src->iUniq && pageObjectKey_ == key) {
    pageObject_->IncrementReference();
    return pageObject_;
  }
  // One bitmap at most is remembered, so a miss drops the old one even when the new source will
  // not be kept.
  ReleasePageObject();

  GSourceRequest request;
  request.yMirror = yMirror;
  request.xMirror = xMirror;
  request.toGrey = SourcesToGrey();
  request.grey = &GetGrayConversion();
  GBitmap bitmap;
  if (src->iBitmapFormat == BMF_4RLE || src->iBitmapFormat == BMF_8RLE) {
    // The engine expands the runs; the pixels keep their source indices so
    // that the translation's palette still describes them.
    SURFOBJ* expanded = nullptr;
    HSURF copy = ExpandRunLengthSource(src, nullptr, &expanded);
    if (!copy) return nullptr;
    bitmap = SourceToBitmap(expanded, xlate, request);
    // The copy goes away now: the bitmap keeps pixels of its own.
    if (!bitmap.IsNull()) bitmap.MakeDataOwned();
    ReleasePreparedSource(copy, expanded);
  } else {
    bitmap = SourceToBitmap(src, xlate, request);
  }
  if (bitmap.IsNull() || (bitmap.GetData() == nullptr)) return nullptr;
  auto* result = new GBitmap(bitmap);
  result->IncrementReference();  // the caller's
  // An iUniq of 0 marks a surface that is not to be cached: its bitmap belongs to the caller
  // alone.
  if (src->iUniq != 0) {
    result->IncrementReference();  // the page's
    pageObject_ = result;
    pageObjectUniq_ = src->iUniq;
    pageObjectKey_ = key;
  }
  return result;
}

// The source and its point are passed by reference since preparation can replace them. A non-null
// handle means a prepared surface was made, which the caller gives back with ReleasePreparedSource
// after drawing.
HSURF GRenderDevice::PrepareSource(SURFOBJ* dst, SURFOBJ*& src, XLATEOBJ* xlate, const RECTL& dstRect,
                                   POINTL& srcPoint, LONG width, LONG height) {
  if (!dst) return nullptr;
  // The leading :: is needed: inside the class the plain name finds this member and hides the free
  // function.
  return ::PrepareSource(dst, dst->iBitmapFormat, src, xlate, dstRect, srcPoint, width, height);
}

// Common end of the device forms: cuts the rectangles, builds bundle and graphic, and sends the
// graphic. A transfer with nothing to draw, or whose source cannot be used, still answers TRUE;
// FALSE is kept for a command the job refused. It works on a copy because the cut changes both
// rectangles.
BOOL GRenderDevice::SendBlockTransfer(const BlockTransfer& given) {
  BlockTransfer t = given;
  if (t.source) {
    // Rows and columns outside the source would be read past its pixels.
    const LONG w = t.source->sizlBitmap.cx;
    const LONG h = t.source->sizlBitmap.cy;
    RECTL& s = t.sourceRect;
    if (t.oneToOne) {
      RECTL& d = t.destination;
      // Each value is the overhang on one side, 0 when there is none. For a 100 by 50 source, a
      // source rectangle (-10, 0, 90, 60) and a destination (200, 300, 300, 360), left and bottom
      // are 10: the source becomes (0, 0, 90, 50) and the destination (210, 300, 300, 350).
      const LONG left = std::max<LONG>(0, -s.left), top = std::max<LONG>(0, -s.top);
      const LONG right = std::max<LONG>(0, s.right - w), bottom = std::max<LONG>(0, s.bottom - h);
      s = RECTL{s.left + left, s.top + top, s.right - right, s.bottom - bottom};
      d = RECTL{d.left + left, d.top + top, d.right - right, d.bottom - bottom};
    } else if (s.left < 0 || s.top < 0 || s.right > w || s.bottom > h) {
      // With differing sizes an overhang in source pixels is not the same distance in the
      // destination, so the transfer is reported and dropped instead of cut.
      RWReportInputError(RWEnvironmentError("Block transfer from outside its source"));
      return TRUE;
    }
    // Tested after the cut, which leaves reversed edges when the rectangle lay wholly outside the
    // source. Leaving here also means there is no bundle to free yet.
    if (EmptyRect(s) || EmptyRect(t.destination)) return TRUE;
  }
  GGraphicBundle* bundle = MakeDrawingBundle(t.clip, t.brush, t.brushOrigin, nullptr, nullptr, nullptr,
                                             nullptr, 0xFFFF);
  // The raster operation needs a bundle to sit in even when clip and brush gave none.
  if (!bundle) bundle = new GGraphicBundle();
  bundle->SetRasterOperation(new GRasterOperation(static_cast<uint16_t>(t.rop), GRasterOperation::kMix));
  GBitmap* converted = nullptr;
  GGraphic* graphic = nullptr;
  if (t.source) {
    converted = ConvertSourceToBitmap(t.source, t.xlate, t.sourceRect, t.yMirror, t.xMirror);
    if (!converted) {
      // No graphic has taken the bundle yet, so it has to be deleted here.
      delete bundle;
      return TRUE;
    }
    // The bitmap holds the picture mirrored: the source rectangle turns
    // with it.
    RECTL s = t.sourceRect;
    const LONG w = t.source->sizlBitmap.cx;
    const LONG h = t.source->sizlBitmap.cy;
    // In a source 100 pixels wide, columns 10 to 30 are found at 70 to 90 once mirrored. The full
    // source width counts here, not the rectangle's, because the whole bitmap was turned.
    if (t.xMirror) s = RECTL{w - s.right, s.top, w - s.left, s.bottom};
    if (t.yMirror) s = RECTL{s.left, h - s.bottom, s.right, h - s.top};
    const GRect from = ToShortRect(s);
    const GRect to = ToShortRect(t.destination);
    if (t.preScaled) {
      auto* image = new GPreScaledRasterGraphic(*converted, bundle, from, to, GBitmap());
      if (bandPart_) image->SetBandPart(*bandPart_);
      graphic = image;
    } else {
      graphic = new GRasterGraphic(*converted, bundle, from, to, GBitmap());
    }
  } else {
    if ((t.rop & 0xFFFF) == 0 && !t.brush) {
      // Blackness: the rectangle prints black whatever brush is current.
      bundle->SetBrush(new GBrush(new GColorPaint(new GRGBColor(0, 0, 0, 255))));
    }
    graphic = new GRectangleGraphic(ToShortRect(t.destination), bundle);
  }
  const uint16_t code = SendCommand(graphic);
  // Gives back the caller's reference from ConvertSourceToBitmap, ahead of the code test so that a
  // refused command releases it too.
  if (converted) MPersistentObject::Release(converted);
  if (code != 0) {
    SetLastErrorFromCode(code);
    // The failed state outlives this call; SendFineText reads it to stop its loop.
    SetJobState(kStateFailed);
    return FALSE;
  }
  return TRUE;
}

// Sends the collected pieces of fine text as pre-scaled images. The list is moved out first, so
// the member is empty while sending, and the local vector keeps the images alive until the last
// one has gone.
void GRenderDevice::SendFineText() {
  std::vector<FinePiece> pieces = std::move(finePieces_);
  finePieces_.clear();
  // Combined with the page as the band is: white leaves it as it is.
  XLATEOBJ xlate = GBandManager::BandTranslation(GetRasterFormat());
  if (GetRasterFormat() == BMF_24BPP) xlate.iSrcType = xlate.iDstType = PAL_BGR;
  sendingFineText_ = true;
  for (FinePiece& piece : pieces) {
    // Leaves by break, not by return, so that the flag is still cleared after the loop.
    // SendBlockTransfer's own result is not needed, as a failure shows here on the next round.
    if (GetJobState() == kStateFailed) break;
    BlockTransfer t;
    t.source = piece.image->Get();
    t.xlate = &xlate;
    t.destination = piece.destination;
    t.sourceRect = piece.source;
    t.preScaled = true;
    // Both bytes are 0x88, source AND destination: white pixels are all ones and change nothing,
    // black ones print black.
    t.rop = 0x8888;
    SendBlockTransfer(t);
  }
  sendingFineText_ = false;
}

// ---- device forms -------------------------------------------------------------

// The mask takes no part: the raster operation word goes to the back end as
// it is.
BOOL GRenderDevice::BitBlt(SURFOBJ* src, SURFOBJ*, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dstRect,
                           POINTL* srcPoint, POINTL*, BRUSHOBJ* brush, POINTL* brushOrigin, ROP4 rop) {
  // A call that is refused or suppressed answers TRUE, so the engine does not see it as an error.
  if (CheckCallState(kCallDraw) != 0 || GetSuppressDrawing() || !Sane(dstRect) ||
      !Sane(srcPoint)) {
    return TRUE;
  }
  BlockTransfer t;
  t.clip = clip;
  t.brush = brush;
  t.brushOrigin = brushOrigin;
  t.rop = rop;
  // No mirror flags are asked for: a reversed destination is put in order and drawn unmirrored.
  // This has to come before OneToOneSource, which takes its width and height from it.
  t.destination = NormalisedRect(*dstRect);
  if (src) {
    // The largest side accepted is 32767, the most a signed 16-bit coordinate holds.
    if (src->sizlBitmap.cx >= kLargestSource || src->sizlBitmap.cy >= kLargestSource) return TRUE;
    t.source = src;
    t.xlate = xlate;
    t.oneToOne = true;
    t.sourceRect = OneToOneSource(srcPoint, t.destination);
    t.preScaled = UseRasterGraphics(false);
  }
  return SendBlockTransfer(t);
}

BOOL GRenderDevice::StretchBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                               COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect, RECTL* srcRect,
                               POINTL* maskPoint, ULONG mode) {
  return StretchBltROP(src, mask, clip, xlate, adjustment, htOrigin, dstRect, srcRect, maskPoint, mode, nullptr,
                       mask ? kSourceCopyMasked : kSourceCopy);
}

// Mask, colour adjustment, halftone origin and mode are not used. A source is required, and as
// oneToOne stays false, a source rectangle reaching outside the surface is turned down by
// SendBlockTransfer.
BOOL GRenderDevice::StretchBltROP(SURFOBJ* src, SURFOBJ*, CLIPOBJ* clip, XLATEOBJ* xlate, COLORADJUSTMENT*,
                                  POINTL*, RECTL* dstRect, RECTL* srcRect, POINTL*, ULONG, BRUSHOBJ* brush,
                                  ROP4 rop) {
  if (CheckCallState(kCallDraw) != 0 || GetSuppressDrawing() || !Sane(dstRect) ||
      !Sane(srcRect) || !src) {
    return TRUE;
  }
  BlockTransfer t;
  t.source = src;
  t.xlate = xlate;
  t.clip = clip;
  t.brush = brush;
  t.rop = rop;
  t.destination = NormalisedRect(*dstRect, &t.xMirror, &t.yMirror);
  bool sourceX = false, sourceY = false;
  t.sourceRect = NormalisedRect(*srcRect, &sourceX, &sourceY);
  // A reversed source mirrors the picture as a reversed destination does.
  t.xMirror = t.xMirror != sourceX;
  t.yMirror = t.yMirror != sourceY;
  return SendBlockTransfer(t);
}

BOOL GRenderDevice::CopyBits(SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dstRect, POINTL* srcPoint) {
  if (CheckCallState(kCallDraw) != 0 || GetSuppressDrawing() || !Sane(dstRect) ||
      !Sane(srcPoint) || !src) {
    return TRUE;
  }
  BlockTransfer t;
  t.source = src;
  t.xlate = xlate;
  t.clip = clip;
  // Source and destination have the same size, so SendBlockTransfer may trim an overhang off both.
  t.oneToOne = true;
  t.destination = NormalisedRect(*dstRect);
  t.sourceRect = OneToOneSource(srcPoint, t.destination);
  return SendBlockTransfer(t);
}

// ---- engine-surface forms --------------------------------------------------------

BOOL GRenderDevice::EngineTransfer(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                                   RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* brush,
                                   POINTL* brushOrigin, ROP4 rop, LONG srcWidth, LONG srcHeight, bool copy) {
  // Unlike the device forms, these answer FALSE for unusable arguments.
  if (!dst || !Sane(dstRect) || !Sane(srcPoint) || !Sane(maskPoint)) return FALSE;
  const RECTL whole = *dstRect;
  RECTL drawn = whole;
  POINTL offset{0, 0};
  // A plain rectangular clip is worked into the destination and then dropped. With a destination
  // from 100 to 200 and a clip starting at 130, drawing starts at 130 and offset.x is 30, so a
  // source point at 5 moves to 35. Other clips go to the engine untouched.
  if (clip && clip->iDComplexity == DC_RECT) {
    drawn = Intersection(whole, clip->rclBounds);
    if (EmptyRect(drawn)) return TRUE;
    offset = POINTL{drawn.left - whole.left, drawn.top - whole.top};
    clip = nullptr;
  }
  POINTL sp = srcPoint ? *srcPoint : POINTL{0, 0};
  POINTL mp = maskPoint ? *maskPoint : POINTL{0, 0};
  HSURF preparedSource = nullptr, preparedMask = nullptr;
  if (src) {
    // Prepared for the whole destination, not the clipped part: the source size given belongs to
    // the whole, and a cut rectangle would change the scale.
    preparedSource = PrepareSource(dst, src, xlate, whole, sp, srcWidth, srcHeight);
    // A prepared source holds destination pixels already.
    if (preparedSource) xlate = nullptr;
  }
  // The mask becomes one bit per pixel and needs no translation; it has a point of its own, which
  // is prepared separately from the source's.
  if (mask) preparedMask = ::PrepareSource(dst, BMF_1BPP, mask, nullptr, whole, mp, srcWidth, srcHeight);
  // Both points move with the part of the rectangle the clip left.
  sp = POINTL{sp.x + offset.x, sp.y + offset.y};
  mp = POINTL{mp.x + offset.x, mp.y + offset.y};
  // The copy form leaves out mask, brush and raster operation.
  const BOOL result =
      copy ? EngCopyBits(dst, src, clip, xlate, &drawn, &sp)
           : EngBitBlt(dst, src, mask, clip, xlate, &drawn, &sp, &mp, brush, brushOrigin, rop);
  // Released only now, since the engine call above still reads the prepared pixels.
  if (preparedSource) ReleasePreparedSource(preparedSource, src);
  if (preparedMask) ReleasePreparedSource(preparedMask, mask);
  return result;
}

BOOL GRenderDevice::BitBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                           RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* brush,
                           POINTL* brushOrigin, ROP4 rop, LONG srcWidth, LONG srcHeight) {
  return EngineTransfer(dst, src, mask, clip, xlate, dstRect, srcPoint, maskPoint, brush, brushOrigin, rop,
                        srcWidth, srcHeight, false);
}

BOOL GRenderDevice::CopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dstRect,
                             POINTL* srcPoint, LONG srcWidth, LONG srcHeight) {
  // The last argument selects EngCopyBits, so the operation word given here has no effect.
  return EngineTransfer(dst, src, nullptr, clip, xlate, dstRect, srcPoint, nullptr, nullptr, nullptr,
                        kSourceCopy, srcWidth, srcHeight, true);
}

namespace {

// Narrows a rectangular clip to the destination for one engine call.
class ClampedClip {
 public:
  // Changes the engine's own clip object in place, so the old bounds are saved first. With no
  // clip, no destination or a clip that is not a plain rectangle, clip_ becomes null and the
  // destructor restores nothing.
  ClampedClip(CLIPOBJ* clip, const RECTL* dstRect) : clip_(clip) {
    if (!clip_ || !dstRect || clip_->iDComplexity != DC_RECT) {
      clip_ = nullptr;
      return;
    }
    saved_ = clip_->rclBounds;
    // A stretch destination may be reversed to mirror the picture; an edge pair 200, 100 has to
    // become 100, 200 or the intersection would come out empty.
    const RECTL d = NormalisedRect(*dstRect);
    clip_->rclBounds = Intersection(clip_->rclBounds, d);
  }
  ~ClampedClip() {
    if (clip_) clip_->rclBounds = saved_;
  }
  ClampedClip(const ClampedClip&) = delete;
  ClampedClip& operator=(const ClampedClip&) = delete;

 private:
  CLIPOBJ* clip_;
  RECTL saved_{};
};

// The caller's mode is kept only between surfaces of the same format; differing formats, or a
// missing surface, give HALFTONE.
ULONG StretchMode(const SURFOBJ* dst, const SURFOBJ* src, ULONG mode) {
  return dst && src && dst->iBitmapFormat == src->iBitmapFormat ? mode : HALFTONE;
}

}  // namespace

BOOL GRenderDevice::StretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                               COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect, RECTL* srcRect,
                               POINTL* maskPoint, ULONG mode) {
  // Must be a named object: it lives until the engine call has returned, and then puts the clip's
  // bounds back.
  ClampedClip clamp(clip, dstRect);
  return EngStretchBlt(dst, src, mask, clip, xlate, adjustment, htOrigin, dstRect, srcRect, maskPoint,
                       StretchMode(dst, src, mode));
}

BOOL GRenderDevice::StretchBltROP(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                                  COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect,
                                  RECTL* srcRect, POINTL* maskPoint, ULONG mode, BRUSHOBJ* brush, ROP4 rop) {
  ClampedClip clamp(clip, dstRect);
  // The mask, brush and operation reach the engine here, unlike in the device form, which drops
  // the mask.
  return EngStretchBltROP(dst, src, mask, clip, xlate, adjustment, htOrigin, dstRect, srcRect, maskPoint,
                          StretchMode(dst, src, mode), brush, rop);
}
