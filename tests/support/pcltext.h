// A test-side text interpreter for PCL 5 jobs, written from the public PCL
// and HP-GL/2 definitions. Over the job reader and the soft-font decoder it
// follows what a printer does with text: font selection (a soft font by
// ID, a printer-resident one by symbol set and typeface or by name), the
// cursor with its moves and the advance of fixed-pitch fonts, the text
// path, the text-parsing method, transparent print data, and GL/2 labels
// with their font ("FI", "SD"), direction ("DI"), origin ("LO") and
// byte mode ("LM"). It answers every glyph placed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/softfont.h"

namespace zktest {

struct PlacedGlyph {
  // The soft font printed with; -1 for a printer-resident font, then
  // described by symbol set and typeface, or by name.
  int32_t fontId = -1;
  int32_t symbolSet = 0;  // number x 32 + letter - 64
  int32_t typeface = 0;
  std::string fontName;
  uint16_t code = 0;
  // A soft font's character for the code: the TrueType glyph index it
  // carries, or the code itself for a bitmap character; -1 when the font
  // holds no such character (or is resident).
  int32_t glyph = -1;
  int32_t x = 0;  // PCL: dots of the unit of measure; labels: GL/2 units
  int32_t y = 0;
  bool positionKnown = true;  // false: the printer's advance is not followed
  double angle = 0;           // degrees counter-clockwise
  bool label = false;
};

struct TextReading {
  std::vector<PlacedGlyph> glyphs;
  SoftFontReading fonts;
  std::string error;  // the job reader's, the decoder's or the text's own
  int32_t primarySelections = 0;  // "ESC(#X" commands

  bool Ok() const { return error.empty(); }
  // The soft-font character a glyph was printed with, or null.
  const SoftCharacter* CharacterOf(const PlacedGlyph& glyph) const;
};

TextReading ReadText(const std::string& bytes);

}  // namespace zktest
