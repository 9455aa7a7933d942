// Tip buttons through the window system: when they show, what a click
// tells (and the same-tray tip after the photo tip), their bitmaps and
// their cursor.
#include <gtest/gtest.h>

#include "pages/pagerows.h"
#include "pages/tipbtn.h"
#include "pages/uiutil.h"
#include "tipfixture.h"

namespace {
namespace tipbtn_test {

using namespace zktest;
namespace script = zkui::script;

constexpr uint32_t kFinishState = 0x40000028, kFinishMessage = 0x40000029;

void TipRows(GDialog& dialog, GUISession* session) {
  AddTipButtonRow(dialog, session, 1013, 0x40000049, 0x4000004A, 1);
  AddTipButtonRow(dialog, session, 2067, 0x40000097, 0x40000098);
  AddTipButtonRow(dialog, session, 13705, 0x40000094, 0x40000095);
  AddTipButtonRow(dialog, session, 3018, kFinishState, kFinishMessage);
}

uint32_t CentrePixel(HWND control) {
  SIZE size{};
  const std::vector<uint32_t> pixels = Pixels(control, &size);
  if (pixels.empty()) return 0xFFFFFFFF;
  return pixels[static_cast<size_t>(size.cy / 2 * size.cx + size.cx / 2)];
}

TEST(PagesTipButton, ShownByTheRuleStateAndMessageAndHiddenWithoutPermission) {
  struct Case {
    int16_t state;
    int16_t message;
    uint32_t access;
    bool visible;
  } cases[] = {
      {2, 5305, 0, true},    // a tip id shows whatever the state
      {0, 5399, 0, true},    //
      {0, 5400, 0, false},   // just past the tips
      {1, 11902, 0, false},  // never a tip
      {1, 5120, 0, true},    // the rule's message while it disables
      {0, 5120, 0, false},   //
      {1, 0, 0, true},       // shown, though a click tells nothing
      {1, 5120, 1, false},   // the user may not change the settings
      {2, 5305, 3, false},
  };
  for (const Case& c : cases) {
    TipSheet sheet;
    sheet.sheet.site.access = c.access;
    sheet.SetUI(kFinishState, c.state);
    sheet.SetUI(kFinishMessage, c.message);
    HWND page = sheet.Open(kTipDialog, &TipRows);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(sheet.Control(page, 3018).visible, c.visible)
        << "state " << c.state << " message " << c.message << " access " << c.access;
    // A later change of the rule's pair shows at the next refresh.
    sheet.SetUI(kFinishState, 0);
    sheet.SetUI(kFinishMessage, 5300);
    sheet.dialogs.back()->RefreshAll(1);
    EXPECT_EQ(sheet.Control(page, 3018).visible, c.access == 0);
  }
}

TEST(PagesTipButton, AClickTellsTheMessageAndThePhotoTipIsFollowedByTheSameTrayTip) {
  TipSheet sheet;
  sheet.SetUI(0x40000094, 1);
  sheet.SetUI(0x40000095, 5305);
  sheet.SetUI(0x40000097, 1);
  sheet.SetUI(0x40000098, 5150);
  HWND page = sheet.Open(kTipDialog, &TipRows);
  ASSERT_NE(page, nullptr);
  script::ClearRecords();
  std::string error;
  ASSERT_TRUE(script::ClickNow(page, 13705, &error)) << error;
  std::vector<zkui::Record> boxes = script::RecordsOf("MessageBoxW");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Photo paper prints best at Best quality.");
  EXPECT_EQ(boxes[0].caption, u"Feature Tip");
  EXPECT_EQ(boxes[0].number, static_cast<UINT_PTR>(MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(boxes[1].text, u"Both sources are the same tray.");

  // Without a same-tray message only the photo tip shows; a tip whose
  // message is gone tells nothing.
  sheet.SetUI(0x40000098, 0);
  script::ClearRecords();
  ASSERT_TRUE(script::ClickNow(page, 13705, &error)) << error;
  EXPECT_EQ(script::RecordsOf("MessageBoxW").size(), 1u);
  sheet.SetUI(0x40000095, 0);
  script::ClearRecords();
  ASSERT_TRUE(script::ClickNow(page, 13705, &error)) << error;
  EXPECT_TRUE(script::RecordsOf("MessageBoxW").empty());
}

TEST(PagesTipButton, DrawsItsStylesBitmapAndSetsTheHand) {
  TipSheet sheet;
  for (uint32_t key : {0x40000049u, 0x40000028u}) {
    sheet.SetUI(key, 1);
    sheet.SetUI(key + 1, 5120);
  }
  HWND page = sheet.Open(kTipDialog, &TipRows);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(CentrePixel(GetDlgItem(page, 1013)), 0x2060C0u);
  EXPECT_EQ(CentrePixel(GetDlgItem(page, 3018)), 0xF0D020u);
  script::ClearRecords();
  HWND tip = GetDlgItem(page, 3018);
  SendMessageW(page, WM_SETCURSOR, reinterpret_cast<WPARAM>(tip), MAKELPARAM(1, WM_MOUSEMOVE));
  std::vector<zkui::Record> cursors = script::RecordsOf("SetCursor");
  ASSERT_FALSE(cursors.empty());
  EXPECT_EQ(cursors.front().number, zkpages::kTipCursor);
}

}  // namespace tipbtn_test
}  // namespace
