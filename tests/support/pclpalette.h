// A test-side palette tracker: replays the colour commands of a PCL 5
// colour stream, PCL and GL/2 in stream order, and keeps what they leave
// in the printer: the palettes by id with their encoding and indexed
// colours, the selected palette, the PCL foreground and area fill, the
// user-defined patterns, and the GL/2 pen, fill type, screened vector and
// transparency. Written from the public definitions of the languages.
//
// It also flags what a printer would get wrong: a colour set into a palette
// that does not exist, a user pattern used before it is defined, and a
// pattern redefined while the GL/2 pen, the GL/2 fill or the PCL area fill
// still refers to it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/pcl5reader.h"

namespace zktest {

struct PclRgb {
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
  bool operator==(const PclRgb&) const = default;
};

struct PclPalette {
  // The six configure-image-data bytes: colour space, pixel encoding,
  // bits per index, bits per primary (3).
  std::vector<uint8_t> configuration;
  std::map<int32_t, PclRgb> colors;                       // index -> colour
  std::vector<std::vector<uint8_t>> driverConfiguration;  // "*o#W" data
  int32_t renderAlgorithm = -1;                           // "*t#J"
};

struct PclUserPattern {
  int32_t width = 0;
  int32_t height = 0;
  int32_t resolution = 0;
  std::vector<std::vector<uint8_t>> rows;  // bits, most significant first
  // The pattern's bit at (x, y), repeated over the plane.
  bool Bit(int32_t x, int32_t y) const;
};

struct PclPaletteTracker {
  std::map<int32_t, PclPalette> palettes;  // by palette id
  int32_t active = 0;                      // id of the selected palette
  int32_t controlId = 0;                   // "&p#I"
  int32_t paletteSelections = 0;           // "&p#S" seen
  int32_t paletteDefinitions = 0;          // "*v#W" seen
  // PCL.
  PclRgb components;            // "*v#A/B/C" waiting for "*v#I"
  int32_t foregroundIndex = 0;  // "*v#S"
  PclRgb foreground;            // the colour the index had when selected
  int32_t patternType = 0;      // "*v#T": 0 solid, 1 white, 4 user pattern
  int32_t patternId = 0;        // "*c#G"
  int32_t areaFillPattern = 0;  // the user pattern "*v4T" selected
  int32_t sourceOpaque = 0;     // "*v#N"
  int32_t patternOpaque = 0;    // "*v#O"
  std::map<int32_t, PclUserPattern> patterns;
  int32_t patternDownloads = 0;
  // GL/2.
  int32_t pen = 0;               // "SP"
  std::vector<double> fillType;  // "FT" numbers
  std::vector<double> screen;    // "SV" numbers
  int32_t characterFill = -1;    // "CF"
  int32_t transparency = 1;      // "TR"
  int32_t penColorsSet = 0;      // "PC" seen
  std::vector<std::string> problems;

  // The colour of an index of the selected palette (black when unset).
  PclRgb Color(int32_t index) const;
};

// Replays every colour command of the stream the reading came from.
PclPaletteTracker TrackPalettes(const PclReading& reading);

}  // namespace zktest
