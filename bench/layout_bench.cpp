// The layout filters on zkprint's test page, printed through libZKGR3.so
// in vector graphics at 600 dpi, one page a document:
// "layout:off" the reference printer, its chain of filters all off, against
// "layout:ref" the same printer whose model has no filters (goal: at most
// 1.05); "layoutfilters:nup4", ":scale50" and ":fit" (fit to A4, scaled)
// against "layoutfilters:ref", the unfiltered page on the chain.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/periph.h"
#include "model/install.h"
#include "model/refmodel.h"
#include "persist/pcomposite.h"
#include "persist/pstreams.h"
#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "refstore.h"
#include "vectordm.h"
#include "rw/rwstore.h"
#include "services/devmode.h"
#include "tools/zkprint/testpage.h"

namespace {
namespace layout_bench {

using zkbench::ReferenceStore;

constexpr const char16_t* kBarePrinter = u"Reference without filters";

// The reference model without its filters, installed beside the reference
// printer in the benchmark's store; null when it cannot be.
HANDLE BarePrinter() {
  static HANDLE printer = [] () -> HANDLE {
    if (!ReferenceStore::Get().Ok()) return nullptr;
    MPersistentComposite* model = zkmodel::BuildReferenceModel();
    MPersistentObject* chain = model ? model->FindByKey(zkmodel::kConfigurationRootKey) : nullptr;
    if (!chain) return nullptr;
    for (RWClassID id : {1101, 1103, 1104, 1105, 1108, 1111, 1117, 1109, 1110, 1113, 1114}) {
      MPersistentObject::DeleteIfUnheld(chain->RemoveByClassId(id));
    }
    const std::string path = zkspool::StoreDirectory() + "/bare.zkd";
    bool written = false;
    {
      GPersistentOutputStream out(RWWString::FromUtf8(path), kBinaryStreamFormat);
      if (RWOutStream* stream = out.Stream()) {
        WriteObjectPointerToStream(*stream, model);
        stream->FlushOutput();
        written = stream->IsGood();
      }
    }
    delete model;
    if (!written || !zkmodel::AddDriver(u"ZK Reference Bare", path) ||
        !zkmodel::AddPrinter(kBarePrinter, u"ZK Reference Bare", ReferenceStore::kPort)) {
      return nullptr;
    }
    std::u16string name = kBarePrinter;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE opened = nullptr;
    return OpenPrinterW(name.data(), &opened, &defaults) ? opened : nullptr;
  }();
  return printer;
}

using Change = zkbench::SettingChange;

void Print(benchmark::State& state, HANDLE printer, const std::vector<Change>& changes) {
  ReferenceStore& store = ReferenceStore::Get();
  zkeng::Host host;
  const std::vector<uint8_t> devmode = printer ? zkbench::VectorDevMode(printer, changes) : std::vector<uint8_t>();
  zkeng::DeviceSpec device;
  device.printer = printer;
  device.deviceName = printer == store.Printer() ? ReferenceStore::kPrinter : kBarePrinter;
  device.logicalAddress = ReferenceStore::kPort;
  device.devmode = devmode;
  if (devmode.empty() || !host.Load(zkbench::RenderingLibraryPath()) || !host.Enable(device)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  const uintmax_t bytes = zkbench::PrintTestPages(state, host, 1);
  state.counters["bytes_per_page"] = static_cast<double>(bytes);
}

void Bare(benchmark::State& state) { Print(state, BarePrinter(), {}); }
void ChainOff(benchmark::State& state) { Print(state, ReferenceStore::Get().Printer(), {}); }
void Unfiltered(benchmark::State& state) { Print(state, ReferenceStore::Get().Printer(), {}); }
void FourUp(benchmark::State& state) { Print(state, ReferenceStore::Get().Printer(), {{329, 266, 4}}); }
void HalfSize(benchmark::State& state) { Print(state, ReferenceStore::Get().Printer(), {{0, 269, 50}}); }
void FitToA4(benchmark::State& state) {
  Print(state, ReferenceStore::Get().Printer(), {{0, 270, 1}, {0, 272, zkmodel::kA4}, {0, 271, 1}});
}

BENCHMARK(Bare)->Name("layout:ref")->Unit(benchmark::kMillisecond);
BENCHMARK(ChainOff)->Name("layout:off")->Unit(benchmark::kMillisecond);
BENCHMARK(Unfiltered)->Name("layoutfilters:ref")->Unit(benchmark::kMillisecond);
BENCHMARK(FourUp)->Name("layoutfilters:nup4")->Unit(benchmark::kMillisecond);
BENCHMARK(HalfSize)->Name("layoutfilters:scale50")->Unit(benchmark::kMillisecond);
BENCHMARK(FitToA4)->Name("layoutfilters:fit")->Unit(benchmark::kMillisecond);

}  // namespace layout_bench
}  // namespace
