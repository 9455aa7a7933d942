/*
 * Exercises the spooler's Windows-style printing calls (printers, drivers, forms, printer data,
 * jobs, registry, profile strings) against an SQLite store in a temporary folder. Tests on the
 * fixture get a fresh store and an open printer handle, drive the calls as a program would, then
 * check the answers through the same calls, the jobs table or the files on disk. The plain store
 * tests choose the store directory themselves and clear it again at the end. Several job tests
 * rely on the order of document, page, write, page end and document end, and use SQLite triggers
 * or file limits to make a chosen step fail.
 */
#include "platform/spooler/winspool.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/spooler/registry.h"
#include "platform/spooler/store.h"
#include "platform/win/codepage.h"
#include "support/fsizelimit.h"
#include "support/teststore.h"

namespace {
namespace spooler_test {

using zktest::TestStore;

// GoogleTest builds a new fixture for each test, so printers, forms, jobs and triggers made in one
// test do not reach the next.
class SpoolerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the bodies can use printer_
  // without checking it.
  void SetUp() override { ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &printer_, nullptr)); }
  void TearDown() override { ClosePrinter(printer_); }

  // As a member, the store is constructed before SetUp opens the printer in it and destroyed after
  // TearDown has closed the handle.
  TestStore store_;
  HANDLE printer_ = nullptr;
};

// Reads a printer structure with the usual two calls: the first passes no buffer, must fail with
// ERROR_INSUFFICIENT_BUFFER and leaves the size in needed, the second fills a buffer of that size.
// Callers cast the start of the bytes to a PRINTER_INFO type, whose string pointers by the Windows
// convention lead into the same buffer, so the vector must outlive their use.
std::vector<uint8_t> Fetch(BOOL (*call)(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD), HANDLE h,
                           DWORD level) {
  DWORD needed = 0;
  EXPECT_FALSE(call(h, level, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> buffer(needed);
  EXPECT_TRUE(call(h, level, buffer.data(), needed, &needed));
  return buffer;
}

TEST_F(SpoolerTest, PrinterLevelTwoRoundTripsAndKnowsItsDriver) {
  std::vector<uint8_t> buffer = Fetch(&GetPrinterW, printer_, 2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(info->pPrinterName), TestStore::kPrinter);
  EXPECT_EQ(std::u16string(info->pDriverName), TestStore::kDriver);
  EXPECT_EQ(std::u16string(info->pPortName), TestStore::kPort);
  EXPECT_EQ(std::u16string(info->pDatatype), u"RAW");
  EXPECT_EQ(info->pDevMode, nullptr);

  // A device mode of dmSize + dmDriverExtra bytes travels whole.
  std::vector<uint8_t> devmode(220 + 16, 0x5A);
  // In a DEVMODEW, dmSize is the 16-bit field at offset 68 and dmDriverExtra the one at 70, both
  // little-endian. The bytes set here say 220 and 16, which matches the 236 bytes of the vector;
  // leaving 0x5A there would announce a far larger device mode.
  devmode[68] = 220, devmode[69] = 0, devmode[70] = 16, devmode[71] = 0;
  std::u16string port = u"LPT1:";
  // The fetched structure is edited in place, so its other fields go back to SetPrinterW as they
  // were read. The local port and devmode must stay alive until that call returns.
  info->pPortName = port.data();
  info->pDevMode = reinterpret_cast<DEVMODEW*>(devmode.data());
  ASSERT_TRUE(SetPrinterW(printer_, 2, buffer.data(), 0));
  // Fetched afresh, because the old buffer still holds the pointers set above and would match even
  // if nothing had been stored.
  buffer = Fetch(&GetPrinterW, printer_, 2);
  info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(info->pPortName), u"LPT1:");
  ASSERT_NE(info->pDevMode, nullptr);
  // Comparing all 236 bytes also covers the 16 driver bytes after the public part, which a copy of
  // dmSize bytes would lose.
  EXPECT_EQ(std::memcmp(info->pDevMode, devmode.data(), devmode.size()), 0);

  buffer = Fetch(&GetPrinterW, printer_, 7);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_7W*>(buffer.data())->dwAction, DSPRINT_UNPUBLISH);

  // GetPrinterDriverW takes an environment argument and does not fit the signature Fetch expects,
  // so the two calls are made by hand, the first with a buffer of one byte.
  std::vector<uint8_t> driver(1);
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverW(printer_, nullptr, 2, driver.data(), 1, &needed));
  driver.resize(needed);
  ASSERT_TRUE(GetPrinterDriverW(printer_, nullptr, 2, driver.data(), needed, &needed));
  auto* d = reinterpret_cast<DRIVER_INFO_2W*>(driver.data());
  EXPECT_EQ(std::u16string(d->pName), TestStore::kDriver);
  EXPECT_EQ(zkwin::Utf16ToUtf8(d->pDataFile), store_.File("driver.zkd"));
}

// Adding a driver as the store already has it writes nothing (every job of
// zkprint adds its reference driver again); a record that differs in any
// field is taken.
TEST_F(SpoolerTest, ADriverAddedAgainWritesOnlyWhatChanged) {
  const std::string data = store_.File("driver.zkd");
  // The rows build on one another: each is compared with the record the row before it left, not
  // with the original driver. The fourth row, for instance, differs from the third in uiModule
  // alone, and the fifth equals the fourth, so it must write nothing. Reordering rows changes what
  // written should be.
  struct Case {
    const char* what;
    std::string dataFile;
    std::u16string module, uiModule;
    bool written;
  } cases[] = {
      {"as stored", data, u"/usr/lib/zkprint/ZKUI3.so", u"/usr/lib/zkprint/ZKUI3.so", false},
      {"another data file", data + ".new", u"/usr/lib/zkprint/ZKUI3.so", u"/usr/lib/zkprint/ZKUI3.so", true},
      {"another rendering library", data + ".new", u"/lib/ZKGR3.so", u"/usr/lib/zkprint/ZKUI3.so", true},
      {"another interface module", data + ".new", u"/lib/ZKGR3.so", u"/lib/ZKUI3.so", true},
      {"the same again", data + ".new", u"/lib/ZKGR3.so", u"/lib/ZKUI3.so", false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // DRIVER_INFO_2W holds non-const string pointers, so the constants are copied into local
    // strings that outlive the AddPrinterDriverW call.
    std::u16string name = TestStore::kDriver, environment = u"Linux x86-64";
    std::u16string path = zkwin::Utf8ToUtf16(c.dataFile);
    DRIVER_INFO_2W info{3, name.data(), environment.data(), c.module.data(), path.data(), c.uiModule.data()};
    // sqlite3_total_changes counts the rows inserted, updated or deleted on a connection since it
    // was opened. An unchanged count therefore shows that no row was written, which reading the
    // record back could not tell from rewriting the same values.
    const int before = sqlite3_total_changes(zkspool::Connection());
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(sqlite3_total_changes(zkspool::Connection()) != before, c.written);
    std::vector<uint8_t> driver(4096);
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverW(printer_, nullptr, 2, driver.data(), static_cast<DWORD>(driver.size()), &needed));
    const auto* d = reinterpret_cast<const DRIVER_INFO_2W*>(driver.data());
    // Read back for unwritten rows too, so that skipping the write is shown to leave the requested
    // record in place.
    EXPECT_EQ(zkwin::Utf16ToUtf8(d->pDataFile), c.dataFile);
    EXPECT_EQ(std::u16string(d->pDriverPath), c.module);
    EXPECT_EQ(std::u16string(d->pConfigFile), c.uiModule);
  }
}

TEST_F(SpoolerTest, UnknownPrintersAndHandlesAreRefused) {
  // Starts as a non-null value so that the check for nullptr below proves the failed open cleared
  // the handle.
  HANDLE h = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_FALSE(OpenPrinterW(u"No Such Printer", &h, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(h, nullptr);
  DWORD needed = 0;
  // The address of a local variable is a non-null pointer that OpenPrinterW never returned, so the
  // calls must recognise their own handles rather than just test for null.
  int local = 0;
  EXPECT_FALSE(GetPrinterW(&local, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The printer data calls return the error code itself, unlike GetPrinterW, which returns FALSE
  // and leaves the code to GetLastError.
  EXPECT_EQ(SetPrinterDataW(&local, u"x", REG_DWORD, nullptr, 0), ERROR_INVALID_HANDLE);
  // The fixture's printer already has this name, so a second one is refused; the next line is
  // refused for naming a driver the store does not have.
  EXPECT_FALSE(TestStore::AddPrinter(TestStore::kPrinter, TestStore::kDriver, u"P"));
  EXPECT_FALSE(TestStore::AddPrinter(u"Other", u"No Such Driver", u"P"));
}

TEST_F(SpoolerTest, PrinterDataKeepsTypeAndAnswersMoreData) {
  const uint32_t number = 0x01020304;
  ASSERT_EQ(SetPrinterDataW(printer_, u"Base", REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);
  DWORD type = 0, needed = 0;
  uint8_t small[2];
  // Stored as "Base" and asked for as "base", so names ignore case. Two bytes cannot hold the four
  // of a REG_DWORD, yet the type and the full size are still reported, which lets a caller
  // allocate and ask again.
  EXPECT_EQ(GetPrinterDataW(printer_, u"base", &type, small, 2, &needed), ERROR_MORE_DATA);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(needed, 4u);
  uint32_t back = 0;
  EXPECT_EQ(GetPrinterDataW(printer_, u"Base", &type, reinterpret_cast<LPBYTE>(&back), 4, &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(back, number);
  EXPECT_EQ(GetPrinterDataW(printer_, u"Absent", &type, small, 2, &needed), ERROR_FILE_NOT_FOUND);
  // An empty binary value exists and has size 0.
  ASSERT_EQ(SetPrinterDataW(printer_, u"Empty", REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(GetPrinterDataW(printer_, u"Empty", &type, nullptr, 0, &needed), ERROR_SUCCESS);
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(DeletePrinterDataW(printer_, u"Empty"), ERROR_SUCCESS);
  // The second delete finds nothing, which shows that the first one removed the value rather than
  // emptying it.
  EXPECT_EQ(DeletePrinterDataW(printer_, u"Empty"), ERROR_FILE_NOT_FOUND);
}

TEST_F(SpoolerTest, FormsStandardAndUser) {
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumFormsW(printer_, 1, nullptr, 0, &needed, &count));
  std::vector<uint8_t> buffer(needed);
  ASSERT_TRUE(EnumFormsW(printer_, 1, buffer.data(), needed, &needed, &count));
  // A lower bound, so further forms do not break the test, but the positions used below are fixed:
  // index 0 is Letter and index 8 is A4.
  ASSERT_GE(count, 41u);
  auto* forms = reinterpret_cast<FORM_INFO_1W*>(buffer.data());
  EXPECT_EQ(std::u16string(forms[0].pName), u"Letter");
  // Form sizes are in thousandths of a millimetre: 215900 is 215.9 mm, the width of Letter, and
  // 297000 below is 297 mm, the height of A4.
  EXPECT_EQ(forms[0].Size.cx, 215900);
  EXPECT_EQ(std::u16string(forms[8].pName), u"A4");
  EXPECT_EQ(forms[8].Size.cy, 297000);
  EXPECT_EQ(forms[8].Flags, FORM_BUILTIN);

  std::u16string name = u"Photo 10x15";
  // The sheet is 100 by 150 mm and the imageable area runs from its origin to its far corner, so
  // the form is printable to the edges.
  FORM_INFO_1W user{FORM_USER, name.data(), {100000, 150000}, {0, 0, 100000, 150000}};
  ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&user)));
  // A second add under the same name is an error, not an update; changing an existing form goes
  // through SetFormW.
  EXPECT_FALSE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&user)));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Size and imageable area change together, so the area still ends at the sheet's edge.
  user.Size.cx = 101000;
  user.ImageableArea.right = 101000;
  ASSERT_TRUE(SetFormW(printer_, name.c_str(), 1, reinterpret_cast<LPBYTE>(&user)));
  std::vector<uint8_t> one(256);
  ASSERT_TRUE(GetFormW(printer_, name.c_str(), 1, one.data(), 256, &needed));
  EXPECT_EQ(reinterpret_cast<FORM_INFO_1W*>(one.data())->Size.cx, 101000);

  // The copy keeps the 101000 wide sheet, so a right edge of 200000 lies beyond it and the stored
  // form must not take the change.
  FORM_INFO_1W bad = user;
  bad.ImageableArea.right = 200000;  // outside the sheet
  EXPECT_FALSE(SetFormW(printer_, name.c_str(), 1, reinterpret_cast<LPBYTE>(&bad)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FORM_SIZE);
  // A4 carries FORM_BUILTIN and cannot be deleted, while the user form on the next line can.
  EXPECT_FALSE(DeleteFormW(printer_, u"A4"));
  EXPECT_TRUE(DeleteFormW(printer_, name.c_str()));
  EXPECT_FALSE(GetFormW(printer_, name.c_str(), 1, one.data(), 256, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FORM_NAME);
}

TEST_F(SpoolerTest, JobBytesAndPagesGoToTheJobFile) {
  std::u16string doc = u"Report";
  // No output name is given, so the bytes go to the file JobFilePath names for the job.
  DOC_INFO_1W info{doc.data(), nullptr, nullptr};
  char data[] = "page";
  DWORD written = 9;
  // Writing needs an open document: before StartDocPrinterW the call fails with
  // ERROR_SPL_NO_STARTDOC.
  EXPECT_FALSE(WritePrinter(printer_, data, 4, &written));
  EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);
  // StartDocPrinterW returns the job's id, or 0 on failure; the id leads to the page count and the
  // job file below.
  const DWORD job = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(job, 0u);
  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(StartPagePrinter(printer_));
    ASSERT_TRUE(WritePrinter(printer_, data, 4, &written));
    EXPECT_EQ(written, 4u);
    ASSERT_TRUE(EndPagePrinter(printer_));
  }
  ASSERT_TRUE(EndDocPrinter(printer_));
  EXPECT_EQ(zkspool::JobPageCount(job), 2u);
  std::ifstream file(zkspool::JobFilePath(job), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Two pages of four bytes give eight bytes in a row: the page calls are counted but add nothing
  // to the output.
  EXPECT_EQ(content, "pagepage");
}

TEST_F(SpoolerTest, RegistryKeysValuesAndProfile) {
  HKEY key = nullptr;
  // Nothing has been created yet, so opening must fail and must not make the key by itself.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zk\\Print\\Options",
                          0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  DWORD disposition = 0;
  // One call creates the whole path; SOFTWARE\\Zk exists afterwards although it was never created
  // on its own.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zk\\Print\\Options",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const char16_t text[] = u"WinNT";
  ASSERT_EQ(RegSetValueExW(key, u"ProductType", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           sizeof text),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Parents exist, names ignore case, '/' works as a separator.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software/zk", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  HKEY sub = nullptr;
  // Opened relative to the key for SOFTWARE\\Zk instead of a root, so a subkey path continues from
  // the parent handle.
  ASSERT_EQ(RegOpenKeyExW(key, u"Print\\Options", 0, KEY_READ, &sub), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // Without a data buffer the query succeeds and reports the type and the size, here 12.
  EXPECT_EQ(RegQueryValueExW(sub, u"producttype", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof text);
  char16_t back[3];
  // Three characters give 6 bytes of room against the 12 stored, so the answer is ERROR_MORE_DATA
  // and size is raised from 6 to the 12 that are needed.
  size = sizeof back;
  EXPECT_EQ(RegQueryValueExW(sub, u"ProductType", nullptr, &type, reinterpret_cast<LPBYTE>(back),
                             &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  // The key still has a subkey, Print, and a key with subkeys is not deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zk"), ERROR_ACCESS_DENIED);
  RegCloseKey(sub);
  RegCloseKey(key);
  // A second close of the same handle must be recognised as invalid, so closed handles cannot stay
  // in the table of open ones.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  // Keys of one root are not seen under the other.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // The value is absent, so the default passed in comes back; after the write below the stored
  // text "44" is returned as a number.
  EXPECT_EQ(GetProfileIntW(u"Intl", u"iCountry", 1), 1u);
  ASSERT_TRUE(WriteProfileStringW(u"Intl", u"iCountry", u"44"));
  ASSERT_TRUE(WriteProfileStringW(u"Intl", u"sCountry", u"United Kingdom"));
  EXPECT_EQ(GetProfileIntW(u"intl", u"ICOUNTRY", 1), 44u);
  char16_t buffer[8];
  // The size counts the terminating null, so 8 leaves room for 7 characters: "United Kingdom" is
  // cut to "United " with its trailing space, and the result is the length without the null.
  EXPECT_EQ(GetProfileStringW(u"Intl", u"sCountry", u"x", buffer, 8), 7u);
  EXPECT_EQ(std::u16string(buffer), u"United ");
  EXPECT_EQ(GetProfileStringW(u"Intl", u"sAbsent", u"def", buffer, 8), 3u);
  EXPECT_EQ(std::u16string(buffer), u"def");
}

// A printer's key in the machine's registry is the printer itself, and its
// driver data is the printer's data.
TEST_F(SpoolerTest, PrinterKeysAnswerFromThePrinterData) {
  const std::u16string printers = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";
  const std::u16string own = printers + TestStore::kPrinter;
  HKEY key = nullptr;
  // The printer's own key, its data key and the name in lower case must open although no registry
  // key was created for them.
  for (const std::u16string& path : {own, own + u"\\PrinterDriverData", printers + u"test printer"}) {
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  for (const std::u16string& path : {printers + u"No Such Printer", printers + u"No Such Printer\\PrinterDriverData",
                                     own + u"\\Other"}) {
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // Creating a key cannot be used to make a printer: it is denied, where opening the same path
    // reports that nothing was found.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (printers + u"No Such Printer").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
  }
  // The printers appear under the machine root and not under the user's.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, own.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  const DWORD one = 1;
  // First direction: a value set as printer data is read through the registry, here with its name
  // in lower case.
  ASSERT_EQ(SetPrinterDataW(printer_, u"ZkrdbUpdateRequest", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (own + u"\\PrinterDriverData").c_str(), 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  DWORD type = 0, value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"zkrdbupdaterequest", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
  const DWORD zero = 0;
  // Second direction: a write through the registry key changes what GetPrinterDataW returns, so
  // there is one value behind both calls and not a copy that could go stale.
  ASSERT_EQ(RegSetValueExW(key, u"ZkrdbUpdateRequest", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
            ERROR_SUCCESS);
  DWORD needed = 0;
  ASSERT_EQ(GetPrinterDataW(printer_, u"ZkrdbUpdateRequest", &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(RegDeleteValueW(key, u"ZkrdbUpdateRequest"), ERROR_SUCCESS);
  // Deleting through the registry removes the printer data itself.
  EXPECT_EQ(GetPrinterDataW(printer_, u"ZkrdbUpdateRequest", &type, nullptr, 0, &needed), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // The printer's keys go only with the printer.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, (own + u"\\PrinterDriverData").c_str()), ERROR_ACCESS_DENIED);
}

TEST(SpoolerStore, DirectoryOrderSetThenEnvironmentThenXdg) {
  zktest::TempDir dir;
  const char* savedStore = std::getenv(zkspool::kStoreEnvironmentVariable);
  // Copied into a string because the pointer from getenv may no longer be valid once setenv or
  // unsetenv has changed the variable.
  const std::string saved = savedStore ? savedStore : "";
  setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
  unsetenv(zkspool::kStoreEnvironmentVariable);
  zkspool::SetStoreDirectory("");
  // With no directory set and no store variable, the folder is zkprint inside XDG_DATA_HOME; the
  // two stronger sources below are used exactly as given.
  EXPECT_EQ(zkspool::StoreDirectory(), dir.Path() + "/zkprint");
  setenv(zkspool::kStoreEnvironmentVariable, "/elsewhere", 1);
  // The answer changes without another SetStoreDirectory call, so the environment is read when the
  // directory is asked for.
  EXPECT_EQ(zkspool::StoreDirectory(), "/elsewhere");
  zkspool::SetStoreDirectory(dir.File("set"));
  // The variable still says /elsewhere, so this shows that a directory set by the program wins
  // over it.
  EXPECT_EQ(zkspool::StoreDirectory(), dir.File("set"));
  zkspool::SetStoreDirectory("");
  if (savedStore) {
    setenv(zkspool::kStoreEnvironmentVariable, saved.c_str(), 1);
  } else {
    unsetenv(zkspool::kStoreEnvironmentVariable);
  }
}

// One row of the jobs table as the tests see it: state 1 is running, 2 ended well, 3 failed. The
// -1 defaults cannot be mistaken for a real state or a count of zero when no row was found.
struct JobRow {
  int64_t state = -1;
  int64_t bytes = -1;
  int64_t pages = -1;
};

// Reads the row straight from the table rather than through the job calls, so the tests see what
// was really recorded. The order of the selected columns must match the order of the fields in
// JobRow.
JobRow RowOf(DWORD job) {
  JobRow row;
  zkspool::Statement q("SELECT state, bytes, pages FROM jobs WHERE id = ?1");
  if (q.Bind(1, job).Step()) row = {q.Int(0), q.Int(1), q.Int(2)};
  return row;
}

// The row counts the bytes that reached the output, not the ones accepted;
// an output that fails makes the page and the job fail with the system's
// reason, the job's row says failed and its file is gone.
TEST_F(SpoolerTest, JobRowsCountWhatReachedTheOutput) {
  const std::string kept = store_.File("kept.prn"), limited = store_.File("limited.prn");
  struct Case {
    const char* what;
    std::string output;
    uint64_t sizeLimit;  // 0: none
    bool ends;
    DWORD error;
    int64_t state, bytes;
    bool fileLeft;
  } cases[] = {
      {"file", kept, 0, true, 0, 2, 2000000, true},
      {"full disk", "/dev/full", 0, false, ERROR_DISK_FULL, 3, 0, true},
      // The limit leaves room for the store's own files.
      {"file-size limit", limited, 1500000, false, ERROR_FILE_TOO_LARGE, 3, 1500000, false},
  };
  const std::string page(1000000, 'p');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string doc = u"Doc", output = zkwin::Utf8ToUtf16(c.output);
    DOC_INFO_1W info{doc.data(), output.data(), nullptr};
    const DWORD job = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(job, 0u);
    bool ended = true;
    {
      // The limit is placed after the job has started and lifted at the end of this block, so the
      // checks below run without it; EndDocPrinter still runs under it.
      std::unique_ptr<zktest::FileSizeLimit> limit;
      if (c.sizeLimit) limit = std::make_unique<zktest::FileSizeLimit>(c.sizeLimit);
      for (int i = 0; i < 2; ++i) {
        DWORD written = 0;
        ASSERT_TRUE(StartPagePrinter(printer_));
        // The call stands left of && so that it is made even after an earlier failure, and ended
        // stays false once any step has failed. The test does not fix which step reports the error
        // first.
        ended = WritePrinter(printer_, const_cast<char*>(page.data()), static_cast<DWORD>(page.size()), &written) &&
                ended;
        ended = EndPagePrinter(printer_) && ended;
      }
      // Clears the error left by the page calls, so the code checked below must come from
      // EndDocPrinter.
      SetLastError(0);
      ended = EndDocPrinter(printer_) && ended;
    }
    EXPECT_EQ(ended, c.ends);
    if (!c.ends) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    const JobRow row = RowOf(job);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.bytes, c.bytes);
    // Both pages are counted even when their bytes never arrived, unlike bytes, which stops at
    // what the output took.
    EXPECT_EQ(row.pages, 2);
    EXPECT_EQ(std::filesystem::exists(c.output), c.fileLeft);
    // The reason of a failed write can still be asked for from the printer handle after the
    // document has ended.
    EXPECT_EQ(zkspool::JobWriteFailure(printer_) != 0, !c.ends);
  }
  EXPECT_EQ(std::filesystem::file_size(kept), 2000000u);
}

// A job whose row cannot be stored leaves nothing that looks like a job: a
// file it made is removed, a file that was there keeps its bytes.
TEST_F(SpoolerTest, JobThatCannotBeStoredLeavesNoFile) {
  // A check the database makes only at commit fails every new job row.
  ASSERT_TRUE(zkspool::Statement("PRAGMA foreign_keys = ON").Run());
  // The reference is deferred, so inserting into guard succeeds at once and is checked at commit.
  // Table nowhere stays empty, so that check cannot pass. SQLite accepts the reference before
  // nowhere exists, as it is not looked up when the table is created.
  ASSERT_TRUE(zkspool::Statement("CREATE TABLE guard(id REFERENCES nowhere(id) DEFERRABLE INITIALLY DEFERRED)").Run());
  ASSERT_TRUE(zkspool::Statement("CREATE TABLE nowhere(id INTEGER PRIMARY KEY)").Run());
  // Puts the id of each new job into guard: the insert of the job row itself succeeds and only its
  // commit fails, the latest point at which storing the row can go wrong.
  ASSERT_TRUE(zkspool::Statement("CREATE TRIGGER refuse AFTER INSERT ON jobs BEGIN INSERT INTO guard VALUES(NEW.id); END").Run());
  const std::string made = store_.File("made.prn"), there = store_.File("there.prn");
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the job starts.
  std::ofstream(there) << "older job";
  for (const std::string& path : {made, there}) {
    SCOPED_TRACE(path);
    std::u16string doc = u"Doc", output = zkwin::Utf8ToUtf16(path);
    DOC_INFO_1W info{doc.data(), output.data(), nullptr};
    EXPECT_EQ(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  std::ifstream in(there);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "older job");
  zkspool::Statement count("SELECT COUNT(*) FROM jobs");
  ASSERT_TRUE(count.Step());
  // The failed commit must be rolled back in full, so neither of the two attempts leaves a row.
  EXPECT_EQ(count.Int(0), 0);
  ASSERT_TRUE(zkspool::Statement("DROP TRIGGER refuse").Run());
}

// A job whose end the store cannot record (the row's update refused, or
// its commit) fails with the store's reason: its file never takes the
// target's place, or is taken back out of it, the target keeps its bytes
// (or stays absent) and the row says failed. A page count the store
// cannot take fails nothing.
TEST_F(SpoolerTest, AJobWhoseEndCannotBeRecordedLeavesTheTargetAsItWas) {
  ASSERT_TRUE(zkspool::Statement("PRAGMA foreign_keys = ON").Run());
  ASSERT_TRUE(zkspool::Statement("CREATE TABLE guard(id REFERENCES nowhere(id) DEFERRABLE INITIALLY DEFERRED)").Run());
  ASSERT_TRUE(zkspool::Statement("CREATE TABLE nowhere(id INTEGER PRIMARY KEY)").Run());
  // Each trigger makes recording fail at another point, and ends says whether EndDocPrinter should
  // still succeed.
  struct Case {
    const char* what;
    const char* trigger;
    bool ends;
  } cases[] = {
      {"update refused", "CREATE TRIGGER refuse BEFORE UPDATE ON jobs WHEN NEW.state = 2 "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END", false},
      {"commit refused", "CREATE TRIGGER refuse AFTER UPDATE ON jobs WHEN NEW.state = 2 "
                         "BEGIN INSERT INTO guard VALUES(NEW.id); END", false},
      {"page count refused", "CREATE TRIGGER refuse BEFORE UPDATE OF pages ON jobs WHEN NEW.state = 1 "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END", true},
  };
  const std::string page(100000, 'p');
  for (const Case& c : cases) {
    ASSERT_TRUE(zkspool::Statement(c.trigger).Run());
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (existing ? ", over a file" : ", a new file"));
      const std::string path = store_.File(existing ? "there.prn" : "new.prn");
      // The loop reuses the two names for each trigger, so whatever an earlier round left is
      // removed and new.prn really is absent at the start.
      std::filesystem::remove(path);
      if (existing) std::ofstream(path) << "older job";
      std::u16string doc = u"Doc", output = zkwin::Utf8ToUtf16(path);
      DOC_INFO_1W info{doc.data(), output.data(), nullptr};
      const DWORD job = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
      ASSERT_NE(job, 0u);
      DWORD written = 0;
      ASSERT_TRUE(StartPagePrinter(printer_));
      ASSERT_TRUE(WritePrinter(printer_, const_cast<char*>(page.data()), static_cast<DWORD>(page.size()), &written));
      EXPECT_TRUE(EndPagePrinter(printer_));
      SetLastError(0);
      // Compared with FALSE to turn the BOOL into a bool that can be matched with c.ends.
      EXPECT_EQ(EndDocPrinter(printer_) != FALSE, c.ends);
      const JobRow row = RowOf(job);
      if (c.ends) {
        EXPECT_EQ(row.state, 2);
        EXPECT_EQ(std::filesystem::file_size(path), page.size());
      } else {
        EXPECT_EQ(GetLastError(), ERROR_DATABASE_FAILURE);
        EXPECT_NE(zkspool::LastJobFailure().find("could not record the job"), std::string::npos)
            << zkspool::LastJobFailure();
        EXPECT_EQ(row.state, 3);
        if (existing) {
          std::ifstream in(path);
          EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "older job");
        } else {
          EXPECT_FALSE(std::filesystem::exists(path));
        }
      }
      // Unfinished output sits beside its target under a name containing .zkjob-, and none may be
      // left whether the job succeeded or failed.
      for (const auto& entry : std::filesystem::directory_iterator(store_.Directory())) {
        EXPECT_EQ(entry.path().filename().string().find(".zkjob-"), std::string::npos) << entry.path();
      }
    }
    // The triggers share one name, so this one must go before the next round creates its own.
    ASSERT_TRUE(zkspool::Statement("DROP TRIGGER refuse").Run());
  }
}

// The jobs table keeps the newest ended jobs and every running one, so a
// store does not grow with every job ever printed; the search every open
// makes for running jobs goes through an index.
TEST_F(SpoolerTest, TheJobsTableKeepsRecentAndRunningJobs) {
  // A process id can be used again, so a running row is tied to the id together with the process's
  // start time. With this process's own values the running rows belong to a live process.
  const int64_t pid = getpid(), started = zkspool::ProcessStartTime(pid);
  {
    // One transaction around the loop makes SQLite commit once instead of once for every inserted
    // row.
    zkspool::Transaction tx(true);
    for (int64_t i = 0; i < 3 * zkspool::kKeptJobs; ++i) {
      // Every 500th a running job of this live process.
      ASSERT_TRUE(zkspool::Statement("INSERT INTO jobs(printer, document, path, pages, bytes, state, pid, started) "
                                     "VALUES('P', 'old', '', 1, 1, ?1, ?2, ?3)")
                      .Bind(1, i % 500 == 0 ? 1 : 2 + i % 2)
                      .Bind(2, pid)
                      .Bind(3, started)
                      .Run());
    }
    ASSERT_TRUE(tx.Commit());
  }
  std::u16string doc = u"Doc", output = zkwin::Utf8ToUtf16(store_.File("kept.prn"));
  DOC_INFO_1W info{doc.data(), output.data(), nullptr};
  // The rows above went in by plain SQL, so running one real job is what gives the store occasion
  // to trim them.
  const DWORD job = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(job, 0u);
  ASSERT_TRUE(EndDocPrinter(printer_));
  // Selects the rows that may remain: the kKeptJobs ids up to the new job, plus running ones of
  // any age. SUM(state = 1) adds 1 for each running row, as a comparison yields 0 or 1 in SQLite.
  zkspool::Statement counts("SELECT COUNT(*), SUM(state = 1), MIN(id) FROM jobs WHERE id > ?1 OR state = 1");
  ASSERT_TRUE(counts.Bind(1, static_cast<int64_t>(job) - zkspool::kKeptJobs).Step());
  zkspool::Statement all("SELECT COUNT(*) FROM jobs");
  ASSERT_TRUE(all.Step());
  // The newest rows and the six running ones, nothing else.
  EXPECT_EQ(all.Int(0), counts.Int(0));
  // Six are the multiples of 500 below 3 * kKeptJobs (0 to 2500), which holds for kKeptJobs from
  // 834 to 1000; outside that range this number must change as well.
  EXPECT_EQ(counts.Int(1), 6);
  // At most, not exactly: a running row may also be among the newest ids, where it is counted
  // once.
  EXPECT_LE(all.Int(0), zkspool::kKeptJobs + 6);
  EXPECT_EQ(RowOf(job).state, 2);
  zkspool::Statement plan("EXPLAIN QUERY PLAN SELECT id FROM jobs WHERE state = 1");
  std::string steps;
  while (plan.Step()) steps += plan.Text(3) + "\n";
  EXPECT_NE(steps.find("INDEX jobs_running"), std::string::npos) << steps;
}

// A job left running by a process that is gone is failed when the store is
// next opened, and its unfinished file goes; the jobs of a live process
// stay running, and so does one whose unfinished file is locked (its
// process runs where its id means another, in another process-id
// namespace).
TEST_F(SpoolerTest, RunningJobsOfGoneProcessesFailOnOpen) {
  // The child leaves at once through _exit, which skips the exit handlers and stream flushing it
  // inherited. Its id then stands for a process that is gone.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, an ended child remains as a zombie and its id still exists, so the
  // process would not yet look gone.
  waitpid(gone, nullptr, 0);
  const int64_t self = getpid();
  const std::string target = store_.Directory() + "/out";
  const std::string locked = store_.Directory() + "/.out.zkjob-Locked0001";
  const std::string unlocked = store_.Directory() + "/.out.zkjob-Unlocked01";
  std::ofstream(locked) << "partial";
  std::ofstream(unlocked) << "partial";
  // flock belongs to the open file description, so a separate open of the same file conflicts with
  // this lock even within one process. That lets the test play the part of another process still
  // writing.
  const int held = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  struct Row {
    const char* what;
    int64_t pid, started;
    bool nullPid;
    std::string partial;
    int64_t state;
  } rows[] = {
      {"gone process", gone, 1, false, "", 3},
      {"this process", self, zkspool::ProcessStartTime(self), false, "", 1},
      {"this id, another start", self, zkspool::ProcessStartTime(self) + 1, false, "", 3},
      {"no process recorded", 0, 0, true, "", 3},
      {"gone process, its file locked", gone, 1, false, locked, 1},
      {"gone process, its file not locked", gone, 1, false, unlocked, 3},
  };
  std::vector<int64_t> ids;
  for (const Row& r : rows) {
    zkspool::Statement insert(
        "INSERT INTO jobs(printer, path, state, pid, started, partial, partial_device, partial_inode) "
        "VALUES('x', ?4, 1, ?1, ?2, ?3, ?5, ?6)");
    if (r.nullPid) {
      insert.BindNull(1);
    } else {
      insert.Bind(1, r.pid);
    }
    // Zeroed first, so that device and inode are bound as 0 when stat finds no file.
    struct stat st {};
    stat(r.partial.c_str(), &st);
    insert.Bind(4, target).Bind(5, static_cast<int64_t>(st.st_dev)).Bind(6, static_cast<int64_t>(st.st_ino));
    ASSERT_TRUE(insert.Bind(2, r.started).Bind(3, r.partial).Run());
    // last_insert_rowid answers for the latest insert on the connection, so it is read before the
    // next row goes in.
    zkspool::Statement id("SELECT last_insert_rowid()");
    ASSERT_TRUE(id.Step());
    ids.push_back(id.Int(0));
  }
  // Opened again, as the next program would.
  zkspool::SetStoreDirectory(zkspool::StoreDirectory());
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    zkspool::Statement q("SELECT state FROM jobs WHERE id = ?1");
    ASSERT_TRUE(q.Bind(1, ids[i]).Step());
    EXPECT_EQ(q.Int(0), rows[i].state);
  }
  EXPECT_TRUE(std::filesystem::exists(locked));
  EXPECT_FALSE(std::filesystem::exists(unlocked));
  // Closing releases the lock, so it has to wait until the checks are done.
  close(held);
}

// A damaged or forged running row of a gone process fails, but removes
// only the file its job made: one of the job's temporary name beside its
// target, still the device and inode recorded when it was made. Any other
// file it names stays, whatever program opens the store next.
TEST_F(SpoolerTest, AGoneJobsRowRemovesOnlyTheFileItsJobMade) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string folder = store_.Directory();
  std::filesystem::create_directory(folder + "/sub");
  const std::string target = folder + "/page.prn";
  const std::string other = folder + "/other.prn";
  // One row of the jobs table and the file it points to, with whether that file should be removed
  // on the next open.
  struct Row {
    const char* what;
    std::string path;     // the row's target
    std::string file;     // made with its own device and inode
    std::string partial;  // what the row names
    bool inode;           // the row records the file's device and inode
    int64_t inodeShift;
    bool removed;
  } rows[] = {
      {"a user's file", target, folder + "/notes.txt", folder + "/notes.txt", true, 0, false},
      {"a user's file in the temporary form of no target", "", folder + "/.x.zkjob-abcdefghij",
       folder + "/.x.zkjob-abcdefghij", true, 0, false},
      {"the temporary form, no device and inode (an older row)", target, folder + "/.page.prn.zkjob-aaaaaaaaaa",
       folder + "/.page.prn.zkjob-aaaaaaaaaa", false, 0, false},
      {"the temporary form, another inode", target, folder + "/.page.prn.zkjob-bbbbbbbbbb",
       folder + "/.page.prn.zkjob-bbbbbbbbbb", true, 1, false},
      {"the temporary form of another target", target, folder + "/.other.prn.zkjob-cccccccccc",
       folder + "/.other.prn.zkjob-cccccccccc", true, 0, false},
      {"the temporary form in another folder", target, folder + "/sub/.page.prn.zkjob-dddddddddd",
       folder + "/sub/.page.prn.zkjob-dddddddddd", true, 0, false},
      {"the temporary form reached through ..", target, folder + "/sub/.page.prn.zkjob-eeeeeeeeee",
       folder + "/sub/../sub/.page.prn.zkjob-eeeeeeeeee", true, 0, false},
      {"a name too short for the form", target, folder + "/.page.prn.zkjob-ffff", folder + "/.page.prn.zkjob-ffff",
       true, 0, false},
      {"the file its job made", target, folder + "/.page.prn.zkjob-0123456789", folder + "/.page.prn.zkjob-0123456789",
       true, 0, true},
      {"the file its job made, the name cut", other, folder + "/.oth.zkjob-9876543210",
       folder + "/.oth.zkjob-9876543210", true, 0, true},
  };
  std::vector<int64_t> ids;
  for (const Row& r : rows) {
    std::ofstream(r.file) << "the user's";
    struct stat st {};
    // Taken after the file exists, so the row can record its real device and inode.
    ASSERT_EQ(stat(r.file.c_str(), &st), 0) << r.file;
    zkspool::Statement insert(
        "INSERT INTO jobs(printer, path, state, pid, started, partial, partial_device, partial_inode) "
        "VALUES('x', ?1, 1, ?2, 1, ?3, ?4, ?5)");
    insert.Bind(1, r.path).Bind(2, static_cast<int64_t>(gone)).Bind(3, r.partial);
    if (r.inode) {
      // A shift of 1 records an inode the file does not have, as if another file had since taken
      // the name; 0 records the true one.
      insert.Bind(4, static_cast<int64_t>(st.st_dev)).Bind(5, static_cast<int64_t>(st.st_ino) + r.inodeShift);
    } else {
      // NULL in both columns is what a row has when it was stored without device and inode; with
      // nothing to compare, the file is kept.
      insert.BindNull(4).BindNull(5);
    }
    ASSERT_TRUE(insert.Run());
    zkspool::Statement id("SELECT last_insert_rowid()");
    ASSERT_TRUE(id.Step());
    ids.push_back(id.Int(0));
  }
  zkspool::SetStoreDirectory(zkspool::StoreDirectory());
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    // Checks the path under which the file was made, not the one in the row, as the row may spell
    // it differently, for example through sub/../sub.
    EXPECT_EQ(std::filesystem::exists(rows[i].file), !rows[i].removed);
    zkspool::Statement q("SELECT state FROM jobs WHERE id = ?1");
    ASSERT_TRUE(q.Bind(1, ids[i]).Step());
    // Failing the row does not depend on the file: all of them go to state 3, whether or not the
    // file was removed.
    EXPECT_EQ(q.Int(0), 3);
  }
}

// A store whose jobs table predates the recorded device and inode opens
// with its rows as they were, and its jobs record them from then on.
TEST(SpoolerStore, OlderJobsTablesKeepTheirRows) {
  zktest::TempDir dir;
  {
    // Uses SQLite directly, because zkspool's own connection would set up the current tables
    // before the older one could be made.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("store.db").c_str(), &db), SQLITE_OK);
    // This jobs table ends at partial and has neither partial_device nor partial_inode. Its row is
    // in state 2, so the handling of running jobs on open leaves it alone.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE jobs(id INTEGER PRIMARY KEY AUTOINCREMENT, printer TEXT, document TEXT, "
                           "datatype TEXT, path TEXT, pages INTEGER, bytes INTEGER, state INTEGER, pid INTEGER, "
                           "started INTEGER, partial TEXT);"
                           "INSERT INTO jobs(printer, path, pages, bytes, state) VALUES('p', '/x/page.prn', 2, 99, 2);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the store opens the same file, so the two connections never overlap.
    sqlite3_close(db);
  }
  // The store refuses a folder that others may write, so the mode is set to owner only.
  chmod(dir.Path().c_str(), 0700);
  zkspool::SetStoreDirectory(dir.Path());
  {
    // Selecting the two newer columns succeeds only if opening the store added them; the older row
    // then has NULL there. The block ends the statement before the store directory is changed
    // below.
    zkspool::Statement q("SELECT printer, path, pages, bytes, state, partial_device, partial_inode FROM jobs");
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Text(0), "p");
    EXPECT_EQ(q.Text(1), "/x/page.prn");
    EXPECT_EQ(q.Int(2), 2);
    EXPECT_EQ(q.Int(3), 99);
    EXPECT_EQ(q.Int(4), 2);
    EXPECT_TRUE(q.IsNull(5));
    EXPECT_TRUE(q.IsNull(6));
  }
  zkspool::SetStoreDirectory("");
}

// Without HOME the store is in the home folder of the user database, never
// in a shared folder; a store folder others may write is refused.
TEST(SpoolerStore, HomeFromTheUserDatabaseAndOnlyOwnFolders) {
  zktest::TempDir dir;
  const char* names[] = {zkspool::kStoreEnvironmentVariable, "XDG_DATA_HOME", "HOME"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : names) {
    // The value is copied before unsetenv, which may invalidate the pointer. Variables that were
    // not set are not saved, so they stay unset when the others are restored.
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    unsetenv(name);
  }
  zkspool::SetStoreDirectory("");
  // The effective user counts, so this must be the same id that the store uses to find its home
  // folder.
  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(zkspool::StoreDirectory(), std::string(user->pw_dir) + "/.local/share/zkprint");
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);

  const std::string open = dir.File("open");
  std::filesystem::create_directory(open);
  // Mode 0777: the folder belongs to this user, but others may write in it, and that alone is
  // enough to refuse it.
  std::filesystem::permissions(open, std::filesystem::perms::all);
  zkspool::SetStoreDirectory(open);
  // Connection reports the refusal as nullptr, with the Windows code in GetLastError and the
  // matching errno value in StoreFailure.
  EXPECT_EQ(zkspool::Connection(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(zkspool::StoreFailure(), EACCES);
  // The folder is checked before the database is opened, so the refusal leaves no store.db behind.
  EXPECT_FALSE(std::filesystem::exists(open + "/store.db"));
  std::filesystem::permissions(open, std::filesystem::perms::owner_all);
  // The directory was not set again, so a failed open is not remembered: Connection tries once
  // more, succeeds with mode 0700 and resets StoreFailure to 0.
  EXPECT_NE(zkspool::Connection(), nullptr);
  EXPECT_EQ(zkspool::StoreFailure(), 0);
  zkspool::SetStoreDirectory("");
}

}  // namespace spooler_test
}  // namespace
