// RWPointerArray: a fixed-length array of untyped pointers. The array is
// owned, the objects pointed to are not. Element access is unchecked.
#pragma once

#include <cstdint>

class RWPointerArray {
 public:
  explicit RWPointerArray(uint32_t count = 0, void* fill = nullptr);
  ~RWPointerArray() { delete[] data_; }
  RWPointerArray(const RWPointerArray&) = delete;
  RWPointerArray& operator=(const RWPointerArray&) = delete;

  uint32_t Count() const { return count_; }
  void*& operator[](uint32_t i) { return data_[i]; }
  void* operator[](uint32_t i) const { return data_[i]; }
  void** Data() { return data_; }
  void* const* Data() const { return data_; }

  // Resizes to n entries keeping the first min(count, n); added entries are
  // left uninitialised for the caller to fill.
  void Reallocate(uint32_t n);
  // Trades contents with another array (no copying).
  void Swap(RWPointerArray& other);

 private:
  uint32_t count_;
  void** data_;
};

// Capacity growth of the library's growable arrays: the new capacity (in
// elements) for an array of capacity n with elements of s bytes. Reports
// an overflow and answers 0 when the array cannot grow in 32 bits.
uint32_t RWGrowCapacity(uint32_t n, uint32_t s);
