// The print-quality controls and the memory list: the quality choice and
// the resolution it sets for every media, the memory indexes, and through
// the window system Speed Optimized following media and quality, Fast
// gated by its rule, the dry-time tip closing itself, the Details dialog
// undone on Cancel and the memory list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "pages/prtqual.h"
#include "paperfixture.h"
#include "platform/ui/uiscript.h"
#include "platform/win/module.h"

namespace {
namespace quality_test {

using namespace zktest;
namespace script = zkui::script;

// Under kQuality, 1 is Best, 0 is Normal and -1 is Fast, while the choice indexes run 0, 1, 2 in
// the same order.
constexpr uint32_t kQuality = 901, kSpeed = 1009, kPatterns = 277, kMemory = 925, kShowTip = 908;
constexpr uint32_t kTrueType = 293, kDiffFirst = 264;

// The paper sheet with the quality, speed, pattern, memory and tip keys.
struct QualitySheet : PaperSheet {
  QualitySheet() {
    GSettingsAccessor settings = session->GetSettingsAccessor();
    // The first pair spells out its type so that the list's element type can be deduced; the
    // others convert to it. EnsureValue takes the value before the key, the reverse of the pairs.
    for (auto [key, value] : {std::pair<uint32_t, int16_t>{kQuality, 0}, {kSpeed, 0}, {kPatterns, 0},
                              {kMemory, 3200}, {kShowTip, 1}}) {
      settings.EnsureValue(value, key);
    }
  }
  void SetMedia(const char* token) { session->GetSettingsAccessor().SetStringA(261, RWCString(token)); }
  // Reads 323 or 324 inside group 249, the resolution the quality choice writes. The result is
  // -999 if the group cannot be selected.
  int16_t Resolution(uint32_t key) {
    GSettingsAccessor group = session->GetSettingsAccessor();
    int16_t value = -999;
    if (group.SelectGroup(249)) group.GetValue(key, value);
    return value;
  }
};

TEST(PagesQualityChoice, WritesTheStoredChoiceAndTheResolutionForEveryMedia) {
  // index goes into SetChoice, stored is what kQuality must then hold, and dpi is expected under
  // both 323 and 324.
  struct Case {
    const char* media;
    int16_t diffFirst;
    int32_t index;
    int16_t stored;
    int16_t dpi;
  };
  // Best gives 600 dpi and Normal depends on the media: Plain, Lumeno, Clarent and Opalise drop to
  // 300, while Quorel, Folvane and Card A stay at 600. Fast drops Quorel to 300 as well, unless
  // the first page differs.
  const Case cases[] = {
      {"Plain", 0, 0, 1, 600},   {"Plain", 0, 1, 0, 300},   {"Plain", 0, 2, -1, 300},
      {"Lumeno", 0, 1, 0, 300},  {"Clarent", 0, 1, 0, 300}, {"Opalise", 0, 1, 0, 300},
      {"Quorel", 0, 0, 1, 600},  {"Quorel", 0, 1, 0, 600},  {"Quorel", 0, 2, -1, 300},
      {"Folvane", 0, 1, 0, 600}, {"Card A", 0, 1, 0, 600},  {"", 0, 1, 0, 600},
      // The first page on other paper always prints at 600 dpi.
      {"Plain", 1, 1, 0, 600},   {"Plain", 1, 2, -1, 600},  {"Quorel", 1, 2, -1, 600},
  };
  for (const Case& c : cases) {
    // A new sheet for each case keeps a resolution written by one case from satisfying the next.
    QualitySheet sheet;
    sheet.SetMedia(c.media);
    sheet.Set(kDiffFirst, c.diffFirst);
    sheet.Set(kQuality, 5);  // every choice changes it
    // Comes after the setup writes, so that they do not count as changes and WasChanged starts at
    // 0.
    sheet.NewAction();
    GPrintQualityChoiceFeature choice(sheet.session.get());
    EXPECT_EQ(choice.WasChanged(), 0);
    EXPECT_EQ(choice.SetChoice(c.index), 1);
    const std::string where = std::string(c.media) + " " + std::to_string(c.diffFirst) + " " + std::to_string(c.index);
    EXPECT_EQ(sheet.Value(kQuality), c.stored) << where;
    EXPECT_EQ(sheet.Resolution(323), c.dpi) << where;
    EXPECT_EQ(sheet.Resolution(324), c.dpi) << where;
    EXPECT_EQ(choice.GetChoice(), c.index) << where;
    EXPECT_EQ(choice.WasChanged(), 1) << where;
  }
}

TEST(PagesQualityChoice, ReadsStoredValuesAndRefusesIndexesOutsideTheButtons) {
  QualitySheet sheet;
  GPrintQualityChoiceFeature choice(sheet.session.get());
  // 5 and -2 are none of the three stored values, and both read as index 0, Best.
  const std::pair<int16_t, int32_t> reads[] = {{1, 0}, {0, 1}, {-1, 2}, {5, 0}, {-2, 0}};
  for (auto [stored, index] : reads) {
    sheet.Set(kQuality, stored);
    EXPECT_EQ(choice.GetChoice(), index) << stored;
  }
  // Missing reads as Normal.
  PaperSheet bare;
  EXPECT_EQ(GPrintQualityChoiceFeature(bare.session.get()).GetChoice(), 1);

  // Starts from known values so that a refused index can be seen to write nothing. Had one been
  // taken as Normal on plain paper, the resolution would have fallen from 600 to 300.
  sheet.Set(kQuality, 0);
  sheet.NewAction();
  for (int32_t index : {-1, 3, 100}) EXPECT_EQ(choice.SetChoice(index), 0) << index;
  EXPECT_EQ(sheet.Value(kQuality), 0);
  EXPECT_EQ(sheet.Resolution(323), 600);
  EXPECT_EQ(choice.WasChanged(), 0);
}

TEST(PagesQualityMemory, IndexesAndStoredValues) {
  QualitySheet sheet;
  GMemoryFeature memory(sheet.session.get());
  // 4800 and 64 match none of the three sizes and fall back to index 0.
  for (auto [stored, index] : {std::pair<int16_t, int32_t>{3200, 0}, {9600, 1}, {16000, 2}, {4800, 0}, {64, 0}}) {
    sheet.Set(kMemory, stored);
    EXPECT_EQ(memory.GetIndex(), index) << stored;
  }
  for (auto [index, stored] : {std::pair<int32_t, int16_t>{1, 9600}, {2, 16000}, {0, 3200}, {7, 3200}, {-1, 3200}}) {
    // 1 is not a value SetIndex stores, so finding 3200 afterwards proves a write even for the
    // indexes 7 and -1, which fall back to the first choice.
    sheet.Set(kMemory, 1);
    memory.SetIndex(index);
    EXPECT_EQ(sheet.Value(kMemory), stored) << index;
  }
  EXPECT_EQ(memory.WasChanged(), 1);
  // The text ids are 14000 plus the index, so index 2 gives 14002; past the last choice the answer
  // is 0xFFFF.
  EXPECT_EQ(memory.GetChoiceString(2), 14002);
  EXPECT_EQ(memory.GetChoiceString(3), 0xFFFF);
}

// ------------------------------------------------------------ through the window system

using TestItem = zkui::DialogItemTemplate;

// Runs the quality and memory rows in a real page built from templates made in SetUp. A test sets
// the sheet, calls Open and then acts on the page. Click and Select here act at once, while
// script::Check, script::Click and script::Call queue steps for a modal dialog, so they must be
// queued before the click that opens it: that click returns only when the dialog has closed.
class PagesQualityUI : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sheet.module.Loaded());
    dialogs = std::make_unique<TestDialogs>(GetResourceModule());
    dialogs->AddString(14000, u"(base)");
    dialogs->AddString(14002, u"160 MB");
    // Read here, so a derived fixture has to change the flag before it calls this SetUp.
    if (withAllMemoryStrings) dialogs->AddString(14001, u"96 MB");
    const DWORD radio = BS_AUTORADIOBUTTON;
    dialogs->Add(kPage, u"Paper", {Item(u"BUTTON", u"Speed Optimized", 3037, BS_AUTOCHECKBOX),
                                   Item(u"BUTTON", u"Best", 3031, radio), Item(u"BUTTON", u"Normal", 3036, radio),
                                   Item(u"BUTTON", u"Fast", 3032, radio), Item(u"BUTTON", u"Details...", 3034),
                                   Item(u"COMBOBOX", u"", 14008, CBS_DROPDOWNLIST)});
    dialogs->Add(9000, u"Print Quality Details",
                 {Item(u"BUTTON", u"Rendering Mode", 9020, BS_GROUPBOX), Item(u"BUTTON", u"Automatic", 9021, radio),
                  Item(u"BUTTON", u"Vector", 9022, radio), Item(u"BUTTON", u"Raster", 9023, radio),
                  Item(u"BUTTON", u"Page as Raster", 9024, radio),
                  Item(u"BUTTON", u"Print all Text as Black", 6044, BS_AUTOCHECKBOX),
                  Item(u"BUTTON", u"Scale Patterns (WYSIWYG)", 9015, BS_AUTOCHECKBOX),
                  Item(u"BUTTON", u"Send TrueType as Bitmaps", 3021, BS_AUTOCHECKBOX),
                  Item(u"BUTTON", u"", 3023, BS_OWNERDRAW), Item(u"BUTTON", u"OK", IDOK),
                  Item(u"BUTTON", u"Cancel", IDCANCEL)});
    dialogs->Add(zkquality::kDryTimeDialog, u"Printing Tips",
                 {Item(u"STATIC", u"Longer dry time.", 13701),
                  Item(u"BUTTON", u"Don't show this message again.", GTimedModalDialog::kDontShowAgain,
                       BS_AUTOCHECKBOX),
                  Item(u"BUTTON", u"OK", IDOK)});
  }
  void TearDown() override {
    // The window goes before the GDialog it was created from, and the templates go last. The
    // sheet, with the session that dialog points to, is a member and outlives them all.
    if (page) DestroyWindow(page);
    page = nullptr;
    dialog.reset();
    dialogs.reset();
  }
  static TestItem Item(const char16_t* cls, const char16_t* text, WORD id, DWORD style = 0) {
    return TestDialogs::Item(cls, text, id, style);
  }
  void Open() {
    // The rows are added before the page is created, and the page shows the settings as they are
    // at that moment. Later changes made straight on the sheet need Refresh.
    dialog = std::make_unique<GDialog>(sheet.session.get(), kPage, 200);
    AddPrintQualityRows(*dialog, sheet.session.get());
    AddMemoryRow(*dialog, sheet.session.get());
    page = CreatePage(*dialog, kPage);
    ASSERT_NE(page, nullptr);
  }
  script::ControlInfo Control(int id) {
    for (const script::ControlInfo& info : script::ListControls(page)) {
      if (info.id == id) return info;
    }
    // Records the failure and returns an empty ControlInfo, so the calling test carries on with
    // its other checks.
    ADD_FAILURE() << "no control " << id;
    return {};
  }
  void Click(int id) {
    std::string error;
    // A failed ASSERT leaves only this helper; the test itself goes on.
    ASSERT_TRUE(script::ClickNow(page, id, &error)) << error;
  }
  void Select(int id, const std::u16string& item) {
    std::string error;
    ASSERT_TRUE(script::SelectNow(page, id, item, &error)) << error;
  }
  // A change made elsewhere (a rule, another control), then the refresh.
  void Refresh() { dialog->RefreshAll(1); }
  // Counts the script's "Cancel" records. Tests expect 0 to show that their queued steps, or the
  // tip's own timer, ended each dialog.
  size_t CancelledLoops() { return script::RecordsOf("Cancel").size(); }

  static constexpr WORD kPage = 2000;
  bool withAllMemoryStrings = true;
  QualitySheet sheet;
  std::unique_ptr<TestDialogs> dialogs;
  std::unique_ptr<GDialog> dialog;
  HWND page = nullptr;
};

TEST_F(PagesQualityUI, SpeedOptimizedFollowsMediaAndQuality) {
  Open();
  EXPECT_TRUE(Control(3037).enabled);
  EXPECT_EQ(Control(3036).checked, BST_CHECKED);
  Click(3037);
  EXPECT_EQ(sheet.Value(kSpeed), 1);

  // Best: unchecked, stored 0 and not offered.
  Click(3031);
  EXPECT_EQ(sheet.Value(kQuality), 1);
  EXPECT_EQ(sheet.Value(kSpeed), 0);
  EXPECT_FALSE(Control(3037).enabled);
  EXPECT_EQ(Control(3037).checked, BST_UNCHECKED);

  // Back to Normal on plain paper: offered again, still off.
  Click(3036);
  EXPECT_EQ(sheet.Value(kQuality), 0);
  EXPECT_TRUE(Control(3037).enabled);
  EXPECT_EQ(Control(3037).checked, BST_UNCHECKED);
  // Turned on again so that the media change below has something to clear.
  Click(3037);
  EXPECT_EQ(sheet.Value(kSpeed), 1);

  // Another media at Normal quality takes it away too.
  sheet.SetMedia("Quorel");
  Refresh();
  EXPECT_FALSE(Control(3037).enabled);
  EXPECT_EQ(Control(3037).checked, BST_UNCHECKED);
  EXPECT_EQ(sheet.Value(kSpeed), 0);
  sheet.SetMedia("Plain");
  Refresh();
  EXPECT_TRUE(Control(3037).enabled);
}

TEST_F(PagesQualityUI, FastFollowsItsRuleAndTheButtonsShowTheStoredChoice) {
  // Stored before Open, so the checked button must come from reading the setting and not from a
  // click.
  sheet.Set(kQuality, -1);
  Open();
  EXPECT_EQ(Control(3032).checked, BST_CHECKED);
  EXPECT_EQ(Control(3031).checked, BST_UNCHECKED);
  // A state of 1 disables Fast alone and 0 enables it again; Best and Normal stay enabled
  // throughout.
  sheet.SetUI(zkquality::kFastStateKey, 1);
  Refresh();
  EXPECT_FALSE(Control(3032).enabled);
  EXPECT_TRUE(Control(3031).enabled);
  EXPECT_TRUE(Control(3036).enabled);
  sheet.SetUI(zkquality::kFastStateKey, 0);
  Refresh();
  EXPECT_TRUE(Control(3032).enabled);
}

TEST_F(PagesQualityUI, TheDryTimeTipShowsForClarentAndClosesAfterTenSeconds) {
  sheet.SetMedia("Clarent");
  Open();
  int shown = 0;
  // These steps are queued and run inside the tip that Click(3031) opens. The clock moves 9750 ms,
  // the call finds the tip's text control still there, and another 250 ms reaches the 10000 at
  // which the tip closes itself.
  script::AdvanceClock(9750);
  script::Call([&](HWND tip) { shown += GetDlgItem(tip, 13701) ? 1 : 0; });
  script::AdvanceClock(250);
  Click(3031);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(script::QueuedCount(), 0u);
  EXPECT_EQ(CancelledLoops(), 0u);
  EXPECT_TRUE(script::Failures().empty());
  EXPECT_EQ(sheet.Value(kQuality), 1);
  EXPECT_EQ(sheet.Resolution(323), 600);

  // Not for Normal, nor on other media, nor once switched off.
  const auto notShown = [&](int button) {
    // A dialog would use up this empty step, so a count still at 1 after the click proves that
    // none opened. The queue is then cleared for the next case.
    script::Call([](HWND) {});
    Click(button);
    EXPECT_EQ(script::QueuedCount(), 1u) << button;
    script::ClearQueue();
  };
  notShown(3036);
  sheet.SetMedia("Quorel");
  notShown(3031);
  sheet.SetMedia("Clarent");
  sheet.Set(kShowTip, 0);
  notShown(3031);
  EXPECT_EQ(CancelledLoops(), 0u);
}

TEST_F(PagesQualityUI, TheTipSwitchedOffByItsCheckBoxStaysAway) {
  sheet.SetMedia("Clarent");
  Open();
  // Ticks the box and confirms inside the tip; the stored 0 is the same value that suppresses the
  // tip in the test above.
  script::Check(GTimedModalDialog::kDontShowAgain, true);
  script::Click(IDOK);
  Click(3031);
  EXPECT_EQ(script::QueuedCount(), 0u);
  EXPECT_EQ(sheet.Value(kShowTip), 0);
}

TEST_F(PagesQualityUI, DetailsDialogKeepsOnOkAndUndoesOnCancel) {
  Open();
  // Both boxes are ticked before Cancel, so zeros afterwards mean the dialog's changes were
  // undone.
  script::Check(9015, true);
  script::Check(3021, true);
  script::Click(IDCANCEL);
  Click(3034);
  EXPECT_EQ(sheet.Value(kPatterns), 0);
  EXPECT_EQ(sheet.Value(kTrueType), 0);

  // Starts as true, so a false result also proves that the queued call ran and found the box
  // disabled.
  bool trueTypeEnabled = true;
  sheet.SetUI(zkquality::kTrueTypeStateKey, 1);
  script::Call([&](HWND details) { trueTypeEnabled = IsWindowEnabled(GetDlgItem(details, 3021)) != 0; });
  script::Check(9015, true);
  script::Click(IDOK);
  Click(3034);
  EXPECT_FALSE(trueTypeEnabled);
  EXPECT_EQ(sheet.Value(kPatterns), 1);
  EXPECT_EQ(script::QueuedCount(), 0u);
  EXPECT_EQ(CancelledLoops(), 0u);
  EXPECT_TRUE(script::Failures().empty());

  // Opened again, the box shows what was kept.
  bool patternsChecked = false;
  script::Call([&](HWND details) { patternsChecked = IsDlgButtonChecked(details, 9015) == BST_CHECKED; });
  script::Click(IDOK);
  Click(3034);
  EXPECT_TRUE(patternsChecked);
}

TEST_F(PagesQualityUI, TheMemoryListShowsAndStoresTheChoices) {
  // 4800 is not one of the choices, so the list opens on the first one. Choosing that entry later
  // stores 3200 and does not bring 4800 back.
  sheet.Set(kMemory, 4800);
  Open();
  EXPECT_EQ(Control(14008).items, (std::vector<std::u16string>{u"(base)", u"96 MB", u"160 MB"}));
  EXPECT_EQ(Control(14008).selectedText, u"(base)");
  Select(14008, u"160 MB");
  EXPECT_EQ(sheet.Value(kMemory), 16000);
  Select(14008, u"96 MB");
  EXPECT_EQ(sheet.Value(kMemory), 9600);
  Select(14008, u"(base)");
  EXPECT_EQ(sheet.Value(kMemory), 3200);
}

class PagesQualityUIWithoutAString : public PagesQualityUI {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which decides there whether to add string 14001.
    withAllMemoryStrings = false;
    PagesQualityUI::SetUp();
  }
};

TEST_F(PagesQualityUIWithoutAString, AChoiceWhoseTextIsMissingIsSkipped) {
  sheet.Set(kMemory, 16000);
  Open();
  EXPECT_EQ(Control(14008).items, (std::vector<std::u16string>{u"(base)", u"160 MB"}));
  EXPECT_EQ(Control(14008).selectedText, u"160 MB");
  // With 96 MB skipped, 160 MB is the second row but still choice index 2. Moving away and back
  // makes the list store it anew, and 9600 would show that the row number had been used as the
  // index.
  Select(14008, u"(base)");
  Select(14008, u"160 MB");
  EXPECT_EQ(sheet.Value(kMemory), 16000);
}

// The Paper page's template: Best, Normal and Fast clear one another,
// never the back-cover choice (nor the other way round).
TEST(PagesQualityTemplate, RadioButtonsClearOnlyTheirOwnGroup) {
  const char* driverDir = std::getenv("ZK_DRIVER_DIR");
  if (!driverDir) GTEST_SKIP() << "no driver directory";
  script::Reset();
  // The module directory outlives this test, so the old value is kept and put back at the end.
  const std::string saved = zkwin::GetModuleDirectory();
  zkwin::SetModuleDirectory(driverDir);
  ASSERT_EQ(LoadResourceModule(RWWString(u"ZKUIRES.DLL")), 1);
  const DLGPROC none = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; };
  // A page is a child: any top-level dialog of the module holds it.
  HWND holder = CreateDialogParamW(GetResourceModule(), MAKEINTRESOURCEW(9000), nullptr, none, 0);
  HWND page = CreateDialogParamW(GetResourceModule(), MAKEINTRESOURCEW(2000), holder, none, 0);
  ASSERT_NE(page, nullptr);
  ShowWindow(holder, SW_SHOW);
  ShowWindow(page, SW_SHOW);
  std::string error;
  // The two groups are clicked interleaved: 3032 must clear 3036, and 2056 must clear 2057 but
  // leave 3032 checked.
  for (int id : {2057, 3036, 3032, 2056}) EXPECT_TRUE(script::ClickNow(page, id, &error)) << error;
  EXPECT_EQ(IsDlgButtonChecked(page, 2056), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page, 2057), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page, 3032), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page, 3036), BST_UNCHECKED);
  // Destroying the holder destroys its child page too, and both go before the module that supplied
  // their templates is freed.
  DestroyWindow(holder);
  FreeResourceModule();
  zkwin::SetModuleDirectory(saved);
  script::Reset();
}

}  // namespace quality_test
}  // namespace
