// The page preview: the values its feature collects, the geometry of the
// picture as numbers, clicks on the page and the label, and pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <string>
#include <vector>

#include "pages/gdialog.h"
#include "pages/preview.h"
#include "pages/uiutil.h"
#include "pages/watermark.h"
#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"
#include "previewfixture.h"
#include "support/refpicture.h"

namespace {
namespace preview_test {

using zktest::PreviewSheet;

TEST(PagesPreviewFeature, CollectsTheValuesItDraws) {
  // The sheet starts as one-sided portrait Letter at 600 units an inch: 8.5 inches give 5100 and
  // 11 give 6600.
  PreviewSheet sheet;
  GPagePreviewFeature feature(sheet.session.get());
  GPreviewValues v;
  feature.Load(v);
  EXPECT_EQ(v.resolution, 600);
  EXPECT_EQ(v.paperWidth, 5100);
  EXPECT_EQ(v.paperHeight, 6600);
  EXPECT_EQ(v.largest, 10200);  // twice Letter's shorter side
  EXPECT_EQ(v.pagesPerSheet, 1);
  EXPECT_EQ(v.twoSided, 0);
  EXPECT_FALSE(v.envelope);

  sheet.Set(265, 90);
  // Keys 266 to 268 are set through SetLayout, the other keys through Set. The same structure is
  // loaded again below, so every value must be written anew.
  sheet.SetLayout(266, 6);
  sheet.SetLayout(268, 3);
  sheet.SetLayout(267, 1);
  sheet.Set(296, 3);
  sheet.Set(253, 1);
  sheet.Set(260, zktest::kEnvelope);
  sheet.Set(279, 2);
  sheet.Set(280, zktest::kSpread11x17);
  feature.Load(v);
  EXPECT_EQ(v.orientation, 90);
  EXPECT_EQ(v.paperWidth, 5700);  // the envelope turned
  EXPECT_EQ(v.paperHeight, 2475);
  // Still twice Letter's shorter side: the drawing scale does not follow the chosen paper, so a
  // small envelope looks small beside a Letter sheet.
  EXPECT_EQ(v.largest, 10200);
  EXPECT_EQ(v.pagesPerSheet, 6);
  EXPECT_EQ(v.pageOrder, 3);
  EXPECT_TRUE(v.borders);
  EXPECT_TRUE(v.grayscale);
  EXPECT_TRUE(v.envelope);
  EXPECT_EQ(v.booklet, zktest::kSpread11x17);
  // The 11x17 spread turned with the page: 17 inches at 600 units.
  EXPECT_EQ(v.bookletWidth, 10200);
  // Two-sided shows only with a duplex unit or manual duplexing.
  EXPECT_EQ(v.twoSided, 0);
  // With this key set the stored two-sided value counts; without it the load above gave 0.
  sheet.Set(245, 1);
  feature.Load(v);
  EXPECT_EQ(v.twoSided, 2);  // stored 1 reads as the other edge on a turned page
}

TEST(PagesPreviewFeature, PaperSizeFallsBackToLetterAndToNothing) {
  PreviewSheet sheet;
  GPagePreviewFeature feature(sheet.session.get());
  sheet.Set(260, 77);  // no such medium
  int32_t width = 0, height = 0;
  feature.GetPaperSize(width, height);
  EXPECT_EQ(width, 5100);
  EXPECT_EQ(height, 6600);
  // Device resolutions that differ: no medium at all.
  PreviewSheet odd(0x7FFF);
  GPagePreviewFeature none(odd.session.get());
  // Both variables still hold Letter's numbers from the call above, so the zeros show that they
  // are written even when there is no medium.
  none.GetPaperSize(width, height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

TEST(PagesPreviewFeature, ReportsChangesOfWhatItDraws) {
  PreviewSheet sheet;
  GPagePreviewFeature feature(sheet.session.get());
  // WasChanged answers for the current action, so a new one starts from a clean slate.
  sheet.NewAction();
  EXPECT_EQ(feature.WasChanged(), 0);
  sheet.Set(291, 5);  // copies: not drawn (and missing here)
  EXPECT_EQ(feature.WasChanged(), 0);
  for (uint32_t key : {265u, 269u, 575u, 272u}) {
    // Starts again for every key, so that a change is down to that key alone and not to the one
    // before.
    sheet.NewAction();
    sheet.Set(key, key == 265 ? 90 : 1);
    EXPECT_EQ(feature.WasChanged(), 1) << key;
  }
  sheet.NewAction();
  sheet.SetLayout(268, 2);
  EXPECT_EQ(feature.WasChanged(), 1);
}

// ------------------------------------------------------------ geometry

constexpr int32_t kWidth = 150, kHeight = 200;

// Builds the values by hand, without a session, so the geometry tests depend on numbers alone. At
// 90 or 270 degrees the paper's sides are swapped. The target paper equals the document's own
// until a test changes it, and the remaining fields keep their defaults.
GPreviewValues Letter(int16_t orientation, int16_t pages, int16_t order = 0) {
  GPreviewValues v;
  v.orientation = orientation;
  v.pagesPerSheet = pages;
  v.pageOrder = order;
  v.resolution = 600;
  const bool turned = orientation == 90 || orientation == 270;
  v.paperWidth = turned ? 6600 : 5100;
  v.paperHeight = turned ? 5100 : 6600;
  v.targetWidth = v.paperWidth;
  v.targetHeight = v.paperHeight;
  v.largest = 10200;
  return v;
}

// The cells' numbers row by row ("1 2/3 4"), read from where they stand.
std::string Grid(const GPreviewLayout& L) {
  // Collects the distinct top and left edges, sorts them, and walks the rows from the top and the
  // columns from the left. Cells of one row must share exactly the same top, or they count as two
  // rows. With cell 1 standing right of cell 2 the result is "2 1".
  std::vector<LONG> tops, lefts;
  for (const GPreviewCell& c : L.cells) {
    if (std::find(tops.begin(), tops.end(), c.rect.top) == tops.end()) tops.push_back(c.rect.top);
    if (std::find(lefts.begin(), lefts.end(), c.rect.left) == lefts.end()) lefts.push_back(c.rect.left);
  }
  std::sort(tops.begin(), tops.end());
  std::sort(lefts.begin(), lefts.end());
  std::string out;
  for (LONG top : tops) {
    if (!out.empty()) out += "/";
    std::string row;
    for (LONG left : lefts) {
      for (const GPreviewCell& c : L.cells) {
        // Adds the number of the cell that stands at this row and column; a place without a cell
        // adds nothing.
        if (c.rect.top == top && c.rect.left == left) row += (row.empty() ? "" : " ") + std::to_string(c.number);
      }
    }
    out += row;
  }
  return out;
}

TEST(PagesPreviewGeometry, CellsStandInThePageOrder) {
  struct Case {
    int16_t orientation, pages, order;
    const char* grid;
  };
  // The orders read as: 0 across from the left, 1 down from the left, 2 across from the right, 3
  // down from the right. Four up they give "1 2/3 4", "1 3/2 4", "2 1/4 3" and "3 1/4 2". Two up
  // on portrait has one row, so 0 and 1 agree, and so do 2 and 3. Six up has three columns on
  // portrait and two on landscape.
  const Case cases[] = {
      {0, 1, 0, "1"},          {90, 1, 3, "1"},
      {0, 2, 0, "1 2"},        {0, 2, 1, "1 2"},        {0, 2, 2, "2 1"},        {0, 2, 3, "2 1"},
      {90, 2, 0, "1/2"},       {90, 2, 1, "1/2"},       {90, 2, 2, "1/2"},       {90, 2, 3, "1/2"},
      {0, 4, 0, "1 2/3 4"},    {0, 4, 1, "1 3/2 4"},    {0, 4, 2, "2 1/4 3"},    {0, 4, 3, "3 1/4 2"},
      {90, 4, 0, "1 2/3 4"},   {90, 4, 1, "1 3/2 4"},   {90, 4, 2, "2 1/4 3"},   {90, 4, 3, "3 1/4 2"},
      {0, 6, 0, "1 2 3/4 5 6"}, {0, 6, 1, "1 3 5/2 4 6"}, {0, 6, 2, "3 2 1/6 5 4"}, {0, 6, 3, "5 3 1/6 4 2"},
      {90, 6, 0, "1 2/3 4/5 6"}, {90, 6, 1, "1 4/2 5/3 6"}, {90, 6, 2, "2 1/4 3/6 5"}, {90, 6, 3, "4 1/5 2/6 3"},
      {0, 9, 0, "1 2 3/4 5 6/7 8 9"}, {0, 9, 1, "1 4 7/2 5 8/3 6 9"}, {0, 9, 2, "3 2 1/6 5 4/9 8 7"},
      {90, 9, 3, "7 4 1/8 5 2/9 6 3"},
      {0, 16, 0, "1 2 3 4/5 6 7 8/9 10 11 12/13 14 15 16"}, {90, 16, 1, "1 5 9 13/2 6 10 14/3 7 11 15/4 8 12 16"},
      {0, 16, 2, "4 3 2 1/8 7 6 5/12 11 10 9/16 15 14 13"}, {90, 16, 3, "13 9 5 1/14 10 6 2/15 11 7 3/16 12 8 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.orientation << " degrees, " << c.pages << " up, order " << c.order);
    const GPreviewLayout L = ComputePreviewLayout(Letter(c.orientation, c.pages, c.order), kWidth, kHeight);
    ASSERT_TRUE(L.drawn);
    EXPECT_EQ(Grid(L), c.grid);
    // Every cell is a page of the document's shape inside the layout area,
    // apart from the others.
    const bool portraitPages = c.orientation == 0;
    for (const GPreviewCell& cell : L.cells) {
      const LONG w = cell.rect.right - cell.rect.left, h = cell.rect.bottom - cell.rect.top;
      EXPECT_EQ(w < h, portraitPages) << cell.number;
      // The shorter side over the longer one, so one figure fits both orientations; the slack of
      // 0.01 is for whole-number rectangles.
      EXPECT_NEAR(static_cast<double>(std::min(w, h)) / std::max(w, h), 5100.0 / 6600, 0.01) << cell.number;
      EXPECT_GE(cell.rect.left, L.layout.left);
      EXPECT_GE(cell.rect.top, L.layout.top);
      EXPECT_LE(cell.rect.right, L.layout.right);
      EXPECT_LE(cell.rect.bottom, L.layout.bottom);
      for (const GPreviewCell& other : L.cells) {
        if (&other == &cell) continue;
        // Edges that touch still count as apart.
        const bool apart = other.rect.left >= cell.rect.right || other.rect.right <= cell.rect.left ||
                           other.rect.top >= cell.rect.bottom || other.rect.bottom <= cell.rect.top;
        EXPECT_TRUE(apart) << cell.number << " and " << other.number;
      }
    }
    // The sheet is turned once more for 2 and 6 up.
    const LONG sw = L.sheet.right - L.sheet.left, sh = L.sheet.bottom - L.sheet.top;
    // Two reasons to turn cancel out. Portrait two up has one, so the sheet lies wide; landscape
    // two up has both, so it stands; landscape four up has one and lies wide.
    const bool turnedOnce = (c.orientation == 90) != (c.pages == 2 || c.pages == 6);
    EXPECT_EQ(sw > sh, turnedOnce);
  }
}

TEST(PagesPreviewGeometry, LetterNumbersAtOneFiftyByTwoHundred) {
  // 10200 device units into 135 pixels: 76 a pixel, 11400 across.
  GPreviewLayout L = ComputePreviewLayout(Letter(0, 4), kWidth, kHeight);
  // 10200 over 135 is 75.6, rounded up to 76 so that the largest paper still fits; 150 pixels of
  // 76 make the 11400.
  EXPECT_EQ(L.pixel, 76);
  EXPECT_EQ(L.extent, 11400);
  // The sheet is centred in the square: (11400 - 5100) / 2 is 3150 across and (11400 - 6600) / 2
  // is 2400 down.
  EXPECT_EQ(L.layout.left, 3150);
  EXPECT_EQ(L.layout.top, 2400);
  EXPECT_EQ(L.margin, 417);
  ASSERT_EQ(L.cells.size(), 4u);
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  // The height decides the size: 6600 less three margins of 417 leaves 5349, so 2674 for each of
  // two rows. The width follows from the page's shape, and what is left over becomes gaps of 318.
  EXPECT_TRUE(same(L.cells[0].rect, RECT{3468, 2817, 5540, 5491}));
  EXPECT_TRUE(same(L.cells[1].rect, RECT{5858, 2817, 7930, 5491}));
  EXPECT_TRUE(same(L.cells[2].rect, RECT{3468, 5908, 5540, 8582}));
  EXPECT_EQ(L.cellMargin, 74 + 95);
  EXPECT_EQ(L.unit, 152);  // two pixels beat a 24th of the cell
  // Two up on portrait Letter: too wide at full height, so the cells take
  // the width between the margins.
  L = ComputePreviewLayout(Letter(0, 2), kWidth, kHeight);
  // The sheet now lies wide, from 2400 to 9000 across. Less three margins, 2674 remain for each
  // width, and the cells are centred up and down, 825 above and 826 below.
  EXPECT_TRUE(same(L.cells[0].rect, RECT{2817, 3975, 5491, 7424}));
  EXPECT_TRUE(same(L.cells[1].rect, RECT{5908, 3975, 8582, 7424}));
  // Landscape two up: the sheet stands, the landscape pages one above the other.
  L = ComputePreviewLayout(Letter(90, 2), kWidth, kHeight);
  // The same 2674 is now the height of each page, and the width left over is split evenly: 814 on
  // either side.
  EXPECT_TRUE(same(L.cells[0].rect, RECT{3964, 2817, 7436, 5491}));
  EXPECT_TRUE(same(L.cells[1].rect, RECT{3964, 5908, 7436, 8582}));
}

TEST(PagesPreviewGeometry, BookletSpreadsAreTwoHalvesWithoutMargins) {
  struct Case {
    int16_t orientation, binding;
    RECT first, second;
  };
  const Case cases[] = {
      {0, 1, {600, 2400, 5700, 9000}, {5700, 2400, 10800, 9000}},
      {0, 2, {5700, 2400, 10800, 9000}, {600, 2400, 5700, 9000}},
      {90, 1, {2400, 600, 9000, 5700}, {2400, 5700, 9000, 10800}},
      {90, 2, {2400, 600, 9000, 5700}, {2400, 5700, 9000, 10800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.orientation << " degrees, binding " << c.binding);
    // Four up and order 1 are set on purpose: a spread ignores both and shows two halves.
    GPreviewValues v = Letter(c.orientation, 4, 1);
    v.booklet = zktest::kSpread11x17;
    v.bookletBinding = c.binding;
    const bool turned = c.orientation == 90;
    // Given as the paper stands for this page orientation, 6600 by 10200 for portrait. The spread
    // is drawn lying across that, so the portrait sheet runs from 600 to 10800 and folds at 5700.
    v.bookletWidth = turned ? 10200 : 6600;
    v.bookletHeight = turned ? 6600 : 10200;
    const GPreviewLayout L = ComputePreviewLayout(v, kWidth, kHeight);
    EXPECT_TRUE(L.spread);
    EXPECT_EQ(L.margin, 0);
    ASSERT_EQ(L.cells.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      // The first cell is not simply the left half: on portrait pages binding 2 puts it on the
      // right. On landscape pages both bindings keep it on top.
      const RECT& want = i == 0 ? c.first : c.second;
      const RECT& got = L.cells[static_cast<size_t>(i)].rect;
      EXPECT_EQ(got.left, want.left) << i;
      EXPECT_EQ(got.top, want.top) << i;
      EXPECT_EQ(got.right, want.right) << i;
      EXPECT_EQ(got.bottom, want.bottom) << i;
    }
    EXPECT_TRUE(L.marks.empty());  // one-sided
  }
}

TEST(PagesPreviewGeometry, ScaleAndPrintDocumentOn) {
  // Text instead of a RECT comparison, so that a failure prints the four numbers.
  auto rect = [](const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  // 50 % of normal size: half the layout area each way, from its top left.
  GPreviewValues v = Letter(0, 1);
  // Half of 5100 and 6600 are 2550 and 3300, so the cell ends at 5700 both ways.
  v.scale = 50;
  GPreviewLayout L = ComputePreviewLayout(v, kWidth, kHeight);
  EXPECT_EQ(rect(L.cells[0].rect), "3150,2400,5700,5700");
  EXPECT_FALSE(L.dottedOutlines);
  // A missing scale is normal size.
  v.scale = 0;
  L = ComputePreviewLayout(v, kWidth, kHeight);
  EXPECT_EQ(rect(L.cells[0].rect), rect(L.layout));
  // On a paper half the size, scaled to fit: 50 %, centred on the sheet,
  // the outlines dotted.
  v = Letter(0, 1);
  v.printOn = true;
  v.scaleToFit = true;
  // Half of Letter each way, which gives the scale of 50. Centred in 11400 the sheet starts at
  // (11400 - 2550) / 2 = 4425 and (11400 - 3300) / 2 = 4050.
  v.targetWidth = 2550;
  v.targetHeight = 3300;
  L = ComputePreviewLayout(v, kWidth, kHeight);
  EXPECT_EQ(L.scale, 50);
  EXPECT_EQ(rect(L.sheet), "4425,4050,6975,7350");
  EXPECT_EQ(rect(L.cells[0].rect), rect(L.sheet));
  EXPECT_TRUE(L.dottedOutlines);
  // Not scaled to fit: the page keeps its size beyond the sheet; the
  // scale of the settings does not count.
  v.scaleToFit = false;
  // Set to show that it is ignored: the layout's own scale comes out as 100.
  v.scale = 50;
  L = ComputePreviewLayout(v, kWidth, kHeight);
  EXPECT_EQ(L.scale, 100);
  EXPECT_EQ(rect(L.cells[0].rect), rect(L.layout));
  EXPECT_TRUE(L.dottedOutlines);
  // The same paper printed on: no outlines.
  v = Letter(0, 1);
  // The target still equals the document's paper, as Letter() leaves it, so there is no difference
  // in size to outline.
  v.printOn = true;
  L = ComputePreviewLayout(v, kWidth, kHeight);
  EXPECT_FALSE(L.dottedOutlines);
}

TEST(PagesPreviewGeometry, TwoSidedAndStapleMarks) {
  auto count = [](const GPreviewLayout& L, GPreviewMark::Kind kind) {
    return std::count_if(L.marks.begin(), L.marks.end(), [kind](const GPreviewMark& m) { return m.kind == kind; });
  };
  // Gives the first bitmap mark, or a default mark when there is none; the checks on its number
  // then fail instead of reading past the list.
  auto bitmap = [](const GPreviewLayout& L) {
    for (const GPreviewMark& m : L.marks) {
      if (m.kind == GPreviewMark::kBitmap) return m;
    }
    return GPreviewMark{};
  };
  // Long edge: stitches left of the sheet (41..109 by 32..118 pixels),
  // every 5 pixels from half the margin; 11260 at the bottom right.
  GPreviewValues v = Letter(0, 1);
  v.twoSided = 1;
  GPreviewLayout L = ComputePreviewLayout(v, kWidth, kHeight);
  // The sheet's edges divided by 76 and rounded: 3150 gives 41, 8250 gives 109, 2400 gives 32 and
  // 9000 gives 118.
  EXPECT_EQ(L.sheetPixels.left, 41);
  EXPECT_EQ(L.sheetPixels.bottom, 118);
  // The sheet is 86 pixels high, which leaves room for 17 stitches at every fifth pixel.
  EXPECT_EQ(count(L, GPreviewMark::kBinding), 17);
  for (const GPreviewMark& m : L.marks) {
    if (m.kind == GPreviewMark::kBinding) {
      EXPECT_EQ(m.rect.right, 40);
    }
  }
  GPreviewMark b = bitmap(L);
  EXPECT_EQ(b.bitmap, 11260);
  EXPECT_EQ(b.mask, 0);
  // The bitmap is 16 pixels square and sits flush in the corner.
  EXPECT_EQ(b.rect.left, 109 - 16);
  EXPECT_EQ(b.rect.top, 118 - 16);
  // Right to left: the binding on the right, 11262 masked at the bottom left.
  v.pageOrder = 2;
  // Only the page order changed: reading from the right moves the binding to the other side and
  // takes another bitmap with a mask.
  L = ComputePreviewLayout(v, kWidth, kHeight);
  for (const GPreviewMark& m : L.marks) {
    if (m.kind == GPreviewMark::kBinding) {
      EXPECT_GT(m.rect.left, L.sheetPixels.right);
    }
  }
  b = bitmap(L);
  EXPECT_EQ(b.bitmap, 11262);
  EXPECT_EQ(b.mask, 11264);
  EXPECT_EQ(b.rect.left, 41);
  // Short edge: along the top, 11261.
  v = Letter(0, 1);
  v.twoSided = 2;
  L = ComputePreviewLayout(v, kWidth, kHeight);
  EXPECT_GT(count(L, GPreviewMark::kBinding), 0);
  for (const GPreviewMark& m : L.marks) {
    if (m.kind == GPreviewMark::kBinding) {
      EXPECT_LT(m.rect.bottom, L.sheetPixels.top);
    }
  }
  EXPECT_EQ(bitmap(L).bitmap, 11261);
  // A staple replaces the stitches; short and long from the orientation's corner.
  v.stapleShort = true;
  L = ComputePreviewLayout(v, kWidth, kHeight);
  EXPECT_EQ(count(L, GPreviewMark::kBinding), 0);
  ASSERT_EQ(count(L, GPreviewMark::kStaple), 1);
  // The staple is the last mark in the list, which is why back() finds it here and below.
  const RECT staple = L.marks.back().rect;
  EXPECT_EQ(staple.left, 3150 + 120);
  EXPECT_EQ(staple.top, 2400 + 120);
  // Six pixels of 76 units long and two thick, set 120 units in from the sheet's corner.
  EXPECT_EQ(staple.right - staple.left, 456);
  EXPECT_EQ(staple.bottom - staple.top, 2 * 76);
  v.stapleShort = false;
  v.stapleLong = true;
  // Only the orientation changes, not the paper's sides, so the sheet stays as it was and the
  // staple alone moves.
  v.orientation = 90;  // top right, downwards
  L = ComputePreviewLayout(v, kWidth, kHeight);
  const RECT along = L.marks.back().rect;
  EXPECT_EQ(along.bottom - along.top, 960);
  EXPECT_EQ(along.right, L.sheet.right - 120);
  // A booklet spread, two-sided: the fold and the booklet's bitmap.
  v = Letter(0, 1);
  v.twoSided = 1;
  v.booklet = zktest::kSpread11x17;
  v.bookletBinding = 2;
  v.bookletWidth = 6600;
  v.bookletHeight = 10200;
  L = ComputePreviewLayout(v, kWidth, kHeight);
  // The checks below index marks[0], so the fold must be there, and first in the list.
  ASSERT_EQ(count(L, GPreviewMark::kFold), 1);
  // The fold lies halfway across the sheet, where the two halves meet.
  EXPECT_EQ(L.marks[0].rect.left, (L.sheet.left + L.sheet.right) / 2);
  EXPECT_EQ(bitmap(L).bitmap, 11262);
}

TEST(PagesPreviewGeometry, TooSmallOrEmptyDrawsOnlyTheBackground) {
  // Sixteen pixels is the least width that is drawn; 15 is already too narrow, however high the
  // control is. Three pixels of height are too few as well.
  EXPECT_FALSE(ComputePreviewLayout(Letter(0, 4), 15, 200).drawn);
  EXPECT_FALSE(ComputePreviewLayout(Letter(0, 4), 200, 3).drawn);
  EXPECT_TRUE(ComputePreviewLayout(Letter(0, 4), 16, 200).drawn);
  GPreviewValues v = Letter(0, 4);
  v.paperWidth = 0;
  EXPECT_FALSE(ComputePreviewLayout(v, kWidth, kHeight).drawn);
  v = Letter(0, 1);
  // The booklet sizes stay 0, as they are when the paper has no medium, and a spread without a
  // size cannot be laid out.
  v.booklet = zktest::kSpreadA3;  // a booklet paper without a medium
  EXPECT_FALSE(ComputePreviewLayout(v, kWidth, kHeight).drawn);
}

TEST(PagesPreviewGeometry, ColoursInvertAndLighten) {
  GPreviewValues v;
  EXPECT_EQ(PreviewColour(v, RGB(0, 128, 255)), RGB(0, 128, 255));
  v.lighter = true;
  // Lighter goes halfway to white: 0 becomes 128, 128 becomes 192, and 255 stays.
  EXPECT_EQ(PreviewColour(v, RGB(0, 128, 255)), RGB(128, 192, 255));
  v.inverted = true;
  // Inverting gives 255, 127, 0, and lightening that gives 255, 191, 128. The other order would
  // end in 127, 63, 0.
  EXPECT_EQ(PreviewColour(v, RGB(0, 128, 255)), RGB(255, 191, 128));  // inverted first
  v.lighter = false;
  EXPECT_EQ(PreviewColour(v, RGB(0, 128, 255)), RGB(255, 127, 0));
  // Watermark shading and colour; 255 is taken as 232.
  EXPECT_EQ(WatermarkColour(11089, 11083, false), RGB(255, 232, 232));
  EXPECT_EQ(WatermarkColour(11093, 11087, false), RGB(128, 128, 255));
  EXPECT_EQ(WatermarkColour(11090, 11084, false), RGB(255, 255, 224));
  EXPECT_EQ(WatermarkColour(11097, 11085, true), RGB(0, 0, 0));
  // With no shading given the result is the light grey that the selected watermark below also has.
  EXPECT_EQ(WatermarkColour(0, 11067, false), RGB(224, 224, 224));
}

// ------------------------------------------------------------ watermark

TEST(PagesPreviewFeature, TheSelectedWatermarkWithItsDiagonal) {
  PreviewSheet sheet;
  GPagePreviewFeature feature(sheet.session.get());
  GPreviewWatermark w;
  feature.GetWatermark(w);
  EXPECT_FALSE(w.shown);  // nothing selected
  // The 1 asks for the diagonal, so the angle comes from the paper and the 0 does not count; with
  // 4, further down, the given angle is used.
  sheet.AddWatermark("Draft", 1, 0);
  feature.GetWatermark(w);
  ASSERT_TRUE(w.shown);
  EXPECT_EQ(w.text, u"Draft");
  EXPECT_EQ(w.face, u"Arial");
  EXPECT_TRUE(w.bold);
  EXPECT_FALSE(w.italic);
  EXPECT_EQ(w.size, 220);
  EXPECT_EQ(w.angle, 52);  // atan(11 / 8.5), in whole degrees
  EXPECT_EQ(w.colour, RGB(224, 224, 224));
  sheet.Set(265, 90);
  feature.GetWatermark(w);
  // On the turned page it is atan(8.5 / 11), 37.7 degrees, cut to 37 and not rounded up.
  EXPECT_EQ(w.angle, 37);
  sheet.AddWatermark("SAMPLE", 4, 30);
  feature.GetWatermark(w);
  EXPECT_EQ(w.text, u"SAMPLE");
  EXPECT_EQ(w.angle, 30);
  // Edited in the details dialog: the working copy shows before it is kept.
  GWatermarkFeature details(sheet.session.get());
  // From here the preview reads the working copy, so the size of 100 shows although the stored
  // watermark still has 220.
  details.BeginEdit();
  details.SetSize(100);
  feature.GetWatermark(w);
  EXPECT_EQ(w.size, 100);
  EXPECT_EQ(feature.WasChanged(), 1);
  // Going back to the selected mode ends the use of the working copy, and the stored size returns.
  details.SetMode(GWatermarkFeature::kSelected);
  feature.GetWatermark(w);
  EXPECT_EQ(w.size, 220);
  // No watermark (382 = 2), or a selection the list lacks: nothing drawn.
  sheet.Set(382, 2);
  feature.GetWatermark(w);
  EXPECT_FALSE(w.shown);
  // Shows watermarks again, so that only the unknown name can be the reason for the empty result.
  sheet.Set(382, 0);
  sheet.session->GetSettingsAccessor().SetStringA(383, RWCString("Gone"));
  feature.GetWatermark(w);
  EXPECT_FALSE(w.shown);
}

// ------------------------------------------------------------ the control

INT_PTR PreviewPageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The dialog object comes in through the creation parameter that CreateDialogParamW passes on.
  // Its window is set before WM_INITDIALOG reaches DialogProc, because the start-up code needs it.
  return CallBoundDialog<GDialog>(window, message, lparam, [&](GDialog& dialog) {
    if (message == WM_INITDIALOG) dialog.SetWindow(window);
    return dialog.DialogProc(message, wparam, lparam);
  });
}

// A page with the preview alone, 150 x 200 pixels.
struct PreviewPage {
  // The template must be registered before the page is created from it. The wrapper goes to the
  // dialog and the feature to the wrapper, so nothing here deletes either.
  PreviewPage() : dialog(sheet.session.get(), 4000, 0) {
    auto item = zktest::TestDialogs::Item(u"Button", u"", GPagePreview::kControl, BS_OWNERDRAW);
    item.y = 4;
    dialogs.Add(4000, u"Preview", {item});
    // Static, so the table outlives the constructor; a pair of zeros ends it.
    static constexpr GControlHelpPair kTable[] = {{GPagePreview::kControl, 901}, {0, 0}};
    preview = new GPagePreview(kTable, new GPagePreviewFeature(sheet.session.get()));
    dialog.AddWrapper(preview);
    page = CreateDialogParamW(zktest::TestDialogs::kModule, MAKEINTRESOURCEW(4000), nullptr, &PreviewPageProc,
                              reinterpret_cast<LPARAM>(&dialog));
    // Sets the size in pixels, since the template measures in dialog units; the tests rely on
    // exactly 150 by 200.
    MoveWindow(GetDlgItem(page, GPagePreview::kControl), 4, 4, kWidth, kHeight, FALSE);
  }
  // The window goes first, while the dialog and the session it works with are still there.
  ~PreviewPage() {
    if (page) DestroyWindow(page);
  }
  // Takes a picture and throws it away: it is the drawing that brings GetLastLayout and
  // GetLabelRect up to date. Call it after a change and before taking a point from either.
  void Paint() {
    SIZE size{};
    zkui::script::Picture(page, &size);
  }
  // The point is in the control's pixels, the same ones the layout and the label rectangle use.
  // True means that the click was delivered, not that it changed anything.
  bool ClickAt(POINT point) {
    std::string error;
    const bool done = zkui::script::ClickAtNow(page, GPagePreview::kControl, point, &error);
    EXPECT_TRUE(done) << error;
    return done;
  }
  static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  // The order of the members matters: the dialog is built from the sheet's session and destroyed
  // before it.
  PreviewSheet sheet;
  zktest::TestDialogs dialogs;
  GDialog dialog;
  GPagePreview* preview = nullptr;
  HWND page = nullptr;
};

TEST(PagesPreviewControl, ClicksTurnThePageAndSwitchTheLabelsUnits) {
  PreviewPage p;
  ASSERT_NE(p.page, nullptr);
  p.sheet.Set(308, 1);
  p.sheet.Set(253, 1);
  p.Paint();
  ASSERT_TRUE(p.preview->GetLastLayout().drawn);
  const RECT label = p.preview->GetLabelRect();
  ASSERT_GT(label.right, label.left);
  EXPECT_GE(label.top, p.preview->GetLastLayout().sheetPixels.bottom + 2);
  EXPECT_LE(label.bottom, kHeight);
  // A copy of the text, as the click on the label replaces the one in the preview.
  const std::u16string inches(p.preview->GetValues().label.View());

  // The page: portrait becomes landscape, the binding edge follows; again: portrait.
  ASSERT_TRUE(p.ClickAt(PreviewPage::Centre(p.preview->GetLastLayout().sheetPixels)));
  EXPECT_EQ(p.sheet.Value(265), 90);
  EXPECT_EQ(p.sheet.Value(253), 2);
  EXPECT_EQ(p.preview->GetValues().orientation, 90);  // refreshed after the click
  // The turned sheet has another rectangle, so its centre is taken from a fresh drawing.
  p.Paint();
  ASSERT_TRUE(p.ClickAt(PreviewPage::Centre(p.preview->GetLastLayout().sheetPixels)));
  EXPECT_EQ(p.sheet.Value(265), 0);
  EXPECT_EQ(p.sheet.Value(253), 1);

  // The label: the units switch, nothing else.
  p.Paint();
  ASSERT_TRUE(p.ClickAt(PreviewPage::Centre(p.preview->GetLabelRect())));
  EXPECT_EQ(p.sheet.Value(285), 2);
  EXPECT_EQ(p.sheet.Value(265), 0);
  EXPECT_EQ(p.sheet.Value(253), 1);
  EXPECT_NE(std::u16string(p.preview->GetValues().label.View()), inches);
  // A second click returns the units from 2 to 1; the page setting is not touched by either.
  ASSERT_TRUE(p.ClickAt(PreviewPage::Centre(p.preview->GetLabelRect())));
  EXPECT_EQ(p.sheet.Value(285), 1);

  // Read-only: clicks change nothing.
  p.sheet.site.access = 1;
  // The click still arrives and returns true, but the orientation stays at 0.
  ASSERT_TRUE(p.ClickAt(PreviewPage::Centre(p.preview->GetLastLayout().sheetPixels)));
  EXPECT_EQ(p.sheet.Value(265), 0);
}

TEST(PagesPreviewControl, TheHandOverThePageAndTheLabelOnly) {
  PreviewPage p;
  ASSERT_NE(p.page, nullptr);
  p.Paint();
  HWND control = GetDlgItem(p.page, GPagePreview::kControl);
  // LoadCursorW gives the same handle for the same resource, so comparing handles tells which
  // cursor is set.
  const HCURSOR hand = LoadCursorW(GetResourceModule(), MAKEINTRESOURCEW(GPagePreview::kHandCursor));
  ASSERT_NE(hand, nullptr);
  const auto cursorAt = [&](POINT at) {
    // Works on the lambda's own copy, so the caller's point stays in control pixels.
    ClientToScreen(control, &at);
    SetCursorPos(at.x, at.y);
    // Clears the cursor, so a hand left by an earlier call cannot pass for this one's answer.
    SetCursor(nullptr);
    // As the page hands it on from the control.
    p.dialog.DialogProc(WM_SETCURSOR, reinterpret_cast<WPARAM>(control), MAKELPARAM(1, WM_MOUSEMOVE));
    return GetCursor();
  };
  EXPECT_EQ(cursorAt(PreviewPage::Centre(p.preview->GetLastLayout().sheetPixels)), hand);
  EXPECT_EQ(cursorAt(PreviewPage::Centre(p.preview->GetLabelRect())), hand);
  EXPECT_NE(cursorAt(POINT{1, 1}), hand);
  p.sheet.site.access = 1;  // read-only: no hand anywhere
  EXPECT_NE(cursorAt(PreviewPage::Centre(p.preview->GetLastLayout().sheetPixels)), hand);
}

// ------------------------------------------------------------ pictures

struct Drawing {
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
  // Rows lie one after the other, 150 pixels each; the caller keeps x and y inside the picture.
  uint32_t At(LONG x, LONG y) const { return pixels[static_cast<size_t>(y) * kWidth + x]; }
};

Drawing Draw(GPagePreview& preview) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made to match the screen and not the memory context, whose own bitmap is monochrome and would
  // lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, kWidth, kHeight);
  HGDIOBJ old = SelectObject(dc, bitmap);
  preview.Draw(dc, RECT{0, 0, kWidth, kHeight}, false);
  Drawing d;
  for (LONG y = 0; y < kHeight; ++y) {
    for (LONG x = 0; x < kWidth; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      // A COLORREF holds red in its lowest byte, so the channels are put in the order the
      // reference pictures use.
      d.pixels.push_back((uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c));
    }
  }
  // With this variable set, the picture is also saved under the test's name. A test that draws
  // twice keeps the second picture.
  if (const char* dir = std::getenv("ZK_TEST_PICTURES")) {
    const std::vector<uint8_t> png = zkui::PngOfBitmap(bitmap);
    const std::string path = std::string(dir) + "/" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(png.data(), 1, png.size(), f);
      std::fclose(f);
    }
  }
  // The bitmap has to leave the context before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return d;
}

void ExpectLike(const Drawing& d, const std::string& name) {
  const long differing =
      zktest::PixelsDifferingFrom(zktest::ReferencePicturePath(name), d.pixels, kWidth, kHeight);
  // A negative count means the reference could not be compared. It would pass the check below, so
  // it is tested on its own.
  EXPECT_GE(differing, 0) << "no reference picture " << name;
  // Allows up to 149 of 30000 pixels, just under half a percent, to differ.
  EXPECT_LT(differing, 150) << name;
}

struct PictureSheet {
  // Draws without any window, straight into a bitmap. The sheet is declared before the preview
  // because the feature is built from its session.
  PictureSheet() : preview(kTable, new GPagePreviewFeature(sheet.session.get())) {}
  static constexpr GControlHelpPair kTable[] = {{GPagePreview::kControl, 901}, {0, 0}};
  PreviewSheet sheet;
  GPagePreview preview;
};

constexpr uint32_t kFace = 0xD4D0C8;

TEST(PagesPreviewPicture, OneUpWithWatermark) {
  PictureSheet p;
  p.sheet.AddWatermark("Draft", 1, 0);
  const Drawing d = Draw(p.preview);
  const GPreviewLayout& L = p.preview.GetLastLayout();
  // The sheet stands white with its outline; the watermark and lines are on it.
  EXPECT_EQ(d.At(L.sheetPixels.left, (L.sheetPixels.top + L.sheetPixels.bottom) / 2), 0u);
  EXPECT_EQ(d.At(2, 2), kFace);
  ExpectLike(d, "preview-1up-watermark");
}

TEST(PagesPreviewPicture, SixteenUp) {
  PictureSheet p;
  p.sheet.SetLayout(266, 16);
  p.sheet.SetLayout(267, 1);
  const Drawing d = Draw(p.preview);
  EXPECT_EQ(p.preview.GetLastLayout().cells.size(), 16u);
  ExpectLike(d, "preview-16up");
}

TEST(PagesPreviewPicture, MirroredBookletSpread) {
  PictureSheet p;
  p.sheet.Set(279, 1);
  p.sheet.Set(280, zktest::kSpread11x17);
  p.sheet.Set(308, 1);
  p.sheet.Set(253, 1);
  p.sheet.AddWatermark("SAMPLE", 4, 20);
  const Drawing plain = Draw(p.preview);
  // The only setting changed between the two drawings, so every difference comes from it.
  p.sheet.Set(575, 1);
  const Drawing mirrored = Draw(p.preview);
  const RECT s = p.preview.GetLastLayout().sheetPixels;
  // The sheet's pixels, outline included, left to right the other way; the
  // marks and the label stay as they were.
  long wrong = 0;
  for (LONG y = s.top; y <= s.bottom; ++y) {
    // Compares each column with its mirror image: the one at s.left with the one at s.right, and
    // so on inwards. Both ends are included because the outline is part of the mirrored area.
    for (LONG x = s.left; x <= s.right; ++x) wrong += mirrored.At(x, y) != plain.At(s.left + s.right - x, y);
  }
  EXPECT_EQ(wrong, 0);
  // Guards against an empty success: a picture that was the same both ways round would pass the
  // count above without any mirroring.
  EXPECT_NE(mirrored.pixels, plain.pixels);
  // Everything below the sheet, the label included, must be identical and not mirrored.
  for (LONG y = s.bottom + 1; y < kHeight; ++y) {
    for (LONG x = 0; x < kWidth; ++x) wrong += mirrored.At(x, y) != plain.At(x, y);
  }
  EXPECT_EQ(wrong, 0);
  ExpectLike(mirrored, "preview-booklet-mirrored");
}

TEST(PagesPreviewPicture, ATinyControlShowsOnlyItsBackground) {
  PictureSheet p;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // One pixel below the least width that is drawn, so the height of 40 does not help.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 15, 40);
  HGDIOBJ old = SelectObject(dc, bitmap);
  p.preview.Draw(dc, RECT{0, 0, 15, 40}, true);
  long other = 0;
  for (LONG y = 0; y < 40; ++y) {
    // The same colour as kFace, written as a COLORREF, since these pixels are not converted as in
    // Draw.
    for (LONG x = 0; x < 15; ++x) other += GetPixel(dc, x, y) != RGB(0xD4, 0xD0, 0xC8);
  }
  EXPECT_EQ(other, 0);
  EXPECT_FALSE(p.preview.GetLastLayout().drawn);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

}  // namespace preview_test
}  // namespace
