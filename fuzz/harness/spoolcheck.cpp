/*
 * Walks a spool file's bytes by fixed offsets and rejects it at the first thing out of place.
 * ReadFreeLayout collects the free areas and ring blocks, ReadTreeLayout the nodes and items.
 * CheckTiling then takes the free layout with the used data offsets, which a caller can gather
 * from the tree's nodes and item values. Both readers fill a local layout and hand it over only on
 * success, so a failed call leaves the caller's struct as it was.
 */
#include "harness/spoolcheck.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace zkcheck {
namespace {

// Little-endian whatever the host. On false the value is left untouched, so callers that skip the
// result set it to 0 first.
bool Int32At(const std::string& file, int64_t offset, int32_t* value) {
  if (offset < 0 || offset + 4 > static_cast<int64_t>(file.size())) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(file.data() + offset);
  *value = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
  return true;
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

}  // namespace

bool ReadFreeLayout(const std::string& file, FreeLayout* out, std::string* why) {
  FreeLayout l;
  if (!Int32At(file, 0, &l.first) || !Int32At(file, 4, &l.end) || !Int32At(file, 8, &l.blockSize)) {
    return Fail(why, "short header");
  }
  int32_t cap;
  uint16_t magic;
  // A block is 12 + 8 * cap bytes: 4 that begin with the magic, cap offsets, cap sizes, the count
  // and the next link. So 32 entries make 268 and 10 make 92.
  if (l.blockSize == 268) {
    cap = 32;
    magic = 0x1235;
  } else if (l.blockSize == 92) {
    cap = 10;
    magic = 0x1234;
  } else {
    return Fail(why, "block size");
  }
  const int64_t start = 12 + l.blockSize;
  if (l.end < start) return Fail(why, "end before data");
  std::set<int32_t> seen;
  for (int32_t at = 12;;) {
    // The walk ends when a next link returns to 12, before 12 is inserted again, so a repeat here
    // means a cycle that would never end.
    if (!seen.insert(at).second) return Fail(why, "ring loops without 12");
    if (at != 12 && (at < start || static_cast<int64_t>(at) + l.blockSize > l.end)) {
      return Fail(why, "block outside the areas");
    }
    if (static_cast<int64_t>(at) + l.blockSize > static_cast<int64_t>(file.size())) {
      return Fail(why, "block past the file");
    }
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
    if ((p[0] | (p[1] << 8)) != magic) return Fail(why, "magic");
    int32_t count = 0, next = 0;
    Int32At(file, at + 4 + 8 * cap, &count);
    Int32At(file, at + 8 + 8 * cap, &next);
    if (count < 0 || count > cap) return Fail(why, "entry count");
    // Restarts with each block: entries must ascend without overlap inside one block, while
    // overlaps between blocks are left to CheckTiling.
    int64_t lower = start;
    for (int32_t i = 0; i < count; ++i) {
      int32_t o = 0, s = 0;
      Int32At(file, at + 4 + 4 * i, &o);
      Int32At(file, at + 4 + 4 * cap + 4 * i, &s);
      if (o < lower || s < 4 || s % 4 != 0 || static_cast<int64_t>(o) + s > l.end) {
        return Fail(why, "free entry");
      }
      l.free.push_back({o, s});
      lower = static_cast<int64_t>(o) + s;
    }
    l.blocks.push_back(at);
    if (next == 12) break;
    at = next;
  }
  *out = std::move(l);
  return true;
}

bool CheckTiling(const std::string& file, const FreeLayout& layout,
                 const std::vector<int32_t>& used, std::string* why) {
  std::vector<Area> areas = layout.free;
  for (int32_t b : layout.blocks) {
    if (b != 12) areas.push_back({b, layout.blockSize});
  }
  for (int32_t d : used) {
    int32_t s;
    if (!Int32At(file, static_cast<int64_t>(d) - 4, &s)) return Fail(why, "size word past the file");
    if (s < 4 || s % 4 != 0) return Fail(why, "size word " + std::to_string(s));
    areas.push_back({static_cast<int64_t>(d) - 4, s});
  }
  std::sort(areas.begin(), areas.end(),
            [](const Area& a, const Area& b) { return a.offset < b.offset; });
  // With 92-byte blocks the cursor starts at 104. Used data at 108 has its size word at 104, which
  // counts itself: a size of 20 moves the cursor to 124, where the next area must start. Used
  // sizes are at least 4, so an offset listed twice shows as an overlap.
  int64_t at = 12 + layout.blockSize;
  for (const Area& a : areas) {
    if (a.offset != at) {
      return Fail(why, (a.offset < at ? "overlap at " : "gap at ") + std::to_string(at));
    }
    at += a.size;
  }
  if (at != layout.end) return Fail(why, "areas end at " + std::to_string(at));
  return true;
}

bool ReadTreeLayout(const std::string& file, int32_t header, TreeLayout* out, std::string* why) {
  TreeLayout t;
  int32_t version, entries;
  if (!Int32At(file, header, &t.root) || !Int32At(file, header + 8, &version) ||
      !Int32At(file, header + 12, &entries) || !Int32At(file, header + 16, &t.keyLength) ||
      !Int32At(file, header + 20, &t.halfOrder) || !Int32At(file, header + 24, &t.minKeys) ||
      !Int32At(file, header + 36, &t.keyKind)) {
    return Fail(why, "short tree header");
  }
  t.entries = static_cast<uint32_t>(entries);
  if (version != 512) return Fail(why, "version");
  if (t.keyLength < 1 || t.halfOrder < 1 || t.minKeys < 0 || t.minKeys > t.halfOrder ||
      (t.keyKind != 0 && t.keyKind != 1)) {
    return Fail(why, "tree sizes");
  }
  // Each bounded first, so that the size below cannot overflow.
  const int64_t h = t.halfOrder, L = t.keyLength;
  if (h > (1 << 20) || L > (1 << 20)) return Fail(why, "node size");
  // The key count, 2h + 1 children, 2h values, then 2h keys of L bytes. With h = 5 and L = 16 the
  // children start at 4, the values at 48 and the keys at 88, and the node ends at 248.
  const int64_t nodeSize = 16 * h + 8 + 2 * h * L;
  if (nodeSize > (1 << 20)) return Fail(why, "node size");
  t.nodeSize = static_cast<int32_t>(nodeSize);
  struct Walk {
    const std::string& file;
    TreeLayout& t;
    std::string* why;
    int64_t h, L, nodeSize;
    std::set<int32_t> seen{};
    int leafDepth = -1;
    std::string last{};
    bool haveLast = false;

    int32_t At(int64_t offset) const {
      int32_t v = 0;
      Int32At(file, offset, &v);
      return v;
    }
    bool Visit(int32_t node, int depth) {
      if (depth > 64) return Fail(why, "too deep");
      if (node < 0 || node + nodeSize > static_cast<int64_t>(file.size())) {
        return Fail(why, "node outside the file");
      }
      if (!seen.insert(node).second) return Fail(why, "node reached twice");
      // The size word counts its own 4 bytes. A node at an offset below 4 has no such word; At
      // then gives 0 and the node is refused here.
      if (At(static_cast<int64_t>(node) - 4) < nodeSize + 4) return Fail(why, "node area too small");
      const int32_t k = At(node);
      // The root may hold fewer than minKeys but not none. The upper bound keeps the reads below
      // inside the node.
      const int32_t low = depth == 0 ? 1 : t.minKeys;
      if (k < low || k > 2 * h) return Fail(why, "key count " + std::to_string(k));
      const bool leaf = At(node + 4) == -1;
      for (int32_t i = 0; i <= k; ++i) {
        if ((At(node + 4 + 4 * i) == -1) != leaf) return Fail(why, "mixed children");
      }
      if (leaf) {
        if (leafDepth >= 0 && leafDepth != depth) return Fail(why, "leaves at two depths");
        leafDepth = depth;
      }
      t.nodes.push_back(node);
      for (int32_t i = 0; i <= k; ++i) {
        if (!leaf && !Visit(At(node + 4 + 4 * i), depth + 1)) return false;
        if (i == k) break;
        std::string key = file.substr(static_cast<size_t>(node + 16 * h + 8 + i * L),
                                      static_cast<size_t>(L));
        // The last key carries over from node to node, so order is checked across the whole tree.
        // Text keys compare only up to their first 0 byte, so two that differ after it count as
        // equal and are refused.
        if (haveLast) {
          const int c = t.keyKind == 1 ? std::memcmp(last.data(), key.data(), key.size())
                                       : std::strncmp(last.c_str(), key.c_str(), key.size());
          if (c >= 0) return Fail(why, "keys out of order");
        }
        last = key;
        haveLast = true;
        const int32_t value = At(node + 8 * h + 8 + 4 * i);
        if (t.keyKind == 0) key = key.substr(0, key.find('\0'));
        t.items.emplace_back(key, value);
      }
      return true;
    }
  };
  Walk walk{file, t, why, h, L, nodeSize, {}, -1, {}, false};
  // A root of -1 is an empty tree, accepted with no nodes or items.
  if (t.root != -1 && !walk.Visit(t.root, 0)) return false;
  *out = std::move(t);
  return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace zkcheck
