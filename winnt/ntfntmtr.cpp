#include "winnt/ntfntmtr.h"

#include "platform/win/codepage.h"

uint16_t GEngineCodePageConverter::ToUnicode(uint16_t code, int32_t characterSet) {
  char bytes[2];
  size_t n = 0;
  if (code > 0xFF && IsDoubleByteCharacterSet(characterSet)) bytes[n++] = static_cast<char>(code >> 8);
  bytes[n++] = static_cast<char>(code & 0xFF);
  char16_t unit[2] = {};
  const int64_t made = zkwin::MultiByteToUtf16(CodePageOfCharacterSet(characterSet), bytes, n, unit, 2);
  return made == 1 ? static_cast<uint16_t>(unit[0]) : 0;
}

uint16_t GEngineCodePageConverter::FromUnicode(uint16_t code, int32_t characterSet) {
  const char16_t unit = static_cast<char16_t>(code);
  char bytes[2] = {};
  const int64_t made = zkwin::Utf16ToMultiByte(CodePageOfCharacterSet(characterSet), &unit, 1, bytes, 2);
  if (made == 1) return static_cast<uint8_t>(bytes[0]);
  if (made == 2) return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]));
  return 0;
}
