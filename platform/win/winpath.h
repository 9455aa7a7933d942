// File paths. The framework builds paths with the separator the operating-
// system services answer, '/' here; every service that takes a path also
// accepts the Windows separator '\', which it turns into '/'.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/wintypes.h"

namespace zkwin {

constexpr char16_t kPathSeparator = u'/';

// The UTF-8 path for the C library: separators made '/'. Empty for a text
// that does not convert.
std::string NativePath(std::u16string_view path);
std::string NativePath(std::string_view path);

}  // namespace zkwin

// Copies a regular file (both names through NativePath) onto newName,
// which is replaced unless failIfExists; written beside it first and
// renamed, so that a reader never sees half a file. FALSE with the last
// error on failure.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists);
