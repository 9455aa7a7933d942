// The rendering library's output channels: the spooler channel against the
// printer store's job sink, the file channel against a real file, and the
// provider that chooses between them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "platform/spooler/winspool.h"
#include "support/fsizelimit.h"
#include "support/roundtrip.h"
#include "support/rowsites.h"
#include "support/teststore.h"
#include "winnt/spoolprv.h"

namespace {
namespace spoolprv_test {

using zktest::TestStore;

// A file that can't be opened reads as an empty string, the same as an empty file, so a comparison
// with "" doesn't prove that the file exists. Binary mode keeps the bytes as they were written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sends the characters without a terminating zero and passes on the channel's own result code. The
// count comes back through written, which the tests check apart from the code, since 0 can come
// with nothing written.
uint16_t WriteText(GOutputChannel& channel, const std::string& text, uint32_t& written) {
  return channel.Write(text.data(), static_cast<uint32_t>(text.size()), written);
}

class SpoolerChannelTest : public ::testing::Test {
 protected:
  // The name is copied because OpenPrinterW takes a pointer to writable characters. A failed
  // assertion here keeps the test body from running with a null handle.
  void SetUp() override {
    std::u16string name = TestStore::kPrinter;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
  }
  // Runs before the fixture's members are destroyed, so the handle is closed while store_ still
  // exists.
  void TearDown() override { ClosePrinter(printer_); }

  // Starts a job on the fixture's printer and returns its number, or 0 on failure, which is why
  // callers compare it with 0 before going on. The channel doesn't start the job itself: the tests
  // open and end it around the channel's life.
  DWORD StartJob() {
    std::u16string doc = u"Channel";
    DOC_INFO_1W info{doc.data(), nullptr, nullptr};
    return StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
  }

  TestStore store_;
  HANDLE printer_ = nullptr;
};

TEST_F(SpoolerChannelTest, PagesAndBytesReachTheJob) {
  const DWORD job = StartJob();
  ASSERT_NE(job, 0u);
  GSpoolerChannel channel(printer_, RWWString(u"FILE:"));
  ASSERT_EQ(channel.Open(RWWString(u"Channel")), 0);
  EXPECT_EQ(channel.GetState(), GOutputChannel::kStarted);
  uint32_t written = 0;
  ASSERT_EQ(WriteText(channel, "first", written), 0);
  EXPECT_EQ(written, 5u);
  ASSERT_EQ(channel.EndPage(), 0);
  EXPECT_EQ(channel.GetState(), GOutputChannel::kOpen);
  // EndPage has counted the first page. The second write begins another, which only End finishes,
  // so the count is 2 further down.
  EXPECT_EQ(zkspool::JobPageCount(job), 1u);
  // The next write starts the channel again.
  ASSERT_EQ(WriteText(channel, "second", written), 0);
  EXPECT_EQ(channel.GetState(), GOutputChannel::kStarted);
  // End ends the spooler's page before closing.
  ASSERT_EQ(channel.End(), 0);
  EXPECT_EQ(channel.GetState(), GOutputChannel::kClosed);
  EXPECT_EQ(zkspool::JobPageCount(job), 2u);
  // The count runs on across pages: 5 bytes of "first" and 6 of "second" make 11. Page ends add
  // nothing to it.
  EXPECT_EQ(channel.GetByteCount(), 11u);
  ASSERT_TRUE(EndDocPrinter(printer_));
  EXPECT_EQ(ReadFile(zkspool::JobFilePath(job)), "firstsecond");
}

TEST_F(SpoolerChannelTest, RefusalsGiveTheirCodes) {
  // Starts at a value other than 0, so that the zero checked after the refused write shows that
  // the channel sets the count even when it fails.
  uint32_t written = 7;
  // No printer handle: nothing can start or be written.
  GSpoolerChannel none(nullptr, RWWString(u"FILE:"));
  EXPECT_EQ(none.Start(), 1);
  EXPECT_EQ(WriteText(none, "x", written), 1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(none.EndPage(), 1);

  // A channel that was never opened writes nothing and answers 0.
  const DWORD job = StartJob();
  // A job is open at this point, so the lost bytes can be put down to the missing Open call and
  // not to a missing job.
  ASSERT_NE(job, 0u);
  GSpoolerChannel closed(printer_, RWWString(u"FILE:"));
  EXPECT_EQ(WriteText(closed, "lost", written), 0);
  EXPECT_EQ(written, 0u);

  // The spooler refuses bytes outside a job: code 5.
  ASSERT_TRUE(EndDocPrinter(printer_));
  EXPECT_EQ(ReadFile(zkspool::JobFilePath(job)), "");
  GSpoolerChannel noJob(printer_, RWWString(u"FILE:"));
  // Open succeeds although no job is running. The refusal shows up only when bytes are sent, and
  // written goes back to 0 with it.
  ASSERT_EQ(noJob.Open(RWWString()), 0);
  EXPECT_EQ(WriteText(noJob, "refused", written), GSpoolerChannel::kWriteFailed);
  EXPECT_EQ(written, 0u);
  // And its page ends.
  EXPECT_EQ(noJob.EndPage(), 1);
}

TEST_F(SpoolerChannelTest, ShortWriteReportsWhatWasWritten) {
  const DWORD job = StartJob();
  ASSERT_NE(job, 0u);
  GSpoolerChannel channel(printer_, RWWString(u"FILE:"));
  ASSERT_EQ(channel.Open(RWWString()), 0);
  // Four times the limit of 50000 set below, so the write has to stop part of the way: some bytes
  // are taken, but not all 200000.
  const std::string big(200000, 'x');
  uint32_t written = 0;
  {
    // The inner block keeps the limit to this one write, so that the checks and the abort of the
    // job run without it.
    zktest::FileSizeLimit full(50000);
    ASSERT_TRUE(full.Ok());
    EXPECT_EQ(WriteText(channel, big, written), GSpoolerChannel::kWriteFailed);
  }
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  AbortPrinter(printer_);
}

TEST_F(SpoolerChannelTest, AbortEndsThePageAndFinishes) {
  const DWORD job = StartJob();
  ASSERT_NE(job, 0u);
  GSpoolerChannel channel(printer_, RWWString(u"FILE:"));
  ASSERT_EQ(channel.Open(RWWString()), 0);
  uint32_t written = 0;
  ASSERT_EQ(WriteText(channel, "page", written), 0);
  EXPECT_EQ(channel.Abort(), 0);
  EXPECT_EQ(channel.GetState(), GOutputChannel::kFinished);
  EXPECT_FALSE(channel.IsUsable());
  // The write had started a page, and Abort ends it at the spooler, so the job counts one page
  // although EndPage was never called.
  EXPECT_EQ(zkspool::JobPageCount(job), 1u);
  // After an abort this channel answers 0 and drops the bytes, so a caller can tell only from
  // written that nothing went out. The file channel answers 1 in the same place.
  EXPECT_EQ(WriteText(channel, "more", written), 0);
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(EndDocPrinter(printer_));
  EXPECT_EQ(ReadFile(zkspool::JobFilePath(job)), "page");
}

class FileChannelTest : public ::testing::Test {
 protected:
  // Turns a file name within the store into the wide name that the channel's constructor takes.
  RWWString Name(const std::string& file) const {
    return RWWString::FromMultibyte(store_.File(file).c_str());
  }
  TestStore store_;
};

TEST_F(FileChannelTest, ByteCountIsTheFileSize) {
  const std::string path = store_.File("out.prn");
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // channel opens. Its 24 bytes are more than the 12 written later, so a file that wasn't
  // truncated would show a leftover tail.
  std::ofstream(path) << "old content that must go";
  GFileChannel channel(Name("out.prn"));
  ASSERT_EQ(channel.Open(RWWString()), 0);
  EXPECT_EQ(channel.GetState(), GOutputChannel::kOpen);
  uint32_t written = 0;
  ASSERT_EQ(WriteText(channel, "page one", written), 0);
  EXPECT_EQ(written, 8u);
  ASSERT_EQ(channel.EndPage(), 0);
  ASSERT_EQ(WriteText(channel, "|two", written), 0);
  ASSERT_EQ(channel.End(), 0);
  EXPECT_EQ(channel.GetState(), GOutputChannel::kClosed);
  const std::string content = ReadFile(path);
  EXPECT_EQ(content, "page one|two");
  // 8 bytes and 4 bytes make 12. EndPage puts nothing into the file between them.
  EXPECT_EQ(channel.GetByteCount(), content.size());
}

TEST_F(FileChannelTest, MissingDirectoryAndAbort) {
  GFileChannel missing(Name("no/such/dir/out.prn"));
  EXPECT_EQ(missing.Open(RWWString()), 1);
  EXPECT_FALSE(missing.IsUsable());
  // Set to 3 so that the later 0 must come from the failed write.
  uint32_t written = 3;
  EXPECT_EQ(WriteText(missing, "x", written), 1);
  EXPECT_EQ(written, 0u);

  GFileChannel aborted(Name("aborted.prn"));
  ASSERT_EQ(aborted.Open(RWWString()), 0);
  ASSERT_EQ(WriteText(aborted, "kept", written), 0);
  EXPECT_EQ(aborted.Abort(), 0);
  EXPECT_EQ(aborted.GetState(), GOutputChannel::kFinished);
  // What was written before the abort is in the file.
  EXPECT_EQ(ReadFile(store_.File("aborted.prn")), "kept");
  EXPECT_EQ(WriteText(aborted, "more", written), 1);
}

TEST_F(FileChannelTest, DestroyingAnOpenChannelEndsIt) {
  {
    GFileChannel channel(Name("ended.prn"));
    ASSERT_EQ(channel.Open(RWWString()), 0);
    uint32_t written = 0;
    // Neither End nor Abort follows: leaving the block destroys the channel, and the file is read
    // only after that.
    ASSERT_EQ(WriteText(channel, "flushed", written), 0);
  }
  EXPECT_EQ(ReadFile(store_.File("ended.prn")), "flushed");
}

TEST_F(FileChannelTest, ProviderWithoutServicesMakesAFileChannel) {
  GSpoolerProvider provider;
  // Capabilities are bits: 3 is 1 and 2 together, so asking for 1 succeeds and asking for 0x10000,
  // which lies outside them, gives 0.
  EXPECT_EQ(provider.GetCapabilities(), 3u);
  EXPECT_EQ(provider.Supports(1), 1);
  EXPECT_EQ(provider.Supports(0x10000), 0);
  EXPECT_TRUE(provider.IsKindOf(GSpoolerProvider::kClassId));
  EXPECT_TRUE(provider.IsKindOf(GProvider::kKindId));
  GSpoolerProvider other;
  EXPECT_FALSE(provider.IsEqualTo(&other));
  EXPECT_TRUE(provider.IsEqualTo(&provider));

  std::unique_ptr<GOutputChannel> channel(
      provider.OpenChannel(nullptr, RWCString("Basic Spooler"), 1, Name("direct.prn")));
  // With null services the provider makes a file channel, even though a spooler name is passed.
  // The caller owns the result.
  ASSERT_NE(dynamic_cast<GFileChannel*>(channel.get()), nullptr);
  EXPECT_EQ(channel->GetName(), Name("direct.prn"));
}

// The provider is equal only to itself, so its round trip compares what it
// saves: the base part and its version word, in every stored form.
TEST(SpoolerProviderStoredForm, RestoresAndSavesTheSameBytes) {
  EXPECT_EQ(zktest::RowsKeptIn("winnt"), std::set<std::string>{"GSpoolerProvider"});
  GSpoolerProvider provider;
  for (zktest::StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    const std::string bytes = zktest::Save(provider, form);
    bool clean = false;
    std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, form, &clean));
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(clean);
    EXPECT_EQ(restored->ClassId(), GSpoolerProvider::kClassId);
    // Comparing bytes stands in for comparing objects. Saving the restored provider must give
    // exactly what was read, in the same form.
    EXPECT_EQ(zktest::Save(*restored, form), bytes);
    // The stored size is compared for the file form alone; the other forms are checked only by
    // their bytes.
    if (form == zktest::StoredForm::kFile) {
      EXPECT_EQ(provider.ObjectStoredSize(), bytes.size());
    }
  }
}

}  // namespace spoolprv_test
}  // namespace
