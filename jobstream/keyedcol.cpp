#include "jobstream/keyedcol.h"

#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"

GKeyedCallbackCollection::GKeyedCallbackCollection(EventCallback callback, RWClassID valueKind)
    : callback_(callback), valueKind_(valueKind) {}

GKeyedCallbackCollection::~GKeyedCallbackCollection() = default;

int32_t GKeyedCallbackCollection::Insert(uint32_t key, MPersistentObject* value) {
  return entries_.emplace(key, value).second ? 1 : 0;
}

MPersistentObject* GKeyedCallbackCollection::Remove(uint32_t key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  MPersistentObject* value = it->second;
  entries_.erase(it);
  return value;
}

MPersistentObject* GKeyedCallbackCollection::Find(uint32_t key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

std::vector<uint32_t> GKeyedCallbackCollection::GetKeys() const {
  std::vector<uint32_t> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

int32_t GKeyedCallbackCollection::SaveToFile(RWBinaryFile& file, SaveCallback callback, void* data) {
  uint32_t count = 0;
  for (const auto& [key, value] : entries_) {
    if (!callback || callback(value, kCountType, data) == 1) ++count;
  }
  const long countAt = file.Position();
  file.WriteULong(count);
  uint32_t written = 0;
  for (auto it = entries_.begin(); count != 0 && it != entries_.end() && !file.HasError(); ++it) {
    if (callback && callback(it->second, kWriteType, data) != 1) continue;
    file.WriteULong(it->first);
    WriteObjectPointerToFile(file, it->second);
    ++written;
    if (callback) callback(it->second, kWrittenType, data);
  }
  // A callback that changed its mind between counting and writing must not
  // leave a count that the entries do not bear out.
  if (written != count && !file.HasError() && countAt >= 0) {
    file.MoveTo(countAt);
    file.WriteULong(written);
    file.MoveToEnd();
  }
  return file.HasError() ? 0 : 1;
}

int32_t GKeyedCallbackCollection::ReadFromFile(RWBinaryFile& file) {
  uint32_t count = 0;
  if (!file.ReadULong(&count)) {
    RWReportInputMessage(RWMSG_READERR);
    return 0;
  }
  // The count only bounds the loop: each entry is read while the data lasts.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t key = 0;
    if (!file.ReadULong(&key)) {
      RWReportInputMessage(RWMSG_READERR);
      return 0;
    }
    // What this value's restore made, so that a refused value goes whole
    // (a container of another kind does not own its elements).
    RWRestoredObjects made;
    RWCollectable* read = nullptr;
    ReadObjectPointerFromFile(file, read);
    if (file.AtEnd() || file.HasError()) {
      // A value cut short or malformed; the reader may have said why.
      made.DeleteAll();
      RWReportInputMessage(RWMSG_READERR);
      return 0;
    }
    MPersistentObject* value = AsPersistent(read);
    if (!value || !value->IsKindOf(valueKind_)) {
      // The nil object, or a kind the owner does not keep here.
      made.DeleteAll();
      RWReportInputMessage(RWMSG_REF);
      return 0;
    }
    Merge(key, value);
  }
  return 1;
}

void GKeyedCallbackCollection::Merge(uint32_t key, MPersistentObject* value) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(key, value);
    if (callback_) callback_(value, nullptr, kRestoredEvent);
    return;
  }
  if (!callback_ || callback_(value, it->second, kConflictEvent) == 1) {
    delete it->second;
    it->second = value;
  } else {
    delete value;
  }
}

void GKeyedCallbackCollection::PurgeUnreferenced() {
  if (!callback_) return;
  std::vector<uint32_t> unreferenced;
  for (const auto& [key, value] : entries_) {
    if (callback_(nullptr, value, kPurgeEvent) == 1) unreferenced.push_back(key);
  }
  for (const uint32_t key : unreferenced) delete Remove(key);
}
