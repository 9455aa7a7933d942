/*
 * Gives each leaf class its kind test, comparison, storage and hand-over to a peripheral. Storage
 * runs through one StoredFields template per class, where the order of the ar calls is the order
 * of the fields in the stored data. A peripheral gets the setting itself through a handler chosen
 * by its class, or is not called at all. Comparisons cover class, key and content.
 */
#include "config/valattr.h"

#include "config/periph.h"
#include "rw/bfile.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GValueAttribute, GValueAttribute::kClassId, "GValueAttribute")
RW_DEFINE_COLLECTABLE(GValue32Attribute, GValue32Attribute::kClassId, "GValue32Attribute")
RW_DEFINE_COLLECTABLE(GStringAttribute, GStringAttribute::kClassId, "GStringAttribute")
RW_DEFINE_COLLECTABLE(GDisplayString, GDisplayString::kClassId, "GDisplayString")
RW_DEFINE_COLLECTABLE(GDisplayStringAttribute, GDisplayStringAttribute::kClassId,
                      "GDisplayStringAttribute")

namespace {

// Shared by all five classes here, so raising it for a new field in one of them changes the
// version the other four pass to the archive as well.
constexpr uint32_t kOwnVersion = 1;

}  // namespace

// ---------------------------------------------------------- GValueAttribute

GValueAttribute::~GValueAttribute() = default;

// Answers for the class's own id, then asks the base, so an object of a derived class still counts
// as a GValueAttribute.
bool GValueAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

// The cast gives null for a null or unrelated object, and testing v first keeps other->ClassId()
// from running on null. Comparing class ids as well makes an object of a derived class unequal to
// a plain one, even with the same key and value. Serial and pending flag take no part.
bool GValueAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* v = dynamic_cast<const GValueAttribute*>(other);
  return v && ClassId() == other->ClassId() && GetKey() == other->GetKey() && value_ == v->value_;
}

uint16_t GValueAttribute::ApplyTo(GPeripheral* peripheral) {
  // The peripheral's answer goes back unchanged; without a peripheral the answer is 0.
  return peripheral ? peripheral->HandleValueAttribute(this) : 0;
}

ZK_DEFINE_STORED_FIELDS(GValueAttribute, GAttribute)

template <class Ar>
void GValueAttribute::StoredFields(Ar& ar) {
  // When Version answers false, the value is left as it was.
  if (ar.Version(kOwnVersion)) ar(value_);
}

// -------------------------------------------------------- GValue32Attribute

GValue32Attribute::~GValue32Attribute() = default;

bool GValue32Attribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

// A GValueAttribute holding the same number under the same key is not equal: the classes are
// siblings, so the cast fails.
bool GValue32Attribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* v = dynamic_cast<const GValue32Attribute*>(other);
  return v && ClassId() == other->ClassId() && GetKey() == other->GetKey() && value_ == v->value_;
}

uint16_t GValue32Attribute::ApplyTo(GPeripheral*) { return 0; }

ZK_DEFINE_STORED_FIELDS(GValue32Attribute, GAttribute)

template <class Ar>
void GValue32Attribute::StoredFields(Ar& ar) {
  if (ar.Version(kOwnVersion)) ar(value_);
}

// --------------------------------------------------------- GStringAttribute

GStringAttribute::GStringAttribute(const char* text, uint32_t key)
    : GAttribute(key), text_(text ? text : "") {}

GStringAttribute::~GStringAttribute() = default;

bool GStringAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

// Same order of tests as for the numbers: identity, type, exact class, key, then the text.
bool GStringAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* s = dynamic_cast<const GStringAttribute*>(other);
  return s && ClassId() == other->ClassId() && GetKey() == other->GetKey() && text_ == s->text_;
}

// The other's key comes along with its text; to change only the text, use SetValue or
// SetValueText.
void GStringAttribute::Assign(const GStringAttribute& other) {
  if (this != &other) *this = other;
}

uint16_t GStringAttribute::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleStringAttribute(this) : 0;
}

ZK_DEFINE_STORED_FIELDS(GStringAttribute, GAttribute)

// A short read keeps the present text.
template <class Ar>
void GStringAttribute::StoredFields(Ar& ar) {
  if (ar.Version(kOwnVersion)) ar(text_);
}

// ----------------------------------------------------------- GDisplayString

GDisplayString::GDisplayString(uint16_t stringId, const char* text, const char* moduleName)
    : stringId_(stringId), text_(text ? text : ""), moduleName_(moduleName ? moduleName : "") {}

GDisplayString::~GDisplayString() = default;

// The chain goes straight to MPersistentObject, as a display string is no setting and has no
// ApplyTo of its own.
bool GDisplayString::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

// Compares the parts, not what would be shown: the same default text with another string id or
// module name is unequal.
bool GDisplayString::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* d = dynamic_cast<const GDisplayString*>(other);
  return d && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         stringId_ == d->stringId_ && text_ == d->text_ && moduleName_ == d->moduleName_;
}

void GDisplayString::Assign(const GDisplayString& other) {
  if (this != &other) *this = other;
}

ZK_DEFINE_STORED_FIELDS(GDisplayString, MPersistentObject)

// The module name is stored before the text; each field is taken as soon
// as it arrived whole.
template <class Ar>
void GDisplayString::StoredFields(Ar& ar) {
  if (!ar.Version(kOwnVersion)) return;
  // The && chain stops at the first field that fails. If the module name arrives and the text is
  // cut short, the module name is new while text and string id keep their present values. Changing
  // the order would misread data already stored.
  if (ar(moduleName_) && ar(text_)) ar(stringId_);
}

// -------------------------------------------------- GDisplayStringAttribute

GDisplayStringAttribute::~GDisplayStringAttribute() = default;

bool GDisplayStringAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

// The nested comparison includes the display string's own key, which is separate from the key of
// this attribute.
bool GDisplayStringAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* d = dynamic_cast<const GDisplayStringAttribute*>(other);
  return d && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         display_.IsEqualTo(&d->display_);
}

void GDisplayStringAttribute::Assign(const GDisplayStringAttribute& other) {
  if (this != &other) *this = other;
}

uint16_t GDisplayStringAttribute::ApplyTo(GPeripheral*) { return 0; }

ZK_DEFINE_STORED_FIELDS(GDisplayStringAttribute, GAttribute)

// The member is stored as a whole object: its class id, then its contents.
template <class Ar>
void GDisplayStringAttribute::StoredFields(Ar& ar) {
  // Embedded takes the object, not its fields, so two versions are checked: this class's here, and
  // the display string's in its own StoredFields.
  if (ar.Version(kOwnVersion)) ar.Embedded(display_);
}
