// Checked arithmetic for sizes, offsets and counts taken from stored bytes.
// A reader computes with these before it trusts a stored field: a result that
// does not fit is refused as malformed input, never wrapped.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace rw {

// a + b, a * b and a - b in T; false when the exact result does not fit T
// (then *out holds no meaningful value).
template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool CheckedAdd(A a, B b, T* out) {
  static_assert(std::is_integral_v<T> && std::is_integral_v<A> && std::is_integral_v<B>);
  return !__builtin_add_overflow(a, b, out);
}

template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool CheckedMul(A a, B b, T* out) {
  static_assert(std::is_integral_v<T> && std::is_integral_v<A> && std::is_integral_v<B>);
  return !__builtin_mul_overflow(a, b, out);
}

template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool CheckedSub(A a, B b, T* out) {
  static_assert(std::is_integral_v<T> && std::is_integral_v<A> && std::is_integral_v<B>);
  return !__builtin_sub_overflow(a, b, out);
}

// The same, answering the value or nothing.
template <typename T, typename A, typename B>
[[nodiscard]] constexpr std::optional<T> Add(A a, B b) {
  T out{};
  if (!CheckedAdd(a, b, &out)) return std::nullopt;
  return out;
}

template <typename T, typename A, typename B>
[[nodiscard]] constexpr std::optional<T> Mul(A a, B b) {
  T out{};
  if (!CheckedMul(a, b, &out)) return std::nullopt;
  return out;
}

// lo <= v <= hi, compared as integers whatever their signedness.
template <typename V, typename L, typename H>
[[nodiscard]] constexpr bool InRange(V v, L lo, H hi) {
  return std::cmp_greater_equal(v, lo) && std::cmp_less_equal(v, hi);
}

// True when [offset, offset + length) lies inside [0, size).
template <typename O, typename N, typename S>
[[nodiscard]] constexpr bool FitsIn(O offset, N length, S size) {
  if (std::cmp_less(offset, 0) || std::cmp_less(length, 0) || std::cmp_less(size, 0)) return false;
  if (std::cmp_greater(offset, size)) return false;
  return std::cmp_less_equal(static_cast<uintmax_t>(length),
                             static_cast<uintmax_t>(size) - static_cast<uintmax_t>(offset));
}

// Bytes from position to total, 0 when past it, -1 when either is unknown
// (negative).
[[nodiscard]] constexpr int64_t BytesLeft(int64_t total, int64_t position) {
  if (total < 0 || position < 0) return -1;
  return total > position ? total - position : 0;
}

// Whether available bytes (-1: unknown, taken as enough) can hold count
// stored items of itemSize bytes each.
[[nodiscard]] constexpr bool RoomFor(int64_t available, uint64_t count, uint64_t itemSize) {
  if (available < 0) return true;
  uint64_t need = 0;
  return CheckedMul(count, itemSize, &need) && need <= static_cast<uint64_t>(available);
}

}  // namespace rw
