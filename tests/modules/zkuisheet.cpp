// A property sheet on the window system alone, for its tests: two pages
// that hold every kind of control, a modal dialog with a timer and a
// message box, and resources of every kind. Each thing that happens is told
// to the test through its sink as one line.
#include <cstdio>
#include <string>

#include "platform/ui/prsht.h"
#include "platform/ui/uires.h"
#include "platform/ui/wingdi.h"

namespace {

// Set by ZkSheetInit and used to load the strings, the bitmap, the cursor and the dialogs, so
// ZkSheetInit has to run before the sheet function does.
HMODULE self = nullptr;
void (*sink)(const char*) = nullptr;
// The handle and the function that arrive with PROPSHEETUI_REASON_INIT are kept, because a page
// needs both again when it reports its result at PSN_APPLY.
HANDLE sheetHandle = nullptr;
PFNCOMPROPSHEET adder = nullptr;
// What adding each page returned: general at 0, layout at 1. Common reports a result under its
// page's handle, and ZkSheetFunction compares with the first one to name the page.
LONG_PTR pageHandles[2] = {0, 0};
// Filled by the first ZkResources call and left alone afterwards, so the pointer handed out then
// stays valid.
std::vector<uint8_t> resources;

// Lines told while no sink is set are dropped.
void Tell(const std::string& line) {
  if (sink) sink(line.c_str());
}

// Gives decimal text: 255 becomes "255". The longest int, -2147483648, takes 11 characters and a
// terminating zero, so 16 bytes are enough.
std::string Hex(int v) {
  char b[16];
  std::snprintf(b, sizeof(b), "%d", v);
  return b;
}

// ---- resources ----------------------------------------------------------------

zkui::DialogItemTemplate Item(const char16_t* cls, const char16_t* text, WORD id, DWORD style, SHORT x, SHORT y,
                              SHORT cx, SHORT cy) {
  zkui::DialogItemTemplate i;
  i.className = cls;
  i.text = text;
  i.id = id;
  i.style = style | WS_CHILD | WS_VISIBLE;
  i.x = x;
  i.y = y;
  i.cx = cx;
  i.cy = cy;
  return i;
}

// The printer picture: a grey body with a blue panel on white.
std::vector<uint8_t> PrinterPicture() {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made compatible with the screen, not with the new memory context: that one starts with a
  // monochrome bitmap, and a bitmap made from it would lose the grey and the blue.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 28);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 40, 28};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255)), grey = CreateSolidBrush(RGB(96, 96, 96)),
         blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &all, white);
  // The right and bottom edges are not filled: the body covers 32 x 16 pixels and the panel 8 x 4
  // inside it.
  RECT body{4, 8, 36, 24}, panel{24, 12, 32, 16};
  FillRect(dc, &body, grey);
  FillRect(dc, &panel, blue);
  // The bitmap leaves the context before it is read and deleted; GDI does not delete a bitmap that
  // is still selected.
  SelectObject(dc, old);
  std::vector<uint8_t> png = zkui::PngOfBitmap(bitmap);
  DeleteObject(white);
  DeleteObject(grey);
  DeleteObject(blue);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return png;
}

void BuildResources() {
  zkui::ResourceWriter w;
  w.AddString(100, u"Test Sheet");
  w.AddString(103, u"The tip's text.");
  w.AddString(104, u"Feature Tip");
  w.AddBitmapPng(200, PrinterPicture());
  w.AddCursor(300, 32649);
  zkui::VersionResource v;
  // Two 16-bit parts to a DWORD: 4 and 14 here, 6190 and 12 in the next. Together they are
  // 4.14.6190.12, which the FileVersion string below must repeat.
  v.fileVersionMS = 0x00040000 | 14;
  v.fileVersionLS = 6190u << 16 | 12;
  v.translations = {{0x0409, 1252}};
  v.strings = {{u"FileVersion", u"4.14.6190.12"}, {u"ProductName", u"Test Sheet"}};
  w.AddVersion(v);

  zkui::DialogTemplate general;
  general.title = u"General";
  // DS_CONTROL makes the dialog work as a child of the sheet, with Tab moving through its
  // controls.
  general.style = WS_CHILD | DS_CONTROL;
  general.cx = 220;
  general.cy = 140;
  // The order matters. It is the Tab order, the "Co&pies:" label passes its access key to the edit
  // field behind it, and UDS_AUTOBUDDY makes the up-down control take the control just before it,
  // so 1007 must directly follow 1006.
  general.items = {
      Item(u"Button", u"&Options", 1010, BS_GROUPBOX, 6, 4, 208, 60),
      Item(u"Button", u"&Details...", 1001, BS_PUSHBUTTON | WS_TABSTOP, 12, 16, 60, 14),
      Item(u"Button", u"&Collate", 1002, BS_AUTOCHECKBOX | WS_TABSTOP, 80, 16, 60, 12),
      Item(u"Button", u"&Portrait", 1003, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 12, 34, 60, 12),
      Item(u"Button", u"&Landscape", 1004, BS_AUTORADIOBUTTON, 80, 34, 60, 12),
      Item(u"Button", u"", 1005, BS_OWNERDRAW | WS_TABSTOP, 150, 16, 56, 40),
      Item(u"Static", u"Co&pies:", 1008, SS_LEFT, 12, 74, 40, 10),
      Item(u"Edit", u"1", 1006, ES_NUMBER | WS_TABSTOP, 56, 72, 30, 12),
      Item(u"msctls_updown32", u"", 1007, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT, 86, 72, 10, 12),
      Item(u"Button", u"&Hidden", 1009, BS_PUSHBUTTON, 120, 72, 50, 14),
      Item(u"Button", u"&Off", 1011, BS_PUSHBUTTON | WS_DISABLED, 120, 92, 50, 14),
  };
  // A hidden control is not drawn: the template shows it and the page hides it.
  w.AddDialog(1000, general);

  zkui::DialogTemplate layout;
  layout.title = u"Layout";
  layout.style = WS_CHILD | DS_CONTROL;
  layout.cx = 220;
  layout.cy = 140;
  // Combo box 2002 is owner-drawn without CBS_HASSTRINGS, so it keeps the values added to it as
  // item data, not as text. LBS_WANTKEYBOARDINPUT is what sends WM_VKEYTOITEM to LayoutProc.
  layout.items = {
      Item(u"Static", u"&Size:", 2010, SS_LEFT, 6, 8, 40, 10),
      Item(u"ComboBox", u"", 2001, CBS_DROPDOWNLIST | WS_TABSTOP, 50, 6, 90, 60),
      Item(u"ComboBox", u"", 2002, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | WS_TABSTOP, 150, 6, 64, 60),
      Item(u"ListBox", u"", 2003, LBS_NOTIFY | LBS_WANTKEYBOARDINPUT | WS_TABSTOP, 6, 26, 90, 50),
      Item(u"ScrollBar", u"", 2004, SBS_HORZ, 104, 30, 110, 10),
      Item(u"Static", u"50", 2006, SS_CENTER, 104, 44, 110, 10),
      Item(u"ComboBox", u"", 2005, CBS_DROPDOWN | WS_TABSTOP, 104, 60, 110, 60),
  };
  w.AddDialog(2000, layout);

  zkui::DialogTemplate details;
  details.title = u"Details";
  details.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  details.cx = 160;
  details.cy = 80;
  details.items = {
      Item(u"Edit", u"", 3001, WS_TABSTOP, 8, 8, 100, 12),
      Item(u"Static", u"ticks 0", 3002, SS_LEFT, 8, 26, 100, 10),
      Item(u"Button", u"&Tip", 3003, BS_PUSHBUTTON | WS_TABSTOP, 112, 8, 40, 14),
      Item(u"Button", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 56, 60, 46, 14),
      Item(u"Button", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 106, 60, 46, 14),
  };
  w.AddDialog(3000, details);
  resources = w.Bytes();
}

// ---- the modal dialog ---------------------------------------------------------------

int ticks = 0;

// Runs the dialog that GeneralProc opens. The value given to EndDialog becomes DialogBoxParamW's
// result there: IDOK or IDCANCEL from the buttons, 7 when the timer ends it.
INT_PTR DetailsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      ticks = 0;
      SetTimer(dialog, 7, 500, nullptr);
      Tell("details init");
      return TRUE;
    case WM_TIMER: {
      ++ticks;
      // One digit is shown, the last one of the count: 12 would give "ticks 2". The line told
      // below carries the full number.
      std::u16string text = u"ticks " + std::u16string(1, static_cast<char16_t>(u'0' + ticks % 10));
      SetDlgItemTextW(dialog, 3002, text.c_str());
      Tell("details tick " + Hex(ticks) + " at " + Hex(static_cast<int>(GetTickCount())));
      // After three seconds it closes itself.
      if (ticks == 6) EndDialog(dialog, 7);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case 3003: {
          WCHAR text[64], caption[64];
          // The size counts characters with the terminating zero, so a text of up to 63 fits.
          LoadStringW(self, 103, text, 64);
          LoadStringW(self, 104, caption, 64);
          int answer = MessageBoxW(dialog, text, caption, MB_OKCANCEL | MB_ICONINFORMATION);
          Tell("tip answered " + Hex(answer));
          return TRUE;
        }
        case IDOK:
        // Escape and the caption's close button arrive as IDCANCEL too, so they take this path and
        // report the typed text as well.
        case IDCANCEL: {
          WCHAR typed[64];
          GetDlgItemTextW(dialog, 3001, typed, 64);
          std::string narrow;
          // Keeps the low byte of each UTF-16 unit, which is right for ASCII input; other
          // characters do not come through unchanged.
          for (const WCHAR* p = typed; *p; ++p) narrow += static_cast<char>(*p);
          Tell("details end " + Hex(LOWORD(wparam)) + " text " + narrow);
          EndDialog(dialog, LOWORD(wparam));
          return TRUE;
        }
        default: return FALSE;
      }
    case WM_DESTROY: KillTimer(dialog, 7); return FALSE;
    default: return FALSE;
  }
}

// ---- the pages ----------------------------------------------------------------------------

void DrawPicture(const DRAWITEMSTRUCT* d) {
  // A system colour brush belongs to the system, so unlike the brushes made with CreateSolidBrush
  // it is not deleted.
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  FillRect(d->hDC, &d->rcItem, face);
  HBITMAP picture = LoadBitmapW(self, MAKEINTRESOURCEW(200));
  HDC mem = CreateCompatibleDC(d->hDC);
  HGDIOBJ old = SelectObject(mem, picture);
  BITMAP bm{};
  GetObjectW(picture, sizeof(bm), &bm);
  // Centres the picture, taking the item's rectangle to start at (0, 0) as it does for a button. A
  // button 100 wide puts the 40-pixel picture at x = 30.
  int x = (d->rcItem.right - bm.bmWidth) / 2, y = (d->rcItem.bottom - bm.bmHeight) / 2;
  BitBlt(d->hDC, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
  // The picture must leave the context before DeleteObject; it is loaded anew for each drawing, so
  // a failed release would add up.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(picture);
  // Drawn last, because the background and the picture would otherwise cover it.
  if (d->itemState & ODS_FOCUS) DrawFocusRect(d->hDC, &d->rcItem);
}

// The two arrays run in parallel: LayoutProc adds the colours in this order, and DrawColour takes
// the name by the item's index. A new colour needs a name at the same place and new bounds where 3
// is written.
const COLORREF kColours[] = {RGB(255, 0, 0), RGB(0, 160, 0), RGB(0, 0, 255)};
const char16_t* const kColourNames[] = {u"Red", u"Green", u"Blue"};

void DrawColour(const DRAWITEMSTRUCT* d) {
  FillRect(d->hDC, &d->rcItem, GetSysColorBrush(COLOR_WINDOW));
  // An item number of -1 means that the combo box has nothing selected: the background is enough,
  // and there is no item data to use.
  if (d->itemID == static_cast<UINT>(-1)) return;
  // The swatch spans x 2 to 14 from the item's left edge; the name starts at 18, leaving a gap of
  // four pixels.
  RECT swatch{d->rcItem.left + 2, d->rcItem.top + 2, d->rcItem.left + 14, d->rcItem.bottom - 2};
  HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(d->itemData));
  FillRect(d->hDC, &swatch, b);
  DeleteObject(b);
  SetBkMode(d->hDC, TRANSPARENT);
  const char16_t* name = kColourNames[d->itemID % 3];
  TextOutW(d->hDC, d->rcItem.left + 18, d->rcItem.top + 1, name, static_cast<int>(std::char_traits<char16_t>::length(name)));
}

// Handles what both pages share and tells it under the page's name. The index picks the page's
// handle and its help context. FALSE leaves a message to the default handling.
INT_PTR Common(const char* page, int index, HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NOTIFY) {
    const auto* n = reinterpret_cast<const NMHDR*>(lparam);
    // A notification's answer is read from DWLP_MSGRESULT, not from the return value. Zero lets a
    // page become active, lose activation or apply; UDN_DELTAPOS overwrites it below.
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    switch (n->code) {
      case PSN_SETACTIVE: Tell(std::string(page) + " setactive"); return TRUE;
      case PSN_KILLACTIVE: Tell(std::string(page) + " killactive"); return TRUE;
      case PSN_APPLY:
        // The notification's lParam tells the buttons apart: nonzero for OK, zero for Apply.
        Tell(std::string(page) + " apply " + Hex(static_cast<int>(reinterpret_cast<const PSHNOTIFY*>(lparam)->lParam)));
        // The service passes this on to ZkSheetFunction as PROPSHEETUI_REASON_SET_RESULT, which is
        // where the sheet's own result is set.
        adder(sheetHandle, CPSFUNC_SET_RESULT, pageHandles[index], CPSUI_OK);
        return TRUE;
      case PSN_RESET: Tell(std::string(page) + " reset"); return TRUE;
      case PSN_HELP: Tell(std::string(page) + " help"); WinHelpA(dialog, "zkuisheet.hlp", HELP_CONTEXT, 100 + index); return TRUE;
      case UDN_DELTAPOS: {
        // iPos is the position before the step and a nonzero answer stops the change: 9 + 1 = 10
        // passes, 10 + 1 = 11 is refused, and 10 - 1 = 9 passes.
        const auto* u = reinterpret_cast<const NMUPDOWN*>(lparam);
        Tell(std::string(page) + " deltapos " + Hex(u->iPos) + " " + Hex(u->iDelta));
        // Ten copies at most: a step past it is refused.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, u->iPos + u->iDelta > 10 ? TRUE : FALSE);
        return TRUE;
      }
      default: return FALSE;
    }
  }
  // An edit field sends EN_UPDATE and then EN_CHANGE for one change of its text; leaving out the
  // first gives one line instead of two.
  if (message == WM_COMMAND && HIWORD(wparam) != EN_UPDATE) {
    Tell(std::string(page) + " command " + Hex(LOWORD(wparam)) + " " + Hex(HIWORD(wparam)));
    return FALSE;
  }
  if (message == WM_HELP) {
    const auto* h = reinterpret_cast<const HELPINFO*>(lparam);
    Tell(std::string(page) + " f1 " + Hex(h->iCtrlId));
    return TRUE;
  }
  return FALSE;
}

INT_PTR GeneralProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      // At WM_INITDIALOG a property page receives its PROPSHEETPAGEW, whose lParam is the 40 + i
      // that ZkSheetFunction stored: 40 here.
      auto* page = reinterpret_cast<PROPSHEETPAGEW*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, page->lParam);
      Tell("general init " + Hex(static_cast<int>(page->lParam)));
      CheckRadioButton(dialog, 1003, 1004, 1003);
      // The range comes first, since a position is held within it. Setting the position also
      // writes it into the edit field, because of UDS_SETBUDDYINT.
      SendDlgItemMessageW(dialog, 1007, UDM_SETRANGE32, 1, 99);
      SendDlgItemMessageW(dialog, 1007, UDM_SETPOS32, 0, 1);
      ShowWindow(GetDlgItem(dialog, 1009), SW_HIDE);
      return TRUE;
    }
    case WM_DRAWITEM:
      if (wparam == 1005) DrawPicture(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == 1001 && HIWORD(wparam) == BN_CLICKED) {
        // Blocks until DetailsProc ends the dialog. Common runs after it, so the lines of the
        // dialog and "details returned" come before "general command 1001 0".
        INT_PTR r = DialogBoxParamW(self, MAKEINTRESOURCEW(3000), dialog, DetailsProc, 0);
        Tell("details returned " + Hex(static_cast<int>(r)));
      }
      // A changed setting lets the sheet's Apply button work.
      if (LOWORD(wparam) == 1002 && HIWORD(wparam) == BN_CLICKED)
        SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
      if (LOWORD(wparam) == 1005 && HIWORD(wparam) == BN_CLICKED) {
        POINT p;
        // BN_CLICKED carries no position, so the cursor's current one is taken and turned into the
        // button's own coordinates.
        GetCursorPos(&p);
        ScreenToClient(GetDlgItem(dialog, 1005), &p);
        Tell("picture clicked at " + Hex(p.x) + "," + Hex(p.y));
      }
      return Common("general", 0, dialog, message, wparam, lparam);
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wparam) == GetDlgItem(dialog, 1005)) {
        SetCursor(LoadCursorW(self, MAKEINTRESOURCEW(300)));
        // The result TRUE stops further processing of the message, which would otherwise replace
        // the cursor just set.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY: Tell("general destroy"); return FALSE;
    default: return Common("general", 0, dialog, message, wparam, lparam);
  }
}

INT_PTR LayoutProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      Tell("layout init");
      for (const char16_t* s : {u"Letter", u"A4", u"Legal"}) SendDlgItemMessageW(dialog, 2001, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      // The list is not sorted, so the index follows the order of adding: 1 is A4.
      SendDlgItemMessageW(dialog, 2001, CB_SETCURSEL, 1, 0);
      for (int i = 0; i < 3; ++i) SendDlgItemMessageW(dialog, 2002, CB_ADDSTRING, 0, static_cast<LPARAM>(kColours[i]));
      SendDlgItemMessageW(dialog, 2002, CB_SETCURSEL, 2, 0);
      for (const char16_t* s : {u"Right, then Down", u"Down, then Right", u"Left, then Down"})
        SendDlgItemMessageW(dialog, 2003, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      SendDlgItemMessageW(dialog, 2003, LB_SETCURSEL, 0, 0);
      // The range is 10 to 400 with a page of 10, so the highest position is 400 - (10 - 1) = 391.
      // The start, 50, matches the text of static control 2006 in the template.
      SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 10, 400, 10, 50, 0};
      SetScrollInfo(GetDlgItem(dialog, 2004), SB_CTL, &si, TRUE);
      for (const char16_t* s : {u"Draft", u"Final"}) SendDlgItemMessageW(dialog, 2005, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      return TRUE;
    }
    case WM_DRAWITEM:
      if (wparam == 2002) DrawColour(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    // Works out the wanted position, lets the bar limit it, then shows and tells the one read
    // back. A page left from 15 asks for 5 and ends at 10. Other codes, such as SB_ENDSCROLL, keep
    // the position but are told too.
    case WM_HSCROLL: {
      HWND bar = reinterpret_cast<HWND>(lparam);
      int pos = GetScrollPos(bar, SB_CTL);
      switch (LOWORD(wparam)) {
        case SB_LINELEFT: pos -= 1; break;
        case SB_LINERIGHT: pos += 1; break;
        case SB_PAGELEFT: pos -= 10; break;
        case SB_PAGERIGHT: pos += 10; break;
        case SB_THUMBPOSITION:
        // The message carries 16 bits of the position, which is enough for this range.
        case SB_THUMBTRACK: pos = HIWORD(wparam); break;
        default: break;
      }
      SetScrollPos(bar, SB_CTL, pos, TRUE);
      SetDlgItemInt(dialog, 2006, static_cast<UINT>(GetScrollPos(bar, SB_CTL)), FALSE);
      Tell("layout hscroll " + Hex(LOWORD(wparam)) + " -> " + Hex(GetScrollPos(bar, SB_CTL)));
      return TRUE;
    }
    case WM_VKEYTOITEM:
      Tell("layout vkey " + Hex(LOWORD(wparam)) + " caret " + Hex(HIWORD(wparam)));
      // The end key goes to the last item; the others keep their meaning.
      if (LOWORD(wparam) == VK_END) return 2;
      return -1;
    default: return Common("layout", 1, dialog, message, wparam, lparam);
  }
}

UINT PageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
  Tell("callback " + Hex(static_cast<int>(page->lParam)) + (message == PSPCB_CREATE ? " create" : " release"));
  // Nonzero at PSPCB_CREATE lets the page be created; zero would prevent it.
  return 1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const unsigned char* ZkResources(unsigned int* size) {
  if (resources.empty()) BuildResources();
  *size = static_cast<unsigned int>(resources.size());
  return resources.data();
}

__attribute__((visibility("default"))) void ZkSheetInit(HMODULE module, void (*lineSink)(const char*)) {
  self = module;
  sink = lineSink;
}

// The sheet function the common property-sheet service runs.
__attribute__((visibility("default"))) LONG ZkSheetFunction(PROPSHEETUI_INFO* info, LPARAM lparam) {
  Tell("reason " + Hex(info->Reason));
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      sheetHandle = info->hComPropSheet;
      adder = info->pfnComPropSheet;
      for (int i = 0; i < 2; ++i) {
        PROPSHEETPAGEW page{};
        page.dwSize = sizeof(page);
        // Without PSP_USECALLBACK the system ignores pfnCallback. PSP_HASHELP enables the Help
        // button for the general page alone.
        page.dwFlags = PSP_USECALLBACK | (i == 0 ? PSP_HASHELP : 0);
        page.hInstance = self;
        page.pszTemplate = MAKEINTRESOURCEW(static_cast<WORD>(i == 0 ? 1000 : 2000));
        page.pfnDlgProc = i == 0 ? GeneralProc : LayoutProc;
        // Marks the page in the told lines: 40 is general, 41 is layout.
        page.lParam = 40 + i;
        page.pfnCallback = PageCallback;
        pageHandles[i] = adder(sheetHandle, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
      }
      // A zero handle means that a page was not added, and the return value 0 reports the failure.
      return pageHandles[0] && pageHandles[1] ? 1 : 0;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lparam);
      // Static, because the header keeps a pointer to the title after this call has returned.
      static WCHAR title[64];
      LoadStringW(self, 100, title, 64);
      header->pTitle = title;
      header->Flags = PSUIHDRF_PROPTITLE;
      header->hInst = self;
      return 1;
    }
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* r = reinterpret_cast<SETRESULT_INFO*>(lparam);
      Tell("set result " + Hex(static_cast<int>(r->Result)) +
           (reinterpret_cast<LONG_PTR>(r->hSetResult) == pageHandles[0] ? " general" : " layout"));
      // A later page's result replaces an earlier one, so the value left is that of the last page
      // to report.
      info->Result = static_cast<ULONG_PTR>(r->Result);
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY: Tell("destroy " + Hex(static_cast<int>(lparam))); return 1;
    default: return 0;
  }
}

}  // extern "C"
