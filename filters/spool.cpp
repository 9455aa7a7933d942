#include "filters/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "config/gstate.h"
#include "config/valattr.h"
#include "filters/cmddisk.h"
#include "filters/pcdisk.h"
#include "filters/spoolimg.h"
#include "jobstream/bundle.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/ftdtabse.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "platform/spooler/outfile.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "rw/bfile.h"
#include "rw/forever.h"
#include "services/osfactry.h"

// ------------------------------------------------------------------ page lock

namespace {

RWForever<std::recursive_mutex> g_pageMutex;
std::recursive_mutex& PageMutex() { return g_pageMutex.Get(); }
std::atomic<int32_t> g_pageHolds{0};

}  // namespace

void GPageLock::Acquire() {
  PageMutex().lock();
  g_pageHolds.fetch_add(1);
}

void GPageLock::Release() {
  g_pageHolds.fetch_sub(1);
  PageMutex().unlock();
}

int32_t GPageLock::HoldCount() { return g_pageHolds.load(); }

// ------------------------------------------------------------ spool directory

namespace {

constexpr char kSpoolPrefix[] = "zkspool-";

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The reason given for a folder that is another user's or that others
// may write to (no system error says so).
constexpr int kNotPrivate = -1;

// A folder nobody but this user may write to, so that nobody else can
// rename a spool folder in it or put one of their own in its place.

bool IsPrivateFolder(const std::string& path, int& reason) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    reason = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = ENOTDIR;
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    reason = kNotPrivate;
    return false;
  }
  return true;
}

// "zkspool-<process id>-<start time>-": whose spool folder it is.
std::string OwnerStem(int64_t pid) {
  return std::string(kSpoolPrefix) + std::to_string(pid) + "-" + std::to_string(zkspool::ProcessStartTime(pid)) + "-";
}

// Spool folders of processes that are gone (or whose id now names another
// process) go with what is left in them. A folder whose lock is held is in
// use, whatever its name says: its process may be in another process-id
// namespace.
void ClearAbandonedSpoolFolders(const std::string& parent) {
  DIR* folder = opendir(parent.c_str());
  if (!folder) return;
  std::vector<std::string> gone;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.rfind(kSpoolPrefix, 0) != 0) continue;
    char* end = nullptr;
    const long long pid = std::strtoll(name.c_str() + sizeof kSpoolPrefix - 1, &end, 10);
    if (!end || *end != '-' || pid <= 0 || pid > INT32_MAX) continue;
    if (name.rfind(OwnerStem(pid), 0) == 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    gone.push_back(parent + "/" + name);
  }
  closedir(folder);
  for (const std::string& path : gone) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    if (!zkspool::IsUnlocked(path.c_str())) continue;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

// The folder spool folders go in for the folder asked for: the folder
// itself when it is private; when others may write to it, the user's
// runtime folder or the printer store's spool folder (made when make is
// true); empty, with the reason, when there is none.
std::string ChosenSpoolParent(const std::string& asked, bool make, int& reason) {
  if (IsPrivateFolder(asked, reason)) return asked;
  if (reason != kNotPrivate && reason != EACCES) return std::string();
  int ignored = 0;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  char storeText[4096];
  const size_t length = zkspool::StoreDirectoryText(storeText, sizeof storeText);
  const std::string store = length > 0 && length < sizeof storeText ? std::string(storeText, length) : std::string();
  if (runtime && *runtime == '/' && IsPrivateFolder(WithoutTrailingSlashes(runtime), ignored)) {
    return WithoutTrailingSlashes(runtime);
  }
  if (store.empty() || !IsPrivateFolder(store, ignored)) return std::string();
  std::string chosen = store + "/spool";
  if (make && mkdir(chosen.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  return IsPrivateFolder(chosen, ignored) ? chosen : std::string();
}

std::string AskedSpoolParent(const std::string& parent) {
  return WithoutTrailingSlashes(parent.empty() ? std::string("/tmp") : parent);
}

}  // namespace

void GSpoolDirectory::ClearAbandoned(const std::string& parent) {
  int reason = 0;
  const std::string chosen = ChosenSpoolParent(AskedSpoolParent(parent), false, reason);
  if (!chosen.empty()) ClearAbandonedSpoolFolders(chosen);
}

GSpoolDirectory::GSpoolDirectory(const std::string& parent) {
  const std::string asked = AskedSpoolParent(parent);
  // A folder others may write to is not used; the user's runtime folder or
  // the printer store's spool folder stands in for it. A folder that is not
  // there is the job's failure.
  const std::string chosen = ChosenSpoolParent(asked, true, reason_);
  if (chosen.empty()) {
    failedParent_ = asked;
    return;
  }
  ClearAbandonedSpoolFolders(chosen);
  // The folder is made and then only reached through descriptors: one of
  // its parent, one of itself. A rename under the job cannot send its files
  // elsewhere.
  parentFd_ = open(chosen.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat parentStat;
  if (parentFd_ >= 0 && fstat(parentFd_, &parentStat) == 0 &&
      (parentStat.st_uid != geteuid() || (parentStat.st_mode & 022) != 0)) {
    // Not the folder that was checked.
    close(parentFd_);
    parentFd_ = -1;
    errno = kNotPrivate;
  }
  if (parentFd_ < 0) {
    reason_ = errno;
    failedParent_ = chosen;
    return;
  }
  const std::string stem = OwnerStem(getpid());
  // Made and held at once: a signal's stop finds the folder held or not
  // there.
  const zkspool::StopGuard making;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  reason_ = EEXIST;
  for (int attempt = 0; attempt < 100 && reason_ == EEXIST; ++attempt) {
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      reason_ = errno;
      break;
    }
    std::string name = stem;
    for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    // 0700: nobody else can put files in it.
    if (mkdirat(parentFd_, name.c_str(), 0700) == 0) {
      reason_ = 0;
      name_ = name;
    } else {
      reason_ = errno;
    }
  }
  if (reason_ == 0) {
    fd_ = openat(parentFd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0) {
      reason_ = errno;
    } else if (fstat(fd_, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
      // Not the folder just made.
      reason_ = EACCES;
    } else {
      // Held while the folder is in use (a file system without locks
      // leaves the name to tell).
      (void)zkspool::LockScratchFolder(fd_);
    }
  }
  if (reason_ != 0) {
    failedParent_ = chosen;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    close(parentFd_);
    parentFd_ = -1;
    return;
  }
  path_ = chosen + "/" + name_;
  GRegisterSpoolDirectory(path_, fd_);
  zkspool::HoldScratchFolder(parentFd_, name_.c_str(), fd_);
}

std::string GSpoolDirectory::Failure() const {
  if (IsValid()) return std::string();
  if (reason_ == kNotPrivate) {
    return "cannot make a spool folder in " + failedParent_ +
           ": it is another user's or others may write to it, and no private folder stands in for it";
  }
  return "cannot make a spool folder in " + failedParent_ + ": " + std::strerror(reason_);
}

GSpoolDirectory::~GSpoolDirectory() {
  if (path_.empty()) return;
  GUnregisterSpoolDirectory(path_);
  zkspool::ReleaseScratchFolder(fd_);
  // What is left in it goes through its descriptor; the folder itself only
  // while its name still names it.
  zkspool::RemoveScratchFolder(parentFd_, name_.c_str(), fd_);
  close(fd_);
  close(parentFd_);
}

uint32_t GJobDeviceHandle(GDriverServices* services) {
  auto* job = dynamic_cast<GJobSettingsContext*>(services);
  return job ? job->GetServerHandle() : 0;
}

GFontDatabase* GJobFontDatabase(GDriverServices* services) {
  auto* job = dynamic_cast<GJobSettingsContext*>(services);
  return job ? job->GetFontDatabase() : nullptr;
}

RWWString GSpoolPageId(uint32_t pageNumber, uint32_t deviceHandle) {
  char text[12];
  std::snprintf(text, sizeof text, "%" PRIx32, pageNumber ^ deviceHandle);
  return RWWString::FromUtf8(text);
}

// ----------------------------------------------------------- spooling filter

GSpoolingFilter::GSpoolingFilter(const char* pageSuffix, const char* fontSuffix, Numbering numbering,
                                 LockSpan span)
    : pageSuffix_(pageSuffix),
      fontSuffix_(fontSuffix),
      numbering_(numbering),
      span_(span) {}

GSpoolingFilter::GSpoolingFilter(const char* pageSuffix, const char* fontSuffix, Numbering numbering,
                                 LockSpan span, const RWCString& name, GState* initialState,
                                 GConfiguration* configuration, uint32_t key)
    : GPeripheral(name, initialState, configuration, key, 0, 6, 2),
      pageSuffix_(pageSuffix),
      fontSuffix_(fontSuffix),
      numbering_(numbering),
      span_(span) {}

// A copy collects nothing of the original's document.
GSpoolingFilter::GSpoolingFilter(const GSpoolingFilter& other)
    : GPeripheral(other),
      pageSuffix_(other.pageSuffix_),
      fontSuffix_(other.fontSuffix_),
      numbering_(other.numbering_),
      span_(other.span_) {}

GSpoolingFilter::~GSpoolingFilter() {
  if (holdsLock_) GivePageLockBack();
}

GCommandCompositeOnDisk* GSpoolingFilter::CurrentPage() const {
  return static_cast<GCommandCompositeOnDisk*>(current_.Get());
}

const std::string& GSpoolingFilter::SpoolDirectory() const {
  static const std::string none;
  return directory_ ? directory_->Path() : none;
}

void GSpoolingFilter::TakePageLock() {
  if (holdsLock_) return;
  GPageLock::Acquire();
  holdsLock_ = true;
}

void GSpoolingFilter::GivePageLockBack() {
  if (!holdsLock_) return;
  holdsLock_ = false;
  GPageLock::Release();
}

void GSpoolingFilter::ResetDocument() {
  pages_.clear();
  replay_.Reset();
  current_.Reset();
  gathered_.Reset();
  pageNumber_ = 0;
  pagesEnded_ = 0;
  keepAdded_ = true;
  keptPages_.clear();
  unkeptPages_ = 0;
  sharedFontFile_ = RWCString();
  sharedMarks_ = GCountedPtr();
  handleMark_ = GCountedPtr();
  sharedFonts_ = nullptr;
  sharedFontCount_ = 0;
  images_.reset();
}

void GSpoolingFilter::Reset() {
  ResetDocument();
  collecting_ = false;
  services_ = nullptr;
  GivePageLockBack();
  GPeripheral::Reset();
}

void GSpoolingFilter::PassDocument(GDocumentStart* start) {
  Disable();
  GDriverServices* services = start ? start->GetServices() : nullptr;
  GOSFactory* factory = services ? GetOSFactory() : nullptr;
  if (factory) GSpoolDirectory::ClearAbandoned(factory->GetTempDirectory(services).ToUtf8());
}

uint16_t GSpoolingFilter::BeginCollecting(GDocumentStart* start) {
  Enable();
  services_ = start ? start->GetServices() : nullptr;
  ResetDocument();
  collecting_ = true;
  // The pages of the last document are gone by now; their directory goes
  // with them.
  std::string parent;
  if (GOSFactory* factory = GetOSFactory()) parent = factory->GetTempDirectory(services_).ToUtf8();
  directory_ = std::make_shared<GSpoolDirectory>(parent);
  if (!directory_->IsValid()) {
    zkspool::NoteJobFailure(directory_->Failure().c_str());
    directory_.reset();
    Abandon();
    return 2;
  }
  GCommandComposite* replay = MakeReplayList();
  replay_.Reset(replay);
  replay->Add(start);
  return 0;
}

GGraphicBundle* GSpoolingFilter::MakeMarks() {
  auto* marks = new GGraphicBundle;
  marks->FitChildren(2);
  marks->Add(new GStringAttribute(fontFile_, GCommandCompositeOnDisk::kFontStateFileKey));
  if (!handleMark_) {
    char handle[12];
    std::snprintf(handle, sizeof handle, "%" PRIx32, GJobDeviceHandle(services_));
    handleMark_ = GCountedPtr(new GStringAttribute(handle, GCommandCompositeOnDisk::kDeviceHandleKey));
  }
  marks->Add(handleMark_.Get());
  return marks;
}

void GSpoolingFilter::MarkPage(GCommandCompositeOnDisk& page) { page.AdoptState(MakeMarks()); }

uint16_t GSpoolingFilter::SpoolPageStart(GPageStart* start) {
  TakePageLock();
  if (numbering_ == Numbering::kStartedPages) ++pageNumber_;
  const uint32_t number = numbering_ == Numbering::kStartedPages ? pageNumber_ : pagesEnded_;
  const std::string stem = SpoolDirectory() + "/" + GSpoolPageId(number, GJobDeviceHandle(services_)).ToUtf8();
  const std::string pageFile = stem + pageSuffix_;
  const std::string fontFile = stem + fontSuffix_;
  pageFile_ = RWCString(pageFile.data(), static_cast<uint32_t>(pageFile.size()));
  fontFile_ = RWCString(fontFile.data(), static_cast<uint32_t>(fontFile.size()));
  // A stale file of either name goes first.
  GRemoveSpoolFile(pageFile);
  GRemoveSpoolFile(fontFile);
  GNameSpoolFile(pageFile_, pagesEnded_ + 1);

  auto* page = new GCommandCompositeOnDisk(pageFile_, 1, 0);
  current_.Reset(page);
  // A short document's pages are walked soon after they are spooled: their
  // commands stay decoded beside the file (within the budget), as a walk
  // would have kept them. A long one's are not (LetAddedGo).
  page->Holder().KeepAdded(keepAdded_);
  std::shared_ptr<GSpooledImages> images = images_.lock();
  if (!images && directory_) {
    // Without a store (no file for it) pages keep their images themselves.
    images = GSpooledImages::Make(directory_->Path() + "/images" + std::to_string(++imageStores_) + ".img",
                                  directory_);
    images_ = images;
  }
  page->KeepImagesIn(std::move(images));
  if (!page->HasError()) MarkPage(*page);
  if (!page->HasError()) page->AddCounted(GObjectRef(start));
  if (!page->HasError()) page->AddCounted(GObjectRef(new GNullCommand(0)));
  uint16_t code = 0;
  if (page->HasError()) {
    Abandon();
    code = 2;
  }
  if (span_ == LockSpan::kWithinHandler) GivePageLockBack();
  return code;
}

uint16_t GSpoolingFilter::HandlePageStart(GPageStart* start) { return SpoolPageStart(start); }

void GSpoolingFilter::StorePageEnd(GPageEnd* end) {
  TakePageLock();
  GCommandCompositeOnDisk* page = CurrentPage();
  if (!page) return;
  if (!page->HasError()) page->AddCounted(GObjectRef(end));
  page->Close();
}

uint16_t GSpoolingFilter::SaveFontState(GCommandCompositeOnDisk& page) {
  GFontDatabase* fonts = GJobFontDatabase(services_);
  if (!fonts) return 0;
  const std::string path = fontFile_.Std();
  auto fail = [&path](int reason) {
    if (reason == 0) return uint16_t{2};
    const std::string what = "cannot write the spool file " + path + ": " + std::strerror(reason);
    zkspool::NoteJobFailure(what.c_str());
    return uint16_t{2};
  };
  // Most pages use the fonts of the page before: such a page names that
  // page's file instead of keeping a copy of its own (a replay that just
  // read it does not read it again), and nothing is written at all.
  if (!sharedFontFile_.IsEmpty() && fonts == sharedFonts_ && fonts->RepeatsSave(sharedFontCount_)) {
    sharedFontCount_ = fonts->GetChangeCount();
    fontFile_ = sharedFontFile_;
    // The marks too are that page's: one object for the pages naming the
    // file, not one a page (a stage that changes a page's state changes a
    // copy of a state held more than once).
    if (!sharedMarks_) sharedMarks_ = GCountedPtr(MakeMarks());
    page.AdoptState(sharedMarks_.Get());
    return 0;
  }
  errno = 0;
  // Written into memory first, then out in whole blocks. The kernel-mode
  // library reaches its files by name through the kernel file layer (and a
  // file is removed there once closed).
  std::unique_ptr<RWBinaryFile> file;
  if (RWBinaryFile::ThroughKernelFiles()) {
    file = std::make_unique<RWBinaryFile>(path.c_str(), "wb+", true);
  } else {
    file = std::make_unique<RWBinaryFile>(GOpenSpoolFile(path, O_RDWR | O_CREAT | O_TRUNC), path.c_str(), true);
  }
  if (!file->IsOpen()) return fail(errno);
  sharedFontFile_ = RWCString();
  sharedMarks_ = GCountedPtr();
  if (fonts->SaveToFile(fontFile_, *file) != 1) return fail(errno);
  if (!file->WriteOut()) return fail(errno);
  sharedFontFile_ = fontFile_;
  // The pages naming the file share this page's marks.
  sharedMarks_ = GCountedPtr(page.GetState());
  sharedFonts_ = fonts;
  sharedFontCount_ = fonts->GetChangeCount();
  return 0;
}

uint16_t GSpoolingFilter::FinishPage() {
  GCommandCompositeOnDisk* page = CurrentPage();
  uint16_t code = 0;
  if (page) {
    // Before the page joins the list: the list may save it with its marks.
    if (!page->HasError()) code = SaveFontState(*page);
    if (keepAdded_ && !page->HasError()) {
      if (page->Holder().HoldsDecoded()) {
        keptPages_.emplace_back(page);
      } else if (++unkeptPages_ >= kLongDocument * keptPages_.size()) {
        LetAddedGo();
      }
    }
    AppendPage(page);
    if (page->HasError()) {
      Abandon();
      code = 2;
    } else {
      current_.Reset();
      ++pagesEnded_;
    }
  }
  GivePageLockBack();
  return code;
}

uint16_t GSpoolingFilter::HandlePageEnd(GPageEnd* end) {
  StorePageEnd(end);
  return FinishPage();
}

void GSpoolingFilter::AppendPage(GCommand* page) { pages_.emplace_back(page); }

void GSpoolingFilter::ReplayPages(GCommandComposite& replay) {
  for (const GCommandRef& page : pages_) replay.Add(page.Get());
}

namespace {

// The spooled pages of a replayed entry: itself, or those in the lists it
// was gathered into (the two pages of a booklet side).
void ForEachSpooledPage(GCommand* command, const std::function<void(GCommandCompositeOnDisk&)>& visit,
                        int depth = 0) {
  if (!command || depth > 64) return;
  if (command->ClassId() == GCommandCompositeOnDisk::kClassId) {
    visit(*static_cast<GCommandCompositeOnDisk*>(command));
  } else if (command->ClassId() == GCommandComposite::kClassId) {
    const auto* list = static_cast<GCommandComposite*>(command);
    for (uint32_t i = 0; i < list->Children().GetChildCount(); ++i) {
      ForEachSpooledPage(list->ChildAt(i), visit, depth + 1);
    }
  }
}

}  // namespace

// The pages that kept their objects decoded hold the budget until their
// replay, which in another order comes last (the first pages of a reversed
// job), while the pages after them keep none and the replay's walks find
// the budget taken. Once a document is several times longer than what the
// budget holds, they are read from their files instead: a reversed job of
// 1,000 pages of the text manual held 2 MB more heap at its peak to save
// the decoding of some thirty pages (about a millisecond each). A shorter
// one keeps them, where that decoding would weigh more.
void GSpoolingFilter::LetAddedGo() {
  keepAdded_ = false;
  for (const GCommandRef& kept : keptPages_) {
    ForEachSpooledPage(kept.Get(), [](GCommandCompositeOnDisk& page) {
      MPersistentCompositeOnDisk& holder = page.Holder();
      holder.KeepAdded(false);
      // What a stage changed in it before goes to its file first.
      holder.SettleDecoded();
      holder.ReleaseDecoded();
    });
  }
  keptPages_.clear();
}

void GSpoolingFilter::Replay(GCommand* closing) {
  auto* replay = static_cast<GCommandComposite*>(replay_.Get());
  if (!replay) return;
  const uint32_t before = replay->Children().GetChildCount();
  ReplayPages(*replay);
  // How often each page is sent, those gathered into lists too.
  const auto* repeated = dynamic_cast<const GRepeatedList*>(replay);
  std::map<GCommandCompositeOnDisk*, uint64_t> seen;
  for (uint32_t i = before; i < replay->Children().GetChildCount(); ++i) {
    const uint64_t times = repeated ? repeated->RepeatsAt(i) : 1;
    ForEachSpooledPage(replay->ChildAt(i), [&seen, times](GCommandCompositeOnDisk& page) { seen[&page] += times; });
  }
  for (const auto& [page, count] : seen) {
    MPersistentCompositeOnDisk& holder = page->Holder();
    if (count > 1 && repeated) {
      // Its copies: what was changed in the page so far (a layout, the
      // copies taken out of its end) goes into its file, and every copy's
      // walk starts from there. A walk keeps what the stages change
      // decoded, and the printer lets it go with the copy it sent: the
      // next copy is not the stages' answer changed again, and the file
      // does not grow with the copies. (A list that a stage takes whole
      // keeps the changes in the file instead, see GRepeatedList.)
      holder.SettleDecoded();
      holder.KeepDecoded(true);
    } else {
      // Sent more than once without copies, or again after an earlier
      // replay: read from its file for each walk, so that what the back
      // end changes in a command it sends does not reach the next walk.
      holder.KeepDecoded(count == 1 && !holder.WasReplayed());
    }
    holder.SetReplayed();
  }
  if (closing) replay->Add(closing);
  pages_.clear();
  keptPages_.clear();
}

uint16_t GSpoolingFilter::HandleDocumentEnd(GDocumentEnd* end) {
  Replay(end);
  return 0;
}

GCommandComposite* GSpoolingFilter::ReplayList() const {
  return static_cast<GCommandComposite*>(replay_.Get());
}

GCommandComposite* GSpoolingFilter::NewReplayList() {
  GCommandComposite* replay = MakeReplayList();
  replay_.Reset(replay);
  return replay;
}

GCommandComposite* GSpoolingFilter::MakeReplayList() const { return new GCommandComposite(0); }

// ------------------------------------------------------------ repeated list

class GRepeatedList::Walk : public GCompositeIterator {
 public:
  explicit Walk(GRepeatedList* list) : list_(list), inner_(list->GCommandComposite::CreateIterator()) {}
  MPersistentObject* Current() override {
    if (index_ < 0) return nullptr;
    const auto found = list_->replaced_.find(Entry());
    if (found != list_->replaced_.end()) return found->second.Get();
    // A run walked again: the inner walk is already past it.
    return index_ == innerIndex_ ? inner_->Current() : list_->ChildAt(static_cast<uint32_t>(index_));
  }
  void ReplaceCurrent(MPersistentObject* child) override {
    if (index_ < 0) return;
    if (list_->RepeatsAt(static_cast<uint32_t>(index_)) <= 1) {
      inner_->ReplaceCurrent(child);
      return;
    }
    if (child) list_->replaced_[Entry()] = GCountedPtr(child);
  }
  bool Advance() override {
    if (index_ >= 0) {
      const Run* run = list_->RunAt(static_cast<uint32_t>(index_));
      if (run && index_ + 1 == int64_t{run->first} + run->length && repeat_ + 1 < run->count) {
        ++repeat_;
        index_ = run->first;
        return true;
      }
    }
    if (index_ < innerIndex_) {
      ++index_;
      return true;
    }
    if (!inner_->Advance()) return false;
    innerIndex_ = ++index_;
    const Run* run = list_->RunAt(static_cast<uint32_t>(index_));
    if (!run || run->first == index_) repeat_ = 0;
    return true;
  }
  void Reset() override {
    inner_->Reset();
    index_ = -1;
    innerIndex_ = -1;
    repeat_ = 0;
  }

 private:
  std::pair<uint32_t, uint32_t> Entry() const { return {static_cast<uint32_t>(index_), repeat_}; }

  GRepeatedList* list_;
  std::unique_ptr<GCompositeIterator> inner_;
  int64_t index_ = -1;
  int64_t innerIndex_ = -1;  // where the inner walk stands
  uint32_t repeat_ = 0;
};

GCompositeIterator* GRepeatedList::CreateIterator() {
  if (++walks_ == 2) KeepChangesInFiles();
  return new Walk(this);
}

void GRepeatedList::KeepChangesInFiles() {
  for (uint32_t i = 0; i < GetChildCount(); ++i) {
    if (RepeatsAt(i) <= 1) continue;
    ForEachSpooledPage(ChildAt(i), [](GCommandCompositeOnDisk& page) { page.Holder().KeepDecoded(false); });
  }
}

void GRepeatedList::AddRepeated(MPersistentObject* child, uint32_t count) { AddRepeatedRun({child}, count); }

void GRepeatedList::AddRepeatedRun(const std::vector<MPersistentObject*>& children, uint32_t count) {
  const uint32_t before = GetChildCount();
  for (MPersistentObject* child : children) Add(child);
  const uint32_t added = GetChildCount() - before;
  if (added == 0 || count <= 1) return;
  runs_.push_back({before, added, count});
}

const GRepeatedList::Run* GRepeatedList::RunAt(uint32_t index) const {
  // The last run starting at or before index.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                [](uint32_t i, const Run& run) { return i < run.first; });
  if (after == runs_.begin()) return nullptr;
  const Run& run = *(after - 1);
  return index - run.first < run.length ? &run : nullptr;
}

uint32_t GRepeatedList::RepeatsAt(uint32_t index) const {
  const Run* run = RunAt(index);
  return run ? run->count : 1;
}

uint64_t GRepeatedList::EntryCount() const {
  uint64_t entries = GetChildCount();
  for (const Run& run : runs_) entries += uint64_t{run.length} * (run.count - 1);
  return entries;
}

std::vector<const MPersistentObject*> GRepeatedList::ChildList() const {
  std::vector<const MPersistentObject*> children;
  for (uint32_t i = 0; i < GetChildCount(); ++i) children.push_back(ChildAt(i));
  return children;
}

void GRepeatedList::Realign(const std::vector<const MPersistentObject*>& before) {
  const std::vector<const MPersistentObject*> after = ChildList();
  if (after.size() + 1 != before.size()) return;
  // The one child that went is where the two lists first differ.
  uint32_t gone = 0;
  while (gone < after.size() && after[gone] == before[gone]) ++gone;
  std::vector<Run> runs;
  for (Run run : runs_) {
    if (gone < run.first) {
      --run.first;
    } else if (gone - run.first < run.length) {
      --run.length;
    }
    if (run.length > 0) runs.push_back(run);
  }
  runs_ = std::move(runs);
  std::map<std::pair<uint32_t, uint32_t>, GCountedPtr> kept;
  for (auto& [entry, child] : replaced_) {
    if (entry.first == gone) continue;
    kept[{entry.first > gone ? entry.first - 1 : entry.first, entry.second}] = child;
  }
  replaced_ = std::move(kept);
}

void GRepeatedList::Prepend(MPersistentObject* child) {
  const uint32_t before = GetChildCount();
  GCommandComposite::Prepend(child);
  if (GetChildCount() == before) return;
  for (Run& run : runs_) ++run.first;
  std::map<std::pair<uint32_t, uint32_t>, GCountedPtr> moved;
  for (auto& [entry, held] : replaced_) moved[{entry.first + 1, entry.second}] = held;
  replaced_ = std::move(moved);
}

MPersistentObject* GRepeatedList::Remove(const MPersistentObject* object) {
  const auto before = ChildList();
  MPersistentObject* removed = GCommandComposite::Remove(object);
  if (removed) Realign(before);
  return removed;
}

MPersistentObject* GRepeatedList::RemoveByKey(uint32_t key) {
  const auto before = ChildList();
  MPersistentObject* removed = GCommandComposite::RemoveByKey(key);
  if (removed) Realign(before);
  return removed;
}

MPersistentObject* GRepeatedList::RemoveByClassId(RWClassID id) {
  const auto before = ChildList();
  MPersistentObject* removed = GCommandComposite::RemoveByClassId(id);
  if (removed) Realign(before);
  return removed;
}

void GSpoolingFilter::Abandon() {
  ResetDocument();
  collecting_ = false;
  Disable();
  GivePageLockBack();
}

uint16_t GSpoolingFilter::HandleJobAbort(GJobAbort*) {
  Abandon();
  return 0;
}

namespace {

// Commands that steer the job rather than draw: they go to the filter's
// handlers, never into a page.
bool IsControlCommand(RWClassID id) {
  switch (id) {
    case GDocumentStart::kClassId:
    case GDocumentEnd::kClassId:
    case GManualDuplexFirstHalf::kClassId:
    case GPageStart::kClassId:
    case GPageEnd::kClassId:
    case GJobAbort::kClassId:
    case GErrorCommand::kClassId:
    case GNoCommand::kClassId:
      return true;
    default:
      return false;
  }
}

}  // namespace

GCommandRef& GSpoolingFilter::HandleCommand(GCommandRef& command) {
  GCommand* dispatching = command.Get();
  if (!dispatching) return command;
  const RWClassID id = dispatching->ClassId();
  GCommandCompositeOnDisk* page = CurrentPage();
  if (!IsControlCommand(id) && page) {
    // Drawing, null and pass-through commands (application and add-on
    // data) belong to the page and replay with it.
    if (!page->HasError()) page->AddCounted(GObjectRef(dispatching));
    if (page->HasError()) {
      Abandon();
      command.Reset(new GErrorCommand(2, dispatching, 0));
      return command;
    }
  } else if (!IsControlCommand(id) && (dispatching->IsKindOf(602) || id == GNullCommand::kClassId)) {
    // Between pages a drawing command has no page to go into: it is not
    // a page's to reorder and goes on as it came.
    return command;
  } else {
    const uint16_t code = dispatching->DispatchTo(this);
    if (code != 0) {
      command.Reset(new GErrorCommand(code, dispatching, 0));
      return command;
    }
  }
  if (!IsEnabled()) return command;
  if (id == GDocumentEnd::kClassId || id == GManualDuplexFirstHalf::kClassId) {
    if (replay_) {
      const GCommandRef replay = replay_;
      replay_.Reset();
      command.Reset(replay.Get());
    }
    return command;
  }
  // Nothing of the collected document goes on before its replay.
  command.Reset(new GNoCommand(0));
  return command;
}

bool GSpoolingFilter::HasClassChild(GCommand* command, RWClassID id) {
  if (!command) return false;
  if (command->ClassId() == GCommandCompositeOnDisk::kClassId) {
    return static_cast<bool>(static_cast<GCommandCompositeOnDisk*>(command)->LookUpByClassId(id));
  }
  if (command->ClassId() != GCommandComposite::kClassId) return command->FindByClassId(id) != nullptr;
  // Spooled pages inside a composite keep their commands on disk.
  const auto* composite = static_cast<GCommandComposite*>(command);
  for (uint32_t i = 0; i < composite->Children().GetChildCount(); ++i) {
    GCommand* child = composite->ChildAt(i);
    if (child && (child->ClassId() == id || HasClassChild(child, id))) return true;
  }
  return false;
}

void GSpoolingFilter::TakeApart(GCommandRef& command) {
  auto* composite = dynamic_cast<GCommandComposite*>(command.Get());
  if (!composite) return;
  const GCommandRef held(composite);
  GCommandRef outgoing(composite);
  TakeApartChildren(composite, outgoing);
  command.Assign(outgoing);
}

void GSpoolingFilter::TakeApartChildren(GCommandComposite* composite, GCommandRef& outgoing) {
  // The list's own walk: an upstream list may make each child as the walk
  // reaches it.
  std::unique_ptr<GCompositeIterator> it(composite->CreateIterator());
  while (IsEnabled() && it->Advance()) {
    const GCommandRef child(AsCommand(it->Current()));
    if (!child) continue;
    if (child->ClassId() == GErrorCommand::kClassId) {
      outgoing.Assign(child);
      Abandon();
      break;
    }
    TakeApartChild(child.Get(), outgoing);
  }
}

bool GSpoolingFilter::CarriesDocumentStep(GCommand* command) {
  if (!command || command->ClassId() != GCommandComposite::kClassId) return false;
  const auto* composite = static_cast<GCommandComposite*>(command);
  for (uint32_t i = 0; i < composite->Children().GetChildCount(); ++i) {
    const GCommand* child = composite->ChildAt(i);
    if (!child) continue;
    switch (child->ClassId()) {
      case GDocumentStart::kClassId:
      case GDocumentEnd::kClassId:
      case GManualDuplexFirstHalf::kClassId:
      case GJobAbort::kClassId:
        return true;
      default:
        break;
    }
  }
  return false;
}

void GSpoolingFilter::TakeApartChild(GCommand*, GCommandRef&) {}

bool GSpoolingFilter::TakesListChildByChild(const GCommand* list) const {
  if (collecting_ || !list || list->ClassId() != GCommandComposite::kClassId) return false;
  const auto* replay = static_cast<const GCommandComposite*>(list);
  GCommand* first = replay->Children().GetChildCount() > 0 ? replay->ChildAt(0) : nullptr;
  if (!first || first->ClassId() != GDocumentStart::kClassId) return false;
  return !WouldCollect(static_cast<GDocumentStart*>(first));
}

GCommand* GSpoolingFilter::ProcessPageOrder(GCommand* command, bool takeApart) {
  if (!command) return nullptr;
  GCommandRef held(command);
  if (!IsEnabled()) return held.Release();
  command->ClearChanged();
  if (takeApart && command->ClassId() == GCommandComposite::kClassId) {
    passWhole_ = false;
    TakeApart(held);
    if (passWhole_) held.Reset(command);
    return held.Release();
  }
  const RWClassID id = command->ClassId();
  if (id == GNoCommand::kClassId || id == GErrorCommand::kClassId) return held.Release();
  // Outside a collected document only the document's own steps concern the
  // filter.
  if (!collecting_ && !IsControlCommand(id)) return held.Release();
  if (!collecting_ && (id == GPageStart::kClassId || id == GPageEnd::kClassId)) return held.Release();
  if (command->IsComposite()) {
    HandleComposite(held);
  } else {
    HandleCommand(held);
  }
  return held.Release();
}

void GSpoolingFilter::TakenPageStart(GCommand*) {}

void GSpoolingFilter::TakenPage(GCommand* page) { AppendPage(page); }

void GSpoolingFilter::CloseIfSpooled(GCommand* page) {
  if (page && page->ClassId() == GCommandCompositeOnDisk::kClassId) {
    static_cast<GCommandCompositeOnDisk*>(page)->Close();
  }
}

void GSpoolingFilter::TakeApartPageOrder(GCommand* child, GCommandRef& outgoing) {
  const RWClassID id = child->ClassId();
  if (CarriesDocumentStep(child)) {
    // An upstream replay nested in the composite that carried its closing
    // command (a partly filled n-up sheet ends in front of it, a back cover
    // comes with the document end): no page, but the document's own steps,
    // taken apart in their place.
    TakeApartChildren(static_cast<GCommandComposite*>(child), outgoing);
    return;
  }
  // A page start or end of its own (a back cover's page, sent with the
  // document end) is a piece of a page as a composite holding it is.
  const bool loose = id == GPageStart::kClassId || id == GPageEnd::kClassId;
  if (id == GCommandComposite::kClassId || id == GCommandCompositeOnDisk::kClassId || loose) {
    if (!collecting_) {
      // Pages of a document this filter does not hold (a later pass of an
      // upstream filter): none of them is dropped.
      passWhole_ = true;
      Disable();
      return;
    }
    const bool starts = loose ? id == GPageStart::kClassId : HasClassChild(child, GPageStart::kClassId);
    const bool ends = loose ? id == GPageEnd::kClassId : HasClassChild(child, GPageEnd::kClassId);
    if (starts) TakenPageStart(child);
    if (starts && ends) {
      gathered_.Reset();
      TakenPage(child);
    } else if (starts) {
      auto* gathered = new GCommandComposite(0);
      gathered_.Reset(gathered);
      gathered->Add(child);
    } else if (gathered_) {
      static_cast<GCommandComposite*>(gathered_.Get())->Add(child);
      if (ends) {
        const GCommandRef page = gathered_;
        gathered_.Reset();
        TakenPage(page.Get());
      }
    } else {
      // A piece of a page whose start went elsewhere: it goes on in its
      // place rather than being lost.
      TakenPage(child);
    }
    CloseIfSpooled(child);
    return;
  }
  switch (id) {
    case GDocumentStart::kClassId: {
      GCommandRef command(child);
      HandleCommand(command);
      // A document this filter does not collect passes whole.
      if (!IsEnabled()) passWhole_ = true;
      break;
    }
    case GDocumentEnd::kClassId:
    case GJobAbort::kClassId:
    case GManualDuplexFirstHalf::kClassId: {
      GCommandRef command(child);
      HandleCommand(command);
      outgoing.Assign(command);
      break;
    }
    default:
      // What a page drawn loose holds between its start and end.
      if (gathered_ && collecting_) static_cast<GCommandComposite*>(gathered_.Get())->Add(child);
      break;
  }
}

bool GSpoolingFilter::EditPageCommand(GCommand* page, RWClassID id,
                                      const std::function<bool(GState&)>& edit) {
  if (!page) return false;
  const RWClassID kind = page->ClassId();
  if (kind == id) {
    GState* state = page->GetState();
    if (!state) {
      page->AdoptState(new GState(GPeripheral::kPageStateKey));
      state = page->GetState();
    } else if (state->GetReferenceCount() > 0) {
      // A state others hold too is changed in a copy of its own.
      MPersistentObject* copy = state->DeepCopy();
      page->AdoptState(copy);
      state = page->GetState();
    }
    if (!state || !edit(*state)) return false;
    page->SetChanged();
    return true;
  }
  if (kind == GCommandCompositeOnDisk::kClassId) {
    auto* spooled = static_cast<GCommandCompositeOnDisk*>(page);
    // A page closed stays closed: edited all before their replay, the
    // pages of a long document would otherwise each hold their file's
    // image in memory.
    const bool wasOpen = spooled->Holder().IsOpen();
    GObjectRef found = spooled->FindByClassIdCounted(id);
    auto* command = dynamic_cast<GCommand*>(found.Get());
    const bool changed = command && EditPageCommand(command, id, edit) && spooled->ReplaceByClassIdCounted(id, found) != 0;
    if (!wasOpen && spooled->Holder().IsOpen()) spooled->Holder().Close();
    return changed;
  }
  if (kind == GCommandComposite::kClassId) {
    auto* composite = static_cast<GCommandComposite*>(page);
    for (uint32_t i = 0; i < composite->Children().GetChildCount(); ++i) {
      GCommand* child = composite->ChildAt(i);
      if (child && EditPageCommand(child, id, edit)) {
        composite->SetChanged();
        return true;
      }
    }
  }
  return false;
}

GCommand* GSpoolingFilter::MakeBlankPage(const GState* state) {
  auto* page = new GCommandComposite(0);
  GState* copy = nullptr;
  if (state) {
    MPersistentObject* deep = state->DeepCopy();
    copy = deep && deep->IsKindOf(GState::kClassId) ? static_cast<GState*>(deep) : nullptr;
    if (!copy) MPersistentObject::DeleteIfUnheld(deep);
  }
  page->Add(copy ? new GPageStart(copy, 0) : new GPageStart(0));
  page->Add(new GPageEnd(0));
  return page;
}

void GSpoolingFilter::PutValue(GState& state, uint32_t key, int16_t value) {
  MPersistentObject* found = state.FindByKey(key);
  if (found && found->IsKindOf(GValueAttribute::kClassId)) {
    static_cast<GValueAttribute*>(found)->SetValue(value);
    return;
  }
  MPersistentObject::DeleteIfUnheld(state.RemoveByKey(key));
  state.Add(new GValueAttribute(value, key));
}
