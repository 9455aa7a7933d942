#include "jobstream/passthru.h"

#include <cstring>
#include <memory>
#include <new>

#include "persist/cmdstore.h"
#include "config/periph.h"

RW_DEFINE_COLLECTABLE(GPassThroughCommand, GPassThroughCommand::kClassId, "GPassThroughCommand")
RW_DEFINE_COLLECTABLE(GDownloadHeaderCommand, GDownloadHeaderCommand::kClassId,
                      "GDownloadHeaderCommand")

namespace {

bool ReadBytes(RWBinaryFile& file, uint8_t* bytes, uint16_t length) {
  return file.ReadChars(reinterpret_cast<char*>(bytes), length);
}

bool ReadBytes(RWInStream& stream, uint8_t* bytes, uint16_t length) {
  // A stream that knows what is left never makes the buffer wait for more.
  const int64_t available = stream.BytesAvailable();
  if (available >= 0 && available < length) {
    stream.AddState(RW_FAIL | RW_EOF);
    return false;
  }
  stream.ReadUChars(bytes, length);
  return !stream.HasFailed();
}

}  // namespace

// -------------------------------------------------------- GPassThroughCommand

GPassThroughCommand::GPassThroughCommand(const uint8_t* data, uint16_t length, uint16_t language,
                                         uint32_t key)
    : GCommand(key), data_(data), length_(data ? length : 0), language_(language) {}

GPassThroughCommand::GPassThroughCommand(const GPassThroughCommand& other)
    : GCommand(other), data_(other.data_), length_(other.length_), language_(other.language_) {}

GPassThroughCommand::~GPassThroughCommand() { FreeData(); }

void GPassThroughCommand::FreeData() {
  if (owned_) delete[] data_;
  data_ = nullptr;
  owned_ = 0;
}

int32_t GPassThroughCommand::CopyData() {
  // Nothing to own without bytes.
  if (owned_ || !data_ || length_ == 0) return 1;
  auto* copy = new (std::nothrow) uint8_t[length_];
  if (!copy) return 0;
  std::memcpy(copy, data_, length_);
  data_ = copy;
  owned_ = 1;
  return 1;
}

uint16_t GPassThroughCommand::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandlePassThrough(this);
}

bool GPassThroughCommand::IsKindOf(RWClassID id) const {
  return id == kClassId || GCommand::IsKindOf(id);
}

bool GPassThroughCommand::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !GCommand::IsEqualTo(other)) return false;
  const auto* pass = static_cast<const GPassThroughCommand*>(other);
  if (length_ != pass->length_ || language_ != pass->language_ || owned_ != pass->owned_) {
    return false;
  }
  if (data_ == pass->data_) return true;
  if (!data_ || !pass->data_) return false;
  return std::memcmp(data_, pass->data_, length_) == 0;
}

uint32_t GPassThroughCommand::ContentsSize() const {
  return GCommand::ContentsSize() + 4 + 2 + 2 + (data_ ? length_ : 0);
}

void GPassThroughCommand::WriteContentsToFile(RWBinaryFile& file) const {
  GCommand::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteUShort(data_ ? length_ : 0);
  file.WriteUShort(language_);
  if (data_ && length_) file.WriteChars(reinterpret_cast<const char*>(data_), length_);
}

void GPassThroughCommand::WriteContentsToStream(RWOutStream& stream) const {
  GCommand::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteUShort(data_ ? length_ : 0);
  stream.WriteUShort(language_);
  if (data_ && length_) stream.WriteUChars(data_, length_);
}

template <class Source>
void GPassThroughCommand::ReadPassThroughPart(Source& source) {
  if (GRestoreStopped(source) || !ReadVersion(source, kVersion)) return;
  FreeData();
  length_ = 0;
  uint16_t length = 0;
  uint16_t language = 0;
  if (!GReadU16(source, length) || !GReadU16(source, language)) return;
  language_ = language;
  if (length == 0) return;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
  if (!bytes) {
    GFailRestore(source);
    return;
  }
  if (!ReadBytes(source, bytes.get(), length)) {
    GFailRestore(source);
    return;
  }
  data_ = bytes.release();
  length_ = length;
  owned_ = 1;
}

void GPassThroughCommand::ReadContentsFromFile(RWBinaryFile& file) {
  GCommand::ReadContentsFromFile(file);
  ReadPassThroughPart(file);
}

void GPassThroughCommand::ReadContentsFromStream(RWInStream& stream) {
  GCommand::ReadContentsFromStream(stream);
  ReadPassThroughPart(stream);
}

// ----------------------------------------------------- GDownloadHeaderCommand

GDownloadHeaderCommand::~GDownloadHeaderCommand() = default;

uint16_t GDownloadHeaderCommand::DispatchTo(GPeripheral* peripheral) {
  return peripheral->HandleDownloadHeader(this);
}

bool GDownloadHeaderCommand::IsKindOf(RWClassID id) const {
  return id == kClassId || GCommand::IsKindOf(id);
}

bool GDownloadHeaderCommand::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  return other && other->ClassId() == kClassId && GCommand::IsEqualTo(other) &&
         static_cast<const GDownloadHeaderCommand*>(other)->kind_ == kind_;
}

uint32_t GDownloadHeaderCommand::ContentsSize() const { return GCommand::ContentsSize() + 4 + 4; }

void GDownloadHeaderCommand::WriteContentsToFile(RWBinaryFile& file) const {
  GCommand::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteULong(kind_);
}

void GDownloadHeaderCommand::WriteContentsToStream(RWOutStream& stream) const {
  GCommand::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteULong(kind_);
}

void GDownloadHeaderCommand::ReadContentsFromFile(RWBinaryFile& file) {
  GCommand::ReadContentsFromFile(file);
  uint32_t kind = 0;
  if (!GRestoreStopped(file) && ReadVersion(file, kVersion) && GReadU32(file, kind)) kind_ = kind;
}

void GDownloadHeaderCommand::ReadContentsFromStream(RWInStream& stream) {
  GCommand::ReadContentsFromStream(stream);
  uint32_t kind = 0;
  if (!GRestoreStopped(stream) && ReadVersion(stream, kVersion) && GReadU32(stream, kind)) {
    kind_ = kind;
  }
}
