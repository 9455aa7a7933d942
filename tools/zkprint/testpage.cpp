#include "testpage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"

namespace {

// The page is laid out on a grid of hundredths of an inch, 800 wide and
// 1050 high, scaled to the printable area of the paper in use.
constexpr double kGridWidth = 800;
constexpr double kGridHeight = 1050;
constexpr double kPi = 3.14159265358979323846;


class Page {
 public:
  explicit Page(TestPageCanvas& host) : host_(host) {
    const GDIINFO& info = host.GdiInfo();
    scale_ = std::min(info.ulHorzRes / kGridWidth, info.ulVertRes / kGridHeight);
    if (info.ulLogPixelsX > 0) styleScale_ = scale_ * 600.0 / info.ulLogPixelsX;
  }

  bool Usable() const { return scale_ > 0.5; }
  // Grid units to pixels, and to 28.4 fixed point.
  LONG Px(double v) const { return static_cast<LONG>(std::lround(v * scale_)); }
  FIX Fx(double v) const { return static_cast<FIX>(std::lround(v * scale_ * 16)); }
  POINTFIX Pt(double x, double y) const { return POINTFIX{Fx(x), Fx(y)}; }
  double Scale() const { return scale_; }
  // Grid units to cosmetic style units, which have one length on paper at
  // every resolution: the scale the page has at 600 dpi.
  double StyleScale() const { return styleScale_; }
  TestPageCanvas& Host() { return host_; }

  // Remembers a failed call; drawing goes on so that the page shows what
  // does work.
  void Check(bool drawn) { ok_ = ok_ && drawn; }
  bool Ok() const { return ok_; }

  zkeng::PathSpec Rect(double l, double t, double r, double b) const {
    zkeng::PathSpec p;
    p.MoveTo(Fx(l), Fx(t)).LineTo(Fx(r), Fx(t)).LineTo(Fx(r), Fx(b)).LineTo(Fx(l), Fx(b)).Close();
    return p;
  }
  // An ellipse of four Bezier quarters, drawn clockwise or not.
  void Ellipse(zkeng::PathSpec& p, double cx, double cy, double rx, double ry, bool clockwise = true) const {
    constexpr double k = 0.5522847498;
    const double s = clockwise ? 1 : -1;
    p.MoveTo(Fx(cx + rx), Fx(cy));
    p.BezierTo(Pt(cx + rx, cy + s * k * ry), Pt(cx + k * rx, cy + s * ry), Pt(cx, cy + s * ry));
    p.BezierTo(Pt(cx - k * rx, cy + s * ry), Pt(cx - rx, cy + s * k * ry), Pt(cx - rx, cy));
    p.BezierTo(Pt(cx - rx, cy - s * k * ry), Pt(cx - k * rx, cy - s * ry), Pt(cx, cy - s * ry));
    p.BezierTo(Pt(cx + k * rx, cy - s * ry), Pt(cx + rx, cy - s * k * ry), Pt(cx + rx, cy));
    p.Close();
  }
  // A five-pointed star drawn in one stroke: its middle is inside once by
  // the winding rule and outside by the alternate rule.
  zkeng::PathSpec Star(double cx, double cy, double r) const {
    zkeng::PathSpec p;
    for (int i = 0; i < 5; ++i) {
      const double a = -kPi / 2 + i * 4 * kPi / 5;
      const FIX x = Fx(cx + r * std::cos(a)), y = Fx(cy + r * std::sin(a));
      if (i == 0) {
        p.MoveTo(x, y);
      } else {
        p.LineTo(x, y);
      }
    }
    p.Close();
    return p;
  }
  zkeng::PenSpec Pen(double width, ULONG cap = ENDCAP_BUTT, ULONG join = JOIN_MITER) const {
    zkeng::PenSpec pen;
    pen.geometric = true;
    pen.width = static_cast<float>(width * scale_);
    pen.cap = cap;
    pen.join = join;
    return pen;
  }
  RECTL Box(double l, double t, double r, double b) const { return RECTL{Px(l), Px(t), Px(r), Px(b)}; }

 private:
  TestPageCanvas& host_;
  double scale_ = 0;
  double styleScale_ = 0;
  bool ok_ = true;
};

ULONG Rgb(int r, int g, int b) {
  auto c = [](int v) { return static_cast<ULONG>(std::clamp(v, 0, 255)); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

// Hue h (0 to 1) at full saturation and value.
ULONG Hue(double h) {
  const double x = h * 6;
  const int sector = static_cast<int>(x) % 6;
  const int up = static_cast<int>(std::lround((x - std::floor(x)) * 255));
  const int down = 255 - up;
  switch (sector) {
    case 0: return Rgb(255, up, 0);
    case 1: return Rgb(down, 255, 0);
    case 2: return Rgb(0, 255, up);
    case 3: return Rgb(0, down, 255);
    case 4: return Rgb(up, 0, 255);
    default: return Rgb(255, 0, down);
  }
}

// A frame round the printable area and a title bar of solid colour.
void Frame(Page& p) {
  TestPageCanvas& h = p.Host();
  p.Check(h.StrokePath(p.Rect(10, 10, kGridWidth - 10, kGridHeight - 10), nullptr,
                       zkeng::BrushSpec::Solid(0x000000), p.Pen(2)));
  p.Check(h.FillPath(p.Rect(10, 10, kGridWidth - 10, 30), nullptr, zkeng::BrushSpec::Solid(Rgb(30, 60, 140))));
}

// The title in the bar, in the engine's fonts: a Latin face and a Japanese
// one. The raster-text mode prints it into the bands.
void Title(Page& p) {
  TestPageCanvas& h = p.Host();
  zkeng::FontSpec latin;
  latin.family = u"DejaVu Sans";
  latin.weight = 700;
  latin.emHeight = p.Px(14);
  p.Check(h.TextOut(latin, u"zkprint test page", POINTL{p.Px(20), p.Px(25)}, zkeng::BrushSpec::Solid(0xFFFFFF)));
  zkeng::FontSpec japanese;
  japanese.family = u"IPAGothic";
  japanese.emHeight = p.Px(14);
  p.Check(h.TextOut(japanese, u"\u8A66\u9A13\u30DA\u30FC\u30B8", POINTL{p.Px(660), p.Px(25)},
                    zkeng::BrushSpec::Solid(0xFFFFFF)));
}

// Text in the engine's fonts, wherever the drawing leaves room: sizes from
// 6 to 48 points, the three DejaVu faces with bold and oblique, turned a
// quarter, a half and three quarters and at an oblique angle, underlined,
// struck out and on an opaque background, Japanese across and down the
// page, glyph indices, bold the printer simulates, and "Courier", which
// the printer has resident.
class TextLines {
 public:
  explicit TextLines(Page& p) : p_(p) {}
  // Points to pixels.
  LONG Em(double points) const { return p_.Px(points * 100.0 / 72.0); }
  zkeng::FontSpec Face(const char16_t* family, double points, LONG weight = 400, bool italic = false,
                       LONG escapement = 0) const {
    zkeng::FontSpec f;
    f.family = family;
    f.emHeight = Em(points);
    f.weight = weight;
    f.italic = italic;
    f.escapement = escapement;
    return f;
  }
  void Put(const zkeng::FontSpec& font, const std::u16string& text, double x, double y, ULONG color = 0,
           const zkeng::Host::TextOptions& options = {}) {
    p_.Check(p_.Host().TextOut(font, text, POINTL{p_.Px(x), p_.Px(y)}, zkeng::BrushSpec::Solid(color), options));
  }

 private:
  Page& p_;
};

void Text(Page& p) {
  TextLines t(p);
  // Sizes, in the room below the joints, and the two largest over the water.
  const double sizes[] = {6, 8, 10, 12, 18, 24};
  double x = 40;
  for (double pt : sizes) {
    std::u16string label = u"Aa";
    for (char c : std::to_string(int(pt))) label += char16_t(c);
    t.Put(t.Face(u"DejaVu Sans", pt), label, x, 348);
    x += pt * 100.0 / 72.0 * 2.2 + 8;
  }
  t.Put(t.Face(u"DejaVu Serif", 36), u"36 pt", 60, 985, 0xFFFFFF);
  t.Put(t.Face(u"DejaVu Sans", 48, 700), u"48", 300, 1030, 0xFFFFFF);
  // Faces, under the shapes.
  x = 40;
  const struct {
    const char16_t* family;
    LONG weight;
    bool italic;
    const char16_t* text;
  } faces[] = {{u"DejaVu Sans", 400, false, u"DejaVu Sans"},        {u"DejaVu Serif", 400, false, u"Serif"},
               {u"DejaVu Sans Mono", 400, false, u"Sans Mono"},     {u"DejaVu Sans", 700, false, u"Bold"},
               {u"DejaVu Sans", 400, true, u"Oblique"},             {u"DejaVu Serif", 700, true, u"Bold Italic"}};
  for (const auto& f : faces) {
    t.Put(t.Face(f.family, 12, f.weight, f.italic), f.text, x, 655);
    x += 120;
  }
  // Turned: a quarter and three quarters in the column right of the caps,
  // a half below the line widths, and at 30 degrees beside the patterns.
  t.Put(t.Face(u"DejaVu Sans", 12, 400, false, 900), u"90 degrees", 735, 195);
  t.Put(t.Face(u"DejaVu Sans", 12, 400, false, 2700), u"270 degrees", 750, 45);
  t.Put(t.Face(u"DejaVu Serif", 12, 400, false, 1800), u"180 degrees", 190, 180);
  t.Put(t.Face(u"DejaVu Sans", 12, 400, false, 300), u"30 degrees", 425, 1030);
  // Japanese across and down the page.
  t.Put(t.Face(u"IPAGothic", 12), u"\u65E5\u672C\u8A9E\u306E\u884C", 220, 198);
  t.Put(t.Face(u"@IPAGothic", 12, 400, false, 2700), u"\u7E26\u66F8\u304D\u3002", 775, 45);
  // Lines drawn with the text, a background, glyph indices, simulated bold
  // and the printer's own Courier.
  zkeng::Host::TextOptions lines;
  lines.underline = true;
  lines.strikeOut = true;
  t.Put(t.Face(u"DejaVu Sans", 12), u"underlined, struck out", 40, 762, 0, lines);
  zkeng::Host::TextOptions opaque;
  opaque.hasOpaque = true;
  opaque.opaque = RECTL{p.Px(225), p.Px(745), p.Px(330), p.Px(767)};
  opaque.opaqueBrush = zkeng::BrushSpec::Solid(Rgb(250, 230, 90));
  t.Put(t.Face(u"DejaVu Sans", 12), u"on yellow", 232, 762, 0x000080, opaque);
  zkeng::Host::TextOptions glyphs;
  glyphs.glyphIndices = true;
  // "Glyphs" by the glyph numbers of DejaVu Sans.
  t.Put(t.Face(u"DejaVu Sans", 12), u"\x002A\x004F\x005C\x0053\x004B\x0056", 345, 762, 0x006000, glyphs);
  zkeng::FontSpec simulated = t.Face(u"DejaVu Serif", 12);
  simulated.simulate = FO_SIM_BOLD;
  t.Put(simulated, u"made bold", 440, 762);
  t.Put(t.Face(u"Courier", 12), u"Courier 12", 560, 762);
}

// Lines: widths from one pixel up, the three caps, the three joints and
// dashes of cosmetic and geometric pens.
void Lines(Page& p) {
  TestPageCanvas& h = p.Host();
  const zkeng::BrushSpec black = zkeng::BrushSpec::Solid(0x000000);
  // Widths.
  const double widths[] = {0, 1, 2, 4, 8, 14};
  double y = 60;
  for (double w : widths) {
    zkeng::PathSpec line;
    line.MoveTo(p.Fx(40), p.Fx(y)).LineTo(p.Fx(360), p.Fx(y));
    zkeng::PenSpec pen = w == 0 ? zkeng::PenSpec() : p.Pen(w);
    p.Check(h.StrokePath(line, nullptr, black, pen));
    y += 12 + w;
  }
  // Caps, each over a thin line that marks where the line ends.
  const ULONG caps[] = {ENDCAP_BUTT, ENDCAP_SQUARE, ENDCAP_ROUND};
  y = 70;
  for (ULONG cap : caps) {
    zkeng::PathSpec line;
    line.MoveTo(p.Fx(440), p.Fx(y)).LineTo(p.Fx(700), p.Fx(y));
    p.Check(h.StrokePath(line, nullptr, zkeng::BrushSpec::Solid(Rgb(120, 120, 220)), p.Pen(18, cap)));
    p.Check(h.StrokePath(line, nullptr, zkeng::BrushSpec::Solid(0xC00000), zkeng::PenSpec()));
    y += 40;
  }
  // Joints on zigzags.
  const ULONG joins[] = {JOIN_MITER, JOIN_BEVEL, JOIN_ROUND};
  double x = 50;
  for (ULONG join : joins) {
    zkeng::PathSpec zig;
    zig.MoveTo(p.Fx(x), p.Fx(300));
    zig.LineTo(p.Fx(x + 30), p.Fx(210)).LineTo(p.Fx(x + 60), p.Fx(300)).LineTo(p.Fx(x + 90), p.Fx(220));
    p.Check(h.StrokePath(zig, nullptr, zkeng::BrushSpec::Solid(Rgb(0, 120, 60)), p.Pen(12, ENDCAP_BUTT, join)));
    x += 110;
  }
  // Dashes: cosmetic styles (style units) and geometric ones (grid units).
  const std::vector<std::vector<float>> cosmetic = {{6, 6}, {12, 4, 2, 4}, {2, 2}};
  y = 210;
  for (const auto& dashes : cosmetic) {
    zkeng::PathSpec line;
    line.MoveTo(p.Fx(420), p.Fx(y)).LineTo(p.Fx(770), p.Fx(y));
    zkeng::PenSpec pen;
    for (float d : dashes) pen.dashes.push_back(static_cast<float>(double(d) * p.StyleScale() / 2));
    p.Check(h.StrokePath(line, nullptr, black, pen));
    y += 15;
  }
  const std::vector<std::vector<float>> geometric = {{20, 10}, {30, 8, 4, 8}};
  for (const auto& dashes : geometric) {
    zkeng::PathSpec line;
    line.MoveTo(p.Fx(420), p.Fx(y + 10)).LineTo(p.Fx(770), p.Fx(y + 10));
    zkeng::PenSpec pen = p.Pen(6, ENDCAP_ROUND);
    for (float d : dashes) pen.dashes.push_back(static_cast<float>(double(d) * p.Scale()));
    p.Check(h.StrokePath(line, nullptr, zkeng::BrushSpec::Solid(Rgb(160, 40, 120)), pen));
    y += 25;
  }
  // A dashed curve.
  zkeng::PathSpec curve;
  curve.MoveTo(p.Fx(420), p.Fx(320)).BezierTo(p.Pt(520, 260), p.Pt(650, 360), p.Pt(770, 300));
  zkeng::PenSpec pen = p.Pen(4, ENDCAP_ROUND, JOIN_ROUND);
  pen.dashes = {static_cast<float>(15 * p.Scale()), static_cast<float>(6 * p.Scale())};
  p.Check(h.StrokePath(curve, nullptr, zkeng::BrushSpec::Solid(Rgb(0, 90, 200)), pen));
}

// Filled shapes in both rules, with rectangular and path clips.
void Shapes(Page& p) {
  TestPageCanvas& h = p.Host();
  const zkeng::BrushSpec orange = zkeng::BrushSpec::Solid(Rgb(240, 140, 20));
  const zkeng::BrushSpec teal = zkeng::BrushSpec::Solid(Rgb(20, 150, 150));
  // The star in the alternate and the winding rule, outlined.
  p.Check(h.StrokeAndFillPath(p.Star(130, 440, 80), nullptr, zkeng::BrushSpec::Solid(0x000000), p.Pen(2), orange,
                              R2_COPYPEN | (R2_COPYPEN << 8), FP_ALTERNATEMODE));
  p.Check(h.StrokeAndFillPath(p.Star(320, 440, 80), nullptr, zkeng::BrushSpec::Solid(0x000000), p.Pen(2), orange,
                              R2_COPYPEN | (R2_COPYPEN << 8), FP_WINDINGMODE));
  // A ring: two circles the same way round make a disc by the winding rule
  // and a ring by the alternate one; drawn the other way round, a ring in both.
  zkeng::PathSpec ring;
  p.Ellipse(ring, 520, 400, 60, 60);
  p.Ellipse(ring, 520, 400, 30, 30);
  p.Check(h.FillPath(ring, nullptr, teal, R2_COPYPEN | (R2_COPYPEN << 8), FP_ALTERNATEMODE));
  zkeng::PathSpec disc;
  p.Ellipse(disc, 680, 400, 60, 60);
  p.Ellipse(disc, 680, 400, 30, 30, false);
  p.Check(h.FillPath(disc, nullptr, teal, R2_COPYPEN | (R2_COPYPEN << 8), FP_WINDINGMODE));
  // Clipped: the star to two rectangles, stripes to an ellipse.
  const zkeng::ClipSpec halves = zkeng::ClipSpec::Rects({p.Box(40, 530, 130, 620), p.Box(160, 560, 230, 620)});
  p.Check(h.FillPath(p.Star(130, 590, 70), &halves, zkeng::BrushSpec::Solid(Rgb(200, 30, 30)),
                     R2_COPYPEN | (R2_COPYPEN << 8), FP_WINDINGMODE));
  zkeng::PathSpec oval;
  p.Ellipse(oval, 430, 580, 150, 45);
  const zkeng::ClipSpec inOval = zkeng::ClipSpec::Path(oval);
  for (int i = 0; i < 12; ++i) {
    const double x = 270 + i * 27;
    p.Check(h.FillPath(p.Rect(x, 525, x + 14, 635), &inOval, zkeng::BrushSpec::Solid(Hue(i / 12.0))));
  }
  // A curved shape under a clip made of a path.
  zkeng::PathSpec petal;
  petal.MoveTo(p.Fx(620), p.Fx(630)).BezierTo(p.Pt(560, 520), p.Pt(780, 520), p.Pt(720, 630)).Close();
  zkeng::PathSpec window;
  p.Ellipse(window, 670, 580, 50, 50);
  const zkeng::ClipSpec round = zkeng::ClipSpec::Path(window);
  p.Check(h.FillPath(petal, &round, zkeng::BrushSpec::Solid(Rgb(120, 60, 200))));
}

// A ramp of hues and a ramp of greys.
void Ramps(Page& p) {
  TestPageCanvas& h = p.Host();
  constexpr int kHues = 36;
  const double width = 720.0 / kHues;
  for (int i = 0; i < kHues; ++i) {
    const double x = 40 + i * width;
    p.Check(h.FillPath(p.Rect(x, 660, x + width, 700), nullptr, zkeng::BrushSpec::Solid(Hue(double(i) / kHues))));
  }
  constexpr int kGreys = 32;
  const double step = 720.0 / kGreys;
  for (int i = 0; i < kGreys; ++i) {
    const int g = 255 * i / (kGreys - 1);
    const double x = 40 + i * step;
    p.Check(h.FillPath(p.Rect(x, 705, x + step, 740), nullptr, zkeng::BrushSpec::Solid(Rgb(g, g, g))));
  }
  p.Check(h.StrokePath(p.Rect(40, 660, 760, 740), nullptr, zkeng::BrushSpec::Solid(0x000000), zkeng::PenSpec()));
}

// A generated photograph: sky, sun, hills and water, 24 bits a pixel.
zkeng::Image Photograph(LONG w, LONG h) {
  zkeng::Image image;
  image.width = w;
  image.height = h;
  image.format = BMF_24BPP;
  image.stride = (w * 3 + 3) / 4 * 4;
  image.bits.assign(size_t(image.stride) * size_t(h), 0);
  const double horizon = h * 0.62;
  // What depends on the column alone, worked out once a column.
  struct Column {
    double hill1, hill2, wave, leaf, shade;
  };
  std::vector<Column> columns(static_cast<size_t>(std::max<LONG>(w, 0)));
  for (LONG x = 0; x < w; ++x) {
    const double u = double(x) / w;
    columns[size_t(x)] = Column{horizon - h * (0.18 + 0.08 * std::sin(u * 7.0 + 1.0)),
                                horizon - h * (0.08 + 0.05 * std::sin(u * 13.0)), std::sin(x * 0.05) * 3,
                                20 * std::sin(x * 0.3), 0.7 + 0.3 * std::cos(u * 5.0)};
  }
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      double r, g, b;
      const Column& c = columns[size_t(x)];
      const double hill1 = c.hill1;
      const double hill2 = c.hill2;
      const double sun = std::hypot(u - 0.72, (v - 0.22) * h / w);
      if (y >= horizon) {
        // Water: the sky mirrored, darker, with ripples.
        const double m = (2 * horizon - y) / h;
        const double ripple = 0.08 * std::sin(y * 0.9 + c.wave);
        r = 40 + 60 * m + 30 * ripple;
        g = 80 + 70 * m + 30 * ripple;
        b = 140 + 60 * m + 40 * ripple;
      } else if (y >= hill2) {
        const double shade = 0.6 + 0.4 * (y - hill2) / (horizon - hill2 + 1);
        r = 50 * shade;
        g = 120 * shade + c.leaf;
        b = 40 * shade;
      } else if (y >= hill1) {
        const double shade = c.shade;
        r = 70 * shade;
        g = 150 * shade;
        b = 90 * shade;
      } else if (sun < 0.07) {
        r = 255;
        g = 230 - 300 * sun;
        b = 120;
      } else {
        // Sky: deep blue at the top to pale near the hills, a glow round the sun.
        const double glow = std::max(0.0, 0.25 - sun) * 3;
        r = 70 + 150 * v + 120 * glow;
        g = 120 + 110 * v + 80 * glow;
        b = 220 + 30 * v;
      }
      uint8_t* px = image.bits.data() + size_t(y) * size_t(image.stride) + 3 * size_t(x);
      px[0] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
      px[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
      px[2] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
    }
  }
  return image;
}

// The photograph stretched into its frame, and a small copy at its own size.
void Picture(Page& p) {
  TestPageCanvas& h = p.Host();
  // Made once: the same pixels on every page, shared with the pages.
  static const auto photo = std::make_shared<const zkeng::Image>(Photograph(320, 240));
  p.Check(h.StretchBlt(photo, p.Box(40, 770, 400, 1040), RECTL{0, 0, 320, 240}, nullptr, HALFTONE));
  p.Check(h.StrokePath(p.Rect(40, 770, 400, 1040), nullptr, zkeng::BrushSpec::Solid(0x000000), p.Pen(2)));
  static const zkeng::Image thumb = Photograph(96, 72);
  const RECTL at = p.Box(420, 770, 420, 770);
  p.Check(h.BitBlt(&thumb, RECTL{at.left, at.top, at.left + 96, at.top + 72}, POINTL{0, 0}, nullptr, nullptr, 0xCCCC));
}

// Areas filled with the six hatches and with a pattern bitmap.
void Patterns(Page& p) {
  TestPageCanvas& h = p.Host();
  for (ULONG style = 0; style < HS_DDI_MAX; ++style) {
    const double x = 540 + (style % 3) * 75;
    const double y = 770 + (style / 3) * 75;
    const zkeng::BrushSpec hatch = zkeng::BrushSpec::Hatch(style, Rgb(0, 0, 160));
    p.Check(h.FillPath(p.Rect(x, y, x + 65, y + 65), nullptr, hatch));
  }
  // An 8 x 8 pattern of two colours, filling an ellipse.
  zkeng::Image tile;
  tile.width = 8;
  tile.height = 8;
  tile.format = BMF_8BPP;
  tile.palette = {Rgb(250, 220, 60), Rgb(200, 40, 40)};
  tile.bits.assign(64, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) tile.bits[size_t(y * 8 + x)] = ((x + y) % 8 < 3 || (x - y + 8) % 8 < 2) ? 1 : 0;
  }
  zkeng::PathSpec oval;
  p.Ellipse(oval, 650, 990, 110, 45);
  p.Check(h.FillPath(oval, nullptr, zkeng::BrushSpec::Pattern(tile)));
  p.Check(h.StrokePath(oval, nullptr, zkeng::BrushSpec::Solid(0x000000), p.Pen(2)));
  // A pattern brush through a block transfer (pattern copy).
  const zkeng::BrushSpec pattern = zkeng::BrushSpec::Pattern(tile);
  p.Check(h.BitBlt(nullptr, p.Box(420, 860, 520, 930), POINTL{0, 0}, nullptr, &pattern, 0xF0F0));
}

// The page's number: k mod 100 black squares an eighth of an inch wide, in
// rows of 25 over the top of the photograph, so that the order, copies and
// imposition of pages can be read from the printed job.
void Number(Page& p, int number) {
  const int count = ((number % 100) + 100) % 100;
  if (count == 0) return;
  constexpr double kSide = 12.5, kPitch = 14;
  zkeng::PathSpec squares;
  for (int i = 0; i < count; ++i) {
    const double x = 45 + (i % 25) * kPitch, y = 775 + (i / 25) * kPitch;
    squares.MoveTo(p.Fx(x), p.Fx(y)).LineTo(p.Fx(x + kSide), p.Fx(y));
    squares.LineTo(p.Fx(x + kSide), p.Fx(y + kSide)).LineTo(p.Fx(x), p.Fx(y + kSide)).Close();
  }
  p.Check(p.Host().FillPath(squares, nullptr, zkeng::BrushSpec::Solid(0x000000)));
}

}  // namespace

bool HostCanvas::FillPath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip, const zkeng::BrushSpec& brush,
                          MIX mix, FLONG mode) {
  return host_.FillPath(path, clip, brush, mix, mode);
}
bool HostCanvas::StrokePath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip, const zkeng::BrushSpec& brush,
                            const zkeng::PenSpec& pen) {
  return host_.StrokePath(path, clip, brush, pen);
}
bool HostCanvas::StrokeAndFillPath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip,
                                   const zkeng::BrushSpec& stroke, const zkeng::PenSpec& pen,
                                   const zkeng::BrushSpec& fill, MIX mix, FLONG mode) {
  return host_.StrokeAndFillPath(path, clip, stroke, pen, fill, mix, mode);
}
bool HostCanvas::StretchBlt(const std::shared_ptr<const zkeng::Image>& source, const RECTL& dst, const RECTL& src,
                            const zkeng::ClipSpec* clip, ULONG mode) {
  return host_.StretchBlt(source, dst, src, clip, mode);
}
bool HostCanvas::BitBlt(const zkeng::Image* source, const RECTL& dst, POINTL srcPoint, const zkeng::ClipSpec* clip,
                        const zkeng::BrushSpec* brush, ROP4 rop) {
  return host_.BitBlt(source, dst, srcPoint, clip, brush, rop);
}
bool HostCanvas::TextOut(const zkeng::FontSpec& font, const std::u16string& text, POINTL origin,
                         const zkeng::BrushSpec& fore, const zkeng::Host::TextOptions& options) {
  return host_.TextOut(font, text, origin, fore, options);
}

bool DrawTestPage(zkeng::Host& host, int number) {
  HostCanvas canvas(host);
  return DrawTestPage(canvas, number);
}

bool DrawTestPage(TestPageCanvas& canvas, int number) {
  Page page(canvas);
  // A paper too small for the layout gets the page's frame only.
  if (!page.Usable()) return true;
  Frame(page);
  Title(page);
  Lines(page);
  Shapes(page);
  Ramps(page);
  Picture(page);
  Number(page, number);
  Patterns(page);
  Text(page);
  return page.Ok();
}
