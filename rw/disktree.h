// RWDiskBTree: a B-tree of fixed-length keys with a 32-bit value per key,
// kept in areas of an RWManagedFile; RWBlockCache keeps a few node images in
// memory. The page filters use one per spool file as its directory.
//
// Tree header (40 bytes, little-endian, in an area of the file):
//   0 root node (-1 empty)   4 -1   8 version 512   12 entries (unsigned)
//   16 key length L   20 half order h   24 minimum keys m   28 -1
//   32 unused (0)   36 key kind (1 binary, 0 text)
// Node (N = 16h + 8 + 2hL bytes):
//   0 key count k   4 (2h + 1) child offsets (-1 none)   8h + 8 2h values
//   16h + 8 2h keys of L bytes, ascending
// In the root-only form only the root offset is stored, at the file's first
// allocation.
//
// Everything read back is checked before use (header sizes, key counts,
// child offsets, depth), so a malformed file fails the operation with a
// reported input error instead of a wild access or an endless walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rw/cstring.h"
#include "rw/filemgr.h"

class RWBlockCache {
 public:
  // The count is cut so that count * block size fits 32 bits; slots are
  // only allocated as they are first used.
  RWBlockCache(RWManagedFile* file, uint32_t blockSize, uint32_t blockCount);
  ~RWBlockCache();
  RWBlockCache(const RWBlockCache&) = delete;
  RWBlockCache& operator=(const RWBlockCache&) = delete;

  // Copies the block at the offset out, from memory when it is held (then
  // held is set, when given).
  bool ReadBlock(int32_t offset, unsigned char* destination, bool* held = nullptr);
  // Holds nothing more for the offset (a block found malformed).
  void Forget(int32_t offset);
  // Keeps the block and writes it through to the file at once.
  bool WriteBlock(int32_t offset, const unsigned char* source);
  uint32_t Capacity() const { return capacity_; }

 private:
  struct Slot {
    int32_t offset;  // -1 while the slot holds nothing usable
    uint32_t age;
    std::unique_ptr<unsigned char[]> data;
  };
  // Index of the slot for the offset (hit set when it holds it); -1 when
  // there are no slots, -2 when the flush before an eviction failed.
  int64_t Find(int32_t offset, bool* hit);

  RWManagedFile* file_;
  uint32_t capacity_;
  uint32_t blockSize_;
  std::vector<Slot> slots_;
};

// Compares two keys of n bytes: negative, zero or positive.
using RWDiskTreeCompare = int (*)(const char* a, const char* b, size_t n);

class RWDiskBTree {
 public:
  enum KeyKind : int32_t { kTextKeys = 0, kBinaryKeys = 1 };
  static constexpr int32_t kVersion = 512;
  // Far above any tree the system makes; bounds the memory a header can ask for.
  static constexpr int64_t kMaxNodeSize = 1 << 20;
  // No sound tree in a 2 GiB file comes near this depth.
  static constexpr int kMaxDepth = 64;

  // Bytes of a node, 16h + 8 + 2hL; nothing when either is below 1 or the
  // size passes kMaxNodeSize.
  static std::optional<int32_t> NodeSizeFor(int32_t halfOrder, int32_t keyLength);

  // The page filters' directory: (file, 10, false, 16, kTextKeys, -1, false, 10, 10).
  // A header offset of -1 means none: the file's first allocation is the
  // header, made when the file has none or when create is true.
  RWDiskBTree(RWManagedFile* file, uint32_t cacheBlocks, bool create, int32_t keyLength,
              int32_t keyKind, int32_t headerOffset = -1, bool rootOnly = false,
              int32_t halfOrder = 10, int32_t minKeys = 10);
  // Writes the header back when the file is open for writing.
  ~RWDiskBTree();
  RWDiskBTree(const RWDiskBTree&) = delete;
  RWDiskBTree& operator=(const RWDiskBTree&) = delete;

  // False when the file or its header could not be used (reported).
  bool IsValid() const { return valid_; }
  // Installs another compare (null keeps the present one); answers the previous.
  RWDiskTreeCompare SetCompare(RWDiskTreeCompare compare);

  // Keys are L bytes (binary) or a text (text keys, cut at L). Found keys
  // come back as L bytes, or the stored text up to its first 0 byte.
  bool LookupEntry(const char* key, RWCString& foundKey, int32_t& value);
  // False, with nothing changed, when the key is present or the file
  // cannot take the new nodes.
  bool AddEntry(const char* key, int32_t value);
  bool RemoveEntry(const char* key, RWCString& removedKey, int32_t& value);
  // Frees every node and empties the tree.
  void Clear();

  uint32_t Entries() const { return static_cast<uint32_t>(header_[3]); }
  int32_t RootOffset() const { return header_[0]; }
  int32_t HeaderOffset() const { return headerOffset_; }
  int32_t KeyLength() const { return header_[4]; }
  int32_t HalfOrder() const { return header_[5]; }
  int32_t MinKeys() const { return header_[6]; }
  int32_t KeyKindStored() const { return header_[9]; }
  bool IsRootOnly() const { return rootOnly_; }
  int32_t NodeSize() const { return nodeSize_; }

 private:
  enum RemoveResult { kNotFound, kRemoved, kUnderflow, kFailed };

  bool SetUpHeader(bool create, int32_t headerOffset);
  bool SetUpRootOnly(bool create);
  bool WriteHeader();
  // The stored count is unsigned and wraps like one.
  void AddToEntries(int32_t n) {
    header_[3] = static_cast<int32_t>(static_cast<uint32_t>(header_[3]) + static_cast<uint32_t>(n));
  }

  // A step of the path down to a leaf: the node and the child index taken.
  struct Step {
    int32_t offset;
    int32_t index;
  };
  // Writes what an insertion made: the new right nodes (areas[0..]) and the
  // new root (the next area, when root is not empty), then the changed nodes
  // path[lowestChanged .. depth) in place, whose images are in the scratch.
  bool WriteSplit(const Step* path, int lowestChanged, int depth, const std::vector<int32_t>& areas,
                  std::vector<std::vector<unsigned char>>& rights, std::vector<unsigned char>& root);

  unsigned char* Scratch(int depth);
  bool ReadNode(int32_t offset, unsigned char* node);
  bool WriteNode(int32_t offset, unsigned char* node);
  int32_t Search(const unsigned char* node, const char* key) const;
  void StoreKey(char* destination, const char* key) const;
  RWCString KeyText(const unsigned char* node, int32_t i) const;

  RemoveResult RemoveFrom(int32_t offset, int depth, const char* key, RWCString& removedKey,
                          int32_t& value);
  bool Repair(unsigned char* parent, int32_t parentOffset, int32_t j);

  // Node fields.
  int32_t Count(const unsigned char* n) const;
  void SetCount(unsigned char* n, int32_t k) const;
  int32_t Child(const unsigned char* n, int32_t i) const;
  void SetChild(unsigned char* n, int32_t i, int32_t v) const;
  int32_t Value(const unsigned char* n, int32_t i) const;
  void SetValue(unsigned char* n, int32_t i, int32_t v) const;
  char* Key(unsigned char* n, int32_t i) const;
  const char* Key(const unsigned char* n, int32_t i) const;
  // Copies key i and its value of one node to slot j of another.
  void CopyItem(const unsigned char* from, int32_t i, unsigned char* to, int32_t j) const;

  RWManagedFile* file_;
  int32_t header_[10];
  int32_t headerOffset_ = -1;
  bool rootOnly_ = false;
  bool valid_ = false;
  bool writable_ = false;
  int32_t nodeSize_ = 0;
  RWDiskTreeCompare compare_ = nullptr;
  std::unique_ptr<RWBlockCache> cache_;
  std::vector<std::vector<unsigned char>> scratch_;  // one node image per depth
  std::vector<unsigned char> kid_, sibling_;         // for repairs
  // An insertion's path, areas and rising key, kept between insertions:
  // a store adds an entry for every object it saves.
  std::vector<Step> path_;
  std::vector<int32_t> areas_;
  std::vector<char> upKey_;
};
