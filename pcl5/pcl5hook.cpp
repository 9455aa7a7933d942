// The steps of the colour, GL/2 line and text subjects that the job and
// page framing runs. Until those subjects are written these do nothing
// (and the paints are taken without output); each moves into its
// subject's own file when that is written.
#include "pcl5/pcl5e.h"

void GPcl5e::ResetTextState() {}
void GPcl5e::ResetColorCaches() {}
void GPcl5e::RunPageColorSetup() {}
void GPcl5e::SelectGL2Palette() {}
void GPcl5e::MakeSourceTransparent() {}
void GPcl5e::RemoveDownloadedFonts() {}

uint16_t GPcl5e::RemoveFont(GFontDownloadState*) { return 0; }
uint16_t GPcl5e::SetPenPattern(GRasterPaint*) { return 0; }
uint16_t GPcl5e::SetPenColor(GColorPaint*) { return 0; }
uint16_t GPcl5e::SetBrushPattern(GRasterPaint*) { return 0; }
uint16_t GPcl5e::SetBrushColor(GColorPaint*) { return 0; }

// Colour steps the GL/2 drawing calls.
void GPcl5e::SetPaletteColor(int32_t, int32_t, bool) {}
void GPcl5e::SetPatternTransparency(int32_t) {}
int32_t GPcl5e::PenColorKind() const { return 3; }
int32_t GPcl5e::BrushColorKind() const { return 3; }
