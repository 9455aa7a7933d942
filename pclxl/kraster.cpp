// GKestrel's images and raster patterns: the bitmap is unpacked, run
// through the raster chain (colour or grey, scaled or not, one compressor
// chosen by the job's setting and the protocol) and written as BeginImage
// or BeginRastPattern, blocks of rows and the closing operator.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "config/color.h"
#include "config/dither.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/palette.h"
#include "jobstream/bitmap.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/raster.h"
#include "jobstream/rpaint.h"
#include "jobstream/xform.h"
#include "pcl5/jpegenc.h"
#include "pcl5/pcl5raster.h"
#include "pcl5/rchain.h"
#include "pclxl/kestrel.h"
#include "pclxl/xlenc.h"
#include "rw/kmreal.h"
#include "rw/rwerr.h"

namespace {

constexpr uint8_t kModeNone = 0;
constexpr uint8_t kModeRunLength = 1;
constexpr uint8_t kModeJpeg = 2;
constexpr uint8_t kModeDeltaRow = 3;
constexpr uint8_t kModeAdaptive = 5;
// Rows go out padded to a multiple of four bytes.
constexpr uint16_t kRowPad = 4;
constexpr uint32_t kFirstBlock = 16384;
// No block grows past this: a row longer than it cannot be sent.
constexpr uint32_t kLargestBlock = 1u << 30;
// The colour kinds and scaling modes of the raster chain.
constexpr uint8_t kGreyKind = 0;
constexpr uint8_t kColourKind = 3;
constexpr uint8_t kPrinterScales = 0;
constexpr uint8_t kDitherWhenShrinking = 2;
// The job's photo setting sends every large colour image as JPEG.
constexpr uint32_t kPhotoEdge = 40;
constexpr uint32_t kPhotoSides = 100;
constexpr uint32_t kSampleRows = 16;
constexpr uint32_t kSharpEdgesLimit = 230;
constexpr uint32_t kSharpDifference = 224;

void Report(const char* text) { RWReportInputError(RWEnvironmentError(text)); }

GRasterRect ToRaster(const GRect& r) { return GRasterRect{r.left, r.top, r.right, r.bottom}; }

uint8_t DepthCode(int32_t bits) {
  switch (bits) {
    case 1:
      return 0;
    case 4:
      return 1;
    case 8:
    case 24:
      return 2;
    default:
      return static_cast<uint8_t>(bits);
  }
}

// The smallest doubling of the first block that holds more than a row.
uint32_t BlockFor(uint32_t row) {
  uint32_t capacity = kFirstBlock;
  while (capacity <= row && capacity < kLargestBlock) capacity *= 2;
  return capacity;
}

// 2^bits palette entries of one or three bytes; entries the table lacks
// stay 0. Answers the byte count.
uint16_t PaletteBytes(const GPaletteTable* palette, int32_t bits, bool colour,
                      const GGrayConversion& gray, uint8_t* out) {
  const uint32_t count = 1u << bits;
  const uint32_t width = colour ? 3 : 1;
  std::memset(out, 0, count * width);
  for (uint32_t i = 0; i < count && i < palette->GetCount(); ++i) {
    const GColor* color = palette->At(i);
    if (!color) continue;
    const GRGBColor rgb = color->ToRGBColor();
    if (colour) {
      out[3 * i] = rgb.GetRed();
      out[3 * i + 1] = rgb.GetGreen();
      out[3 * i + 2] = rgb.GetBlue();
    } else {
      out[i] = static_cast<uint8_t>(gray.Gray(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue()) & 0xFF);
    }
  }
  return static_cast<uint16_t>(count * width);
}

}  // namespace

// ------------------------------------------------------------ colour spaces

uint8_t GKestrel::SetColorImageSpace(const GPaletteTable* palette, int32_t bitsPerPixel) {
  if (!palette || bitsPerPixel == 24 || bitsPerPixel < 1 || bitsPerPixel > 8) {
    XLSetColorSpace(stream_, 2);
    return 0;
  }
  uint8_t entries[256 * 3];
  const uint16_t length = PaletteBytes(palette, bitsPerPixel, true, gray_, entries);
  XLSetColorSpacePalette(stream_, 2, 2, entries, length);
  return 1;
}

uint8_t GKestrel::SetGrayImageSpace(const GPaletteTable* palette, int32_t bitsPerPixel) {
  if (!palette || bitsPerPixel < 1 || bitsPerPixel > 8) {
    XLSetColorSpace(stream_, 1);
    return 0;
  }
  uint8_t entries[256];
  const uint16_t length = PaletteBytes(palette, bitsPerPixel, false, gray_, entries);
  XLSetColorSpacePalette(stream_, 1, 2, entries, length);
  return 1;
}

// ------------------------------------------------------------ JPEG test

bool GKestrel::IsPhotographic(const GRect& area, const GBitmap& bitmap) const {
  const GRect bounds = bitmap.GetBounds();
  const int32_t width = bounds.Width();
  const int32_t height = bounds.Height();
  if (area.Width() <= int32_t(kPhotoEdge) || area.Height() <= int32_t(kPhotoEdge)) return false;
  if (width <= int32_t(kPhotoEdge) || height <= int32_t(kPhotoEdge) ||
      width + height <= int32_t(kPhotoSides) || bitmap.GetBitsPerPixel() != 24) {
    return false;
  }
  if (photo_ != 0) return true;
  // Photographs change gently from byte to byte; drawings have many sharp
  // edges, which JPEG smears.
  const uint32_t step = std::max<uint32_t>(uint32_t(height) / kSampleRows, 1);
  std::vector<uint8_t> row(3 * size_t(width) + 3);
  uint32_t counts[256] = {};
  GBitmapRows rows(bitmap);
  for (uint32_t y = 0; y < uint32_t(height); y += step) {
    const uint32_t got = rows.GetScanline(row.data(), 0, width, static_cast<int32_t>(y),
                                          GBitmap::kColorSwapped);
    if (got < 3 * uint32_t(width)) continue;
    for (int32_t i = 1; i < width; ++i) {
      for (int32_t k = 0; k < 3; ++k) ++counts[std::abs(int32_t(row[i + k]) - int32_t(row[i + k - 1]))];
    }
    uint32_t sharp = 0;
    for (uint32_t d = kSharpDifference; d < 256; ++d) sharp += counts[d];
    if (sharp >= kSharpEdgesLimit) return false;
  }
  return true;
}

int16_t GKestrel::EffectiveRasterCompression() {
  const int16_t setting = rasterCompression_;
  if (setting != 0 && setting != 1 && !IsProtocolAtLeast(2, 1)) return 1;
  return setting;
}

// ------------------------------------------------------------------ images

uint16_t GKestrel::HandleRaster(GRasterGraphic* graphic) {
  if (!graphic || !stream_) return TakePendingCode();
  GState* bundle = GetState(GGraphicBundle::kKey);
  // A pre-scaled graphic (the raster modes' bands) already has the page's
  // scale in its pixels: it is drawn under the placement without its
  // scale, its clip (in the band's pixels too) sent again there.
  const bool unscaled = graphic->IsPreScaled() && (!RealIsOne(placedScale_[0]) || !RealIsOne(placedScale_[1]));
  if (unscaled) {
    WritePlacement(false);
    MPersistentObject* clip = bundle ? bundle->FindByKey(GGraphicBundle::kClipKey) : nullptr;
    if (clip && clip->ClassId() == GClipToSingleRectangle::kClassId) {
      HandleClipToSingleRectangle(static_cast<GClipToSingleRectangle*>(clip));
    } else if (clip && clip->ClassId() == GClipToRectangle::kClassId) {
      HandleClipToRectangle(static_cast<GClipToRectangle*>(clip));
    }
  }
  const uint16_t code = DrawRaster(graphic, bundle, unscaled);
  if (unscaled) WritePlacement(true);
  return code;
}

uint16_t GKestrel::DrawRaster(GRasterGraphic* graphic, GState* bundle, bool unscaled) {
  // The scale read off its pattern (kmreal.h): the kernel-mode library asks
  // no float unit.
  const auto scale = [unscaled](float s) {
    return unscaled || RealIsZero(s) || !RealFinite(s) ? KMDouble(1) : RealExact(s);
  };
  const KMDouble sx = scale(placedScale_[0]);
  const KMDouble sy = scale(placedScale_[1]);
  // The page box: the medium's printable area taken back through the
  // placement (less its offset, turned back, the scale divided out);
  // without a medium, the whole coordinate range.
  GRect box(0, 0, 32767, 32767);
  if (const GMedia* medium = GetCurrentMedium()) {
    box = UnplacedBox(KMDouble(medium->GetPrintableOrigin()->x) - placedOffset_[0],
                      KMDouble(medium->GetPrintableOrigin()->y) - placedOffset_[1], medium->GetPrintableExtent()->x,
                      medium->GetPrintableExtent()->y, placedRotation_, sx, sy);
  }
  MPersistentObject* found = bundle ? bundle->FindByKey(GGraphicBundle::kClipKey) : nullptr;
  if (found && found->IsKindOf(GClip::kKindId)) {
    const auto* clip = static_cast<const GClip*>(found);
    GRect bounds;
    if (clip->GetRegion() != GClip::kOutside && clip->GetBounds(bounds)) {
      box = IntersectRect(box, bounds);
      if (box.left == box.right || box.top == box.bottom) return TakePendingCode();
    }
  }
  const GClipToSingleRectangle area(box, GClip::kInside, GClip::kWinding);
  GRect source;
  GRect destination;
  graphic->ClipRectangles(&area, source, destination);
  if (source.IsEmpty() || destination.IsEmpty()) return TakePendingCode();
  rasterFineness_ = graphic->Fineness();
  WriteRasterImage(graphic->GetBitmap(), &area, source, destination, false, 0);
  rasterFineness_ = 1;
  return TakePendingCode();
}

int32_t GKestrel::DrawBitmap(GRasterPaint* holder, int16_t patternId) {
  if (!holder) return 0;
  const GBitmap bitmap = holder->GetBitmap();
  const GRect bounds = bitmap.GetBounds();
  if (bitmap.IsNull() || bounds.IsEmpty()) return 0;
  // Hatches are drawn at the printer's own scale, and so are fills when
  // the job scales patterns, unless they keep their size.
  int32_t factor = 1;
  if (holder->IsHatch() || (IsPatternScaling() && !holder->IsMask())) {
    factor = static_cast<uint8_t>(yResolution_ / 150);
    if (factor == 0) factor = 1;
  }
  if (!placementScaled_) factor = ScaledPatternDots(factor, placedScale_[0], placedScale_[1]);
  const int32_t side = std::min({bounds.Width() * factor, bounds.Height() * factor, int32_t{32767}});
  const GRect source(0, 0, static_cast<int16_t>(bounds.Width()), static_cast<int16_t>(bounds.Height()));
  WriteRasterImage(bitmap, nullptr, source, GRect(0, 0, static_cast<int16_t>(side), static_cast<int16_t>(side)),
                   true, patternId);
  return 1;
}

void GKestrel::WriteRasterImage(GBitmap bitmap, const GClip* clip, const GRect& source,
                                const GRect& destination, bool pattern, int16_t patternId) {
  if (!stream_ || bitmap.IsNull() || source.IsEmpty() || destination.IsEmpty()) return;
  if (bitmap.GetCompression() == GBitmapImp::kPacked) {
    // A bitmap that does not unpack has no rows to give: its packed bytes
    // read as rows would be noise.
    bitmap = UnpackedBitmap(bitmap);
    if (bitmap.GetCompression() == GBitmapImp::kPacked) return;
  }
  const bool colour = IsColor();
  const uint8_t kind = colour ? kColourKind : kGreyKind;
  uint8_t scaling = colour ? kPrinterScales : kDitherWhenShrinking;
  if (smoothing_ != 0 || xResolution_ == 1200 || yResolution_ == 1200 || !DithersFinely(GetDitherMatrix())) {
    scaling = kPrinterScales;
  }

  uint8_t mode = kModeNone;
  GRasterEncoder* encoder = nullptr;
  const int16_t setting = pattern ? 0 : EffectiveRasterCompression();
  if (pattern) {
    encoder = new GUncompressedEncoder(kRowPad, false);
  } else if (setting == 1 || setting == 2) {
    mode = kModeRunLength;
    encoder = new GPackBitsCompressor(kRowPad, false);
  } else if (setting == 4) {
    mode = kModeDeltaRow;
    encoder = new GDeltaRowCompressor(kRowPad, false, true);
  } else if (setting == 8 || setting == 16) {
    mode = kModeAdaptive;
    encoder = new GAdaptiveCompressor(kRowPad, false);
  } else if (setting == 512) {
    if (kind == kColourKind && IsPhotographic(destination, bitmap)) {
      mode = kModeJpeg;
      encoder = new GJpegCompressor(1, false);
    } else {
      mode = kModeDeltaRow;
      encoder = new GDeltaRowCompressor(kRowPad, false, true);
    }
  } else {
    encoder = new GUncompressedEncoder(kRowPad, false);
  }

  GBitmapRows rows(bitmap);
  GRasterClip rasterClip;
  const GRasterClip* chainClip = nullptr;
  GRect clipBounds;
  if (clip && clip->GetBounds(clipBounds)) {
    rasterClip.bounds = ToRaster(clipBounds);
    rasterClip.singleRectangle = clip->ClassId() == GClipToSingleRectangle::kClassId;
    chainClip = &rasterClip;
  }
  const GDitherMatrix* matrix = scaling == kDitherWhenShrinking ? GetDitherMatrix() : nullptr;
  // A finer image goes at its own size, already cut to what is drawn.
  const bool fine = rasterFineness_ > 1 && !pattern;
  if (fine) chainClip = nullptr;
  const auto chainTarget = [&] {
    return fine ? GRasterRect{0, 0, static_cast<int16_t>(source.Width()), static_cast<int16_t>(source.Height())}
                : ToRaster(destination);
  };
  GRasterRect target = chainTarget();
  auto chain = std::make_unique<GRasterChain>(&rows, ToRaster(source), target, chainClip, kind, scaling,
                                              matrix, encoder, false, &gray_);
  if (!chain->IsReady() || chain->Encoder() == nullptr) {
    Report("Raster image could not be prepared");
    return;
  }
  const int32_t bits = chain->BitsPerPixel();
  const GRasterRect out = chain->Bounds();
  const int32_t width = out.Width();
  const int32_t height = out.Height();
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return;

  const uint8_t mapping =
      colour ? SetColorImageSpace(chain->Palette(), bits) : SetGrayImageSpace(chain->Palette(), bits);
  XLSetCursorS16(stream_, destination.left, destination.top);
  const auto w16 = static_cast<uint16_t>(width);
  const auto h16 = static_cast<uint16_t>(height);
  const auto dw = static_cast<uint16_t>(destination.Width());
  const auto dh = static_cast<uint16_t>(destination.Height());
  if (pattern) {
    XLBeginRastPattern(stream_, mapping, DepthCode(bits), w16, h16, dw, dh, patternId, 0);
  } else {
    XLBeginImage(stream_, mapping, DepthCode(bits), w16, h16, dw, dh);
  }
  if (mode == kModeJpeg && !WriteJpegImage(*chain, width, height)) {
    // The photograph did not compress: its rows go as delta rows instead,
    // under the image already begun.
    mode = kModeDeltaRow;
    chain.reset();
    target = chainTarget();
    chain = std::make_unique<GRasterChain>(&rows, ToRaster(source), target, chainClip, kind, scaling, matrix,
                                           new GDeltaRowCompressor(kRowPad, false, true), false, &gray_);
  } else if (mode == kModeJpeg) {
    XLEndImage(stream_);
    return;
  }
  WriteImageBlocks(*chain, height, pattern, mode, mapping == 1, bits);
}

bool GKestrel::WriteJpegImage(GRasterChain& chain, int32_t width, int32_t height) {
  auto* jpeg = static_cast<GJpegCompressor*>(chain.Encoder());
  // Three bytes a pixel are more than a photograph compresses to; the
  // headers get room of their own for the smallest images.
  const uint64_t room = uint64_t(width) * uint64_t(height) * 3 + 4096;
  if (room > 0x7FFFFFFFu) return false;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[room]);
  if (!block) return false;
  jpeg->SetJpegOutput(block.get(), static_cast<uint32_t>(room));
  GRasterRowInfo info;
  uint8_t unused = 0;
  if (chain.ReadRow(&unused, 1, info) != GRasterStage::kRowRead || jpeg->Failed() || info.length == 0) {
    return false;
  }
  XLReadImage(stream_, 0, static_cast<uint16_t>(height), kModeJpeg);
  XLWriteDataLength(stream_, jpeg->GetJpegOutputSize());
  XLWriteBytes(stream_, jpeg->GetJpegOutput(), static_cast<int32_t>(jpeg->GetJpegOutputSize()));
  return true;
}

void GKestrel::WriteImageBlocks(GRasterChain& chain, int32_t height, bool pattern, uint8_t mode,
                                bool indexed, int32_t bitsPerPixel) {
  uint32_t largest = std::max<uint32_t>(chain.RowBytes(), 1);
  uint32_t capacity = BlockFor(largest);
  std::vector<uint8_t> row;
  std::vector<uint8_t> block;
  try {
    row.resize(largest);
    block.resize(capacity);
  } catch (const std::bad_alloc&) {
    Report("No room for an image's rows");
    capacity = 0;
  }
  if (mode == kModeAdaptive) static_cast<GAdaptiveCompressor*>(chain.Encoder())->ResetSeed();
  const auto send = [&](int32_t first, int32_t lines, uint8_t blockMode, const uint8_t* data, uint32_t size) {
    if (lines <= 0) return;
    if (pattern) {
      XLReadRastPattern(stream_, static_cast<uint16_t>(first), static_cast<uint16_t>(lines), blockMode);
    } else {
      XLReadImage(stream_, static_cast<uint16_t>(first), static_cast<uint16_t>(lines), blockMode);
    }
    XLWriteDataLength(stream_, size);
    if (size > 0) XLWriteBytes(stream_, data, static_cast<int32_t>(size));
  };

  int32_t line = 0;
  bool failed = capacity == 0;
  GRasterRowInfo info;
  while (line < height && !failed) {
    int32_t first = line;
    int32_t lines = 0;
    uint32_t used = 0;
    while (line < height && used + largest <= capacity) {
      uint32_t result = chain.ReadRow(row.data(), largest, info);
      if (result == GRasterStage::kRowNeedsBuffer && chain.RowBytes() > largest) {
        largest = chain.RowBytes();
        const uint32_t grown = BlockFor(largest);
        try {
          row.resize(largest);
          if (grown > capacity) block.resize(grown);
        } catch (const std::bad_alloc&) {
          failed = true;
          break;
        }
        capacity = std::max(capacity, grown);
        result = chain.ReadRow(row.data(), largest, info);
      }
      if (result != GRasterStage::kRowRead || info.length > largest ||
          (info.length == 0 && mode != kModeDeltaRow)) {
        failed = true;
        break;
      }
      const int32_t step = std::max<int32_t>(info.rowsPerEmission, 1);
      for (uint32_t repeat = std::max<uint32_t>(info.emissions, 1); repeat > 0 && line < height; --repeat) {
        // A repeat that no longer fits starts the next block.
        if (used + info.length > capacity) {
          send(first, lines, mode, block.data(), used);
          first = line;
          lines = 0;
          used = 0;
        }
        std::memcpy(block.data() + used, row.data(), info.length);
        used += info.length;
        const int32_t advance = std::min(step, height - line);
        lines += advance;
        line += advance;
      }
    }
    send(first, lines, mode, block.data(), used);
  }
  if (line < height) {
    // The header promised every line: the missing ones go out blank (white
    // for direct colour, entry 0 for a palette) so that the stream holds.
    const uint32_t rowBytes = ((uint32_t(bitsPerPixel) * uint32_t(chain.Bounds().Width()) + 7) / 8 + kRowPad - 1) /
                              kRowPad * kRowPad;
    std::vector<uint8_t> blank(rowBytes, indexed ? 0x00 : 0xFF);
    while (line < height) {
      const int32_t lines = std::clamp<int32_t>(int32_t(kFirstBlock / std::max<uint32_t>(rowBytes, 1)), 1, height - line);
      std::vector<uint8_t> data;
      data.reserve(size_t(lines) * rowBytes);
      for (int32_t i = 0; i < lines; ++i) data.insert(data.end(), blank.begin(), blank.end());
      send(line, lines, kModeNone, data.data(), static_cast<uint32_t>(data.size()));
      line += lines;
    }
  }
  if (pattern) {
    XLEndRastPattern(stream_);
  } else {
    XLEndImage(stream_);
  }
}
