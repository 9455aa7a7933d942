#include "jobstream/pagecmd.h"

#include "config/gstate.h"
#include "persist/cmdstore.h"
#include "config/periph.h"

RW_DEFINE_COLLECTABLE(GPageStart, GPageStart::kClassId, "GPageStart")
RW_DEFINE_COLLECTABLE(GPageEnd, GPageEnd::kClassId, "GPageEnd")

namespace {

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
  return other && other->ClassId() == ClassId() && GCommand::IsEqualTo(other);
}

uint32_t GPageCommand::ContentsSize() const { return GCommand::ContentsSize() + 4; }

void GPageCommand::WriteContentsToFile(RWBinaryFile& file) const {
  GCommand::WriteContentsToFile(file);
  file.WriteULong(kVersion);
}

void GPageCommand::WriteContentsToStream(RWOutStream& stream) const {
  GCommand::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
}

void GPageCommand::ReadContentsFromFile(RWBinaryFile& file) {
  GCommand::ReadContentsFromFile(file);
  if (GState* state = GetState()) state->SetKey(kStateKey);
  GReadOwnVersion(file);
}

void GPageCommand::ReadContentsFromStream(RWInStream& stream) {
  GCommand::ReadContentsFromStream(stream);
  if (GState* state = GetState()) state->SetKey(kStateKey);
  GReadOwnVersion(stream);
}

// ----------------------------------------------------------------- GPageStart

GPageStart::~GPageStart() = default;

bool GPageStart::IsKindOf(RWClassID id) const { return id == kClassId || GPageCommand::IsKindOf(id); }

uint16_t GPageStart::DispatchTo(GPeripheral* peripheral) { return peripheral->HandlePageStart(this); }

uint32_t GPageStart::ContentsSize() const { return GPageCommand::ContentsSize() + 4; }

void GPageStart::WriteContentsToFile(RWBinaryFile& file) const {
  GPageCommand::WriteContentsToFile(file);
  file.WriteULong(kVersion);
}

void GPageStart::WriteContentsToStream(RWOutStream& stream) const {
  GPageCommand::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
}

void GPageStart::ReadContentsFromFile(RWBinaryFile& file) {
  GPageCommand::ReadContentsFromFile(file);
  GReadOwnVersion(file);
}

void GPageStart::ReadContentsFromStream(RWInStream& stream) {
  GPageCommand::ReadContentsFromStream(stream);
  GReadOwnVersion(stream);
}

// ------------------------------------------------------------------- GPageEnd

GPageEnd::~GPageEnd() = default;

bool GPageEnd::IsKindOf(RWClassID id) const { return id == kClassId || GPageCommand::IsKindOf(id); }

uint16_t GPageEnd::DispatchTo(GPeripheral* peripheral) { return peripheral->HandlePageEnd(this); }

uint32_t GPageEnd::ContentsSize() const { return GPageCommand::ContentsSize() + 4; }

void GPageEnd::WriteContentsToFile(RWBinaryFile& file) const {
  GPageCommand::WriteContentsToFile(file);
  file.WriteULong(kVersion);
}

void GPageEnd::WriteContentsToStream(RWOutStream& stream) const {
  GPageCommand::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
}

void GPageEnd::ReadContentsFromFile(RWBinaryFile& file) {
  GPageCommand::ReadContentsFromFile(file);
  GReadOwnVersion(file);
}

void GPageEnd::ReadContentsFromStream(RWInStream& stream) {
  GPageCommand::ReadContentsFromStream(stream);
  GReadOwnVersion(stream);
}
