// Character codes of downloaded fonts. GCharCodeMap hands out printer
// download codes for 16-bit character codes, keeping the codes that can be
// sent as they are; each back end derives its own map and decides how the
// next code moves on. GCodeSet is a sparse set of 16-bit codes: the codes a
// font has drawn and the codes a download has sent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class GCharCodeMap {
 public:
  static constexpr uint16_t kFirstCode = 256;

  GCharCodeMap() = default;
  GCharCodeMap(const GCharCodeMap&) = delete;
  GCharCodeMap& operator=(const GCharCodeMap&) = delete;
  virtual ~GCharCodeMap();

  // Codes 0x0000-0x00FF, 0x2000-0x20FF and 0xFF00-0xFFFF answer themselves;
  // any other code answers the download code given to it, which is the next
  // code at its first use (AdvanceCode then moves the next code on).
  virtual uint16_t Map(uint16_t code);
  // Forgets every code given and starts again at kFirstCode.
  virtual void Reset();

  static bool IsPassedUnchanged(uint16_t code) {
    return code <= 0x00FF || (code >= 0x2000 && code <= 0x20FF) || code >= 0xFF00;
  }
  uint16_t GetNextCode() const { return next_; }

 protected:
  // Moves the next code on after it was given; the next code must stay a
  // value that is neither 0 nor one of the codes answered unchanged.
  virtual void AdvanceCode() = 0;
  void SetNextCode(uint16_t code) { next_ = code; }
  // Entry (index & 0xFF) of page (index >> 8) of the two-level table, both
  // made (cleared to 0) on first use.
  uint16_t& Slot(uint16_t index);

 private:
  using Page = std::array<uint16_t, 256>;
  std::unique_ptr<std::array<std::unique_ptr<Page>, 256>> pages_;
  uint16_t next_ = kFirstCode;
};

class GCodeSet {
 public:
  // Called for each member; the set's ForEach answers the last answer.
  using Visitor = int32_t (*)(uint16_t code, void* data);

  GCodeSet() = default;
  GCodeSet(const GCodeSet&) = delete;
  GCodeSet& operator=(const GCodeSet&) = delete;

  void Add(uint16_t code);
  // Clears the code's bit; the chunk stays until Clear.
  void Remove(uint16_t code);
  bool Contains(uint16_t code) const;
  // Every member in ascending order; 0 for an empty set.
  int32_t ForEach(Visitor visit, void* data) const;
  // Frees every chunk.
  void Clear() { chunks_.clear(); }
  // Chunks held (members or not), for tests of the chunk rule.
  uint32_t GetChunkCount() const { return static_cast<uint32_t>(chunks_.size()); }

 private:
  // 128 codes from base, a bit each: code c is bit c % 8 of byte (c / 8) % 16.
  struct Chunk {
    uint32_t base = 0;
    std::array<uint8_t, 16> bits{};
  };
  const Chunk* Find(uint16_t code) const;

  std::vector<Chunk> chunks_;  // sorted by base
};
