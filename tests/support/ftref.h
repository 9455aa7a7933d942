// FreeType as the tests' reference for the engine's fonts: the same face
// opened on its own, set to a size, angle and width, with the coverage of
// its unhinted outlines and its outlines in the engine's form (28.4, y down).
#pragma once

#include <ft2build.h>

#include <cstdint>
#include <string>
#include <vector>

#include FT_FREETYPE_H

#include "platform/engine/ddi.h"

namespace fttest {

struct Image {
  LONG left = 0, top = 0;  // of the image from the glyph's origin, y down
  LONG width = 0, rows = 0;
  std::vector<uint8_t> bytes;  // (width + 7) / 8 bytes a row
  bool operator==(const Image&) const = default;
};

// How much of each pixel a glyph's unhinted outline covers, 0 to 255.
struct Coverage {
  LONG left = 0, top = 0;  // of the image from the glyph's origin, y down
  LONG width = 0, rows = 0;
  std::vector<uint8_t> levels;  // width a row
};

// One step of an outline: 'M' starts a figure, 'L' a line point, 'C' a
// Bezier point (three in a row make one curve).
struct Step {
  char kind;
  POINTFIX p;
  bool operator==(const Step& o) const { return kind == o.kind && p.x == o.p.x && p.y == o.p.y; }
};

class Face {
 public:
  Face(const std::string& path, int index);
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  bool Ok() const { return face_ != nullptr; }
  FT_Face Get() const { return face_; }
  // em in pixels, angle in degrees anticlockwise, width against the em.
  void Set(LONG em, double degrees, double width = 1.0);
  uint32_t GlyphOf(char32_t c) const { return FT_Get_Char_Index(face_, c); }
  Coverage CoverageOf(uint32_t glyph);
  std::vector<Step> Outline(uint32_t glyph);
  // The transformed advance in 26.6.
  FT_Vector Advance(uint32_t glyph);

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// The glyph ids HarfBuzz's hb-shape gives, one list a line of its output;
// source is hb-shape's text option ("--text='...'" or "--text-file='...'").
// Set top to bottom (direction "ttb"), HarfBuzz applies the vertical forms.
std::vector<std::vector<uint32_t>> HbShape(const std::string& fontPath, const char* direction,
                                           const std::string& source);

// The engine's path as steps.
std::vector<Step> StepsOf(PATHOBJ* path);

// The glyph image of the engine's GLYPHBITS.
Image ImageOf(const GLYPHBITS* bits);

}  // namespace fttest
