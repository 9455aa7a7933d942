// The Paper page, the Custom Paper Size dialog, the Details dialog and the
// NT Forms assignments through the window system: lists, tabs, clicks and
// the message boxes of the custom-size actions, answered by script.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "config/custmed.h"
#include "config/formtray.h"
#include "pages/custsize.h"
#include "pages/gdialog.h"
#include "pages/paperpg.h"
#include "pages/pgpaper.h"
#include "paperfixture.h"
#include "platform/ui/uiscript.h"

namespace {
namespace paperui_test {

using namespace zktest;
namespace script = zkui::script;

using Items = std::vector<std::u16string>;

// Every test here builds its page through Open and then works on it in two ways. Select, Check and
// Click act on the open page at once. The plain script::Type, Click, Call and AnswerMessageBox
// steps are queued before Click(2016), which opens the Custom Paper Size dialog and lets them run
// there; what went wrong in them is read afterwards from script::Failures().
class PagesPaperUI : public ::testing::Test {
 protected:
  // The add function puts its rows on the dialog before CreatePage makes the window, so the rows
  // are there when the page starts up. A test that opens a second page destroys the first one
  // itself, because this overwrites the handle and replaces the dialog object behind it.
  void Open(WORD templateId, void (*add)(GDialog&, GUISession*)) {
    dialog = std::make_unique<GDialog>(sheet.session.get(), templateId, 200);
    add(*dialog, sheet.session.get());
    page = CreatePage(*dialog, templateId);
    ASSERT_NE(page, nullptr);
  }
  // Runs before the members are destroyed, so the window goes while its dialog object still
  // exists. A test that destroys the page without opening another must set page to null.
  void TearDown() override {
    if (page) DestroyWindow(page);
  }
  // Lists the page's controls afresh at every call, so the result is a snapshot: call again after
  // a step that may change the control. An unknown id records a failure and gives an empty
  // ControlInfo, and the test goes on.
  script::ControlInfo Control(int id) {
    for (const script::ControlInfo& info : script::ListControls(page)) {
      if (info.id == id) return info;
    }
    ADD_FAILURE() << "no control " << id;
    return {};
  }
  // The error arrives by reference, so the text the script call writes into it is seen whichever
  // argument is evaluated first. ASSERT_TRUE leaves this helper, not the test that called it.
  void Do(bool ok, const std::string& error) { ASSERT_TRUE(ok) << error; }
  void Select(int id, const std::u16string& item) {
    std::string error;
    Do(script::SelectNow(page, id, item, &error), error);
  }
  void Check(int id, bool on) {
    std::string error;
    Do(script::CheckNow(page, id, on, &error), error);
  }
  void Click(int id) {
    std::string error;
    Do(script::ClickNow(page, id, &error), error);
  }
  // The lookup ignores case: "label" finds the size saved as "Label". The pointer is used after
  // the local feature is gone, so it belongs to what the session holds. Null means that no such
  // size is stored.
  GCustomMediaSize* Stored(const char* name) {
    GCustomPaperSizeFeature custom(sheet.session.get());
    return custom.FindByName(RWCString(name));
  }

  PaperSheet sheet;
  PaperResources resources;
  // Declared after the sheet and so destroyed before it: the dialog holds a plain pointer to the
  // sheet's session.
  std::unique_ptr<GDialog> dialog;
  HWND page = nullptr;
};

TEST_F(PagesPaperUI, TheSizeListAndItsText) {
  Open(2000, &AddPaperPageRows);
  EXPECT_EQ(Control(2015).items, (Items{u"Letter", u"A4", u"11x17", u"Photo 4x6"}));
  EXPECT_EQ(Control(2015).selectedText, u"Letter");
  EXPECT_EQ(Control(2014).text, u"8.5 by 11 inches");
  ASSERT_FALSE(sheet.services.usableChecks.empty());
  EXPECT_EQ(sheet.services.usableChecks.back(), 1);
  Select(2015, u"A4");
  EXPECT_EQ(sheet.Value(260), kA4);
  EXPECT_EQ(Control(2014).text, u"8.27 by 11.69 inches");
  // A click on the size text shows the other unit.
  std::string error;
  // The point is in the control's own pixels, just inside its top left corner. Key 285 goes from 1
  // (inches) to 2 (millimetres): 8.27 inches are 210 mm and 11.69 are 297.
  Do(script::ClickAtNow(page, 2014, POINT{2, 2}, &error), error);
  EXPECT_EQ(sheet.Value(285), 2);
  EXPECT_EQ(Control(2014).text, u"210 by 297 mm.");
}

TEST_F(PagesPaperUI, AnUnlistedPaperFallsBackToTheFitToPaper) {
  // Set before Open, because opening the page is what corrects it: no list entry has the id 99,
  // and the setting itself is rewritten, not just the selection shown.
  sheet.Set(260, 99);
  Open(2000, &AddPaperPageRows);
  EXPECT_EQ(sheet.Value(260), kLetter);
  EXPECT_EQ(Control(2015).selectedText, u"Letter");
}

TEST_F(PagesPaperUI, TabsFollowTheDifferentFirstPageAndTheModelsTabCount) {
  sheet.Set(258, 1);
  Open(2000, &AddPaperPageRows);
  auto* tabs = dynamic_cast<GDiffFirstTabsWrapper*>(
      GDiffFirstTabsWrapper::FindForWindow(GetDlgItem(page, 2010)));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetStrip().GetCount(), 1);
  EXPECT_EQ(tabs->GetStrip().GetLabel(0), u"All Pages");
  EXPECT_EQ(sheet.Value(263), 1);  // the other pages took the first page's source
  // Three tabs come from key 919, which the model sets to 3 here; the end of the test lowers it to
  // 2.
  Check(2022, true);
  ASSERT_EQ(tabs->GetStrip().GetCount(), 3);
  EXPECT_EQ(tabs->GetStrip().GetLabel(0), u"First Page");
  EXPECT_EQ(tabs->GetStrip().GetLabel(1), u"Other Pages");
  EXPECT_EQ(tabs->GetStrip().GetLabel(2), u"Back Cover");
  // The right arrow moves to Other Pages: the size list hides, the source
  // list shows the other pages' source.
  std::string error;
  Do(script::KeyNow(page, 2010, VK_RIGHT, &error), error);
  EXPECT_EQ(sheet.UIValue(zkpaper::kTabKey), 1);
  EXPECT_FALSE(Control(2015).visible);
  EXPECT_TRUE(Control(2059).visible);
  // The same list 2020 serves every tab; the current tab decides which key it writes. On Other
  // Pages that is 263, so 258, the first page's source, stays at 1.
  Select(2020, u"Tray 2");
  EXPECT_EQ(sheet.Value(263), 6);
  EXPECT_EQ(sheet.Value(258), 1);
  // Two tabs only when the model offers two.
  Do(script::KeyNow(page, 2010, VK_LEFT, &error), error);
  EXPECT_EQ(sheet.UIValue(zkpaper::kTabKey), 0);
  Check(2022, false);
  EXPECT_EQ(tabs->GetStrip().GetCount(), 1);
  EXPECT_EQ(sheet.Value(263), 1);  // back to the first page's source
  // Changed while there is a single tab, so the new count first shows when the box is checked
  // again.
  sheet.Set(919, 2);
  Check(2022, true);
  EXPECT_EQ(tabs->GetStrip().GetCount(), 2);
}

TEST_F(PagesPaperUI, TheTabTableAnswersOnlyTheSheetsThreadAndForgetsAGoneWrapper) {
  Open(2000, &AddPaperPageRows);
  const HWND strip = GetDlgItem(page, 2010);
  ASSERT_NE(GDiffFirstTabsWrapper::FindForWindow(strip), nullptr);
  GDiffFirstTabsWrapper* seen = GDiffFirstTabsWrapper::FindForWindow(strip);
  // The variable already holds the wrapper found on this thread, so a null afterwards can come
  // only from the other thread's lookup. The join comes before the check, so there is no race on
  // it.
  std::thread([&] { seen = GDiffFirstTabsWrapper::FindForWindow(strip); }).join();
  EXPECT_EQ(seen, nullptr);
  DestroyWindow(page);
  page = nullptr;
  // Frees the wrapper. The strip handle is stale from here on and serves only as the key for the
  // last lookup.
  dialog.reset();
  EXPECT_EQ(GDiffFirstTabsWrapper::FindForWindow(strip), nullptr);
}

TEST_F(PagesPaperUI, TurningTheFirstPageOffResetsTheBackCover) {
  sheet.Set(264, 1);
  sheet.Set(258, 1);
  // Opens the page on the Back Cover tab, the third one, whose controls 2057 and 2058 are used
  // below.
  sheet.SetUI(zkpaper::kTabKey, 2);
  Open(2000, &AddPaperPageRows);
  EXPECT_TRUE(Control(2060).visible);
  EXPECT_FALSE(Control(2059).visible);
  Check(2057, true);
  EXPECT_EQ(sheet.Value(920), 1);
  EXPECT_EQ(sheet.Value(921), 1);
  EXPECT_EQ(sheet.Text(973), "Plain");
  // The two choices differ in key 920: 2057 stores 1, and 2058 stores 2 and leaves the source list
  // enabled for a choice of its own.
  Check(2058, true);
  EXPECT_EQ(sheet.Value(920), 2);
  EXPECT_TRUE(Control(2020).enabled);
  Select(2020, u"Tray 2");
  EXPECT_EQ(sheet.Value(921), 6);
  sheet.SetUI(zkpaper::kTabKey, 0);
  // The tab was changed in the UI state behind the page's back, so the controls need a refresh
  // before the next click.
  dialog->RefreshAll(1);
  Check(2022, false);
  EXPECT_EQ(sheet.Value(920), 0);
  // The source goes back from the 6 chosen above to 1, together with the mode in 920.
  EXPECT_EQ(sheet.Value(921), 1);
}

TEST_F(PagesPaperUI, TheManualFeedTipShowsWhileItsKeyIsOne) {
  Open(2000, &AddPaperPageRows);
  EXPECT_EQ(Control(2020).items, (Items{u"Auto Select", u"Tray 1", u"Tray 2", u"Manual Feed"}));
  Select(2020, u"Manual Feed");
  EXPECT_EQ(sheet.Value(258), 18);
  auto tips = script::RecordsOf("Cancel");
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].text, u"Manual Feed");
  sheet.Set(926, 0);
  // Moves away first, so that choosing Manual Feed again is a real change. With 926 at 0 it adds
  // no second tip, and the count stays at one.
  Select(2020, u"Tray 1");
  Select(2020, u"Manual Feed");
  EXPECT_EQ(script::RecordsOf("Cancel").size(), 1u);
}

TEST_F(PagesPaperUI, MediaTypesOfferedAndStored) {
  Open(2000, &AddPaperPageRows);
  // Every type the printer takes, as the command line offers them.
  const Items all{u"Plain Paper",          u"Quorel Bright White",  u"Brantis Premium",      u"Lumeno Coated",
                  u"Vespin Photo Matte",   u"Tarvik Photo Glossy",  u"Clarent Transparency", u"Folvane Heavy",
                  u"Folmira Brochure",     u"Opalise Iron-On",      u"Sorvent Colored",      u"Sorvella Transparency",
                  u"Mirtal Letterhead",    u"Mirdon Labels",        u"Pextrin Card Stock",   u"Transparency",
                  u"Letterhead",           u"Labels",               u"Unspecified",          u"Card A",
                  u"Card B",               u"Card C",               u"Card D",               u"Card E"};
  EXPECT_EQ(Control(2018).items, all);
  EXPECT_EQ(Control(2018).selectedText, u"Plain Paper");
  Select(2018, u"Card B");
  // One choice writes both keys, 261 for the first page and 262 for the others, while the page
  // shows a single tab.
  EXPECT_EQ(sheet.Text(261), "Card B");
  EXPECT_EQ(sheet.Text(262), "Card B");
  // Types above 11133 and "Unspecified" keep their token and are shown
  // chosen (they were once stored by their display text as custom types).
  for (const auto& [text, token] : {std::pair{u"Tarvik Photo Glossy", "Tarvik"}, {u"Sorvella Transparency", "Sorvella"},
                                    {u"Pextrin Card Stock", "Pextrin"}, {u"Transparency", "Transparency"},
                                    {u"Labels", "Labels"}, {u"Unspecified", "Unspecified"}}) {
    // The display text goes in and the shorter token is stored; the list must then find its entry
    // again from that token, as "Tarvik" leads back to "Tarvik Photo Glossy".
    Select(2018, text);
    EXPECT_EQ(sheet.Text(261), token);
    EXPECT_EQ(sheet.Text(262), token);
    EXPECT_EQ(Control(2018).selectedText, text);
  }
}

// A tray's assignment narrows no document's choice of type.
TEST_F(PagesPaperUI, WithAssignmentsEveryTypeIsStillOffered) {
  Open(2000, &AddPaperPageRows);
  const Items all = Control(2018).items;
  ASSERT_GT(all.size(), 2u);
  // The page goes first, so that the second Open builds its lists with the assignments already in
  // the table.
  DestroyWindow(page);
  page = nullptr;
  auto* table = static_cast<GFormToTrayDatabase*>(sheet.session->GetSettingsAccessor().FindFeature(510, 1012));
  ASSERT_NE(table, nullptr);
  table->SetAssignment(1, kLetter, 11128);
  table->SetAssignment(6, kA4, 11144 + 1);
  Open(2000, &AddPaperPageRows);
  EXPECT_EQ(Control(2018).items, all);
  EXPECT_EQ(Control(2018).selectedText, u"Plain Paper");
  // A4 is the size assigned to tray 6 with another type, so this choice would show any narrowing
  // by size.
  Select(2015, u"A4");
  EXPECT_EQ(Control(2018).items, all);
  EXPECT_EQ(Control(2018).selectedText, u"Plain Paper");
}

// ------------------------------------------------------------ Custom Paper Size

TEST_F(PagesPaperUI, SaveANewCustomSizeAndChooseIt) {
  Open(2000, &AddPaperPageRows);
  script::Type(2050, u"Label");
  script::Type(11411, u"5");
  script::Type(11421, u"7.25");
  script::Call([](HWND dialog) { EXPECT_EQ(GetDlgItem(dialog, 11430) != nullptr, true); });
  // 2051 is one button whose action follows the name: it saves a new name, deletes a stored one,
  // and renames when the name of the current size was edited.
  script::Click(2051);
  script::Click(IDCLOSE);
  // Opens the dialog and runs the steps queued above; the lines below see its result after it has
  // closed.
  Click(2016);
  EXPECT_TRUE(script::Failures().empty());
  GCustomMediaSize* stored = Stored("label");
  ASSERT_NE(stored, nullptr);
  // Sizes are kept in hundredths of an inch: 5 becomes 500 and 7.25 becomes 725.
  EXPECT_EQ(stored->GetSizeIn(0), (GSizePair{500, 725}));
  EXPECT_EQ(sheet.Value(260), stored->GetId());  // Close while the action is Delete
}

// OK keeps the size the dialog shows, as a print dialog does: once it
// left the job on the paper it had while the dialog showed another size.
TEST_F(PagesPaperUI, OkWithoutSaveChoosesTheSizeShown) {
  Open(2000, &AddPaperPageRows);
  script::Type(2050, u"Card 5x7");
  script::Type(11411, u"5");
  script::Type(11421, u"7");
  script::Click(IDOK);
  Click(2016);
  for (const std::string& f : script::Failures()) ADD_FAILURE() << f;
  GCustomMediaSize* stored = Stored("card 5x7");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->GetSizeIn(0), (GSizePair{500, 700}));
  // OK did both jobs: it stored the size and made it the job's paper, with no click on 2051.
  EXPECT_EQ(sheet.Value(260), stored->GetId());
}

TEST_F(PagesPaperUI, SaveRefusesStandardNamesAndAsksBeforeReplacing) {
  Open(2000, &AddPaperPageRows);
  // Matches the standard paper "Letter" in spite of the case. The refusal puts "Untitled" in the
  // name box, so the next step types a name again.
  script::Type(2050, u"letter");
  script::Click(2051);
  script::Call([](HWND dialog) {
    WCHAR text[32] = {};
    GetDlgItemTextW(dialog, 2050, text, 32);
    EXPECT_EQ(std::u16string(text), u"Untitled");
  });
  script::Type(2050, u"Photo 4x6");
  // Typed once: the width outlasts the answer No, and the Yes that follows stores it as 450.
  script::Type(11411, u"4.5");
  script::Click(2051);
  script::AnswerMessageBox(IDNO);
  script::Type(2050, u"Photo 4x6");
  script::Click(2051);
  script::AnswerMessageBox(IDYES);
  script::Click(IDCLOSE);
  Click(2016);
  for (const std::string& f : script::Failures()) ADD_FAILURE() << f;
  const auto boxes = script::RecordsOf("MessageBoxW");
  // Three boxes but two scripted answers: the refusal of the standard name is recorded without
  // one.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, u"Custom Paper Problem");
  EXPECT_NE(boxes[0].text.find(u"standard paper name"), std::u16string::npos);
  EXPECT_EQ(boxes[1].detail, UINT_PTR{IDNO});
  EXPECT_NE(boxes[1].text.find(u"replace the existing item"), std::u16string::npos);
  EXPECT_EQ(boxes[2].detail, UINT_PTR{IDYES});
  EXPECT_EQ(Stored("letter"), nullptr);
  GCustomMediaSize* photo = Stored("Photo 4x6");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->GetSizeIn(0).width, 450u);
}

TEST_F(PagesPaperUI, RenameAndDeleteTheCurrentCustomPaper) {
  // The id of the stored "Photo 4x6", so the dialog opens on that size and the button offers
  // Delete.
  sheet.Set(260, 0x4001);
  Open(2000, &AddPaperPageRows);
  script::Call([](HWND dialog) {
    WCHAR text[32] = {};
    GetDlgItemTextW(dialog, 2051, text, 32);
    EXPECT_EQ(std::u16string(text), u"Delete");
  });
  script::Type(2050, u"Postcard");
  script::Call([](HWND dialog) {
    WCHAR text[32] = {};
    GetDlgItemTextW(dialog, 2051, text, 32);
    EXPECT_EQ(std::u16string(text), u"Rename");
  });
  // Renames. The name shown is then a stored one again, so the next click on the same button
  // deletes.
  script::Click(2051);
  script::Click(2051);  // Delete, confirmed
  script::AnswerMessageBox(IDOK);
  script::Click(IDCLOSE);
  Click(2016);
  for (const std::string& f : script::Failures()) ADD_FAILURE() << f;
  const auto boxes = script::RecordsOf("MessageBoxW");
  // Only the deletion asks; the rename went through without a box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Warning");
  EXPECT_EQ(boxes[0].number, UINT_PTR{MB_OKCANCEL | MB_ICONEXCLAMATION});
  EXPECT_EQ(Stored("Photo 4x6"), nullptr);
  EXPECT_EQ(Stored("Postcard"), nullptr);
  EXPECT_EQ(sheet.Value(260), kLetter);  // the printer defaults' paper
}

TEST_F(PagesPaperUI, SpinAndUnitsInTheDialog) {
  Open(2000, &AddPaperPageRows);
  script::Type(11421, u"8.55");
  // One step up takes 8.55 to 8.60.
  script::Spin(11422, 1);
  script::Call([](HWND dialog) {
    WCHAR text[32] = {};
    GetDlgItemTextW(dialog, 11421, text, 32);
    EXPECT_EQ(std::u16string(text), u"8.60");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 11430)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 11432)));
  });
  script::Type(11411, u"9");
  // The typed 9 is over the limit, so the spin ends at 8.5 inches. That is 215.9 mm, which the
  // dialog shows as 216 once the units change.
  script::Spin(11412, 1);  // never past the largest width, 8.5
  script::Click(2052);
  script::Call([](HWND dialog) {
    WCHAR text[32] = {};
    GetDlgItemTextW(dialog, 11411, text, 32);
    EXPECT_EQ(std::u16string(text), u"216");
    // The button names the unit it would switch to, so in millimetres it offers inches.
    GetDlgItemTextW(dialog, 2052, text, 32);
    EXPECT_EQ(std::u16string(text), u"&Use Inches");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 11432)));
  });
  // Not a usable height, so the 8.60 inches from the spin stay in force.
  script::Type(11421, u"-3");
  script::Click(IDCLOSE);
  Click(2016);
  EXPECT_TRUE(script::Failures().empty());
  EXPECT_EQ(sheet.Value(285), 2);
  GCustomPaperSizeFeature custom(sheet.session.get());
  // The working size did not go through the rounded figures: 8.60 inches are 218.44 mm, and a
  // whole 218 read back would give 858, not 860.
  EXPECT_EQ(custom.GetWorkingSize().GetSizeIn(0), (GSizePair{850, 860}));
}

TEST_F(PagesPaperUI, TheCustomButtonIsLockedByTheRules) {
  Open(2000, &AddPaperPageRows);
  EXPECT_TRUE(Control(2016).enabled);
  sheet.SetUI(GCustomPaperButtonWrapper::kLockKey, 1);
  // The lock is a UI state value set from outside the page; the button takes it up at the refresh.
  dialog->RefreshAll(1);
  EXPECT_FALSE(Control(2016).enabled);
}

// ------------------------------------------------------------ Details

TEST_F(PagesPaperUI, RenderingModeAndTextAsBlack) {
  sheet.Set(255, 7);
  Open(9000, &AddPrintQualityDetailsRows);
  EXPECT_EQ(Control(9024).checked, BST_CHECKED);
  Check(9022, true);
  EXPECT_EQ(sheet.Value(255), 1);
  Check(6044, true);
  EXPECT_EQ(sheet.Value(585), 1);
  DestroyWindow(page);
  // RemoveByKey hands the object over, so it is dropped here. This happens between two pages, so
  // that none is open while the feature goes.
  GUISession::ObjectDropper()(sheet.configuration->RemoveByKey(566));
  Open(9000, &AddPrintQualityDetailsRows);
  // Without 566 the five mode buttons disappear, but text as black does not depend on it.
  for (int id : {9020, 9021, 9022, 9023, 9024}) EXPECT_FALSE(Control(id).visible) << id;
  EXPECT_TRUE(Control(6044).visible);
}

// ------------------------------------------------------------ NT Forms

GFormToTrayDatabase* Table(PaperSheet& sheet) {
  // The cast is unchecked: it rests on the pair 510, 1012 naming the form-to-tray table.
  return static_cast<GFormToTrayDatabase*>(sheet.session->GetSettingsAccessor().FindFeature(510, 1012));
}

TEST_F(PagesPaperUI, FormsPageListsPerTray) {
  Open(12000, &AddFormToTrayRows);
  EXPECT_EQ(Control(12003).items, (Items{u"Auto Select", u"Tray 1", u"Tray 2"}));
  EXPECT_EQ(Control(12003).selectedText, u"Tray 2");
  // Trays 1 and 6 take only some sizes; tray 6 takes every type.
  EXPECT_EQ(Control(12006).items, (Items{u"Unspecified", u"Letter", u"A4"}));
  // "Unspecified", then nine types, then six cards: 16 entries.
  EXPECT_EQ(Control(12008).items.size(), 1u + 9u + 6u);
  Select(12003, u"Auto Select");
  EXPECT_EQ(Control(12006).items, (Items{u"Unspecified", u"Letter", u"A4", u"11x17", u"Photo 4x6"}));
  Select(12003, u"Tray 1");
  EXPECT_EQ(sheet.Value(511), 1);
  EXPECT_EQ(Control(12006).items, (Items{u"Unspecified", u"Letter", u"A4"}));
  EXPECT_EQ(Control(12008).items,
            (Items{u"Unspecified", u"Plain Paper", u"Card A", u"Card B", u"Card C", u"Card D", u"Card E", u"Card F"}));
  // A size while the type is unspecified brings Plain Paper with it.
  Select(12006, u"A4");
  EXPECT_EQ(Control(12008).selectedText, u"Plain Paper");
  EXPECT_EQ(Table(sheet)->GetFormForTray(1), kA4);
  EXPECT_EQ(Table(sheet)->GetMediaTypeForTray(1), 11101);
  // Size and type are set or cleared together: clearing the type also clears the size, and
  // choosing a type below brings a size back.
  Select(12008, u"Unspecified");
  EXPECT_EQ(Control(12006).selectedText, u"Unspecified");
  EXPECT_EQ(Table(sheet)->GetFormForTray(1), 0);
  Select(12008, u"Card C");
  EXPECT_EQ(Control(12006).selectedText, u"Letter");  // the default paper size
  EXPECT_EQ(Table(sheet)->GetMediaTypeForTray(1), 11146);
  // The reset button empties the table and brings the lists along.
  Click(12009);
  EXPECT_FALSE(Table(sheet)->HasNonDefaultAssignments());
  EXPECT_EQ(Control(12006).selectedText, u"Unspecified");
}

TEST_F(PagesPaperUI, AStaleTrayGivesWayToTray6AndNothingMovesWithoutPermission) {
  sheet.Set(511, 7);  // installed once, not now
  Open(12000, &AddFormToTrayRows);
  EXPECT_EQ(sheet.Value(511), 6);
  EXPECT_EQ(Control(12003).selectedText, u"Tray 2");
  // From here the page may not change anything.
  sheet.site.access = 1;
  // Sent straight to the page, so the handler runs whatever state the control is in.
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(12009, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, 12009)));
  // Written to the table directly, past the page, so that the reset sent next has something to
  // lose.
  Table(sheet)->SetAssignment(6, kA4, 11101);
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(12009, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, 12009)));
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(12006, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page, 12006)));
  EXPECT_EQ(Table(sheet)->GetFormForTray(6), kA4);
  EXPECT_EQ(Table(sheet)->GetMediaTypeForTray(6), 11101);
}

}  // namespace paperui_test
}  // namespace
