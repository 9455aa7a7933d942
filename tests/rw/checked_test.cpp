#include "rw/checked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {
namespace checked_test {

TEST(CheckedArithmetic, RefusesWhatDoesNotFitTheResultType) {
  int32_t i = 0;
  EXPECT_TRUE(rw::CheckedAdd(0x7FFFFFFE, 1, &i));
  EXPECT_EQ(i, 0x7FFFFFFF);
  EXPECT_FALSE(rw::CheckedAdd(0x7FFFFFFF, 1, &i));
  EXPECT_TRUE(rw::CheckedMul(46340, 46340, &i));
  EXPECT_FALSE(rw::CheckedMul(46341, 46341, &i));
  EXPECT_FALSE(rw::CheckedSub(INT32_MIN, 1, &i));
  // The exact result counts, whatever the operands' types.
  uint32_t u = 0;
  EXPECT_FALSE(rw::CheckedAdd(-1, 0, &u));
  EXPECT_TRUE(rw::CheckedAdd(int64_t{-1}, 2, &u));
  EXPECT_EQ(u, 1u);
  int64_t wide = 0;
  // 2h * 2L of a forged disk-tree header passes 2^63.
  EXPECT_FALSE(rw::CheckedMul(int64_t{2} * 0x7FFFFFFF, int64_t{2} * 0x7FFFFFFF, &wide));
  EXPECT_EQ(rw::Add<uint16_t>(65535, 1), std::nullopt);
  EXPECT_EQ(rw::Mul<uint16_t>(255, 257), 65535);
}

TEST(CheckedArithmetic, RangesAndRoom) {
  EXPECT_TRUE(rw::InRange(-128, -128, 255));
  EXPECT_FALSE(rw::InRange(256, -128, 255));
  EXPECT_FALSE(rw::InRange(uint32_t{0xFFFFFFFF}, -1, 10));  // not -1
  EXPECT_TRUE(rw::FitsIn(96, 4, 100));
  EXPECT_FALSE(rw::FitsIn(97, 4, 100));
  EXPECT_FALSE(rw::FitsIn(-1, 1, 100));
  EXPECT_FALSE(rw::FitsIn(uint64_t{1}, std::numeric_limits<uint64_t>::max(), 100));

  EXPECT_EQ(rw::BytesLeft(100, 40), 60);
  EXPECT_EQ(rw::BytesLeft(100, 140), 0);  // past the end: nothing, not a huge count
  EXPECT_EQ(rw::BytesLeft(-1, 40), -1);
  EXPECT_TRUE(rw::RoomFor(8, 2, 4));
  EXPECT_FALSE(rw::RoomFor(7, 2, 4));
  EXPECT_TRUE(rw::RoomFor(-1, 0xFFFFFFFF, 4));  // unknown size: the reads decide
  // A count whose bytes wrap 64 bits is no small need.
  EXPECT_FALSE(rw::RoomFor(1 << 20, uint64_t{1} << 62, 8));
}

}  // namespace checked_test
}  // namespace
