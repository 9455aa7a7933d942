// GAttributeComposite: the ordered group of counted child attributes on
// which the state, the enumerated setting, the peripheral and the feature
// groups are built. Only attributes are held; a child may be shared with
// other composites (a clone or a merge shares children), and the last
// holder that lets go deletes it.
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "persist/countptr.h"

class GAttributeComposite : public GAttribute {
  RW_DECLARE_COLLECTABLE(GAttributeComposite)

 public:
  static constexpr RWClassID kClassId = 757;

  GAttributeComposite();
  explicit GAttributeComposite(uint32_t key);
  // Same key, serial, pending flag and capacity; the children are shared.
  GAttributeComposite(const GAttributeComposite& other) = default;
  GAttributeComposite& operator=(const GAttributeComposite& other) = default;
  ~GAttributeComposite() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class and key, and the children equal index by index (pending
  // flags are not compared).
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Appends an attribute, which the composite then holds; any other object
  // is deleted (unless it has holders elsewhere). A child that contains this
  // composite is a logic error and stays with the caller.
  void Add(MPersistentObject* child) override;
  MPersistentObject* Remove(const MPersistentObject* object) override;
  MPersistentObject* RemoveByKey(uint32_t key) override;
  MPersistentObject* RemoveByClassId(RWClassID id) override;
  // A replacement that is not an attribute is refused (0).
  int32_t ReplaceByKey(uint32_t key, const MPersistentObject* replacement) override;
  int32_t ReplaceByClassId(RWClassID id, const MPersistentObject* replacement) override;
  int32_t Replace(const MPersistentObject* object, const MPersistentObject* replacement) override;
  int32_t ReplaceByKind(RWClassID id, const MPersistentObject* replacement) override;
  void RemoveAll() override;
  MPersistentObject* FindByKey(uint32_t key) const override;
  MPersistentObject* FindByClassId(RWClassID id) const override;
  MPersistentObject* FindEqual(const MPersistentObject* object) const override;
  MPersistentObject* FindByKind(RWClassID id) const override;
  RWContainer* CollectByClassId(RWClassID id, RWContainer* collection) const override;
  RWContainer* CollectByKey(uint32_t key, RWContainer* collection) const override;
  GAttributeComposite* SelectByKey(uint32_t key) const override;
  GAttributeComposite* SelectByClassId(RWClassID id) const override;
  RWContainer* CollectByKind(RWClassID id, RWContainer* collection) const override;
  GAttributeComposite* SelectByKind(RWClassID id) const override;
  bool IsComposite() const override { return true; }
  uint32_t GetChildCount() const override { return children_.Count(); }
  uint32_t GetNodeCount() const override;
  GCompositeIterator* CreateIterator() override;
  // Drops the children from index count on, last first: a list cut to its
  // limit in one pass.
  void DropChildrenFrom(uint32_t count) {
    while (children_.Count() > count) children_.RemoveAt(children_.Count() - 1);
  }

  // Of another type id or key: adds a clone of other. Of the same: adds a
  // clone of each of its children.
  void MergeFrom(GAttribute* other) override;
  // Applies the pending children in order and clears this composite's flag;
  // answers the last non-zero code of a child, else 0.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  // Pending flags of the direct children and of this composite.
  virtual void MarkAllPending();
  virtual void ClearAllPending();
  // Calls function with each child's counted reference, in order.
  virtual void ForEach(GElementFunction function, void* data);
  // The first child for which test answers non-zero, or null.
  virtual MPersistentObject* FindFirst(GElementTest test, void* data) const;

  const GCountedPtrVector& Children() const { return children_; }
  uint32_t Capacity() const { return children_.Capacity(); }
  // An empty composite takes room for n children only, until more come: a
  // small one made in great numbers (a spooled page's marks).
  void FitChildren(uint32_t n) {
    if (children_.Count() == 0) children_.Clear(n);
  }
  // Child i as an attribute (every child is one), null for a bad index.
  GAttribute* AttributeAt(uint32_t index) const {
    // Add, the iterator and the reader admit attributes only.
    return static_cast<GAttribute*>(children_.TargetAt(index));
  }

 protected:
  // Outcome of handing a child to the composite.
  enum class Taken { kHeld, kNotAttribute, kCycle };
  // Appends under the composite's general rules; deletes nothing.
  Taken AppendChild(MPersistentObject* child);
  // Refuses a child that contains this composite (a logic error).
  bool AcceptsCycleFree(const MPersistentObject* child) const;
  GCountedPtrVector& MutableChildren() { return children_; }

 private:
  GCountedPtrVector children_;
};

// While one lives on a thread, an attribute composite of its key restored
// there from a typed stream keeps its first `limit` children and reads past
// the rest of its list without making them: a stored list longer than its
// holder takes (an older or forged store) costs no more than its bytes.
// Scopes do not nest; the innermost one counts.
class GStoredListLimit {
 public:
  GStoredListLimit(uint32_t key, uint32_t limit);
  ~GStoredListLimit();
  GStoredListLimit(const GStoredListLimit&) = delete;
  GStoredListLimit& operator=(const GStoredListLimit&) = delete;

  // The longest list of the key met, by its stored count (0: none).
  uint32_t StoredCount() const { return stored_; }
  // The objects read past without being made.
  uint64_t SkippedObjects() const { return skipped_; }

  // The scope of the thread that limits lists of key, or null.
  static GStoredListLimit* For(uint32_t key);
  // Reads a composite's child list under the limit (the reader of
  // GAttributeComposite); false when the restore failed.
  bool ReadChildren(RWInStream& stream, GCountedPtrVector& children);

 private:
  class Skipper;
  uint32_t key_;
  uint32_t limit_;
  uint32_t stored_ = 0;
  uint64_t skipped_ = 0;
  // Objects of classes the skipper does not know, made while reading past
  // an entry: held until the scope ends.
  GCountedPtrVector kept_;
  GStoredListLimit* previous_;
};

