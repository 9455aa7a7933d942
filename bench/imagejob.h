// A full Letter page at 600 dpi drawn as one image through a back end: the
// generated photograph, channels that count the bytes they take, and a
// back end started on a page, shared by the image benchmarks of the back
// ends. Each file defines Job<BackEnd>::Flush for the back ends it uses.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "config/gstate.h"
#include "config/media.h"
#include "config/palette.h"
#include "config/valattr.h"
#include "jobstream/bitmap.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/raster.h"
#include "jobstream/rgraphic.h"
#include "model/refmodel.h"
#include "pcl5/pcl5e.h"
#include "persist/outchan.h"
#include "services/provreg.h"

namespace zkbench {

constexpr int16_t kWidth = 5100;
constexpr int16_t kHeight = 6600;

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

inline CountingProvider& Provider() {
  static CountingProvider provider;
  return provider;
}

// A generated photograph: sky, hills and water with fine texture.
inline GBitmap Photograph(bool colour) {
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

inline const GBitmap& Image(bool colour) {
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

  // extra: further document attributes (key, value).
  Job(GConfiguration* configuration, bool colour, int16_t compression,
      std::initializer_list<std::pair<uint32_t, int16_t>> extra = {}) {
    Provider();
    backEnd->SetConfiguration(configuration);
    auto* document = new GState(246);
    auto* group = new GState(249);
    group->Add(new GValueAttribute(600, 323));
    group->Add(new GValueAttribute(600, 324));
    document->Add(group);
    document->Add(new GValueAttribute(colour ? 0 : 1, 296));
    if (compression >= 0) document->Add(new GValueAttribute(compression, 297));
    for (const auto& [key, value] : extra) document->Add(new GValueAttribute(value, key));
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
inline void Job<GPcl5e>::Flush() {
  backEnd->Flush();
}

// The bytes of the image through the PCL 5 back end, the reference.
inline uint64_t Pcl5Bytes(bool colour) {
  static std::map<bool, uint64_t> bytes;
  if (!bytes.count(colour)) {
    Job<GPcl5e> job(zkmodel::BuildBackEndConfiguration(), colour, -1);
    bytes[colour] = job.Draw(Image(colour));
  }
  return bytes[colour];
}

// Source bytes per second, the bytes written and their ratio to PCL 5's.
inline void Report(benchmark::State& state, bool colour, uint64_t bytes) {
  const GBitmap& image = Image(colour);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.GetDataSize()));
  state.counters["bytes"] = static_cast<double>(bytes);
  if (const uint64_t pcl5 = Pcl5Bytes(colour)) {
    state.counters["bytes_vs_pcl5"] = static_cast<double>(bytes) / static_cast<double>(pcl5);
  }
}

// The image through the PCL 5 back end: the reference of the image
// benchmarks (argument: 0 grey, 1 colour).
inline void Pcl5Image(benchmark::State& state) {
  const bool colour = state.range(0) != 0;
  const GBitmap& image = Image(colour);
  Job<GPcl5e> job(zkmodel::BuildBackEndConfiguration(), colour, -1);
  uint64_t bytes = 0;
  for (auto _ : state) bytes = job.Draw(image);
  Report(state, colour, bytes);
}

}  // namespace zkbench
