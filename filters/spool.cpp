#include "filters/spool.h"

#include <sys/stat.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "config/valattr.h"
#include "filters/cmddisk.h"
#include "filters/pcdisk.h"
#include "jobstream/bundle.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/ftdtabse.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "services/osfactry.h"

// ------------------------------------------------------------------ page lock

namespace {

std::recursive_mutex& PageMutex() {
  static auto* lock = new std::recursive_mutex;  // made on first use, never torn down
  return *lock;
}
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

GSpoolDirectory::GSpoolDirectory(const std::string& parent) {
  std::string pattern = (parent.empty() ? std::string("/tmp") : parent);
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/zkspool-XXXXXX";
  // mkdtemp makes the directory 0700: nobody else can put files in it.
  if (mkdtemp(pattern.data()) == nullptr) return;
  path_ = pattern;
  GRegisterSpoolDirectory(path_);
}

GSpoolDirectory::~GSpoolDirectory() {
  if (path_.empty()) return;
  GUnregisterSpoolDirectory(path_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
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
    : separator_(RWWString::FromUtf8("/")),
      pageSuffix_(RWWString::FromUtf8(pageSuffix)),
      fontSuffix_(RWWString::FromUtf8(fontSuffix)),
      numbering_(numbering),
      span_(span) {}

// A copy collects nothing of the original's document.
GSpoolingFilter::GSpoolingFilter(const GSpoolingFilter& other)
    : GPeripheral(other),
      separator_(other.separator_),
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
  pageNumber_ = 0;
  pagesEnded_ = 0;
}

uint16_t GSpoolingFilter::BeginCollecting(GDocumentStart* start) {
  Enable();
  services_ = start ? start->GetServices() : nullptr;
  ResetDocument();
  // The pages of the last document are gone by now; their directory goes
  // with them.
  std::string parent;
  if (GOSFactory* factory = GetOSFactory()) parent = factory->GetTempDirectory(services_).ToUtf8();
  directory_ = std::make_shared<GSpoolDirectory>(parent);
  if (!directory_->IsValid()) {
    directory_.reset();
    Abandon();
    return 2;
  }
  baseDirectory_ = RWWString::FromUtf8(directory_->Path());
  auto* replay = new GCommandComposite(0);
  replay_.Reset(replay);
  replay->Add(start);
  return 0;
}

void GSpoolingFilter::MarkPage(GCommandCompositeOnDisk& page) {
  auto* marks = new GGraphicBundle;
  marks->Add(new GStringAttribute(RWCString(fontFile_.ToUtf8().c_str()),
                                  GCommandCompositeOnDisk::kFontStateFileKey));
  char handle[12];
  std::snprintf(handle, sizeof handle, "%" PRIx32, GJobDeviceHandle(services_));
  marks->Add(new GStringAttribute(handle, GCommandCompositeOnDisk::kDeviceHandleKey));
  page.AdoptState(marks);
}

uint16_t GSpoolingFilter::SpoolPageStart(GPageStart* start) {
  TakePageLock();
  if (numbering_ == Numbering::kStartedPages) ++pageNumber_;
  const uint32_t number = numbering_ == Numbering::kStartedPages ? pageNumber_ : pagesEnded_;
  pageId_ = GSpoolPageId(number, GJobDeviceHandle(services_));
  RWWString stem = baseDirectory_;
  stem.Append(separator_);
  stem.Append(pageId_);
  pageFile_ = stem;
  pageFile_.Append(pageSuffix_);
  fontFile_ = stem;
  fontFile_.Append(fontSuffix_);
  // A stale file of either name goes first.
  std::remove(pageFile_.ToUtf8().c_str());
  std::remove(fontFile_.ToUtf8().c_str());

  auto* page = new GCommandCompositeOnDisk(pageFile_, 1, 0);
  current_.Reset(page);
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

uint16_t GSpoolingFilter::FinishPage() {
  GCommandCompositeOnDisk* page = CurrentPage();
  uint16_t code = 0;
  if (page) {
    AppendPage(page);
    if (page->HasError()) {
      Abandon();
      code = 2;
    } else {
      current_.Reset();
      ++pagesEnded_;
      if (GFontDatabase* fonts = GJobFontDatabase(services_)) {
        if (fonts->SaveToFile(fontFile_) != 1) code = 2;
      }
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

void GSpoolingFilter::Replay(GCommand* closing) {
  auto* replay = static_cast<GCommandComposite*>(replay_.Get());
  if (!replay) return;
  ReplayPages(*replay);
  if (closing) replay->Add(closing);
  pages_.clear();
}

uint16_t GSpoolingFilter::HandleDocumentEnd(GDocumentEnd* end) {
  Replay(end);
  return 0;
}

void GSpoolingFilter::Abandon() {
  ResetDocument();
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
    // Between pages a drawing command has no page to go into; nothing
    // prints outside a page, so it is swallowed below.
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
    return static_cast<bool>(command->FindByClassIdCounted(id));
  }
  return command->FindByClassId(id) != nullptr;
}

void GSpoolingFilter::TakeApart(GCommandRef& command) {
  auto* composite = dynamic_cast<GCommandComposite*>(command.Get());
  if (!composite) return;
  const GCommandRef held(composite);
  GCommandRef outgoing(composite);
  for (uint32_t i = 0; i < composite->Children().GetChildCount() && IsEnabled(); ++i) {
    const GCommandRef child(composite->ChildAt(i));
    if (child) TakeApartChild(child.Get(), outgoing);
  }
  command.Assign(outgoing);
}

void GSpoolingFilter::TakeApartChild(GCommand*, GCommandRef&) {}
