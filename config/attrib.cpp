#include "config/attrib.h"

#include "persist/countptr.h"
#include "rw/bfile.h"
#include "rw/vstream.h"

namespace {
constexpr uint32_t kAttributeVersion = 1;
constexpr uint32_t kKeyedVersion = 1;
}  // namespace

// ---------------------------------------------------------------- GAttribute

GAttribute::~GAttribute() = default;

bool GAttribute::IsKindOf(RWClassID id) const {
  return id == kKindId || MPersistentObject::IsKindOf(id);
}

GCompositeIterator* GAttribute::CreateIterator() { return new GNullIterator; }

void GAttribute::MergeFrom(GAttribute* other) {
  if (!other || other == this || !IsNotEqualTo(other)) return;
  MPersistentObject::operator=(*other);
  pending_ = other->pending_;
}

uint32_t GAttribute::ContentsSize() const { return MPersistentObject::ContentsSize() + 8; }

void GAttribute::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kAttributeVersion);
  file.WriteLong(pending_);
}

void GAttribute::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kAttributeVersion);
  stream.WriteLong(pending_);
}

void GAttribute::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kAttributeVersion)) return;
  int32_t pending = 0;
  if (file.ReadLong(&pending)) pending_ = pending;
}

void GAttribute::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kAttributeVersion)) return;
  int32_t pending = 0;
  stream.ReadLong(pending);
  if (!stream.HasFailed()) pending_ = pending;
}

// ----------------------------------------------------------- GKeyedAttribute

GKeyedAttribute::~GKeyedAttribute() = default;

bool GKeyedAttribute::IsKindOf(RWClassID id) const {
  return id == kKindId || GAttribute::IsKindOf(id);
}

bool GKeyedAttribute::IsEqualTo(const MPersistentObject* other) const {
  return other && GetKey() == other->GetKey();
}

uint32_t GKeyedAttribute::ContentsSize() const { return GAttribute::ContentsSize() + 4; }

void GKeyedAttribute::WriteContentsToFile(RWBinaryFile& file) const {
  GAttribute::WriteContentsToFile(file);
  file.WriteULong(kKeyedVersion);
}

void GKeyedAttribute::WriteContentsToStream(RWOutStream& stream) const {
  GAttribute::WriteContentsToStream(stream);
  stream.WriteULong(kKeyedVersion);
}

// The version is read and not compared: nothing of this class follows it.
void GKeyedAttribute::ReadContentsFromFile(RWBinaryFile& file) {
  GAttribute::ReadContentsFromFile(file);
  ReadVersion(file, kKeyedVersion);
}

void GKeyedAttribute::ReadContentsFromStream(RWInStream& stream) {
  GAttribute::ReadContentsFromStream(stream);
  ReadVersion(stream, kKeyedVersion);
}
