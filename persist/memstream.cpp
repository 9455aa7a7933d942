/*
 * Lays standard stream buffers directly over a caller's block, so bytes move through the get and
 * put pointers without an intermediate copy. Seeks turn their origin into an absolute offset from
 * the block's start and rebuild those pointers from it. The stream classes own such a buffer and
 * attach it once it is constructed.
 */
#include "persist/memstream.h"

#include <climits>

GMemoryInBuffer::GMemoryInBuffer(const void* data, size_t length)
    : begin_(const_cast<char*>(static_cast<const char*>(data))), length_(data ? length : 0) {
  // The block is only read: putback of a different character fails
  // (pbackfail stays the base's) instead of writing into it.
  setg(begin_, begin_, begin_ + length_);
}

GMemoryInBuffer::pos_type GMemoryInBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  off_type base = 0;
  if (dir == std::ios_base::cur) base = gptr() - eback();
  else if (dir == std::ios_base::end) base = static_cast<off_type>(length_);
  // Subtracting off from the length keeps base + off from overflowing. With length 10 and base 8,
  // off 3 fails (8 > 7), while off 2 lands on the end, which is allowed.
  if ((off > 0 && base > static_cast<off_type>(length_) - off) || base + off < 0) {
    return pos_type(off_type(-1));
  }
  const off_type pos = base + off;
  setg(begin_, begin_ + pos, begin_ + length_);
  return pos_type(pos);
}

GMemoryInBuffer::pos_type GMemoryInBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

std::streamsize GMemoryInBuffer::showmanyc() {
  const std::streamsize left = egptr() - gptr();
  // -1 tells in_avail that no more bytes will come; 0 would mean unknown.
  return left > 0 ? left : -1;
}

GMemoryOutBuffer::GMemoryOutBuffer(void* buffer, size_t size)
    : begin_(static_cast<char*>(buffer)), size_(buffer ? size : 0) {
  setp(begin_, begin_ + size_);
}

GMemoryOutBuffer::pos_type GMemoryOutBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                     std::ios_base::openmode which) {
  if ((which & std::ios_base::out) == 0) return pos_type(off_type(-1));
  off_type base = 0;
  if (dir == std::ios_base::cur) base = pptr() - pbase();
  else if (dir == std::ios_base::end) base = static_cast<off_type>(size_);
  if ((off > 0 && base > static_cast<off_type>(size_) - off) || base + off < 0) {
    return pos_type(off_type(-1));
  }
  off_type pos = base + off;
  // setp returns pptr to the start, so the loop advances by the whole absolute position.
  setp(begin_, begin_ + size_);
  // pbump takes an int; a block may be larger.
  while (pos > 0) {
    const int step = pos > INT_MAX ? INT_MAX : static_cast<int>(pos);
    pbump(step);
    pos -= step;
  }
  return pos_type(base + off);
}

GMemoryOutBuffer::pos_type GMemoryOutBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

GMemoryInStream::GMemoryInStream(const void* data, size_t length)
    : std::istream(nullptr), buffer_(data, length) {
  // The base is constructed before buffer_, hence its null start; rdbuf attaches the buffer and
  // clears the badbit null had set.
  rdbuf(&buffer_);
}

GMemoryOutStream::GMemoryOutStream(void* buffer, size_t size)
    : std::ostream(nullptr), buffer_(buffer, size) {
  rdbuf(&buffer_);
}
