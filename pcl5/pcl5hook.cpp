// The text steps that the job and page framing runs. Until text output is
// written they do nothing; they move into its own file then.
#include "pcl5/pcl5e.h"

void GPcl5e::ResetTextState() {}
void GPcl5e::RemoveDownloadedFonts() {}

uint16_t GPcl5e::RemoveFont(GFontDownloadState*) { return 0; }
