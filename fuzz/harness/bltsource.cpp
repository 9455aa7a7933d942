// Block-transfer sources as the engine hands them to a driver: a surface
// record whose size, stride, row order, first row and byte count come from
// the input, over a buffer of exactly that many bytes between guard bytes,
// with a colour translation of the input's entries. What converts must
// read back as the surface's rows; what does not must be refused.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "config/grayconv.h"
#include "harness/harness.h"
#include "harness/input.h"
#include "persist/lzw.h"
#include "rw/rwerr.h"
#include "winnt/rdsource.h"

namespace {

using zkfuzz::Input;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0x5A;
constexpr uint32_t kLargestBuffer = 1 << 16;
const ULONG kFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP, BMF_8RLE, 0};

using zkfuzz::Check;

}  // namespace

ZkFuzzOutcome ZkFuzzBltSource(const uint8_t* data, size_t size) {
  Input in(data, size);
  const ULONG format = kFormats[in.U8() % 8];
  const uint8_t flags = in.U8();
  SURFOBJ so{};
  so.iBitmapFormat = format;
  // Mostly small sizes, sometimes anything.
  so.sizlBitmap.cx = (flags & 0x80) ? in.I32() : in.U8();
  so.sizlBitmap.cy = (flags & 0x80) ? in.I32() : in.U8();
  const uint32_t bits = BitmapFormatBits(format);
  const int64_t row = (int64_t{bits} * so.sizlBitmap.cx + 31) / 32 * 4;
  const bool topDown = flags & 1;
  so.fjBitmap = topDown ? BMF_TOPDOWN : 0;
  // The stride and byte count as they should be, or as the input says.
  const int32_t extra = in.U8() % 16;
  so.lDelta = (flags & 0x40) ? in.I32() : static_cast<LONG>((row + extra) * (topDown ? 1 : -1));
  const uint32_t declared = (flags & 0x20) ? in.U32()
                                           : static_cast<uint32_t>(std::abs(int64_t{so.lDelta}) *
                                                                   std::max<int64_t>(so.sizlBitmap.cy, 0));
  const uint32_t bytes = std::min(declared, kLargestBuffer);
  so.cjBits = bytes;
  std::vector<uint8_t> buffer(kGuard + bytes + kGuard, kGuardByte);
  uint8_t* base = buffer.data() + kGuard;
  so.pvBits = base;
  const int64_t first = topDown ? 0 : std::abs(int64_t{so.lDelta}) * (int64_t{so.sizlBitmap.cy} - 1);
  const int64_t offset = (flags & 0x10) ? int64_t{in.I32()} % (int64_t{bytes} * 2 + 1) - bytes : first;
  so.pvScan0 = reinterpret_cast<void*>(reinterpret_cast<intptr_t>(base) + static_cast<intptr_t>(offset));

  // The translation: its entries follow in the input.
  XLATEOBJ xo{};
  std::vector<ULONG> entries(in.U8() % 20);
  xo.flXlate = (flags & 0x08) ? XO_TRIVIAL : XO_TABLE;
  xo.iSrcType = static_cast<USHORT>(1u << (in.U8() % 4));
  xo.iDstType = static_cast<USHORT>(xo.iSrcType == PAL_INDEXED ? PAL_BGR : xo.iSrcType);
  for (ULONG& e : entries) e = in.U32();
  xo.cEntries = static_cast<ULONG>(entries.size());
  xo.pulXlate = entries.empty() ? nullptr : entries.data();

  GSourceRequest request;
  const uint8_t how = in.U8();
  request.yMirror = how & 1;
  request.xMirror = how & 2;
  request.toGrey = how & 4;
  GGrayConversion grey;
  request.grey = &grey;
  for (size_t i = 0; i < bytes; ++i) base[i] = in.Left() ? in.U8() : static_cast<uint8_t>(i * 13);

  RWClearInputErrors();
  const GBitmap bitmap = SourceToBitmap(&so, (flags & 0x04) ? &xo : nullptr, request);
  ZkFuzzOutcome outcome = kZkRoundTripped;
  if (bitmap.IsNull()) {
    // A refusal says why, unless the memory for a sound source ran out.
    Check(RWInputErrorCount() > 0 || IsSoundSource(&so));
    outcome = kZkRefused;
  } else {
    Check(IsSoundSource(&so));
    const LONG w = so.sizlBitmap.cx, h = so.sizlBitmap.cy;
    Check(bitmap.GetBounds() == GRect(0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h)));
    if (bitmap.GetCompression() == GBitmapImp::kPacked) {
      const uint8_t* packed = bitmap.GetData();
      Check(bitmap.GetDataSize() >= 4);
      std::istringstream codes(std::string(reinterpret_cast<const char*>(packed) + 4, bitmap.GetDataSize() - 4));
      std::ostringstream pixels;
      GLZWCodec codec;
      Check(codec.Decompress(codes, pixels) == 1 && pixels.str().size() == size_t(w) * size_t(h));
    } else {
      std::vector<uint8_t> got(bitmap.GetSpanBytes(0, uint32_t(w)) + 8);
      const size_t span = (size_t(bits) * size_t(w) + 7) / 8;
      for (LONG y = 0; y < h; ++y) {
        const uint32_t n = bitmap.GetScanline(got.data(), 0, uint32_t(w), uint32_t(y), GBitmap::kColor);
        Check(n <= got.size());
        // Rows of one, four, eight and 24 bits come out as stored.
        if (!request.xMirror && !request.toGrey && (bits <= 8 || bits == 24)) {
          const LONG from = request.yMirror ? h - 1 - y : y;
          const uint8_t* source = static_cast<const uint8_t*>(so.pvScan0) + int64_t{so.lDelta} * from;
          if (bits < 8 && w % (8 / bits)) {
            Check(std::memcmp(got.data(), source, span - 1) == 0);
          } else {
            Check(n == span && std::memcmp(got.data(), source, span) == 0);
          }
        }
      }
    }
  }
  for (size_t i = 0; i < kGuard; ++i) Check(buffer[i] == kGuardByte && buffer[kGuard + bytes + i] == kGuardByte);
  return outcome;
}
