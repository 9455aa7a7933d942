// Acquire and release of a per-printer object: warm (the parked object is
// handed out again) against cold (the driver data file is read into a new
// object). The data file is made here from persisted objects.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "model/install.h"
#include "persist/pcomposite.h"
#include "persist/pstreams.h"
#include "persist/pvalues.h"
#include "persist/resmap.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "rw/rwstore.h"
#include "services/drvrsrvr.h"
#include "services/drvsrvcs.h"
#include "services/prtident.h"

namespace {
namespace drvrsrvr_bench {

constexpr const char16_t* kPrinter = u"Bench Printer";

// A store with one printer whose driver data file holds mappings of a few
// hundred persisted values.
struct Fixture {
  std::string directory;
  zkmodel::SettingsFactory* factory;
  GDriverServer* server;

  Fixture() {
    char pattern[] = "/tmp/zkbench-XXXXXX";
    directory = mkdtemp(pattern);
    zkspool::SetStoreDirectory(directory + "/store");
    const std::string dataFile = directory + "/driver.zkd";
    auto* root = new MPersistentComposite(0);
    for (uint32_t key : {191u, 84u, 194u}) root->Add(new GResourceMappingList(key));
    auto* values = new MPersistentComposite(500);
    for (int i = 0; i < 400; ++i) values->Add(new GPersistableLong(i * 3));
    root->Add(values);
    {
      GPersistentOutputStream out(RWWString::FromUtf8(dataFile), kBinaryStreamFormat);
      WriteObjectPointerToStream(*out.Stream(), root);
    }
    delete root;
    std::u16string driver = u"Bench Driver", port = u"FILE:", name = kPrinter;
    std::u16string data(RWWString::FromUtf8(dataFile).View());
    DRIVER_INFO_2W info{3, driver.data(), nullptr, nullptr, data.data(), nullptr};
    AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    PRINTER_INFO_2W p{};
    p.pPrinterName = name.data();
    p.pDriverName = driver.data();
    p.pPortName = port.data();
    ClosePrinter(AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p)));
    factory = new zkmodel::SettingsFactory;
    server = new GDriverServer;
  }
  ~Fixture() {
    delete server;
    delete factory;
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }
};

// The identity carries the names, as an entry point's does after its
// first spooler query, so that both variants measure the server alone.
GPrinterIdentity* Identity() {
  return new GPrinterIdentity(nullptr, RWWString(kPrinter), RWWString(u"Bench Driver"),
                              RWWString(u"FILE:"), 0);
}

void AcquireWarm(benchmark::State& state) {
  Fixture f;
  int32_t handle = 0;
  f.server->ReleaseUIObject((f.server->AcquireUIObject(Identity(), handle), handle));
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.server->AcquireUIObject(Identity(), handle));
    f.server->ReleaseUIObject(handle);
  }
}

void AcquireCold(benchmark::State& state) {
  Fixture f;
  int32_t handle = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.server->AcquireUIObject(Identity(), handle));
    f.server->ReleaseUIObject(handle);
    f.server->DropSpares();
  }
}

BENCHMARK(AcquireWarm)->Name("DriverServerAcquire:ref");
BENCHMARK(AcquireCold)->Name("DriverServerAcquire:cold");

}  // namespace drvrsrvr_bench
}  // namespace
