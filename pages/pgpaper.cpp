/*
 * Builds wrappers with their feature adaptors for one session and adds them to a page or dialog.
 * Each constant table pairs control ids with help topics and goes to one wrapper, while tip
 * buttons go through AddTipButtonRow without a table. AddPaperPageRows leaves the speed and
 * quality rows to AddPrintQualityRows, which builds the Details dialog and calls back to
 * AddPrintQualityDetailsRows for its first rows. The order of the calls is the order in which the
 * rows are added.
 */
#include "pages/pgpaper.h"

#include "pages/custsize.h"
#include "pages/gdialog.h"
#include "pages/mediatyp.h"
#include "pages/pagerows.h"
#include "pages/paperpg.h"

namespace {
// The wrapper gets a bare pointer without a length, so the closing zero pair has to stay last in
// each of these tables.
constexpr GControlHelpPair kTabsTable[] = {
    {2010, 216}, {2011, kNoHelpTopic}, {2012, kNoHelpTopic}, {0, 0}};
constexpr GControlHelpPair kDiffFirstTable[] = {{2022, 214}, {2023, 214}, {0, 0}};
constexpr GControlHelpPair kBackCoverTable[] = {
    {2056, 223}, {2057, 224}, {2058, 225}, {2059, kNoHelpTopic}, {2060, kNoHelpTopic}, {0, 0}};
constexpr GControlHelpPair kSizeTable[] = {{2015, 202}, {2014, 215}, {2013, kNoHelpTopic}, {0, 0}};
constexpr GControlHelpPair kCustomTable[] = {{2016, 206}, {0, 0}};
constexpr GControlHelpPair kSourceTable[] = {{2020, 205}, {2019, kNoHelpTopic}, {0, 0}};
constexpr GControlHelpPair kMediaTypeTable[] = {{2018, 203}, {0, 0}};
constexpr GControlHelpPair kEmulateTable[] = {{2062, 220}, {0, 0}};
constexpr GControlHelpPair kSymmetricTable[] = {{2063, 221}, {0, 0}};
constexpr GControlHelpPair kRenderingTable[] = {{9020, kNoHelpTopic}, {9021, 335}, {9022, 336},
                                                {9023, 337},          {9024, 338}, {0, 0}};
constexpr GControlHelpPair kTextBlackTable[] = {{6044, 346}, {0, 0}};
constexpr GControlHelpPair kFormTrayTable[] = {{12003, 701}, {12006, 702}, {12008, 703}, {12009, 704}, {0, 0}};
}  // namespace

void AddPaperPageRows(GDialog& page, GUISession* session) {
  // The tabs first: the other rows read the selected tab when refreshed.
  page.AddWrapper(new GDiffFirstTabsWrapper(kTabsTable, new GDiffFirstTabsFeature(session)));
  page.AddWrapper(new GDiffFirstPageWrapper(kDiffFirstTable, new GDiffFirstPageFeature(session)));
  AddTipButtonRow(page, session, 2068, 0x400000A8, 0x400000A9);
  page.AddWrapper(new GBackCoverWrapper(kBackCoverTable, new GBackCoverFeature(session)));
  AddTipButtonRow(page, session, 2067, 0x40000097, 0x40000098);
  // This wrapper takes two adaptors. Its GCustomPaperSizeFeature is separate from the one made for
  // the custom button below, so no adaptor is passed to two wrappers.
  page.AddWrapper(new GPaperSizeWrapper(kSizeTable, new GPaperSizeFeature(session), new GCustomPaperSizeFeature(session)));
  AddTipButtonRow(page, session, 2024, 0x40000046, 0x40000047);
  page.AddWrapper(new GMediaTypeWrapper(kMediaTypeTable, new GMediaTypeFeature(session)));
  page.AddWrapper(new GPaperSourceWrapper(kSourceTable, new GPaperSourceFeature(session)));
  AddTipButtonRow(page, session, 13705, 0x40000094, 0x40000095);
  page.AddWrapper(new GEmulateMarginsWrapper(kEmulateTable, new GEmulateMarginsFeature(session)));
  page.AddWrapper(new GSymmetricalMarginsWrapper(kSymmetricTable, new GSymmetricalMarginsFeature(session)));
  AddTipButtonRow(page, session, 2065, 0x4000008B, 0x4000008C);
  AddTipButtonRow(page, session, 2066, 0x4000008E, 0x4000008F);
  AddTipButtonRow(page, session, 2064, 0x40000082, 0x40000083);
  AddTipButtonRow(page, session, 2025, 0x40000088, 0x40000089);
  AddTipButtonRow(page, session, 2026, 0x400000B6, 0x400000B7);
  // Speed, quality and "Details..." with its dialog 9000.
  AddPrintQualityRows(page, session);
  // The dialog is made here, together with the page, and handed to the button's wrapper; it is not
  // built on a click.
  page.AddWrapper(new GCustomPaperButtonWrapper(kCustomTable, new GCustomPaperSizeFeature(session),
                                                MakeCustomPaperDialog(session)));
}

// AddPrintQualityRows calls this before it adds its own rows, so these two come first in the
// dialog.
void AddPrintQualityDetailsRows(GDialog& dialog, GUISession* session) {
  dialog.AddWrapper(new GRenderingModeWrapper(kRenderingTable, new GRenderingModeFeature(session)));
  dialog.AddWrapper(new GTextAsBlackWrapper(kTextBlackTable, new GTextAsBlackFeature(session)));
}

void AddFormToTrayRows(GDialog& page, GUISession* session) {
  page.AddWrapper(new GFormToTrayLinkWrapper(kFormTrayTable, new GFormToTrayLinkFeature(session)));
}
