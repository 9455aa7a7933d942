// The Quick Sets box of a page: the list of the pool's names, the name
// being typed, and the button that deletes, renames or saves.
#include <string>

#include "pages/colorpg.h"
#include "pages/gdialog.h"
#include "pages/quickset.h"
#include "pages/uiutil.h"
#include "services/svctree.h"

using Mode = GQuickSetWrapperState::Mode;

namespace {
// Runs a combo box and a button over the pool of Quick Sets, steered by a mode held in a record
// that the wrappers of several pages can share. Choosing a name applies that set, typing turns the
// mode to renaming or new name, and a click on the button deletes, renames or saves according to
// the mode. SetMode keeps the unsaved mark, the button text and the mode in step. OnAttach has to
// run first, since it binds the box and builds the factory entry; Update marks the settings
// unsaved when they part from the named set.
constexpr uint16_t kNamePrompt = 11057, kExists = 11053, kCannotReplace = 11054;
constexpr uint16_t kDeleteQuestion = 13600, kWarning = 13601;
// Names of the accessory's Quick Sets, shown only while it is installed.
constexpr uint16_t kAccessoryNames[] = {14002, 14001, 14003, 14004};

// A text of blanks alone finds no first character and is erased whole: "  Draft" becomes "Draft",
// three blanks become the empty name that the callers take as no name given.
RWWString WithoutLeadingBlanks(const RWWString& text) {
  std::u16string s = text.Data();
  s.erase(0, s.find_first_not_of(u' ') == std::u16string::npos ? s.size() : s.find_first_not_of(u' '));
  return RWWString(s.c_str());
}
}  // namespace

GQuickSetWrapper::GQuickSetWrapper(const GControlHelpPair* table, GQuickSetFeature* feature)
    : GControlWrapper(table, feature), quick_(feature) {
  static GQuickSetWrapperState alone;
  boxes_ = quick_->GetShared() ? &quick_->Boxes() : &alone;
  ++boxes_->shares;
}

GQuickSetWrapper::~GQuickSetWrapper() {
  // The last wrapper resets the record, so the next OnAttach starts afresh. This comes before the
  // delete, as the record was reached through the feature.
  if (--boxes_->shares <= 0) boxes_->Reset();
  delete quick_;
}

// ------------------------------------------------------------ the box

RWWString GQuickSetWrapper::BoxText() {
  HWND box = GetDlgItem(window_, kBox);
  const int length = box ? GetWindowTextLengthW(box) : 0;
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  if (length > 0) GetWindowTextW(box, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  return RWWString(text.c_str());
}

void GQuickSetWrapper::SetBoxText(const RWWString& text) {
  if (box_.SelectByText(text) < 0) box_.SetText(text);
}

void GQuickSetWrapper::FocusBox() {
  if (HWND box = GetDlgItem(window_, kBox)) SetFocus(box);
}

void GQuickSetWrapper::SetButtonDefault(bool asDefault) {
  HWND button = GetDlgItem(window_, kButton);
  if (!button) return;
  SendMessageW(button, BM_SETSTYLE, asDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  // Otherwise the sheet's OK is the default again.
  if (!asDefault) {
    if (HWND sheet = GetParent(window_)) SendMessageW(sheet, DM_SETDEFID, IDOK, 0);
  }
}

bool GQuickSetWrapper::IsLocked() {
  int16_t locked = 0;
  quick_->GetSession()->GetUIStateAccessor().GetValue(zkqs::kLockKey, locked);
  return locked != 0;
}

void GQuickSetWrapper::FillList() {
  box_.Reset();
  const bool accessory = quick_->AccessoryInstalled();
  std::vector<RWWString> hidden;
  if (!accessory) {
    for (uint16_t id : kAccessoryNames) {
      RWWString name = ResourceText(id);
      // An empty text is left out, or it would hide entries that have no name.
      if (!name.IsEmpty()) hidden.push_back(name);
    }
  }
  intptr_t position = 0;
  zksvc::ForEachChild(quick_->GetPool(), [&](MPersistentObject* entry) {
    const RWWString name = GQuickSetFeature::NameOf(entry);
    bool shown = true;
    for (const RWWString& h : hidden) shown = shown && !(h == name);
    if (shown) box_.AddItem(name, position);
    // Counts hidden entries too, so an item's value is its place in the pool: with the second of
    // three hidden, the items carry 0 and 2.
    ++position;
    return true;
  });
}

void GQuickSetWrapper::ShowButtonText() {
  SetDlgItemTextIfChanged(window_, kButton, ResourceText(boxes_->buttonText));
}

void GQuickSetWrapper::SetMode(Mode mode) {
  switch (mode) {
    case Mode::kFactory:
    case Mode::kStored:
      quick_->SetUnsaved(0);
      boxes_->buttonText = zkqs::kDelete;
      break;
    case Mode::kRenaming:
      quick_->SetUnsaved(1);
      boxes_->buttonText = zkqs::kRename;
      break;
    case Mode::kNewName:
      quick_->SetUnsaved(1);
      boxes_->buttonText = zkqs::kSave;
      break;
    case Mode::kUnsaved:
      // Save compares typedName with the default name, so setting it here is what makes a later
      // save ask for a name.
      boxes_->typedName = boxes_->defaultName;
      quick_->SetUnsaved(1);
      quick_->SetName(boxes_->defaultName);
      boxes_->buttonText = zkqs::kSave;
      break;
  }
  boxes_->mode = mode;
  ShowButtonText();
  RefreshState();
}

// ------------------------------------------------------------ wrapper

void GQuickSetWrapper::OnAttach() {
  box_.Bind(window_, kBox);
  // Done by the first page attached, and again after the switch changed; other pages find the
  // record ready and just fill their list.
  if (boxes_->initialise || quick_->WasSwitchChanged()) {
    boxes_->initialise = false;
    boxes_->defaultName = ResourceText(zkqs::kUntitled);
    boxes_->factoryName = ResourceText(zkqs::kFactoryName);
    // MakeFactoryEntry names its entry from the shared copy, so this has to be written first.
    if (quick_->GetShared()) quick_->GetShared()->factoryName = boxes_->factoryName;
    quick_->MakeFactoryEntry();
    RWWString candidate = boxes_->factoryName;
    // The named set is a candidate when it is not marked unsaved and still equals the settings;
    // otherwise the factory set is tried, and if that differs as well the mode becomes unsaved.
    if (quick_->GetUnsaved() == 0) {
      const RWWString current = quick_->GetName();
      if (quick_->Equals(current)) candidate = current;
    }
    if (quick_->Equals(candidate)) {
      SetMode(candidate == boxes_->factoryName ? Mode::kFactory : Mode::kStored);
      quick_->SetName(candidate);
    } else {
      SetMode(Mode::kUnsaved);
    }
  }
  FillList();
  box_.LimitText(zkqs::kNameLimit);
}

void GQuickSetWrapper::Update(int32_t force) {
  GSettingsAccessor settings = quick_->GetSession()->GetSettingsAccessor();
  const bool poolChanged = settings.WasChanged(zkpages::kQuickSetPoolKey) != 0;
  const bool switchChanged = quick_->WasSwitchChanged();
  // Any change of the settings may part them from the Quick Set shown.
  const bool settingsChanged = !quick_->GetSession()->GetChangeRecords().empty();
  if (force == 0 && !poolChanged && !switchChanged && !settingsChanged) return;
  // Both entries hold a value computed from the current settings; refreshed here, before the
  // comparison, it cannot part them by being out of date.
  quick_->Recompute(boxes_->factoryName);
  quick_->Recompute(quick_->LocalePaperSet());
  FillList();
  Mode mode = boxes_->mode;
  if (mode == Mode::kFactory || mode == Mode::kStored || mode == Mode::kRenaming) {
    const RWWString name = quick_->GetName();
    // A rename under way becomes a new name rather than unsaved, since kUnsaved would overwrite
    // the typed text with the default name.
    if (name.IsEmpty() || !quick_->Equals(name)) SetMode(mode == Mode::kRenaming ? Mode::kNewName : Mode::kUnsaved);
  }
  mode = boxes_->mode;
  const bool boxFocused = GetFocus() == GetDlgItem(window_, kBox);
  // Relies on the order in which Mode declares its values. In the modes after kUnsaved the button
  // stays the default while the user is in the box, unless the update is forced.
  if (mode <= Mode::kUnsaved || force != 0 || !boxFocused) SetButtonDefault(false);
  if (force != 0 || poolChanged || settings.WasChanged(zkqs::kNameKey) ||
      settings.WasChanged(zkqs::kUnsavedKey)) {
    ShowButtonText();
  }
  switch (mode) {
    case Mode::kFactory: SetBoxText(boxes_->factoryName); break;
    case Mode::kStored: SetBoxText(quick_->GetName()); break;
    case Mode::kUnsaved: SetBoxText(boxes_->defaultName); break;
    default: SetBoxText(boxes_->typedName); break;
  }
  RefreshState();
}

void GQuickSetWrapper::RefreshState() {
  ApplyState(quick_->GetState());
  // Locking turns the button off in all modes; the factory set turns it off because it cannot be
  // deleted.
  EnableControl(1, !IsLocked() && boxes_->mode != Mode::kFactory ? 1 : 0);
}

void GQuickSetWrapper::OnCommand() { Choose(); }

void GQuickSetWrapper::Choose() {
  const int32_t selection = box_.GetSelection();
  if (selection < 0) return;
  // Read from the list, because at CBN_SELCHANGE the edit field still shows the old text.
  const RWWString name(box_.GetItemText(selection).c_str());
  if (!(name == boxes_->factoryName)) {
    if (name == quick_->LocalePaperSet()) quick_->Recompute(name);
    SetMode(Mode::kStored);
  } else {
    SetMode(Mode::kFactory);
  }
  quick_->Apply(name);
}

void GQuickSetWrapper::Typed() {
  boxes_->typedName = BoxText();
  const Mode mode = boxes_->mode;
  // After the first key typed the mode is kNewName or kRenaming, so further typing leaves the mode
  // as it is.
  if (mode == Mode::kFactory || mode == Mode::kUnsaved) SetMode(Mode::kNewName);
  if (mode == Mode::kStored) SetMode(Mode::kRenaming);
  if ((boxes_->mode == Mode::kRenaming || boxes_->mode == Mode::kNewName) && !IsLocked()) SetButtonDefault(true);
}

int32_t GQuickSetWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND) return 0;
  const WORD id = LOWORD(wparam), code = HIWORD(wparam);
  if (id == kBox) {
    switch (code) {
      case CBN_SELCHANGE: Choose(); return 1;
      case CBN_EDITCHANGE: Typed(); return 1;
      case CBN_KILLFOCUS:
        if (boxes_->mode == Mode::kRenaming) boxes_->typedName = BoxText();
        return 0;
      default: return 0;
    }
  }
  if (id != kButton || code != BN_CLICKED) return 0;
  switch (boxes_->mode) {
    case Mode::kStored: DeleteCurrent(); break;
    case Mode::kRenaming: RenameCurrent(); break;
    case Mode::kUnsaved:
    case Mode::kNewName: Save(); break;
    case Mode::kFactory: return 0;
  }
  return 1;
}

// ------------------------------------------------------------ the actions

bool GQuickSetWrapper::PromptForName(RWWString& name) {
  GGetStringDialog prompt(quick_->GetSession()->GetParentWindow(), kNamePrompt, zkqs::kNameLimit);
  if (prompt.DoModal() != IDOK) return false;
  name = RWWString(prompt.GetText().c_str());
  boxes_->typedName = name;
  box_.SetText(name);
  return true;
}

bool GQuickSetWrapper::MayReplace(const RWWString& name) {
  // Only asks: the entry being replaced is removed later, by Store or Rename.
  if (!quick_->Find(name)) return true;
  HWND owner = quick_->GetSession()->GetParentWindow();
  if (name == boxes_->factoryName) {
    ShowMessageBox(owner, ResourceText(kCannotReplace), ResourceText(zkqs::kMessageCaption),
                   MB_OK | MB_ICONHAND);
    FocusBox();
    return false;
  }
  if (ShowMessageBox(owner, ResourceText(kExists), ResourceText(zkqs::kMessageCaption),
                     MB_YESNO | MB_ICONQUESTION) != IDYES) {
    FocusBox();
    return false;
  }
  return true;
}

void GQuickSetWrapper::Save() {
  GUISession& session = *quick_->GetSession();
  GSettingsAccessor settings = session.GetSettingsAccessor();
  // Manual colour that equals the automatic preset is saved as automatic,
  // whether or not the save goes on.
  bool madeAutomatic = false;
  int16_t colourMode = 0;
  if (settings.GetValue(zkcolor::kModeKey, colourMode) && colourMode == zkcolor::kManual &&
      zkcolor::ValuesArePreset(session)) {
    // Has to precede Store, whose snapshot copies the settings as they stand.
    settings.SetValue(zkcolor::kModeKey, zkcolor::kAutomatic);
    madeAutomatic = true;
  }
  RWWString name = boxes_->typedName;
  if (name == boxes_->defaultName || WithoutLeadingBlanks(name).IsEmpty()) {
    if (!PromptForName(name)) return;
  }
  if (!MayReplace(name)) return;
  if (!quick_->Store(name)) return;
  quick_->SetName(name);
  if (madeAutomatic) quick_->Apply(name);
  SetMode(Mode::kStored);
}

void GQuickSetWrapper::RenameCurrent() {
  RWWString name = WithoutLeadingBlanks(BoxText());
  if (name.IsEmpty() && !PromptForName(name)) return;
  if (name == quick_->GetName()) {
    SetMode(Mode::kStored);
    return;
  }
  if (!MayReplace(name)) return;
  // Rename finds the entry by the name in the settings, which must still be the old one here.
  quick_->Rename(name);
  boxes_->typedName = name;
  SetMode(Mode::kStored);
}

void GQuickSetWrapper::DeleteCurrent() {
  const int32_t answer = ShowMessageBox(quick_->GetSession()->GetParentWindow(), ResourceText(kDeleteQuestion),
                                        ResourceText(kWarning), MB_OKCANCEL | MB_ICONEXCLAMATION);
  if (answer != IDOK) return;
  // The name is read before SetMode puts the default one in its place; the other settings stay as
  // they are.
  quick_->Delete(quick_->GetName());
  SetMode(Mode::kUnsaved);
}
