// The device mode's settings path against the plain copy of the same tree.
//   SettingsRoundTrip: a job settings tree of about n settings written in
//     the short form into a 4096-byte block, deflated into the 902 bytes the
//     device mode keeps, inflated, read and merged into the defaults (ours);
//     against a DeepCopy of the same tree (ref).
// Its program keeps freed memory in the process (keepmem.cpp).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "config/attrcomp.h"
#include "config/cfgcodec.h"
#include "config/cfgdefs.h"
#include "config/enumattr.h"
#include "config/gstate.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/memstream.h"
#include "persist/pstreams.h"
#include "persist/zlibcodec.h"

namespace {
namespace cfgcodec_bench {

constexpr size_t kSettingsBlock = 4096;
constexpr size_t kStoredRoom = 902;

// Groups of 25 settings, most of them yes/no or small choices, as a job's
// settings are: every fifth a larger number, every tenth a text, a range and
// a choice list per group.
GAttributeComposite* MakeSettings(int settings) {
  auto* job = new GAttributeComposite(360);
  uint32_t key = 1000;
  for (int g = 0; g * 25 < settings; ++g) {
    auto* group = new GState(400 + g);
    for (int i = 0; i < 22; ++i, ++key) {
      if (i % 10 == 9) {
        group->Add(new GStringAttribute("Setting", key));
      } else {
        group->Add(new GValueAttribute(static_cast<int16_t>(i % 5 == 4 ? 600 : i % 3), key));
      }
    }
    group->Add(new GRangeAttribute(1, 999, 1, 100, key++));
    auto* choice = new GEnumAttribute(key++);
    for (int16_t o = 1; o <= 4; ++o) choice->Add(new GValueAttribute(o, key + o));
    key += 8;
    group->Add(choice);
    job->Add(group);
  }
  return job;
}

class Defaults : public GCodecDefaults {
 public:
  explicit Defaults(int settings) : settings_(MakeSettings(settings)) {}
  MPersistentObject* CreateDefaultSettings() override { return settings_->DeepCopy(); }
  MPersistentObject* GetPrinterConfiguration() override { return nullptr; }
  MPersistentObject* Settings() const { return settings_.Get(); }

 private:
  GCountedPtr settings_;
};

void SettingsRoundTripOurs(benchmark::State& state) {
  Defaults defaults(static_cast<int>(state.range(0)));
  GConfigurationStreamCodec codec;
  std::vector<char> block(kSettingsBlock), stored(kStoredRoom), back(kSettingsBlock);
  size_t written = 0, packed = 0;
  for (auto _ : state) {
    GPersistentOutputStream out(block.data(), block.size(), kBinaryStreamFormat);
    if (codec.Write(defaults.Settings(), *out.Stream(), out, GConfigurationStreamCodec::kShortForm) != 1) {
      state.SkipWithError("write failed");
      break;
    }
    written = static_cast<size_t>(out.Position());

    GZlibCodec zlib;
    GMemoryInStream raw(block.data(), written);
    GMemoryOutStream deflated(stored.data(), stored.size());
    if (zlib.Compress(raw, deflated) != 1) {
      state.SkipWithError("does not fit the device mode");
      break;
    }
    packed = static_cast<size_t>(deflated.tellp());
    GMemoryInStream kept(stored.data(), packed);
    GMemoryOutStream inflated(back.data(), back.size());
    zlib.Decompress(kept, inflated);

    GPersistentInputStream in(back.data(), static_cast<size_t>(inflated.tellp()), kBinaryStreamFormat);
    std::unique_ptr<MPersistentObject> tree(
        codec.Read(*in.Stream(), in, &defaults, GConfigurationStreamCodec::kShortForm));
    if (!tree) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(tree.get());
  }
  state.counters["nodes"] = static_cast<double>(defaults.Settings()->GetNodeCount());
  state.counters["stream"] = static_cast<double>(written);
  state.counters["stored"] = static_cast<double>(packed);
}

void SettingsRoundTripRef(benchmark::State& state) {
  Defaults defaults(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<MPersistentObject> tree(defaults.Settings()->DeepCopy());
    benchmark::DoNotOptimize(tree.get());
  }
  state.counters["nodes"] = static_cast<double>(defaults.Settings()->GetNodeCount());
}

BENCHMARK(SettingsRoundTripOurs)->Name("SettingsRoundTrip:ours")->Arg(100)->Arg(200);
BENCHMARK(SettingsRoundTripRef)->Name("SettingsRoundTrip:ref")->Arg(100)->Arg(200);

}  // namespace cfgcodec_bench
}  // namespace
