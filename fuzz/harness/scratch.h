// Scratch files of a fuzz body: a directory of the process's own under /tmp,
// removed with its files when the body's static holder ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zkfuzz {

class ScratchDir {
 public:
  // /tmp/zkfuzz-<name>-XXXXXX; traps when it cannot be made.
  explicit ScratchDir(const char* name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of a file in the directory, removed with it.
  std::string File(const char* name);

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// The whole file, and a file made of bytes; both trap on a failure.
std::string ReadWhole(const std::string& path);
void WriteWhole(const std::string& path, const void* data, size_t size);

}  // namespace zkfuzz
