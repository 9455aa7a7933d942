// Behaviour shared by every collection of collectables, run over each
// variant; what differs between them is stated in the variant's traits.
#include "rw/container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "numitem.h"
#include "rw/btree.h"
#include "rw/factory.h"
#include "rw/hashtab.h"
#include "rw/slistcol.h"
#include "support/errors.h"

namespace {
namespace container_test {

// The order in which ForEachItem visits the items; Expected() turns it into values.
enum class Order { kInsertion, kReverse, kAscending };

// Declared without a body, so adding a variant to the type list without describing it here fails
// to compile.
template <typename C>
struct Traits;

template <>
struct Traits<RWHashTable> {
  static constexpr RWClassID kId = 0x805E;
  static constexpr const char* kName = "RWHashTable";
  // kByValue: an equal but different object finds the item. kKeepsDuplicates: adding an item again
  // raises the count. kTakeIsPop: Take ignores its argument and removes the top.
  static constexpr bool kByValue = true, kKeepsDuplicates = true, kTakeIsPop = false;
  static constexpr Order kOrder = Order::kAscending;  // small numbers hash to their own bucket
};
template <>
struct Traits<RWSet> {
  static constexpr RWClassID kId = 0x802B;
  static constexpr const char* kName = "RWSet";
  static constexpr bool kByValue = true, kKeepsDuplicates = false, kTakeIsPop = false;
  static constexpr Order kOrder = Order::kAscending;
};
template <>
struct Traits<RWIdentitySet> {
  static constexpr RWClassID kId = 0x8025;
  static constexpr const char* kName = "RWIdentitySet";
  // Here an item is found only through its own address, so an equal probe must find nothing.
  static constexpr bool kByValue = false, kKeepsDuplicates = false, kTakeIsPop = false;
  static constexpr Order kOrder = Order::kAscending;  // sorted first: address order
};
template <>
struct Traits<RWSlistCollectables> {
  static constexpr RWClassID kId = 0x8033;
  static constexpr const char* kName = "RWSlistCollectables";
  static constexpr bool kByValue = true, kKeepsDuplicates = true, kTakeIsPop = false;
  static constexpr Order kOrder = Order::kInsertion;
};
template <>
struct Traits<RWSlistCollectablesStack> {
  static constexpr RWClassID kId = 0x8036;
  static constexpr const char* kName = "RWSlistCollectablesStack";
  static constexpr bool kByValue = true, kKeepsDuplicates = true, kTakeIsPop = true;
  // The last item added is visited first, the same order in which Take pops.
  static constexpr Order kOrder = Order::kReverse;
};
template <>
struct Traits<RWBTree> {
  static constexpr RWClassID kId = 0x8003;
  static constexpr const char* kName = "RWBTree";
  static constexpr bool kByValue = true, kKeepsDuplicates = false, kTakeIsPop = false;
  static constexpr Order kOrder = Order::kAscending;
};

std::vector<int32_t> ValuesOf(const RWContainer& c) {
  std::vector<int32_t> out;
  c.ForEachItem([&](RWCollectable* item) { out.push_back(ValueOf(item)); });
  return out;
}

template <typename C>
class ContainerTest : public ::testing::Test {
 protected:
  using T = Traits<C>;
  // The count is taken before the three items are made, so the destructor adds them back in when
  // it compares.
  ContainerTest() : live_(NumItem::live) {
    for (int32_t v : {3, 1, 2}) items_.push_back(std::make_unique<NumItem>(v));
  }
  // Runs while items_ still holds its items. A collection that deleted one of them, or a test that
  // leaked one, changes the sum.
  ~ContainerTest() override { EXPECT_EQ(NumItem::live, live_ + static_cast<int>(items_.size())); }
  // The index is the order of adding, not the number: Item(0) is 3, Item(1) is 1 and Item(2) is 2.
  NumItem* Item(size_t i) { return items_[i].get(); }
  void Fill(RWContainer& c) {
    // The collection gets raw pointers; items_ remains the owner.
    for (auto& item : items_) c.Add(item.get());
  }
  // Values in the order the variant keeps, for items added as 3, 1, 2.
  static std::vector<int32_t> Expected() {
    switch (T::kOrder) {
      case Order::kInsertion:
        return {3, 1, 2};
      case Order::kReverse:
        return {2, 1, 3};
      case Order::kAscending:
        // Leaves the switch for the return at the end, which gives the function a result on every
        // path.
        break;
    }
    return {1, 2, 3};
  }

  int live_;
  std::vector<std::unique_ptr<NumItem>> items_;
};

using Variants = ::testing::Types<RWHashTable, RWSet, RWIdentitySet, RWSlistCollectables,
                                  RWSlistCollectablesStack, RWBTree>;
TYPED_TEST_SUITE(ContainerTest, Variants);

TYPED_TEST(ContainerTest, ClassIdNameAndFactory) {
  using T = Traits<TypeParam>;
  TypeParam c;
  EXPECT_EQ(c.ClassId(), T::kId);
  EXPECT_EQ(RWClassIdToStringId(T::kId).Std(), T::kName);
  // The factory hands back a raw pointer that the caller must delete.
  std::unique_ptr<RWCollectable> byId(RWFactoryCreate(T::kId));
  std::unique_ptr<RWCollectable> byName(RWFactoryCreateByStringId(T::kName));
  ASSERT_TRUE(byId && byName);
  EXPECT_EQ(byId->ClassId(), T::kId);
  EXPECT_EQ(byName->ClassId(), T::kId);
  this->Fill(c);
  // Asked of a filled collection on purpose: the new instance must have the same class but none of
  // the elements.
  std::unique_ptr<RWCollectable> fresh(c.NewInstance());
  EXPECT_EQ(fresh->ClassId(), T::kId);
  // The reference form of dynamic_cast throws if the object is no container, so a wrong type
  // cannot pass unnoticed.
  EXPECT_TRUE(dynamic_cast<RWContainer&>(*fresh).Empty());
}

TYPED_TEST(ContainerTest, AddLookupTakeRemoveAll) {
  TypeParam c;
  EXPECT_TRUE(c.Empty());
  // An empty collection answers null to both calls, the stack's pop included.
  EXPECT_EQ(c.Lookup(this->Item(0)), nullptr);
  EXPECT_EQ(c.Take(this->Item(0)), nullptr);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c.Add(this->Item(i)), this->Item(i));
  EXPECT_EQ(c.Count(), 3u);
  EXPECT_FALSE(c.Empty());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.Lookup(this->Item(i)), this->Item(i));
    EXPECT_TRUE(c.Includes(this->Item(i)));
    EXPECT_EQ(c.CountOf(this->Item(i)), 1u);
  }
  std::vector<int32_t> values = ValuesOf(c);
  // The identity set visits its items by address, which varies from run to run, so its values are
  // sorted before the comparison.
  if (c.ClassId() == RWIdentitySet::kClassId) std::sort(values.begin(), values.end());
  EXPECT_EQ(values, this->Expected());

  // Items added 3, 1, 2: a stack pops its top (2) whatever it is asked for.
  RWCollectable* taken = c.Take(this->Item(1));
  EXPECT_EQ(taken, Traits<TypeParam>::kTakeIsPop ? this->Item(2) : this->Item(1));
  EXPECT_EQ(c.Count(), 2u);
  // Uses the item really taken, since for the stack that is not the one asked for.
  EXPECT_EQ(c.Lookup(taken), nullptr);
  EXPECT_EQ(c.CountOf(taken), 0u);

  c.RemoveAll();  // deletes nothing (the fixture checks the live count)
  EXPECT_TRUE(c.Empty());
  EXPECT_EQ(c.Count(), 0u);
  EXPECT_EQ(ValuesOf(c), std::vector<int32_t>{});
}

TYPED_TEST(ContainerTest, LookupByAnEqualObject) {
  TypeParam c;
  this->Fill(c);
  // Equal to Item(1) in value, at another address.
  NumItem probe(1);
  // An ordinary if: both branches compile for all the variants and the trait picks one at run
  // time.
  if (Traits<TypeParam>::kByValue) {
    EXPECT_EQ(c.Lookup(&probe), this->Item(1));
    EXPECT_EQ(c.CountOf(&probe), 1u);
  } else {
    EXPECT_EQ(c.Lookup(&probe), nullptr);
    EXPECT_EQ(c.CountOf(&probe), 0u);
    EXPECT_EQ(c.Take(&probe), nullptr);
  }
}

TYPED_TEST(ContainerTest, SameObjectTwiceIsDeletedOnce) {
  TypeParam c;
  auto* a = new NumItem(7);
  auto* b = new NumItem(8);
  c.Add(a);
  c.Add(b);
  // Add answers a in either case, whether it stored the item a second time or found it already
  // held.
  EXPECT_EQ(c.Add(a), a);
  // With duplicates kept the collection holds a, b, a: count 3, and 2 of a. Otherwise it holds a
  // and b.
  const uint32_t times = Traits<TypeParam>::kKeepsDuplicates ? 2 : 1;
  EXPECT_EQ(c.Count(), 1 + times);
  EXPECT_EQ(c.CountOf(a), times);
  const int before = NumItem::live;
  // Two objects go, however many entries there were; deleting once per entry would free a twice.
  c.DeleteAll();
  EXPECT_EQ(NumItem::live, before - 2);
  EXPECT_TRUE(c.Empty());
}

TYPED_TEST(ContainerTest, CloneSharesTheElementsAndIsIndependent) {
  TypeParam c;
  this->Fill(c);
  std::unique_ptr<RWCollectable> copy(c.Clone());
  auto& clone = dynamic_cast<TypeParam&>(*copy);
  EXPECT_EQ(clone.ClassId(), c.ClassId());
  // Equal values in equal order hold for the identity set too, because the clone holds the very
  // same objects.
  EXPECT_EQ(ValuesOf(clone), ValuesOf(c));
  EXPECT_EQ(clone.Lookup(this->Item(0)), this->Item(0));
  EXPECT_TRUE(clone.Equals(&c));
  EXPECT_TRUE(c.Equals(&clone));
  // The stack pops Item(2) here instead. Either way the clone is one item short and the original
  // must still have three.
  clone.Take(this->Item(0));
  EXPECT_EQ(c.Count(), 3u);
  EXPECT_FALSE(clone.Equals(&c));
  EXPECT_FALSE(c.Equals(&clone));
}

TYPED_TEST(ContainerTest, EqualityNeedsTheSameClass) {
  TypeParam c;
  this->Fill(c);
  // Same elements in another kind of collection.
  RWHashTable table;
  RWSlistCollectables list;
  this->Fill(table);
  this->Fill(list);
  // The hash table is compared with the list and the other variants with the hash table, so the
  // two classes always differ.
  RWContainer& other =
      c.ClassId() == RWHashTable::kClassId ? static_cast<RWContainer&>(list) : table;
  EXPECT_FALSE(c.Equals(&other));
  // Asked from both sides, since a different class's Equals answers each time.
  EXPECT_FALSE(other.Equals(&c));
  TypeParam empty;
  EXPECT_FALSE(c.Equals(&empty));
  EXPECT_TRUE(c.Equals(&c));
}

TYPED_TEST(ContainerTest, TakeAndDelete) {
  TypeParam c;
  auto* a = new NumItem(5);
  c.Add(a);
  const int before = NumItem::live;
  c.TakeAndDelete(a);
  if (Traits<TypeParam>::kTakeIsPop) {
    // A stack's TakeAndDelete does nothing.
    EXPECT_EQ(NumItem::live, before);
    EXPECT_EQ(c.Count(), 1u);
    // The stack still holds a, which nothing else owns; without this the fixture would report it
    // as left over.
    c.DeleteAll();
  } else {
    EXPECT_EQ(NumItem::live, before - 1);
    EXPECT_TRUE(c.Empty());
  }
  // The collection is empty by now. Item(0) belongs to the fixture, so deleting it would upset the
  // count.
  c.TakeAndDelete(this->Item(0));  // absent: nothing happens
}

TYPED_TEST(ContainerTest, AddAllAndClonesToAnother) {
  TypeParam c;
  this->Fill(c);
  // A list keeps insertion order, so its values show the order in which c was traversed.
  RWSlistCollectables all;
  RWAddAllTo(c, all);
  EXPECT_EQ(ValuesOf(all), ValuesOf(c));
  // Looking the front item up in c must give back the same pointer, which shows that objects were
  // passed on and not copied.
  EXPECT_EQ(all.FrontItem(), c.Lookup(all.FrontItem()));
  RWSlistCollectables clones;
  RWAddClonesTo(c, clones);
  EXPECT_EQ(ValuesOf(clones), ValuesOf(c));
  EXPECT_NE(clones.FrontItem(), all.FrontItem());
  // The clones have no other owner, while all merely shares the fixture's items.
  clones.DeleteAll();
}

}  // namespace container_test
}  // namespace
