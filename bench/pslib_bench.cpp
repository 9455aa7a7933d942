// The PostScript writer's encoders against references measured in the same
// run: numbers through WriteReal against std::to_chars of the same floats
// into a buffer; hexadecimal runs and ASCII85 against a memcpy of the same
// bytes. The writer delivers to a sink that only counts.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <random>
#include <vector>

#include "postscript/pslib.h"

namespace {
namespace pslib_bench {

// Adds up the lengths it is handed, drops the bytes and answers 0 each time, so the figures hold
// the cost of encoding and buffering but none for output.
struct CountingSink : GPSLibSink {
  uint64_t bytes = 0;
  uint16_t FlushBuffer(const uint8_t*, uint32_t count) override {
    bytes += count;
    return 0;
  }
};

// 4096 floats from a fixed seed, so Reals and ToChars format the same values. They lie from -5000
// up to 5000, which bounds the length of the text ToChars makes.
std::vector<float> Numbers() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-5000.0f, 5000.0f);
  std::vector<float> numbers(4096);
  for (float& n : numbers) n = value(rng);
  return numbers;
}

// 65536 bytes from a fixed seed, the low eight bits of each draw, so that the two encoders and the
// memcpy work on equal data.
std::vector<uint8_t> Data() {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(1 << 16);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

void Reals(benchmark::State& state) {
  const std::vector<float> numbers = Numbers();
  CountingSink sink;
  GPSLibWriter writer(&sink);
  for (auto _ : state) {
    for (const float n : numbers) writer.WriteReal(n);
  }
  // Hands over what the writer still holds, so that sink.bytes covers the whole output. It runs
  // after the timed loop and is not in the figure.
  writer.Flush();
  benchmark::DoNotOptimize(sink.bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(Reals)->Name("PSNumbers:WriteReal");

void ToChars(benchmark::State& state) {
  const std::vector<float> numbers = Numbers();
  char buffer[8192];
  uint64_t total = 0;
  for (auto _ : state) {
    size_t used = 0;
    for (const float n : numbers) {
      // Starts the buffer again while 32 bytes are still free. The longest text here, "-5000.0000"
      // and its space, takes 11, so to_chars cannot run out of room and ec needs no test.
      if (used + 32 > sizeof buffer) {
        total += used;
        used = 0;
      }
      auto [end, ec] = std::to_chars(buffer + used, buffer + sizeof buffer, n,
                                     std::chars_format::fixed, 4);
      // end is one past the last character: 12.5 at offset 0 gives "12.5000", used becomes 7, and
      // the space goes to index 7.
      used = static_cast<size_t>(end - buffer);
      buffer[used++] = ' ';
    }
    total += used;
    benchmark::DoNotOptimize(buffer);
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(ToChars)->Name("PSNumbers:ref");

void HexRun(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  CountingSink sink;
  GPSLibWriter writer(&sink);
  for (auto _ : state) writer.WriteHexRun(data.data(), static_cast<uint32_t>(data.size()));
  writer.Flush();
  benchmark::DoNotOptimize(sink.bytes);
  // The rate is in source bytes, not in digits written, which makes it comparable with the memcpy
  // of Copy.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(HexRun)->Name("PSData:hex");

void ASCII85(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  CountingSink sink;
  GPSLibWriter writer(&sink);
  for (auto _ : state) writer.WriteASCII85(data.data(), static_cast<uint32_t>(data.size()), false);
  writer.Flush();
  benchmark::DoNotOptimize(sink.bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(ASCII85)->Name("PSData:ascii85");

void Copy(benchmark::State& state) {
  const std::vector<uint8_t> data = Data();
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), data.size());
    // Without these two the compiler may drop the copy, as nothing reads out.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(Copy)->Name("PSData:ref");

}  // namespace pslib_bench
}  // namespace
