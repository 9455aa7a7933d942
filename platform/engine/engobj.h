// The engine's own records behind the objects of ddi.h. Every object the
// engine hands out is entered in one table, so that a pointer coming back
// from a driver is looked up before its record is trusted.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/grayconv.h"
#include "platform/engine/ddi.h"

struct ZKEngPalette {
  ULONG mode = 0;
  std::vector<ULONG> colors;
  // A palette of the 256 greys in order whose device greys colours by a
  // conversion of its own (ZKEngSetPaletteGray): a colour's pixel is its
  // level by that conversion, not the nearest grey.
  std::shared_ptr<const GGrayConversion> gray;
  uint64_t grayUniq = 0;  // a new number each time the conversion is set
};

struct ZKEngSurface {
  SURFOBJ so{};
  // The pixels, unless the creator gave its own: from calloc, so that a
  // large bitmap costs nothing until its rows are touched.
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> owned;
  uint8_t* base = nullptr;     // the pixel buffer and its size as created
  size_t size = 0;
  FLONG hooks = 0;
  bool banding = false;
  // The page rows [bandTop, bandBottom) the open band's drawing can reach,
  // as its driver tells (ZKEngSetBandRows); empty: any row.
  LONG bandTop = 0;
  LONG bandBottom = 0;
  // The same for strings (ZKEngSetBandTextRows); empty: any row.
  LONG textTop = 0;
  LONG textBottom = 0;
  // The recorded call the replay is making, -1 between calls.
  LONG replayed = -1;
  // Of the page's recorded calls: a string whose reach a later call other
  // than a string reaches (ZKEngReplayedStringCovered).
  std::vector<bool> coveredLater;
  int locks = 0;
};

struct ZKEngClip {
  CLIPOBJ co{};
  std::vector<RECTL> rects;  // the region of a complex clip, disjoint, right/bottom exclusive
  PATHOBJ* outline = nullptr;  // the path a clip was made from, when it was
  std::vector<RECTL> order;    // rectangles of the running enumeration
  size_t next = 0;
  // Kept by the engine and made over for call after call: a driver's
  // EngDeleteClip leaves it alone.
  bool reused = false;
};

namespace zkeng {

struct PathRecord {
  FLONG flags = 0;
  std::vector<POINTFIX> points;
};

struct Path {
  PATHOBJ po{};
  std::vector<PathRecord> records;
  bool figureOpen = false;
  POINTFIX current{};
  size_t next = 0;  // enumeration
  // Clip-line enumeration.
  std::vector<CLIPLINE> lines;
  std::vector<std::vector<RUN>> runs;
  size_t nextLine = 0;
  size_t nextRun = 0;
};

struct Xform {
  XFORMOBJ xo{};
  XFORML m{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
};

struct Xlate {
  XLATEOBJ xo{};
  std::vector<ULONG> table;  // source index -> destination pixel
  ULONG srcMode = 0;
  std::vector<ULONG> srcColors;
  ULONG dstMode = 0;
  std::vector<ULONG> dstColors;
  mutable std::vector<uint64_t> nearest;  // colour -> index, one entry a slot
  // The destination is the 256 greys in order (1), or not (0); -1 not yet
  // looked at. The nearest grey is then found without a search.
  mutable int greyRamp = -1;
  // The destination palette's own grey conversion, when it has one.
  std::shared_ptr<const GGrayConversion> gray;
};

// How a brush is realised: the driver's callback, and what the engine
// itself needs to paint a pattern or a hatch.
using RealizeBrushFn = BOOL (*)(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG);

struct Brush {
  BRUSHOBJ bo{};
  std::vector<uint8_t> realized;  // the block of BRUSHOBJ_pvAllocRbrush
  bool realizedValid = false;
  RealizeBrushFn realize = nullptr;  // null: no driver realisation
  SURFOBJ* target = nullptr;         // the surface the brush paints
  SURFOBJ* pattern = nullptr;        // pattern bitmap (its pixels are destination pixels)
  ULONG hatch = HS_DDI_MAX;          // a hatch style, or HS_DDI_MAX for none
  LONG hatchCell = 1;                // pixels of one of the hatch's 8 x 8 cells
  ULONG fore = 0;                    // hatch line and background pixels
  ULONG back = 0;
  Xlate* xlate = nullptr;            // handed to the driver's realisation
};

// The object table.
enum class Kind { Surface, Clip, Path, Brush, Xlate, Xform, Palette, String, Font };
void Register(Kind kind, const void* handle, void* record);
void Unregister(const void* handle);
void* Lookup(Kind kind, const void* handle);

inline ZKEngSurface* FindSurface(HSURF h) {
  return static_cast<ZKEngSurface*>(Lookup(Kind::Surface, h));
}
// The surface record of a SURFOBJ the engine made.
ZKEngSurface* FindSurfaceObject(const SURFOBJ* so);
inline ZKEngClip* FindClip(const CLIPOBJ* co) {
  return static_cast<ZKEngClip*>(Lookup(Kind::Clip, co));
}
inline Path* FindPath(const PATHOBJ* po) { return static_cast<Path*>(Lookup(Kind::Path, po)); }
inline Brush* FindBrush(const BRUSHOBJ* bo) {
  return static_cast<Brush*>(Lookup(Kind::Brush, bo));
}
inline Xlate* FindXlate(const XLATEOBJ* xo) {
  return static_cast<Xlate*>(Lookup(Kind::Xlate, xo));
}
inline Xform* FindXform(const XFORMOBJ* xo) {
  return static_cast<Xform*>(Lookup(Kind::Xform, xo));
}
inline ZKEngPalette* FindPalette(HPALETTE p) {
  return static_cast<ZKEngPalette*>(Lookup(Kind::Palette, p));
}

// The driver's device record of an engine device handle, given to the
// surfaces associated with it; null forgets the handle.
void SetDeviceOfHdev(HDEV hdev, DHPDEV dhpdev);
// A surface's pixels change: it gets a new iUniq, as drivers that cache a
// converted source by that number expect.
void MarkChanged(SURFOBJ* so);
// What EngCheckAbort answers for a surface.
void SetSurfaceAbort(HSURF surface, bool abort);

// A string of glyphs the engine hands to TextOut: the STROBJ and its
// glyph positions, registered while the call runs.
struct String {
  STROBJ so{};
  std::vector<GLYPHPOS> glyphs;
  std::u16string text;
  bool enumerated = false;
  DWORD codePage = 0;  // STROBJ_dwGetCodePage
};
String* CreateString(const std::u16string& text, const std::vector<POINTL>& positions,
                     const RECTL& background);
void DeleteString(String* s);

// Refuses engine data: last error ERROR_INVALID_PARAMETER and an input error.
void Refuse(const char* what);

// Bytes of a row of width pixels, rounded up to 32 bits; 0 when too large.
size_t RowBytes(ULONG format, LONG width);

// Engine-side makers the host uses (the driver never makes these).
Xform* CreateXform(const XFORML& m);
void DeleteXform(Xform* x);
// A colour translation from a source palette to a destination palette; a
// null source palette makes a trivial one.
Xlate* CreateXlate(const ZKEngPalette* src, const ZKEngPalette* dst);
Xlate* CreateTableXlate(ULONG srcMode, ULONG dstMode, const std::vector<ULONG>& table);
void DeleteXlate(Xlate* x);
// A source pixel as a destination pixel.
ULONG TranslateColor(const Xlate& x, ULONG color);
// The pixel of a colour (0x00RRGGBB) in an indexed palette: its level by
// the palette's grey conversion, else the nearest entry.
ULONG PaletteIndex(const ZKEngPalette& palette, ULONG rgb);
Brush* CreateBrush();
void DeleteBrush(Brush* b);
// A complex clip from rectangles (right and bottom exclusive); a clip of one
// rectangle is DC_RECT, of none a clip whose bounds are empty.
ZKEngClip* CreateRectClip(const std::vector<RECTL>& rects);
// A clip record made over as a clip of rectangles, as CreateRectClip makes
// one (with a fresh iUniq): one record can serve call after call.
void SetRectClip(ZKEngClip& clip, const std::vector<RECTL>& rects);
// Frees a clip the engine made, whoever lent it.
void DeleteClip(ZKEngClip* clip);
// The area two regions (each of disjoint rectangles) share: for each of a's
// rectangles in turn, its overlaps with b's from the top down.
std::vector<RECTL> IntersectRegions(const std::vector<RECTL>& a, std::vector<RECTL> b);
// A clip of the region a path fills (alternate or winding), bounded by area.
ZKEngClip* CreatePathClip(PATHOBJ* path, FLONG fillMode, const RECTL& area);
// A clip of the pixels a stroke of the path with the pen covers, bounded
// by area.
ZKEngClip* CreateStrokeClip(PATHOBJ* path, LINEATTRS* line, XFORMOBJ* xform, const RECTL& area);
// Building a path the engine has not handed out yet, without a look-up a
// point; PublishPath enters it in the table (EngDeletePath frees it).
void PathMoveTo(Path& path, POINTFIX point);
void PathAddPoints(Path& path, const POINTFIX* points, ULONG count, bool bezier);
void PathClose(Path& path);
PATHOBJ* PublishPath(Path* path);
// A copy of a path moved by (dx, dy) pixels; null when a point would not fit.
PATHOBJ* CopyPath(PATHOBJ* path, LONG dx, LONG dy);

}  // namespace zkeng
