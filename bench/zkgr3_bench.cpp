// A 100-page document of empty pages printed through libZKGR3.so by the
// engine host into the spooler's job file ("zkgr3:document"), against
// writing the same bytes, page by page, into a job of the same printer
// ("zkgr3:ref").
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "model/refmodel.h"
#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"

namespace {

constexpr int kPages = 100;
constexpr const char16_t* kPrinter = u"Reference";

// The reference printer in a store of its own for the life of the program.
class Store {
 public:
  Store() {
    char pattern[] = "/tmp/zkgr3benchXXXXXX";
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
    ok_ = OpenPrinterW(printer.data(), &printer_, nullptr) != FALSE;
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One document through the library; the job's bytes when bytes is given.
bool PrintDocument(zkeng::Host& host, std::string* bytes) {
  if (!host.StartDoc(u"bench")) return false;
  for (int page = 0; page < kPages; ++page) {
    if (!host.StartPage() || !host.EndPage()) return false;
  }
  const bool ok = host.EndDoc();
  if (bytes) *bytes = ReadFile(zkspool::JobFilePath(host.JobId()));
  return ok;
}

void Document(benchmark::State& state) {
  Store& store = TheStore();
  zkeng::Host host;
  zkeng::DeviceSpec device;
  device.printer = store.Printer();
  device.deviceName = kPrinter;
  device.logicalAddress = u"FILE:";
  if (!store.Ok() || !host.Load(LibraryPath()) || !host.Enable(device)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  for (auto _ : state) {
    if (!PrintDocument(host, nullptr)) {
      state.SkipWithError(host.Failure().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void Reference(benchmark::State& state) {
  Store& store = TheStore();
  zkeng::Host host;
  zkeng::DeviceSpec device;
  device.printer = store.Printer();
  device.deviceName = kPrinter;
  device.logicalAddress = u"FILE:";
  std::string bytes;
  if (!store.Ok() || !host.Load(LibraryPath()) || !host.Enable(device) ||
      !PrintDocument(host, &bytes)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  host.Unload();
  const size_t share = bytes.size() / kPages;
  std::u16string name = u"bench";
  DOC_INFO_1W info{name.data(), nullptr, nullptr};
  for (auto _ : state) {
    StartDocPrinterW(store.Printer(), 1, reinterpret_cast<LPBYTE>(&info));
    for (int page = 0; page < kPages; ++page) {
      const size_t from = share * static_cast<size_t>(page);
      const size_t size = page + 1 == kPages ? bytes.size() - from : share;
      DWORD written = 0;
      StartPagePrinter(store.Printer());
      WritePrinter(store.Printer(), bytes.data() + from, static_cast<DWORD>(size), &written);
      EndPagePrinter(store.Printer());
    }
    EndDocPrinter(store.Printer());
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

}  // namespace

BENCHMARK(Document)->Name("zkgr3:document")->Unit(benchmark::kMillisecond);
BENCHMARK(Reference)->Name("zkgr3:ref")->Unit(benchmark::kMillisecond);
