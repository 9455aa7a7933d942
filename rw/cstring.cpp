#include "rw/cstring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "rw/bfile.h"
#include "rw/checked.h"
#include "rw/kmctype.h"
#include "rw/lazylock.h"
#include "rw/rwerr.h"
#include "rw/vstream.h"

namespace {

// Stored lengths above this, on a stream that cannot tell how much data is
// left, are taken as malformed rather than allocated: the stored strings are
// names, keys and setting texts, far below it.
constexpr uint32_t kUnboundedReadLimit = 1024u * 1024u;

// Bytes moved per call when a stored string is read from a file.
constexpr uint32_t kFileSlice = 4096;


// The kernel-mode library takes the kernel's case functions.
#ifdef ZK_KERNEL_MODE
inline int LowerByte(unsigned char c) { return zkkernel::tolower(c); }
inline int UpperByte(unsigned char c) { return zkkernel::toupper(c); }
#else
inline int LowerByte(unsigned char c) { return std::tolower(c); }
inline int UpperByte(unsigned char c) { return std::toupper(c); }
#endif

inline uint32_t Rotl5(uint32_t h) { return (h << 5) | (h >> 27); }

}  // namespace

RWCString::RWCString(const char* text)
    : Body(text, static_cast<uint32_t>(std::min<size_t>(text ? std::strlen(text) : 0, kMaxLength))) {
}

RWCString::RWCString(char c) {
  Adopt(NewRepresentation(kInitialCapacity, 1));
  data_[0] = c;
}

RWCString::RWCString(const RWCStringPart& part) { AssignPart(part.string, part.start, part.extent); }

RWCString& RWCString::operator=(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  AssignRun(text, static_cast<uint32_t>(std::min<size_t>(n, kMaxLength)));
  return *this;
}

RWCString& RWCString::Append(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  return ReplaceRange(Length(), 0, text, static_cast<uint32_t>(std::min<size_t>(n, kMaxLength)));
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
    return ignoreCase ? static_cast<unsigned char>(UpperByte(c)) : c;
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
  if (!ignoreCase) return FindRun(run, m, start, [](char a, char b) { return a == b; });
  return FindRun(run, m, start, [](char a, char b) {
    return LowerByte(static_cast<unsigned char>(a)) == LowerByte(static_cast<unsigned char>(b));
  });
}

uint32_t RWCString::Find(const char* text, uint32_t start) const {
  const size_t n = text ? std::strlen(text) : 0;
  return Find(text, static_cast<uint32_t>(std::min<size_t>(n, kMaxLength)), start, false);
}

RWCStringPart RWCString::Strip(int flags, char c) const {
  RWCStringPart part{this, 0, 0};
  StripRange(flags, c, part.start, part.extent);
  return part;
}

void RWCString::ToUpper() {
  if (IsEmpty()) return;
  if (IsShared()) Unshare();
  const uint32_t n = Length();
  for (uint32_t i = 0; i < n; ++i) {
    data_[i] = static_cast<char>(UpperByte(static_cast<unsigned char>(data_[i])));
  }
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
    Adopt(fresh);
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
  const int64_t left = rw::BytesLeft(file.FileSize(), file.Position());
  if (left >= 0) {
    const uint64_t remaining = static_cast<uint64_t>(left);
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
    const size_t got = file.ReadSome(slice, k);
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
