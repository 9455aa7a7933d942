/*
 * Backs a persistable record of two packed version words, three plain numbers and an ordered list
 * of names. The list is searched linearly and keeps duplicates, so its removals come in a
 * first-match and an all-matches form. One field routine serves both saving and restoring, and
 * equality compares the same values along with class and key.
 */
#include "config/pmdver.h"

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

// Later duplicates stay and move up one place; answers 1, or 0 when nothing matched.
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
  // Stopping at 0xFFFF keeps a carry out of the major half: 0x00020005 becomes 0x00020006 and
  // answers 5, while 0x0002FFFF stays unchanged.
  if (minor != 0xFFFF) version = (version & 0xFFFF0000u) | static_cast<uint16_t>(minor + 1);
  return minor;
}

uint16_t GPMDVersionInfo::NextMajor(uint32_t& version) {
  const uint16_t major = static_cast<uint16_t>(version >> 16);
  // A new major restarts the minor at 0: 0x00020005 becomes 0x00030000 and answers 2. At 0xFFFF
  // the whole word stays, minor included.
  if (major != 0xFFFF) version = static_cast<uint32_t>(major + 1) << 16;
  return major;
}

bool GPMDVersionInfo::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GPMDVersionInfo::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* v = dynamic_cast<const GPMDVersionInfo*>(other);
  // The cast gives null for a null other, so the test of v must come before other is used.
  return v && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         second_ == v->second_ && first_ == v->first_ && value_ == v->value_ &&
         first_number_ == v->first_number_ && second_number_ == v->second_number_ &&
         names_ == v->names_;
}

ZK_DEFINE_STORED_FIELDS(GPMDVersionInfo, MPersistentObject)

// The numbers change only when all of them (and the name count) arrived.
// The count drives no allocation: names are appended as they are read.
template <class Ar>
void GPMDVersionInfo::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  uint32_t count = names_.Count();
  if (!ar(second_, first_, value_, first_number_, second_number_, count)) return;
  if constexpr (Ar::kReading) {
    names_.Clear();
    for (uint32_t i = 0; i < count; ++i) {
      RWCString name;
      // Ends the loop at the first failed read, however large the stored count is; names already
      // appended stay.
      if (!ar(name)) break;
      names_.Append(name);
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) ar(names_.At(i));
  }
}
