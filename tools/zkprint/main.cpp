// zkprint: prints through the rendering library into a job file, as an
// application prints on the printer.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capabilities.h"
#include "duplexnote.h"
#include "options.h"
#include "platform/engine/enghost.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/outfile.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/ui/printdc.h"
#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"
#include "platform/win/codepage.h"
#include "documents/document.h"
#include "documents/placement.h"
#include "documents/textdoc.h"
#include "documents/textfile.h"
#include "printer.h"
#include "services/devmode.h"
#include "services/setcheck.h"
#include "testpage.h"
#include "testpageps.h"

namespace {

int Fail(const std::string& message, int status = 1) {
  std::cerr << "zkprint: " << message << '\n';
  return status;
}

// "-o -" is standard output, written where it stands.
std::string OutputPath(const zkprint::Options& options) {
  return options.output == "-" ? "/dev/stdout" : options.output;
}

// The job's output failed for reason: one line for the user.
std::string CannotWrite(const zkprint::Options& options, int reason) {
  const std::string name = options.output == "-" ? "standard output" : options.output;
  return "cannot write the job to " + name + ": " + zkprint::OutputReason(OutputPath(options), reason);
}

// The page being printed, on a terminal; of how many when known (0: not).
class Progress {
 public:
  explicit Progress(int pages) : show_(pages != 1 && isatty(STDERR_FILENO)), pages_(pages) {}
  ~Progress() {
    if (shown_) std::cerr << '\n';
  }
  void Page(int page) {
    if (!show_) return;
    std::cerr << "\rzkprint: page " << page;
    if (pages_ > 0) std::cerr << " of " << pages_;
    std::cerr << std::flush;
    shown_ = true;
  }

 private:
  bool show_;
  bool shown_ = false;
  int pages_;
};

// Nobody sits in front of zkprint: a dialog or message box of the
// printer's user-interface library closes with its default, and the user
// is told which. The manual-duplex instructions are not: zkprint says them
// in its own words once the first sides are out.
// What the printer's stored data or a device mode brought that the printer
// does not take: said once, as it was left out.
void SayRefusals() {
  for (const std::string& text : zksvc::TakeRefusals()) std::cerr << "zkprint: " << text << '\n';
  for (const std::string& text : zkspool::TakeStoreCuts()) std::cerr << "zkprint: " << text << '\n';
}

// Every message box is said as it is shown, so that a script sees what it
// answers.
void SayUnanswered(const zkui::Record& record) {
  if (record.what == "MessageBoxW") {
    std::cerr << "zkprint: message box \"" << zkdoc::ShownName(zkwin::Utf16ToUtf8(record.caption)) << "\" ("
              << zkui::script::MessageBoxButtons(static_cast<UINT>(record.number))
              << "): " << zkdoc::ShownName(zkwin::Utf16ToUtf8(record.text)) << '\n';
    return;
  }
  if (record.what != "Cancel" || zkprint::SheetActionsFailed()) return;
  if (record.text == u"Print on Both Sides Instructions") return;
  std::cerr << "zkprint: nobody answered \"" << zkwin::Utf16ToUtf8(record.text) << "\": "
            << (zkprint::ActedIn(record.text) ? "closed with Cancel: what was set in it is not kept"
                                              : "it closed with its default")
            << '\n';
}

// The program's version resource, which the user-interface library reads
// for the job's application text.
void RegisterVersion() {
  zkui::VersionResource version;
  version.fileVersionMS = version.productVersionMS = 0x10000;
  version.translations = {{0x0409, 1200}};
  version.strings = {{u"FileDescription", u"zkprint"}, {u"ProductName", u"zkprint"}, {u"ProductVersion", u"1.0"}};
  zkui::ResourceWriter writer;
  writer.AddVersion(version);
  zkui::RegisterResources(zkui::ProgramModule(), writer.Bytes());
}

// The manual-duplex escape the user-interface library sends at the
// document's end: what the rendering library answered, -1 when not sent.
int g_manualDuplexAnswer = -1;

void WatchEscape(ULONG code, int answer) {
  if (code == 0x303EB8EE) g_manualDuplexAnswer = answer;
}

// After a manually duplexed document of pages pages: what to do with the
// paper, from the job as its device mode lays it out (wherever it was set).
// A job whose output failed says so itself, later.
void SayManualDuplex(HANDLE printer, const std::vector<uint8_t>& devmode, uint32_t pages) {
  if (g_manualDuplexAnswer == 1) {
    const zkprint::JobLayout layout = zkprint::JobLayoutOf(printer, devmode, pages);
    const std::string instruction = zkprint::ManualDuplexInstruction(printer, layout);
    if (!instruction.empty()) std::cerr << "zkprint: manual duplex: " << instruction << "\n";
  } else if (zkspool::JobWriteFailure(printer) == 0) {
    // The document cannot be duplexed by hand (transparencies, labels),
    // or the driver does not answer the escape.
    std::cerr << "zkprint: manual duplex: the driver printed no first half; there is nothing to turn over\n";
  }
}

// A document through the printer device context: each page drawn on the
// engine host behind it; false with the failure when any step failed.
template <typename DrawPage>
bool PrintDocument(HDC dc, const std::u16string& name, const std::u16string& output, int pages,
                   DrawPage draw, std::string& failure) {
  const DOCINFOW info{sizeof(DOCINFOW), name.c_str(), output.empty() ? nullptr : output.c_str(), nullptr, 0};
  if (StartDocW(dc, &info) <= 0) {
    failure = "the job could not start: " + zkui::PrinterFailure(dc);
    return false;
  }
  zkeng::Host& host = *zkui::PrinterHostOf(dc);
  Progress progress(pages);
  bool drawn = true;
  for (int page = 1; page <= pages && drawn; ++page) {
    progress.Page(page);
    drawn = StartPage(dc) > 0 && draw(host, page) && EndPage(dc) > 0;
  }
  const bool ended = drawn ? EndDoc(dc) > 0 : (AbortDoc(dc), false);
  if (!drawn || !ended) {
    failure = "the job failed: " + (host.Failure().empty() ? zkui::PrinterFailure(dc) : host.Failure());
    return false;
  }
  return true;
}

// Standard input was closed when the program started (it then reads from
// /dev/null, so that no file the program opens takes its place).
bool g_stdinClosed = false;

// The file to print (a text file or a document), opened for reading as a
// stream: false with the reason when it is no file to print (a folder, a
// device) or cannot be read. A pipe is read as it comes.
bool OpenInput(const std::string& path, const std::string& noun, int& fd, std::string& error) {
  const bool input = path == "-";
  const std::string shown = input ? "standard input" : zkdoc::ShownName(path);
  const std::string cannotRead = "cannot read " + (noun == "text file" ? "the text file " : std::string()) + shown + ": ";
  struct stat st {};
  if (input) {
    // "-" is standard input; a terminal is read as typed, to its end, and
    // so are a socket and /dev/null (nothing), streams as a pipe is.
    if (g_stdinClosed) {
      error = "cannot read " + shown + ": it is closed";
      return false;
    }
    if (fstat(STDIN_FILENO, &st) != 0) {
      error = "cannot read " + shown + ": " + std::strerror(errno);
      return false;
    }
    struct stat null {};
    if (isatty(STDIN_FILENO) || S_ISSOCK(st.st_mode) ||
        (S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev)) {
      st.st_mode = S_IFIFO;
    }
  } else if (stat(path.c_str(), &st) != 0) {
    error = cannotRead + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "cannot print " + shown + ": it is a folder, not a " + noun;
    return false;
  }
  // /dev/null named as the file reads as an empty text, as on standard
  // input.
  struct stat nullDevice {};
  const bool isNull = S_ISCHR(st.st_mode) && stat("/dev/null", &nullDevice) == 0 && S_ISCHR(nullDevice.st_mode) &&
                      nullDevice.st_rdev == st.st_rdev;
  if (!isNull && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))) {
    error = "cannot print " + shown + ": it is a device, not a " + noun;
    return false;
  }
  fd = input ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = cannotRead + std::strerror(errno);
    return false;
  }
  return true;
}

// How a job of pages pages through dc ended: its status, with the
// output's reason, the spooling's or the drawing's failure said, else the
// manual-duplex instructions and the characters no font had.
int JobOutcome(HDC dc, const zkprint::Options& options, const std::vector<uint8_t>& devmode, bool printed,
               const std::string& failure, int pages) {
  const HANDLE printer = zkui::PrinterHandleOf(dc);
  if (const int reason = zkspool::JobWriteFailure(printer)) return Fail(CannotWrite(options, reason));
  if (!printed && !zkspool::LastJobFailure().empty()) return Fail(zkspool::LastJobFailure());
  if (!printed) return Fail(failure);
  if (options.manualDuplex) SayManualDuplex(printer, devmode, static_cast<uint32_t>(pages));
  if (const uint64_t missing = zkui::PrinterHostOf(dc)->MissingGlyphs()) {
    std::cerr << "zkprint: " << missing << (missing == 1 ? " character has" : " characters have")
              << " no glyph in any installed font and printed as a box\n";
  }
  return 0;
}

// The printer's papers, as its driver answers for the job's device mode;
// empty when it does not.
std::vector<zkdoc::Paper> PrinterPapers(const zkprint::Options& options, const std::vector<uint8_t>& devmode) {
  const std::u16string device = zkwin::Utf8ToUtf16(options.printer);
  const auto* dm = reinterpret_cast<const DEVMODEW*>(devmode.data());
  constexpr WORD kPapers = 2, kPaperSizes = 3;  // DC_PAPERS, DC_PAPERSIZE
  const int count = DeviceCapabilitiesW(device.c_str(), nullptr, kPapers, nullptr, dm);
  if (count <= 0 || count > 4096) return {};
  std::vector<char16_t> numbers(size_t(count) + 1);
  std::vector<int32_t> sizes(2 * size_t(count) + 2);
  if (DeviceCapabilitiesW(device.c_str(), nullptr, kPapers, numbers.data(), dm) != count ||
      DeviceCapabilitiesW(device.c_str(), nullptr, kPaperSizes, reinterpret_cast<LPWSTR>(sizes.data()), dm) != count) {
    return {};
  }
  std::vector<zkdoc::Paper> papers;
  for (int i = 0; i < count; ++i) {
    // Tenths of a millimetre to points.
    papers.push_back({numbers[size_t(i)], sizes[2 * size_t(i)] * 72.0 / 254.0, sizes[2 * size_t(i) + 1] * 72.0 / 254.0});
  }
  return papers;
}

// A document (of any kind documents/ reads, or the text file of --text)
// printed as an application prints it: each page chosen by --page-ranges
// on the paper of its size, the device context reset between pages whose
// paper or orientation differ, placed by --fit and drawn through the
// engine host. Text is laid out a page at a time on the printer's pages.
int PrintFile(HDC dc, HANDLE storePrinter, const zkprint::Options& options, const std::vector<uint8_t>& devmode) {
  zkeng::Host& host = *zkui::PrinterHostOf(dc);
  const bool textOption = !options.textFile.empty();
  const std::string& path = textOption ? options.textFile : options.document;
  const std::string shown = path == "-" ? "standard input" : zkdoc::ShownName(path);
  std::string error;
  int fd = -1;
  if (!OpenInput(path, textOption ? "text file" : "document", fd, error)) return Fail(error);
  std::unique_ptr<zkdoc::Document> document;
  bool emptyText = false;
  if (textOption) {
    auto input = std::make_unique<zkdoc::Input>(fd);
    if (!input->Peek(1)) return Fail("cannot read the text file " + shown + ": " + std::strerror(errno));
    emptyText = input->Head().empty();
    document = zkdoc::OpenText(std::move(input));
  } else {
    document = zkdoc::Open(fd, shown, &error);
  }
  if (!document) return Fail("cannot print " + error);
  zkdoc::PageRanges ranges;
  ranges.Parse(options.pageRanges, nullptr);
  zkdoc::Fit fit = zkdoc::Fit::kAuto;
  zkdoc::ParseFit(options.fit, &fit);
  zkdoc::TextStyle style;
  style.family = zkwin::Utf8ToUtf16(options.font);
  style.points = options.size;
  document->SetDevice(host, style);
  const bool text = document->DocumentKind() == zkdoc::Kind::kText;
  // Pages laid out on sheets (n-up, booklets) take the job's sheet: each is
  // placed in its part of it, whatever its size.
  const bool imposed = options.nup > 1 || options.booklet != 0;
  const std::vector<zkdoc::Paper> papers = text ? std::vector<zkdoc::Paper>{} : PrinterPapers(options, devmode);
  // The next page the ranges take: false at the end, or with error set.
  zkdoc::PageInfo page;
  const auto next = [&]() {
    while (document->Next(&page, &error)) {
      if (ranges.Takes(page.index + 1)) return true;
      if (ranges.Past(page.index + 1)) return false;
      document->Skip();
    }
    return false;
  };
  // The device mode of each paper and orientation the pages asked for.
  using Key = std::pair<int16_t, int16_t>;
  std::map<Key, std::vector<uint8_t>> devmodes;
  const Key jobKey{static_cast<int16_t>(zkdm::Get16(devmode.data(), zkdm::kPaperSize)),
                   static_cast<int16_t>(zkdm::Get16(devmode.data(), zkdm::kOrientation))};
  devmodes[jobKey] = devmode;
  Key current = jobKey;
  // The page's paper, as a print dialog chooses it; the context reset to
  // it when it is another. False with error set when that fails.
  const auto takePaper = [&]() {
    if (text || imposed) return true;
    Key want = jobKey;
    const int match = options.paper.empty() ? zkdoc::MatchPaper(papers, page.width, page.height) : -1;
    if (match >= 0) want.first = static_cast<int16_t>(papers[size_t(match)].id);
    using O = zkprint::Options::Orientation;
    want.second = options.orientation != O::kDefault ? (options.orientation == O::kLandscape ? 2 : 1)
                  : page.width > page.height         ? 2
                                                     : 1;
    if (want == current) return true;
    std::vector<uint8_t>& dm = devmodes[want];
    if (dm.empty()) {
      zkprint::Options asked = options;
      asked.paperNumber = want.first;
      asked.orientation = want.second == 2 ? O::kLandscape : O::kPortrait;
      bool badOption = false;
      dm = zkprint::MakeDevMode(storePrinter, asked, error, badOption);
      if (dm.empty()) return false;
    }
    if (!ResetDCW(dc, reinterpret_cast<const DEVMODEW*>(dm.data()))) {
      error = "the printer could not take the paper of page " + std::to_string(page.index + 1) + ": " +
              zkui::PrinterFailure(dc);
      return false;
    }
    current = want;
    return true;
  };
  // The first page before the job starts: a document that cannot be
  // printed at all makes no job.
  if (!next()) {
    if (error.empty()) {
      error = ranges.All() ? "it has no page" : "it has no page in --page-ranges " + options.pageRanges;
    }
    return Fail("cannot print " + shown + ": " + error);
  }
  // A blank page is what was asked for, but say so: an empty file is as
  // often a mistake.
  if (emptyText) std::cerr << "zkprint: " << shown << " is empty: the job is one blank page\n";
  const std::u16string name = zkwin::Utf8ToUtf16(options.title.empty() ? shown : options.title);
  const std::u16string output = zkwin::Utf8ToUtf16(OutputPath(options));
  const DOCINFOW info{sizeof(DOCINFOW), name.c_str(), output.empty() ? nullptr : output.c_str(), nullptr, 0};
  std::string failure;
  bool printed = false;
  int pages = 0;
  if (StartDocW(dc, &info) <= 0) {
    failure = "the job could not start: " + zkui::PrinterFailure(dc);
  } else {
    Progress progress(document->Pages());
    // The driver takes another device mode inside a document, between
    // pages, as an application's ResetDC.
    bool drawn = true, more = true;
    while (drawn && more) {
      progress.Page(++pages);
      drawn = takePaper() && StartPage(dc) > 0;
      if (drawn && !document->Draw(host, zkdoc::Place(page, zkdoc::DevicePageOf(host.GdiInfo()), fit), &error)) {
        drawn = false;
        if (error.empty()) error = "page " + std::to_string(page.index + 1) + " cannot be drawn";
      }
      drawn = drawn && EndPage(dc) > 0;
      if (drawn) more = next();
    }
    // Every page is drawn: the document's reader goes before the job ends.
    // A job that keeps its pages for a later order replays them there, and
    // the reader's caches of a long document (several megabytes at 1,000
    // pages) would stand beside the replay.
    if (error.empty() && drawn) document.reset();
    if (!error.empty()) {
      AbortDoc(dc);
      failure = "cannot print " + shown + ": " + error;
    } else if (!drawn || EndDoc(dc) <= 0) {
      if (!drawn) AbortDoc(dc);
      failure = "the job failed: " + (host.Failure().empty() ? zkui::PrinterFailure(dc) : host.Failure());
    } else {
      printed = true;
    }
  }
  return JobOutcome(dc, options, devmode, printed, failure, pages);
}

int Print(zkprint::Options options) {
  std::string error;
  const bool printing = options.testPage || !options.textFile.empty() || !options.document.empty();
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
  if (!options.store.empty() && !zkprint::IsStoreFolder(options.store, error)) return Fail(error, 2);
  HANDLE printer = zkprint::OpenStorePrinter(options, paths, error);
  if (!printer) return Fail(error);
  // From the sheets on: a dialog nobody answers is named.
  zkui::script::SetRecordWatch(&SayUnanswered);
  if (options.capabilities) {
    // Standard output may carry the job: the list then goes beside it.
    if (!zkprint::ListCapabilities(zkwin::Utf8ToUtf16(options.printer), options.output == "-" ? std::cerr : std::cout)) {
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
  SayRefusals();
  if (devmode.empty()) {
    ClosePrinter(printer);
    // An option the printer does not know is a bad command line.
    return Fail(error, badOption ? 2 : 1);
  }
  if (options.sheet.sheet == Sheet::kDocument) {
    const int sheetStatus = zkprint::RunDocumentSheet(printer, options.printer, options.sheet, devmode, error);
    SayRefusals();
    if (sheetStatus) {
      ClosePrinter(printer);
      return Fail(error, sheetStatus);
    }
    if (!zkprint::TakeSheetManualDuplex(printer, devmode, options, error)) {
      ClosePrinter(printer);
      return Fail(error);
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
    // The program prints as an application does: through a printer device
    // context, whose life the printer's user-interface library follows.
    // The kernel-mode engine names a device's driver data file by the
    // printer the device was made for.
    RegisterVersion();
    zkui::SetPrinterDCOptions(
        {paths.driverLibrary, options.kernelMode ? &zkkernel::BindDevice : nullptr, &WatchEscape});
    const std::u16string device = zkwin::Utf8ToUtf16(options.printer);
    const std::u16string output = zkwin::Utf8ToUtf16(OutputPath(options));
    HDC dc = CreateDCW(nullptr, device.c_str(), nullptr, reinterpret_cast<const DEVMODEW*>(devmode.data()));
    if (!dc) {
      status = Fail("cannot print on the printer: " + zkui::PrinterFailure(nullptr));
    } else if (options.postscript) {
      PostScriptCanvas canvas(zkui::PrinterHostOf(dc)->GdiInfo());
      for (int page = 1; page <= options.pages; ++page) {
        canvas.StartPage();
        DrawTestPage(canvas, page);
        canvas.EndPage();
      }
      if (!zkprint::WriteWholeFile(OutputPath(options), canvas.Text().data(), canvas.Text().size(), error)) {
        status = Fail("cannot write " + (options.output == "-" ? std::string("standard output") : options.output) +
                      ": " + error);
      }
    } else if (!options.textFile.empty() || !options.document.empty()) {
      status = PrintFile(dc, printer, options, devmode);
    } else {
      std::string failure;
      const bool printed = PrintDocument(
          dc, options.title.empty() ? u"zkprint test page" : zkwin::Utf8ToUtf16(options.title), output, options.pages,
          [](zkeng::Host& host, int page) { return DrawTestPage(host, page); }, failure);
      // The job went to the device context's own printer handle.
      const HANDLE job = zkui::PrinterHandleOf(dc);
      if (printed && options.manualDuplex) SayManualDuplex(job, devmode, static_cast<uint32_t>(options.pages));
      if (const int reason = zkspool::JobWriteFailure(job)) {
        // The output's own reason says more than the drawing call it stopped.
        status = Fail(CannotWrite(options, reason));
      } else if (!printed && !zkspool::LastJobFailure().empty()) {
        // So does the spooling's.
        status = Fail(zkspool::LastJobFailure());
      } else if (!printed) {
        status = Fail(failure);
      }
    }
    // A job that failed leaves no part of itself in a file it made; a
    // file another job put there meanwhile stays.
    uint64_t leftDevice = 0, leftInode = 0;
    if (dc && status != 0 && zkspool::JobFileLeft(zkui::PrinterHandleOf(dc), leftDevice, leftInode)) {
      zkspool::RemoveIfSame(zkspool::AbsolutePath(OutputPath(options)), leftDevice, leftInode);
    }
    if (dc) DeleteDC(dc);
  }
  ClosePrinter(printer);
  return status;
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT stop the program: a job not yet done
// fails, what it made goes, its row says so and the status is 128 + the
// signal; a job already done stays done and the program ends as it would.
// One thread waits for them; every other thread, started after, has them
// blocked.
sigset_t StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stops, signal);
  return stops;
}

void StopOnSignals() {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    for (;;) {
      int signal = 0;
      if (sigwait(&stops, &signal) != 0 || !zkspool::StopJobs()) continue;
      const std::string text = std::string("zkprint: stopped: ") + strsignal(signal) + "\n";
      (void)!write(STDERR_FILENO, text.data(), text.size());
      _exit(128 + signal);
    }
  }).detach();
}

}  // namespace

// Where the machine is virtual every first touch of a 4 KB page is dear,
// and a job's heap grows by a few hundred kilobytes a page it keeps for a
// later order. The C library backs its heap with huge pages when its
// variable says so, read only as a program starts: so a job starts once
// more with it. Not under the sanitizers, whose allocators are their own;
// should the start fail, the job runs as it is.
static void StartWithHugePages(char** argv) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return;
#endif
#endif
  constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;
  const std::string value = tunables && *tunables ? std::string(tunables) + ":" + kHugePages : kHugePages;
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
}

// The second start costs some 0.1 s before the job's first byte, and a
// heap on huge pages is resident 2 MB at a time: a plain job, whose heap
// does not grow with its pages, held 1 to 3 MB more at its peak for some
// 1,000 fewer first touches (4 to 7 % of the processor time of a 134-page
// manual, up to 5 % of 1,000 pages). Memory flat in the page count comes
// first: only a job that keeps its pages for a later order starts again.
static bool WantsHugePages(const zkprint::Options& options) {
  if (options.help || options.version || options.capabilities) return false;
  return options.reverse || options.booklet != 0 || options.manualDuplex || options.driverCopies;
}

// A job that keeps its pages keeps some hundreds of bytes for each to the
// job's end. The C library raises the size from which it maps a block on
// its own to the largest it has given back, so a page's passing buffers of
// a hundred kilobytes and more (band strips, the page file being written,
// poppler's strips) come from the heap after the first page, and the small
// blocks kept between them hold its pages: 1,000 reversed pages of the
// text manual peaked 1 MB higher. Past 128 KB a block is mapped on its own
// and goes back whole when freed.
static void MapLargeBlocksApart() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

// Blocked before anything else runs, and across the new start: a signal
// that comes before the thread that waits for it waits for it.
__attribute__((constructor(101))) static void BlockStopSignals() {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

int main(int argc, char** argv) {
  // A standard stream closed by whoever started the program is held by
  // /dev/null: a file opened later (the store's database) never stands in
  // for it.
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    if (stream == STDIN_FILENO) setenv("ZKPRINT_STDIN_CLOSED", "1", 1);
    const int null = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != stream) {
      dup2(null, stream);
      close(null);
    }
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  zkprint::Options options;
  std::string error;
  const bool parsed = zkprint::ParseOptions(args, options, error);
  if (parsed && WantsHugePages(options)) {
    StartWithHugePages(argv);
    MapLargeBlocksApart();
  }
  // (Told across the new start, which finds it open.)
  g_stdinClosed = std::getenv("ZKPRINT_STDIN_CLOSED") != nullptr;
  unsetenv("ZKPRINT_STDIN_CLOSED");
  // A closed pipe or a file-size limit is a write error to report, not a
  // signal that ends the program without a word.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  StopOnSignals();
  if (!parsed) return Fail(error, 2);
  if (options.version) {
    std::cout << "zkprint 1.0\n";
    return 0;
  }
  if (options.help) {
    std::cout << zkprint::kHelp << "\nThe printer's property sheets:\n" << zkprint::kSheetHelp;
    return 0;
  }
  if (options.output == "-" && isatty(STDOUT_FILENO)) {
    return Fail("-o - writes the job to standard output, which is a terminal: send it to a file or a pipe", 2);
  }
  if (options.saveDevmode == "-" && isatty(STDOUT_FILENO)) {
    return Fail("--save-devmode - writes the device mode to standard output, which is a terminal: send it to a file or a pipe", 2);
  }
  return Print(options);
}
