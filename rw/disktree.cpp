/*
 * Keeps a B-tree of fixed-length keys with 32-bit values in blocks of a managed file, with a
 * write-through cache between the tree and the file. The constructor sets up a header, or only a
 * root offset, and from it fixes the node size, compare function and buffers that the operations
 * need. Lookup, insert and remove walk down from the root; insert then splits full nodes on the
 * way back up, and remove borrows from a sibling or merges with it. header_ is shared by these
 * paths and lives in memory: a new root is written at once, while a changed entry count may wait
 * for the destructor.
 */
#include "rw/disktree.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "rw/checked.h"
#include "rw/rwerr.h"

namespace {

// Stores the low byte first whatever the host's byte order, so 258 becomes 02 01 00 00 and -1
// becomes four FF bytes. The shifts work on the unsigned value, which keeps them well defined for
// negative input.
void Put32(unsigned char* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

// Inverse of Put32. It builds the value from single bytes, so p needs no alignment.
int32_t Get32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

// Reads n bytes from both sides, 0 bytes included, so a search key passed for a binary tree must
// be a full key length long.
int BinaryCompare(const char* a, const char* b, size_t n) { return std::memcmp(a, b, n); }
// Stops at a 0 byte or after n characters. A stored key that fills its slot therefore needs no
// terminator, and a longer search key matches on its first n characters.
int TextCompare(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }

// "rb" gives false, "rb+" and "ab" give true, and a null mode counts as read-only.
bool IsWritableMode(const char* mode) {
  return mode && (mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+') != nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// RWBlockCache

RWBlockCache::RWBlockCache(RWManagedFile* file, uint32_t blockSize, uint32_t blockCount)
    : file_(file), capacity_(blockCount), blockSize_(blockSize) {
  // Limits the slot count so that slots times block size fits in 32 bits: with 4096-byte blocks at
  // most 1048575 slots are kept. The first test avoids a division by zero.
  if (blockSize_ != 0 && capacity_ > 0xFFFFFFFFu / blockSize_) capacity_ = 0xFFFFFFFFu / blockSize_;
}

RWBlockCache::~RWBlockCache() {
  if (file_) file_->FlushBuffers();
}

// Picks the slot for an offset. The result is an index, -1 when the cache has no slots, or -2 when
// the flush before a reuse failed. With *hit false the slot's bytes are not those of offset yet,
// and the caller must fill it and set its offset and age.
int64_t RWBlockCache::Find(int32_t offset, bool* hit) {
  *hit = false;
  int64_t found = -1;
  // The loop goes on after a match so that each slot ages by one per lookup. The callers set the
  // slot they use back to 0, which makes the highest age the least recently used slot.
  for (size_t i = 0; i < slots_.size(); ++i) {
    ++slots_[i].age;
    if (slots_[i].offset == offset) found = static_cast<int64_t>(i);
  }
  if (found >= 0) {
    *hit = true;
    return found;
  }
  // Free capacity is used up before a slot is recycled. The new slot carries offset -1 until its
  // block has been filled.
  if (slots_.size() < capacity_) {
    slots_.push_back({-1, 0, std::make_unique<unsigned char[]>(blockSize_)});
    return static_cast<int64_t>(slots_.size() - 1);
  }
  if (slots_.empty()) return -1;
  size_t oldest = 0;
  for (size_t i = 1; i < slots_.size(); ++i) {
    if (slots_[i].age > slots_[oldest].age) oldest = i;
  }
  // Buffered writes are pushed out before a slot is given up. On failure the slot is left
  // untouched, so its block stays cached.
  if (!file_->FlushBuffers()) return -2;
  return static_cast<int64_t>(oldest);
}

// Copies one block to destination, from the slot when it is cached and otherwise from the file
// through the slot. *held tells the caller whether the bytes were already in memory, which
// ReadNode uses to skip its checks.
bool RWBlockCache::ReadBlock(int32_t offset, unsigned char* destination, bool* held) {
  bool hit = false;
  const int64_t i = Find(offset, &hit);
  if (held) *held = hit;
  if (i < 0) {
    // No slot at all (capacity 0): read straight from the file.
    if (i == -2 || file_->ReadAt(offset, destination, blockSize_) != 0) {
      file_->ReportAccess(RWFileAccessError::kRead);
      return false;
    }
    return true;
  }
  Slot& slot = slots_[static_cast<size_t>(i)];
  if (!hit) {
    slot.offset = -1;  // a failed read must never be served later
    if (file_->ReadAt(offset, slot.data.get(), blockSize_) != 0) {
      file_->ReportAccess(RWFileAccessError::kRead);
      return false;
    }
    slot.offset = offset;
  }
  slot.age = 0;
  // The caller gets a copy, so edits to a node image reach the cache only through WriteBlock.
  std::memcpy(destination, slot.data.get(), blockSize_);
  return true;
}

// Disowns the block without freeing its slot; the next ReadBlock of that offset goes to the file
// again and reports it as not held.
void RWBlockCache::Forget(int32_t offset) {
  for (Slot& slot : slots_) {
    if (slot.offset == offset) slot.offset = -1;
  }
}

// Write-through: the slot is updated and the file written in the same call, so no slot holds
// changes that still have to be saved. With no slots the block goes to the file alone.
bool RWBlockCache::WriteBlock(int32_t offset, const unsigned char* source) {
  bool hit = false;
  const int64_t i = Find(offset, &hit);
  if (i == -2) {
    file_->ReportAccess(RWFileAccessError::kWrite);
    return false;
  }
  if (i >= 0) {
    Slot& slot = slots_[static_cast<size_t>(i)];
    slot.age = 0;
    std::memcpy(slot.data.get(), source, blockSize_);
    slot.offset = offset;
  }
  if (file_->WriteAt(offset, source, blockSize_) != 0) {
    if (i >= 0) slots_[static_cast<size_t>(i)].offset = -1;  // not what the file holds
    file_->ReportAccess(RWFileAccessError::kWrite);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// RWDiskBTree: node fields

int32_t RWDiskBTree::Count(const unsigned char* n) const { return Get32(n); }
void RWDiskBTree::SetCount(unsigned char* n, int32_t k) const { Put32(n, k); }
// A node is the count (4 bytes), 2h + 1 child offsets, 2h values and 2h keys, where h is the half
// order. The children start right after the count.
int32_t RWDiskBTree::Child(const unsigned char* n, int32_t i) const { return Get32(n + 4 + 4 * i); }
void RWDiskBTree::SetChild(unsigned char* n, int32_t i, int32_t v) const { Put32(n + 4 + 4 * i, v); }
// The values start at 4 + 4(2h + 1) = 8h + 8. For h = 10 that is byte 88, and value 3 lies at byte
// 100.
int32_t RWDiskBTree::Value(const unsigned char* n, int32_t i) const {
  return Get32(n + 8 * static_cast<size_t>(HalfOrder()) + 8 + 4 * i);
}
void RWDiskBTree::SetValue(unsigned char* n, int32_t i, int32_t v) const {
  Put32(n + 8 * static_cast<size_t>(HalfOrder()) + 8 + 4 * i, v);
}
// The keys follow the 2h values, so they start at (8h + 8) + 8h = 16h + 8, which is byte 168 for h
// = 10. Each takes exactly the key length, with no separator.
char* RWDiskBTree::Key(unsigned char* n, int32_t i) const {
  return reinterpret_cast<char*>(n + 16 * static_cast<size_t>(HalfOrder()) + 8 +
                                 static_cast<size_t>(i) * static_cast<size_t>(KeyLength()));
}
const char* RWDiskBTree::Key(const unsigned char* n, int32_t i) const {
  return reinterpret_cast<const char*>(n + 16 * static_cast<size_t>(HalfOrder()) + 8 +
                                       static_cast<size_t>(i) * static_cast<size_t>(KeyLength()));
}

// Moves a key with its value but no child. A node has one child more than it has items, so the
// callers move children separately.
void RWDiskBTree::CopyItem(const unsigned char* from, int32_t i, unsigned char* to,
                           int32_t j) const {
  std::memcpy(Key(to, j), Key(from, i), static_cast<size_t>(KeyLength()));
  SetValue(to, j, Value(from, i));
}

// ---------------------------------------------------------------------------
// RWDiskBTree: set-up

std::optional<int32_t> RWDiskBTree::NodeSizeFor(int32_t halfOrder, int32_t keyLength) {
  // Both come from a header that anyone may have written: every step is
  // checked, so that no pair of them wraps into a size that looks small.
  if (halfOrder < 1 || keyLength < 1) return std::nullopt;
  // The size is 16h + 8 bytes for count, children and values plus 2h keys: half order 10 and key
  // length 16 give 168 + 320 = 488. The sums are done in 64 bits, and a result above kMaxNodeSize
  // is refused, so the cast below cannot lose bits.
  int64_t keys = 0, links = 0, size = 0;
  if (!rw::CheckedMul(int64_t{2} * halfOrder, keyLength, &keys) ||
      !rw::CheckedMul(int64_t{16}, halfOrder, &links) || !rw::CheckedAdd(links, keys, &size) ||
      !rw::CheckedAdd(size, 8, &size) || size > kMaxNodeSize) {
    return std::nullopt;
  }
  return static_cast<int32_t>(size);
}

// valid_ is set only by the last statement, and the operations test it first, so a tree whose
// set-up stopped early refuses work. The order matters: header, node size, cache and buffers, and
// then the first node read, which needs the others.
RWDiskBTree::RWDiskBTree(RWManagedFile* file, uint32_t cacheBlocks, bool create,
                         int32_t keyLength, int32_t keyKind, int32_t headerOffset,
                         bool rootOnly, int32_t halfOrder, int32_t minKeys)
    : file_(file),
      header_{-1, -1, kVersion, 0, keyLength, halfOrder,
              std::clamp(minKeys, 0, std::max(halfOrder, 0)), -1, 0, keyKind} {
  if (!file_ || !file_->IsValid()) return;
  writable_ = IsWritableMode(file_->OpenMode());
  rootOnly_ = rootOnly;
  if (!rootOnly_ && !SetUpHeader(create, headerOffset)) return;
  // Tested again rather than written as an else: SetUpHeader switches rootOnly_ on when the stored
  // version is not kVersion, and the tree must then be set up from the caller's sizes.
  if (rootOnly_) {
    // Sizes come from the caller; only the root is stored.
    header_[3] = 0;
    header_[4] = keyLength;
    header_[5] = halfOrder;
    header_[6] = std::clamp(minKeys, 0, std::max(halfOrder, 0));
    header_[9] = keyKind;
    if (!SetUpRootOnly(create)) return;
  }

  const int32_t h = header_[5], L = header_[4];
  // The sizes may just have been read from the file, so they are checked after either set-up path
  // and before a buffer is sized by them. The minimum key count must lie in 0..h, which is also
  // what lets a merge fit into one node.
  const std::optional<int32_t> size = NodeSizeFor(h, L);
  if (!size || header_[6] < 0 || header_[6] > h ||
      (header_[9] != kTextKeys && header_[9] != kBinaryKeys)) {
    file_->ReportAccess(RWFileAccessError::kRead);
    return;
  }
  nodeSize_ = *size;
  // A root-only tree starts with the text comparison whatever its key kind; SetCompare can replace
  // it.
  compare_ = !rootOnly_ && header_[9] == kBinaryKeys ? &BinaryCompare : &TextCompare;
  cache_ = std::make_unique<RWBlockCache>(file_, static_cast<uint32_t>(nodeSize_), cacheBlocks);
  // These two buffers are shared: Repair loads a child and its sibling into them, and RemoveFrom
  // uses kid_ for the successor leaf. Neither may expect its contents to survive a call to the
  // other.
  kid_.resize(static_cast<size_t>(nodeSize_));
  sibling_.resize(static_cast<size_t>(nodeSize_));
  // Reads the root once so that a malformed one is found at opening. An empty tree has root -1 and
  // nothing to read.
  if (RootOffset() != -1 && !ReadNode(RootOffset(), Scratch(0))) return;
  valid_ = true;
}

// Finds or makes the 40-byte header. An offset of -1 means the file's first allocation when
// opening, or a new area when creating; a file without allocations also gets a new area. A header
// just written is read back through the same checks as an old one.
bool RWDiskBTree::SetUpHeader(bool create, int32_t headerOffset) {
  int32_t at = headerOffset;
  if (at == -1 && !create) at = file_->FirstAllocation();
  if (at == -1) {
    at = file_->AllocateSpace(40);
    if (at < 0) return false;
    headerOffset_ = at;
    if (!WriteHeader()) return false;
  }
  headerOffset_ = at;

  unsigned char bytes[40];
  // The header read from the first allocation must lie in that area, not
  // in the areas after it.
  if (!file_->HoldsArea(at, 40) || (at == file_->FirstAllocation() && !file_->FirstAreaHolds(40))) {
    file_->ReportAccess(RWFileAccessError::kSeek);
    return false;
  }
  if (int kind = file_->ReadAt(at, bytes, sizeof bytes)) {
    file_->ReportAccess(kind);
    return false;
  }
  // header_ is left alone here, so the caller's sizes stay in force for the root-only set-up that
  // follows.
  if (Get32(bytes + 8) != kVersion) {
    rootOnly_ = true;
    return true;
  }
  // Ten 32-bit fields make up the 40 bytes. This file uses 0 as the root, 2 as the version, 3 as
  // the entry count, 4 as key length, 5 as half order, 6 as minimum keys and 9 as key kind.
  for (int i = 0; i < 10; ++i) header_[i] = Get32(bytes + 4 * i);
  return true;
}

// The root offset is kept in the first 4 bytes of the file's first allocation. With create, an
// area already there is reused and its root set to -1; without one, a new area is taken and
// treated as a creation.
bool RWDiskBTree::SetUpRootOnly(bool create) {
  int32_t at = file_->FirstAllocation();
  if (at == -1) {
    at = file_->AllocateSpace(4);
    if (at < 0) return false;
    create = true;
  }
  headerOffset_ = at;
  if (create) {
    header_[0] = -1;
    return WriteHeader();
  }
  if (!file_->HoldsArea(at, 4) || !file_->FirstAreaHolds(4)) {
    file_->ReportAccess(RWFileAccessError::kSeek);
    return false;
  }
  if (int kind = file_->ReadInt32At(at, &header_[0])) {
    file_->ReportAccess(kind);
    return false;
  }
  return true;
}

RWDiskBTree::~RWDiskBTree() {
  // Also for a file reopened for update ("rb+"): the entry count lives in
  // memory between root changes and would otherwise be lost.
  if (valid_ && writable_) WriteHeader();
}

// Writes the root alone for a root-only tree, otherwise the ten fields. headerOffset_ must be set
// before the first call. The file calls return 0 for success and an error kind otherwise.
bool RWDiskBTree::WriteHeader() {
  int kind;
  if (rootOnly_) {
    kind = file_->WriteInt32At(headerOffset_, header_[0]);
  } else {
    unsigned char bytes[40];
    for (int i = 0; i < 10; ++i) Put32(bytes + 4 * i, header_[i]);
    kind = file_->WriteAt(headerOffset_, bytes, sizeof bytes);
  }
  if (kind) {
    file_->ReportAccess(kind);
    return false;
  }
  return true;
}

// A null argument changes nothing, so it can be used to ask for the current function. Search
// halves over sorted keys, so a new function must agree with the order in which the stored keys
// were added.
RWDiskTreeCompare RWDiskBTree::SetCompare(RWDiskTreeCompare compare) {
  const RWDiskTreeCompare previous = compare_;
  if (compare) compare_ = compare;
  return previous;
}

// ---------------------------------------------------------------------------
// RWDiskBTree: nodes

unsigned char* RWDiskBTree::Scratch(int depth) {
  // There is one buffer per tree level, so a whole path can be in memory at once. Growing the
  // outer list moves the inner vectors but not their bytes, and a pointer to a shallower level
  // stays valid.
  if (scratch_.size() <= static_cast<size_t>(depth)) scratch_.resize(static_cast<size_t>(depth) + 1);
  std::vector<unsigned char>& buffer = scratch_[static_cast<size_t>(depth)];
  if (buffer.size() != static_cast<size_t>(nodeSize_)) buffer.assign(static_cast<size_t>(nodeSize_), 0);
  return buffer.data();
}

// Reads a node and checks it before its contents are used as indexes or offsets. On false the
// bytes in node may not be used.
bool RWDiskBTree::ReadNode(int32_t offset, unsigned char* node) {
  if (!file_->HoldsArea(offset, nodeSize_)) {
    file_->ReportAccess(RWFileAccessError::kRead);
    return false;
  }
  bool held = false;
  if (!cache_->ReadBlock(offset, node, &held)) return false;
  // A node held in memory was checked when it was read, or is one this tree
  // wrote: a store reads the same few nodes for every entry it adds.
  if (held) return true;
  // The count bounds every later index into the node, and children must be
  // all absent (a leaf) or all inside the file.
  const int32_t k = Count(node);
  // A node that names itself as a child is refused here. Longer loops are not visible from one
  // node; the depth limits and the set in Clear stop those.
  bool sound = k >= 0 && k <= 2 * HalfOrder();
  if (sound) {
    const bool leaf = Child(node, 0) == -1;
    for (int32_t i = 0; i <= k && sound; ++i) {
      const int32_t c = Child(node, i);
      sound = leaf ? c == -1 : (c != offset && file_->HoldsArea(c, nodeSize_));
    }
  }
  if (!sound) {
    // Without this the rejected block would stay cached, and the next read would take it as held
    // and skip the checks.
    cache_->Forget(offset);
    file_->ReportAccess(RWFileAccessError::kRead);
    return false;
  }
  return true;
}

// Cleans the caller's image as well as the stored one, so callers only need to set the count after
// removing items and may leave old bytes behind it.
bool RWDiskBTree::WriteNode(int32_t offset, unsigned char* node) {
  // Slots past the count carry nothing; keep them clean on disk. Children,
  // values and keys each lie in one run: a child of -1 is all ones.
  const int32_t k = Count(node);
  const int32_t h = HalfOrder();
  if (k < 2 * h) {
    const size_t unused = static_cast<size_t>(2 * h - k);
    // With h = 2 and three keys one slot is unused: child 4, value 3 and key 3. Children start
    // clearing one index later than values and keys because k keys go with k + 1 children.
    std::memset(node + 4 + 4 * static_cast<size_t>(k + 1), 0xFF, 4 * unused);
    std::memset(node + 8 * static_cast<size_t>(h) + 8 + 4 * static_cast<size_t>(k), 0, 4 * unused);
    std::memset(Key(node, k), 0, unused * static_cast<size_t>(KeyLength()));
  }
  return cache_->WriteBlock(offset, node);
}

// Returns the first index whose key is not below the given one, from 0 to k. The same number names
// the child to descend into: among B, D, F the key E gives 2, and child 2 holds what lies between
// D and F. Equality is left for the caller to test.
int32_t RWDiskBTree::Search(const unsigned char* node, const char* key) const {
  const int32_t k = Count(node);
  const size_t L = static_cast<size_t>(KeyLength());
  if (k == 0 || compare_(Key(node, 0), key, L) >= 0) return 0;
  if (compare_(Key(node, k - 1), key, L) < 0) return k;
  // The two tests above establish this for the ends. Each step keeps it while the gap shrinks, so
  // hi ends as the first key at or above.
  int32_t lo = 0, hi = k - 1;  // key lo below, key hi at or above
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (compare_(Key(node, mid), key, L) >= 0) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

// A binary key must supply the full key length. A text key is cut or padded with 0 bytes: with
// length 4, "ab" is stored as a, b, 0, 0 and "abcdef" as abcd without a terminator.
void RWDiskBTree::StoreKey(char* destination, const char* key) const {
  if (KeyKindStored() == kBinaryKeys) {
    std::memcpy(destination, key, static_cast<size_t>(KeyLength()));
  } else {
    std::strncpy(destination, key, static_cast<size_t>(KeyLength()));
  }
}

RWCString RWDiskBTree::KeyText(const unsigned char* node, int32_t i) const {
  const char* key = Key(node, i);
  const size_t L = static_cast<size_t>(KeyLength());
  // A text key ends at its first 0 byte or at the slot's end; a binary key keeps its full length,
  // 0 bytes included.
  const size_t n = KeyKindStored() == kBinaryKeys ? L : strnlen(key, L);
  return RWCString(key, static_cast<uint32_t>(n));
}

// ---------------------------------------------------------------------------
// RWDiskBTree: operations

bool RWDiskBTree::LookupEntry(const char* key, RWCString& foundKey, int32_t& value) {
  // A miss or failure returns false with value at -1 and leaves foundKey as it was.
  value = -1;
  if (!valid_ || !key) return false;
  const size_t L = static_cast<size_t>(KeyLength());
  // One buffer serves every level here, since a lookup never goes back up.
  unsigned char* node = Scratch(0);
  int32_t offset = RootOffset();
  for (int depth = 0; offset != -1; ++depth) {
    // Ends a walk through child offsets that lead back to a node above.
    if (depth > kMaxDepth) {
      file_->ReportAccess(RWFileAccessError::kRead);
      return false;
    }
    if (!ReadNode(offset, node)) return false;
    const int32_t i = Search(node, key);
    if (i < Count(node) && compare_(key, Key(node, i), L) == 0) {
      foundKey = KeyText(node, i);
      value = Value(node, i);
      return true;
    }
    offset = Child(node, i);
  }
  return false;
}

// Adds a key that is not there yet. A key already present returns false before anything is
// allocated or changed, so its value is not replaced.
bool RWDiskBTree::AddEntry(const char* key, int32_t value) {
  if (!valid_ || !writable_ || !key) return false;
  const int32_t h = HalfOrder();
  const size_t L = static_cast<size_t>(KeyLength());

  // Down to the leaf, keeping the path.
  std::vector<Step>& path = path_;
  path.clear();
  for (int32_t offset = RootOffset(); offset != -1;) {
    const int depth = static_cast<int>(path.size());
    if (depth > kMaxDepth) {
      file_->ReportAccess(RWFileAccessError::kRead);
      return false;
    }
    // The image of each node on the path stays in the buffer of its depth, next to its offset and
    // index in path. The splits below edit these images without reading the nodes again.
    unsigned char* node = Scratch(depth);
    if (!ReadNode(offset, node)) return false;
    const int32_t i = Search(node, key);
    if (i < Count(node) && compare_(Key(node, i), key, L) == 0) return false;
    path.push_back({offset, i});
    offset = Child(node, i);
  }

  // Every full node above the leaf splits, and a new root comes when they
  // all do. Take their areas first, so that a refused allocation leaves the
  // tree as it was.
  const int depth = static_cast<int>(path.size());
  // Counts full nodes from the leaf up to the first one with room. In a path of three with leaf
  // and parent full and room in the root, splits is 2 and two areas are taken.
  int splits = 0;
  while (splits < depth && Count(Scratch(depth - 1 - splits)) == 2 * h) ++splits;
  // The extra area is for a new root. An empty tree has depth 0 and no splits, so the two are
  // equal and its first node is made as a root.
  const int wanted = splits + (splits == depth ? 1 : 0);
  std::vector<int32_t>& areas = areas_;
  areas.clear();
  for (int i = 0; i < wanted; ++i) {
    const int32_t area = file_->AllocateSpace(static_cast<uint32_t>(nodeSize_));
    if (area < 0) {
      for (int32_t a : areas) file_->ReleaseSpace(a);
      return false;
    }
    areas.push_back(area);
  }

  // The item that goes up: key, value and the node to its right.
  std::vector<char>& upKey = upKey_;
  upKey.assign(L, 0);
  // The key goes through StoreKey once and is copied as raw bytes from then on, so it already has
  // its stored form with padding.
  StoreKey(upKey.data(), key);
  int32_t upValue = value;
  int32_t upRight = -1;
  size_t nextArea = 0;
  // The images are made first and written after: new nodes, then the nodes
  // in place from the top down (see WriteSplit).
  std::vector<std::vector<unsigned char>> rights;
  int lowestChanged = depth;  // nodes [lowestChanged, depth) change in place
  std::vector<char> allKeys;
  std::vector<int32_t> allValues, allChildren;
  bool absorbed = false;
  // Goes from the leaf towards the root. Each split hands its middle item to the level above, and
  // the first node with room ends the loop.
  for (int d = depth - 1; d >= 0 && !absorbed; --d) {
    unsigned char* node = Scratch(d);
    const int32_t k = Count(node);
    const int32_t i = path[static_cast<size_t>(d)].index;
    lowestChanged = d;
    if (k < 2 * h) {
      // Items from i on move up one place. The children move from i + 1, because child i is the
      // left half of the split below and stays; its new right half goes in at i + 1. The loops run
      // downwards so that nothing is overwritten before it is copied.
      std::memmove(Key(node, i + 1), Key(node, i), static_cast<size_t>(k - i) * L);
      for (int32_t j = k; j > i; --j) SetValue(node, j, Value(node, j - 1));
      for (int32_t j = k + 1; j > i + 1; --j) SetChild(node, j, Child(node, j - 1));
      std::memcpy(Key(node, i), upKey.data(), L);
      SetValue(node, i, upValue);
      SetChild(node, i + 1, upRight);
      SetCount(node, k + 1);
      absorbed = true;
      break;
    }
    // Full: the 2h keys and the new one in order; the first h stay, the
    // middle one goes up, the last h move to a new node.
    const int32_t n = 2 * h + 1;
    // The items are gathered in separate arrays because node itself is rewritten below. For h = 2,
    // keys 10 20 30 40 and a new 25 give 10 20 25 30 40: 10 20 stay, 25 goes up, and 30 40 go
    // right.
    allKeys.assign(static_cast<size_t>(n) * L, 0);
    allValues.assign(static_cast<size_t>(n), 0);
    allChildren.assign(static_cast<size_t>(n) + 1, -1);
    for (int32_t j = 0, from = 0; j < n; ++j) {
      if (j == i) {
        std::memcpy(&allKeys[static_cast<size_t>(j) * L], upKey.data(), L);
        allValues[static_cast<size_t>(j)] = upValue;
      } else {
        std::memcpy(&allKeys[static_cast<size_t>(j) * L], Key(node, from), L);
        allValues[static_cast<size_t>(j)] = Value(node, from);
        ++from;
      }
    }
    for (int32_t j = 0, from = 0; j <= n; ++j) {
      // from advances only when an old child is taken, so the 2h + 1 old children and the new one
      // fill the 2h + 2 places in order.
      allChildren[static_cast<size_t>(j)] = j == i + 1 ? upRight : Child(node, from++);
    }
    rights.emplace_back(static_cast<size_t>(nodeSize_), 0);
    unsigned char* right = rights.back().data();
    for (int32_t j = 0; j < h; ++j) {
      std::memcpy(Key(node, j), &allKeys[static_cast<size_t>(j) * L], L);
      SetValue(node, j, allValues[static_cast<size_t>(j)]);
      std::memcpy(Key(right, j), &allKeys[static_cast<size_t>(h + 1 + j) * L], L);
      SetValue(right, j, allValues[static_cast<size_t>(h + 1 + j)]);
    }
    for (int32_t j = 0; j <= h; ++j) {
      SetChild(node, j, allChildren[static_cast<size_t>(j)]);
      SetChild(right, j, allChildren[static_cast<size_t>(h + 1 + j)]);
    }
    SetCount(node, h);
    SetCount(right, h);
    std::memcpy(upKey.data(), &allKeys[static_cast<size_t>(h) * L], L);
    upValue = allValues[static_cast<size_t>(h)];
    // Areas are used in the order of the splits, so rights[r] belongs to areas[r]. WriteSplit
    // relies on that pairing and takes the area after the last right node for the root.
    upRight = areas[nextArea++];
  }

  // Every node split: a new root with the one key that came up.
  std::vector<unsigned char> root;
  if (!absorbed) {
    root.assign(static_cast<size_t>(nodeSize_), 0);
    SetCount(root.data(), 1);
    std::memcpy(Key(root.data(), 0), upKey.data(), L);
    SetValue(root.data(), 0, upValue);
    // The old root becomes the left child. For a tree that was empty both children are -1, which
    // makes this root a leaf.
    SetChild(root.data(), 0, RootOffset());
    SetChild(root.data(), 1, upRight);
  }
  if (!WriteSplit(path.data(), lowestChanged, depth, areas, rights, root)) return false;
  AddToEntries(1);
  // WriteSplit has stored the new root before the count was raised; this stores it again with the
  // new count.
  if (!absorbed) WriteHeader();
  return true;
}

bool RWDiskBTree::WriteSplit(const Step* path, int lowestChanged, int depth,
                             const std::vector<int32_t>& areas,
                             std::vector<std::vector<unsigned char>>& rights,
                             std::vector<unsigned char>& root) {
  // New nodes first, and on disk before anything in place changes: a full
  // disk then leaves the tree exactly as it was.
  bool written = true;
  // Up to the flush, nothing reachable from the stored root has changed, so a failure only has to
  // give the areas back.
  for (size_t r = 0; r < rights.size() && written; ++r) written = WriteNode(areas[r], rights[r].data());
  if (written && !root.empty()) written = WriteNode(areas[rights.size()], root.data());
  if (written && !file_->FlushBuffers()) {
    file_->ResetIndicators();
    file_->ReportAccess(RWFileAccessError::kWrite);
    written = false;
  }
  if (!written) {
    for (int32_t a : areas) file_->ReleaseSpace(a);
    return false;
  }
  // Then from the top down: a parent that already names a new right node
  // beside a child not yet cut leaves keys twice, never lost.
  if (!root.empty()) {
    // The root in memory goes back to the old one if the header cannot be written, so that later
    // calls keep using the old tree.
    const int32_t old = header_[0];
    header_[0] = areas[rights.size()];
    if (!WriteHeader()) {
      header_[0] = old;
      return false;
    }
  }
  for (int d = lowestChanged; d < depth; ++d) {
    if (!WriteNode(path[d].offset, Scratch(d))) return false;
  }
  return true;
}

// Returns the stored key and its value for the removed entry. An underflow result still means that
// the entry is gone; it adds that the root may now be empty.
bool RWDiskBTree::RemoveEntry(const char* key, RWCString& removedKey, int32_t& value) {
  value = -1;
  if (!valid_ || !writable_ || !key) return false;
  const RemoveResult result = RemoveFrom(RootOffset(), 0, key, removedKey, value);
  if (result != kRemoved && result != kUnderflow) return false;
  AddToEntries(-1);
  unsigned char* root = Scratch(0);
  // The root needs just one key, so it underflows only when it has none left. Its single remaining
  // child then becomes the root, and for a leaf that child is -1 and the tree is empty.
  if (result == kUnderflow && ReadNode(RootOffset(), root) && Count(root) == 0) {
    const int32_t old = RootOffset();
    header_[0] = Child(root, 0);
    // The header stops naming the old root before its area is released.
    WriteHeader();
    file_->ReleaseSpace(old);
  }
  return true;
}

// Removes key from the subtree at offset and tells the level above through kUnderflow that this
// node has fallen below its minimum. The parent then repairs it, since only the parent can reach
// the siblings and the separator.
RWDiskBTree::RemoveResult RWDiskBTree::RemoveFrom(int32_t offset, int depth, const char* key,
                                                  RWCString& removedKey, int32_t& value) {
  if (offset == -1) return kNotFound;
  if (depth > kMaxDepth) {
    file_->ReportAccess(RWFileAccessError::kRead);
    return kFailed;
  }
  const size_t L = static_cast<size_t>(KeyLength());
  const int32_t need = depth == 0 ? 1 : MinKeys();
  unsigned char* node = Scratch(depth);
  if (!ReadNode(offset, node)) return kFailed;
  const int32_t k = Count(node);
  const int32_t i = Search(node, key);
  const bool equal = i < k && compare_(key, Key(node, i), L) == 0;
  const bool leaf = Child(node, 0) == -1;

  if (equal && leaf) {
    removedKey = KeyText(node, i);
    value = Value(node, i);
    // Only keys and values close the gap; the children of a leaf are -1 throughout and need no
    // shift.
    std::memmove(Key(node, i), Key(node, i + 1), static_cast<size_t>(k - 1 - i) * L);
    for (int32_t j = i; j + 1 < k; ++j) SetValue(node, j, Value(node, j + 1));
    SetCount(node, k - 1);
    if (!WriteNode(offset, node)) return kFailed;
    return k - 1 >= need ? kRemoved : kUnderflow;
  }

  int32_t j = i;
  if (equal) {
    // Swap with the in-order successor (first key of the leftmost leaf
    // under child i + 1), then remove it from there.
    unsigned char* leafNode = kid_.data();
    int32_t leafOffset = Child(node, i + 1);
    for (int steps = depth + 1;; ++steps) {
      if (steps > kMaxDepth) {
        file_->ReportAccess(RWFileAccessError::kRead);
        return kFailed;
      }
      if (!ReadNode(leafOffset, leafNode)) return kFailed;
      if (Child(leafNode, 0) == -1) break;
      leafOffset = Child(leafNode, 0);
    }
    if (Count(leafNode) == 0) {
      file_->ReportAccess(RWFileAccessError::kRead);
      return kFailed;
    }
    // The key to remove is moved into the leaf rather than dropped, so that the recursion can find
    // it there. It is below everything else under child i + 1, so the search takes index 0 on each
    // level and arrives at that leaf.
    std::vector<char> held(Key(node, i), Key(node, i) + L);
    const int32_t heldValue = Value(node, i);
    std::memcpy(Key(node, i), Key(leafNode, 0), L);
    SetValue(node, i, Value(leafNode, 0));
    std::memcpy(Key(leafNode, 0), held.data(), L);
    SetValue(leafNode, 0, heldValue);
    // The recursion reads the leaf again by its offset, so the swap must be stored before going
    // down.
    if (!WriteNode(leafOffset, leafNode) || !WriteNode(offset, node)) return kFailed;
    j = i + 1;
  }
  const int32_t childOffset = Child(node, j);
  if (childOffset == -1) return kNotFound;
  const RemoveResult below = RemoveFrom(childOffset, depth + 1, key, removedKey, value);
  if (below != kUnderflow) return below;

  node = Scratch(depth);
  // The levels below changed nodes under child j but not this one, so j still names the child that
  // is short.
  if (!ReadNode(offset, node) || !Repair(node, offset, j)) return kFailed;
  // A merge takes one key from this node, so the shortage can pass on up to the root.
  return Count(node) >= need ? kRemoved : kUnderflow;
}

// Brings child j back to its minimum. A sibling with keys to spare lends one, the left before the
// right; otherwise the child is merged, with the right sibling unless the child is the last one.
// parent must hold the current image of the node at parentOffset.
bool RWDiskBTree::Repair(unsigned char* parent, int32_t parentOffset, int32_t j) {
  const int32_t k = Count(parent);
  const int32_t m = MinKeys();
  const int32_t h = HalfOrder();
  const size_t L = static_cast<size_t>(KeyLength());
  if (k == 0 || j > k) return true;  // nothing to borrow from or merge with

  unsigned char* kid = kid_.data();
  unsigned char* sib = sibling_.data();
  const int32_t kidOffset = Child(parent, j);
  if (!ReadNode(kidOffset, kid)) return false;

  enum { kBorrowLeft, kBorrowRight, kMergeLeft, kMergeRight } action;
  int32_t sibOffset;
  if (j == 0) {
    sibOffset = Child(parent, 1);
    if (!ReadNode(sibOffset, sib)) return false;
    action = Count(sib) > m ? kBorrowRight : kMergeRight;
  } else if (j == k) {
    sibOffset = Child(parent, j - 1);
    if (!ReadNode(sibOffset, sib)) return false;
    action = Count(sib) > m ? kBorrowLeft : kMergeLeft;
  } else {
    sibOffset = Child(parent, j - 1);
    if (!ReadNode(sibOffset, sib)) return false;
    if (Count(sib) > m) {
      action = kBorrowLeft;
    } else {
      sibOffset = Child(parent, j + 1);
      if (!ReadNode(sibOffset, sib)) return false;
      action = Count(sib) > m ? kBorrowRight : kMergeRight;
    }
  }

  const int32_t kc = Count(kid);
  const int32_t ks = Count(sib);
  if (action == kBorrowLeft || action == kBorrowRight) {
    // A full child has no room for the borrowed item, and an empty sibling would be read at index
    // -1. Either means that the counts do not fit a node that underflowed.
    if (kc >= 2 * h || ks == 0) {
      file_->ReportAccess(RWFileAccessError::kRead);
      return false;
    }
  }
  if (action == kBorrowLeft) {
    // The separator comes down to the front of the child, the sibling's
    // last key goes up, and its last child crosses over.
    std::memmove(Key(kid, 1), Key(kid, 0), static_cast<size_t>(kc) * L);
    for (int32_t x = kc; x > 0; --x) SetValue(kid, x, Value(kid, x - 1));
    for (int32_t x = kc + 1; x > 0; --x) SetChild(kid, x, Child(kid, x - 1));
    // The separator must be copied down before the sibling's last key replaces it. With left 10 20
    // 25, separator 30 and child 40, the result is left 10 20, separator 25 and child 30 40.
    CopyItem(parent, j - 1, kid, 0);
    SetChild(kid, 0, Child(sib, ks));
    CopyItem(sib, ks - 1, parent, j - 1);
    SetCount(sib, ks - 1);
    SetCount(kid, kc + 1);
    return WriteNode(sibOffset, sib) && WriteNode(kidOffset, kid) &&
           WriteNode(parentOffset, parent);
  }
  if (action == kBorrowRight) {
    // The mirror case: the separator joins the end of the child, and the sibling's first key goes
    // up. Child 20, separator 30 and right 40 50 60 become 20 30, 40 and 50 60.
    CopyItem(parent, j, kid, kc);
    SetChild(kid, kc + 1, Child(sib, 0));
    CopyItem(sib, 0, parent, j);
    std::memmove(Key(sib, 0), Key(sib, 1), static_cast<size_t>(ks - 1) * L);
    for (int32_t x = 0; x + 1 < ks; ++x) SetValue(sib, x, Value(sib, x + 1));
    // Runs one step further than the values, because ks - 1 keys keep ks children.
    for (int32_t x = 0; x < ks; ++x) SetChild(sib, x, Child(sib, x + 1));
    SetCount(sib, ks - 1);
    SetCount(kid, kc + 1);
    return WriteNode(kidOffset, kid) && WriteNode(sibOffset, sib) &&
           WriteNode(parentOffset, parent);
  }

  // Merge: the separator and the right node's items join the left node; the
  // right node's area goes back to the file.
  const int32_t a = action == kMergeLeft ? j - 1 : j;
  // From here on the two are named by position, so one piece of code serves both directions; a is
  // the index of the separator between them.
  unsigned char* left = action == kMergeLeft ? sib : kid;
  unsigned char* right = action == kMergeLeft ? kid : sib;
  const int32_t leftOffset = action == kMergeLeft ? sibOffset : kidOffset;
  const int32_t rightOffset = action == kMergeLeft ? kidOffset : sibOffset;
  const int32_t kl = Count(left);
  const int32_t kr = Count(right);
  // In a sound tree a child one below the minimum m, the separator and a sibling with at most m
  // keys make no more than 2m, which is within 2h. A larger sum would write past the node's slots.
  if (kl + 1 + kr > 2 * h) {
    file_->ReportAccess(RWFileAccessError::kRead);
    return false;
  }
  // With h = 2, left 10 20, separator 30 and right 40 become 10 20 30 40. The right node brings kr
  // + 1 children, which follow the left node's kl + 1.
  CopyItem(parent, a, left, kl);
  for (int32_t x = 0; x < kr; ++x) CopyItem(right, x, left, kl + 1 + x);
  for (int32_t x = 0; x <= kr; ++x) SetChild(left, kl + 1 + x, Child(right, x));
  SetCount(left, kl + 1 + kr);
  std::memmove(Key(parent, a), Key(parent, a + 1), static_cast<size_t>(k - 1 - a) * L);
  for (int32_t x = a; x + 1 < k; ++x) SetValue(parent, x, Value(parent, x + 1));
  // The separator leaves at a but the child leaves at a + 1: the left node keeps its place, and
  // the entry of the right node is closed over.
  for (int32_t x = a + 1; x < k; ++x) SetChild(parent, x, Child(parent, x + 1));
  SetCount(parent, k - 1);
  if (!WriteNode(leftOffset, left) || !WriteNode(parentOffset, parent)) return false;
  // Released only after both writes succeeded, when the parent no longer names this area.
  file_->ReleaseSpace(rightOffset);
  return true;
}

// Empties the tree. If the walk finds it malformed, the areas stay allocated, but the root is
// still set to -1 and the count to 0.
void RWDiskBTree::Clear() {
  if (!valid_ || !writable_) return;
  if (RootOffset() != -1) {
    // Gather every node first; a node met twice or unreadable means the
    // tree is malformed, and then nothing is released rather than bytes
    // that may belong to something else.
    std::vector<int32_t> order;
    std::set<int32_t> seen;
    std::vector<int32_t> pending{RootOffset()};
    // An upper limit on how many separate nodes the file can hold: an end of 1000 with 488-byte
    // nodes gives 3. It ends a walk over offsets that differ but overlap.
    const int64_t most = static_cast<int64_t>(file_->End()) / nodeSize_ + 1;
    unsigned char* node = Scratch(0);
    bool sound = true;
    while (!pending.empty() && sound) {
      const int32_t offset = pending.back();
      pending.pop_back();
      if (!seen.insert(offset).second || static_cast<int64_t>(seen.size()) > most) {
        file_->ReportAccess(RWFileAccessError::kRead);
        sound = false;
        break;
      }
      if (!ReadNode(offset, node)) {
        sound = false;
        break;
      }
      order.push_back(offset);
      if (Child(node, 0) != -1) {
        for (int32_t i = 0; i <= Count(node); ++i) pending.push_back(Child(node, i));
      }
    }
    // Children before their parents.
    if (sound) {
      // A node is added to order before its children are even visited, so reading the list
      // backwards gives the children first.
      for (auto it = order.rbegin(); it != order.rend(); ++it) file_->ReleaseSpace(*it);
    }
  }
  header_[0] = -1;
  header_[1] = -1;
  header_[3] = 0;
  if (rootOnly_) header_[2] = 0;
  WriteHeader();
  // Clears the root's scratch image, which the walk above used for each node in turn.
  std::fill(Scratch(0), Scratch(0) + nodeSize_, 0);
}
