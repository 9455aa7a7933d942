#include "rw/wstring.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win/codepage.h"
#include "rw/bfile.h"
#include "rw/checked.h"
#include "rw/kmctype.h"
#include "rw/lazylock.h"
#include "rw/rwerr.h"
#include "rw/vstream.h"

namespace {

// Units moved per call when the stored form is read or written: the
// streams carry 16-bit values, the string holds char16_t.
constexpr uint32_t kSlice = 256;

// Up to this many units a stored length on a source of unknown size is
// reserved at once; longer ones grow only as the data arrives.
constexpr uint32_t kDirectReadLimit = 4096;

inline uint32_t Clamp32(size_t n, uint32_t limit) {
  return n > limit ? limit : static_cast<uint32_t>(n);
}

#ifdef ZK_KERNEL_MODE
// The kernel-mode library takes the kernel's case functions.
char16_t MapUnit(char16_t c, bool upper) { return upper ? zkkernel::towupper(c) : zkkernel::towlower(c); }
#else
// Case mapping of single UTF-16 units through the C library's Unicode
// tables, without touching the process's own locale.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char16_t MapUnit(char16_t c, bool upper) {
  if (c < 0x80) {
    if (upper && c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    if (!upper && c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    return c;
  }
  if (c >= 0xD800 && c <= 0xDFFF) return c;  // half of a pair: no case of its own
  const locale_t locale = UnicodeLocale();
  if (!locale) return c;
  const wint_t m = upper ? towupper_l(c, locale) : towlower_l(c, locale);
  return m <= 0xFFFF ? static_cast<char16_t>(m) : c;
}

#endif

inline char16_t LowerUnit(char16_t c) { return MapUnit(c, false); }

}  // namespace

// ---- representation ------------------------------------------------------

size_t RWWString::TextLength(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// ---- construction --------------------------------------------------------

RWWString::RWWString(const char16_t* text) : Body(text, Clamp32(TextLength(text), kMaxLength)) {}

RWWString::RWWString(char16_t c) {
  Adopt(NewRepresentation(kInitialCapacity, 1));
  data_[0] = c;
}

RWWString::RWWString(const char* text) {
  const uint32_t len = Clamp32(text ? std::strlen(text) : 0, kMaxLength);
  if (len == 0) return;
  Adopt(NewRepresentation(len, len));
  for (uint32_t i = 0; i < len; ++i) data_[i] = static_cast<unsigned char>(text[i]);
}

RWWString::RWWString(const RWWStringPart& part) { AssignPart(part.string, part.start, part.extent); }

RWWString& RWWString::operator=(const char16_t* text) {
  AssignRun(text, Clamp32(TextLength(text), kMaxLength));
  return *this;
}

// ---- conversions ---------------------------------------------------------

RWWString RWWString::FromMultibyte(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  if (n == 0 || n > kMaxLength) return RWWString();
  // No code page yields more units than bytes, so n units always suffice.
  std::u16string buffer(n, u'\0');
#ifdef ZK_KERNEL_MODE
  const size_t made = zkkernel::mbstowcs(buffer.data(), text, n);
  const int64_t count = made == static_cast<size_t>(-1) ? -1 : static_cast<int64_t>(made);
#else
  const int64_t count = zkwin::MultiByteToUtf16(CP_ACP, text, n, buffer.data(), n);
#endif
  if (count <= 0) return RWWString();
  return RWWString(buffer.data(), static_cast<uint32_t>(count));
}

RWCString RWWString::ToMultibyte() const {
  // Like the C library's conversion, the text ends at its first 0 unit.
  const size_t n = TextLength(data_);
  std::string bytes;
#ifdef ZK_KERNEL_MODE
  const size_t size = n ? zkkernel::wcstombs(nullptr, data_, 0) : 0;
  if (size == static_cast<size_t>(-1)) return RWCString();
  bytes.resize(size);
  if (size && zkkernel::wcstombs(bytes.data(), data_, size) != size) return RWCString();
#else
  if (!zkwin::Utf16ToMultiByte(CP_ACP, std::u16string_view(data_, n), bytes)) return RWCString();
#endif
  return RWCString(bytes.c_str());
}

RWWString RWWString::FromUtf8(std::string_view text) {
  const std::u16string units = zkwin::Utf8ToUtf16(text);
  return RWWString(units.data(), Clamp32(units.size(), kMaxLength));
}

std::string RWWString::ToUtf8() const { return zkwin::Utf16ToUtf8(View()); }

bool RWWString::IsAscii() const {
  const uint32_t n = Length();
  for (uint32_t i = 0; i < n; ++i) {
    if (data_[i] > 127) return false;
  }
  return true;
}

RWCString RWWString::ToAscii() const {
  const uint32_t n = Length();
  RWCString result(' ', n);
  char* bytes = result.MutableData();
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(data_[i] & 0xFF);
  return result;
}

// ---- comparison and search ----------------------------------------------

int RWWString::Compare(const char16_t* text, bool ignoreCase) const {
  if (!text) text = u"";
  const uint32_t len = Length();
  uint32_t i = 0;
  for (; text[i] != 0; ++i) {
    if (i >= len) return -1;
    char16_t a = data_[i], b = text[i];
    if (ignoreCase) {
      a = LowerUnit(a);
      b = LowerUnit(b);
    }
    if (a != b) return a > b ? 1 : -1;
  }
  return len > i ? 1 : 0;
}

int RWWString::Compare(const RWWString& other, bool ignoreCase) const {
  const uint32_t a = Length(), b = other.Length();
  const uint32_t n = std::min(a, b);
  if (!ignoreCase) {
    // The bytes of little-endian storage in memory order: the low byte of a
    // unit decides before its high byte. The difference of the first unequal
    // bytes is the answer, as memcmp gives it.
    for (uint32_t i = 0; i < n; ++i) {
      const char16_t x = data_[i], y = other.data_[i];
      if (x == y) continue;
      const int lowX = x & 0xFF, lowY = y & 0xFF;
      if (lowX != lowY) return lowX - lowY;
      return (x >> 8) - (y >> 8);
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      const char16_t x = LowerUnit(data_[i]), y = LowerUnit(other.data_[i]);
      if (x != y) return x > y ? 1 : -1;
    }
  }
  if (a == b) return 0;
  return a > b ? 1 : -1;
}

uint32_t RWWString::IndexOfChar(char16_t c) const {
  // As wcschr: the search ends at the first 0 unit, which itself matches 0.
  for (uint32_t i = 0;; ++i) {
    if (data_[i] == c) return i;
    if (data_[i] == 0) return RW_NPOS;
  }
}

uint32_t RWWString::LastIndexOfChar(char16_t c) const {
  uint32_t found = RW_NPOS;
  for (uint32_t i = 0;; ++i) {
    if (data_[i] == c) found = i;
    if (data_[i] == 0) return found;
  }
}

uint32_t RWWString::IndexOfChars(const char16_t* set, uint32_t count) const {
  if (!set || count == 0) return RW_NPOS;
  const uint32_t n = Length();
  for (uint32_t i = 0; i < n; ++i) {
    if (std::find(set, set + count, data_[i]) != set + count) return i;
  }
  return RW_NPOS;
}

uint32_t RWWString::Index(const char16_t* run, uint32_t m, uint32_t start, bool ignoreCase) const {
  if (!ignoreCase) return FindRun(run, m, start, [](char16_t a, char16_t b) { return a == b; });
  return FindRun(run, m, start,
                 [](char16_t a, char16_t b) { return LowerUnit(a) == LowerUnit(b); });
}

uint32_t RWWString::Index(const char16_t* text) const {
  return Index(text, Clamp32(TextLength(text), kMaxLength), 0, false);
}

RWWStringPart RWWString::Strip(int flags, char16_t c) const {
  RWWStringPart part{this, 0, 0};
  StripRange(flags, c, part.start, part.extent);
  return part;
}

// ---- edits ---------------------------------------------------------------

RWWString& RWWString::AppendText(const char16_t* text) {
  return ReplaceRange(Length(), 0, text, Clamp32(TextLength(text), kMaxLength));
}

RWWString& RWWString::ReplaceText(uint32_t pos, uint32_t n, const char16_t* text) {
  pos = std::min(pos, Length());
  return ReplaceRange(pos, n, text, Clamp32(TextLength(text), kMaxLength));
}

void RWWString::Resize(uint32_t n) {
  const uint32_t length = Length();
  if (n < length) {
    ReplaceRange(n, length - n, nullptr, 0);
  } else {
    AppendFill(u' ', n - length);
  }
}

void RWWString::UppercaseInPlace() {
  if (IsEmpty()) return;
  if (IsShared()) Unshare();
  const uint32_t n = Length();
  for (uint32_t i = 0; i < n; ++i) data_[i] = MapUnit(data_[i], true);
}

// ---- stored form ---------------------------------------------------------

void RWWString::WriteToStream(RWOutStream& stream) const {
  const uint32_t n = Length();
  stream.WriteUInt(n);
  uint16_t slice[kSlice];
  for (uint32_t done = 0; done < n;) {
    const uint32_t k = std::min(n - done, kSlice);
    std::copy_n(data_ + done, k, slice);
    stream.WriteUShorts(slice, k);
    done += k;
  }
}

void RWWString::WriteToFile(RWBinaryFile& file) const {
  const uint32_t n = Length();
  if (!file.WriteUInt(n)) return;
  uint16_t slice[kSlice];
  for (uint32_t done = 0; done < n;) {
    const uint32_t k = std::min(n - done, kSlice);
    std::copy_n(data_ + done, k, slice);
    if (!file.WriteShorts(slice, k)) return;
    done += k;
  }
}

namespace {

// Reads up to count units slice by slice; read(slice, k) answers whether all
// k arrived. Stores the units of whole slices only, so nothing that the
// source did not deliver ends up in the string, and answers how many.
template <typename Read>
uint32_t ReadUnits(char16_t* dst, uint32_t count, Read read) {
  uint16_t slice[kSlice];
  uint32_t done = 0;
  while (done < count) {
    const uint32_t k = std::min(count - done, kSlice);
    if (!read(slice, k)) break;
    std::copy_n(slice, k, dst + done);
    done += k;
  }
  return done;
}

// The same into a buffer that grows only as units arrive, for a stored
// length that the source's size cannot vouch for.
template <typename Read>
std::u16string ReadUnitsGrowing(uint32_t count, Read read) {
  std::u16string units;
  uint16_t slice[kSlice];
  while (units.size() < count) {
    const uint32_t k = std::min(count - static_cast<uint32_t>(units.size()), kSlice);
    if (!read(slice, k)) break;
    units.append(slice, slice + k);
  }
  return units;
}

}  // namespace

void RWWString::ReadFromStream(RWInStream& stream) {
  uint32_t n = 0;
  stream.ReadUInt(n);
  if (!stream.IsGood()) return;
  const int64_t available = stream.BytesAvailable();
  // Every stored unit takes at least one byte of any stream form.
  if (n > kMaxLength || (available >= 0 && static_cast<int64_t>(n) > available)) {
    stream.AddState(RW_FAIL);
    return;
  }
  auto read = [&stream](uint16_t* slice, uint32_t k) {
    stream.ReadUShorts(slice, k);
    return stream.IsGood();
  };
  if (available < 0 && n > kDirectReadLimit) {
    const std::u16string units = ReadUnitsGrowing(n, read);
    const uint32_t got = static_cast<uint32_t>(units.size());
    ClearAndReserve(got);
    std::copy_n(units.data(), got, data_);
    SetLength(got);
    return;
  }
  ClearAndReserve(n);
  SetLength(ReadUnits(data_, n, read));
}

void RWWString::ReadFromFile(RWBinaryFile& file) {
  uint32_t n = 0;
  if (!file.ReadUInt(&n)) return;
  const int64_t left = rw::BytesLeft(file.FileSize(), file.Position());
  if (left >= 0) {
    const uint64_t remaining = static_cast<uint64_t>(left) / 2;
    const uint32_t have = static_cast<uint32_t>(
        std::min<uint64_t>({static_cast<uint64_t>(n), remaining, uint64_t{kMaxLength}}));
    ClearAndReserve(have);
    auto read = [&file](uint16_t* slice, uint32_t k) { return file.ReadShorts(slice, k); };
    SetLength(ReadUnits(data_, have, read));
    if (have < n) {
      // The file ends before the stored length: leave it at its end with the
      // end-of-file indicator set, so the caller sees the short read.
      file.MoveToEnd();
      char extra;
      file.ReadChar(&extra);
    }
    return;
  }
  // A file whose size cannot be told (a pipe): the string grows only as the
  // units arrive, so a forged length allocates nothing.
  std::u16string units;
  const uint32_t want = std::min(n, kMaxLength);
  unsigned char bytes[kSlice * 2];
  while (units.size() < want) {
    const size_t k = std::min<size_t>(want - units.size(), kSlice);
    const size_t got = file.ReadSome(bytes, k * 2);
    for (size_t i = 0; i + 1 < got; i += 2) {
      units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    if (got < k * 2) break;
  }
  const uint32_t got = static_cast<uint32_t>(units.size());
  ClearAndReserve(got);
  std::copy_n(units.data(), got, data_);
  SetLength(got);
}

// ---- free operators -------------------------------------------------------

bool operator==(const RWWString& a, const char16_t* b) {
  const size_t n = RWWString::TextLength(b);
  return n == a.Length() && std::equal(a.Data(), a.Data() + n, b ? b : u"");
}

bool operator==(const RWWString& a, const RWWString& b) {
  return a.Length() == b.Length() && std::equal(a.Data(), a.Data() + a.Length(), b.Data());
}

RWWString operator+(const RWWString& a, const char16_t* b) {
  return RWWString(a.Data(), a.Length(), b,
                   static_cast<uint32_t>(std::min<size_t>(RWWString::TextLength(b), UINT32_MAX)));
}

RWWString operator+(const char16_t* a, const RWWString& b) {
  return RWWString(a, static_cast<uint32_t>(std::min<size_t>(RWWString::TextLength(a), UINT32_MAX)),
                   b.Data(), b.Length());
}

RWWString operator+(const RWWString& a, const RWWString& b) {
  return RWWString(a.Data(), a.Length(), b.Data(), b.Length());
}
