// The least of a code-page converter that the TrueType reader needs: a code
// of a character set to Unicode and back. The process's converter is set
// once by whoever owns one; without one the reader looks codes up
// unchanged.
#pragma once

#include <cstdint>

class GTTCodeConverter {
 public:
  virtual ~GTTCodeConverter();
  virtual uint16_t ToUnicode(uint16_t code, int32_t charSet) = 0;
  // A double-byte code answers its lead byte in the high byte.
  virtual uint16_t FromUnicode(uint16_t code, int32_t charSet) = 0;
};

// The converter the font files use (borrowed; null: none). Answers the one
// set before.
GTTCodeConverter* GTTSetCodeConverter(GTTCodeConverter* converter);
GTTCodeConverter* GTTGetCodeConverter();
