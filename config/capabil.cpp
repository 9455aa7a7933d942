/*
 * Keeps a set of bits addressed by index, and saves or restores it as a bit count followed by the
 * bytes that hold the bits. Setting a bit beyond the current length grows the set, while clearing
 * and querying leave the length alone and treat such an index as not set. The constructors that
 * take indices size the set first and then use the same setters as later callers. One template
 * serves both saving and restoring, and the archive type picks the direction at compile time.
 */
#include "config/capabil.h"

#include <algorithm>
#include <vector>

RW_DEFINE_COLLECTABLE(GCapabilities, GCapabilities::kClassId, "GCapabilities")

namespace {

constexpr uint32_t kNoIndex = 0xFFFFFFFF;
// Bytes reserved at most before they arrive.
constexpr uint64_t kChunk = 4096;

// Rounds up to whole bytes, so 9 bits need 2. The sum is widened first because 0xFFFFFFFF + 7
// would wrap to 6 in 32 bits and give 0 bytes.
uint64_t ByteCount(uint32_t bits) { return (uint64_t{bits} + 7) / 8; }

}  // namespace

GCapabilities::GCapabilities(uint32_t key, uint32_t bitCount)
    : MPersistentObject(key), bits_(bitCount, 0) {}

GCapabilities::GCapabilities(uint32_t key, uint32_t bitCount, uint32_t index)
    : GCapabilities(key, bitCount) {
  Set(index);
}

GCapabilities::GCapabilities(uint32_t key, uint32_t bitCount, const uint32_t* indices,
                             uint16_t count)
    : GCapabilities(key, bitCount) {
  SetList(indices, count);
}

bool GCapabilities::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GCapabilities::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* capabilities = dynamic_cast<const GCapabilities*>(other);
  // The cast also accepts derived classes, so the class ids must match too.
  return capabilities && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         bits_ == capabilities->bits_;
}

// ------------------------------------------------------------------ bits

bool GCapabilities::IsSet(uint32_t index) const {
  return index < bits_.Bits() && bits_.TestBit(index);
}

void GCapabilities::Set(uint32_t index) {
  // Must precede the growth below, where index + 1 would wrap to 0.
  if (index == kNoIndex) return;
  if (index >= bits_.Bits()) bits_.ChangeLength(index + 1);
  bits_.SetBit(index);
}

void GCapabilities::SetList(const uint32_t* indices, uint16_t count) {
  if (!indices || count == 0) return;
  uint32_t largest = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (indices[i] != kNoIndex) largest = std::max(largest, indices[i]);
  }
  // One resize covers the whole list: indices 3 and 20 on an 8-bit set grow it to 21 bits.
  if (largest >= bits_.Bits()) bits_.ChangeLength(largest + 1);
  for (uint16_t i = 0; i < count; ++i) {
    if (indices[i] != kNoIndex) bits_.SetBit(indices[i]);
  }
}

void GCapabilities::Clear(uint32_t index) {
  if (index < bits_.Bits()) bits_.ClearBit(index);
}

void GCapabilities::ClearList(const uint32_t* indices, uint16_t count) {
  if (!indices) return;
  for (uint16_t i = 0; i < count; ++i) Clear(indices[i]);
}

bool GCapabilities::AreAllSet(const uint32_t* indices, uint16_t count) const {
  // Lets the loop test bits without a range check of its own.
  if (!AreAllInRange(indices, count)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    if (!bits_.TestBit(indices[i])) return false;
  }
  return true;
}

bool GCapabilities::IsAnySet(const uint32_t* indices, uint16_t count) const {
  if (!indices) return false;
  for (uint16_t i = 0; i < count; ++i) {
    if (IsSet(indices[i])) return true;
  }
  return false;
}

bool GCapabilities::AreAllInRange(const uint32_t* indices, uint16_t count) const {
  if (!indices) return count == 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (indices[i] >= bits_.Bits()) return false;
  }
  return true;
}

// ----------------------------------------------------------- stored form

ZK_DEFINE_STORED_FIELDS(GCapabilities, MPersistentObject)

// The bytes go one value at a time, as written (the text form spells single
// values and arrays differently). The stored bit count is not trusted:
// nothing is allocated beyond the bytes the data still holds, and a count
// the data cannot fill fails the restore with the present bits kept; a
// count of 0 keeps them too.
template <class Ar>
void GCapabilities::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // When saving, this is the count written; when restoring, it is overwritten by the stored one.
  uint32_t bitCount = bits_.Bits();
  if (!ar.UInt(bitCount)) return;
  const uint64_t need = ByteCount(bitCount);
  if constexpr (Ar::kReading) {
    if (bitCount == 0) return;
    if (!ar.Fits(need)) {
      ar.Stop();
      return;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(std::min(need, kChunk)));
    while (bytes.size() < need) {
      uint8_t value = 0;
      if (!ar(value)) return;
      bytes.push_back(value);
    }
    // Replaced only once every byte has arrived, so an early return above leaves the old bits
    // whole.
    bits_ = RWBitArray(bytes.data(), bitCount);
  } else {
    for (uint64_t i = 0; i < need; ++i) ar(bits_.Data()[i]);
  }
}
