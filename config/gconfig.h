// GConfiguration: the composite that holds settings values. Every peripheral
// keeps one as its configuration, and the model restored from the driver
// data file holds such trees; values are found by attribute key.
#pragma once

#include <cstdint>

#include "persist/pcomposite.h"

class GConfiguration : public MPersistentComposite {
  RW_DECLARE_COLLECTABLE(GConfiguration)

 public:
  static constexpr RWClassID kClassId = 759;

  GConfiguration() = default;
  explicit GConfiguration(uint32_t key) : MPersistentComposite(key) {}
  GConfiguration(const GConfiguration& other) = default;
  GConfiguration& operator=(const GConfiguration& other) = default;

  uint32_t ContentsSize() const override;
  void ReadContentsFromStream(RWInStream& stream) override;
  void ReadContentsFromFile(RWBinaryFile& file) override;
  void WriteContentsToStream(RWOutStream& stream) const override;
  void WriteContentsToFile(RWBinaryFile& file) const override;
  bool IsKindOf(RWClassID id) const override;
  // Takes a child that nobody holds yet. A child (other than a nested
  // configuration) equal to one already present, by its own IsEqualTo, is
  // deleted instead of added.
  void Add(MPersistentObject* child) override;
};
