// GIntKey: a 32-bit value used as a lookup key by the font tables and the
// back ends; deletable through a base pointer.
#pragma once

#include <cstdint>

class GIntKey {
 public:
  explicit GIntKey(uint32_t value) : value_(value) {}
  virtual ~GIntKey();

  uint32_t GetValue() const { return value_; }
  bool IsEqual(const GIntKey& other) const { return this == &other || value_ == other.value_; }

 private:
  uint32_t value_;
};
