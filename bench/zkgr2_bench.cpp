// The test page through the kernel-mode rendering library libZKGR2.so over
// the kernel-mode engine ("zkgr2page:km/<mode>") against the same page
// through libZKGR3.so ("zkgr2page:ref/<mode>"), at 300 dpi in each graphics
// mode; each iteration is a one-page document.
// Same work per page (same job bytes, profiles within 3 %); the one run second reads 2-5 % faster.
// "zkgr2spool:km/<mode>" and "zkgr2spool:ref/<mode>": two pages a document
// printed last first, so that the reverse-order filter spools each page:
// kernel mode writes and reads them through the engine's mapped files,
// whose view grows 4096 bytes past each write that passes its end (each
// growth a remap), so large raster pages cost several times the user-mode
// ones there; vector pages little more.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/install.h"
#include "persist/pobject.h"
#include "platform/engine/enghost.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "services/devmode.h"
#include "refstore.h"
#include "tools/zkprint/testpage.h"

namespace {
namespace zkgr2_bench {

using zkbench::DevMode;
using zkbench::ReferenceStore;

// The device mode of the graphics mode with pages printed last first.
std::vector<uint8_t> ReverseOrder(HANDLE printer, int16_t mode) {
  std::vector<uint8_t> dm = DevMode(printer, mode, 300);
  zkmodel::SettingsSession session(printer);
  GPrinterSettings* settings = session.Settings();
  if (dm.empty() || !settings || !settings->MergeFrom(dm.data())) return {};
  MPersistentObject* tree = settings->GetSettings();
  MPersistentObject* document = tree ? tree->FindByKey(362) : nullptr;
  MPersistentObject* group = document && document->FindByKey(710) ? document : tree;
  if (!zkmodel::SetValue(group, 710, 1) || settings->Store(nullptr) != 1 || !settings->CopyTo(dm.data())) return {};
  return dm;
}

void Page(benchmark::State& state, bool kernel, int pages = 1) {
  ReferenceStore& store = ReferenceStore::Get();
  const auto mode = static_cast<int16_t>(state.range(0));
  zkeng::Host host;
  if (kernel) host.SetDeviceBinder(&zkkernel::BindDevice);
  const std::vector<uint8_t> devmode = !store.Ok()   ? std::vector<uint8_t>()
                                      : pages == 1 ? DevMode(store.Printer(), mode, 300)
                                                   : ReverseOrder(store.Printer(), mode);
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
    bool printed = host.StartDoc(u"bench");
    for (int page = 1; page <= pages && printed; ++page) printed = host.StartPage() && DrawTestPage(host, page) && host.EndPage();
    if (!printed || !host.EndDoc()) {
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

// Spooled pages go to a private folder both libraries name alike: a host
// path is also a kernel name below the engine's root "/".
void Spooled(benchmark::State& state, bool kernel) {
  const std::string folder = ReferenceStore::Get().Ok() ? zkspool::StoreDirectory() + "/benchspool" : std::string();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  std::u16string value = u"TempDirectoryLocation";
  std::u16string text = std::u16string(folder.begin(), folder.end()) + u'\0';
  SetPrinterDataW(ReferenceStore::Get().Printer(), value.data(), REG_SZ, reinterpret_cast<BYTE*>(text.data()),
                  static_cast<DWORD>(text.size() * 2));
  Page(state, kernel, 2);
}
void UserModeSpooled(benchmark::State& state) { Spooled(state, false); }
void KernelModeSpooled(benchmark::State& state) { Spooled(state, true); }

BENCHMARK(UserMode)->Name("zkgr2page:ref")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(KernelMode)->Name("zkgr2page:km")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(UserModeSpooled)->Name("zkgr2spool:ref")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(KernelModeSpooled)->Name("zkgr2spool:km")->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace zkgr2_bench
}  // namespace
