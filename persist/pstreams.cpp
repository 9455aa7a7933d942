/*
 * Joins a byte stream (memory, file or one handed in) with a typed reader or writer for the chosen
 * format, and converts strings between narrow and wide text. Each constructor settles bytes_
 * before MakeTyped, because the typed stream is built over it. A file that cannot be opened shows
 * as the fail bit on the byte stream, while an unknown format leaves typed_ null. The object owns
 * both streams.
 */
#include "persist/pstreams.h"

#include <fstream>
#include <string>

#include "persist/memstream.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/pstream.h"
#include "rw/regfile.h"

namespace {

// Order argument of the endian writer: the host's own byte order.
constexpr int kHostOrder = 2;

// The file system's form of a file name (UTF-8, not the ANSI code page);
// empty when it cannot name a file: a NUL inside the name would open the
// file named by its first part instead.
std::string FileName(const RWWString& wide) {
  std::string name = wide.ToUtf8();
  if (name.find('\0') != std::string::npos) return std::string();
  return name;
}

// A byte stream over a regular file only.
class RegularFileStream : public std::istream {
 public:
  // The base is built before buffer_ exists, so it starts without a buffer; rdbuf then attaches
  // the buffer and clears the bad state the null one caused.
  RegularFileStream() : std::istream(nullptr) { rdbuf(&buffer_); }
  bool Open(const char* name) { return buffer_.Open(name); }

 private:
  RWRegularFileBuf buffer_;
};

}  // namespace

GPersistentInputStream::GPersistentInputStream(const void* data, size_t length, int32_t format)
    : bytes_(new GMemoryInStream(data, length)), typed_(nullptr) {
  MakeTyped(format);
}

GPersistentInputStream::GPersistentInputStream(const RWWString& fileName, int32_t format)
    : bytes_(nullptr), typed_(nullptr) {
  auto* file = new RegularFileStream;
  bytes_ = file;
  const std::string name = FileName(fileName);
  if (name.empty() || !file->Open(name.c_str())) file->setstate(std::ios_base::failbit);
  MakeTyped(format);
}

// Takes ownership of bytes: the destructor deletes it. Null is replaced by an empty memory stream
// in the failed state, so MakeTyped and Position have a stream to work on.
GPersistentInputStream::GPersistentInputStream(std::istream* bytes, int32_t format)
    : bytes_(bytes), typed_(nullptr) {
  if (!bytes_) {
    bytes_ = new GMemoryInStream(nullptr, 0);
    bytes_->setstate(std::ios_base::failbit);
  }
  MakeTyped(format);
}

// typed_ was built over *bytes_, so it goes first. Deleting a null typed_ does nothing.
GPersistentInputStream::~GPersistentInputStream() {
  delete typed_;
  delete bytes_;
}

void GPersistentInputStream::MakeTyped(int32_t format) {
  switch (format) {
    case kTextStreamFormat:
      typed_ = new RWTextInStream(*bytes_);
      break;
    case kBinaryStreamFormat:
      typed_ = new RWBinaryInStream(*bytes_);
      break;
    case kEndianStreamFormat:
      typed_ = new RWEndianInStream(*bytes_);
      break;
    default:
      typed_ = nullptr;
      break;
  }
}

// Asks the buffer rather than tellg, which answers -1 once the stream has failed.
int64_t GPersistentInputStream::Position() {
  return static_cast<int64_t>(bytes_->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

GPersistentOutputStream::GPersistentOutputStream(void* buffer, size_t size, int32_t format)
    : bytes_(new GMemoryOutStream(buffer, size)), typed_(nullptr) {
  MakeTyped(format);
}

GPersistentOutputStream::GPersistentOutputStream(const RWWString& fileName, int32_t format)
    : bytes_(nullptr), typed_(nullptr) {
  auto* file = new std::ofstream;
  bytes_ = file;
  const std::string name = FileName(fileName);
  // Truncation drops the old contents; binary mode keeps newline bytes from being translated.
  if (!name.empty()) file->open(name, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
  // Covers the empty name, where open was never called and no failure is recorded yet.
  if (!file->is_open()) file->setstate(std::ios_base::failbit);
  MakeTyped(format);
}

GPersistentOutputStream::GPersistentOutputStream(std::ostream* bytes, int32_t format)
    : bytes_(bytes), typed_(nullptr) {
  if (!bytes_) {
    bytes_ = new GMemoryOutStream(nullptr, 0);
    bytes_->setstate(std::ios_base::failbit);
  }
  MakeTyped(format);
}

GPersistentOutputStream::~GPersistentOutputStream() {
  delete typed_;
  delete bytes_;
}

void GPersistentOutputStream::MakeTyped(int32_t format) {
  switch (format) {
    case kTextStreamFormat:
      typed_ = new RWTextOutStream(*bytes_);
      break;
    case kBinaryStreamFormat:
      typed_ = new RWBinaryOutStream(*bytes_);
      break;
    case kEndianStreamFormat:
      typed_ = new RWEndianOutStream(*bytes_, kHostOrder);
      break;
    default:
      typed_ = nullptr;
      break;
  }
}

int64_t GPersistentOutputStream::Position() {
  return static_cast<int64_t>(bytes_->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::out));
}

// Works on the buffer, so a set fail bit does not block the move. Writes after a move back replace
// the bytes there.
void GPersistentOutputStream::SetPosition(int64_t position) {
  bytes_->rdbuf()->pubseekpos(static_cast<std::streamoff>(position), std::ios_base::out);
}

int ConvertToWide(const RWCString& narrow, RWWString& wide) {
  wide = RWWString::FromMultibyte(narrow.Data());
  return 1;
}

// Pure ASCII text takes the direct way, and other text goes through the multibyte conversion; both
// answer 1.
int ConvertToNarrow(const RWWString& wide, RWCString& narrow) {
  narrow = wide.IsAscii() ? wide.ToAscii() : wide.ToMultibyte();
  return 1;
}
