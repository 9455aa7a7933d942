// The Color page.
#include "pages/pagerows.h"

void AddColorPageRows(GDialog&, GUISession*, MPersistentObject*) {}
