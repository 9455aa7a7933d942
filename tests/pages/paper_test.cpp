// The Paper page's adaptors without windows: the automatic fit with its
// question, the fit limits, the size text in both units and locales, the
// source per tab, the custom size's limits, parsing, display and spin, and
// the media tokens.
#include <gtest/gtest.h>

#include "config/custmed.h"
#include "pages/custsize.h"
#include "pages/mediatyp.h"
#include "pages/paperpg.h"
#include "paperfixture.h"
#include "platform/spooler/registry.h"
#include "platform/ui/uiscript.h"
#include "support/teststore.h"

namespace {
namespace paper_test {

using namespace zktest;

class PagesPaper : public ::testing::Test {
 protected:
  PaperSheet sheet;
  PaperResources resources;
  GUISession& session = *sheet.session;
};

// Two pages per sheet stands in the way of a fit here, so the question comes up. After Cancel the
// keys that a fit would write must read as before.
TEST_F(PagesPaper, APaperThatNeedsFittingAsksAndCancelChangesNothing) {
  GPaperSizeFeature paper(&session);
  sheet.Set(266, 2);
  zkui::script::AnswerMessageBox(IDCANCEL);
  paper.SetValue(kTabloid);
  const auto boxes = zkui::script::RecordsOf("MessageBoxW");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"For Your Information");
  EXPECT_NE(boxes[0].text.find(u"\"Pages Per Sheet\" to 1"), std::u16string::npos);
  EXPECT_EQ(boxes[0].number, UINT_PTR{MB_OKCANCEL | MB_ICONWARNING});
  for (auto [key, value] : {std::pair<uint32_t, int16_t>{260, kLetter}, {266, 2}, {269, 100}, {270, 0}, {272, kLetter}}) {
    EXPECT_EQ(sheet.Value(key), value) << key;
  }
}

// OK resets pages per sheet from 2 to 1, key 269 from 150 to 100 and key 279 from 1 to 0, turns on
// key 270, and replaces the A4 in key 272 with Letter, the fit paper for 11x17.
TEST_F(PagesPaper, OKFitsThePaperAndChoosingAnOrdinaryOneRestoresTheFit) {
  GPaperSizeFeature paper(&session);
  sheet.Set(266, 2);
  sheet.Set(269, 150);
  sheet.Set(279, 1);
  sheet.Set(272, kA4);
  zkui::script::AnswerMessageBox(IDOK);
  paper.SetValue(kTabloid);
  for (auto [key, value] : std::initializer_list<std::pair<uint32_t, int16_t>>{
           {260, kTabloid}, {266, 1}, {269, 100}, {279, 0}, {270, 1}, {272, kLetter}}) {
    EXPECT_EQ(sheet.Value(key), value) << key;
  }
  // Back to a paper that fits: the fit in force before comes back.
  zkui::script::ClearRecords();
  paper.SetValue(kA4);
  EXPECT_TRUE(zkui::script::RecordsOf("MessageBoxW").empty());
  EXPECT_EQ(sheet.Value(260), kA4);
  EXPECT_EQ(sheet.Value(270), 0);
  EXPECT_EQ(sheet.Value(272), kA4);
}

// The fixture starts with keys 266, 269 and 279 at 1, 100 and 0, so the fit has nothing to reset
// and goes ahead silently.
TEST_F(PagesPaper, NoQuestionWhenNothingStandsInTheWayOfTheFit) {
  GPaperSizeFeature paper(&session);
  paper.SetValue(kTabloid);
  EXPECT_TRUE(zkui::script::RecordsOf("MessageBoxW").empty());
  EXPECT_EQ(sheet.Value(270), 1);
  EXPECT_EQ(sheet.Value(272), kLetter);
  // Id 0: the page falls back to the fit-to paper with the fit remembered.
  paper.SetValue(0);
  EXPECT_EQ(sheet.Value(260), kLetter);
  EXPECT_EQ(sheet.Value(270), 0);
}

// The limits are pool entries 17384 (5100 by 8400) and 17385 (1800 by 3000). Letter is exactly
// 5100 wide and needs no fit, so a side equal to the limit passes, while 11x17 at 6600 by 10200
// exceeds both.
TEST_F(PagesPaper, FitNeedAndFitToPaper) {
  GPaperSizeFeature paper(&session);
  EXPECT_FALSE(paper.NeedsFit(kLetter));
  EXPECT_FALSE(paper.NeedsFit(kA4));
  EXPECT_TRUE(paper.NeedsFit(kTabloid));   // taller and wider than 17384
  EXPECT_FALSE(paper.NeedsFit(kPostcard));  // above 17385 both ways
  sheet.Set(265, 90);  // turned, the limits turn too
  EXPECT_TRUE(paper.NeedsFit(kTabloid));
  EXPECT_FALSE(paper.NeedsFit(kLetter));
  // The last row, id 7, must give this default paper. A4 differs from the initial Letter, so the
  // row shows that the services were asked.
  sheet.services.defaultPaper = kA4;
  const std::pair<int16_t, int16_t> rows[] = {{21, 1}, {62, 1}, {22, 23}, {39, 23}, {65, 23}, {66, 23},
                                              {31, 21}, {64, 22}, {44, 43}, {7, kA4}};
  for (auto [id, fit] : rows) EXPECT_EQ(paper.FitToPaperFor(id), fit) << id;
}

// Pool sizes are in 1/600 inch: 5100 / 600 is 8.5 and 4960 / 600 is 8.267, shown as 8.27. In
// millimetres 8.5 * 25.4 is 215.9, shown as 216. Two pages per sheet and a 90 degree turn each
// swap the sides.
TEST_F(PagesPaper, SizeTextInBothUnitsAndWithTwoPagesASheet) {
  GPaperSizeFeature paper(&session);
  EXPECT_EQ(paper.FormatSize(), RWWString(u"8.5 by 11 inches"));
  sheet.Set(285, 2);
  EXPECT_EQ(paper.FormatSize(), RWWString(u"216 by 279 mm."));
  sheet.Set(285, 1);
  sheet.Set(266, 2);
  EXPECT_EQ(paper.FormatSize(), RWWString(u"11 by 8.5 inches"));
  sheet.Set(266, 1);
  sheet.Set(265, 90);
  EXPECT_EQ(paper.FormatSize(), RWWString(u"11 by 8.5 inches"));
  sheet.Set(265, 0);
  sheet.Set(260, kA4);
  EXPECT_EQ(paper.FormatSize(), RWWString(u"8.27 by 11.69 inches"));
  // Printing on another paper shows that paper.
  sheet.Set(270, 1);
  sheet.Set(272, kLetter);
  EXPECT_EQ(paper.FormatSize(), RWWString(u"8.5 by 11 inches"));
}

TEST_F(PagesPaper, TheUnitToggleSwitchesKey285) {
  GPaperSizeFeature paper(&session);
  paper.ToggleUnit();
  EXPECT_EQ(sheet.Value(285), 2);
  paper.ToggleUnit();
  EXPECT_EQ(sheet.Value(285), 1);
}

// Key 264 decides how far a choice reaches. At 0 the source goes to keys 258, 263, 921 and 923
// together; at 1, tab 0 writes key 258 and tab 1 writes key 263, each leaving the other alone.
TEST_F(PagesPaper, TheSourceFollowsTheTab) {
  GPaperSourceFeature source(&session);
  source.SetValue(1);  // tab 0, same paper for all pages
  EXPECT_EQ(sheet.Value(258), 1);
  EXPECT_EQ(sheet.Value(263), 1);
  EXPECT_EQ(sheet.Value(921), 1);
  EXPECT_EQ(sheet.Value(923), 1);
  sheet.Set(264, 1);
  sheet.SetUI(zkpaper::kTabKey, 1);
  source.SetValue(6);
  EXPECT_EQ(sheet.Value(258), 1);
  EXPECT_EQ(sheet.Value(263), 6);
  EXPECT_EQ(source.GetValue(), 6);
  // The back cover takes the first page's source while it is 1.
  sheet.SetUI(zkpaper::kTabKey, 2);
  sheet.Set(920, 1);
  sheet.Set(921, 4);
  EXPECT_EQ(source.GetValue(), 1);
  EXPECT_EQ(source.GetState(), 1);
  // While key 920 is 1 the 6 is not taken. Key 921 was set to 4 above but reads 1 afterwards, the
  // source in key 258.
  source.SetValue(6);
  EXPECT_EQ(sheet.Value(921), 1);  // not an alternate source: unchanged
  sheet.Set(920, 2);
  EXPECT_EQ(source.GetState(), 0);
  source.SetValue(6);
  EXPECT_EQ(sheet.Value(921), 6);
  // A paper type as source names the paper and leaves no tray.
  sheet.SetUI(zkpaper::kTabKey, 0);
  source.SetValue(11101);
  EXPECT_EQ(sheet.Text(261), "Plain Paper");
  EXPECT_EQ(sheet.Value(258), 19);
  EXPECT_EQ(sheet.Value(263), 6);  // a different first page keeps the others
}

// ------------------------------------------------------------ custom sizes

TEST_F(PagesPaper, CustomLimitsComeFromTheEntriesOfTheInstalledTray) {
  GCustomPaperSizeFeature custom(&session);
  // Hundredths of an inch are one sixth of the pool's numbers: 17385 and 17384 give 300 by 500 and
  // 850 by 1400. The other pair, 17387 and 17386, gives 400 by 600 and 800 by 1167, where 7000 / 6
  // is rounded up.
  EXPECT_EQ(custom.GetMinimum().GetSize(), (GSizePair{300, 500}));
  EXPECT_EQ(custom.GetMaximum().GetSize(), (GSizePair{850, 1400}));
  // Key 977 names a tray that is not installed: the other pair.
  session.GetSettingsAccessor().EnsureValue(7, 977);
  GCustomPaperSizeFeature other(&session);
  EXPECT_EQ(other.GetMinimum().GetSize(), (GSizePair{400, 600}));
  EXPECT_EQ(other.GetMaximum().GetSize(), (GSizePair{800, 1167}));
  session.GetSettingsAccessor().SetValue(977, 6);
  GCustomPaperSizeFeature installed(&session);
  EXPECT_EQ(installed.GetMaximum().GetSize(), (GSizePair{850, 1400}));
}

// One hundredth of an inch is 254 micrometres, so 850 becomes 215900 and 1100 becomes 279400. The
// limits and stored sizes must change with the working size, or later comparisons would mix units.
TEST_F(PagesPaper, SwitchingUnitsConvertsEverySizeAndWrites285) {
  GCustomPaperSizeFeature custom(&session);
  custom.LoadFromPaper(kLetter);
  EXPECT_EQ(custom.GetWorkingSize().GetSize(), (GSizePair{850, 1100}));
  custom.SetUnit(GCustomPaperSizeFeature::kMetricUnit);
  EXPECT_EQ(sheet.Value(285), 2);
  EXPECT_EQ(custom.GetWorkingSize().GetUnit(), kUnitMicrometre);
  EXPECT_EQ(custom.GetWorkingSize().GetSize(), (GSizePair{215900, 279400}));
  EXPECT_EQ(custom.GetMaximum().GetSize(), (GSizePair{215900, 355600}));
  ASSERT_NE(custom.FindById(0x4001), nullptr);
  EXPECT_EQ(custom.FindById(0x4001)->GetUnit(), kUnitMicrometre);
  EXPECT_EQ(custom.GetUnit(), GCustomPaperSizeFeature::kMetricUnit);
}

// Input out of range is pulled to the nearest limit rather than refused: 10 becomes the minimum
// width 300 and 99999 the maximum height 1400, while 612 lies within 300 to 850 and is kept.
TEST_F(PagesPaper, WidthAndHeightClampToTheLimits) {
  GCustomPaperSizeFeature custom(&session);
  custom.SetWidth(10);
  custom.SetHeight(99999);
  EXPECT_EQ(custom.GetWorkingSize().GetSize(), (GSizePair{300, 1400}));
  custom.SetWidth(612);
  EXPECT_EQ(custom.GetWidth(), 612u);
}

// The working size is 1100 wide and 850 high, and storing turns it to 850 by 1100. The working
// size also takes over the stored entry's id, and the two match until the width moves to 700.
TEST_F(PagesPaper, AStoredSizeKeepsWidthBelowHeightAndLookupsIgnoreCase) {
  GCustomPaperSizeFeature custom(&session);
  GCustomMediaSize working(0, RWCString("Wide"), 0, 1100, 850, 0);
  custom.SetWorkingSize(working);
  ASSERT_EQ(custom.AddCustomSize(), 1);
  GCustomMediaSize* stored = custom.FindByName(RWCString("wIDE"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->GetSize(), (GSizePair{850, 1100}));
  EXPECT_EQ(custom.GetWorkingSize().GetId(), stored->GetId());
  EXPECT_TRUE(custom.MatchesStored());
  EXPECT_EQ(custom.FindById(stored->GetId()), stored);
  custom.SetWidth(700);
  EXPECT_FALSE(custom.MatchesStored());
}

// Both the paper and the fit-to paper point at the entry, so both must move when it goes. Letter
// is what key 260 holds in the defaults tree.
TEST_F(PagesPaper, DeletingTheCurrentCustomPaperFallsBackToTheDefaultsPaper) {
  GCustomPaperSizeFeature custom(&session);
  sheet.Set(260, 0x4001);
  sheet.Set(272, 0x4001);
  custom.LoadFromPaper(0x4001);
  EXPECT_EQ(*custom.GetWorkingSize().GetName(), "Photo 4x6");
  ASSERT_EQ(custom.DeleteCustomSize(), 1);
  EXPECT_EQ(custom.FindById(0x4001), nullptr);
  EXPECT_EQ(sheet.Value(260), kLetter);
  EXPECT_EQ(sheet.Value(272), kLetter);
}

TEST(PagesCustomSizeText, DisplayAndParse) {
  using W = GCustomDimensionWrapper;
  constexpr int32_t inch = GCustomPaperSizeFeature::kInchUnit, mm = GCustomPaperSizeFeature::kMetricUnit;
  EXPECT_EQ(W::Display(850, inch, u','), u"8,50");
  EXPECT_EQ(W::Display(1105, inch, u'.'), u"11.05");
  // Metric values are micrometres shown as whole millimetres, rounded half up, so 216499 and
  // 216500 fall on different sides.
  EXPECT_EQ(W::Display(216000, mm, u'.'), u"216");
  EXPECT_EQ(W::Display(216499, mm, u'.'), u"216");
  EXPECT_EQ(W::Display(216500, mm, u'.'), u"217");
  struct Row {
    std::u16string text;
    int32_t unit;
    char16_t decimal;
    bool parses;
    uint32_t value;
  };
  // A point is accepted even when the decimal sign is a comma. A third decimal is rounded: 8.555
  // inches are 855.5 hundredths, so 856. 4294968 mm would be 4294968000 micrometres, past the
  // 32-bit maximum of 4294967295.
  const Row rows[] = {
      {u"8,5", inch, u',', true, 850},     {u"8.5", inch, u',', true, 850},    {u"8.555", inch, u'.', true, 856},
      {u"216", mm, u'.', true, 216000},    {u"-3", mm, u'.', false, 0},        {u"-3", inch, u'.', false, 0},
      {u"abc", mm, u'.', false, 0},        {u"abc", inch, u'.', false, 0},     {u"", inch, u'.', false, 0},
      // Millimetres whose thousandths pass 32 bits clamp instead of wrapping.
      {u"4294968", mm, u'.', true, 0xFFFFFFFFu},
      {u"99999999999", inch, u'.', true, 0xFFFFFFFFu},
  };
  for (const Row& row : rows) {
    // The 7 shows whether Parse touched value: after a failure it must still be there.
    uint32_t value = 7;
    EXPECT_EQ(W::Parse(row.text, row.unit, row.decimal, value), row.parses) << NarrowText(row.text);
    EXPECT_EQ(value, row.parses ? row.value : 7u) << NarrowText(row.text);
  }
}

// ------------------------------------------------------------ locale

class PagesPaperLocale : public ::testing::Test {
 protected:
  TestStore store;
  PaperSheet sheet;
  PaperResources resources;
};

TEST_F(PagesPaperLocale, TheLocaleGivesTheUnitAndTheDecimal) {
  ASSERT_TRUE(WriteProfileStringW(u"intl", u"iMeasure", u"0"));
  ASSERT_TRUE(WriteProfileStringW(u"intl", u"sDecimal", u","));
  // 0 in key 285 means that no unit is chosen yet, so the locale decides; iMeasure 0 is metric,
  // hence display unit 2.
  sheet.session->GetSettingsAccessor().SetValue(285, 0);
  GPaperSizeFeature paper(sheet.session.get());
  EXPECT_EQ(paper.GetDisplayUnit(), 2);
  // A stored unit overrides iMeasure, but the decimal sign still comes from the locale.
  sheet.Set(285, 1);
  EXPECT_EQ(paper.FormatSize(), RWWString(u"8,5 by 11 inches"));
  sheet.Set(285, 0);
  GCustomPaperSizeFeature custom(sheet.session.get());
  EXPECT_EQ(custom.GetUnit(), GCustomPaperSizeFeature::kMetricUnit);
  EXPECT_EQ(sheet.Value(285), 2);  // stored from then on
  ASSERT_TRUE(WriteProfileStringW(u"intl", u"iMeasure", u"1"));
  // The unit found last time is now stored in key 285, so the key must go back to 0 before the
  // locale counts again. The same object then answers inches, so the locale is not read just once
  // at construction.
  sheet.Set(285, 0);
  EXPECT_EQ(custom.GetUnit(), GCustomPaperSizeFeature::kInchUnit);
  EXPECT_EQ(sheet.Value(285), 1);
}

// ------------------------------------------------------------ media tokens

TEST(PagesMediaTokens, EveryTokenOfThePrinterRoundTrips) {
  // Each media type the printer takes keeps its own id on the Paper page:
  // those above 11133 and "Unspecified" were once read as custom types.
  struct Row {
    const char* token;
    int16_t id;
  };
  // Matching is exact: "plain" in small letters is not "Plain" and, like "My Card", falls to
  // 11144, the id for names outside the list.
  const Row rows[] = {{"Plain", 11101},     {"Quorel", 11124},      {"Brantis", 11125},    {"Lumeno", 11126},
                      {"Vespin", 11127},    {"Tarvik", 11128},      {"Clarent", 11129},    {"Folvane", 11130},
                      {"Folmira", 11131},   {"Opalise", 11133},     {"Sorvent", 11134},    {"Sorvella", 11135},
                      {"Mirtal", 11136},    {"Mirdon", 11137},      {"Pextrin", 11138},    {"Transparency", 11104},
                      {"Letterhead", 11106}, {"Labels", 11107},     {"Unspecified", 11913}, {"My Card", 11144},
                      {"plain", 11144}};
  for (const Row& row : rows) {
    EXPECT_EQ(zkmedia::MediaIdOfToken(row.token), row.id) << row.token;
    // 11144 stands for many names, and its way back yields the name passed in, here "x", so it
    // cannot be compared with the token.
    if (row.id != 11144) {
      EXPECT_EQ(std::string(zkmedia::MediaTokenOfId(row.id, RWCString("x")).Data()), row.token);
    }
  }
  EXPECT_EQ(zkmedia::PaperPageMediaIds().size(), 19u);
  const RWCString own("My Card");
  // 11132 has no row above and gives "Plain" instead of the name passed in; 11139 and 11144 hand
  // that name back.
  EXPECT_EQ(std::string(zkmedia::MediaTokenOfId(11132, own).Data()), "Plain");
  EXPECT_EQ(std::string(zkmedia::MediaTokenOfId(11139, own).Data()), "My Card");
  EXPECT_EQ(std::string(zkmedia::MediaTokenOfId(11144, own).Data()), "My Card");
}

}  // namespace paper_test
}  // namespace
