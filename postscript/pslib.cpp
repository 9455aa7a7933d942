/*
 * Builds a PostScript print job in a memory buffer and passes the bytes to a sink whenever the
 * buffer fills or Flush is called. Numbers, strings, hexadecimal, ASCII85 and quoted binary data
 * go through a few low-level writers, and the drawing, text and image methods compose operands and
 * short operator names from them. Results are status codes, and a sequence stops at the first one
 * that is not kOk. A document runs StartDocument, WriteProlog, BeginPage and EndPage for each
 * page, WriteTrailer, then Flush. Bit masks and a small stack remember which procedure sets are in
 * the output and which are open.
 */
#include "postscript/pslib.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "postscript/psprocs.h"
#include "rw/kmreal.h"

namespace {

// Indexed by a four-bit value, so a byte's high nibble and low nibble each select one digit.
constexpr char kDigits[] = "0123456789ABCDEF";
// It begins and ends with a line break and starts with percent signs, so an interpreter reads it
// as a comment and the next token starts on a fresh line. It is never used as a printf format, so
// both percent signs go out.
constexpr const char kFormatError[] = "\r\n%% PSLIB error in converting GReal to asc\r\n";

// The binary protocol's control bytes.
bool NeedsQuote(uint8_t byte) {
  switch (byte) {
    case 0x01:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x11:
    case 0x13:
    case 0x14:
    case 0x1B:
    case 0x1C:
      return true;
    default:
      return false;
  }
}

// Writes two digits for each input byte, high nibble first, with no terminator: 0x3F becomes 3F.
// The caller must have 2 * count bytes free at out, since nothing is checked here.
void HexDigits(const uint8_t* in, uint32_t count, uint8_t* out) {
  for (uint32_t k = 0; k < count; ++k) {
    *out++ = static_cast<uint8_t>(kDigits[in[k] >> 4]);
    *out++ = static_cast<uint8_t>(kDigits[in[k] & 15]);
  }
}

// Decimal digits of value at out; answers their count.
int Decimal(uint64_t value, char* out) {
  // The largest 64-bit value has 20 digits, so 24 places are enough.
  char digits[24];
  int n = 0;
  // The loop runs at least once, so zero yields one digit. Digits come out lowest first, 305 as 5,
  // 0, 3, and the copy below turns them round. No terminator is written, so the caller must use
  // the returned count.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int k = 0; k < n; ++k) out[k] = digits[n - 1 - k];
  return n;
}

}  // namespace

// The sink may be null: writing then works until the buffer is full, and the first flush reports
// kNoSink.
GPSLibWriter::GPSLibWriter(GPSLibSink* sink) : buffer_(new uint8_t[kCapacity]), sink_(sink) {}

// Nothing is flushed here, so bytes still in the buffer are lost unless Flush was called before.
GPSLibWriter::~GPSLibWriter() = default;

// Returns the writer to its starting settings. Setting used_ to zero also discards bytes that were
// buffered but not yet flushed, so a job in progress must be flushed first.
void GPSLibWriter::Reset() {
  included_ = 0;
  open_ = 0;
  beginDepth_ = 0;
  ClearSettingMarks();
  pageDeviceChanged_ = 0;
  levelCheck_ = 0;
  colorRenderingRequest_ = 0;
  mirror_ = negative_ = binary_ = ascii85_ = 0;
  hexLine_ = 0;
  dataLine_ = 0;
  inData_ = 0;
  a85Count_ = 0;
  a85Value_ = 0;
  pageWidth_ = 0;
  pageHeight_ = 0;
  orientation_ = 0;
  title_ = RWCString();
  screenFrequency_ = 1060;
  screenAngle_ = 450;
  used_ = 0;
  pageCounter_ = 0;
  maxPageWidth_ = 0;
  maxPageHeight_ = 0;
}

// Clears only what belongs to one document: procedure set records, line positions, a partial
// ASCII85 group, page count and page sizes. Unlike Reset it keeps the output modes, the title, the
// screen values and any bytes waiting in the buffer.
void GPSLibWriter::StartDocument() {
  included_ = 0;
  open_ = 0;
  beginDepth_ = 0;
  hexLine_ = 0;
  dataLine_ = 0;
  inData_ = 0;
  a85Count_ = 0;
  a85Value_ = 0;
  pageCounter_ = 0;
  maxPageWidth_ = 0;
  maxPageHeight_ = 0;
  // The page size goes out again with the first page.
  pageWidth_ = 0;
  pageHeight_ = 0;
}

// ------------------------------------------------------------------ output

uint16_t GPSLibWriter::Flush() {
  if (!sink_) return kNoSink;
  const uint32_t count = used_;
  used_ = 0;
  return count == 0 ? kOk : sink_->FlushBuffer(buffer_.get(), count);
}

// Makes space for a block that must not be split, flushing if it does not fit behind what is
// already buffered. An empty buffer holds capacity_ bytes, so callers may not ask for more than
// that. After kOk they may store directly into buffer_ and advance used_.
uint16_t GPSLibWriter::Room(uint32_t bytes) {
  return capacity_ - used_ < bytes ? Flush() : kOk;
}

// The buffer is flushed only when a further byte arrives, not when the last place is filled. If
// that flush fails, the byte is not stored.
uint16_t GPSLibWriter::Put(uint8_t byte) {
  if (used_ == capacity_) {
    const uint16_t code = Flush();
    if (code != kOk) return code;
  }
  buffer_[used_++] = byte;
  return kOk;
}

// Keeps a text in one piece: it flushes first when the rest of the buffer is too small, so a token
// is not divided between two sink calls. Null writes nothing and succeeds. The terminator is not
// copied.
uint16_t GPSLibWriter::WriteString(const char* text) {
  if (!text) return kOk;
  const size_t length = std::strlen(text);
  // A text longer than the buffer never fits whole: it goes byte by byte.
  if (length > capacity_) return WriteBytes(text, static_cast<uint32_t>(length));
  const uint16_t code = Room(static_cast<uint32_t>(length));
  if (code != kOk) return code;
  std::memcpy(buffer_.get() + used_, text, length);
  used_ += static_cast<uint32_t>(length);
  return kOk;
}

uint16_t GPSLibWriter::WriteString(const RWCString& text) {
  if (text.Length() > capacity_) return WriteBytes(text.Data(), static_cast<uint32_t>(text.Length()));
  const uint16_t code = Room(static_cast<uint32_t>(text.Length()));
  if (code != kOk) return code;
  if (text.Length() != 0) std::memcpy(buffer_.get() + used_, text.Data(), text.Length());
  used_ += static_cast<uint32_t>(text.Length());
  return kOk;
}

// Splits the data wherever the buffer ends, so any length is accepted and a block may reach the
// sink in several calls. When a flush fails, the part already copied is not taken back.
uint16_t GPSLibWriter::WriteBytes(const void* bytes, uint32_t count) {
  if (!bytes) return kOk;
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (used_ == capacity_) {
      const uint16_t code = Flush();
      if (code != kOk) return code;
    }
    // At least one byte is free after the test above, so each pass makes progress. With 10 bytes
    // free and 25 to write, 10 are copied now and the rest after a flush.
    const uint32_t n = count < capacity_ - used_ ? count : capacity_ - used_;
    std::memcpy(buffer_.get() + used_, p, n);
    used_ += n;
    p += n;
    count -= n;
  }
  return kOk;
}

// Sends data that may contain control bytes. Such a byte goes out as 0x01 followed by the byte
// with bit 0x40 flipped, so 0x04 becomes 0x01 0x44. Space for two bytes is reserved each time, so
// a quoted pair is never split by a flush.
uint16_t GPSLibWriter::WriteBinary(const void* bytes, uint32_t count) {
  if (!bytes) return kOk;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t code = Room(2);
    if (code != kOk) return code;
    if (NeedsQuote(p[i])) {
      buffer_[used_++] = 0x01;
      buffer_[used_++] = static_cast<uint8_t>(p[i] ^ 0x40);
    } else {
      buffer_[used_++] = p[i];
    }
  }
  return kOk;
}

// Quoting applies only under the binary protocol; otherwise the bytes go out unchanged.
uint16_t GPSLibWriter::WritePassThrough(const void* bytes, uint32_t count) {
  return binary_ ? WriteBinary(bytes, count) : WriteBytes(bytes, count);
}

// Writes text as a PostScript string in parentheses. Parentheses and backslashes get a backslash,
// and bytes outside printable ASCII become octal, so 0xE9 is written as \351.
uint16_t GPSLibWriter::WriteStringLiteral(const RWCString& text) {
  uint16_t code = Put('(');
  for (size_t i = 0; i < text.Length() && code == kOk; ++i) {
    const auto c = static_cast<uint8_t>(text.Data()[i]);
    if (c == '(' || c == ')' || c == '\\') {
      char escaped[3] = {'\\', static_cast<char>(c), '\0'};
      code = WriteString(escaped);
    } else if (c < 0x20 || c >= 0x7F) {
      char octal[8];
      // Three digits always, so that a digit following in the text cannot be read as part of the
      // escape.
      std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
      code = WriteString(octal);
    } else {
      code = Put(c);
    }
  }
  return code == kOk ? Put(')') : code;
}

// ----------------------------------------------------------------- numbers

uint16_t GPSLibWriter::FormatError() {
  const uint16_t code = WriteString(kFormatError);
  return code != kOk ? code : kBadNumber;
}

// Takes a length as snprintf returns it. Zero or a negative length counts as a failed conversion.
uint16_t GPSLibWriter::Formatted(const char* text, int length) {
  if (length <= 0) return FormatError();
  return WriteBytes(text, static_cast<uint32_t>(length));
}

// Goes through WriteString, so the digits and their space stay together in one flush, whereas
// WriteInt may be split where the buffer ends. The text is the same.
uint16_t GPSLibWriter::WriteIntToken(int32_t value) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d ", value);
  if (n <= 0 || n >= static_cast<int>(sizeof text)) return FormatError();
  return WriteString(text);
}

// The trailing space separates the operand from the next token. A length that would not have
// fitted is turned into -1, which Formatted reports as an error.
uint16_t GPSLibWriter::WriteInt(int32_t value) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d ", value);
  return Formatted(text, n < static_cast<int>(sizeof text) ? n : -1);
}

// Writes the operands in list order. Those before a failing one are already in the buffer.
uint16_t GPSLibWriter::Ints(std::initializer_list<int32_t> values) {
  for (const int32_t v : values) {
    const uint16_t code = WriteInt(v);
    if (code != kOk) return code;
  }
  return kOk;
}

// Reals: integer part, then four decimals of the fraction, truncated, or
// rounded up where only the four-decimal number above reads back as the
// same float (the page scale 0.12 would otherwise shrink every page). The
// integer part may need more than 16 bits; values no 64-bit integer holds
// (and NaN, infinities) are refused.
uint16_t GPSLibWriter::WriteReal(float value) {
  const RealDecimal d = NearestDecimalOf(std::bit_cast<uint32_t>(value));
  // This test must come before any digit is written, because Decimal and the fixed text buffer
  // rely on a bounded whole part.
  if (!d.finite || d.whole >= WholeOf(9.0e15f)) return FormatError();
  char text[80];
  int n = 0;
  if (d.negative) text[n++] = '-';
  const uint64_t i = d.whole;
  const int32_t f = d.tenThousandths;
  // The whole part is left out when it is zero, so 0.12 is written as .1200, 12.5 as 12.5000 and 3
  // as 3. Only when both parts are zero does the line further down supply a single 0.
  if (i != 0) n += Decimal(i, text + n);
  if (f != 0) {
    // Four places, zero-padded: trailing zeros stay.
    text[n++] = '.';
    text[n++] = static_cast<char>('0' + f / 1000);
    text[n++] = static_cast<char>('0' + f / 100 % 10);
    text[n++] = static_cast<char>('0' + f / 10 % 10);
    text[n++] = static_cast<char>('0' + f % 10);
  }
  if (i == 0 && f == 0) text[n++] = '0';
  text[n++] = ' ';
  return WriteBytes(text, static_cast<uint32_t>(n));
}

// Differs from WriteReal in three ways: it uses DecimalOf instead of NearestDecimalOf, it accepts
// a smaller range, and it writes a sign place in every case, a space for values that are not
// negative. So 12 becomes a space and 12, and -0.5 becomes -.5000.
uint16_t GPSLibWriter::WriteFontReal(float value) {
  const RealDecimal d = DecimalOf(std::bit_cast<uint32_t>(value));
  if (!d.finite || d.whole >= WholeOf(2.0e9f)) return FormatError();
  char text[80];
  const char sign = d.negative ? '-' : ' ';
  const uint64_t i = d.whole;
  const int32_t f = d.tenThousandths;
  int n;
  if (i != 0 && f != 0) {
    // The fraction is padded to four digits, since 25 ten-thousandths must read as .0025 and not
    // as .25.
    n = std::snprintf(text, sizeof text, "%c%lld.%04d ", sign, static_cast<long long>(i), f);
  } else if (f != 0) {
    n = std::snprintf(text, sizeof text, "%c.%04d ", sign, f);
  } else {
    n = std::snprintf(text, sizeof text, "%c%lld ", sign, static_cast<long long>(i));
  }
  if (n <= 0 || n >= static_cast<int>(sizeof text)) return FormatError();
  return WriteString(text);
}

// Writes an array such as [3 1], with no space before the closing bracket. Null values or a count
// of zero give an empty array.
uint16_t GPSLibWriter::WriteIntArray(const int16_t* values, uint32_t count) {
  uint16_t code = Put('[');
  for (uint32_t i = 0; i < count && values && code == kOk; ++i) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, i + 1 < count ? "%d " : "%d", values[i]);
    code = Formatted(text, n);
  }
  return code == kOk ? Put(']') : code;
}

// ------------------------------------------------------------- hexadecimal

uint16_t GPSLibWriter::WriteHex(const void* bytes, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t i = 0;
  while (p && i < count) {
    const uint16_t code = Room(2);
    if (code != kOk) return code;
    const uint32_t room = (capacity_ - used_) / 2;
    const uint32_t n = count - i < room ? count - i : room;
    HexDigits(p + i, n, buffer_.get() + used_);
    used_ += 2 * n;
    i += n;
  }
  return kOk;
}

namespace {
// Bytes of hexadecimal data a line.
constexpr uint32_t kHexLineBytes = 64;
// ASCII85 characters a line.
constexpr uint32_t kASCII85Line = 65;
}  // namespace

// Null or empty input gives <>. A string of 65 bytes gives a line of 128 digits, a line break and
// then the last two digits.
uint16_t GPSLibWriter::WriteHexString(const void* bytes, uint32_t count) {
  uint16_t code = Put('<');
  // A long string is broken into lines, which the scanner skips.
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; p && code == kOk && i < count; i += kHexLineBytes) {
    if (i > 0) code = WriteString("\r\n");
    if (code == kOk) code = WriteHex(p + i, std::min(count - i, kHexLineBytes));
  }
  return code == kOk ? Put('>') : code;
}

// Writes bare digits with no brackets and keeps the line position in hexLine_, so a run may be
// spread over several calls. An unfinished line is left open for the next call.
uint16_t GPSLibWriter::WriteHexRun(const void* bytes, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t i = 0;
  while (p && i < count) {
    // One line's digits and its end fit at once.
    const uint16_t code = Room(82);
    if (code != kOk) return code;
    // The line breaks after the pair that takes it past 76 digits.
    const uint32_t pairs = hexLine_ <= 76 ? (76 - hexLine_) / 2 + 1 : 1;
    // An empty line takes 39 pairs, which makes 78 digits and passes the limit. A line already
    // holding 70 digits takes four more pairs and also ends at 78. With the two line-end bytes
    // this stays within the 82 reserved above.
    const uint32_t n = count - i < pairs ? count - i : pairs;
    HexDigits(p + i, n, buffer_.get() + used_);
    used_ += 2 * n;
    hexLine_ += 2 * n;
    i += n;
    if (hexLine_ > 76) {
      buffer_[used_++] = '\r';
      buffer_[used_++] = '\n';
      hexLine_ = 0;
  dataLine_ = 0;
    }
  }
  return kOk;
}

// Writes 16-bit values as one hexadecimal string, high byte first whatever the machine's byte
// order, so 0x0041 gives 0041.
uint16_t GPSLibWriter::WriteHexWords(const uint16_t* values, uint32_t count) {
  uint16_t code = Put('<');
  uint32_t line = 0;
  for (uint32_t i = 0; i < count && values && code == kOk; ++i) {
    const uint8_t pair[2] = {static_cast<uint8_t>(values[i] >> 8), static_cast<uint8_t>(values[i])};
    code = WriteHex(pair, 2);
    line += 4;
    // Counted per word of four digits: 18 words make 72 and stay on the line, while the nineteenth
    // makes 76 and ends it.
    if (code == kOk && line > 74) {
      code = WriteString("\r\n");
      line = 0;
    }
  }
  return code == kOk ? WriteString("> ") : code;
}

// ----------------------------------------------------------------- ASCII85

uint32_t GPSLibWriter::WriteASCII85(const void* bytes, uint32_t count, bool final) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // dataLine_ counts at least every character held here, so at most 65 are stored before the
  // buffer is emptied.
  char line[kASCII85Line + 8];
  uint32_t n = 0;
  // The line position carries over from call to call: data written a
  // block a call still breaks its lines.
  const auto emit = [&](const char* chars, uint32_t length) {
    for (uint32_t k = 0; k < length; ++k) {
      line[n++] = chars[k];
      if (++dataLine_ >= kASCII85Line) {
        WriteBytes(line, n);
        WriteString("\r\n");
        n = 0;
        dataLine_ = 0;
      }
    }
  };
  // Writes the base-85 digits from last to first, each moved up by 33 into the printable range.
  const auto group = [](uint32_t value, char out[5]) {
    for (int k = 4; k >= 0; --k) {
      out[k] = static_cast<char>(value % 85 + 33);
      value /= 85;
    }
  };
  uint32_t consumed = 0;
  for (; p && consumed < count; ++consumed) {
    a85Value_ = a85Value_ << 8 | p[consumed];
    if (++a85Count_ < 4) continue;
    // A full group of four zero bytes has the short form z. A shortened last group may not use it,
    // which is why the final branch below never does.
    if (a85Value_ == 0) {
      emit("z", 1);
    } else {
      char out[5];
      group(a85Value_, out);
      emit(out, 5);
    }
    a85Count_ = 0;
    a85Value_ = 0;
  }
  // One to three waiting bytes are padded with zeros on the right, and one character more than
  // their number is written. A single 0x41 becomes 0x41000000 and goes out as the two characters
  // 5l.
  if (final && a85Count_ > 0) {
    const uint32_t held = a85Count_;
    char out[5];
    group(a85Value_ << (8 * (4 - held)), out);
    emit(out, held + 1);
    a85Count_ = 0;
    a85Value_ = 0;
  }
  if (n > 0) WriteBytes(line, n);
  return consumed;
}

// ------------------------------------------------------------- inline data

uint16_t GPSLibWriter::BeginData(bool delimiters) {
  uint16_t code = binary_ ? kOk : WriteString("\r\n");
  // Binary data is read as it is: an opening delimiter would be a data
  // byte. Its end is the run-length end code alone.
  if (code == kOk && delimiters && !binary_) code = WriteString(ascii85_ ? "<~" : "<");
  inData_ = 1;
  dataLine_ = 0;
  return code;
}

// May be called repeatedly for one block. Hexadecimal lines continue across calls through
// dataLine_, and an unfinished ASCII85 group stays held until EndData.
uint16_t GPSLibWriter::WriteData(const void* bytes, uint32_t count) {
  if (binary_) return WriteBinary(bytes, count);
  if (ascii85_) {
    WriteASCII85(bytes, count, false);
    return kOk;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint16_t code = kOk;
  for (uint32_t i = 0; p && code == kOk && i < count;) {
    // dataLine_ counts digits, two for each byte. With 100 digits on the line, 64 - 50 leaves room
    // for 14 more bytes, which completes the 128.
    const uint32_t n = std::min(count - i, kHexLineBytes - dataLine_ / 2);
    code = WriteHex(p + i, n);
    i += n;
    dataLine_ += 2 * n;
    if (code == kOk && dataLine_ >= 2 * kHexLineBytes) {
      code = WriteString("\r\n");
      dataLine_ = 0;
    }
  }
  return code;
}

// Closes what BeginData opened. In ASCII85 mode the call without input writes out the held group,
// which has to come before the closing mark.
uint16_t GPSLibWriter::EndData(uint32_t kind, bool delimiters) {
  uint16_t code = kOk;
  if (delimiters) {
    if (binary_) {
      // Byte 0x80 is the end-of-data code of run-length encoding. It is not one of the bytes
      // NeedsQuote lists, so it can go out unquoted.
      if (kind == kRunLengthData) code = Put(0x80);
    } else if (ascii85_) {
      WriteASCII85(nullptr, 0, true);
      code = WriteString("~>");
    } else {
      code = Put('>');
    }
  }
  if (code == kOk) code = WriteString("\r\n");
  inData_ = 0;
  dataLine_ = 0;
  return code;
}

// --------------------------------------------------------------- structure

uint16_t GPSLibWriter::IncludeProcSet(uint32_t index) {
  const bool again = index == kProcSetAgain;
  if (again) index = kStandardProcSet;
  const GPSProcSet* set = PSProcSet(index);
  if (!set) return kBadIndex;
  if (!again && (included_ >> index & 1u) != 0) return kOk;
  RWCString head("%%BeginResource: procset ");
  head += set->name;
  head += " ";
  head += set->version;
  head += " ";
  head += set->revision;
  // The name is written as a literal key directly before the body. BeginProcSet later opens the
  // set under this same name.
  head += "\r\n/";
  head += set->name;
  head += " ";
  uint16_t code = WriteString(head);
  if (code == kOk) code = WriteBytes(set->body, set->length);
  if (code == kOk) code = WriteString("%%EndResource\r\n");
  included_ |= 1u << index;
  return code;
}

// Makes a set current, including it first if needed. Sets above kWin35ProcSet are only included. A
// set that is already open, or a request beyond three levels, succeeds without output.
uint16_t GPSLibWriter::BeginProcSet(uint32_t index) {
  uint16_t code = IncludeProcSet(index);
  if (code != kOk || index > kWin35ProcSet) return code;
  if ((open_ >> index & 1u) != 0 || beginDepth_ >= 3) return kOk;
  code = WriteString(PSProcSet(index)->name);
  if (code == kOk) code = WriteString(" begin\r\n");
  // The bit in open_ and the entry on beginStack_ are changed together, here and in EndProcSet.
  // The closing loop in WriteTrailer depends on that: each call has to remove one entry for the
  // loop to finish.
  open_ |= 1u << index;
  beginStack_[beginDepth_++] = index;
  return code;
}

// PostScript's end removes whichever dictionary is on top, so only the set opened last may be
// closed. A request for another set is ignored and answers kOk.
uint16_t GPSLibWriter::EndProcSet(uint32_t index) {
  if (index > kWin35ProcSet || (open_ >> index & 1u) == 0 || beginDepth_ == 0 ||
      beginStack_[beginDepth_ - 1] != index) {
    return kOk;
  }
  open_ &= ~(1u << index);
  --beginDepth_;
  return WriteString("end\r\n");
}

// On a bad index the name is emptied as well, so no earlier value remains in it.
uint16_t GPSLibWriter::GetProcSetName(uint32_t index, RWCString& name) const {
  const GPSProcSet* set = index <= kWin35ProcSet ? PSProcSet(index) : nullptr;
  name = set ? RWCString(set->name) : RWCString();
  return set ? kOk : kBadIndex;
}

// Writes everything before the first page. The order matters: the sets must be defined in the
// prolog before the setup section opens them, and both stay open for all pages until WriteTrailer
// ends them. Settings such as the title, the binary mode and the error handler must be chosen
// before this call.
uint16_t GPSLibWriter::WriteProlog(bool controlD) {
  pageCounter_ = 0;
  maxPageWidth_ = 0;
  maxPageHeight_ = 0;
  uint16_t code = kOk;
  // Put is used because this byte has to arrive as a bare control byte; WriteBinary would quote
  // it.
  if (controlD) code = Put(0x04);
  // This pair switches the binary protocol on, so it too must go out unquoted and before any
  // quoted data.
  if (code == kOk && binary_) code = WriteBytes("\x01M", 2);
  if (code != kOk) return code;

  // The title reaches a comment line: no control character may end the
  // line early, and the line keeps to the conventions' length.
  RWCString title;
  const RWCString& source = title_.Length() != 0 ? title_ : RWCString("Untitled Document");
  constexpr size_t kTitleRoom = kMaxCommentLine - 9;  // "%%Title: "
  for (size_t i = 0; i < source.Length() && title.Length() < kTitleRoom; ++i) {
    const auto c = static_cast<uint8_t>(source.Data()[i]);
    // Each control character is replaced by one space, so the title keeps its length and a line
    // break inside it cannot start a new header line.
    title += static_cast<char>(c < 0x20 || c == 0x7F ? ' ' : c);
  }
  RWCString head(
      "%!PS-Adobe-3.0\r\n"
      "%%Copyright: the zkprint authors\r\n"
      "%%Copyright: all rights reserved\r\n"
      "%%Title: ");
  head += title;
  head +=
      "\r\n"
      "%%Creator: ZK/Brel PS2 Driver\r\n"
      "%%BoundingBox: (atend)\r\n"
      "%%Pages: (atend)\r\n"
      "%%PageOrder: Special\r\n"
      "%%DocumentNeededResources: (atend)\r\n"
      "%%DocumentSuppliedResources: (atend)\r\n"
      "%%DocumentData: Clean8Bit\r\n"
      "%%LanguageLevel: 2\r\n"
      "%%EndComments\r\n\r\n"
      "%%BeginProlog\r\n";
  code = WriteString(head);
  if (code == kOk && errorHandler_) {
    code = WriteString("%%BeginResource: file ZK_PS_ErrorHandler 1.0 0\r\n");
    if (code == kOk) code = WriteBytes(PSErrorHandler().body, PSErrorHandler().length);
    if (code == kOk) code = WriteString("%%EndResource\r\n");
  }
  if (code == kOk) code = IncludeProcSet(kStandardProcSet);
  if (code == kOk) code = IncludeProcSet(kWin35ProcSet);
  if (code == kOk) code = WriteString("%%EndProlog\r\n\r\n%%BeginSetup\r\n");
  if (code == kOk) code = WriteSetupStrings();
  if (code == kOk && levelCheck_) {
    // Cleared when the check is written, so one request produces one check and a later prolog does
    // not repeat it.
    levelCheck_ = 0;
    code = WriteString(
        "[{\r\n/languagelevel where{pop languagelevel}{1}ifelse 1 eq"
        "{(Error: This job will only work on a level 2 PostScript compatible printer) show}if\r\n"
        "} stopped cleartomark");
  }
  if (code == kOk && pageDeviceChanged_) code = WritePageDevice();
  if (code == kOk && colorRenderingRequest_ && colorRenderingOn_) {
    code = WriteColorRenderingInstall();
  }
  if (code == kOk) code = BeginProcSet(kStandardProcSet);
  if (code == kOk) code = BeginProcSet(kWin35ProcSet);
  // The graphics state is saved while both sets are open, so def stores it in the dictionary on
  // top.
  if (code == kOk) code = WriteString("/pagegstatesave gstate def\r\n%%EndSetup\r\n");
  return code;
}

// The page size and any pending settings must be set before this call, as they are used here. The
// counter starts at zero, so the first page is numbered 1.
uint16_t GPSLibWriter::BeginPage() {
  ++pageCounter_;
  char text[48];
  std::snprintf(text, sizeof text, "%%%%Page: %u %u\r\n", pageCounter_, pageCounter_);
  uint16_t code = WriteString(text);
  if (code == kOk) code = WriteString("%%BeginPageSetup\r\n");
  if (code == kOk && pageDeviceChanged_) code = WritePageDevice();
  // WriteTrailer writes the bounding box from these maxima. Pages of 612 by 792 and 792 by 612
  // give a box of 792 by 792.
  if (pageWidth_ > maxPageWidth_) maxPageWidth_ = pageWidth_;
  if (pageHeight_ > maxPageHeight_) maxPageHeight_ = pageHeight_;
  // EndPage writes the matching grestore. The page device is written before this point, so the
  // restore does not fall back to a state from before it.
  if (code == kOk) code = WriteString("gsave\r\n");
  if (code == kOk) code = WritePageStrings();
  // The transfer function inverts gray, 0.25 becoming 0.75. erasepage paints gray 1 through it, so
  // the background is inverted too. It comes after gsave so that the page's grestore removes it
  // again.
  if (code == kOk && negative_) code = WriteString("{1 exch sub} settransfer erasepage\r\n");
  if (code == kOk) code = WriteString("/MOVE 1 def\r\n%%EndPageSetup\r\n");
  return code;
}

// The page is shown before grestore, while its own graphics state is still in force. The line
// ending in = makes the printer report the page number on its standard output.
uint16_t GPSLibWriter::EndPage() {
  uint16_t code = ShowPage();
  char text[48];
  std::snprintf(text, sizeof text, "grestore\r\n(%%%%[Page: %u]%%%%) =\r\n", pageCounter_);
  if (code == kOk) code = WriteString(text);
  if (code == kOk) code = WriteString("%%PageTrailer\r\n");
  return code;
}

// Supplies the values the prolog announced as (atend), so it must follow the last page. It also
// closes the sets still open, last opened first, which keeps every begin paired with an end.
uint16_t GPSLibWriter::WriteTrailer(bool controlD) {
  char box[80];
  std::snprintf(box, sizeof box, "%%%%Trailer\r\n%%%%BoundingBox: 0 0 %d %d\r\n", maxPageWidth_,
                maxPageHeight_);
  uint16_t code = WriteString(box);
  if (code == kOk) {
    code = WriteString("%%DocumentNeededResources:\r\n%%DocumentSuppliedResources:\r\n");
  }
  if (code == kOk && errorHandler_) code = WriteString("%%+ file ZK_PS_ErrorHandler 1.0 0\r\n");
  // Only sets whose bit is in included_ are listed, so the supplied resources match what was
  // written.
  for (uint32_t i = 0; i <= kWin35ProcSet && code == kOk; ++i) {
    if ((included_ >> i & 1u) == 0) continue;
    const GPSProcSet* set = PSProcSet(i);
    RWCString line("%%+ procset ");
    line += set->name;
    line += " ";
    line += set->version;
    line += " ";
    line += set->revision;
    line += "\r\n";
    code = WriteString(line);
  }
  while (code == kOk && beginDepth_ > 0) code = EndProcSet(beginStack_[beginDepth_ - 1]);
  char pages[48];
  std::snprintf(pages, sizeof pages, "%%%%Pages: %u\r\n", pageCounter_);
  if (code == kOk) code = WriteString(pages);
  if (code == kOk) code = WriteString("(%%[LastPage]%%) =\r\n%%EOF\r\n");
  if (code == kOk && controlD) code = Put(0x04);
  return code;
}

// --------------------------------------------------------------- operators

uint16_t GPSLibWriter::WriteOperator(uint32_t code, bool lineEnd) {
  if (code == 0) return kOk;
  // Four characters and a two-byte line end need six places.
  char text[7];
  int n = 0;
  int last = 0;
  // Finds the highest byte in use, which gives the length of the name.
  for (int i = 0; i < 4; ++i) {
    if ((code >> (8 * i) & 0xFF) != 0) last = i;
  }
  for (int i = 0; i <= last; ++i) text[n++] = static_cast<char>(code >> (8 * i) & 0xFF);
  if (lineEnd) {
    text[n++] = '\r';
    text[n++] = '\n';
  } else {
    text[n++] = ' ';
  }
  return WriteBytes(text, static_cast<uint32_t>(n));
}

// Used by the arc, chord, ellipse, pie and rounded rectangle methods. The operator b ends with a
// space, so the shape's own operator can follow it.
uint16_t GPSLibWriter::Box(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const uint16_t code = Ints({left, top, right, bottom});
  return code == kOk ? WriteOperator(PSOp("b"), false) : code;
}

// The direction is passed first through its own setter a, then come the start and end points, then
// the bounding box and the shape operator.
uint16_t GPSLibWriter::Arc(int32_t direction, int32_t sx, int32_t sy, int32_t ex, int32_t ey,
                           int32_t left, int32_t top, int32_t right, int32_t bottom) {
  uint16_t code = WriteInt(direction);
  if (code == kOk) code = WriteOperator(PSOp("a"), false);
  if (code == kOk) code = Ints({sx, sy, ex, ey});
  if (code == kOk) code = Box(left, top, right, bottom);
  return code == kOk ? Op("A") : code;
}

uint16_t GPSLibWriter::Chord(int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t left,
                             int32_t top, int32_t right, int32_t bottom) {
  uint16_t code = Ints({sx, sy, ex, ey});
  if (code == kOk) code = Box(left, top, right, bottom);
  return code == kOk ? Op("C") : code;
}

uint16_t GPSLibWriter::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const uint16_t code = Box(left, top, right, bottom);
  return code == kOk ? Op("D") : code;
}

uint16_t GPSLibWriter::Pie(int32_t sx, int32_t sy, int32_t ex, int32_t ey, int32_t left,
                           int32_t top, int32_t right, int32_t bottom) {
  uint16_t code = Ints({sx, sy, ex, ey});
  if (code == kOk) code = Box(left, top, right, bottom);
  return code == kOk ? Op("AA") : code;
}

uint16_t GPSLibWriter::RoundRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                      int32_t cornerWidth, int32_t cornerHeight) {
  uint16_t code = Box(left, top, right, bottom);
  if (code == kOk) code = Ints({cornerWidth, cornerHeight});
  if (code == kOk) code = WriteOperator(PSOp("d"), false);
  return code == kOk ? Op("AB") : code;
}

uint16_t GPSLibWriter::Rectangle(int32_t width, int32_t height, int32_t x, int32_t y) {
  const uint16_t code = Ints({width, height, x, y});
  return code == kOk ? Op("B") : code;
}

uint16_t GPSLibWriter::RectanglePath(int32_t width, int32_t height, int32_t x, int32_t y) {
  const uint16_t code = Ints({width, height, x, y});
  return code == kOk ? Op("BP") : code;
}

// The count is handed over with c, and the coordinate pairs follow the operator instead of
// standing before it as operands. The count must therefore match the pairs written. Counts a
// signed 32-bit integer cannot hold are refused before any output.
uint16_t GPSLibWriter::Points(const int32_t* xy, uint32_t count, const char* op) {
  if (count > 0x7FFFFFFF) return kBadNumber;
  uint16_t code = WriteInt(static_cast<int32_t>(count));
  if (code == kOk) code = WriteOperator(PSOp("c"), false);
  if (code == kOk) code = Op(op);
  for (uint32_t i = 0; i < count && xy && code == kOk; ++i) {
    code = Ints({xy[2 * i], xy[2 * i + 1]});
    // Short lines for the conventions' line length.
    if (code == kOk && (i % 8 == 7 || i + 1 == count)) code = WriteString("\r\n");
  }
  return code;
}

uint16_t GPSLibWriter::PolyBezier(const int32_t* xy, uint32_t count) {
  return Points(xy, count, "BZ");
}
uint16_t GPSLibWriter::PolyLine(const int32_t* xy, uint32_t count) {
  return Points(xy, count, "M");
}

uint16_t GPSLibWriter::MoveLine(int32_t x, int32_t y) {
  const uint16_t code = Ints({x, y});
  return code == kOk ? Op("Q") : code;
}
uint16_t GPSLibWriter::ClosePath() { return Op("N"); }
uint16_t GPSLibWriter::NewPath() { return Op("O"); }
uint16_t GPSLibWriter::Paint() { return Op("P"); }

// Here too the operands come after the operator: x, y, the number of runs and then two integers
// for each run. The array pairs must hold 2 * runs values.
uint16_t GPSLibWriter::ScanLine(int32_t x, int32_t y, const int32_t* pairs, uint32_t runs) {
  if (runs > 0x7FFFFFFF) return kBadNumber;
  uint16_t code = Op("S");
  if (code == kOk) code = Ints({x, y, static_cast<int32_t>(runs)});
  for (uint32_t i = 0; i < runs && pairs && code == kOk; ++i) {
    code = Ints({pairs[2 * i], pairs[2 * i + 1]});
    if (code == kOk && i % 8 == 7) code = WriteString("\r\n");
  }
  return code == kOk ? WriteString("\r\n") : code;
}

uint16_t GPSLibWriter::BrushNull() { return Op("E"); }
uint16_t GPSLibWriter::BrushGray(int32_t gray) {
  const uint16_t code = WriteInt(gray);
  return code == kOk ? Op("F") : code;
}
uint16_t GPSLibWriter::BrushPattern() { return Op("G"); }
uint16_t GPSLibWriter::BrushColor(int32_t red, int32_t green, int32_t blue) {
  const uint16_t code = Ints({red, green, blue});
  return code == kOk ? Op("H") : code;
}
uint16_t GPSLibWriter::PenNull() { return Op("I"); }
uint16_t GPSLibWriter::PenGray(int32_t gray) {
  const uint16_t code = WriteInt(gray);
  return code == kOk ? Op("J") : code;
}
uint16_t GPSLibWriter::PenPattern(int32_t pattern) {
  const uint16_t code = WriteInt(pattern);
  return code == kOk ? Op("K") : code;
}
uint16_t GPSLibWriter::PenColor(int32_t red, int32_t green, int32_t blue) {
  const uint16_t code = Ints({red, green, blue});
  return code == kOk ? Op("L") : code;
}

// Each use defines a method that writes its integer and then the operator, so a new setting of
// this kind needs one line below and a declaration in the class.
#define ZK_PS_ONE_INT(Name, op)                  \
  uint16_t GPSLibWriter::Name(int32_t value) {   \
    const uint16_t code = WriteInt(value);       \
    return code == kOk ? Op(op) : code;          \
  }
ZK_PS_ONE_INT(FillMode, "T")
ZK_PS_ONE_INT(ClipMode, "U")
ZK_PS_ONE_INT(LineWidth, "V")
ZK_PS_ONE_INT(LineCap, "AH")
ZK_PS_ONE_INT(LineJoin, "AI")
ZK_PS_ONE_INT(MiterLimit, "AJ")
ZK_PS_ONE_INT(Transparency, "Z")
ZK_PS_ONE_INT(ColorSpace, "AK")
#undef ZK_PS_ONE_INT

uint16_t GPSLibWriter::RasterOperation(int32_t rop) {
  // The value is remembered before anything is written, so rop_ changes even if the write fails.
  rop_ = static_cast<uint32_t>(rop);
  const uint16_t code = WriteInt(rop);
  return code == kOk ? Op("R3") : code;
}

uint16_t GPSLibWriter::Dash(const int16_t* lengths, uint32_t count) {
  const uint16_t code = WriteIntArray(lengths, count);
  return code == kOk ? Op("W") : code;
}

// The region value goes through its setter e before the rectangle's own operands, and ClipPath
// uses the same setter.
uint16_t GPSLibWriter::ClipRectangle(int32_t region, int32_t width, int32_t height, int32_t x,
                                     int32_t y) {
  uint16_t code = WriteInt(region);
  if (code == kOk) code = WriteOperator(PSOp("e"), false);
  if (code == kOk) code = Ints({width, height, x, y});
  return code == kOk ? Op("CB") : code;
}

uint16_t GPSLibWriter::ClipPath(int32_t region) {
  uint16_t code = WriteInt(region);
  if (code == kOk) code = WriteOperator(PSOp("e"), false);
  return code == kOk ? Op("AG") : code;
}

uint16_t GPSLibWriter::InitClip() { return Op("Y"); }
uint16_t GPSLibWriter::InitMatrix() { return Op("AF"); }

uint16_t GPSLibWriter::Translate(int32_t x, int32_t y) {
  const uint16_t code = Ints({x, y});
  return code == kOk ? Op("AE") : code;
}

uint16_t GPSLibWriter::Rotate(float angle) {
  const uint16_t code = WriteReal(angle);
  return code == kOk ? Op("AD") : code;
}

uint16_t GPSLibWriter::Scale(float x, float y) {
  uint16_t code = WriteReal(x);
  if (code == kOk) code = WriteReal(y);
  return code == kOk ? Op("AC") : code;
}

// Scales by the reciprocals, so 4 and 2 are written as .2500 and .5000. The division uses GReal
// arithmetic, and RealAtRest turns each result back into a float for Scale.
uint16_t GPSLibWriter::InverseScale(float x, float y) {
  const GReal one = RealFromLong(1);
  return Scale(RealAtRest(RealDiv(one, RealOf(x))), RealAtRest(RealDiv(one, RealOf(y))));
}

// The palette goes out as a hexadecimal string, so a null or empty one is written as <>. The space
// keeps it apart from the operator.
uint16_t GPSLibWriter::IndexedColorSpace(int32_t kind, int32_t depth, const uint8_t* palette,
                                         uint32_t bytes) {
  uint16_t code = Ints({kind, depth});
  if (code == kOk) code = WriteHexString(palette, bytes);
  if (code == kOk) code = WriteString(" ");
  return code == kOk ? Op("AL") : code;
}

// The operands of an image or pattern header, each with its setter; the
// transparency flag only for a pattern.
uint16_t GPSLibWriter::HeaderOperands(int32_t mapping, int32_t bits, const int32_t* transparent,
                                      int32_t sourceWidth, int32_t sourceHeight,
                                      int32_t destWidth, int32_t destHeight) {
  const struct {
    int32_t value;
    const char* setter;
  } operands[] = {{mapping, "h"}, {bits, "i"}, {transparent ? *transparent : 0, "m"},
                  {sourceWidth, "j"}, {sourceHeight, "k"}};
  uint16_t code = kOk;
  for (const auto& o : operands) {
    // Images pass a null pointer for the flag; the 0 in the table only fills its place and is not
    // written. An image with mapping 1, 8 bits, source 100 by 50 and target 200 by 100 gives 1 h 8
    // i 100 j 50 k 200 100 g.
    if (o.setter[0] == 'm' && !transparent) continue;
    if (code == kOk) code = WriteInt(o.value);
    if (code == kOk) code = WriteOperator(PSOp(o.setter), false);
  }
  if (code == kOk) code = Ints({destWidth, destHeight});
  return code == kOk ? WriteOperator(PSOp("g"), false) : code;
}

uint16_t GPSLibWriter::ImageHeader(int32_t mapping, int32_t bits, int32_t sourceWidth,
                                   int32_t sourceHeight, int32_t destWidth, int32_t destHeight) {
  const uint16_t code =
      HeaderOperands(mapping, bits, nullptr, sourceWidth, sourceHeight, destWidth, destHeight);
  return code == kOk ? Op("AP") : code;
}

uint16_t GPSLibWriter::PatternHeader(int32_t mapping, int32_t bits, int32_t transparent,
                                     int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth,
                                     int32_t destHeight) {
  const uint16_t code =
      HeaderOperands(mapping, bits, &transparent, sourceWidth, sourceHeight, destWidth, destHeight);
  return code == kOk ? Op("AM") : code;
}

// A block's row, count, compression and decoder with its operator, then the
// data length and l; the line ends after l only before binary image data.
uint16_t GPSLibWriter::Block(const char* op, int32_t firstRow, int32_t rows, int32_t compression,
                             int32_t decoder, bool lineEnd) {
  uint16_t code = Ints({firstRow, rows, compression, decoder});
  if (code == kOk) code = Op(op);
  // dataLength_ must already hold the length of the data that follows. The mask keeps the value
  // from turning negative in the signed conversion.
  if (code == kOk) code = WriteInt(static_cast<int32_t>(dataLength_ & 0x7FFFFFFF));
  if (code == kOk) code = WriteOperator(PSOp("l"), lineEnd);
  return code;
}

uint16_t GPSLibWriter::ImageBlock(int32_t firstRow, int32_t rows, int32_t compression,
                                  int32_t decoder) {
  // BeginData writes no line break in binary mode, so the break that separates the header from the
  // data has to come from here. In the other modes BeginData supplies it, and false avoids a
  // second one.
  return Block("AQ", firstRow, rows, compression, decoder, binary_ != 0);
}

uint16_t GPSLibWriter::PatternBlock(int32_t firstRow, int32_t rows, int32_t compression,
                                    int32_t decoder) {
  return Block("AN", firstRow, rows, compression, decoder, false);
}

uint16_t GPSLibWriter::ImageEnd() { return Op("AR"); }
uint16_t GPSLibWriter::NoOp() { return Op("AO"); }
uint16_t GPSLibWriter::ShowPage() { return Op("AS"); }

// --------------------------------------------------------------------- text

uint16_t GPSLibWriter::WriteSelectFont(const RWCString& name, bool literal, float height, float slant, float shear,
                                       float sx, float sy, float angle) {
  // The font matrix in the library's reals (the engine's floating-point
  // objects in kernel mode).
  const GReal least = RealOf(0.01f);
  const GReal zero = RealOf(0.0f);
  // A height of zero or less, and a scale of exactly zero, are replaced by 0.01, so neither can
  // put a zero on the matrix diagonal. Negative scales are kept, which allows mirrored text.
  const GReal h = RealLess(zero, RealOf(height)) ? RealOf(height) : least;
  const GReal a = RealMul(h, RealEqual(RealOf(sx), zero) ? least : RealOf(sx));
  const GReal b = RealMul(h, RealEqual(RealOf(sy), zero) ? least : RealOf(sy));
  uint16_t code = WriteString("[ ");
  for (const GReal& v : {a, RealOf(shear), RealMul(RealOf(slant), a), RealNeg(b)}) {
    if (code == kOk) code = WriteFontReal(RealAtRest(v));
  }
  if (code == kOk) code = WriteString(" 0 0 ] ");
  if (code == kOk) code = WriteFontReal(-angle);
  if (code == kOk) code = WriteString(" ");
  if (code == kOk) code = literal ? WriteStringLiteral(name) : WriteString(name);
  if (code == kOk) code = WriteString(" DF ");
  return code;
}

// Writes the codes as a hexadecimal string, then optional positions, the bold value and the
// operator that fits. When given, xs and ys must each hold count entries; with both, x and y
// alternate in one array.
uint16_t GPSLibWriter::WriteText(const uint8_t* bytes, uint32_t count, const int16_t* xs, const int16_t* ys,
                                 uint32_t bold) {
  // One buffer for the codes: two digits a byte and the brackets.
  // A long text breaks its lines, which the scanner skips in a string of
  // digits and between numbers.
  std::unique_ptr<char[]> text(new char[2 * size_t{count} + 2 * (count / kHexLineBytes) + 20]);
  size_t n = 0;
  text[n++] = '\r';
  text[n++] = '\n';
  text[n++] = '<';
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < count; ++i) {
    // A break comes before byte 64, 128 and so on. For 130 bytes that makes 260 digits, two breaks
    // of two characters and five fixed characters, which is 269 against the 284 allocated.
    if (i > 0 && i % kHexLineBytes == 0) {
      text[n++] = '\r';
      text[n++] = '\n';
    }
    text[n++] = kDigits[bytes[i] >> 4];
    text[n++] = kDigits[bytes[i] & 15];
  }
  text[n++] = '>';
  text[n++] = ' ';
  uint16_t code = WriteBytes(text.get(), static_cast<uint32_t>(n));
  // Limited to 65535 rather than cut to 16 bits, so a larger value does not wrap round to a small
  // one.
  const auto boldValue = static_cast<int32_t>(static_cast<uint16_t>(std::min<uint32_t>(bold, 0xFFFF)));
  // A single character needs no positions, so it takes the plain SH form below even when arrays
  // are passed.
  if ((xs || ys) && count > 1) {
    if (code == kOk) code = WriteString("[");
    for (uint32_t i = 0; i < count && code == kOk; ++i) {
      if (i > 0 && i % 24 == 0) code = WriteString("\r\n");
      if (xs && code == kOk) code = WriteIntToken(xs[i]);
      if (ys && code == kOk) code = WriteIntToken(ys[i]);
    }
    if (code == kOk) code = WriteString("] ");
    if (code == kOk) code = WriteIntToken(boldValue);
    if (code == kOk) code = WriteString(xs && ys ? " XYS\r\n" : xs ? " XS\r\n" : " YS\r\n");
    return code;
  }
  if (code == kOk) code = WriteString(" ");
  if (code == kOk) code = WriteIntToken(boldValue);
  if (code == kOk) code = WriteString(" SH\r\n");
  return code;
}
