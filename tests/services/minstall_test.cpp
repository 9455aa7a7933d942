/*
 * Checks when a mini installer is started and stopped for a printer, with a test module that
 * records its calls in a control block. GMiniInstaller decides in its constructor from the
 * printer's update request and stops the module in its destructor, so the tests put it in an inner
 * scope to see both sides. The last test replaces the start and the busy flag with recording
 * versions to follow the decision by itself. The fixture's own load of the module also serves to
 * find loads that were never given back.
 */
#include "services/minstall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../modules/zkminstctl.h"
#include "platform/spooler/winspool.h"
#include "platform/win/module.h"
#include "support/osfixture.h"
#include "support/testmodules.h"

namespace {
namespace minstall_test {

using zktest::TestFactory;
using zktest::TestStore;

// A store with the test printer, services whose module directory holds the
// test mini installer, and that installer kept loaded by the test itself.
class MiniInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = new TestFactory;
    control_ = zktest::LoadControlBlock<ZkMiniInstallerControl>(u"zkminst.dll", "ZkMiniInstaller", module_);
    ASSERT_NE(control_, nullptr);
    *control_ = ZkMiniInstallerControl{};
    ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &printer_, nullptr));
  }
  // Runs before the members are destroyed, so the store and the module directory still exist while
  // the handle, the module and the factory are released.
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    if (module_) FreeLibrary(module_);
    delete factory_;
  }

  void Request(DWORD value) {
    ASSERT_EQ(SetPrinterDataW(printer_, u"ZkrdbUpdateRequest", REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_SUCCESS);
  }
  // The test's own load is the only one left: the installer took its own
  // and gave it back exactly once.
  void ExpectOnlyOurLoad() {
    // A release too many fails this check, and a load that was kept fails the one after
    // FreeLibrary. The control block goes with the module, so this has to be a test's last step.
    ASSERT_TRUE(zkwin::IsLoadedModule(module_));
    EXPECT_TRUE(FreeLibrary(module_));
    EXPECT_FALSE(zkwin::IsLoadedModule(module_));
    // Keeps TearDown from freeing the module a second time.
    module_ = nullptr;
  }

  zktest::TestModuleDirectory directory_;  // before the services, which keep it
  TestStore store_;
  TestFactory* factory_ = nullptr;
  HMODULE module_ = nullptr;
  ZkMiniInstallerControl* control_ = nullptr;
  HANDLE printer_ = nullptr;
};

TEST_F(MiniInstaller, StartsWhenTheDataAsksForAnUpdateOrSaysNothing) {
  // A missing value, 1 and -1 start the installer, while 0 and 2 do not. The -1 is stored as
  // 0xFFFFFFFF because the data is an unsigned DWORD.
  const struct {
    const char* what;
    bool stored;
    DWORD value;
    bool starts;
  } rows[] = {
      {"no value", false, 0, true}, {"1", true, 1, true},  {"-1", true, 0xFFFFFFFF, true},
      {"0", true, 0, false},        {"2", true, 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    *control_ = ZkMiniInstallerControl{};
    if (row.stored) {
      Request(row.value);
    } else {
      // The result is ignored, since there may be no value to delete.
      DeletePrinterDataW(printer_, u"ZkrdbUpdateRequest");
    }
    {
      GMiniInstaller installer(RWWString(TestStore::kPrinter), printer_);
      EXPECT_EQ(installer.IsLoaded(), row.starts ? 1 : 0);
      EXPECT_EQ(control_->initCalls, row.starts ? 1 : 0);
      EXPECT_EQ(control_->killCalls, 0);
    }
    // The installer has left its scope here, and the stop call must come only if the start took
    // place.
    EXPECT_EQ(control_->killCalls, row.starts ? 1 : 0);
  }
}

TEST_F(MiniInstaller, PassesTheHandleOrElseTheName) {
  Request(1);
  {
    GMiniInstaller installer(RWWString(TestStore::kPrinter), printer_);
    EXPECT_EQ(control_->printer, printer_);
    EXPECT_FALSE(control_->named);
    EXPECT_EQ(control_->flag, 1u);
    // Cleared so that the check after the scope sees what the stop call wrote and not what the
    // start left.
    control_->printer = nullptr;
  }
  EXPECT_EQ(control_->printer, printer_);  // the kill had the same arguments
  {
    GMiniInstaller installer(RWWString(TestStore::kPrinter), nullptr);
    EXPECT_EQ(control_->printer, nullptr);
    EXPECT_TRUE(control_->named);
    EXPECT_EQ(std::u16string(control_->name), TestStore::kPrinter);
    EXPECT_EQ(control_->flag, 1u);
  }
  EXPECT_EQ(control_->initCalls, 2);
  EXPECT_EQ(control_->killCalls, 2);
  ExpectOnlyOurLoad();
}

TEST_F(MiniInstaller, ANameThatIsNotOnePrintersStartsNothing) {
  // A missing value would start the installer for a valid name, and the handle passed below is
  // valid too, so the refusals come from the name alone.
  DeletePrinterDataW(printer_, u"ZkrdbUpdateRequest");
  for (const char16_t* name : {u"No Such Printer", u"", u"Test Printer\\PrinterDriverData",
                               u"Test Printer/PrinterDriverData"}) {
    SCOPED_TRACE(RWWString(name).ToUtf8());
    GMiniInstaller installer{RWWString(name), printer_};
    EXPECT_EQ(installer.IsLoaded(), 0);
  }
  EXPECT_EQ(control_->initCalls, 0);
}

TEST_F(MiniInstaller, ARefusedStartReleasesTheModuleOnce) {
  Request(1);
  for (int32_t answer : {2, -1}) {
    control_->initAnswer = answer;
    GMiniInstaller installer(RWWString(TestStore::kPrinter), printer_);
    EXPECT_EQ(installer.IsLoaded(), 0);
  }
  // Both starts were attempted, but a module that refused gets no stop call. It is just released.
  EXPECT_EQ(control_->initCalls, 2);
  EXPECT_EQ(control_->killCalls, 0);
  ExpectOnlyOurLoad();
}

// A loader over any module path that records what the decision did.
class RecordingLoader : public GUpdateRequestLoader {
 public:
  RecordingLoader(const char16_t* path, int32_t answer, int32_t busy = 0)
      : GUpdateRequestLoader(RWWString(TestStore::kPrinter), 0), answer_(answer), busy_(busy) {
    SetModulePath(RWWString(path));
  }
  // Answers the row's fixed value and not what SetBusy was last told, so the flag set by a first
  // CheckAndStart can't hold off the second.
  int32_t IsBusy() override { return busy_; }
  int32_t SetBusy(int32_t flag) override {
    busyCalls.push_back(flag);
    return 1;
  }
  int32_t Start() override {
    ++starts;
    return answer_;
  }
  int32_t Stop() override { return 0; }

  std::vector<int32_t> busyCalls;
  int starts = 0;

 private:
  int32_t answer_;
  int32_t busy_;
};

TEST_F(MiniInstaller, TheDecisionMarksItselfBusyOnlyWhileItRuns) {
  Request(1);
  // Answers 0 and 1 count as started and leave the flag at 1. Answer 3, a missing module or an
  // empty path sets it back to 0, and a loader that is already busy touches neither the flag nor
  // the module.
  const struct {
    const char16_t* path;
    int32_t answer;
    int32_t busy;
    int32_t loaded;
    std::vector<int32_t> busyCalls;
    int starts;
  } rows[] = {
      {u"zkminst.dll", 0, 0, 1, {1}, 1},   {u"zkminst.dll", 1, 0, 1, {1}, 1},
      {u"zkminst.dll", 3, 0, 0, {1, 0}, 1}, {u"nothere.dll", 0, 0, 0, {1, 0}, 0},
      {u"", 0, 0, 0, {1, 0}, 0},            {u"zkminst.dll", 0, 1, 0, {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(RWWString(row.path).ToUtf8() + " answering " + std::to_string(row.answer));
    RecordingLoader loader(row.path, row.answer, row.busy);
    loader.CheckAndStart();
    EXPECT_EQ(loader.IsLoaded(), row.loaded);
    EXPECT_EQ(loader.busyCalls, row.busyCalls);
    EXPECT_EQ(loader.starts, row.starts);
    // A loaded module is not loaded a second time.
    loader.CheckAndStart();
    // A loaded row stays at 1 start. The row answering 3 tries again and reaches 1 + 1 = 2, and
    // rows that never got as far as starting stay at 0.
    EXPECT_EQ(loader.starts, row.starts + (row.loaded ? 0 : row.starts));
    loader.Unload();
    EXPECT_EQ(loader.IsLoaded(), 0);
  }
  ExpectOnlyOurLoad();
}

}  // namespace minstall_test
}  // namespace
