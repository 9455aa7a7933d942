// The Finishing page.
#include "pages/pagerows.h"

void AddFinishingPageRows(GDialog&, GUISession*) {}
