/*
 * Tests the hashed containers and the key-value pairs that can be stored in them. Numbered items,
 * whose hash follows their value, let a test choose which elements share a bucket and which are
 * equal but distinct objects. Tables keep duplicates, sets refuse an equal element, and identity
 * sets refuse only the same object. The later tests cover pairs that hash and compare through
 * their key, including missing and cyclic keys.
 */
#include "rw/hashtab.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "numitem.h"
#include "rw/assoc.h"
#include "support/errors.h"

namespace {
namespace hashtab_test {

std::vector<int32_t> ValuesOf(const RWContainer& c) {
  std::vector<int32_t> out;
  c.ForEachItem([&](RWCollectable* item) { out.push_back(ValueOf(item)); });
  return out;
}

// Owns a run of numbered items.
struct Items {
  // The containers hold bare pointers to these items, so a test declares its Items before them and
  // the elements are destroyed last.
  explicit Items(std::initializer_list<int32_t> values) {
    for (int32_t v : values) items.push_back(std::make_unique<NumItem>(v));
  }
  NumItem* operator[](size_t i) const { return items[i].get(); }
  size_t size() const { return items.size(); }
  std::vector<std::unique_ptr<NumItem>> items;
};

TEST(RWHashTable, BucketCounts) {
  EXPECT_EQ(RWHashTable(0).Buckets(), 2u);
  EXPECT_EQ(RWHashTable().Buckets(), 64u);
  EXPECT_EQ(RWSet().Buckets(), 64u);
  std::unique_ptr<RWCollectable> made(RWFactoryCreate(RWHashTable::kClassId));
  EXPECT_EQ(static_cast<RWHashTable&>(*made).Buckets(), 64u);
  RWSet set(7);
  std::unique_ptr<RWCollectable> fresh(set.NewInstance());
  // NewInstance makes a set with the default 64 buckets, while Clone carries over the 7.
  EXPECT_EQ(static_cast<RWSet&>(*fresh).Buckets(), 64u);
  std::unique_ptr<RWCollectable> clone(set.Clone());
  EXPECT_EQ(static_cast<RWSet&>(*clone).Buckets(), 7u);
}

TEST(RWHashTable, IteratesBucketByBucketInInsertionOrder) {
  Items n{65, 1, 64, 129, 0};
  RWHashTable table;  // 64 buckets: a number's bucket is its value mod 64
  // 65, 1 and 129 fall in bucket 1, and 64 and 0 in bucket 0, so bucket 0's pair comes out first,
  // each bucket in the order added.
  for (size_t i = 0; i < n.size(); ++i) table.Add(n[i]);
  EXPECT_EQ(ValuesOf(table), (std::vector<int32_t>{64, 0, 65, 1, 129}));
}

TEST(RWHashTable, RehashBucketCounts) {
  struct Case {
    uint32_t entries, asked, buckets;
  };
  // Asking for 0 sizes the table from its entries: one and a half times the count, rounded down,
  // with 16 as the floor, so 12 gives 18 and 0 gives 16. A nonzero request is used as it stands,
  // even below the entry count, as with 5 entries in 3 buckets.
  const Case cases[] = {
      {11, 0, 16}, {12, 0, 18}, {100, 0, 150}, {0, 0, 16}, {5, 3, 3}, {40, 200, 200},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<NumItem>> items;
    RWHashTable table(4);
    for (uint32_t i = 0; i < c.entries; ++i) {
      items.push_back(std::make_unique<NumItem>(static_cast<int32_t>(i)));
      table.Add(items.back().get());
    }
    table.Rehash(c.asked);
    EXPECT_EQ(table.Buckets(), c.buckets) << c.entries << " entries";
    EXPECT_EQ(table.Count(), c.entries);
    for (auto& item : items) EXPECT_EQ(table.Lookup(item.get()), item.get());
  }
}

TEST(RWHashTable, RehashAddsThroughTheClassAdd) {
  // A table holding equal elements, rehashed as a set, keeps one of each.
  Items n{1, 1, 2};
  RWSet set(4);
  // The set's Add would refuse the second 1; put it in through the table's.
  set.RWHashTable::Add(n[0]);
  set.RWHashTable::Add(n[1]);
  set.RWHashTable::Add(n[2]);
  EXPECT_EQ(set.Count(), 3u);
  set.Rehash(0);
  EXPECT_EQ(set.Count(), 2u);
  // Rehash meets n[0] before n[1], so n[0] is the survivor; n[1] is dropped from the set but still
  // owned by Items.
  EXPECT_EQ(set.Lookup(n[1]), n[0]);
}

TEST(RWHashTable, DuplicatesCountAndTakeOneAtATime) {
  Items n{4, 4, 68};
  RWHashTable table;
  table.Add(n[0]);
  table.Add(n[1]);
  table.Add(n[2]);  // same bucket, not equal
  EXPECT_EQ(table.CountOf(n[0]), 2u);
  EXPECT_EQ(table.Take(n[1]), n[0]);  // the first equal one
  EXPECT_EQ(table.Take(n[1]), n[1]);
  EXPECT_EQ(table.Take(n[1]), nullptr);
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Lookup(n[2]), n[2]);
}

TEST(RWHashTable, MultisetEquality) {
  Items n{1, 1, 2, 2};
  // aab and abb have equal counts, and every value of one occurs in the other, so only comparing
  // how often each value occurs tells them apart. aab2 has aab's elements in another order.
  RWHashTable aab, abb, aab2;
  for (NumItem* item : {n[0], n[1], n[2]}) aab.Add(item);
  for (NumItem* item : {n[0], n[2], n[3]}) abb.Add(item);
  for (NumItem* item : {n[2], n[1], n[0]}) aab2.Add(item);
  EXPECT_EQ(aab.Count(), abb.Count());
  EXPECT_FALSE(aab.Equals(&abb));
  EXPECT_FALSE(abb.Equals(&aab));
  EXPECT_TRUE(aab.Equals(&aab2));
  RWSet set;
  for (NumItem* item : {n[0], n[2]}) set.Add(item);
  RWHashTable ab;
  for (NumItem* item : {n[0], n[2]}) ab.Add(item);
  // The elements are the same, but a set and a plain table are unequal whichever side is asked.
  EXPECT_FALSE(set.Equals(&ab));
  EXPECT_FALSE(ab.Equals(&set));
}

TEST(RWSet, KeepsOneOfEqualElements) {
  Items n{9, 9};
  RWSet set;
  EXPECT_EQ(set.Add(n[0]), n[0]);
  // Add returns the element already held, so a caller sees a refusal when the result differs from
  // its argument.
  EXPECT_EQ(set.Add(n[1]), n[0]);
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_EQ(set.CountOf(n[1]), 1u);
}

TEST(RWSet, EqualByValue) {
  Items n{1, 2, 1, 2, 3};
  RWSet a, b, c;
  a.Add(n[0]);
  a.Add(n[1]);
  b.Add(n[3]);
  b.Add(n[2]);
  c.Add(n[0]);
  c.Add(n[4]);
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(&c));
}

TEST(RWIdentitySet, KeepsDistinctObjectsThatAreEqual) {
  Items n{5, 5};
  RWIdentitySet set;
  set.Add(n[0]);
  EXPECT_EQ(set.Add(n[1]), n[1]);
  // Adding an object already held returns that object too, so only the count shows that nothing
  // was added.
  EXPECT_EQ(set.Add(n[0]), n[0]);
  EXPECT_EQ(set.Count(), 2u);
  EXPECT_EQ(set.Take(n[1]), n[1]);
  EXPECT_EQ(set.Take(n[1]), nullptr);
  EXPECT_EQ(set.Count(), 1u);
}

TEST(RWIdentitySet, EqualityIsByIdentity) {
  // All equal by value, but the sets hold different objects.
  Items n{5, 5, 5};
  RWIdentitySet ab, ac, ba;
  ab.Add(n[0]);
  ab.Add(n[1]);
  ac.Add(n[0]);
  ac.Add(n[2]);
  ba.Add(n[1]);
  ba.Add(n[0]);
  EXPECT_FALSE(ab.Equals(&ac));
  EXPECT_TRUE(ab.Equals(&ba));
}

TEST(RWSet, DeleteAllDeletesEachElement) {
  RWSet set;
  for (int32_t v : {1, 2, 3}) set.Add(new NumItem(v));
  const int before = NumItem::live;
  set.DeleteAll();
  EXPECT_EQ(NumItem::live, before - 3);
  EXPECT_TRUE(set.Empty());
}

TEST(RWHashTable, DeleteAllDeletesAnObjectHeldTwiceOnce) {
  RWHashTable table;
  auto* a = new NumItem(1);
  table.Add(a);
  table.Add(a);
  const int before = NumItem::live;
  table.DeleteAll();  // ASan reports a second delete
  EXPECT_EQ(NumItem::live, before - 1);
}

TEST(RWHashTable, TakeLeavesTheEmptiedBucketUsable) {
  Items n{3};
  RWHashTable table(2);
  table.Add(n[0]);
  table.Take(n[0]);
  EXPECT_TRUE(table.Empty());
  EXPECT_EQ(ValuesOf(table), std::vector<int32_t>{});
  table.Add(n[0]);
  EXPECT_EQ(table.Lookup(n[0]), n[0]);
}

TEST(RWCollectableAssociation, DefersToTheKey) {
  Items n{4, 4, 7};
  RWCollectableAssociation pair(n[0], n[2]);
  EXPECT_EQ(pair.HashValue(), 4u);
  EXPECT_TRUE(pair.Equals(n[1]));
  EXPECT_FALSE(pair.Equals(n[2]));
  EXPECT_EQ(pair.Compare(n[2]), -1);
  EXPECT_EQ(pair.Compare(n[1]), 0);
  RWCollectableAssociation other(n[2], nullptr);
  EXPECT_EQ(pair.Compare(&other), -1);
  EXPECT_EQ(other.Compare(&pair), 1);

  // A set finds the pair when handed the key.
  RWSet set;
  set.Add(&pair);
  set.Add(&other);
  EXPECT_EQ(set.Lookup(n[1]), &pair);
  EXPECT_EQ(set.Take(n[2]), &other);

  std::unique_ptr<RWCollectable> clone(pair.Clone());
  auto& copy = static_cast<RWCollectableAssociation&>(*clone);
  // The clone points to the same key and value objects; they are not copied.
  EXPECT_EQ(copy.Key(), n[0]);
  EXPECT_EQ(copy.Value(), n[2]);
  std::unique_ptr<RWCollectable> made(RWFactoryCreate(RWCollectableAssociation::kClassId));
  EXPECT_EQ(static_cast<RWCollectableAssociation&>(*made).Key(), nullptr);
}

TEST(RWCollectableIDAssociation, HashesAndOrdersByKeyAddress) {
  // Addresses only: the keys are never touched.
  struct Case {
    uintptr_t key;
    uint32_t hash;
  };
  // The rows fit key ^ (key >> 3) over the low 32 bits: 0x1008 ^ 0x201 is 0x1209.
  const Case cases[] = {
      {0x00001008u, 0x00001209u},
      {0, 0},
      {0xFFFFFFFFu, 0xE0000000u},
      {static_cast<uintptr_t>(0x123456789ABCDEF0ull), 0x89EB452Eu},  // folded to 32 bits
  };
  for (const Case& c : cases) {
    RWCollectableIDAssociation pair(reinterpret_cast<RWCollectable*>(c.key), nullptr);
    EXPECT_EQ(pair.HashValue(), c.hash) << std::hex << c.key;
  }
  Items n{1, 1};
  RWCollectableIDAssociation pair(n[0], nullptr);
  EXPECT_TRUE(pair.Equals(n[0]));
  EXPECT_FALSE(pair.Equals(n[1]));  // equal by value, another object
  RWCollectableIDAssociation same(n[0], n[1]);
  RWCollectableIDAssociation other(n[1], nullptr);
  EXPECT_TRUE(pair.Equals(&same));
  EXPECT_FALSE(pair.Equals(&other));
  EXPECT_EQ(pair.Compare(n[0]), 0);
  // Where the two items land in memory can vary from run to run, so the expected sign is worked
  // out from their addresses.
  const bool below = reinterpret_cast<uintptr_t>(n[0]) < reinterpret_cast<uintptr_t>(n[1]);
  EXPECT_EQ(pair.Compare(n[1]), below ? -1 : 1);
}

TEST(RWCollectableAssociation, PairWithoutKeyIsHarmless) {
  Items n{1};
  RWCollectableAssociation empty;
  EXPECT_EQ(empty.HashValue(), 0u);
  EXPECT_FALSE(empty.Equals(n[0]));
  // A pair with no key still has to match itself, as the set's second Add below finds it again and
  // keeps the count at 1.
  EXPECT_TRUE(empty.Equals(&empty));
  EXPECT_EQ(empty.Compare(n[0]), -1);
  RWCollectableAssociation pair(n[0], nullptr);
  EXPECT_FALSE(pair.Equals(&empty));
  RWSet set;
  set.Add(&empty);
  EXPECT_EQ(set.Add(&empty), &empty);
  EXPECT_EQ(set.Count(), 1u);
}

TEST(RWCollectableAssociation, CyclesThroughKeysEnd) {
  // Saved data can make a pair its own key, or two pairs each other's.
  RWCollectableAssociation self;
  // The pair must exist before its address can serve as its own key, hence the assignment after
  // construction.
  self = RWCollectableAssociation(&self, nullptr);
  RWCollectableAssociation a, b;
  a = RWCollectableAssociation(&b, nullptr);
  b = RWCollectableAssociation(&a, nullptr);
  EXPECT_EQ(self.HashValue(), 0u);
  EXPECT_EQ(a.HashValue(), 0u);
  EXPECT_TRUE(a.Equals(&b));  // b asks itself
  EXPECT_FALSE(self.Equals(&a));  // goes round self, a, b for ever
  (void)self.Compare(&a);
  RWSet set;
  // self and a both hash to 0, so adding a makes the set compare two cyclic pairs. They are
  // unequal and both stay; b equals a and is refused, leaving 2.
  set.Add(&self);
  set.Add(&a);
  EXPECT_EQ(set.Add(&b), &a);
  EXPECT_EQ(set.Count(), 2u);
}

}  // namespace hashtab_test
}  // namespace
