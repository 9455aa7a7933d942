// The tree operations of composites over their vector of counted children,
// shared by every composite class (persistent composites, attribute
// composites). Finds, removes and replaces search the descendants depth
// first in pre-order: each child is tested itself first, and only when it
// does not match is the same operation asked of it; the first match wins.
// Loops re-read the count on every pass.
#pragma once

#include <cstdint>

#include "persist/countptr.h"
#include "persist/pobject.h"
#include "persist/prestore.h"

class RWBinaryFile;
class RWInStream;
class RWOutStream;

// test(child) -> bool: the child itself matches.
// descend(child) -> MPersistentObject*: the child's own answer.
template <class Test, class Descend>
MPersistentObject* GTreeFind(const GCountedPtrVector& children, Test test, Descend descend) {
  for (uint32_t i = 0; i < children.Count(); ++i) {
    MPersistentObject* child = children.TargetAt(i);
    if (!child) continue;
    if (test(child)) return child;
    if (MPersistentObject* found = descend(child)) return found;
  }
  return nullptr;
}

// Takes the child at index out of the vector and hands it to the caller as
// an object that nobody holds: the child itself when the vector was its last
// holder, otherwise a Clone (the child stays with its other holders).
MPersistentObject* GTreeTakeAt(GCountedPtrVector& children, uint32_t index);

template <class Test, class Descend>
MPersistentObject* GTreeRemove(GCountedPtrVector& children, Test test, Descend descend) {
  for (uint32_t i = 0; i < children.Count(); ++i) {
    MPersistentObject* child = children.TargetAt(i);
    if (!child) continue;
    if (test(child)) return GTreeTakeAt(children, i);
    if (MPersistentObject* removed = descend(child)) return removed;
  }
  return nullptr;
}

// Puts a deep copy of replacement in place of the child at index; answers 1,
// or 0 when no copy can be made.
int32_t GTreeReplaceAt(GCountedPtrVector& children, uint32_t index,
                       const MPersistentObject* replacement);

// descend(child) -> int32_t: the child's own replace answer.
template <class Test, class Descend>
int32_t GTreeReplace(GCountedPtrVector& children, const MPersistentObject* replacement, Test test,
                     Descend descend) {
  if (!replacement) return 0;
  for (uint32_t i = 0; i < children.Count(); ++i) {
    MPersistentObject* child = children.TargetAt(i);
    if (!child) continue;
    if (test(child)) return GTreeReplaceAt(children, i, replacement);
    if (descend(child) != 0) return 1;
  }
  return 0;
}

// 1 plus the node counts of the children.
uint32_t GTreeNodeCount(const GCountedPtrVector& children);
// Same count and, index by index, child i not IsNotEqualTo the other's.
bool GTreeChildrenEqual(const GCountedPtrVector& a, const GCountedPtrVector& b);

// Stored form of a child list: a 32-bit count, then each child through the
// object-graph writer. The size is what the writer writes at this point of
// the current save.
uint32_t GTreeStoredSize(const GCountedPtrVector& children);
void GTreeWriteChildren(RWBinaryFile& file, const GCountedPtrVector& children);
void GTreeWriteChildren(RWOutStream& stream, const GCountedPtrVector& children);
// Drops every child, makes the capacity back to 64 and reads the list,
// appending each restored child as it is (no adding rules). Children must be
// a kind of `kind`; the first refused or unreadable child ends the read and
// fails the restore.
void GTreeReadChildren(RWBinaryFile& file, GCountedPtrVector& children, RWClassID kind);
void GTreeReadChildren(RWInStream& stream, GCountedPtrVector& children, RWClassID kind);

// The child list as one of a class's stored fields (persist/fields.h): the
// form and the reading rules of the functions above, which are made of it.
// The stored count is not trusted: children are read while data lasts, and
// nothing is allocated from the count.
template <class Ar>
void GTreeChildFields(Ar& ar, GCountedPtrVector& children, RWClassID kind) {
  if constexpr (Ar::kReading) {
    children.Clear(GCountedPtrVector::kResetCapacity);
    uint32_t count = 0;
    if (!ar.UInt(count)) return;
    for (uint32_t i = 0; i < count && !GRestoreStopped(ar.Target()); ++i) {
      const GRestoredMember member = ar.Member(kind);
      if (member.object) children.Append(GCountedPtr(member.object));
      if (!member.ok) break;
    }
  } else {
    uint32_t count = children.Count();
    ar.UInt(count);
    for (uint32_t i = 0; i < children.Count(); ++i) ar.Object(children.TargetAt(i));
  }
}
