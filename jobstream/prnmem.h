// GPrinterMemory: the budget of printer memory that a back end's downloaded
// fonts occupy during a job. Download states charge it when a font is sent
// and give the bytes back when it is unloaded.
#pragma once

#include <cstdint>

class GPrinterMemory {
 public:
  static constexpr uint32_t kDefaultLimit = 1048576;

  GPrinterMemory() = default;
  explicit GPrinterMemory(uint32_t limit) : limit_(limit) {}
  bool operator==(const GPrinterMemory&) const = default;

  // Takes n bytes when they are free and answers what stays free; when
  // they are not, the whole budget counts as used and the answer is 0.
  uint32_t Reserve(uint32_t n) {
    if (limit_ >= used_ && limit_ - used_ >= n) {
      used_ += n;
      return limit_ - used_;
    }
    used_ = limit_;
    return 0;
  }
  // Gives n bytes back (never below 0) and answers what is free.
  uint32_t Release(uint32_t n) {
    if (used_ < n) {
      used_ = 0;
      return limit_;
    }
    used_ -= n;
    return GetFree();
  }
  void SetLimit(uint32_t n) {
    used_ = 0;
    limit_ = n;
  }
  uint32_t Reset() {
    used_ = 0;
    return limit_;
  }
  uint32_t GetFree() const { return used_ > limit_ ? 0 : limit_ - used_; }
  uint32_t GetLimit() const { return limit_; }
  uint32_t GetUsed() const { return used_; }
  void SetFontOverhead(uint16_t overhead) { fontOverhead_ = overhead; }
  uint16_t GetFontOverhead() const { return fontOverhead_; }

 private:
  uint32_t used_ = 0;
  uint32_t limit_ = kDefaultLimit;
  uint16_t fontOverhead_ = 1;
};
