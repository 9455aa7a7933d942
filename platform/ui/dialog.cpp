// Dialogs from resource templates, the dialog manager's default procedure,
// modal loops and message boxes.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ui/uires.h"
#include "platform/ui/uiwindow.h"

namespace zkui {

namespace script::Detail {
bool RunNext(HWND modal);
bool HasNext();
bool TakeAnswer(int* answer);
void Refuse(const std::string& failure);
}  // namespace script::Detail

namespace {

// Messages whose answer is the dialog procedure's own result, not its
// DWLP_MSGRESULT slot.
bool AnswersDirectly(UINT message) {
  return message == WM_INITDIALOG || message == WM_VKEYTOITEM || message == 0x002F /* WM_CHARTOITEM */ ||
         message == 0x0039 /* WM_COMPAREITEM */ || message == 0x0037 /* WM_QUERYDRAGICON */ ||
         (message >= 0x0132 && message <= 0x0138) /* WM_CTLCOLOR... */;
}

// Dialog fonts belong to their dialog.
std::vector<std::pair<HWND, HFONT>>& DialogFonts() {
  static std::vector<std::pair<HWND, HFONT>> fonts;
  return fonts;
}

HWND FirstTabStop(HWND dialog) {
  Window* w = PeekWindowRecord(dialog);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = PeekWindowRecord(c);
    if (cw && (cw->style & WS_TABSTOP) && (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED)) return c;
  }
  return nullptr;
}

}  // namespace

HWND CreateDialogFromTemplate(HINSTANCE module, const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param,
                              bool child) {
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(t.pointSize ? t.pointSize : 8, 96, 72);
  lf.lfWeight = FW_NORMAL;
  size_t n = std::min<size_t>(t.font.size(), LF_FACESIZE - 1);
  std::memcpy(lf.lfFaceName, t.font.data(), n * sizeof(WCHAR));
  HFONT font = CreateFontIndirectW(&lf);
  SIZE base = DialogBaseUnits(font);
  auto px = [&](int v) { return MulDiv(v, base.cx, 4); };
  auto py = [&](int v) { return MulDiv(v, base.cy, 8); };
  DWORD style = t.style & ~WS_VISIBLE;
  if (child) style = (style & ~WS_POPUP) | WS_CHILD;
  int x = px(t.x), y = py(t.y);
  if (!child) {
    POINT o{0, 0};
    if (parent) ClientToScreen(parent, &o);
    x += o.x;
    y += o.y;
  }
  HWND dialog = CreateWindowExW(t.exStyle, u"#32770", t.title.c_str(), style, x, y, px(t.cx), py(t.cy), parent,
                                nullptr, module, nullptr);
  if (!dialog) {
    DeleteObject(font);
    return nullptr;
  }
  DialogFonts().emplace_back(dialog, font);
  Window* w = PeekWindowRecord(dialog);
  w->font = font;
  w->dialogProc = proc;
  w->dialogSlots[DWLP_DLGPROC / 4] = reinterpret_cast<LONG_PTR>(proc);
  for (const auto& item : t.items) {
    // An unknown class fails the whole dialog, as the system's does.
    if (KindOfClass(item.className) == Kind::Generic) {
      WNDCLASSW cls;
      if (!GetClassInfoW(module, item.className.c_str(), &cls)) {
        DestroyWindow(dialog);
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
      }
    }
    HWND c = CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD, px(item.x),
                             py(item.y), px(item.cx), py(item.cy), dialog,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), module, nullptr);
    if (!c) {
      DestroyWindow(dialog);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  HWND first = FirstTabStop(dialog);
  LRESULT focus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!IsWindow(dialog)) return nullptr;
  if (focus && first && IsWindow(first) && !GetFocus()) SetFocus(first);
  if ((t.style & WS_VISIBLE) || !child) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

INT_PTR RunModalLoop(HWND dialog) {
  ModalStack().push_back(dialog);
  INT_PTR result = -1;
  int postedStreak = 0;
  for (;;) {
    Window* w = PeekWindowRecord(dialog);
    if (!w) break;
    if (w->ended) {
      result = w->endResult;
      break;
    }
    // A procedure that posts to itself at every message would keep the
    // loop busy for ever: after many turns without an action it counts as
    // idle.
    if (postedStreak < 1000 && DeliverPosted()) {
      ++postedStreak;
      continue;
    }
    postedStreak = 0;
    // The window system paints what is shown whenever its queue runs empty,
    // so the dialog has been drawn before the next action comes.
    if (script::Detail::HasNext()) PaintForScreen(dialog);
    if (script::Detail::RunNext(dialog)) continue;
    // Nothing queued: nobody is there to answer, so the dialog is cancelled.
    script::CancelNow(dialog);
  }
  auto& stack = ModalStack();
  if (!stack.empty() && stack.back() == dialog) stack.pop_back();
  return result;
}

namespace script {

void CancelNow(HWND dialog) {
  Window* w = PeekWindowRecord(dialog);
  if (!w || w->ended) return;
  Record r;
  r.what = "Cancel";
  r.text = w->text;
  r.number = static_cast<UINT_PTR>(w->id);
  AddRecord(std::move(r));
  HWND cancel = GetDlgItem(dialog, IDCANCEL);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
  DeliverPosted();
  w = PeekWindowRecord(dialog);
  if (w && !w->ended) {
    // The dialog ignored Cancel: it is ended all the same.
    Record forced;
    forced.what = "CancelForced";
    forced.text = w->text;
    AddRecord(std::move(forced));
    w->ended = true;
    w->endResult = IDCANCEL;
  }
}

}  // namespace script

}  // namespace zkui

using namespace zkui;

LRESULT DefDlgProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(window);
  if (!w) return 0;
  if (DLGPROC proc = w->dialogProc) {
    INT_PTR r = proc(window, message, wparam, lparam);
    w = PeekWindowRecord(window);
    if (r) return AnswersDirectly(message) || !w ? r : w->dialogSlots[DWLP_MSGRESULT / 4];
    if (!w) return 0;
  }
  switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      if (dc) FillRect(dc, &ps.rcPaint, GetSysColorBrush(COLOR_BTNFACE));
      EndPaint(window, &ps);
      return 0;
    }
    case WM_CLOSE:
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
      return 0;
    case WM_NCDESTROY: {
      auto& fonts = DialogFonts();
      for (auto it = fonts.begin(); it != fonts.end(); ++it) {
        if (it->first == window) {
          HFONT font = it->second;
          fonts.erase(it);
          DeleteObject(font);
          break;
        }
      }
      return 0;
    }
    case WM_GETDLGCODE: return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  if (owner && !FindWindowRecord(owner)) return nullptr;
  DialogTemplate t;
  if (!LoadDialogTemplate(module, name, &t)) return nullptr;
  bool child = (t.style & WS_CHILD) || (t.style & DS_CONTROL);
  return CreateDialogFromTemplate(module, t, owner, proc, param, child);
}

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  if (owner && !FindWindowRecord(owner)) return -1;
  DialogTemplate t;
  if (!LoadDialogTemplate(module, name, &t)) return -1;
  t.style &= ~(WS_CHILD | DS_CONTROL);
  t.style |= WS_POPUP;
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  HWND dialog = CreateDialogFromTemplate(module, t, owner, proc, param, false);
  INT_PTR result = -1;
  if (dialog) {
    result = RunModalLoop(dialog);
    DestroyWindow(dialog);
  }
  if (ownerWasEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  Window* w = FindWindowRecord(dialog);
  if (!w) return FALSE;
  w->ended = true;
  w->endResult = result;
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  Window* w = FindWindowRecord(dialog);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = PeekWindowRecord(c);
    if (cw && static_cast<int>(cw->id) == id) return c;
  }
  SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  Window* w = FindWindowRecord(window);
  return w && w->parent ? static_cast<int>(w->id) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
  if (buffer && size > 0) buffer[0] = 0;
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(GetWindowTextW(c, buffer, size)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  std::u16string t = Widen(s);
  return SetDlgItemTextW(dialog, id, t.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  WCHAR buf[64];
  if (!GetDlgItem(dialog, id)) return 0;
  GetDlgItemTextW(dialog, id, buf, 64);
  std::string s = Narrow(buf);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (isSigned && i < s.size() && s[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= s.size()) return 0;
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 0xFFFFFFFFLL) return 0;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i != s.size()) return 0;
  if (negative) v = -v;
  if (isSigned && (v > INT32_MAX || v < INT32_MIN)) return 0;
  if (translated) *translated = TRUE;
  return static_cast<UINT>(static_cast<int64_t>(v));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageW(c, message, wparam, lparam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!FindWindowRecord(dialog)) return FALSE;
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dialog, id)) SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  Window* w = FindWindowRecord(dialog);
  if (!w || !rect) return FALSE;
  SIZE base = DialogBaseUnits(w->font);
  rect->left = MulDiv(rect->left, base.cx, 4);
  rect->right = MulDiv(rect->right, base.cx, 4);
  rect->top = MulDiv(rect->top, base.cy, 8);
  rect->bottom = MulDiv(rect->bottom, base.cy, 8);
  return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  Window* w = FindWindowRecord(dialog);
  if (!w) return nullptr;
  std::vector<HWND> stops;
  for (HWND c : w->children) {
    Window* cw = PeekWindowRecord(c);
    if (cw && (cw->style & WS_TABSTOP) && (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED)) stops.push_back(c);
  }
  if (stops.empty()) return nullptr;
  auto it = std::find(stops.begin(), stops.end(), control);
  if (it == stops.end()) return previous ? stops.back() : stops.front();
  if (previous) return it == stops.begin() ? stops.back() : *(it - 1);
  return it + 1 == stops.end() ? stops.front() : *(it + 1);
}

namespace {

// A message box's buttons by its type, and their names.
constexpr int kBoxButtons[][3] = {{IDOK, 0, 0},          {IDOK, IDCANCEL, 0}, {IDABORT, IDRETRY, IDIGNORE},
                                  {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0},     {IDRETRY, IDCANCEL, 0}};
constexpr const char* kButtonNames[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};

std::string ButtonName(int id) { return id > 0 && id < 8 ? kButtonNames[id] : "?"; }

}  // namespace

namespace zkui::script {

std::string MessageBoxButtons(UINT style) {
  const UINT type = style & MB_TYPEMASK;
  std::string names;
  for (int i = 0; type <= 5 && i < 3 && kBoxButtons[type][i]; ++i) {
    if (i) names += ", ";
    names += ButtonName(kBoxButtons[type][i]);
  }
  return names;
}

}  // namespace zkui::script

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  if (owner && !FindWindowRecord(owner)) return 0;
  const auto& buttons = kBoxButtons;
  UINT type = style & MB_TYPEMASK;
  if (type > 5) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t count = 0;
  while (count < 3 && buttons[type][count]) ++count;
  size_t def = std::min<size_t>((style & MB_DEFMASK) >> 8, count - 1);
  int answer = buttons[type][def];
  bool scripted = false;
  int given = 0;
  if (script::Detail::TakeAnswer(&given)) {
    scripted = true;
    if (std::find(buttons[type], buttons[type] + count, given) != buttons[type] + count) {
      answer = given;
    } else {
      // An answer the box has no button for is no answer to it: the box
      // closes as unanswered, with Cancel where it has one, and the run
      // ends there.
      if (std::find(buttons[type], buttons[type] + count, IDCANCEL) != buttons[type] + count) answer = IDCANCEL;
      script::Detail::Refuse("answer a message box: the box \"" + Narrow(caption ? WideOf(caption) : u"Error") +
                             "\" has no button " + ButtonName(given) + " (its buttons: " +
                             zkui::script::MessageBoxButtons(style) + ")");
      scripted = false;
    }
  }
  Record r;
  r.what = "MessageBoxW";
  r.text = WideOf(text);
  r.caption = caption ? WideOf(caption) : u"Error";
  r.number = style;
  r.detail = static_cast<UINT_PTR>(answer);
  AddRecord(std::move(r));
  if (!scripted) {
    Record c;
    c.what = "Cancel";
    c.text = caption ? WideOf(caption) : u"Error";
    c.number = static_cast<UINT_PTR>(answer);
    AddRecord(std::move(c));
  }
  return answer;
}
