// What zkprint tells the user of a manually duplexed job.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

#include "platform/win/wintypes.h"

namespace zkprint {

// The layout the filters ahead of manual duplex give a document.
struct JobLayout {
  uint32_t pages = 1;       // the document's own pages
  int nup = 1;              // pages on a side
  int booklet = 0;          // 0 none, 1 bound on the left, 2 on the right
  int bookletOrder = 0;     // 0 outermost sheet first, 1 innermost first
  bool backCover = false;   // an empty side at the document's end
  bool reverse = false;     // last side first
  bool landscape = false;   // the document's pages
  bool shortEdge = false;   // bound on the paper's short edge
  uint32_t copies = 1;      // each side, one after the other
};

// The layout of a job of pages pages printed on the printer with the device
// mode (a sheet's, once closed with OK), as its filters read it.
JobLayout JobLayoutOf(HANDLE printer, const std::vector<uint8_t>& devmode, uint32_t pages);

// A sheet side: the document's pages on it, in their cells (0 an empty
// cell); no pages for a blank side.
using Side = std::vector<uint32_t>;

// The sides the layout sends to manual duplex, in order.
std::vector<Side> JobSides(const JobLayout& layout);

// Names sides in the order they print: "pages 8, 6, 4, 2", "sides [7|8],
// [3|4]", "a blank page, then pages 6, 4, 2", and by their rule or first
// and last when many ("the even pages from 200 down to 2").
std::string NameSides(const std::vector<Side>& sides);

// The instruction for a job of that layout on the printer: how many sheets
// the first pass prints with which sides, how to put the stack back (which
// edge of the printed sides goes in first) and which sides follow; empty
// for a job of one side, which has no second pass.
std::string ManualDuplexInstruction(HANDLE printer, const JobLayout& layout);

}  // namespace zkprint
