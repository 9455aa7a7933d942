// Pictures of window trees: every visible window paints itself (its
// WM_PAINT, or its parent's WM_DRAWITEM for owner-drawn controls) on one
// surface, under a plain title bar for windows that have one. Hidden
// windows and their children are absent.
#include <cairo.h>

#include <cstring>

#include "platform/spooler/outfile.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/uiwindow.h"

namespace zkui {
namespace {

// Paints a window and its visible descendants onto an in-memory cairo surface and hands the result
// out as raw pixels, PNG bytes or a saved file. Draw does the work for every way in: it sizes the
// surface, fills the background, adds a frame and title where due, then makes the surface the
// paint target while PaintTree sends the messages. Drawn frees nothing by itself, so whoever calls
// Draw destroys the surface. A null surface is the sign of failure.
constexpr LONG kCaption = 20;
constexpr LONG kBorder = 1;

void PaintTree(HWND window) {
  Window* w = PeekWindowRecord(window);
  if (!w || !(w->style & WS_VISIBLE)) return;
  SendMessageW(window, WM_PAINT, 0, 0);
  // The WM_PAINT handler may destroy the window, so the record is looked up again before its
  // children are read.
  w = PeekWindowRecord(window);
  if (!w) return;
  // Walks a copy of the list, since a child's handler may add or remove siblings. Parents paint
  // first, so children land on top.
  for (HWND child : std::vector<HWND>(w->children)) PaintTree(child);
}

struct Drawn {
  cairo_surface_t* surface = nullptr;
  SIZE size{};
};

Drawn Draw(HWND window) {
  Drawn d;
  Window* w = FindWindowRecord(window);
  if (!w) return d;
  // WS_CAPTION is made of two bits, so the whole mask is compared; a window with WS_BORDER alone
  // gets no frame.
  bool framed = !w->parent && (w->style & WS_CAPTION) == WS_CAPTION;
  LONG cw = w->rect.right - w->rect.left, ch = w->rect.bottom - w->rect.top;
  LONG border = framed ? kBorder : 0, caption = framed ? kCaption : 0;
  // A framed 200 by 100 window gives 202 by 122. The floor of 1 keeps an empty window drawable.
  d.size = SIZE{std::max<LONG>(cw + 2 * border, 1), std::max<LONG>(ch + caption + 2 * border, 1)};
  // A window sized by a forged template is not pictured whole.
  if (d.size.cx > 32767 || d.size.cy > 32767 || static_cast<int64_t>(d.size.cx) * d.size.cy > (int64_t{1} << 26)) {
    // Both sides can fit and the area still fail: 10000 by 10000 is 100,000,000 pixels, over the
    // limit of 67,108,864.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    d.size = SIZE{0, 0};
    return d;
  }
  d.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, d.size.cx, d.size.cy);
  if (cairo_surface_status(d.surface) != CAIRO_STATUS_SUCCESS) {
    // On failure cairo returns an error surface, not null, so it is released and replaced by the
    // null that callers test for.
    cairo_surface_destroy(d.surface);
    d.surface = nullptr;
    return d;
  }
  cairo_t* cr = cairo_create(d.surface);
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  cairo_set_source_rgb(cr, GetRValue(face) / 255.0, GetGValue(face) / 255.0, GetBValue(face) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  POINT o = ClientOrigin(window);
  PaintTarget t;
  t.surface = d.surface;
  // The offset that takes the client origin to its place inside the frame: with o at (300, 40) and
  // a frame, it is (-299, -19).
  t.origin = POINT{border - o.x, border + caption - o.y};
  t.clip = RECT{border, border + caption, border + cw, border + caption + ch};
  if (framed) {
    // The frame and title bar, drawn through the picture's own context.
    HDC dc = CreateSurfaceDC(d.surface, POINT{0, 0}, RECT{0, 0, d.size.cx, d.size.cy}, nullptr);
    RECT all{0, 0, d.size.cx, d.size.cy};
    FrameRect(dc, &all, static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH)));
    RECT bar{border, border, d.size.cx - border, border + caption};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_ACTIVECAPTION));
    LOGFONTW lf{};
    lf.lfHeight = -12;
    lf.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirectW(&lf);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT text{bar.left + 5, bar.top, bar.right - 4, bar.bottom};
    DrawTextW(dc, w->text.c_str(), static_cast<int>(w->text.size()), &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The font is still selected into the context, so the context has to go before the font is
    // deleted.
    DeleteDC(dc);
    DeleteObject(font);
  }
  PushPaintTarget(window, t);
  PaintTree(window);
  PopPaintTarget();
  // Finishes pending drawing before callers read the pixel memory directly.
  cairo_surface_flush(d.surface);
  return d;
}

}  // namespace

void PaintForScreen(HWND window) {
  Drawn d = Draw(window);
  if (d.surface) cairo_surface_destroy(d.surface);
}

}  // namespace zkui

namespace zkui::script {

// Returns rows from top to bottom, each pixel as 0xRRGGBB. On failure the vector is empty and
// size, if given, is zero by zero.
std::vector<uint32_t> Picture(HWND window, SIZE* size) {
  Drawn d = Draw(window);
  std::vector<uint32_t> pixels;
  if (size) *size = SIZE{0, 0};
  if (!d.surface) return pixels;
  int stride = cairo_image_surface_get_stride(d.surface);
  const unsigned char* data = cairo_image_surface_get_data(d.surface);
  pixels.resize(static_cast<size_t>(d.size.cx) * d.size.cy);
  for (LONG y = 0; y < d.size.cy; ++y) {
    // Rows are found by stride, as cairo may pad them beyond four bytes a pixel.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    // The top byte of an RGB24 pixel is undefined, so it is masked off to keep equal colours
    // equal.
    for (LONG x = 0; x < d.size.cx; ++x) pixels[static_cast<size_t>(y) * d.size.cx + x] = row[x] & 0xFFFFFF;
  }
  if (size) *size = d.size;
  cairo_surface_destroy(d.surface);
  return pixels;
}

std::vector<uint8_t> PictureFile(HWND window) {
  Drawn d = Draw(window);
  std::vector<uint8_t> png;
  if (!d.surface) return png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(
      d.surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
        // Cairo delivers the PNG in pieces, which are appended in order.
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(d.surface);
  // A stream that broke off leaves partial bytes; clearing them makes empty mean failure.
  if (status != CAIRO_STATUS_SUCCESS) png.clear();
  return png;
}

bool SavePicture(HWND window, const std::string& path, std::string* error) {
  const std::vector<uint8_t> png = PictureFile(window);
  if (png.empty()) {
    if (error) *error = "no picture of that window";
    return false;
  }
  // Written as a job's output is: whole or not at all.
  if (const int reason = zkspool::WriteWholeOutput(path, png.data(), png.size())) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(reason);
    return false;
  }
  return true;
}

}  // namespace zkui::script
