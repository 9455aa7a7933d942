// Page extensions of the property sheets: GUIExtension binds one module
// that exports the UI_* page interface by name and forwards the five page
// calls to it; the name "GExtensionUIManager" binds the built-in
// GExtensionUIManager instead, which asks the user-interface modules of the
// registered driver extensions for their pages. The ZKDrv_UI* services are
// what such an extension page calls back into the driver.
#pragma once

#include <array>
#include <cstdint>

#include "platform/win/wintypes.h"
#include "rw/cstring.h"
#include "rw/wstring.h"
#include "services/zkext.h"

class GDriverServices;
class MPersistentObject;

// A property page as the property-sheet host shows it.
struct GPropertyPage {
  uint32_t flags = 0;
  HMODULE instance = nullptr;
  const void* dialogTemplate = nullptr;
  ZKExtDialogProc procedure = nullptr;
};

// What the property-sheet host hands the page extensions; of it the
// extension code reads the user-interface driver object, the document
// settings, the page kinds, the page limit and the page array.
struct GUIData {
  // Page kinds.
  static constexpr uint32_t kDocumentPages = 0x3;
  static constexpr uint32_t kDevicePages = 0x4;

  uint32_t size = sizeof(GUIData);
  GDriverServices* driver = nullptr;
  MPersistentObject* documentSettings = nullptr;
  uint32_t pageKinds = 0;
  uint32_t pageLimit = 0;
  GPropertyPage* pages = nullptr;  // null while pages are only counted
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
  // counts their pages. With one: places the pages from index first on,
  // within the sheet's page limit. Answers the number of pages.
  uint16_t Initialize(GUIData* sheet, uint32_t first);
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

  // 1 when a module with the whole interface, or the built-in, is bound.
  int32_t Load(const RWWString& name);
  void Unload();
  uint16_t Initialize(GUIData* sheet, uint32_t first);
  uint16_t Destroy(GUIData* sheet);
  uint16_t ConfigToSettings(GUIData* sheet);
  uint16_t SettingsToConfig(GUIData* sheet);

  int32_t IsLoaded() const { return module_ || builtIn_ ? 1 : 0; }
  uint32_t GetInterfaceVersion() const { return version_; }
  const RWWString& GetName() const { return name_; }
  HMODULE GetModule() const { return module_; }
  GExtensionUIManager* GetBuiltIn() const { return builtIn_; }

 private:
  RWWString name_;
  HMODULE module_ = nullptr;
  uint32_t version_ = 0;
  GExtensionUIManager* builtIn_ = nullptr;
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
