// LZW compressor and decompressor of the system's own format: codes of 9 to
// 15 bits, most significant bit first, with the control codes end (256),
// widen (257) and reset (258); strings enter the table from 259 up.
//
// The rendering side packs recorded bitmaps with it and the back ends and the
// device-mode reader unpack them, so Decompress reads untrusted bytes: it
// refuses a code that is not yet defined, a width beyond 15 bits and a table
// that would overflow, and never touches memory outside its table and stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

class GLZWCodec {
 public:
  static constexpr uint32_t kEndCode = 256;
  static constexpr uint32_t kWidenCode = 257;
  static constexpr uint32_t kResetCode = 258;
  static constexpr uint32_t kFirstFreeCode = 259;
  static constexpr uint32_t kLargestCode = 32767;  // 15 bits
  static constexpr int kFirstWidth = 9;
  static constexpr int kLargestWidth = 15;
  static constexpr uint32_t kTableSize = 35023;  // prime, so double hashing visits every slot
  static constexpr uint32_t kPageEntries = 256;
  static constexpr uint32_t kPageCount = (kTableSize + kPageEntries - 1) / kPageEntries;  // 137

  GLZWCodec();
  virtual ~GLZWCodec();
  GLZWCodec(const GLZWCodec&) = delete;
  GLZWCodec& operator=(const GLZWCodec&) = delete;

  // 1 when all input was coded and written, else 0.
  int Compress(std::istream& in, std::ostream& out);
  // 1 when the end code was read; 0 when the input ran out, the output
  // failed or the codes are malformed. The output keeps what was written.
  int Decompress(std::istream& in, std::ostream& out);

 private:
  class ByteSink;
  int DecodeCodes(std::istream& in, ByteSink& out);

  // A string of the table: prefix code + character, known by its code.
  // The encoder's slots are empty unless stamped with the present table
  // generation, so a reset costs one increment instead of a sweep.
  struct Entry {
    uint32_t stamp;
    uint32_t key;  // prefix << 8 | character
    uint32_t code;
  };

  Entry* Slot(uint32_t i) { return pages_[i / kPageEntries] + i % kPageEntries; }
  // The slot that holds (prefix, byte), or the empty slot where it goes.
  uint32_t FindSlot(uint32_t prefix, uint32_t byte) const;
  // Makes sure the page of entry i exists; false when it cannot be had.
  bool EnsurePage(uint32_t i);
  void ResetTable();
  void FreePages();

  Entry* pages_[kPageCount];
  uint8_t* stack_;  // decode stack, filled from its end towards its start
  uint32_t generation_;
  uint32_t next_code_;
  int width_;
  uint32_t width_limit_;
};
