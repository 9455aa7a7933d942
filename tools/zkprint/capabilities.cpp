/*
 * Prints a line for each entry in a table of device-capability queries, then one for the installed
 * output bins. A query is first sent without a buffer, and its answer is either the value itself
 * or the number of entries in a list. A list is fetched by a second call into a block sized from
 * that number, and ListOf cuts the block into entries by the table's kind.
 */
#include "capabilities.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model/install.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"

namespace zkprint {
namespace {

// How an answer is shown: a number, a hexadecimal word, a list written
// into the output (16-bit numbers, names of so many characters, size or
// resolution pairs, 32-bit numbers) or a packed extent.
enum class Kind { kNumber, kHex, kWords, kNames, kPairs, kLongs, kExtent };

struct Capability {
  const char* name;
  uint16_t index;
  Kind kind;
  uint32_t width = 0;  // characters of a name, or 32-bit values of an entry
};

// The kind sets how far apart ListOf takes entries to lie, so it has to match what the driver
// writes for that index. Lines are printed in table order.
constexpr Capability kCapabilities[] = {
    {"DC_FIELDS", 1, Kind::kHex},          {"DC_PAPERS", 2, Kind::kWords},
    {"DC_PAPERSIZE", 3, Kind::kPairs, 2},  {"DC_MINEXTENT", 4, Kind::kExtent},
    {"DC_MAXEXTENT", 5, Kind::kExtent},    {"DC_BINS", 6, Kind::kWords},
    {"DC_DUPLEX", 7, Kind::kNumber},       {"DC_SIZE", 8, Kind::kNumber},
    {"DC_EXTRA", 9, Kind::kNumber},        {"DC_VERSION", 10, Kind::kHex},
    {"DC_DRIVER", 11, Kind::kHex},         {"DC_BINNAMES", 12, Kind::kNames, 24},
    {"DC_ENUMRESOLUTIONS", 13, Kind::kPairs, 2}, {"DC_FILEDEPENDENCIES", 14, Kind::kNumber},
    {"DC_TRUETYPE", 15, Kind::kNumber},    {"DC_PAPERNAMES", 16, Kind::kNames, 64},
    {"DC_ORIENTATION", 17, Kind::kNumber}, {"DC_COPIES", 18, Kind::kNumber},
    {"DC_COLLATE", 22, Kind::kNumber},     {"DC_PERSONALITY", 25, Kind::kNames, 32},
    {"DC_PRINTRATE", 26, Kind::kNumber},   {"DC_PRINTRATEUNIT", 27, Kind::kNumber},
    {"DC_PRINTERMEM", 28, Kind::kNumber},  {"DC_MEDIAREADY", 29, Kind::kNames, 64},
    {"DC_STAPLE", 30, Kind::kNumber},      {"DC_PRINTRATEPPM", 31, Kind::kNumber},
    {"DC_COLORDEVICE", 32, Kind::kNumber}, {"DC_NUP", 33, Kind::kLongs, 1},
    {"DC_MEDIATYPENAMES", 34, Kind::kNames, 64}, {"DC_MEDIATYPES", 35, Kind::kLongs, 1},
};

// Works from the lowest four bits up, putting each digit in front: 26 gives A, then 1, so 0x1A.
// The loop body runs once even for 0, which gives 0x0.
std::string Hex(int32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  uint32_t v = static_cast<uint32_t>(value);
  do {
    text.insert(text.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v);
  return "0x" + text;
}

// The list an answer of count entries wrote.
std::string ListOf(const Capability& capability, const std::vector<uint8_t>& block, int32_t count) {
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    std::string item;
    switch (capability.kind) {
      case Kind::kWords: {
        uint16_t word = 0;
        std::memcpy(&word, block.data() + 2 * i, 2);
        item = std::to_string(word);
        break;
      }
      case Kind::kNames: {
        // Name i starts at byte 2 * width * i, so the second DC_BINNAMES entry is at byte 48. A
        // name that fills its whole width has no terminator and is kept at full length.
        std::u16string name(capability.width, u'\0');
        std::memcpy(name.data(), block.data() + 2 * capability.width * i, 2 * capability.width);
        name.resize(std::u16string_view(name).find(u'\0') == std::u16string::npos ? name.size() : name.find(u'\0'));
        item = zkwin::Utf16ToUtf8(name);
        break;
      }
      case Kind::kPairs: {
        int32_t pair[2] = {};
        std::memcpy(pair, block.data() + 8 * i, 8);
        item = std::to_string(pair[0]) + "x" + std::to_string(pair[1]);
        break;
      }
      case Kind::kLongs: {
        int32_t value = 0;
        std::memcpy(&value, block.data() + 4 * i, 4);
        item = std::to_string(value);
        break;
      }
      default: break;
    }
    if (i > 0) text += capability.kind == Kind::kLongs ? " " : ", ";
    text += item;
  }
  return text;
}

}  // namespace

bool ListCapabilities(const std::u16string& printer, std::ostream& out) {
  bool answered = false;
  for (const Capability& capability : kCapabilities) {
    const int32_t answer = DeviceCapabilitiesW(printer.c_str(), nullptr, capability.index, nullptr, nullptr);
    std::string text;
    if (answer < 0) {
      text = "not answered";
    } else if (capability.kind == Kind::kNumber) {
      text = std::to_string(answer);
    } else if (capability.kind == Kind::kHex) {
      text = Hex(answer);
    } else if (capability.kind == Kind::kExtent) {
      // Width is in the low word, length in the high one: 0x0B9A0834 reads as 2100x2970.
      text = std::to_string(answer & 0xFFFF) + "x" + std::to_string((answer >> 16) & 0xFFFF) + " (0.1 mm)";
    } else if (answer == 0) {
      text = "none";
    } else {
      // Room for the entries the count announced, whatever their size.
      std::vector<uint8_t> block(static_cast<size_t>(answer) * 2 * 64 + 64, 0);
      // Three names of 64 characters take 384 of the 448 bytes allotted for three entries.
      const int32_t count = DeviceCapabilitiesW(printer.c_str(), nullptr, capability.index,
                                                reinterpret_cast<LPWSTR>(block.data()), nullptr);
      // The smaller count wins: a second answer above the first would take ListOf past the entries
      // the block was sized for, and one below it would show entries not written.
      text = count < 0 ? "not answered" : ListOf(capability, block, count < answer ? count : answer);
    }
    // A count of zero is an answer too, and one answered query is enough for true. The second call
    // has no say in it.
    answered = answered || answer >= 0;
    out << capability.name << ": " << text << "\n";
  }
  // Output bins have no capability query: the installed ones, from the
  // printer's paper path.
  std::string bins;
  for (const zkmodel::OutputBin& bin : zkmodel::OutputBins(printer)) bins += (bins.empty() ? "" : ", ") + bin.name;
  out << "OUTPUT_BINS: " << (bins.empty() ? "none" : bins) << "\n";
  return answered;
}

}  // namespace zkprint
