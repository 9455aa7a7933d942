// Basic definitions shared by the whole object library.
#pragma once

#include <cstddef>
#include <cstdint>

// Class ids are unsigned 16-bit values.
using RWClassID = uint16_t;

// The result of a search that finds nothing, and an index the index checks refuse.
constexpr uint32_t RW_NPOS = 0xFFFFFFFFu;

// Reserved class ids.
constexpr RWClassID RW_NO_CLASS = 0x8000;        // answer for an unregistered string id
constexpr RWClassID RW_COLLECTABLE_ID = 0x8007;  // RWCollectable itself

// Classes known by string id only lie in this range (no class of the system uses it).
constexpr bool IsRuntimeClassId(RWClassID id) { return id >= 0x9000 && id <= 0xF000; }

// Folds an address to the 32-bit hash the library uses for identity hashing:
// address XOR (address >> 3), taken on the 64-bit value and cut to 32 bits.
inline uint32_t RWAddressHash(const void* p) {
  const uint64_t a = reinterpret_cast<uintptr_t>(p);
  return static_cast<uint32_t>(a ^ (a >> 3));
}
