// RWHashTable: a hash table of collectables, one RWSlistCollectables per
// bucket (made on the bucket's first element). It never grows by itself;
// Rehash changes the bucket count.
// RWSet keeps no two elements that are equal by Equals.
// RWIdentitySet is a set keyed by object address.
#pragma once

#include <cstdint>

#include "rw/container.h"
#include "rw/ptrarray.h"
#include "rw/slistcol.h"

class RWHashTable : public RWContainer {
  RW_DECLARE_COLLECTABLE(RWHashTable)

 public:
  static constexpr RWClassID kClassId = 0x805E;
  // Bucket count of tables made by the factory and of the sets derived
  // from RWSet.
  static constexpr uint32_t kDefaultBuckets = 64;

  // n buckets (2 when n is 0).
  explicit RWHashTable(uint32_t buckets = kDefaultBuckets);
  // Same bucket count; each bucket list copied with the same pointers.
  RWHashTable(const RWHashTable& other);
  RWHashTable& operator=(const RWHashTable&) = delete;
  ~RWHashTable() override;

  // Same class and the same elements with at least the same multiplicity.
  bool Equals(const RWCollectable* other) const override;

  // Bucket by bucket, each in insertion order.
  void ForEach(RWApplyCollectable function, void* data) const override;
  // Deletes the bucket lists, never the elements.
  void RemoveAll() override;
  uint32_t Count() const override { return entries_; }
  RWCollectable* Lookup(const RWCollectable* target) const override;
  // Appends (equal elements may repeat).
  RWCollectable* Add(RWCollectable* item) override;
  bool Empty() const override { return entries_ == 0; }
  uint32_t CountOf(const RWCollectable* target) const override;
  RWCollectable* Take(const RWCollectable* target) override;

  // Re-adds every element into n buckets (0: 16 below 12 entries, else
  // entries * 3 / 2), through the class's own Add.
  virtual void Rehash(uint32_t n);

  uint32_t Buckets() const { return buckets_.Count(); }

 protected:
  uint32_t BucketIndex(uint32_t hash) const { return hash % buckets_.Count(); }
  RWSlistCollectables* Bucket(uint32_t b) const {
    return static_cast<RWSlistCollectables*>(buckets_[b]);
  }
  RWSlistCollectables* MakeBucket(uint32_t b) {
    if (!buckets_[b]) buckets_[b] = new RWSlistCollectables;
    return Bucket(b);
  }
  void Append(uint32_t b, RWCollectable* item) {
    MakeBucket(b)->Append(item);
    ++entries_;
  }
  // The multiset equality of Equals, for a class id already checked.
  // distinct: the tables hold each element once (the sets).
  bool SameContents(const RWCollectable* other, bool distinct) const;

  RWPointerArray buckets_;  // of RWSlistCollectables*, null until used
  uint32_t entries_ = 0;
};

class RWSet : public RWHashTable {
  RW_DECLARE_COLLECTABLE(RWSet)

 public:
  static constexpr RWClassID kClassId = 0x802B;

  explicit RWSet(uint32_t buckets = kDefaultBuckets) : RWHashTable(buckets) {}
  RWSet(const RWSet& other) = default;

  bool Equals(const RWCollectable* other) const override;
  // An equal element already held is answered and nothing is added.
  RWCollectable* Add(RWCollectable* item) override;
  uint32_t CountOf(const RWCollectable* target) const override;
  // Deletes every element (each is held once), then RemoveAll.
  void DeleteAll() override;
};

class RWIdentitySet : public RWSet {
  RW_DECLARE_COLLECTABLE(RWIdentitySet)

 public:
  static constexpr RWClassID kClassId = 0x8025;

  explicit RWIdentitySet(uint32_t buckets = kDefaultBuckets) : RWSet(buckets) {}
  RWIdentitySet(const RWIdentitySet& other) = default;

  bool Equals(const RWCollectable* other) const override;
  // By address only: neither HashValue nor Equals is called.
  RWCollectable* Lookup(const RWCollectable* target) const override;
  RWCollectable* Add(RWCollectable* item) override;
  RWCollectable* Take(const RWCollectable* target) override;
};
