// Character sets of fonts and text, and the process's code-page converter:
// a character code of a character set to Unicode and back. The converter
// comes from the operating-system services, made once on first use; a
// library whose services have none answers null, and its callers do not
// convert then.
#pragma once

#include <cstdint>

// Character-set codes of font records, text strings and font files.
namespace gcharset {
constexpr int32_t kGlyphIndices = 1;
constexpr int32_t kDownloadCodes = 2;
constexpr int32_t kSymbol = 3;
constexpr int32_t kWestern = 4;
constexpr int32_t kUnicode = 16;
constexpr int32_t kJapanese = 17;
constexpr int32_t kTraditionalChinese = 23;
}  // namespace gcharset

// The Windows code page of a character set; 0 for the sets that have none
// (glyph indices, symbol, Unicode and the unknown ones).
uint32_t CodePageOfCharacterSet(int32_t characterSet);
// Sets of one or two bytes a character (17 to 23).
bool IsDoubleByteCharacterSet(int32_t characterSet);

class GCodePageConverter {
 public:
  GCodePageConverter() = default;
  GCodePageConverter(const GCodePageConverter&) = delete;
  GCodePageConverter& operator=(const GCodePageConverter&) = delete;
  virtual ~GCodePageConverter();

  // The Unicode value of code in the character set; 0 when it has none.
  virtual uint16_t ToUnicode(uint16_t code, int32_t characterSet) = 0;
  // The code of a Unicode value in the character set, a double-byte code
  // with its lead byte in the high byte; 0 when the set lacks it.
  virtual uint16_t FromUnicode(uint16_t code, int32_t characterSet) = 0;
};

// The process's converter, asked of the operating-system services on first
// use; null while they have none.
GCodePageConverter* GetCodePageConverter();
// Deletes the process's converter and its creation lock (at unload; tests
// use it to start again with other services).
void DeleteCodePageConverter();
