// The page preview drawn at 150 x 200 pixels over the reference model's
// session: 16 pages a sheet with borders, and a mirrored two-sided booklet
// spread with a watermark, against one page a sheet.
#include <benchmark/benchmark.h>

#include "pages/preview.h"
#include "pages/uisessn.h"
#include "platform/ui/wingdi.h"
#include "uisheet.h"

namespace {
namespace preview_bench {

// One routine serves the three benchmarks: it sets up a fresh session, changes its settings for
// the wanted kind, and then repeatedly draws a preview into an off-screen bitmap. Only the drawing
// is timed. Since each call has its own session, the settings of one kind don't reach the next.
constexpr int kWidth = 150, kHeight = 200;
constexpr GControlHelpPair kTable[] = {{GPagePreview::kControl, 901}, {0, 0}};

enum class Kind { kOneUp, kSixteenUp, kMirroredBooklet };

void Draw(benchmark::State& state, Kind kind) {
  zkbench::RefServices services;
  zkbench::RefSite site(&services);
  GUISession session(&site);
  GSettingsAccessor settings = session.GetSettingsAccessor();
  // One page a sheet takes neither branch and draws with the session's initial settings.
  if (kind == Kind::kSixteenUp) {
    GSettingsAccessor layout = settings;
    layout.SelectGroup(329);
    layout.SetValue(266, 16);
    layout.SetValue(267, 1);
  } else if (kind == Kind::kMirroredBooklet) {
    settings.SetValue(279, 1);
    settings.SetValue(280, 21);
    settings.SetValue(253, 1);
    settings.SetValue(575, 1);
  }
  GPagePreview preview(kTable, new GPagePreviewFeature(&session));
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen, because a new memory context holds a monochrome bitmap and a bitmap
  // compatible with it would be monochrome too.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, kWidth, kHeight);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (auto _ : state) preview.Draw(dc, RECT{0, 0, kWidth, kHeight}, false);
  // The layout is that of the last drawing, so it is read after the loop.
  state.counters["cells"] = static_cast<double>(preview.GetLastLayout().cells.size());
  // The bitmap must be out of the context before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

void OneUp(benchmark::State& state) { Draw(state, Kind::kOneUp); }
void SixteenUp(benchmark::State& state) { Draw(state, Kind::kSixteenUp); }
void MirroredBooklet(benchmark::State& state) { Draw(state, Kind::kMirroredBooklet); }

BENCHMARK(OneUp)->Name("PagePreview:ref/150x200");
BENCHMARK(SixteenUp)->Name("PagePreview:sixteen-up/150x200");
BENCHMARK(MirroredBooklet)->Name("PagePreview:mirrored-booklet/150x200");

}  // namespace preview_bench
}  // namespace
