// RWBinaryFile: a buffered file with one operation per value width.
// Values are little-endian on disk whatever the host: 1 byte for characters,
// 2 for 16-bit values, 4 for 32-bit integers, longs and floats.
// Every transfer answers true when all of its bytes moved; short transfers
// leave the end-of-file or error indicator set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class RWBinaryFile {
 public:
  // Without a mode: "rb+" (existing file), else "wb+" (new empty file).
  explicit RWBinaryFile(const char* name, const char* mode = nullptr);
  virtual ~RWBinaryFile();
  RWBinaryFile(const RWBinaryFile&) = delete;
  RWBinaryFile& operator=(const RWBinaryFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  const char* OpenMode() const { return mode_; }
  const char* Name() const { return name_; }
  bool FileExists() const;
  long Position() const;
  bool MoveTo(long offset);
  bool MoveToEnd();
  bool FlushBuffers();
  bool AtEnd() const;
  bool HasError() const;
  void ResetIndicators();
  bool IsZeroLength() const;
  // Size of the open file in bytes (-1 when it cannot be told).
  long long FileSize() const;
  // Closes, deletes and reopens the file empty with "wb+".
  bool Recreate();
  // Deletes a file by name through the same file functions the binary file
  // uses (the kernel file layer in the kernel-mode library); 0 or -1.
  static int Remove(const char* name);
  // The file's identity for error reports; in the kernel-mode library it
  // is the kernel file layer's stream, not a C runtime file.
  FILE* Handle() const { return file_; }
  // Up to n bytes; the count read (short at the end or on an error, which
  // set the indicators).
  size_t ReadSome(void* bytes, size_t n);

  bool ReadChar(char* value);
  bool ReadUChar(unsigned char* value);
  bool ReadShort(int16_t* value);
  bool ReadUShort(uint16_t* value);
  bool ReadInt(int32_t* value);
  bool ReadUInt(uint32_t* value);
  bool ReadLong(int32_t* value);
  bool ReadULong(uint32_t* value);
  bool ReadFloat(float* value);
  bool ReadChars(char* values, size_t n);
  bool ReadShorts(uint16_t* values, size_t n);  // also wide characters

  bool WriteChar(char value);
  bool WriteUChar(unsigned char value);
  bool WriteShort(int16_t value);
  bool WriteUShort(uint16_t value);
  bool WriteInt(int32_t value);
  bool WriteUInt(uint32_t value);
  bool WriteLong(int32_t value);
  bool WriteULong(uint32_t value);
  bool WriteFloat(float value);
  bool WriteChars(const char* values, size_t n);
  bool WriteShorts(const uint16_t* values, size_t n);

 protected:
  bool ReadBytes(void* bytes, size_t n);
  bool WriteBytes(const void* bytes, size_t n);
  bool Read32(uint32_t* value);
  bool Write32(uint32_t value);
  bool Read16(uint16_t* value);
  bool Write16(uint16_t value);

 private:
  char* name_;
  char mode_[9];
  FILE* file_;
};
