// The test-side placement of PCL pages on the sheet against hand-written
// pages: the logical page's inset, the top margin, the picture frame and
// the GL/2 scaling points must put things where a printer puts them, or
// the placement tests that lean on it prove nothing.
#include "support/pclplace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace pclplace_test {

using namespace std::string_literals;

constexpr zktest::PclLogicalInset kInset{150, 300};

struct PlaceCase {
  const char* what;
  std::string page;  // after "ESC E ESC &u600D", up to the form feed
  zktest::Gl2Point user;  // a GL/2 point to place (frame given)
  zktest::Gl2Point want;  // the first image's corner, or the GL/2 point
};

class PclPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PclPlace, PutsThingsOnTheSheet) {
  const PlaceCase& c = GetParam();
  const zktest::PclReading r = zktest::ReadPcl("\x1b" "E\x1b&u600D" + c.page + "\x0c");
  ASSERT_TRUE(r.Ok()) << r.error << " at " << r.errorOffset;
  const zktest::PclPlacement placed = zktest::PlacePages(r, kInset);
  ASSERT_EQ(placed.error, "");
  ASSERT_EQ(placed.pages.size(), 1u);
  const zktest::PclPagePlace& page = placed.pages[0];
  const zktest::Gl2Point got = page.framed ? page.ToSheet(c.user) : page.images.at(0);
  EXPECT_NEAR(got.x, c.want.x, 1e-6);
  EXPECT_NEAR(got.y, c.want.y, 1e-6);
}

// A frame of 4800 x 6180 dots anchored at the cursor.
const std::string kFrame = "\x1b*c5760x7416Y\x1b*p0x120Y\x1b*c0T";
// A logical page 360 decipoints from the left edge, upright, 6000 x 7800.
const std::string kDefinedPage = "\x1b&a10W\x01\x68\x00\x00\x00\x00\x17\x70\x1e\x78"s;

INSTANTIATE_TEST_SUITE_P(
    Table, PclPlace,
    ::testing::Values(
        // Rows count from the default top margin of half an inch.
        PlaceCase{"default margin", "\x1b*p100x200Y\x1b*r1A\x1b*rC", {}, {250, 500}},
        PlaceCase{"no margin", "\x1b&l0E\x1b*p100x200Y\x1b*r1A\x1b*rC", {}, {250, 200}},
        // Three lines of 2/48 inch.
        PlaceCase{"line spacing", "\x1b&l2c3E\x1b*p100x200Y\x1b*r1A\x1b*rC", {}, {250, 275}},
        PlaceCase{"relative moves", "\x1b&l0E\x1b*p100x200Y\x1b*p+10x-20Y\x1b*r1A\x1b*rC", {}, {260, 180}},
        PlaceCase{"left edge start", "\x1b&l0E\x1b*p100x200Y\x1b*r0A\x1b*rC", {}, {150, 200}},
        // A new orientation brings its own inset and the default margin.
        PlaceCase{"sideways", "\x1b&l0E\x1b&l1O\x1b*p100x200Y\x1b*r1A\x1b*rC", {}, {400, 500}},
        // A logical page defined half an inch from the left edge.
        PlaceCase{"defined page",
                  kDefinedPage + "\x1b&l0E\x1b*p100x200Y\x1b*r1A\x1b*rC",
                  {},
                  {400, 200}},
        // Half an inch of left registration.
        PlaceCase{"registration", "\x1b&l0E\x1b&l360U\x1b*p100x200Y\x1b*r1A\x1b*rC", {}, {550, 200}},
        // One device pixel a user unit, y down from the frame's top left.
        PlaceCase{"pixel scaling",
                  "\x1b&l0E" + kFrame + "\x1b%0BSC0,1.6933333,0,-1.6933333,2IR0,100,0,100;\x1b%0A",
                  {10, 20},
                  {160, 140}},
        // Without scaling, plotter units up from the frame's bottom left.
        PlaceCase{"plotter units", "\x1b&l0E" + kFrame + "\x1b%0BIN;\x1b%0A", {1016, 508}, {750, 6000}},
        // P1 and P2 on the frame's corners map the user range onto it.
        PlaceCase{"anisotropic", "\x1b&l0E" + kFrame + "\x1b%0BSC0,4800,0,6180;\x1b%0A", {480, 618},
                  {630, 5682}}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

}  // namespace pclplace_test
}  // namespace
