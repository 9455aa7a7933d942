#include "support/fsizelimit.h"

namespace zktest {

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  // The signal would end the process; the failed write is what is wanted.
  handler_ = std::signal(SIGXFSZ, SIG_IGN);
  if (getrlimit(RLIMIT_FSIZE, &before_) != 0) return;
  struct rlimit limit = before_;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (ok_) setrlimit(RLIMIT_FSIZE, &before_);
  std::signal(SIGXFSZ, handler_);
}

}  // namespace zktest
