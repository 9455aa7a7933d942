/*
 * Keeps printer extension modules registered in the current settings and brings them into play
 * while a document is made. Registration loads a module, checks its info, builds changed copies of
 * the stored lists, merges its trays and bins into the paper path objects, and commits the copies
 * last; unregistration runs the same path in reverse. For a document, CollectValues reads the
 * registrations into four slots, loads the modules and sends the start events, MakeCommandsWith
 * puts module data around commands, and NotifyCommand sends the end events and unloads. The
 * extension tables, masks, modules and info records share the slot number as their index.
 */
#include "services/extmgr.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "config/attrcomp.h"
#include "config/command.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/paperdev.h"
#include "config/periph.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/dynlib.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"
#include "persist/resmap.h"
#include "platform/win/module.h"
#include "services/drvsrvcs.h"
#include "services/extvalue.h"
#include "services/osfactry.h"
#include "services/svctree.h"

using zksvc::ChildOf;
using zksvc::Drop;
using zksvc::ForEachChild;
using zksvc::ValueOf;

namespace {

// A function-local static is built on first use, so a registration object constructed during
// static start-up in another source file finds it ready. Until then both makers are null, and
// MakeCommandsWith returns commands as they came.
GExtensionCommandMakers& Makers() {
  static GExtensionCommandMakers makers{nullptr, nullptr};
  return makers;
}

// An object nobody else holds, deleted at the end of the scope unless
// released.
struct Dropper {
  void operator()(MPersistentObject* object) const { Drop(object); }
};
using Owned = std::unique_ptr<MPersistentObject, Dropper>;

// The text of a field, at most its size less the terminator.
template <size_t N>
RWCString FieldText(const char (&field)[N]) {
  // The limit of N - 1 keeps the read inside a field that has no terminator: an 8 byte field
  // filled to the end gives 7 characters.
  return RWCString(field, static_cast<uint32_t>(strnlen(field, N - 1)));
}

// Cuts the text to N - 1 bytes and clears the rest, so the field ends in a zero and holds no
// leftover bytes. A 40 character text in a 32 byte field keeps 31 characters and one zero.
template <size_t N>
void SetField(char (&field)[N], const RWCString& text) {
  const size_t n = std::min<size_t>(text.Length(), N - 1);
  std::memcpy(field, text.Data(), n);
  std::memset(field + n, 0, N - n);
}

// Every text of an info record terminated inside its field.
void TerminateFields(ZKExtInfo& info) {
  // The info is filled in by module code, which may use a field to its last byte. The last byte is
  // given up here so that later string reads stop inside the field.
  info.aboutText[sizeof info.aboutText - 1] = 0;
  info.name[sizeof info.name - 1] = 0;
  info.nameSuffix[sizeof info.nameSuffix - 1] = 0;
  info.uiModule[sizeof info.uiModule - 1] = 0;
  info.driverModule[sizeof info.driverModule - 1] = 0;
  info.supportText[sizeof info.supportText - 1] = 0;
  info.fourthLine[sizeof info.fourthLine - 1] = 0;
}

// A narrow text an extension hands out, cut at a sane length.
RWCString ExtensionText(const char* text) {
  // A null text counts as an empty one. The scan stops after 255 bytes, so a text without a
  // terminator is not followed further.
  if (!text) return RWCString();
  return RWCString(text, static_cast<uint32_t>(strnlen(text, 255)));
}

// The pointer refers to the string inside the record, so it must not be used after the record is
// changed or deleted. Null means that the record has no such text, which differs from an empty
// text.
const RWCString* TextOf(const MPersistentObject* record, uint32_t key) {
  const GStringAttribute* text = ChildOf<GStringAttribute>(record, key);
  return text ? &text->GetValue() : nullptr;
}

// A list counts as a placeholder when it holds exactly one record and that record has the reserved
// slot number. WorkingList then treats it as empty, so the first real registration does not sit
// beside it.
bool IsPlaceholder(MPersistentObject* list) {
  if (!list || list->GetChildCount() != 1) return false;
  bool placeholder = false;
  ForEachChild(list, [&](MPersistentObject* record) {
    placeholder = ExtensionSlotOf(record) == GExtensionManager::kPlaceholderSlot;
    return false;
  });
  return placeholder;
}

// A working copy of the list under key in group (a new empty list for a
// missing one or a placeholder), and the number of records it holds.
Owned WorkingList(MPersistentObject* group, uint32_t key, uint32_t& count) {
  MPersistentObject* list = group ? group->FindByKey(key) : nullptr;
  count = 0;
  // The count stays 0 here, so a placeholder does not use up a slot and the first record added
  // gets slot 0.
  if (!list || !list->IsComposite() || IsPlaceholder(list)) return Owned(new GAttributeComposite(key));
  count = list->GetChildCount();
  // Changes go to a deep copy. A registration that fails half way just lets the copy go, and the
  // stored list stays as it was.
  return Owned(list->DeepCopy());
}

// Puts the working list into group in place of the list it copies.
void CommitList(MPersistentObject* group, Owned list) {
  if (!group) return;
  // A result of 0 means there was no list to replace, and the new one is handed over to the group.
  // After a replacement this function still owns its working list and deletes it on return.
  if (group->ReplaceByKey(list->GetKey(), list.get()) == 0) group->Add(list.release());
}

// Keeps the working lists of a registration; the registrations are saved
// with the printer so that they outlive the process.
void Commit(GDriverServices* owner, MPersistentObject* registrationGroup, Owned records,
            MPersistentObject* blockGroup, Owned blocks) {
  // The save needs the NT services class; with another owner the new list is kept in the group
  // without being saved here.
  if (registrationGroup && records) {
    CommitList(registrationGroup, std::move(records));
    if (auto* spooler = dynamic_cast<GDriverServicesNT*>(owner)) spooler->SaveSettingsGroup(registrationGroup);
  }
  // Blocks are null when the extension gave no settings or there was no room for them; the stored
  // block list is then left alone.
  if (blocks) CommitList(blockGroup, std::move(blocks));
}

// Removes the record with the slot index k from list and moves every
// later slot down by one; false when none had it.
bool RemoveSlot(MPersistentObject* list, int32_t k) {
  // Finds first and removes after the walk, so the list does not change under ForEachChild. The
  // second walk closes the gap: with slots 0, 1, 2, 3 and k = 1, the old 2 and 3 become 1 and 2.
  // AddRecords relies on this, because it takes the record count as the next free slot.
  MPersistentObject* found = nullptr;
  ForEachChild(list, [&](MPersistentObject* record) {
    if (ExtensionSlotOf(record) == k) found = record;
    return found == nullptr;
  });
  if (!found) return false;
  Drop(list->Remove(found));
  ForEachChild(list, [&](MPersistentObject* record) {
    const int32_t slot = ExtensionSlotOf(record);
    if (slot > k) {
      if (auto* value = ChildOf<GValueAttribute>(record, GExtensionManager::kSlotKey)) {
        value->SetValue(static_cast<int16_t>(slot - 1));
      }
    }
    return true;
  });
  return true;
}

// ------------------------------------------------------------ tray and bin lists

struct ListEntry {
  RWCString name;
  // The number as the extension gives it, counted from 0. The merge and the removal add a base to
  // it to get the real ids.
  uint16_t number = 0;
  uint16_t code = 0;   // trays: the printer-language code
  RWCString pjlText;   // bins
};
struct ListGroup {
  RWCString name;
  std::vector<ListEntry> entries;
};

using ListFunction = uint16_t (*)(const void**, uint16_t*, uint32_t);

// The groups of a tray or bin list; false (no groups) when the function is
// missing or fails, or the list is malformed or too long.
bool ReadGroups(ListFunction get, uint32_t kind, bool bins, std::vector<ListGroup>& groups) {
  // The list is one packed run of bytes: a group header, then as many entries as the header says,
  // then the next header. The position moves on by the size of what was read, so the structures
  // must match the module's layout exactly.
  groups.clear();
  if (!get) return false;
  const void* list = nullptr;
  uint16_t count = 0;
  if (get(&list, &count, kind) != 0) return false;
  // The group count is checked before a byte is read. A count of 0 is valid even with a null list
  // and gives success with no groups.
  if (count > GExtensionManager::kMaxGroups || (count > 0 && !list)) return false;
  const auto* at = static_cast<const uint8_t*>(list);
  for (uint16_t g = 0; g < count; ++g) {
    ZKExtGroupHeader header;
    // Copying the bytes out works at whatever alignment the header has in the packed list.
    std::memcpy(&header, at, sizeof header);
    at += sizeof header;
    // One oversized group rejects the whole list. The groups already read are cleared too, so a
    // caller does not merge half a list.
    if (header.count > GExtensionManager::kMaxEntries) {
      groups.clear();
      return false;
    }
    ListGroup group;
    group.name = ExtensionText(header.name);
    for (uint16_t e = 0; e < header.count; ++e) {
      ListEntry entry;
      // Tray and bin entries are different structures, so the kind picks both the fields and the
      // step to the next entry.
      if (bins) {
        ZKExtBinEntry bin;
        std::memcpy(&bin, at, sizeof bin);
        at += sizeof bin;
        entry.name = ExtensionText(bin.name);
        entry.number = bin.number;
        entry.pjlText = ExtensionText(bin.pjlText);
      } else {
        ZKExtTrayEntry tray;
        std::memcpy(&tray, at, sizeof tray);
        at += sizeof tray;
        entry.name = ExtensionText(tray.name);
        entry.number = tray.number;
        entry.code = tray.languageCode;
      }
      group.entries.push_back(entry);
    }
    groups.push_back(std::move(group));
  }
  return true;
}

// Highest entry numbers that give a tray, a bin and a PJL bin.
constexpr uint32_t kTrayBase = 28, kTrayLast = 47;
// A base plus an entry number gives the id, and the last value is the highest id taken. Bin
// entries 0 to 29 thus become 41 to 70, and tray entries 0 to 19 become 28 to 47.
constexpr uint32_t kBinBase = 41, kBinLast = 70;
// PJL numbers cover the same bin entries, 0 to 29, as 30 to 59.
constexpr uint32_t kPjlBase = 30, kPjlLast = 59;
// Tray entry 5 gets the mapping id 10555 and the mapped value 289.
constexpr uint32_t kTrayMappingBase = 10550, kTrayMappedBase = 284;
constexpr uint32_t kTrayKey = 82, kBinKey = 91;
constexpr uint32_t kPdlTrayMapKey = 85, kPjlBinMapKey = 93;
constexpr uint32_t kInputNameKey = 315, kOutputNameKey = 316;

// Load and Save use the same names. A changed name would leave the objects already stored under
// the old one unread.
const RWWString kBinPoolName(u"DEKBinPool");
const RWWString kTrayMapName(u"DEKOSTrayMap");
const RWWString kPdlTrayMapName(u"DEKPDLTrayMap");
const RWWString kPjlBinMapName(u"DEKPJLBinMap");

// The stored object of the name, else a copy of the live one (or null).
Owned StoredOrCopy(GDriverServices* owner, const RWWString& name, RWClassID kind,
                   const MPersistentObject* live) {
  // The stored object comes first, so a change builds on earlier ones. The caller owns the result
  // in both cases and may change it without touching the live object. The kind is asked for
  // because the merge casts the results with static_cast.
  GOSFactory* factory = GetOSFactory();
  if (MPersistentObject* stored = factory ? factory->RestoreObjectOfKind(owner, name, kind) : nullptr) {
    return Owned(stored);
  }
  return Owned(live && live->IsKindOf(kind) ? live->DeepCopy() : nullptr);
}

// The paper path objects an extension changes, worked on as copies and
// kept only when the whole change succeeds.
struct PaperPath {
  // After Load the pool is not null. The maps may be null, either because their side was not asked
  // for or because neither a stored nor a live one was found.
  Owned pool;
  Owned trayMap;
  Owned pdlTrayMap;
  Owned pjlBinMap;

  // The extension's tray and bin groups (flags 1 and 2), and the objects
  // they change; false when it hands out neither.
  bool Read(GDriverServices* owner, const ZKExtTable0& table, uint32_t flags,
            std::vector<ListGroup>& trayGroups, std::vector<ListGroup>& binGroups, bool& trays,
            bool& bins) {
    // Without an owner the answer is false, so the callers may use owner_ freely once this has
    // returned true.
    if (!owner) return false;
    const uint32_t kind = GExtensionManager::LanguageKind(owner->GetPDLGenerator());
    // A side counts when its flag is set and its list could be read. A function that fails is
    // treated like an extension without trays, not as an error.
    trays = (flags & ZKEXT_HAS_TRAYS) && ReadGroups(table.GetTrays, kind, false, trayGroups);
    bins = (flags & ZKEXT_HAS_BINS) && ReadGroups(table.GetBins, kind, true, binGroups);
    if (!trays && !bins) return false;
    Load(owner, trays, bins);
    return true;
  }

  void Load(GDriverServices* owner, bool trays, bool bins) {
    pool = StoredOrCopy(owner, kBinPoolName, GAttributeComposite::kClassId,
                        owner->GetPaperHandlingUnits());
    // With neither a stored nor a live pool the devices go into a new empty one.
    if (!pool) pool.reset(new GAttributeComposite(GDriverServices::kPaperUnitsKey));
    if (trays) {
      trayMap = StoredOrCopy(owner, kTrayMapName, GResourceMappingList::kClassId,
                             owner->GetTrayMapping());
      // The two tray maps have different sources: the resource mapping comes from the services
      // themselves, the printer-language map from the back end configuration.
      GConfiguration* backEnd = owner->GetMemberConfiguration(GDriverServices::kBackEndKey);
      pdlTrayMap = StoredOrCopy(owner, kPdlTrayMapName, MAssociationList::kClassId,
                                backEnd ? backEnd->FindByKey(kPdlTrayMapKey) : nullptr);
    }
    if (bins) {
      GConfiguration* pjl = owner->GetMemberConfiguration(GDriverServices::kJobLanguageKey);
      pjlBinMap = StoredOrCopy(owner, kPjlBinMapName, MAssociationList::kClassId,
                               pjl ? pjl->FindByKey(kPjlBinMapKey) : nullptr);
    }
  }

  // Saves what was changed and makes the services take it in.
  void Save(GDriverServices* owner) {
    GOSFactory* factory = GetOSFactory();
    if (!factory) return;
    // The pool is saved whichever side changed, since trays and bins both put their devices into
    // it.
    factory->SaveObject(owner, kBinPoolName, pool.get());
    // The two tray maps describe the same trays, so they are saved as a pair or not at all.
    if (trayMap && pdlTrayMap) {
      factory->SaveObject(owner, kTrayMapName, trayMap.get());
      factory->SaveObject(owner, kPdlTrayMapName, pdlTrayMap.get());
    }
    if (pjlBinMap) factory->SaveObject(owner, kPjlBinMapName, pjlBinMap.get());
    // This comes last, after the objects it is meant to take in have been stored.
    owner->ApplyStoredObjects();
  }
};

// The device of the name and kind in the pool, or null.
MPersistentObject* FindDevice(MPersistentObject* pool, const RWCString& name, int32_t kind) {
  // Name and kind must both match, because a paper source and an output device may carry the same
  // name. The walk stops at the first match, so a caller that wants to remove duplicates has to
  // ask again.
  MPersistentObject* found = nullptr;
  ForEachChild(pool, [&](MPersistentObject* child) {
    if (child->IsKindOf(GPaperHandlingDevice::kClassId)) {
      auto* device = static_cast<GPaperHandlingDevice*>(child);
      RWCString deviceName;
      if (device->GetKind() == kind && device->GetName(deviceName) == name) found = child;
    }
    return found == nullptr;
  });
  return found;
}

// The members list goes into the device through a counted pointer; callers fill it first and do
// not use their pointer afterwards.
GPaperHandlingDevice* NewDevice(const RWCString& name, int32_t kind, MPersistentObject* members) {
  auto* device = new GPaperHandlingDevice(name, kind, 1, 1, 0, 0, 0);
  device->AddMember(0, GCountedPtr(members));
  return device;
}

// The value is kept in 16 signed bits. Tray and PJL ids stay far below the limit, while a language
// code above 32767 is stored as a negative number with the same bits.
GValueAttribute* Number(uint32_t value) { return new GValueAttribute(static_cast<int16_t>(value), 0); }

// The settings' input (315) or output (316) name, when it is an empty text.
GStringAttribute* EmptyName(MPersistentObject* settings, uint32_t key) {
  // Null for a missing text as well as for one that is already set, so the merge does not
  // overwrite a name that is in the settings.
  GStringAttribute* text = ChildOf<GStringAttribute>(settings, key);
  return text && text->GetValue().Length() == 0 ? text : nullptr;
}

// A tray error hides a bin error: when both sides fail, the caller sees the tray result.
uint16_t CombinedResult(bool trays, uint16_t trayResult, bool bins, uint16_t binResult) {
  if (trays && trayResult != 0) return trayResult;
  return bins ? binResult : 0;
}

}  // namespace

// The makers are replaced as a pair, so the registration object constructed last decides.
GExtensionCommandRegistration::GExtensionCommandRegistration(const GExtensionCommandMakers& makers) {
  Makers() = makers;
}

// Joins the module directory, the separator and the name. The path is empty when there is no
// factory, and Prepare then skips the load and reports the module as missing.
RWWString ExtensionModulePath(const RWWString& name) {
  GOSFactory* factory = GetOSFactory();
  if (!factory) return RWWString();
  RWWString path = factory->GetModuleDirectory();
  path.Append(factory->PathSeparator());
  return path.Append(name);
}

// Gives -1 for a record without a slot number. That is below the valid slots, so range checks and
// the search in RemoveRecords pass over such a record.
int32_t ExtensionSlotOf(const MPersistentObject* record) {
  int16_t slot = 0;
  return ValueOf(record, GExtensionManager::kSlotKey, slot) ? slot : -1;
}

// The inverse of the record built in AddRecords: the keys 988 to 994 must name the same fields in
// both places. The record is cleared first, so a missing text is left empty and missing flags are
// 0.
void FillExtensionInfo(const MPersistentObject* record, ZKExtInfo& info) {
  std::memset(&info, 0, sizeof info);
  auto text = [record](uint32_t key) {
    const RWCString* value = TextOf(record, key);
    return value ? *value : RWCString();
  };
  SetField(info.aboutText, text(988));
  SetField(info.name, text(989));
  SetField(info.nameSuffix, text(990));
  SetField(info.uiModule, text(991));
  SetField(info.driverModule, text(992));
  SetField(info.supportText, text(993));
  SetField(info.fourthLine, text(994));
  int16_t flags = 0;
  // The flags were stored as a signed 16 bit value; the cast brings the bits back. Flags of 40000
  // are stored as -25536 and read as 40000 again.
  if (ValueOf(record, GExtensionManager::kFlagsKey, flags)) info.flags = static_cast<uint16_t>(flags);
}

// ------------------------------------------------------------ life

GExtensionManager::GExtensionManager() : queryInterface_(&zkext::DriverQueryInterface) {}

// The host record is what the services answer from when a module calls back. The manager owns it
// and deletes it in the destructor.
GExtensionManager::GExtensionManager(GDriverServices* owner)
    : owner_(owner), queryInterface_(&zkext::DriverQueryInterface), host_(new GExtensionHostRecord) {}

GExtensionManager::~GExtensionManager() {
  // The document goes first, because releasing it calls the modules' Terminate and clears the host
  // record, which must still exist then.
  ReleaseDocument();
  delete host_;
}

// The range test comes first, so a slot number that is too large does not reach the array.
bool GExtensionManager::IsSlotLoaded(uint32_t slot) const {
  return slot < kSlots && modules_[slot] && modules_[slot]->IsLoaded();
}

// The class ids 767 and 788 are the numbers that MakeCommandsWith turns the result back into; a
// new language has to be added in both places.
uint32_t GExtensionManager::LanguageKind(const GPeripheral* generator) {
  if (!generator) return ZKEXT_LANGUAGE_OTHER;
  if (generator->IsKindOf(767)) return ZKEXT_LANGUAGE_PCLXL;
  if (generator->IsKindOf(788)) return ZKEXT_LANGUAGE_PCL5;
  return ZKEXT_LANGUAGE_OTHER;
}

// Looked up again for each operation, since the owner's current settings may have changed in
// between. Null is a valid answer: AddRecords then skips the registration record but goes on with
// the rest.
MPersistentObject* GExtensionManager::FindRegistrationGroup() {
  MPersistentObject* settings = owner_ ? owner_->GetCurrentSettings() : nullptr;
  return settings ? settings->FindByKey(kRegistrationGroup) : nullptr;
}

// ------------------------------------------------------------ registration

struct GExtensionManager::Registration {
  // Held for the whole operation, because the table's functions live inside the module. They must
  // not be called once this object is gone.
  HMODULE module = nullptr;
  ZKExtTable0 table{};
  ZKExtInfo info{};
  int32_t slot = -1;  // unregistration: the slot the record had

  Registration() = default;
  // A copy would make two destructors free the same module handle.
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    if (module) FreeLibrary(module);
  }
};

// Loads the module, asks for its registration table and its info.
uint16_t GExtensionManager::Prepare(const RWWString& moduleName, Registration& r) {
  if (moduleName.Length() == 0 || !zkext::LoadsExtensionModules()) return ZKEXT_MISSING;
  const RWWString path = ExtensionModulePath(moduleName);
  r.module = path.Length() > 0 ? LoadLibraryW(path.Data()) : nullptr;
  auto query = reinterpret_cast<ZKExtQueryInterfaceFn>(
      r.module ? GetProcAddress(r.module, "ZKExt_QueryInterface") : nullptr);
  if (!query) return ZKEXT_MISSING;
  // Version 0 asks for the registration table; CollectValues asks the same entry point for version
  // 2, the document table.
  uint16_t result = query(0, &r.table);
  if (result != 0) {
    // A failed query may have filled part of the table, and the callers test its pointers, so it
    // is emptied.
    r.table = ZKExtTable0{};
    return result;
  }
  // Without GetInfo the info stays zeroed, and the check at the end reports it as incomplete.
  if (r.table.GetInfo) {
    result = r.table.GetInfo(&r.info, LanguageKind(owner_ ? owner_->GetPDLGenerator() : nullptr));
    TerminateFields(r.info);
    if (result != 0) return result;
  }
  const ZKExtInfo& info = r.info;
  // The driver module name is required just when the flags announce a driver module; the other six
  // texts must be there in any case.
  const bool complete = info.aboutText[0] && info.name[0] && info.nameSuffix[0] && info.uiModule[0] &&
                        info.supportText[0] && info.fourthLine[0] &&
                        ((info.flags & ZKEXT_HAS_DRIVER_MODULE) == 0 || info.driverModule[0]);
  return complete ? ZKEXT_OK : ZKEXT_INCOMPLETE_INFO;
}

// Builds the new lists as copies, asks the module for its settings, merges the paper path, and
// commits at the end. An early return drops the copies and leaves the stored lists unchanged.
uint16_t GExtensionManager::AddRecords(Registration& r) {
  MPersistentObject* registrationGroup = FindRegistrationGroup();
  uint32_t count = 0;
  Owned records = WorkingList(registrationGroup, kRegistrationList, count);
  if (registrationGroup) {
    // The count is also the slot of the new record, so it has to stay below kSlots.
    if (count >= kSlots) return ZKEXT_TOO_MANY;
    bool taken = false;
    const RWCString name = FieldText(r.info.name);
    // The name alone decides whether an extension is already registered, since the modules later
    // ask for their settings by that name.
    ForEachChild(records.get(), [&](MPersistentObject* record) {
      const RWCString* other = TextOf(record, 989);
      taken = other && *other == name;
      return !taken;
    });
    if (taken) return ZKEXT_ALREADY_REGISTERED;
    auto* record = new GAttributeComposite(0);
    const struct {
      uint32_t key;
      RWCString text;
    } texts[] = {{988, FieldText(r.info.aboutText)},   {989, name},
                 {990, FieldText(r.info.nameSuffix)},  {991, FieldText(r.info.uiModule)},
                 {992, FieldText(r.info.driverModule)}, {993, FieldText(r.info.supportText)},
                 {994, FieldText(r.info.fourthLine)}};
    for (const auto& text : texts) record->Add(new GStringAttribute(text.text, text.key));
    record->Add(new GValueAttribute(static_cast<int16_t>(r.info.flags), kFlagsKey));
    // Slots run without gaps, so the count is the next free one: with slots 0 and 1 in use, the
    // new record gets 2.
    record->Add(new GValueAttribute(static_cast<int16_t>(count), kSlotKey));
    records->Add(record);
  }

  uint16_t result = ZKEXT_OK;
  Owned blocks;
  MPersistentObject* settings = owner_ ? owner_->GetCurrentSettings() : nullptr;
  MPersistentObject* blockGroup = settings ? settings->FindByKey(kSettingsGroup) : nullptr;
  if (r.table.GetDefaultSettings) {
    const void* data = nullptr;
    uint16_t length = 0;
    // A failure here ends the registration even when there are no settings to keep the block in.
    result = r.table.GetDefaultSettings(&data, &length);
    if (result == 0 && settings) {
      if (length > ZKEXT_MAX_SETTINGS) return ZKEXT_BLOCK_TOO_LONG;
      uint32_t held = 0;
      blocks = WorkingList(blockGroup, kSettingsList, held);
      // With no free place or no group for it the block is left out, and the registration still
      // goes on.
      if (held < kSlots && blockGroup) {
        auto* record = new GAttributeComposite(0);
        // The length is passed on because a block is binary data and may contain zero bytes. Null
        // data gives an empty block.
        const RWCString bytes = data ? RWCString(static_cast<const char*>(data), length) : RWCString();
        record->Add(new GStringAttribute(bytes, kBlockKey));
        record->Add(new GValueAttribute(static_cast<int16_t>(held), kSlotKey));
        blocks->Add(record);
      } else {
        blocks.reset();
      }
    }
  }
  // The merge saves the paper path objects itself, so it runs after the checks that could still
  // reject the extension. Placed earlier, it could leave trays behind from a failed registration.
  if (result == 0) result = MergeExtensionMaps(r.table, r.info.flags);
  if (result != 0) return result;

  // Everything succeeded: all of it is kept.
  Commit(owner_, registrationGroup, std::move(records), blockGroup, std::move(blocks));
  return ZKEXT_OK;
}

uint16_t GExtensionManager::RegisterExtension(const RWWString& moduleName) {
  count_ = 0;
  if (!zkext::LoadsExtensionModules()) return ZKEXT_MISSING;
  // Lives until the return, which keeps the module loaded during the OnRegistered call below.
  Registration r;
  uint16_t result = Prepare(moduleName, r);
  if (result == 0) result = AddRecords(r);
  // The module is told after its records have been committed, so it hears of successful
  // registrations and not of failed ones.
  if (result == 0 && r.table.OnRegistered) r.table.OnRegistered();
  return result;
}

// Mirrors AddRecords: it finds the slot, takes the record and the settings block out of copies,
// removes the paper path entries and then commits.
uint16_t GExtensionManager::RemoveRecords(Registration& r) {
  MPersistentObject* registrationGroup = FindRegistrationGroup();
  Owned records;
  if (registrationGroup) {
    uint32_t count = 0;
    records = WorkingList(registrationGroup, kRegistrationList, count);
    const RWCString about = FieldText(r.info.aboutText);
    const RWCString name = FieldText(r.info.name);
    ForEachChild(records.get(), [&](MPersistentObject* record) {
      const RWCString* a = TextOf(record, 988);
      const RWCString* n = TextOf(record, 989);
      // The about text and the name must both match, which is stricter than the check when
      // registering. A matching record without a slot number leaves -1, and the search goes on.
      if (a && n && *a == about && *n == name) r.slot = ExtensionSlotOf(record);
      return r.slot < 0;
    });
    if (r.slot < 0 || !RemoveSlot(records.get(), r.slot)) return ZKEXT_NOT_REGISTERED;
  }
  uint16_t result = ZKEXT_OK;
  Owned blocks;
  MPersistentObject* settings = owner_ ? owner_->GetCurrentSettings() : nullptr;
  MPersistentObject* blockGroup = settings ? settings->FindByKey(kSettingsGroup) : nullptr;
  if (r.table.GetDefaultSettings) {
    const void* data = nullptr;
    uint16_t length = 0;
    result = r.table.GetDefaultSettings(&data, &length);
    if (result == 0 && length > ZKEXT_MAX_SETTINGS) result = ZKEXT_BLOCK_TOO_LONG;
    if (result == 0 && blockGroup) {
      uint32_t held = 0;
      blocks = WorkingList(blockGroup, kSettingsList, held);
      // The answer is ignored: an extension without a stored block can still be unregistered.
      RemoveSlot(blocks.get(), r.slot);
    }
  }
  // As in AddRecords, this saves its own changes, so it comes after the checks that may fail.
  if (result == 0) result = RemoveExtensionMaps(r.table, r.info.flags);
  if (result != 0) return result;
  Commit(owner_, registrationGroup, std::move(records), blockGroup, std::move(blocks));
  return ZKEXT_OK;
}

uint16_t GExtensionManager::UnregisterExtension(const RWWString& moduleName) {
  if (!zkext::LoadsExtensionModules()) return ZKEXT_MISSING;
  Registration r;
  uint16_t result = Prepare(moduleName, r);
  if (result == 0) result = RemoveRecords(r);
  // Called while r still holds the module; the library is freed when r goes out of scope.
  if (result == 0 && r.table.OnUnregistered) r.table.OnUnregistered();
  return result;
}

// ------------------------------------------------------------ trays and bins

uint16_t GExtensionManager::MergeExtensionMaps(const ZKExtTable0& table, uint32_t flags) {
  if (!zkext::LoadsExtensionModules()) return ZKEXT_MISSING;
  std::vector<ListGroup> trayGroups, binGroups;
  bool trays = false, bins = false;
  PaperPath path;
  // An extension without trays and bins has nothing to merge, and that is a success. A missing
  // owner ends here too.
  if (!path.Read(owner_, table, flags, trayGroups, binGroups, trays, bins)) return ZKEXT_OK;
  MPersistentObject* settings = owner_->GetCurrentSettings();
  MPersistentObject* device = settings ? settings->FindByKey(GDriverServices::kDeviceSettingsKey) : nullptr;

  uint16_t trayResult = ZKEXT_OK;
  if (trays) {
    auto* trayMap = static_cast<GResourceMappingList*>(path.trayMap.get());
    auto* pdlMap = static_cast<MAssociationList*>(path.pdlTrayMap.get());
    for (const ListGroup& group : trayGroups) {
      auto* members = new GAttributeComposite(0);
      for (const ListEntry& entry : group.entries) {
        // Entry 5 gives tray id 33. Entry 20 would give 48, past the last id of 47, and is skipped
        // while the rest of the group is still taken.
        const uint32_t id = entry.number + kTrayBase;
        if (id > kTrayLast) continue;
        members->Add(new GTray(0, entry.name, static_cast<int16_t>(id), 0, 0, -1, -1, nullptr,
                               entry.name.Data(), nullptr, kTrayKey));
        if (trayMap && pdlMap) {
          // Entry 5 maps 10555 to 289 for tray 33. The association below ties the same tray 33 to
          // the language code from the entry. RemoveExtensionMaps computes these numbers again to
          // find them.
          trayMap->AddMapping(new GResourceMapping(entry.number + kTrayMappingBase,
                                                   static_cast<uint16_t>(entry.number + kTrayMappedBase),
                                                   static_cast<int16_t>(id), 0));
          pdlMap->AddAssociation(new MPersistentAssociation(Number(id), Number(entry.code), 0));
        }
      }
      path.pool->Add(NewDevice(group.name, GPaperHandlingDevice::kPaperSource, members));
    }
    // Reported after the loop, but without harm to stored data: the devices were added to a copy
    // of the pool, which is dropped when the merge returns the error.
    if (!trayMap || !pdlMap) trayResult = ZKEXT_NO_TRAY_MAPS;
  }
  uint16_t binResult = ZKEXT_OK;
  if (bins) {
    auto* pjlMap = static_cast<MAssociationList*>(path.pjlBinMap.get());
    for (const ListGroup& group : binGroups) {
      auto* members = new GAttributeComposite(0);
      for (const ListEntry& entry : group.entries) {
        const uint32_t id = entry.number + kBinBase;
        // The bin and its PJL number have separate limits, so each is tested on its own. Entry 5
        // becomes bin 46 and PJL number 35.
        if (id <= kBinLast) {
          members->Add(new GBin(0, entry.name, static_cast<int16_t>(id), 0, 0, -1, -1, 0, 0,
                                entry.name.Data(), nullptr, kBinKey));
        }
        const uint32_t pjl = entry.number + kPjlBase;
        if (pjlMap && pjl <= kPjlLast) {
          // The PJL number is the key, and the value is a selection string with the text to send
          // for that bin.
          pjlMap->AddAssociation(new MPersistentAssociation(
              Number(pjl), new GSelectionString(entry.pjlText, static_cast<int16_t>(pjl), 0), 0));
        }
      }
      path.pool->Add(NewDevice(group.name, GPaperHandlingDevice::kOutput, members));
    }
    if (!pjlMap) binResult = ZKEXT_NO_BIN_MAP;
  }
  const uint16_t result = CombinedResult(trays, trayResult, bins, binResult);
  // Returning before the names are set and the objects saved means that a failed side also holds
  // back the side that worked.
  if (result != 0) return result;
  // The first group becomes the input device when the settings name none yet. This changes the
  // current settings directly, not a copy, which is why it waits until the result is known.
  if (GStringAttribute* name = trays && !trayGroups.empty() ? EmptyName(device, kInputNameKey) : nullptr) {
    name->SetValue(trayGroups.front().name);
  }
  if (GStringAttribute* name = bins && !binGroups.empty() ? EmptyName(device, kOutputNameKey) : nullptr) {
    name->SetValue(binGroups.front().name);
  }
  path.Save(owner_);
  return ZKEXT_OK;
}

// Asks the extension for its lists again and takes out what they name, so it depends on the module
// handing out the same groups and numbers as when it was registered.
uint16_t GExtensionManager::RemoveExtensionMaps(const ZKExtTable0& table, uint32_t flags) {
  if (!zkext::LoadsExtensionModules()) return ZKEXT_MISSING;
  std::vector<ListGroup> trayGroups, binGroups;
  bool trays = false, bins = false;
  PaperPath path;
  if (!path.Read(owner_, table, flags, trayGroups, binGroups, trays, bins)) return ZKEXT_OK;
  auto removeDevices = [&](const std::vector<ListGroup>& groups, int32_t deviceKind) {
    for (const ListGroup& group : groups) {
      // Repeats the search until it finds nothing, which also removes devices that were added more
      // than once under the same name.
      while (MPersistentObject* device = FindDevice(path.pool.get(), group.name, deviceKind)) {
        Drop(path.pool->Remove(device));
      }
    }
  };
  // No test for trays or bins is needed: a side that was not read has an empty group list. The
  // same holds for the loops below.
  removeDevices(trayGroups, GPaperHandlingDevice::kPaperSource);
  removeDevices(binGroups, GPaperHandlingDevice::kOutput);
  auto* trayMap = static_cast<GResourceMappingList*>(path.trayMap.get());
  auto* pdlMap = static_cast<MAssociationList*>(path.pdlTrayMap.get());
  for (const ListGroup& group : trayGroups) {
    for (const ListEntry& entry : group.entries) {
      const uint32_t id = entry.number + kTrayBase;
      if (id > kTrayLast) continue;
      if (trayMap) Drop(trayMap->RemoveById(entry.number + kTrayMappingBase));
      // A temporary key with the number the merge used; the association is looked up by this
      // object, and the map does not take it over.
      const GValueAttribute key(static_cast<int16_t>(id), 0);
      if (pdlMap) Drop(pdlMap->RemoveByKeyObject(&key));
    }
  }
  auto* pjlMap = static_cast<MAssociationList*>(path.pjlBinMap.get());
  for (const ListGroup& group : binGroups) {
    for (const ListEntry& entry : group.entries) {
      const GValueAttribute key(static_cast<int16_t>(entry.number + kPjlBase), 0);
      // The same limit as in the merge, so numbers that were never added are not searched for. A
      // missing map is passed over here, while the merge treats it as an error.
      if (pjlMap && entry.number + kPjlBase <= kPjlLast) Drop(pjlMap->RemoveByKeyObject(&key));
    }
  }
  path.Save(owner_);
  return ZKEXT_OK;
}

// ------------------------------------------------------------ documents

// Slot indices come from stored data: only 0 to 3 are taken.
uint16_t ReadExtensionRegistrations(MPersistentObject* settings, std::array<ZKExtInfo*, 4>& info,
                                    std::array<RWCString, 4>& blocks) {
  using M = GExtensionManager;
  // The slot is used as an array index below, so a missing (-1) or too large number must be turned
  // away first.
  auto inRange = [](int32_t slot) { return slot >= 0 && slot < static_cast<int32_t>(M::kSlots); };
  MPersistentObject* group = settings ? settings->FindByKey(M::kRegistrationGroup) : nullptr;
  ForEachChild(group ? group->FindByKey(M::kRegistrationList) : nullptr, [&](MPersistentObject* record) {
    const int32_t slot = ExtensionSlotOf(record);
    if (!inRange(slot)) return true;
    // The caller's array owns the new record. When two records carry the same slot, the later one
    // overwrites the first and no second record is allocated.
    if (!info[slot]) info[slot] = new ZKExtInfo;
    FillExtensionInfo(record, *info[slot]);
    return true;
  });
  MPersistentObject* blockGroup = settings ? settings->FindByKey(M::kSettingsGroup) : nullptr;
  ForEachChild(blockGroup ? blockGroup->FindByKey(M::kSettingsList) : nullptr, [&](MPersistentObject* record) {
    const int32_t slot = ExtensionSlotOf(record);
    const RWCString* block = TextOf(record, M::kBlockKey);
    // A block is kept even if its slot has no registration; the count below looks at the info
    // records alone.
    if (inRange(slot) && block) blocks[slot] = *block;
    return true;
  });
  uint16_t count = 0;
  for (const ZKExtInfo* filled : info) count = static_cast<uint16_t>(count + (filled ? 1 : 0));
  return count;
}

void GExtensionManager::ReleaseDocument() {
  for (uint32_t i = 0; i < kSlots; ++i) {
    // Terminate is called for slots that went through Initialize, and it must run before the table
    // is cleared and the module deleted, because its code is in that module.
    if (initialized_[i] && tables_[i].Terminate) tables_[i].Terminate(this);
    initialized_[i] = false;
    tables_[i] = ZKExtTable2{};
    masks_[i] = 0;
    delete info_[i];
    info_[i] = nullptr;
    delete modules_[i];
    modules_[i] = nullptr;
  }
  count_ = 0;
  if (host_) {
    host_->info.fill(nullptr);
    for (RWCString& block : host_->blocks) block = RWCString();
    host_->count = 0;
  }
}

void GExtensionManager::CollectValues(GCommand* documentStart) {
  // Ends a document that was not closed and empties the slots, so the steps below start from null
  // tables and zero masks.
  ReleaseDocument();
  if (!host_ || !owner_ || !zkext::LoadsExtensionModules()) return;
  // The host record is filled before a module is started, because Initialize may already call back
  // through the query interface for values or settings.
  host_->owner = owner_;
  host_->settings = owner_->GetCurrentSettings();
  host_->command = documentStart;
  host_->generator = owner_->GetPDLGenerator();
  count_ = ReadExtensionRegistrations(host_->settings, info_, host_->blocks);
  for (uint32_t i = 0; i < kSlots; ++i) {
    // The host borrows the pointer; info_ stays the owner.
    host_->info[i] = info_[i];
    // An extension without a driver module keeps its info and settings visible to the others but
    // gets no table and no events.
    if (!info_[i] || (info_[i]->flags & ZKEXT_HAS_DRIVER_MODULE) == 0) continue;
    modules_[i] = new GDynamicLibrary(ExtensionModulePath(RWWString::FromMultibyte(info_[i]->driverModule)));
    auto query = reinterpret_cast<ZKExtQueryInterfaceFn>(modules_[i]->FindProcedure("ZKExt_QueryInterface"));
    // With an empty table the later steps skip the slot, since they test the function pointers
    // before use. One module that cannot be loaded does not stop the others.
    if (!query || query(2, &tables_[i]) != 0) tables_[i] = ZKExtTable2{};
  }
  host_->count = count_;
  // A second loop, so that the modules start once the slots are filled in: a module in slot 0 can
  // already ask for the settings of slot 3.
  for (uint32_t i = 0; i < kSlots; ++i) {
    // Without Initialize the mask stays 0, and the slot receives no events.
    if (!tables_[i].Initialize) continue;
    masks_[i] = ZKEXT_EVENT_DEFAULT;
    // The module may change its mask to choose its events. After a failure the default is put
    // back, whatever the module wrote, and the slot still counts as initialized, so it gets
    // Terminate later.
    if (tables_[i].Initialize(queryInterface_, &masks_[i], this) != 0) masks_[i] = ZKEXT_EVENT_DEFAULT;
    initialized_[i] = true;
  }
  // Sent after the last Initialize, when the masks are final.
  SendDocumentEvent(documentStart, ZKEXT_EVENT_DOCUMENT_START, kDocumentData);
  SendDocumentEvent(documentStart, ZKEXT_EVENT_DOCUMENT_START2, kDocumentData2);
}

void GExtensionManager::NotifyCommand(GCommand* documentEnd) {
  // Set before the events, so that a module calling back sees the command that ends the document.
  if (host_) host_->command = documentEnd;
  SendDocumentEvent(documentEnd, ZKEXT_EVENT_DOCUMENT_END, kDocumentData);
  SendDocumentEvent(documentEnd, ZKEXT_EVENT_DOCUMENT_END2, kDocumentData2);
  // The modules are unloaded after both end events; a later document has to go through
  // CollectValues again.
  ReleaseDocument();
  if (host_) host_->command = nullptr;
}

// Asks the slots in order and gathers their answers in one composite, which is put into the
// command's state under the key. The order of the answers is the slot order.
void GExtensionManager::SendDocumentEvent(GCommand* command, uint32_t bit, uint32_t key) {
  GAttributeComposite* composite = nullptr;
  for (uint32_t i = 0; i < kSlots; ++i) {
    const ZKExtTable2& table = tables_[i];
    if (!table.Event || (masks_[i] & bit) == 0) continue;
    void* data = nullptr;
    uint16_t length = 0;
    // A non-zero result means no answer, and FreeData is not called for it.
    if (table.Event(bit, &data, &length, this) != 0) continue;
    // Null data with a length of 0 is an answer and adds an empty text; null data with another
    // length is left out.
    if (data || length == 0) {
      // Made at the first answer, so a command nobody answers for gets no extra state.
      if (!composite) composite = new GAttributeComposite(key);
      composite->Add(new GStringAttribute(
          data ? RWCString(static_cast<const char*>(data), length) : RWCString(), 0));
    }
    // Comes after the text has been built from the buffer, since the module takes its memory back
    // here.
    if (table.FreeData) table.FreeData(data, this);
  }
  if (!composite) return;
  GState* state = command ? command->GetState() : nullptr;
  if (!state && command) {
    // A command without a state gets an empty one, so the data has a place to go.
    command->AdoptState(new GState(0));
    state = command->GetState();
  }
  if (state) {
    state->Add(composite);
  } else {
    // Without a command there is nobody to take the composite, so it is deleted here.
    Drop(composite);
  }
}

// Returns either the command itself or a composite that holds it with the modules' data. The
// caller must go on with the returned pointer.
GCommand* GExtensionManager::MakeCommandsWith(GCommand* command, uint32_t bit, bool before) {
  Unchanged(command);
  const GExtensionCommandMakers& makers = Makers();
  const uint32_t kind = LanguageKind(host_ ? host_->generator : nullptr);
  // The generator's class id goes to the pass-through maker; 0 stands for a language other than
  // the two known ones.
  const uint16_t language = kind == ZKEXT_LANGUAGE_PCLXL ? 767 : kind == ZKEXT_LANGUAGE_PCL5 ? 788 : 0;
  std::vector<GCommand*> data;
  for (uint32_t i = 0; i < kSlots; ++i) {
    const ZKExtTable2& table = tables_[i];
    if (!table.Event || (masks_[i] & bit) == 0) continue;
    void* bytes = nullptr;
    uint16_t length = 0;
    if (table.Event(bit, &bytes, &length, this) != 0) continue;
    // An answer without bytes adds nothing: the command stays as it came.
    if (makers.passThrough && bytes && length > 0) {
      // The maker may return null, and that answer then adds nothing.
      if (GCommand* pass = makers.passThrough(static_cast<const uint8_t*>(bytes), length, language)) {
        data.push_back(pass);
      }
    }
    if (table.FreeData) table.FreeData(bytes, this);
  }
  // No composite unless somebody answered: the page boundaries of a job
  // without extension data cost nothing.
  if (data.empty()) return command;
  GCommand* composite = makers.composite ? makers.composite() : nullptr;
  if (!composite) {
    // Without a composite there is nowhere to put the data, so the pass-through commands are
    // deleted and the command goes on alone.
    for (GCommand* pass : data) Drop(pass);
    return command;
  }
  command->OwnData();
  // With before set, the data comes first and the command last; otherwise the command leads. The
  // data of several modules stays in slot order either way.
  if (!before) composite->Add(command);
  for (GCommand* pass : data) composite->Add(pass);
  if (before) composite->Add(command);
  return composite;
}

uint16_t GExtensionManager::GetValueForSettings(uint32_t valueId, uint16_t* out,
                                                MPersistentObject* settings) {
  // The generator is otherwise set at the start of a document, so it is refreshed here for
  // questions asked outside one.
  if (host_ && owner_) host_->generator = owner_->GetPDLGenerator();
  return DispatchExtensionValue(valueId, out, settings, this);
}

// ------------------------------------------------------------ services

namespace zkext {

// A weak definition: another one in the program replaces it at link time. If that returns false,
// registration reports ZKEXT_MISSING and CollectValues loads nothing.
__attribute__((weak)) bool LoadsExtensionModules() { return true; }

// The version is checked before the table, so a wrong version is reported as unsupported even with
// a null table.
uint16_t FillServices(uint32_t version, ZKDrvServices* table, const ZKDrvServices& services) {
  if (version != ZKDRV_SERVICES_VERSION) return ZKEXT_UNSUPPORTED;
  if (!table) return ZKEXT_MISSING;
  *table = services;
  return ZKEXT_OK;
}

uint16_t DriverQueryInterface(uint32_t version, ZKDrvServices* table) {
  // The functions are given by position, so their order must follow the members of ZKDrvServices.
  return FillServices(version, table, ZKDrvServices{&GetValue, &GetExtSettings, &SetExtSettings});
}

uint16_t GetValue(uint32_t valueId, uint16_t* out, void* manager) {
  if (!out) return ZKEXT_MISSING;
  // No settings are passed on this path; GetValueForSettings is the way in for a caller that has
  // its own.
  return DispatchExtensionValue(valueId, out, nullptr, manager);
}

uint16_t CopyExtSettings(void* buffer, uint32_t length, const char* name,
                         const std::array<const ZKExtInfo*, 4>& info,
                         const std::array<RWCString, 4>& blocks) {
  // A null buffer is accepted with length 0; if a block exists, the answer is then
  // ZKEXT_SHORT_BUFFER.
  if (!name || (!buffer && length > 0)) return ZKEXT_MISSING;
  const RWCString* block = nullptr;
  for (size_t i = 0; i < info.size(); ++i) {
    // The comparison stops at the end of the name field. The loop does not stop at a match, so
    // with equal names the highest slot is used.
    if (info[i] && std::strncmp(info[i]->name, name, sizeof info[i]->name) == 0) block = &blocks[i];
  }
  // An empty block gives the same answer as an unknown name.
  if (!block || block->Length() == 0) return ZKEXT_NOT_REGISTERED;
  // Copies what fits and then reports how the sizes compare. For a block of 10 bytes, a length of
  // 6 copies 6 and gives ZKEXT_SHORT_BUFFER; a length of 16 copies 10, leaves the last 6 bytes
  // untouched and gives ZKEXT_LONG_BUFFER.
  std::memcpy(buffer, block->Data(), std::min<uint32_t>(length, block->Length()));
  if (length < block->Length()) return ZKEXT_SHORT_BUFFER;
  if (length > block->Length()) return ZKEXT_LONG_BUFFER;
  return ZKEXT_OK;
}

uint16_t GetExtSettings(void* buffer, uint32_t length, const char* name, void* manager) {
  // The pointer is the one the modules receive with Initialize and Event and hand back here. The
  // cast cannot check it, so it has to be a GExtensionManager or null.
  auto* owner = static_cast<GExtensionManager*>(manager);
  GExtensionHostRecord* host = owner ? owner->GetHostRecord() : nullptr;
  if (!host) return ZKEXT_MISSING;
  return CopyExtSettings(buffer, length, name, host->info, host->blocks);
}

// The driver side never changes a settings block.
uint16_t SetExtSettings(const void*, uint32_t, const char*, void*) { return ZKEXT_UNSUPPORTED; }

}  // namespace zkext
