#include "rw/bfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "rw/kmstdio.h"

namespace {

char* CopyName(const char* name) {
  const size_t n = std::strlen(name);
  char* copy = new char[n + 1];
  std::memcpy(copy, name, n + 1);
  return copy;
}

// The C runtime's buffered files, or in the kernel-mode library the kernel
// file layer's mapped files, whose stream stands where the FILE would.
#ifdef ZK_KERNEL_MODE

KMMapStream* StreamOf(FILE* file) { return reinterpret_cast<KMMapStream*>(file); }
FILE* RtOpen(const char* name, const char* mode) { return reinterpret_cast<FILE*>(KMStreamOpen(name, mode)); }
int RtClose(FILE* file) { return KMStreamClose(StreamOf(file)); }
size_t RtRead(void* bytes, size_t n, FILE* file) { return KMStreamRead(bytes, n, StreamOf(file)); }
size_t RtWrite(const void* bytes, size_t n, FILE* file) { return KMStreamWrite(bytes, n, StreamOf(file)); }
int RtSeek(FILE* file, long offset, int origin) { return KMStreamSeek(StreamOf(file), offset, origin); }
long RtTell(FILE* file) { return KMStreamTell(StreamOf(file)); }
int RtFlush(FILE*) { return 0; }  // a mapped file holds nothing back
bool RtAtEnd(FILE* file) { return KMStreamAtEnd(StreamOf(file)); }
bool RtFailed(FILE* file) { return KMStreamFailed(StreamOf(file)); }
void RtClearFlags(FILE* file) { KMStreamClearFlags(StreamOf(file)); }
long long RtLength(FILE* file) { return KMStreamLength(StreamOf(file)); }
int RtRemove(const char* name) { return KMStreamRemove(name); }
bool RtPresent(const char* name) { return KMStreamAccess(name, 0) == 0; }

#else

FILE* RtOpen(const char* name, const char* mode) { return std::fopen(name, mode); }
int RtClose(FILE* file) { return std::fclose(file); }
size_t RtRead(void* bytes, size_t n, FILE* file) { return std::fread(bytes, 1, n, file); }
size_t RtWrite(const void* bytes, size_t n, FILE* file) { return std::fwrite(bytes, 1, n, file); }
int RtSeek(FILE* file, long offset, int origin) { return std::fseek(file, offset, origin); }
long RtTell(FILE* file) { return std::ftell(file); }
int RtFlush(FILE* file) { return std::fflush(file); }
bool RtAtEnd(FILE* file) { return std::feof(file) != 0; }
bool RtFailed(FILE* file) { return std::ferror(file) != 0; }
void RtClearFlags(FILE* file) { std::clearerr(file); }
long long RtLength(FILE* file) {
  std::fflush(file);
  struct stat st;
  if (::fstat(::fileno(file), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}
int RtRemove(const char* name) { return std::remove(name); }
bool RtPresent(const char* name) { return ::access(name, F_OK) == 0; }

#endif

}  // namespace

RWBinaryFile::RWBinaryFile(const char* name, const char* mode)
    : name_(CopyName(name ? name : "")), mode_{}, file_(nullptr) {
  auto open = [this](const char* m) {
    std::strncpy(mode_, m, sizeof mode_ - 1);
    mode_[sizeof mode_ - 1] = '\0';
    file_ = RtOpen(name_, m);
  };
  if (mode) {
    open(mode);
  } else {
    open("rb+");
    if (!file_) open("wb+");
  }
}

RWBinaryFile::~RWBinaryFile() {
  if (file_) RtClose(file_);
  delete[] name_;
}

bool RWBinaryFile::FileExists() const { return RtPresent(name_); }
long RWBinaryFile::Position() const { return file_ ? RtTell(file_) : -1; }
bool RWBinaryFile::MoveTo(long offset) {
  return file_ && offset >= 0 && RtSeek(file_, offset, SEEK_SET) == 0;
}
bool RWBinaryFile::MoveToEnd() { return file_ && RtSeek(file_, 0, SEEK_END) == 0; }
bool RWBinaryFile::FlushBuffers() { return file_ && RtFlush(file_) == 0; }
bool RWBinaryFile::AtEnd() const { return file_ && RtAtEnd(file_); }
bool RWBinaryFile::HasError() const { return !file_ || RtFailed(file_); }
void RWBinaryFile::ResetIndicators() {
  if (file_) RtClearFlags(file_);
}

long long RWBinaryFile::FileSize() const { return file_ ? RtLength(file_) : -1; }

bool RWBinaryFile::IsZeroLength() const { return FileSize() == 0; }

bool RWBinaryFile::Recreate() {
  if (!file_) return false;
  const int closed = RtClose(file_);
  file_ = nullptr;
  if (closed != 0) return false;
  if (RtRemove(name_) != 0) return false;
  std::strcpy(mode_, "wb+");
  file_ = RtOpen(name_, "wb+");
  return file_ != nullptr;
}

bool RWBinaryFile::ReadBytes(void* bytes, size_t n) {
  if (!file_) return false;
  if (n == 0) return true;
  return RtRead(bytes, n, file_) == n;
}

int RWBinaryFile::Remove(const char* name) { return name ? RtRemove(name) : -1; }

size_t RWBinaryFile::ReadSome(void* bytes, size_t n) {
  if (!file_ || n == 0) return 0;
  return RtRead(bytes, n, file_);
}

bool RWBinaryFile::WriteBytes(const void* bytes, size_t n) {
  if (!file_) return false;
  if (n == 0) return true;
  return RtWrite(bytes, n, file_) == n;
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
    const size_t got = file_ ? RtRead(block, k * 2, file_) : 0;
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
