// The Configure page's printer picture: rebuilding it (the printer with its
// background in the button face, the optional unit drawn through a mask of
// its own background) and copying it to a page, against only copying the
// built picture, as every drawing after the first does; bitmaps from the
// built ZKUIRES.so.
#include <benchmark/benchmark.h>

#include "pages/tipbtn.h"
#include "pages/uiutil.h"
#include "platform/win/module.h"

#ifndef ZK_DEFAULT_DRIVER_DIR
#define ZK_DEFAULT_DRIVER_DIR ""
#endif

namespace {

struct Fixture {
  GSharedPicture shared;
  HDC screen = nullptr;
  HDC page = nullptr;
  HBITMAP pageBitmap = nullptr;
  HGDIOBJ pageBefore = nullptr;

  Fixture() {
    zkwin::SetModuleDirectory(ZK_DEFAULT_DRIVER_DIR);
    LoadResourceModule(RWWString(u"ZKUIRES.DLL"));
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
  Fixture& f = Get();
  if (!f.shared.picture) {
    state.SkipWithError("no printer bitmap in ZKUIRES.so");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.Copy());
}

void RebuildAndCopy(benchmark::State& state) {
  Fixture& f = Get();
  for (auto _ : state) {
    GPrinterPictureWrapper::Rebuild(f.shared, GPrinterPictureFeature::kUnitFlag);
    benchmark::DoNotOptimize(f.Copy());
  }
  if (!f.shared.picture) state.SkipWithError("no printer bitmap in ZKUIRES.so");
}

}  // namespace

BENCHMARK(Copy)->Name("PrinterPicture:ref");
BENCHMARK(RebuildAndCopy)->Name("PrinterPicture:rebuild");
