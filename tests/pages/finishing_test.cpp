// The Finishing page: pages per sheet normalised from what is typed, the
// up-down cycle, the border box and order list that only count above one
// page, commits on leaving the field or the page, and the rule's state.
#include <gtest/gtest.h>

#include <climits>

#include "pages/pagerows.h"
#include "pages/pgfinish.h"
#include "pages/uiutil.h"
#include "platform/ui/prsht.h"
#include "tipfixture.h"

namespace {
namespace finishing_test {

using namespace zktest;
namespace script = zkui::script;

using Items = std::vector<std::u16string>;
// Passed with keys 266 to 268 so that they are looked up inside the pages-per-sheet group.
constexpr uint32_t kNup = GPagesPerSheetFeature::kGroupKey;

// The nearest of 1, 2, 4, 6, 9 and 16 wins, and a tie goes up: 3 becomes 4 and 5 becomes 6, while
// 7 goes back to 6. From 9 the turning point is between 12 (3 away from 9, 4 from 16) and 13 (4
// away from 9, 3 from 16). Anything below 1 gives 1 and anything above 16 gives 16, up to the
// limits of the integer.
TEST(PagesFinishing, TypedNumbersNormaliseToTheLayouts) {
  const std::pair<int32_t, int16_t> cases[] = {
      {1, 1},  {2, 2},  {4, 4},   {6, 6},         {9, 9},   {16, 16}, {3, 4},        {5, 6},
      {7, 6},  {8, 9},  {10, 9},  {12, 9},        {13, 16}, {17, 16}, {100, 16},     {0, 1},
      {-7, 1}, {-1, 1}, {INT32_MAX, 16}, {INT32_MIN, 1}};
  for (auto [typed, value] : cases) EXPECT_EQ(GPagesPerSheetWrapper::Normalise(typed), value) << typed;
}

TEST(PagesFinishing, TheUpDownCyclesBothWays) {
  const int16_t cycle[] = {1, 2, 4, 6, 9, 16};
  for (size_t i = 0; i < 6; ++i) {
    // Adding 5 modulo 6 is a step back that avoids a negative index: from 1, at index 0, it gives
    // index 5, which is 16.
    EXPECT_EQ(GPagesPerSheetWrapper::Step(cycle[i], true), cycle[(i + 1) % 6]) << cycle[i];
    EXPECT_EQ(GPagesPerSheetWrapper::Step(cycle[i], false), cycle[(i + 5) % 6]) << cycle[i];
  }
  // A number outside the cycle has no neighbour and comes back unchanged.
  EXPECT_EQ(GPagesPerSheetWrapper::Step(3, true), 3);
  EXPECT_EQ(GPagesPerSheetWrapper::Step(-4, false), -4);
}

// Blanks around the number and a sign are accepted, but any other character refuses the whole
// text. Numbers beyond 32 bits stop at the limit instead of wrapping.
TEST(PagesFinishing, TypedTextIsASignedNumberThatClampsOrNothing) {
  struct Case {
    const char16_t* text;
    int32_t parsed;  // 0x7EEEEEEE: no number
  } cases[] = {{u"4", 4},
               {u"  12 ", 12},
               {u"-3", -3},
               {u"+5", 5},
               {u"007", 7},
               {u"4294967300", INT32_MAX},  // would wrap to 4
               {u"99999999999999999999", INT32_MAX},
               {u"-99999999999", INT32_MIN},
               {u"", 0x7EEEEEEE},
               {u"-", 0x7EEEEEEE},
               {u"abc", 0x7EEEEEEE},
               {u"4x", 0x7EEEEEEE},
               {u"1 2", 0x7EEEEEEE}};
  for (const Case& c : cases) {
    // Preset to the table's mark for "no number", so the second check also proves that a refused
    // text leaves the caller's value alone.
    int32_t value = 0x7EEEEEEE;
    EXPECT_EQ(ParseTypedNumber(c.text, value), c.parsed == 0x7EEEEEEE ? 0 : 1);
    EXPECT_EQ(value, c.parsed);
  }
}

// Tests set their starting values in the sheet before Open, because the page reads them as it is
// created. Pages reads the stored number, not the text in the field, so a test can compare the
// two.
class PagesFinishingPage : public ::testing::Test {
 protected:
  void Open() {
    page = sheet.Open(3000, &AddFinishingPageRows);
    ASSERT_NE(page, nullptr);
  }
  void Type(const std::u16string& text) {
    sheet.NewAction();
    std::string error;
    ASSERT_TRUE(script::TypeNow(page, 3015, text, &error)) << error;
  }
  void Spin(int delta) {
    sheet.NewAction();
    std::string error;
    ASSERT_TRUE(script::SpinNow(page, 3016, delta, &error)) << error;
  }
  zkui::script::ControlInfo Control(int id) { return sheet.Control(page, id); }
  int16_t Pages() { return sheet.Value(266, kNup); }

  TipSheet sheet;
  HWND page = nullptr;
};

// The stored number also replaces the typed text, so 3 turns into 4 in the field. 4294967298 is 2
// more than a 32-bit integer can count; it must end at 16, not wrap to 2. The last two cases hold
// no number and fall back on the 9 stored just before.
TEST_F(PagesFinishingPage, LeavingTheFieldStoresAndShowsTheNormalisedNumber) {
  Open();
  EXPECT_EQ(Control(3015).text, u"1");
  const std::pair<const char16_t*, int16_t> cases[] = {
      {u"3", 4}, {u"100", 16}, {u"0", 1}, {u"-5", 1}, {u"4294967298", 16}, {u"9", 9}, {u"abc", 9}, {u"", 9}};
  for (auto [typed, stored] : cases) {
    Type(typed);
    EXPECT_EQ(Pages(), stored) << std::string(typed, typed + std::char_traits<char16_t>::length(typed));
    EXPECT_EQ(Control(3015).text, RWWString(std::to_string(stored).c_str()).View());
  }
}

TEST_F(PagesFinishingPage, TheUpDownStepsAroundTheCycle) {
  sheet.Set(266, 16, kNup);
  Open();
  Spin(1);
  EXPECT_EQ(Pages(), 1);
  EXPECT_EQ(Control(3015).text, u"1");
  Spin(-1);
  EXPECT_EQ(Pages(), 16);
  Spin(-1);
  EXPECT_EQ(Pages(), 9);
  // A typed number is taken before the step.
  SetDlgItemTextW(page, 3015, u"3");
  Spin(1);
  EXPECT_EQ(Pages(), 6);
}

// The number of pages is still 1, so the box shows clear although a border is stored in 267. The
// order in 268 is a position in the list counted from 0: 2 is "Left, then Down" and 3 is "Down,
// then Left".
TEST_F(PagesFinishingPage, BordersAndOrderCountOnlyAboveOnePage) {
  sheet.Set(267, 1, kNup);
  sheet.Set(268, 2, kNup);
  Open();
  EXPECT_EQ(Control(3041).items, (Items{u"Right, then Down", u"Down, then Right", u"Left, then Down", u"Down, then Left"}));
  EXPECT_EQ(Control(3019).checked, BST_UNCHECKED);
  for (int id : {3019, 3040, 3041}) EXPECT_FALSE(Control(id).enabled) << id;
  EXPECT_TRUE(Control(3015).enabled);
  // The up-down leaves the stored border and order alone (typing takes
  // the box as it shows).
  Spin(1);
  EXPECT_EQ(Pages(), 2);
  for (int id : {3019, 3040, 3041}) EXPECT_TRUE(Control(id).enabled) << id;
  EXPECT_EQ(Control(3019).checked, BST_CHECKED);
  EXPECT_EQ(Control(3041).selectedText, u"Left, then Down");
  // Above one page a click stores the border at once, a selection the order.
  sheet.NewAction();
  std::string error;
  ASSERT_TRUE(script::CheckNow(page, 3019, false, &error)) << error;
  EXPECT_EQ(sheet.Value(267, kNup), 0);
  sheet.NewAction();
  ASSERT_TRUE(script::SelectNow(page, 3041, u"Down, then Left", &error)) << error;
  EXPECT_EQ(sheet.Value(268, kNup), 3);
  // Back at one page the box is cleared and locked, the stored flag kept.
  Type(u"1");
  EXPECT_EQ(Control(3019).checked, BST_UNCHECKED);
  EXPECT_FALSE(Control(3019).enabled);
  EXPECT_EQ(sheet.Value(267, kNup), 0);
  EXPECT_EQ(sheet.Value(268, kNup), 3);
}

TEST_F(PagesFinishingPage, LeavingThePageStoresATypedNumber) {
  Open();
  // Changing the text this way does not leave the field, so the stored number stays at 1 until the
  // page is told it will lose its place. Then the 5 is rounded to 6.
  SetDlgItemTextW(page, 3015, u"5");
  EXPECT_EQ(Pages(), 1);
  NMHDR header{page, 0, PSN_KILLACTIVE};
  SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
  EXPECT_EQ(Pages(), 6);
}

// State 1 greys the group, 2 hides it and 0 gives it back. The sheet starts at 4 pages because at
// one page the border and order controls would stay disabled in state 0 as well.
TEST_F(PagesFinishingPage, TheRuleStateLocksOrHidesTheGroup) {
  sheet.Set(266, 4, kNup);
  sheet.SetUI(GPagesPerSheetFeature::kStateKey, 1);
  Open();
  for (int id : {3015, 3016, 3017, 3019, 3040, 3041}) {
    EXPECT_FALSE(Control(id).enabled) << id;
    EXPECT_TRUE(Control(id).visible) << id;
  }
  sheet.SetUI(GPagesPerSheetFeature::kStateKey, 2);
  // The page is already open, so a changed state reaches its controls through a refresh.
  sheet.dialogs.back()->RefreshAll(1);
  for (int id : {3015, 3016, 3017, 3019, 3040, 3041}) EXPECT_FALSE(Control(id).visible) << id;
  sheet.SetUI(GPagesPerSheetFeature::kStateKey, 0);
  sheet.dialogs.back()->RefreshAll(1);
  for (int id : {3015, 3016, 3017, 3019, 3040, 3041}) EXPECT_TRUE(Control(id).enabled) << id;
}

// With finishingFour off the list keeps just the first two orders, in the same positions as in the
// list of four.
TEST(PagesFinishingOrders, TwoOrdersWhenTheResourceSaysSo) {
  TipSheet sheet(TipResourceOptions{.printer = true, .finishingFour = false});
  HWND page = sheet.Open(3000, &AddFinishingPageRows);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(sheet.Control(page, 3041).items, (Items{u"Right, then Down", u"Down, then Right"}));
}

}  // namespace finishing_test
}  // namespace
