// Stored-field helpers for members that are persistable objects: child
// lists of the composites, members stored in place, members a holder owns
// outright and counted members. They sit apart from persist/fields.h, which
// the counted references themselves use.
#pragma once

#include "persist/countptr.h"
#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/rwtable.h"

// ------------------------------------------- child lists, owned members
// Child lists of the attribute composites, members stored in place, and
// members a holder owns outright (not shared through a count).


namespace gfields {

inline void ReadPointer(RWBinaryFile& f, RWCollectable*& o) { ReadObjectPointerFromFile(f, o); }
inline void ReadPointer(RWInStream& s, RWCollectable*& o) { ReadObjectPointerFromStream(s, o); }
inline void ReadContents(RWBinaryFile& f, RWCollectable& o) { o.ReadContentsFromFile(f); }
inline void ReadContents(RWInStream& s, RWCollectable& o) { o.ReadContentsFromStream(s); }
inline void WriteContents(RWBinaryFile& f, const RWCollectable& o) { o.WriteContentsToFile(f); }
inline void WriteContents(RWOutStream& s, const RWCollectable& o) { o.WriteContentsToStream(s); }

}  // namespace gfields

// A counted child list: a 32-bit count (spelt "int"), then each child
// through the object-graph writer. A reader drops the present children,
// then restores children of `kind` one by one while the data lasts (the
// count sizes nothing); a refused child ends the list and fails the restore.
template <class Ar>
bool GStoredChildren(Ar& ar, GCountedPtrVector& children, RWClassID kind) {
  uint32_t count = children.Count();
  if constexpr (Ar::kReading) children.Clear(GCountedPtrVector::kResetCapacity);
  if (!ar.UInt(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if constexpr (Ar::kReading) {
      if (GRestoreStopped(ar.Target())) break;
      const GRestoredMember member = ar.Member(kind);
      if (member.object) children.Append(GCountedPtr(member.object));
      if (!member.ok) return false;
    } else {
      ar.Object(children.TargetAt(i));
    }
  }
  return true;
}

// A member stored in place: its contents only, without a class id.
template <class Ar>
void GEmbeddedContents(Ar& ar, RWCollectable& member) {
  if constexpr (Ar::kCounting) {
    ar.Add(member.ContentsSize());
  } else if constexpr (Ar::kReading) {
    if (ar.Ok()) gfields::ReadContents(ar.Target(), member);
  } else {
    gfields::WriteContents(ar.Target(), member);
  }
}

// A reader's restore of a member its holder owns outright: a persistable
// object of the kind (or null, when allowed) that no other holder has
// adopted. Anything else is reported and fails the restore; as with
// ar.Member, a non-null object belongs to the holder even when ok is false.
template <class Reader>
GRestoredMember GOwnedMember(Reader& ar, RWClassID kind, bool nullAllowed) {
  auto& source = ar.Target();
  if (!ar.Ok() || GRestoreStopped(source)) return {nullptr, false};
  RWCollectable* object = nullptr;
  gfields::ReadPointer(source, object);
  MPersistentObject* member = AsPersistent(object);
  const bool acceptable =
      object ? member && member->IsKindOf(kind) && RWRestoreAdopt(member, true) : nullAllowed;
  if (!acceptable) {
    // Left unadopted: the failed restore deletes it.
    if (!GRestoreStopped(source)) RWReportInputMessage(RWMSG_REF);
    GFailRestore(source);
    return {nullptr, false};
  }
  return {member, !GRestoreStopped(source)};
}

// ------------------------------------------------------ counted members

// A counted member (GCountedPtr or a kind of it) saved as an object, the nil
// object when empty. A reader restores a member of kind `kind` and holds
// it; a failed read that made no object leaves the member as it was (one
// made before the failure stays with its holder). Answers whether the
// restore goes on. Counted outside a save, the member is sized as inside
// one (no file header of its own).
template <class Ar, class Member>
bool GFieldMember(Ar& ar, Member& member, RWClassID kind) {
  if constexpr (Ar::kReading) {
    const GRestoredMember restored = ar.Member(kind);
    if (restored.object || restored.ok) member.Reset(restored.object);
    return restored.ok;
  } else if constexpr (Ar::kCounting) {
    const RWWriteTableScope scope;
    return ar.Object(member.Get());
  } else {
    return ar.Object(member.Get());
  }
}
