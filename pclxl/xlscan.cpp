// Stream library helpers for raster data the back end does not send itself:
// whole scan lines, scan lines gathered into one ScanLineRel, and the
// run-length groups of compression mode 1.
#include <algorithm>

#include "pclxl/xlenc.h"

namespace {

// Word offsets of the batch header in the caller's array; records start at word 5, which is also
// the write index of an empty batch.
enum BatchWord : uint32_t { kCapacity, kWriteIndex, kReadIndex, kDataBytes, kLines, kFirstRecord };
constexpr uint16_t kSmallestBatch = 10;
constexpr uint8_t kByteValues = 0;
constexpr uint8_t kWordValues = 2;
// x, y, pair count and pair type ahead of each line's values.
constexpr uint32_t kLineHead = 7;
// At 127 a run's count byte is 1 - 127 = -126 and a literal's is 126, so the sign tells them
// apart.
constexpr uint32_t kMaxGroup = 127;

// One value above 255 makes the whole line wide; an empty line counts as bytes.
uint8_t PairType(const uint16_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i] > 0xFF) return kWordValues;
  }
  return kByteValues;
}

// Both writers work piecewise, so a line may be larger than the stream's buffer.
void WriteValues(XLStream* s, const uint16_t* values, uint32_t count, uint8_t type) {
  if (type == kByteValues) {
    XLWriteBytesFrom16(s, values, count);
  } else {
    XLWriteUInt16Block(s, values, count);
  }
}

// Counts from x to the last value: three pairs take 7 + 6 = 13 bytes, or 7 + 12 = 19 as words.
uint32_t LineBytes(uint32_t pairs, uint8_t type) {
  return kLineHead + pairs * (type == kByteValues ? 2 : 4);
}

// One group at data: its size in bytes; the group written when s is given.
uint32_t Group(const uint8_t* data, uint32_t left, uint32_t& taken, XLStream* s) {
  if (left >= 2 && data[0] == data[1]) {
    uint32_t n = 2;
    while (n < left && n < kMaxGroup && data[n] == data[0]) ++n;
    taken = n;
    if (s) {
      // Five equal bytes give 1 - 5 = -4, stored as 0xFC.
      XLWriteByte(s, static_cast<uint8_t>(1 - int32_t(n)));
      XLWriteByte(s, data[0]);
    }
    return 2;
  }
  // A literal stretch ends before a pair of equal bytes.
  uint32_t n = 1;
  while (n < left && n < kMaxGroup && !(n + 1 < left && data[n] == data[n + 1])) ++n;
  // For A, B, B this is 1, which leaves the pair to become a run in the next call.
  taken = n;
  if (s) {
    XLWriteByte(s, static_cast<uint8_t>(n - 1));
    XLWriteBytes(s, data, static_cast<int32_t>(n));
  }
  return n + 1;
}

// Measures each group with a null stream before writing it, so the group that brings size up to
// limit is not written, though earlier groups already are.
void Rle(XLStream* s, uint32_t limit, const uint8_t* data, uint32_t length, uint32_t* result) {
  uint32_t size = 0;
  const auto reached = [&](uint32_t more) {
    size += more;
    return limit != 0 && size >= limit;
  };
  for (uint32_t at = 0; at < length;) {
    uint32_t taken = 0;
    const uint32_t cost = Group(data + at, length - at, taken, nullptr);
    if (reached(cost)) {
      if (result) *result = 0;
      return;
    }
    Group(data + at, length - at, taken, s);
    at += taken;
  }
  // Padding follows the raw length, not the encoded size: 5 bytes need 3 zeros, sent as 0xFE, 0. A
  // single zero goes out as 0, 0, a literal of one.
  if (const uint32_t pad = (4 - length % 4) % 4; pad > 0) {
    if (reached(2)) {
      if (result) *result = 0;
      return;
    }
    if (s) {
      XLWriteByte(s, static_cast<uint8_t>(1 - int32_t(pad)));
      XLWriteByte(s, 0);
    }
  }
  if (result) *result = size;
}

}  // namespace

void XLScanLineRel(XLStream* s, int16_t y, int16_t x, const uint16_t* values, uint16_t pairs) {
  const uint32_t count = 2 * uint32_t(pairs);
  const uint8_t type = PairType(values, count);
  XLScanLineRel(s);
  XLWriteDataLength32(s, 1 + LineBytes(pairs, type));
  XLWriteByte(s, 3);
  XLWriteRaw16(s, static_cast<uint16_t>(x));
  XLWriteRaw16(s, static_cast<uint16_t>(y));
  XLWriteRaw16(s, pairs);
  XLWriteByte(s, type);
  WriteValues(s, values, count, type);
}

void XLScanBatchInit(uint16_t* batch, uint16_t capacity) {
  if (!batch) return;
  // Zero marks a batch that gathers nothing; its other words stay unset, so capacity must be
  // tested before they are read.
  batch[kCapacity] = capacity < kSmallestBatch ? 0 : capacity;
  if (batch[kCapacity] == 0) return;
  batch[kWriteIndex] = kFirstRecord;
  batch[kReadIndex] = kFirstRecord;
  // Starts at 1 for the byte 3 that the flush writes ahead of the records.
  batch[kDataBytes] = 1;
  batch[kLines] = 0;
}

void XLScanBatchAdd(XLStream* s, int16_t y, int16_t x, const uint16_t* values, uint16_t pairs,
                    uint16_t* batch) {
  const uint32_t count = 2 * uint32_t(pairs);
  const uint8_t type = PairType(values, count);
  const uint32_t words = count + 4;
  // The words must fit the array, and the data bytes their 16-bit count.
  const auto fits = [&] {
    return batch && batch[kCapacity] != 0 && batch[kWriteIndex] + words <= batch[kCapacity] &&
           batch[kDataBytes] + LineBytes(pairs, type) <= 0xFFFF;
  };
  if (!fits()) XLScanBatchFlush(s, batch);
  // The flush has reset the indexes, so this asks whether an empty batch could hold the line. With
  // capacity 20, a 3-pair line takes 10 words: the first ends at 15, a second would end at 25 and
  // forces the flush.
  if (!fits()) {
    XLBeginScan(s);
    XLScanLineRel(s, y, x, values, pairs);
    XLEndScan(s);
    return;
  }
  uint16_t* record = batch + batch[kWriteIndex];
  record[0] = static_cast<uint16_t>(x);
  record[1] = static_cast<uint16_t>(y);
  record[2] = pairs;
  record[3] = type;
  std::copy(values, values + count, record + 4);
  batch[kWriteIndex] = static_cast<uint16_t>(batch[kWriteIndex] + words);
  batch[kDataBytes] = static_cast<uint16_t>(batch[kDataBytes] + LineBytes(pairs, type));
  ++batch[kLines];
}

void XLScanBatchFlush(XLStream* s, uint16_t* batch) {
  if (!batch || batch[kCapacity] == 0 || batch[kLines] == 0) return;
  XLBeginScan(s);
  if (batch[kLines] > 1) {
    XLScanLineRelCount(s, batch[kLines]);
  } else {
    XLScanLineRel(s);
  }
  // The length goes out ahead of the data, so the sum kept while adding must equal the bytes
  // written below.
  XLWriteDataLength32(s, batch[kDataBytes]);
  XLWriteByte(s, 3);
  // Records are only ever written by XLScanBatchAdd, so each lies whole
  // before the write index.
  for (uint32_t at = batch[kReadIndex]; at + 4 <= batch[kWriteIndex];) {
    const uint16_t* record = batch + at;
    const uint32_t count = 2 * uint32_t(record[2]);
    const auto type = static_cast<uint8_t>(record[3]);
    XLWriteRaw16(s, record[0]);
    XLWriteRaw16(s, record[1]);
    XLWriteRaw16(s, record[2]);
    XLWriteByte(s, type);
    WriteValues(s, record + 4, count, type);
    at += count + 4;
  }
  XLScanBatchInit(batch, batch[kCapacity]);
  XLEndScan(s);
}

void XLRleSize(const uint8_t* data, uint32_t length, uint32_t* result) {
  Rle(nullptr, 0, data, length, result);
}

void XLRleEncode(XLStream* s, uint32_t limit, const uint8_t* data, uint32_t length, uint32_t* result) {
  Rle(s, limit, data, length, result);
}
