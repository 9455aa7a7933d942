/*
 * Gives bytes away by passing on an owned block or duplicating a borrowed one; allocations do not
 * throw, so failure comes back as null or 0.
 */
#include "persist/bytebuf.h"

#include <cstring>
#include <new>

namespace {

uint8_t* CopyBytes(const uint8_t* data, uint32_t length) {
  uint8_t* copy = new (std::nothrow) uint8_t[length];
  if (copy) std::memcpy(copy, data, length);
  return copy;
}

}  // namespace

GByteBuffer::~GByteBuffer() {
  if (owns_) delete[] data_;
}

uint8_t* GByteBuffer::TakeData() {
  if (length_ == 0 || !data_) return nullptr;
  if (!owns_) return CopyBytes(data_, length_);
  uint8_t* block = data_;
  data_ = nullptr;
  length_ = 0;
  owns_ = 0;
  return block;
}

GByteBuffer* GByteBuffer::Detach() {
  // Allocated before TakeData runs: failing afterwards would strand a block this buffer had
  // already given up.
  auto* detached = new (std::nothrow) GByteBuffer(nullptr, 0, 0);
  if (!detached) return nullptr;
  // Saved first, because TakeData zeroes length_ when it gives away an owned block.
  const uint32_t length = length_;
  uint8_t* block = TakeData();
  if (length != 0 && !block) {
    delete detached;
    return nullptr;
  }
  detached->data_ = block;
  detached->length_ = block ? length : 0;
  detached->owns_ = block ? 1 : 0;
  return detached;
}

int32_t GByteBuffer::MakeOwnCopy() {
  if (length_ == 0 || owns_) return 1;
  uint8_t* copy = CopyBytes(data_, length_);
  if (!copy) return 0;
  data_ = copy;
  owns_ = 1;
  return 1;
}
