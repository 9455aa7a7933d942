// Associations: a key object paired with a value object, and the list of
// such pairs in which a key object occurs at most once.
#pragma once

#include <cstdint>

#include "persist/countptr.h"
#include "persist/fields.h"
#include "persist/pcomposite.h"
#include "persist/pobject.h"

class MPersistentAssociation : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(MPersistentAssociation)

 public:
  static constexpr RWClassID kClassId = 771;

  MPersistentAssociation() = default;
  // Takes both objects over (they may be null).
  MPersistentAssociation(MPersistentObject* keyObject, MPersistentObject* valueObject,
                         uint32_t key);
  // Key 0, a new serial and Clones of both objects.
  MPersistentAssociation(const MPersistentAssociation& other);
  MPersistentAssociation& operator=(const MPersistentAssociation&) = delete;
  ~MPersistentAssociation() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Borrowed: the association keeps them.
  MPersistentObject* GetKeyObject() const { return key_object_.Get(); }
  MPersistentObject* GetValueObject() const { return value_object_.Get(); }
  // The association's key object equals object (two missing ones are equal).
  bool HasKeyObject(const MPersistentObject* object) const;

 private:
  // Held by count, so that an object that restored data shares between two
  // associations is deleted once, by its last holder.
  GCountedPtr key_object_;
  GCountedPtr value_object_;
};

class MAssociationList : public MPersistentComposite {
  RW_DECLARE_COLLECTABLE(MAssociationList)

 public:
  static constexpr RWClassID kClassId = 772;

  MAssociationList() = default;
  explicit MAssociationList(uint32_t key) : MPersistentComposite(key) {}
  MAssociationList(const MAssociationList& other) = default;
  MAssociationList& operator=(const MAssociationList& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Associations go through AddAssociation; anything else is not added
  // (the caller keeps it).
  void Add(MPersistentObject* child) override;

  // The entry with an equal key object is removed (and released); then the
  // association is appended.
  void AddAssociation(MPersistentAssociation* association);
  // Take the entry with an equal key object out for the caller, or null.
  MPersistentObject* RemoveAssociation(const MPersistentAssociation* association);
  MPersistentObject* RemoveByKeyObject(const MPersistentObject* keyObject);
  // Borrowed results.
  MPersistentAssociation* FindAssociation(const MPersistentObject* keyObject) const;
  MPersistentObject* FindValue(const MPersistentObject* keyObject) const;

 protected:
  RWClassID RestoredChildKind() const override { return MPersistentAssociation::kClassId; }

 private:
  int32_t IndexOfKeyObject(const MPersistentObject* keyObject) const;
};
