// The user-interface library's entry points: start-up and shutdown
// (LibraryMain is DllMain's work), the entry points the spooler, the
// graphics engine and applications call, the residency keeper that keeps
// the library loaded while it is in use, and the loader of display
// strings. The plain C names live in the shared libraries' exports files
// and forward here.
#pragma once

#include <cstdint>

#include "platform/ui/prsht.h"
#include "platform/win/wintypes.h"
#include "rw/wstring.h"

class GDisplayString;
class GDriverServer;
class MPersistentObject;

namespace zkui {

// What an entry answers when it gets no object.
constexpr LONG kNoHeader = -1;

BOOL LibraryMain(HMODULE module, DWORD reason, PVOID reserved);

int32_t DrvDeviceCapabilities(HANDLE printer, const char16_t* device, uint16_t index, void* output,
                              const uint8_t* devmode);
LONG DrvDocumentProperties(HWND window, HANDLE printer, const char16_t* device, uint8_t* output,
                           uint8_t* input, DWORD flags);
LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter);
LONG DrvAdvancedDocumentProperties(HWND window, HANDLE printer, const char16_t* device, uint8_t* output,
                                   uint8_t* input);
BOOL DrvConvertDevMode(const char16_t* printerName, const uint8_t* input, uint8_t* output, LONG* size,
                       DWORD mode);
LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter);
BOOL PrinterProperties(HWND window, HANDLE printer);
BOOL DevQueryPrintEx(void* record);
BOOL DrvUpgradePrinter(DWORD level, void* record);
BOOL DrvPrinterEvent(const char16_t* printerName, int32_t event, DWORD flags, LPARAM parameter);
int32_t DrvDocumentEvent(HANDLE printer, void* dc, int32_t code, ULONG inputSize, void* input,
                         ULONG outputSize, void* output);
uint32_t ZKDrv_RegisterExtension(const char* printerName, uint32_t ignored, const char* extension,
                                 uint32_t value);

// The sheet functions handed to the property-sheet service.
LONG DocumentPropertySheetsEntry(PROPSHEETUI_INFO* info, LPARAM parameter);
LONG DevicePropertySheetsEntry(PROPSHEETUI_INFO* info, LPARAM parameter);

// The upgrade record.
struct UpgradeRecord {
  const char16_t* printerName;
  const char16_t* oldDriverDirectory;
};

// For tests: the library's module, its server and the document-event
// table's count and lookup.
HMODULE LibraryModule();
GDriverServer* LibraryServer();
uint32_t DocumentEventCount();
// The server handle held for a printer handle, 0 when none.
int32_t DocumentEventHandle(HANDLE printer);
// The bucket a printer handle goes into (of 16).
uint32_t DocumentEventBucket(HANDLE printer);

}  // namespace zkui

// Keeps the library loaded while it is in use: a thread holding its own
// reference to the library that gives it back once a cycle passes with
// neither an entry call nor an open device context.
class GModuleResidencyKeeper {
 public:
  static constexpr DWORD kDefaultCycle = 500;

  explicit GModuleResidencyKeeper(DWORD cycle);
  GModuleResidencyKeeper(const GModuleResidencyKeeper&) = delete;
  GModuleResidencyKeeper& operator=(const GModuleResidencyKeeper&) = delete;
  ~GModuleResidencyKeeper();

  int32_t MarkActivity();
  int32_t SetJobActive(int32_t flag);
  int32_t StartAtAttach(HMODULE module);
  static DWORD ThreadMain(LPVOID keeper);

  // For tests.
  int32_t IsRunning();
  int32_t GetActivity();
  DWORD GetCycle() const { return cycle_; }

 private:
  // Called with the semaphore held.
  int32_t Start();
  bool Wait();
  void Post();

  char modulePath_[MAX_PATH] = {};
  HMODULE library_ = nullptr;
  HANDLE semaphore_ = nullptr;
  int32_t activity_ = 0;
  int32_t jobActive_ = 0;
  HANDLE starter_ = nullptr;
  DWORD threadId_ = 0;
  DWORD cycle_;
};

namespace zkui {
GModuleResidencyKeeper& ResidencyKeeper();
}  // namespace zkui

// Turns a stored display string into text: its string from the resource
// module it names, or from the library's own module, else its own text.
class GDisplayStringLoader {
 public:
  static constexpr int kBufferLength = 256;

  GDisplayStringLoader(HMODULE module, const GDisplayString* object);
  virtual ~GDisplayStringLoader();

  RWWString GetTextOf(const GDisplayString* object);
  RWWString GetText();
  int LoadFromModule(const RWWString& moduleName, UINT id, RWWString& text);
  int LoadFromInstance(HMODULE module, UINT id, RWWString& text);

 private:
  HMODULE module_;
  const GDisplayString* object_;
};
