// The Color page: automatic or manual colour with the Manual Color Options
// dialog, grayscale and its tip; the common tail follows.
#include <new>

#include "pages/colorpg.h"
#include "pages/gdialog.h"
#include "pages/pagerows.h"

namespace {
constexpr GControlHelpPair kModeTable[] = {
    {13002, 1205}, {13003, 1206}, {13001, kNoHelpTopic}, {13004, 1207}, {0, 0}};
constexpr GControlHelpPair kGrayscaleTable[] = {{13116, 806}, {0, 0}};
constexpr GControlHelpPair kTextMapTable[] = {{13506, 804}, {0, 0}};
constexpr GControlHelpPair kGraphicsMapTable[] = {{13511, 804}, {0, 0}};
constexpr GControlHelpPair kPhotoMapTable[] = {{13516, 804}, {0, 0}};
constexpr GControlHelpPair kCaptionTable[] = {{13523, kNoHelpTopic}, {0, 0}};

// The colour-map choice lists of text, graphics and photographs, in the
// order of the positions of the document's Huewise values.
struct MapList {
  const GControlHelpPair* table;
  uint32_t listKey;
};
constexpr MapList kMapLists[] = {{kTextMapTable, 534}, {kGraphicsMapTable, 535}, {kPhotoMapTable, 536}};

GModalDialog* MakeManualColorDialog(GUISession* session) {
  auto* dialog =
      new (std::nothrow) GModalDialog(zkcolor::kOptionsDialog, session, 1, zkcolor::kOptionsHelp);
  if (!dialog) return nullptr;
  int32_t position = 0;
  for (const MapList& list : kMapLists) {
    dialog->AddWrapper(new GChoiceComboWrapper(
        list.table, new GHuewiseCellFeature(session, list.listKey, GChoiceFeature::kDocumentSection,
                                            zkcolor::kValuesKey, 0, position++)));
  }
  dialog->AddWrapper(new GColorSettingCaptionWrapper(kCaptionTable, new GColorModeFeature(session)));
  return dialog;
}
}  // namespace

void AddColorPageRows(GDialog& page, GUISession* session, MPersistentObject*) {
  page.AddWrapper(new GColorModeWrapper(kModeTable, new GColorModeFeature(session), MakeManualColorDialog(session)));
  page.AddWrapper(new GGrayscaleWrapper(kGrayscaleTable, new GGrayscaleFeature(session)));
  AddTipButtonRow(page, session, 13118, zkcolor::kGrayscaleLockKey, 0x400000BC);
}
