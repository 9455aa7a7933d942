// Row extraction (GBitmap::GetScanline) of a 600-dpi Letter page, 5100 x
// 6600 pixels, held at 1, 8 and 24 bits per pixel. Each group's reference
// ("ref") is memcpy of the same stored rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "config/grayconv.h"
#include "jobstream/bitmap.h"

namespace {
namespace bitmap_bench {

constexpr int16_t kWidth = 5100;
constexpr int16_t kHeight = 6600;

// Builds the page for a depth on the first call and keeps it until the process ends, so later
// benchmarks at that depth read the same pixels. bits indexes the 33 slots directly and must stay
// within 0 to 32.
const GBitmap& Page(uint32_t bits) {
  static std::unique_ptr<GBitmap> pages[33];
  std::unique_ptr<GBitmap>& page = pages[bits];
  if (!page) {
    GBitmapDescription d;
    d.bounds = GRect(0, 0, kWidth, kHeight);
    d.bitsPerPixel = bits;
    d.rowAlignment = 4;
    // Bits round up to bytes, then to a multiple of 4 to match rowAlignment. At 1 bit, 5100 pixels
    // take 638 bytes and the stride is 640; at 24 bits the 15300 bytes are already a multiple of
    // 4.
    const uint32_t stride = ((bits * kWidth + 7) / 8 + 3) / 4 * 4;
    d.dataSize = stride * kHeight;
    d.data = new uint8_t[d.dataSize];
    d.ownsData = 1;
    for (uint32_t i = 0; i < d.dataSize; ++i) d.data[i] = static_cast<uint8_t>((i * 131) ^ (i >> 7));
    if (bits <= 8) d.palette = new GPaletteTable;
    page = std::make_unique<GBitmap>(d);
  }
  return *page;
}

void Rows(benchmark::State& state, uint32_t bits, int32_t mode, uint32_t x0) {
  static const GGrayConversion gray;
  // Page returns a const bitmap shared between benchmarks, so the converter is set on a copy. gray
  // is static, so the pointer given here outlives that copy.
  GBitmap page = Page(bits);
  page.SetGreyConverter(&gray);
  std::vector<uint8_t> row(page.GetSpanBytes(0, kWidth));
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t y = 0; y < uint32_t(kHeight); ++y) {
      // Throughput is summed from what GetScanline returns, not from a computed row size.
      bytes += page.GetScanline(row.data(), x0, kWidth, y, mode);
      benchmark::DoNotOptimize(row.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(bytes));
}

void Copy(benchmark::State& state, uint32_t bits) {
  const GBitmap& page = Page(bits);
  // The row without its padding: 638 of the 640 stored bytes at 1 bit. The source still advances
  // by the full stride.
  const uint32_t rowBytes = (bits * kWidth + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  const uint8_t* data = page.GetData();
  for (auto _ : state) {
    for (uint32_t y = 0; y < uint32_t(kHeight); ++y) {
      std::memcpy(row.data(), data + uint64_t(y) * page.GetRowStride(), rowBytes);
      benchmark::DoNotOptimize(row.data());
    }
    benchmark::ClobberMemory();
  }
  // The int64_t comes first so the whole product is 64-bit: at 24 bits a page is 100,980,000
  // bytes, which passes 32 bits after 43 iterations.
  state.SetBytesProcessed(int64_t(state.iterations()) * rowBytes * kHeight);
}

void BM_Ref1(benchmark::State& s) { Copy(s, 1); }
void BM_Bits1(benchmark::State& s) { Rows(s, 1, GBitmap::kColor, 0); }
// Starting at pixel 3 means the source span does not begin on a byte boundary, as it does at x0 =
// 0.
void BM_Bits1Shifted(benchmark::State& s) { Rows(s, 1, GBitmap::kColor, 3); }
void BM_Ref8(benchmark::State& s) { Copy(s, 8); }
void BM_Bits8(benchmark::State& s) { Rows(s, 8, GBitmap::kColor, 0); }
void BM_Ref24(benchmark::State& s) { Copy(s, 24); }
void BM_Bits24(benchmark::State& s) { Rows(s, 24, GBitmap::kColor, 0); }
void BM_Bits24Swapped(benchmark::State& s) { Rows(s, 24, GBitmap::kColorSwapped, 0); }
void BM_Bits24Grey(benchmark::State& s) { Rows(s, 24, GBitmap::kGrey, 0); }

BENCHMARK(BM_Ref1)->Name("Scanline1:ref")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bits1)->Name("Scanline1:rows")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bits1Shifted)->Name("Scanline1:shifted")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref8)->Name("Scanline8:ref")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bits8)->Name("Scanline8:rows")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref24)->Name("Scanline24:ref")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bits24)->Name("Scanline24:rows")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bits24Swapped)->Name("Scanline24:swapped")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bits24Grey)->Name("Scanline24:grey")->Unit(benchmark::kMillisecond);

}  // namespace bitmap_bench
}  // namespace
