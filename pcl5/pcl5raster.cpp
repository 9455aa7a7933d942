// GPcl5e's raster output: images of the display list as PCL raster graphics
// (compression choice, raster chain, palettes for indexed rows, transfer
// blocks gathered in a staging buffer) and pattern bitmaps as user-defined
// patterns.
#include "pcl5/pcl5raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <vector>

#include "config/color.h"
#include "config/gpoint.h"
#include "config/grayconv.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/palette.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/raster.h"
#include "jobstream/rpaint.h"
#include "jobstream/xform.h"
#include "pcl5/pcl5color.h"
#include "pcl5/pcl5e.h"
#include "pcl5/rchain.h"
#include "persist/lzw.h"
#include "persist/outchan.h"
#include "rw/rwerr.h"
#include "rw/kmreal.h"

// ------------------------------------------------------------- bitmap rows

GRasterRect GBitmapRows::GetBounds() const {
  const GRect b = bitmap_.GetBounds();
  GRasterRect r;
  r.right = static_cast<int16_t>(std::clamp<int32_t>(b.Width(), 0, 32767));
  r.bottom = static_cast<int16_t>(std::clamp<int32_t>(b.Height(), 0, 32767));
  return r;
}

uint8_t GBitmapRows::GetBitsPerPixel() const {
  return static_cast<uint8_t>(bitmap_.GetBitsPerPixel());
}

void GBitmapRows::SetGreyConverter(const GGrayConversion* conversion) {
  grey_ = conversion;
  bitmap_.SetGreyConverter(conversion);
}

bool GBitmapRows::SameRows(int32_t a, int32_t b, int32_t x0, int32_t x1) const {
  if (a < 0 || b < 0 || x0 < 0 || x1 <= x0) return false;
  return bitmap_.SameRows(static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(x0),
                          static_cast<uint32_t>(x1));
}

uint32_t GBitmapRows::GetScanline(uint8_t* buffer, int32_t x0, int32_t x1, int32_t row,
                                  uint8_t mode) const {
  if (x0 < 0 || x1 <= x0 || row < 0) return 0;
  const bool grey = mode == GBitmap::kGrey || mode == GBitmap::kGreyAlso || mode == GBitmap::kGreyToo;
  if (grey && bitmap_.GetStoredBitsPerPixel() == 8 && bitmap_.GetPlanes() == 3) {
    const uint32_t pixels = static_cast<uint32_t>(x1 - x0);
    colour_.resize(3 * size_t(pixels));
    const uint32_t got = bitmap_.GetScanline(colour_.data(), static_cast<uint32_t>(x0),
                                             static_cast<uint32_t>(x1), static_cast<uint32_t>(row),
                                             GBitmap::kColorSwapped);
    if (got < 3 * pixels) return 0;
    static const GGrayConversion fixed;
    (grey_ ? *grey_ : fixed).ConvertRow(colour_.data(), buffer, pixels, GGrayConversion::kRGB);
    return pixels;
  }
  return bitmap_.GetScanline(buffer, static_cast<uint32_t>(x0), static_cast<uint32_t>(x1),
                             static_cast<uint32_t>(row), mode);
}

// -------------------------------------------------------------- strip rows

void GStripRows::SetStrip(const GBitmap& strip, int32_t top, int32_t rows) {
  strip_ = std::make_unique<GBitmapRows>(strip);
  strip_->SetGreyConverter(grey_);
  top_ = top;
  rows_ = std::clamp<int32_t>(rows, 0, strip_->GetBounds().Height());
}

GRasterRect GStripRows::GetBounds() const {
  GRasterRect r;
  r.right = static_cast<int16_t>(std::clamp<int32_t>(width_, 0, 32767));
  r.bottom = static_cast<int16_t>(std::clamp<int32_t>(height_, 0, 32767));
  return r;
}

void GStripRows::SetGreyConverter(const GGrayConversion* conversion) {
  grey_ = conversion;
  if (strip_) strip_->SetGreyConverter(conversion);
}

uint32_t GStripRows::GetScanline(uint8_t* buffer, int32_t x0, int32_t x1, int32_t row,
                                 uint8_t mode) const {
  // A row of another strip cannot be read: the image fails rather than
  // sending rows it does not have.
  if (!Holds(row)) return 0;
  return strip_->GetScanline(buffer, x0, x1, row - top_, mode);
}

bool GStripRows::SameRows(int32_t a, int32_t b, int32_t x0, int32_t x1) const {
  return Holds(a) && Holds(b) && strip_->SameRows(a - top_, b - top_, x0, x1);
}

namespace {

constexpr const char* kPatternMonochrome =
    "#1b*c%fA%A0G#1b*c%fB7+8/iC*12+%A0W#14#00#01#00%fC%I2%fB%I2%fD%I2%fD%I2";
constexpr const char* kPatternColour =
    "#1b*c%fA%A0G#1b*c%fBE*7+8/iC*8+%A0W#01#00%fE%H1#00%fC%I2%fB%I2";
constexpr const char* kStartMonochrome = "#1B*r%fB%A0s1A";
constexpr const char* kStartScaled = "#1B*r%fB%A0s%fC%A0t1A";
constexpr const char* kStartPrinterScales =
    "#1B*t%f720D*A/%F1h%f720E*A/%F1V#1B*r%fB%A0s%fC%A0t3A";
constexpr const char* kRowHeader = "#1B*b%fA%A0W";
// Longest row header kRowHeader expands to ("ESC*b2147483647W").
constexpr int32_t kRowHeaderRoom = 16;

void ReportRaster(const char* text) { RWReportInputError(RWEnvironmentError(text)); }

GRasterRect ToRaster(const GRect& r) { return GRasterRect{r.left, r.top, r.right, r.bottom}; }

// A coordinate reckoned in integer-computed doubles (kmdouble.h, the same
// in both libraries), clamped; NaN gives 0.
int16_t ClampReal16(KMDouble v) {
  if (v.IsNaN()) return 0;
  if (v < -32768) return -32768;
  if (32767 < v) return 32767;
  return static_cast<int16_t>(KMTruncToInt32(v));
}

// An output buffer that refuses to grow past its limit: unpacking never
// takes more than the bitmap's geometry says it holds.
class BoundedSink : public std::streambuf {
 public:
  BoundedSink(uint8_t* data, size_t size) { setp(reinterpret_cast<char*>(data), reinterpret_cast<char*>(data) + size); }
  size_t Written() const { return static_cast<size_t>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// The pixels of a packed bitmap in a new unpacked one with the same
// palette; the bitmap itself when it cannot be unpacked.
GBitmap Unpacked(const GBitmap& packed) {
  const uint8_t* data = packed.GetData();
  const uint32_t size = packed.GetDataSize();
  const GRect bounds = packed.GetBounds();
  const uint64_t rows = bounds.Height() > 0 ? uint64_t(bounds.Height()) : 0;
  const uint64_t need = uint64_t(packed.GetRowStride()) * std::max<uint32_t>(packed.GetPlanes(), 1) * rows;
  if (!data || size < 4 || need == 0 || need > 0x7FFFFFFFu) {
    ReportRaster("Packed bitmap without usable data");
    return packed;
  }
  const uint32_t stated = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                          uint32_t(data[3]) << 24;
  if (stated < need) {
    ReportRaster("Packed bitmap shorter than its rows");
    return packed;
  }
  // Not zero-filled: a stream that does not fill every row is refused below.
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[need]);
  if (!pixels) return packed;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 4), size - 4));
  BoundedSink sink(pixels.get(), need);
  std::ostream out(&sink);
  GLZWCodec codec;
  codec.Decompress(in, out);
  if (sink.Written() < need) {
    ReportRaster("Packed bitmap does not unpack to its rows");
    return packed;
  }
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = pixels.release();
  d.dataSize = static_cast<uint32_t>(need);
  d.rowAlignment = packed.GetRowAlignment();
  d.bounds = bounds;
  d.bitsPerPixel = packed.GetStoredBitsPerPixel();
  d.planes = packed.GetPlanes();
  d.componentOrder = packed.GetComponentOrder();
  d.compression = GBitmapImp::kNone;
  d.palette = packed.GetPalette() ? new GPaletteTable(*packed.GetPalette()) : nullptr;
  d.bottomUp = packed.IsBottomUp();
  d.bitFields = packed.GetBitFields();
  d.redMask = packed.GetRedMask();
  d.greenMask = packed.GetGreenMask();
  d.blueMask = packed.GetBlueMask();
  GBitmap result(d);
  if (result.IsNull()) {
    delete[] d.data;
    delete d.palette;
    return packed;
  }
  return result;
}

}  // namespace

int32_t PaletteEntries(const GPaletteTable* palette, int32_t bits, int32_t colorMode,
                       const GGrayConversion& gray, uint8_t* out) {
  const int32_t count = 1 << bits;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t rgb[3] = {0, 0, 0};
    if (palette && static_cast<uint32_t>(i) < palette->GetCount()) {
      if (const GColor* color = palette->At(static_cast<uint32_t>(i))) {
        const GRGBColor c = color->ToRGBColor();
        rgb[0] = c.GetRed();
        rgb[1] = c.GetGreen();
        rgb[2] = c.GetBlue();
      }
    } else if (!palette && bits == 8) {
      // Grey levels: a grey job's already (its bands, its greyed images).
      rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(i);
      if (colorMode == 0) {
        std::memcpy(out + 3 * i, rgb, 3);
        continue;
      }
    }
    if (colorMode == 0) {
      rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(gray.Gray(rgb[0], rgb[1], rgb[2]) & 0xFF);
    }
    std::memcpy(out + 3 * i, rgb, 3);
  }
  return count;
}

GBitmap UnpackedBitmap(const GBitmap& packed) { return Unpacked(packed); }

// ------------------------------------------------------------------- state

void GPcl5e::ResetRasterState() {
  openBlock_.reset();
  rasterPresentation_ = -1;
  ForgetRasterPalette();
}

void GPcl5e::ForgetRasterPalette() {
  for (int32_t& count : rasterPaletteCount_) count = 0;
}

void GPcl5e::GetTransform(float& sx, float& sy, int32_t& tx, int32_t& ty) {
  sx = xScale_;
  sy = yScale_;
  // Drawings are placed relative to the printable area: without a transform
  // of its own the page keeps it at the medium's printable origin, where the
  // picture frame starts.
  tx = ty = 0;
  if (const GMedia* medium = DrawingMedium()) {
    tx = medium->GetPrintableOrigin()->x;
    ty = medium->GetPrintableOrigin()->y;
  }
  GState* bundle = GetState(GGraphicBundle::kKey);
  MPersistentObject* found = bundle ? bundle->FindByClassId(GTransformAttribute::kClassId) : nullptr;
  if (found && found->IsKindOf(GTransformAttribute::kClassId)) {
    const auto* transform = static_cast<GTransformAttribute*>(found);
    const GShortPoint offset = transform->GetOffset();
    tx = offset.x;
    ty = offset.y;
    // The scale goes with the offset it belongs to; zero, tiny and
    // non-finite factors read as 1, as the picture scaling reads them.
    sx = PictureScale(transform->GetXScale());
    sy = PictureScale(transform->GetYScale());
  }
}

// ----------------------------------------------------------------- palette

void GPcl5e::SetRasterPalette(const GPaletteTable* palette, int32_t bitsPerPixel, bool pattern) {
  if (colorMode_ != 0 && colorMode_ != 1) return;
  if (bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8) {
    const int32_t id = (bitsPerPixel == 1 ? 4 : bitsPerPixel == 4 ? 5 : 6) + (pattern ? 3 : 0);
    ProgramPalette(id, palette, bitsPerPixel);
    return;
  }
  EnterPCL(0, false);
  SelectPalette(pattern ? 2 : 3);
}

void GPcl5e::ProgramPalette(int32_t id, const GPaletteTable* palette, int32_t bitsPerPixel) {
  SelectPalette(id);
  uint8_t entries[256 * 3];
  // Without a table 8-bit rows are grey; entries beyond a table are black.
  const int32_t count = PaletteEntries(palette, bitsPerPixel, colorMode_, color_->gray, entries);
  const int32_t slot = id - kFirstRasterPalette;
  const bool cached = slot >= 0 && slot < kRasterPalettes;
  if (cached && rasterPaletteCount_[slot] == count &&
      std::memcmp(rasterPalette_[slot], entries, static_cast<size_t>(count) * 3) == 0) {
    return;
  }
  EnterPCL(0, false);
  if (cached) {
    rasterPaletteCount_[slot] = count;
    std::memcpy(rasterPalette_[slot], entries, static_cast<size_t>(count) * 3);
  }
  for (int32_t i = 0; i < count; ++i) {
    Run("#1B*v%fA%A0a%fB%A0b%fC%A0c%fD%A0I",
        {entries[3 * i], entries[3 * i + 1], entries[3 * i + 2], i});
  }
}

// ------------------------------------------------------------------ images

uint16_t GPcl5e::HandleRaster(GRasterGraphic* graphic) {
  if (!graphic) return 0;
  if (const GRasterBandPart* part = graphic->GetBandPart()) return DrawBandPart(graphic, *part);
  GState* bundle = GetState(GGraphicBundle::kKey);
  MPersistentObject* found = bundle ? bundle->FindByKey(GGraphicBundle::kClipKey) : nullptr;
  const GClip* clip =
      found && found->IsKindOf(GClip::kKindId) ? static_cast<const GClip*>(found) : nullptr;
  if (clip && clip->ClassId() == GClipToRectangle::kClassId) {
    const auto* list = static_cast<const GClipToRectangle*>(clip);
    if (list->GetCount() > 1) {
      for (uint32_t i = 0; i < list->GetCount(); ++i) {
        const GClipToSingleRectangle one(list->GetRectangle(i), list->GetRegion(), list->GetRule());
        const uint16_t code = DrawRaster(graphic, &one);
        if (code != 0) return code;
      }
      return TakeOutputError();
    }
  }
  return DrawRaster(graphic, clip);
}

uint16_t GPcl5e::DrawRaster(GRasterGraphic* graphic, const GClip* clip) {
  if (!graphic) return 0;
  GRasterClip rasterClip;
  GPcl5eRasterRequest request;
  if (!PrepareRaster(graphic, clip, rasterClip, request)) return TakeOutputError();
  return WriteRasterImage(request);
}

bool GPcl5e::PrepareRaster(GRasterGraphic* graphic, const GClip* clip, GRasterClip& rasterClip,
                           GPcl5eRasterRequest& request) {
  EnterPCL(kPendSourceTransparency | kPendPatternTransparency | kPendRasterOperation, false);
  const int32_t brushKind = GetBrushColorKind();
  SetPaletteColor(brushKind, kUseBrush, true);
  SetPatternTransparency(brushKind != kColorSolid && brushKind != kColorOpaquePattern
                             ? patternTransparent_
                             : 0);

  float fsx = 1.0f;
  float fsy = 1.0f;
  int32_t tx = 0;
  int32_t ty = 0;
  GetTransform(fsx, fsy, tx, ty);
  const KMDouble sx = RealExact(fsx);
  const KMDouble sy = RealExact(fsy);
  const bool preScaled = graphic->IsPreScaled();
  GRect visible(-32768, -32768, 32767, 32767);
  if (const GMedia* medium = DrawingMedium()) {
    const KMDouble ox = medium->GetPrintableOrigin()->x;
    const KMDouble oy = medium->GetPrintableOrigin()->y;
    const KMDouble ew = medium->GetPrintableExtent()->x;
    const KMDouble eh = medium->GetPrintableExtent()->y;
    // The sheet's printable area in the graphic's own units: a pre-scaled
    // graphic is only moved, any other is moved and scaled.
    const KMDouble ux = preScaled ? KMDouble(1) : sx;
    const KMDouble uy = preScaled ? KMDouble(1) : sy;
    KMDouble left = (ox - tx) / ux;
    KMDouble top = (oy - ty) / uy;
    KMDouble right = (ox + ew - tx) / ux;
    KMDouble bottom = (oy + eh - ty) / uy;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    visible = GRect(ClampReal16(left), ClampReal16(top), ClampReal16(right), ClampReal16(bottom));
  }
  GRect bounds;
  if (clip && clip->ClassId() != GClipToPage::kClassId && clip->GetBounds(bounds)) {
    visible = IntersectRect(visible, bounds);
    if (visible.IsEmpty()) return false;
  }
  const GClipToSingleRectangle area(visible, GClip::kInside, GClip::kWinding);
  GRect source;
  GRect destination;
  graphic->ClipRectangles(&area, source, destination);
  if (source.IsEmpty() || destination.IsEmpty()) return false;
  const GRect wholeSource = graphic->GetSourceRect(), wholeDestination = graphic->GetDestinationRect();
  if (!preScaled && (wholeSource.Width() != wholeDestination.Width() ||
                     wholeSource.Height() != wholeDestination.Height())) {
    // A stretched image cut by the clip is scaled whole here and cropped:
    // a part scaled on its own would take its rows and columns a dot
    // away from where the whole image puts them, and the parts of a clip
    // of many rectangles would not meet.
    source = wholeSource;
    destination = wholeDestination;
  }

  GRect clipRect = visible;
  auto map = [&](GRect r) {
    if (preScaled) {
      return GRect(ClampReal16(KMDouble(r.left) + tx), ClampReal16(KMDouble(r.top) + ty),
                   ClampReal16(KMDouble(r.right) + tx), ClampReal16(KMDouble(r.bottom) + ty));
    }
    return GRect(ClampReal16(tx + KMDouble(r.left) * sx), ClampReal16(ty + KMDouble(r.top) * sy),
                 ClampReal16(tx + KMDouble(r.right) * sx), ClampReal16(ty + KMDouble(r.bottom) * sy));
  };
  destination = map(destination);
  clipRect = map(clipRect);
  const GRect drawn = IntersectRect(destination, clipRect);
  if (drawn.IsEmpty()) return false;

  rasterClip.bounds = ToRaster(drawn);
  request.bitmap = graphic->GetBitmap();
  request.source = source;
  request.destination = destination;
  request.clip = &rasterClip;
  request.mask = graphic->GetMask();
  // A finer image is cut to what is drawn already (whole source pixels a
  // dot) and goes at its own resolution.
  request.fineness = graphic->Fineness();
  if (request.fineness > 1) request.clip = nullptr;
  return true;
}

void GPcl5e::RasterBlockDeleter::operator()(GPcl5eRasterBlock* block) const { delete block; }

uint16_t GPcl5e::WriteRasterImage(const GPcl5eRasterRequest& request) {
  RasterBlockPtr block;
  if (!StartRasterImage(request, nullptr, block)) return TakeOutputError();
  WriteRasterRows(*block, block->height);
  EndRasterImage(*block);
  return TakeOutputError();
}

bool GPcl5e::StartRasterImage(const GPcl5eRasterRequest& request, std::unique_ptr<GRasterBitmap> rows,
                              RasterBlockPtr& out) {
  out.reset();
  if (request.bitmap.IsNull() || request.source.IsEmpty() || request.destination.IsEmpty()) {
    return false;
  }
  RasterBlockPtr block(new GPcl5eRasterBlock);
  block->bitmap =
      request.bitmap.GetCompression() == GBitmapImp::kPacked ? Unpacked(request.bitmap) : request.bitmap;
  const GBitmap& bitmap = block->bitmap;
  const bool hasMask = !request.mask.IsNull();
  const int32_t bits = static_cast<int32_t>(bitmap.GetBitsPerPixel());

  uint8_t sourceMode = 0;
  uint8_t selector = 0;
  bool forced = request.pattern;
  switch (colorMode_) {
    case 1:
      sourceMode = 3;
      break;
    case 0:
      sourceMode = 0;
      break;
    default:
      sourceMode = hasMask ? 4 : 1;
      selector = hasMask && (bits == 1 || bits == 4) ? 0 : 1;
      forced = true;
      break;
  }
  if (request.clip && !forced) {
    const GRasterClip& c = *request.clip;
    const GRasterRect d = ToRaster(request.destination);
    forced = !c.singleRectangle ||
             (c.hasBounds && IntersectRasterRect(c.bounds, d) != d);
  }

  // The whole bitmap's row as the printer gets it, in 32 bits: 16-bit
  // products wrap. A grey job sends deeper pixels as one grey byte each,
  // as its bands hold them, so its rows are a third of the colour rows
  // and stay within the adaptive method's reach.
  const int32_t sentBits = colorMode_ == 0 && bits > 8 ? 8 : bits;
  const int64_t wholeRow = int64_t(bitmap.GetBounds().Width()) * sentBits / 8;
  int32_t state = kRasterAdaptive;
  GRasterEncoder* encoder = nullptr;
  if (request.pattern) {
    state = kRasterUnencoded;
    encoder = new GUncompressedEncoder(1, false);
  } else if (colorMode_ == 2) {
    state = kRasterPackBits;
    encoder = new GPackBitsCompressor(1, false);
  } else if (wholeRow > kAdaptiveRowLimit || rasterGraphicsMode_ != 0) {
    state = bits == 1 ? kRasterPackBits : kRasterDeltaRow;
    if (state == kRasterPackBits) {
      encoder = new GPackBitsCompressor(1, false);
    } else {
      encoder = new GDeltaRowCompressor(1, false, false);
    }
  } else {
    encoder = new GAdaptiveCompressor(1, false);
  }
  block->state = state;
  block->pattern = request.pattern;

  if (rows) {
    block->ownRows = std::move(rows);
  } else {
    block->ownRows = std::make_unique<GBitmapRows>(bitmap);
  }
  block->rows = block->ownRows.get();
  const bool fine = request.fineness > 1 && !request.pattern;
  block->fineness = fine ? request.fineness : 1;
  GRasterRect target = fine ? GRasterRect{0, 0, static_cast<int16_t>(request.source.Width()),
                                          static_cast<int16_t>(request.source.Height())}
                            : ToRaster(request.destination);
  block->chain = std::make_unique<GRasterChain>(block->rows, ToRaster(request.source), target, request.clip,
                                                sourceMode, selector, GetDitherMatrix(), encoder, forced,
                                                &color_->gray);
  GRasterChain& chain = *block->chain;
  if (!chain.IsReady() || chain.Encoder() == nullptr) {
    // Rows the chain could not encode must not go out under a method that
    // says they are.
    ReportRaster("Raster image could not be prepared");
    return false;
  }
  const int32_t chainBits = chain.BitsPerPixel();
  if (colorMode_ == 0 || colorMode_ == 1) SetRasterPalette(chain.Palette(), chainBits, request.pattern);

  const GRasterRect bounds = chain.Bounds();
  const int32_t width = bounds.Width();
  const int32_t height = bounds.Height();
  if (width <= 0 || height <= 0) return false;
  block->height = height;
  // Band blocks reach the output one row a source row (they are drawn at
  // the device's size): output row 0 is the first source row past what
  // the clip cuts from the top.
  const int32_t cut = request.clip && request.clip->hasBounds
                          ? std::max(0, int32_t(request.clip->bounds.top) - int32_t(request.destination.top))
                          : 0;
  block->firstSourceRow = int32_t(request.source.top) + cut;
  block->patternRowBytes = (uint32_t(chainBits) * uint32_t(width) + 7) / 8;

  if (request.pattern) {
    EnterPCL(0, false);
    if (colorMode_ == 2) {
      Run(kPatternMonochrome, {request.patternId, width, height, DivisorXResolution()});
    } else {
      Run(kPatternColour, {request.patternId, width, height, 0, chainBits});
    }
  } else {
    // The chain's target: the rows and columns it sends, cropped by the
    // clip where it scales.
    int32_t left = fine ? request.destination.left : target.left;
    if (const GMedia* medium = DrawingMedium()) left -= medium->GetPrintableOrigin()->x - PrintableLeft();
    SetCursor(Clamp16(left), fine ? request.destination.top : target.top, true, true);
    if (fine) Run("#1B*t%fA%A0R", {DivisorYResolution() * block->fineness});
    if (rasterPresentation_ != 0) {
      Run("#1B*r0F");
      rasterPresentation_ = 0;
    }
    RWCString start;
    if (colorMode_ == 2) {
      start = kStartMonochrome;
    } else if (forced) {
      start = kStartScaled;
    } else {
      start = kStartPrinterScales;
    }
    start += state == kRasterDeltaRow ? "#1B*b3M" : state == kRasterAdaptive ? "#1B*b5M" : "#1B*b2M";
    Run(start.Data(), {DivisorXResolution(), width, height, request.destination.Width(),
                       request.destination.Height()});
  }

  // A single row wider than a transfer block still goes out, as a block of
  // its own: the staging buffer grows to hold it.
  block->rowCapacity = std::max<uint32_t>(chain.RowBytes(), 1);
  block->row.assign(block->rowCapacity, 0);
  block->staging.assign(kRasterStagingBytes, 0);
  out = std::move(block);
  return true;
}

void GPcl5e::WriteRasterRows(GPcl5eRasterBlock& b, int64_t rows) {
  GRasterChain& chain = *b.chain;
  const int32_t state = b.state;
  const int64_t limit = std::min<int64_t>(rows, b.height);
  GRasterRowInfo& info = b.info;
  while (b.consumed < limit && !b.failed) {
    // Room for one more row of the largest size; a row header fits in the
    // buffer's spare bytes beyond the limit.
    while (b.consumed < limit && (b.used == 0 || b.used + b.rowCapacity < size_t(kRasterBlockLimit))) {
      if (b.pending == 0) {
        uint32_t result = chain.ReadRow(b.row.data(), b.rowCapacity, info);
        if (result == GRasterStage::kRowNeedsBuffer) {
          b.rowCapacity = std::max<uint32_t>(chain.RowBytes(), b.rowCapacity + 1);
          b.row.assign(b.rowCapacity, 0);
          result = chain.ReadRow(b.row.data(), b.rowCapacity, info);
        }
        if (result != GRasterStage::kRowRead || info.length > b.rowCapacity ||
            (info.length == 0 && state != kRasterDeltaRow)) {
          if (result == GRasterStage::kRowRead && info.length > b.rowCapacity) {
            ReportRaster("Encoded raster row longer than its buffer");
          } else if (result == GRasterStage::kRowRead) {
            ReportRaster("Raster image ended before its last row");
          }
          b.failed = true;
          break;
        }
        b.pending = std::max<uint32_t>(info.emissions, 1);
      }
      const size_t need = b.used + (b.pattern ? b.patternRowBytes : info.length + kRowHeaderRoom);
      if (need > b.staging.size()) b.staging.resize(need);
      uint8_t* at = b.staging.data() + b.used;
      if (b.pattern) {
        const uint32_t n = std::min(info.length, b.patternRowBytes);
        std::memcpy(at, b.row.data(), n);
        std::memset(at + n, 0, b.patternRowBytes - n);
        b.used += b.patternRowBytes;
        b.patternWritten += b.patternRowBytes;
      } else if (state == kRasterAdaptive) {
        std::memcpy(at, b.row.data(), info.length);
        b.used += info.length;
      } else {
        interpreter_.registers[0] = static_cast<int32_t>(info.length);
        interpreter_.templ = kRowHeader;
        b.used += static_cast<size_t>(interpreter_.RunToBuffer(at));
        std::memcpy(b.staging.data() + b.used, b.row.data(), info.length);
        b.used += info.length;
      }
      --b.pending;
      b.consumed += std::max<int32_t>(info.rowsPerEmission, 1);
    }
    // A block not yet full waits for the rows of the next strip.
    if (b.used == 0 || (b.consumed < b.height && b.consumed >= limit && !b.failed &&
                        b.used + b.rowCapacity < size_t(kRasterBlockLimit))) {
      break;
    }
    FlushRasterTransfer(b);
  }
}

void GPcl5e::FlushRasterTransfer(GPcl5eRasterBlock& b) {
  if (b.used == 0) return;
  if (b.state == kRasterAdaptive) {
    Run(kRowHeader, {static_cast<int32_t>(b.used)});
    if (auto* adaptive = static_cast<GAdaptiveCompressor*>(b.chain->Encoder())) adaptive->ResetSeed();
  }
  Write(b.staging.data(), static_cast<int32_t>(b.used));
  b.used = 0;
}

void GPcl5e::EndRasterImage(GPcl5eRasterBlock& b) {
  FlushRasterTransfer(b);
  if (b.pattern && b.patternWritten < uint64_t(b.height) * b.patternRowBytes) {
    // The pattern's header announced every row: the missing ones go out
    // blank so that the stream stays in step.
    std::vector<uint8_t> blank(b.patternRowBytes, 0);
    for (; b.patternWritten < uint64_t(b.height) * b.patternRowBytes; b.patternWritten += b.patternRowBytes) {
      Write(blank.data(), static_cast<int32_t>(b.patternRowBytes));
    }
  }
  if (!b.pattern) {
    Run("#1B*rC");
    if (b.fineness > 1) Run("#1B*t%fA%A0R", {DivisorYResolution()});
    cursorXUnknown_ = 1;
    cursorYUnknown_ = 1;
  }
}

// -------------------------------------------------------------- band blocks

uint16_t GPcl5e::DrawBandPart(GRasterGraphic* graphic, const GRasterBandPart& part) {
  const GBitmap strip = graphic->GetBitmap();
  const GRect d = graphic->GetDestinationRect();
  const GRect& block = part.block;
  const int32_t top = int32_t(d.top) - int32_t(block.top);
  // A strip is the block's full width, drawn at the device's size, inside
  // the block.
  const bool sound = graphic->IsPreScaled() && !strip.IsNull() && graphic->GetMask().IsNull() &&
                     d.left == block.left && d.right == block.right && top >= 0 &&
                     d.bottom <= block.bottom && !d.IsEmpty() &&
                     graphic->GetSourceRect() == GRect(0, 0, d.Width(), d.Height()) &&
                     strip.GetBounds().Width() == d.Width() && strip.GetBounds().Height() >= d.Height();
  if (part.first) {
    if (openBlock_) AbandonRasterBlock();
    if (!sound || top != 0) {
      ReportRaster("Band strip that does not start its block");
      return GOutputChannel::kWrongState;
    }
    GState* bundle = GetState(GGraphicBundle::kKey);
    MPersistentObject* found = bundle ? bundle->FindByKey(GGraphicBundle::kClipKey) : nullptr;
    const GClip* clip =
        found && found->IsKindOf(GClip::kKindId) ? static_cast<const GClip*>(found) : nullptr;
    if (clip && clip->ClassId() == GClipToRectangle::kClassId &&
        static_cast<const GClipToRectangle*>(clip)->GetCount() > 1) {
      ReportRaster("Band block under a clip of several rectangles");
      return GOutputChannel::kWrongState;
    }
    // The block's geometry is that of one image of the whole block.
    const GRect whole(0, 0, block.Width(), block.Height());
    GPreScaledRasterGraphic image(strip, nullptr, whole, block, GBitmap());
    GRasterClip rasterClip;
    GPcl5eRasterRequest request;
    // Nothing of the block shows: its strips are passed over.
    if (!PrepareRaster(&image, clip, rasterClip, request)) return TakeOutputError();
    auto rows = std::make_unique<GStripRows>(block.Width(), block.Height(),
                                             static_cast<uint8_t>(strip.GetBitsPerPixel()), strip.GetPalette());
    GStripRows* strips = rows.get();
    strips->SetStrip(strip, 0, d.Height());
    if (!StartRasterImage(request, std::move(rows), openBlock_)) return TakeOutputError();
    // The block keeps the first strip's bitmap, whose palette the chain reads.
    openBlock_->strips = strips;
    openBlock_->band = block;
  } else {
    // The block was passed over or could not be started.
    if (!openBlock_) return TakeOutputError();
    if (!sound || part.block != openBlock_->band || top != openBlock_->strips->StripBottom()) {
      AbandonRasterBlock();
      return TakeOutputError();
    }
    openBlock_->strips->SetStrip(strip, top, d.Height());
  }
  GPcl5eRasterBlock& b = *openBlock_;
  WriteRasterRows(b, part.last ? b.height : int64_t(b.strips->StripBottom()) - b.firstSourceRow);
  if (b.failed || part.last) {
    const bool failed = b.failed || b.consumed < b.height;
    EndRasterImage(b);
    openBlock_.reset();
    if (failed) {
      // The block went out short: the page is not what was drawn.
      const uint16_t code = TakeOutputError();
      return code != 0 ? code : GOutputChannel::kWrongState;
    }
  }
  return TakeOutputError();
}

void GPcl5e::AbandonRasterBlock() {
  RasterBlockPtr block = std::move(openBlock_);
  if (!block) return;
  ReportRaster("Raster band ended before its last strip");
  EndRasterImage(*block);
  if (outputError_ == 0) outputError_ = static_cast<int16_t>(GOutputChannel::kWrongState);
}

// ---------------------------------------------------------------- patterns

bool GPcl5e::IsMaskPattern(GRasterPaint* paint) { return paint && paint->IsMask(); }

bool GPcl5e::DrawPatternBitmap(GRasterPaint* paint, int32_t id) {
  int32_t palette = 0;
  return DrawBitmap(paint, id, palette) == 1;
}

int32_t GPcl5e::ScaledPatternDots(int32_t b) {
  float sx = 1.0f;
  float sy = 1.0f;
  int32_t tx = 0;
  int32_t ty = 0;
  GetTransform(sx, sy, tx, ty);
  return ::ScaledPatternDots(b, sx, sy);
}

int32_t GPcl5e::DrawBitmap(GRasterPaint* paint, int32_t id, int32_t& palette) {
  palette = GetPaletteInUse();
  if (!paint) return 0;
  GBitmap bitmap = paint->GetBitmap();
  if (bitmap.IsNull() || bitmap.GetBounds().IsEmpty()) return 0;
  int32_t b = 1;
  if (paint->IsHatch() || (IsPatternScaling() && !paint->IsMask())) {
    // A dot of a hatch or scaled pattern is 1/150 inch on paper, as in the
    // other languages: a monochrome pattern prints at the job's resolution
    // (its header says so), a colour one at 300 dpi.
    const int32_t printedAt = colorMode_ == 2 ? DivisorYResolution() : 300;
    b = std::max(1, printedAt / 150);
  }
  b = ScaledPatternDots(b);
  if (colorMode_ == 1 && bitmap.GetBitsPerPixel() >= 8) bitmap = bitmap.ReduceColors();
  const GRect bounds = bitmap.GetBounds();
  const int32_t side = std::min<int32_t>(std::min(bounds.Width() * b, bounds.Height() * b), 32767);
  GPcl5eRasterRequest request;
  request.bitmap = bitmap;
  request.source = GRect(0, 0, static_cast<int16_t>(bounds.Width()), static_cast<int16_t>(bounds.Height()));
  request.destination = GRect(0, 0, static_cast<int16_t>(side), static_cast<int16_t>(side));
  request.pattern = true;
  request.patternId = id;
  WriteRasterImage(request);
  palette = GetPaletteInUse();
  return 1;
}
