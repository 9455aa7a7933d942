/*
 * Connects the controls for copies, orientation, the About box and large-paper scaling to the
 * session's settings. A wrapper receives window messages, reads its controls in OnCommand and
 * hands the value to its feature, which checks or adjusts it before storing. Update and
 * RefreshState go the other way, from the stored value to the controls, and Update does nothing
 * when it is neither forced nor told of a change. Features also touch related settings: turning
 * the page switches the duplex edge, and disallowing large paper can replace the paper.
 */
#include "pages/basics.h"

#include <algorithm>
#include <limits>

#include "pages/about.h"
#include "pages/paperpg.h"
#include "pages/uiutil.h"
#include "pages/uisessn.h"
#include "platform/ui/prsht.h"

namespace {

void Check(HWND window, int id, bool on) {
  CheckDlgButton(window, id, on ? BST_CHECKED : BST_UNCHECKED);
}

}  // namespace

// ------------------------------------------------------------ copies

int16_t GCopiesFeature::GetState() {
  int16_t state = 0;
  session_->GetUIStateAccessor().GetValue(zkbasics::kCopiesStateKey, state);
  return state;
}

// Takes 64 bits so that a value plus a step can't overflow before it is limited. With a range of 1
// to 999, 1500 gives 999 and -3 gives 1. The minimum is applied last and wins should the range be
// inverted.
int16_t GCopiesFeature::Clamp(int64_t number) {
  const int16_t minimum = GetMinimum();
  const int16_t maximum = GetMaximum();
  if (number > maximum) number = maximum;
  if (number < minimum) number = minimum;
  return static_cast<int16_t>(number);
}

int32_t GCopiesFeature::StoreNumber(int64_t number) { return SetValue(Clamp(number)); }

GCopiesWrapper::GCopiesWrapper(const GControlHelpPair* table, GCopiesFeature* feature)
    : GControlWrapper(table, feature), copies_(feature) {}

GCopiesWrapper::~GCopiesWrapper() { delete copies_; }

// Gives the up-down control its range before its position, since a position outside the range is
// not accepted as it stands.
void GCopiesWrapper::OnAttach() {
  const int16_t minimum = copies_->GetMinimum();
  const int16_t maximum = copies_->GetMaximum();
  SendDlgItemMessageW(window_, GetControlId(1), UDM_SETRANGE32, static_cast<WPARAM>(minimum),
                      static_cast<LPARAM>(maximum));
  SendDlgItemMessageW(window_, GetControlId(1), UDM_SETPOS32, 0,
                      static_cast<LPARAM>(copies_->GetRangeValue()));
}

void GCopiesWrapper::OnCommand() {
  WCHAR text[64] = {};
  GetDlgItemTextW(window_, GetControlId(0), text, 64);
  int32_t number = 0;
  // Text that is no number leaves the stored count alone; Show then puts that count back into the
  // edit.
  if (ParseTypedNumber(text, number)) copies_->StoreNumber(number);
}

// Takes the edit first, so the step starts from what is typed: with 3 stored, "7" typed and a step
// of 1, an upward click stores 7 and then 8. Only the sign of delta counts, not its size.
void GCopiesWrapper::Step(int32_t delta) {
  OnCommand();
  const int64_t step = copies_->GetStep();
  copies_->StoreNumber(copies_->GetValue() + (delta < 1 ? -step : step));
}

void GCopiesWrapper::Show() {
  const int16_t value = copies_->GetValue();
  WCHAR text[64] = {};
  GetDlgItemTextW(window_, GetControlId(0), text, 64);
  int32_t shown = 0;
  // The edit is rewritten only when it reads as another number. Text such as "007" for 7 stays as
  // typed, and the caret is not disturbed.
  if (!ParseTypedNumber(text, shown) || shown != value) {
    SetDlgItemInt(window_, GetControlId(0), static_cast<UINT>(static_cast<int32_t>(value)), TRUE);
  }
}

void GCopiesWrapper::Update(int32_t force) {
  if (force == 0 && !copies_->WasChanged()) return;
  Show();
  RefreshState();
}

void GCopiesWrapper::RefreshState() {
  const int16_t state = copies_->GetState();
  ApplyState(state);
  // In state 2 the labels keep what ApplyState did to them; going on could show one of them again.
  if (state == 2) return;
  // One copy reads "Copy", any other number "Copies".
  const bool one = copies_->GetValue() == 1;
  // Index 2 is the singular label and 3 the plural. For a value of 1 the test is true at 2 and
  // false at 3; for 5 it is the other way round.
  for (size_t index = 2; index < 4 && index < GetControlCount(); ++index) {
    HWND label = GetDlgItem(window_, GetControlId(index));
    if (label) ShowWindow(label, (index == 2) == one ? SW_SHOW : SW_HIDE);
  }
}

int32_t GCopiesWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // The number is taken when the edit loses the focus, not at each keystroke, so a half-typed
      // number is not clamped.
      if (LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != EN_KILLFOCUS) return 0;
      OnCommand();
      Show();
      return 1;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (!header) return 0;
      // Takes a number still being typed when the page is left.
      if (header->code == PSN_KILLACTIVE) {
        OnCommand();
        return 1;
      }
      if (header->code != UDN_DELTAPOS || header->idFrom != GetControlId(1)) return 0;
      // The cast is valid only because the notification code was checked above.
      Step(reinterpret_cast<const NMUPDOWN*>(lparam)->iDelta);
      return 1;
    }
    case WM_VSCROLL:
      // A start of -1 removes the selection from the edit.
      SendDlgItemMessageW(window_, GetControlId(0), EM_SETSEL, static_cast<WPARAM>(-1), 0);
      return 0;
    default:
      return 0;
  }
}

// ------------------------------------------------------------ ordered printing

void GCollateWrapper::RefreshState() {
  Update(1);
  ApplyState(0);
}

// ------------------------------------------------------------ orientation

int32_t GOrientationFeature::SetValue(int16_t orientation) {
  // Read before storing, because both the rotation rule and the duplex switch compare the old
  // orientation with the new.
  const int16_t current = GetValue();
  // Switching between portrait and landscape drops the rotation.
  if (current == 270 && orientation == 180) orientation = 0;
  if (current == 180 && orientation == 270) orientation = 90;
  const int32_t stored = GKeyedFeature::SetValue(orientation);
  // A turn from 0 to 180 stays within portrait and leaves duplex alone; so does a value that was
  // not stored.
  if (stored && orientation != current && IsLandscape(orientation) != IsLandscape(current)) {
    GSettingsAccessor settings = session_->GetSettingsAccessor();
    int16_t duplex = 0;
    settings.GetValue(zkbasics::kDuplexKey, duplex);
    // Subtracting from 3 swaps the two edges: 3 - 1 = 2 and 3 - 2 = 1. Any other value is left as
    // it is.
    if (duplex == 1 || duplex == 2)
      settings.SetValue(zkbasics::kDuplexKey, static_cast<int16_t>(3 - duplex));
  }
  return stored;
}

int32_t GOrientationFeature::HasMediumAt(int16_t orientation) {
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t paper = 0;
  settings.GetValue(zkbasics::kPaperKey, paper);
  return settings.GetMediaForPaper(paper, orientation, session_->GetDeviceResolution()) ? 1 : 0;
}

GOrientationWrapper::GOrientationWrapper(const GControlHelpPair* table,
                                         GOrientationFeature* feature)
    : GControlWrapper(table, feature), orientation_(feature) {}

GOrientationWrapper::~GOrientationWrapper() { delete orientation_; }

int32_t GOrientationWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND || !OwnsControlId(LOWORD(wparam))) return 0;
  OnCommand();
  return 1;
}

void GOrientationWrapper::Show() {
  const int16_t value = orientation_->GetValue();
  const int portrait = GetControlId(0), landscape = GetControlId(1), rotated = GetControlId(2);
  // With a medium for 180 degrees, the rotated box is a free option beside either direction.
  // Without one it is enabled only for landscape.
  if (orientation_->HasMediumAt(180)) {
    const bool turned = GOrientationFeature::IsLandscape(value);
    Check(window_, landscape, turned);
    Check(window_, portrait, !turned);
    Check(window_, rotated, value == 180 || value == 270);
    EnableControl(2, 1);
    return;
  }
  Check(window_, portrait, value == 0);
  Check(window_, landscape, value != 0);
  Check(window_, rotated, value == 270);
  EnableControl(2, value != 0);
}

void GOrientationWrapper::Update(int32_t force) {
  if (force == 0 && !orientation_->WasChanged()) return;
  RefreshState();
}

// Portrait is the fallback. A ticked rotated box gives 270 with landscape, and 180 with portrait
// only if there is a medium for it. SetValue may still alter the result: going from 270 to
// portrait with the box ticked passes 180, which is stored as 0.
void GOrientationWrapper::OnCommand() {
  const bool rotated = IsChecked(window_, GetControlId(2));
  int16_t value = 0;
  if (IsChecked(window_, GetControlId(1))) {
    value = rotated ? 270 : 90;
  } else if (rotated && orientation_->HasMediumAt(180)) {
    value = 180;
  }
  orientation_->SetValue(value);
}

void GOrientationWrapper::RefreshState() {
  const int16_t state = orientation_->GetState();
  ApplyState(state);
  if (state != 2) Show();
}

// ------------------------------------------------------------ About button

GAboutPageButtonWrapper::GAboutPageButtonWrapper(const GControlHelpPair* table,
                                                 GAboutFeature* feature)
    : GControlWrapper(table, feature), about_(feature) {}

// The wrapper owns the feature it was given.
GAboutPageButtonWrapper::~GAboutPageButtonWrapper() { delete about_; }

int32_t GAboutPageButtonWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND || LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != BN_CLICKED)
    return 0;
  OnCommand();
  return 0;
}

void GAboutPageButtonWrapper::OnCommand() {
  about_->ShowAboutBox(window_, GAboutFeature::kDialogId);
}

// ------------------------------------------------------------ large paper

int32_t GLargePaperScalingFeature::SetValue(int16_t value) {
  if (value == 0) {
    GSettingsAccessor settings = session_->GetSettingsAccessor();
    int16_t paper = 0;
    settings.GetValue(zkbasics::kPaperKey, paper);
    // Asked before the base class stores the new value, while the scaling setting still holds its
    // old one. Only a paper that needs fitting is replaced.
    if (GPaperSizeFeature(session_).NeedsFit(paper)) {
      settings.SetValue(zkbasics::kPaperKey, session_->GetDefaultPaperSize());
      settings.SetValue(zkbasics::kFitKey, 0);
    }
  }
  return GKeyedFeature::SetValue(value);
}

void GLargePaperScalingWrapper::OnCommand() {
  GCheckBoxWrapper::OnCommand();
  // Compares the box with what was really stored and redraws it when the two differ, so it can't
  // show a choice that didn't take effect.
  if ((keyed_->GetValue() == 1) != IsChecked(window_, GetControlId(0))) Update(1);
}
