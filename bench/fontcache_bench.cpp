// The font cache's hit cost: a cached (engine font, slot) looked up through
// the device's cache with its registry check, as text output does for each
// string, for 10, 100 and 1,000 engine fonts of 20 slots each. The
// reference ("ref") is a std::unordered_map find that copies a
// std::shared_ptr under the same keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "winnt/ntfntmtr.h"
#include "winnt/rdfntcch.h"
#include "winnt/rdfont.h"

namespace {
namespace fontcache_bench {

constexpr int32_t kSlots = 20;

// Every (key, slot) of n engine fonts, in a fixed shuffled order.
std::vector<std::pair<uint64_t, int32_t>> Keys(int64_t n) {
  std::vector<std::pair<uint64_t, int32_t>> keys;
  for (int64_t f = 1; f <= n; ++f) {
    for (int32_t s = 0; s < kSlots; ++s) keys.emplace_back(static_cast<uint64_t>(f) << 5, s);
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  return keys;
}

void FontCacheHit_Map(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  std::unordered_map<uint64_t, std::shared_ptr<GBitmapFont>> map;
  for (const auto& [key, slot] : keys) map[key + static_cast<uint64_t>(slot)] = std::make_shared<GBitmapFont>();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [key, slot] = keys[i];
    i = i + 1 == keys.size() ? 0 : i + 1;
    auto it = map.find(key + static_cast<uint64_t>(slot));
    std::shared_ptr<GBitmapFont> copy = it == map.end() ? nullptr : it->second;
    benchmark::DoNotOptimize(copy.get());
  }
}

void FontCacheHit_Cache(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  GEngineFontRegistry registry;
  GRenderFontCache cache(nullptr, &registry);
  GFontDescription description;
  for (const auto& [key, slot] : keys) cache.PutFont(key, slot, new GBitmapFont(description, nullptr));
  size_t i = 0;
  for (auto _ : state) {
    const auto& [key, slot] = keys[i];
    i = i + 1 == keys.size() ? 0 : i + 1;
    MPersistentObject* copy = cache.GetFontCopy(key, slot);
    benchmark::DoNotOptimize(copy);
    delete copy;
  }
}

BENCHMARK(FontCacheHit_Map)->Name("FontCacheHit:ref")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(FontCacheHit_Cache)->Name("FontCacheHit:cache")->Arg(10)->Arg(100)->Arg(1000);

}  // namespace fontcache_bench
}  // namespace
