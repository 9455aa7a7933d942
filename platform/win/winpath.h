// File paths. The framework builds paths with the separator the operating-
// system services answer, '/' here; every service that takes a path also
// accepts the Windows separator '\', which it turns into '/'.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/win/hosttext.h"
#include "platform/win/wintypes.h"

namespace zkwin {

constexpr char16_t kPathSeparator = u'/';

// The UTF-8 path for the C library written into out (at most room bytes);
// answers its whole length, 0 for a text that does not convert.
size_t NativePathTo(std::u16string_view path, char* out, size_t room);

// The UTF-8 path for the C library: separators made '/'. Empty for a text
// that does not convert.
inline std::string NativePath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

inline std::string NativePath(std::u16string_view path) {
  std::string out;
  FillText(out, [path](char* to, size_t room) { return NativePathTo(path, to, room); });
  return out;
}

}  // namespace zkwin

// Copies a regular file (both names through NativePath) onto newName,
// which is replaced unless failIfExists; written beside it first and
// renamed, so that a reader never sees half a file. FALSE with the last
// error on failure.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists);
