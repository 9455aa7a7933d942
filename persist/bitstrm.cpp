#include "persist/bitstrm.h"

GBitStream::GBitStream(std::istream& in) : in_(&in), out_(nullptr), rack_(0), bits_(0), good_(1) {}

GBitStream::GBitStream(std::ostream& out)
    : in_(nullptr), out_(&out), rack_(0), bits_(8), good_(1) {}

GBitStream::~GBitStream() { Flush(); }

int GBitStream::WriteBit(uint32_t bit) { return WriteBits(bit & 1u, 1); }

int GBitStream::WriteBits(uint32_t value, int n) {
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

int GBitStream::Flush() {
  if (out_ == nullptr) return 1;
  if (bits_ != 8 && good_) {
    const uint8_t byte = static_cast<uint8_t>(rack_);
    if (!gbytes::Put(*out_, &byte, 1)) good_ = 0;
  }
  rack_ = 0;
  bits_ = 8;
  out_->flush();
  if (!out_->good()) good_ = 0;
  out_ = nullptr;
  return good_;
}

int GBitStream::ReadBit(uint32_t& bit) { return ReadBits(bit, 1); }

int GBitStream::ReadBits(uint32_t& value, int n) {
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
