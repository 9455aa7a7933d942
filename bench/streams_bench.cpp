// Typed streams over a memory block. References: the raw bytes of the same
// array moved with one sputn / sgetn (binary), the standard streams' own
// formatted output and input in the "C" locale (text), and for doubles the
// C++ library's floating-point to_chars and from_chars over the same text,
// which the streams' integer-only number text stands in for.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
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

// The values are the same on each call, so a reader can rebuild the numbers a writer encoded.
std::vector<uint32_t> Values(size_t n) {
  std::vector<uint32_t> v(n);
  // The product is cut to 32 bits before the shift, and the shift runs from 0 to 23, so magnitudes
  // and digit counts vary. For i = 2 the product wraps to 1013904226 and the shift by 2 gives
  // 253476056.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>(i * 2654435761u) >> (i % 24);
  return v;
}

// Encode, WriteArray and ReadArray each test the first two kinds and treat anything else as text,
// so a further kind needs its own branch in the three of them.
enum Kind { kBinary, kEndianSwap, kText };

std::string Encode(Kind kind, const std::vector<uint32_t>& values) {
  std::stringbuf buffer;
  if (kind == kBinary) {
    RWBinaryOutStream(&buffer).WriteUInts(values.data(), values.size());
  } else if (kind == kEndianSwap) {
    // The second argument follows the host, 0 on a big-endian machine and 1 otherwise. WriteArray
    // makes the same choice, so the bytes read back are in the form whose writing is timed.
    RWEndianOutStream(&buffer, RWHostIsBigEndian ? 0 : 1).WriteUInts(values.data(), values.size());
  } else {
    RWTextOutStream(&buffer).WriteUInts(values.data(), values.size());
  }
  return buffer.str();
}

void WriteArray(benchmark::State& state, Kind kind) {
  const auto values = Values(static_cast<size_t>(state.range(0)));
  // The largest value, 4294967295, takes 10 digits, so 12 bytes leave room for a separator. The 64
  // spare bytes cover anything written around the values.
  std::vector<char> block(values.size() * 12 + 64);
  for (auto _ : state) {
    // A new buffer each iteration starts again at the front of the block; a reused one would carry
    // on from where the last pass ended. The reference builds its buffer inside the loop too, so
    // both pay for it.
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
  // Items are values, not calls, which makes the rates of the array and single-value cases
  // comparable.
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

// Encoding happens before the timed loop, so only decoding is measured. The resized form is meant
// for kEndianSwap alone, because the bytes built for it suit only that reader.
void ReadArray(benchmark::State& state, Kind kind, bool resized) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string data = Encode(kind, Values(n));
  if (resized) {
    // A writer whose int is 8 bytes wide, least significant byte first.
    data = std::string("es\x01\x00\x02\x08\x04\x02\x04", 9);
    // Each value becomes its four bytes, lowest first, then four zeros: 0x01020304 is stored as 04
    // 03 02 01 00 00 00 00. The test on b also keeps the shift below 32, beyond which it would be
    // undefined for a 32-bit value.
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
      // Unlike the writer, the reader is given no byte order, so the same call serves both the
      // plain and the resized data.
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
      // One stream serves the whole pass, so its construction is spread over n values and the
      // figure is mainly the cost of a WriteUInt call.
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
    // A global locale with digit grouping could otherwise write 1,234 for 1234.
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
    // Extraction skips the white space between numbers. After one failure the later extractions
    // return without reading, so the text must hold n readable numbers.
    for (size_t i = 0; i < n; ++i) is >> out[i];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Page coordinates and sizes, as the stored objects hold them.
std::vector<double> Doubles(size_t n) {
  // The fixed seed gives the writers, the readers and their references the same doubles within one
  // build.
  std::mt19937_64 random(96);
  std::uniform_real_distribution<double> value(-5000.0, 5000.0);
  std::vector<double> v(n);
  for (double& d : v) d = value(random);
  return v;
}

void TextWriteDoubles(benchmark::State& state) {
  const auto values = Doubles(static_cast<size_t>(state.range(0)));
  // A value such as -1.2345678901234567e+03 takes 23 characters and its line end one more, so 26
  // bytes a value are enough.
  std::vector<char> block(values.size() * 26 + 64);
  for (auto _ : state) {
    GMemoryOutBuffer buffer(block.data(), block.size());
    RWTextOutStream(&buffer).WriteDoubles(values.data(), values.size());
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void TextWriteDoublesRef(benchmark::State& state) {
  const auto values = Doubles(static_cast<size_t>(state.range(0)));
  std::vector<char> block(values.size() * 26 + 64);
  for (auto _ : state) {
    GMemoryOutBuffer buffer(block.data(), block.size());
    char text[512];
    size_t used = 0;
    for (const double v : values) {
      // Flushing above 472 keeps 40 bytes free: 39 for to_chars and one for the line end. With
      // 24-byte lines, 19 of them (456) still leave room, and 20 (480) cause a flush before the
      // next value.
      if (used > sizeof text - 40) {
        buffer.sputn(text, static_cast<std::streamsize>(used));
        used = 0;
      }
      // Precision 16 means 17 significant digits, enough to restore a double exactly.
      char* end = std::to_chars(text + used, text + used + 39, v, std::chars_format::scientific, 16).ptr;
      *end = '\n';
      used = static_cast<size_t>(end + 1 - text);
    }
    // The loop flushes only before adding a value, so the last batch is still waiting here.
    buffer.sputn(text, static_cast<std::streamsize>(used));
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::string DoublesText(size_t n) {
  std::stringbuf buffer;
  const auto values = Doubles(n);
  RWTextOutStream(&buffer).WriteDoubles(values.data(), values.size());
  return buffer.str();
}

void TextReadDoubles(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string data = DoublesText(n);
  std::vector<double> out(n);
  for (auto _ : state) {
    GMemoryInBuffer buffer(data.data(), data.size());
    RWTextInStream(&buffer).ReadDoubles(out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The tokens split at the line ends, each through from_chars.
void TextReadDoublesRef(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string data = DoublesText(n);
  std::vector<double> out(n);
  for (auto _ : state) {
    const char* at = data.data();
    const char* const last = at + data.size();
    for (size_t i = 0; i < n && at < last; ++i) {
      const char* end = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(last - at)));
      // A last token without a line end runs to the end of the text; the step past it then ends
      // the loop.
      if (!end) end = last;
      // from_chars skips no leading white space, so each token must begin right after the previous
      // line end.
      std::from_chars(at, end, out[i], std::chars_format::general);
      at = end + 1;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr int kN = 4096;
constexpr int kDoubles = 100000;

// The part of the name before the colon groups a case with its reference, and the argument is
// appended, as in WriteUInts:binary/4096.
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
BENCHMARK(TextWriteDoubles)->Name("TextWriteDoubles:ours")->Arg(kDoubles);
BENCHMARK(TextWriteDoublesRef)->Name("TextWriteDoubles:ref")->Arg(kDoubles);
BENCHMARK(TextReadDoubles)->Name("TextReadDoubles:ours")->Arg(kDoubles);
BENCHMARK(TextReadDoublesRef)->Name("TextReadDoubles:ref")->Arg(kDoubles);

}  // namespace streams_bench
}  // namespace
