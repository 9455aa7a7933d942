// The printer's unprintable margins as fixed 64-byte records: sixteen 32-bit
// values, one group of four (left, top, right, bottom, in 0.001 mm) per page
// orientation in the order 0, 90, 180, 270 degrees. The driver data file
// puts the pool into the configuration under key 959; a custom paper size
// takes its printable area from record 0.
#pragma once

#include <cstdint>
#include <vector>

#include "persist/fields.h"
#include "persist/pobject.h"

struct MarginRecord {
  static constexpr uint32_t kValues = 16;
  static constexpr uint32_t kBytes = 64;

  uint32_t values[kValues] = {};

  // The group for the orientation index 0..3 (0, 90, 180, 270 degrees).
  uint32_t Left(uint32_t group) const { return values[group * 4]; }
  uint32_t Top(uint32_t group) const { return values[group * 4 + 1]; }
  uint32_t Right(uint32_t group) const { return values[group * 4 + 2]; }
  uint32_t Bottom(uint32_t group) const { return values[group * 4 + 3]; }
  void SetGroup(uint32_t group, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
};

class GMarginPool : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GMarginPool)

 public:
  static constexpr RWClassID kClassId = 1014;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kDefaultKey = 959;

  GMarginPool() : MPersistentObject(kDefaultKey) {}
  explicit GMarginPool(uint32_t key) : MPersistentObject(key) {}
  // The persistable part and a copy of the records.
  GMarginPool(const GMarginPool& other) = default;
  GMarginPool& operator=(const GMarginPool& other) = default;
  ~GMarginPool() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Equality stays the base's (equal keys): records are not compared.

  // Appends a copy; the index of the new record, or -1 for a null record.
  int32_t AddRecord(const MarginRecord* record);
  // The record (borrowed), or null when the index is not below the count.
  const MarginRecord* GetRecord(uint32_t index) const;
  uint32_t GetRecordCount() const { return static_cast<uint32_t>(records_.size()); }
  // Takes a copy of other's records in place of its own.
  void CopyRecords(const GMarginPool& other);

 private:
  std::vector<MarginRecord> records_;
};
