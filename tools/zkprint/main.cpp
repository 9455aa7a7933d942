// zkprint: prints through the rendering library into a job file, as an
// application prints on the printer.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "capabilities.h"
#include "docevent.h"
#include "options.h"
#include "platform/engine/enghost.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "printer.h"
#include "testpage.h"
#include "testpageps.h"
#include "textfile.h"

namespace {

int Fail(const std::string& message, int status = 1) {
  std::cerr << "zkprint: " << message << '\n';
  return status;
}

// The job file must be writable before the job starts: a job that cannot
// end where it was asked to is no job.
bool CheckOutput(const std::string& path, std::string& error, bool& existed) {
  existed = access(path.c_str(), F_OK) == 0;
  FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) {
    error = "cannot write the job file " + path + ": " + std::strerror(errno) +
            "; choose another with -o FILE";
    return false;
  }
  std::fclose(file);
  // A job that fails later leaves no empty file behind.
  if (!existed) std::remove(path.c_str());
  return true;
}

class Progress {
 public:
  explicit Progress(int pages) : show_(pages > 1 && isatty(STDERR_FILENO)), pages_(pages) {}
  ~Progress() {
    if (shown_) std::cerr << '\n';
  }
  void Page(int page) {
    if (!show_) return;
    std::cerr << "\rzkprint: page " << page << " of " << pages_ << std::flush;
    shown_ = true;
  }

 private:
  bool show_;
  bool shown_ = false;
  int pages_;
};

// At the document's end, as the user-interface library does: asks the
// rendering library to print the first sides (a private escape: tag,
// pass 1, 0), and says what to do with the paper. A job whose output
// failed says so itself, later.
void EndFirstHalf(zkeng::Host& host, HANDLE printer) {
  std::vector<uint8_t> in;
  for (uint32_t word : {0xCFC14711u, 1u, 0u}) {
    for (int shift = 0; shift < 32; shift += 8) in.push_back(static_cast<uint8_t>(word >> shift));
  }
  std::vector<uint8_t> out;
  if (host.Escape(0x303EB8EE, in, out) == 1) {
    std::cerr << "zkprint: manual duplex: the first sides print first; when they are out, turn the stack "
                 "over and put it back in the tray for the second sides\n";
  } else if (zkspool::JobWriteFailure(printer) == 0) {
    // The document cannot be duplexed by hand (transparencies, labels),
    // or the driver does not answer the escape.
    std::cerr << "zkprint: manual duplex: the driver printed no first half; there is nothing to turn over\n";
  }
}

// The text file, laid out on the printer's pages and printed as a job.
int PrintText(zkeng::Host& host, const zkprint::Options& options, HANDLE printer) {
  std::ifstream in(options.textFile, std::ios::binary);
  if (!in) return Fail("cannot read the text file " + options.textFile + ": " + std::strerror(errno));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("cannot read the text file " + options.textFile);
  zkeng::FontSpec font;
  font.family = zkwin::Utf8ToUtf16(options.font);
  font.emHeight = static_cast<LONG>(std::lround(options.size * double(host.GdiInfo().ulLogPixelsY) / 72.0));
  std::vector<zkprint::TextPage> pages;
  std::string error;
  if (!zkprint::LayOutText(host, bytes, font, pages, error)) {
    return Fail("cannot print " + options.textFile + ": " + error);
  }
  const std::u16string output = zkwin::Utf8ToUtf16(options.output);
  if (!host.StartDoc(zkwin::Utf8ToUtf16(options.textFile), output)) {
    return Fail("the job could not start: " + host.Failure());
  }
  Progress progress(static_cast<int>(pages.size()));
  bool drawn = true;
  for (size_t page = 0; page < pages.size() && drawn; ++page) {
    progress.Page(static_cast<int>(page + 1));
    drawn = host.StartPage() && zkprint::DrawTextPage(host, font, pages[page]) && host.EndPage();
  }
  const bool ended = host.EndDoc(!drawn);
  if (const int reason = zkspool::JobWriteFailure(printer)) {
    return Fail("cannot write the job to " + options.output + ": " + std::strerror(reason));
  }
  if (!drawn || !ended) return Fail("the job failed: " + host.Failure());
  return 0;
}

int Print(const zkprint::Options& options) {
  std::string error;
  bool existed = false;
  const bool printing = options.testPage || !options.textFile.empty();
  if (printing && !CheckOutput(options.output, error, existed)) return Fail(error);
  zkprint::Paths paths = zkprint::FindPaths();
  if (options.kernelMode) paths.driverLibrary = paths.kernelDriverLibrary;
  if (access(paths.uiLibrary.c_str(), R_OK) != 0) {
    return Fail("the user-interface library " + paths.uiLibrary +
                " is not there: build it with scripts/build normal, or name it with ZKPRINT_UI");
  }
  if (printing && access(paths.driverLibrary.c_str(), R_OK) != 0) {
    return Fail("the rendering library " + paths.driverLibrary +
                " is not there: build it with scripts/build normal, or name it with ZKPRINT_DRIVER");
  }
  HANDLE printer = zkprint::OpenStorePrinter(options, paths, error);
  if (!printer) return Fail(error);
  if (options.capabilities) {
    if (!zkprint::ListCapabilities(zkwin::Utf8ToUtf16(options.printer), std::cout)) {
      ClosePrinter(printer);
      return Fail("the printer's driver answers no capability queries");
    }
    if (!printing && options.saveDevmode.empty()) {
      ClosePrinter(printer);
      return 0;
    }
  }
  if (options.kernelMode && !zkprint::PrepareKernelEngine(error)) {
    ClosePrinter(printer);
    return Fail(error);
  }
  using Sheet = zkprint::SheetOptions::Sheet;
  if (options.sheet.sheet == Sheet::kDevice) {
    if (const int sheetStatus = zkprint::RunDeviceSheet(printer, options.sheet, error)) {
      ClosePrinter(printer);
      return Fail(error, sheetStatus);
    }
  }
  bool badOption = false;
  std::vector<uint8_t> devmode = zkprint::MakeDevMode(printer, options, error, badOption);
  if (devmode.empty()) {
    ClosePrinter(printer);
    // An option the printer does not know is a bad command line.
    return Fail(error, badOption ? 2 : 1);
  }
  if (options.sheet.sheet == Sheet::kDocument) {
    if (const int sheetStatus = zkprint::RunDocumentSheet(printer, options.printer, options.sheet, devmode, error)) {
      ClosePrinter(printer);
      return Fail(error, sheetStatus);
    }
  }
  if (!options.saveDevmode.empty() && !zkprint::SaveDevMode(options.saveDevmode, devmode, error)) {
    ClosePrinter(printer);
    return Fail(error);
  }
  if (!printing) {
    ClosePrinter(printer);
    return 0;
  }
  int status = 0;
  {
    zkeng::Host host;
    // The kernel-mode engine names a device's driver data file by the
    // printer the device was made for.
    if (options.kernelMode) host.SetDeviceBinder(&zkkernel::BindDevice);
    const std::u16string output = zkwin::Utf8ToUtf16(options.output);
    if (!host.Load(paths.driverLibrary)) {
      status = Fail("cannot load the rendering library " + paths.driverLibrary + ": " + host.Failure());
    } else if (!host.Enable({printer, zkwin::Utf8ToUtf16(options.printer), output, devmode})) {
      status = Fail("the printer's driver refused the device: " + host.Failure());
    } else if (options.postscript) {
      PostScriptCanvas canvas(host.GdiInfo());
      for (int page = 1; page <= options.pages; ++page) {
        canvas.StartPage();
        DrawTestPage(canvas, page);
        canvas.EndPage();
      }
      FILE* file = std::fopen(options.output.c_str(), "wb");
      const bool written = file && std::fwrite(canvas.Text().data(), 1, canvas.Text().size(), file) == canvas.Text().size();
      if ((file && std::fclose(file) != 0) || !written) status = Fail("cannot write " + options.output);
    } else if (!options.textFile.empty()) {
      status = PrintText(host, options, printer);
    } else if (!host.StartDoc(u"zkprint test page", output)) {
      status = Fail("the job could not start: " + host.Failure());
    } else {
      Progress progress(options.pages);
      zkprint::SendJobInformation(host);
      const std::u16string watermark = zkwin::Utf8ToUtf16(options.watermark);
      bool drawn = true;
      for (int page = 1; page <= options.pages && drawn; ++page) {
        progress.Page(page);
        drawn = host.StartPage() && DrawTestPage(host, page) &&
                zkprint::DrawWatermark(host, watermark) && host.EndPage();
      }
      if (drawn && options.manualDuplex) EndFirstHalf(host, printer);
      const bool ended = host.EndDoc(!drawn);
      if (const int reason = zkspool::JobWriteFailure(printer)) {
        // The output's own reason says more than the drawing call it stopped.
        status = Fail("cannot write the job to " + options.output + ": " + std::strerror(reason));
      } else if (!drawn || !ended) {
        status = Fail("the job failed: " + host.Failure());
      }
    }
    host.Disable();
    host.Unload();
  }
  ClosePrinter(printer);
  // A job that failed leaves no part of itself in a file it made.
  struct stat st;
  if (status != 0 && !existed && lstat(options.output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::remove(options.output.c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe or a file-size limit is a write error to report, not a
  // signal that ends the program without a word.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  zkprint::Options options;
  std::string error;
  if (!zkprint::ParseOptions(args, options, error)) return Fail(error, 2);
  if (options.help) {
    std::cout << zkprint::kHelp << "\nThe printer's property sheets:\n" << zkprint::kSheetHelp;
    return 0;
  }
  return Print(options);
}
