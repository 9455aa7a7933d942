/*
 * Checks the intrusive linked lists, single and double, together with their iterators, using nodes
 * that add an int to the link they inherit. Each test links nodes by hand, then reads the list
 * back as a vector of ints, so that order, count and last element can be checked together. The
 * nodes are locals declared after their list and so die before it. A test that leaves nodes linked
 * therefore ends with Reset, while they still exist.
 */
#include "rw/slist.h"

#include <gtest/gtest.h>

#include <vector>

#include "rw/defs.h"
#include "rw/dlist.h"
#include "support/errors.h"

namespace {
namespace slist_test {

struct SNode : RWSingleLink {
  explicit SNode(int v) : value(v) {}
  int value;
};

struct DNode : RWDoubleLink {
  explicit DNode(int v) : value(v) {}
  int value;
};

// The iterator starts before the first element, so the first Advance yields the first node. The
// cast down holds because these tests put only SNode objects in such a list.
std::vector<int> Values(RWSingleLinkList& list) {
  std::vector<int> out;
  RWSingleLinkListIterator it(list);
  while (RWSingleLink* link = it.Advance()) out.push_back(static_cast<SNode*>(link)->value);
  return out;
}

std::vector<int> Values(RWDoubleLinkList& list) {
  std::vector<int> out;
  RWDoubleLinkListIterator it(list);
  while (RWDoubleLink* link = it.Advance()) out.push_back(static_cast<DNode*>(link)->value);
  return out;
}

// Follows prev by hand from the tail sentinel until it meets the head sentinel. A forward walk
// that follows next would not notice a wrong prev, so tests that relink nodes compare both
// directions.
std::vector<int> ValuesBackward(RWDoubleLinkList& list) {
  std::vector<int> out;
  for (RWDoubleLink* link = list.Tail()->prev; link != list.Head(); link = link->prev) {
    out.push_back(static_cast<DNode*>(link)->value);
  }
  return out;
}

TEST(RWSingleLinkList, EmptyListSentinels) {
  RWSingleLinkList list;
  // The head sentinel lies at the address of the list itself. The tail's next points to the tail,
  // so a walk that goes on past the end stays there.
  EXPECT_EQ(static_cast<void*>(list.Head()), static_cast<void*>(&list));
  EXPECT_EQ(list.Head()->next, list.Tail());
  EXPECT_EQ(list.Tail()->next, list.Tail());
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Last(), nullptr);
  RWSingleLinkListIterator it(list);
  EXPECT_EQ(it.Advance(), nullptr);
  EXPECT_TRUE(it.AtEnd());
}

TEST(RWSingleLinkList, LinkInAfterHeadOfEmptyListIsFirstAndLast) {
  RWSingleLinkList list;
  SNode a(1);
  // In an empty list the new link goes after the sentinel that also stands for the last position,
  // so last has to move with it. The Append below relies on that.
  list.LinkInAfter(list.Head(), &a);
  EXPECT_EQ(list.First(), &a);
  EXPECT_EQ(list.Last(), &a);
  SNode b(2);
  list.Append(&b);  // after last
  EXPECT_EQ(list.Last(), &b);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2}));
  list.Reset();
}

TEST(RWSingleLinkList, UnlinkAfterKeepsLastAndCount) {
  RWSingleLinkList list;
  SNode a(1), b(2), c(3);
  list.Append(&a);
  list.Append(&b);
  list.Append(&c);
  // Unlinking the last element moves last back to its predecessor.
  EXPECT_EQ(list.UnlinkAfter(&b), &c);
  EXPECT_EQ(list.Last(), &b);
  EXPECT_EQ(list.Count(), 2u);
  list.Append(&c);  // appending still works through the new last
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
  // Passing the head sentinel takes off the first element. A null predecessor takes off nothing,
  // and the list stays at 2, 3.
  EXPECT_EQ(list.UnlinkAfter(list.Head()), &a);
  EXPECT_EQ(list.UnlinkAfter(nullptr), nullptr);
  EXPECT_EQ(Values(list), (std::vector<int>{2, 3}));
  list.Reset();
}

TEST(RWSingleLinkList, InsertAtIndexIncludingCount) {
  RWSingleLinkList list;
  SNode n[4] = {SNode(0), SNode(1), SNode(2), SNode(3)};
  // The list grows as {1}, {1, 3}, {0, 1, 3}, {0, 1, 2, 3}, which covers inserting at the front,
  // at the end and in the middle.
  EXPECT_TRUE(list.InsertAt(0, &n[1]));
  EXPECT_TRUE(list.InsertAt(1, &n[3]));  // index = count appends
  EXPECT_TRUE(list.InsertAt(0, &n[0]));
  EXPECT_TRUE(list.InsertAt(2, &n[2]));
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(list.Last(), &n[3]);
  EXPECT_EQ(list.LinkAt(2), &n[2]);
  list.Reset();
}

TEST(RWSingleLinkList, BadIndexesAreReported) {
  RWSingleLinkList list;
  SNode a(1), b(2);
  list.Append(&a);
  zktest::ScopedErrorCapture capture;
  // With one element, index 1 is already out of range for LinkAt. InsertAt still accepts it as an
  // append, so its refusal is tested with 2.
  EXPECT_EQ(list.LinkAt(1), nullptr);
  EXPECT_EQ(list.LinkAt(RW_NPOS), nullptr);
  EXPECT_FALSE(list.InsertAt(2, &b));
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{
                "[INDEXERR] Illegal Index (1) for collection or string with 1 elements",
                "[NPOSINDEX] The value RW_NPOS cannot be used as an index.",
                "[INDEXERR] Illegal Index (2) for collection or string with 1 elements"}));
  list.Reset();
}

TEST(RWDoubleLinkList, EmptyListSentinels) {
  RWDoubleLinkList list;
  EXPECT_EQ(static_cast<void*>(list.Head()), static_cast<void*>(&list));
  EXPECT_EQ(list.Head()->next, list.Tail());
  EXPECT_EQ(list.Head()->prev, list.Head());
  EXPECT_EQ(list.Tail()->next, list.Tail());
  EXPECT_EQ(list.Tail()->prev, list.Head());
  RWDoubleLinkListIterator it(list);
  // One step forward from the head reaches the tail and one step back returns to the head. Both
  // are sentinels, so each call answers null, and Remove takes nothing off there.
  EXPECT_EQ(it.Advance(1), nullptr);
  EXPECT_EQ(it.StepBack(1), nullptr);
  EXPECT_EQ(it.Remove(), nullptr);
}

TEST(RWDoubleLinkList, LinkUnlinkBothDirections) {
  RWDoubleLinkList list;
  DNode a(1), b(2), c(3);
  list.Append(&a);
  list.Append(&c);
  // Linking between two neighbours has to set next and prev on both sides, hence the comparison in
  // both directions.
  list.LinkInAfter(&a, &b);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ValuesBackward(list), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.UnlinkAt(1), &b);
  EXPECT_EQ(list.Unlink(nullptr), nullptr);
  EXPECT_EQ(ValuesBackward(list), (std::vector<int>{3, 1}));
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.LinkAt(1), &c);
  list.Reset();
}

TEST(RWDoubleLinkList, IteratorAdvanceStepBackInsertRemove) {
  RWDoubleLinkList list;
  DNode n[5] = {DNode(0), DNode(1), DNode(2), DNode(3), DNode(4)};
  for (DNode& node : n) list.Append(&node);
  RWDoubleLinkListIterator it(list);
  // The iterator starts on the head: three steps reach n[2], and two steps back reach n[0].
  EXPECT_EQ(it.Advance(3), &n[2]);
  EXPECT_EQ(it.StepBack(2), &n[0]);
  EXPECT_EQ(it.StepBack(1), nullptr);  // back on the head
  EXPECT_EQ(it.Advance(100), nullptr);  // stops on the tail
  // A single step back from the tail gives the last element, so the 100 steps above were cut at
  // the tail and not remembered.
  EXPECT_EQ(it.StepBack(1), &n[4]);
  // Remove answers the current element and moves to its predecessor.
  EXPECT_EQ(it.Remove(), &n[4]);
  EXPECT_EQ(it.Current(), &n[3]);
  DNode extra(9);
  // After the removal the iterator is on n[3], now the last element, so the insertion also changes
  // what Last answers.
  it.Insert(&extra);  // after the current element
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 9}));
  EXPECT_EQ(list.Last(), &extra);
  list.Reset();
}

TEST(RWDoubleLinkList, BadIndexesAreReported) {
  RWDoubleLinkList list;
  DNode a(1);
  list.Append(&a);
  zktest::ScopedErrorCapture capture;
  EXPECT_EQ(list.LinkAt(1), nullptr);
  // UnlinkAt checks its index as LinkAt does: RW_NPOS gets its own message, and the count stays as
  // it was.
  EXPECT_EQ(list.UnlinkAt(RW_NPOS), nullptr);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{
                "[INDEXERR] Illegal Index (1) for collection or string with 1 elements",
                "[NPOSINDEX] The value RW_NPOS cannot be used as an index."}));
  list.Reset();
}

}  // namespace slist_test
}  // namespace
