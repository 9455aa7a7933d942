#include "rw/bfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "rw/kmstdio.h"

namespace {

char* CopyName(const char* name) {
  const size_t n = std::strlen(name);
  char* copy = new char[n + 1];
  std::memcpy(copy, name, n + 1);
  return copy;
}

// The C runtime's buffered files, or in the kernel-mode library the kernel
// file layer's mapped files, whose stream stands where the FILE would.
#ifdef ZK_KERNEL_MODE

constexpr bool kKernelFiles = true;
KMMapStream* StreamOf(FILE* file) { return reinterpret_cast<KMMapStream*>(file); }
FILE* RtOpen(const char* name, const char* mode) { return reinterpret_cast<FILE*>(KMStreamOpen(name, mode)); }
int RtClose(FILE* file) { return KMStreamClose(StreamOf(file)); }
size_t RtRead(void* bytes, size_t n, FILE* file) { return KMStreamRead(bytes, n, StreamOf(file)); }
size_t RtWrite(const void* bytes, size_t n, FILE* file) { return KMStreamWrite(bytes, n, StreamOf(file)); }
int RtSeek(FILE* file, long offset, int origin) { return KMStreamSeek(StreamOf(file), offset, origin); }
long RtTell(FILE* file) { return KMStreamTell(StreamOf(file)); }
int RtFlush(FILE*) { return 0; }  // a mapped file holds nothing back
bool RtAtEnd(FILE* file) { return KMStreamAtEnd(StreamOf(file)); }
bool RtFailed(FILE* file) { return KMStreamFailed(StreamOf(file)); }
void RtClearFlags(FILE* file) { KMStreamClearFlags(StreamOf(file)); }
long long RtLength(FILE* file) { return KMStreamLength(StreamOf(file)); }
int RtRemove(const char* name) { return KMStreamRemove(name); }
bool RtPresent(const char* name) { return KMStreamAccess(name, 0) == 0; }
// Reads and writes at an offset, whole or not at all (errno the reason).
bool RtReadAt(FILE* file, void* bytes, size_t n, size_t offset) {
  if (RtSeek(file, static_cast<long>(offset), SEEK_SET) != 0 || RtRead(bytes, n, file) != n) {
    errno = EIO;
    return false;
  }
  return true;
}
bool RtWriteAt(FILE* file, const void* bytes, size_t n, size_t offset) {
  if (RtSeek(file, static_cast<long>(offset), SEEK_SET) != 0 || RtWrite(bytes, n, file) != n) {
    errno = EIO;
    return false;
  }
  return true;
}

#else

constexpr bool kKernelFiles = false;
FILE* RtOpen(const char* name, const char* mode) { return std::fopen(name, mode); }
int RtClose(FILE* file) { return std::fclose(file); }
size_t RtRead(void* bytes, size_t n, FILE* file) { return std::fread(bytes, 1, n, file); }
size_t RtWrite(const void* bytes, size_t n, FILE* file) { return std::fwrite(bytes, 1, n, file); }
int RtSeek(FILE* file, long offset, int origin) { return std::fseek(file, offset, origin); }
long RtTell(FILE* file) { return std::ftell(file); }
int RtFlush(FILE* file) { return std::fflush(file); }
bool RtAtEnd(FILE* file) { return std::feof(file) != 0; }
bool RtFailed(FILE* file) { return std::ferror(file) != 0; }
void RtClearFlags(FILE* file) { std::clearerr(file); }
long long RtLength(FILE* file) {
  std::fflush(file);
  struct stat st;
  if (::fstat(::fileno(file), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}
int RtRemove(const char* name) { return std::remove(name); }
bool RtPresent(const char* name) { return ::access(name, F_OK) == 0; }
bool RtReadAt(FILE* file, void* bytes, size_t n, size_t offset) { return RWReadAt(::fileno(file), bytes, n, offset); }
bool RtWriteAt(FILE* file, const void* bytes, size_t n, size_t offset) {
  return RWWriteAt(::fileno(file), bytes, n, offset);
}

#endif

}  // namespace

bool RWReadAt(int fd, void* bytes, size_t n, uint64_t offset) {
  for (size_t done = 0; done < n;) {
    const ssize_t got = ::pread(fd, static_cast<char*>(bytes) + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool RWWriteAt(int fd, const void* bytes, size_t n, uint64_t offset) {
  for (size_t done = 0; done < n;) {
    const ssize_t put =
        ::pwrite(fd, static_cast<const char*>(bytes) + done, n - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// A file held in memory: its bytes, the blocks changed since the last
// WriteOut, the position and the two indicators.
struct RWBinaryFile::Image {
  static constexpr size_t kBlock = 4096;
  static constexpr size_t kReadAhead = 16;  // blocks
  static constexpr size_t kReadyRun = 64;   // blocks a ready room spans at most
  // Offsets of the managed files are 32-bit; nothing larger is held.
  static constexpr size_t kMaxSize = size_t{1} << 31;
  // The held bytes: read into at once or written at once, so nothing is
  // zeroed first but a gap a write leaves past the end.
  class Bytes {
   public:
    static constexpr size_t kStartRoom = size_t{64} << 10;
    unsigned char* data() { return block_.get(); }
    const unsigned char* data() const { return block_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // n bytes whose contents the caller fills at once.
    void SetUnfilled(size_t n) {
      size_t room = 0;
      if (unsigned char* spare = n ? TakeSpare(n, room) : nullptr) {
        block_.reset(spare);
        size_ = n;
        room_ = room;
        return;
      }
      block_.reset(n ? Allocate(nullptr, n) : nullptr);
      size_ = room_ = n;
    }
    // Grows to end for a write of [from, end): what lies between the old
    // end and from reads as zeros.
    void Extend(size_t from, size_t end) {
      if (!block_) {
        size_t room = 0;
        if (unsigned char* spare = TakeSpare(std::max(end, kStartRoom), room)) {
          block_.reset(spare);
          room_ = room;
        }
      }
      if (end > room_) {
        // Grown in place where the allocator can (a large block is remapped,
        // not copied and touched again).
        // A file that grows at all starts with some room: a spooled page
        // grows to tens of kilobytes a few bytes at a time.
        const size_t room = std::max({end, room_ + room_ / 2, kStartRoom, block_ ? 0 : LastGrown()});
        unsigned char* grown = Allocate(block_.get(), room);
        static_cast<void>(block_.release());  // realloc took it
        block_.reset(grown);
        room_ = room;
      }
      if (from > size_) std::memset(block_.get() + size_, 0, from - size_);
      size_ = end;
    }
    size_t room() const { return room_; }
    // Takes in the bytes up to end (within the room) written directly.
    void Written(size_t end) { size_ = std::max(size_, end); }
    Bytes() = default;
    Bytes(Bytes&& other) noexcept { *this = std::move(other); }
    Bytes& operator=(Bytes&& other) noexcept {
      block_ = std::move(other.block_);
      size_ = std::exchange(other.size_, 0);
      room_ = std::exchange(other.room_, 0);
      return *this;
    }
    // A held file that grew leaves its size for the next one to start
    // with: the pages of a spooled document grow alike, and each would
    // otherwise be copied on its way up.
    ~Bytes() {
      if (room_ > kStartRoom) g_lastGrown.store(std::min(size_, kLargestStart), std::memory_order_relaxed);
      if (block_ && room_ >= kStartRoom && room_ <= kLargestSpare) KeepSpare(block_.release(), room_);
    }

   private:
    static constexpr size_t kLargestStart = size_t{512} << 10;
    static inline std::atomic<size_t> g_lastGrown{0};
    static size_t LastGrown() { return g_lastGrown.load(std::memory_order_relaxed); }
    // The block of the last held file that went, kept for the next one:
    // the files of a spooled document are held one after another, and each
    // would otherwise take fresh memory from the system and give it back.
    // The block's first bytes hold its room. A larger one goes back: a
    // raster page's file of a megabyte, kept, stayed resident for the rest
    // of a reversed job (some 7 % more page faults for the pages that
    // large, which take fresh memory).
    static constexpr size_t kLargestSpare = size_t{512} << 10;
    static inline std::atomic<unsigned char*> g_spare{nullptr};
    static unsigned char* TakeSpare(size_t atLeast, size_t& room) {
      unsigned char* spare = g_spare.exchange(nullptr, std::memory_order_acquire);
      if (!spare) return nullptr;
      std::memcpy(&room, spare, sizeof room);
      if (room >= atLeast) return spare;
      KeepSpare(spare, room);
      return nullptr;
    }
    static void KeepSpare(unsigned char* block, size_t room) {
      std::memcpy(block, &room, sizeof room);
      std::free(g_spare.exchange(block, std::memory_order_acq_rel));
    }
    // The kept block goes with the library's static objects (at the
    // kernel-mode library's unload, or the program's end).
    struct SpareOwner {
      ~SpareOwner() { std::free(g_spare.exchange(nullptr, std::memory_order_acq_rel)); }
    };
    static inline SpareOwner g_spareOwner;
    struct Free {
      void operator()(unsigned char* block) const { std::free(block); }
    };
    // block grown (or made, from null) to n bytes; when that fails the
    // block stays as it was.
    static unsigned char* Allocate(unsigned char* block, size_t n) {
      auto* grown = static_cast<unsigned char*>(std::realloc(block, n));
      if (!grown) throw std::bad_alloc();
      return grown;
    }
    std::unique_ptr<unsigned char, Free> block_;
    size_t size_ = 0;
    size_t room_ = 0;
  };
  Bytes bytes;
  std::vector<bool> dirty;
  // The file's bytes are read by the block when first needed: a store
  // opened again for a walk that takes its objects from memory reads only
  // its directory and index.
  size_t onDisk = 0;            // the file's size when it was taken in
  std::vector<uint8_t> loaded;  // by block of those: read already
  size_t position = 0;
  bool eof = false;
  bool error = false;

  // Reads what of [from, to) is still on disk only; false (the error
  // indicator set, errno the reason) when the file fails.
  bool Load(FILE* file, size_t from, size_t to) {
    to = std::min(to, onDisk);
    if (from >= to) return true;
    const size_t last = (to - 1) / kBlock;
    for (size_t b = from / kBlock; b <= last;) {
      if (loaded[b]) {
        ++b;
        continue;
      }
      // A read that needs the file reads on past what it asked for (a walk
      // reads the objects one after another), up to what was read already.
      size_t e = b;
      while (e < loaded.size() && !loaded[e] && (e <= last || e - b < kReadAhead)) ++e;
      const size_t start = b * kBlock;
      const size_t stop = std::min(e * kBlock, onDisk);
      if (!RtReadAt(file, bytes.data() + start, stop - start, start)) {
        error = true;
        return false;
      }
      std::fill(loaded.begin() + static_cast<ptrdiff_t>(b), loaded.begin() + static_cast<ptrdiff_t>(e), uint8_t{1});
      b = e;
    }
    return true;
  }
  // Before a write of [from, to): the blocks of the file it covers only in
  // part are read, the others count as read.
  bool PrepareWrite(FILE* file, size_t from, size_t to) {
    // Most writes go past what the file had.
    if (from >= to || from / kBlock >= loaded.size()) return true;
    const size_t first = from / kBlock;
    const size_t last = (to - 1) / kBlock;
    for (const size_t b : {first, last}) {
      if (b >= loaded.size() || loaded[b]) continue;
      const size_t start = b * kBlock;
      const size_t stop = std::min(start + kBlock, onDisk);
      if ((from > start || to < stop) && !Load(file, start, stop)) return false;
    }
    const size_t end = std::min(last + 1, loaded.size());
    if (first < end) std::fill(loaded.begin() + static_cast<ptrdiff_t>(first), loaded.begin() + static_cast<ptrdiff_t>(end), uint8_t{1});
    return true;
  }

  void Mark(size_t from, size_t to) {
    const size_t last = (to - 1) / kBlock;
    // Most writes are a few bytes into a block marked already.
    if (last < dirty.size() && from / kBlock == last && dirty[last]) return;
    if (dirty.size() <= last) dirty.resize(last + 1, false);
    for (size_t b = from / kBlock; b <= last; ++b) dirty[b] = true;
  }
};

bool RWBinaryFile::ThroughKernelFiles() { return kKernelFiles; }

RWBinaryFile::RWBinaryFile(const char* name, const char* mode)
    : name_(CopyName(name ? name : "")), mode_{}, file_(nullptr) {
  auto open = [this](const char* m) {
    std::strncpy(mode_, m, sizeof mode_ - 1);
    mode_[sizeof mode_ - 1] = '\0';
    file_ = RtOpen(name_, m);
  };
  if (mode) {
    open(mode);
  } else {
    open("rb+");
    if (!file_) open("wb+");
  }
}

RWBinaryFile::RWBinaryFile(const char* name, const char* mode, bool inMemory) : RWBinaryFile(name, mode) {
  if (file_ && inMemory) HoldInMemory();
}

RWBinaryFile::RWBinaryFile(int fd, const char* name, bool inMemory)
    : name_(CopyName(name ? name : "")), mode_{"rb+"}, file_(nullptr), adopted_(true) {
  if (fd < 0) return;
  if (kKernelFiles) {
    ::close(fd);
    errno = ENOTSUP;
    return;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) std::strcpy(mode_, "rb");
  file_ = ::fdopen(fd, mode_);
  if (!file_) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return;
  }
  if (inMemory) HoldInMemory();
}

bool RWBinaryFile::HoldInMemory() {
  auto image = std::make_unique<Image>();
  const long long size = RtLength(file_);
  bool ok = size >= 0 && static_cast<uint64_t>(size) <= Image::kMaxSize;
  if (!ok && size >= 0) errno = EFBIG;
  if (ok) {
    image->bytes.SetUnfilled(static_cast<size_t>(size));
    image->onDisk = static_cast<size_t>(size);
    image->loaded.assign((image->onDisk + Image::kBlock - 1) / Image::kBlock, 0);
  }
  if (!ok) {
    const int reason = errno;
    RtClose(file_);
    file_ = nullptr;
    errno = reason;
    return false;
  }
  image_ = std::move(image);
  return true;
}

RWBinaryFile::~RWBinaryFile() {
  if (image_) WriteOut();
  if (file_) RtClose(file_);
  delete[] name_;
}

void RWBinaryFile::Settle() const {
  if (!base_) return;
  Image& image = *image_;
  image.position = static_cast<size_t>(cur_ - base_);
  image.bytes.Written(static_cast<size_t>(high_ - base_));
  base_ = cur_ = readEnd_ = writeEnd_ = high_ = roomStart_ = nullptr;
}

void RWBinaryFile::OpenRoom() const {
  Image& image = *image_;
  const size_t pos = image.position;
  const size_t size = image.bytes.size();
  if (!file_ || pos > size || image.bytes.data() == nullptr) return;
  const size_t first = pos / Image::kBlock;
  // Reads: the blocks read already from the position on, and what lies
  // past the file's bytes on disk (all of it in memory).
  size_t readTo = size;
  if (pos < image.onDisk) {
    size_t e = first;
    while (e < image.loaded.size() && image.loaded[e] && e - first < Image::kReadyRun) ++e;
    readTo = std::min(e * Image::kBlock, image.onDisk);
    if (readTo == image.onDisk) readTo = size;
  }
  // Writes: blocks marked changed (so read or new already), within the room
  // of the bytes.
  size_t e = first;
  while (e < image.dirty.size() && image.dirty[e] && (e >= image.loaded.size() || image.loaded[e]) &&
         e - first < Image::kReadyRun) {
    ++e;
  }
  const size_t writeTo = std::min(e * Image::kBlock, image.bytes.room());
  if (readTo <= pos && writeTo <= pos) return;
  base_ = image.bytes.data();
  cur_ = base_ + pos;
  // Reads and writes from the first block on stay within what was read or
  // marked changed; bytes of the file not yet read come before the start.
  size_t start = first * Image::kBlock;
  if (pos >= image.onDisk && start < image.onDisk) start = std::min(image.onDisk, pos);
  roomStart_ = base_ + start;
  // Either end may lie before the position (no room that way there): a
  // move back must not find one either.
  readEnd_ = base_ + std::max(readTo, start);
  writeEnd_ = base_ + std::max(writeTo, start);
  high_ = base_ + size;
}

void RWBinaryFile::ForgetChanges() {
  Settle();
  if (image_) image_->dirty.clear();
}

const unsigned char* RWBinaryFile::HeldBytes() const {
  if (!image_) return nullptr;
  Settle();
  Image& image = *image_;
  if (file_ && !image.Load(file_, 0, image.onDisk)) {
    // What could not be read reads as zeros; the error indicator tells.
    for (size_t b = 0; b < image.loaded.size(); ++b) {
      if (image.loaded[b]) continue;
      const size_t start = b * Image::kBlock;
      std::memset(image.bytes.data() + start, 0, std::min(Image::kBlock, image.onDisk - start));
      image.loaded[b] = 1;
    }
  }
  return image.bytes.data();
}
size_t RWBinaryFile::HeldSize() const { return image_ ? HeldEnd() : 0; }

size_t RWBinaryFile::HeldEnd() const {
  const size_t size = image_->bytes.size();
  return base_ ? std::max(size, static_cast<size_t>(high_ - base_)) : size;
}

bool RWBinaryFile::FileExists() const {
  if (!adopted_) return RtPresent(name_);
  // An adopted file is known by its descriptor only.
  struct stat st;
  return file_ && ::fstat(::fileno(file_), &st) == 0 && st.st_nlink > 0;
}
long RWBinaryFile::Position() const {
  if (base_) return static_cast<long>(cur_ - base_);
  if (image_) return static_cast<long>(image_->position);
  return file_ ? RtTell(file_) : -1;
}
bool RWBinaryFile::MoveTo(long offset) {
  // Within the ready room and the bytes so far (a store writes its
  // objects, their size words and its directory's nodes close together)
  // the room stays open; a transfer past its ends takes the general way
  // from there. Past the bytes, that way fills the gap a write leaves.
  if (base_ && offset >= roomStart_ - base_ && offset <= high_ - base_) {
    cur_ = base_ + offset;
    image_->eof = false;
    return true;
  }
  Settle();
  if (image_ && file_ && offset >= 0) {
    image_->position = static_cast<size_t>(offset);
    image_->eof = false;
    return true;
  }
  return file_ && offset >= 0 && RtSeek(file_, offset, SEEK_SET) == 0;
}
bool RWBinaryFile::MoveToEnd() {
  Settle();
  if (image_ && file_) {
    image_->position = image_->bytes.size();
    image_->eof = false;
    return true;
  }
  return file_ && RtSeek(file_, 0, SEEK_END) == 0;
}
bool RWBinaryFile::FlushBuffers() {
  if (image_) return file_ && !image_->error;
  return file_ && RtFlush(file_) == 0;
}

bool RWBinaryFile::WriteOut() {
  Settle();
  if (!image_) return FlushBuffers();
  if (!file_ || image_->error) return false;
  Image& image = *image_;
  const size_t blocks = image.dirty.size();
  for (size_t b = 0; b < blocks;) {
    if (!image.dirty[b]) {
      ++b;
      continue;
    }
    size_t e = b;
    while (e < blocks && image.dirty[e]) ++e;
    const size_t from = b * Image::kBlock;
    const size_t to = std::min(e * Image::kBlock, image.bytes.size());
    if (from < to && !RtWriteAt(file_, image.bytes.data() + from, to - from, from)) {
      image.error = true;
      return false;
    }
    b = e;
  }
  image.dirty.clear();
  return true;
}

bool RWBinaryFile::AtEnd() const {
  if (image_) return image_->eof;
  return file_ && RtAtEnd(file_);
}
bool RWBinaryFile::HasError() const {
  if (image_) return !file_ || image_->error;
  return !file_ || RtFailed(file_);
}
void RWBinaryFile::ResetIndicators() {
  if (image_) {
    image_->eof = false;
    image_->error = false;
  }
  if (file_) RtClearFlags(file_);
}

long long RWBinaryFile::FileSize() const {
  if (!file_) return -1;
  if (image_) return static_cast<long long>(HeldEnd());
  return RtLength(file_);
}

bool RWBinaryFile::IsZeroLength() const { return FileSize() == 0; }

bool RWBinaryFile::Recreate() {
  Settle();
  if (!file_) return false;
  if (adopted_) {
    // Known by its descriptor only: emptied in place.
    if (std::fflush(file_) != 0 || ::ftruncate(::fileno(file_), 0) != 0) return false;
    std::rewind(file_);
    std::strcpy(mode_, "wb+");
    if (image_) *image_ = Image();
    return true;
  }
  const int closed = RtClose(file_);
  file_ = nullptr;
  if (closed != 0) return false;
  if (RtRemove(name_) != 0) return false;
  std::strcpy(mode_, "wb+");
  file_ = RtOpen(name_, "wb+");
  if (image_) *image_ = Image();
  return file_ != nullptr;
}

int RWBinaryFile::Remove(const char* name) { return name ? RtRemove(name) : -1; }

size_t RWBinaryFile::ReadSome(void* bytes, size_t n) {
  if (!file_ || n == 0) return 0;
  if (!image_) return RtRead(bytes, n, file_);
  Settle();
  Image& image = *image_;
  const size_t left = image.position < image.bytes.size() ? image.bytes.size() - image.position : 0;
  const size_t k = std::min(n, left);
  if (k > 0 && !image.Load(file_, image.position, image.position + k)) return 0;
  if (k > 0) std::memcpy(bytes, image.bytes.data() + image.position, k);
  image.position += k;
  if (k < n) image.eof = true;
  OpenRoom();
  return k;
}

bool RWBinaryFile::ReadBytesSlow(void* bytes, size_t n) {
  if (!file_) return false;
  if (n == 0) return true;
  return ReadSome(bytes, n) == n;
}

bool RWBinaryFile::WriteBytesSlow(const void* bytes, size_t n) {
  if (!file_) return false;
  if (n == 0) return true;
  if (!image_) return RtWrite(bytes, n, file_) == n;
  Settle();
  Image& image = *image_;
  if (image.position > Image::kMaxSize || n > Image::kMaxSize - image.position) {
    image.error = true;
    errno = EFBIG;
    return false;
  }
  const size_t end = image.position + n;
  if (!image.PrepareWrite(file_, image.position, end)) return false;
  if (end > image.bytes.size()) image.bytes.Extend(image.position, end);
  std::memcpy(image.bytes.data() + image.position, bytes, n);
  image.Mark(image.position, end);
  image.position = end;
  OpenRoom();
  return true;
}

bool RWBinaryFile::Read16Slow(uint16_t* value) {
  unsigned char b[2] = {0, 0};
  const bool ok = ReadBytes(b, 2);
  *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return ok;
}

bool RWBinaryFile::Write16Slow(uint16_t value) {
  const unsigned char b[2] = {static_cast<unsigned char>(value),
                              static_cast<unsigned char>(value >> 8)};
  return WriteBytes(b, 2);
}

bool RWBinaryFile::Read32Slow(uint32_t* value) {
  unsigned char b[4] = {0, 0, 0, 0};
  const bool ok = ReadBytes(b, 4);
  *value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return ok;
}

bool RWBinaryFile::Write32Slow(uint32_t value) {
  const unsigned char b[4] = {static_cast<unsigned char>(value),
                              static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 24)};
  return WriteBytes(b, 4);
}

bool RWBinaryFile::ReadFloat(float* value) {
  uint32_t v;
  const bool ok = Read32(&v);
  std::memcpy(value, &v, 4);
  return ok;
}
bool RWBinaryFile::ReadShorts(uint16_t* values, size_t n) {
  // In blocks: one fread per block, converted from little-endian.
  unsigned char block[512];
  while (n > 0) {
    const size_t k = std::min(n, sizeof block / 2);
    const size_t got = ReadSome(block, k * 2);
    for (size_t i = 0; i < got / 2; ++i) {
      values[i] = static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    }
    if (got < k * 2) return false;
    values += k;
    n -= k;
  }
  return true;
}

bool RWBinaryFile::WriteFloat(float value) {
  uint32_t v;
  std::memcpy(&v, &value, 4);
  return Write32(v);
}
bool RWBinaryFile::WriteShorts(const uint16_t* values, size_t n) {
  unsigned char block[512];
  while (n > 0) {
    const size_t k = std::min(n, sizeof block / 2);
    for (size_t i = 0; i < k; ++i) {
      block[2 * i] = static_cast<unsigned char>(values[i]);
      block[2 * i + 1] = static_cast<unsigned char>(values[i] >> 8);
    }
    if (!WriteBytes(block, k * 2)) return false;
    values += k;
    n -= k;
  }
  return true;
}
