/*
 * Decides which characters a column sets upright and finds a glyph's vertical form. The
 * constructor walks the GSUB table once, from features to lookups to subtables, and keeps only a
 * flat list of subtable offsets; a feature or lookup list that does not fit the table leaves it
 * empty. Substitute goes through that list with Covered and reads the table's bytes again, so they
 * must outlive the object.
 */
#include "platform/engine/engvert.h"

#include <algorithm>

#include "rw/byteord.h"

namespace zkeng {

bool IsUprightInColumn(char32_t c) {
  // The wide and full-width blocks of East Asian scripts.
  static constexpr struct {
    char32_t first, last;
  } kRanges[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
      {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},
      {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
  };
  for (const auto& r : kRanges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

namespace {

// Big-endian reads at offsets from the table's start; one that does not fit gives 0. Has subtracts
// only once at <= size holds, so nothing wraps: with size 10, four bytes at 8 fail because 4 > 2.
struct Reader {
  const uint8_t* p;
  size_t size;
  bool Has(size_t at, size_t n) const { return at <= size && n <= size - at; }
  uint32_t U16(size_t at) const { return Has(at, 2) ? rwbytes::BE16(p + at) : 0; }
  uint32_t U32(size_t at) const { return Has(at, 4) ? rwbytes::BE32(p + at) : 0; }
};

using rwbytes::Tag;

// No font needs more; a table that claims more is cut there.
constexpr uint32_t kMaxLookups = 256;
constexpr uint32_t kMaxSubtables = 1024;

}  // namespace

VerticalForms::VerticalForms(const uint8_t* gsub, size_t size) : data_(gsub), size_(gsub ? size : 0) {
  const Reader r{data_, size_};
  if (!r.Has(0, 10) || r.U16(0) != 1) return;
  const size_t features = r.U16(6), lookups = r.U16(8);
  const uint32_t featureCount = r.U16(features);
  if (!r.Has(features + 2, size_t{featureCount} * 6)) return;
  // The lookups of every "vert" record, once each, in lookup order.
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i < featureCount; ++i) {
    const size_t record = features + 2 + size_t{i} * 6;
    // The script list is not consulted, so the records of all scripts and languages are merged.
    if (r.U32(record) != Tag('v', 'e', 'r', 't')) continue;
    const size_t feature = features + r.U16(record + 4);
    const uint32_t count = r.U16(feature + 2);
    if (!r.Has(feature + 4, size_t{count} * 2)) return;
    for (uint32_t k = 0; k < count && indices.size() < kMaxLookups; ++k) {
      indices.push_back(r.U16(feature + 4 + size_t{k} * 2));
    }
  }
  // Several records may name one lookup, which must still run once: 7, 3, 7 becomes 3, 7.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  const uint32_t lookupCount = r.U16(lookups);
  if (!r.Has(lookups + 2, size_t{lookupCount} * 2)) return;
  for (uint32_t index : indices) {
    // The indices ascend, so all later ones are out of range too.
    if (index >= lookupCount) break;
    const size_t lookup = lookups + r.U16(lookups + 2 + size_t{index} * 2);
    if (!r.Has(lookup, 6)) continue;
    const uint32_t type = r.U16(lookup), count = r.U16(lookup + 4);
    if (!r.Has(lookup + 6, size_t{count} * 2)) continue;
    // The marker goes to the first subtable kept, not to k == 0, which may be skipped below.
    bool first = true;
    for (uint32_t k = 0; k < count && subtables_.size() < kMaxSubtables; ++k) {
      size_t sub = lookup + r.U16(lookup + 6 + size_t{k} * 2);
      uint32_t subType = type;
      if (type == 7) {  // an extension: the real subtable lies further on
        if (r.U16(sub) != 1) continue;
        subType = r.U16(sub + 2);
        // The 32-bit offset counts from the extension subtable itself, not from the lookup.
        sub += r.U32(sub + 4);
      }
      if (subType != 1 || !r.Has(sub, 6) || sub > UINT32_MAX) continue;
      subtables_.push_back(Subtable{static_cast<uint32_t>(sub), first});
      first = false;
    }
  }
}

// Sets index only when it returns true. Format 1 lists single glyphs and the position is the
// index; format 2 lists ranges with the index of their first glyph, so glyph 103 in a range from
// 100 with index 20 gets 23.
bool VerticalForms::Covered(uint32_t coverage, uint32_t glyph, uint32_t* index) const {
  const Reader r{data_, size_};
  const uint32_t format = r.U16(coverage), count = r.U16(coverage + 2);
  const size_t width = format == 1 ? 2 : 6;
  if ((format != 1 && format != 2) || !r.Has(coverage + 4, size_t{count} * width)) return false;
  // Entries are sorted: a binary search.
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const size_t at = coverage + 4 + size_t{mid} * width;
    const uint32_t start = r.U16(at), end = format == 1 ? start : r.U16(at + 2);
    if (glyph < start) {
      hi = mid;
    } else if (glyph > end) {
      lo = mid + 1;
    } else {
      *index = format == 1 ? mid : r.U16(at + 4) + (glyph - start);
      return true;
    }
  }
  return false;
}

uint32_t VerticalForms::Substitute(uint32_t glyph) const {
  const Reader r{data_, size_};
  bool done = false;  // the current lookup has substituted already
  for (const Subtable& s : subtables_) {
    // The first subtable that substitutes ends its lookup; the next lookup then works on the new
    // glyph.
    if (s.firstOfLookup) done = false;
    if (done) continue;
    uint32_t index = 0;
    if (!Covered(s.offset + r.U16(s.offset + 2), glyph, &index)) continue;
    const uint32_t format = r.U16(s.offset);
    if (format == 1) {
      // The sum is taken modulo 65536, which lets a delta go down: glyph 10 with delta 0xFFFE
      // gives 8.
      glyph = (glyph + r.U16(s.offset + 4)) & 0xFFFF;
      done = true;
    } else if (format == 2 && index < r.U16(s.offset + 4) && r.Has(s.offset + 6 + size_t{index} * 2, 2)) {
      glyph = r.U16(s.offset + 6 + size_t{index} * 2);
      done = true;
    }
  }
  return glyph;
}

}  // namespace zkeng
