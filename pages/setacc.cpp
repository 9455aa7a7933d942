/*
 * Reads and writes settings in a tree of keyed objects, through a view that stands on one group
 * and carries the path of keys leading to it. Typed reads go through FindFeature, which checks the
 * object's class, and return 0 with a zero or empty result when the key is missing. Changes to
 * values and texts put an altered copy in place of the stored object, after handing the old one
 * and the path to the session, whose records WasChanged searches. The paper functions take
 * orientation, resolution and the fit setting from the session and look for media in a pool.
 */
#include <memory>

#include "config/attrcomp.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "pages/uisessn.h"
#include "services/svctree.h"

using zksvc::ForEachChild;

namespace {
// 0x4000 is 16384, so custom form ids run from 16384 to 17383, 1000 in all. The next two ids name
// the media whose page sizes bound the paper list.
constexpr int16_t kFirstFormId = 0x4000;
constexpr int16_t kLastFormId = 17383;
constexpr int16_t kLargestCustom = 17384;
constexpr int16_t kSmallestCustom = 17385;
constexpr uint32_t kPageOrientationKey = 265;
constexpr uint32_t kFitToPaperKey = 270;
}  // namespace

GSettingsAccessor::GSettingsAccessor(MPersistentObject* store, GUISession* session, bool readOnly,
                                     std::vector<uint32_t> path)
    : store_(store), session_(session), readOnly_(readOnly), path_(std::move(path)) {}

// Moves this view down into a child group, where later reads and writes then work. The path grows
// with the store because change records are matched by key and path. On failure both stay as they
// were.
int32_t GSettingsAccessor::SelectGroup(uint32_t key) {
  MPersistentObject* group = FindGroup(key);
  if (!group) return 0;
  store_ = group;
  path_.push_back(key);
  return 1;
}

int32_t GSettingsAccessor::HasFeature(uint32_t key) const {
  return store_ && store_->FindByKey(key) ? 1 : 0;
}

// The typed reads static_cast the result without looking again, so an object of another class
// under the key has to come back as null.
MPersistentObject* GSettingsAccessor::FindFeature(uint32_t key, uint32_t classNumber) const {
  MPersistentObject* child = store_ ? store_->FindByKey(key) : nullptr;
  return child && child->ClassId() == classNumber ? child : nullptr;
}

MPersistentObject* GSettingsAccessor::FindValue(uint32_t key) const {
  return FindFeature(key, zkpages::kValueClass);
}
MPersistentObject* GSettingsAccessor::FindRange(uint32_t key) const {
  return FindFeature(key, zkpages::kRangeClass);
}
MPersistentObject* GSettingsAccessor::FindString(uint32_t key) const {
  return FindFeature(key, zkpages::kStringClass);
}
MPersistentObject* GSettingsAccessor::FindEnum(uint32_t key) const {
  return FindFeature(key, zkpages::kEnumClass);
}

MPersistentObject* GSettingsAccessor::FindGroup(uint32_t key) const {
  MPersistentObject* child = store_ ? store_->FindByKey(key) : nullptr;
  return zkpages::IsSettingsGroup(child) ? child : nullptr;
}

// The output is overwritten even when the key is missing, so a default put there beforehand is
// lost. The return value tells a stored 0 from a missing one.
int32_t GSettingsAccessor::GetValue(uint32_t key, int16_t& value) const {
  auto* attribute = static_cast<GValueAttribute*>(FindValue(key));
  value = attribute ? attribute->GetValue() : 0;
  return attribute ? 1 : 0;
}

namespace {
template <class Field>
int32_t RangeField(const MPersistentObject* object, int16_t& value, Field field) {
  auto* range = static_cast<const GRangeAttribute*>(object);
  value = range ? field(*range) : 0;
  return range ? 1 : 0;
}
}  // namespace

int32_t GSettingsAccessor::GetRangeMaximum(uint32_t key, int16_t& value) const {
  return RangeField(FindRange(key), value, [](const GRangeAttribute& r) { return r.GetMaximum(); });
}
int32_t GSettingsAccessor::GetRangeMinimum(uint32_t key, int16_t& value) const {
  return RangeField(FindRange(key), value, [](const GRangeAttribute& r) { return r.GetMinimum(); });
}
int32_t GSettingsAccessor::GetRangeStep(uint32_t key, int16_t& value) const {
  return RangeField(FindRange(key), value, [](const GRangeAttribute& r) { return r.GetStep(); });
}
int32_t GSettingsAccessor::GetRangeValue(uint32_t key, int16_t& value) const {
  return RangeField(FindRange(key), value, [](const GRangeAttribute& r) { return r.GetValue(); });
}

int32_t GSettingsAccessor::GetStringA(uint32_t key, RWCString& text) const {
  auto* attribute = static_cast<GStringAttribute*>(FindString(key));
  text = attribute ? attribute->GetValue() : RWCString();
  return attribute ? 1 : 0;
}

int32_t GSettingsAccessor::GetString(uint32_t key, RWWString& text) const {
  RWCString narrow;
  const int32_t found = GetStringA(key, narrow);
  text = found ? RWWString::FromMultibyte(narrow.Data()) : RWWString();
  return found;
}

// The change is recorded before the replacement, while current is still the object in the store.
// Callers have already checked store_; without a session the object is replaced but nothing is
// recorded.
int32_t GSettingsAccessor::ReplaceRecorded(MPersistentObject* current, const MPersistentObject* replacement) {
  if (session_) session_->RecordChange(current, path_);
  return store_->ReplaceByKey(current->GetKey(), replacement);
}

int32_t GSettingsAccessor::SetValue(uint32_t key, int16_t value) {
  if (readOnly_ || !store_) return 0;
  // UI-state values come into being on their first write.
  if (store_->GetKey() == zkpages::kUIStateKey && !HasFeature(key)) {
    store_->Add(new GValueAttribute(value, key));
    return 1;
  }
  auto* attribute = static_cast<GValueAttribute*>(FindValue(key));
  if (!attribute) return 0;
  // Writing 5 over 5 succeeds without leaving a record, so it does not count as a change in
  // WasChanged.
  if (attribute->GetValue() == value) return 1;
  // The edit goes into a copy, so the stored object still holds the old value when ReplaceRecorded
  // hands it to the session.
  GValueAttribute changed(*attribute);
  changed.SetValue(value);
  ReplaceRecorded(attribute, &changed);
  return 1;
}

int32_t GSettingsAccessor::SetStringA(uint32_t key, const RWCString& text) {
  if (readOnly_ || !store_) return 0;
  auto* attribute = static_cast<GStringAttribute*>(FindString(key));
  if (!attribute) return 0;
  if (attribute->GetValue() == text) return 1;
  GStringAttribute changed(*attribute);
  changed.SetValue(text);
  ReplaceRecorded(attribute, &changed);
  return 1;
}

int32_t GSettingsAccessor::SetString(uint32_t key, const RWWString& text) {
  if (readOnly_) return 0;
  return SetStringA(key, text.ToMultibyte());
}

// Adds the value only where the key is absent; an existing object keeps its content and the result
// is still 1. Nothing is recorded with the session.
int32_t GSettingsAccessor::EnsureValue(int16_t value, uint32_t key) {
  if (readOnly_ || !store_) return 0;
  if (!HasFeature(key)) store_->Add(new GValueAttribute(value, key));
  return 1;
}

int32_t GSettingsAccessor::AddList(uint32_t key, const std::vector<int16_t>& values) {
  if (readOnly_ || !store_) return 0;
  auto* group = new GAttributeComposite(key);
  for (int16_t v : values) group->Add(new GValueAttribute(v, 0));
  store_->Add(group);
  return 1;
}

int32_t GSettingsAccessor::GetValueList(uint32_t key, std::vector<int16_t>& values) const {
  // An empty group gives 1 and an empty list. A child that is not a value makes the result 0, yet
  // values gathered before it stay in the list.
  values.clear();
  if (key == zkpages::kMediaPoolKey) return GetPaperList(values);
  MPersistentObject* group = FindGroup(key);
  if (!group) return 0;
  int32_t result = 1;
  ForEachChild(group, [&](MPersistentObject* child) {
    if (child->ClassId() != zkpages::kValueClass) {
      result = 0;
      return false;
    }
    values.push_back(static_cast<GValueAttribute*>(child)->GetValue());
    return true;
  });
  return result;
}

int32_t GSettingsAccessor::WasChanged(uint32_t key) const {
  if (!session_) return 0;
  for (const GUISession::ChangeRecord& record : session_->GetChangeRecords()) {
    // Key and path must both match: the same key changed in another group does not count.
    if (record.key == key && record.path == path_) return 1;
  }
  return 0;
}

MPersistentObject* GSettingsAccessor::CopyFeature(uint32_t key) const {
  MPersistentObject* child = store_ ? store_->FindByKey(key) : nullptr;
  return child ? child->DeepCopy() : nullptr;
}

// The caller records the change first when it should be undone.
int32_t GSettingsAccessor::ReplaceFeature(uint32_t key, const MPersistentObject* object) {
  if (readOnly_ || !store_ || !object) return 0;
  return store_->ReplaceByKey(key, object);
}

// ------------------------------------------------------------ media

namespace {
// The media pool: the view's own, else the configuration's.
GMediaPool* MediaPoolOf(const GSettingsAccessor& view) {
  MPersistentObject* pool = view.FindFeature(zkpages::kMediaPoolKey, zkpages::kMediaPoolClass);
  if (!pool && view.GetSession())
    pool = view.GetSession()->GetConfigurationAccessor().FindFeature(zkpages::kMediaPoolKey,
                                                                     zkpages::kMediaPoolClass);
  return static_cast<GMediaPool*>(pool);
}

// The orientation and resolution the pages show: settings 265 and group 249
// (600 x 600 when missing).
void CurrentGeometry(GUISession* session, int16_t& orientation, int16_t& x, int16_t& y) {
  orientation = 0;
  x = y = 600;
  if (!session) return;
  // SelectGroup moves this local view into the resolution group, so the orientation has to be read
  // before it.
  GSettingsAccessor settings = session->GetSettingsAccessor();
  settings.GetValue(kPageOrientationKey, orientation);
  if (settings.SelectGroup(zkpages::kResolutionGroupKey)) {
    int16_t rx = 0, ry = 0;
    // With only one of the two values present, the pair stays 600 x 600 instead of mixing stored
    // and default.
    if (settings.GetValue(323, rx) && settings.GetValue(324, ry)) {
      x = rx;
      y = ry;
    }
  }
}
}  // namespace

GMedia* GSettingsAccessor::GetMediaForPaper(int16_t paperId, int16_t orientation, int16_t xResolution,
                                            int16_t yResolution) {
  GMediaPool* pool = MediaPoolOf(*this);
  if (paperId >= kFirstFormId && paperId <= kLastFormId) {
    if (session_) {
      if (GMedia* custom = session_->GetCustomMedia(paperId, xResolution, yResolution)) return custom;
    }
    // A custom form for which the session gives no media is looked up as paper 1. Ids such as
    // 17384 skip this branch and reach the pool unchanged.
    paperId = 1;
  }
  return pool ? pool->FindMedia(paperId, orientation, xResolution, yResolution) : nullptr;
}

GMedia* GSettingsAccessor::GetMediaForPaper(int16_t paperId) {
  int16_t orientation, x, y;
  CurrentGeometry(session_, orientation, x, y);
  return GetMediaForPaper(paperId, orientation, x, y);
}

int32_t GSettingsAccessor::GetPaperList(std::vector<int16_t>& values) const {
  GMediaPool* pool = MediaPoolOf(*this);
  if (!pool) return 0;
  int16_t orientation, x, y;
  CurrentGeometry(session_, orientation, x, y);
  GShortPoint minimum{0, 0}, maximum{0x7FFF, 0x7FFF};
  int16_t fit = 0;
  if (session_) session_->GetSettingsAccessor().GetValue(kFitToPaperKey, fit);
  // When fitting is off, or setting 270 is missing, the bounds come from the pool's two custom
  // limits, and lacking either one fails the call. Otherwise they stay 0 to 32767 in both
  // directions.
  if (fit == 0) {
    GMedia* smallest = pool->FindMedia(kSmallestCustom, orientation, x, y);
    GMedia* largest = pool->FindMedia(kLargestCustom, orientation, x, y);
    if (!smallest || !largest) return 0;
    minimum = *smallest->GetPageSize();
    maximum = *largest->GetPageSize();
  }
  std::unique_ptr<GMediaIterator> it(pool->CreateMediaIterator(orientation, x, y, minimum, maximum));
  // Advance comes before the first CurrentMedia. A null iterator adds nothing and still returns 1,
  // while a null medium returns 0 and leaves the ids already added.
  while (it && it->Advance()) {
    GMedia* medium = it->CurrentMedia();
    if (!medium) return 0;
    values.push_back(medium->GetMediaId());
  }
  return 1;
}
