/*
 * Parses a printer job in a single forward pass. Run holds the current language and hands each
 * position to the PJL, PCL or GL/2 routine, which moves pos_ past what it read and stores the
 * result in the PclReading. Commands also update the current page, which a form feed moves to the
 * finished ones. The first failure ends the pass, so the reading then holds what came before it.
 */
#include "support/pcl5reader.h"

#include <cstdlib>
#include <string_view>

namespace zktest {

namespace {

constexpr uint8_t kEsc = 0x1b;
constexpr std::string_view kUEL = "\x1b%-12345X";

// These two ranges lie exactly 32 apart, from '@' and '`' to '^' and '~', so subtracting 32 from a
// character IsLower accepts gives one IsUpper accepts.
bool IsUpper(uint8_t c) { return c >= '@' && c <= '^'; }
bool IsLower(uint8_t c) { return c >= '`' && c <= '~'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

class Reader {
 public:
  Reader(const std::string& bytes, PclReading& out)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())), size_(bytes.size()), out_(out) {}

  void Run() {
    enum { kPjl, kPcl, kGl2 } mode = kPcl;
    while (pos_ < size_ && out_.Ok()) {
      // Tested ahead of the mode, so the exit works from any language. One inside a command's
      // binary data is not seen here, because Record has already stepped over those bytes.
      if (Starts(kUEL)) {
        pos_ += kUEL.size();
        ++out_.universalExits;
        mode = kPjl;
        continue;
      }
      if (mode == kPjl) {
        // Pjl consumes nothing when it answers false; the same byte is read again as PCL on the
        // next pass.
        if (!Pjl()) mode = kPcl;
      } else if (mode == kPcl) {
        if (data_[pos_] == kEsc) {
          if (Escape() == 'B') mode = kGl2;
        } else {
          Text();
        }
      } else {
        if (data_[pos_] == kEsc) {
          if (Escape() == 'A') mode = kPcl;
        } else {
          Gl2();
        }
      }
    }
  }

 private:
  bool Starts(std::string_view s) const {
    return size_ - pos_ >= s.size() && std::string_view(reinterpret_cast<const char*>(data_ + pos_), s.size()) == s;
  }

  void Fail(const std::string& message) {
    // Keeps the first error and its offset, since a caller may go on for a few steps before Run
    // sees the failure and stops.
    if (!out_.error.empty()) return;
    out_.error = message;
    out_.errorOffset = pos_;
  }

  // One PJL line, or false when PJL gives way to the language that follows.
  bool Pjl() {
    if (!Starts("@PJL")) return false;
    const size_t start = pos_;
    while (pos_ < size_ && data_[pos_] != '\n') {
      // Answers true though it failed: false would mean that PJL has ended. The loop in Run stops
      // on the error instead.
      if (data_[pos_] == kEsc) return Fail("escape inside a PJL line"), true;
      ++pos_;
    }
    if (pos_ == size_) return Fail("PJL line without a line end"), true;
    size_t end = pos_;
    if (end > start && data_[end - 1] == '\r') --end;
    out_.pjl.emplace_back(reinterpret_cast<const char*>(data_ + start), end - start);
    ++pos_;
    return true;
  }

  void Text() {
    const uint8_t c = data_[pos_++];
    if (c == 0x0c) {
      out_.current.end = pos_ - 1;
      out_.pages.push_back(out_.current);
      // A fresh page starts from the defaults, so it shows just what was set after the form feed.
      // The cursor position lives in the reader and carries over.
      out_.current = PclPage();
      return;
    }
    out_.text.push_back(static_cast<char>(c));
    out_.textAt.push_back(pos_ - 1);
  }

  // Reads an escape sequence; answers 'A' or 'B' for a switch into PCL or
  // GL/2, else 0.
  char Escape() {
    const size_t start = pos_++;
    if (pos_ >= size_) return Fail("escape at the end"), 0;
    const uint8_t c = data_[pos_];
    // Has to come before the range tests below, because '%' also falls within '!' to '/' and would
    // be read as a parameterised command.
    if (c == '%') {
      // "ESC%#A", "ESC%#B" (and the exit, handled by the caller).
      ++pos_;
      const std::string value = Number();
      if (pos_ >= size_) return Fail("unterminated mode switch"), 0;
      const uint8_t t = data_[pos_++];
      if (t != 'A' && t != 'B') return Fail("unknown mode switch"), 0;
      Record('%', 0, static_cast<char>(t), value, start);
      return static_cast<char>(t);
    }
    if (c >= '0' && c <= '~') {
      ++pos_;
      PclCommand command;
      command.group = static_cast<char>(c);
      command.offset = start;
      if (c == 'E') ++out_.resets;
      out_.commands.push_back(command);
      return 0;
    }
    if (c < '!' || c > '/') return Fail("escape with an invalid character"), 0;
    const char parameterized = static_cast<char>(c);
    ++pos_;
    // Font selection by symbol set or ID ("ESC(19U", "ESC(1001X") has no
    // group character.
    const bool fontSelection = (c == '(' || c == ')') && pos_ < size_ &&
                               (IsDigit(data_[pos_]) || data_[pos_] == '+' || data_[pos_] == '-' || data_[pos_] == '.');
    if (!fontSelection && (pos_ >= size_ || !IsLower(data_[pos_]))) {
      return Fail("escape without a group character"), 0;
    }
    const char group = fontSelection ? 0 : static_cast<char>(data_[pos_++]);
    // In "ESC&l1o2A" the value 1 with 'o' is recorded as "&lO"; the lower-case letter keeps the
    // sequence open, so 2 with 'A' becomes "&lA" under the same group, and the upper-case letter
    // ends it.
    for (;;) {
      const std::string value = Number();
      if (pos_ >= size_) return Fail("escape without a terminator"), 0;
      const uint8_t p = data_[pos_++];
      if (IsLower(p)) {
        Record(parameterized, group, static_cast<char>(p - 32), value, start);
        continue;
      }
      if (!IsUpper(p)) return Fail("escape with an invalid parameter character"), 0;
      Record(parameterized, group, static_cast<char>(p), value, start);
      return 0;
    }
  }

  // Sign, digits and a fraction.
  std::string Number() {
    // Consumes nothing and answers an empty string when no number stands here; callers read that
    // as a missing value, not as an error.
    const size_t start = pos_;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    while (pos_ < size_ && ((data_[pos_] >= '0' && data_[pos_] <= '9') || data_[pos_] == '.')) ++pos_;
    return std::string(reinterpret_cast<const char*>(data_ + start), pos_ - start);
  }

  // Binary data follows commands whose value is a byte count.
  static bool CarriesData(char parameterized, char group, char parameter) {
    if (parameter == 'W') return true;
    if (parameterized == '*' && group == 'b' && parameter == 'V') return true;
    return parameterized == '&' && group == 'p' && parameter == 'X';
  }

  void Record(char parameterized, char group, char parameter, const std::string& value,
              size_t offset) {
    PclCommand command;
    command.parameterized = parameterized;
    command.group = group;
    command.parameter = parameter;
    command.value = value;
    command.offset = offset;
    if (CarriesData(parameterized, group, parameter)) {
      const long count = std::strtol(value.c_str(), nullptr, 10);
      // Checked before the copy, so a negative count or one larger than the bytes left never forms
      // a range outside the job.
      if (count < 0 || static_cast<size_t>(count) > size_ - pos_) return Fail("data past the end");
      command.data.assign(data_ + pos_, data_ + pos_ + count);
      pos_ += static_cast<size_t>(count);
    }
    // Draw reads the command, so it must run before the command is moved into the list.
    Draw(command);
    out_.commands.push_back(std::move(command));
  }

  void Draw(const PclCommand& c) {
    PclPage& page = out_.current;
    const std::string name = c.Name();
    const int32_t v = c.Integer();
    if (name == "&lA") page.paperSize = v;
    if (name == "&lO") page.orientation = v;
    if (name == "&lX") page.copies = v;
    if (name == "&lS") page.duplex = v;
    if (name == "&lH") page.paperSource = v;
    if (name == "&uD") out_.unitOfMeasure = v;
    if (name == "*tR") out_.rasterResolution = v;
    if (name == "*pX" || name == "*pY") {
      int32_t& axis = name == "*pX" ? x_ : y_;
      // A signed value moves relative to the present position: from 300, "+50" leads to 350, while
      // a plain "50" leads to 50. Each axis adds its own point, so "*p300x400Y" from the origin
      // gives (300, 0) and then (300, 400).
      axis = c.HasSign() ? axis + v : v;
      page.cursor.push_back({x_, y_});
    }
    if (name == "*bW") page.rasterBlocks.emplace_back(c.data.begin(), c.data.end());
  }

  // One GL/2 instruction, or separators between instructions.
  void Gl2() {
    const uint8_t c = data_[pos_];
    if (c == ';' || c == ',' || c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      ++pos_;
      return;
    }
    if (!IsLetter(c) || pos_ + 1 >= size_ || !IsLetter(data_[pos_ + 1])) {
      return Fail("stray byte in GL/2");
    }
    GL2Instruction instruction;
    instruction.offset = pos_;
    // Clearing bit 0x20 turns a lower-case letter into upper case, so "pa" and "PA" give the same
    // mnemonic.
    instruction.mnemonic = {static_cast<char>(c & ~0x20), static_cast<char>(data_[pos_ + 1] & ~0x20)};
    pos_ += 2;
    if (instruction.mnemonic == "LB") {
      if (!Label(instruction)) return;
    } else if (instruction.mnemonic == "DT") {
      // The terminator is the character that follows (none: byte 3), then
      // its mode.
      labelEnd_ = 0x03;
      if (pos_ < size_ && data_[pos_] != ';') labelEnd_ = data_[pos_++];
      Numbers(instruction);
    } else if (instruction.mnemonic == "PE") {
      if (!Encoded(instruction)) return;
    } else {
      Numbers(instruction);
      // Lasts until the next LM: "LM1" turns pairs on, while any other first number, or none,
      // turns them off.
      if (instruction.mnemonic == "LM") twoByteLabels_ = !instruction.numbers.empty() && instruction.numbers[0] == 1;
    }
    out_.current.gl2.push_back(std::move(instruction));
  }

  // The label's bytes up to its terminator; in two-byte mode the codes go
  // in pairs and the terminator follows a zero byte.
  bool Label(GL2Instruction& instruction) {
    if (!twoByteLabels_) {
      while (pos_ < size_ && data_[pos_] != labelEnd_) instruction.text.push_back(static_cast<char>(data_[pos_++]));
      if (pos_ == size_) return Fail("label without its terminator"), false;
      ++pos_;
      return true;
    }
    // With terminator 3, the bytes 0, 65, 0, 3 give the text 0, 65. The pair 1, 3 is a code, as
    // its high byte is not zero. A single byte left over cannot form a pair and leads to the
    // failure below.
    while (size_ - pos_ >= 2) {
      const uint8_t high = data_[pos_];
      const uint8_t low = data_[pos_ + 1];
      pos_ += 2;
      if (high == 0 && low == labelEnd_) return true;
      instruction.text.push_back(static_cast<char>(high));
      instruction.text.push_back(static_cast<char>(low));
    }
    pos_ = size_;
    return Fail("label without its terminator"), false;
  }

  void Numbers(GL2Instruction& instruction) {
    for (;;) {
      while (pos_ < size_ && (data_[pos_] == ',' || data_[pos_] == ' ')) ++pos_;
      if (pos_ >= size_) return;
      const uint8_t c = data_[pos_];
      // Stops at the first byte that cannot start a number and leaves it, the semicolon included,
      // for Gl2 to handle.
      if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) return;
      const std::string number = Number();
      instruction.numbers.push_back(std::strtod(number.c_str(), nullptr));
    }
  }

  // The encoded polyline: flags and base-64 numbers up to the semicolon.
  bool Encoded(GL2Instruction& instruction) {
    bool sevenBit = false;
    int fractionBits = 0;
    uint32_t z = 0;
    uint32_t scale = 1;
    bool inNumber = false;
    bool nextIsFractionBits = false;
    uint8_t flags = 0;
    while (pos_ < size_ && data_[pos_] != ';') {
      const uint8_t b = data_[pos_++];
      // Flags add up until the next number takes them: "<=" ahead of a pair gives its first number
      // both flags and its second none. These marks all lie below 63, the lowest digit, so they
      // cannot be mistaken for one.
      if (!inNumber && (b == ':' || b == '<' || b == '=')) {
        if (b == '<') flags |= GL2Instruction::kPenUp;
        if (b == '=') flags |= GL2Instruction::kAbsolute;
        continue;
      }
      if (!inNumber && b == '>') {
        nextIsFractionBits = true;
        continue;
      }
      if (!inNumber && b == '7') {
        sevenBit = true;
        continue;
      }
      const uint32_t terminal = sevenBit ? 95 : 191;
      if (b < 63 || (sevenBit && b > 126)) return Fail("byte outside the encoded range"), false;
      // Allows five bytes a number in either base, which keeps the sum z within 32 bits.
      if (scale > (1u << 24)) return Fail("encoded number too long"), false;
      inNumber = true;
      // Digits come lowest first and the last one is offset by terminal instead of 63. In base 64
      // the bytes 71 and 194 give 8 + 3 * 64 = 200.
      if (b >= terminal) {
        z += (b - terminal) * scale;
        // The lowest bit is the sign and the rest the magnitude: 200 gives 100, and 7 gives -3.
        const double n = (z & 1) ? -static_cast<double>(z >> 1) : static_cast<double>(z >> 1);
        if (nextIsFractionBits) {
          fractionBits = static_cast<int>(n);
          nextIsFractionBits = false;
        } else {
          // The number after '>' sets the fraction bits for those that follow: with 2 of them, 100
          // becomes 25. The mask keeps the shift between 0 and 15.
          instruction.numbers.push_back(n / static_cast<double>(1u << (fractionBits & 15)));
          instruction.flags.push_back(flags);
          flags = 0;
        }
        z = 0;
        scale = 1;
        inNumber = false;
      } else {
        z += (b - 63) * scale;
        scale *= sevenBit ? 32 : 64;
      }
    }
    if (pos_ == size_ || inNumber) return Fail("encoded polyline without its end"), false;
    ++pos_;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  PclReading& out_;
  int32_t x_ = 0;
  int32_t y_ = 0;
  // The label terminator and the pair mode outlive an instruction and a page; a DT or LM changes
  // them for later labels.
  uint8_t labelEnd_ = 0x03;
  bool twoByteLabels_ = false;
};

}  // namespace

std::string PclCommand::Name() const {
  std::string name;
  // Parts that are zero are left out, so a reset is named "E" and the font selection "ESC(19U" is
  // named "(U".
  if (parameterized) name.push_back(parameterized);
  if (group) name.push_back(group);
  if (parameter) name.push_back(parameter);
  return name;
}

int32_t PclCommand::Integer() const { return static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10)); }

std::vector<std::string> PclReading::CommandTexts() const {
  std::vector<std::string> texts;
  for (const PclCommand& c : commands) {
    std::string text;
    if (c.parameterized) text.push_back(c.parameterized);
    if (c.group) text.push_back(c.group);
    // The value stands between group and parameter, as in the job; binary data is left out.
    text += c.value;
    if (c.parameter) text.push_back(c.parameter);
    texts.push_back(text);
  }
  return texts;
}

PclReading ReadPcl(const std::string& bytes) {
  PclReading reading;
  // A page without a closing form feed stays in current and does not appear among the finished
  // pages.
  Reader(bytes, reading).Run();
  return reading;
}

}  // namespace zktest
