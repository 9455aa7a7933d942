/*
 * Models a paper handling device as a set of members found by a 16-bit key, one of which is the
 * default. Entries lie in buckets chosen by BucketOf, and lookup, adding, removal and restore must
 * go through the same function to meet the same entry. Members are held by counted pointers, so
 * copies of a device share them. The default key follows additions and removals, and it decides
 * which member the iterator and the default size refer to. A device that is not optional counts as
 * installed.
 */
#include "config/paperdev.h"

#include <utility>

#include "config/attrcomp.h"

RW_DEFINE_COLLECTABLE(GPaperHandlingDevice, GPaperHandlingDevice::kClassId, "GPaperHandlingDevice")

GPaperHandlingDevice::GPaperHandlingDevice(const RWCString& name, int32_t kind, int32_t optional,
                                           int32_t installed, int32_t detectionMethod,
                                           int32_t detectDefault, uint32_t key)
    : GAttribute(key),
      name_(name),
      kind_(kind),
      optional_(optional),
      installed_(optional == 0 ? 1 : installed),
      detectionMethod_(detectionMethod),
      detectDefault_(detectDefault) {}

// Also sets the display string. An optional flag of 0 overrides the caller's installed flag: 0 and
// 0 give an installed_ of 1.
GPaperHandlingDevice::GPaperHandlingDevice(uint16_t displayStringId, const RWCString& name,
                                           int32_t kind, int32_t optional, int32_t installed,
                                           int32_t detectionMethod, int32_t detectDefault,
                                           const char* displayText, const char* displayModule,
                                           uint32_t key)
    : GAttribute(key),
      name_(name),
      kind_(kind),
      optional_(optional),
      installed_(optional == 0 ? 1 : installed),
      detectionMethod_(detectionMethod),
      detectDefault_(detectDefault),
      display_(displayStringId, displayText, displayModule) {}

// Copying the buckets copies the counted pointers and not the members, so both devices refer to
// the same objects. The displaced_ list is not copied.
GPaperHandlingDevice::GPaperHandlingDevice(const GPaperHandlingDevice& other)
    : GAttribute(other),
      name_(other.name_),
      kind_(other.kind_),
      optional_(other.optional_),
      installed_(other.installed_),
      defaultKey_(other.defaultKey_),
      buckets_(other.buckets_),
      detectionMethod_(other.detectionMethod_),
      detectDefault_(other.detectDefault_),
      display_(other.display_) {}

GPaperHandlingDevice& GPaperHandlingDevice::operator=(const GPaperHandlingDevice& other) {
  if (this == &other) return *this;
  GAttribute::operator=(other);
  name_ = other.name_;
  kind_ = other.kind_;
  optional_ = other.optional_;
  installed_ = other.installed_;
  defaultKey_ = other.defaultKey_;
  buckets_ = other.buckets_;
  detectionMethod_ = other.detectionMethod_;
  detectDefault_ = other.detectDefault_;
  display_.Assign(other.display_);
  return *this;
}

GPaperHandlingDevice::~GPaperHandlingDevice() = default;

bool GPaperHandlingDevice::IsKindOf(RWClassID id) const {
  return id == kClassId || GAttribute::IsKindOf(id);
}

// Members enter the comparison only through their number; their keys and contents are not looked
// at.
bool GPaperHandlingDevice::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* d = dynamic_cast<const GPaperHandlingDevice*>(other);
  return d && ClassId() == other->ClassId() && GAttribute::IsEqualTo(other) && name_ == d->name_ &&
         kind_ == d->kind_ && optional_ == d->optional_ && installed_ == d->installed_ &&
         defaultKey_ == d->defaultKey_ && detectionMethod_ == d->detectionMethod_ &&
         detectDefault_ == d->detectDefault_ && !display_.IsNotEqualTo(&d->display_) &&
         GetMemberCount() == d->GetMemberCount();
}

uint16_t GPaperHandlingDevice::ApplyTo(GPeripheral*) { return 1; }

RWCString& GPaperHandlingDevice::GetName(RWCString& out) const {
  out = name_;
  return out;
}

// ------------------------------------------------------------------- flags

void GPaperHandlingDevice::SetOptional(int32_t flag) {
  optional_ = flag;
  if (flag == 0) installed_ = 1;
}

int32_t GPaperHandlingDevice::SetInstalled(int32_t flag) {
  // The flag can change only while optional_ is exactly 1; otherwise the call answers 0 and
  // changes nothing.
  if (optional_ != 1) return 0;
  installed_ = flag;
  return 1;
}

int32_t GPaperHandlingDevice::SetDefaultMemberKey(int16_t key) {
  // The key must have an entry, though that entry's member may be empty. An unknown key leaves the
  // default as it was and answers 0.
  if (!HasMember(key)) return 0;
  defaultKey_ = key;
  return 1;
}

int32_t GPaperHandlingDevice::SetDetectionMethod(int32_t method) {
  const int32_t previous = detectionMethod_;
  detectionMethod_ = method;
  return previous;
}

int32_t GPaperHandlingDevice::SetDetectDefault(int32_t flag) {
  const int32_t previous = detectDefault_;
  detectDefault_ = flag;
  return previous;
}

// ----------------------------------------------------------------- members

template <class Visit>
void GPaperHandlingDevice::ForEachEntry(Visit visit) const {
  // The order is by bucket and then by position in the bucket, not by key. A visitor cannot stop
  // the walk, so one that wants the first match must keep its own flag, as RemoveMember does.
  for (const Bucket& bucket : buckets_) {
    for (const Entry& entry : bucket) visit(entry);
  }
}

const GPaperHandlingDevice::Entry* GPaperHandlingDevice::FindEntry(int16_t key) const {
  for (const Entry& entry : buckets_[BucketOf(key)]) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

GPaperHandlingDevice::Entry* GPaperHandlingDevice::FindEntry(int16_t key) {
  // as_const selects the const overload; without it this method would call itself without end.
  return const_cast<Entry*>(std::as_const(*this).FindEntry(key));
}

// Lets go of the members and of those displaced during a restore. The default key stays, so a
// caller that empties the device must set it.
void GPaperHandlingDevice::Clear() {
  for (Bucket& bucket : buckets_) bucket.clear();
  displaced_.clear();
}

void GPaperHandlingDevice::AddMember(int16_t key, const GCountedPtr& member) {
  // Held for the call: the old entry may be the last holder of member.
  const GCountedPtr taken = member;
  Bucket& bucket = buckets_[BucketOf(key)];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->key == key) {
      bucket.erase(it);
      break;
    }
  }
  bucket.push_back({key, taken});
  // Zero stands for no default, so the first member added takes the place: adding 5 and then 9
  // leaves 5 as the default.
  if (defaultKey_ == 0) defaultKey_ = key;
}

MPersistentObject* GPaperHandlingDevice::RemoveMember(int16_t key) {
  Bucket& bucket = buckets_[BucketOf(key)];
  auto it = bucket.begin();
  while (it != bucket.end() && it->key != key) ++it;
  if (it == bucket.end()) return nullptr;
  // This copy keeps the member alive while its entry is erased. Exchange then empties the copy and
  // yields the object to return.
  GCountedPtr taken = it->member;
  bucket.erase(it);
  MPersistentObject* owned = taken.Exchange(nullptr);
  if (key == defaultKey_) {
    defaultKey_ = 0;
    bool found = false;
    // The new default is the first entry in walking order that has a member; empty entries are
    // passed over. If there is none, the default stays 0.
    ForEachEntry([&](const Entry& entry) {
      if (!found && entry.member) {
        defaultKey_ = entry.key;
        found = true;
      }
    });
  }
  return owned;
}

MPersistentObject* GPaperHandlingDevice::FindMember(int16_t key) const {
  const Entry* entry = FindEntry(key);
  // Null means either no entry or an entry with an empty member; HasMember tells the two apart.
  return entry ? entry->member.Get() : nullptr;
}

bool GPaperHandlingDevice::HasMember(int16_t key) const { return FindEntry(key) != nullptr; }

uint32_t GPaperHandlingDevice::GetMemberCount() const {
  uint32_t count = 0;
  for (const Bucket& bucket : buckets_) count += static_cast<uint32_t>(bucket.size());
  return count;
}

void GPaperHandlingDevice::CollectMemberKeys(std::vector<int16_t>& keys) const {
  keys.clear();
  ForEachEntry([&keys](const Entry& entry) { keys.push_back(entry.key); });
}

GCompositeIterator* GPaperHandlingDevice::CreateIterator() {
  MPersistentObject* member = FindMember(defaultKey_);
  // A member may itself answer null for an iterator, so both cases end in a GNullIterator and the
  // caller gets an iterator in every case.
  GCompositeIterator* iterator = member ? member->CreateIterator() : nullptr;
  return iterator ? iterator : new GNullIterator;
}

uint32_t GPaperHandlingDevice::GetDefaultMemberSize() const {
  const MPersistentObject* member = FindMember(defaultKey_);
  return member ? member->GetChildCount() : 0;
}

uint32_t GPaperHandlingDevice::GetMinMemberSize() const {
  uint32_t smallest = 0;
  ForEachEntry([&smallest](const Entry& entry) {
    const uint32_t size = entry.member ? entry.member->GetChildCount() : 0;
    // Empty members do not count, and 0 in smallest means that none has been found yet: sizes 0, 4
    // and 2 give 2.
    if (size != 0 && (smallest == 0 || size < smallest)) smallest = size;
  });
  return smallest;
}

uint32_t GPaperHandlingDevice::GetMaxMemberSize() const {
  uint32_t largest = 0;
  ForEachEntry([&largest](const Entry& entry) {
    const uint32_t size = entry.member ? entry.member->GetChildCount() : 0;
    if (size > largest) largest = size;
  });
  return largest;
}

// ----------------------------------------------------------------- storage

// Every entry is stored, an empty one as the nil object, so that the number
// of pairs always equals the count; the members and the display string are
// stored as objects. A reader takes the members pair by pair while the data
// lasts: the stored count never sizes anything. Each must be an attribute
// composite (or nil).
ZK_DEFINE_STORED_FIELDS(GPaperHandlingDevice, GAttribute)

template <class Ar>
void GPaperHandlingDevice::StoredFields(Ar& ar) {
  uint32_t version = 0;
  // A version above kVersion is refused before Clear, so the present members are kept.
  if (!ar.VersionWord(kVersion, version) || version > kVersion) return;
  if constexpr (Ar::kReading) Clear();
  auto defaultKey = static_cast<uint16_t>(defaultKey_);
  // When reading, the buckets are already empty and the stored count replaces this one.
  uint32_t count = GetMemberCount();
  if (!ar(name_, kind_, optional_, installed_, defaultKey, count)) return;
  if constexpr (Ar::kReading) {
    defaultKey_ = static_cast<int16_t>(defaultKey);
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t key = 0;
      if (!ar(key)) return;
      const GRestoredMember read = ar.Member(GAttributeComposite::kClassId);
      const GCountedPtr member(read.object);
      const auto k = static_cast<int16_t>(key);
      // A repeated key replaces the member in the existing entry, which keeps one entry per key.
      // The earlier member moves to displaced_ and stays held until Clear. The entry is made
      // before ok is tested, so what came with a failed read remains too.
      if (Entry* entry = FindEntry(k)) {
        displaced_.push_back(entry->member);
        entry->member = member;
      } else {
        buckets_[BucketOf(k)].push_back({k, member});
      }
      if (!read.ok) return;
    }
  } else {
    ForEachEntry([&ar](const Entry& entry) {
      auto key = static_cast<uint16_t>(entry.key);
      ar(key);
      ar.Object(entry.member.Get());
    });
  }
  // Data of an older version ends with the members, so the detection fields are derived: method 1,
  // and a default of 1 from two entries up. Two stored pairs with the same key make one entry and
  // so give 0. The display string is left as it was.
  if (version == kVersion) {
    if (ar(detectionMethod_, detectDefault_)) ar.Embedded(display_);
  } else if constexpr (Ar::kReading) {
    detectionMethod_ = 1;
    detectDefault_ = GetMemberCount() >= 2 ? 1 : 0;
  }
}
