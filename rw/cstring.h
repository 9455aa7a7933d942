// RWCString: the reference-counted, copy-on-write narrow string used for
// names, keys, paths and texts. One pointer wide (see rw/strbody.h for the
// representation). The characters may hold 0 bytes; the length delimits the
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rw/defs.h"
#include "rw/strbody.h"

class RWCString;
class RWInStream;
class RWOutStream;
class RWBinaryFile;

// A view into a string: {string, start, extent}. Start RW_NPOS means that
// nothing matched. It must not outlive the string that made it.
struct RWCStringPart {
  const RWCString* string;
  uint32_t start;
  uint32_t extent;
};

class RWCString : public RWStringBody<char, 0x7FFFFFF0u> {
  using Body = RWStringBody<char, 0x7FFFFFF0u>;

 public:
  RWCString() = default;
  RWCString(const char* text);  // NOLINT: implicit like a literal
  RWCString(const char* run, uint32_t length) : Body(run, length) {}
  explicit RWCString(char c);
  RWCString(char c, uint32_t count) : Body(c, count) {}
  RWCString(const RWCStringPart& part);  // NOLINT
  RWCString(const char* run1, uint32_t n1, const char* run2, uint32_t n2)
      : Body(run1, n1, run2, n2) {}
  RWCString(const RWCString& other) = default;
  RWCString(RWCString&& other) noexcept = default;
  ~RWCString() = default;

  RWCString& operator=(const RWCString& other) {
    AssignFrom(other);
    return *this;
  }
  RWCString& operator=(RWCString&& other) noexcept {
    MoveFrom(other);
    return *this;
  }
  RWCString& operator=(const char* text);

  std::string_view View() const { return {data_, Length()}; }
  std::string Std() const { return std::string(data_, Length()); }

  // Three-way comparisons (see the .cpp for the exact rules).
  int Compare(const char* text, bool ignoreCase = false) const;
  int Compare(const RWCString& other, bool ignoreCase = false) const;
  uint32_t HashCode(bool ignoreCase = false) const;

  uint32_t IndexOfChar(char c) const;
  uint32_t LastIndexOfChar(char c) const;
  uint32_t Find(const char* run, uint32_t m, uint32_t start, bool ignoreCase = false) const;
  uint32_t Find(const char* text, uint32_t start = 0) const;

  // The one edit: replaces n characters at pos by the run of m characters.
  // pos must not exceed the length.
  RWCString& ReplaceRange(uint32_t pos, uint32_t n, const char* run, uint32_t m) {
    Replace(pos, n, run, m);
    return *this;
  }
  RWCString& Append(const char* run, uint32_t m) { return ReplaceRange(Length(), 0, run, m); }
  RWCString& Append(const char* text);
  RWCString& Append(const RWCString& s) { return Append(s.Data(), s.Length()); }
  RWCString& Append(char c) { return ReplaceRange(Length(), 0, &c, 1); }
  RWCString& Prepend(const char* run, uint32_t m) { return ReplaceRange(0, 0, run, m); }
  RWCString& Insert(uint32_t pos, const char* run, uint32_t m) {
    return ReplaceRange(pos, 0, run, m);
  }
  RWCString& Remove(uint32_t pos, uint32_t n) { return ReplaceRange(pos, n, nullptr, 0); }
  RWCString& Remove(uint32_t pos) { return Remove(pos, Length() - pos); }
  RWCString& operator+=(const char* text) { return Append(text); }
  RWCString& operator+=(const RWCString& s) { return Append(s); }
  RWCString& operator+=(char c) { return Append(c); }

  RWCStringPart SubString(uint32_t start, uint32_t extent) const { return {this, start, extent}; }
  // flags: 1 leading, 2 trailing, 3 both.
  RWCStringPart Strip(int flags, char c = ' ') const;
  void ToUpper();

  // Stored form: 32-bit length, then the characters.
  void WriteToStream(RWOutStream& stream) const;
  void ReadFromStream(RWInStream& stream);
  void WriteToFile(RWBinaryFile& file) const;
  void ReadFromFile(RWBinaryFile& file);
};

bool operator==(const RWCString& a, const char* b);
bool operator==(const RWCString& a, const RWCString& b);
inline bool operator!=(const RWCString& a, const char* b) { return !(a == b); }
inline bool operator!=(const RWCString& a, const RWCString& b) { return !(a == b); }
inline bool operator<(const RWCString& a, const RWCString& b) { return a.Compare(b) < 0; }
RWCString operator+(const RWCString& a, const char* b);
RWCString operator+(const char* a, const RWCString& b);
RWCString operator+(const RWCString& a, const RWCString& b);

// The class name under which a class registers with the factory.
using RWStringID = RWCString;
