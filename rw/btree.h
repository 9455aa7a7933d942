// RWBTree: an in-memory B-tree of collectables ordered by Compare, items
// unique (Compare 0 means equal). Nodes are fixed blocks of up to 100 items
// and 101 children; every node but the root holds at least 50 items.
#pragma once

#include <cstdint>

#include "rw/container.h"

class RWBTree : public RWContainer {
  RW_DECLARE_COLLECTABLE(RWBTree)

 public:
  static constexpr RWClassID kClassId = 0x8003;
  static constexpr uint32_t kMaxItems = 100;
  static constexpr uint32_t kMinItems = 50;

  // 202 pointer-sized words: count, items, children (all null in a leaf).
  struct Node {
    uintptr_t count = 0;
    RWCollectable* items[kMaxItems] = {};
    Node* children[kMaxItems + 1] = {};
  };

  RWBTree() = default;
  // A new tree into which every item of other is added in ascending order.
  RWBTree(const RWBTree& other);
  RWBTree& operator=(const RWBTree&) = delete;
  ~RWBTree() override;

  // Same class, same count and every item of this included in the other.
  bool Equals(const RWCollectable* other) const override;

  // In ascending order.
  void ForEach(RWApplyCollectable function, void* data) const override;
  // Frees every node, never the items.
  void RemoveAll() override;
  uint32_t Count() const override { return entries_; }
  // The stored item that compares equal, or null.
  RWCollectable* Lookup(const RWCollectable* target) const override;
  // Inserts; an item that compares equal is answered and nothing changes.
  RWCollectable* Add(RWCollectable* item) override;
  bool Empty() const override { return root_ == nullptr; }
  uint32_t CountOf(const RWCollectable* target) const override;
  RWCollectable* Take(const RWCollectable* target) override;

  // The tree's shape, for checks of its invariants.
  const Node* Root() const { return root_; }
  uint32_t Height() const;

 private:
  Node* root_ = nullptr;
  uint32_t entries_ = 0;
};
