// Control wrappers over real dialog controls: the cached show and enable
// state, the read-only lock, control ownership, and the combo-box and
// list-box handles.
#include <gtest/gtest.h>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "pagesfixture.h"

namespace {
namespace ctlwrap_test {

using zktest::TestDialogs;
using zktest::ToySheet;

constexpr WORD kDialog = 500;
// The wrapper's table lists kCheck and kLabel only. kOther stands beside them to show that
// controls outside the table are left alone.
constexpr WORD kCheck = 101, kLabel = 102, kOther = 103, kCombo = 104, kList = 105;

// The state is a plain member here, so a test can choose what the wrapper is told without any
// rules behind it.
class StateFeature : public GKeyedFeature {
 public:
  StateFeature(GUISession* session, uint32_t key) : GKeyedFeature(session, key) {}
  int16_t GetState() override { return state; }
  int16_t state = 0;
};

// A check box over a keyed setting, as the pages' simplest wrappers are.
class CheckWrapper : public GControlWrapper {
 public:
  // The entry with control id 0 ends the table, so the control count is 2. A help id of 0, as the
  // label has, does not end it.
  static constexpr GControlHelpPair kTable[] = {{kCheck, 9001}, {kLabel, 0}, {0, 0}};
  explicit CheckWrapper(StateFeature* feature) : GControlWrapper(kTable, feature), feature_(feature) {}
  // Without force the box is set again only when the setting has changed, but the state is applied
  // on every call.
  void Update(int32_t force) override {
    if (force || feature_->WasChanged()) CheckDlgButton(window_, kCheck, feature_->GetValue() != 0 ? 1 : 0);
    RefreshState();
  }
  void OnCommand() override {
    ++commands;
    feature_->SetValue(IsDlgButtonChecked(window_, kCheck) != 0 ? 1 : 0);
  }
  void RefreshState() override { ApplyState(feature_->GetState()); }
  // The count shows which calls the wrapper's cache let through. The call must still go on to the
  // base class, which does the enabling.
  void EnableControl(size_t index, int32_t flag) override {
    ++enableCalls;
    GControlWrapper::EnableControl(index, flag);
  }
  int commands = 0;
  int enableCalls = 0;

 private:
  StateFeature* feature_;
};

class PagesControlWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs.Add(kDialog, u"Wrapped",
                {TestDialogs::Item(u"BUTTON", u"Two-sided", kCheck, BS_AUTOCHECKBOX),
                 TestDialogs::Item(u"STATIC", u"Label", kLabel), TestDialogs::Item(u"BUTTON", u"Other", kOther),
                 TestDialogs::Item(u"COMBOBOX", u"", kCombo, CBS_DROPDOWNLIST),
                 TestDialogs::Item(u"LISTBOX", u"", kList)});
    window = dialogs.Create(kDialog);
    ASSERT_NE(window, nullptr);
    // The controls must exist before Attach, so the window is created first.
    wrapper.Attach(window);
  }
  bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(window, id)) != 0; }
  // IsWindowVisible also needs every parent window to be visible, so these checks rely on the
  // dialog itself being shown.
  bool Visible(int id) { return IsWindowVisible(GetDlgItem(window, id)) != 0; }

  // The order of the members matters: the feature takes the sheet's session and the wrapper takes
  // the feature's address.
  TestDialogs dialogs;
  ToySheet sheet;
  StateFeature feature{sheet.session.get(), 253};
  CheckWrapper wrapper{&feature};
  HWND window = nullptr;
};

TEST_F(PagesControlWrapper, StatesShowHideEnableAndDisableTheTableControlsOnly) {
  struct Step {
    int16_t state;
    bool visible, enabled;
  };
  // Hiding leaves the enabled state as it was; an unknown state changes nothing.
  const Step steps[] = {{1, true, false}, {2, false, false}, {7, false, false}, {0, true, true}, {2, false, true}};
  for (const Step& step : steps) {
    // The state is applied directly, so neither the feature nor the setting takes part in this
    // test.
    wrapper.ApplyState(step.state);
    for (int id : {kCheck, kLabel}) {
      EXPECT_EQ(Visible(id), step.visible) << "state " << step.state << " control " << id;
      EXPECT_EQ(Enabled(id), step.enabled) << "state " << step.state << " control " << id;
    }
    EXPECT_TRUE(Visible(kOther));
    EXPECT_TRUE(Enabled(kOther));
  }
}

TEST_F(PagesControlWrapper, RepeatedStatesAreNotAppliedAgainUntilTheNextAttach) {
  wrapper.EnableAll(1);
  // EnableAll makes one call for each of the two controls in the table.
  EXPECT_EQ(wrapper.enableCalls, 2);
  // Disabled behind the wrapper's back: a second EnableAll (1) is cached.
  EnableWindow(GetDlgItem(window, kCheck), FALSE);
  // The wrapper compares with what it last applied and not with the window, so the box stays
  // disabled and the count stays at 2. ShowAll treats the hidden label below in the same way.
  wrapper.EnableAll(1);
  EXPECT_EQ(wrapper.enableCalls, 2);
  EXPECT_FALSE(Enabled(kCheck));
  wrapper.ShowAll(1);
  ShowWindow(GetDlgItem(window, kLabel), SW_HIDE);
  wrapper.ShowAll(1);
  EXPECT_FALSE(Visible(kLabel));
  // A new attach forgets what was applied.
  wrapper.Attach(window);
  wrapper.EnableAll(1);
  wrapper.ShowAll(1);
  // Both controls are enabled afresh after the attach, which adds two calls to the earlier two.
  EXPECT_EQ(wrapper.enableCalls, 4);
  EXPECT_TRUE(Enabled(kCheck));
  EXPECT_TRUE(Visible(kLabel));
}

TEST_F(PagesControlWrapper, ReadOnlyAccessKeepsEveryControlDisabled) {
  sheet.site.access = 1;
  // State 1 disables anyway, and state 0 would enable but for the lock. In both the controls stay
  // visible, so the lock affects enabling only.
  for (int16_t state : {int16_t{1}, int16_t{0}}) {
    feature.state = state;
    wrapper.Refresh(1);
    EXPECT_FALSE(Enabled(kCheck)) << state;
    EXPECT_FALSE(Enabled(kLabel)) << state;
    EXPECT_TRUE(Visible(kCheck)) << state;
  }
  sheet.site.access = 2;  // other bits do not lock
  // The feature's state is still 0 from the last pass of the loop, so Refresh asks for enabled
  // controls. The attach clears what was applied under the lock.
  wrapper.Attach(window);
  wrapper.Refresh(1);
  EXPECT_TRUE(Enabled(kCheck));
}

TEST_F(PagesControlWrapper, CommandsReachTheSettingAndRefreshShowsIt) {
  CheckDlgButton(window, kCheck, 1);
  // CheckDlgButton sends no notification, so the command is passed on by hand. A message that is
  // no command answers 0 and leaves the count at 1.
  EXPECT_EQ(wrapper.OnMessage(WM_COMMAND, MAKEWPARAM(kCheck, 0), 0), 1);
  EXPECT_EQ(wrapper.OnMessage(WM_TIMER, 1, 0), 0);
  EXPECT_EQ(wrapper.commands, 1);
  EXPECT_EQ(sheet.Value(253), 1);
  // The setting is changed without the window, which still shows a checked box until the refresh.
  sheet.session->GetSettingsAccessor().SetValue(253, 0);
  wrapper.Refresh(0);  // changed: shown without force
  EXPECT_EQ(IsDlgButtonChecked(window, kCheck), 0u);
}

TEST_F(PagesControlWrapper, OwnershipByWindowAndBySixteenBitId) {
  EXPECT_EQ(wrapper.OwnsWindow(GetDlgItem(window, kLabel)), 1);
  EXPECT_EQ(wrapper.OwnsWindow(GetDlgItem(window, kOther)), 0);
  EXPECT_EQ(wrapper.OwnsWindow(nullptr), 0);
  EXPECT_EQ(wrapper.OwnsControlId(kCheck), 1);
  // Only the low sixteen bits of the id are compared, so 0x10065 counts as 0x65, which is 101.
  EXPECT_EQ(wrapper.OwnsControlId(0x10000u | kCheck), 1);
  EXPECT_EQ(wrapper.OwnsControlId(kOther), 0);
  // Id 0 marks the end of the table and must not count as a control.
  EXPECT_EQ(wrapper.OwnsControlId(0), 0);
  const GControlHelpPair* table = wrapper.GetControlTable();
  // The wrapper keeps its own copy of the table: the address differs while the entries are the
  // same.
  EXPECT_NE(table, CheckWrapper::kTable);
  EXPECT_EQ(table[0].helpId, 9001u);
  EXPECT_EQ(table[2].controlId, 0u);
  EXPECT_EQ(wrapper.GetControlCount(), 2u);
  EXPECT_EQ(wrapper.IsSame(&wrapper), 1);
  CheckWrapper other(&feature);
  // The other wrapper has the same table and the same feature, so sameness is a matter of the
  // object and not of its contents.
  EXPECT_EQ(wrapper.IsSame(&other), 0);
}

TEST_F(PagesControlWrapper, ComboBoxFindsItemsByDataAndByExactText) {
  GComboBox combo(window, kCombo);
  // With nothing selected the data reads as -1, and the text is emptied rather than left as it
  // was.
  EXPECT_EQ(combo.GetSelectedData(), -1);
  std::string text = "stale";
  EXPECT_EQ(combo.GetSelectedText(text), 0);
  EXPECT_EQ(text, "");
  // AddItem returns the position of the new item, and the items stay in the order in which they
  // were added.
  EXPECT_EQ(combo.AddItem(RWWString(u"Letter"), 1), 0);
  EXPECT_EQ(combo.AddItem(RWWString(u"A4"), 9), 1);
  EXPECT_EQ(combo.AddItem(RWWString(u"A4 Long"), 90), 2);
  EXPECT_EQ(combo.SelectByData(90), 2);
  EXPECT_EQ(combo.GetSelectedData(), 90);
  // The text must match in full and in case: "A4" does not stop at "A4 Long", and "a4" finds
  // nothing. The combo box's own search ignores case, so its result alone would not do.
  EXPECT_EQ(combo.SelectByText(RWWString(u"A4")), 1);
  EXPECT_EQ(combo.GetSelectedText(text), 1);
  EXPECT_EQ(text, "A4");
  EXPECT_EQ(combo.SelectByText(RWWString(u"a4")), -1);
  EXPECT_EQ(combo.SelectByData(5), -1);
  // HasData answers 1 or 0, while SelectByData answers a position or -1. A position can be 0, so
  // the two results must not be tested alike.
  EXPECT_EQ(combo.HasData(9), 1);
  EXPECT_EQ(combo.HasData(5), 0);
  combo.Reset();
  EXPECT_EQ(combo.GetCount(), 0);
}

TEST_F(PagesControlWrapper, ListBoxDeletesAndSelectsByExactText) {
  GListBox list(window, kList);
  list.AddItem(RWWString(u"Plain"), 3);
  list.AddItem(RWWString(u"Bond"), 4);
  // Two items share a text and differ in data, so the test can tell which of them a deletion
  // removed.
  list.AddItem(RWWString(u"Plain"), 5);
  EXPECT_EQ(list.DeleteByText(RWWString(u"plain")), 0);
  // Only the first match goes. Bond moves up to position 0 and the second Plain, with data 5, to
  // position 1.
  EXPECT_EQ(list.DeleteByText(RWWString(u"Plain")), 1);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.SelectByText(RWWString(u"Plain")), 1);
  EXPECT_EQ(list.GetSelectedData(), 5);
  EXPECT_EQ(list.SelectByData(4), 0);
  std::string text;
  EXPECT_EQ(list.GetSelectedText(text), 1);
  EXPECT_EQ(text, "Bond");
}

}  // namespace ctlwrap_test
}  // namespace
