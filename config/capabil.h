// GCapabilities: a persistable bit set kept in configuration trees; its bits
// tell which features a printer model has.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/bitarray.h"

class GCapabilities : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GCapabilities)

 public:
  static constexpr RWClassID kClassId = 1003;

  GCapabilities() = default;
  explicit GCapabilities(uint32_t key) : MPersistentObject(key) {}
  // bitCount bits, all clear.
  GCapabilities(uint32_t key, uint32_t bitCount);
  // bitCount bits with bit index set (the set grows to hold it).
  GCapabilities(uint32_t key, uint32_t bitCount, uint32_t index);
  // bitCount bits with the listed bits set.
  GCapabilities(uint32_t key, uint32_t bitCount, const uint32_t* indices, uint16_t count);
  GCapabilities(const GCapabilities& other) = default;
  GCapabilities& operator=(const GCapabilities& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // True when index is below the bit count and its bit is set.
  bool IsSet(uint32_t index) const;
  // Set bits, growing the set first when needed. The index 0xFFFFFFFF is
  // ignored: no set has 2^32 bits.
  void Set(uint32_t index);
  void SetList(const uint32_t* indices, uint16_t count);
  // Clear bits below the bit count; other indices are ignored.
  void Clear(uint32_t index);
  void ClearList(const uint32_t* indices, uint16_t count);
  // False when an index is out of range; true for an empty list.
  bool AreAllSet(const uint32_t* indices, uint16_t count) const;
  // True when a listed index is in range and its bit set.
  bool IsAnySet(const uint32_t* indices, uint16_t count) const;
  bool AreAllInRange(const uint32_t* indices, uint16_t count) const;
  uint32_t GetBitCount() const { return bits_.Bits(); }
  uint32_t CountSet() const { return bits_.CountSet(); }
  const RWBitArray& Bits() const { return bits_; }

 private:
  RWBitArray bits_;
};
