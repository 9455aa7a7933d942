// The device mode of the reference printer.
//   DevModeCodec: the default device mode's stream decoded and the tree
//     encoded again (ours) against a plain copy of the same 1172 bytes (ref);
//     the counter "stored" is the compressed size of the default settings,
//     "room" the 902 bytes the device mode has for them.
//   UseDevMode: the same device mode handed in again, the fast path (ref),
//     against a device mode whose copies change each time (ours), which
//     makes a new device-mode object and merges into it.
// Its program keeps freed memory in the process (keepmem.cpp).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "model/devdump.h"
#include "persist/pobject.h"
#include "services/devmode.h"

namespace {
namespace devmode_bench {

using namespace zkdm;

zkmodel::ReferenceServices& Services() {
  static auto* services = new zkmodel::ReferenceServices;
  return *services;
}

void DevModeCodecOurs(benchmark::State& state) {
  GDriverServicesNT& services = Services();
  services.UseDevMode(nullptr);
  GPrinterSettings* settings = services.GetPrinterSettings();
  std::vector<uint8_t> dm(kTotalSize);
  settings->CopyTo(dm.data());
  uint16_t stored = 0;
  for (auto _ : state) {
    MPersistentObject* tree = settings->DecodeSettings(dm.data(), 0);
    if (!tree) {
      state.SkipWithError("decode failed");
      break;
    }
    stored = settings->EncodeSettings(dm.data(), tree);
    MPersistentObject::DeleteIfUnheld(tree);
    Put16(dm.data(), kDataLength, stored);
    if (stored == 0) {
      state.SkipWithError("encode failed");
      break;
    }
  }
  state.counters["stored"] = stored;
  state.counters["room"] = kStreamCapacity;
}

void DevModeCodecRef(benchmark::State& state) {
  std::vector<uint8_t> from(kTotalSize, 1), to(kTotalSize);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kTotalSize);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void UseDevModeOurs(benchmark::State& state) {
  GDriverServicesNT& services = Services();
  services.UseDevMode(nullptr);
  std::vector<uint8_t> dm(kTotalSize);
  services.GetPrinterSettings()->CopyTo(dm.data());
  Put32(dm.data(), kFields, Get32(dm.data(), kFields) | DM_COPIES);
  int16_t copies = 1;
  for (auto _ : state) {
    copies = static_cast<int16_t>(copies % 99 + 1);
    Put16(dm.data(), kCopies, static_cast<uint16_t>(copies));
    if (services.UseDevMode(dm.data()) != 1) {
      state.SkipWithError("merge failed");
      break;
    }
  }
}

void UseDevModeRef(benchmark::State& state) {
  GDriverServicesNT& services = Services();
  services.UseDevMode(nullptr);
  std::vector<uint8_t> dm(kTotalSize);
  services.GetPrinterSettings()->CopyTo(dm.data());
  services.UseDevMode(dm.data());
  services.GetPrinterSettings()->CopyTo(dm.data());
  for (auto _ : state) benchmark::DoNotOptimize(services.UseDevMode(dm.data()));
}

BENCHMARK(DevModeCodecOurs)->Name("DevModeCodec:ours");
BENCHMARK(DevModeCodecRef)->Name("DevModeCodec:ref");
BENCHMARK(UseDevModeOurs)->Name("UseDevMode:ours");
BENCHMARK(UseDevModeRef)->Name("UseDevMode:ref");

}  // namespace devmode_bench
}  // namespace
