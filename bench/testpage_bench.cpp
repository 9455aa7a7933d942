// The test page printed through libZKGR3.so by the engine host, in each
// graphics mode (1 vector, 2 raster, 3 raster with text) at 300 and 600
// dpi, in colour: "testpage:page/<mode>/<dpi>" against an empty page of the
// same job settings ("testpage:ref/<mode>/<dpi>"). Each iteration is a
// one-page document; bytes_per_page is the size of the job it wrote and
// bytes_vs_empty its ratio to the empty page's.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/valattr.h"
#include "model/refmodel.h"
#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "services/devmode.h"
#include "services/drvrsrvr.h"
#include "services/drvsrvcs.h"
#include "services/prtident.h"
#include "tools/zkprint/testpage.h"
#include "winnt40/uiosfact.h"

namespace {

constexpr const char16_t* kPrinter = u"Reference";

// The user-interface side's driver object, which makes device modes.
class Settings : public GDriverServicesNT {
 public:
  explicit Settings(const GPrinterIdentity& identity) : handle_(identity.GetPrinterHandle()) {
    SetNames(identity.GetPrinterName(), identity.GetDriverName(), identity.GetPortName());
  }
  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return this; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override {
    return new GPrinterIdentity(handle_, GetPrinterName(), GetDriverName(), GetPortName(), 0);
  }
  HANDLE GetPrinterHandle() override { return handle_; }

 private:
  HANDLE handle_;
};

class SettingsFactory : public GUIOSFactoryNT {
 public:
  GDriverServices* CreateUIObject(GPrinterIdentity* identity) override { return new Settings(*identity); }
};

// The reference printer in a store of its own for the life of the program.
class Store {
 public:
  Store() {
    char pattern[] = "/tmp/zktestpagebenchXXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    zkspool::SetStoreDirectory(dir_ + "/store");
    const std::string data = dir_ + "/driver.zkd";
    if (zkmodel::WriteReferenceModel(data) != 1) return;
    std::u16string env = u"Linux x86-64", path = zkwin::Utf8ToUtf16(data), name = u"ZK Reference";
    std::u16string module = u"/usr/lib/zkprint/ZKUI3.so";
    DRIVER_INFO_2W driver{3, name.data(), env.data(), module.data(), path.data(), module.data()};
    if (!AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&driver))) return;
    std::u16string printer = kPrinter, port = u"FILE:";
    PRINTER_INFO_2W info{};
    info.pPrinterName = printer.data();
    info.pDriverName = name.data();
    info.pPortName = port.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h) return;
    ClosePrinter(h);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ok_ = OpenPrinterW(printer.data(), &printer_, &defaults) != FALSE;
  }
  ~Store() {
    if (printer_) ClosePrinter(printer_);
    zkspool::SetStoreDirectory("");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool Ok() const { return ok_; }
  HANDLE Printer() const { return printer_; }

 private:
  std::string dir_;
  HANDLE printer_ = nullptr;
  bool ok_ = false;
};

Store& TheStore() {
  static Store store;
  return store;
}

std::string LibraryPath() {
  const char* dir = std::getenv("ZK_DRIVER_DIR");
  return std::string(dir ? dir : ZK_DEFAULT_DRIVER_DIR) + "/libZKGR3.so";
}

void Put(MPersistentObject* tree, uint32_t group, uint32_t key, int16_t value) {
  MPersistentObject* g = tree ? tree->FindByKey(group) : nullptr;
  if (!g) return;
  MPersistentObject* found = g->FindByKey(key);
  if (found && found->IsKindOf(GValueAttribute::kClassId)) {
    static_cast<GValueAttribute*>(found)->SetValue(value);
  } else if (!found) {
    g->Add(new GValueAttribute(value, key));
  }
}

// The printer's device mode (colour, its default) with the graphics mode
// in the job's settings and the resolution chosen by print quality, as a
// printing dialog gives it.
std::vector<uint8_t> DevMode(HANDLE printer, int16_t mode, int16_t dpi) {
  SettingsFactory factory;
  GDriverServer server;
  int32_t handle = 0;
  GDriverServices* services = server.AcquireUIObject(new GPrinterIdentity(printer, RWWString(), 0), handle);
  auto* object = dynamic_cast<GDriverServicesNT*>(services);
  std::vector<uint8_t> dm;
  if (object && object->UseDevMode(nullptr) && object->GetPrinterSettings()) {
    GPrinterSettings* settings = object->GetPrinterSettings();
    dm.assign(zkdm::kTotalSize, 0);
    settings->CopyTo(dm.data());
    // The model's print qualities: draft -1 at 300 dpi, normal -3 at 600.
    zkdm::Put16(dm.data(), zkdm::kPrintQuality, static_cast<uint16_t>(dpi == 300 ? -1 : -3));
    zkdm::Put32(dm.data(), zkdm::kFields, zkdm::Get32(dm.data(), zkdm::kFields) | zkdm::DM_PRINTQUALITY);
    if (settings->MergeFrom(dm.data())) Put(settings->GetSettings(), 364, 255, mode);
    if (settings->Store(nullptr) != 1 || !settings->CopyTo(dm.data())) dm.clear();
  }
  if (services) server.ReleaseUIObject(handle);
  server.ClearTables();
  server.DropSpares();
  return dm;
}

void Page(benchmark::State& state, bool drawn) {
  Store& store = TheStore();
  const auto mode = static_cast<int16_t>(state.range(0));
  const auto dpi = static_cast<int16_t>(state.range(1));
  zkeng::Host host;
  zkeng::DeviceSpec device;
  device.printer = store.Printer();
  device.deviceName = kPrinter;
  device.logicalAddress = u"FILE:";
  device.devmode = store.Ok() ? DevMode(store.Printer(), mode, dpi) : std::vector<uint8_t>();
  if (device.devmode.empty() || !host.Load(LibraryPath()) || !host.Enable(device)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  if (host.GdiInfo().ulLogPixelsX != ULONG(dpi)) {
    state.SkipWithError("the device mode did not give the resolution");
    return;
  }
  std::error_code ec;
  // The bytes of an empty page of the same settings, for the ratio.
  uintmax_t empty = 0;
  if (drawn) {
    if (!host.StartDoc(u"bench") || !host.StartPage() || !host.EndPage() || !host.EndDoc()) {
      state.SkipWithError(host.Failure().c_str());
      return;
    }
    empty = std::filesystem::file_size(zkspool::JobFilePath(host.JobId()), ec);
    std::filesystem::remove(zkspool::JobFilePath(host.JobId()), ec);
  }
  uintmax_t bytes = 0;
  for (auto _ : state) {
    const bool printed = host.StartDoc(u"bench") && host.StartPage() && (!drawn || DrawTestPage(host)) &&
                         host.EndPage() && host.EndDoc();
    if (!printed) {
      state.SkipWithError(host.Failure().c_str());
      break;
    }
    state.PauseTiming();
    bytes = std::filesystem::file_size(zkspool::JobFilePath(host.JobId()), ec);
    std::filesystem::remove(zkspool::JobFilePath(host.JobId()), ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_page"] = static_cast<double>(bytes);
  if (empty) state.counters["bytes_vs_empty"] = static_cast<double>(bytes) / static_cast<double>(empty);
}

void TestPage(benchmark::State& state) { Page(state, true); }
void EmptyPage(benchmark::State& state) { Page(state, false); }

void Cases(benchmark::internal::Benchmark* b) {
  for (int mode : {1, 2, 3}) {
    for (int dpi : {300, 600}) b->Args({mode, dpi});
  }
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(TestPage)->Name("testpage:page")->Apply(Cases);
BENCHMARK(EmptyPage)->Name("testpage:ref")->Apply(Cases);
