// A bitmap of fuzz input, for the raster targets: six header bytes (depth
// and planes, width low and high, height, alignment and flags, palette
// size), then the palette's colours and the pixel (or packed) bytes, all
// taken as given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobstream/bitmap.h"

// The bitmap (null when it cannot be made); width and height as made.
GBitmap ZkFuzzBitmap(const uint8_t* header, const uint8_t* rest, size_t restSize, int16_t& width,
                     int16_t& height);
