// The PCL XL back end's images and point lists.
//
// Images: a full Letter page at 600 dpi (5100 x 6600 pixels) of a generated
// photograph, 8-bit grey ("grey") and 24-bit colour ("colour"), drawn as a
// raster graphic from the peripheral handler to bytes accepted by a channel.
// The reference ("xlimage:ref/<colour>") is the PCL 5 colour back end's
// raster output of the same image; each variant "xlimage:xl<setting>" is
// one raster compression setting of the PCL XL back end (0 none, 1
// run-length, 4 delta row, 8 adaptive, 512 JPEG where the image is a
// photograph). Counters: source bytes per second, the job's bytes and
// bytes_vs_pcl5.
//
// Point lists: poly-lines of 10,000 points (mostly short steps, now and then
// a long jump) through GKestrel::HandlePolyLine ("xlpoly:xl") against the
// same points as one run of 16-bit deltas ("xlpoly:ref"). Counters: bytes
// and bytes_vs_16bit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "config/gstate.h"
#include "config/media.h"
#include "config/palette.h"
#include "config/valattr.h"
#include "jobstream/bitmap.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/ptlist.h"
#include "jobstream/raster.h"
#include "jobstream/rgraphic.h"
#include "model/refmodel.h"
#include "pcl5/pcl5e.h"
#include "pclxl/kestrel.h"
#include "pclxl/xlenc.h"
#include "persist/outchan.h"
#include "services/provreg.h"
#include "imagejob.h"

template <>
void zkbench::Job<GKestrel>::Flush() {
  XLFlushStream(backEnd->GetStream());
}

namespace {
namespace kestrel_bench {

using namespace zkbench;

constexpr int kPoints = 10000;

void XLImage(benchmark::State& state, int16_t setting) {
  const bool colour = state.range(0) != 0;
  const GBitmap& image = Image(colour);
  Job<GKestrel> job(zkmodel::BuildXLBackEndConfiguration(), colour, setting);
  uint64_t bytes = 0;
  for (auto _ : state) bytes = job.Draw(image);
  Report(state, colour, bytes);
}

// --------------------------------------------------------------- poly-lines

const std::vector<GShortPoint>& Walk() {
  static const std::vector<GShortPoint> points = [] {
    std::vector<GShortPoint> p;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> step(-40, 40), jump(0, 49), far(200, 4000);
    int x = 2500, y = 3300;
    for (int i = 0; i < kPoints; ++i) {
      if (jump(rng) == 0) {
        x = far(rng);
        y = far(rng);
      } else {
        x = std::clamp(x + step(rng), 0, kWidth - 1);
        y = std::clamp(y + step(rng), 0, kHeight - 1);
      }
      p.emplace_back(static_cast<int16_t>(x), static_cast<int16_t>(y));
    }
    return p;
  }();
  return points;
}

// The poly-line as a single run of 16-bit deltas, and its size in bytes.
uint64_t SixteenBit(XLStream* stream) {
  const std::vector<GShortPoint>& points = Walk();
  std::vector<uint16_t> deltas;
  deltas.reserve(2 * points.size());
  for (size_t i = 1; i < points.size(); ++i) {
    deltas.push_back(static_cast<uint16_t>(points[i].x - points[i - 1].x));
    deltas.push_back(static_cast<uint16_t>(points[i].y - points[i - 1].y));
  }
  XLNewPath(stream);
  XLSetCursorS16(stream, points[0].x, points[0].y);
  XLLineRelPathPoints(stream, static_cast<uint16_t>(points.size() - 1), 3);
  XLWriteEmbeddedData16(stream, deltas.data(), static_cast<uint32_t>(deltas.size()));
  XLPaintPath(stream);
  return 0;
}

class Counter : public GStreamSink {
 public:
  void FlushBuffer(XLStream* stream, uint32_t, const uint8_t* buffer, int32_t length) override {
    bytes += static_cast<uint64_t>(length);
    benchmark::DoNotOptimize(buffer);
    stream->bytesLeft = stream->size;
    stream->writePointer = stream->buffer;
  }
  uint64_t bytes = 0;
};

uint64_t SixteenBitBytes() {
  Counter counter;
  XLStream* stream = XLCreateStream(kXLStreamSize, &counter, 0);
  SixteenBit(stream);
  XLFlushStream(stream);
  XLFreeStream(stream);
  return counter.bytes;
}

void SixteenBitPolyLine(benchmark::State& state) {
  Counter counter;
  XLStream* stream = XLCreateStream(kXLStreamSize, &counter, 0);
  for (auto _ : state) {
    counter.bytes = 0;
    SixteenBit(stream);
    XLFlushStream(stream);
  }
  XLFreeStream(stream);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
  state.counters["bytes"] = static_cast<double>(counter.bytes);
}

void XLPolyLine(benchmark::State& state) {
  Job<GKestrel> job(zkmodel::BuildXLBackEndConfiguration(), false, -1);
  const std::vector<GShortPoint>& points = Walk();
  uint64_t bytes = 0;
  for (auto _ : state) {
    job.Flush();
    const uint64_t before = Provider().bytes;
    GPolyLineGraphic line(GPointArray(points.data(), static_cast<uint32_t>(points.size())), nullptr);
    job.backEnd->HandlePolyLine(&line);
    job.Flush();
    bytes = Provider().bytes - before;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes_vs_16bit"] = static_cast<double>(bytes) / static_cast<double>(SixteenBitBytes());
}

BENCHMARK(Pcl5Image)->Name("xlimage:ref")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, none, 0)->Name("xlimage:xl0")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, runlength, 1)->Name("xlimage:xl1")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, deltarow, 4)->Name("xlimage:xl4")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, adaptive, 8)->Name("xlimage:xl8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, jpeg, 512)->Name("xlimage:xl512")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SixteenBitPolyLine)->Name("xlpoly:ref");
BENCHMARK(XLPolyLine)->Name("xlpoly:xl");

}  // namespace kestrel_bench
}  // namespace
