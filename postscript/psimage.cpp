// GPostScript: raster images and the bitmaps of pattern paints.
#include "jobstream/rpaint.h"
#include "postscript/pscript.h"

int32_t GPostScript::DownloadPattern(GRasterPaint* paint, uint16_t) {
  (void)paint;
  return 0;
}
