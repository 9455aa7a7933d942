// The property-page descriptor. It lives below the window system because
// the page extensions of the driver services fill descriptors that the
// property-sheet service (platform/ui/prsht.h) shows. Records that hold
// pointers have their natural 64-bit layout; the size field is sizeof.
#pragma once

#include "platform/win/winmsg.h"
#include "platform/win/wintypes.h"

struct HCURSOR__;
using HCURSOR = HCURSOR__*;
using HICON = HCURSOR;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct PROPSHEETPAGEW;
using LPFNPSPCALLBACKW = UINT (*)(HWND, UINT, PROPSHEETPAGEW*);

constexpr DWORD PSP_DEFAULT = 0, PSP_DLGINDIRECT = 1, PSP_USETITLE = 8, PSP_RTLREADING = 0x10, PSP_HASHELP = 0x20,
                PSP_USEREFPARENT = 0x40, PSP_USECALLBACK = 0x80;
constexpr UINT PSPCB_RELEASE = 1, PSPCB_CREATE = 2;

struct PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  LPCWSTR pszTemplate;  // a dialog resource of hInstance (MAKEINTRESOURCEW)
  HICON hIcon;
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
};
