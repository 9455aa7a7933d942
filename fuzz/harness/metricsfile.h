// Writes font metrics files: the fuzz body's round trip and the tests'
// fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/fontmtrc.h"

namespace zkfuzz {

// A font record as a fixture names it.
struct MetricsFont {
  std::string faceName;
  std::string selection;
  std::vector<uint16_t> symbolSets;
  uint16_t weight = 400;
  uint16_t italic = 0;
  uint8_t pitchFamily = 0x20;
  uint8_t typeByte = 2;
  int16_t height = 0;
};

// The file: a 32-byte header, the record table, then each record followed
// by its further codes, its face name and its selection data (both with
// their NUL).
std::string WriteMetricsFile(uint32_t headerValue, const std::vector<MetricsFont>& fonts);

// The fonts of parsed metrics, as the writer takes them.
std::vector<MetricsFont> FontsOf(const GFontMetrics& metrics);

}  // namespace zkfuzz
