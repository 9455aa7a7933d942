// The Basics page and the Configure page's scaling option.
#include "pages/pagerows.h"

void AddBasicsPageRows(GDialog&, GUISession*) {}
void AddLargePaperScalingRow(GDialog&, GUISession*) {}
