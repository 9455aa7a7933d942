/*
 * Tests the small persistable values, namely byte blocks, strings and numbers, for equality,
 * copying, stored size and class ids. Values are built in memory, saved to bytes by the zktest
 * helpers, and restored for comparison; one test alters the saved bytes in between. Two
 * comparisons are in play: Equals looks at class and value, while IsEqualTo also takes in the key,
 * which a copy does not inherit.
 */
#include "persist/pvalues.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/roundtrip.h"

namespace {
namespace pvalues_test {

// Returns a new[] block without the terminating NUL. The caller's GBinaryData takes it over
// through its owns argument of 1.
uint8_t* Block(const char* text) {
  const size_t n = std::strlen(text);
  auto* p = new uint8_t[n];
  std::memcpy(p, text, n);
  return p;
}

TEST(GBinaryData, EqualityComparesBytesNotBlocks) {
  GBinaryData a(Block("abcd"), 4, 1, 9);
  GBinaryData b(Block("abcd"), 4, 1, 9);
  GBinaryData c(Block("abce"), 4, 1, 9);
  // Same bytes as the first, but 8 instead of 9 as the last argument is enough to make the two
  // unequal.
  GBinaryData d(Block("abcd"), 4, 1, 8);
  EXPECT_TRUE(a.IsEqualTo(&b));
  EXPECT_FALSE(a.IsEqualTo(&c));
  EXPECT_FALSE(a.IsEqualTo(&d));
}

TEST(GBinaryData, CopyOwnsItsBytesWithKeyZero) {
  uint8_t borrowed[3] = {1, 2, 3};
  // The owns argument is 0 because the array is on the stack and must not be freed.
  GBinaryData a(borrowed, 3, 0, 7);
  GBinaryData copy(a);
  EXPECT_EQ(copy.GetKey(), 0u);
  EXPECT_NE(copy.GetSerial(), a.GetSerial());
  EXPECT_TRUE(copy.IsOwned());
  EXPECT_NE(copy.GetData(), a.GetData());
  EXPECT_EQ(std::memcmp(copy.GetData(), borrowed, 3), 0);
  // Detach passes the block to the caller, who frees it with delete[], and leaves the value empty.
  uint8_t* taken = copy.Detach();
  EXPECT_EQ(copy.GetLength(), 0u);
  delete[] taken;
}

TEST(GBinaryData, EmptyValueStoresNoBytes) {
  GBinaryData empty(5);
  const std::string bytes = zktest::Save(empty, zktest::StoredForm::kFile);
  // magic, class id, base part (12), version, length 0, owns.
  EXPECT_EQ(bytes.size(), 4u + 2 + 12 + 4 + 4 + 4);
  zktest::ExpectRoundTrip(empty);
}

TEST(GBinaryData, ForgedLengthReadsNoMoreThanThereIs) {
  GBinaryData value(Block("0123456789"), 10, 1, 3);
  std::string bytes = zktest::Save(value, zktest::StoredForm::kFile);
  // Length field: after magic(4), id(2), base(12), version(4).
  const size_t at = 4 + 2 + 12 + 4;
  // Low byte first, these make 0x7FFFFFFF, a length of 2147483647 where ten data bytes were
  // stored.
  bytes[at] = '\xff';
  bytes[at + 1] = '\xff';
  bytes[at + 2] = '\xff';
  bytes[at + 3] = '\x7f';
  bool clean = true;
  RWCollectable* restored = zktest::Restore(bytes, zktest::StoredForm::kFile, &clean);
  EXPECT_FALSE(clean);
  // Restoring may give no object at all; if it gives one, it must be empty, not partly filled.
  if (restored) {
    auto* data = dynamic_cast<GBinaryData*>(restored);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetLength(), 0u);
  }
  delete restored;
}

TEST(GSelectionString, EqualityAndRoundTrip) {
  GSelectionString a("Letter", 2, 11);
  GSelectionString b("Letter", 2, 11);
  GSelectionString c("Letter", 3, 11);
  EXPECT_TRUE(a.IsEqualTo(&b));
  EXPECT_FALSE(a.IsEqualTo(&c));
  zktest::ExpectRoundTrip(a);
  EXPECT_EQ(a.ContentsSize() - GSelectionString().ContentsSize(), 6u);
}

TEST(GPersistableNumbers, CompareEqualsAndCopies) {
  // The comparison has to be unsigned: read as a signed number, 0xFFFFFFFF is -1 and would sort
  // below 1.
  GPersistableULong big(0xFFFFFFFFu), one(1u);
  EXPECT_EQ(big.Compare(&one), 1);
  GPersistableLong minus(-1), plus(1);
  EXPECT_EQ(minus.Compare(&plus), -1);
  EXPECT_EQ(plus.Compare(&plus), 0);

  GPersistableULong keyed(5u);
  keyed.SetKey(3);
  GPersistableULong copy(keyed);
  EXPECT_EQ(copy.GetKey(), 0u);
  EXPECT_TRUE(copy.Equals(&keyed));
  // The copy's key is 0 and the original's is 3, so they differ here although their values match.
  EXPECT_FALSE(copy.IsEqualTo(&keyed));
  GPersistableULong unkeyed(5u);
  GPersistableULong copy2(unkeyed);
  EXPECT_TRUE(copy2.IsEqualTo(&unkeyed));
  // Different classes never compare equal, whatever the value.
  GPersistableLong five(5);
  EXPECT_FALSE(five.Equals(&unkeyed));

  zktest::ExpectRoundTrip(minus);
  zktest::ExpectRoundTrip(big);
}

TEST(GSmallValues, KindTests) {
  const struct {
    const MPersistentObject* object;
    RWClassID id;
  } cases[] = {{new GBinaryData, 4},
               {new GSelectionString, 1008},
               {new GPersistableLong, 777},
               {new GPersistableULong, 778}};
  // EXPECT, not ASSERT, keeps the loop running after a mismatch, so each object still reaches its
  // delete.
  for (const auto& c : cases) {
    EXPECT_EQ(c.object->ClassId(), c.id);
    EXPECT_TRUE(c.object->IsKindOf(c.id));
    EXPECT_TRUE(c.object->IsKindOf(751));
    EXPECT_FALSE(c.object->IsKindOf(753));
    delete c.object;
  }
}

}  // namespace pvalues_test
}  // namespace
