// GPaletteTable: an ordered list of colours that bitmaps and raster stages
// hold. The table owns its entries (any kind of GColor).
#pragma once

#include <cstdint>
#include <vector>

#include "config/color.h"
#include "persist/fields.h"
#include "persist/pobject.h"

class GPaletteTable : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GPaletteTable)

 public:
  static constexpr RWClassID kClassId = 553;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kInitialCapacity = 64;

  // White then black, both with fourth byte 255.
  GPaletteTable();
  // A clone of each colour, in order.
  explicit GPaletteTable(const std::vector<const GColor*>& colors);
  // Key 0, a new serial and clones of the other's entries.
  GPaletteTable(const GPaletteTable& other);
  // The entries only: the key and serial stay.
  GPaletteTable& operator=(const GPaletteTable& other);
  ~GPaletteTable() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // The entry (borrowed); an index at or beyond the count raises the index
  // error and answers null.
  GColor* At(uint32_t index) const;
  uint32_t GetCount() const { return static_cast<uint32_t>(entries_.size()); }
  // Every entry has red = green = blue (true when empty).
  bool IsAllGray() const;

 private:
  void DeleteEntries();

  std::vector<GColor*> entries_;
};
