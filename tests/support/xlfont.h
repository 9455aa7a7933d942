// A test-side reader of PCL XL fonts and text, over the operators the PCL
// XL reader (xlreader.h) decoded, written from the language's public
// definition: font headers gathered from their ReadFontHeader blocks (the
// 8-byte header, then segments of a two-byte tag and a 32-bit size up to
// the null segment, the "GT" segment's table directory), characters of
// class 0 (bitmap), 1 and 2 (TrueType, with left side bearing, advance,
// top side bearing and glyph id), removals, and every Text run: its font,
// size, symbol set, character attributes, codes, position and spacing,
// with the character each code met at the printer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/xlreader.h"

namespace zktest {

struct XLChar {
  uint16_t code = 0;
  int32_t format = -1;
  int32_t klass = -1;  // 0 bitmap, 1 TrueType, 2 TrueType with top side bearing
  // Bitmap characters.
  int16_t left = 0;
  int16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> bitmap;  // rows of (width + 7) / 8 bytes
  // TrueType characters.
  int16_t leftSideBearing = 0;
  uint16_t advance = 0;
  int16_t topSideBearing = 0;
  uint16_t glyph = 0;
  std::vector<uint8_t> glyf;
};

struct XLGtEntry {
  std::string tag;
  uint32_t checksum = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct XLFont {
  std::string name;
  int32_t format = -1;  // FontFormat of BeginFontHeader
  std::vector<uint32_t> pieces;  // FontHeaderLength of each ReadFontHeader
  std::vector<uint8_t> header;   // the pieces' data together
  int32_t headerFormat = -1;
  int32_t orientation = -1;
  uint16_t symbolSet = 0;
  int32_t technology = -1;  // 1 TrueType, 254 bitmap
  int32_t variety = -1;
  uint16_t count = 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> segments;  // tag, data; the null one left out
  bool nullSegment = false;
  // The "GT" segment.
  uint16_t tableCount = 0;
  uint16_t searchRange = 0;
  uint16_t entrySelector = 0;
  uint16_t rangeShift = 0;
  std::vector<XLGtEntry> directory;
  std::map<std::string, std::vector<uint8_t>> tables;  // by tag, as padded in the segment
  std::map<uint16_t, XLChar> characters;  // by code
  std::map<uint16_t, XLChar> glyphs;      // every TrueType glyph sent, by glyph id
  std::vector<uint16_t> glyphOrder;       // glyph ids in the order sent, repeats kept

  bool IsTrueType() const { return technology == 1; }
  const std::vector<uint8_t>* Segment(const std::string& tag) const;
  // An sfnt of the "GT" tables, glyf and loca of the glyphs sent and hhea
  // and hmtx of their characters' metrics, for FreeType to open; empty
  // without head and maxp.
  std::vector<uint8_t> RebuildTrueType() const;
};

struct XLTextRun {
  std::string font;
  double size = 0;
  int32_t symbolSet = -1;
  double bold = 0, shearX = 0, shearY = 0, scaleX = 1, scaleY = 1, angle = 0;
  int32_t subMode = 0;
  int32_t writingMode = 0;
  bool wide = false;  // codes as uint16_array
  std::vector<uint16_t> codes;
  double x = 0, y = 0;  // the cursor
  std::vector<double> xSpacing, ySpacing;
  // The character each code met; a code without one has format -1.
  std::vector<XLChar> chars;
};

struct XLFontReading {
  std::map<std::string, XLFont> fonts;  // at the printer now
  std::vector<XLFont> removed;          // in the order removed
  std::vector<std::string> defined;     // every font name whose header was read, in order
  std::vector<XLTextRun> runs;
  std::string error;  // the first fault: a segment past its end, a character before its font ...
  bool Ok() const { return error.empty(); }
};

XLFontReading ReadXLFonts(const std::vector<XLOperator>& operators);

uint16_t XLBE16(const std::vector<uint8_t>& bytes, size_t at);
uint32_t XLBE32(const std::vector<uint8_t>& bytes, size_t at);

}  // namespace zktest
