// The 16 x 16 dither pattern of a watermark colour: the pure channels of
// the colour on white, with as many pixels drawn as the colour is dark.
#pragma once

#include <cstdint>

#include "jobstream/bitmap.h"

// A 1-bit, top-down image owning its 32 bytes; palette entry 0 is the
// colour's full channels (255 where the channel is 255, else 0), entry 1
// white. A cleared bit draws entry 0.
GBitmap MakeColorPatternBitmap(uint8_t red, uint8_t green, uint8_t blue);
