/*
 * Answers both version queries from one set of constants, so the record and the packed number
 * agree.
 */
#include "platform/win/winver.h"

#include <cstring>

#include "platform/win/winerror.h"

namespace {
constexpr DWORD kMajor = 5, kMinor = 0, kBuild = 2195;
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = kMajor;
  info->dwMinorVersion = kMinor;
  info->dwBuildNumber = kBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

// 5, 0 and 2195 (0x893) pack to 0x08930005.
DWORD GetVersion() { return kMajor | (kMinor << 8) | (kBuild << 16); }
