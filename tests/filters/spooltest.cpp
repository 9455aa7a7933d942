#include "spooltest.h"

#include <unistd.h>

namespace zktest {

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace zktest
