/*
 * Sets up the rack for reading or writing, and puts out the writer's last partial byte before
 * letting go of the output.
 */
#include "persist/bitstrm.h"

GBitStream::GBitStream(std::istream& in) : in_(&in), out_(nullptr), rack_(0), bits_(0), good_(1) {}

GBitStream::GBitStream(std::ostream& out)
    : in_(nullptr), out_(&out), rack_(0), bits_(8), good_(1) {}

GBitStream::~GBitStream() { Flush(); }

int GBitStream::WriteBit(uint32_t bit) { return WriteBits(bit & 1u, 1); }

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
  // Detaching makes a later Flush, such as the destructor's, return 1 without touching the stream.
  out_ = nullptr;
  return good_;
}

int GBitStream::ReadBit(uint32_t& bit) { return ReadBits(bit, 1); }
