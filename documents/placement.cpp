/*
 * Decides which pages print and where each lands on the device. A range text becomes a list of
 * first and last pages; one test then tells if a page is taken, another if no later page can be,
 * and an empty list takes every page. For position, the host's GDIINFO becomes a DevicePage, which
 * Place combines with the page's size in points and a fit mode. The result is in device pixels
 * from the printable area's corner.
 */
#include "documents/placement.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zkdoc {

namespace {

// A page number of a range: 1 to a million.
bool PageNumber(const std::string& text, int* out) {
  // The number must fill the whole text: from_chars skips no space and stops at the first
  // character that does not belong, so "3x" leaves at short of end and fails. out is written only
  // on success.
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end || value < 1 || value > 1000000) return false;
  *out = value;
  return true;
}

}  // namespace

bool PageRanges::Parse(const std::string& text, std::string* why) {
  ranges_.clear();
  size_t start = 0;
  // An empty text still runs once and is refused as an empty item. After a trailing comma start
  // equals the size, so "1," runs again and fails, while "1" ends with start at 2.
  do {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const size_t dash = item.find('-');
    Range range{0, 0};
    // "3" gives 3 to 3 and "5-" leaves last at 0, the open end. PageNumber refuses 0, so "5-0"
    // cannot pass for an open range.
    const bool good = dash == std::string::npos
                          ? PageNumber(item, &range.first) && (range.last = range.first)
                          : PageNumber(item.substr(0, dash), &range.first) &&
                                (dash + 1 == item.size() || (PageNumber(item.substr(dash + 1), &range.last) &&
                                                             range.last >= range.first));
    if (!good) {
      // The emptied list takes every page, so the caller must heed the false.
      ranges_.clear();
      if (why) *why = "'" + item + "' is not a page range: give pages from 1 as N, N-M or N-, joined by commas";
      return false;
    }
    ranges_.push_back(range);
    start = comma + 1;
  } while (start <= text.size());
  return true;
}

bool PageRanges::Takes(int page) const {
  if (ranges_.empty()) return true;
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [page](const Range& r) { return page >= r.first && (r.last == 0 || page <= r.last); });
}

bool PageRanges::Past(int page) const {
  if (ranges_.empty()) return false;
  // For "1-3,8" this holds from page 8 on, not at 3. An open range keeps it false.
  return std::all_of(ranges_.begin(), ranges_.end(),
                     [page](const Range& r) { return r.last != 0 && page >= r.last; });
}

bool ParseFit(const std::string& text, Fit* fit) {
  static const struct {
    const char* name;
    Fit fit;
  } kFits[] = {{"auto", Fit::kAuto}, {"none", Fit::kNone}, {"fit", Fit::kFit}, {"fill", Fit::kFill}};
  for (const auto& f : kFits) {
    if (text == f.name) {
      *fit = f.fit;
      return true;
    }
  }
  return false;
}

int MatchPaper(const std::vector<Paper>& papers, double width, double height) {
  // Sides are compared short to short and long to long, so a page of 842 x 595 matches a paper of
  // 595 x 842. On a tie the earlier paper stays.
  const double shortSide = std::min(width, height), longSide = std::max(width, height);
  int best = -1;
  double bestOff = 0;
  for (size_t i = 0; i < papers.size(); ++i) {
    const Paper& p = papers[i];
    const double offShort = std::fabs(std::min(p.width, p.height) - shortSide);
    const double offLong = std::fabs(std::max(p.width, p.height) - longSide);
    if (offShort > kPaperTolerance || offLong > kPaperTolerance) continue;
    if (best < 0 || offShort + offLong < bestOff) {
      best = static_cast<int>(i);
      bestOff = offShort + offLong;
    }
  }
  return best;
}

DevicePage DevicePageOf(const GDIINFO& gdi) {
  DevicePage device;
  device.physical = gdi.szlPhysSize;
  device.offset = gdi.ptlPhysOffset;
  device.printable = SIZEL{static_cast<LONG>(gdi.ulHorzRes), static_cast<LONG>(gdi.ulVertRes)};
  device.resolution = SIZEL{static_cast<LONG>(std::max<ULONG>(gdi.ulLogPixelsX, 1)),
                            static_cast<LONG>(std::max<ULONG>(gdi.ulLogPixelsY, 1))};
  return device;
}

Placement Place(const PageInfo& page, const DevicePage& device, Fit fit) {
  Placement where;
  where.resolution = device.resolution;
  where.clip = RECTL{0, 0, device.printable.cx, device.printable.cy};
  const double w = std::max(page.width, 1e-3), h = std::max(page.height, 1e-3);
  const double own = device.resolution.cx / 72.0;
  const double fitScale = std::min(device.printable.cx / w, device.printable.cy / h);
  // At 600 dots an inch a page of 612 x 792 points is 5100 x 6600 dots. On a printable area of
  // 4900 x 6400 it is larger, so it is fitted at about 8.007 dots a point instead of 8.333.
  if (fit == Fit::kAuto) {
    // Half a dot of slack: a page the size of the printable area is not
    // larger than it.
    const bool larger = w * own > device.printable.cx + 0.5 || h * own > device.printable.cy + 0.5;
    fit = larger ? Fit::kFit : Fit::kNone;
  }
  if (fit == Fit::kFit) {
    // The whole page in the printable area, centred there.
    where.scale = fitScale;
    where.originX = (device.printable.cx - w * fitScale) / 2;
    where.originY = (device.printable.cy - h * fitScale) / 2;
  } else {
    // At its own size or covering the paper: centred on the paper, what the
    // printable area leaves out cut off.
    where.scale = fit == Fit::kFill ? std::max(device.physical.cx / w, device.physical.cy / h) : own;
    where.originX = (device.physical.cx - w * where.scale) / 2 - device.offset.x;
    where.originY = (device.physical.cy - h * where.scale) / 2 - device.offset.y;
  }
  // Nothing of the page's content beyond its own edges prints.
  const auto at = [](double v) { return static_cast<LONG>(std::lround(std::clamp(v, -1e8, 1e8))); };
  where.clip.left = std::max(where.clip.left, at(where.originX));
  where.clip.top = std::max(where.clip.top, at(where.originY));
  where.clip.right = std::min(where.clip.right, at(where.originX + w * where.scale));
  where.clip.bottom = std::min(where.clip.bottom, at(where.originY + h * where.scale));
  return where;
}

}  // namespace zkdoc
