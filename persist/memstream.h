// Byte streams over memory blocks that stay the caller's: the holders, the
// codecs and the device mode read and write settings through them.
//
// The output stream writes into a fixed block: a byte beyond its size is
// refused (the stream goes bad) and nothing is allocated. Seeking to the end
// of the output gives the block's size, which the zlib codec takes as the
// room it may fill.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>

class GMemoryInBuffer : public std::streambuf {
 public:
  GMemoryInBuffer(const void* data, size_t length);

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  std::streamsize showmanyc() override;

 private:
  char* begin_;
  size_t length_;
};

class GMemoryOutBuffer : public std::streambuf {
 public:
  GMemoryOutBuffer(void* buffer, size_t size);

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  // overflow stays the base's: a full block refuses the byte.

 private:
  char* begin_;
  size_t size_;
};

class GMemoryInStream : public std::istream {
 public:
  GMemoryInStream(const void* data, size_t length);

 private:
  GMemoryInBuffer buffer_;
};

class GMemoryOutStream : public std::ostream {
 public:
  GMemoryOutStream(void* buffer, size_t size);

 private:
  GMemoryOutBuffer buffer_;
};
