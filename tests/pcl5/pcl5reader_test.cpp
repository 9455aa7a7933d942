// The test-side PCL reader against hand-written jobs: it must place every
// byte, follow the languages' switches, and name what is wrong with a job
// it cannot read, or the tests that lean on it prove nothing.
#include "support/pcl5reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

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

}  // namespace
