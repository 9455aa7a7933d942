// Endian binary streams: a 9-byte header names the byte order of the data and
// the writer's integer widths, so a reader converts data from a host of the
// other byte order or other integer sizes.
//
//   'e' 's' 1 order short int long wchar size_t
//
// The writer always records the widths 2, 4, 4, 2, 4. The reader accepts any
// width from 1 to its own width + 16 and narrows or widens each integer; a
// narrowing that would change the value sets fail.
#pragma once

#include <bit>
#include <cstdint>
#include <iosfwd>
#include <streambuf>

#include "rw/bstream.h"

// 1 when the host stores the most significant byte first.
inline constexpr int RWHostIsBigEndian = std::endian::native == std::endian::big ? 1 : 0;

class RWEndianOutStream : public RWBinaryOutStream {
 public:
  // order: 0 least significant byte first, 1 most significant first, 2 the
  // host's order (any other value counts as 1). Nothing may have been put
  // into the buffer yet: the header goes first.
  RWEndianOutStream(std::ostream& stream, int order);
  RWEndianOutStream(std::streambuf* buffer, int order);

  // The byte order written, 0 or 1.
  int ByteOrder() const { return big_ ? 1 : 0; }

 private:
  void Start(int order);
  void WriteHeader();
};

class RWEndianInStream : public RWBinaryInStream {
 public:
  explicit RWEndianInStream(std::istream& stream);
  explicit RWEndianInStream(std::streambuf* buffer);

  RWInStream& ReadString(char* buffer, uint32_t size) override;

  // What the header said (the widths as read).
  int ByteOrder() const { return big_ ? 1 : 0; }
  uint32_t ShortSize() const { return shortSize_; }
  uint32_t IntSize() const { return intSize_; }
  uint32_t LongSize() const { return longSize_; }
  uint32_t WideCharSize() const { return wcharSize_; }
  uint32_t SizeTypeSize() const { return sizeSize_; }

 private:
  void ReadHeader();

  uint32_t wcharSize_ = 2;  // kept only: wide characters travel as unsigned shorts
  uint32_t sizeSize_ = 4;
};
