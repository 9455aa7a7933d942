/*
 * Checks that modules load only from one configured directory. The fixture points the loader at
 * the directory named by an environment variable, skips when there is none, and puts the old
 * setting back afterwards. Tests then load by plain, upper-case and full Windows names, and try
 * names and a link that lead elsewhere.
 */
#include "platform/win/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/win/codepage.h"
#include "support/tempdir.h"

namespace {
namespace module_test {

// getenv gives null for an unset variable, which must not reach std::string.
std::string ModuleDir() {
  const char* dir = std::getenv("ZK_TEST_MODULES");
  return dir ? dir : "";
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the skip, because TearDown runs for skipped tests too and would otherwise
    // restore an empty path.
    saved_ = zkwin::GetModuleDirectory();
    if (ModuleDir().empty()) GTEST_SKIP() << "ZK_TEST_MODULES not set";
    zkwin::SetModuleDirectory(ModuleDir());
  }
  void TearDown() override { zkwin::SetModuleDirectory(saved_); }
  std::string saved_;
};

TEST_F(ModuleTest, LoadsFromTheModuleDirectoryAndCallsProcedures) {
  HMODULE m = LoadLibraryW(u"zktestmod.so");
  ASSERT_NE(m, nullptr);
  auto sum = reinterpret_cast<void* (*)(void* const*)>(GetProcAddress(m, "ZkTestSum"));
  ASSERT_NE(sum, nullptr);
  // The procedure takes pointer-sized arguments, so the integers travel as pointers.
  void* args[2] = {reinterpret_cast<void*>(intptr_t{40}), reinterpret_cast<void*>(intptr_t{2})};
  EXPECT_EQ(reinterpret_cast<intptr_t>(sum(args)), 42);
  EXPECT_EQ(GetProcAddress(m, "NoSuchProcedure"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(ModuleTest, WindowsNamesFindTheSharedObject) {
  HMODULE m = LoadLibraryW(u"ZKTESTMOD.DLL");
  ASSERT_NE(m, nullptr);
  FreeLibrary(m);
  m = LoadLibraryW(u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\zktestmod.dll");
  ASSERT_NE(m, nullptr);
  FreeLibrary(m);
}

TEST_F(ModuleTest, RefusesNamesOutsideTheDirectory) {
  const char16_t* names[] = {
      u"",
      u"../zktestmod.so",
      u"..\\modules\\..\\..\\zktestmod.so",
      u"/lib/x86_64-linux-gnu/libc.so.6",
      u"libc.so.6",
      u"missing.dll",
  };
  for (const char16_t* name : names) {
    EXPECT_EQ(LoadLibraryW(name), nullptr) << zkwin::Utf16ToUtf8(name);
  }
}

TEST_F(ModuleTest, RefusesASymlinkLeadingOut) {
  zktest::TempDir dir;
  const std::string link = dir.File("escape.so");
  ASSERT_EQ(symlink("/lib/x86_64-linux-gnu/libc.so.6", link.c_str()), 0);
  // The link itself lies in the module directory under a plain name, so only its target can get it
  // refused.
  zkwin::SetModuleDirectory(dir.Path());
  EXPECT_EQ(LoadLibraryW(u"escape.so"), nullptr);
}

TEST(Module, NullArguments) {
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

}  // namespace module_test
}  // namespace
