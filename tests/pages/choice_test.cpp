// Choice lists from the configuration shown in a drop-down list, and one
// cell of a Huewise setting.
#include <gtest/gtest.h>

#include "config/attrcomp.h"
#include "config/gconfig.h"
#include "config/huewise.h"
#include "config/valattr.h"
#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "pagesfixture.h"
#include "persist/passoc.h"
#include "platform/ui/uiscript.h"

namespace {
namespace choice_test {

using zktest::TestDialogs;
using zktest::ToySheet;

constexpr uint32_t kList = 534, kSection = 366, kValue = 940;  // 940 is 7 in the toy settings
constexpr WORD kDialog = 800, kCombo = 130;

// The toy settings over a configuration that holds one choice list.
struct ChoiceSheet {
  // The body runs after the members are initialised, so the list joins a configuration that the
  // site and the session already use.
  explicit ChoiceSheet(std::initializer_list<std::pair<int16_t, int16_t>> pairs) {
    auto* list = new MAssociationList(kList);
    // Pairs become associations in the order given, the setting's value first and the string id of
    // its name second. The order matters, as it is the order in which the choices are read back.
    for (const auto& [value, stringId] : pairs) {
      list->AddAssociation(
          new MPersistentAssociation(new GValueAttribute(value, 0), new GValueAttribute(stringId, 0), 0));
    }
    configuration->Add(list);
  }
  // The member order is needed: the site takes the addresses of the services and the
  // configuration, and the session takes the site's. Members are destroyed in reverse, so the
  // session goes first.
  zktest::FakeServices services;
  std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> configuration{new GConfiguration()};
  zktest::FakeSite site{&services, zktest::ToySettings(), configuration.get()};
  std::unique_ptr<GUISession> session{std::make_unique<GUISession>(&site)};
};

TEST(PagesChoice, ChoicesInOrderUntilANameIsMissing) {
  zktest::TestResourceModule module;  // 5100 and 5101 have texts, 9999 none
  // The walk gives 7 and 3, then stops at 5 because 9999 has no text. The pair with 6 has a name
  // but is not reached, which shows that a missing name ends the list rather than being skipped.
  ChoiceSheet sheet({{7, 5101}, {3, 5100}, {5, 9999}, {6, 5100}});
  GChoiceFeature feature(sheet.session.get(), kList, kSection, kValue);
  std::vector<std::pair<std::u16string, int16_t>> seen;
  // The second pass starts from an empty vector, so the comparison below holds only if
  // BeginChoices goes back to the first choice.
  for (int pass = 0; pass < 2; ++pass) {
    seen.clear();
    feature.BeginChoices();
    RWWString text;
    int16_t value = 0;
    while (feature.NextChoice(text, value)) seen.emplace_back(text.View(), value);
  }
  const std::vector<std::pair<std::u16string, int16_t>> expected{{u"Turn the other option off?", 7},
                                                                 {u"Incompatible Options", 3}};
  EXPECT_EQ(seen, expected);
  // With no list under the key, BeginChoices can still be called and the first NextChoice answers
  // 0.
  GChoiceFeature missing(sheet.session.get(), 4242, kSection, kValue);
  missing.BeginChoices();
  RWWString text;
  int16_t value = 0;
  EXPECT_EQ(missing.NextChoice(text, value), 0);
}

TEST(PagesChoice, ValuesLiveInTheirSection) {
  ToySheet sheet;
  GChoiceFeature inSection(sheet.session.get(), kList, kSection, kValue);
  GChoiceFeature atRoot(sheet.session.get(), kList, GChoiceFeature::kDocumentSection, 253);
  // A section that does not exist reads as 0 and refuses a write by returning 0, where the other
  // two features return 1.
  GChoiceFeature noSection(sheet.session.get(), kList, 4242, kValue);
  EXPECT_EQ(inSection.GetValue(), 7);
  EXPECT_EQ(noSection.GetValue(), 0);
  EXPECT_EQ(noSection.SetValue(3), 0);
  EXPECT_EQ(inSection.SetValue(3), 1);
  EXPECT_EQ(inSection.GetValue(), 3);
  // The change is seen per setting: 940 in its section has been written by now, 253 at the root
  // has not.
  EXPECT_EQ(inSection.WasChanged(), 1);
  EXPECT_EQ(atRoot.WasChanged(), 0);
  EXPECT_EQ(atRoot.SetValue(2), 1);
  EXPECT_EQ(sheet.Value(253), 2);
}

TEST(PagesChoice, ComboShowsTheChoicesAndSetsTheSelectedOne) {
  zktest::TestResourceModule module;
  TestDialogs dialogs;
  dialogs.Add(kDialog, u"Choices", {TestDialogs::Item(u"COMBOBOX", u"", kCombo, CBS_DROPDOWNLIST)});
  ChoiceSheet sheet({{3, 5100}, {7, 5101}});
  static constexpr GControlHelpPair kTable[] = {{kCombo, 0}, {0, 0}};
  GChoiceComboWrapper wrapper(kTable, new GChoiceFeature(sheet.session.get(), kList, kSection, kValue));
  HWND window = dialogs.Create(kDialog);
  wrapper.Attach(window);
  GComboBox combo(window, kCombo);
  ASSERT_EQ(combo.GetCount(), 2);
  // Attach alone has filled the list and selected an item. The stored 7 belongs to the second
  // item, so the selection comes from the setting and not from the list's start.
  EXPECT_EQ(combo.GetSelectedData(), 7);
  std::string error;
  ASSERT_TRUE(zkui::script::SelectNow(window, kCombo, u"Incompatible Options", &error)) << error;
  // The dialog procedure of the test answers 0: the wrapper is called here.
  EXPECT_EQ(wrapper.OnMessage(WM_COMMAND, MAKEWPARAM(kCombo, CBN_SELCHANGE), 0), 1);
  // Other notifications of the same combo box are left unanswered; only the change of selection is
  // taken here.
  EXPECT_EQ(wrapper.OnMessage(WM_COMMAND, MAKEWPARAM(kCombo, CBN_DBLCLK), 0), 0);
  GSettingsAccessor section = sheet.session->GetSettingsAccessor();
  // Value 940 lies inside section 366, so the accessor must be moved there before it reads or
  // writes the key.
  ASSERT_EQ(section.SelectGroup(kSection), 1);
  int16_t value = 0;
  section.GetValue(kValue, value);
  EXPECT_EQ(value, 3);
  section.SetValue(kValue, 7);
  // The write above went past the combo box. An unforced update is enough to move the selection
  // back to 7, because the setting has changed.
  wrapper.Update(0);
  EXPECT_EQ(combo.GetSelectedData(), 7);
}

TEST(PagesChoice, HuewiseCellReadsAndWritesOneByteAndCanBeUndone) {
  ToySheet sheet;
  auto* group = static_cast<GAttributeComposite*>(sheet.session->GetSettingsAccessor().FindGroup(kSection));
  group->Add(new GHuewiseAttribute(800));  // row 0: 15, 21, 31; row 1: 40, 50, 62
  // The last two arguments are the row and the place in it: 1, 2 is the 62 of the second row and
  // 0, 1 the 21 of the first. Row 2 does not exist and reads as 0.
  GHuewiseCellFeature cell(sheet.session.get(), kList, kSection, 800, 1, 2);
  GHuewiseCellFeature first(sheet.session.get(), kList, kSection, 800, 0, 1);
  GHuewiseCellFeature outside(sheet.session.get(), kList, kSection, 800, 2, 0);
  EXPECT_EQ(cell.GetValue(), 62);
  EXPECT_EQ(first.GetValue(), 21);
  EXPECT_EQ(outside.GetValue(), 0);
  // The change is opened before the write, so that UndoAllChanges has the 9 to take back and the
  // cell reads 62 again.
  sheet.session->BeginChange(nullptr);
  EXPECT_EQ(cell.SetValue(9), 1);
  EXPECT_EQ(cell.GetValue(), 9);
  EXPECT_EQ(first.GetValue(), 21);
  sheet.session->UndoAllChanges();
  sheet.session->EndChange();
  EXPECT_EQ(cell.GetValue(), 62);
}

}  // namespace choice_test
}  // namespace
