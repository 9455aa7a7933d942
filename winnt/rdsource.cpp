/*
 * Turns an engine surface into a job-stream bitmap and makes surface copies that the engine itself
 * draws into. SourceToBitmap has IsSoundSource check the surface, builds the palette of sources
 * below 16 bits with PaletteOfTranslation, then shares the pixels or fills a buffer of its own;
 * deep sources can go on through GreyImage. Unique pointers hold palette and pixels until the
 * bitmap proves non-null, and are released only then. ExpandRunLengthSource and PrepareSource hand
 * back a surface that is still locked, so it has to be unlocked before it is deleted.
 */
#include "winnt/rdsource.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/grayconv.h"
#include "config/palette.h"
#include "pcl5/pcl5raster.h"
#include "pcl5/rstage.h"
#include "persist/lzw.h"
#include "rw/rwerr.h"

namespace {

constexpr LONG kLargestSide = 0x7FFF;  // bitmap rectangles are 16-bit
// Grey images this small are not worth a code stream.
constexpr uint32_t kSmallestPacked = 13;

void Refuse(const char* what) { RWReportInputError(RWEnvironmentError(what)); }

// The bytes that carry pixels, rounded up: 10 pixels of 1 bit take (10 + 7) / 8 = 2.
uint64_t RowBytes(uint32_t bits, LONG width) { return (uint64_t(bits) * uint64_t(width) + 7) / 8; }
// Rounded up to 32-bit units: 10 pixels of 24 bits carry 30 bytes but take 271 / 32 = 8 units, 32
// bytes.
uint64_t AlignedRowBytes(uint32_t bits, LONG width) {
  return (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4;
}

// The leftmost pixel sits in the highest bits. For 1 bit and x = 9, byte 1 is shifted right by 6.
uint32_t PixelAt(const uint8_t* row, uint32_t bits, LONG x) {
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4;
    default: return 0;
  }
}

// Changes one pixel and keeps its neighbours in the same byte, so the row must hold defined bytes
// beforehand.
void PutPixel(uint8_t* row, uint32_t bits, LONG x, uint32_t v) {
  if (bits == 1) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = static_cast<uint8_t>((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
  } else {
    uint8_t& b = row[x >> 1];
    b = static_cast<uint8_t>((x & 1) ? (b & 0xF0) | (v & 0xF) : (b & 0x0F) | ((v & 0xF) << 4));
  }
}

// One row with its pixels in the inverse order.
void MirrorRow(const uint8_t* from, uint8_t* to, uint32_t bits, LONG width) {
  // Below a byte, pixels are moved one by one, so the unused bits stay at the row's end. The two
  // rows must be different buffers, as writing starts at the far end while the start is still
  // being read.
  if (bits < 8) {
    for (LONG x = 0; x < width; ++x) PutPixel(to, bits, width - 1 - x, PixelAt(from, bits, x));
    return;
  }
  const size_t bytes = bits / 8;
  for (LONG x = 0; x < width; ++x) {
    std::memcpy(to + bytes * size_t(width - 1 - x), from + bytes * size_t(x), bytes);
  }
}

// The colour of a translation entry by the type of the palette it is in.
bool EntryColor(ULONG entry, ULONG type, const std::vector<ULONG>& destination, GRGBColor& out) {
  // An indexed entry is a place in the destination palette, whose colours are then read as
  // PAL_BGR. For 0x00FF8040, PAL_RGB gives (0x40, 0x80, 0xFF) and the other types give (0xFF,
  // 0x80, 0x40).
  if (type == PAL_INDEXED) {
    if (entry >= destination.size()) return false;
    entry = destination[entry];
    type = PAL_BGR;
  }
  const auto low = static_cast<uint8_t>(entry);
  const auto mid = static_cast<uint8_t>(entry >> 8);
  const auto high = static_cast<uint8_t>(entry >> 16);
  out = type == PAL_RGB ? GRGBColor(low, mid, high, 255) : GRGBColor(high, mid, low, 255);
  return true;
}

// Packs pixel data as a 32-bit length and the LZW code stream; false when
// the codec fails or the result would not fit a bitmap's size field.
bool Pack(const std::vector<uint8_t>& pixels, std::string& packed) {
  std::istringstream in(std::string(pixels.begin(), pixels.end()));
  std::ostringstream out;
  const auto n = static_cast<uint32_t>(pixels.size());
  // Lowest byte first whatever the host's order: a length of 300 is stored as 2C 01 00 00.
  const char length[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 24)};
  out.write(length, 4);
  GLZWCodec codec;
  if (codec.Compress(in, out) != 1 || !out) return false;
  packed = out.str();
  return packed.size() <= 0x7FFFFFFFu;
}

// The grey image of a deep source: one byte a pixel, rows top first (read
// from the bottom when mirrored).
GBitmap GreyImage(const GBitmap& colour, LONG width, LONG height, const GSourceRequest& request) {
  GBitmapRows rows(colour);
  rows.SetGreyConverter(request.grey);
  GRasterRect whole;
  whole.right = static_cast<int16_t>(width);
  whole.bottom = static_cast<int16_t>(height);
  GRasterSource source(&rows, whole, 0);
  if (!source.Prepare() || source.RowBytes() < uint32_t(width)) return GBitmap();
  std::vector<uint8_t> grey(size_t(width) * size_t(height));
  std::vector<uint8_t> row(source.RowBytes());
  for (LONG y = 0; y < height; ++y) {
    GRasterRowInfo info;
    if (source.ReadRow(row.data(), static_cast<uint32_t>(row.size()), info) != GRasterStage::kRowRead ||
        info.length < uint32_t(width)) {
      return GBitmap();
    }
    // Rows are packed without padding, which is why the description below states a row alignment
    // of 1.
    std::memcpy(grey.data() + size_t(y) * size_t(width), row.data(), size_t(width));
  }
  std::vector<const GColor*> greys;
  std::vector<GRGBColor> entries;
  entries.reserve(256);
  for (int i = 0; i < 256; ++i) entries.emplace_back(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(255));
  // Pointers are taken only once the entries are complete, so no growth of the vector can move
  // them.
  for (const GRGBColor& c : entries) greys.push_back(&c);

  GBitmapDescription d;
  d.rowAlignment = 1;
  d.bounds = GRect(0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height));
  d.bitsPerPixel = 8;
  d.bottomUp = request.yMirror ? 1 : 0;
  std::string packed;
  // Raw bytes are stored when the image is small and also when packing fails, so a codec failure
  // does not lose the image.
  const bool pack = grey.size() >= kSmallestPacked && Pack(grey, packed);
  const size_t size = pack ? packed.size() : grey.size();
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
  if (!data) return GBitmap();
  if (pack) {
    std::memcpy(data.get(), packed.data(), size);
  } else {
    std::memcpy(data.get(), grey.data(), size);
  }
  d.ownsData = 1;
  d.data = data.get();
  d.dataSize = static_cast<uint32_t>(size);
  d.compression = pack ? GBitmapImp::kPacked : GBitmapImp::kNone;
  d.palette = new GPaletteTable(greys);
  GBitmap result(d);
  // With a null result the palette is still ours to delete, and the unique pointer frees the
  // pixels.
  if (result.IsNull()) {
    delete d.palette;
    return result;
  }
  data.release();
  return result;
}

}  // namespace

bool IsSoundSource(const SURFOBJ* so) {
  if (!so) return false;
  const uint32_t bits = BitmapFormatBits(so->iBitmapFormat);
  const LONG w = so->sizlBitmap.cx;
  const LONG h = so->sizlBitmap.cy;
  if (!bits || w <= 0 || h <= 0 || w > kLargestSide || h > kLargestSide || !so->pvBits) return false;
  // Widened before taking the magnitude, because the lowest LONG has no positive counterpart in 32
  // bits.
  const uint64_t stride = static_cast<uint64_t>(std::llabs(int64_t{so->lDelta}));
  // The product cannot wrap: a stride of at most 2^31 times a height below 2^15 stays far inside
  // 64 bits.
  if (stride < RowBytes(bits, w) || stride * uint64_t(h) > so->cjBits) return false;
  const bool topDown = (so->fjBitmap & BMF_TOPDOWN) != 0;
  if (topDown != (so->lDelta > 0)) return false;
  const auto* base = static_cast<const uint8_t*>(so->pvBits);
  // In a bottom-up surface the top row is stored last: with stride 4 and height 3 it starts at
  // base + 8.
  const uint8_t* first = topDown ? base : base + stride * uint64_t(h - 1);
  return so->pvScan0 == first;
}

GPaletteTable* PaletteOfTranslation(XLATEOBJ* xlate, uint32_t bits, bool& refused) {
  refused = false;
  // No entries is not a refusal: the caller gets a null palette and goes on.
  if (!xlate || xlate->cEntries == 0) return nullptr;
  // The depth is tested first, which also keeps the shift small. A 4-bit source may have up to 16
  // entries.
  if (bits >= 16 || xlate->cEntries > (1u << bits)) {
    refused = true;
    return nullptr;
  }
  const ULONG* vector = xlate->pulXlate;
  if (!vector && (xlate->flXlate & XO_TABLE)) vector = XLATEOBJ_piVector(xlate);
  if (!vector) {
    refused = true;
    return nullptr;
  }
  // A trivial translation carries the source's own colours.
  const ULONG type = (xlate->flXlate & XO_TRIVIAL) ? xlate->iSrcType : xlate->iDstType;
  std::vector<ULONG> destination;
  if (type == PAL_INDEXED) {
    // Asked twice: first for the count, which is bounded before memory is taken, then for the
    // colours. The list ends up as long as the second answer says.
    const ULONG count = XLATEOBJ_cGetPalette(xlate, XO_DESTPALETTE, 0, nullptr);
    if (count > 65536) {
      refused = true;
      return nullptr;
    }
    destination.resize(count);
    if (count) destination.resize(XLATEOBJ_cGetPalette(xlate, XO_DESTPALETTE, count, destination.data()));
  }
  std::vector<GRGBColor> colours(xlate->cEntries);
  for (ULONG i = 0; i < xlate->cEntries; ++i) {
    if (!EntryColor(vector[i], type, destination, colours[i])) {
      refused = true;
      return nullptr;
    }
  }
  std::vector<const GColor*> entries;
  entries.reserve(colours.size());
  for (const GRGBColor& c : colours) entries.push_back(&c);
  return new GPaletteTable(entries);
}

GBitmap SourceToBitmap(const SURFOBJ* so, XLATEOBJ* xlate, const GSourceRequest& request) {
  if (!IsSoundSource(so)) {
    Refuse("Block transfer source whose size, stride or buffer disagree");
    return GBitmap();
  }
  const uint32_t bits = BitmapFormatBits(so->iBitmapFormat);
  const LONG w = so->sizlBitmap.cx;
  const LONG h = so->sizlBitmap.cy;
  bool refused = false;
  std::unique_ptr<GPaletteTable> palette(bits < 16 ? PaletteOfTranslation(xlate, bits, refused) : nullptr);
  if (refused) {
    Refuse("Block transfer source whose palette disagrees with its format");
    return GBitmap();
  }
  const bool topDown = (so->fjBitmap & BMF_TOPDOWN) != 0;
  const uint64_t stride = static_cast<uint64_t>(std::llabs(int64_t{so->lDelta}));
  const uint64_t aligned = AlignedRowBytes(bits, w);

  GBitmapDescription d;
  d.rowAlignment = 4;
  d.bounds = GRect(0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h));
  d.bitsPerPixel = bits;
  // Stored rows run from the lowest address; a mirrored destination reads
  // them the other way.
  d.bottomUp = (!topDown) != request.yMirror ? 1 : 0;
  const auto* base = static_cast<const uint8_t*>(so->pvBits);
  std::unique_ptr<uint8_t[]> copy;
  // Sharing needs the exact row layout. Five 24-bit pixels need 16 bytes a row, so a surface with
  // a stride of 20 is copied.
  if (request.xMirror || stride != aligned) {
    // An own copy in the bitmap's row layout.
    copy.reset(new (std::nothrow) uint8_t[aligned * uint64_t(h)]());
    if (!copy) return GBitmap();
    for (LONG y = 0; y < h; ++y) {
      const uint8_t* from = base + stride * uint64_t(y);
      uint8_t* to = copy.get() + aligned * uint64_t(y);
      if (request.xMirror) {
        MirrorRow(from, to, bits, w);
      } else {
        std::memcpy(to, from, RowBytes(bits, w));
      }
    }
    d.ownsData = 1;
    d.data = copy.get();
  } else {
    d.data = const_cast<uint8_t*>(base);  // shared: the bitmap never writes it
  }
  // Fits 32 bits up to 32 bits a pixel: the largest case is 131068 x 32767 = 4294705156.
  d.dataSize = static_cast<uint32_t>(aligned * uint64_t(h));

  if (bits >= 16 && request.toGrey && request.grey) {
    GBitmapDescription colour = d;
    // The colour bitmap only borrows the pixels, which the unique pointer frees after the grey
    // image is made. The row mirror is left out here because GreyImage puts it on its own result;
    // the column mirror is already in the copy.
    colour.ownsData = 0;
    colour.bottomUp = topDown ? 0 : 1;
    GBitmap deep(colour);
    if (deep.IsNull()) return deep;
    return GreyImage(deep, w, h, request);
  }
  d.palette = palette.get();
  GBitmap result(d);
  if (result.IsNull()) return result;
  palette.release();
  copy.release();
  return result;
}

HSURF ExpandRunLengthSource(SURFOBJ* source, XLATEOBJ* xlate, SURFOBJ** locked) {
  *locked = nullptr;
  if (!source || source->sizlBitmap.cx <= 0 || source->sizlBitmap.cy <= 0 ||
      source->sizlBitmap.cx > kLargestSide || source->sizlBitmap.cy > kLargestSide) {
    return nullptr;
  }
  HSURF bitmap = EngCreateBitmap(source->sizlBitmap, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
  if (!bitmap) return nullptr;
  SURFOBJ* so = EngLockSurface(bitmap);
  RECTL whole{0, 0, source->sizlBitmap.cx, source->sizlBitmap.cy};
  POINTL origin{0, 0};
  // The copy into an 8-bit surface makes the engine expand the runs. On failure the lock goes
  // before the surface does.
  if (!so || !EngCopyBits(so, source, nullptr, xlate, &whole, &origin)) {
    if (so) EngUnlockSurface(so);
    EngDeleteSurface(bitmap);
    return nullptr;
  }
  *locked = so;
  return bitmap;
}

HSURF PrepareSource(SURFOBJ* destination, ULONG format, SURFOBJ*& source, XLATEOBJ* xlate,
                    const RECTL& rect, POINTL& point, LONG width, LONG height) {
  if (!destination || !source) return nullptr;
  const LONG w = rect.right - rect.left;
  const LONG h = rect.bottom - rect.top;
  if (width == w && height == h &&
      (source->iBitmapFormat == format || source->iBitmapFormat == BMF_1BPP)) {
    // A 1-bit source at the rectangle's size is read through the colour
    // translation by the blit itself, a tile at a time; its copy in the
    // destination's format would be whole (a band-wide string's mask: 1.5
    // MB of 24-bit pixels beside the mask's 60 KB).
    return nullptr;
  }
  const uint32_t bits = BitmapFormatBits(format);
  if (!bits || w <= 0 || h <= 0 || w > kLargestSide || h > kLargestSide) return nullptr;
  const uint64_t row = AlignedRowBytes(bits, w);
  const FLONG flags = (source->fjBitmap & BMF_TOPDOWN) ? BMF_TOPDOWN : 0;
  HSURF bitmap = EngCreateBitmap(SIZEL{w, h}, static_cast<LONG>(row), format, flags, nullptr);
  if (!bitmap) return nullptr;
  EngAssociateSurface(bitmap, destination->hdev, 0);
  SURFOBJ* so = EngLockSurface(bitmap);
  if (!so) {
    EngDeleteSurface(bitmap);
    return nullptr;
  }
  CLIPOBJ* clip = EngCreateClip();
  // Stands in when the engine gives no clip object, so that the stretch still has its bounds. It
  // is a local and is not passed to EngDeleteClip.
  CLIPOBJ plain{};
  CLIPOBJ* use = clip ? clip : &plain;
  use->rclBounds = RECTL{0, 0, w, h};
  use->iDComplexity = DC_RECT;
  use->iFComplexity = FC_RECT;
  use->iMode = TC_RECTANGLES;
  // The 16-pixel halftone cell stays where it would be on the page.
  auto phase = [](LONG v) { return (16 - ((v % 16) + 16) % 16) % 16; };
  POINTL htOrigin{phase(rect.left), phase(rect.top)};
  RECTL to{0, 0, w, h};
  RECTL from{point.x, point.y, point.x + width, point.y + height};
  // A 1-bit source is not halftoned, so a mask is not turned into dither patterns when its size
  // changes.
  const ULONG mode = source->iBitmapFormat == BMF_1BPP ? BLACKONWHITE : HALFTONE;
  const BOOL drawn = EngStretchBlt(so, source, nullptr, use, xlate, nullptr, &htOrigin, &to, &from, nullptr, mode);
  if (clip) EngDeleteClip(clip);
  if (!drawn) {
    ReleasePreparedSource(bitmap, so);
    return nullptr;
  }
  // The caller's source and point change only after the drawing worked; every earlier return
  // leaves them as they were.
  source = so;
  point = POINTL{0, 0};
  return bitmap;
}

void ReleasePreparedSource(HSURF bitmap, SURFOBJ* locked) {
  if (locked) EngUnlockSurface(locked);
  if (bitmap) EngDeleteSurface(bitmap);
}
