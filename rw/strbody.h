// The representation shared by the narrow and the wide string: a pointer to
// the characters of a reference-counted, copy-on-write block laid out as
//   int32 count (holders - 1) | uint32 capacity | uint32 length | chars[capacity + 1]
// The character at index length is always 0; the length, not the
// terminator, delimits the text. Each character type has its own nil
// representation (never written, counted or freed) and its own lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "rw/defs.h"
#include "rw/lazylock.h"
#include "rw/rwerr.h"

template <class Char, uint32_t MaxLength>
class RWStringBody {
 public:
  static constexpr uint32_t kInitialCapacity = 15;
  static constexpr uint32_t kCapacityIncrement = 16;
  static constexpr uint32_t kMaxSlack = 15;
  // Longest text a representation may hold; larger requests are refused
  // (never wrapped) by the growing operations.
  static constexpr uint32_t kMaxLength = MaxLength;

  uint32_t Length() const { return Header()->length; }
  uint32_t Capacity() const { return Header()->capacity; }
  bool IsEmpty() const { return Length() == 0; }
  const Char* Data() const { return data_; }
  Char operator[](uint32_t i) const { return data_[i]; }  // unchecked
  // Writable characters of a private representation (after Unshare or ClearAndReserve).
  Char* MutableData() { return data_; }

  // 15 up to 15, then in steps of 16 (15, 31, 47, ...), at most kMaxLength.
  static uint32_t RoundCapacity(uint32_t n) {
    if (n <= kInitialCapacity) return kInitialCapacity;
    const uint64_t steps =
        (static_cast<uint64_t>(n) - kInitialCapacity + kCapacityIncrement - 1) / kCapacityIncrement;
    const uint64_t cap = kInitialCapacity + steps * kCapacityIncrement;
    return cap > kMaxLength ? kMaxLength : static_cast<uint32_t>(cap);
  }

  // True when index < length; otherwise reports the bad index.
  bool CheckIndex(uint32_t index) const {
    if (index < Length()) return true;
    RWRaiseBadIndex(index, Length());
    return false;
  }

  // Writable reference to a character; the index is checked. When the error
  // handler returns for a bad index, a harmless scratch character is returned.
  Char& CharAt(uint32_t index) {
    if (!CheckIndex(index)) {
      thread_local Char scratch;
      scratch = 0;
      return scratch;
    }
    if (IsShared()) Unshare();
    return data_[index];
  }

  // Replaces a shared representation by a private copy with capacity = length.
  void Unshare() {
    if (!IsShared() || IsNilRepresentation()) return;
    const uint32_t len = Length();
    Char* fresh = NewRepresentation(len, len);
    std::copy_n(data_, len, fresh);
    Adopt(fresh);
  }

  // Empty with room for n characters (n is clamped to kMaxLength).
  void ClearAndReserve(uint32_t n) {
    n = std::min(n, kMaxLength);
    if (!IsShared() && Capacity() >= n) {
      Header()->length = 0;
      data_[0] = 0;
      return;
    }
    Adopt(NewRepresentation(n, 0));
  }

  // Sets the length of a private representation (n <= capacity) and terminates it.
  void SetLength(uint32_t n) {
    if (IsNilRepresentation()) return;
    if (n > Capacity()) n = Capacity();
    Header()->length = n;
    data_[n] = 0;
  }

  // For tests: the raw count field (holders - 1) and whether the nil
  // representation is held.
  int32_t ShareCountForTest() const { return Header()->count; }
  bool IsNilRepresentation() const { return data_ == NilData(); }

 protected:
  struct Rep {
    int32_t count;
    uint32_t capacity;
    uint32_t length;
    Char* Chars() { return reinterpret_cast<Char*>(this + 1); }
  };
  static_assert(sizeof(Rep) == 12, "representation header is 12 bytes");

  RWStringBody() : data_(NilData()) {}
  // A copy of a run, capacity = length.
  RWStringBody(const Char* run, uint32_t length) : data_(NilData()) {
    if (!run || length == 0) return;
    length = std::min(length, kMaxLength);
    data_ = NewRepresentation(length, length);
    std::copy_n(run, length, data_);
  }
  // count copies of c, capacity = count.
  RWStringBody(Char c, uint32_t count) : data_(NilData()) {
    if (count == 0) return;
    count = std::min(count, kMaxLength);
    data_ = NewRepresentation(count, count);
    std::fill_n(data_, count, c);
  }
  // Two runs one after the other, capacity rounded.
  RWStringBody(const Char* run1, uint32_t n1, const Char* run2, uint32_t n2) : data_(NilData()) {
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
  RWStringBody(const RWStringBody& other) : data_(other.data_) {
    if (!IsNilRepresentation()) IncrementShareCount(Header()->count, lock_);
  }
  RWStringBody(RWStringBody&& other) noexcept : data_(other.data_) { other.data_ = NilData(); }
  ~RWStringBody() { Release(); }

  void AssignFrom(const RWStringBody& other) {
    if (data_ == other.data_) return;
    if (!other.IsNilRepresentation()) IncrementShareCount(other.Header()->count, lock_);
    Adopt(other.data_);
  }
  void MoveFrom(RWStringBody& other) {
    if (this == &other) return;
    Adopt(other.data_);
    other.data_ = NilData();
  }
  // Assignment of a text of n characters: an empty text keeps a sole
  // holder's block at length 0 and switches any other to the nil one.
  void AssignRun(const Char* run, uint32_t n) {
    if (n == 0 || !run) {
      if (!IsShared()) {
        Header()->length = 0;
        data_[0] = 0;
      } else {
        Adopt(NilData());
      }
      return;
    }
    Replace(0, Length(), run, n);
  }

  // The one edit: replaces n characters at pos by the run of m characters.
  // In place when the block is private, big enough, not left with more than
  // kMaxSlack free characters by a shrink, and the run is not its own text.
  void Replace(uint32_t pos, uint32_t n, const Char* run, uint32_t m) {
    const uint32_t length = Length();
    if (pos > length) pos = length;  // callers' duty; clamped so nothing goes out of bounds
    n = std::min(n, length - pos);
    if (!run) m = 0;
    const uint64_t wanted = static_cast<uint64_t>(length) - n + m;
    if (wanted > kMaxLength) return;  // refused: would not fit a representation
    const uint32_t newLength = static_cast<uint32_t>(wanted);
    const uint32_t tail = length - pos - n;
    const uint32_t capacity = Capacity();
    const uintptr_t first = reinterpret_cast<uintptr_t>(data_);
    const uintptr_t at = reinterpret_cast<uintptr_t>(run);
    const bool runInside =
        m && at >= first && at < first + static_cast<uintptr_t>(length) * sizeof(Char);
    const bool inPlace = !IsShared() && capacity >= newLength &&
                         (newLength >= length || capacity - newLength <= kMaxSlack) && !runInside;
    if (inPlace) {
      if (tail) std::memmove(data_ + pos + m, data_ + pos + n, tail * sizeof(Char));
      std::copy_n(run, m, data_ + pos);
      Header()->length = newLength;
      data_[newLength] = 0;
      return;
    }
    Char* fresh = NewRepresentation(RoundCapacity(newLength), newLength);
    if (newLength) {
      std::copy_n(data_, pos, fresh);
      std::copy_n(run, m, fresh + pos);
      std::copy_n(data_ + pos + n, tail, fresh + pos + m);
    }
    Adopt(fresh);
  }

  // Appends count copies of c; a shared or too small block is first replaced
  // by one of exactly length + count characters.
  void AppendFillRun(Char c, uint32_t count) {
    if (count == 0) return;
    const uint32_t length = Length();
    const uint64_t wanted = static_cast<uint64_t>(length) + count;
    if (wanted > kMaxLength) return;  // refused: would not fit a representation
    const uint32_t newLength = static_cast<uint32_t>(wanted);
    if (IsShared() || Capacity() < newLength) ChangeBlockCapacity(newLength);
    std::fill_n(data_ + length, count, c);
    Header()->length = newLength;
    data_[newLength] = 0;
  }

  // A private block of capacity n holding the first min(n, length) characters.
  void ChangeBlockCapacity(uint32_t n) {
    if (n > kMaxLength) return;  // refused
    const uint32_t keep = std::min(n, Length());
    Char* fresh = NewRepresentation(n, keep);
    std::copy_n(data_, keep, fresh);
    Adopt(fresh);
  }

  // Index of the first occurrence of a run at or after start, comparing
  // characters with same(a, b); RW_NPOS when none; start for an empty run.
  template <class Same>
  uint32_t FindRun(const Char* run, uint32_t m, uint32_t start, Same same) const {
    const uint32_t length = Length();
    if (!run) m = 0;
    if (static_cast<uint64_t>(length) < static_cast<uint64_t>(start) + m) return RW_NPOS;
    if (m == 0) return start;
    const uint32_t last = length - start - m;
    for (uint32_t i = 0; i <= last; ++i) {
      const Char* p = data_ + start + i;
      uint32_t k = 0;
      while (k < m && same(p[k], run[k])) ++k;
      if (k == m) return start + i;
    }
    return RW_NPOS;
  }

  // The range left after removing leading (flag 1) and trailing (flag 2)
  // occurrences of c; start RW_NPOS when nothing is left.
  void StripRange(int flags, Char c, uint32_t& start, uint32_t& extent) const {
    uint32_t j = 0, k = Length();
    if (flags & 1) {
      while (j < k && data_[j] == c) ++j;
    }
    if (flags & 2) {
      while (k > j && data_[k - 1] == c) --k;
    }
    start = j == k ? RW_NPOS : j;
    extent = k - j;
  }

  // A copy of count characters from start of another body, capacity rounded;
  // a start of RW_NPOS or past the end gives the empty text.
  void AssignPart(const RWStringBody* from, uint32_t start, uint32_t extent) {
    if (!from || start == RW_NPOS) return;
    const uint32_t len = from->Length();
    start = std::min(start, len);
    extent = std::min(extent, len - start);
    Char* fresh = NewRepresentation(RoundCapacity(extent), extent);
    std::copy_n(from->Data() + start, extent, fresh);
    Adopt(fresh);
  }

  Rep* Header() const { return reinterpret_cast<Rep*>(data_) - 1; }

  bool IsShared() const {
    if (IsNilRepresentation()) return true;
    const uint32_t c = static_cast<uint32_t>(ReadShareCount(Header()->count)) + 1u;
    return c > 1u;
  }

  static Char* NilData() { return reinterpret_cast<Char*>(nil_ + sizeof(Rep)); }

  static Char* NewRepresentation(uint32_t capacity, uint32_t length) {
    if (capacity == 0 && length == 0) return NilData();
    if (capacity > kMaxLength) capacity = kMaxLength;
    if (length > capacity) length = capacity;
    const size_t bytes = sizeof(Rep) + (static_cast<size_t>(capacity) + 1) * sizeof(Char);
    Rep* rep = static_cast<Rep*>(::operator new(bytes));
    rep->count = 0;
    rep->capacity = capacity;
    rep->length = length;
    rep->Chars()[length] = 0;
    return rep->Chars();
  }

  void Release() {
    if (IsNilRepresentation()) return;
    Rep* rep = Header();
    // A sole holder needs no atomic change: no other holder exists that could
    // raise the count meanwhile.
    if (ReadShareCount(rep->count) == 0 || DecrementShareCount(rep->count, lock_) == 0) {
      ::operator delete(rep);
    }
  }

  // Drops the held representation and takes fresh (already counted).
  void Adopt(Char* fresh) {
    Release();
    data_ = fresh;
  }

  Char* data_;

 private:
  static_assert(sizeof(Rep) + sizeof(Char) <= 16, "nil block holds header and terminator");
  alignas(8) static inline unsigned char nil_[16] = {};
  static inline RWLazyLock lock_;
};
