/*
 * Checks that a library object loads its module on the first call, passes arguments on, and loads
 * from the module directory alone. The fixture points that shared directory at the one named by
 * ZK_TEST_MODULES and puts the old value back afterwards.
 */
#include "persist/dynlib.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/module.h"
#include "support/roundtrip.h"

namespace {
namespace dynlib_test {

class GDynamicLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the assertion, because TearDown also runs when SetUp fails and would otherwise
    // set an empty directory.
    saved_ = zkwin::GetModuleDirectory();
    const char* dir = std::getenv("ZK_TEST_MODULES");
    ASSERT_NE(dir, nullptr);
    zkwin::SetModuleDirectory(dir);
  }
  void TearDown() override { zkwin::SetModuleDirectory(saved_); }
  std::string saved_;
};

TEST_F(GDynamicLibraryTest, LoadsOnFirstCallAndPassesAnArgumentBlock) {
  GDynamicLibrary lib(RWWString(u"zktestmod.dll"));
  EXPECT_FALSE(lib.IsLoaded());
  void* sum = lib.CallProcedure("ZkTestSum", {reinterpret_cast<void*>(intptr_t{40}),
                                              reinterpret_cast<void*>(intptr_t{2})});
  EXPECT_EQ(reinterpret_cast<intptr_t>(sum), 42);
  EXPECT_TRUE(lib.IsLoaded());
  EXPECT_EQ(lib.CallProcedure2("ZkTestPair", 3, 4), 3 * 16 + 4);
  EXPECT_EQ(lib.CallProcedure("Missing", {nullptr}), nullptr);
  EXPECT_EQ(lib.CallProcedure2("Missing", 1, 2), 0);

  GDynamicLibrary copy(lib);
  EXPECT_FALSE(copy.IsLoaded());
  EXPECT_EQ(copy.GetKey(), 0u);
  lib.Unload();
  EXPECT_FALSE(lib.IsLoaded());
}

TEST_F(GDynamicLibraryTest, MissingModuleStaysUnloadedAndIsTriedAgain) {
  GDynamicLibrary lib(RWWString(u"nothere.dll"));
  EXPECT_EQ(lib.CallProcedure("ZkTestSum", {nullptr, nullptr}), nullptr);
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_FALSE(lib.Load());
}

TEST_F(GDynamicLibraryTest, PathsLeavingTheModuleDirectoryAreNotLoaded) {
  GDynamicLibrary up(RWWString(u"..\\zktestmod.so"));
  EXPECT_FALSE(up.Load());
  // A bare name could be found on the system's own search path, so it has to be refused too.
  GDynamicLibrary system(RWWString(u"libc.so.6"));
  EXPECT_FALSE(system.Load());
}

TEST_F(GDynamicLibraryTest, EqualityAndRoundTrip) {
  GDynamicLibrary a(RWWString(u"one.dll")), b(RWWString(u"two.dll"));
  a.SetKey(4);
  b.SetKey(4);
  EXPECT_FALSE(a.IsEqualTo(&b));
  zktest::ExpectRoundTrip(a);
  // The name one.dll adds 7 characters of 2 bytes each: 14.
  EXPECT_EQ(a.ContentsSize() - GDynamicLibrary().ContentsSize(), 14u);
}

}  // namespace dynlib_test
}  // namespace
