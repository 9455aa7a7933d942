// Where a PCL 5 page puts what it draws on the sheet, as a printer does:
// PCL positions count from the left edge of the logical page (which the
// printer insets into the sheet, or "&a#W" defines) and from the top
// margin; GL/2 user units go through the scaling points ("SC", "IP",
// "IR") of the picture frame anchored with "*c0T". Positions are in dots
// of the unit of measure, on the sheet as the page's orientation shows it
// (x to the right, y down), from its top left corner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/gl2interp.h"
#include "support/pcl5reader.h"

namespace zktest {

// How far the printer's logical page begins from the sheet's left edge,
// in dots, upright and sideways.
struct PclLogicalInset {
  int32_t portrait = 0;
  int32_t landscape = 0;
};

// A printer's logical page on a letter sheet at 600 dpi: a quarter inch in
// upright, a fifth of an inch sideways (as gpcl6 places it), wherever the
// printable area begins.
constexpr PclLogicalInset kLetterInset600{150, 120};

struct PclPagePlace {
  // Each raster image's top left corner, in the order of "*r#A".
  std::vector<Gl2Point> images;
  // GL/2 user units to the sheet, as they stood at the page's end:
  // sheet = offset + user x axis * ux + user y * uy.
  Gl2Point offset;
  Gl2Point xAxis{1, 0};
  Gl2Point yAxis{0, 1};
  bool framed = false;  // "*c0T" was given
  // The picture frame on the sheet: GL/2 draws nothing outside it.
  Gl2Point frameTopLeft, frameBottomRight;
  Gl2Point ToSheet(Gl2Point user) const {
    return {offset.x + user.x * xAxis.x + user.y * yAxis.x, offset.y + user.x * xAxis.y + user.y * yAxis.y};
  }
};

struct PclPlacement {
  std::vector<PclPagePlace> pages;
  std::string error;  // something the model does not place
};

PclPlacement PlacePages(const PclReading& reading, PclLogicalInset inset);

// A GL/2 mark on the sheet: its outlines' vertices and their bounds.
struct PlacedMark {
  Gl2MarkKind kind = Gl2MarkKind::kStroke;
  std::vector<std::vector<Gl2Point>> outlines;
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
};

// Each page's GL/2 marks placed by the scaling in force when they were
// drawn: a run of instructions up to the next "SC" is placed as the
// scaling stood at its end (pages laid out several to a sheet each bring
// their own). error tells what could not be placed.
std::vector<std::vector<PlacedMark>> PlaceMarks(const PclReading& reading, PclLogicalInset inset,
                                                std::string& error);

}  // namespace zktest
