/*
 * Shows and changes whether a document uses automatic or manual colour, along with its grayscale
 * setting, a caption naming the mode and the strip of colour tabs. The mode is worked out rather
 * than simply read: a document is automatic when its colour values equal the preset in the
 * configuration. Choosing automatic therefore copies the preset into the document. The radio
 * buttons and the caption both ask GColorModeFeature for the mode, while the tab strip keeps its
 * selected index in a setting of its own.
 */
#include "pages/colorpg.h"

#include <string>

#include "config/huewise.h"
#include "pages/gdialog.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"

namespace {
constexpr WORD kAutomaticButton = 13002, kManualButton = 13003, kPicture = 13001, kOptionsButton = 13004;
// A position in the wrapper's control table, as EnableControl takes it, not a control id like
// those above.
constexpr size_t kOptionsIndex = 3;
constexpr uint16_t kPictureBitmap = 13113, kPictureMask = 13114;
constexpr size_t kCaptionLimit = 128;
constexpr size_t kHuewiseTabLabelLimit = 20;

// The class id is checked before the cast, so a child of another class gives null, as do a null
// store and a missing key. The result points into the store and is not the caller's to delete.
GHuewiseAttribute* HuewiseChild(MPersistentObject* store, uint32_t key) {
  MPersistentObject* child = store ? store->FindByKey(key) : nullptr;
  if (!child) return nullptr;
  const RWClassID id = child->ClassId();
  return id == GHuewiseAttribute::kClassId || id == GHuewiseEnhancedAttribute::kClassId
             ? static_cast<GHuewiseAttribute*>(child)
             : nullptr;
}

bool IsEnhanced(const GHuewiseAttribute* values) {
  return values->ClassId() == GHuewiseEnhancedAttribute::kClassId;
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
}  // namespace

namespace zkcolor {

// Not const, because SetMode writes the preset's values straight into this object.
GHuewiseAttribute* DocumentValues(GUISession& session) {
  return HuewiseChild(session.GetDocumentSettings(), kValuesKey);
}

const GHuewiseAttribute* AutomaticPreset(GUISession& session) {
  return HuewiseChild(session.GetConfiguration(), kPresetKey);
}

bool ValuesArePreset(GUISession& session) {
  const GHuewiseAttribute* values = DocumentValues(session);
  const GHuewiseAttribute* preset = AutomaticPreset(session);
  if (!values || !preset) return false;
  // Each class compares by its own values (and only with its own class).
  return IsEnhanced(values) ? static_cast<const GHuewiseEnhancedAttribute*>(values)->HasSameValues(preset)
                            : values->HasSameValues(preset);
}

}  // namespace zkcolor

// ------------------------------------------------------------ colour mode

int16_t GColorModeFeature::GetMode() {
  // Missing values (or preset) read as manual: there is nothing to compare.
  if (!zkcolor::ValuesArePreset(*session_)) return zkcolor::kManual;
  // Equal values make the document automatic whatever mode was stored, so reading the mode can
  // also write it. When the values differ, manual is returned above without touching the stored
  // mode.
  SetMode(zkcolor::kAutomatic);
  int16_t mode = 0;
  session_->GetSettingsAccessor().GetValue(zkcolor::kModeKey, mode);
  return mode;
}

// Any value but kAutomatic counts as manual, which changes the mode alone and leaves the colour
// values as they are.
void GColorModeFeature::SetMode(int16_t mode) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  if (mode != zkcolor::kAutomatic) {
    settings.SetValue(zkcolor::kModeKey, zkcolor::kManual);
    return;
  }
  settings.SetValue(zkcolor::kModeKey, zkcolor::kAutomatic);
  // The colour bytes go in place; only the mode is a recorded change.
  GHuewiseAttribute* values = zkcolor::DocumentValues(*session_);
  const GHuewiseAttribute* preset = zkcolor::AutomaticPreset(*session_);
  // Values are copied only between objects of the same class, so the cast below also holds for the
  // preset.
  if (!values || !preset || values->ClassId() != preset->ClassId()) return;
  if (IsEnhanced(values)) {
    static_cast<GHuewiseEnhancedAttribute*>(values)->CopyValues(preset);
  } else {
    values->CopyValues(preset);
  }
}

// Asks about the colour values, not the mode key, because the mode follows from the values.
int32_t GColorModeFeature::WasChanged() {
  return session_->GetSettingsAccessor().WasChanged(zkcolor::kValuesKey);
}

GColorModeWrapper::GColorModeWrapper(const GControlHelpPair* table, GColorModeFeature* feature, GModalDialog* dialog)
    : GControlWrapper(table, feature), mode_(feature), dialog_(dialog) {}

// The dialog goes first, while the feature still exists. The feature belongs to this wrapper, so
// no other wrapper may be given the same one.
GColorModeWrapper::~GColorModeWrapper() {
  dialog_.reset();
  delete mode_;
}

int32_t GColorModeWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) {
    const WORD id = LOWORD(wparam);
    if (HIWORD(wparam) != BN_CLICKED) return 0;
    if (id == kAutomaticButton || id == kManualButton) return GControlWrapper::OnMessage(message, wparam, lparam);
    // Reports 1 only when the dialog was closed with OK; cancelling it, or having no dialog, gives
    // 0.
    if (id == kOptionsButton && dialog_) return dialog_->DoModal(window_, 1) == IDOK ? 1 : 0;
    return 0;
  }
  if (message == WM_DRAWITEM) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    if (item && item->CtlID == kPicture && item->itemAction == ODA_DRAWENTIRE) {
      DrawControlBitmap(item->hwndItem, kPictureBitmap, kPictureMask, kPlaceLeft, kStyleMasked);
    }
  }
  return 0;
}

void GColorModeWrapper::Update(int32_t force) {
  if (force == 0 && !mode_->WasChanged()) return;
  // The radio buttons are set before RefreshState, which reads the manual button to decide on the
  // options button.
  CheckRadioButton(window_, kAutomaticButton, kManualButton,
                   mode_->GetMode() == zkcolor::kAutomatic ? kAutomaticButton : kManualButton);
  RefreshState();
}

void GColorModeWrapper::OnCommand() {
  if (Checked(window_, kAutomaticButton)) {
    mode_->SetMode(zkcolor::kAutomatic);
  } else if (Checked(window_, kManualButton)) {
    mode_->SetMode(zkcolor::kManual);
  } else {
    mode_->SetMode(1);  // neither: manual
  }
}

void GColorModeWrapper::RefreshState() {
  ApplyState(mode_->GetState());
  // Comes after ApplyState so that the options button ends up enabled only in manual mode,
  // whatever the general state did to it.
  EnableControl(kOptionsIndex, Checked(window_, kManualButton) ? 1 : 0);
}

// ------------------------------------------------------------ grayscale

int16_t GGrayscaleFeature::GetState() {
  // Stays 0 if the UI state holds no value for the key.
  int16_t state = 0;
  session_->GetUIStateAccessor().GetValue(zkcolor::kGrayscaleLockKey, state);
  return state;
}

GGrayscaleWrapper::GGrayscaleWrapper(const GControlHelpPair* table, GGrayscaleFeature* feature)
    : GControlWrapper(table, feature), grayscale_(feature) {}

GGrayscaleWrapper::~GGrayscaleWrapper() { delete grayscale_; }

void GGrayscaleWrapper::Update(int32_t force) {
  if (force == 0 && !grayscale_->WasChanged()) return;
  // Only a stored 1 ticks the box; any other value shows it clear.
  CheckDlgButton(window_, GetControlId(0), grayscale_->GetValue() == 1 ? BST_CHECKED : BST_UNCHECKED);
  RefreshState();
}

void GGrayscaleWrapper::OnCommand() { grayscale_->SetValue(Checked(window_, GetControlId(0)) ? 1 : 0); }

void GGrayscaleWrapper::RefreshState() { ApplyState(grayscale_->GetState()); }

// ------------------------------------------------------------ caption

GColorSettingCaptionWrapper::GColorSettingCaptionWrapper(const GControlHelpPair* table, GColorModeFeature* feature)
    : GControlWrapper(table, feature), mode_(feature) {}

// Deletes its own GColorModeFeature, so it needs a separate one from the radio buttons' wrapper.
GColorSettingCaptionWrapper::~GColorSettingCaptionWrapper() { delete mode_; }

int32_t GColorSettingCaptionWrapper::OnMessage(UINT, WPARAM, LPARAM) { return 0; }

void GColorSettingCaptionWrapper::Update(int32_t force) {
  if (force == 0 && !mode_->WasChanged()) return;
  RWWString text;
  LoadResourceString(mode_->GetMode() == zkcolor::kAutomatic ? kAutomaticText : kCustomText, text);
  std::u16string shown = text.Data();
  // Cuts the caption to 128 UTF-16 units; a shorter text is shown whole.
  if (shown.size() > kCaptionLimit) shown.resize(kCaptionLimit);
  SetDlgItemTextIfChanged(window_, GetControlId(0), RWWString(shown.c_str()));
  RefreshState();
}

void GColorSettingCaptionWrapper::RefreshState() { ApplyState(mode_->GetState()); }

// ------------------------------------------------------------ colour tabs

namespace {
// Finds the wrapper for a strip's window, since a window procedure receives only the handle. The
// table is created on first use and shared by all wrappers of this class.
GTabWindowTable<GHuewiseTabsWrapper>& ColourTabWindows() {
  static GTabWindowTable<GHuewiseTabsWrapper> table;
  return table;
}
}  // namespace

GHuewiseTabsWrapper::GHuewiseTabsWrapper(const GControlHelpPair* table, GKeyedFeature* feature)
    : GControlWrapper(table, feature), tabs_(feature) {}

// The subclass is removed before the table entry, so the strip's messages no longer reach
// ClrTabProc when the lookup would fail. The feature goes last.
GHuewiseTabsWrapper::~GHuewiseTabsWrapper() {
  subclass_.Remove();
  ColourTabWindows().Remove(this);
  delete tabs_;
}

GHuewiseTabsWrapper* GHuewiseTabsWrapper::FindForWindow(HWND window) { return ColourTabWindows().Find(window); }

LRESULT GHuewiseTabsWrapper::ClrTabProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  GHuewiseTabsWrapper* wrapper = FindForWindow(window);
  // A window without a table entry gets the default handling, as there is no wrapper whose strip
  // could take the message.
  if (!wrapper) return DefWindowProcW(window, message, wparam, lparam);
  // A move repaints the strip; the drawing stores it.
  bool arrow = false;
  const LRESULT result = TabStripProc(wrapper->strip_, wrapper->subclass_, window, message, wparam, lparam, &arrow);
  // Keeps the low 32 bits and extends their sign, so 0xFFFFFFFF becomes -1 in a 64-bit result too.
  return static_cast<LRESULT>(static_cast<int32_t>(result));
}

void GHuewiseTabsWrapper::OnAttach() {
  // Undoes an earlier attachment, so attaching again leaves neither a second subclass nor a stale
  // table entry.
  subclass_.Remove();
  ColourTabWindows().Remove(this);
  strip_.Attach(window_, GetControlId(0));
  for (int16_t i = 0; i < kTabs; ++i) {
    RWWString text;
    // The labels are consecutive string resources: tab 0 takes kFirstLabel, tab 1 the one after
    // it.
    LoadResourceString(static_cast<uint16_t>(kFirstLabel + i), text);
    std::u16string label = text.Data();
    if (label.size() > kHuewiseTabLabelLimit) label.resize(kHuewiseTabLabelLimit);
    strip_.AddTab(label);
  }
  const int16_t value = tabs_->GetValue();
  // A stored index outside the strip is replaced by the strip's own selection. With three tabs, 0
  // to 2 are accepted, while -1 and 3 are not.
  if (value >= 0 && value < strip_.GetCount()) {
    strip_.Select(value);
  } else {
    tabs_->SetValue(strip_.GetSelection());
  }
  HWND strip = GetDlgItem(window_, GetControlId(0));
  if (!strip) return;
  // Entered before the subclass is installed, so ClrTabProc finds the wrapper from its first
  // message on.
  ColourTabWindows().Add(strip, this);
  subclass_.Install(strip, &GHuewiseTabsWrapper::ClrTabProc);
}

// Returns 1 only if the selection differed and was stored; repaints without a move thus report no
// change.
int32_t GHuewiseTabsWrapper::StoreSelection() {
  if (strip_.GetSelection() == tabs_->GetValue()) return 0;
  tabs_->SetValue(strip_.GetSelection());
  return 1;
}

int32_t GHuewiseTabsWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETFOCUS: focus_ = true; return 0;
    case WM_KILLFOCUS: focus_ = false; return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (!item || item->CtlID != GetControlId(0)) return 0;
      strip_.DrawItem(item);
      // Selection moves made in ClrTabProc are not stored there. They cause a repaint, and this is
      // where the new index reaches the setting.
      return StoreSelection();
    }
    case WM_COMMAND:
      if (LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != BN_CLICKED) return 0;
      // A click is turned into a selection by the strip itself, then stored at once.
      strip_.HitTest();
      return StoreSelection();
    default: return 0;
  }
}

// The state is applied on every call, but the strip is repainted only when forced or changed, and
// only once it has been subclassed.
void GHuewiseTabsWrapper::Refresh(int32_t force) {
  RefreshState();
  if (force == 0 && !tabs_->WasChanged()) return;
  if (HWND strip = subclass_.Window()) InvalidateRect(strip, nullptr, TRUE);
}

// A valid stored index wins over the strip's selection, leaving nothing to store. Otherwise the
// strip's selection replaces it.
void GHuewiseTabsWrapper::OnCommand() {
  const int16_t value = tabs_->GetValue();
  if (value >= 0 && value < strip_.GetCount()) strip_.Select(value);
  StoreSelection();
}

void GHuewiseTabsWrapper::RefreshState() { ApplyState(tabs_->GetState()); }
