/*
 * Guards what a graphic may hold and gives composites and paths their storing, equality and
 * bounds. State is checked when it is adopted, shared or restored, and children are checked on
 * their way into a composite, so the casts in GetBundle and ChildAt can rely on the kind. Tree
 * operations go to children_. A path hides its children from generic walks, passes itself whole to
 * the back end, and merges the boxes of its outlines and nested paths.
 */
#include "jobstream/graphic.h"

#include <algorithm>

#include "persist/fieldmem.h"
#include "jobstream/ptlist.h"
#include "config/periph.h"

RW_DEFINE_COLLECTABLE(GGraphicComposite, GGraphicComposite::kClassId, "GGraphicComposite")
RW_DEFINE_COLLECTABLE(GPathGraphic, GPathGraphic::kClassId, "GPathGraphic")

// ------------------------------------------------------------------- GGraphic

GGraphic::GGraphic(GGraphicBundle* bundle, uint32_t key) : GCommand(bundle, key) {
  // The base constructor has already been given the bundle; a bundle that arrives under another
  // key ends up with the one key graphics use.
  if (bundle) bundle->SetKey(GGraphicBundle::kKey);
}

GGraphic::~GGraphic() = default;

bool GGraphic::IsKindOf(RWClassID id) const { return id == kKindId || GCommand::IsKindOf(id); }

void GGraphic::AdoptState(MPersistentObject* state) {
  // A refused state was handed over, so it is deleted here unless others hold it, and the present
  // state stays. Null passes this test and goes on to the base class.
  if (state && !state->IsKindOf(GGraphicBundle::kClassId)) {
    MPersistentObject::DeleteIfUnheld(state);
    return;
  }
  if (state) state->SetKey(GGraphicBundle::kKey);
  GCommand::AdoptState(state);
}

void GGraphic::SetState(const GCountedPtr& state) {
  // A state of another kind is ignored and the present one kept; nothing is deleted, since the
  // caller's counted pointer still holds it.
  if (state && !state->IsKindOf(GGraphicBundle::kClassId)) return;
  GCommand::SetState(state);
}

GGraphicBundle* GGraphic::GetBundle() const {
  GState* state = GetState();
  return state && state->IsKindOf(GGraphicBundle::kClassId) ? static_cast<GGraphicBundle*>(state)
                                                             : nullptr;
}

ZK_DEFINE_STORED_FIELDS(GGraphic, GCommand)

template <class Ar>
void GGraphic::StoredFields(Ar& ar) {
  // GetBundle answers null both for no state and for a state of the wrong kind. Testing GetState
  // as well refuses the second and lets a graphic without state through.
  if constexpr (Ar::kReading) {
    // Back ends read a graphic's state as a bundle.
    if (GetState() && !GetBundle()) {
      ar.Refuse(RWMSG_REF);
      return;
    }
  }
  // The word must be read to keep the stream in step, but its value is not looked at.
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
}

// ---------------------------------------------------------- GGraphicComposite

GGraphicComposite::~GGraphicComposite() = default;

bool GGraphicComposite::IsKindOf(RWClassID id) const { return id == kClassId || GGraphic::IsKindOf(id); }

bool GGraphicComposite::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // Compares the two ids with each other instead of with kClassId, because GPathGraphic also calls
  // this for its own class. Equal ids are what permit the cast below.
  if (!other || other->ClassId() != ClassId() || !GCommand::IsEqualTo(other)) return false;
  return children_.IsEqualTo(&static_cast<const GGraphicComposite*>(other)->children_);
}

GGraphic* GGraphicComposite::ChildAt(uint32_t index) const {
  // The cast depends on children_ holding graphics alone, which Add, Prepend, the Replace methods
  // and the restore of GGraphicList see to.
  return static_cast<GGraphic*>(children_.Children().TargetAt(index));
}

void GGraphicComposite::Add(MPersistentObject* child) {
  if (!child) return;
  if (!IsGraphic(child)) {
    MPersistentObject::DeleteIfUnheld(child);
    return;
  }
  children_.Add(child);
}

void GGraphicComposite::Prepend(MPersistentObject* child) {
  if (!child) return;
  if (!IsGraphic(child)) {
    MPersistentObject::DeleteIfUnheld(child);
    return;
  }
  children_.Prepend(child);
}

MPersistentObject* GGraphicComposite::Remove(const MPersistentObject* object) {
  return children_.Remove(object);
}
MPersistentObject* GGraphicComposite::RemoveByKey(uint32_t key) { return children_.RemoveByKey(key); }
MPersistentObject* GGraphicComposite::RemoveByClassId(RWClassID id) {
  return children_.RemoveByClassId(id);
}
int32_t GGraphicComposite::ReplaceByKey(uint32_t key, const MPersistentObject* replacement) {
  // Anything but a graphic, null included, replaces nothing and gives 0. The replacement is const
  // and stays with the caller, so unlike Add this deletes nothing.
  return IsGraphic(replacement) ? children_.ReplaceByKey(key, replacement) : 0;
}
int32_t GGraphicComposite::ReplaceByClassId(RWClassID id, const MPersistentObject* replacement) {
  return IsGraphic(replacement) ? children_.ReplaceByClassId(id, replacement) : 0;
}
int32_t GGraphicComposite::Replace(const MPersistentObject* object,
                                   const MPersistentObject* replacement) {
  return IsGraphic(replacement) ? children_.Replace(object, replacement) : 0;
}
int32_t GGraphicComposite::ReplaceByKind(RWClassID id, const MPersistentObject* replacement) {
  return IsGraphic(replacement) ? children_.ReplaceByKind(id, replacement) : 0;
}
void GGraphicComposite::RemoveAll() { children_.RemoveAll(); }

void GGraphicComposite::OwnData() {
  for (uint32_t i = 0; i < children_.GetChildCount(); ++i) {
    if (GGraphic* child = ChildAt(i)) child->OwnData();
  }
}

ZK_DEFINE_STORED_FIELDS(GGraphicComposite, GGraphic)

template <class Ar>
void GGraphicComposite::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // Reading fills the list that already sits in this object, while writing sends it as an object;
  // the two branches must keep the same stored form.
  if constexpr (Ar::kReading) {
    ar.Embedded(children_);
  } else {
    ar.Object(&children_);
  }
}

// --------------------------------------------------------------- GPathGraphic

GPathGraphic::~GPathGraphic() = default;

bool GPathGraphic::IsKindOf(RWClassID id) const { return id == kClassId || GGraphicComposite::IsKindOf(id); }

bool GPathGraphic::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId) return false;
  return closed_ == static_cast<const GPathGraphic*>(other)->closed_ &&
         GGraphicComposite::IsEqualTo(other);
}

// An iterator over nothing keeps generic processing from drawing the outlines one by one.
GCompositeIterator* GPathGraphic::CreateIterator() { return new GNullIterator; }

uint16_t GPathGraphic::DispatchTo(GPeripheral* peripheral) { return peripheral->HandlePath(this); }

void GPathGraphic::AddBounds(GRect& box, bool& found) const {
  for (uint32_t i = 0; i < GetChildCount(); ++i) {
    const GGraphic* child = ChildAt(i);
    GRect part;
    bool has = false;
    if (const auto* outline = AsPointList(child)) {
      part = outline->GetBounds();
      has = true;
    } else if (child && child->IsKindOf(kClassId)) {
      // A nested path widens the same box and found itself, so there is no part left to merge
      // here.
      static_cast<const GPathGraphic*>(child)->AddBounds(box, found);
      continue;
    }
    if (!has) continue;
    // The first box is copied, not merged: joined with the initial zeros, a lone box (50, 50, 60,
    // 60) would become (0, 0, 60, 60).
    if (!found) {
      box = part;
      found = true;
      continue;
    }
    box = GRect(std::min(box.left, part.left), std::min(box.top, part.top),
                std::max(box.right, part.right), std::max(box.bottom, part.bottom));
  }
}

GRect GPathGraphic::GetBounds() const {
  GRect box;
  bool found = false;
  AddBounds(box, found);
  return box;
}

ZK_DEFINE_STORED_FIELDS(GPathGraphic, GGraphicComposite)

template <class Ar>
void GPathGraphic::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(closed_);
}
