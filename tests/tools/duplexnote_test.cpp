// The sides zkprint names for a manually duplexed job: the layout's sides
// as the filters ahead of manual duplex send them, named while they are
// few, by their rule or their ends when many, with the blank sides where
// they fall.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duplexnote.h"
#include "filters/mduplex.h"

namespace {
namespace duplexnote_test {

using zkprint::Side;

TEST(ManualDuplexNote, NamesTheSidesOfAPassInTheirOrder) {
  const struct {
    int32_t kind;
    uint32_t pages;
    const char* named;
  } cases[] = {
      {3, 8, "pages 8, 6, 4, 2"},
      {1, 8, "pages 7, 5, 3, 1"},
      {3, 7, "a blank page, then pages 6, 4, 2"},
      {2, 7, "pages 2, 4, 6, then a blank page"},
      {0, 3, "pages 1, 3"},
      {3, 1, "a blank page"},
      {1, 1, "page 1"},
      {3, 30, "the even pages from 30 down to 2"},
      {0, 29, "the odd pages from 1 up to 29"},
      {3, 29, "a blank page, then the even pages from 28 down to 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " of " + std::to_string(c.pages));
    std::vector<Side> sides;
    for (uint32_t p : GManualDuplexFilter::PassPositions(c.kind, c.pages + c.pages % 2)) {
      sides.push_back(p > c.pages ? Side{} : Side{p});
    }
    EXPECT_EQ(zkprint::NameSides(sides), c.named);
  }
  // Sides of several pages by their cells, an empty cell as "-".
  EXPECT_EQ(zkprint::NameSides({{7, 8}, {3, 4}}), "sides [7|8], [3|4]");
  EXPECT_EQ(zkprint::NameSides({{0, 1}, {}}), "side [-|1], then a blank side");
  std::vector<Side> many;
  for (uint32_t p = 1; p <= 40; p += 4) many.push_back({p, p + 1});
  EXPECT_EQ(zkprint::NameSides(many), "sides [1|2], [5|6] ... [37|38] (10 sides)");
  std::vector<Side> uneven;
  for (uint32_t p : {1u, 2u, 4u, 5u, 7u, 8u, 10u, 11u, 13u}) uneven.push_back({p});
  EXPECT_EQ(zkprint::NameSides(uneven), "pages 1, 2 ... 13 (9 pages)");
}

// The sides the layout filters make of a document, in the order they
// reach manual duplex.
TEST(ManualDuplexNote, LaysOutTheSidesAsTheFiltersDo) {
  const auto layout = [](uint32_t pages, auto&& change) {
    zkprint::JobLayout l;
    l.pages = pages;
    change(l);
    return zkprint::JobSides(l);
  };
  EXPECT_EQ(layout(3, [](auto&) {}), (std::vector<Side>{{1}, {2}, {3}}));
  EXPECT_EQ(layout(3, [](auto& l) { l.reverse = true; }), (std::vector<Side>{{3}, {2}, {1}}));
  EXPECT_EQ(layout(5, [](auto& l) { l.nup = 2; }), (std::vector<Side>{{1, 2}, {3, 4}, {5}}));
  // The back cover is no side of the passes: it comes with the document's
  // end.
  EXPECT_EQ(layout(4, [](auto& l) { l.nup = 2, l.reverse = true, l.backCover = true; }),
            (std::vector<Side>{{3, 4}, {1, 2}}));
  // Booklet of five: blank 1 / 2 blank / blank 3 / 4 5.
  EXPECT_EQ(layout(5, [](auto& l) { l.booklet = 1; }), (std::vector<Side>{{0, 1}, {2, 0}, {0, 3}, {4, 5}}));
  // A booklet of one page is one side, nothing on its back.
  EXPECT_EQ(layout(1, [](auto& l) { l.booklet = 1; }), (std::vector<Side>{{0, 1}}));
}

}  // namespace duplexnote_test
}  // namespace
