/*
 * Pairs a key object with a value object and keeps a list that looks pairs up by the equality of
 * their key objects, not by address. Adding, removing and finding all go through the same linear
 * scan, so they agree on which entry matches. An added pair drops its match first and then goes to
 * the end of the list.
 */
#include "persist/passoc.h"

#include "persist/fieldmem.h"
#include "persist/prestore.h"
#include "rw/bfile.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(MPersistentAssociation, MPersistentAssociation::kClassId,
                      "MPersistentAssociation")
RW_DEFINE_COLLECTABLE(MAssociationList, MAssociationList::kClassId, "MAssociationList")

namespace {

// Two nulls match, and a null does not match an object. The null test also keeps IsEqualTo from
// being called through a null pointer.
bool SameObjects(const MPersistentObject* a, const MPersistentObject* b) {
  if (!a || !b) return a == b;
  return a == b || a->IsEqualTo(b);
}

}  // namespace

// -------------------------------------------------------- association

MPersistentAssociation::MPersistentAssociation(MPersistentObject* keyObject,
                                               MPersistentObject* valueObject, uint32_t key)
    : MPersistentObject(key), key_object_(keyObject), value_object_(valueObject) {}

// Default-constructing the base, instead of copying it, is what keeps the other's key and serial
// out of the copy.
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
  // The class ids are compared as well because dynamic_cast also succeeds for a derived class.
  return association && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         SameObjects(key_object_.Get(), association->key_object_.Get()) &&
         SameObjects(value_object_.Get(), association->value_object_.Get());
}

ZK_DEFINE_STORED_FIELDS(MPersistentAssociation, MPersistentObject)

// Each member drops the present object before it is read.
template <class Ar>
void MPersistentAssociation::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // This order is the stored order, key object first, for reading and writing alike. Changing it
  // would make existing data unreadable.
  for (GCountedPtr* member : {&key_object_, &value_object_}) {
    if (!ar.Ok()) return;
    if constexpr (Ar::kReading) member->Reset();
    GFieldMember(ar, *member, MPersistentObject::kKindId);
  }
}

// ------------------------------------------------------------------ list

bool MAssociationList::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentComposite::IsKindOf(id);
}

void MAssociationList::Add(MPersistentObject* child) {
  if (auto* association = dynamic_cast<MPersistentAssociation*>(child)) AddAssociation(association);
}

// Entries that are not associations are skipped but still counted, so the result is a true child
// index that DropChildAt and TakeChildAt can use. A null keyObject finds the first association
// without a key object.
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
  // With key objects A, B, C, adding a pair whose key object equals B drops index 1 and appends,
  // which leaves A, C, B.
  const int32_t index = IndexOfKeyObject(association->GetKeyObject());
  if (index >= 0) DropChildAt(static_cast<uint32_t>(index));
  AppendChild(association);
}

MPersistentObject* MAssociationList::RemoveAssociation(const MPersistentAssociation* association) {
  // Only the key object is compared, so the entry taken out may be a different association with
  // another value.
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

// Null means either no entry or an entry without a value object; FindAssociation tells the two
// apart.
MPersistentObject* MAssociationList::FindValue(const MPersistentObject* keyObject) const {
  const MPersistentAssociation* entry = FindAssociation(keyObject);
  return entry ? entry->GetValueObject() : nullptr;
}

ZK_DEFINE_STORED_FIELDS(MAssociationList, MPersistentComposite)

// Nothing follows the version word.
template <class Ar>
void MAssociationList::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}
