// The plain C names of the user-interface libraries, defined once for both:
// each exports file sets ZKUI_USER_MODE (1 for libZKUI3.so, the user-mode
// driver model; 0 for libZKUI2.so, the NT 4.0 model) and includes this.
#pragma once

#include "services/extmgr.h"
#include "services/uiext.h"
#include "winnt40/cpsosui.h"
#include "winnt40/nt40qddi.h"
#include "winnt40/ntuidrv.h"

#ifndef ZKUI_USER_MODE
#error "ZKUI_USER_MODE names the driver model"
#endif

// Gives the library its unmangled entry points: thin wrappers that pass their arguments unchanged
// to functions of zkui, GCPSOSUI and zkext and return the result. The one piece of state handled
// here is the driver model, which DllMain records when the library is loaded, before the other
// entry points come into use. Many wrappers share their name with their target, so the namespace
// qualifier must stay: an unqualified call could make a wrapper call itself. C linkage leaves
// parameter types out of the symbol, so a changed signature would still link against old callers.
#define ZKUI_EXPORT extern "C" __attribute__((visibility("default")))

ZKUI_EXPORT BOOL DllMain(HMODULE module, DWORD reason, PVOID reserved) {
  // Reason 1 is DLL_PROCESS_ATTACH. The model is set before LibraryMain runs, so anything that
  // function does at attach already sees it; other reasons leave it as it was.
  if (reason == 1) zkui::SetUserModeDriverModel(ZKUI_USER_MODE);
  // The result goes back to the loader, to which FALSE at attach means that the load failed.
  return zkui::LibraryMain(module, reason, reserved);
}

ZKUI_EXPORT int32_t DrvDeviceCapabilities(HANDLE printer, const char16_t* device, uint16_t index, void* output,
                                          const uint8_t* devmode) {
  return zkui::DrvDeviceCapabilities(printer, device, index, output, devmode);
}

ZKUI_EXPORT LONG DrvDocumentProperties(HWND window, HANDLE printer, const char16_t* device, uint8_t* output,
                                       uint8_t* input, DWORD flags) {
  // Output stands before input here, while DrvConvertDevMode takes input first. Both are plain
  // byte pointers in this signature, so swapping them would compile.
  return zkui::DrvDocumentProperties(window, printer, device, output, input, flags);
}

ZKUI_EXPORT LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter) {
  return zkui::DrvDocumentPropertySheets(info, parameter);
}

ZKUI_EXPORT LONG DrvAdvancedDocumentProperties(HWND window, HANDLE printer, const char16_t* device,
                                               uint8_t* output, uint8_t* input) {
  return zkui::DrvAdvancedDocumentProperties(window, printer, device, output, input);
}

ZKUI_EXPORT BOOL DrvConvertDevMode(const char16_t* printerName, const uint8_t* input, uint8_t* output,
                                   LONG* size, DWORD mode) {
  return zkui::DrvConvertDevMode(printerName, input, output, size, mode);
}

ZKUI_EXPORT LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter) {
  return zkui::DrvDevicePropertySheets(info, parameter);
}

ZKUI_EXPORT BOOL PrinterProperties(HWND window, HANDLE printer) { return zkui::PrinterProperties(window, printer); }

ZKUI_EXPORT BOOL DevQueryPrintEx(void* record) { return zkui::DevQueryPrintEx(record); }

ZKUI_EXPORT BOOL DrvUpgradePrinter(DWORD level, void* record) { return zkui::DrvUpgradePrinter(level, record); }

ZKUI_EXPORT BOOL DrvPrinterEvent(const char16_t* printerName, int32_t event, DWORD flags, LPARAM parameter) {
  return zkui::DrvPrinterEvent(printerName, event, flags, parameter);
}

ZKUI_EXPORT int32_t DrvDocumentEvent(HANDLE printer, void* dc, int32_t code, ULONG inputSize, void* input,
                                     ULONG outputSize, void* output) {
  return zkui::DrvDocumentEvent(printer, dc, code, inputSize, input, outputSize, output);
}

ZKUI_EXPORT uint32_t ZKDrv_RegisterExtension(const char* printerName, uint32_t ignored, const char* extension,
                                             uint32_t value) {
  // The parameter named ignored is still forwarded; what becomes of it is left to the target.
  return zkui::ZKDrv_RegisterExtension(printerName, ignored, extension, value);
}

// The property-sheet host's callbacks, which pages of other modules call.
ZKUI_EXPORT UINT GCPSOSUI_PropPageCallback(HWND window, UINT message, PROPSHEETPAGEW* page) {
  return GCPSOSUI::PropPageCallback(window, message, page);
}

ZKUI_EXPORT uint16_t GCPSOSUI_DlgProcHook(HWND window, UINT message, WPARAM wparam, LPARAM lparam, GUIData* data) {
  return GCPSOSUI::DlgProcHook(window, message, wparam, lparam, data);
}

// The driver's services for its extensions: those of the pages and those
// of document processing.
ZKUI_EXPORT uint16_t ZKDrv_QueryInterface(uint32_t version, ZKDrvServices* table) {
  // This goes to the UI variant, although the exported name lacks the UI that the next three names
  // carry.
  return zkext::UIQueryInterface(version, table);
}

ZKUI_EXPORT uint16_t ZKDrv_UIGetValue(uint32_t valueId, uint16_t* out, void* manager) {
  return zkext::UIGetValue(valueId, out, manager);
}

ZKUI_EXPORT uint16_t ZKDrv_UIGetExtSettings(void* buffer, uint32_t length, const char* name, void* manager) {
  return zkext::UIGetExtSettings(buffer, length, name, manager);
}

ZKUI_EXPORT uint16_t ZKDrv_UISetExtSettings(const void* data, uint32_t length, const char* name, void* manager) {
  return zkext::UISetExtSettings(data, length, name, manager);
}

// From here on the names without UI go to the zkext functions without UI. Their parameter lists
// match those of the UI set exactly, so forwarding to the wrong set would compile without an
// error.
ZKUI_EXPORT uint16_t ZKDrv_GetValue(uint32_t valueId, uint16_t* out, void* manager) {
  return zkext::GetValue(valueId, out, manager);
}

ZKUI_EXPORT uint16_t ZKDrv_GetExtSettings(void* buffer, uint32_t length, const char* name, void* manager) {
  return zkext::GetExtSettings(buffer, length, name, manager);
}

ZKUI_EXPORT uint16_t ZKDrv_SetExtSettings(const void* data, uint32_t length, const char* name, void* manager) {
  return zkext::SetExtSettings(data, length, name, manager);
}

// The page adder of the manual-duplex instructions.
ZKUI_EXPORT LONG_PTR NonPropPageSheet(HANDLE sheet, UINT function, LPARAM first, LPARAM second) {
  // LONG_PTR is as wide as a pointer, so a handle or pointer in the result is not cut short on a
  // 64-bit build.
  return zkui::NonPropPageSheet(sheet, function, first, second);
}
