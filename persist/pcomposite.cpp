/*
 * Implements an ordered tree node over one vector of counted children. Removal, replacement and
 * the finds give shared tree helpers two callables: one tests a child, the other calls the same
 * virtual method on the child, so a nested composite answers by its own rules. The collects pass
 * one container down through the children, and the selects turn what was gathered into a new
 * composite. Add and Prepend first make sure that the child does not contain this composite,
 * because a recursive walk would not end in a cycle.
 */
#include "persist/pcomposite.h"

#include "persist/prestore.h"
#include "persist/ptree.h"
#include "rw/bfile.h"
#include "rw/container.h"
#include "rw/slistcol.h"
#include "rw/rwerr.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(MPersistentComposite, MPersistentComposite::kClassId, "MPersistentComposite")

namespace {

// A selection: a new composite holding the leaves a collect gathered, in
// the order gathered; null when there are none.
template <class Collect>
MPersistentComposite* Select(Collect collect) {
  RWSlistCollectables found;
  collect(&found);
  // Tested before the allocation, so a search without a match creates no composite and callers
  // must expect null.
  if (found.Empty()) return nullptr;
  auto* selection = new MPersistentComposite;
  // The gathered objects themselves are added, not copies, so the selection shares them with the
  // tree that was searched.
  found.ForEachItem([selection](RWCollectable* item) { selection->Add(AsPersistent(item)); });
  return selection;
}

}  // namespace

MPersistentComposite::MPersistentComposite() : children_(GCountedPtrVector::kNewCapacity) {}

MPersistentComposite::MPersistentComposite(uint32_t key)
    : MPersistentObject(key), children_(GCountedPtrVector::kNewCapacity) {}

MPersistentComposite::MPersistentComposite(const MPersistentComposite& other) = default;

MPersistentComposite& MPersistentComposite::operator=(const MPersistentComposite& other) {
  // Assigning an equal composite changes nothing: the present children stay and are not exchanged
  // for the other's equal but distinct objects.
  if (this == &other || IsEqualTo(&other)) return *this;
  MPersistentObject::operator=(other);
  children_ = other.children_;
  return *this;
}

MPersistentComposite::~MPersistentComposite() = default;

bool MPersistentComposite::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool MPersistentComposite::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* composite = dynamic_cast<const MPersistentComposite*>(other);
  // The exact class id must match, because the cast alone would also admit a derived list. A plain
  // composite (752) is therefore unequal to an association list (772) even when key and children
  // agree.
  return composite && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         GTreeChildrenEqual(children_, composite->children_);
}

// ------------------------------------------------------------------ adding

bool MPersistentComposite::Accepts(const MPersistentObject* child) const {
  // The search runs downwards from the child. If A holds B, then B.Add(A) is refused because A
  // reaches B.
  if (!Reaches(child, this)) return true;
  RaiseLogicError(RWLogicError("Composite would contain itself"));
  // Should RaiseLogicError return, this result makes AppendChild and Prepend leave without holding
  // the child.
  return false;
}

void MPersistentComposite::AppendChild(MPersistentObject* child) {
  if (!child || !Accepts(child)) return;
  // At the limit the child has already been handed over, so it is disposed of here, whereas a
  // child refused by Accepts stays with the caller. DeleteIfUnheld is used in place of a plain
  // delete because another composite may hold the same child.
  if (children_.Count() >= kMaxChildren) {
    DeleteIfUnheld(child);
    return;
  }
  children_.Append(GCountedPtr(child));
}

void MPersistentComposite::Add(MPersistentObject* child) { AppendChild(child); }

void MPersistentComposite::Prepend(MPersistentObject* child) {
  if (!child || !Accepts(child)) return;
  // Later children move up by one: prepending C to A, B gives C, A, B, so an index taken earlier
  // no longer names the same child.
  children_.InsertAt(0, GCountedPtr(child));
}

// --------------------------------------------------------- remove, replace

MPersistentObject* MPersistentComposite::TakeChildAt(uint32_t index) {
  return GTreeTakeAt(children_, index);
}

MPersistentObject* MPersistentComposite::Remove(const MPersistentObject* object) {
  // The match is by address, so an equal but distinct object is not taken out. FindEqual is the
  // search that goes by equality.
  if (!object) return nullptr;
  return GTreeRemove(
      children_, [object](const MPersistentObject* child) { return child == object; },
      [object](MPersistentObject* child) { return child->Remove(object); });
}

MPersistentObject* MPersistentComposite::RemoveByKey(uint32_t key) {
  return GTreeRemove(
      children_, [key](const MPersistentObject* child) { return child->GetKey() == key; },
      [key](MPersistentObject* child) { return child->RemoveByKey(key); });
}

MPersistentObject* MPersistentComposite::RemoveByClassId(RWClassID id) {
  return GTreeRemove(
      children_, [id](const MPersistentObject* child) { return child->ClassId() == id; },
      [id](MPersistentObject* child) { return child->RemoveByClassId(id); });
}

int32_t MPersistentComposite::ReplaceByKey(uint32_t key, const MPersistentObject* replacement) {
  return GTreeReplace(
      children_, replacement, [key](const MPersistentObject* child) { return child->GetKey() == key; },
      [key, replacement](MPersistentObject* child) { return child->ReplaceByKey(key, replacement); });
}

int32_t MPersistentComposite::ReplaceByClassId(RWClassID id, const MPersistentObject* replacement) {
  return GTreeReplace(
      children_, replacement, [id](const MPersistentObject* child) { return child->ClassId() == id; },
      [id, replacement](MPersistentObject* child) { return child->ReplaceByClassId(id, replacement); });
}

int32_t MPersistentComposite::Replace(const MPersistentObject* object,
                                      const MPersistentObject* replacement) {
  // A null object answers 0 before any child is looked at.
  if (!object) return 0;
  return GTreeReplace(
      children_, replacement, [object](const MPersistentObject* child) { return child == object; },
      [object, replacement](MPersistentObject* child) { return child->Replace(object, replacement); });
}

int32_t MPersistentComposite::ReplaceByKind(RWClassID id, const MPersistentObject* replacement) {
  // IsKindOf also accepts base classes, while the ByClassId methods need the exact class. An
  // MAssociationList has ClassId 772, yet its IsKindOf(752) is true because the test falls through
  // to the composite's.
  return GTreeReplace(
      children_, replacement, [id](const MPersistentObject* child) { return child->IsKindOf(id); },
      [id, replacement](MPersistentObject* child) { return child->ReplaceByKind(id, replacement); });
}

void MPersistentComposite::RemoveAll() { children_.Clear(GCountedPtrVector::kResetCapacity); }

// ------------------------------------------------------------------- finds

MPersistentObject* MPersistentComposite::FindByKey(uint32_t key) const {
  return GTreeFind(
      children_, [key](const MPersistentObject* child) { return child->GetKey() == key; },
      [key](const MPersistentObject* child) { return child->FindByKey(key); });
}

MPersistentObject* MPersistentComposite::FindByClassId(RWClassID id) const {
  return GTreeFind(
      children_, [id](const MPersistentObject* child) { return child->ClassId() == id; },
      [id](const MPersistentObject* child) { return child->FindByClassId(id); });
}

MPersistentObject* MPersistentComposite::FindEqual(const MPersistentObject* object) const {
  if (!object) return nullptr;
  // The child is asked, so its own class decides what counts as equal.
  return GTreeFind(
      children_, [object](const MPersistentObject* child) { return child->IsEqualTo(object); },
      [object](const MPersistentObject* child) { return child->FindEqual(object); });
}

MPersistentObject* MPersistentComposite::FindByKind(RWClassID id) const {
  return GTreeFind(
      children_, [id](const MPersistentObject* child) { return child->IsKindOf(id); },
      [id](const MPersistentObject* child) { return child->FindByKind(id); });
}

// --------------------------------------------------------- collect, select

RWContainer* MPersistentComposite::CollectByClassId(RWClassID id, RWContainer* collection) const {
  // Each child, leaf or composite, adds its own matches to the caller's container, in child order.
  // This composite does not add itself, and the container is returned only for convenience in
  // chaining calls.
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (const MPersistentObject* child = children_.TargetAt(i)) child->CollectByClassId(id, collection);
  }
  return collection;
}

RWContainer* MPersistentComposite::CollectByKey(uint32_t key, RWContainer* collection) const {
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (const MPersistentObject* child = children_.TargetAt(i)) child->CollectByKey(key, collection);
  }
  return collection;
}

RWContainer* MPersistentComposite::CollectByKind(RWClassID id, RWContainer* collection) const {
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (const MPersistentObject* child = children_.TargetAt(i)) child->CollectByKind(id, collection);
  }
  return collection;
}

MPersistentComposite* MPersistentComposite::SelectByKey(uint32_t key) const {
  // CollectByKey is virtual, so a derived class that changes what it collects changes its
  // selections too.
  return Select([this, key](RWContainer* found) { CollectByKey(key, found); });
}

MPersistentComposite* MPersistentComposite::SelectByClassId(RWClassID id) const {
  return Select([this, id](RWContainer* found) { CollectByClassId(id, found); });
}

MPersistentComposite* MPersistentComposite::SelectByKind(RWClassID id) const {
  return Select([this, id](RWContainer* found) { CollectByKind(id, found); });
}

// ------------------------------------------------------------ walking

uint32_t MPersistentComposite::GetNodeCount() const { return GTreeNodeCount(children_); }

GCompositeIterator* MPersistentComposite::CreateIterator() {
  // The iterator receives a pointer to the live vector, not a copy, so it must not be used after
  // this composite is gone.
  return new GVectorIterator(this, &children_);
}

void MPersistentComposite::ForEach(GElementFunction function, void* data) {
  if (!function) return;
  // Count is read again on each pass, which keeps the index in range when the callback adds or
  // removes children.
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    // A copy: the callback may change the composite under its element.
    const GCountedPtr element = children_.At(i);
    function(element, data);
  }
}

MPersistentObject* MPersistentComposite::FindFirst(GElementTest test, void* data) const {
  if (!test) return nullptr;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    const GCountedPtr element = children_.At(i);
    // The first non-zero answer ends the scan, so later children are not tested. The result is
    // borrowed and no reference is added for the caller.
    if (test(element, data) != 0) return element.Get();
  }
  return nullptr;
}

// ------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(MPersistentComposite, MPersistentObject)

template <class Ar>
void MPersistentComposite::StoredFields(Ar& ar) {
  // RestoredChildKind is virtual, so a derived list narrows what a restore accepts without its own
  // child-reading code: MAssociationList answers 771 here. If the version is not accepted, the
  // children are left alone.
  if (ar.Version(kVersion)) GTreeChildFields(ar, children_, RestoredChildKind());
}
