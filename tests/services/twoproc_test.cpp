// Two processes on one printer store: one rewrites a chunked object in a
// loop while the other restores it; every restore gives a whole object.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/spooler/store.h"
#include "services/pmldesc.h"
#include "support/osfixture.h"

namespace {
namespace twoproc_test {

using zktest::TestDriver;
using zktest::TestFactory;

// Two objects of the same size (three chunks), all 'a' or all 'b': a mix
// of their chunks shows both letters.
GPMLDescriptor Version(char16_t letter) {
  const std::u16string name(300, letter);
  return GPMLDescriptor(RWWString(name.c_str()), letter);
}

TEST(TwoProcesses, ReaderSeesWholeOldOrWholeNewObjects) {
  zktest::TempDir dir;
  const std::string store = dir.Path() + "/store";
  // Set up on another thread: the connection it opens goes with it, so
  // the process forks with none open.
  std::thread([&] {
    zkspool::SetStoreDirectory(store);
    zktest::TestStore::AddDriver(zktest::TestStore::kDriver, dir.File("driver.zkd"));
    zktest::TestStore::AddPrinter(zktest::TestStore::kPrinter, zktest::TestStore::kDriver, u"FILE:");
    TestFactory factory;
    TestDriver driver(zktest::TestStore::kPrinter);
    const GPMLDescriptor first = Version(u'a');
    ASSERT_EQ(factory.SaveObject(&driver, RWWString(u"Shared"), &first), 1);
  }).join();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TestFactory factory;
    TestDriver driver(zktest::TestStore::kPrinter);
    const GPMLDescriptor versions[2] = {Version(u'a'), Version(u'b')};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int failures = 0;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      if (factory.SaveObject(&driver, RWWString(u"Shared"), &versions[i & 1]) != 1) ++failures;
    }
    _exit(failures ? 1 : 0);
  }

  TestFactory factory;
  TestDriver driver(zktest::TestStore::kPrinter);
  int seen[2] = {0, 0}, torn = 0, missing = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1800);
  while (std::chrono::steady_clock::now() < end) {
    MPersistentObject* object = factory.RestoreObject(&driver, RWWString(u"Shared"), 0);
    auto* d = dynamic_cast<GPMLDescriptor*>(object);
    if (!d) {
      ++missing;
    } else {
      const std::u16string name(d->GetName().View());
      if (name == std::u16string(300, u'a') && d->GetId() == u'a') {
        ++seen[0];
      } else if (name == std::u16string(300, u'b') && d->GetId() == u'b') {
        ++seen[1];
      } else {
        ++torn;
      }
    }
    delete object;
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(missing, 0);
  EXPECT_GT(seen[0] + seen[1], 10);
  zkspool::SetStoreDirectory("");
}

}  // namespace twoproc_test
}  // namespace
