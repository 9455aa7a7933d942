/*
 * Keeps collectables in lists, one per bucket, chosen by hash modulo the bucket count, and answers
 * lookup, counting, removal and whole-table equality from them. Insertions in the table and in
 * both sets end in Append, which makes a bucket's list on first use and raises entries_; removals
 * lower or reset it, so Count needs no walk. The sets share this storage and change only how
 * duplicates and keys are judged. What an element hashes to must not change while it is held, or
 * later searches look in the wrong bucket.
 */
#include "rw/hashtab.h"

#include "rw/factory.h"
#include "rw/nesting.h"

RW_DEFINE_COLLECTABLE(RWHashTable, RWHashTable::kClassId, "RWHashTable")
RW_DEFINE_COLLECTABLE(RWSet, RWSet::kClassId, "RWSet")
RW_DEFINE_COLLECTABLE(RWIdentitySet, RWIdentitySet::kClassId, "RWIdentitySet")

RWHashTable::RWHashTable(uint32_t buckets) : buckets_(buckets ? buckets : 2, nullptr) {}

// The bucket count is the same, so every element keeps its index and nothing is hashed again. The
// lists are new, the elements shared by both tables.
RWHashTable::RWHashTable(const RWHashTable& other)
    : RWContainer(other), buckets_(other.buckets_.Count(), nullptr), entries_(other.entries_) {
  for (uint32_t b = 0; b < buckets_.Count(); ++b) {
    if (other.Bucket(b)) buckets_[b] = new RWSlistCollectables(*other.Bucket(b));
  }
}

// The elements are left alone: whoever owns them still has to delete them.
RWHashTable::~RWHashTable() { RWHashTable::RemoveAll(); }

void RWHashTable::ForEach(RWApplyCollectable function, void* data) const {
  for (uint32_t b = 0; b < buckets_.Count(); ++b) {
    if (const RWSlistCollectables* bucket = Bucket(b)) {
      bucket->List().EachNode([&](RWPointerListNode* node) {
        function(RWSlistCollectables::Item(node->item), data);
      });
    }
  }
}

void RWHashTable::RemoveAll() {
  for (uint32_t b = 0; b < buckets_.Count(); ++b) {
    delete Bucket(b);
    buckets_[b] = nullptr;
  }
  entries_ = 0;
}

RWCollectable* RWHashTable::Lookup(const RWCollectable* target) const {
  const RWSlistCollectables* bucket = Bucket(BucketIndex(target->HashValue()));
  return bucket ? bucket->FindEqual(target) : nullptr;
}

RWCollectable* RWHashTable::Add(RWCollectable* item) {
  Append(BucketIndex(item->HashValue()), item);
  return item;
}

uint32_t RWHashTable::CountOf(const RWCollectable* target) const {
  const RWSlistCollectables* bucket = Bucket(BucketIndex(target->HashValue()));
  return bucket ? bucket->RWSlistCollectables::CountOf(target) : 0;
}

RWCollectable* RWHashTable::Take(const RWCollectable* target) {
  RWSlistCollectables* bucket = Bucket(BucketIndex(target->HashValue()));
  RWCollectable* item = bucket ? bucket->TakeEqual(target) : nullptr;
  // A miss leaves the count alone. A list that becomes empty stays in its bucket for the next
  // Append.
  if (item) --entries_;
  return item;
}

void RWHashTable::Rehash(uint32_t n) {
  // The product is taken in 64 bits because entries_ * 3 can pass 2^32. With 11 entries n becomes
  // 16, with 20 it becomes 30.
  if (n == 0) n = entries_ < 12 ? 16 : static_cast<uint32_t>(uint64_t{entries_} * 3 / 2);
  RWPointerArray old(n, nullptr);
  old.Swap(buckets_);
  // The new empty buckets are in place by now, so each Add below hashes modulo n, and Append
  // counts every element again from 0.
  entries_ = 0;
  for (uint32_t b = 0; b < old.Count(); ++b) {
    auto* bucket = static_cast<RWSlistCollectables*>(old[b]);
    if (!bucket) continue;
    bucket->List().EachNode(
        [this](RWPointerListNode* node) { Add(RWSlistCollectables::Item(node->item)); });
    delete bucket;
  }
}

bool RWHashTable::SameContents(const RWCollectable* other, bool distinct) const {
  const auto* table = dynamic_cast<const RWHashTable*>(other);
  if (!table || table->Count() != Count()) return false;
  RWNestingGuard guard;
  // Elements may be containers whose own Equals comes back here. Past the depth limit the tables
  // are taken as different.
  if (guard.TooDeep()) return false;
  bool same = true;
  if (distinct) {
    // Each element is held once: it must be in the other table too.
    ForEachItem([&](RWCollectable* item) {
      if (same && table->CountOf(item) == 0) same = false;
    });
    return same;
  }
  // Each distinct element once, then compare multiplicities.
  RWSet distinctItems(Count() / 2);
  ForEachItem([&](RWCollectable* item) { distinctItems.Add(item); });
  // The totals are equal, so if no element is rarer in the other table, none is more frequent
  // there either. For {a, a, b} against {a, b, b} both totals are 3, but a is counted 2 here and 1
  // there: false.
  distinctItems.ForEachItem([&](RWCollectable* item) {
    if (same && table->CountOf(item) < CountOf(item)) same = false;
  });
  return same;
}

bool RWHashTable::Equals(const RWCollectable* other) const {
  if (other == this) return true;
  return other && other->ClassId() == kClassId && SameContents(other, false);
}

bool RWSet::Equals(const RWCollectable* other) const {
  if (other == this) return true;
  return other && other->ClassId() == kClassId && SameContents(other, true);
}

RWCollectable* RWSet::Add(RWCollectable* item) {
  const uint32_t b = BucketIndex(item->HashValue());
  if (const RWSlistCollectables* bucket = Bucket(b)) {
    if (RWCollectable* held = bucket->FindEqual(item)) return held;
  }
  Append(b, item);
  return item;
}

// Lookup is virtual, so for RWIdentitySet this counts by address, and SameContents compares two
// identity sets by address too.
uint32_t RWSet::CountOf(const RWCollectable* target) const { return Lookup(target) ? 1 : 0; }

void RWSet::DeleteAll() {
  ForEachItem([](RWCollectable* item) { delete item; });
  RemoveAll();
}

bool RWIdentitySet::Equals(const RWCollectable* other) const {
  if (other == this) return true;
  return other && other->ClassId() == kClassId && SameContents(other, true);
}

RWCollectable* RWIdentitySet::Lookup(const RWCollectable* target) const {
  const RWSlistCollectables* bucket = Bucket(BucketIndex(RWAddressHash(target)));
  return bucket && bucket->List().Contains(target) ? const_cast<RWCollectable*>(target) : nullptr;
}

RWCollectable* RWIdentitySet::Add(RWCollectable* item) {
  const uint32_t b = BucketIndex(RWAddressHash(item));
  if (const RWSlistCollectables* bucket = Bucket(b)) {
    if (bucket->List().Contains(item)) return item;
  }
  Append(b, item);
  return item;
}

RWCollectable* RWIdentitySet::Take(const RWCollectable* target) {
  RWSlistCollectables* bucket = Bucket(BucketIndex(RWAddressHash(target)));
  if (!bucket || !bucket->List().RemoveItem(target)) return nullptr;
  --entries_;
  return const_cast<RWCollectable*>(target);
}
