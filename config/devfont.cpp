/*
 * Keeps printer fonts in three levels: a description owns its codes, a list owns its descriptions
 * and two name tables, and a composite holds the lists in an embedded member that does the child
 * handling. Copying a description or a list duplicates all it owns, whereas copying a composite
 * shares the lists until CloneDeep separates them. Saving and restoring go through one
 * StoredFields template per class, so the order of its statements is the data format in both
 * directions. New fields therefore belong at the end of a record, behind a higher version.
 */
#include "config/devfont.h"

#include <algorithm>

#include "config/valattr.h"
#include "persist/fieldmem.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"

// Ties each class to the id under which its objects are saved, so the ids must stay as they are
// for existing data to be restored. GCharacterSetList has no id because it is saved only as part
// of a description.
RW_DEFINE_COLLECTABLE(GDeviceFontDescription, GDeviceFontDescription::kClassId,
                      "GDeviceFontDescription")
RW_DEFINE_COLLECTABLE(GDeviceFontList, GDeviceFontList::kClassId, "GDeviceFontList")
RW_DEFINE_COLLECTABLE(GDeviceFontListComposite, GDeviceFontListComposite::kClassId,
                      "GDeviceFontListComposite")

namespace {

// DeepCopy answers the base type, so the result is checked before it is handed on. A copy of
// another type is released here, since the caller sees only null and could not free it.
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
  // The table is keyed by objects, so the number is wrapped in a temporary key for the search. An
  // entry whose value is not a string attribute counts as no name. The text is not copied here, so
  // callers must not use it after the table is replaced or cleared.
  const GPersistableULong probe(number);
  const auto* name = dynamic_cast<const GStringAttribute*>(table->FindValue(&probe));
  return name ? name->GetValue().Data() : nullptr;
}

// Two absent tables are equal through the pointer comparison, an absent and a present one differ,
// and two present ones are compared by content.
bool SameTables(const MAssociationList* a, const MAssociationList* b) {
  if (a == b) return true;
  return a && b && a->IsEqualTo(b);
}

}  // namespace

// ---------------------------------------------------------- GCharacterSetList

GCharacterSetList::~GCharacterSetList() = default;

// Linear search from the front: with codes 5, 7, 5 the code 5 gives 0 and 9 gives -1.
int32_t GCharacterSetList::IndexOf(int32_t code) const {
  const auto it = std::find(codes_.begin(), codes_.end(), code);
  return it == codes_.end() ? -1 : static_cast<int32_t>(it - codes_.begin());
}

void GCharacterSetList::Append(int32_t code) {
  // Room is reserved before the append, so a list filled to 64 asks for 128 and not 65. Growing
  // moves the codes, which invalidates iterators and references taken from Codes().
  if (codes_.size() == codes_.capacity()) codes_.reserve(codes_.size() + kGrowth);
  codes_.push_back(code);
}

uint32_t GCharacterSetList::CountOf(int32_t code) const {
  return static_cast<uint32_t>(std::count(codes_.begin(), codes_.end(), code));
}

// Only one occurrence goes: removing 5 from 5, 7, 5 leaves 7, 5.
int32_t GCharacterSetList::RemoveFirst(int32_t code) {
  const int32_t index = IndexOf(code);
  if (index < 0) return 0;
  codes_.erase(codes_.begin() + index);
  return 1;
}

void GCharacterSetList::RemoveAll(int32_t code) {
  // std::remove only moves the kept codes to the front; the erase then cuts off the leftover tail,
  // without which the count would not change.
  codes_.erase(std::remove(codes_.begin(), codes_.end(), code), codes_.end());
}

void GCharacterSetList::Reset() {
  // Swapping with a new vector gives the old storage back when the function ends; clear() would
  // empty the list but keep a grown capacity.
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
  // Appending code by code keeps the capacity reserved by the default constructor, which a plain
  // vector copy need not do.
  for (const int32_t code : characterSets.Codes()) characterSets_.Append(code);
}

GDeviceFontDescription::GDeviceFontDescription(const GDeviceFontDescription& other)
    : MPersistentObject(other) {
  CopyFrom(other);
}

GDeviceFontDescription& GDeviceFontDescription::operator=(const GDeviceFontDescription& other) {
  // Self-assignment has to be skipped, because CopyFrom empties the character sets before it reads
  // those of other.
  if (this != &other) {
    MPersistentObject::operator=(other);
    CopyFrom(other);
  }
  return *this;
}

GDeviceFontDescription::~GDeviceFontDescription() = default;

// Copies this class's own fields but not the key and serial, which the copy constructor and
// assignment take over through the base class. StoredFields depends on this: it copies from a
// temporary whose key must not replace the one of this object.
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

// Null or an unrelated type fails the cast, and the class id comparison also refuses a derived
// class. Codes must agree in order too: 1, 2 differs from 2, 1.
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

ZK_DEFINE_STORED_FIELDS(GDeviceFontDescription, MPersistentObject)

// Version 1 has no linked font id and storage class (both read as 0); later
// versions read as 2. The fields change only when the record was read whole;
// a code count the data cannot hold fails the restore before anything is
// allocated for it.
template <class Ar>
void GDeviceFontDescription::StoredFields(Ar& ar) {
  uint32_t version = 0;
  if (!ar.VersionWord(kVersion, version) || version == 0) return;
  // Works on the object it is given: this one when saving, an empty temporary when restoring.
  // Statement order is the record layout.
  const auto record = [&ar, version](GDeviceFontDescription& d) {
    uint32_t count = d.characterSets_.GetCount();
    if (!ar(d.faceName_, d.selectionString_) || !ar.Int(d.characterSet_) || !ar(count)) {
      return false;
    }
    if constexpr (Ar::kReading) {
      // Each code takes 4 bytes. The product is formed in 64 bits because a count of 0x40000000
      // would wrap to 0 in 32 bits and pass the check.
      if (!ar.Fits(uint64_t{count} * 4)) {
        ar.Stop();
        return false;
      }
      for (uint32_t i = 0; i < count; ++i) {
        int32_t code = 0;
        if (!ar.Int(code)) return false;
        d.characterSets_.Append(code);
      }
    } else {
      for (const int32_t& code : d.characterSets_.Codes()) ar.Int(code);
    }
    if (!ar(d.weight_) || !ar.Int(d.italic_) || !ar.Int(d.family_) || !ar.Int(d.fixedPitch_) ||
        !ar.Int(d.scalingType_) || !ar(d.height_)) {
      return false;
    }
    // A version 1 record ends after the height, and the temporary's initial zeros then stand for
    // the two missing fields.
    return version < 2 || (ar(d.linkedFontId_) && ar.Int(d.storageClass_));
  };
  if constexpr (Ar::kReading) {
    GDeviceFontDescription read;
    if (record(read)) CopyFrom(read);
  } else {
    record(*this);
  }
}

// ------------------------------------------------------------ GDeviceFontList

void GDeviceFontList::TableDeleter::operator()(MAssociationList* table) const {
  // A table may have holders besides this list, so it is deleted only when nobody holds it.
  MPersistentObject::DeleteIfUnheld(table);
}

GDeviceFontList::GDeviceFontList(const GDeviceFontList& other) : MPersistentObject(other) {
  CopyFrom(other);
}

GDeviceFontList& GDeviceFontList::operator=(const GDeviceFontList& other) {
  // CopyFrom clears the descriptions before copying those of other, so assigning a list to itself
  // would lose them.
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

// Descriptions are compared pairwise by position, so the same fonts in another order make the
// lists unequal. The size check must come before the loop, which indexes both vectors.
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

// The data pointer is passed through to the predicate unchanged. A null predicate finds nothing,
// and out may be null when only the existence of a match matters.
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
  // Each description is a heap object of its own, so pointers handed out by FindIf stay valid when
  // the vector grows.
  descriptions_.push_back(std::make_unique<GDeviceFontDescription>(description));
}

int32_t GDeviceFontList::GetDescription(uint32_t index, GDeviceFontDescription& out) const {
  // Indexes start at 0: with three descriptions, index 3 answers 0 and leaves out untouched.
  if (index >= descriptions_.size()) return 0;
  out = *descriptions_[index];
  return 1;
}

const char* GDeviceFontList::GetNameById(uint16_t id) const { return NameIn(idTable_.get(), id); }

const char* GDeviceFontList::GetNameByCode(uint32_t code) const {
  return NameIn(codeTable_.get(), code);
}

void GDeviceFontList::SetIdTable(MAssociationList* table) {
  // Resetting to the pointer already held would release the table and keep a dangling pointer to
  // it, so the same table is left alone.
  if (table != idTable_.get()) idTable_.reset(table);
}

// Each table has its own owner, so one unheld table must not be given to both setters.
void GDeviceFontList::SetCodeTable(MAssociationList* table) {
  if (table != codeTable_.get()) codeTable_.reset(table);
}

// The key of the list stays as it is.
void GDeviceFontList::Clear() {
  descriptions_.clear();
  headerValue_ = 0;
  idTable_.reset();
  codeTable_.reset();
}

ZK_DEFINE_STORED_FIELDS(GDeviceFontList, MPersistentObject)

// Each description is a saved object of its own that the list then owns;
// the count is not trusted (nothing is reserved from it, and every
// description takes bytes of the data). Version 1 has no header value and
// versions below 3 no tables.
template <class Ar>
void GDeviceFontList::StoredFields(Ar& ar) {
  uint32_t version = 0;
  if (!ar.VersionWord(kVersion, version) || version == 0) return;
  uint32_t count = GetCount();
  if constexpr (Ar::kReading) {
    // The list is filled in place, so old descriptions go first, and a restore that stops midway
    // leaves those read until then.
    descriptions_.clear();
    if (!ar(count)) return;
    for (uint32_t i = 0; i < count; ++i) {
      const GRestoredMember read = GOwnedMember(ar, GDeviceFontDescription::kClassId, false);
      // The object is taken over before the result is checked, so one delivered along with a
      // failure is still owned and freed. The cast relies on the class id requested above.
      if (read.object) {
        descriptions_.emplace_back(static_cast<GDeviceFontDescription*>(read.object));
      }
      if (!read.ok) return;
    }
    // Stands for version 1 data, which has no such value; for later versions the read below
    // overwrites it.
    headerValue_ = 0;
  } else {
    ar(count);
    for (const auto& d : descriptions_) ar.Object(d.get());
  }
  if (version >= 2 && !ar(headerValue_)) return;
  if constexpr (Ar::kReading) {
    // Both tables are dropped before the version check, so data without tables does not leave the
    // old ones in place.
    idTable_.reset();
    codeTable_.reset();
    if (version < 3) return;
    GRestoredMember read = GOwnedMember(ar, MAssociationList::kClassId, true);
    idTable_.reset(static_cast<MAssociationList*>(read.object));
    if (!read.ok) return;
    read = GOwnedMember(ar, MAssociationList::kClassId, true);
    codeTable_.reset(static_cast<MAssociationList*>(read.object));
  } else {
    // Absent tables are passed on as null instead of being skipped, because the restore asks for
    // two tables, ids first and codes second.
    ar.Object(idTable_.get());
    ar.Object(codeTable_.get());
  }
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

// Add and Prepend refuse other types, but a restore fills the member directly, so the type is
// checked again here. The vector is a snapshot of borrowed pointers, which lets callers change the
// member while they loop over it.
std::vector<GDeviceFontList*> GDeviceFontListComposite::FontLists() const {
  std::vector<GDeviceFontList*> lists;
  const GCountedPtrVector& children = lists_.Children();
  for (uint32_t i = 0; i < children.Count(); ++i) {
    if (auto* list = dynamic_cast<GDeviceFontList*>(children.TargetAt(i))) lists.push_back(list);
  }
  return lists;
}

void GDeviceFontListComposite::Add(MPersistentObject* list) {
  // A null passes this test and is left to the member. After a refusal the caller must not use the
  // pointer any more, as the object may be gone.
  if (list && !list->IsKindOf(GDeviceFontList::kClassId)) {
    MPersistentObject::DeleteIfUnheld(list);
    return;
  }
  lists_.Add(list);
}

// Position matters when keys repeat: FindByKey answers the first match, so a list put in front
// hides a later one with the same key.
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
  // The object has already left the member, so one that is no font list is released here; the
  // caller gets null and could not do it.
  if (taken && !list) MPersistentObject::DeleteIfUnheld(taken);
  return list;
}

int32_t GDeviceFontListComposite::ReplaceByKey(uint32_t key, const MPersistentObject* list) {
  // The type is checked here because the call below goes to the member, bypassing the test in Add.
  if (!list || !list->IsKindOf(GDeviceFontList::kClassId)) return 0;
  return lists_.ReplaceByKey(key, list);
}

GDeviceFontList* GDeviceFontListComposite::FindByKey(uint32_t key) const {
  for (GDeviceFontList* list : FontLists()) {
    if (list->GetKey() == key) return list;
  }
  return nullptr;
}

// Keys are not compared, so a key present in both composites occurs twice afterwards; MergeFrom
// avoids that. The pointers are collected before the first Add, so the loop ends even when other
// is this composite.
void GDeviceFontListComposite::AddCopies(const GDeviceFontListComposite& other) {
  for (const GDeviceFontList* list : other.FontLists()) {
    lists_.Add(list->DeepCopy());
  }
}

void GDeviceFontListComposite::MergeFrom(const GDeviceFontListComposite& other) {
  for (const GDeviceFontList* list : other.FontLists()) {
    // New lists are put in front one at a time and so end up reversed: merging keys 1, 2 into a
    // composite with only key 3 gives 2, 1, 3.
    if (!lists_.ReplaceByKey(list->GetKey(), list)) lists_.Prepend(list->DeepCopy());
  }
}

GDeviceFontListComposite* GDeviceFontListComposite::CloneDeep() const {
  auto* clone = new GDeviceFontListComposite(*this);
  // The copy constructor made the clone share this object's lists. They are dropped from the clone
  // first, or it would hold each list twice, once shared and once copied. The clone has key 0, not
  // the key of this object, so a caller that looks it up by key must set one.
  clone->lists_.RemoveAll();
  clone->AddCopies(*this);
  return clone;
}

ZK_DEFINE_STORED_FIELDS(GDeviceFontListComposite, MPersistentObject)

template <class Ar>
void GDeviceFontListComposite::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // Old lists are removed before the member is read, so that none of them stays beside the
  // restored ones.
  if constexpr (Ar::kReading) lists_.RemoveAll();
  ar.Embedded(lists_);
}
