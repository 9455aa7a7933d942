// The user-interface session over the reference model's default settings.
// SettingWrite: a value set through the accessor, with its change record,
// against the plain replace of the attribute that the write ends in.
// RuleEvaluation: a forced evaluation of 21 rules that each read five
// values, against the same 105 reads made in a loop.
#include <benchmark/benchmark.h>

#include <memory>

#include "config/periph.h"
#include "config/valattr.h"
#include "model/refmodel.h"
#include "pages/rule.h"
#include "pages/uisessn.h"
#include "pages/uisite.h"
#include "persist/pcomposite.h"
#include "services/drvsrvcs.h"
#include "uisheet.h"

namespace {
namespace session_bench {

using Services = zkbench::RefServices;
using Site = zkbench::RefSite;

struct Sheet {
  Services services;
  Site site{&services};
  GUISession session{&site};
};

// Copies (291), a top-level setting of the job settings.
constexpr uint32_t kKey = 291;

void SettingWriteOurs(benchmark::State& state) {
  Sheet sheet;
  GSettingsAccessor view = sheet.session.GetSettingsAccessor();
  int16_t value = 1;
  int n = 0;
  for (auto _ : state) {
    // Each user action starts with empty records.
    if (n++ % 64 == 0) {
      sheet.session.EndChange();
      sheet.session.BeginChange(nullptr);
    }
    value = static_cast<int16_t>(3 - value);
    benchmark::DoNotOptimize(view.SetValue(kKey, value));
  }
}

void SettingWriteRef(benchmark::State& state) {
  Sheet sheet;
  MPersistentObject* settings = sheet.site.GetDocumentSettings();
  int16_t value = 1;
  for (auto _ : state) {
    value = static_cast<int16_t>(3 - value);
    GValueAttribute replacement(value, kKey);
    benchmark::DoNotOptimize(settings->ReplaceByKey(kKey, &replacement));
  }
}

// Five settings spread over the tree: top level, a state and the device
// settings group.
constexpr uint32_t kRead[5] = {253, 265, 323, 307, 279};
constexpr int kRules = 21;

class Reader : public GConflictRule {
 public:
  using GConflictRule::GConflictRule;
  void Evaluate(const GKeyList&, int32_t) override {
    GSettingsAccessor view = session_->GetSettingsAccessor();
    for (uint32_t key : kRead) {
      int16_t v = 0;
      view.GetValue(key, v);
      sum += v;
    }
  }
  int64_t sum = 0;
};

void RuleEvaluationOurs(benchmark::State& state) {
  Sheet sheet;
  for (int i = 0; i < kRules; ++i) sheet.session.AddRule(new Reader(&sheet.session));
  for (auto _ : state) sheet.session.EvaluateRules(1);
}

void RuleEvaluationRef(benchmark::State& state) {
  Sheet sheet;
  int64_t sum = 0;
  for (auto _ : state) {
    GSettingsAccessor view = sheet.session.GetSettingsAccessor();
    for (int i = 0; i < kRules; ++i) {
      for (uint32_t key : kRead) {
        int16_t v = 0;
        view.GetValue(key, v);
        sum += v;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(SettingWriteOurs)->Name("SettingWrite:recorded");
BENCHMARK(SettingWriteRef)->Name("SettingWrite:ref");
BENCHMARK(RuleEvaluationOurs)->Name("RuleEvaluation:forced/21x5");
BENCHMARK(RuleEvaluationRef)->Name("RuleEvaluation:ref/21x5");

}  // namespace session_bench
}  // namespace
