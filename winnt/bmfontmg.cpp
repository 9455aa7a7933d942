/*
 * Turns an engine font's glyphs into 1-bit images with rows padded to 32 bits, thickens them when
 * bold has to be simulated, and keeps the results in a cache that can be written to an archive and
 * read back. A request tries the cache first; on a miss the engine's image is copied, swept along
 * two offset vectors if bold is wanted, stored and returned with a box giving its place and size.
 * The cache key is the glyph code alone, so one manager has to serve one combination of font,
 * angle, height, scale and boldness.
 */
#include "winnt/bmfontmg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "config/gpoint.h"
#include "persist/fieldmem.h"
#include "platform/engine/ddi.h"
#include "rw/kmreal.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GBitmapGlyphCacheNode, GBitmapGlyphCacheNode::kClassId, "GBitmapGlyphCacheNode")
RW_DEFINE_COLLECTABLE(GBitmapFontManagerNT, GBitmapFontManagerNT::kClassId, "GBitmapFontManagerNT")

namespace {

// 33 pixels give (33 + 31) / 32 * 4 = 8 bytes.
uint32_t RowBytesOf(uint64_t width) { return static_cast<uint32_t>((width + 31) / 32 * 4); }

// Rounded to the nearest whole number, halves away from zero.
int32_t Step(int32_t i, int32_t v, int32_t g) {
  // Doubling turns half a step into the whole number g: i = 1, v = 3, g = 2 gives (6 + 2) / 4 = 2,
  // and v = -3 gives -2. g must be above zero and i not negative, since the sign of v alone picks
  // the branch.
  const int64_t twice = int64_t{2} * i * v;
  return static_cast<int32_t>(v >= 0 ? (twice + g) / (int64_t{2} * g) : (twice - g) / (int64_t{2} * g));
}

}  // namespace

// ---- the cache node ---------------------------------------------------------

GBitmapGlyphCacheNode::GBitmapGlyphCacheNode(GByteBuffer* image, const GGlyphBox& box)
    : GGlyphCacheNode(image, nullptr),
      left_(box.left),
      top_(box.top),
      rowWidth_(box.rowWidth),
      height_(box.height) {}

bool GBitmapGlyphCacheNode::IsKindOf(RWClassID id) const {
  return id == kClassId || GGlyphCacheNode::IsKindOf(id);
}

bool GBitmapGlyphCacheNode::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != ClassId() || !MPersistentObject::IsEqualTo(other)) return false;
  const auto* b = static_cast<const GBitmapGlyphCacheNode*>(other);
  return left_ == b->left_ && top_ == b->top_ && rowWidth_ == b->rowWidth_ && height_ == b->height_ &&
         GetDataLength() == b->GetDataLength() &&
         (GetDataLength() == 0 || std::memcmp(DataBytes(), b->DataBytes(), GetDataLength()) == 0);
}

void GBitmapGlyphCacheNode::GetBox(GGlyphBox* box) const {
  box->left = left_;
  box->top = top_;
  box->rowWidth = rowWidth_;
  box->height = height_;
}

// Answers 0 for a box without rows, with a row width that is not a non-zero multiple of 32, or
// over the size limit. A box of 64 by 10 gives 64 / 8 * 10 = 80.
uint64_t GBitmapGlyphCacheNode::ImageBytes(const GGlyphBox& box) {
  if (box.rowWidth == 0 || box.rowWidth % 32 != 0 || box.height == 0) return 0;
  const uint64_t bytes = uint64_t{box.rowWidth} / 8 * box.height;
  return bytes <= kMaxGlyphImageBytes ? bytes : 0;
}

ZK_DEFINE_STORED_FIELDS(GBitmapGlyphCacheNode, GGlyphCacheNode)

template <class Ar>
void GBitmapGlyphCacheNode::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) {
    // Another version leaves the box unread: the image would have none.
    if constexpr (Ar::kReading) ar.Refuse(RWMSG_STREAM);
    return;
  }
  if constexpr (Ar::kReading) {
    // Read into a local box first, so that a failed read or a refused record leaves the node's own
    // fields as they were.
    GGlyphBox box;
    if (!ar(box.left, box.top, box.rowWidth, box.height)) return;
    // The box must describe the image exactly; an empty glyph has neither.
    const bool empty = GetDataLength() == 0 && box.rowWidth == 0 && box.height == 0;
    if (!empty && ImageBytes(box) != GetDataLength()) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    left_ = box.left;
    top_ = box.top;
    rowWidth_ = box.rowWidth;
    height_ = box.height;
  } else {
    ar(left_, top_, rowWidth_, height_);
  }
}

// ---- the manager ------------------------------------------------------------

GBitmapFontManager::GBitmapFontManager(const GBitmapFontManager& other)
    : MPersistentObject(other), cache_(other.cache_ ? new GGlyphCache(*other.cache_) : nullptr) {}

// The manager owns its cache; the copy constructor clones it, so two managers do not delete the
// same one.
GBitmapFontManager::~GBitmapFontManager() { delete cache_; }

bool GBitmapFontManager::IsKindOf(RWClassID id) const { return id == kKindId || MPersistentObject::IsKindOf(id); }

bool GBitmapFontManager::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != ClassId() || !MPersistentObject::IsEqualTo(other)) return false;
  const auto* b = static_cast<const GBitmapFontManager*>(other);
  // Also covers two managers without a cache; past this line a cache on one side only means
  // unequal.
  if (cache_ == b->cache_) return true;
  return cache_ && b->cache_ && cache_->IsEqualTo(b->cache_);
}

ZK_DEFINE_STORED_FIELDS(GBitmapFontManager, MPersistentObject)

template <class Ar>
void GBitmapFontManager::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    const GRestoredMember cache = GOwnedMember(ar, GGlyphCache::kClassId, true);
    // The restored cache takes the place of the one held, which is deleted first. When no object
    // comes back, the present cache stays.
    if (cache.object) {
      delete cache_;
      cache_ = static_cast<GGlyphCache*>(cache.object);
    }
  } else {
    ar.Object(cache_);
  }
}

// Adds src, moved dx pixels right and dy rows up, to what dst holds; negative values move left and
// down. Pixels that leave the bitmap are dropped, not wrapped into the next row. The buffers must
// be separate, or bytes already written would be read again as source.
void GBitmapFontManager::OrShiftedRows(const uint8_t* src, uint8_t* dst, uint32_t rowBytes, uint32_t rows,
                                       int32_t dy, int32_t dx) {
  // Rounds down for negative dx too, which keeps the bit shift within 0 to 7: dx = 11 gives byte 1
  // and bit 3, dx = -3 gives byte -1 and bit 5.
  const int64_t byteShift = dx >= 0 ? dx / 8 : -((-int64_t{dx} + 7) / 8);
  const int bit = static_cast<int>(dx - byteShift * 8);  // 0..7
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t sr = r + dy;
    if (sr < 0 || sr >= rows) continue;
    const uint8_t* s = src + sr * rowBytes;
    uint8_t* d = dst + r * rowBytes;
    for (int64_t j = 0; j < rowBytes; ++j) {
      // A target byte is joined from two source neighbours: with dx = 11, byte 5 takes s[4] >> 3
      // and, in its top bits, the low three bits of s[3].
      const int64_t a = j - byteShift, b = a - 1;
      unsigned v = 0;
      if (a >= 0 && a < rowBytes) v |= static_cast<unsigned>(s[a]) >> bit;
      if (bit && b >= 0 && b < rowBytes) v |= static_cast<unsigned>(s[b]) << (8 - bit);
      d[j] |= static_cast<uint8_t>(v);
    }
  }
}

// Sweeps the image from (0, 0) to (x, y), adding a copy to dst at each step; the longer side sets
// the number of steps. With x = 3 and y = 1 the copies land at (1, 0), (2, 1) and (3, 1). A zero
// vector adds src once, in place.
int32_t GBitmapFontManager::OrAlongLine(uint8_t* src, uint8_t* dst, uint32_t rowBytes, uint32_t rows,
                                        int32_t x, int32_t y, int32_t diagonal) {
  const size_t bytes = size_t{rowBytes} * rows;
  for (size_t i = 0; i < bytes; ++i) dst[i] |= src[i];
  const int32_t g = std::max(std::abs(x), std::abs(y));
  for (int32_t i = 1; i <= g; ++i) {
    const int32_t xi = Step(i, x, g), yi = Step(i, y, g);
    // Copies one diagonal step apart touch thin strokes across their path only at corners and
    // leave holes. An extra copy to the right fills them and is folded into src, so later copies
    // carry it. The returned flag keeps the next sweep from doing it again.
    if (std::abs(xi) == 1 && std::abs(yi) == 1 && !diagonal) {
      OrShiftedRows(src, dst, rowBytes, rows, 0, 1);
      for (size_t k = 0; k < bytes; ++k) src[k] |= dst[k];
      diagonal = 1;
    }
    OrShiftedRows(src, dst, rowBytes, rows, yi, xi);
  }
  return diagonal;
}

// Both work and result must have room for the enlarged image. The result must also come in zeroed:
// it is cleared here only when the glyph has to be moved first, and the sweeps add to it.
int32_t GBitmapFontManager::Embolden(const uint8_t* src, uint32_t width, uint32_t rows, uint8_t* result,
                                     GGlyphBox* box, uint8_t* work, int32_t x1, int32_t y1, int32_t x2,
                                     int32_t y2) {
  const uint32_t newWidth = width + std::abs(x1) + std::abs(x2);
  const uint32_t newRows = rows + std::abs(y1) + std::abs(y2);
  const uint32_t rb = RowBytesOf(newWidth), srb = RowBytesOf(width);
  const size_t bytes = size_t{rb} * newRows;
  uint8_t* a = work;
  uint8_t* b = result;
  std::memset(a, 0, bytes);
  // The spare rows lie above the glyph because a positive y sweeps upwards.
  const uint32_t blank = std::abs(y1) + std::abs(y2);
  for (uint32_t r = 0; r < rows; ++r) std::memcpy(a + size_t{blank + r} * rb, src + size_t{r} * srb, srb);
  auto negative = [](int32_t v) { return v < 0 ? -v : 0; };
  const int32_t left = negative(x1) + negative(x2);
  const int32_t down = negative(y1) + negative(y2);
  const int32_t up = std::max(y1, 0) + std::max(y2, 0);
  // Negative offsets would sweep pixels off the left or bottom edge, so the glyph first moves
  // right and up by their total: x2 = -2 moves it two pixels right. The result buffer serves as
  // scratch and is cleared again.
  if (left || down) {
    std::memset(b, 0, bytes);
    OrShiftedRows(a, b, rb, newRows, down, left);
    std::memcpy(a, b, bytes);
    std::memset(b, 0, bytes);
  }
  // Spare columns on the left and spare rows on top shift the box's corner, so that the original
  // pixels keep their place on the page.
  if (left || up) {
    box->left = Clamp16(int64_t{box->left} - left);
    box->top = Clamp16(int64_t{box->top} + up);
  }
  int32_t diagonal = OrAlongLine(a, b, rb, newRows, x1, y1, 0);
  // The second sweep starts from the first one's outcome, otherwise the corner between the two
  // vectors would stay empty. With (1, 0) and (0, 1) a pixel becomes a 2 by 2 block.
  for (size_t i = 0; i < bytes; ++i) a[i] |= b[i];
  OrAlongLine(a, b, rb, newRows, x2, y2, diagonal);
  return 1;
}

void GBitmapFontManager::BoldOffsets(int32_t height, int16_t* first, int16_t* second) {
  // Cut to whole pixels, but at least 1: height 50 gives 1.495 and so 1, height 101 gives 3.02 and
  // so 3. A zero or negative height also ends at 1.
  auto k = KMTruncToInt32(KMDouble(height) * 0.029909);
  if (k <= 0) k = 1;
  *first = *second = Clamp16(k);
}

void GBitmapFontManager::RotateOffsets(int32_t angle, const int16_t offsets[2], float xScale, float yScale,
                                       int16_t v[4]) {
  const int16_t k = offsets[0], m = offsets[1];
  // Brings the angle into 0 to 359, so -90 counts as 270. Quarter turns only swap and negate the
  // offsets, without the scales.
  switch (((angle % 360) + 360) % 360) {
    case 0: v[0] = k, v[1] = 0, v[2] = 0, v[3] = m; return;
    case 90: v[0] = 0, v[1] = k, v[2] = Clamp16(-m), v[3] = 0; return;
    case 180: v[0] = Clamp16(-k), v[1] = 0, v[2] = 0, v[3] = Clamp16(-m); return;
    case 270: v[0] = 0, v[1] = Clamp16(-k), v[2] = m, v[3] = 0; return;
    default: break;
  }
  // Integer-computed doubles and the shared sine and cosine (kmdouble.h):
  // the same offsets in both libraries.
  const KMDouble a = KMDouble(angle) * 3.14159265358979323846 / 180.0, c = KMCosDouble(a), s = KMSinDouble(a);
  const KMDouble xs = RealExact(xScale), ys = RealExact(yScale);
  // The range is tested before the conversion to an integer; a value that is not finite counts as
  // no offset.
  auto t = [](KMDouble d) {
    if (!d.IsFinite()) return int16_t{0};
    if (d < -32768) return int16_t{-32768};
    if (32767 < d) return int16_t{32767};
    return Clamp16(KMTruncToInt64(d));
  };
  // The first offset follows the turned baseline, the second stands at right angles to it: at 45
  // degrees, with both offsets 2 and scale 1, the vectors are (1, 1) and (-1, 1) after 1.41 is cut
  // down.
  v[0] = t(k * c * xs);
  v[1] = t(k * s * xs);
  v[2] = t(-m * s * ys);
  v[3] = t(m * c * ys);
}

// On success the old image is deleted, so it must come from new[]. On failure the image, box and
// size stay as they were and still describe the plain glyph.
bool GBitmapFontManager::SimulateBold(uint8_t** image, uint32_t width, uint32_t rows, int32_t angle,
                                      float xScale, float yScale, int32_t height, GGlyphBox* box,
                                      uint32_t* size) {
  int16_t k[2];
  BoldOffsets(height, &k[0], &k[1]);
  int16_t v[4];
  RotateOffsets(angle, k, xScale, yScale, v);
  // These sizes must agree with the ones Embolden works out from the same offsets, since it clears
  // and fills both buffers to that extent.
  const uint64_t newWidth = uint64_t{width} + std::abs(v[0]) + std::abs(v[2]);
  const uint64_t newRows = uint64_t{rows} + std::abs(v[1]) + std::abs(v[3]);
  const uint64_t bytes = uint64_t{RowBytesOf(newWidth)} * newRows;
  // The width limit keeps the rounded row width within 16 bits: 65504 stays 65504, but 65505 would
  // become 65536.
  if (!image || !*image || newWidth > UINT16_MAX - 31 || newRows > UINT16_MAX || bytes > kMaxGlyphImageBytes) {
    return false;
  }
  auto* work = new (std::nothrow) uint8_t[bytes]();
  auto* result = new (std::nothrow) uint8_t[bytes]();
  if (!work || !result) {
    delete[] work;
    delete[] result;
    return false;
  }
  Embolden(*image, width, rows, result, box, work, v[0], v[1], v[2], v[3]);
  delete[] work;
  delete[] *image;
  *image = result;
  box->rowWidth = static_cast<uint16_t>((newWidth + 31) / 32 * 32);
  box->height = static_cast<uint16_t>(newRows);
  *size = static_cast<uint32_t>(bytes);
  return true;
}

uint32_t GBitmapFontManager::GetGlyphCount() const { return cache_ ? cache_->GetGlyphCount() : 0; }

void GBitmapFontManager::StoreGlyph(uint16_t code, const uint8_t* image, uint32_t length, const GGlyphBox& box) {
  if (!cache_) cache_ = new GGlyphCache;
  uint8_t* copy = nullptr;
  if (length) {
    copy = new (std::nothrow) uint8_t[length];
    // Without memory for the copy the glyph is simply not cached, and a later request makes it
    // again.
    if (!copy) return;
    std::memcpy(copy, image, length);
  }
  cache_->Put(code, new GBitmapGlyphCacheNode(new GByteBuffer(copy, length, 1), box));
}

bool GBitmapFontManager::FindGlyph(uint16_t code, GByteBuffer** image, GGlyphBox* box) const {
  const GGlyphCacheNode* node = cache_ ? cache_->Get(code) : nullptr;
  // The cache hands out base nodes, so the kind is checked before the cast.
  if (!node || !node->IsKindOf(GBitmapGlyphCacheNode::kClassId)) return false;
  static_cast<const GBitmapGlyphCacheNode*>(node)->GetBox(box);
  *image = node->GetData();
  // Callers ask the buffer for its length at once, so a node without data yields an empty buffer
  // instead of null.
  if (!*image) *image = new GByteBuffer(nullptr, 0, 0);
  return true;
}

bool GBitmapFontManager::FindGlyphBox(uint16_t code, GGlyphBox* box) const {
  const GGlyphCacheNode* node = cache_ ? cache_->Get(code) : nullptr;
  if (!node || !node->IsKindOf(GBitmapGlyphCacheNode::kClassId)) return false;
  static_cast<const GBitmapGlyphCacheNode*>(node)->GetBox(box);
  return true;
}

void GBitmapFontManager::PrepareGlyph(void* font, uint16_t code, int32_t angle, int32_t height, float xScale,
                                      float yScale, int32_t bold) {
  GGlyphBox box;
  GByteBuffer* image = nullptr;
  // Called for its effect on the cache; the returned buffer belongs to the caller and is dropped.
  GetGlyphBitmap(font, code, 1, angle, height, xScale, yScale, &box, &image, bold);
  delete image;
}

// ---- the engine's manager ---------------------------------------------------

bool GBitmapFontManagerNT::IsKindOf(RWClassID id) const {
  return id == kClassId || GBitmapFontManager::IsKindOf(id);
}

namespace {

// The engine's image of a glyph; null when it has none with pixels.
const GLYPHBITS* EngineGlyph(void* font, uint16_t code) {
  // The code serves as the engine's glyph handle without translation. The image found through it
  // stays the engine's and is not freed here.
  HGLYPH glyph = code;
  PVOID data = nullptr;
  if (FONTOBJ_cGetGlyphs(static_cast<FONTOBJ*>(font), FO_GLYPHBITS, 1, &glyph, &data) != 1 || !data) {
    return nullptr;
  }
  const GLYPHBITS* bits = static_cast<const GLYPHDATA*>(data)->gdf.pgb;
  // The signs are tested before the sizes are cast to unsigned. The upper limits let the padded
  // row width and the height fit the box's 16-bit fields.
  if (!bits || bits->sizlBitmap.cx <= 0 || bits->sizlBitmap.cy <= 0 || bits->sizlBitmap.cx > UINT16_MAX - 31 ||
      bits->sizlBitmap.cy > UINT16_MAX ||
      uint64_t{RowBytesOf(static_cast<uint64_t>(bits->sizlBitmap.cx))} * static_cast<uint64_t>(bits->sizlBitmap.cy) >
          kMaxGlyphImageBytes) {
    return nullptr;
  }
  return bits;
}

// A locked top-down 1-bit engine bitmap of the glyph's size.
struct EngineBitmap {
  HSURF bitmap = nullptr;
  SURFOBJ* surface = nullptr;
  explicit EngineBitmap(const GLYPHBITS* bits) {
    const LONG w = bits->sizlBitmap.cx;
    bitmap = EngCreateBitmap(SIZEL{w, bits->sizlBitmap.cy}, static_cast<LONG>(RowBytesOf(static_cast<uint64_t>(w))),
                             BMF_1BPP, BMF_TOPDOWN, nullptr);
    surface = bitmap ? EngLockSurface(bitmap) : nullptr;
  }
  ~EngineBitmap() {
    if (surface) EngUnlockSurface(surface);
    if (bitmap) EngDeleteSurface(bitmap);
  }
  // Users step down from pvScan0 by lDelta taken as unsigned, so a bottom-up surface is turned
  // away.
  bool Ok() const { return surface && surface->lDelta > 0 && surface->pvScan0; }
};

}  // namespace

uint32_t GBitmapFontManagerNT::GetGlyphBitmap(void* font, uint16_t code, int32_t cache, int32_t angle,
                                              int32_t height, float xScale, float yScale, GGlyphBox* box,
                                              GByteBuffer** image, int32_t bold) {
  *image = nullptr;
  if (FindGlyph(code, image, box)) return (*image)->GetLength();
  *box = GGlyphBox{};
  const GLYPHBITS* bits = font ? EngineGlyph(font, code) : nullptr;
  std::unique_ptr<EngineBitmap> bm(bits ? new EngineBitmap(bits) : nullptr);
  if (!bm || !bm->Ok()) {
    // No pixels: an empty image and an all-zero box.
    *image = new (std::nothrow) GByteBuffer(nullptr, 0, 0);
    return 0;
  }
  const LONG w = bits->sizlBitmap.cx, h = bits->sizlBitmap.cy;
  const auto row = static_cast<size_t>(bm->surface->lDelta);
  // The engine packs glyph rows to whole bytes while the bitmap pads them to 32 bits: 20 pixels
  // take 3 bytes there and 4 here, so rows are copied one at a time.
  const size_t srcRow = (static_cast<size_t>(w) + 7) / 8;
  auto* scan = static_cast<uint8_t*>(bm->surface->pvScan0);
  for (LONG y = 0; y < h; ++y) std::memcpy(scan + row * static_cast<size_t>(y), bits->aj + srcRow * static_cast<size_t>(y), srcRow);
  box->left = Clamp16(bits->ptlOrigin.x);
  // The engine counts y downwards and the box upwards. Negating in 64 bits keeps the lowest LONG
  // from overflowing.
  box->top = Clamp16(-int64_t{bits->ptlOrigin.y});
  box->rowWidth = static_cast<uint16_t>(row * 8);
  box->height = static_cast<uint16_t>(h);
  box->width = static_cast<uint16_t>(w);
  auto size = static_cast<uint32_t>(row * static_cast<size_t>(h));
  auto* bytes = new (std::nothrow) uint8_t[size];
  if (!bytes) return 0;
  std::memcpy(bytes, scan, size);
  // The engine's images of a font it simulates bold for are bold already:
  // thickened twice they print heavier than the same request elsewhere.
  if (bold && (static_cast<FONTOBJ*>(font)->flFontType & FO_SIM_BOLD) == 0) {
    SimulateBold(&bytes, static_cast<uint32_t>(w), static_cast<uint32_t>(h), angle, xScale, yScale, height, box, &size);
  }
  // Stored after the thickening, so that a later hit returns the finished image and does not
  // thicken it again.
  if (cache) StoreGlyph(code, bytes, size, *box);
  *image = new (std::nothrow) GByteBuffer(bytes, size, 1);
  // The buffer takes the bytes over; they are freed here only when it could not be made.
  if (!*image) delete[] bytes;
  return size;
}

int32_t GBitmapFontManagerNT::GetGlyphBox(void* font, uint16_t code, GGlyphBox* box) {
  // A cached box includes the growth from simulated bold; one made below describes the engine's
  // image as it is.
  if (FindGlyphBox(code, box)) return 1;
  const GLYPHBITS* bits = font ? EngineGlyph(font, code) : nullptr;
  if (!bits) return 0;
  // Made only for its row length, so that rowWidth agrees with GetGlyphBitmap; no pixels are
  // copied.
  EngineBitmap bm(bits);
  if (!bm.Ok()) return 0;
  box->left = Clamp16(bits->ptlOrigin.x);
  box->top = Clamp16(-int64_t{bits->ptlOrigin.y});
  box->rowWidth = static_cast<uint16_t>(bm.surface->lDelta * 8);
  box->height = static_cast<uint16_t>(bits->sizlBitmap.cy);
  box->width = static_cast<uint16_t>(bits->sizlBitmap.cx);
  return 1;
}
