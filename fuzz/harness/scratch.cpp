/*
 * Gives its owner a fresh temporary directory, removes on destruction the files whose paths File
 * handed out and then the directory, and reads and writes whole files in one call.
 */
#include "harness/scratch.h"

#include <unistd.h>

#include <cstdio>

namespace zkfuzz {

ScratchDir::ScratchDir(const char* name) {
  std::string pattern = std::string("/tmp/zkfuzz-") + name + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) __builtin_trap();
  dir_ = pattern;
}

ScratchDir::~ScratchDir() {
  // These go first, as rmdir takes only an empty directory.
  for (const std::string& f : files_) std::remove(f.c_str());
  ::rmdir(dir_.c_str());
}

std::string ScratchDir::File(const char* name) {
  files_.push_back(dir_ + "/" + name);
  return files_.back();
}

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) __builtin_trap();
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

void WriteWhole(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  // With size 0 the data is not touched and may be null; the file is still made, empty.
  if (size && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
}

}  // namespace zkfuzz
