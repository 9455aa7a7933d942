// GState: the attribute group in which each setting occurs once: a
// peripheral's current and initial state, the state a command carries, the
// groups of the settings tree. Two children play the same role when their
// type ids (GetTypeId) and keys are equal; Add replaces such a child in
// place, and MergeFrom folds another state in setting by setting, marking
// what came in or changed as pending so that the next ApplyTo sends exactly
// those.
#pragma once

#include <cstdint>

#include "config/attrcomp.h"

class GState : public GAttributeComposite {
  RW_DECLARE_COLLECTABLE(GState)

 public:
  static constexpr RWClassID kClassId = 758;

  GState() = default;
  explicit GState(uint32_t key) : GAttributeComposite(key) {}
  GState(const GState& other) = default;
  GState& operator=(const GState& other) = default;
  ~GState() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  // Appends a child of a new role; replaces, at its index, a present child
  // of the same role that differs; deletes a child equal to the present one
  // (unless it has holders elsewhere).
  void Add(MPersistentObject* child) override;
  // Another state (or attribute) of another type id or key becomes one
  // shared child; one of this state's role brings in, shared, each child
  // that is new or different, and nested states merge recursively. What
  // came in is marked pending. The merge never deletes other's objects.
  void MergeFrom(GAttribute* other) override;

 private:
  enum class Outcome { kAppended, kReplaced, kEqualPresent, kRefused };
  // Add's rules without deleting a refused child.
  Outcome Place(MPersistentObject* child);
  // Index of the first child with that type id and key, or -1.
  int32_t IndexOfRole(RWClassID typeId, uint32_t key) const;
};
