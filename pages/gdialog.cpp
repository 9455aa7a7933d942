/*
 * Turns window messages into control-wrapper calls for property pages and modal dialogs, and keeps
 * the session's rules and change nesting in step with them. A static window procedure finds the
 * object bound to the window, stores the window handle at WM_INITDIALOG and calls the object's own
 * procedure. From there a message reaches one wrapper or all of them between BeginChange and
 * AfterChange, which runs the rules, refreshes and closes the nesting. Modal dialogs first leave
 * the nesting they were opened from and re-enter it when the box ends. The prompt for a string at
 * the end works without session or wrappers.
 */
#include "pages/gdialog.h"

#include "pages/ctlwrap.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"
#include "services/uiext.h"
#include "platform/ui/prsht.h"

namespace {
constexpr int kHelpButton = 9;
constexpr UINT kFirstMouseMessage = 0x200, kLastMouseMessage = 0x206;

// The table ends at the first control id 0. Help ids 0 and 0xFFFFFFFF stand for no topic, so a
// table holding just those counts as having no help, like a null table.
bool HasHelpTopic(const GControlHelpPair* table) {
  for (const GControlHelpPair* pair = table; pair && pair->controlId != 0; ++pair) {
    if (pair->helpId != 0 && pair->helpId != 0xFFFFFFFFu) return true;
  }
  return false;
}
}  // namespace

// ------------------------------------------------------------ GDialog

GDialog::GDialog(GUISession* session, uint16_t dialogId, uint16_t helpContext)
    : session_(session), dialogId_(dialogId), helpContext_(helpContext) {
  // Narrowed because WinHelpA takes a char path. A null session is accepted here, but dispatching
  // and the dialog procedure use the session unchecked.
  if (session_) helpFile_ = NarrowText(session_->GetHelpFilePath().View());
}

// Defaulted here rather than in the header, where GControlWrapper is only declared: unique_ptr
// needs the complete type to delete it.
GDialog::~GDialog() = default;

// The order of adding matters: wrappers are attached, refreshed and searched in it, and the first
// one owning a window gets its messages. Null is ignored; adding the same pointer twice would
// delete it twice.
void GDialog::AddWrapper(GControlWrapper* wrapper) {
  if (wrapper) wrappers_.emplace_back(wrapper);
}

// Needs window_, so SetWindow must have run before WM_INITDIALOG is handled.
void GDialog::AttachAll() {
  for (auto& wrapper : wrappers_) {
    wrapper->Attach(window_);
    wrapper->Refresh(0);
  }
}

void GDialog::RefreshAll(int32_t force) {
  for (auto& wrapper : wrappers_) wrapper->Refresh(force);
}

int32_t GDialog::DispatchToAll(UINT message, WPARAM wparam, LPARAM lparam) {
  session_->BeginChange(window_);
  int32_t handled = 0;
  // The answers are combined with |=, which does not short-circuit, so a wrapper that handles the
  // message does not hide it from those after it.
  for (auto& wrapper : wrappers_) handled |= wrapper->OnMessage(message, wparam, lparam);
  AfterChange(handled);
  return handled;
}

// The nesting is opened even when no wrapper owns the window; AfterChange closes it in either
// case.
int32_t GDialog::DispatchToWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  session_->BeginChange(window_);
  GControlWrapper* wrapper = FindWrapperForWindow(window);
  const int32_t handled = wrapper ? wrapper->OnMessage(message, wparam, lparam) : 0;
  AfterChange(handled);
  return handled;
}

int32_t GDialog::DispatchToControl(uint32_t controlId, UINT message, WPARAM wparam, LPARAM lparam) {
  return DispatchToWindow(GetDlgItem(window_, static_cast<int>(controlId)), message, wparam, lparam);
}

// Closes the nesting its caller opened, so an override must still reach EndChange exactly once.
// The refresh flag is read after the wrappers ran, since one of them may have opened a dialog
// whose RunModal set it to 1. Then rules and refresh run in full even if the wrapper answered 0.
// With flag 0 and nothing handled, neither runs. The flag is cleared last, so it serves one
// dispatch.
void GDialog::AfterChange(int32_t handled) {
  const int32_t refreshAll = session_->GetRefreshAll();
  if (handled != 0) {
    session_->EvaluateRules(refreshAll);
    RefreshAll(refreshAll);
  } else if (refreshAll == 1) {
    session_->EvaluateRules(1);
    RefreshAll(1);
  }
  session_->EndChange();
  session_->SetRefreshAll(0);
}

void GDialog::OpenHelp() { WinHelpA(window_, helpFile_.c_str(), HELP_CONTEXT, helpContext_); }

INT_PTR GDialog::DialogProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      AttachAll();
      // Rules run after the wrappers are attached, and the forced refresh follows so that the
      // controls show what the rules left.
      session_->EvaluateRules(1);
      RefreshAll(1);
      return 1;
    case WM_COMMAND:
    case WM_DRAWITEM:
      if (LOWORD(wparam) == kHelpButton) {
        OpenHelp();
      } else {
        DispatchToControl(LOWORD(wparam), message, wparam, lparam);
      }
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (!header) return 0;
      switch (header->code) {
        case UDN_DELTAPOS:
          DispatchToControl(static_cast<uint32_t>(header->idFrom), message, wparam, lparam);
          return 0;
        case PSN_HELP: OpenHelp(); return 1;
        case PSN_KILLACTIVE: DispatchToAll(message, wparam, lparam); return 0;
        // The session is shared between pages, so settings may have changed while another page was
        // in front; rules and controls are brought up to date before this one shows.
        case PSN_SETACTIVE:
          session_->EvaluateRules(1);
          RefreshAll(1);
          return 0;
        default: return 0;
      }
    }
    // The list box receives this value directly: -2 tells it that the key was dealt with and that
    // it should do nothing more.
    case WM_VKEYTOITEM: DispatchToAll(message, wparam, lparam); return -2;
    case WM_SETCURSOR:
      // Calls the wrapper directly, without a change nesting, rules or refresh; this message comes
      // with nearly every mouse movement.
      if (GControlWrapper* wrapper = FindWrapperForWindow(reinterpret_cast<HWND>(wparam))) {
        wrapper->OnMessage(message, wparam, lparam);
      }
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL: DispatchToWindow(reinterpret_cast<HWND>(lparam), message, wparam, lparam); return 0;
    case WM_HELP: {
      const auto* info = reinterpret_cast<const HELPINFO*>(lparam);
      if (info) ShowContextHelp(reinterpret_cast<HWND>(info->hItemHandle), HELP_WM_HELP);
      return 0;
    }
    case WM_CONTEXTMENU: {
      const HWND target = reinterpret_cast<HWND>(wparam);
      // A control with a help topic gets help; otherwise its wrapper receives the message and may
      // act on the right click itself.
      if (ShowContextHelp(target, HELP_CONTEXTMENU) == 0) DispatchToWindow(target, message, wparam, lparam);
      return 0;
    }
    default: break;
  }
  if (message >= kFirstMouseMessage && message <= kLastMouseMessage) {
    // Mouse messages reach the dialog itself when the child under the pointer is disabled, for
    // example, so the child is looked up by position. The coordinates are client-relative, as
    // ChildWindowFromPoint expects; it answers the dialog's own window when no child is there,
    // which the next test rules out.
    const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    const HWND child = ChildWindowFromPoint(window_, point);
    if (child && child != window_) DispatchToWindow(child, message, wparam, lparam);
  }
  return 0;
}

HWND GDialog::GetWindow() const { return window_; }

int32_t GDialog::ShowContextHelp(HWND window, UINT command) {
  GControlWrapper* wrapper = FindWrapperWithHelp(window);
  if (!wrapper) return 0;
  // WinHelp reads the table as pairs of DWORDs closed by a zero id, so GControlHelpPair must keep
  // that layout. The answer 1 means that help was asked for, not that it opened.
  WinHelpA(window, helpFile_.c_str(), command, reinterpret_cast<ULONG_PTR>(wrapper->GetControlTable()));
  return 1;
}

GControlWrapper* GDialog::FindWrapperForWindow(HWND window) {
  for (auto& wrapper : wrappers_) {
    if (wrapper->OwnsWindow(window)) return wrapper.get();
  }
  return nullptr;
}

GControlWrapper* GDialog::FindWrapperWithHelp(HWND window) {
  for (auto& wrapper : wrappers_) {
    if (wrapper->OwnsWindow(window) && HasHelpTopic(wrapper->GetControlTable())) return wrapper.get();
  }
  return nullptr;
}

void GDialog::SetWindow(HWND window) { window_ = window; }

// ------------------------------------------------------------ GPropertyPage

namespace {
// Null for a missing descriptor, an empty lParam or a record that has no page yet;
// PropertyPageProc then answers 0.
GPropertyPage* PageOfDescriptor(const PROPSHEETPAGEW* descriptor) {
  const auto* record = descriptor ? reinterpret_cast<const GUIPageRecord*>(descriptor->lParam) : nullptr;
  return record ? static_cast<GPropertyPage*>(record->page) : nullptr;
}
}  // namespace

GPropertyPage::GPropertyPage(PROPSHEETPAGEW* descriptor, HMODULE module, uint16_t dialogId, GUISession* session,
                             int32_t help, uint16_t helpContext)
    : GDialog(session, dialogId, helpContext), descriptor_(descriptor) {
  if (!descriptor_) return;
  // Replaces whatever flags the descriptor had. Its lParam must already point to the page record,
  // because that is where the page procedure later finds this object.
  descriptor_->dwFlags = PSP_RTLREADING | (help ? PSP_HASHELP : 0);
  descriptor_->hInstance = module;
  descriptor_->pszTemplate = MAKEINTRESOURCEW(dialogId);
  descriptor_->pfnDlgProc = &GPropertyPage::PropertyPageProc;
  if (auto* record = reinterpret_cast<GUIPageRecord*>(descriptor_->lParam)) record->page = this;
}

INT_PTR GPropertyPage::DialogProc(UINT message, WPARAM wparam, LPARAM lparam) {
  const INT_PTR result = GDialog::DialogProc(message, wparam, lparam);
  // Told after the base class, so the wrappers have acted and the nesting is closed by then; the
  // base's answer is what counts.
  session_->OnPageMessage(window_, message, wparam, lparam);
  return result;
}

void GPropertyPage::SetWindow(HWND window) { GDialog::SetWindow(window); }

INT_PTR GPropertyPage::PropertyPageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallBoundDialog<PROPSHEETPAGEW>(window, message, lparam, [&](PROPSHEETPAGEW& descriptor) -> INT_PTR {
    GPropertyPage* page = PageOfDescriptor(&descriptor);
    if (!page) return 0;
    if (message == WM_INITDIALOG) page->SetWindow(window);
    return page->DialogProc(message, wparam, lparam);
  });
}

// ------------------------------------------------------------ GModalDialog

GModalDialog::GModalDialog(uint16_t dialogId, GUISession* session, int32_t help, uint16_t helpContext)
    : GDialog(session, dialogId, helpContext), help_(help) {}

bool GDialog::EndOnClosingButton(WPARAM wparam, LPARAM lparam, INT_PTR endCode) {
  const WORD id = LOWORD(wparam);
  if (id != IDOK && id != IDCANCEL && id != IDCLOSE) return false;
  // Escape and the close box send IDCANCEL even when the dialog has no such button, hence the
  // test. The wrapper's answer is not used: the dialog ends regardless.
  if (GetDlgItem(window_, id)) DispatchToControl(id, WM_COMMAND, wparam, lparam);
  EndDialog(window_, endCode);
  return true;
}

INT_PTR GModalDialog::DialogProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && EndOnClosingButton(wparam, lparam, LOWORD(wparam))) return 0;
  return GDialog::DialogProc(message, wparam, lparam);
}

// EndChange is called until its answer is no longer positive, and BeginChange as often afterwards:
// answers 1 and then 0 make unwound 2, so two nestings are reopened. The loop ends at least one
// nesting, so the caller must be inside a change, as a wrapper handling a dispatched message is.
INT_PTR GDialog::RunModal(HWND owner, int32_t mode, DLGPROC proc) {
  const HWND parent = session_->GetParentWindow();
  session_->EvaluateRules(0);
  // The dialog's own actions open nestings of their own: unwind the one
  // the opening action is in, and rewind it afterwards.
  int32_t unwound = 0;
  do {
    ++unwound;
  } while (session_->EndChange() > 0);
  if (mode == 1) session_->PushChangeSet();
  if (owner) EnableWindow(owner, FALSE);
  // The procedure casts this pointer back to the derived class, which holds while GDialog is that
  // class's first and only base.
  const INT_PTR code = DialogBoxParamW(GetResourceModule(), MAKEINTRESOURCEW(dialogId_), owner, proc,
                                       reinterpret_cast<LPARAM>(this));
  if (owner) EnableWindow(owner, TRUE);
  if (mode == 1) session_->PopChangeSet(code == IDCANCEL ? 1 : 0);
  for (int32_t i = 0; i < unwound; ++i) session_->BeginChange(parent);
  // Set after the box has closed, because each dispatch inside it resets the flag. The opening
  // dispatch then finds 1 in AfterChange and refreshes everything.
  session_->SetRefreshAll(1);
  return code;
}

INT_PTR GModalDialog::DoModal(HWND owner, int32_t mode) { return RunModal(owner, mode, &GModalDialog::ModalDlgProc); }

INT_PTR GModalDialog::ModalDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallBoundDialog<GModalDialog>(window, message, lparam, [&](GModalDialog& dialog) {
    if (message == WM_INITDIALOG) dialog.SetWindow(window);
    return dialog.DialogProc(message, wparam, lparam);
  });
}

// ------------------------------------------------------------ GTimedModalDialog

GTimedModalDialog::GTimedModalDialog(uint16_t dialogId, GUISession* session, int32_t timeout, uint32_t showAgainKey,
                                     int32_t help, uint16_t helpContext)
    : GDialog(session, dialogId, helpContext), timeout_(timeout), showAgainKey_(showAgainKey), help_(help) {}

INT_PTR GTimedModalDialog::DoModal(HWND owner, int32_t mode) {
  return RunModal(owner, mode, &GTimedModalDialog::ModalDlgProc);
}

INT_PTR GTimedModalDialog::TimedDialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      int16_t showAgain = 0;
      session_->GetSettingsAccessor().GetValue(showAgainKey_, showAgain);
      if (showAgain == 0) {
        // Ending during WM_INITDIALOG closes the box before it is shown, with the same code as OK.
        // The base procedure below still attaches the wrappers.
        EndDialog(window, IDOK);
      } else {
        start_ = GetTickCount();
        SetTimer(window, kTimerId, kTimerPeriod, nullptr);
      }
      break;
    }
    case WM_TIMER:
      now_ = GetTickCount();
      // The time-out is in whole seconds, checked at each tick: with 5, an elapsed 4999 ms gives 4
      // and the tip stays, while 5000 ms closes it. The unsigned difference survives a wrap of the
      // tick count: 0x100 - 0xFFFFFF00 is 0x200, or 512 ms.
      if (static_cast<int64_t>((now_ - start_) / 1000) >= timeout_) EndDialog(window, IDOK);
      return 0;
    case WM_COMMAND:
      if (EndOnClosingButton(wparam, lparam, static_cast<INT_PTR>(wparam))) return 0;
      break;
    case WM_DESTROY:
      KillTimer(window, kTimerId);
      // The child controls still exist during WM_DESTROY, so the check box is read here once for
      // every way of closing, the time-out included.
      if (GetDlgItem(window, kDontShowAgain) && IsDlgButtonChecked(window, kDontShowAgain) == BST_CHECKED) {
        session_->GetSettingsAccessor().SetValue(showAgainKey_, 0);
      }
      break;
    default: break;
  }
  return GDialog::DialogProc(message, wparam, lparam);
}

INT_PTR GTimedModalDialog::ModalDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallBoundDialog<GTimedModalDialog>(window, message, lparam, [&](GTimedModalDialog& dialog) {
    if (message == WM_INITDIALOG) dialog.SetWindow(window);
    return dialog.TimedDialogProc(window, message, wparam, lparam);
  });
}

// ------------------------------------------------------------ GGetStringDialog

namespace {
std::u16string DialogItemText(HWND dialog, int id) {
  const HWND item = GetDlgItem(dialog, id);
  const int length = item ? GetWindowTextLengthW(item) : 0;
  if (length <= 0) return {};
  // One character more for the terminator, which the copy writes but does not count: "Draft" needs
  // 6, gets 5 and is resized to 5.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const UINT got = GetDlgItemTextW(dialog, id, text.data(), length + 1);
  text.resize(got);
  return text;
}
}  // namespace

GGetStringDialog::GGetStringDialog(HWND owner, uint16_t promptId, int32_t maximumLength)
    : owner_(owner), promptId_(promptId), maximumLength_(maximumLength) {}

GGetStringDialog::~GGetStringDialog() = default;

INT_PTR GGetStringDialog::DoModal() {
  return DialogBoxParamW(GetResourceModule(), MAKEINTRESOURCEW(kDialogId), owner_, &GGetStringDialog::GetStrDlgProc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR GGetStringDialog::DialogProc(UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      RWWString prompt;
      LoadResourceString(promptId_, prompt);
      SetDlgItemTextIfChanged(window_, kPrompt, prompt);
      // A maximum of 0 leaves the edit control's own limit in place.
      if (maximumLength_ != 0) SendDlgItemMessageW(window_, kEdit, EM_LIMITTEXT, static_cast<WPARAM>(maximumLength_), 0);
      EnableWindow(GetDlgItem(window_, IDOK), FALSE);
      break;
    }
    case WM_COMMAND: {
      const WORD id = LOWORD(wparam);
      if (id == kEdit && HIWORD(wparam) == EN_CHANGE) {
        const std::u16string text = DialogItemText(window_, kEdit);
        // Only the space character counts as blank: two spaces keep OK disabled, " a" enables it.
        const bool filled = text.find_first_not_of(u' ') != std::u16string::npos;
        EnableWindow(GetDlgItem(window_, IDOK), filled ? TRUE : FALSE);
      } else if (id == IDOK || id == IDCANCEL) {
        // Read before the window goes away, and on Cancel too, so callers must check DoModal's
        // answer before using the text.
        text_ = DialogItemText(window_, kEdit);
        EndDialog(window_, static_cast<INT_PTR>(wparam));
      }
      break;
    }
    default: break;
  }
  return 0;
}

INT_PTR GGetStringDialog::GetStrDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallBoundDialog<GGetStringDialog>(window, message, lparam, [&](GGetStringDialog& dialog) {
    if (message == WM_INITDIALOG) dialog.window_ = window;
    return dialog.DialogProc(message, wparam, lparam);
  });
}
