// The rendering library's code-page converter: character codes of the
// framework's character sets to Unicode and back, through the platform's
// code pages.
#pragma once

#include <cstdint>

#include "jobstream/unicode.h"

class GEngineCodePageConverter : public GCodePageConverter {
 public:
  // The low byte in the set's code page; a code above 0xFF in a
  // double-byte set is its lead byte (high) and trail byte (low). 0 when
  // the bytes make no single character.
  uint16_t ToUnicode(uint16_t code, int32_t characterSet) override;
  // One byte out answers it, two answer lead x 256 + trail; 0 when the
  // code page lacks the character.
  uint16_t FromUnicode(uint16_t code, int32_t characterSet) override;
};
