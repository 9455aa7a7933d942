/*
 * Stores bits in a heap byte array that each object owns alone, so copying and assignment
 * duplicate the bytes. Access to single bits goes through one index check before touching memory.
 * Spare bits in the last byte may hold junk: comparing and counting mask them, and growing clears
 * them before they become real bits.
 */
#include "rw/bitarray.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "rw/rwerr.h"

RWBitArray::RWBitArray(uint32_t bits, int value) : bytes_(nullptr), bits_(bits) {
  if (bits_) {
    bytes_ = new unsigned char[Bytes()];
    // The fill covers whole bytes: 10 bits set to 1 give two 0xFF bytes, so spare bits 10 to 15
    // are 1 as well.
    std::memset(bytes_, value ? 0xFF : 0x00, Bytes());
  }
}

RWBitArray::RWBitArray(const unsigned char* bytes, uint32_t bits) : bytes_(nullptr), bits_(bits) {
  if (bits_) {
    bytes_ = new unsigned char[Bytes()];
    std::memcpy(bytes_, bytes, Bytes());
  }
}

RWBitArray::RWBitArray(const RWBitArray& other) : RWBitArray(other.bytes_, other.bits_) {}

RWBitArray& RWBitArray::operator=(const RWBitArray& other) {
  // Equal pointers mean self-assignment or two empty arrays, both null. Otherwise the new block is
  // allocated before the old one is freed, so a throwing new leaves this array unchanged.
  if (bytes_ == other.bytes_) return *this;
  unsigned char* fresh = nullptr;
  if (other.bits_) {
    fresh = new unsigned char[other.Bytes()];
    std::memcpy(fresh, other.bytes_, other.Bytes());
  }
  delete[] bytes_;
  bytes_ = fresh;
  bits_ = other.bits_;
  return *this;
}

RWBitArray::~RWBitArray() { delete[] bytes_; }

bool RWBitArray::operator==(const RWBitArray& other) const {
  if (bits_ != other.bits_) return false;
  const uint32_t whole = bits_ / 8;
  if (whole && std::memcmp(bytes_, other.bytes_, whole) != 0) return false;
  const uint32_t rest = bits_ % 8;
  if (rest) {
    // For 10 bits, whole is 1 and rest is 2, so the mask 0x03 compares just bits 8 and 9.
    const unsigned mask = (1u << rest) - 1;
    if (((bytes_[whole] ^ other.bytes_[whole]) & mask) != 0) return false;
  }
  return true;
}

bool RWBitArray::CheckIndex(uint32_t i) const {
  if (i < bits_) return true;
  RWRaiseBadIndex(i, bits_);
  return false;
}

bool RWBitArray::TestBit(uint32_t i) const {
  return CheckIndex(i) && ((bytes_[i / 8] >> (i % 8)) & 1) != 0;
}

void RWBitArray::SetBit(uint32_t i) {
  if (CheckIndex(i)) bytes_[i / 8] = static_cast<unsigned char>(bytes_[i / 8] | (1u << (i % 8)));
}

void RWBitArray::ClearBit(uint32_t i) {
  if (CheckIndex(i)) bytes_[i / 8] = static_cast<unsigned char>(bytes_[i / 8] & ~(1u << (i % 8)));
}

void RWBitArray::ChangeLength(uint32_t n) {
  const uint32_t old = bits_;
  const uint32_t oldBytes = ByteCount(old);
  const uint32_t newBytes = ByteCount(n);
  bits_ = n;
  // Growing from 10 to 12 bits stays at two bytes and keeps the block; the masking below then
  // clears bits 10 to 15. Shrinking may leave old bits above the new count.
  if (newBytes != oldBytes) {
    unsigned char* fresh = nullptr;
    if (newBytes) {
      fresh = new unsigned char[newBytes];
      const uint32_t kept = std::min(oldBytes, newBytes);
      if (kept) std::memcpy(fresh, bytes_, kept);
      std::memset(fresh + kept, 0, newBytes - kept);
    }
    delete[] bytes_;
    bytes_ = fresh;
  }
  // Clear the meaningless bits of the old last byte so that every new bit is 0.
  if (old < n && old % 8 != 0) {
    bytes_[oldBytes - 1] = static_cast<unsigned char>(bytes_[oldBytes - 1] & ((1u << (old % 8)) - 1));
  }
}

uint32_t RWBitArray::CountSet() const {
  if (!bits_) return 0;
  const uint32_t whole = bits_ / 8;
  uint32_t n = 0;
  for (uint32_t i = 0; i < whole; ++i) n += static_cast<uint32_t>(std::popcount(bytes_[i]));
  const uint32_t rest = bits_ % 8;
  if (rest) n += static_cast<uint32_t>(std::popcount(static_cast<unsigned>(bytes_[whole] & ((1u << rest) - 1))));
  return n;
}
