/*
 * Turns a file into a heap: callers get data offsets, and the areas they give back are listed in a
 * ring of blocks stored in the file itself. RWManagedFile mirrors the header in memory and does
 * the positioned reads and writes; the free-space list calls back into it to move the end, check
 * ranges and report errors. An allocation searches the ring from the current block and extends the
 * file when nothing fits; a release first tries to move the end back, then merges or inserts an
 * entry. The current block stays in memory between calls.
 */
#include "rw/filemgr.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "rw/rwerr.h"

namespace {

// Going through uint32_t keeps the shifts well defined for negative values: -1 is stored as four
// FF bytes on a host of either byte order.
void PutInt32(unsigned char* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

int32_t GetInt32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

void ReportFList(int64_t expected, int64_t got) {
  RWReportInputMessage(RWMSG_FLIST, static_cast<long>(expected), static_cast<long>(got));
}

// Closes the gap so that the offsets stay ascending and the used entries stay at the front. The
// index must be below count.
void RemoveEntry(RWFreeListBlock* b, int32_t i) {
  for (int32_t j = i; j + 1 < b->count; ++j) {
    b->offsets[j] = b->offsets[j + 1];
    b->sizes[j] = b->sizes[j + 1];
  }
  --b->count;
  b->offsets[b->count] = 0;
  b->sizes[b->count] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// RWFreeSpaceList

int32_t RWFreeSpaceList::MaxBlocks() const {
  // The blocks other than the one at 12 lie in the area space without overlapping, so room /
  // BlockSize() bounds them and the + 1 covers the block at 12. With 268-byte blocks and an end of
  // 816, room is 536 and the bound is 3.
  const int64_t room = static_cast<int64_t>(file_->End()) - file_->DataStart();
  return static_cast<int32_t>(std::max<int64_t>(room, 0) / BlockSize() + 1);
}

bool RWFreeSpaceList::ReadBlock(int32_t offset, RWFreeListBlock* block) {
  const int32_t size = BlockSize();
  // Only the block at 12 may lie in front of the area space; anything else
  // there would be the header or the first block.
  if (offset != 12 && !file_->HoldsArea(offset, size)) {
    file_->ReportAccess(RWFileAccessError::kSeek);
    return false;
  }
  // Sized for the larger form. The fields are the magic in bytes 0 and 1, offsets from 4, sizes
  // from 4 + 4 * cap, then count and next. With 32 entries the sizes start at 132, count is at 260
  // and next at 264; with 10 entries these are 44, 84 and 88.
  unsigned char buf[12 + 8 * RWFreeListBlock::kMaxEntries];
  if (int kind = file_->ReadAt(offset, buf, static_cast<size_t>(size))) {
    file_->ReportAccess(kind);
    return false;
  }
  const int32_t cap = Capacity();
  // Filled locally and copied out at the end, so a rejected block leaves the caller's copy
  // unchanged.
  RWFreeListBlock b;
  b.magic = static_cast<uint16_t>(buf[0] | (buf[1] << 8));
  if (b.magic != Magic()) {
    RWReportInputMessage(RWMSG_MAGIC, static_cast<long>(b.magic), static_cast<long>(Magic()));
    return false;
  }
  b.count = GetInt32(buf + 4 + 8 * cap);
  b.next = GetInt32(buf + 8 + 8 * cap);
  // Must come before the loop, because count bounds the indexes into the entry arrays.
  if (b.count < 0 || b.count > cap) {
    ReportFList(cap, b.count);
    return false;
  }
  // Entries must be ascending, disjoint and inside the area space, or an
  // allocation would hand out the header or bytes past the end.
  int64_t lower = file_->DataStart();
  for (int32_t i = 0; i < b.count; ++i) {
    const int32_t o = GetInt32(buf + 4 + 4 * i);
    const int32_t s = GetInt32(buf + 4 + 4 * cap + 4 * i);
    if (o < lower) {
      ReportFList(lower, o);
      return false;
    }
    if (s < 4 || s % 4 != 0 || !file_->HoldsArea(o, s)) {
      ReportFList(static_cast<int64_t>(file_->End()) - o, s);
      return false;
    }
    b.offsets[i] = o;
    b.sizes[i] = s;
    // The next entry may start exactly where this one ends, but not before. The sum is 64-bit so
    // that it cannot wrap.
    lower = static_cast<int64_t>(o) + s;
  }
  *block = b;
  return true;
}

bool RWFreeSpaceList::WriteBlock(int32_t offset, const RWFreeListBlock& block) {
  const int32_t cap = Capacity();
  // Zero-filled, so the slots past count and the two bytes after the magic are written as zeros.
  unsigned char buf[12 + 8 * RWFreeListBlock::kMaxEntries] = {};
  buf[0] = static_cast<unsigned char>(block.magic);
  buf[1] = static_cast<unsigned char>(block.magic >> 8);
  for (int32_t i = 0; i < block.count; ++i) {
    PutInt32(buf + 4 + 4 * i, block.offsets[i]);
    PutInt32(buf + 4 + 4 * cap + 4 * i, block.sizes[i]);
  }
  PutInt32(buf + 4 + 8 * cap, block.count);
  PutInt32(buf + 8 + 8 * cap, block.next);
  if (int kind = file_->WriteAt(offset, buf, static_cast<size_t>(BlockSize()))) {
    file_->ReportAccess(kind);
    return false;
  }
  return true;
}

// The offset and the image change together, after the read has succeeded; on failure the old block
// stays current and WriteCurrent still goes to the right place.
bool RWFreeSpaceList::Load(int32_t offset) {
  RWFreeListBlock b;
  if (!ReadBlock(offset, &b)) return false;
  current_ = offset;
  image_ = b;
  return true;
}

bool RWFreeSpaceList::Create() {
  current_ = 12;
  image_ = RWFreeListBlock();
  image_.magic = Magic();
  // A next of 12 points back at the block itself, which makes a ring of one.
  image_.next = 12;
  return WriteCurrent();
}

bool RWFreeSpaceList::Open() {
  current_ = 12;
  if (!ReadBlock(12, &image_)) return false;

  // Walk the whole ring once: every block must be sound, the ring must come
  // back to 12, and no two areas (blocks, free entries, the first
  // allocation) may overlap. Later walks then cannot run away or hand out
  // live data.
  std::vector<std::pair<int64_t, int64_t>> areas;
  const int32_t first = file_->FirstAllocation();
  if (first != -1) {
    // The header stores the data offset; the area begins 4 bytes earlier, at its size word.
    const int64_t a = static_cast<int64_t>(first) - 4;
    int32_t s = 0;
    if (!file_->HoldsArea(a, 4)) {
      file_->ReportAccess(RWFileAccessError::kSeek);
      return false;
    }
    if (int kind = file_->ReadInt32At(a, &s)) {
      file_->ReportAccess(kind);
      return false;
    }
    if (s < 4 || s % 4 != 0 || !file_->HoldsArea(a, s)) {
      ReportFList(static_cast<int64_t>(file_->End()) - a, s);
      return false;
    }
    areas.emplace_back(a, a + s);
    // Kept in memory so that Release can refuse areas overlapping the first allocation without
    // reading the file again.
    file_->firstSize_ = s;
  }
  std::set<int32_t> seen{12};
  // The walk uses its own copy, so the block at 12 is still the current one when Open returns.
  RWFreeListBlock block = image_;
  int32_t at = 12;
  const int32_t size = BlockSize();
  for (int32_t steps = 0;;) {
    for (int32_t i = 0; i < block.count; ++i) {
      areas.emplace_back(block.offsets[i], static_cast<int64_t>(block.offsets[i]) + block.sizes[i]);
    }
    // The block at 12 is left out because it lies in front of DataStart(), where the checks let no
    // other area begin.
    if (at != 12) areas.emplace_back(at, static_cast<int64_t>(at) + size);
    if (block.next == 12) break;
    // A next that leads to a block already visited, other than 12, would form a loop that never
    // closes.
    if (!seen.insert(block.next).second || ++steps > MaxBlocks()) {
      file_->ReportAccess(RWFileAccessError::kSeek);
      return false;
    }
    at = block.next;
    if (!ReadBlock(at, &block)) return false;
  }
  // Once sorted by start, comparing neighbours is enough to find an overlap. Areas that merely
  // touch, such as [280, 300) and [300, 320), pass.
  std::sort(areas.begin(), areas.end());
  for (size_t i = 1; i < areas.size(); ++i) {
    if (areas[i].first < areas[i - 1].second) {
      ReportFList(areas[i - 1].second, areas[i].first);
      return false;
    }
  }
  return true;
}

int32_t RWFreeSpaceList::Allocate(uint32_t n) {
  int32_t size = 0;
  const int32_t area = AllocateArea(n, &size);
  // Skips the size word: an area at 280 is handed out as data offset 284.
  return area < 0 ? -1 : area + 4;
}

// Takes the first entry that fits, block by block from the current one, or extends the file. Each
// block visited becomes the current one, so the next search starts where this one stopped. A
// failed read of a block ends the search, and the file is extended instead.
int32_t RWFreeSpaceList::AllocateArea(uint32_t n, int32_t* size) {
  // Room for the size word, rounded up to 4 bytes.
  const int64_t want = (static_cast<int64_t>(n) + 7) & ~int64_t{3};
  if (want > RWManagedFile::kMaxEnd) return -1;
  int32_t s = static_cast<int32_t>(want);

  const int32_t start = current_;
  int32_t found = -1;
  for (int32_t steps = 0;;) {
    for (int32_t i = 0; i < image_.count; ++i) {
      if (image_.sizes[i] >= s) {
        found = i;
        break;
      }
    }
    if (found >= 0 || image_.next == start) break;
    if (++steps > MaxBlocks()) {
      file_->ReportAccess(RWFileAccessError::kSeek);
      break;
    }
    if (!Load(image_.next)) break;
  }

  int32_t o;
  if (found >= 0) {
    const RWFreeListBlock before = image_;
    o = image_.offsets[found];
    const int32_t z = image_.sizes[found];
    // Sizes are multiples of 4, so a remainder that is kept has at least 8 bytes, a size word and
    // 4 of data. Taking 16 from 24 leaves an entry of 8; taking 16 from 20 hands out all 20. The
    // front is handed out, so the shortened entry keeps its place in the order.
    if (z - s > 7) {
      image_.offsets[found] = o + s;
      image_.sizes[found] = z - s;
    } else {
      s = z;  // a tail too small to hold anything goes with the area
      RemoveEntry(&image_, found);
    }
    // A block that still has entries, or the sole block of the ring, is written back. Otherwise
    // the block is now empty and the ring has at least one more, so it can be unlinked.
    if (image_.count > 0 || (current_ == 12 && image_.next == 12)) {
      if (!WriteCurrent()) {
        image_ = before;
        return -1;
      }
    } else {
      DropEmptyBlock();
    }
  } else {
    o = file_->Extend(static_cast<uint32_t>(s));
    if (o < 0) return -1;
    // The size word is the file's first byte past its old end: it must be on
    // disk before the area is handed out, or a full disk would show only at
    // some later write, with the header already counting the area.
    if (int kind = file_->WriteInt32At(o, s); kind || !file_->FlushBuffers()) {
      file_->ResetIndicators();
      file_->ReportAccess(kind ? kind : RWFileAccessError::kWrite);
      // Moves the end back over the area just added, in the header and in memory.
      file_->Trim(o, s);
      return -1;
    }
    *size = s;
    return o;
  }
  // The list was updated first, so the area is no longer listed as free by the time its size word
  // is written.
  if (int kind = file_->WriteInt32At(o, s)) {
    file_->ReportAccess(kind);
    return -1;
  }
  *size = s;
  return o;
}

// Called with an empty current block in a ring of at least two. The entry just taken is gone from
// memory but still in the block on disk, so the paths that cannot unlink the block write it back
// empty.
void RWFreeSpaceList::DropEmptyBlock() {
  if (current_ == 12) {
    // The first block stays at 12: the next one moves in, and its old area
    // is given back.
    const int32_t next = image_.next;
    RWFreeListBlock b;
    bool ok = ReadBlock(next, &b);
    // A block that points at itself would never lead back to 12, and copying it to 12 would link
    // the ring to an area about to be freed.
    if (ok && b.next == next) {
      file_->ReportAccess(RWFileAccessError::kSeek);
      ok = false;
    }
    if (!ok) {
      WriteCurrent();  // an empty block in the ring does no harm
      return;
    }
    const RWFreeListBlock before = image_;
    image_ = b;
    if (!WriteCurrent()) {
      image_ = before;
      return;
    }
    // Freed after the copy at 12 is written, so the ring no longer passes through this area when
    // it becomes available. If the moved block was the last one, its next of 12 leaves a ring of
    // one.
    AddArea(next, BlockSize());
    return;
  }

  const int32_t emptied = current_;
  // The ring is linked one way, so the predecessor is found by walking from 12.
  int32_t p = 12;
  RWFreeListBlock pb;
  bool ok = ReadBlock(12, &pb);
  for (int32_t steps = 0; ok && pb.next != emptied;) {
    if (pb.next == 12 || ++steps > MaxBlocks()) {
      file_->ReportAccess(RWFileAccessError::kSeek);
      ok = false;
      break;
    }
    p = pb.next;
    ok = ReadBlock(p, &pb);
  }
  if (!ok) {
    WriteCurrent();
    return;
  }
  // Links the predecessor past the emptied block: 12 -> A -> B with A emptied becomes 12 -> B. The
  // predecessor then becomes current, since the old current block is about to turn into free
  // space.
  pb.next = image_.next;
  if (!WriteBlock(p, pb)) {
    WriteCurrent();
    return;
  }
  current_ = p;
  image_ = pb;
  AddArea(emptied, BlockSize());
}

void RWFreeSpaceList::Release(int32_t offset) {
  const int64_t a = static_cast<int64_t>(offset) - 4;
  if (!file_->HoldsArea(a, 4)) {
    file_->ReportAccess(RWFileAccessError::kSeek);
    return;
  }
  int32_t s = 0;
  if (int kind = file_->ReadInt32At(a, &s)) {
    file_->ReportAccess(kind);
    return;
  }
  // A size word that does not fit would free bytes that belong to others;
  // the first allocation (the directory) is never given back.
  if (s < 4 || s % 4 != 0 || !file_->HoldsArea(a, s) || file_->TouchesFirstArea(a, s)) {
    ReportFList(static_cast<int64_t>(file_->End()) - a, s);
    return;
  }
  AddArea(static_cast<int32_t>(a), s);
}

// Neighbours are merged within the current block; free areas listed in other blocks are not looked
// at. The result -1 also covers a failed write, after which the image is put back, and AddArea
// stops on it rather than trying another block.
int RWFreeSpaceList::TryAddHere(int32_t a, int32_t s) {
  RWFreeListBlock& b = image_;
  const int64_t aend = static_cast<int64_t>(a) + s;
  // Bytes already free here, or this block itself: a second release.
  int64_t clash = -1;
  if (current_ != 12 && a < static_cast<int64_t>(current_) + BlockSize() && current_ < aend) {
    clash = current_;
  }
  for (int32_t i = 0; i < b.count && clash < 0; ++i) {
    // Half-open ranges overlap when each starts before the other ends, so exact neighbours are no
    // clash and go on to be merged.
    if (b.offsets[i] < aend && a < static_cast<int64_t>(b.offsets[i]) + b.sizes[i]) {
      clash = b.offsets[i];
    }
  }
  if (clash >= 0) {
    ReportFList(clash, a);
    return -1;
  }

  const RWFreeListBlock before = b;
  bool added = false;
  for (int32_t i = 0; i < b.count && !added; ++i) {
    if (b.offsets[i] + b.sizes[i] == a) {
      b.sizes[i] += s;
      // The new area may close the gap between two entries. With (300, 20) and (340, 12), adding
      // (320, 20) grows the first to 40, which then meets 340 and becomes (300, 52).
      if (i + 1 < b.count && b.offsets[i + 1] == b.offsets[i] + b.sizes[i]) {
        b.sizes[i] += b.sizes[i + 1];
        RemoveEntry(&b, i + 1);
      }
      added = true;
    } else if (b.offsets[i] == aend) {
      // No entry can end at a here: it would come earlier in the ascending order and would already
      // have been merged.
      b.offsets[i] = a;
      b.sizes[i] += s;
      added = true;
    }
  }
  if (!added) {
    // Checked after merging, so a full block can still absorb an area next to one of its entries.
    if (b.count >= Capacity()) return 0;
    int32_t at = 0;
    while (at < b.count && b.offsets[at] < a) ++at;
    for (int32_t j = b.count; j > at; --j) {
      b.offsets[j] = b.offsets[j - 1];
      b.sizes[j] = b.sizes[j - 1];
    }
    b.offsets[at] = a;
    b.sizes[at] = s;
    ++b.count;
  }
  if (!WriteCurrent()) {
    b = before;
    return -1;
  }
  return 1;
}

void RWFreeSpaceList::AddArea(int32_t a, int32_t s) {
  // An area that reaches the end needs no entry: with the end at 500, freeing 20 bytes at 480
  // moves the end to 480. If the header cannot be written, the area is listed like any other.
  if (file_->Trim(a, s)) return;

  const int32_t start = current_;
  for (int32_t steps = 0;;) {
    if (TryAddHere(a, s) != 0) return;
    if (image_.next == start) break;
    if (++steps > MaxBlocks()) {
      file_->ReportAccess(RWFileAccessError::kSeek);
      return;
    }
    if (!Load(image_.next)) return;  // reported; the area stays unused
  }

  // Every block is full: a new one goes into an area of exactly one block,
  // linked after the current block. It is written before the link so that
  // the ring never points at a half-made block.
  int32_t got = 0;
  // Asking for BlockSize() - 4 bytes gives exactly one block once the size word is added: 264 + 7
  // rounds down to 268. With all blocks full, taking an entry still leaves others in its block, so
  // this cannot reach DropEmptyBlock and recurse.
  const int32_t area = AllocateArea(static_cast<uint32_t>(BlockSize() - 4), &got);
  if (area < 0) return;
  RWFreeListBlock fresh;
  fresh.magic = Magic();
  fresh.count = 1;
  fresh.offsets[0] = a;
  fresh.sizes[0] = s;
  // Read after AllocateArea, whose search may have made another block current.
  fresh.next = image_.next;
  // The block starts at the area's first byte, so its magic overwrites the size word that
  // AllocateArea wrote; ring blocks carry no size word.
  if (!WriteBlock(area, fresh)) return;
  // On disk before the link, so that a full disk leaves the ring as it was.
  if (!file_->FlushBuffers()) {
    file_->ResetIndicators();
    file_->ReportAccess(RWFileAccessError::kWrite);
    return;
  }
  const RWFreeListBlock before = image_;
  image_.next = area;
  if (!WriteCurrent()) {
    image_ = before;
    return;
  }
  current_ = area;
  image_ = fresh;
  // An area taken whole from the list may be a few bytes longer than a
  // block; those bytes go back rather than being lost for good.
  if (got > BlockSize()) TryAddHere(area + BlockSize(), got - BlockSize());
}

// ---------------------------------------------------------------------------
// RWManagedFile

// A file whose list cannot be read is used as one without a list.
void RWManagedFile::OpenListOrForget() {
  if (OpenList()) return;
  // Without a list allocations return -1 and releases do nothing; a block size of 0 makes
  // HoldsArea false for any range.
  list_.reset();
  first_ = -1;
  end_ = -1;
  blockSize_ = 0;
}

RWManagedFile::RWManagedFile(const char* name, const char* mode) : RWBinaryFile(name, mode) {
  if (!IsOpen() || !FileExists()) return;
  OpenListOrForget();
}

RWManagedFile::RWManagedFile(int fd, const char* name, bool inMemory) : RWBinaryFile(fd, name, inMemory) {
  if (!IsOpen()) return;
  OpenListOrForget();
}

RWManagedFile::RWManagedFile(const char* name, const char* mode, bool inMemory)
    : RWBinaryFile(name, mode, inMemory) {
  if (!IsOpen() || !FileExists()) return;
  OpenListOrForget();
}

RWManagedFile::~RWManagedFile() { list_.reset(); }

bool RWManagedFile::OpenList() {
  const long long size = FileSize();
  if (size < 0) {
    ReportAccess(RWFileAccessError::kRead);
    return false;
  }
  if (size == 0) {
    unsigned char header[12];
    first_ = -1;
    // The end lies just past the header and the first block, at 280, so the first allocation's
    // data will start at 284.
    end_ = 12 + 268;
    blockSize_ = 268;
    PutInt32(header, first_);
    PutInt32(header + 4, end_);
    PutInt32(header + 8, blockSize_);
    if (int kind = WriteAt(0, header, sizeof header)) {
      ReportAccess(kind);
      return false;
    }
    auto list = std::make_unique<RWFreeSpaceList32>(this);
    if (!list->Create()) return false;
    list_ = std::move(list);
    return true;
  }

  unsigned char header[12];
  if (int kind = ReadAt(0, header, sizeof header)) {
    ReportAccess(kind);
    return false;
  }
  first_ = GetInt32(header);
  end_ = GetInt32(header + 4);
  const uint32_t blockSize = static_cast<uint32_t>(GetInt32(header + 8));
  std::unique_ptr<RWFreeSpaceList> list;
  if (blockSize == 268) {
    list = std::make_unique<RWFreeSpaceList32>(this);
  } else if (blockSize == 92) {
    list = std::make_unique<RWFreeSpaceList10>(this);
  } else {
    ReportFList(268, blockSize);
    return false;
  }
  // Must be set before Open, because DataStart() and HoldsArea(), which check each offset read
  // from the file, depend on it.
  blockSize_ = static_cast<int32_t>(blockSize);
  if (end_ < DataStart()) {
    ReportFList(DataStart(), end_);
    return false;
  }
  if (!list->Open()) return false;
  // Installed last: IsValid tests list_, so it becomes true after the header and the ring have
  // passed their checks.
  list_ = std::move(list);
  return true;
}

int32_t RWManagedFile::DataStart() const { return HeaderSize() + blockSize_; }

bool RWManagedFile::TouchesFirstArea(int64_t a, int64_t size) const {
  if (first_ == -1) return false;
  const int64_t start = static_cast<int64_t>(first_) - 4;
  return a < start + firstSize_ && start < a + size;
}

bool RWManagedFile::FirstAreaHolds(int64_t size) const {
  // The size word takes 4 bytes of the area: a size of 20 holds up to 16 bytes of data.
  return first_ != -1 && size >= 0 && static_cast<int64_t>(firstSize_) - 4 >= size;
}

bool RWManagedFile::HoldsArea(int64_t offset, int64_t size) const {
  return blockSize_ > 0 && size >= 0 && offset >= DataStart() && offset + size <= end_;
}

int32_t RWManagedFile::AllocateSpace(uint32_t n) {
  if (!list_) return -1;
  const int32_t offset = list_->Allocate(n);
  if (offset >= 0 && first_ == -1) {
    first_ = offset;
    if (int kind = WriteInt32At(0, offset)) ReportAccess(kind);
    int32_t size = 0;
    // The size is read back because the area may be larger than requested, through rounding or a
    // tail taken along.
    if (ReadInt32At(static_cast<int64_t>(offset) - 4, &size) == 0) firstSize_ = size;
  }
  return offset;
}

int32_t RWManagedFile::NextEndOffset() const {
  // The upper limit keeps end_ + 4 from overflowing. A free entry could satisfy the next request
  // somewhere else, so the list must be empty for the answer to hold.
  if (!list_ || !list_->Empty() || end_ < 0 || end_ > kMaxEnd - 4) return -1;
  return end_ + 4;
}

void RWManagedFile::ReleaseSpace(int32_t offset) {
  if (!list_ || offset == -1 || offset == first_) return;
  list_->Release(offset);
}

int32_t RWManagedFile::Extend(uint32_t n) {
  if (end_ < 0) return -1;
  const int64_t grown = static_cast<int64_t>(end_) + n;
  if (grown > kMaxEnd) return -1;
  // The header is written before end_ changes, so after a failed write the end in memory is still
  // the old one.
  if (int kind = WriteInt32At(4, static_cast<int32_t>(grown))) {
    ReportAccess(kind);
    return -1;
  }
  const int32_t old = end_;
  end_ = static_cast<int32_t>(grown);
  return old;
}

bool RWManagedFile::Trim(int32_t offset, int32_t size) {
  // The end never moves into the header or the first block.
  if (end_ < 0 || offset < DataStart() || offset > end_) return false;
  if (static_cast<int64_t>(offset) + size < end_) return false;
  if (int kind = WriteInt32At(4, offset)) {
    ReportAccess(kind);
    return false;
  }
  end_ = offset;
  return true;
}

int RWManagedFile::ReadAt(int64_t offset, void* bytes, size_t n) {
  // MoveTo takes a long; the range check keeps the cast from changing the offset where long has 32
  // bits.
  if (offset < 0 || offset > LONG_MAX || !MoveTo(static_cast<long>(offset))) {
    ResetIndicators();
    return RWFileAccessError::kSeek;
  }
  if (!ReadChars(static_cast<char*>(bytes), n)) {
    ResetIndicators();
    return RWFileAccessError::kRead;
  }
  return 0;
}

int RWManagedFile::WriteAt(int64_t offset, const void* bytes, size_t n) {
  // Counted before the outcome is known, so failed attempts are included.
  ++writes_;
  if (offset < 0 || offset > LONG_MAX || !MoveTo(static_cast<long>(offset))) {
    ResetIndicators();
    return RWFileAccessError::kSeek;
  }
  if (!WriteChars(static_cast<const char*>(bytes), n)) {
    ResetIndicators();
    return RWFileAccessError::kWrite;
  }
  return 0;
}

int RWManagedFile::ReadInt32At(int64_t offset, int32_t* value) {
  unsigned char b[4];
  const int kind = ReadAt(offset, b, 4);
  // On failure the caller's value is left as it was.
  if (kind == 0) *value = GetInt32(b);
  return kind;
}

int RWManagedFile::WriteInt32At(int64_t offset, int32_t value) {
  unsigned char b[4];
  PutInt32(b, value);
  return WriteAt(offset, b, 4);
}

// Weak: the kernel-mode library reports nothing.
__attribute__((weak)) void RWManagedFile::ReportAccess(int kind) {
  const RWMessageEntry& entry = kind == RWFileAccessError::kSeek   ? RWMSG_SEEKERR
                                : kind == RWFileAccessError::kRead ? RWMSG_READERR
                                                                   : RWMSG_WRITEERR;
  RWMessageText message(entry);
  RWReportInputError(RWFileAccessError(message, Handle(), kind));
}
