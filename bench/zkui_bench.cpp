// An entry call of the user-interface library (the device-mode size query
// of DrvDocumentProperties) with the printer's object parked in the driver
// server, against the same call when every call must make the object anew
// and read the driver data file (cold).
#include <benchmark/benchmark.h>

#include "services/drvrsrvr.h"
#include "uistore.h"
#include "winnt40/nt40qddi.h"

namespace {
namespace zkui_bench {

constexpr const char16_t* kPrinter = zkbench::UIStore::kPrinter;

zkbench::UIStore& Get() {
  static zkbench::UIStore store;
  store.Select();
  return store;
}

void EntryParked(benchmark::State& state) {
  zkbench::UIStore& f = Get();
  zkui::DrvDocumentProperties(nullptr, f.printer, kPrinter, nullptr, nullptr, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zkui::DrvDocumentProperties(nullptr, f.printer, kPrinter, nullptr, nullptr, 0));
  }
}

void EntryCold(benchmark::State& state) {
  zkbench::UIStore& f = Get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zkui::DrvDocumentProperties(nullptr, f.printer, kPrinter, nullptr, nullptr, 0));
    zkui::LibraryServer()->DropSpares();
  }
}

BENCHMARK(EntryParked)->Name("UIEntryCall:ref");
BENCHMARK(EntryCold)->Name("UIEntryCall:cold");

}  // namespace zkui_bench
}  // namespace
