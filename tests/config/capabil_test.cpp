/*
 * Exercises a growable set of numbered bits, in memory and in its stored form. The first tests
 * change, query and compare sets; the later ones pin the stored bytes and feed hand-built contents
 * to the file and stream readers. Those contents leave out the magic and class number of a whole
 * saved object, because the readers run on an object that already exists. Both readers must reach
 * the same bit count and the same verdict for each case.
 */
#include "config/capabil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "rw/bfile.h"
#include "rw/bstream.h"
#include "support/membuf.h"
#include "support/roundtrip.h"
#include "support/tempdir.h"

namespace {
namespace capabil_test {

using zktest::Bytes;
using zktest::StoredForm;

TEST(GCapabilities, SetGrowsTheSet) {
  GCapabilities caps(1, 12);
  EXPECT_EQ(caps.GetBitCount(), 12u);
  EXPECT_FALSE(caps.IsSet(12));
  // Bit 12 is one past the end of a 12-bit set: asking about it answers false, setting it raises
  // the count to 13.
  caps.Set(12);
  EXPECT_EQ(caps.GetBitCount(), 13u);
  EXPECT_TRUE(caps.IsSet(12));
  const uint32_t more[] = {3, 40, 5};
  caps.SetList(more, 3);
  EXPECT_EQ(caps.GetBitCount(), 41u);
  EXPECT_EQ(caps.CountSet(), 4u);
  caps.Set(0xFFFFFFFF);  // no set has 2^32 bits
  EXPECT_EQ(caps.GetBitCount(), 41u);
  // Clearing never changes the bit count: 1000 and 99 lie outside and are ignored, and bits 5 and
  // 12 remain set.
  caps.Clear(40);
  caps.Clear(1000);
  const uint32_t clear[] = {3, 99};
  caps.ClearList(clear, 2);
  EXPECT_EQ(caps.CountSet(), 2u);
  EXPECT_EQ(caps.GetBitCount(), 41u);
}

TEST(GCapabilities, ListTests) {
  const uint32_t set[] = {1, 4};
  const GCapabilities caps(0, 8, set, 2);
  const uint32_t both[] = {4, 1};
  const uint32_t mixed[] = {1, 2};
  const uint32_t outside[] = {1, 8};
  const uint32_t none[] = {0};
  EXPECT_TRUE(caps.AreAllSet(both, 2));
  EXPECT_FALSE(caps.AreAllSet(mixed, 2));
  EXPECT_FALSE(caps.AreAllSet(outside, 2));
  EXPECT_TRUE(caps.IsAnySet(mixed, 2));
  EXPECT_FALSE(caps.IsAnySet(none, 1));
  EXPECT_FALSE(caps.IsAnySet(both, 0));
  EXPECT_TRUE(caps.AreAllInRange(mixed, 2));
  EXPECT_FALSE(caps.AreAllInRange(outside, 2));
  const GCapabilities empty(0);
  EXPECT_TRUE(empty.AreAllSet(none, 0));
  // The third argument is a bit to set at once; bit 9 does not fit in 4 bits, so the set grows to
  // 10.
  EXPECT_TRUE(GCapabilities(0, 4, 2).IsSet(2));
  EXPECT_EQ(GCapabilities(0, 4, 9).GetBitCount(), 10u);
}

TEST(GCapabilities, Equality) {
  GCapabilities a(3, 12, 9);
  GCapabilities b(3, 12, 9);
  EXPECT_TRUE(a.IsEqualTo(&b));
  b.Set(10);
  EXPECT_FALSE(a.IsEqualTo(&b));
  const GCapabilities longer(3, 13, 9);
  EXPECT_FALSE(a.IsEqualTo(&longer));
  GCapabilities copy(a);
  EXPECT_EQ(copy.GetSerial(), a.GetSerial());
  EXPECT_TRUE(copy.IsEqualTo(&a));
  b = a;
  EXPECT_TRUE(b.IsEqualTo(&a));
}

TEST(GCapabilities, StoredForm) {
  GCapabilities caps(2, 12);
  caps.SetSerial(3);
  caps.Set(0);
  caps.Set(9);
  caps.Set(11);
  const std::string bytes = zktest::Save(caps, StoredForm::kFile);
  // Bits 9 and 11 are bits 1 and 3 of the second byte: 0x02 + 0x08 = 0x0A. The size compared
  // below, 6 + 12 + 8 + 2 = 28, includes the magic and class number.
  const std::string expected = Bytes({0x88, 0x88, 0, 0, 0xEB, 0x03,   // magic, class 1003
                                      1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,  // base part
                                      1, 0, 0, 0, 12, 0, 0, 0,             // version, bit count
                                      0x01, 0x0A});                        // bits 8 to 11 in byte 2
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(caps.ObjectStoredSize(), expected.size());
}

std::string Stored(uint32_t bitCount, const std::string& bits) {
  std::string s = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  // The count goes in low byte first and is not checked against bits, so a row can claim more than
  // it holds.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((bitCount >> (8 * i)) & 0xFF));
  return s + bits;
}

TEST(GCapabilities, ReadingTrustsNoCount) {
  struct Case {
    const char* name;
    std::string contents;
    uint32_t bits;     // bit count after the read
    bool failed;       // the data is left failed
  };
  // The readers start from a 3-bit set, so a result of 3 means it was left alone. 17 bits need
  // three bytes and the row has two. Rounding 0xFFFFFFFF up to bytes in 32 bits would wrap to 0
  // bytes, which must not pass for enough data.
  const Case cases[] = {
      {"whole", Stored(12, Bytes({0xFF, 0x0F})), 12, false},
      {"count 0 keeps the present bits", Stored(0, ""), 3, false},
      {"count beyond the data", Stored(0xFFFFFFFF, Bytes({1, 2, 3})), 3, true},
      {"one byte short", Stored(17, Bytes({1, 2})), 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      zktest::TempDir dir;
      const std::string path = dir.File("caps");
      // The temporary stream closes at the end of this statement, so the bytes are in the file
      // before it is opened for reading.
      std::ofstream(path, std::ios::binary) << c.contents;
      GCapabilities caps(0, 3);
      RWBinaryFile file(path.c_str(), "rb");
      caps.ReadContentsFromFile(file);
      EXPECT_EQ(caps.GetBitCount(), c.bits);
      // In the whole case the last byte has been read, yet AtEnd must be false: it reports a read
      // past the end, not a position at the end.
      EXPECT_EQ(file.AtEnd() || file.HasError(), c.failed);
    }
    {
      zktest::ChunkedInBuf buffer(c.contents, 5);
      RWBinaryInStream in(&buffer);
      GCapabilities caps(0, 3);
      caps.ReadContentsFromStream(in);
      EXPECT_EQ(caps.GetBitCount(), c.bits);
      EXPECT_EQ(in.HasFailed(), c.failed);
    }
  }
}

}  // namespace capabil_test
}  // namespace
