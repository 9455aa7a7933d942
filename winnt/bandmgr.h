// The band bitmap of the raster graphics modes: the driver draws a page
// with the engine's own rendering functions into a bitmap of a few rows
// (a band) and hands each finished band to the device as one block. The
// band manager keeps the bitmap and the page's band geometry, steps from
// band to band, scales calls when the page is scaled and the engine does
// not scale them, and narrows the engine's clips to the band.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "jobstream/raster.h"
#include "platform/engine/ddi.h"
#include "rw/kmdouble.h"
#include "winnt/pathsrc.h"

// An engine rectangle with nothing inside (right or bottom edge not past
// the left or top one).
inline bool EmptyRect(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

// left <= right and top <= bottom; tells which pairs were reversed.
inline RECTL NormalisedRect(const RECTL& r, bool* mirrorX = nullptr, bool* mirrorY = nullptr) {
  if (mirrorX) *mirrorX = r.right < r.left;
  if (mirrorY) *mirrorY = r.bottom < r.top;
  return RECTL{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
}

// What the band manager needs of the rendering device: its own block
// transfer, to which a finished band goes with the band's rectangle of
// the page as the destination.
class GBandTarget {
 public:
  virtual ~GBandTarget();
  virtual BOOL DrawBand(SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                        RECTL* destination, POINTL* sourceOrigin, POINTL* maskOrigin,
                        BRUSHOBJ* brush, POINTL* brushOrigin, ROP4 rop) = 0;
};

// Where an entry point sends a drawing call.
enum class GDrawRoute : int32_t { kDevice = 0, kEngine = 1, kBand = 2, kNone = 3 };

// Call kinds of the router: 0 always to the device, 1 and 2 (text) to
// the band in graphics mode 3, 3 to 5 (paths, transfers, paint, brushes)
// to the band in modes 2 and 3. Calls on surfaces that are not the
// device's go back to the engine. On the band route the surface becomes
// the band surface; without one the call goes nowhere.
GDrawRoute RouteDrawingCall(bool hasDevice, int32_t graphicsMode, SURFOBJ* bandSurface,
                            SURFOBJ*& surface, uint32_t kind);

class GBandManager {
 public:
  // Answers of a band step.
  enum class StepResult { First, Continue, Last };
  // The row limit of a band bitmap beyond the band height.
  static constexpr int32_t kExtraRows = 10;

  GBandManager() = default;
  GBandManager(const GBandManager&) = delete;
  GBandManager& operator=(const GBandManager&) = delete;
  ~GBandManager();

  // A band of more bytes than this is drawn a strip of rows at a time
  // (0: whole bands): the engine replays the page once a strip, and the
  // strips of a band go to the device as parts of one block. Takes effect
  // with the next band geometry.
  void SetStripLimit(int64_t bytes) { stripLimit_ = bytes > 0 ? bytes : 0; }
  // Band geometry of a page of size pixels in format (BMF_1BPP, BMF_8BPP
  // or BMF_24BPP); answers whether the page is cut into bands.
  bool SetUp(HDEV engineDevice, GBandTarget* device, SIZEL size, ULONG format, bool wholePage);
  // Vector mode: no bands.
  void ClearBanding() { banding_ = false; }
  // The band geometry of another manager whose size and format are known
  // (the device that continues a job after a device reset).
  void TakeGeometry(const GBandManager& other);

  // Page start in the raster modes, with the page's scale.
  void StartPage(float xScale, float yScale);
  // The engine's banding: the origin of the band for the engine, (-1, -1)
  // once no band is open. NextBand flushes the open band first.
  void StartBanding(POINTL& origin);
  StepResult NextBand(POINTL& origin);
  // Page end in the raster modes: flushes the single band of a page that
  // is not banded.
  void FinishPage();
  // The engine scales from now on.
  void QueryPerBandInfo(PERBANDINFO& info);

  // Narrows the engine's clip (replaced by the band clip when there is
  // none or it is trivial); false when nothing of the call is in the band.
  bool ClipToBand(CLIPOBJ*& clip);
  // Undoes ClipToBand and ScalePath after the call.
  void RestoreEngineClip();
  // Scales a rectangle by the page scale; false when not scaling.
  bool ScaleRectangle(RECTL& rect) const;
  // Replaces the path by a scaled copy of the driver's own (kept until
  // RestoreEngineClip); false when the call is not scaled.
  bool ScalePath(PATHOBJ*& path);
  // Draw with scale 1 while suspended (nested).
  void SuspendScale();
  void ResumeScale();
  void DeleteBitmap();
  // What of the band bitmap a call may draw on (band coordinates); the
  // next band erases only what was drawn on since the last erase.
  void NoteDrawing(const RECTL& rect);
  // The calls to come reach no further than extent (band coordinates: a
  // transfer's destination, a fill's path): their drawing is noted within
  // it, so that the next band erases no more than they drew on. Until
  // ClearCallExtent.
  void SetCallExtent(const RECTL& extent) {
    extent_ = extent;
    hasExtent_ = true;
  }
  void ClearCallExtent() { hasExtent_ = false; }
  // Rectangles of the band (band coordinates) whose later drawing on is
  // told: a noted drawing that meets one marks it. TakeWatchHits hands out
  // the ids of those met and forgets them all (a strip ends).
  void Watch(int32_t id, const RECTL& rect) { watched_.push_back({id, rect, false}); }
  void TakeWatchHits(std::vector<int32_t>& hits);

  // The band bitmap of the page could not be made (too large for the
  // engine or for memory): the page cannot be drawn, and the engine's
  // last error says why.
  bool BitmapFailed() const { return bitmapFailed_; }
  bool IsBanding() const { return banding_; }
  bool IsScaling() const;
  bool EngineScales() const { return engineScales_; }
  SURFOBJ* GetBandSurface() const { return surface_; }
  const RECTL& GetBandRectangle() const { return band_; }
  // The page's bands (the device's blocks).
  int32_t GetBandHeight() const { return bandHeight_; }
  int32_t GetBandCount() const { return bandCount_; }
  // What the engine draws in one go: a band, or a strip of one. The index
  // counts from 1 while one is open; the top is its first page row (scaled).
  int32_t GetStripHeight() const { return stripHeight_; }
  int32_t GetStripCount() const { return stripCount_; }
  int32_t GetBandIndex() const { return index_; }
  int64_t GetStripTop() const;
  // One past its last page row (scaled).
  int64_t GetStripBottom() const;
  // The translation a band of the format goes to the device with.
  static XLATEOBJ BandTranslation(ULONG format);
  // The page row the engine's band origin stands for: the open strip's top
  // taken back through the scale of the bitmap (the same row, unscaled).
  int64_t GetStripOrigin() const;
  // The page rows (the engine's, before the band origin) whose drawing can
  // land on the open strip's bitmap, its rows beyond the strip's included
  // (a scaled page's with a margin), and those whose strings the strip
  // draws or sends (a band's first strip sends the band's device text);
  // false when not known (no strip open, or the engine scaling).
  bool GetReachedRows(LONG& top, LONG& bottom, LONG& textTop, LONG& textBottom) const;
  // The scale of the bitmap's rows and columns to the page's.
  float GetPageXScale() const { return pageX_; }
  float GetPageYScale() const { return pageY_; }
  // The first page row of the band the open strip lies in, and whether the
  // strip is the band's first (always, for whole bands).
  int64_t GetBandTop() const;
  bool AtBandStart() const { return index_ <= 1 || (index_ - 1) % stripsPerBand_ == 0; }
  // While a strip is being sent: the block it is part of (null when bands
  // go whole).
  const GRasterBandPart* GetSentPart() const { return sentPart_; }
  SIZEL GetPageSize() const { return page_; }
  SIZEL GetScaledSize() const { return scaled_; }
  ULONG GetFormat() const { return format_; }
  float GetXScale() const { return xScale_; }
  float GetYScale() const { return yScale_; }
  // Scaled rows between the open strip's top and its origin taken through
  // the scale; scaled calls are moved up by it.
  KMDouble GetRowShift() const { return rowShift_; }

  // The palette a band is drawn with: 2 entries for 1 bit, 256 greys for
  // 8 bits, none for 24 bits.
  static uint32_t DevicePalette(ULONG format, const ULONG** entries);

 private:
  friend class GBandClipEnum;

  void ComputeBands(SIZEL size);
  // Page rows of engine band index (from 1): top, bottom (at most the
  // page's), and the band (block) it lies in.
  void StripRows(int32_t index, int64_t& top, int64_t& bottom, int64_t& blockTop,
                 int64_t& blockBottom) const;
  void ApplyScale(float x, float y);
  bool MakeBitmap();
  void EraseBand();
  void MarkAllDirty();
  StepResult Step(POINTL& origin);
  void Flush();
  CLIPOBJ* BandClip();

  HDEV engineDevice_ = nullptr;
  GBandTarget* device_ = nullptr;
  HSURF bitmap_ = nullptr;
  SURFOBJ* surface_ = nullptr;
  CLIPOBJ* bandClip_ = nullptr;
  RECTL band_{0, 0, 0, 0};
  // Pixels that may differ from white, the surface's stamp after the last
  // erase (a band nothing drew on is not erased again) and after the last
  // noted drawing: a stamp that moved without a note means the engine drew
  // where no note says, and the whole band is erased.
  RECTL dirty_{0, 0, 0, 0};
  // What the calls under way can reach, when known (SetCallExtent).
  RECTL extent_{0, 0, 0, 0};
  bool hasExtent_ = false;
  struct Watched {
    int32_t id;
    RECTL rect;
    bool hit;
  };
  std::vector<Watched> watched_;
  ULONG erasedUniq_ = 0;
  ULONG notedUniq_ = 0;
  bool noting_ = false;  // a noted drawing is under way
  // The engine clip narrowed in place and what it held.
  CLIPOBJ* narrowed_ = nullptr;
  ULONG savedUniq_ = 0;
  RECTL savedBounds_{0, 0, 0, 0};
  uint32_t savedComplexity_ = 0;
  std::unique_ptr<GPathSource> scaledPath_;
  bool banding_ = false;
  int32_t index_ = 0;
  bool wholePage_ = false;
  bool engineScales_ = false;
  SIZEL page_{0, 0};
  SIZEL scaled_{0, 0};
  int32_t bandHeight_ = 0;
  ULONG format_ = 0;
  int32_t bandCount_ = 0;
  int64_t stripLimit_ = 0;
  int32_t stripHeight_ = 0;      // rows of the bitmap's band
  int32_t stripsPerBand_ = 1;
  int32_t stripCount_ = 0;       // over the page
  const GRasterBandPart* sentPart_ = nullptr;
  int32_t suspension_ = 0;
  float xScale_ = 1.0f, yScale_ = 1.0f;          // in force for the calls
  float savedX_ = 1.0f, savedY_ = 1.0f;          // back after a suspension
  float pageX_ = 1.0f, pageY_ = 1.0f;            // the bitmap's geometry
  float requestedX_ = 1.0f, requestedY_ = 1.0f;  // of the page started
  KMDouble rowShift_ = 0;
  bool pageStarted_ = false;
  bool bitmapFailed_ = false;
};

// A bitmap of the engine's in a band format, locked while it lives and
// white at first: a string's glyphs at a finer resolution than the band's,
// or a string's mask.
class GFineTextImage {
 public:
  GFineTextImage(HDEV device, LONG width, LONG height, ULONG format) {
    const LONG bits = format == BMF_24BPP ? 24 : format == BMF_8BPP ? 8 : 1;
    const LONG row = static_cast<LONG>((int64_t{width} * bits + 31) / 32 * 4);
    bitmap_ = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{width, height}, row, format, BMF_TOPDOWN, nullptr));
    if (!bitmap_) return;
    EngAssociateSurface(bitmap_, device, 0);
    surface_ = EngLockSurface(bitmap_);
    if (surface_ && surface_->pvBits) std::memset(surface_->pvBits, 0xFF, surface_->cjBits);
  }
  ~GFineTextImage() {
    if (surface_) EngUnlockSurface(surface_);
    if (bitmap_) EngDeleteSurface(bitmap_);
  }
  GFineTextImage(const GFineTextImage&) = delete;
  GFineTextImage& operator=(const GFineTextImage&) = delete;
  SURFOBJ* Get() const { return surface_ && surface_->pvScan0 ? surface_ : nullptr; }

 private:
  HSURF bitmap_ = nullptr;
  SURFOBJ* surface_ = nullptr;
};

// Hands out the clips a band call draws through: the band-narrowed clip
// once, or, for scaled calls and complex clips reaching past the band, one
// rectangular clip per run of the engine clip's rectangles (scaled,
// clamped to the band, neighbours on one row merged).
class GBandClipEnum {
 public:
  GBandClipEnum(GBandManager& manager, CLIPOBJ* clip);
  GBandClipEnum(const GBandClipEnum&) = delete;
  GBandClipEnum& operator=(const GBandClipEnum&) = delete;
  ~GBandClipEnum() { End(); }

  // The next clip; null when none is left.
  CLIPOBJ* Next();
  // Deletes the enumerator's own clip.
  void End();

 private:
  bool Clamp(RECTL& r) const;

  GBandManager& manager_;
  CLIPOBJ* engine_ = nullptr;
  bool single_ = true;
  CLIPOBJ* singleClip_ = nullptr;
  bool handed_ = false;
  CLIPOBJ* own_ = nullptr;
  bool more_ = false;  // the engine has rectangles left
  // Rectangles asked of the engine a batch at a time: a clip of a path has
  // one a row, and each ask is a look-up in the engine's table.
  static constexpr ULONG kBatch = 32;
  struct {
    ULONG c;
    RECTL r[kBatch];
  } batch_{0, {}};
  ULONG batchAt_ = 0;
  bool haveRun_ = false;
  RECTL run_{0, 0, 0, 0};
};
