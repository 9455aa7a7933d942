// GCommandComposite: an ordered list of commands processed as one (filters
// and the watermark filter answer with them). It holds each child command
// by a counted reference, forwards the tree operations to its list and
// sets its changed flag whenever they change the list.
#pragma once

#include <cstdint>

#include "config/command.h"
#include "persist/fields.h"
#include "persist/pcomposite.h"

// The children list: restored children must be commands.
using GCommandList = GKindList<GCommand::kKindId>;

class GCommandComposite : public GCommand {
  RW_DECLARE_COLLECTABLE(GCommandComposite)

 public:
  static constexpr RWClassID kClassId = 605;

  explicit GCommandComposite(uint32_t key = 0) : GCommand(key) {}
  GCommandComposite(GState* state, uint32_t key) : GCommand(state, key) {}
  // Shares the state and the children.
  GCommandComposite(const GCommandComposite& other) = default;
  ~GCommandComposite() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The same object, or the same class, the command rule and equal lists.
  bool IsEqualTo(const MPersistentObject* other) const override;
  // A copy of the children and of the state.
  MPersistentObject* DeepCopy() const override;

  // Only commands are taken; anything else is deleted (unless it has
  // holders elsewhere). A command that contains this composite is a logic
  // error and stays with the caller.
  void Add(MPersistentObject* child) override;
  void Prepend(MPersistentObject* child) override;
  MPersistentObject* Remove(const MPersistentObject* object) override;
  MPersistentObject* RemoveByKey(uint32_t key) override;
  MPersistentObject* RemoveByClassId(RWClassID id) override;
  int32_t ReplaceByKey(uint32_t key, const MPersistentObject* replacement) override;
  int32_t ReplaceByClassId(RWClassID id, const MPersistentObject* replacement) override;
  int32_t Replace(const MPersistentObject* object, const MPersistentObject* replacement) override;
  int32_t ReplaceByKind(RWClassID id, const MPersistentObject* replacement) override;
  ZK_FORWARD_TREE_QUERIES(children_)
  void OwnData() override;
  // Sent on whole: the spooled pages gathered into it (the two pages of a
  // booklet side) let go what they kept for the walks, as pages sent on
  // alone do.
  void SentOn() override;
  uint16_t DispatchTo(GPeripheral*) override { return 0; }

  const GCommandList& Children() const { return children_; }
  // Child i, borrowed; null for a bad index (reported as an index error).
  GCommand* ChildAt(uint32_t index) const;

 private:
  // Marks the composite changed when the child count moved or changed is set.
  void Touch(bool changed) {
    if (changed) SetChanged();
  }
  bool RefusesAsChild(MPersistentObject* child) const;

  GCommandList children_;
};
