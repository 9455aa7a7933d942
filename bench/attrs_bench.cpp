// Settings state merge: a 10-attribute state folded into a 50-child state,
// then the pending settings applied to a peripheral and cleared, as the
// pipeline does for every command. The reference does the same work on a
// std::map from key to (value, pending).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>

#include "config/gstate.h"
#include "config/valattr.h"
#include "config/periph.h"

namespace {
namespace attrs_bench {

constexpr int kTarget = 50;
constexpr int kIncoming = 10;

struct NullPeripheral : GPeripheral {
  uint32_t GetAlteredFeatures() override { return 0; }
};

// Two incoming states with different values, used in turn, so that every
// merge replaces its settings.
struct Ours {
  GState target{243};
  GState incoming[2] = {GState(243), GState(243)};
  NullPeripheral peripheral;
  int turn = 0;

  Ours() {
    for (int k = 0; k < kTarget; ++k) target.Add(new GValueAttribute(0, static_cast<uint32_t>(k)));
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < kIncoming; ++k) {
        // Spread over the target's keys: 0, 5, 10, ...
        incoming[i].Add(new GValueAttribute(static_cast<int16_t>(i + 1),
                                            static_cast<uint32_t>(k * (kTarget / kIncoming))));
      }
    }
    target.ClearAllPending();
  }
  uint16_t Step(bool apply) {
    target.MergeFrom(&incoming[turn]);
    turn ^= 1;
    if (!apply) return 0;
    const uint16_t code = target.ApplyTo(&peripheral);
    target.ClearAllPending();
    return code;
  }
};

struct Setting {
  int16_t value;
  int32_t pending;
};

// The same work on a map: look each incoming setting up, replace and mark
// it when it differs, then send the pending ones and clear the flags.
struct Ref {
  std::map<uint32_t, Setting> target;
  std::map<uint32_t, Setting> incoming[2];
  int turn = 0;
  uint32_t sent = 0;

  Ref() {
    for (int k = 0; k < kTarget; ++k) target[static_cast<uint32_t>(k)] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < kIncoming; ++k) {
        incoming[i][static_cast<uint32_t>(k * (kTarget / kIncoming))] = {
            static_cast<int16_t>(i + 1), 1};
      }
    }
  }
  uint16_t Step(bool apply) {
    for (const auto& [key, setting] : incoming[turn]) {
      auto it = target.find(key);
      if (it == target.end()) {
        target.emplace(key, Setting{setting.value, 1});
      } else if (it->second.value != setting.value) {
        it->second = {setting.value, 1};
      }
    }
    turn ^= 1;
    if (!apply) return 0;
    for (auto& [key, setting] : target) {
      if (setting.pending) {
        benchmark::DoNotOptimize(sent += setting.value);
        setting.pending = 0;
      }
    }
    return 0;
  }
};

template <class Impl>
void Run(benchmark::State& state, bool apply) {
  Impl impl;
  for (auto _ : state) benchmark::DoNotOptimize(impl.Step(apply));
}

void MergeOurs(benchmark::State& s) { Run<Ours>(s, false); }
void MergeRef(benchmark::State& s) { Run<Ref>(s, false); }
void MergeApplyOurs(benchmark::State& s) { Run<Ours>(s, true); }
void MergeApplyRef(benchmark::State& s) { Run<Ref>(s, true); }

BENCHMARK(MergeOurs)->Name("StateMerge:ours/10x50");
BENCHMARK(MergeRef)->Name("StateMerge:ref/10x50");
BENCHMARK(MergeApplyOurs)->Name("StateMergeApply:ours/10x50");
BENCHMARK(MergeApplyRef)->Name("StateMergeApply:ref/10x50");

}  // namespace attrs_bench
}  // namespace
