#include "support/pdfcorpus.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "harness/harness.h"

namespace zktest {

namespace {

constexpr double kWidth = 612, kHeight = 792;

bool Write(const std::string& path, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_show_page(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool done = ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return done;
}

void Paths(cairo_t* cr) {
  // Fill rules: a five-pointed star, nonzero then even-odd.
  for (int k = 0; k < 2; ++k) {
    const double cx = 150 + 250 * k, cy = 150;
    for (int i = 0; i < 5; ++i) {
      const double a = -M_PI / 2 + i * 4 * M_PI / 5;
      if (i == 0) cairo_move_to(cr, cx + 90 * std::cos(a), cy + 90 * std::sin(a));
      else cairo_line_to(cr, cx + 90 * std::cos(a), cy + 90 * std::sin(a));
    }
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, k ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgb(cr, k ? 0.0 : 0.8, 0.2, k ? 0.7 : 0.1);
    cairo_fill(cr);
  }
  // Strokes: widths, caps, joins, dashes, a curve and a hairline.
  const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
  const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    cairo_set_line_width(cr, 14);
    cairo_set_line_cap(cr, caps[i]);
    cairo_set_line_join(cr, joins[i]);
    cairo_move_to(cr, 80 + 170 * i, 400);
    cairo_line_to(cr, 140 + 170 * i, 300);
    cairo_line_to(cr, 200 + 170 * i, 400);
    cairo_stroke(cr);
  }
  const double dashes[] = {20, 8, 4, 8};
  cairo_set_dash(cr, dashes, 4, 0);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_move_to(cr, 60, 460);
  cairo_line_to(cr, 550, 460);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_source_rgb(cr, 0, 0.4, 0);
  cairo_set_line_width(cr, 6);
  cairo_move_to(cr, 60, 600);
  cairo_curve_to(cr, 200, 480, 400, 720, 550, 560);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 0);
  cairo_move_to(cr, 60, 700);
  cairo_line_to(cr, 550, 700);
  cairo_stroke(cr);
}

void Clips(cairo_t* cr) {
  // Stripes seen through a circle, then through a ring (even-odd) inside a
  // rectangle, then through three clips: clips that nest.
  auto stripes = [&](double x, double y) {
    for (int i = 0; i < 12; ++i) {
      cairo_rectangle(cr, x + 20 * i, y, 10, 240);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.6);
      cairo_fill(cr);
    }
  };
  cairo_save(cr);
  cairo_arc(cr, 180, 200, 100, 0, 2 * M_PI);
  cairo_clip(cr);
  stripes(60, 80);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_rectangle(cr, 320, 80, 160, 240);
  cairo_clip(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_arc(cr, 420, 200, 110, 0, 2 * M_PI);
  cairo_arc(cr, 420, 200, 50, 0, 2 * M_PI);
  cairo_clip(cr);
  stripes(300, 80);
  cairo_restore(cr);
  // A square, a disc reaching past its sides and a diamond past both: the
  // diamond meets a clip that is already a region.
  cairo_save(cr);
  cairo_rectangle(cr, 60, 420, 240, 240);
  cairo_clip(cr);
  cairo_arc(cr, 180, 540, 140, 0, 2 * M_PI);
  cairo_clip(cr);
  cairo_move_to(cr, 180, 380);
  cairo_line_to(cr, 340, 540);
  cairo_line_to(cr, 180, 700);
  cairo_line_to(cr, 20, 540);
  cairo_close_path(cr);
  cairo_clip(cr);
  stripes(60, 420);
  cairo_restore(cr);
}

cairo_surface_t* Picture(int w, int h, bool alpha) {
  cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t a = alpha ? ((x / 8 + y / 8) % 2 ? 0xFFu : 0u) : 0xFFu;
      const uint32_t r = (x * 255 / w) * a / 255, g = (y * 255 / h) * a / 255, b = (x < w / 2 ? 200u : 40u) * a / 255;
      row[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

void Images(cairo_t* cr) {
  cairo_surface_t* p = Picture(64, 48, false);
  // Upright and enlarged, turned a quarter, and mirrored.
  cairo_save(cr);
  cairo_translate(cr, 60, 60);
  cairo_scale(cr, 4, 4);
  cairo_set_source_surface(cr, p, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, 550, 320);
  cairo_rotate(cr, M_PI / 2);
  cairo_scale(cr, 3, 3);
  cairo_set_source_surface(cr, p, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  // A stencil: the fill colour through a one-bit mask.
  cairo_surface_t* m = cairo_image_surface_create(CAIRO_FORMAT_A1, 32, 32);
  unsigned char* data = cairo_image_surface_get_data(m);
  const int stride = cairo_image_surface_get_stride(m);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if ((x - 16) * (x - 16) + (y - 16) * (y - 16) < 196 && (x / 4 + y / 4) % 2 == 0) {
        data[y * stride + x / 8] |= static_cast<unsigned char>(1u << (x % 8));
      }
    }
  }
  cairo_surface_mark_dirty(m);
  cairo_save(cr);
  cairo_translate(cr, 60, 400);
  cairo_scale(cr, 8, 8);
  cairo_set_source_rgb(cr, 0.7, 0, 0.3);
  cairo_mask_surface(cr, m, 0, 0);
  cairo_restore(cr);
  cairo_surface_destroy(m);
  cairo_surface_destroy(p);
}

void Text(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  struct Line {
    const char* family;
    double size, y;
    const char* text;
  } lines[] = {{"DejaVu Sans", 24, 120, "Printed through the engine"},
               {"DejaVu Serif", 14, 180, "Embedded TrueType glyphs"},
               {"Nimbus Sans", 18, 240, "Compact font outlines"}};
  for (const Line& l : lines) {
    cairo_select_font_face(cr, l.family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, l.size);
    cairo_move_to(cr, 72, l.y);
    cairo_show_text(cr, l.text);
  }
  // Type 1 faces, which cairo embeds as Type 1 fonts (as TeX does): two
  // of one family name, the first on two lines.
  const struct {
    const char* file;
    double y;
    const char* text;
  } type1[] = {{"NimbusRoman-Regular.t1", 300, "Type One letters"},
               {"NimbusRoman-Regular.t1", 320, "below them"},
               {"NimbusRoman-Bold.t1", 340, "Bolder sibling"}};
  for (const auto& t : type1) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) continue;
    const std::string file = std::string("/usr/share/fonts/type1/urw-base35/") + t.file;
    FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, 16);
    cairo_move_to(cr, 72, t.y);
    cairo_show_text(cr, t.text);
    cairo_font_face_destroy(face);
    FcPatternDestroy(pattern);
  }
  cairo_save(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 20);
  cairo_move_to(cr, 500, 600);
  cairo_rotate(cr, -M_PI / 2);
  cairo_show_text(cr, "Turned upwards");
  cairo_restore(cr);
}

// Set as TeX sets it: a Type 1 face, no space characters (the words
// placed with gaps of a third of an em between them) and the "fi" and "fl"
// ligature glyphs, whose character map entries give their letters.
void Tex(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return;
  const char* file = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";
  FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(file));
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
  const double size = 14;
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, size);
  cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
  FT_Face ft = cairo_ft_scaled_font_lock_face(font);
  const struct {
    double y;
    std::vector<const char*> words;
  } lines[] = {{200, {"The", "first", "flowers", "find", "a", "fluffy", "field"}},
               {230, {"Offices", "fill", "afloat", "with", "fine", "flags"}}};
  for (const auto& line : lines) {
    double x = 72;
    for (const char* word : line.words) {
      std::vector<cairo_glyph_t> glyphs;
      std::vector<cairo_text_cluster_t> clusters;
      for (const char* c = word; *c;) {
        // "fi" and "fl" as one glyph of two characters.
        const bool ligature = c[0] == 'f' && (c[1] == 'i' || c[1] == 'l');
        const unsigned long glyph = ligature ? FT_Get_Name_Index(ft, const_cast<char*>(c[1] == 'i' ? "fi" : "fl"))
                                             : FT_Get_Char_Index(ft, static_cast<unsigned char>(*c));
        cairo_glyph_t g{glyph, x, line.y};
        cairo_text_extents_t extents;
        cairo_scaled_font_glyph_extents(font, &g, 1, &extents);
        glyphs.push_back(g);
        clusters.push_back({ligature ? 2 : 1, 1});
        x += extents.x_advance;
        c += ligature ? 2 : 1;
      }
      cairo_show_text_glyphs(cr, word, static_cast<int>(std::strlen(word)), glyphs.data(),
                             static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()),
                             cairo_text_cluster_flags_t(0));
      x += size / 3;
    }
  }
  cairo_ft_scaled_font_unlock_face(font);
  cairo_font_face_destroy(face);
  FcPatternDestroy(pattern);
}

// Bold lines turned both ways a quarter, most of their glyphs "r": the
// third glyph of the embedded subset, the code that ends a GL/2 label.
void Turned(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 36);
  for (const auto& [x, y, angle, text] : {std::tuple<double, double, double, const char*>{200, 650, -M_PI / 2, "Turned rrrr"},
                                          {400, 150, M_PI / 2, "rrrr upside"}}) {
    cairo_save(cr);
    cairo_move_to(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_show_text(cr, text);
    cairo_restore(cr);
  }
}

void Transparency(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 10);
  cairo_move_to(cr, 60, 200);
  cairo_line_to(cr, 550, 200);
  cairo_stroke(cr);
  // Letters under the blue, which tints them: they print under the area.
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 36);
  cairo_move_to(cr, 150, 175);
  cairo_show_text(cr, "Tint");
  // Half-transparent blue over the line, a gradient beside it.
  cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
  cairo_rectangle(cr, 100, 120, 180, 160);
  cairo_fill(cr);
  // Letters over the blue, the first reaching in from its left: the
  // area's picture, which goes over them, holds them, the first's part too.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 60);
  cairo_move_to(cr, 64, 262);
  cairo_show_text(cr, "Wax");
  cairo_pattern_t* g = cairo_pattern_create_linear(320, 0, 540, 0);
  cairo_pattern_add_color_stop_rgb(g, 0, 1, 0.9, 0);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.6, 0, 0.3);
  cairo_set_source(cr, g);
  cairo_rectangle(cr, 320, 120, 220, 160);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // An opaque shape beside them stays a vector shape.
  cairo_set_source_rgb(cr, 0.2, 0.6, 0.2);
  cairo_rectangle(cr, 100, 400, 400, 100);
  cairo_fill(cr);
  // Small transparent discs close together over a line (bullets of a
  // slide): each is cut in its place from one rendering of them all.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 4);
  cairo_move_to(cr, 90, 540);
  cairo_line_to(cr, 90, 720);
  cairo_stroke(cr);
  for (int i = 0; i < 6; ++i) {
    cairo_set_source_rgba(cr, i % 2 ? 1 : 0, 0, i % 2 ? 0 : 1, 0.5);
    cairo_arc(cr, 90 + 6 * (i % 3), 550 + 30 * i, 9, 0, 2 * 3.14159265358979);
    cairo_fill(cr);
  }
}

// Text between shapes: white letters on a red band, a green disc drawn
// over them afterwards. The letters print over the red and under the disc.
void Layers(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
  cairo_rectangle(cr, 80, 150, 440, 140);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 90);
  cairo_move_to(cr, 100, 255);
  cairo_show_text(cr, "MMMM");
  cairo_set_source_rgb(cr, 0.1, 0.6, 0.1);
  cairo_arc(cr, 200, 220, 95, 0, 2 * M_PI);
  cairo_fill(cr);
}

// Glyphs of a font the document draws itself (a Type 3 font in the PDF).
cairo_status_t DrawUserGlyph(cairo_scaled_font_t*, unsigned long glyph, cairo_t* cr, cairo_text_extents_t* extents) {
  cairo_move_to(cr, 0.1, 0);
  cairo_line_to(cr, 0.5, -0.1 - 0.1 * static_cast<double>(glyph % 7));
  cairo_line_to(cr, 0.9, 0);
  cairo_close_path(cr);
  cairo_rectangle(cr, 0.2, -0.2, 0.2 + 0.05 * static_cast<double>(glyph % 5), 0.15);
  cairo_fill(cr);
  extents->x_advance = 1.0;
  return CAIRO_STATUS_SUCCESS;
}

void Type3(cairo_t* cr) {
  cairo_font_face_t* face = cairo_user_font_face_create();
  cairo_user_font_face_set_render_glyph_func(face, DrawUserGlyph);
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, 60);
  cairo_set_source_rgb(cr, 0.3, 0, 0.5);
  cairo_move_to(cr, 60, 200);
  cairo_show_text(cr, "ABCDEFG");
  cairo_move_to(cr, 60, 400);
  cairo_set_font_size(cr, 30);
  cairo_show_text(cr, "HIJKLMNOP");
  cairo_font_face_destroy(face);
}

}  // namespace

std::string MinimalPdf(const std::string& content, const std::string& resources,
                       const std::vector<std::string>& objects, bool letter) {
  std::vector<std::string> all = {
      "<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + std::string(letter ? "612 792" : "200 200") +
          "]/Resources " + resources + "/Contents 4 0 R>>",
      "<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "\nendstream"};
  all.insert(all.end(), objects.begin(), objects.end());
  return PdfOfObjects(all);
}

std::string PdfOfObjects(const std::vector<std::string>& all) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < all.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + all[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(all.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(all.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::vector<CorpusPdf> MakePdfCorpus(const std::string& dir) {
  // cairo keeps the toy font faces it made for the text pages until its
  // static data is reset: at exit, before the leak checker looks.
  static const bool resetAtExit = std::atexit([] { cairo_debug_reset_static_data(); }) == 0;
  (void)resetAtExit;
  zkfuzz::LoadFontconfig();
  struct Maker {
    const char* name;
    void (*draw)(cairo_t*);
    bool flattened;
    const char* words;
  } makers[] = {{"paths", Paths, false, ""},
                {"clips", Clips, false, ""},
                {"images", Images, false, ""},
                {"text", Text, false,
                 "Printed through the engine Embedded TrueType glyphs Compact font outlines Type One letters "
                 "below them Bolder sibling Turned upwards"},
                {"turned", Turned, false, "Turned rrrr rrrr upside"},
                {"tex", Tex, false, "The first flowers find a fluffy field Offices fill afloat with fine flags"},
                {"transparency", Transparency, true, "Tint Wax"},
                {"layers", Layers, false, ""},
                {"type3", Type3, false, ""}};
  std::vector<CorpusPdf> out;
  // Written by hand: what cairo does not write. Images masked by a colour
  // key, by a mask stream (whose samples cover whole samples of the image,
  // which poppler's rendering scales the mask to) and a stencil; standard
  // fonts not embedded.
  // Blocks of 50 x 50 samples (images are smoothed by the judge's
  // interpreters: a block keeps its colour but at its edges).
  const unsigned char blocks[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {32, 128, 32}};
  std::string rgb;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 150; ++x) rgb.append(reinterpret_cast<const char*>(blocks[(y / 50) * 3 + x / 50]), 3);
  }
  const std::string masks = MinimalPdf(
      "q 300 0 0 200 50 550 cm /Key Do Q q 300 0 0 200 50 300 cm /Masked Do Q "
      "q 0 0.6 0 rg 200 0 0 200 360 400 cm /Stencil Do Q",
      "<</XObject<</Key 5 0 R/Masked 6 0 R/Stencil 8 0 R>>>>",
      {"<</Type/XObject/Subtype/Image/Width 150/Height 100/ColorSpace/DeviceRGB/BitsPerComponent 8"
       "/Mask[0 0 0 0 255 255]/Length 45000>>\nstream\n" + rgb + "\nendstream",
       "<</Type/XObject/Subtype/Image/Width 150/Height 100/ColorSpace/DeviceRGB/BitsPerComponent 8"
       "/Mask 7 0 R/Length 45000>>\nstream\n" + rgb + "\nendstream",
       "<</Type/XObject/Subtype/Image/Width 6/Height 4/ImageMask true/BitsPerComponent 1/Length 4>>\nstream\n"
       "\x3c\x84\xc0\x18\nendstream",
       "<</Type/XObject/Subtype/Image/Width 8/Height 8/ImageMask true/BitsPerComponent 1/Decode[1 0]/Length 8>>"
       "\nstream\n\xaa\x55\xaa\x55\xaa\x55\xaa\x55\nendstream"},
      true);
  const std::string base14 = MinimalPdf(
      "BT /F1 30 Tf 72 600 Td (Standard fonts found) Tj /F2 24 Tf 0 -60 Td (by fontconfig) Tj ET",
      "<</Font<</F1 5 0 R/F2 6 0 R>>>>",
      {"<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>",
       "<</Type/Font/Subtype/Type1/BaseFont/Times-Bold/Encoding/WinAnsiEncoding>>"},
      true);
  // An image of more rows than one band of decoded rows holds (4 MB): it
  // is drawn a band at a time, upright and turned; blocks cross the
  // band's edge.
  std::string tall;
  for (int y = 0; y < 1100; ++y) {
    for (int x = 0; x < 1400; ++x) tall.append(reinterpret_cast<const char*>(blocks[(y / 220 + x / 280) % 6]), 3);
  }
  const std::string bands = MinimalPdf(
      "q 280 0 0 220 50 520 cm /Tall Do Q q 0 220 -280 0 540 100 cm /Tall Do Q",
      "<</XObject<</Tall 5 0 R>>>>",
      {"<</Type/XObject/Subtype/Image/Width 1400/Height 1100/ColorSpace/DeviceRGB/BitsPerComponent 8"
       "/Length " + std::to_string(tall.size()) + ">>\nstream\n" + tall + "\nendstream"},
      true);
  // A slide's title bar: an axial shading across a rectangle, with a
  // soft-masked shadow (black faded by a luminosity mask) half under its
  // lower edge and another wholly under it; a sloping shading of two
  // functions extended both ways, and one that stops short of its clip.
  const auto form = [](const char* shading) {
    const std::string content = "/F sh";
    return "<</Type/XObject/Subtype/Form/BBox[0 0 612 792]/Group<</S/Transparency/CS/DeviceGray>>"
           "/Resources<</Shading<</F " + std::string(shading) + ">>>>/Length " + std::to_string(content.size()) +
           ">>\nstream\n" + content + "\nendstream";
  };
  const std::string shadings = MinimalPdf(
      "q 0 g /S1 gs 0 552 612 16 re f Q q 0 g /S2 gs 0 640 612 16 re f Q "
      "q 0 560 612 100 re W n /Bar sh Q q 80 120 220 300 re W n /Slope sh Q q 340 120 200 300 re W n /Short sh Q",
      "<</ExtGState<</S1 5 0 R/S2 6 0 R>>/Shading<</Bar 11 0 R/Slope 12 0 R/Short 13 0 R>>>>",
      {"<</Type/ExtGState/SMask<</S/Luminosity/G 7 0 R>>>>", "<</Type/ExtGState/SMask<</S/Luminosity/G 8 0 R>>>>",
       form("9 0 R"), form("10 0 R"),
       "<</ShadingType 2/ColorSpace/DeviceGray/Coords[0 560 0 552]/Extend[true true]"
       "/Function<</FunctionType 2/Domain[0 1]/C0[1]/C1[0]/N 1>>>>",
       "<</ShadingType 2/ColorSpace/DeviceGray/Coords[0 656 0 640]/Extend[true true]"
       "/Function<</FunctionType 2/Domain[0 1]/C0[1]/C1[0]/N 1>>>>",
       "<</ShadingType 2/ColorSpace/DeviceRGB/Coords[0 0 612 0]/Extend[false false]"
       "/Function<</FunctionType 2/Domain[0 1]/C0[0.2 0.2 0.7]/C1[0 0 0]/N 1>>>>",
       "<</ShadingType 2/ColorSpace/DeviceRGB/Coords[120 180 260 360]/Extend[true true]"
       "/Function<</FunctionType 3/Domain[0 1]/Bounds[0.5]/Encode[0 1 0 1]/Functions["
       "<</FunctionType 2/Domain[0 1]/C0[1 0 0]/C1[1 0.9 0]/N 1>> <</FunctionType 2/Domain[0 1]/C0[1 0.9 0]/C1[0 0.2 0.8]/N 1>>"
       "]>>>>",
       "<</ShadingType 2/ColorSpace/DeviceRGB/Coords[0 200 0 340]/Extend[false false]"
       "/Function<</FunctionType 2/Domain[0 1]/C0[0 0.6 0.2]/C1[0.8 0 0.6]/N 1>>>>"},
      true);
  for (const auto& [name, bytes, words] : {std::tuple<const char*, std::string, const char*>{"masks", masks, ""},
                                           {"bands", bands, ""},
                                           {"base14", base14, "Standard fonts found by fontconfig"},
                                           {"shadings", shadings, ""}}) {
    CorpusPdf pdf{name, dir + "/" + name + ".pdf", std::string(name) == "shadings", words};
    std::FILE* f = std::fopen(pdf.path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) return {};
    out.push_back(pdf);
  }
  for (const Maker& m : makers) {
    CorpusPdf pdf{m.name, dir + "/" + m.name + ".pdf", m.flattened, m.words};
    if (!Write(pdf.path, m.draw)) return {};
    out.push_back(pdf);
  }
  return out;
}

}  // namespace zktest
