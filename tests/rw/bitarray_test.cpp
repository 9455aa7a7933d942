/*
 * Checks RWBitArray, which packs bits into bytes with the lowest bit first. Bits in the last byte
 * above the count may hold anything, and most tests make sure they never show: not in the count,
 * not in a comparison and not after growing.
 */
#include "rw/bitarray.h"

#include <gtest/gtest.h>

#include "rw/defs.h"
#include "support/errors.h"

namespace {
namespace bitarray_test {

TEST(RWBitArray, ConstructionFillsWholeBytes) {
  RWBitArray ones(10, 1);
  EXPECT_EQ(ones.Bytes(), 2u);
  EXPECT_EQ(ones.Data()[0], 0xFF);
  EXPECT_EQ(ones.Data()[1], 0xFF);
  EXPECT_EQ(ones.CountSet(), 10u);  // bits above the count are not counted
  RWBitArray none;
  EXPECT_EQ(none.Data(), nullptr);
  EXPECT_EQ(none.CountSet(), 0u);
  // 0x05 sets bits 0 and 2. The ones of 0xF0 are bits 12 to 15, all above a length of 12, so two
  // bits count.
  const unsigned char bytes[] = {0x05, 0xF0};
  RWBitArray copied(bytes, 12);
  EXPECT_TRUE(copied.TestBit(0));
  EXPECT_FALSE(copied.TestBit(1));
  EXPECT_TRUE(copied.TestBit(2));
  EXPECT_FALSE(copied.TestBit(11));
  EXPECT_EQ(copied.CountSet(), 2u);
}

TEST(RWBitArray, EqualityMasksBitsAboveTheCount) {
  // The second bytes agree in their lowest two bits, all that a length of 10 uses. A length of 13
  // takes in bit 12, which is 0 in 0x03 and 1 in 0xF3.
  const unsigned char a[] = {0xAA, 0x03};
  const unsigned char b[] = {0xAA, 0xF3};
  EXPECT_TRUE(RWBitArray(a, 10) == RWBitArray(b, 10));
  EXPECT_FALSE(RWBitArray(a, 13) == RWBitArray(b, 13));
  EXPECT_FALSE(RWBitArray(a, 10) == RWBitArray(a, 11));
  const unsigned char c[] = {0xAB, 0x03};
  EXPECT_FALSE(RWBitArray(a, 16) == RWBitArray(c, 16));
  EXPECT_TRUE(RWBitArray() == RWBitArray(0, 1));
}

TEST(RWBitArray, ChangeLength) {
  RWBitArray bits(3, 1);  // 0b111 in a byte of 0xFF
  bits.ChangeLength(10);
  EXPECT_EQ(bits.Bits(), 10u);
  EXPECT_EQ(bits.CountSet(), 3u);
  for (uint32_t i = 3; i < 10; ++i) EXPECT_FALSE(bits.TestBit(i)) << i;
  bits.SetBit(9);
  bits.ChangeLength(3);
  EXPECT_EQ(bits.Bytes(), 1u);
  EXPECT_EQ(bits.CountSet(), 3u);
  bits.ChangeLength(0);
  EXPECT_EQ(bits.Data(), nullptr);
  bits.ChangeLength(9);
  EXPECT_EQ(bits.CountSet(), 0u);
}

TEST(RWBitArray, GrowingWithinTheLastByteClearsTheNewBits) {
  // The fill leaves the byte at 0xFF, and growing to 7 adds no byte, so bits 2 to 6 must be
  // cleared in place.
  RWBitArray bits(2, 1);
  bits.ChangeLength(7);
  EXPECT_EQ(bits.CountSet(), 2u);
}

TEST(RWBitArray, AssignmentAndBitAccess) {
  RWBitArray a(20);
  a.SetBit(19);
  a.SetBit(0);
  a.ClearBit(0);
  RWBitArray b(3, 1);
  b = a;
  EXPECT_TRUE(b == a);
  EXPECT_NE(b.Data(), a.Data());
  // Self-assignment must not free the bytes before copying them.
  const RWBitArray& self = b;
  b = self;
  EXPECT_TRUE(b.TestBit(19));
  RWBitArray c(b);
  EXPECT_EQ(c.CountSet(), 1u);
  b = RWBitArray();
  EXPECT_EQ(b.Bits(), 0u);
}

TEST(RWBitArray, BadBitIndexIsReported) {
  RWBitArray a(8);
  // Must exist before the bad calls, which report and return: SetBit changes nothing and TestBit
  // answers false.
  zktest::ScopedErrorCapture capture;
  a.SetBit(8);
  EXPECT_FALSE(a.TestBit(8));
  a.ClearBit(RW_NPOS);
  EXPECT_EQ(a.CountSet(), 0u);
  ASSERT_EQ(capture.Messages().size(), 3u);
  EXPECT_EQ(capture.Messages()[0],
            "[INDEXERR] Illegal Index (8) for collection or string with 8 elements");
  EXPECT_EQ(capture.Messages()[2], "[NPOSINDEX] The value RW_NPOS cannot be used as an index.");
}

}  // namespace bitarray_test
}  // namespace
