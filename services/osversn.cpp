/*
 * Works out a platform code, version and build by asking the system in up to three ways, each used
 * only when the one before gave no code: the plain GetVersionExW record, a record of twice the
 * length, and GetVersion. Codes 9 and 13 are provisional whichever way they came: Query reads the
 * product options from the registry and lets ProductCode replace them. The members are set
 * together at the end, so a failed Query leaves them as they were.
 */
#include "services/osversn.h"

#include <cstring>
#include <vector>

#include "platform/spooler/registry.h"
#include "platform/win/winver.h"
#include "rw/wstring.h"

namespace {

// The code from the first query, 0 when it gives none.
uint32_t CodeOf(const OSVERSIONINFOW& info) {
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      return 4;
    case VER_PLATFORM_WIN32_WINDOWS:
      if (info.dwMajorVersion < 4) return 0;
      // Minor 0 and 20 give 6; of the others, 10 gives 7 and 90 gives 8.
      if (info.dwMinorVersion == 0 || info.dwMinorVersion == 20) return 6;
      return info.dwMinorVersion < 20 ? 7 : 8;
    case VER_PLATFORM_WIN32_NT:
      if (info.dwMajorVersion == 4) return 9;
      // Query refines 13 by the product options, but keeps 14 as it is.
      if (info.dwMajorVersion == 5) return info.dwBuildNumber == 2195 ? 13 : 14;
      return 0;
    default:
      return 0;
  }
}

// Reads the product options; false when the key or the type cannot be read.
bool ReadProductOptions(bool& typeIsWinnt, bool& hasSuite) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0,
                    KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  // 128 bytes, the last unit kept 0 so that an unterminated value ends here.
  char16_t type[64] = {};
  DWORD size = sizeof type - sizeof(char16_t);
  DWORD kind = 0;
  const bool read = RegQueryValueExW(key, u"ProductType", nullptr, &kind,
                                     reinterpret_cast<LPBYTE>(type), &size) == ERROR_SUCCESS;
  if (read) {
    typeIsWinnt = RWWString(type).Compare(u"Winnt", true) == 0;
    DWORD suiteSize = 0;
    // Only the presence of the value counts, so no buffer is passed and its contents are not read.
    hasSuite = RegQueryValueExW(key, u"ProductSuite", nullptr, nullptr, nullptr, &suiteSize) ==
               ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return read;
}

}  // namespace

uint32_t GOSVersionInfo::ProductCode(bool typeIsWinnt, bool hasSuite) {
  if (!typeIsWinnt) return 10;
  return hasSuite ? 13 : 9;
}

uint32_t GOSVersionInfo::SecondQueryCode(uint32_t platformId, uint32_t major) {
  switch (platformId) {
    case VER_PLATFORM_WIN32s:
      return 4;
    case VER_PLATFORM_WIN32_WINDOWS:
      return 5;
    case VER_PLATFORM_WIN32_NT:
      return major == 4 ? 9 : major == 5 ? 13 : 0;
    default:
      return 0;
  }
}

int32_t GOSVersionInfo::Query() {
  uint32_t platform = 0, version = 0, build = 0;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // The longer record of the second query: twice the first.
  struct {
    OSVERSIONINFOW info;
    uint8_t more[sizeof(OSVERSIONINFOW)];
  } longer{};
  static_assert(sizeof longer == 552, "the second query's record");
  longer.info.dwOSVersionInfoSize = sizeof longer;
  if (GetVersionExW(&info) && (platform = CodeOf(info)) != 0) {
    // Version 5.1 is kept as 0x50001. The build is cut to 16 bits because the 9x family repeats
    // the version in the upper half.
    version = info.dwMajorVersion << 16 | info.dwMinorVersion;
    build = info.dwBuildNumber & 0xFFFF;
  } else if (GetVersionExW(&longer.info) &&
             (platform = SecondQueryCode(longer.info.dwPlatformId, longer.info.dwMajorVersion)) != 0) {
    version = longer.info.dwMajorVersion << 16 | longer.info.dwMinorVersion;
    build = longer.info.dwBuildNumber & 0xFFFF;
  } else {
    // NT 6.1, for example, gets 0 from both record queries and arrives here, where it becomes 13
    // with version 0x60001.
    const DWORD v = GetVersion();
    const uint32_t major = v & 0xFF, minor = (v >> 8) & 0xFF;
    version = major << 16 | minor;
    build = 0;
    // The top bit is clear on the NT family and set on the other systems.
    if (v & 0x80000000u) {
      platform = major == 3 ? 4 : 5;
    } else {
      platform = major == 4 ? 9 : 13;
    }
  }
  if (platform == 9 || platform == 13) {
    bool typeIsWinnt = false, hasSuite = false;
    // Without readable product options there is no final code, so the whole query fails.
    if (!ReadProductOptions(typeIsWinnt, hasSuite)) return 0;
    platform = ProductCode(typeIsWinnt, hasSuite);
  }
  platform_ = platform;
  version_ = version;
  build_ = build;
  return 1;
}

int32_t GOSVersionInfo::IsSameAs(const GOSVersionInfo& other) const {
  return version_ == other.version_ && build_ == other.build_ && platform_ == other.platform_;
}

int32_t GOSVersionInfo::GetFamily() const {
  switch (platform_) {
    case 1:
      return 1;
    case 2:
    case 3:
    case 4:
      return 2;
    case 5:
      return 3;
    case 9:
    case 10:
    case 11:
    case 13:
      return 4;
    case 12:
      return 6;
    default:
      return 0;
  }
}
