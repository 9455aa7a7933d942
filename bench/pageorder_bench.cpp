// The page-order filters on zkprint's numbered test page, printed through
// libZKGR3.so in vector graphics at 600 dpi, 100 pages a document:
// "pageorder:reverse" (last page first) and "pageorder:copies3" (three
// copies of each page made by the driver) against "pageorder:ref", the same
// document unfiltered. items_per_second counts the document's pages.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/install.h"
#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "refstore.h"
#include "vectordm.h"
#include "services/devmode.h"
#include "tools/zkprint/testpage.h"

namespace {
namespace pageorder_bench {

using zkbench::ReferenceStore;

constexpr int kPages = 100;

using Change = zkbench::SettingChange;

void Print(benchmark::State& state, const std::vector<Change>& changes) {
  ReferenceStore& store = ReferenceStore::Get();
  zkeng::Host host;
  const std::vector<uint8_t> devmode =
      store.Ok() && store.Printer() ? zkbench::VectorDevMode(store.Printer(), changes) : std::vector<uint8_t>();
  if (devmode.empty() || !store.Enable(host, devmode, false)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  const uintmax_t bytes = zkbench::PrintTestPages(state, host, kPages);
  state.SetItemsProcessed(state.iterations() * kPages);
  state.counters["bytes_per_job"] = static_cast<double>(bytes);
}

void Unfiltered(benchmark::State& state) { Print(state, {}); }
void Reverse(benchmark::State& state) { Print(state, {{362, 710, 1}}); }
void DriverCopies(benchmark::State& state) { Print(state, {{0, 291, 3}, {362, 907, 0}}); }

BENCHMARK(Unfiltered)->Name("pageorder:ref")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Reverse)->Name("pageorder:reverse")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DriverCopies)->Name("pageorder:copies3")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace pageorder_bench
}  // namespace
