/*
 * Turns the command line into an Options record, or into one message that says what is wrong with
 * it. ParseOptions first walks the arguments from left to right, checking each value by itself and
 * storing it, and notes in options.given which options were named. Only after that walk does it
 * compare options with each other, since their order on the command line is free and a field at
 * its starting value cannot show whether it was asked for. Options of the property sheets go
 * through ParseSheetOption, which borrows the same value-taking lambdas. The first problem found
 * ends the parse with false and may leave options partly filled.
 */
#include "options.h"

#include <algorithm>
#include <charconv>

#include "platform/engine/engfont.h"
#include "platform/win/codepage.h"
#include "documents/placement.h"
#include "documents/textfile.h"

namespace zkprint {

using zkdoc::ShownName;

// One string made of adjacent literals, so each line must carry its own \n. The limits and choices
// quoted here are typed by hand: 4 to 72 points, 1-9999 copies and the --nup counts are checked
// again in ParseOptions, and a change to one has to be made in the other.
const char* const kHelp =
    "usage: zkprint FILE -o JOB [--page-ranges LIST] [--fit MODE] [options]\n"
    "       zkprint --test-page -o FILE [options]\n"
    "       zkprint --text FILE -o FILE [--font NAME] [--size POINTS] [options]\n"
    "       zkprint --capabilities [--printer NAME] [--store DIR]\n"
    "\n"
    "Prints through the rendering library into a job file: the printer's\n"
    "language as it would go to the device (a PJL job around PCL 5).\n"
    "\n"
    "  FILE                   print a document: PDF, JPEG, PNG, PWG raster,\n"
    "                         Apple raster or UTF-8 text, known by its content\n"
    "                         (- reads standard input); each page on the\n"
    "                         printer's paper of its size (else the job's),\n"
    "                         landscape when it is wider than high, unless\n"
    "                         --paper or --orientation say otherwise\n"
    "  --page-ranges LIST     with FILE: print only these of its pages,\n"
    "                         such as 1-3,8 or 5- (to the end), in the\n"
    "                         document's order\n"
    "  --fit auto|none|fit|fill   with FILE: a page at its own size,\n"
    "                         centred on the paper (none); shrunk or grown to\n"
    "                         the printable area (fit); covering the paper\n"
    "                         (fill); fit when larger than the printable\n"
    "                         area, else none (auto, the default)\n"
    "  --test-page            print the built-in test page\n"
    "  --capabilities         list what the printer's driver says it can do\n"
    "                         (papers, bins, resolutions ...), one line each\n"
    "  --text FILE            print a UTF-8 text file, on as many pages as it\n"
    "                         needs (- reads standard input)\n"
    "  --font NAME            the font of --text, an installed TrueType family\n"
    "                         (DejaVu Sans Mono)\n"
    "  --size POINTS          its size, 4 to 72 points (10)\n"
    "  -o, --output FILE      write the job to FILE\n"
    "                         (- writes it to standard output, which must not\n"
    "                         be a terminal)\n"
    "  --pages N              print the test page N times, one page each (1);\n"
    "                         a document's pages are chosen by --page-ranges\n"
    "  --copies N             copies the printer makes of each page (1-9999)\n"
    "  --paper NAME           letter, legal, executive, a4, a5, b5jis,\n"
    "                         envelope10, envelopedl, envelopec5, envelopeb5,\n"
    "                         envelopemonarch: the printer's paper names,\n"
    "                         without spaces or punctuation\n"
    "  --orientation portrait|landscape\n"
    "  --duplex none|long|short   print on both sides, turning on the long\n"
    "                         or the short edge\n"
    "  --quality draft|normal|best   as the Paper page's Fast, Normal and Best\n"
    "                         (the printer's default: best)\n"
    "  --mono                 print in black and white\n"
    "  --graphics vector|raster|raster-text   draw the page as vector\n"
    "                         graphics, as a raster (text still as text), or\n"
    "                         all as a raster\n"
    "  --nup 1|2|4|6|9|16     pages on each sheet\n"
    "  --nup-order right-down|down-right|left-down|down-left\n"
    "                         with --nup: where the pages of a sheet go,\n"
    "                         first to last\n"
    "  --nup-borders          with --nup: a frame round each page of a sheet\n"
    "  --scale PERCENT        print the pages at this size, within the\n"
    "                         printer's range (25-400 for the reference printer)\n"
    "  --fit-to PAPER         print the pages on another paper (names as for\n"
    "                         --paper), centred at their own size\n"
    "  --fit-scale            with --fit-to: shrink or grow them to fit it\n"
    "  --margins emulate|symmetric   the margins of the printer's own paper:\n"
    "                         shrink the page into them, or only take them\n"
    "  --symmetric-duplex     with --duplex long|short or --manual-duplex:\n"
    "                         shrink the pages so that the margins of both\n"
    "                         sides agree\n"
    "  --booklet left|right   print a booklet, two pages on each side of a\n"
    "                         sheet, bound on the left or on the right,\n"
    "                         both sides (--duplex short)\n"
    "  --booklet-paper PAPER  with --booklet: its sheets (names as for --paper)\n"
    "  --booklet-order outside-in|inside-out   with --booklet: which sheet\n"
    "                         comes out first\n"
    "  --back-cover first|TRAY   end with an empty cover page, like the\n"
    "                         first page or from a tray (tray1, tray2,\n"
    "                         manualfeed, autoselect)\n"
    "  --reverse              print the last page first\n"
    "  --driver-copies        with --copies N: the driver repeats each page N\n"
    "                         times and the printer is told one copy\n"
    "  --source TRAY          the tray the paper comes from: tray1, tray2,\n"
    "                         manualfeed, autoselect\n"
    "  --output-bin BIN       the output bin the pages go to, such as\n"
    "                         facedown (--capabilities lists them)\n"
    "  --title TEXT           the job's name, as the printer shows it (the\n"
    "                         document's name)\n"
    "  --media-type NAME      the printer's media types, such as plain,\n"
    "                         vespin, clarent, transparency, letterhead, labels;\n"
    "                         letterhead with --duplex keeps each page on its\n"
    "                         side of the preprinted sheet\n"
    "  --manual-duplex        two-sided by hand (long edge unless --duplex says\n"
    "                         otherwise): zkprint names the sheets and the\n"
    "                         pages or sides each pass prints, with the copies,\n"
    "                         and which edge of the printed pages goes back\n"
    "                         into the tray first; the printer is set to allow\n"
    "                         manual duplex and keeps that setting\n"
    "  --backend pcl5|pclxl|ps   the reference printer's language: PCL 5\n"
    "                         (\"Reference Printer\"), PCL XL (\"Reference\n"
    "                         PCL XL Printer\") or PostScript (\"Reference\n"
    "                         PostScript Printer\")\n"
    "  --postscript           write the page as PostScript (for another\n"
    "                         renderer to print) instead of printing it\n"
    "  --watermark TEXT       mark every page with the printer's watermark named\n"
    "                         TEXT (added to the printer when it has none)\n"
    "  --save-devmode FILE    write the job's device mode to FILE (alone:\n"
    "                         write it and print nothing)\n"
    "  --printer NAME         the printer to use (the reference printer of\n"
    "                         --backend, which is installed on first use)\n"
    "  --store DIR            the printer store (default: $ZKPRINT_STORE,\n"
    "                         else $XDG_DATA_HOME/zkprint, else\n"
    "                         ~/.local/share/zkprint)\n"
    "  --kernel-mode          print through the kernel-mode rendering library\n"
    "                         (libZKGR2.so) over the kernel-mode engine\n"
    "  -h, --help             show this text\n"
    "  --version              show zkprint's version\n"
    "\n"
    "The rendering library is ../lib/libZKGR3.so (libZKGR2.so with\n"
    "--kernel-mode) beside the program's folder, or the file named by\n"
    "$ZKPRINT_DRIVER. With SOURCE_DATE_EPOCH set, the job's time is that.\n"
    "The settings of the job (--copies to --watermark) go with a document,\n"
    "--test-page, --text, --save-devmode or --properties. An option that could change\n"
    "nothing in what the command line asks for is refused, naming what it\n"
    "goes with. Exit status: 0 printed, 1 could not print, 2 bad command line.\n";

namespace {

// Reads a whole decimal number from low to high, both included. On failure out keeps its old
// value, so callers can pass an option's field directly.
bool Number(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  // Three things can fail: no digits or an overflow set ec, trailing characters leave at short of
  // end, and the range is tested last. For "12pt" from_chars yields 12 but stops at the p, so the
  // text is refused. Leading spaces and a plus sign are refused too, as from_chars skips neither.
  if (ec != std::errc() || at != end || value < low || value > high) return false;
  out = value;
  return true;
}

// A value is shown escaped: a line feed in it would make the message two
// lines.
std::string BadValue(const std::string& option, const std::string& value, const std::string& want) {
  // BadValue("--size", "3", "a whole number of points from 4 to 72") reads: bad value '3' for
  // --size: give a whole number of points from 4 to 72. So want has to be a phrase that can follow
  // "give".
  return (std::string("bad value '") += ShownName(value)) + "' for " + option + ": give " + want;
}

// An option that only counts together with others: given without them it
// could change nothing, and is refused naming what it needs.
struct Needs {
  // Must be spelled as in options.given, where --output is kept as -o; another spelling would
  // never match and the rule would have no effect.
  const char* option;
  // Worked out when the table is built, so the table has to come after the last change to the
  // fields it looks at.
  bool met;
  // The end of the message "OPTION goes with ...", listing what would satisfy the rule.
  std::string needs;
};

// Paths and names travel as UTF-16 to the printer: bytes that are not
// UTF-8 would name another file or printer.
bool IsUtf8(const std::string& text) { return text.empty() || !zkwin::Utf8ToUtf16(text).empty(); }

}  // namespace

// args holds the arguments without the program's name: the first one is already read as an option
// or a document. Neither options nor error is cleared here, so a call needs a fresh Options, or
// the given set and the document of an earlier call would count again. When an option with a value
// is repeated, the later value replaces the earlier one.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  // Tells a printer named by --printer from the one options.printer starts with; the name alone
  // could not, as the user may give that same name.
  bool printerGiven = false;
  // takeRawValue moves i as well when an option's value is the next argument, so one turn of the
  // loop may use up two arguments.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::string value;
    bool inlineValue = false;
    // Only options with two dashes can carry their value after an equals sign; -o takes it from
    // the next argument.
    if (option.rfind("--", 0) == 0) {
      const size_t equals = option.find('=');
      if (equals != std::string::npos) {
        // The value is copied before option is cut, as the cut drops it. The first equals sign
        // divides: --title=a=b gives the option --title and the value a=b.
        value = option.substr(equals + 1);
        option.resize(equals);
        inlineValue = true;
      }
    }
    // Noted before the option is known to be valid, which does no harm because an unknown one ends
    // the parse. Both spellings of -o are kept as one, so the rules further down need a single
    // entry. A document's path gets in here too and is taken out again in its own branch.
    options.given.insert(option == "--output" ? "-o" : option);
    // For options without a value: --mono=no is an error, since ignoring the value would switch on
    // what the user meant to leave off.
    const auto flag = [&]() {
      if (!inlineValue) return true;
      error = option + " takes no value";
      return false;
    };
    // Fetches the value from behind the equals sign or from the next argument. An inline value
    // counts even when it is empty: --title= gives an empty text and does not swallow the argument
    // after it.
    const auto takeRawValue = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) {
        error = option + " needs a value (see --help)";
        return false;
      }
      // The next argument is taken whatever it looks like. This lets "-o -" name standard output,
      // but it also means that --title --mono makes "--mono" the title.
      value = args[++i];
      return true;
    };
    // A name or a setting holds no control characters: a line feed in a
    // watermark or a paper's name would be kept or matched as another.
    // Paths are bytes and may.
    const auto plainValue = [&]() {
      // An option whose value is a path has to be listed here, under each of its spellings, or a
      // path with a control character in it would be refused.
      static const std::set<std::string> paths{"--text", "-o", "--output", "--store", "--save-devmode",
                                               "--show-properties"};
      // The cast matters where char is signed: the bytes of a UTF-8 letter such as é are above
      // 0x7f, would count as negative and so fall below 0x20 as if they were control characters.
      if (paths.count(option) ||
          std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return true;
      }
      error = BadValue(option, value, "a value without control characters");
      return false;
    };
    // Choices are words, matched in any case as the paper names are.
    const auto takeValue = [&]() {
      // The order counts: plainValue looks at value, which takeRawValue fills when the value is a
      // separate argument.
      if (!takeRawValue() || !plainValue()) return false;
      // Options listed here get their value in lower case, so their branches need to compare with
      // lower-case words only. Names and paths must stay out of the list, because their case is
      // kept.
      static const std::set<std::string> words{"--orientation", "--duplex", "--quality",       "--graphics",
                                               "--margins",     "--booklet", "--booklet-order", "--nup-order",
                                               "--backend",     "--answer"};
      std::string lower = value;
      // Changes only A to Z, whatever the locale, and leaves the bytes of UTF-8 letters as they
      // are.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      // --back-cover takes either the word first or a tray's name, so only the word is lowered:
      // FIRST becomes first, while a tray's name keeps the case it was typed in.
      if (words.count(option) || (option == "--back-cover" && lower == "first")) value = lower;
      return true;
    };
    // A value that must not be empty (and, for texts, must be UTF-8).
    const auto takeText = [&](std::string& field, const char* expected, bool utf8 = false) {
      // field is written only after all the checks, so a refused value leaves it alone.
      if (!takeValue()) return false;
      // IsUtf8 sees bad text by its conversion coming out empty. An empty text converts to nothing
      // as well and would pass there, which is why emptiness is tested separately.
      if (value.empty() || (utf8 && !IsUtf8(value))) {
        error = BadValue(option, value, expected);
        return false;
      }
      field = value;
      return true;
    };
    if (option == "-h" || option == "--help") {
      if (!flag()) return false;
      options.help = true;
    } else if (option == "--version") {
      if (!flag()) return false;
      options.version = true;
    } else if (option == "--test-page") {
      if (!flag()) return false;
      options.testPage = true;
    } else if (option == "--capabilities") {
      if (!flag()) return false;
      options.capabilities = true;
    } else if (option == "--postscript") {
      if (!flag()) return false;
      options.postscript = true;
    } else if (option == "--kernel-mode") {
      if (!flag()) return false;
      options.kernelMode = true;
    } else if (option == "--mono") {
      if (!flag()) return false;
      options.mono = true;
    } else if (option == "--text" || option == "--font") {
      if (!takeValue()) return false;
      // A text file's name is bytes: any but none.
      if (value.empty() || (option == "--font" && !IsUtf8(value))) {
        // One branch serves two options with different demands: a font's name must be UTF-8, while
        // a text file's path only has to be there. The message is chosen the same way.
        error = BadValue(option, value, option == "--text" ? "the path of a UTF-8 text file" : "a font family's name");
        return false;
      }
      (option == "--text" ? options.textFile : options.font) = value;
    } else if (option == "--page-ranges") {
      if (!takeValue()) return false;
      // Parsed only to refuse a bad list at once. The ranges are then dropped and the text itself
      // is kept in options.
      zkdoc::PageRanges ranges;
      std::string why;
      if (!ranges.Parse(value, &why)) {
        error = BadValue(option, value, "pages such as 1-3,8 (from 1; N- runs to the end)");
        return false;
      }
      options.pageRanges = value;
    } else if (option == "--fit") {
      if (!takeValue()) return false;
      // As with the page ranges, the parsed mode only proves the word valid; options keeps the
      // word.
      zkdoc::Fit fit;
      if (!zkdoc::ParseFit(value, &fit)) {
        error = BadValue(option, value, "auto, none, fit or fill");
        return false;
      }
      options.fit = value;
    } else if (option == "--size") {
      if (!takeValue()) return false;
      if (!Number(value, 4, 72, options.size)) {
        error = BadValue(option, value, "a whole number of points from 4 to 72");
        return false;
      }
    } else if (option == "-o" || option == "--output") {
      if (!takeValue()) return false;
      // A name that is not UTF-8 gets a message without the value in it, unlike an empty one. The
      // path "-" passes as any other here and gets its meaning later.
      if (value.empty() || !IsUtf8(value)) {
        error = value.empty() ? BadValue(option, value, "the path of the job file to write")
                              : "the path given to " + option + " is not valid UTF-8: give another";
        return false;
      }
      options.output = value;
    } else if (option == "--store") {
      if (!takeText(options.store, "the folder of the printer store")) return false;
    } else if (option == "--printer") {
      if (!takeValue()) return false;
      if (value.empty() || !IsUtf8(value)) {
        error = value.empty() ? BadValue(option, value, "a printer's name")
                              : "the name given to " + option + " is not valid UTF-8: give another";
        return false;
      }
      options.printer = value;
      printerGiven = true;
    } else if (option == "--backend") {
      if (!takeValue()) return false;
      // takeValue has lowered the word already, so PS and PclXL match too.
      if (value != "pcl5" && value != "pclxl" && value != "ps") {
        error = BadValue(option, value, "pcl5, pclxl or ps");
        return false;
      }
      options.backend = value;
    } else if (option == "--copies") {
      if (!takeValue()) return false;
      if (!Number(value, 1, 9999, options.copies)) {
        error = BadValue(option, value, "a whole number from 1 to 9999");
        return false;
      }
    } else if (option == "--pages") {
      if (!takeValue()) return false;
      if (!Number(value, 1, 9999, options.pages)) {
        error = BadValue(option, value, "a whole number from 1 to 9999");
        return false;
      }
    } else if (option == "--paper") {
      // Only an empty name or one with control characters is refused at this point. Whether the
      // printer has a paper of that name is not decided in this function.
      if (!takeText(options.paper, "a paper name such as letter or a4 (see --help)")) return false;
    } else if (option == "--orientation") {
      if (!takeValue()) return false;
      if (value == "portrait") {
        options.orientation = Options::Orientation::kPortrait;
      } else if (value == "landscape") {
        options.orientation = Options::Orientation::kLandscape;
      } else {
        error = BadValue(option, value, "portrait or landscape");
        return false;
      }
    } else if (option == "--duplex") {
      if (!takeValue()) return false;
      if (value == "none") {
        // An explicit none differs from leaving --duplex out: --booklet and --manual-duplex both
        // refuse kNone below. The field must therefore start with another value, or a plain
        // --booklet left would be refused.
        options.duplex = Options::Duplex::kNone;
      } else if (value == "long") {
        options.duplex = Options::Duplex::kLong;
      } else if (value == "short") {
        options.duplex = Options::Duplex::kShort;
      } else {
        error = BadValue(option, value, "none, long or short");
        return false;
      }
    } else if (option == "--graphics") {
      if (!takeValue()) return false;
      if (value == "vector") {
        options.graphics = Options::Graphics::kVector;
      } else if (value == "raster") {
        options.graphics = Options::Graphics::kRaster;
      } else if (value == "raster-text") {
        options.graphics = Options::Graphics::kRasterText;
      } else {
        error = BadValue(option, value, "vector, raster or raster-text");
        return false;
      }
    } else if (option == "--nup-borders" || option == "--fit-scale" ||
               option == "--symmetric-duplex") {
      // The conditional picks one of three fields and a single assignment sets it. The last arm
      // catches every name not tested before it, so an option added to this branch needs an arm of
      // its own or it would set symmetricDuplex.
      if (!flag()) return false;
      (option == "--nup-borders" ? options.nupBorders
       : option == "--fit-scale" ? options.fitScale
                                 : options.symmetricDuplex) = true;
    } else if (option == "--reverse" || option == "--driver-copies" || option == "--manual-duplex") {
      if (!flag()) return false;
      (option == "--reverse"         ? options.reverse
       : option == "--driver-copies" ? options.driverCopies
                                     : options.manualDuplex) = true;
    } else if (option == "--media-type") {
      if (!takeText(options.mediaType, "a media type such as plain or letterhead (see --help)")) return false;
    } else if (option == "--nup") {
      if (!takeValue()) return false;
      // A local, because Number accepts every count from 1 to 16: 5 passes the range and is
      // refused only by the list after it, and must not have reached options.nup by then.
      int n = 0;
      if (!Number(value, 1, 16, n) || (n != 1 && n != 2 && n != 4 && n != 6 && n != 9 && n != 16)) {
        error = BadValue(option, value, "1, 2, 4, 6, 9 or 16");
        return false;
      }
      options.nup = n;
    } else if (option == "--nup-order") {
      if (!takeValue()) return false;
      // The position in this list is what gets stored, from 0 for right-down to 3 for down-left,
      // so the order of the words is part of the meaning of options.nupOrder.
      const char* const orders[] = {"right-down", "down-right", "left-down", "down-left"};
      // Cleared first because an earlier --nup-order may have left a valid index, which would let
      // a wrong word given later pass the test below.
      options.nupOrder = -1;
      for (int k = 0; k < 4; ++k) {
        if (value == orders[k]) options.nupOrder = k;
      }
      if (options.nupOrder < 0) {
        error = BadValue(option, value, "right-down, down-right, left-down or down-left");
        return false;
      }
    } else if (option == "--scale") {
      if (!takeValue()) return false;
      // A wide range that mainly keeps out zero and negative numbers. The printer's own narrower
      // range, which the help mentions, is not checked here.
      if (!Number(value, 1, 32767, options.scale)) {
        error = BadValue(option, value, "a whole number of percent, such as 50");
        return false;
      }
    } else if (option == "--fit-to") {
      if (!takeText(options.fitTo, "a paper name such as letter or a4 (see --help)")) return false;
    } else if (option == "--save-devmode") {
      if (!takeText(options.saveDevmode, "the file to write the device mode to")) return false;
    } else if (option == "--watermark") {
      if (!takeText(options.watermark, "the text to mark the pages with, in UTF-8", true)) return false;
    } else if (option == "--margins") {
      if (!takeValue()) return false;
      if (value == "emulate") {
        options.margins = Options::Margins::kEmulate;
      } else if (value == "symmetric") {
        options.margins = Options::Margins::kSymmetric;
      } else {
        error = BadValue(option, value, "emulate or symmetric");
        return false;
      }
    } else if (option == "--booklet") {
      if (!takeValue()) return false;
      if (value != "left" && value != "right") {
        error = BadValue(option, value, "left or right");
        return false;
      }
      // Left is 1 and right is 2, which leaves 0 to mean no booklet; the checks after the loop
      // rely on that.
      options.booklet = value == "left" ? 1 : 2;
    } else if (option == "--booklet-paper") {
      if (!takeText(options.bookletPaper, "a paper name such as letter or a4 (see --help)")) return false;
    } else if (option == "--booklet-order") {
      if (!takeValue()) return false;
      if (value != "outside-in" && value != "inside-out") {
        error = BadValue(option, value, "outside-in or inside-out");
        return false;
      }
      options.bookletOrder = value == "outside-in" ? 0 : 1;
    } else if (option == "--back-cover") {
      if (!takeText(options.backCover, "first or a tray's name such as tray1 (see --help)")) return false;
    } else if (option == "--source") {
      if (!takeText(options.source, "a tray's name such as tray1 (see --help)")) return false;
    } else if (option == "--output-bin") {
      if (!takeText(options.outputBin, "an output bin's name such as facedown (see --help)")) return false;
    } else if (option == "--title") {
      if (!takeText(options.title, "the job's name, in UTF-8", true)) return false;
    } else if (option == "--quality") {
      if (!takeValue()) return false;
      if (value == "draft") {
        options.quality = Options::Quality::kDraft;
      } else if (value == "normal") {
        options.quality = Options::Quality::kNormal;
      } else if (value == "best") {
        options.quality = Options::Quality::kBest;
      } else {
        error = BadValue(option, value, "draft, normal or best");
        return false;
      }
    } else if (const int taken = ParseSheetOption(option, value, takeValue, flag, options.sheet, error)) {
      // A result of zero means the option is not one of the sheets' and the branches below go on
      // with it; any other means it was recognised, and a negative one that it was bad. The call
      // has to come before the last branch, which would report a sheet's option as unknown.
      if (taken < 0) return false;
    } else if (option == "-" || option.empty() || option[0] != '-') {
      // The document: a path, or - for standard input.
      options.given.erase(option);
      // A second document is refused instead of replacing the first. An empty argument comes this
      // way as well and leaves document empty, so it counts as no document. A file whose name
      // begins with a dash can be given with its folder, as ./-notes.
      if (!options.document.empty()) {
        error = (std::string("give one document, not '") += ShownName(options.document)) + "' and '" +
                ShownName(option) + "'";
        return false;
      }
      options.document = option;
    } else {
      // Shows the argument as it was typed: option has lost its value by now, so --colour=red
      // would appear as --colour.
      error = (std::string("unknown option '") += ShownName(args[i])) + "' (see --help)";
      return false;
    }
  }
  // Leaves before the checks on combinations, or --help alone would be told there is nothing to
  // print. The loop has still gone through all the arguments, so a bad option beside --help is
  // reported.
  if (options.help || options.version) return true;
  // With the job on standard output, a listing written there would end up among the job's bytes.
  // Set after the loop because -o may follow the sheet's options.
  options.sheet.listToStderr = options.output == "-";
  // --backend names a reference printer: another printer prints its own
  // language, and --postscript writes PostScript whatever it says.
  if (options.given.count("--backend")) {
    // pcl5 has no test of its own: it is the only word left once the other two are ruled out.
    const char* reference = options.backend == "pclxl" ? kReferenceXLPrinter
                            : options.backend == "ps"  ? kReferencePostScriptPrinter
                                                       : kReferencePrinter;
    // Naming the same printer twice is no conflict: --backend ps passes when --printer gives the
    // name in kReferencePostScriptPrinter, and any other name is refused.
    if (printerGiven && options.printer != reference) {
      error = "--backend " + options.backend + " does not go with --printer '" + ShownName(options.printer) +
              "', which prints its own language: leave out one of them";
      return false;
    }
    if (options.postscript) {
      error = "--backend does not go with --postscript, which writes the page as PostScript";
      return false;
    }
  }
  // Without --printer the language picks the printer. For pcl5, or with no --backend at all,
  // options.printer keeps the name it started with.
  if (!printerGiven && options.backend == "pclxl") options.printer = kReferenceXLPrinter;
  if (!printerGiven && options.backend == "ps") options.printer = kReferencePostScriptPrinter;
  const bool sheet = options.sheet.sheet != SheetOptions::Sheet::kNone;
  // These options act on an open property sheet, so without one they would do nothing.
  if (!sheet && (!options.sheet.actions.empty() || options.sheet.cancel || options.sheet.listControls ||
                 !options.sheet.page.empty() || !options.sheet.picture.empty())) {
    error = "--set, --click, --answer, --page, --list-controls, --show-properties and --cancel go with "
            "--properties or --device-properties";
    return false;
  }
  const bool document = !options.document.empty();
  // The document sheet's answer reaches a job, a saved device mode or
  // what its actions keep (Quick Sets, watermarks, custom sizes).
  if (options.sheet.sheet == SheetOptions::Sheet::kDocument && options.sheet.actions.empty() &&
      !options.sheet.listControls && options.sheet.picture.empty() && !options.testPage &&
      options.textFile.empty() && !document && options.saveDevmode.empty()) {
    // --properties alone ends here, while --properties --save-devmode FILE goes on. The test is
    // for the document sheet only; another sheet may be opened with nothing else asked for.
    error = "--properties has nothing to do: give --set, --click, --list-controls, --show-properties, "
            "--save-devmode FILE, --test-page, --text FILE or a document";
    return false;
  }
  // Comes before the test for a missing -o, so a bare zkprint is told what it can print and not
  // that it lacks a job file.
  if (!sheet && !options.testPage && options.textFile.empty() && !document && options.saveDevmode.empty() &&
      !options.capabilities) {
    error = "nothing to print: give --test-page, --text FILE or a document (see --help)";
    return false;
  }
  // Each source of pages counts as one, so a sum of 2 or 3 means that they compete.
  if (int(options.testPage) + int(!options.textFile.empty()) + int(document) > 1) {
    error = "give one of --test-page, --text FILE and a document";
    return false;
  }
  if (options.postscript && (!options.textFile.empty() || document)) {
    error = "--postscript writes the test page only";
    return false;
  }
  // True when pages are to be printed. --save-devmode or --capabilities alone makes no job and so
  // needs no -o.
  const bool job = options.testPage || !options.textFile.empty() || document;
  if (options.output.empty() && job) {
    error = "no job file: give -o FILE";
    return false;
  }
  // What the device mode's settings reach: a job, the device mode saved,
  // or the document sheet that starts from it.
  const bool devmode = job || !options.saveDevmode.empty() || options.sheet.sheet == SheetOptions::Sheet::kDocument;
  const std::string devmodeNeeds = "--test-page, --text FILE, --save-devmode FILE or --properties, or a document";
  const std::string jobNeeds = "--test-page or --text FILE or a document";
  // Any document counts as text here, since its content has not been looked at yet: --font and
  // --size are accepted with a PDF as well.
  const bool text = !options.textFile.empty() || document;
  // Left out and none both give false, so --symmetric-duplex needs a stated edge or
  // --manual-duplex.
  const bool duplexed = options.duplex == Options::Duplex::kLong || options.duplex == Options::Duplex::kShort;
  // Each row names an option, whether its condition holds and what to say if not. An option that
  // leans on another needs no row for the device mode: --nup-order asks for --nup above 1, and
  // --nup has its own row asking for a device mode. With --nup 1 --nup-order left-down the first
  // of these fails, as one page on a sheet has no order.
  const Needs rules[] = {
      {"-o", job, jobNeeds},
      {"--pages", options.testPage, "--test-page (a document's pages: --page-ranges)"},
      {"--page-ranges", document, "a document"},
      {"--fit", document, "a document"},
      {"--font", text, "--text FILE or a document"},
      {"--size", text, "--text FILE or a document"},
      {"--kernel-mode", job, jobNeeds},
      {"--nup-order", options.nup > 1, "--nup 2|4|6|9|16"},
      {"--nup-borders", options.nup > 1, "--nup 2|4|6|9|16"},
      {"--fit-scale", !options.fitTo.empty(), "--fit-to PAPER"},
      {"--symmetric-duplex", duplexed || options.manualDuplex, "--duplex long|short or --manual-duplex"},
      {"--booklet-paper", options.booklet != 0, "--booklet left|right"},
      {"--booklet-order", options.booklet != 0, "--booklet left|right"},
      {"--driver-copies", options.copies > 1, "--copies N, N from 2"},
      {"--copies", devmode, devmodeNeeds},
      {"--paper", devmode, devmodeNeeds},
      {"--orientation", devmode, devmodeNeeds},
      {"--duplex", devmode, devmodeNeeds},
      {"--quality", devmode, devmodeNeeds},
      {"--mono", devmode, devmodeNeeds},
      {"--graphics", devmode, devmodeNeeds},
      {"--nup", devmode, devmodeNeeds},
      {"--scale", devmode, devmodeNeeds},
      {"--fit-to", devmode, devmodeNeeds},
      {"--margins", devmode, devmodeNeeds},
      {"--booklet", devmode, devmodeNeeds},
      {"--back-cover", devmode, devmodeNeeds},
      {"--reverse", devmode, devmodeNeeds},
      {"--media-type", devmode, devmodeNeeds},
      {"--source", devmode, devmodeNeeds},
      {"--output-bin", devmode, devmodeNeeds},
      {"--title", job, jobNeeds},
      {"--manual-duplex", devmode, devmodeNeeds},
      {"--watermark", devmode, devmodeNeeds},
  };
  // The first broken rule in the table's order is reported, whatever the order on the command
  // line. For --test-page -o job --size 12 there is no text, so the message is: --size goes with
  // --text FILE or a document.
  for (const Needs& rule : rules) {
    if (!rule.met && options.given.count(rule.option)) {
      error = std::string(rule.option) + " goes with " + rule.needs;
      return false;
    }
  }
  // The PostScript page is the test page as drawn, on the printer's sheet
  // and resolution: what the driver does to a job's pages never reaches it.
  if (options.postscript) {
    // Options that depend on a listed one need no entry: the rules above let --nup-borders through
    // only with --nup above 1, and --nup is refused here.
    for (const char* ignored : {"--nup", "--mono", "--graphics", "--copies", "--reverse", "--booklet", "--scale",
                                "--fit-to", "--duplex", "--manual-duplex", "--watermark", "--back-cover",
                                "--media-type", "--source", "--output-bin", "--title", "--kernel-mode"}) {
      // Being named is enough, whatever the value: --copies 1 is refused too, although it asks for
      // nothing special.
      if (options.given.count(ignored)) {
        error = std::string(ignored) + " does not go with --postscript, which writes the page as drawn";
        return false;
      }
    }
  }
  // A font the machine does not have is a bad value as any other: the text
  // would print in whatever fontconfig falls back on. A document that is
  // not text uses no font of ours: its job does not wait for fontconfig to
  // read its configuration unless --font was given.
  zkeng::FaceLocation face;
  // Neither this nor face is used after the lookup, which serves only to learn whether the font is
  // there.
  std::string why;
  const bool fontUsed = !options.textFile.empty() || (document && options.given.count("--font"));
  // fontUsed comes first so that the lookup is skipped when no font matters. With --text the font
  // is checked even when it is the one options.font starts with, so the message can name --font
  // although it was not typed.
  if (fontUsed && !zkeng::LocateFace(zkwin::Utf8ToUtf16(options.font), 400, false, &face, &why)) {
    error = BadValue("--font", options.font, "an installed TrueType font family (fc-list :fontformat=TrueType family lists them)");
    return false;
  }
  // A booklet lays out and turns its sheets itself: two pages a side at
  // the size that fits, on both sides, as the Paper page keeps it only so.
  if (options.booklet != 0) {
    // kShort passes, and so does leaving --duplex out; only an edge or a choice that contradicts
    // the booklet is refused.
    if (options.duplex == Options::Duplex::kLong || options.duplex == Options::Duplex::kNone) {
      error = "--duplex does not go with --booklet, which prints on both sides turned on the short edge, round its "
              "fold: leave out --duplex or give --duplex short";
      return false;
    }
    // Tested by name and not by value, so even --nup 1 or --scale 100 is refused beside --booklet.
    for (const char* other : {"--nup", "--scale", "--fit-to"}) {
      if (options.given.count(other)) {
        error = std::string(other) + " does not go with --booklet, which prints two pages on each side of a sheet, "
                                     "both sides, at the size that fits";
        return false;
      }
    }
  }
  // Only an explicit none contradicts it. Without --duplex the pages turn on the long edge, as the
  // help says, and --duplex short is accepted.
  if (options.manualDuplex && options.duplex == Options::Duplex::kNone) {
    error = "--manual-duplex prints on both sides: leave out --duplex none";
    return false;
  }
  return true;
}

}  // namespace zkprint
