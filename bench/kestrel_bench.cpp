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

namespace {

constexpr int16_t kWidth = 5100;
constexpr int16_t kHeight = 6600;
constexpr int kPoints = 10000;

// Channels that count the bytes they take, from a provider registered for
// the program's life.
class CountingChannel : public GOutputChannel {
 public:
  explicit CountingChannel(uint64_t* bytes) : GOutputChannel(u"count"), bytes_(bytes) {}
  uint16_t Write(const void*, uint32_t length, uint32_t& written) override {
    *bytes_ += length;
    written = length;
    return 0;
  }
  bool IsUsable() override { return true; }

 private:
  uint64_t* bytes_;
};

class CountingProvider : public GProvider {
 public:
  CountingProvider() { GetProviderRegistry()->Register(this, "Count"); }
  ~CountingProvider() override { GetProviderRegistry()->Unregister("Count"); }
  GOutputChannel* OpenChannel(GDriverServices*, const RWCString&, uint32_t, const RWWString&) override {
    return new CountingChannel(&bytes);
  }
  uint32_t GetCapabilities() override { return 0xFFFF; }
  uint64_t bytes = 0;
};

CountingProvider& Provider() {
  static CountingProvider provider;
  return provider;
}

// A generated photograph: sky, hills and water with fine texture.
GBitmap Photograph(bool colour) {
  const uint32_t bytesPerPixel = colour ? 3 : 1;
  const uint32_t stride = (bytesPerPixel * uint32_t(kWidth) + 3) / 4 * 4;
  auto* pixels = new uint8_t[size_t(stride) * size_t(kHeight)];
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> grain(-6, 6);
  for (int32_t y = 0; y < kHeight; ++y) {
    const double v = double(y) / kHeight;
    for (int32_t x = 0; x < kWidth; ++x) {
      const double u = double(x) / kWidth;
      const double hill = 0.55 + 0.08 * std::sin(u * 9.0);
      double r = 80 + 140 * v, g = 130 + 90 * v, b = 230 - 20 * v;
      if (v > hill) r = 50 + 40 * std::sin(x * 0.02), g = 120 + 30 * std::cos(y * 0.03), b = 60;
      const int n = grain(rng);
      uint8_t* p = pixels + size_t(y) * stride + size_t(x) * bytesPerPixel;
      const auto clamp = [n](double c) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, c + n))); };
      if (colour) {
        p[0] = clamp(b);
        p[1] = clamp(g);
        p[2] = clamp(r);
      } else {
        p[0] = clamp(0.3 * r + 0.59 * g + 0.11 * b);
      }
    }
  }
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = pixels;
  d.dataSize = stride * uint32_t(kHeight);
  d.bounds = GRect(0, 0, kWidth, kHeight);
  d.bitsPerPixel = colour ? 24 : 8;
  if (!colour) {
    std::vector<GRGBColor> greys;
    for (int i = 0; i < 256; ++i) greys.emplace_back(uint8_t(i), uint8_t(i), uint8_t(i), 0);
    std::vector<const GColor*> pointers;
    for (const GRGBColor& c : greys) pointers.push_back(&c);
    d.palette = new GPaletteTable(pointers);
  }
  return GBitmap(d);
}

const GBitmap& Image(bool colour) {
  static const GBitmap grey = Photograph(false);
  static const GBitmap rgb = Photograph(true);
  return colour ? rgb : grey;
}

// A back end started on a Letter page at 600 dpi, colour or grey, with the
// raster compression setting (-1: none given).
template <class BackEnd>
struct Job {
  BackEnd* backEnd = new BackEnd;
  GCountedPtr hold{backEnd};

  Job(GConfiguration* configuration, bool colour, int16_t compression) {
    Provider();
    backEnd->SetConfiguration(configuration);
    auto* document = new GState(246);
    auto* group = new GState(249);
    group->Add(new GValueAttribute(600, 323));
    group->Add(new GValueAttribute(600, 324));
    document->Add(group);
    document->Add(new GValueAttribute(colour ? 0 : 1, 296));
    if (compression >= 0) document->Add(new GValueAttribute(compression, 297));
    Send(new GDocumentStart(u"bench", u"out", nullptr, document, 0));
    auto* page = new GState(256);
    page->Add(new GValueAttribute(0, 265));
    page->Add(new GMedia("paper", {kWidth, kHeight}, {kWidth, kHeight}, {0, 0}, 0, zkmodel::kLetter, 600, 600, 259,
                         0, nullptr, nullptr));
    Send(new GPageStart(page, 0));
  }
  void Send(GCommand* command) {
    GCommandRef result(backEnd->ProcessCommand(command));
    benchmark::DoNotOptimize(result.Get());
  }
  // The bytes the image adds to the job.
  uint64_t Draw(const GBitmap& bitmap) {
    Flush();
    const uint64_t before = Provider().bytes;
    const GRect whole(0, 0, kWidth, kHeight);
    GRasterGraphic graphic(bitmap, nullptr, whole, whole, GBitmap());
    backEnd->HandleRaster(&graphic);
    Flush();
    return Provider().bytes - before;
  }
  void Flush();
};

template <>
void Job<GKestrel>::Flush() {
  XLFlushStream(backEnd->GetStream());
}
template <>
void Job<GPcl5e>::Flush() {
  backEnd->Flush();
}

uint64_t Pcl5Bytes(bool colour) {
  static std::map<bool, uint64_t> bytes;
  if (!bytes.count(colour)) {
    Job<GPcl5e> job(zkmodel::BuildBackEndConfiguration(), colour, -1);
    bytes[colour] = job.Draw(Image(colour));
  }
  return bytes[colour];
}

void Report(benchmark::State& state, bool colour, uint64_t bytes) {
  const GBitmap& image = Image(colour);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.GetDataSize()));
  state.counters["bytes"] = static_cast<double>(bytes);
  if (const uint64_t pcl5 = Pcl5Bytes(colour)) {
    state.counters["bytes_vs_pcl5"] = static_cast<double>(bytes) / static_cast<double>(pcl5);
  }
}

void Pcl5Image(benchmark::State& state) {
  const bool colour = state.range(0) != 0;
  const GBitmap& image = Image(colour);
  Job<GPcl5e> job(zkmodel::BuildBackEndConfiguration(), colour, -1);
  uint64_t bytes = 0;
  for (auto _ : state) bytes = job.Draw(image);
  Report(state, colour, bytes);
}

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

}  // namespace

BENCHMARK(Pcl5Image)->Name("xlimage:ref")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, none, 0)->Name("xlimage:xl0")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, runlength, 1)->Name("xlimage:xl1")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, deltarow, 4)->Name("xlimage:xl4")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, adaptive, 8)->Name("xlimage:xl8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(XLImage, jpeg, 512)->Name("xlimage:xl512")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SixteenBitPolyLine)->Name("xlpoly:ref");
BENCHMARK(XLPolyLine)->Name("xlpoly:xl");
