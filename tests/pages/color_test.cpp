// The Color page of the reference printer through the window system: the
// automatic and manual colour choice, the Manual Color Options dialog and
// its caption, grayscale and its lock, the colour pair over missing values,
// and the colour tab strip.
#include <gtest/gtest.h>

#include "config/huewise.h"
#include "config/valattr.h"
#include "pages/colorpg.h"
#include "pages/pagerows.h"
#include "pagesfixture.h"
#include "refpages.h"

namespace {
namespace color_test {

using namespace zkcolor;
using zktest::ReferencePages;
namespace script = zkui::script;

constexpr WORD kAutomaticButton = 13002, kManualButton = 13003, kOptions = 13004, kGrayscale = 13116;
// These controls belong to the dialog that kOptions opens. Choosing a graphics map changes cell 1
// of the values and choosing a photo map changes cell 2.
constexpr WORD kTextMap = 13506, kGraphicsMap = 13511, kPhotoMap = 13516, kCaption = 13523;

// The adaptor gives the three-argument function the two-argument form that Open is called with.
void ColorRows(GDialog& page, GUISession* session) { AddColorPageRows(page, session, nullptr); }

class PagesColor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sheet.Ready());
    page = sheet.Open(13000, &ColorRows);
    ASSERT_NE(page, nullptr);
  }
  // Both accessors dereference the lookup without a test, so they suit only a sheet that still has
  // its values and preset. The test that removes them works without this fixture.
  GHuewiseAttribute& Values() { return *DocumentValues(*sheet.session); }
  const GHuewiseAttribute& Preset() { return *AutomaticPreset(*sheet.session); }
  // The second index stays 0. In the untouched model positions 0, 1 and 2 read 15, 21 and 31; a
  // read that stores nothing would show as 0.
  uint8_t Cell(int position) {
    uint8_t value = 0;
    Values().GetValue(position, 0, value);
    return value;
  }
  bool Checked(int id) { return sheet.Control(page, id).checked == BST_CHECKED; }

  ReferencePages sheet;
  HWND page = nullptr;
};

TEST_F(PagesColor, AutomaticCopiesThePresetAndManualKeepsTheValues) {
  // The model's document values are the automatic preset.
  EXPECT_TRUE(Values().HasSameValues(&Preset()));
  EXPECT_TRUE(Checked(kAutomaticButton));
  EXPECT_FALSE(sheet.Control(page, kOptions).enabled);

  // The value is changed past the page, which learns of it only through Activate. One differing
  // cell is enough to make the page show manual.
  Values().SetValue(2, 0, 16);
  sheet.Activate(page);
  EXPECT_TRUE(Checked(kManualButton));
  EXPECT_TRUE(sheet.Control(page, kOptions).enabled);

  // Choosing automatic copies the preset over the values, so the 16 written above is lost.
  sheet.Click(page, kAutomaticButton);
  EXPECT_EQ(sheet.Value(kModeKey), kAutomatic);
  EXPECT_TRUE(Values().HasSameValues(&Preset()));
  EXPECT_FALSE(sheet.Control(page, kOptions).enabled);

  // Manual keeps the values; the page shows it until a forced refresh
  // finds them equal to the preset again.
  sheet.Click(page, kManualButton);
  EXPECT_EQ(sheet.Value(kModeKey), kManual);
  EXPECT_TRUE(Values().HasSameValues(&Preset()));
  EXPECT_TRUE(Checked(kManualButton));
  EXPECT_TRUE(sheet.Control(page, kOptions).enabled);
  // Activate compares the values with the preset again. They are equal, so the manual choice does
  // not last, and the stored mode is set back to automatic as well.
  sheet.Activate(page);
  EXPECT_TRUE(Checked(kAutomaticButton));
  EXPECT_EQ(sheet.Value(kModeKey), kAutomatic);
}

TEST_F(PagesColor, AChangedMapTurnsThePageToManualAndCancelPutsItBack) {
  // The options button is disabled while the page is automatic, so manual has to be chosen before
  // the dialog can be opened.
  sheet.Click(page, kManualButton);
  std::u16string caption, textChoice;
  std::vector<std::u16string> photoItems;
  // The steps are queued before the click that opens the dialog and run inside it in this order.
  // The caption is therefore read after the new map is chosen and before OK closes the dialog.
  script::Select(kGraphicsMap, u"Screen Match");
  script::Call([&](HWND dialog) {
    caption = sheet.Control(dialog, kCaption).text;
    textChoice = sheet.Control(dialog, kTextMap).selectedText;
    photoItems = sheet.Control(dialog, kPhotoMap).items;
  });
  script::Click(IDOK);
  sheet.Click(page, kOptions);
  // Queued steps have no result to test at the place where they are written; one that could not be
  // carried out is found here.
  EXPECT_TRUE(script::Failures().empty());
  EXPECT_EQ(caption, u"This is a \"Custom\" Huewise setting");
  EXPECT_EQ(textChoice, u"Vivid Color");
  EXPECT_EQ(photoItems, (std::vector<std::u16string>{u"Photo Enhanced", u"Screen Match"}));
  // Screen Match stores 16 in place of the graphics cell's 21, while the text cell keeps its 15.
  EXPECT_EQ(Cell(1), 16);
  EXPECT_EQ(Cell(0), 15);
  EXPECT_TRUE(Checked(kManualButton));

  // Back to the preset's map: automatic again, and 304 says so.
  script::Select(kGraphicsMap, u"Vivid Color");
  script::Call([&](HWND dialog) { caption = sheet.Control(dialog, kCaption).text; });
  script::Click(IDOK);
  sheet.Click(page, kOptions);
  EXPECT_EQ(caption, u"This is the \"Automatic\" Huewise setting");
  // The cell holds 21 again, so all values equal the preset and the page turns to automatic
  // without a click on that button.
  EXPECT_EQ(Cell(1), 21);
  EXPECT_TRUE(Checked(kAutomaticButton));
  EXPECT_EQ(sheet.Value(kModeKey), kAutomatic);

  // Cancel undoes the maps chosen in the dialog.
  sheet.Click(page, kManualButton);
  script::Select(kPhotoMap, u"Screen Match");
  script::Click(IDCANCEL);
  sheet.Click(page, kOptions);
  EXPECT_EQ(Cell(2), 31);
  EXPECT_TRUE(Values().HasSameValues(&Preset()));
}

TEST_F(PagesColor, GrayscaleFollowsTheBoxAndTheAdministratorsLock) {
  sheet.Check(page, kGrayscale, true);
  EXPECT_EQ(sheet.Value(kGrayscaleKey), 1);
  sheet.Check(page, kGrayscale, false);
  EXPECT_EQ(sheet.Value(kGrayscaleKey), 0);
  EXPECT_TRUE(sheet.Control(page, kGrayscale).enabled);
  // The lock is UI state and not a document setting, and the page takes it up at the next
  // Activate.
  sheet.SetUI(kGrayscaleLockKey, 1);
  sheet.Activate(page);
  EXPECT_FALSE(sheet.Control(page, kGrayscale).enabled);
}

TEST(PagesColorValues, MissingValuesReadAsManualAndNothingIsCopied) {
  struct Case {
    const char* name;
    // One flag is set in each case, so a failure points to a single missing or unsuitable object.
    bool dropValues, dropPreset, wrongKind;
  } cases[] = {
      {"no document values", true, false, false},
      {"no preset", false, true, false},
      {"values of another kind", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its settings or configuration, so each starts from a new sheet.
    ReferencePages sheet;
    ASSERT_TRUE(sheet.Ready());
    GUISession& session = *sheet.session;
    MPersistentObject* settings = session.GetDocumentSettings();
    MPersistentObject* configuration = session.GetConfiguration();
    if (c.dropValues || c.wrongKind) {
      MPersistentObject* values = settings->FindByKey(kValuesKey);
      ASSERT_NE(values, nullptr);
      GValueAttribute wrong(3, kValuesKey);
      if (c.wrongKind) {
        settings->ReplaceByKey(kValuesKey, &wrong);
      } else {
        // RemoveByKey detaches the object and returns it, which leaves the caller to drop it.
        GUISession::ObjectDropper()(settings->RemoveByKey(kValuesKey));
      }
    }
    if (c.dropPreset) GUISession::ObjectDropper()(configuration->RemoveByKey(kPresetKey));
    GColorModeFeature mode(&session);
    EXPECT_EQ(mode.GetMode(), kManual);
    // The mode is stored even though there is nothing to copy from or to. The checks below show
    // that the values stay as they were: the plain value is still 3, or the first cell still 15.
    mode.SetMode(kAutomatic);
    EXPECT_EQ(sheet.Value(kModeKey), kAutomatic);
    if (c.wrongKind) {
      EXPECT_EQ(sheet.Value(kValuesKey), 3);
    }
    if (c.dropPreset) {
      uint8_t cell = 0;
      DocumentValues(session)->GetValue(0, 0, cell);
      EXPECT_EQ(cell, 15);
    }
    // The page builds and shows manual.
    HWND page = sheet.Open(13000, &ColorRows);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(sheet.Control(page, kManualButton).checked, BST_CHECKED);
  }
}

// ------------------------------------------------------------ colour tabs

constexpr WORD kTabsDialog = 710, kStrip = 120;
constexpr uint32_t kTabKey = 0x7A00;

TEST(PagesColorTabs, ArrowsMoveTheSelectionWhichTheNextDrawingStores) {
  zktest::TestDialogs dialogs;
  ReferencePages sheet;
  ASSERT_TRUE(sheet.Ready());
  dialogs.Add(kTabsDialog, u"Tabs", {zktest::TestDialogs::Item(u"BUTTON", u"", kStrip, BS_OWNERDRAW)});
  // The strip starts on the middle one of three tabs, so the steps can run into both ends.
  sheet.session->GetDocumentSettings()->Add(new GValueAttribute(1, kTabKey));
  auto dialog = std::make_unique<GDialog>(sheet.session.get(), kTabsDialog, 0);
  static constexpr GControlHelpPair kTable[] = {{kStrip, 0xFFFFFFFFu}, {0, 0}};
  auto* tabs = new GHuewiseTabsWrapper(kTable, new GKeyedFeature(sheet.session.get(), kTabKey));
  // The wrapper is added before the window exists. The dialog is moved into OpenFrom below and
  // must not be used after that; the test keeps the plain pointer to the wrapper instead.
  dialog->AddWrapper(tabs);
  HWND window = sheet.OpenFrom(zktest::TestDialogs::kModule, kTabsDialog, std::move(dialog));
  ASSERT_NE(window, nullptr);
  HWND strip = GetDlgItem(window, kStrip);
  ASSERT_EQ(GHuewiseTabsWrapper::FindForWindow(strip), tabs);
  ASSERT_EQ(tabs->GetStrip().GetCount(), 3);
  EXPECT_EQ(tabs->GetStrip().GetLabel(0), u"Text");
  EXPECT_EQ(tabs->GetStrip().GetLabel(2), u"Photos");
  EXPECT_EQ(tabs->GetStrip().GetSelection(), 1);
  // Without this answer the dialog manager would take the arrow keys to move the focus between
  // controls, and the strip would not receive them.
  EXPECT_NE(SendMessageW(strip, WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS, 0);

  struct Step {
    WPARAM key;
    int16_t stored;
  } steps[] = {{VK_RIGHT, 2}, {VK_RIGHT, 2}, {VK_LEFT, 1}, {VK_LEFT, 0}, {VK_LEFT, 0}, {VK_UP, 0}};
  for (const Step& step : steps) {
    SendMessageW(strip, WM_KEYDOWN, step.key, 0);
    // The window system draws when a picture is asked for.
    SIZE size{};
    // The key only moves the selection. The setting is written while the strip is drawn, so it
    // could not be checked before this call.
    script::Picture(window, &size);
    EXPECT_EQ(sheet.Value(kTabKey), step.stored) << "key " << step.key;
  }
  // A key for a window no wrapper subclassed changes nothing.
  EXPECT_EQ(GHuewiseTabsWrapper::ClrTabProc(window, WM_KEYDOWN, VK_RIGHT, 0), 0);
  EXPECT_EQ(tabs->GetStrip().GetSelection(), 0);
}

}  // namespace color_test
}  // namespace
