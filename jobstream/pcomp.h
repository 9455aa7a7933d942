// GPeripheralComposite: a peripheral that holds an ordered list of member
// peripherals and passes each command through its enabled members in turn.
// It is the node type of the peripheral tree restored from the model, and
// the base of the printer node, the PJL generator and the back ends. Which
// members stand in it, and in which order, is decided by the stored model.
//
// A document start goes to every enabled member (no early stop); the
// members still enabled afterwards form the active list, through which
// every later command of the document goes, stopping at the first
// GNoCommand or GErrorCommand. Add-on proxies stand in front of the members
// from the document start to its end or abort.
#pragma once

#include <cstdint>
#include <vector>

#include "persist/fields.h"
#include "persist/pcomposite.h"
#include "config/periph.h"

// The member list: its restored children must be peripherals.
using GPeripheralList = GKindList<GPeripheral::kKindId>;

class GPeripheralComposite : public GPeripheral {
  RW_DECLARE_COLLECTABLE(GPeripheralComposite)

 public:
  static constexpr RWClassID kClassId = 770;
  static constexpr uint32_t kVersion = 1;

  GPeripheralComposite();
  explicit GPeripheralComposite(uint32_t key);
  GPeripheralComposite(const RWCString& name, GState* initialState, GConfiguration* configuration,
                       uint32_t key, uint32_t addOnListKey = 64, int32_t addOnKind = 6,
                       int32_t addOnMode = 2);
  // Shares the own states, the own configuration and the members.
  GPeripheralComposite(const GPeripheralComposite& other);
  GPeripheralComposite& operator=(const GPeripheralComposite&) = delete;
  // Leaves every member's owner list and releases members and states.
  ~GPeripheralComposite() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  MPersistentObject* DeepCopy() const override;

  // Tree operations over the members. Only peripherals are taken; anything
  // else is deleted (unless it has holders elsewhere).
  void Add(MPersistentObject* child) override;
  MPersistentObject* Remove(const MPersistentObject* object) override;
  MPersistentObject* RemoveByKey(uint32_t key) override;
  MPersistentObject* RemoveByClassId(RWClassID id) override;
  int32_t ReplaceByKey(uint32_t key, const MPersistentObject* replacement) override;
  int32_t ReplaceByClassId(RWClassID id, const MPersistentObject* replacement) override;
  int32_t Replace(const MPersistentObject* object, const MPersistentObject* replacement) override;
  int32_t ReplaceByKind(RWClassID id, const MPersistentObject* replacement) override;
  void RemoveAll() override;
  ZK_FORWARD_TREE_QUERIES(members_)

  GCommand* ProcessCommand(GCommand* command) override;
  // Its members decide: it answers for none of them.
  bool TakesListsChildByChild() const override { return false; }
  void SetInitialState(GState* state) override;
  void SetCurrentState(GState* state) override;
  void SetConfiguration(GConfiguration* configuration) override;
  GState* NewInitialState() override;
  GState* NewCurrentState() override;
  GConfiguration* NewConfiguration() override;
  void Reset() override;
  void ConfigurationChanged(GPeripheral* changed) override;
  bool CanComputePageScale() override;
  GPageScale GetPageScale(GState* documentState, GState* pageState, uint32_t pageNumber,
                          int32_t queryKind) override;
  uint32_t GetAlteredFeatures() override;

  // Member i, borrowed; null for a bad index.
  GPeripheral* MemberAt(uint32_t index) const;
  const GPeripheralList& Members() const { return members_; }
  // The members that stayed enabled after the current document's start.
  const std::vector<GCountedPtr>& ActiveMembers() const { return active_; }
  MPersistentObject* GetOwnConfiguration() const { return ownConfiguration_.Get(); }
  GState* GetOwnCurrentState() const;
  GState* GetOwnInitialState() const;

 protected:
  // Rebuilds the effective configuration: the own configuration, then each
  // member's, in member order.
  void RebuildConfiguration();
  // Lets go of a removed member: drops this node from its owners.
  void Disown(MPersistentObject* member);
  // Takes a member out of the active list.
  void Deactivate(const MPersistentObject* member);
  // True when the command is, or as a list contains, one of that class.
  static bool Carries(const GCommand* command, RWClassID id);
  // The first of the members of active from the given one on after which
  // every enabled one takes the list child by child (the end when the last
  // enabled one does not).
  static size_t ChildByChildFrom(const std::vector<GCountedPtr>& active, size_t from, const GCommand* list);
  // Passes the children of a list through those members, one child at a
  // time; answers the list, or the failure that ended it.
  static GCommand* PassChildByChild(GCommand* list, const std::vector<GCountedPtr>& active, size_t from);
  // The printer node and the PJL generator share one current and one
  // initial state with their members: built from the own states and every
  // member's, installed here and in every member.
  void ShareStatesWithMembers();

 private:
  GKindPtr<758> ownCurrentState_;
  GKindPtr<758> ownInitialState_;
  GCountedPtr ownConfiguration_;
  GPeripheralList members_;
  std::vector<GCountedPtr> active_;  // not stored
};
