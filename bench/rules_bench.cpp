// The page set's 21 conflict rules over the reference model's default
// settings. RulesForced: one forced evaluation, as when a page opens (the
// passes it takes are the counter "passes"), against a deep copy of the
// settings it reads.
#include <benchmark/benchmark.h>

#include "pages/pageset.h"
#include "pages/rules.h"
#include "pages/uisessn.h"
#include "persist/pobject.h"
#include "uisheet.h"

namespace {
namespace rules_bench {

struct Sheet {
  zkbench::RefServices services;
  zkbench::RefSite site{&services};
  GUISession session{&site};
};

// Counts the passes: it runs last in every pass.
class PassCounter : public GConflictRule {
 public:
  using GConflictRule::GConflictRule;
  void Evaluate(const GKeyList&, int32_t) override { ++passes; }
  int64_t passes = 0;
};

void RulesForcedOurs(benchmark::State& state) {
  Sheet sheet;
  sheet.session.AddRule(new GPagesPerSheetRule(&sheet.session, nullptr));
  RegisterConflictRules(&sheet.session);
  auto* counter = new PassCounter(&sheet.session);
  sheet.session.AddRule(counter);
  sheet.session.EvaluateRules(1);  // the settings settle once
  counter->passes = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    sheet.session.EvaluateRules(1);
    ++runs;
  }
  state.counters["passes"] = runs ? static_cast<double>(counter->passes) / static_cast<double>(runs) : 0.0;
}

void RulesForcedRef(benchmark::State& state) {
  Sheet sheet;
  const MPersistentObject* settings = sheet.site.GetDocumentSettings();
  for (auto _ : state) {
    MPersistentObject* copy = settings->DeepCopy();
    benchmark::DoNotOptimize(copy);
    GUISession::ObjectDropper()(copy);
  }
}

BENCHMARK(RulesForcedOurs)->Name("RulesForced:rules21");
BENCHMARK(RulesForcedRef)->Name("RulesForced:ref");

}  // namespace rules_bench
}  // namespace
