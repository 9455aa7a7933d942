// The page preview.
#include "pages/pagerows.h"

void AddPagePreviewRow(GDialog&, GUISession*) {}
