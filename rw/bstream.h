// Native binary streams: typed values over a std::streambuf with fixed widths
// (char 1, short 2, int / long / float 4, double 8), least significant byte
// first whatever the host; a string is its 4-byte length and its characters.
// No header, separators or padding.
//
// The streams never own, free or flush the buffer they are given. Failures
// are state bits only: a short write sets fail, a short read end and fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <streambuf>

#include "rw/vstream.h"

class RWBinaryOutStream : public RWOutStream {
 public:
  explicit RWBinaryOutStream(std::ostream& stream);
  explicit RWBinaryOutStream(std::streambuf* buffer);
  ~RWBinaryOutStream() override = default;
  RWBinaryOutStream(const RWBinaryOutStream&) = delete;
  RWBinaryOutStream& operator=(const RWBinaryOutStream&) = delete;

  RWOutStream& WriteString(const char* characters, uint32_t n) override;
  RWOutStream& WriteUShort(uint16_t value) override;
  RWOutStream& WriteShort(int16_t value) override;
  RWOutStream& WriteULong(uint32_t value) override;
  RWOutStream& WriteLong(int32_t value) override;
  RWOutStream& WriteUInt(uint32_t value) override;
  RWOutStream& WriteInt(int32_t value) override;
  RWOutStream& WriteFloat(float value) override;
  RWOutStream& WriteDouble(double value) override;
  RWOutStream& WriteUChar(unsigned char value) override;
  RWOutStream& WriteChar(char value) override;
  RWOutStream& WriteCString(const char* text) override;
  RWOutStream& FlushOutput() override;
  RWOutStream& WriteDoubles(const double* values, size_t n) override;
  RWOutStream& WriteFloats(const float* values, size_t n) override;
  RWOutStream& WriteULongs(const uint32_t* values, size_t n) override;
  RWOutStream& WriteLongs(const int32_t* values, size_t n) override;
  RWOutStream& WriteUInts(const uint32_t* values, size_t n) override;
  RWOutStream& WriteInts(const int32_t* values, size_t n) override;
  RWOutStream& WriteUShorts(const uint16_t* values, size_t n) override;
  RWOutStream& WriteShorts(const int16_t* values, size_t n) override;
  RWOutStream& WriteUChars(const unsigned char* values, size_t n) override;
  RWOutStream& WriteRawUChar(unsigned char value) override;
  RWOutStream& WriteChars(const char* values, size_t n) override;
  RWOutStream& WriteRawChar(char value) override;

 protected:
  std::streambuf* Buffer() const { return buffer_; }
  // Puts all n bytes, letting the buffer flush between rounds; a short
  // transfer sets fail.
  bool PutBytes(const void* bytes, size_t n);
  // Puts one byte; a failed put sets fail.
  void PutByte(unsigned char byte);
  template <typename T>
  void PutValues(const T* values, size_t n);

  // Order of multi-byte values: false least significant byte first.
  bool big_ = false;

 private:
  std::streambuf* buffer_;
};

class RWBinaryInStream : public RWInStream {
 public:
  explicit RWBinaryInStream(std::istream& stream);
  explicit RWBinaryInStream(std::streambuf* buffer);
  ~RWBinaryInStream() override = default;
  RWBinaryInStream(const RWBinaryInStream&) = delete;
  RWBinaryInStream& operator=(const RWBinaryInStream&) = delete;

  RWInStream& ReadULongs(uint32_t* values, size_t n) override;
  RWInStream& ReadUInts(uint32_t* values, size_t n) override;
  RWInStream& ReadUShorts(uint16_t* values, size_t n) override;
  RWInStream& ReadUChars(unsigned char* values, size_t n) override;
  RWInStream& ReadShorts(int16_t* values, size_t n) override;
  RWInStream& ReadLongs(int32_t* values, size_t n) override;
  RWInStream& ReadInts(int32_t* values, size_t n) override;
  RWInStream& ReadFloats(float* values, size_t n) override;
  RWInStream& ReadDoubles(double* values, size_t n) override;
  RWInStream& ReadChars(char* values, size_t n) override;
  RWInStream& ReadRawUChar(unsigned char& value) override;
  RWInStream& ReadRawChar(char& value) override;
  int ReadRawByte() override;
  RWInStream& ReadString(char* buffer, uint32_t size) override;
  RWInStream& ReadULong(uint32_t& value) override;
  RWInStream& ReadUInt(uint32_t& value) override;
  RWInStream& ReadUShort(uint16_t& value) override;
  RWInStream& ReadUChar(unsigned char& value) override;
  RWInStream& ReadShort(int16_t& value) override;
  RWInStream& ReadLong(int32_t& value) override;
  RWInStream& ReadInt(int32_t& value) override;
  RWInStream& ReadFloat(float& value) override;
  RWInStream& ReadDouble(double& value) override;
  RWInStream& ReadChar(char& value) override;

 protected:
  std::streambuf* Buffer() const { return buffer_; }
  // Gets up to n bytes, letting the buffer refill between rounds; answers
  // how many arrived.
  size_t GetBytes(void* bytes, size_t n);
  // Gets all n bytes; when fewer arrive, zeroes the rest and sets end and fail.
  bool GetAll(void* bytes, size_t n);
  // Gets one byte, or -1 at the end of the data (which sets end and fail).
  int GetByte();
  // Skips up to n bytes; answers how many were skipped.
  uint64_t SkipBytes(uint64_t n);
  // Reads n integers whose writer width is width bytes (converting to the
  // width of T, see below).
  template <typename T>
  void GetIntegers(T* values, size_t n, uint32_t width);
  template <typename T>
  void GetReals(T* values, size_t n);
  // The text of a string whose length n has been read.
  void ReadStringText(char* buffer, uint32_t size, uint32_t n);

  // Layout of the data: byte order (false least significant byte first) and
  // the writer's widths of short, int and long.
  bool big_ = false;
  uint32_t shortSize_ = 2;
  uint32_t intSize_ = 4;
  uint32_t longSize_ = 4;

 private:
  std::streambuf* buffer_;
};

// Writer widths may exceed the reader's by at most this many bytes.
constexpr uint32_t kRWMaxExtraWidth = 16;
