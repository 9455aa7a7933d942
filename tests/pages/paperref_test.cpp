// The paper adaptors over the reference printer: what the model gives them
// (units, tabs, limits of the custom sizes, the form-to-tray table).
#include <gtest/gtest.h>

#include "config/formtray.h"
#include "pages/custsize.h"
#include "pages/mediatyp.h"
#include "pages/paperpg.h"
#include "pagesfixture.h"
#include "services/uiext.h"
#include "support/refprinter.h"

namespace {
namespace paperref_test {

struct ReferencePaperSheet {
  ReferencePaperSheet() {
    data.services = printer.Services();
    data.documentSettings = printer.Services() ? printer.Services()->CreateDefaultSettings() : nullptr;
    session = std::make_unique<GUISession>(&data);
  }
  ~ReferencePaperSheet() {
    session.reset();
    GUISession::ObjectDropper()(data.documentSettings);
  }
  zktest::TestResourceModule module;
  zktest::ReferencePrinter printer;
  GUIData data;
  std::unique_ptr<GUISession> session;
};

TEST(PagesPaperReference, TheModelGivesThePaperPageWhatItReads) {
  ReferencePaperSheet sheet;
  ASSERT_NE(sheet.printer.Services(), nullptr);
  GUISession& session = *sheet.session;
  GPaperSizeFeature paper(&session);
  EXPECT_EQ(paper.GetDisplayUnit(), 1);  // the locale of a fresh store: US
  EXPECT_EQ(paper.FormatSize(), RWWString(u"8.5 by 11 inches"));
  EXPECT_FALSE(paper.NeedsFit(1));
  GDiffFirstTabsFeature tabs(&session);
  EXPECT_EQ(tabs.GetTabCount(), 3);
  // Tray 3 (key 977) is not installed: the narrower custom-size bounds.
  GCustomPaperSizeFeature custom(&session);
  EXPECT_EQ(custom.GetMinimum().GetSizeIn(0), (GSizePair{350, 550}));
  EXPECT_EQ(custom.GetMaximum().GetSizeIn(0), (GSizePair{850, 1100}));
  GRenderingModeFeature rendering(&session);
  EXPECT_TRUE(rendering.IsOffered());
  // The NT Forms page edits the settings' table, empty at first.
  GFormToTrayLinkFeature link(&session);
  ASSERT_NE(zkpaper::FormToTrayTable(session), nullptr);
  EXPECT_FALSE(zkpaper::HasFormToTrayAssignments(session));
  link.Assign(1, 1, 11101);
  EXPECT_TRUE(zkpaper::HasFormToTrayAssignments(session));
  int16_t form = 0, media = 0;
  link.GetAssignment(1, form, media);
  EXPECT_EQ(form, 1);
  EXPECT_EQ(media, 11101);
  std::vector<int16_t> trays;
  link.ListTrays(trays, nullptr);
  EXPECT_EQ(trays, (std::vector<int16_t>{19, 6, 1, 18}));
}

}  // namespace paperref_test
}  // namespace
