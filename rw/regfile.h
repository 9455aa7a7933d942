// Opening files of untrusted names: only regular files. A directory, a FIFO
// or a device is refused at once (a FIFO would block the open or the first
// read for ever, a directory fails its reads).
#pragma once

#include <streambuf>

// A descriptor of name opened with open(2) flags (O_CLOEXEC is added), or
// -1 with errno set (EISDIR for a directory, EINVAL for any other file
// that is not regular).
int RWOpenRegularFile(const char* name, int flags);

// A read-only stream buffer over a regular file; it never throws.
class RWRegularFileBuf : public std::streambuf {
 public:
  RWRegularFileBuf() = default;
  ~RWRegularFileBuf() override;
  RWRegularFileBuf(const RWRegularFileBuf&) = delete;
  RWRegularFileBuf& operator=(const RWRegularFileBuf&) = delete;

  // False (errno set) when name is no regular file that can be read.
  bool Open(const char* name);
  bool IsOpen() const { return fd_ >= 0; }

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  int fd_ = -1;
  off_type filePosition_ = 0;  // of the descriptor, past the buffered bytes
  char buffer_[1 << 16];
};
