// Grey conversion of one 600-dpi Letter row (5100 RGB pixels) in each mode.
// The reference ("ref") is memcpy of the same 15300 input bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "config/grayconv.h"

namespace {
namespace grayconv_bench {

constexpr uint32_t kPixels = 5100;  // 8.5 inches at 600 dpi

const std::vector<uint8_t>& Row() {
  static const std::vector<uint8_t> row = [] {
    std::vector<uint8_t> r(3 * kPixels);
    // The product alone would repeat every 256 bytes; the shifted index varies it along the row.
    // For i = 100, 13100 ^ 3 is 13103, stored as 47.
    for (uint32_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>((i * 131) ^ (i >> 5));
    return r;
  }();
  return row;
}

// kFixed matches neither test and is returned as default constructed. The weights and tables are
// static, so they outlive the returned object.
GGrayConversion Conversion(int32_t mode) {
  static const uint8_t weights[4] = {8, 77, 150, 29};
  static const std::vector<uint8_t> tables = [] {
    std::vector<uint8_t> t(GGrayConversion::kTableBytes);
    // i / 256 moves each block of 256 on by one: entry 0 is 0, entry 256 is 1793, stored as 1.
    for (uint32_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return t;
  }();
  GGrayConversion c;
  if (mode == GGrayConversion::kWeighted) c.Choose(mode, weights, 4);
  if (mode == GGrayConversion::kTables) c.Choose(mode, tables.data(), uint32_t(tables.size()));
  return c;
}

void Convert(benchmark::State& state, int32_t mode) {
  const GGrayConversion conversion = Conversion(mode);
  const std::vector<uint8_t>& row = Row();
  std::vector<uint8_t> grey(kPixels);
  for (auto _ : state) {
    // Only this call is the work measured; the mode was chosen before the loop. The two lines
    // after it keep the compiler from dropping the stores to grey.
    conversion.ConvertRow(row.data(), grey.data(), kPixels);
    benchmark::DoNotOptimize(grey.data());
    benchmark::ClobberMemory();
  }
  // Counts the 15300 input bytes, not the 5100 written, so the rate compares directly with the
  // memcpy's.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row.size()));
}

void BM_Fixed(benchmark::State& state) { Convert(state, GGrayConversion::kFixed); }
void BM_Weighted(benchmark::State& state) { Convert(state, GGrayConversion::kWeighted); }
void BM_Tables(benchmark::State& state) { Convert(state, GGrayConversion::kTables); }

void BM_Ref(benchmark::State& state) {
  const std::vector<uint8_t>& row = Row();
  std::vector<uint8_t> copy(row.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), row.data(), row.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row.size()));
}

// The 5100 is only part of the name; no argument is passed, and the row length comes from kPixels.
BENCHMARK(BM_Ref)->Name("GrayRow:ref/5100");
BENCHMARK(BM_Fixed)->Name("GrayRow:fixed/5100");
BENCHMARK(BM_Weighted)->Name("GrayRow:weighted/5100");
BENCHMARK(BM_Tables)->Name("GrayRow:tables/5100");

}  // namespace grayconv_bench
}  // namespace
