/*
 * Hands out driver objects for printers under handles and recycles one object per table between
 * calls. An acquire consumes the identity, takes the table's spare if it serves the same driver,
 * or else has the OS factory make an object and fills it from the driver data file; either way the
 * object is then entered under a new handle. A release unlinks the entry and parks its object as
 * the spare, or deletes it once shutdown has begun. Table state changes under that table's lock,
 * whose recorded owner lets a memory request made inside a locked section back out instead of
 * waiting.
 */
#include "services/drvrsrvr.h"

#include <new>

#include "config/periph.h"
#include "persist/pstreams.h"
#include "persist/resmap.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"
#include "services/prtident.h"

namespace {

constexpr const char* kDrvrsrvrSource = "drvrsrvr";
// Children of the driver data file's root.
constexpr uint32_t kConfigurationRootKey = 353;
constexpr uint32_t kFormMappingKey = 191;
constexpr uint32_t kTrayMappingKey = 84;
constexpr uint32_t kMediaTypeMappingKey = 194;

GDriverServer* server = nullptr;
std::atomic<void (*)()> lastDeviceHook{nullptr};

// Runs at static destruction and deletes whichever server is registered by then; with none, the
// delete does nothing.
struct ServerCleanup {
  ~ServerCleanup() {
    delete server;
    server = nullptr;
  }
} serverCleanup;

void RefuseDataFile(const char* why) {
  RWReportInputError(RWEnvironmentError(why));
}

}  // namespace

// Takes a table's lock for a scope and records the holding thread.
class GDriverServer::Locked {
 public:
  // The owner is set after the lock is gained and cleared before it is given up, so it names a
  // thread only while that thread holds the lock. Don't nest two on one table: the inner
  // destructor would clear the owner while the outer still holds the lock.
  explicit Locked(Table& table) : table_(table) {
    AcquireOrReport(table_.lock, kDrvrsrvrSource, __LINE__);
    table_.owner.store(std::this_thread::get_id());
  }
  ~Locked() {
    table_.owner.store(std::thread::id());
    ReleaseOrReport(table_.lock, kDrvrsrvrSource, __LINE__);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Table& table_;
};

GDriverServer::GDriverServer() {
  if (GOSFactory* factory = GetOSFactory()) {
    factory->CreateLock(&table1_.lock);
    factory->CreateLock(&table2_.lock);
  }
  // A second server replaces the first. The old destructor clears the global pointer, so the new
  // instance is registered only afterwards.
  if (server && server != this) delete server;
  server = this;
}

GDriverServer::~GDriverServer() {
  // Both calls take the table locks, so the locks are deleted last. ClearTables leaves the spares
  // alone, hence the separate DropSpares.
  ClearTables();
  DropSpares();
  delete table1_.lock;
  delete table2_.lock;
  if (server == this) server = nullptr;
}

GDriverServer* CreateDriverServer() {
  // The result of new is not needed because the constructor registers the instance itself; if
  // allocation fails, server stays null and null is returned.
  if (!server) new (std::nothrow) GDriverServer;
  return server;
}

GDriverServer* GetDriverServer() { return server; }

void GDriverServer::SetLastDeviceReleasedHook(void (*hook)()) { lastDeviceHook.store(hook); }

GDriverServer::Hook GDriverServer::LastDeviceReleasedHook() { return lastDeviceHook.load(); }

bool GDriverServer::HeldByThisThread(const Table& table) {
  // A free table holds the default thread id, which equals no running thread's id, so this is
  // false when nobody holds the lock.
  return table.owner.load() == std::this_thread::get_id();
}

// ------------------------------------------------------------ handles

uint32_t GDriverServer::FirstHandleCandidate(const void* object) {
  const auto address = reinterpret_cast<uintptr_t>(object);
  // Widening to 64 bits keeps the shift by 32 defined where pointers are 32 bits wide. Example:
  // 0x00007FF612345678 folds to 0x1234298E, and the xor with 0x1234 gives 0x12343BBA, which lands
  // in bucket 58.
  const auto folded = static_cast<uint32_t>(address ^ (static_cast<uint64_t>(address) >> 32));
  const uint32_t candidate = folded ^ (folded >> 16);
  return candidate ? candidate : 1;
}

uint32_t GDriverServer::NextFreeHandle(uint32_t candidate,
                                       const std::function<bool(uint32_t)>& taken) {
  if (candidate == 0) candidate = 1;
  // At most one value per live entry is taken, so this ends.
  while (taken(candidate)) {
    // After 0xFFFFFFFF the count wraps to 0, which is no valid handle, so the search goes on at 1.
    if (++candidate == 0) candidate = 1;
  }
  return candidate;
}

// Takes no lock itself; the caller must hold the table's lock while the chain is walked.
GDriverServices* GDriverServer::Find(Table& table, uint32_t handle) {
  for (Link* link = table.buckets[handle % kBucketCount]; link; link = link->next) {
    if (link->handle == handle) return link->object;
  }
  return nullptr;
}

uint32_t GDriverServer::AddEntry(GDriverServices* object, Table& table) {
  // Allocated before the lock is taken: a failing allocation asks this
  // server for memory and must not find the lock held.
  Link* link = new Link{nullptr, 0, object};
  Locked lock(table);
  // The handle must be settled first, since it selects the bucket. Search and insertion share one
  // locked section, so two threads cannot pick the same handle.
  link->handle = NextFreeHandle(FirstHandleCandidate(object),
                                [&](uint32_t h) { return Find(table, h) != nullptr; });
  Link** end = &table.buckets[link->handle % kBucketCount];
  while (*end) end = &(*end)->next;
  *end = link;
  ++table.count;
  return link->handle;
}

void GDriverServer::RemoveEntry(uint32_t handle, Table& table) {
  GDriverServices* doomed = nullptr;
  bool found = false;
  {
    Locked lock(table);
    // Walking the address of each link pointer lets the first entry of a bucket be unlinked like
    // any other.
    for (Link** at = &table.buckets[handle % kBucketCount]; *at; at = &(*at)->next) {
      if ((*at)->handle != handle) continue;
      Link* link = *at;
      *at = link->next;
      --table.count;
      GDriverServices* object = link->object;
      delete link;
      found = true;
      if (shuttingDown_.load()) {
        doomed = object;
      } else {
        object->OnPark();
        // The newly released object takes the spare's place and the previous spare is deleted, so
        // a table keeps at most one.
        doomed = table.spare;
        table.spare = object;
      }
      break;
    }
  }
  // Deleted after the lock is released, so the destructor does not run inside the locked section.
  // Null when there was no earlier spare or no such handle.
  delete doomed;
  if (!found && !shuttingDown_.load()) {
    ReportCriticalError(kCriticalEndProcess, kErrorUnknownHandle, kDrvrsrvrSource, __LINE__, "");
  }
}

// ------------------------------------------------------------ acquire and release

GDriverServices* GDriverServer::Acquire(Table& table, GPrinterIdentity* identity, int32_t& handle,
                                        bool ui) {
  if (!identity) return nullptr;
  GDriverServices* object = nullptr;
  {
    Locked lock(table);
    if (table.spare) {
      GPrinterIdentity* parked = table.spare->GetIdentity();
      // A spare of another driver stays parked. A matching one may have served a different
      // printer, so it is given the new identity before reuse, and the data file is not read
      // again.
      if (parked && parked->IsSameDriver(*identity)) {
        object = table.spare;
        table.spare = nullptr;
        object->InvalidateCaches(identity);
      }
      delete parked;
    }
  }
  if (!object) {
    // Creation and file reading happen outside the lock, so other threads can use the table
    // meanwhile.
    GOSFactory* factory = GetOSFactory();
    object = factory ? (ui ? factory->CreateUIObject(identity) : factory->CreateRenderDevice(identity))
                     : nullptr;
    if (!object || !LoadDriverData(object)) {
      // A rendering device that cannot be made may have a stand-in that
      // fails every later call (the kernel-mode library's error device); it
      // takes over what was made.
      GDriverServices* standIn = !ui && factory ? factory->MakeErrorDevice(object) : object;
      if (!standIn || standIn == object) {
        delete object;
        delete identity;
        return nullptr;
      }
      object = standIn;
    }
  }
  delete identity;
  // Handles above 0x7FFFFFFF turn negative here; the release and lookup calls cast them back to
  // the same 32 bits.
  handle = static_cast<int32_t>(AddEntry(object, table));
  return ui ? object->GetUIDriver() : object->GetRenderDevice();
}

GDriverServices* GDriverServer::AcquireUIObject(GPrinterIdentity* identity, int32_t& handle) {
  return Acquire(table1_, identity, handle, true);
}

GDriverServices* GDriverServer::AcquireRenderDevice(GPrinterIdentity* identity, int32_t& handle) {
  return Acquire(table2_, identity, handle, false);
}

void GDriverServer::ReleaseUIObject(int32_t handle) {
  RemoveEntry(static_cast<uint32_t>(handle), table1_);
}

void GDriverServer::ReleaseRenderDevice(int32_t handle) {
  // RemoveEntry takes and releases the lock itself, so it must finish before the lock is taken
  // here. The count is read afresh: a device added in between keeps the hook from running.
  RemoveEntry(static_cast<uint32_t>(handle), table2_);
  Locked lock(table2_);
  if (table2_.count == 0) {
    if (auto hook = lastDeviceHook.load()) hook();
    // Ends shutdown mode for both tables: later releases park their objects again.
    shuttingDown_.store(0);
  }
}

// An unknown handle gives null here, whereas releasing one outside shutdown is reported as a
// critical error.
GDriverServices* GDriverServer::GetUIObject(int32_t handle) {
  Locked lock(table1_);
  GDriverServices* object = Find(table1_, static_cast<uint32_t>(handle));
  return object ? object->GetUIDriver() : nullptr;
}

GDriverServices* GDriverServer::GetRenderDevice(int32_t handle) {
  Locked lock(table2_);
  GDriverServices* object = Find(table2_, static_cast<uint32_t>(handle));
  return object ? object->GetRenderDevice() : nullptr;
}

// ------------------------------------------------------------ clearing and memory

void GDriverServer::ClearTable(Table& table, bool park) {
  Locked lock(table);
  // Every object is parked before the first is deleted.
  if (park && table.count) {
    for (Link* bucket : table.buckets) {
      for (Link* link = bucket; link; link = link->next) link->object->OnPark();
    }
  }
  for (size_t b = kBucketCount; b-- > 0;) {
    for (Link* link = table.buckets[b]; link;) {
      Link* next = link->next;
      // Destructors run with the lock held; a memory request they make on this thread skips this
      // table, so it never walks the half-deleted chain.
      delete link->object;
      delete link;
      link = next;
    }
    table.buckets[b] = nullptr;
  }
  table.count = 0;
}

void GDriverServer::ClearTables() {
  ClearTable(table1_, false);
  ClearTable(table2_, true);
}

int32_t GDriverServer::DropSpare(Table& table) {
  if (HeldByThisThread(table)) return 0;  // asked from inside this table's locked section
  Locked lock(table);
  GDriverServices* spare = table.spare;
  table.spare = nullptr;
  delete spare;
  return spare ? 1 : 0;
}

int32_t GDriverServer::DropSpares() {
  // Both calls are made before the results are combined, so a spare in table 1 does not stop table
  // 2's from being dropped.
  const int32_t first = DropSpare(table1_);
  const int32_t second = DropSpare(table2_);
  return first || second ? 1 : 0;
}

void GDriverServer::BeginShutdown() {
  // The flag is set first. Releases read it under the table lock, so one that still saw 0 has its
  // object parked before DropSpare gets in, and later ones delete.
  shuttingDown_.store(1);
  DropSpares();
}

int32_t GDriverServer::AskToFree(Table& table) {
  if (HeldByThisThread(table)) return 0;
  Locked lock(table);
  for (Link* bucket : table.buckets) {
    for (Link* link = bucket; link; link = link->next) {
      if (link->object->FreeMemory()) return 1;
    }
  }
  return 0;
}

int32_t GDriverServer::FreeMemory() {
  // Spares go first because no handle refers to them; registered objects are asked only when there
  // was none, and asking stops at the first that frees something.
  if (DropSpares()) return 1;
  if (AskToFree(table1_)) return 1;
  return AskToFree(table2_);
}

uint32_t GDriverServer::EntryCount(int table) const {
  return table == 1 ? table1_.count : table2_.count;
}

GDriverServices* GDriverServer::Spare(int table) const {
  return table == 1 ? table1_.spare : table2_.spare;
}

// ------------------------------------------------------------ driver data

int32_t GDriverServer::LoadDriverData(GDriverServices* services) {
  GOSFactory* factory = GetOSFactory();
  if (!factory || !services) return 0;
  GPersistentInputStream* holder =
      factory->CreateStream(factory->GetDriverDataFile(services), GOSFactory::kBinaryFormat);
  RWInStream* stream = holder ? holder->Stream() : nullptr;
  if (!stream || !stream->IsGood()) {
    delete holder;
    return 0;
  }
  RWCollectable* read = nullptr;
  ReadObjectPointerFromStream(*stream, read);
  // The state is read before the holder is deleted, because the stream was obtained from it.
  const bool whole = stream->IsGood();
  delete holder;
  MPersistentObject* root = AsPersistent(read);
  if (!root || !whole) {
    if (read) {
      RefuseDataFile("driver data file does not hold one whole persistable object");
      delete read;
    }
    return 0;
  }
  // Every child is checked before any is handed over, so that a refused
  // file leaves the services object as it was.
  MPersistentObject* configuration = root->FindByKey(kConfigurationRootKey);
  const uint32_t mappingKeys[] = {kFormMappingKey, kTrayMappingKey, kMediaTypeMappingKey};
  // A missing child is accepted; only one of the wrong kind refuses the file. These checks are
  // what make the static casts below valid.
  bool kinds = !configuration || configuration->IsKindOf(GPeripheral::kKindId);
  for (uint32_t key : mappingKeys) {
    MPersistentObject* mapping = root->FindByKey(key);
    kinds = kinds && (!mapping || mapping->IsKindOf(GResourceMappingList::kClassId));
  }
  if (!kinds) {
    RefuseDataFile("driver data file holds a child of an unexpected kind");
    delete root;
    return 0;
  }
  // Children are detached from the root before it is deleted, so they outlive it in services. Only
  // a missing media type mapping is replaced by a new list.
  services->SetConfigurationRoot(static_cast<GPeripheral*>(root->RemoveByKey(kConfigurationRootKey)));
  services->SetFormMapping(static_cast<GResourceMappingList*>(root->RemoveByKey(kFormMappingKey)));
  services->SetTrayMapping(static_cast<GResourceMappingList*>(root->RemoveByKey(kTrayMappingKey)));
  auto* mediaTypes = static_cast<GResourceMappingList*>(root->RemoveByKey(kMediaTypeMappingKey));
  services->SetMediaTypeMapping(mediaTypes ? mediaTypes : new GResourceMappingList(kMediaTypeMappingKey));
  delete root;
  return 1;
}
