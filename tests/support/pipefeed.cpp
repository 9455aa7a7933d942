/*
 * Makes a named pipe and has a thread write the bytes into it; opening it for writing blocks until
 * a reader opens the other end.
 */
#include "support/pipefeed.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

namespace zktest {

PipeFeed::PipeFeed(std::string path, std::string bytes) : path_(std::move(path)) {
  ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
  if (!ok_) return;
  writer_ = std::thread([this, bytes] {
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  });
}

PipeFeed::~PipeFeed() {
  if (writer_.joinable()) writer_.join();
}

}  // namespace zktest
