// Module loading: our stand-in for LoadLibraryW / GetProcAddress /
// FreeLibrary. Modules load only from the driver's own module directory:
// a relative name is taken inside it, an absolute path must lie inside it,
// and nothing is ever handed to the system's library search by bare name.
// A Windows module name ("ZKADDON.DLL") also finds the shared object built
// for it here ("ZKADDON.so", "libzkaddon.so", "libZKADDON.so").
#pragma once

#include <string>
#include <string_view>

#include "platform/win/hosttext.h"
#include "platform/win/wintypes.h"

using FARPROC = void (*)();  // generic: callers cast to the real type

namespace zkwin {

// The directory modules are loaded from (UTF-8). Empty until set; the
// default is the directory of the program or library holding this code.
// The directory is handed out by filling the caller's room (see
// hosttext.h): ModuleDirectoryTo answers its whole length.
void SetModuleDirectory(const std::string& directory);
size_t ModuleDirectoryTo(char* out, size_t room);
inline std::string GetModuleDirectory() {
  std::string directory;
  FillText(directory, &ModuleDirectoryTo);
  return directory;
}

// Resolves a module name against the module directory. Answers false (and
// no path) for a name that is empty, names a place outside the directory,
// or finds no file. ResolvedModulePathTo fills the caller's room: the whole
// length, or kNoText.
size_t ResolvedModulePathTo(std::u16string_view name, char* out, size_t room);
inline bool ResolveModulePath(std::u16string_view name, std::string& path) {
  return FillText(path, [name](char* to, size_t room) { return ResolvedModulePathTo(name, to, room); });
}

// Whether a handle is one LoadLibraryW gave out and FreeLibrary has not
// taken back as often.
bool IsLoadedModule(HMODULE module);

}  // namespace zkwin

// A module's exports by ordinal: ELF has none, so a module that exports
// functions by number gives the table "zk_ordinals" (ending with a zero
// ordinal), which GetProcAddress reads for a name below 0x10000.
struct ZkOrdinalExport {
  uint32_t ordinal;
  const char* name;
};
constexpr const char* kOrdinalTableName = "zk_ordinals";

HMODULE LoadLibraryW(LPCWSTR name);
// name: an exported name, a call-decorated one ("_Proc@16", found as
// "_Proc" or "Proc"), or an ordinal (a value below 0x10000).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
HMODULE LoadLibraryA(LPCSTR name);
// The full path of the module (null: the program), as much as fits with its
// terminator; the length copied, 0 when the module is unknown.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
