#include "rw/wstring.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win/codepage.h"
#include "rw/bfile.h"
#include "rw/lazylock.h"
#include "rw/rwerr.h"
#include "rw/vstream.h"

namespace {

RWLazyLock g_wideStringLock;

// The shared empty wide representation: a zero header and the terminator.
// It is never written to, never counted and never freed.
alignas(8) unsigned char g_wideNil[16] = {};

// Units moved per call when the stored form is read or written: the
// streams carry 16-bit values, the string holds char16_t.
constexpr uint32_t kSlice = 256;

// Up to this many units a stored length on a source of unknown size is
// reserved at once; longer ones grow only as the data arrives.
constexpr uint32_t kDirectReadLimit = 4096;

inline uint32_t Clamp32(size_t n, uint32_t limit) {
  return n > limit ? limit : static_cast<uint32_t>(n);
}

// Case mapping of single UTF-16 units through the C library's Unicode
// tables, without touching the process's own locale.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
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

inline char16_t LowerUnit(char16_t c) { return MapUnit(c, false); }

}  // namespace

// ---- representation ------------------------------------------------------

char16_t* RWWString::NilData() {
  return reinterpret_cast<char16_t*>(g_wideNil + sizeof(Rep));
}

bool RWWString::IsNilRepresentation() const { return data_ == NilData(); }

bool RWWString::IsShared() const {
  if (IsNilRepresentation()) return true;
  const uint32_t c = static_cast<uint32_t>(ReadShareCount(Header()->count)) + 1u;
  return c > 1u;
}

char16_t* RWWString::NewRepresentation(uint32_t capacity, uint32_t length) {
  if (capacity == 0 && length == 0) return NilData();
  if (capacity > kMaxLength) capacity = kMaxLength;
  if (length > capacity) length = capacity;
  const size_t bytes = sizeof(Rep) + (static_cast<size_t>(capacity) + 1) * sizeof(char16_t);
  Rep* rep = static_cast<Rep*>(::operator new(bytes));
  rep->count = 0;
  rep->capacity = capacity;
  rep->length = length;
  rep->Units()[length] = 0;
  return rep->Units();
}

void RWWString::Release() {
  if (IsNilRepresentation()) return;
  Rep* rep = Header();
  // A sole holder needs no atomic change: no other holder exists that could
  // raise the count meanwhile.
  if (ReadShareCount(rep->count) == 0 || DecrementShareCount(rep->count, g_wideStringLock) == 0) {
    ::operator delete(rep);
  }
}

void RWWString::Adopt(char16_t* fresh) {
  Release();
  data_ = fresh;
}

uint32_t RWWString::RoundCapacity(uint32_t n) {
  if (n <= kInitialCapacity) return kInitialCapacity;
  const uint64_t steps = (static_cast<uint64_t>(n) - kInitialCapacity + kCapacityIncrement - 1) /
                         kCapacityIncrement;
  const uint64_t cap = kInitialCapacity + steps * kCapacityIncrement;
  return cap > kMaxLength ? kMaxLength : static_cast<uint32_t>(cap);
}

size_t RWWString::TextLength(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// ---- construction --------------------------------------------------------

RWWString::RWWString() : data_(NilData()) {}

RWWString::RWWString(const char16_t* text) : data_(NilData()) {
  const uint32_t len = Clamp32(TextLength(text), kMaxLength);
  if (len == 0) return;
  data_ = NewRepresentation(len, len);
  std::copy_n(text, len, data_);
}

RWWString::RWWString(const char16_t* run, uint32_t length) : data_(NilData()) {
  if (!run || length == 0) return;
  length = std::min(length, kMaxLength);
  data_ = NewRepresentation(length, length);
  std::copy_n(run, length, data_);
}

RWWString::RWWString(char16_t c) : data_(NewRepresentation(kInitialCapacity, 1)) { data_[0] = c; }

RWWString::RWWString(const char* text) : data_(NilData()) {
  const uint32_t len = Clamp32(text ? std::strlen(text) : 0, kMaxLength);
  if (len == 0) return;
  data_ = NewRepresentation(len, len);
  for (uint32_t i = 0; i < len; ++i) data_[i] = static_cast<unsigned char>(text[i]);
}

RWWString::RWWString(const RWWStringPart& part) : data_(NilData()) {
  if (!part.string || part.start == RW_NPOS) return;
  const uint32_t len = part.string->Length();
  const uint32_t start = std::min(part.start, len);
  const uint32_t extent = std::min(part.extent, len - start);
  data_ = NewRepresentation(RoundCapacity(extent), extent);
  std::copy_n(part.string->Data() + start, extent, data_);
}

RWWString::RWWString(const char16_t* run1, uint32_t n1, const char16_t* run2, uint32_t n2)
    : data_(NilData()) {
  if (!run1) n1 = 0;
  if (!run2) n2 = 0;
  uint64_t total = static_cast<uint64_t>(n1) + n2;
  if (total > kMaxLength) {
    total = kMaxLength;
    n1 = std::min(n1, kMaxLength);
    n2 = static_cast<uint32_t>(total - n1);
  }
  const uint32_t len = static_cast<uint32_t>(total);
  data_ = NewRepresentation(RoundCapacity(len), len);
  std::copy_n(run1, n1, data_);
  std::copy_n(run2, n2, data_ + n1);
}

RWWString::RWWString(const RWWString& other) : data_(other.data_) {
  if (!IsNilRepresentation()) IncrementShareCount(Header()->count, g_wideStringLock);
}

RWWString::RWWString(RWWString&& other) noexcept : data_(other.data_) { other.data_ = NilData(); }

RWWString::~RWWString() { Release(); }

RWWString& RWWString::operator=(const RWWString& other) {
  if (data_ == other.data_) return *this;
  if (!other.IsNilRepresentation()) IncrementShareCount(other.Header()->count, g_wideStringLock);
  Release();
  data_ = other.data_;
  return *this;
}

RWWString& RWWString::operator=(RWWString&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    other.data_ = NilData();
  }
  return *this;
}

RWWString& RWWString::operator=(const char16_t* text) {
  const uint32_t n = Clamp32(TextLength(text), kMaxLength);
  if (n == 0) {
    if (!IsShared()) {
      Header()->length = 0;
      data_[0] = 0;
    } else {
      Adopt(NilData());
    }
    return *this;
  }
  return ReplaceRange(0, Length(), text, n);
}

// ---- conversions ---------------------------------------------------------

RWWString RWWString::FromMultibyte(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  if (n == 0 || n > kMaxLength) return RWWString();
  // No code page yields more units than bytes, so n units always suffice.
  std::u16string buffer(n, u'\0');
  const int64_t count = zkwin::MultiByteToUtf16(CP_ACP, text, n, buffer.data(), n);
  if (count <= 0) return RWWString();
  return RWWString(buffer.data(), static_cast<uint32_t>(count));
}

RWCString RWWString::ToMultibyte() const {
  // Like the C library's conversion, the text ends at its first 0 unit.
  const size_t n = TextLength(data_);
  std::string bytes;
  if (!zkwin::Utf16ToMultiByte(CP_ACP, std::u16string_view(data_, n), bytes)) return RWCString();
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
  const uint32_t length = Length();
  if (!run) m = 0;
  if (static_cast<uint64_t>(length) < static_cast<uint64_t>(start) + m) return RW_NPOS;
  if (m == 0) return start;
  const uint32_t last = length - start - m;
  for (uint32_t i = 0; i <= last; ++i) {
    const char16_t* p = data_ + start + i;
    uint32_t k = 0;
    if (ignoreCase) {
      while (k < m && LowerUnit(p[k]) == LowerUnit(run[k])) ++k;
    } else {
      while (k < m && p[k] == run[k]) ++k;
    }
    if (k == m) return start + i;
  }
  return RW_NPOS;
}

uint32_t RWWString::Index(const char16_t* text) const {
  return Index(text, Clamp32(TextLength(text), kMaxLength), 0, false);
}

RWWStringPart RWWString::Strip(int flags, char16_t c) const {
  uint32_t j = 0, k = Length();
  if (flags & 1) {
    while (j < k && data_[j] == c) ++j;
  }
  if (flags & 2) {
    while (k > j && data_[k - 1] == c) --k;
  }
  if (j == k) return {this, RW_NPOS, 0};
  return {this, j, k - j};
}

// ---- edits ---------------------------------------------------------------

RWWString& RWWString::ReplaceRange(uint32_t pos, uint32_t n, const char16_t* run, uint32_t m) {
  const uint32_t length = Length();
  if (pos > length) pos = length;  // callers' duty; clamped so nothing goes out of bounds
  n = std::min(n, length - pos);
  if (!run) m = 0;
  const uint64_t wanted = static_cast<uint64_t>(length) - n + m;
  if (wanted > kMaxLength) return *this;  // refused: would not fit a representation
  const uint32_t newLength = static_cast<uint32_t>(wanted);
  const uint32_t tail = length - pos - n;
  const uint32_t capacity = Capacity();
  const uintptr_t first = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t at = reinterpret_cast<uintptr_t>(run);
  const bool runInside = m && at >= first && at < first + static_cast<uintptr_t>(length) * 2;
  const bool inPlace = !IsShared() && capacity >= newLength &&
                       (newLength >= length || capacity - newLength <= kMaxSlack) && !runInside;
  if (inPlace) {
    if (tail) std::memmove(data_ + pos + m, data_ + pos + n, tail * sizeof(char16_t));
    std::copy_n(run, m, data_ + pos);
    Header()->length = newLength;
    data_[newLength] = 0;
    return *this;
  }
  char16_t* fresh = NewRepresentation(RoundCapacity(newLength), newLength);
  if (newLength) {
    std::copy_n(data_, pos, fresh);
    std::copy_n(run, m, fresh + pos);
    std::copy_n(data_ + pos + n, tail, fresh + pos + m);
  }
  Adopt(fresh);
  return *this;
}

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

void RWWString::AppendFill(char16_t c, uint32_t count) {
  if (count == 0) return;
  const uint32_t length = Length();
  const uint64_t wanted = static_cast<uint64_t>(length) + count;
  if (wanted > kMaxLength) return;  // refused: would not fit a representation
  const uint32_t newLength = static_cast<uint32_t>(wanted);
  if (IsShared() || Capacity() < newLength) ChangeCapacity(newLength);
  std::fill_n(data_ + length, count, c);
  Header()->length = newLength;
  data_[newLength] = 0;
}

void RWWString::ChangeCapacity(uint32_t n) {
  if (n > kMaxLength) return;  // refused
  const uint32_t keep = std::min(n, Length());
  char16_t* fresh = NewRepresentation(n, keep);
  std::copy_n(data_, keep, fresh);
  Adopt(fresh);
}

void RWWString::UppercaseInPlace() {
  if (IsEmpty()) return;
  if (IsShared()) Unshare();
  const uint32_t n = Length();
  for (uint32_t i = 0; i < n; ++i) data_[i] = MapUnit(data_[i], true);
}

bool RWWString::CheckIndex(uint32_t index) const {
  if (index < Length()) return true;
  RWRaiseBadIndex(index, Length());
  return false;
}

char16_t& RWWString::CharAt(uint32_t index) {
  if (!CheckIndex(index)) {
    thread_local char16_t scratch;
    scratch = 0;
    return scratch;
  }
  if (IsShared()) Unshare();
  return data_[index];
}

void RWWString::Unshare() {
  if (!IsShared() || IsNilRepresentation()) return;
  const uint32_t len = Length();
  char16_t* fresh = NewRepresentation(len, len);
  std::copy_n(data_, len, fresh);
  Adopt(fresh);
}

void RWWString::ClearAndReserve(uint32_t n) {
  n = std::min(n, kMaxLength);
  if (!IsShared() && Capacity() >= n) {
    Header()->length = 0;
    data_[0] = 0;
    return;
  }
  Adopt(NewRepresentation(n, 0));
}

void RWWString::SetLength(uint32_t n) {
  if (IsNilRepresentation()) return;
  if (n > Capacity()) n = Capacity();
  Header()->length = n;
  data_[n] = 0;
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
  const long long size = file.FileSize();
  const long pos = file.Position();
  if (size >= 0 && pos >= 0) {
    const uint64_t remaining = static_cast<uint64_t>(std::max<long long>(0, size - pos)) / 2;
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
    const size_t got = std::fread(bytes, 1, k * 2, file.Handle());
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
