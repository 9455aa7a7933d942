/*
 * Binds a property-sheet page extension by name and lets driver extensions contribute pages of
 * their own. A GUIExtension forwards the page calls to one of three targets: the built-in manager,
 * functions registered by the linked library, or a loaded module. The built-in manager works in
 * two passes over the same sheet record: a call without a page array loads the modules and counts,
 * and a later call with one fills it from the tables the first pass kept. Extension pages call
 * back through the zkext functions, which reach the sheet through the manager pointer they were
 * handed.
 */
#include "services/uiext.h"

#include <cstring>
#include <vector>

#include "config/valattr.h"
#include "persist/pobject.h"
#include "platform/win/module.h"
#include "services/drvsrvcs.h"
#include "services/extmgr.h"
#include "services/svctree.h"

using zksvc::ChildOf;
using zksvc::ForEachChild;

// ------------------------------------------------------------ GUIExtension

namespace {

struct OwnPageSet {
  std::vector<RWCString> names;  // upper case
  GUIExtension::OwnPages functions;
};

// A function-local static is built on first use, so registering names works even from another
// source's static initialiser.
OwnPageSet& Own() {
  static OwnPageSet own;
  return own;
}

// Both sides of the own-name comparison pass through here, which makes that match ignore case.
RWCString UpperName(const RWWString& name) {
  RWCString text = name.ToMultibyte();
  text.ToUpper();
  return text;
}

}  // namespace

// Replaces the earlier registration as a whole. Extensions already bound keep the function
// pointers they copied in Load.
void GUIExtension::SetOwnPages(std::initializer_list<const char*> names, const OwnPages& functions) {
  Own().names.clear();
  for (const char* name : names) Own().names.push_back(UpperName(RWWString::FromMultibyte(name)));
  Own().functions = functions;
}

GUIExtension::GUIExtension(const RWWString& name) { Load(name); }

GUIExtension::~GUIExtension() { Unload(); }

// Leaves name_ alone, so after a failed Load GetName still tells what was asked for.
void GUIExtension::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  own_ = false;
  delete builtIn_;
  builtIn_ = nullptr;
  version_ = 0;
  interfaceVersion_ = nullptr;
  initialize_ = nullptr;
  destroy_ = nullptr;
  configToSettings_ = nullptr;
  settingsToConfig_ = nullptr;
}

// Tries the built-in name first (case matters there), then the library's own names, then a module.
// A binding counts only with interface version 2 and all four page functions present; otherwise
// everything is undone and the answer is 0.
int32_t GUIExtension::Load(const RWWString& name) {
  Unload();
  name_ = name;
  if (name.ToMultibyte() == RWCString(kBuiltInName)) {
    builtIn_ = new GExtensionUIManager;
    return 1;
  }
  const OwnPageSet& own = Own();
  for (const RWCString& ownName : own.names) {
    if (ownName != UpperName(name) || !own.functions.version) continue;
    version_ = own.functions.version();
    // Another version ends the search of own names, and the name is then tried as a module.
    if (version_ != kInterfaceVersion) break;
    own_ = true;
    interfaceVersion_ = own.functions.version;
    initialize_ = own.functions.initialize;
    destroy_ = own.functions.destroy;
    configToSettings_ = own.functions.configToSettings;
    settingsToConfig_ = own.functions.settingsToConfig;
    if (initialize_ && destroy_ && configToSettings_ && settingsToConfig_) return 1;
    break;
  }
  // Both tries go through the platform loader, which takes names only
  // inside the module directory.
  if (name.Length() > 0) {
    module_ = LoadLibraryW(name.Data());
    if (!module_) {
      const RWWString path = ExtensionModulePath(name);
      if (path.Length() > 0) module_ = LoadLibraryW(path.Data());
    }
  }
  if (module_) {
    interfaceVersion_ = reinterpret_cast<VersionFn>(GetProcAddress(module_, "UI_INTERFACEVERSION"));
    version_ = interfaceVersion_ ? interfaceVersion_() : 0;
    // The other exports are looked up only once the version matches, since their signatures belong
    // to that version.
    if (version_ == kInterfaceVersion) {
      initialize_ = reinterpret_cast<InitializeFn>(GetProcAddress(module_, "UI_INITIALIZE"));
      destroy_ = reinterpret_cast<PageFn>(GetProcAddress(module_, "UI_DESTROY"));
      configToSettings_ = reinterpret_cast<PageFn>(GetProcAddress(module_, "UI_CONFIGTOSETTINGS"));
      settingsToConfig_ = reinterpret_cast<PageFn>(GetProcAddress(module_, "UI_SETTINGSTOCONFIG"));
      if (initialize_ && destroy_ && configToSettings_ && settingsToConfig_) return 1;
    }
  }
  Unload();
  return 0;
}

uint16_t GUIExtension::Initialize(GUIData* sheet, uint32_t first) {
  if (builtIn_) return builtIn_->Initialize(sheet, first);
  return initialize_ ? initialize_(sheet, first) : 0;
}

uint16_t GUIExtension::Destroy(GUIData* sheet) {
  if (builtIn_) return builtIn_->Destroy(sheet);
  return destroy_ ? destroy_(sheet) : 0;
}

// The built-in manager has no part in this call: Load leaves the pointer null for it, so the
// answer is 0.
uint16_t GUIExtension::ConfigToSettings(GUIData* sheet) {
  return configToSettings_ ? configToSettings_(sheet) : 0;
}

uint16_t GUIExtension::SettingsToConfig(GUIData* sheet) {
  return settingsToConfig_ ? settingsToConfig_(sheet) : 0;
}

// ------------------------------------------------------------ GExtensionUIManager

GExtensionUIManager::GExtensionUIManager() : queryInterface_(&zkext::UIQueryInterface) {}

GExtensionUIManager::~GExtensionUIManager() { Clear(); }

// The tables hold addresses inside the modules, so they are emptied along with FreeLibrary.
// host_.info only borrows the records that info_ owns and must be nulled when those are deleted.
void GExtensionUIManager::Clear() {
  for (uint32_t i = 0; i < kSlots; ++i) {
    tables_[i] = ZKExtTable1{};
    delete info_[i];
    info_[i] = nullptr;
    if (modules_[i]) FreeLibrary(modules_[i]);
    modules_[i] = nullptr;
    host_.info[i] = nullptr;
    host_.blocks[i] = RWCString();
  }
  count_ = 0;
  host_.count = 0;
}

uint16_t GExtensionUIManager::Initialize(GUIData* sheet, uint32_t code) {
  host_.sheet = sheet;
  // Only sheets with document pages and no device pages go on: pageKinds 1 passes, while 4 or 5
  // (device bit set) answers 0.
  if (!sheet || (sheet->pageKinds & GUIData::kDevicePages) ||
      (sheet->pageKinds & GUIData::kDocumentPages) == 0) {
    return 0;
  }
  uint32_t total = 0;
  if (!sheet->pages) {
    // Drops the modules and records of an earlier count, which would otherwise leak when the slots
    // are filled again.
    Clear();
    count_ = ReadExtensionRegistrations(sheet->documentSettings, info_, host_.blocks);
    host_.count = count_;
    for (uint32_t i = 0; i < kSlots; ++i) {
      host_.info[i] = info_[i];
      if (!info_[i] || (info_[i]->flags & ZKEXT_HAS_UI_MODULE) == 0) continue;
      const RWWString path = ExtensionModulePath(RWWString::FromMultibyte(info_[i]->uiModule));
      modules_[i] = path.Length() > 0 ? LoadLibraryW(path.Data()) : nullptr;
      auto query = reinterpret_cast<ZKExtQueryInterfaceFn>(
          modules_[i] ? GetProcAddress(modules_[i], "ZKExt_QueryInterface") : nullptr);
      // A failed query may have written part of the table, so it is reset; later passes test the
      // pointers to decide whether the slot takes part.
      if (!query || query(1, &tables_[i]) != 0) tables_[i] = ZKExtTable1{};
      uint16_t n = 0;
      // Null pages asks for the count alone. An extension that fails or reports more than 32 pages
      // adds nothing, and the placing pass skips it by the same test.
      if (tables_[i].GetPages && tables_[i].GetPages(&n, nullptr, nullptr, this) == 0 &&
          n <= kMaxPages) {
        total += n;
      }
    }
    return static_cast<uint16_t>(total);
  }

  uint32_t placed = code & 0xFFFF;
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (!info_[i] || (info_[i]->flags & ZKEXT_HAS_UI_MODULE) == 0 || !tables_[i].GetPages) continue;
    uint16_t n = 0;
    if (tables_[i].GetPages(&n, nullptr, nullptr, this) != 0 || n > kMaxPages) continue;
    std::vector<ZKExtPageDescriptor> descriptors(n);
    uint16_t given = n;
    const uint16_t result = tables_[i].GetPages(&given, descriptors.data(), queryInterface_, this);
    // Adds the counted n before looking at the result, so the answer follows the count and not the
    // number of pages placed.
    total += n;
    if (result != 0) continue;
    // An extension may hand back fewer pages than it counted, never more.
    const uint32_t count = given < n ? given : n;
    for (uint32_t j = 0; j < count; ++j) {
      // Skips leading descriptors until the rest fit. With pageCount 5, placed 3 and count 3, j=0
      // gives 3+3=6 and is skipped; j=1 gives 3+2=5 and fills index 3, and j=2 fills index 4.
      if (placed + (count - j) > sheet->pageCount) continue;
      PROPSHEETPAGEW& page = sheet->pages[placed++];
      page.dwFlags |= descriptors[j].flags;
      page.hInstance = modules_[i];
      page.pszTemplate = static_cast<LPCWSTR>(descriptors[j].dialogTemplate);
      page.pfnDlgProc = reinterpret_cast<DLGPROC>(descriptors[j].procedure);
    }
  }
  return static_cast<uint16_t>(total);
}

uint16_t GExtensionUIManager::Destroy(GUIData*) {
  uint16_t answer = 1;
  for (uint32_t i = 0; i < kSlots; ++i) {
    // Release runs code inside the extension's module, so every slot is released before Clear
    // unloads them.
    if (tables_[i].Release) answer = tables_[i].Release(this);
  }
  Clear();
  return answer;
}

// ------------------------------------------------------------ services

namespace zkext {

uint16_t UIQueryInterface(uint32_t version, ZKDrvServices* table) {
  return FillServices(version, table, ZKDrvServices{&UIGetValue, &UIGetExtSettings, &UISetExtSettings});
}

// The manager is the pointer Initialize passed to GetPages. The value is worked out from the
// sheet's current documentSettings, looked up at each call because that pointer may be replaced.
uint16_t UIGetValue(uint32_t valueId, uint16_t* out, void* manager) {
  auto* ui = static_cast<GExtensionUIManager*>(manager);
  if (!ui) return ZKEXT_MISSING;
  GUIData* sheet = ui->GetHostRecord()->sheet;
  GDriverServices* driver = sheet ? sheet->services : nullptr;
  GExtensionManager* extensions = driver ? driver->GetExtensionManager() : nullptr;
  if (!out || !sheet || !sheet->documentSettings || !extensions) return ZKEXT_MISSING;
  return extensions->GetValueForSettings(valueId, out, sheet->documentSettings);
}

// Reads the manager's copies of the blocks, not the settings tree; UISetExtSettings keeps the two
// in step.
uint16_t UIGetExtSettings(void* buffer, uint32_t length, const char* name, void* manager) {
  auto* ui = static_cast<GExtensionUIManager*>(manager);
  if (!ui) return ZKEXT_MISSING;
  const GExtensionUIHostRecord& host = *ui->GetHostRecord();
  return CopyExtSettings(buffer, length, name, host.info, host.blocks);
}

uint16_t UISetExtSettings(const void* data, uint32_t length, const char* name, void* manager) {
  auto* ui = static_cast<GExtensionUIManager*>(manager);
  if (!ui) return ZKEXT_MISSING;
  if (length > ZKEXT_MAX_SETTINGS) return ZKEXT_BLOCK_TOO_LONG;
  if (!name || (!data && length > 0)) return ZKEXT_MISSING;
  GExtensionUIHostRecord& host = *ui->GetHostRecord();
  int32_t slot = GExtensionManager::kPlaceholderSlot;
  for (uint32_t i = 0; i < GExtensionUIManager::kSlots; ++i) {
    // The bound of the 40-byte field keeps the comparison inside the record even when a name fills
    // it without a terminator.
    if (host.info[i] && std::strncmp(host.info[i]->name, name, sizeof host.info[i]->name) == 0) {
      slot = static_cast<int32_t>(i);
    }
  }
  // An extension the sheet does not know has no block to change (a stored
  // placeholder record carries the slot index it would get).
  if (slot == GExtensionManager::kPlaceholderSlot) return ZKEXT_MISSING;
  MPersistentObject* settings = host.sheet ? host.sheet->documentSettings : nullptr;
  MPersistentObject* group = settings ? settings->FindByKey(GExtensionManager::kSettingsGroup) : nullptr;
  const RWCString bytes = data ? RWCString(static_cast<const char*>(data), length) : RWCString();
  bool matched = false;
  // Goes on after a match, so every record with this slot gets the new block.
  ForEachChild(group ? group->FindByKey(GExtensionManager::kSettingsList) : nullptr,
               [&](MPersistentObject* record) {
                 if (ExtensionSlotOf(record) != slot) return true;
                 if (auto* block = ChildOf<GStringAttribute>(record, GExtensionManager::kBlockKey)) {
                   block->SetValue(bytes);
                   matched = true;
                 }
                 return true;
               });
  if (!matched) return ZKEXT_MISSING;
  // The copy changes only after the tree took the block, so a later UIGetExtSettings reads the new
  // bytes and a failed set leaves the old ones.
  if (slot >= 0 && slot < static_cast<int32_t>(GExtensionUIManager::kSlots)) host.blocks[slot] = bytes;
  return ZKEXT_OK;
}

}  // namespace zkext
