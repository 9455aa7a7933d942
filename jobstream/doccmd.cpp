#include "jobstream/doccmd.h"

#include <atomic>

#include "config/gstate.h"
#include "config/periph.h"
#include "persist/cmdstore.h"

RW_DEFINE_COLLECTABLE(GDocumentStart, GDocumentStart::kClassId, "GDocumentStart")
RW_DEFINE_COLLECTABLE(GDocumentEnd, GDocumentEnd::kClassId, "GDocumentEnd")

namespace {

std::atomic<const GServicesHandleLookup*> g_lookup{nullptr};

// A given state is the document state; without one an empty one is made.
GState* DocumentState(GState* state) {
  if (!state) state = new GState;
  state->SetKey(GDocumentCommand::kStateKey);
  return state;
}

}  // namespace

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
  if (!GCommand::IsEqualTo(other) || !other->IsKindOf(kKindId)) return false;
  const auto* document = static_cast<const GDocumentCommand*>(other);
  return output_ == document->output_ && document_ == document->document_;
}

uint32_t GDocumentCommand::ContentsSize() const {
  return GCommand::ContentsSize() + 4 + 4 + 2 * document_.Length() + 4 + 2 * output_.Length();
}

void GDocumentCommand::WriteContentsToFile(RWBinaryFile& file) const {
  GCommand::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  document_.WriteToFile(file);
  output_.WriteToFile(file);
}

void GDocumentCommand::WriteContentsToStream(RWOutStream& stream) const {
  GCommand::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  document_.WriteToStream(stream);
  output_.WriteToStream(stream);
}

template <class Source>
void GDocumentCommand::ReadDocumentPart(Source& source) {
  // The document state keeps its role whatever key was stored.
  if (GState* state = GetState()) state->SetKey(kStateKey);
  if (GRestoreStopped(source) || !ReadVersion(source, kVersion)) return;
  RWWString document;
  RWWString output;
  GReadText(source, document);
  GReadText(source, output);
  if (GRestoreStopped(source)) return;
  document_ = document;
  output_ = output;
}

void GDocumentCommand::ReadContentsFromFile(RWBinaryFile& file) {
  GCommand::ReadContentsFromFile(file);
  ReadDocumentPart(file);
}

void GDocumentCommand::ReadContentsFromStream(RWInStream& stream) {
  GCommand::ReadContentsFromStream(stream);
  ReadDocumentPart(stream);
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
  return other && other->ClassId() == kClassId && GDocumentCommand::IsEqualTo(other) &&
         static_cast<const GDocumentStart*>(other)->services_ == services_;
}

uint16_t GDocumentStart::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandleDocumentStart(this);
}

uint32_t GDocumentStart::StoredHandle() const {
  const GServicesHandleLookup* lookup = g_lookup.load();
  return services_ && lookup && lookup->handleOf ? lookup->handleOf(services_) : 0;
}

uint32_t GDocumentStart::ContentsSize() const {
  return GDocumentCommand::ContentsSize() + 4 + 4 + (StoredHandle() != 0 ? 4 : 0);
}

void GDocumentStart::WriteContentsToFile(RWBinaryFile& file) const {
  GDocumentCommand::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  const uint32_t handle = StoredHandle();
  file.WriteULong(handle != 0 ? 1 : 0);
  if (handle != 0) file.WriteULong(handle);
}

void GDocumentStart::WriteContentsToStream(RWOutStream& stream) const {
  GDocumentCommand::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  const uint32_t handle = StoredHandle();
  stream.WriteULong(handle != 0 ? 1 : 0);
  if (handle != 0) stream.WriteULong(handle);
}

template <class Source>
void GDocumentStart::ReadStartPart(Source& source) {
  if (GRestoreStopped(source) || !ReadVersion(source, kVersion)) return;
  uint32_t present = 0;
  if (!GReadU32(source, present)) return;
  services_ = nullptr;
  if (present > 1) {
    GRejectStored(source);
    return;
  }
  if (present == 0) return;
  uint32_t handle = 0;
  if (!GReadU32(source, handle)) return;
  const GServicesHandleLookup* lookup = g_lookup.load();
  // An unknown handle restores no services.
  if (lookup && lookup->servicesOf && handle != 0) services_ = lookup->servicesOf(handle);
}

void GDocumentStart::ReadContentsFromFile(RWBinaryFile& file) {
  GDocumentCommand::ReadContentsFromFile(file);
  ReadStartPart(file);
}

void GDocumentStart::ReadContentsFromStream(RWInStream& stream) {
  GDocumentCommand::ReadContentsFromStream(stream);
  ReadStartPart(stream);
}

// --------------------------------------------------------------- GDocumentEnd

GDocumentEnd::~GDocumentEnd() = default;

bool GDocumentEnd::IsKindOf(RWClassID id) const {
  return id == kClassId || GDocumentCommand::IsKindOf(id);
}

bool GDocumentEnd::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  return other && other->ClassId() == kClassId && GDocumentCommand::IsEqualTo(other);
}

uint16_t GDocumentEnd::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandleDocumentEnd(this);
}

uint32_t GDocumentEnd::ContentsSize() const { return GDocumentCommand::ContentsSize() + 4; }

void GDocumentEnd::WriteContentsToFile(RWBinaryFile& file) const {
  GDocumentCommand::WriteContentsToFile(file);
  file.WriteULong(kVersion);
}

void GDocumentEnd::WriteContentsToStream(RWOutStream& stream) const {
  GDocumentCommand::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
}

void GDocumentEnd::ReadContentsFromFile(RWBinaryFile& file) {
  GDocumentCommand::ReadContentsFromFile(file);
  if (!GRestoreStopped(file)) ReadVersion(file, kVersion);
}

void GDocumentEnd::ReadContentsFromStream(RWInStream& stream) {
  GDocumentCommand::ReadContentsFromStream(stream);
  if (!GRestoreStopped(stream)) ReadVersion(stream, kVersion);
}
