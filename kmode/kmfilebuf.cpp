/*
 * Buffers a stream's characters in one memory area in front of a kernel file handle. The area
 * serves one direction at a time: SyncLocked writes out what is pending, seeks back over what was
 * read ahead and empties both sets of pointers, and overflow, underflow, seekoff and large writes
 * go through it before they touch the file. The operations take the optional semaphore; the
 * private helpers they share take none themselves and rely on the caller's hold.
 */
#include "kmode/kmfilebuf.h"

#include <cstring>
#include <limits>

#include "kmode/kmfile.h"
#include "kmode/kmruntime.h"

KMFileBuf::KMFileBuf() = default;

KMFileBuf::KMFileBuf(HANDLE file) { Attach(file); }

// The buffer is set before the file: Attach makes an area of its own when there is none, and
// SetBuffer refuses once a file and an area both exist.
KMFileBuf::KMFileBuf(HANDLE file, char* buffer, int length) {
  SetBuffer(buffer, length);
  Attach(file);
}

KMFileBuf::~KMFileBuf() {
  // Only a handle that Open made is closed here; an attached one is written out and stays open for
  // its owner. Either step must come before FreeArea, which drops the pending characters with the
  // area.
  if (openedHere_ && file_)
    Close();
  else
    sync();
  FreeArea();
  EngDeleteSemaphore(lock_);
}

void KMFileBuf::SetLocking(bool on) {
  // The semaphore is made once and kept when locking is switched off, until the destructor deletes
  // it. If none can be made, locking stays off.
  if (on && !lock_) lock_ = EngCreateSemaphore();
  locking_ = on && lock_;
}

void KMFileBuf::FreeArea() {
  if (ownsArea_) KMFree(area_);
  area_ = nullptr;
  areaSize_ = 0;
  ownsArea_ = false;
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
}

bool KMFileBuf::MakeArea() {
  if (area_ || unbuffered_) return true;
  area_ = static_cast<char*>(KMMalloc(kAreaSize));
  if (!area_) return false;
  areaSize_ = kAreaSize;
  ownsArea_ = true;
  return true;
}

KMFileBuf* KMFileBuf::OpenFile(HANDLE file) {
  file_ = file;
  // Without memory for an area the file is still usable unbuffered.
  if (!MakeArea()) unbuffered_ = true;
  return this;
}

KMFileBuf* KMFileBuf::Open(const WCHAR* name, int mode, int protection) {
  KMSemaphoreHold lock(HeldLock());
  if (file_ || !name) return nullptr;
  int flags = (mode & kBinary) ? KM_O_BINARY : KM_O_TEXT;
  if (mode & kNoReplace) flags |= KM_O_EXCL;
  if (mode & kAppend) {
    flags |= KM_O_APPEND;
    mode |= kOut;
  }
  if (mode & kTruncate) {
    flags |= KM_O_TRUNC;
    mode |= kOut;
  }
  if (mode & kOut) {
    // Only a file to be written is made when missing: a read never creates
    // one.
    if (!(mode & kNoCreate)) flags |= KM_O_CREAT;
    flags |= (mode & kIn) ? KM_O_RDWR : KM_O_WRONLY;
    // Plain writing replaces the old content: kOut with no other bit gives KM_O_TEXT, KM_O_CREAT,
    // KM_O_WRONLY and KM_O_TRUNC, together 0x4301. Adding kIn, kAtEnd, kAppend or kNoReplace
    // leaves KM_O_TRUNC out unless kTruncate was given.
    if (!(mode & (kIn | kAtEnd | kAppend | kNoReplace))) flags |= KM_O_TRUNC;
  } else if ((mode & kIn) == kIn) {
    flags |= KM_O_RDONLY;
  } else {
    return nullptr;
  }
  int share;
  // The default protection 0644 is 0x1A4 and has none of these bits, so it ends in the default
  // case and denies nothing to others.
  switch (protection & 0xE00) {
    case kShareNone:
      share = KM_SH_DENYRW;
      break;
    case kShareRead:
      share = KM_SH_DENYWR;
      break;
    case kShareWrite:
      share = KM_SH_DENYRD;
      break;
    default:
      share = KM_SH_DENYNO;
  }
  HANDLE file = KMFileOpenShareW(name, flags, share, 0x180);
  if (!file) return nullptr;
  OpenFile(file);
  openedHere_ = true;
  if ((mode & kAtEnd) && KMFileSeek(file_, 0, 2) < 0) {
    KMFileClose(file_);
    file_ = nullptr;
    openedHere_ = false;
    return nullptr;
  }
  return this;
}

KMFileBuf* KMFileBuf::Open(const char* name, int mode, int protection) {
  WCHAR* wide = KMWideName(name);
  if (!wide) return nullptr;
  KMFileBuf* result = Open(wide, mode, protection);
  KMFree(wide);
  return result;
}

KMFileBuf* KMFileBuf::Attach(HANDLE file) {
  KMSemaphoreHold lock(HeldLock());
  if (file_ || !file) return nullptr;
  // The cleared flag only keeps the destructor from closing the handle; an explicit Close closes
  // an attached one too.
  openedHere_ = false;
  return OpenFile(file);
}

KMFileBuf* KMFileBuf::Close() {
  KMSemaphoreHold lock(HeldLock());
  if (!file_) return nullptr;
  const int synced = SyncLocked();
  // A failed sync skips the close, so the pending characters and the handle remain for another
  // try.
  if (synced != 0 || KMFileClose(file_) != 0) return nullptr;
  file_ = nullptr;
  openedHere_ = false;
  return this;
}

KMFileBuf* KMFileBuf::SetBuffer(char* buffer, int length) {
  KMSemaphoreHold lock(HeldLock());
  if (file_ && area_) return nullptr;
  if (buffer && length > 0) {
    if (ownsArea_) KMFree(area_);
    area_ = buffer;
    areaSize_ = length;
    ownsArea_ = false;
    unbuffered_ = false;
  } else {
    unbuffered_ = true;
  }
  return this;
}

std::streambuf* KMFileBuf::setbuf(char* buffer, std::streamsize length) {
  const int n = length > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                          : static_cast<int>(length);
  return SetBuffer(buffer, n);
}

int KMFileBuf::sync() {
  KMSemaphoreHold lock(HeldLock());
  return SyncLocked();
}

int KMFileBuf::SyncLocked() {
  if (!file_) return -1;
  if (unbuffered_) return 0;
  if (pptr() && pptr() > pbase()) {
    const auto pending = static_cast<int32_t>(pptr() - pbase());
    const int32_t written = KMFileWrite(file_, pbase(), static_cast<uint32_t>(pending));
    // A short write counts as a failure: with 500 pending and 200 written, the last 300 move to
    // the front and pptr is set behind them, so a later sync resumes there.
    if (written <= 0 || written < pending) {
      // What did not reach the file stays pending at the area's start.
      const int32_t kept = written > 0 ? pending - written : pending;
      if (written > 0) std::memmove(area_, pbase() + written, static_cast<size_t>(kept));
      setp(area_, area_ + areaSize_);
      pbump(kept);
      return -1;
    }
  }
  if (gptr() && gptr() < egptr()) {
    // If 512 characters were read ahead and 100 consumed, the file is moved back by 412, so the
    // next transfer starts where the reader stopped.
    const auto unread = static_cast<int32_t>(egptr() - gptr());
    if (KMFileSeek(file_, -unread, 1) < 0) return -1;
  }
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  return 0;
}

KMFileBuf::int_type KMFileBuf::overflow(int_type c) {
  KMSemaphoreHold lock(HeldLock());
  if (!file_) return traits_type::eof();
  if (!MakeArea()) unbuffered_ = true;
  if (SyncLocked() != 0) return traits_type::eof();
  if (!unbuffered_) setp(area_, area_ + areaSize_);
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (!unbuffered_ && pptr() < epptr()) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  const char byte = traits_type::to_char_type(c);
  return KMFileWrite(file_, &byte, 1) == 1 ? c : traits_type::eof();
}

KMFileBuf::int_type KMFileBuf::underflow() {
  KMSemaphoreHold lock(HeldLock());
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!file_) return traits_type::eof();
  if (!MakeArea()) unbuffered_ = true;
  if (SyncLocked() != 0) return traits_type::eof();
  if (!unbuffered_) {
    const int32_t n = KMFileRead(file_, area_, static_cast<uint32_t>(areaSize_));
    if (n <= 0) return traits_type::eof();
    setg(area_, area_, area_ + n);
    return traits_type::to_int_type(*area_);
  }
  if (KMFileRead(file_, &single_, 1) != 1) return traits_type::eof();
  setg(&single_, &single_, &single_ + 1);
  return traits_type::to_int_type(single_);
}

std::streamsize KMFileBuf::xsputn(const char* data, std::streamsize count) {
  KMSemaphoreHold lock(HeldLock());
  if (!unbuffered_ && area_ && count < areaSize_) return std::streambuf::xsputn(data, count);
  // A block at least as large as the area goes to the file directly,
  // behind what is pending.
  if (!file_ || SyncLocked() != 0) return 0;
  std::streamsize done = 0;
  while (done < count) {
    // KMFileWrite refuses counts above 0x7FFFFFFF, so a block of 0x90000000 bytes goes as
    // 0x40000000, 0x40000000 and 0x10000000.
    const std::streamsize piece = count - done > 0x40000000 ? 0x40000000 : count - done;
    const int32_t n = KMFileWrite(file_, data + done, static_cast<uint32_t>(piece));
    if (n <= 0) break;
    done += n;
  }
  return done;
}

KMFileBuf::pos_type KMFileBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                       std::ios_base::openmode) {
  KMSemaphoreHold lock(HeldLock());
  int origin;
  if (direction == std::ios_base::beg)
    origin = 0;
  else if (direction == std::ios_base::cur)
    origin = 1;
  else if (direction == std::ios_base::end)
    origin = 2;
  else
    return pos_type(off_type(-1));
  if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
    return pos_type(off_type(-1));
  // With an area, syncing first makes an offset from the current position count from the reader's
  // place, not from the end of the read-ahead. Merely asking for the position therefore discards
  // what was read ahead.
  if (SyncLocked() != 0) return pos_type(off_type(-1));
  const int32_t position = KMFileSeek(file_, static_cast<int32_t>(offset), origin);
  return pos_type(off_type(position));
}

KMFileBuf::pos_type KMFileBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

int KMBinaryFileAccess(const char* name, int mode) {
  if (mode & 1) return 0;
  auto opens = [name](int flags) {
    HANDLE file = KMFileOpenA(name, flags, KM_S_IWRITE);
    if (!file) return false;
    KMFileClose(file);
    return true;
  };
  // Access is tested by really opening the file and closing it at once. Mode 6 needs both opens to
  // succeed, so a file that opens for reading only answers 1.
  if (!(mode & 6)) return opens(KM_O_RDONLY) || opens(KM_O_WRONLY) ? 0 : 1;
  bool all = true;
  if (mode & 4) all = all && opens(KM_O_RDONLY);
  if (mode & 2) all = all && opens(KM_O_WRONLY);
  return all ? 0 : 1;
}
