// A test-side decoder of PCL soft fonts, written from the public PCL
// definition: font headers of formats 15, 16 and 20 with their segments and
// checksums, characters of format 4 (bitmap, with continuation blocks) and
// 15 (TrueType), and deletions by font ID. Per font ID it keeps what the
// printer would hold and rebuilds a TrueType font from the "GT" segment and
// the glyphs downloaded, for FreeType to open.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zktest {

struct SoftCharacter {
  uint16_t code = 0;
  int32_t format = 0;  // 4 bitmap, 15 TrueType
  // Bitmap characters.
  int16_t left = 0;
  int16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t deltaX = 0;
  std::vector<uint8_t> image;  // rows of (width + 7) / 8 bytes
  uint32_t blocks = 0;         // data commands it took
  // TrueType characters.
  uint16_t glyph = 0;
  std::vector<uint8_t> glyf;
};

struct GtEntry {
  uint32_t tag = 0;
  uint32_t checksum = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct SoftFont {
  int32_t id = 0;
  std::vector<uint8_t> header;  // as sent
  uint32_t format = 0;          // 15, 16 or 20
  uint32_t fontType = 0;
  uint32_t scalingTechnology = 0;  // 1 TrueType, 254 bitmap (format 16)
  uint16_t firstCode = 0;
  uint16_t lastCode = 0;
  uint8_t strokeWeight = 0;
  std::string name;
  // Segments in order (identifier, data).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> segments;
  // The "GT" directory.
  uint16_t searchRange = 0;
  uint16_t entrySelector = 0;
  uint16_t rangeShift = 0;
  std::vector<GtEntry> directory;
  std::map<std::string, std::vector<uint8_t>> tables;  // by tag, unpadded
  // Characters by code; the components sent under 0xFFFF by glyph.
  std::map<uint16_t, SoftCharacter> characters;
  std::map<uint16_t, std::vector<uint8_t>> glyphs;  // every TrueType glyph sent

  bool IsTrueType() const { return format == 15 || (format == 16 && scalingTechnology == 1); }
  const std::vector<uint8_t>* Segment(const std::string& id) const;
  // An sfnt of the "GT" tables with glyf and loca made of the glyphs sent
  // (empty for the others) and the head's loca format set to long.
  std::vector<uint8_t> RebuildTrueType() const;
};

struct SoftFontReading {
  std::map<int32_t, SoftFont> fonts;  // at the printer now
  std::vector<SoftFont> deleted;      // in the order deleted
  std::vector<int32_t> selected;      // every font ID selected for definition
  std::vector<int32_t> unknownDeletions;  // of IDs defined before the bytes read
  uint32_t headers = 0;
  uint32_t characterBlocks = 0;
  std::string error;  // the first fault: a bad checksum, a segment past its end ...

  bool Ok() const { return error.empty(); }
};

uint16_t BE16At(const std::vector<uint8_t>& bytes, size_t at);

// Decodes the soft-font commands of a PCL byte stream; other commands are
// passed over.
SoftFontReading DecodeSoftFonts(const std::string& bytes);

}  // namespace zktest
