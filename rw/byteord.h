// Byte-order helpers for the binary streams: values are put and taken in a
// named order; the host's own order only decides whether bytes are swapped.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace rwbytes {

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double expected");

// The unsigned integer that carries the bits of T.
template <typename T>
struct BitsOf {
  using type = std::make_unsigned_t<T>;
};
template <>
struct BitsOf<float> {
  using type = uint32_t;
};
template <>
struct BitsOf<double> {
  using type = uint64_t;
};
template <typename T>
using Bits = typename BitsOf<T>::type;

// True when the host keeps T in the given order, so whole arrays can be
// moved without conversion.
constexpr bool HostOrderIs(bool big) {
  return big ? std::endian::native == std::endian::big
             : std::endian::native == std::endian::little;
}

template <typename U>
constexpr U ByteSwap(U v) {
  if constexpr (sizeof(U) == 2) {
    return __builtin_bswap16(v);
  } else if constexpr (sizeof(U) == 4) {
    return __builtin_bswap32(v);
  } else {
    static_assert(sizeof(U) == 8);
    return __builtin_bswap64(v);
  }
}

// The order is a template argument in the loops, so a conversion is a plain
// copy or one byte swap per value.
template <bool Big, typename T>
inline void Put(unsigned char* out, T value) {
  Bits<T> bits;
  std::memcpy(&bits, &value, sizeof bits);
  if constexpr (!HostOrderIs(Big)) bits = ByteSwap(bits);
  std::memcpy(out, &bits, sizeof bits);
}

template <bool Big, typename T>
inline T Get(const unsigned char* in) {
  Bits<T> bits;
  std::memcpy(&bits, in, sizeof bits);
  if constexpr (!HostOrderIs(Big)) bits = ByteSwap(bits);
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

template <typename T>
inline void Put(unsigned char* out, T value, bool big) {
  big ? Put<true>(out, value) : Put<false>(out, value);
}

template <typename T>
inline T Get(const unsigned char* in, bool big) {
  return big ? Get<true, T>(in) : Get<false, T>(in);
}

// n values to n * sizeof(T) bytes in the given order, and back.
template <typename T>
inline void PutArray(unsigned char* out, const T* values, size_t n, bool big) {
  if (big) {
    for (size_t i = 0; i < n; ++i) Put<true>(out + i * sizeof(T), values[i]);
  } else {
    for (size_t i = 0; i < n; ++i) Put<false>(out + i * sizeof(T), values[i]);
  }
}

template <typename T>
inline void GetArray(T* values, const unsigned char* in, size_t n, bool big) {
  if (big) {
    for (size_t i = 0; i < n; ++i) values[i] = Get<true, T>(in + i * sizeof(T));
  } else {
    for (size_t i = 0; i < n; ++i) values[i] = Get<false, T>(in + i * sizeof(T));
  }
}

// The big-endian fields of font files and printer headers.
inline uint16_t BE16(const uint8_t* p) { return Get<true, uint16_t>(p); }
inline uint32_t BE32(const uint8_t* p) { return Get<true, uint32_t>(p); }
inline void PutBE16(uint8_t* p, uint32_t v) { Put<true>(p, static_cast<uint16_t>(v)); }
inline void PutBE32(uint8_t* p, uint32_t v) { Put<true>(p, v); }
// A four-letter table tag of a font file, as its directory holds it.
constexpr uint32_t Tag(char a, char b, char c, char d) {
  return uint32_t{static_cast<uint8_t>(a)} << 24 | uint32_t{static_cast<uint8_t>(b)} << 16 |
         uint32_t{static_cast<uint8_t>(c)} << 8 | static_cast<uint8_t>(d);
}
inline void AppendBE16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void AppendBE32(std::vector<uint8_t>& out, uint32_t v) {
  AppendBE16(out, v >> 16);
  AppendBE16(out, v);
}

}  // namespace rwbytes
