// Quick Sets of the reference printer through the window system: the pool
// filled from the model, the box of every page following a change, saving
// with the name prompt and its refusals, the limit, choosing, renaming and
// deleting, custom sizes that went away, and stored pools that are refused.
#include <gtest/gtest.h>

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/valattr.h"
#include "pages/colorpg.h"
#include "pages/pagerows.h"
#include "pages/quickset.h"
#include "refpages.h"
#include "rw/rwerr.h"
#include "services/osfactry.h"
#include "services/svctree.h"

namespace {
namespace quickset_test {

using zktest::ReferencePages;
using Items = std::vector<std::u16string>;
namespace script = zkui::script;

// Both pages carry the same box and button ids, so the helpers below take the page window as well.
// kGrayscale is used on the color page only.
constexpr WORD kBox = 1011, kButton = 1012, kGrayscale = 13116;
// The leading space is part of the name. Every lookup and comparison of this entry needs it.
const std::u16string kFactory = u" Factory Defaults";

// Has the plain function signature that ReferencePages::Rows expects, so it can be handed to Open.
// The Quick Set rows are added after the color rows, on the same dialog.
void ColorPage(GDialog& page, GUISession* session) {
  AddColorPageRows(page, session, nullptr);
  AddQuickSetRows(page, session);
}

// A page with no settings of its own beyond the Quick Set rows. What its box shows about a color
// change can therefore only have come through the shared session.
void QuickSetsOnly(GDialog& page, GUISession* session) { AddQuickSetRows(page, session); }

// Opens two pages over one session, so that a test can act on one and read the result on the
// other. The window handles belong to sheet, which destroys the windows in its destructor; tests
// must not use color or effects after sheet.NewSession().
class PagesQuickSets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sheet.Ready());
    color = sheet.Open(13000, &ColorPage);
    effects = sheet.Open(6000, &QuickSetsOnly);
    ASSERT_NE(color, nullptr);
    ASSERT_NE(effects, nullptr);
  }
  std::u16string Box(HWND page) { return sheet.Control(page, kBox).text; }
  std::u16string Button(HWND page) { return sheet.Control(page, kButton).text; }
  bool ButtonEnabled(HWND page) { return sheet.Control(page, kButton).enabled; }
  Items Names() { return sheet.Control(color, kBox).items; }
  // The pool belongs to the session, so the pointer must not be kept past the session's end.
  MPersistentObject* Pool() { return sheet.session->HeldQuickSetPool(); }
  // A new feature object on each call. The pool and the settings live in the session, so a feature
  // made here sees what the pages did before, and the other way round.
  GQuickSetFeature Feature() { return GQuickSetFeature(sheet.session.get()); }
  // Saves the current settings through the box: the prompt answers name.
  void SaveAs(HWND page, const std::u16string& name) {
    // The answers are queued before the click, because the click acts at once and the prompt it
    // opens takes its answers from the script.
    script::Type(11514, name);
    script::Click(IDOK);
    sheet.Click(page, kButton);
  }

  // Constructed before SetUp runs; a printer, settings or resource module that failed shows up
  // there through Ready().
  ReferencePages sheet;
  HWND color = nullptr;
  HWND effects = nullptr;
};

TEST_F(PagesQuickSets, AFreshPoolListsTheModelsSetsAndTheFactoryEntry) {
  // The list follows the order of the pool and is not sorted: sorting would put the factory entry
  // first because of its leading space.
  EXPECT_EQ(Names(), (Items{u"Photo", u"Draft", kFactory}));
  EXPECT_EQ(sheet.Control(effects, kBox).items, Names());
  EXPECT_EQ(Box(color), kFactory);
  EXPECT_EQ(Button(color), u"Delete");
  // The button reads Delete for any chosen entry, but stays disabled for the factory entry, which
  // cannot be deleted.
  EXPECT_FALSE(ButtonEnabled(color));
  // The state is kept in the settings as well as in the controls: 0 means that they match the
  // named Quick Set.
  EXPECT_EQ(sheet.Value(zkqs::kUnsavedKey), 0);
  EXPECT_EQ(sheet.Text(zkqs::kNameKey), kFactory);
}

TEST_F(PagesQuickSets, AnyChangeShowsUntitledAndSaveOnEveryPage) {
  // One changed setting is enough to leave the factory entry, and the color page shows it without
  // being activated again.
  sheet.Check(color, kGrayscale, true);
  EXPECT_EQ(Box(color), u"Untitled");
  EXPECT_EQ(Button(color), u"Save");
  EXPECT_TRUE(ButtonEnabled(color));
  // The effects page was already open during the change. It is activated before it is read, as a
  // sheet does when the user turns to it.
  sheet.Activate(effects);
  EXPECT_EQ(Box(effects), u"Untitled");
  EXPECT_EQ(Button(effects), u"Save");
  EXPECT_EQ(sheet.Value(zkqs::kUnsavedKey), 1);
  // Back to the factory values: choosing the entry shows it again.
  sheet.Select(effects, kBox, kFactory);
  // Setting 296 stands behind the grayscale box: 0 goes with the unchecked box below, 1 with the
  // checked one after Draft is chosen.
  EXPECT_EQ(sheet.Value(296), 0);
  sheet.Activate(color);
  EXPECT_EQ(Box(color), kFactory);
  EXPECT_EQ(sheet.Control(color, kGrayscale).checked, BST_UNCHECKED);
}

TEST_F(PagesQuickSets, SavingUntitledPromptsAndTheFactoryNameIsRefused) {
  sheet.Check(color, kGrayscale, true);
  // The prompt cancelled: nothing is stored.
  script::Click(IDCANCEL);
  sheet.Click(color, kButton);
  // Three are Photo, Draft and the factory entry. The factory entry counts as a member of the held
  // pool.
  EXPECT_EQ(Pool()->GetChildCount(), 3u);
  EXPECT_EQ(Box(color), u"Untitled");

  SaveAs(color, u"Mine");
  EXPECT_TRUE(script::Failures().empty());
  // A new Quick Set goes to the end, after the factory entry. That order lasts only until the pool
  // is stored and loaded again.
  EXPECT_EQ(Names(), (Items{u"Photo", u"Draft", kFactory, u"Mine"}));
  EXPECT_EQ(Box(color), u"Mine");
  EXPECT_EQ(Button(color), u"Delete");
  EXPECT_EQ(sheet.Text(zkqs::kNameKey), u"Mine");
  EXPECT_EQ(sheet.Value(zkqs::kUnsavedKey), 0);

  // A typed name of the factory entry: refused, nothing replaced.
  sheet.Check(color, kGrayscale, false);
  // The settings now differ from Mine, so a typed name means Save. With unchanged settings the
  // same typing would offer Rename.
  sheet.Type(color, kBox, kFactory);
  EXPECT_EQ(Button(color), u"Save");
  // Called for its side effect: it empties the record, so that the count below holds only the box
  // from the next click.
  sheet.MessageBoxes();
  sheet.Click(color, kButton);
  const auto boxes = sheet.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"A Quick Set with that name already exists and cannot \nbe replaced.  Please use another name.");
  EXPECT_EQ(Pool()->GetChildCount(), 4u);

  // Another existing name asks; No keeps it, Yes replaces it.
  sheet.Type(color, kBox, u"Mine");
  // Mine was stored with grayscale on and the settings now have it off. Equals is therefore false
  // for as long as the old entry stands, and true once it has been replaced.
  script::AnswerMessageBox(IDNO);
  sheet.Click(color, kButton);
  GQuickSetFeature quick = Feature();
  EXPECT_FALSE(quick.Equals(u"Mine"));
  script::AnswerMessageBox(IDYES);
  sheet.Click(color, kButton);
  EXPECT_TRUE(quick.Equals(u"Mine"));
  // Replacing does not add a member, so the count is still Photo, Draft, the factory entry and
  // Mine.
  EXPECT_EQ(Pool()->GetChildCount(), 4u);
}

// The factory entry counts towards the limit. The model gives 3 members, the loop adds 7 to make
// 10, the eleventh still fits and the twelfth is refused.
TEST_F(PagesQuickSets, ElevenEntriesAreTheLimit) {
  GQuickSetFeature quick = Feature();
  for (int i = 0; i < 7; ++i) {
    // Gives the names Set A to Set G, all different, so that no call replaces an earlier entry and
    // the count grows by one each time.
    const std::u16string name = u"Set " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    ASSERT_EQ(quick.Store(RWWString(name.c_str())), 1) << i;
  }
  ASSERT_EQ(Pool()->GetChildCount(), 10u);
  sheet.MessageBoxes();
  EXPECT_EQ(quick.Store(u"Eleventh"), 1);
  EXPECT_EQ(Pool()->GetChildCount(), 11u);
  EXPECT_TRUE(sheet.MessageBoxes().empty());
  // The refusal is reported twice: by the return value 0 and by a message box. The pool is left as
  // it was.
  EXPECT_EQ(quick.Store(u"Twelfth"), 0);
  EXPECT_EQ(Pool()->GetChildCount(), 11u);
  EXPECT_EQ(sheet.MessageBoxes(),
            (Items{u"There are too many quicksets defined.  Please delete some before adding new ones."}));
  // An entry stored again replaces itself.
  EXPECT_EQ(quick.Store(u"Set A"), 1);
  EXPECT_EQ(Pool()->GetChildCount(), 11u);
}

TEST_F(PagesQuickSets, ChoosingRenamingAndDeleting) {
  // Choosing an entry applies it at once: the setting, the grayscale box and the name all follow,
  // with nothing left unsaved.
  sheet.Select(color, kBox, u"Draft");
  EXPECT_EQ(sheet.Value(296), 1);
  EXPECT_EQ(sheet.Control(color, kGrayscale).checked, BST_CHECKED);
  EXPECT_EQ(Box(color), u"Draft");
  EXPECT_EQ(Button(color), u"Delete");
  EXPECT_TRUE(ButtonEnabled(color));
  sheet.Activate(effects);
  EXPECT_EQ(Box(effects), u"Draft");

  sheet.Type(color, kBox, u"Greys");
  // The settings still equal Draft and only the text differs, so the button offers to rename the
  // entry instead of saving a new one.
  EXPECT_EQ(Button(color), u"Rename");
  sheet.Click(color, kButton);
  // The entry keeps its place between Photo and the factory entry, so renaming is not a delete
  // followed by an add.
  EXPECT_EQ(Names(), (Items{u"Photo", u"Greys", kFactory}));
  EXPECT_EQ(Box(color), u"Greys");
  EXPECT_EQ(sheet.Text(zkqs::kNameKey), u"Greys");

  // Deleting asks first. Cancel leaves all three entries; only OK removes the chosen one.
  script::AnswerMessageBox(IDCANCEL);
  sheet.Click(color, kButton);
  EXPECT_EQ(Names().size(), 3u);
  script::AnswerMessageBox(IDOK);
  sheet.Click(color, kButton);
  EXPECT_EQ(Names(), (Items{u"Photo", kFactory}));
  // With its entry gone the current state has no name, so the box falls back to Untitled and the
  // settings can be saved afresh.
  EXPECT_EQ(Box(color), u"Untitled");
  EXPECT_EQ(Button(color), u"Save");
}

TEST_F(PagesQuickSets, AQuickSetWhoseCustomSizeWentAwayTakesTheFirstPaper) {
  GUISession& session = *sheet.session;
  MPersistentObject* sizes = session.GetCustomSizes();
  ASSERT_NE(sizes, nullptr);
  // The sizes collection takes over the new object, and the paper setting refers to it by its id
  // 0x4001.
  sizes->Add(new GCustomMediaSize(0x4001, RWCString("Card"), 0, 400, 600, 0));
  sheet.Set(zkqs::kPaperKey, 0x4001);
  GQuickSetFeature quick = Feature();
  ASSERT_EQ(quick.Store(u"Cards"), 1);
  MPersistentObject* entry = quick.Find(u"Cards");
  ASSERT_NE(entry, nullptr);
  // With a custom paper chosen, Store also puts a child for the size into the entry, besides the
  // paper id.
  ASSERT_NE(entry->FindByKey(zkqs::kCustomSizeKey), nullptr);
  EXPECT_TRUE(quick.Equals(u"Cards"));

  // The size is deleted meanwhile.
  sheet.Set(zkqs::kPaperKey, 1);
  MPersistentObject* card = nullptr;
  // Returning false ends the walk, so it stops at the first size with the id. The removal waits
  // until the walk is over, since it would change the collection being walked.
  zksvc::ForEachChild(sizes, [&](MPersistentObject* child) {
    auto* size = dynamic_cast<GCustomMediaSize*>(child);
    if (size && size->GetId() == 0x4001) card = child;
    return card == nullptr;
  });
  ASSERT_NE(card, nullptr);
  // Remove hands the object back to the caller, and the dropper disposes of it. From here on card
  // must not be used.
  GUISession::ObjectDropper()(sizes->Remove(card));
  quick.Apply(u"Cards");
  EXPECT_EQ(sheet.Value(zkqs::kPaperKey), 1);
  // Looked up again instead of using the earlier pointer. Apply has altered the stored entry too:
  // its custom size child is gone, and so Equals holds with paper 1.
  entry = quick.Find(u"Cards");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->FindByKey(zkqs::kCustomSizeKey), nullptr);
  EXPECT_TRUE(quick.Equals(u"Cards"));
}

// What the template names comes back, also into settings from before the
// key was named; what a stored entry holds beyond it neither comes back
// nor parts the settings from the Quick Set.
TEST_F(PagesQuickSets, AQuickSetBringsBackWhatTheTemplateNamesAndNothingElse) {
  GUISession& session = *sheet.session;
  // Two keys for the two halves of the test: kTextBlack is named by the template, kNoPjl is not.
  constexpr uint32_t kTextBlack = 585, kNoPjl = 579;
  sheet.Set(kTextBlack, 1);
  GQuickSetFeature quick = Feature();
  ASSERT_EQ(quick.Store(u"Black"), 1);
  MPersistentObject* entry = quick.Find(u"Black");
  ASSERT_NE(entry, nullptr);
  // Puts a key into the stored entry that Store would not have written, to show that Apply and
  // Equals both pass over it.
  entry->Add(new GValueAttribute(0, kNoPjl));
  // Removes the key itself instead of setting it to 0, so Apply has to create the attribute and
  // not just change its value.
  GUISession::ObjectDropper()(session.GetDocumentSettings()->RemoveByKey(kTextBlack));
  ASSERT_EQ(session.GetDocumentSettings()->FindByKey(kTextBlack), nullptr);

  quick.Apply(u"Black");
  EXPECT_EQ(sheet.Value(kTextBlack), 1);
  EXPECT_EQ(session.GetDocumentSettings()->FindByKey(kNoPjl), nullptr);
  EXPECT_TRUE(quick.Equals(u"Black"));
  // The counterpart: a difference in a key that the template names does count.
  sheet.Set(kTextBlack, 0);
  EXPECT_FALSE(quick.Equals(u"Black"));
}

TEST_F(PagesQuickSets, SavingManualColourEqualToThePresetStoresAutomatic) {
  // Manual mode is set while the colour values are still those of the preset, so saving may turn
  // it back to automatic without changing the result.
  sheet.Set(zkcolor::kModeKey, zkcolor::kManual);
  sheet.Check(color, kGrayscale, true);
  SaveAs(color, u"Grey");
  // The switch to automatic happens in the live settings as well as in the entry. Were only the
  // entry changed, the two would differ right after the save.
  EXPECT_EQ(sheet.Value(zkcolor::kModeKey), zkcolor::kAutomatic);
  GQuickSetFeature quick = Feature();
  MPersistentObject* entry = quick.Find(u"Grey");
  ASSERT_NE(entry, nullptr);
  int16_t mode = 0;
  ASSERT_TRUE(zksvc::ValueOf(entry, zkcolor::kModeKey, mode));
  EXPECT_EQ(mode, zkcolor::kAutomatic);
  EXPECT_EQ(Box(color), u"Grey");
}

TEST_F(PagesQuickSets, AQuickSetWhoseWatermarkWentAwayChoosesNone) {
  GSettingsAccessor settings = sheet.session->GetSettingsAccessor();
  MPersistentObject* marks = sheet.session->GetWatermarkPool();
  ASSERT_NE(marks, nullptr);
  // The pool takes over the mark, so the raw pointer stays good only until the mark is removed
  // below.
  auto* mark = new GAttributeComposite(zkwm::kWatermarkKey);
  mark->Add(new GStringAttribute("Secret", zkwm::kNameKey));
  marks->Add(mark);
  // The settings hold the watermark by name and not by pointer, which is why a selection can
  // outlive its mark.
  ASSERT_EQ(settings.SetStringA(zkwm::kSelectedKey, RWCString("Secret")), 1);
  GQuickSetFeature quick = Feature();
  ASSERT_EQ(quick.Store(u"Marked"), 1);
  // Moves the settings to another Quick Set first, so that Apply has something to bring back.
  sheet.Select(color, kBox, u"Photo");
  quick.Apply(u"Marked");
  RWCString selected;
  settings.GetStringA(zkwm::kSelectedKey, selected);
  EXPECT_EQ(std::string(selected.Data()), "Secret");

  GUISession::ObjectDropper()(marks->Remove(mark));
  quick.Apply(u"Marked");
  settings.GetStringA(zkwm::kSelectedKey, selected);
  EXPECT_EQ(std::string(selected.Data()), "");
  // The vanished watermark does not count as a difference, so the Quick Set still matches after it
  // has been applied.
  EXPECT_TRUE(quick.Equals(u"Marked"));
}

// With the switch off the result is 1 whatever the choice: {0, 3} gives 1. With it on, choices 0
// to 2 give 2 and choice 3 gives 12, while values outside that range, such as 7 and -1, fall back
// to 1.
TEST_F(PagesQuickSets, TheComputedValueFollowsTheSwitchAndTheChoice) {
  struct Case {
    int16_t enabled, choice, expected;
  } cases[] = {{0, 3, 1}, {1, 0, 2}, {1, 1, 2}, {1, 2, 2}, {1, 3, 12}, {1, 7, 1}, {1, -1, 1}};
  GQuickSetFeature quick = Feature();
  for (const Case& c : cases) {
    sheet.Set(zkqs::kComputeSwitchKey, c.enabled);
    sheet.Set(zkqs::kComputeChoiceKey, c.choice);
    EXPECT_EQ(quick.ComputedValue(), c.expected) << c.enabled << " " << c.choice;
    // ComputedValue only returns the number. Recompute writes it into the named entry of the pool,
    // which is read back below.
    quick.Recompute(kFactory.c_str());
    int16_t stored = 0;
    ASSERT_TRUE(zksvc::ValueOf(quick.Find(kFactory.c_str()), zkqs::kComputedKey, stored));
    EXPECT_EQ(stored, c.expected);
  }
}

TEST_F(PagesQuickSets, TheAccessoryTestReadsTheInstalledUnit) {
  GQuickSetFeature quick = Feature();
  EXPECT_FALSE(quick.AccessoryInstalled());
  sheet.session->GetSettingsAccessor().SetStringA(316, RWCString("K5213R"));
  EXPECT_TRUE(quick.AccessoryInstalled());
  // Both settings must agree: the unit named in 316 counts only while 308 is not 0.
  sheet.Set(308, 0);
  EXPECT_FALSE(quick.AccessoryInstalled());
}

// ------------------------------------------------------------ stored pools

TEST(PagesQuickSetPool, APoolOfUnnamedOrForeignMembersIsRefusedAndKept) {
  // Three ways in which a member can be unfit: it is no group, it is a group without a name, or
  // its name is a number instead of a string. The functions make a new object per case, since the
  // pool takes it over.
  struct Case {
    const char* name;
    MPersistentObject* (*member)();
  } cases[] = {
      {"a value", [] { return static_cast<MPersistentObject*>(new GValueAttribute(4, 296)); }},
      {"a group without a name", [] {
         auto* set = new GAttributeComposite(0);
         set->Add(new GValueAttribute(1, 296));
         return static_cast<MPersistentObject*>(set);
       }},
      {"a name of another kind", [] {
         auto* set = new GAttributeComposite(0);
         set->Add(new GValueAttribute(1, zkqs::kNameKey));
         return static_cast<MPersistentObject*>(set);
       }},
  };
  const RWWString name(u"QuicksetPool");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new printer and store for every case, so that no pool from the round before is found.
    ReferencePages sheet;
    ASSERT_TRUE(sheet.Ready());
    GDriverServices* services = sheet.printer.Services();
    GAttributeComposite stored(zkpages::kQuickSetPoolKey);
    // A sound member stands beside the unfit one, to show that the pool is refused as a whole and
    // not just trimmed.
    auto* good = new GAttributeComposite(0);
    good->Add(new GStringAttribute("Kept", zkqs::kNameKey));
    stored.Add(good);
    stored.Add(c.member());
    ASSERT_EQ(GetOSFactory()->SaveObject(services, name, &stored), 1);
    // Starts the count from zero, so that the errors found below come from opening the page.
    RWClearInputErrors();
    HWND page = sheet.Open(6000, &QuickSetsOnly);
    ASSERT_NE(page, nullptr);
    EXPECT_GT(RWInputErrorCount(), 0u);
    // Nothing of it is offered: the model's sets take its place.
    EXPECT_EQ(sheet.Control(page, kBox).items, (Items{u"Photo", u"Draft", kFactory}));
    // Ends the session, which is when a pool is saved. The two members found afterwards show that
    // the refused pool was not overwritten by the model's sets.
    sheet.NewSession();
    std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> again(
        GetOSFactory()->RestoreObject(services, name, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetChildCount(), 2u);
  }
}

TEST(PagesQuickSetPool, AStoredPoolComesBackWithoutItsFactoryEntry) {
  ReferencePages sheet;
  ASSERT_TRUE(sheet.Ready());
  HWND page = sheet.Open(6000, &QuickSetsOnly);
  ASSERT_NE(page, nullptr);
  sheet.Set(296, 1);
  {
    // The inner block ends the feature before NewSession destroys the session it points to.
    GQuickSetFeature quick(sheet.session.get());
    ASSERT_EQ(quick.Store(u"Grey"), 1);
    // The name is kept in the settings, which outlive the session; that is how the box can show
    // Grey again at the end.
    quick.SetName(u"Grey");
  }
  sheet.NewSession();
  GDriverServices* services = sheet.printer.Services();
  std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> stored(
      GetOSFactory()->RestoreObject(services, RWWString(u"QuicksetPool"), 0));
  ASSERT_NE(stored, nullptr);
  std::vector<std::u16string> names;
  zksvc::ForEachChild(stored.get(), [&](MPersistentObject* entry) {
    names.push_back(GQuickSetFeature::NameOf(entry).Data());
    return true;
  });
  // The factory entry is left out when the pool is saved. Loading adds it again after the stored
  // ones, so Grey now comes before it.
  EXPECT_EQ(names, (Items{u"Photo", u"Draft", u"Grey"}));
  page = sheet.Open(6000, &QuickSetsOnly);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(sheet.Control(page, kBox).items, (Items{u"Photo", u"Draft", u"Grey", kFactory}));
  EXPECT_EQ(sheet.Control(page, kBox).text, u"Grey");
}

}  // namespace quickset_test
}  // namespace
