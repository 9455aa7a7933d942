// The device font cache and the engine font registry: the tables' keys,
// references and misses, moving a cache into another, one engine font
// dropped from every device that holds it, a device reset, and two devices
// printing while a third thread destroys the engine fonts.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "jobstream/brush.h"
#include "jobstream/fontcach.h"
#include "jobstream/pen.h"
#include "persist/pobject.h"
#include "platform/engine/engfont.h"
#include "winnt/ntfntmtr.h"
#include "winnt/rdevice.h"
#include "winnt/rdfntcch.h"
#include "winnt/txtfntrc.h"

namespace {
namespace fontcache_test {

// A cached object that counts the live ones.
class Held : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(Held)

 public:
  static constexpr RWClassID kClassId = 0x7E92;  // 0x7E90 is the fuzz harness's image font
  static inline std::atomic<int> live{0};
  explicit Held(int v = 0) : value(v) { ++live; }
  Held(const Held& other) : MPersistentObject(other), value(other.value) { ++live; }
  ~Held() override { --live; }
  bool IsKindOf(RWClassID id) const override { return id == kClassId || MPersistentObject::IsKindOf(id); }
  int value;
};

RW_DEFINE_COLLECTABLE(Held, Held::kClassId, "ZkCachedHeld")

int ValueOf(MPersistentObject* object) { return object ? static_cast<Held*>(object)->value : -1; }

// The key of an engine font by its unique number.
uint64_t Key(uint64_t uniq) { return uniq << 5; }

TEST(FontCache, TablesKeepOneReferenceAndMissesLeaveNothing) {
  const int before = Held::live;
  {
    GFontCache cache(nullptr);
    // A key put twice keeps the second object; the first goes with the
    // cache's reference unless someone else holds it.
    cache.Put(GFontCache::kFirst, 40, new Held(1));
    cache.Put(GFontCache::kFirst, 40, new Held(2));
    EXPECT_EQ(Held::live, before + 1);
    EXPECT_EQ(ValueOf(cache.Find(GFontCache::kFirst, 40)), 2);
    auto* shared = new Held(3);
    shared->IncrementReference();
    cache.Put(GFontCache::kFirst, 40, shared);
    cache.Put(GFontCache::kFirst, 40, new Held(4));
    EXPECT_EQ(shared->GetReferenceCount(), 0) << "only the outside hold is left";
    MPersistentObject::Release(shared);
    EXPECT_EQ(Held::live, before + 1);

    // Keys 8 apart, the slots of one engine font (keys that differ in their
    // low bits) and engine fonts whose numbers differ only above bit 26 (the
    // same 32-bit key once shifted) each keep their own entry.
    const uint64_t keys[] = {Key(7),     Key(7) + 8, Key(7) + 16, Key(7) + 1, Key(7) + 2,
                             Key(7) + 7, Key(8),     Key(7 + (uint64_t{1} << 27)), Key(7 + (uint64_t{1} << 31))};
    int value = 100;
    for (uint64_t k : keys) cache.Put(GFontCache::kThird, k, new Held(value++));
    value = 100;
    for (uint64_t k : keys) EXPECT_EQ(ValueOf(cache.Find(GFontCache::kThird, k)), value++) << k;
    EXPECT_EQ(cache.GetCount(GFontCache::kThird), std::size(keys));

    // A miss answers null and leaves no entry behind.
    const uint32_t count = cache.GetCount(GFontCache::kText);
    EXPECT_EQ(cache.GetFontCopy(Key(9), 3), nullptr);
    EXPECT_EQ(cache.GetCopy(GFontCache::kFirst, 999), nullptr);
    EXPECT_EQ(cache.Find(GFontCache::kThird, 999), nullptr);
    EXPECT_FALSE(cache.ContainsFont(Key(9), 3));
    EXPECT_FALSE(cache.Contains(GFontCache::kFirst, 999));
    EXPECT_FALSE(cache.Contains(GFontCache::kThird, 999));
    EXPECT_EQ(cache.GetCount(GFontCache::kText), count);
    EXPECT_EQ(cache.GetCount(GFontCache::kFirst), 1u);

    // A copy is the caller's; a taken object carries the cache's reference.
    MPersistentObject* copy = cache.GetCopy(GFontCache::kThird, Key(8));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, cache.Find(GFontCache::kThird, Key(8)));
    EXPECT_EQ(ValueOf(copy), ValueOf(cache.Find(GFontCache::kThird, Key(8))));
    delete copy;
    MPersistentObject* taken = cache.Take(GFontCache::kThird, Key(8));
    ASSERT_TRUE(taken);
    EXPECT_FALSE(cache.Contains(GFontCache::kThird, Key(8)));
    EXPECT_EQ(cache.Take(GFontCache::kThird, Key(8)), nullptr);
    MPersistentObject::Release(taken);
    EXPECT_TRUE(cache.Remove(GFontCache::kThird, Key(7)));
    EXPECT_FALSE(cache.Remove(GFontCache::kThird, Key(7)));

    // The generation counter.
    EXPECT_EQ(cache.GetGeneration(), 1);
    cache.NextGeneration();
    cache.NextGeneration();
    EXPECT_EQ(cache.GetGeneration(), 3);
    cache.ResetGeneration();
    EXPECT_EQ(cache.GetGeneration(), 1);
    std::unique_ptr<GBrush> brush(GFontCache::MakeNoBrush());
    std::unique_ptr<GPen> pen(GFontCache::MakeNoPen());
    EXPECT_TRUE(brush->IsKindOf(GNoBrush::kClassId));
    EXPECT_TRUE(pen->IsKindOf(GNoPen::kClassId));
  }
  EXPECT_EQ(Held::live, before) << "the cache lets everything go";
}

// The table keeps the slots of one engine font together and moves entries
// back as others leave: a long run of puts, replacements, takes and
// removals over many engine fonts and stray keys answers as a plain map
// does at every step, and visits exactly what it holds.
TEST(FontCache, TableAnswersAsAMapThroughAGrowingAndShrinkingJob) {
  const int before = Held::live;
  {
    GFontTable table;
    std::map<uint64_t, int> model;
    std::mt19937 random(11);
    std::vector<uint64_t> keys;
    for (uint64_t f = 1; f <= 300; ++f) {
      for (int32_t s = 0; s < GFontCache::kSlots; ++s) keys.push_back(Key(f * 37) + static_cast<uint64_t>(s));
    }
    for (uint64_t k : {uint64_t{0}, uint64_t{31}, uint64_t{32}, ~uint64_t{0}, uint64_t{1} << 63}) keys.push_back(k);
    int value = 0;
    for (int step = 0; step < 40000; ++step) {
      const uint64_t key = keys[random() % keys.size()];
      // Puts outweigh removals for the first half, then the table empties.
      const uint32_t roll = random() % 10;
      if (roll < (step < 20000 ? 6u : 2u)) {
        table.Put(key, new Held(++value));
        model[key] = value;
      } else if (roll < 8) {
        MPersistentObject* taken = table.Take(key);
        EXPECT_EQ(ValueOf(taken), model.count(key) ? model[key] : -1) << key;
        if (taken) MPersistentObject::Release(taken);
        model.erase(key);
      } else {
        EXPECT_EQ(table.Remove(key), model.erase(key) == 1) << key;
      }
      const uint64_t probe = keys[random() % keys.size()];
      EXPECT_EQ(ValueOf(table.Find(probe)), model.count(probe) ? model[probe] : -1) << probe;
      ASSERT_EQ(table.GetCount(), model.size());
      if (step % 5000 == 0 || step == 39999) {
        std::map<uint64_t, int> visited;
        table.ForEach([&](uint64_t k, MPersistentObject* object) { visited[k] = ValueOf(object); });
        EXPECT_EQ(visited, model);
      }
    }
    EXPECT_EQ(Held::live, before + static_cast<int>(model.size()));
  }
  EXPECT_EQ(Held::live, before);
}

TEST(FontCache, MoveIntoCopiesTwoTablesAndMovesTheText) {
  const int before = Held::live;
  GFontCache from(nullptr), to(nullptr);
  from.Put(GFontCache::kFirst, 1, new Held(1));
  from.Put(GFontCache::kThird, 2, new Held(2));
  from.PutFont(Key(5), 3, new Held(3));
  from.PutFont(Key(5), 16, new Held(4));
  from.MoveInto(to);
  for (auto t : {GFontCache::kFirst, GFontCache::kText, GFontCache::kThird}) EXPECT_EQ(from.GetCount(t), 0u);
  EXPECT_EQ(ValueOf(to.Find(GFontCache::kFirst, 1)), 1);
  EXPECT_EQ(ValueOf(to.Find(GFontCache::kThird, 2)), 2);
  EXPECT_TRUE(to.ContainsFont(Key(5), 3));
  EXPECT_TRUE(to.ContainsFont(Key(5), 16));
  EXPECT_EQ(Held::live, before + 4) << "moved, not copied";
  to.Clear();
  EXPECT_EQ(Held::live, before);
}

// Two devices' caches over one registry of their own.
struct Devices {
  GEngineFontRegistry registry;
  GRenderFontCache a{nullptr, &registry}, b{nullptr, &registry};
};

TEST(EngineFontRegistry, OneDestroyedFontLeavesEveryDevice) {
  const int before = Held::live;
  Devices d;
  EXPECT_FALSE(d.registry.IsRegistered(Key(3), 3, &d.a)) << "a key never registered";
  d.a.PutFont(Key(3), 3, new Held(1));
  d.a.PutFont(Key(3), 16, new Held(2));
  d.b.PutFont(Key(3), 3, new Held(3));
  d.b.PutFont(Key(3), 16, new Held(4));
  d.b.PutFont(Key(4), 16, new Held(5));
  EXPECT_TRUE(d.registry.IsRegistered(Key(3), 16, &d.a));
  EXPECT_FALSE(d.registry.IsRegistered(Key(3), 4, &d.a));
  EXPECT_EQ(d.registry.GetKeyCount(), 2u);

  d.registry.ForgetFont(Key(3));
  for (GRenderFontCache* c : {&d.a, &d.b}) {
    for (int32_t slot : {3, 16}) {
      EXPECT_FALSE(c->ContainsFont(Key(3), slot)) << slot;
      EXPECT_EQ(c->GetFontCopy(Key(3), slot), nullptr) << slot;
      EXPECT_FALSE(d.registry.IsRegistered(Key(3), slot, c)) << slot;
    }
  }
  EXPECT_EQ(Held::live, before + 1) << "the other font stays";
  EXPECT_TRUE(d.b.ContainsFont(Key(4), 16));
  EXPECT_EQ(d.registry.GetKeyCount(), 1u);

  // Unregistering answers whether the device had a record of the key.
  d.a.PutFont(Key(6), 0, new Held(6));
  MPersistentObject* copy = d.a.GetFontCopy(Key(6), 0);
  EXPECT_EQ(ValueOf(copy), 6);
  delete copy;
  EXPECT_TRUE(d.registry.Unregister(Key(6), 0, &d.a));
  EXPECT_FALSE(d.registry.Unregister(Key(6), 0, &d.b)) << "b has no record of the key";
  // Taking and removing unregister.
  d.a.PutFont(Key(6), 1, new Held(7));
  MPersistentObject* taken = d.a.TakeFont(Key(6), 1);
  EXPECT_FALSE(d.registry.IsRegistered(Key(6), 1, &d.a));
  MPersistentObject::Release(taken);
  d.a.PutFont(Key(6), 2, new Held(8));
  EXPECT_TRUE(d.a.RemoveFont(Key(6), 2));
  EXPECT_FALSE(d.registry.IsRegistered(Key(6), 2, &d.a));
}

TEST(EngineFontRegistry, DrvDestroyFontDropsTheFontFromEveryDevice) {
  const int before = Held::live;
  zkeng::FontSpec spec;
  spec.family = u"DejaVu Sans";
  spec.emHeight = 30;
  auto font = zkeng::Font::Realise(spec, SIZEL{300, 300}, nullptr);
  ASSERT_TRUE(font);
  FONTOBJ* fo = font->Object();
  ASSERT_TRUE(TextFontRecordOf(fo));
  const uint64_t key = GEngineFontRegistry::KeyOf(fo);
  EXPECT_EQ(key, uint64_t{fo->iUniq} << 5);
  {
    GRenderFontCache a(nullptr), b(nullptr);  // the process's registry
    for (GRenderFontCache* c : {&a, &b}) {
      c->PutFont(key, 3, new Held(3));
      c->PutFont(key, 16, new Held(16));
      c->PutFont(key + 32, 3, new Held(1));  // the next engine font
    }
    GRenderDevice::DestroyFont(fo);
    EXPECT_EQ(fo->pvConsumer, nullptr) << "the per-font record is freed";
    for (GRenderFontCache* c : {&a, &b}) {
      EXPECT_FALSE(c->ContainsFont(key, 3));
      EXPECT_FALSE(c->ContainsFont(key, 16));
      EXPECT_TRUE(c->ContainsFont(key + 32, 3));
    }
    EXPECT_EQ(Held::live, before + 2);
  }
  EXPECT_EQ(Held::live, before);
}

TEST(EngineFontRegistry, AResetDeviceHandsItsFontsOnAndIsForgotten) {
  const int before = Held::live;
  {
    Devices d;
    d.a.PutFont(Key(1), 3, new Held(1));
    d.a.PutFont(Key(1), 16, new Held(2));
    d.a.PutFont(Key(2), 0, new Held(3));
    d.b.PutFont(Key(1), 16, new Held(4));  // b has that one already
    std::vector<GEngineFontRegistry::Pair> missing;
    d.registry.CollectMissing(&d.a, &d.b, missing);
    EXPECT_EQ(missing.size(), 2u);
    d.a.MoveInto(d.b);
    EXPECT_EQ(d.a.GetCount(GFontCache::kText), 0u);
    EXPECT_TRUE(d.b.ContainsFont(Key(1), 3));
    EXPECT_TRUE(d.b.ContainsFont(Key(2), 0));
    EXPECT_TRUE(d.b.ContainsFont(Key(1), 16));
    MPersistentObject* kept = d.b.GetFontCopy(Key(1), 16);
    EXPECT_EQ(ValueOf(kept), 4) << "the font b had stays";
    delete kept;
    for (auto [key, slot] : {std::pair{Key(1), 3}, std::pair{Key(1), 16}, std::pair{Key(2), 0}}) {
      EXPECT_FALSE(d.registry.IsRegistered(key, slot, &d.a));
      EXPECT_TRUE(d.registry.IsRegistered(key, slot, &d.b));
    }
    missing.clear();
    d.registry.CollectMissing(&d.a, &d.b, missing);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(Held::live, before + 3);
    // A cleared or deleted cache is forgotten.
    d.b.Clear();
    EXPECT_FALSE(d.registry.IsRegistered(Key(1), 3, &d.b));
    EXPECT_EQ(Held::live, before);
    d.b.PutFont(Key(9), 1, new Held(9));
  }
  EXPECT_EQ(Held::live, before);
}

TEST(EngineFontRegistry, DevicesPrintOnTheirThreadsWhileFontsAreDestroyed) {
  const int before = Held::live;
  {
    Devices d;
    constexpr uint64_t kFonts = 16;
    constexpr int kRounds = 300;
    std::atomic<bool> stop{false};
    auto print = [&](GRenderFontCache* cache) {
      for (int round = 0; round < kRounds; ++round) {
        for (uint64_t f = 1; f <= kFonts; ++f) {
          const int32_t slot = static_cast<int32_t>((f + round) % 20);
          MPersistentObject* font = cache->GetFontCopy(Key(f), slot);
          if (!font) {
            cache->PutFont(Key(f), slot, new Held(static_cast<int>(f)));
            font = cache->GetFontCopy(Key(f), slot);
          }
          if (font && ValueOf(font) != static_cast<int>(f)) ADD_FAILURE() << "another font's object";
          delete font;
        }
      }
    };
    std::thread destroyer([&] {
      while (!stop) {
        for (uint64_t f = 1; f <= kFonts; ++f) d.registry.ForgetFont(Key(f));
        std::this_thread::yield();
      }
    });
    std::thread one(print, &d.a), two(print, &d.b);
    one.join();
    two.join();
    stop = true;
    destroyer.join();
  }
  EXPECT_EQ(Held::live, before) << "nothing leaks and nothing goes twice";
}

TEST(FontMetricsNT, AnswersNoMetrics) {
  GFontMetricsNT metrics;
  int16_t widths[4] = {7, 7, 7, 7};
  int16_t width = 7;
  EXPECT_EQ(metrics.GetCharWidthRange(0, 32, 35, widths), 0);
  EXPECT_EQ(metrics.GetCharWidth(0, 32, width), 0);
  EXPECT_EQ(metrics.QueryCellFirst(0, 10, 1, 2), 0);
  EXPECT_EQ(metrics.QueryCellSecond(0, 10, 1, 2), 0);
  for (RWClassID id : {868, 866, 751}) EXPECT_TRUE(metrics.IsKindOf(id)) << id;
  EXPECT_FALSE(metrics.IsKindOf(867));
}

}  // namespace fontcache_test
}  // namespace
