// The property-sheet host: between the common property-sheet service and
// the page extensions named in the settings. It loads the extensions, asks
// each for its page count, makes the page descriptors for all of them, lets
// each fill its range, hands the pages to the service and takes everything
// down again when the sheet ends.
#pragma once

#include <cstdint>

#include "platform/ui/prsht.h"
#include "services/uiext.h"

class GOSVersionInfo;

// What GNTUIDriver builds for one property sheet.
struct GUISheetRequest {
  uint32_t size = sizeof(GUISheetRequest);
  GDriverServices* services = nullptr;
  GOSVersionInfo* osVersion = nullptr;             // owned
  MPersistentObject* documentSettings = nullptr;   // owned: the settings the sheet edits
  void* configurationHolder = nullptr;             // the printer's tree, not owned
  HMODULE module = nullptr;
  uint32_t pageKinds = 0;
  uint32_t access = 0;
  HANDLE sheet = nullptr;                          // the service's handle for adding pages
  PFNCOMPROPSHEET pageAdder = nullptr;
  uint32_t window = 0;
  uint32_t sheetFunction = 0;
  uint32_t parameter = 0;
  uint32_t applied = 2;                            // 1 once a page reported an apply
  GUIData* data = nullptr;                         // while the host runs
};

class GCPSOSUI {
 public:
  // The code that asks for the manual-duplex instructions page alone.
  static constexpr uint32_t kSinglePageCode = 30874;
  // The string appended to the sheet's title.
  static constexpr UINT kTitleSuffixString = 13620;
  // The list of page-extension module names in the document settings.
  static constexpr uint32_t kExtensionListKey = 63;

  // Clears the process's title flag.
  GCPSOSUI();
  GCPSOSUI(const GCPSOSUI&) = delete;
  GCPSOSUI& operator=(const GCPSOSUI&) = delete;
  ~GCPSOSUI();

  uint16_t RunSheet(GUISheetRequest* request, uint32_t code);
  uint16_t EndSheet(GUISheetRequest* request);
  int32_t CollectPages(GUIData* data);
  int32_t CollectSinglePage(GUIData* data, uint32_t code);
  void ReleasePages(GUIData* data);
  uint32_t LoadExtensions(GUIData* data);
  int32_t AddPages(GUISheetRequest* request, GUIData* data);
  uint16_t ConfigToSettingsAll(GUIData* data);
  uint16_t SettingsToConfigAll(GUIData* data);

  static UINT PropPageCallback(HWND window, UINT message, PROPSHEETPAGEW* page);
  static uint16_t DlgProcHook(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                              GUIData* data);

  uint32_t GetExtensionCount() const { return count_; }
  GUIExtension* GetExtension(uint32_t index) const { return index < count_ ? extensions_[index] : nullptr; }
  // The process-wide title flag.
  static int32_t IsTitleExtended();

  // A GUIData over the services' printer, with the three name copies.
  static GUIData* NewData(GDriverServices* services);
  static void FreeData(GUIData* data);

 private:
  void DeleteExtensions();
  // A zeroed descriptor array of count pages with their page records.
  static PROPSHEETPAGEW* NewPages(GUIData* data, uint16_t count);

  uint32_t count_ = 0;
  GUIExtension** extensions_ = nullptr;
};
