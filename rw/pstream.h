// Portable text streams: numbers in decimal, one per line; characters and
// strings in an escaped form that survives white-space skipping and line
// breaks, wrapped at 80 columns.
//
// The text does not depend on the process locale: numbers are written and
// parsed as in the "C" locale, and only the printable ASCII characters
// (33..126) stand for themselves; every other byte is escaped as \xhh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <streambuf>

#include "rw/vstream.h"

class RWTextOutStream : public RWOutStream {
 public:
  explicit RWTextOutStream(std::ostream& stream);
  explicit RWTextOutStream(std::streambuf* buffer);
  ~RWTextOutStream() override = default;
  RWTextOutStream(const RWTextOutStream&) = delete;
  RWTextOutStream& operator=(const RWTextOutStream&) = delete;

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

  // Writes each character in escaped form through the column wrapping.
  void WriteEscaped(const char* characters, size_t n);

 private:
  class Block;
  template <typename T>
  void PutNumbers(const T* values, size_t n);
  bool PutText(const char* text, size_t n);

  std::streambuf* buffer_;
  // Characters put by the character and string operations since the last
  // line break they inserted.
  uint32_t column_ = 0;
};

class RWTextInStream : public RWInStream {
 public:
  explicit RWTextInStream(std::istream& stream);
  explicit RWTextInStream(std::streambuf* buffer);
  ~RWTextInStream() override = default;
  RWTextInStream(const RWTextInStream&) = delete;
  RWTextInStream& operator=(const RWTextInStream&) = delete;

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

  // Reads one character in escaped form, skipping line breaks before it;
  // answers 0..255, or -1 at the end of the data.
  int ReadEscaped();

 protected:
  // Puts got back and reports that expected was due; the stream fails.
  void SyntaxError(const char* expected, int got);

 private:
  // False (and fail) when the stream is not good: formatted input stops.
  bool Ready();
  int Peek();
  int Bump();
  // Skips white space; answers the next character (not consumed) or -1.
  int SkipSpace();
  // The character that an escape starting with c stands for; -1 at the end.
  int Unescape(int c);
  // Consumes the rest of a string up to its closing quote.
  void SkipStringRest(int c);
  template <typename T>
  bool GetNumber(T& value);
  template <typename T, typename Wire>
  void GetNumbers(T* values, size_t n);
  // A number that stands for one char: from -128 to 255 (signed) or 0 to
  // 255 (unsigned).
  template <typename Wire>
  bool GetSmall(char& value);

  std::streambuf* buffer_;
};
