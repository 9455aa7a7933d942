// A module for the loader tests: exported procedures of the two calling
// forms the framework uses (an argument block, two 32-bit arguments).
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) void* ZkTestSum(void* const* args) {
  const intptr_t a = reinterpret_cast<intptr_t>(args[0]);
  const intptr_t b = reinterpret_cast<intptr_t>(args[1]);
  return reinterpret_cast<void*>(a + b);
}

__attribute__((visibility("default"))) uint16_t ZkTestPair(uint32_t a, uint32_t b) {
  return static_cast<uint16_t>(a * 16 + b);
}

}
