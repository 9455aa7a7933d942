// A 20-page job printed as an application prints, through a printer device
// context whose life the user-interface library (libZKUI3.so) follows
// ("printdc:dc/20": device-mode copy, job information escapes, page events,
// job hooks looked for), against the same job through the engine host alone
// ("printdc:ref/20"). Each page is a filled rectangle and a line of text.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/install.h"
#include "model/refmodel.h"
#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/ui/printdc.h"
#include "platform/win/codepage.h"
#include "process.h"

namespace {
namespace printdc_bench {

constexpr const char16_t* kPrinter = u"Reference";

std::string LibraryDir() {
  const char* dir = std::getenv("ZK_DRIVER_DIR");
  return dir ? dir : ZK_DEFAULT_DRIVER_DIR;
}

struct Fixture {
  std::string directory;
  HANDLE printer = nullptr;
  std::string driver = LibraryDir() + "/libZKGR3.so";

  // Made while the built libraries are the module directory, where they
  // load from (for a run only: the other benchmarks of the program load from
  // where they did).
  Fixture() {
    char pattern[] = "/tmp/zkbench-dc-XXXXXX";
    directory = mkdtemp(pattern);
    zkbench::SelectStore(directory + "/store");
    const std::string data = directory + "/reference.zkd";
    zkmodel::WriteReferenceModel(data);
    zkmodel::AddDriver(u"ZK Reference", data, zkwin::Utf8ToUtf16(driver),
                       zkwin::Utf8ToUtf16(LibraryDir() + "/libZKUI3.so"));
    zkmodel::AddPrinter(kPrinter, u"ZK Reference", u"FILE:");
    std::u16string name = kPrinter;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    OpenPrinterW(name.data(), &printer, &defaults);
    zkui::SetPrinterDCOptions({driver, nullptr, nullptr});
  }
  ~Fixture() {
    zkbench::SelectStore(directory + "/store");
    if (printer) ClosePrinter(printer);
    zkspool::SetStoreDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }
};

// The fixture's store made the process's again: a benchmark of another file
// may have named its own since.
Fixture& Get() {
  static Fixture fixture;
  zkbench::SelectStore(fixture.directory + "/store");
  return fixture;
}

constexpr int kPages = 20;

bool DrawPage(zkeng::Host& host) {
  zkeng::PathSpec box;
  box.Rectangle(300, 300, 2100, 900);
  zkeng::FontSpec font;
  font.family = u"DejaVu Sans";
  font.emHeight = 100;
  return host.FillPath(box, nullptr, zkeng::BrushSpec::Solid(0x3060C0)) &&
         host.TextOut(font, u"A page of the job", POINTL{300, 1200}, zkeng::BrushSpec::Solid(0));
}

void RemoveJob(DWORD job) {
  std::error_code ec;
  std::filesystem::remove(zkspool::JobFilePath(job), ec);
}

void Host(benchmark::State& state) {
  const zkbench::ModuleDirectoryScope modules(LibraryDir());
  Fixture& f = Get();
  zkeng::Host host;
  zkeng::DeviceSpec device{f.printer, kPrinter, u"FILE:", {}};
  if (!f.printer || !host.Load(f.driver) || !host.Enable(device)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  for (auto _ : state) {
    bool ok = host.StartDoc(u"bench");
    for (int page = 0; ok && page < kPages; ++page) ok = host.StartPage() && DrawPage(host) && host.EndPage();
    if (!host.EndDoc(!ok) || !ok) {
      state.SkipWithError(host.Failure().c_str());
      return;
    }
    RemoveJob(host.JobId());
  }
}

void DeviceContext(benchmark::State& state) {
  const zkbench::ModuleDirectoryScope modules(LibraryDir());
  Fixture& f = Get();
  HDC dc = f.printer ? CreateDCW(nullptr, kPrinter, nullptr, nullptr) : nullptr;
  if (!dc) {
    state.SkipWithError(("cannot print: " + zkui::PrinterFailure(nullptr)).c_str());
    return;
  }
  zkeng::Host& host = *zkui::PrinterHostOf(dc);
  const DOCINFOW info{sizeof(DOCINFOW), u"bench", nullptr, nullptr, 0};
  for (auto _ : state) {
    bool ok = StartDocW(dc, &info) > 0;
    for (int page = 0; ok && page < kPages; ++page) ok = StartPage(dc) > 0 && DrawPage(host) && EndPage(dc) > 0;
    if (!ok || EndDoc(dc) <= 0) {
      state.SkipWithError(zkui::PrinterFailure(dc).c_str());
      break;
    }
    RemoveJob(host.JobId());
  }
  DeleteDC(dc);
}

BENCHMARK(Host)->Name("printdc:ref/20")->Unit(benchmark::kMillisecond);
BENCHMARK(DeviceContext)->Name("printdc:dc/20")->Unit(benchmark::kMillisecond);

}  // namespace printdc_bench
}  // namespace
