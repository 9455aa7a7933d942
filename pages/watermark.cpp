/*
 * Keeps a session's list of watermarks and edits one of them through a working copy. BeginEdit
 * copies the selected member into the shared GWatermarkState, the setters change that copy, and
 * CommitEdit adds a deep copy of it to the list and selects it by name. The list, the selected
 * name and the print mode are settings of the session, while the working copy, the edit mode and
 * the name cursor belong to the shared record. Without a working copy the setters do nothing, so
 * an edit starts with BeginEdit or ReplaceWorkingCopy.
 */
#include "pages/watermark.h"

#include <algorithm>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "pages/uiutil.h"
#include "pages/verinfo.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"
#include "services/osversn.h"
#include "services/svctree.h"
#include "winnt40/ntuidrv.h"

using zksvc::Drop;
using zksvc::ForEachChild;

namespace {

struct ShadingEntry {
  uint16_t id;
  int16_t value;
};
// Searched in both directions, so each id and each value may appear only once.
constexpr ShadingEntry kShadings[] = {{11089, 255}, {11090, 224}, {11091, 192}, {11092, 160}, {11093, 128},
                                      {11094, 96},  {11095, 64},  {11096, 32},  {11097, 0}};

struct ColourEntry {
  uint16_t id;
  int16_t red, green, blue;
};
// Only these exact triples have a colour name; any other triple is shown with the gray text.
constexpr ColourEntry kColours[] = {{11083, 255, 0, 0},   {11084, 255, 255, 0}, {11085, 0, 255, 0},
                                    {11086, 0, 255, 255}, {11087, 0, 0, 255},   {11088, 255, 0, 255}};

// One row per code page. A suffix is used only in rows without a face of their own, because it
// extends "Arial".
struct FontEntry {
  uint16_t codePage;
  int16_t charSet;
  const char* face;        // null: "Arial"
  const char* familyTwo;   // on family 2, when it differs; null: the same
  const char* suffix;      // on family 2, appended to "Arial"
};
// Faces as the bytes of their code page.
constexpr FontEntry kFonts[] = {
    {874, 222, nullptr, nullptr, nullptr},
    {932, 128, "\x82\x6C\x82\x72\x20\x82\x6F\x96\xBE\x92\xA9", "\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9", nullptr},
    {936, 134, "\xCB\xCE\xCC\xE5", nullptr, nullptr},
    {949, 129, "\xB9\xD9\xC5\xC1", "\xB9\xD9\xC5\xC1\xC3\xBC", nullptr},
    {950, 136, "\xB7\x73\xB2\xD3\xA9\xFA\xC5\xE9", "\xB2\xD3\xA9\xFA\xC5\xE9", nullptr},
    {1200, 0, nullptr, nullptr, nullptr},
    {1252, 0, nullptr, nullptr, nullptr},
    {1250, 238, nullptr, nullptr, " CE"},
    {1251, 204, nullptr, nullptr, " Cyr"},
    {1253, 161, nullptr, nullptr, nullptr},
    {1254, 162, nullptr, nullptr, nullptr},
    {1255, 177, nullptr, nullptr, nullptr},
    {1256, 178, nullptr, nullptr, nullptr},
    {1257, 186, nullptr, nullptr, nullptr},
    {1361, 130, nullptr, nullptr, nullptr},
};

// Looks up a direct part and checks its class before the cast, so a null parent, a missing part
// and a part of another class all give null.
template <class T>
T* ChildAs(MPersistentObject* parent, uint32_t key) {
  MPersistentObject* child = parent ? parent->FindByKey(key) : nullptr;
  return child && child->IsKindOf(T::kClassId) ? static_cast<T*>(child) : nullptr;
}

// A watermark without a name part counts as one with an empty name, and the empty name stands for
// "no watermark" in the selection.
RWCString NameOf(MPersistentObject* watermark) {
  auto* name = ChildAs<GStringAttribute>(watermark, zkwm::kNameKey);
  return name ? name->GetValue() : RWCString();
}

RWCString MessageOf(MPersistentObject* watermark) {
  auto* message = ChildAs<GStringAttribute>(watermark, zkwm::kMessageKey);
  return message ? message->GetValue() : RWCString();
}

// A watermark with every part the pages edit, all empty or 0.
MPersistentObject* BlankWatermark() {
  // The part classes matter: the getters look for a string or a number under a key and treat the
  // other class as missing.
  auto* watermark = new GAttributeComposite(zkwm::kWatermarkKey);
  for (uint32_t key : {zkwm::kNameKey, zkwm::kMessageKey, zkwm::kFontKey})
    watermark->Add(new GStringAttribute(RWCString(), key));
  for (uint32_t key :
       {zkwm::kCharSetKey, zkwm::kStyleKey, zkwm::kFlagKeys[0], zkwm::kSizeKey, zkwm::kFlagKeys[1],
        zkwm::kAngleModeKey, zkwm::kAngleKey, zkwm::kFlagKeys[2], zkwm::kFlagKeys[3],
        zkwm::kShadingKey, zkwm::kRedKey, zkwm::kGreenKey, zkwm::kBlueKey}) {
    // The character set has to be among these, since SetCharSet writes only to a part that exists.
    watermark->Add(new GValueAttribute(0, key));
  }
  return watermark;
}

}  // namespace

namespace zkwm {

// Styles 0 to 3 give 11061 to 11064; a style outside that range falls back to the text of style 0.
uint16_t StyleStringId(int16_t style) { return style >= 0 && style <= 3 ? static_cast<uint16_t>(11061 + style) : 11061; }

// Needs an exact match and does not look for the nearest shading: 192 gives 11091, but 200 is in
// no row and gives 11090, the text for 224.
uint16_t ShadingStringId(int16_t shading) {
  for (const ShadingEntry& entry : kShadings) {
    if (entry.value == shading) return entry.id;
  }
  return 11090;
}

int16_t ShadingForStringId(uint16_t id) {
  for (const ShadingEntry& entry : kShadings) {
    if (entry.id == id) return entry.value;
  }
  return kDefaultShading;
}

// All three components must match: 255, 255, 0 gives 11084, while 255, 254, 0 gives the gray text.
uint16_t ColourStringId(int16_t red, int16_t green, int16_t blue) {
  for (const ColourEntry& entry : kColours) {
    if (entry.red == red && entry.green == green && entry.blue == blue) return entry.id;
  }
  return zkwm::kGrayText;
}

void ColourForStringId(uint16_t id, int16_t& red, int16_t& green, int16_t& blue) {
  // White is the answer for an id in no row. It is in no row itself, so ColourStringId turns it
  // back into the gray text.
  red = green = blue = 255;
  for (const ColourEntry& entry : kColours) {
    if (entry.id != id) continue;
    red = entry.red;
    green = entry.green;
    blue = entry.blue;
  }
}

// Picks face and character set by code page, with family 2 choosing the variant names. Code page
// 1250 gives "Arial CE" and 238 on family 2 but plain "Arial" and 238 on others; a code page in no
// row gives "Arial" and 255.
void DefaultWatermarkFont(uint16_t codePage, int32_t family, std::string& face, int16_t& charSet) {
  face = "Arial";
  charSet = 255;
  for (const FontEntry& entry : kFonts) {
    if (entry.codePage != codePage) continue;
    charSet = entry.charSet;
    if (entry.face) face = family == 2 && entry.familyTwo ? entry.familyTwo : entry.face;
    if (entry.suffix && family == 2) face += entry.suffix;
    return;
  }
}

// A missing string comes back as an empty text, which callers can't tell from an empty resource.
RWCString ResourceTextA(uint16_t id) {
  RWWString text;
  LoadResourceString(id, text);
  return text.ToMultibyte();
}

}  // namespace zkwm

// ------------------------------------------------------------ state

GWatermarkState::~GWatermarkState() { Drop(working); }

// ------------------------------------------------------------ adaptor

GWatermarkFeature::GWatermarkFeature(GUISession* session) : GFeature(session) {
  // Without a session state_ stays null. The methods below rely on this: a state_ that is set
  // implies that there was a session to acquire it from.
  if (!session_) return;
  GSettingsAccessor ui = session_->GetUIStateAccessor();
  for (uint32_t key : zkpages::kWatermarkRecordKeys) ui.EnsureValue(0, key);
  // The keys are given values first, then the record under the first two is acquired. Features on
  // the same session thus work on one state, and the function given here makes it when it is
  // needed.
  state_ = static_cast<GWatermarkState*>(session_->AcquireSharedRecord(
      zkpages::kWatermarkRecordKeys[0], zkpages::kWatermarkRecordKeys[1], [] { return new GWatermarkState; }));
}

GWatermarkFeature::~GWatermarkFeature() {
  // Pairs with the acquire in the constructor, so it is skipped when nothing was acquired.
  if (session_ && state_) {
    session_->ReleaseSharedRecord(zkpages::kWatermarkRecordKeys[0], zkpages::kWatermarkRecordKeys[1]);
  }
}

// Null without a session or when the pool is not a settings group, so callers that got a list may
// use session_ without testing it.
MPersistentObject* GWatermarkFeature::GetList() {
  MPersistentObject* list = session_ ? session_->GetWatermarkPool() : nullptr;
  return zkpages::IsSettingsGroup(list) ? list : nullptr;
}

MPersistentObject* GWatermarkFeature::GetWorkingCopy() { return state_ ? state_->working : nullptr; }

MPersistentObject* GWatermarkFeature::FindByName(const RWCString& name) {
  MPersistentObject* found = nullptr;
  ForEachChild(GetList(), [&](MPersistentObject* member) {
    if (member->IsComposite() && NameOf(member) == name) found = member;
    // Returning false ends the walk, so the first member of that name wins. An empty name matches
    // a member that has no name.
    return found == nullptr;
  });
  return found;
}

void GWatermarkFeature::ResetEnumeration() {
  if (state_) state_->next = 0;
}

// The cursor is a position in the list and sits in the shared state. Call ResetEnumeration before
// a walk, and don't run two walks at once or change the list during one, or names are skipped or
// repeated.
bool GWatermarkFeature::NextName(RWCString& name) {
  auto* list = dynamic_cast<GAttributeComposite*>(GetList());
  if (!state_ || !list) return false;
  while (state_->next < list->GetChildCount()) {
    // The cursor moves on before the member is tested, so children that are no watermarks are
    // passed over and not met again.
    GAttribute* member = list->AttributeAt(state_->next++);
    if (member && member->IsComposite()) {
      name = NameOf(member);
      return true;
    }
  }
  return false;
}

void GWatermarkFeature::RecordList() {
  if (MPersistentObject* list = GetList()) session_->RecordChange(list, {});
}

// The working copy is not a setting: its record carries a path the settings
// cannot follow, so undoing it puts nothing back, yet the pages see it
// changed.
void GWatermarkFeature::RecordWorkingCopy() {
  if (state_ && state_->working) session_->RecordChange(state_->working, {zkpages::kUIStateKey});
}

int32_t GWatermarkFeature::WasWorkingCopyChanged() {
  // Asks the UI state and not the settings, in line with the path that RecordWorkingCopy records.
  return session_ && session_->GetUIStateAccessor().WasChanged(zkwm::kWatermarkKey) ? 1 : 0;
}

int32_t GWatermarkFeature::WasChanged() {
  if (!session_) return 0;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  return settings.WasChanged(zkwm::kListKey) || settings.WasChanged(zkwm::kSelectedKey) ||
                 WasWorkingCopyChanged()
             ? 1
             : 0;
}

// Fills an empty list only, so watermarks already stored are never mixed with the defaults.
void GWatermarkFeature::AddDefaults() {
  MPersistentObject* list = GetList();
  if (!list || list->GetChildCount() != 0) return;
  uint16_t language = 0, codePage = 0;
  GVersionInfo version(GetResourceModule());
  // If the version block can't be read the code page stays 0, which no font row has, and the
  // defaults get "Arial" with character set 255.
  if (version.Load()) version.GetTranslation(language, codePage);
  GOSFactory* factory = GetOSFactory();
  const int32_t family = factory ? factory->GetOSVersion().GetFamily() : 0;
  std::string face;
  int16_t charSet = 0;
  zkwm::DefaultWatermarkFont(codePage, family, face, charSet);
  int16_t shading = zkwm::kDefaultShading;
  // Set again on failure, so the result does not depend on what the failed call left in the
  // variable.
  if (!session_->GetSettingsAccessor().GetValue(zkwm::kDefaultShadingKey, shading))
    shading = zkwm::kDefaultShading;
  RecordList();
  zkui::AddDefaultWatermarkRows(GetResourceModule(), codePage, face, charSet, list, shading);
}

RWCString GWatermarkFeature::GetSelectedName() {
  RWCString name;
  if (session_) session_->GetSettingsAccessor().GetStringA(zkwm::kSelectedKey, name);
  return name;
}

// Stores the selected name and keeps the print mode in step with it: an empty name sets mode 2,
// and a real name turns mode 2 into 0 but leaves other modes alone. Selecting while the mode is 1
// therefore keeps 1.
void GWatermarkFeature::SelectByName(const RWCString& name) {
  if (!session_) return;
  RWCString chosen = name;
  // The pages may pass the text shown for "no watermark"; it is stored as the empty name, so the
  // setting does not depend on the language of the resources.
  if (chosen == zkwm::ResourceTextA(zkwm::kNoneText)) chosen = RWCString();
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t mode = 0;
  settings.GetValue(zkwm::kModeKey, mode);
  if (chosen.Length() == 0) {
    settings.SetValue(zkwm::kModeKey, 2);
  } else if (mode == 2) {
    settings.SetValue(zkwm::kModeKey, 0);
  }
  settings.SetStringA(zkwm::kSelectedKey, chosen);
}

void GWatermarkFeature::ReplaceWorkingCopy(const MPersistentObject* source) {
  if (!state_) return;
  // The old copy goes before the source is copied, so the source must not be the working copy
  // itself.
  Drop(state_->working);
  state_->working = source ? source->DeepCopy() : BlankWatermark();
}

// Starts an edit from the stored selection and discards what an earlier edit left uncommitted. The
// defaults are added before the search, so that a selection naming one of them can be found in a
// list that was empty.
void GWatermarkFeature::BeginEdit() {
  if (!state_) return;
  Drop(state_->working);
  state_->working = nullptr;
  AddDefaults();
  MPersistentObject* member = FindByName(GetSelectedName());
  // The selected name is no longer in the list: the selection is cleared, and unless a nameless
  // member exists the edit starts from a blank watermark.
  if (!member) {
    SelectByName(RWCString());
    member = FindByName(RWCString());
  }
  ReplaceWorkingCopy(member);
  state_->mode = NameOf(state_->working).Length() != 0 ? kSelected : kNoneSelected;
}

void GWatermarkFeature::CommitEdit() {
  if (!state_ || !state_->working) return;
  const int16_t mode = state_->mode;
  // These two modes mean that nothing differs from the list, so there is nothing to store.
  if (mode == kNoneSelected || mode == kSelected) return;
  const RWCString name = NameOf(state_->working);
  if (name.Length() == 0) return;
  int16_t pages = 0;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  // Read before DeleteSelected, which changes the print mode. With mode 1 the deletion makes it 2,
  // SelectByName below makes that 0, and only the value kept here brings back 1.
  const bool hadPages = settings.GetValue(zkwm::kModeKey, pages) == 1;
  // A changed watermark is replaced by deleting the stored one and adding the copy. The deletion
  // uses the selected name, so it must come before SelectByName selects the new one.
  if (mode == kChanged) DeleteSelected();
  MPersistentObject* list = GetList();
  if (!list) return;
  RecordList();
  // The list gets its own copy, so later edits of the working copy don't reach the stored
  // watermark.
  list->Add(state_->working->DeepCopy());
  SelectByName(name);
  // Replacing a changed watermark keeps the pages it prints on: the
  // deletion before it went through "no watermark".
  if (mode == kChanged && hadPages && pages != 2) settings.SetValue(zkwm::kModeKey, pages);
  state_->mode = kSelected;
}

// Removes the stored watermark only when the edit began from one. For a new watermark the list
// stays as it is and just the selection is cleared. The edit mode does not change here.
void GWatermarkFeature::DeleteSelected() {
  if (!state_) return;
  const RWCString selected = GetSelectedName();
  if ((state_->mode == kSelected || state_->mode == kChanged) && selected.Length() != 0) {
    MPersistentObject* member = FindByName(selected);
    MPersistentObject* list = GetList();
    if (member && list) {
      RecordList();
      // Remove hands the member back, and it is dropped here because the list no longer holds it.
      Drop(list->Remove(member));
    }
  }
  SelectByName(RWCString());
}

// Builds a name from the message. If DRAFT is taken, the next candidate is DRAFT followed by the
// number text and 2, then 3 and so on. An empty message gives an empty name, which CommitEdit
// refuses to store.
RWCString GWatermarkFeature::MakeUniqueName() {
  const RWCString message = GetMessage();
  if (message.Length() == 0) return RWCString();
  const RWCString selected = GetSelectedName();
  // When a changed watermark keeps its message it keeps its name too. Without this test its own
  // entry, still in the list, would count as taken and force a new number.
  if (GetMode() == kChanged) {
    MPersistentObject* old = FindByName(selected);
    if (old && MessageOf(old) == message) return selected;
  }
  RWCString candidate = message;
  const RWCString number = zkwm::ResourceTextA(zkwm::kNumberText);
  // The bound ends the search after the number 32766.
  for (int32_t n = 2; FindByName(candidate) && n < 0x7FFF; ++n) {
    candidate = message;
    candidate += number;
    candidate += std::to_string(n).c_str();
  }
  return candidate;
}

// ------------------------------------------------------------ working copy

MPersistentObject* GWatermarkFeature::WorkingPart(uint32_t key) {
  MPersistentObject* working = GetWorkingCopy();
  return working ? working->FindByKey(key) : nullptr;
}

int16_t GWatermarkFeature::WorkingValue(uint32_t key, int16_t missing) {
  auto* value = dynamic_cast<GValueAttribute*>(WorkingPart(key));
  return value ? value->GetValue() : missing;
}

// Changes one number of the working copy. marksChange moves the edit mode from selected to
// changed, which makes CommitEdit replace the stored watermark; the modes for new watermarks stay
// as they are.
void GWatermarkFeature::SetWorkingValue(uint32_t key, int16_t value, bool marksChange) {
  MPersistentObject* working = GetWorkingCopy();
  if (!working) return;
  auto* part = dynamic_cast<GValueAttribute*>(working->FindByKey(key));
  // An equal value returns before anything is recorded, so a page that writes back what it read
  // does not mark the watermark as changed.
  if (part && part->GetValue() == value) return;
  RecordWorkingCopy();
  if (part) {
    part->SetValue(value);
  } else {
    working->Add(new GValueAttribute(value, key));
  }
  if (marksChange && state_->mode == kSelected) state_->mode = kChanged;
}

RWCString GWatermarkFeature::WorkingText(uint32_t key) {
  auto* text = dynamic_cast<GStringAttribute*>(WorkingPart(key));
  return text ? text->GetValue() : RWCString();
}

void GWatermarkFeature::SetWorkingText(uint32_t key, const RWCString& text, bool marksChange) {
  MPersistentObject* working = GetWorkingCopy();
  if (!working) return;
  auto* part = dynamic_cast<GStringAttribute*>(working->FindByKey(key));
  // As with the numbers, writing the same text records nothing and leaves the mode alone.
  if (part && part->GetValue() == text) return;
  RecordWorkingCopy();
  if (part) {
    part->SetValue(text);
  } else {
    working->Add(new GStringAttribute(text, key));
  }
  if (marksChange && state_->mode == kSelected) state_->mode = kChanged;
}

RWCString GWatermarkFeature::GetMessage() { return WorkingText(zkwm::kMessageKey); }
// Message and name are recorded but don't move the edit mode; a caller that wants them committed
// sets the mode with SetMode.
void GWatermarkFeature::SetMessage(const RWCString& message) {
  SetWorkingText(zkwm::kMessageKey, message, false);
}
RWCString GWatermarkFeature::GetName() { return WorkingText(zkwm::kNameKey); }
void GWatermarkFeature::SetName(const RWCString& name) {
  SetWorkingText(zkwm::kNameKey, name, false);
}
RWCString GWatermarkFeature::GetFontName() { return WorkingText(zkwm::kFontKey); }
void GWatermarkFeature::SetFontName(const RWCString& face) {
  SetWorkingText(zkwm::kFontKey, face, true);
}
int16_t GWatermarkFeature::GetCharSet() { return WorkingValue(zkwm::kCharSetKey); }

// Writes straight to the part, with no record and no change of mode, and does nothing when the
// part is missing.
void GWatermarkFeature::SetCharSet(int16_t charSet) {
  auto* part = dynamic_cast<GValueAttribute*>(WorkingPart(zkwm::kCharSetKey));
  if (part) part->SetValue(charSet);
}

int16_t GWatermarkFeature::GetStyle() { return WorkingValue(zkwm::kStyleKey); }
void GWatermarkFeature::SetStyle(int16_t style) { SetWorkingValue(zkwm::kStyleKey, style, true); }
int16_t GWatermarkFeature::GetSize() { return WorkingValue(zkwm::kSizeKey); }
void GWatermarkFeature::SetSize(int16_t size) { SetWorkingValue(zkwm::kSizeKey, size, true); }
int16_t GWatermarkFeature::GetAngleMode() { return WorkingValue(zkwm::kAngleModeKey); }
void GWatermarkFeature::SetAngleMode(int16_t mode) {
  SetWorkingValue(zkwm::kAngleModeKey, mode, true);
}
int16_t GWatermarkFeature::GetAngle() { return WorkingValue(zkwm::kAngleKey); }
void GWatermarkFeature::SetAngle(int16_t angle) { SetWorkingValue(zkwm::kAngleKey, angle, true); }

void GWatermarkFeature::GetColour(int16_t& red, int16_t& green, int16_t& blue) {
  red = WorkingValue(zkwm::kRedKey);
  green = WorkingValue(zkwm::kGreenKey);
  blue = WorkingValue(zkwm::kBlueKey);
}

// Each component is compared by itself, so going from 255, 0, 0 to 255, 255, 0 writes only the
// green part.
void GWatermarkFeature::SetColour(int16_t red, int16_t green, int16_t blue) {
  SetWorkingValue(zkwm::kRedKey, red, true);
  SetWorkingValue(zkwm::kGreenKey, green, true);
  SetWorkingValue(zkwm::kBlueKey, blue, true);
}

int16_t GWatermarkFeature::GetShading() { return WorkingValue(zkwm::kShadingKey); }
void GWatermarkFeature::SetShading(int16_t shading) {
  SetWorkingValue(zkwm::kShadingKey, shading, true);
}

int16_t GWatermarkFeature::GetMode() { return state_ ? state_->mode : 0; }

void GWatermarkFeature::SetMode(int16_t mode) {
  if (state_) state_->mode = mode;
}

// Tells whether the limit is reached and also publishes the answer in the UI state: 2 when there
// is room, 1 with the message id when full.
bool GWatermarkFeature::IsListFull() {
  if (!session_) return false;
  MPersistentObject* list = GetList();
  int32_t count = list ? static_cast<int32_t>(list->GetChildCount()) : 0;
  const int16_t mode = GetMode();
  // A new watermark is not in the list yet but will take a place. With a limit of 10, nine stored
  // ones and a new one count as full.
  if (mode == kNew || mode == kNewTyped) ++count;
  GSettingsAccessor ui = session_->GetUIStateAccessor();
  const int16_t limit = state_ ? state_->limit : zkwm::kLimit;
  if (count < limit) {
    ui.SetValue(zkwm::kFullStateKey, 2);
    return false;
  }
  ui.SetValue(zkwm::kFullMessageKey, static_cast<int16_t>(zkwm::kListFullMessage));
  ui.SetValue(zkwm::kFullStateKey, 1);
  return true;
}

int16_t GWatermarkFeature::GetMinimumSize() {
  int16_t value = 0;
  if (session_) session_->GetConfigurationAccessor().GetRangeMinimum(zkwm::kSizeRangeKey, value);
  return value;
}

int16_t GWatermarkFeature::GetMaximumSize() {
  int16_t value = 0x7FFF;
  // Without a configured maximum the largest 16-bit value stands in, which in effect sets no upper
  // limit.
  if (!session_ ||
      !session_->GetConfigurationAccessor().GetRangeMaximum(zkwm::kSizeRangeKey, value))
    value = 0x7FFF;
  return value;
}

bool GWatermarkFeature::IsColourAllowed() {
  if (!session_) return false;
  int16_t value = 0;
  // A configured value decides alone, even when it says no; the services are asked only when there
  // is none.
  if (session_->GetConfigurationAccessor().GetValue(zkwm::kColourAllowedKey, value))
    return value == 1;
  // The model keeps it above the printer node, where the services read it.
  GDriverServices* services = session_->GetUIDriver();
  return services && services->GetCachedValue339() == 1;
}

// ------------------------------------------------------------ page list

std::vector<RWCString> GWatermarkComboFeature::SortedNames() {
  std::vector<RWCString> names;
  ForEachChild(watermarks_.GetList(), [&](MPersistentObject* member) {
    if (!member->IsComposite()) return true;
    RWCString name = NameOf(member);
    if (name.Length() != 0) names.push_back(name);
    // The walk stops at kMaxNames before the sort, so in a longer list the order of the list
    // decides which names are offered.
    return names.size() < kMaxNames;
  });
  // Compares upper-case copies, so case does not affect the order; names that differ only in case
  // keep their order from the list.
  std::stable_sort(names.begin(), names.end(), [](const RWCString& a, const RWCString& b) {
    RWCString upperA = a, upperB = b;
    upperA.ToUpper();
    upperB.ToUpper();
    return upperA.Compare(upperB) < 0;
  });
  return names;
}

// Clears a selection whose watermark is gone and returns 1 if it did. An empty selection is valid
// and is left alone.
int32_t GWatermarkComboFeature::ClearMissingSelection() {
  const RWCString selected = GetSelectedName();
  if (selected.Length() == 0 || Exists(selected)) return 0;
  SelectByName(RWCString());
  return 1;
}

int32_t GWatermarkComboFeature::WasListChanged() {
  return session_ && session_->GetSettingsAccessor().WasChanged(zkwm::kListKey) ? 1 : 0;
}

int32_t GWatermarkComboFeature::WasSelectionChanged() {
  return session_ && session_->GetSettingsAccessor().WasChanged(zkwm::kSelectedKey) ? 1 : 0;
}
