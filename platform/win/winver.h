// The system version the Windows interfaces report. Here it is a fixed
// answer: an NT-family system, version 5.0 build 2195, so that code that
// words its texts or switches features by the system reads as on the
// system the framework was written for.
#pragma once

#include "platform/win/wintypes.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276, "Windows layout");

// Fills a record whose size field says 276 (or more); FALSE
// (ERROR_INVALID_PARAMETER) for a smaller size.
BOOL GetVersionExW(OSVERSIONINFOW* info);
// Major version in the low byte, minor in the next, build in the high
// word; the top bit is clear for the NT family.
DWORD GetVersion();
