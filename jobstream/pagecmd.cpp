/*
 * Page start and page end commands share one base that holds the page state, and differ only in
 * class id and in the peripheral handler that DispatchTo reaches. The base sets the state's key to
 * 256 wherever a state comes in: on construction, on adoption and during a restore. Each class
 * layer also has a version word of its own in the stored form, so the words must stay in place
 * even though their values are not used.
 */
#include "jobstream/pagecmd.h"

#include "config/gstate.h"
#include "config/periph.h"
#include "persist/cmdstore.h"

RW_DEFINE_COLLECTABLE(GPageStart, GPageStart::kClassId, "GPageStart")
RW_DEFINE_COLLECTABLE(GPageEnd, GPageEnd::kClassId, "GPageEnd")

namespace {

// Its result is the argument of the GCommand constructor, so the base gets a keyed state and not
// null. A given state is changed in place: one that arrives with key 7 leaves with 256.
GState* PageState(GState* state) {
  if (!state) state = new GState;
  state->SetKey(GPageCommand::kStateKey);
  return state;
}

}  // namespace

// --------------------------------------------------------------- GPageCommand

GPageCommand::GPageCommand(uint32_t key) : GCommand(PageState(nullptr), key) {}

GPageCommand::GPageCommand(GState* state, uint32_t key) : GCommand(PageState(state), key) {}

GPageCommand::~GPageCommand() = default;

void GPageCommand::AdoptState(MPersistentObject* state) {
  if (!state) return;
  // The exact class id is compared, so a class derived from GState under an id of its own is
  // turned away too.
  if (state->ClassId() != GState::kClassId) {
    MPersistentObject::DeleteIfUnheld(state);
    return;
  }
  state->SetKey(kStateKey);
  GCommand::AdoptState(state);
}

bool GPageCommand::IsKindOf(RWClassID id) const { return id == kKindId || GCommand::IsKindOf(id); }

bool GPageCommand::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // ClassId() is asked of this object, so one test serves both derived classes and a GPageStart
  // never equals a GPageEnd.
  return other && other->ClassId() == ClassId() && GCommand::IsEqualTo(other);
}

ZK_DEFINE_STORED_FIELDS(GPageCommand, GCommand)

// A version word whose value does not matter; the page state keeps its role
// whatever key was stored.
template <class Ar>
void GPageCommand::StoredFields(Ar& ar) {
  if constexpr (Ar::kReading) {
    if (GState* state = GetState()) state->SetKey(kStateKey);
  }
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
}

// ----------------------------------------------------------------- GPageStart

GPageStart::~GPageStart() = default;

// Accepts 709 here and 708 in the base, then whatever GCommand accepts.
bool GPageStart::IsKindOf(RWClassID id) const { return id == kClassId || GPageCommand::IsKindOf(id); }

uint16_t GPageStart::DispatchTo(GPeripheral* peripheral) { return peripheral->HandlePageStart(this); }

ZK_DEFINE_STORED_FIELDS(GPageStart, GPageCommand)

template <class Ar>
void GPageStart::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);  // its value does not matter
}

// ------------------------------------------------------------------- GPageEnd

GPageEnd::~GPageEnd() = default;

bool GPageEnd::IsKindOf(RWClassID id) const { return id == kClassId || GPageCommand::IsKindOf(id); }

uint16_t GPageEnd::DispatchTo(GPeripheral* peripheral) { return peripheral->HandlePageEnd(this); }

ZK_DEFINE_STORED_FIELDS(GPageEnd, GPageCommand)

template <class Ar>
void GPageEnd::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);  // its value does not matter
}
