/*
 * Receives the printer driver's user-interface calls in a Windows process and hands each to a
 * GNTUIDriver object borrowed from the driver server. Attach builds the shared globals (server,
 * event table, lock, provider) that the entries rely on, and Detach takes them down. Ordinary
 * entries borrow an object for one call through HeldObject; property sheets keep theirs from init
 * to destroy, and document events keep theirs in a table keyed by printer handle from create to
 * delete. The Drv entries also mark activity for a keeper thread, whose own library reference
 * delays unloading. A separate loader resolves display strings from resources.
 */
#include "winnt40/nt40qddi.h"

#include <clocale>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "config/valattr.h"
#include "platform/win/codepage.h"
#include "platform/win/module.h"
#include "platform/win/winerror.h"
#include "platform/win/winthread.h"
#include "services/drvrsrvr.h"
#include "services/newhndlr.h"
#include "services/osfactry.h"
#include "services/plrprov.h"
#include "services/provreg.h"
#include "services/prtident.h"
#include "winnt40/ntuidrv.h"
#include "winnt40/uiosfact.h"

namespace {

constexpr const char* kSource = "nt40qddi";
constexpr const char* kProviderName = "ZKPLR 1.0";
constexpr uint32_t kBuckets = 16;

// The document-event table: printer handle to the server handle of the
// object held for that printer's device context.
struct EventLink {
  EventLink* next;
  HANDLE key;
  int32_t value;
};

// Chained hash table. The count must change with each link added or removed: DrvDocumentEvent
// takes 0 to mean that no job is open and tells the residency keeper so.
struct EventTable {
  EventLink* buckets[kBuckets] = {};
  uint32_t count = 0;
};

HMODULE g_module = nullptr;
GDriverServer* g_server = nullptr;
EventTable* g_events = nullptr;
// Guards g_events and its links only. Calls into the server and into driver objects are made after
// it is released.
GMutex* g_eventLock = nullptr;
GPLRProvider* g_provider = nullptr;

// Handles are addresses: folded to 32 bits and mixed, so that aligned
// handles spread over the buckets.
uint32_t HashHandle(HANDLE handle) {
  const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
  // Handle 0x10 folds to 0x10, the multiplication gives 0x45D9F3B0 and the last shift 0x45D9B669,
  // which is bucket 9; 0x20 ends in bucket 3. Unmixed, both would fall into bucket 0.
  uint32_t h = static_cast<uint32_t>(value ^ (value >> 32));
  h ^= h >> 16;
  h *= 0x45D9F3Bu;
  h ^= h >> 16;
  return h;
}

// Returns the pointer that leads to the link, not the link itself: either the one pointing at the
// match or the null one at the chain's end. The caller can thus insert or unlink by plain
// assignment, without a previous pointer. The reference is good only while the event lock is held.
EventLink*& FindSlot(EventTable& table, HANDLE key) {
  EventLink** slot = &table.buckets[HashHandle(key) % kBuckets];
  while (*slot && (*slot)->key != key) slot = &(*slot)->next;
  return *slot;
}

// Holds the document-event lock; a lock that fails ends the process.
class EventLock {
 public:
  EventLock() {
    // Before Attach has made the lock, or after Detach has deleted it, this guard does nothing.
    if (g_eventLock && g_eventLock->Acquire() != 0) {
      ReportCriticalError(kCriticalShutdown, kErrorLockAcquire, kSource, __LINE__, "");
    }
  }
  ~EventLock() {
    if (g_eventLock && g_eventLock->Release() == -2) {
      ReportCriticalError(kCriticalShutdown, kErrorLockRelease, kSource, __LINE__, "");
    }
  }
  EventLock(const EventLock&) = delete;
  EventLock& operator=(const EventLock&) = delete;
};

// Frees the links and the table but does not release the server handles stored in them; Detach
// turns to the server's tables afterwards. The loop variable is a reference, so each bucket head
// ends up null.
void DeleteEventTable() {
  if (!g_events) return;
  for (EventLink*& bucket : g_events->buckets) {
    while (bucket) {
      EventLink* next = bucket->next;
      delete bucket;
      bucket = next;
    }
  }
  delete g_events;
  g_events = nullptr;
}

// The object of an entry call, released when the call ends.
class HeldObject {
 public:
  // The spooler calls of the acquire leave the caller's last error as it
  // was: an operation that does not set it must not seem to.
  HeldObject(HANDLE printer, const RWWString& name) {
    const DWORD error = GetLastError();
    auto* identity = new (std::nothrow) GPrinterIdentity(printer, name, 0);
    // The identity passes to the server with this call; with no server nobody takes it, so it is
    // deleted here. handle_ is filled by the call and is what the destructor gives back.
    if (g_server) object_ = dynamic_cast<GNTUIDriver*>(g_server->AcquireUIObject(identity, handle_));
    else delete identity;
    SetLastError(error);
  }
  ~HeldObject() {
    // An entry's return value is computed before this destructor runs, so the release could
    // overwrite the error code that the operation left for the caller.
    const DWORD error = GetLastError();
    if (object_) g_server->ReleaseUIObject(handle_);
    SetLastError(error);
  }
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;
  GNTUIDriver* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  GNTUIDriver* object_ = nullptr;
  int32_t handle_ = 0;
};

RWWString NameOf(const char16_t* name) { return name ? RWWString(name) : RWWString(); }

// The caller must pass the result on to AcquireUIObject or delete it, as SheetEntry does when
// there is no server.
GPrinterIdentity* IdentityOf(HANDLE printer, const char16_t* name) {
  return new (std::nothrow) GPrinterIdentity(printer, name ? RWWString(name) : RWWString(), 0);
}

void MarkActivity() { zkui::ResidencyKeeper().MarkActivity(); }

// The application-flag word of the maker's module beside the library.
uint32_t ReadAppFlags(HMODULE module) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(module, path, MAX_PATH);
  std::string file(path);
  const size_t slash = file.find_last_of("/\\");
  file = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + "ZKFLAGS32.DLL";
  HMODULE flags = LoadLibraryA(file.c_str());
  // 0 means no flags set, and is also the answer when the module has no GetAppFlags export.
  if (!flags) return 0;
  uint32_t value = 0;
  using GetAppFlagsFn = uint32_t (*)();
  if (auto get = reinterpret_cast<GetAppFlagsFn>(GetProcAddress(flags, "GetAppFlags"))) value = get();
  FreeLibrary(flags);
  return value;
}

// Runs at process attach, where FALSE makes the load fail. The factory comes first because it
// takes the module handle and creates the event lock. Event table, lock and provider are made only
// when absent, so a repeated call keeps the existing ones.
BOOL Attach(HMODULE module) {
  g_module = module;
  if (!GetOSFactory()) new (std::nothrow) GUIOSFactoryNT;
  GOSFactory* factory = GetOSFactory();
  if (!factory) return FALSE;
  InstallNewHandler(1024);
  factory->SetModuleHandle(module);
  CreateDriverServer();
  g_server = GetDriverServer();
  if (!g_server) return FALSE;
  if (!g_events) g_events = new (std::nothrow) EventTable;
  if (!g_events) return FALSE;
  if (!g_eventLock) factory->CreateLock(&g_eventLock);
  if (!g_provider) {
    g_provider = new (std::nothrow) GPLRProvider;
    if (GProviderRegistry* registry = GetProviderRegistry()) registry->Register(g_provider, RWCString(kProviderName));
  }
  // Text conversions of the runtime follow the ANSI code page; a Chinese,
  // Japanese or Korean system takes it for every category.
  const LANGID primary = GetSystemDefaultLangID() & 0x3FF;
  zkwin::SetRuntimeLocale(primary == 0x04 || primary == 0x11 || primary == 0x12 ? LC_ALL : LC_CTYPE, ".ACP");
  zkui::ResidencyKeeper().StartAtAttach(module);
  zkui::SetLibraryAppFlags(ReadAppFlags(module));
  return TRUE;
}

// Must cope with a half-finished Attach, since Windows also sends the detach notice when an attach
// during LoadLibrary answers FALSE; hence the null tests.
void Detach() {
  DeleteEventTable();
  delete g_eventLock;
  g_eventLock = nullptr;
  if (g_server) {
    g_server->DropSpares();
    g_server->ClearTables();
  }
  // Unregister before the delete, or the registry would still list a provider that is gone.
  if (GProviderRegistry* registry = GetProviderRegistry()) registry->Unregister(RWCString(kProviderName));
  delete g_provider;
  g_provider = nullptr;
  g_module = nullptr;
  RemoveNewHandler();
}

}  // namespace

namespace zkui {

BOOL LibraryMain(HMODULE module, DWORD reason, PVOID) {
  // 1 is DLL_PROCESS_ATTACH and 0 is DLL_PROCESS_DETACH; thread notices fall through to TRUE.
  if (reason == 1) return Attach(module);
  if (reason == 0) Detach();
  return TRUE;
}

HMODULE LibraryModule() { return g_module; }
GDriverServer* LibraryServer() { return g_server; }

uint32_t DocumentEventCount() {
  EventLock lock;
  return g_events ? g_events->count : 0;
}

int32_t DocumentEventHandle(HANDLE printer) {
  EventLock lock;
  EventLink* link = g_events ? FindSlot(*g_events, printer) : nullptr;
  return link ? link->value : 0;
}

uint32_t DocumentEventBucket(HANDLE printer) { return HashHandle(printer) % kBuckets; }

int32_t DrvDeviceCapabilities(HANDLE printer, const char16_t* device, uint16_t index, void* output,
                              const uint8_t* devmode) {
  MarkActivity();
  HeldObject object(printer, NameOf(device));
  return object ? object->DeviceCapabilities(printer, device, index, output, devmode) : 0;
}

LONG DrvDocumentProperties(HWND window, HANDLE printer, const char16_t* device, uint8_t* output,
                           uint8_t* input, DWORD flags) {
  MarkActivity();
  HeldObject object(printer, NameOf(device));
  return object ? object->DocumentProperties(window, printer, device, output, input, flags) : 0;
}

LONG DrvAdvancedDocumentProperties(HWND window, HANDLE printer, const char16_t* device, uint8_t* output,
                                   uint8_t* input) {
  MarkActivity();
  HeldObject object(printer, NameOf(device));
  return object ? object->AdvancedDocumentProperties(window, printer, device, output, input) : 0;
}

BOOL DrvConvertDevMode(const char16_t* printerName, const uint8_t* input, uint8_t* output, LONG* size,
                       DWORD mode) {
  MarkActivity();
  HeldObject object(nullptr, NameOf(printerName));
  return object ? object->ConvertDevMode(printerName, input, output, size, mode) : FALSE;
}

namespace {

// The objects the sheet entries handed out at init, until destroy: user
// data of any other value is never followed.
std::mutex g_sheetMutex;
// Allocated once and never deleted, so it does not depend on the order in which statics are
// destroyed. Use it with g_sheetMutex held.
std::set<GNTUIDriver*>& SheetObjects() {
  static auto* objects = new std::set<GNTUIDriver*>;
  return *objects;
}

// Compares addresses only and never follows the pointer, so it can be asked about arbitrary user
// data.
bool IsSheetObject(GNTUIDriver* object) {
  std::lock_guard<std::mutex> lock(g_sheetMutex);
  return SheetObjects().count(object) != 0;
}

// The sheet entries keep their object from reason init to destroy.
template <typename Header, typename Call>
LONG SheetEntry(PROPSHEETUI_INFO* info, LPARAM parameter, Call call) {
  MarkActivity();
  // With a sheet info the header comes from lParamInit; without one the parameter itself is the
  // header.
  auto* header = reinterpret_cast<Header*>(info ? info->lParamInit : parameter);
  if (!header) return kNoHeader;
  // A call without sheet info has no destroy to wait for, so its object is borrowed for this one
  // call.
  if (!info) {
    HeldObject object(header->printer, NameOf(u""));
    return object ? call(*object.operator->(), nullptr, parameter) : 0;
  }
  GNTUIDriver* object = nullptr;
  if (info->Reason == PROPSHEETUI_REASON_INIT) {
    int32_t handle = 0;
    GPrinterIdentity* identity = IdentityOf(header->printer, u"");
    if (g_server) {
      object = dynamic_cast<GNTUIDriver*>(g_server->AcquireUIObject(identity, handle));
    } else {
      delete identity;
    }
    if (!object) return 0;
    // The object carries its own server handle, because UserData has room only for the pointer and
    // destroy needs the handle to release it.
    object->SetServerHandle(handle);
    info->UserData = reinterpret_cast<ULONG_PTR>(object);
    std::lock_guard<std::mutex> lock(g_sheetMutex);
    SheetObjects().insert(object);
  } else {
    // Only an object handed out at init, and still held, is used.
    object = reinterpret_cast<GNTUIDriver*>(info->UserData);
    if (!object || !IsSheetObject(object)) return 0;
  }
  // g_sheetMutex is free again by now. It is not recursive, so holding it here would deadlock if
  // the call led to another sheet entry.
  const LONG result = call(*object, info, parameter);
  if (info->Reason == PROPSHEETUI_REASON_DESTROY) {
    // The handle is read while the object is still held, and the object leaves the set before its
    // release, so no later call can pass the check with a released pointer.
    const int32_t handle = object->GetServerHandle();
    info->UserData = 0;
    {
      std::lock_guard<std::mutex> lock(g_sheetMutex);
      SheetObjects().erase(object);
    }
    g_server->ReleaseUIObject(handle);
  }
  return result;
}

}  // namespace

LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter) {
  return SheetEntry<GDocumentPropertyHeader>(info, parameter, [](GNTUIDriver& o, PROPSHEETUI_INFO* i, LPARAM p) {
    return o.DocumentPropertySheets(i, p);
  });
}

LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter) {
  // Unlike the document sheets, device sheets have no form without sheet info. SheetEntry is not
  // reached on this path, so the activity is marked here.
  if (!info) {
    MarkActivity();
    return kNoHeader;
  }
  return SheetEntry<GDevicePropertyHeader>(info, parameter, [](GNTUIDriver& o, PROPSHEETUI_INFO* i, LPARAM p) {
    return o.DevicePropertySheets(i, p);
  });
}

LONG DocumentPropertySheetsEntry(PROPSHEETUI_INFO* info, LPARAM parameter) {
  return DrvDocumentPropertySheets(info, parameter);
}

LONG DevicePropertySheetsEntry(PROPSHEETUI_INFO* info, LPARAM parameter) {
  return DrvDevicePropertySheets(info, parameter);
}

BOOL PrinterProperties(HWND window, HANDLE printer) {
  MarkActivity();
  HeldObject object(printer, NameOf(u""));
  return object ? object->PrinterProperties(window, printer) : FALSE;
}

BOOL DevQueryPrintEx(void* record) {
  MarkActivity();
  if (!record) return FALSE;
  // The record: size, level, then the printer handle.
  HANDLE printer = nullptr;
  // Two DWORDs put the handle at byte 8. It is copied out because the record arrives untyped and
  // its alignment is not known.
  std::memcpy(&printer, static_cast<uint8_t*>(record) + 2 * sizeof(DWORD), sizeof printer);
  HeldObject object(printer, NameOf(u""));
  return object ? object->DevQueryPrintEx(record) : FALSE;
}

BOOL DrvUpgradePrinter(DWORD level, void* record) {
  MarkActivity();
  auto* upgrade = static_cast<UpgradeRecord*>(record);
  // Rejected before any object is acquired, with the last error set for the caller.
  if (level != 1 || !upgrade || !upgrade->printerName || !upgrade->oldDriverDirectory) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HeldObject object(nullptr, NameOf(upgrade->printerName));
  return object ? object->UpgradePrinter(level, record) : FALSE;
}

BOOL DrvPrinterEvent(const char16_t* printerName, int32_t event, DWORD flags, LPARAM parameter) {
  MarkActivity();
  HeldObject object(nullptr, NameOf(printerName));
  return object ? object->PrinterEvent(printerName, event, flags, parameter) : FALSE;
}

int32_t DrvDocumentEvent(HANDLE printer, void* dc, int32_t code, ULONG inputSize, void* input,
                         ULONG outputSize, void* output) {
  constexpr int32_t kCreateDC = 1, kDeleteDC = 10;
  MarkActivity();
  // Only the low word is the event: 0x1000A is handled, and passed on, as 10.
  code &= 0xFFFF;
  if (!g_server || !g_events) return -1;
  GNTUIDriver* object = nullptr;
  int32_t handle = 0;
  if (code == kCreateDC) {
    // The object acquired here outlives the call: its handle goes into the table, and later events
    // for the same printer handle find it there.
    object = dynamic_cast<GNTUIDriver*>(g_server->AcquireUIObject(IdentityOf(printer, u""), handle));
    if (!object) return -1;
    int32_t replaced = 0;
    {
      EventLock lock;
      // One printer handle has one entry. A second create overwrites the value and leaves the
      // count alone; the old handle is released only after the lock is gone.
      EventLink*& slot = FindSlot(*g_events, printer);
      if (slot) {
        replaced = slot->value;
        slot->value = handle;
      } else {
        slot = new (std::nothrow) EventLink{nullptr, printer, handle};
        if (slot) ++g_events->count;
      }
    }
    // The object of an earlier device context of this printer handle is
    // given back: nothing reaches it any more.
    if (replaced) g_server->ReleaseUIObject(replaced);
    ResidencyKeeper().SetJobActive(1);
  } else {
    {
      EventLock lock;
      EventLink* link = FindSlot(*g_events, printer);
      handle = link ? link->value : 0;
    }
    GDriverServices* registered = handle ? g_server->GetUIObject(handle) : nullptr;
    object = registered ? dynamic_cast<GNTUIDriver*>(registered) : nullptr;
    // An event with no create before it, or whose entry has already been removed, ends here.
    if (!object) return -1;
  }
  const int32_t result = object->DocumentEvent(printer, dc, code, inputSize, input, outputSize, output);
  // A create answered 0 gets no later events; one that failed (-1) keeps
  // its entry until the device context is deleted.
  if (code == kDeleteDC || (code == kCreateDC && result == 0)) {
    bool removed = false;
    bool empty = false;
    {
      EventLock lock;
      EventLink*& slot = FindSlot(*g_events, printer);
      // While DocumentEvent ran without the lock, another create may have put its own handle into
      // this entry and released ours. Then the entry is not ours to remove, and releasing again
      // would be a second release.
      if (slot && slot->value == handle) {
        EventLink* gone = slot;
        slot = gone->next;
        delete gone;
        --g_events->count;
        removed = true;
      }
      // Read under the lock, so that the job flag is cleared on a count that belongs to this
      // removal.
      empty = g_events->count == 0;
    }
    if (removed) g_server->ReleaseUIObject(handle);
    if (empty) ResidencyKeeper().SetJobActive(0);
  }
  return result;
}

uint32_t ZKDrv_RegisterExtension(const char* printerName, uint32_t, const char* extension, uint32_t value) {
  const RWWString name = printerName ? RWWString::FromMultibyte(printerName) : RWWString();
  const RWWString module = extension ? RWWString::FromMultibyte(extension) : RWWString();
  HeldObject object(nullptr, name);
  // 1 is the answer when no object could be had; otherwise the object's own answer is returned.
  if (!object) return 1;
  return object->RegisterExtension(module, static_cast<int32_t>(value));
}

GModuleResidencyKeeper& ResidencyKeeper() {
  static GModuleResidencyKeeper keeper(GModuleResidencyKeeper::kDefaultCycle);
  return keeper;
}

}  // namespace zkui

// ------------------------------------------------------------ residency keeper

GModuleResidencyKeeper::GModuleResidencyKeeper(DWORD cycle)
    : semaphore_(CreateSemaphoreW(nullptr, 1, 1, nullptr)), cycle_(cycle == 0 ? kDefaultCycle : cycle) {}

GModuleResidencyKeeper::~GModuleResidencyKeeper() {
  if (semaphore_) CloseHandle(semaphore_);
}

// The semaphore has a count of 1 and serves as a lock, but knows no owner: a thread that waits
// twice blocks itself. Without a semaphore this gives false, and the public methods answer 0.
bool GModuleResidencyKeeper::Wait() { return semaphore_ && WaitForSingleObject(semaphore_, INFINITE) == WAIT_OBJECT_0; }

void GModuleResidencyKeeper::Post() { ReleaseSemaphore(semaphore_, 1, nullptr); }

// Sets the count back to 1 rather than adding to it, so many calls within one cycle buy no more
// time than a single one.
int32_t GModuleResidencyKeeper::MarkActivity() {
  if (!Wait()) return 0;
  activity_ = 1;
  Post();
  return 1;
}

int32_t GModuleResidencyKeeper::SetJobActive(int32_t flag) {
  if (!Wait()) return 0;
  jobActive_ = flag;
  // Taken before Start, which sets library_ itself. The answer is 1 when the flag is cleared or a
  // thread already runs, else whatever Start gives.
  const bool running = library_ != nullptr;
  int32_t started = 0;
  if (flag && !running) started = Start();
  Post();
  return flag == 0 || running ? 1 : started;
}

int32_t GModuleResidencyKeeper::StartAtAttach(HMODULE module) {
  if (!Wait()) return 0;
  int32_t started = 0;
  // The path stays in modulePath_, so SetJobActive can start a new thread later, after this one
  // has left.
  if (!library_ && GetModuleFileNameA(module, modulePath_, MAX_PATH) > 0) started = Start();
  Post();
  return started;
}

int32_t GModuleResidencyKeeper::Start() {
  if (library_) return 0;
  // This takes a further reference on the library. A non-null library_ is also the mark that the
  // thread is running.
  library_ = LoadLibraryA(modulePath_);
  if (!library_) return 0;
  HANDLE starter = nullptr;
  // GetCurrentThread gives a pseudo handle that means whichever thread uses it. The duplicate is a
  // real handle, on which the keeper thread can wait for this thread's end.
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &starter, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    starter_ = starter;
  }
  DWORD id = 0;
  // The new thread first waits for the semaphore, which the caller of Start still holds, so it
  // sees threadId_ and starter_ already set.
  if (CreateThread(nullptr, 4096, &GModuleResidencyKeeper::ThreadMain, this, 0, &id)) {
    threadId_ = id;
    return 1;
  }
  FreeLibrary(library_);
  library_ = nullptr;
  return 0;
}

// Loops once per cycle; held records whether this thread owns the semaphore, so that it is posted
// exactly when it was taken.
DWORD GModuleResidencyKeeper::ThreadMain(LPVOID parameter) {
  auto* keeper = static_cast<GModuleResidencyKeeper*>(parameter);
  bool held = keeper->Wait();
  while (held) {
    // Copied under the semaphore, which is then given up for the wait; otherwise each entry call
    // would block for a whole cycle.
    HANDLE starter = keeper->starter_;
    const DWORD cycle = keeper->cycle_;
    keeper->Post();
    held = false;
    if (!starter) {
      Sleep(cycle);
    } else if (WaitForSingleObject(starter, cycle) != WAIT_TIMEOUT) {
      // The thread that started the keeper has ended.
      held = keeper->Wait();
      break;
    }
    if (!keeper->Wait()) break;
    held = true;
    const int32_t activity = keeper->activity_;
    keeper->activity_ = activity - 1;
    // After a last call the count is 1: the first cycle end makes it 0, the second finds 0 and
    // leaves, so 500 ms cycles give 500 to 1000 ms. An open job lets the count run below 0; the
    // delete event's own MarkActivity puts it back to 1.
    if (activity == 0 && keeper->jobActive_ == 0) break;
  }
  HMODULE library = keeper->library_;
  // Cleared before the reference is given back, so that a call arriving now can start a new thread
  // with a reference of its own.
  keeper->library_ = nullptr;
  keeper->threadId_ = 0;
  if (held) keeper->Post();
  // Both steps must be one system call: if this was the last reference, the code after a plain
  // FreeLibrary would no longer be mapped.
  FreeLibraryAndExitThread(library, 0);
}

int32_t GModuleResidencyKeeper::IsRunning() {
  if (!Wait()) return 0;
  const int32_t running = library_ ? 1 : 0;
  Post();
  return running;
}

int32_t GModuleResidencyKeeper::GetActivity() {
  if (!Wait()) return 0;
  const int32_t activity = activity_;
  Post();
  return activity;
}

// ------------------------------------------------------------ display strings

GDisplayStringLoader::GDisplayStringLoader(HMODULE module, const GDisplayString* object)
    : module_(module), object_(object) {}

GDisplayStringLoader::~GDisplayStringLoader() = default;

// The object is remembered, so a later GetText answers for it too.
RWWString GDisplayStringLoader::GetTextOf(const GDisplayString* object) {
  object_ = object;
  return GetText();
}

RWWString GDisplayStringLoader::GetText() {
  if (!object_) return RWWString();
  RWWString text = RWWString::FromMultibyte(object_->GetText().Data());
  const uint16_t id = object_->GetStringId();
  if (id == 0) return text;
  RWWString loaded;
  // A module named by the string wins over module_. If that module cannot be loaded the stored
  // text is used; module_ is not tried.
  const int length = object_->GetModuleName().Length() > 0
                         ? LoadFromModule(RWWString::FromMultibyte(object_->GetModuleName().Data()), id, loaded)
                         : module_ ? LoadFromInstance(module_, id, loaded) : 0;
  return length > 0 ? loaded : text;
}

int GDisplayStringLoader::LoadFromModule(const RWWString& moduleName, UINT id, RWWString& text) {
  HMODULE module = LoadLibraryW(moduleName.Data());
  if (!module) return 0;
  const int length = LoadFromInstance(module, id, text);
  FreeLibrary(module);
  return length;
}

int GDisplayStringLoader::LoadFromInstance(HMODULE module, UINT id, RWWString& text) {
  char16_t buffer[kBufferLength] = {};
  // At most 255 characters arrive, since LoadStringW counts the terminator in the size; longer
  // strings are cut. When nothing is found, text stays as it was.
  const int length = LoadStringW(module, id, buffer, kBufferLength);
  if (length > 0) text = RWWString(buffer, static_cast<uint32_t>(length));
  return length;
}
