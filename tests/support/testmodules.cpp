/*
 * Swaps the process-wide module directory for the tests' own, and puts back the one saved at
 * construction.
 */
#include "support/testmodules.h"

#include <cstdlib>

namespace zktest {

TestModuleDirectory::TestModuleDirectory() : saved_(zkwin::GetModuleDirectory()) {
  const char* directory = std::getenv("ZK_TEST_MODULES");
  zkwin::SetModuleDirectory(directory ? directory : "");
}

TestModuleDirectory::~TestModuleDirectory() { zkwin::SetModuleDirectory(saved_); }

}  // namespace zktest
