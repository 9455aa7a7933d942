// Bit reader and bit writer over byte streams, most significant bit first.
// The LZW codec packs its 9- to 15-bit codes through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

// Byte transfer helpers shared by the codecs. They go through the stream's
// buffer (fast for long runs) but keep the standard stream's state bits as
// get() and write() would: end of input sets eof and fail, a refused byte
// sets bad.
namespace gbytes {

// The next byte 0..255, or -1 at the end of the input (or when the stream
// is not good).
inline int Get(std::istream& in) {
  std::streambuf* buf = in.rdbuf();
  if (!in.good() || buf == nullptr) {
    in.setstate(std::ios_base::failbit);
    return -1;
  }
  const int c = buf->sbumpc();
  if (c == std::char_traits<char>::eof()) {
    in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    return -1;
  }
  return c & 0xFF;
}

// Puts n bytes; false when the stream was not good or took fewer.
inline bool Put(std::ostream& out, const uint8_t* bytes, size_t n) {
  std::streambuf* buf = out.rdbuf();
  if (!out.good() || buf == nullptr) {
    out.setstate(std::ios_base::failbit);
    return false;
  }
  if (n == 1) {
    if (buf->sputc(static_cast<char>(bytes[0])) == std::char_traits<char>::eof()) {
      out.setstate(std::ios_base::badbit);
      return false;
    }
    return true;
  }
  const std::streamsize put = buf->sputn(reinterpret_cast<const char*>(bytes),
                                         static_cast<std::streamsize>(n));
  if (put != static_cast<std::streamsize>(n)) {
    out.setstate(std::ios_base::badbit);
    return false;
  }
  return true;
}

}  // namespace gbytes

class GBitStream {
 public:
  // A reader over in.
  explicit GBitStream(std::istream& in);
  // A writer over out.
  explicit GBitStream(std::ostream& out);
  // A writer puts out its partly filled byte first (Flush).
  virtual ~GBitStream();

  GBitStream(const GBitStream&) = delete;
  GBitStream& operator=(const GBitStream&) = delete;

  // Writer. Each answers the good flag: 1 while the output has taken every
  // byte, 0 after a refused byte or once detached.
  int WriteBit(uint32_t bit);
  int WriteBits(uint32_t value, int n);  // the low n bits (n <= 32), top bit first
  // Puts out a partly filled byte (the free bits are zero), flushes the
  // output and detaches from it. 1 when no output is attached.
  int Flush();

  // Reader. Each answers the good flag: 0 once the input has ended.
  int ReadBit(uint32_t& bit);
  int ReadBits(uint32_t& value, int n);  // n <= 32, top bit first

 private:
  std::istream* in_;
  std::ostream* out_;
  uint32_t rack_;  // the byte being filled or emptied
  int bits_;       // writer: free bits left in the rack; reader: unread bits left
  int good_;
};
