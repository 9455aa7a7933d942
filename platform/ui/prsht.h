// Property sheets: the page descriptor, the sheet notifications and the
// common property-sheet service the printer driver's sheet entry points
// are run by.
//
// CommonPropertySheetUIW calls the driver's function with reason 0 (init:
// the driver adds its pages through the page adder, function 1), then 1
// (the sheet's title and flags), shows the sheet (pages are made when they
// are first shown; PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY, PSN_RESET,
// PSN_HELP; OK, Cancel, Apply and Help), calls it with reason 3 whenever a
// page sets a result (function 9), and last with reason 2 (destroy).
// Records that hold pointers have their natural 64-bit layout; their size
// fields are sizeof.
#pragma once

#include "platform/ui/winuser.h"
#include "platform/win/winpage.h"

struct _PSP;
using HPROPSHEETPAGE = _PSP*;

constexpr int PSN_FIRST = -200;
constexpr int PSN_SETACTIVE = PSN_FIRST - 0, PSN_KILLACTIVE = PSN_FIRST - 1, PSN_APPLY = PSN_FIRST - 2,
              PSN_RESET = PSN_FIRST - 3, PSN_HELP = PSN_FIRST - 5, PSN_QUERYCANCEL = PSN_FIRST - 9;
constexpr LONG_PTR PSNRET_NOERROR = 0, PSNRET_INVALID = 1, PSNRET_INVALID_NOCHANGEPAGE = 2;

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};

// Messages a page sends to its sheet.
constexpr UINT PSM_SETCURSEL = WM_USER + 101, PSM_CHANGED = WM_USER + 104, PSM_UNCHANGED = WM_USER + 109,
               PSM_PRESSBUTTON = WM_USER + 113, PSM_GETCURRENTPAGEHWND = WM_USER + 118;
constexpr int PSBTN_OK = 1, PSBTN_CANCEL = 5, PSBTN_APPLYNOW = 4, PSBTN_HELP = 6;
// The Apply button's id on the sheet.
constexpr int IDC_APPLYNOW = 0x3021;

// The common property-sheet service.
struct PROPSHEETUI_INFO;
using PFNCOMPROPSHEET = LONG_PTR (*)(HANDLE sheet, UINT function, LPARAM lparam1, LPARAM lparam2);
using PFNPROPSHEETUI = LONG (*)(PROPSHEETUI_INFO* info, LPARAM lparam);

constexpr WORD PROPSHEETUI_REASON_INIT = 0, PROPSHEETUI_REASON_GET_INFO_HEADER = 1,
               PROPSHEETUI_REASON_DESTROY = 2, PROPSHEETUI_REASON_SET_RESULT = 3;
constexpr UINT CPSFUNC_ADD_PROPSHEETPAGEW = 1, CPSFUNC_GET_PAGECOUNT = 8, CPSFUNC_SET_RESULT = 9;
constexpr DWORD CPSUI_CANCEL = 0, CPSUI_OK = 1;
constexpr LONG ERR_CPSUI_GETLASTERROR = -1;
// Sheet header flags.
constexpr WORD PSUIHDRF_NOAPPLYNOW = 0x02, PSUIHDRF_PROPTITLE = 0x04, PSUIHDRF_DEFTITLE = 0x10;

struct PROPSHEETUI_INFO {
  WORD cbSize;
  WORD Version;
  WORD Flags;
  WORD Reason;
  HANDLE hComPropSheet;
  PFNCOMPROPSHEET pfnComPropSheet;
  LPARAM lParamInit;
  ULONG_PTR UserData;
  ULONG_PTR Result;
};

struct PROPSHEETUI_INFO_HEADER {
  WORD cbSize;
  WORD Flags;
  LPCWSTR pTitle;
  HWND hWndParent;
  HINSTANCE hInst;
  ULONG_PTR IconID;
};

struct SETRESULT_INFO {
  WORD cbSize;
  WORD wReserved;
  HANDLE hSetResult;
  LRESULT Result;
};

// Runs a sheet: answers CPSUI_OK or CPSUI_CANCEL (also in *result), or
// ERR_CPSUI_GETLASTERROR when the function refused to start or added no
// page.
LONG CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI function, LPARAM lparam, LPDWORD result);
