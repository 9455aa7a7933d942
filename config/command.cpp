/*
 * Manages the state that commands share and the holds on the commands themselves. State sits in
 * one counted pointer, which copies of a command share, and leaves through TakeState. GCommandRef
 * counts by hand: when it changes commands it takes the new hold before it drops the old one, and
 * its methods differ in who deletes a command whose count reaches zero.
 */
#include "config/command.h"

#include "config/gstate.h"
#include "persist/fieldmem.h"
#include "persist/prestore.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

GCommand* AsCommand(MPersistentObject* object) {
  return object && object->IsKindOf(GCommand::kKindId) ? static_cast<GCommand*>(object) : nullptr;
}

// ------------------------------------------------------------------- GCommand

GCommand::GCommand(uint32_t key) : MPersistentObject(key) {}

GCommand::GCommand(GState* state, uint32_t key) : MPersistentObject(key), state_(state) {}

GCommand::GCommand(const GCommand& other) : MPersistentObject(), state_(other.state_) {}

GCommand& GCommand::operator=(const GCommand& other) {
  if (this != &other) state_ = other.state_;  // the same state changes nothing
  return *this;
}

GCommand::~GCommand() = default;

void GCommand::HoldState(GState* state) { state_.Reset(state); }

// The cast relies on state_ holding a GState or nothing, so code that fills it must check the kind
// or take a GState pointer.
GState* GCommand::GetState() const { return static_cast<GState*>(state_.Get()); }

void GCommand::AdoptState(MPersistentObject* state) {
  if (state && !state->IsKindOf(GState::kClassId)) {
    // A refused object leaves the present state in place.
    MPersistentObject::DeleteIfUnheld(state);
    return;
  }
  state_.Reset(state);
}

void GCommand::SetState(const GCountedPtr& state) {
  MPersistentObject* target = state.Get();
  if (target == state_.Get()) return;
  if (target && !target->IsKindOf(GState::kClassId)) return;  // not a state: not shared
  state_.Reset(target);
}

GState* GCommand::TakeState() {
  MPersistentObject* state = state_.Get();
  if (!state) return nullptr;
  // Keep the object alive across the drop: the caller takes the hold over.
  state->IncrementReference();
  state_.Reset();
  // With the command as sole holder the count runs 1, 2, 1, 0: the object comes back alive with no
  // holder.
  state->DecrementReference();
  return static_cast<GState*>(state);
}

GCountedPtr GCommand::GetStateRef() const { return state_; }

GCompositeIterator* GCommand::CreateIterator() { return new GNullIterator; }

bool GCommand::IsKindOf(RWClassID id) const {
  return id == kKindId || MPersistentObject::IsKindOf(id);
}

bool GCommand::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || !other->IsKindOf(kKindId) || !MPersistentObject::IsEqualTo(other)) return false;
  const GState* mine = GetState();
  const GState* theirs = static_cast<const GCommand*>(other)->GetState();
  // Also covers two commands without a state; past this test, one missing state makes them
  // unequal.
  if (mine == theirs) return true;
  return mine && theirs && mine->IsEqualTo(theirs);
}

// --------------------------------------------------------------- stored form

ZK_DEFINE_STORED_FIELDS(GCommand, MPersistentObject)

// Only a state may travel with a command.
template <class Ar>
void GCommand::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    const GRestoredMember member = ar.Member(GState::kClassId);
    // A failed read without an object keeps the present state; a good read without one clears it.
    if (!member.object && !member.ok) return;
    // The state is held before it may be refused, so that the object has an owner when the restore
    // fails.
    state_.Reset(member.object);
    if (member.object && !KeepsStoredState()) ar.Refuse(RWMSG_REF);
  } else {
    GFieldMember(ar, state_, GState::kClassId);
  }
}

// ---------------------------------------------------------------- GCommandRef

GCommandRef::GCommandRef(GCommand* command) : command_(command) {
  if (command_) command_->IncrementReference();
}

GCommandRef::GCommandRef(const GCommandRef& other) : GCommandRef(other.command_) {}

GCommandRef::~GCommandRef() { MPersistentObject::Release(command_); }

void GCommandRef::Assign(const GCommandRef& other) {
  if (other.command_ != command_) Reset(other.command_);
}

void GCommandRef::Reset(GCommand* command) {
  if (command == command_) return;
  // The new command may live inside the old one: hold it first.
  if (command) command->IncrementReference();
  GCommand* old = command_;
  // The member changes before the old command is released, so that a destructor run by the release
  // finds the new command here.
  command_ = command;
  MPersistentObject::Release(old);
}

// Needs no test for the command already held: its count goes from 1 to 2 and back to 1, and the
// answer is null.
GCommand* GCommandRef::Exchange(GCommand* command) {
  if (command) command->IncrementReference();
  GCommand* old = command_;
  command_ = command;
  if (old && old->DecrementReference() == 0) return old;
  return nullptr;
}

// The command may still have other holders, so the caller may delete it only when its count is
// zero.
GCommand* GCommandRef::Release() {
  GCommand* command = command_;
  command_ = nullptr;
  if (command) command->DecrementReference();
  return command;
}
