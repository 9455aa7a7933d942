/*
 * Gives the conflict rules their shared means: UI-state values that only rise until they are
 * cleared, and questions or notices whose texts are loaded by resource id.
 */
#include "pages/rule.h"

#include <algorithm>

#include "pages/uiutil.h"

GConflictRule::~GConflictRule() = default;

void GConflictRule::Reset() {}

int32_t GConflictRule::GetReserved() { return 0; }

void GConflictRule::RaiseValue(uint32_t key, int16_t value) {
  GSettingsAccessor ui = session_->GetUIStateAccessor();
  int16_t current = 0;
  // A state of 2 stays 2 when 1 is raised later, so the order in which rules raise a state does
  // not matter.
  if (ui.GetValue(key, current) && current >= value) return;
  ui.SetValue(key, value);
}

void GConflictRule::ClearValue(uint32_t key) { session_->GetUIStateAccessor().SetValue(key, 0); }

int32_t GConflictRule::AskUser(uint16_t messageId) {
  RWWString text, caption;
  LoadResourceString(messageId, text);
  LoadResourceString(kCaptionId, caption);
  if (GUIMessageBox(session_->GetParentWindow(), text, caption, kQuestionStyle) == IDOK) return 1;
  // Any answer but IDOK counts as Cancel, and a caller that gets 0 has nothing left to put back.
  session_->UndoAllChanges();
  return 0;
}

void GConflictRule::TellUser(uint16_t messageId) {
  RWWString text, caption;
  LoadResourceString(messageId, text);
  LoadResourceString(kCaptionId, caption);
  GUIMessageBox(session_->GetParentWindow(), text, caption, kNoticeStyle);
}

int32_t GConflictRule::Contains(const GKeyList& keys, uint32_t key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end() ? 1 : 0;
}

int32_t GUIMessageBox(HWND parent, const RWWString& text, const RWWString& caption, UINT style) {
  return ShowMessageBox(parent, text, caption, style);
}
