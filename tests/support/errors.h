#pragma once

#include <string>
#include <vector>

namespace zktest {

// Installs the handler used by every test program: it records the error
// text and returns, so the code under test goes on as it would under a
// handler that returns. Outside a ScopedErrorCapture it also fails the test.
void InstallTestErrorHandler();

// Records one error text (the handler's work).
void Record(const std::string& text);

// Collects the texts of the library errors raised while it lives.
class ScopedErrorCapture {
 public:
  ScopedErrorCapture();
  ~ScopedErrorCapture();
  ScopedErrorCapture(const ScopedErrorCapture&) = delete;
  ScopedErrorCapture& operator=(const ScopedErrorCapture&) = delete;
  const std::vector<std::string>& Messages() const { return messages_; }
  bool Empty() const { return messages_.empty(); }

 private:
  friend void Record(const std::string& text);
  std::vector<std::string> messages_;
  ScopedErrorCapture* previous_;
};

}  // namespace zktest
