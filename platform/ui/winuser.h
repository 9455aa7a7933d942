// The window system the user-interface library runs on: headless windows,
// the standard controls, dialogs from resource templates, message boxes,
// timers and help. Everything is a real object in this process; nothing is
// shown on a screen and nothing waits for a person. A modal loop takes the
// actions a script queued (platform/ui/uiscript.h) and ends with Cancel when
// none is left.
//
// Handles are checked: a stale or forged window handle is refused with the
// Windows answer (0, NULL or FALSE) and ERROR_INVALID_WINDOW_HANDLE as the
// last error. The window system belongs to one thread at a time.
#pragma once

#include "platform/win/winerror.h"
#include "platform/win/winmsg.h"
#include "platform/win/winpage.h"
#include "platform/win/wintypes.h"

// Each handle kind points to a struct of its own, so passing an HMENU where an HDC is wanted does
// not compile. HICON is the exception: it is the same type as HCURSOR, so the two mix freely and
// cannot be overloaded apart.
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
using HICON = HCURSOR;
struct HMENU__;
using HMENU = HMENU__*;
struct HDC__;
using HDC = HDC__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HFONT__;
using HFONT = HFONT__*;

using ATOM = WORD;
using COLORREF = DWORD;

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_STACK_OVERFLOW = 1001;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
// The right and bottom edges lie just outside the area: {10, 20, 110, 45} is 100 wide and 25 high.
// Keep the field order, since callers of MapWindowPoints commonly pass a RECT as two POINTs.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

// Red sits in the lowest byte, the reverse of the usual hexadecimal notation: RGB(0x12, 0x34,
// 0x56) gives 0x00563412.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }

constexpr WORD LOWORD(UINT_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(UINT_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The halves are widened to an unsigned DWORD before the shift; as a plain int, a high word from
// 0x8000 up would reach the sign bit and spread into a wider result. A WM_COMMAND from edit field
// 105 saying EN_CHANGE packs to 0x03000069.
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16)); }
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
  return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}
// The cast to SHORT brings back the sign that packing into a WORD dropped: a low word of 0xFFF6
// reads as -10, where LOWORD alone would give 65526. Mouse positions left of or above the client
// area depend on this.
constexpr LONG GET_X_LPARAM(LPARAM l) { return static_cast<SHORT>(LOWORD(static_cast<UINT_PTR>(l))); }
constexpr LONG GET_Y_LPARAM(LPARAM l) { return static_cast<SHORT>(HIWORD(static_cast<UINT_PTR>(l))); }
// A resource named by number.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(id)); }
// Must be asked before such a pointer is read as a string, because a resource number is not a
// readable address. Number 101 is the pointer value 0x65, which leaves 0 after the shift. A null
// pointer also answers true.
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<UINT_PTR>(p) >> 16) == 0; }

// Messages.
constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
               WM_SIZE = 0x0005, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A,
               WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E, WM_PAINT = 0x000F,
               WM_CLOSE = 0x0010, WM_SHOWWINDOW = 0x0018, WM_SETCURSOR = 0x0020,
               WM_DRAWITEM = 0x002B, WM_MEASUREITEM = 0x002C, WM_SETFONT = 0x0030, WM_GETFONT = 0x0031,
               WM_NOTIFY = 0x004E, WM_HELP = 0x0053, WM_CONTEXTMENU = 0x007B, WM_NCDESTROY = 0x0082,
               WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_INITDIALOG = 0x0110,
               WM_COMMAND = 0x0111, WM_TIMER = 0x0113, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115,
               WM_VKEYTOITEM = 0x002E, WM_GETDLGCODE = 0x0087, WM_MOUSEMOVE = 0x0200,
               WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203,
               WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_RBUTTONDBLCLK = 0x0206,
               WM_CTLCOLORSTATIC = 0x0138, WM_USER = 0x0400;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0, WS_POPUP = 0x80000000u, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000,
                WS_DISABLED = 0x08000000, WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000,
                WS_SYSMENU = 0x00080000, WS_VSCROLL = 0x00200000, WS_HSCROLL = 0x00100000,
                WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_CLIENTEDGE = 0x200, WS_EX_CONTROLPARENT = 0x10000;

// Window longs. The dialog slots are named, not offsets: DWLP_USER is the
// pointer-sized user slot ("window long 8").
constexpr int GWLP_WNDPROC = -4, GWLP_HINSTANCE = -6, GWLP_HWNDPARENT = -8, GWLP_ID = -12,
              GWL_STYLE = -16, GWL_EXSTYLE = -20, GWLP_USERDATA = -21;
// The slots are only 4 apart, less than a pointer on a 64-bit build, so they must not be used as
// byte offsets into storage. They are zero or positive while the GWLP indexes are negative, which
// lets one index argument carry both kinds.
constexpr int DWLP_MSGRESULT = 0, DWLP_DLGPROC = 4, DWLP_USER = 8;
// Has the same value as GWLP_ID, so it belongs only in the class-long calls; given to
// SetWindowLongPtrW it would name the control's id instead.
constexpr int GCLP_HCURSOR = -12;

constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5;

// Buttons.
constexpr DWORD BS_PUSHBUTTON = 0, BS_DEFPUSHBUTTON = 1, BS_CHECKBOX = 2, BS_AUTOCHECKBOX = 3,
                BS_RADIOBUTTON = 4, BS_3STATE = 5, BS_AUTO3STATE = 6, BS_GROUPBOX = 7,
                BS_AUTORADIOBUTTON = 9, BS_OWNERDRAW = 0xB, BS_TYPEMASK = 0xF;
constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2, BM_SETSTATE = 0x00F3,
               BM_SETSTYLE = 0x00F4, BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2;
// Bits that BM_GETSTATE adds to the check state, which takes the two bits below them. A checked
// button with the focus gives 1 | 8 = 9, so mask with 3 before comparing with BST_CHECKED.
constexpr LRESULT BST_PUSHED = 4, BST_FOCUS = 8;
// Notification codes are numbered separately for each control class: 0 is also STN_CLICKED, and 1
// is both CBN_SELCHANGE and LBN_SELCHANGE. A WM_COMMAND handler has to look at the control id as
// well as the code.
constexpr WORD BN_CLICKED = 0;

// Edit fields.
constexpr DWORD ES_LEFT = 0, ES_NUMBER = 0x2000, ES_READONLY = 0x800, ES_AUTOHSCROLL = 0x80;
// EM_LIMITTEXT and EM_SETLIMITTEXT are one message under two names, so a switch can hold a case
// for only one of them.
constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_LIMITTEXT = 0x00C5, EM_SETLIMITTEXT = 0x00C5,
               EM_GETLIMITTEXT = 0x00D5;
constexpr WORD EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300, EN_UPDATE = 0x0400;

// Statics.
constexpr DWORD SS_LEFT = 0, SS_CENTER = 1, SS_RIGHT = 2, SS_ICON = 3, SS_BLACKRECT = 4,
                SS_ETCHEDHORZ = 0x10, SS_BITMAP = 0x0E, SS_OWNERDRAW = 0x0D, SS_LEFTNOWORDWRAP = 0x0C, SS_NOPREFIX = 0x80,
                SS_NOTIFY = 0x100;
constexpr UINT STM_SETIMAGE = 0x0172, STM_GETIMAGE = 0x0173;
constexpr WORD STN_CLICKED = 0;

// Combo boxes.
constexpr DWORD CBS_SIMPLE = 1, CBS_DROPDOWN = 2, CBS_DROPDOWNLIST = 3, CBS_OWNERDRAWFIXED = 0x10,
                CBS_OWNERDRAWVARIABLE = 0x20, CBS_HASSTRINGS = 0x200, CBS_SORT = 0x100;
// CB_GETLBTEXT carries no buffer size. The caller asks CB_GETLBTEXTLEN first and makes room for
// one unit more, for the ending zero: a five-letter item needs six.
constexpr UINT CB_GETEDITSEL = 0x0140, CB_LIMITTEXT = 0x0141, CB_ADDSTRING = 0x0143,
               CB_DELETESTRING = 0x0144, CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147,
               CB_GETLBTEXT = 0x0148, CB_GETLBTEXTLEN = 0x0149, CB_INSERTSTRING = 0x014A,
               CB_RESETCONTENT = 0x014B, CB_FINDSTRING = 0x014C, CB_SELECTSTRING = 0x014D,
               CB_SETCURSEL = 0x014E, CB_SHOWDROPDOWN = 0x014F, CB_GETITEMDATA = 0x0150,
               CB_SETITEMDATA = 0x0151, CB_FINDSTRINGEXACT = 0x0158, CB_GETDROPPEDSTATE = 0x0157;
constexpr WORD CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4, CBN_EDITCHANGE = 5,
               CBN_DROPDOWN = 7, CBN_CLOSEUP = 8, CBN_SELENDOK = 9;
// Index 0 is a valid item, so test against CB_ERR and not for zero. Item data of -1 cannot be told
// from a failure.
constexpr LRESULT CB_ERR = -1;

// List boxes.
constexpr DWORD LBS_NOTIFY = 1, LBS_SORT = 2, LBS_OWNERDRAWFIXED = 0x10, LBS_HASSTRINGS = 0x40,
                LBS_WANTKEYBOARDINPUT = 0x400;
constexpr UINT LB_ADDSTRING = 0x0180, LB_INSERTSTRING = 0x0181, LB_DELETESTRING = 0x0182,
               LB_RESETCONTENT = 0x0184, LB_SETCURSEL = 0x0186, LB_GETCURSEL = 0x0188,
               LB_GETTEXT = 0x0189, LB_GETTEXTLEN = 0x018A, LB_GETCOUNT = 0x018B,
               LB_SELECTSTRING = 0x018C, LB_FINDSTRING = 0x018F, LB_GETTOPINDEX = 0x018E,
               LB_GETITEMDATA = 0x0199, LB_SETITEMDATA = 0x019A, LB_FINDSTRINGEXACT = 0x01A2,
               LB_SETHORIZONTALEXTENT = 0x0194, LB_GETHORIZONTALEXTENT = 0x0193, LB_SETTOPINDEX = 0x0197;
constexpr WORD LBN_SELCHANGE = 1, LBN_DBLCLK = 2;
constexpr LRESULT LB_ERR = -1;

// Scroll bars.
constexpr DWORD SBS_HORZ = 0, SBS_VERT = 1;
constexpr int SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2;
// The vertical and horizontal names share their values; the direction comes from whether
// WM_VSCROLL or WM_HSCROLL arrived. One switch can serve both messages, but it cannot list both
// SB_LINEUP and SB_LINELEFT.
constexpr WORD SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1, SB_PAGEUP = 2,
               SB_PAGELEFT = 2, SB_PAGEDOWN = 3, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4,
               SB_THUMBTRACK = 5, SB_TOP = 6, SB_LEFT = 6, SB_BOTTOM = 7, SB_RIGHT = 7, SB_ENDSCROLL = 8;
constexpr UINT SBM_SETPOS = 0x00E0, SBM_GETPOS = 0x00E1, SBM_SETRANGE = 0x00E2, SBM_GETRANGE = 0x00E3;
constexpr UINT SIF_RANGE = 1, SIF_PAGE = 2, SIF_POS = 4, SIF_TRACKPOS = 0x10, SIF_ALL = 0x17;
// The caller fills cbSize and fMask before reading as well as before writing. nMax is itself part
// of the range, so by the Windows rule a range of 0 to 99 with a page of 10 scrolls no further
// than 99 - 10 + 1 = 90.
struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
int SetScrollPos(HWND window, int bar, int pos, BOOL redraw);
// A refused window and a position of 0 give the same answer; GetScrollInfo tells them apart
// through its BOOL.
int GetScrollPos(HWND window, int bar);
BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw);

// Up-down controls.
inline constexpr const WCHAR* UPDOWN_CLASSW = u"msctls_updown32";
// With UDS_AUTOBUDDY the partner is the window just before the control in z-order, so in a
// template the edit field has to come directly before its up-down.
constexpr DWORD UDS_WRAP = 1, UDS_SETBUDDYINT = 2, UDS_ALIGNRIGHT = 4, UDS_AUTOBUDDY = 0x10,
                UDS_ARROWKEYS = 0x20, UDS_HORZ = 0x40, UDS_NOTHOUSANDS = 0x80;
// The default push button of a dialog.
constexpr UINT DM_GETDEFID = WM_USER, DM_SETDEFID = WM_USER + 1;
// UDM_SETRANGE packs two 16-bit limits with the maximum in the low word, so 0 to 100 is
// MAKELPARAM(100, 0). UDM_SETRANGE32 takes the minimum in wParam and the maximum in lParam, the
// other way round. These numbers have meaning only for an up-down, as other classes reuse the
// range above WM_USER.
constexpr UINT UDM_SETRANGE = WM_USER + 101, UDM_GETRANGE = WM_USER + 102, UDM_SETPOS = WM_USER + 103,
               UDM_GETPOS = WM_USER + 104, UDM_SETBUDDY = WM_USER + 105, UDM_GETBUDDY = WM_USER + 106,
               UDM_SETRANGE32 = WM_USER + 111, UDM_GETRANGE32 = WM_USER + 112,
               UDM_SETPOS32 = WM_USER + 113, UDM_GETPOS32 = WM_USER + 114;
constexpr int UDN_FIRST = -721;
constexpr int UDN_DELTAPOS = UDN_FIRST - 1;

// Notifications.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  int code;  // a negative code travels as UINT in Windows; kept signed here
};
// hdr must stay first: a WM_NOTIFY handler receives an NMHDR pointer and casts it to this type
// once the code is UDN_DELTAPOS. iPos is the position before the change, so iPos 10 with iDelta -1
// proposes 9.
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};

// Owner drawing.
constexpr UINT ODT_MENU = 1, ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4, ODT_STATIC = 5;
constexpr UINT ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
// State bits, not to be mixed with the action bits above: focus is 0x10 here but 4 in ODA_FOCUS,
// and selection is 1 here but 2 there.
constexpr UINT ODS_SELECTED = 1, ODS_GRAYED = 2, ODS_DISABLED = 4, ODS_CHECKED = 8, ODS_FOCUS = 0x10,
               ODS_COMBOBOXEDIT = 0x1000;
// itemID is unsigned, so the -1 that Windows sends for an empty list arrives as 0xFFFFFFFF. Check
// for it before fetching the item's text.
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
// The handler answers by writing itemWidth and itemHeight. There is no window handle here, so the
// control is known only by CtlID.
struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};

// Help.
constexpr UINT HELP_CONTEXT = 1, HELP_QUIT = 2, HELP_FINDER = 11, HELP_WM_HELP = 12, HELP_CONTEXTMENU = 10;
// hItemHandle is a plain HANDLE because it names a window or a menu depending on iContextType,
// which has to be checked before the cast.
struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
};
// The meaning of data follows from command: a topic number for HELP_CONTEXT, but the address of a
// zero-ended list of control and topic id pairs for HELP_WM_HELP and HELP_CONTEXTMENU.
BOOL WinHelpA(HWND window, LPCSTR file, UINT command, ULONG_PTR data);

// Keys.
constexpr WPARAM VK_BACK = 8, VK_TAB = 9, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                 VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
                 VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_DELETE = 0x2E, VK_F1 = 0x70;

// Dialog answers.
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7,
              IDCLOSE = 8, IDHELP = 9;
constexpr UINT DLGC_WANTARROWS = 1, DLGC_WANTALLKEYS = 4, DLGC_WANTCHARS = 0x80;
// The low 16 bits of a style belong to the window's class: 0x80 is DS_MODALFRAME on a dialog,
// ES_AUTOHSCROLL on an edit field and SS_NOPREFIX on a static. Know the class before testing them.
constexpr DWORD DS_SETFONT = 0x40, DS_MODALFRAME = 0x80, DS_CONTROL = 0x400, DS_CENTER = 0x800;

// Message boxes.
constexpr UINT MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3, MB_YESNO = 4,
               MB_RETRYCANCEL = 5, MB_ICONHAND = 0x10, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
               MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
               MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200, MB_APPLMODAL = 0, MB_TASKMODAL = 0x2000,
               MB_RIGHT = 0x80000, MB_RTLREADING = 0x100000, MB_TYPEMASK = 0xF, MB_DEFMASK = 0xF00;
// The button set and the default button are numbers inside the style, so mask and then compare.
// MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 is 0x134: MB_TYPEMASK leaves 4 and MB_DEFMASK leaves
// 0x100.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);

// Cursors: stock ones by number, the module's own from its resources.
inline LPCWSTR IDC_ARROW() { return MAKEINTRESOURCEW(32512); }
inline LPCWSTR IDC_IBEAM() { return MAKEINTRESOURCEW(32513); }
inline LPCWSTR IDC_WAIT() { return MAKEINTRESOURCEW(32514); }
inline LPCWSTR IDC_HAND() { return MAKEINTRESOURCEW(32649); }
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// The value belongs to the class, so a new cursor set through one window applies to every window
// of that class.
ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value);
ULONG_PTR GetClassLongPtrW(HWND window, int index);

// Window classes.
struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};
ATOM RegisterClassW(const WNDCLASSW* cls);
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE module);
BOOL GetClassInfoW(HINSTANCE module, LPCWSTR name, WNDCLASSW* cls);
int GetClassNameW(HWND window, LPWSTR buffer, int size);

// Windows.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR text, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU idOrMenu, HINSTANCE module, LPVOID param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Returns before the message is handled, so lparam must not point at something that ends with the
// caller, such as a local buffer.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT DefDlgProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// A subclass procedure passes on what it does not handle through this call, with the procedure
// that SetWindowLongPtrW answered when GWLP_WNDPROC was replaced.
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// LONG is too narrow for a pointer on a 64-bit build. Use this for styles and ids, and
// SetWindowLongPtrW for procedures and user data.
LONG SetWindowLongW(HWND window, int index, LONG value);
LONG GetWindowLongW(HWND window, int index);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
// size counts the ending zero, while GetWindowTextLengthW leaves it out: a length of 5 needs a
// buffer of 6.
int GetWindowTextW(HWND window, LPWSTR buffer, int size);
int GetWindowTextLengthW(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);  // answers whether it was disabled
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int command);  // answers whether it was visible
BOOL IsWindowVisible(HWND window);
HWND SetFocus(HWND window);
HWND GetFocus();
HWND GetActiveWindow();
HWND GetParent(HWND window);
HWND GetDesktopWindow();
HWND GetTopWindow(HWND window);
constexpr UINT GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4,
               GW_CHILD = 5;
HWND GetWindow(HWND window, UINT relation);
BOOL IsChild(HWND parent, HWND window);
BOOL GetWindowRect(HWND window, RECT* rect);  // screen coordinates
BOOL GetClientRect(HWND window, RECT* rect);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
HWND ChildWindowFromPoint(HWND parent, POINT point);  // client coordinates of parent
// Takes screen coordinates, unlike ChildWindowFromPoint. If the parent's client area starts at
// (100, 50) on the screen, (105, 55) here is (5, 5) there.
HWND WindowFromPoint(POINT point);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
// Setting a timer again with the same window and id replaces the old one. Without a proc it
// arrives as WM_TIMER with the id in wParam. Without a window, keep the answered id, since
// KillTimer needs it.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);
// Milliseconds on the window system's clock, which moves only when a script
// or a test advances it.
DWORD GetTickCount();
int GetSystemMetrics(int index);
constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4,
              SM_CXBORDER = 5, SM_CYBORDER = 6, SM_CXEDGE = 45, SM_CYEDGE = 46;
// The top bit says the key is down, which makes the SHORT negative: test for less than 0. The
// lowest bit is the toggle state, so a plain non-zero test can be true for a key that is up.
SHORT GetKeyState(int key);

// Messages of the queue, for code that pumps them itself.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
constexpr UINT PM_NOREMOVE = 0, PM_REMOVE = 1;
BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
LRESULT DispatchMessageW(const MSG* msg);
// TRUE means the message has already been handled, so a pump calls this after PeekMessageW and
// skips DispatchMessageW on TRUE. Otherwise the message would be processed twice.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);

// Dialogs. A template is a resource of the module (platform/ui/uires.h).
INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param);
// Ends a dialog run by DialogBoxParamW, which then answers result. The dialog procedure still runs
// to its return after this call. A dialog from CreateDialogParamW is closed with DestroyWindow
// instead.
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// 0 is both a valid number and the answer for unreadable text; only translated separates them.
// With isSigned a field holding -5 comes back as 0xFFFFFFFB and has to be cast to int.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Clears every button whose id lies from first to last before checking one, so a group's ids must
// be consecutive with no other button's id among them.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
// Turns dialog units into pixels in place: x is scaled by a quarter of the font's base width, y by
// an eighth of its height. With a base of 6 by 13, a size of 40 by 16 becomes 60 by 26.
BOOL MapDialogRect(HWND dialog, RECT* rect);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// Resources of a module (platform/ui/uires.h holds their form).
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);

// Programs are never started here: the call is recorded and answers as if
// it had started (a value above 31).
UINT WinExec(LPCSTR commandLine, UINT show);

// Owner and name of the user the session runs for.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

// The system colours of the plain look.
constexpr int COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_WINDOW = 5,
              COLOR_WINDOWFRAME = 6, COLOR_WINDOWTEXT = 8, COLOR_CAPTIONTEXT = 9,
              COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_3DFACE = 15,
              COLOR_BTNSHADOW = 16, COLOR_3DSHADOW = 16, COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18,
              COLOR_BTNHIGHLIGHT = 20, COLOR_3DHIGHLIGHT = 20, COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22,
              COLOR_INFOTEXT = 23, COLOR_INFOBK = 24;
DWORD GetSysColor(int index);
// The brush belongs to the system and must not be deleted by the caller.
HBRUSH GetSysColorBrush(int index);
