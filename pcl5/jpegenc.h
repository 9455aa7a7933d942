// The JPEG stage: a whole image of 8-bit grey or 24-bit colour rows
// compressed by the JPEG library (baseline, quality 95). Its output belongs
// to the stage, so two images compressed at once on two threads never meet.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pcl5/rencode.h"

class GJpegCompressor : public GRasterEncoder {
 public:
  explicit GJpegCompressor(uint16_t padMultiple = 1, bool invert = false);
  ~GJpegCompressor() override;

  // Fails for depths other than 8 and 24 bits per pixel.
  bool Prepare() override;
  // The first read compresses every row of the image and reports the
  // output size as the length; later reads report 0. A library error (or an
  // output block too small) ends the image: the fault is reported and the
  // read answers kRowFailed with length 0. The caller's buffer is not used.
  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  uint32_t RowBytes() const override { return rowBytes_; }

  // Writes the output into the caller's block of capacity bytes; without
  // one the stage keeps the bytes itself. Resets the output size.
  void SetJpegOutput(uint8_t* start, uint32_t capacity);
  uint32_t GetJpegOutputSize() const { return size_; }
  const uint8_t* GetJpegOutput() const { return block_ ? block_ : owned_.data(); }
  bool Failed() const { return failed_; }

  // The library's destination hands each full buffer here; false when the
  // bytes do not fit.
  bool Append(const uint8_t* bytes, uint32_t count);

 private:
  struct Library;

  bool Start();
  bool Compress();
  uint32_t Fail();

  std::unique_ptr<Library> library_;
  bool started_ = false;
  bool finished_ = false;
  bool failed_ = false;
  uint32_t rowsDone_ = 0;
  uint8_t* block_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t size_ = 0;
  std::vector<uint8_t> owned_;
};
