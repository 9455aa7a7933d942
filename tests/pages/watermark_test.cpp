// The shared watermark edit state: defaults on an empty list, unique names,
// begin, commit and delete, selection by name and the list-full hint.
#include <gtest/gtest.h>

#include "effectsfixture.h"
#include "pages/watermark.h"

namespace {
namespace watermark_test {

using namespace zktest;

// These tests drive the watermark adaptor against a session owned by an EffectsSheet, and read the
// list and settings back through the sheet, so they see what was really stored. A test fills the
// pool with AddMember or lets BeginEdit fill an empty one. It then sets a mode, a message or a
// font, stores a name from MakeUniqueName and calls CommitEdit, in that order. Two modes are in
// play: the adaptor's edit mode, shared by the adaptors of a session, and the kModeKey setting,
// which says on which pages the selected watermark prints.
class WatermarkEdit : public ::testing::Test {
 protected:
  // Goes straight to the session's pool and touches no edit state, so it can be called before or
  // after an adaptor is made.
  void AddMember(const char* name, const char* message) {
    sheet.session->GetWatermarkPool()->Add(Watermark(name, message));
  }
  // gtest builds a new fixture object for each test, so no list or selection carries over from one
  // test to the next.
  EffectsSheet sheet;
};

TEST_F(WatermarkEdit, AnEmptyListGetsTheFourDefaultsAndNothingIsSelected) {
  GWatermarkFeature feature(sheet.session.get());
  feature.BeginEdit();
  // The comparison covers order as well as content: the defaults must be appended in this
  // sequence.
  EXPECT_EQ(sheet.Names(), (std::vector<std::string>{"", "Confidential", "SAMPLE", "Draft"}));
  // The leading space belongs to the text; SelectByName is later given the same spelling.
  EXPECT_EQ(sheet.MemberText("", zkwm::kMessageKey), " (none)");
  EXPECT_EQ(sheet.MemberValue("Draft", zkwm::kSizeKey), 220);
  EXPECT_EQ(sheet.MemberValue("Draft", zkwm::kStyleKey), 1);
  EXPECT_EQ(sheet.MemberValue("", zkwm::kStyleKey), 0);
  EXPECT_EQ(sheet.MemberValue("SAMPLE", zkwm::kAngleModeKey), zkwm::kDiagonal);
  // 924 is missing from these settings: the shading and colour are 224.
  EXPECT_EQ(sheet.MemberValue("SAMPLE", zkwm::kShadingKey), 224);
  EXPECT_EQ(sheet.MemberValue("SAMPLE", zkwm::kRedKey), 224);
  EXPECT_EQ(sheet.MemberText("SAMPLE", zkwm::kFontKey), "Arial");
  EXPECT_EQ(feature.GetMode(), GWatermarkFeature::kNoneSelected);
  EXPECT_EQ(feature.GetMessage(), " (none)");
  // The value 2 goes with no selection. The tests below expect it again whenever a selection is
  // cleared.
  EXPECT_EQ(sheet.Value(zkwm::kModeKey), 2);
  // A second edit adds nothing.
  feature.BeginEdit();
  // Defaults are added only to an empty list, so the count stays at four.
  EXPECT_EQ(sheet.Names().size(), 4u);
}

TEST_F(WatermarkEdit, FontsFollowTheCodePageAndTheSystemFamily) {
  struct Row {
    uint16_t codePage;
    int32_t family;
    const char* face;
    int16_t charSet;
  } rows[] = {
      {932, 2, "\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9", 128},
      {932, 1, "\x82\x6C\x82\x72\x20\x82\x6F\x96\xBE\x92\xA9", 128},
      {949, 2, "\xB9\xD9\xC5\xC1\xC3\xBC", 129},
      {949, 3, "\xB9\xD9\xC5\xC1", 129},
      {950, 2, "\xB2\xD3\xA9\xFA\xC5\xE9", 136},
      {950, 1, "\xB7\x73\xB2\xD3\xA9\xFA\xC5\xE9", 136},
      {936, 2, "\xCB\xCE\xCC\xE5", 134},
      {1250, 2, "Arial CE", 238},
      {1250, 1, "Arial", 238},
      {1251, 2, "Arial Cyr", 204},
      {1252, 2, "Arial", 0},
      {1361, 1, "Arial", 130},
      {437, 2, "Arial", 255},
  };
  // The code page alone fixes the character set, while the family can change the face: 1250 gives
  // 238 for both families, but "Arial CE" for family 2 and "Arial" for family 1. The Asian faces
  // are compared as raw bytes, so the encoding of this source does not matter.
  for (const Row& row : rows) {
    std::string face;
    int16_t charSet = 0;
    zkwm::DefaultWatermarkFont(row.codePage, row.family, face, charSet);
    EXPECT_EQ(face, row.face) << row.codePage << " " << row.family;
    EXPECT_EQ(charSet, row.charSet) << row.codePage;
  }
}

TEST_F(WatermarkEdit, ANewMessageThatIsTakenIsNumberedFromTwo) {
  GWatermarkFeature feature(sheet.session.get());
  feature.BeginEdit();
  // "Draft" is already there as a default, so the first pass gets #2. That commit takes "Draft #2"
  // as well, and the second pass moves on to #3.
  for (const char* expected : {"Draft #2", "Draft #3"}) {
    // Has to be set again in each pass, because CommitEdit leaves the mode at kSelected.
    feature.SetMode(GWatermarkFeature::kNewTyped);
    feature.SetMessage("Draft");
    // MakeUniqueName only proposes a name; CommitEdit works with the one stored by SetName.
    feature.SetName(feature.MakeUniqueName());
    EXPECT_EQ(std::string(feature.GetName().Data()), expected);
    feature.CommitEdit();
    EXPECT_EQ(sheet.Text(zkwm::kSelectedKey), expected);
    EXPECT_EQ(feature.GetMode(), GWatermarkFeature::kSelected);
  }
  EXPECT_EQ(sheet.Names().back(), "Draft #3");
  // Committing a new watermark selects it, which moves the page setting from 2, nothing selected,
  // to 0.
  EXPECT_EQ(sheet.Value(zkwm::kModeKey), 0);
  // An empty message gives no name, and commits nothing.
  const size_t count = sheet.Names().size();
  feature.SetMode(GWatermarkFeature::kNew);
  feature.SetMessage("");
  feature.SetName(feature.MakeUniqueName());
  EXPECT_EQ(feature.GetName().Length(), 0u);
  // Committing without a name must leave the list as it was, so the count taken above still holds.
  feature.CommitEdit();
  EXPECT_EQ(sheet.Names().size(), count);
}

TEST_F(WatermarkEdit, ChangingAFontReplacesTheMemberAndKeepsItsSelectionAndPages) {
  AddMember("Secret", "Secret");
  AddMember("Other", "Other");
  sheet.SetText(zkwm::kSelectedKey, "Secret");
  sheet.Set(zkwm::kModeKey, 1);  // first page only
  GWatermarkFeature feature(sheet.session.get());
  feature.BeginEdit();
  // BeginEdit found "Secret" in the list and took it as selected. The rest of the test changes
  // that member, so a failure here ends it.
  ASSERT_EQ(feature.GetMode(), GWatermarkFeature::kSelected);
  feature.SetCharSet(2);
  EXPECT_EQ(feature.GetMode(), GWatermarkFeature::kSelected);  // the character set alone changes nothing
  feature.SetFontName("Courier New");
  EXPECT_EQ(feature.GetMode(), GWatermarkFeature::kChanged);
  // The member being changed does not collide with itself: the name stays "Secret" and does not
  // become "Secret #2".
  feature.SetName(feature.MakeUniqueName());
  EXPECT_EQ(std::string(feature.GetName().Data()), "Secret");
  feature.CommitEdit();
  // The replacement is a removal followed by an append, so "Secret" moves behind "Other".
  EXPECT_EQ(sheet.Names(), (std::vector<std::string>{"Other", "Secret"}));
  EXPECT_EQ(sheet.MemberText("Secret", zkwm::kFontKey), "Courier New");
  // The character set did not change the mode by itself, but it is kept and written along with the
  // font.
  EXPECT_EQ(sheet.MemberValue("Secret", zkwm::kCharSetKey), 2);
  EXPECT_EQ(sheet.Text(zkwm::kSelectedKey), "Secret");
  // A changed member keeps its page setting of 1, where committing a new one gives 0.
  EXPECT_EQ(sheet.Value(zkwm::kModeKey), 1);
  EXPECT_EQ(feature.GetMode(), GWatermarkFeature::kSelected);
}

TEST_F(WatermarkEdit, SelectionByNameSetsThePagesItPrintsOn) {
  AddMember("Secret", "Secret");
  GWatermarkFeature feature(sheet.session.get());
  feature.SelectByName("Secret");
  EXPECT_EQ(sheet.Value(zkwm::kModeKey), 0);
  // With 1 already set, selecting again must not put the setting back to 0.
  sheet.Set(zkwm::kModeKey, 1);
  feature.SelectByName("Secret");
  EXPECT_EQ(sheet.Value(zkwm::kModeKey), 1);
  // No member of this name was added, and BeginEdit has not run: the text itself is taken as a
  // request to clear the selection.
  feature.SelectByName(" (none)");
  EXPECT_EQ(sheet.Text(zkwm::kSelectedKey), "");
  EXPECT_EQ(sheet.Value(zkwm::kModeKey), 2);
  // Names are compared exactly.
  EXPECT_EQ(feature.FindByName("secret"), nullptr);
  EXPECT_NE(feature.FindByName("Secret"), nullptr);
}

TEST_F(WatermarkEdit, BeginningOnAMissingSelectionClearsIt) {
  // One member is enough to keep BeginEdit from adding the defaults, which leaves it only the
  // missing name to deal with.
  AddMember("", " (none)");
  sheet.SetText(zkwm::kSelectedKey, "Gone");
  sheet.Set(zkwm::kModeKey, 0);
  GWatermarkFeature feature(sheet.session.get());
  feature.BeginEdit();
  EXPECT_EQ(sheet.Text(zkwm::kSelectedKey), "");
  EXPECT_EQ(sheet.Value(zkwm::kModeKey), 2);
  EXPECT_EQ(feature.GetMode(), GWatermarkFeature::kNoneSelected);
}

TEST_F(WatermarkEdit, DeleteRemovesTheSelectedMemberOnlyWhenOneIsSelected) {
  AddMember("A", "A");
  AddMember("B", "B");
  sheet.SetText(zkwm::kSelectedKey, "A");
  GWatermarkFeature feature(sheet.session.get());
  feature.BeginEdit();
  feature.DeleteSelected();
  EXPECT_EQ(sheet.Names(), std::vector<std::string>{"B"});
  EXPECT_EQ(sheet.Text(zkwm::kSelectedKey), "");
  // A new watermark being typed deletes nothing.
  sheet.SetText(zkwm::kSelectedKey, "B");
  // The mode decides, not the stored name: "B" is selected in the settings, yet it stays in the
  // list. The selection is cleared all the same.
  feature.SetMode(GWatermarkFeature::kNewTyped);
  feature.DeleteSelected();
  EXPECT_EQ(sheet.Names(), std::vector<std::string>{"B"});
  EXPECT_EQ(sheet.Text(zkwm::kSelectedKey), "");
}

TEST_F(WatermarkEdit, TheListIsFullAtThirtyOneCountingANewOne) {
  // Thirty members, one below the limit of 31.
  for (int i = 0; i < 30; ++i) AddMember(("W" + std::to_string(i)).c_str(), "m");
  GWatermarkFeature feature(sheet.session.get());
  feature.SetMode(GWatermarkFeature::kSelected);
  EXPECT_FALSE(feature.IsListFull());
  EXPECT_EQ(sheet.UIValue(zkwm::kFullStateKey), 2);
  // A new watermark counts before it is committed: 30 + 1 reaches 31, so the list is full and the
  // UI value turns from 2 to 1.
  feature.SetMode(GWatermarkFeature::kNew);
  EXPECT_TRUE(feature.IsListFull());
  EXPECT_EQ(sheet.UIValue(zkwm::kFullStateKey), 1);
  EXPECT_EQ(sheet.UIValue(zkwm::kFullMessageKey), 11081);
}

TEST_F(WatermarkEdit, AdaptorsShareOneStateThatTheLastOneFrees) {
  // Held by pointer so that the test can choose when each adaptor goes away.
  auto first = std::make_unique<GWatermarkFeature>(sheet.session.get());
  auto second = std::make_unique<GWatermarkFeature>(sheet.session.get());
  ASSERT_NE(first->GetWatermarkState(), nullptr);
  EXPECT_EQ(first->GetWatermarkState(), second->GetWatermarkState());
  first->SetMode(GWatermarkFeature::kNewTyped);
  EXPECT_EQ(second->GetMode(), GWatermarkFeature::kNewTyped);
  EXPECT_EQ(first->GetWatermarkState()->limit, 31);
  first.reset();
  // One adaptor is left, so the shared state must still be there.
  EXPECT_NE(sheet.UIValue(0x4000006E), 0);
  second.reset();
  EXPECT_EQ(sheet.UIValue(0x4000006D), 0);
  EXPECT_EQ(sheet.UIValue(0x4000006E), 0);
  // Had the old state survived, this would still read kNewTyped.
  GWatermarkFeature third(sheet.session.get());
  EXPECT_EQ(third.GetMode(), GWatermarkFeature::kNoneSelected);
}

TEST_F(WatermarkEdit, ThePageListIsNoneThenTheNamesSortedWithoutCase) {
  GWatermarkFeature feature(sheet.session.get());
  feature.BeginEdit();
  // Added after BeginEdit on purpose: a list that already held "apple" would not have received the
  // defaults.
  AddMember("apple", "apple");
  GWatermarkComboFeature combo(sheet.session.get());
  std::vector<std::string> names;
  for (const RWCString& name : combo.SortedNames()) names.emplace_back(name.Data());
  // The list has five members but four names come back, as the entry for no watermark is left out.
  // By byte values "apple" would sort last; without case it comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Confidential", "Draft", "SAMPLE"}));
  sheet.SetText(zkwm::kSelectedKey, "Gone");
  sheet.Set(zkwm::kModeKey, 0);
  // Returns 1 when it had to clear a selection and 0 when there was nothing to clear, as the
  // second call shows.
  EXPECT_EQ(combo.ClearMissingSelection(), 1);
  EXPECT_EQ(sheet.Value(zkwm::kModeKey), 2);
  EXPECT_EQ(combo.ClearMissingSelection(), 0);
}

TEST_F(WatermarkEdit, TheNamesAreEnumeratedInListOrder) {
  AddMember("B", "B");
  AddMember("A", "A");
  GWatermarkFeature feature(sheet.session.get());
  // The position is part of the enumeration's state, so it is set to the start before the first
  // NextName.
  feature.ResetEnumeration();
  RWCString name;
  std::vector<std::string> names;
  while (feature.NextName(name)) names.emplace_back(name.Data());
  EXPECT_EQ(names, (std::vector<std::string>{"B", "A"}));
}

TEST_F(WatermarkEdit, ValueTablesMapBothWays) {
  EXPECT_EQ(zkwm::ShadingStringId(255), 11089);
  EXPECT_EQ(zkwm::ShadingStringId(200), 11090);
  EXPECT_EQ(zkwm::ShadingStringId(0), 11097);
  EXPECT_EQ(zkwm::ShadingForStringId(11095), 64);
  EXPECT_EQ(zkwm::ColourStringId(0, 255, 255), 11086);
  EXPECT_EQ(zkwm::ColourStringId(224, 224, 224), 11067);
  int16_t r, g, b;
  zkwm::ColourForStringId(11088, r, g, b);
  EXPECT_EQ((std::vector<int16_t>{r, g, b}), (std::vector<int16_t>{255, 0, 255}));
  zkwm::ColourForStringId(11067, r, g, b);
  // The two directions are not inverses here: 224, 224, 224 maps to 11067, but 11067 maps back to
  // 255, 255, 255.
  EXPECT_EQ((std::vector<int16_t>{r, g, b}), (std::vector<int16_t>{255, 255, 255}));
  EXPECT_EQ(zkwm::StyleStringId(3), 11064);
}

}  // namespace watermark_test
}  // namespace
