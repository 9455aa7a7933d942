// Page boundaries through the extension manager: a page start through
// MakeCommandsForPage and a page end through MakeCommands, for a printer
// without extensions and for one whose extension is asked and answers
// nothing, against passing the two commands on unchanged.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/attrcomp.h"
#include "config/gstate.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "model/install.h"
#include "platform/win/module.h"
#include "process.h"
#include "services/drvsrvcs.h"
#include "services/extmgr.h"
#include "services/zkext.h"
#include "tests/modules/zkextctl.h"

namespace {
namespace extmgr_bench {

// Driver services with nothing but a settings tree.
class BareServices : public GDriverServices {
 public:
  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
};

// Settings that register one extension with a driver module.
MPersistentObject* Registered() {
  auto* record = new GAttributeComposite(0);
  record->Add(new GStringAttribute("Silent", 989));
  record->Add(new GStringAttribute("zkextdrv.dll", 992));
  record->Add(new GValueAttribute(ZKEXT_HAS_DRIVER_MODULE, GExtensionManager::kFlagsKey));
  record->Add(new GValueAttribute(0, GExtensionManager::kSlotKey));
  auto* list = new GAttributeComposite(987);
  list->Add(record);
  auto* group = new GAttributeComposite(368);
  group->Add(list);
  auto* settings = new GAttributeComposite(360);
  settings->Add(group);
  return settings;
}

__attribute__((noinline)) GCommand* PassOn(GCommand* command) {
  benchmark::DoNotOptimize(command);
  return command;
}

struct Job {
  // The test modules' directory while the job lives (the other benchmarks
  // of the program load from where they did).
  std::optional<zkbench::ModuleDirectoryScope> modules;
  zkmodel::SettingsFactory factory;
  BareServices services;
  GDocumentStart* start = new GDocumentStart();
  GPageStart* page = new GPageStart(new GState(256), 0);
  GPageEnd* end = new GPageEnd(new GState(256), 0);
  HMODULE module = nullptr;
  bool ready = true;

  explicit Job(bool extension) {
    start->AdoptState(new GState(246));
    if (extension) {
      const char* dir = std::getenv("ZK_TEST_MODULES");
      modules.emplace(dir ? dir : ZK_DEFAULT_TEST_MODULES);
      module = LoadLibraryW(u"zkextdrv.dll");
      auto control = module ? reinterpret_cast<ZkExtDriverControlFn>(GetProcAddress(module, "ZkExtDriver"))
                            : nullptr;
      ready = control != nullptr;
      if (control) {
        *control() = ZkExtDriverControl{};
        control()->mask = ZKEXT_EVENT_AFTER_PAGE_COMMAND | ZKEXT_EVENT_BEFORE_PAGE_COMMAND;
      }
      services.SetCurrentSettings(Registered());
    }
    services.GetExtensionManager()->CollectValues(start);
    if (extension && !services.GetExtensionManager()->IsSlotLoaded(0)) ready = false;
  }
  ~Job() {
    services.GetExtensionManager()->NotifyCommand(nullptr);
    for (GCommand* command : {static_cast<GCommand*>(start), static_cast<GCommand*>(page),
                              static_cast<GCommand*>(end)}) {
      MPersistentObject::DeleteIfUnheld(command);
    }
    if (module) FreeLibrary(module);
  }
};

void PageBoundaries(benchmark::State& state, int variant) {
  Job job(variant == 2);
  if (!job.ready) {
    state.SkipWithError("the test extension module is not built");
    return;
  }
  GExtensionManager* manager = job.services.GetExtensionManager();
  for (auto _ : state) {
    GCommand* a = variant == 0 ? PassOn(job.page) : manager->MakeCommandsForPage(job.page, 0);
    GCommand* b = variant == 0 ? PassOn(job.end) : manager->MakeCommands(job.end, 0);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}

BENCHMARK_CAPTURE(PageBoundaries, extpage:ref, 0);
BENCHMARK_CAPTURE(PageBoundaries, extpage:none, 1);
BENCHMARK_CAPTURE(PageBoundaries, extpage:silent, 2);

}  // namespace extmgr_bench
}  // namespace
