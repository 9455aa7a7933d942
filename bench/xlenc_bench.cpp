// The PCL XL encoders on a synthetic page of 100,000 operators (paths,
// rectangles, pens, brushes, text) with their attributes, written through
// an 8192-byte stream whose sink drops the buffers. The reference ("ref")
// is a memcpy of the same bytes in buffer-sized pieces. Counters: items
// (attributes plus operators) per second, and allocations while writing
// (there must be none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "pclxl/xlenc.h"

#include "allocount.h"

namespace {
namespace xlenc_bench {

constexpr int kOperators = 100000;

// Counts the bytes it is handed and stores them only when keep is set. Encoding leaves keep off,
// since the growing string would allocate and copy inside the measured region.
class Sink : public GStreamSink {
 public:
  void FlushBuffer(XLStream*, uint32_t, const uint8_t* buffer, int32_t length) override {
    bytes += static_cast<uint64_t>(length);
    if (keep) kept.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    benchmark::DoNotOptimize(buffer);
  }
  uint64_t bytes = 0;
  bool keep = false;
  std::string kept;
};

// The meaning of a to d depends on kind: a rectangle uses all four, a line or cursor position the
// first two, and a new path none.
struct Op {
  uint8_t kind;
  int16_t a, b, c, d;
};

// Built at the first call and shared afterwards. The fixed seed gives both benchmarks the same
// page, though the distributions may yield other values with another standard library.
const std::vector<Op>& Page() {
  static const std::vector<Op> ops = [] {
    std::vector<Op> v;
    v.reserve(kOperators);
    std::mt19937 rng(7);
    // The upper limit of 4800 fits int16_t, so the casts below lose nothing.
    std::uniform_int_distribution<int> coord(0, 4800);
    std::uniform_int_distribution<int> kind(0, 6);
    while (v.size() < kOperators) {
      v.push_back({static_cast<uint8_t>(kind(rng)), static_cast<int16_t>(coord(rng)),
                   static_cast<int16_t>(coord(rng)), static_cast<int16_t>(coord(rng)),
                   static_cast<int16_t>(coord(rng))});
    }
    return v;
  }();
  return ops;
}

const uint8_t kText[] = {'H', 'e', 'l', 'l', 'o'};

// Writes the page; answers attributes plus operators.
uint64_t WritePage(XLStream* s) {
  // Counts by hand what each case writes, so a change to a case must change its number too. The
  // seven kinds add up to 14 items, an average of 2 per entry or about 200,000 per page.
  uint64_t items = 0;
  for (const Op& op : Page()) {
    switch (op.kind) {
      case 0:
        XLNewPath(s);
        items += 1;
        break;
      case 1:
        XLRectanglePathS16(s, op.a, op.b, op.c, op.d);
        items += 2;
        break;
      case 2:
        XLLinePathS16(s, op.a, op.b);
        items += 2;
        break;
      case 3:
        // The casts keep the low eight bits of a coordinate: 300 becomes 44.
        XLSetBrushSourceRGB(s, static_cast<uint8_t>(op.a), static_cast<uint8_t>(op.b),
                            static_cast<uint8_t>(op.c));
        items += 2;
        break;
      case 4:
        // The mask limits pen widths to 0 through 15.
        XLSetPenWidth(s, static_cast<uint16_t>(op.a & 15));
        items += 2;
        break;
      case 5:
        // This case writes two operators, the cursor and the text, and so counts four items.
        XLSetCursorS16(s, op.a, op.b);
        XLText(s, kText, 5, nullptr, nullptr);
        items += 4;
        break;
      default:
        XLPaintPath(s);
        items += 1;
        break;
    }
  }
  return items;
}

void EncodePage(benchmark::State& state) {
  Sink sink;
  XLStream* s = XLCreateStream(kXLStreamSize, &sink, 0);
  uint64_t items = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    // The difference between two readings covers just the writing and the flush; creating and
    // freeing the stream stay outside it.
    const uint64_t before = zkbench::g_allocations.load();
    items += WritePage(s);
    // Pushes out the partly filled last buffer, so that every iteration delivers its whole page to
    // the sink.
    XLFlushStream(s);
    allocations += zkbench::g_allocations.load() - before;
  }
  // The error code lives in the stream and must be read before the stream is freed.
  if (s->errorCode != 0) state.SkipWithError(XLErrorText(s->errorCode));
  XLFreeStream(s);
  state.counters["items_per_s"] = benchmark::Counter(double(items), benchmark::Counter::kIsRate);
  state.counters["allocations"] = double(allocations);
  state.SetBytesProcessed(int64_t(sink.bytes));
}

// Encodes the page once, untimed, to obtain the real bytes, then times only the copying. The bytes
// belong to the sink, so they outlast the stream.
void CopyPage(benchmark::State& state) {
  Sink sink;
  sink.keep = true;
  XLStream* s = XLCreateStream(kXLStreamSize, &sink, 0);
  WritePage(s);
  XLFlushStream(s);
  XLFreeStream(s);
  const std::string& bytes = sink.kept;
  std::vector<uint8_t> buffer(kXLStreamSize);
  uint64_t copied = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kXLStreamSize) {
      // The last piece may be short: 20,000 bytes with a buffer of 8192 go as 8192, 8192 and 3616.
      const size_t n = std::min<size_t>(kXLStreamSize, bytes.size() - at);
      std::memcpy(buffer.data(), bytes.data() + at, n);
      benchmark::DoNotOptimize(buffer.data());
      // Together with the line above, this makes the compiler treat the copied bytes as read, so
      // it cannot drop the memcpy.
      benchmark::ClobberMemory();
      copied += n;
    }
  }
  state.SetBytesProcessed(int64_t(copied));
}

BENCHMARK(EncodePage)->Name("XLPage100kOperators:ours")->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(CopyPage)->Name("XLPage100kOperators:ref")->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace xlenc_bench
}  // namespace
