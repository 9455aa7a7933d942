#include "winnt/bandmgr.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/win/winerror.h"
#include "rw/kmreal.h"
#include "winnt/pathsrc.h"

namespace {

constexpr int64_t kLongMax = std::numeric_limits<LONG>::max();
constexpr int64_t kLongMin = std::numeric_limits<LONG>::min();

LONG ClampLong(int64_t v) { return static_cast<LONG>(std::clamp(v, kLongMin, kLongMax)); }

// In integer-computed doubles (kmdouble.h): the same rows in both libraries.
LONG ScaleLong(LONG v, float scale, KMDouble shift = 0) {
  const KMDouble d = KMTrunc(KMDouble(v) * RealExact(scale) - shift);
  if (d >= KMDouble(kLongMax)) return static_cast<LONG>(kLongMax);
  if (d <= KMDouble(kLongMin)) return static_cast<LONG>(kLongMin);
  return static_cast<LONG>(KMTruncToInt64(d));
}

// A page scale that is not a positive number is no scale.
float SaneScale(float s) { return RealFinite(s) && RealIsPositive(s) ? s : 1.0f; }

int32_t BitsOf(ULONG format) {
  if (format == BMF_8BPP) return 8;
  if (format == BMF_24BPP) return 24;
  return 1;
}

int64_t RowBytes(int64_t width, int32_t bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace

GBandTarget::~GBandTarget() = default;

GDrawRoute RouteDrawingCall(bool hasDevice, int32_t graphicsMode, SURFOBJ* bandSurface,
                            SURFOBJ*& surface, uint32_t kind) {
  if (!surface || surface->iType != STYPE_DEVICE) return GDrawRoute::kEngine;
  if (!hasDevice || kind == 0) return GDrawRoute::kDevice;
  bool band = false;
  if (kind == 1 || kind == 2) {
    band = graphicsMode == 3;
  } else if (kind >= 3 && kind <= 5) {
    band = graphicsMode == 2 || graphicsMode == 3;
  }
  if (!band) return GDrawRoute::kDevice;
  if (!bandSurface) return GDrawRoute::kNone;
  surface = bandSurface;
  return GDrawRoute::kBand;
}

// ------------------------------------------------------------ GBandManager

GBandManager::~GBandManager() {
  RestoreEngineClip();
  DeleteBitmap();
}

uint32_t GBandManager::DevicePalette(ULONG format, const ULONG** entries) {
  static const ULONG kMono[2] = {0x000000, 0xFFFFFF};
  static const std::vector<ULONG> kGrey = [] {
    std::vector<ULONG> g(256);
    for (ULONG i = 0; i < 256; ++i) g[i] = i * 0x010101;
    return g;
  }();
  if (format == BMF_1BPP) {
    *entries = kMono;
    return 2;
  }
  if (format == BMF_8BPP) {
    *entries = kGrey.data();
    return 256;
  }
  *entries = nullptr;
  return 0;
}

void GBandManager::ComputeBands(SIZEL size) {
  bandHeight_ = 0;
  bandCount_ = 0;
  stripHeight_ = 0;
  stripsPerBand_ = 1;
  stripCount_ = 0;
  banding_ = false;
  if (size.cx <= 0 || size.cy <= 0) return;
  const int64_t height = size.cy;
  int64_t bh = height;
  if (!wholePage_) {
    // At most a third of the page's bytes, whole multiples of 16 rows.
    const int64_t row = RowBytes(size.cx, BitsOf(format_));
    const int64_t h = height * row / 3 / row;
    if (h < height) {
      bh = h - h % 16;
      if (bh == 0) bh = std::min<int64_t>(16, height);  // very short pages
    }
  }
  bandHeight_ = static_cast<int32_t>(bh);
  banding_ = bh < height;
  bandCount_ = static_cast<int32_t>((height + bh - 1) / bh);
  stripHeight_ = bandHeight_;
  stripsPerBand_ = 1;
  stripCount_ = bandCount_;
  // Strips only where the engine replays the page band by band, and only
  // for bands larger than the limit (a small band stays whole: each strip
  // costs a replay). Block rectangles are 16-bit.
  const int64_t row = RowBytes(size.cx, BitsOf(format_));
  if (banding_ && stripLimit_ > 0 && row * bh > stripLimit_ && size.cx <= 0x7FFF && height <= 0x7FFF) {
    // As few strips as the limit allows, of even height: the bitmap holds
    // no more rows than a band's strips need.
    const int64_t most = std::clamp<int64_t>(stripLimit_ / row, 1, bh);
    const int64_t perBand = (bh + most - 1) / most;
    const int64_t sh = (bh + perBand - 1) / perBand;
    const int64_t last = height - (int64_t{bandCount_} - 1) * bh;
    stripHeight_ = static_cast<int32_t>(sh);
    stripsPerBand_ = static_cast<int32_t>(perBand);
    stripCount_ = static_cast<int32_t>((int64_t{bandCount_} - 1) * stripsPerBand_ + (last + sh - 1) / sh);
  }
}

void GBandManager::StripRows(int32_t index, int64_t& top, int64_t& bottom, int64_t& blockTop,
                             int64_t& blockBottom) const {
  const int64_t n = std::max(index, 1) - 1;
  blockTop = n / stripsPerBand_ * bandHeight_;
  blockBottom = std::min<int64_t>(blockTop + bandHeight_, scaled_.cy);
  top = blockTop + n % stripsPerBand_ * stripHeight_;
  bottom = std::min<int64_t>(top + stripHeight_, blockBottom);
}

int64_t GBandManager::GetBandTop() const {
  int64_t top = 0, bottom = 0, blockTop = 0, blockBottom = 0;
  StripRows(index_, top, bottom, blockTop, blockBottom);
  return blockTop;
}

int64_t GBandManager::GetStripTop() const {
  int64_t top = 0, bottom = 0, blockTop = 0, blockBottom = 0;
  StripRows(index_, top, bottom, blockTop, blockBottom);
  return top;
}

int64_t GBandManager::GetStripBottom() const {
  int64_t top = 0, bottom = 0, blockTop = 0, blockBottom = 0;
  StripRows(index_, top, bottom, blockTop, blockBottom);
  return bottom;
}

XLATEOBJ GBandManager::BandTranslation(ULONG format) {
  const ULONG* table = nullptr;
  // An 8-bit band holds grey levels, made so by the job's conversion as it
  // was drawn: it goes without a palette, as a grey image whose rows the
  // back ends take as they are.
  const uint32_t entries = format == BMF_8BPP ? 0 : DevicePalette(format, &table);
  return XLATEOBJ{0, XO_TRIVIAL, 4, 4, entries, const_cast<ULONG*>(table)};
}

int64_t GBandManager::GetStripOrigin() const {
  const KMDouble y = KMTrunc(KMDouble(GetStripTop()) / RealExact(pageY_));
  return KMTruncToInt64(KMDouble(kLongMax) < y ? KMDouble(kLongMax) : y);
}

bool GBandManager::GetReachedRows(LONG& top, LONG& bottom, LONG& textTop, LONG& textBottom) const {
  if (!surface_ || index_ == 0 || engineScales_ || suspension_ != 0) return false;
  int64_t stripTop = 0, stripBottom = 0, blockTop = 0, blockBottom = 0;
  StripRows(index_, stripTop, stripBottom, blockTop, blockBottom);
  const bool unscaled = RealIsOne(pageX_) && RealIsOne(pageY_) && RealIsOne(xScale_) && RealIsOne(yScale_);
  // Scaled rows [from, to) back on the page. A scaled page's calls land
  // on row y * scale less the strip's top (ScaleLong), to within a row
  // of rounding and of a cosmetic pen's width: a margin of four scaled
  // rows and two page rows each way.
  const KMDouble scale = RealExact(pageY_);
  const KMDouble far = KMDouble(int64_t{1} << 40);
  const auto page = [&](int64_t row, bool up) {
    if (unscaled) return row;
    const KMDouble r = up ? KMCeil(KMDouble(row) / scale) : KMFloor(KMDouble(row) / scale);
    return KMTruncToInt64(r < -far ? -far : (far < r ? far : r));
  };
  const int64_t margin = unscaled ? 0 : page(4, true) + 2;
  top = ClampLong(page(stripTop, false) - margin);
  bottom = ClampLong(page(stripTop + surface_->sizlBitmap.cy, true) + margin);
  textTop = top;
  textBottom = bottom;
  if (AtBandStart()) {
    // The device's text of the band goes from its first strip: a string
    // whose box begins in the band's rows (above the page: the first
    // band's).
    textTop = blockTop == 0 ? static_cast<LONG>(kLongMin) : std::min(textTop, ClampLong(page(blockTop, false) - margin));
    textBottom = std::max(textBottom, ClampLong(page(blockTop + bandHeight_, true) + margin));
  }
  return top < bottom;
}

bool GBandManager::SetUp(HDEV engineDevice, GBandTarget* device, SIZEL size, ULONG format,
                         bool wholePage) {
  // A bitmap of another size or format would be drawn into wrongly.
  if (size.cx != page_.cx || size.cy != page_.cy || format != format_) DeleteBitmap();
  engineDevice_ = engineDevice;
  device_ = device;
  page_ = size;
  scaled_ = size;
  format_ = format;
  wholePage_ = wholePage;
  xScale_ = yScale_ = savedX_ = savedY_ = 1.0f;
  pageX_ = pageY_ = requestedX_ = requestedY_ = 1.0f;
  suspension_ = 0;
  engineScales_ = false;
  index_ = 0;
  rowShift_ = 0.0;
  pageStarted_ = false;
  bitmapFailed_ = false;
  ComputeBands(size);
  return banding_;
}

void GBandManager::TakeGeometry(const GBandManager& other) {
  if (other.page_.cx <= 0 || other.page_.cy <= 0 || other.format_ == 0) return;
  if (other.scaled_.cx != scaled_.cx || other.stripHeight_ != stripHeight_ ||
      other.format_ != format_)
    DeleteBitmap();
  page_ = other.page_;
  scaled_ = other.scaled_;
  format_ = other.format_;
  wholePage_ = other.wholePage_;
  bandHeight_ = other.bandHeight_;
  bandCount_ = other.bandCount_;
  stripLimit_ = other.stripLimit_;
  stripHeight_ = other.stripHeight_;
  stripsPerBand_ = other.stripsPerBand_;
  stripCount_ = other.stripCount_;
  banding_ = other.banding_;
  pageX_ = other.pageX_;
  pageY_ = other.pageY_;
  index_ = 0;
  rowShift_ = 0.0;
}

bool GBandManager::IsScaling() const {
  return (!RealIsOne(xScale_) || !RealIsOne(yScale_)) && !engineScales_;
}

void GBandManager::ApplyScale(float x, float y) {
  pageX_ = x;
  pageY_ = y;
  if (suspension_) {
    savedX_ = x;
    savedY_ = y;
  } else {
    xScale_ = x;
    yScale_ = y;
  }
  scaled_.cx = std::max<LONG>(ScaleLong(page_.cx, x), 0);
  scaled_.cy = std::max<LONG>(ScaleLong(page_.cy, y), 0);
  DeleteBitmap();
  ComputeBands(scaled_);
}

bool GBandManager::MakeBitmap() {
  bitmapFailed_ = false;
  if (bitmap_) return true;
  const int32_t bits = BitsOf(format_);
  if (scaled_.cx <= 0 || stripHeight_ <= 0) return false;
  bitmapFailed_ = true;
  const int64_t row = RowBytes(scaled_.cx, bits);
  const int64_t rows = int64_t{stripHeight_} + kExtraRows;
  if (row > kLongMax || rows > kLongMax) {
    // Beyond what the engine can address: refused here, as it would.
    EngSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  band_ = RECTL{0, 0, scaled_.cx, bandHeight_};
  const SIZEL size{scaled_.cx, static_cast<LONG>(rows)};
  // Every band is erased before it is drawn: the pixels need no zeroing.
  HSURF h = EngCreateBitmap(size, static_cast<LONG>(row), format_, BMF_TOPDOWN | BMF_NOZEROINIT, nullptr);
  if (!h) h = EngCreateBitmap(size, static_cast<LONG>(row), format_, BMF_TOPDOWN | BMF_USERMEM,
                              nullptr);
  if (!h) return false;
  EngAssociateSurface(h, engineDevice_, 0);
  surface_ = EngLockSurface(h);
  if (!surface_) {
    EngDeleteSurface(h);
    return false;
  }
  bitmap_ = h;
  bitmapFailed_ = false;
  // Fresh pixels are anything: every row is erased first.
  MarkAllDirty();
  erasedUniq_ = surface_->iUniq - 1;
  notedUniq_ = surface_->iUniq;
  noting_ = false;
  return true;
}

void GBandManager::DeleteBitmap() {
  if (surface_) EngUnlockSurface(surface_);
  if (bitmap_) EngDeleteSurface(bitmap_);
  surface_ = nullptr;
  bitmap_ = nullptr;
}

void GBandManager::NoteDrawing(const RECTL& rect) {
  if (!surface_) return;
  // Drawn on since the last noted drawing ended, without a note.
  if (!noting_ && surface_->iUniq != notedUniq_) {
    MarkAllDirty();
    for (Watched& w : watched_) w.hit = true;
  }
  noting_ = true;
  RECTL r{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0),
          std::min<LONG>(rect.right, surface_->sizlBitmap.cx), std::min<LONG>(rect.bottom, surface_->sizlBitmap.cy)};
  if (hasExtent_) {
    r = RECTL{std::max(r.left, extent_.left), std::max(r.top, extent_.top), std::min(r.right, extent_.right),
              std::min(r.bottom, extent_.bottom)};
  }
  if (EmptyRect(r)) return;
  for (Watched& w : watched_) {
    if (r.left < w.rect.right && w.rect.left < r.right && r.top < w.rect.bottom && w.rect.top < r.bottom) w.hit = true;
  }
  if (EmptyRect(dirty_)) {
    dirty_ = r;
    return;
  }
  dirty_ = RECTL{std::min(dirty_.left, r.left), std::min(dirty_.top, r.top), std::max(dirty_.right, r.right),
                 std::max(dirty_.bottom, r.bottom)};
}

void GBandManager::TakeWatchHits(std::vector<int32_t>& hits) {
  for (const Watched& w : watched_) {
    if (w.hit) hits.push_back(w.id);
  }
  watched_.clear();
}

void GBandManager::MarkAllDirty() {
  dirty_ = RECTL{0, 0, surface_->sizlBitmap.cx, surface_->sizlBitmap.cy};
}

void GBandManager::EraseBand() {
  if (!surface_) return;
  // Nothing drew on the band since it was erased: it is still white.
  if (surface_->iUniq == erasedUniq_) return;
  // A drawing that reached the band without a noted clip: all of it.
  if (EmptyRect(dirty_) || noting_ || surface_->iUniq != notedUniq_) MarkAllDirty();
  ULONG color;
  switch (surface_->iBitmapFormat) {
    case BMF_1BPP: color = 1; break;
    case BMF_4BPP: color = 7; break;
    case BMF_8BPP: color = 255; break;
    case BMF_24BPP: color = 0xFFFFFF; break;
    default: return;
  }
  // Only what was drawn on since the last erase.
  EngEraseSurface(surface_, &dirty_, color);
  dirty_ = RECTL{0, 0, 0, 0};
  erasedUniq_ = notedUniq_ = surface_->iUniq;
  noting_ = false;
}

void GBandManager::Flush() {
  if (!surface_ || !device_) return;
  int64_t top = 0, bottom = 0, blockTop = 0, blockBottom = 0;
  StripRows(index_, top, bottom, blockTop, blockBottom);
  RECTL destination{0, ClampLong(top), surface_->sizlBitmap.cx, ClampLong(bottom)};
  // A strip is clipped to its whole band, as the band itself would be.
  RECTL clipRect{0, ClampLong(blockTop), destination.right, ClampLong(blockBottom)};
  GRasterBandPart part;
  if (stripsPerBand_ > 1) {
    part.block = GRect(0, static_cast<int16_t>(blockTop), static_cast<int16_t>(destination.right),
                       static_cast<int16_t>(blockBottom));
    part.first = top == blockTop;
    part.last = bottom == blockBottom;
    sentPart_ = &part;
  }
  const RECTL saved = band_;
  band_ = destination;
  CLIPOBJ* clip = EngCreateClip();
  if (clip) {
    clip->rclBounds = clipRect;
    clip->iDComplexity = DC_RECT;
    clip->iFComplexity = FC_RECT;
    clip->iMode = TC_RECTANGLES;
  }
  XLATEOBJ xlate = BandTranslation(format_);
  POINTL source{0, 0};
  // Source AND destination: white band pixels leave the page as it is.
  device_->DrawBand(surface_, nullptr, clip, &xlate, &destination, &source, nullptr, nullptr,
                    nullptr, 0x8888);
  if (clip) EngDeleteClip(clip);
  band_ = saved;
  sentPart_ = nullptr;
}

GBandManager::StepResult GBandManager::Step(POINTL& origin) {
  StepResult result;
  if (index_ != 0) {
    Flush();
    if (index_ >= stripCount_) {
      index_ = 0;
      result = StepResult::Last;
    } else {
      ++index_;
      result = StepResult::Continue;
    }
  } else {
    if (!RealsEqual(requestedX_, pageX_) || !RealsEqual(requestedY_, pageY_)) ApplyScale(requestedX_, requestedY_);
    if (!MakeBitmap() && bitmapFailed_) {
      // No band to draw in: the page ends here.
      origin = POINTL{-1, -1};
      return StepResult::Last;
    }
    index_ = 1;
    result = StepResult::First;
  }
  if (index_ != 0) {
    origin = POINTL{0, ClampLong(GetStripOrigin())};
    // Calls are clipped to the whole band, which reaches past a strip's
    // rows: the engine lays drawing out as on the whole band and writes
    // the strip's rows.
    int64_t top = 0, bottom = 0, blockTop = 0, blockBottom = 0;
    StripRows(index_, top, bottom, blockTop, blockBottom);
    band_ = RECTL{0, ClampLong(blockTop - top), scaled_.cx, ClampLong(blockTop - top + bandHeight_)};
    // The origin is a whole unscaled row: scaled back it may fall short of
    // the strip's top (an odd top at 200 %), and the strip's drawing would
    // land that much too low, rows lost or doubled at every such seam.
    rowShift_ = KMDouble(top) - KMDouble(origin.y) * RealExact(pageY_);
    EraseBand();
  } else {
    origin = POINTL{-1, -1};
    rowShift_ = 0;
  }
  return result;
}

void GBandManager::StartPage(float xScale, float yScale) {
  requestedX_ = SaneScale(xScale);
  requestedY_ = SaneScale(yScale);
  if (banding_) {
    if (!RealsEqual(requestedX_, pageX_) || !RealsEqual(requestedY_, pageY_)) ApplyScale(requestedX_, requestedY_);
    MakeBitmap();
    return;
  }
  pageStarted_ = true;
  index_ = 0;
  POINTL origin;
  Step(origin);
}

void GBandManager::StartBanding(POINTL& origin) {
  index_ = 0;
  Step(origin);
}

GBandManager::StepResult GBandManager::NextBand(POINTL& origin) { return Step(origin); }

void GBandManager::FinishPage() {
  if (banding_ || !pageStarted_) return;
  pageStarted_ = false;
  POINTL origin;
  Step(origin);
}

void GBandManager::QueryPerBandInfo(PERBANDINFO& info) {
  engineScales_ = true;
  info.szlBand.cx = page_.cx;
  info.szlBand.cy = ClampLong(KMTruncToInt64(KMDouble(int64_t{stripHeight_} + 1) / RealExact(pageY_)));
  info.ulHorzRes = static_cast<ULONG>(std::max<LONG>(scaled_.cx, 0));
  info.ulVertRes = static_cast<ULONG>(std::max<LONG>(scaled_.cy, 0));
}

CLIPOBJ* GBandManager::BandClip() {
  if (!bandClip_) {
    bandClip_ = EngCreateClip();
    if (!bandClip_) return nullptr;
  }
  bandClip_->rclBounds = band_;
  bandClip_->fjOptions = OC_BANK_CLIP;
  bandClip_->iDComplexity = DC_RECT;
  bandClip_->iFComplexity = FC_RECT;
  bandClip_->iMode = TC_RECTANGLES;
  return bandClip_;
}

bool GBandManager::ClipToBand(CLIPOBJ*& clip) {
  if (!clip || clip->iDComplexity == DC_TRIVIAL) {
    clip = BandClip();
    if (clip) NoteDrawing(band_);
    return clip != nullptr;
  }
  const RECTL b = clip->rclBounds;
  // Nothing of the band, or of the strip's rows.
  if (b.top >= band_.bottom || b.bottom < band_.top || b.top >= stripHeight_ || b.bottom <= 0) return false;
  if (narrowed_ && narrowed_ != clip) RestoreEngineClip();
  if (!narrowed_) {
    narrowed_ = clip;
    savedUniq_ = clip->iUniq;
    savedBounds_ = b;
    savedComplexity_ = uint32_t{clip->iDComplexity} | uint32_t{clip->iFComplexity} << 8 |
                       uint32_t{clip->iMode} << 16 | uint32_t{clip->fjOptions} << 24;
  }
  clip->fjOptions |= OC_BANK_CLIP;
  RECTL& n = clip->rclBounds;
  n.left = std::max<LONG>(n.left, 0);
  n.top = std::max<LONG>(n.top, band_.top);
  n.bottom = std::min(n.bottom, band_.bottom);
  n.right = std::min(n.right, band_.right);
  if (EmptyRect(n)) {
    RestoreEngineClip();
    return false;
  }
  NoteDrawing(n);
  return true;
}

void GBandManager::RestoreEngineClip() {
  if (narrowed_) {
    narrowed_->iUniq = savedUniq_;
    narrowed_->rclBounds = savedBounds_;
    narrowed_->iDComplexity = static_cast<BYTE>(savedComplexity_);
    narrowed_->iFComplexity = static_cast<BYTE>(savedComplexity_ >> 8);
    narrowed_->iMode = static_cast<BYTE>(savedComplexity_ >> 16);
    narrowed_->fjOptions = static_cast<BYTE>(savedComplexity_ >> 24);
    narrowed_ = nullptr;
  }
  scaledPath_.reset();
  if (bandClip_) EngDeleteClip(bandClip_);
  bandClip_ = nullptr;
  // The noted drawing is over: what it changed is noted.
  if (surface_ && noting_) notedUniq_ = surface_->iUniq;
  noting_ = false;
}

bool GBandManager::ScaleRectangle(RECTL& rect) const {
  if (!IsScaling()) return false;
  rect.left = ScaleLong(rect.left, xScale_);
  rect.right = ScaleLong(rect.right, xScale_);
  rect.top = ScaleLong(rect.top, yScale_, rowShift_);
  rect.bottom = ScaleLong(rect.bottom, yScale_, rowShift_);
  return true;
}

bool GBandManager::ScalePath(PATHOBJ*& path) {
  if (suspension_ || !path || (RealIsOne(xScale_) && RealIsOne(yScale_)) || engineScales_) return false;
  auto own = std::make_unique<GPathSource>();
  GPathSource view(path, false);
  view.EnumStart();
  PATHDATA data{};
  bool more = true;
  bool ended = true;
  std::vector<POINTFIX> points;
  while (more) {
    more = view.Next(data);
    if (!data.count || !data.pptfx) continue;
    points.resize(data.count);
    for (ULONG i = 0; i < data.count; ++i)
      points[i] = POINTFIX{ScaleLong(data.pptfx[i].x, xScale_), ScaleLong(data.pptfx[i].y, yScale_, rowShift_ * 16.0)};
    const POINTFIX* p = points.data();
    uint32_t n = data.count;
    if ((data.flags & PD_BEGINSUBPATH) || ended) {
      own->StartSubPath(p[0]);
      ++p;
      --n;
    }
    const bool ok = (data.flags & PD_BEZIERS) ? own->AddBeziers(p, n) : own->AddLines(p, n);
    if (!ok) return false;
    if (data.flags & PD_CLOSEFIGURE) own->CloseFigure();
    ended = (data.flags & PD_ENDSUBPATH) != 0;
  }
  PATHOBJ* scaled = own->GetEnginePath();
  if (!scaled) return false;
  scaledPath_ = std::move(own);
  path = scaled;
  return true;
}

void GBandManager::SuspendScale() {
  if (suspension_++ == 0) {
    savedX_ = xScale_;
    savedY_ = yScale_;
  }
  xScale_ = yScale_ = 1.0f;
}

void GBandManager::ResumeScale() {
  if (suspension_ == 0) return;
  if (--suspension_ == 0) {
    xScale_ = savedX_;
    yScale_ = savedY_;
  }
}

// ----------------------------------------------------------- GBandClipEnum

GBandClipEnum::GBandClipEnum(GBandManager& manager, CLIPOBJ* clip) : manager_(manager), engine_(clip) {
  bool single = !clip;
  if (clip && !manager.IsScaling()) {
    const RECTL& b = clip->rclBounds;
    const RECTL& band = manager.band_;
    single = clip->iDComplexity == DC_TRIVIAL || clip->iDComplexity == DC_RECT ||
             (clip->iDComplexity == DC_COMPLEX && b.left >= band.left && b.top >= band.top &&
              b.right <= band.right && b.bottom <= band.bottom);
  }
  if (single) {
    CLIPOBJ* c = clip;
    singleClip_ = manager.ClipToBand(c) ? c : nullptr;
    return;
  }
  single_ = false;
  own_ = EngCreateClip();
  if (!own_) return;
  own_->iDComplexity = DC_RECT;
  own_->iFComplexity = FC_RECT;
  own_->iMode = TC_RECTANGLES;
  own_->fjOptions = OC_BANK_CLIP;
  CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 0);
  more_ = true;
}

bool GBandClipEnum::Clamp(RECTL& r) const {
  const RECTL& band = manager_.band_;
  r.left = std::max(r.left, band.left);
  r.top = std::max(r.top, band.top);
  r.right = std::min(r.right, band.right);
  r.bottom = std::min(r.bottom, band.bottom);
  return !EmptyRect(r);
}

CLIPOBJ* GBandClipEnum::Next() {
  if (single_) {
    if (handed_ || !singleClip_) return nullptr;
    handed_ = true;
    return singleClip_;
  }
  if (!own_) return nullptr;
  for (;;) {
    if (batchAt_ >= std::min(batch_.c, kBatch)) {
      if (!more_) break;
      batch_.c = 0;
      batchAt_ = 0;
      more_ = CLIPOBJ_bEnum(engine_, sizeof batch_, &batch_.c) != FALSE;
      continue;
    }
    RECTL r = batch_.r[batchAt_++];
    manager_.ScaleRectangle(r);
    if (!Clamp(r)) continue;
    if (haveRun_ && r.top == run_.top && r.left <= run_.right && r.right >= run_.left) {
      run_.left = std::min(run_.left, r.left);
      run_.right = std::max(run_.right, r.right);
      run_.bottom = std::max(run_.bottom, r.bottom);
      continue;
    }
    if (haveRun_) {
      RECTL out = run_;
      run_ = r;
      Clamp(out);
      own_->rclBounds = out;
      manager_.NoteDrawing(out);
      return own_;
    }
    run_ = r;
    haveRun_ = true;
  }
  if (!haveRun_) return nullptr;
  haveRun_ = false;
  RECTL out = run_;
  Clamp(out);
  own_->rclBounds = out;
  manager_.NoteDrawing(out);
  return own_;
}

void GBandClipEnum::End() {
  if (own_) EngDeleteClip(own_);
  own_ = nullptr;
  singleClip_ = nullptr;
  handed_ = true;
}
