// Small TrueType fonts made in the tests: a table directory over the tables
// given, with glyf, loca, hmtx, hhea, maxp, head, OS/2 and a format 4 cmap
// made from a list of glyphs and a code map unless a test replaces them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zktest {

using Bytes = std::vector<uint8_t>;

void PutBE16(Bytes& b, uint32_t v);
void PutBE32(Bytes& b, uint32_t v);
void SetBE16(Bytes& b, size_t at, uint32_t v);

// A simple glyph of one contour (numberOfContours 1 and a few bytes).
Bytes SimpleGlyph();
// A composite glyph of the components (flags as given; MORE_COMPONENTS is
// set on all but the last).
Bytes CompositeGlyph(const std::vector<std::pair<uint16_t, uint16_t>>& componentsWithFlags);

// A format 4 subtable mapping each code to its glyph.
Bytes Cmap4Subtable(const std::map<uint16_t, uint16_t>& codes);
// A cmap of the subtables, each under (platform, encoding).
Bytes CmapOf(const std::vector<std::pair<std::pair<uint16_t, uint16_t>, Bytes>>& subtables);

struct FontBuilder {
  std::vector<Bytes> glyphs;
  std::map<uint16_t, uint16_t> codes;  // for the (3,1) cmap
  bool longLoca = true;
  int numHMetrics = -1;  // -1: one a glyph
  uint16_t firstChar = 0x20;
  uint16_t lastChar = 0xFF;
  // Tables that replace the made ones or add to them; an empty vector
  // leaves the table out.
  std::map<std::string, Bytes> tables;

  // The made tables with the replacements.
  std::map<std::string, Bytes> Tables() const;
  Bytes Build() const;
};

// The sfnt image of the tables.
Bytes SfntOf(const std::map<std::string, Bytes>& tables);

}  // namespace zktest
