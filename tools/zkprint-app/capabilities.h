// What a printer says it can do, asked of its driver as an application
// asks (DeviceCapabilitiesW), in the words IPP uses for it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zkapp {

// An IPP keyword and the driver's own name for the same thing, as zkprint
// takes it on its command line ("na_letter_8.5x11in" and "letter").
struct Choice {
  std::string keyword;
  std::string driverName;
};

struct Paper : Choice {
  int width = 0;   // hundredths of a millimetre
  int length = 0;
};

struct Capabilities {
  std::vector<Paper> papers;
  std::vector<Choice> sources;  // trays
  std::vector<Choice> types;    // media types
  std::vector<Choice> bins;     // installed output bins
  std::vector<std::pair<int, int>> resolutions;
  std::vector<int> nup;  // pages per sheet
  bool duplex = false;
  bool color = false;
  int maxCopies = 1;
};

// The driver's answers for the printer named; false when it answers none.
bool ReadCapabilities(const std::u16string& printer, Capabilities& capabilities);

// "Envelope #10" -> "envelope10": a name as zkprint's options take it.
std::string DriverName(const std::string& name);
// "Tray 1" -> "tray-1", with the keywords IPP has for the common ones.
std::string SourceKeyword(const std::string& name);
std::string TypeKeyword(const std::string& name);

// The driver's name of the IPP keyword among choices; empty when none.
std::string DriverNameOf(const std::vector<Choice>& choices, const std::string& keyword);
// The paper of a PWG media name, or of its size within a millimetre.
const Paper* FindPaper(const Capabilities& capabilities, const std::string& name, int width, int length);

}  // namespace zkapp
