// The printer's document sheet: opening it as an application does
// (DocumentPropertiesW: libZKUI3.so shows its own page set, with the
// templates of ZKUIRES.so) and drawing each of its pages, against opening
// a sheet of one empty page and drawing it, in the same run.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

#include "platform/spooler/winspool.h"
#include "platform/ui/prsht.h"
#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"
#include "process.h"
#include "refstore.h"
#include "services/devmode.h"
#include "winnt40/ntuidrv.h"

namespace {
namespace pageset_bench {

HINSTANCE const kEmptyModule = reinterpret_cast<HINSTANCE>(0x7A000050);

struct Fixture {
  HANDLE printer = nullptr;
  std::vector<uint8_t> devmode = std::vector<uint8_t>(zkdm::kTotalSize, 0);

  // Made while the built libraries are the module directory: the page set
  // and its resource module load from there (for a run only: the other
  // benchmarks of the program load from where they did).
  Fixture() {
    printer = zkbench::ReferenceStore::Get().Printer();
    std::u16string name = zkbench::ReferenceStore::kPrinter;
    DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(devmode.data()), nullptr,
                        zkui::DM_OUT_BUFFER);
    // The empty sheet's page: a template of the same size, no controls.
    zkui::ResourceWriter w;
    zkui::DialogTemplate page;
    page.title = u"Empty";
    page.style = WS_CHILD | DS_CONTROL;
    page.cx = 262;
    page.cy = 260;
    w.AddDialog(1, page);
    zkui::RegisterResources(kEmptyModule, w.Bytes());
  }
  ~Fixture() { zkui::UnregisterResources(kEmptyModule); }
};

Fixture& Get() {
  zkbench::ReferenceStore::Get();  // the store of the printer, again
  static Fixture fixture;
  return fixture;
}

// Draws the page shown, then each page after it, then cancels the sheet.
void QueuePictures(int pages) {
  for (int i = 0; i < pages; ++i) {
    zkui::script::SwitchPage(i);
    zkui::script::Call([](HWND sheet) {
      SIZE size{};
      benchmark::DoNotOptimize(zkui::script::Picture(sheet, &size));
    });
  }
  zkui::script::Click(IDCANCEL);
}

void DocumentSheet(benchmark::State& state) {
  const zkbench::ModuleDirectoryScope modules(ZK_DEFAULT_DRIVER_DIR);
  Fixture& f = Get();
  std::vector<uint8_t> out(f.devmode.size());
  std::u16string device = zkbench::ReferenceStore::kPrinter;
  for (auto _ : state) {
    QueuePictures(5);
    benchmark::DoNotOptimize(DocumentPropertiesW(nullptr, f.printer, device.data(),
                                                 reinterpret_cast<DEVMODEW*>(out.data()),
                                                 reinterpret_cast<DEVMODEW*>(f.devmode.data()),
                                                 zkui::DM_IN_PROMPT | zkui::DM_IN_BUFFER | zkui::DM_OUT_BUFFER));
  }
  if (zkui::script::QueuedCount() != 0 || !zkui::script::Failures().empty()) {
    const std::string why = zkui::script::Failures().empty() ? "the sheet did not show" : zkui::script::Failures()[0];
    state.SkipWithError(why.c_str());
  }
}

INT_PTR EmptyPageProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? 1 : 0; }

LONG EmptySheet(PROPSHEETUI_INFO* info, LPARAM) {
  if (info->Reason == PROPSHEETUI_REASON_INIT) {
    static PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.hInstance = kEmptyModule;
    page.pszTemplate = MAKEINTRESOURCEW(1);
    page.pfnDlgProc = &EmptyPageProc;
    info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
  }
  return 1;
}

void EmptySheetReference(benchmark::State& state) {
  const zkbench::ModuleDirectoryScope modules(ZK_DEFAULT_DRIVER_DIR);
  Get();
  for (auto _ : state) {
    QueuePictures(1);
    DWORD result = 0;
    benchmark::DoNotOptimize(CommonPropertySheetUIW(nullptr, &EmptySheet, 0, &result));
  }
}

BENCHMARK(EmptySheetReference)->Name("DocumentSheet:ref");
BENCHMARK(DocumentSheet)->Name("DocumentSheet:pages");

}  // namespace pageset_bench
}  // namespace
