/*
 * Runs print jobs through GJobHookLibrary against two test modules and reads the calls they
 * received from their control blocks. BeginJob loads the module and keeps the token it answers,
 * EndPage and EndJob pass that token back, and EndJob unloads the module and returns the token to
 * 0. One module offers an extended begin entry and the other just the older one, which decides how
 * much of the job's description arrives.
 */
#include "services/jobhook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../modules/zkjhookctl.h"
#include "platform/win/module.h"
#include "support/testmodules.h"

namespace {
namespace jobhook_test {

// Keeps both test hooks loaded for the whole test, so that their control
// blocks outlive the library's own loads and unloads.
class JobHook : public ::testing::Test {
 protected:
  void SetUp() override {
    hook_ = zktest::LoadControlBlock<ZkJobHookControl>(u"zkjhook32.dll", "ZkJobHook", full_);
    basicHook_ = zktest::LoadControlBlock<ZkJobHookControl>(u"zkjhookbasic.dll", "ZkJobHook", basic_);
    ASSERT_NE(hook_, nullptr);
    ASSERT_NE(basicHook_, nullptr);
    *hook_ = ZkJobHookControl{};
    *basicHook_ = ZkJobHookControl{};
    // Different tokens show which of the two modules answered a job.
    hook_->token = 77;
    basicHook_->token = 78;
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when either handle may still be null.
    if (full_) FreeLibrary(full_);
    if (basic_) FreeLibrary(basic_);
  }

  zktest::TestModuleDirectory directory_;
  HMODULE full_ = nullptr;
  HMODULE basic_ = nullptr;
  ZkJobHookControl* hook_ = nullptr;
  ZkJobHookControl* basicHook_ = nullptr;
  // Just the address matters: it serves as the job record and is compared on arrival.
  int record_ = 0;
};

TEST_F(JobHook, AJobRunsThroughTheFullModule) {
  GJobHookLibrary library;
  ASSERT_EQ(library.BeginJob(u"Application", u"Report", u"Printer A", u"LPT1:", u"job.prn", &record_), 1);
  EXPECT_EQ(hook_->beginExCalls, 1);
  EXPECT_EQ(hook_->beginCalls, 0);
  EXPECT_EQ(std::u16string(hook_->texts[0]), u"Application");
  EXPECT_EQ(std::u16string(hook_->texts[1]), u"Report");
  EXPECT_EQ(std::u16string(hook_->texts[2]), u"Printer A");
  EXPECT_EQ(std::u16string(hook_->outputs[0]), u"LPT1:");
  EXPECT_EQ(std::u16string(hook_->outputs[1]), u"job.prn");
  EXPECT_EQ(hook_->record, &record_);
  EXPECT_EQ(library.GetToken(), 77u);

  // Fills the block with a pattern first, so the zeros expected below must have been written by
  // the page call. The record is 16 bytes long with 16 in its first byte.
  std::fill(std::begin(hook_->pageRecord), std::end(hook_->pageRecord), uint8_t{0xAA});
  EXPECT_EQ(library.EndPage(), 1);
  EXPECT_EQ(library.EndPage(), 1);
  EXPECT_EQ(hook_->endPageCalls, 2);
  EXPECT_EQ(hook_->pageToken, 77u);
  std::vector<uint8_t> page(16, 0);
  page[0] = 16;
  EXPECT_EQ(std::vector<uint8_t>(hook_->pageRecord, hook_->pageRecord + 16), page);

  EXPECT_EQ(library.EndJob(1), 1);
  EXPECT_EQ(hook_->endToken, 77u);
  EXPECT_EQ(hook_->endSuccess, 1u);
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.GetToken(), 0u);
  // The job is closed: nothing more reaches the module.
  EXPECT_EQ(library.EndPage(), 0);
  EXPECT_EQ(library.EndJob(1), 0);
  EXPECT_EQ(hook_->endJobCalls, 1);
}

TEST_F(JobHook, OnlyStatusOneEndsAJobAsDone) {
  for (int32_t status : {0, 1, 2, -1}) {
    SCOPED_TRACE(status);
    GJobHookLibrary library;
    ASSERT_EQ(library.BeginJob(u"a", u"b", u"c", nullptr, nullptr, &record_), 1);
    // EndJob succeeds whatever the status. The status affects just the success flag the module
    // sees, so 2 and -1 count as not done although they aren't zero.
    EXPECT_EQ(library.EndJob(status), 1);
    EXPECT_EQ(hook_->endSuccess, status == 1 ? 1u : 0u);
  }
}

TEST_F(JobHook, AnOlderModuleGetsTheSecondTextThroughItsBeginEntry) {
  GJobHookLibrary library(RWWString(u"zkjhookbasic.dll"));
  ASSERT_EQ(library.BeginJob(u"Application", u"Report", u"Printer A", u"COM2:", u"COM2:", &record_), 1);
  EXPECT_EQ(basicHook_->beginCalls, 1);
  EXPECT_EQ(std::u16string(basicHook_->texts[1]), u"Report");
  // The older entry has no place for the first text, so its slot stays empty.
  EXPECT_EQ(std::u16string(basicHook_->texts[0]), u"");
  EXPECT_EQ(std::u16string(basicHook_->outputs[0]), u"COM2:");
  EXPECT_EQ(std::u16string(basicHook_->outputs[1]), u"COM2:");
  EXPECT_EQ(basicHook_->record, &record_);
  EXPECT_EQ(library.GetToken(), 78u);
  EXPECT_EQ(library.EndJob(0), 1);
  EXPECT_EQ(basicHook_->endToken, 78u);
}

TEST_F(JobHook, ARefusedJobLeavesTheModuleUnloaded) {
  {
    SCOPED_TRACE("no job record");
    GJobHookLibrary library;
    EXPECT_EQ(library.BeginJob(u"a", u"b", u"c", nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(library.IsLoaded());
    // Without a job record neither begin entry is called.
    EXPECT_EQ(hook_->beginExCalls + hook_->beginCalls, 0);
    EXPECT_EQ(library.EndPage(), 0);
  }
  {
    SCOPED_TRACE("the module answers token 0");
    hook_->token = 0;
    GJobHookLibrary library;
    EXPECT_EQ(library.BeginJob(u"a", u"b", u"c", nullptr, nullptr, &record_), 0);
    // Here the module was asked and refused, since token 0 means no job. There is then nothing to
    // end, so EndJob must not reach it.
    EXPECT_EQ(hook_->beginExCalls, 1);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.EndJob(1), 0);
    EXPECT_EQ(hook_->endJobCalls, 0);
  }
}

TEST_F(JobHook, LoadsOnlyAWholeHookFromTheModuleDirectory) {
  // The older module loads too, so the extended entry is optional, while names that carry a path
  // are refused even if they end in a hook's name.
  const struct {
    const char16_t* name;
    int32_t loads;
  } rows[] = {
      {u"zkjhook32.dll", 1},          {u"zkjhookbasic.dll", 1},
      {u"zktestmod.dll", 0},          // no hook entries
      {u"nothere.dll", 0},            {u"..\\zkjhook32.dll", 0},
      {u"/usr/lib/zkjhook32.so", 0},  {u"", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(RWWString(row.name).ToUtf8());
    GJobHookLibrary library{RWWString(row.name)};
    EXPECT_EQ(library.Load(), row.loads);
    EXPECT_EQ(library.IsLoaded(), row.loads == 1);
    // After a failed Load this tries once more and must fail the same way.
    EXPECT_EQ(library.BeginJob(u"a", u"b", u"c", nullptr, nullptr, &record_), row.loads);
  }
}

TEST_F(JobHook, AssignmentUnloadsAndTakesTheName) {
  GJobHookLibrary full;
  GJobHookLibrary basic(RWWString(u"zkjhookbasic.dll"));
  GJobHookLibrary copy(basic);
  // A library built without a name uses the full module's name.
  EXPECT_EQ(full.IsSameName(GJobHookLibrary()), 1);
  EXPECT_EQ(full.IsSameName(basic), 0);
  EXPECT_EQ(copy.IsSameName(basic), 1);
  // A name that is merely the beginning of the other doesn't count as the same.
  EXPECT_EQ(GJobHookLibrary(RWWString(u"zkjhook32.dl")).IsSameName(full), 0);

  ASSERT_EQ(full.Load(), 1);
  // The assignment copies the name but not the loaded state, so BeginJob below has to load the
  // newly named module itself.
  full = basic;
  EXPECT_FALSE(full.IsLoaded());
  EXPECT_EQ(full.IsSameName(basic), 1);
  ASSERT_EQ(full.BeginJob(u"a", u"b", u"c", nullptr, nullptr, &record_), 1);
  EXPECT_EQ(basicHook_->beginCalls, 1);
  EXPECT_EQ(hook_->beginExCalls, 0);
}

}  // namespace jobhook_test
}  // namespace
