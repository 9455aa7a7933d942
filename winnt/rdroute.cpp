// The drawing-call router of the rendering device: every drawing entry
// goes to the device (vector graphics), back to the engine, or, in the
// raster modes, into the band bitmap, drawn there with the engine's own
// functions once per clip the band needs. Finished bands go to the device
// as raster blocks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "config/command.h"
#include "jobstream/font.h"
#include "pcl5/pcl5e.h"
#include "rw/kmreal.h"
#include "winnt/bandmgr.h"
#include "winnt/clipconv.h"
#include "winnt/pathsrc.h"
#include "winnt/rbrush.h"
#include "winnt/rdevice.h"

namespace {

constexpr uint32_t kRoutePaths = 4;
constexpr uint32_t kRouteText = 2;
constexpr uint32_t kRoutePaint = 5;
constexpr uint32_t kRouteWatermarkPaint = 3;
// Bytes of a strip of the band bitmap at most: a band of a 24-bit page at
// 600 dpi is some 30 MB. Smaller strips cost more replays of the page (at
// 2 MB a 600 dpi page was replayed 46 times, and the replays took a sixth
// of its instructions), larger ones leave the caches; an 8-bit band
// replays it more often for each byte of the band, so its strips may be
// larger (on letter paper a 300 dpi band stays whole and a 600 dpi one
// takes four strips).
constexpr int64_t kStripBytes = int64_t{4} << 20;
constexpr int64_t kGreyStripBytes = int64_t{5} << 19;

// The band manager of a device, which sends its finished bands to the
// device's own block transfer.
class DeviceBands : public GBandManager, public GBandTarget {
 public:
  explicit DeviceBands(GRenderDevice& device) : device_(device) {}
  BOOL DrawBand(SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* destination,
                POINTL* sourceOrigin, POINTL* maskOrigin, BRUSHOBJ* brush, POINTL* brushOrigin,
                ROP4 rop) override {
    // The band holds pixels of the device palette: direct colour as
    // 0x00RRGGBB, blue in the low byte, whatever order the translation
    // it comes with names.
    XLATEOBJ own{};
    if (xlate && GetFormat() == BMF_24BPP) {
      own = *xlate;
      own.iSrcType = own.iDstType = PAL_BGR;
      xlate = &own;
    }
    const GRasterBandPart* part = GetSentPart();
    if (destination) device_.NoteBandInk(source, destination->top, destination->bottom);
    device_.SetBandPart(part);
    const BOOL done = device_.BitBlt(source, mask, clip, xlate, destination, sourceOrigin, maskOrigin,
                                     brush, brushOrigin, rop);
    device_.SetBandPart(nullptr);
    // Text goes again over the bands with ink beneath it, and small text
    // at its finer resolution, once the block they make is whole.
    if (destination && (!part || part->last)) {
      device_.SendFineText();
      device_.ReleaseHeldText(part ? int64_t{part->block.bottom} : int64_t{destination->bottom});
    }
    return done;
  }

 private:
  GRenderDevice& device_;
};

bool IsComplex(const CLIPOBJ* clip) { return clip && clip->iDComplexity == DC_COMPLEX; }

// What a call reaches of the band, for the notes of its drawing (see
// GBandManager::SetCallExtent), while it runs.
class CallExtent {
 public:
  CallExtent(GBandManager* bands, const RECTL& extent) : bands_(bands) {
    if (bands_) bands_->SetCallExtent(extent);
  }
  ~CallExtent() {
    if (bands_) bands_->ClearCallExtent();
  }
  CallExtent(const CallExtent&) = delete;
  CallExtent& operator=(const CallExtent&) = delete;

 private:
  GBandManager* bands_;
};

// The pixels a fill of the path can cover, with one to spare each way.
RECTL FillReach(PATHOBJ* path) {
  RECTFX b{};
  PATHOBJ_vGetBounds(path, &b);
  return RECTL{(b.xLeft >> 4) - 1, (b.yTop >> 4) - 1, (b.xRight >> 4) + 2, (b.yBottom >> 4) + 2};
}

// Runs one drawing call on the band bitmap through every clip the band
// needs; the path, when given, is scaled with the page first (a fill's
// drawing is noted within the path's reach). Nothing to draw without
// bands.
template <class Draw>
BOOL OnBand(GBandManager* bands, PATHOBJ* path, CLIPOBJ* clip, Draw draw, bool fill = false) {
  if (!bands) return TRUE;
  const bool scaled = path && bands->ScalePath(path);
  std::optional<CallExtent> reach;
  if (fill && path) reach.emplace(bands, FillReach(path));
  BOOL result = TRUE;
  {
    GBandClipEnum clips(*bands, clip);
    while (CLIPOBJ* c = clips.Next()) {
      // The scaled path is drawn as it is; the clips are scaled as they
      // are handed out, so the scale is suspended for the drawing only.
      if (scaled) bands->SuspendScale();
      if (!draw(path, c)) result = FALSE;
      if (scaled) bands->ResumeScale();
    }
    clips.End();
  }
  bands->RestoreEngineClip();
  return result;
}

// The brush origin on a scaled band, where the page's origin lands:
// patterns and hatches keep one phase over the page and do not restart
// with every band.
class BandBrushOrigin {
 public:
  BandBrushOrigin(POINTL* origin, const GBandManager* bands) : origin_(origin) {
    if (!origin || !bands || !bands->IsScaling() || bands->EngineScales()) return;
    // Integer-computed doubles (kmdouble.h): the same in both libraries.
    const auto scale = [](LONG v, float f, KMDouble shift) {
      const KMDouble scaled = KMFloor(KMDouble(v) * RealExact(f) - shift + 0.5);
      if (!scaled.IsFinite()) return v;
      return static_cast<LONG>(KMTruncToInt64(KMFmax(-1073741824.0, KMFmin(1073741824.0, scaled))));
    };
    scaled_ = POINTL{scale(origin->x, bands->GetXScale(), 0),
                     scale(origin->y, bands->GetYScale(), bands->GetRowShift())};
    origin_ = &scaled_;
  }
  POINTL* Get() { return origin_; }

 private:
  POINTL* origin_;
  POINTL scaled_{0, 0};
};

// A hatch brush drawn on a scaled band: the engine draws hatches in cells
// of the device's resolution, whatever the band's scale, so a page printed
// in an n-up cell or scaled would keep the whole page's hatch. The hatch
// is a brush of the page and goes with it: the path's pixels are found on
// a mask and painted from the hatch image at the band's scale.
class BandHatch {
 public:
  // A hatch brush copied onto a band that scales; otherwise nothing (the
  // engine draws the call as it is).
  BandHatch(BRUSHOBJ* brush, MIX mix, const GBandManager* bands, LONG yResolution) {
    if (!brush || brush->iSolidColor != 0xFFFFFFFF || !bands || !bands->IsScaling()) return;
    // Only a copied hatch: other mixes read the band the mask leaves out.
    if ((mix & 0xFF) != R2_COPYPEN) return;
    void* block = brush->pvRbrush ? brush->pvRbrush : BRUSHOBJ_pvGetRbrush(brush);
    if (!block) return;
    const GRealizedBrush record(block);
    if (!record.IsValid() || record.GetKind() >= HS_DDI_MAX || record.GetPaletteCount() < 2) return;
    const KMDouble cell = std::clamp<LONG>(yResolution / 150, 1, 64);
    cellX_ = cell * KMFabs(RealExact(bands->GetXScale()));
    cellY_ = cell * KMFabs(RealExact(bands->GetYScale()));
    if (!cellX_.IsFinite() || !cellY_.IsFinite() || cellX_ <= 0 || cellY_ <= 0) return;
    style_ = record.GetKind();
    back_ = record.GetPaletteEntry(0);
    fore_ = record.GetPaletteEntry(1);
    hatch_ = true;
  }
  BandHatch(const BandHatch&) = delete;
  BandHatch& operator=(const BandHatch&) = delete;
  ~BandHatch() {
    if (surface_) EngUnlockSurface(surface_);
    if (mask_) EngDeleteSurface(reinterpret_cast<HSURF>(mask_));
  }

  bool IsHatch() const { return hatch_; }

  // Fills the (scaled) path through the clip on the band; origin is the
  // brush origin on the band.
  BOOL Fill(GBandManager& bands, SURFOBJ* band, PATHOBJ* path, CLIPOBJ* clip, const POINTL* origin,
            FLONG options) {
    if (!band || !band->pvScan0 || !path) return FALSE;
    // Only the pixels the path and the clip may reach are looked at.
    RECTL area = NormalisedRect(bands.GetBandRectangle());
    RECTFX fx{};
    PATHOBJ_vGetBounds(path, &fx);
    area.left = std::max<LONG>(area.left, (fx.xLeft >> 4) - 1);
    area.top = std::max<LONG>(area.top, (fx.yTop >> 4) - 1);
    area.right = std::min<LONG>(area.right, (fx.xRight >> 4) + 2);
    area.bottom = std::min<LONG>(area.bottom, (fx.yBottom >> 4) + 2);
    if (clip && clip->iDComplexity != DC_TRIVIAL) {
      area.left = std::max(area.left, clip->rclBounds.left);
      area.top = std::max(area.top, clip->rclBounds.top);
      area.right = std::min(area.right, clip->rclBounds.right);
      area.bottom = std::min(area.bottom, clip->rclBounds.bottom);
    }
    area.left = std::max<LONG>(area.left, 0);
    area.top = std::max<LONG>(area.top, 0);
    area.right = std::min(area.right, band->sizlBitmap.cx);
    area.bottom = std::min(area.bottom, band->sizlBitmap.cy);
    if (EmptyRect(area)) return TRUE;
    if (!MakeMask(band->sizlBitmap)) return FALSE;
    RECTL erase = area;
    if (!EngEraseSurface(surface_, &erase, 0)) return FALSE;
    BRUSHOBJ ink{};
    ink.iSolidColor = 1;
    if (!EngFillPath(surface_, path, clip, &ink, nullptr, R2_COPYPEN | (R2_COPYPEN << 8), options)) {
      return FALSE;
    }
    const POINTL at = origin ? *origin : POINTL{0, 0};
    const LONG right = area.right;
    const LONG bottom = area.bottom;
    LONG top = bottom, last = -1;
    for (LONG y = area.top; y < bottom; ++y) {
      const uint8_t* mask = static_cast<const uint8_t*>(surface_->pvScan0) + int64_t{surface_->lDelta} * y;
      uint8_t* row = static_cast<uint8_t*>(band->pvScan0) + int64_t{band->lDelta} * y;
      const int hy = Cell(y - at.y, cellY_);
      bool inked = false;
      for (LONG x = area.left; x < right; ++x) {
        if (!(mask[x >> 3] & (0x80 >> (x & 7)))) continue;
        Put(row, x, band->iBitmapFormat, Line(Cell(x - at.x, cellX_), hy) ? fore_ : back_);
        inked = true;
      }
      if (inked) {
        top = std::min(top, y);
        last = y;
      }
    }
    if (last >= top) bands.NoteDrawing(RECTL{area.left, top, right, last + 1});
    return TRUE;
  }

 private:
  // The hatch image's column or row a band pixel falls in.
  static int Cell(int64_t offset, KMDouble cell) {
    const KMDouble k = KMFloor((KMDouble(offset) + 0.5) / cell);
    return static_cast<int>(((KMTruncToInt64(k) % 8) + 8) % 8);
  }
  // The engine's hatch images (rows top down, leftmost pixel in the high
  // bit, a 0 bit a line).
  bool Line(int hx, int hy) const {
    static constexpr uint8_t kRows[HS_DDI_MAX][8] = {
        {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F},
        {0x3F, 0x9F, 0xCF, 0xE7, 0xF3, 0xF9, 0xFC, 0x7E}, {0xFC, 0xF9, 0xF3, 0xE7, 0xCF, 0x9F, 0x3F, 0x7E},
        {0x00, 0x00, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}, {0x27, 0x8F, 0x8F, 0x27, 0x72, 0xF8, 0xF8, 0x72},
    };
    return ((kRows[style_][hy] >> (7 - hx)) & 1) == 0;
  }
  static void Put(uint8_t* row, LONG x, ULONG format, uint32_t v) {
    switch (format) {
      case BMF_24BPP: {
        uint8_t* p = row + 3 * int64_t{x};
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        return;
      }
      case BMF_8BPP:
        row[x] = static_cast<uint8_t>(v);
        return;
      case BMF_1BPP: {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        return;
      }
      default:
        return;
    }
  }
  bool MakeMask(SIZEL size) {
    if (surface_ && surface_->sizlBitmap.cx == size.cx && surface_->sizlBitmap.cy == size.cy) return true;
    if (surface_) EngUnlockSurface(surface_);
    if (mask_) EngDeleteSurface(reinterpret_cast<HSURF>(mask_));
    surface_ = nullptr;
    mask_ = EngCreateBitmap(size, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    if (!mask_) return false;
    surface_ = EngLockSurface(reinterpret_cast<HSURF>(mask_));
    return surface_ && surface_->pvScan0;
  }

  bool hatch_ = false;
  ULONG style_ = 0;
  uint32_t fore_ = 0, back_ = 0;
  KMDouble cellX_ = 1, cellY_ = 1;
  HBITMAP mask_ = nullptr;
  SURFOBJ* surface_ = nullptr;
};

// A geometric pen's width and dashes, in the page's units, scaled as the
// band scales the path it strokes: a page printed at half size keeps its
// lines' proportions. Cosmetic pens stay one pixel, their styles counted
// in style units of unit pixels, as the vector output counts them.
class BandLineAttrs {
 public:
  BandLineAttrs(LINEATTRS* attrs, const GBandManager* bands, LONG unit) : attrs_(attrs) {
    if (bands && bands->IsScaling()) {
      // A page printed smaller or larger takes its style units along.
      const KMDouble s = KMSqrtDouble(KMFabs(RealExact(bands->GetXScale()) * RealExact(bands->GetYScale())));
      if (s.IsFinite() && s > 0) unit = static_cast<LONG>(std::clamp(KMLround(KMDouble(unit) * s), int64_t{1}, int64_t{32767}));
    }
    if (attrs && !(attrs->fl & (LA_GEOMETRIC | LA_ALTERNATE)) && attrs->pstyle && attrs->cstyle > 0 &&
        attrs->cstyle <= 64 && unit > 1) {
      scaled_ = *attrs;
      style_.assign(attrs->pstyle, attrs->pstyle + attrs->cstyle);
      for (FLOAT_LONG& v : style_) v.l = static_cast<LONG>(std::clamp<int64_t>(int64_t{v.l} * unit, 0, 32767));
      scaled_.pstyle = style_.data();
      attrs_ = &scaled_;
      return;
    }
    if (!attrs || !bands || !(attrs->fl & LA_GEOMETRIC) || !bands->IsScaling()) return;
    // Widened and narrowed off the patterns (kmreal.h): the kernel-mode
    // library asks no float unit.
    const KMDouble x = RealExact(bands->GetXScale());
    const KMDouble y = RealExact(bands->GetYScale());
    const KMDouble s = KMSqrtDouble(KMFabs(x * y));
    if (!s.IsFinite() || s <= 0) return;
    scaled_ = *attrs;
    scaled_.elWidth.e = RealOfExact(RealExact(attrs->elWidth.e) * s);
    // The engine dashes no more than 64 steps.
    if (attrs->pstyle && attrs->cstyle > 0 && attrs->cstyle <= 64) {
      style_.assign(attrs->pstyle, attrs->pstyle + attrs->cstyle);
      for (FLOAT_LONG& v : style_) v.e = RealOfExact(RealExact(v.e) * s);
      scaled_.pstyle = style_.data();
    }
    scaled_.elStyleState.e = RealOfExact(RealExact(attrs->elStyleState.e) * s);
    attrs_ = &scaled_;
  }
  LINEATTRS* Get() { return attrs_; }

 private:
  LINEATTRS* attrs_;
  LINEATTRS scaled_{};
  std::vector<FLOAT_LONG> style_;
};

// A block transfer onto each band: the destination scaled as the page is,
// drawn once a clip piece. Nothing to draw without bands or a destination.
template <class Draw>
BOOL TransferOnBand(GBandManager* bands, const RECTL* dstRect, CLIPOBJ* clip, Draw draw) {
  if (!bands || !dstRect) return TRUE;
  RECTL scaled = *dstRect;
  bands->ScaleRectangle(scaled);
  const CallExtent reach(bands, NormalisedRect(scaled));
  return OnBand(bands, nullptr, clip, [&](PATHOBJ*, CLIPOBJ* c) { return draw(&scaled, c); });
}

// A rectangular engine clip, deleted with the holder.
class RectangleClip {
 public:
  explicit RectangleClip(const RECTL& bounds) : clip_(EngCreateClip()) {
    if (!clip_) return;
    clip_->rclBounds = bounds;
    clip_->iDComplexity = DC_RECT;
    clip_->iFComplexity = FC_RECT;
    clip_->iMode = TC_RECTANGLES;
  }
  ~RectangleClip() {
    if (clip_) EngDeleteClip(clip_);
  }
  RectangleClip(const RectangleClip&) = delete;
  RectangleClip& operator=(const RectangleClip&) = delete;
  CLIPOBJ* Get() const { return clip_; }

 private:
  CLIPOBJ* clip_;
};

// An engine path the holder deletes.
struct PathDeleter {
  void operator()(PATHOBJ* path) const { EngDeletePath(path); }
};
using OwnedPath = std::unique_ptr<PATHOBJ, PathDeleter>;

// The source extent of a transfer drawn one to one: the destination's.
LONG Extent(LONG a, LONG b) {
  return static_cast<LONG>(std::min<int64_t>(std::llabs(int64_t{b} - a), 0x7FFFFFFF));
}

}  // namespace

// ---------------------------------------------------------- band manager

GBandManager* GRenderDevice::MakeBandManager(GRenderDevice* device) {
  return device ? new (std::nothrow) DeviceBands(*device) : nullptr;
}

void GRenderDevice::DeleteBandManager(GBandManager* manager) {
  // Every manager of a device is made by MakeBandManager.
  delete static_cast<DeviceBands*>(manager);
}

void GRenderDevice::BandSetUp() {
  bandingSurface_ = false;
  if (!bands_) return;
  if (!UseRasterGraphics(false)) {
    bands_->ClearBanding();
    return;
  }
  // Bands are drawn in strips where the back end takes a band's block in
  // parts (PCL 5).
  const int64_t strip = rasterFormat_ == BMF_24BPP ? kStripBytes : kGreyStripBytes;
  bands_->SetStripLimit(GetBackEndClass() == GPcl5e::kClassId ? strip : 0);
  bandingSurface_ = bands_->SetUp(engineDevice_, static_cast<DeviceBands*>(bands_), printable_,
                                  rasterFormat_, wholePageRaster_);
}

bool GRenderDevice::BandStartPage() {
  if (!bands_) return true;
  const GPageScale scale = GetPageScaleFactors();
  bands_->StartPage(scale.x, scale.y);
  return !bands_->BitmapFailed();
}

void GRenderDevice::BandFinishPage() {
  if (!bands_) return;
  if (!fineStrip_.empty() && !bands_->IsBanding()) {
    std::vector<int32_t> covered;
    bands_->TakeWatchHits(covered);
    EndFineTextStrip(covered);
  }
  bands_->FinishPage();
}

void GRenderDevice::BandDeleteBitmap() {
  if (bands_) bands_->DeleteBitmap();
}

SURFOBJ* GRenderDevice::BandSurface() const { return bands_ ? bands_->GetBandSurface() : nullptr; }

GDrawRoute GRenderDevice::RouteDrawingCall(SURFOBJ*& surface, int32_t kind) {
  return ::RouteDrawingCall(true, GetGraphicsMode(), BandSurface(), surface,
                            static_cast<uint32_t>(kind));
}

uint16_t GRenderDevice::SendCommand(GCommand* command) {
  // A band drawn strip by strip has the page played once a strip: what
  // goes to the device beside the band (text in graphics mode 2, the
  // watermark) goes from the band's first strip only, once a band as when
  // the band was played once, and never between the strips of its block.
  if (inBanding_ && bands_ && !bandPart_ && !sendingFineText_ && !bands_->AtBandStart()) {
    GCommandRef dropped(command);
    return 0;
  }
  // A copy of its own: the command's state goes to the peripherals.
  if (holdText_ && command) {
    if (auto* copy = dynamic_cast<GCommand*>(command->DeepCopy())) {
      heldText_.push_back({holdBox_, false, GCommandRef(copy), holdSerial_});
    }
  }
  return GJobSettingsContext::SendCommand(command);
}

namespace {

// Whether bytes are all 0xFF, eight at a time.
bool AllWhite(const uint8_t* p, size_t n) {
  uint64_t all = ~uint64_t{0};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    all &= w;
  }
  for (; i < n; ++i) all &= 0xFFFFFFFFFFFFFF00ull | p[i];
  return all == ~uint64_t{0};
}

// Whether a band has a pixel other than white in the rectangle (band
// pixels, clamped to the band).
bool BandInked(SURFOBJ* band, LONG left, LONG top, LONG right, LONG bottom) {
  if (!band || !band->pvScan0) return false;
  left = std::max<LONG>(left, 0);
  top = std::max<LONG>(top, 0);
  right = std::min<LONG>(right, band->sizlBitmap.cx);
  bottom = std::min<LONG>(bottom, band->sizlBitmap.cy);
  for (LONG y = top; y < bottom; ++y) {
    const auto* row = static_cast<const uint8_t*>(band->pvScan0) + int64_t{band->lDelta} * y;
    // White is every byte 0xFF in the deeper formats: whole rows at a time.
    if (left < right && (band->iBitmapFormat == BMF_8BPP || band->iBitmapFormat == BMF_24BPP)) {
      const size_t bytes = band->iBitmapFormat == BMF_8BPP ? 1 : 3;
      if (!AllWhite(row + bytes * size_t(left), bytes * size_t(right - left))) return true;
      continue;
    }
    for (LONG x = left; x < right; ++x) {
      switch (band->iBitmapFormat) {
        case BMF_1BPP:
          if (((row[x / 8] >> (7 - x % 8)) & 1) == 0) return true;
          break;
        case BMF_8BPP:
          if (row[x] != 0xFF) return true;
          break;
        case BMF_24BPP:
          if (row[3 * x] != 0xFF || row[3 * x + 1] != 0xFF || row[3 * x + 2] != 0xFF) return true;
          break;
        default:
          return true;
      }
    }
  }
  return false;
}

// Band pixels white, in any band format.
void WhitenBand(SURFOBJ* band, const RECTL& r) {
  const LONG left = std::max<LONG>(r.left, 0), right = std::min<LONG>(r.right, band->sizlBitmap.cx);
  const LONG top = std::max<LONG>(r.top, 0), bottom = std::min<LONG>(r.bottom, band->sizlBitmap.cy);
  for (LONG y = top; y < bottom && left < right; ++y) {
    auto* row = static_cast<uint8_t*>(band->pvScan0) + int64_t{band->lDelta} * y;
    switch (band->iBitmapFormat) {
      case BMF_1BPP:
        for (LONG x = left; x < right; ++x) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        break;
      case BMF_8BPP:
        std::memset(row + left, 0xFF, static_cast<size_t>(right - left));
        break;
      case BMF_24BPP:
        std::memset(row + 3 * int64_t{left}, 0xFF, 3 * static_cast<size_t>(right - left));
        break;
      default:
        break;
    }
  }
}

}  // namespace

void GRenderDevice::NoteBandInk(SURFOBJ* band, int64_t top, int64_t bottom) {
  for (HeldText& held : heldText_) {
    if (held.serial >= 0 || held.again || held.box.bottom <= top || held.box.top >= bottom) continue;
    const auto row = [&](int64_t y) { return static_cast<LONG>(std::clamp<int64_t>(y - top, 0, bottom - top)); };
    held.again = BandInked(band, held.box.left, row(held.box.top), held.box.right, row(held.box.bottom));
  }
}

void GRenderDevice::ReleaseHeldText(int64_t bottom) {
  if (heldText_.empty()) return;
  std::vector<HeldText> kept;
  for (HeldText& held : heldText_) {
    if (held.box.bottom > bottom) {
      kept.push_back(held);
      continue;
    }
    if (held.serial >= 0) {
      const uint8_t marks = static_cast<size_t>(held.serial) < textMarks_.size() ? textMarks_[held.serial] : 0;
      held.again = (marks & kTextBeneath) && !(marks & kTextCovered);
    }
    if (!held.again || GetJobState() == kStateFailed) continue;
    const uint16_t code = GJobSettingsContext::SendCommand(held.command.Release());
    if (code != 0) {
      SetLastErrorFromCode(code);
      SetJobState(kStateFailed);
    }
  }
  heldText_ = std::move(kept);
}

BOOL GRenderDevice::StartBanding(POINTL* origin) {
  if (CheckCallState(kCallStartBanding) != 0) return FALSE;
  POINTL band{-1, -1};
  if (bands_) bands_->StartBanding(band);
  if (origin) *origin = band;
  TellReachedRows();
  textSerial_ = 0;
  textMarks_.clear();
  textSerials_.clear();
  textCall_ = -1;
  fineStrip_.clear();
  finePieces_.clear();
  if (bands_) {
    std::vector<int32_t> stale;
    bands_->TakeWatchHits(stale);
  }
  if (bands_ && bands_->BitmapFailed()) {
    // A page without its band bitmap would go out blank as if printed;
    // the engine's last error tells why it cannot.
    SetJobState(kStateFailed);
    return FALSE;
  }
  inBanding_ = true;
  return TRUE;
}

BOOL GRenderDevice::NextBand(POINTL* origin) {
  if (CheckCallState(kCallNextBand) != 0) return FALSE;
  POINTL band{-1, -1};
  // The strip's strings are judged before the band they are in goes out.
  EndTextStrip();
  const GBandManager::StepResult step =
      bands_ ? bands_->NextBand(band) : GBandManager::StepResult::Last;
  if (origin) *origin = band;
  TellReachedRows();
  if (step != GBandManager::StepResult::Last) return TRUE;
  inBanding_ = false;
  // The page goes out after its last band; a page that could not be sent
  // is not reported as printed.
  return SendPage();
}

void GRenderDevice::TellReachedRows() {
  // The engine replays the page's calls on every strip: told the rows a
  // strip's bitmap holds, it leaves out those that cannot reach them
  // rather than build their paths and clips for the band to refuse.
  // Strings matter beyond them on a band's first strip, which sends the
  // device's text of the whole band (BandedTextOut).
  LONG top = 0, bottom = 0, textTop = 0, textBottom = 0;
  if (!surface_ || !bands_ || !bands_->GetReachedRows(top, bottom, textTop, textBottom)) {
    top = bottom = textTop = textBottom = 0;
  }
  if (surface_ && bandingSurface_) {
    ZKEngSetBandRows(surface_, top, bottom);
    ZKEngSetBandTextRows(surface_, textTop, textBottom);
  }
}

int32_t GRenderDevice::TextSerial() {
  const LONG call = surface_ ? ZKEngReplayedCall(surface_) : -1;
  if (call < 0) return textSerial_++;  // an engine that numbers no calls plays each on every strip
  textInCall_ = call == textCall_ ? textInCall_ + 1 : 0;
  textCall_ = call;
  const auto found = textSerials_.try_emplace({call, textInCall_}, textSerial_);
  if (found.second) ++textSerial_;
  return found.first->second;
}

void GRenderDevice::EndTextStrip() {
  if (textSerials_.empty()) textSerial_ = 0;
  textCall_ = -1;
  if (!bands_) return;
  std::vector<int32_t> covered;
  bands_->TakeWatchHits(covered);
  for (const int32_t serial : covered) {
    if (serial >= 0 && static_cast<size_t>(serial) < textMarks_.size()) textMarks_[serial] |= kTextCovered;
  }
  EndFineTextStrip(covered);
}

BOOL GRenderDevice::QueryPerBandInfo(PERBANDINFO* info) {
  if (!info) return FALSE;
  if (bands_) bands_->QueryPerBandInfo(*info);
  return TRUE;
}

// ---------------------------------------------------------------- paths

BOOL GRenderDevice::RouteStrokePath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform,
                                    BRUSHOBJ* brush, POINTL* brushOrigin, LINEATTRS* attrs,
                                    MIX mix) {
  SURFOBJ* target = surface;
  switch (RouteDrawingCall(target, kRoutePaths)) {
    case GDrawRoute::kEngine:
      return EngStrokePath(target, path, clip, xform, brush, brushOrigin, attrs, mix);
    case GDrawRoute::kNone:
      return TRUE;
    case GDrawRoute::kBand: {
      BandLineAttrs line(attrs, bands_, CosmeticStyleUnit());
      BandBrushOrigin origin(brushOrigin, bands_);
      return OnBand(bands_, path, clip, [&](PATHOBJ* p, CLIPOBJ* c) {
        return EngStrokePath(target, p, c, xform, brush, origin.Get(), line.Get(), mix);
      });
    }
    case GDrawRoute::kDevice:
      break;
  }
  if (IsComplex(clip) && !AllowsClipPaths()) {
    // The visible pieces of the lines, drawn without the clip; curves and
    // wide lines are left to the engine to break down.
    GPathSource view(path, false);
    std::unique_ptr<GPathSource> pieces = ClipLinesToPath(view, clip, surface, attrs);
    if (!pieces) return FALSE;
    return DrawPath(pieces.get(), nullptr, xform, brush, attrs, nullptr, brushOrigin, mix, 0);
  }
  return StrokePath(path, clip, xform, brush, brushOrigin, attrs, mix);
}

BOOL GRenderDevice::RouteFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush,
                                  POINTL* brushOrigin, MIX mix, FLONG options) {
  SURFOBJ* target = surface;
  switch (RouteDrawingCall(target, kRoutePaths)) {
    case GDrawRoute::kEngine:
      return EngFillPath(target, path, clip, brush, brushOrigin, mix, options);
    case GDrawRoute::kNone:
      return TRUE;
    case GDrawRoute::kBand: {
      BandBrushOrigin origin(brushOrigin, bands_);
      BandHatch hatch(brush, mix, bands_, GetYResolution());
      return OnBand(
          bands_, path, clip,
          [&](PATHOBJ* p, CLIPOBJ* c) {
            if (hatch.IsHatch()) return hatch.Fill(*bands_, target, p, c, origin.Get(), options);
            return EngFillPath(target, p, c, brush, origin.Get(), mix, options);
          },
          true);
    }
    case GDrawRoute::kDevice:
      break;
  }
  if (IsComplex(clip) && !AllowsClipPaths()) {
    // Only a rectangle fills under a complex clip: the clip region's own
    // outline, cut to the rectangle.
    GPathSource view(path, false);
    RECTL rectangle{};
    if (!RectangleOfPath(view, rectangle)) return FALSE;
    OwnedPath outline(CLIPOBJ_ppoGetPath(clip));
    if (!outline) return FALSE;
    RectangleClip cut(rectangle);
    if (!cut.Get()) return FALSE;
    return FillPath(outline.get(), cut.Get(), brush, brushOrigin, mix, options);
  }
  return FillPath(path, clip, brush, brushOrigin, mix, options);
}

BOOL GRenderDevice::RouteStrokeAndFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip,
                                           XFORMOBJ* xform, BRUSHOBJ* stroke, LINEATTRS* attrs,
                                           BRUSHOBJ* fill, POINTL* brushOrigin, MIX mix,
                                           FLONG options) {
  SURFOBJ* target = surface;
  switch (RouteDrawingCall(target, kRoutePaths)) {
    case GDrawRoute::kEngine:
      return EngStrokeAndFillPath(target, path, clip, xform, stroke, attrs, fill, brushOrigin, mix,
                                  options);
    case GDrawRoute::kNone:
      return TRUE;
    case GDrawRoute::kBand: {
      BandLineAttrs line(attrs, bands_, CosmeticStyleUnit());
      BandBrushOrigin origin(brushOrigin, bands_);
      return OnBand(bands_, path, clip, [&](PATHOBJ* p, CLIPOBJ* c) {
        return EngStrokeAndFillPath(target, p, c, xform, stroke, line.Get(), fill, origin.Get(), mix,
                                    options);
      });
    }
    case GDrawRoute::kDevice:
      break;
  }
  // The engine breaks it into a fill and a stroke.
  if (IsComplex(clip) && !AllowsClipPaths()) return FALSE;
  return StrokeAndFillPath(path, clip, xform, stroke, attrs, fill, brushOrigin, mix, options);
}

// ----------------------------------------------------------------- paint

BOOL GRenderDevice::RoutePaint(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush,
                               POINTL* brushOrigin, MIX mix) {
  const bool watermark = IsWatermarkActive() && UseRasterGraphics(false);
  SURFOBJ* target = surface;
  switch (RouteDrawingCall(target, watermark ? kRouteWatermarkPaint : kRoutePaint)) {
    case GDrawRoute::kEngine:
      return EngPaint(target, clip, brush, brushOrigin, mix);
    case GDrawRoute::kNone:
      return TRUE;
    case GDrawRoute::kDevice:
      return Paint(clip, brush, brushOrigin, mix);
    case GDrawRoute::kBand:
      break;
  }
  if (watermark) {
    // The watermark text is printed in its colour, over the bands.
    if (!brush) return Paint(clip, brush, brushOrigin, mix);
    const ULONG saved = brush->iSolidColor;
    brush->iSolidColor = GetWatermarkColor();
    const BOOL result = Paint(clip, brush, brushOrigin, mix);
    brush->iSolidColor = saved;
    return result;
  }
  if (!bands_) return TRUE;
  GBandManager& bands = *bands_;
  if (!bands.IsScaling()) {
    CLIPOBJ* c = clip;
    BOOL result = TRUE;
    if (bands.ClipToBand(c)) result = EngPaint(target, c, brush, brushOrigin, mix);
    bands.RestoreEngineClip();
    return result;
  }
  if (!brush || brush->iSolidColor == kNoColor) {
    BandBrushOrigin origin(brushOrigin, &bands);
    return OnBand(&bands, nullptr, clip, [&](PATHOBJ*, CLIPOBJ* c) {
      return EngPaint(target, c, brush, origin.Get(), mix);
    });
  }
  // A solid paint of a scaled page: the region's outline, scaled, filled.
  if (!clip) return TRUE;
  RECTL bounds = clip->rclBounds;
  bands.ScaleRectangle(bounds);
  const RECTL& band = bands.GetBandRectangle();
  if (bounds.left >= band.right || bounds.right <= band.left || bounds.top >= band.bottom ||
      bounds.bottom <= band.top) {
    return TRUE;
  }
  RectangleClip cut(bounds);
  OwnedPath outline(CLIPOBJ_ppoGetPath(clip));
  if (!cut.Get() || !outline) return FALSE;
  bands.NoteDrawing(bounds);
  PATHOBJ* scaled = outline.get();
  bands.ScalePath(scaled);
  bands.SuspendScale();
  const BOOL result =
      EngFillPath(target, scaled, cut.Get(), brush, brushOrigin, mix, FP_ALTERNATEMODE);
  bands.ResumeScale();
  bands.RestoreEngineClip();
  return result;
}

// ------------------------------------------------------- block transfers

namespace {

// A transfer the device can take as a fill of its clip: no source, mask,
// translation or points, and a raster operation both of whose halves are
// mixes.
bool FillsLikeAMix(SURFOBJ* src, SURFOBJ* mask, XLATEOBJ* xlate, POINTL* srcPoint,
                   POINTL* maskPoint, ROP4 rop, MIX& mix) {
  if (src || mask || xlate || srcPoint || maskPoint) return false;
  uint32_t fore = 0, back = 0;
  if (!GRenderDevice::RopToMix(static_cast<uint8_t>(rop), fore) ||
      !GRenderDevice::RopToMix(static_cast<uint8_t>(rop >> 8), back)) {
    return false;
  }
  mix = back << 8 | fore;
  return true;
}

}  // namespace

BOOL GRenderDevice::RouteBitBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip,
                                XLATEOBJ* xlate, RECTL* dstRect, POINTL* srcPoint,
                                POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin, ROP4 rop) {
  SURFOBJ* target = dst;
  switch (RouteDrawingCall(target, kRoutePaths)) {
    case GDrawRoute::kEngine:
      return EngBitBlt(target, src, mask, clip, xlate, dstRect, srcPoint, maskPoint, brush,
                       brushOrigin, rop);
    case GDrawRoute::kNone:
      return TRUE;
    case GDrawRoute::kBand: {
      // The watermark goes over the bands, to the device.
      if (IsWatermarkActive()) {
        return BitBlt(src, mask, clip, xlate, dstRect, srcPoint, maskPoint, brush, brushOrigin,
                      rop);
      }
      return TransferOnBand(bands_, dstRect, clip, [&](RECTL* scaled, CLIPOBJ* c) {
        return BitBlt(target, src, mask, c, xlate, scaled, srcPoint, maskPoint, brush, brushOrigin,
                      rop, Extent(dstRect->left, dstRect->right),
                      Extent(dstRect->top, dstRect->bottom));
      });
    }
    case GDrawRoute::kDevice:
      break;
  }
  MIX mix = 0;
  if (IsComplex(clip) && !AllowsClipPaths() && dstRect &&
      FillsLikeAMix(src, mask, xlate, srcPoint, maskPoint, rop, mix)) {
    // The clip region becomes the figure filled.
    if (clip->iMode == TC_PATHOBJ) {
      OwnedPath outline(CLIPOBJ_ppoGetPath(clip));
      RectangleClip cut(NormalisedRect(*dstRect));
      if (outline && cut.Get()) {
        return FillPath(outline.get(), cut.Get(), brush, brushOrigin, mix, FP_WINDINGMODE);
      }
    } else if (std::unique_ptr<GPathSource> polygon = ClipToPolygon(clip)) {
      return DrawPath(polygon.get(), nullptr, nullptr, nullptr, nullptr, brush, brushOrigin, mix,
                      FP_WINDINGMODE);
    }
  }
  return BitBlt(src, mask, clip, xlate, dstRect, srcPoint, maskPoint, brush, brushOrigin, rop);
}

BOOL GRenderDevice::RouteStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip,
                                    XLATEOBJ* xlate, COLORADJUSTMENT* adjustment, POINTL* htOrigin,
                                    RECTL* dstRect, RECTL* srcRect, POINTL* maskPoint, ULONG mode) {
  SURFOBJ* target = dst;
  switch (RouteDrawingCall(target, kRoutePaths)) {
    case GDrawRoute::kEngine:
      return EngStretchBlt(target, src, mask, clip, xlate, adjustment, htOrigin, dstRect, srcRect,
                           maskPoint, mode);
    case GDrawRoute::kNone:
      return TRUE;
    case GDrawRoute::kDevice:
      break;
    case GDrawRoute::kBand: {
      if (IsWatermarkActive()) break;
      return TransferOnBand(bands_, dstRect, clip, [&](RECTL* scaled, CLIPOBJ* c) {
        return StretchBlt(target, src, mask, c, xlate, adjustment, htOrigin, scaled, srcRect,
                          maskPoint, HALFTONE);
      });
    }
  }
  return StretchBlt(src, mask, clip, xlate, adjustment, htOrigin, dstRect, srcRect, maskPoint,
                    mode);
}

BOOL GRenderDevice::RouteCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate,
                                  RECTL* dstRect, POINTL* srcPoint) {
  SURFOBJ* target = dst;
  switch (RouteDrawingCall(target, kRoutePaths)) {
    case GDrawRoute::kEngine:
      return EngCopyBits(target, src, clip, xlate, dstRect, srcPoint);
    case GDrawRoute::kNone:
      return TRUE;
    case GDrawRoute::kDevice:
      break;
    case GDrawRoute::kBand: {
      if (IsWatermarkActive()) break;
      return TransferOnBand(bands_, dstRect, clip, [&](RECTL* scaled, CLIPOBJ* c) {
        return CopyBits(target, src, c, xlate, scaled, srcPoint,
                        Extent(dstRect->left, dstRect->right),
                        Extent(dstRect->top, dstRect->bottom));
      });
    }
  }
  return CopyBits(src, clip, xlate, dstRect, srcPoint);
}

BOOL GRenderDevice::RouteStretchBltROP(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip,
                                       XLATEOBJ* xlate, COLORADJUSTMENT* adjustment,
                                       POINTL* htOrigin, RECTL* dstRect, RECTL* srcRect,
                                       POINTL* maskPoint, ULONG mode, BRUSHOBJ* brush, ROP4 rop) {
  SURFOBJ* target = dst;
  switch (RouteDrawingCall(target, kRoutePaths)) {
    case GDrawRoute::kEngine:
      return EngStretchBltROP(target, src, mask, clip, xlate, adjustment, htOrigin, dstRect,
                              srcRect, maskPoint, mode, brush, rop);
    case GDrawRoute::kNone:
      return TRUE;
    case GDrawRoute::kDevice:
      break;
    case GDrawRoute::kBand: {
      if (IsWatermarkActive()) break;
      return TransferOnBand(bands_, dstRect, clip, [&](RECTL* scaled, CLIPOBJ* c) {
        return StretchBltROP(target, src, mask, c, xlate, adjustment, htOrigin, scaled, srcRect,
                             maskPoint, HALFTONE, brush, rop);
      });
    }
  }
  return StretchBltROP(src, mask, clip, xlate, adjustment, htOrigin, dstRect, srcRect, maskPoint,
                       mode, brush, rop);
}

// ------------------------------------------------------------------ text

namespace {

// Moves a string, its clip and its brushes' colours for one call and puts
// them back afterwards.
class TextOnPage {
 public:
  TextOnPage(const GRenderDevice& device, STROBJ* str, CLIPOBJ* clip, BRUSHOBJ* fore,
             BRUSHOBJ* opaque, LONG offset)
      : str_(str), clip_(clip), offset_(offset) {
    for (BRUSHOBJ* brush : {fore, opaque}) {
      if (!brush || brush->iSolidColor == kNoColor) continue;
      brushes_.push_back({brush, brush->iSolidColor});
      brush->iSolidColor = device.MapPaletteIndex(brush->iSolidColor);
    }
    Move(offset_);
  }
  ~TextOnPage() {
    Move(-offset_);
    for (const auto& [brush, color] : brushes_) brush->iSolidColor = color;
  }
  TextOnPage(const TextOnPage&) = delete;
  TextOnPage& operator=(const TextOnPage&) = delete;

 private:
  static LONG Add(LONG v, LONG d) {
    return static_cast<LONG>(std::clamp<int64_t>(int64_t{v} + d, INT32_MIN, INT32_MAX));
  }
  void Move(LONG d) {
    if (d == 0) return;
    if (str_) {
      str_->rclBkGround.top = Add(str_->rclBkGround.top, d);
      str_->rclBkGround.bottom = Add(str_->rclBkGround.bottom, d);
      if (str_->pgp) {
        for (ULONG i = 0; i < str_->cGlyphs; ++i) str_->pgp[i].ptl.y = Add(str_->pgp[i].ptl.y, d);
      }
    }
    if (clip_) {
      clip_->rclBounds.top = Add(clip_->rclBounds.top, d);
      clip_->rclBounds.bottom = Add(clip_->rclBounds.bottom, d);
    }
  }

  STROBJ* str_;
  CLIPOBJ* clip_;
  LONG offset_;
  std::vector<std::pair<BRUSHOBJ*, ULONG>> brushes_;
};

// What a string covers (its background, opaque box and extra rectangles),
// moved down offset rows and scaled: pixels of the page's band bitmap.
RECTL StringCover(const STROBJ* str, const RECTL* extra, const RECTL* opaque, LONG offset, KMDouble xScale,
                  KMDouble yScale) {
  RECTL covers = str ? str->rclBkGround : RECTL{};
  const auto add = [&](const RECTL& r) {
    covers = RECTL{std::min(covers.left, r.left), std::min(covers.top, r.top), std::max(covers.right, r.right),
                   std::max(covers.bottom, r.bottom)};
  };
  if (opaque) add(*opaque);
  for (int i = 0; extra && i < GRenderDevice::kMaxExtraRectangles; ++i) {
    const RECTL& r = extra[i];
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) break;
    add(r);
  }
  const auto scaled = [](int64_t v, KMDouble s, bool up) {
    const KMDouble r = up ? KMCeil(KMDouble(v) * s) : KMFloor(KMDouble(v) * s);
    if (r < INT32_MIN) return LONG{INT32_MIN};
    if (KMDouble(INT32_MAX) < r) return LONG{INT32_MAX};
    return static_cast<LONG>(KMTruncToInt64(r));
  };
  return RECTL{scaled(covers.left, xScale, false), scaled(int64_t{covers.top} + offset, yScale, false),
               scaled(covers.right, xScale, true), scaled(int64_t{covers.bottom} + offset, yScale, true)};
}

}  // namespace

// Text of graphics mode 2 goes to the device while the page is drawn in
// bands: its colours are pixels of the band format and its positions are
// the band's, so both are brought to the page first. The band's rows are
// the page's scaled with it (a page laid out smaller or larger): the text
// is placed from the page row the band's origin stands for, and goes with
// the band its box begins in, as that band's rows hold it.
BOOL GRenderDevice::BandedTextOut(STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
                                  BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix) {
  LONG offset = 0;
  KMDouble xScale = 1, yScale = 1;
  if (bands_ && bands_->GetBandIndex() > 0) {
    offset = static_cast<LONG>(std::min<int64_t>(bands_->GetStripOrigin(), INT32_MAX));
    xScale = RealExact(bands_->GetPageXScale());
    yScale = RealExact(bands_->GetPageYScale());
    // The engine plays the page once a band (or strip): the text goes from
    // the band where its box begins (the first band for a box above the
    // page), not once a band.
    if (str) {
      const KMDouble row = KMFloor(KMDouble(int64_t{str->rclBkGround.top} + offset) * yScale);
      const KMDouble top = row < 0 ? KMDouble(0) : row;  // as std::max(row, 0.0)
      const KMDouble band = bands_->GetBandTop();
      if (top < band || top >= band + bands_->GetBandHeight()) return TRUE;
    }
    // What goes beside the band goes from its first strip only (see
    // SendCommand): the band's other strips would build the string's
    // commands to drop them.
    if (!bands_->AtBandStart()) return TRUE;
  }
  TextOnPage moved(*this, str, clip, fore, opaqueBrush, offset);
  // The underline, strike-out and opaque box go with the string, as in
  // vector mode: the engine draws none of them into the band.
  const auto onPage = [&](const RECTL& r) {
    return RECTL{r.left, static_cast<LONG>(std::clamp<int64_t>(int64_t{r.top} + offset, INT32_MIN, INT32_MAX)),
                 r.right, static_cast<LONG>(std::clamp<int64_t>(int64_t{r.bottom} + offset, INT32_MIN, INT32_MAX))};
  };
  RECTL extras[GRenderDevice::kMaxExtraRectangles + 1] = {};
  for (int i = 0; extra && i < GRenderDevice::kMaxExtraRectangles; ++i) {
    const RECTL& r = extra[i];
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) break;
    extras[i] = onPage(r);
  }
  RECTL box{};
  if (opaque) box = onPage(*opaque);
  // The watermark too: its dots go again over the band's ink.
  holdText_ = bands_ && bands_->GetBandIndex() > 0;
  // The bands it is held for are told by their own rows.
  holdBox_ = StringCover(str, extra ? extras : nullptr, opaque ? &box : nullptr, 0, xScale, yScale);
  const BOOL done = TextOut(str, font, clip, extra ? extras : nullptr, opaque ? &box : nullptr, fore, opaqueBrush,
                            brushOrigin, mix);
  holdText_ = false;
  return done;
}

namespace {

// The most pixels a side of the scaled text's own bitmap may have.
constexpr LONG kMaxTextSide = 16384;

// A 1-bit bitmap of the engine's, locked while it lives: white at first.
class TextMask : public GFineTextImage {
 public:
  TextMask(HDEV device, LONG width, LONG height) : GFineTextImage(device, width, height, BMF_1BPP) {}
  // Clears the bits the glyph image sets, its top left corner at (x, y).
  void Cut(const GLYPHBITS& glyph, int64_t x, int64_t y) {
    Cut(glyph.aj, glyph.sizlBitmap.cx, glyph.sizlBitmap.cy, x, y);
  }
  // The same for an image of gw x gh dots, whole bytes a row.
  void Cut(const uint8_t* image, LONG gw, LONG gh, int64_t x, int64_t y) {
    if (gw <= 0 || gh <= 0 || gw > kMaxTextSide || gh > kMaxTextSide) return;
    SURFOBJ* const surface = Get();
    if (!surface) return;
    const LONG row = (gw + 7) / 8;
    auto* scan0 = static_cast<uint8_t*>(surface->pvScan0);
    if (x >= 0 && y >= 0 && x + gw <= surface->sizlBitmap.cx && y + gh <= surface->sizlBitmap.cy) {
      // Wholly inside (the common case): a glyph byte at a time, shifted
      // to the bitmap's bytes.
      const unsigned shift = static_cast<unsigned>(x % 8);
      const uint8_t lastBits = static_cast<uint8_t>(0xFF00 >> (gw - 8 * (row - 1)));
      for (LONG r = 0; r < gh; ++r) {
        uint8_t* line = scan0 + (y + r) * surface->lDelta + x / 8;
        const uint8_t* bits = image + r * row;
        for (LONG k = 0; k < row; ++k) {
          const uint8_t v = k + 1 == row ? static_cast<uint8_t>(bits[k] & lastBits) : bits[k];
          line[k] &= static_cast<uint8_t>(~(v >> shift));
          // The spill into the next byte holds pixels inside the bitmap.
          const auto spill = static_cast<uint8_t>(v << (8 - shift));
          if (shift != 0 && spill != 0) line[k + 1] &= static_cast<uint8_t>(~spill);
        }
      }
      return;
    }
    for (LONG r = 0; r < gh; ++r) {
      const int64_t py = y + r;
      if (py < 0 || py >= surface->sizlBitmap.cy) continue;
      uint8_t* line = scan0 + py * surface->lDelta;
      for (LONG c = 0; c < gw; ++c) {
        const int64_t px = x + c;
        if (px < 0 || px >= surface->sizlBitmap.cx) continue;
        if ((image[r * row + c / 8] >> (7 - c % 8)) & 1) line[px / 8] &= static_cast<uint8_t>(~(0x80 >> (px % 8)));
      }
    }
  }
};

}  // namespace

void GRenderDevice::AddFineText(const RECTL& area, std::shared_ptr<GFineTextImage> image, LONG factor) {
  if (!bands_ || !image) return;
  const int32_t index = static_cast<int32_t>(fineStrip_.size());
  // Watched from now on: the string's own drawing is done.
  bands_->Watch(kFineWatch - index, area);
  fineStrip_.push_back({area, std::move(image), factor});
}

void GRenderDevice::EndFineTextStrip(const std::vector<int32_t>& covered) {
  std::vector<FineText> strip = std::move(fineStrip_);
  fineStrip_.clear();
  SURFOBJ* band = BandSurface();
  if (!bands_ || !band || !band->pvScan0) return;
  const int64_t top = bands_->GetStripTop(), rows = bands_->GetStripBottom() - top;
  for (size_t i = 0; i < strip.size(); ++i) {
    if (std::find(covered.begin(), covered.end(), kFineWatch - static_cast<int32_t>(i)) != covered.end()) continue;
    const FineText& text = strip[i];
    const RECTL r{std::max<LONG>(text.area.left, 0), std::max<LONG>(text.area.top, 0),
                  std::min<LONG>(text.area.right, band->sizlBitmap.cx),
                  static_cast<LONG>(std::min<int64_t>(text.area.bottom, rows))};
    if (EmptyRect(r)) continue;
    // White beneath it and nothing over it: the band is white there again.
    WhitenBand(band, r);
    const LONG k = text.factor;
    finePieces_.push_back({text.image,
                           RECTL{(r.left - text.area.left) * k, (r.top - text.area.top) * k,
                                 (r.right - text.area.left) * k, (r.bottom - text.area.top) * k},
                           RECTL{r.left, static_cast<LONG>(top + r.top), r.right, static_cast<LONG>(top + r.bottom)}});
  }
}

namespace {

// How many times finer than the band a shrunk string's glyphs go (see
// GRenderDevice::AddFineText): as a printer's font would be sent
// (GScaledFont::Fineness), for a string of one solid colour drawn on white
// in the strip, with no box, lines or clip of its own to cut it; 1 for any
// other.
LONG FineTextFactor(const GRenderDevice& device, const GBandManager& bands, SURFOBJ* band, const STROBJ* str,
                    const CLIPOBJ* clip, const RECTL& box, const RECTL& area, const RECTL* extra, const RECTL* opaque,
                    const BRUSHOBJ* fore) {
  if (opaque || !fore || fore->iSolidColor == kNoColor || !band) return 1;
  if (extra && (extra[0].left || extra[0].top || extra[0].right || extra[0].bottom)) return 1;
  if (clip && clip->iDComplexity != DC_TRIVIAL) {
    const RECTL& c = clip->rclBounds;
    if (clip->iDComplexity != DC_RECT || box.left < c.left || box.top < c.top || box.right > c.right ||
        box.bottom > c.bottom) {
      return 1;
    }
  }
  const int32_t factor = GScaledFont::Fineness(
      KMDouble(int64_t{str->rclBkGround.bottom} - str->rclBkGround.top),
      static_cast<int32_t>(std::max(device.GetXResolution(), device.GetYResolution())),
      RealExact(bands.GetXScale()), RealExact(bands.GetYScale()));
  if (factor <= 1) return 1;
  const int64_t rows = bands.GetStripBottom() - bands.GetStripTop();
  if (area.top >= rows || area.bottom <= 0) return 1;
  // What lies beneath would take the string's colour where it shows
  // through the fine image.
  if (BandInked(band, area.left, area.top, area.right, area.bottom)) return 1;
  return factor;
}

// Text on a scaled page: the glyphs are put together in a bitmap of the
// string's background, which then goes through the block transfer like any
// other source: the foreground brush where a glyph is, the band as it was
// elsewhere. Any band format: the bitmap is one bit deep and its two
// colours are black and white of the band. A page printed larger takes the
// glyphs unscaled and the transfer scales them with the page; a page
// printed smaller has each glyph image shrunk on its own, as a printer's
// font of that size is, and the bitmap goes one to one: a sample of the
// large image's dots breaks strokes thinner than its step (a small "8"
// printed as "0").
BOOL ScaledBandText(GRenderDevice& device, GBandManager& bands, SURFOBJ* surface, SURFOBJ* band, STROBJ* str,
                    FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush,
                    POINTL* brushOrigin) {
  const KMDouble xScale = RealExact(bands.GetXScale()), yScale = RealExact(bands.GetYScale());
  const bool shrunk = (xScale < 1.0 || yScale < 1.0) && xScale > 0 && yScale > 0;
  RECTL box = str->rclBkGround;
  // Shrunk, a glyph's dots may round a dot past the scaled background.
  if (shrunk) box = RECTL{box.left - 2, box.top - 2, box.right + 2, box.bottom + 2};
  RECTL area = box;
  if (shrunk) bands.ScaleRectangle(area);
  const int64_t width = int64_t{area.right} - area.left, height = int64_t{area.bottom} - area.top;
  if (width <= 0 || height <= 0) return TRUE;
  if (width > kMaxTextSide || height > kMaxTextSide) return FALSE;
  TextMask mask(device.GetEngineDevice(), static_cast<LONG>(width), static_cast<LONG>(height));
  if (!mask.Get()) return FALSE;
  std::vector<GLYPHPOS> enumerated;
  const GLYPHPOS* glyphs = nullptr;
  ULONG count = 0;
  if (!GRenderDevice::StringGlyphs(str, enumerated, glyphs, count)) return FALSE;
  const auto factor = [](KMDouble scale) { return static_cast<uint64_t>(KMTruncToInt64(scale * 65536.0)); };
  const uint64_t fx = factor(xScale), fy = factor(yScale);
  // The band's dot nearest a point of the page.
  const auto dot = [](LONG v, KMDouble scale, KMDouble shift) {
    return KMTruncToInt64(KMFloor(KMDouble(v) * scale - shift + 0.5));
  };
  std::vector<uint8_t> image;
  // The glyphs shrunk onto a mask of factor times the band's dots.
  const auto cutShrunk = [&](TextMask& into, int64_t times) {
    const KMDouble sx = xScale * KMDouble(times), sy = yScale * KMDouble(times);
    const uint64_t gx = times * fx, gy = times * fy;
    for (ULONG i = 0; i < count; ++i) {
      HGLYPH handle = glyphs[i].hg;
      GLYPHDATA* data = nullptr;
      const GLYPHBITS* bits = glyphs[i].pgdf ? glyphs[i].pgdf->pgb : nullptr;
      if (!bits && FONTOBJ_cGetGlyphs(font, FO_GLYPHBITS, 1, &handle, reinterpret_cast<PVOID*>(&data)) == 1 &&
          data) {
        bits = data->gdf.pgb;
      }
      if (!bits) continue;
      if (!shrunk) {
        into.Cut(*bits, int64_t{glyphs[i].ptl.x} + bits->ptlOrigin.x - box.left,
                 int64_t{glyphs[i].ptl.y} + bits->ptlOrigin.y - box.top);
        continue;
      }
      const LONG gw = bits->sizlBitmap.cx, gh = bits->sizlBitmap.cy;
      if (gw <= 0 || gh <= 0 || gw > kMaxTextSide || gh > kMaxTextSide) continue;
      const auto columns = ShrunkGlyphExtent(bits->ptlOrigin.x, static_cast<uint64_t>(gw), gx);
      const auto rows = ShrunkGlyphExtent(bits->ptlOrigin.y, static_cast<uint64_t>(gh), gy);
      const int64_t tw = columns.second - columns.first, th = rows.second - rows.first;
      if (tw <= 0 || th <= 0 || tw > kMaxTextSide || th > kMaxTextSide) continue;
      const uint64_t rowBytes = static_cast<uint64_t>(tw + 7) / 8;
      image.assign(rowBytes * static_cast<uint64_t>(th), 0);
      ShrinkGlyphImage(bits->aj, static_cast<uint64_t>(gw + 7) / 8, static_cast<uint64_t>(gw),
                       static_cast<uint64_t>(gh), bits->ptlOrigin.x, bits->ptlOrigin.y, gx, gy, image.data(),
                       rowBytes);
      into.Cut(image.data(), static_cast<LONG>(tw), static_cast<LONG>(th),
               dot(glyphs[i].ptl.x, sx, 0) + columns.first - area.left * times,
               dot(glyphs[i].ptl.y, sy, bands.GetRowShift() * KMDouble(times)) + rows.first - area.top * times);
    }
  };
  cutShrunk(mask, 1);
  const LONG fine = shrunk ? FineTextFactor(device, bands, band, str, clip, box, area, extra, opaque, fore) : 1;
  if (opaque && opaqueBrush) {
    RECTL back = *opaque;
    if (!device.RouteBitBlt(surface, nullptr, nullptr, clip, nullptr, &back, nullptr, nullptr, opaqueBrush,
                            brushOrigin, 0xF0F0)) {
      return FALSE;
    }
  }
  // Black and white in the band's format.
  const ULONG format = device.GetRasterFormat();
  ULONG colours[2] = {0, format == BMF_24BPP ? 0xFFFFFFu : format == BMF_8BPP ? 0xFFu : 1u};
  XLATEOBJ xlate{};
  xlate.flXlate = XO_TABLE;
  xlate.iSrcType = PAL_INDEXED;
  xlate.iDstType = format == BMF_24BPP ? PAL_BGR : PAL_INDEXED;
  xlate.cEntries = 2;
  xlate.pulXlate = colours;
  POINTL from{0, 0};
  if (shrunk) {
    const BOOL done = TransferOnBand(&bands, &box, clip, [&](RECTL* scaled, CLIPOBJ* c) {
      return device.BitBlt(band, mask.Get(), nullptr, c, &xlate, scaled, &from, nullptr, fore, brushOrigin, 0xB8B8,
                           static_cast<LONG>(width), static_cast<LONG>(height));
    });
    if (!done) return FALSE;
    if (fine > 1) {
      const LONG fw = static_cast<LONG>(width * fine), fh = static_cast<LONG>(height * fine);
      TextMask fineMask(device.GetEngineDevice(), fw, fh);
      auto fineImage = std::make_shared<GFineTextImage>(device.GetEngineDevice(), fw, fh, format);
      if (!fineMask.Get() || !fineImage->Get()) return TRUE;  // the band holds the string
      cutShrunk(fineMask, fine);
      RECTL all{0, 0, fw, fh};
      if (!device.BitBlt(fineImage->Get(), fineMask.Get(), nullptr, nullptr, &xlate, &all, &from, nullptr, fore,
                         brushOrigin, 0xB8B8, fw, fh)) {
        return TRUE;
      }
      device.AddFineText(area, std::move(fineImage), fine);
    }
  } else if (!device.RouteBitBlt(surface, mask.Get(), nullptr, clip, &xlate, &box, &from, nullptr, fore, brushOrigin,
                                 0xB8B8)) {
    return FALSE;
  }
  // Underline and strike-out, to their all-zero end (a bounded walk).
  for (int i = 0; extra && i < 64; ++i) {
    RECTL r = extra[i];
    if (!r.left && !r.top && !r.right && !r.bottom) break;
    if (!device.RouteBitBlt(surface, nullptr, nullptr, clip, nullptr, &r, nullptr, nullptr, fore, brushOrigin,
                            0xF0F0)) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

BOOL GRenderDevice::RouteTextOut(SURFOBJ* surface, STROBJ* str, FONTOBJ* font, CLIPOBJ* clip,
                                 RECTL* extra, RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush,
                                 POINTL* brushOrigin, MIX mix) {
  SURFOBJ* target = surface;
  switch (RouteDrawingCall(target, kRouteText)) {
    case GDrawRoute::kEngine:
      return EngTextOut(target, str, font, clip, extra, opaque, fore, opaqueBrush, brushOrigin,
                        mix);
    case GDrawRoute::kNone:
      return TRUE;
    case GDrawRoute::kDevice:
      if (GetGraphicsMode() == 2) {
        return TextOverBands(surface, str, font, clip, extra, opaque, fore, opaqueBrush, brushOrigin, mix);
      }
      return TextOut(str, font, clip, extra, opaque, fore, opaqueBrush, brushOrigin, mix);
    case GDrawRoute::kBand:
      // The watermark's text goes over the bands, to the device, as in
      // raster mode: dots of its colour through which the page shows.
      if (IsWatermarkActive()) {
        return BandedTextOut(str, font, clip, extra, opaque, fore, opaqueBrush, brushOrigin, mix);
      }
      break;
  }
  return TextOnBand(surface, target, str, font, clip, extra, opaque, fore, opaqueBrush, brushOrigin, mix);
}

BOOL GRenderDevice::TextOverBands(SURFOBJ* surface, STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra,
                                  RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin,
                                  MIX mix) {
  SURFOBJ* band = BandSurface();
  // The watermark's dots go over the page's ink whatever lies there.
  if (!bands_ || bands_->GetBandIndex() <= 0 || !str || !band || IsWatermarkActive()) {
    return BandedTextOut(str, font, clip, extra, opaque, fore, opaqueBrush, brushOrigin, mix);
  }
  // The device's text is sent before the band it lies on, whose ink then
  // covers it: right for what later calls draw over it, wrong for what
  // earlier ones drew beneath it. A string with ink beneath it is drawn
  // into the band in its turn too, so that the band holds the page in
  // its order; its device copy goes again over the band only where
  // nothing later drew over it.
  const int32_t serial = TextSerial();
  if (textMarks_.size() <= static_cast<size_t>(serial)) textMarks_.resize(size_t(serial) + 1, 0);
  const LONG offset = static_cast<LONG>(std::min<int64_t>(bands_->GetStripOrigin(), INT32_MAX));
  const RECTL page = StringCover(str, extra, opaque, offset, RealExact(bands_->GetPageXScale()),
                                 RealExact(bands_->GetPageYScale()));
  const int64_t top = bands_->GetStripTop();
  const auto row = [&](LONG y) { return static_cast<LONG>(std::clamp<int64_t>(y - top, INT32_MIN, INT32_MAX)); };
  const RECTL inBand{page.left, row(page.top), page.right, row(page.bottom)};
  const bool here = inBand.top < bands_->GetStripHeight() && inBand.bottom > 0;
  // A string that later drawing may cover (a flattened transparent area's
  // picture, an opaque fill) goes into the band alone, under it: the
  // device's text, sent before the band, would print over it.
  const bool covered = surface_ && ZKEngReplayedStringCovered(surface_);
  if (here && (covered || BandInked(band, inBand.left, inBand.top, inBand.right, inBand.bottom))) {
    textMarks_[serial] |= kTextBeneath;
    CallExtent reach(bands_, inBand);
    if (!TextOnBand(surface, band, str, font, clip, extra, opaque, fore, opaqueBrush, brushOrigin, mix)) {
      return FALSE;
    }
  }
  if (covered) return TRUE;
  if (here) bands_->Watch(serial, inBand);
  holdSerial_ = serial;
  const BOOL done = BandedTextOut(str, font, clip, extra, opaque, fore, opaqueBrush, brushOrigin, mix);
  holdSerial_ = -1;
  return done;
}

BOOL GRenderDevice::TextOnBand(SURFOBJ* surface, SURFOBJ* band, STROBJ* str, FONTOBJ* font, CLIPOBJ* clip,
                               RECTL* extra, RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush,
                               POINTL* brushOrigin, MIX mix) {
  SURFOBJ* target = band;
  if (!bands_) return TRUE;
  // Black text: any colour but white, for this call. The colour is a
  // pixel of the band's format, so white is judged through the palette.
  ULONG saved = 0;
  const bool blacken = fore && GetTextBlack() && fore->iSolidColor != kNoColor &&
                       MapPaletteIndex(fore->iSolidColor) != 0xFFFFFF;
  if (blacken) {
    saved = fore->iSolidColor;
    fore->iSolidColor = 0;  // black in every band format's palette
  }
  BOOL result = TRUE;
  if (bands_->IsScaling() && str) {
    result = ScaledBandText(*this, *bands_, surface, band, str, font, clip, extra, opaque, fore, opaqueBrush,
                            brushOrigin);
  } else {
    CLIPOBJ* c = clip;
    if (bands_->ClipToBand(c)) {
      result = EngTextOut(target, str, font, c, extra, opaque, fore, opaqueBrush, brushOrigin, mix);
    }
    bands_->RestoreEngineClip();
  }
  if (blacken) fore->iSolidColor = saved;
  return result;
}
