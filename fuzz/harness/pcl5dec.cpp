/*
 * Unpacks compressed raster data: PackBits runs, delta rows against a seed row, and adaptive
 * blocks that mix these with other methods. The adaptive decoder calls the other two and carries
 * the seed from row to row. A false return means truncated or malformed data, and whatever was
 * decoded before it stays in the output.
 */
#include "harness/pcl5dec.h"

#include <algorithm>

namespace zktest {

bool DecodePackBits(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < size) {
    const int8_t control = static_cast<int8_t>(data[i++]);
    if (control >= 0) {
      const size_t count = size_t(control) + 1;
      if (size - i < count) return false;
      out.insert(out.end(), data + i, data + i + count);
      i += count;
    } else if (control != -128) {
      if (i >= size) return false;
      // A control of -3 repeats the next byte 4 times; -128 is skipped and takes no data byte.
      out.insert(out.end(), size_t(1 - control), data[i++]);
    }
  }
  return true;
}

bool DecodeDeltaRow(const uint8_t* data, size_t size, std::vector<uint8_t>& seed) {
  size_t i = 0, position = 0;
  while (i < size) {
    const uint8_t command = data[i++];
    // 0x45 replaces 3 bytes after skipping 5.
    const size_t count = size_t(command >> 5) + 1;
    size_t offset = command & 31;
    if (offset == 31) {
      uint8_t more;
      do {
        if (i >= size) return false;
        more = data[i++];
        // 31 means more offset bytes follow, up to the first below 255: 31, 255, 4 gives 290.
        offset += more;
      } while (more == 255);
    }
    position += offset;
    if (size - i < count) return false;
    for (size_t k = 0; k < count; ++k, ++position) {
      // Bytes past the row's width are consumed but dropped, so the row never grows.
      if (position < seed.size()) seed[position] = data[i + k];
    }
    i += count;
  }
  return true;
}

bool DecodeAdaptive(const uint8_t* data, size_t size, std::vector<uint8_t>& seed,
                    std::vector<std::vector<uint8_t>>& rows) {
  const size_t width = seed.size();
  size_t i = 0;
  while (i < size) {
    if (size - i < 3) return false;
    const uint8_t method = data[i];
    const size_t count = size_t(data[i + 1]) << 8 | data[i + 2];
    i += 3;
    if (method == 4 || method == 5) {
      if (method == 4) std::fill(seed.begin(), seed.end(), 0);
      // For these two methods the count is a number of rows, not of data bytes.
      for (size_t k = 0; k < count; ++k) rows.push_back(seed);
      continue;
    }
    if (size - i < count) return false;
    const uint8_t* p = data + i;
    i += count;
    std::vector<uint8_t> row;
    switch (method) {
      case 0:
        row.assign(p, p + count);
        break;
      case 1:
        if (count % 2) return false;
        for (size_t k = 0; k < count; k += 2) row.insert(row.end(), size_t(p[k]) + 1, p[k + 1]);
        break;
      case 2:
        if (!DecodePackBits(p, count, row)) return false;
        break;
      case 3:
        if (!DecodeDeltaRow(p, count, seed)) return false;
        rows.push_back(seed);
        continue;
      default:
        return false;
    }
    // Short rows are padded with zeros and long ones cut, so each seed keeps the width.
    row.resize(width, 0);
    seed = row;
    rows.push_back(seed);
  }
  return true;
}

}  // namespace zktest
