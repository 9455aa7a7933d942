/*
 * Carries raw bytes, or a request for a header, to the matching handler of a peripheral, and saves
 * and restores both kinds of command. The owned_ flag decides who frees the bytes: constructors
 * leave them borrowed, while CopyData and a restore give the command a buffer of its own. Borrowed
 * bytes must stay alive until CopyData has succeeded or the command no longer uses them.
 */
#include "jobstream/passthru.h"

#include <cstring>
#include <memory>
#include <new>

#include "config/periph.h"
#include "persist/cmdstore.h"

RW_DEFINE_COLLECTABLE(GPassThroughCommand, GPassThroughCommand::kClassId, "GPassThroughCommand")
RW_DEFINE_COLLECTABLE(GDownloadHeaderCommand, GDownloadHeaderCommand::kClassId,
                      "GDownloadHeaderCommand")

namespace {

// A stream short of a block is also at its end.
void MarkShort(RWBinaryFile&) {}
void MarkShort(RWInStream& stream) { stream.AddState(RW_EOF); }

}  // namespace

// -------------------------------------------------------- GPassThroughCommand

GPassThroughCommand::GPassThroughCommand(const uint8_t* data, uint16_t length, uint16_t language,
                                         uint32_t key)
    : GCommand(key), data_(data), length_(data ? length : 0), language_(language) {}

// owned_ is not copied and stays 0, so a copy of an owning command borrows from it and needs
// CopyData before the source goes away. Copying the flag as well would free one buffer twice.
GPassThroughCommand::GPassThroughCommand(const GPassThroughCommand& other)
    : GCommand(other), data_(other.data_), length_(other.length_), language_(other.language_) {}

GPassThroughCommand::~GPassThroughCommand() { FreeData(); }

// Leaves length_ alone, so a caller that goes on using the command must reset it, as the restore
// does.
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
  // The borrowed buffer is let go of but not freed, since it belongs to someone else.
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
  // Ownership counts too: a borrowed command with owned_ 0 and its restored twin with owned_ 1
  // compare unequal even when their bytes agree.
  if (length_ != pass->length_ || language_ != pass->language_ || owned_ != pass->owned_) {
    return false;
  }
  if (data_ == pass->data_) return true;
  if (!data_ || !pass->data_) return false;
  return std::memcmp(data_, pass->data_, length_) == 0;
}

ZK_DEFINE_STORED_FIELDS(GPassThroughCommand, GCommand)

// Restored bytes are owned; a short block fails the restore.
template <class Ar>
void GPassThroughCommand::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    // Emptied first, so each early return below leaves a command with no bytes and length 0.
    FreeData();
    length_ = 0;
    uint16_t length = 0;
    if (!ar(length, language_) || length == 0) return;
    // A source that knows what is left never makes the buffer wait for more.
    if (!ar.Fits(length)) {
      MarkShort(ar.Target());
      ar.Stop();
      return;
    }
    // Held locally until the whole block is in: a failed read frees it, and length_ is set only
    // once there are bytes behind it.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
    if (!bytes || !ar.Bytes(bytes.get(), length)) {
      ar.Stop();
      return;
    }
    data_ = bytes.release();
    length_ = length;
    owned_ = 1;
  } else {
    uint16_t length = data_ ? length_ : 0;
    ar(length, language_);
    ar.Bytes(data_, length);
  }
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

ZK_DEFINE_STORED_FIELDS(GDownloadHeaderCommand, GCommand)

template <class Ar>
void GDownloadHeaderCommand::StoredFields(Ar& ar) {
  // The && skips the kind when the version is refused, so kind_ then keeps its value.
  ar.Version(kVersion) && ar(kind_);
}
