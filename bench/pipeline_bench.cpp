// Commands through a chain of 5 peripherals, each carrying a graphics
// bundle of 10 settings: "ref" sends bundles equal to the last one (nothing
// to apply again), "changed" sends bundles whose every setting differs from
// the last. Counters: nanoseconds and allocations per command. A second
// group compares ProcessCommand of a command without state with a bare
// virtual dispatch to the handler.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "config/gstate.h"
#include "config/valattr.h"
#include "jobstream/jobcmd.h"
#include "config/command.h"
#include "config/periph.h"

#include "allocount.h"

namespace {
namespace pipeline_bench {

constexpr int kChain = 5;
constexpr int kSettings = 10;

// A node that takes every setting and command and does nothing with them.
struct Node : GPeripheral {
  uint32_t GetAlteredFeatures() override { return 0; }
  uint16_t HandleValueAttribute(GValueAttribute*) override {
    ++applied;
    return 0;
  }
  uint64_t applied = 0;
};

GCommand* CommandWithBundle(int16_t base) {
  auto* bundle = new GState(GPeripheral::kGraphicsBundleKey);
  for (int k = 0; k < kSettings; ++k) {
    bundle->Add(new GValueAttribute(static_cast<int16_t>(base + k), static_cast<uint32_t>(100 + k)));
  }
  auto* command = new GNullCommand;
  command->AdoptState(bundle);
  return command;
}

void Report(benchmark::State& state, uint64_t allocations) {
  const double commands = static_cast<double>(state.iterations());
  state.counters["ns/command"] =
      benchmark::Counter(commands, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/command"] = static_cast<double>(allocations) / commands;
}

// Two commands in turn: with equal bundles (changed false) or bundles that
// differ in every setting (changed true). Distinct objects either way, so
// that the merge compares settings rather than finding the same ones.
void RunChain(benchmark::State& state, bool changed) {
  Node nodes[kChain];
  GCommandRef commands[2] = {GCommandRef(CommandWithBundle(1)),
                             GCommandRef(CommandWithBundle(changed ? 50 : 1))};
  // Warm up: the nodes' graphics bundles exist and hold the settings.
  for (GCommandRef& c : commands) {
    for (Node& n : nodes) n.ProcessCommand(c.Get());
  }
  const uint64_t before = zkbench::g_allocations.load(std::memory_order_relaxed);
  int turn = 0;
  for (auto _ : state) {
    GCommand* command = commands[turn].Get();
    for (Node& n : nodes) command = n.ProcessCommand(command);
    benchmark::DoNotOptimize(command);
    turn ^= 1;
  }
  Report(state, zkbench::g_allocations.load(std::memory_order_relaxed) - before);
  uint64_t applied = 0;
  for (Node& n : nodes) applied += n.applied;
  state.counters["applied/command"] = static_cast<double>(applied) / static_cast<double>(state.iterations() + 2);
}

void BM_ChainUnchanged(benchmark::State& state) { RunChain(state, false); }
void BM_ChainChanged(benchmark::State& state) { RunChain(state, true); }

BENCHMARK(BM_ChainUnchanged)->Name("Chain5x10:ref/10");
BENCHMARK(BM_ChainChanged)->Name("Chain5x10:changed/10");

// A command without state: ProcessCommand against the handler alone.
void BM_DispatchBare(benchmark::State& state) {
  Node nodes[kChain];
  GCommandRef command(new GJobAbort);
  const uint64_t before = zkbench::g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    uint16_t code = 0;
    for (Node& n : nodes) code |= command->DispatchTo(&n);
    benchmark::DoNotOptimize(code);
  }
  Report(state, zkbench::g_allocations.load(std::memory_order_relaxed) - before);
}

void BM_DispatchProcess(benchmark::State& state) {
  Node nodes[kChain];
  GCommandRef command(new GJobAbort);
  const uint64_t before = zkbench::g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    GCommand* c = command.Get();
    for (Node& n : nodes) c = n.ProcessCommand(c);
    benchmark::DoNotOptimize(c);
  }
  Report(state, zkbench::g_allocations.load(std::memory_order_relaxed) - before);
}

BENCHMARK(BM_DispatchBare)->Name("Dispatch5:ref");
BENCHMARK(BM_DispatchProcess)->Name("Dispatch5:ours");

}  // namespace pipeline_bench
}  // namespace
