// GByteBuffer: a block of bytes that either owns its memory or borrows it,
// and hands it over or copies it on demand. Owned blocks are allocated with
// new uint8_t[] (the buffer frees them with delete[]).
#pragma once

#include <cstdint>

class GByteBuffer {
 public:
  // owns non-zero: the buffer frees data when it is done with it.
  GByteBuffer(uint8_t* data, uint32_t length, int32_t owns)
      : data_(data), length_(data ? length : 0), owns_(data && owns != 0 ? 1 : 0) {}
  GByteBuffer(const GByteBuffer&) = delete;
  GByteBuffer& operator=(const GByteBuffer&) = delete;
  ~GByteBuffer();

  const uint8_t* GetData() const { return data_; }
  uint32_t GetLength() const { return length_; }
  bool OwnsData() const { return owns_ != 0; }

  // A block the caller owns (delete[]): null for no bytes; the buffer's own
  // block when it owns one (the buffer is then left empty, so it never
  // points at memory it gave away); otherwise a new copy of the bytes, null
  // when it cannot be allocated.
  uint8_t* TakeData();
  // A new buffer owning what TakeData answers, with the same length; null
  // when it cannot be allocated (this buffer is then unchanged).
  GByteBuffer* Detach();
  // Makes the buffer own its bytes: 1 when it does (or has none), 0 when the
  // copy cannot be allocated (the buffer stays as it was).
  int32_t MakeOwnCopy();

 private:
  uint8_t* data_;
  uint32_t length_;
  int32_t owns_;
};

// The bytes a buffer holds; 0 for no buffer or one without data.
inline uint32_t LengthOf(const GByteBuffer* b) { return b && b->GetData() ? b->GetLength() : 0; }
