// A mini installer for the tests: records how it was started and stopped.
#include <cstddef>

#include "zkminstctl.h"

namespace {

// Exports a start and a stop entry that both store their arguments through Keep in one control
// block, which ZkMiniInstaller hands out. The block therefore shows the latest call of either
// kind, and only the two counters tell which entry was called.
ZkMiniInstallerControl g_control{};

void Keep(void* printer, const char16_t* name, uint32_t flag) {
  g_control.printer = printer;
  // A null name and an empty one both leave the stored name empty; this flag tells them apart.
  g_control.named = name != nullptr;
  std::size_t n = 0;
  if (name)
    for (; n + 1 < 64 && name[n]; ++n) g_control.name[n] = name[n];
  g_control.name[n] = 0;
  g_control.flag = flag;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZkMiniInstallerControl* ZkMiniInstaller() { return &g_control; }

__attribute__((visibility("default"))) int32_t InitializeMiniInstaller(void* printer, const char16_t* name,
                                                                       uint32_t flag) {
  ++g_control.initCalls;
  Keep(printer, name, flag);
  return g_control.initAnswer;
}

__attribute__((visibility("default"))) int32_t KillMiniInstaller(void* printer, const char16_t* name,
                                                                 uint32_t flag) {
  ++g_control.killCalls;
  Keep(printer, name, flag);
  return 0;
}

}
