// The render harness that judges printed pages: the comparison of two
// renders, and the interpreters' complaints failing a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/gsrun.h"
#include "support/render.h"

namespace {
namespace render_test {

using zktest::GreyPage;

// A white page with black boxes (x, y, width, height) and one grey box.
GreyPage Page(const std::vector<std::vector<int>>& boxes, uint8_t shade = 0) {
  GreyPage page;
  page.width = 200;
  page.height = 100;
  page.pixels.assign(static_cast<size_t>(page.width) * page.height, 255);
  for (const auto& b : boxes) {
    for (int y = b[1]; y < b[1] + b[3]; ++y) {
      for (int x = b[0]; x < b[0] + b[2]; ++x) page.pixels[static_cast<size_t>(y) * page.width + x] = shade;
    }
  }
  return page;
}

// The page turned a quarter clockwise, as an interpreter may give a
// landscape sheet.
GreyPage Turned(const GreyPage& page) {
  GreyPage t;
  t.width = page.height;
  t.height = page.width;
  t.pixels.resize(page.pixels.size());
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      t.pixels[static_cast<size_t>(x) * t.width + (page.height - 1 - y)] =
          page.pixels[static_cast<size_t>(y) * page.width + x];
    }
  }
  return t;
}

TEST(RenderCompare, MarksMatchWithinTwoPixels) {
  // A large fill and a thin line, as a page of text and graphics has.
  const std::vector<std::vector<int>> reference{{10, 10, 80, 80}, {120, 20, 60, 2}};
  struct Case {
    const char* what;
    std::vector<GreyPage> job;
    bool ok;
    const char* says;
  } cases[] = {
      {"the same", {Page(reference)}, true, "1 pages alike"},
      {"moved by two pixels", {Page({{12, 12, 80, 80}, {122, 22, 60, 2}})}, true, "alike"},
      // The same ink a few levels lighter is alike; much lighter is
      // another tone, which the ink alone does not show.
      {"a few levels lighter", {Page(reference, 10)}, true, "alike"},
      {"in a lighter grey", {Page(reference, 120)}, false, "blocks of another tone, at most 120 levels lighter in grey"},
      // The line moved: a small share of the ink, most of the outline.
      {"line moved by five pixels", {Page({{10, 10, 80, 80}, {120, 25, 60, 2}})}, false,
       "page 1: 1.8 % of the reference's ink (27.5 % of its outline) missing"},
      {"line lost", {Page({{10, 10, 80, 80}})}, false, "of the reference's ink"},
      {"a mark more", {Page({{10, 10, 80, 80}, {120, 20, 60, 2}, {120, 60, 30, 30}})}, false,
       "of the ink (" },
      {"a page more", {Page(reference), Page({})}, false, "1 pages against 2"},
      {"turned a quarter", {Turned(Page(reference))}, true, "alike"},
      {"turned with the line lost", {Turned(Page({{10, 10, 80, 80}}))}, false, "of the reference's ink"},
      // Another interpreter's rounding of the sheet's size.
      {"a pixel wider and taller", {[&] {
         GreyPage p = Page(reference);
         GreyPage wider;
         wider.width = p.width + 1;
         wider.height = p.height + 1;
         wider.pixels.assign(static_cast<size_t>(wider.width) * wider.height, 255);
         for (int y = 0; y < p.height; ++y) {
           std::copy_n(&p.pixels[static_cast<size_t>(y) * p.width], p.width,
                       &wider.pixels[static_cast<size_t>(y) * wider.width]);
         }
         return wider;
       }()},
       true, "alike"},
      {"a page too wide", {[&] {
         GreyPage p = Page(reference);
         p.width = 100;
         p.pixels.resize(100 * 100);
         return p;
       }()},
       false, "200x100 against 100x100 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zktest::Comparison comparison = zktest::ComparePages({Page(reference)}, c.job);
    EXPECT_EQ(comparison.ok, c.ok) << comparison.message;
    EXPECT_NE(comparison.message.find(c.says), std::string::npos) << comparison.message;
  }
}

// A white page in colour with one box of (r, g, b) from row top down.
GreyPage ColourPage(int top, uint8_t r, uint8_t g, uint8_t b) {
  GreyPage page;
  page.width = 200;
  page.height = 100;
  page.dpi = 100;
  page.rgb.assign(static_cast<size_t>(page.width) * page.height * 3, 255);
  for (int y = top; y < 60; ++y) {
    for (int x = 10; x < 190; ++x) {
      uint8_t* p = &page.rgb[3 * (static_cast<size_t>(y) * page.width + x)];
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  }
  page.pixels.resize(static_cast<size_t>(page.width) * page.height);
  for (size_t i = 0; i < page.pixels.size(); ++i) {
    const uint8_t* p = &page.rgb[3 * i];
    page.pixels[i] = static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
  }
  return page;
}

TEST(RenderCompare, ToneIsJudgedAwayFromEdgesInEachChannel) {
  // Yellow on white is a light grey but an edge of 165 levels in blue: the
  // box's edge two pixels lower is a matter for the ink comparison, a
  // yellow of another blue is another tone.
  struct Case {
    const char* what;
    GreyPage job;
    bool ok;
  } cases[] = {
      {"the same", ColourPage(10, 250, 230, 90), true},
      {"its edge two pixels lower", ColourPage(12, 250, 230, 90), true},
      {"a paler yellow", ColourPage(10, 250, 230, 150), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zktest::Comparison comparison = zktest::ComparePages({ColourPage(10, 250, 230, 90)}, {c.job});
    EXPECT_EQ(comparison.ok, c.ok) << comparison.message;
  }
}

TEST(RenderCompare, FinePicturesAverageDownSquareBySquare) {
  // 3 x 3 pixels by 2: a whole square, two halves cut by the edges and the
  // corner alone; the means rounded.
  const std::vector<uint8_t> rgb{
      0, 10, 255, 1, 20, 255, 100, 0, 0,  //
      3, 30, 255, 4, 41, 255, 200, 0, 0,  //
      7, 7, 7, 8, 8, 8, 9, 9, 9,
  };
  int width = 3, height = 3;
  const std::vector<uint8_t> averaged = zktest::AverageDown(rgb.data(), width, height, 2);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 2);
  const std::vector<uint8_t> expected{2, 25, 255, 150, 0, 0, 8, 8, 8, 9, 9, 9};
  EXPECT_EQ(averaged, expected);
  // By 1 it stays as it is.
  width = height = 3;
  EXPECT_EQ(zktest::AverageDown(rgb.data(), width, height, 1), rgb);
}

TEST(RenderCompare, OnlyThePrintableAreaCountsWhereAsked) {
  // The printable area is 20..180 across and 10..90 down; the reference
  // has a frame edge in the left margin that the job's printer clipped.
  const std::vector<std::vector<int>> inside{{30, 20, 60, 60}, {120, 20, 50, 2}};
  std::vector<std::vector<int>> withMargin = inside;
  withMargin.push_back({5, 5, 2, 90});
  struct Case {
    const char* what;
    std::vector<std::vector<int>> job;
    bool ok;
  } cases[] = {
      {"the margin's mark clipped", inside, true},
      {"the margin's mark printed too", withMargin, true},
      {"a mark inside lost", {{30, 20, 60, 60}}, false},
      {"a mark inside added", {{30, 20, 60, 60}, {120, 20, 50, 2}, {120, 60, 40, 20}}, false},
      // Straddling the area's edge: the part inside still counts.
      {"a mark across the edge", {{30, 20, 60, 60}, {120, 20, 50, 2}, {10, 40, 15, 40}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<GreyPage> reference{Page(withMargin)}, job{Page(c.job)};
    for (auto* pages : {&reference, &job}) zktest::WhitenOutside(pages->front(), 20, 10, 180, 90);
    const zktest::Comparison comparison = zktest::ComparePages(reference, job);
    EXPECT_EQ(comparison.ok, c.ok) << comparison.message;
  }
  // Without it the margin's mark is a difference.
  EXPECT_FALSE(zktest::ComparePages({Page(withMargin)}, {Page(inside)}).ok);
}

TEST(RenderCompare, InterpreterComplaintsFailTheJob) {
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  const std::string uel = "\x1b%-12345X";
  const std::vector<std::string> jobs{
      // PCL 5: a black box.
      uel + "@PJL ENTER LANGUAGE=PCL\r\n\x1b" "E\x1b*p300x300Y\x1b*c300a150b0P\x1b" "E" + uel,
      // PCL XL: a session without its attributes.
      uel + "@PJL ENTER LANGUAGE=PCLXL\r\n) HP-PCL XL;2;0;\r\n\x41" + uel,
      "%!PS\n72 72 moveto 144 72 lineto 144 144 lineto closepath fill showpage\n",
      "%!PS\nnosuchoperator showpage\n",
      // A font the job never defined: gs stands Courier in for it.
      "%!PS\n/F001000 findfont 12 scalefont setfont 72 72 moveto (Glyphs) show showpage\n",
  };
  const std::vector<zktest::RenderResult> r = zktest::RenderJobs(jobs, 100);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(r[0].ok) << r[0].problem;
  ASSERT_EQ(r[0].pages.size(), 1u);
  const GreyPage& page = r[0].pages[0];
  const auto at = [&](int x, int y) { return page.pixels[static_cast<size_t>(y) * page.width + x]; };
  // Where gpcl6 puts it at 100 dpi: the logical page starts a quarter of an
  // inch in from the left and the top margin half an inch down, so the box
  // spans about 125..225 across and 150..216 down.
  EXPECT_LT(at(175, 180), zktest::kInkBelow);
  EXPECT_GT(at(175, 130), zktest::kMarkBelow);
  EXPECT_GT(at(260, 180), zktest::kMarkBelow);
  EXPECT_FALSE(r[1].ok);
  EXPECT_NE(r[1].problem.find("gpcl6"), std::string::npos) << r[1].problem;
  EXPECT_TRUE(r[2].ok) << r[2].problem;
  ASSERT_EQ(r[2].pages.size(), 1u);
  EXPECT_FALSE(r[3].ok);
  EXPECT_NE(r[3].problem.find("undefined"), std::string::npos) << r[3].problem;
  EXPECT_FALSE(r[4].ok);
  EXPECT_NE(r[4].problem.find("Substituting font"), std::string::npos) << r[4].problem;
  EXPECT_EQ(zktest::JobLanguage(jobs[1]), "PCLXL");
  EXPECT_EQ(zktest::JobLanguage(jobs[2]), "POSTSCRIPT");
}

}  // namespace render_test
}  // namespace
