// The conflict-rule engine with toy rules: pass counts, force, re-entry,
// the UI-state values a rule raises and clears, and the question a rule
// asks, answered through scripted message boxes.
#include <gtest/gtest.h>

#include <functional>

#include "pages/rule.h"
#include "pages/uiutil.h"
#include "pagesfixture.h"
#include "platform/ui/uiscript.h"

namespace {
namespace rule_test {

using zktest::ToySheet;

// A rule whose Evaluate runs a test's code and counts its calls.
class ToyRule : public GConflictRule {
 public:
  // The body may be left empty; Evaluate then only records the call, which suits a rule that just
  // watches.
  ToyRule(GUISession* session, std::function<void(ToyRule&, const GKeyList&, int32_t)> body)
      : GConflictRule(session), body_(std::move(body)) {}
  void Reset() override { ++resets; }
  // The call is counted and its arguments are stored before the body runs, so a body that reads
  // evaluations sees the number of the pass it is in, starting at 1.
  void Evaluate(const GKeyList& changed, int32_t force) override {
    ++evaluations;
    seen.push_back(changed);
    forces.push_back(force);
    if (body_) body_(*this, changed, force);
  }
  using GConflictRule::AskUser;
  using GConflictRule::Contains;

  int resets = 0;
  int evaluations = 0;
  std::vector<GKeyList> seen;
  std::vector<int32_t> forces;

 private:
  std::function<void(ToyRule&, const GKeyList&, int32_t)> body_;
};

// Hands the new rule to the session and returns the bare pointer, so a test can read the counters
// after a run. The pointer is for looking only: no test deletes it, and none uses it once its
// sheet is gone.
ToyRule* AddRule(ToySheet& sheet, std::function<void(ToyRule&, const GKeyList&, int32_t)> body = {}) {
  auto* rule = new ToyRule(sheet.session.get(), std::move(body));
  sheet.session->AddRule(rule);
  return rule;
}

TEST(PagesRules, ARuleThatTogglesAKeyStopsAfter101Passes) {
  ToySheet sheet;
  ToyRule* toggler = AddRule(sheet, [](ToyRule& rule, const GKeyList&, int32_t) {
    GSettingsAccessor view = rule.GetSession()->GetSettingsAccessor();
    int16_t v = 0;
    view.GetValue(253, v);
    // Writes the opposite of what was read, 0 then 1 then 0, so each pass leaves a real change
    // behind and only the engine's own pass limit can end the run.
    view.SetValue(253, static_cast<int16_t>(1 - v));
  });
  // Has no body and changes nothing, yet it must be called in every pass that another rule causes.
  ToyRule* watcher = AddRule(sheet);
  sheet.session->EvaluateRules(1);
  EXPECT_EQ(toggler->evaluations, 101);
  EXPECT_EQ(watcher->evaluations, 101);
  EXPECT_EQ(toggler->resets, 1);
  EXPECT_EQ(sheet.session->IsEvaluating(), 0);
  // Keys a pass changed are what the next pass sees.
  EXPECT_TRUE(toggler->seen[0].empty());
  EXPECT_EQ(toggler->seen[1], (GKeyList{253}));
  // The last pass toggled 253 once more, so the run has to empty the list itself; a leftover key
  // would start rules in the next unforced run.
  EXPECT_TRUE(sheet.session->GetChangedKeys().empty());
}

TEST(PagesRules, ForceAndChangedKeysDecideWhatRuns) {
  struct Case {
    const char* what;
    int32_t force;
    bool changeFirst;
    int resets;
    int evaluations;
  };
  const Case cases[] = {
      {"force, nothing changed: one pass", 1, false, 1, 1},
      {"no force, nothing changed: no rule is called", 0, false, 0, 0},
      {"no force, a change: one pass", 0, true, 1, 1},
  };
  for (const Case& c : cases) {
    ToySheet sheet;
    ToyRule* rule = AddRule(sheet);
    if (c.changeFirst) sheet.session->GetSettingsAccessor().SetValue(265, 90);
    sheet.session->EvaluateRules(c.force);
    EXPECT_EQ(rule->resets, c.resets) << c.what;
    EXPECT_EQ(rule->evaluations, c.evaluations) << c.what;
    // An unforced run without changes calls no rule, so forces is empty there and must not be
    // indexed.
    if (c.evaluations) {
      EXPECT_EQ(rule->forces[0], c.force) << c.what;
    }
  }
}

TEST(PagesRules, ANestedEvaluationDoesNothingAndItsKeysReachTheNextPass) {
  ToySheet sheet;
  int nestedCalls = 0;
  ToyRule* rule = AddRule(sheet, [&](ToyRule& self, const GKeyList& changed, int32_t) {
    // Acts in the first pass only. The second pass then changes nothing, and the run ends after
    // exactly two evaluations.
    if (self.evaluations == 1) {
      self.GetSession()->GetSettingsAccessor().SetValue(279, 1);
      self.GetSession()->EvaluateRules(1);
      ++nestedCalls;
    }
    (void)changed;
  });
  sheet.session->EvaluateRules(1);
  EXPECT_EQ(nestedCalls, 1);
  // A nested call that started a run of its own would have reset the rule a second time.
  EXPECT_EQ(rule->resets, 1);
  ASSERT_EQ(rule->evaluations, 2);
  EXPECT_EQ(rule->seen[1], (GKeyList{279}));
  EXPECT_EQ(rule->forces[1], 1);  // every pass of a forced run is forced
}

TEST(PagesRules, RaiseKeepsTheHigherSignedValueAndClearWritesZero) {
  struct Case {
    const char* what;
    bool present;
    int16_t stored;
    int16_t raised;
    int16_t expected;
  };
  const Case cases[] = {
      {"missing: made", false, 0, 2, 2},    {"lower: raised", true, 1, 2, 2},
      {"higher: kept", true, 2, 1, 2},      {"equal: kept", true, 1, 1, 1},
      {"negative is lower", true, -1, 0, 0}, {"0x8000 is lowest", true, 2, static_cast<int16_t>(0x8000), 2},
  };
  // The comparison is signed: 0x8000 reads as -32768 and so cannot replace a stored 2, while a
  // raise to 0 does replace -1.
  for (const Case& c : cases) {
    ToySheet sheet;
    ToyRule* rule = AddRule(sheet);
    const uint32_t key = 0x40000031;
    // The missing case leaves the key out, so RaiseValue has to create it.
    if (c.present) sheet.session->GetUIStateAccessor().SetValue(key, c.stored);
    rule->RaiseValue(key, c.raised);
    EXPECT_EQ(sheet.Value(key), c.expected) << c.what;
    rule->ClearValue(key);
    EXPECT_EQ(sheet.Value(key), 0) << c.what;
  }
  ToySheet sheet;
  AddRule(sheet)->ClearValue(0x40000032);
  EXPECT_EQ(sheet.Value(0x40000032), 0);
  EXPECT_EQ(AddRule(sheet)->GetReserved(), 0);
}

// A rule that, when two-sided printing is turned on, asks before it turns
// the booklet off.
TEST(PagesRules, AQuestionAnsweredOkKeepsTheActionAndCancelUndoesIt) {
  // The caption and the question come from string resources, so the module has to be loaded before
  // a rule asks.
  zktest::TestResourceModule module;
  ASSERT_TRUE(module.Loaded());
  struct Case {
    int answer;
    int16_t duplex;
    int16_t booklet;
    int32_t refresh;
  };
  const Case cases[] = {{IDOK, 1, 0, 0}, {IDCANCEL, 0, 2, 1}};
  for (const Case& c : cases) {
    ToySheet sheet;
    GUISession& s = *sheet.session;
    // Set before BeginChange, which drops earlier change records. Cancel therefore brings the
    // booklet back to 2 and not to the value before this line.
    s.GetSettingsAccessor().SetValue(279, 2);
    AddRule(sheet, [](ToyRule& rule, const GKeyList& changed, int32_t) {
      // The rule's own write to 279 causes another pass; without this check that pass would ask a
      // second time.
      if (!ToyRule::Contains(changed, 253)) return;
      // The write comes before the question, so Cancel has to undo both this change and the user's
      // change of 253.
      rule.GetSession()->GetSettingsAccessor().SetValue(279, 0);
      rule.AskUser(5101);
    });
    auto* owner = CreateWindowExW(0, u"STATIC", u"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    zkui::script::ClearRecords();
    s.BeginChange(owner);
    s.GetSettingsAccessor().SetValue(253, 1);
    zkui::script::AnswerMessageBox(c.answer);
    // Starts from 0, so a 1 at the end can only come from the undo that Cancel causes.
    s.SetRefreshAll(0);
    s.EvaluateRules(0);
    s.EndChange();
    EXPECT_EQ(sheet.Value(253), c.duplex) << c.answer;
    EXPECT_EQ(sheet.Value(279), c.booklet) << c.answer;
    EXPECT_EQ(s.GetRefreshAll(), c.refresh) << c.answer;
    const auto boxes = zkui::script::RecordsOf("MessageBoxW");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Incompatible Options");
    EXPECT_EQ(boxes[0].text, u"Turn the other option off?");
    // 0x41 is MB_OKCANCEL (1) together with MB_ICONINFORMATION (0x40).
    EXPECT_EQ(boxes[0].number, 0x41u);
    EXPECT_EQ(boxes[0].detail, static_cast<UINT_PTR>(c.answer));
    DestroyWindow(owner);
  }
}

}  // namespace rule_test
}  // namespace
