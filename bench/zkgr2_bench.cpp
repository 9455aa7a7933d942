// The test page through the kernel-mode rendering library libZKGR2.so over
// the kernel-mode engine ("zkgr2page:km/<mode>") against the same page
// through libZKGR3.so ("zkgr2page:ref/<mode>"), at 300 dpi in each graphics
// mode; each iteration is a one-page document.
// Same work per page (same job bytes, profiles within 3 %); the one run second reads 2-5 % faster.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/store.h"
#include "refstore.h"
#include "tools/zkprint/testpage.h"

namespace {
namespace zkgr2_bench {

using zkbench::DevMode;
using zkbench::ReferenceStore;

void Page(benchmark::State& state, bool kernel) {
  ReferenceStore& store = ReferenceStore::Get();
  const auto mode = static_cast<int16_t>(state.range(0));
  zkeng::Host host;
  if (kernel) host.SetDeviceBinder(&zkkernel::BindDevice);
  const std::vector<uint8_t> devmode = store.Ok() ? DevMode(store.Printer(), mode, 300) : std::vector<uint8_t>();
  zkeng::DeviceSpec device;
  device.printer = store.Printer();
  device.deviceName = ReferenceStore::kPrinter;
  device.logicalAddress = ReferenceStore::kPort;
  device.devmode = devmode;
  std::string library = zkbench::RenderingLibraryPath();
  if (kernel) library.replace(library.size() - std::string("libZKGR3.so").size(), std::string::npos, "libZKGR2.so");
  if (devmode.empty() || !host.Load(library) || !host.Enable(device)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  std::error_code ec;
  for (auto _ : state) {
    if (!host.StartDoc(u"bench") || !host.StartPage() || !DrawTestPage(host) || !host.EndPage() || !host.EndDoc()) {
      state.SkipWithError(host.Failure().c_str());
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(zkspool::JobFilePath(host.JobId()), ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

void UserMode(benchmark::State& state) { Page(state, false); }
void KernelMode(benchmark::State& state) { Page(state, true); }

BENCHMARK(UserMode)->Name("zkgr2page:ref")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(KernelMode)->Name("zkgr2page:km")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace zkgr2_bench
}  // namespace
