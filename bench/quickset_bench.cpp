// Quick Sets over the reference model's default settings. Equality: a
// snapshot of the settings a Quick Set covers compared with a stored Quick
// Set (what every refresh of a Quick Sets box does), against a deep copy of
// the whole settings tree.
#include <benchmark/benchmark.h>

#include "pages/quickset.h"
#include "uisheet.h"

namespace {
namespace quickset_bench {

struct Sheet {
  zkbench::RefServices services;
  zkbench::RefSite site{&services};
  GUISession session{&site};
};

const RWWString kName(u"Bench");

void EqualityOurs(benchmark::State& state) {
  Sheet sheet;
  GQuickSetFeature quick(&sheet.session);
  quick.Store(kName);
  if (!quick.Equals(kName)) state.SkipWithError("the stored Quick Set differs from the settings");
  for (auto _ : state) benchmark::DoNotOptimize(quick.Equals(kName));
}

void EqualityRef(benchmark::State& state) {
  Sheet sheet;
  MPersistentObject* settings = sheet.site.GetDocumentSettings();
  for (auto _ : state) {
    MPersistentObject* copy = settings->DeepCopy();
    benchmark::DoNotOptimize(copy);
    GUISession::ObjectDropper()(copy);
  }
}

BENCHMARK(EqualityOurs)->Name("QuickSetEquality:snapshot");
BENCHMARK(EqualityRef)->Name("QuickSetEquality:ref");

}  // namespace quickset_bench
}  // namespace
