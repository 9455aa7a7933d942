// The steps of the colour, GL/2 line and text subjects that the job and
// page framing runs. Until those subjects are written these do nothing
// (and the paints are taken without output); each moves into its
// subject's own file when that is written.
#include "pcl5/pcl5e.h"

void GPcl5e::ResetTextState() {}
void GPcl5e::RemoveDownloadedFonts() {}

uint16_t GPcl5e::RemoveFont(GFontDownloadState*) { return 0; }
