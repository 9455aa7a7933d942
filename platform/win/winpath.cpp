/*
 * Converts UTF-16 paths to UTF-8 with '/' separators and copies files through a partial file that
 * is renamed at the end.
 */
#include "platform/win/winpath.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/codepage.h"
#include "platform/win/winerror.h"

namespace zkwin {

size_t NativePathTo(std::u16string_view path, char* out, size_t room) {
  if (path.empty()) return 0;
  const std::string utf8 = Utf16ToUtf8(path);
  // Replacing byte by byte cannot damage a character, since UTF-8 uses no ASCII byte inside a
  // longer sequence.
  if (utf8.size() <= room) std::replace_copy(utf8.begin(), utf8.end(), out, '\\', '/');
  return utf8.size();
}

}  // namespace zkwin

BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists) {
  if (!existing || !newName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string from = zkwin::NativePath(std::u16string_view(existing));
  const std::string to = zkwin::NativePath(std::u16string_view(newName));
  struct stat st {};
  if (from.empty() || to.empty() || stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (failIfExists && access(to.c_str(), F_OK) == 0) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  // In the same directory as the target, so the rename replaces it in one step.
  const std::string partial = to + ".copying";
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    char block[16384];
    while (in && out) {
      // The last read is short and ends the loop, but its bytes still count: 20000 bytes are
      // written as 16384 and 3616.
      in.read(block, sizeof block);
      if (in.gcount() > 0) out.write(block, in.gcount());
    }
    // Reaching the end sets the fail bit, so only bad() marks a read error. The flush brings out
    // late write errors before the rename.
    if (in.bad() || !out || !out.flush()) {
      out.close();
      std::remove(partial.c_str());
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (std::rename(partial.c_str(), to.c_str()) != 0) {
    std::remove(partial.c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
