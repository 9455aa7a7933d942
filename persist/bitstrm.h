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

// The codecs call these once per code: they live here to be inlined.
inline int GBitStream::WriteBits(uint32_t value, int n) {
  if (out_ == nullptr || !good_ || n < 0 || n > 32) return 0;
  // Whole runs of bits go into the rack at once; a byte leaves as soon as it
  // is full, so the bytes out are those of a bit-by-bit writer.
  while (n > 0) {
    const int k = n < bits_ ? n : bits_;
    n -= k;
    const uint32_t chunk = static_cast<uint32_t>((static_cast<uint64_t>(value) >> n) & ((1u << k) - 1));
    rack_ |= chunk << (bits_ - k);
    bits_ -= k;
    if (bits_ == 0) {
      const uint8_t byte = static_cast<uint8_t>(rack_);
      rack_ = 0;
      bits_ = 8;
      if (!gbytes::Put(*out_, &byte, 1)) {
        good_ = 0;
        return 0;
      }
    }
  }
  return good_;
}

inline int GBitStream::ReadBits(uint32_t& value, int n) {
  value = 0;
  if (in_ == nullptr || n < 0 || n > 32) return 0;
  uint64_t v = 0;
  while (n > 0) {
    if (bits_ == 0) {
      const int c = gbytes::Get(*in_);
      if (c < 0) {
        good_ = 0;
        value = static_cast<uint32_t>(v);
        return 0;
      }
      rack_ = static_cast<uint32_t>(c);
      bits_ = 8;
    }
    const int k = n < bits_ ? n : bits_;
    n -= k;
    bits_ -= k;
    v |= static_cast<uint64_t>((rack_ >> bits_) & ((1u << k) - 1)) << n;
  }
  value = static_cast<uint32_t>(v);
  return good_;
}
