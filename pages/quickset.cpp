// Quick Sets: the pool and its entries, the factory entry, snapshots of the
// current settings and their comparison, and the box of every page.
#include "pages/quickset.h"

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/valattr.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "pages/uiutil.h"
#include "services/svctree.h"

using zksvc::Drop;
using zksvc::ForEachChild;

namespace {
// Keeps named snapshots of the settings in a pool and brings them back. GetPool loads the pool or
// fills it from the model's sets. Snapshot copies the settings the template names; Store and
// Equals build on it, so what is saved is what is compared. Apply returns an entry's values to the
// document as change records. A custom paper size travels in its entry as an extra member. The
// factory entry is built from the template and leaves the pool with the last feature. Store,
// Delete and Rename record the pool, then fetch it again before changing it.
constexpr int16_t kFirstCustomId = 0x4000;
constexpr int16_t kLastCustomId = 17383;
constexpr uint32_t kAccessoryKey = 308, kAccessoryNameKey = 316;
const RWCString kAccessoryName("K5213R");
constexpr uint16_t kTooManySets = 11012;

// Both ends belong to the range: 0x4000 is 16384, so 16384 to 17383 are custom papers and 17384 is
// not.
bool IsCustomPaper(int16_t paperId) { return paperId >= kFirstCustomId && paperId <= kLastCustomId; }

// Values and names inside an entry (not the document settings): written in
// place, never recorded.
MPersistentObject* ChildOfClass(MPersistentObject* entry, uint32_t key, RWClassID id) {
  // The class check is what lets the callers cast the result; a null entry, a missing key and
  // another class all give null.
  MPersistentObject* child = entry ? entry->FindByKey(key) : nullptr;
  return child && child->ClassId() == id ? child : nullptr;
}

void SetEntryValue(MPersistentObject* entry, uint32_t key, int16_t value) {
  // A key the entry lacks is passed over, not added, so an entry keeps to the members it was
  // copied with.
  if (auto* v = static_cast<GValueAttribute*>(ChildOfClass(entry, key, GValueAttribute::kClassId))) v->SetValue(value);
}

bool EntryValue(MPersistentObject* entry, uint32_t key, int16_t& value) {
  auto* v = static_cast<GValueAttribute*>(ChildOfClass(entry, key, GValueAttribute::kClassId));
  if (v) value = v->GetValue();
  return v != nullptr;
}

void SetEntryText(MPersistentObject* entry, uint32_t key, const RWCString& text) {
  if (auto* s = static_cast<GStringAttribute*>(ChildOfClass(entry, key, GStringAttribute::kClassId))) s->SetValue(text);
}

// The name goes in place of the entry's name, or after its members.
void SetEntryName(MPersistentObject* entry, const RWWString& name) {
  auto* s = static_cast<GStringAttribute*>(
      ChildOfClass(entry, zkqs::kNameKey, GStringAttribute::kClassId));
  if (s) {
    s->SetValue(name.ToMultibyte());
  } else {
    entry->Add(new GStringAttribute(name.ToMultibyte(), zkqs::kNameKey));
  }
}
}  // namespace

void GQuickSetWrapperState::Reset() {
  mode = kFactory;
  buttonText = zkqs::kDelete;
  initialise = true;
  typedName = RWWString();
  factoryName = RWWString();
  defaultName = RWWString();
}

// ------------------------------------------------------------ feature

GQuickSetFeature::GQuickSetFeature(GUISession* session) : GFeature(session), watermark_(session) {
  // The features of a session share one record under these two keys. Should it be of another
  // class, shared_ is null, and the methods then work with the default limit and without custom
  // sizes.
  shared_ = dynamic_cast<GQuickSetState*>(session->AcquireSharedRecord(
      zkpages::kQuickSetRecordKeys[0], zkpages::kQuickSetRecordKeys[1],
      [session] { return new GQuickSetState(session); }));
  if (shared_) ++shared_->shares;
}

GQuickSetFeature::~GQuickSetFeature() {
  if (!shared_) return;
  if (--shared_->shares == 0) {
    // The factory entry lives only while the adaptors do: it is never saved.
    if (MPersistentObject* pool = session_->HeldQuickSetPool()) {
      while (MPersistentObject* entry = Find(shared_->factoryName)) Drop(pool->Remove(entry));
    }
  }
  // Comes last, because the removal above still reads factoryName from the record.
  session_->ReleaseSharedRecord(zkpages::kQuickSetRecordKeys[0], zkpages::kQuickSetRecordKeys[1]);
}

MPersistentObject* GQuickSetFeature::GetPool() {
  int32_t loaded = 0;
  MPersistentObject* pool = session_->LoadQuickSetPool(loaded);
  // FillFromModel adds to the pool it is given; a call of Find in there would enter GetPool again.
  if (pool && loaded == 0) FillFromModel(pool);
  return pool;
}

void GQuickSetFeature::FillFromModel(MPersistentObject* pool) {
  MPersistentObject* sets = session_->GetConfigurationAccessor().FindGroup(zkqs::kModelSetsKey);
  const RWWString localePaperSet = LocalePaperSet();
  ForEachChild(sets, [&](MPersistentObject* set) {
    if (set->GetKey() == zkqs::kTemplateKey || !zkpages::IsSettingsGroup(set)) return true;
    MPersistentObject* entry = set->DeepCopy();
    int16_t nameId = 0;
    EntryValue(entry, zkqs::kNameIdKey, nameId);
    // The string id names the entry; it is no setting, and a snapshot of
    // the settings never holds it.
    Drop(entry->RemoveByKey(zkqs::kNameIdKey));
    const RWWString name = ResourceText(static_cast<uint16_t>(nameId));
    if (!name.IsEmpty() && name == localePaperSet) {
      SetEntryValue(entry, zkqs::kPaperKey, session_->GetDefaultPaperSize());
      SetEntryValue(entry, zkqs::kComputedKey, ComputedValue());
    }
    SetEntryName(entry, name);
    pool->Add(entry);
    return true;
  });
}

RWWString GQuickSetFeature::NameOf(const MPersistentObject* entry) {
  const MPersistentObject* name = entry ? entry->FindByKey(zkqs::kNameKey) : nullptr;
  if (!name || name->ClassId() != GStringAttribute::kClassId) return RWWString();
  return RWWString::FromMultibyte(static_cast<const GStringAttribute*>(name)->GetValue().Data());
}

MPersistentObject* GQuickSetFeature::Find(const RWWString& name) {
  MPersistentObject* found = nullptr;
  ForEachChild(GetPool(), [&](MPersistentObject* entry) {
    // True goes on and false ends the walk, so of several entries with one name the first is
    // found. Callers that must remove them all loop until Find gives null.
    if (NameOf(entry) != name) return true;
    found = entry;
    return false;
  });
  return found;
}

MPersistentObject* GQuickSetFeature::CustomSizeCopy() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t paper = 0;
  settings.GetValue(zkqs::kPaperKey, paper);
  if (!IsCustomPaper(paper)) return nullptr;
  GCustomMediaSize* stored = shared_ ? shared_->custom.FindById(paper) : nullptr;
  if (!stored) {
    // The size is gone: the settings take the first paper.
    settings.SetValue(zkqs::kPaperKey, 1);
    return nullptr;
  }
  MPersistentObject* copy = stored->DeepCopy();
  copy->SetKey(zkqs::kCustomSizeKey);
  return copy;
}

MPersistentObject* GQuickSetFeature::Snapshot() {
  // Comes first, because it may set the paper to 1, and the copies below have to show that. Equals
  // takes a snapshot too, so even a comparison can change the document's paper.
  MPersistentObject* customSize = CustomSizeCopy();
  auto* snapshot = new GAttributeComposite(0);
  MPersistentObject* settings = session_->GetDocumentSettings();
  ForEachChild(session_->GetConfigurationAccessor().FindGroup(zkqs::kTemplateKey),
               [&](MPersistentObject* member) {
                 const uint32_t key = member->GetKey();
                 // The name and the unsaved mark belong to the Quick Set itself.
                 if (key == zkqs::kNameKey || key == zkqs::kUnsavedKey) return true;
                 // Settings the document lacks are left out, not filled in from the template.
                 if (MPersistentObject* current = settings ? settings->FindByKey(key) : nullptr)
                   snapshot->Add(current->DeepCopy());
                 return true;
               });
  if (customSize) snapshot->Add(customSize);
  return snapshot;
}

bool GQuickSetFeature::Covers(uint32_t key) {
  if (key == zkqs::kCustomSizeKey) return true;
  bool named = false;
  ForEachChild(session_->GetConfigurationAccessor().FindGroup(zkqs::kTemplateKey), [&](MPersistentObject* member) {
    named = member->GetKey() == key;
    return !named;
  });
  return named;
}

bool GQuickSetFeature::Equals(const RWWString& name) {
  MPersistentObject* entry = Find(name);
  if (!entry) return false;
  MPersistentObject* stored = entry->DeepCopy();
  // Works on a copy: the name goes because a snapshot has none, and the entry in the pool stays
  // whole.
  Drop(stored->RemoveByKey(zkqs::kNameKey));
  // What the template does not name is never brought back, so it does not
  // part the settings from the Quick Set either.
  std::vector<MPersistentObject*> foreign;
  ForEachChild(stored, [&](MPersistentObject* member) {
    if (!Covers(member->GetKey())) foreign.push_back(member);
    return true;
  });
  // Removed after the walk, so that the list does not change while ForEachChild is on it.
  for (MPersistentObject* member : foreign) Drop(stored->Remove(member));
  MPersistentObject* current = Snapshot();
  const bool equal = stored->IsEqualTo(current);
  Drop(stored);
  Drop(current);
  return equal;
}

int32_t GQuickSetFeature::TooMany() {
  ShowMessageBox(session_->GetParentWindow(), ResourceText(kTooManySets),
                 ResourceText(zkqs::kMessageCaption), MB_OK | MB_ICONINFORMATION);
  return 0;
}

int32_t GQuickSetFeature::Store(const RWWString& name) {
  MPersistentObject* pool = GetPool();
  if (!pool) return 0;
  // The limit holds for new names; an entry stored again replaces itself.
  const int32_t limit = shared_ ? shared_->limit : zkqs::kLimit;
  // The factory entry counts too while it is in the pool. With a limit of 5, five entries still
  // admit a new name and six do not.
  if (!Find(name) && static_cast<int32_t>(pool->GetChildCount()) > limit) return TooMany();
  // Recorded while the pool is still unchanged. The pool and the entries are looked up after this
  // call, not carried across it.
  session_->RecordChange(pool, {});
  pool = GetPool();
  while (MPersistentObject* old = Find(name)) Drop(pool->Remove(old));
  MPersistentObject* entry = Snapshot();
  SetEntryName(entry, name);
  pool->Add(entry);
  return 1;
}

void GQuickSetFeature::Apply(const RWWString& name) {
  MPersistentObject* entry = Find(name);
  if (!entry) return;
  SetUnsaved(0);
  SetName(name);
  // Taken out for the walk: Covers accepts this key, so the size would otherwise be restored as if
  // it were a setting. It goes back in once the changes are made.
  MPersistentObject* customSize = entry->RemoveByKey(zkqs::kCustomSizeKey);
  GUISession::ChangeList records;
  MPersistentObject* document = session_->GetDocumentSettings();
  ForEachChild(entry, [&](MPersistentObject* member) {
    // Only the settings the template names come back (a stored pool may
    // hold anything); settings from before a key was named take it.
    if (!Covers(member->GetKey())) return true;
    if (document && !document->FindByKey(member->GetKey())) document->Add(member->DeepCopy());
    records.push_back(GUISession::ChangeRecord{
        std::unique_ptr<MPersistentObject, GUISession::ObjectDropper>(member->DeepCopy()), {}, member->GetKey()});
    return true;
  });
  session_->RestoreChanges(records);
  if (customSize) entry->Add(customSize);

  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t paper = 0;
  settings.GetValue(zkqs::kPaperKey, paper);
  bool storeAgain = false;
  if (IsCustomPaper(paper)) {
    GCustomMediaSize* stored = shared_ ? shared_->custom.FindById(paper) : nullptr;
    const auto* kept = dynamic_cast<const GCustomMediaSize*>(customSize);
    // Only id and name are compared. If the set kept 16390 as "Card" and 16390 is now "Label" or
    // gone, the paper becomes 1 and the set is stored again with it.
    const bool same = stored && kept && stored->GetId() == kept->GetId() && *stored->GetName() == *kept->GetName();
    if (customSize && !same) {
      settings.SetValue(zkqs::kPaperKey, 1);
      storeAgain = true;
    } else if (!customSize) {
      // An entry with a custom paper but no size of its own takes a copy of the listed size; if
      // there is none, the paper falls back to 1.
      if (stored) {
        MPersistentObject* copy = stored->DeepCopy();
        copy->SetKey(zkqs::kCustomSizeKey);
        entry->Add(copy);
      } else {
        settings.SetValue(zkqs::kPaperKey, 1);
        storeAgain = true;
      }
    }
  }
  // A watermark deleted since the Quick Set was stored is no longer chosen.
  if (watermark_.ClearMissingSelection()) storeAgain = true;
  // The entry now differs from the settings, so Equals would part them at once; storing replaces
  // it with a fresh snapshot. One call at the end serves both reasons, and it removes the old
  // entry from the pool.
  if (storeAgain) Store(name);
}

void GQuickSetFeature::Delete(const RWWString& name) {
  MPersistentObject* pool = GetPool();
  if (!pool || !Find(name)) return;
  session_->RecordChange(pool, {});
  pool = GetPool();
  while (MPersistentObject* entry = Find(name)) Drop(pool->Remove(entry));
}

void GQuickSetFeature::Rename(const RWWString& newName) {
  MPersistentObject* pool = GetPool();
  if (!pool) return;
  session_->RecordChange(pool, {});
  pool = GetPool();
  // The entry to rename is the one the settings name, so SetName has to wait until the end.
  MPersistentObject* current = Find(GetName());
  if (!current) return;
  ForEachChild(pool, [&](MPersistentObject* entry) {
    if (entry != current && NameOf(entry) == newName) {
      Drop(pool->Remove(entry));
      // Ends the walk, whose list has just lost an entry.
      return false;
    }
    return true;
  });
  SetEntryName(current, newName);
  SetName(newName);
}

RWWString GQuickSetFeature::GetName() {
  RWWString name;
  session_->GetSettingsAccessor().GetString(zkqs::kNameKey, name);
  return name;
}

void GQuickSetFeature::SetName(const RWWString& name) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  // Settings from before Quick Sets carry no name: it is added, unrecorded.
  if (!settings.FindString(zkqs::kNameKey) && session_->GetDocumentSettings()) {
    session_->GetDocumentSettings()->Add(new GStringAttribute(RWCString(), zkqs::kNameKey));
  }
  settings.SetString(zkqs::kNameKey, name);
}

int16_t GQuickSetFeature::GetUnsaved() {
  int16_t value = 0;
  session_->GetSettingsAccessor().GetValue(zkqs::kUnsavedKey, value);
  return value;
}

void GQuickSetFeature::SetUnsaved(int16_t value) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  if (!settings.FindValue(zkqs::kUnsavedKey) && session_->GetDocumentSettings()) {
    session_->GetDocumentSettings()->Add(new GValueAttribute(0, zkqs::kUnsavedKey));
  }
  settings.SetValue(zkqs::kUnsavedKey, value);
}

int16_t GQuickSetFeature::ComputedValue() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t enabled = 0;
  // Without the switch at 1 the choice is not read at all. With it, choices 0 to 2 give 2, choice
  // 3 gives 12, and a missing or other choice gives 1.
  if (!settings.GetValue(zkqs::kComputeSwitchKey, enabled) || enabled != 1) return 1;
  int16_t choice = -1;
  if (!settings.GetValue(zkqs::kComputeChoiceKey, choice)) choice = -1;
  switch (choice) {
    case 0:
    case 1:
    case 2: return 2;
    case 3: return 12;
    default: return 1;
  }
}

RWWString GQuickSetFeature::LocalePaperSet() {
  RWWString name;
  session_->GetSettingsAccessor().GetString(zkqs::kLocalePaperSetKey, name);
  return name;
}

void GQuickSetFeature::Recompute(const RWWString& name) {
  // An empty name is turned away, as Find would match an entry without a name. The value is
  // written in place and nothing is recorded.
  if (MPersistentObject* entry = name.IsEmpty() ? nullptr : Find(name)) {
    SetEntryValue(entry, zkqs::kComputedKey, ComputedValue());
  }
}

bool GQuickSetFeature::WasSwitchChanged() {
  return session_->GetSettingsAccessor().WasChanged(zkqs::kComputeSwitchKey) != 0;
}

bool GQuickSetFeature::AccessoryInstalled() {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t installed = 0;
  RWCString name;
  return settings.GetValue(kAccessoryKey, installed) && installed == 1 &&
         settings.GetStringA(kAccessoryNameKey, name) && name == kAccessoryName;
}

void GQuickSetFeature::MakeFactoryEntry() {
  MPersistentObject* pool = GetPool();
  if (!pool || !shared_) return;
  while (MPersistentObject* old = Find(shared_->factoryName)) Drop(pool->Remove(old));
  MPersistentObject* model = session_->GetConfigurationAccessor().FindGroup(zkqs::kTemplateKey);
  if (!model) return;
  MPersistentObject* entry = model->DeepCopy();
  entry->SetKey(0);
  SetEntryValue(entry, zkqs::kPaperKey, session_->GetDefaultPaperSize());
  SetEntryValue(entry, zkqs::kComputedKey, ComputedValue());
  // The factory defaults that the settings keep (1101).
  GSettingsAccessor factory = session_->GetSettingsAccessor();
  if (factory.SelectGroup(zkqs::kFactoryGroupKey)) {
    // A default that is missing leaves the template's value, and a key the template lacks is not
    // added. For example 1104, if present, overwrites 901.
    const auto copyValue = [&](uint32_t from, uint32_t to) {
      int16_t value = 0;
      if (factory.GetValue(from, value)) SetEntryValue(entry, to, value);
    };
    const auto copyText = [&](uint32_t from, uint32_t to) {
      RWCString text;
      if (factory.GetStringA(from, text)) SetEntryText(entry, to, text);
    };
    copyValue(1103, 296);
    copyValue(1104, 901);
    copyValue(1105, 258);
    copyValue(1108, 263);
    // 1106 counts as the paper only while 1111 is 1; in other cases the default size set above
    // stays.
    int16_t paperFromDefaults = 0;
    if (factory.GetValue(1111, paperFromDefaults) && paperFromDefaults == 1)
      copyValue(1106, zkqs::kPaperKey);
    copyText(1107, 261);
    copyText(1109, 262);
    // Resolution is a nested group with one default for both directions: 600 in 1110 gives 323 and
    // 324 the value 600.
    if (MPersistentObject* resolution = entry->FindByKey(zkpages::kResolutionGroupKey)) {
      int16_t dpi = 0;
      if (factory.GetValue(1110, dpi)) {
        SetEntryValue(resolution, 323, dpi);
        SetEntryValue(resolution, 324, dpi);
      }
    }
  }
  int16_t paper = 0;
  // Snapshot adds the size for a custom paper, so the factory entry needs it too, or Equals would
  // find them different.
  if (EntryValue(entry, zkqs::kPaperKey, paper) && IsCustomPaper(paper)) {
    if (GCustomMediaSize* stored = shared_->custom.FindById(paper)) {
      MPersistentObject* copy = stored->DeepCopy();
      copy->SetKey(zkqs::kCustomSizeKey);
      entry->Add(copy);
    } else {
      // Only the factory entry is touched, never the document's paper.
      SetEntryValue(entry, zkqs::kPaperKey, 1);
    }
  }
  SetEntryName(entry, shared_->factoryName);
  pool->Add(entry);
}

// ------------------------------------------------------------ the rows

namespace {
// The order matters: the wrapper enables and disables the button as control 1.
constexpr GControlHelpPair kQuickSetTable[] = {{GQuickSetWrapper::kBox, 902}, {GQuickSetWrapper::kButton, 903}, {0, 0}};
}  // namespace

void AddQuickSetRows(GDialog& page, GUISession* session) {
  // The wrapper deletes the feature it is given; each page has its own pair, joined through the
  // session's shared record.
  page.AddWrapper(new GQuickSetWrapper(kQuickSetTable, new GQuickSetFeature(session)));
}
