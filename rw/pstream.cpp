/*
 * Turns numbers, characters and strings into plain text and parses that text back, working
 * directly on a std::streambuf. On output, a short-lived Block gathers formatted items on the
 * stack and passes them to PutText; characters and strings also go through Escape and the column
 * count, which lives in the stream and so carries over from call to call. On input, Peek and Bump
 * feed either a token collector for numbers or Unescape, the inverse of Escape. The text holds no
 * type marks, so values must be read in the order and with the kind of call that wrote them.
 * Failures are recorded in the stream state, and the Read functions refuse to go on once it is not
 * good.
 */
#include "rw/pstream.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <istream>
#include <ostream>
#include <type_traits>

#include "rw/guarded.h"
#include "rw/kmdecimal.h"
#include "rw/kmreal.h"
#include "rw/rwerr.h"

namespace {

using Traits = std::streambuf::traits_type;

constexpr uint32_t kColumns = 80;

// The escaped form of one character; answers its length (1, 2 or 4).
// Printable means printable in the "C" locale, so the text is the same
// whatever locale the process runs in.
size_t Escape(unsigned char c, char* out) {
  // Each pair here needs its inverse in RWTextInStream::Unescape. Braces become \[ and \], so no
  // bare brace comes out of escaped text.
  char pair = 0;
  switch (c) {
    case 8: pair = 'b'; break;
    case 9: pair = 't'; break;
    case 10: pair = 'n'; break;
    case 12: pair = 'f'; break;
    case 13: pair = 'r'; break;
    case '"': pair = '"'; break;
    case '\\': pair = '\\'; break;
    case '{': pair = '['; break;
    case '}': pair = ']'; break;
    default: break;
  }
  if (pair) {
    out[0] = '\\';
    out[1] = pair;
    return 2;
  }
  // Space (32) is left out on purpose: it goes out as \x20, because ReadChar skips bare white
  // space before a character.
  if (c > 32 && c < 127) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  // Both digits are written even for small values, as in \x07, because the reader takes up to two
  // characters after the x; with one digit, a following character would be swallowed.
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHex[c >> 4];
  out[3] = kHex[c & 15];
  return 4;
}

// A fixed set, space and 9 to 13, instead of isspace, whose answer depends on the locale.
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Characters that may belong to a number as this stream writes it
// (digits, signs, point, exponent, "inf" and "nan").
bool IsNumberChar(int c) {
  // Every letter is accepted, so "12abc" is gathered as one token and refused as a whole, not read
  // as 12 with "abc" left over.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '+' || c == '-' || c == '.';
}

// The value 0 to 15, or -1 for any other character, including the -1 that marks the end of the
// data.
int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// RWTextOutStream

// Collects text on the stack and hands it to the buffer in blocks.
class RWTextOutStream::Block {
 public:
  explicit Block(RWTextOutStream& stream) : stream_(stream) {}
  // The text reaches the stream at the latest here. Two Blocks alive on one stream would put their
  // text out in the order they are flushed, not the order it was written.
  ~Block() { Flush(); }
  // Room for one more item of at most 40 characters.
  char* Reserve() {
    // With 512 bytes, a flush happens once more than 472 are used, so at least 40 are free
    // afterwards. The pointer is good for one item only; Commit must follow before the next
    // Reserve.
    if (used_ > sizeof text_ - 40) Flush();
    return text_ + used_;
  }
  void Commit(size_t n) { used_ += n; }
  void Flush() {
    if (used_) stream_.PutText(text_, used_);
    used_ = 0;
  }
  // Puts k characters through the column wrapping.
  void PutWrapped(const char* chars, uint32_t k) {
    // Puts the line break before an item that would pass column 80, never inside it: at column 78
    // a four-character escape makes 82, so a newline goes first and the column becomes 4. Unescape
    // relies on this, since it does not skip a newline between a backslash and its letter. k is at
    // most 4 in the calls here, well within the reserved room.
    char* out = Reserve();
    size_t n = 0;
    stream_.column_ += k;
    if (stream_.column_ > kColumns) {
      out[n++] = '\n';
      stream_.column_ = k;
    }
    std::memcpy(out + n, chars, k);
    Commit(n + k);
  }
  void PutEscaped(unsigned char c) {
    char escaped[4];
    PutWrapped(escaped, static_cast<uint32_t>(Escape(c, escaped)));
  }

 private:
  RWTextOutStream& stream_;
  char text_[512];
  size_t used_ = 0;
};

RWTextOutStream::RWTextOutStream(std::ostream& stream) : RWTextOutStream(stream.rdbuf()) {}

RWTextOutStream::RWTextOutStream(std::streambuf* buffer) : buffer_(buffer) {
  // The buffer is only pointed to, never deleted here, so it must outlive this object. Without
  // one, any text to be put ends in PutText's failure branch.
  if (!buffer_) SetState(RW_BAD);
}

// sputn may take only part of the text, so the rest is offered again until all is taken or nothing
// more is accepted. A result of zero or less, such as the -1 handed to RWGuarded, ends the loop
// and fails the stream. What was already taken stays in the buffer.
bool RWTextOutStream::PutText(const char* text, size_t n) {
  size_t done = 0;
  while (buffer_ && done < n) {
    const std::streamsize put =
        RWGuarded([&] { return buffer_->sputn(text + done, static_cast<std::streamsize>(n - done)); }, -1);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  if (done < n) AddState(RW_FAIL);
  return done == n;
}

template <typename T>
void RWTextOutStream::PutNumbers(const T* values, size_t n) {
  // column_ is left alone by numbers, although each one ends a line. Text written after a number
  // may therefore wrap before its own line is 80 wide; the reader drops such breaks.
  Block block(*this);
  for (size_t i = 0; i < n; ++i) {
    char* out = block.Reserve();
    char* end = out;
    if constexpr (std::is_floating_point_v<T>) {
      // Scientific notation with 16 digits after the point, off the bit
      // patterns (floats widened exactly, kmreal.h): no float unit, and
      // none of the C library's rounding-mode functions.
      uint64_t bits = 0;
      if constexpr (std::is_same_v<T, float>) {
        bits = std::bit_cast<uint64_t>(RealWide(values[i]));
      } else {
        bits = std::bit_cast<uint64_t>(values[i]);
      }
      end = out + KMWriteScientific16(bits, out);
    } else if constexpr (std::is_same_v<T, char>) {
      // Going through signed char gives the same text whether plain char is signed or not: the
      // byte 0xFF is written as -1 on every platform. GetSmall takes both -1 and 255 back to that
      // byte.
      end = std::to_chars(out, out + 39, static_cast<int>(static_cast<signed char>(values[i]))).ptr;
    } else {
      // The limit of 39 leaves the fortieth reserved byte for the newline, which is what separates
      // this number from the next one.
      end = std::to_chars(out, out + 39, values[i]).ptr;
    }
    *end = '\n';
    block.Commit(static_cast<size_t>(end - out) + 1);
  }
}

void RWTextOutStream::WriteEscaped(const char* characters, size_t n) {
  Block block(*this);
  for (size_t i = 0; i < n; ++i) block.PutEscaped(static_cast<unsigned char>(characters[i]));
}

RWOutStream& RWTextOutStream::WriteString(const char* characters, uint32_t n) {
  Block block(*this);
  // The quotes go out bare while a quote inside the text becomes \", so the first unescaped quote
  // the reader meets is the end of the string.
  block.PutWrapped("\"", 1);
  for (uint32_t i = 0; i < n; ++i) block.PutEscaped(static_cast<unsigned char>(characters[i]));
  block.PutWrapped("\"", 1);
  return *this;
}

RWOutStream& RWTextOutStream::WriteCString(const char* text) {
  // A null text is written as an empty string, "": with n at 0, WriteString never touches the
  // pointer.
  const size_t n = text ? std::strlen(text) : 0;
  return WriteString(text, static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)));
}

RWOutStream& RWTextOutStream::WriteChar(char value) {
  // The temporary Block is destroyed at the end of this statement, which flushes the character. No
  // quotes or separator are added; ReadChar takes back exactly one escaped character.
  Block(*this).PutEscaped(static_cast<unsigned char>(value));
  return *this;
}

RWOutStream& RWTextOutStream::WriteUChar(unsigned char value) {
  Block(*this).PutEscaped(value);
  return *this;
}

RWOutStream& RWTextOutStream::FlushOutput() {
  // A missing buffer or a failed sync sets RW_BAD, whereas text that could not be put sets
  // RW_FAIL.
  if (!buffer_ || RWGuarded([&] { return buffer_->pubsync(); }, -1) == -1) AddState(RW_BAD);
  return *this;
}

// The single-value writers are arrays of one, so both forms produce the same text and a value
// written alone can be read back by an array read.
RWOutStream& RWTextOutStream::WriteUShort(uint16_t value) { return PutNumbers(&value, 1), *this; }
RWOutStream& RWTextOutStream::WriteShort(int16_t value) { return PutNumbers(&value, 1), *this; }
RWOutStream& RWTextOutStream::WriteULong(uint32_t value) { return PutNumbers(&value, 1), *this; }
RWOutStream& RWTextOutStream::WriteLong(int32_t value) { return PutNumbers(&value, 1), *this; }
RWOutStream& RWTextOutStream::WriteUInt(uint32_t value) { return PutNumbers(&value, 1), *this; }
RWOutStream& RWTextOutStream::WriteInt(int32_t value) { return PutNumbers(&value, 1), *this; }
RWOutStream& RWTextOutStream::WriteFloat(float value) { return PutNumbers(&value, 1), *this; }
RWOutStream& RWTextOutStream::WriteDouble(double value) { return PutNumbers(&value, 1), *this; }
RWOutStream& RWTextOutStream::WriteRawUChar(unsigned char value) {
  return PutNumbers(&value, 1), *this;
}
RWOutStream& RWTextOutStream::WriteRawChar(char value) { return PutNumbers(&value, 1), *this; }
RWOutStream& RWTextOutStream::WriteDoubles(const double* values, size_t n) {
  return PutNumbers(values, n), *this;
}
RWOutStream& RWTextOutStream::WriteFloats(const float* values, size_t n) {
  return PutNumbers(values, n), *this;
}
RWOutStream& RWTextOutStream::WriteULongs(const uint32_t* values, size_t n) {
  return PutNumbers(values, n), *this;
}
RWOutStream& RWTextOutStream::WriteLongs(const int32_t* values, size_t n) {
  return PutNumbers(values, n), *this;
}
RWOutStream& RWTextOutStream::WriteUInts(const uint32_t* values, size_t n) {
  return PutNumbers(values, n), *this;
}
RWOutStream& RWTextOutStream::WriteInts(const int32_t* values, size_t n) {
  return PutNumbers(values, n), *this;
}
RWOutStream& RWTextOutStream::WriteUShorts(const uint16_t* values, size_t n) {
  return PutNumbers(values, n), *this;
}
RWOutStream& RWTextOutStream::WriteShorts(const int16_t* values, size_t n) {
  return PutNumbers(values, n), *this;
}
RWOutStream& RWTextOutStream::WriteUChars(const unsigned char* values, size_t n) {
  return PutNumbers(values, n), *this;
}
RWOutStream& RWTextOutStream::WriteChars(const char* values, size_t n) {
  return PutNumbers(values, n), *this;
}

// ---------------------------------------------------------------------------
// RWTextInStream

RWTextInStream::RWTextInStream(std::istream& stream) : RWTextInStream(stream.rdbuf()) {}

RWTextInStream::RWTextInStream(std::streambuf* buffer) : buffer_(buffer) {
  if (!buffer_) SetState(RW_BAD);
}

int RWTextInStream::Peek() {
  if (!buffer_) return -1;
  const Traits::int_type c = RWGuarded([&] { return buffer_->sgetc(); }, Traits::eof());
  // The cast through unsigned char gives 0 to 255, so that a byte 0xFF is not mistaken for the -1
  // of the end.
  return Traits::eq_int_type(c, Traits::eof()) ? -1
                                               : static_cast<unsigned char>(Traits::to_char_type(c));
}

int RWTextInStream::Bump() {
  if (!buffer_) return -1;
  const Traits::int_type c = RWGuarded([&] { return buffer_->sbumpc(); }, Traits::eof());
  return Traits::eq_int_type(c, Traits::eof()) ? -1
                                               : static_cast<unsigned char>(Traits::to_char_type(c));
}

int RWTextInStream::SkipSpace() {
  int c = Peek();
  while (IsSpace(c)) {
    Bump();
    c = Peek();
  }
  return c;
}

int RWTextInStream::Unescape(int c) {
  if (c != '\\') return c;
  // c was already consumed by the caller, so Bump fetches the letter after the backslash.
  c = Bump();
  switch (c) {
    case '"': return '"';
    case '[': return '{';
    case '\\': return '\\';
    case ']': return '}';
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'x': {
      // Up to two more characters, read as a hexadecimal number as far as
      // they are hexadecimal digits.
      int value = 0;
      // A character that is no hexadecimal digit is still consumed, but ends the number: \x41
      // gives 65, \x4g gives 4 and \xg4 gives 0. A line break or the end of the data stops the
      // loop unconsumed.
      bool digits = true;
      for (int i = 0; i < 2; ++i) {
        const int d = Peek();
        if (d < 0 || d == '\n') break;
        Bump();
        const int h = HexDigit(d);
        if (h < 0) digits = false;
        if (digits) value = value * 16 + h;
      }
      return value;
    }
    default: return c;  // an unknown letter stands for itself; -1 at the end
  }
}

int RWTextInStream::ReadEscaped() {
  int c;
  // A bare newline can only come from wrapping, since a newline in the data is written as \n in
  // escaped form.
  do {
    c = Bump();
  } while (c == '\n');
  return c < 0 ? -1 : Unescape(c);
}

void RWTextInStream::SyntaxError(const char* expected, int got) {
  // got has already been taken by Bump; putting it back lets a later read see it again. At the end
  // of the data there is nothing to return and the reported text is empty.
  if (buffer_ && got >= 0) buffer_->sputbackc(static_cast<char>(got));
  const char text[2] = {static_cast<char>(got < 0 ? 0 : got), '\0'};
  RWReportInputMessage(RWMSG_SYNSTREAM, expected, text);
  AddState(RW_FAIL);
}

void RWTextInStream::SkipStringRest(int c) {
  // Escape-aware, so an escaped quote does not end the string early.
  while (c >= 0 && c != '"') {
    // c is consumed but not yet decoded. For the rest \"b" the backslash takes the quote with it,
    // then b is passed, and the second quote ends the loop, itself consumed.
    if (c == '\\') c = Bump();  // the escaped character, whatever it is
    if (c >= 0) c = Bump();
  }
  if (c < 0) AddState(RW_EOF);
}

RWInStream& RWTextInStream::ReadString(char* buffer, uint32_t size) {
  // Set before any early return, so the caller gets an empty string on failure unless size is 0,
  // when the buffer is not touched at all.
  if (size > 0) buffer[0] = '\0';
  if (!Ready()) return *this;
  int c = SkipSpace();
  if (c < 0) {
    AddState(RW_EOF | RW_FAIL);
    return *this;
  }
  Bump();
  if (c != '"') {
    SyntaxError("\"", c);
    return *this;
  }
  uint32_t used = 0;
  for (;;) {
    c = Bump();
    if (c < 0) {
      AddState(RW_EOF | RW_FAIL);  // no closing quote
      break;
    }
    if (c == '\n') continue;  // put there by the column wrapping
    if (c == '"') break;
    // One byte is kept for the terminator: a size of 4 holds three characters, and a fourth fails
    // the stream. The three are kept, and the rest is skipped so that the position ends after the
    // closing quote. Checking before Unescape matters, because SkipStringRest expects c undecoded.
    if (used + 1 >= size) {
      SkipStringRest(c);
      AddState(RW_FAIL);
      break;
    }
    const int v = Unescape(c);
    if (v < 0) {
      AddState(RW_EOF | RW_FAIL);
      break;
    }
    buffer[used++] = static_cast<char>(v);
  }
  if (size > 0) buffer[used] = '\0';
  return *this;
}

bool RWTextInStream::Ready() {
  // As the standard streams' formatted input: a stream that is not good
  // reads nothing more.
  if (IsGood()) return true;
  AddState(RW_FAIL);
  return false;
}

template <typename T>
bool RWTextInStream::GetNumber(T& value) {
  // Zeroed first, so each failing path leaves a defined value; GetSmall and the array reads depend
  // on that.
  value = T{};
  if (!Ready()) return false;
  int c = SkipSpace();
  if (c < 0) {
    AddState(RW_EOF | RW_FAIL);
    return false;
  }
  char token[64];
  size_t n = 0;
  while (IsNumberChar(c)) {
    // 64 characters still fit; a 65th fails the read, with the first 64 already consumed.
    if (n == sizeof token) {
      AddState(RW_FAIL);  // longer than any number this stream writes
      return false;
    }
    token[n++] = static_cast<char>(c);
    Bump();
    c = Peek();
  }
  // A number that runs up to the end of the data is still parsed and returned, but the stream is
  // no longer good, so the next read fails in Ready.
  if (c < 0) AddState(RW_EOF);
  const char* first = token;
  const char* last = token + n;
  // from_chars takes no leading plus, so one is dropped: "+5" becomes "5". "+-5" keeps its plus
  // and is therefore refused instead of being read as -5.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  T parsed{};
  bool read = false;
  if constexpr (std::is_floating_point_v<T>) {
    // As from_chars in its general format, on integers (kmdecimal.h).
    const KMDecimalRead r = std::is_same_v<T, float> ? KMReadFloat(first, last) : KMReadDouble(first, last);
    read = r.status == KMDecimalStatus::kOk && r.end == last;
    if constexpr (std::is_same_v<T, float>) {
      parsed = std::bit_cast<float>(static_cast<uint32_t>(r.bits));
    } else {
      parsed = std::bit_cast<double>(r.bits);
    }
  } else {
    // Parsing in T's own width makes a value out of range an error, not a wrapped result: 70000
    // fails for uint16_t, and so does "-5" for any unsigned type. The token must also be used up
    // to its last character.
    const std::from_chars_result r = std::from_chars(first, last, parsed);
    read = r.ec == std::errc() && r.ptr == last;
  }
  if (n == 0 || !read) {
    AddState(RW_FAIL);
    return false;
  }
  value = parsed;
  return true;
}

template <typename T, typename Wire>
void RWTextInStream::GetNumbers(T* values, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    Wire v;
    if (!GetNumber(v)) {
      // Values read before the failure stay and the rest become zero: if the third of four is bad,
      // elements 2 and 3 are cleared.
      std::fill(values + i, values + n, T{});
      return;
    }
    if constexpr (std::is_same_v<T, float> && std::is_same_v<Wire, double>) {
      values[i] = RealNarrow(v);  // off the pattern (kmreal.h), without the float unit
    } else {
      values[i] = static_cast<T>(v);
    }
  }
}

template <typename Wire>
bool RWTextInStream::GetSmall(char& value) {
  Wire v;
  const bool ok = GetNumber(v);
  // Widening to 64 bits lets one test serve both wire types: an unsigned 4294967295 stays above
  // 255 instead of turning into -1. For uint32_t a minus sign has already been refused by the
  // parse.
  if (ok && (static_cast<int64_t>(v) < -128 || static_cast<int64_t>(v) > 255)) {
    AddState(RW_FAIL);
    value = 0;
    return false;
  }
  value = static_cast<char>(v);
  return ok;
}

int RWTextInStream::ReadRawByte() {
  int32_t v;
  // The number is returned as read, without a check that it fits a byte.
  if (!GetNumber(v) || AtEnd()) return -1;
  return v;
}

RWInStream& RWTextInStream::ReadRawChar(char& value) {
  GetSmall<int32_t>(value);
  return *this;
}

RWInStream& RWTextInStream::ReadRawUChar(unsigned char& value) {
  char c;
  GetSmall<uint32_t>(c);
  value = static_cast<unsigned char>(c);
  return *this;
}

RWInStream& RWTextInStream::ReadChars(char* values, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!GetSmall<int32_t>(values[i])) {
      std::fill(values + i, values + n, '\0');
      break;
    }
  }
  return *this;
}

RWInStream& RWTextInStream::ReadUChars(unsigned char* values, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c;
    const bool ok = GetSmall<uint32_t>(c);
    // GetSmall sets c on failure too, so this store is defined before ok is looked at.
    values[i] = static_cast<unsigned char>(c);
    if (!ok) {
      std::fill(values + i, values + n, 0);
      break;
    }
  }
  return *this;
}

RWInStream& RWTextInStream::ReadChar(char& value) {
  if (!Ready()) {
    // The same 0xFF results when the data ends, as -1 is narrowed to char. A real 0xFF byte looks
    // alike, so callers must tell them apart by the stream state.
    value = static_cast<char>(0xFF);
    return *this;
  }
  SkipSpace();
  const int c = ReadEscaped();
  if (c < 0) AddState(RW_EOF | RW_FAIL);
  value = static_cast<char>(c);
  return *this;
}

RWInStream& RWTextInStream::ReadUChar(unsigned char& value) {
  char c;
  ReadChar(c);
  value = static_cast<unsigned char>(c);
  return *this;
}

RWInStream& RWTextInStream::ReadULongs(uint32_t* values, size_t n) {
  return GetNumbers<uint32_t, uint32_t>(values, n), *this;
}
RWInStream& RWTextInStream::ReadUInts(uint32_t* values, size_t n) {
  return GetNumbers<uint32_t, uint32_t>(values, n), *this;
}
RWInStream& RWTextInStream::ReadUShorts(uint16_t* values, size_t n) {
  return GetNumbers<uint16_t, uint16_t>(values, n), *this;
}
RWInStream& RWTextInStream::ReadShorts(int16_t* values, size_t n) {
  return GetNumbers<int16_t, int16_t>(values, n), *this;
}
RWInStream& RWTextInStream::ReadLongs(int32_t* values, size_t n) {
  return GetNumbers<int32_t, int32_t>(values, n), *this;
}
RWInStream& RWTextInStream::ReadInts(int32_t* values, size_t n) {
  return GetNumbers<int32_t, int32_t>(values, n), *this;
}
RWInStream& RWTextInStream::ReadFloats(float* values, size_t n) {
  return GetNumbers<float, float>(values, n), *this;
}
RWInStream& RWTextInStream::ReadDoubles(double* values, size_t n) {
  return GetNumbers<double, double>(values, n), *this;
}
// The result of GetNumber is dropped in the single reads: a failure shows as a zero value and in
// the stream state.
RWInStream& RWTextInStream::ReadULong(uint32_t& value) { return GetNumber(value), *this; }
RWInStream& RWTextInStream::ReadUInt(uint32_t& value) { return GetNumber(value), *this; }
RWInStream& RWTextInStream::ReadUShort(uint16_t& value) { return GetNumber(value), *this; }
RWInStream& RWTextInStream::ReadShort(int16_t& value) { return GetNumber(value), *this; }
RWInStream& RWTextInStream::ReadLong(int32_t& value) { return GetNumber(value), *this; }
RWInStream& RWTextInStream::ReadInt(int32_t& value) { return GetNumber(value), *this; }
RWInStream& RWTextInStream::ReadFloat(float& value) { return GetNumber(value), *this; }
RWInStream& RWTextInStream::ReadDouble(double& value) { return GetNumber(value), *this; }
