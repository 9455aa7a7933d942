#include "rw/cstring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "rw/bfile.h"
#include "rw/lazylock.h"
#include "rw/rwerr.h"
#include "rw/vstream.h"

namespace {

RWLazyLock g_stringLock;

// The shared empty representation: a zero header and the terminator. It is
// never written to, never counted and never freed.
alignas(8) unsigned char g_nil[16] = {};

// Stored lengths above this, on a stream that cannot tell how much data is
// left, are taken as malformed rather than allocated: the stored strings are
// names, keys and setting texts, far below it.
constexpr uint32_t kUnboundedReadLimit = 1024u * 1024u;

// Bytes moved per call when a stored string is read from a file.
constexpr uint32_t kFileSlice = 4096;


inline int LowerByte(unsigned char c) { return std::tolower(c); }

inline uint32_t Rotl5(uint32_t h) { return (h << 5) | (h >> 27); }

}  // namespace

char* RWCString::NilData() { return reinterpret_cast<char*>(g_nil + sizeof(Rep)); }

bool RWCString::IsNilRepresentation() const { return data_ == NilData(); }

bool RWCString::IsShared() const {
  if (IsNilRepresentation()) return true;
  const uint32_t c = static_cast<uint32_t>(ReadShareCount(Header()->count)) + 1u;
  return c > 1u;
}

char* RWCString::NewRepresentation(uint32_t capacity, uint32_t length) {
  if (capacity == 0 && length == 0) return NilData();
  if (capacity > kMaxLength) capacity = kMaxLength;
  if (length > capacity) length = capacity;
  void* block = ::operator new(static_cast<size_t>(capacity) + sizeof(Rep) + 1);
  Rep* rep = static_cast<Rep*>(block);
  rep->count = 0;
  rep->capacity = capacity;
  rep->length = length;
  rep->Chars()[length] = '\0';
  return rep->Chars();
}

void RWCString::Release() {
  if (IsNilRepresentation()) return;
  Rep* rep = Header();
  // A sole holder needs no atomic change: no other holder exists that could
  // raise the count meanwhile.
  if (ReadShareCount(rep->count) == 0 || DecrementShareCount(rep->count, g_stringLock) == 0) {
    ::operator delete(rep);
  }
}

uint32_t RWCString::RoundCapacity(uint32_t n) {
  if (n <= kInitialCapacity) return kInitialCapacity;
  const uint64_t steps = (static_cast<uint64_t>(n) - kInitialCapacity + kCapacityIncrement - 1) /
                         kCapacityIncrement;
  const uint64_t cap = kInitialCapacity + steps * kCapacityIncrement;
  return cap > kMaxLength ? kMaxLength : static_cast<uint32_t>(cap);
}

RWCString::RWCString() : data_(NilData()) {}

RWCString::RWCString(const char* text) : data_(NilData()) {
  const size_t n = text ? std::strlen(text) : 0;
  if (n == 0) return;
  const uint32_t len = static_cast<uint32_t>(std::min<size_t>(n, kMaxLength));
  data_ = NewRepresentation(len, len);
  std::memcpy(data_, text, len);
}

RWCString::RWCString(const char* run, uint32_t length) : data_(NilData()) {
  if (!run || length == 0) return;
  length = std::min(length, kMaxLength);
  data_ = NewRepresentation(length, length);
  std::memcpy(data_, run, length);
}

RWCString::RWCString(char c) : data_(NewRepresentation(kInitialCapacity, 1)) { data_[0] = c; }

RWCString::RWCString(char c, uint32_t count) : data_(NilData()) {
  if (count == 0) return;
  count = std::min(count, kMaxLength);
  data_ = NewRepresentation(count, count);
  std::memset(data_, static_cast<unsigned char>(c), count);
}

RWCString::RWCString(const RWCStringPart& part) : data_(NilData()) {
  if (!part.string || part.start == RW_NPOS) return;
  const uint32_t len = part.string->Length();
  uint32_t start = std::min(part.start, len);
  uint32_t extent = std::min(part.extent, len - start);
  data_ = NewRepresentation(RoundCapacity(extent), extent);
  if (extent) std::memcpy(data_, part.string->Data() + start, extent);
}

RWCString::RWCString(const char* run1, uint32_t n1, const char* run2, uint32_t n2)
    : data_(NilData()) {
  if (!run1) n1 = 0;
  if (!run2) n2 = 0;
  uint64_t total = static_cast<uint64_t>(n1) + n2;
  if (total > kMaxLength) {
    total = kMaxLength;
    if (n1 > kMaxLength) n1 = kMaxLength;
    n2 = static_cast<uint32_t>(total - n1);
  }
  const uint32_t len = static_cast<uint32_t>(total);
  data_ = NewRepresentation(RoundCapacity(len), len);
  if (n1) std::memcpy(data_, run1, n1);
  if (n2) std::memcpy(data_ + n1, run2, n2);
}

RWCString::RWCString(const RWCString& other) : data_(other.data_) {
  if (!IsNilRepresentation()) IncrementShareCount(Header()->count, g_stringLock);
}

RWCString::RWCString(RWCString&& other) noexcept : data_(other.data_) {
  other.data_ = NilData();
}

RWCString::~RWCString() { Release(); }

RWCString& RWCString::operator=(const RWCString& other) {
  if (data_ == other.data_) return *this;
  if (!other.IsNilRepresentation()) IncrementShareCount(other.Header()->count, g_stringLock);
  Release();
  data_ = other.data_;
  return *this;
}

RWCString& RWCString::operator=(RWCString&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    other.data_ = NilData();
  }
  return *this;
}

RWCString& RWCString::operator=(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  if (n == 0) {
    if (!IsShared()) {
      Header()->length = 0;
      data_[0] = '\0';
    } else {
      Release();
      data_ = NilData();
    }
    return *this;
  }
  return ReplaceRange(0, Length(), text, static_cast<uint32_t>(std::min<size_t>(n, kMaxLength)));
}

RWCString& RWCString::Append(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  return ReplaceRange(Length(), 0, text, static_cast<uint32_t>(std::min<size_t>(n, kMaxLength)));
}

RWCString& RWCString::ReplaceRange(uint32_t pos, uint32_t n, const char* run, uint32_t m) {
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
  const bool runInside = m && at >= first && at < first + length;
  const bool inPlace = !IsShared() && capacity >= newLength &&
                       (newLength >= length || capacity - newLength <= kMaxSlack) && !runInside;
  if (inPlace) {
    if (tail) std::memmove(data_ + pos + m, data_ + pos + n, tail);
    if (m) std::memcpy(data_ + pos, run, m);
    Header()->length = newLength;
    data_[newLength] = '\0';
    return *this;
  }
  char* fresh = NewRepresentation(RoundCapacity(newLength), newLength);
  if (newLength) {
    if (pos) std::memcpy(fresh, data_, pos);
    if (m) std::memcpy(fresh + pos, run, m);
    if (tail) std::memcpy(fresh + pos + m, data_ + pos + n, tail);
  }
  Release();
  data_ = fresh;
  return *this;
}

int RWCString::Compare(const char* text, bool ignoreCase) const {
  if (!text) text = "";
  const uint32_t len = Length();
  uint32_t i = 0;
  for (; text[i] != '\0'; ++i) {
    if (i >= len) return -1;
    signed char a, b;
    if (ignoreCase) {
      a = static_cast<signed char>(LowerByte(static_cast<unsigned char>(data_[i])));
      b = static_cast<signed char>(LowerByte(static_cast<unsigned char>(text[i])));
    } else {
      a = static_cast<signed char>(data_[i]);
      b = static_cast<signed char>(text[i]);
    }
    if (a != b) return a > b ? 1 : -1;
  }
  return len > i ? 1 : 0;
}

int RWCString::Compare(const RWCString& other, bool ignoreCase) const {
  const uint32_t a = Length(), b = other.Length();
  const uint32_t n = std::min(a, b);
  if (!ignoreCase) {
    if (n) {
      const int r = std::memcmp(data_, other.data_, n);
      if (r != 0) return r;
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      const signed char x = static_cast<signed char>(LowerByte(static_cast<unsigned char>(data_[i])));
      const signed char y =
          static_cast<signed char>(LowerByte(static_cast<unsigned char>(other.data_[i])));
      if (x != y) return x > y ? 1 : -1;
    }
  }
  if (a == b) return 0;
  return a > b ? 1 : -1;
}

uint32_t RWCString::HashCode(bool ignoreCase) const {
  const uint32_t len = Length();
  uint32_t h = len;
  auto byteAt = [&](uint32_t i) -> unsigned char {
    const unsigned char c = static_cast<unsigned char>(data_[i]);
    return ignoreCase ? static_cast<unsigned char>(std::toupper(c)) : c;
  };
  uint32_t i = 0;
  for (; i + 4 <= len; i += 4) {
    const uint32_t group = static_cast<uint32_t>(byteAt(i)) |
                           (static_cast<uint32_t>(byteAt(i + 1)) << 8) |
                           (static_cast<uint32_t>(byteAt(i + 2)) << 16) |
                           (static_cast<uint32_t>(byteAt(i + 3)) << 24);
    h = group ^ Rotl5(h);
  }
  if (i < len) {
    uint32_t t = 0;
    for (; i < len; ++i) {
      t = (t << 8) | static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byteAt(i))));
    }
    h = t ^ Rotl5(h);
  }
  return h;
}

uint32_t RWCString::IndexOfChar(char c) const {
  const char* p = std::strchr(data_, c);
  return p ? static_cast<uint32_t>(p - data_) : RW_NPOS;
}

uint32_t RWCString::LastIndexOfChar(char c) const {
  const char* p = std::strrchr(data_, c);
  return p ? static_cast<uint32_t>(p - data_) : RW_NPOS;
}

uint32_t RWCString::Find(const char* run, uint32_t m, uint32_t start, bool ignoreCase) const {
  const uint32_t length = Length();
  if (!run) m = 0;
  if (static_cast<uint64_t>(length) < static_cast<uint64_t>(start) + m) return RW_NPOS;
  if (m == 0) return start;
  const uint32_t last = length - start - m;
  if (!ignoreCase) {
    for (uint32_t i = 0; i <= last; ++i) {
      const char* p = data_ + start + i;
      if (*p == run[0] && std::memcmp(p + 1, run + 1, m - 1) == 0) return start + i;
    }
    return RW_NPOS;
  }
  for (uint32_t i = 0; i <= last; ++i) {
    const char* p = data_ + start + i;
    uint32_t k = 0;
    while (k < m && LowerByte(static_cast<unsigned char>(p[k])) ==
                        LowerByte(static_cast<unsigned char>(run[k]))) {
      ++k;
    }
    if (k == m) return start + i;
  }
  return RW_NPOS;
}

uint32_t RWCString::Find(const char* text, uint32_t start) const {
  const size_t n = text ? std::strlen(text) : 0;
  return Find(text, static_cast<uint32_t>(std::min<size_t>(n, kMaxLength)), start, false);
}

RWCStringPart RWCString::Strip(int flags, char c) const {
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

void RWCString::ToUpper() {
  if (IsEmpty()) return;
  if (IsShared()) Unshare();
  const uint32_t n = Length();
  for (uint32_t i = 0; i < n; ++i) {
    data_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(data_[i])));
  }
}

bool RWCString::CheckIndex(uint32_t index) const {
  if (index < Length()) return true;
  RWRaiseBadIndex(index, Length());
  return false;
}

char& RWCString::CharAt(uint32_t index) {
  if (!CheckIndex(index)) {
    thread_local char scratch;
    scratch = '\0';
    return scratch;
  }
  if (IsShared()) Unshare();
  return data_[index];
}

void RWCString::Unshare() {
  if (!IsShared() || IsNilRepresentation()) return;
  const uint32_t len = Length();
  char* fresh = NewRepresentation(len, len);
  std::memcpy(fresh, data_, len);
  Release();
  data_ = fresh;
}

void RWCString::ClearAndReserve(uint32_t n) {
  n = std::min(n, kMaxLength);
  if (!IsShared() && Capacity() >= n) {
    Header()->length = 0;
    data_[0] = '\0';
    return;
  }
  Release();
  data_ = n ? NewRepresentation(n, 0) : NilData();
}

void RWCString::SetLength(uint32_t n) {
  if (IsNilRepresentation()) return;
  if (n > Capacity()) n = Capacity();
  Header()->length = n;
  data_[n] = '\0';
}

void RWCString::WriteToStream(RWOutStream& stream) const {
  stream.WriteUInt(Length());
  stream.WriteString(data_, Length());
}

void RWCString::ReadFromStream(RWInStream& stream) {
  uint32_t n = 0;
  stream.ReadUInt(n);
  if (!stream.IsGood()) return;
  const int64_t available = stream.BytesAvailable();
  if ((available >= 0 && static_cast<int64_t>(n) > available) ||
      (available < 0 && n > kUnboundedReadLimit) || n > kMaxLength) {
    // A length the data cannot hold: fail without allocating it.
    stream.AddState(RW_FAIL);
    return;
  }
  ClearAndReserve(n);
  if (n == 0) {
    // The string form still carries its (empty) text.
    char buffer[1];
    stream.ReadString(buffer, 1);
    return;
  }
  std::memset(data_, 0, n);  // a short read must not expose stale bytes
  // The text carries a length of its own; the reader puts its terminator at
  // index n only when it stored all n characters.
  data_[n] = 1;
  stream.ReadString(data_, n + 1);
  const bool whole = stream.IsGood() && data_[n] == '\0';
  if (whole) {
    SetLength(n);
    return;
  }
  // A text shorter than the stored length is as malformed as a short read.
  // Keep what arrived, in a block of its size: a forged length must not
  // leave its reservation behind.
  stream.AddState(RW_FAIL);
  const uint32_t got = static_cast<uint32_t>(::strnlen(data_, n));
  if (Capacity() - got > kMaxSlack) {
    char* fresh = NewRepresentation(got, got);
    if (got) std::memcpy(fresh, data_, got);
    Release();
    data_ = fresh;
  }
  SetLength(got);
}

void RWCString::WriteToFile(RWBinaryFile& file) const {
  if (!file.WriteUInt(Length())) return;
  file.WriteChars(data_, Length());
}

void RWCString::ReadFromFile(RWBinaryFile& file) {
  uint32_t n = 0;
  if (!file.ReadUInt(&n)) return;
  const long long size = file.FileSize();
  const long pos = file.Position();
  if (size >= 0 && pos >= 0) {
    const uint64_t remaining = static_cast<uint64_t>(std::max<long long>(0, size - pos));
    const uint32_t have = static_cast<uint32_t>(
        std::min<uint64_t>({static_cast<uint64_t>(n), remaining, uint64_t{kMaxLength}}));
    ClearAndReserve(have);
    // What the file did not deliver never becomes part of the string.
    SetLength(have && !file.ReadChars(data_, have) ? 0 : have);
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
  // characters arrive, so a forged length allocates nothing.
  std::string bytes;
  const uint32_t want = std::min(n, kMaxLength);
  char slice[kFileSlice];
  while (bytes.size() < want) {
    const size_t k = std::min<size_t>(want - bytes.size(), kFileSlice);
    const size_t got = std::fread(slice, 1, k, file.Handle());
    bytes.append(slice, got);
    if (got < k) break;
  }
  const uint32_t got = static_cast<uint32_t>(bytes.size());
  ClearAndReserve(got);
  if (got) std::memcpy(data_, bytes.data(), got);
  SetLength(got);
}

bool operator==(const RWCString& a, const char* b) {
  if (!b) b = "";
  const size_t n = std::strlen(b);
  return n == a.Length() && std::memcmp(a.Data(), b, n) == 0;
}

bool operator==(const RWCString& a, const RWCString& b) {
  return a.Length() == b.Length() && std::memcmp(a.Data(), b.Data(), a.Length()) == 0;
}

RWCString operator+(const RWCString& a, const char* b) {
  const size_t n = b ? std::strlen(b) : 0;
  return RWCString(a.Data(), a.Length(), b, static_cast<uint32_t>(n));
}

RWCString operator+(const char* a, const RWCString& b) {
  const size_t n = a ? std::strlen(a) : 0;
  return RWCString(a, static_cast<uint32_t>(n), b.Data(), b.Length());
}

RWCString operator+(const RWCString& a, const RWCString& b) {
  return RWCString(a.Data(), a.Length(), b.Data(), b.Length());
}
