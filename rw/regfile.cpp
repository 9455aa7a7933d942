/*
 * Opens a name and checks the resulting descriptor, not the name, so the file cannot be exchanged
 * between the check and the use. The stream buffer reads such a file in blocks of up to 65536
 * bytes: underflow refills the buffer, and a seek empties it so that the next read starts from the
 * new position.
 */
#include "rw/regfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

int RWOpenRegularFile(const char* name, int flags) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  // Not blocking, so that a FIFO without a writer does not hold the open.
  const int fd = ::open(name, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    // Saved first, because close may change errno.
    const int why = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = why;
    return -1;
  }
  // The flag was only needed for the open; reads then run in the ordinary blocking mode.
  const int status = ::fcntl(fd, F_GETFL);
  if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    const int why = errno;
    ::close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

RWRegularFileBuf::~RWRegularFileBuf() {
  if (fd_ >= 0) ::close(fd_);
}

bool RWRegularFileBuf::Open(const char* name) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = RWOpenRegularFile(name, O_RDONLY);
  filePosition_ = 0;
  setg(buffer_, buffer_, buffer_);
  return fd_ >= 0;
}

RWRegularFileBuf::int_type RWRegularFileBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd_ < 0) return traits_type::eof();
  ssize_t got;
  do {
    got = ::read(fd_, buffer_, sizeof buffer_);
  } while (got < 0 && errno == EINTR);
  // A read error ends the data just as the end of the file does.
  if (got <= 0) return traits_type::eof();
  filePosition_ += got;
  setg(buffer_, buffer_, buffer_ + got);
  return traits_type::to_int_type(*gptr());
}

RWRegularFileBuf::pos_type RWRegularFileBuf::seekoff(off_type offset, std::ios_base::seekdir way,
                                                     std::ios_base::openmode which) {
  const pos_type failed(off_type(-1));
  if (fd_ < 0 || !(which & std::ios_base::in)) return failed;
  // The descriptor is ahead of the reader by the unread bytes: after one full block with 100 bytes
  // consumed, 65536 - 65436 = 100.
  const off_type here = filePosition_ - (egptr() - gptr());
  // A plain position query keeps the buffer.
  if (way == std::ios_base::cur && offset == 0) return pos_type(here);
  off_type base = 0;
  if (way == std::ios_base::cur) {
    base = here;
  } else if (way == std::ios_base::end) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failed;
    base = st.st_size;
  }
  // Tested before adding, since a signed sum past INT64_MAX is undefined.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return failed;
  const off_type target = base + offset;
  if (::lseek(fd_, target, SEEK_SET) != target) return failed;
  filePosition_ = target;
  setg(buffer_, buffer_, buffer_);
  return pos_type(target);
}

RWRegularFileBuf::pos_type RWRegularFileBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}
