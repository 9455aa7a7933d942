// The dialog classes over real dialogs: each user action inside one change
// nesting with the rules run after it, help ids reaching WinHelpA, messages
// outside the window's life, and modal dialogs that undo on Cancel.
#include <gtest/gtest.h>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "pages/gdialog.h"
#include "pages/rule.h"
#include "pages/uiutil.h"
#include "pagesfixture.h"
#include "platform/ui/uiscript.h"
#include "services/uiext.h"

namespace {
namespace gdialog_test {

using zktest::TestDialogs;
using zktest::ToySheet;

// Ids made up for these tests. kOther gets no wrapper below, so a command from it is one that
// nobody handles.
constexpr WORD kDialog = 600;
constexpr WORD kCheck = 101, kNoHelp = 102, kOther = 103;
// Neither key is named in the settings themselves. The follower starts at 1 in the toy settings,
// so a rule run shows as 40 or 41 there.
constexpr uint32_t kTwoSided = 253, kFollower = 270;

// A check box over a setting; notes the nesting each message met.
class CheckWrapper : public GControlWrapper {
 public:
  // The feature goes both to the base and to a member of its own, and the destructor deletes it.
  // Each wrapper therefore needs a feature that nobody else deletes.
  CheckWrapper(const GControlHelpPair* table, GKeyedFeature* feature, WORD control)
      : GControlWrapper(table, feature), feature_(feature), control_(control) {}
  ~CheckWrapper() override { delete feature_; }
  // Records before it filters, so a command meant for another control still shows up in the list.
  // This lets the tests tell "not dispatched here" from "dispatched and refused".
  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    messages.push_back(message);
    // Read before the base class handles the message: it is the depth the dispatching dialog had
    // set up, 1 inside a single change.
    nestings.push_back(feature_->GetSession()->GetNesting());
    // The filter holds for WM_COMMAND alone; help, context menu and other messages go on to the
    // base whatever control they name.
    if (message == WM_COMMAND && LOWORD(wparam) != control_) return 0;
    return GControlWrapper::OnMessage(message, wparam, lparam);
  }
  // A non-zero force repaints the check mark even if the feature reports no change. The state is
  // refreshed on both paths, since it can change while the value stays the same.
  void Update(int32_t force) override {
    if (force || feature_->WasChanged()) CheckDlgButton(window_, control_, feature_->GetValue() != 0 ? 1 : 0);
    RefreshState();
  }
  // An automatic check box has already toggled itself when its click command arrives, so the box
  // is read here and not inverted.
  void OnCommand() override { feature_->SetValue(IsDlgButtonChecked(window_, control_) != 0 ? 1 : 0); }
  void RefreshState() override { ApplyState(feature_->GetState()); }
  std::vector<UINT> messages;
  std::vector<uint16_t> nestings;

 private:
  GKeyedFeature* feature_;
  WORD control_;
};

// Two-sided printing drags key 270 along with it.
class FollowRule : public GConflictRule {
 public:
  using GConflictRule::GConflictRule;
  // Counts and notes each run before looking at the keys, so the tests also see runs in which key
  // 253 did not change.
  void Evaluate(const GKeyList& changed, int32_t force) override {
    ++evaluations;
    forces.push_back(force);
    if (Contains(changed, kTwoSided)) {
      int16_t value = 0;
      session_->GetSettingsAccessor().GetValue(kTwoSided, value);
      // With 253 at 1 the follower becomes 41, with 0 it becomes 40. Neither equals the starting
      // 1, so an undo that merely ran the rule again would leave 40 and be noticed.
      session_->GetSettingsAccessor().SetValue(kFollower, static_cast<int16_t>(value + 40));
    }
  }
  int evaluations = 0;
  std::vector<int32_t> forces;
};

// Pairs of control id and help topic, ended by a pair of zeros as WinHelp expects. The table's
// address is what the help test finds in the recorded calls.
constexpr GControlHelpPair kCheckTable[] = {{kCheck, 7001}, {0, 0}};
// The topic with all bits set stands for a control without help.
constexpr GControlHelpPair kNoHelpTable[] = {{kNoHelp, 0xFFFFFFFFu}, {0, 0}};

// The first two are automatic check boxes, which keep their own tick; the rest are plain buttons.
// The order has no meaning for the tests, which find controls by id.
std::vector<zkui::DialogItemTemplate> Items() {
  return {TestDialogs::Item(u"BUTTON", u"Two-sided", kCheck, BS_AUTOCHECKBOX),
          TestDialogs::Item(u"BUTTON", u"Plain", kNoHelp, BS_AUTOCHECKBOX),
          TestDialogs::Item(u"BUTTON", u"Other", kOther), TestDialogs::Item(u"BUTTON", u"OK", IDOK),
          TestDialogs::Item(u"BUTTON", u"Cancel", IDCANCEL),
          TestDialogs::Item(u"BUTTON", u"Help", IDHELP)};
}

// The dialog object travels as the last argument of CreateDialogParamW and arrives as lparam of
// WM_INITDIALOG.
INT_PTR ModelessProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallBoundDialog<GDialog>(window, message, lparam, [&](GDialog& dialog) {
    // The window is set before DialogProc sees the same message, so that the start-up work done
    // there already has a window to act on.
    if (message == WM_INITDIALOG) dialog.SetWindow(window);
    return dialog.DialogProc(message, wparam, lparam);
  });
}

// Builds the two wrappers and adds them to a dialog. It keeps plain pointers for the tests to look
// at and deletes neither, so it must not be used after the wrappers are gone.
struct Wrapped {
  explicit Wrapped(GDialog& dialog, GUISession* session) {
    check = new CheckWrapper(kCheckTable, new GKeyedFeature(session, kTwoSided), kCheck);
    // Another key than the first wrapper's, so a click on one box does not change the setting
    // behind the other.
    plain = new CheckWrapper(kNoHelpTable, new GKeyedFeature(session, 265), kNoHelp);
    dialog.AddWrapper(check);
    dialog.AddWrapper(plain);
  }
  CheckWrapper* check;
  CheckWrapper* plain;
};

class PagesDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The template has to be registered before CreateDialogParamW looks it up by its id.
    dialogs.Add(kDialog, u"Modeless", Items());
    // Added before the window exists, so rule runs during the dialog's start-up are counted too.
    // Tests therefore compare with an earlier count or clear the list first.
    rule = new FollowRule(sheet.session.get());
    sheet.session->AddRule(rule);
    window = CreateDialogParamW(TestDialogs::kModule, MAKEINTRESOURCEW(kDialog), nullptr, &ModelessProc,
                                reinterpret_cast<LPARAM>(&dialog));
    ASSERT_NE(window, nullptr);
  }
  // The window goes before the dialog object it is bound to.
  void TearDown() override { DestroyWindow(window); }
  HWND Item(int id) { return GetDlgItem(window, id); }

  // The order of these members matters: the dialog takes the session from the sheet, and the
  // wrappers take both. Destruction runs the other way round, so the sheet outlives the dialog.
  TestDialogs dialogs;
  ToySheet sheet;
  FollowRule* rule = nullptr;
  // The 44 is the help context; the help test finds it in the call made for the Help button.
  GDialog dialog{sheet.session.get(), kDialog, 44};
  Wrapped wrapped{dialog, sheet.session.get()};
  HWND window = nullptr;
};

TEST_F(PagesDialog, AnActionIsOneChangeWithTheRulesRunAfterIt) {
  ASSERT_EQ(dialog.GetWindow(), window);
  EXPECT_EQ(wrapped.check->GetWindow(), window);
  // Creating the window may have run the rules already, so the test looks for growth and not for
  // an absolute count.
  const int before = rule->evaluations;
  std::string error;
  ASSERT_TRUE(zkui::script::ClickNow(window, kCheck, &error)) << error;
  EXPECT_EQ(sheet.Value(kTwoSided), 1);
  // The tick makes 253 equal 1, and the rule then writes 1 + 40.
  EXPECT_EQ(sheet.Value(kFollower), 41);
  EXPECT_GT(rule->evaluations, before);
  EXPECT_EQ(sheet.session->GetNesting(), 0);
  // Only the owner of the control saw the command, inside the nesting.
  ASSERT_FALSE(wrapped.check->messages.empty());
  // The last message noted is the command. A depth of 1 means that the dialog opened a single
  // change around it; the 0 above shows that the change was closed again.
  EXPECT_EQ(wrapped.check->nestings.back(), 1);
  EXPECT_TRUE(wrapped.plain->messages.empty());
  // A message for every wrapper: all see it, in one nesting.
  dialog.DispatchToAll(WM_VKEYTOITEM, 0, 0);
  EXPECT_EQ(wrapped.plain->messages.size(), 1u);
  EXPECT_EQ(wrapped.plain->nestings.back(), 1);
  EXPECT_EQ(sheet.session->GetNesting(), 0);
}

TEST_F(PagesDialog, AnUnhandledActionRefreshesOnlyWhenTheSessionAsks) {
  // Written past the dialog, so the setting is 1 while the box on the screen still shows 0. That
  // gap reveals whether a refresh took place.
  sheet.session->GetSettingsAccessor().SetValue(kTwoSided, 1);
  // Drops the runs caused by start-up and by the write above; what follows in the list comes from
  // the dispatches.
  rule->forces.clear();
  dialog.DispatchToControl(kOther, WM_COMMAND, MAKEWPARAM(kOther, 0), 0);
  // With no wrapper for the control and no refresh asked for, the rules are not run and the box
  // stays out of date.
  EXPECT_TRUE(rule->forces.empty());
  EXPECT_EQ(IsDlgButtonChecked(window, kCheck), 0u);
  // The same command now leads to a forced rule run, with 1 as its force argument, and to an
  // update of the wrappers. The request is used up: the flag reads 0 afterwards.
  sheet.session->SetRefreshAll(1);
  dialog.DispatchToControl(kOther, WM_COMMAND, MAKEWPARAM(kOther, 0), 0);
  ASSERT_FALSE(rule->forces.empty());
  EXPECT_EQ(rule->forces.front(), 1);
  EXPECT_EQ(IsDlgButtonChecked(window, kCheck), 1u);
  EXPECT_EQ(sheet.session->GetRefreshAll(), 0);
}

TEST_F(PagesDialog, HelpRequestsReachWinHelpWithTheControlTable) {
  // Calls recorded by earlier tests would upset the count and the positions checked below.
  zkui::script::ClearRecords();
  const std::u16string file = sheet.session->GetHelpFilePath().View().data();
  std::string error;
  ASSERT_TRUE(zkui::script::ClickNow(window, IDHELP, &error)) << error;
  // The 1 is the context type for a control in a window; the id and the handle both name the check
  // box.
  HELPINFO info{sizeof(HELPINFO), 1, kCheck, Item(kCheck), 0, {0, 0}};
  SendMessageW(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
  // Here the control comes as a window handle in wparam, and not in a structure as with WM_HELP.
  SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Item(kCheck)), 0);
  // No topic: nothing for help; the context menu goes to the control's wrapper.
  HELPINFO none{sizeof(HELPINFO), 1, kNoHelp, Item(kNoHelp), 0, {0, 0}};
  SendMessageW(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&none));
  SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Item(kNoHelp)), 0);
  const std::vector<zkui::Record> help = zkui::script::RecordsOf("WinHelpA");
  // Five requests were made and three calls are expected: the Help button, then WM_HELP and the
  // context menu on the first box. The two on the box without a topic add none.
  ASSERT_EQ(help.size(), 3u);
  EXPECT_EQ(help[0].text, file);
  EXPECT_EQ(help[0].number, UINT_PTR{HELP_CONTEXT});
  EXPECT_EQ(help[0].detail, 44u);
  // For help on a control WinHelp gets the address of the id table in its data argument, where the
  // Help button passes a context number.
  const auto table = reinterpret_cast<ULONG_PTR>(wrapped.check->GetControlTable());
  EXPECT_EQ(help[1].number, UINT_PTR{HELP_WM_HELP});
  EXPECT_EQ(help[1].detail, table);
  EXPECT_EQ(help[2].number, UINT_PTR{HELP_CONTEXTMENU});
  EXPECT_EQ(help[2].detail, table);
  ASSERT_FALSE(wrapped.plain->messages.empty());
  EXPECT_EQ(wrapped.plain->messages.back(), UINT{WM_CONTEXTMENU});
}

// The window is created without any dialog object bound to it, which is how a window looks before
// WM_INITDIALOG or after its end. Even a press of OK must then be answered with 0.
TEST(PagesModalDialog, MessagesOutsideTheWindowsLifeAnswerZero) {
  TestDialogs dialogs;
  dialogs.Add(kDialog, u"Modal", Items());
  HWND window = dialogs.Create(kDialog);
  for (UINT message : {UINT{WM_COMMAND}, UINT{WM_DESTROY}, UINT{WM_TIMER}}) {
    EXPECT_EQ(GModalDialog::ModalDlgProc(window, message, IDOK, 0), 0) << message;
  }
}

class PagesModal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module.Loaded());
    // Modal dialogs take their templates from the resource module, so the templates are registered
    // under its handle. That handle is known only after loading, hence the pointer instead of a
    // plain member.
    dialogs = std::make_unique<TestDialogs>(GetResourceModule());
    dialogs->Add(kDialog, u"Modal", Items());
    rule = new FollowRule(sheet.session.get());
    sheet.session->AddRule(rule);
  }
  // The templates go first, while the module they are registered under is still loaded.
  void TearDown() override { dialogs.reset(); }

  zktest::TestResourceModule module;
  std::unique_ptr<TestDialogs> dialogs;
  ToySheet sheet;
  FollowRule* rule = nullptr;
};

// Runs the same click through three endings and compares both the clicked setting and the one the
// rule changed.
TEST_F(PagesModal, CancelInModeOneRestoresEveryChangeRulesIncluded) {
  struct Case {
    int32_t mode;
    int closeWith;
    INT_PTR code;
    int16_t twoSided, follower;
  };
  // The click takes 253 from 0 to 1 and 270 from 1 to 41. Mode 1 with Cancel brings back 0 and 1;
  // OK keeps the new values, and so does Cancel in mode 0, although the result code is still
  // IDCANCEL.
  const Case cases[] = {{1, IDCANCEL, IDCANCEL, 0, 1}, {1, IDOK, IDOK, 1, 41}, {0, IDCANCEL, IDCANCEL, 1, 41}};
  for (const Case& c : cases) {
    // A fresh sheet for each case, because two of the three cases leave changed settings behind.
    ToySheet own;
    auto* follow = new FollowRule(own.session.get());
    own.session->AddRule(follow);
    GModalDialog dialog(kDialog, own.session.get(), 1, 45);
    Wrapped wrapped(dialog, own.session.get());
    // Opened from a button of a page: inside that action's nesting.
    HWND owner = dialogs->Create(kDialog);
    // Raises the nesting to 1 before the dialog opens. DoModal has to hand back this depth and
    // this parent window, as checked below.
    own.session->BeginChange(owner);
    // DoModal does not return until the dialog closes, so both clicks are queued beforehand and
    // played in this order while it runs.
    zkui::script::Click(kCheck);
    zkui::script::Click(c.closeWith);
    EXPECT_EQ(dialog.DoModal(owner, c.mode), c.code);
    EXPECT_EQ(own.Value(kTwoSided), c.twoSided) << c.mode << " " << c.closeWith;
    EXPECT_EQ(own.Value(kFollower), c.follower) << c.mode << " " << c.closeWith;
    EXPECT_EQ(own.session->GetNesting(), 1);
    EXPECT_EQ(own.session->GetParentWindow(), owner);
    // Asks the page underneath to refresh, since settings it shows may have changed in the dialog.
    // The flag is expected after Cancel as well.
    EXPECT_EQ(own.session->GetRefreshAll(), 1);
    // The owner is disabled while a modal dialog is open and must take input again afterwards.
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_TRUE(zkui::script::Failures().empty()) << (zkui::script::Failures().empty() ? "" : zkui::script::Failures().front());
    // Closes the change opened by hand above, before this round's sheet goes out of scope.
    own.session->EndChange();
    zkui::script::ClearFailures();
  }
}

// One dialog object with one set of wrappers goes through two windows, so nothing tied to the
// first window may be left over in the second.
TEST_F(PagesModal, ADialogCanBeOpenedAgain) {
  GModalDialog dialog(kDialog, sheet.session.get(), 1, 45);
  Wrapped wrapped(dialog, sheet.session.get());
  zkui::script::Click(kCheck);
  zkui::script::Click(IDOK);
  EXPECT_EQ(dialog.DoModal(nullptr, 1), IDOK);
  // The second time the wrappers show the value from the first.
  zkui::script::Call([](HWND window) { EXPECT_EQ(IsDlgButtonChecked(window, kCheck), 1u); });
  // No click is queued this time, so the run ends with Cancel. Mode 1 undoes just what happened in
  // this run: the value 1 accepted in the first run stays.
  EXPECT_EQ(dialog.DoModal(nullptr, 1), IDCANCEL);
  EXPECT_EQ(sheet.Value(kTwoSided), 1);
}

constexpr WORD kTip = 610;
constexpr uint32_t kShowAgain = 270;  // 1 in the toy settings

// Each case queues up to two steps of the clock with a look at the window between them, then opens
// the tip.
TEST_F(PagesModal, TimedTipClosesAfterItsTimeOutUnlessSwitchedOff) {
  dialogs->Add(kTip, u"Tip",
               {TestDialogs::Item(u"BUTTON", u"Don't show this message again.", GTimedModalDialog::kDontShowAgain,
                                  BS_AUTOCHECKBOX),
                TestDialogs::Item(u"BUTTON", u"OK", IDOK)});
  struct Case {
    int32_t timeout;
    int16_t showAgain;
    // In milliseconds, as is the second; a zero queues no step.
    DWORD firstAdvance;  // the tip must still be open after it
    DWORD secondAdvance;
    INT_PTR code;
  };
  // Without a tick the loop runs dry and ends with Cancel: a code of 1 is the timer's.
  const Case cases[] = {{0, 1, 0, 250, IDOK}, {2, 1, 1750, 250, IDOK}, {2, 1, 1000, 500, IDCANCEL},
                        {0, 0, 0, 0, IDOK}};
  for (const Case& c : cases) {
    ToySheet own;
    own.session->GetSettingsAccessor().SetValue(kShowAgain, c.showAgain);
    GTimedModalDialog tip(kTip, own.session.get(), c.timeout, kShowAgain, 0, 0);
    // Goes up if the queued look finds an OK button. It stays 0 if the tip never opened, which
    // tells the last case from a tip that closed by itself.
    int openCalls = 0;
    if (c.firstAdvance) zkui::script::AdvanceClock(c.firstAdvance);
    zkui::script::Call([&](HWND window) { openCalls += GetDlgItem(window, IDOK) ? 1 : 0; });
    if (c.secondAdvance) zkui::script::AdvanceClock(c.secondAdvance);
    EXPECT_EQ(tip.DoModal(nullptr, 0), c.code) << c.timeout << " " << c.firstAdvance;
    EXPECT_EQ(openCalls, c.showAgain != 0 ? 1 : 0) << c.timeout << " " << c.firstAdvance;
    // Running out of time is not a tick in the box: the setting keeps its value.
    EXPECT_EQ(own.Value(kShowAgain), c.showAgain);
    // A look that was not played holds a reference to this round's openCalls, so it must not
    // survive into the next round.
    zkui::script::ClearQueue();
    zkui::script::ClearFailures();
  }
}

TEST_F(PagesModal, TimedTipSwitchedOffByItsCheckBox) {
  dialogs->Add(kTip, u"Tip",
               {TestDialogs::Item(u"BUTTON", u"Don't show this message again.", GTimedModalDialog::kDontShowAgain,
                                  BS_AUTOCHECKBOX),
                TestDialogs::Item(u"BUTTON", u"OK", IDOK)});
  // A time-out of 30 with no clock steps queued, so the OK click closes the tip and not the timer.
  GTimedModalDialog tip(kTip, sheet.session.get(), 30, kShowAgain, 0, 0);
  zkui::script::Check(GTimedModalDialog::kDontShowAgain, true);
  zkui::script::Click(IDOK);
  EXPECT_EQ(tip.DoModal(nullptr, 1), IDOK);
  EXPECT_EQ(sheet.Value(kShowAgain), 0);
  // Never shown again.
  zkui::script::Click(IDOK);
  EXPECT_EQ(tip.DoModal(nullptr, 1), IDOK);
  // The second click is still waiting, which proves that no window opened to take it. The caller
  // got IDOK all the same and can carry on as if the tip had been confirmed.
  EXPECT_EQ(zkui::script::QueuedCount(), 1u);
}

TEST_F(PagesModal, NamePromptNeedsMoreThanBlanksAndKeepsThemAroundAName) {
  dialogs->AddString(5100, u"Incompatible Options");
  dialogs->Add(GGetStringDialog::kDialogId, u"Name",
               {TestDialogs::Item(u"STATIC", u"", GGetStringDialog::kPrompt),
                TestDialogs::Item(u"EDIT", u"", GGetStringDialog::kEdit), TestDialogs::Item(u"BUTTON", u"OK", IDOK),
                TestDialogs::Item(u"BUTTON", u"Cancel", IDCANCEL)});
  // String 5100 becomes the prompt, and 8 is the most characters the name may have.
  GGetStringDialog prompt(nullptr, 5100, 8);
  std::vector<bool> okEnabled;
  // Notes whether OK can be pressed at this point of the script; it is called once before typing
  // and once after each entry.
  auto noteOk = [&](HWND window) { okEnabled.push_back(IsWindowEnabled(GetDlgItem(window, IDOK)) != 0); };
  std::u16string shown;
  zkui::script::Call([&](HWND window) {
    noteOk(window);
    // Starts with "none" if the prompt control is missing, so that a missing control and an empty
    // text give different results.
    shown = GetDlgItem(window, GGetStringDialog::kPrompt) ? u"" : u"none";
    WCHAR text[64] = {};
    GetDlgItemTextW(window, GGetStringDialog::kPrompt, text, 64);
    shown += text;
  });
  zkui::script::Type(GGetStringDialog::kEdit, u"   ");
  zkui::script::Call(noteOk);
  zkui::script::Type(GGetStringDialog::kEdit, u" Office A ");
  zkui::script::Call(noteOk);
  zkui::script::Click(IDOK);
  EXPECT_EQ(prompt.DoModal(), IDOK);
  EXPECT_EQ(shown, u"Incompatible Options");
  // Empty, blanks alone, then a real name: only the last enables OK.
  EXPECT_EQ(okEnabled, (std::vector<bool>{false, false, true}));
  // The limit of 8 cuts what is typed.
  EXPECT_EQ(prompt.GetText(), u" Office ");
  EXPECT_TRUE(zkui::script::Failures().empty());
}

TEST(PagesPropertyPage, FillsItsDescriptorAndFindsItselfThroughThePageRecord) {
  TestDialogs dialogs;
  dialogs.Add(kDialog, u"Paper", Items());
  ToySheet sheet;
  // Both rounds share one sheet, so the second starts with the setting the first one left.
  for (int32_t help : {0, 1}) {
    GUIPageRecord record;
    PROPSHEETPAGEW descriptor{};
    descriptor.dwSize = sizeof(descriptor);
    // The record has to be in place before the page is built: the constructor finds it through the
    // descriptor and enters itself there.
    descriptor.lParam = reinterpret_cast<LPARAM>(&record);
    GPropertyPage page(&descriptor, TestDialogs::kModule, kDialog, sheet.session.get(), help, 46);
    // Help adds the bit 0x20 and leaves the other one alone.
    EXPECT_EQ(descriptor.dwFlags, help ? 0x30u : 0x10u);
    EXPECT_EQ(descriptor.hInstance, TestDialogs::kModule);
    EXPECT_EQ(descriptor.pszTemplate, MAKEINTRESOURCEW(kDialog));
    EXPECT_EQ(record.page, &page);
    // Added before the window is created, so that start-up hands the window to the wrappers and
    // shows the current setting in the box.
    Wrapped wrapped(page, sheet.session.get());
    // What the sheet does with a descriptor.
    HWND window = CreateDialogParamW(descriptor.hInstance, descriptor.pszTemplate, nullptr, descriptor.pfnDlgProc,
                                     reinterpret_cast<LPARAM>(&descriptor));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(page.GetWindow(), window);
    EXPECT_EQ(wrapped.check->GetWindow(), window);
    // Drops what the site's hook saw during creation; the last entry below then belongs to the
    // click.
    sheet.site.hookMessages.clear();
    std::string error;
    ASSERT_TRUE(zkui::script::ClickNow(window, kCheck, &error)) << error;
    EXPECT_EQ(sheet.Value(kTwoSided), help ? 0 : 1);  // toggled twice over the two rounds
    ASSERT_FALSE(sheet.site.hookMessages.empty());
    EXPECT_EQ(sheet.site.hookMessages.back(), UINT{WM_COMMAND});
    // The page and its wrappers end with this round, so the window bound to them has to go first.
    DestroyWindow(window);
  }
  // A window that was never bound reaches no page.
  HWND stray = dialogs.Create(kDialog);
  EXPECT_EQ(GPropertyPage::PropertyPageProc(stray, WM_COMMAND, kCheck, 0), 0);
}

}  // namespace gdialog_test
}  // namespace
