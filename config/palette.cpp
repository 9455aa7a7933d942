#include "config/palette.h"

#include "persist/prestore.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GPaletteTable, GPaletteTable::kClassId, "GPaletteTable")

namespace {

GColor* CloneOf(const GColor* color) { return static_cast<GColor*>(color->Clone()); }

void ReadPointer(RWBinaryFile& file, RWCollectable*& object) { ReadObjectPointerFromFile(file, object); }
void ReadPointer(RWInStream& stream, RWCollectable*& object) {
  ReadObjectPointerFromStream(stream, object);
}
bool ReadCount(RWBinaryFile& file, uint32_t& count) { return file.ReadULong(&count); }
bool ReadCount(RWInStream& stream, uint32_t& count) {
  stream.ReadULong(count);
  return !stream.HasFailed();
}

}  // namespace

GPaletteTable::GPaletteTable() {
  entries_.reserve(kInitialCapacity);
  entries_.push_back(new GRGBColor(255, 255, 255, 255));
  entries_.push_back(new GRGBColor(0, 0, 0, 255));
}

GPaletteTable::GPaletteTable(const std::vector<const GColor*>& colors) {
  entries_.reserve(kInitialCapacity);
  for (const GColor* color : colors) {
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
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->IsNotEqualTo(table->entries_[i])) equal = false;
  }
  return equal;
}

// ----------------------------------------------------------------- stored form

uint32_t GPaletteTable::ContentsSize() const {
  uint32_t size = MPersistentObject::ContentsSize() + 8;
  for (const GColor* color : entries_) size += color->ObjectStoredSize();
  return size;
}

void GPaletteTable::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteULong(GetCount());
  for (const GColor* color : entries_) WriteObjectPointerToFile(file, color);
}

void GPaletteTable::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteULong(GetCount());
  for (const GColor* color : entries_) WriteObjectPointerToStream(stream, color);
}

// The count is not trusted: nothing is reserved from it, and every colour
// read takes bytes of the data, so the loop ends with the data. Each entry
// must be a colour that no other holder has; anything else fails the restore.
template <class Source>
bool GPaletteTable::ReadEntries(Source& source) {
  DeleteEntries();
  uint32_t count = 0;
  if (!ReadCount(source, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (GRestoreStopped(source)) return false;
    RWCollectable* object = nullptr;
    ReadPointer(source, object);
    auto* color = dynamic_cast<GColor*>(object);
    if (!color || !RWRestoreAdopt(color, true)) {
      // Left unadopted: the failed restore deletes it.
      if (!GRestoreStopped(source)) RWReportInputMessage(RWMSG_REF);
      GFailRestore(source);
      return false;
    }
    entries_.push_back(color);
  }
  return true;
}

void GPaletteTable::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  ReadEntries(file);
}

void GPaletteTable::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  ReadEntries(stream);
}
