/*
 * Keeps a job's font records and moves them, with their font files, to and from state files,
 * beside a process-wide map of live owners and a font id counter. A record's handle count includes
 * one for the table itself; OnEvent and OnSave use that count and the saved mark to steer the
 * keyed collection. A successful save ends with ResetState and a restore begins with it, dropping
 * records that no handle holds. The change count lets RepeatsSave recognise a save that would
 * write the same again.
 */
#include "jobstream/ftdtabse.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "jobstream/font.h"
#include "jobstream/ttcache.h"
#include "jobstream/ttflpool.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "services/osfactry.h"

namespace {

constexpr const char* kFtdtabseSource = "ftdtabse";

// The numbering is atomic in itself; the lock keeps the critical-error
// behaviour of a lock that fails.
std::atomic<uint32_t> nextFontId{0};
std::atomic<GMutex*> numberingLock{nullptr};

// Guards the map below; each function that calls Owners() takes it first.
std::mutex ownersLock;
std::map<uint32_t, GFontOwner*>& Owners() {
  static std::map<uint32_t, GFontOwner*> owners;
  return owners;
}

GFontImp* AsRecord(MPersistentObject* value) { return static_cast<GFontImp*>(value); }

}  // namespace

GFontOwner::~GFontOwner() = default;

bool RegisterFontOwner(GFontOwner* owner) {
  if (!owner || owner->GetFontOwnerHandle() == 0) return false;
  const std::lock_guard<std::mutex> hold(ownersLock);
  // emplace leaves an existing entry alone, so a handle already registered gives false, even for
  // the same owner.
  return Owners().emplace(owner->GetFontOwnerHandle(), owner).second;
}

void UnregisterFontOwner(GFontOwner* owner) {
  if (!owner) return;
  const std::lock_guard<std::mutex> hold(ownersLock);
  auto& owners = Owners();
  // Only this owner's own entry: the handle may belong to another by now.
  for (auto it = owners.begin(); it != owners.end(); ++it) {
    if (it->second == owner) {
      owners.erase(it);
      return;
    }
  }
}

// The lock covers only the lookup; the pointer is borrowed and lasts no longer than its owner.
GFontOwner* FindFontOwner(uint32_t handle) {
  if (handle == 0) return nullptr;
  const std::lock_guard<std::mutex> hold(ownersLock);
  const auto it = Owners().find(handle);
  return it == Owners().end() ? nullptr : it->second;
}

// ------------------------------------------------------------- numbering

uint32_t GFontDatabase::NewFontId() {
  // Read once, so that the lock released below is the one acquired.
  GMutex* lock = numberingLock.load();
  if (lock) AcquireOrReport(lock, kFtdtabseSource, __LINE__);
  const uint32_t id = nextFontId.fetch_add(1);
  if (lock) ReleaseOrReport(lock, kFtdtabseSource, __LINE__);
  return id;
}

void GFontDatabase::CreateNumberingLock() {
  if (numberingLock.load()) return;
  GOSFactory* factory = GetOSFactory();
  GMutex* lock = factory ? factory->NewLockObject() : nullptr;
  GMutex* none = nullptr;
  // If another thread stored its lock first, the exchange fails and this spare one is deleted.
  if (lock && !numberingLock.compare_exchange_strong(none, lock)) delete lock;
}

// The pointer is cleared as it is fetched, so a repeated call deletes null and does nothing.
void GFontDatabase::DeleteNumberingLock() { delete numberingLock.exchange(nullptr); }

// --------------------------------------------------------------- database

GFontDatabase::GFontDatabase(GFontOwner* owner, GTTFontFilePool* pool)
    : records_(&OnEvent, GFontImp::kKindId), owner_(owner), pool_(pool) {}

GFontDatabase::~GFontDatabase() { ReleaseAll(); }

uint32_t GFontDatabase::OwnerHandle() const { return owner_ ? owner_->GetFontOwnerHandle() : 0; }

GTTFontFilePool* GFontDatabase::Pool() const { return pool_ ? pool_ : GTTFontFilePool::Instance(); }

int32_t GFontDatabase::OnEvent(MPersistentObject* value, MPersistentObject* existing, int32_t event) {
  switch (event) {
    case GKeyedCallbackCollection::kPurgeEvent: {
      GFontImp* record = AsRecord(existing);
      // A count of 1 is the table's own share, so no handle uses the record and it may go.
      if (!record || record->GetHandleCount() != 1) return 0;
      record->SetHandleCount(0);
      return 1;
    }
    case GKeyedCallbackCollection::kRestoredEvent:
      if (value) AsRecord(value)->SetHandleCount(1);
      return 0;
    case GKeyedCallbackCollection::kConflictEvent: {
      GFontImp* present = AsRecord(existing);
      GFontImp* newer = AsRecord(value);
      // Equal versions keep the record already present.
      if (!present || !newer || present->GetVersion() >= newer->GetVersion()) return 0;
      // Handles still point at the present record, so it takes over the newer contents in place;
      // with only the table's share left it is replaced instead.
      if (present->GetHandleCount() > 1) {
        present->MergeFrom(*newer);
        present->SetVersion(newer->GetVersion());
        return 0;
      }
      present->SetHandleCount(present->GetHandleCount() - 1);
      newer->SetHandleCount(1);
      return 1;
    }
    default:
      return 0;
  }
}

int32_t GFontDatabase::OnSave(MPersistentObject* value, int32_t type, void* data) {
  GFontImp* record = AsRecord(value);
  if (type == GKeyedCallbackCollection::kWrittenType) {
    record->ClearSaved();
    static_cast<std::vector<uint32_t>*>(data)->push_back(record->GetUniqueId());
    return 0;
  }
  // A mark of 1 means the record is waiting to be written; the branch above clears it once the
  // collection reports it written.
  return record->IsSaved() == 1 ? 1 : 0;
}

int32_t GFontDatabase::AddRecord(GFontImp* record) {
  if (!record) return 0;
  // Only a real insertion raises the handle count; an id already present still returns 1.
  if (records_.Insert(record->GetUniqueId(), record)) {
    record->SetHandleCount(record->GetHandleCount() + 1);
    ++changes_;
  }
  return 1;
}

GFontImp* GFontDatabase::FindRecord(uint32_t id, uint32_t version) {
  GFontImp* record = AsRecord(records_.Find(id));
  if (!record || record->GetVersion() < version) return nullptr;
  record->SetHandleCount(record->GetHandleCount() + 1);
  return record;
}

int32_t GFontDatabase::SaveToFile(const RWWString& name) {
  const std::string path = name.ToUtf8();
  RWBinaryFile file(path.c_str(), "wb");
  return SaveToFile(name, file);
}

int32_t GFontDatabase::SaveToFile(const RWWString& name, RWBinaryFile& file) {
  const std::string path = name.ToUtf8();
  return SaveToFile(RWCString(path.data(), static_cast<uint32_t>(path.size())), file);
}

int32_t GFontDatabase::SaveToFile(const RWCString& name, RWBinaryFile& file) {
  if (!file.IsOpen()) return 0;
  const int32_t ok = WriteState(file);
  written_.push_back(name);
  return ok;
}

uint64_t GFontDatabase::GetChangeCount() const { return changes_ + GFontDataChangeCount(); }

int32_t GFontDatabase::WriteState(RWBinaryFile& file) {
  // Every save ends the one before's marks, whatever it writes.
  ++changes_;
  saveKnown_ = false;
  GTTFontFilePool* pool = Pool();
  int32_t ok = 0;
  if (pool) {
    ok = pool->SaveState(file, OwnerHandle());
  } else {
    // A file count of 0 keeps the layout that ReadState expects.
    ok = file.WriteULong(0) && !file.HasError() ? 1 : 0;
  }
  std::vector<uint32_t> written;
  if (ok) ok = records_.SaveToFile(file, &OnSave, &written);
  if (ok) {
    ResetState();
    std::sort(written.begin(), written.end());
    savedIds_ = std::move(written);
    // Taken after ResetState, so that changes counted during that step belong to this save.
    savedAt_ = GetChangeCount();
    saveKnown_ = true;
  }
  return ok;
}

bool GFontDatabase::RepeatsSave(uint64_t count) {
  // If a save left the count at 12, a record added since makes it 13 and the repeat is refused.
  if (!saveKnown_ || count != savedAt_ || GetChangeCount() != savedAt_) return false;
  std::vector<GFontImp*> marked;
  std::vector<uint32_t> ids;
  for (const uint32_t key : records_.GetKeys()) {
    GFontImp* record = AsRecord(records_.Find(key));
    if (record->IsSaved() != 1) continue;
    marked.push_back(record);
    ids.push_back(record->GetUniqueId());
  }
  std::sort(ids.begin(), ids.end());
  if (ids != savedIds_) return false;
  // Marks are cleared only once the ids match, so a false result leaves them in place for a real
  // save.
  for (GFontImp* record : marked) record->ClearSaved();
  if (GTTFontFilePool* pool = Pool()) pool->EndRegistrations(OwnerHandle());
  ResetState();
  savedAt_ = GetChangeCount();
  return true;
}

void GFontDatabase::ResetState() {
  records_.PurgeUnreferenced();
  if (GTTFontFilePool* pool = Pool()) pool->ForgetOwner(OwnerHandle());
}

int32_t GFontDatabase::RestoreFromFile(const RWWString& name) {
  if (IsLastRead(name)) return 1;
  const std::string path = name.ToUtf8();
  RWBinaryFile file(path.c_str(), "rb");
  return RestoreFromFile(name, file);
}

int32_t GFontDatabase::RestoreFromFile(const RWWString& name, RWBinaryFile& file) {
  if (IsLastRead(name)) return 1;
  if (!file.IsOpen()) return 0;
  file.ResetIndicators();
  const int32_t ok = ReadState(file);
  // A failure forgets the name, so the same file is read again on the next request.
  lastRead_ = ok ? name : RWWString();
  return ok;
}

int32_t GFontDatabase::ReadState(RWBinaryFile& file) {
  // Moves the count past savedAt_, so RepeatsSave refuses after a restore, even a failed one.
  ++changes_;
  ResetState();
  int32_t ok = 0;
  if (GTTFontFilePool* pool = Pool()) {
    ok = pool->RestoreState(file);
  } else {
    // Without a pool there is nowhere to put font files.
    uint32_t files = 0;
    ok = file.ReadULong(&files) && files == 0 ? 1 : 0;
  }
  if (!ok) {
    RWReportInputMessage(RWMSG_READERR);
    return 0;
  }
  return records_.ReadFromFile(file);
}

// The destructor runs this too, so owner_ must still be able to give its handle then.
void GFontDatabase::ReleaseAll() {
  ++changes_;
  for (const uint32_t key : records_.GetKeys()) {
    GFontImp* record = AsRecord(records_.Remove(key));
    const uint32_t count = record->GetHandleCount();
    record->SetHandleCount(count > 0 ? count - 1 : 0);
    // The table's share is dropped: a count of 1 or 0 deletes the record, while 3 becomes 2 and
    // the record lives on for its handles.
    if (count <= 1) delete record;
  }
  if (OwnerHandle() != 0) {
    if (GTTFontFilePool* pool = Pool()) pool->ForgetOwner(OwnerHandle());
  }
  for (const RWCString& name : written_) RWBinaryFile::Remove(name.Data());
  written_.clear();
  lastRead_ = RWWString();
}
