// The file buffer of the stream library over the kernel-mode file routines,
// and the file streams over it, so that stream-based persistence works
// unchanged in the kernel-mode library. One area serves reading and
// writing (512 bytes unless the caller gives one); sync writes what is
// pending and gives back what was read ahead.
#pragma once

#include <istream>
#include <ostream>
#include <streambuf>

#include "platform/kernel/kernel.h"

class KMFileBuf : public std::streambuf {
 public:
  // Open modes of the stream library.
  static constexpr int kIn = 0x01;
  static constexpr int kOut = 0x02;
  static constexpr int kAtEnd = 0x04;
  static constexpr int kAppend = 0x08;
  static constexpr int kTruncate = 0x10;
  static constexpr int kNoCreate = 0x20;
  static constexpr int kNoReplace = 0x40;
  static constexpr int kBinary = 0x80;
  // Protection: sharing in bits 0xE00.
  static constexpr int kShareNone = 0x800;  // others may not open it
  static constexpr int kShareRead = 0xA00;  // others may only read
  static constexpr int kShareWrite = 0xC00;  // others may only write
  static constexpr int kDefaultProtection = 0644;
  static constexpr int kAreaSize = 512;

  KMFileBuf();
  explicit KMFileBuf(HANDLE file);
  KMFileBuf(HANDLE file, char* buffer, int length);
  ~KMFileBuf() override;
  KMFileBuf(const KMFileBuf&) = delete;
  KMFileBuf& operator=(const KMFileBuf&) = delete;

  // This buffer, or null: a file is attached already, the mode is not one,
  // or the open failed.
  KMFileBuf* Open(const char* name, int mode, int protection = kDefaultProtection);
  KMFileBuf* Open(const WCHAR* name, int mode, int protection = kDefaultProtection);
  KMFileBuf* Attach(HANDLE file);
  // Null when no file is attached, or the sync or the close failed (the
  // file then stays attached).
  KMFileBuf* Close();
  // Null when a file and an area both exist already; a null buffer or a
  // length of 0 or less makes the buffer unbuffered.
  KMFileBuf* SetBuffer(char* buffer, int length);

  HANDLE File() const { return file_; }
  bool IsOpen() const { return file_ != nullptr; }
  bool IsUnbuffered() const { return unbuffered_; }
  // With locking on, every operation that changes the buffer holds its
  // semaphore.
  void SetLocking(bool on);

 protected:
  int sync() override;
  std::streambuf* setbuf(char* buffer, std::streamsize length) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int_type overflow(int_type c) override;
  int_type underflow() override;

 private:
  // The semaphore operations hold: none while locking is off.
  HSEMAPHORE HeldLock() const { return locking_ ? lock_ : nullptr; }
  KMFileBuf* OpenFile(HANDLE file);
  bool MakeArea();
  int SyncLocked();
  void FreeArea();

  HANDLE file_ = nullptr;
  bool openedHere_ = false;
  bool unbuffered_ = false;
  bool locking_ = false;
  HSEMAPHORE lock_ = nullptr;
  char* area_ = nullptr;
  int areaSize_ = 0;
  bool ownsArea_ = false;
  char single_ = 0;  // the unbuffered read's one character
};

// File streams over KMFileBuf; a failed open, attach, set-buffer or close
// sets the stream's fail state.
template <class Base, int Defaults>
class KMBasicFileStream : public Base {
 public:
  KMBasicFileStream() : Base(nullptr) { this->init(&buffer_); }
  KMBasicFileStream(const char* name, int mode, int protection = KMFileBuf::kDefaultProtection)
      : KMBasicFileStream() {
    Open(name, mode, protection);
  }
  KMBasicFileStream(const WCHAR* name, int mode, int protection = KMFileBuf::kDefaultProtection)
      : KMBasicFileStream() {
    Open(name, mode, protection);
  }
  explicit KMBasicFileStream(HANDLE file) : KMBasicFileStream() { Attach(file); }
  KMBasicFileStream(HANDLE file, char* area, int length) : KMBasicFileStream() {
    SetBuffer(area, length);
    Attach(file);
  }

  void Open(const char* name, int mode, int protection = KMFileBuf::kDefaultProtection) {
    Check(buffer_.Open(name, mode | Defaults, protection));
  }
  void Open(const WCHAR* name, int mode, int protection = KMFileBuf::kDefaultProtection) {
    Check(buffer_.Open(name, mode | Defaults, protection));
  }
  void Attach(HANDLE file) { Check(buffer_.Attach(file)); }
  void SetBuffer(char* area, int length) { Check(buffer_.SetBuffer(area, length)); }
  void Close() { Check(buffer_.Close()); }
  KMFileBuf* Buffer() { return &buffer_; }

 private:
  void Check(const KMFileBuf* result) {
    if (!result) this->setstate(std::ios_base::failbit);
  }
  KMFileBuf buffer_;
};

using KMIFStream = KMBasicFileStream<std::istream, KMFileBuf::kIn>;
using KMOFStream = KMBasicFileStream<std::ostream, KMFileBuf::kOut>;
using KMFStream = KMBasicFileStream<std::iostream, 0>;

// The object library's test of a file by access mode, as access(2) answers:
// 0 when the file can be opened for reading (4), writing (2), either (0),
// 1 when not; modes with bit 0 answer 0. It never creates the file.
int KMBinaryFileAccess(const char* name, int mode);
