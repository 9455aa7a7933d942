// A test-side reader of a printer job: PJL lines between Universal Exit
// Language sequences, PCL 5 escape sequences (two-character ones, and
// parameterised ones with combined parameter groups and the binary data
// that a count announces), the switches into and out of GL/2, and GL/2
// instructions with their numbers, label text and encoded polylines.
// Written from the public definitions of the three languages, not from our
// writers. It accounts for every byte: anything it cannot place is an
// error with its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zktest {

// One PCL command; a combined sequence ("ESC&l1o2A") gives one each.
struct PclCommand {
  char parameterized = 0;  // '&', '*', '(' ... ; 0 for a two-character escape
  char group = 0;          // 'l', 'p' ... ; the character of a two-character escape;
                           // 0 for a font selection ("ESC(19U", "ESC(1001X")
  char parameter = 0;      // upper-case: 'O', 'A' ...
  std::string value;       // as written, sign and fraction included
  std::vector<uint8_t> data;  // the bytes a data command carries
  size_t offset = 0;          // of its ESC

  // "&lO", "*pX", "E" ...: the command's name without its value.
  std::string Name() const;
  int32_t Integer() const;  // the value's integer part (0 when none)
  bool HasSign() const { return !value.empty() && (value[0] == '+' || value[0] == '-'); }
};

struct GL2Instruction {
  std::string mnemonic;         // upper case
  std::vector<double> numbers;  // PE: the decoded numbers
  // PE: the flags ahead of each number (kPenUp, kAbsolute); they apply to
  // the coordinate pair the number starts.
  std::vector<uint8_t> flags;
  static constexpr uint8_t kPenUp = 1;
  static constexpr uint8_t kAbsolute = 2;
  std::string text;             // LB: the label (two bytes a code after "LM1")
  size_t offset = 0;            // of its first letter
};

struct PclPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PclPoint&) const = default;
};

// What one page drew (a page ends at a form feed).
struct PclPage {
  int32_t paperSize = -1;      // "&l#A"
  int32_t orientation = -1;    // "&l#O", the last one
  int32_t copies = 1;          // "&l#X"
  int32_t duplex = -1;         // "&l#S"
  int32_t paperSource = -1;    // "&l#H"
  std::vector<PclPoint> cursor;         // the position after each move
  std::vector<std::string> rasterBlocks;  // data of each "*b#W"
  std::vector<GL2Instruction> gl2;
  size_t end = 0;  // offset of its form feed
};

struct PclReading {
  std::vector<std::string> pjl;  // "@PJL" lines, without line ends
  int32_t universalExits = 0;
  int32_t resets = 0;            // "ESC E"
  int32_t unitOfMeasure = -1;    // "&u#D"
  int32_t rasterResolution = -1; // "*t#R"
  std::vector<PclCommand> commands;  // every PCL command in order
  std::vector<PclPage> pages;        // finished pages
  PclPage current;                   // the page being drawn
  std::string text;                  // bytes printed as text
  std::vector<size_t> textAt;        // the offset of each
  std::string error;                 // empty when every byte was placed
  size_t errorOffset = 0;

  bool Ok() const { return error.empty(); }
  // The names of the commands, in order, as "&l1O" (name with value).
  std::vector<std::string> CommandTexts() const;
};

PclReading ReadPcl(const std::string& bytes);

}  // namespace zktest
