#include "documents/pdfdev.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <GfxFont.h>
#include <GfxState.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <fofi/FoFiTrueType.h>
#include <goo/gmem.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashFont.h>
#include <splash/SplashPath.h>

#include "documents/pdfdoc.h"
#include "platform/engine/engobj.h"

namespace zkdoc {
namespace pdfdraw {
namespace {

using Region = std::vector<RECTL>;

// Device pixels beyond which nothing is drawn (28.4 holds 2^27).
constexpr double kFar = 1 << 22;
// The most pixels a mask or a flattened area may have.
constexpr double kMostPixels = 64.0 * 1024 * 1024;
// The decoded rows of an image held at once: a larger image is read and
// drawn a band of rows at a time.
constexpr int64_t kBandBytes = int64_t{4} << 20;
// The widest image row read (a row is one band at least).
constexpr int kWidest = 1 << 20;

FIX Fix(double v) {
  if (!(v > -kFar)) v = -kFar;
  if (v > kFar) v = kFar;
  return static_cast<FIX>(std::lround(v * 16));
}

LONG Whole(double v) {
  if (!(v > -kFar)) v = -kFar;
  if (v > kFar) v = kFar;
  return static_cast<LONG>(std::lround(v));
}

bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

RECTL Intersect(const RECTL& a, const RECTL& b) {
  RECTL r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  if (Empty(r)) r = RECTL{0, 0, 0, 0};
  return r;
}

bool Inside(const RECTL& inner, const RECTL& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The rectangles a path fills within area, as the engine finds them.
Region PathRegion(const zkeng::PathSpec& path, FLONG mode, const RECTL& area) {
  Region out;
  if (Empty(area)) return out;
  PATHOBJ* po = path.Make(0, 0);
  if (!po) return out;
  if (ZKEngClip* c = zkeng::CreatePathClip(po, mode, area)) {
    out = c->rects;
    zkeng::DeleteClip(c);
  }
  EngDeletePath(po);
  return out;
}

ULONG Rgb(const GfxRGB& c) {
  return (ULONG{colToByte(c.r)} << 16) | (ULONG{colToByte(c.g)} << 8) | colToByte(c.b);
}

// A path of the page in device pixels.
struct DevicePath {
  zkeng::PathSpec spec;
  RECTL bounds{0, 0, 0, 0};  // the pixels its points reach
  bool rectangle = false;    // one closed axis-aligned rectangle
  RECTL rect{};
};

// A clip as the engine takes it: a box, and within it a path or a region.
struct Clip {
  RECTL box{};
  std::shared_ptr<const zkeng::ClipSpec> spec;  // null: the box alone
  bool region = false;                          // spec holds rectangles
  bool exact = true;  // without spec: the box is the clip's pixels (not a stroke's outline)
};

}  // namespace

// A face file registered with the engine, by embedded object or path.
struct FaceFileKept {
  std::u16string family;
  size_t bytes = 0;  // an embedded file's (an installed one is mapped)
  long drawn = 0;    // the page it was last drawn on
  bool parked = false;
};

// Fonts of a document the engine prints as fonts, kept from page to page
// so that a driver downloads each once.
struct EngineFace {
  FaceFileKept* file = nullptr;
  bool usable = false;
  bool cid = false;
  std::u16string family;
  std::vector<int> codeToGid;
};

}  // namespace pdfdraw

struct PdfFonts {
  ~PdfFonts() {
    for (const auto& f : files) zkeng::RemoveMemoryFont(f.second.family);
  }
  // Between pages: the embedded files beyond the budget, least recently
  // drawn first, let go of their bytes (read from the document again when
  // drawn again) while they keep their families, which drivers know them by.
  void Trim();
  std::map<std::string, pdfdraw::FaceFileKept> files;  // by embedded object or path
  size_t held = 0;  // bytes of the embedded files not let go
  long page = 0;
  std::map<std::pair<int, int>, pdfdraw::EngineFace> faces;  // by the font's object
  // poppler's renderers, one for glyph outlines and one for flattened
  // areas, kept for the document: each loads a font into FreeType once and
  // keeps the glyphs it made, where a renderer a page (or an area) loaded
  // every face and glyph again.
  std::unique_ptr<SplashOutputDev> outlines;
  std::unique_ptr<SplashOutputDev> flattener;
};

std::shared_ptr<PdfFonts> MakePdfFonts() { return std::make_shared<PdfFonts>(); }

void ForgetRenderers(PdfFonts& fonts) {
  fonts.outlines.reset();
  fonts.flattener.reset();
}

namespace {
std::atomic<size_t> g_privateBudget{kPrivateFontBudget};
std::atomic<size_t> g_mostPrivate{0};
std::atomic<size_t> g_stripBytes{kFlattenedStripBytes};
}  // namespace

size_t SetPdfFlattenedStripBytes(size_t bytes) { return g_stripBytes.exchange(bytes); }

size_t SetPdfPrivateFontBudget(size_t bytes) {
  g_privateBudget = bytes;
  return g_mostPrivate.exchange(0);
}

void PdfFonts::Trim() {
  while (held > g_privateBudget.load()) {
    pdfdraw::FaceFileKept* oldest = nullptr;
    for (auto& [key, file] : files) {
      if (file.bytes && !file.parked && file.drawn < page && (!oldest || file.drawn < oldest->drawn)) oldest = &file;
    }
    if (!oldest || !zkeng::ParkMemoryFont(oldest->family)) break;
    oldest->parked = true;
    held -= oldest->bytes;
  }
  for (size_t most = g_mostPrivate.load(); held > most && !g_mostPrivate.compare_exchange_weak(most, held);) {
  }
}

namespace pdfdraw {
namespace {

// poppler exports no type information for its font class, which the
// undefined-behaviour sanitizer's check of a virtual call would name.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
SplashPath* GlyphPath(SplashFont* font, CharCode code) {
  return font ? font->getGlyphPath(static_cast<int>(code)) : nullptr;
}

// A face file: an embedded font's bytes, or an installed file mapped for
// reading its tables (read whole, the installed faces a manual names held
// 5 to 8 MB; the engine maps them once for the process, and only what is
// read comes into memory).
struct FaceFile {
  std::vector<unsigned char> bytes;           // embedded
  std::string path;                           // installed
  std::shared_ptr<const unsigned char> map;   // its mapping
  size_t size = 0;
  const unsigned char* Data() const { return map ? map.get() : bytes.data(); }
  size_t Size() const { return map ? size : bytes.size(); }
};

class HostDev : public OutputDev {
 public:
  HostDev(PDFDoc& doc, zkeng::Host& host, const Placement& where, PdfFonts& fonts)
      : doc_(doc), host_(host), where_(where), fonts_(fonts) {
    ox_ = std::round(where.originX);
    oy_ = std::round(where.originY);
    if (!fonts.outlines) {
      SplashColor paper{0xFF, 0xFF, 0xFF, 0xFF};
      fonts.outlines = std::make_unique<SplashOutputDev>(splashModeMono1, 4, false, paper);
      fonts.outlines->setFontAntialias(false);
      fonts.outlines->startDoc(&doc);
    }
    glyphs_ = fonts.outlines.get();
    glyphs_->startPage(0, nullptr, doc.getXRef());
  }

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return true; }
  bool useTilingPatternFill() override { return true; }
  bool useShadedFills(int type) override { return type >= 1 && type <= 7; }
  bool axialShadedSupportExtend(GfxState*, GfxAxialShading*) override { return true; }
  bool radialShadedSupportExtend(GfxState*, GfxRadialShading*) override { return true; }

  void startPage(int, GfxState* state, XRef*) override {
    RECTL page{0, 0, 0, 0};
    if (state) {
      page = RECTL{Whole(ox_), Whole(oy_), Whole(ox_ + state->getPageWidth()),
                   Whole(oy_ + state->getPageHeight())};
    }
    clip_.box = Intersect(where_.clip, page);
    clip_.spec.reset();
    clip_.exact = true;
  }

  void endPage() override { Flush(); }

  void saveState(GfxState*) override {
    Flush();
    saved_.push_back(Saved{clip_, softMask_});
  }
  void restoreState(GfxState*) override {
    Flush();
    if (saved_.empty()) return;
    clip_ = saved_.back().clip;
    softMask_ = saved_.back().softMask;
    saved_.pop_back();
  }
  void updateFont(GfxState* state) override {
    Flush();
    glyphs_->updateFont(state);
  }

  void fill(GfxState* state) override { Fill(state, FP_WINDINGMODE); }
  void eoFill(GfxState* state) override { Fill(state, FP_ALTERNATEMODE); }
  void stroke(GfxState* state) override {
    Flush();
    if (suppress_ > 0) return;
    DevicePath p;
    if (!Convert(state, state->getPath(), &p)) return;
    const double margin = state->getTransformedLineWidth() * std::max(1.0, state->getMiterLimit()) + 2;
    RECTL area{Whole(p.bounds.left - margin), Whole(p.bounds.top - margin), Whole(p.bounds.right + margin),
               Whole(p.bounds.bottom + margin)};
    if (Clipped()) return;
    // What is flattened is poppler's to draw: under a cover that cuts its
    // area, the engine's opaque drawing of it would show at the cover's edge.
    if (Unexpressed(state, state->getStrokeOpacity())) return Mark(area);
    GfxRGB rgb;
    state->getStrokeRGB(&rgb);
    Ok(host_.StrokePath(p.spec, clip_.spec ? clip_.spec.get() : BoxSpec(), zkeng::BrushSpec::Solid(Rgb(rgb)),
                        Pen(state)));
  }

  void clip(GfxState* state) override { AddClip(state, FP_WINDINGMODE); }
  void eoClip(GfxState* state) override { AddClip(state, FP_ALTERNATEMODE); }
  void clipToStrokePath(GfxState* state) override {
    // The outline of a stroke is poppler's to find: the area is flattened.
    Flush();
    Mark(ClipBox(state));
    clip_.exact = false;
  }

  bool tilingPatternFill(GfxState* state, Gfx*, Catalog*, GfxTilingPattern*, const double*, int, int, int, int,
                         double, double) override {
    return Flatten(state);
  }
  bool functionShadedFill(GfxState* state, GfxFunctionShading*) override { return Flatten(state); }
  bool axialShadedFill(GfxState* state, GfxAxialShading* shading, double, double) override {
    Flush();
    if (suppress_ > 0 || Clipped()) return true;
    if (Unexpressed(state, state->getFillOpacity()) || !AxialStrips(state, shading)) Mark(ClipBox(state));
    return true;
  }
  bool radialShadedFill(GfxState* state, GfxRadialShading*, double, double) override { return Flatten(state); }
  bool gouraudTriangleShadedFill(GfxState* state, GfxGouraudTriangleShading*) override {
    return Flatten(state);
  }
  bool patchMeshShadedFill(GfxState* state, GfxPatchMeshShading*) override { return Flatten(state); }

  bool checkTransparencyGroup(GfxState*, bool) override { return true; }
  void beginTransparencyGroup(GfxState* state, const double*, GfxColorSpace*, bool, bool knockout,
                              bool forSoftMask) override {
    Flush();
    groups_.push_back(Group{ClipBox(state), forSoftMask});
    // A soft mask's content is not drawn; a knockout group's overlaps
    // are poppler's to resolve.
    if (forSoftMask) ++suppress_;
    if (knockout && !forSoftMask) Mark(ClipBox(state));
  }
  void endTransparencyGroup(GfxState*) override {
    if (groups_.empty()) return;
    if (groups_.back().forSoftMask) --suppress_;
    lastGroup_ = groups_.back().box;
    groups_.pop_back();
  }
  void paintTransparencyGroup(GfxState* state, const double*) override {
    if (Unexpressed(state, state->getFillOpacity())) Mark(lastGroup_);
  }
  void setSoftMask(GfxState*, const double*, bool, Function*, GfxColor*) override { softMask_ = true; }
  void clearSoftMask(GfxState*) override { softMask_ = false; }

  void beginTextObject(GfxState*) override { textClip_ = zkeng::PathSpec(); }
  void endTextObject(GfxState*) override {
    Flush();
    if (!textClip_.IsEmpty()) {
      DevicePath p;
      p.spec = textClip_;
      p.bounds = textClipBounds_;
      Restrict(p, FP_WINDINGMODE);
      textClip_ = zkeng::PathSpec();
    }
  }
  bool beginType3Char(GfxState*, double, double, double, double, CharCode, const Unicode*, int) override {
    Flush();
    return false;
  }
  void drawChar(GfxState* state, double x, double y, double, double, double originX, double originY, CharCode code,
                int nBytes, const Unicode* u, int uLen) override;

  void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert, bool interpolate,
                     bool inlineImg) override;
  void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                 bool interpolate, const int* maskColors, bool inlineImg) override;
  void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                       bool interpolate, Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert,
                       bool maskInterpolate) override;
  void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                           bool interpolate, Stream* maskStr, int maskWidth, int maskHeight,
                           GfxImageColorMap* maskColorMap, bool) override {
    Flush();
    if (suppress_ > 0) return;
    // A soft mask opaque everywhere (a photograph's alpha channel kept by
    // the program that exported it) masks nothing: the image is drawn as
    // it is, where flattening it cost a page of pixels at 600 dpi.
    if (OpaqueMask(maskStr, maskWidth, maskHeight, maskColorMap)) {
      return drawImage(state, ref, str, width, height, colorMap, interpolate, nullptr, false);
    }
    Mark(Intersect(ImageBounds(state), clip_.box));
  }
  void setSoftMaskFromImageMask(GfxState* state, Object*, Stream*, int, int, bool, bool, double*) override {
    Flush();
    Mark(Intersect(ImageBounds(state), clip_.box));
    softMask_ = true;
  }
  void unsetSoftMaskFromImageMask(GfxState*, double*) override { softMask_ = false; }

  // The areas to draw from poppler's own rendering, merged.
  std::vector<RECTL> Flattened() const;
  double OriginX() const { return ox_; }
  double OriginY() const { return oy_; }
  const std::string& Failure() const { return failure_; }
  int Drawn() const { return drawn_; }

 private:
  struct Saved {
    Clip clip;
    bool softMask;
  };
  struct Group {
    RECTL box;
    bool forSoftMask;
  };
  // Glyphs of one face, size and colour waiting to go as one text call.
  struct Run {
    std::u16string family;
    zkeng::FontSpec spec;
    ULONG color = 0;
    std::vector<uint16_t> glyphs;
    std::vector<char32_t> chars;
    std::vector<POINTL> at;
  };

  bool Ok(bool result) {
    ++drawn_;
    if (!result && failure_.empty()) failure_ = host_.Failure().empty() ? "the driver refused a drawing" : host_.Failure();
    return result;
  }

  void Device(const GfxState* state, double x, double y, double* dx, double* dy) const {
    state->transform(x, y, dx, dy);
    *dx += ox_;
    *dy += oy_;
  }

  bool Convert(const GfxState* state, const GfxPath* path, DevicePath* out) const {
    double minX = kFar, minY = kFar, maxX = -kFar, maxY = -kFar;
    std::vector<std::pair<double, double>> corners;
    bool lines = true;
    int subpaths = 0;
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
      const GfxSubpath* sp = path->getSubpath(i);
      const int n = sp->getNumPoints();
      if (n < 1) continue;
      ++subpaths;
      auto point = [&](int j) {
        double x, y;
        Device(state, sp->getX(j), sp->getY(j), &x, &y);
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
        if (subpaths == 1) corners.emplace_back(x, y);
        return POINTFIX{Fix(x), Fix(y)};
      };
      const POINTFIX start = point(0);
      out->spec.MoveTo(start.x, start.y);
      for (int j = 1; j < n;) {
        if (sp->getCurve(j) && j + 2 < n) {
          const POINTFIX a = point(j), b = point(j + 1), c = point(j + 2);
          out->spec.BezierTo(a, b, c);
          lines = false;
          j += 3;
        } else {
          const POINTFIX a = point(j);
          out->spec.LineTo(a.x, a.y);
          ++j;
        }
      }
      if (sp->isClosed()) out->spec.Close();
    }
    if (subpaths == 0) return false;
    out->bounds = RECTL{static_cast<LONG>(std::floor(std::max(minX, -kFar))), static_cast<LONG>(std::floor(std::max(minY, -kFar))),
                        static_cast<LONG>(std::ceil(std::min(maxX, kFar))) + 1, static_cast<LONG>(std::ceil(std::min(maxY, kFar))) + 1};
    if (subpaths == 1 && lines && (corners.size() == 4 || corners.size() == 5)) {
      if (corners.size() == 5 && (std::fabs(corners[4].first - corners[0].first) > 0.01 ||
                                  std::fabs(corners[4].second - corners[0].second) > 0.01)) {
        return true;
      }
      bool square = true;
      for (int k = 0; k < 4; ++k) {
        const auto& a = corners[k];
        const auto& b = corners[(k + 1) % 4];
        square = square && (std::fabs(a.first - b.first) < 0.01 || std::fabs(a.second - b.second) < 0.01);
      }
      if (square && std::fabs(corners[0].first - corners[2].first) > 0.01) {
        out->rectangle = true;
        out->rect = RECTL{Whole(minX), Whole(minY), Whole(maxX), Whole(maxY)};
      }
    }
    return true;
  }

  // The clip that is only the box, made when asked.
  const zkeng::ClipSpec* BoxSpec() {
    boxSpec_ = zkeng::ClipSpec::Rects({clip_.box});
    return &boxSpec_;
  }

  // Nothing can be seen through the clip.
  bool Clipped() const {
    return Empty(clip_.box) || (clip_.region && clip_.spec->rects.empty());
  }

  // The clip narrowed to the region a path fills.
  void Restrict(const DevicePath& p, FLONG mode) {
    const RECTL outer = clip_.box;
    if (p.rectangle) {
      clip_.box = Intersect(outer, p.rect);
      if (clip_.spec) {
        if (clip_.region) {
          Region r = zkeng::IntersectRegions(clip_.spec->rects, {clip_.box});
          clip_.spec = std::make_shared<zkeng::ClipSpec>(zkeng::ClipSpec::Rects(std::move(r)));
        } else {
          Region r = PathRegion(clip_.spec->path, clip_.spec->fillMode, clip_.box);
          clip_.spec = std::make_shared<zkeng::ClipSpec>(zkeng::ClipSpec::Rects(std::move(r)));
          clip_.region = true;
        }
      }
      return;
    }
    clip_.box = Intersect(outer, p.bounds);
    if (!clip_.spec && Inside(p.bounds, outer)) {
      clip_.spec = std::make_shared<zkeng::ClipSpec>(zkeng::ClipSpec::Path(p.spec, mode));
      clip_.region = false;
      return;
    }
    Region mine = PathRegion(p.spec, mode, clip_.box);
    if (clip_.spec) {
      Region before = clip_.region ? clip_.spec->rects : PathRegion(clip_.spec->path, clip_.spec->fillMode, clip_.box);
      mine = zkeng::IntersectRegions(mine, std::move(before));
    }
    clip_.spec = std::make_shared<zkeng::ClipSpec>(zkeng::ClipSpec::Rects(std::move(mine)));
    clip_.region = true;
  }

  void AddClip(GfxState* state, FLONG mode) {
    Flush();
    DevicePath p;
    if (!Convert(state, state->getPath(), &p)) {
      clip_.box = RECTL{0, 0, 0, 0};
      return;
    }
    Restrict(p, mode);
  }

  // The current clip as rectangles.
  Region ClipRegion() const {
    if (!clip_.spec) return Region{clip_.box};
    if (clip_.region) return clip_.spec->rects;
    return PathRegion(clip_.spec->path, clip_.spec->fillMode, clip_.box);
  }

  RECTL ClipBox(const GfxState* state) const {
    double x0, y0, x1, y1;
    state->getClipBBox(&x0, &y0, &x1, &y1);
    const RECTL r{static_cast<LONG>(std::floor(std::max(x0 + ox_, -kFar))), static_cast<LONG>(std::floor(std::max(y0 + oy_, -kFar))),
                  static_cast<LONG>(std::ceil(std::min(x1 + ox_, kFar))), static_cast<LONG>(std::ceil(std::min(y1 + oy_, kFar)))};
    return Intersect(r, clip_.box);
  }

  bool Unexpressed(const GfxState* state, double opacity) const {
    return opacity < 0.999 || state->getBlendMode() != gfxBlendNormal || softMask_;
  }

  void Mark(const RECTL& area) {
    const RECTL r = Intersect(area, clip_.box);
    if (!Empty(r)) flatten_.push_back(r);
  }

  // Opaque paint over the pixels of cover (a rectangle's, whose centres
  // it holds): an area flattened so far shows none of its own drawing
  // there, and is cut to what it still shows (when that is a rectangle)
  // and a pixel of the cover's edge, which poppler draws as its edge (a
  // printer may leave that pixel to the area).
  void Cover(RECTL cover) {
    if (clip_.spec || !clip_.exact || !groups_.empty()) return;
    cover = Intersect(cover, clip_.box);
    if (Empty(cover)) return;
    for (size_t i = 0; i < flatten_.size();) {
      RECTL& a = flatten_[i];
      if (Inside(a, cover)) {
        a = RECTL{0, 0, 0, 0};
      } else if (cover.left <= a.left && cover.right >= a.right) {
        if (cover.top <= a.top && cover.bottom > a.top) a.top = std::max(a.top, cover.bottom - 1);
        else if (cover.bottom >= a.bottom && cover.top < a.bottom) a.bottom = std::min(a.bottom, cover.top + 1);
      } else if (cover.top <= a.top && cover.bottom >= a.bottom) {
        if (cover.left <= a.left && cover.right > a.left) a.left = std::max(a.left, cover.right - 1);
        else if (cover.right >= a.right && cover.left < a.right) a.right = std::min(a.right, cover.left + 1);
      }
      if (Empty(a)) {
        flatten_.erase(flatten_.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }

  bool AxialStrips(GfxState* state, GfxAxialShading* shading);

  bool Flatten(GfxState* state) {
    Flush();
    if (suppress_ == 0) Mark(ClipBox(state));
    return true;
  }

  void Fill(GfxState* state, FLONG mode) {
    Flush();
    if (suppress_ > 0 || Clipped()) return;
    DevicePath p;
    if (!Convert(state, state->getPath(), &p)) return;
    if (Unexpressed(state, state->getFillOpacity())) return Mark(p.bounds);
    if (p.rectangle) Cover(p.rect);
    GfxRGB rgb;
    state->getFillRGB(&rgb);
    FillDevice(p, mode, Rgb(rgb));
  }

  void FillDevice(const DevicePath& p, FLONG mode, ULONG color) {
    if (Empty(Intersect(p.bounds, clip_.box))) return;
    Ok(host_.FillPath(p.spec, clip_.spec ? clip_.spec.get() : BoxSpec(), zkeng::BrushSpec::Solid(color),
                      R2_COPYPEN | (R2_COPYPEN << 8), mode));
  }

  zkeng::PenSpec Pen(GfxState* state) const {
    zkeng::PenSpec pen;
    const double* m = state->getCTM();
    const double scale = std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2]));
    switch (state->getLineCap()) {
      case 1: pen.cap = ENDCAP_ROUND; break;
      case 2: pen.cap = ENDCAP_SQUARE; break;
      default: pen.cap = ENDCAP_BUTT; break;
    }
    switch (state->getLineJoin()) {
      case 1: pen.join = JOIN_ROUND; break;
      case 2: pen.join = JOIN_BEVEL; break;
      default: pen.join = JOIN_MITER; break;
    }
    pen.miterLimit = static_cast<float>(std::clamp(state->getMiterLimit(), 1.0, 1000.0));
    const double width = state->getLineWidth();
    // Lines thinner than a device dot print as one dot.
    const bool thin = !(width * scale >= 1.0);
    double start = 0;
    std::vector<double> dash = state->getLineDash(&start);
    double total = 0;
    for (double& d : dash) {
      d = std::max(0.0, d);
      total += d;
    }
    if (!(total > 0) || dash.size() > 64) dash.clear();
    if (dash.size() % 2) {
      const size_t n = dash.size();
      for (size_t i = 0; i < n; ++i) dash.push_back(dash[i]);
      total *= 2;
    }
    if (!dash.empty() && start != 0 && std::isfinite(start)) {
      // The pattern begins at the element the phase falls in (the nearer
      // boundary), with a gap when that element is one.
      double phase = std::fmod(start, total);
      if (phase < 0) phase += total;
      size_t k = 0;
      while (k < dash.size() && phase >= dash[k] / 2) {
        phase -= dash[k];
        ++k;
        if (phase < 0) break;
      }
      k %= dash.size();
      std::rotate(dash.begin(), dash.begin() + static_cast<long>(k), dash.end());
      pen.startGap = k % 2 == 1;
    }
    if (thin) {
      pen.geometric = false;
      pen.width = 1;
      for (double d : dash) pen.dashes.push_back(static_cast<float>(std::max(1.0, d * scale)));
    } else {
      // In device pixels: the drivers take a geometric pen's width so (a
      // page stretched unevenly gets the mean of its two scales).
      pen.geometric = true;
      pen.width = static_cast<float>(width * scale);
      for (double d : dash) pen.dashes.push_back(static_cast<float>(d * scale));
    }
    return pen;
  }

  // Images.
  RECTL ImageBounds(const GfxState* state) const {
    double minX = kFar, minY = kFar, maxX = -kFar, maxY = -kFar;
    for (int k = 0; k < 4; ++k) {
      double x, y;
      Device(state, k & 1, k >> 1, &x, &y);
      minX = std::min(minX, x);
      minY = std::min(minY, y);
      maxX = std::max(maxX, x);
      maxY = std::max(maxY, y);
    }
    return RECTL{static_cast<LONG>(std::floor(std::max(minX, -kFar))), static_cast<LONG>(std::floor(std::max(minY, -kFar))),
                 static_cast<LONG>(std::ceil(std::min(maxX, kFar))), static_cast<LONG>(std::ceil(std::min(maxY, kFar)))};
  }

  // The device pixels (within the clip's box and within) whose centres fall
  // on a set sample of a mask of width x height samples, row 0 at the
  // image's top; the mask holds rows first .. first + rows - 1 of them.
  Region MaskRegion(const GfxState* state, const uint8_t* mask, int width, int height, int first, int rows,
                    const RECTL& within) const {
    Region out;
    const double* m = state->getCTM();
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!(std::fabs(det) > 1e-12)) return out;
    const RECTL area = Intersect(Intersect(ImageBounds(state), clip_.box), within);
    if (Empty(area)) return out;
    const double ex = m[4] + ox_, ey = m[5] + oy_;
    // A row whose runs are the last row's lengthens that row's rectangles.
    size_t rowStart = 0, lastStart = 0;
    for (LONG py = area.top; py < area.bottom; ++py) {
      rowStart = out.size();
      LONG runStart = -1;
      for (LONG px = area.left; px <= area.right; ++px) {
        bool set = false;
        if (px < area.right) {
          const double dx = px + 0.5 - ex, dy = py + 0.5 - ey;
          const double u = (m[3] * dx - m[2] * dy) / det;
          const double v = (m[0] * dy - m[1] * dx) / det;
          if (u >= 0 && u < 1 && v > 0 && v <= 1) {
            const int i = std::min(width - 1, static_cast<int>(u * width));
            const int j = std::min(height - 1, static_cast<int>((1 - v) * height)) - first;
            set = j >= 0 && j < rows && mask[static_cast<size_t>(j) * width + i] != 0;
          }
        }
        if (set && runStart < 0) runStart = px;
        if (!set && runStart >= 0) {
          out.push_back(RECTL{runStart, py, px, py + 1});
          runStart = -1;
        }
      }
      const size_t count = out.size() - rowStart;
      bool same = py > area.top && count == rowStart - lastStart;
      for (size_t k = 0; same && k < count; ++k) {
        const RECTL& a = out[lastStart + k];
        const RECTL& b = out[rowStart + k];
        same = a.left == b.left && a.right == b.right && a.bottom == py;
      }
      if (same) {
        for (size_t k = 0; k < count; ++k) out[lastStart + k].bottom = py + 1;
        out.resize(rowStart);
      } else {
        lastStart = rowStart;
      }
    }
    return out;
  }

  static bool ReadMask(Stream* str, int width, int height, bool invert, std::vector<uint8_t>* mask) {
    if (width <= 0 || height <= 0 || double(width) * height > kMostPixels) return false;
    mask->assign(static_cast<size_t>(width) * height, 0);
    ImageStream s(str, width, 1, 1);
    s.reset();
    for (int y = 0; y < height; ++y) {
      const unsigned char* line = s.getLine();
      if (!line) break;
      for (int x = 0; x < width; ++x) (*mask)[static_cast<size_t>(y) * width + x] = (line[x] != 0) == invert;
    }
    s.close();
    return true;
  }

  // Whether every sample of a soft mask is fully opaque; read a row at a
  // time, it stops at the first that is not. A mask past the most pixels
  // a mask may have is not read (flattened, as any other).
  static bool OpaqueMask(Stream* str, int width, int height, GfxImageColorMap* map) {
    if (!map || !map->isOk() || map->getNumPixelComps() != 1 || map->getBits() > 8 || width <= 0 || height <= 0 ||
        width > kWidest || double(width) * height > kMostPixels) {
      return false;
    }
    // Each sample value's alpha through the mask's decode array.
    bool opaque[256];
    const int values = 1 << map->getBits();
    for (int v = 0; v < values; ++v) {
      unsigned char sample = static_cast<unsigned char>(v);
      GfxGray alpha;
      map->getGray(&sample, &alpha);
      opaque[v] = colToByte(alpha) == 255;
    }
    ImageStream s(str, width, 1, map->getBits());
    s.reset();
    bool all = true;
    for (int y = 0; y < height && all; ++y) {
      const unsigned char* line = s.getLine();
      if (!line) all = false;
      for (int x = 0; all && x < width; ++x) all = opaque[line[x]];
    }
    s.close();
    return all;
  }

  // An image's rows read a band at a time as 24-bit rows (blue, green,
  // red), and where keyColors is given, the mask of the samples each band
  // leaves visible: a picture of any size is held a band at a time.
  class ImageRows {
   public:
    ImageRows(Stream* str, int width, int height, GfxImageColorMap* map, const int* keyColors)
        : width_(width), height_(height), map_(map), keyColors_(keyColors),
          ok_(width > 0 && height > 0 && width <= kWidest && map && map->isOk()),
          comps_(ok_ ? map->getNumPixelComps() : 0),
          stream_(ok_ ? std::make_unique<ImageStream>(str, width, comps_, map->getBits()) : nullptr),
          rgb_(ok_ ? static_cast<size_t>(width) : 0) {
      if (stream_) stream_->reset();
    }
    ~ImageRows() {
      if (stream_) stream_->close();
    }
    ImageRows(const ImageRows&) = delete;
    ImageRows& operator=(const ImageRows&) = delete;

    bool Ok() const { return ok_; }
    int Width() const { return width_; }
    int Stride() const { return ((width_ * 3 + 3) / 4) * 4; }
    // The rows of a band of at most kBandBytes (one row at least).
    int BandRows() const { return static_cast<int>(std::clamp<int64_t>(kBandBytes / Stride(), 1, height_)); }
    // The next rows (up to rows of them) into image and, with key colours,
    // visible; rows the stream lacks stay white. False past the end.
    bool Next(int rows, zkeng::Image* image, std::vector<uint8_t>* visible) {
      rows = std::min(rows, height_ - next_);
      if (!ok_ || rows <= 0) return false;
      image->width = width_;
      image->height = rows;
      image->format = BMF_24BPP;
      image->topDown = true;
      image->stride = Stride();
      image->bits.assign(static_cast<size_t>(image->stride) * rows, 0xFF);
      if (keyColors_) visible->assign(static_cast<size_t>(width_) * rows, 1);
      for (int y = 0; y < rows && !ended_; ++y) {
        unsigned char* line = stream_->getLine();
        if (!line) {
          ended_ = true;
          break;
        }
        map_->getRGBLine(line, rgb_.data(), width_);
        uint8_t* row = image->bits.data() + static_cast<size_t>(y) * image->stride;
        for (int x = 0; x < width_; ++x) {
          row[3 * x] = static_cast<uint8_t>(rgb_[x]);
          row[3 * x + 1] = static_cast<uint8_t>(rgb_[x] >> 8);
          row[3 * x + 2] = static_cast<uint8_t>(rgb_[x] >> 16);
          if (keyColors_) {
            bool keyed = true;
            for (int c = 0; c < comps_ && keyed; ++c) {
              const int v = line[x * comps_ + c];
              keyed = v >= keyColors_[2 * c] && v <= keyColors_[2 * c + 1];
            }
            if (keyed) (*visible)[static_cast<size_t>(y) * width_ + x] = 0;
          }
        }
      }
      next_ += rows;
      return true;
    }
    // The first row the last Next read.
    int First(const zkeng::Image& band) const { return next_ - band.height; }

   private:
    int width_, height_;
    GfxImageColorMap* map_;
    const int* keyColors_;
    bool ok_;
    int comps_;
    std::unique_ptr<ImageStream> stream_;
    std::vector<unsigned int> rgb_;
    int next_ = 0;
    bool ended_ = false;
  };

  // Where a picture goes: upright or turned by a right angle (the engine
  // scales it), or neither (its area is flattened).
  enum class Lay { kUpright, kTurned, kFlattened };
  Lay LayOf(const GfxState* state) const {
    const double* m = state->getCTM();
    const double big = std::max({std::fabs(m[0]), std::fabs(m[1]), std::fabs(m[2]), std::fabs(m[3])});
    const double tiny = big * 1e-6;
    if (std::fabs(m[1]) <= tiny && std::fabs(m[2]) <= tiny) return Lay::kUpright;
    if (std::fabs(m[0]) <= tiny && std::fabs(m[3]) <= tiny) return Lay::kTurned;
    return Lay::kFlattened;
  }

  // Reads an image a band at a time and draws each band in its part of
  // the image's place, with mask (maskWidth x maskHeight samples for the
  // whole image) or the key colours' mask; a turned or sloping image's
  // area is flattened unread.
  void DrawPicture(GfxState* state, ImageRows& rows, int height, const std::vector<uint8_t>* mask, int maskWidth,
                   int maskHeight) {
    if (Clipped()) return;
    const Lay lay = LayOf(state);
    if (lay == Lay::kFlattened) {
      Mark(Intersect(ImageBounds(state), clip_.box));
      return;
    }
    const int bandRows = rows.BandRows();
    zkeng::Image band;
    std::vector<uint8_t> visible;
    while (rows.Next(bandRows, &band, &visible)) {
      const int first = rows.First(band);
      if (mask) {
        DrawBand(state, lay, std::move(band), first, height, mask->data(), maskWidth, maskHeight, 0, maskHeight);
      } else {
        DrawBand(state, lay, std::move(band), first, height, visible.empty() ? nullptr : visible.data(),
                 rows.Width(), height, first, static_cast<int>(visible.size() / std::max(1, rows.Width())));
      }
    }
  }

  // An image of more samples than width x height down to that many, each
  // the sample nearest the centre of its place, as the engine's stretch
  // picks them.
  static void Reduce(zkeng::Image& image, LONG width, LONG height) {
    const LONG w = std::min<LONG>(image.width, std::max<LONG>(width, 1));
    const LONG h = std::min<LONG>(image.height, std::max<LONG>(height, 1));
    if (w == image.width && h == image.height) return;
    zkeng::Image out;
    out.width = w;
    out.height = h;
    out.format = image.format;
    out.topDown = image.topDown;
    out.stride = ((w * 3 + 3) / 4) * 4;
    out.bits.assign(static_cast<size_t>(out.stride) * h, 0xFF);
    std::vector<LONG> column(static_cast<size_t>(w));
    for (LONG x = 0; x < w; ++x) column[x] = static_cast<LONG>((2 * int64_t{x} + 1) * image.width / (2 * int64_t{w}));
    for (LONG y = 0; y < h; ++y) {
      const LONG from = static_cast<LONG>((2 * int64_t{y} + 1) * image.height / (2 * int64_t{h}));
      const uint8_t* in = image.bits.data() + static_cast<size_t>(from) * image.stride;
      uint8_t* row = out.bits.data() + static_cast<size_t>(y) * out.stride;
      for (LONG x = 0; x < w; ++x) std::memcpy(row + 3 * x, in + 3 * column[x], 3);
    }
    image = std::move(out);
  }

  // Draws rows first .. first + band.height - 1 of an image of height
  // rows, in their part of its place; mask (maskWidth x maskHeight
  // samples for the whole image) holds rows maskFirst .. maskFirst +
  // maskRows - 1, or is null.
  void DrawBand(GfxState* state, Lay lay, zkeng::Image band, int first, int height, const uint8_t* mask,
                int maskWidth, int maskHeight, int maskFirst, int maskRows) {
    const double* m = state->getCTM();
    const double ex = m[4] + ox_, ey = m[5] + oy_;
    const double from = double(first) / height, to = double(first + band.height) / height;
    const bool whole = first == 0 && band.height == height;
    RECTL dst;
    if (lay == Lay::kUpright) {
      // Row 0 is at the image's top (ey + m[3]).
      dst = RECTL{Whole(ex), Whole(ey + m[3] * (1 - from)), Whole(ex + m[0]), Whole(ey + m[3] * (1 - to))};
      if (dst.bottom == dst.top && !whole) return;  // no device row's centre in it
    } else {
      // Turned: the image's rows run down the device's columns.
      zkeng::Image turned;
      turned.width = band.height;
      turned.height = band.width;
      turned.stride = ((turned.width * 3 + 3) / 4) * 4;
      turned.bits.assign(static_cast<size_t>(turned.stride) * turned.height, 0xFF);
      for (LONG r = 0; r < turned.height; ++r) {
        for (LONG k = 0; k < turned.width; ++k) {
          const uint8_t* sample = band.bits.data() + static_cast<size_t>(band.height - 1 - k) * band.stride + 3 * r;
          std::memcpy(turned.bits.data() + static_cast<size_t>(r) * turned.stride + 3 * k, sample, 3);
        }
      }
      band = std::move(turned);
      dst = RECTL{Whole(ex + m[2] * (1 - to)), Whole(ey), Whole(ex + m[2] * (1 - from)), Whole(ey + m[1])};
      if (dst.right == dst.left && !whole) return;
    }
    if (dst.right == dst.left) ++dst.right;
    if (dst.bottom == dst.top) ++dst.bottom;
    // A banded page keeps its pictures until its last band: no more of
    // them than the device pixels they cover.
    if (host_.Banding()) Reduce(band, std::labs(dst.right - dst.left), std::labs(dst.bottom - dst.top));
    const RECTL src{0, 0, band.width, band.height};
    auto shared = std::make_shared<const zkeng::Image>(std::move(band));
    if (mask) {
      const RECTL within{std::min(dst.left, dst.right), std::min(dst.top, dst.bottom), std::max(dst.left, dst.right),
                         std::max(dst.top, dst.bottom)};
      Region r = zkeng::IntersectRegions(MaskRegion(state, mask, maskWidth, maskHeight, maskFirst, maskRows, within),
                                  ClipRegion());
      if (r.empty()) return;
      const zkeng::ClipSpec c = zkeng::ClipSpec::Rects(std::move(r));
      Ok(host_.StretchBlt(shared, dst, src, &c, COLORONCOLOR));
      return;
    }
    Ok(host_.StretchBlt(shared, dst, src, clip_.spec ? clip_.spec.get() : BoxSpec(), COLORONCOLOR));
  }

  // Text.
  EngineFace& FaceOf(GfxFont* font);
  EngineFace& OutlineFace(GfxFont* font, const std::string& key, FaceFile&& bytes, int index,
                          FoFiTrueType* openType);
  std::shared_ptr<zkeng::Font> Register(EngineFace& face, const std::string& key, FaceFile&& bytes, int index);
  void Drawn(EngineFace& face, GfxFont* font);
  bool Unpark(FaceFileKept& file, std::vector<unsigned char>&& bytes);
  bool EngineGlyph(GfxState* state, double x, double y, CharCode code, const Unicode* u, int uLen);
  void OutlineGlyph(GfxState* state, double x, double y, double originX, double originY, CharCode code, int nBytes,
                    const Unicode* u, int uLen);
  void Flush();

  PDFDoc& doc_;
  zkeng::Host& host_;
  Placement where_;
  PdfFonts& fonts_;
  double ox_ = 0, oy_ = 0;
  Clip clip_;
  zkeng::ClipSpec boxSpec_;
  std::vector<Saved> saved_;
  std::vector<Group> groups_;
  RECTL lastGroup_{};
  bool softMask_ = false;
  int suppress_ = 0;
  std::vector<RECTL> flatten_;
  SplashOutputDev* glyphs_;  // the document's, fonts_.outlines
  zkeng::PathSpec textClip_;
  RECTL textClipBounds_{};
  Run run_;
  std::string failure_;
  int drawn_ = 0;
};

using Point = std::pair<double, double>;

// The part of a convex polygon where g (affine) is not negative.
template <class G>
std::vector<Point> KeepWhere(const std::vector<Point>& polygon, G g) {
  std::vector<Point> out;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const Point& p = polygon[i];
    const Point& q = polygon[(i + 1) % polygon.size()];
    const double gp = g(p), gq = g(q);
    if (gp >= 0) out.push_back(p);
    if ((gp >= 0) != (gq >= 0)) {
      const double u = gp / (gp - gq);
      out.emplace_back(p.first + u * (q.first - p.first), p.second + u * (q.second - p.second));
    }
  }
  return out;
}

// An axial shading drawn as strips across its axis, each of one colour
// and of whole pixels of the axis at most, those of one colour together:
// poppler's rendering of it had the page's content interpreted again and
// the shading's function evaluated at every pixel (86 ms for a slide's
// title bar at 600 dpi, 3,024 x 232 pixels). The colour of a pixel is
// the function's at its corner, where poppler takes it. False when it
// cannot be drawn so (the area is flattened).
bool HostDev::AxialStrips(GfxState* state, GfxAxialShading* shading) {
  // At most this many colours along the axis.
  constexpr int kMostStrips = 4096;
  double x0, y0, x1, y1;
  shading->getCoords(&x0, &y0, &x1, &y1);
  const double* m = state->getCTM();
  const double det = m[0] * m[3] - m[1] * m[2];
  const double dx = x1 - x0, dy = y1 - y0, length = dx * dx + dy * dy;
  if (!(std::fabs(det) > 1e-12) || !(length > 1e-12)) return false;
  // The axis's parameter (0 at its start, 1 at its end) at a device pixel's
  // centre, as it is at the pixel's corner: a * x + b * y + c.
  const double ex = m[4] + ox_, ey = m[5] + oy_;
  const double a = (m[3] * dx - m[1] * dy) / (det * length), b = (m[0] * dy - m[2] * dx) / (det * length);
  const double c = -(a * (ex + 0.5) + b * (ey + 0.5)) - (x0 * dx + y0 * dy) / length;
  const double step = std::hypot(a, b);  // across one pixel of the axis
  if (!(step > 0) || !std::isfinite(step) || !std::isfinite(c)) return false;
  const auto at = [&](const Point& p) { return a * p.first + b * p.second + c; };
  const RECTL& box = clip_.box;
  const std::vector<Point> area{{box.left, box.top}, {box.right, box.top}, {box.right, box.bottom}, {box.left, box.bottom}};
  double lo = at(area[0]), hi = lo;
  for (const Point& p : area) {
    lo = std::min(lo, at(p));
    hi = std::max(hi, at(p));
  }
  const bool extend0 = shading->getExtend0(), extend1 = shading->getExtend1();
  const double from = extend0 ? lo : std::max(lo, 0.0), to = extend1 ? hi : std::min(hi, 1.0);
  if (!(from < to)) return true;  // it paints nothing here
  // Before the axis, along it a pixel at a time, and after it.
  const double first = std::clamp(from, 0.0, 1.0), last = std::clamp(to, 0.0, 1.0);
  const double pixels = std::ceil((last - first) / step);
  if (!(pixels < 16 * kMostStrips)) return false;
  GfxColorSpace* space = shading->getColorSpace();
  const double t0 = shading->getDomain0(), t1 = shading->getDomain1();
  bool ok = true;
  const auto colour = [&](double sv) {
    GfxColor color{};
    if (shading->getColor(t0 + std::clamp(sv, 0.0, 1.0) * (t1 - t0), &color) < space->getNComps()) ok = false;
    GfxRGB rgb;
    space->getRGB(&color, &rgb);
    return Rgb(rgb);
  };
  struct Strip {
    double from;
    ULONG colour;
  };
  std::vector<Strip> strips;
  const auto add = [&](double start, ULONG rgb) {
    if (strips.empty() || strips.back().colour != rgb) strips.push_back(Strip{start, rgb});
  };
  if (from < first) add(from, colour(0));
  for (int k = 0; k < static_cast<int>(pixels) && ok; ++k) {
    const double start = first + k * step;
    add(start, colour(std::min(start + step / 2, last)));
  }
  if (to > last) add(std::max(last, from), colour(1));
  if (!ok || strips.size() > size_t{kMostStrips}) return false;
  // Opaque over the clip when the shading reaches every pixel's centre.
  bool all = true;
  for (const Point& p : {Point(box.left + 0.5, box.top + 0.5), Point(box.right - 0.5, box.top + 0.5),
                         Point(box.right - 0.5, box.bottom - 0.5), Point(box.left + 0.5, box.bottom - 0.5)}) {
    all = all && (extend0 || at(p) >= 0) && (extend1 || at(p) <= 1);
  }
  if (all) Cover(box);
  const zkeng::ClipSpec* clip = clip_.spec ? clip_.spec.get() : BoxSpec();
  for (size_t i = 0; i < strips.size(); ++i) {
    // Each strip reaches a pixel into the next, which is drawn over it:
    // no pixel between two is left unpainted.
    const double start = strips[i].from;
    const double end = i + 1 < strips.size() ? strips[i + 1].from + step : to;
    std::vector<Point> piece = KeepWhere(area, [&](const Point& p) { return at(p) - start; });
    piece = KeepWhere(piece, [&](const Point& p) { return end - at(p); });
    if (piece.size() < 3) continue;
    zkeng::PathSpec path;
    path.MoveTo(Fix(piece[0].first), Fix(piece[0].second));
    for (size_t k = 1; k < piece.size(); ++k) path.LineTo(Fix(piece[k].first), Fix(piece[k].second));
    path.Close();
    Ok(host_.FillPath(path, clip, zkeng::BrushSpec::Solid(strips[i].colour), R2_COPYPEN | (R2_COPYPEN << 8),
                      FP_WINDINGMODE));
  }
  return true;
}

void HostDev::drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                            bool interpolate, bool inlineImg) {
  Flush();
  if (suppress_ > 0 || Clipped()) {
    OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
    return;
  }
  std::vector<uint8_t> mask;
  if (!ReadMask(str, width, height, invert, &mask)) {
    if (failure_.empty()) failure_ = "an image mask cannot be read";
    return;
  }
  if (Unexpressed(state, state->getFillOpacity())) Mark(ImageBounds(state));
  Region r = zkeng::IntersectRegions(MaskRegion(state, mask.data(), width, height, 0, height, ImageBounds(state)), ClipRegion());
  if (r.empty()) return;
  GfxRGB rgb;
  state->getFillRGB(&rgb);
  Ok(host_.Paint(zkeng::ClipSpec::Rects(std::move(r)), zkeng::BrushSpec::Solid(Rgb(rgb))));
}

void HostDev::drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                        bool interpolate, const int* maskColors, bool inlineImg) {
  Flush();
  if (suppress_ > 0 || Clipped()) {
    OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
    return;
  }
  ImageRows rows(str, width, height, colorMap, maskColors);
  if (!rows.Ok()) {
    if (failure_.empty()) failure_ = "an image cannot be read";
    return;
  }
  if (Unexpressed(state, state->getFillOpacity())) Mark(ImageBounds(state));
  DrawPicture(state, rows, height, nullptr, 0, 0);
}

void HostDev::drawMaskedImage(GfxState* state, Object*, Stream* str, int width, int height,
                              GfxImageColorMap* colorMap, bool, Stream* maskStr, int maskWidth, int maskHeight,
                              bool maskInvert, bool) {
  Flush();
  if (suppress_ > 0 || Clipped()) return;
  const auto unread = [this] {
    if (failure_.empty()) failure_ = "a masked image cannot be read";
  };
  std::vector<uint8_t> mask;
  if (!ReadMask(maskStr, maskWidth, maskHeight, maskInvert, &mask)) return unread();
  ImageRows rows(str, width, height, colorMap, nullptr);
  if (!rows.Ok()) return unread();
  if (Unexpressed(state, state->getFillOpacity())) Mark(ImageBounds(state));
  DrawPicture(state, rows, height, &mask, maskWidth, maskHeight);
}

// A standard font the document does not embed, where poppler's own face
// for it is not TrueType: the installed TrueType face of the same metrics
// that fontconfig finds, so that its text stays text.
bool StandardFace(const GfxFont& font, zkeng::FaceLocation* where) {
  const std::optional<std::string>& name = font.getName();
  if (!name || font.isSymbolic()) return false;
  static const struct {
    const char* base;
    std::vector<const char16_t*> faces;
  } kStandard[] = {{"Helvetica", {u"FreeSans"}},
                   {"Arial", {u"FreeSans"}},
                   {"Times", {u"FreeSerif"}},
                   {"Courier", {u"Nimbus Mono PS", u"FreeMono"}}};
  const bool bold = font.isBold() || name->find("Bold") != std::string::npos;
  const bool italic = font.isItalic() || name->find("Italic") != std::string::npos ||
                      name->find("Oblique") != std::string::npos;
  for (const auto& standard : kStandard) {
    if (name->find(standard.base) == std::string::npos) continue;
    for (const char16_t* face : standard.faces) {
      std::string why;
      if (zkeng::LocateFace(face, bold ? 700 : 400, italic, where, &why) && (where->weight >= 600) == bold &&
          where->italic == italic) {
        return true;
      }
    }
  }
  return false;
}

std::optional<FaceFile> MapFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  void* base = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= (off_t{64} << 20)) {
    base = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (base == MAP_FAILED) return std::nullopt;
  FaceFile file;
  file.path = path;
  file.size = static_cast<size_t>(st.st_size);
  file.map = std::shared_ptr<const unsigned char>(static_cast<const unsigned char*>(base),
                                                  [size = file.size](const unsigned char* p) {
                                                    munmap(const_cast<unsigned char*>(p), size);
                                                  });
  return file;
}

// A TrueType or OpenType file (or a collection of them), by its first
// four bytes: poppler's reader of them, given a Type 1 or bare CFF file,
// reads as many table entries as the file's first bytes happen to say
// (16,740 for "%!PS-Adobe") before it finds no tables (a manual's 131
// embedded Type 1 fonts cost 1 % of its job).
bool Sfnt(const FaceFile& file) {
  if (file.Size() < 4) return false;
  const unsigned char* d = file.Data();
  const uint32_t tag = (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
  return tag == 0x00010000 || tag == 0x74727565 /* true */ || tag == 0x4F54544F /* OTTO */ ||
         tag == 0x74746366 /* ttcf */ || tag == 0x74797031 /* typ1 */;
}

EngineFace& HostDev::FaceOf(GfxFont* font) {
  const Ref id = *font->getID();
  auto [it, added] = fonts_.faces.try_emplace(std::make_pair(id.num, id.gen));
  EngineFace& face = it->second;
  if (!added) {
    if (face.file) Drawn(face, font);
    return face;
  }
  XRef* xref = doc_.getXRef();
  std::optional<FaceFile> bytes;
  std::string key;
  int index = 0;
  GfxFontType type = font->getType();
  // The kinds FreeType reads and the engine realises: TrueType, and CFF,
  // Type 1 and OpenType-CFF, whose glyphs the engine draws from outlines.
  auto realisable = [](GfxFontType t) {
    switch (t) {
      case fontTrueType: case fontTrueTypeOT: case fontCIDType2: case fontCIDType2OT:
      case fontType1: case fontType1C: case fontType1COT: case fontCIDType0C: case fontCIDType0COT:
        return true;
      default:
        return false;
    }
  };
  Ref embedded;
  if (font->getEmbeddedFontID(&embedded)) {
    key = "object " + std::to_string(embedded.num) + " " + std::to_string(embedded.gen);
    if (realisable(type)) {
      if (std::optional<std::vector<unsigned char>> file = font->readEmbFontFile(xref)) {
        bytes.emplace();
        bytes->bytes = std::move(*file);
      }
    }
  } else if (type != fontType3) {
    std::optional<GfxFontLoc> loc = font->locateFont(xref, nullptr);
    std::string path;
    if (loc && loc->locType == gfxFontLocExternal &&
        (loc->fontType == fontTrueType || loc->fontType == fontCIDType2)) {
      path = loc->path;
      index = loc->fontNum;
    } else if (!font->isCIDFont()) {
      zkeng::FaceLocation where;
      if (StandardFace(*font, &where)) {
        path = where.path;
        index = where.index;
      }
    }
    // Else the face poppler finds for it, whatever its outlines.
    if (path.empty() && loc && loc->locType == gfxFontLocExternal && realisable(loc->fontType)) {
      path = loc->path;
      index = loc->fontNum;
    }
    if (!path.empty()) {
      key = "file " + path + " " + std::to_string(index);
      bytes = MapFile(path);
    }
  }
  if (!bytes || bytes->Size() == 0 || bytes->Size() > (size_t{64} << 20)) return face;
  std::unique_ptr<FoFiTrueType> ff =
      Sfnt(*bytes) ? FoFiTrueType::make(bytes->Data(), static_cast<int>(bytes->Size()), index) : nullptr;
  if (!ff || ff->isOpenTypeCFF()) return OutlineFace(font, key, std::move(*bytes), index, ff.get());
  if (font->isCIDFont()) {
    auto* cid = static_cast<GfxCIDFont*>(font);
    face.cid = true;
    if (cid->getCIDToGID() && cid->getCIDToGIDLen() > 0) {
      face.codeToGid.assign(cid->getCIDToGID(), cid->getCIDToGID() + cid->getCIDToGIDLen());
    } else if (!font->getEmbeddedFontID(&embedded)) {
      int n = 0;
      int* map = cid->getCodeToGIDMap(ff.get(), &n);
      if (map) face.codeToGid.assign(map, map + n);
      gfree(map);
    }
  } else {
    int* map = static_cast<Gfx8BitFont*>(font)->getCodeToGIDMap(ff.get());
    if (!map) return face;
    face.codeToGid.assign(map, map + 256);
    gfree(map);
  }
  Register(face, key, std::move(*bytes), index);
  return face;
}

std::shared_ptr<zkeng::Font> HostDev::Register(EngineFace& face, const std::string& key, FaceFile&& bytes,
                                               int index) {
  auto file = fonts_.files.find(key);
  if (file == fonts_.files.end()) {
    std::string why;
    const size_t size = bytes.path.empty() ? bytes.bytes.size() : 0;
    std::u16string family = bytes.path.empty() ? zkeng::AddMemoryFont(std::move(bytes.bytes), index)
                                               : zkeng::AddFileFont(bytes.path, index, &why);
    if (family.empty()) return nullptr;
    file = fonts_.files.emplace(key, FaceFileKept{std::move(family), size, fonts_.page, false}).first;
    fonts_.held += size;
  } else if (file->second.parked && !Unpark(file->second, std::move(bytes.bytes))) {
    return nullptr;  // another font of the same file, its bytes let go
  }
  face.file = &file->second;
  Drawn(face, nullptr);
  face.family = file->second.family;
  zkeng::FontSpec probe;
  probe.family = face.family;
  probe.emHeight = 100;
  std::shared_ptr<zkeng::Font> realised = host_.RealiseFont(probe);
  face.usable = realised != nullptr;
  return realised;
}

// A face drawn on this page: its file's bytes, let go, are read again.
void HostDev::Drawn(EngineFace& face, GfxFont* font) {
  FaceFileKept& file = *face.file;
  file.drawn = fonts_.page;
  if (!file.parked || !font) return;
  std::optional<std::vector<unsigned char>> bytes;
  Ref embedded;
  if (font->getEmbeddedFontID(&embedded)) bytes = font->readEmbFontFile(doc_.getXRef());
  // Else drawn as outlines, as a face the engine cannot take.
  if (!bytes || !Unpark(file, std::move(*bytes))) face.usable = false;
}

bool HostDev::Unpark(FaceFileKept& file, std::vector<unsigned char>&& bytes) {
  if (bytes.size() != file.bytes || !zkeng::UnparkMemoryFont(file.family, std::move(bytes))) return false;
  file.parked = false;
  fonts_.held += file.bytes;
  return true;
}

// A CFF, Type 1 or OpenType-CFF face: a simple font's codes pick glyphs by
// the names of its encoding, as PostScript fonts do; a CID font's CIDs are
// what FreeType takes for a bare CID-keyed CFF, and an OpenType one maps
// them through its charset.
EngineFace& HostDev::OutlineFace(GfxFont* font, const std::string& key, FaceFile&& bytes, int index,
                                 FoFiTrueType* openType) {
  EngineFace& face = fonts_.faces[std::make_pair(font->getID()->num, font->getID()->gen)];
  std::vector<int> map;
  if (font->isCIDFont()) {
    auto* cid = static_cast<GfxCIDFont*>(font);
    if (cid->getCIDToGID() && cid->getCIDToGIDLen() > 0) {
      map.assign(cid->getCIDToGID(), cid->getCIDToGID() + cid->getCIDToGIDLen());
    } else if (openType) {
      int n = 0;
      int* cids = openType->getCIDToGIDMap(&n);
      if (cids && n > 0) map.assign(cids, cids + n);
      gfree(cids);
    }
  }
  std::shared_ptr<zkeng::Font> realised = Register(face, key, std::move(bytes), index);
  if (!realised) return face;
  if (font->isCIDFont()) {
    face.cid = true;
    face.codeToGid = std::move(map);
    return face;
  }
  char** names = static_cast<Gfx8BitFont*>(font)->getEncoding();
  face.codeToGid.assign(256, 0);
  bool any = false;
  for (int code = 0; code < 256; ++code) {
    face.codeToGid[static_cast<size_t>(code)] = static_cast<int>(realised->GlyphNamed(names[code]));
    any = any || face.codeToGid[static_cast<size_t>(code)] != 0;
  }
  face.usable = any;
  return face;
}

// The one character a glyph stands for: a Latin ligature's letters (as a
// document's character map gives them) are its presentation form, which
// the face's own map usually names too.
char32_t GlyphCharacter(const Unicode* u, int uLen) {
  if (uLen == 1) return u[0];
  static const std::u32string kLigatures[] = {U"ff", U"fi", U"fl", U"ffi", U"ffl", U"\u017Ft", U"st"};
  const std::u32string letters(u, u + std::max(uLen, 0));
  for (size_t i = 0; i < std::size(kLigatures); ++i) {
    if (letters == kLigatures[i]) return static_cast<char32_t>(0xFB00 + i);
  }
  return 0;
}

bool HostDev::EngineGlyph(GfxState* state, double x, double y, CharCode code, const Unicode* u, int uLen) {
  if (clip_.spec) return false;  // the engine clips text to a rectangle only
  const std::shared_ptr<GfxFont>& font = state->getFont();
  if (!font || font->getType() == fontType3) return false;
  EngineFace& face = FaceOf(font.get());
  if (!face.usable) return false;
  int gid = static_cast<int>(code);
  if (!face.codeToGid.empty()) {
    if (code >= face.codeToGid.size()) return false;
    gid = face.codeToGid[code];
  } else if (!face.cid) {
    return false;
  }
  if (gid < 0 || gid > 0xFFFF) return false;
  // The glyph's em in device pixels, its turn and width.
  double m11, m12, m21, m22;
  state->getFontTransMat(&m11, &m12, &m21, &m22);
  const double w = std::hypot(m11, m12), h = std::hypot(m21, m22);
  if (!(h >= 1 && h <= zkeng::kMaxEmHeight && w > 0)) return false;
  if (std::fabs(m11 * m21 + m12 * m22) > 0.01 * w * h || m11 * m22 - m12 * m21 >= 0) return false;
  const double angle = std::atan2(-m12, m11);
  zkeng::FontSpec spec;
  spec.family = face.family;
  spec.emHeight = static_cast<LONG>(std::lround(h));
  spec.widthScale = static_cast<float>(w / h);
  if (!(spec.widthScale > 0.01f && spec.widthScale <= 16.0f)) return false;
  LONG tenths = std::lround(angle * 1800 / M_PI);
  spec.escapement = ((tenths % 3600) + 3600) % 3600;
  GfxRGB rgb;
  state->getFillRGB(&rgb);
  const ULONG color = Rgb(rgb);
  double dx, dy;
  Device(state, x, y, &dx, &dy);
  // A run keeps to one baseline: a driver places its glyphs along it.
  const POINTL at{Whole(dx), Whole(dy)};
  bool offLine = false;
  if (!run_.glyphs.empty()) {
    const double a = spec.escapement * M_PI / 1800.0;
    const double across = (at.x - run_.at.front().x) * std::sin(a) + (at.y - run_.at.front().y) * std::cos(a);
    offLine = std::fabs(across) > 1.0;
  }
  if (!run_.glyphs.empty() && (offLine || !(run_.spec == spec && run_.color == color))) Flush();
  run_.spec = spec;
  run_.color = color;
  run_.glyphs.push_back(static_cast<uint16_t>(gid));
  run_.chars.push_back(GlyphCharacter(u, uLen));
  run_.at.push_back(at);
  return true;
}

void HostDev::Flush() {
  if (run_.glyphs.empty()) return;
  Run run = std::move(run_);
  run_ = Run();
  std::shared_ptr<zkeng::Font> font = host_.RealiseFont(run.spec);
  if (!font) {
    Ok(false);
    return;
  }
  // Characters where the face's own map gives the glyph drawn, so that
  // the text reads back; else the glyphs by their indices. A ligature or
  // an unmapped glyph goes alone by index: the words around it keep
  // their characters.
  auto byChar = [&](size_t i) {
    const char32_t c = run.chars[i];
    return c >= 0x20 && c < 0x10000 && (c < 0xD800 || c > 0xDFFF) && font->GlyphOf(c) == run.glyphs[i];
  };
  for (size_t from = 0; from < run.glyphs.size();) {
    const bool chars = byChar(from);
    size_t to = from + 1;
    while (to < run.glyphs.size() && byChar(to) == chars) ++to;
    std::u16string text;
    for (size_t i = from; i < to; ++i) {
      text.push_back(chars ? static_cast<char16_t>(run.chars[i]) : static_cast<char16_t>(run.glyphs[i]));
    }
    zkeng::Host::TextOptions options;
    options.positions.assign(run.at.begin() + static_cast<ptrdiff_t>(from), run.at.begin() + static_cast<ptrdiff_t>(to));
    options.glyphIndices = !chars;
    options.clipped = true;
    options.clip = clip_.box;
    Ok(host_.TextOut(run.spec, text, run.at[from], zkeng::BrushSpec::Solid(run.color), options));
    from = to;
  }
}

void HostDev::drawChar(GfxState* state, double x, double y, double, double, double originX, double originY,
                       CharCode code, int nBytes, const Unicode* u, int uLen) {
  if (suppress_ > 0) return;
  const int render = state->getRender() & 7;
  if (render == 3) return;
  if (Unexpressed(state, state->getFillOpacity())) {
    const double size = state->getTransformedFontSize();
    double dx, dy;
    Device(state, x - originX, y - originY, &dx, &dy);
    Mark(RECTL{Whole(dx - 2 * size), Whole(dy - 2 * size), Whole(dx + 2 * size), Whole(dy + 2 * size)});
  }
  if (render == 0 && !Clipped() && EngineGlyph(state, x - originX, y - originY, code, u, uLen)) return;
  Flush();
  OutlineGlyph(state, x, y, originX, originY, code, nBytes, u, uLen);
}

// A glyph drawn as its outline, which poppler's own font engine finds.
void HostDev::OutlineGlyph(GfxState* state, double x, double y, double originX, double originY, CharCode code,
                           int nBytes, const Unicode* u, int uLen) {
  const int render = state->getRender() & 7;
  glyphs_->saveState(state);
  state->setRender(7);
  glyphs_->updateFont(state);
  glyphs_->drawChar(state, x, y, 0, 0, originX, originY, code, nBytes, u, uLen);
  state->setRender(render);
  SplashFont* font = glyphs_->getCurrentFont();
  std::unique_ptr<SplashPath> path(GlyphPath(font, code));
  glyphs_->endTextObject(state);
  glyphs_->restoreState(state);
  if (!path || path->getLength() == 0) return;
  // The outline is in user space from the glyph's origin.
  const double gx = x - originX, gy = y - originY;
  DevicePath p;
  double minX = kFar, minY = kFar, maxX = -kFar, maxY = -kFar;
  const int n = path->getLength();
  std::vector<zkeng::PathSpec*> targets{&p.spec};
  if (render & 4) targets.push_back(&textClip_);
  for (int i = 0; i < n;) {
    double px, py;
    unsigned char flags;
    path->getPoint(i, &px, &py, &flags);
    auto at = [&](double ux, double uy) {
      double ax, ay;
      Device(state, gx + ux, gy + uy, &ax, &ay);
      minX = std::min(minX, ax);
      minY = std::min(minY, ay);
      maxX = std::max(maxX, ax);
      maxY = std::max(maxY, ay);
      return POINTFIX{Fix(ax), Fix(ay)};
    };
    if (flags & splashPathFirst) {
      const POINTFIX s = at(px, py);
      for (zkeng::PathSpec* t : targets) t->MoveTo(s.x, s.y);
      ++i;
    } else if ((flags & splashPathCurve) && i + 2 < n) {
      double bx, by, cx, cy;
      unsigned char f2, f3;
      path->getPoint(i + 1, &bx, &by, &f2);
      path->getPoint(i + 2, &cx, &cy, &f3);
      const POINTFIX a = at(px, py), b = at(bx, by), c = at(cx, cy);
      for (zkeng::PathSpec* t : targets) t->BezierTo(a, b, c);
      flags = f3;
      i += 3;
    } else {
      const POINTFIX a = at(px, py);
      for (zkeng::PathSpec* t : targets) t->LineTo(a.x, a.y);
      ++i;
    }
    if ((flags & splashPathLast) && (flags & splashPathClosed)) {
      for (zkeng::PathSpec* t : targets) t->Close();
    }
  }
  p.bounds = RECTL{Whole(std::floor(minX)), Whole(std::floor(minY)), Whole(std::ceil(maxX)) + 1, Whole(std::ceil(maxY)) + 1};
  if (render & 4) {
    // Text that clips: the outlines join the clip at the end of the text.
    textClipBounds_ = textClip_.IsEmpty() ? p.bounds
                                          : RECTL{std::min(textClipBounds_.left, p.bounds.left),
                                                  std::min(textClipBounds_.top, p.bounds.top),
                                                  std::max(textClipBounds_.right, p.bounds.right),
                                                  std::max(textClipBounds_.bottom, p.bounds.bottom)};
  }
  if (Clipped()) return;
  if (render == 0 || render == 2 || render == 4 || render == 6) {
    GfxRGB rgb;
    state->getFillRGB(&rgb);
    FillDevice(p, FP_WINDINGMODE, Rgb(rgb));
  }
  if (render == 1 || render == 2 || render == 5 || render == 6) {
    GfxRGB rgb;
    state->getStrokeRGB(&rgb);
    Ok(host_.StrokePath(p.spec, clip_.spec ? clip_.spec.get() : BoxSpec(), zkeng::BrushSpec::Solid(Rgb(rgb)),
                        Pen(state)));
  }
}

std::vector<RECTL> HostDev::Flattened() const {
  std::vector<RECTL> areas = flatten_;
  // Overlapping or touching areas are one.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < areas.size() && !merged; ++i) {
      for (size_t j = i + 1; j < areas.size(); ++j) {
        const RECTL& a = areas[i];
        const RECTL& b = areas[j];
        if (a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom) {
          areas[i] = RECTL{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                           std::max(a.bottom, b.bottom)};
          areas.erase(areas.begin() + static_cast<long>(j));
          merged = true;
          break;
        }
      }
    }
    if (areas.size() > 64) {
      RECTL all = areas.front();
      for (const RECTL& r : areas) {
        all = RECTL{std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right),
                    std::max(all.bottom, r.bottom)};
      }
      areas.assign(1, all);
    }
  }
  return areas;
}

// The pixels of a flattened area at dpi (its scale f of the page's), from
// the page's origin.
struct Slice {
  int x, y, width, height;
};

Slice SliceOf(const RECTL& area, const HostDev& dev, double f) {
  const int sx = static_cast<int>(std::floor((area.left - dev.OriginX()) * f));
  const int sy = static_cast<int>(std::floor((area.top - dev.OriginY()) * f));
  return Slice{sx, sy, std::max(1, static_cast<int>(std::ceil((area.right - dev.OriginX()) * f)) - sx),
               std::max(1, static_cast<int>(std::ceil((area.bottom - dev.OriginY()) * f)) - sy)};
}

// poppler's renderer of flattened areas, which leaves out a filled glyph
// of the page that lies wholly off the slice: poppler loads a glyph's
// outline before it finds the glyph clipped away, so each slice cost the
// page's whole text (the fonts loaded, every glyph's outline read) however
// little of it the slice holds. Within a pattern's tile, a group or a
// Type 3 glyph the renderer draws into another bitmap: all is drawn there.
class Flattener : public SplashOutputDev {
 public:
  Flattener() : SplashOutputDev(splashModeRGB8, 4, false, Paper()) {}
  void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY,
                CharCode code, int nBytes, const Unicode* u, int uLen) override {
    if (nested_ > 0 || !OffSlice(state, x - originX, y - originY)) {
      SplashOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
    }
  }
  bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog, GfxTilingPattern* pattern,
                         const double* mat, int x0, int y0, int x1, int y1, double xStep, double yStep) override {
    ++nested_;
    const bool done = SplashOutputDev::tilingPatternFill(state, gfx, catalog, pattern, mat, x0, y0, x1, y1, xStep, yStep);
    --nested_;
    return done;
  }
  void beginTransparencyGroup(GfxState* state, const double* box, GfxColorSpace* space, bool isolated,
                              bool knockout, bool forSoftMask) override {
    ++nested_;
    SplashOutputDev::beginTransparencyGroup(state, box, space, isolated, knockout, forSoftMask);
  }
  void endTransparencyGroup(GfxState* state) override {
    SplashOutputDev::endTransparencyGroup(state);
    --nested_;
  }
  bool beginType3Char(GfxState* state, double x, double y, double dx, double dy, CharCode code, const Unicode* u,
                      int uLen) override {
    // Its procedure runs when this is false (and endType3Char follows it).
    cachedGlyph_ = SplashOutputDev::beginType3Char(state, x, y, dx, dy, code, u, uLen);
    if (!cachedGlyph_) ++nested_;
    return cachedGlyph_;
  }
  void endType3Char(GfxState* state) override {
    SplashOutputDev::endType3Char(state);
    if (!cachedGlyph_) --nested_;
    cachedGlyph_ = true;
  }

 private:
  static SplashColorPtr Paper() {
    static SplashColor paper{0xFF, 0xFF, 0xFF, 0xFF};
    return paper;
  }
  // Whether a glyph at (x, y) (user space) cannot reach the bitmap: its
  // face's box, grown to some ems each way (a box a face gives may be
  // wrong), placed by the text's matrix.
  bool OffSlice(GfxState* state, double x, double y) {
    if ((state->getRender() & 7) != 0) return false;  // stroked or clipping text: poppler's
    const std::shared_ptr<GfxFont>& face = state->getFont();
    if (!face || face->getType() == fontType3) return false;
    const double* box = face->getFontBBox();
    const double x0 = std::min(box[0], -2.0), y0 = std::min(box[1], -2.0);
    const double x1 = std::max(box[2], 3.0), y1 = std::max(box[3], 3.0);
    double m11, m12, m21, m22;
    state->getFontTransMat(&m11, &m12, &m21, &m22);
    const double h = std::max(1.0, std::fabs(state->getHorizScaling()));
    m11 *= h;
    m12 *= h;
    double ox, oy;
    state->transform(x, y, &ox, &oy);
    double minX = kFar, minY = kFar, maxX = -kFar, maxY = -kFar;
    for (const double gx : {x0, x1}) {
      for (const double gy : {y0, y1}) {
        const double px = ox + gx * m11 + gy * m21, py = oy + gx * m12 + gy * m22;
        minX = std::min(minX, px);
        minY = std::min(minY, py);
        maxX = std::max(maxX, px);
        maxY = std::max(maxY, py);
      }
    }
    // A pixel's margin for the glyph's anti-aliased edge.
    return maxX < -1 || maxY < -1 || minX > getBitmapWidth() + 1 || minY > getBitmapHeight() + 1;
  }

  int nested_ = 0;
  bool cachedGlyph_ = true;
};

// poppler renders the slice with all that lies under and over it.
std::unique_ptr<SplashBitmap> RenderSlice(PDFDoc& doc, Page& page, double dpi, const Slice& slice, PdfFonts& fonts, std::string* why) {
  if (!fonts.flattener) {
    fonts.flattener = std::make_unique<Flattener>();
    fonts.flattener->setFontAntialias(true);
    fonts.flattener->setVectorAntialias(true);
    fonts.flattener->startDoc(&doc);
  }
  SplashOutputDev& out = *fonts.flattener;
  page.displaySlice(&out, dpi, dpi, 0, false, true, slice.x, slice.y, slice.width, slice.height, true);
  // The renderer keeps its fonts for the document, not the area's pixels.
  std::unique_ptr<SplashBitmap> bitmap(out.takeBitmap());
  if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0) {
    *why = "poppler could not render a flattened area";
    return nullptr;
  }
  return bitmap;
}

// The area's image: its pixels cut from a rendered slice that holds them
// (all of them, unless poppler rendered less), in the engine's order of
// colours; null when the slice holds none of them.
std::shared_ptr<zkeng::Image> CutArea(const SplashBitmap& bitmap, const Slice& s, const Slice& rendered) {
  const int width = std::min(s.width, bitmap.getWidth() - (s.x - rendered.x));
  const int height = std::min(s.height, bitmap.getHeight() - (s.y - rendered.y));
  if (width <= 0 || height <= 0) return nullptr;
  auto image = std::make_shared<zkeng::Image>();
  image->packable = true;  // a flattened area
  image->width = width;
  image->height = height;
  image->stride = ((image->width * 3 + 3) / 4) * 4;
  image->bits.assign(static_cast<size_t>(image->stride) * image->height, 0);
  const uint8_t* data = const_cast<SplashBitmap&>(bitmap).getDataPtr();
  for (LONG y = 0; y < image->height; ++y) {
    const uint8_t* from = data + static_cast<size_t>(y + s.y - rendered.y) * static_cast<size_t>(bitmap.getRowSize()) +
                          3 * static_cast<size_t>(s.x - rendered.x);
    uint8_t* to = image->bits.data() + static_cast<size_t>(y) * image->stride;
    for (LONG x = 0; x < image->width; ++x) {
      to[3 * x] = from[3 * x + 2];
      to[3 * x + 1] = from[3 * x + 1];
      to[3 * x + 2] = from[3 * x];
    }
  }
  return image;
}

// A slice rendered for one area alone is the area's image as it lies: its
// pixels are turned into the engine's order of colours in place and taken
// from the bitmap, which lets go of the rest (its alpha), so that the area
// is held once rather than twice (megabytes at 600 dpi). Null, the bitmap
// kept, when its rows are not laid out as the engine's.
std::shared_ptr<zkeng::Image> TakeArea(std::unique_ptr<SplashBitmap>& bitmap, const Slice& s) {
  const int width = bitmap->getWidth(), height = bitmap->getHeight();
  const LONG stride = ((width * 3 + 3) / 4) * 4;
  if (width <= 0 || height <= 0 || width > s.width || height > s.height || bitmap->getMode() != splashModeRGB8 ||
      bitmap->getRowSize() != stride) {
    return nullptr;
  }
  uint8_t* data = bitmap->getDataPtr();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = data + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    std::fill(row + 3 * static_cast<size_t>(width), row + stride, uint8_t{0});  // as a cut image's
  }
  auto image = std::make_shared<zkeng::Image>();
  image->packable = true;  // a flattened area
  image->width = width;
  image->height = height;
  image->stride = stride;
  image->heldBytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
  image->held = std::shared_ptr<const uint8_t>(bitmap->takeData(), [](const uint8_t* p) { gfree(const_cast<uint8_t*>(p)); });
  bitmap.reset();
  return image;
}

// The area's image (whose pixels begin at s) goes in its place.
bool DrawFlattened(zkeng::Host& host, const Placement& where, const HostDev& dev, const RECTL& area, double f,
                   const Slice& s, std::shared_ptr<const zkeng::Image> image, std::string* why) {
  if (!image) {
    *why = "poppler could not render a flattened area";
    return false;
  }
  const RECTL dst{Whole(s.x / f + dev.OriginX()), Whole(s.y / f + dev.OriginY()),
                  Whole((s.x + image->width) / f + dev.OriginX()), Whole((s.y + image->height) / f + dev.OriginY())};
  const RECTL src{0, 0, image->width, image->height};
  const zkeng::ClipSpec clip = zkeng::ClipSpec::Rects({Intersect(area, where.clip)});
  if (!host.StretchBlt(std::move(image), dst, src, &clip, COLORONCOLOR)) {
    *why = host.Failure().empty() ? "the driver refused a flattened area" : host.Failure();
    return false;
  }
  return true;
}

// Each rendering of a slice has poppler interpret the whole page again
// (some 2 to 3 ms for a slide at 600 dpi, what 20,000 of its flattened
// pixels cost): nearby areas (a column of soft-masked bullets) are rendered
// as one slice, which may hold this many pixels more than they do, and
// each is cut from it. The areas themselves are what is drawn.
constexpr double kSliceSlack = 64.0 * 1024;
constexpr int kMostStrips = 16;

bool DrawFlattenedAreas(PDFDoc& doc, Page& page, zkeng::Host& host, const Placement& where, const HostDev& dev,
                        const std::vector<RECTL>& areas, PdfFonts& fonts, std::string* why) {
  const auto pixels = [](const RECTL& r) { return double(r.right - r.left) * double(r.bottom - r.top); };
  struct Group {
    RECTL box;
    double pixels;
    std::vector<RECTL> areas;
  };
  std::vector<Group> groups;
  for (const RECTL& area : areas) {
    Group* joined = nullptr;
    for (Group& g : groups) {
      const RECTL box{std::min(g.box.left, area.left), std::min(g.box.top, area.top),
                      std::max(g.box.right, area.right), std::max(g.box.bottom, area.bottom)};
      if (pixels(box) <= std::min(kMostPixels, g.pixels + pixels(area) + kSliceSlack)) {
        g.box = box;
        g.pixels += pixels(area);
        g.areas.push_back(area);
        joined = &g;
        break;
      }
    }
    if (!joined) groups.push_back(Group{area, pixels(area), {area}});
  }
  for (const Group& g : groups) {
    // Scaled down as a whole when larger than a bitmap may be.
    const double f = pixels(g.box) > kMostPixels ? std::sqrt(kMostPixels / pixels(g.box)) : 1.0;
    const Slice slice = SliceOf(g.box, dev, f);
    // Rendered in strips of rows: poppler's bitmap of a whole slice with
    // its alpha (4 bytes a pixel) was most of a long job's peak memory.
    // Each strip costs an interpretation of the page: as few as the bound
    // allows, of even heights, and no more than kMostStrips (a page-sized
    // area is then cut in 16, not in 130).
    const double row = 4.0 * slice.width, bound = double(g_stripBytes.load());
    const int most = std::min(kMostStrips, slice.height);
    int strips = static_cast<int>(std::clamp(std::ceil(row * slice.height / bound), 1.0, double(most)));
    int rows = (slice.height + strips - 1) / strips;
    while (strips < most && row * rows > bound) {
      ++strips;
      rows = (slice.height + strips - 1) / strips;
    }
    for (int top = 0; top < slice.height; top += rows) {
      const Slice strip{slice.x, slice.y + top, slice.width, std::min(rows, slice.height - top)};
      std::unique_ptr<SplashBitmap> bitmap = RenderSlice(doc, page, 72.0 * where.scale * f, strip, fonts, why);
      if (!bitmap) return false;
      if (g.areas.size() == 1) {
        if (auto image = TakeArea(bitmap, strip)) {
          if (!DrawFlattened(host, where, dev, g.areas.front(), f, strip, std::move(image), why)) return false;
          continue;
        }
      }
      for (const RECTL& area : g.areas) {
        // The area's rows within the strip.
        Slice s = SliceOf(area, dev, f);
        const int from = std::max(s.y, strip.y), to = std::min(s.y + s.height, strip.y + strip.height);
        if (from >= to) continue;
        s.y = from;
        s.height = to - from;
        if (!DrawFlattened(host, where, dev, area, f, s, CutArea(*bitmap, s, strip), why)) return false;
      }
    }
  }
  return true;
}

}  // namespace
}  // namespace pdfdraw

using pdfdraw::HostDev;

// Pages between let-goes of the installed font files' pages read.
constexpr long kReleaseEvery = 8;

bool DrawPdfPage(PDFDoc& doc, Page& page, zkeng::Host& host, const Placement& where, PdfFonts& fonts,
                 const std::vector<std::string>& errors, std::string* why) {
  if (!(where.scale > 0 && where.scale < 1000)) {
    *why = "the page's scale is out of range";
    return false;
  }
  ++fonts.page;
  struct Trimmed {
    PdfFonts& fonts;
    ~Trimmed() {
      fonts.Trim();
      // Every few pages: each let-go costs the pages' faults again and a
      // flush of the processor's address cache.
      if (fonts.page % kReleaseEvery == 0) zkeng::ReleaseFontFilePages();
    }
  } trimmed{fonts};
  HostDev dev(doc, host, where, fonts);
  const double dpi = 72.0 * where.scale;
  page.display(&dev, dpi, dpi, 0, false, true, true);
  if (!dev.Failure().empty()) {
    *why = dev.Failure();
    return false;
  }
  if (!pdfdraw::DrawFlattenedAreas(doc, page, host, where, dev, dev.Flattened(), fonts, why)) return false;
  // Errors and nothing drawn: the page is not printed blank.
  if (dev.Drawn() == 0 && dev.Flattened().empty() && !errors.empty()) {
    *why = errors.front();
    return false;
  }
  return true;
}

}  // namespace zkdoc
