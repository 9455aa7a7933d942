// GPostScript: raster images and the bitmaps of pattern paints. Both go
// through one raster chain (crop, scale or dither, encode) and the image
// operators of procedure set 0: an image as one data stream between AP and
// AR, a pattern as blocks of its own after AM, left on the operand stack.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/color.h"
#include "config/dither.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/palette.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/raster.h"
#include "jobstream/rpaint.h"
#include "jobstream/xform.h"
#include "pcl5/pcl5raster.h"
#include "pcl5/rchain.h"
#include "postscript/pscript.h"
#include "rw/kmreal.h"

namespace {

// The block buffer's first size.
constexpr uint32_t kBlockBytes = 16384;
// Raster operations that combine a mask with the page: their bitmaps go
// out with their colours reduced.
constexpr int32_t kMaskRops[] = {34, 136, 184, 186, 226};

GRasterRect ToRaster(const GRect& r) { return GRasterRect{r.left, r.top, r.right, r.bottom}; }

// The entries of an indexed palette: 2^depth of them, missing ones black.
std::vector<uint8_t> PaletteBytes(const GPaletteTable& palette, int32_t depth,
                                  const GGrayConversion* gray) {
  const uint32_t entries = 1u << std::clamp(depth, 1, 8);
  std::vector<uint8_t> bytes(static_cast<size_t>(entries) * (gray ? 1 : 3), 0);
  for (uint32_t i = 0; i < entries && i < palette.GetCount(); ++i) {
    const GColor* color = palette.At(i);
    const GRGBColor rgb = color ? color->ToRGBColor() : GRGBColor();
    if (gray) {
      bytes[i] = static_cast<uint8_t>(gray->Gray(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue()) & 0xFF);
    } else {
      bytes[3 * i] = rgb.GetRed();
      bytes[3 * i + 1] = rgb.GetGreen();
      bytes[3 * i + 2] = rgb.GetBlue();
    }
  }
  return bytes;
}

// The raster operation "source AND page": white pixels leave the page as
// it is, so white rows need not be sent (the page bands come so).
constexpr int32_t kSourceAndPage = 136;
// Equal rows from this many on are sent once, for the printer to repeat.
constexpr int32_t kRepeatedRows = 4;
// Rows of too many colours are halved down to this many in search of parts
// of few colours.
constexpr int32_t kSmallestHalf = 16;

// What a row of a band holds: ink of any colour, black and white alone, or
// white alone.
enum RowLevels : uint8_t { kAnyColours, kBlackAndWhite, kWhiteOnly };

// The levels of the rows from top to bottom - 1 (columns left to right - 1);
// empty when the bitmap's pixels cannot be judged cheaply.
std::vector<uint8_t> RowLevelsOf(const GBitmap& bitmap, const GRect& area) {
  std::vector<uint8_t> levels;
  const GRect bounds = bitmap.GetBounds();
  const uint32_t bits = bitmap.GetBitsPerPixel();
  if (bitmap.GetPlanes() != 1 || bounds.left != 0 || bounds.top != 0 || area.left < 0 || area.top < 0 ||
      area.right > bounds.right || area.bottom > bounds.bottom || area.IsEmpty()) {
    return levels;
  }
  // Palette images: the indexes whose colour is white, and black.
  std::vector<bool> whiteIndex, blackIndex;
  if (bits <= 8) {
    const GPaletteTable* palette = bitmap.GetPalette();
    if (bits != 1 && bits != 4 && bits != 8) return levels;
    if (!palette && bits != 8) return levels;
    whiteIndex.assign(size_t{1} << bits, false);
    blackIndex.assign(size_t{1} << bits, false);
    if (!palette) {
      // Grey levels (a grey job's bands).
      whiteIndex[255] = true;
      blackIndex[0] = true;
    }
    for (uint32_t i = 0; palette && i < whiteIndex.size() && i < palette->GetCount(); ++i) {
      const GColor* color = palette->At(i);
      const GRGBColor rgb = color ? color->ToRGBColor() : GRGBColor();
      whiteIndex[i] = rgb.GetRed() == 255 && rgb.GetGreen() == 255 && rgb.GetBlue() == 255;
      blackIndex[i] = rgb.GetRed() == 0 && rgb.GetGreen() == 0 && rgb.GetBlue() == 0;
    }
  } else if (bits != 24) {
    return levels;
  }
  const auto x0 = static_cast<uint32_t>(area.left);
  const auto x1 = static_cast<uint32_t>(area.right);
  const uint32_t n = x1 - x0;
  std::vector<uint8_t> row(size_t{n} * 3 + 8);
  levels.assign(static_cast<size_t>(area.Height()), kAnyColours);
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const uint32_t got = bitmap.GetScanline(row.data(), x0, x1, static_cast<uint32_t>(y), GBitmap::kColor);
    bool white = got != 0, twoLevel = got != 0;
    if (bits > 8) {
      for (uint32_t i = 0; twoLevel && i + 2 < got; i += 3) {
        const uint8_t c = row[i];
        twoLevel = (c == 0 || c == 0xFF) && row[i + 1] == c && row[i + 2] == c;
        white = white && c == 0xFF;
      }
    } else {
      const uint32_t perByte = 8 / bits;
      const auto mask = static_cast<uint8_t>((1u << bits) - 1);
      for (uint32_t i = 0; twoLevel && i < n; ++i) {
        const uint32_t shift = 8 - bits * (i % perByte + 1);
        const uint8_t index = (row[i / perByte] >> shift) & mask;
        twoLevel = whiteIndex[index] || blackIndex[index];
        white = white && whiteIndex[index];
      }
    }
    levels[static_cast<size_t>(y - area.top)] = white && twoLevel ? kWhiteOnly : twoLevel ? kBlackAndWhite : kAnyColours;
  }
  return levels;
}

// The colours of a two-colour palette swapped when index 1 is the lighter
// one (dark receives the darker's grey): the mask operators paint the
// samples of 1, and under "source AND page" those must be the dark ones.
bool SwappedTwoColours(const GPaletteTable& palette, GPaletteTable& swapped) {
  if (palette.GetCount() < 2) return false;
  const GColor* c0 = palette.At(0);
  const GColor* c1 = palette.At(1);
  if (!c0 || !c1) return false;
  const GRGBColor zero = c0->ToRGBColor(), one = c1->ToRGBColor();
  const auto sum = [](const GRGBColor& c) { return int32_t(c.GetRed()) + c.GetGreen() + c.GetBlue(); };
  if (sum(one) <= sum(zero)) return false;
  swapped = GPaletteTable(std::vector<const GColor*>{c1, c0});
  return true;
}

// Inverts the pixels of an encoded row: every byte of an uncompressed one,
// the data bytes (not the counts) of a run-length one.
void InvertEncodedRow(uint8_t* bytes, uint32_t length, int32_t compression) {
  if (compression != 1) {
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    return;
  }
  for (uint32_t i = 0; i < length;) {
    const uint8_t count = bytes[i++];
    if (count < 128) {
      for (uint32_t k = 0; k <= count && i < length; ++k, ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    } else if (count > 128 && i < length) {
      bytes[i] = static_cast<uint8_t>(~bytes[i]);
      ++i;
    }
  }
}

// Rows of a direct-colour bitmap as an 8-bit palette image when they hold
// 256 colours at most, a null bitmap otherwise: run-length data of
// interleaved red, green and blue finds no runs in a plain colour, the
// indexes of one do.
GBitmap IndexedPart(const GBitmap& bitmap, const GRect& part) {
  if (bitmap.GetBitsPerPixel() != 24 || bitmap.GetPlanes() != 1 || part.IsEmpty() || part.left < 0 ||
      part.top < 0) {
    return GBitmap();
  }
  const auto width = static_cast<uint32_t>(part.Width());
  const auto height = static_cast<uint32_t>(part.Height());
  const uint64_t size = uint64_t{width} * height;
  std::unique_ptr<uint8_t[]> indexes(new (std::nothrow) uint8_t[size]);
  if (!indexes) return GBitmap();
  std::vector<uint8_t> row(size_t{width} * 3);
  std::unordered_map<uint32_t, uint8_t> known;
  std::vector<GRGBColor> colors;
  for (uint32_t y = 0; y < height; ++y) {
    if (bitmap.GetScanline(row.data(), static_cast<uint32_t>(part.left), static_cast<uint32_t>(part.right),
                           static_cast<uint32_t>(part.top) + y, GBitmap::kColor) != width * 3) {
      return GBitmap();
    }
    uint8_t* out = indexes.get() + uint64_t{y} * width;
    uint32_t last = UINT32_MAX;
    uint8_t lastIndex = 0;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row.data() + 3 * size_t{x};
      const uint32_t key = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      if (key != last) {
        const auto found = known.find(key);
        if (found != known.end()) {
          lastIndex = found->second;
        } else {
          if (colors.size() == 256) return GBitmap();
          lastIndex = static_cast<uint8_t>(colors.size());
          known.emplace(key, lastIndex);
          colors.emplace_back(p[2], p[1], p[0], 255);
        }
        last = key;
      }
      out[x] = lastIndex;
    }
  }
  std::vector<const GColor*> entries;
  for (const GRGBColor& c : colors) entries.push_back(&c);
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = indexes.release();
  d.dataSize = static_cast<uint32_t>(size);
  d.rowAlignment = 1;
  d.bounds = GRect(0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height));
  d.bitsPerPixel = 8;
  d.componentOrder = 1;
  d.palette = new GPaletteTable(entries);
  return GBitmap(d);
}

// The printer decodes an index of this many bits into the palette: the
// image's own depth, or a 4-bit index 1 would be read as entry 17.
int32_t IndexBits(int32_t depth) { return depth == 1 || depth == 4 ? depth : 8; }

}  // namespace

int32_t GPostScript::WriteColorPalette(const GPaletteTable* palette, int32_t depth) {
  if (!palette || depth == 24) {
    writer_->ColorSpace(1);
    return 0;
  }
  const std::vector<uint8_t> bytes = PaletteBytes(*palette, depth, nullptr);
  writer_->IndexedColorSpace(1, IndexBits(depth), bytes.data(), static_cast<uint32_t>(bytes.size()));
  return 1;
}

int32_t GPostScript::WriteGrayPalette(const GPaletteTable* palette, int32_t depth) {
  if (!palette) {
    writer_->ColorSpace(0);
    return 0;
  }
  const std::vector<uint8_t> bytes = PaletteBytes(*palette, depth, &gray_);
  writer_->IndexedColorSpace(0, IndexBits(depth), bytes.data(), static_cast<uint32_t>(bytes.size()));
  return 1;
}

uint16_t GPostScript::HandleRaster(GRasterGraphic* graphic) {
  SelectCoordinateSpace(kPageSpace);
  if (!graphic) return TakePendingError();
  GState* bundle = GetState(kGraphicsBundleKey);
  float sx = 1.0f;
  float sy = 1.0f;
  if (MPersistentObject* found = bundle ? bundle->FindByClassId(GTransformAttribute::kClassId) : nullptr) {
    const auto* transform = static_cast<const GTransformAttribute*>(found);
    sx = RealIsZero(transform->GetXScale()) || !RealFinite(transform->GetXScale()) ? 1.0f : transform->GetXScale();
    sy = RealIsZero(transform->GetYScale()) || !RealFinite(transform->GetYScale()) ? 1.0f : transform->GetYScale();
  }
  // A placed page draws under the placement last written, whatever
  // transform the graphic's bundle brought: that is the scale the
  // printer has.
  if (!rawMode_) {
    sx = RealIsZero(placedScale_[0]) ? 1.0f : placedScale_[0];
    sy = RealIsZero(placedScale_[1]) ? 1.0f : placedScale_[1];
  }
  // A pre-scaled graphic (the raster modes' bands) already has the page's
  // scale in its pixels: it is placed by the page's offset and turn only,
  // so the scale the page space holds is undone around it.
  // The scale undone is the one the page space was last placed with.
  const float px = placedScale_[0];
  const float py = placedScale_[1];
  if (graphic->IsPreScaled() && !RealIsZero(px) && !RealIsZero(py) && (!RealIsOne(px) || !RealIsOne(py))) {
    GPSLibWriter& w = *writer_;
    w.InverseScale(px, py);
    // The band's clip is in the band's pixels too: it goes again in the
    // unscaled space (a clip replaces the one before it).
    MPersistentObject* found = bundle ? bundle->FindByKey(GGraphicBundle::kClipKey) : nullptr;
    if (found && found->ClassId() == GClipToSingleRectangle::kClassId) {
      HandleClipToSingleRectangle(static_cast<GClipToSingleRectangle*>(found));
    } else if (found && found->ClassId() == GClipToRectangle::kClassId) {
      HandleClipToRectangle(static_cast<GClipToRectangle*>(found));
    }
    const uint16_t code = DrawRaster(graphic, bundle, 1.0f, 1.0f);
    w.Scale(px, py);
    return code != 0 ? code : TakePendingError();
  }
  return DrawRaster(graphic, bundle, sx, sy);
}

GRect GPostScript::PrintableBox(float sx, float sy) const {
  const GMedia* medium = GetCurrentMedia();
  if (!medium) return GRect(0, 0, 32767, 32767);
  const KMDouble ew = medium->GetPrintableExtent()->x;
  const KMDouble eh = medium->GetPrintableExtent()->y;
  if (rawMode_) {
    // No placement: the page space is the printable area's, at the page
    // scale.
    const KMDouble w = ew / RealExact(sx);
    const KMDouble h = eh / RealExact(sy);
    const auto side = [](KMDouble v) {
      return static_cast<int16_t>(v < 0 || v.IsNaN() || 32767 < v ? 32767 : KMTruncToInt32(v));
    };
    return GRect(0, 0, side(w), side(h));
  }
  // The printable area's corners (device pixels from the paper's corner),
  // taken back through the placement: less its offset, turned back, the
  // scale divided out.
  return UnplacedBox(KMDouble(medium->GetPrintableOrigin()->x) - placedOffset_[0],
                     KMDouble(medium->GetPrintableOrigin()->y) - placedOffset_[1], ew, eh, placedRotation_,
                     RealExact(sx), RealExact(sy));
}

uint16_t GPostScript::DrawRaster(GRasterGraphic* graphic, GState* bundle, float sx, float sy) {
  GRect box = PrintableBox(sx, sy);
  MPersistentObject* found = bundle ? bundle->FindByKey(GGraphicBundle::kClipKey) : nullptr;
  const GClip* clip =
      found && found->IsKindOf(GClip::kKindId) ? static_cast<const GClip*>(found) : nullptr;
  GRect bounds;
  if (clip && clip->GetRegion() != 1 && clip->GetBounds(bounds)) {
    box = IntersectRect(box, bounds);
    if (box.left == box.right || box.top == box.bottom) return TakePendingError();
  }
  const GClipToSingleRectangle area(box, 0, 1, GGraphicBundle::kClipKey);
  GRect source;
  GRect destination;
  graphic->ClipRectangles(&area, source, destination);
  if (source.IsEmpty() || destination.IsEmpty()) return TakePendingError();
  GBitmap bitmap = graphic->GetBitmap();
  if (bitmap.GetCompression() == GBitmapImp::kPacked) {
    // The colours and the white rows are told from the rows: a packed
    // image has none to read until it is unpacked.
    bitmap = UnpackedBitmap(bitmap);
    if (bitmap.GetCompression() == GBitmapImp::kPacked) return TakePendingError();
  }
  const int32_t rop = writer_->GetRasterOperation();
  if (std::find(std::begin(kMaskRops), std::end(kMaskRops), rop) != std::end(kMaskRops) &&
      !bitmap.IsNull() && bitmap.GetBitsPerPixel() >= 1) {
    bitmap = bitmap.ReduceColors();
  }
  // A mask is painted in the brush's colour: with no brush, the image's
  // own dark colour is set for it (WriteRepeatedRows).
  const MPersistentObject* brush = bundle ? bundle->FindByKey(GGraphicBundle::kBrushKey) : nullptr;
  maskWithoutBrush_ = !brush || brush->IsKindOf(GNoBrush::kClassId);
  rasterFineness_ = graphic->Fineness();
  const uint16_t code = DrawRasterParts(bitmap, box, source, destination, rop);
  maskWithoutBrush_ = false;
  rasterFineness_ = 1;
  return code;
}

uint16_t GPostScript::DrawRasterParts(const GBitmap& bitmap, const GRect& box, const GRect& source,
                                      const GRect& destination, int32_t rop) {
  GRasterClip rasterClip;
  rasterClip.bounds = ToRaster(box);
  // White rows that leave the page as it is are not sent: a page band
  // goes as the runs of rows that hold ink, or not at all.
  const std::vector<uint8_t> levels = rop == kSourceAndPage && source.Height() == destination.Height()
                                          ? RowLevelsOf(bitmap, source)
                                          : std::vector<uint8_t>();
  if (levels.empty()) {
    WriteRasterImage(bitmap, &rasterClip, source, destination, 0, 0, 0);
    return TakePendingError();
  }
  // Rows dithered here meet each its own row of the matrix: a grey row
  // stretched by the printer would repeat one row of the dither and print
  // in that row's tone, not the grey's. Black and white dither to
  // themselves.
  const bool dithered = RowsDithered(bitmap);
  const int32_t rows = static_cast<int32_t>(levels.size());
  const auto white = [&](int32_t row) { return levels[static_cast<size_t>(row)] == kWhiteOnly; };
  for (int32_t first = 0; first < rows;) {
    if (white(first)) {
      ++first;
      continue;
    }
    int32_t end = first;
    while (end < rows && !white(end)) ++end;
    // Runs of equal rows (rules, bars, the page's frame) go as one row
    // that the printer stretches; the rows between them as they are.
    int32_t from = first;
    const auto flush = [&](int32_t to) {
      if (to <= from) return;
      const GRect part(source.left, static_cast<int16_t>(source.top + from), source.right,
                       static_cast<int16_t>(source.top + to));
      const GRect placed(destination.left, static_cast<int16_t>(destination.top + from), destination.right,
                         static_cast<int16_t>(destination.top + to));
      WriteBandPart(bitmap, &rasterClip, part, placed, 1);
    };
    for (int32_t row = first; row < end;) {
      int32_t same = row + 1;
      while (same < end && bitmap.SameRows(static_cast<uint32_t>(source.top + row), static_cast<uint32_t>(source.top + same),
                                           static_cast<uint32_t>(source.left), static_cast<uint32_t>(source.right))) {
        ++same;
      }
      if (same - row < kRepeatedRows || (dithered && levels[static_cast<size_t>(row)] != kBlackAndWhite)) {
        row = same;
        continue;
      }
      flush(row);
      const GRect one(source.left, static_cast<int16_t>(source.top + row), source.right,
                      static_cast<int16_t>(source.top + row + 1));
      const GRect placed(destination.left, static_cast<int16_t>(destination.top + row), destination.right,
                         static_cast<int16_t>(destination.top + same));
      WriteBandPart(bitmap, &rasterClip, one, placed, same - row);
      row = from = same;
    }
    flush(end);
    first = end;
  }
  return TakePendingError();
}

int32_t GPostScript::DownloadPattern(GRasterPaint* paint, uint16_t mode) {
  if (!paint) return 0;
  const GBitmap bitmap = paint->GetBitmap();
  if (bitmap.IsNull() || bitmap.GetBounds().IsEmpty()) return 0;
  const GRect bounds = bitmap.GetBounds();
  const bool first = paint->IsHatch();
  const bool second = paint->IsMask();
  int32_t factor = first || (bitmapScaling_ && !second) ? static_cast<uint8_t>(yResolution_ / 150) : 1;
  // On a scaled page the pattern is made without the scale (makepattern
  // keeps the space it is made in), its pixels in whole device dots.
  const float px = placedScale_[0];
  const float py = placedScale_[1];
  const bool unscale =
      !rawMode_ && coordinateSpace_ == kPageSpace && !RealIsZero(px) && !RealIsZero(py) && (!RealIsOne(px) || !RealIsOne(py));
  if (unscale) factor = ScaledPatternDots(factor, px, py);
  const int64_t d = std::min<int64_t>(int64_t(bounds.Width()) * factor, int64_t(bounds.Height()) * factor);
  const int16_t side = static_cast<int16_t>(std::clamp<int64_t>(d, 1, 32767));
  const GRect square(0, 0, side, side);
  if (unscale) writer_->InverseScale(px, py);
  WriteRasterImage(bitmap, nullptr, bounds, square, 1, second ? 1 : 0, mode);
  if (unscale) writer_->Scale(px, py);
  return 1;
}

bool GPostScript::RowsDithered(const GBitmap& bitmap) const {
  return DitherScaling() == 2 && bitmap.GetBitsPerPixel() > 1;
}

uint8_t GPostScript::DitherScaling() const {
  if (color_) return 0;
  const bool fine = DithersFinely(static_cast<const GDitherMatrix*>(ditherMatrix_.Get()));
  return noDither_ || xResolution_ == 1200 || yResolution_ == 1200 || !fine ? 0 : 2;
}

void GPostScript::WriteRasterImage(GBitmap bitmap, const GRasterClip* clip, const GRect& source,
                                   const GRect& destination, int32_t pattern, int32_t transparent,
                                   uint16_t) {
  WriteRepeatedRows(std::move(bitmap), clip, source, destination, pattern, transparent, 1);
}

void GPostScript::WriteBandPart(const GBitmap& bitmap, const GRasterClip* clip, const GRect& source,
                                const GRect& destination, int32_t repeat) {
  GBitmap indexed = IndexedPart(bitmap, source);
  if (!indexed.IsNull()) {
    WriteRepeatedRows(indexed, clip, indexed.GetBounds(), destination, 0, 0, repeat);
    return;
  }
  // Too many colours: halves may have few enough (a gradient, a picture
  // of few colours a row).
  const int32_t height = source.Height();
  if (repeat == 1 && height >= kSmallestHalf * 2) {
    const int32_t half = height / 2;
    const auto split = [](const GRect& r, int32_t at) {
      return std::pair(GRect(r.left, r.top, r.right, static_cast<int16_t>(r.top + at)),
                       GRect(r.left, static_cast<int16_t>(r.top + at), r.right, r.bottom));
    };
    const auto [sourceTop, sourceBottom] = split(source, half);
    const auto [placedTop, placedBottom] = split(destination, half);
    WriteBandPart(bitmap, clip, sourceTop, placedTop, 1);
    WriteBandPart(bitmap, clip, sourceBottom, placedBottom, 1);
    return;
  }
  WriteRepeatedRows(bitmap, clip, source, destination, 0, 0, repeat);
}

void GPostScript::WriteRepeatedRows(GBitmap bitmap, const GRasterClip* clip, const GRect& source,
                                    const GRect& destination, int32_t pattern, int32_t transparent,
                                    int32_t repeat) {
  if (repeat < 1 || destination.Height() % repeat != 0) return;
  if (bitmap.IsNull() || source.IsEmpty() || destination.IsEmpty()) return;
  if (bitmap.GetCompression() == GBitmapImp::kPacked) {
    // Packed bytes read as pixels would print noise: a bitmap that does
    // not unpack is not drawn.
    bitmap = UnpackedBitmap(bitmap);
    if (bitmap.GetCompression() == GBitmapImp::kPacked) return;
  }
  const uint8_t colorKind = color_ ? 3 : 0;
  const uint8_t scaling = DitherScaling();
  GRasterEncoder* encoder = nullptr;
  int32_t compression = 0;
  if (!pattern && imageRunLength_) {
    encoder = new GPackBitsCompressor(1, false);
    compression = 1;
  } else {
    encoder = new GUncompressedEncoder(1, false);
  }
  GBitmapRows rows(bitmap);
  GRasterRect target = ToRaster(destination);
  target.bottom = target.top + destination.Height() / repeat;
  // A finer image goes at its own size, already cut to what is drawn.
  const bool fine = rasterFineness_ > 1 && repeat == 1 && !pattern;
  if (fine) {
    target = GRasterRect{0, 0, static_cast<int16_t>(source.Width()), static_cast<int16_t>(source.Height())};
    clip = nullptr;
  }
  const auto* matrix = scaling == 2 ? static_cast<const GDitherMatrix*>(ditherMatrix_.Get()) : nullptr;
  GRasterChain chain(&rows, ToRaster(source), target, clip, colorKind, scaling, matrix, encoder,
                     false, &gray_);
  if (!chain.IsReady() || chain.Encoder() == nullptr) return;
  const int32_t depth = chain.BitsPerPixel();
  const int32_t bits = depth == 1 ? 1 : depth == 4 ? 4 : 8;
  const GPaletteTable* palette = chain.Palette();
  GPaletteTable swapped;
  const bool invert = !pattern && depth == 1 && palette && writer_->GetRasterOperation() == kSourceAndPage &&
                      SwappedTwoColours(*palette, swapped);
  if (invert) palette = &swapped;
  const bool inked = invert && maskWithoutBrush_;
  int32_t mapping = 0;
  if (colorKind == 0 || (palette && depth <= 8 && palette->IsAllGray())) {
    mapping = WriteGrayPalette(palette, depth);
  } else {
    mapping = WriteColorPalette(palette, depth);
  }
  const GRasterRect out = chain.Bounds();
  const int32_t width = out.Width();
  const int32_t height = out.Height();
  if (width <= 0 || height <= 0) return;
  GPSLibWriter& w = *writer_;
  if (inked) {
    const GColor* dark = swapped.At(1);
    const GRGBColor rgb = dark ? dark->ToRGBColor() : GRGBColor();
    // The colour alone: a colour space written now would undo the palette.
    if (color_) {
      w.BrushColor(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue());
    } else {
      w.BrushGray(static_cast<int32_t>(gray_.Gray(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue()) & 0xFF));
    }
  }
  w.MoveLine(destination.left, destination.top);
  const int32_t decoder = w.DataDecoder();
  if (pattern) {
    w.PatternHeader(mapping, bits, transparent, width, height, destination.Width(),
                    destination.Height());
  } else {
    w.ImageHeader(mapping, bits, width, height, destination.Width(), destination.Height());
  }
  // Binary data has no end mark the printer could find by itself: such an
  // image goes out in blocks that each state their length, as a pattern
  // does. Text data runs as one stream to its end mark.
  const bool counted = pattern || decoder == 0;
  if (!counted) {
    w.SetDataLength(0);
    w.ImageBlock(0, height, compression, decoder);
    w.BeginData(false);
  }
  uint32_t rowCapacity = std::max<uint32_t>(chain.RowBytes(), 1);
  std::vector<uint8_t> row(rowCapacity);
  std::vector<uint8_t> block(kBlockBytes);
  const auto growBlock = [&] {
    while (block.size() <= rowCapacity) block.resize(block.size() * 2);
  };
  growBlock();
  int32_t line = 0;
  bool failed = false;
  uint32_t pending = 0;  // copies of the row read still to append
  GRasterRowInfo info;
  while (line < height && !failed) {
    const int32_t firstLine = line;
    size_t used = 0;
    // Gathers rows while the block has room for one more of the largest.
    while (line < height && used + rowCapacity <= block.size()) {
      if (pending == 0) {
        uint32_t result = chain.ReadRow(row.data(), rowCapacity, info);
        if (result == GRasterStage::kRowNeedsBuffer) {
          rowCapacity = std::max<uint32_t>(chain.RowBytes(), rowCapacity + 1);
          row.assign(rowCapacity, 0);
          growBlock();
          result = chain.ReadRow(row.data(), rowCapacity, info);
        }
        if (result != GRasterStage::kRowRead || info.length == 0 || info.length > rowCapacity) {
          failed = true;
          break;
        }
        pending = std::max<uint32_t>(info.emissions, 1);
        if (invert) InvertEncodedRow(row.data(), info.length, compression);
      }
      // A repeated row is copied, not read again.
      std::memcpy(block.data() + used, row.data(), info.length);
      used += info.length;
      --pending;
      line += std::max<int32_t>(info.rowsPerEmission, 1);
    }
    if (used == 0) break;
    if (counted) {
      const int32_t lines = std::min(line, height) - firstLine;
      if (compression == 1) {
        // The run-length end mark, inside the counted bytes.
        if (used == block.size()) block.resize(block.size() + 1);
        block[used++] = 0x80;
      }
      w.SetDataLength(static_cast<uint32_t>(used));
      if (pattern) {
        w.PatternBlock(firstLine, lines, compression, decoder);
      } else {
        w.ImageBlock(firstLine, lines, compression, decoder);
      }
      w.BeginData(false);
      w.WriteData(block.data(), static_cast<uint32_t>(used));
      // Text data ends with its decoder's end mark, which the printer's
      // flush after the block reads up to; binary data is counted.
      w.EndData(static_cast<uint32_t>(compression), decoder != 0);
    } else {
      w.WriteData(block.data(), static_cast<uint32_t>(used));
    }
  }
  if (!counted) w.EndData(static_cast<uint32_t>(compression), true);
  if (pattern) {
    w.NoOp();
  } else {
    w.ImageEnd();
  }
  if (inked) w.BrushNull();
}
