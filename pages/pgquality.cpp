// Print quality, speed, TrueType, patterns and memory.
#include "pages/gdialog.h"
#include "pages/pagerows.h"
#include "pages/pgpaper.h"
#include "pages/prtqual.h"

namespace {
constexpr GControlHelpPair kSpeedTable[] = {{3037, 226}, {0, 0}};
constexpr GControlHelpPair kQualityTable[] = {{3031, 310}, {3036, 311}, {3032, 315}, {0, 0}};
constexpr GControlHelpPair kDetailsTable[] = {{3034, 321}, {0, 0}};
constexpr GControlHelpPair kScalePatternsTable[] = {{9015, 331}, {0, 0}};
constexpr GControlHelpPair kTrueTypeTable[] = {{3021, 313}, {0, 0}};
constexpr GControlHelpPair kMemoryTable[] = {{14008, 1102}, {0, 0}};
}  // namespace

// Adds three rows to the page and fills the Details dialog on the way; the dialog reaches the page
// through the wrapper of its button.
void AddPrintQualityRows(GDialog& page, GUISession* session) {
  page.AddWrapper(new GSpeedOptimizedWrapper(kSpeedTable, new GSpeedOptimizedFeature(session)));
  page.AddWrapper(new GPrintQualityWrapper(kQualityTable, new GPrintQualityChoiceFeature(session)));
  // The Details dialog's rows go in before its button; its tip after it.
  auto* details = new GModalDialog(zkquality::kDetailsDialog, session, 1, zkquality::kDetailsHelpContext);
  AddPrintQualityDetailsRows(*details, session);
  // These two follow the rendering and text rows that AddPrintQualityDetailsRows has just added.
  details->AddWrapper(new GScalePatternsWrapper(kScalePatternsTable, new GScalePatternsFeature(session)));
  details->AddWrapper(new GTrueTypeBitmapWrapper(kTrueTypeTable, new GTrueTypeBitmapFeature(session)));
  // The button gets its own GPrintQualityChoiceFeature, since the first was already handed to the
  // quality wrapper. The local pointer stays in use for the tip row that follows.
  page.AddWrapper(new GDetailsButtonWrapper(kDetailsTable, new GPrintQualityChoiceFeature(session), details));
  AddTipButtonRow(*details, session, 3023, zkquality::kTrueTypeStateKey, 0x4000004D);
}

// Separate from AddPrintQualityRows, so a page can have the memory row without the quality rows.
void AddMemoryRow(GDialog& page, GUISession* session) {
  page.AddWrapper(new GMemoryWrapper(kMemoryTable, new GMemoryFeature(session)));
}
