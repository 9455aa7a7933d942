#include "rw/bfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

char* CopyName(const char* name) {
  const size_t n = std::strlen(name);
  char* copy = new char[n + 1];
  std::memcpy(copy, name, n + 1);
  return copy;
}

}  // namespace

// A file held in memory: its bytes, the blocks changed since the last
// WriteOut, the position and the two indicators.
struct RWBinaryFile::Image {
  static constexpr size_t kBlock = 4096;
  // Offsets of the managed files are 32-bit; nothing larger is held.
  static constexpr size_t kMaxSize = size_t{1} << 31;
  std::vector<unsigned char> bytes;
  std::vector<bool> dirty;
  size_t position = 0;
  bool eof = false;
  bool error = false;

  void Mark(size_t from, size_t to) {
    const size_t last = (to - 1) / kBlock;
    if (dirty.size() <= last) dirty.resize(last + 1, false);
    for (size_t b = from / kBlock; b <= last; ++b) dirty[b] = true;
  }
};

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

RWBinaryFile::RWBinaryFile(int fd, const char* name, bool inMemory)
    : name_(CopyName(name ? name : "")), mode_{"rb+"}, file_(nullptr), adopted_(true) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) std::strcpy(mode_, "rb");
  file_ = ::fdopen(fd, mode_);
  if (!file_) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return;
  }
  if (!inMemory) return;
  auto image = std::make_unique<Image>();
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= Image::kMaxSize;
  if (ok) image->bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (ok && done < image->bytes.size()) {
    const ssize_t got = ::pread(fd, image->bytes.data() + done, image->bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = false;
      if (got == 0) errno = EIO;
      break;
    }
    done += static_cast<size_t>(got);
  }
  if (!ok) {
    const int reason = errno;
    std::fclose(file_);
    file_ = nullptr;
    errno = reason;
    return;
  }
  image_ = std::move(image);
}

RWBinaryFile::~RWBinaryFile() {
  if (image_) WriteOut();
  if (file_) std::fclose(file_);
  delete[] name_;
}

void RWBinaryFile::ForgetChanges() {
  if (image_) image_->dirty.clear();
}

const unsigned char* RWBinaryFile::HeldBytes() const { return image_ ? image_->bytes.data() : nullptr; }
size_t RWBinaryFile::HeldSize() const { return image_ ? image_->bytes.size() : 0; }

bool RWBinaryFile::FileExists() const {
  if (!adopted_) return ::access(name_, F_OK) == 0;
  // An adopted file is known by its descriptor only.
  struct stat st;
  return file_ && ::fstat(::fileno(file_), &st) == 0 && st.st_nlink > 0;
}
long RWBinaryFile::Position() const {
  if (image_) return static_cast<long>(image_->position);
  return file_ ? std::ftell(file_) : -1;
}
bool RWBinaryFile::MoveTo(long offset) {
  if (image_ && file_ && offset >= 0) {
    image_->position = static_cast<size_t>(offset);
    image_->eof = false;
    return true;
  }
  return file_ && offset >= 0 && std::fseek(file_, offset, SEEK_SET) == 0;
}
bool RWBinaryFile::MoveToEnd() {
  if (image_ && file_) {
    image_->position = image_->bytes.size();
    image_->eof = false;
    return true;
  }
  return file_ && std::fseek(file_, 0, SEEK_END) == 0;
}
bool RWBinaryFile::FlushBuffers() {
  if (image_) return file_ && !image_->error;
  return file_ && std::fflush(file_) == 0;
}

bool RWBinaryFile::WriteOut() {
  if (!image_) return FlushBuffers();
  if (!file_ || image_->error) return false;
  const int fd = ::fileno(file_);
  Image& image = *image_;
  const size_t blocks = image.dirty.size();
  for (size_t b = 0; b < blocks;) {
    if (!image.dirty[b]) {
      ++b;
      continue;
    }
    size_t e = b;
    while (e < blocks && image.dirty[e]) ++e;
    const size_t from = b * Image::kBlock;
    const size_t to = std::min(e * Image::kBlock, image.bytes.size());
    for (size_t done = from; done < to;) {
      const ssize_t put = ::pwrite(fd, image.bytes.data() + done, to - done, static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (put == 0) errno = EIO;
        image.error = true;
        return false;
      }
      done += static_cast<size_t>(put);
    }
    b = e;
  }
  image.dirty.clear();
  return true;
}

bool RWBinaryFile::AtEnd() const {
  if (image_) return image_->eof;
  return file_ && std::feof(file_) != 0;
}
bool RWBinaryFile::HasError() const {
  if (image_) return !file_ || image_->error;
  return !file_ || std::ferror(file_) != 0;
}
void RWBinaryFile::ResetIndicators() {
  if (image_) {
    image_->eof = false;
    image_->error = false;
  }
  if (file_) std::clearerr(file_);
}

long long RWBinaryFile::FileSize() const {
  if (!file_) return -1;
  if (image_) return static_cast<long long>(image_->bytes.size());
  std::fflush(file_);
  struct stat st;
  if (::fstat(::fileno(file_), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool RWBinaryFile::IsZeroLength() const { return FileSize() == 0; }

bool RWBinaryFile::Recreate() {
  if (!file_) return false;
  if (adopted_) {
    // Known by its descriptor only: emptied in place.
    if (std::fflush(file_) != 0 || ::ftruncate(::fileno(file_), 0) != 0) return false;
    std::rewind(file_);
    std::strcpy(mode_, "wb+");
    if (image_) *image_ = Image();
    return true;
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return false;
  if (std::remove(name_) != 0) return false;
  std::strcpy(mode_, "wb+");
  file_ = std::fopen(name_, "wb+");
  return file_ != nullptr;
}

size_t RWBinaryFile::ReadSome(void* bytes, size_t n) {
  if (!file_) return 0;
  if (!image_) return std::fread(bytes, 1, n, file_);
  Image& image = *image_;
  const size_t left = image.position < image.bytes.size() ? image.bytes.size() - image.position : 0;
  const size_t k = std::min(n, left);
  if (k > 0) std::memcpy(bytes, image.bytes.data() + image.position, k);
  image.position += k;
  if (k < n) image.eof = true;
  return k;
}

bool RWBinaryFile::ReadBytes(void* bytes, size_t n) {
  if (!file_) return false;
  if (n == 0) return true;
  return ReadSome(bytes, n) == n;
}

bool RWBinaryFile::WriteBytes(const void* bytes, size_t n) {
  if (!file_) return false;
  if (n == 0) return true;
  if (!image_) return std::fwrite(bytes, 1, n, file_) == n;
  Image& image = *image_;
  if (image.position > Image::kMaxSize || n > Image::kMaxSize - image.position) {
    image.error = true;
    errno = EFBIG;
    return false;
  }
  const size_t end = image.position + n;
  if (end > image.bytes.size()) image.bytes.resize(end, 0);
  std::memcpy(image.bytes.data() + image.position, bytes, n);
  image.Mark(image.position, end);
  image.position = end;
  return true;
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
    const size_t got = ReadSome(block, k * 2);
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
