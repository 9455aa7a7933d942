// Code pages: conversion between the multibyte text of a code page and UTF-16,
// through the C library's iconv. The process has an "ANSI" code page (1252
// unless configured) used for every narrow text exchanged with the system, and
// an "OEM" code page (437 unless configured).
//
// Conversions never write past the room they are given, report an invalid or
// incomplete sequence (and a character the target code page lacks) instead of
// replacing it, and may run on any number of threads at once: each thread
// keeps its own converters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/wintypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

// The process's ANSI and OEM code pages.
UINT GetACP();
UINT GetOEMCP();

// The system's language (0x0409, English, unless configured): its low ten
// bits are the primary language.
using LANGID = WORD;
LANGID GetSystemDefaultLangID();

namespace zkwin {

// Makes cp the process's ANSI (OEM) code page. A code page that cannot be
// converted here, or one of the symbolic values CP_ACP/CP_OEMCP/CP_THREAD_ACP,
// is refused: false, and the setting stays.
bool SetAnsiCodePage(UINT cp);
bool SetOemCodePage(UINT cp);
void SetSystemLanguage(LANGID language);

// The C runtime's locale, as a library sets it for its text conversions
// (".ACP": the ANSI code page), by category of <clocale> (LC_ALL sets them
// all). It is the runtime stand-in's own record: the process's real C
// locale, which formats the numbers of printer commands, never changes.
void SetRuntimeLocale(int category, const char* name);
std::string RuntimeLocale(int category);

// True when text of the code page (CP_ACP and CP_OEMCP resolved) converts.
bool IsCodePageAvailable(UINT cp);

// Results of the buffer conversions besides a count.
constexpr int64_t kConvertInvalid = -1;     // invalid or incomplete input, or no form in the target
constexpr int64_t kConvertNoRoom = -2;      // the output did not fit (the part that fits is written)
constexpr int64_t kConvertNoCodePage = -3;  // the code page cannot be converted

// Converts n bytes of code-page text into UTF-16 units. With out null,
// answers the number of units the whole text needs; else writes at most cap
// units and answers the number written. No terminator is added; a 0 byte is
// converted like any other.
int64_t MultiByteToUtf16(UINT cp, const char* text, size_t n, char16_t* out, size_t cap);
// Converts n UTF-16 units into code-page bytes, the same way round. A lone
// surrogate and a character the code page cannot represent are invalid.
int64_t Utf16ToMultiByte(UINT cp, const char16_t* text, size_t n, char* out, size_t cap);

// Whole-text forms: false (and out empty) when the conversion fails. They
// are inline, so that the string is grown and freed by the module that
// holds it: a library with an allocator of its own never gets a block the
// host made. Each makes one pass into room for the whole text, and a
// counting pass when it did not fit.
template <typename From, typename To>
bool ConvertWholeText(int64_t (*convert)(UINT, const From*, size_t, To*, size_t), UINT cp,
                      std::basic_string_view<From> text, std::basic_string<To>& out, size_t room) {
  out.resize(room);
  int64_t r = convert(cp, text.data(), text.size(), out.data(), out.size());
  if (r == kConvertNoRoom) {
    r = convert(cp, text.data(), text.size(), nullptr, 0);
    if (r >= 0) {
      out.resize(static_cast<size_t>(r));
      r = convert(cp, text.data(), text.size(), out.data(), out.size());
    }
  }
  if (r < 0) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(r));
  return true;
}

inline bool MultiByteToUtf16(UINT cp, std::string_view text, std::u16string& out) {
  // No code page gives more UTF-16 units than it has bytes.
  return ConvertWholeText<char, char16_t>(&MultiByteToUtf16, cp, text, out, text.size());
}

inline bool Utf16ToMultiByte(UINT cp, std::u16string_view text, std::string& out) {
  // Four bytes a unit covers every code page but the shifting ones, which
  // take the counting pass.
  return ConvertWholeText<char16_t, char>(&Utf16ToMultiByte, cp, text, out, text.size() * 4);
}

// UTF-8 conversions for tools and tests; an invalid input gives "".
inline std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  MultiByteToUtf16(CP_UTF8, text, out);
  return out;
}

inline std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  Utf16ToMultiByte(CP_UTF8, text, out);
  return out;
}

}  // namespace zkwin
