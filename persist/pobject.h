// MPersistentObject: the persistable base of the object model. On top of the
// collectable root it carries a reference count (holders minus one), a key
// that names the object's role in a configuration, and a serial number; it
// fixes the versioned stored layout and the tree interface (add, remove,
// replace, find, collect, select, iterate, deep copy) whose defaults here are
// those of a leaf.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "rw/collect.h"
#include "rw/dyncast.h"
#include "rw/lazylock.h"

class RWContainer;
class MPersistentComposite;
// Counted references (persist/countptr.h) hold persistable objects, so
// they know this class; here they are only named.
class GCompositeIterator;
class GObjectRef;

class MPersistentObject : public RWCollectable {
 public:
  // Kind id only: no factory entry, never stored by itself.
  static constexpr RWClassID kKindId = 751;
  static constexpr uint32_t kVersion = 1;

  MPersistentObject();
  explicit MPersistentObject(uint32_t key);
  // Key and serial of the source; nobody holds the copy.
  MPersistentObject(const MPersistentObject& other);
  // Key and serial; the count stays.
  MPersistentObject& operator=(const MPersistentObject& other);
  ~MPersistentObject() override;

  RWCollectable* NewInstance() const override;
  RWCollectable* Clone() const override;
  ZK_DECLARE_STORED_FIELDS
  // Same class id and IsEqualTo.
  bool Equals(const RWCollectable* other) const override;

  // Kind test: each class answers its own id, its bases' ids and 751.
  virtual bool IsKindOf(RWClassID id) const;
  // Keys equal (in the base).
  virtual bool IsEqualTo(const MPersistentObject* other) const;
  virtual bool IsNotEqualTo(const MPersistentObject* other) const;

  // Tree interface. Objects handed to Add belong to the composite; removed
  // objects belong to the caller; finds answer borrowed pointers.
  virtual void Add(MPersistentObject* child);
  virtual void Prepend(MPersistentObject* child);
  virtual MPersistentObject* Remove(const MPersistentObject* object);
  virtual MPersistentObject* RemoveByKey(uint32_t key);
  virtual MPersistentObject* RemoveByClassId(RWClassID id);
  // Replaces put a deep copy of the replacement in place of the first match;
  // 1 when replaced, 0 when nothing matches. The caller keeps replacement.
  virtual int32_t ReplaceByKey(uint32_t key, const MPersistentObject* replacement);
  virtual int32_t ReplaceByClassId(RWClassID id, const MPersistentObject* replacement);
  virtual int32_t Replace(const MPersistentObject* object, const MPersistentObject* replacement);
  virtual int32_t ReplaceByKind(RWClassID id, const MPersistentObject* replacement);
  // Counted forms, answered by the disk-backed lists.
  virtual void AddCounted(const GObjectRef& child);
  virtual void PrependCounted(const GObjectRef& child);
  virtual GObjectRef RemoveCounted(const MPersistentObject* object);
  virtual GObjectRef RemoveByKeyCounted(uint32_t key);
  virtual GObjectRef RemoveByClassIdCounted(RWClassID id);
  virtual int32_t ReplaceByKeyCounted(uint32_t key, const GObjectRef& replacement);
  virtual int32_t ReplaceByClassIdCounted(RWClassID id, const GObjectRef& replacement);
  virtual void RemoveAll();
  virtual MPersistentObject* FindByKey(uint32_t key) const;
  virtual MPersistentObject* FindByClassId(RWClassID id) const;
  virtual MPersistentObject* FindEqual(const MPersistentObject* object) const;
  virtual MPersistentObject* FindByKind(RWClassID id) const;
  // Collects add the matching leaves to the collection (borrowed) and
  // answer it; selects answer a new composite sharing them, or null (an
  // MPersistentComposite, or the composite kind of the class: an attribute
  // composite selects into an attribute composite).
  virtual RWContainer* CollectByClassId(RWClassID id, RWContainer* collection) const;
  virtual RWContainer* CollectByKey(uint32_t key, RWContainer* collection) const;
  virtual MPersistentObject* SelectByKey(uint32_t key) const;
  virtual MPersistentObject* SelectByClassId(RWClassID id) const;
  virtual RWContainer* CollectByKind(RWClassID id, RWContainer* collection) const;
  virtual MPersistentObject* SelectByKind(RWClassID id) const;
  virtual GObjectRef FindByKeyCounted(uint32_t key) const;
  virtual GObjectRef FindByClassIdCounted(RWClassID id) const;
  virtual GObjectRef FindEqualCounted(const MPersistentObject* object) const;
  virtual bool IsComposite() const;
  virtual uint32_t GetSerial() const;
  virtual uint32_t GetChildCount() const;
  virtual uint32_t GetNodeCount() const;
  // A new iterator over the children; the caller deletes it.
  virtual GCompositeIterator* CreateIterator();
  virtual RWClassID GetTypeId() const;
  // A copy of the whole subtree that nobody holds yet.
  virtual MPersistentObject* DeepCopy() const;

  uint32_t GetKey() const { return key_; }
  void SetKey(uint32_t key) { key_ = key; }
  void SetSerial(uint32_t serial) { serial_ = serial; }
  // Takes the next serial of the process (never 0).
  void AssignSerial();
  // This node and every descendant get serial 0.
  void ClearSerials();

  // Reference count: holders minus one.
  int32_t GetReferenceCount() const { return ReadShareCount(count_); }
  void IncrementReference() { IncrementShareCount(count_, share_lock_); }
  // Answers the count before the drop: 0 means the caller was the last
  // holder and must delete the object.
  int32_t DecrementReference() { return DecrementShareCount(count_, share_lock_); }
  // Deletes object when nobody holds it. Refusals use it, so that an object
  // that has holders elsewhere is never deleted under them.
  static void DeleteIfUnheld(MPersistentObject* object);
  // Drops one reference to object and deletes it when that was the last.
  static void Release(MPersistentObject* object);
  // True when target is from or lies in from's subtree: adding from to
  // target would make target contain itself.
  static bool Reaches(const MPersistentObject* from, const MPersistentObject* target);
  // Test hook: the next serial handed out.
  static void SetSerialCounter(uint32_t next);

 protected:
  // Read a class's version word and answer whether it is the class's own;
  // a failed read answers false.
  static bool ReadVersion(RWInStream& stream, uint32_t own);
  static bool ReadVersion(RWBinaryFile& file, uint32_t own);

 private:
  static inline RWLazyLock share_lock_;

  int32_t count_ = -1;
  uint32_t key_ = 0;
  uint32_t serial_ = 0;
};

// The object as a persistable one, or null when it is another kind of
// collectable (for example a library collection, which has no count).
inline MPersistentObject* AsPersistent(RWCollectable* object) {
  return rw::CachedDynamicCast<MPersistentObject>(object);
}

// A Clone of object as a persistable object that nobody holds; null for
// null or for a clone that is not persistable.
inline MPersistentObject* ClonePersistent(const MPersistentObject* object) {
  if (!object) return nullptr;
  RWCollectable* copy = object->Clone();
  MPersistentObject* result = AsPersistent(copy);
  if (!result) delete copy;
  return result;
}
