/*
 * Builds a bitmap from the input, runs it through one raster encoder and checks each row written
 * in two ways. The bytes must equal those of the zkref encoders (or the plain row when
 * uncompressed), and compressed output must also decode through the zktest readers. Rows flow from
 * the source stage, through a scaling stage when they are repeated, into the encoder. Reference
 * and decoders keep separate seeds that carry over from row to row, so rows are checked strictly
 * in order. Adaptive output is gathered and decoded as one block after the last row.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "harness/harness.h"
#include "rw/rwerr.h"
#include "harness/pcl5dec.h"
#include "harness/pcl5ref.h"
#include "pcl5/rencode.h"

namespace {

using zkfuzz::Check;

std::unique_ptr<GRasterEncoder> MakeEncoder(uint8_t kind, uint16_t pad, bool invert, bool prefix) {
  switch (kind % 4) {
    case 0:
      return std::make_unique<GPackBitsCompressor>(pad, invert);
    case 1:
      return std::make_unique<GDeltaRowCompressor>(pad, invert, prefix);
    case 2:
      return std::make_unique<GAdaptiveCompressor>(pad, invert);
    default:
      return std::make_unique<GUncompressedEncoder>(pad, invert);
  }
}

}  // namespace

// Input: kind (and which PackBits encoder), flags, depth and width, then the
// pixel rows. Every encoded row must match the byte-at-a-time encoder, fit
// in RowBytes and decode back to the row (complemented when inverting, then
// padded).
ZkFuzzOutcome ZkFuzzPcl5Enc(const uint8_t* data, size_t size) {
  if (size < 4) return kZkRoundTripped;  // nothing to encode
  const uint8_t kind = data[0] % 4;
  // PackBits runs the wide encoder where the processor has it, or the
  // portable one.
  GPackBitsCompressor::AllowWideEncoder(!(data[0] & 0x80));
  // The pad comes from the low three bits and gives 1 to 8, so it is independent of the two flag
  // bits tested below.
  const uint16_t pad = static_cast<uint16_t>(1 + data[1] % 8);
  const bool invert = data[1] & 0x80;
  const bool prefix = data[1] & 0x40;
  static const uint8_t kBits[] = {1, 4, 8, 24};
  const uint8_t bits = kBits[data[2] % 4];
  // Bits 2 and 3 select 1, 101, 201 or 301 copies of each row.
  const uint32_t repeat = 1 + (data[2] >> 2 & 3) * 100;  // rows enlarged this many times
  // Twelve bits, 0 to 4095, are folded into a width of 1 to 3000 pixels.
  const uint16_t width = static_cast<uint16_t>(1 + (data[3] | (data[2] >> 4) << 8) % 3000);
  const uint32_t bytes = (uint32_t(bits) * width + 7) / 8;
  data += 4;
  size -= 4;
  // At least one row is made even when no pixel bytes are left; whatever the input does not fill
  // stays zero.
  const uint16_t height = static_cast<uint16_t>(std::min<size_t>(64, std::max<size_t>(1, size / bytes)));
  std::vector<uint8_t> pixels(size_t(bytes) * height, 0);
  std::memcpy(pixels.data(), data, std::min(pixels.size(), size));

  GRowBitmap bitmap(pixels.data(), bytes, width, height, bits);
  GRasterRect whole{0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
  GRasterSource source(&bitmap, whole, 2);
  Check(source.Prepare());
  GRasterRect tall = whole;
  // The largest value is 64 * 301 = 19264, which still fits int16_t.
  tall.bottom = static_cast<int16_t>(height * repeat);
  GScalingStage scaling(tall);
  scaling.SetUpstream(&source);
  GRasterStage* upstream = &source;
  if (repeat > 1) {
    Check(scaling.Prepare());
    upstream = &scaling;
  }
  auto encoder = MakeEncoder(kind, pad, invert, prefix);
  encoder->SetUpstream(upstream);
  Check(encoder->Prepare());
  const uint32_t padBytes = encoder->PadBytes();
  Check(encoder->DataBytes() == bytes);

  std::vector<uint8_t> out(encoder->RowBytes());
  // The three extra bytes take the duplicate-row command that the adaptive case appends after the
  // row itself.
  std::vector<uint8_t> ref(encoder->RowBytes() + 3);
  // The adaptive decoder takes its row width from the size of its seed, so that seed includes the
  // padding. The delta seeds cover data bytes only.
  std::vector<uint8_t> refSeed(bytes, 0), seed(bytes + padBytes, 0), deltaSeed(bytes, 0);
  bool refSeedValid = false;
  std::vector<uint8_t> adaptive;
  std::vector<std::vector<uint8_t>> expected;
  uint32_t produced = 0;
  while (produced < uint32_t(height) * repeat) {
    GRasterRowInfo info;
    Check(encoder->ReadRow(out.data(), static_cast<uint32_t>(out.size()), info) == GRasterStage::kRowRead);
    Check(info.length <= encoder->RowBytes());
    // Output rows map back to bitmap rows by division: with repeat 101, output rows 0 to 100 come
    // from row 0 and row 101 from row 1.
    std::vector<uint8_t> row(pixels.begin() + size_t(bytes) * (produced / repeat),
                             pixels.begin() + size_t(bytes) * (produced / repeat + 1));
    if (invert) {
      for (auto& b : row) b = static_cast<uint8_t>(~b);
    }
    // Padding is added after the inversion, so it stays zero in inverted rows too.
    row.resize(bytes + padBytes, 0);
    const uint32_t covered = uint32_t(info.emissions) * info.rowsPerEmission;
    // A read that covered no rows would leave produced unchanged and the loop would never end.
    Check(covered >= 1);
    size_t refLength = 0;
    switch (kind) {
      case 0: {
        refLength = zkref::PackBits(row.data(), row.size(), ref.data());
        std::vector<uint8_t> back;
        Check(zktest::DecodePackBits(out.data(), info.length, back) && back == row);
        break;
      }
      case 1: {
        const uint32_t skip = prefix ? 2 : 0;
        refLength = skip + zkref::DeltaRow(row.data(), refSeed.data(), bytes, ref.data() + skip);
        if (prefix) {
          // The prefix is the command length, low byte first, not counting its own two bytes: 300
          // is written as 44, 1.
          ref[0] = static_cast<uint8_t>(refLength - 2);
          ref[1] = static_cast<uint8_t>((refLength - 2) >> 8);
        }
        // Must precede the subtraction below, which would wrap around for a shorter row.
        Check(info.length >= skip);
        Check(zktest::DecodeDeltaRow(out.data() + skip, info.length - skip, deltaSeed));
        Check(std::equal(deltaSeed.begin(), deltaSeed.end(), row.begin()));
        break;
      }
      case 2: {
        refLength = zkref::Adaptive(row.data(), bytes, padBytes, refSeed.data(), refSeedValid, ref.data());
        // One read can stand for several equal rows: 101 covered rows add 5, 0, 100, the row
        // itself plus 100 duplicates. The high count byte is fixed at 0, so at most 255 duplicates
        // can match.
        if (covered > 1) {
          ref[refLength++] = 5;
          ref[refLength++] = 0;
          ref[refLength++] = static_cast<uint8_t>(covered - 1);
        }
        adaptive.insert(adaptive.end(), out.data(), out.data() + info.length);
        break;
      }
      default:
        refLength = row.size();
        std::memcpy(ref.data(), row.data(), refLength);
        break;
    }
    Check(info.length == refLength && std::memcmp(out.data(), ref.data(), refLength) == 0);
    for (uint32_t k = 0; k < covered; ++k) expected.push_back(row);
    produced += covered;
  }
  if (kind == 2) {
    std::vector<std::vector<uint8_t>> rows;
    Check(zktest::DecodeAdaptive(adaptive.data(), adaptive.size(), seed, rows));
    Check(rows == expected);
  }
  GRasterRowInfo end;
  // The end of the image is reported as a successful read of length zero, not by another status.
  Check(encoder->ReadRow(out.data(), static_cast<uint32_t>(out.size()), end) == GRasterStage::kRowRead);
  Check(end.length == 0);
  return RWInputErrorCount() > 0 ? kZkRefused : kZkRoundTripped;
}
