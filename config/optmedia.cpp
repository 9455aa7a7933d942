/*
 * Keeps an ordered list of 16-bit keys in a linked list whose links the attribute owns, and
 * copies, compares, stores and restores it. The two concrete classes add only their class identity
 * to the shared base. Copying and restoring both build new links, so no two lists share one.
 */
#include "config/optmedia.h"

RW_DEFINE_COLLECTABLE(GOptMediaComposite, GOptMediaComposite::kClassId, "GOptMediaComposite")
RW_DEFINE_COLLECTABLE(GBookletComposite, GBookletComposite::kClassId, "GBookletComposite")

// ----------------------------------------------------------- GKeyListAttribute

GKeyListAttribute::GKeyListAttribute(const GKeyListAttribute& other)
    : GAttribute(other), secondValue_(other.secondValue_), ownerKey_(other.ownerKey_) {
  CopyKeys(other);
}

GKeyListAttribute& GKeyListAttribute::operator=(const GKeyListAttribute& other) {
  if (this == &other) return *this;
  GAttribute::operator=(other);
  secondValue_ = other.secondValue_;
  ownerKey_ = other.ownerKey_;
  // CopyKeys only appends, so the old links must go first. The self-assignment test above keeps
  // this from emptying the source.
  DeleteKeys(keys_);
  CopyKeys(other);
  return *this;
}

GKeyListAttribute::~GKeyListAttribute() { DeleteKeys(keys_); }

void GKeyListAttribute::DeleteKeys(RWSingleLinkList& list) {
  while (!list.IsEmpty()) delete static_cast<KeyLink*>(list.UnlinkAfter(list.Head()));
}

void GKeyListAttribute::CopyKeys(const GKeyListAttribute& other) {
  // The walk stops at the tail, which is an end marker and not a KeyLink, so it must not be cast
  // and read.
  for (const RWSingleLink* link = other.keys_.First(); link && link != other.keys_.Tail();
       link = link->next) {
    AppendKey(static_cast<const KeyLink*>(link)->key);
  }
}

void GKeyListAttribute::AppendKey(uint16_t key) { keys_.Append(new KeyLink(key)); }

uint16_t GKeyListAttribute::GetKeyAt(uint16_t index) const {
  // With three keys, index 3 already answers kNoKey. Without this test the walk below would run
  // past the last key.
  if (index >= keys_.Count()) return kNoKey;
  const RWSingleLink* link = keys_.First();
  for (uint16_t i = 0; i < index; ++i) link = link->next;
  return static_cast<const KeyLink*>(link)->key;
}

uint16_t GKeyListAttribute::ApplyTo(GPeripheral*) { return 1; }

bool GKeyListAttribute::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* l = dynamic_cast<const GKeyListAttribute*>(other);
  // The counts must agree before the loop below, which steps through both lists together and
  // checks the end of neither.
  if (!l || ClassId() != other->ClassId() || !GAttribute::IsEqualTo(other) ||
      ownerKey_ != l->ownerKey_ || keys_.Count() != l->keys_.Count()) {
    return false;
  }
  const RWSingleLink* a = keys_.First();
  const RWSingleLink* b = l->keys_.First();
  for (uint32_t i = 0; i < keys_.Count(); ++i, a = a->next, b = b->next) {
    if (static_cast<const KeyLink*>(a)->key != static_cast<const KeyLink*>(b)->key) return false;
  }
  return true;
}

ZK_DEFINE_STORED_FIELDS(GKeyListAttribute, GAttribute)

// The owner key and the second value are read whatever the version; a
// version above this class's keeps the present keys. The stored count never
// sizes anything: keys are read one by one while the data lasts, and a list
// that ends early leaves none.
template <class Ar>
void GKeyListAttribute::StoredFields(Ar& ar) {
  uint32_t version = 0;
  if (!ar.VersionWord(kVersion, version) || !ar(ownerKey_, secondValue_)) return;
  if (version > kVersion) return;
  uint32_t count = keys_.Count();
  if constexpr (Ar::kReading) {
    // The old keys go before the count is read, so a failure there leaves the list empty.
    DeleteKeys(keys_);
    if (!ar(count)) return;
    // Keys gather in a local list and move to keys_ only when the whole count has been read. If
    // the count says 5 and the data ends after 3, those three links are deleted and keys_ stays
    // empty.
    RWSingleLinkList read;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t key = 0;
      if (!ar(key)) {
        DeleteKeys(read);
        return;
      }
      read.Append(new KeyLink(key));
    }
    while (!read.IsEmpty()) keys_.Append(read.UnlinkAfter(read.Head()));
  } else {
    ar(count);
    for (RWSingleLink* link = keys_.First(); link && link != keys_.Tail(); link = link->next) {
      ar(static_cast<KeyLink*>(link)->key);
    }
  }
}

// ------------------------------------------------------------------- classes

GOptMediaComposite::~GOptMediaComposite() = default;

// The chain goes straight to GAttribute because GKeyListAttribute has no class id of its own.
bool GOptMediaComposite::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

GBookletComposite::~GBookletComposite() = default;

bool GBookletComposite::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}
