#include "platform/win/winpath.h"

#include <algorithm>

#include "platform/win/codepage.h"

namespace zkwin {

std::string NativePath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string NativePath(std::u16string_view path) {
  if (path.empty()) return {};
  const std::string utf8 = Utf16ToUtf8(path);
  return utf8.empty() ? std::string() : NativePath(std::string_view(utf8));
}

}  // namespace zkwin
