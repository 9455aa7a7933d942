// Booklets of N pages, N = 10, 100, 1000: each page (a page start, 60 line
// segments, 30 rectangles, the page end) goes through the booklet filter,
// which spools it; the document end imposes the booklet, and the imposed
// job is walked as the next peripheral walks it. "booklet:on/N" against
// "booklet:off/N", the same pages through the filter switched off for the
// document (the ratio is the booklet's cost). Counters of booklet:on:
//   page_time_vs_10   time per page at N against N = 10, same run (goal:
//                     flat, near 1)
//   heap_per_page     peak heap bytes over the job, per page
//   heap_vs_10        that figure at N against N = 10 (goal: flat)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "filters/booklet.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/geom.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/ptlist.h"
#include "jobstream/rgraphic.h"

namespace {
namespace booklet_bench {

class BenchJob : public GJobSettingsContext {
 public:
  GDriverServices* GetRenderDevice() override { return this; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  uint32_t GetServerHandle() override { return 0x77; }
  uint16_t CheckBeforeSend() override { return 0; }
  void TakeFinishedPath(GPathGraphic*) override {}
  bool IsClosedFigure(int32_t) override { return false; }
};

GMedia Letter(uint32_t key) {
  return GMedia("letter", {5100, 6600}, {4800, 6180}, {150, 120}, 0, 1, 600, 600, key, 0, "", "Plain");
}

// A page's drawing, made once and shared by every page.
const std::vector<GCommandRef>& Drawing() {
  static const std::vector<GCommandRef> commands = [] {
    std::vector<GCommandRef> c;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> x(0, 4800), y(0, 6000);
    const auto at = [&] { return GShortPoint(static_cast<int16_t>(x(rng)), static_cast<int16_t>(y(rng))); };
    for (int i = 0; i < 60; ++i) {
      GShortPoint segment[2] = {at(), at()};
      c.emplace_back(new GPolyLineGraphic(GPointArray(segment, 2), nullptr));
    }
    for (int i = 0; i < 30; ++i) {
      const GShortPoint p = at();
      c.emplace_back(new GRectangleGraphic(GRect(p.x, p.y, static_cast<int16_t>(p.x + 90), static_cast<int16_t>(p.y + 70)),
                                           nullptr));
    }
    return c;
  }();
  return commands;
}

size_t Heap() { return mallinfo2().uordblks; }

void Send(GPeripheral& filter, GCommand* command) {
  GCommandRef in(command);
  GCommandRef out(filter.ProcessCommand(command));
  benchmark::DoNotOptimize(out.Get());
}

// Walks every command as the next peripheral does; the commands met.
uint64_t Walk(GCommand* command, size_t& peak) {
  if (!command) return 0;
  if (!command->IsComposite()) return 1;
  uint64_t met = 0;
  std::unique_ptr<GCompositeIterator> it(command->CreateIterator());
  const bool onDisk = command->ClassId() == 606;
  while (it->Advance()) {
    const GObjectRef child = onDisk ? it->CurrentCounted() : GObjectRef(it->Current());
    met += Walk(AsCommand(child.Get()), peak);
  }
  peak = std::max(peak, Heap());
  return met;
}

// One document of n pages through the filter; the peak heap above what
// was in use before it.
size_t Document(int64_t n, bool booklet) {
  BenchJob job;
  GBookletFilter filter;
  filter.Reset();
  const size_t base = Heap();
  size_t peak = base;
  auto* state = new GState(246);
  state->Add(new GMedia(Letter(259)));
  state->Add(new GMedia(Letter(281)));
  state->Add(new GValueAttribute(0, 265));
  state->Add(new GValueAttribute(booklet ? 1 : 0, 279));
  Send(filter, new GDocumentStart(u"doc", u"out", &job, state, 0));
  for (int64_t p = 0; p < n; ++p) {
    auto* page = new GState(256);
    page->Add(new GMedia(Letter(259)));
    page->Add(new GValueAttribute(0, 265));
    Send(filter, new GPageStart(page, 0));
    for (const GCommandRef& c : Drawing()) Send(filter, c.Get());
    Send(filter, new GPageEnd(0));
    peak = std::max(peak, Heap());
  }
  GCommandRef end(new GDocumentEnd(0));
  GCommandRef out(filter.ProcessCommand(end.Get()));
  peak = std::max(peak, Heap());
  benchmark::DoNotOptimize(Walk(out.Get(), peak));
  return peak - base;
}

double SecondsPerPage(int64_t n) {
  const auto start = std::chrono::steady_clock::now();
  Document(n, true);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(n);
}

void On(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) Document(n, true);
  state.SetItemsProcessed(state.iterations() * n);
  double best10 = 1e9, bestN = 1e9;
  for (int round = 0; round < 3; ++round) {
    best10 = std::min(best10, SecondsPerPage(10));
    bestN = std::min(bestN, SecondsPerPage(n));
  }
  state.counters["page_time_vs_10"] = bestN / best10;
  const double heap10 = static_cast<double>(Document(10, true)) / 10.0;
  const double heapN = static_cast<double>(Document(n, true)) / static_cast<double>(n);
  state.counters["heap_per_page"] = heapN;
  state.counters["heap_vs_10"] = heap10 > 0 ? heapN / heap10 : 0.0;
}

void Off(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) Document(n, false);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(Off)->Name("booklet:off")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(On)->Name("booklet:on")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace booklet_bench
}  // namespace
