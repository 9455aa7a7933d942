// zkprint's command line.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sheet.h"

namespace zkprint {

constexpr const char* kReferencePrinter = "Reference Printer";
constexpr const char* kReferenceXLPrinter = "Reference PCL XL Printer";
constexpr const char* kReferencePostScriptPrinter = "Reference PostScript Printer";

struct Options {
  bool help = false;
  bool version = false;
  bool testPage = false;
  // A UTF-8 text file to print instead, in this font and size (points).
  std::string textFile;
  // A document to print, of any kind documents/ reads ("-": standard
  // input); the pages of it to print ("" all) and how a page meets the
  // paper ("auto", "none", "fit", "fill").
  std::string document;
  std::string pageRanges;
  std::string fit = "auto";
  // The paper (a driver paper number, 0: the options' own) a document's
  // page asks for; not on the command line.
  int16_t paperNumber = 0;
  std::string font = "DejaVu Sans Mono";
  int size = 10;
  std::string output;
  std::string store;  // empty: the default store
  std::string printer = kReferencePrinter;
  int copies = 0;  // 0: the printer's default
  std::string paper;
  enum class Orientation { kDefault, kPortrait, kLandscape } orientation = Orientation::kDefault;
  enum class Duplex { kDefault, kNone, kLong, kShort } duplex = Duplex::kDefault;
  enum class Quality { kDefault, kDraft, kNormal, kBest } quality = Quality::kDefault;
  bool mono = false;
  // How the page is drawn: vector graphics, or a raster of everything but
  // text, or of everything.
  enum class Graphics { kDefault, kVector, kRaster, kRasterText } graphics = Graphics::kDefault;
  int pages = 1;
  // Layout: pages per sheet (0: the printer's default), their order, a
  // frame round each; the scale in percent (0: none); the paper to fit the
  // page on and whether to shrink it to fit there; the margins; shrinking
  // duplexed pages to equal margins.
  int nup = 0;
  int nupOrder = -1;  // 0 right-down, 1 down-right, 2 left-down, 3 down-left
  bool nupBorders = false;
  int scale = 0;
  std::string fitTo;
  bool fitScale = false;
  enum class Margins { kDefault, kEmulate, kSymmetric } margins = Margins::kDefault;
  bool symmetricDuplex = false;
  // Booklets: 0 none, 1 bound on the left, 2 on the right; the booklet's
  // paper (empty: the printer's default); the sheet order (-1 the
  // default, 0 outermost sheet first, 1 innermost first).
  int booklet = 0;
  std::string bookletPaper;
  int bookletOrder = -1;
  // A back cover: empty none, "first" like the first page, else the name
  // of the tray it comes from.
  std::string backCover;
  // Page order: last page first; the copies made by the driver rather
  // than the printer; two-sided printing by hand; the media type by its
  // name among the printer's media types (empty: the printer's default).
  bool reverse = false;
  bool driverCopies = false;
  bool manualDuplex = false;
  std::string mediaType;
  // The tray the paper comes from, by its name among the printer's trays
  // (empty: the printer's default).
  std::string source;
  // The output bin, by its name among the installed bins (empty: the
  // printer's default).
  std::string outputBin;
  // The job's name in the print system and the printer's language (empty:
  // the document's name).
  std::string title;
  // The back end of the reference printer: pcl5, pclxl or ps. Without
  // --printer it picks the printer too.
  std::string backend = "pcl5";
  // The test page in PostScript, at the device's resolution and printable
  // area, instead of a job.
  bool postscript = false;
  // Text marked across every page, as the user-interface library marks it.
  std::string watermark;
  // Print through the kernel-mode rendering library over the kernel-mode
  // engine instead.
  bool kernelMode = false;
  // Where the job's device mode is written (1172 bytes); alone, zkprint
  // writes it and prints nothing.
  std::string saveDevmode;
  // The document or printer sheet, and what to do on it.
  SheetOptions sheet;
  // List the printer's capabilities (alone: that is all zkprint does).
  bool capabilities = false;
  // The options the command line gave ("-o" for --output too), for the
  // rules of which go together.
  std::set<std::string> given;
};

// Fills options from argv; false with error set (one line, naming what to
// do) when the command line is not usable, or gives an option that could
// change nothing in the job it asks for.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

extern const char* const kHelp;

}  // namespace zkprint
