// Small reads and walks over settings trees, shared by the services'
// sources.
#pragma once

#include <cstdint>
#include <memory>

#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/pobject.h"

namespace zksvc {

// Deletes what a tree operation handed back, unless someone still holds it.
inline void Drop(MPersistentObject* object) {
  if (object) MPersistentObject::DeleteIfUnheld(object);
}

// The descendant of parent with the key when it is of the kind, else null.
template <class T>
T* ChildOf(const MPersistentObject* parent, uint32_t key) {
  MPersistentObject* child = parent ? parent->FindByKey(key) : nullptr;
  return child && child->IsKindOf(T::kClassId) ? static_cast<T*>(child) : nullptr;
}

// The 16-bit value of the value attribute under the key.
inline bool ValueOf(const MPersistentObject* parent, uint32_t key, int16_t& value) {
  const GValueAttribute* attribute = ChildOf<GValueAttribute>(parent, key);
  if (attribute) value = attribute->GetValue();
  return attribute != nullptr;
}

inline int16_t ValueOr(const MPersistentObject* parent, uint32_t key, int16_t otherwise) {
  int16_t value = otherwise;
  ValueOf(parent, key, value);
  return value;
}

// Calls visit with every direct child of parent (the iterator of a leaf
// gives none) while it answers true.
template <class Visit>
void ForEachChild(MPersistentObject* parent, Visit visit) {
  if (!parent) return;
  std::unique_ptr<GCompositeIterator> it(parent->CreateIterator());
  if (!it) return;
  while (it->Advance()) {
    if (MPersistentObject* child = it->Current()) {
      if (!visit(child)) return;
    }
  }
}

}  // namespace zksvc
