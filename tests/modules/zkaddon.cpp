// An add-on peripheral module for the proxy tests. Its peripheral counts the
// commands it sees; the module counts what it made and what came back. It
// is built against the framework's headers and takes the framework's code
// from the program that loads it.
#include <cstdint>

#include "config/command.h"
#include "config/periph.h"

namespace {

int g_made = 0;
int g_released = 0;
int g_seen = 0;

class CountingAddOn : public GPeripheral {
 public:
  CountingAddOn() = default;
  CountingAddOn(const CountingAddOn& other) = default;
  RWCollectable* Clone() const override { return new CountingAddOn(*this); }
  uint32_t GetAlteredFeatures() override { return 0; }
  GCommand* ProcessCommand(GCommand* command) override {
    ++g_seen;
    return command;
  }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* _C_GENERIC_ADDON(void* const* args) {
  if (args[0] || args[1]) return nullptr;
  ++g_made;
  return static_cast<GPeripheral*>(new CountingAddOn);
}

__attribute__((visibility("default"))) void* _D_GENERIC_ADDON(void* const* args) {
  ++g_released;
  delete static_cast<GPeripheral*>(args[0]);
  return nullptr;
}

// Kind 2 makes nothing.
__attribute__((visibility("default"))) void* _C_PCL_ADDON(void* const*) { return nullptr; }

__attribute__((visibility("default"))) void* ZkAddOnCounts(void* const* args) {
  *static_cast<int*>(args[0]) = g_made;
  *static_cast<int*>(args[1]) = g_released;
  *static_cast<int*>(args[2]) = g_seen;
  return nullptr;
}

}
