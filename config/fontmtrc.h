// Font metrics files: the host-side description of the fonts that one font
// source (cartridge, disk, flash, DIMM) holds in the printer. The bytes come
// from a file the user installed, so the whole file is checked before any
// record is used: a file with a size, count, offset or length that does not
// fit is refused whole, never half-read into a font list.
//
// Layout (little-endian): offset 4 the contents size, 8 the header value,
// 28 the record count, 32 the record offsets; each record is 28 bytes with
// the face name, selection data and symbol-set codes it points to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class GDeviceFontList;

struct GFontMetricsRecord {
  static constexpr size_t kSize = 28;
  static constexpr uint32_t kMaxSymbolSets = 16;
  static constexpr uint8_t kHiddenBit = 0x80;

  uint8_t bytes[kSize] = {};         // the record as stored
  std::string faceName;               // up to the first NUL
  std::string selection;
  std::vector<uint16_t> symbolSets;   // all codes, in record order
  uint16_t weight = 0;
  uint16_t italic = 0;
  uint8_t pitchFamily = 0;
  uint8_t typeByte = 0;
  int16_t height = 0;

  bool IsHidden() const { return (typeByte & kHiddenBit) != 0; }
};

struct GFontMetrics {
  static constexpr uint32_t kMinimumSize = 36;
  static constexpr uint32_t kContentsSizeOffset = 4;
  static constexpr uint32_t kHeaderValueOffset = 8;
  static constexpr uint32_t kCountOffset = 28;
  static constexpr uint32_t kTableOffset = 32;

  uint32_t contentsSize = 0;
  uint32_t headerValue = 0;
  std::vector<GFontMetricsRecord> records;  // every record, in table order
};

// Checks and decodes the loaded contents of a metrics file. false (the
// message reported as an input error, out left empty) for a malformed file.
bool ParseFontMetrics(const uint8_t* data, size_t size, GFontMetrics& out);

// The character-set code of a symbol-set code; 0 for an unknown code.
int32_t MapSymbolSetCode(uint16_t code);

// The character set of a record and its list of mapped codes.
void RecordCharacterSets(const GFontMetricsRecord& record, int32_t& characterSet,
                         std::vector<int32_t>& codes);

// A new list with the key holding a description of every record that is
// neither hidden nor without symbol sets; the caller owns it.
GDeviceFontList* BuildDeviceFontList(const GFontMetrics& metrics, uint32_t listKey,
                                     int32_t storageClass);

// The face name as enumerated: " -Bd" for weight 700 and above, then " -It"
// for an italic face.
std::string DecorateFaceName(const GFontMetricsRecord& record);
