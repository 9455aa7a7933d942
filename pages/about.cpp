// The About button and box.
#include "pages/pagerows.h"

void AddAboutButtonRow(GDialog&, GUISession*) {}
