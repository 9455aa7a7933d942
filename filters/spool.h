// What the page-order filters (copy page, reverse order, manual duplex,
// booklet) share to hold a document on disk: the process-wide page lock,
// the private spool directory of a document, the spool-file names, and the
// spooling steps themselves (document start, page start, commands inside a
// page, page end, abandon, replay, taking a replay composite apart) as one
// base class, GSpoolingFilter, whose subclasses add only their own
// decisions.
//
// Spool files of a page: <directory>/<page id><suffix>, the page file (a
// record store) and the font-state file; the page id is the page number xor
// the job's device handle in lowercase hexadecimal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/command.h"
#include "config/periph.h"
#include "jobstream/cmdcomp.h"
#include "rw/cstring.h"
#include "rw/wstring.h"

class GCommandCompositeOnDisk;
class GDriverServices;
class GFontDatabase;
class GGraphicBundle;
class GSpooledImages;
class GState;

// ---------------------------------------------------------------- page lock

// One process-wide recursive lock around the filters' page starts and page
// ends and the saving and restoring of font state (which work on the
// process-wide font-file pool).
class GPageLock {
 public:
  static void Acquire();
  static void Release();
  // Holds taken and not yet given back, over every thread.
  static int32_t HoldCount();
};

// Takes the page lock for a scope.
class GPageLockHold {
 public:
  GPageLockHold() { GPageLock::Acquire(); }
  ~GPageLockHold() { GPageLock::Release(); }
  GPageLockHold(const GPageLockHold&) = delete;
  GPageLockHold& operator=(const GPageLockHold&) = delete;
};

// ---------------------------------------------------------- spool directory

// A private directory (mode 0700) under the job's temporary directory,
// removed with what is left in it when the last holder lets it go. Its
// files are reached through a descriptor of it (GOpenSpoolFile), never
// through its name. Its
// name carries the process id and start time, so that the next job clears
// the folders of processes that are gone. The parent must be this user's
// and writable by nobody else; otherwise the user's runtime folder or the
// printer store's spool folder holds it.
class GSpoolDirectory {
 public:
  // Empty Path() when it cannot be made.
  explicit GSpoolDirectory(const std::string& parent);
  // Why it could not be made: the folder and the system's reason (empty
  // when it was made).
  std::string Failure() const;
  ~GSpoolDirectory();
  GSpoolDirectory(const GSpoolDirectory&) = delete;
  GSpoolDirectory& operator=(const GSpoolDirectory&) = delete;

  const std::string& Path() const { return path_; }
  bool IsValid() const { return !path_.empty(); }

  // Clears, without making a folder, the spool folders of processes that
  // are gone from where one would be made for parent: a job that spools
  // nothing clears them too.
  static void ClearAbandoned(const std::string& parent);

 private:
  std::string path_;
  std::string name_;  // in the parent
  int parentFd_ = -1;
  int fd_ = -1;
  std::string failedParent_;
  int reason_ = 0;
};

// The job's device handle: the driver-server handle of its rendering device
// (0 for services that are not a job's).
uint32_t GJobDeviceHandle(GDriverServices* services);
// The job's font database, or null.
GFontDatabase* GJobFontDatabase(GDriverServices* services);
// The page id: (page number xor device handle) in lowercase hexadecimal.
RWWString GSpoolPageId(uint32_t pageNumber, uint32_t deviceHandle);

// ------------------------------------------------------------ repeated list

// A replay list whose children may each stand for several entries in a
// row (a page and its copies), or whose runs of children may (the sheets
// of a two-sided job, a whole booklet, each run walked again as often as
// it is copied): a walk meets such a child as often as it stands for,
// while the list holds it once, so that the list's memory follows its
// pages, not its pages times their copies. A walk's replacement of one
// entry of several is kept for that entry alone; the list's own replace
// operations put the new child in place of all of them.
//
// Walked once (the last stages take it child by child: each copy goes
// through all of them and out before the next), a copy's walk keeps what
// the stages change in its page decoded, and the printer lets it go with
// the copy. A second walk means a stage took the list whole, and the next
// stage must find that stage's changes in every copy: from then on the
// pages of the copies keep them in their files.
class GRepeatedList : public GCommandComposite {
 public:
  GRepeatedList() : GCommandComposite(0) {}
  // Appends child to stand for count entries (at least 1).
  void AddRepeated(MPersistentObject* child, uint32_t count);
  // Appends children in order, the run of them walked count times.
  void AddRepeatedRun(const std::vector<MPersistentObject*>& children, uint32_t count);
  // The times child index is met (1 for one added otherwise).
  uint32_t RepeatsAt(uint32_t index) const;
  // The entries a walk meets.
  uint64_t EntryCount() const;
  // Entries replaced one by one by walks (held beside the children).
  size_t ReplacedEntries() const { return replaced_.size(); }

  GCompositeIterator* CreateIterator() override;
  // The children's counts keep their children when others come or go.
  void Prepend(MPersistentObject* child) override;
  MPersistentObject* Remove(const MPersistentObject* object) override;
  MPersistentObject* RemoveByKey(uint32_t key) override;
  MPersistentObject* RemoveByClassId(RWClassID id) override;

 private:
  class Walk;
  // Children first .. first + length - 1, walked count times.
  struct Run {
    uint32_t first;
    uint32_t length;
    uint32_t count;
  };
  // The run child index is in, or null.
  const Run* RunAt(uint32_t index) const;
  // The pages of children standing for several entries keep their walks'
  // changes in their files.
  void KeepChangesInFiles();
  // Keeps each count with its child after the list lost one.
  void Realign(const std::vector<const MPersistentObject*>& before);
  std::vector<const MPersistentObject*> ChildList() const;

  std::vector<Run> runs_;  // in child order, apart
  // (child index, walk of its run) to what a walk put in that entry's place.
  std::map<std::pair<uint32_t, uint32_t>, GCountedPtr> replaced_;
  uint32_t walks_ = 0;
};

// ---------------------------------------------------------- spooling filter

class GSpoolingFilter : public GPeripheral {
 public:
  // Which number names a page: the pages started (the first is 1) or the
  // pages already ended (the first is 0).
  enum class Numbering { kStartedPages, kEndedPages };
  // How long a page holds the page lock: within each page handler, or from
  // the page start to the page end.
  enum class LockSpan { kWithinHandler, kWholePage };

  ~GSpoolingFilter() override;

  // The shared command handling: drawing, null and pass-through commands
  // inside a page go into the page; other commands go to their handlers;
  // while collecting, what went to a handler is swallowed, and a document
  // end (or first half) is replaced by the replay composite.
  GCommandRef& HandleCommand(GCommandRef& command) override;
  // A replayed document is taken apart whole; one the filter will not
  // hold (as its document start tells) goes on a page at a time, so that
  // the stages before it do not walk every page before the first is sent.
  bool TakesListsChildByChild() const override { return false; }
  bool TakesListChildByChild(const GCommand* list) const override;
  uint16_t HandlePageStart(GPageStart* start) override;
  uint16_t HandlePageEnd(GPageEnd* end) override;
  // Replays what was collected in place of the document end.
  uint16_t HandleDocumentEnd(GDocumentEnd* end) override;
  uint16_t HandleJobAbort(GJobAbort* abort) override;
  // A new document: what is left of the last one goes, with its files.
  void Reset() override;
  // They keep no graphics state of their own.
  void MergeState(GState*) override {}
  uint16_t ApplyPendingState(uint32_t) override { return 0; }

  // The 16-bit value of key in state, added when missing.
  static void PutValue(GState& state, uint32_t key, int16_t value);

  // For tests and the subclasses.
  bool IsCollecting() const { return collecting_; }
  const std::vector<GCommandRef>& Pages() const { return pages_; }
  GCommand* ReplayComposite() const { return replay_.Get(); }
  GCommandCompositeOnDisk* CurrentPage() const;
  const std::string& SpoolDirectory() const;
  uint32_t PageNumber() const { return pageNumber_; }
  bool HoldsPageLock() const { return holdsLock_; }
  GDriverServices* GetJobServices() const { return services_; }
  // The current page's files, in UTF-8.
  const RWCString& PageFileName() const { return pageFile_; }
  const RWCString& FontFileName() const { return fontFile_; }

 protected:
  GSpoolingFilter(const char* pageSuffix, const char* fontSuffix, Numbering numbering,
                  LockSpan span);
  // A filter of the model's chain: its name, states, configuration and key.
  GSpoolingFilter(const char* pageSuffix, const char* fontSuffix, Numbering numbering,
                  LockSpan span, const RWCString& name, GState* initialState,
                  GConfiguration* configuration, uint32_t key);
  GSpoolingFilter(const GSpoolingFilter& other);

  // Document start of a document the filter collects: enables it, keeps the
  // services, drops what was left, makes the spool directory and a replay
  // composite holding the start. 2 when no spool directory can be made
  // (the filter is then disabled).
  uint16_t BeginCollecting(GDocumentStart* start);
  // Whether the filter would collect the document this start begins, as
  // its document start handler decides (true where it cannot tell).
  virtual bool WouldCollect(GDocumentStart* /*start*/) const { return true; }
  // A document the filter does not collect passes it unchanged; what
  // killed jobs left where it would have spooled goes all the same.
  void PassDocument(GDocumentStart* start);
  void SetCollecting(bool on) { collecting_ = on; }
  // The way in shared by the page-order filters: what a disabled filter
  // meets passes; while collecting (and for what is not a replay composite)
  // commands go to the shared handling; otherwise (takeApart) a replay
  // composite from an upstream filter is taken apart.
  GCommand* ProcessPageOrder(GCommand* command, bool takeApart);

  // The steps of a page start: takes the lock, numbers the page, makes the
  // page file with its marks and stores the page start. 0, or 2 when the
  // page fails (the document is then abandoned).
  uint16_t SpoolPageStart(GPageStart* start);
  // Stores the page end and closes the page.
  void StorePageEnd(GPageEnd* end);
  // Saves the font state, then appends the closed page to the page list
  // and ends it: a failed page abandons the document (2); else 2 when the
  // font state could not be saved, else 0. Gives the lock back.
  uint16_t FinishPage();
  // Writes the page's font state (or names the last page's identical
  // one); 2 when it could not be written.
  uint16_t SaveFontState(GCommandCompositeOnDisk& page);
  // Appends a page (or a composite standing for one) to the page list.
  virtual void AppendPage(GCommand* page);
  // Adds the pages to the replay composite in the filter's order (the
  // page list's order here), then the closing command.
  virtual void ReplayPages(GCommandComposite& replay);
  // Replays: the pages and the closing command go into the replay
  // composite, which the command handling then puts in the command's place.
  void Replay(GCommand* closing);
  // The replay composite being built (null when there is none), and a new,
  // empty one in place of it.
  GCommandComposite* ReplayList() const;
  GCommandComposite* NewReplayList();
  // A new, empty replay composite: a plain list here; a filter whose list
  // changes its children as a walk reaches them makes its own.
  virtual GCommandComposite* MakeReplayList() const;
  // Forgets the job's services once the document has gone.
  void ForgetServices() { services_ = nullptr; }
  // Pages that a filter adds itself (blank pages) are numbered too.
  void AdvancePageNumber() { ++pageNumber_; }
  // Drops everything collected and disables the filter until the next
  // document start; gives the page lock back when it holds it.
  virtual void Abandon();

  // Takes an upstream filter's replay composite apart, walking it with its
  // own iterator: each child goes to TakeApartChild while the filter stays
  // enabled; the outgoing command starts as the composite. A failure met in
  // the list ends the walk, abandons the document and goes on in its place.
  void TakeApart(GCommandRef& command);
  // Each child of composite to TakeApartChild, in the list's own walk.
  void TakeApartChildren(GCommandComposite* composite, GCommandRef& outgoing);
  // Whether a composite in memory holds a document start, document end,
  // first half or job abort among its own children: a replay list, or what
  // carries one, never a page.
  static bool CarriesDocumentStep(GCommand* command);
  // One child of a replay composite; the default drops it.
  virtual void TakeApartChild(GCommand* child, GCommandRef& outgoing);
  // The walk the page-order filters share: a document start goes to the
  // handlers (and may start collecting), a document end, job abort or first
  // half goes to them and its result goes on; pages (whole, or gathered
  // from the composites a page is split over) go to TakenPage, each page
  // start first to TakenPageStart. While nothing is collected the pages are
  // not the filter's: the composite passes whole and the walk ends.
  void TakeApartPageOrder(GCommand* child, GCommandRef& outgoing);
  // A child holding a page start, before it is taken (the default does
  // nothing).
  virtual void TakenPageStart(GCommand* holder);
  // A whole page taken from a replay composite; the default appends it.
  virtual void TakenPage(GCommand* page);
  // Closes a spooled page that a walk opened.
  static void CloseIfSpooled(GCommand* page);
  // Whether a command (in memory or spooled) holds a page start and a
  // page end.
  static bool HasClassChild(GCommand* command, RWClassID id);
  // Changes the state of the first command of class id in a page: a page
  // start or end itself, one in a composite (children in order, nested
  // composites and spooled pages searched in turn) or in a spooled page
  // (read, changed and put back). edit answers whether it changed the
  // state; the answer is whether a command was changed.
  static bool EditPageCommand(GCommand* page, RWClassID id, const std::function<bool(GState&)>& edit);
  // A blank page: a page start with a copy of state (none when null) and a
  // page end.
  static GCommand* MakeBlankPage(const GState* state);

  void TakePageLock();
  void GivePageLockBack();

  std::vector<GCommandRef>& PageList() { return pages_; }
  LockSpan Span() const { return span_; }

 private:
  void ResetDocument();
  // The page's marks: the font-state file and the device handle.
  GGraphicBundle* MakeMarks();
  void MarkPage(GCommandCompositeOnDisk& page);
  // The document outgrew the budget of decoded objects: its pages let
  // theirs go, and the pages to come keep none.
  void LetAddedGo();

  std::string pageSuffix_;
  std::string fontSuffix_;
  Numbering numbering_;
  LockSpan span_;

  std::shared_ptr<GSpoolDirectory> directory_;
  // The pages' image store: it lives while pages hold it.
  std::weak_ptr<GSpooledImages> images_;
  uint32_t imageStores_ = 0;
  // One block for each name: the page's holder, the spool files' tables,
  // its marks and the font database share it.
  RWCString pageFile_;
  RWCString fontFile_;
  // The last font-state file written, the database that wrote it and its
  // change count after the save.
  RWCString sharedFontFile_;
  // The marks of the pages naming that file.
  GCountedPtr sharedMarks_;
  // The device handle's mark, the same in every page's marks.
  GCountedPtr handleMark_;
  GFontDatabase* sharedFonts_ = nullptr;
  uint64_t sharedFontCount_ = 0;
  GDriverServices* services_ = nullptr;
  std::vector<GCommandRef> pages_;
  // Pages keep what they are given decoded (within the budget) until the
  // pages that could not are this many times those that could.
  static constexpr size_t kLongDocument = 3;
  bool keepAdded_ = true;
  // The pages that kept theirs so far, and the pages that could not.
  std::vector<GCommandRef> keptPages_;
  size_t unkeptPages_ = 0;
  GCommandRef replay_;  // a GCommandComposite
  GCommandRef current_;  // the GCommandCompositeOnDisk being written
  uint32_t pageNumber_ = 0;
  uint32_t pagesEnded_ = 0;
  bool holdsLock_ = false;
  bool collecting_ = false;
  // The page being gathered from the composites it is split over.
  GCommandRef gathered_;
  // The walk let the composite pass whole.
  bool passWhole_ = false;
};
