// Test entry point: library errors never end a test process. Errors that a
// test does not expect fail the running test; ScopedErrorCapture collects the
// ones a test provokes on purpose.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/errors.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("ZK_TEST_DATA", ZK_DEFAULT_TEST_DATA, 0);
  setenv("ZK_TEST_MODULES", ZK_DEFAULT_TEST_MODULES, 0);
  setenv("ZK_DRIVER_DIR", ZK_DEFAULT_DRIVER_DIR, 0);
  zktest::InstallTestErrorHandler();
  return RUN_ALL_TESTS();
}
