// Device contexts and drawing objects over cairo image surfaces. Every
// coordinate is turned into device pixels first (the mapping mode of the
// context), and shapes are drawn without antialiasing, so pictures are
// exact and the same on every run; text keeps cairo's grey antialiasing.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>
#include <vector>

#include "platform/engine/engfont.h"
#include "platform/ui/printdc.h"
#include "platform/ui/uiwindow.h"

namespace zkui {
namespace {

constexpr int kMaxBitmapSide = 32767;
constexpr int64_t kMaxBitmapPixels = int64_t{1} << 28;

// ---- fonts ------------------------------------------------------------------

struct FaceCache {
  FT_Library library = nullptr;
  std::map<std::string, std::pair<FT_Face, cairo_font_face_t*>> faces;  // by path and index
  ~FaceCache() {
    for (auto& [key, f] : faces) {
      cairo_font_face_destroy(f.second);
      FT_Done_Face(f.first);
    }
    if (library) FT_Done_FreeType(library);
  }
};

FaceCache& Faces() {
  static FaceCache cache;
  return cache;
}

// The families of the screen. Windows names map onto them so that a
// picture never depends on which other fonts a machine carries.
const char16_t* const kFamilies[] = {u"DejaVu Sans", u"DejaVu Sans Mono", u"DejaVu Serif", u"IPAGothic"};

std::u16string ScreenFamily(const LOGFONTW& lf) {
  std::u16string face(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, u'\0'));
  if (!face.empty() && face[0] == u'@') face.erase(0, 1);  // the vertical face: drawn upright here
  std::u16string lower = LowerAscii(face);
  for (const char16_t* f : kFamilies)
    if (lower == LowerAscii(f)) return f;
  if (lf.lfCharSet == SHIFTJIS_CHARSET || lower.starts_with(u"ms gothic") || lower.starts_with(u"ms mincho") ||
      lower.starts_with(u"ms pgothic") || lower.starts_with(u"ms ui gothic") || face.starts_with(u"\uFF2D\uFF33") ||
      lower.starts_with(u"ipa"))
    return u"IPAGothic";
  if (lower.starts_with(u"courier") || lower == u"lucida console" || lower == u"consolas") return u"DejaVu Sans Mono";
  if (lower.starts_with(u"times") || lower == u"georgia" || lower.starts_with(u"century")) return u"DejaVu Serif";
  return u"DejaVu Sans";
}

struct RealFont {
  FT_Face ft = nullptr;
  cairo_font_face_t* face = nullptr;
};

RealFont Locate(const std::u16string& family, LONG weight, bool italic) {
  zkeng::FaceLocation where;
  std::string why;
  if (!zkeng::LocateFace(family, weight, italic, &where, &why) &&
      !zkeng::LocateFace(u"DejaVu Sans", weight, italic, &where, &why))
    return {};
  FaceCache& cache = Faces();
  std::string key = where.path + "#" + std::to_string(where.index);
  auto it = cache.faces.find(key);
  if (it == cache.faces.end()) {
    if (!cache.library && FT_Init_FreeType(&cache.library)) return {};
    FT_Face ft = nullptr;
    if (FT_New_Face(cache.library, where.path.c_str(), where.index, &ft)) return {};
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    it = cache.faces.emplace(key, std::make_pair(ft, face)).first;
  }
  return RealFont{it->second.first, it->second.second};
}

// The screen's fonts do not change while the program runs: each family,
// weight and slant is looked for once (through fontconfig, which costs far
// more than drawing the text).
RealFont Realise(const std::u16string& family, LONG weight, bool italic) {
  static std::map<std::tuple<std::u16string, LONG, bool>, RealFont> found;
  const auto key = std::make_tuple(family, weight, italic);
  auto it = found.find(key);
  if (it == found.end()) it = found.emplace(key, Locate(family, weight, italic)).first;
  return it->second;
}

// ---- objects ----------------------------------------------------------------

enum class ObjType { Pen, Brush, Font, Bitmap, Region };

struct GdiObject {
  ObjType type = ObjType::Brush;
  bool stock = false;
  // pens and brushes
  int style = PS_SOLID;
  int width = 0;
  COLORREF color = 0;
  bool null = false;
  // fonts: the face is found when text first needs it (a printer's
  // context selects the stock font, and finding it started fontconfig
  // before every job's first page)
  LOGFONTW logFont{};
  RealFont real;
  bool realised = false;
  // bitmaps
  cairo_surface_t* surface = nullptr;
  bool mono = false;
  HDC selectedInto = nullptr;
  // regions
  RECT rect{};
  ~GdiObject() {
    if (surface) cairo_surface_destroy(surface);
  }
};

struct DcState {
  HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr;
  COLORREF text = 0, bk = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int extra = 0;
  int mapMode = MM_TEXT;
  SIZE wExt{1, 1}, vExt{1, 1};
  POINT wOrg{}, vOrg{};
  POINT pos{};
  bool clipped = false;
  RECT clip{};  // device coordinates of the context
  int graphicsMode = GM_COMPATIBLE;
  UINT textAlign = TA_TOP | TA_LEFT;
};

struct Dc {
  cairo_surface_t* surface = nullptr;  // not owned: a bitmap's, a picture's or the scratch one
  HWND window = nullptr;
  bool memory = false;
  HGDIOBJ bitmap = nullptr;  // memory contexts
  POINT origin{};            // of the context on the surface
  RECT bounds{};             // on the surface: what the context may touch
  DcState st;
  std::vector<DcState> saved;
  std::unique_ptr<detail::PrinterContext> printer;  // printer contexts only
};

struct GdiState {
  HandleTable<GdiObject> objects{2};
  HandleTable<Dc> dcs{3};
  std::map<int, HGDIOBJ> stock;
  std::map<int, HBRUSH> sysBrushes;
  cairo_surface_t* scratch = nullptr;
  HGDIOBJ defaultBitmap = nullptr;
  std::vector<std::pair<HWND, PaintTarget>> targets;
  ~GdiState() {
    if (scratch) cairo_surface_destroy(scratch);
  }
};

GdiState& G() {
  static GdiState state;
  return state;
}

GdiObject* Obj(HGDIOBJ h) { return G().objects.Find(reinterpret_cast<uintptr_t>(h)); }
GdiObject* ObjOrError(HGDIOBJ h) {
  GdiObject* o = Obj(h);
  if (!o) SetLastError(ERROR_INVALID_HANDLE);
  return o;
}
Dc* DcOf(HDC h) {
  Dc* d = G().dcs.Find(reinterpret_cast<uintptr_t>(h));
  if (!d) SetLastError(ERROR_INVALID_HANDLE);
  return d;
}

HGDIOBJ AddObject(std::unique_ptr<GdiObject> o) { return reinterpret_cast<HGDIOBJ>(G().objects.Add(std::move(o))); }

cairo_surface_t* Scratch() {
  if (!G().scratch) G().scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  return G().scratch;
}

HGDIOBJ Stock(int which) {
  auto& stock = G().stock;
  auto it = stock.find(which);
  if (it != stock.end()) return it->second;
  auto o = std::make_unique<GdiObject>();
  o->stock = true;
  switch (which) {
    case WHITE_BRUSH: o->color = RGB(255, 255, 255); break;
    case LTGRAY_BRUSH: o->color = RGB(192, 192, 192); break;
    case GRAY_BRUSH: o->color = RGB(128, 128, 128); break;
    case DKGRAY_BRUSH: o->color = RGB(64, 64, 64); break;
    case BLACK_BRUSH: o->color = 0; break;
    case NULL_BRUSH: o->null = true; break;
    case WHITE_PEN: o->type = ObjType::Pen; o->color = RGB(255, 255, 255); break;
    case BLACK_PEN: o->type = ObjType::Pen; o->color = 0; break;
    case NULL_PEN: o->type = ObjType::Pen; o->null = true; o->style = PS_NULL; break;
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
      o->type = ObjType::Font;
      o->logFont.lfHeight = -11;  // 8 points at 96 dots per inch
      o->logFont.lfWeight = which == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
      std::memcpy(o->logFont.lfFaceName, u"MS Shell Dlg", 13 * sizeof(WCHAR));
      break;
    case -1:  // the 1 x 1 monochrome bitmap of a new memory context
      o->type = ObjType::Bitmap;
      o->mono = true;
      o->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
      break;
    default: return nullptr;
  }
  HGDIOBJ h = AddObject(std::move(o));
  stock[which] = h;
  return h;
}

// ---- coordinates --------------------------------------------------------------

void Scale(const DcState& st, double* sx, double* sy) {
  if (st.mapMode == MM_TEXT || st.wExt.cx == 0 || st.wExt.cy == 0) {
    *sx = *sy = 1;
    return;
  }
  *sx = static_cast<double>(st.vExt.cx) / st.wExt.cx;
  *sy = static_cast<double>(st.vExt.cy) / st.wExt.cy;
  if (st.mapMode == MM_ISOTROPIC) {
    double m = std::min(std::fabs(*sx), std::fabs(*sy));
    *sx = std::copysign(m, *sx);
    *sy = std::copysign(m, *sy);
  }
}

// Logical to device (of the context, before its origin on the surface).
void ToDevice(const DcState& st, double x, double y, double* dx, double* dy) {
  double sx, sy;
  Scale(st, &sx, &sy);
  *dx = (x - st.wOrg.x) * sx + st.vOrg.x;
  *dy = (y - st.wOrg.y) * sy + st.vOrg.y;
}

POINT DevicePoint(const DcState& st, int x, int y) {
  double dx, dy;
  ToDevice(st, x, y, &dx, &dy);
  return POINT{static_cast<LONG>(std::lround(dx)), static_cast<LONG>(std::lround(dy))};
}

RECT DeviceRect(const DcState& st, int l, int t, int r, int b) {
  POINT a = DevicePoint(st, l, t), c = DevicePoint(st, r, b);
  return RECT{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// What a context may touch, on its surface.
RECT Limit(const Dc& d) {
  RECT r = d.bounds;
  if (d.st.clipped)
    r = Intersect(r, RECT{d.st.clip.left + d.origin.x, d.st.clip.top + d.origin.y, d.st.clip.right + d.origin.x,
                          d.st.clip.bottom + d.origin.y});
  return r;
}

// A cairo context on the surface, clipped, in device coordinates of the dc.
cairo_t* Begin(const Dc& d) {
  cairo_t* cr = cairo_create(d.surface);
  RECT l = Limit(d);
  cairo_rectangle(cr, l.left, l.top, l.right - l.left, l.bottom - l.top);
  cairo_clip(cr);
  cairo_translate(cr, d.origin.x, d.origin.y);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  return cr;
}

void End(cairo_t* cr) {
  cairo_destroy(cr);
}

void SetColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

uint32_t PixelOf(COLORREF c) {
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
COLORREF ColorOf(uint32_t p) {
  return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
}

bool BrushColor(HBRUSH brush, COLORREF* color) {
  auto v = reinterpret_cast<uintptr_t>(brush);
  if (v >= 1 && v <= 31) {  // a system colour index + 1
    *color = GetSysColor(static_cast<int>(v - 1));
    return true;
  }
  GdiObject* o = Obj(brush);
  if (!o || o->type != ObjType::Brush || o->null) return false;
  *color = o->color;
  return true;
}

GdiObject* PenOf(const Dc& d) {
  GdiObject* o = Obj(d.st.pen);
  return o && o->type == ObjType::Pen && !o->null ? o : nullptr;
}
GdiObject* BrushOf(const Dc& d) {
  GdiObject* o = Obj(d.st.brush);
  return o && o->type == ObjType::Brush && !o->null ? o : nullptr;
}

void ApplyPen(cairo_t* cr, const Dc& d, const GdiObject& pen) {
  double sx, sy;
  Scale(d.st, &sx, &sy);
  double w = pen.width <= 1 ? 1.0 : std::max(1.0, pen.width * std::fabs(sx));
  cairo_set_line_width(cr, w);
  SetColor(cr, pen.color);
  if (pen.style == PS_DOT) {
    const double dots[] = {1, 1};
    cairo_set_dash(cr, dots, 2, 0);
  } else if (pen.style == PS_DASH) {
    const double dashes[] = {6, 2};
    cairo_set_dash(cr, dashes, 2, 0);
  }
}

// Strokes the current path with the pen; the gaps of a dotted or dashed
// pen take the background colour while the background mode is opaque.
void StrokePath(cairo_t* cr, const Dc& d, const GdiObject& pen) {
  if ((pen.style == PS_DOT || pen.style == PS_DASH) && d.st.bkMode == OPAQUE) {
    ApplyPen(cr, d, pen);
    cairo_set_dash(cr, nullptr, 0, 0);
    SetColor(cr, d.st.bk);
    cairo_stroke_preserve(cr);
  }
  ApplyPen(cr, d, pen);
  cairo_stroke(cr);
}

uint32_t* PixelRow(cairo_surface_t* s, int y) {
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(s));
}

// ---- text ---------------------------------------------------------------------

struct TextFace {
  cairo_font_face_t* face = nullptr;
  double size = 0;  // device pixels of the em
  double angle = 0;  // radians, anticlockwise
};

TextFace FaceOf(const Dc& d) {
  GdiObject* f = Obj(d.st.font);
  if (!f || f->type != ObjType::Font) f = Obj(Stock(DEFAULT_GUI_FONT));
  TextFace t;
  if (!f->realised) {
    const LOGFONTW& l = f->logFont;
    f->real = Realise(ScreenFamily(l), l.lfWeight ? l.lfWeight : FW_NORMAL, l.lfItalic != 0);
    f->realised = true;
  }
  if (!f->real.face) return t;
  double sx, sy;
  Scale(d.st, &sx, &sy);
  LONG h = f->logFont.lfHeight;
  double em;
  if (h < 0) {
    em = -static_cast<double>(h);
  } else if (h > 0) {
    FT_Face ft = f->real.ft;
    double cell = ft->units_per_EM ? static_cast<double>(ft->ascender - ft->descender) / ft->units_per_EM : 1.0;
    em = h / (cell > 0 ? cell : 1.0);
  } else {
    em = 12;
  }
  t.face = f->real.face;
  t.size = std::min(em * std::fabs(sy), 4096.0);
  t.angle = f->logFont.lfEscapement / 10.0 * M_PI / 180.0;
  return t;
}

void SetFace(cairo_t* cr, const TextFace& t) {
  cairo_set_font_face(cr, t.face);
  cairo_set_font_size(cr, t.size);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

// Device advance of each character, and the font's ascent and descent.
struct Measured {
  std::vector<double> advances;
  double ascent = 0, descent = 0;
  std::vector<std::string> clusters;  // UTF-8 of each character
};

// Font extents and advances, kept per face and size: text is measured far
// more often than drawn (layout, extents, metrics).
struct SizedFont {
  double ascent = 0, descent = 0;
  std::map<std::string, double> advances;
  cairo_t* cr = nullptr;
  ~SizedFont() {
    if (cr) cairo_destroy(cr);
  }
};

SizedFont& Sized(const TextFace& t) {
  static std::map<std::pair<cairo_font_face_t*, double>, std::unique_ptr<SizedFont>> fonts;
  auto& slot = fonts[{t.face, t.size}];
  if (!slot) {
    slot = std::make_unique<SizedFont>();
    slot->cr = cairo_create(Scratch());
    SetFace(slot->cr, t);
    cairo_font_extents_t fe;
    cairo_font_extents(slot->cr, &fe);
    slot->ascent = fe.ascent;
    slot->descent = fe.descent;
  }
  return *slot;
}

Measured Measure(const Dc& d, const std::u16string& text) {
  Measured m;
  TextFace t = FaceOf(d);
  if (!t.face) return m;
  SizedFont& f = Sized(t);
  m.ascent = f.ascent;
  m.descent = f.descent;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t n = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
    std::string cluster = Narrow(text.substr(i, n));
    auto it = f.advances.find(cluster);
    if (it == f.advances.end()) {
      cairo_text_extents_t te;
      cairo_text_extents(f.cr, cluster.c_str(), &te);
      it = f.advances.emplace(cluster, te.x_advance).first;
    }
    m.advances.push_back(it->second);
    m.clusters.push_back(std::move(cluster));
    if (n == 2) {
      m.advances.push_back(0);
      m.clusters.emplace_back();
      ++i;
    }
  }
  return m;
}

}  // namespace

HFONT DefaultGuiFont() { return static_cast<HFONT>(Stock(DEFAULT_GUI_FONT)); }

SIZE DialogBaseUnits(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : Stock(DEFAULT_GUI_FONT));
  SIZE s{};
  GetTextExtentPoint32W(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &s);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  DeleteDC(dc);
  return SIZE{std::max<LONG>((s.cx / 26 + 1) / 2, 1), std::max<LONG>(tm.tmHeight, 1)};
}

HDC CreateSurfaceDC(void* surface, POINT origin, RECT clip, HWND window) {
  auto d = std::make_unique<Dc>();
  d->surface = static_cast<cairo_surface_t*>(surface);
  d->origin = origin;
  d->bounds = clip;
  d->window = window;
  d->st.pen = Stock(BLACK_PEN);
  d->st.brush = Stock(WHITE_BRUSH);
  d->st.font = Stock(DEFAULT_GUI_FONT);
  return reinterpret_cast<HDC>(G().dcs.Add(std::move(d)));
}

namespace detail {

HDC AddPrinterContext(std::unique_ptr<PrinterContext> context) {
  if (!context || !context->device) return nullptr;
  const LONG width = std::max(context->device->Caps(HORZRES), 1);
  const LONG height = std::max(context->device->Caps(VERTRES), 1);
  HDC h = CreateSurfaceDC(Scratch(), POINT{0, 0}, RECT{0, 0, width, height}, nullptr);
  DcOf(h)->printer = std::move(context);
  return h;
}

PrinterContext* PrinterContextOf(HDC dc) {
  Dc* d = G().dcs.Find(reinterpret_cast<uintptr_t>(dc));
  return d ? d->printer.get() : nullptr;
}

}  // namespace detail

const PaintTarget* CurrentPaintTarget(HWND window) {
  auto& targets = G().targets;
  for (auto it = targets.rbegin(); it != targets.rend(); ++it)
    if (it->first == window || IsChild(it->first, window)) return &it->second;
  return nullptr;
}

void PushPaintTarget(HWND window, const PaintTarget& target) { G().targets.emplace_back(window, target); }
void PopPaintTarget() {
  if (!G().targets.empty()) G().targets.pop_back();
}

}  // namespace zkui

using namespace zkui;

DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_INFOTEXT:
    case COLOR_WINDOWFRAME:
    case COLOR_3DDKSHADOW: return RGB(0, 0, 0);
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DLIGHT: return RGB(212, 208, 200);
    case COLOR_HIGHLIGHT: return RGB(10, 36, 106);
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_CAPTIONTEXT: return RGB(255, 255, 255);
    case COLOR_ACTIVECAPTION: return RGB(10, 36, 106);
    case COLOR_INFOBK: return RGB(255, 255, 225);
    case COLOR_SCROLLBAR: return RGB(212, 208, 200);
    case COLOR_BACKGROUND: return RGB(58, 110, 165);
    default: return 0;
  }
}

HBRUSH GetSysColorBrush(int index) {
  auto& brushes = G().sysBrushes;
  auto it = brushes.find(index);
  if (it != brushes.end()) return it->second;
  auto o = std::make_unique<GdiObject>();
  o->stock = true;
  o->color = GetSysColor(index);
  auto h = static_cast<HBRUSH>(AddObject(std::move(o)));
  brushes[index] = h;
  return h;
}

HGDIOBJ GetStockObject(int object) { return Stock(object); }

HDC GetDC(HWND window) {
  if (window && !FindWindowRecord(window)) return nullptr;
  if (window) {
    if (const PaintTarget* t = CurrentPaintTarget(window)) {
      // Inside a picture: the window's client area on the picture, clipped
      // by its ancestors' client areas.
      POINT o = ClientOrigin(window);
      POINT origin{t->origin.x + o.x, t->origin.y + o.y};
      RECT clip = t->clip;
      for (HWND h = window; h; h = GetParent(h)) {
        Window* w = PeekWindowRecord(h);
        POINT ho = ClientOrigin(h);
        RECT c{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
        clip = Intersect(clip, RECT{c.left + ho.x + t->origin.x, c.top + ho.y + t->origin.y,
                                    c.right + ho.x + t->origin.x, c.bottom + ho.y + t->origin.y});
        if (!w->parent) break;
      }
      HDC dc = CreateSurfaceDC(t->surface, origin, clip, window);
      if (Window* w = PeekWindowRecord(window); w && w->font) SelectObject(dc, w->font);
      return dc;
    }
  }
  // Nothing is on a screen outside a picture: what is drawn goes nowhere.
  return CreateSurfaceDC(Scratch(), POINT{0, 0}, RECT{0, 0, 0, 0}, window);
}

int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!FindWindowRecord(window) || !paint) return nullptr;
  std::memset(paint, 0, sizeof(*paint));
  paint->hdc = GetDC(window);
  GetClientRect(window, &paint->rcPaint);
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  ReleaseDC(window, paint->hdc);
  return TRUE;
}

HDC CreateCompatibleDC(HDC dc) {
  if (dc && !DcOf(dc)) return nullptr;
  if (!G().defaultBitmap) G().defaultBitmap = Stock(-1);
  GdiObject* b = Obj(G().defaultBitmap);
  HDC h = CreateSurfaceDC(b->surface, POINT{0, 0}, RECT{0, 0, 1, 1}, nullptr);
  Dc* d = DcOf(h);
  d->memory = true;
  d->bitmap = G().defaultBitmap;
  return h;
}

BOOL DeleteDC(HDC dc) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  if (d->printer) {
    zkui::EndPrinterDC(dc);
    d = DcOf(dc);
    if (!d) return FALSE;
  }
  if (GdiObject* b = Obj(d->bitmap); b && b->selectedInto == dc) b->selectedInto = nullptr;
  G().dcs.Remove(reinterpret_cast<uintptr_t>(dc));
  return TRUE;
}

namespace {

HBITMAP MakeBitmap(int width, int height, bool mono) {
  if (width < 0 || height < 0 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
      static_cast<int64_t>(width) * height > kMaxBitmapPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (width == 0 || height == 0) {
    width = height = 1;
    mono = true;
  }
  auto o = std::make_unique<GdiObject>();
  o->type = ObjType::Bitmap;
  o->mono = mono;
  o->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(o->surface) != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // New bitmaps are black, as on the screen.
  cairo_t* cr = cairo_create(o->surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return static_cast<HBITMAP>(AddObject(std::move(o)));
}

}  // namespace

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  Dc* d = DcOf(dc);
  if (!d) return nullptr;
  bool mono = false;
  if (d->memory)
    if (GdiObject* b = Obj(d->bitmap)) mono = b->mono;
  return MakeBitmap(width, height, mono);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP h = MakeBitmap(width, height, bitsPerPixel == 1);
  if (!h || !bits) return h;
  GdiObject* o = Obj(h);
  cairo_surface_flush(o->surface);
  const auto* in = static_cast<const uint8_t*>(bits);
  int w = cairo_image_surface_get_width(o->surface), ht = cairo_image_surface_get_height(o->surface);
  if (bitsPerPixel == 1) {
    size_t stride = ((static_cast<size_t>(w) + 15) / 16) * 2;  // rows of whole words
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x)
        PixelRow(o->surface, y)[x] = (in[y * stride + x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0;
  } else {
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = in + (static_cast<size_t>(y) * w + x) * 4;
        PixelRow(o->surface, y)[x] = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                     (static_cast<uint32_t>(p[2]) << 16);
      }
  }
  cairo_surface_mark_dirty(o->surface);
  return h;
}

namespace zkui {
// A bitmap from a PNG image (resources keep their bitmaps so).
HBITMAP BitmapFromPng(const uint8_t* data, size_t size) {
  // The size in the image's header is checked before the decoder sizes a
  // surface by it.
  static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto be32 = [&](size_t at) -> int64_t {
    return (static_cast<uint32_t>(data[at]) << 24) | (static_cast<uint32_t>(data[at + 1]) << 16) |
           (static_cast<uint32_t>(data[at + 2]) << 8) | data[at + 3];
  };
  if (!data || size < 24 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0 ||
      be32(16) == 0 || be32(20) == 0 || be32(16) > kMaxBitmapSide || be32(20) > kMaxBitmapSide ||
      be32(16) * be32(20) > kMaxBitmapPixels / 4) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  struct Reader {
    const uint8_t* p;
    size_t left;
  } reader{data, size};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) -> cairo_status_t {
        auto* r = static_cast<Reader*>(closure);
        if (length > r->left) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->p, length);
        r->p += length;
        r->left -= length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  HBITMAP bitmap = MakeBitmap(w, h, false);
  if (bitmap) {
    GdiObject* o = Obj(bitmap);
    cairo_t* cr = cairo_create(o->surface);
    cairo_set_source_rgb(cr, 1, 1, 1);  // transparent parts on white
    cairo_paint(cr);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(png);
  return bitmap;
}

// The surface of a bitmap, for pictures; null for another handle.
void* BitmapSurface(HBITMAP bitmap) {
  GdiObject* o = Obj(bitmap);
  return o && o->type == ObjType::Bitmap ? o->surface : nullptr;
}
}  // namespace zkui

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  GdiObject* o = ObjOrError(object);
  if (!o) return 0;
  switch (o->type) {
    case ObjType::Bitmap: {
      if (!out) return sizeof(BITMAP);
      if (size < static_cast<int>(sizeof(BITMAP))) return 0;
      BITMAP b{};
      b.bmWidth = cairo_image_surface_get_width(o->surface);
      b.bmHeight = cairo_image_surface_get_height(o->surface);
      b.bmPlanes = 1;
      b.bmBitsPixel = o->mono ? 1 : 32;
      b.bmWidthBytes = o->mono ? ((b.bmWidth + 15) / 16) * 2 : b.bmWidth * 4;
      std::memcpy(out, &b, sizeof(b));
      return sizeof(BITMAP);
    }
    case ObjType::Font:
      if (!out) return sizeof(LOGFONTW);
      if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
      std::memcpy(out, &o->logFont, sizeof(LOGFONTW));
      return sizeof(LOGFONTW);
    default: return 0;
  }
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  Dc* d = DcOf(dc);
  GdiObject* o = ObjOrError(object);
  if (!d || !o) return nullptr;
  HGDIOBJ old = nullptr;
  switch (o->type) {
    case ObjType::Pen: old = d->st.pen; d->st.pen = object; break;
    case ObjType::Brush: old = d->st.brush; d->st.brush = object; break;
    case ObjType::Font: old = d->st.font; d->st.font = object; break;
    case ObjType::Region: {
      RECT r = o->rect;
      d->st.clipped = true;
      d->st.clip = r;
      return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(SIMPLEREGION));
    }
    case ObjType::Bitmap: {
      if (!d->memory || (o->selectedInto && o->selectedInto != dc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      old = d->bitmap;
      if (GdiObject* b = Obj(old)) b->selectedInto = nullptr;
      d->bitmap = object;
      if (object != G().defaultBitmap) o->selectedInto = dc;
      d->surface = o->surface;
      d->bounds = RECT{0, 0, cairo_image_surface_get_width(o->surface), cairo_image_surface_get_height(o->surface)};
      break;
    }
  }
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiObject* o = ObjOrError(object);
  if (!o) return FALSE;
  if (o->stock) return TRUE;
  // An object still selected into a context stays until it is deselected.
  if (o->type == ObjType::Bitmap && o->selectedInto && DcOf(o->selectedInto)) return FALSE;
  bool selected = false;
  G().dcs.ForEach([&](const Dc& d) {
    selected = selected || d.st.pen == object || d.st.brush == object || d.st.font == object;
  });
  if (selected) return FALSE;
  G().objects.Remove(reinterpret_cast<uintptr_t>(object));
  return TRUE;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  auto o = std::make_unique<GdiObject>();
  o->type = ObjType::Pen;
  o->style = style;
  o->width = std::clamp(width, 0, 1000);
  o->color = color & 0xFFFFFF;
  o->null = style == PS_NULL;
  return static_cast<HPEN>(AddObject(std::move(o)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto o = std::make_unique<GdiObject>();
  o->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(std::move(o)));
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto o = std::make_unique<GdiObject>();
  o->type = ObjType::Font;
  o->logFont = *font;
  o->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(AddObject(std::move(o)));
}

#define ZK_DC_SETTER(name, field, type)       \
  type name(HDC dc, type value) {             \
    Dc* d = DcOf(dc);                         \
    if (!d) return 0;                         \
    type old = static_cast<type>(d->st.field); \
    d->st.field = value;                      \
    return old;                               \
  }
ZK_DC_SETTER(SetTextColor, text, COLORREF)
ZK_DC_SETTER(SetBkColor, bk, COLORREF)
ZK_DC_SETTER(SetTextCharacterExtra, extra, int)
#undef ZK_DC_SETTER

int SetBkMode(HDC dc, int mode) {
  Dc* d = DcOf(dc);
  if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = d->st.bkMode;
  d->st.bkMode = mode;
  return old;
}
COLORREF GetTextColor(HDC dc) {
  Dc* d = DcOf(dc);
  return d ? d->st.text : CLR_INVALID;
}
COLORREF GetBkColor(HDC dc) {
  Dc* d = DcOf(dc);
  return d ? d->st.bk : CLR_INVALID;
}
int GetBkMode(HDC dc) {
  Dc* d = DcOf(dc);
  return d ? d->st.bkMode : 0;
}
int GetTextCharacterExtra(HDC dc) {
  Dc* d = DcOf(dc);
  return d ? d->st.extra : static_cast<int>(0x80000000u);
}

namespace {
// The pixel of a logical point, or null outside what the context may touch.
uint32_t* PixelAt(HDC dc, int x, int y, Dc** context) {
  Dc* d = DcOf(dc);
  if (!d) return nullptr;
  POINT p = DevicePoint(d->st, x, y);
  p.x += d->origin.x;
  p.y += d->origin.y;
  RECT l = Limit(*d);
  if (p.x < l.left || p.y < l.top || p.x >= l.right || p.y >= l.bottom) return nullptr;
  cairo_surface_flush(d->surface);
  *context = d;
  return &PixelRow(d->surface, p.y)[p.x];
}
}  // namespace

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  Dc* d = nullptr;
  uint32_t* p = PixelAt(dc, x, y, &d);
  if (!p) return CLR_INVALID;
  *p = PixelOf(color);
  cairo_surface_mark_dirty(d->surface);
  return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Dc* d = nullptr;
  uint32_t* p = PixelAt(dc, x, y, &d);
  return p ? ColorOf(*p & 0xFFFFFF) : CLR_INVALID;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->st.pos;
  d->st.pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  if (GdiObject* pen = PenOf(*d)) {
    POINT a = DevicePoint(d->st, d->st.pos.x, d->st.pos.y), b = DevicePoint(d->st, x, y);
    double sx, sy;
    Scale(d->st, &sx, &sy);
    if (pen->style == PS_SOLID && (pen->width <= 1 || pen->width * std::fabs(sx) <= 1) && (a.x == b.x || a.y == b.y)) {
      // Thin straight lines, most of what controls draw, are set pixel by
      // pixel (the last one left out); through cairo each one cost a mask
      // of the whole clip.
      // The pixels from a toward b, b itself left out.
      RECT run;
      if (a.x == b.x)
        run = b.y >= a.y ? RECT{a.x, a.y, a.x + 1, b.y} : RECT{a.x, b.y + 1, a.x + 1, a.y + 1};
      else
        run = b.x >= a.x ? RECT{a.x, a.y, b.x, a.y + 1} : RECT{b.x + 1, a.y, a.x + 1, a.y + 1};
      RECT span = Intersect(RECT{run.left + d->origin.x, run.top + d->origin.y, run.right + d->origin.x,
                                 run.bottom + d->origin.y},
                            Limit(*d));
      cairo_surface_flush(d->surface);
      uint32_t px = PixelOf(pen->color);
      for (LONG yy = span.top; yy < span.bottom; ++yy)
        for (LONG xx = span.left; xx < span.right; ++xx) PixelRow(d->surface, yy)[xx] = px;
      cairo_surface_mark_dirty(d->surface);
      d->st.pos = POINT{x, y};
      return TRUE;
    }
    cairo_t* cr = Begin(*d);
    cairo_move_to(cr, a.x + 0.5, a.y + 0.5);
    cairo_line_to(cr, b.x + 0.5, b.y + 0.5);
    StrokePath(cr, *d, *pen);
    End(cr);
  }
  d->st.pos = POINT{x, y};
  return TRUE;
}

namespace {
// Fills with the brush and outlines with the pen a path made in device
// coordinates by make.
template <class F>
BOOL Shape(HDC dc, F make) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  cairo_t* cr = Begin(*d);
  if (GdiObject* brush = BrushOf(*d)) {
    make(cr, false);
    SetColor(cr, brush->color);
    cairo_fill(cr);
  }
  if (GdiObject* pen = PenOf(*d)) {
    make(cr, true);
    StrokePath(cr, *d, *pen);
  }
  End(cr);
  return TRUE;
}
}  // namespace

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  RECT r = DeviceRect(d->st, left, top, right, bottom);
  return Shape(dc, [&](cairo_t* cr, bool outline) {
    if (outline)
      cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.right - r.left - 1, r.bottom - r.top - 1);
    else
      cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  });
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  RECT r = DeviceRect(d->st, left, top, right, bottom);
  return Shape(dc, [&](cairo_t* cr, bool) {
    double w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, r.left + w / 2, r.top + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
  });
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
  Dc* d = DcOf(dc);
  if (!d || !points || count < 2) return FALSE;
  return Shape(dc, [&](cairo_t* cr, bool outline) {
    for (int i = 0; i < count; ++i) {
      POINT p = DevicePoint(d->st, points[i].x, points[i].y);
      double o = outline ? 0.5 : 0;
      if (i == 0)
        cairo_move_to(cr, p.x + o, p.y + o);
      else
        cairo_line_to(cr, p.x + o, p.y + o);
    }
    cairo_close_path(cr);
  });
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
  Dc* d = DcOf(dc);
  if (!d || !points || count < 2) return FALSE;
  GdiObject* pen = PenOf(*d);
  if (!pen) return TRUE;
  cairo_t* cr = Begin(*d);
  for (int i = 0; i < count; ++i) {
    POINT p = DevicePoint(d->st, points[i].x, points[i].y);
    if (i == 0)
      cairo_move_to(cr, p.x + 0.5, p.y + 0.5);
    else
      cairo_line_to(cr, p.x + 0.5, p.y + 0.5);
  }
  StrokePath(cr, *d, *pen);
  End(cr);
  return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Dc* d = DcOf(dc);
  COLORREF color;
  if (!d || !rect || !BrushColor(brush, &color)) return 0;
  RECT r = DeviceRect(d->st, rect->left, rect->top, rect->right, rect->bottom);
  cairo_t* cr = Begin(*d);
  SetColor(cr, color);
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(cr);
  End(cr);
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Dc* d = DcOf(dc);
  COLORREF color;
  if (!d || !rect || !BrushColor(brush, &color)) return 0;
  RECT r = DeviceRect(d->st, rect->left, rect->top, rect->right, rect->bottom);
  if (r.right <= r.left || r.bottom <= r.top) return 1;
  cairo_t* cr = Begin(*d);
  SetColor(cr, color);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.right - r.left - 1, r.bottom - r.top - 1);
  cairo_stroke(cr);
  End(cr);
  return 1;
}

namespace {
// Inverts the pixels of a device rectangle's outline, every other one.
void InvertDotted(Dc& d, RECT r) {
  RECT l = Limit(d);
  // Sides far outside the surface are cut to it first.
  RECT near{l.left - d.origin.x - 2, l.top - d.origin.y - 2, l.right - d.origin.x + 2, l.bottom - d.origin.y + 2};
  if (r.left < near.left) r.left = near.left - ((near.left - r.left) & 1);
  if (r.top < near.top) r.top = near.top - ((near.top - r.top) & 1);
  r.right = std::min(r.right, near.right);
  r.bottom = std::min(r.bottom, near.bottom);
  cairo_surface_flush(d.surface);
  auto flip = [&](LONG x, LONG y) {
    x += d.origin.x;
    y += d.origin.y;
    if (x < l.left || y < l.top || x >= l.right || y >= l.bottom) return;
    PixelRow(d.surface, y)[x] ^= 0xFFFFFF;
  };
  for (LONG x = r.left; x < r.right; x += 2) {
    flip(x, r.top);
    if (r.bottom - 1 > r.top) flip(x, r.bottom - 1);
  }
  for (LONG y = r.top + 2; y < r.bottom - 1; y += 2) {
    flip(r.left, y);
    if (r.right - 1 > r.left) flip(r.right - 1, y);
  }
  cairo_surface_mark_dirty(d.surface);
}
}  // namespace

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  Dc* d = DcOf(dc);
  if (!d || !rect) return FALSE;
  InvertDotted(*d, DeviceRect(d->st, rect->left, rect->top, rect->right, rect->bottom));
  return TRUE;
}

BOOL ExtFloodFill(HDC dc, int x, int y, COLORREF color, UINT type) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  GdiObject* brush = BrushOf(*d);
  if (!brush) return FALSE;
  POINT p = DevicePoint(d->st, x, y);
  p.x += d->origin.x;
  p.y += d->origin.y;
  RECT l = Limit(*d);
  if (p.x < l.left || p.y < l.top || p.x >= l.right || p.y >= l.bottom) return FALSE;
  cairo_surface_flush(d->surface);
  uint32_t target = PixelOf(color), fill = PixelOf(brush->color);
  auto inside = [&](uint32_t px) {
    px &= 0xFFFFFF;
    return type == FLOODFILLSURFACE ? px == target : px != target;
  };
  if (!inside(PixelRow(d->surface, p.y)[p.x])) return FALSE;
  // Each pixel is visited once: the filled ones are marked.
  std::vector<uint8_t> seen(static_cast<size_t>(l.right - l.left) * (l.bottom - l.top), 0);
  std::vector<POINT> stack{p};
  while (!stack.empty()) {
    POINT q = stack.back();
    stack.pop_back();
    if (q.x < l.left || q.y < l.top || q.x >= l.right || q.y >= l.bottom) continue;
    size_t k = static_cast<size_t>(q.y - l.top) * (l.right - l.left) + (q.x - l.left);
    if (seen[k]) continue;
    uint32_t& px = PixelRow(d->surface, q.y)[q.x];
    if (!inside(px)) continue;
    seen[k] = 1;
    px = fill;
    stack.push_back(POINT{q.x + 1, q.y});
    stack.push_back(POINT{q.x - 1, q.y});
    stack.push_back(POINT{q.x, q.y + 1});
    stack.push_back(POINT{q.x, q.y - 1});
  }
  cairo_surface_mark_dirty(d->surface);
  return TRUE;
}

namespace {
bool IsMono(const Dc& d) {
  if (!d.memory) return false;
  GdiObject* b = Obj(d.bitmap);
  return b && b->mono;
}

uint32_t Rop(DWORD rop, uint32_t dst, uint32_t src, uint32_t pat) {
  switch (rop) {
    case SRCCOPY: return src;
    case SRCPAINT: return dst | src;
    case SRCAND: return dst & src;
    case SRCINVERT: return dst ^ src;
    case NOTSRCCOPY: return ~src & 0xFFFFFF;
    case DSTINVERT: return ~dst & 0xFFFFFF;
    case PATCOPY: return pat;
    case PATINVERT: return dst ^ pat;
    case BLACKNESS: return 0;
    case WHITENESS: return 0xFFFFFF;
    default: return dst;
  }
}

bool KnownRop(DWORD rop) {
  switch (rop) {
    case SRCCOPY: case SRCPAINT: case SRCAND: case SRCINVERT: case NOTSRCCOPY: case DSTINVERT: case PATCOPY:
    case PATINVERT: case BLACKNESS: case WHITENESS: return true;
    default: return false;
  }
}

bool UsesSource(DWORD rop) {
  return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT || rop == NOTSRCCOPY;
}
}  // namespace

namespace {
// A block transfer from the source rectangle onto the destination one,
// scaled by nearest pixels; a negative width or height on one side only
// mirrors the block on that axis.
BOOL Transfer(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
              DWORD rop) {
  Dc* d = DcOf(dest);
  if (!d) return FALSE;
  if (!KnownRop(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dc* s = nullptr;
  if (UsesSource(rop)) {
    s = DcOf(source);
    if (!s) return FALSE;
  }
  RECT dr = DeviceRect(d->st, x, y, x + width, y + height);
  RECT sr{};
  if (s) sr = DeviceRect(s->st, sx, sy, sx + swidth, sy + sheight);
  const bool flipX = (width < 0) != (swidth < 0), flipY = (height < 0) != (sheight < 0);
  int64_t dw = static_cast<int64_t>(dr.right) - dr.left, dh = static_cast<int64_t>(dr.bottom) - dr.top;
  if (dw <= 0 || dh <= 0) return TRUE;
  int64_t sw = static_cast<int64_t>(sr.right) - sr.left, sh = static_cast<int64_t>(sr.bottom) - sr.top;
  // Only what the destination may take is visited: a block of any size
  // costs no more than the surface.
  RECT l = Limit(*d);
  RECT visible = Intersect(RECT{dr.left + d->origin.x, dr.top + d->origin.y, dr.right + d->origin.x, dr.bottom + d->origin.y}, l);
  uint32_t pat = 0;
  if (GdiObject* b = BrushOf(*d)) pat = PixelOf(b->color);
  bool srcMono = s && IsMono(*s), dstMono = IsMono(*d);
  cairo_surface_flush(d->surface);
  if (s) cairo_surface_flush(s->surface);
  LONG vw = visible.right - visible.left, vh = visible.bottom - visible.top;
  if (vw <= 0 || vh <= 0) return TRUE;
  // The source is read whole before anything is written: a transfer onto
  // itself reads the pixels as they were.
  std::vector<uint32_t> src;
  if (s) {
    RECT sl = Limit(*s);
    src.assign(static_cast<size_t>(vw) * vh, 0xFFFFFF);
    for (LONG j = 0; j < vh; ++j)
      for (LONG i = 0; i < vw; ++i) {
        int64_t di = visible.left + i - d->origin.x - dr.left, dj = visible.top + j - d->origin.y - dr.top;
        if (flipX) di = dw - 1 - di;
        if (flipY) dj = dh - 1 - dj;
        int64_t px = sr.left + (sw > 0 ? di * sw / dw : 0) + s->origin.x;
        int64_t py = sr.top + (sh > 0 ? dj * sh / dh : 0) + s->origin.y;
        if (px < sl.left || py < sl.top || px >= sl.right || py >= sl.bottom) continue;
        uint32_t v = PixelRow(s->surface, static_cast<int>(py))[px] & 0xFFFFFF;
        if (srcMono && !dstMono)
          v = v ? PixelOf(d->st.bk) : PixelOf(d->st.text);  // 1 takes the background colour
        else if (!srcMono && dstMono)
          v = v == PixelOf(s->st.bk) ? 0xFFFFFF : 0;  // the source's background becomes 1
        src[static_cast<size_t>(j) * vw + i] = v;
      }
  }
  for (LONG j = 0; j < vh; ++j) {
    uint32_t* row = PixelRow(d->surface, visible.top + j);
    for (LONG i = 0; i < vw; ++i) {
      uint32_t& px = row[visible.left + i];
      uint32_t v = Rop(rop, px & 0xFFFFFF, s ? src[static_cast<size_t>(j) * vw + i] : 0, pat);
      // A monochrome bitmap keeps black and white: a colour becomes the nearer one.
      if (dstMono && v != 0xFFFFFF && v != 0)
        v = ((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF) >= 384 ? 0xFFFFFF : 0;
      px = v;
    }
  }
  cairo_surface_mark_dirty(d->surface);
  return TRUE;
}
}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
  return Transfer(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
                DWORD rop) {
  return Transfer(dest, x, y, width, height, source, sx, sy, swidth, sheight, rop);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  if (UsesSource(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return BitBlt(dc, x, y, width, height, nullptr, 0, 0, rop);
}

int SetMapMode(HDC dc, int mode) {
  Dc* d = DcOf(dc);
  if (!d || (mode != MM_TEXT && mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC)) return 0;
  int old = d->st.mapMode;
  d->st.mapMode = mode;
  if (mode == MM_TEXT) {
    d->st.wExt = SIZE{1, 1};
    d->st.vExt = SIZE{1, 1};
  }
  return old;
}

int GetMapMode(HDC dc) {
  Dc* d = DcOf(dc);
  return d ? d->st.mapMode : 0;
}

namespace {
BOOL SetExtent(HDC dc, SIZE DcState::*field, int x, int y, SIZE* previous) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->st.*field;
  // The extents matter only in the scaled modes; zero would divide by nothing.
  if (d->st.mapMode == MM_TEXT) return TRUE;
  if (x == 0 || y == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  d->st.*field = SIZE{x, y};
  return TRUE;
}
BOOL SetOrigin(HDC dc, POINT DcState::*field, int x, int y, POINT* previous) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->st.*field;
  d->st.*field = POINT{x, y};
  return TRUE;
}
}  // namespace

BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* previous) { return SetExtent(dc, &DcState::wExt, x, y, previous); }
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* previous) { return SetExtent(dc, &DcState::vExt, x, y, previous); }
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous) { return SetOrigin(dc, &DcState::wOrg, x, y, previous); }
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous) { return SetOrigin(dc, &DcState::vOrg, x, y, previous); }

BOOL LPtoDP(HDC dc, POINT* points, int count) {
  Dc* d = DcOf(dc);
  if (!d || (!points && count)) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = DevicePoint(d->st, points[i].x, points[i].y);
  return TRUE;
}

BOOL DPtoLP(HDC dc, POINT* points, int count) {
  Dc* d = DcOf(dc);
  if (!d || (!points && count)) return FALSE;
  double sx, sy;
  Scale(d->st, &sx, &sy);
  for (int i = 0; i < count; ++i) {
    points[i].x = static_cast<LONG>(std::lround((points[i].x - d->st.vOrg.x) / sx + d->st.wOrg.x));
    points[i].y = static_cast<LONG>(std::lround((points[i].y - d->st.vOrg.y) / sy + d->st.wOrg.y));
  }
  return TRUE;
}

int SaveDC(HDC dc) {
  Dc* d = DcOf(dc);
  if (!d) return 0;
  d->saved.push_back(d->st);
  return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  Dc* d = DcOf(dc);
  if (!d) return FALSE;
  int n = static_cast<int>(d->saved.size());
  int level = saved < 0 ? n + 1 + saved : saved;
  if (level < 1 || level > n) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  d->st = d->saved[static_cast<size_t>(level - 1)];
  d->saved.resize(static_cast<size_t>(level - 1));
  return TRUE;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto o = std::make_unique<GdiObject>();
  o->type = ObjType::Region;
  o->rect = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  return static_cast<HRGN>(AddObject(std::move(o)));
}

int SelectClipRgn(HDC dc, HRGN region) {
  Dc* d = DcOf(dc);
  if (!d) return ERROR;
  if (!region) {
    d->st.clipped = false;
    return SIMPLEREGION;
  }
  GdiObject* o = ObjOrError(region);
  if (!o || o->type != ObjType::Region) return ERROR;
  d->st.clipped = true;
  d->st.clip = o->rect;
  return o->rect.right > o->rect.left && o->rect.bottom > o->rect.top ? SIMPLEREGION : NULLREGION;
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  Dc* d = DcOf(dc);
  if (!d) return ERROR;
  RECT r = DeviceRect(d->st, left, top, right, bottom);
  d->st.clip = d->st.clipped ? Intersect(d->st.clip, r) : r;
  d->st.clipped = true;
  return d->st.clip.right > d->st.clip.left && d->st.clip.bottom > d->st.clip.top ? SIMPLEREGION : NULLREGION;
}

int GetClipBox(HDC dc, RECT* rect) {
  Dc* d = DcOf(dc);
  if (!d || !rect) return ERROR;
  RECT l = Limit(*d);
  *rect = RECT{l.left - d->origin.x, l.top - d->origin.y, l.right - d->origin.x, l.bottom - d->origin.y};
  return rect->right > rect->left ? SIMPLEREGION : NULLREGION;
}

int GetDeviceCaps(HDC dc, int index) {
  Dc* d = DcOf(dc);
  if (!d) return 0;
  if (d->printer) return d->printer->device->Caps(index);
  switch (index) {
    case HORZRES: return 1024;
    case VERTRES: return 768;
    case HORZSIZE: return 271;
    case VERTSIZE: return 203;
    case BITSPIXEL: return IsMono(*d) ? 1 : 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case RASTERCAPS: return 0x0001 | 0x0008 | 0x0800;  // bit blocks, bitmaps over 64K, flood fill
    default: return 0;
  }
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t p = static_cast<int64_t>(number) * numerator;
  // Rounded half away from zero, as the system does.
  int64_t q = (p >= 0) == (denominator > 0) ? (std::llabs(p) + std::llabs(denominator) / 2) / std::llabs(denominator)
                                            : -((std::llabs(p) + std::llabs(denominator) / 2) / std::llabs(denominator));
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  Dc* d = DcOf(dc);
  if (!d || !metrics) return FALSE;
  std::memset(metrics, 0, sizeof(*metrics));
  Measured m = Measure(*d, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  double sx, sy;
  Scale(d->st, &sx, &sy);
  double total = 0, widest = 0;
  for (double a : m.advances) {
    total += a;
    widest = std::max(widest, a);
  }
  metrics->tmAscent = static_cast<LONG>(std::lround(m.ascent / std::fabs(sy)));
  metrics->tmDescent = static_cast<LONG>(std::lround(m.descent / std::fabs(sy)));
  metrics->tmHeight = metrics->tmAscent + metrics->tmDescent;
  metrics->tmAveCharWidth = static_cast<LONG>(std::lround(total / 52 / std::fabs(sx)));
  metrics->tmMaxCharWidth = static_cast<LONG>(std::lround(widest / std::fabs(sx)));
  GdiObject* f = Obj(d->st.font);
  metrics->tmWeight = f && f->type == ObjType::Font ? (f->logFont.lfWeight ? f->logFont.lfWeight : FW_NORMAL) : FW_NORMAL;
  metrics->tmCharSet = f && f->type == ObjType::Font ? f->logFont.lfCharSet : ANSI_CHARSET;
  metrics->tmFirstChar = 0x20;
  metrics->tmLastChar = 0xFFFD;
  metrics->tmDefaultChar = u'?';
  metrics->tmBreakChar = u' ';
  metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
  metrics->tmPitchAndFamily = 0x06;  // variable pitch, TrueType
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  Dc* d = DcOf(dc);
  if (!d || !size || count < 0 || (!text && count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Measured m = Measure(*d, std::u16string(text ? text : u"", static_cast<size_t>(count)));
  double sx, sy;
  Scale(d->st, &sx, &sy);
  double total = 0;
  for (double a : m.advances) total += a;
  size->cx = static_cast<LONG>(std::lround(total / std::fabs(sx))) + d->st.extra * count;
  size->cy = static_cast<LONG>(std::lround((m.ascent + m.descent) / std::fabs(sy)));
  return TRUE;
}

namespace {

// Text on a printer context: the device draws it from its baseline, in the
// family the window system realises for the font, so that what the
// application measured is what is printed.
BOOL PrinterText(Dc& d, int x, int y, UINT options, const RECT* rect, const std::u16string& text) {
  zkui::PrinterDevice::Text run;
  GdiObject* f = Obj(d.st.font);
  if (!f || f->type != ObjType::Font) f = Obj(Stock(DEFAULT_GUI_FONT));
  run.font = f->logFont;
  run.family = ScreenFamily(f->logFont);
  run.text = text;
  run.color = d.st.text;
  double ox, oy;
  ToDevice(d.st, x, y, &ox, &oy);
  if ((d.st.textAlign & TA_BASELINE) != TA_BASELINE) {
    // From the top of the cell down to the baseline, across the text's angle.
    const Measured m = Measure(d, u"");
    const double angle = run.font.lfEscapement / 10.0 * M_PI / 180.0;
    ox += m.ascent * std::sin(angle);
    oy += m.ascent * std::cos(angle);
  }
  run.origin = POINT{static_cast<LONG>(std::lround(ox)), static_cast<LONG>(std::lround(oy))};
  run.clipped = d.st.clipped;
  run.clip = d.st.clip;
  if (rect && (options & ETO_CLIPPED)) {
    const RECT r = DeviceRect(d.st, rect->left, rect->top, rect->right, rect->bottom);
    run.clip = run.clipped ? Intersect(run.clip, r) : r;
    run.clipped = true;
  }
  if (text.empty()) return TRUE;
  return d.printer->device->DrawText(run) ? TRUE : FALSE;
}

}  // namespace

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
  Dc* d = DcOf(dc);
  if (!d || (!text && count) || count > 0x100000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (d->printer) return PrinterText(*d, x, y, options, rect, std::u16string(text ? text : u"", count));
  cairo_t* cr = Begin(*d);
  if (rect && (options & ETO_CLIPPED)) {
    RECT r = DeviceRect(d->st, rect->left, rect->top, rect->right, rect->bottom);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr);
  }
  if (rect && (options & ETO_OPAQUE)) {
    RECT r = DeviceRect(d->st, rect->left, rect->top, rect->right, rect->bottom);
    SetColor(cr, d->st.bk);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
  }
  std::u16string s(text ? text : u"", count);
  Measured m = Measure(*d, s);
  TextFace t = FaceOf(*d);
  if (t.face && !s.empty()) {
    double sx, sy;
    Scale(d->st, &sx, &sy);
    double ox, oy;
    ToDevice(d->st, x, y, &ox, &oy);
    cairo_save(cr);
    cairo_translate(cr, ox, oy);
    cairo_rotate(cr, -t.angle);
    double pen = 0;
    std::vector<double> steps(m.advances.size());
    for (size_t i = 0; i < m.advances.size(); ++i)
      steps[i] = (dx ? dx[i] * std::fabs(sx) : m.advances[i]) + d->st.extra * std::fabs(sx);
    double width = 0;
    for (double st : steps) width += st;
    if (d->st.bkMode == OPAQUE) {
      SetColor(cr, d->st.bk);
      cairo_rectangle(cr, 0, 0, width, m.ascent + m.descent);
      cairo_fill(cr);
    }
    SetFace(cr, t);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    SetColor(cr, d->st.text);
    for (size_t i = 0; i < m.clusters.size(); ++i) {
      if (!m.clusters[i].empty()) {
        cairo_move_to(cr, pen, m.ascent);
        cairo_show_text(cr, m.clusters[i].c_str());
      }
      pen += steps[i];
    }
    cairo_restore(cr);
  }
  End(cr);
  return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  if (count < 0) return FALSE;
  return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

namespace {

long TextWidth(HDC dc, const std::u16string& s) {
  SIZE ext{};
  GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &ext);
  return ext.cx;
}

// The lines of a text drawn in more than one line: broken at line ends, and
// with DT_WORDBREAK between words where the next word would pass the width.
// A word longer than the width stands alone on its line.
std::vector<std::u16string> TextLines(HDC dc, const std::u16string& s, long width, bool wrap) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (true) {
    size_t end = s.find(u'\n', start);
    std::u16string paragraph = s.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (!paragraph.empty() && paragraph.back() == u'\r') paragraph.pop_back();
    if (!wrap || TextWidth(dc, paragraph) <= width) {
      lines.push_back(paragraph);
    } else {
      std::u16string line;
      size_t at = 0;
      while (at < paragraph.size()) {
        size_t next = paragraph.find(u' ', at);
        if (next == std::u16string::npos) next = paragraph.size();
        const std::u16string word = paragraph.substr(at, next - at);
        const std::u16string longer = line.empty() ? word : line + u' ' + word;
        if (!line.empty() && TextWidth(dc, longer) > width) {
          lines.push_back(line);
          line = word;
        } else {
          line = longer;
        }
        at = next + 1;
      }
      lines.push_back(line);
    }
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  Dc* d = DcOf(dc);
  if (!d || !rect || !text) return 0;
  std::u16string s = count < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(count));
  // A mnemonic mark is not drawn; && is one ampersand.
  if (!(format & DT_NOPREFIX)) s = StripMnemonic(s);
  if (!(format & DT_SINGLELINE)) {
    const std::vector<std::u16string> lines =
        TextLines(dc, s, rect->right - rect->left, (format & DT_WORDBREAK) != 0);
    if (lines.size() > 1) {
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      const int height = static_cast<int>(tm.tmHeight) * static_cast<int>(lines.size());
      if (format & DT_CALCRECT) {
        long widest = 0;
        for (const std::u16string& line : lines) widest = std::max(widest, TextWidth(dc, line));
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
      }
      int y = rect->top;
      for (const std::u16string& line : lines) {
        if (y >= rect->bottom) break;
        RECT one{rect->left, y, rect->right, std::min<LONG>(y + tm.tmHeight, rect->bottom)};
        DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &one,
                  (format & (DT_CENTER | DT_RIGHT)) | DT_SINGLELINE | DT_NOPREFIX);
        y += tm.tmHeight;
      }
      return height;
    }
  }
  SIZE ext{};
  GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &ext);
  if (format & DT_END_ELLIPSIS) {
    while (!s.empty() && ext.cx > rect->right - rect->left) {
      s.pop_back();
      std::u16string shown = s + u"...";
      GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &ext);
      if (ext.cx <= rect->right - rect->left) {
        s = shown;
        break;
      }
    }
  }
  if (format & DT_CALCRECT) {
    rect->right = rect->left + ext.cx;
    rect->bottom = rect->top + ext.cy;
    return ext.cy;
  }
  int x = rect->left, y = rect->top;
  if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - ext.cx) / 2;
  if (format & DT_RIGHT) x = rect->right - ext.cx;
  if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - ext.cy) / 2;
  ExtTextOutW(dc, x, y, ETO_CLIPPED, rect, s.c_str(), static_cast<UINT>(s.size()), nullptr);
  return ext.cy;
}

int EnumFontFamiliesW(HDC dc, LPCWSTR family, FONTENUMPROCW proc, LPARAM param) {
  if (!DcOf(dc) || !proc) return 0;
  int result = 1;
  for (const char16_t* f : kFamilies) {
    if (family && LowerAscii(family) != LowerAscii(f)) continue;
    zkeng::FaceLocation where;
    std::string why;
    if (!zkeng::LocateFace(f, FW_NORMAL, false, &where, &why)) continue;
    LOGFONTW lf{};
    lf.lfHeight = -16;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = std::u16string(f) == u"IPAGothic" ? SHIFTJIS_CHARSET : ANSI_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    std::u16string name(f);
    std::memcpy(lf.lfFaceName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    HFONT font = CreateFontIndirectW(&lf);
    HDC mem = CreateCompatibleDC(dc);
    SelectObject(mem, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(mem, &tm);
    DeleteDC(mem);
    DeleteObject(font);
    result = proc(&lf, &tm, TRUETYPE_FONTTYPE, param);
    if (!result) break;
  }
  return result;
}

int ExtEscape(HDC dc, int escape, int inputSize, LPCSTR input, int outputSize, LPSTR output) {
  Dc* d = DcOf(dc);
  if (!d) return -1;
  if (!d->printer) return 0;
  if (inputSize < 0 || outputSize < 0 || (inputSize > 0 && !input) || (outputSize > 0 && !output)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const auto* in = reinterpret_cast<const uint8_t*>(input);
  std::vector<uint8_t> bytes(in, in + inputSize);
  std::vector<uint8_t> out(static_cast<size_t>(outputSize), 0);
  const int result = d->printer->device->Escape(static_cast<ULONG>(escape), bytes, out);
  if (outputSize > 0) std::memcpy(output, out.data(), std::min(out.size(), static_cast<size_t>(outputSize)));
  return result;
}

int SetGraphicsMode(HDC dc, int mode) {
  Dc* d = DcOf(dc);
  if (!d || (mode != GM_COMPATIBLE && mode != GM_ADVANCED)) return 0;
  const int old = d->st.graphicsMode;
  d->st.graphicsMode = mode;
  return old;
}

UINT SetTextAlign(HDC dc, UINT align) {
  Dc* d = DcOf(dc);
  if (!d) return 0xFFFFFFFFu;  // GDI_ERROR
  const UINT old = d->st.textAlign;
  d->st.textAlign = align;
  return old;
}
