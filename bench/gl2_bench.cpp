// GL/2 vector output: one page of 10,000 random line segments and 1,000
// filled polygons (eight corners each) through the PCL 5 colour back end,
// from the peripheral dispatch to bytes accepted by a channel. The
// reference ("ref") writes the same coordinates as decimal text with
// std::to_chars into a buffer of the same size. Counters: the bytes each
// side produces, and the GL/2 bytes per coordinate.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <vector>

#include "config/gstate.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rgraphic.h"
#include "pcl5/pcl5e.h"
#include "persist/outchan.h"

namespace {
namespace gl2_bench {

constexpr int kSegments = 10000;
constexpr int kPolygons = 1000;
constexpr int kCorners = 8;

// A channel that takes every byte and keeps only the count.
class CountingChannel : public GOutputChannel {
 public:
  CountingChannel() : GOutputChannel(u"count") {}
  uint64_t bytes = 0;
  uint16_t Write(const void*, uint32_t length, uint32_t& written) override {
    bytes += length;
    written = length;
    return 0;
  }
  bool IsUsable() override { return true; }
};

struct PageData {
  std::vector<GShortPoint> segments;  // two points each
  std::vector<GShortPoint> polygons;  // kCorners each
};

const PageData& Data() {
  static const PageData data = [] {
    PageData d;
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> x(0, 5100 - 1), y(0, 6600 - 1), near(-300, 300);
    for (int i = 0; i < kSegments; ++i) {
      const GShortPoint a(static_cast<int16_t>(x(rng)), static_cast<int16_t>(y(rng)));
      d.segments.push_back(a);
      d.segments.emplace_back(static_cast<int16_t>(a.x + near(rng)), static_cast<int16_t>(a.y + near(rng)));
    }
    for (int i = 0; i < kPolygons; ++i) {
      const int cx = x(rng), cy = y(rng);
      for (int c = 0; c < kCorners; ++c) {
        d.polygons.emplace_back(static_cast<int16_t>(cx + near(rng)), static_cast<int16_t>(cy + near(rng)));
      }
    }
    return d;
  }();
  return data;
}

uint64_t Coordinates() { return 2 * (Data().segments.size() + Data().polygons.size()); }

void Send(GPcl5e& pcl, GCommand* command) {
  GCommandRef result(pcl.ProcessCommand(command));
  benchmark::DoNotOptimize(result.Get());
}

void Gl2Page(benchmark::State& state) {
  const PageData& d = Data();
  uint64_t bytes = 0;
  for (auto _ : state) {
    CountingChannel channel;
    GPcl5e* pcl = new GPcl5e;
    GCountedPtr hold(pcl);
    pcl->SetOutputChannel(&channel, false);
    // Graphics states merge into the back end's current state.
    pcl->SetCurrentState(new GState(GPeripheral::kStateKey));
    auto* strokes = new GGraphicBundle;
    strokes->SetPen(new GPen(2, nullptr));
    strokes->SetBrush(new GNoBrush);
    for (int i = 0; i < kSegments; ++i) {
      Send(*pcl, new GPolyLineGraphic(GPointArray(&d.segments[2 * i], 2), i == 0 ? strokes : nullptr));
    }
    auto* fills = new GGraphicBundle;
    fills->SetPen(new GNoPen);
    fills->SetBrush(new GBrush(nullptr));
    for (int i = 0; i < kPolygons; ++i) {
      Send(*pcl, new GPolygonGraphic(GPointArray(&d.polygons[kCorners * i], kCorners), i == 0 ? fills : nullptr));
    }
    pcl->Flush();
    pcl->SetOutputChannel(nullptr, false);
    bytes = channel.bytes;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytesPerCoordinate"] = static_cast<double>(bytes) / static_cast<double>(Coordinates());
}

void TextPage(benchmark::State& state) {
  const PageData& d = Data();
  std::vector<char> buffer(8192);
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint64_t total = 0;
    size_t used = 0;
    const auto put = [&](const std::vector<GShortPoint>& points) {
      for (const GShortPoint p : points) {
        if (buffer.size() - used < 16) {
          benchmark::DoNotOptimize(buffer.data());
          total += used;
          used = 0;
        }
        char* at = buffer.data() + used;
        at = std::to_chars(at, buffer.data() + buffer.size(), p.x).ptr;
        *at++ = ',';
        at = std::to_chars(at, buffer.data() + buffer.size(), p.y).ptr;
        *at++ = ',';
        used = static_cast<size_t>(at - buffer.data());
      }
    };
    put(d.segments);
    put(d.polygons);
    total += used;
    benchmark::ClobberMemory();
    bytes = total;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytesPerCoordinate"] = static_cast<double>(bytes) / static_cast<double>(Coordinates());
}

BENCHMARK(Gl2Page)->Name("Gl2Page:gl2")->Unit(benchmark::kMillisecond);
BENCHMARK(TextPage)->Name("Gl2Page:ref")->Unit(benchmark::kMillisecond);

}  // namespace gl2_bench
}  // namespace
