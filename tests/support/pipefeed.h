// Feeds bytes through a named pipe from a thread of its own: a file whose
// size cannot be told, for readers that must not trust a stored length.
#pragma once

#include <string>
#include <thread>

namespace zktest {

class PipeFeed {
 public:
  PipeFeed(std::string path, std::string bytes);
  ~PipeFeed();
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;
  bool Ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
  std::thread writer_;
};

}  // namespace zktest
