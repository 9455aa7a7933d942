// RWBitArray: a packed vector of bits. Bit i is bit (i mod 8) of byte i / 8,
// least significant first. Bits above the count in the last byte have no
// meaning; comparisons and counts mask them out.
#pragma once

#include <cstdint>

class RWBitArray {
 public:
  // bits bits, all 1 when value is non-zero, else all 0.
  explicit RWBitArray(uint32_t bits = 0, int value = 0);
  // Copies the (bits + 7) / 8 bytes at bytes.
  RWBitArray(const unsigned char* bytes, uint32_t bits);
  RWBitArray(const RWBitArray& other);
  RWBitArray& operator=(const RWBitArray& other);
  ~RWBitArray();

  bool operator==(const RWBitArray& other) const;
  bool operator!=(const RWBitArray& other) const { return !(*this == other); }

  uint32_t Bits() const { return bits_; }
  uint32_t Bytes() const { return ByteCount(bits_); }
  const unsigned char* Data() const { return bytes_; }

  // Bit access; an index at or above the count is reported as a bad index
  // (reads then answer false and writes do nothing).
  bool TestBit(uint32_t i) const;
  void SetBit(uint32_t i);
  void ClearBit(uint32_t i);

  // Resizes to n bits; bits added are 0.
  void ChangeLength(uint32_t n);
  // Number of 1 bits among bits 0 to count - 1.
  uint32_t CountSet() const;

 private:
  // In 64 bits: a count near 2^32 must not wrap to a short array.
  static uint32_t ByteCount(uint32_t bits) {
    return static_cast<uint32_t>((static_cast<uint64_t>(bits) + 7) / 8);
  }
  bool CheckIndex(uint32_t i) const;

  unsigned char* bytes_;  // null when bits_ is 0
  uint32_t bits_;
};
