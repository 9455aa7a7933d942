/*
 * Runs print commands through a peripheral that keeps a current state, an initial state and a
 * configuration. ProcessCommand merges a command's state into the current state, applies the
 * settings still pending and then dispatches the command to a handler; a non-zero code on that
 * path becomes an error command. Composite commands send their children back through
 * ProcessCommand and stop at the first error command. The sub-states are found through a small
 * cache that is cleared when the current state is replaced. The rest saves and restores the
 * peripheral, tells its owners of configuration changes and rebuilds the add-on members listed in
 * the configuration.
 */
#include "config/periph.h"

#include <memory>

#include "config/colorattr.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/valattr.h"
#include "config/command.h"
#include "persist/cmdstore.h"
#include "persist/outchan.h"
#include "rw/rwstore.h"
#include "rw/rwtable.h"

namespace {

// In the graphics bundle a pending setting of this class is applied ahead of the others; see
// ApplyPendingState.
constexpr RWClassID kTransformClassId = 103;
// Members of this class are the ones ReleaseAddOns takes out.
constexpr RWClassID kProxyClassId = 779;
// ProcessCommand hands commands of this class and the next straight back: their state is not
// merged and no handler runs.
constexpr RWClassID kErrorCommandClassId = 714;
constexpr RWClassID kNoCommandClassId = 715;
// The answer of a spooling filter whose page store failed.
constexpr uint16_t kStoreFailedCode = 2;

// Constant-initialised, so registration from any static object finds them.
GErrorCommandMaker errorCommandMaker = nullptr;
// While this is null, RebuildAddOns creates no add-ons.
GAddOnMaker addOnMaker = nullptr;

// The error command in place of a failed one (the caller holds it next).
GCommand* NewErrorCommand(uint16_t code, GCommand* failed) {
  // The maker gets the failed command itself, so callers must still hold that command while this
  // runs.
  if (errorCommandMaker) return errorCommandMaker(code, failed);
  RaiseLogicError(RWLogicError("No error command class is linked"));
  return nullptr;
}
// RebuildAddOns reads module names only from list entries of this class.
constexpr RWClassID kStringAttributeClassId = 776;

// The cast is unchecked. It relies on the state members being filled only with GState objects, by
// the setters or by a restore that asks for that kind.
GState* StateOf(const GCountedPtr& ref) { return static_cast<GState*>(ref.Get()); }

GState* NewState(uint32_t key) { return new GState(key); }

// The direct child of state that is a state with that key, and its index.
GState* FindSubState(const GState* state, uint32_t key, uint32_t& index) {
  // The first match wins, and index is written only when there is one.
  const GCountedPtrVector& children = state->Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    MPersistentObject* child = children.TargetAt(i);
    if (child && child->GetKey() == key && child->IsKindOf(GState::kClassId)) {
      index = i;
      return static_cast<GState*>(child);
    }
  }
  return nullptr;
}

// True when merging incoming into target would change nothing: every
// incoming setting finds, at its own index, the first setting of its role
// (type id and key), which is the same object or an equal one that is not
// a state. This is the usual case of a command whose state repeats the
// last one; it costs a pass over the settings where the merge costs a
// search for each. Anything else answers false and the merge decides.
bool MergeChangesNothing(const GState* target, const GState* incoming) {
  if (target == incoming) return true;
  if (incoming->GetTypeId() != target->GetTypeId() || incoming->GetKey() != target->GetKey()) {
    return false;
  }
  // The roles already seen are kept in a fixed array, so an incoming state of more than 32
  // settings goes to the full merge.
  const uint32_t n = incoming->Children().Count();
  constexpr uint32_t kMaxRoles = 32;
  if (n > target->Children().Count() || n > kMaxRoles) return false;
  const GCountedPtrVector& in = incoming->Children();
  const GCountedPtrVector& have = target->Children();
  struct Role {
    RWClassID type;
    uint32_t key;
  } roles[kMaxRoles];
  for (uint32_t i = 0; i < n; ++i) {
    const MPersistentObject* c = in.TargetAt(i);
    const MPersistentObject* d = have.TargetAt(i);
    if (!c || !d) return false;
    const RWClassID type = c->GetTypeId();
    const uint32_t key = c->GetKey();
    // The same object at the same index needs no comparison of type and key.
    if (d != c && (d->GetTypeId() != type || d->GetKey() != key)) return false;
    // A role that comes twice in incoming ends the shortcut. With settings of roles A, B, A, the
    // one at index 2 is not the first of its role, so the merge has to decide.
    for (uint32_t j = 0; j < i; ++j) {
      if (roles[j].type == type && roles[j].key == key) return false;
    }
    roles[i] = {type, key};
    // A nested state that is another object is left to the merge even if it is equal; other
    // settings must compare equal.
    if (d != c && (d->ClassId() == GState::kClassId || d->IsNotEqualTo(c))) return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------------ GKindPtr

namespace {

// A peripheral always has its states and settings: the nil object is
// refused too.
template <class Ar>
void ReadKindMember(Ar& ar, GCountedPtr& member, RWClassID kind) {
  // A read that went well but gave no object is refused. After a failed read nothing more is
  // reported here. In both cases the member keeps what it held.
  const GRestoredMember restored = ar.Member(kind);
  if (restored.object) {
    member.Reset(restored.object);
  } else if (restored.ok) {
    ar.Refuse(RWMSG_REF);
  }
}

}  // namespace

// The field reader hides which stored form is read, so this and the stream version share
// ReadKindMember and its refusal of a missing object.
template <RWClassID Kind>
void GKindPtr<Kind>::ReadContentsFromFile(RWBinaryFile& file) {
  GFieldReader<RWBinaryFile> reader(file);
  ReadKindMember(reader, *this, Kind);
}

template <RWClassID Kind>
void GKindPtr<Kind>::ReadContentsFromStream(RWInStream& stream) {
  GFieldReader<RWInStream> reader(stream);
  ReadKindMember(reader, *this, Kind);
}

// Constructing a registration object installs the maker; a later registration replaces the earlier
// one.
GPipelineMakerRegistration::GPipelineMakerRegistration(GErrorCommandMaker maker) {
  errorCommandMaker = maker;
}

GPipelineMakerRegistration::GPipelineMakerRegistration(GAddOnMaker maker) { addOnMaker = maker; }

// The template's member functions are defined in this source file, so each kind used elsewhere has
// to be instantiated here.
template class GKindPtr<GState::kClassId>;
template class GKindPtr<GConfiguration::kClassId>;

// ---------------------------------------------------------------- GPeripheral

GPeripheral::GPeripheral()
    : currentState_(NewState(kStateKey)),
      initialState_(NewState(kStateKey)),
      configuration_(new GConfiguration(kConfigurationKey)) {}

// The two states are separate objects, so settings merged into the current state do not reach the
// initial one.
GPeripheral::GPeripheral(uint32_t key)
    : GAttribute(key),
      currentState_(NewState(kStateKey)),
      initialState_(NewState(kStateKey)),
      configuration_(new GConfiguration(kConfigurationKey)) {}

// A null state or configuration is replaced by a new one. Reset comes last because it deep-copies
// the initial state into the current one, which must be set by then.
GPeripheral::GPeripheral(const RWCString& name, GState* initialState,
                         GConfiguration* configuration, uint32_t key, uint32_t addOnListKey,
                         int32_t addOnKind, int32_t addOnMode)
    : GAttribute(key),
      name_(name),
      addOnListKey_(addOnListKey),
      addOnKind_(addOnKind),
      addOnMode_(addOnMode) {
  SetConfiguration(configuration ? configuration : new GConfiguration);
  SetInitialState(initialState ? initialState : new GState);
  SetCurrentState(new GState);
  Reset();
}

// The states and the configuration are shared with other; DeepCopy is the way to separate them.
// The output channel, job phase and sub-state cache are not taken over.
GPeripheral::GPeripheral(const GPeripheral& other)
    : GAttribute(other),
      name_(other.name_),
      owners_(other.owners_),
      addOnListKey_(other.addOnListKey_),
      addOnKind_(other.addOnKind_),
      addOnMode_(other.addOnMode_),
      currentState_(other.currentState_),
      initialState_(other.initialState_),
      configuration_(other.configuration_),
      enabled_(other.enabled_) {}

// Nothing at all happens when the two are already equal by value: the states do not become shared
// with other, and an open channel stays.
GPeripheral& GPeripheral::operator=(const GPeripheral& other) {
  if (this == &other || !IsNotEqualTo(&other)) return *this;
  GAttribute::operator=(other);
  name_ = other.name_;
  owners_ = other.owners_;
  addOnListKey_ = other.addOnListKey_;
  addOnKind_ = other.addOnKind_;
  addOnMode_ = other.addOnMode_;
  currentState_ = other.currentState_;
  initialState_ = other.initialState_;
  configuration_ = other.configuration_;
  enabled_ = other.enabled_;
  // A channel this peripheral opened is not left behind unowned.
  DropChannel();
  jobPhase_ = kOutsideDocument;
  ClearSubStateCache();
  return *this;
}

GPeripheral::~GPeripheral() { DropChannel(); }

// Needed wherever currentState_ gets another object, so that pointers found in the old state are
// not looked up in the new one.
void GPeripheral::ClearSubStateCache() {
  graphicsBundle_ = {};
  pageState_ = {};
  documentState_ = {};
}

// A channel that is not owned is only forgotten, not deleted.
void GPeripheral::DropChannel() {
  if (ownsChannel_) delete channel_;
  channel_ = nullptr;
  ownsChannel_ = 0;
}

// Setting the channel already held changes only its ownership; dropping it first would delete the
// very object being set. A null channel is never marked as owned.
void GPeripheral::SetOutputChannel(GOutputChannel* channel, bool owns) {
  if (channel != channel_) DropChannel();
  channel_ = channel;
  ownsChannel_ = channel && owns ? 1 : 0;
}

// ------------------------------------------------------------- stored form

uint32_t GPeripheral::OwnerListStoredSize() const {
  // The owner list is numbered in the save as one unit, like its writer.
  RWWriteTableScope scope;
  bool added = false;
  scope.Table().Number(&owners_, added);
  // A list already numbered in this save takes just these 5 bytes. The first time, the size of
  // each owner is added.
  uint32_t size = 1 + 4;
  if (!added) return size;
  for (const GPeripheral* owner : owners_) {
    // A null owner is counted as the nil object, so it takes room too.
    size += owner ? owner->ObjectStoredSize() : NilCollectable.ObjectStoredSize();
  }
  return size;
}

namespace {

// The owner list goes through the pointer-list form.
void WriteOwnerList(RWBinaryFile& file, const std::vector<GPeripheral*>& owners) {
  // The form wants RWCollectable pointers, so the owners are converted into a temporary list. The
  // address of the real vector is still what identifies the list, the same address that
  // OwnerListStoredSize numbers.
  const std::vector<const RWCollectable*> items(owners.begin(), owners.end());
  RWPointerListForm::WriteToFile(file, &owners, items);
}
void WriteOwnerList(RWOutStream& stream, const std::vector<GPeripheral*>& owners) {
  const std::vector<const RWCollectable*> items(owners.begin(), owners.end());
  RWPointerListForm::WriteToStream(stream, &owners, items);
}
bool ReadOwnerList(RWBinaryFile& file, const void* list, std::vector<RWCollectable*>& items) {
  return RWPointerListForm::ReadFromFile(file, list, items);
}
bool ReadOwnerList(RWInStream& stream, const void* list, std::vector<RWCollectable*>& items) {
  return RWPointerListForm::ReadFromStream(stream, list, items);
}

}  // namespace

ZK_DEFINE_STORED_FIELDS(GPeripheral, GAttribute)

// The states and the configuration are restored into the peripheral's own
// members; a restored peripheral is outside any document.
template <class Ar>
void GPeripheral::StoredFields(Ar& ar) {
  // One body counts, reads and writes, which keeps the record's order the same in all three:
  // version, initial state, current state, configuration, owner list, name, then the three add-on
  // numbers. Reordering these lines changes the stored form.
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) ClearSubStateCache();
  if (!ar.Embedded(initialState_) || !ar.Embedded(currentState_) ||
      !ar.Embedded(configuration_)) {
    if constexpr (Ar::kReading) ar.Stop();
    return;
  }
  if constexpr (Ar::kCounting) {
    // This branch must count what WriteOwnerList writes, since the list does not go through the
    // archive's own field call.
    ar.Add(OwnerListStoredSize());
  } else if constexpr (Ar::kReading) {
    owners_.clear();
    std::vector<RWCollectable*> items;
    if (!ReadOwnerList(ar.Target(), &owners_, items)) {
      ar.Stop();
      return;
    }
    for (RWCollectable* item : items) {
      if (!item) continue;  // a null owner is nobody
      auto* owner = dynamic_cast<GPeripheral*>(item);
      if (!owner) {
        // One item that is not a peripheral refuses the whole list, so the owners gathered before
        // it are dropped as well.
        owners_.clear();
        ar.Refuse(RWMSG_REF);
        return;
      }
      owners_.push_back(owner);
    }
  } else {
    WriteOwnerList(ar.Target(), owners_);
  }
  if (!ar(name_, addOnListKey_, addOnKind_, addOnMode_)) return;
  if constexpr (Ar::kReading) jobPhase_ = kOutsideDocument;
}

// ------------------------------------------------------- kind, equality, copy

bool GPeripheral::IsKindOf(RWClassID id) const { return id == kKindId || GAttribute::IsKindOf(id); }

namespace {

bool BothNullOrEqual(const MPersistentObject* a, const MPersistentObject* b) {
  // Two nulls count as equal, one null does not.
  if (!a || !b) return a == b;
  return a->IsEqualTo(b);
}

}  // namespace

// Owners are compared as pointers and in order, the states and the configuration by value. The
// output channel and the cache take no part. A null or an object of another class is unequal,
// since the cast then gives null.
bool GPeripheral::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* peripheral = dynamic_cast<const GPeripheral*>(other);
  return peripheral && GAttribute::IsEqualTo(other) && name_ == peripheral->name_ &&
         jobPhase_ == peripheral->jobPhase_ && addOnListKey_ == peripheral->addOnListKey_ &&
         addOnKind_ == peripheral->addOnKind_ && addOnMode_ == peripheral->addOnMode_ &&
         enabled_ == peripheral->enabled_ && owners_ == peripheral->owners_ &&
         BothNullOrEqual(initialState_.Get(), peripheral->initialState_.Get()) &&
         BothNullOrEqual(currentState_.Get(), peripheral->currentState_.Get()) &&
         BothNullOrEqual(configuration_.Get(), peripheral->configuration_.Get());
}

// The clone's states and configuration are replaced by deep copies, so later merges into one
// peripheral do not show in the other. The owners are not copied.
MPersistentObject* GPeripheral::DeepCopy() const {
  auto* copy = dynamic_cast<GPeripheral*>(Clone());
  if (!copy) return nullptr;
  copy->currentState_.Reset(currentState_.DeepCopy());
  copy->initialState_.Reset(initialState_.DeepCopy());
  copy->configuration_.Reset(configuration_.DeepCopy());
  copy->ClearSubStateCache();
  return copy;
}

// Applied as an attribute: every child of the current state goes to target.
uint16_t GPeripheral::ApplyTo(GPeripheral* target) {
  GState* state = GetCurrentState();
  if (!state) return 0;
  // A failing child does not stop the ones after it, and the last non-zero code is the answer. The
  // peripheral's own pending mark is cleared even then.
  uint16_t code = 0;
  const GCountedPtrVector& children = state->Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    const GCountedPtr element = children.At(i);  // kept alive across the call
    if (auto* child = static_cast<GAttribute*>(element.Get())) {
      const uint16_t result = child->ApplyTo(target);
      if (result != 0) code = result;
    }
  }
  SetPending(0);
  return code;
}

// ------------------------------------------------------------- the pipeline

GCommand* GPeripheral::ProcessCommand(GCommand* command) {
  if (!command) return nullptr;
  // Each exit from here on goes through held, because the command answered may be another object
  // than the one passed in, such as an error command.
  GCommandRef held(command);
  // A disabled peripheral gives the command back before its changed mark is touched.
  if (!IsEnabled()) return held.Release();
  // Cleared before the work, so that a mark found afterwards means this run changed the command.
  // HandleComposite relies on that when it decides whether to store a child again.
  command->ClearChanged();
  if (command->IsComposite()) HandleComposite(held);
  // HandleComposite may have put an error command in place of the composite, so the held command
  // is looked at again. A composite that went through ends on the next line: its children were
  // processed one by one and it is not dispatched itself.
  GCommand* current = held.Get();
  if (!current || current->IsComposite()) return held.Release();
  const RWClassID id = current->ClassId();
  if (id == kNoCommandClassId || id == kErrorCommandClassId) return held.Release();
  // The state goes first, so that the handler runs with the command's settings applied. Only the
  // sub-state with the key of the command's state is applied.
  if (GState* state = current->GetState()) {
    MergeState(state);
    // A state that does not apply fails the command as its handler would.
    const uint16_t code = ApplyPendingState(state->GetKey());
    if (code != 0) {
      // The error command is made before Reset lets go of current, so the maker is given a live
      // object.
      held.Reset(NewErrorCommand(code, current));
      return held.Release();
    }
  }
  HandleCommand(held);
  return held.Release();
}

GCommandRef& GPeripheral::HandleCommand(GCommandRef& command) {
  GCommand* dispatching = command.Get();
  if (!dispatching) return command;
  // The command picks the handler. Code 0 leaves it in place; another code replaces it with an
  // error command, made while the failed one is still held.
  const uint16_t code = dispatching->DispatchTo(this);
  if (code != 0) command.Reset(NewErrorCommand(code, dispatching));
  return command;
}

GCommandRef& GPeripheral::HandleComposite(GCommandRef& command) {
  GCommand* composite = command.Get();
  if (!composite || !composite->IsComposite()) return command;
  // Lists kept on disk hand out and take back counted children.
  const bool onDisk = composite->ClassId() == 606;
  std::unique_ptr<GCompositeIterator> it(composite->CreateIterator());
  // The loop also ends when a handler disables the peripheral or a disk list fails. The failure is
  // asked for before each step and once more after the loop, since Advance itself may be what
  // failed.
  while (IsEnabled() && !(onDisk && it->Failed()) && it->Advance()) {
    GObjectRef counted;
    GCommandRef child;
    if (onDisk) {
      const RWClassID id = it->CurrentClassId();
      // The class id alone is enough to skip such a child, so it is not fetched. An id of 0 does
      // not allow the skip.
      if (id != 0 && PassesUnread(id)) continue;
      counted = it->CurrentCounted();
      child.Reset(AsCommand(counted.Get()));
    } else {
      child.Reset(AsCommand(it->Current()));
    }
    // An element for which AsCommand gives nothing stays in the list as it is.
    if (!child) continue;
    // A child that is itself a composite comes back here through ProcessCommand, so nesting needs
    // no code of its own.
    GCommandRef result(ProcessCommand(child.Get()));
    if (!result) continue;
    // With nested composites the error climbs level by level, as each level finds it as the result
    // of its child.
    if (result->ClassId() == kErrorCommandClassId) {
      // The failure is the composite's answer; the children after it are
      // not processed.
      command.Assign(result);
      return command;
    }
    // A child is stored back only when another object was answered, its content differs or it was
    // marked as changed.
    if (result.Get() != child.Get() || child->IsNotEqualTo(result.Get()) || result->IsChanged()) {
      result->ClearChanged();
      if (onDisk) {
        it->ReplaceCurrentCounted(GObjectRef(result.Get()));
      } else {
        it->ReplaceCurrent(result.Get());
      }
      // An enclosing composite finds this mark on its child's result and stores this composite
      // back in turn.
      composite->SetChanged();
    }
  }
  // A spooled list that failed lost children: the job must not end as if
  // they had printed.
  if (onDisk && it->Failed()) command.Reset(NewErrorCommand(kStoreFailedCode, composite));
  return command;
}

// A null is ignored, so the present state stays. The state passed in is held, not copied, and its
// key is overwritten.
void GPeripheral::SetInitialState(GState* state) {
  if (!state) return;
  state->SetKey(kStateKey);
  initialState_.Reset(state);
}

void GPeripheral::SetCurrentState(GState* state) {
  if (!state) return;
  state->SetKey(kStateKey);
  currentState_.Reset(state);
  ClearSubStateCache();
}

void GPeripheral::SetConfiguration(GConfiguration* configuration) {
  if (!configuration) return;
  configuration_.Reset(configuration);
  // The notice goes out after the new configuration is in place, so an owner that looks at it
  // during the notice finds the new one.
  ConfigurationChanged(this);
}

// The old state is swapped for an empty one and handed to the caller instead of being dropped.
GState* GPeripheral::NewInitialState() {
  return static_cast<GState*>(initialState_.Exchange(NewState(kStateKey)));
}

GState* GPeripheral::NewCurrentState() {
  ClearSubStateCache();
  return static_cast<GState*>(currentState_.Exchange(NewState(kStateKey)));
}

GConfiguration* GPeripheral::NewConfiguration() {
  auto* old = static_cast<GConfiguration*>(configuration_.Exchange(new GConfiguration));
  ConfigurationChanged(this);
  return old;
}

// Starts the current state again from a deep copy, so that later merges leave the initial state as
// it was. An owned output channel is deleted, so a new one must be set before further output. The
// configuration is kept, but the owners are still notified.
void GPeripheral::Reset() {
  Enable();
  const GState* initial = GetInitialState();
  MPersistentObject* copy = initial ? initial->DeepCopy() : nullptr;
  auto* state = copy && copy->IsKindOf(GState::kClassId) ? static_cast<GState*>(copy) : nullptr;
  if (!state) {
    // A copy that is not a state is deleted unless something holds it, and an empty state is used
    // instead.
    MPersistentObject::DeleteIfUnheld(copy);
    state = NewState(kStateKey);
  }
  state->SetKey(kStateKey);
  currentState_.Reset(state);
  ClearSubStateCache();
  ConfigurationChanged(this);
  DropChannel();
}

void GPeripheral::SetName(const RWCString& name) { name_ = name; }

void GPeripheral::MergeState(GState* state) {
  if (!state) return;
  // For a key without a sub-state of its own, GetState answers the current state itself, so the
  // settings are merged at the top level.
  if (GState* target = GetState(state->GetKey())) {
    if (!MergeChangesNothing(target, state)) target->MergeFrom(state);
  } else if (GState* current = GetCurrentState()) {
    // Reached when the sub-state could be neither found nor created; the incoming state is then
    // added as it is.
    current->Add(state);
  }
}

// A null answer means the key has no cache slot, which GetState takes as a request for the current
// state itself.
GPeripheral::CachedState* GPeripheral::CacheFor(uint32_t key) {
  switch (key) {
    case kGraphicsBundleKey:
      return &graphicsBundle_;
    case kDocumentStateKey:
      return &documentState_;
    case kPageStateKey:
      return &pageState_;
    default:
      return nullptr;
  }
}

// A lookup can change the current state: a missing sub-state is created and added. With a bundle
// cached at index 2, the next call compares only child 2; if another child now sits there, the
// search runs again and the cache is refilled.
GState* GPeripheral::GetState(uint32_t key) {
  GState* current = GetCurrentState();
  CachedState* cache = CacheFor(key);
  if (!cache || !current) return current;
  const GCountedPtrVector& children = current->Children();
  // The cache holds no reference: it is trusted only while the state still
  // sits where it was found.
  if (cache->state && cache->index < children.Count() &&
      children.TargetAt(cache->index) == cache->state) {
    return cache->state;
  }
  uint32_t index = 0;
  GState* sub = FindSubState(current, key, index);
  if (!sub) {
    current->Add(NewState(key));
    // Searching again after the add gives the new state's index and shows whether the add took
    // effect.
    sub = FindSubState(current, key, index);
  }
  *cache = sub ? CachedState{sub, index} : CachedState{};
  return sub;
}

uint16_t GPeripheral::ApplyPendingState(uint32_t key) {
  GState* found = GetState(key);
  if (!found) return 0;
  // Mostly nothing waits: look before holding anything.
  const GCountedPtrVector& waiting = found->Children();
  uint32_t first = 0;
  while (first < waiting.Count()) {
    const MPersistentObject* child = waiting.TargetAt(first);
    if (child && static_cast<const GAttribute*>(child)->IsPending()) break;
    ++first;
  }
  // This early exit covers an empty sub-state too.
  if (first == waiting.Count()) return 0;
  // Held for the call: a handler may replace this peripheral's states.
  const GCountedPtr keepState(found);
  GState* state = found;
  uint16_t result = 0;
  const GCountedPtrVector& children = state->Children();
  if (key == kGraphicsBundleKey) {
    // A new transformation goes first, and everything else applies again
    // after it.
    for (uint32_t i = 0; i < children.Count(); ++i) {
      MPersistentObject* child = children.TargetAt(i);
      if (!child || child->ClassId() != kTransformClassId) continue;
      if (static_cast<GAttribute*>(child)->IsPending()) {
        const GCountedPtr keep = children.At(i);
        auto* transform = static_cast<GAttribute*>(keep.Get());
        const uint16_t code = transform->ApplyTo(this);
        // This marks the transformation as well, so its own mark must be set after it. Take a
        // bundle with a settled pen and a pending transformation: the transformation is applied,
        // both are marked, the transformation's mark is cleared, and the loop below applies the
        // pen again.
        state->MarkAllPending();
        transform->SetPending(code != 0 ? 1 : 0);
        if (code != 0) result = code;
      }
      // Only the first transformation is put ahead of the rest; a second one would take its turn
      // in the loop below.
      break;
    }
  }
  // Every child is looked at again, since the step above may have marked settings that were not
  // pending when the call began.
  for (uint32_t i = 0; i < children.Count(); ++i) {
    MPersistentObject* target = children.TargetAt(i);
    if (!target || !static_cast<GAttribute*>(target)->IsPending()) continue;
    const GCountedPtr keep = children.At(i);  // alive across the handler
    auto* child = static_cast<GAttribute*>(target);
    const uint16_t code = child->ApplyTo(this);
    if (code != 0) {
      // The settings after a failed one are still applied, and the last failure's code is the
      // answer.
      result = code;  // left pending: it did not take
    } else {
      child->SetPending(0);
    }
  }
  return result;
}

// Owners are plain pointers that keep nothing alive, so an owner must be removed before it is
// destroyed. Duplicates are kept: an owner added twice is listed twice and needs two calls of
// RemoveOwner.
void GPeripheral::AddOwner(GPeripheral* owner) {
  if (owner) owners_.push_back(owner);
}

void GPeripheral::RemoveOwner(GPeripheral* owner) {
  for (auto it = owners_.begin(); it != owners_.end(); ++it) {
    if (*it == owner) {
      owners_.erase(it);
      return;
    }
  }
}

namespace {

// The change notice being passed up on this thread: a new round starts with
// each outermost ConfigurationChanged.
thread_local uint64_t t_noticeRound = 0;
// Zero means that no notice is under way on this thread, so the next one opens a new round.
thread_local uint32_t t_noticeDepth = 0;

}  // namespace

void GPeripheral::ConfigurationChanged(GPeripheral*) {
  if (t_noticeDepth == 0) ++t_noticeRound;
  // Each peripheral passes a round on once. If B and C both own this one and D owns both, D is
  // told through B and stops here when told again through C. Owners that form a ring end the same
  // way.
  if (noticeRound_ == t_noticeRound) return;
  noticeRound_ = t_noticeRound;
  ++t_noticeDepth;
  // A copy: an owner may change this list while it is told.
  const std::vector<GPeripheral*> owners = owners_;
  for (GPeripheral* owner : owners) owner->ConfigurationChanged(this);
  --t_noticeDepth;
}

// Also called at the end of a page, to go back from the page to the document around it.
void GPeripheral::EnterDocument() { jobPhase_ = kBetweenPages; }
void GPeripheral::EnterPage() { jobPhase_ = kInPage; }
void GPeripheral::LeaveDocument() { jobPhase_ = kOutsideDocument; }
GState* GPeripheral::GetCurrentState() const { return StateOf(currentState_); }
GState* GPeripheral::GetInitialState() const { return StateOf(initialState_); }
GConfiguration* GPeripheral::GetConfiguration() const {
  return static_cast<GConfiguration*>(configuration_.Get());
}
RWCString GPeripheral::GetName() const { return name_; }
// True only between pages: within a page this is false and IsInPage is true.
bool GPeripheral::IsInDocument() const { return jobPhase_ == kBetweenPages; }
bool GPeripheral::IsInPage() const { return jobPhase_ == kInPage; }
bool GPeripheral::CanComputePageScale() { return true; }
// The scale is 1 in both directions whatever states are passed.
GPageScale GPeripheral::GetPageScale(GState*, GState*, uint32_t, int32_t) { return {1.0f, 1.0f}; }

// ------------------------------------------------------------------ add-ons

void GPeripheral::RebuildAddOns() {
  // Only a peripheral with members can take add-ons.
  if (addOnMode_ == 2 || !IsComposite()) return;
  GConfiguration* configuration = GetConfiguration();
  // Without a configuration, or without a list under this key, the members are left untouched.
  MPersistentObject* list = configuration ? configuration->FindByKey(addOnListKey_) : nullptr;
  if (!list) return;

  // The members step aside, in order, so that the add-ons stand first.
  std::vector<GCountedPtr> saved;
  // The count bounds the loop, so it ends even if the search keeps finding a member.
  for (uint32_t guard = GetNodeCount() + 1; guard > 0; --guard) {
    MPersistentObject* member = FindByKind(kKindId);
    // The peripheral is of the sought kind itself, so the search may answer it; that means no
    // members are left.
    if (!member || member == this) break;
    MPersistentObject* removed = Remove(member);
    if (!removed) break;
    // This reference keeps the member alive until it is added back below.
    saved.emplace_back(removed);
  }

  std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
  while (it->Advance()) {
    MPersistentObject* entry = it->Current();
    if (!entry || entry->ClassId() != kStringAttributeClassId) continue;
    const RWCString& module = static_cast<GStringAttribute*>(entry)->GetValue();
    GPeripheral* proxy =
        addOnMaker ? addOnMaker(RWWString::FromMultibyte(module.Data()), addOnKind_, addOnMode_)
                   : nullptr;
    // A module for which no add-on could be made is passed over, and the rest of the list still
    // counts.
    if (proxy) Add(proxy);
  }
  // They go back in the order they were taken out, now behind the add-ons.
  for (const GCountedPtr& member : saved) Add(member.Get());
}

void GPeripheral::ReleaseAddOns() {
  if (addOnMode_ == 2 || !IsComposite()) return;
  // Each round takes out one proxy and then starts over with a new iterator, because the removal
  // changed the list the old one was walking. With 3 children there are at most 4 rounds, the last
  // of which finds nothing.
  for (uint32_t guard = GetChildCount() + 1; guard > 0; --guard) {
    MPersistentObject* proxy = nullptr;
    std::unique_ptr<GCompositeIterator> it(CreateIterator());
    while (it->Advance()) {
      MPersistentObject* member = it->Current();
      if (member && member->ClassId() == kProxyClassId) {
        proxy = member;
        break;
      }
    }
    if (!proxy) return;
    MPersistentObject* removed = Remove(proxy);
    if (!removed) return;
    // A proxy that something else still holds is taken out of the list but not deleted.
    MPersistentObject::DeleteIfUnheld(removed);
  }
}

// ------------------------------------------------------------- the handlers

uint16_t GPeripheral::HandleArc(GCommand*) { return 0; }
// The plain handlers here answer 0, which HandleCommand takes as success: a command the peripheral
// does nothing with passes through and is no error.
uint16_t GPeripheral::HandleChord(GCommand*) { return 0; }
uint16_t GPeripheral::HandleEllipse(GEllipseGraphic*) { return 0; }
uint16_t GPeripheral::HandleEndScan(GCommand*) { return 0; }
uint16_t GPeripheral::HandlePath(GPathGraphic*) { return 0; }
uint16_t GPeripheral::HandlePie(GCommand*) { return 0; }
uint16_t GPeripheral::HandlePolyBezier(GPolyBezierGraphic*) { return 0; }
uint16_t GPeripheral::HandlePolyBezierTo(GPolyBezierToGraphic*) { return 0; }
uint16_t GPeripheral::HandlePolyLine(GPolyLineGraphic*) { return 0; }
uint16_t GPeripheral::HandlePolyLineTo(GPolyLineToGraphic*) { return 0; }
uint16_t GPeripheral::HandlePolygon(GPolygonGraphic*) { return 0; }
uint16_t GPeripheral::HandleRectangle(GRectangleGraphic*) { return 0; }
uint16_t GPeripheral::HandleRaster(GRasterGraphic*) { return 0; }
uint16_t GPeripheral::HandleRoundRectangle(GCommand*) { return 0; }
uint16_t GPeripheral::HandleScanLine(GCommand*) { return 0; }
uint16_t GPeripheral::HandleBeginScan(GCommand*) { return 0; }
uint16_t GPeripheral::HandleTextString(GTextStringGraphic*) { return 0; }
uint16_t GPeripheral::HandleDownloadFace(GDownloadFace*) { return 0; }

uint16_t GPeripheral::HandleDocumentStart(GDocumentStart*) {
  EnterDocument();
  return 0;
}

uint16_t GPeripheral::HandleDocumentEnd(GDocumentEnd*) {
  LeaveDocument();
  return 0;
}

uint16_t GPeripheral::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf*) { return 0; }

uint16_t GPeripheral::HandlePageStart(GPageStart*) {
  EnterPage();
  return 0;
}

uint16_t GPeripheral::HandlePageEnd(GPageEnd*) {
  // The page is over but the document goes on, so the phase returns to between pages, not to
  // outside the document.
  EnterDocument();
  return 0;
}

uint16_t GPeripheral::HandleJobAbort(GJobAbort*) {
  LeaveDocument();
  // Only a channel this peripheral owns is aborted. Its answer becomes the handler's code, so a
  // non-zero one turns the abort command into an error command.
  return ownsChannel_ && channel_ ? channel_->Abort() : 0;
}

uint16_t GPeripheral::HandleError(GErrorCommand*) { return 0; }
uint16_t GPeripheral::HandlePassThrough(GPassThroughCommand*) { return 0; }
uint16_t GPeripheral::HandleDownloadHeader(GDownloadHeaderCommand*) { return 0; }
uint16_t GPeripheral::HandleTextGraphic(GTextGraphic*) { return 0; }
uint16_t GPeripheral::HandleSpareCommand(GCommand*) { return 0; }
// For settings, a 0 that ApplyTo passes on means the setting took: ApplyPendingState then clears
// its pending mark and does not apply it again until it is marked anew.
uint16_t GPeripheral::HandleBrush(GBrush*) { return 0; }
uint16_t GPeripheral::HandleCap(GCap*) { return 0; }
uint16_t GPeripheral::HandleClipToPage(GClipToPage*) { return 0; }
uint16_t GPeripheral::HandleClipToPath(GClipToPath*) { return 0; }
uint16_t GPeripheral::HandleClipToRectangle(GClipToRectangle*) { return 0; }
uint16_t GPeripheral::HandleClipToSingleRectangle(GClipToSingleRectangle*) { return 0; }
uint16_t GPeripheral::HandleColorMap(GColorMap*) { return 0; }
uint16_t GPeripheral::HandleDashedPen(GDashedPen*) { return 0; }
uint16_t GPeripheral::HandleFillMode(GFillMode*) { return 0; }
uint16_t GPeripheral::HandleHalftone(GHalftone*) { return 0; }
// Every restored halftone is the enhanced class (both share one class id):
// without enhanced handling of its own a peripheral treats it as a halftone.
uint16_t GPeripheral::HandleHalftoneEnhanced(GHalftoneEnhanced* attribute) {
  return HandleHalftone(attribute);
}
uint16_t GPeripheral::HandleNeutralGrays(GNeutralGrays*) { return 0; }
uint16_t GPeripheral::HandleEdgeControl(GEdgeControl*) { return 0; }
uint16_t GPeripheral::HandleSRGBColor(GSRGBColor*) { return 0; }
uint16_t GPeripheral::HandleSpareAttribute(GAttribute*) { return 0; }
uint16_t GPeripheral::HandleJoint(GJoint*) { return 0; }
uint16_t GPeripheral::HandleMiterJoint(GMiterJoint*) { return 0; }
uint16_t GPeripheral::HandleNoBrush(GNoBrush*) { return 0; }
uint16_t GPeripheral::HandleNoPen(GNoPen*) { return 0; }
uint16_t GPeripheral::HandlePen(GPen*) { return 0; }
uint16_t GPeripheral::HandleRasterOperation(GRasterOperation*) { return 0; }
uint16_t GPeripheral::HandleValueAttribute(GValueAttribute*) { return 0; }
uint16_t GPeripheral::HandleStringAttribute(GStringAttribute*) { return 0; }
uint16_t GPeripheral::HandleEnumAttribute(GEnumAttribute*) { return 0; }
uint16_t GPeripheral::HandleRangeAttribute(GRangeAttribute*) { return 0; }
uint16_t GPeripheral::HandleKestrel(GKestrel*) { return 0; }
uint16_t GPeripheral::HandlePcl5e(GPcl5e*) { return 0; }
uint16_t GPeripheral::HandlePostScript(GPostScript*) { return 0; }
uint16_t GPeripheral::HandlePJL(GPJL*) { return 0; }
uint16_t GPeripheral::HandleMedia(GMedia*) { return 0; }
uint16_t GPeripheral::HandleTray(GTray*) { return 0; }
uint16_t GPeripheral::HandleTransformAttribute(GTransformAttribute*) { return 0; }
