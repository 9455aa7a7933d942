/*
 * Turns stored settings and device configuration into the small integers that page controls show,
 * and writes the user's choices back. The base classes read and write one key through the session;
 * the choice, range, print quality, print mode and duplex adaptors add a group, a limit or a table
 * on top. Settings are fetched afresh on each call, so a group selected in one method does not
 * carry over to the next. Several adaptors spread one index over several keys, and their read,
 * write and change checks have to agree on those keys. Duplex also drives print mode, because
 * switching duplex off clears the booklet binding.
 */
#include "pages/feature.h"

#include <array>
#include <cwchar>
#include <string>

#include "config/media.h"
#include "config/optmedia.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"
#include "config/huewise.h"
#include "config/valattr.h"
#include "persist/passoc.h"
#include "persist/resmap.h"
#include "services/svctree.h"

using zksvc::ForEachChild;

namespace {
constexpr uint32_t kOrientationKey = 265;
constexpr uint32_t kPaperSizeKey = 260;
constexpr uint32_t kEnhanceKey = 250;
constexpr uint32_t kExtendedMarkKey = 910;
constexpr uint32_t kKindKey = 911;
constexpr uint32_t kXKey = 323, kYKey = 324, kTypeKey = 325;
constexpr uint32_t kPrintModeListsKey = 909;
constexpr uint16_t kModeLimitString = 11051;
}  // namespace

// ------------------------------------------------------------ bases

GFeature::~GFeature() = default;

int16_t GFeature::GetState() { return 0; }

uint32_t GFeature::GetAccessFlags() { return session_ ? session_->GetAccessFlags() : 0; }

// Returns 0 both for a stored 0 and for a key that can't be read, or when there is no session.
// Callers that must tell these apart have to use the accessor's own result.
int16_t GFeature::GetSettingValue(uint32_t key) const {
  int16_t value = 0;
  if (session_) session_->GetSettingsAccessor().GetValue(key, value);
  return value;
}

// The keyed methods use session_ without a null check, unlike GetSettingValue, so a keyed adaptor
// needs a real session before any of them is called.
int32_t GKeyedFeature::SetValue(int16_t value) { return session_->GetSettingsAccessor().SetValue(key_, value); }

int32_t GKeyedFeature::WasChanged() { return session_->GetSettingsAccessor().WasChanged(key_); }

int16_t GKeyedFeature::GetValue() {
  int16_t value = 0;
  session_->GetSettingsAccessor().GetValue(key_, value);
  return value;
}

// ------------------------------------------------------------ string maps

uint16_t PrintQualityStringId(int32_t value) {
  // The ids form two separate runs: 3 gives 12123, but 4 starts again at 12130, so 6 gives 12132.
  // Anything else gives 0xFFFF, the "no string" result shared by these maps.
  if (value >= 0 && value <= 3) return static_cast<uint16_t>(12120 + value);
  if (value >= 4 && value <= 6) return static_cast<uint16_t>(12130 + value - 4);
  return 0xFFFF;
}

uint16_t PrintModeStringId(int32_t value) {
  // The ids are not consecutive, so position in the table decides: 8 gives 11040, 9 gives 13524,
  // and 15 is past the end and gives 0xFFFF.
  static constexpr std::array<uint16_t, 15> kIds{11032, 11033, 11034, 11035, 11036, 11037, 11038, 11039,
                                                 11040, 13524, 13525, 13625, 13626, 13623, 13624};
  return value >= 0 && value < static_cast<int32_t>(kIds.size()) ? kIds[static_cast<size_t>(value)] : 0xFFFF;
}

namespace {
// Maps the inclusive range first..last onto consecutive ids. For the colour choices, 9 lies in
// 7..12 and gives 13000 + (9 - 7) = 13002, while 6 gives 0xFFFF.
uint16_t IdInRun(int32_t value, int32_t first, int32_t last, uint16_t firstId) {
  return value >= first && value <= last ? static_cast<uint16_t>(firstId + (value - first)) : 0xFFFF;
}
}  // namespace

uint16_t MemoryStringId(int32_t value) { return IdInRun(value, 0, 2, 14000); }

uint16_t PageOrderStringId(int32_t value) { return IdInRun(value, 0, 3, 11047); }

uint16_t ColorChoiceStringId(int32_t value) { return IdInRun(value, 7, 12, 13000); }

uint16_t LookupResourceString(int16_t code, GUISession& session) {
  GResourceMappingList* mapping = session.GetResourceMapping();
  const GResourceMapping* entry = mapping ? mapping->FindBySourceCode(code) : nullptr;
  return entry ? static_cast<uint16_t>(entry->GetId()) : 0xFFFF;
}

// ------------------------------------------------------------ choices

int32_t GChoiceFeature::Section(GSettingsAccessor& accessor) const {
  // Moves the caller's accessor to the group holding the value, hence the reference. The document
  // section needs no selection and counts as success; on 0 the callers neither read nor write.
  return sectionKey_ == kDocumentSection ? 1 : accessor.SelectGroup(sectionKey_);
}

int32_t GChoiceFeature::SetValue(int16_t value) {
  GSettingsAccessor accessor = session_->GetSettingsAccessor();
  return Section(accessor) ? accessor.SetValue(valueKey_, value) : 0;
}

int16_t GChoiceFeature::GetValue() {
  GSettingsAccessor accessor = session_->GetSettingsAccessor();
  int16_t value = 0;
  if (Section(accessor)) accessor.GetValue(valueKey_, value);
  return value;
}

int32_t GChoiceFeature::WasChanged() {
  GSettingsAccessor accessor = session_->GetSettingsAccessor();
  return Section(accessor) ? accessor.WasChanged(valueKey_) : 0;
}

// Has to run before a round of NextChoice calls, since it fetches the list and rewinds the
// position. Calling it again restarts the enumeration.
void GChoiceFeature::BeginChoices() {
  choices_ = session_->GetConfigurationAccessor().FindFeature(listKey_, MAssociationList::kClassId);
  next_ = 0;
}

int32_t GChoiceFeature::NextChoice(RWWString& text, int16_t& value) {
  auto* list = dynamic_cast<MAssociationList*>(choices_);
  if (!list || next_ >= list->GetChildCount()) return 0;
  // The position moves on before the entry is examined, so an entry of the wrong type is passed
  // over by the next call, although this call returns 0 just as it does at the end of the list.
  auto* entry = dynamic_cast<MPersistentAssociation*>(list->Children().TargetAt(next_++));
  auto* choice = entry ? dynamic_cast<GValueAttribute*>(entry->GetKeyObject()) : nullptr;
  auto* name = entry ? dynamic_cast<GValueAttribute*>(entry->GetValueObject()) : nullptr;
  if (!choice || !name) return 0;
  value = choice->GetValue();
  // The association's key object carries the value to store and its value object the string id of
  // the label. Success depends on the label loading, but value has been filled in by then.
  return LoadResourceString(static_cast<uint16_t>(name->GetValue()), text) > 0 ? 1 : 0;
}

int32_t GHuewiseCellFeature::SetValue(int16_t value) {
  GSettingsAccessor accessor = session_->GetSettingsAccessor();
  if (!Section(accessor)) return 0;
  auto* cells = dynamic_cast<GHuewiseAttribute*>(accessor.FindFeature(valueKey_, GHuewiseAttribute::kClassId));
  if (!cells || accessor.IsReadOnly()) return 0;
  // The change is recorded while the cells still hold their old contents, so this must stay ahead
  // of the write. Nothing is recorded when the cells are absent or the accessor is read-only.
  session_->RecordChange(cells, accessor.GetPath());
  return cells->SetValue(column_, row_, static_cast<uint8_t>(value));
}

int16_t GHuewiseCellFeature::GetValue() {
  GSettingsAccessor accessor = session_->GetSettingsAccessor();
  if (!Section(accessor)) return 0;
  auto* cells = dynamic_cast<GHuewiseAttribute*>(accessor.FindFeature(valueKey_, GHuewiseAttribute::kClassId));
  uint8_t value = 0;
  if (cells) cells->GetValue(column_, row_, value);
  return value;
}

// ------------------------------------------------------------ numeric range

namespace {
using RangeRead = int32_t (GSettingsAccessor::*)(uint32_t, int16_t&) const;
// Reads one part of a range through the accessor method passed in, so the four getters share the
// fallback. A failed read yields missing whatever the method left in value: without a range, the
// limits are 0 and 0x7FFF.
int16_t ReadRange(GUISession* session, uint32_t key, RangeRead read, int16_t missing) {
  int16_t value = missing;
  const GSettingsAccessor configuration = session->GetConfigurationAccessor();
  return (configuration.*read)(key, value) ? value : missing;
}
}  // namespace

int16_t GNumericRangeFeature::GetMaximum() {
  return ReadRange(session_, rangeKey_, &GSettingsAccessor::GetRangeMaximum, 0x7FFF);
}
int16_t GNumericRangeFeature::GetMinimum() { return ReadRange(session_, rangeKey_, &GSettingsAccessor::GetRangeMinimum, 0); }
int16_t GNumericRangeFeature::GetStep() { return ReadRange(session_, rangeKey_, &GSettingsAccessor::GetRangeStep, 0); }
int16_t GNumericRangeFeature::GetRangeValue() {
  return ReadRange(session_, rangeKey_, &GSettingsAccessor::GetRangeValue, 0);
}

// ------------------------------------------------------------ print quality

GPrintQualityFeature::GPrintQualityFeature(GUISession* session)
    : GFeature(session), extended_(session && session->GetSettingsAccessor().HasFeature(kExtendedMarkKey)) {}

// Reduces a stored resolution to a list index, with 2 as the answer for unequal axes and for
// combinations not listed. At 600 only type 2 gives 0; at 300 only type 1 gives 3. At 1200 the
// kind counts only when extended_ is set: kind 180 then gives 5, and without the mark it gives 1.
int32_t GPrintQualityFeature::IndexOf(int16_t x, int16_t y, int16_t type, int16_t kind) const {
  if (x != y) return 2;
  if (x == 300) return type == 1 ? 3 : 2;
  if (x == 600) return type == 1 ? 2 : type == 2 ? 0 : 2;
  if (x == 1200) {
    if (!extended_ || kind == 0) return 1;
    if (kind == 141) return 4;
    if (kind == 180) return 5;
    if (kind == 212) return 6;
  }
  return 2;
}

int32_t GPrintQualityFeature::GetIndex() {
  int16_t x = 600, y = 600, type = 1, kind = 0;
  GSettingsAccessor group = session_->GetSettingsAccessor();
  if (group.SelectGroup(zkpages::kResolutionGroupKey)) {
    // Each value falls back by itself, so a group holding only some of the keys still gives an
    // index. With the whole group absent, the starting values 600, 600, 1 lead to index 2.
    if (!group.GetValue(kXKey, x)) x = 600;
    if (!group.GetValue(kYKey, y)) y = 600;
    if (!group.GetValue(kTypeKey, type)) type = 1;
    group.GetValue(kKindKey, kind);
  }
  return IndexOf(x, y, type, kind);
}

// Stores one resolution. A null kind leaves the stored kind alone, and an enhance of 0x7FFF means
// don't write it.
void GPrintQualityFeature::Write(int16_t x, int16_t y, int16_t type, const int16_t* kind, int16_t enhance) {
  GSettingsAccessor group = session_->GetSettingsAccessor();
  if (group.SelectGroup(zkpages::kResolutionGroupKey)) {
    group.SetValue(kXKey, x);
    group.SetValue(kYKey, y);
    group.SetValue(kTypeKey, type);
    if (kind) group.SetValue(kKindKey, *kind);
  }
  // Uses a new accessor because group now points into the resolution group, while this key is
  // written outside it. It is written even if that group could not be selected.
  if (enhance != 0x7FFF) session_->GetSettingsAccessor().SetValue(kEnhanceKey, enhance);
}

// The form without kinds: the stored kind is left as it is, and only index 1 touches the enhance
// setting, setting it to 0. Index 2 and unknown indexes give 600 by 600 with type 1.
void GPrintQualityFeature::SetIndex(int32_t index) {
  constexpr int16_t kUnchanged = 0x7FFF;
  switch (index) {
    case 0: Write(600, 600, 2, nullptr, kUnchanged); break;
    case 1: Write(1200, 1200, 1, nullptr, 0); break;
    case 3: Write(300, 300, 1, nullptr, kUnchanged); break;
    default: Write(600, 600, 1, nullptr, kUnchanged); break;
  }
}

// Writes the kind as well, so a kind left from an earlier choice can't change the index read back.
// Index 5 stores 1200, 1200, 1 and 180, which IndexOf turns into 5 again when extended_ is set. A
// new index needs a row here, a case in IndexOf and a string id.
void GPrintQualityFeature::SetIndexExtended(int32_t index) {
  struct Row {
    int16_t x, y, type, kind;
  };
  Row row{600, 600, 1, 0};
  switch (index) {
    case 0: row = {600, 600, 2, 0}; break;
    case 1: row = {1200, 1200, 1, 0}; break;
    case 3: row = {300, 300, 1, 0}; break;
    case 4: row = {1200, 1200, 1, 141}; break;
    case 5: row = {1200, 1200, 1, 180}; break;
    case 6: row = {1200, 1200, 1, 212}; break;
    default: break;
  }
  // Unlike SetIndex, this form sets enhance for each index: 0 for 1 and 6, -1 for 4 and 5, and 4
  // for the rest, including unknown ones.
  const int16_t enhance = index == 1 || index == 6 ? 0 : index == 4 || index == 5 ? -1 : 4;
  Write(row.x, row.y, row.type, &row.kind, enhance);
}

int32_t GPrintQualityFeature::GetResolution(int16_t& x, int16_t& y, int16_t& type) {
  GSettingsAccessor group = session_->GetSettingsAccessor();
  if (!group.SelectGroup(zkpages::kResolutionGroupKey)) return 0;
  // The single & keeps all three reads running even if one fails, so the caller gets whatever is
  // present; the result is nonzero only if all succeed.
  const int32_t all = group.GetValue(kXKey, x) & group.GetValue(kYKey, y) & group.GetValue(kTypeKey, type);
  return all;
}

// Succeeds only when the kind was read too. A missing kind is set to 0, so x, y and type can be
// valid even though the result is 0.
int32_t GPrintQualityFeature::GetResolutionExtended(int16_t& x, int16_t& y, int16_t& type, int16_t& kind) {
  const int32_t base = GetResolution(x, y, type);
  GSettingsAccessor group = session_->GetSettingsAccessor();
  const int32_t hasKind = group.SelectGroup(zkpages::kResolutionGroupKey) ? group.GetValue(kKindKey, kind) : 0;
  if (!hasKind) kind = 0;
  return base & hasKind;
}

int32_t GPrintQualityFeature::WasChanged() {
  GSettingsAccessor group = session_->GetSettingsAccessor();
  if (!group.SelectGroup(zkpages::kResolutionGroupKey)) return 0;
  return group.WasChanged(kXKey) || group.WasChanged(kYKey) || group.WasChanged(kTypeKey) ||
                 (extended_ && group.WasChanged(kKindKey))
             ? 1
             : 0;
}

int32_t GPrintQualityFeature::Is1200Available() {
  auto* pool = static_cast<GMediaPool*>(
      session_->GetConfigurationAccessor().FindFeature(zkpages::kMediaPoolKey, zkpages::kMediaPoolClass));
  const int16_t orientation = GetSettingValue(kOrientationKey);
  return pool && pool->FindMedia(1, orientation, 1200, 1200) ? 1 : 0;
}

// Translates the device's resolutions into indexes in the order they are stored. Two resolutions
// that reduce to the same index appear twice, since duplicates are not removed.
void GPrintQualityFeature::ListAvailable(std::vector<int32_t>& indexes) {
  indexes.clear();
  MPersistentObject* list = session_->GetConfigurationAccessor().FindGroup(zkpages::kDeviceResolutionsKey);
  ForEachChild(list, [&](MPersistentObject* child) {
    GSettingsAccessor entry(child, session_, true);
    int16_t x = 0, y = 0, type = 0, kind = 0;
    entry.GetValue(kXKey, x);
    entry.GetValue(kYKey, y);
    entry.GetValue(kTypeKey, type);
    entry.GetValue(kKindKey, kind);
    indexes.push_back(IndexOf(x, y, type, kind));
    return true;
  });
}

// ------------------------------------------------------------ print mode

namespace {
// One row per print mode, found by its index: the binding side and the booklet paper stored
// together. SetValue looks rows up by position and GetValue searches them, so moving a row changes
// what an index means.
struct ModeRow {
  int16_t binding;
  int16_t paper;
};
// Index 0 is off and leaves the booklet paper alone.
constexpr std::array<ModeRow, 15> kModes{{{0, 0},
                                          {1, 1},
                                          {1, 21},
                                          {1, 23},
                                          {1, 22},
                                          {2, 1},
                                          {2, 21},
                                          {2, 23},
                                          {2, 22},
                                          {1, 6},
                                          {2, 6},
                                          {1, 39},
                                          {2, 39},
                                          {1, 40},
                                          {2, 40}}};
}  // namespace

int16_t GPrintModeFeature::GetValue() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t binding = 0, paper = 0;
  settings.GetValue(kBindingKey, binding);
  if (binding == 0) return 0;
  settings.GetValue(kPaperKey, paper);
  // A nonzero binding other than 2 counts as 1. Binding 2 with paper 21, for example, matches row
  // 6. The search skips row 0, and a paper without a row reads as off.
  const int16_t side = binding == 2 ? 2 : 1;
  for (size_t i = 1; i < kModes.size(); ++i) {
    if (kModes[i].binding == side && kModes[i].paper == paper) return static_cast<int16_t>(i);
  }
  return 0;
}

int32_t GPrintModeFeature::SetValue(int16_t index) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  // An index outside 1..14 switches the mode off by clearing the binding only, so the booklet
  // paper survives.
  if (index < 1 || index > 14) return settings.SetValue(kBindingKey, 0);
  const ModeRow& row = kModes[static_cast<size_t>(index)];
  // Both keys are written even if one write fails, because & does not short-circuit; the result
  // reports success only for both.
  return settings.SetValue(kBindingKey, row.binding) & settings.SetValue(kPaperKey, row.paper);
}

int32_t GPrintModeFeature::WasChanged() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  return settings.WasChanged(kBindingKey) || settings.WasChanged(kPaperKey) ? 1 : 0;
}

int16_t GPrintModeFeature::GetState() { return GetSettingValue(kStateKey); }

// Offers the modes for the current paper, with off first. Lists in the configuration take
// precedence over the built-in rules below, and the indexes come out in display order rather than
// sorted.
void GPrintModeFeature::ListAvailable(std::vector<int32_t>& indexes) {
  indexes.clear();
  const int16_t paper = GetSettingValue(kPaperSizeKey);
  GSettingsAccessor configuration = session_->GetConfigurationAccessor();
  auto* pool = static_cast<GMediaPool*>(configuration.FindFeature(zkpages::kMediaPoolKey, zkpages::kMediaPoolClass));
  // Both papers must be in the media pool, as the modes that depend on this flag are added or
  // dropped together.
  const bool large = pool && pool->FindMedia(21, 0, 600) && pool->FindMedia(22, 0, 600);
  const int32_t limit = ResourceStringNumber(kModeLimitString);
  indexes.push_back(0);
  if (MPersistentObject* lists = configuration.FindGroup(kPrintModeListsKey)) {
    ForEachChild(lists, [&](MPersistentObject* child) {
      auto* list = dynamic_cast<GKeyListAttribute*>(child);
      // Returning true goes on to the next list; the false after a match ends the search, so only
      // the first list for this paper is used.
      if (!list || list->GetTrayKey() != static_cast<uint16_t>(paper)) return true;
      for (uint16_t i = 0; i < list->GetKeyCount(); ++i) {
        const int16_t index = static_cast<int16_t>(list->GetKeyAt(i));
        // -1 ends the list early. With large false, a list of 1, 2, 5, -1, 7 adds 1 and 5: 2 is
        // filtered out and 7 is never reached.
        if (index == -1) break;
        const bool needsLarge = index == 2 || index == 4 || index == 6 || index == 8;
        if (!needsLarge || large) indexes.push_back(index);
      }
      return false;
    });
    // When the group exists the built-in rules are not consulted, even if no list matched; off is
    // then the only entry.
    return;
  }
  // For paper 1 with a limit of 3 and large true, the result is 0, 1, 5, 9, 10, 2, 6.
  if (paper == 1) {
    indexes.push_back(1);
    if (limit > 2) {
      indexes.push_back(5);
      indexes.push_back(9);
      if (large) indexes.push_back(10);
    }
    if (large) {
      indexes.push_back(2);
      indexes.push_back(6);
    }
  } else if (paper == 6) {
    indexes.push_back(9);
    if (large) indexes.push_back(10);
  } else {
    indexes.push_back(3);
    if (limit > 2) indexes.push_back(7);
    if (large) {
      indexes.push_back(4);
      indexes.push_back(8);
    }
  }
}

// ------------------------------------------------------------ duplex

bool GDuplexFeature::IsRotated() const {
  const int16_t orientation = GetSettingValue(kOrientationKey);
  return orientation != 0 && orientation != 180;
}

// Undoes the swap made by SetValue, since 3 - value turns 1 into 2 and back. At orientation 90,
// choosing 1 stores 2 and reads back as 1. The stored number stays put when the orientation
// changes later, so the value shown then flips.
int16_t GDuplexFeature::GetValue() {
  const int16_t stored = GKeyedFeature::GetValue();
  if ((stored == 1 || stored == 2) && IsRotated()) return static_cast<int16_t>(3 - stored);
  return stored;
}

int32_t GDuplexFeature::SetValue(int16_t value) {
  // Switching duplex off also switches the print mode off, which clears its binding. The reverse
  // is not done here: choosing 1 or 2 leaves the print mode alone.
  if (value == 0) printMode_.SetValue(0);
  if ((value == 1 || value == 2) && IsRotated()) value = static_cast<int16_t>(3 - value);
  return GKeyedFeature::SetValue(value);
}

int32_t GDuplexFeature::WasChanged() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  // The binding is checked too because SetValue(0) may change it along with the duplex key.
  return settings.WasChanged(kDuplexKey) || settings.WasChanged(GPrintModeFeature::kBindingKey) ? 1 : 0;
}

int16_t GDuplexFeature::GetState() { return GetSettingValue(kStateKey); }
