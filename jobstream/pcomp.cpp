/*
 * Runs print commands through an ordered list of member peripherals and keeps the members' owner
 * links, states and settings in step with that list. ProcessCommand fills active_ at a document
 * start and sends later commands through it, so no member sees a command before a start has come.
 * The effective configuration held by the base is derived: Add, Remove and SetConfiguration end in
 * ConfigurationChanged, which empties it and refills it from ownConfiguration_ and then the
 * members. The own states are kept apart from the base's, because ShareStatesWithMembers puts
 * merged states there.
 */
#include "jobstream/pcomp.h"

#include <memory>

#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/command.h"
#include "rw/kmreal.h"

RW_DEFINE_COLLECTABLE(GPeripheralComposite, GPeripheralComposite::kClassId,
                      "GPeripheralComposite")

namespace {

constexpr RWClassID kDocumentStart = 705;
constexpr RWClassID kDocumentEnd = 706;
constexpr RWClassID kJobAbort = 713;
// This answer and the next one stop a command on its way through the active members. They differ
// in PassChildByChild: a no-op ends the way of one child and the next child still runs, while an
// error ends the whole list.
constexpr RWClassID kNoCommand = 715;
constexpr RWClassID kErrorCommand = 714;
constexpr RWClassID kCommandList = 605;  // GCommandComposite

}  // namespace

// The own configuration starts as a plain state under the configuration key, so code that needs a
// GConfiguration has to check the kind first, as NewConfiguration does. The rebuild then puts that
// state into the effective configuration.
GPeripheralComposite::GPeripheralComposite()
    : ownCurrentState_(new GState(kStateKey)),
      ownInitialState_(new GState(kStateKey)),
      ownConfiguration_(new GState(kConfigurationKey)) {
  RebuildConfiguration();
}

GPeripheralComposite::GPeripheralComposite(uint32_t key)
    : GPeripheral(key),
      ownCurrentState_(new GState(kStateKey)),
      ownInitialState_(new GState(kStateKey)),
      ownConfiguration_(new GState(kConfigurationKey)) {
  RebuildConfiguration();
}

GPeripheralComposite::GPeripheralComposite(const RWCString& name, GState* initialState,
                                           GConfiguration* configuration, uint32_t key,
                                           uint32_t addOnListKey, int32_t addOnKind,
                                           int32_t addOnMode)
    : GPeripheral(name, initialState, configuration, key, addOnListKey, addOnKind, addOnMode),
      ownCurrentState_(new GState(kStateKey)),
      ownInitialState_(new GState(kStateKey)),
      ownConfiguration_(new GState(kConfigurationKey)) {
  RebuildConfiguration();
}

// active_ is not taken over, so a copy passes no command on until it has seen a document start of
// its own.
GPeripheralComposite::GPeripheralComposite(const GPeripheralComposite& other)
    : GPeripheral(other),
      ownCurrentState_(other.ownCurrentState_),
      ownInitialState_(other.ownInitialState_),
      ownConfiguration_(other.ownConfiguration_),
      members_(other.members_) {
  // The copy is a further owner of the shared members.
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    if (GPeripheral* member = MemberAt(i)) member->AddOwner(this);
  }
}

GPeripheralComposite::~GPeripheralComposite() {
  active_.clear();
  // A member can outlive this node when something else holds it, and its owner list keeps plain
  // pointers. This node must therefore leave those lists before it goes, or they would point at
  // freed memory.
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    if (GPeripheral* member = MemberAt(i)) member->RemoveOwner(this);
  }
}

GState* GPeripheralComposite::GetOwnCurrentState() const {
  return static_cast<GState*>(ownCurrentState_.Get());
}

GState* GPeripheralComposite::GetOwnInitialState() const {
  return static_cast<GState*>(ownInitialState_.Get());
}

// Callers test the result even for an index below the child count, because AsPeripheral may answer
// null for what stands there.
GPeripheral* GPeripheralComposite::MemberAt(uint32_t index) const {
  if (index >= members_.Children().Count()) return nullptr;
  return AsPeripheral(members_.Children().TargetAt(index));
}

bool GPeripheralComposite::IsKindOf(RWClassID id) const {
  return id == kClassId || GPeripheral::IsKindOf(id);
}

bool GPeripheralComposite::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The exact match of class ids is what permits the static_cast below.
  if (!other || other->ClassId() != ClassId() || !GPeripheral::IsEqualTo(other)) return false;
  const auto* o = static_cast<const GPeripheralComposite*>(other);
  // Equal rather than the same objects, so that a restored copy compares
  // equal to what was saved.
  const auto same = [](const GCountedPtr& a, const GCountedPtr& b) {
    return a.Get() == b.Get() || (a.Get() && b.Get() && a->IsEqualTo(b.Get()));
  };
  if (!same(ownCurrentState_, o->ownCurrentState_) ||
      !same(ownInitialState_, o->ownInitialState_) ||
      !same(ownConfiguration_, o->ownConfiguration_) || active_.size() != o->active_.size()) {
    return false;
  }
  // The active lists are compared by position, so the same members in another order are not equal.
  // A null entry matches only another null.
  for (size_t i = 0; i < active_.size(); ++i) {
    const MPersistentObject* a = active_[i].Get();
    const MPersistentObject* b = o->active_[i].Get();
    if (a != b && (!a || !b || !a->IsEqualTo(b))) return false;
  }
  return members_.IsEqualTo(&o->members_);
}

// Whatever members the base's copy brought along are dropped before the deep copies go in, so the
// two sets never stand side by side. Going through Add gives each copied member its owner link to
// the new node and rebuilds the configuration with it.
MPersistentObject* GPeripheralComposite::DeepCopy() const {
  auto* copy = dynamic_cast<GPeripheralComposite*>(GPeripheral::DeepCopy());
  if (!copy) return nullptr;
  copy->ownCurrentState_.Reset(ownCurrentState_.DeepCopy());
  copy->ownInitialState_.Reset(ownInitialState_.DeepCopy());
  copy->ownConfiguration_.Reset(ownConfiguration_.DeepCopy());
  copy->RemoveAll();
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    if (const GPeripheral* member = MemberAt(i)) copy->Add(member->DeepCopy());
  }
  return copy;
}

// ------------------------------------------------------------ membership

void GPeripheralComposite::Disown(MPersistentObject* member) {
  if (GPeripheral* peripheral = AsPeripheral(member)) peripheral->RemoveOwner(this);
}

void GPeripheralComposite::Deactivate(const MPersistentObject* member) {
  // Before the member list lets go: a member still held here would come
  // back from the list as a copy.
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if (it->Get() == member) {
      active_.erase(it);
      return;
    }
  }
}

// Ownership depends on the outcome: a non-peripheral is deleted if nobody holds it, a node that
// already contains this one is left alone, and a peripheral goes to the list. The Reaches test
// keeps the tree free of cycles, on which the recursive walks would not end.
void GPeripheralComposite::Add(MPersistentObject* child) {
  GPeripheral* member = AsPeripheral(child);
  if (!member || Reaches(child, this)) {
    // A node that would contain itself stays with the caller.
    if (!member) MPersistentObject::DeleteIfUnheld(child);
    return;
  }
  const uint32_t before = members_.GetChildCount();
  members_.Add(member);
  // The owner link and the rebuild depend on the list having grown. Going from 2 children to 3
  // links the member, while a count that stays at 2 returns here with the owners untouched.
  if (members_.GetChildCount() == before) return;
  member->AddOwner(this);
  ConfigurationChanged(this);
}

// The steps are ordered: out of the active list, out of the member list, then the owner link, then
// the configuration, which must be rebuilt from the members that remain. The removed object is
// handed to the caller, and null means the list gave nothing back.
MPersistentObject* GPeripheralComposite::Remove(const MPersistentObject* object) {
  if (!object || !object->IsKindOf(kKindId)) return nullptr;
  Deactivate(object);
  MPersistentObject* removed = members_.Remove(object);
  if (!removed) return nullptr;
  Disown(removed);
  ConfigurationChanged(this);
  return removed;
}

MPersistentObject* GPeripheralComposite::RemoveByKey(uint32_t key) {
  // The member is looked up first because Deactivate works by address, not by key. A key that
  // finds nothing passes null, which matches no entry, since active_ only takes entries that
  // proved to be peripherals.
  Deactivate(members_.FindByKey(key));
  MPersistentObject* removed = members_.RemoveByKey(key);
  if (AsPeripheral(removed)) {
    Disown(removed);
    ConfigurationChanged(this);
  }
  return removed;
}

MPersistentObject* GPeripheralComposite::RemoveByClassId(RWClassID id) {
  Deactivate(members_.FindByClassId(id));
  MPersistentObject* removed = members_.RemoveByClassId(id);
  if (AsPeripheral(removed)) {
    Disown(removed);
    ConfigurationChanged(this);
  }
  return removed;
}

int32_t GPeripheralComposite::ReplaceByKey(uint32_t key, const MPersistentObject* replacement) {
  return members_.ReplaceByKey(key, replacement);
}

int32_t GPeripheralComposite::ReplaceByClassId(RWClassID id,
                                               const MPersistentObject* replacement) {
  return members_.ReplaceByClassId(id, replacement);
}

int32_t GPeripheralComposite::Replace(const MPersistentObject* object,
                                      const MPersistentObject* replacement) {
  return members_.Replace(object, replacement);
}

int32_t GPeripheralComposite::ReplaceByKind(RWClassID id, const MPersistentObject* replacement) {
  return members_.ReplaceByKind(id, replacement);
}

// The owner links go first, while the list can still reach the members. The effective
// configuration is not rebuilt here; StoredFields does that once, after it has refilled the list.
void GPeripheralComposite::RemoveAll() {
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    if (GPeripheral* member = MemberAt(i)) member->RemoveOwner(this);
  }
  active_.clear();
  members_.RemoveAll();
}

// --------------------------------------------------------- states, settings

void GPeripheralComposite::SetInitialState(GState* state) {
  if (!state) return;
  GPeripheral::SetInitialState(state);
  ownInitialState_.Reset(state);
}

void GPeripheralComposite::SetCurrentState(GState* state) {
  if (!state) return;
  GPeripheral::SetCurrentState(state);
  ownCurrentState_.Reset(state);
}

// The base's setter is not called, because the base holds the derived configuration. The one given
// here becomes a source for it and shows up there through the rebuild.
void GPeripheralComposite::SetConfiguration(GConfiguration* configuration) {
  if (!configuration) return;
  ownConfiguration_.Reset(configuration);
  ConfigurationChanged(this);
}

GState* GPeripheralComposite::NewInitialState() { return GPeripheral::NewInitialState(); }

GState* GPeripheralComposite::NewCurrentState() { return GPeripheral::NewCurrentState(); }

GConfiguration* GPeripheralComposite::NewConfiguration() {
  MPersistentObject* previous = ownConfiguration_.Exchange(new GConfiguration(kConfigurationKey));
  // The rebuild comes before the previous object is judged: until then the effective configuration
  // may still hold it, and DeleteIfUnheld would leave it alive.
  ConfigurationChanged(this);
  // The own configuration may be a state (as at construction): the caller
  // gets a configuration or nothing.
  if (previous && previous->IsKindOf(GConfiguration::kClassId)) {
    return static_cast<GConfiguration*>(previous);
  }
  MPersistentObject::DeleteIfUnheld(previous);
  return nullptr;
}

// Members are reset before the node itself. The current state becomes a deep copy of the initial
// one, so that later changes during a job do not reach the initial settings.
void GPeripheralComposite::Reset() {
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    if (GPeripheral* member = MemberAt(i)) member->Reset();
  }
  // Puts the own initial state back where ShareStatesWithMembers may have installed a merged one,
  // before the base resets itself.
  GPeripheral::SetInitialState(GetOwnInitialState());
  MPersistentObject* copy = ownInitialState_.DeepCopy();
  if (copy && copy->IsKindOf(GState::kClassId)) {
    ownCurrentState_.Reset(copy);
  } else {
    MPersistentObject::DeleteIfUnheld(copy);
  }
  GPeripheral::Reset();
}

// The configuration object is emptied and refilled in place rather than exchanged, so pointers to
// it stay good, but pointers to its children may not survive a rebuild.
void GPeripheralComposite::RebuildConfiguration() {
  GConfiguration* effective = GetConfiguration();
  if (!effective) return;
  effective->RemoveAll();
  // Stored data can make a part hold the whole: such a part is left out
  // rather than making the configuration contain itself.
  const auto add = [effective](MPersistentObject* part) {
    if (part && !Reaches(part, effective)) effective->Add(part);
  };
  add(ownConfiguration_.Get());
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    if (GPeripheral* member = MemberAt(i)) add(member->GetConfiguration());
  }
}

// The rebuild precedes the base's handling, so that whatever reacts to the change already finds
// the new settings.
void GPeripheralComposite::ConfigurationChanged(GPeripheral* changed) {
  RebuildConfiguration();
  GPeripheral::ConfigurationChanged(changed);
}

// The first pass over the members only reads and the second only installs, so no member is given a
// state that still lacks the settings of members after it. Own settings are merged first, then the
// members' in list order. The two hold pointers keep the new states alive until their users have
// taken them.
void GPeripheralComposite::ShareStatesWithMembers() {
  auto* current = new GState(kStateKey);
  auto* initial = new GState(kStateKey);
  const GCountedPtr holdCurrent(current);
  const GCountedPtr holdInitial(initial);
  if (GState* own = GetOwnCurrentState()) current->MergeFrom(own);
  if (GState* own = GetOwnInitialState()) initial->MergeFrom(own);
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    GPeripheral* member = MemberAt(i);
    if (!member) continue;
    if (GState* state = member->GetInitialState()) initial->MergeFrom(state);
    if (GState* state = member->GetCurrentState()) current->MergeFrom(state);
  }
  GPeripheral::SetCurrentState(current);
  GPeripheral::SetInitialState(initial);
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    if (GPeripheral* member = MemberAt(i)) {
      member->SetInitialState(initial);
      member->SetCurrentState(current);
    }
  }
}

// Disabled members are asked too, unlike in GetPageScale, so one of them can still answer no for
// the whole node. With no members the answer is yes.
bool GPeripheralComposite::CanComputePageScale() {
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    GPeripheral* member = MemberAt(i);
    if (member && !member->CanComputePageScale()) return false;
  }
  return true;
}

// Multiplies the factors of the enabled members, starting from 1. Factors of (0.5, 0.5) and (0.5,
// 1) give (0.25, 0.5). Once both axes are zero no further factor can change the product, so the
// loop stops.
GPageScale GPeripheralComposite::GetPageScale(GState* documentState, GState* pageState,
                                              uint32_t pageNumber, int32_t queryKind) {
  GPageScale scale{1.0f, 1.0f};
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    GPeripheral* member = MemberAt(i);
    if (!member || !member->IsEnabled()) continue;
    const GPageScale factor = member->GetPageScale(documentState, pageState, pageNumber, queryKind);
    // Off the patterns (kmreal.h): the kernel-mode library asks no float
    // unit.
    scale.x = RealProduct(scale.x, factor.x);
    scale.y = RealProduct(scale.y, factor.y);
    if (RealIsZero(scale.x) && RealIsZero(scale.y)) break;
  }
  return scale;
}

// Joins the members' feature bits: 0x1 from one and 0x4 from another give 0x5.
uint32_t GPeripheralComposite::GetAlteredFeatures() {
  uint32_t features = 0;
  for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
    GPeripheral* member = MemberAt(i);
    if (member && member->IsEnabled()) features |= member->GetAlteredFeatures();
  }
  return features;
}

// ---------------------------------------------------------------- the walk

bool GPeripheralComposite::Carries(const GCommand* command, RWClassID id) {
  if (!command) return false;
  if (command->ClassId() == id) return true;
  return command->IsComposite() && command->FindByClassId(id) != nullptr;
}

// Walks back from the end and stops at the first enabled member that wants the list whole;
// disabled members neither stop the walk nor move the start. With five active members and from at
// 1, if 3 and 4 take children and 2 does not, the result is 3. If 3 is disabled, it is 4.
size_t GPeripheralComposite::ChildByChildFrom(const std::vector<GCountedPtr>& active, size_t from,
                                              const GCommand* list) {
  size_t start = active.size();
  for (size_t i = active.size(); i > from; --i) {
    const GPeripheral* member = AsPeripheral(active[i - 1].Get());
    if (!member || !member->IsEnabled()) continue;
    if (!member->TakesListChildByChild(list)) break;
    start = i - 1;
  }
  return start;
}

// Each child goes through every member from the given one on before the
// next child starts, as each member would have taken the list child by
// child: a replayed page is sent while it is fresh, and the pages are not
// all held decoded at once. A failure is the list's answer and ends it.
GCommand* GPeripheralComposite::PassChildByChild(GCommand* list, const std::vector<GCountedPtr>& active,
                                                 size_t from) {
  GCommandRef held(list);
  std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
  while (it->Advance()) {
    GCommandRef child(AsCommand(it->Current()));
    if (!child) continue;
    // A second hold on the child: result moves on to each member's answer while child keeps the
    // original alive, so that the two can be compared at the end.
    GCommandRef result(child);
    for (size_t i = from; i < active.size() && result; ++i) {
      GPeripheral* member = AsPeripheral(active[i].Get());
      if (!member || !member->IsEnabled()) continue;
      result.Reset(member->ProcessCommand(result.Get()));
      if (result && (result->ClassId() == kNoCommand || result->ClassId() == kErrorCommand)) break;
    }
    // A null answer means a member consumed the child. Its place in the list is left as it is and
    // the next child starts.
    if (!result) continue;
    // Returning here drops the list, because held still owns it; the caller gets only the error.
    if (result->ClassId() == kErrorCommand) return result.Release();
    if (result.Get() != child.Get()) it->ReplaceCurrent(result.Get());
  }
  return held.Release();
}

GCommand* GPeripheralComposite::ProcessCommand(GCommand* command) {
  if (!command) return nullptr;
  GCommandRef held(command);
  if (Carries(command, kDocumentStart)) {
    // Add-ons left from a document that never ended are not doubled.
    active_.clear();
    ReleaseAddOns();
    // The add-ons must be rebuilt before the members are gathered below, so that the proxies are
    // among those that get the document start.
    RebuildAddOns();
    active_.clear();
    // Every enabled member sees the document start, whatever the one
    // before it answered. Members are held: a handler may change the list.
    std::vector<GCountedPtr> members;
    for (uint32_t i = 0; i < members_.GetChildCount(); ++i) {
      members.emplace_back(members_.Children().TargetAt(i));
    }
    for (const GCountedPtr& entry : members) {
      GPeripheral* member = AsPeripheral(entry.Get());
      if (!member || !member->IsEnabled()) continue;
      held.Reset(member->ProcessCommand(held.Get()));
      // Asked again after the call, because a handler may switch its member off at the document
      // start. If the second of three does so, the first and third make up the active list.
      if (member->IsEnabled()) active_.push_back(entry);
    }
    return held.Release();
  }
  // The document ends even when a member turns its end into a no-op: the
  // add-ons are released and the active list emptied either way.
  const bool ending = Carries(command, kDocumentEnd) || Carries(command, kJobAbort);
  {
    const std::vector<GCountedPtr> active = active_;  // a member may change the list
    // Where a member put a list of its own in the command's place (a
    // replayed document), the members after it that take lists child by
    // child (the last ones) take it a child at a time.
    size_t childByChild = active.size();
    for (size_t i = 0; i < active.size(); ++i) {
      GPeripheral* member = AsPeripheral(active[i].Get());
      if (!member || !member->IsEnabled()) continue;
      // Suppose member 1 of five answers with a list and the tail starts at 3. Member 2 still gets
      // the list whole, then at 3 PassChildByChild serves members 3 and 4 together, so this loop
      // has to end.
      if (i >= childByChild && held->ClassId() == kCommandList) {
        held.Reset(PassChildByChild(held.Get(), active, i));
        break;
      }
      held.Reset(member->ProcessCommand(held.Get()));
      const GCommand* result = held.Get();
      if (!result) return nullptr;
      if (result->ClassId() == kNoCommand || result->ClassId() == kErrorCommand) break;
      // The command is compared by address alone, since held may have let go of it. A childByChild
      // equal to the size means that no tail has been found yet.
      if (result != command && result->ClassId() == kCommandList && childByChild == active.size()) {
        childByChild = ChildByChildFrom(active, i + 1, result);
      }
    }
  }
  if (ending) {
    // The local copy of the list went with its scope, and active_ is emptied first, so that
    // neither still holds a proxy when ReleaseAddOns runs.
    active_.clear();
    ReleaseAddOns();
  }
  return held.Release();
}

// ------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(GPeripheralComposite, GPeripheral)

template <class Ar>
void GPeripheralComposite::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) {
    // Another version keeps the members, but the effective configuration
    // is derived from them, never taken from the data.
    if constexpr (Ar::kReading) RebuildConfiguration();
    return;
  }
  if constexpr (Ar::kReading) {
    // The member list is restored into a fresh list, so that a failed read
    // leaves the owner links of the present members as they are.
    GPeripheralList members;
    if (!ar.Embedded(members)) return;
    GState* current = nullptr;
    GState* initial = nullptr;
    const GRestoredMember c = ar.Member(GState::kClassId);
    GCountedPtr holdCurrent(c.object);
    // A read that went well but gave no object is refused here, as the own states must not be
    // null. The hold pointers free what was already read on each early return.
    if (!c.ok || !c.object) {
      if (c.ok) ar.Refuse(RWMSG_REF);
      return;
    }
    current = static_cast<GState*>(c.object);
    const GRestoredMember i = ar.Member(GState::kClassId);
    GCountedPtr holdInitial(i.object);
    if (!i.ok || !i.object) {
      if (i.ok) ar.Refuse(RWMSG_REF);
      return;
    }
    initial = static_cast<GState*>(i.object);
    // Restored as any persistent object, because the own configuration may be a plain state.
    const GRestoredMember s = ar.Member(MPersistentObject::kKindId);
    GCountedPtr holdConfiguration(s.object);
    if (!s.ok || !s.object) {
      if (s.ok) ar.Refuse(RWMSG_REF);
      return;
    }
    // All reads have succeeded by this point, so the present contents can be given up for the
    // restored ones.
    RemoveAll();
    members_.SetKey(members.GetKey());
    members_.SetSerial(members.GetSerial());
    for (uint32_t k = 0; k < members.GetChildCount(); ++k) {
      MPersistentObject* member = members.Children().TargetAt(k);
      GPeripheral* peripheral = AsPeripheral(member);
      if (!peripheral || Reaches(member, this)) continue;
      // Goes to the list directly, because Add would link the owner without looking for an
      // existing link and would rebuild the configuration for each member.
      members_.Add(member);
      // The member's stored owner list may name this node already.
      bool owned = false;
      for (GPeripheral* owner : peripheral->GetOwners()) owned = owned || owner == this;
      if (!owned) peripheral->AddOwner(this);
    }
    ownCurrentState_.Reset(current);
    ownInitialState_.Reset(initial);
    ownConfiguration_.Reset(s.object);
    RebuildConfiguration();
  } else {
    // The order written here is the order in which the reading branch takes things back: members,
    // current state, initial state, configuration. The two must change together.
    ar.Embedded(members_);
    ar.Object(ownCurrentState_.Get());
    ar.Object(ownInitialState_.Get());
    ar.Object(ownConfiguration_.Get());
  }
}
