#include "rw/rwtable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rw/collect.h"

namespace {
namespace rwtable_test {

// One table serves restore after restore: what a reset leaves behind of the
// last one (its index of objects, its filter of addresses) must never make a
// later restore's slot gone or point past its slots.
TEST(RWReadObjectTable, ResetForgetsTheObjectsOfTheLastRestore) {
  RWReadObjectTable table;
  std::vector<std::unique_ptr<RWCollectable>> objects;
  for (int i = 0; i < 3000; ++i) objects.push_back(std::make_unique<RWCollectable>());
  struct Round {
    const char* what;
    size_t count;  // objects entered, from the first
  };
  // A large round leaves the index with many buckets; the small rounds after
  // it index a few objects in them.
  const Round rounds[] = {{"large", 3000}, {"small", 3}, {"small again", 5}, {"large again", 2000}, {"last", 4}};
  size_t previous = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    table.Reset();
    ASSERT_EQ(table.Count(), 1u);  // the nil object
    std::vector<uint32_t> slots;
    // Entered from the far end, so that slot numbers of this round and the
    // last differ for the same object.
    for (size_t i = 0; i < round.count; ++i) {
      slots.push_back(table.AppendObject(objects[objects.size() - 1 - i].get(), true));
    }
    // Objects of the last round that are not in this one leave it alone.
    for (size_t i = round.count; i < previous; ++i) table.Forget(objects[objects.size() - 1 - i].get());
    for (const uint32_t slot : slots) ASSERT_FALSE(table.IsGone(slot));
    // Forgetting one of this round's objects empties its slot alone.
    table.Forget(objects[objects.size() - 1].get());
    EXPECT_TRUE(table.IsGone(slots[0]));
    for (size_t i = 1; i < slots.size(); ++i) ASSERT_FALSE(table.IsGone(slots[i]));
    EXPECT_EQ(table.ObjectAt(slots.back()), objects[objects.size() - slots.size()].get());
    previous = round.count;
  }
}

}  // namespace rwtable_test
}  // namespace
