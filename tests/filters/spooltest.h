// Helpers of the spooling tests: a private spool directory per test and the
// small objects the stores hold.
#pragma once

#include <memory>
#include <string>

#include "filters/spool.h"
#include "rw/cstring.h"

namespace zktest {

// A registered spool directory that lives for one test.
class SpoolDir {
 public:
  SpoolDir() : dir_(std::make_unique<GSpoolDirectory>("/tmp")) {}
  const std::string& Path() const { return dir_->Path(); }
  std::string File(const char* name) const { return Path() + "/" + name; }
  RWCString Name(const char* name) const { return RWCString(File(name).c_str()); }

 private:
  std::unique_ptr<GSpoolDirectory> dir_;
};

bool FileExists(const std::string& path);

}  // namespace zktest
