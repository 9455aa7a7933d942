// The engine host: loads a rendering library and drives it through its
// entry points as the graphics engine does.
#include "platform/engine/enghost.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/engine/engobj.h"
#include "platform/engine/engraster.h"
#include "platform/engine/engrop.h"
#include "platform/spooler/winspool.h"
#include "platform/win/module.h"
#include "platform/win/winerror.h"
#include "rw/checked.h"
#include "rw/rwerr.h"

namespace zkeng {

namespace {

// Loads a driver library and takes it through a print job. Each drawing request becomes a closure
// over copies of its arguments, with the box it can mark, and goes to Draw, which runs it at once
// or, on a banding surface, journals it for PlayBands to replay at each band's origin. The closure
// fills a Call with the engine objects one driver call needs, and they are freed or lent back when
// it ends. The order is Load, Enable, StartDoc, StartPage, drawing, EndPage, EndDoc. failed_ bars
// further drawing and pages until Load, Enable or StartDoc clears it.
constexpr ULONG kEngineVersion = DDI_DRIVER_VERSION_NT5;
// Bounds the count a driver announces before Load walks its table. A larger count fails the load
// rather than being cut short.
constexpr ULONG kMaxTableEntries = 256;
// The mode's own size is a 16-bit little-endian number here and the size of the driver's extra
// bytes follows in the next two, so a mode shorter than the 72-byte header has neither to read.
constexpr size_t kDevmodeSizeOffset = 68;
constexpr size_t kDevmodeHeader = 72;

// A copy of an optional argument that the page's journal keeps for the
// bands; null for none.
template <class T>
std::shared_ptr<const T> Keep(const T* p) {
  // A recorded call runs at EndPage, when the caller's argument may be gone, so the closure must
  // own a copy. The shared pointer lets the closure be moved and replayed without copying again.
  return p ? std::make_shared<const T>(*p) : nullptr;
}

// The cast checks nothing: F must be the signature that belongs to the table index. A null entry
// stays null, so optional entry points can be tested after the cast.
template <class F>
F As(PFN p) {
  return reinterpret_cast<F>(p);
}

// Pixels a pen's ink can lie beyond its path's points: half its width
// drawn out by the transform, as far as a mitred join or a square cap
// takes it, and a pixel of rounding each way (generous: it only decides
// which bands replay the stroke).
LONG PenMargin(const zkeng::PenSpec& pen) {
  // A cosmetic pen of width 1 gives ceil(1) + 2 = 3. A geometric pen of width 10 under a scale of
  // 2 with a miter limit of 10 gives 10 * 2 * 10 + 2 = 202.
  double width = static_cast<double>(pen.width);
  if (pen.geometric) {
    const XFORML& m = pen.transform;
    const auto d = [](FLOATL v) { return std::fabs(static_cast<double>(v)); };
    // The larger sum of absolute coefficients bounds how far the transform can lengthen an offset
    // along either axis, rotation and shear included; a turn of 45 degrees gives about 1.41.
    const double stretch = std::max(d(m.eM11) + d(m.eM21), d(m.eM12) + d(m.eM22));
    // The floor of 2 keeps the margin wide enough for square caps when the miter limit is small.
    width *= stretch * std::max(2.0, static_cast<double>(pen.miterLimit));
  }
  const double margin = std::ceil(width) + 2;
  // A width that is infinite, not a number or huge ends as 2^29, which fits a LONG.
  // PathSpec::Reach then adds the margin in 64 bits and clamps the result.
  return std::isfinite(margin) && margin < (1 << 29) ? static_cast<LONG>(margin) : (1 << 29);
}

// A transfer's destination (either way round), a pixel to spare.
RECTL BltReach(const RECTL& d) {
  // The sum is taken in 64 bits and clamped, so that an edge at the end of the 32-bit range does
  // not wrap round to the other side.
  const auto widen = [](LONG v, LONG by) {
    return static_cast<LONG>(std::clamp<int64_t>(int64_t{v} + by, INT32_MIN, INT32_MAX));
  };
  // A mirrored destination has its edges swapped: left 50 and right 10 give the columns 9 to 51.
  return RECTL{widen(std::min(d.left, d.right), -1), widen(std::min(d.top, d.bottom), -1),
               widen(std::max(d.left, d.right), 1), widen(std::max(d.top, d.bottom), 1)};
}

// The reach of a path's fill (margin 2) or stroke; everywhere when it has
// no points.
RECTL PathReach(const zkeng::PathSpec& path, LONG margin) {
  RECTL r{};
  // With no points there is no box to test against a band, so the whole plane is answered and no
  // band passes the call over.
  return path.Reach(margin, r) ? r : RECTL{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
}

}  // namespace

// ---- value types -----------------------------------------------------------

PathSpec& PathSpec::MoveTo(FIX x, FIX y) {
  // The kinds are 0 for a move, 1 for a line, 2 for a Bezier curve and 3 for a close. Make and
  // Reach take from the kind how many of the three point slots are filled: one, one, three and
  // none.
  ops_.push_back(Op{0, {{x, y}, {}, {}}});
  return *this;
}

PathSpec& PathSpec::LineTo(FIX x, FIX y) {
  ops_.push_back(Op{1, {{x, y}, {}, {}}});
  return *this;
}

PathSpec& PathSpec::BezierTo(POINTFIX a, POINTFIX b, POINTFIX c) {
  ops_.push_back(Op{2, {a, b, c}});
  return *this;
}

PathSpec& PathSpec::Close() {
  ops_.push_back(Op{3, {}});
  return *this;
}

// Takes whole pixels and turns them into the fixed points the other methods take. Three lines
// suffice, as Close draws the left edge.
PathSpec& PathSpec::Rectangle(LONG left, LONG top, LONG right, LONG bottom) {
  return MoveTo(ToFix(left), ToFix(top))
      .LineTo(ToFix(right), ToFix(top))
      .LineTo(ToFix(right), ToFix(bottom))
      .LineTo(ToFix(left), ToFix(bottom))
      .Close();
}

// The offset is in pixels and the points in sixteenths: for a band starting at row 100, dy is
// -100, which adds -1600, so a point at 1680 (row 105) lands at 80 (row 5). Null means that a
// moved point did not fit and nothing was published; otherwise the caller owns the path and ends
// it with EngDeletePath, as Call does.
PATHOBJ* PathSpec::Make(LONG dx, LONG dy) const {
  // Built moved, straight into the engine's record: replayed on every band,
  // a path is made once a band, with one look-up of the table in all.
  const int64_t fx = int64_t{dx} * 16;
  const int64_t fy = int64_t{dy} * 16;
  // Held by the unique pointer until PublishPath takes it, so that the early return for a point
  // that does not fit frees what was built.
  auto built = std::make_unique<Path>();
  for (const Op& op : ops_) {
    const ULONG count = op.kind == 2 ? 3 : (op.kind == 3 ? 0 : 1);
    POINTFIX p[3];
    for (ULONG i = 0; i < count; ++i) {
      const int64_t x = op.p[i].x + fx;
      const int64_t y = op.p[i].y + fy;
      if (!rw::InRange(x, INT32_MIN, INT32_MAX) || !rw::InRange(y, INT32_MIN, INT32_MAX)) {
        Refuse("PathSpec: a moved point does not fit");
        return nullptr;
      }
      p[i] = POINTFIX{static_cast<FIX>(x), static_cast<FIX>(y)};
    }
    switch (op.kind) {
      case 0: PathMoveTo(*built, p[0]); break;
      case 1: PathAddPoints(*built, p, 1, false); break;
      case 2: PathAddPoints(*built, p, 3, true); break;
      default: PathClose(*built); break;
    }
  }
  return PublishPath(built.release());
}

// Boxes the points as given, control points included. A Bezier curve lies within the hull of its
// control points, so the box holds the curve without flattening it, though it may be larger than
// the ink. With no points the answer is false and out is left as it was.
bool PathSpec::Reach(LONG margin, RECTL& out) const {
  bool any = false;
  FIX left = 0, top = 0, right = 0, bottom = 0;
  for (const Op& op : ops_) {
    const ULONG count = op.kind == 2 ? 3 : (op.kind == 3 ? 0 : 1);
    for (ULONG i = 0; i < count; ++i) {
      const POINTFIX& p = op.p[i];
      // The first point seeds all four edges; starting from zero would stretch every box to the
      // page's origin.
      left = any ? std::min(left, p.x) : p.x;
      top = any ? std::min(top, p.y) : p.y;
      right = any ? std::max(right, p.x) : p.x;
      bottom = any ? std::max(bottom, p.y) : p.y;
      any = true;
    }
  }
  if (!any) return false;
  // The edges are rounded outwards: a left of 25 sixteenths becomes pixel 1 and a right of 33
  // becomes 3, before the margin widens them. Clamping keeps a large margin from wrapping.
  const auto whole = [](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // Floor and ceiling of the 28.4 fixed points.
  out = RECTL{whole((int64_t{left} >> 4) - margin), whole((int64_t{top} >> 4) - margin),
              whole(((int64_t{right} + 15) >> 4) + margin), whole(((int64_t{bottom} + 15) >> 4) + margin)};
  return true;
}

// An empty list is a clip that shows nothing. That differs from having no ClipSpec at all, which
// MakeClip turns into the whole page.
ClipSpec ClipSpec::Rects(std::vector<RECTL> r) {
  ClipSpec c;
  c.rects = std::move(r);
  return c;
}

// A path for which IsEmpty holds takes the rectangle branch in MakeClip and WithinClip, and with
// no rectangles there it shows nothing.
ClipSpec ClipSpec::Path(PathSpec p, FLONG mode) {
  ClipSpec c;
  c.path = std::move(p);
  c.fillMode = mode;
  return c;
}

BrushSpec BrushSpec::Solid(ULONG rgb) {
  BrushSpec b;
  // The top byte is dropped so that a colour has one form, which PixelOf also uses as the key of
  // its cache.
  b.color = rgb & 0xFFFFFF;
  return b;
}

BrushSpec BrushSpec::Hatch(ULONG style, ULONG rgb, ULONG backRgb) {
  BrushSpec b;
  b.kind = kHatch;
  b.hatch = style;
  b.color = rgb & 0xFFFFFF;
  b.back = backRgb & 0xFFFFFF;
  return b;
}

BrushSpec BrushSpec::Pattern(Image image) {
  BrushSpec b;
  b.kind = kPattern;
  b.pattern = std::move(image);
  return b;
}

// Answers the reason an image cannot be used, or an empty string when it can. Transfers are
// checked when they are requested and again in MakeBitmap; a brush's pattern is checked in
// MakeBitmap when its call runs.
std::string CheckImage(const Image& image) {
  const ULONG bits = BitmapFormatBits(image.format);
  if (!bits) return "unknown bitmap format";
  const size_t row = RowBytes(image.format, image.width);
  if (!row || image.height <= 0 || image.height > (1 << 18)) return "bad bitmap size";
  size_t stride = row;
  // A stride of 0 means rows of the format's own length. Negative strides are refused, since the
  // order of the rows is told by topDown instead.
  if (image.stride) {
    if (image.stride < 0 || static_cast<size_t>(image.stride) < row) {
      return "stride shorter than a row of pixels";
    }
    stride = static_cast<size_t>(image.stride);
  }
  size_t total = 0;
  // The product is checked for overflow before it is compared: 50 rows of 304 bytes need 15200,
  // and an image holding fewer is refused.
  if (!rw::CheckedMul(stride, static_cast<size_t>(image.height), &total) ||
      image.Bytes() < total) {
    return "fewer bytes than the rows need";
  }
  if (bits <= 8) {
    // An indexed format needs at least one colour and at most as many as its bits can number, 16
    // for four bits. A shorter palette passes.
    if (image.palette.empty() || image.palette.size() > (size_t{1} << bits)) {
      return "palette does not fit the format";
    }
  } else if (!image.palette.empty()) {
    return "palette on a bitmap of direct colours";
  }
  return {};
}

// ---- the objects of one call -------------------------------------------------

// A few records of one kind, held without the heap unless there are more.
template <class T, size_t N>
class Few {
 public:
  // The first N records go into the array and later ones into the vector, so ForEach visits them
  // in the order they were added. The records are pointers or handles that Few does not free;
  // Call's destructor does that.
  void push_back(T v) {
    if (n_ < N) {
      first_[n_++] = v;
    } else {
      more_.push_back(v);
    }
  }
  template <class F>
  void ForEach(F f) const {
    for (size_t i = 0; i < n_; ++i) f(first_[i]);
    for (T v : more_) f(v);
  }

 private:
  T first_[N] = {};
  size_t n_ = 0;
  std::vector<T> more_;
};

// Engine objects kept between calls, since a banded page makes the same few kinds again for each
// recorded call on each band. An object is owned here while in a list, and by the Call that
// borrowed it until that Call ends.
struct Host::Spares {
  std::vector<ZKEngClip*> clips;
  std::vector<zkeng::Brush*> brushes;
  std::vector<zkeng::Xform*> xforms;
  std::vector<RECTL> rects;  // a clip's rectangles, moved

  Spares() = default;
  Spares(const Spares&) = delete;
  Spares& operator=(const Spares&) = delete;
  ~Spares() { Clear(); }
  // The lists are emptied after the deletions, so that a second call, as from Disable and then the
  // destructor, finds nothing to free twice.
  void Clear() {
    for (ZKEngClip* c : clips) DeleteClip(c);
    for (zkeng::Brush* b : brushes) DeleteBrush(b);
    for (zkeng::Xform* x : xforms) DeleteXform(x);
    clips.clear();
    brushes.clear();
    xforms.clear();
  }

  // The mark is set when the clip is first made and the object comes back here after each use. A
  // clip from the list gets new rectangles before it is lent again.
  ZKEngClip* Clip(const std::vector<RECTL>& r) {
    if (clips.empty()) {
      ZKEngClip* c = CreateRectClip(r);
      c->reused = true;
      return c;
    }
    ZKEngClip* c = clips.back();
    clips.pop_back();
    SetRectClip(*c, r);
    return c;
  }
  // A spare brush may still point at a pattern surface that its last call has deleted. Everything
  // is therefore reset before it is lent again, and just the capacity of its realisation buffer is
  // carried over.
  zkeng::Brush* Brush() {
    if (brushes.empty()) return CreateBrush();
    zkeng::Brush* b = brushes.back();
    brushes.pop_back();
    // As CreateBrush makes it; the realisation's block keeps its room.
    std::vector<uint8_t> block = std::move(b->realized);
    block.clear();
    *b = zkeng::Brush{};
    b->realized = std::move(block);
    return b;
  }
  zkeng::Xform* Xform(const XFORML& m) {
    if (xforms.empty()) return CreateXform(m);
    zkeng::Xform* x = xforms.back();
    xforms.pop_back();
    *x = zkeng::Xform{};
    x->m = m;
    return x;
  }
};

// Holds all that one driver call is handed. The objects last until the closure returns, which is
// after the driver or engine has answered, so each error path can simply return.
struct Host::Call {
  Host& host;
  // The offset from page to surface coordinates: the negated origin of the band, or 0 and 0 when
  // the call is drawn at once.
  LONG dx, dy;
  Few<PATHOBJ*, 4> paths;
  Few<CLIPOBJ*, 2> clips;  // made from paths: freed with the call
  Few<ZKEngClip*, 2> lent;  // rectangle clips: back to the spares
  Few<zkeng::Brush*, 2> brushes;
  Few<HSURF, 2> surfaces;
  Few<zkeng::Xlate*, 2> xlates;
  Few<zkeng::Xform*, 1> xforms;
  LINEATTRS line{};
  bool lineUsed = false;
  // Held by pointer so that the address MakeLine returned stays good when another pen is added and
  // the vector grows.
  std::vector<std::unique_ptr<LINEATTRS>> lines;
  // A LINEATTRS points into one of these inner vectors. When the outer vector grows it moves them,
  // which keeps their buffers in place.
  std::vector<std::vector<FLOAT_LONG>> styles;
  // Set by MakeBitmap and MakeBrush when they answer null, and read by the caller for the message
  // it gives to Skip.
  std::string error;

  Call(Host& h, LONG x, LONG y) : host(h), dx(x), dy(y) {}
  // Paths, path clips, surfaces and colour translations are deleted, while rectangle clips,
  // brushes and transforms go back to the spares for the next call.
  ~Call() {
    Spares& spare = *host.spares_;
    paths.ForEach([](PATHOBJ* p) { EngDeletePath(p); });
    clips.ForEach([](CLIPOBJ* c) { EngDeleteClip(c); });
    lent.ForEach([&spare](ZKEngClip* c) { spare.clips.push_back(c); });
    brushes.ForEach([&spare](zkeng::Brush* b) { spare.brushes.push_back(b); });
    surfaces.ForEach([](HSURF s) { EngDeleteSurface(s); });
    xlates.ForEach([](zkeng::Xlate* x) { DeleteXlate(x); });
    xforms.ForEach([&spare](zkeng::Xform* x) { spare.xforms.push_back(x); });
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // A rectangle clip lent for the call.
  ZKEngClip* RectClip(const std::vector<RECTL>& r) {
    ZKEngClip* c = host.spares_->Clip(r);
    lent.push_back(c);
    return c;
  }

  // Moved by the band origin, held within the engine's coordinates.
  static LONG At(LONG v, LONG by) {
    // The 64-bit sum cannot wrap, and the clamp pins a far edge at the limit instead of refusing
    // the call. This differs from PathSpec::Make, which gives up when a moved point does not fit.
    return static_cast<LONG>(std::clamp<int64_t>(int64_t{v} + by, -kLimit, kLimit));
  }
  RECTL Move(const RECTL& r) const {
    return RECTL{At(r.left, dx), At(r.top, dy), At(r.right, dx), At(r.bottom, dy)};
  }
  POINTL Move(const POINTL& p) const { return POINTL{At(p.x, dx), At(p.y, dy)}; }

  PATHOBJ* MakePath(const PathSpec& spec) {
    PATHOBJ* p = spec.Make(dx, dy);
    if (p) paths.push_back(p);
    return p;
  }

  // The extent of the surface itself, so it is not moved by dx and dy as the drawing is.
  RECTL Page() const { return RECTL{0, 0, host.surface_->sizlBitmap.cx, host.surface_->sizlBitmap.cy}; }

  // Null spec: a trivial clip of the page.
  CLIPOBJ* MakeClip(const ClipSpec* spec) {
    ZKEngClip* c = nullptr;
    if (!spec) {
      std::vector<RECTL>& r = host.spares_->rects;
      // The vector belongs to the spares, so its storage is used again from call to call instead
      // of being allocated each time.
      r.assign(1, Page());
      c = RectClip(r);
      // DC_TRIVIAL tells the driver that it need not clip at all.
      c->co.iDComplexity = DC_TRIVIAL;
    } else if (!spec->path.IsEmpty()) {
      PATHOBJ* p = MakePath(spec->path);
      c = p ? CreatePathClip(p, spec->fillMode, Page()) : nullptr;
      // When the path or its clip cannot be made, an empty rectangle clip takes its place.
      // Answering null or the page's clip here would let the drawing out unclipped.
      if (!c) return &RectClip({})->co;  // nothing visible
      clips.push_back(&c->co);
    } else {
      std::vector<RECTL>& moved = host.spares_->rects;
      moved.clear();
      for (const RECTL& r : spec->rects) moved.push_back(Move(r));
      c = RectClip(moved);
    }
    return &c->co;
  }

  const ZKEngPalette* DevicePalette() const { return host.DevicePalette(); }

  // An engine bitmap of the image and the translation of its colours.
  SURFOBJ* MakeBitmap(const Image& image, XLATEOBJ** xlate) {
    const std::string bad = CheckImage(image);
    if (!bad.empty()) {
      error = bad;
      return nullptr;
    }
    // The image's own pixels, not a copy: drawing calls only read their
    // sources, and a large photograph is replayed on every band.
    HBITMAP bm = EngCreateBitmap(SIZEL{image.width, image.height}, image.stride, image.format,
                                 (image.topDown ? BMF_TOPDOWN : 0) | BMF_USERMEM,
                                 const_cast<uint8_t*>(image.Data()));
    if (!bm) {
      error = "the engine could not make the bitmap";
      return nullptr;
    }
    // Registered before anything else is made, so that the destructor deletes it on each later
    // return.
    surfaces.push_back(bm);
    ZKEngPalette src;
    src.mode = image.palette.empty() ? PAL_BGR : PAL_INDEXED;
    src.colors = image.palette;
    ZKEngPalette bgr;
    bgr.mode = PAL_BGR;
    const ZKEngPalette* dst = DevicePalette();
    // Without a device palette the target colours are taken as blue-green-red. Pixels already in
    // the device's form pass a null source palette, as the pictures from AsBandGreys do, so that
    // they are not converted a second time.
    Xlate* x = CreateXlate(image.devicePixels ? nullptr : &src, dst ? dst : &bgr);
    xlates.push_back(x);
    if (xlate) *xlate = &x->xo;
    return EngLockSurface(bm);
  }

  BRUSHOBJ* MakeBrush(const BrushSpec* spec) {
    // A null spec gives null with no error set. Callers for whom the brush is optional must
    // therefore test the spec together with the result, as DrawBlt does.
    if (!spec) return nullptr;
    zkeng::Brush* b = host.spares_->Brush();
    brushes.push_back(b);
    // The driver's own realisation entry is stored with the surface it is for, so that the engine
    // can call it if the driver asks for the realised brush. It may be null.
    b->realize = As<RealizeBrushFn>(host.table_[INDEX_DrvRealizeBrush]);
    b->target = host.surface_;
    if (spec->kind == BrushSpec::kSolid) {
      b->bo.iSolidColor = host.PixelOf(spec->color);
      return &b->bo;
    }
    // A colour of all ones is the driver interface's sign that the brush is not solid and has to
    // be realised from its pattern.
    b->bo.iSolidColor = 0xFFFFFFFF;
    if (spec->kind == BrushSpec::kHatch) {
      if (spec->hatch >= HS_DDI_MAX) {
        error = "unknown hatch style";
        return nullptr;
      }
      b->hatch = spec->hatch;
      b->hatchCell = host.HatchCell();
      b->fore = host.PixelOf(spec->color);
      b->back = host.PixelOf(spec->back);
      // The driver realises a hatch from an 8 x 8 one-bit pattern whose
      // colour 1 is the line and 0 the background.
      HBITMAP bm = EngCreateBitmap(SIZEL{8, 8}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
      if (!bm) {
        error = "the engine could not make the hatch pattern";
        return nullptr;
      }
      surfaces.push_back(bm);
      b->pattern = EngLockSurface(bm);
      // The table is indexed by the pattern's bit, so the background comes first and the line
      // colour second. Both are device pixels already, found by PixelOf.
      Xlate* x = CreateTableXlate(PAL_INDEXED, DevicePalette() ? DevicePalette()->mode : PAL_BGR,
                                  {b->back, b->fore});
      xlates.push_back(x);
      b->xlate = x;
      return &b->bo;
    }
    XLATEOBJ* xo = nullptr;
    b->pattern = MakeBitmap(spec->pattern, &xo);
    if (!b->pattern) return nullptr;
    b->xlate = FindXlate(xo);
    return &b->bo;
  }

  // The first pen of a call uses the member, and further ones are allocated, so a call with one
  // pen needs no heap for it.
  LINEATTRS* MakeLine(const PenSpec& pen) {
    LINEATTRS* la = &line;
    if (lineUsed) {
      lines.push_back(std::make_unique<LINEATTRS>());
      la = lines.back().get();
    }
    lineUsed = true;
    *la = LINEATTRS{};
    la->fl = pen.geometric ? LA_GEOMETRIC : 0;
    la->iJoin = pen.join;
    la->iEndCap = pen.cap;
    if (pen.geometric) {
      la->elWidth.e = pen.width;
    } else {
      // Width and dashes are unions read as floats for a geometric pen and as whole pixels for a
      // cosmetic one, as LA_GEOMETRIC tells. A cosmetic width of 0.4 truncates to 0 and is raised
      // to 1.
      la->elWidth.l = std::max<LONG>(1, static_cast<LONG>(pen.width));
    }
    la->eMiterLimit = pen.miterLimit;
    if (!pen.dashes.empty()) {
      std::vector<FLOAT_LONG> style;
      for (float d : pen.dashes) {
        FLOAT_LONG v;
        if (pen.geometric) {
          v.e = d;
        } else {
          v.l = static_cast<LONG>(d);
        }
        style.push_back(v);
      }
      styles.push_back(std::move(style));
      // The pointer is taken after the dashes have moved into styles; taken from the local vector
      // before the move it would rest on a container about to go.
      la->fl |= LA_STYLED | (pen.startGap ? LA_STARTGAP : 0);
      la->cstyle = static_cast<ULONG>(styles.back().size());
      la->pstyle = styles.back().data();
    }
    return la;
  }

  XFORMOBJ* MakeXform(const XFORML& m) {
    zkeng::Xform* x = host.spares_->Xform(m);
    xforms.push_back(x);
    return &x->xo;
  }
};

// ---- life cycle ------------------------------------------------------------

Host::Host() : spares_(std::make_unique<Spares>()) {}

Host::~Host() { Unload(); }

// Answers false so that callers can return it directly. It marks the whole document as failed.
// Inside a document a reason already recorded stays, and outside one the newest replaces it.
bool Host::Fail(const std::string& what) {
  failed_ = true;
  if (failure_.empty() || !inDoc_) failure_ = what;
  return false;
}

bool Host::Load(const std::string& path) {
  if (module_) return Fail("a library is loaded already");
  failure_.clear();
  std::string file = path;
  // An empty path asks for the library in the module directory; a given path goes to dlopen as it
  // is.
  if (file.empty() && !zkwin::ResolveModulePath(u"libZKGR3.so", file)) {
    return Fail("libZKGR3.so is not in the module directory " + zkwin::GetModuleDirectory());
  }
  // RTLD_NOW binds every symbol here, so that a library with a missing one fails to load rather
  // than in the middle of a page. RTLD_LOCAL keeps its symbols from being used to resolve those of
  // other libraries.
  module_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    const char* why = dlerror();
    return Fail("cannot load " + file + ": " + (why ? why : "unknown reason"));
  }
  auto enable = As<PFN_DrvEnableDriver>(reinterpret_cast<PFN>(dlsym(module_, "DrvEnableDriver")));
  if (!enable) {
    dlclose(module_);
    module_ = nullptr;
    return Fail(file + " exports no DrvEnableDriver");
  }
  DRVENABLEDATA data{};
  // enabledDriver_ is still false when this fails, so Unload closes the library without calling
  // DrvDisableDriver.
  if (!enable(kEngineVersion, sizeof data, &data)) {
    Unload();
    return Fail("DrvEnableDriver failed");
  }
  // Set before the table is examined, so that an Unload for a malformed table does call
  // DrvDisableDriver.
  enabledDriver_ = true;
  // The table is the driver's: check it before a single entry is trusted.
  if (data.iDriverVersion < DDI_DRIVER_VERSION_NT4 || data.c > kMaxTableEntries ||
      (data.c && !data.pdrvfn)) {
    RWReportInputError(RWError("DrvEnableDriver: a malformed table of entry points"));
    Unload();
    return Fail("the driver's table of entry points is malformed");
  }
  // Slots the driver does not fill stay null, which is how optional entry points are recognised
  // later. An index beyond the table is ignored, and of two entries with one index the later wins.
  std::fill(std::begin(table_), std::end(table_), nullptr);
  for (ULONG i = 0; i < data.c; ++i) {
    const DRVFN& fn = data.pdrvfn[i];
    if (fn.iFunc < INDEX_LAST) table_[fn.iFunc] = fn.pfn;
  }
  // These are the entries that other methods call without testing them. The rest, such as those
  // for banding, resetting or escapes, are tested where they are used, so an entry newly called
  // without a test belongs in this list.
  const ULONG required[] = {INDEX_DrvEnablePDEV,   INDEX_DrvCompletePDEV, INDEX_DrvDisablePDEV,
                            INDEX_DrvEnableSurface, INDEX_DrvDisableSurface, INDEX_DrvStartDoc,
                            INDEX_DrvEndDoc,       INDEX_DrvStartPage,    INDEX_DrvSendPage};
  for (ULONG index : required) {
    if (!table_[index]) {
      Unload();
      return Fail("the driver lacks entry point " + std::to_string(index));
    }
  }
  failed_ = false;
  return true;
}

// Callers run this after DrvDisablePDEV, so that the handle can still be resolved while the driver
// takes its device down.
void Host::Forget(HDEV hdev) {
  SetDeviceOfHdev(hdev, nullptr);
  if (binder_) binder_(hdev, nullptr);
}

// Opens a device on the given handle and keeps what the driver tells of it. Null means failure
// with the reason recorded. The surface is left to OpenSurface, so that ResetDevice can have two
// devices open at once.
DHPDEV Host::OpenPdev(const DeviceSpec& device, HDEV hdev) {
  // The device mode comes from an application: its sizes must agree with
  // its bytes before the driver sees it.
  std::vector<uint8_t> devmode;
  if (!device.devmode.empty()) {
    const std::vector<uint8_t>& dm = device.devmode;
    // With fewer bytes than the header both sizes read as 0, which the test below refuses, so
    // nothing is read past the end.
    auto field = [&dm](size_t at) {
      return dm.size() < kDevmodeHeader ? size_t{0} : dm[at] | (size_t{dm[at + 1]} << 8);
    };
    const size_t size = field(kDevmodeSizeOffset);
    const size_t extra = field(kDevmodeSizeOffset + 2);
    // A size of 220 with 100 extra bytes needs at least 320 bytes. Bytes past that sum are
    // accepted but cut off before the driver is called.
    if (size < kDevmodeHeader || size + extra > dm.size()) {
      RWReportInputError(RWError("device mode: sizes disagree with its bytes"));
      Fail("device mode sizes disagree with its bytes");
      return nullptr;
    }
    devmode.assign(dm.begin(), dm.begin() + static_cast<std::ptrdiff_t>(size + extra));
  }
  // Buffers of exactly the sizes announced, so that a driver writing past
  // them is caught.
  std::unique_ptr<uint8_t[]> caps(new uint8_t[std::max<ULONG>(device.gdiInfoSize, 1)]());
  // At least one byte is allocated, so that an announced size of 0 still has a pointer to pass.
  // The trailing parentheses zero the buffer, so fields the driver leaves alone read as 0.
  std::unique_ptr<uint8_t[]> info(new uint8_t[std::max<ULONG>(device.devInfoSize, 1)]());
  HSURF patterns[HS_DDI_MAX] = {};
  // Bound before the call, so that a driver asking about its handle inside DrvEnablePDEV finds the
  // printer. A failure below takes the binding back.
  if (binder_) binder_(hdev, device.printer);
  std::u16string address = device.logicalAddress;
  std::u16string name = device.deviceName;
  DHPDEV pdev = As<PFN_DrvEnablePDEV>(table_[INDEX_DrvEnablePDEV])(
      devmode.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(devmode.data()), address.data(),
      HS_DDI_MAX, patterns, device.gdiInfoSize, reinterpret_cast<ULONG*>(caps.get()),
      device.devInfoSize, reinterpret_cast<DEVINFO*>(info.get()), hdev, name.data(), device.printer);
  if (!pdev) {
    if (binder_) binder_(hdev, nullptr);
    Fail("DrvEnablePDEV failed");
    return nullptr;
  }
  gdiInfo_ = GDIINFO{};
  devInfo_ = DEVINFO{};
  // The cached device pixels were looked up in the previous device's palette and may be wrong for
  // this one.
  pixels_.clear();
  // Copies no more than the smaller of the announced size and the structure. A driver given a
  // shorter size leaves the remaining fields at the zeros set above.
  std::memcpy(&gdiInfo_, caps.get(), std::min<size_t>(device.gdiInfoSize, sizeof gdiInfo_));
  std::memcpy(&devInfo_, info.get(), std::min<size_t>(device.devInfoSize, sizeof devInfo_));
  // The handle must lead to the new device before DrvCompletePDEV, which hands that same handle to
  // the driver.
  SetDeviceOfHdev(hdev, pdev);
  As<PFN_DrvCompletePDEV>(table_[INDEX_DrvCompletePDEV])(pdev, hdev);
  return pdev;
}

// Expects dhpdev_ to be set. On failure it takes the device down as well and clears dhpdev_, so
// the caller has nothing left to undo and may call Enable again.
bool Host::OpenSurface() {
  hsurf_ = As<PFN_DrvEnableSurface>(table_[INDEX_DrvEnableSurface])(dhpdev_);
  ZKEngSurface* s = FindSurface(hsurf_);
  if (!s) {
    // A handle that is not an engine surface still means that the driver enabled something, so
    // DrvDisableSurface is called for it. After a null answer just the device is disabled.
    const bool answered = hsurf_ != nullptr;
    if (answered) As<PFN_DrvDisableSurface>(table_[INDEX_DrvDisableSurface])(dhpdev_);
    As<PFN_DrvDisablePDEV>(table_[INDEX_DrvDisablePDEV])(dhpdev_);
    Forget(Hdev());
    dhpdev_ = nullptr;
    hsurf_ = nullptr;
    return Fail(answered ? "DrvEnableSurface answered no engine surface" : "DrvEnableSurface failed");
  }
  surface_ = EngLockSurface(hsurf_);
  // From here on this flag decides whether Draw records or draws at once, and whether EndPage
  // plays bands or sends the page.
  banding_ = s->banding;
  return true;
}

bool Host::Enable(const DeviceSpec& device) {
  if (!module_ || dhpdev_) return Fail(module_ ? "the device is enabled already" : "no driver loaded");
  failure_.clear();
  failed_ = false;
  printer_ = device.printer;
  dhpdev_ = OpenPdev(device, Hdev());
  return dhpdev_ && OpenSurface();
}

// Replaces the device between pages, within a document or outside one. The new device opens on the
// spare handle while the old one lives, because DrvResetPDEV takes both to carry state across.
bool Host::ResetDevice(const DeviceSpec& device) {
  if (!dhpdev_ || inPage_) return Fail(dhpdev_ ? "a page is open" : "no device enabled");
  if (failed_) return false;
  HDEV next = &hdevs_[1 - hdevIndex_];
  DHPDEV fresh = OpenPdev(device, next);
  if (!fresh) return false;
  auto reset = As<PFN_DrvResetPDEV>(table_[INDEX_DrvResetPDEV]);
  // A refusal closes the new device and leaves the old one enabled, but the document counts as
  // failed. A driver without this entry is switched over with nothing carried across.
  if (reset && !reset(dhpdev_, fresh)) {
    As<PFN_DrvDisablePDEV>(table_[INDEX_DrvDisablePDEV])(fresh);
    Forget(next);
    return Fail("DrvResetPDEV failed");
  }
  // The device left behind goes; the new one carries the job on.
  EngUnlockSurface(surface_);
  surface_ = nullptr;
  As<PFN_DrvDisableSurface>(table_[INDEX_DrvDisableSurface])(dhpdev_);
  As<PFN_DrvDisablePDEV>(table_[INDEX_DrvDisablePDEV])(dhpdev_);
  Forget(Hdev());
  // Switched before OpenSurface, which uses Hdev() to clean up if the new surface cannot be made.
  hdevIndex_ = 1 - hdevIndex_;
  dhpdev_ = fresh;
  if (!OpenSurface()) return false;
  // The new surface has not seen the document start, so the driver is told again with the same
  // name and job. The spooler's job goes on and is not started anew.
  if (inDoc_ && !As<PFN_DrvStartDoc>(table_[INDEX_DrvStartDoc])(surface_, docName_.data(), jobId_)) {
    return Fail("DrvStartDoc after the reset failed");
  }
  return true;
}

bool Host::StartDoc(const std::u16string& docName, const std::u16string& outputFile) {
  if (!surface_ || inDoc_) return Fail(surface_ ? "a document is open already" : "no device enabled");
  failure_.clear();
  failed_ = false;
  // Kept for the whole document because ResetDevice hands the name to DrvStartDoc again.
  docName_ = docName;
  std::u16string& name = docName_;
  std::u16string output = outputFile;
  DOC_INFO_1W doc{name.data(), output.empty() ? nullptr : output.data(), nullptr};
  jobId_ = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
  if (!jobId_) {
    const DWORD error = GetLastError();
    return Fail("the spooler refused the job" + (error == ERROR_DISK_FULL ? std::string(": ") + std::strerror(ENOSPC)
                                                                         : " (error " + std::to_string(error) + ")"));
  }
  if (!As<PFN_DrvStartDoc>(table_[INDEX_DrvStartDoc])(surface_, name.data(), jobId_)) {
    // The spooler has already opened the job, so it is aborted when the driver refuses the
    // document. inDoc_ is still false and EndDoc would not do it.
    AbortPrinter(printer_);
    return Fail("DrvStartDoc failed");
  }
  inDoc_ = true;
  return true;
}

bool Host::StartPage() {
  if (!inDoc_ || inPage_) return Fail(inDoc_ ? "a page is open already" : "no document");
  if (failed_) return false;
  // The spooler opens its page before the driver is told, so that whatever the driver writes from
  // DrvStartPage on falls inside that page.
  if (!StartPagePrinter(printer_)) return Fail("the spooler refused the page");
  if (!As<PFN_DrvStartPage>(table_[INDEX_DrvStartPage])(surface_)) return Fail("DrvStartPage failed");
  inPage_ = true;
  journal_.clear();
  heldPictures_ = 0;
  return true;
}

// Starts banding, replays the whole journal for each band, and asks for the next origin until the
// driver answers -1 and -1. Recorded calls run here for the first time, so a failure shows at
// EndPage and not at the request that caused it.
bool Host::PlayBands() {
  auto start = As<PFN_DrvStartBanding>(table_[INDEX_DrvStartBanding]);
  auto next = As<PFN_DrvNextBand>(table_[INDEX_DrvNextBand]);
  if (!start || !next) return Fail("a banding surface without DrvStartBanding and DrvNextBand");
  POINTL origin{0, 0};
  // An empty range of rows means that the driver has told none, and then every call is replayed.
  // The ranges are cleared before each point at which the driver can set them.
  if (ZKEngSurface* s = FindSurface(hsurf_)) s->bandTop = s->bandBottom = s->textTop = s->textBottom = 0;
  if (!start(surface_, &origin)) return Fail("DrvStartBanding failed");
  // The surface's hooks and the device's palette are looked up once for
  // the page's replay; the palette is copied, so that a driver letting it
  // go between bands leaves nothing dangling.
  const ZKEngSurface* s = FindSurface(hsurf_);
  replayHooks_ = s ? s->hooks : 0;
  const ZKEngPalette* palette = FindPalette(devInfo_.hpalDefault);
  replayPalette_ = palette ? std::make_unique<ZKEngPalette>(*palette) : nullptr;
  replaying_ = true;
  // A destructor does this so that each return, failures included, ends the replay state. Hooked
  // and DevicePalette would otherwise go on answering from the page's snapshot.
  struct Done {
    Host& host;
    ~Done() {
      host.replaying_ = false;
      host.replayPalette_.reset();
    }
  } done{*this};
  // The strings that later drawing reaches, found once for the page.
  if (ZKEngSurface* found = FindSurface(hsurf_)) {
    // One flag for each journal entry at the same index, which the replayed number set below
    // points into.
    found->coveredLater.assign(journal_.size(), false);
    // Reaches keep pixels to spare (a string's two, a fill's two): they
    // are met only where the ink may be.
    const auto meets = [](const RECTL& l, const RECTL& r) {
      // For a string whose box ends at column 102 and a fill that starts at 98, the spare pixels
      // come off to give 100 and 100. The ink does not overlap, so the pair is not counted.
      return int64_t{l.left} + 2 < int64_t{r.right} - 2 && int64_t{r.left} + 2 < int64_t{l.right} - 2 &&
             int64_t{l.top} + 2 < int64_t{r.bottom} - 2 && int64_t{r.top} + 2 < int64_t{l.bottom} - 2;
    };
    // A page of very many marks would cost strings times marks: past
    // kListed the later marks are held as one box around them, which can
    // only send more strings into the band (drawn there, they print right).
    constexpr size_t kListed = 1024;
    std::vector<RECTL> later;
    bool folded = false;
    RECTL around{};
    // Walking backwards means that later and the folded box hold just the marks drawn after entry
    // i, which are the ones that can cover it.
    for (size_t i = journal_.size(); i-- > 0;) {
      const RECTL& r = journal_[i].reach;
      if (journal_[i].marks == Marks::kCover) {
        later.push_back(r);
        // At the 1025th mark the list is merged into the one box and emptied, so each string is
        // tested against at most 1024 boxes and that one.
        if (later.size() > kListed) {
          for (const RECTL& l : later) {
            around = folded ? RECTL{std::min(around.left, l.left), std::min(around.top, l.top),
                                    std::max(around.right, l.right), std::max(around.bottom, l.bottom)}
                            : l;
            folded = true;
          }
          later.clear();
        }
      }
      if (journal_[i].marks != Marks::kText) continue;
      found->coveredLater[i] = (folded && meets(around, r)) ||
                               std::any_of(later.begin(), later.end(), [&](const RECTL& l) { return meets(l, r); });
    }
  }
  // The flags match this page's journal and mean nothing afterwards. The surface is looked up
  // again by its handle rather than kept by pointer over the driver's calls.
  struct Forget {
    HSURF surface;
    ~Forget() {
      if (ZKEngSurface* found = FindSurface(surface)) found->coveredLater.clear();
    }
  } forget{hsurf_};
  // Every band has a row at least: more bands than rows is a driver fault.
  const LONG limit = surface_->sizlBitmap.cy + 1;
  for (LONG band = 0; !(origin.x == -1 && origin.y == -1); ++band) {
    if (band > limit) return Fail("the driver does not end its bands");
    // The rows the driver said this band's drawing can reach: a call that
    // reaches none of them is not made (its path and clip not built) only
    // to be refused.
    ZKEngSurface* now = FindSurface(hsurf_);
    // For a band of rows 100 to 200, a reach that starts at row 200 or ends at row 100 misses, as
    // the bottom edge is exclusive. When top equals bottom nothing misses.
    const auto misses = [](const RECTL& reach, LONG top, LONG bottom) {
      return top < bottom && (reach.bottom <= top || reach.top >= bottom);
    };
    const LONG top = now ? now->bandTop : 0, bottom = now ? now->bandBottom : 0;
    const LONG textTop = now ? now->textTop : 0, textBottom = now ? now->textBottom : 0;
    for (size_t i = 0; i < journal_.size(); ++i) {
      const Recorded& r = journal_[i];
      // Strings are held against a range of their own, since the driver can announce different
      // rows for text than for other drawing.
      if (r.marks == Marks::kText ? misses(r.reach, textTop, textBottom) : misses(r.reach, top, bottom)) continue;
      // Tells the surface which journal entry is being drawn, so that its coveredLater flag can be
      // found; -1 means that none is.
      if (now) now->replayed = static_cast<LONG>(std::min<size_t>(i, INT32_MAX));
      // A band whose origin is at row 600 is drawn with an offset of -600, which puts page row 600
      // on the surface's first row. The answer is not looked at: a call left undrawn does not stop
      // the page, but failed_ does.
      r.op(-origin.x, -origin.y);
      if (now) now->replayed = -1;
      if (failed_) return false;
    }
    // Cleared before DrvNextBand, so that rows told for the old band are not applied to the new
    // one if the driver tells none.
    if (now) now->bandTop = now->bandBottom = now->textTop = now->textBottom = 0;
    if (!next(surface_, &origin)) return Fail("DrvNextBand failed");
  }
  return true;
}

// The journal's closures own the page's pictures, so clearing it lets them go. The unpacking room
// is shared with the unpacked image, so both references must be dropped before the mapping is
// returned.
void Host::ForgetPictures() {
  journal_.clear();
  unpacked_ = Unpacked{};
  unpackRoom_.reset();
  unpackBytes_ = 0;
  heldPictures_ = 0;
}

bool Host::EndPage() {
  if (!inPage_) return Fail("no page");
  // Cleared first, so that the page counts as closed whichever way the rest goes.
  inPage_ = false;
  if (failed_) {
    ForgetPictures();
    return false;
  }
  bool ok = banding_ ? PlayBands()
                     : (As<PFN_DrvSendPage>(table_[INDEX_DrvSendPage])(surface_) ? true
                                                                                  : Fail("DrvSendPage failed"));
  // This comes before the fonts are dropped, because recorded strings hold their realisations and
  // would keep them alive.
  ForgetPictures();
  // A long document (one joined from others brings new faces with every
  // part) would keep every realisation's glyphs and FreeType face to the
  // end of the job: between pages the least recently used go.
  DropFonts(kKeptFonts);
  // A kernel-mode driver only writes: the engine ends the spooler's page.
  if (ok && binder_ && !EndPagePrinter(printer_)) ok = Fail("the spooler could not end the page");
  return ok;
}

// Closes the document in the driver and then in the spooler. The answer is true just when nothing
// failed and no abort was asked.
bool Host::EndDoc(bool abort) {
  if (!inDoc_) return Fail("no document");
  // A page left open is finished first, unless the document is being thrown away. Its answer need
  // not be looked at, since a failure is held in failed_.
  if (inPage_ && !abort && !failed_) {
    EndPage();
  }
  inPage_ = false;
  journal_.clear();
  const FLONG flags = abort || failed_ ? ED_ABORTDOC : 0;
  if (!As<PFN_DrvEndDoc>(table_[INDEX_DrvEndDoc])(surface_, flags)) Fail("DrvEndDoc failed");
  // failed_ is tested again because DrvEndDoc may just have failed, and then the spooled job is
  // aborted instead of completed.
  if (failed_ || abort) {
    AbortPrinter(printer_);
  } else if (!EndDocPrinter(printer_)) {
    Fail("the spooler could not finish the job");
  }
  inDoc_ = false;
  return !failed_ && !abort;
}

// Takes down in the reverse order of setting up. Fonts go while the device is still enabled, since
// DropFonts calls into the driver, and the surface goes before the device. It can be called with
// no device open.
void Host::Disable() {
  if (inDoc_) EndDoc(true);
  DropFonts(0);
  spares_->Clear();
  if (!dhpdev_) return;
  if (surface_) EngUnlockSurface(surface_);
  surface_ = nullptr;
  As<PFN_DrvDisableSurface>(table_[INDEX_DrvDisableSurface])(dhpdev_);
  As<PFN_DrvDisablePDEV>(table_[INDEX_DrvDisablePDEV])(dhpdev_);
  Forget(Hdev());
  dhpdev_ = nullptr;
  hsurf_ = nullptr;
  banding_ = false;
}

// Works from any stage of loading, as Load calls it on its own failures. Disable must come first
// because it uses the table, and the table is cleared before dlclose so that no entry points into
// an unmapped library.
void Host::Unload() {
  Disable();
  if (enabledDriver_ && module_) {
    if (auto disable = As<PFN_DrvDisableDriver>(reinterpret_cast<PFN>(dlsym(module_, "DrvDisableDriver")))) {
      disable();
    }
  }
  enabledDriver_ = false;
  std::fill(std::begin(table_), std::end(table_), nullptr);
  if (module_) dlclose(module_);
  module_ = nullptr;
}

// ---- drawing -------------------------------------------------------------------

LONG Host::HatchCell() const {
  // At 600 dots an inch a cell is 4 pixels. Below 150 the division gives 0, which is raised to 1.
  return static_cast<LONG>(std::clamp<ULONG>(gdiInfo_.ulLogPixelsY / 150, 1, 64));
}

// The device's pixel for a colour: the colour itself without a palette or with a direct one, red
// and blue swapped for PAL_RGB, and an index for PAL_INDEXED.
ULONG Host::PixelOf(ULONG rgb) const {
  rgb &= 0xFFFFFF;
  const ZKEngPalette* p = DevicePalette();
  if (!p) return rgb;
  if (p->mode == PAL_RGB) return SwapRedBlue(rgb);
  if (p->mode != PAL_INDEXED || p->colors.empty()) return rgb;
  // Every drawing call asks for its colours: the palette is searched once
  // a colour, while its grey conversion stays.
  if (p->grayUniq != pixelsGray_) {
    // The cached indices depend on the palette's grey conversion. When its number changes they are
    // stale and all of them go.
    pixels_.clear();
    pixelsGray_ = p->grayUniq;
  }
  auto [at, fresh] = pixels_.try_emplace(rgb, 0);
  if (fresh) at->second = PaletteIndex(*p, rgb);
  return at->second;
}

// Drawing outside a page fails the whole document. Drawing on a page that has already failed is
// refused quietly, which leaves the first reason in place.
bool Host::InPage(const char* call) {
  if (!inPage_) return Fail(std::string(call) + " outside a page");
  return !failed_;
}

// A call goes to the driver when its surface asked for it and its table has the entry; either
// alone is not enough. During a replay the hooks noted at its start are used, which saves a
// look-up for each call.
bool Host::Hooked(FLONG hook, ULONG index) const {
  if (replaying_) return (replayHooks_ & hook) && table_[index];
  ZKEngSurface* s = FindSurface(hsurf_);
  return s && (s->hooks & hook) && table_[index];
}

const ZKEngPalette* Host::DevicePalette() const {
  return replaying_ ? replayPalette_.get() : FindPalette(devInfo_.hpalDefault);
}

// On a banding surface true means recorded, not drawn. The operation may run many times after the
// caller has returned, so it must own all it uses and must not consume it. The reach is in page
// coordinates.
bool Host::Draw(Op op, const RECTL& reach, Marks marks) {
  if (banding_) {
    journal_.push_back(Recorded{std::move(op), reach, marks});
    return true;
  }
  return op(0, 0);
}

// Narrows a reach by the clip's bounds, so that bands can pass over a call whose clip lies
// elsewhere. A path clip is widened by 2 pixels like a fill. A clip path without points leaves the
// reach as it was.
RECTL Host::WithinClip(RECTL reach, const ClipSpec* clip) {
  if (!clip) return reach;
  RECTL bounds{};
  if (!clip->path.IsEmpty()) {
    if (!clip->path.Reach(2, bounds)) return reach;
  } else if (clip->rects.empty()) {
    return RECTL{0, 0, 0, 0};  // nothing visible
  } else {
    bounds = clip->rects.front();
    for (const RECTL& r : clip->rects) {
      bounds = RECTL{std::min(bounds.left, r.left), std::min(bounds.top, r.top), std::max(bounds.right, r.right),
                     std::max(bounds.bottom, r.bottom)};
    }
  }
  // When reach and clip do not meet, the result is an inverted box. A band may still let such a
  // call through, and the clip then keeps it from marking anything.
  return RECTL{std::max(reach.left, bounds.left), std::max(reach.top, bounds.top), std::min(reach.right, bounds.right),
               std::min(reach.bottom, bounds.bottom)};
}

// A drawing call that cannot be made is left undrawn; the document goes on.
bool Host::Skip(const std::string& what) {
  // The reason is recorded without setting failed_, which is what lets the document go on.
  failure_ = what;
  RWReportInputError(RWError(what.c_str()));
  return false;
}

// TRUE draws; DDI_ERROR fails the document; FALSE leaves the call undrawn.
bool Host::Finish(BOOL result, const char* entry) {
  if (result == DDI_ERROR) return Fail(std::string(entry) + " reported an error");
  if (result != TRUE) {
    failure_ = std::string(entry) + " did not draw";
    return false;
  }
  return true;
}

// Tries the driver's fill, then a paint of the region if the driver answers FALSE, and uses the
// engine's own fill when the call is not hooked. DDI_ERROR is not retried and fails the document.
bool Host::DrawFill(const PathSpec& path, const ClipSpec* clip, const BrushSpec& brush, MIX mix,
                    FLONG mode, LONG dx, LONG dy) {
  Call c(*this, dx, dy);
  PATHOBJ* po = c.MakePath(path);
  CLIPOBJ* co = c.MakeClip(clip);
  BRUSHOBJ* bo = c.MakeBrush(&brush);
  // The brush origin moves with the band, so that a pattern or hatch stays fixed to the page and
  // joins up where two bands meet.
  POINTL origin{dx, dy};
  if (!po || !bo) return Skip("FillPath: " + (c.error.empty() ? "the path does not fit" : c.error));
  if (Hooked(HOOK_FILLPATH, INDEX_DrvFillPath)) {
    const BOOL filled = As<PFN_DrvFillPath>(table_[INDEX_DrvFillPath])(surface_, po, co, bo, &origin, mix, mode);
    if (filled != FALSE) return Finish(filled, "DrvFillPath");
    // The driver cannot fill this path under this clip: the engine breaks
    // the call down into a paint of the region the path fills, clipped.
    return PaintRegion(c, CreatePathClip(po, mode, c.Page()), co, bo, &origin, mix, "DrvFillPath");
  }
  return Finish(EngFillPath(surface_, po, co, bo, &origin, mix, mode), "EngFillPath");
}

// Reduces shape and clip to rectangles, intersects them and has the driver paint the result. It
// takes over the shape and frees it with the call. A null shape, or a clip that cannot be turned
// into rectangles, leaves the call undrawn under the name of the entry given.
bool Host::PaintRegion(Call& c, ZKEngClip* shape, CLIPOBJ* co, BRUSHOBJ* bo, POINTL* origin, MIX mix,
                       const char* entry) {
  const RECTL page = c.Page();
  if (!shape) return Finish(FALSE, entry);
  c.clips.push_back(&shape->co);
  std::vector<RECTL> inside, clipRects;
  // The clip's rectangles only within the shape's bounds.
  if (!ClipRegion(&shape->co, page, inside) || !ClipRegion(co, Intersect(Bounds(inside), page), clipRects)) {
    return Finish(FALSE, entry);
  }
  const std::vector<RECTL> region = IntersectRegions(inside, std::move(clipRects));
  if (region.empty()) return true;  // nothing of the shape is visible
  // The pattern transfer needs a destination rectangle besides its clip, and the bounds of the
  // region are the smallest one that holds it.
  RECTL bounds = Bounds(region);
  ZKEngClip* clip = c.RectClip(region);
  if (Hooked(HOOK_PAINT, INDEX_DrvPaint)) {
    return Finish(As<PFN_DrvPaint>(table_[INDEX_DrvPaint])(surface_, &clip->co, bo, origin, mix), "DrvPaint");
  }
  // Without a paint hook the region is painted by a pattern transfer.
  const ROP4 rop = MixToRop4(mix);
  if (Hooked(HOOK_BITBLT, INDEX_DrvBitBlt)) {
    return Finish(As<PFN_DrvBitBlt>(table_[INDEX_DrvBitBlt])(surface_, nullptr, nullptr, &clip->co, nullptr, &bounds,
                                                             nullptr, nullptr, bo, origin, rop),
                  "DrvBitBlt");
  }
  return Finish(FALSE, entry);
}

// Follows DrawFill step for step. The path is already in device coordinates, so the transform
// handed over serves the pen's shape, and the fallback paints the region that CreateStrokeClip
// finds.
bool Host::DrawStroke(const PathSpec& path, const ClipSpec* clip, const BrushSpec& brush,
                      const PenSpec& pen, MIX mix, LONG dx, LONG dy) {
  Call c(*this, dx, dy);
  PATHOBJ* po = c.MakePath(path);
  CLIPOBJ* co = c.MakeClip(clip);
  BRUSHOBJ* bo = c.MakeBrush(&brush);
  LINEATTRS* la = c.MakeLine(pen);
  XFORMOBJ* xo = c.MakeXform(pen.transform);
  POINTL origin{dx, dy};
  if (!po || !bo) return Skip("StrokePath: " + (c.error.empty() ? "the path does not fit" : c.error));
  if (Hooked(HOOK_STROKEPATH, INDEX_DrvStrokePath)) {
    const BOOL stroked = As<PFN_DrvStrokePath>(table_[INDEX_DrvStrokePath])(surface_, po, co, xo, bo, &origin, la, mix);
    if (stroked != FALSE) return Finish(stroked, "DrvStrokePath");
    // The driver leaves this stroke (a curve or a wide pen under a clip it
    // cannot take) to the engine: the pixels the pen covers within the
    // clip are painted.
    return PaintRegion(c, CreateStrokeClip(po, la, xo, c.Page()), co, bo, &origin, mix, "DrvStrokePath");
  }
  return Finish(EngStrokePath(surface_, po, co, xo, bo, &origin, la, mix), "EngStrokePath");
}

bool Host::FillPath(const PathSpec& path, const ClipSpec* clip, const BrushSpec& brush, MIX mix,
                    FLONG mode) {
  if (!InPage("FillPath")) return false;
  auto keep = Keep(clip);
  // The path, brush and clip are captured by value, as the caller's own may change before the
  // bands are played. The reach is the path's box with 2 pixels to spare, cut by the clip.
  return Draw([this, path, keep, brush, mix, mode](LONG dx, LONG dy) {
    return DrawFill(path, keep.get(), brush, mix, mode, dx, dy);
  }, WithinClip(PathReach(path, 2), clip), Marks::kCover);
}

bool Host::StrokePath(const PathSpec& path, const ClipSpec* clip, const BrushSpec& brush,
                      const PenSpec& pen, MIX mix) {
  if (!InPage("StrokePath")) return false;
  auto keep = Keep(clip);
  return Draw([this, path, keep, brush, pen, mix](LONG dx, LONG dy) {
    return DrawStroke(path, keep.get(), brush, pen, mix, dx, dy);
  }, WithinClip(PathReach(path, PenMargin(pen)), clip));
}

bool Host::StrokeAndFillPath(const PathSpec& path, const ClipSpec* clip, const BrushSpec& stroke,
                             const PenSpec& pen, const BrushSpec& fill, MIX mix, FLONG mode) {
  if (!InPage("StrokeAndFillPath")) return false;
  auto keep = Keep(clip);
  return Draw([this, path, keep, stroke, pen, fill, mix, mode](LONG dx, LONG dy) {
    // Tested inside the closure, so it is answered for the surface being drawn on. In the
    // broken-down form the stroke follows the fill and lies over it, and a fill left undrawn
    // leaves out the stroke too.
    if (!Hooked(HOOK_STROKEANDFILLPATH, INDEX_DrvStrokeAndFillPath)) {
      // Broken into a fill and a stroke, each routed on its own.
      return DrawFill(path, keep.get(), fill, mix, mode, dx, dy) &&
             DrawStroke(path, keep.get(), stroke, pen, mix, dx, dy);
    }
    Call c(*this, dx, dy);
    PATHOBJ* po = c.MakePath(path);
    CLIPOBJ* co = c.MakeClip(keep.get());
    BRUSHOBJ* so = c.MakeBrush(&stroke);
    BRUSHOBJ* fo = c.MakeBrush(&fill);
    LINEATTRS* la = c.MakeLine(pen);
    XFORMOBJ* xo = c.MakeXform(pen.transform);
    POINTL origin{dx, dy};
    if (!po || !so || !fo) return Skip("StrokeAndFillPath: " + c.error);
    return Finish(As<PFN_DrvStrokeAndFillPath>(table_[INDEX_DrvStrokeAndFillPath])(
                      surface_, po, co, xo, so, la, fo, &origin, mix, mode),
                  "DrvStrokeAndFillPath");
  }, WithinClip(PathReach(path, std::max<LONG>(2, PenMargin(pen))), clip), Marks::kCover);
}

bool Host::Paint(const ClipSpec& clip, const BrushSpec& brush, MIX mix) {
  if (!InPage("Paint")) return false;
  // A paint has no shape but its clip, so its reach is the whole plane narrowed by the clip.
  return Draw([this, clip, brush, mix](LONG dx, LONG dy) {
    Call c(*this, dx, dy);
    CLIPOBJ* co = c.MakeClip(&clip);
    BRUSHOBJ* bo = c.MakeBrush(&brush);
    POINTL origin{dx, dy};
    if (!bo) return Skip("Paint: " + c.error);
    if (Hooked(HOOK_PAINT, INDEX_DrvPaint)) {
      return Finish(As<PFN_DrvPaint>(table_[INDEX_DrvPaint])(surface_, co, bo, &origin, mix), "DrvPaint");
    }
    if (Hooked(HOOK_BITBLT, INDEX_DrvBitBlt)) {
      // A pattern transfer over the clip's bounds, through the clip.
      const ROP4 rop = MixToRop4(mix);
      RECTL bounds = co->rclBounds;
      return Finish(As<PFN_DrvBitBlt>(table_[INDEX_DrvBitBlt])(surface_, nullptr, nullptr, co, nullptr,
                                                              &bounds, nullptr, nullptr, bo, &origin, rop),
                    "DrvBitBlt");
    }
    return Finish(EngPaint(surface_, co, bo, &origin, mix), "EngPaint");
  }, WithinClip(Everywhere(), &clip), Marks::kCover);
}

// kind: 0 bit-block transfer, 1 stretched, 2 stretched with a raster
// operation, 3 copy.
bool Host::DrawBlt(const Image* source, const RECTL& dst, const RECTL& src, const ClipSpec* clip,
                   const BrushSpec* brush, ROP4 rop, ULONG kind, LONG dx, LONG dy) {
  Call c(*this, dx, dy);
  XLATEOBJ* xo = nullptr;
  SURFOBJ* so = source ? c.MakeBitmap(*source, &xo) : nullptr;
  if (source && !so) return Skip("bit-block transfer: " + c.error);
  CLIPOBJ* co = c.MakeClip(clip);
  BRUSHOBJ* bo = c.MakeBrush(brush);
  if (brush && !bo) return Skip("bit-block transfer: " + c.error);
  // The destination moves with the band but the source does not, since it is measured in the
  // picture's own pixels.
  RECTL d = c.Move(dst);
  RECTL s = src;
  POINTL sp{src.left, src.top};
  POINTL origin{dx, dy};
  const bool stretched = kind == 1 || kind == 2;
  // The entry made for this kind of transfer is tried first, then DrvBitBlt, and the engine draws
  // when neither is hooked. A driver that hooks just DrvBitBlt thus still receives copies and
  // stretches.
  if (kind == 3 && Hooked(HOOK_COPYBITS, INDEX_DrvCopyBits)) {
    return Finish(As<PFN_DrvCopyBits>(table_[INDEX_DrvCopyBits])(surface_, so, co, xo, &d, &sp), "DrvCopyBits");
  }
  if (kind == 1 && Hooked(HOOK_STRETCHBLT, INDEX_DrvStretchBlt)) {
    return Finish(As<PFN_DrvStretchBlt>(table_[INDEX_DrvStretchBlt])(surface_, so, nullptr, co, xo, nullptr,
                                                                    nullptr, &d, &s, nullptr, COLORONCOLOR),
                  "DrvStretchBlt");
  }
  if (kind == 2 && Hooked(HOOK_STRETCHBLTROP, INDEX_DrvStretchBltROP)) {
    return Finish(As<PFN_DrvStretchBltROP>(table_[INDEX_DrvStretchBltROP])(
                      surface_, so, nullptr, co, xo, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR, bo, rop),
                  "DrvStretchBltROP");
  }
  if (Hooked(HOOK_BITBLT, INDEX_DrvBitBlt)) {
    if (stretched && so) {
      // Stretched by the engine into a bitmap of the device's format, then
      // handed over as a plain transfer.
      const RECTL n{std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right),
                    std::max(d.top, d.bottom)};
      HBITMAP tmp = EngCreateBitmap(SIZEL{n.right - n.left, n.bottom - n.top}, 0,
                                    surface_->iBitmapFormat, BMF_TOPDOWN, nullptr);
      if (!tmp) return Skip("bit-block transfer: no room to stretch the source");
      c.surfaces.push_back(tmp);
      SURFOBJ* t = EngLockSurface(tmp);
      // The temporary bitmap has the size of the normalised rectangle, while this one keeps the
      // direction. A destination from 110 to 10 becomes 100 to 0 here, so the picture is mirrored
      // now and the final transfer is a plain one.
      RECTL into{d.left - n.left, d.top - n.top, d.right - n.left, d.bottom - n.top};
      if (!EngStretchBlt(t, so, nullptr, nullptr, xo, nullptr, nullptr, &into, &s, nullptr, COLORONCOLOR)) {
        return Skip("bit-block transfer: the engine could not stretch the source");
      }
      so = t;
      // The stretched copy already holds device pixels, so a second translation would change its
      // colours.
      xo = nullptr;
      d = n;
      sp = POINTL{0, 0};
    }
    return Finish(As<PFN_DrvBitBlt>(table_[INDEX_DrvBitBlt])(surface_, so, nullptr, co, xo, &d, &sp, nullptr,
                                                            bo, &origin, rop),
                  "DrvBitBlt");
  }
  if (stretched) {
    return Finish(EngStretchBltROP(surface_, so, nullptr, co, xo, nullptr, nullptr, &d, &s, nullptr,
                                   COLORONCOLOR, bo, rop),
                  "EngStretchBltROP");
  }
  return Finish(EngBitBlt(surface_, so, nullptr, co, xo, &d, &sp, nullptr, bo, &origin, rop), "EngBitBlt");
}

// Checks a picture when it is requested, so that the caller hears of a bad one at once rather than
// each band leaving it undrawn. The document does not fail for it.
bool Host::SoundSource(const char* call, const Image& source) {
  const std::string bad = CheckImage(source);
  if (bad.empty()) return true;
  RWReportInputError(RWError(("bit-block source: " + bad).c_str()));
  failure_ = call + (": " + bad);
  return false;
}

bool Host::BitBlt(const Image* source, const RECTL& dst, POINTL srcPoint, const ClipSpec* clip,
                  const BrushSpec* brush, ROP4 rop) {
  if (!InPage("BitBlt")) return false;
  // Coordinates beyond the limit are refused here, before anything is recorded.
  if (!WithinLimit(dst, srcPoint)) {
    failure_ = "BitBlt: coordinates beyond the engine's";
    return false;
  }
  if (source && !SoundSource("BitBlt", *source)) return false;
  auto src = Keep(source);
  auto cl = Keep(clip);
  auto br = Keep(brush);
  // A transfer does not scale, so the source takes the destination's size: columns 10 to 60 from
  // source column 5 give 5 to 55.
  const RECTL s{srcPoint.x, srcPoint.y, srcPoint.x + (dst.right - dst.left), srcPoint.y + (dst.bottom - dst.top)};
  return Draw([this, src, dst, s, cl, br, rop](LONG dx, LONG dy) {
    return DrawBlt(src.get(), dst, s, cl.get(), br.get(), rop, 0, dx, dy);
  }, WithinClip(BltReach(dst), clip), Marks::kCover);
}

bool Host::StretchBlt(const Image& source, const RECTL& dst, const RECTL& src, const ClipSpec* clip,
                      ULONG) {
  // 0xCCCC is a plain copy of the source, for foreground and background alike, so no brush is
  // needed.
  return StretchBltROP(source, dst, src, clip, nullptr, 0xCCCC);
}

bool Host::StretchBltROP(const Image& source, const RECTL& dst, const RECTL& src, const ClipSpec* clip,
                         const BrushSpec* brush, ROP4 rop) {
  // The checks come before the image is copied into shared ownership. The overload that is given a
  // shared pointer passes it on and makes no copy.
  if (!CanStretch(&source, dst, src)) return false;
  return RecordStretch(std::make_shared<const Image>(source), dst, src, clip, brush, rop);
}

bool Host::StretchBlt(std::shared_ptr<const Image> source, const RECTL& dst, const RECTL& src,
                      const ClipSpec* clip, ULONG) {
  return StretchBltROP(std::move(source), dst, src, clip, nullptr, 0xCCCC);
}

bool Host::StretchBltROP(std::shared_ptr<const Image> source, const RECTL& dst, const RECTL& src,
                         const ClipSpec* clip, const BrushSpec* brush, ROP4 rop) {
  if (!CanStretch(source.get(), dst, src)) return false;
  return RecordStretch(std::move(source), dst, src, clip, brush, rop);
}

bool Host::CanStretch(const Image* source, const RECTL& dst, const RECTL& src) {
  if (!InPage("StretchBlt")) return false;
  if (!WithinLimit(dst) || !WithinLimit(src)) {
    failure_ = "StretchBlt: coordinates beyond the engine's";
    return false;
  }
  if (!source) {
    failure_ = "StretchBlt: no source";
    return false;
  }
  return SoundSource("StretchBlt", *source);
}

// A picture of a banded page waits in the journal until the page's bands
// are played. On grey bands it waits as the greys it is drawn in, a byte a
// pixel where its colours took three (a flattened area, a band of a
// photograph's rows): each colour greyed by the device palette's own
// conversion, as the bands would grey it when drawn.
std::shared_ptr<const Image> Host::AsBandGreys(std::shared_ptr<const Image> source) {
  // Smaller pictures are not worth a copy.
  constexpr size_t kWorthGreying = size_t{16} << 10;
  // The picture comes back unchanged unless it waits for bands, has direct 24-bit colours still to
  // be translated and is large enough to gain from it.
  if (!banding_ || !source || source->format != BMF_24BPP || source->devicePixels ||
      source->Bytes() < kWorthGreying) {
    return source;
  }
  const ZKEngPalette* p = DevicePalette();
  if (!p || p->mode != PAL_INDEXED || !p->gray || p->colors.size() != 256) return source;
  // The greys can stand as palette indices just when entry i is grey level i, such as 0x808080 at
  // 128. With another palette the converted bytes would name the wrong colours.
  for (ULONG i = 0; i < 256; ++i) {
    if (p->colors[i] != i * 0x010101u) return source;
  }
  // A picture drawn again (a pattern's tiles) is greyed once.
  if (greyedSource_.lock() == source) {
    // Both pointers are weak, so remembering the last picture does not keep its memory. If either
    // version is gone the picture is converted again.
    if (std::shared_ptr<const Image> kept = greyed_.lock()) return kept;
  }
  const LONG w = source->width, h = source->height;
  const size_t from = source->stride ? static_cast<size_t>(source->stride) : RowBytes(BMF_24BPP, w);
  auto grey = std::make_shared<Image>();
  grey->width = w;
  grey->height = h;
  grey->format = BMF_8BPP;
  grey->topDown = source->topDown;
  grey->stride = static_cast<LONG>(RowBytes(BMF_8BPP, w));
  // Makes MakeBitmap pass the bytes through untranslated, as they are the device's values by now.
  grey->devicePixels = true;
  grey->packable = source->packable;
  grey->palette = p->colors;
  grey->bits.resize(static_cast<size_t>(grey->stride) * static_cast<size_t>(h));
  const uint8_t* rows = source->Data();
  for (LONG y = 0; y < h; ++y) {
    // Rows are converted in stored order with topDown copied along, so a bottom-up picture stays
    // bottom-up. Source rows step by the source's own stride, which may be longer than its pixels.
    p->gray->ConvertRow(rows + from * static_cast<size_t>(y),
                        grey->bits.data() + static_cast<size_t>(grey->stride) * static_cast<size_t>(y),
                        static_cast<uint32_t>(w), GGrayConversion::kBGR);
  }
  greyedSource_ = source;
  greyed_ = grey;
  return grey;
}

// A picture's rows in runs, each deflated on its own, so that a band
// unpacks the runs it reaches only.
struct Host::PackedImage {
  // Longer runs pack better but make a band unpack more rows that it does not need. Pack and
  // Unpack both cut by this number and must agree on it.
  static constexpr LONG kRunRows = 32;
  Image shape;  // all but the pixels
  size_t stride = 0;
  std::vector<std::vector<uint8_t>> runs;
};

// Deflates the picture run by run and answers null when it does not qualify, gains too little or
// zlib fails. Null is no error: the caller then holds the picture as it is.
std::shared_ptr<const Host::PackedImage> Host::Pack(const Image& image) {
  // Only pictures worth it: large, of few colours, of whole bytes a pixel,
  // top-down.
  constexpr size_t kPackFrom = size_t{256} << 10;
  const ULONG bits = BitmapFormatBits(image.format);
  if (!image.packable || image.Bytes() < kPackFrom || !image.topDown || bits < 8 || bits % 8 != 0) return nullptr;
  const size_t stride = image.stride ? static_cast<size_t>(image.stride) : RowBytes(image.format, image.width);
  const uint8_t* data = image.Data();
  auto packed = std::make_shared<PackedImage>();
  packed->shape = image;
  // A fresh vector is assigned because clearing the old one would keep its memory, and saving that
  // memory is the point of packing.
  packed->shape.bits = std::vector<uint8_t>();
  packed->shape.held.reset();
  packed->shape.heldBytes = 0;
  packed->stride = stride;
  z_stream z{};
  // The negative window size asks for raw deflate data without header or checksum, and level 1 for
  // speed. Unpack must open its stream with the same -15.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
  size_t total = 0;
  bool ok = true;
  for (LONG y = 0; y < image.height && ok; y += PackedImage::kRunRows) {
    const LONG rows = std::min<LONG>(PackedImage::kRunRows, image.height - y);
    const size_t in = stride * static_cast<size_t>(rows);
    // Room for the worst case, so that one deflate call finishes the run. The vector is cut to the
    // bytes used afterwards.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in)));
    z.next_in = const_cast<Bytef*>(data + stride * static_cast<size_t>(y));
    z.avail_in = static_cast<uInt>(in);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The reset starts each run with no history of the one before, which is what lets Unpack
    // inflate any run by itself. A picture of 100 rows gives runs of 32, 32, 32 and 4.
    ok = deflate(&z, Z_FINISH) == Z_STREAM_END && deflateReset(&z) == Z_OK;
    out.resize(out.size() - z.avail_out);
    out.shrink_to_fit();
    // The running total is tested after each run, so a picture that packs badly is given up early:
    // one of 1 MiB stops as soon as its packed runs pass 256 KiB.
    total += out.size();
    packed->runs.push_back(std::move(out));
    // Not worth holding packed past a quarter of its bytes.
    ok = ok && total * 4 <= image.Bytes();
  }
  deflateEnd(&z);
  return ok ? packed : nullptr;
}

// Answers the picture with at least the rows this band needs filled in, or null on failure. The
// image belongs to the host and is replaced when another picture is unpacked, so it must be used
// at once. The other rows hold no defined picture data.
const Image* Host::Unpack(const std::shared_ptr<const PackedImage>& packed, const RECTL& dst, const RECTL& src) {
  const Image& shape = packed->shape;
  const size_t bytes = packed->stride * static_cast<size_t>(shape.height);
  // One picture is kept unpacked. While the same one is asked for on the following bands, runs
  // already inflated are not inflated again.
  if (unpacked_.of.lock() != packed || !unpacked_.image) {
    // Drops the old image first, since it shares the room, so that a mapping too small is returned
    // before a larger one is made.
    unpacked_ = Unpacked{};
    if (bytes > unpackBytes_) {
      // Untouched pages of the mapping cost nothing: the rows not unpacked.
      unpackRoom_.reset();
      unpackBytes_ = 0;
      void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map == MAP_FAILED) return nullptr;
      // The deleter keeps the length, which munmap needs and a plain pointer does not carry.
      unpackRoom_ = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(map), [bytes](uint8_t* p) { munmap(p, bytes); });
      unpackBytes_ = bytes;
    }
    auto image = std::make_shared<Image>(shape);
    image->held = unpackRoom_;
    image->heldBytes = bytes;
    unpacked_.of = packed;
    unpacked_.image = std::move(image);
    // When the room is used again it still holds another picture's rows. With all runs marked as
    // not unpacked, each is overwritten before it counts as present.
    unpacked_.runs.assign(packed->runs.size(), false);
  }
  // The source rows the band's rows reach, with rows to spare; all of them
  // when the driver did not tell its band's rows.
  LONG first = 0, last = shape.height;
  const ZKEngSurface* s = FindSurface(hsurf_);
  // The band's rows and the destination are both in page coordinates here, since the recorded
  // rectangle has not been moved yet.
  if (s && s->bandTop < s->bandBottom) {
    const LONG dt = std::min(dst.top, dst.bottom), db = std::max(dst.top, dst.bottom);
    const LONG st = std::min(src.top, src.bottom), sb = std::max(src.top, src.bottom);
    const LONG y0 = std::max(dt, s->bandTop), y1 = std::min(db, s->bandBottom);
    // A destination that misses the band needs no rows. The second test also keeps a destination
    // of no height from being divided by below.
    if (y0 >= y1 || db <= dt) {
      first = last = 0;
    } else {
      // Source rows for each destination row. With destination rows 100 to 300, source rows 0 to
      // 100 and a band of 150 to 200, this is 0.5: the band reaches rows 25 to 50, widened to 23
      // and 52, so runs 0 and 1 are unpacked.
      const double a = double(sb - st) / double(db - dt);
      // Flipping both rectangles cancels out. With one flipped, the top of the band shows the far
      // end of the source, so in the example above rows 50 to 75 are needed instead.
      const bool mirrored = (dst.bottom < dst.top) != (src.bottom < src.top);
      const double s0 = mirrored ? st + (db - y1) * a : st + (y0 - dt) * a;
      const double s1 = mirrored ? st + (db - y0) * a : st + (y1 - dt) * a;
      first = static_cast<LONG>(std::clamp(std::floor(s0) - 2, 0.0, double(shape.height)));
      last = static_cast<LONG>(std::clamp(std::ceil(s1) + 2, 0.0, double(shape.height)));
    }
  }
  uint8_t* out = unpackRoom_.get();
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return nullptr;
  bool ok = true;
  for (LONG run = first / PackedImage::kRunRows; ok && run * PackedImage::kRunRows < last; ++run) {
    if (unpacked_.runs[static_cast<size_t>(run)]) continue;
    const std::vector<uint8_t>& in = packed->runs[static_cast<size_t>(run)];
    const LONG y = run * PackedImage::kRunRows;
    const size_t want = packed->stride * static_cast<size_t>(std::min<LONG>(PackedImage::kRunRows, shape.height - y));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out + packed->stride * static_cast<size_t>(y);
    z.avail_out = static_cast<uInt>(want);
    // A run counts when its stream ends exactly as its rows are full; a short or overlong one
    // fails. The output length given to zlib also keeps a run from writing into the next.
    ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_out == 0 && inflateReset(&z) == Z_OK;
    unpacked_.runs[static_cast<size_t>(run)] = ok;
  }
  inflateEnd(&z);
  return ok ? unpacked_.image.get() : nullptr;
}

bool Host::RecordStretch(std::shared_ptr<const Image> source, const RECTL& dst, const RECTL& src,
                         const ClipSpec* clip, const BrushSpec* brush, ROP4 rop) {
  auto cl = Keep(clip);
  auto br = Keep(brush);
  // Kind 1 is a plain copy that DrvStretchBlt can take. A brush or another raster operation needs
  // kind 2, whose entry takes both.
  const ULONG kind = brush || rop != 0xCCCC ? 2 : 1;
  // Just plain copies are greyed ahead; the others keep their own colours until a band draws them.
  if (kind == 1) source = AsBandGreys(std::move(source));
  // Past the first of them a page's flattened areas wait for its bands
  // packed: held as they were, they were most of what a page with some
  // held until its last band. Packing each (and unpacking it for the
  // bands) cost the slides a tenth more time.
  constexpr size_t kPicturesAsTheyAre = size_t{512} << 10;
  std::shared_ptr<const PackedImage> packed;
  if (banding_ && source->packable) {
    // With 512 KiB allowed, a first picture of 300 KiB is held as it is and a second one exceeds
    // the sum and is packed. If packing declines, the picture is held and counted all the same.
    if (heldPictures_ + source->Bytes() > kPicturesAsTheyAre) packed = Pack(*source);
    if (!packed) heldPictures_ += source->Bytes();
  }
  if (packed) {
    // The closure keeps the packed form alone, so the pixels are freed as soon as nobody else
    // holds the picture.
    source.reset();
    return Draw([this, packed, dst, src, cl, br, rop, kind](LONG dx, LONG dy) {
      // A picture that cannot be had again fails the page rather than
      // print it without the picture.
      const Image* img = Unpack(packed, dst, src);
      if (!img) return Fail("bit-block transfer: no room to unpack a picture held packed");
      return DrawBlt(img, dst, src, cl.get(), br.get(), rop, kind, dx, dy);
    }, WithinClip(BltReach(dst), clip), Marks::kCover);
  }
  return Draw([this, img = std::move(source), dst, src, cl, br, rop, kind](LONG dx, LONG dy) {
    return DrawBlt(img.get(), dst, src, cl.get(), br.get(), rop, kind, dx, dy);
  }, WithinClip(BltReach(dst), clip), Marks::kCover);
}

// Recorded as kind 3, which tries DrvCopyBits first. The source has the destination's size, as in
// BitBlt.
bool Host::CopyBits(const Image& source, const RECTL& dst, POINTL srcPoint, const ClipSpec* clip) {
  if (!InPage("CopyBits")) return false;
  if (!WithinLimit(dst, srcPoint)) {
    failure_ = "CopyBits: coordinates beyond the engine's";
    return false;
  }
  if (!SoundSource("CopyBits", source)) return false;
  auto img = std::make_shared<const Image>(source);
  auto cl = Keep(clip);
  const RECTL s{srcPoint.x, srcPoint.y, srcPoint.x + (dst.right - dst.left), srcPoint.y + (dst.bottom - dst.top)};
  return Draw([this, img, dst, s, cl](LONG dx, LONG dy) {
    return DrawBlt(img.get(), dst, s, cl.get(), nullptr, 0xCCCC, 3, dx, dy);
  }, WithinClip(BltReach(dst), clip), Marks::kCover);
}

// Draws text without realising a font: the caller gives each position and the text's box, and the
// driver sees a FONTOBJ with little more than the number and resolution set below.
bool Host::TextOut(const std::u16string& text, const std::vector<POINTL>& positions,
                   const RECTL& background, const BrushSpec& fore, const RECTL* opaque,
                   const BrushSpec* opaqueBrush, ULONG fontUniq) {
  if (!InPage("TextOut")) return false;
  if (positions.size() != text.size()) {
    failure_ = "TextOut: one position a character";
    return false;
  }
  auto op = Keep(opaque);
  auto ob = Keep(opaqueBrush);
  return Draw([this, text, positions, background, fore, op, ob, fontUniq](LONG dx, LONG dy) {
    Call c(*this, dx, dy);
    CLIPOBJ* co = c.MakeClip(nullptr);
    BRUSHOBJ* fo = c.MakeBrush(&fore);
    BRUSHOBJ* bo = c.MakeBrush(ob.get());
    if (!fo || (ob && !bo)) return Skip("TextOut: " + c.error);
    POINTL origin{dx, dy};
    RECTL opaqueRect = op ? c.Move(*op) : RECTL{};
    String* str = CreateString(text, positions, c.Move(background));
    // CreateString was given page positions, so each glyph is moved to the band here, while the
    // box was moved on the way in.
    for (GLYPHPOS& g : str->glyphs) g.ptl = c.Move(g.ptl);
    FONTOBJ font{};
    font.iUniq = fontUniq;
    font.sizLogResPpi = SIZEL{static_cast<LONG>(gdiInfo_.ulLogPixelsX), static_cast<LONG>(gdiInfo_.ulLogPixelsY)};
    // The low byte holds the foreground mix and the next one the background mix; both simply
    // replace what is there.
    const MIX mix = R2_COPYPEN | (R2_COPYPEN << 8);
    bool ok;
    if (Hooked(HOOK_TEXTOUT, INDEX_DrvTextOut)) {
      ok = Finish(As<PFN_DrvTextOut>(table_[INDEX_DrvTextOut])(surface_, &str->so, &font, co, nullptr,
                                                              op ? &opaqueRect : nullptr, fo, bo, &origin, mix),
                  "DrvTextOut");
    } else {
      ok = Finish(EngTextOut(surface_, &str->so, &font, co, nullptr, op ? &opaqueRect : nullptr, fo, bo,
                             &origin, mix),
                  "EngTextOut");
    }
    DeleteString(str);
    return ok;
  });
}

// Finds or makes the realisation for a spec, with fonts_ ordered by last use. The search starts at
// the end, where the latest one lies. A failure records its reason but does not fail the document.
std::shared_ptr<Font> Host::RealiseFont(const FontSpec& spec) {
  for (auto it = fonts_.rbegin(); it != fonts_.rend(); ++it) {
    if ((*it)->Spec() != spec) continue;
    // A reverse iterator's base lies one past its element, hence the -1. With A, B, C held and A
    // asked for, the order becomes B, C, A.
    std::rotate(it.base() - 1, it.base(), fonts_.end());  // the most recently used last
    return fonts_.back();
  }
  std::string why;
  const SIZEL dpi{static_cast<LONG>(gdiInfo_.ulLogPixelsX), static_cast<LONG>(gdiInfo_.ulLogPixelsY)};
  std::shared_ptr<Font> font = Font::Realise(spec, dpi, &why);
  if (!font) {
    failure_ = "TextOut: " + why;
    return nullptr;
  }
  fonts_.push_back(font);
  return font;
}

// Keeps the last entries, the most recently used. The driver is told of each font before its
// reference is released, so that the FONTOBJ still exists while the driver discards what it holds
// for it.
void Host::DropFonts(size_t keep) {
  if (fonts_.size() <= keep) return;
  using PFN_DrvDestroyFont = void (*)(FONTOBJ*);
  auto destroy = As<PFN_DrvDestroyFont>(table_[INDEX_DrvDestroyFont]);
  const auto end = fonts_.end() - static_cast<std::ptrdiff_t>(keep);
  for (auto it = fonts_.begin(); it != end; ++it) {
    if (destroy) destroy((*it)->Object());
  }
  fonts_.erase(fonts_.begin(), end);
}

std::shared_ptr<Font> Host::FontFor(const FontSpec& spec, char32_t c) {
  std::shared_ptr<Font> font = RealiseFont(spec);
  // The font is returned as it is when it has the character, or when it is a symbol font, whose
  // codes do not stand for characters another family could supply.
  if (!font || font->GlyphOf(c) != 0 || spec.charSet == SYMBOL_CHARSET || font->CodePage() == 0) return font;
  std::u16string family;
  if (!LocateFallback(spec.family, spec.weight, spec.italic, c, &family)) return font;
  FontSpec other = spec;
  other.family = family;
  const std::string failure = failure_;
  std::shared_ptr<Font> fallback = RealiseFont(other);
  failure_ = failure;  // a face that cannot be had leaves the missing glyph
  // The fallback is used when it really has the glyph. Otherwise the first font comes back and the
  // caller prints its missing glyph.
  return fallback && fallback->GlyphOf(c) != 0 ? fallback : font;
}

bool Host::TextOut(const FontSpec& spec, const std::u16string& text, POINTL origin,
                   const BrushSpec& fore, const TextOptions& options) {
  if (!InPage("TextOut")) return false;
  // One glyph a character: a surrogate pair is one character; where each
  // character's code units start in text.
  std::vector<char32_t> chars;
  std::vector<size_t> units;
  chars.reserve(text.size());
  units.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    units.push_back(i);
    if (!options.glyphIndices && c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A lone surrogate stays one
      // character, and glyph indices are not joined, since any 16-bit value is an index there.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    chars.push_back(c);
  }
  // The closing entry lets a run's text be cut as units[from] to units[to] even when it ends with
  // the last character.
  units.push_back(text.size());
  if (!options.positions.empty() && options.positions.size() != chars.size()) {
    failure_ = "TextOut: one position a character";
    return false;
  }
  std::shared_ptr<Font> font = RealiseFont(spec);
  if (!font) return false;
  // Each character's realisation and glyph, their places (by the advances,
  // in 32.32 so that the fractions add up).
  std::vector<std::shared_ptr<Font>> fonts(chars.size(), font);
  std::vector<HGLYPH> glyphs(chars.size());
  std::vector<POINTL> at = options.positions;
  // The pen keeps its fraction and each position is rounded from it: advances of 10.4 pixels place
  // glyphs at 0, 10, 21 and 31, where rounding each advance would drift to 30.
  int64_t x = int64_t{origin.x} << 32, y = int64_t{origin.y} << 32;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (options.glyphIndices) {
      glyphs[i] = HGLYPH{chars[i]};
    } else {
      glyphs[i] = font->GlyphOf(chars[i]);
      if (glyphs[i] == 0) {
        // The fallback is looked up for a character the main font lacks, and its glyph is numbered
        // in the fallback's own face, so fonts[i] and glyphs[i] must stay together.
        fonts[i] = FontFor(spec, chars[i]);
        glyphs[i] = fonts[i]->GlyphOf(chars[i]);
        if (glyphs[i] == 0) ++missingGlyphs_;
      }
    }
    const GLYPHDATA* d = fonts[i]->Glyph(glyphs[i], FO_GLYPHBITS);
    if (options.positions.empty()) {
      auto whole = [](int64_t v) {
        return static_cast<LONG>(std::clamp<int64_t>((v + (int64_t{1} << 31)) >> 32, -kLimit, kLimit));
      };
      at.push_back(POINTL{whole(x), whole(y)});
      constexpr int64_t kFar = int64_t{kLimit} << 32;
      // The pen is held within the limit after each advance, so that a very long text cannot
      // overflow the 64-bit sum.
      x = std::clamp<int64_t>(x + d->ptqD.x, -kFar, kFar);
      y = std::clamp<int64_t>(y + d->ptqD.y, -kFar, kFar);
    }
  }
  // Underline and strike-out along the whole text, ended by an all-zero
  // rectangle.
  std::vector<RECTL> lines;
  // The lines are upright rectangles, so they are made just for text that is not turned; 3600
  // tenths of a degree are a full turn.
  if ((options.underline || options.strikeOut) && font->Spec().escapement % 3600 == 0 && !chars.empty()) {
    const IFIMETRICS* ifi = font->Metrics();
    // From font units to pixels: at an em of 100 pixels and 2048 units, an underline of 150 units
    // becomes 7 pixels. A font without units per em gives 0, and the thickness is then raised to
    // 1.
    const double scale = ifi->fwdUnitsPerEm > 0 ? double(font->Spec().emHeight) / ifi->fwdUnitsPerEm : 0.0;
    const LONG right = static_cast<LONG>(std::clamp<int64_t>((x + (int64_t{1} << 31)) >> 32, -kLimit, kLimit));
    const LONG left = at.front().x;
    auto line = [&](double top, double size) {
      const LONG thick = std::max<LONG>(1, static_cast<LONG>(std::lround(size * scale)));
      // Font heights grow upwards and rows downwards, hence the subtraction: in that font, an
      // underline at -217 units starts 11 rows below the baseline.
      const LONG t = static_cast<LONG>(std::clamp<double>(origin.y - std::lround(top * scale), -kLimit, kLimit));
      lines.push_back(RECTL{std::min(left, right), t, std::max(left, right), t + thick});
    };
    if (options.underline) line(ifi->fwdUnderscorePosition, ifi->fwdUnderscoreSize);
    if (options.strikeOut) line(double(ifi->fwdStrikeoutPosition) + ifi->fwdStrikeoutSize, ifi->fwdStrikeoutSize);
    lines.push_back(RECTL{0, 0, 0, 0});
  }
  auto opts = std::make_shared<const TextOptions>(options);
  // A run for each stretch of characters of one realisation: the driver
  // downloads and selects fonts by their font object.
  bool ok = true;
  size_t from = 0;
  // The body runs once even for empty text, so that an opaque rectangle asked for without
  // characters is still drawn.
  do {
    size_t to = std::min(from + 1, chars.size());
    while (to < chars.size() && fonts[to] == fonts[from]) ++to;
    GlyphRun run;
    run.font = chars.empty() ? font : fonts[from];
    // The opaque rectangle and the lines go with the first run alone; painted again with a later
    // one, the rectangle would cover the glyphs already set.
    run.first = from == 0;
    // The box of the run's glyph images.
    RECTL box{origin.x, origin.y, origin.x, origin.y};
    bool boxed = false;
    bool supplementary = false;
    for (size_t i = from; i < to; ++i) {
      run.glyphs.push_back(glyphs[i]);
      run.at.push_back(at[i]);
      supplementary = supplementary || chars[i] > 0xFFFF;
      const RECTL& ink = fonts[i]->Glyph(glyphs[i], FO_GLYPHBITS)->rclInk;
      // Blank glyphs such as spaces do not count towards the box. A run of nothing else keeps an
      // empty box at the text's origin.
      if (ink.right <= ink.left || ink.bottom <= ink.top) continue;
      const RECTL placed{static_cast<LONG>(std::clamp<int64_t>(int64_t{at[i].x} + ink.left, -kLimit, kLimit)),
                         static_cast<LONG>(std::clamp<int64_t>(int64_t{at[i].y} + ink.top, -kLimit, kLimit)),
                         static_cast<LONG>(std::clamp<int64_t>(int64_t{at[i].x} + ink.right, -kLimit, kLimit)),
                         static_cast<LONG>(std::clamp<int64_t>(int64_t{at[i].y} + ink.bottom, -kLimit, kLimit))};
      box = boxed ? RECTL{std::min(box.left, placed.left), std::min(box.top, placed.top),
                          std::max(box.right, placed.right), std::max(box.bottom, placed.bottom)}
                  : placed;
      boxed = true;
    }
    run.box = box;
    // A character beyond 16 bits has no code of the string's: such a run
    // goes to the driver as its glyphs, as the system's own layout does.
    run.byGlyph = options.glyphIndices || supplementary;
    if (run.byGlyph) {
      // The string's codes are the glyph numbers themselves here, and SO_GLYPHINDEX_TEXTOUT in
      // DrawRun tells the driver so.
      for (HGLYPH g : run.glyphs) run.codes.push_back(static_cast<char16_t>(g));
    } else {
      run.codes = text.substr(units[from], units[to] - units[from]);
    }
    // The call stands before the test of ok, so that a run left undrawn does not keep the
    // following ones from being tried.
    ok = DrawRun(std::move(run), fore, opts, from == 0 ? lines : std::vector<RECTL>()) && ok;
    from = to;
  } while (from < chars.size());
  return ok;
}

bool Host::DrawRun(GlyphRun run, const BrushSpec& fore, std::shared_ptr<const TextOptions> opts,
                   const std::vector<RECTL>& lines) {
  auto clip = opts->clipped ? std::make_shared<const ClipSpec>(ClipSpec::Rects({opts->clip})) : nullptr;
  // The run's glyph images, its lines and opaque box: a driver may judge a
  // string by any of them, its clip aside.
  RECTL reach = run.box;
  const auto add = [&reach](const RECTL& r) {
    reach = RECTL{std::min(reach.left, r.left), std::min(reach.top, r.top), std::max(reach.right, r.right),
                  std::max(reach.bottom, r.bottom)};
  };
  // The last rectangle is the all-zero end mark. Counted in, it would stretch the reach to the
  // page's corner.
  for (size_t i = 0; i + 1 < lines.size(); ++i) add(lines[i]);
  if (opts->hasOpaque && run.first) add(opts->opaque);
  reach = BltReach(BltReach(reach));  // two pixels to spare
  // Shared, so that the closure can be moved into the journal without copying the glyphs. The run
  // also holds its font, which keeps the realisation alive until the page's bands are played.
  auto shared = std::make_shared<const GlyphRun>(std::move(run));
  return Draw([this, shared, fore, opts, lines, clip](LONG dx, LONG dy) {
    const GlyphRun& r = *shared;
    Call c(*this, dx, dy);
    CLIPOBJ* co = c.MakeClip(clip.get());
    BRUSHOBJ* fo = c.MakeBrush(&fore);
    const bool opaque = opts->hasOpaque && r.first;
    BRUSHOBJ* bo = opaque ? c.MakeBrush(&opts->opaqueBrush) : nullptr;
    if (!fo || (opaque && !bo)) return Skip("TextOut: " + c.error);
    POINTL brushOrigin{dx, dy};
    RECTL opaqueRect = opaque ? c.Move(opts->opaque) : RECTL{};
    String* str = CreateString(r.codes, r.at, c.Move(r.box));
    for (size_t i = 0; i < str->glyphs.size(); ++i) {
      // The string is built from codes, so the glyph numbers chosen in TextOut, fallbacks
      // included, are put in one by one.
      str->glyphs[i].hg = r.glyphs[i];
      const RECTL moved = c.Move(RECTL{r.at[i].x, r.at[i].y, r.at[i].x, r.at[i].y});
      str->glyphs[i].ptl = POINTL{moved.left, moved.top};
    }
    if (r.byGlyph) str->so.flAccel |= SO_GLYPHINDEX_TEXTOUT;
    // Turned text no longer runs along a row, so the flag that promises this is taken off.
    if (r.font->Spec().escapement % 3600 != 0) str->so.flAccel &= ~SO_HORIZONTAL;
    str->codePage = r.byGlyph ? 0 : r.font->CodePage();
    FONTOBJ* fobj = r.font->Object();
    std::vector<RECTL> extra;
    // The end mark is not moved: with an offset of -600 it would no longer be all zero, and a
    // driver reading up to it would run on past the list.
    for (size_t i = 0; i < lines.size(); ++i) extra.push_back(i + 1 < lines.size() ? c.Move(lines[i]) : lines[i]);
    RECTL* prcl = extra.empty() ? nullptr : extra.data();
    bool ok;
    if (Hooked(HOOK_TEXTOUT, INDEX_DrvTextOut)) {
      ok = Finish(As<PFN_DrvTextOut>(table_[INDEX_DrvTextOut])(surface_, &str->so, fobj, co, prcl,
                                                              opaque ? &opaqueRect : nullptr, fo, bo,
                                                              &brushOrigin, opts->mix),
                  "DrvTextOut");
    } else {
      ok = Finish(EngTextOut(surface_, &str->so, fobj, co, prcl, opaque ? &opaqueRect : nullptr, fo, bo,
                             &brushOrigin, opts->mix),
                  "EngTextOut");
    }
    DeleteString(str);
    return ok;
  }, reach, Marks::kText);
}

void Host::SetAbort(bool abort) {
  if (hsurf_) SetSurfaceAbort(hsurf_, abort);
}

ULONG Host::Escape(ULONG code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  // Answers 0, the value for an escape not supported, when there is no surface or the driver has
  // no such entry. The size of out is the room the caller offers.
  auto escape = As<PFN_DrvEscape>(table_[INDEX_DrvEscape]);
  if (!surface_ || !escape) return 0;
  std::vector<uint8_t> input = in;
  const ULONG answer = escape(surface_, code, static_cast<ULONG>(input.size()), input.empty() ? nullptr : input.data(),
                              static_cast<ULONG>(out.size()), out.empty() ? nullptr : out.data());
  // A banded page is drawn from its record once a band: an escape that
  // asks nothing back and that the device did not act on at once (it
  // answered 0) is played there too, in its place among the drawing calls,
  // as a drawing escape (one that brackets drawing takes effect around that
  // drawing on every band). One the device took at once, such as data for
  // the printer, is not played again.
  auto drawEscape = As<PFN_DrvDrawEscape>(table_[INDEX_DrvDrawEscape]);
  if (banding_ && inPage_ && out.empty() && answer == 0 && drawEscape) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(in);
    // Each band hands the driver a fresh copy, as it takes a writable pointer and a change made on
    // one band must not reach the next.
    Draw([this, drawEscape, code, bytes](LONG, LONG) {
      std::vector<uint8_t> copy = *bytes;
      drawEscape(surface_, code, nullptr, nullptr, static_cast<ULONG>(copy.size()), copy.empty() ? nullptr : copy.data());
      return true;
    });
  }
  return answer;
}

}  // namespace zkeng
