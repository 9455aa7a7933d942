// The page preview: the values its feature collects, the geometry of the
// picture as numbers, clicks on the page and the label, and pictures.
#include <gtest/gtest.h>

#include <string>

#include "pages/preview.h"
#include "previewfixture.h"

namespace {

using zktest::PreviewSheet;

TEST(PagesPreviewFeature, CollectsTheValuesItDraws) {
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
  EXPECT_EQ(v.largest, 10200);
  EXPECT_EQ(v.pagesPerSheet, 6);
  EXPECT_EQ(v.pageOrder, 3);
  EXPECT_TRUE(v.borders);
  EXPECT_TRUE(v.grayscale);
  EXPECT_TRUE(v.envelope);
  EXPECT_EQ(v.booklet, zktest::kSpread11x17);
  EXPECT_EQ(v.bookletWidth, 10200);
  // Two-sided shows only with a duplex unit or manual duplexing.
  EXPECT_EQ(v.twoSided, 0);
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
  none.GetPaperSize(width, height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

TEST(PagesPreviewFeature, ReportsChangesOfWhatItDraws) {
  PreviewSheet sheet;
  GPagePreviewFeature feature(sheet.session.get());
  sheet.NewAction();
  EXPECT_EQ(feature.WasChanged(), 0);
  sheet.Set(291, 5);  // copies: not drawn (and missing here)
  EXPECT_EQ(feature.WasChanged(), 0);
  for (uint32_t key : {265u, 269u, 575u, 272u}) {
    sheet.NewAction();
    sheet.Set(key, key == 265 ? 90 : 1);
    EXPECT_EQ(feature.WasChanged(), 1) << key;
  }
  sheet.NewAction();
  sheet.SetLayout(268, 2);
  EXPECT_EQ(feature.WasChanged(), 1);
}

}  // namespace
