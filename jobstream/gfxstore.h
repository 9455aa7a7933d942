// Stored-form helpers the graphics classes share on top of persist/fields.h:
// members a class owns outright (no other holder may share them) and members
// embedded by value.
#pragma once

#include <type_traits>

#include "persist/fields.h"
#include "persist/pobject.h"
#include "persist/prestore.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"

namespace gfxstore {

// A reader's restore of a member the holder owns alone: a persistable object
// of that kind that no other holder took. Anything else fails the restore
// (the object reader then deletes what nobody adopted). Null is the nil
// object; ok false stops the holder.
template <class Ar>
GRestoredMember OwnedMember(Ar& ar, RWClassID kind) {
  if (!ar.Ok()) return {nullptr, false};
  auto& source = ar.Target();
  RWCollectable* object = nullptr;
  if constexpr (std::is_same_v<std::remove_reference_t<decltype(source)>, RWBinaryFile>) {
    ReadObjectPointerFromFile(source, object);
  } else {
    ReadObjectPointerFromStream(source, object);
    if (source.AtEnd() && !source.HasFailed()) GFailRestore(source);
  }
  if (!object) {
    if (GRestoreStopped(source)) ar.Stop();
    return {nullptr, ar.Ok()};
  }
  MPersistentObject* member = AsPersistent(object);
  if (!member || !member->IsKindOf(kind) || !RWRestoreAdopt(member, true)) {
    if (!GRestoreStopped(source)) ar.Refuse(RWMSG_REF);
    ar.Stop();
    return {nullptr, false};
  }
  if (GRestoreStopped(source)) ar.Stop();
  return {member, ar.Ok()};
}

// A reader's restore of a member embedded by value (written with
// ar.Object(&member)).
template <class Ar>
bool Embedded(Ar& ar, RWCollectable& member) {
  if (!ar.Ok()) return false;
  auto& source = ar.Target();
  RWCollectable* got = nullptr;
  if constexpr (std::is_same_v<std::remove_reference_t<decltype(source)>, RWBinaryFile>) {
    got = ReadIntoObjectFromFile(source, &member);
  } else {
    got = ReadIntoObjectFromStream(source, &member);
  }
  if (got != &member || GRestoreStopped(source)) {
    ar.Stop();
    return false;
  }
  return true;
}

}  // namespace gfxstore
