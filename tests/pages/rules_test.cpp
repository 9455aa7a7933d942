// The option-conflict rules of the page set as one table: settings in, a
// user's action (or a forced run, as when a page opens), the questions
// answered through scripted message boxes, and the settings, UI states,
// messages and boxes that come out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/formtray.h"
#include "config/valattr.h"
#include "pages/pageset.h"
#include "pages/rules.h"
#include "pages/uiutil.h"
#include "paperfixture.h"
#include "platform/ui/uiscript.h"
#include "services/drvsrvcs.h"
#include "services/uiext.h"
#include "support/refprinter.h"

namespace {
namespace rules_test {

using namespace zktest;
namespace script = zkui::script;

// A setting, a UI-state value (keys 0x40000000 and up) or a text.
struct Entry {
  uint32_t key;
  int16_t value = 0;
  // When this is set, Put and Expect go through the string calls and ignore value.
  const char* text = nullptr;
};

// Builds a text entry, so that the tables can mix texts with plain key and value pairs.
Entry T(uint32_t key, const char* text) { return Entry{key, 0, text}; }

// What the rules read that the Paper page's settings lack, and the forms
// of A2's size and a little wider.
constexpr int16_t kA2Millimetres = 0x4002, kA2Inches = 0x4003, kWiderThanA2 = 0x4004;
// Which pages the sheet is showing: the cases use 0 for the first pages, 1 for the other pages and
// 2 for the back cover.
constexpr uint32_t kView = 0x40000054;

// A session with the Paper page's settings, the further settings the rules read, three custom
// forms and the full rule set. Each case builds a fresh one, so nothing carries over from case to
// case.
struct RuleSheet {
  RuleSheet() {
    GSettingsAccessor settings = session.GetSettingsAccessor();
    for (auto [key, value] : std::initializer_list<std::pair<uint32_t, int16_t>>{
             {245, 1}, {253, 0}, {278, 0}, {288, 1}, {308, 1}, {313, 1}, {710, 0}, {239, 2}, {441, 0},
             {287, 1}, {220, 1}, {274, 2}, {318, 1}, {266, 1}, {901, 0}}) {
      // A write through the accessor fails for a key that is not there, so missing settings are
      // added to the document itself. Those the Paper page already has keep their values, and
      // adding this way records no change.
      if (!settings.HasFeature(key)) session.GetDocumentSettings()->Add(new GValueAttribute(value, key));
    }
    if (!settings.HasFeature(315)) session.GetDocumentSettings()->Add(new GStringAttribute("", 315));
    // The view exists, so that changing it is a change the rules see.
    session.GetUIStateAccessor().SetValue(kView, 0);
    MPersistentObject* sizes = session.GetCustomSizes();
    // The same form in two units: 1650 x 2340 hundredths of an inch is 419.1 x 594.4 mm, close to
    // 420 x 594 but not equal. The third form is 16.7 inches wide, or 424.2 mm, and must not pass
    // for A2.
    sizes->Add(new GCustomMediaSize(kA2Millimetres, RWCString("A2 metric"), kUnitMillimetre, 420, 594, 0));
    sizes->Add(new GCustomMediaSize(kA2Inches, RWCString("A2 inches"), kUnitHundredthInch, 1650, 2340, 0));
    sizes->Add(new GCustomMediaSize(kWiderThanA2, RWCString("Wider"), kUnitHundredthInch, 1670, 2340, 0));
    // Registered apart from the others and before them, because its place at the front of the list
    // is part of what the order test checks.
    session.AddRule(new GPagesPerSheetRule(&session, nullptr));
    RegisterConflictRules(&session);
  }

  // Writes through an accessor, never straight into the document, so that the write counts as a
  // change and an unforced run has something to react to.
  void Put(const Entry& e) {
    GSettingsAccessor view = e.key >= 0x40000000 ? session.GetUIStateAccessor() : session.GetSettingsAccessor();
    if (e.text) {
      view.SetStringA(e.key, RWCString(e.text));
    } else {
      view.SetValue(e.key, e.value);
    }
  }

  // Checks only the entries listed. A case says nothing about keys it leaves out, so a new side
  // effect of a rule stays unnoticed until an entry names it.
  void Expect(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      if (e.text) {
        EXPECT_EQ(paper.Text(e.key), e.text) << e.key;
      } else if (e.key >= 0x40000000) {
        EXPECT_EQ(paper.UIValue(e.key), e.value) << std::hex << e.key;
      } else {
        EXPECT_EQ(paper.Value(e.key), e.value) << e.key;
      }
    }
  }

  PaperSheet paper;
  PaperResources resources;
  // Refers into paper, so paper has to be declared, and thereby built, before it.
  GUISession& session = *paper.session;
};

// One expected message box: the resource id of its text, its MessageBoxW style, and the answer to
// give it.
struct Box {
  uint16_t message;
  UINT style;
  int answer;
};

struct Case {
  const char* what;
  // Put in place before the first forced run, so the rules may already have adjusted these values
  // when the action comes.
  std::vector<Entry> before;
  // Empty: a forced run over the settings before.
  std::vector<Entry> action;
  std::vector<Entry> after;
  // The exact boxes in the order they appear; an empty list means that no box may come up.
  std::vector<Box> boxes;
  // The access flags the site reports. With 1 the user may not save, and with 0 nothing is
  // withheld.
  uint32_t access = 0;
};

constexpr UINT kAsk = MB_OKCANCEL | MB_ICONINFORMATION, kTell = MB_OK | MB_ICONINFORMATION;

// Reads the expected text from the same resources the rules use, so the tables need only message
// ids.
std::u16string Message(uint16_t id) {
  RWWString text;
  LoadResourceString(id, text);
  return std::u16string(text.View());
}

// Runs a case: the settings before, a forced run as when the page opens,
// then the action inside a change with the answers queued.
void RunCase(const Case& c) {
  // Puts the case's description into each failure message, since all cases fail on the same few
  // lines.
  SCOPED_TRACE(c.what);
  RuleSheet sheet;
  // Has to be in place before the first run, in which the rules read the permissions.
  sheet.paper.site.access = c.access;
  for (const Entry& e : c.before) sheet.Put(e);
  GUISession& s = sheet.session;
  // Settles the starting state and empties the list of changed keys, so the later unforced run
  // sees the action alone. A case without an action skips this, because its forced run below is
  // the one under test.
  if (!c.action.empty()) s.EvaluateRules(1);
  script::ClearRecords();
  // Opened after the starting settings are in place, so that Cancel takes back the action and not
  // the setup.
  s.BeginChange(nullptr);
  // Answers are queued before the run, because the boxes come up inside EvaluateRules and take
  // them in order.
  for (const Box& box : c.boxes) script::AnswerMessageBox(box.answer);
  for (const Entry& e : c.action) sheet.Put(e);
  // An action runs unforced, as after a user's click, so it is the recorded changes that make the
  // rules run. Without an action nothing has to have changed, and only force makes sure of a pass.
  s.EvaluateRules(c.action.empty() ? 1 : 0);
  s.EndChange();
  sheet.Expect(c.after);
  const auto boxes = script::RecordsOf("MessageBoxW");
  // The loop indexes both lists with one counter, so differing lengths must stop here. ASSERT
  // leaves only RunCase; the remaining cases still run.
  ASSERT_EQ(boxes.size(), c.boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].text, Message(c.boxes[i].message)) << i;
    EXPECT_EQ(boxes[i].caption, u"Incompatible Options") << i;
    EXPECT_EQ(boxes[i].number, UINT_PTR{c.boxes[i].style}) << i;
  }
}

// UI states come in pairs: the first key holds 0 for enabled, 1 for disabled or 2 for hidden, and
// the next key holds the id of the message that explains it. Here 0x4000001F with 1 and 0x40000020
// with 5112 mean that two-sided printing is disabled because of Clarent. On Cancel both return to
// 0 along with the media.
TEST(PagesConflictRules, TwoSidedPrintingAndTheTransparency) {
  const Case cases[] = {
      {"Clarent chosen with two-sided printing, OK: two-sided printing goes off",
       {{253, 1}},
       {T(261, "Clarent")},
       {{253, 0}, T(261, "Clarent"), {0x4000001F, 1}, {0x40000020, 5112}},
       {{5101, kAsk, IDOK}}},
      {"Clarent chosen, Cancel: the choice is undone",
       {{253, 1}},
       {T(261, "Clarent")},
       {{253, 1}, T(261, "Plain"), {0x4000001F, 0}, {0x40000020, 0}},
       {{5101, kAsk, IDCANCEL}}},
      {"two-sided printing turned on over Clarent asks too",
       {T(261, "Clarent")},
       {{253, 1}},
       {{253, 0}, {0x4000001F, 1}, {0x40000020, 5112}},
       {{5101, kAsk, IDOK}}},
      {"while Clarent stays, every run ends disabled with 5112",
       {T(261, "Clarent")},
       {},
       {{253, 0}, {0x4000001F, 1}, {0x40000020, 5112}},
       {}},
      {"without manual duplex the control is hidden and nothing is asked",
       {{245, 0}, T(261, "Clarent")},
       {{253, 1}},
       {{253, 1}, {0x4000001F, 2}, {0x40000020, 0}},
       {}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Key 258 is the first page's tray, 263 the other pages' and 921 the back cover's; 261, 262 and
// 973 are the media that go with them. A media that tray 1 cannot take gives 5105 and a paper it
// cannot take gives 5106, and both move the pages to tray 6. RunCase compares the number of boxes,
// so a rule that told the user again in a later pass would fail. Tray 7 is not installed and turns
// into 19, the automatic choice.
TEST(PagesConflictRules, TraysMediaAndPaper) {
  const Case cases[] = {
      {"tray 1 with plain paper of id 6 raises nothing",
       {{260, 6}},
       {{258, 1}},
       {{258, 1}, {0x40000052, 0}},
       {}},
      {"tray 1 with another media: 5105 once, tray 6, the list disabled",
       {T(261, "Vespin"), T(262, "Vespin")},
       {{258, 1}},
       {{258, 6}, {0x40000052, 1}},
       {{5105, kTell, IDOK}}},
      {"a media chosen for the other pages on tray 1 moves them",
       {{264, 1}, {263, 1}},
       {T(262, "Tarvik")},
       {{263, 6}, {258, 4}, {0x40000053, 1}, {0x40000052, 0}},
       {{5105, kTell, IDOK}}},
      {"tray 1 with a paper it cannot take: 5106, tray 6",
       {},
       {{258, 1}, {260, kTabloid}},
       {{258, 6}, {0x40000052, 1}},
       {{5106, kTell, IDOK}}},
      {"a tray that is not installed becomes automatic",
       {},
       {{258, 7}},
       {{258, 19}},
       {}},
      {"the same tray for the other pages takes the first page's media",
       {{264, 1}, {kView, 1}, {258, 6}, T(261, "Vespin")},
       {{263, 6}},
       {T(262, "Vespin"), {0x40000097, 1}, {0x40000098, 5163}},
       {}},
      {"the back cover from the first page's tray takes its media",
       {{264, 1}, {kView, 2}, {920, 2}, {258, 6}, T(261, "Tarvik")},
       {{921, 6}},
       {T(973, "Tarvik"), {0x40000097, 1}, {0x40000098, 5166}},
       {}},
      {"a media change turns Ordered Printing off",
       {{710, 1}},
       {T(261, "Vespin")},
       {{710, 0}},
       {}},
      {"other changes leave Ordered Printing",
       {{710, 1}},
       {{266, 2}},
       {{710, 1}},
       {}},
      {"the photo media and the plain paper tips",
       {T(261, "Vespin")},
       {},
       {{0x40000094, 1}, {0x40000095, 13706}, {0x400000B6, 0}, {0x400000B7, 0}},
       {}},
      {"plain paper shows the Speed Optimized tip",
       {},
       {},
       {{0x40000094, 0}, {0x40000095, 0}, {0x400000B6, 1}, {0x400000B7, 5308}},
       {}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Key 901 holds -1 for Fast, 0 for Normal and 1 for Best. In the first case Fast is set, Vespin
// refuses it, and the quality ends at 1 with 323 at 600 dpi. Going back to plain paper gives 0 and
// 300 dpi and offers Fast again.
TEST(PagesConflictRules, TheMediaDecidesTheQualityOffered) {
  // Two state and message pairs. The tip state is 2 for the dry-time tip and 0 for none; the Fast
  // state is 1 when Fast is refused, with the reason in the key after it.
  constexpr uint32_t kTip = 0x40000082, kTipText = 0x40000083, kFast = 0x40000088, kFastText = 0x40000089;
  const Case cases[] = {
      {"a photo media: Fast refused with 5119, Best chosen at 600 dpi",
       {{901, -1}},
       {T(261, "Vespin")},
       {{901, 1}, {323, 600}, {kFast, 1}, {kFastText, 5119}, {kTip, 0}, {kTipText, 0}},
       {}},
      {"a brochure paper: Fast refused, Normal chosen",
       {{901, 1}},
       {T(261, "Folvane")},
       {{901, 0}, {kFast, 1}, {kFastText, 5119}},
       {}},
      {"back to plain paper: Fast offered, Normal at 300 dpi",
       {{901, 1}, T(261, "Vespin")},
       {T(261, "Plain")},
       {{901, 0}, {323, 300}, {kFast, 0}, {kFastText, 0}},
       {}},
      {"Clarent at Normal quality: the dry-time tip",
       {},
       {T(261, "Clarent")},
       {{901, 0}, {kTip, 2}, {kTipText, 5305}, {kFast, 0}},
       {}},
      {"choosing Best on Clarent keeps the choice and drops the tip",
       {T(261, "Clarent")},
       {{901, 1}},
       {{901, 1}, {kTip, 0}, {kTipText, 0}},
       {}},
  };
  for (const Case& c : cases) RunCase(c);
}

// The message tells which option is in the way: 5109 for several pages per sheet, 5108 for
// scaling, 5115 for the booklet. A refused booklet can still leave a trace: with 253 at 1 and two
// pages per sheet, 279 falls back to 0 but 253 ends at 2. A scale of 0 does not count as scaling,
// so the booklet stays on and pages per sheet shows 5115 and not 5108. If both margin options are
// on, the emulated margins win and the symmetrical ones are disabled.
TEST(PagesConflictRules, LayoutOptionsExcludeEachOther) {
  const Case cases[] = {
      {"two pages per sheet: scaling and print-on show 5109",
       {},
       {{266, 2}},
       {{0x4000002B, 1}, {0x4000002C, 5109}, {0x40000031, 1}, {0x40000032, 5109}, {0x40000028, 0}},
       {}},
      {"booklet with 2 pages per sheet and two-sided printing on: off, 5109; the sheet order kept",
       {{253, 1}, {266, 2}, {288, 1}},
       {{279, 1}},
       {{279, 0}, {253, 2}, {0x4000002E, 1}, {0x4000002F, 5109}, {288, 1}},
       {}},
      {"booklet without two-sided printing: disabled with the message that has no tip",
       {},
       {{279, 1}},
       {{279, 0}, {253, 0}, {0x4000002E, 1}, {0x4000002F, 11902}},
       {}},
      {"booklet where 308 is not 1: off and hidden, two-sided becomes 2",
       {{308, 0}, {253, 1}},
       {{279, 1}},
       {{279, 0}, {253, 2}, {0x4000002E, 2}},
       {}},
      {"booklet on Letter with two-sided printing stays; pages per sheet and the back cover say why not",
       {{253, 1}, {kView, 2}},
       {{279, 1}},
       {{279, 1}, {0x4000002E, 0}, {0x40000028, 1}, {0x40000029, 5115}, {0x400000A8, 1}, {0x400000A9, 5307}},
       {}},
      {"scaling disables pages per sheet",
       {},
       {{269, 50}},
       {{0x40000028, 1}, {0x40000029, 5108}},
       {}},
      {"a scale of 0 prints at normal size, as the scaling filter reads it",
       {{253, 1}},
       {{269, 0}, {279, 1}},
       {{279, 1}, {0x4000002E, 0}, {0x40000032, 5115}, {0x40000029, 5115}},
       {}},
      {"symmetrical margins disable the emulated ones",
       {},
       {{713, 1}},
       {{0x4000008B, 1}, {0x4000008C, 5161}, {0x4000008E, 0}, {0x4000008F, 0}},
       {}},
      {"both margins on at once: symmetrical margins disabled",
       {{711, 1}, {713, 1}},
       {},
       {{0x4000008B, 0}, {0x4000008C, 0}, {0x4000008E, 1}, {0x4000008F, 5162}},
       {}},
      {"the other pages' view hides both margins",
       {{711, 1}},
       {{kView, 1}},
       {{0x4000008B, 2}, {0x4000008E, 2}},
       {}},
      {"a page sent as raster takes no TrueType bitmaps",
       {{293, 1}},
       {{255, 3}},
       {{293, 0}, {220, 0}, {0x4000004C, 1}, {0x4000004D, 5153}},
       {}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(PagesConflictRules, PrintDocumentOnAnA2Form) {
  const Case cases[] = {
      {"a 420 x 594 mm form prints on A2",
       {{270, 1}},
       {{260, kA2Millimetres}},
       {{272, 22}, {0x40000046, 1}, {0x40000047, 5301}},
       {}},
      {"a 16.5 x 23.4 inch form too",
       {{270, 1}},
       {{260, kA2Inches}},
       {{272, 22}},
       {}},
      {"16.7 x 23.4 inches does not",
       {{270, 1}},
       {{260, kWiderThanA2}},
       {{272, kLetter}, {0x40000046, 1}, {0x40000047, 5301}},
       {}},
      {"without print-on nothing changes",
       {},
       {{260, kA2Millimetres}},
       {{272, kLetter}, {0x40000046, 0}, {0x40000047, 0}},
       {}},
      {"the tip shows only on the first pages' view",
       {{270, 1}, {272, kA4}, {kView, 1}},
       {},
       {{0x40000046, 0}},
       {}},
  };
  for (const Case& c : cases) RunCase(c);
}

// The last number in the first two rows is the access value. The other rows start from the values
// RuleSheet fills in: 287 is 1 there and drops to 0 once 239 is 0, and 318 is 1 until a change of
// 315 copies the 2 from 274 into it.
TEST(PagesConflictRules, LocksPermissionsAndTheDevice) {
  const Case cases[] = {
      {"no permission to save: Quick Sets and watermarks disabled", {}, {}, {{0x40000049, 1}, {0x4000004A, 5137}}, {}, 1},
      {"permission: enabled", {}, {}, {{0x40000049, 0}, {0x4000004A, 0}}, {}, 0},
      {"settings set from the printer", {{313, 2}}, {}, {{0x4000003E, 5136}, {0x40000040, 0}}, {}},
      {"no bidirectional communication", {{313, 0}}, {}, {{0x40000040, 1}, {0x40000041, 5144}}, {}},
      {"239 set: 441 comes from the printer's defaults (none: 0)", {{239, 1}, {441, 5}}, {}, {{441, 0}}, {}},
      {"239 clear: 287 goes off", {{239, 0}}, {}, {{287, 0}}, {}},
      {"a new optional device copies 274 into 318", {}, {T(315, "Envelope Feeder")}, {{318, 2}}, {}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Only an entry with key 296 in list 1102 disables grayscale; 297 must leave it alone.
TEST(PagesConflictRules, AGrayscaleLockListDisablesGrayscale) {
  for (int16_t locked : {296, 297}) {
    RuleSheet sheet;
    auto* list = new GAttributeComposite(1102);
    // An entry of no interest comes first, so the rule has to look past the first child to find
    // the locked one.
    list->Add(new GValueAttribute(253, 0));
    list->Add(new GValueAttribute(locked, 0));
    // Case can hold only numbers and texts, so the list goes straight into the document. That
    // records no change, which is why the run below is forced.
    sheet.session.GetDocumentSettings()->Add(list);
    sheet.session.EvaluateRules(1);
    EXPECT_EQ(sheet.paper.UIValue(0x400000BB), locked == 296 ? 1 : 0) << locked;
    EXPECT_EQ(sheet.paper.UIValue(0x400000BC), locked == 296 ? 5309 : 0) << locked;
  }
}

// The table makes the tray automatic; the document's paper and type stay
// its own.
TEST(PagesConflictRules, FormToTrayAssignmentsChooseTheTrayOnly) {
  struct Sub {
    const char* what;
    int16_t tray, form, media;
    std::vector<Entry> after;
  };
  // Any real assignment moves the tray from 4 to 19, the automatic choice, even when its size or
  // type differs from the document's. Form 0 with media 11913 is the default pair and counts as no
  // assignment, so the tray stays at 4.
  const Sub subs[] = {
      {"an assignment of another size", 6, kA4, 11127, {{258, 19}, {0x40000052, 1}, {260, kLetter}, T(261, "Tarvik")}},
      {"an assignment of the size with another type", 6, kLetter, 11144,
       {{258, 19}, {260, kLetter}, T(261, "Tarvik")}},
      {"the default pair alone is no table", 6, 0, 11913, {{258, 4}, {0x40000052, 0}, T(261, "Tarvik")}},
  };
  for (const Sub& sub : subs) {
    SCOPED_TRACE(sub.what);
    RuleSheet sheet;
    // A type other than the sheet's own Plain, so that a rule which took the type from the table
    // would show.
    sheet.Put(T(261, "Tarvik"));
    auto* table = static_cast<GFormToTrayDatabase*>(sheet.session.GetDocumentSettings()->FindByKey(510));
    // A cast of a null pointer stays null, so checking after the cast still catches a document
    // without the table.
    ASSERT_NE(table, nullptr);
    // Writes into the table object itself and not through an accessor, so the rules have to be run
    // by force.
    table->SetAssignment(sub.tray, sub.form, sub.media);
    sheet.session.EvaluateRules(1);
    sheet.Expect(sub.after);
  }
}

TEST(PagesConflictRules, TheRulesComeInTheirOrderAfterPagesPerSheet) {
  RuleSheet sheet;
  const auto& rules = sheet.session.GetRules();
  // One pages-per-sheet rule and 20 from RegisterConflictRules. ASSERT, because the lines below
  // index the list. A rule that is added or removed has to change this number.
  ASSERT_EQ(rules.size(), 21u);
  EXPECT_NE(dynamic_cast<GPagesPerSheetRule*>(rules[0]), nullptr);
  // Only the first two places and the last are pinned down; a swap among the rules between them
  // would pass here.
  EXPECT_NE(dynamic_cast<GPrintDocumentOnTipRule*>(rules[1]), nullptr);
  EXPECT_NE(dynamic_cast<GGrayscaleLockRule*>(rules.back()), nullptr);
  // A forced run on settings that agree settles in a few passes and asks
  // nothing.
  script::ClearRecords();
  sheet.session.EvaluateRules(1);
  EXPECT_TRUE(script::RecordsOf("MessageBoxW").empty());
  EXPECT_TRUE(sheet.session.GetChangedKeys().empty());
}

// The reference printer's own defaults agree with themselves: a forced run
// asks nothing, and the layout options stay enabled.
TEST(PagesConflictRules, TheReferencePrintersDefaultsRaiseNoConflict) {
  zktest::ReferencePrinter printer;
  ASSERT_NE(printer.Services(), nullptr);
  GUIData data;
  data.services = printer.Services();
  // The session borrows these settings through data, and the test drops them itself at the end.
  data.documentSettings = printer.Services()->CreateDefaultSettings();
  {
    // The inner block ends the session before its settings are dropped below; the other way round
    // its destructor could reach freed settings.
    GUISession session(&data);
    session.AddRule(new GPagesPerSheetRule(&session, nullptr));
    RegisterConflictRules(&session);
    script::ClearRecords();
    session.EvaluateRules(1);
    EXPECT_TRUE(script::RecordsOf("MessageBoxW").empty());
    GSettingsAccessor ui = session.GetUIStateAccessor();
    for (uint32_t key : {0x40000028u, 0x4000002Bu, 0x40000031u, 0x40000052u}) {
      // Starts at a value no state uses, so a read that left the variable alone would fail the
      // check.
      int16_t state = -1;
      ui.GetValue(key, state);
      EXPECT_EQ(state, 0) << std::hex << key;
    }
    // Ordered Printing is a setting of the document, which a media change
    // turns off.
    session.GetSettingsAccessor().SetValue(710, 1);
    // Ordered Printing and the media change in the same run, and the media wins: 710 goes in as 1
    // and comes out as 0.
    session.GetSettingsAccessor().SetStringA(261, RWCString("Vespin"));
    session.EvaluateRules(0);
    int16_t ordered = -1;
    session.GetSettingsAccessor().GetValue(710, ordered);
    EXPECT_EQ(ordered, 0);
  }
  // The same deleter the session uses for its objects, called by hand because data holds a plain
  // pointer.
  GUISession::ObjectDropper()(data.documentSettings);
}

}  // namespace rules_test
}  // namespace
