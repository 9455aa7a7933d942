// LZW and zlib codecs on bitmap-like data. The reference ("ref") is zlib at
// level 6 on the same bytes: compress against compress2, decompress against
// uncompress of zlib's own output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "persist/lzw.h"
#include "persist/memstream.h"
#include "persist/zlibcodec.h"

namespace {
namespace codecs_bench {

using Bytes = std::vector<uint8_t>;

// The kinds set how far the data can shrink: kPhoto has slow gradients with slight noise, kFlat is
// one repeated byte, and kRandom leaves next to nothing to compress.
enum Kind { kPhoto, kFlat, kRandom };

// Photo-like: 24-bit rows of smooth gradients, one sample in four off by one.
Bytes MakeData(Kind kind, size_t n) {
  Bytes b(n);
  // The fixed seed gives the same bytes in each run, so ratios can be compared between runs.
  std::mt19937 rng(1234);
  switch (kind) {
    case kPhoto: {
      const size_t row = 3 * 640;
      for (size_t i = 0; i < n; ++i) {
        // x is the pixel in a 640-pixel row, y the row and c the colour sample. Byte 1925 gives x
        // = 1, y = 1, c = 2 and so (1 * 3 + 1 * 2) / 5 = 1 before noise.
        const size_t x = (i % row) / 3, y = i / row, c = i % 3;
        const uint32_t r = static_cast<uint32_t>(rng());
        // Two low bits of zero pick one sample in four, and bit 2 chooses the sign: r = 0 gives
        // -1, r = 4 gives +1, r = 5 gives 0.
        const int noise = (r & 3) == 0 ? static_cast<int>(r >> 2 & 1) * 2 - 1 : 0;
        const int v = static_cast<int>((x * (c + 1) + y * 2) / 5 % 256) + noise;
        // Noise can carry the 0 to 255 gradient to -1 or 256; without the clamp the cast would
        // wrap black to white or white to black.
        b[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      break;
    }
    case kFlat:
      for (size_t i = 0; i < n; ++i) b[i] = 0xFF;
      break;
    case kRandom:
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      break;
  }
  return b;
}

// Makes the data once per kind and size, so ours and ref work on the same bytes. The returned
// reference stays valid because a std::map does not move its elements when others are added.
const Bytes& Data(Kind kind, size_t n) {
  static std::map<std::pair<int, size_t>, Bytes> cache;
  auto& slot = cache[{kind, n}];
  if (slot.empty()) slot = MakeData(kind, n);
  return slot;
}

// Packs the input for the LZW decompression benchmarks. LZW codes can be wider than the bytes they
// stand for, so the buffer has room for growth; it is then cut to the stream's final position.
Bytes LzwPack(const Bytes& data) {
  Bytes out(2 * data.size() + 16);
  GMemoryInStream in(data.data(), data.size());
  GMemoryOutStream os(out.data(), out.size());
  GLZWCodec codec;
  codec.Compress(in, os);
  out.resize(static_cast<size_t>(os.tellp()));
  return out;
}

Bytes ZlibPack(const Bytes& data) {
  // n goes in as the capacity and comes back as the packed length. compressBound is zlib's worst
  // case, so the output fits.
  uLongf n = compressBound(data.size());
  Bytes out(n);
  compress2(out.data(), &n, data.data(), data.size(), 6);
  out.resize(n);
  return out;
}

// Throughput counts unpacked bytes in both directions, so compress and decompress rates share a
// scale. A ratio below 1 means the data shrank; callers that do not measure the packed size pass
// 0.
void Finish(benchmark::State& state, size_t n, size_t packed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(n);
}

template <Kind K>
void LzwCompress(benchmark::State& state) {
  const Bytes& data = Data(K, static_cast<size_t>(state.range(0)));
  Bytes out(2 * data.size() + 16);
  GLZWCodec codec;
  size_t packed = 0;
  for (auto _ : state) {
    // The streams are made anew so that each pass starts at their beginning, while the codec
    // object is reused.
    GMemoryInStream in(data.data(), data.size());
    GMemoryOutStream os(out.data(), out.size());
    if (codec.Compress(in, os) != 1) state.SkipWithError("compress failed");
    packed = static_cast<size_t>(os.tellp());
  }
  Finish(state, data.size(), packed);
}

template <Kind K>
void ZlibCompress(benchmark::State& state) {
  const Bytes& data = Data(K, static_cast<size_t>(state.range(0)));
  Bytes out(compressBound(data.size()));
  size_t packed = 0;
  for (auto _ : state) {
    // compress2 overwrites n with the packed length, so the capacity must be restored before the
    // next call. Unlike the LZW loop, which reuses its codec, each call sets up and frees a
    // deflate state.
    uLongf n = out.size();
    if (compress2(out.data(), &n, data.data(), data.size(), 6) != Z_OK) state.SkipWithError("zlib");
    packed = n;
  }
  Finish(state, data.size(), packed);
}

template <Kind K>
void LzwDecompress(benchmark::State& state) {
  const Bytes& data = Data(K, static_cast<size_t>(state.range(0)));
  const Bytes packed = LzwPack(data);
  Bytes out(data.size() + 1);
  GLZWCodec codec;
  for (auto _ : state) {
    GMemoryInStream in(packed.data(), packed.size());
    GMemoryOutStream os(out.data(), out.size());
    if (codec.Decompress(in, os) != 1) state.SkipWithError("decompress failed");
  }
  Finish(state, data.size(), packed.size());
}

template <Kind K>
void ZlibDecompress(benchmark::State& state) {
  const Bytes& data = Data(K, static_cast<size_t>(state.range(0)));
  const Bytes packed = ZlibPack(data);
  Bytes out(data.size() + 1);
  for (auto _ : state) {
    // uncompress replaces n with the unpacked length, so it must hold the capacity again before
    // the next call.
    uLongf n = out.size();
    if (uncompress(out.data(), &n, packed.data(), packed.size()) != Z_OK) state.SkipWithError("zlib");
  }
  Finish(state, data.size(), packed.size());
}

// The fixed cost of one call: a fresh codec per bitmap, as a caller that
// makes the codec on the stack around each call does.
void LzwSmallCompressFresh(benchmark::State& state) {
  const Bytes& data = Data(kPhoto, static_cast<size_t>(state.range(0)));
  Bytes out(2 * data.size() + 16);
  for (auto _ : state) {
    GLZWCodec codec;
    GMemoryInStream in(data.data(), data.size());
    GMemoryOutStream os(out.data(), out.size());
    benchmark::DoNotOptimize(codec.Compress(in, os));
  }
  Finish(state, data.size(), 0);
}

// The same work as LzwSmallCompressFresh with one codec for the whole run; the difference between
// the two is the cost of making and destroying the codec.
void LzwSmallCompressReused(benchmark::State& state) {
  const Bytes& data = Data(kPhoto, static_cast<size_t>(state.range(0)));
  Bytes out(2 * data.size() + 16);
  GLZWCodec codec;
  for (auto _ : state) {
    GMemoryInStream in(data.data(), data.size());
    GMemoryOutStream os(out.data(), out.size());
    benchmark::DoNotOptimize(codec.Compress(in, os));
  }
  Finish(state, data.size(), 0);
}

void LzwSmallDecompressFresh(benchmark::State& state) {
  const Bytes& data = Data(kPhoto, static_cast<size_t>(state.range(0)));
  const Bytes packed = LzwPack(data);
  Bytes out(data.size() + 1);
  for (auto _ : state) {
    GLZWCodec codec;
    GMemoryInStream in(packed.data(), packed.size());
    GMemoryOutStream os(out.data(), out.size());
    benchmark::DoNotOptimize(codec.Decompress(in, os));
  }
  Finish(state, data.size(), packed.size());
}

void GZlibCodecCompress(benchmark::State& state) {
  const Bytes& data = Data(kPhoto, static_cast<size_t>(state.range(0)));
  // Room for the input's size, not compressBound, so this pair needs data that shrinks.
  // ZlibDefaultCompress has the same room.
  Bytes out(data.size());
  for (auto _ : state) {
    GMemoryInStream in(data.data(), data.size());
    GMemoryOutStream os(out.data(), out.size());
    // Made inside the loop because compress() also sets up its state on each call.
    GZlibCodec codec;
    benchmark::DoNotOptimize(codec.Compress(in, os));
  }
  Finish(state, data.size(), 0);
}

void ZlibDefaultCompress(benchmark::State& state) {
  const Bytes& data = Data(kPhoto, static_cast<size_t>(state.range(0)));
  Bytes out(data.size());
  for (auto _ : state) {
    uLongf n = out.size();
    // compress() uses zlib's default level rather than an explicit 6.
    benchmark::DoNotOptimize(compress(out.data(), &n, data.data(), data.size()));
  }
  Finish(state, data.size(), 0);
}

// The text starts without an arrow because it is written after one. The sizes are 1 KiB, 64 KiB
// and 4 MiB.
#define SIZES Arg(1024)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)->MinTime(0.1)

BENCHMARK(LzwCompress<kPhoto>)->Name("LzwCompressPhoto:ours")->SIZES;
BENCHMARK(ZlibCompress<kPhoto>)->Name("LzwCompressPhoto:ref")->SIZES;
BENCHMARK(LzwCompress<kFlat>)->Name("LzwCompressFlat:ours")->SIZES;
BENCHMARK(ZlibCompress<kFlat>)->Name("LzwCompressFlat:ref")->SIZES;
BENCHMARK(LzwCompress<kRandom>)->Name("LzwCompressRandom:ours")->SIZES;
BENCHMARK(ZlibCompress<kRandom>)->Name("LzwCompressRandom:ref")->SIZES;
BENCHMARK(LzwDecompress<kPhoto>)->Name("LzwDecompressPhoto:ours")->SIZES;
BENCHMARK(ZlibDecompress<kPhoto>)->Name("LzwDecompressPhoto:ref")->SIZES;
BENCHMARK(LzwDecompress<kFlat>)->Name("LzwDecompressFlat:ours")->SIZES;
BENCHMARK(ZlibDecompress<kFlat>)->Name("LzwDecompressFlat:ref")->SIZES;
BENCHMARK(LzwDecompress<kRandom>)->Name("LzwDecompressRandom:ours")->SIZES;
BENCHMARK(ZlibDecompress<kRandom>)->Name("LzwDecompressRandom:ref")->SIZES;

// One call on a 100-byte bitmap.
BENCHMARK(LzwSmallCompressFresh)->Name("LzwSmallCall:compress")->Arg(100)->MinTime(0.1);
BENCHMARK(LzwSmallCompressReused)->Name("LzwSmallCall:compressreused")->Arg(100)->MinTime(0.1);
BENCHMARK(LzwSmallDecompressFresh)->Name("LzwSmallCall:decompress")->Arg(100)->MinTime(0.1);
// Plain zlib compression of the same 100 bytes is the one reference for the LzwSmallCall group.
BENCHMARK(ZlibCompress<kPhoto>)->Name("LzwSmallCall:ref")->Arg(100)->MinTime(0.1);

// The zlib codec over memory streams against a bare compress() call.
BENCHMARK(GZlibCodecCompress)->Name("ZlibCodecCompress:ours")->Arg(4096)->MinTime(0.1);
BENCHMARK(ZlibDefaultCompress)->Name("ZlibCodecCompress:ref")->Arg(4096)->MinTime(0.1);

#undef SIZES
}  // namespace codecs_bench
}  // namespace
