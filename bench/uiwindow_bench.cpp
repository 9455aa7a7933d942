// The window system: a picture of a page of 40 controls against a plain
// cairo fill of the same area, and SendMessageW against calling the window
// procedure directly.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/wingdi.h"

namespace {
namespace uiwindow_bench {

// An arbitrary handle value that is used only as a key: the resources are registered under it and
// the dialog is created from it, so both calls must pass the same one.
HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x7A000030);

// A page of 40 controls: ten rows of a label, an edit field, a check box
// and a drop-down list.
HWND MakePage() {
  zkui::script::Reset();
  zkui::ResourceWriter w;
  zkui::DialogTemplate d;
  d.title = u"Page";
  d.style = WS_POPUP;
  d.cx = 260;
  d.cy = 200;
  // Adds the styles that all the controls share and a fixed height of 12, so a call gives only
  // what differs.
  auto add = [&](const char16_t* cls, const char16_t* text, WORD id, DWORD style, SHORT x, SHORT y, SHORT cx) {
    d.items.push_back(zkui::DialogItemTemplate{style | WS_CHILD | WS_VISIBLE, 0, x, y, cx, 12, id, cls, text});
  };
  // Rows are 18 units apart and take four ids each: row 9 starts at y = 4 + 9 * 18 = 166, ends at
  // 178 within the page's 200, and uses ids 136 to 139.
  for (SHORT row = 0; row < 10; ++row) {
    SHORT y = static_cast<SHORT>(4 + row * 18);
    WORD id = static_cast<WORD>(100 + row * 4);
    add(u"Static", u"Setting:", id, SS_LEFT, 4, y, 40);
    add(u"Edit", u"12", static_cast<WORD>(id + 1), WS_TABSTOP, 48, y, 40);
    add(u"Button", u"Enabled", static_cast<WORD>(id + 2), BS_AUTOCHECKBOX, 96, y, 60);
    add(u"ComboBox", u"", static_cast<WORD>(id + 3), CBS_DROPDOWNLIST, 164, y, 90);
  }
  w.AddDialog(1, d);
  zkui::RegisterResources(kModule, w.Bytes());
  HWND page = CreateDialogParamW(kModule, MAKEINTRESOURCEW(1), nullptr, nullptr, 0);
  // The drop-down list is the fourth control of its row, hence 103 + row * 4. The string has to be
  // added before entry 0 can be selected.
  for (int row = 0; row < 10; ++row) {
    SendDlgItemMessageW(page, 103 + row * 4, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Letter"));
    SendDlgItemMessageW(page, 103 + row * 4, CB_SETCURSEL, 0, 0);
  }
  return page;
}

// The surface takes its size from the same page's client rectangle, so the fill covers the area
// the controls occupy. It is created outside the loop, which leaves only the cairo context and the
// fill in the timing.
void PageDraw_ref(benchmark::State& state) {
  HWND page = MakePage();
  RECT r;
  GetClientRect(page, &r);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.right, r.bottom);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.83, 0.82, 0.78);
    cairo_rectangle(cr, 0, 0, r.right, r.bottom);
    cairo_fill(cr);
    cairo_destroy(cr);
    // cairo requires a flush before the pixels of a surface are read directly.
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
  }
  cairo_surface_destroy(s);
  zkui::script::Reset();
}
BENCHMARK(PageDraw_ref)->Name("PageDraw:ref");

// The page is built once, and each iteration takes a whole new picture of it, including the vector
// that holds the pixels.
void PageDraw_controls(benchmark::State& state) {
  HWND page = MakePage();
  SIZE size{};
  for (auto _ : state) {
    std::vector<uint32_t> pixels = zkui::script::Picture(page, &size);
    benchmark::DoNotOptimize(pixels.data());
  }
  // Widening the first factor makes the product a double, so it cannot overflow an integer.
  state.counters["pixels"] = static_cast<double>(size.cx) * size.cy;
  zkui::script::Reset();
}
BENCHMARK(PageDraw_controls)->Name("PageDraw:forty_controls");

// WM_USER does almost no work, so the timing shows the cost of the call: wp = 5 and lp = 1 answer
// 6. Other messages must reach DefWindowProcW, as window creation depends on its answers.
LRESULT Counter(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER) return static_cast<LRESULT>(wp) + lp;
  return DefWindowProcW(w, m, wp, lp);
}

HWND MakeWindow() {
  zkui::script::Reset();
  WNDCLASSW c{};
  c.lpfnWndProc = Counter;
  c.lpszClassName = u"BenchCounter";
  RegisterClassW(&c);
  return CreateWindowExW(0, u"BenchCounter", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

void Send_ref(benchmark::State& state) {
  HWND w = MakeWindow();
  // The procedure is read back from the window and hidden from the optimizer, so the loop makes a
  // real indirect call instead of an inlined addition.
  WNDPROC proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(w, GWLP_WNDPROC));
  benchmark::DoNotOptimize(proc);
  WPARAM i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(proc(w, WM_USER, ++i, 1));
  zkui::script::Reset();
}
BENCHMARK(Send_ref)->Name("Send:ref");

void Send_message(benchmark::State& state) {
  HWND w = MakeWindow();
  WPARAM i = 0;
  // Sends the same message with the same changing wParam as the direct call, so the difference
  // between the two results is what SendMessageW adds.
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(w, WM_USER, ++i, 1));
  zkui::script::Reset();
}
BENCHMARK(Send_message)->Name("Send:SendMessageW");

}  // namespace uiwindow_bench
}  // namespace
