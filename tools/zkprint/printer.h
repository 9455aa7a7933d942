// The printer zkprint prints on: the printer store, the reference printer's
// installation and the device mode of a job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "platform/win/wintypes.h"

namespace zkprint {

// Where the program's build tree keeps what it needs.
struct Paths {
  std::string driverLibrary;        // libZKGR3.so
  std::string kernelDriverLibrary;  // libZKGR2.so
  std::string uiLibrary;            // libZKUI3.so
  std::string modelFile;      // the reference printer's driver data file
};
Paths FindPaths();

// Opens the store (options.store or the default) and, for the reference
// printer, installs it when it is not there; an open handle on the printer,
// or null with error set.
HANDLE OpenStorePrinter(const Options& options, const Paths& paths, std::string& error);

// Why a job's output at path could not be written, in the user's words,
// from the system's reason.
std::string OutputReason(const std::string& path, int reason);

// Writes size bytes to path through a file beside it, which takes its
// place only when whole (see OpenOutputFile): false with the reason
// (OutputReason) in error, the old file as it was.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string& error);

// Writes the device mode to path; false with error set.
bool SaveDevMode(const std::string& path, const std::vector<uint8_t>& devmode, std::string& error);

// Manual duplex as a document sheet left it in the device mode, taken as
// --manual-duplex takes it: the printer is set up for it and the options
// say so (for what the job tells the user). False with error set when the
// printer cannot be set up.
bool TakeSheetManualDuplex(HANDLE printer, const std::vector<uint8_t>& devmode, Options& options,
                           std::string& error);

// The printer's default device mode with the options applied, as an
// application gets it: the defaults and the merge of the public fields
// come from the printer's user-interface module; empty with
// error set when it cannot be made or an option does not fit the printer
// (then badOption is set too: the command line is at fault).
std::vector<uint8_t> MakeDevMode(HANDLE printer, const Options& options, std::string& error,
                                 bool& badOption);

// Whether a folder given as the store may be one: missing (it is made),
// empty, or holding a store; false with error set (a bad command line).
bool IsStoreFolder(const std::string& folder, std::string& error);

// The kernel-mode engine over the open store: kernel file names resolve in
// the store folder, where the printer's driver data file lies, and the
// spool folder of its system root is made there. False with error set.
bool PrepareKernelEngine(std::string& error);

}  // namespace zkprint
