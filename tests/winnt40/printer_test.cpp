// The life of a printer as the driver sees it: initialisation after
// installation (on a virtual clock), the mini installer around the device
// query, the legacy settings import, the point-and-print font files, forms
// and the upgrade of stored settings.
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/valattr.h"
#include "modules/zkcdmcctl.h"
#include "modules/zkminstctl.h"
#include "platform/spooler/registry.h"
#include "platform/spooler/winspool.h"
#include "platform/ui/uiscript.h"
#include "platform/win/codepage.h"
#include "platform/win/module.h"
#include "platform/win/winthread.h"
#include "persist/pstreams.h"
#include "rw/rwstore.h"
#include "services/fontsrc.h"
#include "services/osfactry.h"
#include "services/svctree.h"
#include "winnt40/dmcimprt.h"
#include "winnt40/nt40qddi.h"
#include "winnt40/uifixture.h"

namespace zktest {
namespace {
namespace printer_test {

// The sleep hook is a plain function that receives nothing but the milliseconds, so its record has
// to live outside the fixture. SetUp empties it, and each entry is one call, in order.
std::vector<DWORD> g_waits;
void VirtualSleep(DWORD milliseconds);

// Copies text into a zeroed slot of room characters, terminated.
void CopyText(char16_t* to, size_t room, const char16_t* text) {
  // The bound n + 1 < room keeps the last place for the terminator: a room of 256 takes at most
  // 255 characters and cuts the rest. The room must be at least 1, since the terminator is written
  // in any case.
  size_t n = 0;
  for (; text[n] && n + 1 < room; ++n) to[n] = text[n];
  to[n] = 0;
}

void VirtualSleep(DWORD milliseconds) { g_waits.push_back(milliseconds); }

// The user-interface library over the reference printer with the test
// mini installer and configuration library in its module directory, and
// the platform's Sleep on a virtual clock.
class PrinterLife : public UIFixture {
 protected:
  void SetUp() override {
    UIFixture::SetUp();
    // With the variable unset the sources become /zkminst.so and /zkcdmc32.so. copy_file throws
    // when its source is missing, so a wrong module directory shows up here and not as a puzzling
    // failure later.
    const std::string mods = std::getenv("ZK_TEST_MODULES") ? std::getenv("ZK_TEST_MODULES") : "";
    for (const char* file : {"zkminst.so", "zkcdmc32.so"}) {
      std::filesystem::copy_file(mods + "/" + file, modules_.File(file));
    }
    g_waits.clear();
    // The previous sleep function is kept so that TearDown can put it back; otherwise later tests
    // in the same process would also run without real waits.
    savedSleep_ = zkwin::SetSleepForTests(&VirtualSleep);
    zkui::script::ClearRecords();
    installerModule_ = LoadLibraryW(u"zkminst.dll");
    dmcModule_ = LoadLibraryW(u"zkcdmc32.dll");
    ASSERT_NE(installerModule_, nullptr);
    ASSERT_NE(dmcModule_, nullptr);
    // Each module hands out its own control block, through which a test sets answers and reads
    // call counts. The test shares that block with the code under test, so the module handles are
    // held until TearDown. Both blocks are then reset, so that nothing set earlier counts in this
    // test.
    installer_ = reinterpret_cast<ZkMiniInstallerControlFn>(GetProcAddress(installerModule_, "ZkMiniInstaller"))();
    dmc_ = reinterpret_cast<ZkDmcControlFn>(GetProcAddress(dmcModule_, "ZkDmc"))();
    *installer_ = ZkMiniInstallerControl{};
    *dmc_ = ZkDmcControl{};
  }
  void TearDown() override {
    zkwin::SetSleepForTests(savedSleep_);
    // TearDown also runs after a failed assertion in SetUp, when one of the modules may not have
    // been loaded; hence the checks.
    if (installerModule_) FreeLibrary(installerModule_);
    if (dmcModule_) FreeLibrary(dmcModule_);
    UIFixture::TearDown();
  }

  // The printer's data value as text, or "(none)".
  std::u16string DataText(const char16_t* name) {
    // The buffer holds 256 characters and starts zeroed, so a short value ends in a terminator. A
    // failed read, including one of a value too long for the buffer, comes back as "(none)".
    std::vector<uint8_t> bytes(512, 0);
    DWORD type = 0, needed = 0;
    if (GetPrinterDataW(Printer(), name, &type, bytes.data(), static_cast<DWORD>(bytes.size()), &needed) !=
        ERROR_SUCCESS) {
      return u"(none)";
    }
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()));
  }
  DWORD DataNumber(const char16_t* name) {
    // A failed read answers 0xFFFFFFFF, which the tests use as the sign that a number is not
    // stored. A stored 0xFFFFFFFF would look the same.
    DWORD value = 0, type = 0, needed = 0;
    if (GetPrinterDataW(Printer(), name, &type, reinterpret_cast<LPBYTE>(&value), 4, &needed) != ERROR_SUCCESS)
      return 0xFFFFFFFF;
    return value;
  }
  bool HasData(const char16_t* name) {
    DWORD type = 0, needed = 0;
    // The query offers no buffer, so a value that exists typically answers that more room is
    // needed. Only "not found" counts as absent; any other error reads as present, so the printer
    // handle has to be valid.
    return GetPrinterDataW(Printer(), name, &type, nullptr, 0, &needed) != ERROR_FILE_NOT_FOUND;
  }
  // The driver object of the reference printer, parked after a query.
  ScriptedDriver* Driver() {
    // The call is made for its side effect of bringing up a driver object. After DropObjects a
    // test must come through here again and not use a pointer from before.
    zkui::DrvDeviceCapabilities(Printer(), kReferencePrinter, 7, nullptr, nullptr);  // reads the settings
    return ScriptedDriver::last;
  }
  static void SetFeature(ZkDmcControl& dmc, int slot, const char16_t* feature, const char16_t* value) {
    // A feature and its answer belong together by slot: slot 0 with "printing/InputBin" and
    // "Tray1" makes the library answer Tray1 for that item.
    CopyText(dmc.feature[slot], ZkDmcControl::kTexts, feature);
    CopyText(dmc.value[slot], ZkDmcControl::kTexts, value);
  }
  // The list arrives as a bare pointer without its length, so 256 must not exceed the room of the
  // arrays passed in.
  static void SetList(char16_t* list, const char16_t* text) { CopyText(list, 256, text); }

  zkwin::SleepFn savedSleep_ = nullptr;
  HMODULE installerModule_ = nullptr;
  HMODULE dmcModule_ = nullptr;
  ZkMiniInstallerControl* installer_ = nullptr;
  ZkDmcControl* dmc_ = nullptr;
};

TEST_F(PrinterLife, InitialisationRunsBothPhasesOnTheVirtualClock) {
  EXPECT_TRUE(zkui::DrvPrinterEvent(kReferencePrinter, 3, 0, 0));
  // Comparing the whole vector checks the number of waits as well as the length: one wait of 3000
  // milliseconds, recorded and not slept.
  EXPECT_EQ(g_waits, std::vector<DWORD>{3000});
  // No legacy import was asked for; no mini installer or device query.
  EXPECT_EQ(DataText(u"Stale"), u"(none)");
  EXPECT_TRUE(zkui::script::RecordsOf("WinExec").empty());
  EXPECT_EQ(installer_->initCalls, 0);
  // The default watermarks were stored with the settings, and the default
  // device mode with the printer.
  DropObjects();
  // The objects were dropped just before, so this driver object has to read its settings from the
  // printer's data. What is found below was therefore stored and is not left over in memory.
  MPersistentObject* settings = Driver()->GetCurrentSettings();
  MPersistentObject* list = settings ? settings->FindByKey(366) : nullptr;
  list = list ? list->FindByKey(378) : nullptr;
  int watermarks = 0;
  // The callback's answer decides whether the walk goes on. ++watermarks > 0 is true from the
  // first child, so the one expression both counts and continues.
  zksvc::ForEachChild(list, [&](MPersistentObject*) { return ++watermarks > 0; });
  EXPECT_EQ(watermarks, 4);
  DWORD needed = 0;
  // The first call, without a buffer, only learns the size; the second fills a buffer of that
  // size. The device mode pointer is read from this block, so the block must still be alive at the
  // check.
  GetPrinterW(Printer(), 2, nullptr, 0, &needed);
  std::vector<uint8_t> info(needed, 0);
  ASSERT_TRUE(GetPrinterW(Printer(), 2, info.data(), needed, &needed));
  EXPECT_NE(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode, nullptr);
}

TEST_F(PrinterLife, AnUnknownPrinterIsNotInitialised) {
  EXPECT_FALSE(zkui::DrvPrinterEvent(u"Nobody", 3, 0, 0));
  EXPECT_TRUE(g_waits.empty());
}

// Where the mini installer stands at the device query.
ZkMiniInstallerControl* g_installer = nullptr;
// Start and stop counts of the mini installer, taken at the moment of the device query. The vector
// stays empty when no query runs, which differs from {0, 0}, a query made without the installer.
std::vector<int> g_atQuery;
void RecordQuery() { g_atQuery = {g_installer->initCalls, g_installer->killCalls}; }

TEST_F(PrinterLife, TheMiniInstallerRunsAroundTheDeviceQuery) {
  // The rows switch installer and query separately. With both on, the query must see {1, 0}:
  // started, not yet stopped. With the query off, the installer is still started and stopped once.
  // With the installer off, the query sees {0, 0}.
  struct Row {
    int16_t install, query;
    std::vector<int> atQuery;  // {started, stopped} at the query; empty: no query
    int started;
  } rows[] = {{1, 1, {1, 0}, 1}, {0, 1, {0, 0}, 0}, {1, 0, {}, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.install << " " << row.query);
    *installer_ = ZkMiniInstallerControl{};
    g_installer = installer_;
    g_atQuery.clear();
    ScriptedDriver::settingValues = {{1020, row.install}, {306, row.query}};
    ScriptedDriver::onQueryDevice = &RecordQuery;
    // The scripted settings are in place before the objects are dropped, so the event below builds
    // a driver object that reads them instead of reusing the one parked by the previous row.
    DropObjects();
    EXPECT_TRUE(zkui::DrvPrinterEvent(kReferencePrinter, 3, 0, 0));
    EXPECT_EQ(g_atQuery, row.atQuery);
    EXPECT_EQ(installer_->initCalls, row.started);
    EXPECT_EQ(installer_->killCalls, row.started);
    if (row.started) {
      EXPECT_NE(installer_->printer, nullptr);  // started with the printer's handle
      EXPECT_EQ(installer_->flag, 1u);
    }
  }
}

TEST_F(PrinterLife, InitialisationImportsLegacySettingsUnlessStale) {
  // Setting 1100 is what asks for the import. The plain initialisation test leaves it out and
  // finds no "Stale" value afterwards.
  ScriptedDriver::settingValues = {{1100, 1}};
  dmc_->startAnswer = 1;
  dmc_->physicalAnswer = 1;
  dmc_->printingAnswer = 1;
  // The list names the items of the section, and the feature slot supplies the answer for the
  // item. Both are needed before a value can be imported.
  SetList(dmc_->printing, u"InputBin");
  SetFeature(*dmc_, 0, u"printing/InputBin", u"Tray1");
  EXPECT_TRUE(zkui::DrvPrinterEvent(kReferencePrinter, 3, 0, 0));
  EXPECT_EQ(DataText(u"Stale"), u"FALSE");
  EXPECT_EQ(dmc_->starts, 1);
  EXPECT_EQ(dmc_->ends, 1);
  EXPECT_EQ(std::u16string(dmc_->startedFor), kReferencePrinter);
  EXPECT_EQ(std::u16string(dmc_->startContext), u"DMC_DRIVER");
  EXPECT_TRUE(HasData(u"DMCQuickset"));
  // Registered and unregistered under one quoted name.
  const std::vector<zkui::Record> commands = zkui::script::RecordsOf("WinExec");
  ASSERT_EQ(commands.size(), 2u);
  // The expected path is in quotation marks, which keep a directory name with blanks together as
  // one argument.
  const std::u16string path = u"\"" + zkwin::Utf8ToUtf16(modules_.Path()) + u"/ZKCDMC32.dll\"";
  EXPECT_EQ(commands[0].text, u"regsvr32 /s " + path);
  EXPECT_EQ(commands[0].number, 5u);
  EXPECT_EQ(commands[1].text, u"regsvr32 /s /u " + path);
  EXPECT_EQ(commands[1].number, 0u);

  // Marked stale: nothing is asked of the library.
  HKEY key = nullptr;
  // The value is written straight into the registry key of the printer's data, the place where the
  // importer is expected to look for the mark.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          u"System\\CurrentControlSet\\Control\\Print\\Printers\\Reference\\PrinterDriverData", 0, 0,
                          &key),
            ERROR_SUCCESS);
  const std::u16string stale = u"TRUE";
  // The byte count includes the terminator: "TRUE" is (4 + 1) * 2 = 10 bytes.
  RegSetValueExW(key, u"Stale", 0, REG_SZ, reinterpret_cast<const BYTE*>(stale.c_str()),
                 static_cast<DWORD>((stale.size() + 1) * 2));
  RegCloseKey(key);
  DropObjects();
  GDMCPrinterImporter importer(Driver()->GetCurrentSettings(), Driver());
  EXPECT_EQ(importer.Run(kReferencePrinter, 0), 0);
  // The count is still 1 from the first import, so the second run returned before starting the
  // library.
  EXPECT_EQ(dmc_->starts, 1);
}

// The settings a legacy import writes into, as the model's groups hold
// them, with the import target (366/1101) and the lock list (366/1102).
GAttributeComposite* Group(uint32_t key, std::initializer_list<MPersistentObject*> children) {
  // The tree is built from raw pointers and the tests drop only its root, so a child handed in
  // here must not be dropped on its own.
  auto* group = new GAttributeComposite(key);
  for (MPersistentObject* child : children) group->Add(child);
  return group;
}

MPersistentObject* ImportSettings() {
  // The starting values are chosen to show what an import touched: paper 260 begins at 1, trays
  // 258 and 263 at 19, resolutions 323 and 324 at 300. The entries under 1101 begin at 0 or empty,
  // so a result written there stands out too.
  return Group(
      0, {new GValueAttribute(0, 313),
          Group(362, {new GValueAttribute(1, 260), new GValueAttribute(0, 901),
                                        Group(249, {new GValueAttribute(300, 323),
                                                                      new GValueAttribute(300, 324)})}),
          Group(364, {new GValueAttribute(19, 258), new GValueAttribute(19, 263),
                                        new GValueAttribute(0, 264), new GStringAttribute("Plain Paper", 261),
                                        new GStringAttribute("Plain Paper", 262), new GValueAttribute(0, 296)}),
          Group(
              366, {Group(
                        1101, {new GValueAttribute(0, 1103), new GValueAttribute(0, 1104), new GValueAttribute(0, 1105),
                               new GValueAttribute(0, 1106), new GStringAttribute("", 1107),
                               new GValueAttribute(0, 1108), new GStringAttribute("", 1109),
                               new GValueAttribute(0, 1110), new GValueAttribute(0, 1111)}),
                    Group(1102, {})})});
}

// A missing value reads as -999, a number no row expects; -1 would not do, since the "Fast"
// quality is expected to store it.
int16_t Value(MPersistentObject* settings, uint32_t key) { return zksvc::ValueOr(settings, key, -999); }
std::string Text(MPersistentObject* settings, uint32_t key) {
  auto* text = zksvc::ChildOf<GStringAttribute>(settings, key);
  return text ? text->GetValue().Data() : "(none)";
}

TEST_F(PrinterLife, EachBridgeWritesItsRowOrItsDefault) {
  // Each row puts one answer through one bridge and checks both the live setting and its copy
  // under 1101. Names are matched with their case: "A4" gives paper 23, while "a4" is unknown and
  // gives the default 1 with 0 in the copy. An unknown tray sets 258 to 1 and leaves 263 at its
  // starting 19.
  struct Row {
    const char16_t* item;
    const char16_t* answer;
    std::vector<std::pair<uint32_t, int16_t>> values;  // expected values afterwards
    std::vector<std::pair<uint32_t, std::string>> texts;
  } rows[] = {
      {u"PaperSize", u"A6", {{260, 57}, {1106, 57}, {1111, 1}}, {}},
      {u"PaperSize", u"A6_CARD", {{260, 51}, {1106, 51}}, {}},
      {u"PaperSize", u"A4", {{260, 23}, {1106, 23}}, {}},
      {u"PaperSize", u"a4", {{260, 1}, {1106, 0}, {1111, 0}}, {}},
      {u"PrintQuality", u"Fast", {{901, -1}, {1104, -1}}, {}},
      {u"PrintQuality", u"Turbo", {{901, 0}, {1104, 0}}, {}},
      {u"InputBin", u"Tray1", {{258, 6}, {263, 6}, {1105, 6}, {1108, 6}}, {}},
      {u"InputBin", u"Drawer", {{258, 1}, {263, 19}, {1105, 0}}, {}},
      {u"PrintColorAsGray", u"Enable", {{296, 1}, {1103, 1}}, {}},
      {u"PrintColorAsGray", u"Maybe", {{296, 0}, {1103, 0}}, {}},
      // A photo paper prints at best quality and 600 dpi.
      {u"MediaType", u"PREMIUMPHOTO", {{901, 1}, {1104, 1}, {323, 600}, {324, 600}, {1110, 600}},
       {{261, "Tarvik"}, {262, "Tarvik"}, {1107, "Tarvik"}, {1109, "Tarvik"}}},
      {u"MediaType", u"PLAIN", {{901, 0}, {323, 300}, {1110, 300}}, {{261, "Plain"}, {1107, "Plain"}}},
      // Unknown: the media name before the default decides the resolution.
      {u"MediaType", u"VELLUM", {{323, 600}, {1110, 600}}, {{261, "Plain"}, {262, "Plain Paper"}, {1107, ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::string(row.item, row.item + std::u16string_view(row.item).size()) << " "
                                    << zkwin::Utf16ToUtf8(row.answer));
    *dmc_ = ZkDmcControl{};
    dmc_->startAnswer = dmc_->physicalAnswer = dmc_->printingAnswer = 1;
    SetList(dmc_->printing, row.item);
    const std::u16string feature = u"printing/" + std::u16string(row.item);
    SetFeature(*dmc_, 0, feature.c_str(), row.answer);
    // Every row gets a new tree, because an earlier row's media name or resolution would otherwise
    // change what a default leads to.
    MPersistentObject* settings = ImportSettings();
    {
      // The inner scope ends the importer before the settings it was given are read and dropped.
      GDMCPrinterImporter importer(settings, Driver());
      EXPECT_EQ(importer.Run(kReferencePrinter, 0), 1);
    }
    for (const auto& [key, value] : row.values) EXPECT_EQ(Value(settings, key), value) << key;
    for (const auto& [key, text] : row.texts) EXPECT_EQ(Text(settings, key), text) << key;
    // The library got the stated sizes; its answers were cut there.
    EXPECT_EQ(dmc_->getSize, 254u);
    EXPECT_TRUE(dmc_->getTerminated);
    EXPECT_EQ(dmc_->featuresSize, 1024u);
    EXPECT_EQ(dmc_->tokenSize, 254u);
    zksvc::Drop(settings);
  }
}

TEST_F(PrinterLife, ALockedGreySettingJoinsTheLockList) {
  // The lock text counts as set when it is the word "true" in either case; "yes" does not lock.
  for (const char16_t* lock : {u"true", u"TRUE", u"yes"}) {
    *dmc_ = ZkDmcControl{};
    dmc_->startAnswer = dmc_->physicalAnswer = dmc_->printingAnswer = 1;
    SetList(dmc_->printing, u"PrintColorAsGray");
    SetFeature(*dmc_, 0, u"printing/PrintColorAsGray", u"Enable");
    CopyText(dmc_->lock, ZkDmcControl::kTexts, lock);
    MPersistentObject* settings = ImportSettings();
    GDMCPrinterImporter(settings, Driver()).Run(kReferencePrinter, 0);
    int locked = 0;
    zksvc::ForEachChild(settings->FindByKey(1102), [&](MPersistentObject* child) {
      // An entry of the lock list carries the key of the locked setting as its child 0. Adding up
      // the matches with 296 also catches a setting that was entered twice.
      locked += zksvc::ValueOr(child, 0, 0) == 296;
      return true;
    });
    EXPECT_EQ(locked, std::u16string_view(lock) == u"yes" ? 0 : 1) << zkwin::Utf16ToUtf8(lock);
    zksvc::Drop(settings);
  }
}

TEST_F(PrinterLife, SectionsFollowTheStatusOfTheSettings) {
  // In the first row both sections run: paper goes from 1 to 23 and quality from 0 to 1. In the
  // second, a physical answer of 2 ends the import before the printing section, although that one
  // would answer 1. In the third, status 2 skips the physical section, so its answer of 0 does no
  // harm and only the quality changes.
  struct Row {
    int16_t status;  // 313
    int32_t physicalAnswer;
    int32_t result;
    int16_t paper, quality;
  } rows[] = {
      {0, 1, 1, 23, 1},  // both sections
      {0, 2, 0, 1, 0},   // "physical" must answer 1 exactly
      {2, 0, 1, 1, 1},   // set from the printer: printing only
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    *dmc_ = ZkDmcControl{};
    dmc_->startAnswer = 1;
    dmc_->physicalAnswer = row.physicalAnswer;
    dmc_->printingAnswer = 1;
    // "Unknown" has no bridge and no answer; the first row shows that such an item does not stop
    // the others.
    SetList(dmc_->physical, u"PaperSize,Unknown");
    SetList(dmc_->printing, u"PrintQuality");
    // PaperSize stands in the physical list, yet its answer is given under "printing/". The list
    // decides whether an item is asked for, not the name it is asked by.
    SetFeature(*dmc_, 0, u"printing/PaperSize", u"A4");
    SetFeature(*dmc_, 1, u"printing/PrintQuality", u"Best");
    MPersistentObject* settings = ImportSettings();
    // The cast is unchecked and relies on ImportSettings having put a value attribute at 313.
    static_cast<GValueAttribute*>(settings->FindByKey(313))->SetValue(row.status);
    EXPECT_EQ(GDMCPrinterImporter(settings, Driver()).Run(kReferencePrinter, 0), row.result);
    EXPECT_EQ(Value(settings, 260), row.paper);
    EXPECT_EQ(Value(settings, 901), row.quality);
    // The library is ended once in each row, also in the one where the import gives up at the
    // physical section.
    EXPECT_EQ(dmc_->ends, 1);
    zksvc::Drop(settings);
  }
}

TEST(LegacyImport, PrinterNamesTakeTheirFourForms) {
  // The name is cut at its last comma, not the first: "a,b,c" keeps "a,b". From what is left the
  // short name is the part after the last backslash, and the connection name has commas for
  // backslashes, so \\S\P becomes ",,S,P".
  struct Row {
    const char16_t* name;
    const char16_t* shortName;
    const char16_t* fullName;
    const char16_t* connection;
  } rows[] = {
      {u"\\\\S\\P,comment", u"P", u"\\\\S\\P", u",,S,P"},
      {u"Local", u"Local", u"Local", u"Local"},
      {u"a,b,c", u"a,b", u"a,b", u"a,b"},
  };
  for (const Row& row : rows) {
    // Splitting a name needs neither settings nor a driver, so both may be null here.
    GDMCPrinterImporter importer(nullptr, nullptr);
    importer.SetPrinterName(RWWString(row.name));
    EXPECT_EQ(importer.GetShortName().View(), row.shortName);
    EXPECT_EQ(importer.GetFullName().View(), row.fullName);
    EXPECT_EQ(importer.GetConnectionName().View(), row.connection);
  }
}

TEST_F(PrinterLife, WithoutTheLibraryNothingIsImported) {
  // SetUp has already loaded the library and keeps its handle, so removing the file affects only
  // the attempt the importer makes for itself.
  std::filesystem::remove(modules_.File("zkcdmc32.so"));
  MPersistentObject* settings = ImportSettings();
  {
    GDMCPrinterImporter importer(settings, Driver());
    EXPECT_EQ(importer.GetLibrary()->IsLoaded(), 0);
    EXPECT_EQ(importer.Run(kReferencePrinter, 0), 0);
  }
  EXPECT_EQ(Value(settings, 260), 1);
  // Registered and never unregistered: nothing was loaded.
  EXPECT_EQ(zkui::script::RecordsOf("WinExec").size(), 1u);
  zksvc::Drop(settings);
}

TEST_F(PrinterLife, PointAndPrintCopiesFontFilesIntoTheLibraryDirectoryOnly) {
  TempDir server;
  // The directory follows from the connection name used below: what precedes its last backslash,
  // the temporary path with /srv, is the server part, and the files are looked for under
  // print$/w32x86/2 there.
  const std::string share = server.Path() + "/srv/print$/w32x86/2";
  std::filesystem::create_directories(share);
  // Both files exist on the share, so when outside.fmt is not copied, its target path is the
  // reason and not a missing source.
  for (const char* file : {"cart1.fmt", "outside.fmt"}) std::ofstream(share + "/" + file) << "metrics " << file;
  TempDir elsewhere;
  const std::u16string outside = zkwin::Utf8ToUtf16(elsewhere.File("outside.fmt"));
  const std::u16string bare = u"cart1.fmt";
  SetPrinterDataW(Printer(), FontSourceValueName(0), REG_SZ, reinterpret_cast<const BYTE*>(bare.c_str()),
                  static_cast<DWORD>((bare.size() + 1) * 2));
  SetPrinterDataW(Printer(), FontSourceValueName(1), REG_SZ, reinterpret_cast<const BYTE*>(outside.c_str()),
                  static_cast<DWORD>((outside.size() + 1) * 2));
  GNTUIDriver* driver = Driver();
  // A name without a server part copies nothing.
  EXPECT_EQ(driver->CopyPointAndPrintFiles(u"Reference"), 1);
  EXPECT_FALSE(std::filesystem::exists(modules_.File("cart1.fmt")));
  const std::u16string connection = zkwin::Utf8ToUtf16(server.Path()) + u"/srv\\Reference";
  EXPECT_EQ(driver->CopyPointAndPrintFiles(connection.c_str()), 1);
  std::ifstream copied(modules_.File("cart1.fmt"));
  std::string text;
  std::getline(copied, text);
  EXPECT_EQ(text, "metrics cart1.fmt");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("outside.fmt")));
  // The connection event copies the same way and answers TRUE.
  std::filesystem::remove(modules_.File("cart1.fmt"));
  EXPECT_TRUE(driver->OnAddConnection(connection.c_str(), 0));
  EXPECT_TRUE(std::filesystem::exists(modules_.File("cart1.fmt")));
}

TEST_F(PrinterLife, TheModelsMemoryModuleFontFileBecomesSourceSix) {
  GNTUIDriver* driver = Driver();
  GConfiguration* printer = driver->GetPrinterConfiguration();
  ASSERT_NE(printer, nullptr);
  // The same object stores three times while the model grows: first with no font file, then with
  // attribute 445, then with value 317 set to 1 as well. Each call must store no more than the
  // model then holds.
  driver->StoreMassStorageFontsSetting();
  EXPECT_EQ(DataText(FontSourceValueName(6)), u"(none)");
  printer->Add(new GStringAttribute("dimm1.fmt", 445));
  driver->StoreMassStorageFontsSetting();
  EXPECT_EQ(DataText(FontSourceValueName(6)), u"dimm1.fmt");
  EXPECT_EQ(DataNumber(u"MassStorageFonts"), 0xFFFFFFFFu);  // no mass storage in the model
  auto* present = zksvc::ChildOf<GValueAttribute>(printer, 317);
  ASSERT_NE(present, nullptr);
  present->SetValue(1);
  driver->StoreMassStorageFontsSetting();
  EXPECT_EQ(DataText(FontSourceValueName(6)), u"dimm1.fmt");
  EXPECT_EQ(DataNumber(u"MassStorageFonts"), 1u);
}

TEST_F(PrinterLife, FormsAreAddedOnlyWhereTheSpoolerLacksThem) {
  GNTUIDriver* driver = Driver();
  ASSERT_TRUE(driver->LoadSettings(nullptr));
  // Asks for the size first and then for the forms, and answers how many there are. Comparing with
  // this count frees the test from knowing how many forms the spooler starts with.
  auto count = [this] {
    DWORD needed = 0, returned = 0;
    EnumFormsW(Printer(), 1, nullptr, 0, &needed, &returned);
    std::vector<uint8_t> block(needed);
    EnumFormsW(Printer(), 1, block.data(), needed, &needed, &returned);
    return returned;
  };
  DWORD needed = 0, after = 0;
  const DWORD before = count();
  ASSERT_GT(before, 0u);
  // The reference printer's papers are all built-in forms already.
  EXPECT_EQ(driver->InstallForms(), 0);
  MPersistentObject* group = driver->GetPrinterConfiguration()->FindByKey(359);
  ASSERT_NE(group, nullptr);
  MPersistentObject* sizes = group->FindByKey(276);
  ASSERT_NE(sizes, nullptr);
  // 4 x 9 inches, in thousandths of a millimetre.
  sizes->Add(new GCustomMediaSize(0, RWCString("Tall Card"), 3, 101600, 228600, 0));
  // The new size is 4 * 25400 = 101600 by 9 * 25400 = 228600. No form has it yet, so one is added;
  // the repeated call compares sizes, finds that form and adds none.
  EXPECT_EQ(driver->InstallForms(), 1);
  EXPECT_EQ(driver->InstallForms(), 0);  // now a form of that size is there
  EnumFormsW(Printer(), 1, nullptr, 0, &needed, &after);
  std::vector<uint8_t> block(needed);
  ASSERT_TRUE(EnumFormsW(Printer(), 1, block.data(), static_cast<DWORD>(block.size()), &needed, &after));
  // This must hold before the last entry is read below, since the new form is expected at the end
  // of the list. The form names point into the block, which has to outlive them.
  ASSERT_EQ(after, before + 1);
  const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(block.data());
  EXPECT_EQ(std::u16string(forms[after - 1].pName), u"Tall Card");
  EXPECT_EQ(forms[after - 1].Flags, FORM_PRINTER);
  EXPECT_EQ(forms[after - 1].Size.cx, 101600);
}

// The parked object of the first printer is handed to the second printer
// of the same driver: it initialises that printer from its own data only.
TEST_F(PrinterLife, ASecondPrinterOfTheDriverIsInitialisedWhole) {
  zkui::DrvDeviceCapabilities(Printer(), kReferencePrinter, 7, nullptr, nullptr);  // stores and parks
  constexpr const char16_t* kSecond = u"Second Reference";
  ASSERT_TRUE(TestStore::AddPrinter(kSecond, kReferenceDriver, TestStore::kPort));
  ASSERT_TRUE(zkui::DrvPrinterEvent(kSecond, 3, 0, 0));
  // OpenPrinterW takes a pointer to writable text, so the constant name is copied first.
  std::u16string name = kSecond;
  HANDLE second = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &second, nullptr));
  // HasData asks the fixture's own printer, so the second printer's values are queried directly
  // through its handle.
  for (const char16_t* data : {u"365", u"366", u"368"}) {
    SCOPED_TRACE(std::string(data, data + 3));
    DWORD type = 0, needed = 0;
    EXPECT_NE(GetPrinterDataW(second, data, &type, nullptr, 0, &needed), ERROR_FILE_NOT_FOUND);
  }
  // A job on the second printer, in a process of its own, keeps the paper
  // and duplex it asks for.
  DropObjects();
  std::vector<uint8_t> job(zkdm::kTotalSize, 0);
  ASSERT_EQ(zkui::DrvDocumentProperties(nullptr, second, kSecond, job.data(), nullptr, zkui::DM_OUT_BUFFER), 1);
  zkdm::Put16(job.data(), zkdm::kPaperSize, 9);  // A4
  zkdm::Put16(job.data(), zkdm::kDuplex, 2);
  // The field bits tell the driver which members of the job are meant. Without them the paper and
  // duplex just written could be passed over in favour of the printer's defaults.
  zkdm::Put32(job.data(), zkdm::kFields,
              zkdm::Get32(job.data(), zkdm::kFields) | zkdm::DM_PAPERSIZE | zkdm::DM_DUPLEX);
  std::vector<uint8_t> out(zkdm::kTotalSize, 0);
  ASSERT_EQ(zkui::DrvDocumentProperties(nullptr, second, kSecond, out.data(), job.data(),
                                        zkui::DM_IN_BUFFER | zkui::DM_OUT_BUFFER),
            1);
  EXPECT_EQ(zkdm::Get16(out.data(), zkdm::kPaperSize), 9);
  EXPECT_EQ(zkdm::Get16(out.data(), zkdm::kDuplex), 2);
  ClosePrinter(second);
}

TEST_F(PrinterLife, UpgradeStoresDefaultsOrConvertsStoredSettings) {
  zkui::UpgradeRecord record{kReferencePrinter, u"old"};
  // The error is cleared first, so the code checked below can only come from the refused level 2.
  SetLastError(0);
  EXPECT_FALSE(zkui::DrvUpgradePrinter(2, &record));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Nothing stored yet: defaults are stored, and the answer is FALSE.
  ASSERT_FALSE(HasData(u"365"));
  EXPECT_FALSE(zkui::DrvUpgradePrinter(1, &record));
  EXPECT_TRUE(HasData(u"365"));
  // A printer with its driver's device mode upgrades without migration.
  ASSERT_TRUE(zkui::DrvPrinterEvent(kReferencePrinter, 3, 0, 0));
  DropObjects();
  EXPECT_TRUE(zkui::DrvUpgradePrinter(1, &record));
  // No number is stored, which shows that this upgrade did not go through the migration tested
  // further down.
  EXPECT_EQ(DataNumber(u"DisabledMSDs"), 0xFFFFFFFFu);
  // Settings stored in the earlier (text) form migrate, and the optional
  // font sources come into use.
  GOSFactory* factory = GetOSFactory();
  GNTUIDriver* driver = Driver();
  // The group is read back in its current form only to be written again as text under the same
  // name, which produces the earlier form without a stored sample.
  MPersistentObject* group = factory->RestoreObject(driver, RWWString(u"365"), 0);
  ASSERT_NE(group, nullptr);
  std::vector<char> bytes(1 << 20);
  {
    std::unique_ptr<GPersistentOutputStream> holder(
        factory->CreateMemoryOutStream(bytes.data(), static_cast<uint32_t>(bytes.size()), GOSFactory::kTextFormat));
    WriteObjectPointerToStream(*holder->Stream(), group);
    // The flush comes before the position is taken as the length; text still held by the stream
    // would otherwise be missing from the stored data.
    holder->Stream()->FlushOutput();
    ASSERT_TRUE(factory->WritePrinterDataChunks(driver, RWWString(u"365"), bytes.data(),
                                                static_cast<uint32_t>(holder->Position())));
  }
  zksvc::Drop(group);
  // The upgrade must meet the text form in the printer's data, so no object that already read the
  // settings may remain.
  DropObjects();
  EXPECT_TRUE(zkui::DrvUpgradePrinter(1, &record));
  // Four separate bits, 12, 14, 16 and 18, make 0x55000; comparing the whole number also shows
  // that no other bit was set.
  EXPECT_EQ(DataNumber(u"DisabledMSDs"), (1u << 12) | (1u << 14) | (1u << 16) | (1u << 18));
  group = factory->RestoreObject(Driver(), RWWString(u"365"), 0);
  EXPECT_NE(group, nullptr);  // stored in the current form again
  zksvc::Drop(group);
}

}  // namespace printer_test
}  // namespace
}  // namespace zktest
