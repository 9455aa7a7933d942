// RWWString: the reference-counted, copy-on-write string of UTF-16 units
// (the Windows wide character) used for every text exchanged with the system:
// printer, driver, port, form and file names, dialog texts, registry names.
// Built like RWCString on the same representation (rw/strbody.h) with 2-byte
// characters, its own lock and nil representation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rw/cstring.h"
#include "rw/defs.h"
#include "rw/strbody.h"

class RWWString;
class RWInStream;
class RWOutStream;
class RWBinaryFile;

// A view into a wide string: {string, start, extent}. Start RW_NPOS means
// that nothing matched. It must not outlive the string that made it.
struct RWWStringPart {
  const RWWString* string;
  uint32_t start;
  uint32_t extent;
};

class RWWString : public RWStringBody<char16_t, 0x3FFFFFF0u> {
  // The block (2 x capacity + 14 bytes) of the longest text stays far from
  // wrapping.
  using Body = RWStringBody<char16_t, 0x3FFFFFF0u>;

 public:
  RWWString() = default;
  RWWString(const char16_t* text);  // NOLINT: implicit like a literal
  RWWString(const char16_t* run, uint32_t length) : Body(run, length) {}
  explicit RWWString(char16_t c);
  // Widens each byte (0x00-0xFF) of a NUL-terminated text into one unit,
  // whatever the code page.
  explicit RWWString(const char* text);
  RWWString(const RWWStringPart& part);  // NOLINT
  RWWString(const char16_t* run1, uint32_t n1, const char16_t* run2, uint32_t n2)
      : Body(run1, n1, run2, n2) {}
  RWWString(const RWWString& other) = default;
  RWWString(RWWString&& other) noexcept = default;
  ~RWWString() = default;

  RWWString& operator=(const RWWString& other) {
    AssignFrom(other);
    return *this;
  }
  RWWString& operator=(RWWString&& other) noexcept {
    MoveFrom(other);
    return *this;
  }
  RWWString& operator=(const char16_t* text);

  // Conversions with the process's ANSI code page. An invalid sequence (or
  // a character the code page lacks) gives the empty result.
  static RWWString FromMultibyte(const char* text);
  RWCString ToMultibyte() const;
  // UTF-8 forms for tools and tests; an invalid input gives the empty result.
  static RWWString FromUtf8(std::string_view text);
  std::string ToUtf8() const;

  bool IsAscii() const;
  // Same length; byte i is the low 8 bits of unit i.
  RWCString ToAscii() const;

  std::u16string_view View() const { return {data_, Length()}; }

  // Three-way comparisons. Against a text: units compared as unsigned
  // values. Between strings, exact: the byte order of the stored
  // (little-endian) units, so 0x0100 orders before 0x00FF.
  int Compare(const char16_t* text, bool ignoreCase = false) const;
  int Compare(const RWWString& other, bool ignoreCase = false) const;

  uint32_t IndexOfChar(char16_t c) const;
  uint32_t LastIndexOfChar(char16_t c) const;
  uint32_t IndexOfChars(const char16_t* set, uint32_t count) const;
  uint32_t Index(const char16_t* run, uint32_t m, uint32_t start, bool ignoreCase = false) const;
  uint32_t Index(const char16_t* text) const;

  // The one edit: replaces n units at pos by the run of m units. pos must
  // not exceed the length.
  RWWString& ReplaceRange(uint32_t pos, uint32_t n, const char16_t* run, uint32_t m) {
    Replace(pos, n, run, m);
    return *this;
  }
  RWWString& AppendText(const char16_t* text);
  // pos is clamped to the length; n units there are replaced by the text.
  RWWString& ReplaceText(uint32_t pos, uint32_t n, const char16_t* text);
  RWWString& Append(const char16_t* run, uint32_t m) { return ReplaceRange(Length(), 0, run, m); }
  RWWString& Append(const RWWString& s) { return Append(s.Data(), s.Length()); }
  RWWString& Append(char16_t c) { return ReplaceRange(Length(), 0, &c, 1); }
  RWWString& Prepend(const char16_t* run, uint32_t m) { return ReplaceRange(0, 0, run, m); }
  RWWString& Insert(uint32_t pos, const char16_t* run, uint32_t m) {
    return ReplaceRange(pos, 0, run, m);
  }
  RWWString& Remove(uint32_t pos, uint32_t n) { return ReplaceRange(pos, n, nullptr, 0); }
  RWWString& Remove(uint32_t pos) { return Remove(pos, Length() - pos); }
  RWWString& operator+=(const char16_t* text) { return AppendText(text); }
  RWWString& operator+=(const RWWString& s) { return Append(s); }
  RWWString& operator+=(char16_t c) { return Append(c); }

  // Cuts to n units, or pads with blanks up to n.
  void Resize(uint32_t n);
  // Appends count copies of c; a shared or too small block is first replaced
  // by one of exactly length + count units.
  void AppendFill(char16_t c, uint32_t count) { AppendFillRun(c, count); }
  // A private block of capacity n holding the first min(n, length) units.
  void ChangeCapacity(uint32_t n) { ChangeBlockCapacity(n); }
  void UppercaseInPlace();

  RWWStringPart SubString(uint32_t start, uint32_t extent) const { return {this, start, extent}; }
  // flags: 1 leading, 2 trailing, 3 both.
  RWWStringPart Strip(int flags, char16_t c = u' ') const;

  // Units before the first 0 unit of a text (0 for null).
  static size_t TextLength(const char16_t* text);

  // Stored form: 32-bit length, then the units as 16-bit values.
  void WriteToStream(RWOutStream& stream) const;
  void ReadFromStream(RWInStream& stream);
  void WriteToFile(RWBinaryFile& file) const;
  void ReadFromFile(RWBinaryFile& file);
};

bool operator==(const RWWString& a, const char16_t* b);
bool operator==(const RWWString& a, const RWWString& b);
inline bool operator!=(const RWWString& a, const char16_t* b) { return !(a == b); }
inline bool operator!=(const RWWString& a, const RWWString& b) { return !(a == b); }
RWWString operator+(const RWWString& a, const char16_t* b);
RWWString operator+(const char16_t* a, const RWWString& b);
RWWString operator+(const RWWString& a, const RWWString& b);
