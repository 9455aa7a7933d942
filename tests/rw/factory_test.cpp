/*
 * Checks the class registry, which leads from a class id to a function that makes the object and
 * to a string id, and from a string id back to the class. The registry is shared by the whole
 * program, so the tests use ids of their own and take their entries out again.
 */
#include "rw/factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rw/collect.h"

namespace {
namespace factory_test {

struct First : RWCollectable {
  RWClassID ClassId() const override { return 0x7101; }
};
struct Second : RWCollectable {
  RWClassID ClassId() const override { return 0x7102; }
};
RWCollectable* MakeFirst() { return new First; }
RWCollectable* MakeSecond() { return new Second; }

TEST(RWFactory, FirstRegistrationWins) {
  // The id 0x7101 keeps MakeFirst and its first name, though "OtherName" is added as a second name
  // for it. "TestClass" goes on leading to 0x7101 after 0x7102 asks for it.
  RWFactoryRegister(&MakeFirst, 0x7101, "TestClass");
  RWFactoryRegister(&MakeSecond, 0x7101, "OtherName");
  RWFactoryRegister(&MakeSecond, 0x7102, "TestClass");

  RWCollectable* a = RWFactoryCreate(0x7101);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ClassId(), 0x7101);
  delete a;
  RWCollectable* b = RWFactoryCreateByStringId("TestClass");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ClassId(), 0x7101);
  delete b;
  EXPECT_EQ(RWClassIdToStringId(0x7101), "TestClass");
  EXPECT_EQ(RWStringIdToClassId("OtherName"), 0x7101);

  // Ids and names are taken out by separate calls.
  RWFactoryUnregister(0x7101);
  RWFactoryUnregister(0x7102);
  RWFactoryUnregisterStringId("TestClass");
  RWFactoryUnregisterStringId("OtherName");
  EXPECT_EQ(RWFactoryCreate(0x7101), nullptr);
}

TEST(RWFactory, EnumeratesTheRegisteredIds) {
  // Also checks on each call that the ids come sorted.
  auto has = [](RWClassID id) {
    const std::vector<RWClassID> ids = RWFactoryClassIds();
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  EXPECT_TRUE(has(RW_COLLECTABLE_ID));
  EXPECT_FALSE(has(0x7103));
  RWFactoryRegister(&MakeFirst, 0x7103, "Enumerated");
  EXPECT_TRUE(has(0x7103));
  RWFactoryUnregister(0x7103);
  RWFactoryUnregisterStringId("Enumerated");
  EXPECT_FALSE(has(0x7103));
}

TEST(RWFactory, UnknownClasses) {
  EXPECT_EQ(RWFactoryCreate(0x7777), nullptr);
  EXPECT_EQ(RWFactoryCreateByStringId("Nobody"), nullptr);
  EXPECT_EQ(RWClassIdToStringId(0x7777), "NoID");
  EXPECT_EQ(RWStringIdToClassId("Nobody"), RW_NO_CLASS);
}

TEST(RWFactory, RootClassIsRegisteredAtLoad) {
  RWCollectable* root = RWFactoryCreate(RW_COLLECTABLE_ID);
  // Nothing here registers the root class.
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->ClassId(), RW_COLLECTABLE_ID);
  delete root;
  EXPECT_EQ(RWClassIdToStringId(RW_COLLECTABLE_ID), "RWCollectable");
}

}  // namespace factory_test
}  // namespace
