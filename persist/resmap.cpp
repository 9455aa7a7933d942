/*
 * Implements the code mapping and the list that looks mappings up by mapped code, source code or
 * id. Finds and removals share the linear search IndexOf, whose position then selects the child to
 * return or take out. AddMapping is the gate that keeps source codes and ids unique, and DeepCopy
 * fills its new list through the same gate.
 */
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

// The key counts as well: two mappings with the same id and codes but different keys are unequal.
bool GResourceMapping::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* mapping = dynamic_cast<const GResourceMapping*>(other);
  return mapping && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         id_ == mapping->id_ && mapped_code_ == mapping->mapped_code_ &&
         source_code_ == mapping->source_code_;
}

ZK_DEFINE_STORED_FIELDS(GResourceMapping, MPersistentObject)

// Each field is kept as it arrives.
template <class Ar>
void GResourceMapping::StoredFields(Ar& ar) {
  ar.Version(kVersion) && ar(id_) && ar(mapped_code_) && ar(source_code_);
}

// ---------------------------------------------------------------- list

bool GResourceMappingList::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentComposite::IsKindOf(id);
}

// A child passed in here is neither added nor deleted, so the general composite interface cannot
// get round the uniqueness checks of AddMapping.
void GResourceMappingList::Add(MPersistentObject*) {}

// Each mapping is copied anew, so the two lists share none. Children that are not mappings are
// left out, and so is a mapping whose source code or id is already in the copy.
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

// Answers a position in the full child list, with skipped children counted, so it can go straight
// to TargetAt or TakeChildAt. Only mappings can match, which is what makes the static_cast in the
// finders valid.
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
  // With id 5 and source code 1 in the list, id 6 with source code 1 and id 5 with source code 2
  // are both refused. Mapped codes may repeat. The default kNoId is treated like any other id, so
  // only one mapping can carry it.
  if (FindBySourceCode(mapping->GetSourceCode()) || FindById(mapping->GetId())) return 0;
  const uint32_t before = GetChildCount();
  AppendChild(mapping);
  // Success is read from the child count, so an append that leaves the list as it was answers 0.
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

// Takes out one mapping per call; others with the same mapped code stay, so clearing a code means
// calling until null comes back.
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

ZK_DEFINE_STORED_FIELDS(GResourceMappingList, MPersistentComposite)

// Nothing follows the version word.
template <class Ar>
void GResourceMappingList::StoredFields(Ar& ar) {
  // The class has no data members of its own, so it has no fields to add here.
  ar.Version(kVersion);
}
