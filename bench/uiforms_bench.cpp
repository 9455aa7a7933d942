// The three forms queries of the user-interface library (paper names,
// numbers and sizes) back to back over a spooler holding 300 forms of its
// own besides the built-in ones: with the forms cache warm (ref) against
// rebuilding it for every round, as after each settings change.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "services/drvrsrvr.h"
#include "services/prtident.h"
#include "uistore.h"
#include "winnt40/nt40qddi.h"
#include "winnt40/ntuidrv.h"

namespace {
namespace uiforms_bench {

constexpr const char16_t* kPrinter = zkbench::UIStore::kPrinter;
constexpr int kUserForms = 300;
// The forms cache is rebuilt while this stale bit is set.
constexpr uint32_t kFormsStale = 2;

// Makes the object itself: the benchmark marks its forms cache stale.
PRINTER_DEFAULTSW kAdministered{nullptr, nullptr, PRINTER_ALL_ACCESS};

struct Fixture {
  zkbench::UIStore store{&kAdministered};
  HANDLE printer = store.printer;
  int32_t handle = 0;
  GNTUIDriver* driver = nullptr;
  std::vector<uint8_t> output;

  Fixture() {
    // Sizes between the printer's smallest and largest custom size.
    for (int i = 0; i < kUserForms; ++i) {
      std::u16string form = u"Card " + std::u16string(1, static_cast<char16_t>(u'A' + i / 26 % 26)) +
                            std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u" " +
                            std::u16string(1, static_cast<char16_t>(u'0' + i / 676));
      FORM_INFO_1W info{};
      info.pName = form.data();
      info.Size = {100000 + 200 * i, 150000 + 100 * i};
      info.ImageableArea = {0, 0, info.Size.cx, info.Size.cy};
      AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&info));
    }
    GDriverServices* services =
        zkui::LibraryServer()->AcquireUIObject(new GPrinterIdentity(printer, RWWString(), 0), handle);
    driver = services ? dynamic_cast<GNTUIDriver*>(services->GetUIDriver()) : nullptr;
    output.assign(64 * 2 * 400, 0);
  }
  ~Fixture() {
    if (driver) zkui::LibraryServer()->ReleaseUIObject(handle);
  }

  // DC_PAPERNAMES, DC_PAPERS and DC_PAPERSIZE.
  int32_t Queries() {
    int32_t total = 0;
    for (uint16_t index : {16, 2, 3}) total += driver->DeviceCapabilities(printer, kPrinter, index, output.data(), nullptr);
    return total;
  }
};

Fixture& Get() {
  static Fixture fixture;
  fixture.store.Select();
  return fixture;
}

void FormsWarm(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.driver || f.Queries() < 3 * kUserForms) {
    state.SkipWithError("the reference printer's forms are not answered");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.Queries());
}

void FormsRebuilt(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.driver) {
    state.SkipWithError("no driver object");
    return;
  }
  for (auto _ : state) {
    f.driver->MarkStale(kFormsStale);
    benchmark::DoNotOptimize(f.Queries());
  }
}

BENCHMARK(FormsWarm)->Name("UIFormQueries:ref");
BENCHMARK(FormsRebuilt)->Name("UIFormQueries:rebuild");

}  // namespace uiforms_bench
}  // namespace
