#include "config/devfont.h"

#include <algorithm>

#include "config/valattr.h"
#include "persist/passoc.h"
#include "persist/prestore.h"
#include "persist/pvalues.h"
#include "rw/bfile.h"
#include "rw/checked.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GDeviceFontDescription, GDeviceFontDescription::kClassId,
                      "GDeviceFontDescription")
RW_DEFINE_COLLECTABLE(GDeviceFontList, GDeviceFontList::kClassId, "GDeviceFontList")
RW_DEFINE_COLLECTABLE(GDeviceFontListComposite, GDeviceFontListComposite::kClassId,
                      "GDeviceFontListComposite")

namespace {

// Typed reads over both sources, answering whether the value was read.
bool Read(RWBinaryFile& f, int16_t& v) { return f.ReadShort(&v); }
bool Read(RWBinaryFile& f, uint16_t& v) { return f.ReadUShort(&v); }
bool Read(RWBinaryFile& f, int32_t& v) { return f.ReadInt(&v); }
bool Read(RWBinaryFile& f, uint32_t& v) { return f.ReadULong(&v); }
bool Read(RWBinaryFile& f, RWCString& s) {
  s.ReadFromFile(f);
  return !GRestoreStopped(f);
}
bool Read(RWInStream& s, int16_t& v) { return !s.ReadShort(v).HasFailed(); }
bool Read(RWInStream& s, uint16_t& v) { return !s.ReadUShort(v).HasFailed(); }
bool Read(RWInStream& s, int32_t& v) { return !s.ReadInt(v).HasFailed(); }
bool Read(RWInStream& s, uint32_t& v) { return !s.ReadULong(v).HasFailed(); }
bool Read(RWInStream& s, RWCString& text) {
  text.ReadFromStream(s);
  return !s.HasFailed();
}

// Whether the data can still hold n stored items of at least size bytes.
bool CanHold(const RWBinaryFile& f, uint64_t n, uint64_t size) {
  return rw::RoomFor(rw::BytesLeft(f.FileSize(), f.Position()), n, size);
}
// Every stored item takes at least one byte of any stream form.
bool CanHold(const RWInStream& s, uint64_t n, uint64_t) { return rw::RoomFor(s.BytesAvailable(), n, 1); }

void ReadPointer(RWBinaryFile& f, RWCollectable*& object) { ReadObjectPointerFromFile(f, object); }
void ReadPointer(RWInStream& s, RWCollectable*& object) { ReadObjectPointerFromStream(s, object); }

// One object that the holder owns outright, of the given kind (or null when
// allowed). Anything else fails the restore. A non-null answer belongs to
// the holder even when ok is false (the restore stopped after it was made).
template <class Source>
MPersistentObject* ReadOwned(Source& source, RWClassID kind, bool nullAllowed, bool& ok) {
  ok = false;
  if (GRestoreStopped(source)) return nullptr;
  RWCollectable* object = nullptr;
  ReadPointer(source, object);
  MPersistentObject* member = AsPersistent(object);
  const bool acceptable =
      object ? member && member->IsKindOf(kind) && RWRestoreAdopt(member, true) : nullAllowed;
  if (!acceptable) {
    // Left unadopted: the failed restore deletes it.
    if (!GRestoreStopped(source)) RWReportInputMessage(RWMSG_REF);
    GFailRestore(source);
    return nullptr;
  }
  ok = !GRestoreStopped(source);
  return member;
}

uint32_t StoredSize(const RWCollectable* object) {
  return (object ? object : &NilCollectable)->ObjectStoredSize();
}

MAssociationList* CopyOf(const MAssociationList* table) {
  if (!table) return nullptr;
  MPersistentObject* copy = table->DeepCopy();
  auto* list = dynamic_cast<MAssociationList*>(copy);
  if (!list) MPersistentObject::DeleteIfUnheld(copy);
  return list;
}

// The text the table maps the number to, or null.
const char* NameIn(const MAssociationList* table, uint32_t number) {
  if (!table) return nullptr;
  const GPersistableULong probe(number);
  const auto* name = dynamic_cast<const GStringAttribute*>(table->FindValue(&probe));
  return name ? name->GetValue().Data() : nullptr;
}

bool SameTables(const MAssociationList* a, const MAssociationList* b) {
  if (a == b) return true;
  return a && b && a->IsEqualTo(b);
}

}  // namespace

// ---------------------------------------------------------- GCharacterSetList

GCharacterSetList::~GCharacterSetList() = default;

int32_t GCharacterSetList::IndexOf(int32_t code) const {
  const auto it = std::find(codes_.begin(), codes_.end(), code);
  return it == codes_.end() ? -1 : static_cast<int32_t>(it - codes_.begin());
}

void GCharacterSetList::Append(int32_t code) {
  if (codes_.size() == codes_.capacity()) codes_.reserve(codes_.size() + kGrowth);
  codes_.push_back(code);
}

uint32_t GCharacterSetList::CountOf(int32_t code) const {
  return static_cast<uint32_t>(std::count(codes_.begin(), codes_.end(), code));
}

int32_t GCharacterSetList::RemoveFirst(int32_t code) {
  const int32_t index = IndexOf(code);
  if (index < 0) return 0;
  codes_.erase(codes_.begin() + index);
  return 1;
}

void GCharacterSetList::RemoveAll(int32_t code) {
  codes_.erase(std::remove(codes_.begin(), codes_.end(), code), codes_.end());
}

void GCharacterSetList::Reset() {
  std::vector<int32_t> fresh;
  fresh.reserve(kInitialCapacity);
  codes_.swap(fresh);
}

// ----------------------------------------------------- GDeviceFontDescription

GDeviceFontDescription::GDeviceFontDescription(const RWCString& faceName,
                                               const RWCString& selectionString,
                                               int32_t characterSet,
                                               const GCharacterSetList& characterSets,
                                               uint16_t weight, int32_t italic, int32_t family,
                                               int32_t fixedPitch, int32_t scalingType,
                                               int16_t height, uint16_t linkedFontId,
                                               int32_t storageClass)
    : faceName_(faceName),
      selectionString_(selectionString),
      characterSet_(characterSet),
      weight_(weight),
      italic_(italic),
      family_(family),
      fixedPitch_(fixedPitch),
      scalingType_(scalingType),
      height_(height),
      linkedFontId_(linkedFontId),
      storageClass_(storageClass) {
  for (const int32_t code : characterSets.Codes()) characterSets_.Append(code);
}

GDeviceFontDescription::GDeviceFontDescription(const GDeviceFontDescription& other)
    : MPersistentObject(other) {
  CopyFrom(other);
}

GDeviceFontDescription& GDeviceFontDescription::operator=(const GDeviceFontDescription& other) {
  if (this != &other) {
    MPersistentObject::operator=(other);
    CopyFrom(other);
  }
  return *this;
}

GDeviceFontDescription::~GDeviceFontDescription() = default;

void GDeviceFontDescription::CopyFrom(const GDeviceFontDescription& other) {
  faceName_ = other.faceName_;
  selectionString_ = other.selectionString_;
  characterSet_ = other.characterSet_;
  characterSets_.Reset();
  for (const int32_t code : other.characterSets_.Codes()) characterSets_.Append(code);
  weight_ = other.weight_;
  italic_ = other.italic_;
  family_ = other.family_;
  fixedPitch_ = other.fixedPitch_;
  scalingType_ = other.scalingType_;
  height_ = other.height_;
  linkedFontId_ = other.linkedFontId_;
  storageClass_ = other.storageClass_;
}

bool GDeviceFontDescription::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GDeviceFontDescription::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* d = dynamic_cast<const GDeviceFontDescription*>(other);
  return d && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         faceName_ == d->faceName_ && selectionString_ == d->selectionString_ &&
         characterSet_ == d->characterSet_ && weight_ == d->weight_ && italic_ == d->italic_ &&
         family_ == d->family_ && fixedPitch_ == d->fixedPitch_ &&
         scalingType_ == d->scalingType_ && height_ == d->height_ &&
         storageClass_ == d->storageClass_ && linkedFontId_ == d->linkedFontId_ &&
         characterSets_.Codes() == d->characterSets_.Codes();
}

uint32_t GDeviceFontDescription::ContentsSize() const {
  return MPersistentObject::ContentsSize() + 46 + faceName_.Length() +
         selectionString_.Length() + 4 * characterSets_.GetCount();
}

void GDeviceFontDescription::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  faceName_.WriteToFile(file);
  selectionString_.WriteToFile(file);
  file.WriteInt(characterSet_);
  file.WriteULong(characterSets_.GetCount());
  for (const int32_t code : characterSets_.Codes()) file.WriteInt(code);
  file.WriteUShort(weight_);
  file.WriteInt(italic_);
  file.WriteInt(family_);
  file.WriteInt(fixedPitch_);
  file.WriteInt(scalingType_);
  file.WriteShort(height_);
  file.WriteUShort(linkedFontId_);
  file.WriteInt(storageClass_);
}

void GDeviceFontDescription::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  faceName_.WriteToStream(stream);
  selectionString_.WriteToStream(stream);
  stream.WriteInt(characterSet_);
  stream.WriteULong(characterSets_.GetCount());
  for (const int32_t code : characterSets_.Codes()) stream.WriteInt(code);
  stream.WriteUShort(weight_);
  stream.WriteInt(italic_);
  stream.WriteInt(family_);
  stream.WriteInt(fixedPitch_);
  stream.WriteInt(scalingType_);
  stream.WriteShort(height_);
  stream.WriteUShort(linkedFontId_);
  stream.WriteInt(storageClass_);
}

// Version 1 has no linked font id and storage class (both read as 0); later
// versions read as 2. The fields change only when the record was read whole;
// a code count the data cannot hold fails the restore before anything is
// allocated for it.
template <class Source>
void GDeviceFontDescription::ReadFields(Source& source) {
  uint32_t version = 0;
  if (!Read(source, version) || version == 0) return;
  GDeviceFontDescription read;
  uint32_t count = 0;
  if (!Read(source, read.faceName_) || !Read(source, read.selectionString_) ||
      !Read(source, read.characterSet_) || !Read(source, count)) {
    return;
  }
  if (!CanHold(source, count, 4)) {
    GFailRestore(source);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    int32_t code = 0;
    if (!Read(source, code)) return;
    read.characterSets_.Append(code);
  }
  if (!Read(source, read.weight_) || !Read(source, read.italic_) || !Read(source, read.family_) ||
      !Read(source, read.fixedPitch_) || !Read(source, read.scalingType_) ||
      !Read(source, read.height_)) {
    return;
  }
  if (version >= 2 && (!Read(source, read.linkedFontId_) || !Read(source, read.storageClass_))) {
    return;
  }
  CopyFrom(read);
}

void GDeviceFontDescription::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  ReadFields(file);
}

void GDeviceFontDescription::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  ReadFields(stream);
}

// ------------------------------------------------------------ GDeviceFontList

void GDeviceFontList::TableDeleter::operator()(MAssociationList* table) const {
  MPersistentObject::DeleteIfUnheld(table);
}

GDeviceFontList::GDeviceFontList(const GDeviceFontList& other) : MPersistentObject(other) {
  CopyFrom(other);
}

GDeviceFontList& GDeviceFontList::operator=(const GDeviceFontList& other) {
  if (this != &other) {
    MPersistentObject::operator=(other);
    CopyFrom(other);
  }
  return *this;
}

GDeviceFontList::~GDeviceFontList() = default;

void GDeviceFontList::CopyFrom(const GDeviceFontList& other) {
  idTable_.reset(CopyOf(other.idTable_.get()));
  codeTable_.reset(CopyOf(other.codeTable_.get()));
  descriptions_.clear();
  for (const auto& d : other.descriptions_) {
    descriptions_.push_back(std::make_unique<GDeviceFontDescription>(*d));
  }
  headerValue_ = other.headerValue_;
}

bool GDeviceFontList::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GDeviceFontList::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* list = dynamic_cast<const GDeviceFontList*>(other);
  if (!list || ClassId() != other->ClassId() || GetKey() != other->GetKey() ||
      !SameTables(idTable_.get(), list->idTable_.get()) ||
      !SameTables(codeTable_.get(), list->codeTable_.get()) ||
      descriptions_.size() != list->descriptions_.size()) {
    return false;
  }
  for (size_t i = 0; i < descriptions_.size(); ++i) {
    if (!descriptions_[i]->IsEqualTo(list->descriptions_[i].get())) return false;
  }
  return true;
}

int32_t GDeviceFontList::FindIf(Predicate predicate, void* data,
                                const GDeviceFontDescription** out) const {
  if (!predicate) return 0;
  for (const auto& d : descriptions_) {
    if (predicate(d.get(), data)) {
      if (out) *out = d.get();
      return 1;
    }
  }
  return 0;
}

void GDeviceFontList::Append(const GDeviceFontDescription& description) {
  descriptions_.push_back(std::make_unique<GDeviceFontDescription>(description));
}

int32_t GDeviceFontList::GetDescription(uint32_t index, GDeviceFontDescription& out) const {
  if (index >= descriptions_.size()) return 0;
  out = *descriptions_[index];
  return 1;
}

const char* GDeviceFontList::GetNameById(uint16_t id) const { return NameIn(idTable_.get(), id); }

const char* GDeviceFontList::GetNameByCode(uint32_t code) const {
  return NameIn(codeTable_.get(), code);
}

void GDeviceFontList::SetIdTable(MAssociationList* table) {
  if (table != idTable_.get()) idTable_.reset(table);
}

void GDeviceFontList::SetCodeTable(MAssociationList* table) {
  if (table != codeTable_.get()) codeTable_.reset(table);
}

void GDeviceFontList::Clear() {
  descriptions_.clear();
  headerValue_ = 0;
  idTable_.reset();
  codeTable_.reset();
}

uint32_t GDeviceFontList::ContentsSize() const {
  uint32_t size = MPersistentObject::ContentsSize() + 8 + 4;
  for (const auto& d : descriptions_) size += d->ObjectStoredSize();
  return size + StoredSize(idTable_.get()) + StoredSize(codeTable_.get());
}

void GDeviceFontList::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteULong(GetCount());
  for (const auto& d : descriptions_) d->WriteObjectToFile(file);
  file.WriteULong(headerValue_);
  WriteObjectPointerToFile(file, idTable_.get());
  WriteObjectPointerToFile(file, codeTable_.get());
}

void GDeviceFontList::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteULong(GetCount());
  for (const auto& d : descriptions_) d->WriteObjectToStream(stream);
  stream.WriteULong(headerValue_);
  WriteObjectPointerToStream(stream, idTable_.get());
  WriteObjectPointerToStream(stream, codeTable_.get());
}

// Each description is a saved object of its own that the list then owns;
// the count is not trusted (nothing is reserved from it, and every
// description takes bytes of the data). Version 1 has no header value and
// versions below 3 no tables.
template <class Source>
void GDeviceFontList::ReadFields(Source& source) {
  uint32_t version = 0;
  if (!Read(source, version) || version == 0) return;
  descriptions_.clear();
  uint32_t count = 0;
  if (!Read(source, count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    bool ok = false;
    MPersistentObject* d = ReadOwned(source, GDeviceFontDescription::kClassId, false, ok);
    if (d) descriptions_.emplace_back(static_cast<GDeviceFontDescription*>(d));
    if (!ok) return;
  }
  headerValue_ = 0;
  if (version >= 2 && !Read(source, headerValue_)) return;
  idTable_.reset();
  codeTable_.reset();
  if (version < 3) return;
  bool ok = false;
  idTable_.reset(static_cast<MAssociationList*>(ReadOwned(source, MAssociationList::kClassId, true, ok)));
  if (!ok) return;
  codeTable_.reset(static_cast<MAssociationList*>(ReadOwned(source, MAssociationList::kClassId, true, ok)));
}

void GDeviceFontList::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  ReadFields(file);
}

void GDeviceFontList::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  ReadFields(stream);
}

// --------------------------------------------------- GDeviceFontListComposite

GDeviceFontListComposite::GDeviceFontListComposite(const GDeviceFontListComposite& other)
    : MPersistentObject(), lists_(other.lists_) {}

GDeviceFontListComposite& GDeviceFontListComposite::operator=(
    const GDeviceFontListComposite& other) {
  if (this != &other) lists_ = other.lists_;
  return *this;
}

GDeviceFontListComposite::~GDeviceFontListComposite() = default;

bool GDeviceFontListComposite::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GDeviceFontListComposite::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* c = dynamic_cast<const GDeviceFontListComposite*>(other);
  return c && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         lists_.IsEqualTo(&c->lists_);
}

GCompositeIterator* GDeviceFontListComposite::CreateIterator() { return lists_.CreateIterator(); }

std::vector<GDeviceFontList*> GDeviceFontListComposite::FontLists() const {
  std::vector<GDeviceFontList*> lists;
  const GCountedPtrVector& children = lists_.Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    if (auto* list = dynamic_cast<GDeviceFontList*>(children.TargetAt(i))) lists.push_back(list);
  }
  return lists;
}

void GDeviceFontListComposite::Add(MPersistentObject* list) {
  if (list && !list->IsKindOf(GDeviceFontList::kClassId)) {
    MPersistentObject::DeleteIfUnheld(list);
    return;
  }
  lists_.Add(list);
}

void GDeviceFontListComposite::Prepend(MPersistentObject* list) {
  if (list && !list->IsKindOf(GDeviceFontList::kClassId)) {
    MPersistentObject::DeleteIfUnheld(list);
    return;
  }
  lists_.Prepend(list);
}

GDeviceFontList* GDeviceFontListComposite::TakeByKey(uint32_t key) {
  MPersistentObject* taken = lists_.RemoveByKey(key);
  auto* list = dynamic_cast<GDeviceFontList*>(taken);
  if (taken && !list) MPersistentObject::DeleteIfUnheld(taken);
  return list;
}

int32_t GDeviceFontListComposite::ReplaceByKey(uint32_t key, const MPersistentObject* list) {
  if (!list || !list->IsKindOf(GDeviceFontList::kClassId)) return 0;
  return lists_.ReplaceByKey(key, list);
}

GDeviceFontList* GDeviceFontListComposite::FindByKey(uint32_t key) const {
  for (GDeviceFontList* list : FontLists()) {
    if (list->GetKey() == key) return list;
  }
  return nullptr;
}

void GDeviceFontListComposite::AddCopies(const GDeviceFontListComposite& other) {
  for (const GDeviceFontList* list : other.FontLists()) {
    lists_.Add(list->DeepCopy());
  }
}

void GDeviceFontListComposite::MergeFrom(const GDeviceFontListComposite& other) {
  for (const GDeviceFontList* list : other.FontLists()) {
    if (!lists_.ReplaceByKey(list->GetKey(), list)) lists_.Prepend(list->DeepCopy());
  }
}

GDeviceFontListComposite* GDeviceFontListComposite::CloneDeep() const {
  auto* clone = new GDeviceFontListComposite(*this);
  clone->lists_.RemoveAll();
  clone->AddCopies(*this);
  return clone;
}

uint32_t GDeviceFontListComposite::ContentsSize() const {
  return MPersistentObject::ContentsSize() + 4 + lists_.ObjectStoredSize();
}

void GDeviceFontListComposite::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  lists_.WriteObjectToFile(file);
}

void GDeviceFontListComposite::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  lists_.WriteObjectToStream(stream);
}

void GDeviceFontListComposite::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  lists_.RemoveAll();
  ReadIntoObjectFromFile(file, &lists_);
}

void GDeviceFontListComposite::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  lists_.RemoveAll();
  ReadIntoObjectFromStream(stream, &lists_);
}
