/*
 * Keeps an ordered list of counted attributes and answers tree-wide finds, removals and
 * replacements by giving the shared GTree helpers two functions: a test for one child, and a call
 * that repeats the operation inside a child. New children are checked to be attributes on their
 * way in, which is what lets AttributeAt cast without a test. Applying and pending flags work on
 * direct children and reach deeper levels only through a nested composite's own ApplyTo. When a
 * list is restored from a typed stream, a GStoredListLimit active on the thread for the same key
 * takes over the reading, keeps the first entries and skips the rest.
 */
#include "config/attrcomp.h"

#include <type_traits>

#include "config/valattr.h"
#include "persist/fieldmem.h"
#include "persist/prestore.h"
#include "persist/ptree.h"
#include "rw/container.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/slistcol.h"

RW_DEFINE_COLLECTABLE(GAttributeComposite, GAttributeComposite::kClassId, "GAttributeComposite")

namespace {

// Skipper::SkipContents walks this stored layout by hand and accepts version 1 only, so a change
// of number or fields here has to be made there as well.
constexpr uint32_t kCompositeVersion = 1;

// Null gives false. Both tests must pass: the kind id is only what the object says of itself,
// while the cast proves the type that AttributeAt's static_cast relies on.
bool IsAttribute(const MPersistentObject* object) {
  return object && object->IsKindOf(GAttribute::kKindId) &&
         rw::CachedDynamicCast<const GAttribute>(object) != nullptr;
}

// Keeps the composite's children attributes when a caller puts one in
// place through the iterator.
class GAttributeIterator : public GVectorIterator {
 public:
  GAttributeIterator(GAttributeComposite* owner, GCountedPtrVector* children)
      : GVectorIterator(owner, children), owner_(owner) {}

  // Null leaves the current child in place. A refused non-attribute is deleted unless somebody
  // holds it, but a child that would close a cycle is left to the caller.
  void ReplaceCurrent(MPersistentObject* child) override {
    if (!child) return;
    if (!IsAttribute(child)) {
      MPersistentObject::DeleteIfUnheld(child);
      return;
    }
    // In a cycle the counted references would never fall to zero, and the recursive finds and
    // counts would not end.
    if (MPersistentObject::Reaches(child, owner_)) {
      RaiseLogicError(RWLogicError("Composite would contain itself"));
      return;
    }
    GVectorIterator::ReplaceCurrent(child);
  }

 private:
  GAttributeComposite* owner_;
};

// A selection: a new composite (key 0) sharing the leaves a collect
// gathered, in the order gathered; null when there are none.
template <class Collect>
GAttributeComposite* Select(Collect collect) {
  RWSlistCollectables found;
  collect(&found);
  if (found.Empty()) return nullptr;
  auto* selection = new GAttributeComposite;
  found.ForEachItem([selection](RWCollectable* item) { selection->Add(AsPersistent(item)); });
  // The gathered list was not empty, but Add may have refused its items, so the count is tested
  // again to keep the promise that an empty selection is null.
  if (selection->GetChildCount() == 0) {
    delete selection;
    return nullptr;
  }
  return selection;
}

}  // namespace

GAttributeComposite::GAttributeComposite() : children_(GCountedPtrVector::kNewCapacity) {}

GAttributeComposite::GAttributeComposite(uint32_t key)
    : GAttribute(key), children_(GCountedPtrVector::kNewCapacity) {}

GAttributeComposite::~GAttributeComposite() = default;

// Answers for 757 itself and leaves other ids to the bases, so 753, the attribute kind, is true
// here as well.
bool GAttributeComposite::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GAttributeComposite::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The cast also accepts classes derived from this one, so the class ids are compared too. A null
  // other fails the cast, and the && then stops before other is used.
  const auto* composite = dynamic_cast<const GAttributeComposite*>(other);
  return composite && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         GTreeChildrenEqual(children_, composite->children_);
}

// ------------------------------------------------------------------ adding

bool GAttributeComposite::AcceptsCycleFree(const MPersistentObject* child) const {
  if (!Reaches(child, this)) return true;
  RaiseLogicError(RWLogicError("Composite would contain itself"));
  return false;
}

// Takes a reference only for kHeld. On the other two outcomes the child is untouched and the
// caller decides its fate: Add deletes a non-attribute, MergeFrom deletes whatever was refused.
GAttributeComposite::Taken GAttributeComposite::AppendChild(MPersistentObject* child) {
  if (!IsAttribute(child)) return Taken::kNotAttribute;
  if (!AcceptsCycleFree(child)) return Taken::kCycle;
  children_.Append(GCountedPtr(child));
  return Taken::kHeld;
}

void GAttributeComposite::Add(MPersistentObject* child) {
  if (!child) return;
  // A kCycle child is not deleted: it contains this composite, and destroying it would release its
  // hold on the object whose method is still running.
  if (AppendChild(child) == Taken::kNotAttribute) DeleteIfUnheld(child);
}

// --------------------------------------------------------- remove, replace

MPersistentObject* GAttributeComposite::Remove(const MPersistentObject* object) {
  if (!object) return nullptr;
  // Compares addresses, so at this level an equal but distinct object stays.
  return GTreeRemove(
      children_, [object](const MPersistentObject* child) { return child == object; },
      [object](MPersistentObject* child) { return child->Remove(object); });
}

MPersistentObject* GAttributeComposite::RemoveByKey(uint32_t key) {
  return GTreeRemove(
      children_, [key](const MPersistentObject* child) { return child->GetKey() == key; },
      [key](MPersistentObject* child) { return child->RemoveByKey(key); });
}

MPersistentObject* GAttributeComposite::RemoveByClassId(RWClassID id) {
  // The class id must match exactly; an object of a derived class with its own id is not a match,
  // unlike in the ByKind calls.
  return GTreeRemove(
      children_, [id](const MPersistentObject* child) { return child->ClassId() == id; },
      [id](MPersistentObject* child) { return child->RemoveByClassId(id); });
}

int32_t GAttributeComposite::ReplaceByKey(uint32_t key, const MPersistentObject* replacement) {
  // Tested before the walk, so a refused or null replacement changes nothing. It is not deleted
  // either, unlike an object refused by Add.
  if (!IsAttribute(replacement)) return 0;
  return GTreeReplace(
      children_, replacement, [key](const MPersistentObject* child) { return child->GetKey() == key; },
      [key, replacement](MPersistentObject* child) { return child->ReplaceByKey(key, replacement); });
}

int32_t GAttributeComposite::ReplaceByClassId(RWClassID id, const MPersistentObject* replacement) {
  if (!IsAttribute(replacement)) return 0;
  return GTreeReplace(
      children_, replacement, [id](const MPersistentObject* child) { return child->ClassId() == id; },
      [id, replacement](MPersistentObject* child) { return child->ReplaceByClassId(id, replacement); });
}

int32_t GAttributeComposite::Replace(const MPersistentObject* object,
                                     const MPersistentObject* replacement) {
  if (!object || !IsAttribute(replacement)) return 0;
  return GTreeReplace(
      children_, replacement, [object](const MPersistentObject* child) { return child == object; },
      [object, replacement](MPersistentObject* child) { return child->Replace(object, replacement); });
}

int32_t GAttributeComposite::ReplaceByKind(RWClassID id, const MPersistentObject* replacement) {
  if (!IsAttribute(replacement)) return 0;
  // Matches by kind, so a broad id catches much: 753 fits any direct child, since admission asks
  // for that same kind.
  return GTreeReplace(
      children_, replacement, [id](const MPersistentObject* child) { return child->IsKindOf(id); },
      [id, replacement](MPersistentObject* child) { return child->ReplaceByKind(id, replacement); });
}

// Releases this composite's references only; children held elsewhere live on, and the key and
// pending flag stay as they are.
void GAttributeComposite::RemoveAll() { children_.Clear(GCountedPtrVector::kResetCapacity); }

// ------------------------------------------------------------------- finds

MPersistentObject* GAttributeComposite::FindByKey(uint32_t key) const {
  // Only children are tested, not this composite itself, so asking a group for its own key does
  // not answer the group.
  return GTreeFind(
      children_, [key](const MPersistentObject* child) { return child->GetKey() == key; },
      [key](const MPersistentObject* child) { return child->FindByKey(key); });
}

MPersistentObject* GAttributeComposite::FindByClassId(RWClassID id) const {
  return GTreeFind(
      children_, [id](const MPersistentObject* child) { return child->ClassId() == id; },
      [id](const MPersistentObject* child) { return child->FindByClassId(id); });
}

// A child matches by identity at this level; below it the child's own
// FindEqual decides, so that a leaf answers itself when it is equal.
MPersistentObject* GAttributeComposite::FindEqual(const MPersistentObject* object) const {
  if (!object) return nullptr;
  return GTreeFind(
      children_, [object](const MPersistentObject* child) { return child == object; },
      [object](const MPersistentObject* child) { return child->FindEqual(object); });
}

MPersistentObject* GAttributeComposite::FindByKind(RWClassID id) const {
  return GTreeFind(
      children_, [id](const MPersistentObject* child) { return child->IsKindOf(id); },
      [id](const MPersistentObject* child) { return child->FindByKind(id); });
}

// --------------------------------------------------------- collect, select

RWContainer* GAttributeComposite::CollectByClassId(RWClassID id, RWContainer* collection) const {
  // Nothing is tested at this level; each child decides for itself. A nested plain composite only
  // passes the request on, so with key 5 its leaves of key 5 are gathered but not a group whose
  // key is 5. A leaf shared by two branches is asked twice.
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (const MPersistentObject* child = children_.TargetAt(i)) child->CollectByClassId(id, collection);
  }
  return collection;
}

RWContainer* GAttributeComposite::CollectByKey(uint32_t key, RWContainer* collection) const {
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (const MPersistentObject* child = children_.TargetAt(i)) child->CollectByKey(key, collection);
  }
  return collection;
}

RWContainer* GAttributeComposite::CollectByKind(RWClassID id, RWContainer* collection) const {
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (const MPersistentObject* child = children_.TargetAt(i)) child->CollectByKind(id, collection);
  }
  return collection;
}

// Inherits the rule of CollectByKey: a nested group with this key is not selected, only leaves
// are. The caller owns the new composite.
GAttributeComposite* GAttributeComposite::SelectByKey(uint32_t key) const {
  return Select([this, key](RWContainer* found) { CollectByKey(key, found); });
}

GAttributeComposite* GAttributeComposite::SelectByClassId(RWClassID id) const {
  return Select([this, id](RWContainer* found) { CollectByClassId(id, found); });
}

GAttributeComposite* GAttributeComposite::SelectByKind(RWClassID id) const {
  return Select([this, id](RWContainer* found) { CollectByKind(id, found); });
}

// ------------------------------------------------------------ walking

uint32_t GAttributeComposite::GetNodeCount() const { return GTreeNodeCount(children_); }

GCompositeIterator* GAttributeComposite::CreateIterator() {
  // The iterator works on the live list, not on a copy, and gets the owner so that ReplaceCurrent
  // can check for cycles. The caller owns it.
  return new GAttributeIterator(this, &children_);
}

void GAttributeComposite::ForEach(GElementFunction function, void* data) {
  if (!function) return;
  // The count is read again on each turn, so the index stays in range when the callback shortens
  // the list.
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    // A copy: the callback may change the composite under its element.
    const GCountedPtr element = children_.At(i);
    function(element, data);
  }
}

MPersistentObject* GAttributeComposite::FindFirst(GElementTest test, void* data) const {
  if (!test) return nullptr;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    const GCountedPtr element = children_.At(i);
    // The local reference ends with the return; the answered pointer stays valid only while the
    // composite or another holder keeps the child.
    if (test(element, data) != 0) return element.Get();
  }
  return nullptr;
}

// ------------------------------------------------------- merging, applying

void GAttributeComposite::MergeFrom(GAttribute* other) {
  if (!other) return;
  auto take_clone = [this](const MPersistentObject* source) {
    MPersistentObject* copy = AsPersistent(source->Clone());
    // A refused clone is ours to delete (also one that would make a cycle).
    if (copy && AppendChild(copy) != Taken::kHeld) delete copy;
  };
  // Merging a group of key 5 into one of key 9 adds a single child, a clone of the group. If both
  // have type and key in common and the source has three children, three clones are added;
  // children already here are not matched or replaced, so a second merge adds them again.
  if (other->GetTypeId() != GetTypeId() || other->GetKey() != GetKey()) {
    take_clone(other);
    return;
  }
  // The count is taken once: merging a composite into itself must not
  // chase the children it appends.
  const auto* source = dynamic_cast<const GAttributeComposite*>(other);
  if (!source) return;
  const uint32_t n = source->children_.Count();
  // The second bound covers a source list that becomes shorter during the merge.
  for (uint32_t i = 0; i < n && i < source->children_.Count(); ++i) {
    if (const MPersistentObject* child = source->children_.TargetAt(i)) take_clone(child);
  }
}

uint16_t GAttributeComposite::ApplyTo(GPeripheral* peripheral) {
  uint16_t code = 0;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    GAttribute* child = AttributeAt(i);
    // The flag of a nested composite guards its whole branch: when it is 0, the branch is passed
    // over even if a leaf inside is pending.
    if (!child || !child->IsPending()) continue;
    // Held while it runs: a handler may change this composite.
    const GCountedPtr hold(child);
    const uint16_t result = child->ApplyTo(peripheral);
    // A failure does not stop the walk, and a later success does not hide it: results 5, 0, 3, 0
    // answer 3.
    if (result != 0) code = result;
  }
  // Cleared whatever the children answered; each child's own flag is the business of its ApplyTo.
  SetPending(0);
  return code;
}

// Goes one level deep. A nested composite is flagged, so ApplyTo will enter it, but inside it only
// children that were already pending are applied.
void GAttributeComposite::MarkAllPending() {
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (GAttribute* child = AttributeAt(i)) child->SetPending(1);
  }
  SetPending(1);
}

// Also one level deep, yet clearing a nested composite's flag is enough to make ApplyTo skip
// everything below it.
void GAttributeComposite::ClearAllPending() {
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (GAttribute* child = AttributeAt(i)) child->SetPending(0);
  }
  SetPending(0);
}

// ------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(GAttributeComposite, GAttribute)

// A reader drops the present children through RemoveAll, so that what a
// derived class keeps about them (a selection) goes with them.
template <class Ar>
void GAttributeComposite::StoredFields(Ar& ar) {
  if (!ar.Version(kCompositeVersion)) return;
  // One template serves both directions; only a reader may empty the list, as a writer still needs
  // the children.
  if constexpr (Ar::kReading) {
    RemoveAll();
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(ar.Target())>, RWInStream>) {
      // The key can be used here because the base classes' fields, the key among them, precede
      // this class's version in the stored order.
      if (GStoredListLimit* limit = GStoredListLimit::For(GetKey())) {
        limit->ReadChildren(ar.Target(), children_);
        return;
      }
    }
  }
  GStoredChildren(ar, children_, GAttribute::kKindId);
}

// ------------------------------------------------------------ stored lists past their limit

namespace {

// Head of a chain linked through previous_. Being per thread it needs no lock, and a scope has no
// effect on restores in other threads.
thread_local GStoredListLimit* t_listLimit = nullptr;

}  // namespace

// Reads past the stored forms of the attributes a list entry is made of:
// groups, values and texts, field by field as their readers read them.
class GStoredListLimit::Skipper : public RWSkipper {
 public:
  explicit Skipper(GStoredListLimit& limit) : limit_(limit) {}

  // Lists the classes whose layout SkipContents can walk. An id added here needs its own branch
  // there, or its contents would be read as a composite's child count.
  bool Knows(RWClassID id) override {
    return id == GAttributeComposite::kClassId || id == GValueAttribute::kClassId ||
           id == GStringAttribute::kClassId;
  }

  bool SkipContents(RWClassID id, RWInStream& stream) override {
    // Counts nested objects too: skipping a group of three values adds 4.
    ++limit_.skipped_;
    // The persistable object's version, key and serial; the attribute's
    // version and pending flag; the class's own version.
    uint32_t version = 0, key = 0, serial = 0, attributeVersion = 0, ownVersion = 0;
    int32_t pending = 0;
    stream.ReadULong(version).ReadULong(key).ReadULong(serial);
    stream.ReadULong(attributeVersion).ReadLong(pending).ReadULong(ownVersion);
    // Another version may have another layout, so skipping stops here instead of losing the
    // position in the stream.
    if (!stream.IsGood() || version != 1 || attributeVersion != 1 || ownVersion != 1) return false;
    if (id == GValueAttribute::kClassId) {
      int16_t value = 0;
      return !stream.ReadShort(value).HasFailed();
    }
    if (id == GStringAttribute::kClassId) {
      RWCString text;
      text.ReadFromStream(stream);
      return stream.IsGood();
    }
    uint32_t count = 0;
    if (stream.ReadUInt(count).HasFailed()) return false;
    // The count comes from the stream, but the loop ends at the first object that cannot be
    // skipped, so an inflated count does not keep it running past the data.
    for (uint32_t i = 0; i < count; ++i) {
      if (!RWSkipObjectFromStream(stream, *this)) return false;
    }
    return true;
  }

  bool Keep(RWCollectable* object) override {
    MPersistentObject* member = AsPersistent(object);
    if (!member || !RWRestoreAdopt(member, false)) return false;
    // Goes to the scope's own list, not to the composite's children, so a kept object does not use
    // up the limit.
    limit_.kept_.Append(GCountedPtr(member));
    return true;
  }

 private:
  GStoredListLimit& limit_;
};

// previous_ takes the old head before the body installs this scope as the new one.
GStoredListLimit::GStoredListLimit(uint32_t key, uint32_t limit)
    : key_(key), limit_(limit), kept_(GCountedPtrVector::kNewCapacity), previous_(t_listLimit) {
  t_listLimit = this;
}

// Puts the old head back, so scopes must end in reverse order of their making and on the thread
// that made them.
GStoredListLimit::~GStoredListLimit() { t_listLimit = previous_; }

// Only the innermost scope is asked: with a scope for key 9 inside one for key 5, a lookup of 5
// answers null.
GStoredListLimit* GStoredListLimit::For(uint32_t key) {
  return t_listLimit && t_listLimit->key_ == key ? t_listLimit : nullptr;
}

bool GStoredListLimit::ReadChildren(RWInStream& stream, GCountedPtrVector& children) {
  children.Clear(GCountedPtrVector::kResetCapacity);
  uint32_t count = 0;
  if (stream.ReadUInt(count).HasFailed()) return false;
  // Keeps the maximum over all lists of the key: counts of 4, 10 and 6 leave 10. It is noted
  // before any entry is read, so it stands even if the restore then fails.
  if (count > stored_) stored_ = count;
  Skipper skipper(*this);
  for (uint32_t i = 0; i < count && !GRestoreStopped(stream); ++i) {
    // With a limit of 3 and a count of 5, entries 0 to 2 are restored and 3 and 4 skipped. The
    // skipping is needed to leave the stream at the end of the list, where the next stored data
    // begins.
    if (i >= limit_) {
      if (!RWSkipObjectFromStream(stream, skipper)) return false;
      continue;
    }
    const GRestoredMember member = GRestoreMember(stream, GAttribute::kKindId);
    // Appended before ok is tested, so an object that comes with a failure still gets a holder.
    if (member.object) children.Append(GCountedPtr(member.object));
    if (!member.ok) return false;
  }
  return true;
}
