// A document's pages placed as a print dialog places them: the ranges
// asked for, the paper of each page's size, and where it lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "documents/placement.h"

namespace {
namespace placement_test {

TEST(PageRanges, ParsesListsOfRanges) {
  const struct {
    const char* text;
    bool good;
    std::vector<int> taken;  // of pages 1 to 12
    int pastFrom;            // the first page after which none is taken (0: never)
  } cases[] = {
      {"1-3,8", true, {1, 2, 3, 8}, 8},
      {"8,1-3", true, {1, 2, 3, 8}, 8},
      {"2", true, {2}, 2},
      {"3-3,3", true, {3}, 3},
      {"10-", true, {10, 11, 12}, 0},
      {"1-2,5-", true, {1, 2, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
      {"", false, {}, 0},
      {"0", false, {}, 0},
      {"3-1", false, {}, 0},
      {"1,,2", false, {}, 0},
      {"1-2,", false, {}, 0},
      {"-3", false, {}, 0},
      {"a-b", false, {}, 0},
      {"1 - 2", false, {}, 0},
      {"99999999999", false, {}, 0},
  };
  for (const auto& c : cases) {
    zkdoc::PageRanges ranges;
    std::string why;
    ASSERT_EQ(ranges.Parse(c.text, &why), c.good) << c.text;
    if (!c.good) {
      EXPECT_NE(why.find("not a page range"), std::string::npos) << why;
      continue;
    }
    std::vector<int> taken;
    for (int page = 1; page <= 12; ++page) {
      if (ranges.Takes(page)) taken.push_back(page);
      EXPECT_EQ(ranges.Past(page), c.pastFrom != 0 && page >= c.pastFrom) << c.text << " page " << page;
    }
    EXPECT_EQ(taken, c.taken) << c.text;
  }
  zkdoc::PageRanges all;
  EXPECT_TRUE(all.Takes(7) && all.All() && !all.Past(1000));
}

TEST(Placement, PagesFindThePaperOfTheirSize) {
  const std::vector<zkdoc::Paper> papers = {
      {1, 612, 792}, {5, 612, 1008}, {9, 595.3, 841.9}, {11, 419.5, 595.3}, {20, 297, 684}};
  const struct {
    double width, height;
    int id;  // 0: none
  } cases[] = {
      {612, 792, 1},   {792, 612, 1},    // letter, either way up
      {595, 842, 9},   {842, 595, 9},    // A4 as PDFs round it
      {599, 846, 9},   {591, 838, 9},    // within a few points
      {602, 850, 0},   {612, 800, 0},    // beyond them
      {420, 595, 11},  {297, 684, 20},
      {612, 1008, 5},  {100, 100, 0},
  };
  for (const auto& c : cases) {
    const int match = zkdoc::MatchPaper(papers, c.width, c.height);
    EXPECT_EQ(match < 0 ? 0 : papers[size_t(match)].id, c.id) << c.width << " x " << c.height;
  }
  EXPECT_EQ(zkdoc::MatchPaper({}, 612, 792), -1);
}

TEST(Placement, FitChoosesScaleAndPosition) {
  // Letter at 100 dpi with a quarter inch of margin all round.
  zkdoc::DevicePage letter;
  letter.physical = {850, 1100};
  letter.offset = {25, 25};
  letter.printable = {800, 1050};
  letter.resolution = {100, 100};
  const struct {
    double width, height;
    zkdoc::Fit fit;
    double scale, x, y;  // device pixels a point; the page's corner on the printable area
  } cases[] = {
      // Smaller than the printable area: its own size, centred on the paper.
      {288, 144, zkdoc::Fit::kAuto, 100 / 72.0, 425 - 200 - 25, 550 - 100 - 25},
      {288, 144, zkdoc::Fit::kNone, 100 / 72.0, 200, 425},
      // The paper's own size is larger than its printable area: shrunk.
      {612, 792, zkdoc::Fit::kAuto, 800 / 612.0, 0, (1050 - 792 * 800 / 612.0) / 2},
      {612, 792, zkdoc::Fit::kNone, 100 / 72.0, -25, -25},
      // Larger still: shrunk whole into the printable area.
      {1224, 792, zkdoc::Fit::kAuto, 800 / 1224.0, 0, (1050 - 792 * 800 / 1224.0) / 2},
      {1224, 792, zkdoc::Fit::kFit, 800 / 1224.0, 0, (1050 - 792 * 800 / 1224.0) / 2},
      // A small page grown to the printable area, or to cover the paper.
      {144, 144, zkdoc::Fit::kFit, 800 / 144.0, 0, 125},
      {144, 144, zkdoc::Fit::kFill, 1100 / 144.0, (850 - 1100) / 2.0 - 25, -25},
  };
  for (const auto& c : cases) {
    zkdoc::PageInfo page;
    page.width = c.width;
    page.height = c.height;
    const zkdoc::Placement where = zkdoc::Place(page, letter, c.fit);
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + " fit " +
                             std::to_string(static_cast<int>(c.fit));
    EXPECT_NEAR(where.scale, c.scale, 1e-9) << what;
    EXPECT_NEAR(where.originX, c.x, 1e-6) << what;
    EXPECT_NEAR(where.originY, c.y, 1e-6) << what;
    // The page's own area within the printable area.
    const auto at = [](double v) { return static_cast<LONG>(std::lround(v)); };
    const RECTL clip{std::max(0, at(c.x)), std::max(0, at(c.y)), std::min(800, at(c.x + c.width * c.scale)),
                     std::min(1050, at(c.y + c.height * c.scale))};
    EXPECT_EQ(where.clip.left, clip.left) << what;
    EXPECT_EQ(where.clip.top, clip.top) << what;
    EXPECT_EQ(where.clip.right, clip.right) << what;
    EXPECT_EQ(where.clip.bottom, clip.bottom) << what;
  }
  zkdoc::Fit fit;
  EXPECT_TRUE(zkdoc::ParseFit("fill", &fit) && fit == zkdoc::Fit::kFill);
  EXPECT_FALSE(zkdoc::ParseFit("Fit", &fit));
}

}  // namespace placement_test
}  // namespace
