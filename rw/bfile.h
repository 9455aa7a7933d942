// RWBinaryFile: a buffered file with one operation per value width.
// Values are little-endian on disk whatever the host: 1 byte for characters,
// 2 for 16-bit values, 4 for 32-bit integers, longs and floats.
// Every transfer answers true when all of its bytes moved; short transfers
// leave the end-of-file or error indicator set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

  bool ReadChar(char* value) { return ReadBytes(value, 1); }
  bool ReadUChar(unsigned char* value) { return ReadBytes(value, 1); }
  bool ReadShort(int16_t* value) {
    uint16_t v;
    const bool ok = Read16(&v);
    *value = static_cast<int16_t>(v);
    return ok;
  }
  bool ReadUShort(uint16_t* value) { return Read16(value); }
  bool ReadInt(int32_t* value) {
    uint32_t v;
    const bool ok = Read32(&v);
    *value = static_cast<int32_t>(v);
    return ok;
  }
  bool ReadUInt(uint32_t* value) { return Read32(value); }
  bool ReadLong(int32_t* value) { return ReadInt(value); }
  bool ReadULong(uint32_t* value) { return Read32(value); }
  bool ReadFloat(float* value);
  bool ReadChars(char* values, size_t n) { return ReadBytes(values, n); }
  bool ReadShorts(uint16_t* values, size_t n);  // also wide characters

  bool WriteChar(char value) { return WriteBytes(&value, 1); }
  bool WriteUChar(unsigned char value) { return WriteBytes(&value, 1); }
  bool WriteShort(int16_t value) { return Write16(static_cast<uint16_t>(value)); }
  bool WriteUShort(uint16_t value) { return Write16(value); }
  bool WriteInt(int32_t value) { return Write32(static_cast<uint32_t>(value)); }
  bool WriteUInt(uint32_t value) { return Write32(value); }
  bool WriteLong(int32_t value) { return Write32(static_cast<uint32_t>(value)); }
  bool WriteULong(uint32_t value) { return Write32(value); }
  bool WriteFloat(float value);
  bool WriteChars(const char* values, size_t n) { return WriteBytes(values, n); }
  bool WriteShorts(const uint16_t* values, size_t n);

 protected:
  // Small transfers inside the room of a file held in memory that the last
  // transfer found ready (read already, or written and marked changed) take
  // the bytes directly; all others go the general way.
  bool ReadBytes(void* bytes, size_t n) {
    if (n != 0 && n <= Ahead(readEnd_)) {
      std::memcpy(bytes, cur_, n);
      cur_ += n;
      return true;
    }
    return ReadBytesSlow(bytes, n);
  }
  bool WriteBytes(const void* bytes, size_t n) {
    if (n != 0 && n <= Ahead(writeEnd_)) {
      std::memcpy(cur_, bytes, n);
      Wrote(n);
      return true;
    }
    return WriteBytesSlow(bytes, n);
  }
  bool Read32(uint32_t* value) {
    if (Ahead(readEnd_) >= 4) {
      *value = static_cast<uint32_t>(cur_[0]) | (static_cast<uint32_t>(cur_[1]) << 8) |
               (static_cast<uint32_t>(cur_[2]) << 16) | (static_cast<uint32_t>(cur_[3]) << 24);
      cur_ += 4;
      return true;
    }
    return Read32Slow(value);
  }
  bool Write32(uint32_t value) {
    if (Ahead(writeEnd_) >= 4) {
      cur_[0] = static_cast<unsigned char>(value);
      cur_[1] = static_cast<unsigned char>(value >> 8);
      cur_[2] = static_cast<unsigned char>(value >> 16);
      cur_[3] = static_cast<unsigned char>(value >> 24);
      Wrote(4);
      return true;
    }
    return Write32Slow(value);
  }
  bool Read16(uint16_t* value) {
    if (Ahead(readEnd_) >= 2) {
      *value = static_cast<uint16_t>(cur_[0] | (cur_[1] << 8));
      cur_ += 2;
      return true;
    }
    return Read16Slow(value);
  }
  bool Write16(uint16_t value) {
    if (Ahead(writeEnd_) >= 2) {
      cur_[0] = static_cast<unsigned char>(value);
      cur_[1] = static_cast<unsigned char>(value >> 8);
      Wrote(2);
      return true;
    }
    return Write16Slow(value);
  }

 private:
  struct Image;
  // Bytes from the position to end (0 without a ready room).
  size_t Ahead(const unsigned char* end) const {
    return end > cur_ ? static_cast<size_t>(end - cur_) : 0;
  }
  void Wrote(size_t n) {
    cur_ += n;
    if (cur_ > high_) high_ = cur_;
  }
  bool ReadBytesSlow(void* bytes, size_t n);
  bool WriteBytesSlow(const void* bytes, size_t n);
  bool Read32Slow(uint32_t* value);
  bool Write32Slow(uint32_t value);
  bool Read16Slow(uint16_t* value);
  bool Write16Slow(uint16_t value);
  // Puts the position and size the direct transfers moved back into the
  // held image and closes the ready room.
  void Settle() const;
  // Opens the ready room around the image's position after a transfer.
  void OpenRoom() const;
  // The end of the held bytes, counting those written directly.
  size_t HeldEnd() const;
  // Holds the open file in memory (nothing read yet); false (the file
  // closed, errno the reason) when its size cannot be told or is too large.
  bool HoldInMemory();

  char* name_;
  char mode_[9];
  FILE* file_;
  bool adopted_ = false;
  std::unique_ptr<Image> image_;
  // The ready room of a file held in memory, within its bytes: cur_ is the
  // position, reads may take up to readEnd_, writes may put up to writeEnd_,
  // high_ is the end of the bytes so far. All null while closed.
  mutable unsigned char* base_ = nullptr;
  mutable unsigned char* cur_ = nullptr;
  mutable unsigned char* readEnd_ = nullptr;
  mutable unsigned char* writeEnd_ = nullptr;
  mutable unsigned char* high_ = nullptr;
  // Where the ready room starts: a move to a place from here on keeps it.
  mutable unsigned char* roomStart_ = nullptr;
};
