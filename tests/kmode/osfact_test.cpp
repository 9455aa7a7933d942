// The kernel-mode operating-system services over the engine.
#include "kmode/kmosfact.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/locinfo.h"
#include "kmode/kmfile.h"
#include "persist/outchan.h"
#include "persist/pstreams.h"
#include "rw/vstream.h"
#include "support/bytes.h"
#include "support/kmfixture.h"
#include "platform/spooler/winspool.h"
#include "platform/win/wintime.h"
#include "support/tempdir.h"
#include "support/zonescope.h"
#include "support/teststore.h"
#include "winnt/rdevice.h"

namespace {
namespace osfact_test {

namespace fs = std::filesystem;
using zktest::TestStore;

// The two fields between the minute and the weekday stay zero, so a case states just the parts the
// test compares.
GDateTimeRecord Time(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi,
                     uint16_t weekday) {
  return GDateTimeRecord{y, mo, d, h, mi, 0, 0, weekday};
}

// The offset is in minutes and is subtracted from local time: 10:15 at -300 becomes 15:15. A
// result outside the day must move the date and the weekday with it, which the cases drive in both
// directions.
TEST(KmodeOSFactory, UniversalTimeCarriesTheDateAcrossMidnight) {
  struct Case {
    GDateTimeRecord local;
    int16_t offset;
    GDateTimeRecord utc;
  };
  // Weekdays count from Sunday as 0. In the second case 2:10 is minute 130, and 130 - 330 = -200,
  // so a day is borrowed: 1240 minutes is 20:40 on the 12th, and weekday 0 wraps to 6. The third
  // crosses a leap day into March, the fourth goes back over a year's end.
  const Case cases[] = {
      {Time(2026, 12, 13, 10, 15, 0), -300, Time(2026, 12, 13, 15, 15, 0)},
      {Time(2026, 12, 13, 2, 10, 0), 330, Time(2026, 12, 12, 20, 40, 6)},
      {Time(2024, 2, 29, 23, 30, 4), -60, Time(2024, 3, 1, 0, 30, 5)},
      {Time(2027, 1, 1, 0, 10, 5), 60, Time(2026, 12, 31, 23, 10, 4)},
      {Time(2026, 6, 1, 12, 0, 1), 0, Time(2026, 6, 1, 12, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.local.hour << ":" << c.local.minute << " at " << c.offset);
    const GDateTimeRecord u = GKMOSFactory::UniversalTime(c.local, c.offset);
    EXPECT_EQ(u.year, c.utc.year);
    EXPECT_EQ(u.month, c.utc.month);
    EXPECT_EQ(u.day, c.utc.day);
    EXPECT_EQ(u.hour, c.utc.hour);
    EXPECT_EQ(u.minute, c.utc.minute);
    EXPECT_EQ(u.weekday, c.utc.weekday);
  }
}

// Gives a test its own printer store, an open printer handle and a render device built on that
// handle. The device is the services object handed to the factory, while the raw handle lets a
// test look at the stored values without going through the factory.
class KmodeOSFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &printer_, nullptr));
    device_ = std::make_unique<GRenderDevice>(printer_, RWWString(TestStore::kPrinter),
                                              RWWString(TestStore::kDriver),
                                              RWWString(TestStore::kPort), 0);
  }
  // The device was built on the printer handle, so it goes first and the handle is closed after
  // it.
  void TearDown() override {
    device_.reset();
    ClosePrinter(printer_);
  }

  // Reads a value straight from the spooler, past the factory's own conversions. An empty vector
  // comes back for a failed read and also for a value of zero bytes, and values over 1024 bytes do
  // not fit the buffer.
  std::vector<BYTE> Raw(const std::u16string& name, DWORD* type) {
    DWORD needed = 0;
    std::vector<BYTE> bytes(1024);
    if (GetPrinterDataW(printer_, name.c_str(), type, bytes.data(), 1024, &needed) != 0) return {};
    bytes.resize(needed);
    return bytes;
  }

  TestStore store_;
  HANDLE printer_ = nullptr;
  std::unique_ptr<GRenderDevice> device_;
};

TEST_F(KmodeOSFactoryTest, LocalTimeSeedAndRandomFollowTheEngineClock) {
  // With the zone fixed at UTC the test clock reads as 10:30:15 local time on any machine. The
  // factory's own offset of -300 then puts universal time at 15:30, independent of the host zone.
  zktest::ZoneScope zone("UTC");
  zkwin::SetClockForTests([]() -> int64_t { return 1797157815; });  // 2026-12-13 10:30:15 UTC
  GKMOSFactory factory;
  EXPECT_EQ(factory.SetTimeZoneOffset(-300), -300);
  GDateTimeRecord local{}, utc{};
  int16_t difference = 0;
  EXPECT_EQ(factory.GetLocalTime(local, utc, difference), 1);
  EXPECT_EQ(difference, -300);
  EXPECT_EQ(local.year, 2026);
  EXPECT_EQ(local.hour, 10);
  EXPECT_EQ(local.second, 15);
  EXPECT_EQ(local.reserved, 0);
  EXPECT_EQ(utc.hour, 15);
  EXPECT_EQ(utc.minute, 30);

  factory.SeedRandom();
  // The expected seed packs the local time into separate bit fields: day 13 from bit 27, hour 10
  // from bit 22, minute 30 from bit 16 and second 15 from bit 10. None of them overlap, so the
  // order of the terms does not matter.
  uint32_t seed = (((13u << 17) | 15u) << 10) | (10u << 22) | (30u << 16);
  for (int i = 0; i < 5; ++i) {
    // The state advances before a number is taken, and the unsigned product wraps at 32 bits as
    // the generator needs. Bits 16 to 30 make the result, so it lies between 0 and 32767.
    seed = seed * 22695477u + 1u;
    EXPECT_EQ(factory.Random(), static_cast<int32_t>((seed >> 16) & 0x7FFF));
  }
  // The clock is shared by the whole process, so it is put back before another test reads the
  // time.
  zkwin::SetClockForTests(nullptr);
}

TEST_F(KmodeOSFactoryTest, PrinterDataValuesAndDefaults) {
  GKMOSFactory factory;
  GDriverServices* services = device_.get();
  // The factory's setters answer 1 for success, the opposite of the spooler's own calls, where 0
  // is success.
  EXPECT_EQ(factory.SetPrinterDataDword(services, u"Count", 0x01020304), 1);
  EXPECT_EQ(factory.GetPrinterDataDword(services, u"Count", 7), 0x01020304u);
  EXPECT_EQ(factory.GetPrinterDataDword(services, u"Missing", 7), 7u);
  EXPECT_EQ(factory.SetPrinterDataString(services, u"Text", u"abc"), 1);
  DWORD type = 0;
  EXPECT_EQ(Raw(u"Text", &type), (std::vector<BYTE>{'a', 0, 'b', 0, 'c', 0}));  // no terminator
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(factory.GetPrinterDataString(services, u"Text", u"none"), RWWString(u"abc"));
  // A long text takes a second read; another type or an empty text gives
  // the default.
  const std::u16string longText(300, u'x');
  EXPECT_EQ(factory.SetPrinterDataString(services, u"Long", RWWString(longText.c_str())), 1);
  EXPECT_EQ(factory.GetPrinterDataString(services, u"Long", u"none"), RWWString(longText.c_str()));
  EXPECT_EQ(factory.GetPrinterDataString(services, u"Count", u"none"), RWWString(u"none"));
  EXPECT_EQ(factory.SetPrinterDataString(services, u"Empty", u""), 1);
  EXPECT_EQ(factory.GetPrinterDataString(services, u"Empty", u"none"), RWWString(u"none"));
  // The stored type decides, not the size: a string value asked for as a number gives the caller's
  // default.
  EXPECT_EQ(factory.GetPrinterDataDword(services, u"Text", 9), 9u);

  // The spool folder as the host folder its kernel name stands for.
  std::string root = zkkernel::FileRoot();
  // The root may come with or without its closing slash, and the expected paths below need exactly
  // one.
  if (root.back() != '/') root += '/';
  EXPECT_EQ(factory.GetTempDirectory(services).ToUtf8(), root + "SystemRoot/System32/Spool/Printers");
  // A stored folder value takes the place of the default spool folder. Its kernel prefix is
  // dropped and the rest is placed under the file root.
  factory.SetPrinterDataString(services, GOSFactoryNT::kTempDirectoryValue, u"\\??\\spool");
  EXPECT_EQ(factory.GetTempDirectory(services).ToUtf8(), root + "spool");

  EXPECT_EQ(factory.ReadHKLMString(u"k", u"v", u"d"), RWWString(u"d"));
  EXPECT_EQ(factory.ReadHKCUDword(u"k", u"v", 5), 5u);
  EXPECT_EQ(factory.HKLMKeyExists(u"Software"), 0);
  // The caller owns the locale object, and the lock object below, and deletes them. Both are
  // asserted non-null because the next lines use them.
  GLocaleInfo* locale = factory.ReadLocaleInfo();
  ASSERT_NE(locale, nullptr);
  EXPECT_EQ(locale->GetNumber(0), 1u);
  EXPECT_EQ(locale->GetNumber(10), 409u);
  delete locale;
  GMutex* lock = factory.NewLockObject();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->Acquire(), 0);
  EXPECT_EQ(lock->Release(), 0);
  delete lock;
}

TEST_F(KmodeOSFactoryTest, ChunksMatchTheUserModeWriterAndForgedCountsAreRefused) {
  // 496 bytes are exactly two chunks of 248, the case where a writer could stop at two. The
  // pattern i * 7 differs at the same place in both chunks: byte 0 is 0, byte 248 is 1736 modulo
  // 256, or 200, so swapped chunks would show.
  std::vector<uint8_t> object(496);
  for (size_t i = 0; i < object.size(); ++i) object[i] = static_cast<uint8_t>(i * 7);
  {
    GKMOSFactory kernel;
    ASSERT_EQ(kernel.WritePrinterDataChunks(device_.get(), u"K", object.data(), 496), 1);
  }
  {
    GRenderOSFactoryNT user;
    ASSERT_EQ(user.WritePrinterDataChunks(device_.get(), u"U", object.data(), 496), 1);
  }
  DWORD type = 0;
  // The value under the bare name is the chunk count, 496 / 248 + 1 = 3, in little-endian order.
  // The third chunk, K:2, is therefore empty.
  EXPECT_EQ(Raw(u"K", &type), (std::vector<BYTE>{3, 0, 0, 0}));
  for (const char16_t* chunk : {u":0", u":1", u":2"}) {
    DWORD userType = 0;
    const std::vector<BYTE> bytes = Raw(std::u16string(u"K") + chunk, &type);
    EXPECT_EQ(bytes, Raw(std::u16string(u"U") + chunk, &userType));
    EXPECT_EQ(type, userType);
  }
  EXPECT_EQ(Raw(u"K:2", &type).size(), 0u);

  GKMOSFactory factory;
  GDriverServices* services = device_.get();
  uint32_t size = 0;
  std::vector<uint8_t> buffer(744);
  // The room asked for is the count times the chunk size, 3 * 248 = 744, not the object's true
  // length. Too small a buffer fails but still reports that size; a null buffer with length 0 is a
  // sizing query and succeeds. A full read then sets the size to the 496 bytes really stored.
  EXPECT_EQ(factory.ReadPrinterDataChunks(services, u"K", buffer.data(), 100, size), 0);
  EXPECT_EQ(size, 744u);
  size = 0;
  EXPECT_EQ(factory.ReadPrinterDataChunks(services, u"K", nullptr, 0, size), 1);
  EXPECT_EQ(size, 744u);
  ASSERT_EQ(factory.ReadPrinterDataChunks(services, u"K", buffer.data(), 744, size), 1);
  EXPECT_EQ(size, 496u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 496), object);

  // Counts the chunks do not bear out.
  struct Forgery {
    const char* what;
    uint32_t count;
    std::u16string chunk;
    DWORD type;
    size_t bytes;
  };
  // Count 4 asks for K:3, which was never written. K:1 with 100 bytes breaks the rule that a chunk
  // before the last is full. In the last case 0x2000000 * 248 is 0x1F0000000, more than 32 bits
  // hold. An empty chunk name means that just the count is changed.
  const Forgery forgeries[] = {
      {"a chunk missing", 4, u"", 3, 0},
      {"a short chunk before the last", 3, u"K:1", 3, 100},
      {"a chunk of another type", 3, u"K:0", 4, 4},
      {"a count whose size overflows", 0x2000000, u"", 3, 0},
  };
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.what);
    // Writing the object again first repairs the count and chunks changed by the round before, so
    // a refusal belongs to this round's change alone.
    ASSERT_EQ(factory.WritePrinterDataChunks(services, u"K", object.data(), 496), 1);
    factory.SetPrinterDataDword(services, u"K", f.count);
    if (!f.chunk.empty()) {
      std::vector<BYTE> bytes(f.bytes, 1);
      ASSERT_EQ(SetPrinterDataW(printer_, f.chunk.c_str(), f.type, bytes.data(),
                                static_cast<DWORD>(bytes.size())),
                0u);
    }
    // 4096 bytes exceed the 4 * 248 = 992 that the largest of the small counts needs, so those
    // refusals do not come from a lack of room.
    std::vector<uint8_t> big(4096);
    EXPECT_EQ(factory.ReadPrinterDataChunks(services, u"K", big.data(),
                                            static_cast<uint32_t>(big.size()), size),
              0);
  }
  EXPECT_EQ(factory.ReadPrinterDataChunks(services, u"Missing", buffer.data(), 744, size), 0);
  // A forged count is not a size to make room for: the sizing query refuses
  // it before the caller allocates.
  ASSERT_EQ(factory.WritePrinterDataChunks(services, u"K", object.data(), 496), 1);
  // 0x1000000 * 248 is 0xF8000000, which still fits in 32 bits, so an overflow check alone would
  // let this count through.
  factory.SetPrinterDataDword(services, u"K", 0x1000000);
  size = 0;
  EXPECT_EQ(factory.ReadPrinterDataChunks(services, u"K", nullptr, 0, size), 0);
  EXPECT_EQ(size, 0u);
}

TEST_F(KmodeOSFactoryTest, FilesModulesAndTheDriverDataFileGoThroughTheEngine) {
  zktest::TempDir root;
  zkkernel::SetFileRoot(root.Path());
  GKMOSFactory factory;
  EXPECT_EQ(factory.FileExists(u"\\??\\a"), 0);
  EXPECT_EQ(factory.CreateEmptyFile(u"\\??\\a"), 1);
  EXPECT_TRUE(fs::exists(root.File("a")));
  EXPECT_EQ(factory.FileExists(u"\\??\\a"), 1);
  // A name that climbs out of the file root is refused, and 0 is the answer.
  EXPECT_EQ(factory.CreateEmptyFile(u"\\..\\b"), 0);

  // The library is this program here: its folder.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(factory.GetModuleDirectory(), RWWString(self.parent_path().u16string().c_str()));

  EXPECT_EQ(factory.GetDriverDataFile(nullptr), RWWString());
  // A device the engine has not completed has no engine device to ask for.
  EXPECT_EQ(factory.GetDriverDataFile(device_.get()), RWWString());
  zkkernel::SetFileRoot("");
}

// The spooler channel writes through the engine and ends its pages as the
// base does: opening does not start it, and no page end reaches the
// spooler (the engine ends the spooler's pages).
TEST_F(KmodeOSFactoryTest, SpoolerChannelWritesAndEndsNoSpoolerPage) {
  // The document name lives in a string of its own because the structure takes a pointer to
  // writable characters.
  std::u16string doc = u"Channel";
  DOC_INFO_1W info{doc.data(), nullptr, nullptr};
  // The test starts the document itself, since opening the channel does not. A job number of 0
  // would mean that the start failed.
  const DWORD job = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(job, 0u);
  GKMOSFactory factory;
  std::unique_ptr<GOutputChannel> channel(factory.CreateSpoolerChannel(device_.get(), u"FILE:", 0));
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(channel->Open(u"Channel"), 0);
  EXPECT_EQ(channel->GetState(), GOutputChannel::kOpen);
  uint32_t written = 0;
  // The first write after opening or after a page end moves the channel to started; EndPage takes
  // it back to open, and End closes it.
  ASSERT_EQ(channel->Write("first", 5, written), 0);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(channel->GetState(), GOutputChannel::kStarted);
  ASSERT_EQ(channel->EndPage(), 0);
  EXPECT_EQ(channel->GetState(), GOutputChannel::kOpen);
  EXPECT_EQ(zkspool::JobPageCount(job), 0u);
  ASSERT_EQ(channel->Write("second", 6, written), 0);
  EXPECT_EQ(channel->GetState(), GOutputChannel::kStarted);
  ASSERT_EQ(channel->End(), 0);
  EXPECT_EQ(channel->GetState(), GOutputChannel::kClosed);
  EXPECT_EQ(zkspool::JobPageCount(job), 0u);
  EXPECT_EQ(channel->GetByteCount(), 11u);
  // A channel dropped inside a page ends it without the spooler either.
  std::unique_ptr<GOutputChannel> dropped(factory.CreateSpoolerChannel(device_.get(), u"FILE:", 0));
  ASSERT_EQ(dropped->Open(u"Channel"), 0);
  ASSERT_EQ(dropped->Write("x", 1, written), 0);
  // The channel is destroyed while still started, so its destructor has a page to end.
  dropped.reset();
  EXPECT_EQ(zkspool::JobPageCount(job), 0u);
  // The document is ended before the job file is read. The file holds the bytes of both channels
  // in the order written, the dropped one's x included.
  ASSERT_TRUE(EndDocPrinter(printer_));
  EXPECT_EQ(zktest::ReadFile(zkspool::JobFilePath(job)), "firstsecondx");
}

TEST(KmodeOSFactoryStreams, StoredStreamsReadAndWriteFilesByTheirKernelNames) {
  zktest::TempDir root;
  zkkernel::SetFileRoot(root.Path());
  zktest::RuntimeScope runtime{&KMFileInit};
  {
    // The block destroys the stream before the file is read back below, so what it wrote has
    // reached the disk by then.
    GKMOSFactory factory;
    std::unique_ptr<GPersistentOutputStream> out(
        factory.CreateOutStream(u"\\??\\saved.bin", GOSFactory::kBinaryFormat));
    ASSERT_NE(out, nullptr);
    out->Stream()->WriteLong(0x01020304);
    out->Stream()->WriteCString("ok");
    EXPECT_TRUE(out->Stream()->IsGood());
  }
  EXPECT_EQ(zktest::ReadFile(root.File("saved.bin")).substr(0, 4), std::string("\x04\x03\x02\x01", 4));
  {
    GKMOSFactory factory;
    std::unique_ptr<GPersistentInputStream> in(
        factory.CreateStream(u"\\??\\saved.bin", GOSFactory::kBinaryFormat));
    ASSERT_NE(in, nullptr);
    int32_t value = 0;
    in->Stream()->ReadLong(value);
    EXPECT_TRUE(in->Stream()->IsGood());
    EXPECT_EQ(value, 0x01020304);
    // A missing file, or a name leaving the root, fails on the first read.
    for (const char16_t* name : {u"\\??\\missing.bin", u"\\..\\saved.bin"}) {
      std::unique_ptr<GPersistentInputStream> none(
          factory.CreateStream(name, GOSFactory::kBinaryFormat));
      // Creating the stream succeeds even for a name that cannot be opened. Callers must look at
      // the stream's state after reading, not at the pointer.
      ASSERT_NE(none, nullptr);
      none->Stream()->ReadLong(value);
      EXPECT_FALSE(none->Stream()->IsGood());
    }
  }
  zkkernel::SetFileRoot("");
}

}  // namespace osfact_test
}  // namespace
