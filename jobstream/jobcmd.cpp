/*
 * Implements the small job commands. The ones without fields get storing, kind test and equality
 * from one macro, while GErrorCommand adds a code and a counted hold on the failed command, stored
 * as code, flag and optional object. Abort and error commands reach the back end through their own
 * handlers, and a static registration supplies the function that makes error commands.
 */
#include "jobstream/jobcmd.h"

#include "config/periph.h"
#include "persist/cmdstore.h"
#include "rw/rwstore.h"

RW_DEFINE_COLLECTABLE(GJobAbort, GJobAbort::kClassId, "GJobAbort")
RW_DEFINE_COLLECTABLE(GErrorCommand, GErrorCommand::kClassId, "GErrorCommand")
RW_DEFINE_COLLECTABLE(GNoCommand, GNoCommand::kClassId, "GNoCommand")
RW_DEFINE_COLLECTABLE(GNullCommand, GNullCommand::kClassId, "GNullCommand")

namespace {

bool SameClassAndCommandRule(const GCommand* self, const MPersistentObject* other) {
  if (other == self) return true;
  // The qualified call skips virtual dispatch. A plain IsEqualTo would land in the class's own
  // override, which calls this helper again without end.
  return other && other->ClassId() == self->ClassId() && self->GCommand::IsEqualTo(other);
}

GCommand* NewErrorCommand(uint16_t code, GCommand* failed) {
  return new GErrorCommand(code, failed, 0);
}

// Constructed during static initialisation; nothing calls NewErrorCommand by name.
const GPipelineMakerRegistration errorCommandMaker(&NewErrorCommand);

}  // namespace

// The classes without fields of their own: the command part and a version
// word whose value does not matter.
#define G_SIMPLE_COMMAND_STORE(Class)                                                    \
  ZK_DEFINE_STORED_FIELDS(Class, GCommand)                                               \
  template <class Ar>                                                                    \
  void Class::StoredFields(Ar& ar) {                                                     \
    uint32_t version = 0;                                                                \
    ar.VersionWord(kVersion, version);                                                   \
  }                                                                                      \
  bool Class::IsKindOf(RWClassID id) const { return id == kClassId || GCommand::IsKindOf(id); } \
  bool Class::IsEqualTo(const MPersistentObject* other) const {                          \
    return SameClassAndCommandRule(this, other);                                         \
  }

G_SIMPLE_COMMAND_STORE(GJobAbort)
G_SIMPLE_COMMAND_STORE(GNoCommand)
G_SIMPLE_COMMAND_STORE(GNullCommand)

#undef G_SIMPLE_COMMAND_STORE

// ------------------------------------------------------------------ GJobAbort

GJobAbort::~GJobAbort() = default;

uint16_t GJobAbort::DispatchTo(GPeripheral* peripheral) { return peripheral->HandleJobAbort(this); }

// ----------------------------------------------------------------- GNoCommand

GNoCommand::~GNoCommand() = default;

// Nothing reaches the base class, so the command stays without a state.
void GNoCommand::AdoptState(MPersistentObject* state) { MPersistentObject::DeleteIfUnheld(state); }

// --------------------------------------------------------------- GNullCommand

GNullCommand::~GNullCommand() = default;

// -------------------------------------------------------------- GErrorCommand

GErrorCommand::GErrorCommand(uint16_t code, GCommand* failed, uint32_t key)
    : GCommand(key), code_(code), failed_(failed) {}

GErrorCommand::~GErrorCommand() = default;

uint16_t GErrorCommand::DispatchTo(GPeripheral* peripheral) { return peripheral->HandleError(this); }

uint16_t GErrorCommand::ExchangeErrorCode(uint16_t code) {
  const uint16_t previous = code_;
  code_ = code;
  return previous;
}

GCommandRef GErrorCommand::TakeFailedCommand() {
  // The second hold is taken before the member lets go, so the command keeps at least one holder
  // throughout.
  GCommandRef taken(failed_);
  failed_.Reset();
  return taken;
}

bool GErrorCommand::IsKindOf(RWClassID id) const { return id == kClassId || GCommand::IsKindOf(id); }

bool GErrorCommand::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!SameClassAndCommandRule(this, other)) return false;
  const auto* error = static_cast<const GErrorCommand*>(other);
  // The failed commands are compared by address: two errors holding equal but separate commands
  // are not equal.
  return code_ == error->code_ && failed_.Get() == error->failed_.Get();
}

ZK_DEFINE_STORED_FIELDS(GErrorCommand, GCommand)

// The code, a flag, and the failed command when there is one.
template <class Ar>
void GErrorCommand::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // Meaningful when writing; a reader overwrites it with the stored flag on the next line.
  uint32_t present = failed_ ? 1 : 0;
  if (!ar(code_, present)) return;
  if constexpr (Ar::kReading) {
    // Dropped before anything can be refused, so a failed restore does not leave the earlier
    // command behind.
    failed_.Reset();
    // A writer stores 0 or 1, so a larger flag marks bad data.
    if (present > 1) {
      ar.Refuse(RWMSG_REF);
      return;
    }
    if (present == 0) return;
    // Asking for the command kind is what allows the cast to GCommand below.
    const GRestoredMember member = ar.Member(GCommand::kKindId);
    if (member.object) failed_.Reset(static_cast<GCommand*>(member.object));
    // A present flag with the nil object behind it is not what a writer makes.
    if (!member.object && member.ok) ar.Refuse(RWMSG_REF);
  } else {
    if (failed_) ar.Object(failed_.Get());
  }
}
