// Quick Sets.
#include "pages/pagerows.h"

void AddQuickSetRows(GDialog&, GUISession*) {}
