#include "config/pmdver.h"

#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GPMDVersionInfo, GPMDVersionInfo::kClassId, "GPMDVersionInfo")

int32_t GStringList::IndexOf(const RWCString& s) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i] == s) return static_cast<int32_t>(i);
  }
  return -1;
}

uint32_t GStringList::CountOf(const RWCString& s) const {
  uint32_t n = 0;
  for (const RWCString& item : items_) n += item == s ? 1 : 0;
  return n;
}

int32_t GStringList::RemoveFirst(const RWCString& s) {
  const int32_t i = IndexOf(s);
  if (i < 0) return 0;
  items_.erase(items_.begin() + i);
  return 1;
}

uint32_t GStringList::RemoveAllOf(const RWCString& s) {
  const size_t before = items_.size();
  std::erase_if(items_, [&](const RWCString& item) { return item == s; });
  return static_cast<uint32_t>(before - items_.size());
}

bool GStringList::operator==(const GStringList& other) const {
  if (items_.size() != other.items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!(items_[i] == other.items_[i])) return false;
  }
  return true;
}

uint16_t GPMDVersionInfo::NextMinor(uint32_t& version) {
  const uint16_t minor = static_cast<uint16_t>(version & 0xFFFF);
  if (minor != 0xFFFF) version = (version & 0xFFFF0000u) | static_cast<uint16_t>(minor + 1);
  return minor;
}

uint16_t GPMDVersionInfo::NextMajor(uint32_t& version) {
  const uint16_t major = static_cast<uint16_t>(version >> 16);
  if (major != 0xFFFF) version = static_cast<uint32_t>(major + 1) << 16;
  return major;
}

bool GPMDVersionInfo::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GPMDVersionInfo::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* v = dynamic_cast<const GPMDVersionInfo*>(other);
  return v && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         second_ == v->second_ && first_ == v->first_ && value_ == v->value_ &&
         first_number_ == v->first_number_ && second_number_ == v->second_number_ &&
         names_ == v->names_;
}

uint32_t GPMDVersionInfo::ContentsSize() const {
  uint32_t size = MPersistentObject::ContentsSize() + 26;
  for (uint32_t i = 0; i < names_.Count(); ++i) size += names_.At(i).Length() + 4;
  return size;
}

void GPMDVersionInfo::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteULong(second_);
  file.WriteULong(first_);
  file.WriteUShort(value_);
  file.WriteULong(first_number_);
  file.WriteULong(second_number_);
  file.WriteULong(names_.Count());
  for (uint32_t i = 0; i < names_.Count(); ++i) names_.At(i).WriteToFile(file);
}

void GPMDVersionInfo::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteULong(second_);
  stream.WriteULong(first_);
  stream.WriteUShort(value_);
  stream.WriteULong(first_number_);
  stream.WriteULong(second_number_);
  stream.WriteULong(names_.Count());
  for (uint32_t i = 0; i < names_.Count(); ++i) names_.At(i).WriteToStream(stream);
}

void GPMDVersionInfo::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  uint32_t second = 0, first = 0, n1 = 0, n2 = 0, count = 0;
  uint16_t value = 0;
  if (!file.ReadULong(&second) || !file.ReadULong(&first) || !file.ReadUShort(&value) ||
      !file.ReadULong(&n1) || !file.ReadULong(&n2) || !file.ReadULong(&count)) {
    return;
  }
  second_ = second;
  first_ = first;
  value_ = value;
  first_number_ = n1;
  second_number_ = n2;
  names_.Clear();
  // The count drives no allocation: names are appended as they are read.
  for (uint32_t i = 0; i < count; ++i) {
    RWCString name;
    name.ReadFromFile(file);
    if (file.AtEnd() || file.HasError()) break;
    names_.Append(name);
  }
}

void GPMDVersionInfo::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  uint32_t second = 0, first = 0, n1 = 0, n2 = 0, count = 0;
  uint16_t value = 0;
  stream.ReadULong(second).ReadULong(first).ReadUShort(value).ReadULong(n1).ReadULong(n2).ReadULong(
      count);
  if (!stream.IsGood()) return;
  second_ = second;
  first_ = first;
  value_ = value;
  first_number_ = n1;
  second_number_ = n2;
  names_.Clear();
  for (uint32_t i = 0; i < count; ++i) {
    RWCString name;
    name.ReadFromStream(stream);
    if (!stream.IsGood()) break;
    names_.Append(name);
  }
}
