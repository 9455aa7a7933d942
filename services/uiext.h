// Page extensions of the property sheets: GUIExtension binds one module
// that exports the UI_* page interface by name and forwards the five page
// calls to it; the name "GExtensionUIManager" binds the built-in
// GExtensionUIManager instead, which asks the user-interface modules of the
// registered driver extensions for their pages. The ZKDrv_UI* services are
// what such an extension page calls back into the driver.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "platform/win/winpage.h"
#include "platform/win/wintypes.h"
#include "rw/cstring.h"
#include "rw/wstring.h"
#include "services/zkext.h"

class GDriverServices;
class MPersistentObject;

class GUISession;
struct GUISheetRequest;
struct GUIData;

// The dialog hook every page procedure hands each message to.
using GUIDialogHook = uint16_t (*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   GUIData* data);

// What the property-sheet host keeps behind each page descriptor (its
// lParam).
struct GUIPageRecord {
  uint32_t size = sizeof(GUIPageRecord);
  HWND window = nullptr;      // set at the page's WM_INITDIALOG
  HANDLE handle = nullptr;    // what the page adder answered
  GUIData* data = nullptr;
  uint32_t created = 0;
  uint32_t released = 0;
  void* page = nullptr;       // the page object the page builder made
};

// The record the property-sheet host makes for one sheet and hands every
// page extension (UI_* functions) and its dialog hook.
struct GUIData {
  // Page kinds: bits 0-1 document pages, bit 2 device pages.
  static constexpr uint32_t kDocumentPages = 0x3;
  static constexpr uint32_t kDevicePages = 0x4;
  // Access bits: read-only; settings not stored in the printer's data.
  static constexpr uint32_t kReadOnly = 0x1;
  static constexpr uint32_t kNotStored = 0x2;

  uint32_t size = sizeof(GUIData);
  GDriverServices* services = nullptr;
  MPersistentObject* documentSettings = nullptr;  // a page extension may replace it
  void* configurationHolder = nullptr;
  HMODULE module = nullptr;
  uint32_t pageKinds = 0;
  uint32_t access = 0;
  GUIDialogHook dialogHook = nullptr;
  uint16_t pageCount = 0;
  PROPSHEETPAGEW* pages = nullptr;  // null while pages are only counted
  GUISheetRequest* request = nullptr;
  GUISession* session = nullptr;    // set by UI_INITIALIZE
  char16_t* driverName = nullptr;   // owned, NUL-terminated copies
  char16_t* printerName = nullptr;
  char16_t* portName = nullptr;
};

class GExtensionUIManager;

struct GExtensionUIHostRecord {
  GUIData* sheet = nullptr;
  std::array<const ZKExtInfo*, 4> info{};
  std::array<RWCString, 4> blocks;
  uint16_t count = 0;
};

class GExtensionUIManager {
 public:
  static constexpr uint32_t kSlots = 4;
  // Pages one extension may contribute.
  static constexpr uint16_t kMaxPages = 32;

  GExtensionUIManager();
  GExtensionUIManager(const GExtensionUIManager&) = delete;
  GExtensionUIManager& operator=(const GExtensionUIManager&) = delete;
  ~GExtensionUIManager();

  // Without a page array: loads the extensions' user-interface modules and
  // counts their pages. With one: places the pages from the index in the
  // low 16 bits of code on, within the sheet's page count. Answers the
  // number of pages.
  uint16_t Initialize(GUIData* sheet, uint32_t code);
  // Releases the extensions and unloads their modules: the last Release
  // answer, 1 when none ran.
  uint16_t Destroy(GUIData* sheet);

  GExtensionUIHostRecord* GetHostRecord() { return &host_; }
  uint16_t GetCount() const { return count_; }

 private:
  void Clear();

  GExtensionUIHostRecord host_;
  std::array<ZKExtTable1, kSlots> tables_{};
  std::array<HMODULE, kSlots> modules_{};
  std::array<ZKExtInfo*, kSlots> info_{};
  ZKDrvQueryInterfaceFn queryInterface_ = nullptr;
  uint16_t count_ = 0;
};

class GUIExtension {
 public:
  // The name that binds the built-in manager.
  static constexpr const char* kBuiltInName = "GExtensionUIManager";
  static constexpr uint32_t kInterfaceVersion = 2;

  using VersionFn = uint32_t (*)();
  using PageFn = uint16_t (*)(GUIData* sheet);
  using InitializeFn = uint16_t (*)(GUIData* sheet, uint32_t first);

  GUIExtension() = default;
  explicit GUIExtension(const RWWString& name);
  GUIExtension(const GUIExtension&) = delete;
  GUIExtension& operator=(const GUIExtension&) = delete;
  ~GUIExtension();

  // The page interface of the library this code is linked into. A name
  // it is given binds these functions instead of loading a module: a
  // library never loads a second copy of itself (whose objects it would
  // then share) to show its own pages.
  struct OwnPages {
    VersionFn version = nullptr;
    InitializeFn initialize = nullptr;
    PageFn destroy = nullptr;
    PageFn configToSettings = nullptr;
    PageFn settingsToConfig = nullptr;
  };
  static void SetOwnPages(std::initializer_list<const char*> names, const OwnPages& functions);

  // 1 when a module with the whole interface, or the built-in, is bound.
  int32_t Load(const RWWString& name);
  void Unload();
  uint16_t Initialize(GUIData* sheet, uint32_t first);
  uint16_t Destroy(GUIData* sheet);
  uint16_t ConfigToSettings(GUIData* sheet);
  uint16_t SettingsToConfig(GUIData* sheet);

  int32_t IsLoaded() const { return module_ || builtIn_ || own_ ? 1 : 0; }
  uint32_t GetInterfaceVersion() const { return version_; }
  const RWWString& GetName() const { return name_; }
  HMODULE GetModule() const { return module_; }
  GExtensionUIManager* GetBuiltIn() const { return builtIn_; }

 private:
  RWWString name_;
  HMODULE module_ = nullptr;
  uint32_t version_ = 0;
  GExtensionUIManager* builtIn_ = nullptr;
  bool own_ = false;
  VersionFn interfaceVersion_ = nullptr;
  InitializeFn initialize_ = nullptr;
  PageFn destroy_ = nullptr;
  PageFn configToSettings_ = nullptr;
  PageFn settingsToConfig_ = nullptr;
};

// The user-interface side's services (the user-interface libraries export
// them as ZKDrv_QueryInterface, ZKDrv_UIGetValue, ZKDrv_UIGetExtSettings and
// ZKDrv_UISetExtSettings).
namespace zkext {
uint16_t UIQueryInterface(uint32_t version, ZKDrvServices* table);
uint16_t UIGetValue(uint32_t valueId, uint16_t* out, void* manager);
uint16_t UIGetExtSettings(void* buffer, uint32_t length, const char* name, void* manager);
uint16_t UISetExtSettings(const void* data, uint32_t length, const char* name, void* manager);
}  // namespace zkext
