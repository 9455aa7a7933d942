// Files mapped as modules, and the file path of a module.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kfiles.h"
#include "platform/win/codepage.h"

namespace {

// A mapped file; its address is the handle callers hold. It owns the descriptor and the mapping
// until EngFreeModule. An empty file has a null view and size 0.
struct Module {
  int fd = -1;
  void* view = nullptr;
  size_t size = 0;
  std::u16string name;
};

// The lock guards both the set and the counts.
struct Modules {
  std::mutex lock;
  std::set<Module*> live;
  std::map<std::u16string, uint64_t> loadsBySuffix;
};

// Never destroyed, so calls made while the process exits still find it.
Modules& Table() {
  static Modules* modules = new Modules;
  return *modules;
}

// Maps the open file whole; null (the descriptor closed) when it cannot be.
HANDLE MapOpenFile(int fd, bool writable, const WCHAR* name) {
  struct stat st {};
  if (fd < 0) return nullptr;
  // Only regular files are taken, and only sizes that EngMapModule can report in a ULONG.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFu) {
    ::close(fd);
    return nullptr;
  }
  auto* module = new Module;
  module->fd = fd;
  module->size = static_cast<size_t>(st.st_size);
  module->name = name;
  // mmap refuses a length of 0, so an empty file becomes a module without a view.
  if (module->size) {
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    // Shared, so that what is written to a writable view reaches the file.
    void* view = ::mmap(nullptr, module->size, protection, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
      ::close(fd);
      delete module;
      return nullptr;
    }
    module->view = view;
  }
  std::lock_guard<std::mutex> guard(Table().lock);
  Table().live.insert(module);
  return module;
}

// Every load is counted by the suffix of its name, for the tests' record.
void CountLoad(std::u16string_view name) {
  const size_t dot = name.find_last_of(u'.');
  const size_t cut = name.find_last_of(u"\\/");
  std::u16string suffix;
  // A dot in a directory name is no suffix: "a.b\font" counts under the empty one, "a.b\Font.TTF"
  // under ".ttf".
  if (dot != std::u16string_view::npos && (cut == std::u16string_view::npos || dot > cut)) {
    suffix = name.substr(dot);
    for (char16_t& c : suffix)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  std::lock_guard<std::mutex> guard(Table().lock);
  ++Table().loadsBySuffix[suffix];
}

// The live module a handle names, or null (table locked by the caller).
Module* Live(HANDLE handle) {
  // The handle is only compared by address, never dereferenced, until it is found in the set.
  auto* module = static_cast<Module*>(handle);
  return Table().live.count(module) ? module : nullptr;
}

bool CopyPath(const std::u16string& text, WCHAR (*path)[MAX_PATH + 1]) {
  // A path too long for the buffer with its terminator is refused, not cut.
  if (!path || text.empty() || text.size() > MAX_PATH) return FALSE;
  std::memcpy(*path, text.data(), text.size() * 2);
  (*path)[text.size()] = 0;
  return TRUE;
}

}  // namespace

HANDLE EngLoadModule(LPWSTR name) {
  if (!name) return nullptr;
  const std::u16string_view text(name);
  // Counted before the file is opened, so failed loads count too.
  CountLoad(text);
  return MapOpenFile(zkkernel::OpenKernelFile(text, O_RDONLY, 0), false, name);
}

HANDLE EngLoadModuleForWrite(LPWSTR name, ULONG size) {
  if (!name) return nullptr;
  const std::u16string_view text(name);
  CountLoad(text);
  const int fd = zkkernel::OpenKernelFile(text, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The length is set before mapping, since MapOpenFile maps what fstat reports; size 0 keeps the
  // file's present length.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    ::close(fd);
    return nullptr;
  }
  return MapOpenFile(fd, true, name);
}

PVOID EngMapModule(HANDLE handle, ULONG* size) {
  std::lock_guard<std::mutex> guard(Table().lock);
  Module* module = Live(handle);
  // An unknown handle and an empty file look the same here: null and size 0.
  if (size) *size = module ? static_cast<ULONG>(module->size) : 0;
  return module ? module->view : nullptr;
}

void EngFreeModule(HANDLE handle) {
  Module* module = nullptr;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    module = Live(handle);
    if (!module) return;
    // Taken out of the set under the lock, so a second call with the handle finds nothing; the
    // unmapping can then run unlocked.
    Table().live.erase(module);
  }
  if (module->view) ::munmap(module->view, module->size);
  ::close(module->fd);
  delete module;
}

BOOL EngGetFilePath(HANDLE handle, WCHAR (*path)[MAX_PATH + 1]) {
  {
    // The lock is held through the copy, as EngFreeModule could otherwise delete the name
    // meanwhile.
    std::lock_guard<std::mutex> guard(Table().lock);
    if (Module* module = Live(handle)) return CopyPath(module->name, path);
  }
  // Any other handle is taken as an address inside a loaded library or the program.
  Dl_info info{};
  if (!handle || !::dladdr(handle, &info) || !info.dli_fname) return FALSE;
  if (info.dli_fname[0] == '/') return CopyPath(zkwin::Utf8ToUtf16(info.dli_fname), path);
  // The program itself is named as it was started; the system knows its
  // whole path.
  char self[4096];
  // readlink writes no terminator, so the string is built from the length n.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return FALSE;
  return CopyPath(zkwin::Utf8ToUtf16(std::string(self, static_cast<size_t>(n))), path);
}

uint64_t zkkernel::ModuleLoads(const std::u16string& suffix) {
  std::lock_guard<std::mutex> guard(Table().lock);
  // The suffix is matched as stored, in lower case with its dot; find adds no entry for an unknown
  // one.
  const auto it = Table().loadsBySuffix.find(suffix);
  return it == Table().loadsBySuffix.end() ? 0 : it->second;
}
