// Typed stream interfaces. Persistable classes write their contents once
// against RWOutStream / RWInStream and work with every format: native binary,
// endian binary and portable text.
//
// Wire widths: char 1, short 2, int/long 4, float 4, double 8. The "long"
// operations carry 32-bit values (long is 64-bit on this host, never on the wire).
#pragma once

#include <cstddef>
#include <cstdint>

// State bits of a typed stream. Each typed stream keeps its own state word:
// it never reads or changes the state of a standard stream it was made from.
enum RWStreamBits : int {
  RW_GOOD = 0,
  RW_EOF = 1,
  RW_FAIL = 2,
  RW_BAD = 4,
};

class RWStreamState {
 public:
  virtual ~RWStreamState() = default;
  virtual bool AtEnd() const { return (State() & RW_EOF) != 0; }
  virtual bool HasFailed() const { return (State() & (RW_FAIL | RW_BAD)) != 0; }
  virtual bool IsBad() const { return (State() & RW_BAD) != 0; }
  virtual bool IsGood() const { return State() == RW_GOOD; }
  virtual int State() const { return state_; }
  // Replaces the bits; add one with SetState(State() | bit).
  virtual void SetState(int bits) { state_ = bits; }
  void AddState(int bits) { SetState(State() | bits); }

 protected:
  RWStreamState() = default;

 private:
  int state_ = RW_GOOD;
};

class RWInStream : public virtual RWStreamState {
 public:
  virtual RWInStream& ReadULongs(uint32_t* values, size_t n) = 0;
  virtual RWInStream& ReadUInts(uint32_t* values, size_t n) = 0;
  virtual RWInStream& ReadUShorts(uint16_t* values, size_t n) = 0;  // also wide characters
  virtual RWInStream& ReadUChars(unsigned char* values, size_t n) = 0;
  virtual RWInStream& ReadShorts(int16_t* values, size_t n) = 0;
  virtual RWInStream& ReadLongs(int32_t* values, size_t n) = 0;
  virtual RWInStream& ReadInts(int32_t* values, size_t n) = 0;
  virtual RWInStream& ReadFloats(float* values, size_t n) = 0;
  virtual RWInStream& ReadDoubles(double* values, size_t n) = 0;
  virtual RWInStream& ReadChars(char* values, size_t n) = 0;
  virtual RWInStream& ReadRawUChar(unsigned char& value) = 0;
  virtual RWInStream& ReadRawChar(char& value) = 0;
  // The next raw value as 0..255 (binary) or a number (text); -1 at the end.
  virtual int ReadRawByte() = 0;
  // Reads a string into buffer; size counts the terminator.
  virtual RWInStream& ReadString(char* buffer, uint32_t size) = 0;
  virtual RWInStream& ReadULong(uint32_t& value) = 0;
  virtual RWInStream& ReadUInt(uint32_t& value) = 0;
  virtual RWInStream& ReadUShort(uint16_t& value) = 0;
  virtual RWInStream& ReadUChar(unsigned char& value) = 0;
  virtual RWInStream& ReadShort(int16_t& value) = 0;
  virtual RWInStream& ReadLong(int32_t& value) = 0;
  virtual RWInStream& ReadInt(int32_t& value) = 0;
  virtual RWInStream& ReadFloat(float& value) = 0;
  virtual RWInStream& ReadDouble(double& value) = 0;
  virtual RWInStream& ReadChar(char& value) = 0;

  // Bytes known to remain in the underlying buffer, or -1 when that cannot
  // be told. Readers of stored lengths use it so that a forged length never
  // drives an allocation larger than the data.
  virtual int64_t BytesAvailable() const { return -1; }
};

class RWOutStream : public virtual RWStreamState {
 public:
  virtual RWOutStream& WriteString(const char* characters, uint32_t n) = 0;
  virtual RWOutStream& WriteUShort(uint16_t value) = 0;
  virtual RWOutStream& WriteShort(int16_t value) = 0;
  virtual RWOutStream& WriteULong(uint32_t value) = 0;
  virtual RWOutStream& WriteLong(int32_t value) = 0;
  virtual RWOutStream& WriteUInt(uint32_t value) = 0;
  virtual RWOutStream& WriteInt(int32_t value) = 0;
  virtual RWOutStream& WriteFloat(float value) = 0;
  virtual RWOutStream& WriteDouble(double value) = 0;
  virtual RWOutStream& WriteUChar(unsigned char value) = 0;
  virtual RWOutStream& WriteChar(char value) = 0;
  // A NUL-terminated text, as WriteString of its length.
  virtual RWOutStream& WriteCString(const char* text) = 0;
  virtual RWOutStream& FlushOutput() = 0;
  virtual RWOutStream& WriteDoubles(const double* values, size_t n) = 0;
  virtual RWOutStream& WriteFloats(const float* values, size_t n) = 0;
  virtual RWOutStream& WriteULongs(const uint32_t* values, size_t n) = 0;
  virtual RWOutStream& WriteLongs(const int32_t* values, size_t n) = 0;
  virtual RWOutStream& WriteUInts(const uint32_t* values, size_t n) = 0;
  virtual RWOutStream& WriteInts(const int32_t* values, size_t n) = 0;
  virtual RWOutStream& WriteUShorts(const uint16_t* values, size_t n) = 0;  // also wide characters
  virtual RWOutStream& WriteShorts(const int16_t* values, size_t n) = 0;
  virtual RWOutStream& WriteUChars(const unsigned char* values, size_t n) = 0;
  virtual RWOutStream& WriteRawUChar(unsigned char value) = 0;
  virtual RWOutStream& WriteChars(const char* values, size_t n) = 0;
  virtual RWOutStream& WriteRawChar(char value) = 0;
};
