/*
 * Drives the driver server through acquiring, looking up and releasing driver objects by handle,
 * then the new handler that frees memory through it. Each test starts with a fresh factory and
 * server and with a critical-error hook that logs into terminations and returns, so that the log
 * can be compared. Much turns on the spare: a released object is parked, handed out again for the
 * same driver, and replaced by a later release. The memory tests add a reserve, which is spent
 * once before the handler gives up.
 */
#include "services/drvrsrvr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "persist/resmap.h"
#include "rw/rwerr.h"
#include "services/newhndlr.h"
#include "services/osfactry.h"
#include "support/osfixture.h"
#include "support/zkrun.h"


namespace {
namespace drvrsrvr_test {

using zktest::TestDriver;
using zktest::TestFactory;
using zktest::TestStore;

// Global because the terminators are plain functions that cannot reach the fixture; SetUp empties
// it, so a test sees only its own errors.
std::vector<std::pair<int32_t, uint16_t>> terminations;
void RecordTermination(int32_t type, uint16_t id, const char*) { terminations.emplace_back(type, id); }

class DriverServerTest : public ::testing::Test {
 protected:
  // The factory is made before the server and deleted after it, so it is there for the server's
  // whole life.
  void SetUp() override {
    zktest::WriteDataFile(store_.File("driver.zkd"));
    factory_ = new TestFactory;
    server_ = new GDriverServer;
    old_ = SetCriticalErrorTerminator(&RecordTermination);
    terminations.clear();
  }
  void TearDown() override {
    SetCriticalErrorTerminator(old_);
    delete server_;
    delete factory_;
  }
  GPrinterIdentity* Identity(const char16_t* printer = TestStore::kPrinter) {
    return new GPrinterIdentity(nullptr, RWWString(printer), 0);
  }

  TestStore store_;
  TestFactory* factory_ = nullptr;
  GDriverServer* server_ = nullptr;
  GCriticalTerminator old_ = nullptr;
};

// Objects held at the same time need an entry and a handle each, even for one printer. The first
// release parks a, the second parks b in its place, so h1 finds nothing.
TEST_F(DriverServerTest, AcquireLoadsTheDataFileAndTwoAcquiresDiffer) {
  int32_t h1 = 0, h2 = 0;
  GDriverServices* a = server_->AcquireUIObject(Identity(), h1);
  GDriverServices* b = server_->AcquireUIObject(Identity(), h2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(h1, h2);
  EXPECT_NE(h1, 0);
  EXPECT_NE(a->GetConfigurationRoot(), nullptr);
  EXPECT_NE(a->GetFormMapping(), nullptr);
  EXPECT_NE(a->GetTrayMapping(), nullptr);
  ASSERT_NE(a->GetMediaTypeMapping(), nullptr);  // made empty when the file has none
  EXPECT_EQ(a->GetMediaTypeMapping()->GetKey(), 194u);
  EXPECT_EQ(server_->GetUIObject(h1), a);
  EXPECT_EQ(server_->EntryCount(1), 2u);
  server_->ReleaseUIObject(h1);
  server_->ReleaseUIObject(h2);
  EXPECT_EQ(server_->Spare(1), b);  // the later release replaced the first spare
  EXPECT_EQ(server_->GetUIObject(h1), nullptr);
}

// The made count tells reuse from creation: it stays at 1 when the spare serves Second and rises
// to 2 for Other, whose driver differs.
TEST_F(DriverServerTest, ParkReuseAndRetarget) {
  zktest::InstallPrinter(u"Second", TestStore::kDriver, store_.File("driver.zkd"));
  zktest::InstallPrinter(u"Other", u"Other Driver", store_.File("driver.zkd"));
  int32_t h1 = 0;
  GDriverServices* first = server_->AcquireUIObject(Identity(), h1);
  ASSERT_NE(first, nullptr);
  server_->ReleaseUIObject(h1);
  EXPECT_EQ(dynamic_cast<TestDriver*>(first)->parks, 1);
  EXPECT_EQ(server_->Spare(1), first);

  // Same driver, other printer: the parked object, re-targeted, same handle.
  int32_t h2 = 0;
  GDriverServices* second = server_->AcquireUIObject(Identity(u"Second"), h2);
  EXPECT_EQ(second, first);
  EXPECT_EQ(h2, h1);
  EXPECT_EQ(second->GetPrinterName().Compare(u"Second"), 0);
  // What was cached may belong to the printer served before.
  EXPECT_EQ(second->AreCachesStale(), 1);
  EXPECT_EQ(server_->Spare(1), nullptr);
  EXPECT_EQ(factory_->made.load(), 1);
  server_->ReleaseUIObject(h2);

  // Another driver: a new object; the parked one stays until the next release.
  int32_t h3 = 0;
  GDriverServices* other = server_->AcquireUIObject(Identity(u"Other"), h3);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(factory_->made.load(), 2);
  EXPECT_EQ(server_->Spare(1), first);
  // Counts first, which is the spare, and other, which is still held; the release parks other and
  // deletes first.
  const int before = TestDriver::live.load();
  server_->ReleaseUIObject(h3);
  EXPECT_EQ(server_->Spare(1), other);
  EXPECT_EQ(TestDriver::live.load(), before - 1);  // the former spare is gone
}

// The log gets {1, 501} twice: for handle 0, which is not given out, and for the second release of
// h, whose object is parked by then. Once shutdown has begun, the same double release is passed
// over.
TEST_F(DriverServerTest, UnknownHandlesEndTheProcessUnlessShuttingDown) {
  server_->ReleaseUIObject(0);
  int32_t h = 0;
  ASSERT_NE(server_->AcquireUIObject(Identity(), h), nullptr);
  server_->ReleaseUIObject(h);
  server_->ReleaseUIObject(h);
  EXPECT_EQ(terminations, (std::vector<std::pair<int32_t, uint16_t>>{{1, 501}, {1, 501}}));
  terminations.clear();
  ASSERT_NE(server_->AcquireUIObject(Identity(), h), nullptr);  // the spare again
  server_->BeginShutdown();
  EXPECT_EQ(server_->Spare(1), nullptr);
  const int before = TestDriver::live.load();
  server_->ReleaseUIObject(h);  // deleted, not parked
  EXPECT_EQ(TestDriver::live.load(), before - 1);
  server_->ReleaseUIObject(h);  // ignored
  EXPECT_TRUE(terminations.empty());
  EXPECT_EQ(server_->Spare(1), nullptr);
}

// The search goes up from the candidate: with 5 and 6 taken it ends at 7. With the highest value
// taken it wraps to 0, skips that because zero stands for no handle, and ends at 1.
TEST_F(DriverServerTest, HandlesSkipTakenValuesAndZero) {
  auto takenFrom = [](std::vector<uint32_t> taken) {
    return [taken](uint32_t h) { return std::find(taken.begin(), taken.end(), h) != taken.end(); };
  };
  EXPECT_EQ(GDriverServer::NextFreeHandle(5, takenFrom({})), 5u);
  EXPECT_EQ(GDriverServer::NextFreeHandle(5, takenFrom({5, 6})), 7u);
  EXPECT_EQ(GDriverServer::NextFreeHandle(0xFFFFFFFFu, takenFrom({0xFFFFFFFFu})), 1u);
  EXPECT_EQ(GDriverServer::NextFreeHandle(0, takenFrom({})), 1u);
  EXPECT_NE(GDriverServer::FirstHandleCandidate(nullptr), 0u);
}

TEST_F(DriverServerTest, DataFilesThatCannotServeAreRefused) {
  // A marker: it must still be 77 after three refusals, so a failed acquisition leaves the
  // caller's handle alone.
  int32_t h = 77;
  // No file.
  zktest::InstallPrinter(u"Missing", u"Missing Driver", store_.File("absent.zkd"));
  EXPECT_EQ(server_->AcquireUIObject(Identity(u"Missing"), h), nullptr);
  // A file of the wrong kinds: refused whole and reported.
  zktest::WriteDataFile(store_.File("wrong.zkd"), true);
  zktest::InstallPrinter(u"Wrong", u"Wrong Driver", store_.File("wrong.zkd"));
  RWClearInputErrors();
  EXPECT_EQ(server_->AcquireUIObject(Identity(u"Wrong"), h), nullptr);
  EXPECT_EQ(RWInputErrorCount(), 1u);
  // A file cut short.
  {
    std::FILE* f = std::fopen(store_.File("driver.zkd").c_str(), "rb");
    // At most 4096 bytes are read and half of them written, so 3000 bytes would give a file of
    // 1500 that ends inside the data.
    std::vector<char> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    f = std::fopen(store_.File("cut.zkd").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size() / 2, f);
    std::fclose(f);
  }
  zktest::InstallPrinter(u"Cut", u"Cut Driver", store_.File("cut.zkd"));
  EXPECT_EQ(server_->AcquireUIObject(Identity(u"Cut"), h), nullptr);
  EXPECT_EQ(h, 77);
  EXPECT_EQ(server_->EntryCount(1), 0u);
  EXPECT_EQ(TestDriver::live.load(), 0);
}

// Each answer has one possible source. First there is no spare and held claims to free memory;
// then h1 is parked and held claims nothing; last there is neither, so the answer is 0.
TEST_F(DriverServerTest, FreeMemoryTakesTheSpareFirst) {
  int32_t h1 = 0, h2 = 0;
  server_->AcquireUIObject(Identity(), h1);
  auto* held = dynamic_cast<TestDriver*>(server_->AcquireUIObject(Identity(), h2));
  held->freesMemory = true;
  EXPECT_EQ(server_->FreeMemory(), 0 + 1);  // asks the registered objects: one frees
  server_->ReleaseUIObject(h1);
  held->freesMemory = false;
  EXPECT_EQ(server_->FreeMemory(), 1);  // the spare
  EXPECT_EQ(server_->Spare(1), nullptr);
  EXPECT_EQ(server_->FreeMemory(), 0);
  server_->ClearTables();
  EXPECT_EQ(server_->EntryCount(1), 0u);
}

// Looking a handle up while it is held shows that no other thread was given the same one in the
// 320 rounds. Each release replaces the spare before it, so one object is left alive.
TEST_F(DriverServerTest, EightThreadsAcquireAndReleaseThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        int32_t h = 0;
        GDriverServices* object = server_->AcquireUIObject(Identity(), h);
        if (!object || server_->GetUIObject(h) != object) ++failures;
        server_->ReleaseUIObject(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(terminations.empty());
  EXPECT_EQ(server_->EntryCount(1), 0u);
  EXPECT_EQ(TestDriver::live.load(), 1);  // the spare
}

// ------------------------------------------------------------ memory handler

std::atomic<bool> failReserve{false};
// Uses malloc until failReserve is set, so a test chooses when taking a reserve fails.
void* FailingAllocate(size_t size) { return failReserve.load() ? nullptr : std::malloc(size); }

class MemoryHandlerTest : public DriverServerTest {
 protected:
  // The allocator is set before the install, which takes the first reserve through it, and before_
  // is read while the former handler is still in place.
  void SetUp() override {
    DriverServerTest::SetUp();
    zknewhandler::SetReserveAllocator(&FailingAllocate, nullptr);
    failReserve = false;
    before_ = std::get_new_handler();
    InstallNewHandler(1024);
  }
  // The reserve is dropped while the allocator it came from is still set.
  void TearDown() override {
    RemoveNewHandler();
    zknewhandler::SetReserveAllocator(nullptr, nullptr);
    DriverServerTest::TearDown();
  }
  std::new_handler before_ = nullptr;
};

TEST_F(MemoryHandlerTest, FreesTheSpareThenGivesUpOnceTheReserveIsSpent) {
  EXPECT_NE(std::get_new_handler(), before_);
  EXPECT_TRUE(zknewhandler::HasReserve());
  int32_t h = 0;
  server_->AcquireUIObject(Identity(), h);
  server_->ReleaseUIObject(h);
  ASSERT_NE(server_->Spare(1), nullptr);
  // The reserve goes back and the spare is freed: the allocation retries.
  EXPECT_EQ(NewHandlerCallback(), 1);
  EXPECT_EQ(server_->Spare(1), nullptr);
  EXPECT_FALSE(zknewhandler::HasReserve());
  EXPECT_TRUE(terminations.empty());
  // The reserve is spent: error 101, and the allocation fails.
  EXPECT_EQ(NewHandlerCallback(), 0);
  EXPECT_EQ(terminations, (std::vector<std::pair<int32_t, uint16_t>>{{2, 101}}));
  EXPECT_TRUE(server_->IsShuttingDown());
  // The next install takes a reserve again.
  InstallNewHandler(0);
  EXPECT_TRUE(zknewhandler::HasReserve());
}

// The second install gives up the reserve that SetUp took and gets no new one, so the very first
// callback already answers 0.
TEST_F(MemoryHandlerTest, NoReserveToBeginWithIsError101) {
  failReserve = true;
  InstallNewHandler(0);  // the new reserve cannot be taken
  EXPECT_FALSE(zknewhandler::HasReserve());
  EXPECT_EQ(NewHandlerCallback(), 0);
  EXPECT_EQ(terminations, (std::vector<std::pair<int32_t, uint16_t>>{{2, 101}}));
}

// A size of 0 keeps the present 1024; 4096 replaces it.
TEST_F(MemoryHandlerTest, InstallKeepsOrChangesTheSizeAndRemoveRestores) {
  InstallNewHandler(0);
  EXPECT_EQ(zknewhandler::ReserveSize(), 1024);
  InstallNewHandler(4096);
  EXPECT_EQ(zknewhandler::ReserveSize(), 4096);
  RemoveNewHandler();
  EXPECT_EQ(std::get_new_handler(), before_);
  EXPECT_FALSE(zknewhandler::HasReserve());
  InstallNewHandler(1024);  // for TearDown
}

// An allocation that fails inside the server's locked section (here: the
// parked object's identity query) must not wait for its own lock.
class StarvedDriver : public TestDriver {
 public:
  using TestDriver::TestDriver;
  GPrinterIdentity* GetIdentity() override {
    NewHandlerCallback();
    return TestDriver::GetIdentity();
  }
};

// Makes driver objects of one kind for a fresh server.
template <class Driver>
class FactoryOf : public TestFactory {
 public:
  GDriverServices* CreateUIObject(GPrinterIdentity* identity) override { return new Driver(*identity); }
};

// TearDown deletes whatever the members point to, so the pair from SetUp is deleted here and
// replaced. One object is parked first, because the identity query comes from an acquisition that
// finds a spare.
TEST_F(MemoryHandlerTest, FailureUnderATableLockDoesNotDeadlock) {
  delete server_;
  delete factory_;
  factory_ = new FactoryOf<StarvedDriver>;
  server_ = new GDriverServer;
  InstallNewHandler(1024);
  int32_t h = 0;
  server_->AcquireUIObject(Identity(), h);
  server_->ReleaseUIObject(h);
  auto done = std::async(std::launch::async, [&] {
    int32_t again = 0;
    server_->AcquireUIObject(Identity(), again);
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(terminations, (std::vector<std::pair<int32_t, uint16_t>>{{2, 101}}));
}

#if !defined(ZK_TEST_ASAN)
// A std::bad_alloc thrown out of a new handler ends the retry loop of operator new, and the
// nothrow form turns it into a null pointer.
[[noreturn]] void ThrowingTermination(int32_t type, uint16_t id, const char*) {
  terminations.emplace_back(type, id);
  throw std::bad_alloc();
}

// A driver object that always says it freed memory (a job context does)
// must not keep an allocation that cannot succeed going round for ever.
class ClaimingDriver : public TestDriver {
 public:
  using TestDriver::TestDriver;
  int32_t FreeMemory() override { return 1; }
};

// The held object answers 1 whenever it is asked, so the reserve has to set the limit: the first
// pass spends it and retries, the next logs 101 and makes the allocation fail, although
// RecordTermination returns.
TEST_F(MemoryHandlerTest, AnAllocationThatCannotSucceedFailsOnceTheReserveIsSpent) {
  delete server_;
  delete factory_;
  factory_ = new FactoryOf<ClaimingDriver>;
  server_ = new GDriverServer;
  InstallNewHandler(1024);
  int32_t h = 0;
  server_->AcquireUIObject(Identity(), h);  // held: it stays in the table
  // Shared with a detached thread, so the test can fail and return after 20 seconds while the
  // thread still has a live promise to answer.
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answered->get_future();
  std::thread([answered] {
    // The volatile hides the size from the compiler, which could otherwise drop the allocation
    // together with its delete.
    volatile size_t huge = size_t{1} << 60;
    char* p = new (std::nothrow) char[huge];
    answered->set_value(p == nullptr);
    delete[] p;
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the handler sends the allocation round for ever";
  EXPECT_TRUE(result.get());
  EXPECT_EQ(terminations, (std::vector<std::pair<int32_t, uint16_t>>{{2, 101}}));
  server_->ReleaseUIObject(h);
}

// Uses the real operator new instead of calling NewHandlerCallback, so it shows that the runtime
// reaches the installed handler.
TEST_F(MemoryHandlerTest, IsTheNewHandlerOfTheRuntime) {
  int32_t h = 0;
  server_->AcquireUIObject(Identity(), h);
  server_->ReleaseUIObject(h);
  SetCriticalErrorTerminator(&ThrowingTermination);
  // Too much for any machine: the spare goes, then error 101.
  volatile size_t huge = size_t{1} << 60;
  char* p = new (std::nothrow) char[huge];
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(server_->Spare(1), nullptr);
  EXPECT_EQ(terminations, (std::vector<std::pair<int32_t, uint16_t>>{{2, 101}}));
}
#endif

}  // namespace drvrsrvr_test
}  // namespace

#undef ZK_TEST_ASAN
