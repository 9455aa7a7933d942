// Row encoders: the last stage of a raster chain turns each row into the
// bytes of one PCL raster compression method. Each encoder reads the
// upstream row into its own buffer, so the caller's buffer only ever holds
// encoded bytes, never more than RowBytes of them.
#pragma once

#include <cstdint>
#include <vector>

#include "pcl5/rstage.h"

class GRasterEncoder : public GRasterStage {
 public:
  // Rows are padded with zero bytes to a multiple of padMultiple (0 and 1:
  // no padding); with invert every data byte is complemented.
  GRasterEncoder(uint16_t padMultiple, bool invert);
  ~GRasterEncoder() override;

  bool Prepare() override;
  uint16_t GetPadMultiple() const { return pad_; }
  bool GetInvert() const { return invert_; }
  // Data bytes of a row and the zero bytes that pad it.
  uint32_t DataBytes() const { return dataBytes_; }
  uint32_t PadBytes() const { return padBytes_; }

 protected:
  // Reads the next upstream row into input_: data bytes complemented when
  // inverting, followed by the padding. A row shorter than DataBytes is
  // refused. info.length 0: no more rows.
  uint32_t FetchRow(GRasterRowInfo& info);
  // The start of every row: false when no row is to be encoded (none
  // left, buffer too small, a failure), with the answer in result.
  bool NextRow(uint32_t capacity, GRasterRowInfo& info, uint32_t& result);

  uint16_t pad_;
  bool invert_;
  uint32_t dataBytes_ = 0;
  uint32_t padBytes_ = 0;
  std::vector<uint8_t> input_;
  // input_ holds the last row fetched, as fetched; the row just fetched
  // repeats it (input_ was left as it was).
  bool fetched_ = false;
  bool repeated_ = false;
};

// TIFF PackBits (PCL method 2).
class GPackBitsCompressor : public GRasterEncoder {
 public:
  explicit GPackBitsCompressor(uint16_t padMultiple = 1, bool invert = false);

  bool Prepare() override;
  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  uint32_t RowBytes() const override { return rowBytes_; }

  // The most n bytes can encode to.
  static uint32_t MaxEncodedSize(uint32_t n);

  // Where the processor has AVX-512 a wide encoder writes the same bytes
  // faster; it is allowed by default. Answers whether it is now in use
  // (the tests check the portable encoder with it off).
  static bool AllowWideEncoder(bool allow);

 private:
  std::vector<uint64_t> mask_;
  // The encoding of input_ when it was fetched again, keptLength_ bytes
  // (0: none kept).
  std::vector<uint8_t> kept_;
  uint32_t keptLength_ = 0;
};

// Delta row (PCL method 3) against the previous row as sent. An unchanged
// row encodes to no bytes at all (without the length prefix): callers count
// rows against the bounds rather than stop at an empty one.
class GDeltaRowCompressor : public GRasterEncoder {
 public:
  explicit GDeltaRowCompressor(uint16_t padMultiple = 1, bool invert = false,
                               bool lengthPrefix = false);

  bool Prepare() override;
  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  uint32_t RowBytes() const override { return rowBytes_; }

  // Zeroes the seed row.
  void ResetSeed();
  std::vector<uint8_t>& Seed() { return seed_; }

  static uint32_t MaxEncodedSize(uint32_t n);

 private:
  bool prefix_;
  std::vector<uint8_t> seed_;
  bool seedIsRow_ = false;  // the seed is the row last encoded
};

// Adaptive (PCL method 5): each row unencoded, PackBits or delta row,
// whichever its byte counts favour, behind a method byte and a 16-bit length;
// repeated rows become one duplicate-row entry.
class GAdaptiveCompressor : public GRasterEncoder {
 public:
  explicit GAdaptiveCompressor(uint16_t padMultiple = 1, bool invert = false);
  ~GAdaptiveCompressor() override;

  bool Prepare() override;
  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  uint32_t RowBytes() const override { return rowBytes_; }

  // Each block of adaptive data stands alone: the next row is sent against
  // a zero seed and counts no bytes equal to it.
  void ResetSeed();

 private:
  GPackBitsCompressor packBits_;
  GDeltaRowCompressor deltaRow_;
  bool seedValid_ = false;
  uint32_t threshold_ = 0;
  std::vector<uint64_t> equalMask_;
};

// The row as it is, padded.
class GUncompressedEncoder : public GRasterEncoder {
 public:
  explicit GUncompressedEncoder(uint16_t padMultiple = 1, bool invert = false);

  bool Prepare() override;
  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  uint32_t RowBytes() const override { return rowBytes_; }
};
