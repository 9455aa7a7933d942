/*
 * Keeps two lookup structures over 16-bit codes that take memory only for the ranges in use. Map
 * finds or fills an entry in a two-level table through Slot, while GCodeSet keeps sorted chunks of
 * 128 bits that Find and Add locate by binary search.
 */
#include "jobstream/codemap.h"

#include <algorithm>

// --------------------------------------------------------------- GCharCodeMap

GCharCodeMap::~GCharCodeMap() = default;

uint16_t GCharCodeMap::Map(uint16_t code) {
  if (IsPassedUnchanged(code)) return code;
  uint16_t& entry = Slot(code);
  // Zero marks an entry not yet given out, so the next code must never be 0. If 0x4E2D is the
  // first code mapped, it lands in page 0x4E, entry 0x2D, and gets 256.
  if (entry != 0) return entry;
  entry = next_;
  AdvanceCode();
  return entry;
}

uint16_t& GCharCodeMap::Slot(uint16_t index) {
  if (!pages_) pages_ = std::make_unique<std::array<std::unique_ptr<Page>, 256>>();
  std::unique_ptr<Page>& page = (*pages_)[index >> 8];
  if (!page) page = std::make_unique<Page>(Page{});
  return (*page)[index & 0xFF];
}

void GCharCodeMap::Reset() {
  pages_.reset();
  next_ = kFirstCode;
}

// ------------------------------------------------------------------- GCodeSet

namespace {
constexpr uint32_t kChunkCodes = 128;
}

const GCodeSet::Chunk* GCodeSet::Find(uint16_t code) const {
  const uint32_t base = code - code % kChunkCodes;
  const auto it = std::lower_bound(chunks_.begin(), chunks_.end(), base,
                                   [](const Chunk& c, uint32_t b) { return c.base < b; });
  return it != chunks_.end() && it->base == base ? &*it : nullptr;
}

void GCodeSet::Add(uint16_t code) {
  const uint32_t base = code - code % kChunkCodes;
  auto it = std::lower_bound(chunks_.begin(), chunks_.end(), base,
                             [](const Chunk& c, uint32_t b) { return c.base < b; });
  if (it == chunks_.end() || it->base != base) {
    Chunk chunk;
    chunk.base = base;
    it = chunks_.insert(it, chunk);
  }
  // Code 300 has base 256 and sets bit 4 of byte 5 (300 / 8 = 37, 37 % 16 = 5).
  it->bits[(code / 8) % 16] |= static_cast<uint8_t>(1u << (code % 8));
}

void GCodeSet::Remove(uint16_t code) {
  if (auto* chunk = const_cast<Chunk*>(Find(code))) {
    chunk->bits[(code / 8) % 16] &= static_cast<uint8_t>(~(1u << (code % 8)));
  }
}

bool GCodeSet::Contains(uint16_t code) const {
  const Chunk* chunk = Find(code);
  return chunk && (chunk->bits[(code / 8) % 16] >> (code % 8)) & 1;
}

int32_t GCodeSet::ForEach(Visitor visit, void* data) const {
  int32_t answer = 0;
  for (const Chunk& chunk : chunks_) {
    for (uint32_t i = 0; i < kChunkCodes; ++i) {
      // The walk goes on whatever the visitor answers. The visitor must not add codes to this set,
      // as an insert could move the chunks under the loop.
      if ((chunk.bits[i / 8] >> (i % 8)) & 1) answer = visit(static_cast<uint16_t>(chunk.base + i), data);
    }
  }
  return answer;
}
