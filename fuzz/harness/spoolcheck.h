// An independent reader of spool files (managed file with a disk B-tree),
// written straight from the byte layout. Tests and the disk-tree fuzz body
// use it to check what the library wrote, without going through the
// library's own readers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zkcheck {

struct Area {
  int64_t offset;
  int64_t size;
};

struct FreeLayout {
  int32_t first = -1;
  int32_t end = 0;
  int32_t blockSize = 0;
  std::vector<Area> free;       // free areas (size-word offsets)
  std::vector<int32_t> blocks;  // the ring, in order from 12
};

// Parses the header and the free-list ring; false with a reason when any
// part of it is malformed.
bool ReadFreeLayout(const std::string& file, FreeLayout* out, std::string* why);

// True when the free areas, the free-list blocks (other than the one at 12)
// and the used areas (data offsets, sized by their size words) cover
// [12 + block size, end) exactly once.
bool CheckTiling(const std::string& file, const FreeLayout& layout,
                 const std::vector<int32_t>& used, std::string* why);

struct TreeLayout {
  int32_t root = -1;
  uint32_t entries = 0;
  int32_t keyLength = 0;
  int32_t halfOrder = 0;
  int32_t minKeys = 0;
  int32_t keyKind = 0;  // 1 binary, 0 text
  int32_t nodeSize = 0;
  std::vector<int32_t> nodes;
  // In key order; text keys cut at their first 0 byte.
  std::vector<std::pair<std::string, int32_t>> items;
};

// Parses the 40-byte tree header at the offset and every node: counts in
// range, keys strictly ascending, every leaf at one depth, each node once
// and in an area that holds it, nodes of at most 1 MiB.
// The stored entry count is only current once the tree has been closed, so
// comparing it with the items is left to the caller.
bool ReadTreeLayout(const std::string& file, int32_t header, TreeLayout* out, std::string* why);

std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace zkcheck
