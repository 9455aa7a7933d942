// Sources of block transfers: an engine surface with its colour
// translation turned into a job-stream bitmap, and a source brought to the
// format and size of a destination bitmap before the engine draws it.
//
// The engine's surface fields are checked before a byte is read: a source
// whose size, stride, buffer or palette disagree is refused (a null bitmap,
// reported as an input error), never read out of bounds.
#pragma once

#include <cstdint>

#include "jobstream/bitmap.h"
#include "platform/engine/ddi.h"

class GGrayConversion;
class GPaletteTable;

// How a source surface becomes a bitmap.
struct GSourceRequest {
  bool yMirror = false;  // rows in the inverse order
  bool xMirror = false;  // columns in the inverse order (a copy of the pixels)
  // Pixels of 16 bits or more become an 8-bit grey image through the
  // conversion (which must then be given).
  bool toGrey = false;
  const GGrayConversion* grey = nullptr;
};

// True when the surface's size (1 to 32767 pixels each way), stride, buffer
// and row order agree, so that every row lies in its cjBits bytes.
bool IsSoundSource(const SURFOBJ* surface);

// The palette of an indexed source from its translation: one colour per
// entry (fourth byte 255), read by the palette type of the entries. Null
// without entries; refused (null, refused set) when the entries cannot be
// read or are more than the format can index.
GPaletteTable* PaletteOfTranslation(XLATEOBJ* xlate, uint32_t bits, bool& refused);

// The whole surface as a bitmap; a null handle when refused. Without
// mirroring or grey conversion the bitmap shares the surface's pixels.
GBitmap SourceToBitmap(const SURFOBJ* surface, XLATEOBJ* xlate, const GSourceRequest& request);

// An 8-bit copy of a run-length surface made by the engine (the caller
// unlocks and deletes it); null when the engine cannot make it.
HSURF ExpandRunLengthSource(SURFOBJ* source, XLATEOBJ* xlate, SURFOBJ** locked);

// Brings the width x height rectangle of a source at point to the format
// (the destination's; 1 bit for a mask) and to the size of the destination
// rectangle (stretched by the engine, halftone aligned with the page).
// Nothing is done (null) when it already fits or when the copy cannot be
// made; otherwise source and point are replaced by the copy and (0, 0), and
// the copy is answered: the caller unlocks and deletes it.
HSURF PrepareSource(SURFOBJ* destination, ULONG format, SURFOBJ*& source, XLATEOBJ* xlate,
                    const RECTL& rect, POINTL& point, LONG width, LONG height);
// Unlocks and deletes what PrepareSource made.
void ReleasePreparedSource(HSURF bitmap, SURFOBJ* locked);
