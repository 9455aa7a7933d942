/*
 * Runs the device-mode and settings work for one printer. Most operations load a device mode into
 * the spooler layer's settings object, change or read it there, then copy it to a caller's buffer
 * or write it back to the spooler. Two handles share this work: the one given from outside and an
 * administrator handle opened on demand, with GetPrinterHandle choosing between them. Switching on
 * the second needs OpenAdminHandle first and UseAdminHandle(1) after it. Anything cached, from
 * settings to forms and process flags, belongs to the current printer name or process and is
 * dropped or taken again when that changes.
 */
#include "winnt40/ntuidrv.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "config/valattr.h"
#include "persist/pobject.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/win/module.h"
#include "platform/win/winerror.h"
#include "services/devmode.h"
#include "services/osfactry.h"
#include "services/osversn.h"
#include "services/provreg.h"
#include "services/prtident.h"
#include "winnt40/cpsosui.h"
#include "winnt40/dmcimprt.h"

using zkdm::Get16;
using zkdm::Put16;
using zkdm::Put32;

namespace zkui {
namespace {
// Shared by all driver objects in the process, and atomic because they may be used from different
// threads.
std::atomic<uint32_t> g_appFlags{0};
std::atomic<int32_t> g_userMode{1};
}  // namespace

uint32_t GetLibraryAppFlags() { return g_appFlags.load(); }
void SetLibraryAppFlags(uint32_t flags) { g_appFlags.store(flags); }
int32_t IsUserModeDriverModel() { return g_userMode.load(); }
void SetUserModeDriverModel(int32_t userMode) { g_userMode.store(userMode); }

// Implemented by the entry points: the sheet function handed to the
// property-sheet service.
LONG DocumentPropertySheetsEntry(PROPSHEETUI_INFO* info, LPARAM parameter);
LONG DevicePropertySheetsEntry(PROPSHEETUI_INFO* info, LPARAM parameter);

}  // namespace zkui

namespace {

using zkspool::SpoolerRecord;

// A device mode of this driver's layout that sets no field: handed to the
// spooler layer it makes the printer settings object again from the
// printer's stored device mode and changes nothing in it.
const uint8_t* NoFieldsDevMode() {
  // Built once, on the first call, and kept until the process ends, so the returned pointer stays
  // valid. Callers share these bytes and must not write to them.
  static const std::vector<uint8_t> dm = [] {
    std::vector<uint8_t> bytes(zkdm::kPublicSize, 0);
    Put16(bytes.data(), zkdm::kSpecVersionAt, zkdm::kSpecVersion);
    Put16(bytes.data(), zkdm::kSizeAt, zkdm::kPublicSize);
    return bytes;
  }();
  return dm.data();
}

// A device mode's header is whole enough to be converted: its version and
// its public size cover the fields the conversion reads.
bool IsValidDevModeHeader(const uint8_t* dm) {
  // The size test asks for the four bytes of the fields word as well as its offset: a public size
  // of kFields + 3 is refused, kFields + 4 passes. Null is refused before anything is read.
  return dm && Get16(dm, zkdm::kSpecVersionAt) >= 0x30A && Get16(dm, zkdm::kSizeAt) >= zkdm::kFields + 4;
}

}  // namespace

// The names are set before the flags are taken. The process path starts empty, so this first
// refresh does not match it and takes the flags.
GNTUIDriver::GNTUIDriver(HANDLE printer, const RWWString& printerName, const RWWString& driverName,
                         const RWWString& portName, int32_t)
    : printer_(printer) {
  SetNames(printerName, driverName, portName);
  RefreshAppFlags();
}

// An open sheet is ended while both its host and its request still exist, since EndSheet is given
// the request; only then are the two deleted. The printer handle is not closed here, because this
// object did not open it.
GNTUIDriver::~GNTUIDriver() {
  ReleaseDocumentState();
  if (adminHandle_) CloseAdminHandle();
  if (sheetHost_ && sheetRequest_) sheetHost_->EndSheet(sheetRequest_);
  delete sheetHost_;
  DeleteSheetRequest(sheetRequest_);
  FreeFormCaches();
}

void GNTUIDriver::ReloadPrinterSettings() { UseDevMode(NoFieldsDevMode()); }

uint32_t GNTUIDriver::LoadedAppFlags() { return zkui::GetLibraryAppFlags(); }

// The administrator handle is returned only while useAdmin_ is 1. Opening it does not by itself
// change what this answers.
HANDLE GNTUIDriver::GetPrinterHandle() { return useAdmin_ == 1 ? adminHandle_ : printer_; }

// ------------------------------------------------------------ identity and flags

int32_t GNTUIDriver::UpdateAppFlags() {
  // A null module asks for the path of the running executable, so the flags follow the process and
  // not this library. Both arrays hold MAX_PATH characters, which lets the whole array be copied
  // with its terminator.
  char16_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (std::u16string_view(path) == std::u16string_view(processPath_)) return 0;
  std::memcpy(processPath_, path, sizeof processPath_);
  // The base version is named explicitly. The override in this class calls UpdateAppFlags, so an
  // unqualified call would come straight back here.
  GDriverServicesNT::RefreshAppFlags();
  return 1;
}

void GNTUIDriver::RefreshAppFlags() { UpdateAppFlags(); }

void GNTUIDriver::InvalidateCaches(const GPrinterIdentity* identity) { Rebind(identity); }

int32_t GNTUIDriver::Rebind(const GPrinterIdentity* identity) {
  GDriverServices::InvalidateCaches(identity);
  if (!identity) return UpdateAppFlags();
  printer_ = identity->GetPrinterHandle();
  RWWString name = GetPrinterName();
  // The names are compared before SetNames runs; afterwards they would be equal and a change of
  // printer would go unnoticed. With the same name, the handle is still replaced but the settings
  // and form caches are kept.
  const bool other = !(identity->GetPrinterName() == GetPrinterName());
  if (other) name = identity->GetPrinterName();
  SetNames(name, identity->GetDriverName(), identity->GetPortName());
  // Nothing of the other printer is kept, nor written to this one: its
  // settings are read from it at the next use.
  if (other) {
    ForgetPrinterSettings();
    FreeFormCaches();
  }
  return UpdateAppFlags();
}

GPrinterIdentity* GNTUIDriver::CreateIdentity() {
  // The caller owns the new identity, and gets null when memory runs out. It carries the printer's
  // own handle even while the administrator handle is in use.
  return new (std::nothrow) GPrinterIdentity(printer_, GetPrinterName(), GetDriverName(), GetPortName(), 0);
}

void GNTUIDriver::GetIdentityParts(RWWString& printerName, HANDLE& printer, int32_t& flag) {
  printerName = GetPrinterName();
  printer = printer_;
  flag = 0;
}

// ------------------------------------------------------------ printer handles

int32_t GNTUIDriver::OpenAdminHandle() {
  // An earlier administrator handle is closed first, so a failed open leaves none and useAdmin_ at
  // 0. After success the handle is still idle until UseAdminHandle(1).
  if (adminHandle_) CloseAdminHandle();
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, zkui::kAdminAccess};
  std::u16string name(GetPrinterName().Data(), GetPrinterName().Length());
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.c_str(), &handle, &defaults)) return 0;
  adminHandle_ = handle;
  return 1;
}

int32_t GNTUIDriver::CloseAdminHandle() {
  if (adminHandle_) ClosePrinter(adminHandle_);
  adminHandle_ = nullptr;
  // Cleared together with the handle, so that useAdmin_ is never 1 while adminHandle_ is null and
  // GetPrinterHandle cannot answer a closed handle.
  useAdmin_ = 0;
  return 1;
}

void GNTUIDriver::UseAdminHandle(int32_t flag) {
  if (flag == 1) {
    if (adminHandle_) useAdmin_ = 1;
  } else {
    useAdmin_ = 0;
  }
}

// Finds out whether printer data can be written by writing a probe value, first through the
// current handle and then through a newly opened administrator handle. When the second try
// succeeds, that handle stays open and in use, and the caller has to close it. When it fails, the
// handle state is put back as it was.
int32_t GNTUIDriver::EnsurePrinterDataAccess() {
  GOSFactory* factory = GetOSFactory();
  if (!factory) return 0;
  const RWWString probe(u"RegWriteTestStr");
  if (factory->SetPrinterDataString(this, probe, probe)) return 1;
  if (adminHandle_ || !OpenAdminHandle()) return 0;
  UseAdminHandle(1);
  if (factory->SetPrinterDataString(this, probe, probe)) return 1;
  UseAdminHandle(0);
  CloseAdminHandle();
  return 0;
}

int32_t GNTUIDriver::StoreDefaults(MPersistentObject* settings) {
  zkspool::Transaction transaction(true);
  // The groups are applied first because StoreDefaultDevMode takes its bytes from the settings
  // object. A failure in either step returns before Commit.
  if (!settings || !ApplySettings(settings, 1) || !StoreDefaultDevMode()) return 0;
  return transaction.Commit() ? 1 : 0;
}

int32_t GNTUIDriver::StoreDefaultDevMode() {
  // The printer's record is read and written back in one update.
  zkspool::Transaction transaction(true);
  GPrinterSettings* settings = GetPrinterSettings();
  HANDLE printer = GetPrinterHandle();
  if (!settings || !settings->GetBuffer() || !printer) return 0;
  std::vector<uint8_t> block = SpoolerRecord([printer](uint8_t* b, DWORD size, DWORD* needed) {
    return GetPrinterW(printer, 2, b, size, needed);
  });
  // A block too short for the fixed structure counts as a failed read. The record's string
  // pointers refer into this same block, so it has to live until SetPrinterW returns.
  if (block.size() < sizeof(PRINTER_INFO_2W)) return 0;
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
  // The device mode is only lent to the record for the call; the settings object still owns the
  // buffer.
  info->pDevMode = reinterpret_cast<DEVMODEW*>(settings->GetBuffer());
  // A null descriptor tells SetPrinterW to leave the printer's security unchanged.
  info->pSecurityDescriptor = nullptr;
  SetLastError(0);
  return SetPrinterW(printer, 2, block.data(), 0) && transaction.Commit() ? 1 : 0;
}

// ------------------------------------------------------------ device modes

int32_t GNTUIDriver::DocumentProperties(HWND window, HANDLE printer, const char16_t* device,
                                        uint8_t* output, uint8_t* input, uint32_t flags) {
  if (flags == 0 || !output) return DevModeSize();
  const int32_t r = DocumentPropertiesWithUI(window, printer, device, output, input, flags);
  // Positive results become 1 (IDOK), zero becomes 2 (IDCANCEL), and negative ones pass through
  // unchanged.
  return r > 0 ? 1 : r == 0 ? 2 : r;
}

int32_t GNTUIDriver::AdvancedDocumentProperties(HWND window, HANDLE printer, const char16_t* device,
                                                uint8_t* output, uint8_t* input) {
  if (!output) return DevModeSize();
  const uint32_t flags = zkui::DM_ADVANCED | zkui::DM_IN_PROMPT | zkui::DM_OUT_BUFFER;
  return DocumentPropertiesWithUI(window, printer, device, output, input, flags) > 0 ? 1 : 0;
}

int32_t GNTUIDriver::DocumentPropertiesWithUI(HWND window, HANDLE printer, const char16_t* device,
                                              uint8_t* output, uint8_t* input, uint32_t flags) {
  // The header lives on this stack frame and its address is the sheet function's parameter, so it
  // is valid only until the property-sheet call returns. The result starts at 0, so a call that
  // sets nothing reads as a cancelled sheet.
  GDocumentPropertyHeader header;
  header.printer = printer;
  header.printerName = device;
  header.input = input;
  header.output = output;
  header.flags = flags;
  if (flags & zkui::DM_IN_PROMPT) {
    DWORD result = 0;
    CommonPropertySheetUIW(window, &zkui::DocumentPropertySheetsEntry, reinterpret_cast<LPARAM>(&header),
                           &result);
    return static_cast<int32_t>(result);
  }
  return DocumentPropertiesNoUI(&header);
}

int32_t GNTUIDriver::DocumentPropertiesNoUI(GDocumentPropertyHeader* header) {
  if (!header || header->flags == 0 || !header->output) return DevModeSize();
  const uint32_t flags = header->flags;
  // The input counts only when a flag announces it; otherwise null is passed and the caller's
  // pointer is ignored.
  LoadSettings((flags & (zkui::DM_IN_BUFFER | zkui::DM_IN_PROMPT)) ? header->input : nullptr);
  int32_t result = 1;
  if (flags & (zkui::DM_OUT_BUFFER | zkui::DM_OUT_DEFAULT)) {
    GPrinterSettings* settings = GetPrinterSettings();
    if (!settings || settings->CopyTo(header->output) != 1) result = 0;
  }
  // An exact comparison, not a bit test: one further flag beside these leaves the private block
  // out. The value includes DM_OUT_BUFFER, so the settings have been copied to the output before
  // the block is laid over it.
  if (flags == zkui::kPrivateBlockMode) {
    uint8_t* dm = header->output;
    const uint32_t publicSize = Get16(dm, zkdm::kSizeAt);
    // Gives the larger of kTotalSize - publicSize and the block's 152 bytes. Comparing sums avoids
    // an unsigned wrap when the public part is larger than kTotalSize.
    const uint32_t extra = zkdm::kTotalSize > publicSize + zkui::kPrivateBlockSize
                               ? zkdm::kTotalSize - publicSize
                               : zkui::kPrivateBlockSize;
    // The caller's buffer has the size the size query answered: the block
    // is written only where it fits within it.
    if (publicSize + zkui::kPrivateBlockSize <= static_cast<uint32_t>(DevModeSize())) {
      Put16(dm, zkdm::kDriverExtraAt, static_cast<uint16_t>(extra));
      std::memset(dm + publicSize, 0, zkui::kPrivateBlockSize);
      Put32(dm, publicSize, zkui::kPrivateBlockSignature);
      Put16(dm, publicSize + 4, zkui::kPrivateBlockSize);
    }
  }
  return result;
}

BOOL GNTUIDriver::ConvertDevMode(const char16_t* printerName, const uint8_t* input, uint8_t* output,
                                 int32_t* size, uint32_t mode) {
  // Modes this driver does not convert leave everything as it was.
  if (mode != zkui::CDM_CONVERT && mode != zkui::CDM_DRIVER_DEFAULT) return FALSE;
  // Conversion needs both device modes, so a null output is refused here. The driver-default mode
  // may pass a null output, and then nothing is copied at the end.
  if (mode == zkui::CDM_CONVERT && (!IsValidDevModeHeader(input) || !IsValidDevModeHeader(output))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int32_t needed = DevModeSize();
  // A missing size counts as too small. Where a size is given, it receives the needed number of
  // bytes so that the caller can try again.
  if (output && (!size || *size < needed)) {
    if (size) *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::u16string name = printerName ? std::u16string(printerName) : std::u16string();
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr)) return FALSE;
  std::vector<uint8_t> info = SpoolerRecord([printer](uint8_t* b, DWORD n, DWORD* need) {
    return GetPrinterW(printer, 2, b, n, need);
  });
  const auto* record = info.size() >= sizeof(PRINTER_INFO_2W) ? reinterpret_cast<PRINTER_INFO_2W*>(info.data()) : nullptr;
  // The first open, with default access, serves to learn whether the record names a server.
  // Without a server name the printer counts as local and is opened again with administrator
  // access; otherwise the second open also asks for default access.
  const bool local = !(record && record->pServerName && record->pServerName[0]);
  ClosePrinter(printer);
  printer = nullptr;
  PRINTER_DEFAULTSW admin{nullptr, nullptr, zkui::kAdminAccess};
  if (!OpenPrinterW(name.c_str(), &printer, local ? &admin : nullptr)) return FALSE;
  // The handle serves as the object's own while the conversion runs; the
  // settings object is made again over the printer's stored device mode.
  HANDLE before = printer_;
  // From here on there must be no early return: failures go through ok, so that the temporary
  // handle is closed and the earlier one put back below.
  printer_ = printer;
  ReloadPrinterSettings();
  BOOL ok = TRUE;
  GPrinterSettings* settings = GetPrinterSettings();
  DWORD error = 0;
  // Settings that were not loaded are filled from new defaults. When value 1100 of those is 1, the
  // importer runs on them before they are applied, so that what it changes in them is applied too.
  if (ok && settings && !settings->IsLoaded()) {
    if (MPersistentObject* defaults = CreateDefaultSettings()) {
      if (zkdm::ValueOr(defaults, 1100, 0) == 1) {
        if (GOSFactory* factory = GetOSFactory()) {
          factory->SetPrinterDataString(this, RWWString(u"Stale"), RWWString(u"FALSE"));
        }
        GDMCPrinterImporter importer(defaults, this);
        importer.Run(GetPrinterName().Data(), 0);
      }
      if (ApplySettings(defaults, 0) == 0) ok = FALSE;
      zkdm::Drop(defaults);
    }
  }
  if (!settings) ok = FALSE;
  if (ok && mode == zkui::CDM_CONVERT && settings->MergeFrom(input) != 1) {
    error = ERROR_INVALID_PARAMETER;
    ok = FALSE;
  }
  if (ok && output) {
    if (settings->CopyTo(output) != 1) {
      ok = FALSE;
    } else if (size) {
      *size = needed;
    }
  }
  ClosePrinter(printer);
  printer_ = before;
  if (!ok) {
    // Set after ClosePrinter, which could otherwise replace the error code the caller is to see.
    if (error) SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// ------------------------------------------------------------ sheet requests

GUISheetRequest* GNTUIDriver::CreateSheetRequest() {
  auto* request = new (std::nothrow) GUISheetRequest;
  if (!request) return nullptr;
  GOSFactory* factory = GetOSFactory();
  MPersistentObject* current = GetCurrentSettings();
  // The sheet works on a deep copy, so edits on it do not reach the current settings by
  // themselves. The request owns this copy and the version object; the services pointer is only
  // borrowed.
  request->documentSettings = current ? current->DeepCopy() : nullptr;
  if (request->documentSettings) {
    GProviderRegistry* registry = GetProviderRegistry();
    const int16_t query = registry && registry->CountProviders(kGDeviceQueryKind) > 0 ? 1 : 0;
    // An existing value 313 is overwritten and a new one added only when there is none, so the
    // setting does not appear twice.
    if (auto* value = zkdm::ValueAt(request->documentSettings, 313)) {
      value->SetValue(query);
    } else {
      request->documentSettings->Add(new GValueAttribute(query, 313));
    }
  }
  request->services = this;
  request->osVersion = factory ? new (std::nothrow) GOSVersionInfo(factory->GetOSVersion()) : nullptr;
  request->configurationHolder = GetConfigurationRoot();
  request->module = factory ? factory->GetModuleHandle() : nullptr;
  // DeleteSheetRequest also takes a partly filled request, which is why one cleanup serves both
  // failures.
  if (!request->documentSettings || !request->osVersion) {
    DeleteSheetRequest(request);
    return nullptr;
  }
  return request;
}

void GNTUIDriver::DeleteSheetRequest(GUISheetRequest* request) {
  if (!request) return;
  delete request->osVersion;
  zkdm::Drop(request->documentSettings);
  delete request;
}

// ------------------------------------------------------------ services

uint16_t GNTUIDriver::QueryDevice() { return QueryDevice(0); }

uint16_t GNTUIDriver::QueryDevice(int32_t flag) {
  const uint16_t code = GDriverServices::QueryDevice();
  // The extensions are asked only when the base answer is 0 and the flag is 0. Any nonzero result
  // from them turns the answer into 1.
  if (code != 0 || flag != 0) return code;
  GUIData* data = GCPSOSUI::NewData(this);
  if (!data) return code;
  GOSFactory* factory = GetOSFactory();
  data->configurationHolder = GetConfigurationRoot();
  data->documentSettings = GetCurrentSettings();
  data->module = factory ? factory->GetModuleHandle() : nullptr;
  uint16_t answer = code;
  {
    // The inner block ends the host's life before FreeData releases the data its extensions were
    // loaded with.
    GCPSOSUI host;
    host.LoadExtensions(data);
    if (host.ConfigToSettingsAll(data) != 0) answer = 1;
  }
  GCPSOSUI::FreeData(data);
  return answer;
}

uint16_t GNTUIDriver::RegisterExtension(const RWWString& name, int32_t value) {
  if (!IsServerPrinter()) EnsurePrinterDataAccess();
  LoadSettings(nullptr);
  MPersistentObject* current = GetCurrentSettings();
  // The value is passed on inverted: 0 becomes 1, and anything else becomes 0. The defaults are
  // stored only for a non-empty name that the base registered with code 0.
  const uint16_t code = GDriverServices::RegisterExtension(name, value == 0 ? 1 : 0);
  if (name.Length() > 0 && code == 0 && current) {
    StoreDefaults(current);
  }
  // Closes the administrator handle that EnsurePrinterDataAccess may have left open, on success
  // and failure alike. One that was open before the call is closed as well.
  if (adminHandle_) {
    UseAdminHandle(0);
    CloseAdminHandle();
  }
  return code;
}

// ------------------------------------------------------------ operations of other parts


