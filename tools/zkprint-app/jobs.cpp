/*
 * Runs one zkprint process for a document or raster job and carries its standard output to the
 * job's device. DriverRun does the work: Start turns the job's options into a command line and
 * spawns the program, then Finish copies the output, watches for a cancel or a stall and turns the
 * exit into the job's outcome. A spooled document is the child's standard input, so PrintDocument
 * calls the two in turn. Raster rows go down a pipe while a second thread runs Finish, and
 * RasterEndJob has to close that pipe before it joins the thread. PrintRaw stands apart: it copies
 * the spool file to the device with no driver.
 */
#include "jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "printers.h"
#include "process.h"

extern char** environ;

namespace zkapp {
namespace {

using Clock = std::chrono::steady_clock;

// A driver that neither writes nor reads for this long is taken for hung.
std::chrono::seconds HangTime() {
  const char* text = getenv("ZKPRINT_APP_HANG_SECONDS");
  // Unset, zero, negative or not a number all end in the 300 seconds below: "abc" parses as 0,
  // while "45s" parses as 45 and is used.
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 300);
}

// Empty for a value that is none of the three, which JobSettings reads as the printer's default.
std::string Sides(pappl_sides_t sides) {
  switch (sides) {
    case PAPPL_SIDES_TWO_SIDED_LONG_EDGE: return "two-sided-long-edge";
    case PAPPL_SIDES_TWO_SIDED_SHORT_EDGE: return "two-sided-short-edge";
    case PAPPL_SIDES_ONE_SIDED: return "one-sided";
    default: return {};
  }
}

std::string Scaling(pappl_scaling_t scaling) {
  switch (scaling) {
    case PAPPL_SCALING_AUTO: return "auto";
    case PAPPL_SCALING_AUTO_FIT: return "auto-fit";
    case PAPPL_SCALING_FILL: return "fill";
    case PAPPL_SCALING_FIT: return "fit";
    case PAPPL_SCALING_NONE: return "none";
    default: return {};
  }
}

// The first value of the job's attribute; an attribute that is absent or holds no string gives "",
// so callers need no null check.
std::string JobString(pappl_job_t* job, const char* name) {
  ipp_attribute_t* attr = papplJobGetAttribute(job, name);
  const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return value ? value : "";
}

// The job's value of a vendor attribute, else the printer's default (which
// PAPPL leaves to the driver).
std::string VendorValue(const pappl_pr_options_t* options, ipp_t* printerAttributes, const char* name) {
  // A value sent with the job wins, even over a default set on the printer.
  if (const char* value = cupsGetOption(name, options->num_vendor, options->vendor)) return value;
  // The "-default" names are those DriverCallback adds. They are text, boolean, integer or keyword
  // by turns, so the lookup takes a value of any tag.
  ipp_attribute_t* fallback = ippFindAttribute(printerAttributes, (std::string(name) + "-default").c_str(), IPP_TAG_ZERO);
  char value[1024] = "";
  // Writes whatever type was found as text, so an integer default of 1 comes back as "1". The
  // buffer stays "" when nothing was found.
  if (fallback) ippAttributeString(fallback, value, sizeof value);
  return value;
}

JobSettings Settings(pappl_job_t* job, const pappl_pr_options_t* options) {
  JobSettings settings;
  // A copy that belongs to this function. Vendor reads from it, so it is deleted only after
  // VendorSettings has run.
  ipp_t* defaults = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
  const auto Vendor = [&](const char* name) { return VendorValue(options, defaults, name); };
  settings.media = options->media.size_name;
  settings.mediaWidth = options->media.size_width;
  settings.mediaLength = options->media.size_length;
  settings.mediaSource = options->media.source;
  settings.mediaType = options->media.type;
  settings.sides = Sides(options->sides);
  // Only the two modes without colour are passed on. Auto and colour leave colorMode empty, which
  // means the printer's default.
  if (options->print_color_mode == PAPPL_COLOR_MODE_MONOCHROME) settings.colorMode = "monochrome";
  if (options->print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL) settings.colorMode = "bi-level";
  settings.quality = options->print_quality;
  settings.copies = options->copies;
  settings.uncollated = JobString(job, "multiple-document-handling") == "separate-documents-uncollated-copies";
  settings.orientation = options->orientation_requested;
  // Ranges are joined in the attribute's order, each with both ends written out: 1-3 and 5 become
  // "1-3,5-5". No attribute leaves the string empty.
  if (ipp_attribute_t* ranges = papplJobGetAttribute(job, "page-ranges")) {
    for (int i = 0; i < ippGetCount(ranges); ++i) {
      int upper = 0;
      const int lower = ippGetRange(ranges, i, &upper);
      if (!settings.pageRanges.empty()) settings.pageRanges += ",";
      settings.pageRanges += std::to_string(lower) + "-" + std::to_string(upper);
    }
  }
  settings.scaling = Scaling(options->print_scaling);
  settings.outputBin = options->output_bin;
  VendorSettings(settings, Vendor);
  ippDelete(defaults);
  return settings;
}

// One run of the driver for a job.
class DriverRun {
 public:
  DriverRun(pappl_job_t* job, pappl_device_t* device) : job_(job), device_(device) {}
  // Closes whatever pipe ends are still open, as after a refused start. Finish and CloseInput set
  // theirs to -1, so nothing is closed twice.
  ~DriverRun() {
    for (int fd : {output_, errors_, input_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Starts zkprint on the document on its standard input: the spool file,
  // or (empty) the pipe Write fills. The job's bytes then name no spool
  // file, and are those zkprint makes of the document on its own.
  bool Start(pappl_pr_options_t* options, const std::string& document, const std::string& format) {
    const std::string printer = papplPrinterGetName(papplJobGetPrinter(job_));
    // Capabilities are kept per driver, not per printer: two printers with the same driver share
    // one set.
    const Capabilities* caps = DriverCapabilities(papplPrinterGetDriverName(papplJobGetPrinter(job_)));
    if (!caps) return Refuse("the printer's driver answers no capabilities");
    // The first word is also the path that is spawned. "-o -" sends the print data to standard
    // output, where Finish reads it.
    std::vector<std::string> words = {DriverProgram(), "--printer", printer, "-o", "-"};
    std::string error;
    JobSettings settings = Settings(job_, options);
    // Anything but plain text counts as a document, raster streams included. It has to be set
    // before JobArguments turns the settings into options.
    settings.document = format != "text/plain";
    // Appends to the words already there, so the input argument added next comes last on the
    // command line.
    if (!JobArguments(settings, *caps, DriverTakes(), words, error)) return Refuse(error);
    if (format == "text/plain") {
      words.insert(words.end(), {"--text", "-"});
    } else if (DriverTakes().documents) {
      words.push_back("-");
    } else {
      return Refuse("this zkprint prints no " + format + " documents");
    }
    std::string line;
    for (const std::string& word : words) line += " " + word;
    papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "Running%s", line.c_str());

    int out[2], err[2], in[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other children that the server starts
    // meanwhile. A stray copy of a write end would hold a pipe open and its reader would not see
    // the end. The dup2 actions below make copies without that flag for the child.
    if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return Refuse(std::strerror(errno));
    // Only a raster job, which names no document, needs an input pipe. Otherwise in stays -1, and
    // so does input_.
    if (document.empty() && pipe2(in, O_CLOEXEC)) return Refuse(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in[0] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, document.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Its own process group, so that a cancel stops whatever it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child the leader of a new group whose id is its own pid, which is why Stop
    // can hand pid_ to killpg.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // An ignored signal stays ignored across exec, and main ignores SIGPIPE. The child gets the
    // default actions back, and an empty mask, whatever the server's threads have set.
    posix_spawnattr_setsigdefault(&attributes, &all);
    std::vector<char*> argv;
    // The pointers lead into words, which must not change or go away until posix_spawn has
    // returned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copies now. If the parent kept these write ends, the reads in Finish
    // would never see the end of the output.
    close(out[1]);
    close(err[1]);
    if (in[0] >= 0) close(in[0]);
    // Stored before the result is checked, so that the destructor closes them when the spawn
    // failed.
    output_ = out[0];
    errors_ = err[0];
    input_ = in[1];
    if (failed) {
      pid_ = -1;
      return Refuse(std::string("cannot start ") + argv[0] + ": " + std::strerror(failed));
    }
    // Starts the hang clock. activity_ is zero until then, and the first check in Finish would
    // measure from the clock's epoch.
    Touch();
    return true;
  }

  // Raster rows for the driver's standard input; false once it reads no more.
  bool Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0 && input_ >= 0) {
      // A pipe may take only part of the data, so the loop goes on from what was taken. Once the
      // driver has closed its input the write fails with an error, not a signal, since main
      // ignores SIGPIPE.
      const ssize_t put = write(input_, bytes, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      bytes += put;
      size -= static_cast<size_t>(put);
      Touch();
    }
    // Bytes left over mean that the input was closed before they could be written.
    return size == 0;
  }
  // The end of input for the driver, which otherwise keeps waiting for more rows. May be called
  // again: the second call finds -1 and does nothing.
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Copies the driver's output to the device until it ends; the job's
  // outcome, its reasons set.
  bool Finish() {
    const auto hang = HangTime();
    bool deviceFailed = false, hung = false;
    std::string errorText;
    char buffer[65536];
    while (output_ >= 0 || errors_ >= 0) {
      // poll skips an entry with a negative descriptor, so the loop carries on with one stream
      // after the other has ended.
      pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
      // The 200 ms limit lets the checks below run even when the driver writes nothing.
      const int ready = poll(fds, 2, 200);
      if (ready < 0 && errno != EINTR) break;
      if (!stopped_ && papplJobIsCanceled(job_)) Stop(SIGTERM, "canceled");
      // Activity is a read of either output stream here or a write to the input by Write, so a
      // driver that is still taking in rows is not taken for hung.
      if (!stopped_ && Clock::now() - LastActivity() > hang) {
        hung = true;
        Stop(SIGKILL, "made no progress");
      }
      // A driver that does not end within five seconds of being stopped is killed, with its whole
      // group. stopped_ keeps the checks above from stopping it a second time and restarting that
      // wait.
      if (stopped_ && Clock::now() - stoppedAt_ > std::chrono::seconds(5)) killpg(pid_, SIGKILL);
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of stream or a read error: closing the descriptor and setting it to -1 is what ends
        // the loop once both are done.
        if (got <= 0) {
          close(fds[i].fd);
          (i == 0 ? output_ : errors_) = -1;
          continue;
        }
        Touch();
        if (i == 1) {
          errorText.append(buffer, static_cast<size_t>(got));
          continue;
        }
        bytes_ += static_cast<size_t>(got);
        // After a stop or a device error the output is still read but dropped. A driver blocked on
        // a full pipe could not finish, and the loop needs both streams to end.
        if (!deviceFailed && !stopped_ && papplDeviceWrite(device_, buffer, static_cast<size_t>(got)) < 0) {
          deviceFailed = true;
          Stop(SIGTERM, "lost its device");
        }
      }
    }
    papplDeviceFlush(device_);
    int status = 0;
    // Reaps the child, trying again when a signal interrupts the wait. pid_ is cleared afterwards
    // because the system may give the number to another process.
    while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // Logs the error output line by line after the driver has ended. "a\nb" gives "a" and then
    // "b": a last line without a newline counts too.
    for (size_t at = 0; at < errorText.size();) {
      size_t end = errorText.find('\n', at);
      if (end == std::string::npos) end = errorText.size();
      papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "%s", errorText.substr(at, end - at).c_str());
      at = end + 1;
    }
    // The order of these tests matters. A canceled or hung driver was ended by a signal of our
    // own, and the signal test further down would otherwise report it as a failure of the driver.
    // A canceled job counts as handled.
    if (papplJobIsCanceled(job_)) return true;
    if (deviceFailed) return false;
    if (hung) {
      papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "The driver made no progress for %d seconds and was stopped.",
                  static_cast<int>(hang.count()));
      papplJobSetReasons(job_, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
      return false;
    }
    if (WIFSIGNALED(status)) {
      papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "The driver stopped with signal %d.", WTERMSIG(status));
      papplJobSetReasons(job_, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
      return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    // A document the driver could not read at all is in a format error; one
    // it began to print, unprintable.
    papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "The driver could not print the document (exit status %d).",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // Exit status 1 with no output is a format error. The same status after 4096 bytes, or status
    // 2 with none, is unprintable.
    papplJobSetReasons(job_, bytes_ == 0 && WEXITSTATUS(status) == 1 ? PAPPL_JREASON_DOCUMENT_FORMAT_ERROR
                                                                     : PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                       PAPPL_JREASON_NONE);
    return false;
  }

 private:
  bool Refuse(const std::string& why) {
    papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    papplJobSetReasons(job_, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  // Signals the whole group, closes the input and notes the time from which Finish counts its five
  // seconds. It does not wait: Finish goes on reading until the streams end.
  void Stop(int signal, const char* why) {
    papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "Stopping the driver: the job %s.", why);
    if (pid_ > 0) killpg(pid_, signal);
    CloseInput();
    stopped_ = true;
    stoppedAt_ = Clock::now();
  }
  void Touch() { activity_.store(Clock::now().time_since_epoch().count()); }
  Clock::time_point LastActivity() const { return Clock::time_point(Clock::duration(activity_.load())); }

  pappl_job_t* job_;
  pappl_device_t* device_;
  pid_t pid_ = -1;
  int output_ = -1, errors_ = -1, input_ = -1;
  // Bytes the driver has written to standard output, whether or not the device took them. Finish
  // uses it to tell a document that was never begun from one that broke off.
  size_t bytes_ = 0;
  bool stopped_ = false;
  Clock::time_point stoppedAt_;
  // Ticks of the steady clock at the last progress. Atomic because in a raster job Write sets it
  // on one thread while Finish reads and sets it on another.
  std::atomic<Clock::rep> activity_{0};
};

bool PrintDocument(pappl_job_t* job, pappl_device_t* device, void*) {
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, INT_MAX, true);
  DriverRun run(job, device);
  // The spool file's name makes Start open that file as standard input. Finish runs only after a
  // good start, as it needs the pipes and the child.
  const bool ok = run.Start(options, papplJobGetFilename(job), papplJobGetFormat(job)) && run.Finish();
  papplJobDeletePrintOptions(options);
  return ok;
}

// A raster job's driver and the stream its pages go to.
struct RasterJob {
  explicit RasterJob(pappl_job_t* job, pappl_device_t* device) : run(job, device) {}
  DriverRun run;
  cups_raster_t* raster = nullptr;
  std::thread pump;
  // Set by the pump thread when Finish returns, and read only after the thread is joined.
  bool ok = false;
};

// The write callback of the CUPS raster stream, which expects the number of bytes written or -1.
// Write takes all or fails, so there is no partial count.
ssize_t ToDriver(void* context, unsigned char* data, size_t size) {
  return static_cast<RasterJob*>(context)->run.Write(data, size) ? static_cast<ssize_t>(size) : -1;
}

}  // namespace

// Follows Settings field by field, but reads the printer's driver data instead of a job's options.
// Copies, scaling, output bin and page ranges are not set here and keep their initial values
// unless VendorSettings changes them.
JobSettings DefaultSettings(pappl_printer_t* printer) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  ipp_t* defaults = papplPrinterGetDriverAttributes(printer);
  const auto Vendor = [&](const char* name) {
    ipp_attribute_t* found = ippFindAttribute(defaults, (std::string(name) + "-default").c_str(), IPP_TAG_ZERO);
    char value[1024] = "";
    if (found) ippAttributeString(found, value, sizeof value);
    return std::string(value);
  };
  JobSettings settings;
  settings.media = data.media_default.size_name;
  settings.mediaWidth = data.media_default.size_width;
  settings.mediaLength = data.media_default.size_length;
  settings.mediaSource = data.media_default.source;
  settings.mediaType = data.media_default.type;
  settings.sides = Sides(data.sides_default);
  if (data.color_default == PAPPL_COLOR_MODE_MONOCHROME) settings.colorMode = "monochrome";
  if (data.color_default == PAPPL_COLOR_MODE_BI_LEVEL) settings.colorMode = "bi-level";
  settings.quality = data.quality_default;
  settings.orientation = data.orient_default;
  VendorSettings(settings, Vendor);
  ippDelete(defaults);
  return settings;
}

const DriverFeatures& DriverTakes() {
  // A static initialised by a call: the program runs once per process, and other threads wait for
  // the first to finish. A feature the help text does not mention stays false until the server is
  // restarted.
  static const DriverFeatures features = [] {
    DriverFeatures found;
    std::string text;
    RunProgram({DriverProgram(), "--help"}, &text);
    // Its usage line names the document FILE (DOCUMENT in earlier builds).
    found.documents = text.find("zkprint FILE -o") != std::string::npos ||
                      text.find("zkprint DOCUMENT") != std::string::npos;
    found.pageRanges = text.find("--page-ranges") != std::string::npos;
    // The space after the name keeps a longer option that merely begins with "--fit" from
    // matching.
    found.fit = text.find("--fit ") != std::string::npos;
    return found;
  }();
  return features;
}

namespace {

// Bytes a client sent as application/octet-stream that PAPPL does not know:
// UTF-8 text prints as text; anything else (a printer's own language) goes
// as it is.
const char* TypeOf(const unsigned char* header, size_t size, void*) {
  size_t at = 0;
  while (at < size) {
    const unsigned char c = header[at];
    // Counts the bytes that should follow, from the lead byte's high bits: 0x41 gives 0, 0xC3
    // gives 1, 0xE2 gives 2. A continuation byte in the lead place, such as 0x80, gives -1 and the
    // data is not text.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // Control characters other than tab, line feed, return and form feed rule out text, so a
    // stream that begins with an escape (0x1B) is turned down at its first byte.
    if (extra < 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F) return nullptr;
    // A character cut by the end of the header is taken for whole.
    for (int i = 1; i <= extra && at + static_cast<size_t>(i) < size; ++i) {
      if ((header[at + static_cast<size_t>(i)] & 0xC0) != 0x80) return nullptr;
    }
    at += static_cast<size_t>(extra) + 1;
  }
  return size > 0 ? "text/plain" : nullptr;
}

}  // namespace

void AddFilters(pappl_system_t* system) {
  // Text is registered whatever zkprint can do, since Start passes it with --text and needs no
  // document support for it.
  papplSystemSetMIMECallback(system, TypeOf, nullptr);
  papplSystemAddMIMEFilter(system, "text/plain", "application/octet-stream", PrintDocument, nullptr);
  // Offered only by a zkprint that reads them.
  if (!DriverTakes().documents) return;
  for (const char* format : {"application/pdf", "image/jpeg", "image/png"}) {
    papplSystemAddMIMEFilter(system, format, "application/octet-stream", PrintDocument, nullptr);
  }
}

bool PrintRaw(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  const int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (ssize_t got; ok && (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    // A read error, a cancel or a failed device write ends the loop. The result below then counts
    // the cancel as handled and the other two as failures.
    ok = got > 0 && !papplJobIsCanceled(job) && papplDeviceWrite(device, buffer, static_cast<size_t>(got)) >= 0;
  }
  close(fd);
  return ok || papplJobIsCanceled(job);
}

bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  auto* raster = new RasterJob(job, device);
  // The empty document name asks Start for an input pipe. As the format is not text, a zkprint
  // that takes no documents is refused here.
  if (!raster->run.Start(options, "", "image/pwg-raster")) {
    delete raster;
    return false;
  }
  papplJobSetData(job, raster);
  raster->raster = cupsRasterOpenIO(ToDriver, raster, CUPS_RASTER_WRITE_PWG);
  // Finish has to run while the rows are being written. With nobody reading its output, the driver
  // would block on a full pipe, stop reading its input and so block the writer as well.
  raster->pump = std::thread([raster] { raster->ok = raster->run.Finish(); });
  return raster->raster != nullptr;
}

bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  auto* raster = static_cast<RasterJob*>(papplJobGetData(job));
  // Each page begins with its header, taken from the options PAPPL prepared. The lines that follow
  // must have the length that header gives.
  return raster && raster->raster && cupsRasterWriteHeader2(raster->raster, &options->header);
}

bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned,
                     const unsigned char* line) {
  auto* raster = static_cast<RasterJob*>(papplJobGetData(job));
  // CUPS takes a pointer that is not const and returns the bytes it accepted; fewer than a full
  // line is a failure.
  return raster && raster->raster &&
         cupsRasterWritePixels(raster->raster, const_cast<unsigned char*>(line), options->header.cupsBytesPerLine) ==
             options->header.cupsBytesPerLine;
}

// Nothing to write: a page in the stream is complete with its last line, and the next header
// begins another.
bool RasterEndPage(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*, unsigned) { return true; }

bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  auto* raster = static_cast<RasterJob*>(papplJobGetData(job));
  if (!raster) return false;
  // The stream is closed first, while its callback can still reach the pipe. Closing the pipe then
  // tells the driver that there are no more pages. Only after that can Finish end and the join
  // return.
  if (raster->raster) cupsRasterClose(raster->raster);
  raster->run.CloseInput();
  if (raster->pump.joinable()) raster->pump.join();
  const bool ok = raster->ok;
  // The job must not keep a pointer to the object deleted next.
  papplJobSetData(job, nullptr);
  delete raster;
  return ok;
}

}  // namespace zkapp
