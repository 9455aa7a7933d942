// RWManagedFile: a binary file whose space is handed out and taken back like
// heap memory, with the list of free areas kept on disk in RWFreeSpaceList
// blocks.
//
// File layout (little-endian):
//   0  int32   first allocation (data offset), -1 until the first one
//   4  int32   end: just past the last byte in use
//   8  uint32  free-list block size: 268 (32 entries) or 92 (10 entries)
//   12         the first free-list block; the blocks form a ring through
//              their next fields, and the first always stays at 12
// An allocated area is a 32-bit size word (the whole area, a multiple of 4)
// followed by the caller's data; offsets handed out are those of the data.
//
// Spool files live in directories others can reach, so everything read back
// is checked: a malformed header, block or size word is reported as an input
// error and the operation fails; nothing is written outside the file's own
// areas and no walk of the ring is unbounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rw/bfile.h"

class RWManagedFile;

// One free-list block as held in memory.
struct RWFreeListBlock {
  static constexpr int32_t kMaxEntries = 32;
  uint16_t magic = 0;
  int32_t offsets[kMaxEntries] = {};  // of the free areas' size words, ascending
  int32_t sizes[kMaxEntries] = {};
  int32_t count = 0;
  int32_t next = 0;  // offset of the next block of the ring
};

// The free areas of a managed file; one form per block size.
class RWFreeSpaceList {
 public:
  virtual ~RWFreeSpaceList() = default;
  RWFreeSpaceList(const RWFreeSpaceList&) = delete;
  RWFreeSpaceList& operator=(const RWFreeSpaceList&) = delete;

  // Data offset of a new area of at least n bytes, or -1.
  virtual int32_t Allocate(uint32_t n);
  // Gives back the area whose data starts at the offset.
  virtual void Release(int32_t offset);

  // Block layout of this form.
  virtual int32_t Capacity() const = 0;
  virtual uint16_t Magic() const = 0;
  int32_t BlockSize() const { return 12 + 8 * Capacity(); }

  int32_t CurrentBlock() const { return current_; }
  // Whether no free area is listed at all: every allocation extends the file.
  bool Empty() const { return current_ == 12 && image_.next == 12 && image_.count == 0; }

 protected:
  explicit RWFreeSpaceList(RWManagedFile* file) : file_(file) {}

 private:
  friend class RWManagedFile;

  // Makes a fresh empty block at 12 (new file) or reads and checks the whole
  // ring of an existing one; false (reported) when the file is malformed.
  bool Create();
  bool Open();

  // Reads and checks the block at offset into block; reports what is wrong.
  bool ReadBlock(int32_t offset, RWFreeListBlock* block);
  bool WriteBlock(int32_t offset, const RWFreeListBlock& block);
  // Allocate's work: the size-word offset of the new area and its size.
  int32_t AllocateArea(uint32_t n, int32_t* size);
  // Makes the block at offset current.
  bool Load(int32_t offset);
  bool WriteCurrent() { return WriteBlock(current_, image_); }
  // Most blocks the ring can hold: bounds every walk.
  int32_t MaxBlocks() const;

  // Adds the area (size word at a, s bytes) to the list.
  void AddArea(int32_t a, int32_t s);
  // Adds (a, s) to the current block when it can; 1 added, 0 no room, -1 refused.
  int TryAddHere(int32_t a, int32_t s);
  // Takes an emptied current block out of the ring.
  void DropEmptyBlock();

  RWManagedFile* file_;
  int32_t current_ = 12;
  RWFreeListBlock image_;
};

class RWFreeSpaceList32 final : public RWFreeSpaceList {
 public:
  explicit RWFreeSpaceList32(RWManagedFile* file) : RWFreeSpaceList(file) {}
  int32_t Capacity() const override { return 32; }
  uint16_t Magic() const override { return 0x1235; }
};

class RWFreeSpaceList10 final : public RWFreeSpaceList {
 public:
  explicit RWFreeSpaceList10(RWManagedFile* file) : RWFreeSpaceList(file) {}
  int32_t Capacity() const override { return 10; }
  uint16_t Magic() const override { return 0x1234; }
};

class RWManagedFile : public RWBinaryFile {
 public:
  // Offsets are 32-bit: the file never grows past this.
  static constexpr int32_t kMaxEnd = 0x7FFFFFFF;

  // Opens as RWBinaryFile does, then reads or creates the header and the
  // free-space list. IsValid is false when the file is missing, unreadable
  // or malformed (the reason is reported as an input error).
  explicit RWManagedFile(const char* name, const char* mode = nullptr);
  // The same over a descriptor open for reading and writing (see
  // RWBinaryFile): an empty file is made a new managed file.
  RWManagedFile(int fd, const char* name, bool inMemory);
  // The same by name (as the first constructor opens it), held in memory
  // with inMemory.
  RWManagedFile(const char* name, const char* mode, bool inMemory);
  ~RWManagedFile() override;

  bool IsValid() const { return list_ != nullptr; }

  // Data offset of a new area of at least n bytes, or -1 (no list, an I/O
  // failure, or the file would pass kMaxEnd).
  int32_t AllocateSpace(uint32_t n);
  // The data offset the next allocation will hand out when it can only
  // extend the file (no free area is listed), else -1. A caller may write
  // there first and allocate what it wrote after: the bytes are the same as
  // when it allocates first.
  int32_t NextEndOffset() const;
  // Gives an area back; -1 and the first allocation are ignored.
  void ReleaseSpace(int32_t offset);
  // Hands out n bytes at the end: the old end, or -1 when the file would
  // pass kMaxEnd. Nothing is written there.
  int32_t Extend(uint32_t n);
  // When offset + size reaches the end, the end moves back to offset.
  bool Trim(int32_t offset, int32_t size);
  static constexpr int32_t HeaderSize() { return 12; }

  int32_t FirstAllocation() const { return first_; }
  // True when the first allocation's area has room for size bytes.
  bool FirstAreaHolds(int64_t size) const;
  // True when [a, a + size) overlaps the first allocation's area.
  bool TouchesFirstArea(int64_t a, int64_t size) const;
  int32_t End() const { return end_; }
  RWFreeSpaceList* FreeSpaceList() const { return list_.get(); }
  // Offset of the first byte that an area may occupy (past the first block).
  int32_t DataStart() const;
  // True when [offset, offset + size) lies in the file's area space.
  bool HoldsArea(int64_t offset, int64_t size) const;

  // Positioned transfers: 0 when done, else the failed step as a file-access
  // kind (1 seek, 2 read, 3 write). Nothing is reported here. Failures clear
  // the file's indicators so that later transfers start afresh.
  int ReadAt(int64_t offset, void* bytes, size_t n);
  int WriteAt(int64_t offset, const void* bytes, size_t n);
  int ReadInt32At(int64_t offset, int32_t* value);
  int WriteInt32At(int64_t offset, int32_t value);
  // Reports a failed transfer of the given kind as an input error (the
  // kernel-mode library reports nothing).
  void ReportAccess(int kind);
  // Number of positioned writes made since the file was opened.
  uint64_t WriteCount() const { return writes_; }

 private:
  friend class RWFreeSpaceList;
  bool OpenList();
  void OpenListOrForget();

  std::unique_ptr<RWFreeSpaceList> list_;
  int32_t first_ = -1;
  int32_t end_ = -1;
  int32_t firstSize_ = 0;  // size word of the first allocation
  int32_t blockSize_ = 0;  // 0 while there is no list
  uint64_t writes_ = 0;
};
