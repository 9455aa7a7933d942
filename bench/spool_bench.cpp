// Spooled pages: N pages of a page's commands (a page start, 60 line
// segments, 30 eight-corner polygons, 30 rectangles, a few blocks of
// application data and the page end) spooled into page files and replayed
// by walking each page, N = 1, 10, 100, 1000. "spool:disk/N" against the
// same commands held in in-memory command lists ("spool:ref/N"): the ratio
// is the cost of keeping pages on disk per command. Counters:
//   page_time_vs_10   time per page at N against N = 10, measured in the
//                     same run (flat: near 1)
//   disk_bytes_per_command  page-file bytes per stored command
//   heap_per_page     heap bytes held per spooled page (closed, in a list)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "config/gpoint.h"
#include "filters/cmddisk.h"
#include "filters/spool.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/geom.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/ptlist.h"
#include "jobstream/rgraphic.h"

namespace {
namespace spool_bench {

const uint8_t kData[64] = {'z', 'k', 'p', 'r', 'i', 'n', 't'};

// One page's commands, made once and shared by every page.
const std::vector<GCommandRef>& PageCommands() {
  static const std::vector<GCommandRef> commands = [] {
    std::vector<GCommandRef> c;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> x(0, 5000), y(0, 6500), near(-200, 200);
    auto at = [&](int px, int py) { return GShortPoint(static_cast<int16_t>(px), static_cast<int16_t>(py)); };
    c.emplace_back(new GPageStart(0));
    for (int i = 0; i < 60; ++i) {
      GShortPoint segment[2] = {at(x(rng), y(rng)), at(x(rng), y(rng))};
      c.emplace_back(new GPolyLineGraphic(GPointArray(segment, 2), nullptr));
    }
    for (int i = 0; i < 30; ++i) {
      GShortPoint corners[8];
      const int cx = x(rng), cy = y(rng);
      for (GShortPoint& p : corners) p = at(cx + near(rng), cy + near(rng));
      c.emplace_back(new GPolygonGraphic(GPointArray(corners, 8), nullptr));
      const int l = x(rng), t = y(rng);
      c.emplace_back(new GRectangleGraphic(GRect(static_cast<int16_t>(l), static_cast<int16_t>(t),
                                                 static_cast<int16_t>(l + 100), static_cast<int16_t>(t + 80)),
                                           nullptr));
    }
    for (int i = 0; i < 4; ++i) c.emplace_back(new GPassThroughCommand(kData, sizeof kData, 788, 0));
    c.emplace_back(new GPageEnd(0));
    return c;
  }();
  return commands;
}

// Spools n pages into the directory; the pages, closed.
std::vector<GCommandRef> SpoolPages(const std::string& dir, int64_t n) {
  std::vector<GCommandRef> pages;
  pages.reserve(static_cast<size_t>(n));
  for (int64_t p = 0; p < n; ++p) {
    const RWWString name = RWWString::FromUtf8(dir + "/" + std::to_string(p) + ".pg");
    auto* page = new GCommandCompositeOnDisk(name, 1, 0);
    pages.emplace_back(page);
    for (const GCommandRef& command : PageCommands()) page->AddCounted(GObjectRef(command.Get()));
    page->Close();
  }
  return pages;
}

// Walks every page as a back end does; the commands read.
uint64_t Replay(const std::vector<GCommandRef>& pages) {
  uint64_t read = 0;
  for (const GCommandRef& page : pages) {
    std::unique_ptr<GCompositeIterator> it(page->CreateIterator());
    while (it->Advance()) {
      const GObjectRef command = it->CurrentCounted();
      read += command ? 1 : 0;
    }
  }
  return read;
}

double SecondsPerPage(const std::string& dir, int64_t n) {
  const auto start = std::chrono::steady_clock::now();
  {
    const std::vector<GCommandRef> pages = SpoolPages(dir, n);
    benchmark::DoNotOptimize(Replay(pages));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(n);
}

void Disk(benchmark::State& state) {
  const int64_t n = state.range(0);
  const GSpoolDirectory dir("/tmp");
  if (!dir.IsValid()) {
    state.SkipWithError("no spool directory");
    return;
  }
  const uint64_t perPage = PageCommands().size();
  for (auto _ : state) {
    const std::vector<GCommandRef> pages = SpoolPages(dir.Path(), n);
    benchmark::DoNotOptimize(Replay(pages));
  }
  state.SetItemsProcessed(state.iterations() * n * static_cast<int64_t>(perPage));

  // Figures measured once, outside the timed loop.
  double best10 = 1e9, bestN = 1e9;
  for (int round = 0; round < 3; ++round) {
    best10 = std::min(best10, SecondsPerPage(dir.Path(), 10));
    bestN = std::min(bestN, SecondsPerPage(dir.Path(), n));
  }
  state.counters["page_time_vs_10"] = bestN / best10;
  const size_t heapBefore = mallinfo2().uordblks;
  {
    const std::vector<GCommandRef> pages = SpoolPages(dir.Path(), n);
    const size_t heapAfter = mallinfo2().uordblks;
    state.counters["heap_per_page"] =
        static_cast<double>(heapAfter > heapBefore ? heapAfter - heapBefore : 0) / static_cast<double>(n);
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) bytes += entry.file_size();
    state.counters["disk_bytes_per_command"] =
        static_cast<double>(bytes) / static_cast<double>(n * static_cast<int64_t>(perPage));
  }
}

void Memory(benchmark::State& state) {
  const int64_t n = state.range(0);
  const uint64_t perPage = PageCommands().size();
  for (auto _ : state) {
    std::vector<GCommandRef> pages;
    for (int64_t p = 0; p < n; ++p) {
      auto* page = new GCommandComposite(0);
      pages.emplace_back(page);
      for (const GCommandRef& command : PageCommands()) page->Add(command.Get());
    }
    uint64_t read = 0;
    for (const GCommandRef& page : pages) {
      std::unique_ptr<GCompositeIterator> it(page->CreateIterator());
      while (it->Advance()) read += it->Current() ? 1 : 0;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * n * static_cast<int64_t>(perPage));
}

BENCHMARK(Memory)->Name("spool:ref")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Disk)->Name("spool:disk")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace spool_bench
}  // namespace
