/*
 * Checks the list and stack collections that hold pointers to collectable items, and the iterator
 * over them. The fixture owns a set of numbered items, the tests enter them in a collection, and
 * the contents are read back as numbers. Some tests add a second item with an equal value, to tell
 * equality from identity. The stack differs from the list in where it adds, in what it takes, and
 * in never being equal to a list here.
 */
#include "rw/slistcol.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "numitem.h"
#include "rw/defs.h"
#include "support/errors.h"

namespace {
namespace slistcol_test {

std::vector<int32_t> ValuesOf(const RWContainer& c) {
  std::vector<int32_t> out;
  c.ForEachItem([&](RWCollectable* item) { out.push_back(ValueOf(item)); });
  return out;
}

class RWSlistCollectablesTest : public ::testing::Test {
 protected:
  // Item i carries the value i, so n(3) is the item with value 3.
  RWSlistCollectablesTest() {
    for (int32_t v = 0; v < 6; ++v) items_.push_back(std::make_unique<NumItem>(v));
  }
  NumItem* n(size_t i) { return items_[i].get(); }
  // Owns the items, while the collections are given raw pointers. The fixture outlives the locals
  // of a test body, so these items are still there when a collection is destroyed.
  std::vector<std::unique_ptr<NumItem>> items_;
};

TEST_F(RWSlistCollectablesTest, OrderedOperations) {
  RWSlistCollectables list;
  EXPECT_EQ(list.FrontItem(), nullptr);
  EXPECT_EQ(list.BackItem(), nullptr);
  EXPECT_EQ(list.AddLast(n(2)), n(2));
  EXPECT_EQ(list.AddFirst(n(0)), n(0));
  // With two items in the list, index 2 appends 4, index 1 puts 1 before 2, and putting after
  // index 2 places 3 between 2 and 4.
  EXPECT_EQ(list.PutAt(2, n(4)), n(4));  // at count: appends
  EXPECT_EQ(list.PutAt(1, n(1)), n(1));
  EXPECT_EQ(list.PutAfterIndex(2, n(3)), n(3));
  EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list.FrontItem(), n(0));
  EXPECT_EQ(list.BackItem(), n(4));
  EXPECT_EQ(list.ItemAt(3), n(3));
  // A different object with an equal value: IndexOf finds n(3) through equality, not through the
  // address.
  NumItem three(3);
  EXPECT_EQ(list.IndexOf(&three), 3u);
  EXPECT_EQ(list.IndexOf(n(5)), RW_NPOS);
  *list.ItemRefAt(3) = n(5);
  EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{0, 1, 2, 5, 4}));
}

TEST_F(RWSlistCollectablesTest, BadIndexesAreReported) {
  RWSlistCollectables list;
  list.Add(n(0));
  list.Add(n(1));
  zktest::ScopedErrorCapture capture;
  EXPECT_EQ(list.ItemAt(2), nullptr);
  EXPECT_EQ(list.ItemRefAt(RW_NPOS), nullptr);
  // PutAt accepts an index up to the count, so 3 is the first it refuses for two items.
  // PutAfterIndex needs an existing item, so 2 is refused already.
  EXPECT_EQ(list.PutAt(3, n(2)), nullptr);
  EXPECT_EQ(list.PutAfterIndex(2, n(2)), nullptr);
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{
                "[INDEXERR] Illegal Index (2) for collection or string with 2 elements",
                "[NPOSINDEX] The value RW_NPOS cannot be used as an index.",
                "[INDEXERR] Illegal Index (3) for collection or string with 2 elements",
                "[INDEXERR] Illegal Index (2) for collection or string with 2 elements"}));
  EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{0, 1}));
}

TEST_F(RWSlistCollectablesTest, DuplicatesAndTakeFirstEqual) {
  RWSlistCollectables list;
  NumItem other1(1);
  list.Add(n(1));
  list.Add(n(2));
  list.Add(&other1);
  EXPECT_EQ(list.CountOf(n(1)), 2u);
  EXPECT_EQ(list.Lookup(&other1), n(1));
  // The list holds n(1), n(2), other1. Take removes the first equal item whichever object is
  // passed, so the second call gets other1 from the end.
  EXPECT_EQ(list.Take(&other1), n(1));
  EXPECT_EQ(list.Take(n(1)), &other1);
  EXPECT_EQ(list.BackItem(), n(2));  // the last element was taken: appending still works
  list.Add(n(3));
  EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{2, 3}));
}

TEST_F(RWSlistCollectablesTest, EqualityIsPositional) {
  NumItem a1(1), a2(2);
  RWSlistCollectables x, y, z;
  x.Add(n(1));
  x.Add(n(2));
  y.Add(&a1);
  y.Add(&a2);
  z.Add(n(2));
  z.Add(n(1));
  EXPECT_TRUE(x.Equals(&y));
  EXPECT_FALSE(x.Equals(&z));
  RWSlistCollectablesStack stack;
  stack.AddFirst(n(2));
  stack.AddFirst(n(1));
  EXPECT_EQ(ValuesOf(stack), ValuesOf(x));
  // The same items in the same order are not enough: a list and a stack are unequal whichever side
  // is asked.
  EXPECT_FALSE(x.Equals(&stack));
  EXPECT_FALSE(stack.Equals(&x));
  RWSlistCollectablesStack stack2;
  // Add on a stack puts the item in front, so 2 goes in before 1 to give the order 1, 2.
  stack2.Add(&a2);
  stack2.Add(&a1);
  EXPECT_TRUE(stack.Equals(&stack2));
}

TEST_F(RWSlistCollectablesTest, ListsHoldingThemselvesCompareWithoutEnd) {
  RWSlistCollectables x, y;
  x.Add(&x);
  y.Add(&y);
  // Comparing contents would lead back to the same two lists, so the comparison has to stop by
  // itself. It answers false for two such lists and true for one list against itself.
  EXPECT_FALSE(x.Equals(&y));
  EXPECT_TRUE(x.Equals(&x));
  // Emptied by hand, so that neither list still holds itself when it is destroyed.
  x.RemoveAll();
  y.RemoveAll();
}

TEST_F(RWSlistCollectablesTest, Iterator) {
  RWSlistCollectables list;
  for (size_t i : {1, 2, 1, 3}) list.Add(n(i));
  RWSlistCollectablesIterator it(list);
  EXPECT_EQ(it.Current(), nullptr);
  EXPECT_EQ(it.Next(), n(1));
  EXPECT_EQ(it.Current(), n(1));
  // The search begins after the current item, so the 1 at the front is not found again. The next
  // item is then 3.
  EXPECT_EQ(it.FindNext(n(1)), n(1));  // the second 1
  EXPECT_EQ(it.Next(), n(3));
  EXPECT_EQ(it.Next(), nullptr);
  EXPECT_EQ(it.Current(), nullptr);
  EXPECT_EQ(it.Next(), nullptr);  // stays at the end
  it.Reset();
  EXPECT_EQ(it.FindNext(n(3)), n(3));
  it.Reset();
  EXPECT_EQ(it.FindNext(n(5)), nullptr);
}

TEST_F(RWSlistCollectablesTest, StackPushesAndPops) {
  RWSlistCollectablesStack stack;
  EXPECT_EQ(stack.Take(nullptr), nullptr);
  for (size_t i : {1, 2, 3}) stack.Add(n(i));
  EXPECT_EQ(stack.FrontItem(), n(3));
  // A stack refuses to add at the far end: the answer is null and the count stays at 3.
  EXPECT_EQ(stack.AddLast(n(4)), nullptr);
  EXPECT_EQ(stack.Count(), 3u);
  // Take ignores its argument and pops the top, so asking for 1 yields 3.
  EXPECT_EQ(stack.Take(n(1)), n(3));
  EXPECT_EQ(stack.Take(nullptr), n(2));
  EXPECT_EQ(stack.Take(nullptr), n(1));
  EXPECT_EQ(stack.Take(nullptr), nullptr);
  EXPECT_TRUE(stack.Empty());
}

}  // namespace slistcol_test
}  // namespace
