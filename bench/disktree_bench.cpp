// The spool directory (16-byte text keys, half order 10, 10 cached nodes)
// against std::map kept in memory ("ref"): adding N keys in random order to
// a new spool file, and looking all of them up. The add benchmark also
// reports the file writes per added entry.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rw/disktree.h"

namespace {
namespace disktree_bench {

// Distinct keys in a scattered order: i times an odd number prime to 5 is a
// permutation of the numbers below 10^8.
const std::vector<std::string>& Keys(size_t n) {
  // One list per n, built on the first request and shared by both variants, so they work on the
  // same keys. A std::map keeps its elements in place, so a returned reference stays valid when
  // another size is added.
  static std::map<size_t, std::vector<std::string>> cache;
  std::vector<std::string>& keys = cache[n];
  if (keys.empty()) {
    for (size_t i = 0; i < n; ++i) {
      char text[24];
      // For i = 1 the remainder is 54435761, giving "rec54435761"; i = 2 gives "rec08871522". With
      // zero padding each key has 11 characters, which fits the 16-byte key.
      std::snprintf(text, sizeof text, "rec%08u",
                    static_cast<unsigned>(i * 2654435761ull % 100000000ull));
      keys.push_back(text);
    }
  }
  return keys;
}

class TempSpool {
 public:
  TempSpool() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zkbench-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself, so the name is copied only after it
    // succeeds. On failure dir_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data())) dir_ = pattern;
  }
  ~TempSpool() {
    // The error_code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string Fresh() {
    const std::string path = dir_ + "/spool";
    // The path is the same on each call, so the last round's file must go or the next tree would
    // open on its entries.
    std::remove(path.c_str());
    return path;
  }

 private:
  std::string dir_;
};

// file must stay declared before tree: the tree is built with its address, and members are
// destroyed in reverse order, so the tree goes first.
struct Directory {
  explicit Directory(const std::string& path)
      : file(path.c_str()), tree(&file, 10, false, 16, RWDiskBTree::kTextKeys) {}
  RWManagedFile file;
  RWDiskBTree tree;
};

void Add(benchmark::State& state, bool ours) {
  const auto& keys = Keys(static_cast<size_t>(state.range(0)));
  TempSpool temp;
  uint64_t writes = 0, added = 0;
  for (auto _ : state) {
    if (ours) {
      state.PauseTiming();
      auto dir = std::make_unique<Directory>(temp.Fresh());
      // Read after construction, so that writes made while setting up the new file are not counted
      // as cost of the adds.
      const uint64_t before = dir->file.WriteCount();
      state.ResumeTiming();
      for (size_t i = 0; i < keys.size(); ++i) {
        benchmark::DoNotOptimize(dir->tree.AddEntry(keys[i].c_str(), static_cast<int32_t>(i)));
      }
      // Read before the reset, which is still timed, as is the destruction of the map in the other
      // branch.
      writes += dir->file.WriteCount() - before;
      dir.reset();
    } else {
      std::map<std::string, int32_t> map;
      for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], static_cast<int32_t>(i));
      benchmark::DoNotOptimize(map.size());
    }
    added += keys.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(added));
  if (ours) state.counters["writes_per_add"] = static_cast<double>(writes) / added;
}

void Lookup(benchmark::State& state, bool ours) {
  const auto& keys = Keys(static_cast<size_t>(state.range(0)));
  TempSpool temp;
  std::unique_ptr<Directory> dir;
  std::map<std::string, int32_t> map;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (ours) {
      // Created at the first key, so the map variant makes no spool file.
      if (!dir) dir = std::make_unique<Directory>(temp.Fresh());
      dir->tree.AddEntry(keys[i].c_str(), static_cast<int32_t>(i));
    } else {
      map.emplace(keys[i], static_cast<int32_t>(i));
    }
  }
  // Lookups run in the reverse of the insertion order, and each key is present, so only hits are
  // measured.
  std::vector<std::string> order(keys.rbegin(), keys.rend());
  RWCString found;
  int32_t value = 0;
  for (auto _ : state) {
    for (const std::string& key : order) {
      if (ours) {
        benchmark::DoNotOptimize(dir->tree.LookupEntry(key.c_str(), found, value));
      } else {
        benchmark::DoNotOptimize(map.find(key));
      }
    }
  }
  // One iteration looks up the whole list: 5 iterations over 10000 keys count as 50000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(order.size()));
}

void DiskTreeAddOurs(benchmark::State& state) { Add(state, true); }
void DiskTreeAddRef(benchmark::State& state) { Add(state, false); }
void DiskTreeLookupOurs(benchmark::State& state) { Lookup(state, true); }
void DiskTreeLookupRef(benchmark::State& state) { Lookup(state, false); }

// Times are for a whole pass over N keys: 1 ms at 10000 is 100 ns per key.
BENCHMARK(DiskTreeAddOurs)
    ->Name("DiskTreeAdd:ours")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DiskTreeAddRef)
    ->Name("DiskTreeAdd:ref")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DiskTreeLookupOurs)
    ->Name("DiskTreeLookup:ours")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DiskTreeLookupRef)
    ->Name("DiskTreeLookup:ref")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace disktree_bench
}  // namespace
