// The page set: counting and building the pages into the host's
// descriptors, destroying them, the manual-duplex instructions, the
// installed options copied into the settings, the resource module's
// templates and the libraries' exported page interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/paperdev.h"
#include "config/periph.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "pages/gdialog.h"
#include "pages/pageset.h"
#include "pages/uiutil.h"
#include "pagesfixture.h"
#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"
#include "services/svctree.h"
#include "services/uiext.h"
#include "support/refpicture.h"
#include "support/refprinter.h"

namespace {
namespace pageset_test {

using namespace zkpages;

// An unset variable gives an empty string, as a string must not be built from a null pointer. The
// tests that need the built libraries skip themselves on that empty result.
std::string DriverDirectory() {
  const char* dir = std::getenv("ZK_DRIVER_DIR");
  return dir ? dir : "";
}

// Modules load from the libraries' folder while the object lives.
class DriverModuleDirectory {
 public:
  // The old directory is saved before the new one is set, and the destructor puts it back. Nested
  // objects work as long as they end in reverse order, which scopes ensure.
  DriverModuleDirectory() : saved_(zkwin::GetModuleDirectory()) { zkwin::SetModuleDirectory(DriverDirectory()); }
  ~DriverModuleDirectory() { zkwin::SetModuleDirectory(saved_); }

 private:
  std::string saved_;
};

// Services of a colour or a monochrome model whose resource module is the
// built ZKUIRES (or a file that is not there).
class ModelServices : public zktest::FakeServices {
 public:
  // Decides between the colour and the monochrome model; HostSheet sets it before the page set is
  // asked anything.
  int32_t GetCachedValue339() override { return colour; }
  RWWString GetDriverFilePath() override { return resourceModule; }
  int32_t colour = 1;
  RWWString resourceModule{u"ZKUIRES.DLL"};
};

// The host's side of a sheet: descriptors with their page records.
struct HostSheet {
  // Both arrays get their full size here and must not grow later: each descriptor holds the
  // address of its record, and each record the address of data.
  HostSheet(uint32_t kinds, int32_t colour, uint16_t descriptors) : pages(descriptors), records(descriptors) {
    services.colour = colour;
    // Two separate settings objects: the services keep the defaults, while the document's own are
    // released in the destructor.
    services.defaults.reset(zktest::ToySettings());
    data.services = &services;
    data.documentSettings = zktest::ToySettings();
    data.pageKinds = kinds;
    for (uint16_t i = 0; i < descriptors; ++i) {
      records[i].data = &data;
      pages[i].dwSize = sizeof(PROPSHEETPAGEW);
      pages[i].lParam = reinterpret_cast<LPARAM>(&records[i]);
    }
  }
  ~HostSheet() {
    // The pages and the session go before the settings they work on. Tests may have called
    // UI_DESTROY already, so a second call has to do no harm.
    UI_DESTROY(&data);
    GUISession::ObjectDropper()(data.documentSettings);
    while (GetResourceModuleNesting() > 0) FreeResourceModule();
  }
  // Kept apart from the constructor so that the counting test can leave the host without
  // descriptors.
  void Attach() {
    data.pages = pages.data();
    data.pageCount = static_cast<uint16_t>(pages.size());
  }

  // Declared first and so destroyed last: module loading uses the libraries' folder for the whole
  // life of the other members.
  DriverModuleDirectory directory;
  ModelServices services;
  GUIData data;
  std::vector<PROPSHEETPAGEW> pages;
  std::vector<GUIPageRecord> records;
};

// Page kinds are bits. For a colour model, kind 1 gives 5 pages and kind 4 gives 2, and together
// with kind 2 they make 7. A monochrome model has one page fewer with all three. Kind 8 is unknown
// and adds nothing.
TEST(PagesPageSet, TheCountFollowsThePageKindsAndTheColourModel) {
  struct Case {
    uint32_t kinds;
    int32_t colour;
    uint16_t count;
  } cases[] = {{4, 0, 2}, {4, 1, 2}, {1, 1, 5}, {2, 0, 4}, {7, 0, 6}, {7, 1, 7}, {0, 1, 0}, {8, 1, 0}};
  for (const Case& c : cases) {
    HostSheet sheet(c.kinds, c.colour, 0);
    // A code of 0 without descriptors asks for the number of pages alone.
    EXPECT_EQ(UI_INITIALIZE(&sheet.data, 0), c.count) << "kinds " << c.kinds << " colour " << c.colour;
    // Counting loads nothing and opens no session.
    EXPECT_EQ(sheet.data.session, nullptr);
    EXPECT_EQ(GetResourceModuleNesting(), 0);
  }
  // No data at all is answered like a sheet without pages.
  EXPECT_EQ(UI_INITIALIZE(nullptr, 0), 0);
  EXPECT_EQ(UI_INTERFACEVERSION(), 2u);
}

TEST(PagesPageSet, PagesAreBuiltFromTheFirstIndexInSheetOrderAndDestroyedAlone) {
  if (DriverDirectory().empty()) GTEST_SKIP() << "no driver directory";
  // Twelve descriptors for seven pages leave room on both sides, where a stray write would show.
  HostSheet sheet(7, 1, 12);
  sheet.Attach();
  // Another module's page, already placed.
  int otherPage = 0;
  // A made-up handle that is compared and not used for loading.
  const auto other = reinterpret_cast<HINSTANCE>(uintptr_t{0x7A000040});
  sheet.pages[1].hInstance = other;
  sheet.records[1].page = &otherPage;
  // The high half of the code is the total of 12 descriptors, the low half the first free index 3.
  // The seven pages therefore fill 3 to 9.
  ASSERT_EQ(UI_INITIALIZE(&sheet.data, 12u * 65536u + 3u), 7);
  ASSERT_NE(sheet.data.session, nullptr);
  ASSERT_NE(GetResourceModule(), nullptr);
  // Template ids in the order of the tabs, which is not the order of the numbers.
  const uint16_t order[] = {2000, 3000, 6000, 13000, 1000, 12000, 7000};
  for (size_t i = 0; i < 7; ++i) {
    const PROPSHEETPAGEW& page = sheet.pages[3 + i];
    EXPECT_EQ(page.pszTemplate, MAKEINTRESOURCEW(order[i])) << i;
    EXPECT_EQ(page.hInstance, GetResourceModule()) << i;
    EXPECT_EQ(page.pfnDlgProc, &GPropertyPage::PropertyPageProc) << i;
    EXPECT_EQ(page.dwFlags, 0x10u | 0x20u) << i;
    auto* built = static_cast<GPropertyPage*>(sheet.records[3 + i].page);
    ASSERT_NE(built, nullptr) << i;
    EXPECT_EQ(built->GetDialogId(), order[i]);
    EXPECT_EQ(built->GetSession(), sheet.data.session);
  }
  EXPECT_EQ(static_cast<GPropertyPage*>(sheet.records[3].page)->GetHelpContext(), 200);
  // The places outside 3 to 9 must be as empty as before. Index 1 is left out because it holds the
  // other module's page, checked at the end.
  for (size_t i : {0u, 2u, 10u, 11u}) {
    EXPECT_EQ(sheet.pages[i].pszTemplate, nullptr) << i;
    EXPECT_EQ(sheet.records[i].page, nullptr) << i;
  }
  // Takes away the session, the built pages and the hold on the resource module, but leaves the
  // foreign page and its handle as they were.
  EXPECT_EQ(UI_DESTROY(&sheet.data), 0);
  EXPECT_EQ(sheet.data.session, nullptr);
  EXPECT_EQ(GetResourceModuleNesting(), 0);
  for (size_t i = 3; i < 10; ++i) EXPECT_EQ(sheet.records[i].page, nullptr) << i;
  EXPECT_EQ(sheet.records[1].page, &otherPage);
  EXPECT_EQ(sheet.pages[1].hInstance, other);
}

// Three ways for a build to fail. Each must return 0 and leave the host as it was, with no session
// and no module held.
TEST(PagesPageSet, ABuildThatDoesNotFitOrFindsNoResourcesWritesNothing) {
  if (DriverDirectory().empty()) GTEST_SKIP() << "no driver directory";
  struct Case {
    const char* what;
    // Laid out as total times 65536 plus first index. In the first case 3 + 7 = 10 pages exceed
    // the stated total of 8 although the array has 12 places. In the second the stated total of 20
    // exceeds the real 6.
    uint32_t code;
    uint16_t descriptors;
    const char16_t* resources;
  } cases[] = {
      {"past the total", 8u * 65536u + 3u, 12, u"ZKUIRES.DLL"},
      {"total beyond the array", 20u * 65536u + 0u, 6, u"ZKUIRES.DLL"},
      {"no resource module", 12u * 65536u + 0u, 12, u"NOSUCHRES.DLL"},
  };
  for (const Case& c : cases) {
    HostSheet sheet(7, 1, c.descriptors);
    // The name has to be replaced before the build, which is when the module is looked up.
    sheet.services.resourceModule = RWWString(c.resources);
    sheet.Attach();
    EXPECT_EQ(UI_INITIALIZE(&sheet.data, c.code), 0) << c.what;
    EXPECT_EQ(sheet.data.session, nullptr) << c.what;
    EXPECT_EQ(GetResourceModuleNesting(), 0) << c.what;
    for (size_t i = 0; i < sheet.pages.size(); ++i) {
      EXPECT_EQ(sheet.pages[i].pszTemplate, nullptr) << c.what << " " << i;
      EXPECT_EQ(sheet.records[i].page, nullptr) << c.what << " " << i;
    }
  }
}

// The instructions need both a two-sided setting and permission under key 245; a missing
// permission counts as none.
TEST(PagesPageSet, TheDuplexInstructionsShowOnlyWhenTwoSidedByHandIsOn) {
  if (DriverDirectory().empty()) GTEST_SKIP() << "no driver directory";
  struct Case {
    int16_t duplex;
    int16_t allowed;  // -1: no setting 245
    bool shown;
  } cases[] = {{0, 1, false}, {2, -1, false}, {2, 0, false}, {2, 1, true}};
  for (const Case& c : cases) {
    zkui::script::Reset();
    // A single descriptor is too few for the pages of kinds 1 and 2, which does not matter here:
    // this request shows a dialog and builds no pages.
    HostSheet sheet(3, 1, 1);
    sheet.Attach();
    zksvc::ChildOf<GValueAttribute>(sheet.data.documentSettings, 253)->SetValue(c.duplex);
    // With -1 the setting is left out altogether, a different case from a setting that is there
    // with the value 0.
    if (c.allowed >= 0) sheet.data.documentSettings->Add(new GValueAttribute(c.allowed, 245));
    std::u16string caption;
    std::vector<uint32_t> pixels;
    SIZE size{};
    // Queued before the request, because a dialog that opens blocks until it is closed by the
    // click behind this call.
    zkui::script::Call([&](HWND dialog) {
      char16_t text[64] = {};
      GetWindowTextW(dialog, text, 64);
      caption = text;
      pixels = zkui::script::Picture(dialog, &size);
      if (const char* keep = std::getenv("ZK_TEST_PICTURES"); keep && *keep) {
        zkui::script::SavePicture(dialog, std::string(keep) + "/dialog-manual-duplex.png");
      }
    });
    zkui::script::Click(IDOK);
    // The answer is 1 whether or not the dialog was shown, so the caption has to tell the two
    // apart.
    EXPECT_EQ(UI_INITIALIZE(&sheet.data, kManualDuplexRequest), 1) << c.duplex << " " << c.allowed;
    EXPECT_EQ(caption, c.shown ? u"Print on Both Sides Instructions" : u"") << c.duplex << " " << c.allowed;
    if (c.shown) {
      // The dialog as it is drawn, give or take what a font version changes.
      const long differing = zktest::PixelsDifferingFrom(zktest::ReferencePicturePath("dialog-manual-duplex"),
                                                         pixels, size.cx, size.cy);
      EXPECT_GE(differing, 0) << "no reference of that size";
      // Up to one pixel in a hundred may differ from the reference.
      EXPECT_LT(differing, static_cast<long>(pixels.size() / 100));
    }
    // A dialog that opened has used up both the call and the click. If none opened, both are still
    // in the queue.
    EXPECT_EQ(zkui::script::QueuedCount(), c.shown ? 0u : 2u);
    EXPECT_EQ(sheet.pages[0].pszTemplate, nullptr);
    // The unused call refers to this round's caption and pixels, so it must be dropped before they
    // go out of scope.
    zkui::script::ClearQueue();
  }
  zkui::script::Reset();
}

// Every dialog of the set is in the resource module, with its caption and
// the controls its wrappers bind; no id is used twice in one dialog.
TEST(PagesPageSet, TheResourceModuleCarriesEveryTemplateOfTheSet) {
  if (DriverDirectory().empty()) GTEST_SKIP() << "no driver directory";
  DriverModuleDirectory directory;
  // Loaded by hand, as no page set is built in this test; the matching release is at its end.
  ASSERT_EQ(LoadResourceModule(RWWString(u"ZKUIRES.DLL")), 1);
  struct Case {
    uint16_t id;
    const char16_t* caption;
    std::vector<uint16_t> controls;
  } cases[] = {
      {2000, u"Paper", {2010, 2022, 2068, 2056, 2059, 2015, 2014, 2013, 2018, 2020, 13705, 2062, 2063, 2026, 3037,
                        3031, 3036, 3032, 3034, 2016, 11525, 1070, 1011, 1012, 1013}},
      {9000, u"Print Quality Details", {9020, 9021, 9022, 9023, 9024, 6044, 9015, 3021, 3023, 1, 2, 9}},
      {8000, u"Custom Paper Size", {2050, 2051, 8, 11421, 11422, 11431, 11433, 11411, 11412, 11430, 11432, 2052}},
      {3000, u"Finishing", {3015, 3016, 3017, 3019, 3040, 3041, 3050, 3051, 3053, 3054, 3018, 11525, 1070, 1011, 1012, 1013}},
      {6000, u"Effects", {6019, 6021, 6022, 6023, 6025, 6024, 6033, 6034, 6026, 6012, 6011, 6014, 6013, 1070}},
      {5000, u"Watermark Details", {5012, 5014, 5019, 5027, 5002, 5003, 5004, 5006, 5016, 5017, 5008, 5009, 5021,
                                    5022, 5028, 5020, 1070}},
      {13000, u"Color", {13002, 13003, 13001, 13004, 13116, 13118, 11525, 1070, 1011}},
      {13501, u"Manual Color Options", {13506, 13511, 13516, 13523, 1, 2}},
      {1000, u"Basics", {1021, 1022, 1024, 1023, 1025, 1031, 1032, 1033, 1050, 11525, 1070, 1011}},
      {12000, u"NT Forms", {12003, 12006, 12008, 12009, 11525}},
      {7000, u"Configure", {7067, 2021, 11525, 14008}},
      {13700, u"Printing Tips", {13701, 11530, 1}},
      {11535, u"Printing Tips", {11530, 1}},
      {11520, u"About This Driver", {11521, 11522, 11523, 11524, 11526, 11527, 1}},
      {11511, u"Quick Sets", {11513, 11514, 1, 2}},
      {7400, u"Print on Both Sides Instructions", {2070, 2071, 2072, 1}},
  };
  for (const Case& c : cases) {
    zkui::DialogTemplate dialog;
    ASSERT_TRUE(zkui::LoadDialogTemplate(GetResourceModule(), MAKEINTRESOURCEW(c.id), &dialog)) << c.id;
    EXPECT_EQ(dialog.title, c.caption) << c.id;
    // Keeps repeated ids, so that a count of exactly one below rules out both a missing control
    // and a doubled one.
    std::multiset<uint16_t> ids;
    for (const zkui::DialogItemTemplate& item : dialog.items) {
      // 0xFFFF is the usual id of static texts and frames that nobody addresses; it may occur many
      // times.
      if (item.id != 0xFFFF) ids.insert(item.id);
    }
    for (uint16_t id : c.controls) EXPECT_EQ(ids.count(id), 1u) << "dialog " << c.id << " control " << id;
  }
  // The pictures the wrappers draw, each mask as large as its picture.
  for (uint16_t id : {11251, 11255, 13113, 2200, 2204, 2210, 2211, 2212, 2213, 11260, 11261, 11262, 11263, 11264,
                      11280, 11281, 11282, 11283}) {
    // The size comes back as a rectangle starting at zero, so right and bottom are width and
    // height. A size of zero would mean that the picture was not found.
    const RECT size = GetBitmapSize(id);
    EXPECT_GT(size.right, 0) << id;
    EXPECT_GT(size.bottom, 0) << id;
  }
  // In these pairs the mask's id follows its picture's. A mask of another size would not line up
  // with the picture when drawn.
  for (auto [picture, mask] : {std::pair<uint16_t, uint16_t>{11251, 11252}, {11255, 11256}, {13113, 13114}}) {
    const RECT a = GetBitmapSize(picture), b = GetBitmapSize(mask);
    EXPECT_EQ(b.right, a.right) << mask;
    EXPECT_EQ(b.bottom, a.bottom) << mask;
  }
  // The tabs are the templates' captions.
  for (const GPageEntry& page : PageSet()) {
    zkui::DialogTemplate dialog;
    ASSERT_TRUE(zkui::LoadDialogTemplate(GetResourceModule(), MAKEINTRESOURCEW(page.dialogId), &dialog));
    EXPECT_EQ(dialog.title, page.caption);
  }
  FreeResourceModule();
}

TEST(PagesPageSet, TheLibrariesExportThePageInterfaceAndThePageProcedure) {
  if (DriverDirectory().empty()) GTEST_SKIP() << "no driver directory";
  DriverModuleDirectory directory;
  // Both libraries must offer the same interface, so each goes through the whole list.
  for (const char16_t* name : {u"ZKUI3.DLL", u"ZKUI2.DLL"}) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr);
    for (const char* entry : {"UI_INTERFACEVERSION", "UI_INITIALIZE", "UI_DESTROY", "UI_CONFIGTOSETTINGS",
                              "UI_SETTINGSTOCONFIG", "_PropertyPageProc@16"}) {
      EXPECT_NE(GetProcAddress(module, entry), nullptr) << entry;
    }
    using VersionFn = uint32_t (*)();
    // Besides being found, the entry must be callable through the pointer and give the version the
    // page set itself reports.
    EXPECT_EQ(reinterpret_cast<VersionFn>(GetProcAddress(module, "UI_INTERFACEVERSION"))(), 2u);
    // A decoration is no wildcard.
    EXPECT_EQ(GetProcAddress(module, "_PropertyPageProc@1x"), nullptr);
    // A name with an unfinished decoration must fail too, and must not fall back to the plain
    // name.
    EXPECT_EQ(GetProcAddress(module, "UI_DESTROY@"), nullptr);
    // The page interface by its ordinals 97 to 101, and nothing beside them.
    const char* const byOrdinal[] = {"UI_INTERFACEVERSION", "UI_INITIALIZE", "UI_DESTROY", "UI_CONFIGTOSETTINGS",
                                     "UI_SETTINGSTOCONFIG"};
    // GetProcAddress takes a small number in place of the name pointer as an ordinal. Ordinal 97
    // is compared with entry 0 of the list, 99 with entry 2, UI_DESTROY.
    for (uintptr_t ordinal = 97; ordinal <= 101; ++ordinal) {
      EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(ordinal)),
                GetProcAddress(module, byOrdinal[ordinal - 97]))
          << ordinal;
    }
    // The neighbours on both sides have to be empty.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t{96})), nullptr);
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t{102})), nullptr);
    // A name decorated with the call convention's underscore.
    EXPECT_NE(GetProcAddress(module, "_ZKDrv_GetValue@12"), nullptr);
    // The decorated and the plain name must lead to one and the same function.
    EXPECT_EQ(GetProcAddress(module, "_ZKDrv_GetValue@12"), GetProcAddress(module, "ZKDrv_GetValue"));
    // The procedures the window system and the pages call back by name.
    for (const char* entry : {"NonPropPageSheet", "_ZN12GModalDialog12ModalDlgProcEP6HWND__jml",
                              "_ZN16GGetStringDialog13GetStrDlgProcEP6HWND__jml",
                              "_ZN13GAboutFeature12AboutBoxProcEP6HWND__jml"}) {
      EXPECT_NE(GetProcAddress(module, entry), nullptr) << entry;
    }
    // Addresses taken from the module are invalid from here on; each round looks up its own.
    FreeLibrary(module);
  }
}

// ------------------------------------------------------------ installed options

struct ReferenceOptions {
  // Leaves g and x null if the reference printer gives no services, and x also if there are no
  // default settings or no group 365. A test has to check both before using the helpers.
  ReferenceOptions() {
    data.services = printer.Services();
    if (!data.services) return;
    data.configurationHolder = data.services->GetConfigurationRoot();
    data.documentSettings = data.services->CreateDefaultSettings();
    g = data.services->GetPrinterConfiguration()->FindByKey(228);
    x = data.documentSettings ? data.documentSettings->FindByKey(365) : nullptr;
  }
  ~ReferenceOptions() { GUISession::ObjectDropper()(data.documentSettings); }
  // Looks for a paper unit by name among the children of group 90 and returns null if there is
  // none. The kind is tested before the name is asked for, since the group may hold other objects;
  // the walk stops at the first match.
  GPaperHandlingDevice* Unit(const char* name) {
    GPaperHandlingDevice* found = nullptr;
    zksvc::ForEachChild(g->FindByKey(90), [&](MPersistentObject* child) {
      auto* unit = static_cast<GPaperHandlingDevice*>(child);
      RWCString text;
      if (child->IsKindOf(GPaperHandlingDevice::kClassId) && unit->GetName(text) == RWCString(name)) found = unit;
      return !found;
    });
    return found;
  }
  // A missing setting reads as -999, which none of the expected values equals, so it fails the
  // comparison instead of passing as 0.
  int16_t X(uint32_t key) { return zksvc::ValueOr(x, key, -999); }
  std::string XText(uint32_t key) {
    auto* text = zksvc::ChildOf<GStringAttribute>(x, key);
    return text ? text->GetValue().Data() : "(missing)";
  }

  // Declared before data, which points to the printer's services, so it is destroyed after it.
  zktest::ReferencePrinter printer;
  GUIData data;
  MPersistentObject* g = nullptr;
  MPersistentObject* x = nullptr;
};

TEST(PagesPageSet, InstalledOptionsReachTheDeviceSettingsOnlyInState2) {
  ReferenceOptions sheet;
  ASSERT_NE(sheet.g, nullptr);
  ASSERT_NE(sheet.x, nullptr);
  // State 1 (the model's): only the state is copied.
  zksvc::ChildOf<GValueAttribute>(sheet.g, 226)->SetValue(1);
  EXPECT_EQ(UI_CONFIGTOSETTINGS(&sheet.data), 0);
  EXPECT_EQ(sheet.X(313), 1);
  // This and the next line are the values the settings had before: in state 1 the installed
  // options must not reach them.
  EXPECT_EQ(sheet.X(239), 0);
  EXPECT_EQ(sheet.X(307), 3200);

  // From here on the printer's group gets values that differ from those in the settings, so that a
  // copy can be told from an untouched default.
  zksvc::ChildOf<GValueAttribute>(sheet.g, 313)->SetValue(2);
  zksvc::ChildOf<GValueAttribute>(sheet.g, 231)->SetValue(5);
  zksvc::ChildOf<GValueAttribute>(sheet.g, 441)->SetValue(3);
  auto* memory = zksvc::ChildOf<GRangeAttribute>(sheet.g, 202);
  ASSERT_NE(memory, nullptr);
  ASSERT_NE(sheet.Unit("Output Accessory"), nullptr);
  ASSERT_NE(sheet.Unit("Tray 3 Accessory"), nullptr);
  sheet.Unit("Output Accessory")->SetInstalled(1);
  sheet.Unit("Tray 3 Accessory")->SetInstalled(1);
  // Set to 9 so that the expected 0 can come only from the copy.
  zksvc::ChildOf<GValueAttribute>(sheet.x, 275)->SetValue(9);
  EXPECT_EQ(UI_CONFIGTOSETTINGS(&sheet.data), 0);
  struct Row {
    uint32_t key;
    // The 5 stored under 231 turns up under 310, and the 3 under 441 keeps its key. The amount of
    // memory and the default member keys are read from the printer's objects, so the test does not
    // depend on their numbers.
    int16_t value;
  } rows[] = {{313, 2}, {307, memory->GetValue()}, {308, 1}, {310, 5}, {239, 1}, {275, 0},
              {213, sheet.Unit("Output Accessory")->GetDefaultMemberKey()},
              {274, sheet.Unit("Standard Input")->GetDefaultMemberKey()}, {441, 3}};
  for (const Row& row : rows) EXPECT_EQ(sheet.X(row.key), row.value) << row.key;
  // Installed units are copied by name as text, the output unit under 316 and the input tray under
  // 315.
  EXPECT_EQ(sheet.XText(316), "Output Accessory");
  EXPECT_EQ(sheet.XText(315), "Tray 3 Accessory");

  // Without the settings group nothing is copied, and nothing breaks.
  MPersistentObject::DeleteIfUnheld(sheet.data.documentSettings->RemoveByKey(365));
  // The group that x pointed to has been removed and possibly deleted, so X and XText must not be
  // used after this point.
  EXPECT_EQ(UI_CONFIGTOSETTINGS(&sheet.data), 0);
  // A record without services or settings is accepted as well and gives the same 0.
  GUIData empty;
  EXPECT_EQ(UI_CONFIGTOSETTINGS(&empty), 0);
  EXPECT_EQ(UI_SETTINGSTOCONFIG(&sheet.data), 0);
}

}  // namespace pageset_test
}  // namespace
