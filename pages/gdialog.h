// Dialog classes: GDialog holds a dialog's control wrappers, routes each
// window message to the wrapper it concerns inside one change nesting of
// the session, runs the conflict rules after it, refreshes the controls
// and answers context help. GModalDialog runs one modally, with the
// changes made while it is open undone on Cancel when asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/prsht.h"
#include "platform/ui/winuser.h"

class GControlWrapper;
class GUISession;

class GDialog {
 public:
  GDialog(GUISession* session, uint16_t dialogId, uint16_t helpContext);
  GDialog(const GDialog&) = delete;
  GDialog& operator=(const GDialog&) = delete;
  virtual ~GDialog();

  // The dialog owns what it is given.
  virtual void AddWrapper(GControlWrapper* wrapper);
  virtual void AttachAll();
  virtual void RefreshAll(int32_t force);
  virtual int32_t DispatchToAll(UINT message, WPARAM wparam, LPARAM lparam);
  virtual int32_t DispatchToWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  virtual int32_t DispatchToControl(uint32_t controlId, UINT message, WPARAM wparam, LPARAM lparam);
  virtual INT_PTR DialogProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual HWND GetWindow() const;
  virtual int32_t ShowContextHelp(HWND window, UINT command);
  virtual GControlWrapper* FindWrapperForWindow(HWND window);
  virtual GControlWrapper* FindWrapperWithHelp(HWND window);
  virtual void SetWindow(HWND window);
  virtual void AfterChange(int32_t handled);

  uint16_t GetDialogId() const { return dialogId_; }
  uint16_t GetHelpContext() const { return helpContext_; }
  const std::string& GetHelpFile() const { return helpFile_; }
  GUISession* GetSession() const { return session_; }
  size_t GetWrapperCount() const { return wrappers_.size(); }

 protected:
  void OpenHelp();
  // Ends the dialog for OK, Cancel or Close (the control's wrapper sees
  // the click first); false for other commands.
  bool EndOnClosingButton(WPARAM wparam, LPARAM lparam, INT_PTR endCode);
  // Runs the dialog box between unwinding and rewinding the session's
  // change nesting; mode 1 undoes the changes made while open on Cancel.
  INT_PTR RunModal(HWND owner, int32_t mode, DLGPROC proc);

  GUISession* session_;
  uint16_t dialogId_;
  uint16_t helpContext_;
  HWND window_ = nullptr;
  std::string helpFile_;
  std::vector<std::unique_ptr<GControlWrapper>> wrappers_;
};

// A dialog on a page of the common property sheet. The descriptor's
// lParam is the host's page record, which receives the page.
class GPropertyPage : public GDialog {
 public:
  GPropertyPage(PROPSHEETPAGEW* descriptor, HMODULE module, uint16_t dialogId, GUISession* session, int32_t help,
                uint16_t helpContext);

  INT_PTR DialogProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void SetWindow(HWND window) override;
  PROPSHEETPAGEW* GetDescriptor() const { return descriptor_; }

  // The page procedure of every page: the page is found through the
  // descriptor (WM_INITDIALOG's lparam) and its page record.
  static INT_PTR PropertyPageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  PROPSHEETPAGEW* descriptor_;
};

class GModalDialog : public GDialog {
 public:
  // help: whether the dialog offers help (kept for the page builders).
  GModalDialog(uint16_t dialogId, GUISession* session, int32_t help, uint16_t helpContext);

  INT_PTR DialogProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  // mode 1: the changes made while the dialog is open are undone when it
  // ends with Cancel. Answers the end code.
  INT_PTR DoModal(HWND owner, int32_t mode);

  static INT_PTR ModalDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  int32_t help_;
};

// A modal tip that closes itself after its time-out and that the user can
// switch off for good (check box 11530 sets its show-again setting to 0).
class GTimedModalDialog : public GDialog {
 public:
  static constexpr UINT_PTR kTimerId = 19283;
  static constexpr UINT kTimerPeriod = 250;
  static constexpr WORD kDontShowAgain = 11530;

  GTimedModalDialog(uint16_t dialogId, GUISession* session, int32_t timeout, uint32_t showAgainKey, int32_t help,
                    uint16_t helpContext);

  virtual INT_PTR TimedDialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR DoModal(HWND owner, int32_t mode);

  static INT_PTR ModalDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  int32_t HasHelp() const { return help_; }

 private:
  int32_t timeout_;
  uint32_t showAgainKey_;
  int32_t help_;
  DWORD start_ = 0;
  DWORD now_ = 0;
};

// A prompt for a name (dialog 11511: prompt 11513, edit 11514). OK is
// enabled only while the name holds more than blanks.
class GGetStringDialog {
 public:
  static constexpr WORD kDialogId = 11511, kPrompt = 11513, kEdit = 11514;

  GGetStringDialog(HWND owner, uint16_t promptId, int32_t maximumLength);
  GGetStringDialog(const GGetStringDialog&) = delete;
  GGetStringDialog& operator=(const GGetStringDialog&) = delete;
  virtual ~GGetStringDialog();

  virtual INT_PTR DialogProc(UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR DoModal();
  // The text as entered, blanks included.
  const std::u16string& GetText() const { return text_; }

  static INT_PTR GetStrDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  HWND owner_;
  HWND window_ = nullptr;
  std::u16string text_;
  uint16_t promptId_;
  int32_t maximumLength_;
};

// The object bound to a dialog window through DWLP_USER: bound at
// WM_INITDIALOG (from lparam), unbound at WM_DESTROY; null before and after.
template <class T>
T* BindDialogObject(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    return reinterpret_cast<T*>(lparam);
  }
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, DWLP_USER));
}

// A dialog procedure over the bound object: call (object) answers; 0
// when no object is bound.
template <class T, class Call>
INT_PTR CallBoundDialog(HWND window, UINT message, LPARAM lparam, Call call) {
  T* object = BindDialogObject<T>(window, message, lparam);
  if (!object) return 0;
  const INT_PTR result = call(*object);
  if (message == WM_DESTROY) SetWindowLongPtrW(window, DWLP_USER, 0);
  return result;
}
