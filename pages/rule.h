// GConflictRule: the base of the option-conflict rules. A rule looks at the
// keys changed since it last ran, changes settings that no longer fit, and
// publishes in its UI-state pair (state, message) whether a control is
// enabled (0), disabled or showing its tip (1) or hidden (2), and why.
// GUISession::EvaluateRules runs the rules pass after pass.
#pragma once

#include <cstdint>

#include "pages/uisessn.h"

class GConflictRule {
 public:
  // States of a rule's UI-state value.
  static constexpr int16_t kEnabled = 0;
  static constexpr int16_t kDisabled = 1;
  static constexpr int16_t kHidden = 2;
  // The caption of questions and notices ("Incompatible Options") and
  // their styles: OK and Cancel, or OK alone, with the information icon.
  static constexpr uint16_t kCaptionId = 5100;
  static constexpr UINT kQuestionStyle = MB_OKCANCEL | MB_ICONINFORMATION;
  static constexpr UINT kNoticeStyle = MB_OK | MB_ICONINFORMATION;

  explicit GConflictRule(GUISession* session) : session_(session) {}
  GConflictRule(const GConflictRule&) = delete;
  GConflictRule& operator=(const GConflictRule&) = delete;
  virtual ~GConflictRule();

  // Once at the start of an evaluation; rules clear their states here.
  virtual void Reset();
  virtual void Evaluate(const GKeyList& changed, int32_t force) = 0;
  // Answers 0; no rule gives it another meaning.
  virtual int32_t GetReserved();
  // Raises the UI-state value to value (signed comparison), creating it.
  virtual void RaiseValue(uint32_t key, int16_t value);
  // Sets the UI-state value to 0, creating it.
  virtual void ClearValue(uint32_t key);

  GUISession* GetSession() const { return session_; }

 protected:
  // Asks the user with the message: OK answers 1; Cancel undoes every
  // change since the outermost BeginChange and answers 0.
  int32_t AskUser(uint16_t messageId);
  // Tells the user the message (OK alone).
  void TellUser(uint16_t messageId);
  // 1 when key is in the list.
  static int32_t Contains(const GKeyList& keys, uint32_t key);

  GUISession* session_;
};

// A message box for rules and pages, owned by parent (ShowMessageBox).
int32_t GUIMessageBox(HWND parent, const RWWString& text, const RWWString& caption, UINT style);
