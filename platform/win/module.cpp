/*
 * Turns Windows-style module names into shared objects inside one directory, loads them through
 * the dynamic linker and finds their functions by name or number. LoadLibraryA feeds LoadLibraryW,
 * which takes its path from Resolve and records the handle with a load count. FreeLibrary counts
 * the same entry down, and IsLoadedModule and ModuleLoadSerial read it. One mutex guards the
 * directory and another the handle table.
 */
#include "platform/win/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win/codepage.h"
#include "platform/win/modserial.h"

namespace zkwin {
namespace {

// Allocated on first use and not freed, so it still works for code that runs during static
// destruction.
std::mutex& DirectoryLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string& DirectoryValue() {
  static std::string* value = new std::string;
  return *value;
}

// Asks the dynamic linker which file holds this very function, then cuts the file name off its
// resolved path.
std::string DefaultDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DefaultDirectory), &info) && info.dli_fname) {
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved)) {
      std::string path(resolved);
      const size_t slash = path.rfind('/');
      // "/opt/app/host" gives "/opt/app"; a file directly under the root gives "/" rather than an
      // empty string.
      if (slash != std::string::npos) return path.substr(0, slash == 0 ? 1 : slash);
    }
  }
  return {};
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithDll(const std::string& name) {
  // Also keeps the subtraction below from wrapping for short names.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".dll";
}

// True when candidate, once resolved, lies inside the resolved directory.
bool InsideDirectory(const std::string& directory, const std::string& candidate,
                     std::string& resolvedOut) {
  // Both paths are resolved first, so ".." parts and symbolic links are followed before the
  // comparison. realpath fails for a file that does not exist, which ends the attempt here.
  char dir[PATH_MAX], file[PATH_MAX];
  if (!realpath(directory.c_str(), dir)) return false;
  if (!realpath(candidate.c_str(), file)) return false;
  std::string prefix(dir);
  // The closing slash makes the match end at a whole component: without it "/opt/mod" would also
  // accept "/opt/modules/a.so".
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string resolved(file);
  if (resolved.compare(0, prefix.size(), prefix) != 0) return false;
  if (!IsRegularFile(resolved)) return false;
  resolvedOut = resolved;
  return true;
}

}  // namespace

// The directory is stored as given. Setting an empty one brings the default back at the next
// ModuleDirectoryTo.
void SetModuleDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> guard(DirectoryLock());
  DirectoryValue() = directory;
}

namespace {

// Copies text into out when it fits; answers its length.
size_t CopyOut(const std::string& text, char* out, size_t room) {
  // When the room is too small nothing is written; the larger answer tells FillText to call again
  // with that much room.
  if (text.size() <= room) std::memcpy(out, text.data(), text.size());
  return text.size();
}

bool Resolve(std::u16string_view name, std::string& path);

}  // namespace

size_t ModuleDirectoryTo(char* out, size_t room) {
  std::lock_guard<std::mutex> guard(DirectoryLock());
  // The default is worked out on first need and then kept; if that fails the value stays empty and
  // is tried again on the next call.
  if (DirectoryValue().empty()) DirectoryValue() = DefaultDirectory();
  return CopyOut(DirectoryValue(), out, room);
}

size_t ResolvedModulePathTo(std::u16string_view name, char* out, size_t room) {
  std::string path;
  return Resolve(name, path) ? CopyOut(path, out, room) : kNoText;
}

namespace {

bool Resolve(std::u16string_view name, std::string& path) {
  path.clear();
  // An embedded zero would end the path early in the C library, so the file opened would not be
  // the one named.
  if (name.empty() || name.find(u'\0') != std::u16string_view::npos) return false;
  std::string text = Utf16ToUtf8(name);
  if (text.empty()) return false;
  std::replace(text.begin(), text.end(), '\\', '/');
  // Takes the directory lock inside, so Resolve must not be called while that lock is held.
  const std::string directory = GetModuleDirectory();
  if (directory.empty()) return false;

  // "C:/..." style paths name a place on another system: keep the file name only
  // when the rest would not resolve here.
  std::string candidate;
  // An absolute path is taken as it stands; InsideDirectory below decides whether it is
  // acceptable.
  if (text[0] == '/') {
    candidate = text;
  } else if (text.size() > 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
             text[1] == ':') {
    // "C:\drv\zk.dll" has become "C:/drv/zk.dll" and leaves "zk.dll"; "C:zk.dll" has no slash, so
    // only the two drive characters are dropped.
    const size_t slash = text.rfind('/');
    candidate = directory + "/" + (slash == std::string::npos ? text.substr(2)
                                                             : text.substr(slash + 1));
  } else {
    candidate = directory + "/" + text;
  }

  std::string resolved;
  if (InsideDirectory(directory, candidate, resolved)) {
    path = resolved;
    return true;
  }
  // Reached only when the name as given found no file. The candidate contains a slash in each
  // branch above, so the rfind below succeeds.
  if (EndsWithDll(candidate)) {
    const std::string stem = candidate.substr(0, candidate.size() - 4);
    const size_t slash = stem.rfind('/');
    std::string base = stem.substr(slash + 1);
    std::string lower = base;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string dir = stem.substr(0, slash);
    // For "/m/ZKAddon.dll" the order is "/m/ZKAddon.so", "/m/libzkaddon.so", "/m/zkaddon.so",
    // "/m/libZKAddon.so". The first that exists inside the directory wins, and each passes the
    // same containment check as the original name.
    for (const std::string& alt :
         {stem + ".so", dir + "/lib" + lower + ".so", dir + "/" + lower + ".so", dir + "/lib" + base + ".so"}) {
      if (InsideDirectory(directory, alt, resolved)) {
        path = resolved;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

namespace {
// The handles LoadLibraryW gave out, with their load counts: a handle is
// followed only while it is loaded.
std::mutex& LoadedLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// Load count and load serial of each handle given out.
struct LoadedModule {
  int count = 0;
  uint64_t serial = 0;
};
std::map<HMODULE, LoadedModule>& Loaded() {
  static auto* loaded = new std::map<HMODULE, LoadedModule>;
  return *loaded;
}
// Guarded by LoadedLock. It is incremented before use, so the first serial is 1 and 0 stays free
// to mean "not loaded".
uint64_t g_nextSerial = 0;
}  // namespace

bool IsLoadedModule(HMODULE module) {
  std::lock_guard<std::mutex> lock(LoadedLock());
  return module && Loaded().count(module) != 0;
}

uint64_t ModuleLoadSerial(HMODULE module) {
  std::lock_guard<std::mutex> lock(LoadedLock());
  auto it = Loaded().find(module);
  return it == Loaded().end() ? 0 : it->second.serial;
}

}  // namespace zkwin

HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name) return nullptr;
  std::string path;
  if (!zkwin::ResolveModulePath(std::u16string(name), path)) return nullptr;
  // RTLD_NOW makes a module with unresolved functions fail here instead of at its first call;
  // RTLD_LOCAL keeps its symbols from satisfying those of modules loaded later.
  HMODULE module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module) {
    std::lock_guard<std::mutex> lock(zkwin::LoadedLock());
    // dlopen answers the same handle for an object already loaded. A first load creates the entry
    // and gives it a serial; a second raises the count to 2 and keeps the serial. After two frees
    // the entry is gone, and the next load gets a new serial.
    zkwin::LoadedModule& loaded = zkwin::Loaded()[module];
    if (loaded.count++ == 0) loaded.serial = ++zkwin::g_nextSerial;
  }
  return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) return nullptr;
  const auto number = reinterpret_cast<uintptr_t>(name);
  // Here the pointer's value is itself the number, so it must not be read as a string.
  if (number < 0x10000) {
    // An ordinal: the module's own table names it.
    const auto* table = static_cast<const ZkOrdinalExport*>(dlsym(module, kOrdinalTableName));
    // A module without the table gives null and skips the loop. The entry's name is then looked up
    // like any other symbol.
    for (size_t i = 0; table && i < 0x10000 && table[i].ordinal != 0; ++i) {
      if (table[i].ordinal == number && table[i].name) {
        return reinterpret_cast<FARPROC>(dlsym(module, table[i].name));
      }
    }
    return nullptr;
  }
  if (void* found = dlsym(module, name)) return reinterpret_cast<FARPROC>(found);
  // A call-decorated name ("_Proc@16"): ELF names carry no decoration, so
  // the module exports it bare, with or without the leading underscore.
  const std::string decorated(name);
  const size_t at = decorated.rfind('@');
  // The '@' needs text before it and only digits after it. "_Proc@16" passes with at = 5.
  if (at == std::string::npos || at == 0 || at + 1 == decorated.size() ||
      decorated.find_first_not_of("0123456789", at + 1) != std::string::npos) {
    return nullptr;
  }
  if (void* found = dlsym(module, decorated.substr(0, at).c_str())) return reinterpret_cast<FARPROC>(found);
  // "_Proc" was tried just above; what remains is "Proc", four characters from index 1. With at =
  // 1 nothing would be left after the underscore.
  if (decorated[0] != '_' || at == 1) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(module, decorated.substr(1, at - 1).c_str()));
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) return FALSE;
  {
    // The lock is released before dlclose, which can run the module's termination code; that code
    // may call functions here that take the same lock.
    std::lock_guard<std::mutex> lock(zkwin::LoadedLock());
    auto it = zkwin::Loaded().find(module);
    if (it != zkwin::Loaded().end() && --it->second.count == 0) zkwin::Loaded().erase(it);
  }
  return dlclose(module) == 0 ? TRUE : FALSE;
}

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name) return nullptr;
  const std::u16string wide = zkwin::Utf8ToUtf16(name);
  return LoadLibraryW(wide.c_str());
}

namespace {

std::string ModulePath(HMODULE module) {
  if (!module) {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  }
  // Only handles in the table reach dlinfo; another gives an empty path, which the callers answer
  // with 0.
  if (!zkwin::IsLoadedModule(module)) return {};
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  const std::string path = ModulePath(module);
  if (path.empty() || !buffer || size == 0) return 0;
  // One place is kept for the terminator: "/m/a.so" with size 5 copies "/m/a" and answers 4. Size
  // 0 was refused above, as size - 1 would wrap.
  const size_t n = std::min<size_t>(path.size(), size - 1);
  path.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  const std::u16string path = zkwin::Utf8ToUtf16(ModulePath(module));
  if (path.empty() || !buffer || size == 0) return 0;
  // Counts UTF-16 units, not the bytes of the UTF-8 path.
  const size_t n = std::min<size_t>(path.size(), size - 1);
  path.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}
