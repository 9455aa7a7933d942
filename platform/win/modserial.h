// Which load of a module a handle stands for: a number that changes each
// time LoadLibraryW gives the handle out first after it was freed (the
// system may hand the same address to another module later); 0 when the
// handle is not loaded. What is kept per module handle checks it.
#pragma once

#include <cstdint>

#include "platform/win/wintypes.h"

namespace zkwin {
uint64_t ModuleLoadSerial(HMODULE module);
}  // namespace zkwin
