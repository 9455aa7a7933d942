// The kernel's C-library character functions, over the system's code page
// and its Unicode case table.
#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <string>

#include "platform/win/codepage.h"
#include "rw/kmctype.h"

namespace zkkernel {

namespace {

// The kernel's Unicode case table, without touching the process's locale.
locale_t UnicodeLocale() {
  // Made once and kept. If the system lacks this locale the result is null, and UpcaseUnicodeChar
  // then changes only ASCII letters.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

char16_t UpcaseUnicodeChar(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  const locale_t locale = UnicodeLocale();
  if (IsSurrogate(c) || !locale) return c;
  const wint_t m = towupper_l(c, locale);
  // A capital beyond 0xFFFF would not fit one unit, so the character is kept as it is.
  return m <= 0xFFFF ? static_cast<char16_t>(m) : c;
}

// The character-type classification covers the first 256 characters:
// A to Z and the Latin-1 capitals (not the multiplication sign).
bool IsUpperClass(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

size_t TextLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

constexpr size_t kInvalid = static_cast<size_t>(-1);

}  // namespace

int tolower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Goes from byte to UTF-16, to its capital and back to a byte. In code page 1252, 0xE9 becomes
// U+00E9, then U+00C9, then 0xC9. The input comes back unchanged when it is no character by itself
// or its capital does not take exactly one byte.
int toupper(int c) {
  if (c < 0 || c > 0xFF) return c;
  const UINT cp = GetACP();
  const char byte = static_cast<char>(c);
  char16_t unit = 0;
  if (zkwin::MultiByteToUtf16(cp, &byte, 1, &unit, 1) != 1) return c;
  const char16_t upper = UpcaseUnicodeChar(unit);
  if (upper == unit) return c;
  char out[2];
  if (zkwin::Utf16ToMultiByte(cp, &upper, 1, out, sizeof out) != 1) return c;
  // The cast keeps bytes from 0x80 up positive where char is signed.
  return static_cast<unsigned char>(out[0]);
}

// Capitals lie 32 below their small letters here: 0xC0 becomes 0xE0. Characters above 0xFF are
// returned unchanged, unlike in towupper.
char16_t towlower(char16_t c) { return IsUpperClass(c) ? static_cast<char16_t>(c + 32) : c; }

char16_t towupper(char16_t c) { return UpcaseUnicodeChar(c); }

size_t mbstowcs(char16_t* out, const char* text, size_t n) {
  if (!text) return kInvalid;
  std::u16string units;
  // The whole text is converted before n matters, so a failure past the first n units still fails
  // the call.
  if (!zkwin::MultiByteToUtf16(GetACP(), std::string_view(text, std::strlen(text)), units)) return kInvalid;
  if (!out) return units.size();
  // With "A" and a surrogate pair, 3 units, and n = 2, the count drops to 1 and the terminator
  // goes into out[1]. When count equals n there is none.
  size_t count = units.size() < n ? units.size() : n;
  // A pair is not cut in two.
  if (count > 0 && count < units.size() && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) --count;
  std::memcpy(out, units.data(), count * sizeof(char16_t));
  if (count < n) out[count] = 0;
  return count;
}

size_t wcstombs(char* out, const char16_t* text, size_t size) {
  if (!text) return kInvalid;
  const UINT cp = GetACP();
  const size_t n = TextLength(text);
  if (!out) {
    std::string bytes;
    return zkwin::Utf16ToMultiByte(cp, std::u16string_view(text, n), bytes) ? bytes.size() : kInvalid;
  }
  size_t written = 0;
  for (size_t i = 0; i < n;) {
    // A surrogate is converted along with the unit after it; one at the very end goes alone.
    const size_t units = IsSurrogate(text[i]) && i + 1 < n ? 2 : 1;
    char bytes[8];
    const int64_t made = zkwin::Utf16ToMultiByte(cp, text + i, units, bytes, sizeof bytes);
    if (made < 0) return kInvalid;
    // Stops before a character that does not fit whole: two 2-byte characters with size 3 give 2
    // bytes and a terminator.
    if (written + static_cast<size_t>(made) > size) break;
    std::memcpy(out + written, bytes, static_cast<size_t>(made));
    written += static_cast<size_t>(made);
    i += units;
  }
  if (written < size) out[written] = 0;
  return written;
}

}  // namespace zkkernel
