/*
 * Binds extension page modules by name, then drives a manager through counting, placing and
 * releasing their property pages on a sheet. The module's replies and call counters sit in ui_,
 * which a test sets before a call and reads after it. Placing takes two passes: Initialize without
 * a page array counts, and Initialize with one fills it. The later tests hang a settings tree on
 * sheet_, run Initialize, and then call the zkext::UI functions with the manager as their context.
 */
#include "services/uiext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "support/extfixture.h"
#include "services/drvsrvcs.h"
#include "services/extmgr.h"

namespace {
namespace uiext_test {

using zktest::ExtensionFixture;

class PageExtensions : public ExtensionFixture {};

TEST_F(PageExtensions, BindsOnlyAWholeInterfaceOfVersion2) {
  const struct {
    const char16_t* name;
    uint32_t version;  // what UI_INTERFACEVERSION answers
    int32_t bound;
  } rows[] = {
      {u"zkextui.dll", 2, 1},         {u"zkextui.dll", 3, 0},  {u"zkextpart.dll", 2, 0},
      {u"zkextdrv.dll", 2, 0},        {u"nothere.dll", 2, 0},  {u"..\\..\\zkextui.dll", 2, 0},
      {u"GExtensionUIManager", 2, 1}, {u"", 2, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(RWWString(row.name).ToUtf8() + " version " + std::to_string(row.version));
    // Set before the constructor runs, because constructing already binds: module below is loaded
    // without a Load call. The explicit Load then has to give the same answer a second time.
    ui_->interfaceVersion = row.version;
    GUIExtension extension(RWWString(row.name));
    EXPECT_EQ(extension.Load(RWWString(row.name)), row.bound);
    EXPECT_EQ(extension.IsLoaded(), row.bound);
    // An extension that did not bind answers 0 even for a null sheet.
    if (!row.bound) {
      EXPECT_EQ(extension.GetModule(), nullptr);
      EXPECT_EQ(extension.Initialize(nullptr, 0), 0);
    }
  }
  ui_->interfaceVersion = 2;
  GUIData sheet;
  GUIExtension module(RWWString(u"zkextui.dll"));
  ASSERT_EQ(module.IsLoaded(), 1);
  EXPECT_NE(module.GetModule(), nullptr);
  EXPECT_EQ(module.GetInterfaceVersion(), 2u);
  // The four results differ, so a call routed to the wrong entry of the module would show.
  EXPECT_EQ(module.Initialize(&sheet, 3), 10);
  EXPECT_EQ(module.Destroy(&sheet), 21);
  EXPECT_EQ(module.ConfigToSettings(&sheet), 22);
  EXPECT_EQ(module.SettingsToConfig(&sheet), 23);
  // The built-in name binds to an object instead of a module, so GetModule stays null while
  // GetBuiltIn does not. Its two settings calls answer 0, where the module gave 22 and 23.
  GUIExtension builtIn(RWWString(u"GExtensionUIManager"));
  EXPECT_EQ(builtIn.GetModule(), nullptr);
  EXPECT_NE(builtIn.GetBuiltIn(), nullptr);
  EXPECT_EQ(builtIn.ConfigToSettings(&sheet), 0);
  EXPECT_EQ(builtIn.SettingsToConfig(&sheet), 0);
  builtIn.Unload();
  EXPECT_EQ(builtIn.IsLoaded(), 0);
}

// The library's own page interface answers its names without a module
// load; other names still load modules.
TEST_F(PageExtensions, OwnPagesBindByNameWithoutAModule) {
  // Static, so that the lambdas below can reach them without a capture. A static log would keep
  // its entries if the test ran again in the same process, hence the clear.
  static uint32_t version = 2;
  static std::vector<uint32_t> calls;
  calls.clear();
  GUIExtension::OwnPages own;
  own.version = [] { return version; };
  // The comma expression logs the call and then yields the result. Initialize logs its code and
  // the others log 100, 200 and 300, so one vector shows which function ran, with what code and in
  // which order.
  own.initialize = [](GUIData*, uint32_t code) { return calls.push_back(code), uint16_t{4}; };
  own.destroy = [](GUIData*) { return calls.push_back(100), uint16_t{0}; };
  own.configToSettings = [](GUIData*) { return calls.push_back(200), uint16_t{0}; };
  own.settingsToConfig = [](GUIData*) { return calls.push_back(300), uint16_t{0}; };
  GUIExtension::SetOwnPages({"ZKUI3.DLL"}, own);
  // A lower-case name matches the registered upper-case one, version 3 is refused for own pages
  // too, and ZKUI2.DLL, which is not registered, does not bind.
  const struct {
    const char16_t* name;
    uint32_t version;
    int32_t bound;
    bool own;
  } rows[] = {{u"ZKUI3.DLL", 2, 1, true}, {u"zkui3.dll", 2, 1, true}, {u"ZKUI3.DLL", 3, 0, false},
              {u"ZKUI2.DLL", 2, 0, false}, {u"zkextui.dll", 2, 1, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(RWWString(row.name).ToUtf8());
    version = row.version;
    calls.clear();
    GUIExtension extension(RWWString(row.name));
    EXPECT_EQ(extension.IsLoaded(), row.bound);
    if (row.own) {
      EXPECT_EQ(extension.GetModule(), nullptr);
      GUIData sheet;
      EXPECT_EQ(extension.Initialize(&sheet, 7), 4);
      extension.ConfigToSettings(&sheet);
      extension.SettingsToConfig(&sheet);
      extension.Destroy(&sheet);
      // 7 is the code given to Initialize, and the rest follow the order of the calls above.
      // Nothing else is in the log, so constructing the extension called none of the page
      // functions.
      EXPECT_EQ(calls, (std::vector<uint32_t>{7, 200, 300, 100}));
    } else if (row.bound) {
      EXPECT_NE(extension.GetModule(), nullptr);
    }
  }
  // The registration is static and would outlive this test, so it is emptied. The same name then
  // no longer binds.
  GUIExtension::SetOwnPages({}, GUIExtension::OwnPages{});
  EXPECT_EQ(GUIExtension(RWWString(u"ZKUI3.DLL")).IsLoaded(), 0);
}

// Document settings with two extensions that have pages, and records whose
// stored slot lies outside 0 to 3.
MPersistentObject* SheetSettings() {
  // Two lists are built side by side: the records end up under 368 and the blocks under 367, both
  // below the root 360. A record and its block share a slot value.
  auto* records = new GAttributeComposite(987);
  auto* blocks = new GAttributeComposite(997);
  const struct {
    const char* name;
    int16_t slot;
  } rows[] = {{"Ext A", 0}, {"Ext B", 1}, {"Low", -1}, {"High", 7}};
  // All four records name the same module and carry the same flag. Only the slot sets Low and High
  // apart, so a count of 2 can come from nothing else.
  for (const auto& row : rows) {
    auto* record = new GAttributeComposite(0);
    record->Add(new GStringAttribute(row.name, 989));
    record->Add(new GStringAttribute("zkextui.dll", 991));
    record->Add(new GValueAttribute(ZKEXT_HAS_UI_MODULE, GExtensionManager::kFlagsKey));
    record->Add(new GValueAttribute(row.slot, GExtensionManager::kSlotKey));
    records->Add(record);
    auto* block = new GAttributeComposite(0);
    // Each block starts out holding its extension's own name, so a read of Ext B gives the five
    // bytes "Ext B".
    block->Add(new GStringAttribute(RWCString(row.name), GExtensionManager::kBlockKey));
    block->Add(new GValueAttribute(row.slot, GExtensionManager::kSlotKey));
    blocks->Add(block);
  }
  auto* settings = new GAttributeComposite(360);
  auto* registrations = new GAttributeComposite(368);
  registrations->Add(records);
  auto* settingsBlocks = new GAttributeComposite(367);
  settingsBlocks->Add(blocks);
  settings->Add(registrations);
  settings->Add(settingsBlocks);
  settings->Add(new GValueAttribute(1, 260));
  return settings;
}

// Every test starts with a sheet of kind 1, no page array yet, and a module that reports three
// pages per extension. The settings tree belongs to the fixture: sheet_ only points to it, and
// TearDown disposes of it before the base class cleans up.
class ExtensionPages : public PageExtensions {
 protected:
  void SetUp() override {
    PageExtensions::SetUp();
    settings_ = SheetSettings();
    sheet_.services = services_;
    sheet_.documentSettings = settings_;
    sheet_.pageKinds = 1;
    ui_->pageCount = 3;
  }
  void TearDown() override {
    MPersistentObject::DeleteIfUnheld(settings_);
    PageExtensions::TearDown();
  }
  MPersistentObject* settings_ = nullptr;
  GUIData sheet_;
  PROPSHEETPAGEW pages_[8] = {};
};

TEST_F(ExtensionPages, CountsThenPlacesWithinThePageLimit) {
  GExtensionUIManager manager;
  // Without a page array this only counts: two extensions with three pages each make 6. Each is
  // asked once, and Low and High are not asked at all.
  EXPECT_EQ(manager.Initialize(&sheet_, 0), 6);
  EXPECT_EQ(manager.GetCount(), 2);
  EXPECT_EQ(ui_->countCalls, 2);

  // Starting at 2 with a limit of 6 leaves four places, 2 to 5, for six pages. The answer is still
  // the full count of 6, not the four placed.
  sheet_.pages = pages_;
  sheet_.pageCount = 6;
  EXPECT_EQ(manager.Initialize(&sheet_, 2), 6);
  // The first extension's three pages fit at 2 to 4; of the second's only
  // its last fits, at 5.
  const uint32_t expectedFlags[8] = {0, 0, 0x100, 0x101, 0x102, 0x102, 0, 0};
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages_[i].dwFlags, expectedFlags[i]);
    EXPECT_EQ(pages_[i].hInstance != nullptr, expectedFlags[i] != 0);
  }
  EXPECT_EQ(static_cast<const void*>(pages_[5].pszTemplate), reinterpret_cast<const void*>(uintptr_t{0x1002}));
  EXPECT_EQ(ui_->queryInterface, &zkext::UIQueryInterface);
  EXPECT_EQ(ui_->manager, &manager);

  // The first Destroy releases both extensions and passes their result on. The second answers 1
  // instead of 9.
  ui_->releaseResult = 9;
  EXPECT_EQ(manager.Destroy(&sheet_), 9);
  EXPECT_EQ(ui_->releases, 2);
  EXPECT_EQ(manager.Destroy(&sheet_), 1);
}

TEST_F(ExtensionPages, ExtensionsHandingBackMorePagesThanCountedAreCut) {
  GExtensionUIManager manager;
  ASSERT_EQ(manager.Initialize(&sheet_, 0), 6);
  // Raised only after the counting pass, so the module hands back 200 pages where it had announced
  // 3. The sheet has room for 8, so entry 6 staying empty shows that the counted number makes the
  // cut, not the page limit.
  ui_->handedPages = 200;
  sheet_.pages = pages_;
  sheet_.pageCount = 8;
  EXPECT_EQ(manager.Initialize(&sheet_, 0), 6);
  EXPECT_EQ(pages_[5].dwFlags, 0x102u);
  EXPECT_EQ(pages_[6].dwFlags, 0u);
  manager.Destroy(&sheet_);
}

TEST_F(ExtensionPages, OnlyDocumentSheetsGetPages) {
  // 5 contains the bit of 1, the kind that gets pages, and is still turned down, so having that
  // bit is not enough.
  for (uint32_t kinds : {0u, 4u, 5u}) {
    SCOPED_TRACE(kinds);
    sheet_.pageKinds = kinds;
    GExtensionUIManager manager;
    EXPECT_EQ(manager.Initialize(&sheet_, 0), 0);
    EXPECT_EQ(ui_->countCalls, 0);
  }
}

TEST_F(ExtensionPages, SettingsBlocksOfTheSheet) {
  GExtensionUIManager manager;
  ASSERT_EQ(manager.Initialize(&sheet_, 0), 6);
  char buffer[8] = {};
  EXPECT_EQ(zkext::UIGetExtSettings(buffer, 5, "Ext B", &manager), ZKEXT_OK);
  EXPECT_EQ(std::string(buffer, 5), "Ext B");
  // Low has both a record and a block, but its slot of -1 keeps it from counting as registered.
  EXPECT_EQ(zkext::UIGetExtSettings(buffer, 4, "Low", &manager), ZKEXT_NOT_REGISTERED);

  const std::string big(51, 'x');
  // 51 bytes are refused, and the read that follows still finds the old five, so a refused write
  // leaves the block as it was.
  EXPECT_EQ(zkext::UISetExtSettings(big.data(), 51, "Ext B", &manager), ZKEXT_BLOCK_TOO_LONG);
  EXPECT_EQ(zkext::UIGetExtSettings(buffer, 5, "Ext B", &manager), ZKEXT_OK);
  EXPECT_EQ(zkext::UISetExtSettings("wxyz", 4, "Ext B", &manager), ZKEXT_OK);
  // The block now holds four bytes. A buffer of 5 is too long and one of 3 too short: the size
  // asked for must match exactly.
  EXPECT_EQ(zkext::UIGetExtSettings(buffer, 5, "Ext B", &manager), ZKEXT_LONG_BUFFER);
  EXPECT_EQ(zkext::UIGetExtSettings(buffer, 3, "Ext B", &manager), ZKEXT_SHORT_BUFFER);
  // The block lives in the sheet's settings: what the device mode takes.
  {
    std::unique_ptr<GCompositeIterator> it(settings_->FindByKey(997)->CreateIterator());
    std::string blocks;
    while (it->Advance()) {
      auto* text = dynamic_cast<GStringAttribute*>(it->Current()->FindByKey(998));
      blocks += std::string(text->GetValue().Data(), text->GetValue().Length()) + ";";
    }
    // Only the entry of Ext B has changed, and the order of the blocks is kept.
    EXPECT_EQ(blocks, "Ext A;wxyz;Low;High;");
  }
  EXPECT_EQ(zkext::UISetExtSettings("wxyz", 4, "Nobody", &manager), ZKEXT_MISSING);
  // Not even into a placeholder record, whose slot an unknown name gets.
  auto* placeholder = new GAttributeComposite(0);
  placeholder->Add(new GStringAttribute("old", GExtensionManager::kBlockKey));
  placeholder->Add(new GValueAttribute(GExtensionManager::kPlaceholderSlot, GExtensionManager::kSlotKey));
  settings_->FindByKey(997)->Add(placeholder);
  EXPECT_EQ(zkext::UISetExtSettings("wxyz", 4, "Nobody", &manager), ZKEXT_MISSING);
  EXPECT_EQ(static_cast<GStringAttribute*>(placeholder->FindByKey(998))->GetValue(), RWCString("old"));
  EXPECT_EQ(zkext::UISetExtSettings("wxyz", 4, "Ext B", nullptr), ZKEXT_MISSING);
  EXPECT_EQ(zkext::UIGetExtSettings(buffer, 4, "Ext B", nullptr), ZKEXT_MISSING);
  manager.Destroy(&sheet_);
}

TEST_F(ExtensionPages, ValuesAndServicesOfTheSheet) {
  GExtensionUIManager manager;
  ASSERT_EQ(manager.Initialize(&sheet_, 0), 6);
  uint16_t out = 0;
  EXPECT_EQ(zkext::UIGetValue(30, &out, &manager), ZKEXT_OK);
  EXPECT_EQ(out, 31);
  EXPECT_EQ(zkext::UIGetValue(64, &out, &manager), ZKEXT_OTHER_SIDE);
  EXPECT_EQ(zkext::UIGetValue(10, &out, &manager), ZKEXT_OK);
  EXPECT_EQ(out, ZKEXT_LANGUAGE_PCL5);
  EXPECT_EQ(zkext::UIGetValue(30, nullptr, &manager), ZKEXT_MISSING);
  EXPECT_EQ(zkext::UIGetValue(30, &out, nullptr), ZKEXT_MISSING);
  // The same call succeeded above, so the manager looks up the settings through the sheet at each
  // call. The tree itself stays in settings_ for TearDown.
  sheet_.documentSettings = nullptr;
  EXPECT_EQ(zkext::UIGetValue(30, &out, &manager), ZKEXT_MISSING);

  ZKDrvServices table{};
  // A refused version leaves the zeroed table untouched; 50 fills in the three functions.
  EXPECT_EQ(zkext::UIQueryInterface(49, &table), ZKEXT_UNSUPPORTED);
  EXPECT_EQ(table.GetValue, nullptr);
  EXPECT_EQ(zkext::UIQueryInterface(50, &table), ZKEXT_OK);
  EXPECT_EQ(table.GetValue, &zkext::UIGetValue);
  EXPECT_EQ(table.GetExtSettings, &zkext::UIGetExtSettings);
  EXPECT_EQ(table.SetExtSettings, &zkext::UISetExtSettings);
  manager.Destroy(&sheet_);
}

}  // namespace uiext_test
}  // namespace
