/*
 * Turns the test page's drawing calls into PostScript text that gathers in one string. The
 * constructor writes the document head, StartPage sets up device pixels with y pointing down, and
 * EndPage shows the page, so drawing calls belong between those two. Each drawing call wraps its
 * output in gsave and grestore, which keeps its clip, colour and pen from reaching the next call.
 * Image rows are inserted ahead of the open page instead of at the end, and later calls refer to
 * them by name.
 */
#include "testpageps.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The high half comes first, so 0xA7 gives "a7".
void Hex(std::string& out, uint8_t b) {
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// The image's pixel at (x, y) as 0x00RRGGBB.
uint32_t Pixel(const zkeng::Image& image, LONG x, LONG y) {
  // Without a stated stride, rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240
  // bits, which take 32 bytes.
  const LONG stride = image.stride ? image.stride
                                   : (image.width * LONG(image.format == BMF_24BPP ? 24 : 8) + 31) / 32 * 4;
  // A bottom-up image stores its last row first, so y is counted from the other end.
  const uint8_t* row = image.bits.data() + size_t(image.topDown ? y : image.height - 1 - y) * size_t(stride);
  if (image.format == BMF_24BPP) {
    const uint8_t* p = row + 3 * x;
    // The bytes lie in the order blue, green, red.
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  // An index past the end of the palette reads as black.
  const uint8_t index = row[x];
  return index < image.palette.size() ? image.palette[index] : 0;
}

}  // namespace

PostScriptCanvas::PostScriptCanvas(const GDIINFO& info) : info_(info) {
  // A resolution of zero would divide by zero below, so 300 stands in. Sizes become points at 72
  // to the inch: 4800 pixels at 600 dpi are 576 points.
  const double dpi = info.ulLogPixelsX ? double(info.ulLogPixelsX) : 300.0;
  char head[512];
  std::snprintf(head, sizeof head,
                "%%!PS-Adobe-3.0\n%%%%Creator: zkprint test page\n%%%%BoundingBox: 0 0 %d %d\n%%%%EndComments\n"
                "<< /PageSize [%.3f %.3f] >> setpagedevice\n"
                "/m { moveto } bind def /l { lineto } bind def /c { curveto } bind def /h { closepath } bind def\n",
                int(info.ulHorzRes * 72 / dpi), int(info.ulVertRes * 72 / dpi), info.ulHorzRes * 72 / dpi,
                info.ulVertRes * 72 / dpi);
  out_ = head;
}

// The gsave opened here is closed by EndPage. Moving up by the page height and then scaling by a
// negative y puts the origin at the top; at 600 dpi one unit is 0.12 points. ImageName searches
// for the "%%Page:" comment, so its spelling must match there.
void PostScriptCanvas::StartPage() {
  const double dpi = info_.ulLogPixelsX ? double(info_.ulLogPixelsX) : 300.0;
  ++pages_;
  // Device pixels, y down from the top of the printable area.
  char line[160];
  std::snprintf(line, sizeof line, "%%%%Page: %d %d\ngsave 0 %.4f translate %.6f %.6f scale\n", pages_, pages_,
                info_.ulVertRes * 72 / dpi, 72 / dpi, -72 / dpi);
  out_ += line;
}

void PostScriptCanvas::EndPage() { out_ += "grestore showpage\n"; }

// The trailing space separates operands, so callers can append the next number or operator
// directly.
void PostScriptCanvas::Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g ", v);
  out_ += text;
}

// Each channel is scaled from 0..255 to 0..1: 0xFF8000 becomes "1 0.502 0 setrgbcolor".
void PostScriptCanvas::Color(uint32_t rgb) {
  Number(((rgb >> 16) & 255) / 255.0);
  Number(((rgb >> 8) & 255) / 255.0);
  Number((rgb & 255) / 255.0);
  out_ += "setrgbcolor\n";
}

// Writes the outline as the current path and leaves painting or clipping to the caller.
// Coordinates arrive in sixteenths of a pixel, so 40 becomes 2.5. False means that no path object
// could be made and nothing was written.
bool PostScriptCanvas::Path(const zkeng::PathSpec& spec) {
  PATHOBJ* po = spec.Make(0, 0);
  if (!po) return false;
  out_ += "newpath\n";
  PATHOBJ_vEnumStart(po);
  PATHDATA data{};
  bool more = true;
  bool started = false;
  while (more) {
    more = PATHOBJ_bEnum(po, &data) != FALSE;
    ULONG i = 0;
    // A figure may span several batches. Only a batch that begins one, or the very first, spends
    // its first point on a moveto; in a continuing batch that point already belongs to a line or
    // curve.
    if ((data.flags & PD_BEGINSUBPATH) || !started) {
      if (data.count == 0) continue;
      Number(data.pptfx[0].x / 16.0);
      Number(data.pptfx[0].y / 16.0);
      out_ += "m\n";
      started = true;
      i = 1;
    }
    if (data.flags & PD_BEZIERS) {
      // Each curve takes two control points and an end point: a batch of 7 points that begins a
      // figure gives one moveto and two curves.
      for (; i + 2 < data.count; i += 3) {
        for (ULONG k = i; k < i + 3; ++k) {
          Number(data.pptfx[k].x / 16.0);
          Number(data.pptfx[k].y / 16.0);
        }
        out_ += "c\n";
      }
    } else {
      for (; i < data.count; ++i) {
        Number(data.pptfx[i].x / 16.0);
        Number(data.pptfx[i].y / 16.0);
        out_ += "l\n";
      }
    }
    if (data.flags & PD_CLOSEFIGURE) out_ += "h\n";
  }
  EngDeletePath(po);
  return true;
}

// Must run inside the caller's gsave, since only grestore undoes a clip. Rectangles take
// precedence over the path when both are present.
void PostScriptCanvas::Clip(const zkeng::ClipSpec* clip) {
  if (!clip) return;
  if (!clip->rects.empty()) {
    out_ += "[";
    for (const RECTL& r : clip->rects) {
      Number(r.left);
      Number(r.top);
      // rectclip wants width and height, not the far corner.
      Number(r.right - r.left);
      Number(r.bottom - r.top);
    }
    out_ += "] rectclip\n";
    return;
  }
  if (Path(clip->path)) out_ += clip->fillMode == FP_WINDINGMODE ? "clip newpath\n" : "eoclip newpath\n";
}

// Expects the shape as the current path and uses it up. Pattern colour stays set afterwards, so
// callers enclose this in gsave and grestore.
void PostScriptCanvas::Paint(const zkeng::BrushSpec& brush, bool evenOdd) {
  const char* fill = evenOdd ? "eofill\n" : "fill\n";
  if (brush.kind == zkeng::BrushSpec::kSolid) {
    Color(brush.color);
    out_ += fill;
    return;
  }
  if (brush.kind == zkeng::BrushSpec::kHatch) {
    // The background, then lines every 8 pixels inside the shape.
    out_ += "gsave ";
    Color(brush.back);
    // Filling clears the path, so the inner gsave and grestore bring it back for the clip. The
    // clip leaves it in place for pathbbox below.
    out_ += evenOdd ? "gsave eofill grestore eoclip\n" : "gsave fill grestore clip\n";
    Color(brush.color);
    const ULONG s = brush.hatch;
    const bool across = s == HS_HORIZONTAL || s == HS_CROSS;
    const bool down = s == HS_VERTICAL || s == HS_CROSS;
    const bool forward = s == HS_FDIAGONAL || s == HS_DIAGCROSS;
    const bool back = s == HS_BDIAGONAL || s == HS_DIAGCROSS;
    // pathbbox leaves left, top, right and bottom on the stack in these y-down units, so they are
    // popped in reverse order.
    out_ += "pathbbox newpath /y1 exch def /x1 exch def /y0 exch def /x0 exch def 1 setlinewidth\n";
    if (across) out_ += "y0 8 y1 { dup x0 exch moveto x1 exch lineto } for\n";
    if (down) out_ += "x0 8 x1 { dup y0 moveto y1 lineto } for\n";
    // Slanted lines shift by the box's height on the way down, so the first starts that far to the
    // left: for x 0..40 and y 0..16 the starts run from -16 to 40. The clip cuts off what hangs
    // over.
    if (forward) out_ += "x0 y1 y0 sub sub 8 x1 { dup y0 moveto y1 y0 sub add y1 lineto } for\n";
    if (back) out_ += "x0 8 x1 y1 y0 sub add { dup y0 moveto y1 y0 sub sub y1 lineto } for\n";
    out_ += "stroke grestore\n";
    return;
  }
  // A pattern bitmap, tiled from the page's origin.
  const zkeng::Image& tile = brush.pattern;
  out_ += "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 ";
  Number(tile.width);
  Number(tile.height);
  out_ += "] /XStep ";
  Number(tile.width);
  out_ += "/YStep ";
  Number(tile.height);
  // The pop removes the pattern dictionary that the interpreter pushes. The identity matrix maps
  // one sample to one unit, which is a device pixel here.
  out_ += "/PaintProc { pop ";
  Number(tile.width);
  Number(tile.height);
  out_ += "8 [1 0 0 1 0 0] <";
  for (LONG y = 0; y < tile.height; ++y) {
    for (LONG x = 0; x < tile.width; ++x) {
      const uint32_t p = Pixel(tile, x, y);
      Hex(out_, uint8_t(p >> 16));
      Hex(out_, uint8_t(p >> 8));
      Hex(out_, uint8_t(p));
    }
  }
  out_ += "> false 3 colorimage } >> matrix makepattern setpattern ";
  out_ += fill;
}

// The clip goes first because building the path starts with newpath. The closing grestore is
// written even when the path fails, to keep the pairs balanced.
bool PostScriptCanvas::FillPath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip,
                                const zkeng::BrushSpec& brush, MIX, FLONG mode) {
  out_ += "gsave\n";
  Clip(clip);
  const bool ok = Path(path);
  if (ok) Paint(brush, mode != FP_WINDINGMODE);
  out_ += "grestore\n";
  return ok;
}

void PostScriptCanvas::Stroke(const zkeng::PathSpec& path, const zkeng::BrushSpec& brush, const zkeng::PenSpec& pen) {
  if (!Path(path)) return;
  // A cosmetic pen is one pixel wide.
  Number(pen.geometric ? double(pen.width) : 0.0);
  out_ += "setlinewidth ";
  // PostScript's own codes: caps are 0 butt, 1 round, 2 square; joins are 0 miter, 1 round, 2
  // bevel.
  Number(pen.cap == ENDCAP_ROUND ? 1 : pen.cap == ENDCAP_SQUARE ? 2 : 0);
  out_ += "setlinecap ";
  Number(pen.join == JOIN_ROUND ? 1 : pen.join == JOIN_BEVEL ? 2 : 0);
  out_ += "setlinejoin ";
  Number(double(pen.miterLimit));
  out_ += "setmiterlimit [";
  // With no dashes the array stays empty, which means a solid line.
  for (float d : pen.dashes) Number(double(d));
  out_ += "] 0 setdash ";
  Color(brush.color);
  out_ += "stroke\n";
}

bool PostScriptCanvas::StrokePath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip,
                                  const zkeng::BrushSpec& brush, const zkeng::PenSpec& pen) {
  out_ += "gsave\n";
  Clip(clip);
  Stroke(path, brush, pen);
  out_ += "grestore\n";
  return true;
}

// The fill goes first so that it cannot cover the inner half of the outline. If it fails, nothing
// is stroked.
bool PostScriptCanvas::StrokeAndFillPath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip,
                                         const zkeng::BrushSpec& stroke, const zkeng::PenSpec& pen,
                                         const zkeng::BrushSpec& fill, MIX mix, FLONG mode) {
  return FillPath(path, clip, fill, mix, mode) && StrokePath(path, clip, stroke, pen);
}

std::string PostScriptCanvas::ImageName(const zkeng::Image& image) {
  // Images are told apart by their address and size: the test page keeps
  // its images for the whole run.
  char key[64];
  std::snprintf(key, sizeof key, "|%p:%d:%d|", static_cast<const void*>(image.bits.data()), int(image.width),
                int(image.height));
  const auto known = std::find(imageKeys_.begin(), imageKeys_.end(), key);
  // The name is the key's position in the list, so entries must not be removed or reordered once
  // text refers to them.
  if (known != imageKeys_.end()) return "img" + std::to_string(known - imageKeys_.begin());
  const std::string name = "img" + std::to_string(imageKeys_.size());
  imageKeys_.push_back(key);
  // Rows as strings in an array: a whole photograph is longer than a
  // string may be.
  std::string def = "/" + name + "rows [\n";
  for (LONG y = 0; y < image.height; ++y) {
    def += "<";
    for (LONG x = 0; x < image.width; ++x) {
      const uint32_t p = Pixel(image, x, y);
      Hex(def, uint8_t(p >> 16));
      Hex(def, uint8_t(p >> 8));
      Hex(def, uint8_t(p));
    }
    def += ">\n";
  }
  def += "] def\n";
  // Written into the text before the first page that draws it.
  const size_t page = out_.rfind("%%Page:");
  out_.insert(page == std::string::npos ? out_.size() : page, def);
  return name;
}

// The whole image into dst (the test page draws whole images only).
void PostScriptCanvas::DrawImage(const zkeng::Image& image, const RECTL& dst) {
  // The image fills the unit square, which is stretched over dst. The interpreter calls the data
  // procedure for more samples and gets one row each time, so the row counter must restart at 0
  // for each drawing.
  const std::string name = ImageName(image);
  out_ += "gsave ";
  Number(dst.left);
  Number(dst.top);
  out_ += "translate ";
  Number(dst.right - dst.left);
  Number(dst.bottom - dst.top);
  out_ += "scale\n/row 0 def ";
  Number(image.width);
  Number(image.height);
  out_ += "8 [";
  Number(image.width);
  out_ += "0 0 ";
  Number(image.height);
  out_ += "0 0] { " + name + "rows row get /row row 1 add def } false 3 colorimage grestore\n";
}

// The source must not be null.
bool PostScriptCanvas::StretchBlt(const std::shared_ptr<const zkeng::Image>& source, const RECTL& dst, const RECTL&,
                                  const zkeng::ClipSpec* clip, ULONG) {
  out_ += "gsave\n";
  Clip(clip);
  DrawImage(*source, dst);
  out_ += "grestore\n";
  return true;
}

bool PostScriptCanvas::BitBlt(const zkeng::Image* source, const RECTL& dst, POINTL,
                              const zkeng::ClipSpec* clip, const zkeng::BrushSpec* brush, ROP4) {
  out_ += "gsave\n";
  Clip(clip);
  if (source) {
    DrawImage(*source, dst);
  } else if (brush) {
    zkeng::PathSpec box;
    box.Rectangle(dst.left, dst.top, dst.right, dst.bottom);
    if (Path(box)) Paint(*brush, true);
  }
  out_ += "grestore\n";
  return true;
}

// Text in one of the renderer's standard faces, with its opaque background,
// its underline and strike-out and the bold the engine simulates; only the
// Latin characters, since a plain PostScript interpreter has no face for
// the others, and nothing of a string given as glyph indices, which name
// no characters (the peer benchmark says so).
bool PostScriptCanvas::TextOut(const zkeng::FontSpec& font, const std::u16string& text, POINTL origin,
                               const zkeng::BrushSpec& fore, const zkeng::Host::TextOptions& options) {
  // The background comes before the glyph-index check, so such strings still get their box.
  if (options.hasOpaque) {
    zkeng::PathSpec box;
    const RECTL& r = options.opaque;
    box.Rectangle(r.left, r.top, r.right, r.bottom);
    out_ += "gsave\n";
    if (Path(box)) Paint(options.opaqueBrush, false);
    out_ += "grestore\n";
  }
  if (options.glyphIndices) return true;
  std::string latin;
  for (char16_t c : text) {
    if (c < 0x20 || c > 0x7E) continue;
    // Parentheses and backslashes would end or alter a PostScript string: f(x) is written as
    // f\(x\).
    if (c == '(' || c == ')' || c == '\\') latin += '\\';
    latin += static_cast<char>(c);
  }
  if (latin.empty()) return true;
  out_ += "gsave\n";
  Color(fore.color);
  Number(origin.x);
  Number(origin.y);
  // Flips y upwards again, since glyphs would otherwise stand on their heads. From here on,
  // positive y is above the baseline.
  out_ += "translate 1 -1 scale\n";
  // The angle is in tenths of a degree: 900 turns the text by 90 degrees. Whole turns need no
  // operator.
  if (font.escapement % 3600 != 0) {
    Number(font.escapement / 10);
    out_ += "rotate\n";
  }
  out_ += font.weight >= 600 ? "/Helvetica-Bold" : "/Helvetica";
  out_ += " findfont ";
  Number(font.emHeight);
  out_ += "scalefont setfont 0 0 moveto (" + latin + ") show\n";
  if (font.simulate & FO_SIM_BOLD) {
    // The outline stroked once more, as the engine widens each glyph.
    Number(font.emHeight / 40.0);
    out_ += "setlinewidth 0 0 moveto (" + latin + ") false charpath stroke\n";
  }
  // Lines at Helvetica's underline place and at the middle of its
  // lower-case letters, a twentieth of the em thick.
  const double em = font.emHeight;
  // stringwidth leaves the advance as an x and y pair, which rlineto takes directly, so each line
  // is as long as the text. For an em of 100 they are 5 thick, at -10 and 26.
  for (const auto& [drawn, at] : {std::pair{options.underline, -0.1}, {options.strikeOut, 0.26}}) {
    if (!drawn) continue;
    Number(em / 20.0);
    out_ += "setlinewidth 0 ";
    Number(at * em);
    out_ += "moveto (" + latin + ") stringwidth rlineto stroke\n";
  }
  out_ += "grestore\n";
  return true;
}
