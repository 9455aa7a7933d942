// RWCString: the reference-counted, copy-on-write narrow string used for
// names, keys, paths and texts. One pointer wide; the pointer addresses the
// characters of a representation laid out as
//   int32 count (holders - 1) | uint32 capacity | uint32 length | chars[capacity + 1]
// The characters may hold 0 bytes; the length delimits the text and the byte
// at index length is always 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rw/defs.h"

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

class RWCString {
 public:
  static constexpr uint32_t kInitialCapacity = 15;
  static constexpr uint32_t kCapacityIncrement = 16;
  static constexpr uint32_t kMaxSlack = 15;
  // Longest string a representation may hold; larger requests are refused
  // (never wrapped) by the growing operations.
  static constexpr uint32_t kMaxLength = 0x7FFFFFF0u;

  RWCString();
  RWCString(const char* text);  // NOLINT: implicit like a literal
  RWCString(const char* run, uint32_t length);
  explicit RWCString(char c);
  RWCString(char c, uint32_t count);
  RWCString(const RWCStringPart& part);  // NOLINT
  RWCString(const char* run1, uint32_t n1, const char* run2, uint32_t n2);
  RWCString(const RWCString& other);
  RWCString(RWCString&& other) noexcept;
  ~RWCString();

  RWCString& operator=(const RWCString& other);
  RWCString& operator=(RWCString&& other) noexcept;
  RWCString& operator=(const char* text);

  uint32_t Length() const { return Header()->length; }
  uint32_t Capacity() const { return Header()->capacity; }
  bool IsEmpty() const { return Length() == 0; }
  const char* Data() const { return data_; }
  std::string_view View() const { return {data_, Length()}; }
  std::string Std() const { return std::string(data_, Length()); }
  char operator[](uint32_t i) const { return data_[i]; }  // unchecked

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
  RWCString& ReplaceRange(uint32_t pos, uint32_t n, const char* run, uint32_t m);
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

  // Writable reference to a character; the index is checked. When the
  // error handler returns for a bad index, a harmless scratch byte is returned.
  char& CharAt(uint32_t index);
  // True when index < length; otherwise reports the bad index.
  bool CheckIndex(uint32_t index) const;
  void Unshare();
  // Empty with room for n characters (n is clamped to kMaxLength).
  void ClearAndReserve(uint32_t n);
  // Sets the length of a private representation (n <= capacity) and terminates it.
  void SetLength(uint32_t n);
  // Writable characters of a private representation (after Unshare or ClearAndReserve).
  char* MutableData() { return data_; }

  static uint32_t RoundCapacity(uint32_t n);

  // Stored form: 32-bit length, then the characters.
  void WriteToStream(RWOutStream& stream) const;
  void ReadFromStream(RWInStream& stream);
  void WriteToFile(RWBinaryFile& file) const;
  void ReadFromFile(RWBinaryFile& file);

  // For tests: the raw count field (holders - 1) and whether the nil
  // representation is held.
  int32_t ShareCountForTest() const { return Header()->count; }
  bool IsNilRepresentation() const;

 private:
  struct Rep {
    int32_t count;
    uint32_t capacity;
    uint32_t length;
    char* Chars() { return reinterpret_cast<char*>(this + 1); }
  };
  static_assert(sizeof(Rep) == 12, "representation header is 12 bytes");

  Rep* Header() const { return reinterpret_cast<Rep*>(data_) - 1; }
  bool IsShared() const;
  static char* NewRepresentation(uint32_t capacity, uint32_t length);
  static char* NilData();
  void Release();

  char* data_;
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
