// GNTUIDriver: the user-interface library's object for one printer. The
// driver server hands it to the entry points, which call one of its entry
// operations. Over the spooler layer and the user-interface services it
// adds a second printer handle with full access (for printer data and
// forms), the state of an open property sheet, the state of a job's device
// context and the device-mode operations.
#pragma once

#include <cstdint>
#include <string>

#include "platform/spooler/devquery.h"
#include "platform/win/winmsg.h"
#include "platform/win/wintypes.h"
#include "services/drvsrvcs.h"

class GCPSOSUI;
class GJobHookLink;
class GPrinterIdentity;
struct GWatermarkRecord;
struct GUISheetRequest;
struct PROPSHEETUI_INFO;

// The user-interface libraries' base of the driver object.
class GUIDriverServices : public virtual GDriverServices {
 public:
  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return this; }
  void OnPark() override {}
};

// The 28-byte document-property header (natural layout here).
struct GDocumentPropertyHeader {
  uint16_t size = sizeof(GDocumentPropertyHeader);
  uint16_t reserved = 0;
  HANDLE printer = nullptr;
  const char16_t* printerName = nullptr;
  uint8_t* input = nullptr;   // device modes, untrusted
  uint8_t* output = nullptr;
  uint32_t outputSize = 0;
  uint32_t flags = 0;
};

// The device-property header.
struct GDevicePropertyHeader {
  uint16_t size = sizeof(GDevicePropertyHeader);
  uint16_t flags = 0;
  HANDLE printer = nullptr;
  const char16_t* printerName = nullptr;
};

// The query record of DevQueryPrintEx.
using GDevQueryPrintInfo = DEVQUERYPRINT_INFO;

// Device-mode operation flags and conversion modes.
namespace zkui {
constexpr uint32_t DM_OUT_DEFAULT = 1, DM_OUT_BUFFER = 2, DM_IN_PROMPT = 4, DM_IN_BUFFER = 8,
                   DM_ADVANCED = 0x10, DM_NOPERMISSION = 0x20, DM_USER_DEFAULT = 0x40;
// The private block of the document-properties path without a sheet.
constexpr uint32_t kPrivateBlockMode = 0x100A;
constexpr uint32_t kPrivateBlockSignature = 0x5A4B5A4B;
constexpr uint16_t kPrivateBlockSize = 152;
constexpr uint32_t CDM_CONVERT = 1, CDM_CONVERT351 = 2, CDM_DRIVER_DEFAULT = 4;
// The access that opens the administrator handle.
constexpr DWORD kAdminAccess = 0xF000C;
}  // namespace zkui

class GNTUIDriver : public GDriverServicesNT, public GUIDriverServices {
 public:
  static constexpr uint32_t kFormNameLength = 64;

  GNTUIDriver(HANDLE printer, const RWWString& printerName, const RWWString& driverName,
              const RWWString& portName, int32_t buildBase);
  ~GNTUIDriver() override;

  // Settings of the spooler layer under the names the user interface uses.
  int32_t LoadSettings(const uint8_t* devmode) { return UseDevMode(devmode); }
  int32_t ApplySettings(MPersistentObject* settings, int32_t save) {
    return SaveSettingsGroups(settings, save);
  }
  using GDriverServices::ApplySettings;

  // The administrator handle while it is in use, else the printer handle.
  HANDLE GetPrinterHandle() override;

  // Entry operations (the entry points call these).
  virtual int32_t DeviceCapabilities(HANDLE printer, const char16_t* device, uint16_t index,
                                     void* output, const uint8_t* devmode);
  virtual int32_t DocumentProperties(HWND window, HANDLE printer, const char16_t* device,
                                     uint8_t* output, uint8_t* input, uint32_t flags);
  virtual int32_t DocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter);
  virtual int32_t AdvancedDocumentProperties(HWND window, HANDLE printer, const char16_t* device,
                                             uint8_t* output, uint8_t* input);
  virtual BOOL ConvertDevMode(const char16_t* printerName, const uint8_t* input, uint8_t* output,
                              int32_t* size, uint32_t mode);
  virtual int32_t DevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter);
  virtual BOOL PrinterProperties(HWND window, HANDLE printer);
  virtual BOOL DevQueryPrintEx(void* record);
  virtual BOOL UpgradePrinter(uint32_t level, void* record);
  virtual BOOL PrinterEvent(const char16_t* printerName, int32_t event, uint32_t flags,
                            LPARAM parameter);
  virtual int32_t DocumentEvent(HANDLE printer, void* dc, int32_t code, uint32_t inputSize,
                                void* input, uint32_t outputSize, void* output);
  // The printer-event handlers PrinterEvent dispatches codes 1 to 6 and
  // any other code to.
  virtual BOOL OnAddConnection(const char16_t* printerName, uint32_t flags);
  virtual BOOL OnDeleteConnection(const char16_t* printerName, uint32_t flags);
  virtual BOOL InitializePrinter(const char16_t* printerName, uint32_t flags);
  virtual BOOL OnDelete(const char16_t* printerName, uint32_t flags);
  virtual BOOL OnCacheRefresh(const char16_t* printerName, uint32_t flags);
  virtual BOOL OnCacheDelete(const char16_t* printerName, uint32_t flags);
  virtual BOOL OnOtherEvent(const char16_t* printerName, int32_t event, uint32_t flags, LPARAM parameter);
  void GetIdentityParts(RWWString& printerName, HANDLE& printer, int32_t& flag);

  int32_t OpenAdminHandle();
  int32_t CloseAdminHandle();
  void UseAdminHandle(int32_t flag);
  int32_t EnsurePrinterDataAccess();
  int32_t StoreDefaultDevMode();
  // The settings' groups into the printer's data and the printer's default
  // device mode from them, as one update of the store: another process's
  // change made meanwhile stays, and nothing is kept unless all is. 1 when
  // stored.
  int32_t StoreDefaults(MPersistentObject* settings);
  int32_t DocumentPropertiesNoUI(GDocumentPropertyHeader* header);
  int32_t DocumentPropertiesWithUI(HWND window, HANDLE printer, const char16_t* device,
                                   uint8_t* output, uint8_t* input, uint32_t flags);
  GUISheetRequest* CreateSheetRequest();
  void DeleteSheetRequest(GUISheetRequest* request);
  void AddDefaultWatermarks();
  // Adds the model's paper sizes and the stored custom sizes that the
  // spooler lacks as forms; 1 when a form was added.
  int32_t InstallForms();
  // The model's first memory-module font file becomes font source 6.
  void StoreMassStorageFontsSetting();
  // Copies the font files of the font sources from the print server of a
  // point-and-print connection; 0 when the printer cannot be opened.
  int32_t CopyPointAndPrintFiles(const char16_t* printerName);

  // Document events (ntuidoc.cpp): the device-mode copy of a device
  // context's creation or reset, and its taking over; the document start.
  int32_t CopyContextDevMode(int32_t code, uint32_t inputSize, void* input, uint32_t outputSize, void* output);
  int32_t TakeContextDevMode(uint32_t inputSize, void* input);
  int32_t StartDocumentEvent(void* dc, uint32_t inputSize, void* input);
  // The watermark of the job's settings, found at the document start;
  // drawn on the device context at the page end when due.
  void PrepareWatermark();
  void LoadWatermark(MPersistentObject* definition);
  int32_t DrawWatermarkIfDue(void* dc);
  int32_t DrawWatermark(void* dc);
  // Manual duplex: the escape that ends the first pass, and the
  // instructions shown through the page extension.
  int32_t SendManualDuplexEscape(void* dc, int32_t pass);
  virtual int32_t ShowManualDuplexInstructions();
  uint32_t GetPageCounter() const { return pageCounter_; }
  uint32_t GetWatermarkMode() const { return watermarkMode_; }
  const GWatermarkRecord* GetWatermarkRecord() const { return watermarkRecord_; }
  GJobHookLink* GetJobHookLink() const { return jobHookLink_; }

  void SetServerHandle(int32_t handle) { serverHandle_ = handle; }
  int32_t GetServerHandle() const { return serverHandle_; }
  HANDLE GetAdminHandle() const { return adminHandle_; }
  int32_t IsUsingAdminHandle() const { return useAdmin_; }
  HANDLE GetOwnPrinterHandle() const { return printer_; }
  GUISheetRequest* GetSheetRequest() const { return sheetRequest_; }
  GCPSOSUI* GetSheetHost() const { return sheetHost_; }

  // Services of the driver-services interface.
  void RefreshAppFlags() override;
  // 0 when the calling process is the one the flags were last taken for,
  // else 1 after taking them again.
  int32_t UpdateAppFlags();
  void InvalidateCaches(const GPrinterIdentity* identity) override;
  int32_t Rebind(const GPrinterIdentity* identity);
  GPrinterIdentity* GetIdentity() override { return CreateIdentity(); }
  GPrinterIdentity* CreateIdentity();
  uint16_t QueryDevice() override;
  virtual uint16_t QueryDevice(int32_t flag);
  uint16_t RegisterExtension(const RWWString& name, int32_t value) override;

 protected:
  // The application flags of the library (read at attach).
  uint32_t LoadedAppFlags() override;

 private:
  int32_t DevModeSize() { return GetDevModeSize(1); }
  // A new printer settings object, read from the printer's stored device
  // mode through the current handle; the next LoadSettings (null) reads it
  // once more.
  void ReloadPrinterSettings();
  // The request and the host of a sheet at its init, and their end.
  int32_t StartSheet(PROPSHEETUI_INFO* info, uint32_t pageKinds, const uint8_t* devmode);
  int32_t EndDocumentSheet();
  // The resolution pairs of the printer configuration (written when output
  // is given); their count, or -1.
  int32_t EnumResolutions(int32_t* output);
  // The forms: names (kFormNameLength characters each), paper numbers or
  // sizes written for what; their count, or -1 when there is none.
  enum class FormPart { kNames, kNumbers, kSizes };
  int32_t QueryForms(FormPart what, void* output);
  // The names of the forms some tray holds (the media ready).
  int32_t QueryLoadedForms(char16_t* output);
  void RebuildFormCaches();
  // The smallest or largest custom size, height in the high word and width
  // in the low, tenths of a millimetre; 0 when there is none.
  int32_t CustomExtent(int16_t mediaId);
  // The installed paper sources: bin numbers or names (24 characters
  // each) written when asked; their count, or -1.
  int32_t QueryBins(uint16_t* numbers, char16_t* names);
  // 1 when the form-to-tray table of the current settings assigns forms
  // other than the defaults.
  int32_t IsFormSelectMode();
  void FreeFormCaches();
  // The help-hints block: only its tag, texts and terminators are written.
  static void WriteHelpHints(uint8_t* block);
  // The job query's reason text into the caller's buffer of size
  // characters, and the length it needs.
  void WriteQueryText(char16_t* buffer, uint32_t size, uint32_t& needed, uint32_t textId);

  HANDLE printer_ = nullptr;
  HANDLE adminHandle_ = nullptr;
  int32_t useAdmin_ = 0;
  uint32_t formCount_ = 0;
  char16_t* formNames_ = nullptr;
  uint16_t* formNumbers_ = nullptr;
  int32_t* formSizes_ = nullptr;
  char16_t processPath_[MAX_PATH] = {};
  GUISheetRequest* sheetRequest_ = nullptr;
  GCPSOSUI* sheetHost_ = nullptr;
  // What the document events keep: the job-hook link, the device-mode
  // copy handed out and not yet taken back, the watermark record.
  void ReleaseDocumentState();
  GJobHookLink* jobHookLink_ = nullptr;
  uint8_t* devModeCopy_ = nullptr;
  uint32_t pageCounter_ = 0;
  uint32_t watermarkMode_ = 0;
  uint32_t watermarkColourRule_ = 0;
  GWatermarkRecord* watermarkRecord_ = nullptr;
  int32_t serverHandle_ = 0;
};

// The application-flag word of the library, read at attach from ZKFLAGS32.
namespace zkui {
uint32_t GetLibraryAppFlags();
void SetLibraryAppFlags(uint32_t flags);
// The driver model the exports file chose: ZKUI3 (1) publishes the printer
// again after a device sheet applies, ZKUI2 (0) does not.
int32_t IsUserModeDriverModel();
void SetUserModeDriverModel(int32_t userMode);

// The default watermarks: the font face (as code-page bytes) and character
// set of a resource module's code page; the code page of a module file's
// first translation (0 without one); the four watermarks added to list,
// their texts from module.
void WatermarkFont(uint16_t codePage, std::string& face, int16_t& charSet);
uint16_t ModuleCodePage(const RWWString& path);
void AddDefaultWatermarksFrom(HMODULE module, uint16_t codePage, MPersistentObject* list, int16_t shade);
// The same four with the font given; the texts in the code page's bytes.
void AddDefaultWatermarkRows(HMODULE module, uint16_t codePage, const std::string& face, int16_t charSet,
                             MPersistentObject* list, int16_t shade);

// The setting of a settings tree in its group, else anywhere in the tree.
MPersistentObject* GroupSetting(MPersistentObject* settings, uint32_t group, uint32_t key);

// The page adder of the manual-duplex instructions, which add no page:
// answers its third argument.
LONG_PTR NonPropPageSheet(HANDLE sheet, UINT function, LPARAM first, LPARAM second);
}  // namespace zkui
