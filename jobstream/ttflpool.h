// GTTFontFilePool: the process-wide home of the TrueType font files. It
// shares one file between every job and font that uses the same engine
// font, counts the file's holders (its own hold is one of them), numbers new
// files, writes the files a job has used into the job's font-state file and
// merges them back when a page is replayed.
//
// Lock order: the pool's lock first, then a file's lock. A handle that lets
// go of its file goes through ReleaseFile, which keeps that order too.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "jobstream/ttftfile.h"

class GMutex;
class RWBinaryFile;

// The renderer's record of one pooled file (deleted with the pool or by
// DropEntry).
class GTTPoolEntry {
 public:
  explicit GTTPoolEntry(GTTFontFileImp* file) : file_(file) {}
  virtual ~GTTPoolEntry();
  GTTFontFileImp* GetFile() const { return file_; }

 private:
  GTTFontFileImp* file_;
};

class GTTFontFilePool {
 public:
  // The process-wide pool, or null. A new pool becomes it when none is set.
  static GTTFontFilePool* Instance();
  static void DeletePool();

  // Owns the lock (null: one from the operating-system services, or none).
  explicit GTTFontFilePool(GMutex* lock = nullptr);
  GTTFontFilePool(const GTTFontFilePool&) = delete;
  GTTFontFilePool& operator=(const GTTFontFilePool&) = delete;

  // The renderer's lookup: a new handle on the file of an engine font.
  virtual GTTFontFile* FindOrCreate(GTTFontId font) = 0;
  virtual ~GTTFontFilePool();
  // Deletes the first entry that refers to the file.
  virtual void DropEntry(GTTFontFileImp* file);

  uint32_t NextFileId() { return nextFileId_.fetch_add(1); }
  GTTFontFile* MakeHandle(GTTFontFileImp* file) { return new GTTFontFile(this, file); }
  // Enters the file under its id (the pool's hold); 1.
  int32_t AddFile(GTTFontFileImp* file);
  // The file under id when its version is at least version, counted for
  // the caller; null otherwise.
  GTTFontFileImp* FindFile(uint32_t id, uint32_t version);
  // A handle lets go of the file; 1 when the file was deleted.
  int32_t ReleaseFile(GTTFontFileImp* file);
  // Deletes the files nothing but the pool holds (none for job 0).
  void ForgetOwner(uint32_t job);
  // Writes the files registered for the job since its last save: u32 count,
  // then {u32 file id, the file as a saved object}. 1 when written.
  int32_t SaveState(RWBinaryFile& target, uint32_t job);
  // Takes the job off every file's users, as a save of the job's files
  // does, without writing them.
  void EndRegistrations(uint32_t job);
  // Merges files back; the newer version of a file wins. 0 on a read error
  // (files merged before it stay).
  int32_t RestoreState(RWBinaryFile& source);
  // Deletes the entries and lets go of every file; ids start again at 0.
  void Reset();

  uint32_t GetFileCount();
  bool HoldsFile(const GTTFontFileImp* file);

 protected:
  void AddEntry(GTTPoolEntry* entry);
  void LockPool();
  void UnlockPool();
  GMutex* PoolLock() const { return lock_; }
  const std::vector<GTTPoolEntry*>& Entries() const { return entries_; }

 private:
  // The pool's hold on a file ends; the file is deleted when it was the
  // last (the file's lock is not held).
  void LetGo(GTTFontFileImp* file);
  void Merge(uint32_t id, GTTFontFileImp* file);

  GMutex* lock_ = nullptr;  // owned
  std::vector<GTTPoolEntry*> entries_;
  std::map<uint32_t, GTTFontFileImp*> files_;
  std::atomic<uint32_t> nextFileId_{0};
};
