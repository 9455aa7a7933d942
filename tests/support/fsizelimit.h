// Stands in for a full disk: while it lives, no file of this process grows
// past the given size (RLIMIT_FSIZE). A write past it fails; a write across
// it is cut short at the limit.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace zktest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  struct rlimit before_ {};
  void (*handler_)(int) = SIG_DFL;
  bool ok_ = false;
};

}  // namespace zktest
