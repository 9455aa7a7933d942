// The Effects page and Watermark Details.
#include "pages/pagerows.h"

void AddEffectsPageRows(GDialog&, GUISession*) {}
