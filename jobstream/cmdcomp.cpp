/*
 * Groups commands by passing each tree edit to the inner children list and acting on what the list
 * answers. Edits that bring in an object are screened first, by RefusesAsChild for Add and Prepend
 * and by a kind check in the Replace methods, which is what lets ChildAt cast without checking.
 * The outcome, a child count, a removed pointer or a number of replacements, then decides whether
 * Touch sets the changed flag. OwnData and SentOn walk the children in list order, and a nested
 * composite passes the call further down.
 */
#include "jobstream/cmdcomp.h"

#include <memory>

#include "config/gstate.h"
#include "rw/rwstore.h"

RW_DEFINE_COLLECTABLE(GCommandComposite, GCommandComposite::kClassId, "GCommandComposite")

GCommandComposite::~GCommandComposite() = default;

bool GCommandComposite::IsKindOf(RWClassID id) const {
  return id == kClassId || GCommand::IsKindOf(id);
}

bool GCommandComposite::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // ClassId is compared exactly, which is stricter than IsKindOf, so the cast below is reached
  // only for an object that reports this very class.
  return other && other->ClassId() == kClassId && GCommand::IsEqualTo(other) &&
         children_.IsEqualTo(&static_cast<const GCommandComposite*>(other)->children_);
}

MPersistentObject* GCommandComposite::DeepCopy() const {
  auto* copy = static_cast<GCommandComposite*>(MPersistentObject::DeepCopy());
  if (const GState* state = GetState()) copy->AdoptState(state->DeepCopy());
  // Cleared last, so that nothing done while the copy was put together leaves it marked as
  // changed.
  copy->ClearChanged();
  return copy;
}

GCommand* GCommandComposite::ChildAt(uint32_t index) const {
  return static_cast<GCommand*>(children_.Children().TargetAt(index));
}

// ------------------------------------------------------------ changing the list

bool GCommandComposite::RefusesAsChild(MPersistentObject* child) const {
  if (!child) return true;
  if (!child->IsKindOf(GCommand::kKindId)) {
    MPersistentObject::DeleteIfUnheld(child);
    return true;
  }
  // A composite reachable from its own child would make OwnData and SentOn recurse without end,
  // and the counted references in such a ring would never drop to zero.
  if (Reaches(child, this)) {
    RaiseLogicError(RWLogicError("Composite would contain itself"));
    return true;
  }
  return false;
}

void GCommandComposite::Add(MPersistentObject* child) {
  if (RefusesAsChild(child)) return;
  const uint32_t before = children_.GetChildCount();
  children_.Add(child);
  // The flag follows the count: going from 2 to 3 children marks the composite, an unchanged count
  // does not.
  Touch(children_.GetChildCount() != before);
}

void GCommandComposite::Prepend(MPersistentObject* child) {
  if (RefusesAsChild(child)) return;
  const uint32_t before = children_.GetChildCount();
  children_.Prepend(child);
  Touch(children_.GetChildCount() != before);
}

MPersistentObject* GCommandComposite::Remove(const MPersistentObject* object) {
  MPersistentObject* removed = children_.Remove(object);
  Touch(removed != nullptr);
  return removed;
}

MPersistentObject* GCommandComposite::RemoveByKey(uint32_t key) {
  MPersistentObject* removed = children_.RemoveByKey(key);
  Touch(removed != nullptr);
  return removed;
}

MPersistentObject* GCommandComposite::RemoveByClassId(RWClassID id) {
  MPersistentObject* removed = children_.RemoveByClassId(id);
  Touch(removed != nullptr);
  return removed;
}

// A replacement must be a command too.
int32_t GCommandComposite::ReplaceByKey(uint32_t key, const MPersistentObject* replacement) {
  // Unlike in Add, a refused replacement is not deleted; the answer 0 also leaves the changed flag
  // alone.
  if (!replacement || !replacement->IsKindOf(GCommand::kKindId)) return 0;
  const int32_t replaced = children_.ReplaceByKey(key, replacement);
  Touch(replaced != 0);
  return replaced;
}

int32_t GCommandComposite::ReplaceByClassId(RWClassID id, const MPersistentObject* replacement) {
  if (!replacement || !replacement->IsKindOf(GCommand::kKindId)) return 0;
  const int32_t replaced = children_.ReplaceByClassId(id, replacement);
  Touch(replaced != 0);
  return replaced;
}

int32_t GCommandComposite::Replace(const MPersistentObject* object,
                                   const MPersistentObject* replacement) {
  if (!replacement || !replacement->IsKindOf(GCommand::kKindId)) return 0;
  const int32_t replaced = children_.Replace(object, replacement);
  Touch(replaced != 0);
  return replaced;
}

int32_t GCommandComposite::ReplaceByKind(RWClassID id, const MPersistentObject* replacement) {
  if (!replacement || !replacement->IsKindOf(GCommand::kKindId)) return 0;
  const int32_t replaced = children_.ReplaceByKind(id, replacement);
  Touch(replaced != 0);
  return replaced;
}

// ---------------------------------------------------------------- searching



void GCommandComposite::OwnData() {
  for (uint32_t i = 0; i < children_.GetChildCount(); ++i) {
    if (GCommand* child = ChildAt(i)) child->OwnData();
  }
}

void GCommandComposite::SentOn() {
  for (uint32_t i = 0; i < children_.GetChildCount(); ++i) {
    if (GCommand* child = ChildAt(i)) child->SentOn();
  }
}

// --------------------------------------------------------------- stored form

ZK_DEFINE_STORED_FIELDS(GCommandComposite, GCommand)

// A restored list is not changed.
template <class Ar>
void GCommandComposite::StoredFields(Ar& ar) {
  if (ar.Version(kVersion)) ar.Embedded(children_);
  // Only reading clears the flag; writing a composite must not hide a change made to it.
  if constexpr (Ar::kReading) ClearChanged();
}
