// zkmodel: writes the reference printer's driver data file, and prints any
// saved-object file as a tree.
#include <cerrno>
#include <cstring>
#include <istream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "model/devdump.h"
#include "model/objdump.h"
#include "model/refmodel.h"
#include "rw/regfile.h"

namespace {

// One text serves both uses: asked for, it goes to standard output with status 0; after a wrong
// command line, Usage sends it to standard error with status 2.
constexpr const char* kHelp =
    "usage: zkmodel build [--backend pcl5|pclxl|ps] -o FILE\n"
    "       zkmodel dump FILE\n"
    "       zkmodel --help\n"
    "\n"
    "build  writes the driver data file of the reference printer (a colour\n"
    "       inkjet with PJL and the PCL 5 colour back end) to FILE;\n"
    "       --backend pclxl or ps writes its PCL XL or PostScript variant.\n"
    "dump   prints every saved object in FILE (a driver data file, a\n"
    "       printer-data object, a spooled page) as an indented tree of\n"
    "       class names, keys and values. A file that does not hold whole\n"
    "       objects is reported with the failure and the offset where\n"
    "       reading stopped; the exit status is then 1. A device-mode file\n"
    "       (1172 bytes) prints its public fields, its private header and\n"
    "       its settings tree; one whose stream does not decode exits 1.\n";

// Returns the exit status so that callers can write return Usage(). Status 2 means a wrong command
// line, 1 a file that could not be read, written or decoded.
int Usage() {
  std::cerr << kHelp;
  return 2;
}

int Build(int argc, char** argv) {
  zkmodel::BackEndKind kind = zkmodel::BackEndKind::kPcl5;
  const char* output = nullptr;
  for (int i = 2; i < argc; ++i) {
    // An -o or --backend that comes last has no value, fails the i + 1 check and ends in Usage, as
    // does a second -o. A repeated --backend is accepted and the last one counts.
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && !output) {
      output = argv[++i];
    } else if (std::strcmp(argv[i], "--backend") == 0 && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name == "pcl5") {
        kind = zkmodel::BackEndKind::kPcl5;
      } else if (name == "pclxl") {
        kind = zkmodel::BackEndKind::kPclXL;
      } else if (name == "ps") {
        kind = zkmodel::BackEndKind::kPostScript;
      } else {
        std::cerr << "zkmodel: bad value '" << name << "' for --backend: give pcl5, pclxl or ps\n";
        return 2;
      }
    } else {
      return Usage();
    }
  }
  // This can be checked only after the loop, because the options may come in either order.
  if (!output) return Usage();
  if (!zkmodel::WriteReferenceModel(output, kind)) {
    std::cerr << "zkmodel: cannot write " << output << '\n';
    return 1;
  }
  return 0;
}

int Dump(int argc, char** argv) {
  if (argc != 3) return Usage();
  RWRegularFileBuf file;
  if (!file.Open(argv[2])) {
    std::cerr << "zkmodel: cannot read " << argv[2] << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  std::istream in(&file);
  // The extra parentheses around the first iterator matter: without them the line would declare a
  // function.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The content and size decide which reader is used, not the file name.
  const bool devMode = zkmodel::LooksLikeDevMode(bytes.data(), bytes.size());
  const zkmodel::DumpResult result = devMode ? zkmodel::DumpDevMode(bytes.data(), bytes.size(), std::cout)
                                             : zkmodel::DumpSavedObjects(bytes.data(), bytes.size(), std::cout);
  // The tree goes out before the message on standard error, so on a shared terminal the failure
  // follows the objects that were read.
  std::cout.flush();
  if (!result.ok) {
    std::cerr << "zkmodel: " << argv[2] << ": " << result.failure;
    // The offset is printed for object files only; a device-mode failure is reported by its text
    // alone.
    if (!devMode) std::cerr << " at offset " << result.offset;
    std::cerr << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[1] may be read only once this has passed.
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (command == "build") return Build(argc, argv);
  if (command == "dump") return Dump(argc, argv);
  return Usage();
}
