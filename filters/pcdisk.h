// MPersistentCompositeOnDisk: a persistent composite whose children live in
// one disk file instead of in memory. Every added object is saved into the
// file at once and every found or taken object is read back from it; only a
// small index of records (filters/records.h) stays in memory, and it is
// saved into the file when the file is closed.
//
// File: an RWManagedFile with an RWDiskBTree directory (16-byte text keys)
// at its first allocation. The directory maps each stored object's serial,
// in lowercase hexadecimal, to the offset of the object's save, and, while
// the file is closed, "IndexOfRecords" to the offset of the saved index.
// Every save is an outermost save of the object library's binary form in an
// area of exactly its stored size.
//
// Holders of one file name share one open file, the implementation
// (MPersistentCompositeOnDiskImp), through a process-wide registry of open
// stores. The registry and every operation on an implementation run under
// one process-wide recursive store lock.
//
// Store files lie in a shared temporary directory and are untrusted: a
// malformed file, a forged index or a failed read or write sets the store's
// failed flag (HasError), operations answer null or 0, and the process goes
// on. Restoring a holder opens the file it names and may later remove it, so
// a holder is restored only by the store's own reads (GSpoolRestoreScope)
// and only over a file inside a spool directory this process made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/records.h"
#include "persist/countptr.h"
#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/cstring.h"
#include "rw/wstring.h"

class RWDiskBTree;
class RWManagedFile;
class MPersistentCompositeOnDisk;
struct GDecodedStore;

// ---------------------------------------------------------------- trust

// While one lives on a thread, restores there may open store files (holders
// of class 781, spooled pages of class 606).
class GSpoolRestoreScope {
 public:
  GSpoolRestoreScope();
  ~GSpoolRestoreScope();
  GSpoolRestoreScope(const GSpoolRestoreScope&) = delete;
  GSpoolRestoreScope& operator=(const GSpoolRestoreScope&) = delete;
  static bool Active();
};

// Directories whose files restored holders may name (the spool directories
// this process made), each with a descriptor of it that stays open while it
// is registered. A name qualifies when it is such a directory, "/" and one
// plain file name.
void GRegisterSpoolDirectory(const std::string& directory, int fd);
void GUnregisterSpoolDirectory(const std::string& directory);
bool GIsSpoolFileName(const std::string& name);
// Opens (flags as for open) or removes a file: a spool file through its
// directory's descriptor, so that a directory renamed under the job does
// not send it elsewhere; made 0600 and never through a link. Other names
// by path. As open and unlink answer.
int GOpenSpoolFile(const std::string& name, int flags);
int GRemoveSpoolFile(const std::string& name);

// A spool file written and closed is known by its identity (device,
// inode, length, change time) until it is removed: reopened as anything
// else (gone, emptied, written over, swapped with another) it cannot be
// read back, and the job fails naming what it held. GNameSpoolFile names
// the page it holds (3: "page 3") before the file is made; the holder
// given the same name then shares its block with the entry.
void GNameSpoolFile(const RWCString& name, uint32_t page);

// The names of the stores whose files this thread is opening: a store that
// names itself (or a ring of stores) is refused instead of opened without
// end. A per-thread state (rw/thrstate.h); null when there is none.
std::vector<std::string>* GThreadOpeningStores();

// ------------------------------------------------------- decoded objects

// The page-order filters' replay walks each page once per later stage of
// the chain. The objects a walk reads are kept decoded, by file name, so
// that the next walk takes them from memory, and a walk's replacement
// stays there too: the file gets it only when anything else reads or
// changes the store, or when the last holder of a file that stays goes.
// Records that stand for nested stores always go to the file. Only files
// within a process-wide budget of file bytes are kept; the rest are read
// from their files as before. Answers the budget before the call.
uint64_t GSetDecodedStoreBudget(uint64_t bytes);
// The file bytes of the stores kept decoded now.
uint64_t GDecodedStoreBytes();

// ------------------------------------------------------- implementation

class MPersistentCompositeOnDiskImp : public MPersistentObject {
  RW_DECLARE_COLLECTABLE_OWN_CLONE(MPersistentCompositeOnDiskImp)

 public:
  static constexpr RWClassID kClassId = 782;
  static constexpr uint32_t kVersion = 1;
  // Once a store holds more top-level records than this, an add stores
  // nothing unless the object is a page end.
  static constexpr uint32_t kMaxRecords = 0x3FFFFFEF;
  // Another limit for a test (the store's own cannot be reached in
  // memory); answers the one before.
  static uint32_t SetRecordLimitForTests(uint32_t limit);
  static constexpr const char* kIndexKey = "IndexOfRecords";

  // The factory's: no file.
  MPersistentCompositeOnDiskImp();
  // Opens (or creates) the file and reads its index back.
  MPersistentCompositeOnDiskImp(const RWCString& name, uint32_t key);
  // Saves the index and closes the file.
  ~MPersistentCompositeOnDiskImp() override;
  MPersistentCompositeOnDiskImp(const MPersistentCompositeOnDiskImp&) = delete;
  MPersistentCompositeOnDiskImp& operator=(const MPersistentCompositeOnDiskImp&) = delete;
  // A new implementation without a file: an open file is never copied.
  RWCollectable* Clone() const override { return NewInstance(); }

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  // The holder's operations (under the store lock).
  // With keep, the store keeps its objects decoded beside their saves
  // (within the budget), so that the first walk takes them from memory;
  // this object too with keepThis, else the walk reads it from the file.
  void StoreTopLevel(const MPersistentObject* object, bool keep = false, bool keepThis = true);
  GObjectRef TakeMatch(const GRecordMatch& match);
  int32_t ReplaceMatch(const GRecordMatch& match, const MPersistentObject* object);
  GObjectRef FindMatch(const GRecordMatch& match);
  void Clear();
  uint32_t RecordCount() const;
  // The object of top-level record index (null past the end); with keep,
  // kept decoded within the budget. A page replayed once (sent on by one
  // walk of each later stage, then let go) may go beyond it by a little.
  GObjectRef ReadTopLevel(uint32_t index, bool keep = true, bool replayedOnce = false);
  // Puts object in the place of the top-level record at index; 1 when it
  // did. A store whose objects are kept decoded (below) takes it there and
  // writes it to the file only when something else needs the file.
  int32_t ReplaceTopLevel(uint32_t index, const MPersistentObject* object, bool keep = true);
  uint32_t TopLevelCount() const;
  // The class of the object at index (0 past the end), from what is kept
  // decoded or else the index, reading nothing from the file.
  RWClassID TopLevelClassId(uint32_t index);
  // One look for a walk's step: the class as TopLevelClassId answers it
  // and, with keep, the object when it is kept decoded (as ReadTopLevel
  // would answer it), else null.
  GObjectRef KeptTopLevel(uint32_t index, bool keep, RWClassID& id);

  // The record operations' file work.
  // Saves object and answers its record (not yet in the index); an empty
  // reference when nothing was stored.
  GRecordRef Store(const MPersistentObject* object);
  // Reads (or takes out) the object of record with what lies below it.
  GObjectRef ReadFor(const GRecord& record, bool take);
  // Whether the record's object is in the directory.
  bool HasEntry(const GRecord& record);

  // The file's error state: 1 when anything failed.
  int32_t ErrorState() const;
  bool HasFailed() const { return failed_ != 0; }
  const RWCString& GetFileName() const { return name_; }
  const GRecordComposite& Index() const;
  // Reports why (when given) and sets the failed flag.
  void Fail(const char* why);
  // The same for a file that is not the one written (see GNameSpoolFile):
  // what it held and why are noted for the job.
  void NotTheFileWritten(const std::string& holds, const std::string& why);
  // The same for a failure of the file itself: the file and the system's
  // reason (errno) are noted for the job.
  void FailFile(const char* why);
  // Saves the index and closes the file before the last reference goes,
  // so that the holder closing it learns whether that worked.
  void CloseFileNow() { CloseFile(); }
  // Writes what changed to the file (failing the store when that fails).
  void WriteOut();
  // Writes what the decoded objects of this file hold and the file does
  // not, then forgets them: before anything else reads or changes it.
  void Settle();

 private:
  void OpenFile();
  void CloseFile();
  // The first change of a store opened from its file takes the saved index
  // out of it (the index is saved again when the store closes).
  void DropStoredIndex();
  // With decoded objects kept for the file, keeps the index saved at
  // offset beside them for the next open.
  void KeepIndex(int32_t offset);
  // Whether a record (or one below it) stands for a nested store.
  static bool HoldsNestedStore(const GRecord& record);
  // The decoded objects of this file when every top-level one is held,
  // else null: searches then answer as the file would.
  GDecodedStore* WholeDecoded();
  // The first top-level object matching, from the objects kept decoded and
  // the records of those not read: its index (-1 for none) and, when it is
  // kept, the match in it. False when only the file can tell (nothing kept
  // in step with the index, or a nested store on the way).
  bool FirstKeptMatch(const GRecordMatch& match, int32_t& index, MPersistentObject*& found);
  // The decoded objects a store about to take a new top-level object keeps
  // beside its file: clean and in step with the index, or made for a store
  // still empty; null (with what was kept settled) otherwise.
  GDecodedStore* KeptForStore();
  // The decoded objects kept for this file, or null.
  GDecodedStore* Kept();
  // Opens the file whose opening a store reopened from its decoded objects
  // put off; whether the file is open and sound.
  bool FileReady();
  // The file's own replacement of a top-level record.
  int32_t WriteTopLevel(uint32_t index, const MPersistentObject* object);
  // Takes a record's saves (and those below it) out of the file unread.
  bool Discard(const GRecord& record);
  // Makes the record for object, saving what lies below it (depth: 0 for a
  // top-level object).
  GRecordRef MakeRecord(const MPersistentObject* object, int depth);
  // Saves one object as an outermost save in an area of exactly its size;
  // the area's offset, or -1 when the file failed.
  int32_t WriteInArea(const RWCollectable& object);
  // Saves one object as an outermost save under key; false on failure.
  bool SaveUnder(const MPersistentObject& object, const char* key);
  // The saved object at offset (an outermost restore of its own); null,
  // with the store failed, when it cannot be read.
  RWCollectable* ReadCollectableAt(int32_t offset);
  MPersistentObject* ReadAt(int32_t offset);
  GRecordComposite& IndexRecord();

  std::unique_ptr<RWManagedFile> file_;
  std::unique_ptr<RWDiskBTree> tree_;
  // Not opened yet: the kept index and objects stand for the file.
  bool pending_ = false;
  GRecordRef index_;  // a GRecordComposite
  RWCString name_;
  int32_t failed_ = 0;
  // Offset of the saved index while the file still holds it, else -1.
  int32_t storedIndex_ = -1;
  // A save met a serial the directory holds already (the first one stays).
  bool repeatedSerial_ = false;
  // Kept() found last, and the map's erasures then.
  GDecodedStore* kept_ = nullptr;
  uint64_t keptErasures_ = 0;
};

// --------------------------------------------------------------- holder

class MPersistentCompositeOnDisk : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(MPersistentCompositeOnDisk)

 public:
  static constexpr RWClassID kClassId = 781;
  static constexpr uint32_t kVersion = 1;
  static constexpr int32_t kOpen = 1;
  static constexpr int32_t kClosed = 2;

  // The factory's: closed, no name.
  MPersistentCompositeOnDisk();
  // Opens the file (made when missing).
  MPersistentCompositeOnDisk(const RWWString& name, int32_t deleteOnDestroy, uint32_t key);
  MPersistentCompositeOnDisk(const RWCString& name, int32_t deleteOnDestroy, uint32_t key);
  // Key and serial, name, state and flag; shares the implementation.
  MPersistentCompositeOnDisk(const MPersistentCompositeOnDisk& other);
  MPersistentCompositeOnDisk& operator=(const MPersistentCompositeOnDisk&) = delete;
  // Closes; the file goes with the last holder of its name when a holder
  // of it asked for that.
  ~MPersistentCompositeOnDisk() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  void Open(const RWCString& name);
  void Close();
  bool IsOpen() const { return state_ == kOpen; }
  RWCString GetFileName() const;
  // The error state, refreshed from the file while open.
  int32_t HasError();
  int32_t GetDeleteOnDestroy() const { return deleteOnDestroy_; }
  MPersistentCompositeOnDiskImp* GetImp() const {
    return static_cast<MPersistentCompositeOnDiskImp*>(imp_.Get());
  }

  void AddCounted(const GObjectRef& child) override;
  // AddCounted; a store that keeps what is added (KeepAdded) keeps this
  // child only with keep (else a walk reads it from the file).
  void AddCountedKept(const GObjectRef& child, bool keep);
  void PrependCounted(const GObjectRef& child) override;
  GObjectRef RemoveCounted(const MPersistentObject* object) override;
  GObjectRef RemoveByKeyCounted(uint32_t key) override;
  GObjectRef RemoveByClassIdCounted(RWClassID id) override;
  int32_t ReplaceByKeyCounted(uint32_t key, const GObjectRef& replacement) override;
  int32_t ReplaceByClassIdCounted(RWClassID id, const GObjectRef& replacement) override;
  // Replaces the stored object with the serial of replacement.
  int32_t ReplaceEqualCounted(const GObjectRef& replacement);
  // The by-object operations by serial (what a search by object compares).
  GObjectRef FindSerialCounted(uint32_t serial) const;
  GObjectRef RemoveSerialCounted(uint32_t serial);
  int32_t ReplaceSerialCounted(uint32_t serial, const GObjectRef& replacement);
  // The iterator's walk: top-level records and the object of one.
  uint32_t TopLevelCount();
  GObjectRef ReadTopLevel(uint32_t index);
  RWClassID TopLevelClassId(uint32_t index);
  // The class of the object at index and the object when it is kept
  // decoded for the walks (else null: ReadTopLevel reads it).
  GObjectRef KeptTopLevel(uint32_t index, RWClassID& id);
  int32_t ReplaceTopLevelCounted(uint32_t index, const GObjectRef& replacement);
  // Writes what changed to the file while it is open.
  void WriteOut();
  // Whether walks may keep this store's objects decoded (see
  // GSetDecodedStoreBudget); a store walked again by the stages that
  // already walked it reads its file each time. Replayed: sent on once.
  void KeepDecoded(bool keep) { keepDecoded_ = keep; }
  // Whether objects added are kept decoded beside their saves (within the
  // budget): the spool's pages, walked once soon after.
  void KeepAdded(bool keep) { keepAdded_ = keep; }
  bool KeepsAdded() const { return keepAdded_; }
  // Whether objects of this store are kept decoded now.
  bool HoldsDecoded() const;
  void SetReplayed() { replayed_ = true; }
  bool WasReplayed() const { return replayed_; }
  bool KeepsDecoded() const { return keepDecoded_; }
  // Lets a closed store's decoded objects go, those the walks changed too:
  // a later walk reads the file as it was written.
  void ReleaseDecoded();
  // Writes to the file what only the decoded objects hold (the changes
  // made before a replay), and lets them go: a walk whose changes
  // ReleaseDecoded lets go starts from the page as it is now.
  void SettleDecoded();
  void RemoveAll() override;
  GObjectRef FindByKeyCounted(uint32_t key) const override;
  GObjectRef FindByClassIdCounted(RWClassID id) const override;
  GObjectRef FindEqualCounted(const MPersistentObject* object) const override;
  bool IsComposite() const override { return true; }
  uint32_t GetChildCount() const override;
  uint32_t GetNodeCount() const override { return GetChildCount(); }
  // Over the top-level records: Current answers null, CurrentCounted reads.
  GCompositeIterator* CreateIterator() override;

 private:
  // Opens a closed holder and answers its implementation (null when none).
  MPersistentCompositeOnDiskImp* Ready() const;
  // An open holder's implementation, which it keeps alive, else null.
  MPersistentCompositeOnDiskImp* OpenImp() const { return state_ == kOpen ? GetImp() : nullptr; }
  void SetName(const RWCString& name);

  RWCString name_;
  int32_t state_ = kClosed;
  GCountedPtr imp_;
  int32_t deleteOnDestroy_ = 0;
  int32_t lastError_ = 0;
  bool keepDecoded_ = true;
  bool keepAdded_ = false;
  bool replayed_ = false;
};

// The store's iterator: the nine operations over the top-level records.
class GOnDiskIterator : public GCompositeIterator {
 public:
  explicit GOnDiskIterator(MPersistentCompositeOnDisk* store) : store_(store) {}

  MPersistentObject* Current() override { return nullptr; }
  void ReplaceCurrent(MPersistentObject* child) override;
  bool Advance() override;
  void Reset() override {
    position_ = -1;
    step_ = GObjectRef();
  }
  GObjectRef CurrentCounted() override;
  void RemoveCurrentCounted() override;
  void ReplaceCurrentCounted(const GObjectRef& child) override;
  int32_t AdvanceCounted() override { return Advance() ? 1 : 0; }
  bool Failed() override { return store_->HasError() != 0; }
  // Takes the object too when it is kept decoded: CurrentCounted then
  // answers it without another look at the store.
  RWClassID CurrentClassId() override;

 private:
  MPersistentCompositeOnDisk* store_;
  int64_t position_ = -1;
  // The kept object CurrentClassId found at this position, until taken.
  GObjectRef step_;
};
