#include "filters/pcdisk.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "filters/cmddisk.h"
#include "filters/spoolimg.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/raster.h"
#include "rw/bfile.h"
#include "rw/disktree.h"
#include "rw/filemgr.h"
#include "rw/forever.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "rw/rwtable.h"
#include "rw/thrstate.h"
#include "platform/spooler/outfile.h"
#include "platform/spooler/winspool.h"

RW_DEFINE_COLLECTABLE_COMMON(MPersistentCompositeOnDiskImp, MPersistentCompositeOnDiskImp::kClassId,
                             "MPersistentCompositeOnDiskImp")
RW_DEFINE_COLLECTABLE(MPersistentCompositeOnDisk, MPersistentCompositeOnDisk::kClassId,
                      "MPersistentCompositeOnDisk")

namespace {

// The maps by file name hold their keys as the holders' own names, sharing
// their blocks: a spooled page's name is one block however many maps know
// it. They are searched by any text.
struct NameOrder {
  using is_transparent = void;
  static std::string_view View(const RWCString& name) { return name.View(); }
  static std::string_view View(std::string_view name) { return name; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return View(a) < View(b);
  }
};
template <class T>
using ByName = std::map<RWCString, T, NameOrder>;

// The store lock: the registry of open stores and every operation on an
// implementation. Recursive: opening a store reads its index, which may
// open the nested stores it names.
RWForever<std::recursive_mutex> g_storeLock;  // outlives every holder
std::recursive_mutex& StoreLock() { return g_storeLock.Get(); }
using StoreGuard = std::lock_guard<std::recursive_mutex>;

// One entry for every holder that has a file open.
struct OpenStore {
  RWCString name;
  GCountedPtr imp;
};
RWForever<std::list<OpenStore>> g_registry;
std::list<OpenStore>& Registry() { return g_registry.Get(); }

std::list<OpenStore>::iterator FindOpen(const RWCString& name) {
  auto& registry = Registry();
  return std::find_if(registry.begin(), registry.end(),
                      [&](const OpenStore& e) { return e.name == name; });
}

thread_local int t_restoreScope = 0;

}  // namespace

// Decoded objects of stores by file name, under the store lock.
struct GDecodedStore {
  std::vector<GObjectRef> objects;  // by top-level record; empty until read
  std::vector<uint8_t> dirty;       // held here and not yet in the file
  uint64_t weight = 0;              // the file's bytes when it was taken in
  bool overBudget = false;          // a replayed page's, kept beyond the budget
  bool anyDirty = false;
  // The record index the file holds at indexOffset, as the store last
  // closed it: a walk that opens the file again need not read it.
  GRecordRef index;
  int32_t indexOffset = -1;
};

namespace {

RWForever<ByName<GDecodedStore>> g_decoded;
ByName<GDecodedStore>& Decoded() { return g_decoded.Get(); }
uint64_t g_decodedBytes = 0;
// Counts the entries taken out of the map: a pointer to an entry found
// before holds while the count stays.
uint64_t g_decodedErasures = 0;
// About twice as much memory in objects: a short job's pages (some thirty
// pages of text and vector graphics), which then cost no second decoding. A longer document's other pages are
// read from their files, each once: the later stages take a replay a page
// at a time, and what a page kept beyond the budget for their walks goes
// when the printer has sent it. So what a job holds does not grow with its
// pages, nor with the budget past what a sheet needs. The budget is what a
// long job holds more than a short one: with 6 MB a reversed job of 1,000
// pages held 1.25 times what 10 did; the pages past the budget cost about
// a millisecond each to decode.
uint64_t g_decodedBudget = uint64_t{3} << 20;
// Replayed pages kept beyond the budget: each is walked by every later
// stage in turn and let go once the printer has sent it. Read from its file
// at each walk instead, a page would cost a decoding per stage and a save of
// every object a stage changed. A quarter of the budget: the few pages a
// sheet is made of.
uint64_t g_overBudgetBytes = 0;
uint64_t OverBudgetAllowance() { return g_decodedBudget / 4; }
// What the budget counts: the stores kept within it.
uint64_t BudgetedBytes() { return g_decodedBytes - g_overBudgetBytes; }

GDecodedStore* FindDecoded(const RWCString& name) {
  auto& decoded = Decoded();
  const auto it = decoded.find(name);
  return it == decoded.end() ? nullptr : &it->second;
}

// Forgets a store's decoded objects; the caller has settled what it needs.
void DropDecoded(const RWCString& name) {
  auto& decoded = Decoded();
  const auto it = decoded.find(name);
  if (it == decoded.end()) return;
  g_decodedBytes -= it->second.weight;
  if (it->second.overBudget) g_overBudgetBytes -= it->second.weight;
  decoded.erase(it);
  ++g_decodedErasures;
}

}  // namespace

uint64_t GSetDecodedStoreBudget(uint64_t bytes) {
  const std::lock_guard<std::recursive_mutex> guard(g_storeLock.Get());
  const uint64_t before = g_decodedBudget;
  g_decodedBudget = bytes;
  return before;
}

uint64_t GDecodedStoreBytes() {
  const std::lock_guard<std::recursive_mutex> guard(g_storeLock.Get());
  return g_decodedBytes;
}

ZK_THREAD_STATE std::vector<std::string>* GThreadOpeningStores() {
  thread_local std::vector<std::string> opening;
  return &opening;
}

namespace {
constexpr size_t kMaxNestedOpens = 16;

RWForever<std::mutex> g_directoriesLock;
std::mutex& DirectoriesLock() { return g_directoriesLock.Get(); }
// The spool directories by name, each with the descriptor its files are
// reached through.
struct SpoolDirectoryEntry {
  std::string path;
  int fd;
};
RWForever<std::vector<SpoolDirectoryEntry>> g_directories;
std::vector<SpoolDirectoryEntry>& Directories() { return g_directories.Get(); }

// The descriptor of the registered directory holding the file name (a
// directory, "/" and a plain file name), and the file name; -1 when there
// is none. Under DirectoriesLock.
int SpoolDirectoryOf(std::string_view name, std::string& leaf) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return -1;
  leaf = name.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('\0') != std::string::npos) return -1;
  const std::string_view directory = name.substr(0, slash);
  for (const SpoolDirectoryEntry& entry : Directories()) {
    if (entry.path == directory) return entry.fd;
  }
  return -1;
}

int CompareKeys(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }

// The managed file and the directory report what they find malformed as
// input errors and go on; a store that saw one fails, so that it never
// writes into a file whose free list or tree it cannot trust.
class ErrorWatch {
 public:
  ErrorWatch() : before_(RWInputErrorCount()) {}
  bool Clean() const { return RWInputErrorCount() == before_; }

 private:
  uint32_t before_;
};

void ReportStore(const char* text) {
  RWReportInputError(RWEnvironmentError(text));
}

// Top-level records past which a store takes nothing but page ends.
std::atomic<uint32_t> g_recordLimit{MPersistentCompositeOnDiskImp::kMaxRecords};

// A page end (class 710) still closes its page in a full store.
constexpr RWClassID kPageEndClassId = 710;

bool IsNestedStore(const MPersistentObject* object) {
  const RWClassID id = object->ClassId();
  return id == MPersistentCompositeOnDisk::kClassId || id == GCommandCompositeOnDisk::kClassId;
}

// Whether an object is, or holds below it, a nested store.
bool HoldsNestedStoreObject(const MPersistentObject* object) {
  if (!object) return false;
  if (IsNestedStore(object)) return true;
  if (!object->IsComposite()) return false;
  std::unique_ptr<GCompositeIterator> it(const_cast<MPersistentObject*>(object)->CreateIterator());
  while (it->Advance()) {
    if (HoldsNestedStoreObject(it->Current())) return true;
  }
  return false;
}

// Whether an object read back holds pictures whose pixels came from the
// image store for it alone: no budget counts them (a page's file holds only
// their place), so a page of photographs kept decoded for its walks would
// hold them all. Such an object is read from its file at each walk.
bool HoldsUncountedPixels(MPersistentObject* object, int depth = 0) {
  if (!object || depth > 64) return false;
  if (object->IsKindOf(GRasterGraphic::kClassId)) {
    const auto* graphic = static_cast<const GRasterGraphic*>(object);
    return !GSpooledBitmapImp::PixelsCounted(graphic->GetBitmap()) ||
           !GSpooledBitmapImp::PixelsCounted(graphic->GetMask());
  }
  if (!object->IsComposite() || IsNestedStore(object)) return false;
  std::unique_ptr<GCompositeIterator> it(object->CreateIterator());
  while (it->Advance()) {
    if (HoldsUncountedPixels(it->Current(), depth + 1)) return true;
  }
  return false;
}

// A replacement kept in memory must not borrow bytes its maker may free:
// the file would have copied them at once.
void OwnBorrowed(const MPersistentObject* object) {
  if (GCommand* command = AsCommand(const_cast<MPersistentObject*>(object))) command->OwnData();
}

bool MatchesObject(const MPersistentObject& object, const GRecordMatch& match) {
  switch (match.kind) {
    case GRecordMatch::kClassId: return object.ClassId() == match.value;
    case GRecordMatch::kKey: return object.GetKey() == match.value;
    case GRecordMatch::kSerial: return object.GetSerial() == match.value;
  }
  return false;
}

// The first object matching, depth first as the records are searched: the
// object itself, then what lies below it.
MPersistentObject* FirstMatch(MPersistentObject* object, const GRecordMatch& match) {
  if (!object) return nullptr;
  if (MatchesObject(*object, match)) return object;
  if (!object->IsComposite()) return nullptr;
  std::unique_ptr<GCompositeIterator> it(object->CreateIterator());
  while (it->Advance()) {
    if (MPersistentObject* found = FirstMatch(it->Current(), match)) return found;
  }
  return nullptr;
}

// A copy of a command list with the first object matching below it put in
// place of replacement's, the lists on the way copied and every other child
// shared: holders of the list see it unchanged, as they would the file's
// objects. Empty when the match lies below anything but command lists (the
// file decides those).
GObjectRef CopyReplacing(const GCommandComposite& list, const GRecordMatch& match, GCommand* replacement) {
  const uint32_t count = list.Children().GetChildCount();
  for (uint32_t i = 0; i < count; ++i) {
    GCommand* child = list.ChildAt(i);
    if (!child) continue;
    GObjectRef put;
    if (MatchesObject(*child, match)) {
      put = GObjectRef(replacement);
    } else if (FirstMatch(child, match)) {
      if (child->ClassId() != GCommandComposite::kClassId) return {};
      put = CopyReplacing(*static_cast<GCommandComposite*>(child), match, replacement);
      if (!put) return {};
    } else {
      continue;
    }
    GObjectRef copy(new GCommandComposite(list));
    std::unique_ptr<GCompositeIterator> it(copy->CreateIterator());
    for (uint32_t k = 0; k <= i; ++k) {
      if (!it->Advance()) return {};
    }
    if (it->Current() != child) return {};
    it->ReplaceCurrent(put.Get());
    return copy;
  }
  return {};
}

// The holder behind a nested store object (itself, or a page's).
const MPersistentCompositeOnDisk* HolderOf(const MPersistentObject* object) {
  if (const auto* holder = dynamic_cast<const MPersistentCompositeOnDisk*>(object)) return holder;
  if (const auto* page = dynamic_cast<const GCommandCompositeOnDisk*>(object)) return &page->Holder();
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------- trust

GSpoolRestoreScope::GSpoolRestoreScope() { ++t_restoreScope; }
GSpoolRestoreScope::~GSpoolRestoreScope() { --t_restoreScope; }
bool GSpoolRestoreScope::Active() { return t_restoreScope > 0; }

void GRegisterSpoolDirectory(const std::string& directory, int fd) {
  const std::lock_guard<std::mutex> hold(DirectoriesLock());
  Directories().push_back({directory, fd});
}

static void ForgetIdentitiesIn(const std::string& directory);

void GUnregisterSpoolDirectory(const std::string& directory) {
  ForgetIdentitiesIn(directory);
  const std::lock_guard<std::mutex> hold(DirectoriesLock());
  auto& dirs = Directories();
  const auto it = std::find_if(dirs.begin(), dirs.end(), [&](const SpoolDirectoryEntry& e) { return e.path == directory; });
  if (it != dirs.end()) dirs.erase(it);
  // The last one gives the list's block back.
  if (dirs.empty()) std::vector<SpoolDirectoryEntry>().swap(dirs);
}

bool GIsSpoolFileName(const std::string& name) {
  const std::lock_guard<std::mutex> hold(DirectoriesLock());
  std::string leaf;
  return SpoolDirectoryOf(name, leaf) >= 0;
}

int GOpenSpoolFile(const std::string& name, int flags) {
  flags |= O_CLOEXEC | O_NOFOLLOW;
  // No file is made once a signal's stop has begun emptying the folders.
  std::optional<zkspool::StopGuard> making;
  if (flags & O_CREAT) making.emplace();
  {
    const std::lock_guard<std::mutex> hold(DirectoriesLock());
    std::string leaf;
    const int directory = SpoolDirectoryOf(name, leaf);
    if (directory >= 0) return ::openat(directory, leaf.c_str(), flags, 0600);
  }
  return ::open(name.c_str(), flags, 0600);
}

namespace {

// What the process knows of a store file by its name, in one entry: the
// holders alive, open or closed (a file is removed only when the last of
// them goes, so that a copy never unlinks a page still to be replayed),
// and, for a spool file, the page it holds and its identity once written
// and closed.
struct SpoolFileIdentity {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, changedSeconds = 0;
  int32_t changedNanoseconds = 0;
  uint32_t page = 0;  // the page it holds (the first is 1), 0 when unnamed
  uint32_t holders = 0;
  bool known = false;  // written and closed
  bool removeWanted = false;
  bool operator==(const SpoolFileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
  }
  // What the file holds, for the user ("page 3").
  std::string Holds() const { return page ? "page " + std::to_string(page) : std::string("a spooled page"); }
  // Forgets what the file was: its holders stay.
  void Forget() {
    const uint32_t held = holders;
    const bool remove = removeWanted;
    *this = SpoolFileIdentity();
    holders = held;
    removeWanted = remove;
  }
  bool Unused() const { return holders == 0 && page == 0 && !known; }
};
struct SpoolFileIdentities {
  std::mutex mutex;
  ByName<SpoolFileIdentity> byName;
};
// Emptied as the spool folders go: a library unloaded leaves no block.
RWForever<SpoolFileIdentities> g_spoolFileIdentities;
SpoolFileIdentities& TheSpoolFileIdentities() { return g_spoolFileIdentities.Get(); }

// The identity of an open store file (by its descriptor; by name where
// files are reached by name only); false when it cannot be told.
bool IdentityOf(const RWBinaryFile* file, const RWCString& name, SpoolFileIdentity& identity) {
  struct stat st;
  bool known = false;
  if (file && file->Handle() && !RWBinaryFile::ThroughKernelFiles()) {
    known = ::fstat(fileno(file->Handle()), &st) == 0;
  } else {
    const std::lock_guard<std::mutex> hold(DirectoriesLock());
    std::string leaf;
    const int directory = SpoolDirectoryOf(name.View(), leaf);
    known = directory >= 0 && !RWBinaryFile::ThroughKernelFiles()
                ? ::fstatat(directory, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                : ::stat(name.Data(), &st) == 0;
  }
  if (!known) return false;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.changedSeconds = st.st_ctim.tv_sec;
  identity.changedNanoseconds = static_cast<int32_t>(st.st_ctim.tv_nsec);
  return true;
}

// Records the identity of a spool file just written out and closed.
void KeepIdentity(const RWCString& name) {
  if (!GIsSpoolFileName(name.Std())) return;
  SpoolFileIdentity identity;
  const bool known = IdentityOf(nullptr, name, identity);
  SpoolFileIdentities& identities = TheSpoolFileIdentities();
  const std::lock_guard<std::mutex> hold(identities.mutex);
  SpoolFileIdentity& kept = identities.byName[name];
  identity.page = kept.page;
  identity.holders = kept.holders;
  identity.removeWanted = kept.removeWanted;
  identity.known = known;
  kept = identity;
}

// The identity of a spool file written and closed under the name; false
// when there is none.
bool KnownSpoolFile(const RWCString& name, SpoolFileIdentity& identity) {
  SpoolFileIdentities& identities = TheSpoolFileIdentities();
  const std::lock_guard<std::mutex> hold(identities.mutex);
  const auto found = identities.byName.find(name);
  if (found == identities.byName.end() || !found->second.known) return false;
  identity = found->second;
  return true;
}

// A file made again under its name is known only once written again.
void RestartIdentity(const RWCString& name) {
  SpoolFileIdentities& identities = TheSpoolFileIdentities();
  const std::lock_guard<std::mutex> hold(identities.mutex);
  const auto found = identities.byName.find(name);
  if (found != identities.byName.end()) found->second.known = false;
}

void ForgetIdentity(std::string_view name) {
  SpoolFileIdentities& identities = TheSpoolFileIdentities();
  const std::lock_guard<std::mutex> hold(identities.mutex);
  const auto found = identities.byName.find(name);
  if (found == identities.byName.end()) return;
  found->second.Forget();
  if (found->second.Unused()) identities.byName.erase(found);
}

// A holder of the name comes.
void HoldName(const RWCString& name) {
  SpoolFileIdentities& identities = TheSpoolFileIdentities();
  const std::lock_guard<std::mutex> hold(identities.mutex);
  ++identities.byName[name].holders;
}

// A holder of the name goes, asking for the file to go with the last one
// or not: whether it was the last one, and then in remove whether any
// holder asked.
bool LetNameGo(const RWCString& name, bool removeWanted, bool& remove) {
  SpoolFileIdentities& identities = TheSpoolFileIdentities();
  const std::lock_guard<std::mutex> hold(identities.mutex);
  const auto found = identities.byName.find(name);
  if (found == identities.byName.end() || found->second.holders == 0) return false;
  SpoolFileIdentity& entry = found->second;
  if (removeWanted) entry.removeWanted = true;
  if (--entry.holders > 0) return false;
  remove = entry.removeWanted;
  entry.removeWanted = false;
  if (entry.Unused()) identities.byName.erase(found);
  return true;
}

}  // namespace

// The files of a spool directory that goes are forgotten with it.
static void ForgetIdentitiesIn(const std::string& directory) {
  SpoolFileIdentities& identities = TheSpoolFileIdentities();
  const std::lock_guard<std::mutex> hold(identities.mutex);
  const std::string prefix = directory + "/";
  for (auto it = identities.byName.lower_bound(std::string_view(prefix));
       it != identities.byName.end() && it->first.View().substr(0, prefix.size()) == prefix;) {
    it->second.Forget();
    it = it->second.Unused() ? identities.byName.erase(it) : std::next(it);
  }
}

void GNameSpoolFile(const RWCString& name, uint32_t page) {
  SpoolFileIdentities& identities = TheSpoolFileIdentities();
  const std::lock_guard<std::mutex> hold(identities.mutex);
  SpoolFileIdentity& entry = identities.byName[name];
  entry.Forget();
  entry.page = page;
}

int GRemoveSpoolFile(const std::string& name) {
  ForgetIdentity(name);
  if (RWBinaryFile::ThroughKernelFiles()) return RWBinaryFile::Remove(name.c_str());
  {
    const std::lock_guard<std::mutex> hold(DirectoriesLock());
    std::string leaf;
    const int directory = SpoolDirectoryOf(name, leaf);
    if (directory >= 0) return ::unlinkat(directory, leaf.c_str(), 0);
  }
  return ::unlink(name.c_str());
}

// ------------------------------------------------------------- implementation

MPersistentCompositeOnDiskImp::MPersistentCompositeOnDiskImp() : index_(new GRecordComposite) {}

MPersistentCompositeOnDiskImp::MPersistentCompositeOnDiskImp(const RWCString& name, uint32_t key)
    : MPersistentObject(key), index_(new GRecordComposite), name_(name) {
  // Reopened for another walk with its index and every object decoded: a
  // walk needs no file, so it is opened only when something reads or
  // changes it.
  if (const GDecodedStore* kept = Kept(); kept && kept->index && kept->indexOffset >= 0) {
    index_ = kept->index;
    if (WholeDecoded()) {
      storedIndex_ = kept->indexOffset;
      pending_ = true;
      // Not read now, yet a file that is no longer the one written fails
      // the job all the same: its page is not what the job holds.
      SpoolFileIdentity written, now;
      if (KnownSpoolFile(name_, written) && !(IdentityOf(nullptr, name_, now) && now == written)) {
        NotTheFileWritten(written.Holds(), errno && now.inode == 0 ? std::strerror(errno) : "it is not the page that was written");
      }
      return;
    }
    index_ = GRecordRef(new GRecordComposite);
  }
  OpenFile();
}

bool MPersistentCompositeOnDiskImp::FileReady() {
  if (pending_) {
    pending_ = false;
    storedIndex_ = -1;
    OpenFile();
  }
  return file_ && tree_ && !failed_;
}

MPersistentCompositeOnDiskImp::~MPersistentCompositeOnDiskImp() { CloseFile(); }

bool MPersistentCompositeOnDiskImp::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

ZK_DEFINE_STORED_FIELDS(MPersistentCompositeOnDiskImp, MPersistentObject)

template <class Ar>
void MPersistentCompositeOnDiskImp::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

void MPersistentCompositeOnDiskImp::Fail(const char* why) {
  if (why) ReportStore(why);
  // A page written whole that fails when read back was changed under the
  // job; the first cause noted stays the one told.
  SpoolFileIdentity written;
  if (!failed_ && KnownSpoolFile(name_, written)) {
    const std::string what = written.Holds() + " cannot be read back from its spool file " + name_.Std() + ": it is damaged";
    zkspool::NoteJobFailure(what.c_str());
  }
  failed_ = 1;
}

void MPersistentCompositeOnDiskImp::NotTheFileWritten(const std::string& holds, const std::string& why) {
  const std::string what = holds + " cannot be read back from its spool file " + name_.Std() + ": " + why;
  zkspool::NoteJobFailure(what.c_str());
  Fail("[SPOOL] The store file is not the one written");
}

void MPersistentCompositeOnDiskImp::FailFile(const char* why) {
  // The system's reason, taken before anything else can change it.
  const int reason = errno;
  if (reason != 0) {
    const std::string what = "cannot write the spool file " + std::string(name_.Data()) + ": " + std::strerror(reason);
    zkspool::NoteJobFailure(what.c_str());
  }
  Fail(why);
}

int32_t MPersistentCompositeOnDiskImp::ErrorState() const {
  if (failed_) return 1;
  return file_ && file_->HasError() ? 1 : 0;
}

const GRecordComposite& MPersistentCompositeOnDiskImp::Index() const {
  return *static_cast<GRecordComposite*>(index_.Get());
}

GRecordComposite& MPersistentCompositeOnDiskImp::IndexRecord() {
  return *static_cast<GRecordComposite*>(index_.Get());
}

void MPersistentCompositeOnDiskImp::OpenFile() {
  const StoreGuard guard(StoreLock());
  failed_ = 0;
  // The file's saves are outermost ones of their own, whatever restore or
  // save is running on the thread.
  const RWTableSuspension suspended;
  const GSpoolRestoreScope trusted;
  const ErrorWatch watch;
  std::vector<std::string>* opening = GThreadOpeningStores();
  if (opening) opening->push_back(name_.Std());
  struct Pop {
    std::vector<std::string>* names;
    ~Pop() {
      if (names) names->pop_back();
    }
  } pop{opening};

  // Held in memory while open: a store's many small reads and writes make
  // no system calls, and the file is written in runs of whole blocks when
  // the store closes.
  // The kernel-mode library reaches its files by name through the kernel
  // file layer.
  // A file written before is read back only as it was written.
  SpoolFileIdentity written;
  const bool reopened = KnownSpoolFile(name_, written);
  const auto notWritten = [&](const std::string& why) {
    file_.reset();
    NotTheFileWritten(written.Holds(), why);
  };
  if (reopened && RWBinaryFile::ThroughKernelFiles()) {
    SpoolFileIdentity there;
    if (!IdentityOf(nullptr, name_, there)) return notWritten(std::strerror(errno));
  }
  if (RWBinaryFile::ThroughKernelFiles()) {
    file_ = std::make_unique<RWManagedFile>(name_.Data(), nullptr, true);
  } else {
    errno = 0;
    const int fd = GOpenSpoolFile(name_.Std(), reopened ? O_RDWR : O_RDWR | O_CREAT);
    if (fd < 0 && reopened) return notWritten(std::strerror(errno));
    file_ = std::make_unique<RWManagedFile>(fd, name_.Data(), true);
  }
  if (!file_->IsOpen() || !file_->IsValid()) {
    file_.reset();
    FailFile("[SPOOL] The store file cannot be opened");
    return;
  }
  if (reopened) {
    SpoolFileIdentity now;
    if (!IdentityOf(file_.get(), name_, now) || !(now == written)) {
      return notWritten("it is not the page that was written");
    }
  }
  // A store writes every area it takes, so its recorded end lies within
  // the last word of its bytes (an area's rounding may stay unwritten). An
  // end further on (a forged header) would have the next area make the
  // file, and its image here, grow up to there.
  const long long size = file_->FileSize();
  if (size < 0 || file_->End() > ((size + 3) & ~0x3LL)) {
    file_.reset();
    const std::string what = "the spool file " + name_.Std() + " is damaged: its recorded end lies past its bytes";
    zkspool::NoteJobFailure(what.c_str());
    Fail("[SPOOL] The store file's recorded end lies past its bytes");
    return;
  }
  // A file without a first allocation has no directory yet: it is new.
  const bool fresh = file_->FirstAllocation() < 0;
  // Nothing kept of an earlier file of the name holds for a new one.
  if (fresh) DropDecoded(name_);
  tree_ = std::make_unique<RWDiskBTree>(file_.get(), 10, false, 16, RWDiskBTree::kTextKeys, -1,
                                        false, 10, 10);
  // A stored directory of another key kind or length would read our keys
  // past their ends.
  if (!tree_->IsValid() || tree_->KeyLength() != 16 || tree_->KeyKindStored() != RWDiskBTree::kTextKeys) {
    Fail("[SPOOL] The store's directory is malformed");
    return;
  }
  tree_->SetCompare(&CompareKeys);
  if (!fresh) {
    RWCString found;
    int32_t offset = -1;
    if (!tree_->LookupEntry(kIndexKey, found, offset)) {
      Fail("[SPOOL] The store file has no index");
      return;
    }
    if (const GDecodedStore* kept = Kept(); kept && kept->index && kept->indexOffset == offset) {
      index_ = kept->index;
    } else {
      RWCollectable* read = ReadCollectableAt(offset);
      auto* index = dynamic_cast<GRecordComposite*>(read);
      if (!index || index->ClassId() != GRecordComposite::kClassId) {
        delete read;
        Fail(read ? "[SPOOL] The store's index is not an index" : nullptr);
        return;
      }
      index_ = GRecordRef(index);
    }
    // The saved index stays in the file until the store changes: a store
    // only read closes without writing anything.
    storedIndex_ = offset;
  }
  if (file_->HasError()) FailFile("[SPOOL] The store file failed");
  if (!watch.Clean()) Fail(nullptr);
}

void MPersistentCompositeOnDiskImp::KeepIndex(int32_t offset) {
  GDecodedStore* kept = Kept();
  if (!kept || failed_ || kept->objects.size() != TopLevelCount()) return;
  kept->index = index_;
  kept->indexOffset = offset;
}

void MPersistentCompositeOnDiskImp::DropStoredIndex() {
  // The saved index is taken out of the file itself.
  if (pending_) FileReady();
  // The index changes from here on: what was kept of it no longer holds.
  if (GDecodedStore* kept = Kept(); kept && kept->index) {
    kept->index = GRecordRef();
    kept->indexOffset = -1;
  }
  if (storedIndex_ < 0 || !file_ || !tree_) return;
  const int32_t offset = storedIndex_;
  storedIndex_ = -1;
  RWCString found;
  int32_t stored = -1;
  if (!tree_->RemoveEntry(kIndexKey, found, stored) || stored != offset) {
    Fail("[SPOOL] The store's index cannot be taken out");
    return;
  }
  file_->ReleaseSpace(offset);
}

void MPersistentCompositeOnDiskImp::WriteOut() {
  const StoreGuard guard(StoreLock());
  if (file_ && !failed_ && !file_->WriteOut()) FailFile("[SPOOL] The store file could not be written");
}

void MPersistentCompositeOnDiskImp::CloseFile() {
  const StoreGuard guard(StoreLock());
  if (pending_) {
    // Never opened: the file and the index kept for it are as they were.
    pending_ = false;
    storedIndex_ = -1;
    return;
  }
  bool written = false;
  if (file_ && tree_ && !failed_ && storedIndex_ >= 0) {
    // Unchanged since it was opened: the saved index still holds.
    tree_.reset();
    if (!file_->WriteOut()) FailFile("[SPOOL] The store file could not be written");
    KeepIndex(storedIndex_);
    written = !failed_;
  } else if (file_ && tree_ && !failed_) {
    const RWTableSuspension suspended;
    const ErrorWatch watch;
    const int32_t offset = WriteInArea(Index());
    bool ok = offset >= 0 && watch.Clean();
    ok = ok && tree_->AddEntry(kIndexKey, offset) && watch.Clean();
    tree_.reset();
    ok = ok && file_->WriteOut();
    if (!ok) FailFile("[SPOOL] The store's index could not be written");
    if (ok) KeepIndex(offset);
    written = ok;
  }
  tree_.reset();
  file_.reset();
  // Known as it is once closed (the kernel file layer writes a file out as
  // it closes it).
  if (written) KeepIdentity(name_);
  storedIndex_ = -1;
}

RWCollectable* MPersistentCompositeOnDiskImp::ReadCollectableAt(int32_t offset) {
  if (!file_->HoldsArea(offset, 6) || !file_->MoveTo(offset)) {
    Fail("[SPOOL] A store offset lies outside the file");
    return nullptr;
  }
  const RWTableSuspension suspended;
  const GSpoolRestoreScope trusted;
  RWCollectable* read = nullptr;
  ReadObjectPointerFromFile(*file_, read);
  if (!read) {
    file_->ResetIndicators();
    Fail("[SPOOL] A stored object cannot be read");
  }
  return read;
}

MPersistentObject* MPersistentCompositeOnDiskImp::ReadAt(int32_t offset) {
  RWCollectable* read = ReadCollectableAt(offset);
  if (!read) return nullptr;
  MPersistentObject* object = AsPersistent(read);
  if (!object) {
    delete read;
    Fail("[SPOOL] A stored object is not persistable");
  }
  return object;
}

int32_t MPersistentCompositeOnDiskImp::WriteInArea(const RWCollectable& object) {
  // A store that only grows (the usual spooled page) writes the object
  // where its area will start and allocates what it wrote: one walk of the
  // object instead of one to size it and one to write it.
  const int32_t tail = file_->NextEndOffset();
  if (tail >= 0 && file_->MoveTo(tail)) {
    object.WriteObjectToFile(*file_);
    const long written = file_->Position() - tail;
    if (file_->HasError() || written <= 0 || written > RWManagedFile::kMaxEnd) return -1;
    const int32_t offset = file_->AllocateSpace(static_cast<uint32_t>(written));
    if (offset == tail || offset < 0) return offset;
    // Handed out elsewhere after all: written again there.
    if (!file_->MoveTo(offset)) return -1;
    object.WriteObjectToFile(*file_);
    return file_->HasError() ? -1 : offset;
  }
  const int32_t offset = file_->AllocateSpace(object.ObjectStoredSize());
  if (offset < 0 || !file_->MoveTo(offset)) return -1;
  object.WriteObjectToFile(*file_);
  return file_->HasError() ? -1 : offset;
}

bool MPersistentCompositeOnDiskImp::SaveUnder(const MPersistentObject& object, const char* key) {
  DropStoredIndex();
  const RWTableSuspension suspended;
  const ErrorWatch watch;
  const int32_t offset = WriteInArea(object);
  bool ok = offset >= 0 && watch.Clean();
  if (ok && (!tree_->AddEntry(key, offset) || !watch.Clean())) {
    file_->ReleaseSpace(offset);
    ok = false;
    // The directory keeps the first object under a serial: a second one
    // (a copy of it) is not saved, and its record reads the first.
    RWCString found;
    int32_t existing = -1;
    if (watch.Clean() && tree_->LookupEntry(key, found, existing) && watch.Clean()) {
      repeatedSerial_ = true;
      return true;
    }
  }
  if (!ok) FailFile("[SPOOL] An object could not be saved in the store");
  return ok;
}

GRecordRef MPersistentCompositeOnDiskImp::MakeRecord(const MPersistentObject* object, int depth) {
  if (!object || !FileReady()) return {};
  const RWClassID id = object->ClassId();
  const uint32_t serial = object->GetSerial();
  const uint32_t key = object->GetKey();
  if (IsNestedStore(object)) {
    const MPersistentCompositeOnDisk* holder = HolderOf(object);
    if (!holder || holder->GetFileName() == name_) {
      Fail("[SPOOL] A store cannot hold itself");
      return {};
    }
    auto* clone = AsPersistent(object->Clone());
    GRecordRef record(new GRecordProxy(id, serial, key, clone));
    if (!SaveUnder(*object, record->GetKeyChars().Data())) return {};
    return record;
  }
  if (object->IsComposite()) {
    GRecordRef record(new GRecordComposite(id, serial, key));
    std::unique_ptr<GCompositeIterator> it(const_cast<MPersistentObject*>(object)->CreateIterator());
    while (it->Advance()) {
      GRecordRef child = MakeRecord(it->Current(), depth + 1);
      if (!child) return {};
      record->AddChild(child.Get());
    }
    // The children are saved under their own serials; the composite itself
    // as an empty shell.
    std::unique_ptr<MPersistentObject> shell(AsPersistent(object->NewInstance()));
    if (!shell) {
      Fail("[SPOOL] A composite cannot be stored");
      return {};
    }
    shell->SetKey(key);
    shell->SetSerial(serial);
    if (!SaveUnder(*shell, record->GetKeyChars().Data())) return {};
    return record;
  }
  GRecordRef record(new GRecord(id, serial, key));
  if (!SaveUnder(*object, record->GetKeyChars().Data())) return {};
  return record;
}

uint32_t MPersistentCompositeOnDiskImp::SetRecordLimitForTests(uint32_t limit) {
  return g_recordLimit.exchange(limit);
}

GRecordRef MPersistentCompositeOnDiskImp::Store(const MPersistentObject* object) {
  const StoreGuard guard(StoreLock());
  Settle();
  DropStoredIndex();
  return MakeRecord(object, 0);
}

GDecodedStore* MPersistentCompositeOnDiskImp::Kept() {
  // Every walk asks for each object: the name is looked up once while the
  // map keeps its entries.
  if (!kept_ || keptErasures_ != g_decodedErasures) {
    kept_ = FindDecoded(name_);
    keptErasures_ = g_decodedErasures;
  }
  return kept_;
}

GDecodedStore* MPersistentCompositeOnDiskImp::KeptForStore() {
  GDecodedStore* kept = Kept();
  if (kept && !kept->anyDirty && kept->objects.size() == TopLevelCount()) return kept;
  Settle();
  if (!FileReady() || TopLevelCount() != 0) return nullptr;
  kept = &Decoded()[name_];
  *kept = GDecodedStore();
  return kept;
}

void MPersistentCompositeOnDiskImp::StoreTopLevel(const MPersistentObject* object, bool keep, bool keepThis) {
  const StoreGuard guard(StoreLock());
  // Without a store to keep them in (settled then), the objects go to the
  // file alone.
  GDecodedStore* kept = keep ? KeptForStore() : nullptr;
  if (!keep) Settle();
  if (failed_ || !object) return;
  DropStoredIndex();
  if (IndexRecord().GetChildListCount() > g_recordLimit.load(std::memory_order_relaxed) &&
      object->ClassId() != kPageEndClassId) {
    // A full store takes nothing more but the end of its page.
    ReportStore("[SPOOL] The store holds as many records as it can: only a page end is stored");
    return;
  }
  // A record joins the index only once its object is saved.
  repeatedSerial_ = false;
  GRecordRef record = MakeRecord(object, 0);
  if (record) IndexRecord().AddChild(record.Get());
  // The file answers the first object of a repeated serial: this one is
  // not kept for the walks, which then read the file.
  if (repeatedSerial_) keepThis = false;
  if (!kept) return;
  // The map may have moved on: find the entry again.
  kept = Kept();
  if (!kept) return;
  const long long size = file_ && !failed_ ? file_->FileSize() : -1;
  if (size < 0 || kept->objects.size() + (record ? 1 : 0) != TopLevelCount()) {
    DropDecoded(name_);
    return;
  }
  const uint64_t grown = static_cast<uint64_t>(size) > kept->weight ? static_cast<uint64_t>(size) - kept->weight : 0;
  if (!kept->overBudget && BudgetedBytes() + grown > g_decodedBudget) {
    DropDecoded(name_);
    return;
  }
  kept->weight += grown;
  g_decodedBytes += grown;
  if (kept->overBudget) g_overBudgetBytes += grown;
  if (!record) return;
  GObjectRef held;
  if (keepThis && !HoldsNestedStoreObject(object)) {
    // What the object borrows from its maker was copied into the file; the
    // object kept here must own it too.
    OwnBorrowed(object);
    held = GObjectRef(const_cast<MPersistentObject*>(object));
  }
  kept->objects.push_back(std::move(held));
  kept->dirty.push_back(0);
}

GObjectRef MPersistentCompositeOnDiskImp::ReadFor(const GRecord& record, bool take) {
  const StoreGuard guard(StoreLock());
  if (!FileReady()) return {};
  RWCString found;
  int32_t offset = -1;
  if (take) DropStoredIndex();
  const GRecord::KeyText key = record.GetKeyChars();
  const ErrorWatch lookup;
  if (!(take ? tree_->RemoveEntry(key.Data(), found, offset)
             : tree_->LookupEntry(key.Data(), found, offset))) {
    if (!lookup.Clean()) Fail(nullptr);
    return {};
  }
  const ErrorWatch watch;
  GObjectRef object(ReadAt(offset));
  if (!object) return {};
  if (take) file_->ReleaseSpace(offset);
  if (!watch.Clean()) {
    Fail(nullptr);
    return {};
  }
  if (record.IsComposite()) {
    const auto& composite = static_cast<const GRecordComposite&>(record);
    if (!object->IsComposite()) {
      Fail("[SPOOL] A stored composite is not a composite");
      return {};
    }
    for (uint32_t i = 0; i < composite.GetChildListCount(); ++i) {
      // Added as held references: the composite takes its own.
      GObjectRef child = ReadFor(*composite.ChildAt(i), take);
      if (child) object->Add(child.Get());
    }
  }
  if (file_->HasError()) FailFile("[SPOOL] The store file failed");
  return object;
}

bool MPersistentCompositeOnDiskImp::HasEntry(const GRecord& record) {
  const StoreGuard guard(StoreLock());
  if (!FileReady()) return false;
  RWCString found;
  int32_t offset = -1;
  return tree_->LookupEntry(record.GetKeyChars().Data(), found, offset);
}

GObjectRef MPersistentCompositeOnDiskImp::TakeMatch(const GRecordMatch& match) {
  const StoreGuard guard(StoreLock());
  Settle();
  if (failed_) return {};
  DropStoredIndex();
  return IndexRecord().SearchChildren(match, GRecordAction::kTake, nullptr, *this).object;
}

namespace {

// Whether a record or one below it matches, from the records alone.
bool RecordHolds(const GRecord& record, const GRecordMatch& match) {
  if (record.Matches(match)) return true;
  if (!record.IsComposite()) return false;
  const auto& composite = static_cast<const GRecordComposite&>(record);
  for (uint32_t i = 0; i < composite.GetChildListCount(); ++i) {
    if (RecordHolds(*composite.ChildAt(i), match)) return true;
  }
  return false;
}

}  // namespace

bool MPersistentCompositeOnDiskImp::FirstKeptMatch(const GRecordMatch& match, int32_t& index,
                                                   MPersistentObject*& found) {
  index = -1;
  found = nullptr;
  GDecodedStore* kept = Kept();
  const uint32_t count = TopLevelCount();
  if (failed_ || !kept || kept->objects.size() != count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    bool matches = false;
    if (kept->objects[i]) {
      found = FirstMatch(kept->objects[i].Get(), match);
      matches = found != nullptr;
    } else {
      // Not read: its file object is as its record says (only a kept one
      // can have changed), unless a nested store lies on the way.
      const GRecord& record = *IndexRecord().ChildAt(i);
      if (HoldsNestedStore(record)) return false;
      matches = RecordHolds(record, match);
    }
    if (matches) {
      index = static_cast<int32_t>(i);
      return true;
    }
  }
  return true;
}

int32_t MPersistentCompositeOnDiskImp::ReplaceMatch(const GRecordMatch& match, const MPersistentObject* object) {
  const StoreGuard guard(StoreLock());
  int32_t at = -1;
  MPersistentObject* found = nullptr;
  if (object && !HoldsNestedStoreObject(object) && FirstKeptMatch(match, at, found) && (at < 0 || found)) {
    // A top-level object matching first takes the new one in its place; a
    // match below one goes to the file, as does one not read yet.
    if (at < 0) return 0;
    GDecodedStore* kept = Kept();
    const auto i = static_cast<uint32_t>(at);
    MPersistentObject* top = kept->objects[i].Get();
    auto* replacement = const_cast<MPersistentObject*>(object);
    GObjectRef put;
    if (found == top) {
      put = GObjectRef(replacement);
    } else if (GCommand* command = AsCommand(replacement); command && top->ClassId() == GCommandComposite::kClassId) {
      // A page's job commands lie in the lists the page-order filters
      // wrap them in: replaced there, the page keeps its form in memory.
      put = CopyReplacing(*static_cast<GCommandComposite*>(top), match, command);
    }
    if (put) {
      OwnBorrowed(object);
      kept->objects[i] = std::move(put);
      kept->dirty[i] = 1;
      kept->anyDirty = true;
      return 1;
    }
  }
  Settle();
  if (failed_ || !object) return 0;
  DropStoredIndex();
  return IndexRecord().SearchChildren(match, GRecordAction::kReplace, object, *this).replaced;
}

GObjectRef MPersistentCompositeOnDiskImp::FindMatch(const GRecordMatch& match) {
  const StoreGuard guard(StoreLock());
  int32_t at = -1;
  MPersistentObject* found = nullptr;
  if (FirstKeptMatch(match, at, found)) {
    if (found || at < 0) return GObjectRef(found);
    // In an object not read yet, which its file holds as it was saved: what
    // is kept stays in memory.
    const GRecordRef record(IndexRecord().ChildAt(static_cast<uint32_t>(at)));
    if (!FileReady()) return {};
    return record->Search(match, GRecordAction::kFind, nullptr, *this).object;
  }
  Settle();
  if (failed_) return {};
  return IndexRecord().SearchChildren(match, GRecordAction::kFind, nullptr, *this).object;
}

void MPersistentCompositeOnDiskImp::Clear() {
  const StoreGuard guard(StoreLock());
  FileReady();
  DropDecoded(name_);
  storedIndex_ = -1;
  if (file_ && tree_ && !file_->HasError()) tree_->Clear();
  tree_.reset();
  if (file_ && !file_->HasError()) file_->Recreate();
  file_.reset();
  // Made again empty: not the file written before.
  RestartIdentity(name_);
  index_ = GRecordRef(new GRecordComposite);
  OpenFile();
}

uint32_t MPersistentCompositeOnDiskImp::RecordCount() const { return Index().Count(); }

uint32_t MPersistentCompositeOnDiskImp::TopLevelCount() const { return Index().GetChildListCount(); }

RWClassID MPersistentCompositeOnDiskImp::TopLevelClassId(uint32_t index) {
  RWClassID id = 0;
  KeptTopLevel(index, false, id);
  return id;
}

GObjectRef MPersistentCompositeOnDiskImp::KeptTopLevel(uint32_t index, bool keep, RWClassID& id) {
  const StoreGuard guard(StoreLock());
  id = 0;
  const uint32_t count = TopLevelCount();
  if (index >= count) return {};
  // A kept object may have replaced its record's without the index knowing.
  const GDecodedStore* kept = Kept();
  if (kept && kept->objects.size() == count && kept->objects[index]) {
    id = kept->objects[index]->ClassId();
    return keep && !failed_ ? kept->objects[index] : GObjectRef();
  }
  const GRecord* top = IndexRecord().ChildAt(index);
  id = top ? top->GetClassId() : 0;
  return {};
}

GObjectRef MPersistentCompositeOnDiskImp::ReadTopLevel(uint32_t index, bool keep, bool replayedOnce) {
  const StoreGuard guard(StoreLock());
  const uint32_t count = TopLevelCount();
  if (index >= count) return {};
  if (keep && !failed_) {
    // Only objects that are no nested store's are kept.
    const GDecodedStore* kept = Kept();
    if (kept && kept->objects.size() == count && kept->objects[index]) return kept->objects[index];
  }
  if (!keep) Settle();
  // A band of a raster page decodes to many times its file bytes: each walk
  // reads it from the file.
  const GRecord& top = *IndexRecord().ChildAt(index);
  if (!FileReady() || !keep || HoldsNestedStore(top) || top.GetClassId() == GPreScaledRasterGraphic::kClassId) {
    const GRecordRef record(IndexRecord().ChildAt(index));
    return ReadFor(*record.Get(), false);
  }
  GDecodedStore* kept = Kept();
  if (kept && kept->objects.size() != count) {
    // Kept for another shape of the index: the file decides.
    Settle();
    kept = nullptr;
  }
  if (!kept) {
    const long long size = file_->FileSize();
    const uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
    const bool within = bytes > 0 && BudgetedBytes() + bytes <= g_decodedBudget;
    const bool over = !within && replayedOnce && bytes > 0 && g_overBudgetBytes + bytes <= OverBudgetAllowance();
    if (within || over) {
      kept = &Decoded()[name_];
      kept->overBudget = over;
      if (over) g_overBudgetBytes += bytes;
      kept->objects.resize(count);
      kept->dirty.assign(count, 0);
      kept->weight = static_cast<uint64_t>(size);
      g_decodedBytes += kept->weight;
    }
  }
  if (kept && kept->objects[index]) return kept->objects[index];
  // Held while it is read: the read may change the index.
  const GRecordRef record(IndexRecord().ChildAt(index));
  GObjectRef object = ReadFor(*record.Get(), false);
  if (kept && object && !failed_ && !HoldsUncountedPixels(object.Get())) kept->objects[index] = object;
  return object;
}

int32_t MPersistentCompositeOnDiskImp::ReplaceTopLevel(uint32_t index, const MPersistentObject* object,
                                                      bool keep) {
  const StoreGuard guard(StoreLock());
  if (failed_ || !object || index >= TopLevelCount()) return 0;
  GDecodedStore* kept = keep ? Kept() : nullptr;
  if (kept && kept->objects.size() == TopLevelCount() && kept->objects[index].Get() == object &&
      !HoldsNestedStoreObject(object)) {
    // The kept object changed in place (only objects of plain records are
    // kept): the file gets it when the store settles.
    kept->dirty[index] = 1;
    kept->anyDirty = true;
    return 1;
  }
  if (kept && kept->objects.size() == TopLevelCount() && kept->objects[index] &&
      !HoldsNestedStore(*IndexRecord().ChildAt(index)) && !HoldsNestedStoreObject(object)) {
    // An object changed in place borrows only what it borrowed when it was
    // read, which lives as long as it does: copying it would cost a copy of
    // every image a back end marks.
    if (kept->objects[index].Get() != object) OwnBorrowed(object);
    kept->objects[index] = GObjectRef(const_cast<MPersistentObject*>(object));
    kept->dirty[index] = 1;
    kept->anyDirty = true;
    return 1;
  }
  Settle();
  return WriteTopLevel(index, object);
}

GDecodedStore* MPersistentCompositeOnDiskImp::WholeDecoded() {
  auto* kept = Kept();
  if (!kept || kept->objects.size() != TopLevelCount()) return nullptr;
  for (const GObjectRef& object : kept->objects) {
    // Unread, or a nested store's record: only the file answers for it.
    if (!object) return nullptr;
  }
  return kept;
}

void MPersistentCompositeOnDiskImp::Settle() {
  auto& decoded = Decoded();
  const auto it = decoded.find(name_);
  if (it == decoded.end()) return;
  // Out of the map first: the writes below must reach the file.
  GDecodedStore kept = std::move(it->second);
  g_decodedBytes -= kept.weight;
  if (kept.overBudget) g_overBudgetBytes -= kept.weight;
  decoded.erase(it);
  ++g_decodedErasures;
  if (!kept.anyDirty || failed_) return;
  if (!FileReady() || kept.objects.size() != TopLevelCount()) {
    Fail("[SPOOL] Replaced objects cannot be written to the store");
    return;
  }
  for (uint32_t i = 0; i < kept.objects.size() && !failed_; ++i) {
    if (kept.dirty[i] && kept.objects[i]) WriteTopLevel(i, kept.objects[i].Get());
  }
}

int32_t MPersistentCompositeOnDiskImp::WriteTopLevel(uint32_t index, const MPersistentObject* object) {
  if (failed_ || !object || index >= TopLevelCount()) return 0;
  const GRecordRef record(IndexRecord().ChildAt(index));
  if (HoldsNestedStore(*record.Get())) return ReplaceMatch({GRecordMatch::kSerial, record->GetSerial()}, object);
  // The record in its place: its saves go unread, the new object's record
  // takes its place in the index.
  if (!HasEntry(*record.Get())) return 0;
  DropStoredIndex();
  if (failed_ || !Discard(*record.Get())) return 0;
  GRecordRef fresh = MakeRecord(object, 0);
  if (fresh) {
    IndexRecord().SetChildAt(index, std::move(fresh));
  } else {
    IndexRecord().RemoveChildAt(index);
  }
  return 1;
}

bool MPersistentCompositeOnDiskImp::HoldsNestedStore(const GRecord& record) {
  if (record.ClassId() == GRecordProxy::kClassId) return true;
  if (!record.IsComposite()) return false;
  const auto& composite = static_cast<const GRecordComposite&>(record);
  for (uint32_t i = 0; i < composite.GetChildListCount(); ++i) {
    if (HoldsNestedStore(*composite.ChildAt(i))) return true;
  }
  return false;
}

bool MPersistentCompositeOnDiskImp::Discard(const GRecord& record) {
  RWCString found;
  int32_t offset = -1;
  const ErrorWatch watch;
  if (!tree_->RemoveEntry(record.GetKeyChars().Data(), found, offset)) {
    if (!watch.Clean()) Fail(nullptr);
    return watch.Clean();
  }
  file_->ReleaseSpace(offset);
  if (!watch.Clean()) {
    Fail(nullptr);
    return false;
  }
  if (record.IsComposite()) {
    const auto& composite = static_cast<const GRecordComposite&>(record);
    for (uint32_t i = 0; i < composite.GetChildListCount(); ++i) {
      if (!Discard(*composite.ChildAt(i))) return false;
    }
  }
  return true;
}

// --------------------------------------------------------------------- holder

MPersistentCompositeOnDisk::MPersistentCompositeOnDisk() = default;

MPersistentCompositeOnDisk::MPersistentCompositeOnDisk(const RWWString& name, int32_t deleteOnDestroy,
                                                       uint32_t key)
    : MPersistentCompositeOnDisk(RWCString(name.ToUtf8().c_str()), deleteOnDestroy, key) {}

MPersistentCompositeOnDisk::MPersistentCompositeOnDisk(const RWCString& name, int32_t deleteOnDestroy,
                                                       uint32_t key)
    : MPersistentObject(key), deleteOnDestroy_(deleteOnDestroy) {
  SetName(name);
  Open(name_);
}

MPersistentCompositeOnDisk::MPersistentCompositeOnDisk(const MPersistentCompositeOnDisk& other)
    : MPersistentObject(other),
      deleteOnDestroy_(other.deleteOnDestroy_),
      lastError_(other.lastError_),
      keepDecoded_(other.keepDecoded_),
      keepAdded_(other.keepAdded_),
      replayed_(other.replayed_) {
  SetName(other.name_);
  // An open original is shared through the registry, as a second open of
  // the name would.
  if (other.state_ == kOpen) Open(name_);
}

MPersistentCompositeOnDisk::~MPersistentCompositeOnDisk() {
  Close();
  SetName(RWCString());
}

void MPersistentCompositeOnDisk::SetName(const RWCString& name) {
  const StoreGuard guard(StoreLock());
  if (name == name_) return;
  bool remove = false;
  if (!name_.IsEmpty() && LetNameGo(name_, deleteOnDestroy_ == 1, remove)) {
    if (remove) {
      DropDecoded(name_);
      GRemoveSpoolFile(name_.Std());
    } else if (const GDecodedStore* kept = FindDecoded(name_); kept && kept->anyDirty) {
      // The file stays: it takes what only its decoded objects hold.
      GCountedPtr imp(new MPersistentCompositeOnDiskImp(name_, GetKey()));
      static_cast<MPersistentCompositeOnDiskImp*>(imp.Get())->Settle();
    } else {
      DropDecoded(name_);
    }
  }
  name_ = name;
  if (!name_.IsEmpty()) HoldName(name_);
}

void MPersistentCompositeOnDisk::ReleaseDecoded() {
  const StoreGuard guard(StoreLock());
  // A holder that has it open still walks it.
  if (state_ == kOpen || FindOpen(name_) != Registry().end()) return;
  DropDecoded(name_);
}

bool MPersistentCompositeOnDisk::HoldsDecoded() const {
  const StoreGuard guard(StoreLock());
  return FindDecoded(name_) != nullptr;
}

void MPersistentCompositeOnDisk::SettleDecoded() {
  const StoreGuard guard(StoreLock());
  // Objects the file holds as they are may stay for the first walk.
  const GDecodedStore* kept = FindDecoded(name_);
  if (!kept || !kept->anyDirty) return;
  const bool wasOpen = IsOpen();
  if (MPersistentCompositeOnDiskImp* imp = Ready()) {
    const GCountedPtr held(imp);
    imp->Settle();
  }
  if (!wasOpen) Close();
}

bool MPersistentCompositeOnDisk::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool MPersistentCompositeOnDisk::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* holder = dynamic_cast<const MPersistentCompositeOnDisk*>(other);
  return holder && other->ClassId() == ClassId() && holder->name_ == name_ &&
         holder->state_ == state_ && holder->imp_.Get() == imp_.Get() &&
         holder->deleteOnDestroy_ == deleteOnDestroy_;
}

void MPersistentCompositeOnDisk::Open(const RWCString& name) {
  const StoreGuard guard(StoreLock());
  if (state_ == kOpen) return;
  if (name != name_) SetName(name);
  state_ = kOpen;
  const auto match = FindOpen(name_);
  if (match != Registry().end()) {
    imp_ = match->imp;
    Registry().insert(std::next(match), OpenStore{name_, imp_});
    return;
  }
  imp_.Reset(new MPersistentCompositeOnDiskImp(name_, GetKey()));
  Registry().push_back(OpenStore{name_, imp_});
}

void MPersistentCompositeOnDisk::Close() {
  const StoreGuard guard(StoreLock());
  if (state_ != kOpen) return;
  state_ = kClosed;
  const auto mine = FindOpen(name_);
  if (mine != Registry().end()) Registry().erase(mine);
  auto* imp = GetImp();
  // The last holder saves the index now, so that a failure to write it is
  // this holder's error.
  if (imp && FindOpen(name_) == Registry().end()) imp->CloseFileNow();
  lastError_ = imp ? imp->ErrorState() : 1;
  imp_.Reset();
}

RWCString MPersistentCompositeOnDisk::GetFileName() const {
  const auto* imp = GetImp();
  return imp ? imp->GetFileName() : name_;
}

int32_t MPersistentCompositeOnDisk::HasError() {
  // A walk asks after every step. An open holder keeps its store alive, and
  // its store's own state is read as finds and walks read it, without the
  // store lock (callers do not change one store from two threads at once).
  if (state_ == kOpen) {
    if (const auto* imp = GetImp()) return lastError_ = imp->ErrorState();
  }
  const StoreGuard guard(StoreLock());
  if (state_ == kOpen) lastError_ = GetImp() ? GetImp()->ErrorState() : 1;
  return lastError_;
}

MPersistentCompositeOnDiskImp* MPersistentCompositeOnDisk::Ready() const {
  auto* self = const_cast<MPersistentCompositeOnDisk*>(this);
  if (state_ != kOpen) self->Open(name_);
  return GetImp();
}

namespace {

// The implementation, held for one call.
struct Held {
  GCountedPtr ref;
  MPersistentCompositeOnDiskImp* operator->() const {
    return static_cast<MPersistentCompositeOnDiskImp*>(ref.Get());
  }
  explicit operator bool() const { return !ref.IsEmpty(); }
};

}  // namespace

#define ZK_HELD_IMP(fallback)         \
  const StoreGuard guard(StoreLock()); \
  Held imp{GCountedPtr(Ready())};      \
  if (!imp) return fallback

void MPersistentCompositeOnDisk::AddCounted(const GObjectRef& child) { AddCountedKept(child, true); }

void MPersistentCompositeOnDisk::AddCountedKept(const GObjectRef& child, bool keep) {
  ZK_HELD_IMP();
  imp->StoreTopLevel(child.Get(), keepAdded_ && keepDecoded_, keep);
}

void MPersistentCompositeOnDisk::PrependCounted(const GObjectRef& child) { AddCounted(child); }

GObjectRef MPersistentCompositeOnDisk::RemoveCounted(const MPersistentObject* object) {
  return object ? RemoveSerialCounted(object->GetSerial()) : GObjectRef();
}

GObjectRef MPersistentCompositeOnDisk::RemoveSerialCounted(uint32_t serial) {
  ZK_HELD_IMP(GObjectRef());
  return imp->TakeMatch({GRecordMatch::kSerial, serial});
}

GObjectRef MPersistentCompositeOnDisk::RemoveByKeyCounted(uint32_t key) {
  ZK_HELD_IMP(GObjectRef());
  return imp->TakeMatch({GRecordMatch::kKey, key});
}

GObjectRef MPersistentCompositeOnDisk::RemoveByClassIdCounted(RWClassID id) {
  ZK_HELD_IMP(GObjectRef());
  return imp->TakeMatch({GRecordMatch::kClassId, id});
}

int32_t MPersistentCompositeOnDisk::ReplaceByKeyCounted(uint32_t key, const GObjectRef& replacement) {
  ZK_HELD_IMP(0);
  return imp->ReplaceMatch({GRecordMatch::kKey, key}, replacement.Get());
}

int32_t MPersistentCompositeOnDisk::ReplaceByClassIdCounted(RWClassID id, const GObjectRef& replacement) {
  ZK_HELD_IMP(0);
  return imp->ReplaceMatch({GRecordMatch::kClassId, id}, replacement.Get());
}

int32_t MPersistentCompositeOnDisk::ReplaceEqualCounted(const GObjectRef& replacement) {
  return replacement ? ReplaceSerialCounted(replacement->GetSerial(), replacement) : 0;
}

int32_t MPersistentCompositeOnDisk::ReplaceSerialCounted(uint32_t serial, const GObjectRef& replacement) {
  ZK_HELD_IMP(0);
  return imp->ReplaceMatch({GRecordMatch::kSerial, serial}, replacement.Get());
}

void MPersistentCompositeOnDisk::RemoveAll() {
  ZK_HELD_IMP();
  imp->Clear();
}

GObjectRef MPersistentCompositeOnDisk::FindByKeyCounted(uint32_t key) const {
  ZK_HELD_IMP(GObjectRef());
  return imp->FindMatch({GRecordMatch::kKey, key});
}

GObjectRef MPersistentCompositeOnDisk::FindByClassIdCounted(RWClassID id) const {
  ZK_HELD_IMP(GObjectRef());
  return imp->FindMatch({GRecordMatch::kClassId, id});
}

GObjectRef MPersistentCompositeOnDisk::FindEqualCounted(const MPersistentObject* object) const {
  return object ? FindSerialCounted(object->GetSerial()) : GObjectRef();
}

GObjectRef MPersistentCompositeOnDisk::FindSerialCounted(uint32_t serial) const {
  ZK_HELD_IMP(GObjectRef());
  return imp->FindMatch({GRecordMatch::kSerial, serial});
}

uint32_t MPersistentCompositeOnDisk::GetChildCount() const {
  ZK_HELD_IMP(0);
  return imp->RecordCount();
}

// A walk's steps: an open holder's store (as in TopLevelCount) takes the
// store lock once, in its own operation.
GObjectRef MPersistentCompositeOnDisk::ReadTopLevel(uint32_t index) {
  if (auto* open = OpenImp()) return open->ReadTopLevel(index, keepDecoded_, keepDecoded_ && replayed_);
  ZK_HELD_IMP(GObjectRef());
  return imp->ReadTopLevel(index, keepDecoded_, keepDecoded_ && replayed_);
}

RWClassID MPersistentCompositeOnDisk::TopLevelClassId(uint32_t index) {
  if (auto* open = OpenImp()) return open->TopLevelClassId(index);
  ZK_HELD_IMP(0);
  return imp->TopLevelClassId(index);
}

GObjectRef MPersistentCompositeOnDisk::KeptTopLevel(uint32_t index, RWClassID& id) {
  id = 0;
  if (auto* open = OpenImp()) return open->KeptTopLevel(index, keepDecoded_, id);
  ZK_HELD_IMP(GObjectRef());
  return imp->KeptTopLevel(index, keepDecoded_, id);
}

int32_t MPersistentCompositeOnDisk::ReplaceTopLevelCounted(uint32_t index, const GObjectRef& replacement) {
  if (auto* open = OpenImp()) return open->ReplaceTopLevel(index, replacement.Get(), keepDecoded_);
  ZK_HELD_IMP(0);
  return imp->ReplaceTopLevel(index, replacement.Get(), keepDecoded_);
}

uint32_t MPersistentCompositeOnDisk::TopLevelCount() {
  // Counted at every step of a walk: as HasError, an open holder's store
  // is read without the lock.
  if (const auto* open = OpenImp()) return open->TopLevelCount();
  ZK_HELD_IMP(0);
  return imp->TopLevelCount();
}

void MPersistentCompositeOnDisk::WriteOut() {
  if (state_ != kOpen) return;
  if (MPersistentCompositeOnDiskImp* imp = GetImp()) imp->WriteOut();
}

#undef ZK_HELD_IMP

GCompositeIterator* MPersistentCompositeOnDisk::CreateIterator() { return new GOnDiskIterator(this); }

ZK_DEFINE_STORED_FIELDS(MPersistentCompositeOnDisk, MPersistentObject)

template <class Ar>
void MPersistentCompositeOnDisk::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  int32_t state = state_;
  RWCString name = name_;
  int32_t remove = deleteOnDestroy_;
  if (!ar(state) || !ar(name) || !ar(remove)) return;
  if constexpr (Ar::kReading) {
    // A holder that never had a file (the factory's) restores as it was
    // saved, opening nothing; one that claims to be open on no file is
    // refused.
    if (name.IsEmpty()) {
      if (state == kOpen) {
        ar.Refuse(RWMSG_REF);
        return;
      }
      Close();
      SetName(name);
      deleteOnDestroy_ = remove == 1 ? 1 : 0;
      return;
    }
    const std::string path = name.Std();
    // Only the store's own reads open files, and only files of this
    // process's spool directories; no ring of stores opens without end.
    // Without the thread's list a ring could not be seen: refused too.
    const std::vector<std::string>* opening = GThreadOpeningStores();
    if (!GSpoolRestoreScope::Active() || !GIsSpoolFileName(path) || !opening ||
        std::find(opening->begin(), opening->end(), path) != opening->end() ||
        opening->size() >= kMaxNestedOpens) {
      ar.Refuse(RWMSG_REF);
      return;
    }
    Close();
    SetName(name);
    deleteOnDestroy_ = remove == 1 ? 1 : 0;
    Open(name_);
  }
}

// ------------------------------------------------------------------- iterator

bool GOnDiskIterator::Advance() {
  step_ = GObjectRef();
  const uint32_t count = store_->TopLevelCount();
  if (position_ + 1 >= static_cast<int64_t>(count)) {
    // What the walk changed goes to the file now, so that Failed answers
    // for it.
    if (position_ < static_cast<int64_t>(count)) store_->WriteOut();
    position_ = count;
    return false;
  }
  ++position_;
  return true;
}

GObjectRef GOnDiskIterator::CurrentCounted() {
  if (position_ < 0) return {};
  if (step_) return std::move(step_);
  return store_->ReadTopLevel(static_cast<uint32_t>(position_));
}

RWClassID GOnDiskIterator::CurrentClassId() {
  step_ = GObjectRef();
  if (position_ < 0) return 0;
  RWClassID id = 0;
  step_ = store_->KeptTopLevel(static_cast<uint32_t>(position_), id);
  return id;
}

void GOnDiskIterator::RemoveCurrentCounted() {
  const GObjectRef current = CurrentCounted();
  if (!current) return;
  // The record goes from the index: the next one moves to this place.
  if (store_->RemoveSerialCounted(current->GetSerial())) --position_;
}

// The record at the walk's place is replaced, whichever object takes it:
// a filter may answer a new command for the one it was given.
void GOnDiskIterator::ReplaceCurrentCounted(const GObjectRef& child) {
  step_ = GObjectRef();
  if (position_ >= 0) store_->ReplaceTopLevelCounted(static_cast<uint32_t>(position_), child);
}

void GOnDiskIterator::ReplaceCurrent(MPersistentObject* child) { ReplaceCurrentCounted(GObjectRef(child)); }
