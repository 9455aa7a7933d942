#include "persist/passoc.h"

#include "persist/prestore.h"
#include "rw/bfile.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(MPersistentAssociation, MPersistentAssociation::kClassId,
                      "MPersistentAssociation")
RW_DEFINE_COLLECTABLE(MAssociationList, MAssociationList::kClassId, "MAssociationList")

namespace {

MPersistentObject* ClonePersistent(const MPersistentObject* object) {
  if (!object) return nullptr;
  RWCollectable* copy = object->Clone();
  MPersistentObject* result = AsPersistent(copy);
  if (!result) delete copy;
  return result;
}

uint32_t StoredSize(const MPersistentObject* object) {
  return object ? object->ObjectStoredSize() : NilCollectable.ObjectStoredSize();
}

bool SameObjects(const MPersistentObject* a, const MPersistentObject* b) {
  if (!a || !b) return a == b;
  return a == b || a->IsEqualTo(b);
}

template <class Source>
void ReadMember(Source& source, GCountedPtr& member, bool& go_on) {
  if (!go_on) return;
  member.Reset();
  const GRestoredMember restored = GRestoreMember(source, MPersistentObject::kKindId);
  member.Reset(restored.object);
  go_on = restored.ok;
}

}  // namespace

// -------------------------------------------------------- association

MPersistentAssociation::MPersistentAssociation(MPersistentObject* keyObject,
                                               MPersistentObject* valueObject, uint32_t key)
    : MPersistentObject(key), key_object_(keyObject), value_object_(valueObject) {}

MPersistentAssociation::MPersistentAssociation(const MPersistentAssociation& other)
    : MPersistentObject(),
      key_object_(ClonePersistent(other.key_object_.Get())),
      value_object_(ClonePersistent(other.value_object_.Get())) {}

MPersistentAssociation::~MPersistentAssociation() = default;

bool MPersistentAssociation::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool MPersistentAssociation::HasKeyObject(const MPersistentObject* object) const {
  return SameObjects(key_object_.Get(), object);
}

bool MPersistentAssociation::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* association = dynamic_cast<const MPersistentAssociation*>(other);
  return association && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         SameObjects(key_object_.Get(), association->key_object_.Get()) &&
         SameObjects(value_object_.Get(), association->value_object_.Get());
}

uint32_t MPersistentAssociation::ContentsSize() const {
  return MPersistentObject::ContentsSize() + 4 + StoredSize(key_object_.Get()) +
         StoredSize(value_object_.Get());
}

void MPersistentAssociation::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  WriteObjectPointerToFile(file, key_object_.Get());
  WriteObjectPointerToFile(file, value_object_.Get());
}

void MPersistentAssociation::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  WriteObjectPointerToStream(stream, key_object_.Get());
  WriteObjectPointerToStream(stream, value_object_.Get());
}

void MPersistentAssociation::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  bool go_on = true;
  ReadMember(file, key_object_, go_on);
  ReadMember(file, value_object_, go_on);
}

void MPersistentAssociation::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  bool go_on = true;
  ReadMember(stream, key_object_, go_on);
  ReadMember(stream, value_object_, go_on);
}

// ------------------------------------------------------------------ list

bool MAssociationList::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentComposite::IsKindOf(id);
}

void MAssociationList::Add(MPersistentObject* child) {
  if (auto* association = dynamic_cast<MPersistentAssociation*>(child)) AddAssociation(association);
}

int32_t MAssociationList::IndexOfKeyObject(const MPersistentObject* keyObject) const {
  const GCountedPtrVector& children = Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    const auto* entry = dynamic_cast<const MPersistentAssociation*>(children.TargetAt(i));
    if (entry && entry->HasKeyObject(keyObject)) return static_cast<int32_t>(i);
  }
  return -1;
}

void MAssociationList::AddAssociation(MPersistentAssociation* association) {
  if (!association) return;
  // Held for the call: the entry replaced may be this very association.
  const GObjectRef held(association);
  const int32_t index = IndexOfKeyObject(association->GetKeyObject());
  if (index >= 0) DropChildAt(static_cast<uint32_t>(index));
  AppendChild(association);
}

MPersistentObject* MAssociationList::RemoveAssociation(const MPersistentAssociation* association) {
  return association ? RemoveByKeyObject(association->GetKeyObject()) : nullptr;
}

MPersistentObject* MAssociationList::RemoveByKeyObject(const MPersistentObject* keyObject) {
  const int32_t index = IndexOfKeyObject(keyObject);
  return index < 0 ? nullptr : TakeChildAt(static_cast<uint32_t>(index));
}

MPersistentAssociation* MAssociationList::FindAssociation(const MPersistentObject* keyObject) const {
  const int32_t index = IndexOfKeyObject(keyObject);
  if (index < 0) return nullptr;
  return dynamic_cast<MPersistentAssociation*>(Children().TargetAt(static_cast<uint32_t>(index)));
}

MPersistentObject* MAssociationList::FindValue(const MPersistentObject* keyObject) const {
  const MPersistentAssociation* entry = FindAssociation(keyObject);
  return entry ? entry->GetValueObject() : nullptr;
}

uint32_t MAssociationList::ContentsSize() const { return MPersistentComposite::ContentsSize() + 4; }

void MAssociationList::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentComposite::WriteContentsToFile(file);
  file.WriteULong(kVersion);
}

void MAssociationList::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentComposite::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
}

void MAssociationList::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentComposite::ReadContentsFromFile(file);
  ReadVersion(file, kVersion);  // nothing follows it
}

void MAssociationList::ReadContentsFromStream(RWInStream& stream) {
  MPersistentComposite::ReadContentsFromStream(stream);
  ReadVersion(stream, kVersion);
}
