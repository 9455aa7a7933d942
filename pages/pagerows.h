// The rows the page builders put on the pages besides the Paper page's own:
// each function creates its wrappers with their adaptors and control tables
// and hands them to the page or dialog, in the page's tab order.
#pragma once

#include <cstdint>

class GDialog;
class GUISession;
class MPersistentObject;

// A tip button over a conflict rule's UI-state pair; style 1 is the Quick
// Sets look (1013), 0 every other position.
void AddTipButtonRow(GDialog& dialog, GUISession* session, uint32_t control, uint32_t stateKey,
                     uint32_t messageKey, int32_t style = 0);

// The common tail of every document page: About button 11525, preview 1070,
// Quick Sets 1011/1012 and tip button 1013.
void AddCommonTail(GDialog& page, GUISession* session);
void AddAboutButtonRow(GDialog& page, GUISession* session);
void AddPagePreviewRow(GDialog& page, GUISession* session);
void AddQuickSetRows(GDialog& page, GUISession* session);

// Paper page: speed 3037, quality 3031/3036/3032 and "Details..." 3034 with
// dialog 9000 (its rows, then tip button 3023).
void AddPrintQualityRows(GDialog& page, GUISession* session);

// Finishing page (3000): pages per sheet and tip button 3018.
void AddFinishingPageRows(GDialog& page, GUISession* session);
// Effects page (6000) with dialog 5000.
void AddEffectsPageRows(GDialog& page, GUISession* session);
// Color page (13000); the back-end member is the printer node's child 101.
void AddColorPageRows(GDialog& page, GUISession* session, MPersistentObject* backEnd);
// Basics page (1000): copies, collate, orientation, "A&bout...".
void AddBasicsPageRows(GDialog& page, GUISession* session);

// Configure page (7000), in order: 7067, 2021, About 11525, 14008.
void AddLargePaperScalingRow(GDialog& page, GUISession* session);
void AddPrinterPictureRow(GDialog& page, GUISession* session);
void AddMemoryRow(GDialog& page, GUISession* session);

// Print on Both Sides Instructions (dialog 7400).
void AddDuplexInstructionsRows(GDialog& dialog, GUISession* session);
