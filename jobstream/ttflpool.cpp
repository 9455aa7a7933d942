/*
 * Keeps one counted file per font file id in a map, so that jobs and handles share it. AddFile,
 * FindFile and ReleaseFile change the count under the pool's lock and then the file's, the map's
 * own hold counting as one. SaveState writes the files a job registered on, and RestoreState reads
 * such files back and gives each to Merge, which settles which copy of an id stays.
 */
#include "jobstream/ttflpool.h"

#include <algorithm>

#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "services/osfactry.h"

namespace {

constexpr const char* kTtflpoolSource = "ttflpool";

std::atomic<GTTFontFilePool*> instance{nullptr};

}  // namespace

GTTPoolEntry::~GTTPoolEntry() = default;

GTTFontFilePool* GTTFontFilePool::Instance() { return instance.load(); }

// The pointer turns null before the delete, so Instance() already answers null while the
// destructor runs.
void GTTFontFilePool::DeletePool() { delete instance.exchange(nullptr); }

GTTFontFilePool::GTTFontFilePool(GMutex* lock) : lock_(lock) {
  // When no factory is set either, lock_ stays null and LockPool and UnlockPool do nothing.
  if (!lock_) {
    if (GOSFactory* factory = GetOSFactory()) lock_ = factory->NewLockObject();
  }
  GTTFontFilePool* none = nullptr;
  // Succeeds only while no pool is set; a second pool leaves the first as the instance.
  instance.compare_exchange_strong(none, this);
}

GTTFontFilePool::~GTTFontFilePool() {
  GTTFontFilePool* self = this;
  // Clears the pointer only if it still names this pool, so deleting a second pool leaves the
  // instance alone.
  instance.compare_exchange_strong(self, nullptr);
  // Reset takes the pool's lock, so the lock can be deleted only after it.
  Reset();
  delete lock_;
}

void GTTFontFilePool::LockPool() {
  if (lock_) AcquireOrReport(lock_, kTtflpoolSource, __LINE__);
}

void GTTFontFilePool::UnlockPool() {
  if (lock_) ReleaseOrReport(lock_, kTtflpoolSource, __LINE__);
}

void GTTFontFilePool::AddEntry(GTTPoolEntry* entry) { entries_.push_back(entry); }

void GTTFontFilePool::DropEntry(GTTFontFileImp* file) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [file](const GTTPoolEntry* e) { return e->GetFile() == file; });
  if (it == entries_.end()) return;
  GTTPoolEntry* entry = *it;
  entries_.erase(it);
  delete entry;
}

int32_t GTTFontFilePool::AddFile(GTTFontFileImp* file) {
  if (!file) return 0;
  LockPool();
  file->Lock();
  // emplace leaves an id that is present as it is, so a file registered again gets no second pool
  // hold.
  if (files_.emplace(file->GetFileId(), file).second) {
    file->SetHandleCount(static_cast<uint16_t>(file->GetHandleCount() + 1));
  }
  file->Unlock();
  UnlockPool();
  return 1;
}

GTTFontFileImp* GTTFontFilePool::FindFile(uint32_t id, uint32_t version) {
  LockPool();
  GTTFontFileImp* found = nullptr;
  if (auto it = files_.find(id); it != files_.end()) {
    GTTFontFileImp* file = it->second;
    file->Lock();
    // An older file counts as not found: a request for version 5 gets null from a file at 4 and
    // the file itself at 7.
    if (file->GetVersion() >= version) {
      file->SetHandleCount(static_cast<uint16_t>(file->GetHandleCount() + 1));
      found = file;
    }
    file->Unlock();
  }
  UnlockPool();
  return found;
}

int32_t GTTFontFilePool::ReleaseFile(GTTFontFileImp* file) {
  if (!file) return 0;
  LockPool();
  file->Lock();
  const uint16_t count = file->GetHandleCount();
  int32_t deleted = 0;
  auto held = files_.find(file->GetFileId());
  // Another file may sit under the same id, so the pointer is compared too before the map entry is
  // touched.
  const bool pooled = held != files_.end() && held->second == file;
  if (count == 2) {
    // The pool is the other holder: the renderer stops handing it out.
    if (pooled) DropEntry(file);
    file->SetHandleCount(1);
    file->Unlock();
  } else if (count <= 1) {
    DropEntry(file);
    if (pooled) files_.erase(held);
    file->SetHandleCount(0);
    // The file owns its lock, so the lock is released before the delete destroys it.
    file->Unlock();
    delete file;
    deleted = 1;
  } else {
    file->SetHandleCount(static_cast<uint16_t>(count - 1));
    file->Unlock();
  }
  UnlockPool();
  return deleted;
}

void GTTFontFilePool::ForgetOwner(uint32_t job) {
  // The job number only gates the call; the sweep takes every file with a count of 1, whichever
  // job used it.
  if (job == 0) return;
  LockPool();
  for (auto it = files_.begin(); it != files_.end();) {
    GTTFontFileImp* file = it->second;
    file->Lock();
    const bool onlyPool = file->GetHandleCount() == 1;
    if (onlyPool) file->SetHandleCount(0);
    file->Unlock();
    if (!onlyPool) {
      ++it;
      continue;
    }
    it = files_.erase(it);
    // The renderer's entry must not outlive its file.
    DropEntry(file);
    delete file;
  }
  UnlockPool();
}

int32_t GTTFontFilePool::SaveState(RWBinaryFile& target, uint32_t job) {
  LockPool();
  // The files counted are the files written: a job registered on a file
  // between the two walks waits for the next save.
  std::vector<std::pair<uint32_t, GTTFontFileImp*>> chosen;
  for (const auto& [id, file] : files_) {
    file->Lock();
    if (file->HasUser(job)) chosen.emplace_back(id, file);
    file->Unlock();
  }
  // RestoreState reads exactly this many records, so the count goes first.
  target.WriteULong(static_cast<uint32_t>(chosen.size()));
  for (const auto& [id, file] : chosen) {
    // Files not reached after an error keep their registration for the job.
    if (target.HasError()) break;
    // Kept locked while it is written.
    file->Lock();
    target.WriteULong(id);
    WriteObjectPointerToFile(target, file);
    file->RemoveUser(job);
    file->Unlock();
  }
  UnlockPool();
  return target.HasError() ? 0 : 1;
}

void GTTFontFilePool::EndRegistrations(uint32_t job) {
  LockPool();
  for (const auto& [id, file] : files_) {
    file->Lock();
    file->RemoveUser(job);
    file->Unlock();
  }
  UnlockPool();
}

// Takes over file: it is entered, put in place of the present one, or deleted. RestoreState holds
// the pool's lock around the call.
void GTTFontFilePool::Merge(uint32_t id, GTTFontFileImp* file) {
  auto it = files_.find(id);
  if (it == files_.end()) {
    file->Lock();
    file->SetHandleCount(1);
    file->Unlock();
    files_.emplace(id, file);
    return;
  }
  GTTFontFileImp* present = it->second;
  present->Lock();
  file->Lock();
  bool replace = false;
  if (present->GetVersion() < file->GetVersion()) {
    // A count of 1 is the pool's hold alone, so the object can be exchanged. With more, handles
    // point at it, so it stays and takes the newer content: version 3 with three holders, merged
    // with a restored version 5, becomes version 5.
    if (present->GetHandleCount() < 2) {
      replace = true;
    } else {
      present->MergeFrom(*file);
      present->SetVersion(file->GetVersion());
    }
  }
  file->Unlock();
  present->Unlock();
  if (!replace) {
    delete file;
    return;
  }
  file->SetHandleCount(1);
  it->second = file;
  // The renderer's entry must not point at the file replaced.
  DropEntry(present);
  LetGo(present);
}

void GTTFontFilePool::LetGo(GTTFontFileImp* file) {
  file->Lock();
  const uint16_t count = file->GetHandleCount();
  file->SetHandleCount(count > 0 ? static_cast<uint16_t>(count - 1) : 0);
  file->Unlock();
  if (count <= 1) delete file;
}

int32_t GTTFontFilePool::RestoreState(RWBinaryFile& source) {
  uint32_t count = 0;
  if (!source.ReadULong(&count)) return 0;
  LockPool();
  int32_t ok = 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!source.ReadULong(&id)) {
      ok = 0;
      break;
    }
    // What this file's restore made, so that a refused object goes whole
    // (a container of another kind does not own its elements).
    RWRestoredObjects made;
    RWCollectable* object = nullptr;
    ReadObjectPointerFromFile(source, object);
    auto* file = dynamic_cast<GTTFontFileImp*>(object);
    if (!file || file->GetFileId() != id || source.HasError()) {
      if (file && file->GetFileId() != id) RWReportInputMessage(RWMSG_STREAM);
      else RWReportInputMessage(object ? RWMSG_REF : RWMSG_READERR);
      made.DeleteAll();
      ok = 0;
      break;
    }
    Merge(id, file);
  }
  UnlockPool();
  return ok;
}

void GTTFontFilePool::Reset() {
  LockPool();
  for (GTTPoolEntry* entry : entries_) delete entry;
  entries_.clear();
  std::map<uint32_t, GTTFontFileImp*> files;
  // Files that handles still hold survive this with their count one lower.
  files.swap(files_);
  for (const auto& [id, file] : files) LetGo(file);
  nextFileId_ = 0;
  UnlockPool();
}

uint32_t GTTFontFilePool::GetFileCount() {
  LockPool();
  const auto n = static_cast<uint32_t>(files_.size());
  UnlockPool();
  return n;
}

bool GTTFontFilePool::HoldsFile(const GTTFontFileImp* file) {
  LockPool();
  const bool held = std::any_of(files_.begin(), files_.end(), [file](const auto& e) { return e.second == file; });
  UnlockPool();
  return held;
}
