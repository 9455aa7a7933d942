// Object-model hot paths against the standard library doing the same job.
//   FindByKey: a key search in a 10k-node tree, hit deep and late, against a
//              flat std::unordered_map lookup of the same key.
//   Append:    appending n counted children to a GCountedPtrVector, against a
//              std::vector of the same counted references; the time per
//              append (items/s) must stay flat from 10k to 100k.
// Its program keeps freed memory in the process (keepmem.cpp).
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "persist/countptr.h"
#include "persist/pcomposite.h"
#include "persist/pobject.h"

namespace {
namespace model_bench {

// 100 branches of 9 composites of 10 leaves, plus the root: 10001 nodes.
// Keys are numbered in pre-order, so the last key is the deepest node of
// the last branch.
struct Tree {
  GCountedPtr root;
  std::unordered_map<uint32_t, MPersistentObject*> flat;
  uint32_t last = 0;

  Tree() {
    uint32_t key = 1;
    auto* r = new MPersistentComposite(key++);
    root.Reset(r);
    for (int b = 0; b < 100; ++b) {
      auto* branch = new MPersistentComposite(key++);
      r->Add(branch);
      flat[branch->GetKey()] = branch;
      for (int g = 0; g < 9; ++g) {
        auto* group = new MPersistentComposite(key++);
        branch->Add(group);
        flat[group->GetKey()] = group;
        for (int l = 0; l < 10; ++l) {
          auto* leaf = new MPersistentObject(key++);
          group->Add(leaf);
          flat[leaf->GetKey()] = leaf;
        }
      }
    }
    last = key - 1;
  }
};

const Tree& SharedTree() {
  static const Tree tree;
  return tree;
}

void FindByKeyOurs(benchmark::State& state) {
  const Tree& t = SharedTree();
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.root->FindByKey(t.last));
  }
  state.counters["nodes"] = static_cast<double>(t.root->GetNodeCount());
}

void FindByKeyRef(benchmark::State& state) {
  const Tree& t = SharedTree();
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.flat.find(t.last)->second);
  }
}

void AppendOurs(benchmark::State& state) {
  const GCountedPtr child(new MPersistentObject(1));
  const auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    GCountedPtrVector v;
    for (uint32_t i = 0; i < n; ++i) v.Append(child);
    benchmark::DoNotOptimize(v.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void AppendRef(benchmark::State& state) {
  const GCountedPtr child(new MPersistentObject(1));
  const auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<GCountedPtr> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(child);
    benchmark::DoNotOptimize(v.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(FindByKeyOurs)->Name("FindByKey:ours/10000");
BENCHMARK(FindByKeyRef)->Name("FindByKey:ref/10000");
BENCHMARK(AppendOurs)->Name("Append:ours")->Arg(10000)->Arg(100000);
BENCHMARK(AppendRef)->Name("Append:ref")->Arg(10000)->Arg(100000);

}  // namespace model_bench
}  // namespace
