// The test page printed through libZKGR3.so by the engine host, in each
// graphics mode (1 vector, 2 raster, 3 raster with text) at 300 and 600
// dpi, in colour: "testpage:page/<mode>/<dpi>" against an empty page of the
// same job settings ("testpage:ref/<mode>/<dpi>"), and in black and white
// in raster mode ("testpage:mono/2/<dpi>", timed against the colour empty
// page so that it reads beside the colour page). Each iteration is a
// one-page document; bytes_per_page is the size of the job it wrote and
// bytes_vs_empty its ratio to an empty page of the same settings.
//
// The same page through the PCL XL reference printer at 600 dpi
// ("xlpage:xl/<mode>") against the PCL 5 one ("xlpage:ref/<mode>"), and
// through the PostScript one ("pspage:ps/<mode>" against "pspage:ref/<mode>");
// bytes_vs_pcl5 is the ratio of the two jobs' sizes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/install.h"
#include "persist/pobject.h"
#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "refstore.h"
#include "tools/zkprint/testpage.h"

namespace {
namespace testpage_bench {

using zkbench::DevMode;
using zkbench::ReferenceStore;

using zkmodel::BackEndKind;

// The bytes of one test page of the printer, printed once.
uintmax_t PageBytes(BackEndKind kind, int16_t mode, int16_t dpi) {
  ReferenceStore& store = ReferenceStore::Get();
  zkeng::Host host;
  const HANDLE printer = store.PrinterOf(kind);
  const std::vector<uint8_t> devmode = printer ? DevMode(printer, mode, dpi) : std::vector<uint8_t>();
  if (devmode.empty() || !store.Enable(host, devmode, kind)) return 0;
  if (!host.StartDoc(u"bench") || !host.StartPage() || !DrawTestPage(host) || !host.EndPage() || !host.EndDoc()) {
    return 0;
  }
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(zkspool::JobFilePath(host.JobId()), ec);
  std::filesystem::remove(zkspool::JobFilePath(host.JobId()), ec);
  return ec ? 0 : bytes;
}

void Page(benchmark::State& state, bool drawn, BackEndKind kind = BackEndKind::kPcl5, int16_t fixedDpi = 0,
          bool mono = false) {
  ReferenceStore& store = ReferenceStore::Get();
  const auto mode = static_cast<int16_t>(state.range(0));
  const auto dpi = fixedDpi ? fixedDpi : static_cast<int16_t>(state.range(1));
  // The PCL 5 page first: one host at a time has the library loaded.
  const uintmax_t pcl5 = fixedDpi ? PageBytes(BackEndKind::kPcl5, mode, dpi) : 0;
  zkeng::Host host;
  const HANDLE printer = store.PrinterOf(kind);
  const std::vector<uint8_t> devmode =
      store.Ok() && printer ? DevMode(printer, mode, dpi, mono) : std::vector<uint8_t>();
  if (devmode.empty() || !store.Enable(host, devmode, kind)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  if (host.GdiInfo().ulLogPixelsX != ULONG(dpi)) {
    state.SkipWithError("the device mode did not give the resolution");
    return;
  }
  std::error_code ec;
  // The bytes of an empty page of the same settings, for the ratio.
  uintmax_t empty = 0;
  if (drawn) {
    if (!host.StartDoc(u"bench") || !host.StartPage() || !host.EndPage() || !host.EndDoc()) {
      state.SkipWithError(host.Failure().c_str());
      return;
    }
    empty = std::filesystem::file_size(zkspool::JobFilePath(host.JobId()), ec);
    std::filesystem::remove(zkspool::JobFilePath(host.JobId()), ec);
  }
  uintmax_t bytes = 0;
  for (auto _ : state) {
    const bool printed = host.StartDoc(u"bench") && host.StartPage() && (!drawn || DrawTestPage(host)) &&
                         host.EndPage() && host.EndDoc();
    if (!printed) {
      state.SkipWithError(host.Failure().c_str());
      break;
    }
    state.PauseTiming();
    bytes = std::filesystem::file_size(zkspool::JobFilePath(host.JobId()), ec);
    std::filesystem::remove(zkspool::JobFilePath(host.JobId()), ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_page"] = static_cast<double>(bytes);
  if (empty) state.counters["bytes_vs_empty"] = static_cast<double>(bytes) / static_cast<double>(empty);
  if (pcl5) state.counters["bytes_vs_pcl5"] = static_cast<double>(bytes) / static_cast<double>(pcl5);
}

void TestPage(benchmark::State& state) { Page(state, true); }
void EmptyPage(benchmark::State& state) { Page(state, false); }
void MonoPage(benchmark::State& state) { Page(state, true, BackEndKind::kPcl5, 0, true); }
void Pcl5Page(benchmark::State& state) { Page(state, true, BackEndKind::kPcl5, 600); }
void XLPage(benchmark::State& state) { Page(state, true, BackEndKind::kPclXL, 600); }
void PSPage(benchmark::State& state) { Page(state, true, BackEndKind::kPostScript, 600); }

void Cases(benchmark::internal::Benchmark* b) {
  for (int mode : {1, 2, 3}) {
    for (int dpi : {300, 600}) b->Args({mode, dpi});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(TestPage)->Name("testpage:page")->Apply(Cases);
BENCHMARK(MonoPage)->Name("testpage:mono")->Args({2, 300})->Args({2, 600})->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyPage)->Name("testpage:ref")->Apply(Cases);
BENCHMARK(Pcl5Page)->Name("xlpage:ref")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(XLPage)->Name("xlpage:xl")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(Pcl5Page)->Name("pspage:ref")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(PSPage)->Name("pspage:ps")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace testpage_bench
}  // namespace
