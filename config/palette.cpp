/*
 * Holds a list of colours through owning pointers, so copying a table clones its colours and
 * replacing its contents deletes the old ones first. Comparison and the gray test go through the
 * colours' own virtual methods and work for mixed kinds. Restoring fills the table entry by entry
 * and can stop part way.
 */
#include "config/palette.h"

#include "persist/fieldmem.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GPaletteTable, GPaletteTable::kClassId, "GPaletteTable")

namespace {

GColor* CloneOf(const GColor* color) { return static_cast<GColor*>(color->Clone()); }

}  // namespace

GPaletteTable::GPaletteTable() {
  entries_.reserve(kInitialCapacity);
  entries_.push_back(new GRGBColor(255, 255, 255, 255));
  entries_.push_back(new GRGBColor(0, 0, 0, 255));
}

GPaletteTable::GPaletteTable(const std::vector<const GColor*>& colors) {
  entries_.reserve(kInitialCapacity);
  for (const GColor* color : colors) {
    // Null pointers are skipped, so the table can be shorter than the list given and later indexes
    // shift down. The other methods rely on there being no null entry.
    if (color) entries_.push_back(CloneOf(color));
  }
}

GPaletteTable::GPaletteTable(const GPaletteTable& other) : MPersistentObject() {
  entries_.reserve(kInitialCapacity);
  for (const GColor* color : other.entries_) entries_.push_back(CloneOf(color));
}

GPaletteTable& GPaletteTable::operator=(const GPaletteTable& other) {
  if (this == &other) return *this;
  DeleteEntries();
  for (const GColor* color : other.entries_) entries_.push_back(CloneOf(color));
  return *this;
}

GPaletteTable::~GPaletteTable() { DeleteEntries(); }

void GPaletteTable::DeleteEntries() {
  for (GColor* color : entries_) delete color;
  // Assignment and restore go on using the vector, so the deleted pointers must not stay in it.
  entries_.clear();
}

GColor* GPaletteTable::At(uint32_t index) const {
  if (index >= entries_.size()) {
    RWRaiseBadIndex(index, GetCount());
    return nullptr;
  }
  return entries_[index];
}

bool GPaletteTable::IsAllGray() const {
  for (const GColor* color : entries_) {
    // Each colour is judged by its RGB form, whatever its own kind. 128, 128, 128 passes; 128,
    // 128, 129 ends the search with false.
    const GRGBColor rgb = color->ToRGBColor();
    if (rgb.GetRed() != rgb.GetGreen() || rgb.GetGreen() != rgb.GetBlue()) return false;
  }
  return true;
}

bool GPaletteTable::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GPaletteTable::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* table = dynamic_cast<const GPaletteTable*>(other);
  if (!table || ClassId() != other->ClassId() || !MPersistentObject::IsEqualTo(other) ||
      GetCount() != table->GetCount()) {
    return false;
  }
  bool equal = true;
  // The equal counts checked above make the same index valid in both tables.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->IsNotEqualTo(table->entries_[i])) equal = false;
  }
  return equal;
}

// ----------------------------------------------------------------- stored form

ZK_DEFINE_STORED_FIELDS(GPaletteTable, MPersistentObject)

// The count is not trusted: nothing is reserved from it, and every colour
// read takes bytes of the data, so the loop ends with the data. Each entry
// must be a colour that no other holder has; anything else fails the restore.
template <class Ar>
void GPaletteTable::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  uint32_t count = GetCount();
  if constexpr (Ar::kReading) {
    DeleteEntries();
    if (!ar(count)) return;
    for (uint32_t i = 0; i < count; ++i) {
      const GRestoredMember read = GOwnedMember(ar, GColor::kKindId, false);
      // The object is taken before ok is tested, so one that comes with a failed read still has an
      // owner and is deleted with the table. Entries read before a failure stay.
      if (read.object) entries_.push_back(static_cast<GColor*>(read.object));
      if (!read.ok) return;
    }
  } else {
    ar(count);
    for (const GColor* color : entries_) ar.Object(color);
  }
}
