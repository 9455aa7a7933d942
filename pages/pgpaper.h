// The rows of the Paper page, of its two dialogs and of the NT Forms page
// that the paper wrappers own: each builder creates the wrappers with their
// adaptors and control tables and hands them to the page or dialog.
#pragma once

class GDialog;
class GModalDialog;
class GUISession;

// Paper page (dialog 2000): tabs, different first page, back cover, size
// list and "Custom..." (which owns dialog 8000), source, media type and
// the two margins.
void AddPaperPageRows(GDialog& page, GUISession* session);
// Print Quality Details (dialog 9000): rendering mode and text as black.
void AddPrintQualityDetailsRows(GDialog& dialog, GUISession* session);
// NT Forms page (dialog 12000): the Form/Tray Assignments.
void AddFormToTrayRows(GDialog& page, GUISession* session);
