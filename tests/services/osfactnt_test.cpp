/*
 * These tests cover the services a driver gets from its operating system: objects kept in printer
 * data as chunks, text and number values, local time, temporary names, locks, registry and locale
 * readers, the version record, printer identities and critical errors. The fixture holds a store,
 * a factory and a driver without a handle. A test usually writes through the factory or straight
 * through the spooler calls, then reads back and compares. Environment variables, the clock and
 * the error terminator belong to the whole process, so the tests that change them also put them
 * back.
 */
#include "services/osfactnt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/locinfo.h"
#include "platform/spooler/registry.h"
#include "platform/spooler/winspool.h"
#include "platform/win/wintime.h"
#include "rw/rwerr.h"
#include "services/pmldesc.h"
#include "services/prtdata.h"
#include "support/osfixture.h"

namespace {
namespace osfactnt_test {

using zktest::TestDriver;
using zktest::TestFactory;
using zktest::TestStore;

// A test gets its own store, factory and driver. SetUp makes the factory once the members exist
// and TearDown deletes it while they are still alive. A test may put another factory into factory_
// if it deletes the first one itself, as UniqueNames does.
class OSServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Input errors are counted outside the fixture, so they are emptied here; a count or last
    // message read later then comes from this test.
    RWClearInputErrors();
    factory_ = new TestFactory;
  }
  void TearDown() override { delete factory_; }

  // The chunk values as stored: count and the size of each chunk index.
  uint32_t StoredCount(const char16_t* name) {
    // The last argument is the answer when no number is stored. A result of 0 therefore means that
    // there is no count, since even an empty object counts one chunk.
    return factory_->GetPrinterDataDword(&driver_, RWWString(name), 0);
  }
  // Asks for a chunk with no buffer, so the spooler only reports the size. A chunk with bytes
  // answers ERROR_MORE_DATA and an empty one ERROR_SUCCESS; both give the size. An absent chunk
  // gives -1, which keeps it apart from an empty chunk's 0.
  int64_t ChunkSize(const char16_t* name, uint32_t index) {
    HANDLE h = nullptr;
    OpenPrinterW(TestStore::kPrinter, &h, nullptr);
    // The name is copied into a string of its own because the spooler call needs a terminated
    // pointer that outlives the temporaries in this statement.
    const std::u16string chunk(GOSFactoryNT::ChunkName(RWWString(name), index).View());
    DWORD type = 0, needed = 0;
    const DWORD rc = GetPrinterDataW(h, chunk.c_str(), &type, nullptr, 0, &needed);
    ClosePrinter(h);
    return rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA ? static_cast<int64_t>(needed) : -1;
  }

  TestStore store_;
  TestFactory* factory_ = nullptr;
  TestDriver driver_{TestStore::kPrinter};  // no handle: the operations open the printer
};

// One object size with the layout expected for it. The vector must hold as many sizes as count
// says, because the test indexes it up to count.
struct ChunkCase {
  uint32_t size;
  uint32_t count;
  std::vector<int64_t> chunks;
};

// The most bytes one chunk holds. A chunk of exactly this size is valid, and one of 300 bytes is
// refused further down.
constexpr DWORD kChunkBytes = 248;

TEST_F(OSServicesTest, ChunksOfAnObject) {
  // An object of n bytes takes n / 248 + 1 chunks, so there is always a last chunk shorter than
  // 248. 248 bytes give a full chunk and an empty one; 700 bytes give 248, 248 and 700 - 496 =
  // 204.
  const ChunkCase cases[] = {
      {0, 1, {0}}, {247, 1, {247}}, {248, 2, {248, 0}}, {249, 2, {248, 1}}, {700, 3, {248, 248, 204}}};
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> bytes(c.size);
    // The pattern shifts by 248 * 7 = 1736, or 200 modulo 256, from one chunk to the next, so
    // swapped or repeated chunks would not compare equal. Adding the size makes the bytes differ
    // from those the previous case left under the same name.
    for (uint32_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + c.size);
    ASSERT_EQ(factory_->WritePrinterDataChunks(&driver_, RWWString(u"Obj"), bytes.data(), c.size), 1);
    EXPECT_EQ(StoredCount(u"Obj"), c.count);
    for (uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(ChunkSize(u"Obj", i), c.chunks[i]);
    std::vector<uint8_t> back(1024);
    // A start value that is none of the sizes, so the case of 0 bytes passes only if the read
    // really writes the size.
    uint32_t size = 12345;
    ASSERT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(u"Obj"), back.data(), 1024, size), 1);
    ASSERT_EQ(size, c.size);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
  }
}

TEST_F(OSServicesTest, ThreeChunksIntoAShortBufferAndStaleChunks) {
  std::vector<uint8_t> bytes(700, 0xAB);
  ASSERT_EQ(factory_->WritePrinterDataChunks(&driver_, RWWString(u"Obj"), bytes.data(), 700), 1);
  std::vector<uint8_t> buffer(744);
  uint32_t size = 0;
  // The reader wants room for whole chunks: 3 * 248 = 744 bytes. A buffer of 700 fails although
  // the object itself would fit, and size tells the caller how much room to bring.
  EXPECT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(u"Obj"), buffer.data(), 700, size), 0);
  EXPECT_EQ(size, 744u);
  size = 0;
  // No buffer and no room is a question for the size. It succeeds, but answers with the room for
  // whole chunks, 744, and not with the object's 700 bytes; only a full read gives those.
  EXPECT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(u"Obj"), nullptr, 0, size), 1);
  EXPECT_EQ(size, 744u);
  EXPECT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(u"Obj"), buffer.data(), 744, size), 1);
  EXPECT_EQ(size, 700u);
  // A smaller object later: its old chunks 1 and 2 go with it.
  const uint8_t small[3] = {1, 2, 3};
  // Three bytes need a single chunk. Had chunks 1 and 2 stayed in the store, they would be
  // leftovers of the larger object that no count refers to.
  ASSERT_EQ(factory_->WritePrinterDataChunks(&driver_, RWWString(u"Obj"), small, 3), 1);
  EXPECT_EQ(ChunkSize(u"Obj", 1), -1);
  EXPECT_EQ(ChunkSize(u"Obj", 2), -1);
  EXPECT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(u"Obj"), buffer.data(), 744, size), 1);
  EXPECT_EQ(size, 3u);
  // Absent: 0 and the size out unchanged.
  size = 77;
  EXPECT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(u"None"), buffer.data(), 744, size), 0);
  EXPECT_EQ(size, 77u);
}

TEST_F(OSServicesTest, ForgedCountsAndChunksAreRefused) {
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &h, nullptr));
  // A count is believed only as far as stored chunks bear it out: it asks
  // for no room beyond them.
  struct Forged {
    const char16_t* name;
    // The count is stored by itself, without chunks to match. 0xFFFFFFFF chunks of 248 bytes would
    // overflow a 32-bit size, while 17000000 of them come to 4216000000 bytes, which still fits
    // one.
    uint32_t count;
    std::vector<uint32_t> chunks;  // indices stored
  } forged[] = {
      {u"Huge", 0xFFFFFFFFu, {}},
      {u"LastOnly", 17000000u, {16999999u}},  // about 4 GiB of room
      {u"Gap", 3, {0, 2}},
  };
  // The stored chunks are full and of the right type, so a refusal can only come from the indices
  // that are absent. In the "Gap" row that is index 1, between the stored 0 and 2.
  const std::vector<uint8_t> chunk(kChunkBytes, 7);
  for (const Forged& f : forged) {
    SCOPED_TRACE(f.count);
    RWClearInputErrors();
    // The count lives under the object's plain name and the chunks under names with an index, such
    // as "Long:0" below. That lets a test write either part alone.
    ASSERT_EQ(factory_->SetPrinterDataDword(&driver_, RWWString(f.name), f.count), 1);
    for (uint32_t index : f.chunks) {
      const std::u16string name(GOSFactoryNT::ChunkName(RWWString(f.name), index).View());
      ASSERT_EQ(SetPrinterDataW(h, name.c_str(), REG_BINARY, chunk.data(), kChunkBytes), ERROR_SUCCESS);
    }
    uint32_t size = 5;
    // Even the question for the size is refused, so a caller never learns a size to allocate from
    // such a count. The 5 must survive, as a failed read leaves size alone here.
    EXPECT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(f.name), nullptr, 0, size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(factory_->RestoreObject(&driver_, RWWString(f.name), 0), nullptr);
    EXPECT_EQ(RWLastInputError(), "printer-data object: the chunk count is not borne out by its chunks");
  }
  uint32_t size = 5;
  // A chunk longer than 248 bytes.
  std::vector<uint8_t> big(300, 1);
  // The count of 1 agrees with the one chunk stored, so the length of 300 bytes is the only thing
  // wrong. The "Typed" object below likewise has a good count and a short chunk, but the type
  // REG_SZ.
  ASSERT_EQ(factory_->SetPrinterDataDword(&driver_, RWWString(u"Long"), 1), 1);
  ASSERT_EQ(SetPrinterDataW(h, u"Long:0", REG_BINARY, big.data(), 300), ERROR_SUCCESS);
  // A chunk of the wrong type.
  ASSERT_EQ(factory_->SetPrinterDataDword(&driver_, RWWString(u"Typed"), 1), 1);
  ASSERT_EQ(SetPrinterDataW(h, u"Typed:0", REG_SZ, big.data(), 8), ERROR_SUCCESS);
  ClosePrinter(h);
  // 1024 bytes are more than the 248 that one chunk needs, so neither refusal can be due to a
  // short buffer.
  std::vector<uint8_t> buffer(1024);
  EXPECT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(u"Long"), buffer.data(), 1024, size), 0);
  EXPECT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(u"Typed"), buffer.data(), 1024, size), 0);
}

TEST_F(OSServicesTest, ObjectsRoundTripThroughTheStore) {
  GPMLDescriptor descriptor(RWWString(u"Toner"), 7, RWCString("low"));
  // The key is set apart from the constructor's arguments, to show that it travels through the
  // store along with the name and the id.
  descriptor.SetKey(12);
  ASSERT_EQ(factory_->SaveObject(&driver_, RWWString(u"Desc"), &descriptor), 1);
  // A restored object is new and belongs to the caller, which is why each successful restore in
  // this test ends in a delete.
  MPersistentObject* back = factory_->RestoreObject(&driver_, RWWString(u"Desc"), 0);
  ASSERT_NE(back, nullptr);
  auto* d = dynamic_cast<GPMLDescriptor*>(back);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetName().Compare(u"Toner"), 0);
  EXPECT_EQ(d->GetId(), 7);
  EXPECT_EQ(d->GetKey(), 12u);
  delete back;

  // Over 1024 bytes: the second, exactly sized buffer.
  std::u16string longName(900, u'x');
  GPMLDescriptor large(RWWString(longName.c_str()), 1);
  ASSERT_EQ(factory_->SaveObject(&driver_, RWWString(u"Large"), &large), 1);
  // Five chunks hold at most 5 * 248 - 1 = 1239 bytes. More than five therefore proves that the
  // object went past the 1024 bytes this case is meant to exceed.
  EXPECT_GT(StoredCount(u"Large"), 5u);
  back = factory_->RestoreObject(&driver_, RWWString(u"Large"), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(static_cast<GPMLDescriptor*>(back)->GetName().Length(), 900u);
  delete back;

  EXPECT_EQ(factory_->RestoreObject(&driver_, RWWString(u"Absent"), 0), nullptr);
  // An empty object is one empty chunk and restores nothing.
  ASSERT_EQ(factory_->WritePrinterDataChunks(&driver_, RWWString(u"Empty"), nullptr, 0), 1);
  EXPECT_EQ(factory_->RestoreObject(&driver_, RWWString(u"Empty"), 0), nullptr);

  // The wrong kind is refused, and the stored value stays.
  RWClearInputErrors();
  EXPECT_EQ(factory_->RestoreObjectOfKind(&driver_, RWWString(u"Desc"), 1005), nullptr);
  // A value of another class counts as bad input, unlike an absent one, and is noted once. The
  // next call reads the same value under its own class id.
  EXPECT_EQ(RWInputErrorCount(), 1u);
  back = factory_->RestoreObjectOfKind(&driver_, RWWString(u"Desc"), GPMLDescriptor::kClassId);
  EXPECT_NE(back, nullptr);
  delete back;
}

TEST_F(OSServicesTest, MalformedChunkBytesRestoreNothing) {
  GPMLDescriptor descriptor(RWWString(u"Name"), 3);
  ASSERT_EQ(factory_->SaveObject(&driver_, RWWString(u"Desc"), &descriptor), 1);
  std::vector<uint8_t> bytes(1024);
  uint32_t size = 0;
  ASSERT_EQ(factory_->ReadPrinterDataChunks(&driver_, RWWString(u"Desc"), bytes.data(), 1024, size), 1);
  // Cut short by one byte.
  ASSERT_EQ(factory_->WritePrinterDataChunks(&driver_, RWWString(u"Cut"), bytes.data(), size - 1), 1);
  RWClearInputErrors();
  // "Cut" was written as a regular object, so its count and chunk agree and the chunk reader
  // accepts it. The missing byte can only be noticed while the descriptor is being read from the
  // bytes.
  EXPECT_EQ(factory_->RestoreObject(&driver_, RWWString(u"Cut"), 0), nullptr);
  EXPECT_GT(RWInputErrorCount(), 0u);
}

TEST_F(OSServicesTest, TextValuesWithoutTerminatorOrHandle) {
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &h, nullptr));
  // The text operations need a driver that carries a handle. The test opened this one and closes
  // it itself after the last use of withHandle.
  TestDriver withHandle(TestStore::kPrinter, h);
  ASSERT_EQ(factory_->SetPrinterDataString(&withHandle, RWWString(u"Base"), RWWString(u"abc")), 1);
  EXPECT_EQ(factory_->GetPrinterDataString(&withHandle, RWWString(u"Base"), RWWString(u"d")).Compare(u"abc"), 0);
  // Stored without a terminator, and with an odd byte: read up to the bytes only.
  const uint8_t raw[] = {'h', 0, 'i', 0, '!'};
  ASSERT_EQ(SetPrinterDataW(h, u"Raw", REG_SZ, raw, sizeof raw), ERROR_SUCCESS);
  // Five bytes make two whole characters, "hi"; the fifth byte is half a character and is dropped.
  EXPECT_EQ(factory_->GetPrinterDataString(&withHandle, RWWString(u"Raw"), RWWString()).Compare(u"hi"), 0);
  // The text operations use the services' handle as it is: none, the default.
  EXPECT_EQ(factory_->GetPrinterDataString(&driver_, RWWString(u"Base"), RWWString(u"d")).Compare(u"d"), 0);
  EXPECT_EQ(factory_->GetPrinterDataDword(&withHandle, RWWString(u"Base"), 9), 9u);  // not a DWORD
  ClosePrinter(h);

  GPrinterDataStore* data = factory_->CreatePrinterDataStore(&driver_);
  ASSERT_TRUE(data->SetDword(RWWString(u"Count"), 5));
  EXPECT_EQ(data->GetDword(RWWString(u"Count"), 0), 5u);
  GPMLDescriptor descriptor(RWWString(u"N"), 4);
  // The number becomes the value's name as decimal text with its sign, so -365 is found under
  // "-365". A count of 1 means the object took less than 248 bytes.
  ASSERT_EQ(data->SaveObjectByNumber(-365, &descriptor), 1);
  EXPECT_EQ(StoredCount(u"-365"), 1u);
  MPersistentObject* back = data->RestoreObjectByNumber(-365, 0);
  EXPECT_NE(back, nullptr);
  delete back;
  delete data;
}

// 2024-02-29 18:40 UTC.
int64_t NearMidnight() { return 1709232000; }

TEST_F(OSServicesTest, LocalTimeEastOfUtcJustAfterMidnight) {
  const char* old = std::getenv("TZ");
  // The text is copied before setenv, which may make the pointer from getenv stale. After that,
  // old only tells whether TZ was set at all, because an empty TZ is not the same as none.
  const std::string saved = old ? old : "";
  // POSIX writes offsets west of UTC as positive, so "IST-5:30" lies 5 hours 30 minutes east.
  // 18:40 plus 5:30 is 24:10, which is 00:10 on the next day, and in a leap year that is 1 March.
  // The C library takes up the new zone at tzset.
  setenv("TZ", "IST-5:30", 1);
  tzset();
  zkwin::SetClockForTests(&NearMidnight);
  GDateTimeRecord local{}, universal{};
  int16_t difference = 0;
  ASSERT_EQ(factory_->GetLocalTime(local, universal, difference), 1);
  zkwin::SetClockForTests(nullptr);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  // The difference is in minutes and positive to the east: 5 * 60 + 30 = 330.
  EXPECT_EQ(difference, 330);
  EXPECT_EQ(local.year, 2024);
  EXPECT_EQ(local.month, 3);
  EXPECT_EQ(local.day, 1);
  EXPECT_EQ(local.hour, 0);
  EXPECT_EQ(local.minute, 10);
  // Weekdays count from Sunday as 0: 1 March 2024 was a Friday, and the universal date, 29
  // February, a Thursday.
  EXPECT_EQ(local.weekday, 5);
  // The universal record carries the date back to the day before.
  EXPECT_EQ(universal.month, 2);
  EXPECT_EQ(universal.day, 29);
  EXPECT_EQ(universal.hour, 18);
  EXPECT_EQ(universal.minute, 40);
  EXPECT_EQ(universal.weekday, 4);
  EXPECT_EQ(universal.reserved, 0);
}

TEST_F(OSServicesTest, TempDirectoryOrder) {
  struct Saved {
    const char* name;
    std::string value;
    bool had;
  } saved[] = {{"TMP", "", false}, {"TEMP", "", false}, {"TMPDIR", "", false}};
  // The three variables are saved and removed first, so that the environment of the test run
  // cannot decide the answer. The flag had keeps an empty variable apart from an unset one when
  // they are put back.
  for (Saved& s : saved) {
    if (const char* v = std::getenv(s.name)) s.value = v, s.had = true;
    unsetenv(s.name);
  }
  EXPECT_EQ(factory_->GetTempDirectory(&driver_).Compare(u"/tmp"), 0);
  // The sources are added from the weakest to the strongest and none is removed, so each new
  // answer also proves that it outranks those already set: /tmp, TMPDIR, TEMP, TMP and last the
  // printer's own value.
  setenv("TMPDIR", "/from-tmpdir", 1);
  EXPECT_EQ(factory_->GetTempDirectory(&driver_).Compare(u"/from-tmpdir"), 0);
  setenv("TEMP", "/from-temp", 1);
  EXPECT_EQ(factory_->GetTempDirectory(&driver_).Compare(u"/from-temp"), 0);
  setenv("TMP", "/from-tmp", 1);
  EXPECT_EQ(factory_->GetTempDirectory(&driver_).Compare(u"/from-tmp"), 0);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &h, nullptr));
  TestDriver withHandle(TestStore::kPrinter, h);
  factory_->SetPrinterDataString(&withHandle, RWWString(u"TempDirectoryLocation"), RWWString(u"/spool"));
  EXPECT_EQ(factory_->GetTempDirectory(&withHandle).Compare(u"/spool"), 0);
  ClosePrinter(h);
  for (Saved& s : saved) {
    if (s.had) setenv(s.name, s.value.c_str(), 1); else unsetenv(s.name);
  }
}

// Services whose files always exist: MakeUniqueName must give up.
class CrowdedFactory : public TestFactory {
 public:
  // Each candidate name looks taken, so a search that did not limit its tries would never return.
  // The expected answer is an empty name.
  int32_t FileExists(const RWWString&) override { return 1; }
};

TEST_F(OSServicesTest, UniqueNames) {
  const RWWString name = factory_->MakeUniqueName(RWWString(u"/dir"), RWWString(), 0);
  // "/dir" gets a separator, which makes 5 characters. The empty pattern then yields 8 characters,
  // a dot and 3 more, so the dot is at 5 + 8 = 13.
  ASSERT_EQ(name.Length(), 5u + 12u);
  const std::u16string text(name.View());
  EXPECT_EQ(text.substr(0, 5), u"/dir/");
  EXPECT_EQ(text[13], u'.');
  for (size_t i = 5; i < text.size(); ++i) {
    if (i == 13) continue;
    EXPECT_TRUE((text[i] >= u'0' && text[i] <= u'9') || (text[i] >= u'A' && text[i] <= u'Z'));
  }
  // A separator that is already there is not doubled, and each & becomes one character: 5 + 2 = 7.
  // Without a directory no separator is put in front, so "x&&" stays 3 long.
  EXPECT_EQ(factory_->MakeUniqueName(RWWString(u"/dir/"), RWWString(u"a&"), 0).Length(), 7u);
  EXPECT_EQ(factory_->MakeUniqueName(RWWString(), RWWString(u"x&&"), 0).Length(), 3u);
  // Two calls in one second do not repeat a name.
  const RWWString again = factory_->MakeUniqueName(RWWString(u"/dir"), RWWString(), 0);
  EXPECT_NE(again.Compare(name), 0);
  // With create, the file is there afterwards.
  const RWWString made = factory_->MakeUniqueName(RWWString::FromUtf8(store_.Directory()), RWWString(), 1);
  EXPECT_EQ(factory_->FileExists(made), 1);
  // TearDown deletes whatever factory_ points to at the end. The first factory must therefore go
  // here, and the crowded one is left to TearDown.
  delete factory_;
  factory_ = new CrowdedFactory;
  EXPECT_TRUE(factory_->MakeUniqueName(RWWString(u"/dir"), RWWString(), 0).IsEmpty());
}

TEST_F(OSServicesTest, PathsTakeEitherSeparator) {
  EXPECT_EQ(factory_->PathSeparator(), u'/');
  const std::string file = store_.File("made.bin");
  std::string windows = file;
  for (char& c : windows) if (c == '/') c = '\\';
  // The file is created by its backslash path and looked up by its slash path, so both spellings
  // must lead to the same file.
  EXPECT_EQ(factory_->CreateEmptyFile(RWWString::FromUtf8(windows)), 1);
  EXPECT_EQ(factory_->FileExists(RWWString::FromUtf8(file)), 1);
  EXPECT_EQ(factory_->FileExists(RWWString::FromUtf8(store_.Directory())), 0);  // a directory
}

TEST_F(OSServicesTest, CreateLockKeepsAHeldLock) {
  GMutex* holder = nullptr;
  factory_->CreateLock(&holder);
  ASSERT_NE(holder, nullptr);
  GMutex* first = holder;
  // CreateLock fills in only an empty pointer. Were it to replace a lock that is present, the
  // first mutex would leak and its users would no longer exclude the new ones.
  factory_->CreateLock(&holder);
  EXPECT_EQ(holder, first);
  EXPECT_EQ(holder->Acquire(), 0);
  EXPECT_EQ(holder->Release(), 0);
  EXPECT_EQ(holder->Release(), -2);  // not taken
  delete holder;
}

TEST_F(OSServicesTest, RegistryReaders) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Printers\\DevModes2", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The text is whole and terminated, so the default comes back only because REG_EXPAND_SZ is not
  // accepted as a string.
  const uint8_t expand[] = {'x', 0, 0, 0};
  const uint8_t unterminated[] = {'a', 0, 'b', 0};
  const uint8_t dword[] = {1, 0, 0, 0};
  RegSetValueExW(key, u"Expand", 0, REG_EXPAND_SZ, expand, 4);
  RegSetValueExW(key, u"Text", 0, REG_SZ, unterminated, 4);
  RegSetValueExW(key, u"Number", 0, REG_DWORD, dword, 4);
  // The type says DWORD but only two bytes are stored. The reader must answer with the default 9
  // and not with a half-filled number.
  RegSetValueExW(key, u"Short", 0, REG_DWORD, dword, 2);
  RegCloseKey(key);
  const RWWString path(u"Printers\\DevModes2"), def(u"def");
  EXPECT_EQ(factory_->ReadHKCUString(path, RWWString(u"Expand"), def).Compare(def), 0);
  EXPECT_EQ(factory_->ReadHKCUString(path, RWWString(u"Text"), def).Compare(u"ab"), 0);
  EXPECT_EQ(factory_->ReadHKCUDword(path, RWWString(u"Number"), 9), 1u);
  EXPECT_EQ(factory_->ReadHKCUDword(path, RWWString(u"Short"), 9), 9u);
  EXPECT_EQ(factory_->HKCUKeyExists(path), 1);
  EXPECT_EQ(factory_->HKLMKeyExists(path), 0);
  EXPECT_EQ(factory_->ReadHKLMString(RWWString(u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions"),
                                     RWWString(u"ProductType"), def)
                .Compare(u"WinNT"),
            0);
}

TEST_F(OSServicesTest, LocaleFromTheIntlSection) {
  GLocaleInfo* info = factory_->ReadLocaleInfo();
  ASSERT_NE(info, nullptr);
  // Nothing has been written to the section yet, so the numbers must equal the defaults. The
  // second read below shows that each call looks at the profile again: number 6 follows iMeasure
  // and text 2 follows sCountry.
  for (int i = 0; i < GLocaleInfo::kNumberCount; ++i) {
    EXPECT_EQ(info->GetNumber(i), GLocaleInfo::kNumberDefaults[i]);
  }
  EXPECT_EQ(info->GetText(2).Std(), "United States");
  delete info;
  WriteProfileStringW(u"Intl", u"iMeasure", u"0");
  WriteProfileStringW(u"Intl", u"sCountry", u"Deutschland");
  info = factory_->ReadLocaleInfo();
  EXPECT_EQ(info->GetNumber(6), 0u);
  EXPECT_EQ(info->GetText(2).Std(), "Deutschland");
  delete info;
}

TEST_F(OSServicesTest, VersionRecord) {
  const GOSVersionInfo version = factory_->GetOSVersion();
  EXPECT_EQ(version.GetPlatform(), 13u);
  EXPECT_EQ(version.GetVersion(), 0x50000u);
  EXPECT_EQ(version.GetBuild(), 2195u);
  EXPECT_EQ(version.GetFamily(), 4);
  EXPECT_EQ(GOSVersionInfo::ProductCode(false, true), 10u);
  EXPECT_EQ(GOSVersionInfo::ProductCode(true, false), 9u);
  // The second query: the 9x family is 5 whatever its version; NT 5 is 13
  // whatever its build; other NT versions and platforms give nothing.
  const struct {
    // A code of 0 means that the pair has no answer. The rows 2, 4 and 2, 5 show that on platform
    // 2 the major version decides, whereas platform 1 gives 5 for both versions tried.
    uint32_t platformId, major, code;
  } second[] = {{0, 3, 4}, {1, 4, 5}, {1, 3, 5}, {2, 4, 9}, {2, 5, 13}, {2, 6, 0}, {3, 5, 0}};
  for (const auto& c : second) {
    EXPECT_EQ(GOSVersionInfo::SecondQueryCode(c.platformId, c.major), c.code) << c.platformId << " " << c.major;
  }
  const std::pair<uint32_t, int32_t> families[] = {{1, 1}, {2, 2}, {4, 2}, {5, 3}, {6, 0}, {8, 0},
                                                   {9, 4}, {11, 4}, {12, 6}, {13, 4}, {14, 0}};
  for (auto [code, family] : families) EXPECT_EQ(GOSVersionInfo(code, 0, 0).GetFamily(), family) << code;
  EXPECT_TRUE(GOSVersionInfo(13, 1, 2).IsSameAs(GOSVersionInfo(13, 1, 2)));
  EXPECT_FALSE(GOSVersionInfo(13, 1, 2).IsSameAs(GOSVersionInfo(13, 1, 3)));
  // Without the product options the query fails and the answer is zeros.
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0, KEY_ALL_ACCESS, &key);
  // The version query depends on this value. Once it is gone, the record must come back as zeros
  // and not as a partly filled answer.
  RegDeleteValueW(key, u"ProductType");
  RegCloseKey(key);
  EXPECT_EQ(factory_->GetOSVersion().GetPlatform(), 0u);
}

TEST(PrinterIdentity, NamesFromTheSpooler) {
  TestStore store;
  // A null handle is allowed: the driver and port are looked up by the printer's name, and the
  // handle stays null in the identity.
  const GPrinterIdentity byName(nullptr, RWWString(TestStore::kPrinter), 0);
  EXPECT_EQ(byName.GetPrinterHandle(), nullptr);
  EXPECT_EQ(byName.GetDriverName().Compare(TestStore::kDriver), 0);
  EXPECT_EQ(byName.GetPortName().Compare(TestStore::kPort), 0);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &h, nullptr));
  const GPrinterIdentity renamed(h, RWWString(u"test printer"), 0);
  // The expected name is the spooler's own spelling, not the text passed in beside the handle.
  EXPECT_EQ(renamed.GetPrinterName().Compare(TestStore::kPrinter), 0);
  EXPECT_EQ(renamed.GetPrinterHandle(), h);
  ClosePrinter(h);
  const GPrinterIdentity unknown(nullptr, RWWString(u"Nobody"), 0);
  EXPECT_EQ(unknown.GetPrinterName().Compare(u"Nobody"), 0);
  EXPECT_TRUE(unknown.GetDriverName().IsEmpty());
  // The two identities differ only in their fourth argument. That is enough for IsSameAs to fail,
  // while IsSameDriver does not look at it.
  const GPrinterIdentity a(nullptr, RWWString(u"P"), RWWString(u"D"), RWWString(u"A"), 0);
  const GPrinterIdentity b(nullptr, RWWString(u"P"), RWWString(u"D"), RWWString(u"B"), 0);
  EXPECT_EQ(a.IsSameAs(b), 0);
  EXPECT_EQ(a.IsSameDriver(b), 1);
  EXPECT_EQ(a.IsSameAs(GPrinterIdentity(a)), 1);
}

// The terminator is a plain function pointer and cannot carry state, so what it records goes into
// a variable of the namespace.
std::vector<std::pair<int32_t, uint16_t>> terminations;
void RecordTermination(int32_t type, uint16_t id, const char*) { terminations.emplace_back(type, id); }

TEST(CriticalErrors, TextsAndWhoEndsTheProcess) {
  EXPECT_EQ(CriticalErrorText(0, 501).Std(), "Error id = 501  (No error string table, yet...)");
  EXPECT_EQ(CriticalErrorText(2, 101).Std(),
            "There has been a critical error and the printer driver cannot continue.  Save your "
            "work, and exit the current application.  (Error id = 101)");
  // Without the replacement, the reports of types 1 and 2 would go to the terminator in place
  // before. The old one is kept and set again at the end, or later errors would only be recorded.
  // Type 0 is reported without calling it.
  GCriticalTerminator old = SetCriticalErrorTerminator(&RecordTermination);
  terminations.clear();
  ReportCriticalError(0, 7, "osfactry", 1, "");
  EXPECT_TRUE(terminations.empty());
  ReportCriticalError(1, 501, "drvrsrvr", 1, "");
  ReportCriticalError(2, 301, "drvrsrvr", 1, "");
  EXPECT_EQ(terminations, (std::vector<std::pair<int32_t, uint16_t>>{{1, 501}, {2, 301}}));
  SetCriticalErrorTerminator(old);
}

}  // namespace osfactnt_test
}  // namespace
