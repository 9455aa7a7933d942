// The printer picture and the two-sided instructions through the window
// system: the unit drawn over the printer by 320, one set of picture
// objects for every picture of the sheet freed by the last user (also
// when no page was shown), an empty picture without the printer bitmap,
// and the instruction steps by 905.
#include <gtest/gtest.h>

#include "pages/pagerows.h"
#include "pages/tipbtn.h"
#include "pages/uiutil.h"
#include "tipfixture.h"

namespace {
namespace picture_test {

using namespace zktest;
namespace script = zkui::script;

constexpr WORD kConfigure = 7000;
constexpr int kPicture = 2021;

uint32_t Rgb(COLORREF colour) { return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF); }

class PagesPrinterPicture : public ::testing::Test {
 protected:
  explicit PagesPrinterPicture(TipResourceOptions options = {}) : sheet(options) {}

  GSharedPicture* Shared() {
    return dynamic_cast<GSharedPicture*>(
        sheet.session->FindSharedRecord(zkpages::kPictureRecordKeys[0], zkpages::kPictureRecordKeys[1]));
  }
  // The pixel at (x, y) of the printer bitmap as the page shows it.
  uint32_t At(HWND page, int x, int y) {
    HWND control = GetDlgItem(page, kPicture);
    RECT client{};
    GetClientRect(control, &client);
    SIZE size{};
    const std::vector<uint32_t> pixels = Pixels(control, &size);
    const int left = (client.right - 40) / 2 + x, top = (client.bottom - 20) / 2 + y;
    if (pixels.empty() || left >= size.cx || top >= size.cy) return 0xFFFFFFFF;
    return pixels[static_cast<size_t>(top * size.cx + left)];
  }

  TipSheet sheet;
};

TEST_F(PagesPrinterPicture, TheUnitShowsOverThePrinterWhileInstalled) {
  sheet.Set(320, 1);
  HWND page = sheet.Open(kConfigure, &AddPrinterPictureRow);
  ASSERT_NE(page, nullptr);
  const uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(At(page, 1, 1), face);        // the printer's background
  EXPECT_EQ(At(page, 20, 6), 0x000000u);  // its body
  EXPECT_EQ(At(page, 20, 16), 0xFF0000u);  // the unit
  ASSERT_NE(Shared(), nullptr);
  EXPECT_EQ(Shared()->flagsBuilt, GPrinterPictureFeature::kUnitFlag);
  // Without the unit the next drawing rebuilds the picture.
  sheet.Set(320, 0);
  sheet.dialogs.back()->RefreshAll(1);
  EXPECT_EQ(At(page, 20, 16), face);
  EXPECT_EQ(At(page, 20, 6), 0x000000u);
  EXPECT_EQ(Shared()->flagsBuilt, 0);
}

TEST_F(PagesPrinterPicture, PagesShareOneSetOfObjectsThatTheLastFrees) {
  sheet.Set(320, 1);
  HWND first = sheet.Open(kConfigure, &AddPrinterPictureRow);
  HWND second = sheet.OpenAnother(kConfigure, &AddPrinterPictureRow);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  GSharedPicture* shared = Shared();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->users, 2);
  const HDC context = shared->context;
  ASSERT_NE(context, nullptr);
  // The settings hold the record's index, never a handle.
  EXPECT_EQ(sheet.UIValue(zkpages::kPictureRecordKeys[1]), 1);
  EXPECT_EQ(sheet.UIValue(zkpages::kPictureRecordKeys[0]), 0);
  for (uint32_t key = 0x40000063; key <= 0x40000068; ++key) {
    EXPECT_EQ(sheet.session->FindUIStateObject(key), nullptr) << key;
  }

  sheet.Close(first);
  ASSERT_EQ(Shared(), shared);
  EXPECT_EQ(shared->users, 1);
  EXPECT_EQ(shared->context, context);
  EXPECT_EQ(At(second, 20, 16), 0xFF0000u);
  sheet.Close(second);
  EXPECT_EQ(Shared(), nullptr);
  EXPECT_EQ(sheet.UIValue(zkpages::kPictureRecordKeys[1]), 0);
  // The context went with the record.
  EXPECT_EQ(DeleteDC(context), FALSE);
}

TEST_F(PagesPrinterPicture, PicturesOfPagesNeverShownAreCountedOutToo) {
  {
    GDialog configure(sheet.session, kConfigure, 600), other(sheet.session, kConfigure, 600);
    AddPrinterPictureRow(configure, sheet.session);
    AddPrinterPictureRow(other, sheet.session);
    ASSERT_NE(Shared(), nullptr);
    EXPECT_EQ(Shared()->users, 2);
    EXPECT_EQ(Shared()->context, nullptr);
  }
  EXPECT_EQ(Shared(), nullptr);
  // A later page starts afresh.
  HWND page = sheet.Open(kConfigure, &AddPrinterPictureRow);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(Shared(), nullptr);
  EXPECT_EQ(Shared()->users, 1);
}

class PagesPrinterPictureMissing : public PagesPrinterPicture {
 protected:
  PagesPrinterPictureMissing() : PagesPrinterPicture(TipResourceOptions{.printer = false}) {}
};

TEST_F(PagesPrinterPictureMissing, NoPrinterBitmapGivesAnEmptyPicture) {
  sheet.Set(320, 1);
  HWND page = sheet.Open(kConfigure, &AddPrinterPictureRow);
  ASSERT_NE(page, nullptr);
  HWND control = GetDlgItem(page, kPicture);
  SIZE size{};
  const std::vector<uint32_t> pixels = Pixels(control, &size);
  ASSERT_FALSE(pixels.empty());
  // Nothing of the unit is drawn either: there is no picture to draw it on.
  for (uint32_t pixel : pixels) EXPECT_NE(pixel, 0xFF0000u);
  ASSERT_NE(Shared(), nullptr);
  EXPECT_EQ(Shared()->picture, nullptr);
  EXPECT_EQ(Shared()->flagsBuilt, GPrinterPictureFeature::kUnitFlag);
}

TEST(PagesDuplexInstructions, TheFirstStepFollows905) {
  for (int16_t value : {0, 1, 7}) {
    TipSheet sheet;
    sheet.Set(905, value);
    HWND dialog = sheet.Open(7400, &AddDuplexInstructionsRows);
    ASSERT_NE(dialog, nullptr);
    const std::pair<int, uint32_t> steps[] = {{2070, value == 0 ? 0x00FF00u : 0x0000FFu}, {2071, 0xFF00FFu},
                                              {2072, 0x00FFFFu}};
    for (auto [id, colour] : steps) {
      SIZE size{};
      const std::vector<uint32_t> pixels = Pixels(GetDlgItem(dialog, id), &size);
      ASSERT_FALSE(pixels.empty());
      // Each picture is its own mask: its white lets the dialog through
      // and its colours take the dialog's from it.
      const uint32_t corner = pixels[0];
      EXPECT_EQ(pixels[static_cast<size_t>(size.cy / 2 * size.cx + size.cx / 2)], corner & colour)
          << "905 " << value << " control " << id;
    }
  }
}

}  // namespace picture_test
}  // namespace
