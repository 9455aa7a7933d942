// The pages zkprint names for a pass of a manually duplexed job: listed
// while they are few, by their rule when many, with the blank page that
// evens out an odd document where the printer sends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duplexnote.h"
#include "filters/mduplex.h"

namespace {
namespace duplexnote_test {

TEST(ManualDuplexNote, NamesThePagesOfAPassInTheirOrder) {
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
    const std::vector<uint32_t> positions = GManualDuplexFilter::PassPositions(c.kind, c.pages + c.pages % 2);
    EXPECT_EQ(zkprint::PassPages(positions, c.pages), c.named);
  }
}

}  // namespace duplexnote_test
}  // namespace
