// GExtensionManager: the driver side of driver extensions. Every driver-
// services object has one. It registers and unregisters extension modules
// (their records live in group 368, their settings blocks in group 367 of
// the services' current settings, their trays and bins in the printer's
// paper path), loads the registered driver modules for each document, calls
// them at the document and page boundaries and turns the data they hand
// back into commands. The extensions call back through the ZKDrv_* services
// (extvalue.h, zkext.h) with the manager as their manager argument.
#pragma once

#include <array>
#include <cstdint>

#include "rw/cstring.h"
#include "rw/wstring.h"
#include "services/zkext.h"

class GCommand;
class GDriverServices;
class GDynamicLibrary;
class GPeripheral;
class MPersistentObject;

// What the services and the value getters reach through the manager.
struct GExtensionHostRecord {
  GDriverServices* owner = nullptr;
  MPersistentObject* settings = nullptr;  // the owner's current settings
  GCommand* command = nullptr;            // the command being processed
  GPeripheral* generator = nullptr;       // the printer's back end
  std::array<const ZKExtInfo*, 4> info{};
  std::array<RWCString, 4> blocks;
  uint16_t count = 0;
};

// The two command classes the manager answers with come from the job
// stream, which registers their makers (the layer below names none of its
// classes). The pass-through maker answers a command that owns a copy of
// the bytes, or null.
struct GExtensionCommandMakers {
  GCommand* (*composite)();
  GCommand* (*passThrough)(const uint8_t* data, uint16_t length, uint16_t language);
};
struct GExtensionCommandRegistration {
  explicit GExtensionCommandRegistration(const GExtensionCommandMakers& makers);
};

class GExtensionManager {
 public:
  static constexpr uint32_t kSlots = 4;
  // Keys of the registration records and settings blocks.
  static constexpr uint32_t kRegistrationGroup = 368;
  static constexpr uint32_t kRegistrationList = 987;
  static constexpr uint32_t kSettingsGroup = 367;
  static constexpr uint32_t kSettingsList = 997;
  static constexpr uint32_t kSlotKey = 995;
  static constexpr uint32_t kFlagsKey = 996;
  static constexpr uint32_t kBlockKey = 998;
  static constexpr int16_t kPlaceholderSlot = 100;
  // Keys of the composites that carry document data in a command's state.
  static constexpr uint32_t kDocumentData = 985;
  static constexpr uint32_t kDocumentData2 = 986;
  // Bounds of what an extension's tray and bin lists may hold.
  static constexpr uint16_t kMaxGroups = 16;
  static constexpr uint16_t kMaxEntries = 64;

  // Without an owner there is no host record (the value services answer 1).
  GExtensionManager();
  explicit GExtensionManager(GDriverServices* owner);
  GExtensionManager(const GExtensionManager&) = delete;
  GExtensionManager& operator=(const GExtensionManager&) = delete;
  // Ends a document still open (Terminate) and unloads its modules.
  ~GExtensionManager();

  // Registration results are the ZKEXT_* codes. Either everything of a
  // registration is kept (records, settings block, trays and bins, saved in
  // the printer's data) or nothing is.
  uint16_t RegisterExtension(const RWWString& moduleName);
  uint16_t UnregisterExtension(const RWWString& moduleName);
  // Adds (removes) the trays and bins an extension hands out to (from) the
  // printer's paper path and its maps, and saves them.
  uint16_t MergeExtensionMaps(const ZKExtTable0& table, uint32_t flags);
  uint16_t RemoveExtensionMaps(const ZKExtTable0& table, uint32_t flags);

  // Document start: loads the registered driver modules, initialises them
  // and adds their document data to the command's state (985, 986).
  void CollectValues(GCommand* documentStart);
  // Document end: the last document data, Terminate, everything unloaded.
  void NotifyCommand(GCommand* documentEnd);
  // Page boundaries: the command followed (MakeCommands) or preceded
  // (MakeCommandsForPage) by the extensions' data as pass-through commands,
  // in a new command composite; the command itself when nobody answered.
  // second chooses the second event set.
  // Without extensions the command passes straight through.
  GCommand* MakeCommands(GCommand* command, int32_t second) {
    if (count_ == 0) return Unchanged(command);
    return MakeCommandsWith(command, second ? ZKEXT_EVENT_AFTER_PAGE_COMMAND2 : ZKEXT_EVENT_AFTER_PAGE_COMMAND,
                            false);
  }
  GCommand* MakeCommandsForPage(GCommand* command, int32_t second) {
    if (count_ == 0) return Unchanged(command);
    return MakeCommandsWith(command, second ? ZKEXT_EVENT_BEFORE_PAGE_COMMAND2 : ZKEXT_EVENT_BEFORE_PAGE_COMMAND,
                            true);
  }

  // Null without an owner.
  GExtensionHostRecord* GetHostRecord() { return host_; }
  // The value getters over a settings tree (the user-interface side).
  uint16_t GetValueForSettings(uint32_t valueId, uint16_t* out, MPersistentObject* settings);

  // Group 368 of the owner's current settings, or null.
  MPersistentObject* FindRegistrationGroup();
  uint16_t GetCount() const { return count_; }
  uint32_t GetEventMask(uint32_t slot) const { return slot < kSlots ? masks_[slot] : 0; }
  bool IsSlotLoaded(uint32_t slot) const;

  // The printer-language kind of the owner's back end (ZKEXT_LANGUAGE_*).
  static uint32_t LanguageKind(const GPeripheral* generator);

 private:
  struct Registration;
  uint16_t Prepare(const RWWString& moduleName, Registration& r);
  uint16_t AddRecords(Registration& r);
  uint16_t RemoveRecords(Registration& r);
  void SendDocumentEvent(GCommand* command, uint32_t bit, uint32_t key);
  GCommand* MakeCommandsWith(GCommand* command, uint32_t bit, bool before);
  GCommand* Unchanged(GCommand* command) {
    if (host_) host_->command = command;
    return command;
  }
  // Terminates what is initialised, frees tables and info, unloads.
  void ReleaseDocument();

  std::array<ZKExtInfo*, kSlots> info_{};
  std::array<ZKExtTable2, kSlots> tables_{};
  std::array<GDynamicLibrary*, kSlots> modules_{};
  std::array<uint32_t, kSlots> masks_{};
  std::array<bool, kSlots> initialized_{};
  GDriverServices* owner_ = nullptr;
  ZKDrvQueryInterfaceFn queryInterface_ = nullptr;
  uint16_t count_ = 0;
  GExtensionHostRecord* host_ = nullptr;
};

// The module directory, a separator and the name (empty without services).
RWWString ExtensionModulePath(const RWWString& name);

// The info record of a registration record (each text cut to its field).
void FillExtensionInfo(const MPersistentObject* record, ZKExtInfo& info);
// The slot index (995) of a record, or -1 without one.
int32_t ExtensionSlotOf(const MPersistentObject* record);
// The registered extensions of a settings tree: an info record (made when
// the slot has none) for each record of list 987 in group 368 whose slot
// index lies from 0 to 3, and the settings block of each record of list
// 997 in group 367. Answers the number of slots filled.
uint16_t ReadExtensionRegistrations(MPersistentObject* settings, std::array<ZKExtInfo*, 4>& info,
                                    std::array<RWCString, 4>& blocks);

// The driver-side services (the rendering libraries export them as
// ZKDrv_QueryInterface, ZKDrv_GetValue, ZKDrv_GetExtSettings and
// ZKDrv_SetExtSettings).
namespace zkext {
// Whether extension modules are loaded at all: true here (defined weak);
// the kernel-mode library answers false (kmode/zkgr2_extension_exports.cpp),
// and then a document has no extensions, and registration, unregistration
// and the paper-path exchanges do nothing and answer 1.
bool LoadsExtensionModules();
// Version 50 fills table with services; any other answers 5.
uint16_t FillServices(uint32_t version, ZKDrvServices* table, const ZKDrvServices& services);
uint16_t DriverQueryInterface(uint32_t version, ZKDrvServices* table);
uint16_t GetValue(uint32_t valueId, uint16_t* out, void* manager);
uint16_t GetExtSettings(void* buffer, uint32_t length, const char* name, void* manager);
uint16_t SetExtSettings(const void* data, uint32_t length, const char* name, void* manager);
// The copy rule of both GetExtSettings: the block of the last extension
// named name among info, copied into buffer.
uint16_t CopyExtSettings(void* buffer, uint32_t length, const char* name,
                         const std::array<const ZKExtInfo*, 4>& info,
                         const std::array<RWCString, 4>& blocks);
}  // namespace zkext
