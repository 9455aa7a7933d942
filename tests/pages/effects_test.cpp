// The Effects page and Watermark Details through the window system: the
// scale field and bar, "Print Document On:", the page's watermark list,
// and the dialog's list, message, font attributes, size and angle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/valattr.h"
#include "effectsfixture.h"
#include "pages/effects.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "platform/ui/uiscript.h"
#include "services/svctree.h"

namespace {
namespace effects_test {

using namespace zktest;
namespace script = zkui::script;

using Items = std::vector<std::u16string>;

// Each test first puts its values into the sheet, then calls OpenPage, so that the page starts
// from them. Two kinds of script calls are used: the "Now" ones act on the open page at once,
// while script::Click, Type, Select, Key, Spin and Call are queued until Watermark Details runs
// inside RunDetails. A test therefore queues its dialog steps first and checks the sheet
// afterwards.
class PagesEffectsUI : public ::testing::Test {
 protected:
  void SetUp() override { script::Reset(); }
  // Needs the sheet's settings to be in place already. A failed assertion here returns from this
  // helper but not from the test that called it.
  void OpenPage() {
    dialog = std::make_unique<GDialog>(sheet.session.get(), 6000, 500);
    AddEffectsPageRows(*dialog, sheet.session.get());
    page = CreatePage(*dialog, 6000);
    ASSERT_NE(page, nullptr);
  }
  // The window goes first, while the GDialog that serves it still exists. The final reset keeps
  // queued steps and records out of the next test.
  void TearDown() override {
    if (page) DestroyWindow(page);
    dialog.reset();
    script::Reset();
  }
  script::ControlInfo Control(int id, HWND root = nullptr) {
    for (const script::ControlInfo& info : script::ListControls(root ? root : page)) {
      if (info.id == id) return info;
    }
    ADD_FAILURE() << "no control " << id;
    return {};
  }
  // ASSERT_TRUE needs a function returning void, so the helpers pass their result through here. It
  // records a fatal failure with the script's error text, yet the calling test runs on.
  void Do(bool ok, const std::string& error) { ASSERT_TRUE(ok) << error; }
  void Select(int id, const std::u16string& item) {
    std::string error;
    Do(script::SelectNow(page, id, item, &error), error);
  }
  void Type(int id, const std::u16string& text) {
    std::string error;
    Do(script::TypeNow(page, id, text, &error), error);
  }
  void Scroll(int id, WORD code, int position = 0) {
    std::string error;
    Do(script::ScrollNow(page, id, code, position, &error), error);
  }
  void Check(int id, bool on) {
    std::string error;
    Do(script::CheckNow(page, id, on, &error), error);
  }
  // Runs what is queued inside Watermark Details, opened by "Edit...".
  void RunDetails() {
    std::string error;
    Do(script::ClickNow(page, 6013, &error), error);
    EXPECT_TRUE(script::Failures().empty()) << script::Failures().front();
  }
  // The defaults in a face the window system has ("Arial" it lacks: the
  // font list would store its first face, changing the watermark).
  void AddDefaults() {
    GWatermarkFeature feature(sheet.session.get());
    feature.AddDefaults();
    const GStringAttribute face("DejaVu Sans", 386);
    zksvc::ForEachChild(sheet.session->GetWatermarkPool(), [&](MPersistentObject* member) {
      member->ReplaceByKey(386, &face);
      return true;
    });
  }

  // Declared first and so destroyed last: the dialog and the page use its session.
  EffectsSheet sheet;
  std::unique_ptr<GDialog> dialog;
  HWND page = nullptr;
};

// The cases run on one page, and each starts from the value the one before left. Text that is no
// number keeps the stored scale, so "abc" leaves 50. Numbers outside 25 to 400 move to the nearer
// end: -5 gives 25 and 1000 gives 400. Blanks around a number are dropped, and one too long for
// the integer counts as no number, which leaves 120.
TEST_F(PagesEffectsUI, TheScaleFieldTakesNumbersInRangeAndIgnoresText) {
  OpenPage();
  EXPECT_EQ(Control(6021).text, u"100");
  struct Case {
    std::u16string typed;
    int16_t stored;
  } cases[] = {{u"50", 50}, {u"abc", 50}, {u"-5", 25}, {u"1000", 400}, {u" 120 ", 120}, {u"99999999999", 120}};
  for (const Case& c : cases) {
    Type(6021, c.typed);
    EXPECT_EQ(sheet.Value(269), c.stored) << std::string(c.typed.begin(), c.typed.end());
  }
}

TEST_F(PagesEffectsUI, LeavingThePageStoresOnlyATypedScale) {
  // The model may hold a scale outside the range (0: not scaled), which
  // the job prints at normal size and the field shows so.
  sheet.Set(269, 0);
  OpenPage();
  EXPECT_EQ(Control(6021).text, u"100");
  // The code -201 is PSN_KILLACTIVE, which a property sheet sends before it leaves a page. With
  // nothing typed, the shown 100 must not overwrite the stored 0.
  NMHDR leave{nullptr, 0, -201};
  dialog->DialogProc(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&leave));
  EXPECT_EQ(sheet.Value(269), 0);
  // Setting the text directly does not move the focus, so the leave notification has to commit it:
  // 10 is below the range and becomes 25.
  SetDlgItemTextW(page, 6021, u"10");
  dialog->DialogProc(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&leave));
  EXPECT_EQ(sheet.Value(269), 25);
}

// The steps build on each other from 100: a line is 1 and a page is 10, so 101, 91, 90. Near the
// top the value snaps: the thumb at 395 stores 400, and so does a page right from 385, which would
// reach 395. A page left from there gives 390, which stays. A thumb at 10 is raised to the minimum
// of 25.
TEST_F(PagesEffectsUI, TheScrollBarStepsPagesAndSnapsToTheMaximum) {
  OpenPage();
  struct Case {
    WORD code;
    int position;
    int16_t stored;
  } cases[] = {{SB_LINERIGHT, 0, 101}, {SB_PAGELEFT, 0, 91},       {SB_LINELEFT, 0, 90},
               {SB_THUMBPOSITION, 395, 400}, {SB_THUMBTRACK, 300, 300}, {SB_PAGERIGHT, 0, 310},
               {SB_THUMBTRACK, 385, 385},    {SB_PAGERIGHT, 0, 400},    {SB_PAGELEFT, 0, 390},
               {SB_THUMBPOSITION, 10, 25}};
  for (const Case& c : cases) {
    Scroll(6023, c.code, c.position);
    EXPECT_EQ(sheet.Value(269), c.stored) << c.code << " " << c.position;
  }
  EXPECT_EQ(Control(6021).text, u"25");
  EXPECT_EQ(Control(6023).selection, 25);
}

// Key 270 holds the "Print Document On:" box, 272 the target paper and 271 Scale to Fit. Ticking
// the box replaces the Half Letter stored beforehand with the document's own paper.
TEST_F(PagesEffectsUI, PrintingOnHalfTheSizeWithScaleToFitShowsFifty) {
  sheet.Set(272, kHalfLetter);
  sheet.Set(271, 1);
  OpenPage();
  // Off, the list shows the document's paper, which the box then takes.
  EXPECT_FALSE(Control(6033).enabled);
  Check(6024, true);
  EXPECT_EQ(sheet.Value(270), 1);
  EXPECT_EQ(sheet.Value(272), kLetter);
  EXPECT_EQ(Control(6021).text, u"100");
  Select(6033, u"Half Letter");
  EXPECT_EQ(sheet.Value(272), kHalfLetter);
  EXPECT_TRUE(Control(6034).enabled);
  // The field shows the effective scale: Half Letter is half of Letter each way, hence 50. This is
  // display only, and the stored scale in 269 stays at 100.
  EXPECT_EQ(Control(6021).text, u"50");
  EXPECT_EQ(sheet.Value(269), 100);
  // Without Scale to Fit the page prints at its own size.
  Check(6034, false);
  EXPECT_EQ(sheet.Value(271), 0);
  EXPECT_EQ(Control(6021).text, u"100");
  // Off: the list shows the document's paper and the list is disabled.
  Check(6024, false);
  EXPECT_EQ(Control(6033).selectedText, u"Letter");
  EXPECT_FALSE(Control(6033).enabled);
  EXPECT_FALSE(Control(6034).enabled);
}

// The page sorts the names, with " (none)" at the top. Mode 382 is 1 with box 6012 ticked, 0 with
// a watermark chosen and the box clear, and 2 with none chosen, when the name in 383 is empty and
// the box is disabled. Leaving " (none)" for Draft starts at 0, not at the earlier 1.
TEST_F(PagesEffectsUI, ThePageListShowsNoneThenTheSortedNames) {
  AddDefaults();
  sheet.SetText(383, "SAMPLE");
  sheet.Set(382, 1);
  OpenPage();
  EXPECT_EQ(Control(6011).items, (Items{u" (none)", u"Confidential", u"Draft", u"SAMPLE"}));
  EXPECT_EQ(Control(6011).selectedText, u"SAMPLE");
  EXPECT_EQ(Control(6012).checked, BST_CHECKED);
  Select(6011, u" (none)");
  EXPECT_EQ(sheet.Text(383), "");
  EXPECT_EQ(sheet.Value(382), 2);
  EXPECT_EQ(Control(6012).checked, BST_UNCHECKED);
  EXPECT_FALSE(Control(6012).enabled);
  Select(6011, u"Draft");
  EXPECT_EQ(sheet.Value(382), 0);
  EXPECT_TRUE(Control(6012).enabled);
  Check(6012, true);
  EXPECT_EQ(sheet.Value(382), 1);
}

// Opening the dialog on an empty list fills in the defaults, and they outlast Cancel, as the
// page's list shows afterwards. The dialog lists them in stored order, SAMPLE before Draft,
// whereas the page sorts them.
TEST_F(PagesEffectsUI, EditOnAnEmptyListListsTheDefaults) {
  OpenPage();
  Items listed;
  script::Call([&](HWND details) { listed = Control(5002, details).items; });
  script::Click(IDCANCEL);
  RunDetails();
  EXPECT_EQ(listed, (Items{u" (none)", u"Confidential", u"SAMPLE", u"Draft"}));
  EXPECT_EQ(Control(6011).items, (Items{u" (none)", u"Confidential", u"Draft", u"SAMPLE"}));
}

// Names in the list are kept distinct by a number, while the message stays as typed: a second
// "Draft" is named "Draft #2" and a third "Draft #3", both with the message "Draft". Each new one
// goes to the end and becomes the selection.
TEST_F(PagesEffectsUI, NewWatermarksTypedAsDraftAreNumbered) {
  AddDefaults();
  OpenPage();
  for (const char* expected : {"Draft #2", "Draft #3"}) {
    Items listed;
    script::Click(5003);
    script::Call([&](HWND details) { EXPECT_EQ(Control(5006, details).text, u"Untitled"); });
    script::Type(5006, u"Draft");
    script::Call([&](HWND details) { listed = Control(5002, details).items; });
    script::Click(IDOK);
    RunDetails();
    EXPECT_EQ(listed.back(), RWWString::FromMultibyte(expected).Data());
    EXPECT_EQ(sheet.Text(383), expected);
    EXPECT_EQ(sheet.MemberText(expected, 385), "Draft");
  }
  // Four defaults, counting the " (none)" member with its empty name, and the two added here.
  EXPECT_EQ(sheet.Names().size(), 6u);
  EXPECT_EQ(Control(6011).selectedText, u"Draft #3");
}

// OK puts the changed watermark in place of the old one, so the count stays at four. The selected
// name and the mode must survive the replacement.
TEST_F(PagesEffectsUI, AShadingChangeReplacesTheMemberOnOk) {
  AddDefaults();
  sheet.SetText(383, "Draft");
  sheet.Set(382, 1);
  OpenPage();
  script::Select(5014, u"Dark");
  script::Click(IDOK);
  RunDetails();
  EXPECT_EQ(sheet.MemberValue("Draft", 403), 64);
  EXPECT_EQ(sheet.Names().back(), "Draft");
  EXPECT_EQ(sheet.Names().size(), 4u);
  EXPECT_EQ(sheet.Text(383), "Draft");
  EXPECT_EQ(sheet.Value(382), 1);
}

// A new watermark is dropped by Cancel, but a deletion takes effect once its message box is
// answered and Cancel does not bring the watermark back. Since the deleted one was selected, the
// selected name becomes empty.
TEST_F(PagesEffectsUI, CancelKeepsTheListAfterNewAndTheDeletionAfterDelete) {
  AddDefaults();
  sheet.SetText(383, "SAMPLE");
  OpenPage();
  script::Click(5003);
  script::Type(5006, u"Secret");
  script::Click(IDCANCEL);
  RunDetails();
  EXPECT_EQ(sheet.Names(), (std::vector<std::string>{"", "Confidential", "SAMPLE", "Draft"}));
  EXPECT_EQ(sheet.Text(383), "SAMPLE");

  script::Click(5004);
  // The answer is queued after the click that raises the box and before the step that closes the
  // dialog.
  script::AnswerMessageBox(IDOK);
  script::Click(IDCANCEL);
  RunDetails();
  EXPECT_EQ(sheet.Names(), (std::vector<std::string>{"", "Confidential", "Draft"}));
  EXPECT_EQ(sheet.Text(383), "");
}

// That text belongs to the entry for no watermark, so a watermark may not carry it as a message.
// One message box answers the refusal, and OK then stores the shortened text as both name and
// message.
TEST_F(PagesEffectsUI, TheNoneMessageIsRefused) {
  AddDefaults();
  sheet.SetText(383, "SAMPLE");
  OpenPage();
  std::u16string message;
  script::Type(5006, u" (none)");
  script::AnswerMessageBox(IDOK);
  script::Call([&](HWND details) { message = Control(5006, details).text; });
  script::Click(IDOK);
  RunDetails();
  // Typed a letter at a time: the last letter is refused and the message
  // keeps what came before it.
  EXPECT_EQ(message, u" (none");
  EXPECT_EQ(script::RecordsOf("MessageBoxW").size(), 1u);
  EXPECT_EQ(sheet.MemberText(" (none", 385), " (none");
  EXPECT_EQ(sheet.Member(" (none)"), nullptr);
}

// The diagonal angle comes from the page: Letter is 8.5 by 11, and the arctangent of 11 / 8.5 is
// about 52.3 degrees, shown as 52 in a disabled field. Button 5021 stores mode 4 with a typed
// angle, where 400 is cut to 360. Button 5009 stores mode 0 and angle 0.
TEST_F(PagesEffectsUI, TheAngleFollowsItsButtonsAndTheDiagonalOfThePage) {
  AddDefaults();
  sheet.SetText(383, "SAMPLE");
  OpenPage();
  std::u16string diagonal;
  bool editEnabled = true;
  script::Call([&](HWND details) {
    diagonal = Control(5022, details).text;
    editEnabled = Control(5022, details).enabled;
  });
  script::Click(5009);
  script::Click(5021);
  script::Type(5022, u"400");
  script::Click(IDOK);
  RunDetails();
  EXPECT_EQ(diagonal, u"52");
  EXPECT_FALSE(editEnabled);
  EXPECT_EQ(sheet.MemberValue("SAMPLE", 393), 4);
  EXPECT_EQ(sheet.MemberValue("SAMPLE", 394), 360);

  script::Click(5009);
  script::Click(IDOK);
  RunDetails();
  EXPECT_EQ(sheet.MemberValue("SAMPLE", 393), 0);
  EXPECT_EQ(sheet.MemberValue("SAMPLE", 394), 0);
}

// The field is read between the steps. Starting at 140, "abc" changes nothing and "2" is raised to
// the minimum of 6. "301" is above the limit of 300 and leaves 6 rather than becoming 300. The
// up-down then adds one, and OK stores the 7.
TEST_F(PagesEffectsUI, TheSizeTakesNumbersWithinTheFontRange) {
  AddDefaults();
  sheet.SetText(383, "SAMPLE");
  OpenPage();
  std::vector<std::u16string> shown;
  const auto look = [&] { script::Call([&](HWND details) { shown.push_back(Control(5016, details).text); }); };
  look();
  script::Type(5016, u"abc");
  look();
  script::Type(5016, u"2");
  look();
  script::Type(5016, u"301");
  look();
  script::Spin(5017, 1);
  look();
  script::Click(IDOK);
  RunDetails();
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"140", u"140", u"6", u"6", u"7"}));
  EXPECT_EQ(sheet.MemberValue("SAMPLE", 390), 7);
}

TEST_F(PagesEffectsUI, ColoursAreOfferedOnlyWhenTheModelAllowsThem) {
  AddDefaults();
  OpenPage();
  Items colours;
  script::Call([&](HWND details) { colours = Control(5027, details).items; });
  script::Click(IDCANCEL);
  RunDetails();
  EXPECT_EQ(colours, (Items{u"Gray", u"Red", u"Yellow", u"Green", u"Cyan", u"Blue", u"Magenta"}));
}

// The fixture's sheet is built with colour allowed, so this test makes its own sheet and page and
// does the fixture's resets itself. The page is destroyed before the dialog object goes out of
// scope.
TEST(PagesEffectsGrey, AModelWithoutColourOffersGrayAlone) {
  script::Reset();
  EffectsSheet sheet(false);
  GDialog dialog(sheet.session.get(), 6000, 500);
  AddEffectsPageRows(dialog, sheet.session.get());
  HWND page = CreatePage(dialog, 6000);
  ASSERT_NE(page, nullptr);
  Items colours;
  script::Call([&](HWND details) {
    for (const script::ControlInfo& info : script::ListControls(details)) {
      if (info.id == 5027) colours = info.items;
    }
  });
  script::Click(IDCANCEL);
  std::string error;
  ASSERT_TRUE(script::ClickNow(page, 6013, &error)) << error;
  EXPECT_EQ(colours, Items{u"Gray"});
  DestroyWindow(page);
  script::Reset();
}

// The dialog's order is " (none)", Confidential, SAMPLE, Draft. From SAMPLE, Down reaches Draft
// and the next Down wraps to " (none)"; Up wraps back to Draft and then reaches SAMPLE.
TEST_F(PagesEffectsUI, ArrowsInTheListMoveTheSelectionRound) {
  AddDefaults();
  sheet.SetText(383, "SAMPLE");
  OpenPage();
  std::vector<std::u16string> messages;
  const auto look = [&] { script::Call([&](HWND details) { messages.push_back(Control(5006, details).text); }); };
  for (WPARAM key : {VK_DOWN, VK_DOWN, VK_UP, VK_UP}) {
    script::Key(5002, key);
    look();
  }
  script::Click(IDCANCEL);
  RunDetails();
  EXPECT_EQ(messages, (std::vector<std::u16string>{u"Draft", u" (none)", u"Draft", u"SAMPLE"}));
  // Cancel selects the watermark selected before.
  EXPECT_EQ(sheet.Text(383), "SAMPLE");
}

// With 31 members in the list New is disabled, and the reason goes into the UI state: 0x4000005E
// is switched on and 0x4000005F holds the number 11081 of the hint.
TEST_F(PagesEffectsUI, AFullListDisablesNewAndShowsTheHint) {
  for (int i = 0; i < 31; ++i) {
    sheet.session->GetWatermarkPool()->Add(Watermark(("W" + std::to_string(i)).c_str(), "m"));
  }
  OpenPage();
  bool newEnabled = true, messageEnabled = false;
  script::Call([&](HWND details) {
    newEnabled = Control(5003, details).enabled;
    messageEnabled = Control(5006, details).enabled;
  });
  script::Click(IDCANCEL);
  RunDetails();
  EXPECT_FALSE(newEnabled);
  EXPECT_FALSE(messageEnabled);  // nothing selected
  EXPECT_EQ(sheet.UIValue(0x4000005E), 1);
  EXPECT_EQ(sheet.UIValue(0x4000005F), 11081);
}

}  // namespace effects_test
}  // namespace
