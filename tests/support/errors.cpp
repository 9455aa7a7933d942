/*
 * Sends each library error to the calling thread's innermost capture, or fails the test if there
 * is none.
 */
#include "support/errors.h"

#include <gtest/gtest.h>

#include "rw/rwerr.h"

namespace zktest {
namespace {
thread_local ScopedErrorCapture* t_capture = nullptr;

void TestHandler(const RWError& error) { Record(error.Text()); }
}  // namespace

void Record(const std::string& text) {
  if (t_capture) {
    t_capture->messages_.push_back(text);
  } else {
    ADD_FAILURE() << "unexpected library error: " << text;
  }
}

void InstallTestErrorHandler() { RWSetErrorHandler(&TestHandler); }

// Each capture remembers the one it replaces, so nested captures must end in reverse order.
ScopedErrorCapture::ScopedErrorCapture() : previous_(t_capture) { t_capture = this; }
ScopedErrorCapture::~ScopedErrorCapture() { t_capture = previous_; }

}  // namespace zktest
