#include "filters/spoolimg.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filters/pcdisk.h"
#include "filters/spool.h"
#include "persist/fieldmem.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GSpooledBitmapImp, GSpooledBitmapImp::kClassId, "GSpooledBitmapImp")
RW_DEFINE_COLLECTABLE(GSpooledBandImp, GSpooledBandImp::kClassId, "GSpooledBandImp")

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

// A long document's pictures all kept would make its memory grow with its
// pages: the last ones used (a logo every page draws, the pictures of the
// page being replayed) are the ones read again. A larger picture, read
// from the file when it is drawn or met again, costs little beside its
// drawing: with 2 MB a long reversed job held a text manual's flattened
// figures (up to 2 MB) from one such page to the next, for no time it can
// tell (the test page's pictures fit).
std::atomic<uint64_t> g_memoryBudget{512u << 10};

// Whole plain images only: a packed or run-length one, or one whose data
// hold more or less than its rows, keeps its own stored form.
bool WorthKeeping(const GBitmap& image) {
  return image.GetDataSize() >= GSpooledImages::kSmallestKept && GSpooledBandImp::Takes(image);
}

// A handle on image whose pixels the store of file name keeps at offset;
// the image itself when there is no memory for it.
GBitmap Handle(const GBitmap& image, const std::string& name, uint64_t offset, uint64_t hash, GSpooledPixels held) {
  auto* kept = new (std::nothrow) GSpooledBitmapImp(image, name, offset, hash, std::move(held));
  if (!kept) return image;
  GBitmap handle;
  handle.Adopt(kept);
  return handle;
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

bool GSpooledImages::MakeRoom(uint64_t size) {
  const uint64_t budget = g_memoryBudget.load();
  if (size > budget) return false;
  while (keptBytes_ + size > budget) {
    Entry* oldest = nullptr;
    for (auto& [offset, entry] : entries_) {
      if (entry.kept && entry.kept.use_count() == 1 && (!oldest || entry.lastUse < oldest->lastUse)) oldest = &entry;
    }
    if (!oldest) return false;
    oldest->kept.reset();
    keptBytes_ -= oldest->size;
  }
  return true;
}

void GSpooledImages::KeepInMemory(Entry& entry, const GSpooledPixels& pixels) {
  entry.shared = pixels;
  entry.lastUse = ++uses_;
  if (entry.kept || !MakeRoom(entry.size)) return;
  entry.kept = pixels;
  keptBytes_ += entry.size;
}

GSpooledPixels GSpooledImages::PixelsOf(Entry& entry) {
  if (entry.kept) {
    entry.lastUse = ++uses_;
    return entry.kept;
  }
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

GSpooledImages::Entry* GSpooledImages::FromKnownBuffer(const uint8_t* data, uint32_t size, GSpooledPixels& pixels) {
  for (const Buffer& buffer : buffers_) {
    if (buffer.data != data || buffer.size != size) continue;
    auto it = entries_.find(buffer.offset);
    if (it == entries_.end() || it->second.size != size) return nullptr;
    // The buffer is the application's: what it holds now is compared.
    if (!Matches(it->second, data, pixels)) return nullptr;
    return &it->second;
  }
  return nullptr;
}

bool GSpooledImages::Matches(Entry& entry, const uint8_t* data, GSpooledPixels& pixels) {
  // Pixels in memory, or that the budget can keep (read whole and kept
  // for the next look), are compared there.
  if (entry.kept || !entry.shared.expired() || entry.size <= g_memoryBudget.load()) {
    GSpooledPixels known = PixelsOf(entry);
    if (!known || std::memcmp(known->data(), data, entry.size) != 0) return false;
    pixels = std::move(known);
    return true;
  }
  // A larger picture is compared with the file a slice at a time: read
  // whole, a figure of a few MB met again was held twice over while its
  // page was spooled.
  constexpr uint32_t kSlice = 64u << 10;
  std::unique_ptr<uint8_t[]> slice(new (std::nothrow) uint8_t[std::min(entry.size, kSlice)]);
  if (!slice) return false;
  for (uint32_t at = 0; at < entry.size;) {
    const uint32_t n = std::min(kSlice, entry.size - at);
    if (!RWReadAt(fd_, slice.get(), n, entry.offset + at) || std::memcmp(slice.get(), data + at, n) != 0) return false;
    at += n;
  }
  return true;
}

void GSpooledImages::NoteBuffer(const uint8_t* data, uint32_t size, uint64_t offset) {
  for (Buffer& buffer : buffers_) {
    if (buffer.data != data) continue;
    buffer.size = size;
    buffer.offset = offset;
    return;
  }
  buffers_[nextBuffer_] = Buffer{data, size, offset};
  nextBuffer_ = (nextBuffer_ + 1) % kKnownBuffers;
}

GBitmap GSpooledImages::Keep(const GBitmap& image) {
  if (!WorthKeeping(image)) return image;
  const uint8_t* data = image.GetData();
  const uint32_t size = image.GetDataSize();
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (failed_) return image;
    GSpooledPixels held;
    if (const Entry* known = FromKnownBuffer(data, size, held)) {
      return Handle(image, name_, known->offset, known->hash, std::move(held));
    }
  }
  const uint64_t hash = Hash(data, size);
  const std::lock_guard<std::mutex> hold(lock_);
  if (failed_) return image;
  uint64_t offset = end_;
  bool found = false;
  GSpooledPixels held;
  for (auto [it, last] = byHash_.equal_range(hash); it != last && !found; ++it) {
    Entry& entry = entries_[it->second];
    if (entry.size != size) continue;
    GSpooledPixels pixels;
    if (Matches(entry, data, pixels)) {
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
    if (MakeRoom(size)) {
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
  NoteBuffer(data, size, offset);
  return Handle(image, name_, offset, hash, std::move(held));
}

namespace {
// The live store of file name, or null.
std::shared_ptr<GSpooledImages> LiveStore(const std::string& name) {
  const std::lock_guard<std::mutex> hold(StoresLock());
  auto it = Stores().find(name);
  return it != Stores().end() ? it->second.lock() : nullptr;
}
}  // namespace

GSpooledPixels GSpooledImages::Pixels(const std::string& name, uint64_t offset, uint32_t size, uint64_t hash) {
  const std::shared_ptr<GSpooledImages> store = LiveStore(name);
  if (!store) return nullptr;
  const std::lock_guard<std::mutex> hold(store->lock_);
  auto it = store->entries_.find(offset);
  if (it == store->entries_.end() || it->second.size != size || it->second.hash != hash) return nullptr;
  return store->PixelsOf(it->second);
}

bool GSpooledImages::IsKeptCopy(const std::string& name, uint64_t offset, const GSpooledPixels& pixels) {
  if (!pixels) return false;
  const std::shared_ptr<GSpooledImages> store = LiveStore(name);
  if (!store) return false;
  const std::lock_guard<std::mutex> hold(store->lock_);
  auto it = store->entries_.find(offset);
  return it != store->entries_.end() && it->second.kept == pixels;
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

bool GSpooledBitmapImp::HoldsStoreCopy() const { return GSpooledImages::IsKeptCopy(name_.Std(), offset_, pixels_); }

bool GSpooledBitmapImp::PixelsCounted(const GBitmap& image) {
  const GBitmapImp* imp = image.GetImp();
  return !imp || !imp->IsKindOf(kClassId) || static_cast<const GSpooledBitmapImp*>(imp)->HoldsStoreCopy();
}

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

// ----------------------------------------------------------- GSpooledBandImp

namespace {

constexpr uint8_t kRowBackground = 0;
constexpr uint8_t kRowRepeated = 1;
constexpr uint8_t kRowSpans = 2;
// Background bytes that end a span: a shorter gap costs more in span
// headers than it saves.
constexpr size_t kSpanGap = 32;

// A band of a page at 600 dpi in colour is about 100 MB.
constexpr uint32_t kLargestBand = 256u << 20;

constexpr uint8_t kPartStrip = 1;
constexpr uint8_t kPartFirst = 2;
constexpr uint8_t kPartLast = 4;

uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Four words at p at once: one branch where four would mostly go the same
// way.
bool FourWordsAre(const uint8_t* p, uint64_t fill) {
  return ((Word(p) ^ fill) | (Word(p + 8) ^ fill) | (Word(p + 16) ^ fill) | (Word(p + 24) ^ fill)) == 0;
}

// Past the 64-byte blocks of background from at: a band's white margins
// and gaps are most of it, and one test a block answers for them.
size_t PastBackground(const uint8_t* row, size_t at, size_t length, uint8_t background) {
#if defined(__SSE2__)
  const __m128i fill = _mm_set1_epi8(static_cast<char>(background));
  for (; at + 64 <= length; at += 64) {
    const auto* p = reinterpret_cast<const __m128i*>(row + at);
    const __m128i all = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(p), fill), _mm_cmpeq_epi8(_mm_loadu_si128(p + 1), fill)),
        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(p + 2), fill), _mm_cmpeq_epi8(_mm_loadu_si128(p + 3), fill)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
  }
#else
  static_cast<void>(row);
  static_cast<void>(length);
  static_cast<void>(background);
#endif
  return at;
}

// 1 when the words differ: the four answers are taken together, without a
// branch for each.
unsigned Differ(uint64_t a, uint64_t b) { return a != b ? 1u : 0u; }

bool NoWordIs(const uint8_t* p, uint64_t fill) {
  return (Differ(Word(p), fill) & Differ(Word(p + 8), fill) & Differ(Word(p + 16), fill) &
          Differ(Word(p + 24), fill)) != 0;
}

// None of the four words at p is the word a pixel before it.
bool NoWordRepeats(const uint8_t* p, size_t unit) {
  const uint8_t* q = p - unit;
  return (Differ(Word(p), Word(q)) & Differ(Word(p + 8), Word(q + 8)) & Differ(Word(p + 16), Word(q + 16)) &
          Differ(Word(p + 24), Word(q + 24))) != 0;
}

void PutU32(uint8_t*& out, uint32_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  out[3] = uint8_t(v >> 24);
  out += 4;
}

// Of two words XORed, the equal bytes at the lowest addresses, and at the
// highest.
size_t EqualBytesFirst(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) return size_t(std::countr_zero(x)) / 8;
  return size_t(std::countl_zero(x)) / 8;
}

size_t EqualBytesLast(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) return size_t(std::countl_zero(x)) / 8;
  return size_t(std::countr_zero(x)) / 8;
}

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A span's bytes as literals and repeats of the pixel before (the bytes a
// pixel's width back, within the row): a fill or a flat colour costs a few
// bytes. A chunk is u8 c below 0x80: c + 1 literal bytes follow; else
// ((c & 0x7F) << 8 | next byte) + 1 bytes repeat the pixel before.
constexpr size_t kShortestRepeat = 8;
constexpr size_t kLongestLiteral = 128;
constexpr size_t kLongestRepeat = 0x8000;

// Most chunks are a few bytes: words copied in place cost less than a call.
void CopyShort(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 64) {
    std::memcpy(to, from, n);
    return;
  }
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);  // the last word, over some copied already
    return;
  }
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

void PutLiterals(const uint8_t* from, size_t n, uint8_t*& out) {
  while (n > 0) {
    const size_t c = std::min(n, kLongestLiteral);
    *out++ = static_cast<uint8_t>(c - 1);
    CopyShort(out, from, c);
    out += c;
    from += c;
    n -= c;
  }
}

// Repeats are looked for a word at a time, and a run met is widened back
// to where it starts: a run of two words or more is never missed, and
// literal bytes cost an eighth of the looking. Where a run starts and ends
// within a word is read from the word's unequal bits.
void PackRepeats(const uint8_t* row, size_t start, size_t end, size_t unit, uint8_t*& out) {
  size_t literal = start;
  size_t at = start + unit;  // a repeat needs a pixel before it
  while (at + kShortestRepeat <= end) {
    if (at + 32 <= end && NoWordRepeats(row + at, unit)) {
      at += 32;
      continue;
    }
    if (Word(row + at) != Word(row + at - unit)) {
      at += 8;
      continue;
    }
    size_t from = at;
    const size_t lowest = std::max(literal, start + unit);
    if (from >= lowest + 8) {
      const uint64_t x = Word(row + from - 8) ^ Word(row + from - 8 - unit);
      if (x != 0) from -= EqualBytesLast(x);
    }
    while (from > lowest && row[from - 1] == row[from - 1 - unit]) --from;
    size_t to = at + 8;
    while (to + 8 <= end) {
      const uint64_t x = Word(row + to) ^ Word(row + to - unit);
      if (x != 0) {
        to += EqualBytesFirst(x);
        break;
      }
      to += 8;
    }
    while (to < end && row[to] == row[to - unit]) ++to;
    PutLiterals(row + literal, from - literal, out);
    for (size_t n = to - from; n > 0;) {
      const size_t c = std::min(n, kLongestRepeat);
      out[0] = static_cast<uint8_t>(0x80 | (c - 1) >> 8);
      out[1] = static_cast<uint8_t>(c - 1);
      out += 2;
      n -= c;
    }
    at = literal = to;
  }
  PutLiterals(row + literal, end - literal, out);
}

// n bytes at to repeat the pixel of unit bytes before it, whose bytes end
// at pixel (the row's, or the same bytes elsewhere; a word before it can be
// read when wordBefore); room bytes from to may be written over (those past
// the run are written again later). Long runs by doubling copies, each of
// whole pixels and not overlapping its source. Others a word at a time:
// where words are read from their low end and a pixel is shorter than a
// word, from words of the pixel's bytes made in registers (a word read
// back from bytes just written across two words waits for them); else from
// a whole number of pixels back, at least a word, once the bytes before
// that are there.
void RepeatPixel(uint8_t* to, size_t n, size_t unit, const uint8_t* pixel, bool wordBefore, size_t room) {
  if (n >= 256) {
    for (size_t done = 0, back = unit; done < n;) {
      const size_t piece = std::min(back, n - done);
      std::memcpy(to + done, to + done - back, piece);
      done += piece;
      back += piece;
    }
    return;
  }
  size_t i = 0;
  if (std::endian::native == std::endian::little && unit < 8 && n >= 8) {
    const size_t bits = 8 * unit;
    uint64_t bytes = 0;
    if (wordBefore) {
      bytes = Word(pixel - 8) >> (64 - bits);
    } else {
      std::memcpy(&bytes, pixel - unit, unit);
    }
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    // The first word: the pixel's bytes doubled up. Each next one starts
    // shift bytes further into the pixels: this word's bytes from there,
    // then its bytes a pixel before the end.
    uint64_t w = bytes & mask;
    for (size_t m = unit; m < 8; m *= 2) w |= w << (8 * m);
    size_t shift = 8;
    while (shift >= unit) shift -= unit;
    if (shift == 0) {
      for (; i + 8 <= n; i += 8) std::memcpy(to + i, &w, 8);
    } else {
      const unsigned down = static_cast<unsigned>(8 * shift);
      const unsigned tail = static_cast<unsigned>(8 * (8 - unit));
      auto next = [&](uint64_t v) { return (v >> down) | ((v >> tail) << (64 - down)); };
      if (unit == 3 && n >= 24) {
        // Colour pixels: three words make eight pixels, written again and
        // again.
        const uint64_t w1 = next(w), w2 = next(w1);
        for (; i + 24 <= n; i += 24) {
          std::memcpy(to + i, &w, 8);
          std::memcpy(to + i + 8, &w1, 8);
          std::memcpy(to + i + 16, &w2, 8);
        }
      }
      for (; i + 8 <= n; i += 8) {
        std::memcpy(to + i, &w, 8);
        w = next(w);
      }
    }
    if (i < n && room >= i + 8) {
      std::memcpy(to + i, &w, 8);
      return;
    }
  } else {
    const size_t back = (8 + unit - 1) / unit * unit;
    for (const size_t first = std::min(back - unit, n); i < first; ++i) to[i] = to[i - unit];
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, to + i - back, 8);
      std::memcpy(to + i, &w, 8);
    }
  }
  for (; i < n; ++i) to[i] = to[i - unit];
}

// Fills row[start, start + bytes) from the chunks at packed[at], or without
// kWrite only checks them; false when they do not make exactly those bytes.
template <bool kWrite>
bool UnpackRepeats(const uint8_t* packed, size_t size, size_t& at, uint8_t* row, size_t start, size_t bytes,
                   size_t unit, size_t length) {
  size_t to = start;
  const size_t end = start + bytes;
  // Where the literal bytes that end with the pixel before end in packed
  // (0: not there): a repeat reads its pixel there, not from bytes of the
  // row just written.
  size_t pixelAt = 0;
  while (to < end) {
    if (at >= size) return false;
    const uint8_t c = packed[at++];
    if (c < 0x80) {
      const size_t n = size_t(c) + 1;
      if (n > end - to || n > size - at) return false;
      if constexpr (kWrite) CopyShort(row + to, packed + at, n);
      at += n;
      to += n;
      pixelAt = n >= unit && at >= 8 ? at : 0;
      continue;
    }
    if (at >= size) return false;
    const size_t n = (size_t(c & 0x7F) << 8 | packed[at++]) + 1;
    if (n > end - to || to < start + unit) return false;
    if constexpr (kWrite) {
      if (pixelAt != 0) {
        RepeatPixel(row + to, n, unit, packed + pixelAt, true, length - to);
      } else {
        RepeatPixel(row + to, n, unit, row + to, to >= 8, length - to);
      }
    }
    to += n;
  }
  return true;
}

// The byte most rows start and end with: a band's white.
uint8_t BackgroundOf(const uint8_t* data, uint32_t length, uint32_t rows) {
  uint32_t votes[256] = {};
  for (uint32_t r = 0; r < rows; ++r) {
    ++votes[data[uint64_t(r) * length]];
    ++votes[data[uint64_t(r) * length + length - 1]];
  }
  uint32_t best = 0xFF;
  for (uint32_t b = 0; b < 256; ++b) {
    if (votes[b] > votes[best]) best = b;
  }
  return static_cast<uint8_t>(best);
}

// One row's spans of bytes other than the background, a word at a time;
// true when the row is background alone.
bool PackSpans(const uint8_t* row, size_t length, uint8_t background, size_t unit, uint8_t*& out) {
  const uint64_t fill = 0x0101010101010101ull * background;
  uint8_t* const record = out;
  *out++ = kRowSpans;
  PutU32(out, 0);
  uint32_t count = 0;
  size_t at = 0;
  for (;;) {
    at = PastBackground(row, at, length, background);
    while (at + 32 <= length && FourWordsAre(row + at, fill)) at += 32;
    while (at + 8 <= length && Word(row + at) == fill) at += 8;
    if (at + 8 <= length) at += EqualBytesFirst(Word(row + at) ^ fill);
    while (at < length && row[at] == background) ++at;
    if (at >= length) break;
    const size_t start = at;
    size_t end = at + 1;  // past the last byte seen that is not background
    at = end;
    while (at < length && at - end < kSpanGap) {
      // Within ink, four words at a time until one is background.
      if (at + 32 <= length && NoWordIs(row + at, fill)) {
        at += 32;
        end = at;
        continue;
      }
      if (at + 8 <= length) {
        if (Word(row + at) != fill) end = at + 8;
        at += 8;
      } else {
        if (row[at] != background) end = at + 1;
        ++at;
      }
    }
    while (end > start && row[end - 1] == background) --end;
    PutU32(out, static_cast<uint32_t>(start));
    PutU32(out, static_cast<uint32_t>(end - start));
    PackRepeats(row, start, end, unit, out);
    ++count;
    at = end;
  }
  if (count == 0) {
    out = record;
    *out++ = kRowBackground;
    return true;
  }
  uint8_t* countAt = record + 1;
  PutU32(countAt, count);
  return false;
}

// The row of spans recorded at packed[at] into row (length bytes), or
// without kWrite only checked; at moves past the record. False when the
// record is not a sound one.
template <bool kWrite>
bool UnpackSpans(const uint8_t* packed, size_t size, size_t& at, uint8_t background, size_t unit, uint8_t* row,
                 uint32_t length) {
  if (at >= size || packed[at] != kRowSpans || size - at - 1 < 4) return false;
  const uint32_t count = GetU32(packed + at + 1);
  at += 5;
  // Only the gaps between the spans take the background.
  uint32_t filled = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 8) return false;
    const uint32_t start = GetU32(packed + at);
    const uint32_t bytes = GetU32(packed + at + 4);
    at += 8;
    if (start < filled || start > length || bytes > length - start) return false;
    if constexpr (kWrite) std::memset(row + filled, background, start - filled);
    if (!UnpackRepeats<kWrite>(packed, size, at, row, start, bytes, unit, length)) return false;
    filled = start + bytes;
  }
  if constexpr (kWrite) std::memset(row + filled, background, length - filled);
  return true;
}

// Where each of rows rows' bytes are recorded in packed: the spans record
// of the row or of the row it repeats, none (kNoRecord) for background.
// False when packed is not a whole, sound packing of them.
bool RecordsOf(const uint8_t* packed, size_t size, size_t unit, uint32_t length, uint32_t rows, uint32_t none,
               std::vector<uint32_t>& records) {
  records.resize(rows);
  size_t at = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    if (at >= size) return false;
    const uint8_t kind = packed[at];
    if (kind == kRowRepeated) {
      if (r == 0) return false;
      records[r] = records[r - 1];
      ++at;
    } else if (kind == kRowBackground) {
      records[r] = none;
      ++at;
    } else {
      records[r] = static_cast<uint32_t>(at);
      if (!UnpackSpans<false>(packed, size, at, 0, unit, nullptr, length)) return false;
    }
  }
  return at == size;
}

}  // namespace

bool GSpooledBandImp::Takes(const GBitmap& image) {
  const GBitmapImp* imp = image.GetImp();
  if (!imp || !imp->RowsReadable() || image.IsCompressed() || image.GetSegmentStep() != 0 || !image.GetData() ||
      image.GetRowStride() == 0) {
    return false;
  }
  const GRect bounds = image.GetBounds();
  const uint64_t rows = uint64_t(image.GetRowStride()) * std::max<uint32_t>(image.GetPlanes(), 1) *
                        uint64_t(bounds.Height() > 0 ? bounds.Height() : 0);
  return rows != 0 && rows == image.GetDataSize();
}

GBitmap GSpooledBandImp::Keep(const GBitmap& image, const GRasterBandPart* part) {
  if (!Takes(image)) return image;
  auto* kept = new (std::nothrow) GSpooledBandImp(image, part);
  if (!kept) return image;
  GBitmap handle;
  handle.Adopt(kept);
  return handle;
}

GSpooledBandImp::GSpooledBandImp(const GBitmap& image, const GRasterBandPart* part)
    : GBitmapImp(*image.GetImp(), true), source_(image), rows_(image.GetData()) {
  rowLength_ = image.GetRowStride();
  unit_ = static_cast<uint8_t>(std::clamp<uint32_t>(image.GetStoredBitsPerPixel() / 8, 1, 16));
  rowCount_ = rowLength_ ? image.GetDataSize() / rowLength_ : 0;
  if (part) {
    part_ = *part;
    hasPart_ = true;
  }
}

GSpooledBandImp::GSpooledBandImp(const GSpooledBandImp& other)
    : GBitmapImp(other, true),
      source_(other.source_),
      pixels_(other.pixels_),
      rows_(other.rows_),
      packing_(other.packing_),
      rowsOnRead_(other.rowsOnRead_),
      background_(other.background_),
      unit_(other.unit_),
      rowLength_(other.rowLength_),
      rowCount_(other.rowCount_),
      part_(other.part_),
      hasPart_(other.hasPart_) {
  if (rowsOnRead_) rowsOnRead_ = MakeRowsOnRead(rowLength_, rowCount_);
}

GSpooledBandImp::~GSpooledBandImp() = default;

bool GSpooledBandImp::IsKindOf(RWClassID id) const { return id == kClassId || GBitmapImp::IsKindOf(id); }

uint8_t* GSpooledBandImp::Bytes::Room(size_t n) {
  if (n > room - size) {
    const size_t grown = std::max(size + n, room + room / 2);
    std::unique_ptr<uint8_t[]> larger(new uint8_t[grown]);
    if (size > 0) std::memcpy(larger.get(), block.get(), size);
    block = std::move(larger);
    room = grown;
  }
  return block.get() + size;
}

// A page's bands are packed and read one after another, each about the
// same size: taking a freed packing's buffers again spares the system
// mapping and faulting in fresh pages for each, and growing them anew.
std::shared_ptr<GSpooledBandImp::Packing> GSpooledBandImp::NewPacking() {
  struct Pool {
    std::mutex lock;
    std::vector<std::unique_ptr<Packing>> free;
  };
  static constexpr size_t kKept = 4;
  static constexpr size_t kLargestKept = 8u << 20;
  // The pool and what it keeps go when the library is unloaded (the
  // kernel-mode library's static objects end at its disable) or the program
  // ends; a packing still out holds the pool it goes back to.
  static const std::shared_ptr<Pool> pools = std::make_shared<Pool>();
  std::shared_ptr<Pool> pool = pools;
  std::unique_ptr<Packing> packing;
  {
    const std::lock_guard<std::mutex> hold(pool->lock);
    if (!pool->free.empty()) {
      packing = std::move(pool->free.back());
      pool->free.pop_back();
    }
  }
  if (!packing) packing.reset(new (std::nothrow) Packing);
  if (!packing) return nullptr;
  return std::shared_ptr<Packing>(packing.release(), [pool = std::move(pool)](Packing* p) {
    std::unique_ptr<Packing> freed(p);
    if (freed->bytes.room > kLargestKept) return;
    freed->bytes.size = 0;
    freed->records.clear();
    const std::lock_guard<std::mutex> hold(pool->lock);
    if (pool->free.size() < kKept) pool->free.push_back(std::move(freed));
  });
}

const GSpooledBandImp::Packing& GSpooledBandImp::Packed() const {
  if (packing_) return *packing_;
  std::shared_ptr<Packing> packing = NewPacking();
  if (!packing) {
    // Nothing to pack into: the band is written empty, every time it is
    // asked for, and refused when read.
    static const Packing kEmpty;
    packing_ = std::shared_ptr<const Packing>(&kEmpty, [](const Packing*) {});
    return *packing_;
  }
  packing_ = packing;
  Bytes& packed = packing->bytes;
  const uint8_t* data = rows_;
  if (!data || rowLength_ == 0 || rowCount_ == 0) return *packing_;
  const_cast<GSpooledBandImp*>(this)->background_ = BackgroundOf(data, rowLength_, rowCount_);
  packed.Room(rowCount_ * 16u);
  // The most a row's record takes: its kind and count, a header for each
  // span (at least a gap apart), and each span's bytes with a chunk byte
  // for every 128 literal ones and two for every repeat of a word or more.
  const size_t worst = 2 * size_t{rowLength_} + 64;
  const size_t unit = unit_;
  // Most rows of a band are background alone or the row above again: the
  // library's comparison tells them apart fastest. A row after one of
  // background is compared with background alone.
  const std::vector<uint8_t> blank(rowLength_, background_);
  bool afterBackground = false;
  for (uint32_t r = 0; r < rowCount_; ++r) {
    const uint8_t* row = data + uint64_t(r) * rowLength_;
    uint8_t* out = packed.Room(worst);
    if (r > 0 && !afterBackground && std::memcmp(row, row - rowLength_, rowLength_) == 0) {
      *out++ = kRowRepeated;
    } else if (std::memcmp(row, blank.data(), rowLength_) == 0) {
      *out++ = kRowBackground;
      afterBackground = true;
    } else {
      afterBackground = PackSpans(row, rowLength_, background_, unit, out);
    }
    packed.size = static_cast<size_t>(out - packed.block.get());
  }
  return *packing_;
}

const uint8_t* GSpooledBandImp::MakeRow(uint32_t storedRow) const {
  if (!rowsOnRead_ || !packing_ || storedRow >= packing_->records.size()) return nullptr;
  const uint32_t record = packing_->records[storedRow];
  if (record == kNoRecord) {
    if (!blank_) {
      blank_.reset(new (std::nothrow) uint8_t[rowLength_]);
      if (!blank_) return nullptr;
      std::memset(blank_.get(), background_, rowLength_);
    }
    return blank_.get();
  }
  for (uint8_t s = 0; s < 2; ++s) {
    if (made_[s] && madeFrom_[s] == record) {
      recent_ = s;
      return made_[s].get();
    }
  }
  // The other of the two: the row answered last stays valid.
  const uint8_t s = recent_ ^ 1;
  if (!made_[s]) made_[s].reset(new (std::nothrow) uint8_t[rowLength_]);
  if (!made_[s]) return nullptr;
  size_t at = record;
  const Bytes& packed = packing_->bytes;
  madeFrom_[s] = kNoRecord;
  if (!UnpackSpans<true>(packed.data(), packed.size, at, background_, unit_, made_[s].get(), rowLength_)) {
    return nullptr;
  }
  madeFrom_[s] = record;
  recent_ = s;
  return made_[s].get();
}

ZK_DEFINE_STORED_FIELDS(GSpooledBandImp, GBitmapImp)

template <class Ar>
void GSpooledBandImp::StoredFields(Ar& ar) {
  GRect block = part_.block;
  if constexpr (Ar::kReading) {
    uint8_t background = 0;
    uint8_t flags = 0;
    uint8_t unit = 0;
    uint32_t length = 0, rows = 0, size = 0;
    // Without its pixels the image is nothing: any failure here refuses it.
    // Only the store's own reads take a band, and none larger than a band
    // can be: a few packed bytes stand for many rows.
    bool read = GSpoolRestoreScope::Active() && ApartSize() <= kLargestBand && ar.Version(kVersion) &&
                ar(background, unit, flags, block.left, block.top, block.right, block.bottom, length, rows, size) &&
                unit >= 1 && unit <= 16 && uint64_t(length) * rows == ApartSize() && ar.Fits(size);
    std::shared_ptr<Packing> packing;
    if (read) {
      packing = NewPacking();
      read = packing != nullptr;
    }
    if (read) {
      read = ar.Bytes(packing->bytes.Room(size), size);
      packing->bytes.size = read ? size : 0;
      read = read &&
             RecordsOf(packing->bytes.data(), size, unit, length, rows, kNoRecord, packing->records);
    }
    background_ = background;
    unit_ = unit;
    rowLength_ = length;
    rowCount_ = rows;
    packing_ = packing;
    rowsOnRead_ = read && MakeRowsOnRead(length, rows);
    if (read && !rowsOnRead_) {
      // Rows of several planes are made whole.
      pixels_.reset(new (std::nothrow) uint8_t[ApartSize() ? ApartSize() : 1]);
      read = pixels_ != nullptr;
      for (uint32_t r = 0; read && r < rows; ++r) {
        uint8_t* row = pixels_.get() + uint64_t(r) * length;
        const uint32_t record = packing->records[r];
        if (record == kNoRecord) {
          std::memset(row, background, length);
        } else if (r > 0 && record == packing->records[r - 1]) {
          std::memcpy(row, row - length, length);
        } else {
          size_t at = record;
          read = UnpackSpans<true>(packing->bytes.data(), size, at, background, unit, row, length);
        }
      }
      read = read && BorrowPixels(pixels_.get(), ApartSize());
    }
    if (!read) {
      BorrowPixels(nullptr, 0);
      pixels_.reset();
      packing_.reset();
      rowsOnRead_ = false;
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    rows_ = pixels_.get();
    hasPart_ = (flags & kPartStrip) != 0;
    part_.block = block;
    part_.first = (flags & kPartFirst) != 0;
    part_.last = (flags & kPartLast) != 0;
  } else {
    const Bytes& packed = Packed().bytes;
    uint8_t flags = hasPart_ ? uint8_t(kPartStrip | (part_.first ? kPartFirst : 0) | (part_.last ? kPartLast : 0)) : 0;
    uint32_t size = static_cast<uint32_t>(packed.size);
    ar.Version(kVersion);
    ar(background_, unit_, flags, block.left, block.top, block.right, block.bottom, rowLength_, rowCount_, size);
    ar.Bytes(packed.data(), packed.size);
  }
}
