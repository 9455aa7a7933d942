// Engine clip regions in the forms the display list and the device take:
// a list of 16-bit rectangles, or one outline around rectangles that stack
// without gaps (for devices that fill through a path instead of clipping).
#pragma once

#include <cstdint>
#include <memory>

#include "jobstream/clip.h"
#include "jobstream/geom.h"
#include "platform/engine/ddi.h"
#include "winnt/pathsrc.h"

// A 28.4 coordinate as a pixel (rounded towards minus infinity), clamped
// to 16 bits rather than wrapped.
int16_t FixToPixel(FIX value);
// Path bounds in pixels, normalised.
GRect BoundsToRect(const RECTFX& bounds);

// An engine rectangle (right and bottom as the engine gives them) as a
// normalised 16-bit rectangle; coordinates beyond 16 bits are clamped.
GRect ToShortRect(const RECTL& rect);

// Appends the clip's rectangles to list. With a limit (0: none), a clip of
// more rectangles appends nothing and answers false.
bool ClipRectangleList(CLIPOBJ* clip, ULONG limit, GRectList& list);

// A GClipToRectangle of the clip's rectangles (region 0, rule 0); null
// when there are more than limit of them (0: no limit).
GClipToRectangle* MakeRectangleListClip(CLIPOBJ* clip, ULONG limit);

// The outline of the clip's rectangles, in 28.4 fixed point, when each
// rectangle starts at the bottom of the one before and overlaps it; null
// otherwise, for a clip of no rectangles, or when the outline needs more
// than the polygon buffer's 1024 points.
std::unique_ptr<GPathSource> ClipToPolygon(CLIPOBJ* clip);

// The pieces of a path's lines that a clip leaves visible, each as a
// sub-path of its start and end point. Null for paths with curves, for
// geometric (wide) lines, and when nothing is visible: those calls are
// left to the engine.
std::unique_ptr<GPathSource> ClipLinesToPath(GPathSource& path, CLIPOBJ* clip, SURFOBJ* surface,
                                             LINEATTRS* attributes);

// The rectangle (in pixels) of a path that is one closed sub-path of
// lines through four corners of an axis-aligned rectangle (a fifth point
// may repeat the first); false for any other path.
bool RectangleOfPath(GPathSource& path, RECTL& rectangle);
