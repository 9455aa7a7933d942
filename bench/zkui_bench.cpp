// An entry call of the user-interface library (the device-mode size query
// of DrvDocumentProperties) with the printer's object parked in the driver
// server, against the same call when every call must make the object anew
// and read the driver data file (cold).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "model/install.h"
#include "model/refmodel.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "services/drvrsrvr.h"
#include "winnt40/nt40qddi.h"

namespace {

constexpr const char16_t* kPrinter = u"Reference";

struct Fixture {
  std::string directory;
  HANDLE printer = nullptr;

  Fixture() {
    char pattern[] = "/tmp/zkbench-ui-XXXXXX";
    directory = mkdtemp(pattern);
    zkspool::SetStoreDirectory(directory + "/store");
    const std::string data = directory + "/reference.zkd";
    zkmodel::WriteReferenceModel(data);
    zkmodel::AddDriver(u"ZK Reference", data);
    zkmodel::AddPrinter(kPrinter, u"ZK Reference", u"FILE:");
    std::u16string name = kPrinter;
    OpenPrinterW(name.data(), &printer, nullptr);
    zkui::LibraryMain(reinterpret_cast<HMODULE>(uintptr_t{0x7A5E0000}), 1, nullptr);
  }
  ~Fixture() {
    zkui::LibraryMain(reinterpret_cast<HMODULE>(uintptr_t{0x7A5E0000}), 0, nullptr);
    if (printer) ClosePrinter(printer);
    zkspool::SetStoreDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }
};

Fixture& Get() {
  static Fixture fixture;
  return fixture;
}

void EntryParked(benchmark::State& state) {
  Fixture& f = Get();
  zkui::DrvDocumentProperties(nullptr, f.printer, kPrinter, nullptr, nullptr, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zkui::DrvDocumentProperties(nullptr, f.printer, kPrinter, nullptr, nullptr, 0));
  }
}

void EntryCold(benchmark::State& state) {
  Fixture& f = Get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zkui::DrvDocumentProperties(nullptr, f.printer, kPrinter, nullptr, nullptr, 0));
    zkui::LibraryServer()->DropSpares();
  }
}

}  // namespace

BENCHMARK(EntryParked)->Name("UIEntryCall:ref");
BENCHMARK(EntryCold)->Name("UIEntryCall:cold");
