// The Configure page's printer picture: rebuilding it (the printer with its
// background in the button face, the optional unit drawn through a mask of
// its own background) and copying it to a page, against only copying the
// built picture, as every drawing after the first does; bitmaps from the
// built ZKUIRES.so.
#include <benchmark/benchmark.h>

#include "pages/tipbtn.h"
#include "pages/uiutil.h"
#include "platform/win/module.h"
#include "process.h"

namespace {
namespace picture_bench {

// The bitmaps' module, loaded for a run only: the other benchmarks of the
// program draw without one.
class Resources {
 public:
  Resources() {
    const zkbench::ModuleDirectoryScope modules(ZK_DEFAULT_DRIVER_DIR);
    loaded_ = LoadResourceModule(RWWString(u"ZKUIRES.DLL")) == 1;
  }
  ~Resources() {
    if (loaded_) FreeResourceModule();
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

 private:
  bool loaded_ = false;
};

struct Fixture {
  GSharedPicture shared;
  HDC screen = nullptr;
  HDC page = nullptr;
  HBITMAP pageBitmap = nullptr;
  HGDIOBJ pageBefore = nullptr;

  // Made while the resources are loaded.
  Fixture() {
    screen = GetDC(nullptr);
    shared.context = CreateCompatibleDC(screen);
    page = CreateCompatibleDC(screen);
    pageBitmap = CreateCompatibleBitmap(screen, 200, 120);
    pageBefore = SelectObject(page, pageBitmap);
    GPrinterPictureWrapper::Rebuild(shared, GPrinterPictureFeature::kUnitFlag);
  }
  ~Fixture() {
    SelectObject(page, pageBefore);
    DeleteObject(pageBitmap);
    DeleteDC(page);
    ReleaseDC(nullptr, screen);
  }
  BOOL Copy() { return BitBlt(page, 20, 20, 96, 64, shared.context, 0, 0, SRCCOPY); }
};

Fixture& Get() {
  static Fixture fixture;
  return fixture;
}

void Copy(benchmark::State& state) {
  const Resources resources;
  Fixture& f = Get();
  if (!f.shared.picture) {
    state.SkipWithError("no printer bitmap in ZKUIRES.so");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.Copy());
}

void RebuildAndCopy(benchmark::State& state) {
  const Resources resources;
  Fixture& f = Get();
  for (auto _ : state) {
    GPrinterPictureWrapper::Rebuild(f.shared, GPrinterPictureFeature::kUnitFlag);
    benchmark::DoNotOptimize(f.Copy());
  }
  if (!f.shared.picture) state.SkipWithError("no printer bitmap in ZKUIRES.so");
}

BENCHMARK(Copy)->Name("PrinterPicture:ref");
BENCHMARK(RebuildAndCopy)->Name("PrinterPicture:rebuild");

}  // namespace picture_bench
}  // namespace
