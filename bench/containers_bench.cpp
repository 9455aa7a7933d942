// Collections of collectables against the standard containers doing the same
// work: both call the items' virtual HashValue / Equals / Compare.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <unordered_set>
#include <vector>

#include "rw/btree.h"
#include "rw/hashtab.h"

namespace {
namespace containers_bench {

// An item whose three virtuals depend on value alone, so two separate objects with one value are
// equal in hashed and ordered collections alike. The casts are unchecked: other must be a Key.
class Key : public RWCollectable {
 public:
  explicit Key(int32_t v) : value(v) {}
  // The multiplier is odd, so distinct values keep distinct 32-bit hashes, and neighbours land far
  // apart: 1 gives 2654435761, 2 wraps to 1013904226.
  uint32_t HashValue() const override { return static_cast<uint32_t>(value) * 2654435761u; }
  bool Equals(const RWCollectable* other) const override {
    return static_cast<const Key*>(other)->value == value;
  }
  int Compare(const RWCollectable* other) const override {
    const int32_t w = static_cast<const Key*>(other)->value;
    // Compared rather than subtracted, since the difference of two int32_t values can overflow.
    return value < w ? -1 : (value == w ? 0 : 1);
  }
  int32_t value;
};

// Without these adaptors the standard containers would hash and order the pointers themselves, and
// a probe, being another object than the stored key, would not be found.
struct Hash {
  size_t operator()(const RWCollectable* k) const { return k->HashValue(); }
};
struct Eq {
  bool operator()(const RWCollectable* a, const RWCollectable* b) const { return a->Equals(b); }
};
struct Less {
  bool operator()(const RWCollectable* a, const RWCollectable* b) const {
    // Only a negative result means less, so equal keys are less in neither direction, as the
    // strict ordering of std::set requires.
    return a->Compare(b) < 0;
  }
};

// n keys in a shuffled order, and n other objects equal to them to look up.
struct Keys {
  explicit Keys(int n) {
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // The fixed seed repeats the same insert and lookup orders in each run.
    std::mt19937 random(7);
    std::shuffle(order.begin(), order.end(), random);
    for (int32_t v : order) stored.push_back(std::make_unique<Key>(v));
    // Shuffled again so that lookups do not follow the insertion order. The values are still 0 to
    // n - 1, so each probe has a match.
    std::shuffle(order.begin(), order.end(), random);
    for (int32_t v : order) probes.push_back(std::make_unique<Key>(v));
  }
  // The keys are owned here; the collections are given bare pointers, so this must outlive them.
  std::vector<std::unique_ptr<Key>> stored, probes;
};

// The static is built by the first call and later values of n are ignored, so the benchmarks must
// share one size, as they do with kN.
const Keys& SharedKeys(int n) {
  static Keys keys(n);
  return keys;
}

// Only the inserts are timed: making the empty table and freeing the full
// one are left out for both (freeing is timed by no benchmark here).
void SetInsertOurs(benchmark::State& state) {
  const Keys& keys = SharedKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto set = std::make_unique<RWSet>(static_cast<uint32_t>(state.range(0)));
    state.ResumeTiming();
    for (const auto& k : keys.stored) set->Add(k.get());
    benchmark::DoNotOptimize(set->Count());
    state.PauseTiming();
    set.reset();
    // The timer has to run again before the loop turns, because the next pass starts with
    // PauseTiming, which expects a running timer.
    state.ResumeTiming();
  }
}

void SetInsertRef(benchmark::State& state) {
  const Keys& keys = SharedKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto set = std::make_unique<std::unordered_set<RWCollectable*, Hash, Eq>>();
    // Buckets for n keys are made up front, so no rehash falls into the timed inserts.
    set->reserve(static_cast<size_t>(state.range(0)));
    state.ResumeTiming();
    for (const auto& k : keys.stored) set->insert(k.get());
    benchmark::DoNotOptimize(set->size());
    state.PauseTiming();
    set.reset();
    state.ResumeTiming();
  }
}

void SetFindOurs(benchmark::State& state) {
  const Keys& keys = SharedKeys(static_cast<int>(state.range(0)));
  RWSet set(static_cast<uint32_t>(state.range(0)));
  // Filling stays outside the timed loop. One iteration is then n lookups, each of them a hit;
  // misses are not measured.
  for (const auto& k : keys.stored) set.Add(k.get());
  for (auto _ : state) {
    for (const auto& k : keys.probes) benchmark::DoNotOptimize(set.Lookup(k.get()));
  }
}

void SetFindRef(benchmark::State& state) {
  const Keys& keys = SharedKeys(static_cast<int>(state.range(0)));
  std::unordered_set<RWCollectable*, Hash, Eq> set;
  set.reserve(static_cast<size_t>(state.range(0)));
  for (const auto& k : keys.stored) set.insert(k.get());
  for (auto _ : state) {
    for (const auto& k : keys.probes) benchmark::DoNotOptimize(set.find(k.get()));
  }
}

void BTreeInsertOurs(benchmark::State& state) {
  const Keys& keys = SharedKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Unlike in the set inserts, making the empty tree is timed, here and in the reference;
    // freeing it is not.
    auto tree = std::make_unique<RWBTree>();
    for (const auto& k : keys.stored) tree->Add(k.get());
    benchmark::DoNotOptimize(tree->Count());
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
}

void BTreeInsertRef(benchmark::State& state) {
  const Keys& keys = SharedKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto tree = std::make_unique<std::set<RWCollectable*, Less>>();
    for (const auto& k : keys.stored) tree->insert(k.get());
    benchmark::DoNotOptimize(tree->size());
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
}

void BTreeLookupOurs(benchmark::State& state) {
  const Keys& keys = SharedKeys(static_cast<int>(state.range(0)));
  RWBTree tree;
  for (const auto& k : keys.stored) tree.Add(k.get());
  for (auto _ : state) {
    for (const auto& k : keys.probes) benchmark::DoNotOptimize(tree.Lookup(k.get()));
  }
}

void BTreeLookupRef(benchmark::State& state) {
  const Keys& keys = SharedKeys(static_cast<int>(state.range(0)));
  // Filled from the same shuffled keys as the RWBTree, so both trees see the same insertion order
  // before the timed lookups.
  std::set<RWCollectable*, Less> tree;
  for (const auto& k : keys.stored) tree.insert(k.get());
  for (auto _ : state) {
    for (const auto& k : keys.probes) benchmark::DoNotOptimize(tree.find(k.get()));
  }
}

// One iteration handles this many keys, so 1 ms reported is 10 ns per key.
constexpr int kN = 100000;

BENCHMARK(SetInsertOurs)->Name("SetInsert:ours")->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK(SetInsertRef)->Name("SetInsert:ref")->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK(SetFindOurs)->Name("SetFind:ours")->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK(SetFindRef)->Name("SetFind:ref")->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK(BTreeInsertOurs)->Name("BTreeInsert:ours")->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK(BTreeInsertRef)->Name("BTreeInsert:ref")->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK(BTreeLookupOurs)->Name("BTreeLookup:ours")->Arg(kN)->Unit(benchmark::kMillisecond);
BENCHMARK(BTreeLookupRef)->Name("BTreeLookup:ref")->Arg(kN)->Unit(benchmark::kMillisecond);

}  // namespace containers_bench
}  // namespace
