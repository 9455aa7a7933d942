// The Basics page's adaptors and the Configure page's scaling option:
// orientation with its rotated forms and the binding edge it carries
// along, copies within their range, and the paper that large-paper
// scaling leaves behind.
#include <gtest/gtest.h>

#include "config/attrcomp.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "pages/about.h"
#include "pages/basics.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "pages/uiutil.h"
#include "paperfixture.h"
#include "platform/ui/uiscript.h"

namespace {
namespace basics_test {

using namespace zktest;
namespace script = zkui::script;

// The paper sheet with a device resolution, the copies range and the
// Basics settings; with180 adds the rotated media of Letter.
struct BasicsSheet : PaperSheet {
  explicit BasicsSheet(bool with180 = true) {
    auto* resolutions = new GAttributeComposite(206);
    auto* entry = new GAttributeComposite(0);
    entry->Add(new GValueAttribute(600, 323));
    entry->Add(new GValueAttribute(600, 324));
    resolutions->Add(entry);
    configuration->Add(resolutions);
    configuration->Add(new GRangeAttribute(1, 999, 1, 1, 199));
    if (with180) {
      auto* pool = dynamic_cast<GMediaPool*>(configuration->FindByKey(189));
      for (int32_t orientation : {180, 270}) {
        const bool turned = orientation == 270;
        const GShortPoint size(turned ? 6600 : 5100, turned ? 5100 : 6600);
        pool->Add(
            new GMedia("Letter", size, size, GShortPoint(0, 0), orientation, kLetter, 600, 600));
      }
    }
    MPersistentObject* settings = session->GetDocumentSettings();
    for (auto [key, value] : {std::pair<uint32_t, int16_t>{253, 0}, {291, 1}, {710, 0}, {915, 1}}) {
      settings->Add(new GValueAttribute(value, key));
    }
  }
};

TEST(PagesBasics, OrientationFollowsTheMediumAtHalfATurn) {
  BasicsSheet with180;
  BasicsSheet without180(false);
  GOrientationFeature turned(with180.session.get()), plain(without180.session.get());
  for (int16_t orientation : {0, 90, 180, 270}) {
    EXPECT_EQ(turned.HasMediumAt(orientation), 1) << orientation;
    EXPECT_EQ(plain.HasMediumAt(orientation), orientation == 0 || orientation == 90 ? 1 : 0)
        << orientation;
  }
  // A paper the pool does not know has no medium at any orientation.
  with180.Set(260, kPostcard + 100);
  EXPECT_EQ(turned.HasMediumAt(0), 0);
}

// Moving between the portrait pair (0, 180) and the landscape pair (90,
// 270) drops the rotation and swaps the binding edges; turning alone keeps
// them.
TEST(PagesBasics, OrientationChangesCarryTheBindingEdge) {
  struct Case {
    int16_t from, to, duplexBefore;
    int16_t stored, duplexAfter;
  } cases[] = {
      {0, 90, 1, 90, 2},    {90, 0, 2, 0, 1},    {0, 270, 2, 270, 1}, {0, 180, 1, 180, 1},
      {90, 270, 2, 270, 2}, {270, 90, 1, 90, 1}, {270, 180, 1, 0, 2}, {180, 270, 2, 90, 1},
      {180, 90, 1, 90, 2},  {0, 90, 0, 90, 0},   {90, 90, 1, 90, 1},
  };
  for (const Case& c : cases) {
    BasicsSheet sheet;
    sheet.Set(265, c.from);
    sheet.Set(253, c.duplexBefore);
    sheet.NewAction();
    GOrientationFeature feature(sheet.session.get());
    feature.SetValue(c.to);
    EXPECT_EQ(sheet.Value(265), c.stored) << c.from << " to " << c.to;
    EXPECT_EQ(sheet.Value(253), c.duplexAfter) << c.from << " to " << c.to;
    EXPECT_EQ(feature.WasChanged(), c.stored != c.from ? 1 : 0) << c.from << " to " << c.to;
  }
}

// ------------------------------------------------------------ through the window system

class PagesBasicsUI : public ::testing::Test {
 protected:
  void Open(WORD templateId, void (*add)(GDialog&, GUISession*)) {
    dialog = std::make_unique<GDialog>(sheet.session.get(), templateId, 100);
    add(*dialog, sheet.session.get());
    page = CreatePage(*dialog, templateId);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    if (page) DestroyWindow(page);
  }
  script::ControlInfo Control(int id) { return FindControl(page, id); }
  // Each action fails the test when the control refuses it.
  template <class Action>
  void Do(Action action) {
    std::string error;
    ASSERT_TRUE(action(&error)) << error;
  }
  void Type(int id, const std::u16string& text) {
    Do([&](std::string* e) { return script::TypeNow(page, id, text, e); });
  }
  void Check(int id, bool on) {
    Do([&](std::string* e) { return script::CheckNow(page, id, on, e); });
  }
  void Click(int id) {
    Do([&](std::string* e) { return script::ClickNow(page, id, e); });
  }
  void Spin(int id, int delta) {
    Do([&](std::string* e) { return script::SpinNow(page, id, delta, e); });
  }

  BasicsSheet sheet;
  PaperResources resources;
  std::unique_ptr<GDialog> dialog;
  HWND page = nullptr;
};

// Typed copies are read as signed numbers and clamped to the range;
// numbers past 32 bits clamp rather than wrap, and text that is no number
// changes nothing and gives way to the stored number.
TEST_F(PagesBasicsUI, TypedCopiesAreClampedToTheRange) {
  Open(1000, &AddBasicsPageRows);
  struct Case {
    const char16_t* typed;
    int16_t stored;
  } cases[] = {
      {u"12", 12},         {u" 7 ", 7},
      {u"0", 1},           {u"5000", 999},
      {u"-3", 1},          {u"4294967297", 999},
      {u"-4294967295", 1}, {u"99999999999999999999", 999},
      {u"+40", 40},        {u"abc", 40},
      {u"", 40},           {u"3x", 40},
      {u"-", 40},          {u"1", 1},
  };
  for (const Case& c : cases) {
    Type(1021, c.typed);
    EXPECT_EQ(sheet.Value(291), c.stored) << NarrowText(c.typed);
    // The edit keeps a text that reads as the stored number.
    int32_t shown = 0;
    EXPECT_TRUE(ParseTypedNumber(Control(1021).text, shown)) << NarrowText(c.typed);
    EXPECT_EQ(shown, c.stored) << NarrowText(c.typed);
  }
}

TEST_F(PagesBasicsUI, OneCopyReadsCopyAndMoreReadCopies) {
  Open(1000, &AddBasicsPageRows);
  EXPECT_TRUE(Control(1024).visible);
  EXPECT_FALSE(Control(1023).visible);
  Spin(1022, -1);
  EXPECT_EQ(sheet.Value(291), 1);
  Spin(1022, 1);
  EXPECT_EQ(sheet.Value(291), 2);
  EXPECT_EQ(Control(1021).text, u"2");
  EXPECT_FALSE(Control(1024).visible);
  EXPECT_TRUE(Control(1023).visible);
  Type(1021, u"999");
  Spin(1022, 1);
  EXPECT_EQ(sheet.Value(291), 999);
  // The rules' state governs all four controls.
  sheet.SetUI(zkbasics::kCopiesStateKey, 2);
  dialog->RefreshAll(1);
  for (int id : {1021, 1022, 1023, 1024}) EXPECT_FALSE(Control(id).visible) << id;
}

TEST_F(PagesBasicsUI, LandscapeRotatedThenPortraitDropsTheRotation) {
  sheet.Set(253, 1);
  Open(1000, &AddBasicsPageRows);
  EXPECT_EQ(Control(1031).checked, BST_CHECKED);
  EXPECT_TRUE(Control(1033).enabled);
  Click(1032);
  Check(1033, true);
  EXPECT_EQ(sheet.Value(265), 270);
  EXPECT_EQ(sheet.Value(253), 2);
  Click(1031);
  EXPECT_EQ(sheet.Value(265), 0);
  EXPECT_EQ(sheet.Value(253), 1);
  EXPECT_EQ(Control(1033).checked, BST_UNCHECKED);
  // Rotated alone turns portrait upside down and keeps the binding edge.
  Check(1033, true);
  EXPECT_EQ(sheet.Value(265), 180);
  EXPECT_EQ(sheet.Value(253), 1);
  EXPECT_EQ(Control(1031).checked, BST_CHECKED);
}

TEST(PagesBasicsUIWithout180, RotatedNeedsLandscapeWhenThePaperHasNoTurnedMedium) {
  BasicsSheet sheet(false);
  PaperResources resources;
  GDialog dialog(sheet.session.get(), 1000, 100);
  AddBasicsPageRows(dialog, sheet.session.get());
  HWND page = CreatePage(dialog, 1000);
  ASSERT_NE(page, nullptr);
  const auto control = [&](int id) { return FindControl(page, id); };
  EXPECT_FALSE(control(1033).enabled);
  std::string error;
  // Portrait with Rotated checked behind its back still stores 0.
  CheckDlgButton(page, 1033, BST_CHECKED);
  ASSERT_TRUE(script::ClickNow(page, 1031, &error)) << error;
  EXPECT_EQ(sheet.Value(265), 0);
  ASSERT_TRUE(script::ClickNow(page, 1032, &error)) << error;
  EXPECT_EQ(sheet.Value(265), 90);
  EXPECT_TRUE(control(1033).enabled);
  ASSERT_TRUE(script::CheckNow(page, 1033, true, &error)) << error;
  EXPECT_EQ(sheet.Value(265), 270);
  EXPECT_EQ(control(1032).checked, BST_CHECKED);
  DestroyWindow(page);
}

TEST_F(PagesBasicsUI, OrderedPrintingStaysEnabledWhateverTheRulesSay) {
  Open(1000, &AddBasicsPageRows);
  Check(1025, true);
  EXPECT_EQ(sheet.Value(710), 1);
  sheet.session->GetSettingsAccessor().SetValue(710, 0);
  dialog->RefreshAll(1);
  EXPECT_EQ(Control(1025).checked, BST_UNCHECKED);
  EXPECT_TRUE(Control(1025).enabled);
}

// Turning large-paper scaling off while the paper needs fitting puts the
// default paper back and turns "Print Document On" off.
TEST_F(PagesBasicsUI, ScalingOffResetsAPaperThatNeedsFitting) {
  sheet.services.defaultPaper = kA4;
  struct Case {
    int16_t paper;
    int16_t paperAfter, fitAfter;
  } cases[] = {{kTabloid, kA4, 0}, {kLetter, kLetter, 1}};
  for (const Case& c : cases) {
    sheet.Set(915, 1);
    sheet.Set(260, c.paper);
    sheet.Set(270, 1);
    Open(7000, [](GDialog& d, GUISession* s) { AddLargePaperScalingRow(d, s); });
    EXPECT_EQ(Control(7067).checked, BST_CHECKED);
    Check(7067, false);
    EXPECT_EQ(sheet.Value(915), 0) << c.paper;
    EXPECT_EQ(sheet.Value(260), c.paperAfter) << c.paper;
    EXPECT_EQ(sheet.Value(270), c.fitAfter) << c.paper;
    DestroyWindow(page);
    page = nullptr;
  }
}

}  // namespace basics_test
}  // namespace
