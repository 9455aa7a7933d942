// RWBinaryFile: a buffered file with one operation per value width.
// Values are little-endian on disk whatever the host: 1 byte for characters,
// 2 for 16-bit values, 4 for 32-bit integers, longs and floats.
// Every transfer answers true when all of its bytes moved; short transfers
// leave the end-of-file or error indicator set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// All n bytes at offset of a descriptor, across short transfers and
// interruptions; false otherwise (errno says why, EIO at an early end).
bool RWReadAt(int fd, void* bytes, size_t n, uint64_t offset);
bool RWWriteAt(int fd, const void* bytes, size_t n, uint64_t offset);

class RWBinaryFile {
 public:
  // Without a mode: "rb+" (existing file), else "wb+" (new empty file).
  explicit RWBinaryFile(const char* name, const char* mode = nullptr);
  // Adopts an open descriptor (its file known as name; read only when the
  // descriptor is). With inMemory the file is held in memory, each block of
  // it read once when first needed: reads and writes of what was read and
  // moves make no system calls, what changed reaches the file only through
  // WriteOut (or the destructor), so a failed write shows there, and a
  // block that cannot be read fails the read or write that needed it.
  // FlushBuffers then only answers the error state.
  // In the kernel-mode library there are no descriptors: the file is
  // closed and the binary file left unopened (errno ENOTSUP).
  RWBinaryFile(int fd, const char* name, bool inMemory);
  // Opens name as the first constructor does and, with inMemory, holds it
  // in memory as the adopting one does.
  RWBinaryFile(const char* name, const char* mode, bool inMemory);
  // Whether this library's binary files go through the kernel file layer
  // (the kernel-mode library), where files are reached by name only.
  static bool ThroughKernelFiles();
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
  // Puts what changed on disk: FlushBuffers, and for a file held in memory
  // the changed blocks, one write a run of them. False (the error indicator
  // set, errno the system's reason) when that failed.
  bool WriteOut();
  bool IsHeldInMemory() const { return image_ != nullptr; }
  // The bytes of a file held in memory (null otherwise; all read now, what
  // could not be as zeros with the error indicator set) and their count.
  const unsigned char* HeldBytes() const;
  size_t HeldSize() const;
  // A file held in memory writes nothing of what changed so far.
  void ForgetChanges();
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
  struct Image;
  // Holds the open file in memory (nothing read yet); false (the file
  // closed, errno the reason) when its size cannot be told or is too large.
  bool HoldInMemory();

  char* name_;
  char mode_[9];
  FILE* file_;
  bool adopted_ = false;
  std::unique_ptr<Image> image_;
};
