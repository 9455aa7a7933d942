/*
 * Connects the quality buttons, the speed box, the Details button and the memory list of a printer
 * settings page to the stored settings. The feature classes translate between stored values and
 * choices, while the wrappers write the user's input in OnCommand and show what is stored in
 * Update. A quality choice also sets the print resolution, which depends on the media and on the
 * different-first-page setting. The speed box reads the same media and quality settings, so it
 * follows a change in either only once its own Update runs.
 */
#include "pages/prtqual.h"

#include "pages/gdialog.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"

namespace {

// The result of GetValue is ignored, so callers get 0 when it writes nothing. StoredValue works
// the same way on the settings instead of the UI state.
int16_t UIState(GUISession& session, uint32_t key) {
  int16_t value = 0;
  session.GetUIStateAccessor().GetValue(key, value);
  return value;
}

int16_t StoredValue(GUISession& session, uint32_t key) {
  int16_t value = 0;
  session.GetSettingsAccessor().GetValue(key, value);
  return value;
}

// Matches the control id only; a caller that cares which notification arrived must test
// HIWORD(wparam) itself.
bool IsCommandFor(const GControlWrapper& wrapper, UINT message, WPARAM wparam, size_t index) {
  return message == WM_COMMAND && LOWORD(wparam) == wrapper.GetControlId(index);
}

}  // namespace

namespace zkquality {

RWCString MediaToken(GUISession& session) {
  RWCString token;
  session.GetSettingsAccessor().GetStringA(zkpaper::kSourceNameKey, token);
  return token;
}

// A different first page outranks the choice and forces 600, even for fast. Otherwise fast gives
// 300, and normal gives 300 only on the four media listed: normal on Lumeno yields 300, normal on
// Folvane 600. Best is 600 throughout.
int16_t ResolutionFor(int32_t choice, const RWCString& media, bool differentFirstPage) {
  if (differentFirstPage) return 600;
  if (choice == kFast) return 300;
  const bool fastMedia = media == "Plain" || media == "Lumeno" || media == "Clarent" || media == "Opalise";
  return choice == kNormal && fastMedia ? 300 : 600;
}

// This list is not the one in ResolutionFor: Folvane and Folmira start at normal yet print at 600
// there, and Lumeno starts at best.
int32_t ChoiceForMedia(const RWCString& media) {
  const bool normal = media == "Plain" || media == "Opalise" || media == "Clarent" || media == "Folvane" ||
                      media == "Folmira";
  return normal ? kNormal : kBest;
}

}  // namespace zkquality

// ------------------------------------------------------------ quality choice

int32_t GPrintQualityChoiceFeature::GetChoice() {
  switch (StoredValue(*session_, zkquality::kQualityKey)) {
    case 0:
      return zkquality::kNormal;
    case -1:
      return zkquality::kFast;
    default:
      return zkquality::kBest;
  }
}

// Stores the choice as 1, 0 or -1, the values GetChoice maps back, then derives the resolution
// from it. The range check guards the table lookup, and an index outside it changes nothing and
// returns 0. The return value reports the quality write alone.
int32_t GPrintQualityChoiceFeature::SetChoice(int32_t index) {
  static constexpr int16_t kStored[] = {1, 0, -1};
  if (index < zkquality::kBest || index > zkquality::kFast) return 0;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  const int32_t stored = settings.SetValue(zkquality::kQualityKey, kStored[index]);
  const int16_t resolution = zkquality::ResolutionFor(
      index, zkquality::MediaToken(*session_), StoredValue(*session_, zkpaper::kDiffFirstKey) == 1);
  GSettingsAccessor group = session_->GetSettingsAccessor();
  // If the group cannot be selected, the resolution keeps its old value although the quality is
  // already stored.
  if (group.SelectGroup(zkquality::kResolutionGroup)) {
    group.SetValue(323, resolution);
    group.SetValue(324, resolution);
  }
  return stored;
}

int32_t GPrintQualityChoiceFeature::WasChanged() {
  return session_->GetSettingsAccessor().WasChanged(zkquality::kQualityKey);
}

int16_t GPrintQualityChoiceFeature::FastState() {
  return UIState(*session_, zkquality::kFastStateKey);
}

void GPrintQualityChoiceFeature::ShowDryTimeTip(HWND owner) {
  if (!(zkquality::MediaToken(*session_) == "Clarent")) return;
  // Closes itself after its time-out; the show-again setting can keep it away.
  auto tip = std::make_unique<GTimedModalDialog>(zkquality::kDryTimeDialog, session_,
                                                 zkquality::kDryTimeSeconds,
                                                 zkquality::kDryTimeShowKey, 0, 0);
  tip->DoModal(owner, 0);
}

GPrintQualityWrapper::GPrintQualityWrapper(const GControlHelpPair* table, GPrintQualityChoiceFeature* feature)
    : GControlWrapper(table, feature), choice_(feature) {}

GPrintQualityWrapper::~GPrintQualityWrapper() { delete choice_; }

int32_t GPrintQualityWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // Only a click on the first button, which OnCommand maps to best, brings up the tip. The base
  // class still gets the message afterwards, and its answer is replaced by 1.
  if (IsCommandFor(*this, message, wparam, 0) && HIWORD(wparam) == BN_CLICKED) {
    choice_->ShowDryTimeTip(window_);
  }
  GControlWrapper::OnMessage(message, wparam, lparam);
  return 1;
}

void GPrintQualityWrapper::OnCommand() {
  // Fast is the fallback, so it is also stored when none of the buttons is checked.
  int32_t index = zkquality::kFast;
  if (IsChecked(window_, GetControlId(0))) {
    index = zkquality::kBest;
  } else if (IsChecked(window_, GetControlId(1))) {
    index = zkquality::kNormal;
  }
  choice_->SetChoice(index);
}

void GPrintQualityWrapper::Update(int32_t force) {
  if (force == 0 && !choice_->WasChanged()) return;
  // CheckDlgButton changes a single button, so all three are cleared before the current one is
  // set.
  for (size_t i = 0; i < 3; ++i) CheckDlgButton(window_, GetControlId(i), BST_UNCHECKED);
  CheckDlgButton(window_, GetControlId(static_cast<size_t>(choice_->GetChoice())), BST_CHECKED);
}

void GPrintQualityWrapper::RefreshState() {
  ApplyState(choice_->GetState());
  // The fast button has a state value of its own, applied after the common one: 1 disables it.
  EnableControl(2, choice_->FastState() != 1 ? 1 : 0);
}

// ------------------------------------------------------------ speed optimized

bool GSpeedOptimizedFeature::IsPlain() { return zkquality::MediaToken(*session_) == "Plain"; }

int16_t GSpeedOptimizedFeature::QualityValue() {
  return StoredValue(*session_, zkquality::kQualityKey);
}

int16_t GSpeedOptimizedFeature::GetState() { return UIState(*session_, zkquality::kSpeedStateKey); }

GSpeedOptimizedWrapper::GSpeedOptimizedWrapper(const GControlHelpPair* table, GSpeedOptimizedFeature* feature)
    : GControlWrapper(table, feature), speed_(feature) {}

GSpeedOptimizedWrapper::~GSpeedOptimizedWrapper() { delete speed_; }

int32_t GSpeedOptimizedWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (!IsCommandFor(*this, message, wparam, 0)) return 0;
  OnCommand();
  return 1;
}

// The box is available only for Plain media at stored quality 0, which is normal. In other cases
// it is disabled and cleared, and the setting goes back to 0. The force argument plays no part.
void GSpeedOptimizedWrapper::Update(int32_t) {
  const int32_t box = GetControlId(0);
  if (!speed_->IsPlain() || speed_->QualityValue() != 0) {
    EnableControl(0, 0);
    CheckDlgButton(window_, box, BST_UNCHECKED);
    // Written only when it is not 0 already: a refresh records no change.
    if (speed_->GetValue() != 0) speed_->SetValue(0);
    return;
  }
  EnableControl(0, 1);
  CheckDlgButton(window_, box, speed_->GetValue() == 1 ? BST_CHECKED : BST_UNCHECKED);
}

void GSpeedOptimizedWrapper::RefreshState() {
  // For other media the control stays as Update left it.
  if (speed_->IsPlain()) EnableControl(0, speed_->QualityValue() == 0 ? 1 : 0);
}

void GSpeedOptimizedWrapper::OnCommand() { speed_->SetValue(IsChecked(window_, GetControlId(0)) ? 1 : 0); }

// ------------------------------------------------------------ Details

GDetailsButtonWrapper::GDetailsButtonWrapper(const GControlHelpPair* table, GPrintQualityChoiceFeature* feature,
                                             GModalDialog* dialog)
    : GControlWrapper(table, feature), dialog_(dialog), choice_(feature) {}

// Unlike GPrintQualityWrapper, this wrapper deletes neither the feature nor the dialog, so both
// must outlive it and be freed by their owner.
GDetailsButtonWrapper::~GDetailsButtonWrapper() = default;

int32_t GDetailsButtonWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (!IsCommandFor(*this, message, wparam, 0) || HIWORD(wparam) != BN_CLICKED || !dialog_) return 0;
  // Returns 1 only when the dialog was closed with OK, so a cancelled dialog looks like an
  // unhandled message.
  return dialog_->DoModal(window_, 1) == IDOK ? 1 : 0;
}

void GDetailsButtonWrapper::Update(int32_t) {}

void GDetailsButtonWrapper::OnCommand() {}

void GDetailsButtonWrapper::RefreshState() { ApplyState(choice_->GetState()); }

// ------------------------------------------------------------ TrueType, memory

int16_t GTrueTypeBitmapFeature::GetState() {
  return UIState(*session_, zkquality::kTrueTypeStateKey);
}

// Any stored value other than 9600 or 16000 shows as the first choice. It is not rewritten until
// SetIndex runs, which stores 3200 for index 0 and for any unknown index.
int32_t GMemoryFeature::GetIndex() {
  switch (GetValue()) {
    case 9600: return 1;
    case 16000: return 2;
    default: return 0;
  }
}

int32_t GMemoryFeature::SetIndex(int32_t index) {
  const int16_t value = index == 1 ? 9600 : index == 2 ? 16000 : 3200;
  return SetValue(value);
}

GMemoryWrapper::GMemoryWrapper(const GControlHelpPair* table, GMemoryFeature* feature)
    : GControlWrapper(table, feature), memory_(feature) {}

GMemoryWrapper::~GMemoryWrapper() { delete memory_; }

int32_t GMemoryWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (!IsCommandFor(*this, message, wparam, 0) || HIWORD(wparam) != CBN_SELCHANGE) return 0;
  OnCommand();
  return 1;
}

void GMemoryWrapper::OnAttach() {
  combo_.Bind(window_, GetControlId(0));
  Fill();
}

void GMemoryWrapper::Fill() {
  combo_.Reset();
  for (int32_t index = 0; index < GMemoryFeature::kChoices; ++index) {
    RWWString text;
    // The choice index travels as item data because a string that fails to load is skipped, after
    // which list positions no longer match the indexes.
    if (LoadResourceString(memory_->GetChoiceString(index), text)) combo_.AddItem(text, index);
  }
}

void GMemoryWrapper::Update(int32_t force) {
  if (force == 0 && !memory_->WasChanged()) return;
  // Refilling empties the list and its selection, so the selection has to be made afterwards.
  Fill();
  combo_.SelectByData(memory_->GetIndex());
}

void GMemoryWrapper::OnCommand() {
  const intptr_t data = combo_.GetSelectedData();
  // Negative data means nothing is selected and falls back to the first choice, 3200.
  memory_->SetIndex(data < 0 ? 0 : static_cast<int32_t>(data));
}

void GMemoryWrapper::RefreshState() { ApplyState(memory_->GetState()); }
