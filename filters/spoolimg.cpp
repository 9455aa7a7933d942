#include "filters/spoolimg.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "filters/pcdisk.h"
#include "filters/spool.h"
#include "persist/fieldmem.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GSpooledBitmapImp, GSpooledBitmapImp::kClassId, "GSpooledBitmapImp")

namespace {

// The live stores by file name.
std::mutex& StoresLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<std::string, std::weak_ptr<GSpooledImages>>& Stores() {
  static auto* stores = new std::map<std::string, std::weak_ptr<GSpooledImages>>;
  return *stores;
}

std::atomic<uint64_t> g_memoryBudget{16u << 20};

// Whole plain images only: a packed or run-length one, or one whose data
// hold more or less than its rows, keeps its own stored form.
bool WorthKeeping(const GBitmap& image) {
  const GBitmapImp* imp = image.GetImp();
  if (!imp || !imp->RowsReadable() || image.IsCompressed() || image.GetSegmentStep() != 0 ||
      !image.GetData() || image.GetDataSize() < GSpooledImages::kSmallestKept) {
    return false;
  }
  const GRect bounds = image.GetBounds();
  const uint64_t rows = uint64_t(image.GetRowStride()) * image.GetPlanes() *
                        uint64_t(bounds.Height() > 0 ? bounds.Height() : 0);
  return rows == image.GetDataSize();
}

}  // namespace

// ------------------------------------------------------------ GSpooledImages

std::shared_ptr<GSpooledImages> GSpooledImages::Make(const std::string& name,
                                                     std::shared_ptr<GSpoolDirectory> directory) {
  // The kernel-mode library's files go through its file layer, which
  // removes a file once closed: its pages keep their images.
  if (RWBinaryFile::ThroughKernelFiles()) return nullptr;
  GRemoveSpoolFile(name);
  const int fd = GOpenSpoolFile(name, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) return nullptr;
  std::shared_ptr<GSpooledImages> store(new (std::nothrow) GSpooledImages(name, fd, std::move(directory)));
  if (!store) {
    ::close(fd);
    GRemoveSpoolFile(name);
    return nullptr;
  }
  const std::lock_guard<std::mutex> hold(StoresLock());
  Stores()[name] = store;
  return store;
}

GSpooledImages::GSpooledImages(std::string name, int fd, std::shared_ptr<GSpoolDirectory> directory)
    : name_(std::move(name)), fd_(fd), directory_(std::move(directory)) {}

GSpooledImages::~GSpooledImages() {
  {
    const std::lock_guard<std::mutex> hold(StoresLock());
    auto it = Stores().find(name_);
    if (it != Stores().end() && it->second.expired()) Stores().erase(it);
  }
  ::close(fd_);
  GRemoveSpoolFile(name_);
}

// Four independent lanes of multiply-mix over 8-byte words: fast enough to
// run over every image a page draws; equal hashes are confirmed byte for
// byte.
uint64_t GSpooledImages::Hash(const uint8_t* data, size_t size) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                      0x082EFA98EC4E6C89ull};
  size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    for (int i = 0; i < 4; ++i) {
      uint64_t word;
      std::memcpy(&word, data + at + 8 * i, 8);
      lane[i] = (lane[i] ^ word) * kMul;
      lane[i] ^= lane[i] >> 31;
    }
  }
  uint64_t h = uint64_t(size) * kMul;
  for (; at < size; ++at) h = (h ^ data[at]) * kMul;
  for (uint64_t v : lane) {
    h = (h ^ v) * kMul;
    h ^= h >> 29;
  }
  return h;
}

uint64_t GSpooledImages::SetMemoryBudget(uint64_t bytes) { return g_memoryBudget.exchange(bytes); }

void GSpooledImages::KeepInMemory(Entry& entry, const GSpooledPixels& pixels) {
  entry.shared = pixels;
  if (entry.kept || keptBytes_ + entry.size > g_memoryBudget.load()) return;
  entry.kept = pixels;
  keptBytes_ += entry.size;
}

GSpooledPixels GSpooledImages::PixelsOf(Entry& entry) {
  if (entry.kept) return entry.kept;
  if (GSpooledPixels shared = entry.shared.lock()) return shared;
  std::shared_ptr<std::vector<uint8_t>> read;
  try {
    read = std::make_shared<std::vector<uint8_t>>(entry.size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!RWReadAt(fd_, read->data(), read->size(), entry.offset) || Hash(read->data(), read->size()) != entry.hash) {
    return nullptr;
  }
  GSpooledPixels pixels = std::move(read);
  KeepInMemory(entry, pixels);
  return pixels;
}

GBitmap GSpooledImages::Keep(const GBitmap& image) {
  if (!WorthKeeping(image)) return image;
  const uint8_t* data = image.GetData();
  const uint32_t size = image.GetDataSize();
  const uint64_t hash = Hash(data, size);
  const std::lock_guard<std::mutex> hold(lock_);
  if (failed_) return image;
  uint64_t offset = end_;
  bool found = false;
  GSpooledPixels held;
  for (auto [it, last] = byHash_.equal_range(hash); it != last && !found; ++it) {
    Entry& entry = entries_[it->second];
    if (entry.size != size) continue;
    GSpooledPixels pixels = PixelsOf(entry);
    if (pixels && std::memcmp(pixels->data(), data, size) == 0) {
      offset = entry.offset;
      found = true;
      held = std::move(pixels);
    }
  }
  if (!found) {
    if (!RWWriteAt(fd_, data, size, end_)) {
      // A full disk: this image and the later ones stay in their pages,
      // which report it as they do.
      failed_ = true;
      return image;
    }
    Entry entry;
    entry.offset = end_;
    entry.size = size;
    entry.hash = hash;
    if (keptBytes_ + size <= g_memoryBudget.load()) {
      try {
        KeepInMemory(entry, std::make_shared<const std::vector<uint8_t>>(data, data + size));
      } catch (const std::bad_alloc&) {
      }
    }
    held = entry.kept;
    entries_.emplace(end_, std::move(entry));
    byHash_.emplace(hash, end_);
    end_ += size;
  }
  auto* kept = new (std::nothrow) GSpooledBitmapImp(image, name_, offset, hash, std::move(held));
  if (!kept) return image;
  GBitmap handle;
  handle.Adopt(kept);
  return handle;
}

GSpooledPixels GSpooledImages::Pixels(const std::string& name, uint64_t offset, uint32_t size, uint64_t hash) {
  std::shared_ptr<GSpooledImages> store;
  {
    const std::lock_guard<std::mutex> hold(StoresLock());
    auto it = Stores().find(name);
    if (it != Stores().end()) store = it->second.lock();
  }
  if (!store) return nullptr;
  const std::lock_guard<std::mutex> hold(store->lock_);
  auto it = store->entries_.find(offset);
  if (it == store->entries_.end() || it->second.size != size || it->second.hash != hash) return nullptr;
  return store->PixelsOf(it->second);
}

// --------------------------------------------------------- GSpooledBitmapImp

GSpooledBitmapImp::GSpooledBitmapImp(const GBitmap& image, std::string name, uint64_t offset, uint64_t hash,
                                     GSpooledPixels pixels)
    : GBitmapImp(*image.GetImp(), true),
      name_(name.c_str(), static_cast<uint32_t>(name.size())),
      offset_(offset),
      hash_(hash) {
  // The store's copy, when it has one, outlives whatever the image borrows.
  if (pixels && pixels->size() == image.GetDataSize() && BorrowPixels(pixels->data(), image.GetDataSize())) {
    pixels_ = std::move(pixels);
  } else {
    source_ = image;
  }
}

GSpooledBitmapImp::~GSpooledBitmapImp() = default;

bool GSpooledBitmapImp::IsKindOf(RWClassID id) const { return id == kClassId || GBitmapImp::IsKindOf(id); }

ZK_DEFINE_STORED_FIELDS(GSpooledBitmapImp, GBitmapImp)

template <class Ar>
void GSpooledBitmapImp::StoredFields(Ar& ar) {
  uint32_t offsetLow = static_cast<uint32_t>(offset_), offsetHigh = static_cast<uint32_t>(offset_ >> 32);
  uint32_t hashLow = static_cast<uint32_t>(hash_), hashHigh = static_cast<uint32_t>(hash_ >> 32);
  if constexpr (Ar::kReading) {
    // Without its pixels the image is nothing: any failure here refuses it.
    bool read = ar.Version(kVersion) && ar(name_, offsetLow, offsetHigh, hashLow, hashHigh);
    if (read) {
      offset_ = uint64_t{offsetHigh} << 32 | offsetLow;
      hash_ = uint64_t{hashHigh} << 32 | hashLow;
      pixels_ = GSpooledImages::Pixels(name_.Std(), offset_, ApartSize(), hash_);
      read = pixels_ && BorrowPixels(pixels_->data(), ApartSize());
    }
    if (!read) {
      pixels_.reset();
      BorrowPixels(nullptr, 0);
      ar.Refuse(RWMSG_STREAM);
    }
  } else {
    ar.Version(kVersion);
    ar(name_, offsetLow, offsetHigh, hashLow, hashHigh);
  }
}
