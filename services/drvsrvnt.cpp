// GDriverServicesNT: the current device mode, the settings groups kept in
// the printer's data, and the spooler's forms against the driver's paper
// ids. Also the printer-bound half of the device mode (GPrinterSettings).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/formtray.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "persist/resmap.h"
#include "platform/spooler/registry.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "rw/rwerr.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"
#include "services/setcheck.h"
#include "services/spoolblk.h"

using namespace zkdm;

namespace {

// Paper ids from here up belong to the custom size and the user forms. A user form with number n
// gets id n + 16383, so form 120 is paper 16503 and form 1000 is 17383, the last id allowed.
constexpr int16_t kCustomPaperId = 0x4000;
// The printer's watermark group and, in it, the watermark list.
constexpr uint32_t kWatermarkGroupKey = 366;
constexpr uint32_t kWatermarkListKey = 378;
constexpr uint32_t kWatermarkNameKey = 385;
// Form number and paper id of the custom size are translated into each other directly, without
// asking the spooler for its forms.
constexpr uint16_t kCustomFormNumber = 256;

// A form without a name gives an empty string, so callers can compare and copy the result without
// testing pName themselves.
RWWString FormName(const FORM_INFO_1W& form) {
  return form.pName ? RWWString(reinterpret_cast<const char16_t*>(form.pName)) : RWWString();
}

// Scales with a 64-bit product, so a page size times 25400 cannot overflow, and rounds to the
// nearest value. With b = 25400 it turns device units into thousandths of a millimetre: 2550 units
// at 300 per inch give 215900. A zero resolution gives -1, which the positive size tests of the
// callers then reject.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  return c == 0 ? -1 : static_cast<int32_t>((int64_t{a} * b + (c / 2)) / c);
}


// What decides whether a form fits: the settings' resolution and orientation.
struct Placement {
  // The resolution values and the rotation in degrees, in the form in which FindMedia and
  // EnumerateMedia take them.
  int16_t x, y, angle;
};

// The resolution is read from the group 249 inside the settings, the angle from the settings
// themselves. A value that is not found counts as 0.
Placement FormPlacement(const MPersistentObject* s) {
  const MPersistentObject* resolution = s ? s->FindByKey(249) : nullptr;
  return {ValueOr(resolution, 323, 0), ValueOr(resolution, 324, 0), ValueOr(s, 265, 0)};
}

// The form list's blocks are freed by FreeFormList.
FORM_INFO_1W* Release(std::unique_ptr<uint8_t[]> block) {
  return reinterpret_cast<FORM_INFO_1W*>(block.release());
}

}  // namespace

// ------------------------------------------------------------ device mode: the printer half

int32_t GPrinterSettings::LoadFromPrinter(void* printer) {
  // Reads the printer's level 2 record and takes its device mode only when it lies wholly inside
  // the block and has exactly this driver's layout. On 0 the buffer keeps its former content, and
  // UseDevMode then builds and stores default settings.
  DWORD blockSize = 0;
  auto block = zksvc::SpoolerBlock(
      [printer](uint8_t* b, DWORD size, DWORD* needed) {
        return GetPrinterW(static_cast<HANDLE>(printer), 2, b, size, needed);
      },
      &blockSize);
  // The block must hold at least the fixed part of the record before one of its fields is read.
  if (!block || blockSize < sizeof(PRINTER_INFO_2W)) return 0;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block.get());
  if (info->pDatatype) {
    const RWWString type(reinterpret_cast<const char16_t*>(info->pDatatype));
    // Recomputed only when the printer names a data type; without one the former value stays. Only
    // an exact match with one of the four names sets it.
    emf_ = 0;
    for (const char16_t* emf : {u"NT EMF 1.003", u"NT EMF 1.006", u"NT EMF 1.007", u"NT EMF 1.008"}) {
      if (type == RWWString(emf)) emf_ = 1;
    }
  }
  const auto* dm = reinterpret_cast<const uint8_t*>(info->pDevMode);
  // The stored device mode is read only as far as the store's bytes reach,
  // whatever its size fields say.
  const auto at = reinterpret_cast<uintptr_t>(dm) - reinterpret_cast<uintptr_t>(block.get());
  // A pointer before the block makes the subtraction wrap to a huge offset, which the first test
  // catches. That test also has to come first because blockSize - at would wrap otherwise. With a
  // block of 2000 bytes and an offset of 900, the 1100 bytes left are fewer than the 1172 needed,
  // and the mode is refused.
  if (dm && (at > blockSize || blockSize - at < kTotalSize)) {
    RWReportInputError(RWEnvironmentError("stored device mode: shorter than its sizes"));
    return 0;
  }
  // Version, both size fields and the private layout number must all agree with this driver. A
  // mode from another driver or layout is not converted here but reported as not loaded.
  if (!dm || Get16(dm, kSpecVersionAt) != GetSpecVersion() ||
      Get16(dm, kDriverExtraAt) != kDataAreaSize + kPrivateHeaderSize || Get16(dm, kSizeAt) != kPublicSize ||
      Get16(dm, kLayout) != kLayoutVersion) {
    return 0;
  }
  std::memcpy(buffer_, dm, kTotalSize);
  loaded_ = 1;
  ApplyMonochromeRule();
  return 1;
}

// Lets the base class write the device mode and then adds the form name, which only the spooler's
// list can supply. The base result is returned whether or not a name was found.
int32_t GPrinterSettings::ExportToDevMode(MPersistentObject* settings, uint8_t* dm) {
  const int32_t result = GDevMode::ExportToDevMode(settings, dm);
  bool named = false;
  int16_t paper = 0;
  uint16_t number = 0;
  MPersistentObject* id = settings ? settings->FindByKey(260) : nullptr;
  // The name is written only for paper source 15 and when the settings hold a paper id under 260.
  // ImportFromDevMode tests the same source value before it reads the name back.
  if (Get16(dm, kDefaultSource) == 15 && id && id->IsKindOf(GValueAttribute::kClassId) && owner_) {
    paper = static_cast<GValueAttribute*>(id)->GetValue();
    uint32_t count = 0;
    // The number is checked against the list again, because PaperIdToFormIndex computes the number
    // of a user form from its id without looking whether such a form exists.
    FORM_INFO_1W* forms = owner_->PaperIdToFormIndex(paper, number) ? owner_->EnumForms(count) : nullptr;
    if (forms && number >= 1 && number <= count) {
      const RWWString name = FormName(forms[number - 1]);
      // The field is 64 bytes, or 32 UTF-16 units. Clearing it first and copying at most 31 units
      // keeps a terminating zero and leaves no rest of a longer former name.
      std::memset(dm + kFormName, 0, 64);
      for (uint32_t i = 0; i < name.Length() && i < 31; ++i) Put16(dm, kFormName + 2 * i, name.Data()[i]);
      named = true;
    }
    GDriverServicesNT::FreeFormList(forms);
  }
  const uint32_t fields = Get32(dm, kFields);
  // The flag follows what was written just now. A flag left from before would make
  // ImportFromDevMode trust a name that does not belong to this paper.
  Put32(dm, kFields, named ? fields | DM_FORMNAME : fields & ~DM_FORMNAME);
  return result;
}

// Undoes ExportToDevMode: after the base import, a form name in the device mode decides the paper
// id under 260, replacing what the base class put there.
int32_t GPrinterSettings::ImportFromDevMode(const uint8_t* dm, MPersistentObject* settings) {
  const int32_t result = GDevMode::ImportFromDevMode(dm, settings);
  // The caller's device mode may be shorter than this driver's, so it must reach over the name and
  // the source before either is read.
  if (result != 1 || !owner_ || !Covers(dm, kFormName, 64) || !Covers(dm, kDefaultSource, 2)) return result;
  if (Get16(dm, kDefaultSource) != 15 || (Get32(dm, kFields) & DM_FORMNAME) == 0) return result;
  std::u16string name;
  // Stops at 32 units, since a name that fills the field has no terminating zero.
  for (uint32_t i = 0; i < 32; ++i) {
    const char16_t c = Get16(dm, kFormName + 2 * i);
    if (c == 0) break;
    name.push_back(c);
  }
  const int32_t fit = ValueOr(PrinterConfiguration(), 915, 0) != 0 ? 0 : 1;
  uint16_t number = 0;
  int16_t paper = 0;
  // The name has to lead to a usable form and that form to a paper id. If either step fails, the
  // default paper id is used, so an unknown form name does not make the import fail.
  if (!FindUsableFormForDevMode(RWWString(name.data(), static_cast<uint32_t>(name.size())), number, fit) ||
      !owner_->FormIndexToPaperId(number, paper)) {
    paper = owner_->GetDefaultPaperId();
  }
  MPersistentObject* id = settings->FindByKey(260);
  if (id && id->IsKindOf(GValueAttribute::kClassId)) static_cast<GValueAttribute*>(id)->SetValue(paper);
  return result;
}

// Looks the form up by its exact name and lets IsFormUsable judge it. The first form of that name
// decides, even when it is not usable. The number is the position counted from 1 and is written
// only on answer 1.
int32_t GPrinterSettings::FindUsableFormByName(const RWWString& name, uint16_t& number, int16_t x,
                                               int16_t y, int32_t angle, int32_t fit) {
  if (!owner_) return 0;
  uint32_t count = 0;
  FORM_INFO_1W* forms = owner_->EnumForms(count);
  int32_t answer = 0;
  for (uint32_t i = 0; forms && i < count; ++i) {
    if (FormName(forms[i]) != name) continue;
    answer = owner_->IsFormUsable(forms, count, i, x, y, angle, fit);
    if (answer == 1) number = static_cast<uint16_t>(i + 1);
    break;
  }
  GDriverServicesNT::FreeFormList(forms);
  return answer;
}

// Orientation and resolution are this object's own, not those of a device mode being imported.
// Orientation 2 means a page turned by 90 degrees.
int32_t GPrinterSettings::FindUsableFormForDevMode(const RWWString& name, uint16_t& number, int32_t fit) {
  const int32_t angle = Get16(buffer_, kOrientation) == 2 ? 90 : 0;
  return FindUsableFormByName(name, number, GetXResolution(), GetYResolution(), angle, fit);
}

// The driver's own form name is checked against the spooler's usable forms,
// so that the default device mode passes its own validation.
int32_t GPrinterSettings::CheckFormName(const char16_t* name, int16_t x, int16_t y, int32_t angle) {
  // Only the answer counts here; the form number found on the way is dropped. As in
  // ImportFromDevMode, a non-zero 915 in the printer configuration switches the size check off.
  if (!name) return 0;
  const int32_t fit = ValueOr(PrinterConfiguration(), 915, 0) != 0 ? 0 : 1;
  uint16_t number = 0;
  return FindUsableFormByName(RWWString(name), number, x, y, angle, fit);
}

// ------------------------------------------------------------ services: device mode

GDriverServicesNT::GDriverServicesNT() = default;

// The groups as loaded are this object's own deep copies, separate from the groups inside the
// current settings, so they are freed here.
GDriverServicesNT::~GDriverServicesNT() {
  delete devMode_;
  for (MPersistentObject*& group : loadedGroups_) Drop(group);
}

// All that came from the former printer has to go together. A snapshot left behind would be taken
// by StoreSettingsGroup as the base for merging another printer's settings.
void GDriverServicesNT::ForgetPrinterSettings() {
  delete devMode_;
  devMode_ = nullptr;
  for (MPersistentObject*& group : loadedGroups_) {
    Drop(group);
    group = nullptr;
  }
  SetCurrentSettings(nullptr);
  staleFlags_ = 0xFFFFFFFFu;
  printerDefault_ = 0;
  emf_ = 0;
}

// The two bits of 0x40100 ask for the short device mode, see GetDevModeSize. When the registry
// switch is off they are cleared before the flags are stored, so that every later size question
// gets the full size.
void GDriverServicesNT::RefreshAppFlags() {
  uint32_t flags = LoadedAppFlags();
  if ((flags & 0x40100) != 0 && !IsDevModeAppFlagEnabled()) flags &= ~uint32_t{0x40100};
  SetAppFlags(flags);
}

// The user's hive is asked before the machine's, and the first that holds a proper 4-byte DWORD
// decides: 0 for the user and 1 for the machine gives 0. A missing key, another type or another
// size passes on to the next hive, and with no value at all the answer is 1.
int32_t GDriverServicesNT::IsDevModeAppFlagEnabled() {
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, u"SOFTWARE\\Norvale\\ZK FA Drivers", 0, KEY_READ, &key) != ERROR_SUCCESS) {
      continue;
    }
    DWORD type = 0;
    uint8_t data[4] = {};
    DWORD size = sizeof data;
    const LONG read = RegQueryValueExW(key, u"EnableDevmodeAppflag", nullptr, &type, data, &size);
    RegCloseKey(key);
    if (read == ERROR_SUCCESS && type == REG_DWORD && size == 4) return Get32(data, 0) != 0 ? 1 : 0;
  }
  return 1;
}

// Answers the size of device mode the application is to see. With repair set, the copy the user's
// registry keeps for this printer is cut to the short size too, so that both agree.
int32_t GDriverServicesNT::GetDevModeSize(int32_t repair) {
  if ((GetAppFlags() & 0x40100) == 0) return kTotalSize;
  if (repair) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Printers\\DevModes2", 0, 0x2001B, &key) == ERROR_SUCCESS) {
      const RWWString name = GetPrinterName();
      std::vector<uint8_t> dm(kTotalSize, 0);
      DWORD type = 0;
      DWORD size = kTotalSize;
      // Only a copy longer than the public part is rewritten, so a second call changes nothing. A
      // value longer than the buffer makes the query fail and is left as it is.
      if (RegQueryValueExW(key, name.Data(), nullptr, &type, dm.data(), &size) == ERROR_SUCCESS &&
          type == REG_BINARY && size > kPublicSize) {
        // The size fields have to be corrected along with the length: a reader that still found
        // private data announced would look for it past the end of the 220 bytes.
        Put16(dm.data(), kSizeAt, kPublicSize);
        Put16(dm.data(), kDriverExtraAt, 0);
        RegSetValueExW(key, name.Data(), 0, REG_BINARY, dm.data(), kPublicSize);
      }
      RegCloseKey(key);
    }
  }
  return kPublicSize;
}

// Loads the printer's own device mode first and then lays d over it. The printer's record is read
// again only when something changed: the same d, or null again after null, is answered with 1 at
// once and keeps the cached settings.
int32_t GDriverServicesNT::UseDevMode(const uint8_t* d) {
  if (devMode_) {
    if (d) {
      if (devMode_->IsSameDevMode(d)) return 1;
      printerDefault_ = 0;
    } else {
      if (printerDefault_ == 1) return 1;
      printerDefault_ = 1;
    }
  } else {
    printerDefault_ = d ? 0 : 1;
  }
  // Settings cached from the former device mode no longer hold, so all marks are set before the
  // new one is built and GetCurrentSettings reads again.
  staleFlags_ = 0xFFFFFFFFu;
  delete devMode_;
  // Set to null before the new object is made: its constructor is given this object, and a call
  // back through it must not find the deleted one.
  devMode_ = nullptr;
  devMode_ = new GPrinterSettings(this, GetPrinterHandle());
  if (!devMode_->IsLoaded()) {
    // The printer has no device mode of this driver yet. Saving the defaults writes the three
    // groups to the printer's data and the rest into devMode_. SaveSettingsGroups puts the groups
    // back into the tree, so dropping the tree frees them as well.
    MPersistentObject* defaults = CreateDefaultSettings();
    if (defaults) SaveSettingsGroups(defaults, 1);
    Drop(defaults);
  } else {
    // The device settings are kept in the printer's data under 365, so they have to be brought
    // into the printer configuration separately.
    if (MPersistentObject* group = LoadSettingsGroup(kDeviceSettingsKey)) {
      ApplySettings(group);
      Drop(group);
    }
    devMode_->ApplyCollateRule();
  }
  int32_t answer = 1;
  // A failed merge is reported, but the printer's own mode stays in place as the current one.
  // Without d there is nothing to merge and the answer is 1.
  if (d) answer = devMode_->MergeFrom(d);
  // On the rendering side the application flags and the time zone travel in the job's device mode,
  // so they are taken over only after the merge.
  if (IsRenderingSide()) {
    SetAppFlags(devMode_->GetJobFlags());
    if (GOSFactory* factory = GetOSFactory()) factory->SetTimeZoneBias(devMode_->GetTimeZoneOffset());
  }
  if (devMode_->IsLoaded() && d) emf_ = devMode_->IsEmfSpooling();
  return answer;
}

// ------------------------------------------------------------ settings groups

MPersistentObject* GDriverServicesNT::LoadSettingsGroup(uint32_t key) {
  // A group is stored under the decimal text of its key, such as "365", the name SaveSettingsGroup
  // writes. The caller owns the result; null means that there is no usable group.
  GOSFactory* factory = GetOSFactory();
  if (!factory) return nullptr;
  // The watermark list is read up to its limit: the entries past it are
  // read past, not made.
  std::optional<GStoredListLimit> limit;
  // The limit has to exist while RestoreObject runs, and its count of stored entries is needed
  // afterwards for CutList. This is why it is declared outside the condition.
  if (key == kWatermarkGroupKey) limit.emplace(kWatermarkListKey, zksvc::kWatermarkLimit);
  MPersistentObject* object = factory->RestoreObject(this, RWWString::FromMultibyte(std::to_string(key).c_str()), 0);
  // An object of another kind under this name is treated like a missing group, so callers can rely
  // on the kind.
  if (object && !object->IsKindOf(757)) {
    Drop(object);
    return nullptr;
  }
  if (object) {
    if (key == kWatermarkGroupKey) {
      zksvc::CutList(object->FindByKey(kWatermarkListKey), zksvc::kWatermarkLimit, "watermark list",
                     limit->StoredCount());
    }
    zksvc::CheckSettingValues(object, this, "the printer's stored settings");
  }
  return object;
}

// The name comes from the group's own key, so LoadSettingsGroup finds it again. The group stays
// with the caller, who goes on using it after the call.
int32_t GDriverServicesNT::SaveSettingsGroup(MPersistentObject* group) {
  GOSFactory* factory = GetOSFactory();
  if (!factory || !group) return 0;
  return factory->SaveObject(this, RWWString::FromMultibyte(std::to_string(group->GetKey()).c_str()), group);
}

// Splits the settings: the three groups go to the printer's data, the rest goes into the device
// mode. All that was taken out is added again at the end, so the tree stays the caller's and has
// its groups, also after a failure.
int32_t GDriverServicesNT::SaveSettingsGroups(MPersistentObject* s, int32_t save) {
  if (!s) return 0;
  // The custom sizes are not stored. They come from the spooler's forms and the values 1260 and
  // 1261, and RebuildCustomMediaList makes them anew. Nothing here refills the list in the
  // caller's tree.
  if (MPersistentObject* list = s->FindByKey(276)) list->RemoveAll();
  // Has to run while group 365 is still in the tree, before the loop takes it out.
  ApplySettings(s);
  MPersistentObject* ui = s->RemoveByKey(283);
  MPersistentObject* groups[3] = {};
  const uint32_t keys[3] = {368, 366, 365};
  int32_t ok = 1;
  // The groups are written as one update, each taking only what these
  // settings changed, so that another process's changes stay.
  zkspool::Transaction transaction(save == 1);
  for (int i = 0; i < 3; ++i) {
    groups[i] = s->RemoveByKey(keys[i]);
    // A missing group becomes an empty one, so the tree holds all three afterwards. The loop also
    // goes on after a failure, because every group must be out of the tree before the rest is put
    // into the device mode.
    if (!groups[i]) groups[i] = new GState(keys[i]);
    if (save == 1 && !StoreSettingsGroup(groups[i])) ok = 0;
  }
  // Committed only when each group could be stored, so the printer's data does not end up with
  // some groups new and others old.
  if (save == 1 && (ok != 1 || !transaction.Commit())) ok = 0;
  s->ClearSerials();
  // Runs whatever became of the groups, and also when save is not set. With save other than 1 this
  // is the only place where settings are stored.
  if (!devMode_ || devMode_->Store(s) != 1) ok = 0;
  if (ui) s->Add(ui);
  for (MPersistentObject* group : groups) s->Add(group);
  return ok;
}

// Returns the slot itself, so callers can drop and replace the snapshot in place. Any key other
// than 365 and 366 lands in the slot of 368, so it must be called with these three only.
MPersistentObject*& GDriverServicesNT::LoadedGroup(uint32_t key) {
  return loadedGroups_[key == kDeviceSettingsKey ? 0 : key == kWatermarkGroupKey ? 1 : 2];
}

// A group the settings left as it was loaded is neither read again nor
// written: what is stored now stays. Otherwise the group stored now is read
// and takes what the settings changed since they loaded theirs (values, the
// watermark list by name, the form-to-tray table by tray), all inside the
// caller's write transaction; the settings then hold the merged group.
bool GDriverServicesNT::StoreSettingsGroup(MPersistentObject*& group) {
  MPersistentObject*& loaded = LoadedGroup(group->GetKey());
  // Without a snapshot there is nothing to compare with, and the group is stored as it stands.
  if (loaded && group->IsEqualTo(loaded)) return true;
  MPersistentObject* stored = loaded ? LoadSettingsGroup(group->GetKey()) : nullptr;
  if (stored && stored->ClassId() == group->ClassId()) {
    // Merges three states: what is stored now, what was loaded, and what the settings hold. If the
    // settings loaded A = 1 and B = 1 and set A to 2 while another process stored B = 5, the
    // result has A = 2 and B = 5.
    zksvc::MergeGroupChanges(stored, loaded, group, kWatermarkListKey, kWatermarkNameKey, zksvc::kWatermarkLimit,
                             "watermark list");
    Drop(group);
    group = stored;
  } else {
    Drop(stored);
  }
  // On failure the old snapshot stays, so a later attempt still compares with what was loaded.
  if (SaveSettingsGroup(group) != 1) return false;
  Drop(loaded);
  // A copy is needed because the group itself goes back into the settings and may be changed
  // there. The snapshot must keep the stored state for the next comparison.
  loaded = group->DeepCopy();
  return true;
}

// Lets values in the printer's data override the device group 365. The configuration's list 950
// tells which: each entry pairs the key of a setting with the name of its printer-data value.
void GDriverServicesNT::ApplyPrinterDataValues(MPersistentObject* s) {
  GConfiguration* configuration = GetPrinterConfiguration();
  MPersistentObject* device = s ? s->FindByKey(kDeviceSettingsKey) : nullptr;
  GOSFactory* factory = GetOSFactory();
  if (!device || !configuration || !factory) return;
  MPersistentObject* list = configuration->FindByKey(950);
  std::unique_ptr<GCompositeIterator> it(list ? list->CreateIterator() : nullptr);
  while (it && it->Advance()) {
    auto* association = dynamic_cast<MPersistentAssociation*>(it->Current());
    auto* key = association ? dynamic_cast<GValueAttribute*>(association->GetKeyObject()) : nullptr;
    auto* name = association ? dynamic_cast<GStringAttribute*>(association->GetValueObject()) : nullptr;
    // The key is held as a signed 16-bit value; the cast brings keys from 32768 up back to
    // positive numbers. Entries of another shape and keys the group lacks are passed over.
    MPersistentObject* target = key && name ? device->FindByKey(static_cast<uint16_t>(key->GetValue())) : nullptr;
    if (!target) continue;
    const RWWString dataName = RWWString::FromMultibyte(name->GetValue().Data());
    if (target->IsKindOf(GValueAttribute::kClassId)) {
      const uint32_t number = factory->GetPrinterDataDword(this, dataName, 0xFFFFFFFFu);
      if (number != 0xFFFFFFFFu) static_cast<GValueAttribute*>(target)->SetValue(static_cast<int16_t>(number));
    } else if (target->IsKindOf(GStringAttribute::kClassId)) {
      const RWWString text = factory->GetPrinterDataString(this, dataName, RWWString(u"<none>"));
      if (text != RWWString(u"<none>")) static_cast<GStringAttribute*>(target)->SetValue(text.ToMultibyte());
    } else if (target->IsKindOf(762)) {
      const uint32_t number = factory->GetPrinterDataDword(this, dataName, 0xFFFFFFFFu);
      auto* range = static_cast<GRangeAttribute*>(target);
      // A range attribute takes the number only when its range contains it; otherwise its former
      // value stays.
      if (number != 0xFFFFFFFFu && range->Contains(static_cast<int16_t>(number))) {
        range->SetValue(static_cast<int16_t>(number));
      }
    }
  }
  // This changes the printer configuration, not the settings. The value becomes 1 when the
  // system's OEM code page is one of the East Asian double-byte pages listed, else 0, and
  // GetPrinterSettingValue reads it.
  if (MPersistentObject* cjk = configuration->FindByKey(958); cjk && cjk->IsKindOf(GValueAttribute::kClassId)) {
    const UINT cp = GetOEMCP();
    static_cast<GValueAttribute*>(cjk)->SetValue(cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 1361);
  }
}

// The custom sizes are built last, from the resolution and orientation in the new tree. They are
// not taken from the current settings, which GetCurrentSettings may be making with this very call.
// The caller owns the result.
MPersistentObject* GDriverServicesNT::CreateDefaultSettings() {
  MPersistentObject* settings = GDriverServices::CreateDefaultSettings();
  if (!settings) return nullptr;
  ApplyPrinterDataValues(settings);
  RebuildCustomMediaList(settings);
  return settings;
}

MPersistentObject* GDriverServicesNT::GetCurrentSettings() {
  // Bit 0 marks the settings tree as stale. While it is clear the held tree is handed out again,
  // so callers share one object and must not delete it.
  if (HeldCurrentSettings() && (staleFlags_ & 1) == 0) return HeldCurrentSettings();
  MPersistentObject* device = LoadSettingsGroup(kDeviceSettingsKey);
  // The printer configuration has to know the stored device settings before the custom sizes are
  // rebuilt below, since that list depends on the media the printer offers.
  if (device) ApplySettings(device);
  MPersistentObject* answer = nullptr;
  if (devMode_ && devMode_->GetSettings()) {
    MPersistentObject* copy = devMode_->GetSettings()->DeepCopy();
    MPersistentObject* g366 = LoadSettingsGroup(366);
    MPersistentObject* g368 = LoadSettingsGroup(368);
    // All three groups are needed. If one is missing, the copy of the device mode's settings is
    // given up and the defaults are used instead.
    if (device && g366 && g368) {
      for (MPersistentObject* group : {device, g366, g368}) {
        MPersistentObject*& loaded = LoadedGroup(group->GetKey());
        Drop(loaded);
        // The snapshot is taken before the caller can change anything, so StoreSettingsGroup can
        // later tell the caller's changes from those of others.
        loaded = group->DeepCopy();
      }
      // The device mode's settings may bring groups of the same keys; they have to go first, or
      // the tree would hold two of each.
      for (uint32_t key : {365u, 366u, 368u}) Drop(copy->RemoveByKey(key));
      copy->Add(device);
      copy->Add(g366);
      copy->Add(g368);
      // The copy owns the groups from here on. Clearing the pointers keeps the Drop of device
      // below from freeing one that is in use.
      device = g366 = g368 = nullptr;
      RebuildCustomMediaList(copy);
      answer = copy;
    } else {
      Drop(copy);
      Drop(g366);
      Drop(g368);
    }
  }
  Drop(device);
  if (!answer) answer = CreateDefaultSettings();
  // Cleared even when no settings could be made. The held tree is then null, and the next call
  // tries again.
  staleFlags_ &= ~1u;
  SetCurrentSettings(answer);
  return answer;
}

// ------------------------------------------------------------ forms

FORM_INFO_1W* GDriverServicesNT::EnumForms(uint32_t& count) {
  // A form's number is its position in this list counted from 1, and the paper ids of user forms
  // follow from it. A number is therefore good only while the spooler's list stays the same. The
  // count is 0 whenever null is returned.
  count = 0;
  HANDLE printer = GetPrinterHandle();
  DWORD returned = 0;
  auto block = zksvc::SpoolerBlock([&](uint8_t* b, DWORD size, DWORD* needed) {
    return EnumFormsW(printer, 1, b, size, needed, &returned);
  });
  if (!block) return nullptr;
  count = returned;
  return Release(std::move(block));
}

// Finds one form by name, without its number. The result is released with FreeFormList, like a
// list.
FORM_INFO_1W* GDriverServicesNT::GetForm(const RWWString& name) {
  HANDLE printer = GetPrinterHandle();
  auto block = zksvc::SpoolerBlock([&](uint8_t* b, DWORD size, DWORD* needed) {
    return GetFormW(printer, name.Data(), 1, b, size, needed);
  });
  return block ? Release(std::move(block)) : nullptr;
}

// The structures were read into a byte array together with the names they point to, so the block
// has to be deleted as that array. Names must be copied out before. Null is accepted.
void GDriverServicesNT::FreeFormList(FORM_INFO_1W* forms) { delete[] reinterpret_cast<uint8_t*>(forms); }

// Compares the form with the smallest and the largest custom medium of the media list, all in
// thousandths of a millimetre and with the limits included. A check of 0 lets every form pass; if
// one of the two media is missing, none passes.
int32_t GDriverServicesNT::FormFitsPrinter(const FORM_INFO_1W& form, int16_t x, int16_t y, int32_t angle,
                                           int32_t check) {
  if (check == 0) return 1;
  GMediaPool* pool = GetMediaList();
  GMedia* small = pool ? pool->FindMedia(kSmallestCustomMedia, angle, x, y) : nullptr;
  GMedia* large = pool ? pool->FindMedia(kLargestCustomMedia, angle, x, y) : nullptr;
  if (!small || !large) return 0;
  auto thousandths = [](const GMedia* m, bool width) {
    return width ? MulDiv(m->GetPageSize()->x, 25400, m->GetXResolution())
                 : MulDiv(m->GetPageSize()->y, 25400, m->GetYResolution());
  };
  const bool turned = angle == 90 || angle == 270;
  const int32_t w = form.Size.cx;
  const int32_t l = form.Size.cy;
  const int32_t minW = thousandths(small, true), maxW = thousandths(large, true);
  const int32_t minL = thousandths(small, false), maxL = thousandths(large, false);
  // Turned by 90 or 270 degrees, the form's width lies along the page's length. A form of 210000
  // by 297000 then needs 210000 within the length limits and 297000 within the width limits.
  if (turned) return minL <= w && w <= maxL && minW <= l && l <= maxW;
  return minW <= w && w <= maxW && minL <= l && l <= maxL;
}

int32_t GDriverServicesNT::IsFormUsable(const FORM_INFO_1W* forms, uint32_t count, uint32_t i, int16_t x,
                                        int16_t y, int32_t angle, int32_t check) {
  if (!forms || i >= count || !FormFitsPrinter(forms[i], x, y, angle, check)) return 0;
  // The form-to-tray table says what is loaded where; it narrows no
  // document's choice of paper (one no tray holds comes from the
  // printer's automatic source).
  if (forms[i].Flags == FORM_BUILTIN) {
    // A built-in form has a paper id only through the form mapping, so one without an entry cannot
    // be chosen. User forms get their id from their number and need no entry.
    GResourceMapping* entry = GetFormMapping() ? GetFormMapping()->FindByMappedCode(static_cast<uint16_t>(i + 1)) : nullptr;
    if (!entry) return 0;
  }
  return 1;
}

// The orientation is used as the angle. Form number 0 and numbers past the end of the list answer
// 0, as does a list that cannot be read.
int32_t GDriverServicesNT::CanUseForm(int32_t orientation, int16_t x, int16_t y, int32_t bounded,
                                      uint16_t formNumber) {
  uint32_t count = 0;
  FORM_INFO_1W* forms = formNumber == 0 ? nullptr : EnumForms(count);
  const int32_t answer = forms && formNumber <= count ? FormFitsPrinter(forms[formNumber - 1], x, y, orientation, bounded) : 0;
  FreeFormList(forms);
  return answer;
}

// A printer counts as a server's when its record names a server. If the record cannot be read, it
// counts as local.
int32_t GDriverServicesNT::IsServerPrinter() {
  auto block = zksvc::SpoolerBlock([this](uint8_t* b, DWORD size, DWORD* needed) {
    return GetPrinterW(GetPrinterHandle(), 2, b, size, needed);
  });
  if (!block) return 0;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block.get());
  return info->pServerName && info->pServerName[0] != 0 ? 1 : 0;
}

// Built-in forms get their id from the form mapping, user forms from their number. On answer 0
// paperId is left untouched, so the caller must not use it then.
int32_t GDriverServicesNT::FormIndexToPaperId(uint16_t n, int16_t& paperId) {
  if (n == kCustomFormNumber) {
    paperId = kCustomPaperId;
    return 1;
  }
  uint32_t count = 0;
  FORM_INFO_1W* forms = n == 0 ? nullptr : EnumForms(count);
  int32_t answer = 0;
  if (forms && n <= count) {
    if (forms[n - 1].Flags == FORM_BUILTIN) {
      if (GResourceMapping* entry = GetFormMapping() ? GetFormMapping()->FindByMappedCode(n) : nullptr) {
        paperId = entry->GetSourceCode();
        answer = 1;
      }
    } else {
      // Form 120 becomes 120 + 16383 = 16503; PaperIdToFormIndex subtracts the same amount.
      paperId = static_cast<int16_t>(n + kCustomPaperId - 1);
      answer = 1;
    }
  }
  FreeFormList(forms);
  return answer;
}

// Tries the cheapest way first: arithmetic for the custom size and user forms, then the form
// mapping, and last a search for a user form of the same size as the driver's medium. formNumber
// is written only on answer 1.
int32_t GDriverServicesNT::PaperIdToFormIndex(int16_t p, uint16_t& formNumber) {
  if (p == kCustomPaperId) {
    formNumber = kCustomFormNumber;
    return 1;
  }
  if (p > kCustomPaperId) {
    // Whether the spooler still has such a form is not checked here; users of the number compare
    // it with the count themselves.
    formNumber = static_cast<uint16_t>(p - (kCustomPaperId - 1));
    return 1;
  }
  GResourceMapping* entry = GetFormMapping() ? GetFormMapping()->FindBySourceCode(p) : nullptr;
  // A mapped code of 0 means that the paper has no form of its own, so the search by size still
  // gets its turn.
  if (entry && entry->GetMappedCode() != 0) {
    formNumber = entry->GetMappedCode();
    return 1;
  }
  GMediaPool* pool = GetMediaList();
  const uint8_t* dm = devMode_ ? devMode_->GetBuffer() : nullptr;
  // The medium is looked up for the orientation and resolution of the current device mode, or for
  // 0 in each when there is none.
  const int32_t angle = dm && Get16(dm, kOrientation) == 2 ? 90 : 0;
  const int16_t x = devMode_ ? devMode_->GetXResolution() : 0;
  const int16_t y = devMode_ ? devMode_->GetYResolution() : 0;
  GMedia* media = pool ? pool->FindMedia(p, angle, x, y) : nullptr;
  if (!media) return 0;
  int32_t w = MulDiv(media->GetPageSize()->x, 25400, media->GetXResolution());
  int32_t l = MulDiv(media->GetPageSize()->y, 25400, media->GetYResolution());
  if (angle != 90 && angle != 270) std::swap(w, l);
  uint32_t count = 0;
  FORM_INFO_1W* forms = EnumForms(count);
  int32_t answer = 0;
  for (uint32_t i = 0; forms && i < count; ++i) {
    if (forms[i].Flags == FORM_BUILTIN) continue;
    // Either way round: the media's sizes against the form's.
    const bool match = (std::abs(forms[i].Size.cx - w) <= 100 && std::abs(forms[i].Size.cy - l) <= 100) ||
                       (std::abs(forms[i].Size.cx - l) <= 100 && std::abs(forms[i].Size.cy - w) <= 100);
    if (match) {
      formNumber = static_cast<uint16_t>(i + 1);
      answer = 1;
      break;
    }
  }
  FreeFormList(forms);
  return answer;
}

// Turns a user form of the same size as one of the driver's media into that medium's id. Paper
// 16503 becomes the medium's id if the sizes agree within a tenth of a millimetre, and stays 16503
// if not. An id without a form is returned unchanged.
int16_t GDriverServicesNT::ResolvePaperId(MPersistentObject* s, int16_t p) {
  uint16_t form = 0;
  if (!PaperIdToFormIndex(p, form)) return p;
  const auto [x, y, angle] = FormPlacement(s);
  std::unique_ptr<GMedia> media(GetMediaForForm(form, x, y, angle));
  // Ids of the driver's own media lie below the first user-form id.
  return media && media->GetMediaId() < kCustomPaperId ? media->GetMediaId() : p;
}

// Returns a medium of the form's size, owned by the caller: a copy from the media list when one
// matches, else a newly made custom medium. Null when the number is 0 or past the list.
GMedia* GDriverServicesNT::GetMediaForForm(uint16_t n, int16_t x, int16_t y, int32_t angle) {
  uint32_t count = 0;
  FORM_INFO_1W* forms = n == 0 ? nullptr : EnumForms(count);
  if (!forms || n > count) {
    FreeFormList(forms);
    return nullptr;
  }
  // Size and name are copied before the list is freed, because pName points into the same block.
  const FORM_INFO_1W form = forms[n - 1];
  const RWWString name = FormName(form);
  FreeFormList(forms);
  struct Wanted {
    int32_t w, l;
    GMedia* found;
  } wanted{form.Size.cx, form.Size.cy, nullptr};
  int32_t counter = 0;
  // The callback cannot capture anything, so the wanted size and the result travel through the
  // data pointer. Answering 0 ends the walk at the first match.
  EnumerateMedia(
      [](GMedia* m, GResourceMapping*, int32_t, void* data, int32_t& found) -> int32_t {
        auto* want = static_cast<Wanted*>(data);
        const int32_t w = MulDiv(m->GetPageSize()->x, 25400, m->GetXResolution());
        const int32_t l = MulDiv(m->GetPageSize()->y, 25400, m->GetYResolution());
        if (std::abs(w - want->w) <= 100 && std::abs(l - want->l) <= 100) {
          want->found = m;
          found = 1;
          return 0;
        }
        return 1;
      },
      &wanted, angle, x, y, 0, 0, counter);
  GMedia* media = nullptr;
  if (wanted.found) {
    // The medium found belongs to the media list, and the caller will delete the result, so it
    // gets its own copy.
    media = static_cast<GMedia*>(wanted.found->DeepCopy());
  } else {
    // The custom size takes the short edge first and the long edge second, whichever way the form
    // is defined; how the page lies comes from the angle. Unit 3 stands for thousandths of a
    // millimetre, the unit of the form's sizes.
    const uint32_t small = static_cast<uint32_t>(form.Size.cx < form.Size.cy ? form.Size.cx : form.Size.cy);
    const uint32_t large = static_cast<uint32_t>(form.Size.cx < form.Size.cy ? form.Size.cy : form.Size.cx);
    const GCustomMediaSize size(kCustomPaperId, name.ToMultibyte(), 3, small, large, 0);
    media = CreateCustomMediaForOrientation(size, GetPrinterConfiguration(), x, y, angle);
  }
  // A newly made medium carries the general custom id. It gets the id that belongs to its form
  // number, so that the two can be translated into each other again; only the custom form keeps
  // 16384.
  if (media && media->GetMediaId() == kCustomPaperId && n != kCustomFormNumber) {
    media->SetMediaId(static_cast<int16_t>(n + kCustomPaperId - 1));
  }
  return media;
}

// Like GetMediaForForm, but starting from a paper id. The caller owns the result in each case,
// also when it comes from the media list.
GMedia* GDriverServicesNT::GetMediaForPaperId(int16_t p, int16_t x, int16_t y, int32_t angle) {
  if (p == kCustomPaperId) {
    MPersistentObject* current = GetCurrentSettings();
    // The custom size exists only when both its values are set. They are in tenths of a
    // millimetre, hence the factor 100: 2100 becomes 210000.
    if (!ValueAt(current, 1260) || !ValueAt(current, 1261)) return nullptr;
    const GCustomMediaSize size(kCustomPaperId, RWCString(), 3,
                                static_cast<uint32_t>(ValueOr(current, 1260, 0)) * 100,
                                static_cast<uint32_t>(ValueOr(current, 1261, 0)) * 100, 0);
    return CreateCustomMediaForOrientation(size, GetPrinterConfiguration(), x, y, angle);
  }
  if (p > kCustomPaperId) return GetMediaForForm(static_cast<uint16_t>(p - (kCustomPaperId - 1)), x, y, angle);
  GMediaPool* pool = GetMediaList();
  GMedia* media = pool ? pool->FindMedia(p, angle, x, y) : nullptr;
  return media ? static_cast<GMedia*>(media->DeepCopy()) : nullptr;
}

// The size check applies unless the printer configuration holds a non-zero 915.
int32_t GDriverServicesNT::ShortCheckFlag() {
  return ValueOr(GetPrinterConfiguration(), 915, 0) == 0 ? 1 : 0;
}

int32_t GDriverServicesNT::AddUserFormSizes(MPersistentObject* list, MPersistentObject* s) {
  const auto [x, y, angle] = FormPlacement(s);
  const int32_t check = ShortCheckFlag();
  uint32_t count = 0;
  FORM_INFO_1W* forms = EnumForms(count);
  int32_t added = 0;
  for (uint32_t i = 0; forms && i < count; ++i) {
    // Here i counts from 0, so the id is i + 16384, and the forms with i from 0 to 999 have an id
    // within the limit. Form numbers only rise from there, so the loop can end.
    if (i + static_cast<uint32_t>(kCustomPaperId) > static_cast<uint32_t>(kLastUserFormId)) {
      // Forms past the custom sizes' paper ids (an older or forged store).
      zksvc::NoteRefusal("the printer's forms hold " + std::to_string(count) + " entries: those past paper id " +
                         std::to_string(kLastUserFormId) + " are not used");
      break;
    }
    // Built-in forms are left out because they are reached through the form mapping and are no
    // custom sizes.
    if (forms[i].Flags == FORM_BUILTIN || !FormFitsPrinter(forms[i], x, y, angle, check)) continue;
    const uint32_t a = static_cast<uint32_t>(forms[i].Size.cx);
    const uint32_t b = static_cast<uint32_t>(forms[i].Size.cy);
    list->Add(new GCustomMediaSize(static_cast<int16_t>(i + kCustomPaperId), FormName(forms[i]).ToMultibyte(), 3,
                                   a < b ? a : b, a < b ? b : a, 0));
    ++added;
  }
  FreeFormList(forms);
  return added;
}

// Empties the list 276 and fills it again: first the custom size, if 1260 and 1261 are both set,
// then the user forms that fit. The number returned counts only the user forms.
int32_t GDriverServicesNT::RebuildCustomMediaList(MPersistentObject* s) {
  MPersistentObject* list = s ? s->FindByKey(276) : nullptr;
  if (!list) return 0;
  list->RemoveAll();
  if (ValueAt(s, 1260) && ValueAt(s, 1261)) {
    list->Add(new GCustomMediaSize(kCustomPaperId, RWCString(), 3,
                                   static_cast<uint32_t>(ValueOr(s, 1260, 0)) * 100,
                                   static_cast<uint32_t>(ValueOr(s, 1261, 0)) * 100, 0));
  }
  return AddUserFormSizes(list, s);
}

int32_t GDriverServicesNT::PutForm(HANDLE printer, const RWWString& name, int32_t width, int32_t length,
                                   uint32_t flags, int32_t update) {
  FORM_INFO_1W form{};
  form.Flags = flags;
  form.pName = const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(name.Data()));
  form.Size.cx = static_cast<LONG>(width);
  form.Size.cy = static_cast<LONG>(length);
  form.ImageableArea = RECTL{0, 0, form.Size.cx, form.Size.cy};
  // A form of this name is changed only when update is 1 and never when it is built in; both
  // refusals answer 0. Its present flags are kept in place of those passed in.
  if (FORM_INFO_1W* existing = GetForm(name)) {
    const bool builtin = existing->Flags == FORM_BUILTIN;
    form.Flags = existing->Flags;
    FreeFormList(existing);
    if (update != 1 || builtin) return 0;
    return SetFormW(printer, form.pName, 1, reinterpret_cast<LPBYTE>(&form)) ? 1 : 0;
  }
  return AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&form)) ? 1 : 0;
}

int32_t GDriverServicesNT::AddOrUpdateForm(HANDLE printer, const GCustomMediaSize& size, uint32_t flags,
                                           int32_t update) {
  // The size may be held in another unit; the spooler wants thousandths of a millimetre, which is
  // unit 3.
  const GSizePair thousandths = size.GetSizeIn(3);
  return PutForm(printer, RWWString::FromMultibyte(size.GetName()->Data()), static_cast<int32_t>(thousandths.width),
                 static_cast<int32_t>(thousandths.height), flags, update);
}

int32_t GDriverServicesNT::AddOrUpdateFormFromMedia(HANDLE printer, const GMedia& media, const RWWString& name,
                                                    int32_t update) {
  const int32_t width = MulDiv(media.GetPageSize()->x, 25400, media.GetXResolution());
  const int32_t length = MulDiv(media.GetPageSize()->y, 25400, media.GetYResolution());
  // Besides empty pages this catches the -1 that MulDiv gives for a zero resolution, so no form of
  // such a size reaches the spooler.
  if (width <= 0 || length <= 0) return 0;
  return PutForm(printer, name, width, length, FORM_PRINTER, update);
}

int32_t GDriverServicesNT::AddUserForm(GCustomMediaSize* size, MPersistentObject* list) {
  if (!size || !list) return 0;
  // The form is added and numbered as one step: another process adding one
  // at the same time cannot take its number or push it past the last id.
  zkspool::Transaction transaction(true);
  if (!transaction.IsOpen()) return 0;
  // Update is set, so a user form of the same name is resized instead of refused. A built-in form
  // of that name answers 0 and ends the call.
  const int32_t added = AddOrUpdateForm(GetPrinterHandle(), *size, 0, 1);
  if (added != 1) return added;
  const RWWString name = RWWString::FromMultibyte(size->GetName()->Data());
  uint32_t count = 0;
  FORM_INFO_1W* forms = EnumForms(count);
  // The new form's number is its position in the list, found by name from the end. Number 1 is
  // refused because it would give 16384, the id of the custom size, and numbers above 1000 because
  // they pass 17383.
  uint32_t number = 0;
  for (uint32_t i = count; forms && i > 0; --i) {
    if (FormName(forms[i - 1]) == name) {
      number = i;
      break;
    }
  }
  FreeFormList(forms);
  // A form whose number gives no custom-size paper id is not kept: the
  // printer's custom sizes are full.
  if (number <= 1 || number + static_cast<uint32_t>(kCustomPaperId) - 1 > static_cast<uint32_t>(kLastUserFormId)) return 0;
  // Size and list are changed only after the commit, so on failure both are as before and the size
  // still belongs to the caller.
  if (!transaction.Commit()) return 0;
  size->SetId(static_cast<int16_t>(number + kCustomPaperId - 1));
  std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
  MPersistentObject* same = nullptr;
  while (it && it->Advance() && !same) {
    auto* entry = dynamic_cast<GCustomMediaSize*>(it->Current());
    // The size itself may already be in the list; it must not be taken for the older entry and
    // deleted.
    if (entry && entry != size && *entry->GetName() == *size->GetName()) same = entry;
  }
  // The iterator is given up before the list it walks is changed.
  it.reset();
  if (same) Drop(list->Remove(same));
  list->Add(size);
  return 1;
}

// First looks for a medium of the form's size, within a tenth of a millimetre, and only then
// whether the form lies within the printer's limits. The check flag affects only this second
// question: with 0, every existing form answers at least 2.
int32_t GDriverServicesNT::CheckNamedForm(const RWWString& name, int32_t check) {
  FORM_INFO_1W* form = GetForm(name);
  if (!form) return 0;
  const uint8_t* dm = devMode_ ? devMode_->GetBuffer() : nullptr;
  const int32_t angle = dm && Get16(dm, kOrientation) == 2 ? 90 : 0;
  const int16_t x = devMode_ ? devMode_->GetXResolution() : 0;
  const int16_t y = devMode_ ? devMode_->GetYResolution() : 0;
  std::pair<int32_t, int32_t> wanted{form->Size.cx, form->Size.cy};
  int32_t counter = 0;
  const int32_t matched = EnumerateMedia(
      [](GMedia* m, GResourceMapping*, int32_t, void* data, int32_t& found) -> int32_t {
        auto* want = static_cast<std::pair<int32_t, int32_t>*>(data);
        const int32_t w = MulDiv(m->GetPageSize()->x, 25400, m->GetXResolution());
        const int32_t l = MulDiv(m->GetPageSize()->y, 25400, m->GetYResolution());
        if (std::abs(w - want->first) <= 100 && std::abs(l - want->second) <= 100) {
          found = 1;
          return 0;
        }
        return 1;
      },
      &wanted, angle, x, y, 0, 0, counter);
  int32_t answer = matched == 1 ? 1 : (FormFitsPrinter(*form, x, y, angle, check) ? 2 : 0);
  // Freed only now, because the fit test above still reads the form.
  FreeFormList(form);
  return answer;
}

// Returns how many forms were reported, including the one at which the callback stopped. Without a
// callback it just counts them.
int32_t GDriverServicesNT::EnumFormsWith(FormCallback callback, void* data, int32_t check,
                                         MPersistentObject* s) {
  const auto [x, y, angle] = FormPlacement(s);
  uint32_t count = 0;
  FORM_INFO_1W* forms = EnumForms(count);
  int32_t running = 0;
  for (uint32_t i = 0; forms && i < count; ++i) {
    if (!FormFitsPrinter(forms[i], x, y, angle, check)) continue;
    int16_t paper = 0;
    if (forms[i].Flags == FORM_BUILTIN) {
      GResourceMapping* entry = GetFormMapping() ? GetFormMapping()->FindByMappedCode(static_cast<uint16_t>(i + 1)) : nullptr;
      // A built-in form without a paper id is passed over before the counter rises, so the numbers
      // the callback sees have no gaps.
      if (!entry || entry->GetMappedCode() == 0) continue;
      paper = entry->GetSourceCode();
    } else {
      paper = static_cast<int16_t>(i + kCustomPaperId);
    }
    ++running;
    // Any answer but 1 ends the walk by leaving the loop, not the method, so the list is still
    // freed.
    if (callback && callback(running, paper, FormName(forms[i]), data) != 1) break;
  }
  FreeFormList(forms);
  return running;
}

// The list is touched only after the spooler has deleted the form. On success it is emptied, so
// the caller must not count on entry afterwards if it came from that list.
int32_t GDriverServicesNT::DeleteUserForm(MPersistentObject* entry, MPersistentObject* list) {
  auto* size = dynamic_cast<GCustomMediaSize*>(entry);
  if (!size || !list) return 0;
  const RWWString name = RWWString::FromMultibyte(size->GetName()->Data());
  if (!DeleteFormW(GetPrinterHandle(), name.Data())) return 0;
  list->RemoveAll();
  // The list is built anew because paper ids follow from list positions, which may move when a
  // form goes. The general custom size is not added here; RebuildCustomMediaList does that.
  AddUserFormSizes(list, devMode_ ? devMode_->GetSettings() : HeldCurrentSettings());
  return 1;
}

// Every form that fits is usable: the form-to-tray table narrows none.
int32_t GDriverServicesNT::EnumUsableForms(void* a, void* b, void* c, void* d) { return EnumAllForms(a, b, c, d); }

int32_t GDriverServicesNT::EnumAllForms(void* a, void* b, void* c, void* d) {
  // The pointers are cast back unchecked, so a must really be a FormCallback and d a settings
  // object or null. c is no pointer but a number in a pointer's place, and any value other than 0
  // counts as 1.
  return EnumFormsWith(reinterpret_cast<FormCallback>(a), b, reinterpret_cast<intptr_t>(c) != 0 ? 1 : 0,
                       static_cast<MPersistentObject*>(d));
}

// Judges a user form as the driver's medium of the same size: its id is replaced by that of the
// matching medium before the base class decides. A paper without a form goes to the base class
// unchanged. The answer is 0 when no medium can be made for the form.
int32_t GDriverServicesNT::CheckPaperForTray(MPersistentObject* s, int16_t paperId, int16_t orientation,
                                             int16_t x, int16_t y) {
  uint16_t form = 0;
  if (!PaperIdToFormIndex(paperId, form)) {
    return GDriverServices::CheckPaperForTray(s, paperId, orientation, x, y);
  }
  std::unique_ptr<GMedia> media(GetMediaForForm(form, x, y, orientation));
  if (!media) return 0;
  return GDriverServices::CheckPaperForTray(s, media->GetMediaId(), orientation, x, y);
}

RWWString GDriverServicesNT::GetDriverFilePath() {
  const RWWString file = GDriverServices::GetDriverFilePath();
  GOSFactory* factory = GetOSFactory();
  if (!factory) return file;
  RWWString path = factory->GetModuleDirectory();
  const char16_t separator = factory->PathSeparator();
  // The separator is added only when the directory is not empty and does not end with one. Without
  // a factory, the plain file name is returned.
  if (path.Length() > 0 && path.Data()[path.Length() - 1] != separator) path.Append(separator);
  return path.Append(file);
}

// Reports the names of the built-in forms until the callback answers 0. The result is the
// callback's last answer, or 1 when it was not called at all, so an unreadable list cannot be told
// from one without built-in forms.
int32_t GDriverServicesNT::EnumBuiltinFormNames(void* callback, void* data) {
  auto call = reinterpret_cast<BuiltinFormCallback>(callback);
  uint32_t count = 0;
  FORM_INFO_1W* forms = EnumForms(count);
  int32_t answer = 1;
  for (uint32_t i = 0; forms && call && i < count; ++i) {
    if (forms[i].Flags != FORM_BUILTIN) continue;
    answer = call(FormName(forms[i]), data);
    if (answer == 0) break;
  }
  FreeFormList(forms);
  return answer;
}
