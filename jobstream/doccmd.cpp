/*
 * Builds, compares, dispatches and stores the commands that mark document boundaries in a job. The
 * shared base keeps the names, the state and a borrowed channel; each concrete class adds its
 * class id, a peripheral handler to call and its own version step in the stream. A document start
 * also carries driver services, which are written as a handle and looked up again on reading
 * through one process-wide table. That table has to be installed before a start is stored or read,
 * or its services are dropped.
 */
#include "jobstream/doccmd.h"

#include <atomic>

#include "config/gstate.h"
#include "config/periph.h"
#include "persist/cmdstore.h"

RW_DEFINE_COLLECTABLE(GDocumentStart, GDocumentStart::kClassId, "GDocumentStart")
RW_DEFINE_COLLECTABLE(GDocumentEnd, GDocumentEnd::kClassId, "GDocumentEnd")

namespace {

// Borrowed table shared by every document start. Readers load it once into a local, so the null
// checks and the call see the same table even if another thread replaces it.
std::atomic<const GServicesHandleLookup*> g_lookup{nullptr};

// A given state is the document state; without one an empty one is made.
GState* DocumentState(GState* state) {
  if (!state) state = new GState;
  // The key is changed on the caller's own object, not on a copy, so anyone else holding that
  // state sees key 246 too.
  state->SetKey(GDocumentCommand::kStateKey);
  return state;
}

}  // namespace

// Keeps the pointer, not a copy: the table must stay valid as long as a start may be stored or
// read. Null uninstalls it.
void GSetServicesHandleLookup(const GServicesHandleLookup* lookup) { g_lookup.store(lookup); }

// ----------------------------------------------------------- GDocumentCommand

GDocumentCommand::GDocumentCommand(uint32_t key) : GCommand(DocumentState(nullptr), key) {}

GDocumentCommand::GDocumentCommand(GState* state, uint32_t key)
    : GCommand(DocumentState(state), key) {}

GDocumentCommand::GDocumentCommand(const RWWString& document, const RWWString& output,
                                   uint32_t key)
    : GCommand(DocumentState(nullptr), key), document_(document), output_(output) {}

GDocumentCommand::GDocumentCommand(const RWWString& document, const RWWString& output,
                                   GState* state, uint32_t key)
    : GCommand(DocumentState(state), key), document_(document), output_(output) {}

GDocumentCommand::~GDocumentCommand() = default;  // the channel is not ours

GOutputChannel* GDocumentCommand::TakeChannel() {
  GOutputChannel* channel = channel_;
  channel_ = nullptr;
  return channel;
}

void GDocumentCommand::AdoptState(MPersistentObject* state) {
  if (!state) return;
  // The class id must match exactly, so an object whose class derives from GState under another id
  // is turned away too.
  if (state->ClassId() != GState::kClassId) {
    MPersistentObject::DeleteIfUnheld(state);
    return;
  }
  state->SetKey(kStateKey);
  GCommand::AdoptState(state);
}

bool GDocumentCommand::IsKindOf(RWClassID id) const { return id == kKindId || GCommand::IsKindOf(id); }

bool GDocumentCommand::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The base comparison runs first and must reject null, because other is dereferenced right after
  // it. The channel takes no part in equality.
  if (!GCommand::IsEqualTo(other) || !other->IsKindOf(kKindId)) return false;
  const auto* document = static_cast<const GDocumentCommand*>(other);
  return output_ == document->output_ && document_ == document->document_;
}

ZK_DEFINE_STORED_FIELDS(GDocumentCommand, GCommand)

template <class Ar>
void GDocumentCommand::StoredFields(Ar& ar) {
  if constexpr (Ar::kReading) {
    // The document state keeps its role whatever key was stored.
    if (GState* state = GetState()) state->SetKey(kStateKey);
  }
  // The channel is not part of the stream, and reading leaves channel_ as it was.
  if (ar.Version(kVersion)) ar(document_, output_);
}

// ------------------------------------------------------------- GDocumentStart

GDocumentStart::GDocumentStart(uint32_t key) : GDocumentCommand(key) {}

GDocumentStart::GDocumentStart(const RWWString& document, const RWWString& output,
                               GDriverServices* services, uint32_t key)
    : GDocumentCommand(document, output, key), services_(services) {}

GDocumentStart::GDocumentStart(const RWWString& document, const RWWString& output,
                               GDriverServices* services, GState* state, uint32_t key)
    : GDocumentCommand(document, output, state, key), services_(services) {}

GDocumentStart::~GDocumentStart() = default;

bool GDocumentStart::IsKindOf(RWClassID id) const {
  return id == kClassId || GDocumentCommand::IsKindOf(id);
}

bool GDocumentStart::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // Services are compared by address, so two starts with the same names but different services
  // objects differ.
  return other && other->ClassId() == kClassId && GDocumentCommand::IsEqualTo(other) &&
         static_cast<const GDocumentStart*>(other)->services_ == services_;
}

// Second half of a double dispatch: the command's class picks the handler, the peripheral's class
// picks its body, and the handler's code goes back unchanged.
uint16_t GDocumentStart::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandleDocumentStart(this);
}

uint32_t GDocumentStart::StoredHandle() const {
  const GServicesHandleLookup* lookup = g_lookup.load();
  return services_ && lookup && lookup->handleOf ? lookup->handleOf(services_) : 0;
}

ZK_DEFINE_STORED_FIELDS(GDocumentStart, GDocumentCommand)

// A flag, then the services' handle when there are services the handle
// lookup knows.
template <class Ar>
void GDocumentStart::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  uint32_t handle = 0;
  if constexpr (!Ar::kReading) handle = StoredHandle();
  // The flag follows the handle, not services_: a start with handle 7 writes 1 then 7, while
  // services unknown to the lookup write just 0.
  uint32_t present = handle != 0 ? 1 : 0;
  if (!ar(present)) return;
  if constexpr (Ar::kReading) {
    // Cleared before the flag is judged, so a refused flag or a failed handle read leaves no
    // services rather than stale ones.
    services_ = nullptr;
    // Only 0 and 1 are valid; a flag of 2, say, refuses the stream.
    if (present > 1) {
      ar.Refuse(RWMSG_REF);
      return;
    }
  }
  if (present == 0 || !ar(handle)) return;
  if constexpr (Ar::kReading) {
    const GServicesHandleLookup* lookup = g_lookup.load();
    // An unknown handle restores no services.
    if (lookup && lookup->servicesOf && handle != 0) services_ = lookup->servicesOf(handle);
  }
}

// --------------------------------------------------------------- GDocumentEnd

GDocumentEnd::~GDocumentEnd() = default;

bool GDocumentEnd::IsKindOf(RWClassID id) const {
  return id == kClassId || GDocumentCommand::IsKindOf(id);
}

bool GDocumentEnd::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The exact class id keeps an end from equalling another document command with the same names
  // and state.
  return other && other->ClassId() == kClassId && GDocumentCommand::IsEqualTo(other);
}

uint16_t GDocumentEnd::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandleDocumentEnd(this);
}

ZK_DEFINE_STORED_FIELDS(GDocumentEnd, GDocumentCommand)

template <class Ar>
void GDocumentEnd::StoredFields(Ar& ar) {
  ar.Version(kVersion);  // nothing follows it
}

// ---------------------------------------------------- GManualDuplexFirstHalf

RW_DEFINE_COLLECTABLE(GManualDuplexFirstHalf, GManualDuplexFirstHalf::kClassId,
                      "GManualDuplexFirstHalf")

GManualDuplexFirstHalf::~GManualDuplexFirstHalf() = default;

bool GManualDuplexFirstHalf::IsKindOf(RWClassID id) const {
  return id == kClassId || GDocumentCommand::IsKindOf(id);
}

bool GManualDuplexFirstHalf::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  return other && other->ClassId() == kClassId && GDocumentCommand::IsEqualTo(other);
}

uint16_t GManualDuplexFirstHalf::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandleManualDuplexFirstHalf(this);
}

ZK_DEFINE_STORED_FIELDS(GManualDuplexFirstHalf, GDocumentCommand)

template <class Ar>
void GManualDuplexFirstHalf::StoredFields(Ar& ar) {
  // The answer can be ignored because no field depends on it; a field added here would have to be
  // guarded by it, as in GDocumentCommand.
  ar.Version(kVersion);
}
