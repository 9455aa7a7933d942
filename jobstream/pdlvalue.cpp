#include "jobstream/pdlvalue.h"

#include "config/valattr.h"
#include "persist/passoc.h"

namespace zkpdl {

const GValueAttribute* ValueAttribute(const MPersistentObject* tree, uint32_t key) {
  const MPersistentObject* found = tree ? tree->FindByKey(key) : nullptr;
  return found && found->IsKindOf(GValueAttribute::kClassId)
             ? static_cast<const GValueAttribute*>(found)
             : nullptr;
}

bool Value(const MPersistentObject* tree, uint32_t key, int16_t& value) {
  const GValueAttribute* attribute = ValueAttribute(tree, key);
  if (!attribute) return false;
  value = attribute->GetValue();
  return true;
}

int16_t ValueOr(const MPersistentObject* tree, uint32_t key, int16_t fallback) {
  int16_t value = fallback;
  Value(tree, key, value);
  return value;
}

bool IsOne(const MPersistentObject* tree, uint32_t key) { return ValueOr(tree, key, 0) == 1; }

const MPersistentObject* Lookup(const MPersistentObject* list, int16_t value) {
  if (!list || list->ClassId() != MAssociationList::kClassId) return nullptr;
  const GValueAttribute keyObject(value, 0);
  return static_cast<const MAssociationList*>(list)->FindValue(&keyObject);
}

}  // namespace zkpdl
