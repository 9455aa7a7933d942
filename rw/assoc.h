// Key/value pairs of collectables. A pair never deletes its key or value.
// RWCollectableAssociation defers hashing, ordering and equality to its
// key, so a collection finds a pair when handed the key.
// RWCollectableIDAssociation compares and hashes its key by address.
#pragma once

#include "rw/collect.h"

class RWCollectableAssociation : public RWCollectable {
  RW_DECLARE_COLLECTABLE(RWCollectableAssociation)

 public:
  static constexpr RWClassID kClassId = 0x8008;

  RWCollectableAssociation() = default;
  RWCollectableAssociation(RWCollectable* key, RWCollectable* value) : key_(key), value_(value) {}
  RWCollectableAssociation(const RWCollectableAssociation&) = default;
  RWCollectableAssociation& operator=(const RWCollectableAssociation&) = default;

  RWCollectable* Key() const { return key_; }
  RWCollectable* Value() const { return value_; }

  // A pair with no key (restored data may hold one) hashes to 0, orders
  // first and equals only itself; it never passes null to another object.
  uint32_t ContentsSize() const override;
  int Compare(const RWCollectable* other) const override;
  uint32_t HashValue() const override;
  bool Equals(const RWCollectable* other) const override;
  void ReadContentsFromStream(RWInStream& stream) override;
  void ReadContentsFromFile(RWBinaryFile& file) override;
  void WriteContentsToStream(RWOutStream& stream) const override;
  void WriteContentsToFile(RWBinaryFile& file) const override;

 private:
  RWCollectable* key_ = nullptr;
  RWCollectable* value_ = nullptr;
};

class RWCollectableIDAssociation : public RWCollectableAssociation {
  RW_DECLARE_COLLECTABLE(RWCollectableIDAssociation)

 public:
  static constexpr RWClassID kClassId = 0x805F;

  RWCollectableIDAssociation() = default;
  RWCollectableIDAssociation(RWCollectable* key, RWCollectable* value)
      : RWCollectableAssociation(key, value) {}
  RWCollectableIDAssociation(const RWCollectableIDAssociation&) = default;

  // Key address against the other's address.
  int Compare(const RWCollectable* other) const override;
  // The key's address folded to 32 bits.
  uint32_t HashValue() const override;
  // Another ID pair: same key pointer; anything else: its address is the key.
  bool Equals(const RWCollectable* other) const override;
};
