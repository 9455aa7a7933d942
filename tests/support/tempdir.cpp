/*
 * Makes the directory when constructed and deletes it when destroyed.
 */
#include "support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zktest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zktest-XXXXXX";
  // mkdtemp writes the final name over the X characters in pattern.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failure without throwing, as a destructor must not throw.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zktest
