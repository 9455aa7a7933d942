// Tip buttons and picture controls.
#include "pages/pagerows.h"

void AddTipButtonRow(GDialog&, GUISession*, uint32_t, uint32_t, uint32_t, int32_t) {}
void AddPrinterPictureRow(GDialog&, GUISession*) {}
void AddDuplexInstructionsRows(GDialog&, GUISession*) {}
