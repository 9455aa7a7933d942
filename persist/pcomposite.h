// MPersistentComposite: the ordered container of persistable children on
// which configurations, association and mapping lists and the selections of
// the tree searches are built. It holds one counted reference to each child
// (a child may be held by several composites at once) and saves its children
// through the object-graph writer, so a shared child is stored once.
#pragma once

#include <cstdint>

#include "persist/countptr.h"
#include "persist/fields.h"
#include "persist/pobject.h"

class MPersistentComposite : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(MPersistentComposite)

 public:
  static constexpr RWClassID kClassId = 752;
  // Add refuses (and deletes) children beyond this many.
  static constexpr uint32_t kMaxChildren = 536870847;

  MPersistentComposite();
  explicit MPersistentComposite(uint32_t key);
  // Shallow: same key, serial and capacity; the children are shared.
  MPersistentComposite(const MPersistentComposite& other);
  MPersistentComposite& operator=(const MPersistentComposite& other);
  ~MPersistentComposite() override;

  ZK_DECLARE_STORED_FIELDS

  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Appends the child, which the composite then holds. A composite never
  // takes a child that contains it (a logic error; the child stays with the
  // caller).
  void Add(MPersistentObject* child) override;
  void Prepend(MPersistentObject* child) override;
  MPersistentObject* Remove(const MPersistentObject* object) override;
  MPersistentObject* RemoveByKey(uint32_t key) override;
  MPersistentObject* RemoveByClassId(RWClassID id) override;
  int32_t ReplaceByKey(uint32_t key, const MPersistentObject* replacement) override;
  int32_t ReplaceByClassId(RWClassID id, const MPersistentObject* replacement) override;
  int32_t Replace(const MPersistentObject* object, const MPersistentObject* replacement) override;
  int32_t ReplaceByKind(RWClassID id, const MPersistentObject* replacement) override;
  // Drops every child; the capacity goes back to 64.
  void RemoveAll() override;
  MPersistentObject* FindByKey(uint32_t key) const override;
  MPersistentObject* FindByClassId(RWClassID id) const override;
  MPersistentObject* FindEqual(const MPersistentObject* object) const override;
  MPersistentObject* FindByKind(RWClassID id) const override;
  RWContainer* CollectByClassId(RWClassID id, RWContainer* collection) const override;
  RWContainer* CollectByKey(uint32_t key, RWContainer* collection) const override;
  MPersistentComposite* SelectByKey(uint32_t key) const override;
  MPersistentComposite* SelectByClassId(RWClassID id) const override;
  RWContainer* CollectByKind(RWClassID id, RWContainer* collection) const override;
  MPersistentComposite* SelectByKind(RWClassID id) const override;
  bool IsComposite() const override { return true; }
  uint32_t GetChildCount() const override { return children_.Count(); }
  uint32_t GetNodeCount() const override;
  GCompositeIterator* CreateIterator() override;

  // Calls function with each child's counted reference, in order.
  virtual void ForEach(GElementFunction function, void* data);
  // The first child for which test answers non-zero, or null.
  virtual MPersistentObject* FindFirst(GElementTest test, void* data) const;

  const GCountedPtrVector& Children() const { return children_; }
  uint32_t Capacity() const { return children_.Capacity(); }

 protected:
  // The kind every restored child must be.
  virtual RWClassID RestoredChildKind() const { return MPersistentObject::kKindId; }
  // Appends child under the composite's general rules (no class-specific
  // ones): null ignored, containing cycles refused, the child limit kept.
  void AppendChild(MPersistentObject* child);
  // Takes the direct child at index out for the caller (as Remove does).
  MPersistentObject* TakeChildAt(uint32_t index);
  // Removes the direct child at index and drops the composite's reference.
  void DropChildAt(uint32_t index) { children_.RemoveAt(index); }
  // Refuses a child that contains this composite; true when it may be held.
  bool Accepts(const MPersistentObject* child) const;

 private:
  GCountedPtrVector children_;
};

// A child list whose restored children must be of one kind; stored as the
// composite it is.
template <RWClassID Kind>
class GKindList : public MPersistentComposite {
 public:
  GKindList() = default;
  GKindList(const GKindList& other) = default;
  GKindList& operator=(const GKindList& other) = default;

 protected:
  RWClassID RestoredChildKind() const override { return Kind; }
};

// The queries of the tree interface answered by an embedded child list: the
// composites that keep their children in one (commands, graphics,
// peripherals) declare them with this, naming the list member.
#define ZK_FORWARD_TREE_QUERIES(list)                                                      \
  MPersistentObject* FindByKey(uint32_t key) const override { return list.FindByKey(key); } \
  MPersistentObject* FindByClassId(RWClassID id) const override {                           \
    return list.FindByClassId(id);                                                         \
  }                                                                                        \
  MPersistentObject* FindEqual(const MPersistentObject* object) const override {            \
    return list.FindEqual(object);                                                         \
  }                                                                                        \
  MPersistentObject* FindByKind(RWClassID id) const override { return list.FindByKind(id); } \
  RWContainer* CollectByClassId(RWClassID id, RWContainer* collection) const override {     \
    return list.CollectByClassId(id, collection);                                          \
  }                                                                                        \
  RWContainer* CollectByKey(uint32_t key, RWContainer* collection) const override {         \
    return list.CollectByKey(key, collection);                                             \
  }                                                                                        \
  RWContainer* CollectByKind(RWClassID id, RWContainer* collection) const override {        \
    return list.CollectByKind(id, collection);                                             \
  }                                                                                        \
  MPersistentComposite* SelectByKey(uint32_t key) const override {                          \
    return list.SelectByKey(key);                                                          \
  }                                                                                        \
  MPersistentComposite* SelectByClassId(RWClassID id) const override {                      \
    return list.SelectByClassId(id);                                                       \
  }                                                                                        \
  MPersistentComposite* SelectByKind(RWClassID id) const override {                         \
    return list.SelectByKind(id);                                                          \
  }                                                                                        \
  bool IsComposite() const override { return true; }                                       \
  uint32_t GetChildCount() const override { return list.GetChildCount(); }                 \
  uint32_t GetNodeCount() const override { return list.GetNodeCount(); }                   \
  GCompositeIterator* CreateIterator() override { return list.CreateIterator(); }
