/*
 * Moves typed values between memory and a std::streambuf, reporting trouble through state bits.
 * Writers funnel into PutValues or PutBytes, readers into GetIntegers, GetReals or GetAll, and
 * single bytes take their own short path. Multi-byte values are copied straight through when the
 * host order matches big_, and are reordered otherwise. Integer readers also convert from the
 * writer's widths, held in members, to the fixed widths used here. No type or element count is
 * stored, so calls to read must follow the same sequence as the calls that wrote.
 */
#include "rw/bstream.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <type_traits>

#include "rw/byteord.h"
#include "rw/guarded.h"

namespace {

using Traits = std::streambuf::traits_type;

// Values are converted through a stack block of this size, so arrays move
// in a few bulk transfers.
constexpr size_t kChunk = 512;

// Converts one integer of width bytes in the given order to T. Narrowing
// keeps the low-order bytes and answers false when a dropped byte differs
// from the fill (0xFF for a negative signed value, else 0); widening fills
// the high-order bytes the same way.
template <typename T>
bool ResizeInteger(const unsigned char* bytes, uint32_t width, bool big, T& value) {
  // Indexing by significance lets the rest ignore byte order. Width must be at least 1, since the
  // sign is taken from byte kept - 1; GetIntegers rejects 0 beforehand.
  constexpr uint32_t h = sizeof(T);
  auto at = [&](uint32_t i) { return bytes[big ? width - 1 - i : i]; };  // i-th least significant
  const uint32_t kept = std::min(width, h);
  uint64_t bits = 0;
  for (uint32_t i = 0; i < kept; ++i) bits |= static_cast<uint64_t>(at(i)) << (8 * i);
  const bool negative = std::is_signed_v<T> && (at(kept - 1) & 0x80) != 0;
  const unsigned char fill = negative ? 0xFF : 0x00;
  bool ok = true;
  // Narrowing 8 bytes to int32_t: -2 keeps FE FF FF FF and drops four FF bytes, which match the
  // fill. The value 0x80000000 keeps a top byte of 0x80, so the fill is 0xFF, the dropped zeros
  // differ and the answer is false.
  for (uint32_t i = kept; i < width; ++i) ok = ok && at(i) == fill;
  // Widening the 2-byte value 0xFFFE to int32_t sets bytes 2 and 3 to 0xFF, giving -2; for
  // uint32_t they stay 0, giving 65534.
  for (uint32_t i = kept; i < h; ++i) bits |= static_cast<uint64_t>(fill) << (8 * i);
  value = static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// RWBinaryOutStream

RWBinaryOutStream::RWBinaryOutStream(std::ostream& stream) : RWBinaryOutStream(stream.rdbuf()) {}

// The constructor from a std::ostream passes just its rdbuf() here, so later failures show in this
// object's state and not in the flags of that ostream.
RWBinaryOutStream::RWBinaryOutStream(std::streambuf* buffer) : buffer_(buffer) {
  if (!buffer_) SetState(RW_BAD);
}

bool RWBinaryOutStream::PutBytes(const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  while (buffer_ && done < n) {
    // std::streamsize is signed, so a larger request is split rather than turned into a negative
    // count.
    const std::streamsize want =
        static_cast<std::streamsize>(std::min<size_t>(n - done, PTRDIFF_MAX));
    const std::streamsize put = RWGuarded([&] { return buffer_->sputn(p + done, want); }, -1);
    // Stopping on 0 as well as on a negative answer keeps a buffer that accepts nothing from
    // looping forever.
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  // Zero bytes count as success even with a null buffer; any other request on a null buffer sets
  // fail.
  if (done < n) AddState(RW_FAIL);
  return done == n;
}

// sputc answers the byte as an unsigned value, so a successfully written 0xFF comes back as 255
// and is not mistaken for eof.
void RWBinaryOutStream::PutByte(unsigned char byte) {
  if (!buffer_ || Traits::eq_int_type(RWGuarded([&] { return buffer_->sputc(static_cast<char>(byte)); },
                                              Traits::eof()),
                                      Traits::eof())) {
    AddState(RW_FAIL);
  }
}

// When the host order matches, memory already has the stream's layout and goes out in one call.
// Otherwise blocks of 512 bytes are converted, 128 four-byte or 64 eight-byte values at a time,
// leaving the caller's array untouched.
template <typename T>
void RWBinaryOutStream::PutValues(const T* values, size_t n) {
  if (rwbytes::HostOrderIs(big_)) {
    PutBytes(values, n * sizeof(T));
    return;
  }
  unsigned char block[kChunk];
  constexpr size_t per = kChunk / sizeof(T);
  while (n > 0) {
    const size_t k = std::min(n, per);
    rwbytes::PutArray(block, values, k, big_);
    // PutBytes has already set fail, and sending later blocks after a gap would misplace them.
    if (!PutBytes(block, k * sizeof(T))) return;
    values += k;
    n -= k;
  }
}

// The length counts characters without a terminator, and none is written: "abc" with n = 3 takes 7
// bytes, 03 00 00 00 61 62 63 while big_ is false.
RWOutStream& RWBinaryOutStream::WriteString(const char* characters, uint32_t n) {
  PutValues(&n, 1);
  PutBytes(characters, n);
  return *this;
}

// Null text is written like an empty string, as a zero length; PutBytes does not touch the pointer
// when n is 0. The length is capped to what the 4-byte prefix can hold.
RWOutStream& RWBinaryOutStream::WriteCString(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  return WriteString(text, static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)));
}

RWOutStream& RWBinaryOutStream::FlushOutput() {
  // A failed sync sets bad, whereas a short write sets fail.
  if (!buffer_ || RWGuarded([&] { return buffer_->pubsync(); }, -1) == -1) AddState(RW_BAD);
  return *this;
}

// Each scalar is written as an array of one, so a value has the same bytes whether it is written
// singly or within an array.
RWOutStream& RWBinaryOutStream::WriteUShort(uint16_t value) { return PutValues(&value, 1), *this; }
RWOutStream& RWBinaryOutStream::WriteShort(int16_t value) { return PutValues(&value, 1), *this; }
RWOutStream& RWBinaryOutStream::WriteULong(uint32_t value) { return PutValues(&value, 1), *this; }
RWOutStream& RWBinaryOutStream::WriteLong(int32_t value) { return PutValues(&value, 1), *this; }
RWOutStream& RWBinaryOutStream::WriteUInt(uint32_t value) { return PutValues(&value, 1), *this; }
RWOutStream& RWBinaryOutStream::WriteInt(int32_t value) { return PutValues(&value, 1), *this; }
RWOutStream& RWBinaryOutStream::WriteFloat(float value) { return PutValues(&value, 1), *this; }
RWOutStream& RWBinaryOutStream::WriteDouble(double value) { return PutValues(&value, 1), *this; }
RWOutStream& RWBinaryOutStream::WriteUChar(unsigned char value) { return PutByte(value), *this; }
RWOutStream& RWBinaryOutStream::WriteChar(char value) {
  return PutByte(static_cast<unsigned char>(value)), *this;
}
RWOutStream& RWBinaryOutStream::WriteRawUChar(unsigned char value) { return PutByte(value), *this; }
RWOutStream& RWBinaryOutStream::WriteRawChar(char value) {
  return PutByte(static_cast<unsigned char>(value)), *this;
}

// The element count is not written; the reader has to know n by other means.
RWOutStream& RWBinaryOutStream::WriteDoubles(const double* values, size_t n) {
  return PutValues(values, n), *this;
}
RWOutStream& RWBinaryOutStream::WriteFloats(const float* values, size_t n) {
  return PutValues(values, n), *this;
}
RWOutStream& RWBinaryOutStream::WriteULongs(const uint32_t* values, size_t n) {
  return PutValues(values, n), *this;
}
RWOutStream& RWBinaryOutStream::WriteLongs(const int32_t* values, size_t n) {
  return PutValues(values, n), *this;
}
RWOutStream& RWBinaryOutStream::WriteUInts(const uint32_t* values, size_t n) {
  return PutValues(values, n), *this;
}
RWOutStream& RWBinaryOutStream::WriteInts(const int32_t* values, size_t n) {
  return PutValues(values, n), *this;
}
RWOutStream& RWBinaryOutStream::WriteUShorts(const uint16_t* values, size_t n) {
  return PutValues(values, n), *this;
}
RWOutStream& RWBinaryOutStream::WriteShorts(const int16_t* values, size_t n) {
  return PutValues(values, n), *this;
}
RWOutStream& RWBinaryOutStream::WriteUChars(const unsigned char* values, size_t n) {
  return PutBytes(values, n), *this;
}
RWOutStream& RWBinaryOutStream::WriteChars(const char* values, size_t n) {
  return PutBytes(values, n), *this;
}

// ---------------------------------------------------------------------------
// RWBinaryInStream

RWBinaryInStream::RWBinaryInStream(std::istream& stream) : RWBinaryInStream(stream.rdbuf()) {}

RWBinaryInStream::RWBinaryInStream(std::streambuf* buffer) : buffer_(buffer) {
  if (!buffer_) SetState(RW_BAD);
}

// Running out of data sets no state here: a negative answer sets bad, but a plain short count is
// left for callers such as GetAll to judge.
size_t RWBinaryInStream::GetBytes(void* bytes, size_t n) {
  char* p = static_cast<char*>(bytes);
  size_t done = 0;
  while (buffer_ && done < n) {
    const std::streamsize want =
        static_cast<std::streamsize>(std::min<size_t>(n - done, PTRDIFF_MAX));
    const std::streamsize got = RWGuarded([&] { return buffer_->sgetn(p + done, want); }, -1);
    if (got < 0) AddState(RW_BAD);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool RWBinaryInStream::GetAll(void* bytes, size_t n) {
  const size_t got = GetBytes(bytes, n);
  if (got == n) return true;
  // With 8 bytes wanted and 5 received, the last 3 become 0, so the caller does not see leftover
  // memory.
  std::memset(static_cast<char*>(bytes) + got, 0, n - got);
  AddState(RW_EOF | RW_FAIL);
  return false;
}

int RWBinaryInStream::GetByte() {
  const Traits::int_type c =
      buffer_ ? RWGuarded([&] { return buffer_->sbumpc(); }, Traits::eof()) : Traits::eof();
  if (Traits::eq_int_type(c, Traits::eof())) {
    AddState(RW_EOF | RW_FAIL);
    return -1;
  }
  // The result lies in 0 to 255, which keeps a real 0xFF byte distinct from the -1 for end of
  // data.
  return static_cast<unsigned char>(Traits::to_char_type(c));
}

// Skips by reading into a scratch block instead of seeking, so it also works on buffers that
// cannot seek. A short skip shows in the result and does not set end.
uint64_t RWBinaryInStream::SkipBytes(uint64_t n) {
  char scratch[256];
  uint64_t done = 0;
  while (done < n) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, sizeof scratch));
    const size_t got = GetBytes(scratch, want);
    done += got;
    if (got < want) break;
  }
  return done;
}

template <typename T>
void RWBinaryInStream::GetIntegers(T* values, size_t n, uint32_t width) {
  constexpr uint32_t h = sizeof(T);
  // This check also protects the block arithmetic below: a width of 0 would divide by zero, and
  // the upper limit keeps at least one whole value in a block.
  if (width == 0 || width > h + kRWMaxExtraWidth) {
    // A width the header should never have given: nothing sensible to read.
    std::fill(values, values + n, T{});
    AddState(RW_FAIL);
    return;
  }
  if (width == h && rwbytes::HostOrderIs(big_)) {
    GetAll(values, n * h);
    return;
  }
  unsigned char block[kChunk];
  // With width 8 a block holds 64 values, so 100 values take two rounds, of 64 and 36.
  const size_t per = kChunk / width;
  bool ok = true;
  while (n > 0) {
    const size_t k = std::min(n, per);
    const size_t want = k * width;
    const size_t got = GetBytes(block, want);
    // Zeroing the tail gives defined input to the conversion: values that did not arrive decode as
    // 0, and a partly received one has zeros for its missing bytes.
    if (got < want) std::memset(block + got, 0, want - got);
    if (width == h) {
      rwbytes::GetArray(values, block, k, big_);
    } else {
      for (size_t i = 0; i < k; ++i) {
        // The call stands left of && so that each value is converted even after an earlier one did
        // not fit.
        ok = ResizeInteger(block + i * width, width, big_, values[i]) && ok;
      }
    }
    values += k;
    n -= k;
    if (got < want) {
      std::fill(values, values + n, T{});
      AddState(RW_EOF | RW_FAIL);
      break;
    }
  }
  // Lost high-order bytes are reported after the loop, so the whole array is consumed and the next
  // read starts in the right place.
  if (!ok) AddState(RW_FAIL);
}

// Reals have no writer width to convert: each takes sizeof(T) bytes on the stream, and only the
// byte order can differ.
template <typename T>
void RWBinaryInStream::GetReals(T* values, size_t n) {
  if (!GetAll(values, n * sizeof(T))) return;
  if (rwbytes::HostOrderIs(big_)) return;
  // Reorder in place: the bytes arrived in the writer's order.
  rwbytes::GetArray(values, reinterpret_cast<const unsigned char*>(values), n, big_);
}

void RWBinaryInStream::ReadStringText(char* buffer, uint32_t size, uint32_t n) {
  // One byte is reserved for the terminator. With size 4 and n 10, three characters are stored,
  // seven are skipped, buffer[3] becomes 0 and fail is set. With size 0 nothing is stored and the
  // whole text is skipped.
  const uint32_t m = size == 0 ? 0 : std::min(n, size - 1);
  GetAll(buffer, m);
  if (n > m) {
    // Too long for the buffer: consume the rest so the next value lines up.
    if (IsGood() && SkipBytes(n - m) < n - m) AddState(RW_EOF);
    AddState(RW_FAIL);
  }
  if (size > 0) buffer[m] = '\0';
}

RWInStream& RWBinaryInStream::ReadString(char* buffer, uint32_t size) {
  unsigned char length[4];
  // Without a complete length there is no telling how much text follows, so none is read and the
  // caller gets an empty string if there is room for one.
  if (!GetAll(length, sizeof length)) {
    if (size > 0) buffer[0] = '\0';
    return *this;
  }
  ReadStringText(buffer, size, rwbytes::Get<uint32_t>(length, false));
  return *this;
}

// Unlike GetByte, reaching the end here changes no state bits; the caller learns of it from -1
// alone. Once end is set, the buffer is not consulted again.
int RWBinaryInStream::ReadRawByte() {
  if (!buffer_ || (State() & RW_EOF) != 0) return -1;
  const Traits::int_type c = RWGuarded([&] { return buffer_->sbumpc(); }, Traits::eof());
  if (Traits::eq_int_type(c, Traits::eof())) return -1;
  return static_cast<unsigned char>(Traits::to_char_type(c));
}

// The integer readers differ in the width member they pass and in the signedness of T, which
// selects the fill. With longSize_ at 8, n values consume 8 * n bytes although each lands in 4.
RWInStream& RWBinaryInStream::ReadULongs(uint32_t* values, size_t n) {
  return GetIntegers(values, n, longSize_), *this;
}
RWInStream& RWBinaryInStream::ReadUInts(uint32_t* values, size_t n) {
  return GetIntegers(values, n, intSize_), *this;
}
RWInStream& RWBinaryInStream::ReadUShorts(uint16_t* values, size_t n) {
  return GetIntegers(values, n, shortSize_), *this;
}
RWInStream& RWBinaryInStream::ReadShorts(int16_t* values, size_t n) {
  return GetIntegers(values, n, shortSize_), *this;
}
RWInStream& RWBinaryInStream::ReadLongs(int32_t* values, size_t n) {
  return GetIntegers(values, n, longSize_), *this;
}
RWInStream& RWBinaryInStream::ReadInts(int32_t* values, size_t n) {
  return GetIntegers(values, n, intSize_), *this;
}
RWInStream& RWBinaryInStream::ReadFloats(float* values, size_t n) {
  return GetReals(values, n), *this;
}
RWInStream& RWBinaryInStream::ReadDoubles(double* values, size_t n) {
  return GetReals(values, n), *this;
}
// Single bytes have neither order nor width to convert, so they bypass the block loop.
RWInStream& RWBinaryInStream::ReadUChars(unsigned char* values, size_t n) {
  return GetAll(values, n), *this;
}
RWInStream& RWBinaryInStream::ReadChars(char* values, size_t n) { return GetAll(values, n), *this; }

RWInStream& RWBinaryInStream::ReadULong(uint32_t& value) {
  return GetIntegers(&value, 1, longSize_), *this;
}
RWInStream& RWBinaryInStream::ReadUInt(uint32_t& value) {
  return GetIntegers(&value, 1, intSize_), *this;
}
RWInStream& RWBinaryInStream::ReadUShort(uint16_t& value) {
  return GetIntegers(&value, 1, shortSize_), *this;
}
RWInStream& RWBinaryInStream::ReadShort(int16_t& value) {
  return GetIntegers(&value, 1, shortSize_), *this;
}
RWInStream& RWBinaryInStream::ReadLong(int32_t& value) {
  return GetIntegers(&value, 1, longSize_), *this;
}
RWInStream& RWBinaryInStream::ReadInt(int32_t& value) {
  return GetIntegers(&value, 1, intSize_), *this;
}
RWInStream& RWBinaryInStream::ReadFloat(float& value) { return GetReals(&value, 1), *this; }
RWInStream& RWBinaryInStream::ReadDouble(double& value) { return GetReals(&value, 1), *this; }

// A byte past the end reads as 0xFF and sets end and fail, so a reader that
// tests the state stops there.
RWInStream& RWBinaryInStream::ReadUChar(unsigned char& value) {
  value = static_cast<unsigned char>(GetByte());
  return *this;
}
RWInStream& RWBinaryInStream::ReadChar(char& value) {
  value = static_cast<char>(GetByte());
  return *this;
}
// Despite the similar name, this behaves like ReadUChar and sets end and fail at the end of data,
// which ReadRawByte does not.
RWInStream& RWBinaryInStream::ReadRawUChar(unsigned char& value) {
  value = static_cast<unsigned char>(GetByte());
  return *this;
}
RWInStream& RWBinaryInStream::ReadRawChar(char& value) {
  value = static_cast<char>(GetByte());
  return *this;
}

// The template body is visible in this source file alone, so this instantiation lets derived
// classes elsewhere link against the uint32_t form.
template void RWBinaryInStream::GetIntegers<uint32_t>(uint32_t*, size_t, uint32_t);
