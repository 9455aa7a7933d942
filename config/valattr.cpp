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

constexpr uint32_t kOwnVersion = 1;

// A text read whole, or nothing: a short read keeps the present text.
bool ReadText(RWBinaryFile& file, RWCString& text) {
  RWCString read;
  read.ReadFromFile(file);
  if (file.AtEnd() || file.HasError()) return false;
  text = read;
  return true;
}

bool ReadText(RWInStream& stream, RWCString& text) {
  RWCString read;
  read.ReadFromStream(stream);
  if (stream.HasFailed()) return false;
  text = read;
  return true;
}

}  // namespace

// ---------------------------------------------------------- GValueAttribute

GValueAttribute::~GValueAttribute() = default;

bool GValueAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GValueAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* v = dynamic_cast<const GValueAttribute*>(other);
  return v && ClassId() == other->ClassId() && GetKey() == other->GetKey() && value_ == v->value_;
}

uint16_t GValueAttribute::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleValueAttribute(this) : 0;
}

uint32_t GValueAttribute::ContentsSize() const { return GAttribute::ContentsSize() + 6; }

void GValueAttribute::WriteContentsToFile(RWBinaryFile& file) const {
  GAttribute::WriteContentsToFile(file);
  file.WriteULong(kOwnVersion);
  file.WriteShort(value_);
}

void GValueAttribute::WriteContentsToStream(RWOutStream& stream) const {
  GAttribute::WriteContentsToStream(stream);
  stream.WriteULong(kOwnVersion);
  stream.WriteShort(value_);
}

void GValueAttribute::ReadContentsFromFile(RWBinaryFile& file) {
  GAttribute::ReadContentsFromFile(file);
  if (!ReadVersion(file, kOwnVersion)) return;
  int16_t value = 0;
  if (file.ReadShort(&value)) value_ = value;
}

void GValueAttribute::ReadContentsFromStream(RWInStream& stream) {
  GAttribute::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kOwnVersion)) return;
  int16_t value = 0;
  stream.ReadShort(value);
  if (!stream.HasFailed()) value_ = value;
}

// -------------------------------------------------------- GValue32Attribute

GValue32Attribute::~GValue32Attribute() = default;

bool GValue32Attribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GValue32Attribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* v = dynamic_cast<const GValue32Attribute*>(other);
  return v && ClassId() == other->ClassId() && GetKey() == other->GetKey() && value_ == v->value_;
}

uint16_t GValue32Attribute::ApplyTo(GPeripheral*) { return 0; }

uint32_t GValue32Attribute::ContentsSize() const { return GAttribute::ContentsSize() + 8; }

void GValue32Attribute::WriteContentsToFile(RWBinaryFile& file) const {
  GAttribute::WriteContentsToFile(file);
  file.WriteULong(kOwnVersion);
  file.WriteULong(value_);
}

void GValue32Attribute::WriteContentsToStream(RWOutStream& stream) const {
  GAttribute::WriteContentsToStream(stream);
  stream.WriteULong(kOwnVersion);
  stream.WriteULong(value_);
}

void GValue32Attribute::ReadContentsFromFile(RWBinaryFile& file) {
  GAttribute::ReadContentsFromFile(file);
  if (!ReadVersion(file, kOwnVersion)) return;
  uint32_t value = 0;
  if (file.ReadULong(&value)) value_ = value;
}

void GValue32Attribute::ReadContentsFromStream(RWInStream& stream) {
  GAttribute::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kOwnVersion)) return;
  uint32_t value = 0;
  stream.ReadULong(value);
  if (!stream.HasFailed()) value_ = value;
}

// --------------------------------------------------------- GStringAttribute

GStringAttribute::GStringAttribute(const char* text, uint32_t key)
    : GAttribute(key), text_(text ? text : "") {}

GStringAttribute::~GStringAttribute() = default;

bool GStringAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

bool GStringAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* s = dynamic_cast<const GStringAttribute*>(other);
  return s && ClassId() == other->ClassId() && GetKey() == other->GetKey() && text_ == s->text_;
}

void GStringAttribute::Assign(const GStringAttribute& other) {
  if (this != &other) *this = other;
}

uint16_t GStringAttribute::ApplyTo(GPeripheral* peripheral) {
  return peripheral ? peripheral->HandleStringAttribute(this) : 0;
}

uint32_t GStringAttribute::ContentsSize() const {
  return GAttribute::ContentsSize() + 8 + text_.Length();
}

void GStringAttribute::WriteContentsToFile(RWBinaryFile& file) const {
  GAttribute::WriteContentsToFile(file);
  file.WriteULong(kOwnVersion);
  text_.WriteToFile(file);
}

void GStringAttribute::WriteContentsToStream(RWOutStream& stream) const {
  GAttribute::WriteContentsToStream(stream);
  stream.WriteULong(kOwnVersion);
  text_.WriteToStream(stream);
}

void GStringAttribute::ReadContentsFromFile(RWBinaryFile& file) {
  GAttribute::ReadContentsFromFile(file);
  if (ReadVersion(file, kOwnVersion)) ReadText(file, text_);
}

void GStringAttribute::ReadContentsFromStream(RWInStream& stream) {
  GAttribute::ReadContentsFromStream(stream);
  if (ReadVersion(stream, kOwnVersion)) ReadText(stream, text_);
}

// ----------------------------------------------------------- GDisplayString

GDisplayString::GDisplayString(uint16_t stringId, const char* text, const char* moduleName)
    : stringId_(stringId), text_(text ? text : ""), moduleName_(moduleName ? moduleName : "") {}

GDisplayString::~GDisplayString() = default;

bool GDisplayString::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GDisplayString::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* d = dynamic_cast<const GDisplayString*>(other);
  return d && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         stringId_ == d->stringId_ && text_ == d->text_ && moduleName_ == d->moduleName_;
}

void GDisplayString::Assign(const GDisplayString& other) {
  if (this != &other) *this = other;
}

uint32_t GDisplayString::ContentsSize() const {
  return MPersistentObject::ContentsSize() + 14 + moduleName_.Length() + text_.Length();
}

// The module name is stored before the text.
void GDisplayString::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kOwnVersion);
  moduleName_.WriteToFile(file);
  text_.WriteToFile(file);
  file.WriteUShort(stringId_);
}

void GDisplayString::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kOwnVersion);
  moduleName_.WriteToStream(stream);
  text_.WriteToStream(stream);
  stream.WriteUShort(stringId_);
}

void GDisplayString::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kOwnVersion)) return;
  if (!ReadText(file, moduleName_) || !ReadText(file, text_)) return;
  uint16_t stringId = 0;
  if (file.ReadUShort(&stringId)) stringId_ = stringId;
}

void GDisplayString::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kOwnVersion)) return;
  if (!ReadText(stream, moduleName_) || !ReadText(stream, text_)) return;
  uint16_t stringId = 0;
  stream.ReadUShort(stringId);
  if (!stream.HasFailed()) stringId_ = stringId;
}

// -------------------------------------------------- GDisplayStringAttribute

GDisplayStringAttribute::~GDisplayStringAttribute() = default;

bool GDisplayStringAttribute::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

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

// The member is stored as a whole object: its class id, then its contents.
uint32_t GDisplayStringAttribute::ContentsSize() const {
  return GAttribute::ContentsSize() + 4 + display_.ObjectStoredSize();
}

void GDisplayStringAttribute::WriteContentsToFile(RWBinaryFile& file) const {
  GAttribute::WriteContentsToFile(file);
  file.WriteULong(kOwnVersion);
  display_.WriteObjectToFile(file);
}

void GDisplayStringAttribute::WriteContentsToStream(RWOutStream& stream) const {
  GAttribute::WriteContentsToStream(stream);
  stream.WriteULong(kOwnVersion);
  display_.WriteObjectToStream(stream);
}

void GDisplayStringAttribute::ReadContentsFromFile(RWBinaryFile& file) {
  GAttribute::ReadContentsFromFile(file);
  if (ReadVersion(file, kOwnVersion)) ReadIntoObjectFromFile(file, &display_);
}

void GDisplayStringAttribute::ReadContentsFromStream(RWInStream& stream) {
  GAttribute::ReadContentsFromStream(stream);
  if (ReadVersion(stream, kOwnVersion)) ReadIntoObjectFromStream(stream, &display_);
}
