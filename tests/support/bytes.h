// Byte builders, hex texts and file helpers shared by the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zktest {

// "0a 1b ff" (spaces optional) as bytes.
std::vector<uint8_t> Hex(const char* text);
// Bytes as "0a 1b ff", for failure messages.
std::string HexDump(const void* bytes, size_t n);
inline std::string HexDump(const std::string& bytes) { return HexDump(bytes.data(), bytes.size()); }

// Little-endian 32-bit fields in a byte string.
int32_t Get32(const std::string& bytes, size_t at);
void Put32(std::string* bytes, size_t at, int32_t value);

// A whole file as bytes ("" when it cannot be read), and back.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);

// The build tree the test program runs from (its programs, libraries and
// data sit below it).
std::string BuildTree();

}  // namespace zktest
