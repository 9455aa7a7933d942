// The property-sheet service and pictures, driven through the test sheet
// module (tests/modules/zkuisheet.cpp) as the printer driver's sheet would
// be: by control id, with the pages' own notices as the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/prsht.h"
#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/wingdi.h"
#include "platform/win/module.h"
#include "support/refpicture.h"

namespace {
namespace uisheet_test {

// The module reports through a plain function pointer that carries no context, so the record is
// shared by the whole program. It has to be cleared before each run that is to be judged alone.
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

void Sink(const char* line) { Lines().emplace_back(line); }

bool Has(const std::string& line) { return std::find(Lines().begin(), Lines().end(), line) != Lines().end(); }

// Where a line stands in the record, or -1.
long At(const std::string& line) {
  // Finds the first occurrence only. The -1 for a missing line sorts before every real position,
  // so a test of order should also check that the earlier line is there.
  auto it = std::find(Lines().begin(), Lines().end(), line);
  return it == Lines().end() ? -1 : it - Lines().begin();
}

std::string PictureDir() {
  // An unset variable and an empty one give the same answer, which Save takes as a sign to write
  // nothing.
  const char* dir = std::getenv("ZK_TEST_PICTURES");
  return dir && *dir ? dir : "";
}

class UiSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("ZK_TEST_MODULES");
    // Google Test still calls TearDown after a skip, which is why TearDown checks module_ and
    // saved_ before using them.
    if (!dir) GTEST_SKIP() << "ZK_TEST_MODULES not set";
    saved_ = zkwin::GetModuleDirectory();
    zkwin::SetModuleDirectory(dir);
    module_ = LoadLibraryW(u"zkuisheet.so");
    ASSERT_NE(module_, nullptr);
    auto init = reinterpret_cast<void (*)(HMODULE, void (*)(const char*))>(GetProcAddress(module_, "ZkSheetInit"));
    function_ = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(module_, "ZkSheetFunction"));
    ASSERT_TRUE(init && function_);
    // The module gets its own handle and the function to report to before any sheet is opened;
    // without this call Lines would have no source.
    init(module_, Sink);
    // Leftover steps, failures and lines are dropped, so each test starts with an empty script and
    // an empty record.
    zkui::script::Reset();
    Lines().clear();
  }
  void TearDown() override {
    zkui::script::Reset();
    if (module_) {
      // The resources are taken back while the handle is still loaded, and only then is the
      // library released.
      zkui::UnregisterResources(module_);
      FreeLibrary(module_);
    }
    if (!saved_.empty()) zkwin::SetModuleDirectory(saved_);
  }
  // Plays the steps queued beforehand: the script calls in a test only line up actions, and the
  // sheet opened here carries them out. Returns the result the sheet stored, while answer receives
  // the call's own return value. The start value 99 shows up if no result is stored.
  DWORD Run(LONG* answer = nullptr) {
    DWORD result = 99;
    LONG r = CommonPropertySheetUIW(nullptr, function_, 0, &result);
    if (answer) *answer = r;
    return result;
  }
  HMODULE module_ = nullptr;
  PFNPROPSHEETUI function_ = nullptr;
  std::string saved_;
};

TEST_F(UiSheet, ReasonsCallbacksAndNoticesComeInTheirOrder) {
  // Pages are made when first shown, so this switch is what brings "callback 41 create" into the
  // record, after the first page has given up being active.
  zkui::script::SwitchPage(1);
  zkui::script::Click(IDOK);
  LONG answer = 0;
  EXPECT_EQ(Run(&answer), CPSUI_OK);
  EXPECT_EQ(answer, static_cast<LONG>(CPSUI_OK));
  const std::vector<std::string> expected = {
      // The page sets its up-down's position, which writes the number into the edit.
      "reason 0", "reason 1", "callback 40 create", "general init 40", "general command 1006 768", "general setactive",
      "general killactive", "callback 41 create", "layout init", "layout setactive",
      "layout killactive", "general apply 1", "reason 3", "set result 1 general", "layout apply 1",
      "reason 3", "set result 1 layout", "general destroy", "callback 40 release", "callback 41 release",
      "reason 2", "destroy 1"};
  // The whole record is compared, so an additional, missing or misplaced notice fails the test. On
  // OK the pages apply in turn, and each apply is followed by "reason 3" and that page's result.
  EXPECT_EQ(Lines(), expected);
  EXPECT_TRUE(zkui::script::Failures().empty());
}

TEST_F(UiSheet, CancelResetsTheMadePagesAndAnEmptyQueueCancels) {
  struct Case {
    // Both ways end in CPSUI_CANCEL. They differ in the script's records: a clicked Cancel leaves
    // none, while a queue that runs out makes the service cancel by itself and note it once.
    bool clickCancel;
    size_t cancelRecords;
  } const cases[] = {{true, 0}, {false, 1}};
  for (const auto& c : cases) {
    // The sheet runs twice within one test, so the script and the record are cleared here as well
    // as in SetUp.
    zkui::script::Reset();
    Lines().clear();
    if (c.clickCancel) zkui::script::Click(IDCANCEL);
    EXPECT_EQ(Run(), CPSUI_CANCEL);
    EXPECT_TRUE(Has("general reset"));
    // The second page was never shown: it was never made.
    EXPECT_FALSE(Has("layout init"));
    EXPECT_FALSE(Has("layout reset"));
    EXPECT_TRUE(Has("callback 41 release"));
    EXPECT_TRUE(Has("destroy 0"));
    EXPECT_FALSE(Has("reason 3"));
    auto cancels = zkui::script::RecordsOf("Cancel");
    // This stops the test on a wrong count, before the first entry is read.
    ASSERT_EQ(cancels.size(), c.cancelRecords);
    if (!cancels.empty()) {
      EXPECT_EQ(cancels[0].text, u"Test Sheet Properties");
    }
  }
}

TEST_F(UiSheet, AModalDialogInsideAPageRunsItsTimerAndMessageBoxOnTheClock) {
  // This click opens a modal dialog with its own message loop. The steps that follow are played
  // inside that loop until the dialog ends.
  zkui::script::Click(1001);                    // opens Details over the page
  zkui::script::Type(3001, u"hi");              // inside Details
  zkui::script::Click(u"Tip");                  // a message box
  zkui::script::AnswerMessageBox(IDCANCEL);
  // The timer ticks every 500 on the script's clock, so 2999 gives ticks at 500 to 2500, which is
  // five. The one unit added later reaches 3000 and the sixth.
  zkui::script::AdvanceClock(2999);             // five ticks: still open
  // The window handed in is the one on top at that moment, here Details and not the sheet.
  zkui::script::Call([](HWND modal) {
    WCHAR text[32];
    GetWindowTextW(modal, text, 32);
    EXPECT_EQ(std::u16string(text), u"Details");
    // Its owner, the page, takes nothing while it is open.
    EXPECT_FALSE(IsWindowEnabled(GetParent(modal)));
  });
  zkui::script::AdvanceClock(1);                // the sixth tick ends it
  zkui::script::Click(IDOK);                    // back on the sheet
  EXPECT_EQ(Run(), CPSUI_OK);
  EXPECT_TRUE(zkui::script::Failures().empty()) << zkui::script::Failures().front();
  EXPECT_TRUE(Has("tip answered 2"));
  EXPECT_TRUE(Has("details tick 5 at 2500"));
  EXPECT_TRUE(Has("details tick 6 at 3000"));
  EXPECT_FALSE(Has("details tick 7 at 3500"));
  EXPECT_TRUE(Has("details returned 7"));
  // Apply comes after the dialog has returned. The check above for "details returned 7" is needed
  // too, since a missing line would have position -1 and pass this comparison.
  EXPECT_LT(At("details returned 7"), At("general apply 1"));
  auto boxes = zkui::script::RecordsOf("MessageBoxW");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"The tip's text.");
  EXPECT_EQ(boxes[0].caption, u"Feature Tip");
  EXPECT_EQ(boxes[0].number, MB_OKCANCEL | MB_ICONINFORMATION);
}

TEST_F(UiSheet, ControlsOfBothPagesTakeAPersonsActions) {
  std::vector<zkui::script::ControlInfo> general, layout;
  zkui::script::Check(u"Collate", true);
  zkui::script::Click(u"Landscape");
  // The edit drops the letter and keeps 4. The spin then reports position 4 with a change of 1,
  // and the edit ends at 5.
  zkui::script::Type(1006, u"4x");  // numbers only
  zkui::script::Spin(1007, 1);
  zkui::script::Key(1006, VK_F1);
  zkui::script::Click(IDHELP);
  // The controls are listed while this page is still shown, and the lists are judged only after
  // Run, when the windows are gone.
  zkui::script::Call([&](HWND sheet) { general = zkui::script::ListControls(sheet); });
  zkui::script::SwitchPage(u"Layout");
  zkui::script::Select(2001, u"Legal");
  zkui::script::SelectIndex(2002, 0);
  zkui::script::Scroll(2004, SB_PAGERIGHT);
  zkui::script::Key(2003, VK_END);
  zkui::script::Type(2005, u"Proof");
  zkui::script::Call([&](HWND sheet) { layout = zkui::script::ListControls(sheet); });
  zkui::script::Click(IDOK);
  EXPECT_EQ(Run(), CPSUI_OK);
  ASSERT_TRUE(zkui::script::Failures().empty()) << zkui::script::Failures().front();
  // Returns a copy of the entry, or a default ControlInfo when the id is not in the list.
  auto find = [](const std::vector<zkui::script::ControlInfo>& list, int id) {
    for (const auto& c : list)
      if (c.id == id) return c;
    return zkui::script::ControlInfo{};
  };
  EXPECT_EQ(find(general, 1002).checked, BST_CHECKED);
  // Clicking Landscape leaves one of the pair 1003 and 1004 checked and clears the other.
  EXPECT_EQ(find(general, 1003).checked, BST_UNCHECKED);
  EXPECT_EQ(find(general, 1004).checked, BST_CHECKED);
  EXPECT_EQ(find(general, 1006).text, u"5");
  EXPECT_FALSE(find(general, 1009).visible);
  EXPECT_FALSE(find(general, 1011).enabled);
  EXPECT_TRUE(find(general, IDOK).visible);  // the sheet's own buttons are listed too
  EXPECT_TRUE(Has("general deltapos 4 1"));
  EXPECT_TRUE(Has("general f1 1006"));
  EXPECT_TRUE(Has("general help"));
  auto help = zkui::script::RecordsOf("WinHelpA");
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].detail, 100u);
  EXPECT_EQ(find(layout, 2001).selectedText, u"Legal");
  EXPECT_EQ(find(layout, 2002).selection, 0);
  // One page to the right moves the scroll bar to 60, and the page writes that number into control
  // 2006.
  EXPECT_EQ(find(layout, 2004).selection, 60);
  EXPECT_EQ(find(layout, 2006).text, u"60");
  EXPECT_EQ(find(layout, 2003).selection, 2);
  EXPECT_EQ(find(layout, 2005).text, u"Proof");
  // Key code 35 is VK_END, the key sent to 2003, which also moved that list's selection to index
  // 2.
  EXPECT_TRUE(Has("layout vkey 35 caret 0"));
  EXPECT_TRUE(Has("layout command 2001 1"));  // CBN_SELCHANGE
}

TEST_F(UiSheet, ApplyWaitsForAChangeAndAppliesWithoutClosing) {
  zkui::script::Click(IDC_APPLYNOW);  // disabled: refused
  zkui::script::Call([](HWND) {});
  EXPECT_EQ(Run(), CPSUI_CANCEL);
  ASSERT_EQ(zkui::script::Failures().size(), 1u);
  EXPECT_EQ(zkui::script::Failures()[0],
            "click 12321: control 12321 of dialog \"General\" is disabled");
  // Failures and records from the first run would otherwise count towards the second.
  zkui::script::Reset();
  Lines().clear();
  zkui::script::Check(1002, true);
  zkui::script::Click(IDC_APPLYNOW);
  // Applying uses up the change, so the button is disabled again until something else is altered.
  zkui::script::Call([](HWND sheet) { EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, IDC_APPLYNOW))); });
  zkui::script::Click(u"Hidden");  // a hidden control takes no click
  // The sheet still ends as cancelled, because the queue runs out without OK. The applied result
  // was reported all the same, as "apply 0" rather than the "apply 1" that OK brings.
  EXPECT_EQ(Run(), CPSUI_CANCEL);
  EXPECT_TRUE(Has("general apply 0"));
  EXPECT_TRUE(Has("set result 1 general"));
  EXPECT_TRUE(Has("destroy 0"));
  ASSERT_EQ(zkui::script::Failures().size(), 1u);
  EXPECT_EQ(zkui::script::Failures()[0], "click \"Hidden\": control \"Hidden\" of dialog \"General\" is hidden");
}

TEST_F(UiSheet, TheSpinRefusedByThePageLeavesTheValue) {
  zkui::script::Type(1006, u"10");
  zkui::script::Spin(1007, 1);
  // The position is read during the run, since the control exists only while the sheet is open.
  // The message goes to the page because the spin control is the page's child, not the sheet's.
  zkui::script::Call([](HWND sheet) {
    HWND page = zkui::script::CurrentPage(sheet);
    EXPECT_EQ(SendDlgItemMessageW(page, 1007, UDM_GETPOS32, 0, 0), 10);
  });
  zkui::script::Click(IDCANCEL);
  Run();
  // The page was asked about going from 10 by 1, so the value stayed because of its refusal and
  // not because the spin was never tried.
  EXPECT_TRUE(Has("general deltapos 10 1"));
  EXPECT_TRUE(zkui::script::Failures().empty());
}

TEST_F(UiSheet, VersionInformationOfAModuleFileIsQueriedByPath) {
  // Starts at 1 so that the 0 expected afterwards must have been written by the call.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeW(u"zkuisheet.so", &handle);
  EXPECT_EQ(handle, 0u);
  ASSERT_GT(size, 40u + sizeof(VS_FIXEDFILEINFO));
  std::vector<uint8_t> block(size);
  // A buffer one byte short is refused outright rather than filled in part.
  EXPECT_FALSE(GetFileVersionInfoW(u"zkuisheet.so", 0, size - 1, block.data()));
  ASSERT_TRUE(GetFileVersionInfoW(u"zkuisheet.so", 0, size, block.data()));
  // The head reads as a 32-bit resource's: its third word is 0.
  EXPECT_EQ(block[4] | (block[5] << 8), 0);
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  const auto* pair = static_cast<const uint8_t*>(value);
  // The pair names the language and the code page, low byte first. Code page 1252 is 0x04E4, so
  // together they spell the "040904e4" used in the string path below.
  EXPECT_EQ(pair[0] | (pair[1] << 8), 0x0409);
  EXPECT_EQ(pair[2] | (pair[3] << 8), 1252);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904e4\\FileVersion", &value, &length));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"4.14.6190.12");
  // Another language and an unknown name are both refused; neither falls back to the strings that
  // are there.
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040704e4\\FileVersion", &value, &length));
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904e4\\Nothing", &value, &length));
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(value)->dwSignature, 0xFEEF04BDu);
  // The low half packs the last two parts of 4.14.6190.12: 6190 in the upper 16 bits and 12 in the
  // lower.
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileVersionLS, 6190u << 16 | 12);
  // Files outside the module directory or without resources have none.
  EXPECT_EQ(GetFileVersionInfoSizeW(u"../zkuisheet.so", nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"zktestmod.so", nullptr), 0u);
  DWORD type = 9;
  EXPECT_FALSE(GetBinaryTypeW(u"zkuisheet.so", &type));
}

// ---- pictures -----------------------------------------------------------------------

struct Shot {
  std::vector<uint32_t> pixels;
  SIZE size{};
  // Turns a control's screen position into picture coordinates: a control 10 right of and 10 below
  // the sheet's origin lands at (11, 31). Both windows must still exist, so this is called from
  // within the script's steps.
  RECT Of(HWND sheet, HWND control) const {
    RECT s, c;
    GetWindowRect(sheet, &s);
    GetWindowRect(control, &c);
    // The picture has a one-pixel frame and a 20-pixel title bar.
    return RECT{c.left - s.left + 1, c.top - s.top + 21, c.right - s.left + 1, c.bottom - s.top + 21};
  }
  size_t Count(RECT r, uint32_t colour) const {
    size_t n = 0;
    // The rectangle is cut to the picture, so a control that reaches over the edge does not read
    // outside the pixels.
    for (LONG y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, size.cy); ++y)
      for (LONG x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, size.cx); ++x)
        n += pixels[static_cast<size_t>(y) * size.cx + x] == colour;
    return n;
  }
  // Pixels whose every channel lies in [low, high).
  size_t Between(RECT r, uint32_t low, uint32_t high) const {
    // Unlike Count, this does not cut the rectangle to the picture, so the caller must pass one
    // that lies inside it.
    size_t n = 0;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        uint32_t p = pixels[static_cast<size_t>(y) * size.cx + x];
        bool in = true;
        // Shifts of 0, 8 and 16 visit the three colour channels; the top byte is not looked at.
        for (int s = 0; s < 24; s += 8) in = in && ((p >> s) & 0xFF) >= low && ((p >> s) & 0xFF) < high;
        n += in;
      }
    return n;
  }
  size_t Dark(RECT r) const { return Between(r, 0, 64); }
};

// Red is in the high byte here, the reverse of a COLORREF, where blue would be 0xFF0000.
constexpr uint32_t kFace = 0xD4D0C8, kBlue = 0x0000FF;

RECT Inset(RECT r, LONG by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

void Save(HWND window, const std::string& name) {
  std::string dir = PictureDir();
  if (dir.empty()) return;
  std::string error;
  EXPECT_TRUE(zkui::script::SavePicture(window, dir + "/" + name + ".png", &error)) << error;
}

TEST_F(UiSheet, PicturesShowPagesControlsAndOwnerDrawnParts) {
  Shot general, layout, details;
  HWND generalSheet = nullptr;
  RECT picture{}, hidden{}, disabled{}, enabled{}, swatch{};
  // Picture and rectangles are taken together in one step, because the windows they describe are
  // gone once Run returns.
  zkui::script::Call([&](HWND sheet) {
    generalSheet = sheet;
    general.pixels = zkui::script::Picture(sheet, &general.size);
    HWND page = zkui::script::CurrentPage(sheet);
    picture = general.Of(sheet, GetDlgItem(page, 1005));
    hidden = general.Of(sheet, GetDlgItem(page, 1009));
    disabled = general.Of(sheet, GetDlgItem(page, 1011));
    enabled = general.Of(sheet, GetDlgItem(page, 1001));
    Save(sheet, "ui-sheet-general");
  });
  zkui::script::Click(1001);
  zkui::script::Call([&](HWND modal) {
    details.pixels = zkui::script::Picture(modal, &details.size);
    Save(modal, "ui-details");
  });
  // This Cancel closes Details; the later one closes the sheet itself.
  zkui::script::Click(IDCANCEL);
  zkui::script::SwitchPage(1);
  zkui::script::Call([&](HWND sheet) {
    layout.pixels = zkui::script::Picture(sheet, &layout.size);
    swatch = layout.Of(sheet, GetDlgItem(zkui::script::CurrentPage(sheet), 2002));
    Save(sheet, "ui-sheet-layout");
  });
  zkui::script::Click(IDCANCEL);
  Run();
  ASSERT_TRUE(zkui::script::Failures().empty()) << zkui::script::Failures().front();
  ASSERT_GT(general.size.cx, 300);
  ASSERT_EQ(general.pixels.size(), static_cast<size_t>(general.size.cx) * general.size.cy);
  // The owner-drawn picture button shows the bitmap's blue panel (8 x 4).
  EXPECT_EQ(general.Count(picture, kBlue), 32u);
  // The same 32 over the whole sheet means that no other pixel has this blue.
  EXPECT_EQ(general.Count(RECT{0, 0, general.size.cx, general.size.cy}, kBlue), 32u);
  // A hidden control is absent: only the page's face where it would be.
  EXPECT_EQ(general.Count(hidden, kFace), static_cast<size_t>((hidden.right - hidden.left) * (hidden.bottom - hidden.top)));
  // Disabled text is grey; enabled text is dark.
  EXPECT_EQ(general.Dark(Inset(disabled, 3)), 0u);
  EXPECT_GT(general.Between(Inset(disabled, 3), 64, 170), 10u);
  EXPECT_GT(general.Dark(Inset(enabled, 3)), 10u);
  // The owner-drawn colour list shows its chosen swatch.
  EXPECT_GE(layout.Count(swatch, kBlue), 60u);
  // The modal dialog's picture is its own window.
  EXPECT_GT(details.size.cx, 100);
  EXPECT_LT(details.size.cx, general.size.cx);
  // Against the references: the same picture, give or take a few pixels
  // where a font version draws a glyph edge differently.
  for (const auto& [shot, name] : {std::pair{&general, "general"}, std::pair{&layout, "layout"}}) {
    long differing =
        zktest::PixelsDifferingFrom(zktest::ReferencePicturePath(name), shot->pixels, shot->size.cx, shot->size.cy);
    // A negative count stands for a comparison that could not be made, so it must fail here and
    // not pass as a small number below.
    EXPECT_GE(differing, 0) << name;
    // One pixel in fifty may differ: for a picture of 120000 pixels the limit is 2400.
    EXPECT_LT(differing, static_cast<long>(shot->pixels.size() / 50)) << name;
  }
  // Twice the same picture.
  zkui::script::Reset();
  Lines().clear();
  Shot again;
  // The picture is again the first step of a new sheet, so it shows the same state as the first
  // one and must match it pixel for pixel.
  zkui::script::Call([&](HWND sheet) { again.pixels = zkui::script::Picture(sheet, &again.size); });
  Run();
  EXPECT_EQ(again.pixels, general.pixels);
  (void)generalSheet;
}

}  // namespace uisheet_test
}  // namespace
