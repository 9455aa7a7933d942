// Raster images and user-defined patterns decoded from a PCL reading: each
// "*r#A" ... "*rC" image becomes rows of bytes (methods 0, 2, 3 and 5
// through the test-side decoders), with the palette programmed for it;
// each "*c#W" user pattern becomes its rows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/pcl5reader.h"

namespace zktest {

using PclRows = std::vector<std::vector<uint8_t>>;

struct PclRasterImage {
  int32_t width = 0;     // "*r#S"
  int32_t height = -1;   // "*r#T", -1 when not given
  int32_t method = 0;    // the last "*b#M"
  int32_t palette = 0;   // "&p#S" in use at the start, 0 none
  int32_t startMode = 0; // "*r#A"
  bool printerScales = false;  // "*t#H" / "*t#V" given
  double scaledWidth = 0, scaledHeight = 0;  // their values, decipoints
  int32_t blocks = 0;          // "*b#W" transfers
  int32_t x = 0, y = 0;        // the cursor at "*r#A", in PCL units
  int32_t resolution = 0;      // "*t#R" in force at "*r#A", 0 none given
  PclRows rows;
};

struct PclPattern {
  int32_t id = 0;
  int32_t format = 0;
  int32_t bits = 1;
  int32_t width = 0;
  int32_t height = 0;
  PclRows rows;
};

struct PclRaster {
  std::vector<PclRasterImage> images;
  std::vector<PclPattern> patterns;
  // Entries programmed into each palette ("*v#a#b#c#I"), red, green, blue.
  std::map<int32_t, std::map<int32_t, std::vector<uint8_t>>> palettes;
  int32_t presentations = 0;  // "*r0F"
  int32_t entriesProgrammed = 0;
  int32_t resolution = 0;  // "*t#R" in force at the end, 0 none given
  std::string error;  // empty when every block decoded
};

// Bits per pixel of a raster row by the palette in use: 4 and 7 one bit,
// 5 and 8 four, 6 and 9 eight, 1 to 3 24; none (monochrome) one bit.
int32_t PclPaletteBits(int32_t palette);

PclRaster DecodeRaster(const PclReading& reading);
// The same into out, whose rows are reused for those of this reading
// (cheaper for a test that decodes page after page of one size).
void DecodeRaster(const PclReading& reading, PclRaster& out);

}  // namespace zktest
