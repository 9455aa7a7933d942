// The tab strip's geometry and its bounds, the value-to-string maps and
// the numeric range adaptor.
#include <gtest/gtest.h>

#include "pages/feature.h"
#include "pages/tabstrip.h"
#include "pagesfixture.h"

namespace {
namespace tabstrip_test {

using zktest::TestDialogs;
using zktest::ToySheet;

// The tests look the strip up by this control id in a dialog template they register themselves.
constexpr WORD kDialog = 700, kStrip = 120;

// Measures text in the stock GUI font on the screen's device context, so the expected widths
// follow the platform's font metrics and not fixed pixel counts.
SIZE Extent(const std::u16string& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

class PagesTabStrip : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs.Add(kDialog, u"Tabs", {TestDialogs::Item(u"STATIC", u"", kStrip)});
    window = dialogs.Create(kDialog);
    // A fatal failure here makes gtest skip the test body, so no test runs on a strip without its
    // window.
    ASSERT_NE(window, nullptr);
    strip.Attach(window, kStrip);
  }
  TestDialogs dialogs;
  HWND window = nullptr;
  GTabStrip strip;
};

TEST_F(PagesTabStrip, TabsAreAsWideAsTheirLabelsAndTheSelectedOneStandsOut) {
  const std::u16string long_label = u"Paper Handling Options";
  EXPECT_EQ(strip.AddTab(u"A"), 0);
  EXPECT_EQ(strip.AddTab(long_label), 1);
  // A tab is expected to be its label plus four spaces wide, but the one-letter tab answers 42.
  // The long label must therefore measure more than 42, or the second width would not show that
  // tabs follow their text.
  const int wide = Extent(long_label).cx + Extent(u"    ").cx;
  ASSERT_GT(wide, 42);
  EXPECT_EQ(strip.GetTabWidth(0), 42);
  EXPECT_EQ(strip.GetTabWidth(1), wide);
  // Integer arithmetic: a text height of 13 gives 39 / 2 = 19, plus 2 makes 21.
  const int bottom = Extent(u"Ag").cy * 3 / 2 + 2;
  struct Expect {
    int16_t selected, index;
    RECT rect;
  };
  // Unselected, tab 0 spans 2 to 44 and tab 1 spans 44 to 44 + wide, both from y = 2. Selection
  // pushes the left, top and right edges out by 2; the bottom stays.
  const Expect cases[] = {
      {0, 0, {0, 0, 46, bottom}},
      {0, 1, {44, 2, 42 + wide + 2, bottom}},
      {1, 0, {2, 2, 44, bottom}},
      {1, 1, {42, 0, 42 + wide + 4, bottom}},
  };
  for (const Expect& c : cases) {
    strip.Select(c.selected);
    const RECT r = strip.GetTabRect(c.index);
    EXPECT_EQ(r.left, c.rect.left) << c.selected << " " << c.index;
    EXPECT_EQ(r.top, c.rect.top) << c.selected << " " << c.index;
    EXPECT_EQ(r.right, c.rect.right) << c.selected << " " << c.index;
    EXPECT_EQ(r.bottom, c.rect.bottom) << c.selected << " " << c.index;
  }
}

TEST_F(PagesTabStrip, NeverIndexesPastItsTabs) {
  for (int i = 0; i < 5; ++i) strip.AddTab(std::u16string(1, static_cast<char16_t>(u'A' + i)));
  // Five tabs fill the strip: the sixth label is dropped and the answer is the last index, 4.
  EXPECT_EQ(strip.AddTab(u"F"), 4);
  EXPECT_EQ(strip.GetCount(), 5);
  EXPECT_EQ(strip.GetLabel(4), u"E");
  for (int16_t bad : {int16_t{5}, int16_t{-1}, int16_t{300}}) {
    strip.Select(bad);
    strip.RemoveTab(bad);
    strip.SetLabel(bad, u"X");
    EXPECT_EQ(strip.GetLabel(bad), u"");
    const RECT r = strip.GetTabRect(bad);
    EXPECT_EQ(r.right - r.left, 0);
  }
  EXPECT_EQ(strip.GetCount(), 5);
  // The first step reaches 4 and the second stays there: the selection does not wrap round.
  strip.Select(3);
  strip.SelectNext();
  strip.SelectNext();
  EXPECT_EQ(strip.GetSelection(), 4);
  // Removing the selected tab selects the first; the later ones move down.
  strip.RemoveTab(4);
  EXPECT_EQ(strip.GetSelection(), 0);
  strip.RemoveTab(1);
  EXPECT_EQ(strip.GetLabel(1), u"C");
  EXPECT_EQ(strip.GetCount(), 3);
  strip.SelectPrevious();
  EXPECT_EQ(strip.GetSelection(), 0);
  // Three tabs are left, so the fourth removal meets an empty strip.
  for (int i = 0; i < 4; ++i) strip.RemoveTab(0);
  EXPECT_EQ(strip.GetCount(), 0);
  EXPECT_EQ(strip.HitTest(), 0);
}

TEST(PagesStringMaps, ValuesMapToTheirStringIdsAndOthersToNone) {
  struct Case {
    uint16_t (*map)(int32_t);
    int32_t value;
    uint16_t id;
  };
  // 0xFFFF stands for no string. The rows probe range edges: colour choices run from 7 to 12, so 6
  // and 13 have none. Print quality ids are not a base plus the value: 2 gives 12122 but 6 gives
  // 12132.
  const Case cases[] = {
      {MemoryStringId, 0, 14000},     {MemoryStringId, 2, 14002},     {MemoryStringId, 3, 0xFFFF},
      {MemoryStringId, -1, 0xFFFF},   {PageOrderStringId, 0, 11047},  {PageOrderStringId, 3, 11050},
      {PageOrderStringId, 4, 0xFFFF}, {ColorChoiceStringId, 7, 13000}, {ColorChoiceStringId, 12, 13005},
      {ColorChoiceStringId, 6, 0xFFFF}, {ColorChoiceStringId, 13, 0xFFFF}, {PrintQualityStringId, 2, 12122},
      {PrintQualityStringId, 6, 12132}, {PrintModeStringId, 14, 13624}, {PrintModeStringId, 15, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(c.map(c.value), c.id) << c.value;
}

TEST(PagesNumericRange, BoundsFromTheConfigurationOrTheirDefaults) {
  ToySheet sheet;
  GNumericRangeFeature copies(sheet.session.get(), 270, 199);
  EXPECT_EQ(copies.GetMinimum(), 1);
  EXPECT_EQ(copies.GetMaximum(), 999);
  EXPECT_EQ(copies.GetStep(), 1);
  EXPECT_EQ(copies.GetRangeValue(), 1);
  EXPECT_EQ(copies.GetValue(), 1);
  // Without a configured range the bounds fall back to 0 and 0x7FFF, with a step of 0.
  GNumericRangeFeature missing(sheet.session.get(), 270, 4242);
  EXPECT_EQ(missing.GetMinimum(), 0);
  EXPECT_EQ(missing.GetMaximum(), 0x7FFF);
  EXPECT_EQ(missing.GetStep(), 0);
  EXPECT_EQ(missing.GetRangeValue(), 0);
  // No mapping in the toy sheet: no tray name.
  EXPECT_EQ(LookupResourceString(1, *sheet.session), 0xFFFF);
}

}  // namespace tabstrip_test
}  // namespace
