#include "persist/resmap.h"

#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GResourceMapping, GResourceMapping::kClassId, "GResourceMapping")
RW_DEFINE_COLLECTABLE(GResourceMappingList, GResourceMappingList::kClassId, "GResourceMappingList")

// ------------------------------------------------------------- mapping

GResourceMapping::GResourceMapping(uint32_t id, uint16_t mappedCode, int16_t sourceCode,
                                   uint32_t key)
    : MPersistentObject(key), id_(id), mapped_code_(mappedCode), source_code_(sourceCode) {}

bool GResourceMapping::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GResourceMapping::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* mapping = dynamic_cast<const GResourceMapping*>(other);
  return mapping && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         id_ == mapping->id_ && mapped_code_ == mapping->mapped_code_ &&
         source_code_ == mapping->source_code_;
}

uint32_t GResourceMapping::ContentsSize() const { return MPersistentObject::ContentsSize() + 4 + 8; }

void GResourceMapping::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteULong(id_);
  file.WriteUShort(mapped_code_);
  file.WriteShort(source_code_);
}

void GResourceMapping::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteULong(id_);
  stream.WriteUShort(mapped_code_);
  stream.WriteShort(source_code_);
}

void GResourceMapping::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  uint32_t id = 0;
  uint16_t mapped = 0;
  int16_t source = 0;
  if (!file.ReadULong(&id)) return;
  id_ = id;
  if (!file.ReadUShort(&mapped)) return;
  mapped_code_ = mapped;
  if (file.ReadShort(&source)) source_code_ = source;
}

void GResourceMapping::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  uint32_t id = 0;
  uint16_t mapped = 0;
  int16_t source = 0;
  stream.ReadULong(id);
  if (stream.HasFailed()) return;
  id_ = id;
  stream.ReadUShort(mapped);
  if (stream.HasFailed()) return;
  mapped_code_ = mapped;
  stream.ReadShort(source);
  if (!stream.HasFailed()) source_code_ = source;
}

// ---------------------------------------------------------------- list

bool GResourceMappingList::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentComposite::IsKindOf(id);
}

void GResourceMappingList::Add(MPersistentObject*) {}

MPersistentObject* GResourceMappingList::DeepCopy() const {
  auto* copy = new GResourceMappingList(GetKey());
  const GCountedPtrVector& children = Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    const auto* mapping = dynamic_cast<const GResourceMapping*>(children.TargetAt(i));
    if (!mapping) continue;
    // Held for the call: a refused copy is deleted when this drops.
    const GObjectRef twin(new GResourceMapping(*mapping));
    copy->AddMapping(static_cast<GResourceMapping*>(twin.Get()));
  }
  return copy;
}

template <class Test>
int32_t GResourceMappingList::IndexOf(Test test) const {
  const GCountedPtrVector& children = Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    const auto* mapping = dynamic_cast<const GResourceMapping*>(children.TargetAt(i));
    if (mapping && test(*mapping)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t GResourceMappingList::AddMapping(GResourceMapping* mapping) {
  if (!mapping) return 0;
  if (FindBySourceCode(mapping->GetSourceCode()) || FindById(mapping->GetId())) return 0;
  const uint32_t before = GetChildCount();
  AppendChild(mapping);
  return GetChildCount() > before ? 1 : 0;
}

GResourceMapping* GResourceMappingList::FindByMappedCode(uint16_t code) const {
  const int32_t i = IndexOf([code](const GResourceMapping& m) { return m.GetMappedCode() == code; });
  return i < 0 ? nullptr : static_cast<GResourceMapping*>(Children().TargetAt(static_cast<uint32_t>(i)));
}

GResourceMapping* GResourceMappingList::FindBySourceCode(int16_t code) const {
  const int32_t i = IndexOf([code](const GResourceMapping& m) { return m.GetSourceCode() == code; });
  return i < 0 ? nullptr : static_cast<GResourceMapping*>(Children().TargetAt(static_cast<uint32_t>(i)));
}

GResourceMapping* GResourceMappingList::FindById(uint32_t id) const {
  const int32_t i = IndexOf([id](const GResourceMapping& m) { return m.GetId() == id; });
  return i < 0 ? nullptr : static_cast<GResourceMapping*>(Children().TargetAt(static_cast<uint32_t>(i)));
}

MPersistentObject* GResourceMappingList::RemoveByMappedCode(uint16_t code) {
  const int32_t i = IndexOf([code](const GResourceMapping& m) { return m.GetMappedCode() == code; });
  return i < 0 ? nullptr : TakeChildAt(static_cast<uint32_t>(i));
}

MPersistentObject* GResourceMappingList::RemoveBySourceCode(int16_t code) {
  const int32_t i = IndexOf([code](const GResourceMapping& m) { return m.GetSourceCode() == code; });
  return i < 0 ? nullptr : TakeChildAt(static_cast<uint32_t>(i));
}

MPersistentObject* GResourceMappingList::RemoveById(uint32_t id) {
  const int32_t i = IndexOf([id](const GResourceMapping& m) { return m.GetId() == id; });
  return i < 0 ? nullptr : TakeChildAt(static_cast<uint32_t>(i));
}

uint32_t GResourceMappingList::ContentsSize() const {
  return MPersistentComposite::ContentsSize() + 4;
}

void GResourceMappingList::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentComposite::WriteContentsToFile(file);
  file.WriteULong(kVersion);
}

void GResourceMappingList::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentComposite::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
}

void GResourceMappingList::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentComposite::ReadContentsFromFile(file);
  ReadVersion(file, kVersion);  // nothing follows it
}

void GResourceMappingList::ReadContentsFromStream(RWInStream& stream) {
  MPersistentComposite::ReadContentsFromStream(stream);
  ReadVersion(stream, kVersion);
}
