// Test entry point: library errors never end a test process. Errors that a
// test does not expect fail the running test; ScopedErrorCapture collects the
// ones a test provokes on purpose.
#include <gtest/gtest.h>

#include "support/errors.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zktest::InstallTestErrorHandler();
  return RUN_ALL_TESTS();
}
