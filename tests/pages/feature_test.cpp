// The value adaptors: print quality (plain and extended tables), print
// mode (the booklet choices and what is offered), two-sided printing seen
// relative to the page, and the keyed base.
#include <gtest/gtest.h>

#include "config/attrcomp.h"
#include "config/optmedia.h"
#include "config/valattr.h"
#include "pages/feature.h"
#include "pagesfixture.h"

namespace {
namespace feature_test {

using zktest::ToySheet;

// Group 249 must already hold 323, 324 and 325. The kind in 911 is written only if asked for and
// not yet present; an existing one keeps its value.
void SetResolution(ToySheet& sheet, int16_t x, int16_t y, int16_t type, int16_t kind, bool withKind) {
  MPersistentObject* group = sheet.session->GetSettingsAccessor().FindGroup(249);
  static_cast<GValueAttribute*>(group->FindByKey(323))->SetValue(x);
  static_cast<GValueAttribute*>(group->FindByKey(324))->SetValue(y);
  static_cast<GValueAttribute*>(group->FindByKey(325))->SetValue(type);
  if (withKind && !group->FindByKey(911)) group->Add(new GValueAttribute(kind, 911));
}

// The kind matters only in the extended table at 1200 x 1200: 141, 180 and 212 give 4, 5 and 6,
// where the plain table says 1. What fits no row falls back to 2, such as 600 x 300, 300 x 300 of
// type 2, or the unknown kind 99 in the extended table.
TEST(PagesPrintQuality, IndexFromTheResolutionInBothTables) {
  struct Case {
    int16_t x, y, type, kind;
    int32_t plain, extended;
  };
  const Case cases[] = {
      {300, 300, 1, 0, 3, 3},      {600, 600, 1, 0, 2, 2},     {600, 600, 2, 0, 0, 0},
      {1200, 1200, 1, 0, 1, 1},    {1200, 1200, 2, 141, 1, 4}, {1200, 1200, 1, 180, 1, 5},
      {1200, 1200, 1, 212, 1, 6},  {1200, 1200, 1, 99, 1, 2},  {600, 300, 1, 0, 2, 2},
      {300, 300, 2, 0, 2, 2},
  };
  for (const Case& c : cases) {
    for (bool extended : {false, true}) {
      ToySheet sheet;
      SetResolution(sheet, c.x, c.y, c.type, c.kind, true);
      // Ensuring key 910 is what turns the extended table on.
      if (extended) sheet.session->GetSettingsAccessor().EnsureValue(0, 910);
      GPrintQualityFeature quality(sheet.session.get());
      EXPECT_EQ(quality.IsExtended(), extended);
      EXPECT_EQ(quality.GetIndex(), extended ? c.extended : c.plain)
          << c.x << "x" << c.y << " type " << c.type << " kind " << c.kind << (extended ? " extended" : "");
    }
  }
}

// Starting from 4, key 250 ends at 0 for indexes 1 and 6, at -1 for 4 and 5, and at 4 for the
// others tried. An index outside the plain table, here 9, writes 600 x 600 type 1 and reads back
// as 2.
TEST(PagesPrintQuality, SettingAnIndexWritesTheResolutionAndTheEnhancement) {
  struct Case {
    bool extended;
    int32_t index;
    int16_t x, type, kind, enhance;
  };
  // The toy settings start at 600 x 600 type 1 with 250 at 4.
  const Case cases[] = {
      {false, 0, 600, 2, -1, 4},  {false, 1, 1200, 1, -1, 0}, {false, 3, 300, 1, -1, 4},
      {false, 9, 600, 1, -1, 4},  {true, 0, 600, 2, 0, 4},    {true, 1, 1200, 1, 0, 0},
      {true, 4, 1200, 1, 141, -1}, {true, 5, 1200, 1, 180, -1}, {true, 6, 1200, 1, 212, 0},
      {true, 2, 600, 1, 0, 4},
  };
  for (const Case& c : cases) {
    ToySheet sheet;
    // The extended cases start with kind 7, which no row writes. Index 2 therefore still counts as
    // a change although the resolution stays the same: the kind goes from 7 to 0.
    SetResolution(sheet, 600, 600, 1, 7, c.extended);
    if (c.extended) sheet.session->GetSettingsAccessor().EnsureValue(0, 910);
    GPrintQualityFeature quality(sheet.session.get());
    if (c.extended) {
      quality.SetIndexExtended(c.index);
    } else {
      quality.SetIndex(c.index);
    }
    // The plain getter does not return a kind, so the -1 set here is what the plain cases expect.
    int16_t x = 0, y = 0, type = 0, kind = -1;
    if (c.extended) {
      EXPECT_EQ(quality.GetResolutionExtended(x, y, type, kind), 1);
    } else {
      EXPECT_EQ(quality.GetResolution(x, y, type), 1);
    }
    EXPECT_EQ(x, c.x) << c.index;
    // The resolutions written are square, so one number in the table serves for both directions.
    EXPECT_EQ(y, c.x) << c.index;
    EXPECT_EQ(type, c.type) << c.index;
    EXPECT_EQ(kind, c.kind) << c.index;
    EXPECT_EQ(sheet.Value(250), c.enhance) << c.index << (c.extended ? " extended" : "");
    // Index 9 of the plain table writes the values the settings hold.
    const bool plainDefault = !c.extended && c.index == 9;
    EXPECT_EQ(quality.WasChanged(), plainDefault ? 0 : 1) << c.index;
    EXPECT_EQ(quality.GetIndex(), plainDefault ? 2 : c.index);
  }
}

TEST(PagesPrintQuality, ChoicesOfTheDevice) {
  ToySheet sheet;  // resolutions 600 x 600 type 2, 300 x 300 type 1
  GPrintQualityFeature quality(sheet.session.get());
  // The 9 put in beforehand must be gone afterwards: the list is replaced, not added to.
  std::vector<int32_t> indexes{9};
  quality.ListAvailable(indexes);
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(quality.GetChoiceString(2), 12122);
  EXPECT_EQ(quality.GetChoiceString(3), 12123);
  EXPECT_EQ(quality.GetChoiceString(6), 12132);
  // Numbers past either end of the table give 0xFFFF, meaning no string.
  EXPECT_EQ(quality.GetChoiceString(7), 0xFFFF);
  EXPECT_EQ(quality.GetChoiceString(-1), 0xFFFF);
  EXPECT_EQ(quality.Is1200Available(), 0);  // no media pool
  EXPECT_EQ(quality.WasChanged(), 0);
  EXPECT_EQ(quality.GetState(), 0);
}

// Key 279 holds the binding and 280 the booklet paper, and the pair picks the index. Binding 0
// gives 0 whatever the paper is, and so does a paper without a row, such as 77. Bindings other
// than 0 and 2 count as 1: 3 with paper 23 gives 3, and -1 with paper 22 gives 4.
TEST(PagesPrintMode, IndexFromTheBookletSettings) {
  struct Case {
    int16_t binding, paper;
    int16_t index;
  };
  const Case cases[] = {{0, 23, 0}, {1, 1, 1},  {1, 21, 2},  {1, 23, 3},  {1, 22, 4},  {2, 1, 5},
                        {2, 23, 7}, {2, 22, 8}, {1, 6, 9},   {2, 6, 10},  {1, 39, 11}, {2, 39, 12},
                        {1, 40, 13}, {2, 40, 14}, {3, 23, 3}, {-1, 22, 4}, {1, 77, 0}};
  for (const Case& c : cases) {
    ToySheet sheet;
    GSettingsAccessor view = sheet.session->GetSettingsAccessor();
    view.SetValue(279, c.binding);
    view.SetValue(280, c.paper);
    GPrintModeFeature mode(sheet.session.get());
    EXPECT_EQ(mode.GetValue(), c.index) << c.binding << "/" << c.paper;
    EXPECT_EQ(mode.WasChanged(), 1);
  }
}

// Choices 1 to 14 must read back as the number that was set, which needs a distinct pair of
// binding and paper for each. Off, or a number outside the table, clears the binding but keeps the
// paper, so 2 and 23 become 0 and 23.
TEST(PagesPrintMode, SettingAChoiceWritesItsRowAndOffLeavesThePaper) {
  for (int16_t index = 1; index <= 14; ++index) {
    ToySheet sheet;
    GPrintModeFeature mode(sheet.session.get());
    EXPECT_EQ(mode.SetValue(index), 1);
    EXPECT_EQ(mode.GetValue(), index);
    EXPECT_EQ(mode.GetChoiceString(index) != 0xFFFF, true);
  }
  for (int16_t off : {0, 15, -1}) {
    ToySheet sheet;
    GSettingsAccessor view = sheet.session->GetSettingsAccessor();
    view.SetValue(279, 2);
    view.SetValue(280, 23);
    GPrintModeFeature mode(sheet.session.get());
    mode.SetValue(off);
    EXPECT_EQ(sheet.Value(279), 0) << off;
    EXPECT_EQ(sheet.Value(280), 23) << off;
  }
  // The string numbers are not one unbroken run: 0 to 8 fit 11032 to 11040, but 13 has 13623.
  EXPECT_EQ(PrintModeStringId(0), 11032);
  EXPECT_EQ(PrintModeStringId(8), 11040);
  EXPECT_EQ(PrintModeStringId(13), 13623);
  EXPECT_EQ(PrintModeStringId(15), 0xFFFF);
}

// Without a list from the model the choices follow the paper in key 260. Letter, paper 1, gets 1
// and 5, the rows for that paper with either binding, and also 9. A list from the model takes the
// place of these, so a letter list holding only 5 drops 1 and 9. Off is offered in each case, and
// it stands alone if the model has lists but none for the paper.
TEST(PagesPrintMode, ChoicesOfferedForThePaper) {
  zktest::TestResourceModule module;  // string 11051 is "4"
  struct Case {
    const char* what;
    int16_t paper;
    bool lists;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"letter, no large papers", 1, false, {0, 1, 5, 9}},
      {"tabloid paper 6", 6, false, {0, 9}},
      {"A4", 23, false, {0, 3, 7}},
      {"the model's list for A4, large indexes dropped", 23, true, {0, 3, 7}},
      {"the model's list for letter", 1, true, {0, 5}},
      {"no list for the paper", 6, true, {0}},
  };
  for (const Case& c : cases) {
    ToySheet sheet;
    sheet.session->GetSettingsAccessor().SetValue(260, c.paper);
    if (c.lists) {
      auto* lists = new GAttributeComposite(909);
      auto* a4 = new GBookletComposite(23, 0);
      // Of these 3 and 7 are left. Indexes 4 and 8 are the rows for paper 22, and 0xFFFF is no
      // index at all.
      for (uint16_t k : {3, 4, 7, 0xFFFF, 8}) a4->AppendKey(k);
      auto* letter = new GBookletComposite(1, 0);
      letter->AppendKey(5);
      lists->Add(a4);
      lists->Add(letter);
      sheet.configuration->Add(lists);
    }
    GPrintModeFeature mode(sheet.session.get());
    std::vector<int32_t> indexes;
    mode.ListAvailable(indexes);
    EXPECT_EQ(indexes, c.expected) << c.what;
  }
}

// On a page turned by 90 or 270 the values 1 and 2 change places; 0, 3 and the upright
// orientations pass through unchanged. Setting has to undo the turn: at 90 a stored 1 is seen as
// 2, and setting 2 must store 1 again.
TEST(PagesDuplex, TheSeenValueTurnsWithThePage) {
  struct Case {
    int16_t orientation, stored, seen;
  };
  const Case cases[] = {{0, 1, 1},   {0, 2, 2},  {180, 1, 1}, {90, 1, 2},
                        {90, 2, 1},  {270, 2, 1}, {90, 0, 0},  {90, 3, 3}};
  for (const Case& c : cases) {
    ToySheet sheet;
    GSettingsAccessor view = sheet.session->GetSettingsAccessor();
    view.SetValue(265, c.orientation);
    view.SetValue(253, c.stored);
    GDuplexFeature duplex(sheet.session.get());
    EXPECT_EQ(duplex.GetValue(), c.seen) << c.orientation << "/" << c.stored;
    ASSERT_EQ(duplex.SetValue(c.seen), 1);
    EXPECT_EQ(sheet.Value(253), c.stored) << c.orientation << "/" << c.stored;
  }
}

TEST(PagesDuplex, OffAlsoTurnsTheBookletOffAndEitherKeyCountsAsAChange) {
  ToySheet sheet;
  GSettingsAccessor view = sheet.session->GetSettingsAccessor();
  view.SetValue(253, 1);
  view.SetValue(279, 1);
  // Changes are counted from here, so the two values set above do not show in WasChanged.
  sheet.session->BeginChange(nullptr);
  GDuplexFeature duplex(sheet.session.get());
  EXPECT_EQ(duplex.WasChanged(), 0);
  duplex.SetValue(0);
  EXPECT_EQ(sheet.Value(253), 0);
  EXPECT_EQ(sheet.Value(279), 0);
  sheet.session->EndChange();
  // A second change starts from the new values. This time only the booklet key is touched, and
  // that alone must count for the duplex feature.
  sheet.session->BeginChange(nullptr);
  view.SetValue(279, 2);
  EXPECT_EQ(duplex.WasChanged(), 1);
  sheet.session->GetUIStateAccessor().SetValue(GDuplexFeature::kStateKey, 2);
  EXPECT_EQ(duplex.GetState(), 2);
  sheet.session->GetUIStateAccessor().SetValue(GPrintModeFeature::kStateKey, 1);
  EXPECT_EQ(GPrintModeFeature(sheet.session.get()).GetState(), 1);
}

// The feature works on the one key it is given, here 265, the page's orientation. GetSettingValue
// can read others: 323 lies inside a group and is still found, and an unknown key such as 4711
// reads as 0. The access flags come from the site.
TEST(PagesFeature, KeyedBaseReadsWritesAndReportsAccess) {
  ToySheet sheet;
  GKeyedFeature copies(sheet.session.get(), 265);
  EXPECT_EQ(copies.GetValue(), 0);
  EXPECT_EQ(copies.SetValue(90), 1);
  EXPECT_EQ(copies.GetValue(), 90);
  EXPECT_EQ(copies.WasChanged(), 1);
  EXPECT_EQ(copies.GetSettingValue(323), 600);  // nested: found depth first
  EXPECT_EQ(copies.GetSettingValue(4711), 0);
  EXPECT_EQ(copies.GetState(), 0);
  sheet.site.access = 1;
  EXPECT_EQ(copies.GetAccessFlags(), 1u);
}

}  // namespace feature_test
}  // namespace
