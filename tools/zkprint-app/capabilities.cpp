/*
 * Asks a printer's driver for its lists and flags and turns them into IPP keywords, each paired
 * with the name zkprint takes. Ask fetches a raw block, which Names cuts into UTF-8 strings and
 * Longs into 32-bit numbers; ReadCapabilities builds the Capabilities from both. DriverNameOf and
 * FindPaper go the other way when a job is made, from a keyword or a size back to the driver's
 * name.
 */
#include "capabilities.h"

#include <cups/cups.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/install.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"

namespace zkapp {
namespace {

// These are the index values of the Windows call, DC_PAPERSIZE being 3 for example, so they cannot
// be renumbered.
constexpr WORD kPaperSizes = 3, kBinNames = 12, kDuplex = 7, kResolutions = 13, kPaperNames = 16,
               kCopies = 18, kColorDevice = 32, kNup = 33, kMediaTypeNames = 34;

// The answer's block: count entries of entryBytes each; empty when the
// driver answers none.
std::vector<uint8_t> Ask(const std::u16string& printer, WORD index, size_t entryBytes, int32_t& count) {
  // Without a buffer the call only returns the number of entries. Zero and a negative failure are
  // treated alike.
  count = DeviceCapabilitiesW(printer.c_str(), nullptr, index, nullptr, nullptr);
  if (count <= 0) {
    count = 0;
    return {};
  }
  // The call is not told how large the buffer is, so entryBytes must match what the index writes
  // for each entry: 128 bytes for a paper name of 64 UTF-16 units, 48 for a bin name of 24.
  std::vector<uint8_t> block(static_cast<size_t>(count) * entryBytes, 0);
  const int32_t written =
      DeviceCapabilitiesW(printer.c_str(), nullptr, index, reinterpret_cast<LPWSTR>(block.data()), nullptr);
  // The count may only go down, so it never reaches past the block; a failed second call makes it
  // 0. The block keeps its first size, and callers must go by count.
  if (written < count) count = written < 0 ? 0 : written;
  return block;
}

std::vector<std::string> Names(const std::u16string& printer, WORD index, size_t width) {
  int32_t count = 0;
  const std::vector<uint8_t> block = Ask(printer, index, 2 * width, count);
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    std::u16string name(width, u'\0');
    std::memcpy(name.data(), block.data() + 2 * width * static_cast<size_t>(i), 2 * width);
    // A name that fills its whole field has no terminating null, and then all width units belong
    // to it.
    name.resize(name.find(u'\0') == std::u16string::npos ? width : name.find(u'\0'));
    names.push_back(zkwin::Utf16ToUtf8(name));
  }
  return names;
}

// The result is flat: with perEntry 2, entry i has its values at 2 * i and 2 * i + 1, so three
// papers give six numbers.
std::vector<int32_t> Longs(const std::u16string& printer, WORD index, size_t perEntry) {
  int32_t count = 0;
  const std::vector<uint8_t> block = Ask(printer, index, 4 * perEntry, count);
  std::vector<int32_t> values(static_cast<size_t>(count) * perEntry);
  if (!values.empty()) std::memcpy(values.data(), block.data(), 4 * values.size());
  return values;
}

// Lower case, each run of other characters one hyphen.
std::string Hyphenated(const std::string& name) {
  std::string keyword;
  // The unsigned type is needed because isalnum and tolower are undefined for negative values,
  // which a plain char above 127 can have.
  for (unsigned char c : name) {
    if (std::isalnum(c)) {
      keyword.push_back(static_cast<char>(std::tolower(c)));
    } else if (!keyword.empty() && keyword.back() != '-') {
      // "Envelope #10" becomes "envelope-10": the space adds the hyphen and the # finds one
      // already there. Nothing is added while the keyword is empty, so it cannot start with a
      // hyphen.
      keyword.push_back('-');
    }
  }
  while (!keyword.empty() && keyword.back() == '-') keyword.pop_back();
  return keyword;
}

// Compares the whole keyword, so "plain-paper" needs its own row beside "plain". A keyword without
// a row comes back unchanged.
std::string Synonym(const std::string& keyword, std::initializer_list<std::pair<const char*, const char*>> table) {
  for (const auto& [from, to] : table) {
    if (keyword == from) return to;
  }
  return keyword;
}

}  // namespace

std::string DriverName(const std::string& name) {
  std::string key;
  for (unsigned char c : name) {
    if (std::isalnum(c)) key.push_back(static_cast<char>(std::tolower(c)));
  }
  return key;
}

std::string SourceKeyword(const std::string& name) {
  return Synonym(Hyphenated(name), {{"manual-feed", "manual"}, {"auto-select", "auto"}, {"automatic", "auto"},
                                    {"envelope-feed", "envelope"}});
}

std::string TypeKeyword(const std::string& name) {
  return Synonym(Hyphenated(name), {{"plain", "stationery"}, {"plain-paper", "stationery"},
                                    {"letterhead", "stationery-letterhead"}, {"transparencies", "transparency"},
                                    {"label", "labels"}, {"envelopes", "envelope"}});
}

std::string DriverNameOf(const std::vector<Choice>& choices, const std::string& keyword) {
  for (const Choice& choice : choices) {
    if (choice.keyword == keyword) return choice.driverName;
  }
  return {};
}

// All names are tried before any size, so an exact name wins over an earlier paper of nearly the
// same size. Sizes may differ by 100 hundredths of a millimetre on each side: 21590 by 27940 finds
// a paper of 21600 by 27900. The pointer leads into capabilities.papers and holds only while that
// vector is unchanged.
const Paper* FindPaper(const Capabilities& capabilities, const std::string& name, int width, int length) {
  for (const Paper& paper : capabilities.papers) {
    if (paper.keyword == name) return &paper;
  }
  for (const Paper& paper : capabilities.papers) {
    if (std::abs(paper.width - width) <= 100 && std::abs(paper.length - length) <= 100) return &paper;
  }
  return nullptr;
}

bool ReadCapabilities(const std::u16string& printer, Capabilities& capabilities) {
  capabilities = Capabilities{};
  const std::vector<std::string> paperNames = Names(printer, kPaperNames, 64);
  const std::vector<int32_t> sizes = Longs(printer, kPaperSizes, 2);  // tenths of a millimetre
  // Names and sizes come from two separate answers matched by position, so the loop stops at the
  // shorter one.
  for (size_t i = 0; i < paperNames.size() && 2 * i + 1 < sizes.size(); ++i) {
    Paper paper;
    // The driver's tenths become the hundredths that pwgMediaForSize takes: 2159 becomes 21590.
    paper.width = sizes[2 * i] * 10;
    paper.length = sizes[2 * i + 1] * 10;
    // The lookup with size 0 by 0 can in practice match by name only, so the first driver paper
    // with a given PWG name is kept and later ones are skipped.
    pwg_media_t* media = pwgMediaForSize(paper.width, paper.length);
    // A custom size that matches a named paper leaves it that paper.
    if (!media || !media->pwg || FindPaper(capabilities, media->pwg, 0, 0)) continue;
    paper.keyword = media->pwg;
    paper.driverName = DriverName(paperNames[i]);
    capabilities.papers.push_back(paper);
  }
  for (const std::string& name : Names(printer, kBinNames, 24)) {
    capabilities.sources.push_back({SourceKeyword(name), DriverName(name)});
  }
  for (const std::string& name : Names(printer, kMediaTypeNames, 64)) {
    capabilities.types.push_back({TypeKeyword(name), DriverName(name)});
  }
  // Output bins have no capability query: the driver's paper path names them.
  for (const zkmodel::OutputBin& bin : zkmodel::OutputBins(printer)) {
    capabilities.bins.push_back({Hyphenated(bin.name), DriverName(bin.name)});
  }
  const std::vector<int32_t> resolutions = Longs(printer, kResolutions, 2);
  for (size_t i = 0; i + 1 < resolutions.size(); i += 2) {
    capabilities.resolutions.emplace_back(resolutions[i], resolutions[i + 1]);
  }
  for (int32_t n : Longs(printer, kNup, 1)) capabilities.nup.push_back(n);
  // The comparison with 1 is needed because a failed query gives -1, which would count as true by
  // itself.
  capabilities.duplex = DeviceCapabilitiesW(printer.c_str(), nullptr, kDuplex, nullptr, nullptr) == 1;
  capabilities.color = DeviceCapabilitiesW(printer.c_str(), nullptr, kColorDevice, nullptr, nullptr) == 1;
  // A driver that gives no copy count, or answers with -1, is taken to make one copy.
  capabilities.maxCopies = std::max(1, static_cast<int>(DeviceCapabilitiesW(printer.c_str(), nullptr, kCopies, nullptr, nullptr)));
  return !capabilities.papers.empty();
}

}  // namespace zkapp
