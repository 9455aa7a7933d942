// The spooler's calls that the printer's user-interface module answers.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/spooler/winspool.h"
#include "platform/win/module.h"

namespace {

// Passes the spooler's device mode, property, capability and event calls on to functions exported
// by the printer driver's user-interface module. The public calls ask Entry for an export by name;
// Entry gets the module from UIModuleOf, which loads it on first use. Loaded modules stay in one
// map guarded by one mutex, which is held while a module is found or started but not while its
// exports run.
std::mutex& ModulesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Keyed by bare file name, so drivers whose paths differ only in the directory share one module.
// Use it only with ModulesLock() held.
std::map<std::u16string, HMODULE>& Modules() {
  static auto* modules = new std::map<std::u16string, HMODULE>;
  return *modules;
}

// Both separators count: C:\drv\ZKUI3.so gives ZKUI3.so, and a path ending in a separator gives an
// empty name, which UIModuleOf refuses.
std::u16string FileNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The user-interface module the printer's driver names, loaded from the
// module directory and started once; null when there is none.
HMODULE UIModuleOf(HANDLE printer) {
  DWORD needed = 0;
  // With no buffer this call fails but still reports the size; for a closed handle needed stays 0,
  // which the next check catches.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  if (needed < sizeof(DRIVER_INFO_2W)) return nullptr;
  std::vector<uint8_t> block(needed, 0);
  if (!GetPrinterDriverW(printer, nullptr, 2, block.data(), needed, &needed)) return nullptr;
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(block.data());
  if (!info->pConfigFile) return nullptr;
  const std::u16string name = FileNameOf(info->pConfigFile);
  if (name.empty()) return nullptr;
  // Held through loading and DllMain so that two threads cannot start one module twice. The mutex
  // is not recursive: a DllMain must not call back into anything here that looks up a module.
  std::lock_guard<std::mutex> lock(ModulesLock());
  auto found = Modules().find(name);
  if (found != Modules().end()) return found->second;
  HMODULE module = LoadLibraryW(name.c_str());
  // A module named as on the system it was written for ("ZKUI3.so") is
  // also found as the shared object built for it ("libZKUI3.so").
  if (!module && name.compare(0, 3, u"lib") != 0) module = LoadLibraryW((u"lib" + name).c_str());
  if (!module) return nullptr;
  using MainFn = BOOL (*)(HMODULE, DWORD, PVOID);
  auto main = reinterpret_cast<MainFn>(GetProcAddress(module, "DllMain"));
  if (main && !main(module, 1, nullptr)) {
    FreeLibrary(module);
    return nullptr;
  }
  // Stored only after a successful start, so a failed load is tried again at the next call.
  // Nothing removes an entry, which keeps the pointers Entry returns valid.
  Modules()[name] = module;
  return module;
}

template <typename Fn>
Fn Entry(HANDLE printer, const char* name) {
  HMODULE module = UIModuleOf(printer);
  return module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace

LONG DocumentPropertiesW(HWND__* window, HANDLE printer, LPWSTR deviceName, DEVMODEW* output,
                         DEVMODEW* input, DWORD mode) {
  using Fn = LONG (*)(HWND__*, HANDLE, const char16_t*, uint8_t*, uint8_t*, DWORD);
  auto entry = Entry<Fn>(printer, "DrvDocumentProperties");
  if (!entry) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return entry(window, printer, deviceName, reinterpret_cast<uint8_t*>(output), reinterpret_cast<uint8_t*>(input),
               mode);
}

LONG AdvancedDocumentPropertiesW(HWND__* window, HANDLE printer, LPWSTR deviceName, DEVMODEW* output,
                                 DEVMODEW* input) {
  using Fn = LONG (*)(HWND__*, HANDLE, const char16_t*, uint8_t*, uint8_t*);
  auto entry = Entry<Fn>(printer, "DrvAdvancedDocumentProperties");
  if (!entry) return 0;
  return entry(window, printer, deviceName, reinterpret_cast<uint8_t*>(output), reinterpret_cast<uint8_t*>(input));
}

BOOL PrinterProperties(HWND__* window, HANDLE printer) {
  using Fn = BOOL (*)(HWND__*, HANDLE);
  auto entry = Entry<Fn>(printer, "PrinterProperties");
  return entry ? entry(window, printer) : FALSE;
}

BOOL ConvertDevMode(LPCWSTR printerName, const DEVMODEW* input, DEVMODEW* output, LONG* size, DWORD mode) {
  std::u16string name = printerName ? printerName : u"";
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr)) return FALSE;
  using Fn = BOOL (*)(const char16_t*, const uint8_t*, uint8_t*, LONG*, DWORD);
  auto entry = Entry<Fn>(printer, "DrvConvertDevMode");
  // The handle served only to find the module, which stays loaded. DeviceCapabilitiesW hands its
  // handle to the driver and so closes it after the call.
  ClosePrinter(printer);
  if (!entry) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return entry(printerName, reinterpret_cast<const uint8_t*>(input), reinterpret_cast<uint8_t*>(output), size, mode);
}

int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR, WORD capability, LPWSTR output, const DEVMODEW* devmode) {
  std::u16string name = device ? device : u"";
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr)) return -1;
  using Fn = int32_t (*)(HANDLE, const char16_t*, uint16_t, void*, const uint8_t*);
  auto entry = Entry<Fn>(printer, "DrvDeviceCapabilities");
  const int answer = entry ? entry(printer, name.c_str(), capability, output, reinterpret_cast<const uint8_t*>(devmode)) : -1;
  ClosePrinter(printer);
  return answer;
}

BOOL DevQueryPrintEx(DEVQUERYPRINT_INFO* info) {
  // A handle on the server passes this check too, but no driver is found for it, so the answer is
  // TRUE.
  if (!info || !zkspool::IsPrinterHandle(info->hPrinter)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  using Fn = BOOL (*)(void*);
  auto entry = Entry<Fn>(info->hPrinter, "DevQueryPrintEx");
  // A driver that cannot say otherwise lets the job print.
  return entry ? entry(info) : TRUE;
}

namespace zkspool {

// FALSE can mean a missing export as well as the driver's own answer. AddPrinterW calls this
// inside its open transaction and judges by failed store statements, not by this result.
BOOL SendPrinterEvent(HANDLE printer, LPCWSTR printerName, int32_t event) {
  using Fn = BOOL (*)(const char16_t*, int32_t, DWORD, intptr_t);
  auto entry = Entry<Fn>(printer, "DrvPrinterEvent");
  return entry ? entry(printerName, event, 0, 0) : FALSE;
}

}  // namespace zkspool

int DocumentEvent(HANDLE printer, void* dc, int escape, ULONG inputSize, PVOID input, ULONG outputSize,
                  PVOID output) {
  using Fn = int32_t (*)(HANDLE, void*, int32_t, ULONG, void*, ULONG, void*);
  // Entry is also null for a closed handle or a module that will not load, so these give 0 as
  // well.
  auto entry = Entry<Fn>(printer, "DrvDocumentEvent");
  // A driver without document events lets the device context go on.
  if (!entry) return 0;
  return entry(printer, dc, escape, inputSize, input, outputSize, output);
}
