/*
 * Converts between bytes and hex text, reads and writes little-endian 32-bit fields inside
 * strings, and moves whole files to and from strings.
 */
#include "support/bytes.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zktest {

std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // Digits are taken in pairs, so a single one left at the end throws.
    if (!p[1]) throw std::invalid_argument("odd hex text");
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

std::string HexDump(const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  // Room for a space, two digits and the closing zero.
  char cell[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(cell, sizeof cell, i ? " %02x" : "%02x", p[i]);
    out += cell;
  }
  return out;
}

int32_t Get32(const std::string& bytes, size_t at) {
  // Read as unsigned, so that a byte such as ff counts as 255 and does not spread its sign over
  // the higher bytes. The caller makes sure that four bytes exist from at on.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void Put32(std::string* bytes, size_t at, int32_t value) {
  for (size_t i = 0; i < 4; ++i) {
    (*bytes)[at + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  if (in) all << in.rdbuf();
  return all.str();
}

std::string BuildTree() {
  // Drops the program's name and its directory: /b/tests/prog gives /b.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the answer, so that a failure in writing out buffered bytes counts too.
  return static_cast<bool>(out.flush());
}

}  // namespace zktest
