// Typed streams over a memory block. References: the raw bytes of the same
// array moved with one sputn / sgetn (binary), and the standard streams'
// own formatted output and input in the "C" locale (text).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "persist/memstream.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/pstream.h"

namespace {
namespace streams_bench {

std::vector<uint32_t> Values(size_t n) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>(i * 2654435761u) >> (i % 24);
  return v;
}

enum Kind { kBinary, kEndianSwap, kText };

std::string Encode(Kind kind, const std::vector<uint32_t>& values) {
  std::stringbuf buffer;
  if (kind == kBinary) {
    RWBinaryOutStream(&buffer).WriteUInts(values.data(), values.size());
  } else if (kind == kEndianSwap) {
    RWEndianOutStream(&buffer, RWHostIsBigEndian ? 0 : 1).WriteUInts(values.data(), values.size());
  } else {
    RWTextOutStream(&buffer).WriteUInts(values.data(), values.size());
  }
  return buffer.str();
}

void WriteArray(benchmark::State& state, Kind kind) {
  const auto values = Values(static_cast<size_t>(state.range(0)));
  std::vector<char> block(values.size() * 12 + 64);
  for (auto _ : state) {
    GMemoryOutBuffer buffer(block.data(), block.size());
    if (kind == kBinary) {
      RWBinaryOutStream(&buffer).WriteUInts(values.data(), values.size());
    } else if (kind == kEndianSwap) {
      RWEndianOutStream(&buffer, RWHostIsBigEndian ? 0 : 1).WriteUInts(values.data(), values.size());
    } else {
      RWTextOutStream(&buffer).WriteUInts(values.data(), values.size());
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void WriteArrayRef(benchmark::State& state) {
  const auto values = Values(static_cast<size_t>(state.range(0)));
  std::vector<char> block(values.size() * 4 + 64);
  for (auto _ : state) {
    GMemoryOutBuffer buffer(block.data(), block.size());
    buffer.sputn(reinterpret_cast<const char*>(values.data()),
                 static_cast<std::streamsize>(values.size() * 4));
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ReadArray(benchmark::State& state, Kind kind, bool resized) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string data = Encode(kind, Values(n));
  if (resized) {
    // A writer whose int is 8 bytes wide, least significant byte first.
    data = std::string("es\x01\x00\x02\x08\x04\x02\x04", 9);
    for (uint32_t v : Values(n)) {
      for (int b = 0; b < 8; ++b) data.push_back(static_cast<char>(b < 4 ? v >> (8 * b) : 0));
    }
  }
  std::vector<uint32_t> out(n);
  for (auto _ : state) {
    GMemoryInBuffer buffer(data.data(), data.size());
    if (kind == kBinary) {
      RWBinaryInStream(&buffer).ReadUInts(out.data(), n);
    } else if (kind == kEndianSwap) {
      RWEndianInStream(&buffer).ReadUInts(out.data(), n);
    } else {
      RWTextInStream(&buffer).ReadUInts(out.data(), n);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ReadArrayRef(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string data = Encode(kBinary, Values(n));
  std::vector<uint32_t> out(n);
  for (auto _ : state) {
    GMemoryInBuffer buffer(data.data(), data.size());
    buffer.sgetn(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n * 4));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One value at a time, as the persistable classes write their fields.
void WriteEach(benchmark::State& state, bool ref) {
  const auto values = Values(static_cast<size_t>(state.range(0)));
  std::vector<char> block(values.size() * 4 + 64);
  for (auto _ : state) {
    GMemoryOutBuffer buffer(block.data(), block.size());
    if (ref) {
      for (uint32_t v : values) buffer.sputn(reinterpret_cast<const char*>(&v), 4);
    } else {
      RWBinaryOutStream out(&buffer);
      for (uint32_t v : values) out.WriteUInt(v);
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void TextWriteRef(benchmark::State& state) {
  const auto values = Values(static_cast<size_t>(state.range(0)));
  std::vector<char> block(values.size() * 12 + 64);
  for (auto _ : state) {
    GMemoryOutStream os(block.data(), block.size());
    os.imbue(std::locale::classic());
    for (uint32_t v : values) os << v << '\n';
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void TextReadRef(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string data = Encode(kText, Values(n));
  std::vector<uint32_t> out(n);
  for (auto _ : state) {
    GMemoryInStream is(data.data(), data.size());
    is.imbue(std::locale::classic());
    for (size_t i = 0; i < n; ++i) is >> out[i];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr int kN = 4096;

BENCHMARK_CAPTURE(WriteArray, binary, kBinary)->Name("WriteUInts:binary")->Arg(kN);
BENCHMARK_CAPTURE(WriteArray, swap, kEndianSwap)->Name("WriteUInts:endianSwap")->Arg(kN);
BENCHMARK(WriteArrayRef)->Name("WriteUInts:ref")->Arg(kN);
BENCHMARK_CAPTURE(ReadArray, binary, kBinary, false)->Name("ReadUInts:binary")->Arg(kN);
BENCHMARK_CAPTURE(ReadArray, swap, kEndianSwap, false)->Name("ReadUInts:endianSwap")->Arg(kN);
BENCHMARK_CAPTURE(ReadArray, resized, kEndianSwap, true)->Name("ReadUInts:endianResized")->Arg(kN);
BENCHMARK(ReadArrayRef)->Name("ReadUInts:ref")->Arg(kN);
BENCHMARK_CAPTURE(WriteEach, ours, false)->Name("WriteUIntEach:binary")->Arg(kN);
BENCHMARK_CAPTURE(WriteEach, ref, true)->Name("WriteUIntEach:ref")->Arg(kN);
BENCHMARK_CAPTURE(WriteArray, text, kText)->Name("TextWriteUInts:ours")->Arg(kN);
BENCHMARK(TextWriteRef)->Name("TextWriteUInts:ref")->Arg(kN);
BENCHMARK_CAPTURE(ReadArray, text, kText, false)->Name("TextReadUInts:ours")->Arg(kN);
BENCHMARK(TextReadRef)->Name("TextReadUInts:ref")->Arg(kN);

}  // namespace streams_bench
}  // namespace
