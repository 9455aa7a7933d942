// The part of the window services that code below the window system uses:
// registered message ids, finding a top-level window by its class and
// sending it a message that its procedure answers at once. The window
// system itself (platform/ui) installs what finds and sends; until it does,
// no window is found and a send answers 0 with ERROR_INVALID_WINDOW_HANDLE.
#pragma once

#include "platform/win/winerror.h"
#include "platform/win/wintypes.h"

struct HWND__;
using HWND = HWND__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;

// A process-wide id in 0xC000 to 0xFFFF for a message name, the same for
// names equal but for ASCII case; 0 (ERROR_INVALID_PARAMETER) for a null or
// empty name, 0 (ERROR_NOT_ENOUGH_MEMORY) once every id is taken.
UINT RegisterWindowMessageW(LPCWSTR name);
// The newest top-level window of the class (ASCII case ignored) whose title
// is the given one (any title when null); null when none.
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
// Calls the window's procedure and answers what it answered.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

namespace zkwin {

// What the window system lends to the calls above.
struct WindowSystem {
  HWND (*findWindow)(LPCWSTR className, LPCWSTR title);
  LRESULT (*sendMessage)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

// Installed once, at the window system's start-up; the object must live as
// long as the process.
void InstallWindowSystem(const WindowSystem* system);

}  // namespace zkwin
