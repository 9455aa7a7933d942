/*
 * Serves a document's bytes from one descriptor, letting its first bytes be looked at before they
 * are consumed. Peek gathers them in head_, and Read hands those out from at_ before it goes on to
 * the descriptor, so a pipe loses nothing to the look ahead. Rewound comes before any Read, since
 * a pipe's copy starts at at_, and it ends the object's use as a source.
 */
#include "documents/input.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zkdoc {

namespace {

// Up to size bytes as read answers them; a pipe handed over non-blocking
// whose writer has not written yet is waited on, as a blocking read would be.
long ReadSome(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(fd, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1L;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) return -1L;
  }
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure, or the loop could spin forever.
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

Input::~Input() {
  if (fd_ >= 0) close(fd_);
}

bool Input::Peek(size_t size) {
  while (head_.size() < size) {
    const size_t had = head_.size();
    head_.resize(size);
    const long got = ReadSome(fd_, head_.data() + had, size - had);
    // Cut back to what arrived: asked for 512 and given 100, head_ holds 100 and the next turn
    // asks for 412.
    head_.resize(had + static_cast<size_t>(got > 0 ? got : 0));
    if (got < 0) return false;
    if (got == 0) break;
  }
  return true;
}

long Input::Read(void* buffer, size_t size) {
  // A read stops at the end of head_ even when more was asked for, so a short count does not mean
  // the end.
  if (at_ < head_.size()) {
    const size_t n = std::min(size, head_.size() - at_);
    std::memcpy(buffer, head_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  return ReadSome(fd_, buffer, size);
}

bool Input::ReadAll(std::vector<uint8_t>& bytes, size_t limit, std::string* why) {
  bytes.clear();
  for (;;) {
    const size_t had = bytes.size();
    const size_t chunk = 1 << 16;
    bytes.resize(had + chunk);
    const long got = Read(bytes.data() + had, chunk);
    bytes.resize(had + static_cast<size_t>(got > 0 ? got : 0));
    if (got < 0) {
      if (why) *why = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    // Tested after the chunk is added: exactly limit bytes pass, and bytes may outgrow limit by up
    // to 65,536 before the refusal.
    if (bytes.size() > limit) {
      if (why) *why = "is larger than " + std::to_string(limit >> 20) + " MB, the most read for one";
      return false;
    }
  }
}

int Input::Rewound(std::string* why) {
  if (lseek(fd_, 0, SEEK_SET) == 0) {
    const int fd = fd_;
    // The caller owns the descriptor now; -1 keeps the destructor from closing it.
    fd_ = -1;
    return fd;
  }
  // A pipe: the document is kept in memory, as a file the reader can seek.
  const int copy = memfd_create("zkdoc", MFD_CLOEXEC);
  if (copy < 0) {
    if (why) *why = std::string("cannot be kept for reading: ") + std::strerror(errno);
    return -1;
  }
  char buffer[1 << 16];
  bool written = WriteAll(copy, head_.data() + at_, head_.size() - at_);
  at_ = head_.size();
  // written is tested first, so no read follows a failed write and errno still tells of that
  // write.
  for (long got; written && (got = ReadSome(fd_, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (why) *why = std::string("cannot be read: ") + std::strerror(errno);
      close(copy);
      return -1;
    }
    written = WriteAll(copy, reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(got));
  }
  if (!written || lseek(copy, 0, SEEK_SET) != 0) {
    if (why) *why = std::string("cannot be kept for reading: ") + std::strerror(errno);
    close(copy);
    return -1;
  }
  return copy;
}

}  // namespace zkdoc
