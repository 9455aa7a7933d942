// GConfiguration: the composite that holds settings values. Every peripheral
// keeps one as its configuration, and the model restored from the driver
// data file holds such trees; values are found by attribute key.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pcomposite.h"

class GConfiguration : public MPersistentComposite {
  RW_DECLARE_COLLECTABLE(GConfiguration)

 public:
  static constexpr RWClassID kClassId = 759;

  GConfiguration() = default;
  explicit GConfiguration(uint32_t key) : MPersistentComposite(key) {}
  GConfiguration(const GConfiguration& other) = default;
  GConfiguration& operator=(const GConfiguration& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Takes a child that nobody holds yet. A child (other than a nested
  // configuration) equal to one already present, by its own IsEqualTo, is
  // deleted instead of added.
  void Add(MPersistentObject* child) override;
};
