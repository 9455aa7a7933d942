// RWBTreeDictionary: a sorted map on RWBTree whose items are
// RWCollectableAssociation pairs that the dictionary makes and deletes
// itself; their keys and values belong to the caller.
#pragma once

#include <cstdint>

#include "rw/assoc.h"
#include "rw/btree.h"

class RWBTreeDictionary : public RWBTree {
  RW_DECLARE_COLLECTABLE(RWBTreeDictionary)

 public:
  static constexpr RWClassID kClassId = 0x8004;
  using PairFunction = void (*)(RWCollectable* key, RWCollectable* value, void* data);

  RWBTreeDictionary() = default;
  // New pairs (Clones) holding the same key and value objects.
  RWBTreeDictionary(const RWBTreeDictionary& other);
  ~RWBTreeDictionary() override;

  // Answers the key, or null (and keeps the first value) when a pair with
  // an equal key is already held.
  RWCollectable* AddPair(RWCollectable* key, RWCollectable* value);
  // Value of the pair whose key compares equal, or null.
  RWCollectable* ValueForKey(const RWCollectable* key) const;
  // The stored key, with its value in value (both null when absent).
  RWCollectable* LookupKeyAndValue(const RWCollectable* key, RWCollectable*& value) const;
  // In ascending key order.
  void ForEachPair(PairFunction function, void* data) const;

  // Same class, same count, and for each pair an equal key in the other
  // whose value Equals this value (or both values null).
  bool Equals(const RWCollectable* other) const override;
  // The stored key (not the pair), or null.
  RWCollectable* Lookup(const RWCollectable* key) const override;
  // Removes the pair, deletes it and answers its key, or null.
  RWCollectable* Take(const RWCollectable* key) override;
  // Removes the pair and deletes its key and value (once when they are the
  // same object) and the pair.
  void TakeAndDelete(const RWCollectable* key) override;
  // Deletes every pair, never a key or a value.
  void RemoveAll() override;
  // Deletes every key and value once, then RemoveAll.
  void DeleteAll() override;

  // A restore keeps only pairs that no other holder owns (and one pair
  // per key), so forged data cannot slip a foreign or shared object in.
  void ReadContentsFromStream(RWInStream& stream) override;
  void ReadContentsFromFile(RWBinaryFile& file) override;

 private:
  RWCollectableAssociation* TakePair(const RWCollectable* key) {
    return static_cast<RWCollectableAssociation*>(RWBTree::Take(key));
  }
  RWCollectableAssociation* FindPair(const RWCollectable* key) const {
    return static_cast<RWCollectableAssociation*>(RWBTree::Lookup(key));
  }
  // Keeps an item read from saved data when it may.
  void AdoptRestored(RWCollectable* item);
};
