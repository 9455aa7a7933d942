/*
 * Holds the settings a sheet edits, with their UI-state group and Quick Set pool, and runs undo
 * and the conflict rules over the changes made to them. The site supplies the settings, the
 * configuration and the driver services. RecordChange files a copy for undo and queues the key;
 * EvaluateRules empties that queue. An outermost BeginChange clears both lists, so queued keys
 * must be evaluated before the next one starts. The pool is read on first demand and merged into
 * the stored one by the destructor. Shared records sit in a table whose indexes live in the UI
 * state.
 */
#include "pages/uisessn.h"

#include <algorithm>

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/media.h"
#include "config/valattr.h"
#include "pages/rule.h"
#include "pages/uisite.h"
#include "pages/uiutil.h"
#include "persist/resmap.h"
#include "platform/win/codepage.h"
#include "platform/win/module.h"
#include "rw/rwerr.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"
#include "services/setcheck.h"
#include "services/svctree.h"

using zksvc::Drop;
using zksvc::ForEachChild;

namespace zkpages {
// Three classes count as groups. Null answers false, so callers can pass the result of a lookup
// straight in.
bool IsSettingsGroup(const MPersistentObject* object) {
  if (!object) return false;
  const RWClassID id = object->ClassId();
  return id == kGroupClass || id == kStateClass || id == kEnumClass;
}
}  // namespace zkpages

namespace {
const RWWString kQuickSetPoolName(u"QuicksetPool");
constexpr uint32_t kQuickSetNameKey = 376;

// Every member of a pool is a settings group with its name: anything else
// would be applied to the settings as if it were a Quick Set.
bool HasNamedSetsOnly(MPersistentObject* pool) {
  bool named = true;
  ForEachChild(pool, [&](MPersistentObject* member) {
    const MPersistentObject* name =
        zkpages::IsSettingsGroup(member) ? member->FindByKey(kQuickSetNameKey) : nullptr;
    // The name must also be a string object: a value of another class under the same key does not
    // count. An empty pool passes, since named starts out true.
    named = name && name->ClassId() == zkpages::kStringClass;
    return named;
  });
  return named;
}
constexpr uint16_t kNoQueryChannel = 603;
constexpr DWORD kModulePathLimit = 520;
}  // namespace

GSharedRecord::~GSharedRecord() = default;

void GUISession::ObjectDropper::operator()(MPersistentObject* object) const { Drop(object); }

// ------------------------------------------------------------ lifecycle

GUISession::GUISession(GUIData* data) : ownSite_(new GUIDataSite(data)), site_(ownSite_.get()) { Construct(); }

GUISession::GUISession(GUISessionSite* site) : site_(site) { Construct(); }

// Runs in both constructors. Without services the mappings and defaults are not fetched; without
// settings there is no UI-state group either, and the accessors to it work on null.
void GUISession::Construct() {
  GDriverServices* services = site_->GetServices();
  configuration_ = site_->GetConfiguration();
  settings_ = site_->GetDocumentSettings();
  if (services) {
    formMapping_ = services->GetFormMapping();
    resourceMapping_ = services->GetTrayMapping();
    defaults_ = services->CreateDefaultSettings();
  }
  if (!settings_) return;
  // Settings that come back from a device mode may carry the UI-state group
  // of an earlier sheet: it is reused, and the table indexes it holds
  // belong to a session that is gone.
  MPersistentObject* ui = settings_->FindByKey(zkpages::kUIStateKey);
  // Something other than a group under the UI-state key could not take children, so it is thrown
  // out and a fresh group made below.
  if (ui && !zkpages::IsSettingsGroup(ui)) {
    Drop(settings_->RemoveByKey(zkpages::kUIStateKey));
    ui = nullptr;
  }
  if (ui) {
    // An index of 1 left by an earlier sheet would otherwise name whichever record this session
    // puts in its first slot.
    ClearSharedRecordValues();
  } else {
    settings_->Add(new GAttributeComposite(zkpages::kUIStateKey));
  }
}

// The settings and the configuration came from the site and are left to it; the session drops only
// its defaults and the two pool copies. Rules go first, while the rest of the session still
// stands.
GUISession::~GUISession() {
  for (GConflictRule* rule : rules_) delete rule;
  rules_.clear();
  changes_.clear();
  changeSets_.clear();
  shared_.clear();
  Drop(defaults_);
  if (quickSetPool_) {
    GOSFactory* factory = GetOSFactory();
    // A refused stored pool stays unless the user changed the one that took
    // its place; a stored pool the user left alone is not written again.
    const bool keepStored = (poolRefused_ || poolLoaded_) && !poolChanged_;
    if (factory && !keepStored) SaveQuickSetPool(*factory);
    Drop(quickSetPool_);
  }
  Drop(loadedPool_);
}

// The session's changes of the pool go into the pool stored now, read and
// written as one update: what another sheet stored, deleted or renamed
// since this one read the pool stays.
void GUISession::SaveQuickSetPool(GOSFactory& factory) {
  GDriverServices* services = site_->GetServices();
  factory.UpdatePrinterData(services, [&] {
    // Has to exist before RestoreObject runs, because it applies while the list is being read; its
    // StoredCount then tells CutList how many entries were really stored.
    GStoredListLimit limit(zkpages::kQuickSetPoolKey, zksvc::kQuickSetLimit);
    // A pool refused at load time is not read again: the user has changed the one that took its
    // place, and that one now replaces it.
    MPersistentObject* stored = poolRefused_ ? nullptr : factory.RestoreObject(services, kQuickSetPoolName, 0);
    if (stored && (!zkpages::IsSettingsGroup(stored) || stored->GetKey() != zkpages::kQuickSetPoolKey ||
                   !HasNamedSetsOnly(stored))) {
      Drop(stored);
      stored = nullptr;
    }
    zksvc::CutList(stored, zksvc::kQuickSetLimit, "Quick Set pool", limit.StoredCount());
    if (!stored) stored = new GAttributeComposite(zkpages::kQuickSetPoolKey);
    // Three pools meet here: the one stored now, the one this session loaded, and the session's
    // own. Comparing the last two tells what changed here, and only that goes into the first. When
    // nothing was loaded, loadedPool_ is still unset and the session's pool has no earlier state
    // to be compared with.
    zksvc::MergeNamedList(stored, loadedPool_, quickSetPool_, kQuickSetNameKey, zksvc::kQuickSetLimit,
                          "Quick Set pool");
    const bool saved = factory.SaveObject(services, kQuickSetPoolName, stored) == 1;
    Drop(stored);
    return saved;
  });
}

// ------------------------------------------------------------ rules

void GUISession::EvaluateRules(int32_t force) {
  // A rule that changes a setting can lead back here; its key is already queued, and the running
  // loop picks it up in its next pass.
  if (evaluating_) return;
  evaluating_ = true;
  GKeyList keys;
  keys.swap(changedKeys_);
  bool first = true;
  int32_t passes = 0;
  while (!keys.empty() || (force == 1 && first)) {
    // By index: a rule may add a rule while it runs.
    if (first) {
      // Reset runs once per evaluation, before the first pass, so what rules gather lasts through
      // the later passes.
      for (size_t i = 0; i < rules_.size(); ++i) rules_[i]->Reset();
      first = false;
    }
    for (size_t i = 0; i < rules_.size(); ++i) rules_[i]->Evaluate(keys, force);
    keys.clear();
    keys.swap(changedKeys_);
    if (++passes >= kMaxPasses) {
      // Two rules that keep changing each other's settings would never come to rest. The keys
      // still waiting are dropped, not carried into the next evaluation.
      keys.clear();
      break;
    }
  }
  evaluating_ = false;
}

void GUISession::AddRule(GConflictRule* rule) {
  if (rule) rules_.push_back(rule);
}

// ------------------------------------------------------------ changes

void GUISession::BeginChange(HWND parent) {
  if (++nesting_ == 1) {
    parent_ = parent;
    changes_.clear();
    changedKeys_.clear();
  }
}

uint16_t GUISession::EndChange() {
  // An EndChange without a BeginChange is ignored, as the counter must not go below zero.
  if (nesting_ == 0) return 0;
  if (--nesting_ == 0) parent_ = nullptr;
  return nesting_;
}

GUISession::ChangeRecord GUISession::MakeRecord(const MPersistentObject* setting,
                                                const std::vector<uint32_t>& path) const {
  return ChangeRecord{std::unique_ptr<MPersistentObject, ObjectDropper>(setting->DeepCopy()), path,
                      setting->GetKey()};
}

// To be called before the setting is altered, since the copy made here is what an undo puts back.
// The path lists the groups to walk from the top level to the setting.
void GUISession::RecordChange(const MPersistentObject* setting, const std::vector<uint32_t>& path) {
  if (!setting) return;
  const uint32_t key = setting->GetKey();
  if (key == zkpages::kQuickSetPoolKey) poolChanged_ = true;
  // Newest first: if a setting went from 1 to 2 to 3, the list holds 2 and then 1, and restoring
  // in list order ends on 1.
  changes_.push_front(MakeRecord(setting, path));
  changedKeys_.push_front(key);
  // A change set keeps the value each setting had when it was first
  // changed inside the set.
  for (ChangeList& set : changeSets_) {
    const bool known = std::any_of(set.begin(), set.end(), [&](const ChangeRecord& r) {
      return r.key == key && r.path == path;
    });
    if (!known) set.push_front(MakeRecord(setting, path));
  }
}

void GUISession::RestoreChanges(const ChangeList& records) {
  for (const ChangeRecord& record : records) {
    if (!record.copy) continue;
    // Stored custom sizes are spooler forms: they are not undone.
    if (record.key == zkpages::kCustomSizesKey) continue;
    // The pool hangs on the session and not in the settings, so it cannot be reached by a path.
    // The record keeps its copy and the session takes a new one.
    if (record.key == zkpages::kQuickSetPoolKey) {
      Drop(quickSetPool_);
      quickSetPool_ = record.copy->DeepCopy();
      continue;
    }
    GSettingsAccessor view = GetSettingsAccessor();
    bool found = true;
    // Each SelectGroup goes one level deeper. If a group on the way is gone, the record is
    // skipped, so that the value does not land in the wrong group.
    for (uint32_t group : record.path) found = found && view.SelectGroup(group) == 1;
    if (found && view.GetStore()) view.GetStore()->ReplaceByKey(record.key, record.copy.get());
  }
  SetRefreshAll(1);
}

void GUISession::UndoAllChanges() {
  RestoreChanges(changes_);
  changes_.clear();
  changedKeys_.clear();
}

void GUISession::SetRefreshAll(int32_t flag) { refreshAll_ = flag != 0; }

// The flag is reported only outside nested changes: at nesting 0 or 1, not from 2 up. Reading does
// not clear it; that takes SetRefreshAll(0).
int32_t GUISession::GetRefreshAll() { return nesting_ < 2 && refreshAll_ ? 1 : 0; }

void GUISession::PushChangeSet() { changeSets_.emplace_front(); }

// Only cancel 1 puts the old values back; any other value just forgets the set. It is moved off
// the stack before the restore, so the sets that remain are the outer ones.
void GUISession::PopChangeSet(int32_t cancel) {
  if (changeSets_.empty()) return;
  ChangeList set = std::move(changeSets_.front());
  changeSets_.pop_front();
  if (cancel == 1) RestoreChanges(set);
}

// ------------------------------------------------------------ sheet

int32_t GUISession::OnPageMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!rulesStarted_) {
    // Set before the rules run, because a rule may touch a window and bring another message here.
    // Starting with the first message, not in the constructor, leaves time for the pages to add
    // their rules.
    rulesStarted_ = true;
    EvaluateRules(1);
  }
  return site_->CallDialogHook(window, message, wparam, lparam);
}

// Replaces the whole settings object. Pointers and accessors taken from the old one are dead
// afterwards and have to be fetched again. If no defaults can be made, the current settings stay
// untouched.
void GUISession::RestoreDefaults() {
  GDriverServices* services = site_->GetServices();
  if (!services || !settings_) return;
  MPersistentObject* fresh = services->CreateDefaultSettings();
  if (!fresh) return;
  for (uint32_t key : zkpages::kGroupsMergedOnDefaults) {
    MPersistentObject* defaults = fresh->RemoveByKey(key);
    // Both groups are taken out of their parents first, so the merged one can move to the new
    // settings without being dropped along with the old.
    MPersistentObject* current = settings_->RemoveByKey(key);
    auto* currentGroup = dynamic_cast<GAttribute*>(current);
    auto* defaultGroup = dynamic_cast<GAttribute*>(defaults);
    if (currentGroup && defaultGroup) {
      currentGroup->MergeFrom(defaultGroup);
      Drop(defaults);
      fresh->Add(current);
    } else {
      // Only one of them: it stays as it is.
      if (current) fresh->Add(current);
      if (defaults) fresh->Add(defaults);
    }
  }
  // The sheet's UI state goes on in the new settings, alone.
  MPersistentObject* ui = settings_->RemoveByKey(zkpages::kUIStateKey);
  while (MPersistentObject* other = fresh->RemoveByKey(zkpages::kUIStateKey)) Drop(other);
  fresh->Add(ui ? ui : new GAttributeComposite(zkpages::kUIStateKey));
  Drop(settings_);
  settings_ = fresh;
  // The site is given the same object the session now works on; otherwise the two would go on with
  // different settings.
  site_->SetDocumentSettings(fresh);
  SetRefreshAll(1);
}

uint16_t GUISession::StartStatusProgram() {
  GOSFactory* factory = GetOSFactory();
  if (factory && factory->GetOSVersion().GetFamily() != 2) {
    const RWWString printer = site_->GetPrinterName();
    const RWWString port = site_->GetPortName();
    // A quotation mark in a name would end its argument early and let the
    // rest of the name be read as further arguments.
    const auto quoted = [](const RWWString& s) { return std::u16string(s.Data()).find(u'"') != std::u16string::npos; };
    if (!quoted(printer) && !quoted(port)) {
      std::u16string line(factory->GetModuleDirectory().Data());
      line += factory->PathSeparator();
      line += u"Quillet.exe  /G /P \"";
      line += printer.Data();
      line += u"\" /D \"";
      line += port.Data();
      line += u"\"";
      WinExec(RWWString(line.c_str()).ToMultibyte().Data(), 0);
    }
  }
  GDriverServices* services = site_->GetServices();
  // The device is queried whether or not a program was started. Without services the answer is
  // kNoQueryChannel.
  const uint16_t code = services ? services->QueryDevice() : kNoQueryChannel;
  site_->ConfigToSettings();
  SetRefreshAll(1);
  return code;
}

int32_t GUISession::ApplySettings() {
  GDriverServices* services = site_->GetServices();
  const int32_t result = services ? services->ApplySettings(settings_) : 0;
  SetRefreshAll(1);
  return result;
}

uint32_t GUISession::GetAccessFlags() { return site_->GetAccess() & 3; }

GResourceMappingList* GUISession::GetFormMapping() { return formMapping_; }

GResourceMappingList* GUISession::GetResourceMapping() { return resourceMapping_; }

HWND GUISession::GetParentWindow() { return parent_; }

int32_t GUISession::CheckPaperForTray(int16_t paperId) {
  GDriverServices* services = site_->GetServices();
  if (!services || !settings_) return 0;
  GSettingsAccessor view = GetSettingsAccessor();
  int16_t orientation = 0, x = 600, y = 600;
  // Read before SelectGroup, which moves the view into the resolution group and away from the top
  // level.
  view.GetValue(265, orientation);
  if (view.SelectGroup(zkpages::kResolutionGroupKey)) {
    // Each axis falls back by itself: a group with 323 at 1200 and no 324 gives 1200 by 600.
    if (!view.GetValue(323, x)) x = 600;
    if (!view.GetValue(324, y)) y = 600;
  }
  const int32_t answer = services->CheckPaperForTray(settings_, paperId, orientation, x, y);
  // Only 1 and 2 are passed on; any other answer of the services becomes 0, the same as when there
  // are no services.
  return answer == 1 || answer == 2 ? answer : 0;
}

// ------------------------------------------------------------ views

GSettingsAccessor GUISession::GetSettingsAccessor() { return GSettingsAccessor(settings_, this, false); }

GSettingsAccessor GUISession::GetUIStateAccessor() {
  // The path with the UI-state key goes along because this view starts inside that group, while an
  // undo walks from the top level.
  return GSettingsAccessor(GetUIStateGroup(), this, false, {zkpages::kUIStateKey});
}

GSettingsAccessor GUISession::GetConfigurationAccessor() {
  return GSettingsAccessor(configuration_, this, true);
}

GSettingsAccessor GUISession::GetPrinterDefaultsAccessor() {
  return GSettingsAccessor(defaults_, this, true);
}

// Looked up afresh each time and not kept as a pointer, since RestoreDefaults moves the group into
// another settings object.
MPersistentObject* GUISession::GetUIStateGroup() const {
  MPersistentObject* ui = settings_ ? settings_->FindByKey(zkpages::kUIStateKey) : nullptr;
  return zkpages::IsSettingsGroup(ui) ? ui : nullptr;
}

// Takes the object over in either case: it goes into the group, or is dropped when there is none.
// The caller must not drop it as well.
void GUISession::PutUIStateObject(MPersistentObject* object) {
  MPersistentObject* ui = GetUIStateGroup();
  if (ui && object) {
    ui->Add(object);
  } else {
    Drop(object);
  }
}

// The object leaves the group and belongs to the caller, unlike the one FindUIStateObject answers,
// which stays in the group.
MPersistentObject* GUISession::TakeUIStateObject(uint32_t key) {
  MPersistentObject* ui = GetUIStateGroup();
  return ui ? ui->RemoveByKey(key) : nullptr;
}

MPersistentObject* GUISession::FindUIStateObject(uint32_t key) {
  MPersistentObject* ui = GetUIStateGroup();
  return ui ? ui->FindByKey(key) : nullptr;
}

MPersistentObject* GUISession::GetWatermarkPool() {
  return settings_ ? settings_->FindByKey(zkpages::kWatermarkPoolKey) : nullptr;
}

MPersistentObject* GUISession::GetCustomMediaTypes() {
  return settings_ ? settings_->FindByKey(zkpages::kCustomMediaTypesKey) : nullptr;
}

int16_t GUISession::GetDeviceResolution() {
  MPersistentObject* list = GetConfigurationAccessor().FindGroup(zkpages::kDeviceResolutionsKey);
  MPersistentObject* first = nullptr;
  ForEachChild(list, [&](MPersistentObject* child) {
    first = child;
    // Answering false ends the walk, so only the first entry of the list counts.
    return false;
  });
  if (!first) return 0x7FFF;
  GSettingsAccessor entry(first, this, true);
  int16_t x = 0, y = 0;
  entry.GetValue(323, x);
  entry.GetValue(324, y);
  // One number can stand only for a square resolution: 600 by 600 answers 600, while 1200 by 600
  // answers 0x7FFF, the same as an empty list.
  return x == y ? x : 0x7FFF;
}

int16_t GUISession::GetDefaultPaperSize() {
  GDriverServices* services = site_->GetServices();
  return services ? services->GetDefaultPaperId() : 1;
}

RWWString GUISession::GetHelpFilePath() {
  RWCString name;
  GetConfigurationAccessor().GetStringA(zkpages::kHelpFileKey, name);
  const RWWString file = RWWString::FromMultibyte(name.Data());
  WCHAR path[kModulePathLimit + 1] = {};
  // Without an own module there is no directory (a null handle would name
  // the program).
  const DWORD n = GetOwnModule() ? GetModuleFileNameW(GetOwnModule(), path, kModulePathLimit) : 0;
  // A failed call gives length 0 and thus an empty string, so no separator is found and the bare
  // file name is answered.
  std::u16string module(path, n);
  const size_t cut = module.find_last_of(u"\\/");
  if (cut == std::u16string::npos) return file;
  return RWWString((module.substr(0, cut + 1) + file.Data()).c_str());
}

// The session keeps the pool it answers. The first call reads it and sets loaded to 1 only if a
// stored pool was accepted; later calls answer the kept pool with loaded 1, even if it began as an
// empty one.
MPersistentObject* GUISession::LoadQuickSetPool(int32_t& loaded) {
  if (quickSetPool_) {
    loaded = 1;
    return quickSetPool_;
  }
  loaded = 0;
  GOSFactory* factory = GetOSFactory();
  GDriverServices* services = site_->GetServices();
  if (factory && services) {
    // Noted so that a failed read can be told from a pool that was never stored: both give null,
    // but only the failure raises the count.
    const uint32_t errors = RWInputErrorCount();
    // Quick Sets past the pool's limit are read past, not made.
    GStoredListLimit limit(zkpages::kQuickSetPoolKey, zksvc::kQuickSetLimit);
    MPersistentObject* stored = factory->RestoreObject(services, kQuickSetPoolName, 0);
    if (stored && zkpages::IsSettingsGroup(stored) &&
        stored->GetKey() == zkpages::kQuickSetPoolKey && HasNamedSetsOnly(stored)) {
      zksvc::CutList(stored, zksvc::kQuickSetLimit, "Quick Set pool", limit.StoredCount());
      zksvc::CheckSettingValues(stored, services, "a stored Quick Set");
      quickSetPool_ = stored;
      // Copied after the cut and the check of the values, so that what those two altered is not
      // taken for a change by the user when the pools are merged.
      loadedPool_ = stored->DeepCopy();
      poolLoaded_ = true;
      loaded = 1;
      return quickSetPool_;
    }
    if (stored) {
      RWReportInputError(RWEnvironmentError("QuicksetPool: the stored object is not a Quick Set pool"));
      Drop(stored);
    }
    // Marks a pool that exists but could not be used, which keeps the destructor from writing an
    // empty pool over it unless the user changed something.
    poolRefused_ = stored != nullptr || RWInputErrorCount() != errors;
  }
  quickSetPool_ = new GAttributeComposite(zkpages::kQuickSetPoolKey);
  return quickSetPool_;
}

MPersistentObject* GUISession::GetCustomSizes() {
  return GetSettingsAccessor().FindGroup(zkpages::kCustomSizesKey);
}

// The medium belongs to the UI-state group, and the next successful call drops it, so a caller
// should not hold the pointer across calls.
GMedia* GUISession::GetCustomMedia(int16_t paperId, int16_t xResolution, int16_t yResolution) {
  MPersistentObject* sizes = GetCustomSizes();
  const GCustomMediaSize* size = nullptr;
  ForEachChild(sizes, [&](MPersistentObject* child) {
    if (child->ClassId() == GCustomMediaSize::kClassId && static_cast<GCustomMediaSize*>(child)->GetId() == paperId) {
      size = static_cast<GCustomMediaSize*>(child);
      return false;
    }
    return true;
  });
  if (!size) return nullptr;
  GMedia* medium = CreateCustomMediaForResolution(*size, settings_, configuration_, xResolution, yResolution);
  // Nothing has been removed up to here, so a failure leaves the previous custom medium in place.
  if (!medium) return nullptr;
  while (MPersistentObject* old = TakeUIStateObject(zkpages::kCustomMediaKey)) Drop(old);
  // The key has to be set before the medium is added, or the lookup at the end would not find it.
  medium->SetKey(zkpages::kCustomMediaKey);
  MPersistentObject* ui = GetUIStateGroup();
  if (!ui) {
    Drop(medium);
    return nullptr;
  }
  ui->Add(medium);
  return dynamic_cast<GMedia*>(ui->FindByKey(zkpages::kCustomMediaKey));
}

// ------------------------------------------------------------ forms

namespace {
void* AsPointer(int32_t value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }
}  // namespace

int32_t GUISession::EnumUsableForms(void* callback, void* data, int32_t check) {
  GDriverServices* services = site_->GetServices();
  return services ? services->EnumUsableForms(callback, data, AsPointer(check), settings_) : 0;
}

int32_t GUISession::EnumAllForms(void* callback, void* data, int32_t flag) {
  GDriverServices* services = site_->GetServices();
  return services ? services->EnumAllForms(callback, data, AsPointer(flag), settings_) : 0;
}

int32_t GUISession::AddUserForm(GCustomMediaSize* size) {
  GDriverServices* services = site_->GetServices();
  // The list is the custom sizes group of the settings; the services get it along with the size,
  // and without it the call answers 0.
  MPersistentObject* list = GetCustomSizes();
  return services && list ? services->AddUserForm(size, list) : 0;
}

int32_t GUISession::DeleteUserForm(MPersistentObject* entry) {
  GDriverServices* services = site_->GetServices();
  MPersistentObject* list = GetCustomSizes();
  return services && list ? services->DeleteUserForm(entry, list) : 0;
}

int32_t GUISession::EnumBuiltinFormNames(void* callback, void* data) {
  GDriverServices* services = site_->GetServices();
  // Without services this answers 1, unlike the other enumerations here, which answer 0.
  return services ? services->EnumBuiltinFormNames(callback, data) : 1;
}

// The driver services know no standard form names.
int32_t GUISession::IsStandardFormName(const RWWString&) { return 0; }

GDriverServices* GUISession::GetUIDriver() {
  GDriverServices* services = site_->GetServices();
  return services ? services->GetUIDriver() : nullptr;
}

// ------------------------------------------------------------ shared records

uint32_t GUISession::SharedHandle(uint32_t highKey, uint32_t lowKey) {
  GSettingsAccessor ui = GetUIStateAccessor();
  int16_t high = 0, low = 0;
  ui.GetValue(highKey, high);
  ui.GetValue(lowKey, low);
  // Each half passes through uint16_t so that its sign does not spread: a low half of 0x8000 is
  // held as -32768 and would otherwise fill the upper 16 bits with ones. Halves of 1 and 2 give
  // 0x00010002.
  return static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 | static_cast<uint16_t>(low);
}

// The reverse of SharedHandle: 0x00010002 is written as 1 under highKey and 2 under lowKey. An
// object of another class under a key is left alone.
void GUISession::WriteSharedHandle(uint32_t highKey, uint32_t lowKey, uint32_t handle) {
  MPersistentObject* ui = GetUIStateGroup();
  if (!ui) return;
  const int16_t parts[2] = {static_cast<int16_t>(handle >> 16), static_cast<int16_t>(handle & 0xFFFF)};
  const uint32_t keys[2] = {highKey, lowKey};
  for (int i = 0; i < 2; ++i) {
    // Written in place: an index is no setting and is never undone.
    MPersistentObject* value = ui->FindByKey(keys[i]);
    if (value && value->ClassId() == zkpages::kValueClass) {
      static_cast<GValueAttribute*>(value)->SetValue(parts[i]);
    } else if (!value) {
      ui->Add(new GValueAttribute(parts[i], keys[i]));
    }
  }
}

void GUISession::ClearSharedRecordValues() {
  for (const uint32_t* pair :
       {zkpages::kWatermarkRecordKeys, zkpages::kQuickSetRecordKeys, zkpages::kPictureRecordKeys}) {
    if (SharedHandle(pair[0], pair[1]) != 0) WriteSharedHandle(pair[0], pair[1], 0);
  }
}

// Handles are slot numbers plus one, so 0 can mean none: handle 3 reads slot 2. A number past the
// table or an emptied slot answers null.
GSharedRecord* GUISession::FindSharedRecord(uint32_t highKey, uint32_t lowKey) {
  const uint32_t handle = SharedHandle(highKey, lowKey);
  if (handle == 0 || handle > shared_.size()) return nullptr;
  return shared_[handle - 1].record.get();
}

// Answers the record under these keys and counts one more user, or calls make when there is none.
// The table owns the record, so callers give it back with ReleaseSharedRecord and never delete it.
GSharedRecord* GUISession::AcquireSharedRecord(uint32_t highKey, uint32_t lowKey,
                                               const std::function<GSharedRecord*()>& make) {
  const uint32_t handle = SharedHandle(highKey, lowKey);
  if (handle != 0 && handle <= shared_.size() && shared_[handle - 1].record) {
    ++shared_[handle - 1].users;
    return shared_[handle - 1].record.get();
  }
  // Made before a slot is looked for, so a factory that acquires a record of its own cannot end up
  // in the same slot.
  GSharedRecord* record = make ? make() : nullptr;
  if (!record) return nullptr;
  size_t slot = 0;
  while (slot < shared_.size() && shared_[slot].record) ++slot;
  // Slots emptied by a release are used again; the table grows only when all are taken. Slots
  // never move, because the stored indexes would then point to other records.
  if (slot == shared_.size()) shared_.emplace_back();
  shared_[slot].record.reset(record);
  shared_[slot].users = 1;
  WriteSharedHandle(highKey, lowKey, static_cast<uint32_t>(slot + 1));
  return record;
}

void GUISession::ReleaseSharedRecord(uint32_t highKey, uint32_t lowKey) {
  const uint32_t handle = SharedHandle(highKey, lowKey);
  // A release without a matching record does nothing, so the count cannot run below zero.
  if (handle == 0 || handle > shared_.size() || !shared_[handle - 1].record) return;
  SharedEntry& entry = shared_[handle - 1];
  if (--entry.users == 0) {
    entry.record.reset();
    // Back to 0, or the old index would later find whatever record takes over the slot.
    WriteSharedHandle(highKey, lowKey, 0);
  }
}
