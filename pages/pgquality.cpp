// Print quality, speed, TrueType, patterns and memory.
#include "pages/pagerows.h"

void AddPrintQualityRows(GDialog&, GUISession*) {}
void AddMemoryRow(GDialog&, GUISession*) {}
