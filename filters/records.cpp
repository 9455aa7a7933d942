/*
 * Answers find, take and replace searches over the in-memory tree of records that stands for a
 * store's objects, and saves and restores that tree. A search tries a record itself first, then
 * what lies below it: a composite walks its children in order, a proxy hands the search to the
 * nested store it holds. The matching record has the store do the file work; the composite holding
 * that record then updates its own list, so the index follows the file. Records are reference
 * counted, and a child stays held while its search runs.
 */
#include "filters/records.h"

#include <charconv>

#include "filters/cmddisk.h"
#include "filters/pcdisk.h"
#include "persist/fieldmem.h"
#include "persist/pobject.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/rwtable.h"

RW_DEFINE_COLLECTABLE(GRecord, GRecord::kClassId, "GRecord")
RW_DEFINE_COLLECTABLE(GRecordProxy, GRecordProxy::kClassId, "GRecordProxy")
RW_DEFINE_COLLECTABLE(GRecordComposite, GRecordComposite::kClassId, "GRecordComposite")

namespace {

// Searches that pass through proxies into nested stores; a store that
// (through forged data or a holder of itself) reaches itself again stops
// here instead of recursing without end.
constexpr int kMaxProxyDepth = 16;
thread_local int t_proxyDepth = 0;

// Counts one level of descent for as long as it lives, so every return path gives the level back.
// The constructor counts before Allowed is asked: levels 1 to 16 pass and the 17th is refused.
class ProxyDescent {
 public:
  ProxyDescent() { ++t_proxyDepth; }
  ~ProxyDescent() { --t_proxyDepth; }
  ProxyDescent(const ProxyDescent&) = delete;
  ProxyDescent& operator=(const ProxyDescent&) = delete;
  bool Allowed() const { return t_proxyDepth <= kMaxProxyDepth; }
};

// 781 is the store holder's class id and 606 the spooled page's; the list has to stay in step with
// the casts in HolderOfNested, or a restored proxy could hold an object that no search can enter.
bool IsNestedStoreId(RWClassID id) { return id == 781 || id == 606; }

// The holder of a nested store: the store itself or a spooled page's.
MPersistentCompositeOnDisk* HolderOfNested(MPersistentObject* object) {
  // The answer is borrowed from the object passed in, which has to outlive its use. A null object
  // fails both casts and answers null.
  if (auto* holder = dynamic_cast<MPersistentCompositeOnDisk*>(object)) return holder;
  if (auto* page = dynamic_cast<GCommandCompositeOnDisk*>(object)) return &page->Holder();
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ GRecordRef

GRecordRef::GRecordRef(GRecord* record) : record_(record) {
  if (record_) record_->IncrementReference();
}

GRecordRef::GRecordRef(const GRecordRef& other) : GRecordRef(other.record_) {}

GRecordRef::~GRecordRef() { GRecord::Release(record_); }

// --------------------------------------------------------------------- GRecord

GRecord::~GRecord() = default;

void GRecord::IncrementReference() { std::atomic_ref<int32_t>(count_).fetch_add(1); }

void GRecord::Release(GRecord* record) {
  // The count is one less than the number of holders, so the release that finds 0 is the last.
  // With two holders it stands at 1: the first release leaves 0, the second finds 0 and deletes.
  if (record && std::atomic_ref<int32_t>(record->count_).fetch_sub(1) == 0) delete record;
}

void GRecord::AddChild(GRecord* child) {
  // A leaf keeps no children: an unheld child goes at once.
  GRecordRef drop(child);
}

GRecord::KeyText GRecord::KeyCharsOf(uint32_t serial) {
  KeyText key{};
  // Eight characters hold any 32-bit serial, so the conversion cannot run out of room, and the
  // terminator lands at index 8 at the latest. No leading zeros are written: 255 gives "ff" and 0
  // gives "0".
  const auto end = std::to_chars(key.text, key.text + 8, serial, 16).ptr;
  *end = '\0';
  return key;
}

RWCString GRecord::KeyTextOf(uint32_t serial) { return RWCString(KeyCharsOf(serial).Data()); }

RWCString GRecord::GetKeyText() const { return KeyTextOf(serial_); }

bool GRecord::Matches(const GRecordMatch& match) const {
  switch (match.kind) {
    case GRecordMatch::kClassId: return id_ == match.value;
    case GRecordMatch::kKey: return key_ == match.value;
    case GRecordMatch::kSerial: return serial_ == match.value;
  }
  return false;
}

// Does the file work for a record that has already matched. It never touches the list the record
// sits in; SearchChildren does that from the result.
GRecordResult GRecord::Act(GRecordAction action, const MPersistentObject* replacement,
                           MPersistentCompositeOnDiskImp& store) {
  GRecordResult result;
  switch (action) {
    case GRecordAction::kFind: result.object = store.ReadFor(*this, false); break;
    case GRecordAction::kTake: result.object = store.ReadFor(*this, true); break;
    case GRecordAction::kReplace:
      // Checked before anything is taken out: without a replacement, or without an entry for the
      // old object, the file stays as it was and replaced stays unset.
      if (!replacement || !store.HasEntry(*this)) break;
      // Taking the old save out has to come first, since the replacement may carry the same serial
      // and the directory keeps the first entry it has for one.
      store.ReadFor(*this, true);  // the old object goes
      result.newRecord = store.Store(replacement);
      // Set even when Store answered an empty reference, because the old object is gone either
      // way; SearchChildren then drops its record.
      result.replaced = 1;
      break;
  }
  return result;
}

GRecordResult GRecord::Search(const GRecordMatch& match, GRecordAction action,
                              const MPersistentObject* replacement,
                              MPersistentCompositeOnDiskImp& store) {
  if (!Matches(match)) return {};
  return Act(action, replacement, store);
}

namespace {

GRecordMatch MatchOf(const MPersistentObject* object) {
  // A null object searches for serial 0.
  return {GRecordMatch::kSerial, object ? object->GetSerial() : 0};
}

}  // namespace

// This and the operations below only build a match and pass it to Search, so proxies and
// composites change how they all behave by defining Search alone.
GObjectRef GRecord::TakeByClassId(RWClassID id, MPersistentCompositeOnDiskImp& store) {
  return Search({GRecordMatch::kClassId, id}, GRecordAction::kTake, nullptr, store).object;
}
GObjectRef GRecord::TakeByKey(uint32_t key, MPersistentCompositeOnDiskImp& store) {
  return Search({GRecordMatch::kKey, key}, GRecordAction::kTake, nullptr, store).object;
}
GObjectRef GRecord::TakeByObject(const MPersistentObject* object, MPersistentCompositeOnDiskImp& store) {
  return Search(MatchOf(object), GRecordAction::kTake, nullptr, store).object;
}
// The replace operations answer the whole result and not just a flag, as whoever lists this record
// needs newRecord to put in its place.
GRecordResult GRecord::ReplaceByClassId(RWClassID id, const MPersistentObject* object,
                                        MPersistentCompositeOnDiskImp& store) {
  return Search({GRecordMatch::kClassId, id}, GRecordAction::kReplace, object, store);
}
GRecordResult GRecord::ReplaceByKey(uint32_t key, const MPersistentObject* object,
                                    MPersistentCompositeOnDiskImp& store) {
  return Search({GRecordMatch::kKey, key}, GRecordAction::kReplace, object, store);
}
GRecordResult GRecord::ReplaceByObject(const MPersistentObject* match, const MPersistentObject* object,
                                       MPersistentCompositeOnDiskImp& store) {
  return Search(MatchOf(match), GRecordAction::kReplace, object, store);
}
GObjectRef GRecord::FindByClassId(RWClassID id, MPersistentCompositeOnDiskImp& store) {
  return Search({GRecordMatch::kClassId, id}, GRecordAction::kFind, nullptr, store).object;
}
GObjectRef GRecord::FindByKey(uint32_t key, MPersistentCompositeOnDiskImp& store) {
  return Search({GRecordMatch::kKey, key}, GRecordAction::kFind, nullptr, store).object;
}
GObjectRef GRecord::FindByObject(const MPersistentObject* object, MPersistentCompositeOnDiskImp& store) {
  return Search(MatchOf(object), GRecordAction::kFind, nullptr, store).object;
}

ZK_DEFINE_STORED_FIELDS(GRecord, RWCollectable)

template <class Ar>
void GRecord::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // This order is the saved form; reading and writing share it, so changing it makes indexes
  // already saved under this version unreadable.
  ar(id_, serial_, key_);
}

// ---------------------------------------------------------------- GRecordProxy

GRecordProxy::GRecordProxy(RWClassID id, uint32_t serial, uint32_t key, MPersistentObject* clone)
    : GRecord(id, serial, key), clone_(clone) {}

GRecordProxy::~GRecordProxy() = default;

GRecordResult GRecordProxy::Search(const GRecordMatch& match, GRecordAction action,
                                   const MPersistentObject* replacement,
                                   MPersistentCompositeOnDiskImp& store) {
  // A match on the proxy itself means the nested store as one object, handled in the outer store's
  // file; only otherwise does the search go inside.
  if (Matches(match)) return Act(action, replacement, store);
  MPersistentCompositeOnDisk* nested = HolderOfNested(clone_.Get());
  const ProxyDescent descent;
  if (!nested || !descent.Allowed()) return {};
  GRecordResult result;
  // The nested store answers by its own operations (which reopen it).
  const GObjectRef replacing(const_cast<MPersistentObject*>(replacement));
  switch (action) {
    case GRecordAction::kFind:
      switch (match.kind) {
        case GRecordMatch::kClassId: result.object = nested->FindByClassIdCounted(static_cast<RWClassID>(match.value)); break;
        case GRecordMatch::kKey: result.object = nested->FindByKeyCounted(match.value); break;
        case GRecordMatch::kSerial: result.object = nested->FindSerialCounted(match.value); break;
      }
      break;
    case GRecordAction::kTake:
      switch (match.kind) {
        case GRecordMatch::kClassId: result.object = nested->RemoveByClassIdCounted(static_cast<RWClassID>(match.value)); break;
        case GRecordMatch::kKey: result.object = nested->RemoveByKeyCounted(match.value); break;
        case GRecordMatch::kSerial: result.object = nested->RemoveSerialCounted(match.value); break;
      }
      break;
    // newRecord stays empty here because the nested store keeps its own index. The outer list does
    // not take that for a lost object, since it changes only for a child that matched itself.
    case GRecordAction::kReplace:
      switch (match.kind) {
        case GRecordMatch::kClassId: result.replaced = nested->ReplaceByClassIdCounted(static_cast<RWClassID>(match.value), replacing); break;
        case GRecordMatch::kKey: result.replaced = nested->ReplaceByKeyCounted(match.value, replacing); break;
        case GRecordMatch::kSerial: result.replaced = nested->ReplaceSerialCounted(match.value, replacing); break;
      }
      break;
  }
  return result;
}

ZK_DEFINE_STORED_FIELDS(GRecordProxy, GRecord)

template <class Ar>
void GRecordProxy::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    const GRestoredMember member = ar.Member(MPersistentObject::kKindId);
    // Taken into clone_ before ok is looked at, so an object that arrives with a failure is still
    // held by this record. A null object is accepted: such a proxy matches by its own fields but
    // has nothing to search below.
    if (member.object) clone_.Reset(member.object);
    if (!member.ok) return;
    // Only the holders of nested stores are cloned into a proxy.
    if (member.object && !IsNestedStoreId(member.object->ClassId())) ar.Refuse(RWMSG_REF);
  } else {
    GFieldMember(ar, clone_, MPersistentObject::kKindId);
  }
}

// ------------------------------------------------------------ GRecordComposite

GRecordComposite::~GRecordComposite() = default;

void GRecordComposite::AddChild(GRecord* child) {
  // Nulls are dropped here because Count and SearchChildren use each child without a test.
  if (child) children_.emplace_back(child);
}

uint32_t GRecordComposite::Count() const {
  uint64_t total = 0;
  // Summed in 64 bits and capped, the composite itself not counted: two children of 3,000,000,000
  // each answer 4,294,967,295 instead of wrapping to 1,705,032,704.
  for (const GRecordRef& child : children_) total += child->Count();
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

GRecordResult GRecordComposite::Search(const GRecordMatch& match, GRecordAction action,
                                       const MPersistentObject* replacement,
                                       MPersistentCompositeOnDiskImp& store) {
  if (Matches(match)) return Act(action, replacement, store);
  return SearchChildren(match, action, replacement, store);
}

// Searches below this composite without matching the composite itself. The first child whose
// result is done ends the walk, so with a composite holding class 7 listed before a plain record
// of class 7, the one inside the composite is found.
GRecordResult GRecordComposite::SearchChildren(const GRecordMatch& match, GRecordAction action,
                                               const MPersistentObject* replacement,
                                               MPersistentCompositeOnDiskImp& store) {
  for (size_t i = 0; i < children_.size(); ++i) {
    // Held across the search: a take or replace unlinks it from the list.
    const GRecordRef child = children_[i];
    // Noted separately because the result does not tell at which level the match lay. For a deeper
    // match the list below has already been changed, and this one must stay as it is.
    const bool own = child->Matches(match);
    GRecordResult result = child->Search(match, action, replacement, store);
    // A child that matched but gave no result, as when nothing could be replaced, does not end the
    // search; a later match may still answer.
    if (!result.Done()) continue;
    if (own && action == GRecordAction::kTake) {
      children_.erase(children_.begin() + static_cast<ptrdiff_t>(i));
    } else if (own && action == GRecordAction::kReplace) {
      // The record of the new object takes the old one's place; when
      // nothing could be stored the old record goes (its object is gone).
      if (result.newRecord) {
        children_[i] = std::move(result.newRecord);
      } else {
        children_.erase(children_.begin() + static_cast<ptrdiff_t>(i));
      }
    }
    return result;
  }
  return {};
}

ZK_DEFINE_STORED_FIELDS(GRecordComposite, GRecord)

template <class Ar>
void GRecordComposite::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  uint32_t count = static_cast<uint32_t>(children_.size());
  if (!ar.UInt(count)) return;
  if constexpr (Ar::kReading) {
    children_.clear();
    auto& file = ar.Target();
    // Each child takes at least a reference's six bytes.
    if (!ar.Fits(uint64_t{count} * 6)) {
      ar.Refuse(RWMSG_READERR);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (GRestoreStopped(file)) return;
      RWCollectable* read = nullptr;
      if constexpr (std::is_same_v<std::remove_reference_t<decltype(file)>, RWBinaryFile>) {
        ReadObjectPointerFromFile(file, read);
      } else {
        ReadObjectPointerFromStream(file, read);
      }
      auto* record = dynamic_cast<GRecord*>(read);
      // A child is a record of its own, owned by this list alone; anything
      // else (left unadopted) goes with the failed restore.
      if (!record || !RWRestoreAdopt(record, true)) {
        // A null pointer or an object of another class ends here too. The refusal is raised only
        // if nothing has stopped the restore already.
        if (!GRestoreStopped(file)) ar.Refuse(RWMSG_REF);
        else ar.Stop();
        return;
      }
      children_.emplace_back(record);
    }
  } else if constexpr (Ar::kCounting) {
    // Sized as inside a save, whoever asks.
    const RWWriteTableScope scope;
    for (const GRecordRef& child : children_) ar.Object(child.Get());
  } else {
    // Written in list order, which is also the search order, so a restored index finds the same
    // first match.
    for (const GRecordRef& child : children_) ar.Object(child.Get());
  }
}
