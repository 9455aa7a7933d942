/*
 * Brings FreeType's glyphs and the engine's glyphs into common forms, so that a test can compare
 * them. Face loads a glyph under the size and transform given to Set, then either renders it to
 * coverage or walks its outline through callbacks that append to a Sink. StepsOf and ImageOf turn
 * the engine's path and glyph bits into the same kind of plain values, and HbShape gets glyph ids
 * from the hb-shape tool. Set has to come before the calls that load glyphs.
 */
#include "support/ftref.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>

#include FT_OUTLINE_H

#include "support/render.h"

namespace fttest {

Face::Face(const std::string& path, int index) {
  // Either failure leaves face_ null, which is what Ok() reports.
  if (FT_Init_FreeType(&library_) != 0) return;
  if (FT_New_Face(library_, path.c_str(), index, &face_) != 0) face_ = nullptr;
}

Face::~Face() {
  // The face belongs to the library, so it is released first.
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

void Face::Set(LONG em, double degrees, double width) {
  FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(em));
  const double a = degrees * std::numbers::pi / 180.0;
  FT_Matrix m;
  // The matrix is in 16.16, where 65536 is 1. Width scales only the x column, so the glyph is
  // stretched along its own baseline before it is turned. At 90 degrees and width 1 it is xx 0, xy
  // -65536, yx 65536, yy 0, which takes a point on the right to the top.
  m.xx = std::lround(width * std::cos(a) * 65536.0);
  m.xy = std::lround(-std::sin(a) * 65536.0);
  m.yx = std::lround(width * std::sin(a) * 65536.0);
  m.yy = std::lround(std::cos(a) * 65536.0);
  FT_Set_Transform(face_, &m, nullptr);
}

Coverage Face::CoverageOf(uint32_t glyph) {
  Coverage out;
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
      FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0) {
    return out;
  }
  const FT_Bitmap& b = face_->glyph->bitmap;
  // A blank glyph such as a space gives the same empty result as a failed load.
  if (b.width == 0 || b.rows == 0) return out;
  out.left = face_->glyph->bitmap_left;
  // FreeType counts bitmap_top upwards from the baseline, while Coverage has y down.
  out.top = -face_->glyph->bitmap_top;
  out.width = static_cast<LONG>(b.width);
  out.rows = static_cast<LONG>(b.rows);
  for (unsigned y = 0; y < b.rows; ++y) {
    // Rows lie pitch bytes apart, which can be more than the width; only the width is copied, so
    // levels has no padding.
    const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
    out.levels.insert(out.levels.end(), src, src + b.width);
  }
  return out;
}

FT_Vector Face::Advance(uint32_t glyph) {
  // The outline's own advance, its fraction kept (no hinter's whole pixels).
  FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  return face_->glyph->advance;
}

namespace {

struct Sink {
  std::vector<Step> steps;
  FT_Vector last{};
};

// 26.6 to 28.4, nearest.
POINTFIX Fix(FT_Pos x, FT_Pos y) {
  // Adding 2 before the shift rounds to the nearest sixteenth: 7 becomes 9 >> 2 = 2. The y axis is
  // flipped before rounding, so a y of 7 becomes -5 >> 2 = -2. Ties go towards positive infinity
  // on both axes.
  return POINTFIX{static_cast<FIX>((x + 2) >> 2), static_cast<FIX>((-y + 2) >> 2)};
}

int Move(const FT_Vector* to, void* u) {
  auto* s = static_cast<Sink*>(u);
  s->steps.push_back({'M', Fix(to->x, to->y)});
  s->last = *to;
  return 0;
}
int Line(const FT_Vector* to, void* u) {
  auto* s = static_cast<Sink*>(u);
  s->steps.push_back({'L', Fix(to->x, to->y)});
  s->last = *to;
  return 0;
}
int Cubic(const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
  auto* s = static_cast<Sink*>(u);
  s->steps.push_back({'C', Fix(a->x, a->y)});
  s->steps.push_back({'C', Fix(b->x, b->y)});
  s->steps.push_back({'C', Fix(to->x, to->y)});
  s->last = *to;
  return 0;
}
// The cubic through the quadratic's ends whose controls lie two thirds of
// the way to the quadratic's control.
int Conic(const FT_Vector* c, const FT_Vector* to, void* u) {
  auto* s = static_cast<Sink*>(u);
  // Works from the unrounded last point in 26.6, so rounding happens once, in Fix. On one axis, a
  // start of 0, control of 30 and end of 60 give cubic controls at 20 and 40.
  const FT_Vector a{s->last.x + (c->x - s->last.x) * 2 / 3, s->last.y + (c->y - s->last.y) * 2 / 3};
  const FT_Vector b{to->x + (c->x - to->x) * 2 / 3, to->y + (c->y - to->y) * 2 / 3};
  return Cubic(&a, &b, to, u);
}

}  // namespace

std::vector<Step> Face::Outline(uint32_t glyph) {
  Sink sink;
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return {};
  // The zeroed shift and delta hand the coordinates to the callbacks unchanged, in 26.6.
  FT_Outline_Funcs f{};
  f.move_to = Move;
  f.line_to = Line;
  f.conic_to = Conic;
  f.cubic_to = Cubic;
  FT_Outline_Decompose(&face_->glyph->outline, &f, &sink);
  return sink.steps;
}

std::vector<Step> StepsOf(PATHOBJ* path) {
  std::vector<Step> steps;
  PATHOBJ_vEnumStart(path);
  PATHDATA d{};
  BOOL more = TRUE;
  for (int guard = 0; more && guard < 100000; ++guard) {
    // The call that returns FALSE still delivers the last batch, so its points are taken before
    // the loop ends. The guard bounds a path that never reports its end.
    more = PATHOBJ_bEnum(path, &d);
    for (ULONG i = 0; i < d.count; ++i) {
      char kind = (d.flags & PD_BEZIERS) ? 'C' : 'L';
      // Only the first point of a batch can start a figure: four points with both flags set give
      // M, C, C, C.
      if (i == 0 && (d.flags & PD_BEGINSUBPATH)) kind = 'M';
      steps.push_back({kind, d.pptfx[i]});
    }
  }
  return steps;
}

Image ImageOf(const GLYPHBITS* bits) {
  Image out;
  if (!bits || bits->sizlBitmap.cx <= 0 || bits->sizlBitmap.cy <= 0) return out;
  out.left = bits->ptlOrigin.x;
  out.top = bits->ptlOrigin.y;
  out.width = bits->sizlBitmap.cx;
  out.rows = bits->sizlBitmap.cy;
  // Rows are one bit a pixel, filled up to whole bytes: a width of 9 takes 2 bytes a row.
  const size_t n = static_cast<size_t>((out.width + 7) / 8) * static_cast<size_t>(out.rows);
  out.bytes.assign(bits->aj, bits->aj + n);
  return out;
}

std::vector<std::vector<uint32_t>> HbShape(const std::string& fontPath, const char* direction,
                                           const std::string& source) {
  const std::string command = std::string("hb-shape --no-glyph-names --no-positions --no-clusters --direction=") +
                              direction + " " + source + " '" + fontPath + "'";
  std::vector<std::vector<uint32_t>> lines;
  std::string out;
  zktest::RunShell(command, out);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<uint32_t> ids;
    for (char& c : line) {
      // A line such as [3|57] becomes plain numbers between spaces and reads as 3 and 57. An empty
      // line still adds an empty list, so the lists keep step with the output lines.
      if (c == '[' || c == ']' || c == '|') c = ' ';
    }
    std::istringstream words(line);
    uint32_t id = 0;
    while (words >> id) ids.push_back(id);
    lines.push_back(ids);
  }
  return lines;
}

}  // namespace fttest
