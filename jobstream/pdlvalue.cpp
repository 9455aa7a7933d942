/*
 * Finds settings by key in a persistent tree and answers a typed value, or a fallback when the
 * object is absent or of another kind. The scalar readers build on one another: IsOne uses
 * ValueOr, which uses Value, which uses ValueAttribute, so the null and kind checks sit in one
 * place. Pointers handed out belong to the tree and are not to be deleted.
 */
#include "jobstream/pdlvalue.h"

#include <memory>

#include "config/valattr.h"
#include "persist/passoc.h"

namespace zkpdl {

uint8_t OrientationCode(int16_t degrees) {
  switch (degrees) {
    case 90:
      return 1;
    case 180:
      return 2;
    case 270:
      return 3;
    default:
      return 0;
  }
}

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
  // value starts as the fallback because Value leaves it untouched when it finds nothing.
  int16_t value = fallback;
  Value(tree, key, value);
  return value;
}

bool IsOne(const MPersistentObject* tree, uint32_t key) { return ValueOr(tree, key, 0) == 1; }

const MPersistentObject* Lookup(const MPersistentObject* list, int16_t value) {
  if (!list || list->ClassId() != MAssociationList::kClassId) return nullptr;
  // The list is searched by value, so a temporary attribute holding the number serves as the key.
  const GValueAttribute keyObject(value, 0);
  return static_cast<const MAssociationList*>(list)->FindValue(&keyObject);
}

void ForEachString(MPersistentObject* tree, uint32_t key, const std::function<void(const RWCString&)>& write) {
  MPersistentObject* strings = tree ? tree->FindByKey(key) : nullptr;
  if (!strings || !strings->IsComposite()) return;
  std::unique_ptr<GCompositeIterator> it(strings->CreateIterator());
  while (it && it->Advance()) {
    const MPersistentObject* entry = it->Current();
    if (!entry || entry->ClassId() != GStringAttribute::kClassId) continue;
    const RWCString& text = static_cast<const GStringAttribute*>(entry)->GetValue();
    if (text.Length() != 0) write(text);
  }
}

}  // namespace zkpdl
