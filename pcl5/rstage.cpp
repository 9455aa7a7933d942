/*
 * Pulls raster rows through a chain of stages: a ReadRow call at the end asks the stage upstream
 * for a row, down to the source that reads the bitmap, and each stage crops, scales or thresholds
 * it on the way back. Prepare has to run upstream first, because a stage sizes its buffers from
 * the bounds, depth and row bytes of the stage before it. A row read with length 0 means no more
 * rows, and a too small buffer is answered before any row is used up, so the call can be repeated.
 * Row numbers count from the top of a stage's own output, and one row may stand for several
 * through its emission count.
 */
#include "pcl5/rstage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "config/color.h"
#include "config/dither.h"
#include "config/grayconv.h"
#include "config/palette.h"
#include "rw/rwerr.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Rounds up to whole bytes: 13 pixels of 1 bit give 20 / 8 = 2. The 64-bit product cannot wrap for
// the widths used here, and the cap at half the 32-bit range leaves room for callers that add a
// spare byte.
uint32_t BytesFor(uint64_t bits, uint64_t pixels) {
  const uint64_t n = (bits * pixels + 7) / 8;
  return n > UINT32_MAX / 2 ? UINT32_MAX / 2 : static_cast<uint32_t>(n);
}

// A missing palette entry counts as grey 0. Without a conversion object the fixed weighting is
// used.
uint32_t GreyOf(const GColor* color, const GGrayConversion* grey) {
  if (color == nullptr) return 0;
  const GRGBColor c = color->ToRGBColor();
  const uint32_t g = grey ? grey->Gray(c.GetRed(), c.GetGreen(), c.GetBlue())
                          : GGrayConversion::Fixed(c.GetRed(), c.GetGreen(), c.GetBlue());
  return g & 0xFF;
}

}  // namespace

// Reports the error and answers kRowFailed, so a stage can return the call's result directly.
uint32_t GRefuseShortRow(uint32_t got, uint32_t expected) {
  char text[96];
  std::snprintf(text, sizeof text, "Raster row of %u bytes is shorter than its %u bytes", got, expected);
  RWReportInputError(RWEnvironmentError(text));
  return GRasterStage::kRowFailed;
}

// ---------------------------------------------------------------- base stage

GRasterStage::~GRasterStage() = default;

// A stage without its own override keeps its position. GCropStage copes with that by dropping rows
// by number, but GScalingStage moves its counters along with the call and needs an upstream that
// honours it.
void GRasterStage::SetStartRow(uint32_t) {}

// False tells the caller to read the row in the ordinary way.
bool GRasterStage::SkipRepeatedRow(GRasterRowInfo&) { return false; }

bool GRasterStage::Prepare() {
  ready_ = true;
  return true;
}

uint32_t GRasterStage::RowBytes() const { return upstream_ ? upstream_->RowBytes() : 0; }

GRasterRect GRasterStage::Bounds() const { return upstream_ ? upstream_->Bounds() : GRasterRect{}; }

uint8_t GRasterStage::BitsPerPixel() const { return upstream_ ? upstream_->BitsPerPixel() : 0; }

const GPaletteTable* GRasterStage::Palette() const { return upstream_ ? upstream_->Palette() : nullptr; }

uint32_t GRasterStage::PassRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  info = GRasterRowInfo{};
  if (upstream_ == nullptr) return kRowRead;
  return upstream_->ReadRow(buffer, capacity, info);
}

// Reads into a stage's private buffer, growing it once when the upstream asks for more. A second
// refusal becomes a failure: passed on as kRowNeedsBuffer, it would tell the caller that its own
// buffer was too small, and enlarging that would not help. The buffer keeps its size for later
// rows.
uint32_t GRasterStage::ReadUpstream(std::vector<uint8_t>& buffer, GRasterRowInfo& info) {
  info = GRasterRowInfo{};
  if (upstream_ == nullptr) return kRowRead;
  uint32_t r = upstream_->ReadRow(buffer.data(), static_cast<uint32_t>(buffer.size()), info);
  if (r == kRowNeedsBuffer) {
    buffer.resize(upstream_->RowBytes() + 1);
    r = upstream_->ReadRow(buffer.data(), static_cast<uint32_t>(buffer.size()), info);
    if (r == kRowNeedsBuffer) r = kRowFailed;
  }
  // Callers index the buffer by info.length, so a length beyond its end must not get through.
  if (r == kRowRead && info.length > buffer.size()) {
    RWReportInputError(RWEnvironmentError("Raster row longer than its buffer"));
    info.length = 0;
    return kRowFailed;
  }
  return r;
}

// -------------------------------------------------------------------- source

GRasterSource::GRasterSource(GRasterBitmap* bitmap, const GRasterRect& source, uint8_t mode)
    : bitmap_(bitmap), source_(source), mode_(mode) {}

GRasterSource::~GRasterSource() = default;

bool GRasterSource::Prepare() {
  if (bitmap_ == nullptr) return false;
  const GRasterRect whole = bitmap_->GetBounds();
  GRasterRect extent;
  // Rectangle coordinates are 16-bit, so a larger bitmap is usable only up to INT16_MAX columns
  // and rows. The extent starts at 0, which makes source_ relative to the bitmap's top left
  // corner.
  extent.right = static_cast<int16_t>(std::min<int32_t>(whole.Width(), INT16_MAX));
  extent.bottom = static_cast<int16_t>(std::min<int32_t>(whole.Height(), INT16_MAX));
  // The bitmap does not check columns and rows: keep them inside it.
  source_ = IntersectRasterRect(source_, extent);
  if (source_.IsEmpty()) return false;
  bits_ = bitmap_->GetBitsPerPixel();
  if (bits_ == 0) return false;
  const GPaletteTable* palette = bitmap_->GetPalette();
  // Deeper pixels are read grey; 8 bits without a palette are grey levels
  // already (a grey job's bands): both are inverted alike.
  greyRead_ = (mode_ == 0 || mode_ == 1 || mode_ == 4) && (bits_ > 8 || (bits_ == 8 && !palette));
  if (greyRead_) bits_ = 8;
  // Indexed pixels are inverted through their colours: the indexes in the rows stay as they are
  // and Palette() hands out the complemented table. Grey reads have no palette and are
  // complemented byte by byte in ReadRow.
  if (mode_ == 1 && palette != nullptr && !greyRead_) {
    std::vector<GRGBColor> colours;
    for (uint32_t i = 0; i < palette->GetCount(); ++i) {
      const GRGBColor c = palette->At(i)->ToRGBColor();
      colours.emplace_back(static_cast<uint8_t>(255 - c.GetRed()), static_cast<uint8_t>(255 - c.GetGreen()),
                           static_cast<uint8_t>(255 - c.GetBlue()), c.GetFourthByte());
    }
    std::vector<const GColor*> pointers;
    for (const auto& c : colours) pointers.push_back(&c);
    inverted_ = std::make_unique<GPaletteTable>(pointers);
  }
  rowBytes_ = BytesFor(bits_, static_cast<uint64_t>(source_.Width()));
  next_ = 0;
  lastLength_ = 0;
  ready_ = true;
  return true;
}

const GPaletteTable* GRasterSource::Palette() const {
  if (greyRead_ || bitmap_ == nullptr) return nullptr;
  if (inverted_) return inverted_.get();
  return bitmap_->GetPalette();
}

void GRasterSource::SetStartRow(uint32_t rows) {
  const uint32_t height = static_cast<uint32_t>(std::max(source_.Height(), 0));
  // The count is relative to the current row. Comparing it with the rows that remain, rather than
  // adding first, avoids overflow: at row 7 of 10, a skip of 5 meets 3 remaining rows and stops at
  // 10, the end.
  next_ = rows >= height - std::min(next_, height) ? height : next_ + rows;
  // The row above the new position was not handed out, so SkipRepeatedRow must not compare against
  // it.
  lastLength_ = 0;
}

// Tells the caller that the next row equals the one it read last, and moves past it without
// copying anything. The caller must still hold the previous row's bytes. It answers true only
// after a row was read since Prepare or SetStartRow, and compares only the columns of source_.
bool GRasterSource::SkipRepeatedRow(GRasterRowInfo& info) {
  if (!ready_ || lastLength_ == 0 || next_ == 0 || next_ >= static_cast<uint32_t>(source_.Height())) return false;
  const int32_t row = int32_t(source_.top) + int32_t(next_);
  if (!bitmap_->SameRows(row - 1, row, source_.left, source_.right)) return false;
  info = GRasterRowInfo{};
  info.row = static_cast<int32_t>(next_);
  info.length = lastLength_;
  ++next_;
  return true;
}

uint32_t GRasterSource::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  info = GRasterRowInfo{};
  info.row = static_cast<int32_t>(next_);
  if (!ready_ || next_ >= static_cast<uint32_t>(source_.Height())) return kRowRead;
  if (capacity < rowBytes_) return kRowNeedsBuffer;
  uint32_t n = bitmap_->GetScanline(buffer, source_.left, source_.right,
                                    int32_t(source_.top) + int32_t(next_), mode_);
  n = std::min(n, rowBytes_);
  // In mode 1 indexed rows are left alone here, since their palette is already complemented; doing
  // both would cancel out.
  if ((greyRead_ && mode_ == 1) || mode_ == 4) {
    for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
  }
  ++next_;
  info.length = n;
  lastLength_ = n;
  return kRowRead;
}

// ------------------------------------------------------------------- scaling

bool GScalingStage::Prepare() {
  if (upstream_ == nullptr) return false;
  const GRasterRect source = upstream_->Bounds();
  sw_ = source.Width();
  sh_ = source.Height();
  tw_ = target_.Width();
  th_ = target_.Height();
  if (sw_ <= 0 || sh_ <= 0 || tw_ <= 0 || th_ <= 0) return false;
  bits_ = upstream_->BitsPerPixel();
  horizontal_ = sw_ != tw_;
  vertical_ = sh_ != th_;
  // ScaleRow can pick single pixels only at these depths. With the width unchanged, rows are
  // copied whole and the depth does not matter.
  if (horizontal_ && bits_ != 1 && bits_ != 4 && bits_ != 8 && bits_ != 24) return false;
  shrinkV_ = th_ < sh_;
  // Starting the carry at sh_ makes the first step of a reduction exactly one row, so source row 0
  // is kept.
  carry_ = shrinkV_ ? sh_ : 0;
  produced_ = 0;
  pending_ = 0;
  skipped_ = 0;
  columns_.clear();
  if (horizontal_) {
    rowBytes_ = BytesFor(bits_, static_cast<uint64_t>(tw_));
    input_.assign(upstream_->RowBytes() + 1, 0);
    columns_.reserve(static_cast<size_t>(tw_));
    const uint32_t tw = static_cast<uint32_t>(tw_), sw = static_cast<uint32_t>(sw_);
    if (bits_ != 24) {
      // 16.16 step; n(k) = target pixels source pixel k covers.
      const uint64_t step = (uint64_t(tw) * 65536 + sw - 1) / sw;
      auto n = [step](uint64_t k) { return ((k + 1) * step >> 16) - (k * step >> 16); };
      // Rounding the step up ensures that an enlargement reaches tw columns. From 2 to 3 pixels
      // the step is 98304, so n(0) = 1 and n(1) = 2, and the map is 0, 1, 1. From 4 to 2 the step
      // is 32768; source pixel 0 is taken first, then each pixel whose predecessor completed a
      // target pixel, giving 0, 2.
      if (tw > sw) {
        for (uint32_t k = 0; k < sw && columns_.size() < tw; ++k) {
          for (uint64_t i = n(k); i > 0 && columns_.size() < tw; --i) columns_.push_back(k);
        }
      } else {
        columns_.push_back(0);
        for (uint32_t k = 1; k < sw && columns_.size() < tw; ++k) {
          if (n(k - 1) >= 1) columns_.push_back(k);
        }
      }
    } else {
      // An accumulator walk over whole pixels (32-bit: wide rows must not wrap).
      int64_t acc = sw_;
      uint32_t s = 0, j = 0;
      // j is the source pixel being placed and s the one the accumulator has reached. Enlarging
      // counts in n how often j repeats before s moves; reducing places j once and lets s run
      // ahead to the next pixel kept. The repeats fall differently from the fixed step above: 2 to
      // 3 pixels gives 0, 0, 1. Whatever the path, the map must end with tw entries, each below
      // sw, as ScaleRow does not check them.
      while (columns_.size() < tw) {
        columns_.push_back(std::min(j, sw - 1));
        uint32_t n = 0;
        if (tw > sw) {
          const uint32_t before = s;
          while (s == before) {
            if (acc >= tw_) {
              ++s;
              acc -= tw_;
            }
            acc += sw_;
            ++n;
          }
        } else {
          while (acc <= sw_) {
            ++s;
            acc += tw_;
          }
          acc -= sw_;
          n = 1;
        }
        for (; n > 1 && columns_.size() < tw; --n) columns_.push_back(std::min(j, sw - 1));
        ++j;
        while (j < s && j < sw) ++j;
      }
    }
    while (columns_.size() < tw) columns_.push_back(sw - 1);
  } else {
    rowBytes_ = upstream_->RowBytes();
  }
  if (vertical_ && !shrinkV_) repeat_.assign(rowBytes_, 0);
  ready_ = true;
  return true;
}

// Advances the vertical walk by one source row to be read: the result is how many target rows it
// fills, and rows is how many source rows to move, the last of them being the one read. Each call
// changes carry_, so a caller that only looks ahead must restore it.
uint32_t GScalingStage::NextStep(int32_t& rows) {
  rows = 1;
  if (!shrinkV_) {
    // carry_ is the part of the target that the previous row, rounded up, took in advance. From 3
    // to 7 rows the emissions are 3, 2, 2 with carries 2, 1, 0, which add up to exactly 7.
    const int32_t a = th_ - carry_;
    uint32_t emissions = static_cast<uint32_t>(a / sh_);
    carry_ = 0;
    if (a % sh_ != 0) {
      ++emissions;
      carry_ = sh_ - a % sh_;
    }
    return emissions;
  }
  // From 10 to 4 rows, the carry goes from 10 through 4, 2, 4 to 2 and the steps are 1, 2, 3, 2,
  // so source rows 0, 2, 5 and 7 are read.
  rows = (sh_ - carry_ + th_) / th_;
  carry_ = rows * th_ - sh_ + carry_;
  return 1;
}

void GScalingStage::SetStartRow(uint32_t rows) {
  if (!ready_ || upstream_ == nullptr) return;
  // Output rows passed over without reading or scaling their source rows:
  // a crop far down an enlarged image starts where the whole image's rows
  // put it.
  if (!vertical_) {
    upstream_->SetStartRow(rows);
    produced_ += static_cast<int32_t>(rows);
    return;
  }
  uint32_t left = std::min<uint32_t>(rows, static_cast<uint32_t>(std::max(0, th_ - produced_)));
  // Repeats still due from a row already read are used up first; they need no movement upstream.
  const uint32_t owed = std::min(pending_, left);
  pending_ -= owed;
  produced_ += static_cast<int32_t>(owed);
  left -= owed;
  while (left > 0) {
    const int32_t saved = carry_;
    int32_t n = 1;
    // What an earlier call passed over of this same source row no longer counts. skipped_ stays
    // below the row's emissions, so the subtraction cannot wrap.
    const uint32_t rest = NextStep(n) - skipped_;
    if (rest > left) {
      // The row is read next, less what is passed over of it.
      carry_ = saved;
      // ReadRow repeats this NextStep from the restored carry and takes skipped_ off. In the 3 to
      // 7 case, a start at row 4 uses up source row 0 with its 3 emissions, leaves 1 to skip, and
      // source row 1 is then emitted once instead of twice, as row 4.
      skipped_ += left;
      produced_ += static_cast<int32_t>(left);
      return;
    }
    upstream_->SetStartRow(static_cast<uint32_t>(n));
    skipped_ = 0;
    produced_ += static_cast<int32_t>(rest);
    left -= rest;
  }
}

void GScalingStage::ScaleRow(const uint8_t* in, uint8_t* out) const {
  const size_t tw = columns_.size();
  const uint32_t* map = columns_.data();
  switch (bits_) {
    case 8:
      for (size_t j = 0; j < tw; ++j) out[j] = in[map[j]];
      return;
    case 24:
      for (size_t j = 0; j < tw; ++j) {
        const uint8_t* p = in + 3 * size_t(map[j]);
        out[3 * j] = p[0];
        out[3 * j + 1] = p[1];
        out[3 * j + 2] = p[2];
      }
      return;
    default: {
      const uint32_t bits = bits_, perByte = 8 / bits, mask = (1u << bits) - 1;
      uint32_t acc = 0, filled = 0;
      size_t o = 0;
      for (size_t j = 0; j < tw; ++j) {
        const uint32_t k = map[j];
        // Pixels lie highest bits first. For 4-bit pixel 3 the byte is 1 and the shift 0, which is
        // its low half; for 1-bit pixel 10 the byte is 1 and the shift 5.
        const uint32_t v = (in[k / perByte] >> (8 - bits - bits * (k % perByte))) & mask;
        acc = acc << bits | v;
        filled += bits;
        if (filled == 8) {
          out[o++] = static_cast<uint8_t>(acc);
          acc = 0;
          filled = 0;
        }
      }
      // A partly filled last byte is moved up so its pixels start at the top bit, with zero bits
      // after them.
      if (filled) out[o] = static_cast<uint8_t>(acc << (8 - filled));
      return;
    }
  }
}

uint32_t GScalingStage::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  info = GRasterRowInfo{};
  if (!ready_) return kRowRead;
  if (capacity < rowBytes_) return kRowNeedsBuffer;
  if (pending_ > 0) {
    // Enlarged beyond what one emission count holds: the same row again.
    std::memcpy(buffer, repeat_.data(), lastLength_);
    const uint32_t e = std::min<uint32_t>(pending_, 255);
    pending_ -= e;
    info.row = produced_;
    produced_ += static_cast<int32_t>(e);
    info.length = lastLength_;
    info.emissions = static_cast<uint8_t>(e);
    return kRowRead;
  }
  if (vertical_ && produced_ >= th_) return kRowRead;
  uint32_t emissions = 1;
  if (vertical_) {
    int32_t rows = 1;
    emissions = NextStep(rows);
    // NextStep counts the row to be read as well, so only the rows before it are skipped.
    if (rows > 1) upstream_->SetStartRow(static_cast<uint32_t>(rows - 1));
    // What a start row skipped of this source row's emissions.
    emissions -= std::min(emissions, skipped_);
    skipped_ = 0;
    // The last source row may not run past the target height.
    emissions = std::min<uint32_t>(emissions, static_cast<uint32_t>(th_ - produced_));
  }
  GRasterRowInfo up;
  uint32_t r;
  if (horizontal_) {
    r = ReadUpstream(input_, up);
  } else {
    r = upstream_->ReadRow(buffer, capacity, up);
  }
  if (r != kRowRead) return r;
  if (up.length == 0) return kRowRead;
  uint32_t length = up.length;
  if (horizontal_) {
    const uint32_t need = BytesFor(bits_, static_cast<uint64_t>(sw_));
    // The column map can point as far as the last source pixel, so a shorter row is refused rather
    // than scaled from leftover bytes.
    if (up.length < need) return GRefuseShortRow(up.length, need);
    ScaleRow(input_.data(), buffer);
    length = rowBytes_;
  }
  info.length = length;
  info.row = produced_;
  // With the height unchanged, the upstream's repeat counts pass through, and produced_ advances
  // by all the rows they stand for.
  if (!vertical_) {
    info.emissions = up.emissions;
    info.rowsPerEmission = up.rowsPerEmission;
    produced_ += std::max<int32_t>(1, up.emissions) * std::max<int32_t>(1, up.rowsPerEmission);
    return kRowRead;
  }
  // info.emissions holds one byte, so longer runs are split: 1 row enlarged to 600 goes out as
  // 255, 255 and 90. The scaled row is kept in repeat_ because the caller may overwrite its buffer
  // between calls. Only enlarging gets here, which is when repeat_ has been allocated.
  if (emissions > 255) {
    length = std::min<uint32_t>(length, static_cast<uint32_t>(repeat_.size()));
    std::memcpy(repeat_.data(), buffer, length);
    lastLength_ = length;
    pending_ = emissions - 255;
    emissions = 255;
  }
  produced_ += static_cast<int32_t>(emissions);
  info.emissions = static_cast<uint8_t>(emissions);
  return kRowRead;
}

// ------------------------------------------------------------------ unscaled

uint32_t GUnscaledStage::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  return PassRow(buffer, capacity, info);
}

void GUnscaledStage::SetStartRow(uint32_t rows) {
  if (upstream_) upstream_->SetStartRow(rows);
}

// Can be passed straight on because the caller's buffer holds the upstream row unaltered.
bool GUnscaledStage::SkipRepeatedRow(GRasterRowInfo& info) {
  return upstream_ && upstream_->SkipRepeatedRow(info);
}

// ---------------------------------------------------------------------- crop

bool GCropStage::Prepare() {
  if (upstream_ == nullptr || clip_ == nullptr || !clip_->hasBounds || !clip_->singleRectangle) {
    return false;
  }
  const GRasterRect up = upstream_->Bounds();
  crop_ = IntersectRasterRect(up, clip_->bounds);
  // A crop that leaves nothing, or would change nothing, is refused as well, so the stage is never
  // ready for either.
  if (crop_.IsEmpty() || crop_ == up) return false;
  startRow_ = int32_t(crop_.top) - int32_t(up.top);
  endRow_ = int32_t(crop_.bottom) - int32_t(up.top);
  const uint64_t bits = upstream_->BitsPerPixel();
  // For 1-bit pixels cropped 13 from the left and 10 wide, byteOffset_ is 1, bitShift_ 5,
  // croppedBytes_ 2, inputNeed_ 1 + 22 / 8 = 3 and lastMask_ 0xC0, which keeps the 2 pixels in the
  // last byte. A lastMask_ of 0 means the last byte is full.
  const uint64_t skip = bits * static_cast<uint64_t>(int32_t(crop_.left) - int32_t(up.left));
  byteOffset_ = static_cast<uint32_t>(skip / 8);
  bitShift_ = static_cast<uint32_t>(skip % 8);
  const uint64_t keep = bits * static_cast<uint64_t>(crop_.Width());
  croppedBytes_ = static_cast<uint32_t>((keep + 7) / 8);
  inputNeed_ = byteOffset_ + static_cast<uint32_t>((bitShift_ + keep + 7) / 8);
  lastMask_ = keep % 8 ? static_cast<uint8_t>(0xFF << (8 - keep % 8)) : 0;
  // The spare byte is for the shift in ReadRow, which looks one byte ahead; the upstream is
  // offered one byte less than the capacity to keep it free.
  rowBytes_ = upstream_->RowBytes() + 1;
  started_ = false;
  ready_ = true;
  return true;
}

uint32_t GCropStage::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  info = GRasterRowInfo{};
  if (!ready_) return kRowRead;
  if (capacity < rowBytes_) return kRowNeedsBuffer;
  // The upstream is moved once, at the first read, so that Prepare leaves its position alone.
  if (!started_) {
    started_ = true;
    next_ = 0;
    if (startRow_ > 0) upstream_->SetStartRow(static_cast<uint32_t>(startRow_));
  }
  // The crop's last row was given: the rows below are not read.
  if (next_ >= endRow_) return kRowRead;
  // Rows above the crop are dropped here too, for upstreams that cannot skip.
  for (;;) {
    const uint32_t r = upstream_->ReadRow(buffer, capacity - 1, info);
    if (r != kRowRead) return r;
    if (info.length == 0) return kRowRead;
    const int32_t per = std::max<int32_t>(1, info.rowsPerEmission);
    int32_t first = info.row;
    int32_t count = std::max<int32_t>(1, info.emissions);
    if (first >= endRow_) {
      info.length = 0;
      return kRowRead;
    }
    if (first + count * per <= startRow_) continue;
    if (first < startRow_) {
      // A repeated row that straddles an edge of the crop loses only the emissions outside it.
      // With the crop at rows 10 to 12 and row 8 emitted 5 times, 2 are dropped above, leaving 3
      // from row 10, and the bottom edge then cuts these to 2.
      const int32_t skip = (startRow_ - first) / per;
      count -= skip;
      first += skip * per;
    }
    if (first + count * per > endRow_) count = (endRow_ - first + per - 1) / per;
    if (info.length < inputNeed_) return GRefuseShortRow(info.length, inputNeed_);
    // Zeroed so that the look-ahead past the row's last byte brings in zero bits instead of old
    // data.
    buffer[info.length] = 0;
    if (bitShift_ == 0) {
      std::memmove(buffer, buffer + byteOffset_, croppedBytes_);
    } else {
      const uint32_t s = bitShift_;
      const uint8_t* in = buffer + byteOffset_;
      // Working in place is possible because byte k is written only after it was read: the loop
      // reads at k or further on and runs forwards.
      for (uint32_t k = 0; k < croppedBytes_; ++k) {
        buffer[k] = static_cast<uint8_t>(in[k] << s | in[k + 1] >> (8 - s));
      }
    }
    if (lastMask_) buffer[croppedBytes_ - 1] &= lastMask_;
    info.row = first - startRow_;
    // Once this reaches endRow_, later calls end the raster without touching the upstream.
    next_ = first + count * per;
    info.emissions = static_cast<uint8_t>(count);
    info.length = croppedBytes_;
    return kRowRead;
  }
}

// ----------------------------------------------------------------- threshold

GThresholdStage::GThresholdStage(const GRasterRect& target, const GDitherMatrix* matrix,
                                 const GGrayConversion* grey)
    : GSizedStage(static_cast<uint16_t>(target.Width()), static_cast<uint16_t>(target.Height())),
      matrix_(matrix),
      grey_(grey),
      target_(target) {}

GThresholdStage::~GThresholdStage() = default;

bool GThresholdStage::Prepare() {
  if (upstream_ == nullptr || matrix_ == nullptr || matrix_->GetWidth() == 0 ||
      matrix_->GetHeight() == 0) {
    return false;
  }
  bits_ = upstream_->BitsPerPixel();
  if (bits_ != 1 && bits_ != 4 && bits_ != 8) return false;
  const int32_t width = upstream_->Bounds().Width();
  if (width <= 0) return false;
  pixels_ = static_cast<uint32_t>(width);
  const GPaletteTable* palette = upstream_->Palette();
  identity_ = palette == nullptr;
  // With a palette, entries not filled below stay 0, so an index beyond the palette's count reads
  // as grey 0.
  for (uint32_t i = 0; i < 256; ++i) greyTable_[i] = identity_ ? static_cast<uint8_t>(i) : 0;
  if (palette) {
    const uint32_t count = std::min<uint32_t>(palette->GetCount(), 1u << bits_);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t g = static_cast<uint8_t>(GreyOf(palette->At(i), grey_));
      // Indexed by the masked byte: the index at each pixel position.
      for (uint32_t j = 0; j < 8u / bits_; ++j) greyTable_[(i << (bits_ * j)) & 0xFF] = g;
    }
  }
  // A palette of the 256 greys in order reads as no palette at all.
  if (bits_ == 8 && !identity_) {
    identity_ = true;
    for (uint32_t i = 0; i < 256 && identity_; ++i) identity_ = greyTable_[i] == i;
  }
  inputBytes_ = BytesFor(bits_, pixels_);
  rowBytes_ = (pixels_ + 7) / 8;
  input_.assign(std::max(upstream_->RowBytes(), inputBytes_) + 1, 0);
  thresholds_.assign(pixels_, 0);
  thresholdRow_ = -1;
  const int32_t mw = matrix_->GetWidth(), mh = matrix_->GetHeight();
  // Ties the matrix to the target's coordinates instead of the raster's own edge. The added width
  // keeps the remainder from being negative: a left of -3 with a matrix 8 wide gives 5.
  columnPhase_ = static_cast<uint32_t>(((target_.left % mw) + mw) % mw);
  rowPhase_ = static_cast<uint32_t>(((target_.top % mh) + mh) % mh);
  repeats_ = 0;
  // Index 0 is black and 1 white, matching Threshold, which sets a bit where the grey reaches the
  // threshold.
  const GRGBColor black(0, 0, 0, 255), white(255, 255, 255, 255);
  palette_ = std::make_unique<GPaletteTable>(std::vector<const GColor*>{&black, &white});
  ready_ = true;
  return true;
}

const GPaletteTable* GThresholdStage::Palette() const { return palette_.get(); }

namespace {

// Each byte with its bits in the other order.
constexpr auto kReversed = [] {
  // For example 0x01 becomes 0x80 and 0x06 becomes 0x60.
  std::array<uint8_t, 256> r{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < 8; ++k) v |= ((i >> k) & 1) << (7 - k);
    r[i] = static_cast<uint8_t>(v);
  }
  return r;
}();

}  // namespace

void GThresholdStage::Threshold(int32_t row, uint8_t* out) {
  const int32_t mh = matrix_->GetHeight();
  const int32_t mrow = static_cast<int32_t>((int64_t(rowPhase_) + row) % mh + mh) % mh;
  // The expanded threshold row is kept until another matrix row is needed; Prepare sets
  // thresholdRow_ to -1 to force the first fill.
  if (mrow != thresholdRow_) {
    const uint32_t mw = matrix_->GetWidth();
    uint32_t filled = matrix_->CopyRotatedRow(thresholds_.data(), std::min(mw, pixels_),
                                              static_cast<uint8_t>(columnPhase_),
                                              static_cast<uint8_t>(mrow));
    // The filled part is doubled until the row is covered: 8 thresholds become 16, then 20 for a
    // row of 20 pixels. Copying no more than is already filled keeps source and destination apart.
    while (filled < pixels_) {
      const uint32_t n = std::min(filled, pixels_ - filled);
      std::memcpy(thresholds_.data() + filled, thresholds_.data(), n);
      filled += n;
    }
    thresholdRow_ = mrow;
  }
  const uint8_t* in = input_.data();
  const uint8_t* t = thresholds_.data();
  const uint32_t full = pixels_ / 8;
  if (bits_ == 8) {
    uint32_t b = 0;
#if defined(__SSE2__)
    // Only greys that need no table lookup can be compared sixteen at a time. What is left goes to
    // the loop below: of 40 pixels, four bytes are written here and one there.
    if (identity_) {
      // Sixteen pixels a step: a >= t where max(a, t) == a; the compare's
      // bits come leftmost pixel lowest, the row's bytes want it highest.
      for (; b + 2 <= full; b += 2, in += 16, t += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(a, m), a)));
        out[b] = kReversed[bits & 0xFF];
        out[b + 1] = kReversed[bits >> 8];
      }
    }
#endif
    for (; b < full; ++b, in += 8, t += 8) {
      uint32_t v = 0;
      if (identity_) {
        for (int k = 0; k < 8; ++k) v = v << 1 | (in[k] >= t[k]);
      } else {
        for (int k = 0; k < 8; ++k) v = v << 1 | (greyTable_[in[k]] >= t[k]);
      }
      out[b] = static_cast<uint8_t>(v);
    }
    // The last pixels fill their byte from the top bit down and the rest stays zero: with 10
    // pixels, bits 7 and 6 are used. The table serves both cases, as it maps each grey to itself
    // when identity_ is set.
    if (pixels_ % 8) {
      uint32_t v = 0;
      for (uint32_t k = 0; k < pixels_ % 8; ++k) v |= uint32_t(greyTable_[in[k]] >= t[k]) << (7 - k);
      out[full] = static_cast<uint8_t>(v);
    }
    return;
  }
  const uint32_t perByte = 8 / bits_, mask = (1u << bits_) - 1;
  // The loop only sets bits, so the row must start out as zeros.
  std::memset(out, 0, rowBytes_);
  for (uint32_t x = 0; x < pixels_; ++x) {
    const uint32_t shift = bits_ * (perByte - 1 - x % perByte);
    // The masked byte is left in place, as the table was filled for each position: at 4 bits,
    // pixel 2 looks up byte 1 & 0xF0 and pixel 3 byte 1 & 0x0F.
    const uint8_t g = greyTable_[in[x / perByte] & (mask << shift)];
    if (g >= t[x]) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
}

uint32_t GThresholdStage::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  info = GRasterRowInfo{};
  if (!ready_) return kRowRead;
  if (capacity < rowBytes_) return kRowNeedsBuffer;
  // An upstream row emitted several times is held in input_ and given out one row per call: row 8
  // with 3 emissions becomes rows 8, 9 and 10. A new row is read only when these are used up.
  if (repeats_ == 0) {
    const uint32_t r = ReadUpstream(input_, held_);
    if (r != kRowRead) return r;
    if (held_.length == 0) return kRowRead;
    if (held_.length < inputBytes_) return GRefuseShortRow(held_.length, inputBytes_);
    repeats_ = std::max<uint32_t>(1, held_.emissions);
    repeatIndex_ = 0;
  }
  // Each repeat of a row meets its own matrix row.
  const int32_t row = held_.row + static_cast<int32_t>(repeatIndex_);
  ++repeatIndex_;
  --repeats_;
  Threshold(row, buffer);
  info.row = row;
  info.length = rowBytes_;
  return kRowRead;
}
