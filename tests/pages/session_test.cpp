// The session and its settings accessor over the toy sheet: reads and
// writes by class, change records and change sets, undo, nesting, defaults,
// the UI-state group and shared records, and the requests it forwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/enumattr.h"
#include "config/valattr.h"
#include "pages/rule.h"
#include "pagesfixture.h"
#include "platform/ui/uiscript.h"
#include "support/osfixture.h"

namespace {
namespace session_test {

using namespace zkpages;
using zktest::ToySheet;

// One lookup: the key, the class asked for, and whether a child should come back.
struct ReadCase {
  const char* what;
  uint32_t key;
  uint32_t classNumber;
  bool found;
};

TEST(PagesAccessor, FindsAChildOnlyWithItsOwnClass) {
  ToySheet sheet;
  GSettingsAccessor view = sheet.session->GetSettingsAccessor();
  // Each kind of child is asked for once by its own class and once by another, so a lookup that
  // ignored the class would fail. Key 323 lies inside group 249 and is still found from the root.
  const ReadCase cases[] = {
      {"value as value", 253, kValueClass, true},  {"value as string", 253, kStringClass, false},
      {"string as value", 261, kValueClass, false}, {"string as string", 261, kStringClass, true},
      {"enum as enum", 276, kEnumClass, true},      {"enum as group", 276, kGroupClass, false},
      {"nested value", 323, kValueClass, true},     {"missing", 4711, kValueClass, false},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(view.FindFeature(c.key, c.classNumber) != nullptr, c.found) << c.what;
  }
  EXPECT_NE(view.FindGroup(249), nullptr);  // a state is a group of settings
  EXPECT_EQ(view.FindGroup(253), nullptr);
  EXPECT_EQ(view.HasFeature(261), 1);
  EXPECT_EQ(view.HasFeature(4711), 0);
}

TEST(PagesAccessor, ReadsOfTheWrongClassAnswerZeroAndNeutralValues) {
  ToySheet sheet;
  GSettingsAccessor view = sheet.session->GetSettingsAccessor();
  // Starts at 99, so the 0 below shows that a failed read writes a neutral value and does not
  // leave the old one. The text starts as x for the same reason.
  int16_t value = 99;
  EXPECT_EQ(view.GetValue(261, value), 0);
  EXPECT_EQ(value, 0);
  RWWString text(u"x");
  EXPECT_EQ(view.GetString(253, text), 0);
  EXPECT_EQ(text.Length(), 0u);
  EXPECT_EQ(view.GetString(261, text), 1);
  EXPECT_EQ(text, RWWString(u"Plain"));
  EXPECT_EQ(view.GetRangeMaximum(253, value), 0);

  GSettingsAccessor configuration = sheet.session->GetConfigurationAccessor();
  int16_t minimum = 0, maximum = 0, step = 0, current = 0;
  // The single & evaluates all four calls, where && would stop at the first failure and leave the
  // later variables unread. One 0 among the answers makes the whole result 0.
  EXPECT_EQ(configuration.GetRangeMinimum(199, minimum) & configuration.GetRangeMaximum(199, maximum) &
                configuration.GetRangeStep(199, step) & configuration.GetRangeValue(199, current),
            1);
  EXPECT_EQ((std::vector<int16_t>{minimum, maximum, step, current}), (std::vector<int16_t>{1, 999, 1, 1}));
}

TEST(PagesAccessor, WritesCheckTheClassAndTheViewAndRecordRealChangesOnly) {
  ToySheet sheet;
  GSettingsAccessor view = sheet.session->GetSettingsAccessor();
  EXPECT_EQ(view.SetValue(261, 3), 0);  // a string under that key
  EXPECT_EQ(view.SetStringA(253, "x"), 0);
  EXPECT_EQ(view.SetValue(4711, 3), 0);
  // Success does not mean a change: writing the value already there answers 1 but records nothing,
  // as the empty key list below shows. Rules would otherwise run for writes that alter nothing.
  EXPECT_EQ(view.SetValue(253, 0), 1);  // already 0
  EXPECT_TRUE(sheet.session->GetChangedKeys().empty());
  EXPECT_EQ(view.SetStringA(261, "Plain"), 1);
  EXPECT_TRUE(sheet.session->GetChangeRecords().empty());

  EXPECT_EQ(view.SetValue(253, 2), 1);
  EXPECT_EQ(view.SetString(261, RWWString(u"Glossy")), 1);
  EXPECT_EQ(sheet.Value(253), 2);
  // The expected list has 261 before 253, although 253 was written first.
  EXPECT_EQ(sheet.session->GetChangedKeys(), (GKeyList{261, 253}));
  EXPECT_EQ(view.WasChanged(253), 1);
  EXPECT_EQ(view.WasChanged(265), 0);

  // The configuration view is for reading only: each kind of write answers 0, and the last check
  // makes sure that none of them left a child behind.
  GSettingsAccessor configuration = sheet.session->GetConfigurationAccessor();
  EXPECT_EQ(configuration.SetValue(199, 5), 0);
  EXPECT_EQ(configuration.EnsureValue(1, 4711), 0);
  EXPECT_EQ(configuration.AddList(4712, {1}), 0);
  EXPECT_EQ(configuration.HasFeature(4711) | configuration.HasFeature(4712), 0);
}

TEST(PagesAccessor, ListsAndCopies) {
  ToySheet sheet;
  GSettingsAccessor view = sheet.session->GetSettingsAccessor();
  ASSERT_EQ(view.AddList(4800, {3, -1, 7}), 1);
  // Holds an old element, to show that the list replaces the contents and does not append to them.
  std::vector<int16_t> values{42};
  EXPECT_EQ(view.GetValueList(4800, values), 1);
  EXPECT_EQ(values, (std::vector<int16_t>{3, -1, 7}));
  // A child that is not a value ends the list.
  static_cast<GAttributeComposite*>(view.FindGroup(4800))->Add(new GStringAttribute("x", 0));
  // Comes after the string and must not turn up in the result: reading stops at the first child
  // that is not a value.
  static_cast<GAttributeComposite*>(view.FindGroup(4800))->Add(new GValueAttribute(9, 0));
  // A 0 here does not mean an empty result, as the three values before the string are still
  // delivered. Only a missing list, below, empties the vector.
  EXPECT_EQ(view.GetValueList(4800, values), 0);
  EXPECT_EQ(values, (std::vector<int16_t>{3, -1, 7}));
  EXPECT_EQ(view.GetValueList(4801, values), 0);
  EXPECT_TRUE(values.empty());

  EXPECT_EQ(view.EnsureValue(5, 4802), 1);
  // EnsureValue creates but never overwrites: the key exists by now, so the call succeeds and the
  // 5 stays.
  EXPECT_EQ(view.EnsureValue(6, 4802), 1);
  EXPECT_EQ(sheet.Value(4802), 5);

  // The copy belongs to the caller, so it is held with the session's own deleter.
  std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> copy(view.CopyFeature(253));
  ASSERT_NE(copy, nullptr);
  // Changes the copy alone; the sheet still reads 0 until ReplaceFeature brings the 9 in.
  static_cast<GValueAttribute*>(copy.get())->SetValue(9);
  EXPECT_EQ(sheet.Value(253), 0);
  EXPECT_EQ(view.ReplaceFeature(253, copy.get()), 1);
  EXPECT_EQ(sheet.Value(253), 9);
}

TEST(PagesSession, UIStateValuesComeIntoBeingUnrecordedAndLaterChangesAreUndone) {
  ToySheet sheet;
  GSettingsAccessor ui = sheet.session->GetUIStateAccessor();
  ASSERT_NE(ui.GetStore(), nullptr);
  // The first write creates the value and leaves no record. Undo can therefore take it back to 2,
  // its first value, but never removes it.
  EXPECT_EQ(ui.SetValue(0x40000030, 2), 1);
  EXPECT_TRUE(sheet.session->GetChangeRecords().empty());
  EXPECT_EQ(sheet.Value(0x40000030), 2);  // found from the root as well
  EXPECT_EQ(ui.SetValue(0x40000030, 1), 1);
  EXPECT_EQ(ui.WasChanged(0x40000030), 1);
  // A change belongs to the view it was made through. The root view finds the value but does not
  // report it as changed.
  EXPECT_EQ(sheet.session->GetSettingsAccessor().WasChanged(0x40000030), 0);
  sheet.session->UndoAllChanges();
  EXPECT_EQ(sheet.Value(0x40000030), 2);
  EXPECT_TRUE(sheet.session->GetChangeRecords().empty());
  EXPECT_TRUE(sheet.session->GetChangedKeys().empty());
}

TEST(PagesSession, ChangesThroughANarrowedViewAreUndoneInTheirGroup) {
  ToySheet sheet;
  GSettingsAccessor group = sheet.session->GetSettingsAccessor();
  // Narrows the view to one group; its changes are then recorded with the path 249, which undo
  // needs to find the right child again.
  ASSERT_EQ(group.SelectGroup(249), 1);
  EXPECT_EQ(group.SelectGroup(253), 0);  // not a group: the view stays
  EXPECT_EQ(group.GetPath(), (std::vector<uint32_t>{249}));
  ASSERT_EQ(group.SetValue(323, 1200), 1);
  EXPECT_EQ(group.WasChanged(323), 1);
  // Key 323 can be read from the root, but the change was recorded under the group's path, so the
  // root view answers 0.
  EXPECT_EQ(sheet.session->GetSettingsAccessor().WasChanged(323), 0);
  EXPECT_EQ(sheet.Value(323), 1200);
  sheet.session->UndoAllChanges();
  EXPECT_EQ(sheet.Value(323), 600);
}

TEST(PagesSession, AChangeSetRestoresTheValueFromBeforeItsFirstChange) {
  struct Case {
    const char* what;
    bool cancelInner;
    bool cancelOuter;
    int16_t expected;
  };
  // The value goes from 0 to 1 in the outer set, then to 2 and 3 in the inner one. Cancelling the
  // inner set gives 1, the value before its first change, and not 2. In the last case the inner
  // set is kept and the outer one cancelled, and the value must go all the way back to 0.
  const Case cases[] = {
      {"inner cancelled", true, false, 1},
      {"both kept", false, false, 3},
      {"outer cancelled", false, true, 0},
  };
  for (const Case& c : cases) {
    ToySheet sheet;
    GSettingsAccessor view = sheet.session->GetSettingsAccessor();
    sheet.session->PushChangeSet();
    view.SetValue(253, 1);
    sheet.session->PushChangeSet();
    view.SetValue(253, 2);
    view.SetValue(253, 3);
    // The argument 1 cancels the set and restores its values; 0 keeps them.
    sheet.session->PopChangeSet(c.cancelInner ? 1 : 0);
    sheet.session->PopChangeSet(c.cancelOuter ? 1 : 0);
    EXPECT_EQ(sheet.Value(253), c.expected) << c.what;
  }
}

TEST(PagesSession, UndoAllChangesLeavesStoredCustomSizesAlone) {
  ToySheet sheet;
  GSettingsAccessor view = sheet.session->GetSettingsAccessor();
  auto* sizes = static_cast<GEnumAttribute*>(view.FindEnum(276));
  ASSERT_NE(sizes, nullptr);
  sheet.session->BeginChange(nullptr);
  // Records the list before it is altered, so undo does have an entry for it and must pass over it
  // on purpose.
  sheet.session->RecordChange(sizes, {});
  sizes->Add(new GCustomMediaSize(0x4003, RWCString("Mine"), 0, 500, 500, 0));
  view.SetValue(253, 1);
  sheet.session->UndoAllChanges();
  EXPECT_EQ(sheet.Value(253), 0);
  // The added size is still counted, although the change of 253 made after it was undone. The list
  // is looked up again, so the check reads what the session holds now.
  EXPECT_EQ(static_cast<GEnumAttribute*>(view.FindEnum(276))->GetChildCount(), 3u);
  EXPECT_EQ(sheet.session->GetRefreshAll(), 1);
}

TEST(PagesSession, NestingKeepsTheOutermostRecordsAndParent) {
  ToySheet sheet;
  GUISession& s = *sheet.session;
  // Made-up handles that are only compared and never passed to a window call.
  auto* outer = reinterpret_cast<HWND>(0x10);
  auto* inner = reinterpret_cast<HWND>(0x20);
  s.GetSettingsAccessor().SetValue(265, 90);  // before any action: cleared by the first BeginChange
  s.BeginChange(outer);
  EXPECT_TRUE(s.GetChangeRecords().empty());
  s.GetSettingsAccessor().SetValue(253, 1);
  s.BeginChange(inner);
  EXPECT_EQ(s.GetParentWindow(), outer);
  s.GetSettingsAccessor().SetValue(279, 2);
  // The request is held back while actions are nested, and shows once the inner one has ended.
  s.SetRefreshAll(1);
  EXPECT_EQ(s.GetRefreshAll(), 0);  // two actions nested
  // Called in the inner action, yet it also undoes 253 from the outer one, because the inner
  // BeginChange did not start new records. 265 was changed before the outermost BeginChange and
  // keeps its 90.
  s.UndoAllChanges();
  EXPECT_EQ(sheet.Value(253), 0);
  EXPECT_EQ(sheet.Value(279), 0);
  EXPECT_EQ(sheet.Value(265), 90);
  // EndChange returns how many actions are still open: 1, then 0, and 0 again when called once too
  // often. The parent window is forgotten only when the count reaches 0.
  EXPECT_EQ(s.EndChange(), 1);
  EXPECT_EQ(s.GetRefreshAll(), 1);
  EXPECT_EQ(s.GetParentWindow(), outer);
  EXPECT_EQ(s.EndChange(), 0);
  EXPECT_EQ(s.GetParentWindow(), nullptr);
  EXPECT_EQ(s.EndChange(), 0);  // never below 0
}

TEST(PagesSession, RestoreDefaultsMergesTwoGroupsAndMovesTheUIState) {
  ToySheet sheet;
  // The defaults: 253 is 2, group 366 has a setting of its own, and they
  // carry a UI-state group of their own.
  auto* defaults = sheet.services.defaults.get();
  // Each default differs from the sheet's value, so the checks can tell which side won: 253 takes
  // the default's 2 over the sheet's 1, while 940 and 998 keep the sheet's 7 and 5.
  static_cast<GValueAttribute*>(defaults->FindByKey(253))->SetValue(2);
  static_cast<GValueAttribute*>(defaults->FindByKey(940))->SetValue(0);
  static_cast<GValueAttribute*>(defaults->FindByKey(998))->SetValue(0);
  defaults->FindByKey(366)->Add(new GValueAttribute(1, 941));
  defaults->Add(new GAttributeComposite(kUIStateKey));
  GUISession& s = *sheet.session;
  s.GetUIStateAccessor().SetValue(0x40000030, 2);
  s.GetSettingsAccessor().SetValue(253, 1);
  MPersistentObject* before = s.GetDocumentSettings();
  s.RestoreDefaults();
  MPersistentObject* after = s.GetDocumentSettings();
  ASSERT_NE(after, before);
  // The settings object is a new one, so the site has to be given it as well; pointers into the
  // old document must not be used after RestoreDefaults.
  EXPECT_EQ(sheet.site.GetDocumentSettings(), after);
  EXPECT_EQ(sheet.Value(253), 2);
  EXPECT_EQ(sheet.Value(940), 7);  // the sheet's own value stays
  EXPECT_EQ(sheet.Value(941), 1);  // the default's comes in
  EXPECT_EQ(sheet.Value(998), 5);
  EXPECT_EQ(sheet.Value(0x40000030), 2);
  uint32_t uiGroups = 0;
  std::unique_ptr<GCompositeIterator> it(after->CreateIterator());
  while (it->Advance()) uiGroups += it->Current()->GetKey() == kUIStateKey;
  // The defaults brought a UI-state group of their own. Exactly one group may remain, and the
  // value 2 checked above shows that it holds the session's state.
  EXPECT_EQ(uiGroups, 1u);
  EXPECT_EQ(s.GetRefreshAll(), 1);
}

TEST(PagesSession, AUIStateGroupBroughtInIsReusedAndItsRecordIndexesCleared) {
  // ToySheet is not used here, because the UI-state group has to be in the settings before the
  // session is constructed.
  zktest::FakeServices services;
  MPersistentObject* settings = zktest::ToySettings();
  auto* ui = new GAttributeComposite(kUIStateKey);
  // Record indexes left by an earlier session. They mean nothing in a new session's table and have
  // to be cleared, while the ordinary value 2 in the same group has to stay.
  ui->Add(new GValueAttribute(3, kWatermarkRecordKeys[0]));
  ui->Add(new GValueAttribute(4, kWatermarkRecordKeys[1]));
  ui->Add(new GValueAttribute(2, 0x40000030));
  settings->Add(ui);
  zktest::FakeSite site(&services, settings, nullptr);
  GUISession session(&site);
  uint32_t uiGroups = 0;
  std::unique_ptr<GCompositeIterator> it(settings->CreateIterator());
  while (it->Advance()) uiGroups += it->Current()->GetKey() == kUIStateKey;
  EXPECT_EQ(uiGroups, 1u);
  // Each variable starts at a value other than the expected one, so an unchanged variable cannot
  // pass.
  int16_t high = -1, low = -1, kept = 0;
  GSettingsAccessor view = session.GetUIStateAccessor();
  view.GetValue(kWatermarkRecordKeys[0], high);
  view.GetValue(kWatermarkRecordKeys[1], low);
  view.GetValue(0x40000030, kept);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(session.FindSharedRecord(kWatermarkRecordKeys[0], kWatermarkRecordKeys[1]), nullptr);
}

// Counts the records alive through a pointer to the test's counter, so the counter has to outlive
// every record.
struct CountedRecord : GSharedRecord {
  explicit CountedRecord(int* alive) : alive_(alive) { ++*alive_; }
  ~CountedRecord() override { --*alive_; }
  int* alive_;
};

TEST(PagesSession, SharedRecordsLiveInTheTableAndGoWithTheirLastUser) {
  ToySheet sheet;
  GUISession& s = *sheet.session;
  int alive = 0, made = 0;
  // Called only when there is no record to share; made tells how often that happened.
  auto make = [&]() -> GSharedRecord* {
    ++made;
    return new CountedRecord(&alive);
  };
  const uint32_t* keys = kQuickSetRecordKeys;
  GSharedRecord* first = s.AcquireSharedRecord(keys[0], keys[1], make);
  GSharedRecord* second = s.AcquireSharedRecord(keys[0], keys[1], make);
  EXPECT_EQ(first, second);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(sheet.Value(keys[1]), 1);  // the index, never an address
  EXPECT_EQ(sheet.Value(keys[0]), 0);
  // Storing the index leaves no change record, so an undo cannot pull it out from under the
  // record's users.
  EXPECT_TRUE(s.GetChangeRecords().empty());
  // Two acquisitions need two releases: the first leaves the record alive, and the second destroys
  // it and sets the index back to 0.
  s.ReleaseSharedRecord(keys[0], keys[1]);
  EXPECT_EQ(alive, 1);
  s.ReleaseSharedRecord(keys[0], keys[1]);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(sheet.Value(keys[1]), 0);
  s.ReleaseSharedRecord(keys[0], keys[1]);  // nothing left to release

  // An index that this session never gave out makes a new record.
  s.GetUIStateAccessor().SetValue(keys[1], 9);
  EXPECT_NE(s.AcquireSharedRecord(keys[0], keys[1], make), nullptr);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(sheet.Value(keys[1]), 1);
  // The last record was never released, so the session has to destroy it. This is done by hand
  // because alive was declared after sheet and would be gone before the sheet's own destructor
  // ran.
  sheet.session.reset();
  EXPECT_EQ(alive, 0);
}

TEST(PagesSession, ForwardsToTheDriverServicesAndTheHost) {
  ToySheet sheet;
  GUISession& s = *sheet.session;
  sheet.services.applyAnswer = 0;
  EXPECT_EQ(s.ApplySettings(), 0);
  EXPECT_EQ(sheet.services.applied, s.GetDocumentSettings());
  // The refresh is asked for even though the driver answered 0.
  EXPECT_EQ(s.GetRefreshAll(), 1);

  // Answers 0, 1 and 2 pass through; others, such as 3 and -1, become 0.
  const std::pair<int32_t, int32_t> trays[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
  for (auto [answer, expected] : trays) {
    sheet.services.trayAnswer = answer;
    EXPECT_EQ(s.CheckPaperForTray(23), expected) << answer;
  }
  EXPECT_EQ(sheet.services.trayCall, (std::vector<int16_t>{23, 0, 600, 600}));

  // Of 7, which is 4 + 2 + 1, only the two lowest bits come through, giving 3.
  sheet.site.access = 7;
  EXPECT_EQ(s.GetAccessFlags(), 3u);
  EXPECT_EQ(s.GetUIDriver(), &sheet.services);
  EXPECT_EQ(s.GetDefaultPaperSize(), sheet.services.GetDefaultPaperId());
}

TEST(PagesSession, TheFirstPageMessageRunsTheRulesOnceAndReachesTheHook) {
  struct Counting : GConflictRule {
    using GConflictRule::GConflictRule;
    void Reset() override { ++resets; }
    void Evaluate(const GKeyList&, int32_t) override { ++evaluations; }
    int resets = 0, evaluations = 0;
  };
  ToySheet sheet;
  auto* rule = new Counting(sheet.session.get());
  sheet.session->AddRule(rule);
  // Nothing has changed at this point, so the single evaluation shows that the first message
  // forces a run. The second message reaches the hook as well but runs no rules.
  EXPECT_EQ(sheet.session->OnPageMessage(nullptr, WM_INITDIALOG, 0, 0), 7);
  EXPECT_EQ(sheet.session->OnPageMessage(nullptr, WM_COMMAND, 0, 0), 7);
  EXPECT_EQ(rule->resets, 1);
  EXPECT_EQ(rule->evaluations, 1);
  EXPECT_EQ(sheet.site.hookMessages, (std::vector<UINT>{WM_INITDIALOG, WM_COMMAND}));
}

TEST(PagesSession, DeviceResolutionFromTheFirstEntry) {
  struct Case {
    int16_t x, y;
    bool present;
    int16_t expected;
  };
  // A resolution counts only when both directions agree. With 600 x 300, or with an empty list,
  // the answer is 0x7FFF, the largest int16_t.
  const Case cases[] = {{600, 600, true, 600}, {600, 300, true, 0x7FFF}, {0, 0, false, 0x7FFF}};
  for (const Case& c : cases) {
    ToySheet sheet;
    // Alters the configuration objects directly, because the configuration accessor refuses
    // writes.
    MPersistentObject* list = sheet.configuration->FindByKey(206);
    if (!c.present) {
      list->RemoveAll();
    } else {
      MPersistentObject* first = nullptr;
      std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
      ASSERT_TRUE(it->Advance());
      first = it->Current();
      static_cast<GValueAttribute*>(first->FindByKey(323))->SetValue(c.x);
      static_cast<GValueAttribute*>(first->FindByKey(324))->SetValue(c.y);
    }
    EXPECT_EQ(sheet.session->GetDeviceResolution(), c.expected) << c.x << "x" << c.y;
  }
}

TEST(PagesSession, StatusProgramCommandLineQuotesTheNamesAndRefusesQuotationMarks) {
  zktest::TestFactory factory;
  struct Case {
    const char16_t* printer;
    const char16_t* port;
    bool started;
  };
  // A quotation mark inside a name would end the quoted argument early, and the /X after it would
  // read as a switch of its own. Such a printer or port name must start no program at all.
  const Case cases[] = {{u"Office Printer", u"LPT1:", true},
                        {u"Office\" /X \"Printer", u"LPT1:", false},
                        {u"Office Printer", u"\"", false}};
  for (const Case& c : cases) {
    ToySheet sheet;
    sheet.site.printer = RWWString(c.printer);
    sheet.site.port = RWWString(c.port);
    sheet.services.queryAnswer = 603;
    zkui::script::ClearRecords();
    // The driver's answer comes back in all three cases, so the result does not tell whether the
    // program was started; only the WinExec record does.
    EXPECT_EQ(sheet.session->StartStatusProgram(), 603);
    EXPECT_EQ(sheet.site.configToSettings, 1);
    EXPECT_EQ(sheet.session->GetRefreshAll(), 1);
    const auto runs = zkui::script::RecordsOf("WinExec");
    ASSERT_EQ(runs.size(), c.started ? 1u : 0u) << std::string(RWWString(c.printer).ToMultibyte().Data());
    // A refused name leaves no record, so runs[0] below exists only for the started case.
    if (!c.started) continue;
    std::u16string expected(factory.GetModuleDirectory().Data());
    expected += factory.PathSeparator();
    // Compared character by character, with the two blanks after the program name and the
    // quotation marks around both names.
    expected += u"Quillet.exe  /G /P \"Office Printer\" /D \"LPT1:\"";
    EXPECT_EQ(runs[0].text, expected);
    EXPECT_EQ(runs[0].number, 0u);
  }
}

}  // namespace session_test
}  // namespace
