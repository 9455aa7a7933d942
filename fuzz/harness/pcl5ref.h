// Plain byte-at-a-time encoders of PCL raster compression methods 2, 3 and
// 5, written straight from the rules, one byte and one state step at a
// time. The tests, the fuzz target and the benchmark hold the product's
// encoders to the bytes these write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zkref {

// PackBits of d[0, n) into out; answers the bytes written.
inline size_t PackBits(const uint8_t* d, size_t n, uint8_t* out) {
  enum { kNone, kLiteral, kRun } state = kNone;
  size_t o = 0, start = 0, length = 0;
  uint8_t value = 0;
  auto literal = [&](size_t count) {
    out[o++] = static_cast<uint8_t>(count - 1);
    for (size_t k = 0; k < count; ++k) out[o++] = d[start + k];
  };
  auto run = [&] {
    out[o++] = static_cast<uint8_t>(257 - length);
    out[o++] = value;
  };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = d[i];
    if (state == kNone) {
      state = kLiteral;
      start = i;
      length = 1;
    } else if (state == kLiteral) {
      if (length == 1 && d[start] == b) {
        state = kRun;
        value = b;
        length = 2;
      } else if (length >= 2 && d[start + length - 1] == b && d[start + length - 2] == b) {
        if (length > 2) literal(length - 2);
        state = kRun;
        value = b;
        length = 3;
      } else {
        ++length;
      }
    } else if (b == value) {
      ++length;
    } else {
      run();
      state = kLiteral;
      start = i;
      length = 1;
    }
    if (length == 128) {
      if (state == kLiteral) literal(length);
      if (state == kRun) run();
      state = kNone;
      length = 0;
    }
  }
  if (state == kLiteral) literal(length);
  if (state == kRun) run();
  return o;
}

// Delta-row commands for row[0, n) against seed, which becomes the row.
inline size_t DeltaRow(const uint8_t* row, uint8_t* seed, size_t n, uint8_t* out) {
  size_t o = 0, offset = 0, i = 0;
  while (i < n) {
    if (row[i] == seed[i]) {
      ++offset;
      ++i;
      continue;
    }
    const size_t first = i;
    size_t count = 0;
    while (i < n && row[i] != seed[i] && count < 8) {
      seed[i] = row[i];
      ++count;
      ++i;
    }
    const uint8_t command = static_cast<uint8_t>((count - 1) << 5);
    if (offset <= 30) {
      out[o++] = static_cast<uint8_t>(command | offset);
    } else {
      out[o++] = static_cast<uint8_t>(command | 31);
      size_t rest = offset - 31;
      while (rest >= 255) {
        out[o++] = 255;
        rest -= 255;
      }
      out[o++] = static_cast<uint8_t>(rest);
    }
    for (size_t k = 0; k < count; ++k) out[o++] = row[first + k];
    offset = 0;
  }
  return o;
}

// One adaptive row: row holds the data bytes followed by pad zero bytes.
// seedValid false counts no byte equal to the seed and becomes true.
inline size_t Adaptive(const uint8_t* row, size_t bytes, size_t pad, uint8_t* seed, bool& seedValid,
                       uint8_t* out) {
  size_t same = 0, repeats = 0;
  for (size_t i = 1; i < bytes; ++i) repeats += row[i] == row[i - 1];
  if (seedValid) {
    for (size_t i = 0; i < bytes; ++i) same += row[i] == seed[i];
  }
  seedValid = true;
  const size_t third = bytes / 3;
  size_t length;
  if (repeats < third && same < third) {
    out[0] = 0;
    for (size_t i = 0; i < bytes + pad; ++i) out[3 + i] = row[i];
    length = bytes + pad;
    for (size_t i = 0; i < bytes; ++i) seed[i] = row[i];
  } else if (same < repeats) {
    out[0] = 2;
    length = PackBits(row, bytes + pad, out + 3);
    for (size_t i = 0; i < bytes; ++i) seed[i] = row[i];
  } else {
    out[0] = 3;
    length = DeltaRow(row, seed, bytes, out + 3);
  }
  out[1] = static_cast<uint8_t>(length >> 8);
  out[2] = static_cast<uint8_t>(length);
  return length + 3;
}

}  // namespace zkref
