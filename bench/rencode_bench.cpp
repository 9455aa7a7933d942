// Raster encoders over the rows of three generated 600-dpi Letter pages
// (5100 x 6600 pixels): 1-bit text, 8-bit grey photo, 24-bit mixed. Each
// encoder runs through its stage (source rows in, encoded rows out); the
// reference ("ref") is the byte-at-a-time encoder of the same rules over
// the same rows. Before timing, both outputs are compared byte for byte.
// PackBits runs its wide encoder where the processor has one ("ours") and
// its portable one ("portable").
//
// The pipeline figure: the 24-bit page read as grey, thresholded to one bit
// and PackBits-encoded, against a memcpy of the source rows ("ref").
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <tuple>
#include <vector>

#include "../fuzz/harness/pcl5ref.h"
#include "config/dither.h"
#include "config/grayconv.h"
#include "pcl5/rchain.h"

// Allocations while rows are read: there must be none per row.
#include "allocount.h"

namespace {
namespace rencode_bench {

using Bytes = std::vector<uint8_t>;

// Both fit int16_t, which the GRasterRect casts below rely on.
constexpr uint16_t kWidth = 5100, kHeight = 6600;

enum Page { kText, kPhoto, kMixed };
enum Method { kPackBits, kDeltaRow, kAdaptive };

// stride is the bytes from one row to the next, bits the bits per pixel. Empty pixels mark a page
// that GetPage has still to generate.
struct PageData {
  Bytes pixels;
  uint32_t stride = 0;
  uint8_t bits = 0;
};

// Glyph-like cells: 64 random shapes 30 x 48 bits, set in lines on a white page.
bool Ink(std::mt19937& rng, std::vector<Bytes>& glyphs, uint32_t x, uint32_t y) {
  // The shapes are drawn once, on the first call, and kept in the caller's vector. They take
  // numbers from the same generator as the photo noise, so moving the first call changes the mixed
  // page.
  if (glyphs.empty()) {
    for (int g = 0; g < 64; ++g) {
      Bytes glyph(30 * 48, 0);
      for (int stroke = 0; stroke < 4; ++stroke) {
        // Four strokes, each 4 pixels thick and 10 to 37 long. at places a stroke across its
        // direction, from along it.
        const uint32_t vertical = rng() % 2, at = rng() % 26, from = rng() % 20, length = 10 + rng() % 28;
        for (uint32_t k = 0; k < length; ++k)
          for (uint32_t t = 0; t < 4; ++t) {
            // A stroke may run past its cell: from 19 with length 37 ends at 55. The part beyond
            // is drawn onto the last column or row, which keeps the index inside the glyph.
            const uint32_t gx = vertical ? at + t : std::min<uint32_t>(from + k, 29);
            const uint32_t gy = vertical ? std::min<uint32_t>(from + k, 47) : std::min<uint32_t>(at + t, 47);
            glyph[gy * 30 + gx] = 1;
          }
      }
      glyphs.push_back(glyph);
    }
  }
  // A white margin of 300 pixels, half an inch. It must be tested first, as the unsigned
  // subtractions below would wrap for smaller x or y.
  if (x < 300 || x >= kWidth - 300 || y < 300 || y >= kHeight - 300) return false;
  const uint32_t line = (y - 300) / 100, ly = (y - 300) % 100;
  if (ly >= 48) return false;
  const uint32_t cell = (x - 300) / 34, cx = (x - 300) % 34;
  if (cx >= 30 || (cell * 7 + line * 3) % 11 == 0) return false;  // spaces between words
  return glyphs[(cell * 31 + line * 17) % 64][ly * 30 + cx] != 0;
}

// A repeating gradient with noise of one level up or down on about a quarter of the samples. At x
// = 100, y = 90, c = 0 the base is 17 + 10 + 4 = 31. The clamp keeps 0 - 1 from becoming 255 in
// the cast.
uint8_t Smooth(uint32_t x, uint32_t y, uint32_t c, std::mt19937& rng) {
  const int v = int((x * (3 + c) / 17 + y / 9 + ((x / 40) * (y / 40)) % 23) % 256);
  const uint32_t r = rng();
  const int noise = (r & 3) == 0 ? int(r >> 2 & 1) * 2 - 1 : 0;
  return uint8_t(std::clamp(v + noise, 0, 255));
}

// Generates a page on first use and keeps it for the program. The reference stays valid when other
// pages are added, as std::map does not move its elements.
const PageData& GetPage(Page page) {
  static std::map<Page, PageData> pages;
  PageData& p = pages[page];
  if (!p.pixels.empty()) return p;
  std::mt19937 rng(600);
  std::vector<Bytes> glyphs;
  switch (page) {
    case kText:
      p.bits = 1;
      // 5100 bits round up to 638 bytes. The last four bits of a row are padding and stay 0.
      p.stride = (kWidth + 7) / 8;
      p.pixels.assign(size_t(p.stride) * kHeight, 0);
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
          if (Ink(rng, glyphs, x, y)) p.pixels[size_t(y) * p.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
      break;
    case kPhoto:
      p.bits = 8;
      p.stride = kWidth;
      p.pixels.resize(size_t(p.stride) * kHeight);
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) p.pixels[size_t(y) * p.stride + x] = Smooth(x, y, 0, rng);
      break;
    case kMixed:
      p.bits = 24;
      p.stride = 3 * kWidth;
      p.pixels.assign(size_t(p.stride) * kHeight, 255);
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
          uint8_t* px = &p.pixels[size_t(y) * p.stride + 3 * x];
          // The photo is tested first, then the chart, and text only fills what they leave. Smooth
          // draws one number per sample, so the order of these loops decides the noise.
          if (x >= 2600 && x < 4800 && y >= 400 && y < 2400) {
            for (uint32_t c = 0; c < 3; ++c) px[c] = Smooth(x, y, c, rng);  // photo
          } else if (y >= 2800 && y < 3600 && (x / 600) % 2 == 0) {
            // The boxes are at x / 600 = 0, 2, 4, 6 and 8. The first four give 0, 80, 160 and 240;
            // the last gives 320, stored as 64.
            px[0] = uint8_t(40 * (x / 600));  // flat colour boxes of a chart
            px[1] = 120;
            px[2] = 200;
          } else if (Ink(rng, glyphs, x, y) && (y < 400 || y >= 3600 || x < 2600)) {
            px[0] = px[1] = px[2] = 0;  // text
          }
        }
      break;
  }
  return p;
}

// Bytes of a row that hold pixels: 638, 5100 and 15300 for the three pages.
uint32_t DataBytes(const PageData& p) { return (uint32_t(p.bits) * kWidth + 7) / 8; }

// Every row through the product's encoder stage; the bytes appended to out
// when given, else their count.
size_t EncodeOurs(const PageData& p, Method method, Bytes* out) {
  GRowBitmap bitmap(p.pixels.data(), p.stride, kWidth, kHeight, p.bits);
  GRasterSource source(&bitmap, GRasterRect{0, 0, int16_t(kWidth), int16_t(kHeight)}, 2);
  source.Prepare();
  std::unique_ptr<GRasterEncoder> encoder;
  if (method == kPackBits) encoder = std::make_unique<GPackBitsCompressor>();
  if (method == kDeltaRow) encoder = std::make_unique<GDeltaRowCompressor>();
  if (method == kAdaptive) encoder = std::make_unique<GAdaptiveCompressor>();
  encoder->SetUpstream(&source);
  // The stages are prepared from the source upwards, and the buffer is sized by RowBytes after
  // that.
  encoder->Prepare();
  Bytes buffer(encoder->RowBytes());
  size_t total = 0;
  for (uint32_t r = 0; r < kHeight; ++r) {
    GRasterRowInfo info;
    encoder->ReadRow(buffer.data(), uint32_t(buffer.size()), info);
    total += info.length;
    // Only the first info.length bytes belong to this row. Timed runs pass no out, so collecting
    // the output costs them nothing.
    if (out) out->insert(out->end(), buffer.begin(), buffer.begin() + info.length);
  }
  return total;
}

size_t EncodeReference(const PageData& p, Method method, Bytes* out) {
  const uint32_t n = DataBytes(p);
  // seed and seedValid live outside the row loop, so what the encoders leave in them reaches the
  // next row. The first row meets a seed of zeros that is not yet valid.
  Bytes buffer(2 * n + 16), seed(n, 0);
  bool seedValid = false;
  size_t total = 0;
  for (uint32_t r = 0; r < kHeight; ++r) {
    const uint8_t* row = p.pixels.data() + size_t(r) * p.stride;
    size_t length = 0;
    if (method == kPackBits) length = zkref::PackBits(row, n, buffer.data());
    if (method == kDeltaRow) length = zkref::DeltaRow(row, seed.data(), n, buffer.data());
    if (method == kAdaptive) length = zkref::Adaptive(row, n, 0, seed.data(), seedValid, buffer.data());
    total += length;
    if (out) out->insert(out->end(), buffer.begin(), buffer.begin() + length);
  }
  return total;
}

// kOurs and kPortable run the same stage and differ only in whether the wide PackBits encoder is
// allowed.
enum Variant { kOurs, kPortable, kRef };

// Keeps each answer, as the library may call a benchmark function several times to settle its
// iteration count, and encoding two whole pages each time would be slow. A mismatch is kept as
// well.
bool SameBytes(Page page, Method method, bool wide) {
  static std::map<std::tuple<Page, Method, bool>, bool> checked;
  const auto key = std::make_tuple(page, method, wide);
  auto it = checked.find(key);
  if (it != checked.end()) return it->second;
  Bytes ours, ref;
  GPackBitsCompressor::AllowWideEncoder(wide);
  EncodeOurs(GetPage(page), method, &ours);
  EncodeReference(GetPage(page), method, &ref);
  return checked[key] = ours == ref;
}

template <Page P, Method M, Variant V>
void Encode(benchmark::State& state) {
  const PageData& page = GetPage(P);
  if (!SameBytes(P, M, V != kPortable)) {
    state.SkipWithError("encoded bytes differ from the reference");
    return;
  }
  // Set again here because SameBytes returns a kept answer without touching the switch.
  GPackBitsCompressor::AllowWideEncoder(V != kPortable);
  size_t encoded = 0;
  for (auto _ : state) {
    encoded = V == kRef ? EncodeReference(page, M, nullptr) : EncodeOurs(page, M, nullptr);
    benchmark::DoNotOptimize(encoded);
  }
  // The switch is shared by the whole process. PipelineOurs does not set it and relies on finding
  // it on.
  GPackBitsCompressor::AllowWideEncoder(true);
  const int64_t input = int64_t(DataBytes(page)) * kHeight;
  state.SetBytesProcessed(int64_t(state.iterations()) * input);
  state.counters["encoded"] = double(encoded);
  // Encoded size over source size, so below 1 the page shrank: 421080 bytes from the text page's
  // 4210800 give 0.1.
  state.counters["ratio"] = double(encoded) / double(input);
}

// name must be a string literal, since the macros below join the variant to it: "DeltaRowText"
// ":ref".
#define VARIANT(page, method, variant, name) \
  BENCHMARK(Encode<page, method, variant>)->Name(name)->Unit(benchmark::kMillisecond)->MinTime(0.3)
#define ENCODER(page, method, name)                 \
  VARIANT(page, method, kOurs, name ":ours");       \
  VARIANT(page, method, kRef, name ":ref")
#define PACKBITS(page, name)                        \
  ENCODER(page, kPackBits, name);                   \
  VARIANT(page, kPackBits, kPortable, name ":portable")

PACKBITS(kText, "PackBitsText");
PACKBITS(kPhoto, "PackBitsPhoto");
PACKBITS(kMixed, "PackBitsMixed");
ENCODER(kText, kDeltaRow, "DeltaRowText");
ENCODER(kPhoto, kDeltaRow, "DeltaRowPhoto");
ENCODER(kMixed, kDeltaRow, "DeltaRowMixed");
ENCODER(kText, kAdaptive, "AdaptiveText");
ENCODER(kPhoto, kAdaptive, "AdaptivePhoto");
ENCODER(kMixed, kAdaptive, "AdaptiveMixed");

const GDitherMatrix& Matrix() {
  static const GDitherMatrix matrix = [] {
    Bytes cells(16 * 16);
    // Thresholds from 1 to 255, never 0: the first cells are 14, 111 and 208. As 97 and 255 share
    // no factor, the first 255 cells are all different and the last repeats 14.
    for (uint32_t i = 0; i < cells.size(); ++i) cells[i] = uint8_t((i * 97 + 13) % 255 + 1);
    return GDitherMatrix(16, 16, cells.data(), 600, 1);
  }();
  return matrix;
}

// The 24-bit page to 1-bit thresholded PackBits rows (grey read, no scaling).
void PipelineOurs(benchmark::State& state) {
  const PageData& page = GetPage(kMixed);
  GGrayConversion grey;
  GRowBitmap bitmap(page.pixels.data(), page.stride, kWidth, kHeight, 24, nullptr, 1);
  uint64_t allocations = 0, rows = 0;
  size_t encoded = 0;
  for (auto _ : state) {
    GRasterRect target{0, 0, int16_t(kWidth), int16_t(kHeight)};
    // The chain is read to its end, so each iteration builds a new one. Passing target twice keeps
    // the size as it is.
    GRasterChain chain(&bitmap, target, target, nullptr, 1, 1, &Matrix(), new GPackBitsCompressor(), true,
                       &grey);
    Bytes buffer(chain.RowBytes());
    encoded = 0;
    // Taken after the chain and the buffer are made, so that only allocations during the row reads
    // count.
    const uint64_t before = zkbench::g_allocations.load();
    for (;;) {
      GRasterRowInfo info;
      chain.ReadRow(buffer.data(), uint32_t(buffer.size()), info);
      // An empty row marks the end of the page, so the loop needs no row count.
      if (info.length == 0) break;
      encoded += info.length;
      ++rows;
    }
    allocations += zkbench::g_allocations.load() - before;
    benchmark::DoNotOptimize(encoded);
  }
  // Source bytes of the 24-bit page, as in PipelineMemcpy, so the two rates compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.stride) * kHeight);
  // -1 says that no row was read, which 0 would hide as a perfect result.
  state.counters["allocs_per_row"] = rows ? double(allocations) / double(rows) : -1;
  state.counters["encoded"] = double(encoded);
}

void PipelineMemcpy(benchmark::State& state) {
  const PageData& page = GetPage(kMixed);
  Bytes row(page.stride);
  for (auto _ : state) {
    for (uint32_t r = 0; r < kHeight; ++r) {
      std::memcpy(row.data(), page.pixels.data() + size_t(r) * page.stride, page.stride);
      // Every row goes into the same buffer. This makes each copy count as read, or the compiler
      // could drop those that the next row overwrites.
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.stride) * kHeight);
}

BENCHMARK(PipelineOurs)->Name("PipelineLetter24To1Bit:ours")->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(PipelineMemcpy)->Name("PipelineLetter24To1Bit:ref")->Unit(benchmark::kMillisecond)->MinTime(0.3);

#undef VARIANT
#undef ENCODER
#undef PACKBITS
}  // namespace rencode_bench
}  // namespace
