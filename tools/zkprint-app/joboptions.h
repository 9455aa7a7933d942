// A job's IPP attributes as zkprint's command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "capabilities.h"

namespace zkapp {

// What the job asks for, in IPP's words; empty or 0: the printer's default.
struct JobSettings {
  std::string media;  // PWG name
  int mediaWidth = 0, mediaLength = 0;  // hundredths of a millimetre
  std::string mediaSource, mediaType;
  std::string sides;             // one-sided, two-sided-long-edge ...
  std::string colorMode;         // color, monochrome, auto ...
  int quality = 0;               // 3 draft, 4 normal, 5 high
  int copies = 0;
  bool uncollated = false;       // separate-documents-uncollated-copies
  int orientation = 0;           // 3 portrait, 4 landscape, 5 reverse-landscape, 6 reverse-portrait
  std::string pageRanges;        // "1-3,5-5"
  std::string scaling;           // auto, auto-fit, fill, fit, none
  int numberUp = 0;
  std::string outputBin;
  bool reverseOrder = false;     // page-delivery reverse-order
  // The driver's features IPP has no word for.
  std::string watermark, booklet, nupOrder, graphics, backCover;
  bool nupBorders = false, manualDuplex = false;
  // A document (its pages chosen and fitted), not a text.
  bool document = false;
};

// The vendor attributes (name, its keywords; none for free text, "boolean"
// for a yes or no, "integer" for the pages per sheet the driver has).
struct VendorAttribute {
  const char* name;
  std::vector<const char*> keywords;
};
const std::vector<VendorAttribute>& VendorAttributes();

// The vendor attributes' part of the settings, each value as value(name)
// gives it ("" when not set).
void VendorSettings(JobSettings& settings, const std::function<std::string(const char*)>& value);

// What the zkprint at hand takes that not every one does.
struct DriverFeatures {
  bool documents = false;   // prints a document file or "-"
  bool pageRanges = false;  // --page-ranges
  bool fit = false;         // --fit
};

// zkprint's options for the job, before the document; false with error set
// when the job asks for what the printer cannot do.
bool JobArguments(const JobSettings& job, const Capabilities& capabilities, const DriverFeatures& features,
                  std::vector<std::string>& arguments, std::string& error);

}  // namespace zkapp
