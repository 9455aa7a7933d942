/*
 * Turns the IPP settings of a job into the words of a zkprint command line. VendorAttributes lists
 * the extra attributes with the values they take, VendorSettings reads them by the same names into
 * a JobSettings, and JobArguments writes the options, looking up paper, media type, tray and bin
 * in the printer's capabilities. A new vendor attribute therefore needs a row in the table, a line
 * in VendorSettings and its option in JobArguments.
 */
#include "joboptions.h"

#include <cstdlib>

namespace zkapp {

const std::vector<VendorAttribute>& VendorAttributes() {
  // Built at the first call and shared by later ones, so the returned reference stays valid. A
  // lone "boolean" or "integer" names the kind of value, not a word to choose; VendorSettings
  // compares the first with "true" and reads the second with atoi.
  static const std::vector<VendorAttribute> attributes = {
      {"zk-watermark", {}},
      {"zk-booklet", {"none", "left", "right"}},
      {"zk-nup-order", {"right-down", "down-right", "left-down", "down-left"}},
      {"zk-nup-borders", {"boolean"}},
      {"zk-manual-duplex", {"boolean"}},
      {"zk-graphics", {"auto", "vector", "raster", "raster-text"}},
      // Its trays are added by the printer.
      {"zk-back-cover", {"none", "first"}},
      // IPP words PAPPL leaves to the driver: as vendor attributes they
      // are job-creation attributes with defaults, as the others.
      {"number-up", {"integer"}},
      {"page-delivery", {"same-order", "reverse-order"}},
  };
  return attributes;
}

void VendorSettings(JobSettings& settings, const std::function<std::string(const char*)>& value) {
  // An empty or non-numeric text gives 0, which JobArguments treats like 1: no --nup option.
  settings.numberUp = std::atoi(value("number-up").c_str());
  settings.reverseOrder = value("page-delivery") == "reverse-order";
  settings.watermark = value("zk-watermark");
  settings.booklet = value("zk-booklet");
  settings.nupOrder = value("zk-nup-order");
  settings.nupBorders = value("zk-nup-borders") == "true";
  settings.manualDuplex = value("zk-manual-duplex") == "true";
  settings.graphics = value("zk-graphics");
  settings.backCover = value("zk-back-cover");
}

// Appends to arguments without clearing them. On false, error is set and options found earlier may
// already be in the list, such as --paper before an unknown tray, so the list is of use only on
// true.
bool JobArguments(const JobSettings& job, const Capabilities& capabilities, const DriverFeatures& features,
                  std::vector<std::string>& arguments, std::string& error) {
  auto add = [&](std::initializer_list<std::string> words) { arguments.insert(arguments.end(), words); };
  // A custom size may come without a name; FindPaper then decides by width and length.
  if (!job.media.empty() || job.mediaWidth > 0) {
    const Paper* paper = FindPaper(capabilities, job.media, job.mediaWidth, job.mediaLength);
    if (!paper) {
      error = "the printer has no paper " + job.media;
      return false;
    }
    add({"--paper", paper->driverName});
  }
  // A keyword among the driver's choices, as zkprint's option names it.
  const auto choose = [&](const std::vector<Choice>& choices, const std::string& keyword, const char* what,
                          const char* option) {
    // An empty keyword means the job did not ask, which is no error and adds no option.
    if (keyword.empty()) return true;
    const std::string name = DriverNameOf(choices, keyword);
    if (name.empty()) {
      error = std::string("the printer has no ") + what + " " + keyword;
      return false;
    }
    add({option, name});
    return true;
  };
  // The first failure ends the chain, so error names that one and the later choices are not tried.
  if (!choose(capabilities.types, job.mediaType, "media type", "--media-type") ||
      !choose(capabilities.sources, job.mediaSource, "media source", "--source") ||
      !choose(capabilities.bins, job.outputBin, "output bin", "--output-bin")) {
    return false;
  }
  const bool twoSided = job.sides == "two-sided-long-edge" || job.sides == "two-sided-short-edge";
  const bool booklet = job.booklet == "left" || job.booklet == "right";
  if (booklet) {
    // A booklet is two-sided by its nature: zkprint takes no sides with it,
    // but turns its sheets by hand when asked, as the command line does.
    if (job.manualDuplex) add({"--manual-duplex"});
  } else if (job.manualDuplex) {
    // Only the short edge is passed on as well; with any other sides value --manual-duplex stands
    // alone.
    add({"--manual-duplex"});
    if (job.sides == "two-sided-short-edge") add({"--duplex", "short"});
  } else if (twoSided) {
    add({"--duplex", job.sides == "two-sided-long-edge" ? "long" : "short"});
  } else if (job.sides == "one-sided") {
    // An empty or unknown sides value reaches no branch and adds no --duplex at all.
    add({"--duplex", "none"});
  }
  if (job.colorMode == "monochrome" || job.colorMode == "bi-level" || job.colorMode == "process-monochrome") {
    add({"--mono"});
  }
  // IPP numbers its qualities 3 draft, 4 normal and 5 high. Any other value, such as 0, adds no
  // option.
  if (job.quality == 3) add({"--quality", "draft"});
  if (job.quality == 4) add({"--quality", "normal"});
  if (job.quality == 5) add({"--quality", "best"});
  if (job.copies > 1) {
    add({"--copies", std::to_string(job.copies)});
    // Uncollated: the driver repeats each page, the printer is told one copy.
    if (job.uncollated) add({"--driver-copies"});
  }
  // IPP counts 3 portrait, 4 landscape, 5 reverse landscape and 6 reverse portrait; the reversed
  // forms are passed as their plain ones.
  if (job.orientation == 3 || job.orientation == 6) add({"--orientation", "portrait"});
  if (job.orientation == 4 || job.orientation == 5) add({"--orientation", "landscape"});
  // Unlike an unknown paper, a page range or scaling that does not apply is dropped without an
  // error.
  if (job.document && !job.pageRanges.empty() && features.pageRanges) add({"--page-ranges", job.pageRanges});
  if (job.document && !job.scaling.empty() && features.fit) {
    add({"--fit", job.scaling == "auto-fit" ? "auto" : job.scaling});
  }
  // A booklet overrides number-up: with booklet "left" and numberUp 4 this is 0, so --nup, its
  // order and its borders are all left out.
  const int nup = job.booklet.empty() || job.booklet == "none" ? job.numberUp : 0;
  if (nup > 1) {
    add({"--nup", std::to_string(nup)});
    if (!job.nupOrder.empty()) add({"--nup-order", job.nupOrder});
    if (job.nupBorders) add({"--nup-borders"});
  }
  if (booklet) add({"--booklet", job.booklet});
  if (job.reverseOrder) add({"--reverse"});
  if (!job.watermark.empty()) add({"--watermark", job.watermark});
  // For graphics "auto" is the same as no request, as "none" is for the back cover below.
  if (!job.graphics.empty() && job.graphics != "auto") add({"--graphics", job.graphics});
  if (!job.backCover.empty() && job.backCover != "none") add({"--back-cover", job.backCover});
  if (!job.title.empty() && features.title) add({"--title", job.title});
  return true;
}

}  // namespace zkapp
