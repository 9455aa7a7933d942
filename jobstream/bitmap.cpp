/*
 * Keeps pixel images behind counted handles: copies of a GBitmap share one GBitmapImp, and the
 * last handle to let go deletes it. Building an image derives its row layout and colour masks,
 * unpacks run-length data and then settles in readable_ whether rows can be read, so attaching
 * other pixels calls for that check again. Pixels can be owned, borrowed or made a row at a time.
 * Images can also be packed with LZW, and a restored image is refused when its stored layout
 * disagrees with its geometry.
 */
#include "jobstream/bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <streambuf>
#include <type_traits>
#include <vector>

#include "persist/fieldmem.h"
#include "persist/lzw.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GBitmapImp, GBitmapImp::kClassId, "GBitmapImp")
RW_DEFINE_COLLECTABLE(GBitmap, GBitmap::kClassId, "GBitmap")

namespace {

bool DepthKnown(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Lowest set bit and number of set bits of mask among the low bits.
void MaskParts(uint32_t mask, uint32_t bits, uint8_t& shift, uint8_t& count) {
  // Shifting a 32-bit value by 32 is undefined, so at that depth the mask is used whole. For
  // example, 0x03E0 at 16 bits gives shift 5 and count 5.
  const uint32_t within = bits >= 32 ? mask : mask & ((1u << bits) - 1);
  shift = 0;
  count = static_cast<uint8_t>(__builtin_popcount(within));
  // __builtin_ctz is undefined for 0, so an empty mask keeps shift 0 and count 0.
  if (within) shift = static_cast<uint8_t>(__builtin_ctz(within));
}

// Lack of memory is counted as an input error instead of being thrown; the callers leave the image
// in a state that can still be used and destroyed.
void ReportDroppedData() {
  RWReportInputError(RWEnvironmentError("Out of memory: the pixel data of a bitmap were dropped"));
}

}  // namespace

// ----------------------------------------------------------------- GBitmapImp

GBitmapImp::GBitmapImp(const GBitmapDescription& d)
    : ownsData_(d.data && d.ownsData ? 1 : 0),
      dataSize_(d.data ? d.dataSize : 0),
      bounds_(d.bounds),
      bitsPerPixel_(static_cast<uint8_t>(d.bitsPerPixel)),
      planes_(static_cast<uint8_t>(d.planes)),
      compression_(d.compression),
      componentOrder_(d.componentOrder),
      bottomUp_(d.bottomUp),
      data_(d.data),
      rowAlignment_(static_cast<uint8_t>(d.rowAlignment)),
      palette_(d.palette),
      rowsPerSegment_(static_cast<int16_t>(d.rowsPerSegment)),
      reserved_(d.reserved),
      segmentStep_(static_cast<uint16_t>(d.segmentStep)),
      bitFields_(d.bitFields),
      masks_{d.redMask, d.greenMask, d.blueMask} {
  // The order matters: the run-length decoder needs the stride, and CheckRows needs the row bytes,
  // the mask counts and the compression the decoder leaves behind.
  ComputeLayout();
  ComputeMasks();
  if (compression_ == kRle4 || compression_ == kRle8) DecodeRunLength();
  CheckRows();
}

// A deep copy that owns its pixels and palette, whatever the source did. Layout and masks are
// taken over, not derived again, and rows the source makes on read become stored bytes here.
GBitmapImp::GBitmapImp(const GBitmapImp& other)
    : MPersistentObject(other),
      ownsData_(1),
      dataSize_(other.dataSize_),
      bounds_(other.bounds_),
      bitsPerPixel_(other.bitsPerPixel_),
      planes_(other.planes_),
      compression_(other.compression_),
      componentOrder_(other.componentOrder_),
      bottomUp_(other.bottomUp_),
      rowAlignment_(other.rowAlignment_),
      palette_(other.palette_ ? static_cast<GPaletteTable*>(other.palette_->Clone()) : nullptr),
      rowsPerSegment_(other.rowsPerSegment_),
      reserved_(other.reserved_),
      segmentStep_(other.segmentStep_),
      unpackedSize_(other.unpackedSize_),
      unpackedValid_(other.unpackedValid_),
      rowBytes_(other.rowBytes_),
      rowStride_(other.rowStride_),
      bitFields_(other.bitFields_),
      masks_{other.masks_[0], other.masks_[1], other.masks_[2]},
      shifts_{other.shifts_[0], other.shifts_[1], other.shifts_[2]},
      counts_{other.counts_[0], other.counts_[1], other.counts_[2]},
      grey_(other.grey_) {
  if ((other.data_ || other.rowsMade_) && dataSize_) {
    data_ = new (std::nothrow) uint8_t[dataSize_];
    if (data_ && other.rowsMade_) {
      // Rows made on read are plain rows that fill the data.
      const uint32_t span = rowStride_;
      // The data size is a whole number of rows here: 60000 bytes at a stride of 600 makes 100
      // calls to MakeRow.
      for (uint32_t r = 0; span != 0 && r < dataSize_ / span; ++r) {
        const uint8_t* row = other.MakeRow(r);
        // One missing row drops the whole copy, so that no half-filled buffer passes for an image.
        // FreeData clears the ownership flag, which is therefore set again.
        if (!row) {
          FreeData();
          ownsData_ = 1;
          break;
        }
        std::memcpy(data_ + uint64_t(r) * span, row, span);
      }
    }
    if (data_ && !other.rowsMade_) {
      std::memcpy(data_, other.data_, dataSize_);
    } else if (!data_) {
      // The size must go to 0 along with the pixels, because RowAt measures rows against it.
      dataSize_ = 0;
      ReportDroppedData();
    }
  } else {
    dataSize_ = 0;
  }
  CheckRows();
}

// Makes a second image over the same pixels without copying them; the lender must keep them alive
// as long as this one uses them. The palette is cloned, since the destructor deletes it. Without
// borrowPixels just the description is taken. Delegating with an empty description gives the first
// constructor no pixels to decode.
GBitmapImp::GBitmapImp(const GBitmapImp& other, bool borrowPixels) : GBitmapImp(GBitmapDescription()) {
  ownsData_ = 0;
  dataSize_ = borrowPixels && other.data_ ? other.dataSize_ : 0;
  data_ = borrowPixels ? other.data_ : nullptr;
  bounds_ = other.bounds_;
  bitsPerPixel_ = other.bitsPerPixel_;
  planes_ = other.planes_;
  compression_ = other.compression_;
  componentOrder_ = other.componentOrder_;
  bottomUp_ = other.bottomUp_;
  rowAlignment_ = other.rowAlignment_;
  palette_ = other.palette_ ? static_cast<GPaletteTable*>(other.palette_->Clone()) : nullptr;
  rowsPerSegment_ = other.rowsPerSegment_;
  reserved_ = other.reserved_;
  segmentStep_ = other.segmentStep_;
  unpackedSize_ = other.unpackedSize_;
  unpackedValid_ = other.unpackedValid_;
  rowBytes_ = other.rowBytes_;
  rowStride_ = other.rowStride_;
  bitFields_ = other.bitFields_;
  for (int i = 0; i < 3; ++i) {
    masks_[i] = other.masks_[i];
    shifts_[i] = other.shifts_[i];
    counts_[i] = other.counts_[i];
  }
  grey_ = other.grey_;
  CheckRows();
}

// Replaces stored pixels with rows that MakeRow supplies when asked. This suits just unpacked,
// unsegmented images of one plane whose stride and height match the arguments, because size and
// offsets are then simple products: 600 bytes by 100 rows counts as 60000 bytes with no buffer
// behind them.
bool GBitmapImp::MakeRowsOnRead(uint32_t rowLength, uint32_t rows) {
  const uint64_t size = uint64_t(rowLength) * rows;
  if (compression_ != kNone || planes_ != 1 || segmentStep_ != 0 || rowStride_ == 0 || rowLength != rowStride_ ||
      bounds_.Height() <= 0 || rows != uint32_t(bounds_.Height()) || size > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  FreeData();
  dataSize_ = static_cast<uint32_t>(size);
  // Set before CheckRows, which accepts missing data only when rows are made.
  rowsMade_ = true;
  CheckRows();
  if (readable_) return true;
  rowsMade_ = false;
  dataSize_ = 0;
  return false;
}

// Rows count in stored order; bottomUp_ is not applied here. RowAt checks the range first, so a
// row beyond the data gives null for stored and made rows alike.
const uint8_t* GBitmapImp::StoredRow(uint32_t storedRow) const {
  uint64_t offset = 0;
  if (!RowAt(storedRow, offset)) return nullptr;
  return rowsMade_ ? MakeRow(storedRow) : data_ + offset;
}

// Points the image at memory that stays the caller's: FreeData has cleared the ownership flag, so
// the destructor leaves it alone. Answers false only for an unpacked image whose rows do not fit
// the data; packed pixels are accepted although their rows cannot be read.
bool GBitmapImp::BorrowPixels(const uint8_t* data, uint32_t size) {
  rowsMade_ = false;
  FreeData();
  data_ = const_cast<uint8_t*>(data);  // never written through
  dataSize_ = data ? size : 0;
  CheckRows();
  const bool hasRows = rowBytes_ != 0 && bounds_.Height() > 0;
  return !(compression_ == kNone && hasRows && !readable_);
}

GBitmapImp::~GBitmapImp() {
  FreeData();
  delete palette_;
}

// Leaves dataSize_ as it was, so a caller that keeps the image alive must set the size to match
// what follows.
void GBitmapImp::FreeData() {
  if (ownsData_) delete[] data_;
  data_ = nullptr;
  ownsData_ = 0;
}

// Takes ownership of the palette. Setting the one already held must do nothing, or it would be
// deleted while still in use.
void GBitmapImp::SetPalette(GPaletteTable* palette) {
  if (palette == palette_) return;
  delete palette_;
  palette_ = palette;
}

// Turns borrowed pixels into a private copy. If memory runs out, the image ends up empty and
// unreadable instead of still pointing at memory it does not own.
void GBitmapImp::MakeDataOwned() {
  if (ownsData_ || !data_ || PixelsHeld()) return;
  auto* copy = new (std::nothrow) uint8_t[dataSize_ ? dataSize_ : 1];
  if (!copy) {
    data_ = nullptr;
    dataSize_ = 0;
    readable_ = false;
    ReportDroppedData();
    return;
  }
  std::memcpy(copy, data_, dataSize_);
  data_ = copy;
  ownsData_ = 1;
}

// Bits per pixel as callers see them, not as stored: three 1-bit planes count as 4, 16 and 32 bits
// count as 24, and otherwise planes multiply, so three 8-bit planes give 24.
uint32_t GBitmapImp::EffectiveBitsPerPixel() const {
  if (bitsPerPixel_ == 1 && planes_ == 3) return 4;
  if (bitsPerPixel_ == 16 || bitsPerPixel_ == 32) return 24;
  return uint32_t(bitsPerPixel_) * planes_;
}

// Row bytes from the 16-bit width; the stride rounds them up to the
// alignment. An alignment of 0 leaves the rows unreadable.
void GBitmapImp::ComputeLayout() {
  const auto width = static_cast<uint16_t>(bounds_.right - bounds_.left);
  // Ten pixels of 24 bits take 30 bytes; with an alignment of 4 the remainder is 2 and the stride
  // becomes 32. Both figures are for one plane, and RowAt multiplies by the planes.
  rowBytes_ = (uint32_t(bitsPerPixel_) * width + 7) / 8;
  rowStride_ = rowBytes_;
  if (rowAlignment_ != 0) {
    const uint8_t rest = static_cast<uint8_t>(rowBytes_ % rowAlignment_);
    if (rest != 0) rowStride_ = rowBytes_ + rowAlignment_ - rest;
  }
}

void GBitmapImp::ComputeMasks() {
  if (bitsPerPixel_ != 16 && bitsPerPixel_ != 32) {
    shifts_[0] = shifts_[1] = shifts_[2] = 0;
    return;
  }
  // Without masks of its own, a 16-bit image gets five bits for each component and a 32-bit one
  // eight. The red mask 0x7C00, for instance, yields shift 10 and count 5.
  if (!bitFields_) {
    if (bitsPerPixel_ == 16) {
      masks_[0] = 0x7C00, masks_[1] = 0x03E0, masks_[2] = 0x001F;
    } else {
      masks_[0] = 0xFF0000, masks_[1] = 0x00FF00, masks_[2] = 0x0000FF;
    }
  }
  for (int i = 0; i < 3; ++i) MaskParts(masks_[i], bitsPerPixel_, shifts_[i], counts_[i]);
}

// Restoring reads shifts and counts from the stream, so they are worked out again from the masks
// and must match. Other depths pass without comparison.
bool GBitmapImp::MasksAgree() const {
  if (bitsPerPixel_ != 16 && bitsPerPixel_ != 32) return true;
  for (int i = 0; i < 3; ++i) {
    uint8_t shift = 0, count = 0;
    MaskParts(masks_[i], bitsPerPixel_, shift, count);
    if (shift != shifts_[i] || count != counts_[i]) return false;
  }
  return true;
}

// Finds where a stored row starts; the planes of one row lie one after another, so a row spans
// planes times stride. Answers false when the span would pass the end of the data, while a row
// ending exactly there still fits.
bool GBitmapImp::RowAt(uint32_t storedRow, uint64_t& offset) const {
  const uint64_t rowSpan = uint64_t(planes_) * rowStride_;
  if (segmentStep_ == 0) {
    offset = uint64_t(storedRow) * rowSpan;
  } else {
    if (rowsPerSegment_ <= 0) return false;
    const uint32_t perSegment = uint32_t(rowsPerSegment_);
    // Segments start segmentStep_ times 65536 bytes apart. With 100 rows per segment, a step of 1
    // and 640 bytes per row, row 250 is row 50 of segment 2: 2 * 65536 + 50 * 640 = 163072.
    offset = uint64_t(storedRow / perSegment) * segmentStep_ * 65536u +
             uint64_t(storedRow % perSegment) * rowSpan;
  }
  return offset + rowSpan <= dataSize_;
}

// Whether rows can be read at all: a known format with its masks, rows that
// are not packed, and the last row inside the data.
void GBitmapImp::CheckRows() {
  // Starts from false, so each early return below leaves the image unreadable.
  readable_ = false;
  const bool planesKnown = planes_ == 1 || (planes_ == 3 && (bitsPerPixel_ == 1 || bitsPerPixel_ == 8));
  if (compression_ != kNone || !DepthKnown(bitsPerPixel_) || !planesKnown || rowAlignment_ == 0) {
    return;
  }
  if (bounds_.Width() < 0 || bounds_.Height() < 0) return;
  if (bitsPerPixel_ == 16 || bitsPerPixel_ == 32) {
    for (uint8_t count : counts_) {
      if (count == 0) return;  // a component without bits cannot be scaled
    }
  }
  const uint32_t height = static_cast<uint32_t>(bounds_.Height());
  uint64_t last = 0;
  // A picture without rows or without row bytes needs no data and counts as readable.
  if (height > 0 && rowBytes_ > 0 && ((!data_ && !rowsMade_) || !RowAt(height - 1, last))) return;
  readable_ = true;
}

// Windows run-length data into rows from the top of a new zeroed buffer, in
// the order of the stream; every move and run stays inside the picture.
void GBitmapImp::DecodeRunLength() {
  const bool four = compression_ == kRle4;
  // Leaving early keeps the run-length compression set, so CheckRows then marks the image
  // unreadable.
  if (bitsPerPixel_ != (four ? 4 : 8) || planes_ != 1 || rowAlignment_ == 0) return;
  if (bounds_.Width() < 0 || bounds_.Height() < 0) return;
  const uint32_t width = static_cast<uint32_t>(bounds_.Width());
  const uint32_t height = static_cast<uint32_t>(bounds_.Height());
  // The buffer has one row more than the picture, and dataSize_ includes it: a stride of 8 and 10
  // rows give 88 bytes. The 64-bit product is checked before it is narrowed.
  const uint64_t size = uint64_t(rowStride_) * (height + 1);
  if (size > std::numeric_limits<uint32_t>::max()) return;
  auto* out = new (std::nothrow) uint8_t[size ? size : 1]();
  if (!out) {
    ReportDroppedData();
    return;
  }
  const uint8_t* in = data_;
  const uint32_t n = dataSize_;
  uint32_t at = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  // Writes one pixel and steps on, wrapping to the next row at the width. At 4 bits an even x
  // takes the high half of the byte. Callers must check y against the height before each call.
  auto put = [&](uint8_t value) {
    uint8_t* row = out + uint64_t(y) * rowStride_;
    if (four) {
      uint8_t& byte = row[x / 2];
      byte = (x % 2) ? uint8_t((byte & 0xF0) | (value & 0x0F)) : uint8_t((byte & 0x0F) | (value << 4));
    } else {
      row[x] = value;
    }
    if (++x == width) {
      x = 0;
      ++y;
    }
  };
  // An empty picture skips the loop, which also keeps the divisions by width below from dividing
  // by zero.
  const bool any = width > 0 && height > 0;
  while (any && y < height && at + 1 < n) {
    const uint8_t count = in[at];
    const uint8_t value = in[at + 1];
    at += 2;
    if (count > 0) {
      // At 4 bits a run alternates the two halves of its value: count 5 with A3 draws A, 3, A, 3,
      // A. A run longer than the row carries on in the next one.
      for (uint32_t i = 0; i < count && y < height; ++i) {
        put(four ? uint8_t(i % 2 ? value & 0x0F : value >> 4) : value);
      }
      continue;
    }
    if (value == 0) {  // end of line
      // A row filled to its width has already moved y on in put, so the marker that follows it
      // must not move down a second time.
      if (x != 0) {
        x = 0;
        ++y;
      }
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // move right and down
      if (at + 1 >= n) break;
      const uint64_t across = uint64_t(x) + in[at];
      // A move past the right edge carries into further rows: at width 100, x 90 plus 20 gives x
      // 10 and one extra row. The sum is capped at the height, which ends the loop.
      const uint64_t down = uint64_t(y) + in[at + 1] + across / width;
      at += 2;
      x = static_cast<uint32_t>(across % width);
      y = static_cast<uint32_t>(std::min<uint64_t>(down, height));
    } else {  // literal pixels, padded to a 16-bit boundary
      // Five 4-bit pixels take 3 bytes and one byte of padding, so the input moves on by 4.
      const uint32_t bytes = four ? (value + 1u) / 2 : value;
      for (uint32_t i = 0; i < value && y < height; ++i) {
        const uint32_t from = at + (four ? i / 2 : i);
        // Literals cut short by the end of the data draw what is there; the remaining pixels stay
        // zero.
        if (from >= n) break;
        put(four ? uint8_t(i % 2 ? in[from] & 0x0F : in[from] >> 4) : in[from]);
      }
      at += bytes + (bytes % 2);
    }
  }
  // The old data can go only now, since the loop was reading from it; borrowed data is merely let
  // go. Clearing the compression lets CheckRows treat the result as plain rows.
  FreeData();
  data_ = out;
  dataSize_ = static_cast<uint32_t>(size);
  ownsData_ = 1;
  compression_ = kNone;
}

bool GBitmapImp::IsKindOf(RWClassID id) const { return id == kClassId || MPersistentObject::IsKindOf(id); }

// Compares description and pixels. Who owns the pixels and which grey converter is set play no
// part.
bool GBitmapImp::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || !other->IsKindOf(kClassId)) return false;
  const auto* b = static_cast<const GBitmapImp*>(other);
  if (dataSize_ != b->dataSize_ || unpackedSize_ != b->unpackedSize_ || !(bounds_ == b->bounds_) ||
      bitsPerPixel_ != b->bitsPerPixel_ || planes_ != b->planes_ ||
      componentOrder_ != b->componentOrder_ || compression_ != b->compression_ ||
      bottomUp_ != b->bottomUp_ || rowAlignment_ != b->rowAlignment_ ||
      rowsPerSegment_ != b->rowsPerSegment_ || segmentStep_ != b->segmentStep_ ||
      reserved_ != b->reserved_ || unpackedValid_ != b->unpackedValid_ ||
      rowStride_ != b->rowStride_ || rowBytes_ != b->rowBytes_ || bitFields_ != b->bitFields_) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (masks_[i] != b->masks_[i] || shifts_[i] != b->shifts_[i] || counts_[i] != b->counts_[i]) {
      return false;
    }
  }
  if (palette_ && b->palette_ && !palette_->IsEqualTo(b->palette_)) return false;
  // Two images without data are equal here, before the null pointers could make them differ.
  if (dataSize_ == 0) return true;
  if (!rowsMade_ && !b->rowsMade_) return data_ && b->data_ && std::memcmp(data_, b->data_, dataSize_) == 0;
  // Made rows are plain single-plane rows: compared one at a time.
  for (uint32_t r = 0; rowStride_ != 0 && r < dataSize_ / rowStride_; ++r) {
    const uint8_t* mine = StoredRow(r);
    const uint8_t* theirs = b->StoredRow(r);
    if (!mine || !theirs || std::memcmp(mine, theirs, rowStride_) != 0) return false;
  }
  return true;
}

// One template serves both directions, so a field added to the reading branch must go at the same
// place in the writing branch.
ZK_DEFINE_STORED_FIELDS(GBitmapImp, MPersistentObject)

template <class Ar>
void GBitmapImp::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    // The image is emptied first, and the size read below stays in a local. Until the bytes have
    // arrived, dataSize_ is 0 and a failed read leaves nothing that claims pixels.
    FreeData();
    rowsMade_ = false;
    dataSize_ = 0;
    readable_ = false;
    useCount_ = 0;  // the handle that takes this image counts itself
    uint32_t size = 0;
    int32_t owns = 0;
    if (!ar(owns, size, bounds_.left, bounds_.top, bounds_.right, bounds_.bottom, bitsPerPixel_,
            planes_, componentOrder_, compression_, bottomUp_, rowAlignment_, rowsPerSegment_,
            reserved_, segmentStep_, unpackedSize_, unpackedValid_, rowStride_, rowBytes_,
            bitFields_)) {
      return;
    }
    for (int i = 0; i < 3; ++i) {
      if (!ar(masks_[i], shifts_[i], counts_[i])) return;
    }
    const GRestoredMember palette = GOwnedMember(ar, GPaletteTable::kClassId, true);
    // Done before the ok test, so a palette that arrives together with a failure still gets an
    // owner and is deleted with the image.
    if (palette.object) SetPalette(static_cast<GPaletteTable*>(palette.object));
    if (!palette.ok) return;
    // Stride, row bytes and masks must be what the geometry gives, and the
    // data bytes must be there before anything is allocated for them.
    const uint32_t stride = rowStride_;
    // ComputeLayout overwrites both members, so the stored values are set aside for the
    // comparison.
    const uint32_t rowBytes = rowBytes_;
    ComputeLayout();
    const bool apart = PixelsKeptApart();
    if (rowStride_ != stride || rowBytes_ != rowBytes || !MasksAgree() || (!apart && !ar.Fits(size))) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    ownsData_ = owns;
    // Pixels kept apart from the stream leave only their size here. The image stays unreadable
    // until pixels are attached, for example through BorrowPixels.
    if (apart) {
      ownsData_ = 0;
      apartSize_ = size;
      return;
    }
    if (size != 0) {
      // Held locally so that the early returns free it; data_ receives the buffer only once it is
      // complete.
      std::unique_ptr<uint8_t[]> bytes;
      if constexpr (std::is_same_v<Ar, GFieldReader<RWBinaryFile>>) {
        // A file tells how many bytes it has left (Fits): read at once.
        bytes.reset(new uint8_t[size]);
        if (!ar.Bytes(bytes.get(), size)) return;
      } else {
        // Where the stream cannot tell, the bytes are read in pieces while
        // data lasts.
        std::vector<uint8_t> read;
        for (uint32_t at = 0; at < size;) {
          // Memory grows only as bytes really arrive, so a large claimed size with little data
          // behind it fails early. A size of 150000 is read as 65536, 65536 and 18928.
          const uint32_t piece = std::min<uint32_t>(size - at, 1u << 16);
          read.resize(at + piece);
          if (!ar.Bytes(read.data() + at, piece)) return;
          at += piece;
        }
        bytes.reset(new uint8_t[size]);
        std::memcpy(bytes.get(), read.data(), size);
      }
      data_ = bytes.release();
      ownsData_ = 1;
      dataSize_ = size;
    }
    CheckRows();
    // Plain rows that do not fit the data are refused before any is read.
    const bool hasRows = rowBytes_ != 0 && bounds_.Height() > 0;
    // Packed images are not readable either, so the compression test keeps them from being
    // refused.
    if (compression_ == kNone && hasRows && !readable_) ar.Refuse(RWMSG_STREAM);
  } else {
    ar(ownsData_, dataSize_, bounds_.left, bounds_.top, bounds_.right, bounds_.bottom,
       bitsPerPixel_, planes_, componentOrder_, compression_, bottomUp_, rowAlignment_,
       rowsPerSegment_, reserved_, segmentStep_, unpackedSize_, unpackedValid_, rowStride_,
       rowBytes_, bitFields_);
    for (int i = 0; i < 3; ++i) ar(masks_[i], shifts_[i], counts_[i]);
    ar.Object(palette_);
    if (data_ && dataSize_ && !PixelsKeptApart()) ar.Bytes(data_, dataSize_);
  }
}

// -------------------------------------------------------------------- GBitmap

GBitmapDescription OneBitDescription(uint8_t* bits, uint32_t size, int16_t width, int16_t height,
                                     const GColor& zero, const GColor& one) {
  // Describes a 1-bit image that takes over bits, which must come from new[] because FreeData uses
  // delete[]. Rows are padded to whole bytes only, so a width of 10 takes 2 bytes. Clear bits pick
  // the first palette entry, set bits the second.
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = bits;
  d.dataSize = size;
  d.rowAlignment = 1;
  d.bounds = GRect(0, 0, width, height);
  d.bitsPerPixel = 1;
  d.planes = 1;
  d.palette = new GPaletteTable(std::vector<const GColor*>{&zero, &one});
  return d;
}

// If the image cannot be allocated the handle stays null, the getters answer 0 or nothing, and the
// description's data and palette remain with the caller.
GBitmap::GBitmap(const GBitmapDescription& description)
    : imp_(new (std::nothrow) GBitmapImp(description)) {}

GBitmap::GBitmap(const GBitmap& other) : MPersistentObject(other), imp_(other.imp_) {
  if (imp_) imp_->Use();
}

GBitmap& GBitmap::operator=(const GBitmap& other) {
  if (this == &other) return *this;
  MPersistentObject::operator=(other);
  if (other.imp_) other.imp_->Use();
  Release();
  imp_ = other.imp_;
  return *this;
}

GBitmap::~GBitmap() { Release(); }

// The handle forgets the image before giving up its use, so a second call does nothing.
void GBitmap::Release() {
  GBitmapImp* imp = imp_;
  imp_ = nullptr;
  if (imp && imp->Unuse()) delete imp;
}

bool GBitmap::IsKindOf(RWClassID id) const { return id == kClassId || MPersistentObject::IsKindOf(id); }

bool GBitmap::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId) return false;
  const GBitmapImp* theirs = static_cast<const GBitmap*>(other)->imp_;
  // Handles on one image, and two null handles, are equal without looking at any pixels.
  if (imp_ == theirs) return true;
  return imp_ && theirs && imp_->IsEqualTo(theirs);
}

GRect GBitmap::GetBounds() const { return imp_ ? imp_->bounds_ : GRect(); }
uint32_t GBitmap::GetDataSize() const { return imp_ ? imp_->dataSize_ : 0; }
const uint8_t* GBitmap::GetData() const { return imp_ ? imp_->data_ : nullptr; }
// The depth as callers see it; a 16-bit image answers 24 here and 16 from GetStoredBitsPerPixel.
uint32_t GBitmap::GetBitsPerPixel() const { return imp_ ? imp_->EffectiveBitsPerPixel() : 0; }
uint32_t GBitmap::GetStoredBitsPerPixel() const { return imp_ ? imp_->bitsPerPixel_ : 0; }
uint32_t GBitmap::GetPlanes() const { return imp_ ? imp_->planes_ : 0; }
// Covers x0 up to but not including x1, at the effective depth: 10 pixels at 1 bit need 2 bytes.
// The product is 64-bit so that wide spans do not overflow.
uint32_t GBitmap::GetSpanBytes(uint32_t x0, uint32_t x1) const {
  if (x1 < x0) return 0;
  return static_cast<uint32_t>((uint64_t(GetBitsPerPixel()) * (x1 - x0) + 7) / 8);
}
GPaletteTable* GBitmap::GetPalette() const { return imp_ ? imp_->palette_ : nullptr; }
int32_t GBitmap::GetCompression() const { return imp_ ? imp_->compression_ : 0; }
int32_t GBitmap::GetComponentOrder() const { return imp_ ? imp_->componentOrder_ : 0; }
uint32_t GBitmap::GetRedMask() const { return imp_ ? imp_->masks_[0] : 0; }
uint32_t GBitmap::GetGreenMask() const { return imp_ ? imp_->masks_[1] : 0; }
uint32_t GBitmap::GetBlueMask() const { return imp_ ? imp_->masks_[2] : 0; }
int32_t GBitmap::GetBitFields() const { return imp_ ? imp_->bitFields_ : 0; }
uint32_t GBitmap::GetRowAlignment() const { return imp_ ? imp_->rowAlignment_ : 0; }
uint32_t GBitmap::GetRowStride() const { return imp_ ? imp_->rowStride_ : 0; }
int32_t GBitmap::IsBottomUp() const { return imp_ ? imp_->bottomUp_ : 0; }
uint32_t GBitmap::GetSegmentStep() const { return imp_ ? imp_->segmentStep_ : 0; }
uint32_t GBitmap::GetRowsPerSegment() const {
  // The member is a signed 16-bit value; without the cast 40000, held as -25536, would be
  // sign-extended.
  return imp_ ? static_cast<uint16_t>(imp_->rowsPerSegment_) : 0;
}

uint32_t GBitmap::GetScanline(uint8_t* buffer, uint32_t x0, uint32_t x1, uint32_t row,
                              int32_t mode) const {
  return imp_ && buffer ? imp_->GetScanline(buffer, x0, x1, row, mode) : 0;
}

bool GBitmap::SameRows(uint32_t a, uint32_t b, uint32_t x0, uint32_t x1) const {
  return imp_ && imp_->SameRows(a, b, x0, x1);
}

namespace {

// Reads a block of memory in place.
class PixelSource : public std::streambuf {
 public:
  PixelSource(const uint8_t* data, size_t size) {
    // setg takes char pointers that are not const, but this buffer defines nothing that writes
    // through them. The memory must outlive the source.
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
};

// Smaller images are not worth a codec.
constexpr uint32_t kSmallestToPack = 4096;

}  // namespace

// Gives an LZW-packed copy of the image, or another handle on the same image when it does not
// qualify, memory runs out or packing saves nothing.
GBitmap GBitmap::Packed() const {
  if (!imp_) return *this;
  const GBitmapImp& imp = *imp_;
  const int64_t height = int64_t{imp.bounds_.bottom} - imp.bounds_.top;
  // The data must hold exactly the rows of the picture. An image unpacked from run-length data has
  // a spare row and is therefore returned as it is.
  const uint64_t rows = uint64_t(imp.rowStride_) * std::max<uint32_t>(imp.planes_, 1) *
                        uint64_t(height > 0 ? height : 0);
  if (imp.compression_ != GBitmapImp::kNone || !imp.data_ || !imp.readable_ || imp.segmentStep_ != 0 ||
      imp.dataSize_ < kSmallestToPack || rows != imp.dataSize_) {
    return *this;
  }
  PixelSource source(imp.data_, imp.dataSize_);
  std::istream in(&source);
  std::ostringstream out;
  const uint32_t n = imp.dataSize_;
  // The unpacked size goes in front of the codec's output, low byte first: 5000 bytes are written
  // as 88 13 00 00.
  const char length[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 24)};
  out.write(length, 4);
  GLZWCodec codec;
  if (codec.Compress(in, out) != 1 || !out) return *this;
  const std::string packed = out.str();
  // The four length bytes count too, so the packed form is used only if it is smaller in total.
  if (packed.size() >= n) return *this;
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[packed.size()]);
  if (!data) return *this;
  std::memcpy(data.get(), packed.data(), packed.size());
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = data.get();
  d.dataSize = static_cast<uint32_t>(packed.size());
  d.rowAlignment = imp.rowAlignment_;
  d.bounds = imp.bounds_;
  d.bitsPerPixel = imp.bitsPerPixel_;
  d.planes = imp.planes_;
  d.componentOrder = imp.componentOrder_;
  d.compression = GBitmapImp::kPacked;
  d.palette = imp.palette_ ? new GPaletteTable(*imp.palette_) : nullptr;
  d.bottomUp = imp.bottomUp_;
  d.bitFields = imp.bitFields_;
  d.redMask = imp.masks_[0];
  d.greenMask = imp.masks_[1];
  d.blueMask = imp.masks_[2];
  d.rowsPerSegment = static_cast<uint16_t>(imp.rowsPerSegment_);
  d.reserved = imp.reserved_;
  GBitmap result(d);
  // A null result never took the description over, so the palette is deleted here and the pixel
  // buffer by its unique_ptr.
  if (result.IsNull()) {
    delete d.palette;
    return *this;
  }
  // The new image owns the buffer from here on; releasing it any earlier would leak it on the
  // failure path.
  data.release();
  // The converter is not part of the description and has to be carried over separately.
  if (result.imp_) result.imp_->grey_ = imp.grey_;
  return result;
}

void GBitmap::SetGreyConverter(const GGrayConversion* conversion) {
  // Set on the shared image, so it takes effect for each handle on it, as the palette does.
  if (imp_) imp_->grey_ = conversion;
}
void GBitmap::MakeDataOwned() {
  if (imp_) imp_->MakeDataOwned();
}
void GBitmap::SetPalette(GPaletteTable* palette) {
  if (imp_) {
    imp_->SetPalette(palette);
  } else {
    // The caller gives the palette away in either case, so a null handle has to delete it.
    delete palette;
  }
}

ZK_DEFINE_STORED_FIELDS(GBitmap, MPersistentObject)

// Handles share an image through its use count. In stored data the first
// handle that meets an image takes it alone; later handles on the same image
// share it; an image some other holder took is refused.
template <class Ar>
void GBitmap::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    Release();
    auto& source = ar.Target();
    RWCollectable* object = nullptr;
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(source)>, RWBinaryFile>) {
      ReadObjectPointerFromFile(source, object);
    } else {
      ReadObjectPointerFromStream(source, object);
      if (source.AtEnd() && !source.HasFailed()) GFailRestore(source);
    }
    if (!object) {
      // A null object is a valid empty handle unless the restore itself has stopped.
      if (GRestoreStopped(source)) ar.Stop();
      return;
    }
    auto* imp = dynamic_cast<GBitmapImp*>(object);
    if (imp && RWRestoreAdopt(imp, true)) {
      // The image's own read left the count at 0, so the first handle to adopt it starts the count
      // at 1.
      imp->useCount_ = 1;
    } else if (imp && imp->useCount_ >= 1 && imp->useCount_ < INT32_MAX) {
      // A positive count means another handle has already adopted the image. The upper limit keeps
      // the count from overflowing.
      imp->Use();
    } else {
      if (!GRestoreStopped(source)) ar.Refuse(RWMSG_REF);
      ar.Stop();
      return;
    }
    // Stored before the last check, so that a use already counted is given back by Release even
    // when the restore stops.
    imp_ = imp;
    if (GRestoreStopped(source)) ar.Stop();
  } else {
    ar.Object(imp_);
  }
}
