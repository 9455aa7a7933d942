#include "jobstream/jobcmd.h"

#include "persist/cmdstore.h"
#include "config/periph.h"
#include "rw/rwstore.h"

RW_DEFINE_COLLECTABLE(GJobAbort, GJobAbort::kClassId, "GJobAbort")
RW_DEFINE_COLLECTABLE(GErrorCommand, GErrorCommand::kClassId, "GErrorCommand")
RW_DEFINE_COLLECTABLE(GNoCommand, GNoCommand::kClassId, "GNoCommand")
RW_DEFINE_COLLECTABLE(GNullCommand, GNullCommand::kClassId, "GNullCommand")

namespace {

bool SameClassAndCommandRule(const GCommand* self, const MPersistentObject* other) {
  if (other == self) return true;
  return other && other->ClassId() == self->ClassId() && self->GCommand::IsEqualTo(other);
}

GCommand* NewErrorCommand(uint16_t code, GCommand* failed) {
  return new GErrorCommand(code, failed, 0);
}

const GPipelineMakerRegistration errorCommandMaker(&NewErrorCommand);

}  // namespace

// The classes without fields of their own: the command part and a version.
#define G_SIMPLE_COMMAND_STORE(Class)                                                    \
  uint32_t Class::ContentsSize() const { return GCommand::ContentsSize() + 4; }          \
  void Class::WriteContentsToFile(RWBinaryFile& file) const {                            \
    GCommand::WriteContentsToFile(file);                                                 \
    file.WriteULong(kVersion);                                                           \
  }                                                                                      \
  void Class::WriteContentsToStream(RWOutStream& stream) const {                         \
    GCommand::WriteContentsToStream(stream);                                             \
    stream.WriteULong(kVersion);                                                         \
  }                                                                                      \
  void Class::ReadContentsFromFile(RWBinaryFile& file) {                                 \
    GCommand::ReadContentsFromFile(file);                                                \
    GReadOwnVersion(file);                                                               \
  }                                                                                      \
  void Class::ReadContentsFromStream(RWInStream& stream) {                               \
    GCommand::ReadContentsFromStream(stream);                                            \
    GReadOwnVersion(stream);                                                             \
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
  GCommandRef taken(failed_);
  failed_.Reset();
  return taken;
}

bool GErrorCommand::IsKindOf(RWClassID id) const { return id == kClassId || GCommand::IsKindOf(id); }

bool GErrorCommand::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!SameClassAndCommandRule(this, other)) return false;
  const auto* error = static_cast<const GErrorCommand*>(other);
  return code_ == error->code_ && failed_.Get() == error->failed_.Get();
}

uint32_t GErrorCommand::ContentsSize() const {
  const GCommand* failed = failed_.Get();
  return GCommand::ContentsSize() + 4 + 2 + 4 + (failed ? failed->ObjectStoredSize() : 0);
}

void GErrorCommand::WriteContentsToFile(RWBinaryFile& file) const {
  GCommand::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteUShort(code_);
  file.WriteULong(failed_ ? 1 : 0);
  if (failed_) WriteObjectPointerToFile(file, failed_.Get());
}

void GErrorCommand::WriteContentsToStream(RWOutStream& stream) const {
  GCommand::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteUShort(code_);
  stream.WriteULong(failed_ ? 1 : 0);
  if (failed_) WriteObjectPointerToStream(stream, failed_.Get());
}

template <class Source>
void GErrorCommand::ReadErrorPart(Source& source) {
  if (GRestoreStopped(source) || !ReadVersion(source, kVersion)) return;
  uint16_t code = 0;
  uint32_t present = 0;
  if (!GReadU16(source, code) || !GReadU32(source, present)) return;
  code_ = code;
  failed_.Reset();
  if (present > 1) {
    GRejectStored(source);
    return;
  }
  if (present == 0) return;
  const GRestoredMember member = GRestoreMember(source, GCommand::kKindId);
  if (member.object) failed_.Reset(static_cast<GCommand*>(member.object));
  // A present flag with the nil object behind it is not what a writer makes.
  if (!member.object && member.ok) GRejectStored(source);
}

void GErrorCommand::ReadContentsFromFile(RWBinaryFile& file) {
  GCommand::ReadContentsFromFile(file);
  ReadErrorPart(file);
}

void GErrorCommand::ReadContentsFromStream(RWInStream& stream) {
  GCommand::ReadContentsFromStream(stream);
  ReadErrorPart(stream);
}
