/*
 * Exercises a list and an array of untyped pointers, and the rule by which capacities grow. The
 * list tests store addresses of the fixture's integers and read them back through Items, so an
 * expected sequence of values also identifies the pointers. Predicates and Apply receive a
 * caller's data pointer as context. Error cases run under a ScopedErrorCapture, which must exist
 * before the failing calls.
 */
#include "rw/ptrlist.h"

#include <gtest/gtest.h>

#include <vector>

#include "rw/defs.h"
#include "rw/ptrarray.h"
#include "support/errors.h"

namespace {
namespace ptrlist_test {

// Every item must point to an int, as the cast is unchecked.
std::vector<int> Items(const RWPointerList& list) {
  std::vector<int> out;
  list.EachNode([&](RWPointerListNode* node) { out.push_back(*static_cast<int*>(node->item)); });
  return out;
}

bool IsEven(const void* item, const void*) { return *static_cast<const int*>(item) % 2 == 0; }
bool Above(const void* item, const void* data) {
  return *static_cast<const int*>(item) > *static_cast<const int*>(data);
}

class RWPointerListTest : public ::testing::Test {
 protected:
  // Each value equals its index, so value 3 in a list stands for &v[3].
  RWPointerListTest() {
    for (int i = 0; i < 6; ++i) v[i] = i;
  }
  int v[6];
};

TEST_F(RWPointerListTest, InsertionOperations) {
  RWPointerList list;
  EXPECT_EQ(list.Append(&v[2]), &v[2]);
  EXPECT_EQ(list.PushFront(&v[0]), &v[0]);
  EXPECT_EQ(list.InsertAt(2, &v[4]), &v[4]);  // at count: appends
  // Turns 0, 2, 4 into 0, 1, 2, 4; the next call puts 3 behind index 2.
  EXPECT_EQ(list.InsertAt(1, &v[1]), &v[1]);
  EXPECT_EQ(list.InsertAfterIndex(2, &v[3]), &v[3]);
  EXPECT_EQ(Items(list), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list.FrontItem(), &v[0]);
  EXPECT_EQ(list.BackItem(), &v[4]);

  RWPointerList copy(list);
  EXPECT_EQ(Items(copy), Items(list));
  // Emptying the copy must leave the original's five nodes in place.
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0u);
  EXPECT_EQ(copy.FrontItem(), nullptr);
  EXPECT_EQ(list.Count(), 5u);
}

TEST_F(RWPointerListTest, SearchesAndRemovals) {
  RWPointerList list;
  for (int& x : v) list.Append(&x);
  const int three = 3;
  EXPECT_EQ(list.Find(Above, &three), &v[4]);
  EXPECT_EQ(list.Index(Above, &three), 4u);
  // No value exceeds 5, so the search answers RW_NPOS.
  EXPECT_EQ(list.Index(Above, &v[5]), RW_NPOS);
  EXPECT_EQ(list.Occurrences(IsEven, nullptr), 3u);
  EXPECT_EQ(list.Contains(&v[5]), &v[5]);
  int other = 5;
  EXPECT_EQ(list.Contains(&other), nullptr);  // by pointer, not by value

  // Takes out only the first match: 0 goes, while 2 and 4 stay.
  EXPECT_EQ(list.Remove(IsEven, nullptr), &v[0]);
  EXPECT_EQ(list.RemoveItem(&v[5]), &v[5]);  // the last node: Append must still work after
  EXPECT_EQ(list.RemoveItem(&other), nullptr);
  list.Append(&v[0]);
  EXPECT_EQ(Items(list), (std::vector<int>{1, 2, 3, 4, 0}));

  int sum = 0;
  list.Apply([](void* item, void* data) { *static_cast<int*>(data) += *static_cast<int*>(item); },
             &sum);
  EXPECT_EQ(sum, 10);
  EXPECT_EQ(RWPointerList::TakeItem(nullptr), nullptr);
}

TEST_F(RWPointerListTest, BadIndexesInsertNothing) {
  RWPointerList list;
  list.Append(&v[0]);
  zktest::ScopedErrorCapture capture;
  // InsertAt accepts an index equal to the count, here 1, but not 2. InsertAfterIndex needs an
  // existing element, so 1 is already too large for it.
  EXPECT_EQ(list.InsertAt(2, &v[1]), nullptr);
  EXPECT_EQ(list.InsertAfterIndex(1, &v[1]), nullptr);
  EXPECT_EQ(list.InsertAt(RW_NPOS, &v[1]), nullptr);
  EXPECT_EQ(capture.Messages().size(), 3u);
  EXPECT_EQ(capture.Messages()[1],
            "[INDEXERR] Illegal Index (1) for collection or string with 1 elements");
  EXPECT_EQ(Items(list), (std::vector<int>{0}));
}

TEST(RWPointerArray, FillAndReallocate) {
  int a = 1;
  RWPointerArray array(3, &a);
  EXPECT_EQ(array.Count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(array[i], &a);
  // A null between filled slots shows that growing copies contents instead of filling again.
  array[1] = nullptr;
  array.Reallocate(5);
  EXPECT_EQ(array.Count(), 5u);
  EXPECT_EQ(array[0], &a);
  EXPECT_EQ(array[1], nullptr);
  array.Reallocate(1);
  EXPECT_EQ(array[0], &a);
  array.Reallocate(0);
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(array.Data(), nullptr);
}

TEST(RWGrowCapacity, GrowthRule) {
  struct Case {
    uint32_t n, s, want;
  };
  // Below 16 the answer is 16, then capacity doubles. For 0x20000000 elements of 4 bytes, the
  // expected value is half the limit of 0x3FFFFFFF elements plus half the current count.
  const Case cases[] = {
      {0, 4, 16},
      {15, 4, 16},
      {16, 4, 32},
      {0x1FFFFFFF, 4, 0x3FFFFFFE},              // 0x7FFFFFFC bytes: doubles
      {0x20000000, 4, 0x1FFFFFFF + 0x10000000},  // 0x80000000 bytes
      {0x3FFFFFFF, 4, 0x1FFFFFFF + 0x1FFFFFFF},  // 0xFFFFFFFC bytes, just below the limit
      {1000, 0, 2000},                           // a size of 0 counts as 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RWGrowCapacity(c.n, c.s), c.want) << c.n << " x " << c.s;
  }
}

TEST(RWGrowCapacity, OverflowIsReported) {
  zktest::ScopedErrorCapture capture;
  // This product is 2^32 bytes, one more than the maximum in the message.
  EXPECT_EQ(RWGrowCapacity(0x40000000, 4), 0u);
  // A 32-bit product would wrap to 0 here and answer a doubled capacity.
  EXPECT_EQ(RWGrowCapacity(0x40000000, 8), 0u);
  // Asserted, because the next check indexes the messages.
  ASSERT_EQ(capture.Messages().size(), 2u);
  EXPECT_EQ(capture.Messages()[0],
            "[OVFLOW] Overflow error -> \"Buffer may not resize larger than\" <- (4294967295 max "
            "characters)");
}

}  // namespace ptrlist_test
}  // namespace
