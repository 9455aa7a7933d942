// The common property-sheet service: a sheet window with a tab strip, the
// pages as modeless child dialogs made at their first showing, and OK,
// Cancel, Apply and Help.
#include <algorithm>
#include <map>
#include <memory>

#include "platform/ui/prsht.h"
#include "platform/ui/uires.h"
#include "platform/ui/uiwindow.h"

namespace zkui {
namespace {

// Runs a modal tabbed sheet whose pages are supplied by the caller's function.
// CommonPropertySheetUIW registers a Sheet under a handle, and the function adds pages through
// PageAdder while it handles the init reason; BuildWindow then sizes the window from the page
// templates. From there SheetProc turns button clicks and page messages into SwitchTo and Apply,
// which talk to the pages through Notify. The maps in SheetState lead from handles and windows
// back to the Sheet, so a sheet must be registered before its function is called and forgotten
// before it goes.
constexpr int kTabId = 0x3020;

// Held by unique_ptr so that its address stays put while the page list grows: the dialog procedure
// and the page callback are both given &desc.
struct SheetPage {
  PROPSHEETPAGEW desc{};  // the sheet's own copy: pages see it at WM_INITDIALOG
  HANDLE handle = nullptr;
  // Null until CreatePage succeeds; Apply and Cancel pass over pages without a window.
  HWND window = nullptr;
  bool refused = false;  // its callback would not let it be made
  std::u16string title;
};

// Lives on the stack of CommonPropertySheetUIW for the whole run. The lookup maps hold bare
// pointers to it, so each return after registration goes through Forget.
struct Sheet {
  HANDLE handle = nullptr;
  HWND window = nullptr;
  PFNPROPSHEETUI function = nullptr;
  LPARAM lparam = 0;
  PROPSHEETUI_INFO info{};
  std::vector<std::unique_ptr<SheetPage>> pages;
  // Index of the page on show, or -1 until SwitchTo first succeeds.
  int current = -1;
  RECT pageArea{};
};

struct SheetState {
  std::map<HANDLE, Sheet*> byHandle;
  std::map<HWND, Sheet*> byWindow;
  std::map<HANDLE, std::pair<Sheet*, size_t>> pagesByHandle;
  uintptr_t serial = 0;
};

SheetState& SS() {
  static SheetState state;
  return state;
}

// Handles are lookup keys, not addresses. Sheets and pages draw on one counter, so their values
// differ: the first is 0x5A000010, the next 0x5A000020.
HANDLE NewHandle() { return reinterpret_cast<HANDLE>(0x5A000000 + (++SS().serial) * 16); }

// Sends synchronously, so the record can live on this stack frame. A page that was not made or is
// already gone yields 0, which callers read as no objection.
LRESULT Notify(Sheet& s, HWND page, int code, LPARAM lparam = 0) {
  if (!IsWindow(page)) return 0;
  PSHNOTIFY n{};
  n.hdr.hwndFrom = s.window;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lparam;
  return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// The same info record serves every reason, so what the function stores in UserData at init is
// still there in later calls.
void CallFunction(Sheet& s, WORD reason, LPARAM lparam) {
  s.info.Reason = reason;
  s.function(&s.info, lparam);
}

// Makes a page's dialog on first need. A made page returns true at once, and a refusal is
// remembered, so neither the callback nor the template is tried again.
bool CreatePage(Sheet& s, size_t index) {
  SheetPage& p = *s.pages[index];
  if (p.window) return true;
  if (p.refused) return false;
  if ((p.desc.dwFlags & PSP_USECALLBACK) && p.desc.pfnCallback && !p.desc.pfnCallback(nullptr, PSPCB_CREATE, &p.desc)) {
    p.refused = true;
    return false;
  }
  DialogTemplate t;
  if (!LoadDialogTemplate(p.desc.hInstance, p.desc.pszTemplate, &t)) {
    p.refused = true;
    return false;
  }
  // Whatever the template says, the page becomes a borderless child that starts hidden; SwitchTo
  // shows it once the old page is out of the way.
  t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_VISIBLE)) | WS_CHILD;
  t.x = t.y = 0;
  HWND page = CreateDialogFromTemplate(p.desc.hInstance, t, s.window, p.desc.pfnDlgProc,
                                       reinterpret_cast<LPARAM>(&p.desc), true);
  if (!page) {
    p.refused = true;
    return false;
  }
  // Page code runs during creation and may bring the sheet down; in that case the window is not
  // recorded.
  if (!IsWindow(s.window)) return false;
  p.window = page;
  RECT r;
  GetClientRect(page, &r);
  // The page is stretched to the common area, which was sized for the largest template, so smaller
  // pages fill it too.
  MoveWindow(page, s.pageArea.left, s.pageArea.top, s.pageArea.right - s.pageArea.left,
             s.pageArea.bottom - s.pageArea.top, FALSE);
  ShowWindow(page, SW_HIDE);
  return true;
}

// The Help button exists only when some page has PSP_HASHELP; here it is enabled or greyed for the
// page on show.
void ShowHelpButton(Sheet& s) {
  HWND help = GetDlgItem(s.window, IDHELP);
  if (!help || s.current < 0) return;
  EnableWindow(help, (s.pages[static_cast<size_t>(s.current)]->desc.dwFlags & PSP_HASHELP) ? TRUE : FALSE);
}

// Order matters: the old page may veto first, then the new one is made, and only then is the old
// one hidden. A page that cannot be made therefore leaves the old one visible. Asking for the
// current page succeeds without any notification.
bool SwitchTo(Sheet& s, int index) {
  if (index < 0 || static_cast<size_t>(index) >= s.pages.size()) return false;
  if (index == s.current) return true;
  if (s.current >= 0) {
    HWND old = s.pages[static_cast<size_t>(s.current)]->window;
    // A page that finds its fields invalid keeps the sheet on it.
    if (Notify(s, old, PSN_KILLACTIVE)) return false;
  }
  if (!CreatePage(s, static_cast<size_t>(index))) return false;
  if (s.current >= 0) ShowWindow(s.pages[static_cast<size_t>(s.current)]->window, SW_HIDE);
  s.current = index;
  HWND page = s.pages[static_cast<size_t>(index)]->window;
  ShowWindow(page, SW_SHOW);
  if (Window* tabs = PeekWindowRecord(GetDlgItem(s.window, kTabId))) tabs->control.selection = index;
  ShowHelpButton(s);
  // Sent last, when current already names this page, so a page that asks for the current window
  // from its handler gets its own.
  Notify(s, page, PSN_SETACTIVE);
  return true;
}

// Applies every made page; answers false when one refused (the sheet then
// shows that page).
bool Apply(Sheet& s, bool closing) {
  if (s.current >= 0 && Notify(s, s.pages[static_cast<size_t>(s.current)]->window, PSN_KILLACTIVE)) return false;
  for (size_t i = 0; i < s.pages.size(); ++i) {
    HWND page = s.pages[i]->window;
    // A page that was never shown has no window and so no edits to apply.
    if (!page) continue;
    // The lparam tells the page whether the sheet is closing: 1 for OK, 0 for Apply.
    LRESULT r = Notify(s, page, PSN_APPLY, closing ? 1 : 0);
    // Pages are asked in order and the first refusal ends the round. With pages 0, 1 and 2 made
    // and page 1 refusing, page 0 has already applied and page 2 is not asked.
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      SwitchTo(s, static_cast<int>(i));
      return false;
    }
  }
  return true;
}

// Finds its sheet by window, so messages that arrive before BuildWindow registers the window, or
// after the entry is erased at closing, are left unhandled.
INT_PTR SheetProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto it = SS().byWindow.find(window);
  if (it == SS().byWindow.end()) return FALSE;
  Sheet& s = *it->second;
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          if (Apply(s, true)) EndDialog(window, IDOK);
          return TRUE;
        case IDCANCEL:
          // Cancel only informs the made pages; their answers are ignored and the sheet closes
          // regardless.
          for (auto& p : s.pages)
            if (p->window) Notify(s, p->window, PSN_RESET);
          EndDialog(window, IDCANCEL);
          return TRUE;
        case IDC_APPLYNOW:
          if (Apply(s, false)) EnableWindow(GetDlgItem(window, IDC_APPLYNOW), FALSE);
          return TRUE;
        case IDHELP:
          if (s.current >= 0) Notify(s, s.pages[static_cast<size_t>(s.current)]->window, PSN_HELP);
          return TRUE;
        default: return FALSE;
      }
    case PSM_SETCURSEL: {
      int index = static_cast<int>(wparam);
      // A page handle in lparam wins over the index in wparam, but only if it belongs to this
      // sheet; otherwise the index stands.
      if (lparam) {
        auto found = SS().pagesByHandle.find(reinterpret_cast<HANDLE>(lparam));
        if (found != SS().pagesByHandle.end() && found->second.first == &s) index = static_cast<int>(found->second.second);
      }
      // The return value of a dialog procedure only says that the message was handled, so the real
      // answer travels in DWLP_MSGRESULT.
      SetWindowLongPtrW(window, DWLP_MSGRESULT, SwitchTo(s, index) ? TRUE : FALSE);
      return TRUE;
    }
    case PSM_CHANGED: EnableWindow(GetDlgItem(window, IDC_APPLYNOW), TRUE); return TRUE;
    case PSM_UNCHANGED: EnableWindow(GetDlgItem(window, IDC_APPLYNOW), FALSE); return TRUE;
    case PSM_GETCURRENTPAGEHWND:
      SetWindowLongPtrW(window, DWLP_MSGRESULT,
                        reinterpret_cast<LONG_PTR>(s.current >= 0 ? s.pages[static_cast<size_t>(s.current)]->window : nullptr));
      return TRUE;
    case PSM_PRESSBUTTON: {
      int id = wparam == PSBTN_OK ? IDOK : wparam == PSBTN_CANCEL ? IDCANCEL : wparam == PSBTN_APPLYNOW ? IDC_APPLYNOW
                                                                                                        : IDHELP;
      // Posted, not sent, so the page that presses the button finishes its own handler before the
      // sheet acts on it and perhaps closes.
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
      return TRUE;
    }
    default: return FALSE;
  }
}

// The function reaches this through pfnComPropSheet and identifies its sheet by handle. A result
// of 0 with the last error set means failure, except for the page count, where 0 is a valid
// answer.
LONG_PTR PageAdder(HANDLE sheetHandle, UINT function, LPARAM lparam1, LPARAM lparam2) {
  auto it = SS().byHandle.find(sheetHandle);
  if (it == SS().byHandle.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Sheet& s = *it->second;
  switch (function) {
    case CPSFUNC_ADD_PROPSHEETPAGEW: {
      auto* desc = reinterpret_cast<const PROPSHEETPAGEW*>(lparam1);
      // Pages are added while the sheet starts, before it is shown.
      if (!desc || desc->dwSize < sizeof(PROPSHEETPAGEW) || s.window || s.pages.size() >= 64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      auto page = std::make_unique<SheetPage>();
      // A shallow copy: the strings and template its pointers refer to must stay valid for as long
      // as the sheet uses the page.
      page->desc = *desc;
      page->handle = NewHandle();
      if ((desc->dwFlags & PSP_USETITLE) && desc->pszTitle && !IS_INTRESOURCE(desc->pszTitle)) {
        page->title = desc->pszTitle;
      } else {
        DialogTemplate t;
        // If the template cannot be loaded the page is still added, with an empty title.
        if (LoadDialogTemplate(desc->hInstance, desc->pszTemplate, &t)) page->title = t.title;
      }
      HANDLE h = page->handle;
      // The size before push_back is the index the page is about to take, 0 for the first. Pages
      // are not removed during a run, so the index stays right.
      SS().pagesByHandle[h] = {&s, s.pages.size()};
      s.pages.push_back(std::move(page));
      return reinterpret_cast<LONG_PTR>(h);
    }
    case CPSFUNC_GET_PAGECOUNT: return static_cast<LONG_PTR>(s.pages.size());
    case CPSFUNC_SET_RESULT: {
      SETRESULT_INFO r{};
      r.cbSize = sizeof(SETRESULT_INFO);
      r.hSetResult = reinterpret_cast<HANDLE>(lparam1);
      r.Result = lparam2;
      // Calls back into the function before returning to the page, so the record on this stack is
      // valid only during that call.
      CallFunction(s, PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&r));
      return 1;
    }
    default: SetLastError(ERROR_NOT_SUPPORTED); return 0;
  }
}

// Reads the page handles from the sheet, so it must run while the sheet is alive. At a normal
// close the window entry is already erased and s.window is null.
void Forget(Sheet& s) {
  SS().byHandle.erase(s.handle);
  if (s.window) SS().byWindow.erase(s.window);
  for (auto& p : s.pages) SS().pagesByHandle.erase(p->handle);
}

// The sheet window, sized for its largest page.
bool BuildWindow(Sheet& s, HWND owner, const std::u16string& title, WORD flags) {
  LONG width = 0, height = 0;
  HFONT font = nullptr;
  for (auto& p : s.pages) {
    DialogTemplate t;
    if (!LoadDialogTemplate(p->desc.hInstance, p->desc.pszTemplate, &t)) continue;
    LOGFONTW lf{};
    // Points to pixels at 96 dpi, negative to ask for character height: 9 points give -12, and a
    // template without a size counts as 8 points, giving -11.
    lf.lfHeight = -MulDiv(t.pointSize ? t.pointSize : 8, 96, 72);
    HFONT f = CreateFontIndirectW(&lf);
    SIZE base = DialogBaseUnits(f);
    DeleteObject(f);
    // Dialog units are quarters of the base width and eighths of the base height: a cx of 200 with
    // a base width of 6 makes 300 pixels.
    width = std::max<LONG>(width, MulDiv(t.cx, base.cx, 4));
    height = std::max<LONG>(height, MulDiv(t.cy, base.cy, 8));
  }
  width = std::max<LONG>(width, 320);
  height = std::max<LONG>(height, 200);
  const LONG margin = 7, tabHeight = 24, buttonHeight = 23, buttonWidth = 75;
  // At the minimum page area of 320 by 200 this gives a sheet of 338 by 273.
  LONG sheetWidth = width + 2 * margin + 4, sheetHeight = height + tabHeight + 2 * margin + buttonHeight + 12;
  POINT at{40, 40};
  // With an owner, 40,40 is an offset from its client corner; without one it is a screen position.
  if (owner) ClientToScreen(owner, &at);
  s.window = CreateWindowExW(0, u"#32770", title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, at.x, at.y, sheetWidth,
                             sheetHeight, owner, nullptr, nullptr, nullptr);
  if (!s.window) return false;
  SS().byWindow[s.window] = &s;
  Window* w = PeekWindowRecord(s.window);
  w->isSheet = true;
  w->dialogProc = SheetProc;
  w->dialogSlots[DWLP_DLGPROC / 4] = reinterpret_cast<LONG_PTR>(&SheetProc);
  font = DefaultGuiFont();
  w->font = font;
  HWND tabs = CreateWindowExW(0, u"SysTabControl32", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, margin, margin,
                              sheetWidth - 2 * margin, height + tabHeight + 4, s.window,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kTabId)), nullptr, nullptr);
  SendMessageW(tabs, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  // One tab per page in the same order, so a tab's index is its page's index; SwitchTo relies on
  // this.
  for (auto& p : s.pages) PeekWindowRecord(tabs)->control.items.push_back(ListItem{p->title, 0});
  // In the sheet's client coordinates; at the minimum size this is 9, 31, 329, 231.
  s.pageArea = RECT{margin + 2, margin + tabHeight, margin + 2 + width, margin + tabHeight + height};
  struct {
    int id;
    const char16_t* text;
    DWORD style;
  } buttons[] = {{IDOK, u"OK", BS_DEFPUSHBUTTON}, {IDCANCEL, u"Cancel", BS_PUSHBUTTON},
                 {IDC_APPLYNOW, u"&Apply", BS_PUSHBUTTON}, {IDHELP, u"Help", BS_PUSHBUTTON}};
  bool anyHelp = std::any_of(s.pages.begin(), s.pages.end(), [](const auto& p) { return (p->desc.dwFlags & PSP_HASHELP) != 0; });
  std::vector<int> shown;
  for (const auto& b : buttons) {
    if (b.id == IDC_APPLYNOW && (flags & PSUIHDRF_NOAPPLYNOW)) continue;
    if (b.id == IDHELP && !anyHelp) continue;
    shown.push_back(b.id);
  }
  // The buttons are counted first because the row is aligned to the right. The final 6 takes back
  // the gap after the last button: three buttons on a sheet 338 wide start at 94 and end at 331,
  // one margin from the edge.
  LONG x = sheetWidth - margin - static_cast<LONG>(shown.size()) * (buttonWidth + 6) + 6;
  LONG y = sheetHeight - margin - buttonHeight;
  for (const auto& b : buttons) {
    if (std::find(shown.begin(), shown.end(), b.id) == shown.end()) continue;
    HWND button = CreateWindowExW(0, u"Button", b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style, x, y, buttonWidth,
                                  buttonHeight, s.window, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(b.id)), nullptr,
                                  nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    if (b.id == IDC_APPLYNOW) EnableWindow(button, FALSE);  // until a page reports a change
    x += buttonWidth + 6;
  }
  return true;
}

}  // namespace

HWND SheetCurrentPage(HWND sheet) {
  auto it = SS().byWindow.find(sheet);
  if (it == SS().byWindow.end() || it->second->current < 0) return nullptr;
  return it->second->pages[static_cast<size_t>(it->second->current)]->window;
}

// Goes through the same path as a page's own request, so the current page can refuse; false also
// means the window is not a sheet.
bool SheetSwitchTo(HWND sheet, int index) {
  auto it = SS().byWindow.find(sheet);
  return it != SS().byWindow.end() && SwitchTo(*it->second, index);
}

int SheetPageCount(HWND sheet) {
  auto it = SS().byWindow.find(sheet);
  return it == SS().byWindow.end() ? 0 : static_cast<int>(it->second->pages.size());
}

std::u16string SheetPageTitle(HWND sheet, int index) {
  auto it = SS().byWindow.find(sheet);
  if (it == SS().byWindow.end() || index < 0 || static_cast<size_t>(index) >= it->second->pages.size()) return {};
  return it->second->pages[static_cast<size_t>(index)]->title;
}

}  // namespace zkui

using namespace zkui;

LONG CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI function, LPARAM lparam, LPDWORD result) {
  // Set first, so that each failing return leaves the caller with a cancel.
  if (result) *result = CPSUI_CANCEL;
  if (!function || (owner && !FindWindowRecord(owner))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERR_CPSUI_GETLASTERROR;
  }
  Sheet s;
  s.handle = NewHandle();
  s.function = function;
  s.lparam = lparam;
  s.info.cbSize = sizeof(PROPSHEETUI_INFO);
  s.info.Version = 0x0100;
  s.info.hComPropSheet = s.handle;
  s.info.pfnComPropSheet = PageAdder;
  s.info.lParamInit = lparam;
  // Must come before the init call, in which the function passes this handle back to PageAdder.
  SS().byHandle[s.handle] = &s;

  s.info.Reason = PROPSHEETUI_REASON_INIT;
  if (function(&s.info, lparam) <= 0) {
    // The function hears the destroy reason even after failing its init, so it can release what it
    // had set up.
    CallFunction(s, PROPSHEETUI_REASON_DESTROY, 0);
    Forget(s);
    return ERR_CPSUI_GETLASTERROR;
  }
  PROPSHEETUI_INFO_HEADER header{};
  header.cbSize = sizeof(header);
  header.hWndParent = owner;
  CallFunction(s, PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&header));
  // A title given as a resource id is not loaded and counts as empty.
  std::u16string title = header.pTitle && !IS_INTRESOURCE(header.pTitle) ? std::u16string(header.pTitle) : u"";
  if (header.Flags & PSUIHDRF_PROPTITLE) title += title.empty() ? u"Properties" : u" Properties";
  if (s.pages.empty() || !BuildWindow(s, owner, title, header.Flags)) {
    CallFunction(s, PROPSHEETUI_REASON_DESTROY, 0);
    Forget(s);
    SetLastError(ERROR_INVALID_DATA);
    return ERR_CPSUI_GETLASTERROR;
  }
  // Remembered so that an owner the caller had already disabled is not enabled at the end.
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  ShowWindow(s.window, SW_SHOW);
  // The first page that lets itself be made is shown.
  for (size_t i = 0; i < s.pages.size() && s.current < 0; ++i) SwitchTo(s, static_cast<int>(i));
  INT_PTR end = RunModalLoop(s.window);
  // Only IDOK counts as acceptance; any other end of the loop is a cancel.
  DWORD outcome = end == IDOK ? CPSUI_OK : CPSUI_CANCEL;
  for (auto& p : s.pages) {
    if (p->window && IsWindow(p->window)) DestroyWindow(p->window);
    p->window = nullptr;
    // Sent to each page that has a callback, even one whose dialog was not made.
    if ((p->desc.dwFlags & PSP_USECALLBACK) && p->desc.pfnCallback) p->desc.pfnCallback(nullptr, PSPCB_RELEASE, &p->desc);
  }
  HWND sheetWindow = s.window;
  // Erased before the window is destroyed, so messages sent during destruction no longer reach the
  // sheet's state.
  SS().byWindow.erase(sheetWindow);
  DestroyWindow(sheetWindow);
  s.window = nullptr;
  if (ownerWasEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  // The outcome goes along as lparam, 1 for OK and 0 for cancel, while the sheet's handle is still
  // registered.
  CallFunction(s, PROPSHEETUI_REASON_DESTROY, static_cast<LPARAM>(outcome));
  Forget(s);
  if (result) *result = outcome;
  return static_cast<LONG>(outcome);
}
