// The Effects page and Watermark Details.
#include "pages/custsize.h"
#include "pages/effects.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"

namespace {
// Builds the Effects page by handing it one wrapper after another, with a table and at least one
// new adaptor on the session for each. The session is the only object the rows have in common
// here. Every table ends with a zero pair.
constexpr GControlHelpPair kPictureTable[] = {{6019, kNoHelpTopic}, {0, 0}};
constexpr GControlHelpPair kScaleTable[] = {{6021, 505}, {6022, 505}, {6023, 506}, {0, 0}};
constexpr GControlHelpPair kFitTable[] = {{6024, 507}, {6033, 508}, {6034, 509}, {0, 0}};
constexpr GControlHelpPair kFirstPageTable[] = {{6012, 503}, {0, 0}};
constexpr GControlHelpPair kComboTable[] = {{6011, 501}, {0, 0}};
constexpr GControlHelpPair kEditTable[] = {{6013, 502}, {0, 0}};
}  // namespace

void AddEffectsPageRows(GDialog& page, GUISession* session) {
  page.AddWrapper(new GResizeBitmapWrapper(kPictureTable, new GFeature(session)));
  page.AddWrapper(new GScalePercentWrapper(kScaleTable, new GScalePercentFeature(session)));
  // In this page's tip rows the second key directly follows the first, as 0x4000002B and
  // 0x4000002C do here.
  AddTipButtonRow(page, session, 6025, 0x4000002B, 0x4000002C);
  page.AddWrapper(new GFitToLetterWrapper(kFitTable, new GFitToPaperFeature(session), new GCustomPaperSizeFeature(session)));
  AddTipButtonRow(page, session, 6026, 0x40000031, 0x40000032);
  page.AddWrapper(new GFirstPageOnlyWrapper(kFirstPageTable, new GFirstPageOnlyFeature(session)));
  page.AddWrapper(new GWatermarkComboWrapper(kComboTable, new GWatermarkComboFeature(session)));
  AddTipButtonRow(page, session, 6014, 0x40000049, 0x4000004A);
  // The watermark dialog object is made together with the row, not at a click.
  page.AddWrapper(new GWatermarkEditWrapper(kEditTable, new GWatermarkFeature(session), MakeWatermarkDialog(session)));
}
