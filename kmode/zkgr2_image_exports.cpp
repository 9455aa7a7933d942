// The kernel-mode library's module loading: a driver's add-on is a system
// image the engine loads below the printer drivers' folder, enabled with a
// cookie and disabled with it. Compiled into libZKGR2.so alone, where it
// takes the place of the module services' loader (persist/dynlib.cpp).
#include <cstdint>
#include <string>

#include "persist/dynlib.h"
#include "platform/kernel/kernel.h"

namespace {

using EnableAddon = uint32_t (*)(uint32_t);
using DisableAddon = void (*)(uint32_t);

constexpr char16_t kImageFolder[] = u"spool\\drivers\\w32x86\\2\\";

}  // namespace

namespace zkdynlib {

HMODULE LoadModule(const RWWString& path, uint32_t& cookie) {
  cookie = 0;
  std::u16string name(kImageFolder);
  name += path.View();
  HANDLE image = EngLoadImage(name.data());
  if (!image) return nullptr;
  char enable[] = "EnableAddon";
  const auto enableAddon = reinterpret_cast<EnableAddon>(EngFindImageProcAddress(image, enable));
  cookie = enableAddon ? enableAddon(0) : 0;
  if (cookie == 0) {
    EngUnloadImage(image);
    return nullptr;
  }
  return image;
}

void UnloadModule(HMODULE module, uint32_t cookie) {
  char disable[] = "DisableAddon";
  if (const auto disableAddon = reinterpret_cast<DisableAddon>(EngFindImageProcAddress(module, disable)))
    disableAddon(cookie);
  EngUnloadImage(module);
}

FARPROC FindModuleProcedure(HMODULE module, const char* name) {
  std::string copy(name);
  return reinterpret_cast<FARPROC>(EngFindImageProcAddress(module, copy.data()));
}

}  // namespace zkdynlib
