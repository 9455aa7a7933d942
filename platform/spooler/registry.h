// The registry (HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER keys with typed
// values) and the win.ini profile sections, kept in the printer store.
// Key paths use '\' between their parts ('/' is accepted too) and compare
// without regard to ASCII case. Results are Windows error codes.
#pragma once

#include "platform/win/winerror.h"
#include "platform/win/winreg.h"
#include "platform/win/wintypes.h"

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Creates the key and every missing key above it; disposition (may be null)
// answers 1 when it was made, 2 when it existed.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM access, void* security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// With data null: the type and size only. A buffer shorter than the value:
// ERROR_MORE_DATA with the size needed. A null name is the key's default value.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
// Removes a key that has no sub-keys, with its values.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// win.ini profile: the number or text of an entry, or the default when the
// section or entry is absent (or the number does not parse).
UINT GetProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue);
// Copies at most size - 1 characters and a terminator; answers the number
// copied without the terminator.
DWORD GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer,
                        DWORD size);
// A null value removes the entry.
BOOL WriteProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value);
