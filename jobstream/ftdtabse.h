// GFontDatabase: the per-job table of font records under their unique font
// ids. It hands out the ids (a process-wide numbering), registers a record
// when a handle onto it is written into a spooled page, and writes the
// records first needed by a page, with the TrueType files they use, into
// the page's font-state file; a replayed page reads that file back so that
// its handles find their records again.
//
// Font-state file: u32 n, n times {u32 file id, font file as a saved
// object}; then u32 m, m times {u32 unique font id, record as a saved
// object}. The file is untrusted: what it restores is kind-checked, and
// where a record meets one already present the higher version wins.
//
// GFontOwner is what a job (its settings context) offers its fonts: the
// job's driver-server handle and its database. Live owners are found by
// handle, so that a handle read back from a spooled page finds its job.
#pragma once

#include <cstdint>
#include <vector>

#include "jobstream/keyedcol.h"
#include "rw/cstring.h"
#include "rw/wstring.h"

class GFontDatabase;
class GFontImp;
class GMutex;
class GTTFontFilePool;
class RWBinaryFile;

class GFontOwner {
 public:
  virtual ~GFontOwner();
  // The job's driver-server handle (never 0 for a live job).
  virtual uint32_t GetFontOwnerHandle() const = 0;
  // Null when the job keeps none.
  virtual GFontDatabase* GetFontDatabase() = 0;
};

// Live owners by handle. Registering a handle another live owner holds
// fails (false); an owner unregisters before it goes.
bool RegisterFontOwner(GFontOwner* owner);
void UnregisterFontOwner(GFontOwner* owner);
// The live owner under handle; null for 0 or none.
GFontOwner* FindFontOwner(uint32_t handle);

class GFontDatabase {
 public:
  // The pool is the process's TrueType pool when none is given.
  explicit GFontDatabase(GFontOwner* owner, GTTFontFilePool* pool = nullptr);
  GFontDatabase(const GFontDatabase&) = delete;
  GFontDatabase& operator=(const GFontDatabase&) = delete;
  // ReleaseAll.
  ~GFontDatabase();

  // The next number of the process-wide font numbering (the first is 0).
  static uint32_t NewFontId();
  // The numbering's lock (the rendering library makes it at enable and
  // deletes it at disable); without one the numbering is still atomic.
  static void CreateNumberingLock();
  static void DeleteNumberingLock();

  // Keeps the record under its unique id unless the id is present (then
  // nothing changes); 1.
  int32_t AddRecord(GFontImp* record);
  // The record under id when its version is at least version, counted for
  // the caller (who holds it through a handle); null otherwise.
  GFontImp* FindRecord(uint32_t id, uint32_t version);
  uint32_t GetRecordCount() const { return records_.GetCount(); }
  // The ids of the records held, ascending.
  std::vector<uint32_t> GetRecordIds() const { return records_.GetKeys(); }

  // Writes the page's font-state file; 1 on success. The name is kept for
  // deletion at the end even when writing failed.
  int32_t SaveToFile(const RWWString& name);
  // The same into a file the caller opened as name.
  int32_t SaveToFile(const RWWString& name, RWBinaryFile& file);
  // The same with the name in UTF-8, which the list of files written
  // shares.
  int32_t SaveToFile(const RWCString& name, RWBinaryFile& file);
  // Reads a font-state file (a file read last time is not read again);
  // 1 on success. A failure keeps what merged before it.
  int32_t RestoreFromFile(const RWWString& name);
  // The same from a file the caller opened as name; whether name is the
  // file read last (which is not read again).
  int32_t RestoreFromFile(const RWWString& name, RWBinaryFile& file);
  bool IsLastRead(const RWWString& name) const { return !lastRead_.IsEmpty() && name == lastRead_; }
  // Goes up with every change of what a save would write: a record added,
  // a save, a restore, letting go of everything, and any change of font
  // data in the process (jobstream/ttcache.h).
  uint64_t GetChangeCount() const;
  // Whether a save now would write what the save after which the count
  // was count wrote: nothing changed since, and the records handles marked
  // for saving are the ones it wrote. If so, settles as that save did
  // (marks cleared, the job's font files no longer registered,
  // unreferenced records and files dropped) without writing anything; the
  // count after it then stands for the same save.
  bool RepeatsSave(uint64_t count);
  int32_t WriteState(RWBinaryFile& file);
  int32_t ReadState(RWBinaryFile& file);
  // Lets go of the job's records and font files and deletes the font-state
  // files written.
  void ReleaseAll();

  GFontOwner* GetOwner() const { return owner_; }
  const RWWString& GetLastFileRead() const { return lastRead_; }
  // In UTF-8.
  const std::vector<RWCString>& GetFilesWritten() const { return written_; }

 private:
  static int32_t OnEvent(MPersistentObject* value, MPersistentObject* existing, int32_t event);
  static int32_t OnSave(MPersistentObject* value, int32_t type, void* data);
  uint32_t OwnerHandle() const;
  GTTFontFilePool* Pool() const;
  // Drops what only the database holds and the pool's files of the job.
  void ResetState();

  GKeyedCallbackCollection records_;
  uint64_t changes_ = 0;
  // The ids of the records the last save wrote and the count after it.
  std::vector<uint32_t> savedIds_;
  uint64_t savedAt_ = 0;
  bool saveKnown_ = false;
  GFontOwner* owner_;       // borrowed
  GTTFontFilePool* pool_;   // borrowed; null: the process's
  RWWString lastRead_;
  std::vector<RWCString> written_;
};
