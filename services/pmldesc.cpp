#include "services/pmldesc.h"

#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GPMLDescriptor, GPMLDescriptor::kClassId, "GPMLDescriptor")

GPMLDescriptor::~GPMLDescriptor() = default;

bool GPMLDescriptor::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GPMLDescriptor::IsEqualTo(const MPersistentObject* other) const {
  if (!other || other->ClassId() != kClassId || !MPersistentObject::IsEqualTo(other)) return false;
  return name_.Compare(static_cast<const GPMLDescriptor*>(other)->name_) == 0;
}

int32_t GPMLDescriptor::NameLess(const GPMLDescriptor& other) const {
  return name_.Compare(other.name_) < 0 ? 1 : 0;
}

// The version word, the two length words and the id make the 16.
uint32_t GPMLDescriptor::ContentsSize() const {
  return MPersistentObject::ContentsSize() + 2 * name_.Length() + value_.Length() + 16;
}

void GPMLDescriptor::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  name_.WriteToFile(file);
  file.WriteInt(id_);
  value_.WriteToFile(file);
}

void GPMLDescriptor::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  name_.WriteToStream(stream);
  stream.WriteInt(id_);
  value_.WriteToStream(stream);
}

void GPMLDescriptor::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  name_.ReadFromFile(file);
  int32_t id = 0;
  if (!file.ReadInt(&id)) return;
  id_ = id;
  value_.ReadFromFile(file);
}

void GPMLDescriptor::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  name_.ReadFromStream(stream);
  int32_t id = 0;
  stream.ReadInt(id);
  if (!stream.IsGood()) return;
  id_ = id;
  value_.ReadFromStream(stream);
}
