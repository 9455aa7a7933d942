// Byte-order helpers for the binary streams: values are put and taken byte by
// byte in a named order, so nothing depends on the host's own layout.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

template <typename T>
inline void Put(unsigned char* out, T value, bool big) {
  Bits<T> bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (size_t i = 0; i < sizeof bits; ++i) {
    const unsigned char b = static_cast<unsigned char>(bits >> (8 * i));
    out[big ? sizeof bits - 1 - i : i] = b;
  }
}

template <typename T>
inline T Get(const unsigned char* in, bool big) {
  Bits<T> bits = 0;
  for (size_t i = 0; i < sizeof bits; ++i) {
    bits |= static_cast<Bits<T>>(in[big ? sizeof bits - 1 - i : i]) << (8 * i);
  }
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace rwbytes
