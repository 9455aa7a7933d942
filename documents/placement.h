// Where a document's pages go, as a print dialog places them: the paper a
// page prints on, its orientation, its scale and position on the device's
// page, and which pages print at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "documents/document.h"

namespace zkdoc {

// The pages a person asks for, "1-3,8" (from 1; "5-" to the end): in
// document order, each page once however many ranges name it.
class PageRanges {
 public:
  // false with why when text is not a list of ranges.
  bool Parse(const std::string& text, std::string* why);
  // Every page when nothing was parsed.
  bool Takes(int page) const;
  // No page after this one is taken (page from 1).
  bool Past(int page) const;
  bool All() const { return ranges_.empty(); }

 private:
  struct Range {
    int first, last;  // last 0: to the end
  };
  std::vector<Range> ranges_;
};

// How a page's size meets the printable area: at its own size (none), the
// whole page in the printable area (fit), the paper covered (fill), or fit
// when larger than the printable area, else its own size (auto).
enum class Fit { kAuto, kNone, kFit, kFill };
// "auto", "none", "fit", "fill"; false when text is none of them.
bool ParseFit(const std::string& text, Fit* fit);

// A paper of the printer, portrait, in points.
struct Paper {
  int id = 0;  // the driver's paper number (DC_PAPERS)
  double width = 0;
  double height = 0;
};

// Within this many points each way, a page is of a paper's size.
constexpr double kPaperTolerance = 5.0;

// The paper among papers of the page's size in either orientation (the
// closest); -1 when none is.
int MatchPaper(const std::vector<Paper>& papers, double width, double height);

// The device's page: physical size and printable area in device pixels
// (the printable area's corner is where the device draws (0, 0)), and its
// resolution. From the host's GDIINFO.
struct DevicePage {
  SIZEL physical{0, 0};
  POINTL offset{0, 0};
  SIZEL printable{0, 0};
  SIZEL resolution{600, 600};
};
DevicePage DevicePageOf(const GDIINFO& gdi);

// Where page goes on the device's page under fit.
Placement Place(const PageInfo& page, const DevicePage& device, Fit fit);

}  // namespace zkdoc
