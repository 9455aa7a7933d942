// Images of the job stream. GBitmapImp holds one device-independent bitmap
// (geometry, pixel format, colour masks, palette, pixel data) and converts
// any of its rows into the layout a back end asks for; GBitmap is the cheap
// handle that shares one GBitmapImp through the image's use count.
//
// Rows come out through GBitmap::GetScanline (x0, x1 columns from 0, x1
// exclusive; row 0 the top row of the picture; modes below). Every row read
// is checked against the geometry and the data: a bitmap whose description
// does not fit its data, a packed one, or a grey read without a converter
// answers 0 bytes and writes nothing.
#pragma once

#include <cstdint>

#include "config/palette.h"
#include "jobstream/geom.h"
#include "persist/fields.h"
#include "persist/pobject.h"

class GGrayConversion;

// What a bitmap is made from. Data a bitmap owns come from new uint8_t[].
struct GBitmapDescription {
  int32_t ownsData = 0;
  uint8_t* data = nullptr;
  uint32_t dataSize = 0;
  uint32_t rowAlignment = 4;  // low 8 bits
  GRect bounds;
  uint32_t bitsPerPixel = 8;  // low 8 bits: 1, 4, 8, 16, 24 or 32
  uint32_t planes = 1;        // low 8 bits: 1, or 3 separate planes
  int32_t componentOrder = 0;  // 1: components stored reversed
  int32_t compression = 0;     // 0 none, 1 RLE4, 2 RLE8, 3 packed
  GPaletteTable* palette = nullptr;  // adopted
  int32_t bottomUp = 0;
  int32_t bitFields = 0;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
  uint32_t segmentStep = 0;     // low 16 bits
  uint32_t rowsPerSegment = 0;  // low 16 bits
  uint32_t reserved = 0;
};

// A top-down one-bit image of whole-byte rows that owns bits (from
// new uint8_t[]): a 0 bit shows zero, a 1 bit one.
GBitmapDescription OneBitDescription(uint8_t* bits, uint32_t size, int16_t width, int16_t height,
                                     const GColor& zero, const GColor& one);

class GBitmapImp : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GBitmapImp)

 public:
  static constexpr RWClassID kClassId = 552;
  static constexpr uint32_t kVersion = 1;
  // Compressions.
  static constexpr int32_t kNone = 0;
  static constexpr int32_t kRle4 = 1;
  static constexpr int32_t kRle8 = 2;
  static constexpr int32_t kPacked = 3;

  GBitmapImp() = default;
  // Run-length data are decoded here; a description that cannot be decoded
  // keeps its compression (its rows then read as nothing).
  explicit GBitmapImp(const GBitmapDescription& description);
  // A deep copy: own pixel data, a clone of the palette, use count 1.
  GBitmapImp(const GBitmapImp& other);
  GBitmapImp& operator=(const GBitmapImp&) = delete;
  ~GBitmapImp() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Use count of the handles.
  int32_t GetUseCount() const { return useCount_; }
  void Use() { ++useCount_; }
  // Answers true when the last user let go (the caller deletes).
  bool Unuse() { return --useCount_ <= 0; }

  uint32_t GetScanline(uint8_t* buffer, uint32_t x0, uint32_t x1, uint32_t row, int32_t mode) const;
  // Whether the stored bytes of columns x0 to x1 - 1 are the same in rows
  // a and b (from the top): then every read of one gives the other.
  bool SameRows(uint32_t a, uint32_t b, uint32_t x0, uint32_t x1) const;
  uint32_t EffectiveBitsPerPixel() const;
  bool RowsReadable() const { return readable_; }
  // Copies borrowed data into an owned buffer; when that fails the data are
  // dropped and the failure reported, never left borrowed.
  void MakeDataOwned();
  void SetPalette(GPaletteTable* palette);

 protected:
  // A copy of other's description whose pixels are other's, borrowed; the
  // caller keeps them alive.
  GBitmapImp(const GBitmapImp& other, bool borrowPixels);
  // A derived class that keeps the pixels elsewhere: its stored form has
  // no pixel bytes, and a read leaves the stored size in ApartSize() for
  // the derived part to borrow them (BorrowPixels).
  virtual bool PixelsKeptApart() const { return false; }
  // A derived class whose borrowed pixels live as long as it does: owning
  // them needs no copy.
  virtual bool PixelsHeld() const { return false; }
  uint32_t ApartSize() const { return apartSize_; }
  // Borrows size bytes as the pixel data; answers whether plain rows then
  // fit them.
  bool BorrowPixels(const uint8_t* data, uint32_t size);
  // A derived class that makes its rows when they are read, from a smaller
  // form it keeps, answers a stored row's bytes here; the last two rows it
  // answered stay valid. MakeRowsOnRead switches the image to it: no pixel
  // data of its own, rows of rowLength bytes; false (nothing changed)
  // unless those are the image's plain single-plane rows.
  virtual const uint8_t* MakeRow(uint32_t /*storedRow*/) const { return nullptr; }
  bool MakeRowsOnRead(uint32_t rowLength, uint32_t rows);

 private:
  friend class GBitmap;

  void ComputeLayout();
  void ComputeMasks();
  bool MasksAgree() const;
  void CheckRows();
  void DecodeRunLength();
  void FreeData();
  // Byte offset of a stored row (planes counted); false beyond the data.
  bool RowAt(uint32_t storedRow, uint64_t& offset) const;
  // A stored row's bytes, kept or made; null beyond the data.
  const uint8_t* StoredRow(uint32_t storedRow) const;

  int32_t ownsData_ = 0;
  uint32_t dataSize_ = 0;
  GRect bounds_;
  uint8_t bitsPerPixel_ = 0;
  uint8_t planes_ = 1;
  int32_t compression_ = kNone;
  int32_t componentOrder_ = 0;
  int32_t bottomUp_ = 0;
  uint8_t* data_ = nullptr;
  uint8_t rowAlignment_ = 4;
  GPaletteTable* palette_ = nullptr;  // owned
  int32_t useCount_ = 1;
  int16_t rowsPerSegment_ = 0;
  uint32_t reserved_ = 0;
  uint16_t segmentStep_ = 0;
  uint32_t unpackedSize_ = 0;
  int32_t unpackedValid_ = 0;
  uint32_t rowBytes_ = 0;
  uint32_t rowStride_ = 0;
  int32_t bitFields_ = 0;
  uint32_t masks_[3] = {0, 0, 0};
  uint8_t shifts_[3] = {0, 0, 0};
  uint8_t counts_[3] = {0, 0, 0};
  const GGrayConversion* grey_ = nullptr;  // not stored
  bool readable_ = false;                  // derived, not stored
  uint32_t apartSize_ = 0;                 // read, kept apart
  bool rowsMade_ = false;                  // rows from MakeRow, no data
};

class GBitmap : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GBitmap)

 public:
  static constexpr RWClassID kClassId = 551;
  static constexpr uint32_t kVersion = 1;
  // Row extraction modes.
  static constexpr int32_t kGrey = 0;
  static constexpr int32_t kGreyAlso = 1;
  static constexpr int32_t kColor = 2;         // blue, green, red for order 0
  static constexpr int32_t kColorSwapped = 3;  // red, green, blue for order 0
  static constexpr int32_t kGreyToo = 4;

  GBitmap() = default;
  // A new image; a handle without one when it cannot be allocated.
  explicit GBitmap(const GBitmapDescription& description);
  // Shares the other's image.
  GBitmap(const GBitmap& other);
  GBitmap& operator=(const GBitmap& other);
  ~GBitmap() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The same image, or both with equal images.
  bool IsEqualTo(const MPersistentObject* other) const override;

  bool IsNull() const { return imp_ == nullptr; }
  GBitmapImp* GetImp() const { return imp_; }
  // Lets go of the image and takes imp, new (use count 1), instead.
  void Adopt(GBitmapImp* imp) {
    Release();
    imp_ = imp;
  }
  // The accessors answer neutral values for a null handle.
  GRect GetBounds() const;
  uint32_t GetDataSize() const;
  // Null also for an image whose rows are made as they are read: those
  // are read through GetScanline.
  const uint8_t* GetData() const;
  // Bits per pixel with the planes: 1 bit on 3 planes is 4, 16 and 32 bits
  // are 24.
  uint32_t GetBitsPerPixel() const;
  uint32_t GetStoredBitsPerPixel() const;
  uint32_t GetPlanes() const;
  uint32_t GetSpanBytes(uint32_t x0, uint32_t x1) const;
  GPaletteTable* GetPalette() const;
  bool IsCompressed() const { return GetCompression() != GBitmapImp::kNone; }
  int32_t GetCompression() const;
  int32_t GetComponentOrder() const;
  uint32_t GetRedMask() const;
  uint32_t GetGreenMask() const;
  uint32_t GetBlueMask() const;
  int32_t GetBitFields() const;
  uint32_t GetRowAlignment() const;
  uint32_t GetRowStride() const;
  int32_t IsBottomUp() const;
  uint32_t GetSegmentStep() const;
  uint32_t GetRowsPerSegment() const;

  // Writes columns x0 to x1 - 1 of row in the mode's layout and answers the
  // bytes written: 0 for a row or columns outside the picture, or rows that
  // cannot be read. The buffer holds GetSpanBytes(x0, x1) bytes at least.
  uint32_t GetScanline(uint8_t* buffer, uint32_t x0, uint32_t x1, uint32_t row,
                       int32_t mode) const;
  // Whether rows a and b read the same in columns x0 to x1 - 1, told from
  // their stored bytes; false when that cannot be told cheaply.
  bool SameRows(uint32_t a, uint32_t b, uint32_t x0, uint32_t x1) const;
  // A palette image of the same picture when it has few colours (8 bits,
  // or 1 bit for two colours); else a handle on this image.
  GBitmap ReduceColors() const;
  // The same picture packed (compression 3) when that is smaller: an
  // unpacked image whose data are exactly its rows. Otherwise, or when it
  // cannot be packed, a handle on this image. What unpacks it gives the
  // rows back byte for byte.
  GBitmap Packed() const;

  // The job's grey conversion for grey reads of direct-colour pixels.
  void SetGreyConverter(const GGrayConversion* conversion);
  void MakeDataOwned();
  void SetPalette(GPaletteTable* palette);

 private:
  void Release();

  GBitmapImp* imp_ = nullptr;
};
