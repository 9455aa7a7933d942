// The engine's rendering on bitmaps of 1, 4, 8, 16, 24 and 32 bits: block
// transfers (scaled and mirrored through pixman), path fills and strokes
// (rasterised by cairo into a coverage mask), paint and erase. Every
// operation works on pixel values of the destination's format and ends in
// the raster-operation routine of engrop.h.
#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/engobj.h"
#include "platform/engine/engrop.h"
#include "platform/engine/engraster.h"
#include "rw/checked.h"

namespace zkeng {

namespace {

constexpr LONG kTile = 2048;
// A one-to-one blit's tile holds at most this many pixels: its source and
// mask are read into a word a pixel (1 MB each), where a whole 2048-square
// tile of a band-wide string's mask took 16.
constexpr LONG kPlainTilePixels = 1 << 18;

}  // namespace

bool ClipInterval(double ax, double ay, double dx, double dy, double x0, double y0, double x1,
                  double y1, double& t0, double& t1) {
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
  }
  return t0 <= t1;
}

RECTL PathPixelBounds(PATHOBJ* path, LONG lead, LONG trail) {
  RECTFX b{};
  PATHOBJ_vGetBounds(path, &b);
  auto at = [](FIX v, LONG d) {
    return static_cast<LONG>(std::clamp<int64_t>((int64_t{v} >> 4) + d, INT32_MIN / 2,
                                                 INT32_MAX / 2));
  };
  return RECTL{at(b.xLeft, -lead), at(b.yTop, -lead), at(b.xRight, trail), at(b.yBottom, trail)};
}

bool MakeView(const SURFOBJ* so, View& v) {
  ZKEngSurface* s = FindSurfaceObject(so);
  if (!s || !s->base) return false;
  v.bits = BitmapFormatBits(so->iBitmapFormat);
  v.w = so->sizlBitmap.cx;
  v.h = so->sizlBitmap.cy;
  const size_t row = RowBytes(so->iBitmapFormat, v.w);
  if (!v.bits || !row || v.h <= 0) return false;
  v.delta = so->lDelta;
  if (static_cast<size_t>(std::abs(int64_t{v.delta})) < row) return false;
  // Every row must lie in the buffer the surface was made with, whatever the
  // fields now say.
  const auto first = reinterpret_cast<intptr_t>(so->pvScan0) - reinterpret_cast<intptr_t>(s->base);
  const int64_t last = first + int64_t{v.delta} * (v.h - 1);
  if (!rw::FitsIn(first, row, s->size) || !rw::FitsIn(last, row, s->size)) return false;
  v.scan0 = s->base + first;
  return true;
}

uint32_t View::Get(LONG x, LONG y) const {
  const uint8_t* row = scan0 + int64_t{delta} * y;
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4;
    case 8: return row[x];
    case 16: return row[2 * x] | (uint32_t{row[2 * x + 1]} << 8);
    case 24: {
      const uint8_t* p = row + 3 * int64_t{x};
      return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
    default: {
      const uint8_t* p = row + 4 * int64_t{x};
      return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
  }
}

void View::Put(LONG x, LONG y, uint32_t v) const {
  uint8_t* row = scan0 + int64_t{delta} * y;
  switch (bits) {
    case 1: {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<uint8_t>((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      break;
    }
    case 4: {
      uint8_t& b = row[x >> 1];
      b = static_cast<uint8_t>((x & 1) ? (b & 0xF0) | (v & 0xF) : (b & 0x0F) | ((v & 0xF) << 4));
      break;
    }
    case 8: row[x] = static_cast<uint8_t>(v); break;
    case 16:
      row[2 * x] = static_cast<uint8_t>(v);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      break;
    case 24: {
      uint8_t* p = row + 3 * int64_t{x};
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    }
    default: {
      uint8_t* p = row + 4 * int64_t{x};
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
      break;
    }
  }
}

uint32_t View::Mask() const { return bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << bits) - 1; }

void View::Fill(LONG y, LONG x0, LONG x1, uint32_t v) const {
  if (x0 >= x1) return;
  uint8_t* row = scan0 + int64_t{delta} * y;
  const size_t n = static_cast<size_t>(x1 - x0);
  switch (bits) {
    case 1: {
      const uint8_t fill = (v & 1) ? 0xFF : 0x00;
      LONG x = x0;
      // The partial bytes at either end keep their other pixels.
      for (; x < x1 && (x & 7); ++x) Put(x, y, v);
      const LONG whole = (x1 - x) / 8;
      if (whole > 0) std::memset(row + (x >> 3), fill, static_cast<size_t>(whole));
      for (x += whole * 8; x < x1; ++x) Put(x, y, v);
      return;
    }
    case 8: std::memset(row + x0, static_cast<int>(v & 0xFF), n); return;
    case 24: {
      uint8_t* p = row + 3 * int64_t{x0};
      const uint8_t b0 = static_cast<uint8_t>(v), b1 = static_cast<uint8_t>(v >> 8), b2 = static_cast<uint8_t>(v >> 16);
      if (b0 == b1 && b1 == b2) {
        std::memset(p, b0, 3 * n);
        return;
      }
      for (size_t i = 0; i < n; ++i, p += 3) {
        p[0] = b0;
        p[1] = b1;
        p[2] = b2;
      }
      return;
    }
    default:
      for (LONG x = x0; x < x1; ++x) Put(x, y, v);
      return;
  }
}

bool ClipRegion(CLIPOBJ* clip, const RECTL& bound, std::vector<RECTL>& out) {
  out.clear();
  if (!clip || clip->iDComplexity == DC_TRIVIAL) {
    if (!Empty(bound)) out.push_back(bound);
    return true;
  }
  const RECTL b = Intersect(clip->rclBounds, bound);
  if (clip->iDComplexity == DC_RECT) {
    if (!Empty(b)) out.push_back(b);
    return true;
  }
  ZKEngClip* c = FindClip(clip);
  if (!c || clip->iDComplexity != DC_COMPLEX) return false;
  for (const RECTL& r : c->rects) {
    const RECTL i = Intersect(r, b);
    if (!Empty(i)) out.push_back(i);
  }
  return true;
}

RECTL LayoutBounds(CLIPOBJ* clip, const RECTL& bound, const std::vector<RECTL>& region) {
  if (!clip || clip->iDComplexity == DC_TRIVIAL || !(clip->fjOptions & OC_BANK_CLIP)) return Bounds(region);
  std::vector<RECTL> whole;
  if (!ClipRegion(clip, bound, whole) || whole.empty()) return Bounds(region);
  return Bounds(whole);
}

bool BrushSource::Set(BRUSHOBJ* brush, const POINTL* origin) {
  org = origin ? *origin : POINTL{0, 0};
  if (!brush) return false;
  if (brush->iSolidColor != 0xFFFFFFFF) {
    solid = true;
    color = brush->iSolidColor;
    return true;
  }
  Brush* b = FindBrush(brush);
  if (!b) return false;
  solid = false;
  if (b->hatch < HS_DDI_MAX) {
    hatch = b->hatch;
    hatchCell = std::clamp<LONG>(b->hatchCell, 1, 64);
    fore = b->fore;
    back = b->back;
    return true;
  }
  if (!b->pattern || !MakeView(b->pattern, pattern)) return false;
  xlate = b->xlate;
  return true;
}

uint32_t BrushSource::At(LONG x, LONG y) const {
  if (solid) return color;
  const int64_t px = int64_t{x} - org.x;
  const int64_t py = int64_t{y} - org.y;
  if (hatch < HS_DDI_MAX) {
    const int64_t period = int64_t{8} * hatchCell;
    const int64_t hx = (((px % period) + period) % period) / hatchCell;
    const int64_t hy = (((py % period) + period) % period) / hatchCell;
    // The hatch images the back ends send as patterns (rows top down,
    // leftmost pixel in the high bit, a 0 bit a line), by engine style.
    static constexpr uint8_t kRows[HS_DDI_MAX][8] = {
        {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // horizontal
        {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F},  // vertical
        {0x3F, 0x9F, 0xCF, 0xE7, 0xF3, 0xF9, 0xFC, 0x7E},  // forward diagonal
        {0xFC, 0xF9, 0xF3, 0xE7, 0xCF, 0x9F, 0x3F, 0x7E},  // backward diagonal
        {0x00, 0x00, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F},  // cross
        {0x27, 0x8F, 0x8F, 0x27, 0x72, 0xF8, 0xF8, 0x72},  // diagonal cross
    };
    const bool on = ((kRows[hatch][hy] >> (7 - hx)) & 1) == 0;
    return on ? fore : back;
  }
  const LONG tx = static_cast<LONG>(((px % pattern.w) + pattern.w) % pattern.w);
  const LONG ty = static_cast<LONG>(((py % pattern.h) + pattern.h) % pattern.h);
  const uint32_t v = pattern.Get(tx, ty);
  return xlate ? TranslateColor(*xlate, v) : v;
}

namespace {

// The first x in [x, end) whose coverage bit (the top bit of its byte)
// equals want: eight pixels a step, the first match from the lowest set
// bit of the word's top bits.
template <bool want>
LONG FindCoverage(const uint8_t* row, LONG x, LONG end) {
  static_assert(std::endian::native == std::endian::little, "the first pixel is the word's low byte");
  constexpr uint64_t kTop = 0x8080808080808080ull;
  // Long blank stretches (the most of a stroke's box) 32 pixels a step.
  while (x + 32 <= end) {
    uint64_t w[4];
    std::memcpy(w, row + x, sizeof w);
    const uint64_t any = want ? (w[0] | w[1] | w[2] | w[3]) : ~(w[0] & w[1] & w[2] & w[3]);
    if (any & kTop) break;
    x += 32;
  }
  while (x + 8 <= end) {
    uint64_t w;
    std::memcpy(&w, row + x, 8);
    const uint64_t hit = (want ? w : ~w) & kTop;
    if (hit != 0) return x + static_cast<LONG>(std::countr_zero(hit) / 8);
    x += 8;
  }
  while (x < end && (row[x] >= 128) != want) ++x;
  return x;
}

}  // namespace

LONG NextCovered(const uint8_t* row, LONG x, LONG end) { return FindCoverage<true>(row, x, end); }

LONG NextUncovered(const uint8_t* row, LONG x, LONG end) { return FindCoverage<false>(row, x, end); }

void NearestScale::SetOn(pixman_image* image) const {
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = m[0];
  t.matrix[0][2] = m[1];
  t.matrix[1][1] = m[2];
  t.matrix[1][2] = m[3];
  pixman_image_set_transform(image, &t);
  pixman_image_set_filter(image, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_repeat(image, PIXMAN_REPEAT_PAD);
}

namespace {

// The source index pixman's nearest filter takes for position v (the
// transformed pixel centre, 16.16) with padded edges.
inline LONG SampleIndex(int64_t v, LONG size) {
  return static_cast<LONG>(std::clamp<int64_t>((v - 1) >> 16, 0, size - 1));
}

// Where pixel centre k lands under x' = scale x + offset, rounded as
// pixman rounds the low half of its product.
inline int64_t MapCentre(int64_t k, int32_t scale, int32_t offset) {
  return int64_t{scale} * k + offset + ((int64_t{scale} * 0x8000 + 0x8000) >> 16);
}

}  // namespace

bool NearestScale::Draw(uint8_t* out, LONG outStride, int outBytes, LONG sx, LONG sy, LONG dx, LONG dy,
                        LONG w, LONG h) const {
  if (w <= 0 || h <= 0 || inW <= 0 || inH <= 0) return true;
  // pixman keeps positions in 32 bits: beyond that it would draw otherwise.
  constexpr int64_t kHeld = int64_t{1} << 30;
  for (int64_t v : {MapCentre(sx, m[0], m[1]), MapCentre(int64_t{sx} + w, m[0], m[1]),
                    MapCentre(sy, m[2], m[3]), MapCentre(int64_t{sy} + h, m[2], m[3])}) {
    if (v <= -kHeld || v >= kHeld) return false;
  }
  thread_local std::vector<LONG> columns;
  columns.resize(static_cast<size_t>(w));
  for (LONG i = 0; i < w; ++i) columns[static_cast<size_t>(i)] = SampleIndex(MapCentre(int64_t{sx} + i, m[0], m[1]), inW);
  LONG previous = -1;
  const uint8_t* previousRow = nullptr;
  const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(outBytes);
  for (LONG j = 0; j < h; ++j) {
    const LONG source = SampleIndex(MapCentre(int64_t{sy} + j, m[2], m[3]), inH);
    uint8_t* to = out + int64_t{outStride} * (dy + j) + int64_t{dx} * outBytes;
    // An enlarged image repeats its rows: a repeated one is copied whole.
    if (source == previous) {
      std::memcpy(to, previousRow, rowBytes);
      continue;
    }
    const uint8_t* from = in + int64_t{inStride} * source;
    if (outBytes == 1) {
      for (LONG i = 0; i < w; ++i) to[i] = from[static_cast<size_t>(columns[static_cast<size_t>(i)]) * inBytes];
    } else {
      for (LONG i = 0; i < w; ++i) {
        const uint8_t* v = from + static_cast<size_t>(columns[static_cast<size_t>(i)]) * inBytes;
        to[3 * i] = v[0];
        to[3 * i + 1] = v[1];
        to[3 * i + 2] = v[2];
      }
    }
    previous = source;
    previousRow = to;
  }
  return true;
}

namespace {

// Values of a source (translated to the destination's pixels) for the tile
// of the destination, scaled from the source rectangle onto the destination
// rectangle by pixman's nearest-pixel filter. Mirrored destinations
// (right < left, bottom < top) flip the image.
// Where a scaled source goes straight into the destination: its pixman
// format, when the destination's rows are ones pixman can address.
pixman_format_code_t DirectFormat(const View& dst) {
  const bool addressable = dst.delta > 0 && dst.delta % 4 == 0 && reinterpret_cast<uintptr_t>(dst.scan0) % 4 == 0;
  if (!addressable) return pixman_format_code_t(0);
  switch (dst.bits) {
    case 8: return PIXMAN_a8;
    case 24: return PIXMAN_r8g8b8;  // blue first in memory, as the view's pixels
    case 32: return PIXMAN_a8r8g8b8;
    default: return pixman_format_code_t(0);
  }
}

// Source rows read as translated values. The depth is settled once a
// row, not once a pixel; a source of up to 8 bits a pixel translates
// through a table of its values made once, and deeper ones keep the last
// answer, as images repeat their colours.
class RowReader {
 public:
  RowReader(const View& src, const Xlate* xlate, size_t pixels) : src_(src), xlate_(xlate) {
    const size_t count = src.bits == 1 || src.bits == 4 || src.bits == 8 ? size_t{1} << src.bits : 0;
    // Only worth it when the read is larger than the table.
    if (count && xlate && pixels >= 4 * count) {
      table_.resize(count);
      for (uint32_t i = 0; i < count; ++i) table_[i] = TranslateColor(*xlate, i);
    }
  }

  // n values of row y from x on into out.
  template <typename T>
  void Read(LONG x, LONG y, LONG n, T* out) const {
    const uint8_t* row = src_.scan0 + int64_t{src_.delta} * y;
    switch (src_.bits) {
      case 1: return Each(n, out, [row, x](LONG i) { return uint32_t{(row[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1u}; });
      case 4:
        return Each(n, out, [row, x](LONG i) {
          const LONG p = x + i;
          return uint32_t{(p & 1) ? row[p >> 1] & 0xFu : uint32_t{row[p >> 1]} >> 4};
        });
      case 8: return Each(n, out, [row, x](LONG i) { return uint32_t{row[x + i]}; });
      case 16:
        return Each(n, out, [row, x](LONG i) {
          const uint8_t* p = row + 2 * int64_t{x + i};
          return p[0] | (uint32_t{p[1]} << 8);
        });
      case 24:
        // Colours greyed by a conversion of the destination's: whole rows
        // at once, as the device's grey raster stages would turn them.
        if (xlate_ && xlate_->gray && table_.empty()) return GreyRow(row + 3 * int64_t{x}, n, out);
        return Each(n, out, [row, x](LONG i) {
          const uint8_t* p = row + 3 * int64_t{x + i};
          return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
        });
      default:
        return Each(n, out, [row, x](LONG i) {
          const uint8_t* p = row + 4 * int64_t{x + i};
          return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
        });
    }
  }

 private:
  template <typename T, typename Get>
  void Each(LONG n, T* out, Get get) const {
    if (!xlate_) {
      for (LONG i = 0; i < n; ++i) out[i] = static_cast<T>(get(i));
    } else if (!table_.empty()) {
      const uint32_t* table = table_.data();
      for (LONG i = 0; i < n; ++i) out[i] = static_cast<T>(table[get(i)]);
    } else {
      for (LONG i = 0; i < n; ++i) {
        const uint32_t v = get(i);
        if (!known_ || v != lastIn_) {
          lastIn_ = v;
          lastOut_ = TranslateColor(*xlate_, v);
          known_ = true;
        }
        out[i] = static_cast<T>(lastOut_);
      }
    }
  }

  // Stored blue, green, red unless the source's palette says red first.
  void GreyRow(const uint8_t* p, LONG n, uint8_t* out) const {
    xlate_->gray->ConvertRow(p, out, static_cast<uint32_t>(n),
                             xlate_->srcMode == PAL_RGB ? GGrayConversion::kRGB : GGrayConversion::kBGR);
  }
  void GreyRow(const uint8_t* p, LONG n, uint32_t* out) const {
    thread_local std::vector<uint8_t> levels;
    levels.resize(static_cast<size_t>(n));
    GreyRow(p, n, levels.data());
    for (LONG i = 0; i < n; ++i) out[i] = levels[static_cast<size_t>(i)];
  }

  const View& src_;
  const Xlate* xlate_;
  std::vector<uint32_t> table_;
  mutable bool known_ = false;
  mutable uint32_t lastIn_ = 0;
  mutable uint32_t lastOut_ = 0;
};

// The source values a scaled tile reaches, the thread's. Kept between
// blits only up to 256 KB: a picture's tiles on a shrunk page reach more of
// its pixels than they cover, and a megabyte or more kept from one picture
// stayed resident for the rest of the job.
std::vector<uint32_t>& ScaledValues() {
  thread_local std::vector<uint32_t> values;
  return values;
}

void LetLargeScaledValuesGo() {
  constexpr size_t kKeptValues = size_t{64} << 10;
  std::vector<uint32_t>& values = ScaledValues();
  if (values.capacity() > kKeptValues) std::vector<uint32_t>().swap(values);
}

// A scaled source sampled by pixman's nearest-pixel filter onto the tile
// of the destination rectangle: into out (one value a pixel, the tile's
// size) or, with direct given (a format from DirectFormat), straight into
// the clip rectangles of the destination bitmap. Mirrored destinations
// (right < left, bottom < top) flip the image.
bool SampleScaled(const View& src, const Xlate* xlate, const RECTL& srcRect, const RECTL& dst,
                  bool mirrorX, bool mirrorY, const RECTL& tile, std::vector<uint32_t>& out,
                  pixman_format_code_t direct = pixman_format_code_t(0), const View* into = nullptr,
                  const std::vector<RECTL>* region = nullptr) {
  const LONG dw = dst.right - dst.left;
  const LONG dh = dst.bottom - dst.top;
  const LONG sw = srcRect.right - srcRect.left;
  const LONG sh = srcRect.bottom - srcRect.top;
  const LONG tw = tile.right - tile.left;
  const LONG th = tile.bottom - tile.top;
  const double ax = static_cast<double>(sw) / dw;
  const double ay = static_cast<double>(sh) / dh;
  // The source pixels the tile can reach, with a pixel to spare.
  auto reach = [](double a, LONG from, LONG to, LONG size, bool mirror, LONG& lo, LONG& hi) {
    double s0 = a * from;
    double s1 = a * to;
    if (mirror) {
      s0 = size - a * to;
      s1 = size - a * from;
    }
    lo = std::max<LONG>(0, static_cast<LONG>(std::floor(s0)) - 1);
    hi = std::min<LONG>(size, static_cast<LONG>(std::ceil(s1)) + 1);
  };
  LONG x0, x1, y0, y1;
  reach(ax, tile.left - dst.left, tile.right - dst.left, sw, mirrorX, x0, x1);
  reach(ay, tile.top - dst.top, tile.bottom - dst.top, sh, mirrorY, y0, y1);
  if (x1 <= x0 || y1 <= y0) return false;
  const LONG tileX0 = x0, tileY0 = y0;
  // Drawn straight into clip rectangles, only the source pixels those reach
  // (with the same pixel to spare) are read and held: a tile laid out over
  // a whole band and drawn a strip at a time holds its strip's values only,
  // not the whole tile's (megabytes for a picture on a shrunk page). The
  // positions still come from the tile's corner.
  if (direct && region) {
    RECTL need{};
    for (const RECTL& r0 : *region) {
      const RECTL r = Intersect(r0, tile);
      if (Empty(r)) continue;
      need = Empty(need) ? r
                         : RECTL{std::min(need.left, r.left), std::min(need.top, r.top),
                                 std::max(need.right, r.right), std::max(need.bottom, r.bottom)};
    }
    if (Empty(need)) return true;
    LONG lo, hi;
    reach(ax, need.left - dst.left, need.right - dst.left, sw, mirrorX, lo, hi);
    x0 = std::max(x0, lo);
    x1 = std::min(x1, hi);
    reach(ay, need.top - dst.top, need.bottom - dst.top, sh, mirrorY, lo, hi);
    y0 = std::max(y0, lo);
    y1 = std::min(y1, hi);
    if (x1 <= x0 || y1 <= y0) return true;
  }
  const LONG cw = x1 - x0;
  const LONG ch = y1 - y0;
  // An 8-bit destination takes its values as one byte each.
  const bool bytes = direct == PIXMAN_a8;
  // A source of the destination's own pixels is sampled where it lies.
  const bool inPlace = direct == PIXMAN_r8g8b8 && src.bits == 24 &&
                       (!xlate || (xlate->table.empty() && (xlate->xo.flXlate & XO_TRIVIAL) && !xlate->gray));
  const LONG valueStride = bytes ? (cw + 3) / 4 * 4 : cw * 4;
  // Every value the sampling reads is written first: the thread's buffer
  // is kept from tile to tile, so a large photograph takes no fresh pages.
  std::vector<uint32_t>& values = ScaledValues();
  auto readValues = [&] {
    if (values.size() < static_cast<size_t>(valueStride / 4) * ch) {
      values.resize(static_cast<size_t>(valueStride / 4) * ch);
    }
    auto* valueBytes = reinterpret_cast<uint8_t*>(values.data());
    const RowReader reader(src, xlate, static_cast<size_t>(cw) * static_cast<size_t>(ch));
    for (LONG y = 0; y < ch; ++y) {
      const LONG sx = srcRect.left + x0;
      const LONG sy = srcRect.top + y0 + y;
      if (bytes) {
        reader.Read(sx, sy, cw, valueBytes + static_cast<size_t>(y) * valueStride);
      } else {
        reader.Read(sx, sy, cw, values.data() + static_cast<size_t>(y) * cw);
      }
    }
  };
  if (!inPlace) readValues();
  // Destination pixel (i, j) of the tile maps to source pixel
  // ax * (i + tile.left - dst.left) - x0 (mirrored: sw - that - x0),
  // placed from the tile's reach and moved by whole pixels to what is held,
  // so that every position is the one the whole tile's would be.
  const double bx =
      mirrorX ? sw - ax * (tile.left - dst.left) - tileX0 : ax * (tile.left - dst.left) - tileX0;
  const double by =
      mirrorY ? sh - ay * (tile.top - dst.top) - tileY0 : ay * (tile.top - dst.top) - tileY0;
  NearestScale scale;
  if (inPlace) {
    scale.in = src.scan0 + int64_t{src.delta} * (srcRect.top + y0) + 3 * int64_t{srcRect.left + x0};
    scale.inStride = src.delta;
    scale.inBytes = 3;
  } else {
    scale.in = reinterpret_cast<const uint8_t*>(values.data());
    scale.inStride = valueStride;
    scale.inBytes = bytes ? 1 : 4;
  }
  scale.inW = cw;
  scale.inH = ch;
  scale.m[0] = pixman_double_to_fixed(mirrorX ? -ax : ax);
  scale.m[1] = pixman_double_to_fixed(bx) - static_cast<pixman_fixed_t>((x0 - tileX0) * 0x10000);
  scale.m[2] = pixman_double_to_fixed(mirrorY ? -ay : ay);
  scale.m[3] = pixman_double_to_fixed(by) - static_cast<pixman_fixed_t>((y0 - tileY0) * 0x10000);
  if (direct && (direct == PIXMAN_a8 || direct == PIXMAN_r8g8b8)) {
    // The plain scales the bands take, sampled here as pixman would, rows
    // at a time.
    bool drawn = true;
    for (const RECTL& r0 : *region) {
      const RECTL r = Intersect(r0, tile);
      if (Empty(r)) continue;
      drawn = scale.Draw(into->scan0, into->delta, bytes ? 1 : 3, r.left - tile.left, r.top - tile.top, r.left,
                         r.top, r.right - r.left, r.bottom - r.top);
      if (!drawn) break;
    }
    if (drawn) return true;
  }
  if (inPlace) readValues();
  pixman_image_t* in =
      pixman_image_create_bits(bytes ? PIXMAN_a8 : PIXMAN_a8r8g8b8, cw, ch, values.data(), valueStride);
  pixman_image_t* target = nullptr;
  if (direct) {
    target = pixman_image_create_bits(direct, into->w, into->h, reinterpret_cast<uint32_t*>(into->scan0), into->delta);
  } else {
    // Every value is written by the composite: no need to clear them first.
    out.resize(static_cast<size_t>(tw) * th);
    target = pixman_image_create_bits(PIXMAN_a8r8g8b8, tw, th, out.data(), tw * 4);
  }
  if (!in || !target) {
    if (in) pixman_image_unref(in);
    if (target) pixman_image_unref(target);
    return false;
  }
  scale.SetOn(in);
  if (direct) {
    // Each clip rectangle samples the tile's positions it covers.
    for (const RECTL& r0 : *region) {
      const RECTL r = Intersect(r0, tile);
      if (Empty(r)) continue;
      pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, target, r.left - tile.left, r.top - tile.top, 0, 0,
                               r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
  } else {
    pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, target, 0, 0, 0, 0, 0, 0, tw, th);
  }
  pixman_image_unref(in);
  pixman_image_unref(target);
  return true;
}

bool SampleSource(const View& src, const Xlate* xlate, const RECTL& srcRect, const RECTL& dst,
                  bool mirrorX, bool mirrorY, const RECTL& tile, std::vector<uint32_t>& out) {
  if (srcRect.right - srcRect.left == dst.right - dst.left && srcRect.bottom - srcRect.top == dst.bottom - dst.top &&
      !mirrorX && !mirrorY) {
    // One to one: no scaling to ask of pixman.
    const LONG tw = tile.right - tile.left;
    const LONG th = tile.bottom - tile.top;
    out.resize(static_cast<size_t>(tw) * th);
    const RowReader reader(src, xlate, out.size());
    for (LONG y = 0; y < th; ++y) {
      const LONG sy = srcRect.top + (tile.top - dst.top) + y;
      reader.Read(srcRect.left + (tile.left - dst.left), sy, tw, out.data() + static_cast<size_t>(y) * tw);
    }
    return true;
  }
  return SampleScaled(src, xlate, srcRect, dst, mirrorX, mirrorY, tile, out);
}

bool ForeignXlate(const XLATEOBJ& xo, Xlate& out) {
  out.xo = xo;
  if ((xo.flXlate & XO_TRIVIAL) || !xo.pulXlate || !xo.cEntries) {
    out.xo.flXlate = XO_TRIVIAL;
    return true;
  }
  if (xo.cEntries > 65536) return false;
  out.table.assign(xo.pulXlate, xo.pulXlate + xo.cEntries);
  return true;
}

// A surface painted through a mix with a brush: its pixels, the brush and
// the visible region, checked once for the call.
struct MixPaint {
  View dst;
  uint8_t rop = 0;
  uint32_t pixel = 0;
  BrushSource pattern;
  std::vector<RECTL> region;

  bool Start(const std::string& who, SURFOBJ* so, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* origin,
             MIX mix) {
    if (!MakeView(so, dst)) {
      Refuse((who + ": destination is not a bitmap the engine made, or is inconsistent").c_str());
      return false;
    }
    MarkChanged(so);
    rop = MixToRop3(mix & 0xFF);
    pixel = dst.Mask();
    if (RopUsesPattern(rop) && !pattern.Set(brush, origin)) {
      Refuse((who + ": no usable brush").c_str());
      return false;
    }
    if (!ClipRegion(clip, RECTL{0, 0, dst.w, dst.h}, region)) {
      Refuse((who + ": unknown clip").c_str());
      return false;
    }
    return true;
  }

  void Paint(LONG x, LONG y) const {
    dst.Put(x, y, Rop3(rop, pattern.At(x, y), 0, dst.Get(x, y)) & pixel);
  }

  // Pixels x0 to x1 (exclusive) of row y; a solid brush copied, or a
  // mix that ignores the destination, fills the run at once.
  void PaintRun(LONG x0, LONG x1, LONG y) const {
    if (pattern.solid && !RopUsesDestination(rop)) {
      dst.Fill(y, x0, x1, Rop3(rop, pattern.color, 0, 0) & pixel);
      return;
    }
    if (!RopUsesDestination(rop)) {
      if (const PatternRow* line = Row(x0, y)) {
        // The row of the brush repeats every period across.
        LONG k = line->phase;
        uint8_t* row = dst.scan0 + int64_t{dst.delta} * y;
        if (dst.bits == 8) {
          for (LONG x = x0; x < x1;) {
            const LONG n = std::min(period_ - k, x1 - x);
            std::memcpy(row + x, line->bytes + k, static_cast<size_t>(n));
            x += n;
            k = 0;
          }
          return;
        }
        if (dst.bits == 24) {
          for (uint8_t* p = row + 3 * int64_t{x0}; p < row + 3 * int64_t{x1}; p += 3) {
            p[0] = static_cast<uint8_t>(line->values[k]);
            p[1] = static_cast<uint8_t>(line->values[k] >> 8);
            p[2] = static_cast<uint8_t>(line->values[k] >> 16);
            if (++k == period_) k = 0;
          }
          return;
        }
        for (LONG x = x0; x < x1; ++x) {
          dst.Put(x, y, line->values[k]);
          if (++k == period_) k = 0;
        }
        return;
      }
      for (LONG x = x0; x < x1; ++x) dst.Put(x, y, Rop3(rop, pattern.At(x, y), 0, 0) & pixel);
      return;
    }
    for (LONG x = x0; x < x1; ++x) Paint(x, y);
  }

 private:
  // A row of a patterned brush through a mix that ignores the
  // destination: one period of values (bytes too), and where x0 falls in
  // it.
  struct PatternRow {
    const uint32_t* values;
    const uint8_t* bytes;
    LONG phase;
  };

  // The brush's row at y, worked out the first time a row of the pattern
  // comes up (the runs of a fill come row after row, over and over the
  // same few pattern rows); nothing where the pattern is too large to
  // keep.
  const PatternRow* Row(LONG x0, LONG y) const {
    constexpr int64_t kMostValues = int64_t{1} << 16;
    if (period_ == 0) {
      const bool hatched = pattern.hatch < HS_DDI_MAX;
      period_ = hatched ? 8 * pattern.hatchCell : pattern.pattern.w;
      rowPeriod_ = hatched ? 8 * pattern.hatchCell : pattern.pattern.h;
      if (period_ <= 0 || rowPeriod_ <= 0 || int64_t{period_} * rowPeriod_ > kMostValues) {
        period_ = -1;
      } else {
        values_.resize(static_cast<size_t>(period_) * rowPeriod_);
        bytes_.resize(values_.size());
        worked_.assign(static_cast<size_t>(rowPeriod_), 0);
      }
    }
    if (period_ < 0) return nullptr;
    const auto place = [](LONG v, LONG origin, LONG p) {
      const int64_t d = (int64_t{v} - origin) % p;
      return static_cast<LONG>(d < 0 ? d + p : d);
    };
    const LONG ky = place(y, pattern.org.y, rowPeriod_);
    const LONG kx = place(x0, pattern.org.x, period_);
    uint32_t* values = values_.data() + static_cast<size_t>(ky) * period_;
    uint8_t* bytes = bytes_.data() + static_cast<size_t>(ky) * period_;
    if (!worked_[static_cast<size_t>(ky)]) {
      // The period that holds x0 (a bitmap's columns are far from the
      // end of the numbers).
      const LONG start = x0 - kx;
      for (LONG k = 0; k < period_; ++k) {
        values[k] = Rop3(rop, pattern.At(start + k, y), 0, 0) & pixel;
        bytes[k] = static_cast<uint8_t>(values[k]);
      }
      worked_[static_cast<size_t>(ky)] = 1;
    }
    row_ = PatternRow{values, bytes, kx};
    return &row_;
  }

  mutable LONG period_ = 0, rowPeriod_ = 0;
  mutable std::vector<uint32_t> values_;
  mutable std::vector<uint8_t> bytes_;
  mutable std::vector<uint8_t> worked_;
  mutable PatternRow row_{};
};


struct BlitArgs {
  SURFOBJ* dst;
  SURFOBJ* src;
  SURFOBJ* mask;
  CLIPOBJ* clip;
  XLATEOBJ* xlate;
  RECTL dstRect;  // as given: may be mirrored
  RECTL srcRect;
  POINTL maskPoint;
  BRUSHOBJ* brush;
  POINTL* brushOrigin;
  ROP4 rop;
};

BOOL BlitPieces(const BlitArgs& a) {
  View dst;
  if (!MakeView(a.dst, dst)) {
    Refuse("engine blit: destination is not a bitmap the engine made, or is inconsistent");
    return FALSE;
  }
  MarkChanged(a.dst);
  uint8_t fg = static_cast<uint8_t>(a.rop);
  uint8_t bg = static_cast<uint8_t>(a.rop >> 8);
  if (!a.mask) bg = fg;
  const bool useSource = RopUsesSource(fg) || RopUsesSource(bg);
  const bool usePattern = RopUsesPattern(fg) || RopUsesPattern(bg);
  View src, mask;
  if (useSource && (!a.src || !MakeView(a.src, src))) {
    Refuse("engine blit: missing or inconsistent source");
    return FALSE;
  }
  if (a.mask && (!MakeView(a.mask, mask) || mask.bits != 1)) {
    Refuse("engine blit: mask is not a 1-bit bitmap");
    return FALSE;
  }
  const Xlate* xlate = a.xlate && useSource ? FindXlate(a.xlate) : nullptr;
  Xlate foreign;
  if (a.xlate && useSource && !xlate) {
    // A translation the driver filled in itself: its table is taken, with
    // its indices checked against the entries it has.
    if (!ForeignXlate(*a.xlate, foreign)) {
      Refuse("engine blit: a colour translation of the driver's that cannot be read");
      return FALSE;
    }
    xlate = &foreign;
  }
  BrushSource pattern;
  if (usePattern && !pattern.Set(a.brush, a.brushOrigin)) {
    Refuse("engine blit: the operation needs a brush");
    return FALSE;
  }
  const bool mirrorX = a.dstRect.right < a.dstRect.left;
  const bool mirrorY = a.dstRect.bottom < a.dstRect.top;
  const RECTL d{std::min(a.dstRect.left, a.dstRect.right), std::min(a.dstRect.top, a.dstRect.bottom),
                std::max(a.dstRect.left, a.dstRect.right), std::max(a.dstRect.top, a.dstRect.bottom)};
  if (Empty(d)) return TRUE;
  if (!WithinLimit(d, a.maskPoint) || !WithinLimit(a.srcRect)) {
    Refuse("engine blit: rectangle beyond the engine's coordinates");
    return FALSE;
  }
  RECTL s = a.srcRect;
  if (useSource) {
    if (s.left > s.right) std::swap(s.left, s.right);
    if (s.top > s.bottom) std::swap(s.top, s.bottom);
    if (Empty(s) || s.left < 0 || s.top < 0 || s.right > src.w || s.bottom > src.h ||
        s.right - s.left >= 0x8000 || s.bottom - s.top >= 0x8000) {
      Refuse("engine blit: source rectangle outside the source");
      return FALSE;
    }
  }
  RECTL m{a.maskPoint.x, a.maskPoint.y, a.maskPoint.x + (d.right - d.left),
          a.maskPoint.y + (d.bottom - d.top)};
  if (a.mask) {
    if (m.left < 0 || m.top < 0 || m.right > mask.w || m.bottom > mask.h) {
      Refuse("engine blit: mask rectangle outside the mask");
      return FALSE;
    }
  }
  std::vector<RECTL> region;
  if (!ClipRegion(a.clip, Intersect(d, RECTL{0, 0, dst.w, dst.h}), region)) {
    Refuse("engine blit: unknown clip");
    return FALSE;
  }
  // A plain copy between bitmaps of one byte-aligned format moves rows.
  const bool identity = !xlate || (xlate->table.empty() && (xlate->xo.flXlate & XO_TRIVIAL));
  if (fg == 0xCC && !a.mask && identity && src.bits == dst.bits && src.bits % 8 == 0 && !mirrorX &&
      !mirrorY && s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top) {
    const size_t bytes = dst.bits / 8;
    // Within one bitmap, a copy downwards runs from the bottom row up.
    const bool upwards = a.src == a.dst && s.top < d.top;
    for (const RECTL& r : region) {
      for (LONG i = 0; i < r.bottom - r.top; ++i) {
        const LONG y = upwards ? r.bottom - 1 - i : r.top + i;
        const uint8_t* from = src.scan0 + int64_t{src.delta} * (s.top + y - d.top) +
                              bytes * static_cast<size_t>(s.left + r.left - d.left);
        uint8_t* to = dst.scan0 + int64_t{dst.delta} * y + bytes * static_cast<size_t>(r.left);
        std::memmove(to, from, bytes * static_cast<size_t>(r.right - r.left));
      }
    }
    return TRUE;
  }
  if (fg == 0xCC && !a.mask && dst.bits == 8 && a.src != a.dst && !mirrorX && !mirrorY &&
      s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top) {
    // A plain copy onto bytes (a grey band): the source's rows translated
    // straight into the destination's.
    const RowReader reader(src, xlate, static_cast<size_t>(d.right - d.left) * static_cast<size_t>(d.bottom - d.top));
    for (const RECTL& r : region) {
      for (LONG y = r.top; y < r.bottom; ++y) {
        reader.Read(s.left + r.left - d.left, s.top + y - d.top, r.right - r.left,
                    dst.scan0 + int64_t{dst.delta} * y + r.left);
      }
    }
    return TRUE;
  }
  const uint32_t pixel = dst.Mask();
  if (!useSource && !a.mask && !RopUsesDestination(fg)) {
    // A brush (or none) onto pixels it replaces: runs a row at a time.
    MixPaint paint;
    paint.dst = dst;
    paint.rop = fg;
    paint.pixel = pixel;
    paint.pattern = pattern;
    for (const RECTL& r : region) {
      for (LONG y = r.top; y < r.bottom; ++y) paint.PaintRun(r.left, r.right, y);
    }
    return TRUE;
  }
  // Only the visible part is worked, however large the rectangle; tiles
  // are laid out over what the clip leaves of it (a band's, past the
  // bitmap's rows when the bitmap holds a strip of the band).
  const RECTL vis = LayoutBounds(a.clip, d, region);
  // A scaled plain copy: pixman samples the source into the destination.
  const bool scaled = mirrorX || mirrorY || s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top;
  const pixman_format_code_t direct =
      fg == 0xCC && !a.mask && scaled ? DirectFormat(dst) : pixman_format_code_t(0);
  std::vector<uint32_t> sv, mv;
  // Scaled tiles stay whole squares: pixman's steps then start where they
  // always did.
  const LONG tileRows =
      scaled ? kTile : std::max<LONG>(1, kPlainTilePixels / std::max<LONG>(1, std::min(kTile, vis.right - vis.left)));
  for (LONG ty = vis.top; ty < vis.bottom; ty += tileRows) {
    for (LONG tx = vis.left; tx < vis.right; tx += kTile) {
      const RECTL tile{tx, ty, std::min(vis.right, tx + kTile), std::min(vis.bottom, ty + tileRows)};
      bool touched = false;
      for (const RECTL& r : region) touched = touched || !Empty(Intersect(r, tile));
      if (!touched) continue;
      if (direct != pixman_format_code_t(0)) {
        if (!SampleScaled(src, xlate, s, d, mirrorX, mirrorY, tile, sv, direct, &dst, &region)) {
          Refuse("engine blit: the source cannot be sampled");
          return FALSE;
        }
        continue;
      }
      if ((useSource && !SampleSource(src, xlate, s, d, mirrorX, mirrorY, tile, sv)) ||
          (a.mask && !SampleSource(mask, nullptr, m, d, false, false, tile, mv))) {
        Refuse("engine blit: the source cannot be sampled");
        return FALSE;
      }
      const LONG tw = tile.right - tile.left;
      for (const RECTL& r0 : region) {
        const RECTL r = Intersect(r0, tile);
        for (LONG y = r.top; y < r.bottom; ++y) {
          for (LONG x = r.left; x < r.right; ++x) {
            const size_t k = static_cast<size_t>(y - tile.top) * tw + (x - tile.left);
            const uint32_t sval = useSource ? sv[k] : 0;
            const uint32_t pval = usePattern ? pattern.At(x, y) : 0;
            const bool mbit = a.mask ? (mv[k] & 1) : true;
            dst.Put(x, y, Rop3(mbit ? fg : bg, pval, sval, dst.Get(x, y)) & pixel);
          }
        }
      }
    }
  }
  return TRUE;
}

BOOL Blit(const BlitArgs& a) {
  const BOOL done = BlitPieces(a);
  LetLargeScaledValuesGo();
  return done;
}

// ---- paths through cairo -----------------------------------------------------

// Beyond this distance (pixels) from the tile cairo's fixed point would not
// hold a point; such paths are flattened and cut to a guard rectangle first.
constexpr double kSafe = 1 << 21;
constexpr double kGuard = 1024;

struct Pt {
  double x, y;
};

using Polyline = std::vector<Pt>;

void Flatten(Path& path, double shift, std::vector<Polyline>& figures, std::vector<bool>& closed) {
  Pt cur{0, 0};
  for (const PathRecord& r : path.records) {
    if (r.points.empty()) continue;
    size_t i = 0;
    if (r.flags & PD_BEGINSUBPATH) {
      figures.emplace_back();
      closed.push_back(false);
      cur = Pt{r.points[0].x / 16.0 + shift, r.points[0].y / 16.0 + shift};
      figures.back().push_back(cur);
      i = 1;
    }
    if (figures.empty()) {
      figures.emplace_back(1, cur);
      closed.push_back(false);
    }
    Polyline& f = figures.back();
    if (r.flags & PD_BEZIERS) {
      for (; i + 2 < r.points.size(); i += 3) {
        const Pt p1{r.points[i].x / 16.0 + shift, r.points[i].y / 16.0 + shift};
        const Pt p2{r.points[i + 1].x / 16.0 + shift, r.points[i + 1].y / 16.0 + shift};
        const Pt p3{r.points[i + 2].x / 16.0 + shift, r.points[i + 2].y / 16.0 + shift};
        constexpr int kSteps = 32;
        for (int k = 1; k <= kSteps; ++k) {
          const double t = static_cast<double>(k) / kSteps;
          const double u = 1 - t;
          f.push_back(Pt{u * u * u * cur.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                         u * u * u * cur.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
        }
        cur = p3;
      }
    } else {
      for (; i < r.points.size(); ++i) {
        cur = Pt{r.points[i].x / 16.0 + shift, r.points[i].y / 16.0 + shift};
        f.push_back(cur);
      }
    }
    if (r.flags & PD_CLOSEFIGURE) closed.back() = true;
  }
}

// Sutherland-Hodgman against one edge of the guard rectangle.
Polyline ClipEdge(const Polyline& in, int edge, double v) {
  Polyline out;
  auto inside = [&](const Pt& p) {
    switch (edge) {
      case 0: return p.x >= v;
      case 1: return p.x <= v;
      case 2: return p.y >= v;
      default: return p.y <= v;
    }
  };
  auto cross = [&](const Pt& a, const Pt& b) {
    const double t = edge < 2 ? (v - a.x) / (b.x - a.x) : (v - a.y) / (b.y - a.y);
    return Pt{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  };
  for (size_t i = 0; i < in.size(); ++i) {
    const Pt& a = in[i];
    const Pt& b = in[(i + 1) % in.size()];
    if (inside(b)) {
      if (!inside(a)) out.push_back(cross(a, b));
      out.push_back(b);
    } else if (inside(a)) {
      out.push_back(cross(a, b));
    }
  }
  return out;
}

// Liang-Barsky: the part of segment a-b inside the guard, if any.
bool ClipSegment(Pt& a, Pt& b, double x0, double y0, double x1, double y1) {
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  if (!ClipInterval(a.x, a.y, dx, dy, x0, y0, x1, y1, t0, t1)) return false;
  const Pt na{a.x + dx * t0, a.y + dy * t0};
  const Pt nb{a.x + dx * t1, a.y + dy * t1};
  a = na;
  b = nb;
  return true;
}

bool NearTile(Path& path, const RECTL& tile) {
  for (const PathRecord& r : path.records) {
    for (const POINTFIX& p : r.points) {
      if (std::fabs(p.x / 16.0 - tile.left) > kSafe || std::fabs(p.y / 16.0 - tile.top) > kSafe) {
        return false;
      }
    }
  }
  return true;
}

// Puts the path into cairo in tile coordinates (pixels, shifted by shift).
void EmitPath(cairo_t* cr, Path& path, const RECTL& tile, double shift, bool forStroke,
              double margin) {
  cairo_new_path(cr);
  const double ox = tile.left, oy = tile.top;
  if (NearTile(path, tile)) {
    for (const PathRecord& r : path.records) {
      size_t i = 0;
      auto X = [&](size_t k) { return r.points[k].x / 16.0 + shift - ox; };
      auto Y = [&](size_t k) { return r.points[k].y / 16.0 + shift - oy; };
      if (r.points.empty()) continue;
      if ((r.flags & PD_BEGINSUBPATH) || !cairo_has_current_point(cr)) {
        cairo_move_to(cr, X(0), Y(0));
        i = 1;
      }
      if (r.flags & PD_BEZIERS) {
        for (; i + 2 < r.points.size(); i += 3) {
          cairo_curve_to(cr, X(i), Y(i), X(i + 1), Y(i + 1), X(i + 2), Y(i + 2));
        }
      } else {
        for (; i < r.points.size(); ++i) cairo_line_to(cr, X(i), Y(i));
      }
      if (r.flags & PD_CLOSEFIGURE) cairo_close_path(cr);
    }
    return;
  }
  std::vector<Polyline> figures;
  std::vector<bool> closed;
  Flatten(path, shift, figures, closed);
  const double x0 = tile.left - kGuard - margin, y0 = tile.top - kGuard - margin;
  const double x1 = tile.right + kGuard + margin, y1 = tile.bottom + kGuard + margin;
  for (size_t f = 0; f < figures.size(); ++f) {
    Polyline& poly = figures[f];
    if (!forStroke) {
      poly = ClipEdge(poly, 0, x0);
      poly = ClipEdge(poly, 1, x1);
      poly = ClipEdge(poly, 2, y0);
      poly = ClipEdge(poly, 3, y1);
      for (size_t i = 0; i < poly.size(); ++i) {
        (i ? cairo_line_to : cairo_move_to)(cr, poly[i].x - ox, poly[i].y - oy);
      }
      if (!poly.empty()) cairo_close_path(cr);
      continue;
    }
    const size_t n = poly.size();
    const size_t segments = closed[f] ? n : (n ? n - 1 : 0);
    for (size_t i = 0; i < segments; ++i) {
      Pt a = poly[i], b = poly[(i + 1) % n];
      if (!ClipSegment(a, b, x0, y0, x1, y1)) continue;
      cairo_move_to(cr, a.x - ox, a.y - oy);
      cairo_line_to(cr, b.x - ox, b.y - oy);
    }
  }
}

constexpr double kMaxPen = 1e6;
constexpr double kMaxDashes = 1e6;

// The work for one piece of a stroke (a segment, or a dash of one) is about
// the pen's extent across it, within the tile: a stroke whose pieces would
// sweep more than this many times what the tile can show (at least this
// many pixels) is not drawn.
constexpr double kStrokeSweep = 4;
constexpr double kLeastSweptArea = 1 << 20;

// The length of the current path's outline (curves by their control
// polygons, which are never shorter); its drawn pieces go to segments.
double PathLength(cairo_t* cr, double& segments) {
  cairo_path_t* path = cairo_copy_path(cr);
  double length = 0, x = 0, y = 0;
  segments = 0;
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* d = &path->data[i];
    if (d->header.type != CAIRO_PATH_MOVE_TO) ++segments;
    const int points = d->header.type == CAIRO_PATH_CURVE_TO ? 3
                       : d->header.type == CAIRO_PATH_CLOSE_PATH ? 0 : 1;
    for (int k = 1; k <= points; ++k) {
      if (d->header.type != CAIRO_PATH_MOVE_TO) length += std::hypot(d[k].point.x - x, d[k].point.y - y);
      x = d[k].point.x;
      y = d[k].point.y;
    }
  }
  cairo_path_destroy(path);
  return length;
}

}  // namespace

std::vector<uint8_t>& CoverageScratch() {
  thread_local std::vector<uint8_t> mask;
  return mask;
}

LONG CoverageRows(LONG width) {
  const int64_t stride = std::max<int64_t>(4, (static_cast<int64_t>(width) + 3) / 4 * 4);
  return static_cast<LONG>(std::max<int64_t>(1, kCoverageBytes / stride));
}

bool PathCoverage(PATHOBJ* po, const RECTL& tile, LONG top, LONG bottom, const PathStyle& style,
                  std::vector<uint8_t>& mask, int& stride) {
  Path* path = FindPath(po);
  if (!path) return false;
  const LONG tw = tile.right - tile.left;
  const LONG th = tile.bottom - tile.top;
  top = std::max(top, tile.top);
  bottom = std::min(bottom, tile.bottom);
  if (bottom <= top) return false;
  stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, tw);
  if (stride <= 0) return false;
  mask.assign(static_cast<size_t>(stride) * (bottom - top), 0);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(mask.data(), CAIRO_FORMAT_A8, tw,
                                                                 bottom - top, stride);
  // The path stays placed against the tile's corner (so that the rows
  // come out as those of the whole tile would); the mask holds some rows.
  if (top != tile.top) cairo_surface_set_device_offset(surface, 0, -static_cast<double>(top - tile.top));
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  if (!style.stroke) {
    EmitPath(cr, *path, tile, 0.0, false, 0.0);
    cairo_set_fill_rule(cr, style.fillMode == FP_WINDINGMODE ? CAIRO_FILL_RULE_WINDING
                                                              : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  } else {
    // Lines run through pixel centres.
    const LINEATTRS* la = style.attrs;
    const bool geometric = la && (la->fl & LA_GEOMETRIC);
    double width = geometric ? static_cast<double>(la->elWidth.e) : 1.0;
    if (!std::isfinite(width) || width <= 0) width = 1.0;
    width = std::min(width, 65536.0);
    EmitPath(cr, *path, tile, 0.5, true, width * 4);
    cairo_matrix_t pen;
    cairo_matrix_init_identity(&pen);
    if (geometric && style.xform) {
      XFORML m{};
      XFORMOBJ_iGetXform(style.xform, &m);
      cairo_matrix_init(&pen, static_cast<double>(m.eM11), static_cast<double>(m.eM12),
                        static_cast<double>(m.eM21), static_cast<double>(m.eM22), 0, 0);
      cairo_matrix_t test = pen;
      if (cairo_matrix_invert(&test) != CAIRO_STATUS_SUCCESS) cairo_matrix_init_identity(&pen);
    }
    // Lines so wide, or dashes so fine, that cairo's numbers or time would
    // run away are not drawn.
    const double t = pen.xx * pen.xx + pen.yx * pen.yx + pen.xy * pen.xy + pen.yy * pen.yy;
    const double det = pen.xx * pen.yy - pen.yx * pen.xy;
    const double disc = std::sqrt(std::max(0.0, t * t - 4 * det * det));
    const double most = std::sqrt((t + disc) / 2);
    const double least = std::sqrt(std::max(0.0, (t - disc) / 2));
    if (!std::isfinite(most) || width * most > kMaxPen) {
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      return false;
    }
    double segments = 0;
    const double length = PathLength(cr, segments);
    cairo_set_matrix(cr, &pen);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, !geometric ? CAIRO_LINE_CAP_BUTT
                           : la->iEndCap == ENDCAP_ROUND ? CAIRO_LINE_CAP_ROUND
                           : la->iEndCap == ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                          : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, !geometric ? CAIRO_LINE_JOIN_MITER
                            : la->iJoin == JOIN_ROUND ? CAIRO_LINE_JOIN_ROUND
                            : la->iJoin == JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                      : CAIRO_LINE_JOIN_MITER);
    if (geometric) cairo_set_miter_limit(cr, std::max(1.0, static_cast<double>(la->eMiterLimit)));
    std::vector<double> dashes;
    if (la && (la->fl & LA_ALTERNATE)) {
      dashes = {1.0, 1.0};
    } else if (la && la->cstyle && la->pstyle && la->cstyle <= 64) {
      for (ULONG i = 0; i < la->cstyle; ++i) {
        const double v = geometric ? static_cast<double>(la->pstyle[i].e) : la->pstyle[i].l;
        dashes.push_back(std::isfinite(v) ? std::clamp(v, 0.0, 65536.0) : 0.0);
      }
      if (la->fl & LA_STARTGAP) std::rotate(dashes.begin(), dashes.end() - 1, dashes.end());
    }
    double total = 0;
    for (double v : dashes) total += v;
    double pieces = segments;
    if (total > 0) {
      if (!(total * least > 0) || length / (total * least) > kMaxDashes) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return false;
      }
      pieces += length / (total * least) * static_cast<double>(dashes.size());
      cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0.0);
    }
    // Width and dashes are bounded apart above; together they must still
    // fit what the stroke can cover here.
    const double area = std::max(static_cast<double>(tw) * th, kLeastSweptArea);
    const double across = std::min(width * most, std::hypot(double(tw), double(th))) + 1;
    if (pieces * across > kStrokeSweep * area) {
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      return false;
    }
    cairo_stroke(cr);
  }
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return ok;
}

namespace {

// How far, in pixels, a stroke may reach beyond its path's points: half
// the pen (scaled by the pen's transform) times the longest miter, and a
// few pixels for rounding. Very large answers mean "do not bound".
double StrokeReach(const PathStyle& style, bool joins) {
  const LINEATTRS* la = style.attrs;
  if (!la || !(la->fl & LA_GEOMETRIC)) return 3.0;
  double width = static_cast<double>(la->elWidth.e);
  if (!std::isfinite(width) || width <= 0) width = 1.0;
  double scale = 1.0;
  if (style.xform) {
    XFORML m{};
    XFORMOBJ_iGetXform(style.xform, &m);
    // The Frobenius norm is at least the transform's largest stretch.
    const double a = static_cast<double>(m.eM11), b = static_cast<double>(m.eM12);
    const double c = static_cast<double>(m.eM21), d = static_cast<double>(m.eM22);
    scale = std::sqrt(a * a + b * b + c * c + d * d);
    if (!std::isfinite(scale)) return 1e9;
    scale = std::max(scale, 1.0);
  }
  double miter = static_cast<double>(la->eMiterLimit);
  if (!std::isfinite(miter)) return 1e9;
  // Only a mitred joint reaches past half the pen (a square cap's corner
  // reaches half the pen times the square root of two).
  miter = joins && la->iJoin == JOIN_MITER ? std::max(miter, 1.5) : 1.5;
  const double reach = width * scale * miter / 2 + 3.0;
  return std::isfinite(reach) ? reach : 1e9;
}

// Whether a stroke of the path has joints: a figure of more than one
// segment, or a closed one.
bool HasJoins(const Path& path) {
  size_t segments = 0;
  for (const PathRecord& r : path.records) {
    if (r.flags & PD_BEGINSUBPATH) segments = 0;
    const size_t points = r.points.size() - ((r.flags & PD_BEGINSUBPATH) && !r.points.empty() ? 1 : 0);
    segments += (r.flags & PD_BEZIERS) ? points / 3 : points;
    if (segments > 1 || (r.flags & PD_CLOSEFIGURE)) return true;
  }
  return false;
}

}  // namespace

RECTL StrokePixelBounds(PATHOBJ* path, const PathStyle& style) {
  const Path* p = FindPath(path);
  const double reach = p ? StrokeReach(style, HasJoins(*p)) : 1e9;
  if (reach >= 1e6) return RECTL{-kLimit, -kLimit, kLimit, kLimit};
  const LONG m = static_cast<LONG>(std::ceil(reach));
  return PathPixelBounds(path, m, m + 2);
}

namespace {

// The tiles (kStrokeTile square, on area's grid) of area that a stroke
// reaching reach pixels beyond its segments can touch, when they are few:
// a thin frame round a page touches a sliver of its bounds. False (use the
// whole area) when most tiles are reached or the path is too long to test.
constexpr LONG kStrokeTile = 256;
bool StrokeTiles(const Path& path, const RECTL& area, double reach, std::vector<RECTL>& tiles) {
  const int64_t gw = (int64_t{area.right} - area.left + kStrokeTile - 1) / kStrokeTile;
  const int64_t gh = (int64_t{area.bottom} - area.top + kStrokeTile - 1) / kStrokeTile;
  if (gw * gh < 8 || gw * gh > (1 << 16)) return false;
  size_t points = 0;
  for (const PathRecord& r : path.records) points += r.points.size();
  if (points > 4096) return false;
  std::vector<uint8_t> reached(static_cast<size_t>(gw * gh), 0);
  // Marks the tiles under the box of a segment's points, widened by reach.
  auto mark = [&](double x0, double y0, double x1, double y1) {
    auto cell = [](double v, LONG from, int64_t cells) {
      return std::clamp<int64_t>(static_cast<int64_t>(std::floor((v - from) / kStrokeTile)), 0, cells - 1);
    };
    const int64_t c0 = cell(x0 - reach, area.left, gw), c1 = cell(x1 + reach, area.left, gw);
    const int64_t r0 = cell(y0 - reach, area.top, gh), r1 = cell(y1 + reach, area.top, gh);
    for (int64_t r = r0; r <= r1; ++r) std::fill_n(reached.begin() + r * gw + c0, c1 - c0 + 1, uint8_t{1});
  };
  // Every segment, and the closing one of each figure (its end back to its
  // start); a curve lies inside the box of its control points.
  double cx = 0, cy = 0, sx = 0, sy = 0;
  bool open = false;
  for (const PathRecord& r : path.records) {
    if (r.points.empty()) continue;
    size_t i = 0;
    if ((r.flags & PD_BEGINSUBPATH) || !open) {
      if (open) mark(std::min(sx, cx), std::min(sy, cy), std::max(sx, cx), std::max(sy, cy));
      cx = sx = r.points[0].x / 16.0;
      cy = sy = r.points[0].y / 16.0;
      mark(cx, cy, cx, cy);
      open = true;
      i = 1;
    }
    const size_t step = (r.flags & PD_BEZIERS) ? 3 : 1;
    for (; i + step <= r.points.size(); i += step) {
      double x0 = cx, y0 = cy, x1 = cx, y1 = cy;
      for (size_t k = i; k < i + step; ++k) {
        cx = r.points[k].x / 16.0;
        cy = r.points[k].y / 16.0;
        x0 = std::min(x0, cx);
        y0 = std::min(y0, cy);
        x1 = std::max(x1, cx);
        y1 = std::max(y1, cy);
      }
      mark(x0, y0, x1, y1);
    }
  }
  if (open) mark(std::min(sx, cx), std::min(sy, cy), std::max(sx, cx), std::max(sy, cy));
  const auto count = std::count(reached.begin(), reached.end(), uint8_t{1});
  if (count * 2 > gw * gh) return false;
  tiles.clear();
  for (int64_t r = 0; r < gh; ++r) {
    for (int64_t c = 0; c < gw; ++c) {
      if (!reached[static_cast<size_t>(r * gw + c)]) continue;
      const LONG tx = area.left + static_cast<LONG>(c) * kStrokeTile;
      const LONG ty = area.top + static_cast<LONG>(r) * kStrokeTile;
      tiles.push_back(RECTL{tx, ty, std::min(area.right, tx + kStrokeTile), std::min(area.bottom, ty + kStrokeTile)});
    }
  }
  return true;
}

BOOL DrawPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* origin, MIX mix,
              const PathStyle& style) {
  MixPaint paint;
  if (!paint.Start("engine path", so, clip, brush, origin, mix)) return FALSE;
  if (!FindPath(po)) {
    Refuse("engine path: not a path");
    return FALSE;
  }
  const std::vector<RECTL>& region = paint.region;
  if (region.empty()) return TRUE;
  // Tiles are laid out over what the clip leaves (a band's, past the
  // bitmap's rows when the bitmap holds a strip of the band); only those
  // that reach the bitmap's region are worked.
  const RECTL written = Bounds(region);
  RECTL area = clip ? LayoutBounds(clip, clip->rclBounds, region) : written;
  // Fills reach no further than the path's bounds, strokes no further than
  // the pen's reach beyond them.
  const double reach = style.stroke ? StrokeReach(style, HasJoins(*FindPath(po))) : 0.0;
  if (reach < 1e6) {
    const LONG m = static_cast<LONG>(std::ceil(reach));
    area = Intersect(area, PathPixelBounds(po, m, m + 2));
    if (Empty(area)) return TRUE;
  }
  std::vector<RECTL> tiles;
  if (!(style.stroke && reach < 1e6 && StrokeTiles(*FindPath(po), area, reach, tiles))) {
    for (LONG ty = area.top; ty < area.bottom; ty += kTile) {
      for (LONG tx = area.left; tx < area.right; tx += kTile) {
        tiles.push_back(RECTL{tx, ty, std::min(area.right, tx + kTile), std::min(area.bottom, ty + kTile)});
      }
    }
  }
  std::vector<uint8_t>& mask = CoverageScratch();
  for (const RECTL& tile : tiles) {
    const RECTL rows = Intersect(tile, written);
    if (Empty(rows)) continue;
    const LONG step = CoverageRows(tile.right - tile.left);
    for (LONG top = rows.top; top < rows.bottom; top += step) {
      const RECTL part{tile.left, top, tile.right, std::min(rows.bottom, top + step)};
      int stride = 0;
      if (!PathCoverage(po, tile, part.top, part.bottom, style, mask, stride)) {
        Refuse("engine path: the path cannot be rasterised (pen or dashes out of range)");
        return FALSE;
      }
      for (const RECTL& r0 : region) {
        const RECTL r = Intersect(r0, part);
        for (LONG y = r.top; y < r.bottom; ++y) {
          const uint8_t* row = mask.data() + static_cast<size_t>(y - part.top) * stride;
          // Runs of covered pixels, in the tile's columns; uncovered
          // stretches are passed over a word at a time.
          const LONG right = r.right - tile.left;
          LONG x = r.left - tile.left;
          while (x < right) {
            x = NextCovered(row, x, right);
            if (x >= right) break;
            const LONG end = NextUncovered(row, x + 1, right);
            paint.PaintRun(tile.left + x, tile.left + end, y);
            x = end;
          }
        }
      }
    }
  }
  return TRUE;
}

}  // namespace

}  // namespace zkeng

using namespace zkeng;

BOOL EngBitBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
               RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* brush,
               POINTL* brushOrigin, ROP4 rop) {
  if (!dstRect) {
    Refuse("EngBitBlt: no destination rectangle");
    return FALSE;
  }
  RECTL d = *dstRect;
  if (d.left > d.right) std::swap(d.left, d.right);
  if (d.top > d.bottom) std::swap(d.top, d.bottom);
  const POINTL sp = srcPoint ? *srcPoint : POINTL{0, 0};
  if (!WithinLimit(d, sp)) {
    Refuse("EngBitBlt: rectangle beyond the engine's coordinates");
    return FALSE;
  }
  const RECTL s{sp.x, sp.y, sp.x + (d.right - d.left), sp.y + (d.bottom - d.top)};
  return Blit(BlitArgs{dst, src, mask, clip, xlate, d, s, maskPoint ? *maskPoint : POINTL{0, 0},
                       brush, brushOrigin, rop});
}

BOOL EngCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dstRect,
                 POINTL* srcPoint) {
  return EngBitBlt(dst, src, nullptr, clip, xlate, dstRect, srcPoint, nullptr, nullptr, nullptr,
                   0xCCCC);
}

BOOL EngStretchBltROP(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                      COLORADJUSTMENT*, POINTL*, RECTL* dstRect, RECTL* srcRect,
                      POINTL* maskPoint, ULONG, BRUSHOBJ* brush, ROP4 rop) {
  if (!dstRect || !srcRect) {
    Refuse("EngStretchBlt: no rectangles");
    return FALSE;
  }
  RECTL s = *srcRect;
  bool flipX = false, flipY = false;
  if (s.left > s.right) {
    std::swap(s.left, s.right);
    flipX = true;
  }
  if (s.top > s.bottom) {
    std::swap(s.top, s.bottom);
    flipY = true;
  }
  // A mirrored source mirrors the picture as a mirrored destination does.
  RECTL d = *dstRect;
  if (flipX) std::swap(d.left, d.right);
  if (flipY) std::swap(d.top, d.bottom);
  return Blit(BlitArgs{dst, src, mask, clip, xlate, d, s, maskPoint ? *maskPoint : POINTL{0, 0},
                       brush, nullptr, rop});
}

BOOL EngStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                   COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect, RECTL* srcRect,
                   POINTL* maskPoint, ULONG mode) {
  return EngStretchBltROP(dst, src, mask, clip, xlate, adjustment, htOrigin, dstRect, srcRect,
                          maskPoint, mode, nullptr, mask ? 0xAACC : 0xCCCC);
}

BOOL EngFillPath(SURFOBJ* dst, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin,
                 MIX mix, FLONG options) {
  PathStyle style;
  style.fillMode = options & FP_WINDINGMODE ? FP_WINDINGMODE : FP_ALTERNATEMODE;
  return DrawPath(dst, path, clip, brush, brushOrigin, mix, style);
}

BOOL EngStrokePath(SURFOBJ* dst, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush,
                   POINTL* brushOrigin, LINEATTRS* attrs, MIX mix) {
  PathStyle style;
  style.stroke = true;
  style.attrs = attrs;
  style.xform = xform;
  return DrawPath(dst, path, clip, brush, brushOrigin, mix, style);
}

BOOL EngStrokeAndFillPath(SURFOBJ* dst, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform,
                          BRUSHOBJ* stroke, LINEATTRS* attrs, BRUSHOBJ* fill,
                          POINTL* brushOrigin, MIX mix, FLONG options) {
  return EngFillPath(dst, path, clip, fill, brushOrigin, mix, options) &&
                 EngStrokePath(dst, path, clip, xform, stroke, brushOrigin, attrs, mix)
             ? TRUE
             : FALSE;
}

BOOL EngPaint(SURFOBJ* dst, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix) {
  MixPaint paint;
  if (!paint.Start("EngPaint", dst, clip, brush, brushOrigin, mix)) return FALSE;
  for (const RECTL& r : paint.region) {
    for (LONG y = r.top; y < r.bottom; ++y) paint.PaintRun(r.left, r.right, y);
  }
  return TRUE;
}

BOOL EngEraseSurface(SURFOBJ* surface, RECTL* rect, ULONG color) {
  View v;
  if (!MakeView(surface, v) || !rect) {
    Refuse("EngEraseSurface: not a bitmap the engine made, or no rectangle");
    return FALSE;
  }
  MarkChanged(surface);
  const RECTL r = Intersect(*rect, RECTL{0, 0, v.w, v.h});
  const uint32_t value = color & v.Mask();
  for (LONG y = r.top; y < r.bottom; ++y) v.Fill(y, r.left, r.right, value);
  return TRUE;
}
