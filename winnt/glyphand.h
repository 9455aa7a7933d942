// Scaled text in a one-bit band: the glyphs of a string are first drawn
// into a white bitmap of the string's background rectangle, each glyph's
// set bits clearing pixels, and the bitmap is then drawn through the
// brush. This draws one glyph.
#pragma once

#include "platform/engine/ddi.h"

// Clears the pixels of a 1-bit bitmap where the glyph has set bits, with
// the glyph's top-left pixel at at (bitmap coordinates, any position:
// what falls outside the bitmap is left out). Other formats are left as
// they are.
void AndInvertedGlyph(SURFOBJ* bitmap, POINTL at, const GLYPHBITS* glyph);
