#include "rw/bfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

char* CopyName(const char* name) {
  const size_t n = std::strlen(name);
  char* copy = new char[n + 1];
  std::memcpy(copy, name, n + 1);
  return copy;
}

}  // namespace

RWBinaryFile::RWBinaryFile(const char* name, const char* mode)
    : name_(CopyName(name ? name : "")), mode_{}, file_(nullptr) {
  auto open = [this](const char* m) {
    std::strncpy(mode_, m, sizeof mode_ - 1);
    mode_[sizeof mode_ - 1] = '\0';
    file_ = std::fopen(name_, m);
  };
  if (mode) {
    open(mode);
  } else {
    open("rb+");
    if (!file_) open("wb+");
  }
}

RWBinaryFile::~RWBinaryFile() {
  if (file_) std::fclose(file_);
  delete[] name_;
}

bool RWBinaryFile::FileExists() const { return ::access(name_, F_OK) == 0; }
long RWBinaryFile::Position() const { return file_ ? std::ftell(file_) : -1; }
bool RWBinaryFile::MoveTo(long offset) {
  return file_ && offset >= 0 && std::fseek(file_, offset, SEEK_SET) == 0;
}
bool RWBinaryFile::MoveToEnd() { return file_ && std::fseek(file_, 0, SEEK_END) == 0; }
bool RWBinaryFile::FlushBuffers() { return file_ && std::fflush(file_) == 0; }
bool RWBinaryFile::AtEnd() const { return file_ && std::feof(file_) != 0; }
bool RWBinaryFile::HasError() const { return !file_ || std::ferror(file_) != 0; }
void RWBinaryFile::ResetIndicators() {
  if (file_) std::clearerr(file_);
}

long long RWBinaryFile::FileSize() const {
  if (!file_) return -1;
  std::fflush(file_);
  struct stat st;
  if (::fstat(::fileno(file_), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool RWBinaryFile::IsZeroLength() const { return FileSize() == 0; }

bool RWBinaryFile::Recreate() {
  if (!file_) return false;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return false;
  if (std::remove(name_) != 0) return false;
  std::strcpy(mode_, "wb+");
  file_ = std::fopen(name_, "wb+");
  return file_ != nullptr;
}

bool RWBinaryFile::ReadBytes(void* bytes, size_t n) {
  if (!file_) return false;
  if (n == 0) return true;
  return std::fread(bytes, 1, n, file_) == n;
}

bool RWBinaryFile::WriteBytes(const void* bytes, size_t n) {
  if (!file_) return false;
  if (n == 0) return true;
  return std::fwrite(bytes, 1, n, file_) == n;
}

bool RWBinaryFile::Read16(uint16_t* value) {
  unsigned char b[2] = {0, 0};
  const bool ok = ReadBytes(b, 2);
  *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return ok;
}

bool RWBinaryFile::Write16(uint16_t value) {
  const unsigned char b[2] = {static_cast<unsigned char>(value),
                              static_cast<unsigned char>(value >> 8)};
  return WriteBytes(b, 2);
}

bool RWBinaryFile::Read32(uint32_t* value) {
  unsigned char b[4] = {0, 0, 0, 0};
  const bool ok = ReadBytes(b, 4);
  *value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return ok;
}

bool RWBinaryFile::Write32(uint32_t value) {
  const unsigned char b[4] = {static_cast<unsigned char>(value),
                              static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 24)};
  return WriteBytes(b, 4);
}

bool RWBinaryFile::ReadChar(char* value) { return ReadBytes(value, 1); }
bool RWBinaryFile::ReadUChar(unsigned char* value) { return ReadBytes(value, 1); }
bool RWBinaryFile::ReadShort(int16_t* value) {
  uint16_t v;
  const bool ok = Read16(&v);
  *value = static_cast<int16_t>(v);
  return ok;
}
bool RWBinaryFile::ReadUShort(uint16_t* value) { return Read16(value); }
bool RWBinaryFile::ReadInt(int32_t* value) {
  uint32_t v;
  const bool ok = Read32(&v);
  *value = static_cast<int32_t>(v);
  return ok;
}
bool RWBinaryFile::ReadUInt(uint32_t* value) { return Read32(value); }
bool RWBinaryFile::ReadLong(int32_t* value) { return ReadInt(value); }
bool RWBinaryFile::ReadULong(uint32_t* value) { return Read32(value); }
bool RWBinaryFile::ReadFloat(float* value) {
  uint32_t v;
  const bool ok = Read32(&v);
  std::memcpy(value, &v, 4);
  return ok;
}
bool RWBinaryFile::ReadChars(char* values, size_t n) { return ReadBytes(values, n); }
bool RWBinaryFile::ReadShorts(uint16_t* values, size_t n) {
  // In blocks: one fread per block, converted from little-endian.
  unsigned char block[512];
  while (n > 0) {
    const size_t k = std::min(n, sizeof block / 2);
    const size_t got = file_ ? std::fread(block, 1, k * 2, file_) : 0;
    for (size_t i = 0; i < got / 2; ++i) {
      values[i] = static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    }
    if (got < k * 2) return false;
    values += k;
    n -= k;
  }
  return true;
}

bool RWBinaryFile::WriteChar(char value) { return WriteBytes(&value, 1); }
bool RWBinaryFile::WriteUChar(unsigned char value) { return WriteBytes(&value, 1); }
bool RWBinaryFile::WriteShort(int16_t value) { return Write16(static_cast<uint16_t>(value)); }
bool RWBinaryFile::WriteUShort(uint16_t value) { return Write16(value); }
bool RWBinaryFile::WriteInt(int32_t value) { return Write32(static_cast<uint32_t>(value)); }
bool RWBinaryFile::WriteUInt(uint32_t value) { return Write32(value); }
bool RWBinaryFile::WriteLong(int32_t value) { return Write32(static_cast<uint32_t>(value)); }
bool RWBinaryFile::WriteULong(uint32_t value) { return Write32(value); }
bool RWBinaryFile::WriteFloat(float value) {
  uint32_t v;
  std::memcpy(&v, &value, 4);
  return Write32(v);
}
bool RWBinaryFile::WriteChars(const char* values, size_t n) { return WriteBytes(values, n); }
bool RWBinaryFile::WriteShorts(const uint16_t* values, size_t n) {
  unsigned char block[512];
  while (n > 0) {
    const size_t k = std::min(n, sizeof block / 2);
    for (size_t i = 0; i < k; ++i) {
      block[2 * i] = static_cast<unsigned char>(values[i]);
      block[2 * i + 1] = static_cast<unsigned char>(values[i] >> 8);
    }
    if (!WriteBytes(block, k * 2)) return false;
    values += k;
    n -= k;
  }
  return true;
}
