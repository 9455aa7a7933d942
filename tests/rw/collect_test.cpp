/*
 * Checks what a plain RWCollectable does by itself: it is equal to itself alone, and it hashes by
 * its address.
 */
#include "rw/collect.h"

#include <gtest/gtest.h>

namespace {
namespace collect_test {

TEST(RWCollectable, RootBehaviour) {
  RWCollectable a, b;
  EXPECT_EQ(a.ClassId(), 0x8007);
  EXPECT_EQ(a.ContentsSize(), 0u);
  EXPECT_EQ(a.Compare(&a), 0);
  // Two distinct objects must compare in opposite ways when swapped, and not as 0, for the order
  // to be usable.
  EXPECT_EQ(a.Compare(&b), -b.Compare(&a));
  EXPECT_NE(a.Compare(&b), 0);
  EXPECT_TRUE(a.Equals(&a));
  EXPECT_FALSE(a.Equals(&b));
  RWCollectable* made = a.NewInstance();
  EXPECT_EQ(made->ClassId(), 0x8007);
  delete made;
  EXPECT_EQ(NilCollectable.ClassId(), 0x8007);
}

TEST(RWCollectable, AddressHash) {
  // The address is xored with itself shifted right by 3: 0x1008 ^ 0x201 = 0x1209.
  EXPECT_EQ(RWAddressHash(reinterpret_cast<const void*>(uintptr_t{0x00001008})), 0x00001209u);
  // The 64-bit address is folded to 32 bits.
  const uintptr_t high = uintptr_t{0x12345678} << 32 | 0x1008;
  EXPECT_EQ(RWAddressHash(reinterpret_cast<const void*>(high)),
            static_cast<uint32_t>(high ^ (high >> 3)));
  RWCollectable a;
  EXPECT_EQ(a.HashValue(), RWAddressHash(&a));
}

}  // namespace collect_test
}  // namespace
