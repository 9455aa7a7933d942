// The modules of tests/modules: the module directory pointed at them while
// a test runs, and a module loaded by the test itself with the control
// block it exports (the test's own load keeps the block alive while the
// code under test loads and frees the module).
#pragma once

#include <string>

#include "platform/win/module.h"

namespace zktest {

class TestModuleDirectory {
 public:
  // The directory $ZK_TEST_MODULES names (set by the test programs).
  TestModuleDirectory();
  ~TestModuleDirectory();
  TestModuleDirectory(const TestModuleDirectory&) = delete;
  TestModuleDirectory& operator=(const TestModuleDirectory&) = delete;

 private:
  std::string saved_;
};

// Loads module and calls its export, a function answering a Control*; null
// (and no handle) when either is missing.
template <class Control>
Control* LoadControlBlock(const char16_t* module, const char* exportName, HMODULE& handle) {
  handle = LoadLibraryW(module);
  using Fn = Control* (*)();
  auto fn = handle ? reinterpret_cast<Fn>(GetProcAddress(handle, exportName)) : nullptr;
  if (!fn && handle) {
    FreeLibrary(handle);
    handle = nullptr;
  }
  return fn ? fn() : nullptr;
}

}  // namespace zktest
