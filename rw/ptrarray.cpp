/*
 * Holds a fixed-length pointer array and works out growth for longer ones. A change of length
 * moves the entries to a new block, so earlier pointers from Data go stale.
 */
#include "rw/ptrarray.h"

#include <algorithm>
#include <cstring>

#include "rw/rwerr.h"

RWPointerArray::RWPointerArray(uint32_t count, void* fill)
    : count_(count), data_(count ? new void*[count] : nullptr) {
  std::fill_n(data_, count_, fill);
}

void RWPointerArray::Reallocate(uint32_t n) {
  if (n == count_) return;
  void** fresh = n ? new void*[n] : nullptr;
  if (count_ && n) std::memcpy(fresh, data_, sizeof(void*) * std::min(count_, n));
  delete[] data_;
  data_ = fresh;
  count_ = n;
}

void RWPointerArray::Swap(RWPointerArray& other) {
  std::swap(count_, other.count_);
  std::swap(data_, other.data_);
}

uint32_t RWGrowCapacity(uint32_t n, uint32_t s) {
  if (n < 16) return 16;
  // The byte size in 64 bits: a 32-bit product would wrap and answer a
  // capacity whose byte size does not fit.
  const uint64_t element = s ? s : 1;
  const uint64_t bytes = static_cast<uint64_t>(n) * element;
  if (bytes <= 0x7FFFFFFFu) return 2 * n;
  // Halfway between n and the largest capacity: with s = 4 and n = 0x20000000, 536870911 +
  // 268435456 = 805306367 elements, or 3221225468 bytes.
  if (bytes < 0xFFFFFFFDu) return static_cast<uint32_t>(0xFFFFFFFFu / (2 * element) + n / 2);
  // 33 is the length of the quoted text, the precision that %.*s takes.
  RWMessageText message(RWMSG_OVFLOW, 33, "Buffer may not resize larger than", 0xFFFFFFFFu);
  RaiseIndexError(RWIndexError(message));
  return 0;
}
