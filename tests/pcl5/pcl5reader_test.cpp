// The test-side PCL reader against hand-written jobs: it must place every
// byte, follow the languages' switches, and name what is wrong with a job
// it cannot read, or the tests that lean on it prove nothing.
#include "support/pcl5reader.h"
#include "support/pcltext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
namespace pcl5reader_test {

using namespace std::string_literals;

const std::string kUEL = "\x1b%-12345X";

TEST(PclReader, ReadsAJobOfEveryLanguage) {
  const std::string job = kUEL + "@PJL JOB NAME=\"x\"\r\n@PJL ENTER LANGUAGE=PCL\r\n" +
                          "\x1b" "E\x1b&u600D\x1b*t300R\x1b&l1o26a2X" +
                          "\x1b*p100x200Y\x1b*p+5X" +
                          "\x1b*b3W\x1b\x00\xff"s +               // data may hold anything
                          "\x1b%1BIN;SP1PU10,-20.5;LBhi\x03PE7<=_a;" +
                          "\x1b%0A\x0c" + kUEL + "@PJL EOJ\r\n" + kUEL;
  const zktest::PclReading r = zktest::ReadPcl(job);
  ASSERT_TRUE(r.Ok()) << r.error << " at " << r.errorOffset;
  EXPECT_EQ(r.universalExits, 3);
  EXPECT_EQ(r.pjl, (std::vector<std::string>{"@PJL JOB NAME=\"x\"", "@PJL ENTER LANGUAGE=PCL",
                                             "@PJL EOJ"}));
  EXPECT_EQ(r.resets, 1);
  EXPECT_EQ(r.unitOfMeasure, 600);
  EXPECT_EQ(r.rasterResolution, 300);
  EXPECT_EQ(r.text, "");
  ASSERT_EQ(r.pages.size(), 1u);
  const zktest::PclPage& page = r.pages[0];
  EXPECT_EQ(page.orientation, 1);
  EXPECT_EQ(page.paperSize, 26);
  EXPECT_EQ(page.copies, 2);
  EXPECT_EQ(page.cursor, (std::vector<zktest::PclPoint>{{100, 0}, {100, 200}, {105, 200}}));
  ASSERT_EQ(page.rasterBlocks.size(), 1u);
  EXPECT_EQ(page.rasterBlocks[0], "\x1b\x00\xff"s);
  ASSERT_EQ(page.gl2.size(), 5u);
  EXPECT_EQ(page.gl2[0].mnemonic, "IN");
  EXPECT_EQ(page.gl2[2].numbers, (std::vector<double>{10, -20.5}));
  EXPECT_EQ(page.gl2[3].text, "hi");
  // Seven-bit encoded: '_' ends a number with z 0, 'a' one with z 2.
  EXPECT_EQ(page.gl2[4].mnemonic, "PE");
  EXPECT_EQ(page.gl2[4].numbers, (std::vector<double>{0, 1}));
  // The combined "&l1o26a2X" comes out as three commands.
  const std::vector<std::string> texts = r.CommandTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "&l26A"), texts.end());
}

TEST(PclReader, EightBitEncodedNumbers) {
  // 0 -> 191; -1 -> 194; 32 -> 63 192 (z = 64), the writer's own examples.
  const std::string job = "\x1b%1BPE\xbf\xc2\x3f\xc0;\x1b%0A";
  const zktest::PclReading r = zktest::ReadPcl(job);
  ASSERT_TRUE(r.Ok()) << r.error;
  ASSERT_EQ(r.current.gl2.size(), 1u);
  EXPECT_EQ(r.current.gl2[0].numbers, (std::vector<double>{0, -1, 32}));
}

struct BadJob {
  std::string bytes;
  size_t offset;
};

class PclReaderRefuses : public ::testing::TestWithParam<BadJob> {};

TEST_P(PclReaderRefuses, NamesTheOffset) {
  const zktest::PclReading r = zktest::ReadPcl(GetParam().bytes);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.errorOffset, GetParam().offset) << r.error;
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, PclReaderRefuses,
    ::testing::Values(BadJob{"\x1b", 1},                         // escape at the end
                      BadJob{"\x1b&l2", 4},                      // no terminator
                      BadJob{"\x1b&2A", 2},                      // no group character
                      BadJob{"\x1b*b9Wabc", 5},                  // data past the end
                      BadJob{"\x1b%1BIN;\x01", 7},               // stray byte in GL/2
                      BadJob{"\x1b%1BLBnever", 11},              // label never ends
                      BadJob{"\x1b%1BPE\x3f", 7},                // polyline never ends
                      BadJob{"\x1b%5Z", 4},                      // unknown mode switch
                      BadJob{kUEL + "@PJL no line end", 25}));   // PJL line never ends

TEST(PclReader, TextIsKeptApartFromCommands) {
  const zktest::PclReading r = zktest::ReadPcl("ab\x1b*p1Xc");
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.text, "abc");
}

}  // namespace pcl5reader_test
}  // namespace

namespace {
namespace pcl5reader_test {

// The text interpreter on hand-written jobs.
TEST(PclTextReader, FollowsFontsCursorAndLabels) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<int32_t, int32_t>> at;  // each glyph's position
    std::string error;                            // part of the expected error
  };
  const Case cases[] = {
      {"fixed pitch advances by the pitch", "\x1b(19U\x1b(s0p10h12v4099T\x1b*p100x200YAB", {{100, 200}, {160, 200}},
       ""},
      {"a vertical path advances down", "\x1b(s0p20H\x1b&c-1T\x1b*p0x0YAB", {{0, 0}, {0, 30}}, ""},
      {"transparent data prints control codes", "\x1b(s0p10H\x1b*p0x0Y\x1b&p2X\x01\x02", {{0, 0}, {60, 0}}, ""},
      {"two-byte codes in method 38", "\x1b&t38P\x1b(s0p10H\x1b*p0x0Y\x81\x41" "A", {{0, 0}, {60, 0}}, ""},
      {"labels at the pen", "\x1b%1BLO21;PU30,40;LBx\x03;LM1;PU50,60;LB\x80\x01\x00\x03"s, {{30, 40}, {50, 60}}, ""},
      {"a control code outside transparent data", "\x1b*p0x0Y\x07", {}, "control code 7"},
      {"a two-byte code split by a command", "\x1b&t38P\x1b*p0x0Y\x81\x1b*p5XA", {}, "cut by a command"},
      {"a label of another origin", "\x1b%1BPU1,1;LBx\x03", {}, "origin 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zktest::TextReading read = zktest::ReadText(c.bytes);
    if (!c.error.empty()) {
      EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
      continue;
    }
    ASSERT_TRUE(read.Ok()) << read.error;
    ASSERT_EQ(read.glyphs.size(), c.at.size());
    for (size_t i = 0; i < c.at.size(); ++i) {
      EXPECT_EQ(read.glyphs[i].x, c.at[i].first) << i;
      EXPECT_EQ(read.glyphs[i].y, c.at[i].second) << i;
    }
  }
  const zktest::TextReading resident = zktest::ReadText("\x1b(19U\x1b(s1p12v4148T\x1b*p0x0YA");
  ASSERT_EQ(resident.glyphs.size(), 1u);
  EXPECT_EQ(resident.glyphs[0].fontId, -1);
  EXPECT_EQ(resident.glyphs[0].symbolSet, 19 * 32 + 'U' - 64);
  EXPECT_EQ(resident.glyphs[0].typeface, 4148);
  const zktest::TextReading wide = zktest::ReadText("\x1b%1BLO21;LM1;PU0,0;LB\x80\x01\x00\x03"s);
  ASSERT_EQ(wide.glyphs.size(), 1u);
  EXPECT_EQ(wide.glyphs[0].code, 0x8001);
}

}  // namespace pcl5reader_test
}  // namespace
