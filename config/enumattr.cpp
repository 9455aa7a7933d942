/*
 * Keeps a list of options of one class and remembers the selected one as an index into the
 * children. Adding, removing and restoring adjust that index, and GetSelected checks it against
 * the child count on each call, so a null from it is the common test for no selection. The
 * removals by key and by class id go through Remove, which corrects the index in one place.
 * ApplyTo hands the whole setting to a peripheral.
 */
#include "config/enumattr.h"

#include "config/periph.h"
#include "persist/fieldmem.h"
#include "persist/prestore.h"
#include "persist/ptree.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GEnumAttribute, GEnumAttribute::kClassId, "GEnumAttribute")

namespace {
constexpr uint32_t kEnumVersion = 1;
}  // namespace

GEnumAttribute::~GEnumAttribute() = default;

bool GEnumAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttributeComposite::IsKindOf(id);
}

bool GEnumAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* e = dynamic_cast<const GEnumAttribute*>(other);
  if (!e || ClassId() != other->ClassId() || !GAttributeComposite::IsEqualTo(other)) return false;
  // The selected options are compared by content, not by position. The case of two nulls is
  // settled first because neither could be dereferenced.
  const MPersistentObject* mine = GetSelected();
  const MPersistentObject* theirs = e->GetSelected();
  if (!mine && !theirs) return optionClass_ == e->optionClass_;
  if (!mine || !theirs) return false;
  return mine->IsEqualTo(theirs) && optionClass_ == e->optionClass_;
}

int32_t GEnumAttribute::IndexOfOption(const MPersistentObject* object) const {
  if (!object) return -1;
  const GCountedPtrVector& options = Children();
  for (uint32_t i = 0; i < options.Count(); ++i) {
    // The comparison is by address, so an equal but separate object gives -1, as does one nested
    // inside an option.
    if (options.TargetAt(i) == object) return static_cast<int32_t>(i);
  }
  return -1;
}

MPersistentObject* GEnumAttribute::GetSelected() const {
  if (selected_ < 0 || static_cast<uint32_t>(selected_) >= GetChildCount()) return nullptr;
  return Children().TargetAt(static_cast<uint32_t>(selected_));
}

// ------------------------------------------------------------------ options

void GEnumAttribute::Add(MPersistentObject* child) {
  if (!child) return;
  // A refused object must not fix the option class or become the selection.
  if (!AsAttribute(child) || (optionClass_ != 0 && child->ClassId() != optionClass_) ||
      FindEqual(child) != nullptr) {
    // The child may be gone after this call, so nothing below may touch it.
    DeleteIfUnheld(child);
    return;
  }
  const Taken taken = AppendChild(child);
  if (taken == Taken::kNotAttribute) DeleteIfUnheld(child);
  // Only a child that is really held goes on to fix the option class and the selection.
  if (taken != Taken::kHeld) return;
  if (optionClass_ == 0) optionClass_ = child->ClassId();
  // The new option is the last child: the first one added gives count 1 and index 0. Later ones
  // leave a valid selection alone.
  if (!GetSelected()) selected_ = static_cast<int32_t>(GetChildCount() - 1);
}

// Must run after the option has left the list, since the count has to be that of the remaining
// options. With index 3 selected, removing 1 gives 2, removing 5 changes nothing, and removing 3
// gives 0, or -1 if the list is now empty.
void GEnumAttribute::OptionRemovedAt(uint32_t index) {
  const auto i = static_cast<int32_t>(index);
  if (selected_ == i) {
    selected_ = GetChildCount() > 0 ? 0 : -1;
  } else if (selected_ > i) {
    --selected_;
  }
}

MPersistentObject* GEnumAttribute::Remove(const MPersistentObject* object) {
  if (!object) return nullptr;
  GCountedPtrVector& options = MutableChildren();
  for (uint32_t i = 0; i < options.Count(); ++i) {
    MPersistentObject* option = options.TargetAt(i);
    if (!option) continue;
    if (option == object) {
      MPersistentObject* removed = GTreeTakeAt(options, i);
      OptionRemovedAt(i);
      return removed;
    }
    // Inside an option: the options themselves stay.
    if (MPersistentObject* removed = option->Remove(object)) return removed;
  }
  return nullptr;
}

// Going through Remove, not straight to the children, keeps the selection index right.
MPersistentObject* GEnumAttribute::RemoveByKey(uint32_t key) {
  const MPersistentObject* found = FindByKey(key);
  return found ? Remove(found) : nullptr;
}

MPersistentObject* GEnumAttribute::RemoveByClassId(RWClassID id) {
  const MPersistentObject* found = FindByClassId(id);
  return found ? Remove(found) : nullptr;
}

// The option class stays fixed, so options added later must still be of that class.
void GEnumAttribute::RemoveAll() {
  GAttributeComposite::RemoveAll();
  selected_ = -1;
}

// ---------------------------------------------------------------- selection

MPersistentObject* GEnumAttribute::Select(const MPersistentObject* option) {
  // FindEqual turns an equal object into the one held here, which IndexOfOption can then find by
  // address. Without a match the old selection stays.
  const int32_t index = IndexOfOption(FindEqual(option));
  if (index < 0) return nullptr;
  selected_ = index;
  return GetSelected();
}

void GEnumAttribute::SelectNext() {
  // Without this test an index of -1 would wrap to 0 in the sum below and select the first option.
  // The step stops at the last option and does not wrap round.
  if (!GetSelected()) return;
  if (static_cast<uint32_t>(selected_) + 1 < GetChildCount()) ++selected_;
}

void GEnumAttribute::SelectPrevious() {
  if (!GetSelected()) return;
  if (selected_ > 0) --selected_;
}

// ---------------------------------------------------------------- applying

void GEnumAttribute::MergeFrom(GAttribute*) {}

uint16_t GEnumAttribute::ApplyTo(GPeripheral* peripheral) {
  if (!peripheral) return 0;
  const uint16_t code = peripheral->HandleEnumAttribute(this);
  // The pending state is cleared whatever code the peripheral answers; with a null peripheral it
  // is left as it was.
  SetPending(0);
  return code;
}

// ------------------------------------------------------------- stored form

ZK_DEFINE_STORED_FIELDS(GEnumAttribute, GAttributeComposite)

// The composite part dropped the old options (and with them the selection)
// when it read new ones.
template <class Ar>
void GEnumAttribute::StoredFields(Ar& ar) {
  if (!ar.Version(kEnumVersion)) return;
  if constexpr (Ar::kReading) {
    RWCollectable* object = nullptr;
    gfields::ReadPointer(ar.Target(), object);
    // The object may be used only once the read is known to have succeeded. A null object is valid
    // and restores as no selection.
    if (GRestoreStopped(ar.Target())) return;
    // The selection is a reference to one of the options just read; any
    // other object is refused (left unadopted, the failed restore deletes
    // it when it made it).
    const int32_t index = object ? IndexOfOption(AsPersistent(object)) : -1;
    if (object && index < 0) {
      ar.Refuse(RWMSG_REF);
      return;
    }
    selected_ = index;
  } else {
    ar.Object(GetSelected());
  }
  ar(optionClass_);
}
