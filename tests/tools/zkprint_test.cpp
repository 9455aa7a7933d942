// zkprint as a user runs it: a separate process, its messages and exit
// status, and the job file it writes.
#include <gtest/gtest.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <random>
#include <string>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "model/devdump.h"
#include "model/refmodel.h"
#include "platform/spooler/store.h"

#include "support/bytes.h"
#include "support/docfiles.h"
#include "support/gl2interp.h"
#include "support/gsrun.h"
#include "support/pcl5reader.h"
#include "support/pclpalette.h"
#include "support/pcltext.h"
#include "support/refpicture.h"
#include "support/pclpage.h"
#include "support/pclplace.h"
#include "support/pclraster.h"
#include "support/render.h"
#include "support/tempdir.h"
#include "support/xlfont.h"
#include "support/xlreader.h"
#include "support/zkrun.h"

#include "duplexnote.h"


namespace {
namespace zkprint_test {

using zktest::BuildTree;

// The tree zkprint runs from: the build tree, or a copy another user can
// reach (TreeForUser).
std::string& RunTree() {
  static std::string tree;
  return tree;
}
std::string Program() { return (RunTree().empty() ? BuildTree() : RunTree()) + "/tools/zkprint"; }
std::string Library() { return BuildTree() + "/lib/libZKGR3.so"; }

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const std::string& path) { return zktest::ReadFile(path); }

// Starts zkprint with args in home; the environment is the test's, without
// the program's own variables, with home and data folders in home (so no
// real store is touched) and the extra variables ("NAME=value") added. Its
// standard output goes to home/stdout, its standard error to err (a file or
// a terminal). inChild runs in the child just before the program starts
// (limits, other standard streams). The child's id.
pid_t StartZkprint(const std::vector<std::string>& args, const std::string& home,
                   const std::vector<std::string>& extra, const std::string& err,
                   const std::function<void()>& inChild = {}) {
  std::vector<std::string> env = zktest::ProgramEnvironment(home);
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv{Program()};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string outPath = home + "/stdout";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
    const int in = open("/dev/null", O_RDONLY);
    // Relative names (-o x) land in home, where the tests look for them.
    if (out < 0 || errFd < 0 || in < 0 || chdir(home.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(errFd, 2);
    if (inChild) inChild();
    zktest::ExecProgram(argv, env);
  }
  return child;
}

// The exit status of a started zkprint; -1 when a signal ended it, -2 when
// it could not be waited for.
int WaitZkprint(pid_t child) {
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs zkprint as StartZkprint starts it, to its end; with terminal its
// standard error is a terminal.
Outcome RunZkprint(const std::vector<std::string>& args, const std::string& home,
                   const std::vector<std::string>& extra = {}, bool terminal = false,
                   const std::function<void()>& inChild = {}) {
  const std::string errPath = home + "/stderr";
  Outcome run;
  // Standard error on a terminal: a pseudo-terminal read back through its
  // master side.
  int master = -1;
  std::string slave;
  if (terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    slave = ptsname(master);
  }
  const int status = WaitZkprint(StartZkprint(args, home, extra, terminal ? slave : errPath, inChild));
  run.status = status < 0 ? -1 : status;
  run.out = ReadAll(home + "/stdout");
  if (terminal) {
    // What the terminal shows; the read ends when the slave side is gone.
    char buffer[4096];
    ssize_t got;
    while ((got = read(master, buffer, sizeof buffer)) > 0) run.err.append(buffer, static_cast<size_t>(got));
    close(master);
  } else {
    run.err = ReadAll(errPath);
  }
  return run;
}

class Zkprint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(Program())) << Program();
    // A library file for the runs that must get past its check; they stop
    // before loading it.
    std::ofstream(dir_.File("stand-in.so")) << "";
  }
  std::string Store() const { return dir_.File("store"); }
  zktest::TempDir dir_;
};

TEST_F(Zkprint, BadCommandLinesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int status;
  } cases[] = {
      {{}, "nothing to print: give --test-page", 2},
      {{"--test-page"}, "no job file: give -o FILE", 2},
      {{"--test-page", "-o"}, "-o needs a value", 2},
      {{"--frobnicate", "--test-page", "-o", "x"}, "unknown option '--frobnicate'", 2},
      {{"--test-page", "-o", "x", "--copies", "0"}, "bad value '0' for --copies: give a whole number from 1 to 9999", 2},
      {{"--test-page", "-o", "x", "--copies", "2x"}, "bad value '2x' for --copies", 2},
      {{"--test-page", "-o", "x", "--copies=10000"}, "bad value '10000' for --copies", 2},
      {{"--test-page", "-o", "x", "--pages", "-1"}, "bad value '-1' for --pages", 2},
      {{"--test-page", "-o", "x", "--orientation", "sideways"}, "give portrait or landscape", 2},
      {{"--test-page", "-o", "x", "--duplex", "both"}, "give none, long or short", 2},
      {{"--test-page", "-o", "x", "--quality", "max"}, "give draft, normal or best", 2},
      {{"--test-page", "-o", "x", "--paper="}, "bad value '' for --paper", 2},
      {{"--test-page=yes", "-o", "x"}, "--test-page takes no value", 2},
      {{"--test-page", "-o", "x", "--mono=1"}, "--mono takes no value", 2},
      {{"--test-page", "-o", "x", "--graphics", "bitmap"}, "bad value 'bitmap' for --graphics: give vector, raster or raster-text", 2},
      {{"--test-page", "-o", "x", "--graphics"}, "--graphics needs a value", 2},
      {{"--test-page", "-o", "x", "--backend", "pdf"}, "bad value 'pdf' for --backend: give pcl5, pclxl or ps", 2},
      {{"--test-page", "-o", "x", "--nup", "3"}, "bad value '3' for --nup: give 1, 2, 4, 6, 9 or 16", 2},
      {{"--test-page", "-o", "x", "--nup", "-4"}, "bad value '-4' for --nup", 2},
      {{"--test-page", "-o", "x", "--nup-order", "up"},
       "bad value 'up' for --nup-order: give right-down, down-right, left-down or down-left", 2},
      {{"--test-page", "-o", "x", "--nup-borders=1"}, "--nup-borders takes no value", 2},
      {{"--test-page", "-o", "x", "--scale", "0"}, "bad value '0' for --scale: give a whole number of percent", 2},
      {{"--test-page", "-o", "x", "--scale", "half"}, "bad value 'half' for --scale", 2},
      {{"--test-page", "-o", "x", "--margins", "wide"}, "bad value 'wide' for --margins: give emulate or symmetric", 2},
      {{"--test-page", "-o", "x", "--fit-scale"}, "--fit-scale goes with --fit-to PAPER", 2},
      {{"--test-page", "-o", "x", "--symmetric-duplex=yes"}, "--symmetric-duplex takes no value", 2},
      {{"--test-page", "-o", "x", "--booklet", "middle"}, "bad value 'middle' for --booklet: give left or right", 2},
      {{"--test-page", "-o", "x", "--booklet-order", "inside-out"}, "--booklet-order goes with --booklet left|right", 2},
      {{"--test-page", "-o", "x", "--booklet", "left", "--booklet-order", "up"},
       "bad value 'up' for --booklet-order: give outside-in or inside-out", 2},
      {{"--test-page", "-o", "x", "--back-cover="}, "bad value '' for --back-cover", 2},
      {{"--test-page", "-o", "x", "--driver-copies"}, "--driver-copies goes with --copies N, N from 2", 2},
      {{"--test-page", "-o", "x", "--manual-duplex", "--duplex", "none"}, "--manual-duplex prints on both sides", 2},
      {{"--test-page", "-o", "x", "--media-type="}, "bad value '' for --media-type", 2},
      {{"--test-page", "-o", "x", "--source="}, "bad value '' for --source", 2},
      {{"--test-page", "-o", "x", "--output-bin="}, "bad value '' for --output-bin", 2},
      {{"--test-page", "-o", "x", "--title="}, "bad value '' for --title", 2},
      {{"--test-page", "-o", "x", "--title", "a\nb"}, "bad value 'a\\x0ab' for --title: give a value without control characters", 2},
      {{"--save-devmode", "x", "--title", "T"}, "--title goes with --test-page or --text FILE or a document", 2},
      // The PostScript page is drawn as it stands: a layout or colour option
      // would silently change nothing.
      {{"--test-page", "-o", "x", "--postscript", "--nup", "4"},
       "--nup does not go with --postscript, which writes the page as drawn", 2},
      {{"--test-page", "-o", "x", "--postscript", "--mono"}, "--mono does not go with --postscript", 2},
      {{"--test-page", "-o", "x", "--postscript", "--copies", "2"}, "--copies does not go with --postscript", 2},
      // An option that could change nothing in the job asked for names
      // what it goes with.
      {{"--test-page", "-o", "x", "--nup-order", "down-left"}, "--nup-order goes with --nup 2|4|6|9|16", 2},
      {{"--test-page", "-o", "x", "--nup", "1", "--nup-borders"}, "--nup-borders goes with --nup 2|4|6|9|16", 2},
      {{"--test-page", "-o", "x", "--symmetric-duplex"},
       "--symmetric-duplex goes with --duplex long|short or --manual-duplex", 2},
      {{"--test-page", "-o", "x", "--duplex", "none", "--symmetric-duplex"}, "--symmetric-duplex goes with", 2},
      {{"--test-page", "-o", "x", "--font", "DejaVu Sans"}, "--font goes with --text FILE", 2},
      {{"--test-page", "-o", "x", "--size", "12"}, "--size goes with --text FILE", 2},
      {{"--text", "t.txt", "-o", "x", "--pages", "2"}, "--pages goes with --test-page", 2},
      {{"--capabilities", "-o", "x"}, "-o goes with --test-page or --text FILE", 2},
      {{"--save-devmode", "d", "--output", "x"}, "-o goes with --test-page or --text FILE", 2},
      {{"--capabilities", "--copies", "2"},
       "--copies goes with --test-page, --text FILE, --save-devmode FILE or --properties", 2},
      {{"--device-properties", "--manual-duplex"}, "--manual-duplex goes with --test-page, --text FILE", 2},
      {{"--capabilities", "--kernel-mode"}, "--kernel-mode goes with --test-page or --text FILE", 2},
      {{"--capabilities", "--booklet-order", "inside-out"}, "--booklet-order goes with --booklet left|right", 2},
      {{"--text", "t.txt", "-o", "x", "--font", "No Such Font Family"},
       "bad value 'No Such Font Family' for --font: give an installed TrueType font family", 2},
      // A value with a line feed or another control character is shown
      // escaped, on one line.
      {{"--test-page", "-o", "x", "--orientation", "up\nside"}, "bad value 'up\\x0aside' for --orientation", 2},
      {{"--test-page", "-o", "x", "--fro\tb"}, "unknown option '--fro\\x09b'", 2},
      {{"--properties", "--set", "a\nb"}, "bad value 'a\\x0ab' for --set", 2},
      // Names and settings hold none: they would be kept or matched as
      // another.
      {{"--test-page", "-o", "x", "--watermark", "two\nlines"},
       "bad value 'two\\x0alines' for --watermark: give a value without control characters", 2},
      {{"--test-page", "-o", "x", "--paper", "a\n4"}, "bad value 'a\\x0a4' for --paper", 2},
      {{"--test-page", "-o", "x", "--media-type", "plain\t"}, "bad value 'plain\\x09' for --media-type", 2},
      // A booklet lays out and turns its sheets itself.
      {{"--test-page", "-o", "x", "--booklet", "left", "--nup", "2"}, "--nup does not go with --booklet", 2},
      {{"--test-page", "-o", "x", "--booklet", "left", "--duplex", "none"}, "--duplex does not go with --booklet", 2},
      {{"--test-page", "-o", "x", "--booklet", "left", "--duplex", "long"},
       "--duplex does not go with --booklet, which prints on both sides turned on the short edge", 2},
      {{"--test-page", "-o", "x", "--booklet", "right", "--scale", "50"}, "--scale does not go with --booklet", 2},
      // Options that would do nothing without a word.
      {{"--test-page", "-o", "x", "--printer", "Reference PCL XL Printer", "--backend", "ps"},
       "--backend ps does not go with --printer 'Reference PCL XL Printer'", 2},
      {{"--test-page", "-o", "x", "--postscript", "--backend", "pclxl"}, "--backend does not go with --postscript", 2},
      {{"--properties"}, "--properties has nothing to do", 2},
      {{"--properties", "--show-properties", "-"}, "bad value '-' for --show-properties: give a PNG file", 2},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome run = RunZkprint(c.args, dir_.Path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind("zkprint: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("x")));
  }
}

TEST_F(Zkprint, HelpExplainsTheOptions) {
  const Outcome run = RunZkprint({"--help"}, dir_.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  for (const char* word : {"--test-page", "--copies", "--paper", "--orientation", "--duplex",
                           "--quality", "--mono", "--graphics", "--printer", "--store", "-o", "--nup",
                           "--nup-order", "--nup-borders", "--scale", "--fit-to", "--fit-scale",
                           "--margins", "--symmetric-duplex", "--booklet", "--booklet-paper",
                           "--booklet-order", "--back-cover"}) {
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
}

// Choices are words matched in any case, as paper names are; the version
// and the default quality are said.
TEST_F(Zkprint, ChoicesMatchInAnyCase) {
  const std::string file = dir_.File("dm.bin");
  const Outcome run = RunZkprint({"--save-devmode", file, "--store", Store(), "--orientation", "Landscape", "--duplex",
                                  "LONG", "--quality", "Draft", "--back-cover", "First"},
                                 dir_.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = ReadAll(file);
  std::ostringstream dump;
  zkmodel::DumpDevMode(bytes.data(), bytes.size(), dump);
  for (const char* line : {"dmOrientation 2", "dmDuplex 3", "dmPrintQuality -1", "key=920 value=1"}) {
    EXPECT_NE(dump.str().find(line), std::string::npos) << line;
  }
  const Outcome version = RunZkprint({"--version"}, dir_.Path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zkprint 1.0\n");
  EXPECT_NE(RunZkprint({"--help"}, dir_.Path()).out.find("(the printer's default: best)"), std::string::npos);
}

// A store folder given is the store's own: a folder of other files is
// refused before anything is written there, and an empty one given with
// a looser mode is made its user's alone, the database with it.
TEST_F(Zkprint, AStoreFolderIsTheStoresOwnAndPrivate) {
  const std::string busy = dir_.File("busy");
  std::filesystem::create_directory(busy);
  zktest::WriteFile(busy + "/notes.txt", "mine");
  const Outcome refused = RunZkprint({"--capabilities", "--store", busy}, dir_.Path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("the folder holds other files and no printer store"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(busy + "/store.db"));
  const std::string open = dir_.File("open");
  std::filesystem::create_directory(open);
  chmod(open.c_str(), 0755);
  const Outcome made = RunZkprint({"--capabilities", "--store", open}, dir_.Path());
  ASSERT_EQ(made.status, 0) << made.err;
  struct stat st {};
  ASSERT_EQ(stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((open + "/store.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // A store is a store's folder: taken again.
  EXPECT_EQ(RunZkprint({"--capabilities", "--store", open}, dir_.Path()).status, 0);
}

// What keeps a job from being printed is said with what to do about it;
// nothing is left in the job file's place.
TEST_F(Zkprint, WhatIsMissingIsNamed) {
  const std::string job = dir_.File("page.prn");
  const std::string standIn = "ZKPRINT_DRIVER=" + dir_.File("stand-in.so");
  const std::string blocker = dir_.File("not-a-folder");
  std::ofstream(blocker) << "";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
    int status;
  } cases[] = {
      {"no library", {"--test-page", "-o", job, "--store", Store()},
       {"ZKPRINT_DRIVER=" + dir_.File("missing.so")},
       "the rendering library " + dir_.File("missing.so") + " is not there", 1},
      {"no store", {"--test-page", "-o", job, "--store", blocker + "/store"}, {standIn},
       "cannot open the printer store in " + blocker + "/store: give a folder you can write with --store DIR", 1},
      {"unknown printer", {"--test-page", "-o", job, "--store", Store(), "--printer", "Nobody"},
       {standIn}, "unknown printer 'Nobody' in the store " + Store(), 1},
      {"unknown paper", {"--test-page", "-o", job, "--store", Store(), "--paper", "tabloid"},
       {standIn}, "bad value 'tabloid' for --paper: give one of letter, legal, executive, a4,", 2},
      {"unknown paper to fit to", {"--test-page", "-o", job, "--store", Store(), "--fit-to", "tabloid"},
       {standIn}, "bad value 'tabloid' for --fit-to: give one of letter, legal,", 2},
      {"unknown booklet paper", {"--test-page", "-o", job, "--store", Store(), "--booklet", "left", "--booklet-paper", "tabloid"},
       {standIn}, "bad value 'tabloid' for --booklet-paper: give one of letter, legal,", 2},
      {"unknown cover tray", {"--test-page", "-o", job, "--store", Store(), "--back-cover", "tray9"},
       {standIn}, "bad value 'tray9' for --back-cover: give first or one of", 2},
      {"unknown tray", {"--test-page", "-o", job, "--store", Store(), "--source", "tray9"},
       {standIn}, "bad value 'tray9' for --source: give one of autoselect, tray1, tray2, manualfeed", 2},
      // A bin of an output unit that is not installed is no choice.
      {"output bin not installed", {"--test-page", "-o", job, "--store", Store(), "--output-bin", "stacker"},
       {standIn}, "bad value 'stacker' for --output-bin: give one of facedown", 2},
      // The reference printer's range for the scale is 25 to 400.
      {"scale out of the printer's range", {"--test-page", "-o", job, "--store", Store(), "--scale", "401"},
       {standIn}, "bad value '401' for --scale: give a whole number from 25 to 400", 2},
      {"scale below it", {"--test-page", "-o", job, "--store", Store(), "--scale", "24"},
       {standIn}, "bad value '24' for --scale: give a whole number from 25 to 400", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = RunZkprint(c.args, dir_.Path(), c.env);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find("zkprint: " + c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(job));
  }
}

// The reference printer is installed on first use into the store asked
// for, with a copy of its driver data file, and found there the next time.
TEST_F(Zkprint, ReferencePrinterIsInstalledOnce) {
  const std::string standIn = "ZKPRINT_DRIVER=" + dir_.File("stand-in.so");
  const std::vector<std::string> args{"--test-page", "-o", dir_.File("page.prn"), "--store",
                                      Store(), "--paper", "none"};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The paper list comes from the installed printer's model.
    const Outcome result = RunZkprint(args, dir_.Path(), {standIn});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("give one of letter,"), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::exists(Store() + "/drivers/reference.zkd"));
  }
  // A stale copy is replaced by the build's model, a missing one made again.
  const std::string copy = Store() + "/drivers/reference.zkd";
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "stale");
    if (missing) {
      std::filesystem::remove(copy);
    } else {
      std::ofstream(copy, std::ios::binary | std::ios::trunc) << "stale";
    }
    const Outcome refreshed = RunZkprint(args, dir_.Path(), {standIn});
    EXPECT_NE(refreshed.err.find("give one of letter,"), std::string::npos) << refreshed.err;
    EXPECT_EQ(ReadAll(copy), ReadAll(BuildTree() + "/model/reference.zkd"));
  }
  // Without --store the per-user store is used.
  const Outcome result = RunZkprint({"--test-page", "-o", dir_.File("page.prn"), "--paper", "none"},
                                dir_.Path(), {standIn});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() + "/data/zkprint/drivers/reference.zkd"));
}

// End to end through the rendering library: the job file is a PJL job
// around PCL 5 pages that carry the options.
TEST_F(Zkprint, TestPageBecomesAJob) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  struct Case {
    std::vector<std::string> options;
    size_t pages;
    int32_t copies;
    int32_t orientation;            // "&l#O" of each page
    int32_t paperSize;              // "&l#A" of the first page
    std::vector<std::string> pjl;   // lines the header holds
    bool mono;                      // "&b1M" sent
  } cases[] = {
      {{}, 1, 1, 0, 2, {"@PJL SET DUPLEX=OFF", "@PJL SET PAPER=Letter", "@PJL SET RESOLUTION=600"}, false},
      {{"--pages", "3"}, 3, 1, 0, 2, {}, false},
      {{"--copies", "3"}, 1, 3, 0, 2, {}, false},
      {{"--paper", "a4"}, 1, 1, 0, 26, {"@PJL SET PAPER=A4"}, false},
      // The PJL names the paper by the PJL's own word for it.
      {{"--paper", "Envelope #10"}, 1, 1, 0, 81, {"@PJL SET PAPER=COM10"}, false},
      {{"--paper", "b5jis"}, 1, 1, 0, 45, {"@PJL SET PAPER=JISB5"}, false},
      {{"--paper", "a5"}, 1, 1, 0, 25, {"@PJL SET PAPER=A5"}, false},
      {{"--orientation", "landscape"}, 1, 1, 1, 2, {}, false},
      {{"--quality", "draft"}, 1, 1, 0, 2, {"@PJL SET RESOLUTION=300"}, false},
      {{"--quality", "best"}, 1, 1, 0, 2, {"@PJL SET RESOLUTION=600"}, false},
      {{"--duplex", "long"}, 1, 1, 0, 2, {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=LONGEDGE"}, false},
      {{"--duplex", "short"}, 1, 1, 0, 2, {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=SHORTEDGE"}, false},
      {{"--duplex", "short", "--orientation", "landscape"}, 1, 1, 1, 2,
       {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=SHORTEDGE"}, false},
      {{"--mono"}, 1, 1, 0, 2, {}, true},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.options) line += a + " ";
    SCOPED_TRACE(line);
    const std::string job = dir_.File("page.prn");
    std::vector<std::string> args{"--test-page", "-o", job, "--store", Store()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = RunZkprint(args, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadAll(job);
    ASSERT_EQ(bytes.rfind("\x1B%-12345X@PJL", 0), 0u) << bytes.substr(0, 40);
    const zktest::PclReading reading = zktest::ReadPcl(bytes);
    ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    ASSERT_FALSE(reading.pjl.empty());
    EXPECT_EQ(reading.pjl.back().rfind("@PJL EOJ", 0), 0u) << reading.pjl.back();
    for (const std::string& expected : c.pjl) {
      EXPECT_NE(std::find(reading.pjl.begin(), reading.pjl.end(), expected), reading.pjl.end())
          << expected;
    }
    ASSERT_EQ(reading.pages.size(), c.pages);
    for (const zktest::PclPage& page : reading.pages) {
      EXPECT_EQ(page.copies, c.copies);
      EXPECT_EQ(page.orientation, c.orientation);
    }
    // The page size is set once, ahead of the first page.
    EXPECT_EQ(reading.pages.front().paperSize, c.paperSize);
    const auto texts = reading.CommandTexts();
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "&b1M") != texts.end(), c.mono);
    std::filesystem::remove(job);
  }
}

// The test page's GL/2 marks on each sheet, placed as a printer places
// them.
std::vector<std::vector<zktest::PlacedMark>> Marks(const zktest::PclReading& reading) {
  EXPECT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  std::string error;
  auto marks = zktest::PlaceMarks(reading, zktest::kLetterInset600, error);
  EXPECT_EQ(error, "");
  return marks;
}

// The page numbers a sheet shows, in drawing order: each page draws its
// number as that many small squares in one fill. With a quarter of the
// sheet (middle given), numbers become number * 10 + quarter (0 top left,
// 1 top right, 2 bottom left, 3 bottom right).
std::vector<size_t> Numbers(const std::vector<zktest::PlacedMark>& marks, const zktest::Gl2Point* middle = nullptr) {
  std::vector<size_t> numbers;
  for (const zktest::PlacedMark& mark : marks) {
    if (mark.kind == zktest::Gl2MarkKind::kStroke || mark.outlines.empty()) continue;
    bool squares = true;
    for (const auto& outline : mark.outlines) {
      double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
      for (const zktest::Gl2Point& p : outline) {
        l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
      }
      // An eighth of an inch, at most, on a page of the sheet.
      squares = squares && outline.size() >= 4 && r - l > 5 && r - l < 80 && std::abs((r - l) - (b - t)) < 2;
    }
    // The hatch and pattern areas are larger; the title bar one wide fill.
    if (!squares) continue;
    size_t number = mark.outlines.size();
    if (middle) number = number * 10 + (mark.left > middle->x ? 1 : 0) + (mark.top > middle->y ? 2 : 0);
    numbers.push_back(number);
  }
  return numbers;
}

// The layout options, read back from the job: four numbered pages four to
// a sheet make one sheet, two to a sheet two turned sheets; at half size
// the page's drawing covers a quarter of the area.
TEST_F(Zkprint, LayoutOptionsImposeTheNumberedTestPages) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::vector<size_t>> sheets;  // page number * 10 + quarter, on each
    int32_t orientation;
  } cases[] = {
      // The number sits low on its page, on the photograph.
      {{"--pages", "4"}, {{12}, {22}, {32}, {42}}, 0},
      {{"--pages", "4", "--nup", "4"}, {{10, 21, 32, 43}}, 0},
      {{"--pages", "4", "--nup", "2"}, {{12, 23}, {32, 43}}, 1},
      {{"--pages", "5", "--nup", "4", "--nup-order", "down-left", "--nup-borders"}, {{11, 23, 30, 42}, {51}}, 0},
      // Booklet order: blank 1 / 2 blank / blank 3 / 4 5, left and right.
      {{"--pages", "5", "--booklet", "left"}, {{13}, {22}, {33}, {42, 53}}, 1},
      // The cover, empty, after the two pages.
      {{"--pages", "2", "--back-cover", "first"}, {{12}, {22}, {}}, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.options) line += a + " ";
    SCOPED_TRACE(line);
    const std::string job = dir_.File("page.prn");
    std::vector<std::string> args{"--test-page", "-o", job, "--store", Store(), "--graphics", "vector"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = RunZkprint(args, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const zktest::PclReading reading = zktest::ReadPcl(ReadAll(job));
    const auto marks = Marks(reading);
    ASSERT_EQ(marks.size(), c.sheets.size());
    // Letter, upright or sideways.
    const zktest::Gl2Point middle = c.orientation == 1 ? zktest::Gl2Point{3300, 2550} : zktest::Gl2Point{2550, 3300};
    for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(Numbers(marks[i], &middle), c.sheets[i]) << "sheet " << i;
    for (const zktest::PclPage& page : reading.pages) EXPECT_EQ(page.orientation, c.orientation);
    std::filesystem::remove(job);
  }
  // The area the drawing covers, normal and at half size.
  double area[2] = {0, 0};
  for (int half = 0; half < 2; ++half) {
    const std::string job = dir_.File("page.prn");
    std::vector<std::string> args{"--test-page", "-o", job, "--store", Store(), "--graphics", "vector"};
    if (half) args.insert(args.end(), {"--scale", "50"});
    const Outcome run = RunZkprint(args, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto marks = Marks(zktest::ReadPcl(ReadAll(job)));
    ASSERT_EQ(marks.size(), 1u);
    double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
    for (const zktest::PlacedMark& m : marks[0]) {
      l = std::min(l, m.left), t = std::min(t, m.top), r = std::max(r, m.right), b = std::max(b, m.bottom);
    }
    area[half] = (r - l) * (b - t);
    std::filesystem::remove(job);
  }
  ASSERT_GT(area[0], 0);
  EXPECT_NEAR(area[1] / area[0], 0.25, 0.01);
}

// The page-order options, read back from the job by the pages' numbers:
// reverse order, copies made by the driver (the printer told one copy), a
// duplex job on letterhead (reversed with a blank back, every page turned);
// no spool file stays behind.
TEST_F(Zkprint, PageOrderOptionsReorderAndCopyTheNumberedPages) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::vector<size_t>> sheets;  // the page numbers on each
    int32_t orientation;
  } cases[] = {
      {{"--pages", "3", "--reverse"}, {{3}, {2}, {1}}, 0},
      {{"--pages", "2", "--copies", "3", "--driver-copies"}, {{1}, {1}, {1}, {2}, {2}, {2}}, 0},
      {{"--pages", "3", "--media-type", "letterhead", "--duplex", "long"}, {{}, {3}, {2}, {1}}, 2},
      {{"--pages", "2", "--copies", "2", "--reverse", "--driver-copies"}, {{2}, {2}, {1}, {1}}, 0},
      // Two-sided copies repeat sheets: a page once had its own copy on its back.
      {{"--pages", "3", "--copies", "2", "--driver-copies", "--duplex", "long"}, {{1}, {2}, {1}, {2}, {3}, {}, {3}}, 0},
  };
  const std::string tmp = dir_.File("tmp");
  std::filesystem::create_directory(tmp);
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.options) line += a + " ";
    SCOPED_TRACE(line);
    const std::string job = dir_.File("page.prn");
    std::vector<std::string> args{"--test-page", "-o", job, "--store", Store(), "--graphics", "vector"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = RunZkprint(args, dir_.Path(), {"TMPDIR=" + tmp});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadAll(job);
    const zktest::PclReading reading = zktest::ReadPcl(bytes);
    const auto marks = Marks(reading);
    ASSERT_EQ(marks.size(), c.sheets.size());
    for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(Numbers(marks[i]), c.sheets[i]) << "sheet " << i;
    for (const zktest::PclPage& page : reading.pages) EXPECT_EQ(page.orientation, c.orientation);
    // Each page is printed once by the printer.
    for (const std::string& text : reading.CommandTexts()) {
      if (text.size() > 3 && text.rfind("&l", 0) == 0 && text.back() == 'X') {
        EXPECT_EQ(text, "&l1X");
      }
    }
    EXPECT_EQ(bytes.find("QTY="), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    std::filesystem::remove(job);
  }
  // A media type the printer does not have names those it has.
  const Outcome bad = RunZkprint({"--test-page", "-o", dir_.File("page.prn"), "--store", Store(), "--media-type", "vellum"},
                                 dir_.Path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad value 'vellum' for --media-type: give one of plain, "), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("letterhead, labels"), std::string::npos) << bad.err;
}

// The sides of a booklet of so many pages, each the numbers of its pages
// in order, padded to whole sheets: outermost sheet first, its front
// carrying the last and the first page, its back the second and the last
// but one. A single page is a single side: nothing goes on its back, so
// there is no sheet to turn (by hand, once two passes and a message).
std::vector<std::vector<size_t>> BookletSides(size_t pages) {
  if (pages == 1) return {{1}};
  const size_t n = (pages + 3) / 4 * 4;
  const auto cells = [pages](std::initializer_list<size_t> numbers) {
    std::vector<size_t> side;
    for (size_t number : numbers) {
      if (number <= pages) side.push_back(number);
    }
    return side;
  };
  std::vector<std::vector<size_t>> sides;
  for (size_t k = 0; k < n / 4; ++k) {
    sides.push_back(cells({n - 2 * k, 2 * k + 1}));
    sides.push_back(cells({2 * k + 2, n - 2 * k - 1}));
  }
  return sides;
}

// A booklet whose copies the driver makes, read back from the job side by
// side: every side is the booklet's, two pages on a turned sheet, the
// copies whole booklets one after the other (each side's copies in a row
// once gave sheets no booklet folds from), every side asking the printer
// for one copy. The later copies once came out as the pages alone, each
// asking for the copies again.
TEST_F(Zkprint, DriverCopiesOfABookletAreTheBookletsSides) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string job = dir_.File("page.prn");
  using Side = std::vector<size_t>;  // its pages' numbers, in order
  for (const size_t pages : {3, 4, 5, 8}) {
    for (const int copies : {2, 3}) {
      SCOPED_TRACE(testing::Message() << pages << " pages, " << copies << " copies");
      std::vector<Side> wanted;
      for (int c = 0; c < copies; ++c) {
        for (const Side& side : BookletSides(pages)) wanted.push_back(side);
      }
      const Outcome run = RunZkprint({"--test-page", "--booklet", "left", "--pages", std::to_string(pages),
                                      "--copies", std::to_string(copies), "--driver-copies", "-o", job, "--store",
                                      Store(), "--graphics", "vector"},
                                     dir_.Path());
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string bytes = ReadAll(job);
      const zktest::PclReading reading = zktest::ReadPcl(bytes);
      const auto marks = Marks(reading);
      std::vector<Side> sides;
      for (const auto& sheet : marks) sides.push_back(Numbers(sheet));
      EXPECT_EQ(sides, wanted);
      for (size_t i = 0; i < reading.pages.size(); ++i) {
        EXPECT_EQ(reading.pages[i].copies, 1) << "side " << i;
        EXPECT_EQ(reading.pages[i].orientation, 1) << "side " << i;
      }
      EXPECT_EQ(bytes.find("QTY="), std::string::npos);
      std::filesystem::remove(job);
    }
  }
}

// The page-order and layout options together, each with each and in the
// combinations that once freed the output channel under the job: every run
// prints, every numbered page comes out as many times as it is copied, in
// the order the options ask where that order is plain (reverse, copies),
// and no spool file stays behind.
TEST_F(Zkprint, PageOrderAndLayoutOptionsCombine) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::vector<std::vector<std::string>> options = {
      {"--reverse"},
      {"--booklet", "left"},
      {"--nup", "4"},
      {"--manual-duplex"},
      {"--copies", "2", "--driver-copies"},
      {"--back-cover", "first"},
      {"--media-type", "letterhead", "--duplex", "long"},
  };
  enum : unsigned { kReverse = 1, kBooklet = 2, kNup = 4, kManual = 8, kCopies = 16, kCover = 32, kLetterhead = 64 };
  std::vector<unsigned> sets;
  for (unsigned a = 0; a < options.size(); ++a) {
    for (unsigned b = a + 1; b < options.size(); ++b) sets.push_back((1u << a) | (1u << b));
  }
  sets.push_back(kBooklet | kManual | kCopies);
  sets.push_back(kBooklet | kManual | kReverse | kCover);
  sets.push_back((1u << options.size()) - 1);
  const std::string tmp = dir_.File("tmp");
  std::filesystem::create_directory(tmp);
  constexpr size_t kPages = 3;
  for (unsigned set : sets) {
    std::vector<std::string> args{"--test-page", "--pages", std::to_string(kPages), "-o", dir_.File("page.prn"),
                                  "--store", Store(), "--graphics", "vector"};
    std::string line;
    for (size_t i = 0; i < options.size(); ++i) {
      if (!(set & (1u << i))) continue;
      args.insert(args.end(), options[i].begin(), options[i].end());
      for (const std::string& a : options[i]) line += a + " ";
    }
    SCOPED_TRACE(line);
    const Outcome run = RunZkprint(args, dir_.Path(), {"TMPDIR=" + tmp});
    // A booklet lays out and turns its sheets itself.
    if ((set & kBooklet) && (set & (kNup | kLetterhead))) {
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find("does not go with --booklet"), std::string::npos) << run.err;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
    const zktest::PclReading reading = zktest::ReadPcl(ReadAll(dir_.File("page.prn")));
    ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    std::string placing;
    const auto marks = zktest::PlaceMarks(reading, zktest::kLetterInset600, placing);
    if (placing == "a turned GL/2 system is not placed") {
      // Turned letterhead sides laid out on sheets: the reader places no
      // turned drawing, so only the job's reading is checked.
      EXPECT_TRUE(set & kLetterhead);
      EXPECT_TRUE(std::filesystem::is_empty(tmp));
      continue;
    }
    ASSERT_EQ(placing, "");
    std::vector<size_t> order;
    for (const auto& sheet : marks) {
      for (size_t number : Numbers(sheet)) order.push_back(number);
    }
    const size_t copies = set & kCopies ? 2 : 1;
    std::vector<size_t> sorted = order, wanted;
    std::sort(sorted.begin(), sorted.end());
    for (size_t page = 1; page <= kPages; ++page) wanted.insert(wanted.end(), copies, page);
    EXPECT_EQ(sorted, wanted);
    if (!(set & (kBooklet | kManual | kLetterhead))) {
      // Pages in order, or last first, each copy next to the other; four
      // to a sheet they share one sheet, which is copied whole.
      std::vector<size_t> plain;
      for (size_t c = 0; set & kNup && c < copies; ++c) {
        for (size_t page = 1; page <= kPages; ++page) plain.push_back(page);
      }
      for (size_t i = 0; !(set & kNup) && i < kPages; ++i) {
        plain.insert(plain.end(), copies, set & kReverse ? kPages - i : i + 1);
      }
      EXPECT_EQ(order, plain);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    std::filesystem::remove(dir_.File("page.prn"));
  }
  // The combination that freed the channel did so from a single page, in
  // every back end.
  for (const char* backend : {"pcl5", "pclxl", "ps"}) {
    SCOPED_TRACE(backend);
    const Outcome run = RunZkprint({"--backend", backend, "--test-page", "--booklet", "left",
                                    "--manual-duplex", "-o", dir_.File("page.prn"), "--store", Store()},
                                   dir_.Path(), {"TMPDIR=" + tmp});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
    EXPECT_GT(std::filesystem::file_size(dir_.File("page.prn")), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    std::filesystem::remove(dir_.File("page.prn"));
  }
}

// Manual duplex, read back from the job: the printer's configuration is
// set to allow it, the first sides go out at the end of the first half
// (five pages padded to six: the blank back of the last sheet, then the even
// pages turned), then the break that lets the user turn the stack, then the
// second sides: the job follows its output bin, the model's face-down bin,
// whose stack comes out turned, so the odd pages go last first; the printer is
// told to print one side. A job that cannot be manually duplexed
// (transparencies) prints in order and says so; a later two-sided job on
// the same printer still goes to the printer's duplex unit.
TEST_F(Zkprint, ManualDuplexPrintsTheFirstSidesThenTheSecond) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string tmp = dir_.File("tmp");
  std::filesystem::create_directory(tmp);
  const std::string job = dir_.File("page.prn");
  // The instruction names the pages of each pass, as the job sends them.
  const auto turn = [](const std::string& first, const std::string& edge, const std::string& second) {
    return "zkprint: manual duplex: the first pass prints " + first +
           "; when they are out, turn the stack over and put it back in the tray with the " + edge +
           " of the printed pages going in first, for " + second + " on their backs\n";
  };
  const std::string five = turn("3 sheets: a blank page, then pages 4, 2", "top", "pages 5, 3, 1");
  const std::string three = turn("2 sheets: a blank page, then page 2", "top", "pages 3, 1");
  const std::string none = "zkprint: manual duplex: the driver printed no first half; there is nothing to turn over\n";
  struct Case {
    std::vector<std::string> options;
    std::string err;
    std::vector<std::vector<size_t>> sheets;  // the page numbers on each
    std::vector<int32_t> orientations;
    size_t firstPass;  // pages before the break; 0: no break
    const char* duplex;
  } cases[] = {
      {{"--pages", "5", "--manual-duplex"}, five, {{}, {4}, {2}, {5}, {3}, {1}}, {0, 2, 2, 0, 0, 0}, 3, "DUPLEX=OFF"},
      {{"--pages", "2", "--manual-duplex", "--media-type", "transparency"}, none, {{1}, {2}}, {0, 0}, 0, "DUPLEX=OFF"},
      // Bound on the short edge the turned sides keep their rotation.
      {{"--pages", "5", "--manual-duplex", "--duplex", "short"},
       turn("3 sheets: a blank page, then pages 4, 2", "bottom", "pages 5, 3, 1"), {{}, {4}, {2}, {5}, {3}, {1}},
       {0, 0, 0, 0, 0, 0}, 3, "DUPLEX=OFF"},
      // Copies made by the driver come after the passes are sorted: each side
      // twice in a row, the break after the first pass's copies.
      {{"--pages", "3", "--manual-duplex", "--copies", "2", "--driver-copies"},
       turn("4 sheets: a blank page, then page 2, each 2 times", "top", "pages 3, 1, each 2 times"),
       {{}, {}, {2}, {2}, {3}, {3}, {1}, {1}}, {0, 0, 2, 2, 0, 0, 0, 0}, 4, "DUPLEX=OFF"},
      {{"--pages", "2", "--duplex", "long"}, "", {{1}, {2}}, {0, 0}, 0, "DUPLEX=ON"},
      // One side has no back: no second pass, no blank side, nothing said.
      {{"--pages", "1", "--manual-duplex"}, "", {{1}}, {0}, 0, "DUPLEX=OFF"},
      {{"--pages", "1", "--manual-duplex", "--back-cover", "first"}, "", {{1}, {}}, {0, 0}, 0, "DUPLEX=OFF"},
      // The back cover is a sheet of its own after the second pass: it
      // takes none of the turned stack's sheets, and the message says so.
      {{"--pages", "4", "--manual-duplex", "--back-cover", "first"},
       turn("2 sheets: pages 4, 2", "top", "pages 3, 1").insert(
           turn("2 sheets: pages 4, 2", "top", "pages 3, 1").size() - 1, ", then the back cover on a sheet of its own"),
       {{4}, {2}, {3}, {1}, {}}, {2, 2, 0, 0, 0}, 2, "DUPLEX=OFF"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.options) line += a + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args{"--test-page", "-o", job, "--store", Store(), "--graphics", "vector"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = RunZkprint(args, dir_.Path(), {"TMPDIR=" + tmp});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    const std::string bytes = ReadAll(job);
    const zktest::PclReading reading = zktest::ReadPcl(bytes);
    const auto marks = Marks(reading);
    ASSERT_EQ(marks.size(), c.sheets.size());
    for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(Numbers(marks[i]), c.sheets[i]) << "sheet " << i;
    ASSERT_EQ(reading.pages.size(), c.orientations.size());
    for (size_t i = 0; i < reading.pages.size(); ++i) {
      EXPECT_EQ(reading.pages[i].orientation, c.orientations[i]) << "sheet " << i;
    }
    // The break between the passes: a run of zero bytes right after the
    // first pass's last page.
    const size_t at = bytes.find(std::string(200, '\0'));
    if (c.firstPass == 0) {
      EXPECT_EQ(at, std::string::npos);
    } else {
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(at, reading.pages[c.firstPass - 1].end + 1);
      EXPECT_EQ(bytes.find(std::string(201, '\0')), std::string::npos);
    }
    EXPECT_NE(bytes.find(c.duplex), std::string::npos);
    // One request: a printer told DUPLEX=OFF for the passes is asked for
    // no sheet turned in the job either (a two-sided one would turn the
    // stack itself).
    if (c.firstPass != 0) {
      EXPECT_EQ(bytes.find("\x1b&l1S"), std::string::npos);
      EXPECT_EQ(bytes.find("\x1b&l2S"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    std::filesystem::remove(job);
  }
  // Through PCL XL: three pages padded to four, the break a comment of its
  // own in the session, the turned page the only one upside down.
  const Outcome xl = RunZkprint(
      {"--backend", "pclxl", "--test-page", "--pages", "3", "--manual-duplex", "-o", job, "--store", Store()},
      dir_.Path(), {"TMPDIR=" + tmp});
  ASSERT_EQ(xl.status, 0) << xl.err;
  EXPECT_EQ(xl.err, three);
  const std::string bytes = ReadAll(job);
  const zktest::XLJob read = zktest::ReadXLJob(bytes);
  ASSERT_TRUE(read.Ok()) << read.error << read.xl.error << " at " << read.xl.errorOffset;
  std::vector<int32_t> orientations;
  for (const zktest::XLPage& page : read.xl.pages) orientations.push_back(page.orientation);
  EXPECT_EQ(orientations, (std::vector<int32_t>{0, 2, 0, 0}));
  const std::string comment = "\xC8\xC0\x78" + std::string(120, 'H') + "\xF8\x81\x47";
  const size_t at = bytes.find(comment);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.find(comment, at + 1), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  // A text job says it too: four pages of text, the even ones first.
  const std::string text = dir_.File("four.txt");
  {
    std::ofstream out(text);
    out << "one\ftwo\fthree\ffour\n";
  }
  const Outcome pages = RunZkprint({"--text", text, "--manual-duplex", "-o", job, "--store", Store()}, dir_.Path(),
                                   {"TMPDIR=" + tmp});
  ASSERT_EQ(pages.status, 0) << pages.err;
  EXPECT_EQ(pages.err, turn("2 sheets: pages 4, 2", "top", "pages 3, 1"));
  EXPECT_EQ(zktest::ReadPcl(ReadAll(job)).pages.size(), 4u);
  std::filesystem::remove(job);
  // A first pass that cannot be written is the job's failure alone: nothing
  // is said of turning paper, no spooled page stays.
  const Outcome full = RunZkprint({"--test-page", "--pages", "3", "--manual-duplex", "-o", "/dev/full", "--store", Store()},
                                  dir_.Path(), {"TMPDIR=" + tmp});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "zkprint: cannot write the job to /dev/full: No space left on device\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// The manual-duplex message against the job: the sheets before the break
// and after it, read back by the numbers the pages carry, are the sides
// the message names, in its order and as many times as the copies; the
// edge it says goes in first is the one the first pass's printed pages
// show at the end that left the printer last (their top when the job
// turned them, their bottom when not, a side for sheets that lie across).
// A medium never turned, by the printer or by hand, makes a two-sided job
// one-sided: the job asks the printer for one side in its PJL and in its
// page language alike, whatever the back end and the page order, and a
// manual-duplex job says there is nothing to turn (a reversed job was once
// asked for its first half before the filter saw the medium, and told the
// user to turn the stack).
TEST_F(Zkprint, ManualDuplexOnAMediumNotTurnedByHandAsksOneSide) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string job = dir_.File("page.prn");
  const std::string nothing =
      "zkprint: manual duplex: the driver printed no first half; there is nothing to turn over\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> requests{
      {{"--manual-duplex"}, nothing}, {{"--manual-duplex", "--reverse"}, nothing},
      {{"--duplex", "long"}, ""},     {{"--duplex", "long", "--reverse"}, ""}};
  for (const char* backend : {"pcl5", "pclxl", "ps"}) {
    for (const char* medium : {"transparency", "labels"}) {
      for (const auto& [twoSided, said] : requests) {
        SCOPED_TRACE(testing::Message() << backend << ", " << medium << ", " << twoSided.back());
        std::vector<std::string> args{"--test-page", "--pages", "2", "--backend", backend,
                                      "--media-type", medium, "-o", job, "--store", Store()};
        args.insert(args.end(), twoSided.begin(), twoSided.end());
        const Outcome run = RunZkprint(args, dir_.Path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, said);
        const std::string bytes = ReadAll(job);
        EXPECT_NE(bytes.find("@PJL SET DUPLEX=OFF"), std::string::npos);
        EXPECT_EQ(bytes.find("@PJL SET DUPLEX=ON"), std::string::npos);
        for (const char* twoSided : {"\x1b&l1S", "\x1b&l2S", "/Duplex true"}) {
          EXPECT_EQ(bytes.find(twoSided), std::string::npos) << "asks for two sides: " << twoSided;
        }
        std::filesystem::remove(job);
      }
    }
  }
}

TEST_F(Zkprint, ManualDuplexMessageNamesWhatThePassesCarry) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string job = dir_.File("page.prn");
  struct Case {
    std::vector<std::string> options;
    uint32_t copies;
    std::string message;  // between "manual duplex: " and the line's end
  } cases[] = {
      {{"--pages", "8"}, 1,
       "the first pass prints 4 sheets: pages 8, 6, 4, 2; when they are out, turn the stack over and put it back in "
       "the tray with the top of the printed pages going in first, for pages 7, 5, 3, 1 on their backs"},
      {{"--pages", "8", "--reverse"}, 1,
       "the first pass prints 4 sheets: pages 1, 3, 5, 7; when they are out, turn the stack over and put it back in "
       "the tray with the top of the printed pages going in first, for pages 2, 4, 6, 8 on their backs"},
      {{"--pages", "8", "--nup", "2"}, 1,
       "the first pass prints 2 sheets: sides [7|8], [3|4]; when they are out, turn the stack over and put it back "
       "in the tray with the left side of the printed sides going in first, for sides [5|6], [1|2] on their backs"},
      {{"--pages", "8", "--copies", "2"}, 2,
       "the first pass prints 8 sheets: pages 8, 6, 4, 2, each 2 times; when they are out, turn the stack over and "
       "put it back in the tray with the top of the printed pages going in first, for pages 7, 5, 3, 1, each 2 "
       "times on their backs"},
      {{"--pages", "4", "--duplex", "short"}, 1,
       "the first pass prints 2 sheets: pages 4, 2; when they are out, turn the stack over and put it back in the "
       "tray with the bottom of the printed pages going in first, for pages 3, 1 on their backs"},
      {{"--pages", "3", "--orientation", "landscape"}, 1,
       "the first pass prints 2 sheets: a blank page, then page 2; when they are out, turn the stack over and put "
       "it back in the tray with the right side of the printed pages going in first, for pages 3, 1 on their backs"},
      {{"--pages", "6", "--nup", "2", "--reverse"}, 1,
       "the first pass prints 2 sheets: a blank side, then side [3|4]; when they are out, turn the stack over and "
       "put it back in the tray with the left side of the printed sides going in first, for sides [1|2], [5|6] on "
       "their backs"},
      {{"--pages", "7", "--reverse"}, 1,
       "the first pass prints 4 sheets: a blank page, then pages 2, 4, 6; when they are out, turn the stack over "
       "and put it back in the tray with the top of the printed pages going in first, for pages 1, 3, 5, 7 on "
       "their backs"},
      {{"--pages", "5", "--nup", "2"}, 1,
       "the first pass prints 2 sheets: a blank side, then side [3|4]; when they are out, turn the stack over and "
       "put it back in the tray with the left side of the printed sides going in first, for sides [5], [1|2] on "
       "their backs"},
      // The back cover comes with the document's end, a sheet of its own
      // after the second pass (it once took the first sheet of the turned
      // stack, unnamed).
      {{"--pages", "3", "--back-cover", "first"}, 1,
       "the first pass prints 2 sheets: a blank page, then page 2; when they are out, turn the stack over and put "
       "it back in the tray with the top of the printed pages going in first, for pages 3, 1 on their backs, then "
       "the back cover on a sheet of its own"},
      // Reversed, the cover still comes after the passes.
      {{"--pages", "5", "--nup", "2", "--reverse", "--back-cover", "first"}, 1,
       "the first pass prints 2 sheets: a blank side, then side [3|4]; when they are out, turn the stack over and "
       "put it back in the tray with the left side of the printed sides going in first, for sides [1|2], [5] on "
       "their backs, then the back cover on a sheet of its own"},
      {{"--pages", "8", "--nup", "2", "--back-cover", "first"}, 1,
       "the first pass prints 2 sheets: sides [7|8], [3|4]; when they are out, turn the stack over and put it back "
       "in the tray with the left side of the printed sides going in first, for sides [5|6], [1|2] on their backs, "
       "then the back cover on a sheet of its own"},
  };
  // Each side's pages, and the edge that went in last, from the job.
  static const char* const kEdges[] = {"bottom", "left side", "top", "right side"};
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.options) line += a + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args{"--test-page", "--manual-duplex", "-o", job, "--store", Store(), "--graphics",
                                  "vector"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = RunZkprint(args, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "zkprint: manual duplex: " + c.message + "\n");
    const std::string bytes = ReadAll(job);
    const zktest::PclReading reading = zktest::ReadPcl(bytes);
    const auto marks = Marks(reading);
    const size_t at = bytes.find(std::string(200, '\0'));
    ASSERT_NE(at, std::string::npos);
    size_t firstPass = 0;
    while (firstPass < reading.pages.size() && reading.pages[firstPass].end < at) ++firstPass;
    std::vector<zkprint::Side> passes[2];
    std::string edge;
    for (size_t i = 0; i < marks.size(); ++i) {
      const std::vector<size_t> numbers = Numbers(marks[i]);
      // The printer makes the copies of each side.
      EXPECT_EQ(reading.pages[i].copies, static_cast<int32_t>(c.copies)) << "sheet " << i;
      passes[i < firstPass ? 0 : 1].push_back(zkprint::Side(numbers.begin(), numbers.end()));
      if (i < firstPass && edge.empty() && !numbers.empty()) edge = kEdges[reading.pages[i].orientation & 3];
    }
    SCOPED_TRACE("the job: " + zkprint::NameSides(passes[0]) + " / " + zkprint::NameSides(passes[1]));
    // The back cover: the job's last sheet, empty, after the second pass.
    if (std::find(c.options.begin(), c.options.end(), "--back-cover") != c.options.end()) {
      ASSERT_FALSE(passes[1].empty());
      EXPECT_TRUE(passes[1].back().empty());
      passes[1].pop_back();
    }
    const std::string each = c.copies > 1 ? ", each " + std::to_string(c.copies) + " times" : "";
    const std::string sheets = std::to_string(passes[0].size() * c.copies) + " sheets: ";
    EXPECT_NE(run.err.find(sheets + zkprint::NameSides(passes[0]) + each + ";"), std::string::npos);
    EXPECT_NE(run.err.find("with the " + edge + " of the printed"), std::string::npos) << edge;
    EXPECT_NE(run.err.find("for " + zkprint::NameSides(passes[1]) + each + " on their backs"), std::string::npos);
    std::filesystem::remove(job);
  }
}

// Manual duplex after every layout that sends it sheets: documents of 1 to 9
// pages, in order or reversed, one, two or four to a side, or as a booklet.
// Read back from the job, the break parts the two passes; each pass holds
// one face of every sheet, the first pass's k-th sheet gets the second
// pass's k-th side on its back (two sides the layout sent one after the
// other), and the message names the sides each pass carries. A partly
// filled last sheet once sent every side in the first pass.
TEST_F(Zkprint, ManualDuplexPassesTakeOneFaceOfEverySheet) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string job = dir_.File("page.prn");
  using Side = std::vector<size_t>;  // its pages' numbers, in order
  const auto argsFor = [&](size_t pages, int nup, bool reverse) {
    std::vector<std::string> args{"--test-page", "--manual-duplex", "--pages", std::to_string(pages), "-o", job,
                                  "--store", Store(), "--graphics", "vector"};
    if (nup > 1) args.insert(args.end(), {"--nup", std::to_string(nup)});
    if (nup == 0) args.insert(args.end(), {"--booklet", "left"});
    if (reverse) args.push_back("--reverse");
    return args;
  };
  for (const int nup : {1, 2, 4, 0}) {  // 0: a booklet bound on the left
    for (const bool reverse : {false, true}) {
      for (size_t pages = 1; pages <= 9; ++pages) {
        SCOPED_TRACE(testing::Message() << pages << " pages, " << (nup ? std::to_string(nup) + " up" : "booklet")
                                        << (reverse ? ", reversed" : ""));
        // The sides as the layout sends them, padded to whole sheets.
        std::vector<Side> sides;
        if (nup == 0) {
          sides = BookletSides(pages);
        } else {
          for (size_t first = 1; first <= pages; first += static_cast<size_t>(nup)) {
            Side side;
            for (size_t p = first; p <= pages && p < first + static_cast<size_t>(nup); ++p) side.push_back(p);
            sides.push_back(side);
          }
        }
        if (reverse) std::reverse(sides.begin(), sides.end());
        if (sides.size() == 1) {
          // One side: it prints as it is, no break, no blank back, no word.
          const Outcome run = RunZkprint(argsFor(pages, nup, reverse), dir_.Path());
          ASSERT_EQ(run.status, 0) << run.err;
          EXPECT_EQ(run.err, "");
          const std::string bytes = ReadAll(job);
          EXPECT_EQ(bytes.find(std::string(200, '\0')), std::string::npos);
          const zktest::PclReading reading = zktest::ReadPcl(bytes);
          const auto marks = Marks(reading);
          ASSERT_EQ(marks.size(), 1u);
          EXPECT_EQ(Numbers(marks[0]), sides[0]);
          continue;
        }
        if (sides.size() % 2) sides.emplace_back();
        const Outcome run = RunZkprint(argsFor(pages, nup, reverse), dir_.Path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bytes = ReadAll(job);
        const zktest::PclReading reading = zktest::ReadPcl(bytes);
        const auto marks = Marks(reading);
        const size_t at = bytes.find(std::string(200, '\0'));
        ASSERT_NE(at, std::string::npos);
        std::vector<Side> passes[2];
        for (size_t i = 0; i < marks.size() && i < reading.pages.size(); ++i) {
          passes[reading.pages[i].end < at ? 0 : 1].push_back(Numbers(marks[i]));
        }
        const auto name = [](const std::vector<Side>& pass) {
          std::vector<zkprint::Side> named;
          for (const Side& side : pass) named.emplace_back(side.begin(), side.end());
          return zkprint::NameSides(named);
        };
        SCOPED_TRACE("the job: " + name(passes[0]) + " / " + name(passes[1]));
        ASSERT_EQ(passes[0].size(), sides.size() / 2);
        ASSERT_EQ(passes[1].size(), sides.size() / 2);
        // Each sheet once, one face a pass, the same face of every sheet in
        // the first pass.
        std::vector<bool> taken(sides.size() / 2, false);
        std::set<size_t> firstFaces;
        for (size_t k = 0; k < passes[0].size(); ++k) {
          bool found = false;
          for (size_t sheet = 0; sheet < taken.size() && !found; ++sheet) {
            for (size_t face = 0; face < 2 && !found; ++face) {
              if (taken[sheet] || passes[0][k] != sides[2 * sheet + face] ||
                  passes[1][k] != sides[2 * sheet + 1 - face]) {
                continue;
              }
              taken[sheet] = found = true;
              firstFaces.insert(face);
            }
          }
          EXPECT_TRUE(found) << "sheet " << k << " of the first pass";
        }
        EXPECT_EQ(firstFaces.size(), 1u);
        const std::string sheets = std::to_string(passes[0].size()) + (passes[0].size() == 1 ? " sheet: " : " sheets: ");
        EXPECT_NE(run.err.find("the first pass prints " + sheets), std::string::npos) << run.err;
        // The message names empty cells that the job cannot show.
        if (nup != 0) {
          EXPECT_NE(run.err.find(sheets + name(passes[0]) + ";"), std::string::npos) << run.err;
          EXPECT_NE(run.err.find("for " + name(passes[1]) + " on their backs"), std::string::npos) << run.err;
        }
        std::filesystem::remove(job);
      }
    }
  }
}

// The test page in each graphics mode: vector mode draws with GL/2 and
// sends the photograph as raster; the raster modes send the page as raster
// bands that cover it from top to bottom once, and no GL/2 drawing but, in
// the raster mode, the rectangles that go with its text (underline,
// strike-out, opaque box).
TEST_F(Zkprint, TestPagePrintsInEveryGraphicsMode) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  for (const char* mode : {"vector", "raster", "raster-text"}) {
    SCOPED_TRACE(mode);
    const std::string job = dir_.File(std::string(mode) + ".prn");
    const Outcome run = RunZkprint({"--test-page", "-o", job, "--store", Store(), "--graphics", mode}, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const zktest::PclReading reading = zktest::ReadPcl(ReadAll(job));
    ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    ASSERT_EQ(reading.pages.size(), 1u);
    const zktest::PclRaster raster = zktest::DecodeRaster(reading);
    ASSERT_TRUE(raster.error.empty()) << raster.error;
    const zktest::Gl2Drawing drawing = zktest::InterpretGl2(reading.pages[0].gl2);
    ASSERT_TRUE(drawing.Ok()) << drawing.error;
    if (std::string(mode) == "vector") {
      // Lines, fills and rectangles of every section.
      size_t strokes = 0, fills = 0;
      for (const zktest::Gl2Mark& mark : drawing.marks) {
        strokes += mark.kind == zktest::Gl2MarkKind::kStroke;
        fills += mark.kind == zktest::Gl2MarkKind::kFill || mark.kind == zktest::Gl2MarkKind::kRectangle;
      }
      EXPECT_GE(strokes, 20u);
      EXPECT_GE(fills, 80u);
      // The photograph and its small copy.
      ASSERT_GE(raster.images.size(), 2u);
      continue;
    }
    if (std::string(mode) == "raster") {
      EXPECT_GE(drawing.marks.size(), 3u);
      EXPECT_LE(drawing.marks.size(), 8u);
      for (const zktest::Gl2Mark& mark : drawing.marks) {
        EXPECT_TRUE(mark.kind == zktest::Gl2MarkKind::kFill || mark.kind == zktest::Gl2MarkKind::kRectangle);
      }
    } else {
      EXPECT_TRUE(drawing.marks.empty());
    }
    ASSERT_FALSE(raster.images.empty());
    int32_t next = raster.images[0].y;
    for (const zktest::PclRasterImage& band : raster.images) {
      EXPECT_EQ(band.y, next) << "bands follow each other without gap or overlap";
      EXPECT_EQ(band.width, raster.images[0].width);
      next = band.y + static_cast<int32_t>(band.rows.size());
    }
    // Down the page's printable height (letter: over 10 inches at 600 dpi).
    EXPECT_GT(next - raster.images[0].y, 6000);
  }
}

// PostScript raster jobs stay near the size of PCL 5 raster jobs of the
// same document (white rows left out, equal rows sent once, run-length
// data), and no line of them is longer than the conventions allow.
TEST_F(Zkprint, PostScriptRasterStaysNearThePcl5Raster) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const char* data = std::getenv("ZK_TEST_DATA");
  const std::string readme = (std::filesystem::path(data ? data : "").parent_path().parent_path() / "README.md").string();
  if (!std::filesystem::exists(readme)) GTEST_SKIP() << "no " << readme;
  const struct {
    const char* what;
    std::vector<std::string> document;
    double ratio;  // PostScript bytes to PCL 5 bytes at most
  } cases[] = {{"text", {"--text", readme}, 2.0}, {"test page", {"--test-page"}, 4.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uintmax_t bytes[2] = {0, 0};
    const char* backends[2] = {"pcl5", "ps"};
    for (int i = 0; i < 2; ++i) {
      const std::string job = dir_.File(std::string(backends[i]) + ".prn");
      std::vector<std::string> args = c.document;
      for (const std::string& more : {std::string("--backend"), std::string(backends[i]), std::string("--graphics"),
                                      std::string("raster"), std::string("-o"), job, std::string("--store"), Store()}) {
        args.push_back(more);
      }
      const Outcome run = RunZkprint(args, dir_.Path());
      ASSERT_EQ(run.status, 0) << run.err;
      bytes[i] = std::filesystem::file_size(job);
      if (i == 1) {
        const std::string ps = ReadAll(job);
        size_t longest = 0;
        for (size_t at = 0; at < ps.size();) {
          const size_t end = std::min(ps.find('\n', at), ps.size());
          longest = std::max(longest, end - at);
          at = end + 1;
        }
        EXPECT_LE(longest, 256u) << "a line of more than 255 characters and its CR";
      }
    }
    EXPECT_GT(bytes[0], 0u);
    EXPECT_LE(static_cast<double>(bytes[1]), c.ratio * static_cast<double>(bytes[0]))
        << "PostScript " << bytes[1] << " bytes, PCL 5 " << bytes[0];
  }
}

// The text of a PostScript job reads back through Ghostscript's text
// extraction, Latin, Greek and Cyrillic, from the Type 3 fonts of small
// text and the Type 42 fonts of large.
TEST_F(Zkprint, PostScriptTextReadsBack) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "no Ghostscript";
  const std::string text = dir_.File("scripts.txt");
  std::ofstream(text, std::ios::binary) << "zkprint Latin text\n"
                                           "Greek \xce\x91\xce\xbb\xcf\x86\xce\xb1\n"
                                           "Cyrillic \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n";
  for (const char* size : {"10", "24"}) {
    SCOPED_TRACE(size);
    const std::string job = dir_.File(std::string("text") + size + ".prn");
    const Outcome run =
        RunZkprint({"--text", text, "--size", size, "--backend", "ps", "-o", job, "--store", Store()}, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const zktest::GsResult read = zktest::RunGhostscript(ReadAll(job), 72, true);
    ASSERT_EQ(read.exitCode, 0) << read.messages;
    for (const char* words : {"zkprint", "Latin", "\xce\x91\xce\xbb\xcf\x86\xce\xb1",
                              "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"}) {
      EXPECT_NE(read.text.find(words), std::string::npos) << words << " in\n" << read.text;
    }
  }
}

// A text file in pages: plain text printed by the program, one page for
// each screenful of lines the paper holds; a file that is not UTF-8 or is
// not there fails the job before it starts.
TEST_F(Zkprint, TextFilePrintsOnItsPages) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string text = dir_.File("notes.txt");
  {
    std::ofstream out(text, std::ios::binary);
    for (int i = 1; i <= 120; ++i) out << "Note " << i << ": \xC3\xA9t\xC3\xA9, caf\xC3\xA9\n";
  }
  const std::string job = dir_.File("text.prn");
  const Outcome run = RunZkprint({"--text", text, "--size", "12", "-o", job, "--store", Store()}, dir_.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = ReadAll(job);
  const zktest::PclReading reading = zktest::ReadPcl(bytes);
  ASSERT_TRUE(reading.Ok()) << reading.error;
  // 120 lines of 12 points (a fifth more apart) on 10 inches of letter.
  EXPECT_EQ(reading.pages.size(), 3u);
  const zktest::TextReading read = zktest::ReadText(bytes);
  ASSERT_TRUE(read.Ok()) << read.error;
  EXPECT_GT(read.glyphs.size(), 120u * 15u);
  // Spooled to disk and read back for the reverse order, after the engine's
  // fonts are gone: the same characters, each still in its soft font.
  {
    const std::string reversed = dir_.File("reversed.prn");
    const Outcome back = RunZkprint({"--text", text, "--size", "12", "-o", reversed, "--store", Store(), "--reverse"},
                                    dir_.Path());
    ASSERT_EQ(back.status, 0) << back.err;
    const std::string backBytes = ReadAll(reversed);
    EXPECT_EQ(zktest::ReadPcl(backBytes).pages.size(), 3u);
    const zktest::TextReading again = zktest::ReadText(backBytes);
    ASSERT_TRUE(again.Ok()) << again.error;
    auto codes = [](const zktest::TextReading& r) {
      std::vector<uint16_t> all;
      for (const zktest::PlacedGlyph& g : r.glyphs) all.push_back(g.code);
      std::sort(all.begin(), all.end());
      return all;
    };
    EXPECT_EQ(codes(again), codes(read));
    for (const zktest::PlacedGlyph& g : again.glyphs) {
      if (g.fontId < 0) continue;
      EXPECT_TRUE(again.CharacterOf(g)) << "code " << g.code << " in font " << g.fontId;
    }
  }

  const std::string latin1 = dir_.File("latin1.txt");
  std::ofstream(latin1, std::ios::binary) << "caf\xE9\n";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } bad[] = {
      {{"--text", latin1}, 1, "is not UTF-8"},
      {{"--text", dir_.File("missing.txt")}, 1, "cannot read the text file"},
      {{"--text", text, "--test-page"}, 2, "give one of --test-page, --text FILE and a document"},
      {{"--text", text, "--size", "2"}, 2, "--size"},
  };
  for (const auto& b : bad) {
    std::vector<std::string> args = b.args;
    args.insert(args.end(), {"-o", dir_.File("bad.prn"), "--store", Store()});
    const Outcome failed = RunZkprint(args, dir_.Path());
    EXPECT_EQ(failed.status, b.status) << b.says;
    EXPECT_NE(failed.err.find(b.says), std::string::npos) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("bad.prn")));
  }
}

// Any input ends: a folder, a device, a runaway pipe, bytes that are no
// text, each with one line and no job file; a file name that is not UTF-8
// prints, and is shown escaped where it is named.
TEST_F(Zkprint, TextFileInputsOfEveryKindEndCleanly) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string fifo = dir_.File("endless");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string nul = dir_.File("nul.txt");
  std::ofstream(nul, std::ios::binary) << std::string("text\n\0more", 10);
  const std::string bytesName = dir_.File("caf\xE9.txt");
  std::ofstream(bytesName, std::ios::binary) << "caf\xC3\xA9\n";
  const std::string newlines = dir_.File("newlines.txt");
  std::ofstream(newlines, std::ios::binary) << std::string(3000000, '\n') << "x\n";
  const std::string empty = dir_.File("empty.txt");
  std::ofstream(empty, std::ios::binary).flush();
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;
    bool endlessWriter = false;
  } cases[] = {
      {"a folder", {"--text", dir_.Path()}, 1, "it is a folder, not a text file"},
      {"a device without end", {"--text", "/dev/zero"}, 1, "it is a device, not a text file"},
      // The null device named reads as on standard input: nothing, a blank
      // page that is named.
      {"the null device", {"--text", "/dev/null"}, 0, "/dev/null is empty: the job is one blank page"},
      {"an empty file", {"--text", empty}, 0, "empty.txt is empty: the job is one blank page"},
      {"a pipe whose blank lines never end", {"--text", fifo, "--size", "72"}, 1,
       "the text needs more than 9999 pages", true},
      {"millions of blank lines at the largest size", {"--text", newlines, "--size", "72"}, 1,
       "the text needs more than 9999 pages"},
      {"a NUL byte", {"--text", nul}, 1, "a NUL byte at line 2, column 1: this is not a text file"},
      {"a file name that is not UTF-8", {"--text", bytesName}, 0, ""},
      {"a missing file named in bytes", {"--text", dir_.File("gone\xFF.txt")}, 1, "gone\\xff.txt: No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t writer = -1;
    if (c.endlessWriter) {
      writer = fork();
      if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        const std::string lines(65536, '\n');
        while (fd >= 0 && write(fd, lines.data(), lines.size()) > 0) {
        }
        _exit(0);
      }
    }
    std::vector<std::string> args = c.args;
    const std::string job = dir_.File("kind.prn");
    args.insert(args.end(), {"-o", job, "--store", Store()});
    const Outcome run = RunZkprint(args, dir_.Path());
    if (writer > 0) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
    }
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(std::filesystem::exists(job), c.status == 0);
    if (*c.says) {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    std::filesystem::remove(job);
  }
}

// The page moved so that its ink starts where the reference's does: each
// language places the printable area a little differently on the paper.
zktest::GreyPage AlignedInk(const zktest::GreyPage& reference, const zktest::GreyPage& page) {
  auto corner = [](const zktest::GreyPage& p) {
    int left = p.width, top = p.height;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        if (p.pixels[static_cast<size_t>(y) * p.width + x] < zktest::kInkBelow) {
          left = std::min(left, x);
          top = std::min(top, y);
        }
      }
    }
    return std::make_pair(left, top);
  };
  const auto [refLeft, refTop] = corner(reference);
  const auto [left, top] = corner(page);
  zktest::GreyPage moved = page;
  std::fill(moved.pixels.begin(), moved.pixels.end(), uint8_t{255});
  for (int y = 0; y < page.height; ++y) {
    const int ty = y - top + refTop;
    if (ty < 0 || ty >= page.height) continue;
    for (int x = 0; x < page.width; ++x) {
      const int tx = x - left + refLeft;
      if (tx < 0 || tx >= page.width) continue;
      moved.pixels[static_cast<size_t>(ty) * page.width + tx] = page.pixels[static_cast<size_t>(y) * page.width + x];
    }
  }
  return moved;
}

// A text in English, French, Greek, Russian, Chinese and Japanese prints
// every character in a real glyph in each back end: the characters DejaVu
// Sans Mono lacks come from the faces fontconfig falls back on, and the
// interpreter's page shows what the raster of the page with its text
// shows (where every glyph is the engine's own image). A character no face
// has is counted and named once.
TEST_F(Zkprint, TextInSixLanguagesPrintsInRealGlyphsInEveryBackEnd) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  const std::string text = dir_.File("languages.txt");
  std::ofstream(text, std::ios::binary)
      << "English: The quick brown fox jumps over the lazy dog.\n"
         "French: Voix ambigu\xC3\xAB d'un c\xC5\x93ur qui, au z\xC3\xA9phyr, pr\xC3\xA9" "f\xC3\xA8re les jattes.\n"
         "Greek: \xCE\x9E\xCE\xB5\xCF\x83\xCE\xBA\xCE\xB5\xCF\x80\xCE\xAC\xCE\xB6\xCF\x89 \xCF\x84\xCE\xB7\xCE\xBD "
         "\xCF\x88\xCF\x85\xCF\x87\xCE\xBF\xCF\x86\xCE\xB8\xCF\x8C\xCF\x81\xCE\xB1\n"
         "Russian: \xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
         "\xD1\x8D\xD1\x82\xD0\xB8\xD1\x85\n"
         "Chinese: \xE6\x88\x91\xE8\x83\xBD\xE5\x90\x9E\xE4\xB8\x8B\xE7\x8E\xBB\xE7\x92\x83\xE8\x80\x8C\xE4\xB8\x8D"
         "\xE4\xBC\xA4\xE8\xBA\xAB\xE4\xBD\x93\xE3\x80\x82\n"
         "Japanese: \xE3\x81\x84\xE3\x82\x8D\xE3\x81\xAF\xE3\x81\xAB \xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A "
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\n";
  std::vector<std::string> jobs;
  const char* backends[] = {"pclxl", "pcl5", "ps"};
  for (const char* backend : backends) {
    const std::string job = dir_.File(std::string(backend) + ".prn");
    const Outcome run = RunZkprint({"--text", text, "--backend", backend, "-o", job, "--store", Store()}, dir_.Path());
    ASSERT_EQ(run.status, 0) << backend << ": " << run.err;
    EXPECT_EQ(run.err, "") << backend;
    jobs.push_back(ReadAll(job));
  }
  const std::vector<zktest::RenderResult> renders = zktest::RenderJobs(jobs, 100);
  ASSERT_EQ(renders.size(), jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(backends[i]);
    ASSERT_TRUE(renders[i].ok) << renders[i].problem;
    ASSERT_FALSE(renders[i].pages.empty());
  }
  // The pages alike in every back end, PCL XL's the reference.
  for (size_t i = 1; i < jobs.size(); ++i) {
    SCOPED_TRACE(backends[i]);
    ASSERT_EQ(renders[i].pages.size(), 1u);
    const std::vector<zktest::GreyPage> aligned{AlignedInk(renders[0].pages[0], renders[i].pages[0])};
    const zktest::Comparison same = zktest::ComparePages(renders[0].pages, aligned, 0.04, 2);
    if (!same.ok) {
      zktest::WriteComparisonPictures(zktest::PictureFolder(), std::string("languages-") + backends[i],
                                      renders[0].pages, aligned);
    }
    EXPECT_TRUE(same.ok) << same.message;
  }

  const std::string box = dir_.File("box.txt");
  std::ofstream(box, std::ios::binary) << "no face has \xEF\xB7\x90 nor \xEF\xB7\x91, once each\n";
  const Outcome run = RunZkprint({"--text", box, "-o", dir_.File("box.prn"), "--store", Store()}, dir_.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zkprint: 2 characters have no glyph in any installed font and printed as a box\n");
}

// FNV-1a (64 bits) of a job's bytes, its time stamp zeroed: a digest
// that changes with any byte the rendering or the encoders write.
std::string JobDigest(std::string bytes) {
  // The job information names this user and computer: its PJL lines go.
  // So does the user-interface library's (system and application, which
  // JobInformationReachesThePjlHeader checks).
  for (const char* mark : {"@PJL COMMENT \"Username: ", "JobAcct1=", "JobAcct2=", "@PJL COMMENT \"Application Info: ",
                           "@PJL COMMENT \"OS Info:"}) {
    for (size_t at = bytes.find(mark); at != std::string::npos; at = bytes.find(mark, at)) {
      const size_t start = bytes.rfind('@', at);
      const size_t end = bytes.find('\n', at);
      if (start == std::string::npos || end == std::string::npos) break;
      bytes.erase(start, end + 1 - start);
    }
  }
  const std::string stamp = "JobAcct4=";
  for (size_t at = bytes.find(stamp); at != std::string::npos; at = bytes.find(stamp, at + 1)) {
    for (size_t i = at + stamp.size(); i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) bytes[i] = '0';
  }
  // A plain pointer over the megabytes of a raster job: this file is built
  // without optimisation.
  uint64_t h = 14695981039346656037ull;
  for (const char *c = bytes.data(), *end = c + bytes.size(); c != end; ++c) {
    h ^= static_cast<unsigned char>(*c);
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The test page's job bytes in every graphics mode, resolution and colour
// setting (page 1: one number square), as they were written before the
// raster path was made fast (recomputed when the page gained its text,
// when text took its own brush in vector and raster mode, when made-bold
// text took the printers' weight and Courier a Courier face, when the
// header gained the speed mode line, when grey jobs took the job's grey
// conversion in every mode, and when glyphs took their outlines' advances
// and pens, hatches and dashes their lengths on paper at every quality,
// when GL/2 line types took their length at 25.4 mm to the inch, and
// when a grey job's colour bands, sent a byte a pixel, took the adaptive
// compression again at 600 dpi, when colour tiles took their fills
// at the device's resolution, and when dashes carried their fractions,
// hatches their brush origin and clip windows the clip's own pixels):
// rendering and encoding may get quicker, never
// different.
TEST_F(Zkprint, TestPageJobBytesStayTheSame) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  struct Case {
    const char* graphics;
    const char* quality;  // draft 300 dpi, best 600 dpi
    bool mono;
    const char* digest;
  } cases[] = {
      // With the page's text: soft fonts, the printer's Courier and labels
      // in vector and raster mode, glyphs in the bands in raster-text mode.
      {"vector", "draft", false, "14525a4f8388a2e8"},      {"vector", "best", false, "11b79c3c48a64cab"},
      {"vector", "draft", true, "3206f58189e6fbc4"},       {"vector", "best", true, "e19f8ea978b90d51"},
      {"raster", "draft", false, "3260a570bb401c46"},      {"raster", "best", false, "57649ab47aaceb4b"},
      {"raster", "draft", true, "e77a0a4c97b15b7f"},       {"raster", "best", true, "1ef147621e502154"},
      {"raster-text", "draft", false, "a9701510659c1cba"}, {"raster-text", "best", false, "894043272b72c5e8"},
      {"raster-text", "draft", true, "924c30001e8e9c5f"},  {"raster-text", "best", true, "ddadb86cd2a2a5dc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.graphics << " " << c.quality << (c.mono ? " mono" : " colour"));
    const std::string job = dir_.File("page.prn");
    std::vector<std::string> args{"--test-page", "-o", job, "--store", Store(), "--graphics", c.graphics,
                                  "--quality", c.quality};
    if (c.mono) args.push_back("--mono");
    const Outcome run = RunZkprint(args, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(JobDigest(ReadAll(job)), c.digest);
    std::filesystem::remove(job);
  }
}

// Every option of --help does something a user can see: the job it prints
// differs from the same job without it (or with another value), or zkprint
// refuses it with a message. An option --help gains without a row here
// fails the test, so that it is checked too.
TEST_F(Zkprint, EveryOptionChangesTheJobOrSaysWhyNot) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const Outcome help = RunZkprint({"--help"}, dir_.Path());
  ASSERT_EQ(help.status, 0) << help.err;
  std::set<std::string> listed;
  std::istringstream lines(help.out);
  // An option's own line starts with two blanks and the option.
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    std::istringstream words(line);
    for (std::string word; words >> word && word.rfind("-", 0) == 0;) {
      if (word.back() == ',') word.pop_back();
      listed.insert(word);
    }
  }
  ASSERT_GT(listed.size(), 30u) << help.out;
  std::ofstream(dir_.File("text.txt")) << "A line of text\n\tand a tab\n";
  const std::vector<std::string> page{"--test-page"};
  const std::vector<std::string> text{"--text", "text.txt"};
  // Documents: a text of two pages, and a picture smaller than the paper.
  std::ofstream(dir_.File("two.txt")) << "the first page\n\fthe second page\n";
  std::ofstream(dir_.File("picture.png"), std::ios::binary) << zktest::PngFile(zktest::Picture::Marked(300, 200, 100));
  struct Row {
    const char* option;
    std::vector<std::string> base;     // the job without the option
    std::vector<std::string> changed;  // the same job with it
    const char* sameWhy = nullptr;     // why the job cannot change: it must not
  };
  using V = std::vector<std::string>;
  const auto with = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Row rows[] = {
      {"--test-page", text, page},
      {"--text", page, text},
      {"--font", text, with(text, {"--font", "DejaVu Serif"})},
      {"--size", text, with(text, {"--size", "14"})},
      {"--pages", page, with(page, {"--pages", "2"})},
      {"--page-ranges", {"two.txt"}, {"two.txt", "--page-ranges", "2"}},
      {"--fit", {"picture.png"}, {"picture.png", "--fit", "fill"}},
      {"--copies", page, with(page, {"--copies", "2"})},
      {"--paper", page, with(page, {"--paper", "a4"})},
      {"--orientation", page, with(page, {"--orientation", "landscape"})},
      {"--duplex", page, with(page, {"--duplex", "long"})},
      {"--quality", with(page, {"--quality", "normal"}), with(page, {"--quality", "best"})},
      {"--mono", page, with(page, {"--mono"})},
      {"--graphics", page, with(page, {"--graphics", "raster"})},
      {"--nup", page, with(page, {"--nup", "2"})},
      {"--nup-order", with(page, {"--pages", "2", "--nup", "2"}),
       with(page, {"--pages", "2", "--nup", "2", "--nup-order", "left-down"})},
      {"--nup-borders", with(page, {"--nup", "2"}), with(page, {"--nup", "2", "--nup-borders"})},
      {"--scale", page, with(page, {"--scale", "50"})},
      {"--fit-to", page, with(page, {"--fit-to", "a5"})},
      {"--fit-scale", with(page, {"--fit-to", "a5"}), with(page, {"--fit-to", "a5", "--fit-scale"})},
      {"--margins", page, with(page, {"--margins", "emulate"})},
      {"--symmetric-duplex", with(page, {"--duplex", "long", "--margins", "emulate"}),
       with(page, {"--duplex", "long", "--margins", "emulate", "--symmetric-duplex"})},
      {"--booklet", with(page, {"--pages", "2"}), with(page, {"--pages", "2", "--booklet", "left"})},
      {"--booklet-paper", with(page, {"--pages", "2", "--booklet", "left"}),
       with(page, {"--pages", "2", "--booklet", "left", "--booklet-paper", "a4"})},
      {"--booklet-order", with(page, {"--pages", "8", "--booklet", "left"}),
       with(page, {"--pages", "8", "--booklet", "left", "--booklet-order", "inside-out"})},
      {"--back-cover", page, with(page, {"--back-cover", "first"})},
      {"--reverse", with(page, {"--pages", "2"}), with(page, {"--pages", "2", "--reverse"})},
      {"--driver-copies", with(page, {"--copies", "2"}), with(page, {"--copies", "2", "--driver-copies"})},
      {"--media-type", page, with(page, {"--media-type", "vespin"})},
      {"--source", page, with(page, {"--source", "tray2"})},
      {"--output-bin", page, with(page, {"--output-bin", "facedown"}),
       "the reference printer has one output bin installed, its default"},
      {"--title", page, with(page, {"--title", "Quarterly report"})},
      {"--manual-duplex", with(page, {"--pages", "2"}), with(page, {"--pages", "2", "--manual-duplex"})},
      {"--backend", page, with(page, {"--backend", "pclxl"})},
      {"--postscript", page, with(page, {"--postscript"})},
      {"--watermark", page, with(page, {"--watermark", "OPTIONS"})},
  };
  // Options that choose where the job goes or how it is printed rather than
  // what it holds, each checked by a test of its own: the output, the store
  // and printer, the kernel-mode library (the same bytes by design), the
  // capability list, the device mode, help, and the property sheets.
  const std::set<std::string> elsewhere{
      "-o",        "--output",      "--store",      "--printer",      "--kernel-mode",  "--capabilities",
      "--save-devmode", "-h",       "--help",       "--properties",   "--device-properties", "--set",
      "--click",   "--answer",      "--page",       "--list-controls", "--show-properties", "--cancel", "--version"};
  std::set<std::string> covered(elsewhere);
  for (const Row& row : rows) covered.insert(row.option);
  for (const std::string& option : listed) EXPECT_TRUE(covered.count(option)) << option << " has no row";

  const std::vector<std::string> fixed{"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC"};
  // Many rows share their job without the option: each is printed once.
  std::map<V, std::pair<Outcome, std::string>> printed;
  const auto job = [&](const V& args) {
    if (const auto found = printed.find(args); found != printed.end()) return found->second;
    const std::string file = dir_.File("job.prn");
    std::filesystem::remove(file);
    const Outcome run = RunZkprint(with(args, {"-o", file, "--store", Store()}), dir_.Path(), fixed);
    return printed[args] = std::make_pair(run, run.status == 0 ? JobDigest(ReadAll(file)) : std::string());
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option);
    const auto [before, base] = job(row.base);
    ASSERT_EQ(before.status, 0) << before.err;
    const auto [after, changed] = job(row.changed);
    if (after.status != 0) {
      EXPECT_FALSE(after.err.empty()) << "refused without a word";
    } else if (row.sameWhy) {
      EXPECT_EQ(changed, base) << "the job changed, though " << row.sameWhy;
    } else {
      EXPECT_NE(changed, base) << "the job is the same with and without it";
    }
  }
}

// The test page as PostScript for another renderer: one page a page
// asked for, and Ghostscript (when installed) reads it to the end.
TEST_F(Zkprint, PostScriptRenditionOfTheTestPage) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string ps = dir_.File("page.ps");
  const Outcome run =
      RunZkprint({"--test-page", "--postscript", "--pages", "2", "--quality", "draft", "-o", ps, "--store", Store()},
                 dir_.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = ReadAll(ps);
  EXPECT_EQ(text.rfind("%!PS-Adobe-3.0\n", 0), 0u);
  size_t pages = 0;
  for (size_t at = text.find("showpage"); at != std::string::npos; at = text.find("showpage", at + 1)) ++pages;
  EXPECT_EQ(pages, 2u);
  if (access("/usr/bin/gs", X_OK) == 0) {
    const std::string command = "/usr/bin/gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage " + ps + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

// A job of several pages shows how far it is on a terminal, and says
// nothing where standard error is a file.
TEST_F(Zkprint, ProgressOnATerminal) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  struct Case {
    const char* pages;
    bool terminal;
    bool progress;
  } cases[] = {{"3", true, true}, {"3", false, false}, {"1", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << " pages, terminal " << c.terminal);
    const Outcome run = RunZkprint(
        {"--test-page", "--pages", c.pages, "-o", dir_.File("page.prn"), "--store", Store()},
        dir_.Path(), {}, c.terminal);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("page 3 of 3") != std::string::npos, c.progress) << run.err;
    EXPECT_EQ(run.err.find("page 1 of") != std::string::npos, c.progress) << run.err;
  }
}

// The PCL XL back end: its reference printer is installed beside the PCL 5
// one, and the job is a PJL job around one PCL XL session with a page for
// each page printed.
TEST_F(Zkprint, PclXLBackEndPrintsAPclXLSession) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string job = dir_.File("xl.prn");
  const Outcome run = RunZkprint({"--backend", "pclxl", "--test-page", "--pages", "2", "-o", job,
                                  "--store", Store()},
                                 dir_.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  const zktest::XLJob read = zktest::ReadXLJob(ReadAll(job));
  ASSERT_TRUE(read.Ok()) << read.error << read.xl.error << " at " << read.xl.errorOffset;
  EXPECT_EQ(read.language, "PCLXL");
  EXPECT_EQ(read.xl.major, 2);
  EXPECT_EQ(read.xl.minor, 1);
  ASSERT_EQ(read.xl.sessions.size(), 1u);
  EXPECT_EQ(read.xl.sessions[0].unitsPerMeasure, (std::vector<double>{600, 600}));
  EXPECT_EQ(read.xl.sessions[0].errorReport, 3);
  ASSERT_EQ(read.xl.pages.size(), 2u);
  for (const zktest::XLPage& page : read.xl.pages) {
    EXPECT_EQ(page.orientation, 0);
    EXPECT_EQ(page.mediaSize, "LETTER");
    EXPECT_EQ(page.copies, 1);
    // The page's vector graphics decode to painted paths.
    const zktest::XLPathReading paths = zktest::ReadXLPaths(page.operators);
    EXPECT_TRUE(paths.Ok()) << paths.error;
    size_t paints = 0;
    for (const zktest::XLPathStep& step : paths.steps) paints += step.kind == "paint" ? 1 : 0;
    EXPECT_GT(paints, 0u);
  }
  EXPECT_EQ(read.xl.openDataSources, 1);
  EXPECT_EQ(read.xl.closeDataSources, 1);
  const std::vector<uint8_t> codes = read.xl.Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 0x42) << "the session ends the stream";

  // The PCL 5 printer is a printer of its own in the same store.
  const std::string pcl = dir_.File("pcl.prn");
  ASSERT_EQ(RunZkprint({"--test-page", "-o", pcl, "--store", Store()}, dir_.Path()).status, 0);
  EXPECT_NE(ReadAll(pcl).find("ENTER LANGUAGE=PCL\r\n"), std::string::npos);
  const Outcome again = RunZkprint({"--backend", "pclxl", "--test-page", "--orientation",
                                    "landscape", "--copies", "3", "-o", job, "--store", Store()},
                                   dir_.Path());
  ASSERT_EQ(again.status, 0) << again.err;
  const zktest::XLJob turned = zktest::ReadXLJob(ReadAll(job));
  ASSERT_TRUE(turned.Ok()) << turned.error << turned.xl.error;
  ASSERT_EQ(turned.xl.pages.size(), 1u);
  EXPECT_EQ(turned.xl.pages[0].orientation, 1);
  EXPECT_EQ(turned.xl.pages[0].copies, 3);
}

// ------------------------------------------ the test page in both languages

// An outline as its vertices, start first, each segment's end after it; a
// closing vertex equal to the start is dropped, and the outline is turned
// to start at its smallest vertex in its smaller direction, so that one
// shape reads the same however a language walks it.
using Vertex = std::pair<int64_t, int64_t>;
using Outline = std::vector<Vertex>;

Outline Canonical(Outline o) {
  if (o.size() > 1 && o.back() == o.front()) o.pop_back();
  if (o.empty()) return o;
  Outline best;
  for (const bool reversed : {false, true}) {
    Outline walk = o;
    if (reversed) std::reverse(walk.begin(), walk.end());
    std::rotate(walk.begin(), std::min_element(walk.begin(), walk.end()), walk.end());
    if (best.empty() || walk < best) best = walk;
  }
  return best;
}

Vertex At(double x, double y) { return {std::llround(x), std::llround(y)}; }

Outline Box(int64_t l, int64_t t, int64_t r, int64_t b) { return {{l, t}, {r, t}, {r, b}, {l, b}}; }

// The outlines of every painted PCL XL path. A rectangle painted through
// a clip of several rectangles counts as its pieces inside them, as PCL 5
// fills it.
std::set<Outline> PaintedOutlines(const std::vector<zktest::XLPathStep>& steps) {
  std::set<Outline> painted;
  std::vector<Outline> path;
  std::vector<std::vector<int64_t>> boxes, clip;  // the path's rectangles, the clip's
  for (const zktest::XLPathStep& s : steps) {
    const std::vector<double>& n = s.numbers;
    if (s.kind == "new") {
      path.clear();
      boxes.clear();
    } else if (s.kind == "cursor") {
      path.push_back({At(n[0], n[1])});
    } else if ((s.kind == "line" || s.kind == "bezier") && !path.empty()) {
      path.back().push_back(s.kind == "line" ? At(n[0], n[1]) : At(n[4], n[5]));
    } else if (s.kind == "rectangle") {
      const Vertex a = At(n[0], n[1]), b = At(n[2], n[3]);
      path.push_back(Box(a.first, a.second, b.first, b.second));
      boxes.push_back({a.first, a.second, b.first, b.second});
    } else if (s.kind == "clip") {
      clip = boxes.size() == path.size() && boxes.size() > 1 ? boxes : std::vector<std::vector<int64_t>>{};
    } else if (s.kind == "cliprectangle" || s.kind == "clippage") {
      clip.clear();
    } else if (s.kind == "paint") {
      if (!clip.empty() && boxes.size() == 1 && path.size() == 1) {
        const std::vector<int64_t>& r = boxes[0];
        for (const std::vector<int64_t>& c : clip) {
          const int64_t l = std::max(r[0], c[0]), t = std::max(r[1], c[1]);
          const int64_t rr = std::min(r[2], c[2]), b = std::min(r[3], c[3]);
          if (l < rr && t < b) painted.insert(Canonical(Box(l, t, rr, b)));
        }
      } else {
        for (const Outline& o : path) painted.insert(Canonical(o));
      }
      path.clear();
      boxes.clear();
    }
  }
  return painted;
}

std::set<Outline> Gl2Outlines(const zktest::Gl2Drawing& drawing) {
  std::set<Outline> outlines;
  for (const zktest::Gl2Mark& mark : drawing.marks) {
    for (const zktest::Gl2Outline& o : mark.outlines) {
      Outline vertices;
      for (const zktest::Gl2Point& p : o.Vertices()) vertices.push_back(At(p.x, p.y));
      outlines.insert(Canonical(vertices));
    }
  }
  return outlines;
}

std::string Show(const Outline& o) {
  std::string text;
  for (const Vertex& v : o) text += " " + std::to_string(v.first) + "," + std::to_string(v.second);
  return text;
}

// Whether two pictures show the same shapes: wherever one has the same
// value at two pixels, so has the other, and each uses more than one value.
bool SameShapes(int32_t width, int32_t height, const std::function<uint32_t(int32_t, int32_t)>& a,
                const std::function<uint32_t(int32_t, int32_t)>& b) {
  std::map<uint32_t, uint32_t> ab, ba;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t va = a(x, y), vb = b(x, y);
      if (ab.emplace(va, vb).first->second != vb || ba.emplace(vb, va).first->second != va) {
        return false;
      }
    }
  }
  return ab.size() > 1;
}

uint32_t PatternBit(const zktest::PclPattern& p, int32_t x, int32_t y) {
  const std::vector<uint8_t>& row = p.rows[size_t(y)];
  const size_t bit = size_t(x) * size_t(p.bits);
  return (row[bit / 8] >> (8 - p.bits - int32_t(bit % 8))) & ((1u << p.bits) - 1);
}

// The test page through PCL XL decodes to the geometry, the images and the
// patterns of the same page through PCL 5.
TEST_F(Zkprint, TheTestPageDecodesAlikeInPclXLAndPcl5) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string xlJob = dir_.File("xl.prn"), pclJob = dir_.File("pcl.prn");
  ASSERT_EQ(RunZkprint({"--backend", "pclxl", "--test-page", "-o", xlJob, "--store", Store()}, dir_.Path()).status, 0);
  ASSERT_EQ(RunZkprint({"--test-page", "-o", pclJob, "--store", Store()}, dir_.Path()).status, 0);
  const zktest::XLJob xl = zktest::ReadXLJob(ReadAll(xlJob));
  ASSERT_TRUE(xl.Ok()) << xl.error << xl.xl.error;
  ASSERT_EQ(xl.xl.pages.size(), 1u);
  const zktest::PclReading pcl = zktest::ReadPcl(ReadAll(pclJob));
  ASSERT_TRUE(pcl.Ok()) << pcl.error;
  ASSERT_EQ(pcl.pages.size(), 1u);

  // Lines, shapes, clips and ramps.
  const std::vector<zktest::XLOperator>& ops = xl.xl.pages[0].operators;
  const zktest::XLPathReading paths = zktest::ReadXLPaths(ops);
  ASSERT_TRUE(paths.Ok()) << paths.error;
  const zktest::Gl2Drawing drawing = zktest::InterpretGl2(pcl.pages[0].gl2);
  ASSERT_TRUE(drawing.Ok()) << drawing.error;
  const std::set<Outline> xlShapes = PaintedOutlines(paths.steps);
  const std::set<Outline> pclShapes = Gl2Outlines(drawing);
  EXPECT_GT(xlShapes.size(), 100u);
  std::string missing, extra;
  for (const Outline& o : pclShapes) {
    if (!xlShapes.count(o)) missing += Show(o) + "\n";
  }
  for (const Outline& o : xlShapes) {
    if (!pclShapes.count(o)) extra += Show(o) + "\n";
  }
  EXPECT_EQ(missing, "") << "outlines PCL 5 draws and PCL XL does not";
  EXPECT_EQ(extra, "") << "outlines PCL XL draws and PCL 5 does not";

  // The photograph and its small copy: the same pixels at the same places.
  const zktest::XLImageReading xlImages = zktest::ReadXLImages(ops);
  ASSERT_TRUE(xlImages.Ok()) << xlImages.error;
  const zktest::PclRaster raster = zktest::DecodeRaster(pcl);
  ASSERT_TRUE(raster.error.empty()) << raster.error;
  std::vector<const zktest::XLImage*> images, patterns;
  for (const zktest::XLImage& image : xlImages.images) (image.pattern ? patterns : images).push_back(&image);
  ASSERT_EQ(images.size(), raster.images.size());
  ASSERT_EQ(images.size(), 2u);
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    const zktest::XLImage& a = *images[i];
    const zktest::PclRasterImage& b = raster.images[i];
    EXPECT_EQ(a.x, b.x);
    // PCL 5 counts rows from its own top margin: the same for every image.
    EXPECT_EQ(b.y - a.y, raster.images[0].y - images[0]->y);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, int32_t(b.rows.size()));
    // The photograph goes as JPEG, which loses a little of each colour
    // (most at sharp edges).
    const bool jpeg = std::find(a.modes.begin(), a.modes.end(), 2) != a.modes.end();
    int64_t error = 0;
    for (int32_t y = 0; y < a.height; ++y) {
      for (int32_t x = 0; x < a.width; ++x) {
        const uint32_t got = a.Pixel(x, y);
        const uint32_t want = zktest::PclPixel(raster, b, b.rows[size_t(y)], x);
        if (!jpeg) {
          ASSERT_EQ(got, want) << x << ", " << y;
          continue;
        }
        for (int shift = 0; shift < 24; shift += 8) {
          error += std::abs(int32_t(got >> shift & 0xFF) - int32_t(want >> shift & 0xFF));
        }
      }
    }
    // On average within four levels of 255.
    EXPECT_LE(error, int64_t{4} * 3 * a.width * a.height);
  }
  // The photograph lies in its frame.
  EXPECT_TRUE(xlShapes.count(Canonical({At(images[0]->x, images[0]->y), At(images[0]->x + images[0]->destWidth, images[0]->y),
                                        At(images[0]->x + images[0]->destWidth, images[0]->y + images[0]->destHeight),
                                        At(images[0]->x, images[0]->y + images[0]->destHeight)})));

  // Six hatches and the pattern tile twice: the same shapes, whatever size
  // each language sends them at. PCL 5 sends each colour tile as a colour
  // pattern (format 1) and then, for its fills at 600 dpi, one one-bit
  // layer (format 20) for each colour but the background.
  std::vector<const zktest::PclPattern*> pclPatterns;
  std::vector<std::pair<size_t, const zktest::PclPattern*>> layers;  // the tile's index
  for (const zktest::PclPattern& p : raster.patterns) {
    if (p.format == 20 && !pclPatterns.empty()) {
      layers.emplace_back(pclPatterns.size() - 1, &p);
    } else {
      pclPatterns.push_back(&p);
    }
  }
  ASSERT_EQ(patterns.size(), pclPatterns.size());
  ASSERT_EQ(patterns.size(), 8u);
  ASSERT_EQ(layers.size(), 2u);
  for (const auto& [tile, layer] : layers) {
    SCOPED_TRACE(tile);
    const zktest::XLImage& a = *patterns[tile];
    ASSERT_EQ(layer->width, a.width);
    ASSERT_EQ(layer->height, a.height);
    // The layer's dots are the dots of one colour of the tile.
    std::map<uint32_t, std::set<uint32_t>> bitsOfColour;
    for (int32_t y = 0; y < a.height; ++y) {
      for (int32_t x = 0; x < a.width; ++x) bitsOfColour[a.Pixel(x, y)].insert(PatternBit(*layer, x, y));
    }
    ASSERT_EQ(bitsOfColour.size(), 2u);
    for (const auto& [colour, bits] : bitsOfColour) EXPECT_EQ(bits.size(), 1u) << colour;
  }
  for (size_t i = 0; i < patterns.size(); ++i) {
    SCOPED_TRACE(i);
    const zktest::XLImage& a = *patterns[i];
    const zktest::PclPattern& b = *pclPatterns[i];
    ASSERT_GT(a.width, 0);
    ASSERT_EQ(b.width % a.width, 0);
    const int32_t scale = b.width / a.width;
    ASSERT_EQ(b.height, a.height * scale);
    EXPECT_TRUE(SameShapes(a.width, a.height, [&](int32_t x, int32_t y) { return a.Pixel(x, y); },
                           [&](int32_t x, int32_t y) { return PatternBit(b, x * scale, y * scale); }));
  }
}

// A landscape page as Ghostscript renders it (the sheet turned) stood up
// as gpcl6 renders a page fed portrait: a quarter turn anticlockwise.
zktest::GreyPage StoodUp(const zktest::GreyPage& page) {
  zktest::GreyPage turned;
  turned.width = page.height;
  turned.height = page.width;
  turned.pixels.resize(page.pixels.size());
  for (int y = 0; y < turned.height; ++y) {
    for (int x = 0; x < turned.width; ++x) {
      turned.pixels[size_t(y) * size_t(turned.width) + size_t(x)] =
          page.pixels[size_t(x) * size_t(page.width) + size_t(page.width - 1 - y)];
    }
  }
  return turned;
}

// Every PCL XL job renders whole in gpcl6, without a complaint, where the
// same document through PostScript lands in Ghostscript: graphics modes,
// colour and grey, layout options, a turned page and a text file.
TEST_F(Zkprint, PclXLJobsRenderAsThePostScriptJobsDo) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  const std::string text = dir_.File("lines.txt");
  {
    std::ofstream out(text, std::ios::binary);
    for (int i = 1; i <= 70; ++i) out << "Line " << i << ": the quick brown fox jumps over the lazy dog\n";
  }
  // Raster modes send the page's hatches as lines one dot wide, which
  // gpcl6 drops from a 100-dpi picture where Ghostscript keeps them (at
  // 600 dpi both show them): there the ink must match, not every outline.
  struct Case {
    std::vector<std::string> options;
    bool dotLines;
    const char* known = nullptr;  // a fault of the reference, still open
  };
  const std::vector<Case> kCases = {
      {{"--test-page", "--graphics", "vector"}, false},
      {{"--test-page", "--graphics", "raster-text", "--mono"}, true},
      {{"--test-page", "--pages", "3", "--nup", "2"}, false},
      {{"--test-page", "--pages", "4", "--booklet", "left", "--mono"}, false,
       "the PostScript job of pages held by a page filter downloads no font: Ghostscript prints the "
       "photograph's \"48\" in a thin stand-in face, another tone"},
      {{"--test-page", "--orientation", "landscape"}, false},
      {{"--text", text}, false},
  };
  {
    std::vector<const Case*> cases;
    std::vector<std::string> jobs;
    for (const Case& c : kCases) {
      cases.push_back(&c);
      for (const char* backEnd : {"ps", "pclxl"}) {
        std::vector<std::string> args = c.options;
        const std::string job = dir_.File(backEnd + std::to_string(jobs.size()) + ".prn");
        for (const std::string& a : {std::string("--backend"), std::string(backEnd), std::string("-o"), job,
                                     std::string("--store"), Store()}) {
          args.push_back(a);
        }
        const Outcome run = RunZkprint(args, dir_.Path());
        ASSERT_EQ(run.status, 0) << run.err;
        jobs.push_back(ReadAll(job));
      }
    }
    const std::vector<zktest::RenderResult> renders = zktest::RenderJobs(jobs, 100);
    ASSERT_EQ(renders.size(), jobs.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      std::string name;
      for (const std::string& a : cases[i]->options) name += (name.empty() ? "" : " ") + a;
      SCOPED_TRACE(name);
      const zktest::RenderResult& ps = renders[2 * i];
      const zktest::RenderResult& xl = renders[2 * i + 1];
      ASSERT_TRUE(ps.ok) << ps.problem;
      ASSERT_TRUE(xl.ok) << xl.problem;
      std::vector<zktest::GreyPage> reference = ps.pages;
      for (size_t k = 0; k < reference.size() && k < xl.pages.size(); ++k) {
        if (reference[k].width != xl.pages[k].width && reference[k].width == xl.pages[k].height) {
          reference[k] = StoodUp(reference[k]);
        }
      }
      const zktest::Comparison comparison = zktest::ComparePages(reference, xl.pages);
      if (cases[i]->known) {
        // Both still render whole; the pictures wait for the reference.
        EXPECT_EQ(comparison.pagesA, comparison.pagesB);
        std::cout << "known difference (" << cases[i]->known << "): " << comparison.message << "\n";
        continue;
      }
      bool alike = comparison.ok;
      if (cases[i]->dotLines) {
        alike = comparison.pagesA == comparison.pagesB && !comparison.pages.empty();
        for (const zktest::PageFigures& page : comparison.pages) {
          alike = alike && !page.sizeDiffers && page.aNotInB <= 0.04 && page.bNotInA <= 0.04;
        }
      }
      EXPECT_TRUE(alike) << comparison.message;
      if (!alike) {
        zktest::WriteComparisonPictures(zktest::PictureFolder(), "pclxl-" + std::to_string(i), reference, xl.pages);
      }
    }
  }
}

// Raster bands already hold the n-up cell's scale in their pixels: the
// printer must not scale them again. The PostScript and PCL XL raster
// sheets are then the PostScript vector job's, but for lines a device pixel
// wide (hatches, dashes), which the ink share forgives and the outline
// would not.
TEST_F(Zkprint, RasterPagesFillTheirCellsAsTheVectorPagesDo) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  std::string why;
  const bool gpcl6 = !zktest::Gpcl6Path(&why).empty();
  const std::vector<std::vector<std::string>> kLayouts = {
      {"--nup", "4", "--pages", "4"},
      {"--booklet", "left", "--pages", "2", "--mono"},
  };
  const std::vector<std::pair<const char*, const char*>> kJobs = {
      {"ps", "vector"}, {"ps", "raster"}, {"pclxl", "raster"}};
  std::vector<std::string> jobs;
  for (const std::vector<std::string>& layout : kLayouts) {
    for (const auto& [backEnd, mode] : kJobs) {
      std::vector<std::string> args{"--test-page", "--backend", backEnd, "--graphics", mode};
      args.insert(args.end(), layout.begin(), layout.end());
      const std::string job = dir_.File(std::string(backEnd) + std::to_string(jobs.size()) + ".prn");
      for (const std::string& a : {std::string("-o"), job, std::string("--store"), Store()}) args.push_back(a);
      const Outcome run = RunZkprint(args, dir_.Path());
      ASSERT_EQ(run.status, 0) << run.err;
      jobs.push_back(ReadAll(job));
    }
  }
  const std::vector<zktest::RenderResult> renders = zktest::RenderJobs(jobs, 100);
  ASSERT_EQ(renders.size(), jobs.size());
  for (size_t i = 0; i < renders.size(); ++i) {
    const size_t layout = i / kJobs.size(), job = i % kJobs.size();
    if (job == 0) continue;
    SCOPED_TRACE(testing::Message() << kLayouts[layout][0] << " " << kJobs[job].first);
    if (std::string(kJobs[job].first) == "pclxl" && !gpcl6) continue;
    const zktest::RenderResult& vector = renders[layout * kJobs.size()];
    const zktest::RenderResult& raster = renders[i];
    ASSERT_TRUE(vector.ok) << vector.problem;
    ASSERT_TRUE(raster.ok) << raster.problem;
    const zktest::Comparison comparison = zktest::ComparePages(vector.pages, raster.pages);
    ASSERT_EQ(comparison.pagesA, comparison.pagesB);
    ASSERT_FALSE(comparison.pages.empty());
    for (size_t k = 0; k < comparison.pages.size(); ++k) {
      const zktest::PageFigures& page = comparison.pages[k];
      EXPECT_LE(page.aNotInB, 0.08) << "sheet " << k + 1 << ": " << comparison.message;
      EXPECT_LE(page.bNotInA, 0.08) << "sheet " << k + 1 << ": " << comparison.message;
    }
  }
}

// The test page's text through PCL XL: every run names a font the job
// downloaded (or the printer's Courier), each of its codes has a
// character, and the glyphs sent, read back through the font file they
// came from, spell the page's words; the fonts rebuilt from the download
// draw the original outlines.
TEST_F(Zkprint, TheTestPagesTextReachesPclXLInFontsThatDecodeBack) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string job = dir_.File("xl.prn");
  ASSERT_EQ(RunZkprint({"--backend", "pclxl", "--test-page", "-o", job, "--store", Store()}, dir_.Path()).status, 0);
  const zktest::XLJob xl = zktest::ReadXLJob(ReadAll(job));
  ASSERT_TRUE(xl.Ok()) << xl.error << xl.xl.error;
  const zktest::XLFontReading fonts = zktest::ReadXLFonts(xl.xl.operators);
  ASSERT_TRUE(fonts.Ok()) << fonts.error;
  ASSERT_GT(fonts.runs.size(), 20u);

  // The font files the page's faces come from, known by their head table.
  struct Source {
    std::string path;
    std::vector<uint8_t> bytes;
    std::map<uint32_t, char32_t> chars;  // glyph to character
    std::vector<uint8_t> head;
  };
  std::vector<Source> sources;
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  std::vector<std::string> paths = {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"};
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/fonts/truetype/dejavu")) {
    paths.push_back(entry.path().string());
  }
  for (const std::string& path : paths) {
    Source source;
    source.path = path;
    const std::string text = ReadAll(path);
    source.bytes.assign(text.begin(), text.end());
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, source.bytes.data(), FT_Long(source.bytes.size()), 0, &face) != 0) continue;
    FT_ULong length = 0;
    FT_Load_Sfnt_Table(face, FT_MAKE_TAG('h', 'e', 'a', 'd'), 0, nullptr, &length);
    source.head.resize(length);
    FT_Load_Sfnt_Table(face, FT_MAKE_TAG('h', 'e', 'a', 'd'), 0, source.head.data(), &length);
    while (source.head.size() % 4) source.head.push_back(0);
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph)) {
      source.chars.emplace(glyph, char32_t(c));
    }
    FT_Done_Face(face);
    sources.push_back(std::move(source));
  }
  FT_Done_FreeType(library);
  const auto sourceOf = [&](const zktest::XLFont& font) -> const Source* {
    const auto head = font.tables.find("head");
    for (const Source& s : sources) {
      if (head != font.tables.end() && head->second == s.head) return &s;
    }
    return nullptr;
  };

  std::set<std::u32string> words;
  std::map<std::string, zktest::XLFont> everyFont;
  for (const zktest::XLFont& f : fonts.removed) everyFont[f.name] = f;
  for (const auto& [name, f] : fonts.fonts) everyFont[name] = f;
  size_t bitmapRuns = 0;
  bool courier = false;
  for (const zktest::XLTextRun& run : fonts.runs) {
    SCOPED_TRACE(run.font);
    if (run.font == "Courier         ") {
      EXPECT_EQ(run.symbolSet, 629);
      EXPECT_EQ(std::string(run.codes.begin(), run.codes.end()), "Courier 12");
      courier = true;
      continue;
    }
    ASSERT_TRUE(everyFont.count(run.font)) << "a run in a font never downloaded";
    for (size_t i = 0; i < run.codes.size(); ++i) {
      EXPECT_NE(run.chars[i].format, -1) << "code " << run.codes[i] << " has no character";
    }
    const zktest::XLFont& font = everyFont.at(run.font);
    if (!font.IsTrueType()) {
      ++bitmapRuns;
      continue;
    }
    const Source* source = sourceOf(font);
    ASSERT_TRUE(source) << "no font file has this head table";
    std::u32string word;
    for (const zktest::XLChar& c : run.chars) {
      const auto it = source->chars.find(c.glyph);
      word += it == source->chars.end() ? U'?' : it->second;
    }
    words.insert(word);
  }
  EXPECT_TRUE(courier);
  EXPECT_GT(bitmapRuns, 0u);
  for (const char32_t* expected : {U"DejaVu Sans", U"Serif", U"Sans Mono", U"Bold", U"Oblique", U"Bold Italic",
                                   U"90 degrees", U"270 degrees", U"180 degrees", U"30 degrees", U"36 pt",
                                   U"underlined, struck out", U"on yellow", U"made bold"}) {
    EXPECT_TRUE(words.count(expected)) << std::string(expected, expected + std::char_traits<char32_t>::length(expected));
  }

  // The rebuilt fonts draw the outlines of their originals.
  FT_Init_FreeType(&library);
  for (const auto& [name, font] : everyFont) {
    if (!font.IsTrueType()) continue;
    SCOPED_TRACE(name);
    const Source* source = sourceOf(font);
    ASSERT_TRUE(source);
    const std::vector<uint8_t> rebuilt = font.RebuildTrueType();
    FT_Face a = nullptr, b = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, rebuilt.data(), FT_Long(rebuilt.size()), 0, &a), 0);
    ASSERT_EQ(FT_New_Memory_Face(library, source->bytes.data(), FT_Long(source->bytes.size()), 0, &b), 0);
    for (const auto& [glyph, c] : font.glyphs) {
      ASSERT_EQ(FT_Load_Glyph(a, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0) << glyph;
      ASSERT_EQ(FT_Load_Glyph(b, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0) << glyph;
      const FT_Outline& oa = a->glyph->outline;
      const FT_Outline& ob = b->glyph->outline;
      ASSERT_EQ(oa.n_points, ob.n_points) << glyph;
      for (int i = 0; i < oa.n_points; ++i) {
        EXPECT_EQ(oa.points[i].x, ob.points[i].x) << glyph;
        EXPECT_EQ(oa.points[i].y, ob.points[i].y) << glyph;
      }
      EXPECT_EQ(a->glyph->metrics.horiAdvance, b->glyph->metrics.horiAdvance) << glyph;
    }
    FT_Done_Face(a);
    FT_Done_Face(b);
  }
  FT_Done_FreeType(library);
}

// The newest job row of a store: state (2 done, 3 failed), bytes, path,
// pages.
struct JobRow {
  int64_t state = -1;
  int64_t bytes = -1;
  std::string path;
  int64_t rows = 0;
  int64_t pages = -1;
};

JobRow LastJob(const std::string& store) {
  JobRow row;
  zkspool::SetStoreDirectory(store);
  {
    zkspool::Statement q(
        "SELECT state, bytes, path, (SELECT COUNT(*) FROM jobs), pages FROM jobs ORDER BY id DESC LIMIT 1");
    if (q.Step()) row = {q.Int(0), q.Int(1), q.Text(2), q.Int(3), q.Int(4)};
  }
  zkspool::SetStoreDirectory("");
  return row;
}

// The job row counts the sheets the back end ended, whatever the back end
// writes after its last page (its trailer, the PJL one). Through the
// kernel-mode library (built in some flavours only) it counts the pages the
// application ended: there the engine ends the spooler's pages, and the
// driver only writes.
TEST_F(Zkprint, JobRowsCountThePagesEveryBackEndPrinted) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string text = dir_.File("three.txt");
  {
    // Three pages of 12-point lines on letter.
    std::ofstream out(text, std::ios::binary);
    for (int i = 1; i <= 120; ++i) out << "Line " << i << "\n";
  }
  struct Case {
    std::vector<std::string> options;
    int64_t sheets;
    int64_t pages;
  };
  const Case kCases[] = {
      {{"--test-page"}, 1, 1},
      {{"--text", text, "--size", "12"}, 3, 3},
      {{"--text", text, "--size", "12", "--nup", "2"}, 2, 3},
  };
  const bool kernel = std::filesystem::exists(BuildTree() + "/lib/libZKGR2.so");
  for (const bool kernelMode : {false, true}) {
    if (kernelMode && !kernel) continue;
    for (const char* backEnd : {"pcl5", "pclxl", "ps"}) {
      for (const Case& c : kCases) {
        std::vector<std::string> args = c.options;
        const std::string job = dir_.File(std::string(backEnd) + ".prn");
        for (const std::string& a : {std::string("--backend"), std::string(backEnd), std::string("-o"), job,
                                     std::string("--store"), Store()}) {
          args.push_back(a);
        }
        if (kernelMode) args.push_back("--kernel-mode");
        SCOPED_TRACE(testing::Message() << (kernelMode ? "kernel mode " : "") << backEnd << " "
                                        << c.options.back() << " " << c.options.size());
        const Outcome run = RunZkprint(args, dir_.Path());
        ASSERT_EQ(run.status, 0) << run.err;
        const JobRow row = LastJob(Store());
        EXPECT_EQ(row.state, 2);
        EXPECT_EQ(row.pages, kernelMode ? c.pages : c.sheets);
      }
    }
  }
}

// However the job's output fails, the program says so in one line that
// names the output and the system's reason, answers 1, leaves no job file
// and a failed job row that counts the bytes that reached the output.
TEST_F(Zkprint, OutputFaultsEndInOneLineAndAFailedJob) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  // The store exists beforehand, so that only the job meets the fault.
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string file = dir_.File("page.prn");
  constexpr rlim_t kLimit = 1 << 20;  // the raster page is several times larger
  struct Case {
    const char* what;
    std::string output;
    std::function<void()> inChild;
    std::string reason;
    int64_t bytes;
  } cases[] = {
      {"full disk", "/dev/full", {}, "No space left on device", 0},
      {"file-size limit", file,
       [] {
         const rlimit limit{kLimit, kLimit};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       "File too large", kLimit},
      {"closed pipe", "/dev/stdout",
       [] {
         int ends[2];
         if (pipe(ends) != 0) _exit(125);
         close(ends[0]);
         dup2(ends[1], 1);
       },
       "Broken pipe", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = RunZkprint({"--test-page", "--graphics", "raster", "-o", c.output, "--store", Store()},
                                   dir_.Path(), {}, false, c.inChild);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zkprint: cannot write the job to " + c.output + ": " + c.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(file));
    const JobRow job = LastJob(Store());
    EXPECT_EQ(job.path, c.output);
    EXPECT_EQ(job.state, 3);
    EXPECT_EQ(job.bytes, c.bytes);
  }
  // The first job is the one that printed, and it counts its whole file.
  zkspool::SetStoreDirectory(Store());
  {
    zkspool::Statement first("SELECT state, bytes FROM jobs ORDER BY id LIMIT 1");
    ASSERT_TRUE(first.Step());
    EXPECT_EQ(first.Int(0), 2);
    EXPECT_EQ(first.Int(1), static_cast<int64_t>(std::filesystem::file_size(dir_.File("first.prn"))));
  }
  zkspool::SetStoreDirectory("");
}

// Spooling and output that fail: one line naming the folder or file and
// the system's reason, status 1, a failed job row, an existing output file
// left as it was and no spool folder left behind. A folder named in UTF-8
// spools.
TEST_F(Zkprint, SpoolAndOutputFaultsNameTheirCauseAndKeepTheOutput) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string tmp = dir_.File("tmp");
  const std::string accented = dir_.File("caf\xC3\xA9");
  std::filesystem::create_directory(tmp);
  std::filesystem::create_directory(accented);
  const std::string out = dir_.File("out.prn");
  struct Case {
    const char* what;
    std::string tmpdir;
    std::string output;
    std::function<void()> inChild;
    std::string message;  // the start of the one line; empty: the job prints
  } cases[] = {
      {"no spool folder", dir_.File("nonexistent"), out, {},
       "cannot make a spool folder in " + dir_.File("nonexistent") + ": No such file or directory"},
      {"no output folder", tmp, dir_.File("no/such/page.prn"), {},
       "cannot write the job to " + dir_.File("no/such/page.prn") + ": No such file or directory"},
      {"full spool disk", tmp, out,
       [] {
         const rlimit limit{100000, 100000};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       "cannot write the spool file " + tmp + "/zkspool-"},
      {"non-ASCII spool folder", accented, out, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zktest::WriteFile(out, "keep");
    const Outcome run = RunZkprint({"--test-page", "--pages", "2", "--reverse", "-o", c.output, "--store", Store()},
                                   dir_.Path(), {"TMPDIR=" + c.tmpdir}, false, c.inChild);
    const JobRow job = LastJob(Store());
    if (c.message.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(job.state, 2);
      EXPECT_NE(ReadAll(out), "keep");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err.rfind("zkprint: " + c.message, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(job.state, 3);
      EXPECT_EQ(ReadAll(out), "keep");
    }
    if (c.what == std::string("full spool disk")) {
      EXPECT_NE(run.err.find(": File too large\n"), std::string::npos);
    }
    for (const std::string& folder : {tmp, accented}) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    // Nothing of the job stays beside its output either.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      EXPECT_EQ(entry.path().filename().string().find(".zkjob-"), std::string::npos) << entry.path();
    }
  }
}

// A job killed while it spools leaves its spool folder and its unfinished
// output behind; the next job, also one that spools nothing, clears both,
// and the killed job's row says it failed. The output file it would have
// replaced stays as it was.
TEST_F(Zkprint, AKilledJobsLeftoversGoWithTheNextJob) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string tmp = dir_.File("tmp");
  std::filesystem::create_directory(tmp);
  const std::string out = dir_.File("out.prn");
  zktest::WriteFile(out, "keep");
  // Killed as kill -9 kills (SIGKILL at its CPU time's hard limit), without
  // a chance to clean up, well inside a long booklet.
  const Outcome killed = RunZkprint({"--test-page", "--pages", "2000", "--booklet", "left", "-o", out, "--store", Store()},
                                    dir_.Path(), {"TMPDIR=" + tmp}, false, [] {
                                      const rlimit cpu{2, 2};
                                      setrlimit(RLIMIT_CPU, &cpu);
                                    });
  ASSERT_EQ(killed.status, -1) << "the job ended before it was killed";
  EXPECT_FALSE(std::filesystem::is_empty(tmp));
  EXPECT_EQ(ReadAll(out), "keep");
  int partials = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    partials += entry.path().filename().string().find(".zkjob-") != std::string::npos;
  }
  EXPECT_EQ(partials, 1) << "the killed job's unfinished output";
  const Outcome next =
      RunZkprint({"--test-page", "-o", dir_.File("next.prn"), "--store", Store()}, dir_.Path(), {"TMPDIR=" + tmp});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".zkjob-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(ReadAll(out), "keep");
  zkspool::SetStoreDirectory(Store());
  {
    zkspool::Statement q("SELECT state FROM jobs WHERE path = ?1");
    ASSERT_TRUE(q.Bind(1, out).Step());
    EXPECT_EQ(q.Int(0), 3);
  }
  zkspool::SetStoreDirectory("");
}

// The unfinished job files (".<name>.zkjob-...") in folder.
int Partials(const std::string& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    count += entry.path().filename().string().find(".zkjob-") != std::string::npos;
  }
  return count;
}

// Waits up to a minute for done(); false when it never was.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return false;
}

// The page files (suffix) of the spool folders under folder, oldest first:
// all but the newest are closed.
std::vector<std::string> SpooledPages(const std::string& folder, const std::string& suffix) {
  std::vector<std::pair<std::filesystem::file_time_type, std::string>> pages;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        path.find("/zkspool-") != std::string::npos) {
      std::error_code timeError;
      const auto time = std::filesystem::last_write_time(it->path(), timeError);
      if (!timeError) pages.emplace_back(time, path);
    }
  }
  std::sort(pages.begin(), pages.end());
  std::vector<std::string> paths;
  for (const auto& page : pages) paths.push_back(page.second);
  return paths;
}

// A page-order job whose spooled page is removed, emptied, written over or
// swapped with another while it runs fails naming the page and its file;
// the output keeps its old bytes and the row says failed.
TEST_F(Zkprint, ASpooledPageThatIsNotThePageWrittenFailsTheJob) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string tmp = dir_.File("tmp");
  std::filesystem::create_directory(tmp);
  const std::string kernelSpool = Store() + "/SystemRoot/System32/Spool/Printers";
  const bool kernel = std::filesystem::exists(BuildTree() + "/lib/libZKGR2.so");
  enum class Tamper { kRemove, kEmpty, kForge, kSwap };
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string folder, suffix;
    Tamper tamper;
  } cases[] = {
      {"reverse, removed", {"--reverse"}, tmp, ".rpg", Tamper::kRemove},
      {"reverse, emptied", {"--reverse"}, tmp, ".rpg", Tamper::kEmpty},
      {"booklet, first bytes forged", {"--booklet", "left"}, tmp, ".pg", Tamper::kForge},
      {"booklet, swapped", {"--booklet", "left"}, tmp, ".pg", Tamper::kSwap},
      {"kernel mode reverse, swapped", {"--reverse", "--kernel-mode"}, kernelSpool, ".rpg", Tamper::kSwap},
  };
  const std::string out = dir_.File("out.prn");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folder == kernelSpool && !kernel) continue;
    zktest::WriteFile(out, "keep");
    std::vector<std::string> args{"--test-page", "--pages", "300", "-o", out, "--store", Store()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const pid_t child = StartZkprint(args, dir_.Path(), {"TMPDIR=" + tmp}, dir_.File("stderr"));
    std::vector<std::string> pages;
    ASSERT_TRUE(WaitUntil([&] { return (pages = SpooledPages(c.folder, c.suffix)).size() >= 4; }));
    const std::string& page = pages[0];
    switch (c.tamper) {
      case Tamper::kRemove:
        ASSERT_EQ(unlink(page.c_str()), 0);
        break;
      case Tamper::kEmpty:
        ASSERT_EQ(truncate(page.c_str(), 0), 0);
        break;
      case Tamper::kForge: {
        const int fd = open(page.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "ZKZK", 4, 0), 4);
        close(fd);
        break;
      }
      case Tamper::kSwap:
        ASSERT_EQ(renameat2(AT_FDCWD, page.c_str(), AT_FDCWD, pages[1].c_str(), RENAME_EXCHANGE), 0);
        break;
    }
    EXPECT_EQ(WaitZkprint(child), 1);
    const std::string err = ReadAll(dir_.File("stderr"));
    EXPECT_EQ(err.rfind("zkprint: page ", 0), 0u) << err;
    EXPECT_NE(err.find(" cannot be read back from its spool file "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(ReadAll(out), "keep");
    EXPECT_EQ(LastJob(Store()).state, 3);
  }
}

// Two jobs to one file: the one that fails after the other finished keeps
// the finished file.
TEST_F(Zkprint, AFailedJobKeepsTheFileAnotherJobFinished) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string pipe = dir_.File("late.txt");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string home = dir_.File("a");
  std::filesystem::create_directory(home);
  const std::string out = dir_.File("both.prn");
  // The text job reads its text as it comes; it starts its job after a page.
  const pid_t text = StartZkprint({"--text", pipe, "-o", out, "--store", Store()}, home, {}, home + "/stderr");
  const int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string lines;
  for (int i = 1; i <= 200; ++i) lines += "Line " + std::to_string(i) + "\n";
  ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  EXPECT_TRUE(WaitUntil([&] { return Partials(dir_.Path()) == 1; }));
  const Outcome other = RunZkprint({"--test-page", "-o", out, "--store", Store()}, dir_.Path());
  ASSERT_EQ(other.status, 0) << other.err;
  const std::string finished = ReadAll(out);
  // Then bytes that are no UTF-8 fail the text job.
  ASSERT_EQ(write(fd, "\xFF\xFE\n", 3), 3);
  close(fd);
  EXPECT_EQ(WaitZkprint(text), 1);
  EXPECT_NE(ReadAll(home + "/stderr").find("UTF-8"), std::string::npos) << ReadAll(home + "/stderr");
  EXPECT_EQ(ReadAll(out), finished);
  EXPECT_EQ(Partials(dir_.Path()), 0);
}

// A PostScript page that cannot be written whole leaves the old file as it
// was and names the system's reason.
TEST_F(Zkprint, AFailedPostScriptPageKeepsTheOldFile) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  // The store exists beforehand, so that only the page meets the limit.
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string out = dir_.File("page.ps");
  struct Case {
    const char* what;
    std::string output;
    std::function<void()> inChild;
    const char* reason;
  } cases[] = {
      {"file-size limit", out,
       [] {
         const rlimit limit{300000, 300000};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       "File too large"},
      {"no folder", dir_.File("no/page.ps"), {}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zktest::WriteFile(out, "keep");
    const Outcome run = RunZkprint({"--test-page", "--postscript", "-o", c.output, "--store", Store()}, dir_.Path(),
                                   {}, false, c.inChild);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zkprint: cannot write " + c.output + ": " + c.reason + "\n");
    EXPECT_EQ(ReadAll(out), "keep");
    EXPECT_EQ(Partials(dir_.Path()), 0);
  }
}

// True when the user can run zkprint from tree: every folder on the way
// entered, the program run, its libraries and model read.
bool CanRunFrom(uid_t uid, gid_t gid, const std::string& tree) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    bool ok = access((tree + "/tools/zkprint").c_str(), X_OK) == 0;
    for (const char* file : {"/lib/libZKGR3.so", "/lib/libZKUI3.so", "/lib/ZKUIRES.so", "/model/reference.zkd"}) {
      ok = ok && access((tree + file).c_str(), R_OK) == 0;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The tree from which the user can run zkprint: the build tree, or a copy
// of what zkprint runs with (program, libraries, models) made in folder
// when the build tree lies where that user cannot go (a private home
// folder). Empty, with why, when the user can run neither.
std::string TreeForUser(uid_t uid, gid_t gid, const std::string& folder, std::string& why) {
  if (CanRunFrom(uid, gid, BuildTree())) return BuildTree();
  const std::string copy = folder + "/tree";
  std::error_code error;
  std::filesystem::create_directories(copy + "/tools", error);
  if (!error) std::filesystem::copy_file(Program(), copy + "/tools/zkprint", error);
  for (const char* part : {"lib", "model"}) {
    if (!error) std::filesystem::copy(BuildTree() + "/" + part, copy + "/" + part, std::filesystem::copy_options::recursive, error);
  }
  for (auto it = std::filesystem::recursive_directory_iterator(copy, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    chmod(it->path().c_str(), 0755);
  }
  chmod(copy.c_str(), 0755);
  if (!error && CanRunFrom(uid, gid, copy)) return copy;
  why = "user " + std::to_string(uid) + " can reach neither " + BuildTree() + " nor a copy of it in " + folder +
        (error ? ": " + error.message() : std::string());
  return std::string();
}

// Runs the test's zkprint from tree while it lives.
struct RunFrom {
  explicit RunFrom(const std::string& tree) { RunTree() = tree == BuildTree() ? std::string() : tree; }
  ~RunFrom() { RunTree().clear(); }
};

// What a test needs to print as the user nobody: its ids, a tree it can run
// zkprint from (used while this lives) and a store of its own in folder.
struct AsNobody {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string store;
  std::optional<RunFrom> from;

  // Why it cannot be done here, or "".
  std::string Prepare(const zktest::TempDir& folder) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return "no user nobody";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    chmod(folder.Path().c_str(), 0755);
    std::string why;
    const std::string tree = TreeForUser(uid, gid, folder.Path(), why);
    if (tree.empty()) return why;
    from.emplace(tree);
    store = folder.File("nobody-store");
    std::filesystem::create_directory(store);
    if (chown(store.c_str(), uid, gid) != 0) return "cannot give the store to nobody";
    chmod(store.c_str(), 0700);
    return "";
  }
  // Becomes nobody, in a child before it runs zkprint.
  std::function<void()> Become() const {
    return [uid = uid, gid = gid] {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
    };
  }
};

// Another user (nobody) prints over existing files as a redirection would
// write them: a file that user may not write is refused before the job,
// one it may write keeps its owner and mode.
TEST_F(Zkprint, AnExistingFileIsWrittenOnlyAsItsUserMayWriteIt) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to print as another user";
  AsNobody nobody;
  if (const std::string why = nobody.Prepare(dir_); !why.empty()) GTEST_SKIP() << why;
  const uid_t uid = nobody.uid;
  const gid_t gid = nobody.gid;
  const std::string& store = nobody.store;
  const auto asNobody = nobody.Become();
  struct Case {
    const char* what;
    uid_t folderOwner;
    mode_t folderMode;
    uid_t fileOwner;
    mode_t fileMode;
    bool prints;
  } cases[] = {
      {"its own read-only file", uid, 0755, uid, 0444, false},
      {"root's file in a folder anyone may write", 0, 0777, 0, 0644, false},
      {"root's file anyone may write, in a sticky folder", 0, 01777, 0, 0666, true},
      {"its own file only it and its group may read", uid, 0755, uid, 0640, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_.File("folder" + std::to_string(++n));
    std::filesystem::create_directory(folder);
    const std::string file = folder + "/out.prn";
    zktest::WriteFile(file, "keep");
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner == 0 ? 0 : gid), 0);
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner == 0 ? 0 : gid), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    const Outcome run =
        RunZkprint({"--test-page", "-o", file, "--store", store}, dir_.Path(), {}, false, asNobody);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.fileOwner);
    EXPECT_EQ(st.st_mode & 07777, c.fileMode);
    if (c.prints) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(ReadAll(file), "keep");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "zkprint: cannot write the job to " + file + ": Permission denied\n");
      EXPECT_EQ(ReadAll(file), "keep");
    }
    EXPECT_EQ(Partials(folder), 0);
  }
}

// Names the file system takes print, and names others made ahead of the
// job in the output's folder do not stop it.
TEST_F(Zkprint, LongNamesAndNamesMadeAheadDoNotStopAJob) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  struct Case {
    const char* what;
    std::string output;
    std::function<void()> inChild;
  } cases[] = {
      {"a 254-byte name", dir_.File(std::string(250, 'n') + ".prn"), {}},
      {"a 255-byte name", dir_.File(std::string(251, 'n') + ".prn"), {}},
      {"a 255-byte name ending in two-byte characters", dir_.File(std::string(1, 'n') + [] {
         std::string e;
         for (int i = 0; i < 127; ++i) e += "\xC3\xA9";
         return e;
       }()),
       {}},
      {"the names of its next jobs, made ahead", dir_.File("ahead.prn"),
       [] {
         // The names its temporary file could have had, as a neighbour who
         // may write the folder makes them.
         for (int job = 1; job <= 300; ++job) {
           const std::string name = ".ahead.prn.zkjob-" + std::to_string(getpid()) + "-" + std::to_string(job);
           close(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = RunZkprint({"--test-page", "-o", c.output, "--store", Store()}, dir_.Path(), {}, false, c.inChild);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(c.output));
    EXPECT_EQ(LastJob(Store()).state, 2);
  }
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT end a page-order job as a failure:
// its spool folder and its unfinished output go, its row says it failed
// and names the output by its absolute path, and the status is 128 + the
// signal.
TEST_F(Zkprint, AStoppedJobLeavesNothingBehind) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string tmp = dir_.File("tmp");
  std::filesystem::create_directory(tmp);
  const std::vector<std::string> layouts[] = {{"--booklet", "left"}, {"--reverse"}};
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    for (const std::vector<std::string>& layout : layouts) {
      SCOPED_TRACE(testing::Message() << strsignal(signal) << " " << layout[0]);
      std::vector<std::string> args{"--test-page", "--pages", "2000", "-o", "stopped.prn", "--store", Store()};
      args.insert(args.end(), layout.begin(), layout.end());
      const pid_t job = StartZkprint(args, dir_.Path(), {"TMPDIR=" + tmp}, dir_.File("stderr"));
      EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::is_empty(tmp) && Partials(dir_.Path()) == 1; }));
      // Well inside the spooling: pages are being made.
      usleep(200000);
      kill(job, signal);
      EXPECT_EQ(WaitZkprint(job), 128 + signal) << ReadAll(dir_.File("stderr"));
      EXPECT_TRUE(std::filesystem::is_empty(tmp));
      for (const auto& entry : std::filesystem::directory_iterator(tmp)) ADD_FAILURE() << entry.path();
      EXPECT_EQ(Partials(dir_.Path()), 0);
      EXPECT_FALSE(std::filesystem::exists(dir_.File("stopped.prn")));
      const JobRow row = LastJob(Store());
      EXPECT_EQ(row.state, 3);
      EXPECT_EQ(row.path, dir_.File("stopped.prn"));
    }
  }
}

// A signal at any moment of a job, its end included, leaves the job done
// (status 0, the target replaced, its row done) or stopped (128 + the
// signal, the target as it was, its row failed), never a mix, and no
// spool entry, unfinished file or running row either way.
TEST_F(Zkprint, ASignalAtAnyMomentLeavesTheJobDoneOrStopped) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string tmp = dir_.File("tmp");
  std::filesystem::create_directory(tmp);
  const std::string out = dir_.File("out.prn");
  const std::vector<std::string> args{"--test-page", "--pages", "3", "--reverse", "-o", out, "--store", Store()};
  // How long a whole job takes here.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunZkprint(args, dir_.Path(), {"TMPDIR=" + tmp}).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(whole.count() / 20, whole.count() * 11 / 10);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  int done = 0, stopped = 0;
  for (int round = 0; round < 24; ++round) {
    const int signal = signals[round % 4];
    const int64_t at = moment(random);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round << ": " << strsignal(signal)
                                    << " after " << at << " us of " << whole.count());
    zktest::WriteFile(out, "keep");
    const int64_t rowsBefore = LastJob(Store()).rows;
    const pid_t job = StartZkprint(args, dir_.Path(), {"TMPDIR=" + tmp}, dir_.File("stderr"));
    usleep(static_cast<useconds_t>(at));
    kill(job, signal);
    const int status = WaitZkprint(job);
    const JobRow row = LastJob(Store());
    const bool ran = row.rows > rowsBefore;
    if (status == 0) {
      ++done;
      EXPECT_NE(ReadAll(out), "keep");
      EXPECT_TRUE(ran);
      EXPECT_EQ(row.state, 2);
    } else {
      ++stopped;
      // Ended by the signal itself only before it could make anything.
      if (status != -1 || ran) {
        EXPECT_EQ(status, 128 + signal) << ReadAll(dir_.File("stderr"));
      }
      EXPECT_EQ(ReadAll(out), "keep");
      if (ran) {
        EXPECT_EQ(row.state, 3);
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_EQ(Partials(dir_.Path()), 0);
    zkspool::SetStoreDirectory(Store());
    {
      zkspool::Statement running("SELECT COUNT(*) FROM jobs WHERE state = 1");
      ASSERT_TRUE(running.Step());
      EXPECT_EQ(running.Int(0), 0);
    }
    zkspool::SetStoreDirectory("");
    if (HasFailure()) break;
  }
  std::cout << "done " << done << ", stopped " << stopped << " (seed " << seed << ")\n";
}

// Turns a protection of the kernel (a file of /proc/sys/fs) on while it
// lives, when it is off and root may set it.
class KernelProtection {
 public:
  explicit KernelProtection(const char* name) : path_(std::string("/proc/sys/fs/") + name) {
    old_ = ReadAll(path_);
    if (old_.rfind("0", 0) == 0) changed_ = Set("1");
  }
  ~KernelProtection() {
    if (changed_) Set(old_);
  }
  bool On() const { return !ReadAll(path_).empty() && ReadAll(path_).rfind("0", 0) != 0; }

 private:
  bool Set(const std::string& value) const {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    const bool set = fd >= 0 && write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    if (fd >= 0) close(fd);
    return set;
  }
  std::string path_, old_;
  bool changed_ = false;
};

// A file or pipe another user made in a shared sticky folder is refused
// where the kernel refuses a shell redirect into it (fs.protected_regular,
// fs.protected_fifos): the job never reaches it, and its reader gets
// nothing.
TEST_F(Zkprint, PreMadeFilesAndPipesOfOthersAreRefusedAsTheKernelRefusesARedirect) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make files as another user and print as a third";
  const KernelProtection regular("protected_regular"), fifos("protected_fifos");
  if (!regular.On() || !fifos.On()) {
    GTEST_SKIP() << "fs.protected_regular and fs.protected_fifos are off and cannot be turned on";
  }
  AsNobody nobody;
  if (const std::string why = nobody.Prepare(dir_); !why.empty()) GTEST_SKIP() << why;
  const std::string& store = nobody.store;
  const std::string shared = dir_.File("shared");
  std::filesystem::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const auto asNobody = nobody.Become();
  constexpr uid_t kNeighbour = 4321;
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe anyone may write, read by its maker" : "a file anyone may write");
    const std::string path = shared + (pipe ? "/out.fifo" : "/out.prn");
    if (pipe) {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else {
      zktest::WriteFile(path, "keep");
    }
    ASSERT_EQ(chown(path.c_str(), kNeighbour, kNeighbour), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const int reader = pipe ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    // The kernel's answer to nobody's shell redirect into it.
    const pid_t shell = fork();
    if (shell == 0) {
      asNobody();
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
      _exit(fd < 0 && errno == EACCES ? 1 : 0);
    }
    int verdict = 0;
    ASSERT_EQ(waitpid(shell, &verdict, 0), shell);
    ASSERT_TRUE(WIFEXITED(verdict) && WEXITSTATUS(verdict) == 1) << "the kernel lets a redirect in";
    const pid_t job =
        StartZkprint({"--test-page", "-o", path, "--store", store}, dir_.Path(), {}, dir_.File("stderr"), asNobody);
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(job, &status, WNOHANG) == job; });
    if (!ended) {
      kill(job, SIGKILL);
      waitpid(job, &status, 0);
    }
    EXPECT_TRUE(ended) << "the job waits on the pipe";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(ReadAll(dir_.File("stderr")), "zkprint: cannot write the job to " + path + ": Permission denied\n");
    if (pipe) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0);
      close(reader);
    } else {
      EXPECT_EQ(ReadAll(path), "keep");
    }
    EXPECT_EQ(Partials(shared), 0);
  }
}

// A job reads the pipe it goes to only while a program reads it: with a
// reader the job goes through whole, as it goes into a file; without one
// the job is refused at once with a line that says so, never waited for.
TEST_F(Zkprint, APipeIsWrittenOnlyWhileAProgramReadsIt) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::vector<std::string> same{"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC", "ZKPRINT_USER=user",
                                      "ZKPRINT_HOST=host"};
  const std::string file = dir_.File("file.prn");
  ASSERT_EQ(RunZkprint({"--test-page", "-o", file, "--store", Store()}, dir_.Path(), same).status, 0);
  const std::string fifo = dir_.File("job.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    SCOPED_TRACE("nobody reads");
    const pid_t job = StartZkprint({"--test-page", "-o", fifo, "--store", Store()}, dir_.Path(), same,
                                   dir_.File("stderr"));
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(job, &status, WNOHANG) == job; });
    if (!ended) {
      kill(job, SIGKILL);
      waitpid(job, &status, 0);
    }
    ASSERT_TRUE(ended) << "the job waits for a reader";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(ReadAll(dir_.File("stderr")),
              "zkprint: cannot write the job to " + fifo + ": no program reads that pipe; start its reader first\n");
    EXPECT_EQ(LastJob(Store()).state, 3);
  }
  {
    SCOPED_TRACE("a reader");
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::atomic<bool> ended{false};
    std::string got;
    std::thread reading([&] {
      char buffer[65536];
      for (;;) {
        pollfd wait{reader, POLLIN, 0};
        poll(&wait, 1, 50);
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0) {
          got.append(buffer, static_cast<size_t>(n));
        } else if (ended && (n == 0 || errno == EAGAIN)) {
          break;
        }
      }
    });
    const pid_t job = StartZkprint({"--test-page", "-o", fifo, "--store", Store()}, dir_.Path(), same,
                                   dir_.File("stderr"));
    const int status = WaitZkprint(job);
    ended = true;
    reading.join();
    close(reader);
    EXPECT_EQ(status, 0) << ReadAll(dir_.File("stderr"));
    EXPECT_TRUE(got == ReadAll(file)) << got.size() << " bytes against " << ReadAll(file).size();
    EXPECT_EQ(LastJob(Store()).state, 2);
  }
}

// Makes the file's bytes take the place of its old ones where it stands
// through a file system of bytes bytes mounted on folder, gone with the
// object.
// The same job bytes on every machine and at every time.
const std::vector<std::string> kSameEverywhere{"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC", "ZKPRINT_USER=user",
                                               "ZKPRINT_HOST=host"};

// The job that options (which end with -o) print to a plain file of dir,
// as kSameEverywhere prints it; empty when it did not print.
std::string SizedJob(std::vector<std::string> options, const zktest::TempDir& dir) {
  options.push_back(dir.File("sized.prn"));
  if (RunZkprint(options, dir.Path(), kSameEverywhere).status != 0) return {};
  return ReadAll(dir.File("sized.prn"));
}

class SmallDisk {
 public:
  SmallDisk(const std::string& folder, size_t bytes) : folder_(folder) {
    std::filesystem::create_directory(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = mount("zktest", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    reason_ = mounted_ ? 0 : errno;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Resize(size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    return mount("zktest", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  bool Mounted() const { return mounted_; }
  int Reason() const { return reason_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  int reason_ = 0;
};

// A target written in place (it has a second name) on a disk that holds
// the job once but not twice: the job fails with the disk's reason and the
// target keeps its old bytes. With room, the job takes their place in the
// same file.
TEST_F(Zkprint, AJobThatFillsTheDiskLeavesAnInPlaceTargetAsItWas) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small file system";
  const std::vector<std::string>& same = kSameEverywhere;
  const std::vector<std::string> options{"--test-page", "--graphics", "raster", "--store", Store(), "-o"};
  std::vector<std::string> args = options;
  const std::string job = SizedJob(options, dir_);
  ASSERT_FALSE(job.empty());
  const std::string old(20000, 'k');
  constexpr size_t kPage = 4096;
  const auto pages = [&](size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; };
  // The old bytes, the job once and half of it again.
  SmallDisk disk(dir_.File("small"), pages(old.size()) + pages(job.size()) + pages(job.size() / 2));
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(disk.Reason());
  const std::string target = dir_.File("small/page.prn");
  zktest::WriteFile(target, old);
  ASSERT_EQ(link(target.c_str(), dir_.File("small/second-name.prn").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  args = options;
  args.push_back(target);
  const Outcome full = RunZkprint(args, dir_.Path(), same);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "zkprint: cannot write the job to " + target + ": No space left on device\n");
  EXPECT_TRUE(ReadAll(target) == old) << ReadAll(target).size() << " bytes";
  EXPECT_EQ(LastJob(Store()).state, 3);
  EXPECT_EQ(Partials(dir_.File("small")), 0);
  ASSERT_TRUE(disk.Resize(pages(old.size()) + 3 * pages(job.size())));
  const Outcome room = RunZkprint(args, dir_.Path(), same);
  EXPECT_EQ(room.status, 0) << room.err;
  EXPECT_TRUE(ReadAll(target) == job);
  EXPECT_TRUE(ReadAll(dir_.File("small/second-name.prn")) == job);
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// A first use on a disk too small for the store fails naming the cause,
// no space, at every step of making the store (never "Input/output error"
// or a database error number); with room it prints.
TEST_F(Zkprint, AFirstUseOnAFullDiskSaysThereIsNoSpace) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small file system";
  SmallDisk disk(dir_.File("small"), 4096);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(disk.Reason());
  const std::string store = dir_.File("small/store");
  int failed = 0;
  bool printed = false;
  for (size_t kb = 4; kb <= 1024 && !printed; kb += kb < 64 ? 4 : 16) {
    SCOPED_TRACE(std::to_string(kb) + " KB");
    std::filesystem::remove_all(store);
    ASSERT_TRUE(disk.Resize(kb * 1024));
    const Outcome run = RunZkprint({"--test-page", "--store", store, "-o", dir_.File("page.prn")}, dir_.Path());
    printed = run.status == 0;
    if (printed) break;
    ++failed;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": No space left on device"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(printed);
  EXPECT_GT(failed, 0);
}

// A btrfs file system in an image file, mounted through a loop device on
// folder (as root, with mkfs.btrfs); Why() says what kept it from being
// made.
class LoopBtrfs {
 public:
  LoopBtrfs(const std::string& folder, const std::string& image, uint64_t bytes) : folder_(folder) {
    if (geteuid() != 0) {
      why_ = "needs root, to mount a loop device";
      return;
    }
    if (access("/usr/sbin/mkfs.btrfs", X_OK) != 0 && access("/sbin/mkfs.btrfs", X_OK) != 0) {
      why_ = "no mkfs.btrfs (Debian's btrfs-progs, which scripts/deps installs)";
      return;
    }
    std::filesystem::create_directory(folder);
    if (truncate(image.c_str(), 0) != 0 && errno != ENOENT) return;
    std::ofstream(image).close();
    if (truncate(image.c_str(), static_cast<off_t>(bytes)) != 0 ||
        std::system(("PATH=$PATH:/usr/sbin:/sbin mkfs.btrfs -q -f --mixed '" + image + "' >/dev/null 2>&1").c_str()) != 0) {
      why_ = "mkfs.btrfs cannot format an image";
      return;
    }
    mounted_ = std::system(("mount -o loop '" + image + "' '" + folder + "' >/dev/null 2>&1").c_str()) == 0;
    if (!mounted_) why_ = "the image cannot be mounted (no loop device or no btrfs in the kernel)";
  }
  ~LoopBtrfs() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // Fills the file system with a file of its own until room bytes are left.
  bool LeaveRoom(uint64_t room) {
    std::filesystem::remove(folder_ + "/fill");
    sync();
    struct statvfs disk {};
    if (statvfs(folder_.c_str(), &disk) != 0) return false;
    const uint64_t free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (free < room) return false;
    std::ofstream fill(folder_ + "/fill", std::ios::binary);
    const std::string block(1 << 16, '\0');
    for (uint64_t left = free - room; left > 0 && fill;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      fill.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    fill.close();
    sync();
    return true;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

// On a copy-on-write file system an overwrite takes new space for every
// block, which a reservation over written blocks does not hold: a target
// written in place, on a disk with room for the job once and not for the
// overwrite, is either the new job (exit 0) or as it was (exit 1), never a
// mix of both. The job's blocks, once written beside it, are shared into
// the target, so room for the job not much more than twice is enough.
TEST_F(Zkprint, AnInPlaceTargetOnACopyOnWriteDiskIsOldOrNew) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::vector<std::string>& same = kSameEverywhere;
  const std::vector<std::string> options{"--test-page", "--graphics", "raster", "--store", Store(), "-o"};
  std::vector<std::string> args = options;
  const std::string job = SizedJob(options, dir_);
  ASSERT_FALSE(job.empty());
  LoopBtrfs disk(dir_.File("btrfs"), dir_.File("btrfs.img"), 128u << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "no btrfs file system: " << disk.Why();
  const std::string target = dir_.File("btrfs/page.prn");
  std::string old(job.size() + 70000, 'k');
  args = options;
  args.push_back(target);
  // From room for the job once and a half to room for it three times.
  for (const double times : {1.4, 1.6, 1.8, 2.0, 2.3, 2.6, 3.0}) {
    SCOPED_TRACE(times);
    std::filesystem::remove(target);
    std::filesystem::remove(dir_.File("btrfs/second-name.prn"));
    zktest::WriteFile(target, old);
    ASSERT_EQ(link(target.c_str(), dir_.File("btrfs/second-name.prn").c_str()), 0);
    ASSERT_TRUE(disk.LeaveRoom(static_cast<uint64_t>(times * static_cast<double>(job.size()))));
    const Outcome run = RunZkprint(args, dir_.Path(), same);
    const std::string now = ReadAll(target);
    if (times >= 2.3) {
      EXPECT_EQ(run.status, 0) << run.err;
    }
    if (run.status == 0) {
      EXPECT_TRUE(now == job) << now.size() << " bytes";
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "zkprint: cannot write the job to " + target + ": No space left on device\n");
      EXPECT_TRUE(now == old) << now.size() << " bytes, " << std::mismatch(now.begin(), now.end(), old.begin()).first - now.begin() << " of them old";
    }
  }
}

// The access list of a Linux file: version 2, then tag, permissions and id
// of each entry, little-endian.
std::string AccessList(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries) {
  std::string bytes;
  const auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("(none: ") + std::strerror(errno) + ")" : std::string(value, static_cast<size_t>(size));
}

// A replaced target keeps its access list (one that denies its group
// reading stays so) and its other extended attributes.
TEST_F(Zkprint, AReplacedTargetKeepsItsAccessListAndAttributes) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  constexpr uint32_t kNone = 0xFFFFFFFF;
  // Its owner reads and writes, user 65534 reads, its group and others
  // nothing; the mask (the group bits) lets named entries read.
  const std::string denyingTheGroup =
      AccessList({{0x01, 6, kNone}, {0x02, 4, 65534}, {0x04, 0, kNone}, {0x10, 4, kNone}, {0x20, 0, kNone}});
  struct Case {
    const char* what;
    const char* name;
    std::string value;
  } cases[] = {
      {"an access list denying the group", "system.posix_acl_access", denyingTheGroup},
      {"a user attribute", "user.origin", "scanned at the front desk"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir_.File("kept" + std::to_string(++n) + ".prn");
    zktest::WriteFile(target, "keep");
    chmod(target.c_str(), 0640);
    if (setxattr(target.c_str(), c.name, c.value.data(), c.value.size(), 0) != 0) {
      GTEST_SKIP() << "the file system here keeps no " << c.name << ": " << std::strerror(errno);
    }
    const std::string before = Attribute(target, c.name);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    const Outcome run = RunZkprint({"--test-page", "-o", target, "--store", Store()}, dir_.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadAll(target), "keep");
    EXPECT_EQ(Attribute(target, c.name), before);
    struct stat now {};
    ASSERT_EQ(stat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, st.st_mode & 07777);
    EXPECT_EQ(Partials(dir_.Path()), 0);
  }
}

// "-o -" writes the job to standard output, where it stands, and never to
// a terminal; "--text -" reads standard input, a file or a pipe. The bytes
// are those of the same job through files (a text job named after its
// input).
TEST_F(Zkprint, ADashStandsForTheStandardStreams) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::vector<std::string> same{"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC", "ZKPRINT_USER=user",
                                      "ZKPRINT_HOST=host"};
  const std::string text = dir_.File("in.txt");
  {
    std::ofstream out(text, std::ios::binary);
    for (int i = 1; i <= 90; ++i) out << "Line " << i << " of the text\n";
  }
  const auto job = [&](std::vector<std::string> args, const std::string& output) {
    args.insert(args.end(), {"--store", Store(), "-o", output});
    return args;
  };
  const auto renamed = [](std::string bytes, const std::string& from, const std::string& to) {
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
      bytes.replace(at, from.size(), to);
    }
    return bytes;
  };
  const auto stdinFrom = [text](bool pipe) {
    return [text, pipe] {
      const int fd = open(text.c_str(), O_RDONLY);
      if (!pipe) {
        dup2(fd, 0);
        return;
      }
      int ends[2];
      if (fd < 0 || ::pipe(ends) != 0) _exit(125);
      if (fork() == 0) {
        close(ends[0]);
        char buffer[512];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) (void)!write(ends[1], buffer, static_cast<size_t>(n));
        _exit(0);
      }
      close(ends[1]);
      dup2(ends[0], 0);
    };
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;  // through "-"
    std::vector<std::string> file;  // the same through files
    std::function<void()> inChild;
    bool text;
  } cases[] = {
      {"the test page to standard output", job({"--test-page"}, "-"), job({"--test-page"}, "file.prn"), {}, false},
      {"after what is there already", job({"--test-page"}, "-"), job({"--test-page"}, "file.prn"),
       [] { (void)!write(1, "head\n", 5); }, false},
      {"PostScript", job({"--test-page", "--postscript"}, "-"), job({"--test-page", "--postscript"}, "file.prn"), {},
       false},
      {"a text file from standard input", job({"--text", "-"}, "-"), job({"--text", "in.txt"}, "file.prn"),
       stdinFrom(false), true},
      {"a text from a pipe", job({"--text", "-"}, "file-.prn"), job({"--text", "in.txt"}, "file.prn"),
       stdinFrom(true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome through = RunZkprint(c.file, dir_.Path(), same);
    ASSERT_EQ(through.status, 0) << through.err;
    const std::string expected = ReadAll(dir_.File("file.prn"));
    const Outcome run = RunZkprint(c.args, dir_.Path(), same, false, c.inChild);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string output = c.args.back() == "-" ? run.out : ReadAll(dir_.File(c.args.back()));
    const std::string head = c.what == std::string("after what is there already") ? "head\n" : "";
    EXPECT_TRUE(output == head + (c.text ? renamed(expected, "in.txt", "standard input") : expected))
        << output.size() << " bytes against " << expected.size();
    EXPECT_FALSE(std::filesystem::exists(dir_.File("-")));
  }
  const Outcome help = RunZkprint({"--help"}, dir_.Path());
  EXPECT_NE(help.out.find("(- writes it to standard output, which must not\n                         be a terminal)"),
            std::string::npos);
  EXPECT_NE(help.out.find("(- reads standard input)"), std::string::npos);
  // Standard output a terminal: refused before anything is written.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } terminals[] = {
      {job({"--test-page"}, "-"), "-o - writes the job to standard output"},
      {{"--save-devmode", "-", "--store", Store()}, "--save-devmode - writes the device mode to standard output"},
  };
  for (const auto& c : terminals) {
    SCOPED_TRACE("a terminal: " + c.args.front());
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const Outcome run = RunZkprint(c.args, dir_.Path(), same, false, [slave] {
      const int fd = open(slave.c_str(), O_WRONLY | O_NOCTTY);
      if (fd < 0) _exit(125);
      dup2(fd, 1);
    });
    close(master);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zkprint: " + c.message + ", which is a terminal: send it to a file or a pipe\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("-")));
  }
}

// What cannot name a file, a printer or a store of the user's own is
// refused before any job starts: no file, no job row.
TEST_F(Zkprint, UnusableNamesAndStoresAreRefusedBeforeTheJob) {
  const std::string file = dir_.File("page.prn");
  const std::string standIn = "ZKPRINT_DRIVER=" + dir_.File("stand-in.so");
  const std::string open = dir_.File("open-store");
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;
    int status;
    std::string store;  // the store folder named, when one is
    std::function<void()> inChild = {};
  } cases[] = {
      {"path not UTF-8", {"--test-page", "-o", dir_.File("\xFF\xFE.prn"), "--store", Store()},
       "the path given to -o is not valid UTF-8", 2, Store()},
      {"printer not UTF-8", {"--test-page", "-o", file, "--store", Store(), "--printer", "Ref\xC3"},
       "the name given to --printer is not valid UTF-8", 2, Store()},
      {"store others may write", {"--test-page", "-o", file, "--store", open},
       "the printer store folder " + open + " belongs to another user or others may write to it", 1, open},
      {"store on a full disk", {"--test-page", "-o", file, "--store", Store()},
       "cannot open the printer store in " + Store() + ": File too large; make room", 1, Store(),
       [] {
         const rlimit limit{2048, 2048};
         setrlimit(RLIMIT_FSIZE, &limit);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = RunZkprint(c.args, dir_.Path(), {standIn}, false, c.inChild);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind("zkprint: " + c.message, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("\xFF\xFE.prn")));
    // A store that could not be made holds no job.
    EXPECT_EQ(LastJob(c.store).rows, 0);
  }
}

// A file of the open store, by any name, is never an output: the job
// is refused naming the store, and the store keeps its printers.
TEST_F(Zkprint, AFileOfTheStoreIsNeverAnOutput) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string db = Store() + "/store.db";
  const std::string hard = dir_.File("hard.db"), soft = dir_.File("soft.db");
  ASSERT_EQ(link(db.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(db.c_str(), soft.c_str()), 0);
  const std::string model = Store() + "/drivers/reference.zkd";
  const std::string modelBytes = ReadAll(model);
  const std::string text = dir_.File("a.txt");
  zktest::WriteFile(text, "A line.\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {"the database", {"--test-page", "-o", db}, "cannot write the job to " + db},
      {"a second name of it", {"--test-page", "-o", hard}, "cannot write the job to " + hard},
      {"a link to it", {"--test-page", "--pages", "2", "--reverse", "-o", soft}, "cannot write the job to " + soft},
      {"the driver data file", {"--test-page", "-o", model}, "cannot write the job to " + model},
      {"a text job", {"--text", text, "-o", db}, "cannot write the job to " + db},
      {"PostScript", {"--test-page", "--postscript", "-o", db}, "cannot write " + db},
      {"a saved device mode", {"--save-devmode", hard}, "cannot write the device mode to " + hard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--store", Store()});
    const Outcome run = RunZkprint(args, dir_.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zkprint: " + c.shown + ": it is a file of the printer store " + Store() +
                           "; name another file\n");
    EXPECT_EQ(ReadAll(model), modelBytes);
    // The store is whole: its printer prints.
    const Outcome next = RunZkprint({"--test-page", "-o", dir_.File("next.prn"), "--store", Store()}, dir_.Path());
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(LastJob(Store()).state, 2);
  }
}

// A store that cannot record a job's end (here a rule of its own refuses
// the row's "done"): the job fails in one line naming the store and the
// reason, the old output keeps its bytes and the row says failed.
TEST_F(Zkprint, AStoreThatCannotRecordTheJobLeavesTheOutputAsItWas) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  ASSERT_EQ(RunZkprint({"--test-page", "-o", dir_.File("first.prn"), "--store", Store()}, dir_.Path()).status, 0);
  zkspool::SetStoreDirectory(Store());
  ASSERT_TRUE(zkspool::Statement("CREATE TRIGGER refuse BEFORE UPDATE ON jobs WHEN NEW.state = 2 "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .Run());
  zkspool::SetStoreDirectory("");
  const std::string out = dir_.File("out.prn");
  zktest::WriteFile(out, "keep");
  const Outcome run = RunZkprint({"--test-page", "--pages", "2", "--reverse", "-o", out, "--store", Store()}, dir_.Path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zkprint: the printer store " + Store() + " could not record the job: refused\n");
  EXPECT_EQ(ReadAll(out), "keep");
  EXPECT_EQ(LastJob(Store()).state, 3);
}

// Three programs started together on a store that does not exist yet:
// making the store, switching its journal and installing the printer each
// happen once, the others wait and use what was made, and all print.
TEST_F(Zkprint, ThreeProgramsOnAFreshStoreAllPrint) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  constexpr int kPrograms = 3;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string store = dir_.File("fresh-" + std::to_string(round));
    std::string script;
    for (int i = 0; i < kPrograms; ++i) {
      const std::string job = store + "-" + std::to_string(i);
      script += "(" + Program() + " --test-page -o " + job + ".prn --store " + store + " 2>" + job +
                ".err; echo $? >" + job + ".status) & ";
    }
    script += "wait";
    const std::vector<std::string> shell{"/bin/sh", "-c", script};
    pid_t child = fork();
    if (child == 0) {
      std::vector<char*> argv;
      for (const std::string& a : shell) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int i = 0; i < kPrograms; ++i) {
      const std::string job = store + "-" + std::to_string(i);
      EXPECT_EQ(ReadAll(job + ".status"), "0\n") << ReadAll(job + ".err");
      const zktest::PclReading reading = zktest::ReadPcl(ReadAll(job + ".prn"));
      EXPECT_TRUE(reading.Ok()) << reading.error;
      EXPECT_EQ(reading.pages.size(), 1u);
    }
    zkspool::SetStoreDirectory(store);
    {
      zkspool::Statement jobs("SELECT COUNT(*) FROM jobs WHERE state = 2");
      ASSERT_TRUE(jobs.Step());
      EXPECT_EQ(jobs.Int(0), kPrograms);
      zkspool::Statement printers("SELECT COUNT(*) FROM printers");
      ASSERT_TRUE(printers.Step());
      EXPECT_EQ(printers.Int(0), 1);
    }
    zkspool::SetStoreDirectory("");
  }
}

// The PostScript reference printer: installed beside the PCL 5 one on first
// use, its job a PJL job around PostScript that Ghostscript renders whole,
// with the options in its page-device settings.
TEST_F(Zkprint, PostScriptBackEndPrintsOnItsOwnReferencePrinter) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const struct {
    std::vector<std::string> options;
    size_t pages;  // as Ghostscript renders them
    std::vector<std::string> lines;
  } cases[] = {
      {{"--pages", "2"}, 2, {"/PageSize [612 792] /ImagingBBox null", "/Duplex false", "%%Pages: 2"}},
      {{"--orientation", "landscape"}, 1, {"/PageSize [792 612] /ImagingBBox null"}},
      {{"--paper", "a4", "--copies", "2"}, 2, {"/PageSize [595 842] /ImagingBBox null", "/NumCopies 2"}},
      // 257 mm is 728.5 points: at draft, half a dot short at 300 dpi, the
      // paper must still be the one asked at normal quality.
      {{"--paper", "b5jis"}, 1, {"/PageSize [516 729] /ImagingBBox null"}},
      {{"--paper", "b5jis", "--quality", "draft"}, 1, {"/PageSize [516 729] /ImagingBBox null"}},
      {{"--duplex", "long"}, 1, {"/Duplex true /Tumble false"}},
      {{"--mono"}, 1, {"<</ProcessColorModel /DeviceGray>> setpagedevice"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.options) line += a + " ";
    SCOPED_TRACE(line);
    const std::string job = dir_.File("page.prn");
    std::vector<std::string> args{"--backend", "ps", "--test-page", "-o", job, "--store", Store()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = RunZkprint(args, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(Store() + "/drivers/reference-ps.zkd"));
    const std::string bytes = ReadAll(job);
    EXPECT_NE(bytes.find("@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS-Adobe-3.0\r\n"), std::string::npos);
    for (const std::string& expected : c.lines) {
      EXPECT_NE(bytes.find(expected + "\r\n"), std::string::npos) << expected;
    }
    const zktest::GsResult gs = zktest::RunGhostscript(bytes, 10);
    EXPECT_EQ(gs.exitCode, 0) << gs.messages;
    EXPECT_EQ(gs.pages.size(), c.pages) << gs.messages;
    std::filesystem::remove(job);
  }
  // The PCL 5 reference printer is still the default, in the same store.
  const Outcome pcl = RunZkprint({"--test-page", "-o", dir_.File("pcl.prn"), "--store", Store()},
                                 dir_.Path());
  ASSERT_EQ(pcl.status, 0) << pcl.err;
  EXPECT_NE(ReadAll(dir_.File("pcl.prn")).find("@PJL ENTER LANGUAGE=PCL"), std::string::npos);
}

// The ink box of a picture: the smallest rectangle holding every pixel
// that is not near white.
struct InkBox {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
};

// The pictures of a page are held as rows of 0xRRGGBB pixels and gone over
// with plain pointers and arithmetic: this file is built without
// optimisation, where a call a pixel took most of the test's time.
InkBox FindInk(int32_t width, int32_t height, const uint32_t* pixels) {
  InkBox box;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* row = pixels + size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      if ((p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) > 200 && (p & 0xFF) > 200) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  }
  return box;
}

// Writes a picture as a PNG (to look at a failure: ZK_DUMP_PNG=prefix).
void DumpPicture(const std::string& path, int32_t width, int32_t height,
                 const std::function<uint32_t(int32_t, int32_t)>& pixel) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = pixel(x, y);
      std::memcpy(data + y * stride + 4 * x, &p, 4);
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
}

// The test page through the PostScript printer, rendered by Ghostscript,
// against the same page through the PCL 5 printer as the engine rasterised
// it (the raster mode's bands put back together, its text drawn into them):
// the whole drawing and its text, at the same place on the paper, within a
// small tolerance; the PostScript page's text comes from the fonts it
// downloads or the printer's own. The page is compared in
// blocks of 16 x 16 pixels (about a twentieth of an inch): the printer
// draws hatches at its own scale and edges may fall a pixel or two apart,
// but a missing, misplaced or miscoloured part changes a block's mean
// colour by more than a quarter of the scale.
TEST_F(Zkprint, PostScriptTestPageMatchesThePcl5PageInGhostscript) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  constexpr int32_t kDpi = 300;  // the draft quality of both printers
  const std::string pclJob = dir_.File("pcl.prn"), psJob = dir_.File("ps.prn");
  ASSERT_EQ(RunZkprint({"--test-page", "--graphics", "raster-text", "--quality", "draft", "-o", pclJob, "--store", Store()},
                       dir_.Path())
                .status,
            0);
  const zktest::PclReading pcl = zktest::ReadPcl(ReadAll(pclJob));
  ASSERT_TRUE(pcl.Ok()) << pcl.error;
  ASSERT_EQ(pcl.rasterResolution, kDpi);
  const zktest::PclRaster raster = zktest::DecodeRaster(pcl);
  ASSERT_TRUE(raster.error.empty()) << raster.error;
  ASSERT_FALSE(raster.images.empty());
  // The bands cover the printable area from its top left corner.
  const zktest::PclRasterImage& first = raster.images.front();
  const zktest::PclRasterImage& last = raster.images.back();
  zktest::PclCanvas canvas(first.width, last.y + int32_t(last.rows.size()) - first.y);
  ASSERT_EQ(zktest::LayImages(raster, pcl.rasterResolution, first.x, first.y, canvas), "");

  // Vector graphics with the text in fonts; the raster of the page with
  // its text in it.
  for (const char* graphics : {"vector", "raster-text"}) {
    SCOPED_TRACE(graphics);
    ASSERT_EQ(RunZkprint({"--backend", "ps", "--test-page", "--graphics", graphics, "--quality", "draft", "-o",
                          psJob, "--store", Store()},
                         dir_.Path())
                  .status,
              0);
    const zktest::GsResult gs = zktest::RunGhostscript(ReadAll(psJob), kDpi);
    ASSERT_EQ(gs.exitCode, 0) << gs.messages;
    ASSERT_EQ(gs.pages.size(), 1u) << gs.messages;
    const zktest::GsPage& page = gs.pages[0];
    // The PCL 5 page's printable area begins at the cursor's origin, a
    // quarter inch in from the paper's left edge (the logical page), and
    // at the band's first row from the top.
    const int32_t ox = kDpi / 4, oy = first.y;
    // The PostScript page cut to the PCL 5 page's printable area, white
    // where the paper ends.
    zktest::PclCanvas ps(canvas.width, canvas.height);
    for (int32_t y = 0; y < canvas.height; ++y) {
      const int32_t py = y + oy;
      const int32_t from = std::max(0, -ox), to = std::min(canvas.width, page.width - ox);
      if (py < 0 || py >= page.height || from >= to) continue;
      std::memcpy(ps.rgb.data() + size_t(y) * size_t(canvas.width) + size_t(from),
                  page.pixels.data() + size_t(py) * size_t(page.width) + size_t(from + ox),
                  size_t(to - from) * sizeof(uint32_t));
    }
    const uint32_t* const psPixels = ps.rgb.data();
    const uint32_t* const pclPixels = canvas.rgb.data();
    const size_t stride = size_t(canvas.width);
    const auto psPixel = [&](int32_t x, int32_t y) { return ps.At(x, y); };
    const auto pclPixel = [&](int32_t x, int32_t y) { return canvas.At(x, y); };
    if (const char* dump = std::getenv("ZK_DUMP_PNG")) {
      DumpPicture(std::string(dump) + "." + graphics + ".ps.png", canvas.width, canvas.height, psPixel);
      DumpPicture(std::string(dump) + ".pcl.png", canvas.width, canvas.height, pclPixel);
    }
    // The frame round the printable area is at the same place in both.
    const InkBox want = FindInk(canvas.width, canvas.height, pclPixels);
    const InkBox got = FindInk(canvas.width, canvas.height, psPixels);
    ASSERT_GT(want.right - want.left, canvas.width / 2);
    EXPECT_NEAR(got.left, want.left, 2);
    EXPECT_NEAR(got.top, want.top, 2);
    EXPECT_NEAR(got.right, want.right, 2);
    EXPECT_NEAR(got.bottom, want.bottom, 2);

    constexpr int32_t kBlock = 16;
    int32_t blocks = 0, inked = 0, off = 0;
    std::string where;
    std::vector<bool> marked(size_t(canvas.height / kBlock + 1) * size_t(canvas.width / kBlock + 1));
    for (int32_t by = 0; by + kBlock <= canvas.height; by += kBlock) {
      for (int32_t bx = 0; bx + kBlock <= canvas.width; bx += kBlock) {
        int32_t a[3] = {}, b[3] = {};
        for (int32_t y = by; y < by + kBlock; ++y) {
          const uint32_t* p = psPixels + size_t(y) * stride + size_t(bx);
          const uint32_t* q = pclPixels + size_t(y) * stride + size_t(bx);
          for (const uint32_t* end = p + kBlock; p != end; ++p, ++q) {
            a[0] += int32_t(*p >> 16 & 0xFF), a[1] += int32_t(*p >> 8 & 0xFF), a[2] += int32_t(*p & 0xFF);
            b[0] += int32_t(*q >> 16 & 0xFF), b[1] += int32_t(*q >> 8 & 0xFF), b[2] += int32_t(*q & 0xFF);
          }
        }
        ++blocks;
        bool differs = false;
        for (int c = 0; c < 3; ++c) differs = differs || std::abs(a[c] - b[c]) > 64 * kBlock * kBlock;
        inked += b[0] + b[1] + b[2] < 3 * 250 * kBlock * kBlock;
        if (differs) marked[size_t(by / kBlock) * size_t(canvas.width / kBlock + 1) + size_t(bx / kBlock)] = true;
        if (differs && ++off <= 10) where += " (" + std::to_string(bx) + "," + std::to_string(by) + ")";
      }
    }
    if (const char* dump = std::getenv("ZK_DUMP_PNG")) {
      // The blocks that differ, red over the PCL 5 page.
      DumpPicture(std::string(dump) + "." + graphics + ".diff.png", canvas.width, canvas.height,
                  [&](int32_t x, int32_t y) { return marked[size_t(y / kBlock) * size_t(canvas.width / kBlock + 1) + size_t(x / kBlock)] ? 0xFF0000u : pclPixel(x, y); });
    }
    EXPECT_GT(inked, blocks / 5) << "the PCL 5 page shows the drawing";
    EXPECT_LE(off, blocks / 250) << off << " of " << blocks << " blocks differ, first at" << where;
  }
}

// The test page's text reaches the PostScript job in the fonts it downloads
// and the printer's own: Ghostscript's text extraction gives it back,
// turned text and the printer's Courier among it.
TEST_F(Zkprint, PostScriptTestPageTextComesBackFromGhostscript) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string job = dir_.File("text.prn");
  ASSERT_EQ(RunZkprint({"--backend", "ps", "--test-page", "-o", job, "--store", Store()}, dir_.Path()).status, 0);
  const std::string bytes = ReadAll(job);
  const zktest::GsResult gs = zktest::RunGhostscript(bytes, 72, true);
  ASSERT_EQ(gs.exitCode, 0) << gs.messages;
  for (const char* shown : {"Aa12", "36 pt", "DejaVu Sans", "Serif", "Oblique", "Bold Italic", "90 degrees",
                            "180 degrees", "270 degrees", "30 degrees", "underlined, struck out", "on yellow",
                            "Courier 12"}) {
    EXPECT_NE(gs.text.find(shown), std::string::npos) << shown << " in\n" << gs.text;
  }
  // Each kind of font on the page: TrueType faces as Type 42, the small
  // sizes the engine renders as Type 3 glyph images, Courier the printer's.
  EXPECT_NE(bytes.find("Type42DictBegin fontstring"), std::string::npos);
  EXPECT_NE(bytes.find("DefineNewFont /F"), std::string::npos);
  EXPECT_NE(bytes.find("(Courier000) DF"), std::string::npos);
}

// The document's start hands the user, computer and application names to
// the rendering library, which puts them in the PJL header. Names (UTF-8)
// the code page cannot hold go escaped, never dropped; a computer name is
// cut after 15 characters, never inside one.
TEST_F(Zkprint, JobInformationReachesThePjlHeader) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string job = dir_.File("page.prn");
  const passwd* entry = getpwuid(getuid());
  ASSERT_TRUE(entry);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  host[15] = 0;  // a computer name has at most 15 characters
  struct Case {
    std::vector<std::string> env;
    std::string user, host;
  } cases[] = {
      {{}, entry->pw_name, host},
      {{"ZKPRINT_USER=\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6", "ZKPRINT_HOST=h\xC3\xB4st\xF0\x9F\x98\x80" "abcdefghijk"},
       "\\u30E6\\u30FC\\u30B6",
       "h\xF4st\\U0001F600abcdefghi"},
      {{"ZKPRINT_USER=ann", "ZKPRINT_HOST=abcdefghijklmn\xF0\x9F\x98\x80"}, "ann", "abcdefghijklmn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const Outcome run = RunZkprint({"--test-page", "-o", job, "--store", Store()}, dir_.Path(), c.env);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadAll(job);
    const size_t language = bytes.find("@PJL ENTER LANGUAGE");
    ASSERT_NE(language, std::string::npos);
    for (const std::string& line : {"@PJL COMMENT \"Username: " + c.user + "\"\r\n",
                                    "@PJL SET JOBATTR=\"JobAcct1=" + c.user + "\"\r\n",
                                    "@PJL SET JOBATTR=\"JobAcct2=" + c.host + "\"\r\n",
                                    std::string("@PJL COMMENT \"OS Info: 5.0;2195;\"\r\n"),
                                    std::string("@PJL COMMENT \"Application Info: zkprint;zkprint;1.0;\"\r\n")}) {
      SCOPED_TRACE(line);
      const size_t at = bytes.find(line);
      EXPECT_NE(at, std::string::npos);
      EXPECT_LT(at, language);
    }
  }
}

// In every graphics mode the watermark reaches the printer as text: on
// every page its letters as labels along the diagonal, filled with the
// pattern of the mark's colour, transparent around its dots, even where
// raster-text mode draws the page's own text into the band; what the page
// drew is the same as without the mark.
TEST_F(Zkprint, WatermarkPrintsAsTextInItsColourInVectorAndRasterModes) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  for (const char* mode : {"vector", "raster", "raster-text"}) {
    SCOPED_TRACE(mode);
    auto print = [&](const std::vector<std::string>& more, const std::string& name) {
      std::vector<std::string> args{"--test-page", "-o", dir_.File(name), "--store", Store(), "--graphics", mode,
                                    "--quality", "draft", "--pages", "2"};
      args.insert(args.end(), more.begin(), more.end());
      const Outcome run = RunZkprint(args, dir_.Path());
      EXPECT_EQ(run.status, 0) << run.err;
      return ReadAll(dir_.File(name));
    };
    const std::string plainBytes = print({}, "plain.prn");
    const std::string markedBytes = print({"--watermark", "PROOF"}, "marked.prn");
    const zktest::PclReading plain = zktest::ReadPcl(plainBytes);
    const zktest::PclReading marked = zktest::ReadPcl(markedBytes);
    ASSERT_TRUE(plain.Ok()) << plain.error;
    ASSERT_TRUE(marked.Ok()) << marked.error;
    ASSERT_EQ(marked.pages.size(), 2u);
    ASSERT_EQ(plain.pages.size(), 2u);

    // The letters, once a page, at one angle along the diagonal; the
    // page's own text keeps its angles (the second page's upright title
    // stays upright after the first page's mark).
    const zktest::TextReading before = zktest::ReadText(plainBytes);
    const zktest::TextReading after = zktest::ReadText(markedBytes);
    ASSERT_TRUE(after.Ok()) << after.error;
    // In the raster mode a glyph over a band's ink goes twice, and the
    // mark adds such ink.
    if (std::string(mode) == "vector") {
      ASSERT_EQ(after.glyphs.size(), before.glyphs.size() + 10);
    } else {
      ASSERT_GE(after.glyphs.size(), before.glyphs.size() + 10);
    }
    std::string letters;
    for (const zktest::PlacedGlyph& g : after.glyphs) {
      if (g.angle < 45 || g.angle > 60) continue;
      EXPECT_TRUE(g.label);
      letters += static_cast<char>(g.code);
    }
    // The raster mode's mark over a band's ink goes once more after it.
    if (std::string(mode) == "vector" || letters != "PROOFPROOFPROOFPROOF") {
      EXPECT_EQ(letters, "PROOFPROOF");
    }

    for (const zktest::PclPage& page : marked.pages) {
      std::vector<const zktest::GL2Instruction*> labels;
      for (const zktest::GL2Instruction& in : page.gl2) {
        if (in.mnemonic == "LB") labels.push_back(&in);
      }
      size_t first = 0;
      while (first + 5 <= labels.size()) {
        std::string word;
        for (size_t k = first; k < first + 5; ++k) word += labels[k]->text;
        if (word == "PROOF") break;
        ++first;
      }
      ASSERT_LE(first + 5, labels.size()) << "the mark's five labels in a row";
      // What the printer holds as the first letter is drawn.
      const zktest::PclPaletteTracker t =
          zktest::TrackPalettes(zktest::ReadPcl(markedBytes.substr(0, labels[first]->offset)));
      EXPECT_TRUE(t.problems.empty());
      ASSERT_FALSE(t.fillType.empty());
      double r = 0, g = 0, b = 0;
      // In every mode the letters are dots of the pure colour through
      // which the page shows.
      ASSERT_EQ(t.fillType.size(), 2u);
      EXPECT_EQ(t.fillType[0], 22) << "a user pattern fills the letters";
      EXPECT_EQ(t.characterFill, 2);
      EXPECT_EQ(t.transparency, 1) << "the pattern's white lets the page show";
      const auto pattern = t.patterns.find(static_cast<int32_t>(t.fillType[1]));
      ASSERT_NE(pattern, t.patterns.end());
      // The pattern's mean colour.
      const int32_t cells = pattern->second.width * pattern->second.height;
      ASSERT_GT(cells, 0);
      for (int32_t y = 0; y < pattern->second.height; ++y) {
        for (int32_t x = 0; x < pattern->second.width; ++x) {
          const zktest::PclRgb c = t.Color(pattern->second.Bit(x, y) ? 1 : 0);
          r += c.red / double(cells);
          g += c.green / double(cells);
          b += c.blue / double(cells);
        }
      }
      // The mark's colour, 0xFF8080.
      EXPECT_NEAR(r, 255, 1);
      EXPECT_NEAR(g, 128, 16);
      EXPECT_NEAR(b, 128, 16);
    }

    // Beneath the mark the drawing is as it was.
    const zktest::PclRaster a = zktest::DecodeRaster(plain);
    const zktest::PclRaster b = zktest::DecodeRaster(marked);
    ASSERT_TRUE(a.error.empty() && b.error.empty()) << a.error << b.error;
    ASSERT_EQ(a.images.size(), b.images.size());
    for (size_t i = 0; i < a.images.size(); ++i) EXPECT_EQ(a.images[i].rows, b.images[i].rows) << i;
    for (size_t p = 0; p < 2; ++p) {
      const zktest::Gl2Drawing da = zktest::InterpretGl2(plain.pages[p].gl2);
      const zktest::Gl2Drawing db = zktest::InterpretGl2(marked.pages[p].gl2);
      ASSERT_EQ(da.marks.size(), db.marks.size()) << p;
      for (size_t i = 0; i < da.marks.size(); ++i) {
        ASSERT_EQ(da.marks[i].outlines.size(), db.marks[i].outlines.size()) << p << " " << i;
        for (size_t k = 0; k < da.marks[i].outlines.size(); ++k) {
          EXPECT_EQ(da.marks[i].outlines[k].Vertices(), db.marks[i].outlines[k].Vertices()) << p << " " << i;
        }
      }
    }
  }
}

// The device mode comes from the user-interface library as an application
// gets it; alone, --save-devmode writes it and prints nothing.
TEST_F(Zkprint, SavedDeviceModeComesFromTheUserInterfaceLibrary) {
  if (!std::filesystem::exists(BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  const std::string file = dir_.File("dm.bin");
  const Outcome result = RunZkprint(
      {"--save-devmode", file, "--store", Store(), "--copies", "3", "--orientation", "landscape"}, dir_.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string bytes = ReadAll(file);
  ASSERT_EQ(bytes.size(), 1172u);
  std::ostringstream dump;
  EXPECT_TRUE(zkmodel::DumpDevMode(bytes.data(), bytes.size(), dump).ok) << dump.str();
  EXPECT_NE(dump.str().find("dmCopies 3"), std::string::npos) << dump.str();
  EXPECT_NE(dump.str().find("dmOrientation 2"), std::string::npos) << dump.str();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("page.prn")));
  // A missing user-interface library is named.
  const Outcome missing = RunZkprint({"--save-devmode", file, "--store", Store()}, dir_.Path(),
                                     {"ZKPRINT_UI=" + dir_.File("none.so")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("user-interface library"), std::string::npos) << missing.err;
}

// The printer's sheets from the command line: what each command line
// prints, says and answers.
TEST_F(Zkprint, PropertySheetsAreDrivenFromTheCommandLine) {
  if (!std::filesystem::exists(BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a line the output holds ("" for no output)
    std::string err;  // what standard error holds ("" for nothing)
  } cases[] = {
      // "out": a whole line of the output.
      {{"--properties", "--page", "Paper", "--list-controls"}, 0,
       "2015 ComboBox \"Letter\" enabled visible selection=\"Letter\"", ""},
      {{"--properties", "--list-controls"}, 0, "2016 Button \"Custom...\" enabled visible", ""},
      {{"--properties", "--page", "Effects", "--list-controls"}, 0, "6012 Button \"First Page Only\" disabled visible", ""},
      {{"--device-properties", "--page", "NT Forms", "--list-controls"}, 0, "12003 ComboBox \"Tray 1\" enabled visible selection=\"Tray 1\"", ""},
      {{"--device-properties", "--page", "Configure", "--list-controls"}, 0,
       "14008 ComboBox \"(base)\" enabled visible selection=\"(base)\"", ""},
      {{"--device-properties", "--set", "Configure/14008=160 MB", "--page", "Configure", "--list-controls"}, 0,
       "14008 ComboBox \"160 MB\" enabled visible selection=\"160 MB\"", ""},
      {{"--properties", "--set", "Paper/2022=on", "--page", "Paper", "--list-controls"}, 0,
       "2022 Button \"Use &Different Paper for First Page\" enabled visible checked", ""},
      {{"--properties", "--set", "Paper/Use Different Paper for First Page=on", "--list-controls"}, 0,
       "2022 Button \"Use &Different Paper for First Page\" enabled visible checked", ""},
      {{"--properties", "--set", "Paper/2022=on", "--set", "Paper/2022=off", "--list-controls"}, 0,
       "2022 Button \"Use &Different Paper for First Page\" enabled visible", ""},
      // Pages per sheet normalised, the rules and the Quick Sets following.
      // A value the control would change is refused, as the command line
      // refuses it, with what the control made of it.
      {{"--properties", "--set", "Finishing/3015=3", "--page", "Finishing", "--list-controls"}, 2, "",
       "zkprint: bad value '3' for Finishing/3015: the control takes it as '4'; give a value it takes (from 1 to 16)\n"},
      {{"--properties", "--set", "Finishing/3015=abc"}, 2, "", "bad value 'abc' for Finishing/3015"},
      {{"--properties", "--set", "Effects/6021=50%"}, 2, "", "bad value '50%' for Effects/6021: the control takes it as '100'"},
      {{"--properties", "--set", "Color/Print In Grayscale=ON", "--page", "Color", "--list-controls"}, 0,
       "13116 Button \"Print In Grayscale\" enabled visible checked", ""},
      {{"--properties", "--set", "Finishing/3015=2", "--page", "Effects", "--list-controls"}, 0,
       "6021 Edit \"100\" disabled visible", ""},
      {{"--properties", "--set", "Finishing/3015=2", "--page", "Effects", "--list-controls"}, 0,
       "1011 ComboBox \"Untitled\" enabled visible", ""},
      {{"--properties", "--set", "Basics/1021=0", "--page", "Basics", "--list-controls"}, 2, "",
       "bad value '0' for Basics/1021: the control takes it as '1'"},
      {{"--properties", "--set", "Effects/6021=1000", "--page", "Effects", "--list-controls"}, 2, "",
       "bad value '1000' for Effects/6021: the control takes it as '400'"},
      // Labels, pages and items as a person names them: in any case,
      // without the colon, the spaces round them ignored.
      {{"--properties", "--set", "finishing/ pages per sheet: =2", "--page", "Finishing", "--list-controls"}, 0,
       "3015 Edit \"2\" enabled visible", ""},
      {{"--properties", "--set", "Basics/1011=factory defaults", "--page", "Basics", "--list-controls"}, 0,
       "1011 ComboBox \" Factory Defaults\" enabled visible selection=\" Factory Defaults\"", ""},
      {{"--properties", "--page", "Color", "--list-controls"}, 0, "13116 Button \"Print In Grayscale\" enabled visible",
       ""},
      {{"--properties", "--page", "Nope", "--list-controls"}, 2, "",
       "zkprint: unknown page 'Nope': the sheet shows Reference Printer Properties - v1.0, which has the pages Paper, "
       "Finishing, Effects, Color, Basics"},
      // A label names the control after it; the device sheet names its
      // printer and lists the installed trays.
      {{"--properties", "--set", "Finishing/Pages per Sheet=2", "--page", "Finishing", "--list-controls"}, 0,
       "3015 Edit \"2\" enabled visible", ""},
      {{"--device-properties", "--set", "NT Forms/12003=Tray 1", "--page", "NT Forms", "--list-controls"}, 0,
       "12003 ComboBox \"Tray 1\" enabled visible selection=\"Tray 1\"", ""},
      {{"--device-properties", "--page", "Paper"}, 2, "", "Reference Printer Properties - v1.0, which has the pages NT Forms, Configure"},
      // A new scale parts the settings from the Quick Set shown.
      {{"--properties", "--set", "Effects/6021=50", "--page", "Effects", "--list-controls"}, 0,
       "1011 ComboBox \"Untitled\" enabled visible", ""},
      {{"--properties", "--page", "Effects", "--list-controls"}, 0, "6021 Edit \"100\" enabled visible", ""},
      // A label after its field names the field.
      {{"--properties", "--set", "Effects/% of Normal Size=50", "--page", "Effects", "--list-controls"}, 0,
       "6021 Edit \"50\" enabled visible", ""},
      // Best on plain paper by default, the 600 dpi a job prints at;
      // Fast is offered, and Speed Optimized with Normal.
      {{"--properties", "--page", "Paper", "--list-controls"}, 0, "3031 Button \"Best\" enabled visible checked", ""},
      {{"--properties", "--page", "Paper", "--list-controls"}, 0, "3037 Button \"Speed Optimized\" disabled visible", ""},
      {{"--properties", "--click", "Paper/Normal", "--page", "Paper", "--list-controls"}, 0,
       "3037 Button \"Speed Optimized\" enabled visible", ""},
      {{"--properties", "--page", "Paper", "--list-controls"}, 0, "3032 Button \"Fast\" enabled visible", ""},
      // A fresh printer's settings are its factory Quick Set.
      {{"--properties", "--page", "Basics", "--list-controls"}, 0, "1011 ComboBox \" Factory Defaults\" enabled visible selection=\" Factory Defaults\"", ""},
      // Plain paper chosen again after another media comes with Normal.
      {{"--properties", "--set", "Paper/2018=Quorel Bright White", "--set", "Paper/2018=Plain Paper", "--page",
        "Paper", "--list-controls"},
       0,
       "3037 Button \"Speed Optimized\" enabled visible", ""},
      // The forms page assigns paper to real trays only.
      {{"--device-properties", "--set", "NT Forms/12003=Auto Select"}, 2, "", "has no item \"Auto Select\""},
      {{"--device-properties", "--set", "NT Forms/12003=Manual Feed"}, 2, "", "has no item \"Manual Feed\""},
      // Manual feed brings its tip, and stays chosen once it is read; a
      // tip nobody closes closes with its default and is named.
      {{"--properties", "--set", "Paper/2020=Manual Feed", "--list-controls"}, 0,
       "11530 Button \"Don't show this message again.\" enabled visible",
       "zkprint: nobody answered \"Printing Tips\": it closed with its default"},
      {{"--properties", "--set", "Paper/2020=Manual Feed", "--click", "Printing Tips/OK", "--page", "Paper",
        "--list-controls"},
       0, "2020 ComboBox \"Manual Feed\" enabled visible selection=\"Manual Feed\"", ""},
      {{"--device-properties", "--page", "Paper"}, 2, "", "unknown page 'Paper'"},
      // The About box of the library's own resources, from the Basics
      // page's button and from the owner-drawn button of every page.
      {{"--properties", "--click", "Basics/About...", "--list-controls"}, 0,
       "11521 Static \"Version 4.14.6190.12 \" enabled visible", "nobody answered \"About This Driver\""},
      {{"--device-properties", "--click", "NT Forms/11525", "--list-controls", "--cancel"}, 0,
       "11521 Static \"Version 4.14.6190.12 \" enabled visible", "nobody answered \"About This Driver\""},
      // A person sees the page before the first click: Manual stays chosen
      // and opens its options.
      {{"--properties", "--click", "Color/Manual", "--page", "Color", "--list-controls"}, 0,
       "13004 Button \"&Options...\" enabled visible", ""},
      {{"--properties", "--click", "Paper/9999"}, 2, "", "zkprint: page 'Paper' has no control '9999'"},
      {{"--properties", "--click", "Basics/Nothing Here"}, 2, "", "page 'Basics' has no control 'Nothing Here'"},
      {{"--properties", "--set", "Paper/2015=No Such Paper"}, 2, "",
       "has no item \"No Such Paper\" (its items: \"Letter\", \"Legal\""},
      {{"--properties", "--set", "Paper/2015=No\nSuch"}, 2, "",
       "bad value 'Paper/2015=No\\x0aSuch' for --set: give a value without control characters"},
      {{"--properties", "--set", "Paper/2022=maybe"}, 2, "", "takes no value 'maybe'"},
      {{"--properties", "--click", "Paper/2015"}, 2, "",
       "control '2015' on page 'Paper' is set, not pressed: give --set Paper/2015=VALUE"},
      {{"--properties", "--set", "Paper/2022"}, 2, "", "bad value 'Paper/2022' for --set: give PAGE/CONTROL=VALUE"},
      {{"--properties", "--click", "Paper"}, 2, "", "bad value 'Paper' for --click: give PAGE/CONTROL"},
      {{"--properties", "--answer", "maybe"}, 2, "", "bad value 'maybe' for --answer: give ok, cancel, yes or no"},
      {{"--list-controls"}, 2, "", "go with --properties or --device-properties"},
      {{"--properties", "--device-properties"}, 2, "", "give --properties or --device-properties, not both"},
      {{"--properties", "--cancel=1"}, 2, "", "--cancel takes no value"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--store", Store()});
    const Outcome run = RunZkprint(args, dir_.Path());
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(("\n" + run.out).find("\n" + c.out + "\n"), std::string::npos) << run.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }
}

// The form-to-tray assignments of the printer sheet, step by step on one
// printer: what each tray offers, the size and type that follow each
// other, the document sheet kept to the table, and Clear All.
TEST_F(Zkprint, FormToTrayAssignmentsBindTheDocumentSheet) {
  if (!std::filesystem::exists(BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  const std::string forms = "NT Forms/";
  struct Step {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // whole lines of the output
    std::string err;
  } steps[] = {
      // Tray 2 takes plain paper and the common sizes only.
      {{"--device-properties", "--set", forms + "12003=Tray 2", "--set", forms + "12008=Clarent Transparency"},
       2, {}, "has no item \"Clarent Transparency\""},
      {{"--device-properties", "--set", forms + "12003=Tray 2", "--set", forms + "12006=Envelope #10"}, 2, {},
       "has no item \"Envelope #10\""},
      {{"--device-properties", "--set", forms + "12003=Tray 2", "--set", forms + "12006=Legal", "--list-controls",
        "--cancel"},
       0, {"12006 ComboBox \"Legal\" enabled visible selection=\"Legal\""}, ""},
      // A size with the type unspecified brings Plain Paper; a type with
      // the size unspecified brings the default paper.
      {{"--device-properties", "--set", forms + "12003=Tray 1", "--set", forms + "12006=A4", "--list-controls",
        "--cancel"},
       0, {"12008 ComboBox \"Plain Paper\" enabled visible selection=\"Plain Paper\""}, ""},
      {{"--device-properties", "--set", forms + "12003=Tray 1", "--set", forms + "12008=Clarent Transparency",
        "--list-controls"},
       0, {"12006 ComboBox \"Letter\" enabled visible selection=\"Letter\""}, ""},
      // Kept by the printer.
      {{"--device-properties", "--set", forms + "12003=Tray 1", "--list-controls", "--cancel"}, 0,
       {"12006 ComboBox \"Letter\" enabled visible selection=\"Letter\"",
        "12008 ComboBox \"Clarent Transparency\" enabled visible selection=\"Clarent Transparency\""},
       ""},
      // The document keeps its own paper and type, and is offered every
      // type; its source is chosen automatically.
      {{"--properties", "--page", "Paper", "--list-controls", "--cancel"}, 0,
       {"2015 ComboBox \"Letter\" enabled visible selection=\"Letter\"",
        "2018 ComboBox \"Plain Paper\" enabled visible selection=\"Plain Paper\"",
        "2020 ComboBox \"Auto Select\" disabled visible selection=\"Auto Select\""}, ""},
      {{"--properties", "--set", "Paper/2018=Quorel Bright White", "--page", "Paper", "--list-controls", "--cancel"}, 0,
       {"2018 ComboBox \"Quorel Bright White\" enabled visible selection=\"Quorel Bright White\""}, ""},
      // Clear All empties the table.
      {{"--device-properties", "--click", forms + "Clear All", "--set", forms + "12003=Tray 1", "--list-controls"},
       0, {"12006 ComboBox \"Unspecified\" enabled visible selection=\"Unspecified\""}, ""},
      {{"--properties", "--page", "Paper", "--list-controls", "--cancel"}, 0,
       {"2020 ComboBox \"Auto Select\" enabled visible selection=\"Auto Select\""}, ""},
  };
  for (const Step& step : steps) {
    std::string line;
    for (const std::string& a : step.args) line += a + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args = step.args;
    args.insert(args.end(), {"--store", Store()});
    const Outcome run = RunZkprint(args, dir_.Path());
    EXPECT_EQ(run.status, step.status) << run.err;
    for (const std::string& want : step.lines) {
      EXPECT_NE(("\n" + run.out).find("\n" + want + "\n"), std::string::npos) << run.out;
    }
    if (step.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(step.err), std::string::npos) << run.err;
    }
  }
}

// Every page and dialog in its default state against its reference
// picture, give or take the pixels a font version draws differently: a
// change that moves a control shows here. With ZK_TEST_PICTURES the
// pictures are left there to be looked at.
TEST_F(Zkprint, EveryPageAndDialogLooksAsItsReference) {
  if (!std::filesystem::exists(BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"sheet-paper", {"--properties", "--page", "Paper"}},
      {"sheet-finishing", {"--properties", "--page", "Finishing"}},
      {"sheet-effects", {"--properties", "--page", "Effects"}},
      {"sheet-color", {"--properties", "--page", "Color"}},
      {"sheet-basics", {"--properties", "--page", "Basics"}},
      {"sheet-nt-forms", {"--device-properties", "--page", "NT Forms"}},
      {"sheet-configure", {"--device-properties", "--page", "Configure"}},
      {"dialog-quality-details", {"--properties", "--click", "Paper/Details..."}},
      {"dialog-custom-size", {"--properties", "--click", "Paper/Custom..."}},
      {"dialog-watermark", {"--properties", "--click", "Effects/Edit..."}},
      {"dialog-about", {"--properties", "--click", "Basics/About..."}},
      {"dialog-quick-sets", {"--properties", "--set", "Basics/1021=2", "--click", "Basics/1012"}},
      {"dialog-manual-color-options", {"--properties", "--click", "Color/Manual", "--click", "Color/Options..."}},
      {"dialog-printing-tips",
       {"--properties", "--set", "Paper/2018=Clarent Transparency", "--click", "Paper/Best"}},
  };
  const char* keep = std::getenv("ZK_TEST_PICTURES");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = dir_.File(std::string(c.name) + ".png");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--show-properties", png, "--cancel", "--store", Store()});
    const Outcome run = RunZkprint(args, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    if (keep && *keep) std::filesystem::copy_file(png, std::string(keep) + "/" + c.name + ".png",
                                                  std::filesystem::copy_options::overwrite_existing);
    long width = 0, height = 0;
    const std::vector<uint32_t> pixels = zktest::ReadPicture(png, &width, &height);
    ASSERT_FALSE(pixels.empty());
    const long differing = zktest::PixelsDifferingFrom(zktest::ReferencePicturePath(c.name), pixels, width, height);
    EXPECT_GE(differing, 0) << "no reference of that size for " << png;
    EXPECT_LT(differing, static_cast<long>(pixels.size() / 100));
  }
}

TEST_F(Zkprint, TheDocumentSheetHandsOnItsDeviceModeAndItsPicture) {
  if (!std::filesystem::exists(BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "OK");
    const std::string dm = dir_.File(cancel ? "c.bin" : "o.bin"), png = dir_.File(cancel ? "c.png" : "o.png");
    std::vector<std::string> args{"--properties", "--copies", "3", "--page", "Finishing", "--show-properties", png,
                                  "--save-devmode", dm, "--store", Store()};
    if (cancel) args.push_back("--cancel");
    const Outcome run = RunZkprint(args, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadAll(dm);
    ASSERT_EQ(bytes.size(), 1172u);
    std::ostringstream dump;
    EXPECT_TRUE(zkmodel::DumpDevMode(bytes.data(), bytes.size(), dump).ok) << dump.str();
    EXPECT_NE(dump.str().find("dmCopies 3"), std::string::npos) << dump.str();
    // The sheet leaves the resolution the printer's defaults print at.
    EXPECT_NE(dump.str().find("dmYResolution 600"), std::string::npos) << dump.str();
    // A picture of the sheet, as wide as a sheet of pages.
    const std::string picture = ReadAll(png);
    ASSERT_GT(picture.size(), 24u);
    EXPECT_EQ(picture.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    EXPECT_GE(cairo_image_surface_get_width(image), 320);
    EXPECT_GE(cairo_image_surface_get_height(image), 200);
    cairo_surface_destroy(image);
  }
  // A picture that cannot be written is a failure, not a bad command line.
  const Outcome unwritable = RunZkprint(
      {"--device-properties", "--show-properties", dir_.File("none/x.png"), "--store", Store()}, dir_.Path());
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("cannot save the picture of the sheet"), std::string::npos) << unwritable.err;
}

// What zkprint writes whole (a picture of a sheet, a device mode, a
// PostScript page) is written as a job's output is: a pipe nobody reads
// is refused at once and named so, a disk that cannot take the new file
// leaves the old one, "-" is standard output and a non-blocking one is
// waited on.
TEST_F(Zkprint, WholeOutputsAreWrittenAsJobOutputsAre) {
  if (!std::filesystem::exists(BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  ASSERT_EQ(RunZkprint({"--save-devmode", dir_.File("dm.bin"), "--store", Store()}, dir_.Path()).status, 0);
  const std::string devmode = ReadAll(dir_.File("dm.bin"));
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A disk that holds the old picture, not the new (where one can be made).
  const SmallDisk disk(dir_.File("small"), 8192);
  const std::string old = disk.Mounted() ? dir_.File("small/old.png") : dir_.File("old.png");
  // Never waits: a run that would is ended by its alarm.
  const auto alarmed = [] { alarm(60); };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> inChild;
    std::string message;
  } cases[] = {
      {"picture into a pipe nobody reads", {"--device-properties", "--cancel", "--show-properties", fifo}, alarmed,
       "cannot save the picture of the sheet: cannot write " + fifo + ": no program reads that pipe; start its reader first"},
      {"picture on a disk without room", {"--device-properties", "--cancel", "--show-properties", old}, alarmed,
       "cannot save the picture of the sheet: cannot write " + old + ": No space left on device"},
      {"device mode into a pipe nobody reads", {"--save-devmode", fifo}, alarmed,
       "cannot write the device mode to " + fifo + ": no program reads that pipe; start its reader first"},
      {"PostScript into a pipe nobody reads", {"--test-page", "--postscript", "-o", fifo}, alarmed,
       "cannot write " + fifo + ": no program reads that pipe; start its reader first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!disk.Mounted() && c.args.back() == old) {
      std::cerr << "skipped \"" << c.what << "\": no small file system can be mounted here (needs root)\n";
      continue;
    }
    zktest::WriteFile(old, "old");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--store", Store()});
    const Outcome run = RunZkprint(args, dir_.Path(), {}, false, c.inChild);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zkprint: " + c.message + "\n");
    EXPECT_EQ(ReadAll(old), "old");
  }
  // "-" is standard output: the bytes a file gets, and no file "-".
  const Outcome out = RunZkprint({"--save-devmode", "-", "--store", Store()}, dir_.Path());
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, devmode);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("-")));
  // A non-blocking pipe as standard output, read only after a while: the
  // PostScript waits for room; as standard input, written only after a
  // while: the text waits for its lines.
  ASSERT_EQ(RunZkprint({"--test-page", "--postscript", "-o", dir_.File("page.ps"), "--store", Store()}, dir_.Path()).status, 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string read;
  std::thread reader([&] {
    usleep(300000);
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<size_t>(got));
  });
  const Outcome slow = RunZkprint({"--test-page", "--postscript", "-o", "-", "--store", Store()}, dir_.Path(), {}, false,
                                  [&] {
                                    dup2(ends[1], 1);
                                    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
                                  });
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(slow.status, 0) << slow.err;
  EXPECT_EQ(read, ReadAll(dir_.File("page.ps")));
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    usleep(300000);
    EXPECT_EQ(write(ends[1], "Late line.\n", 11), 11);
    close(ends[1]);
  });
  const Outcome late = RunZkprint({"--text", "-", "-o", dir_.File("late.prn"), "--store", Store()}, dir_.Path(), {},
                                  false, [&] {
                                    dup2(ends[0], 0);
                                    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
                                    close(ends[1]);
                                  });
  writer.join();
  close(ends[0]);
  EXPECT_EQ(late.status, 0) << late.err;
  // More than a job of no text at all.
  ASSERT_EQ(RunZkprint({"--text", "-", "-o", dir_.File("none.prn"), "--store", Store()}, dir_.Path()).status, 0);
  EXPECT_GT(ReadAll(dir_.File("late.prn")).size(), ReadAll(dir_.File("none.prn")).size());
}

// A standard input that is a socket or /dev/null is read as a stream (the
// second holds nothing); a closed one is named so, and no file the program
// opens stands in for it. A damaged store database is named, not the
// folder.
TEST_F(Zkprint, StandardInputsAndDamagedStoresAreNamedForWhatTheyAre) {
  if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  const std::string out = dir_.File("out.prn");
  struct Case {
    const char* what;
    std::function<void()> inChild;
    int status;
    std::string message;  // empty: printed
  } cases[] = {
      {"a socket",
       [] {
         int pair[2];
         if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || write(pair[1], "Socket line.\n", 13) != 13) _exit(125);
         close(pair[1]);
         dup2(pair[0], 0);
       },
       0, ""},
      {"/dev/null", [] { dup2(open("/dev/null", O_RDONLY), 0); }, 0, ""},
      {"closed", [] { close(0); }, 1, "cannot read standard input: it is closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(out);
    const Outcome run = RunZkprint({"--text", "-", "-o", out, "--store", Store()}, dir_.Path(), {}, false, c.inChild);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.message.empty()) {
      EXPECT_TRUE(std::filesystem::exists(out));
    } else {
      EXPECT_EQ(run.err, "zkprint: " + c.message + "\n");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
  const std::string damaged = dir_.File("damaged");
  std::filesystem::create_directory(damaged);
  std::filesystem::permissions(damaged, std::filesystem::perms::owner_all);
  zktest::WriteFile(damaged + "/store.db", std::string(8192, 'x'));
  const Outcome run = RunZkprint({"--test-page", "-o", out, "--store", damaged}, dir_.Path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zkprint: the printer store's database " + damaged +
                         "/store.db is damaged: move it away (its printers and settings go with it) or choose "
                         "another store with --store DIR\n");
}

// A media type chosen on the Paper page reaches the job as the printer's
// media command, plain paper as well as the others; the default source
// stays automatic selection.
TEST_F(Zkprint, TheMediaTypeOfThePaperPageReachesTheJob) {
  if (!std::filesystem::exists(BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  const struct {
    const char* choice;  // empty: the defaults
    const char* command;
  } cases[] = {{"", "\x1b&l0M"}, {"Plain Paper", "\x1b&l0M"}, {"Clarent Transparency", "\x1b&l4M"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    const std::string out = dir_.File("media.prn");
    std::vector<std::string> args{"--test-page", "-o", out, "--store", Store()};
    if (*c.choice) args.insert(args.end(), {"--properties", "--set", std::string("Paper/2018=") + c.choice});
    const Outcome run = RunZkprint(args, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadAll(out);
    EXPECT_NE(bytes.find(c.command), std::string::npos);
    EXPECT_NE(bytes.find("\x1b&l7H"), std::string::npos);
  }
}

// --capabilities asks the printer's driver as an application does, one
// line per capability, on a store where the printer is installed first;
// each reference printer answers what it is: a colour printer that
// downloads TrueType, in its own language.
TEST_F(Zkprint, CapabilitiesListWhatTheDriverAnswers) {
  if (!std::filesystem::exists(BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  const struct {
    const char* backEnd;
    const char* personality;
  } printers[] = {{"pcl5", "PCL 5c"}, {"pclxl", "PCL XL"}, {"ps", "PostScript"}};
  for (const auto& printer : printers) {
    SCOPED_TRACE(printer.backEnd);
    const Outcome run = RunZkprint({"--capabilities", "--backend", printer.backEnd, "--store", Store()}, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
      const size_t colon = line.find(": ");
      // The capability queries, and the output bins that no query answers.
      ASSERT_TRUE(line.rfind("DC_", 0) == 0 || line.rfind("OUTPUT_BINS: ", 0) == 0) << line;
      ASSERT_NE(colon, std::string::npos) << line;
      lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(lines.size(), 31u);
    const std::string papers = lines["DC_PAPERNAMES"];
    EXPECT_EQ(papers.rfind("Letter, ", 0), 0u) << papers;
    EXPECT_NE(papers.find(", A4, "), std::string::npos) << papers;
    EXPECT_NE(papers.find(", Custom Size"), std::string::npos) << papers;
    EXPECT_EQ(lines["DC_BINNAMES"], "Auto Select, Tray 1, Tray 2, Manual Feed");
    EXPECT_EQ(lines["DC_BINS"], "7, 2, 1, 4");
    // The output accessory's bins are not installed.
    EXPECT_EQ(lines["OUTPUT_BINS"], "Face Down");
    EXPECT_EQ(lines["DC_ENUMRESOLUTIONS"], "300x300, 600x600");
    EXPECT_EQ(lines["DC_NUP"], "2 4 6 9 16");
    EXPECT_EQ(lines["DC_PERSONALITY"], printer.personality);
    EXPECT_EQ(lines["DC_COLORDEVICE"], "1");
    EXPECT_EQ(lines["DC_TRUETYPE"], "3");  // bitmaps and downloaded fonts
    EXPECT_EQ(lines["DC_COPIES"], "9999");  // what --copies takes
    EXPECT_NE(lines["DC_MEDIATYPENAMES"].find("Vespin"), std::string::npos) << lines["DC_MEDIATYPENAMES"];
    EXPECT_NE(lines["DC_MEDIATYPES"].find("11127"), std::string::npos) << lines["DC_MEDIATYPES"];
    // The installed printer answers the same the next time.
    EXPECT_EQ(RunZkprint({"--capabilities", "--backend", printer.backEnd, "--store", Store()}, dir_.Path()).out,
              run.out);
  }
}

// The About box of each reference printer names the product and the model
// the printer is installed as, from its model's settings.
TEST_F(Zkprint, TheAboutBoxNamesEachPrintersProductAndModel) {
  if (!std::filesystem::exists(BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  const struct {
    const char* backEnd;
    zkmodel::BackEndKind kind;
    const char* printer;
  } printers[] = {{"pcl5", zkmodel::BackEndKind::kPcl5, "Reference Printer"},
                  {"pclxl", zkmodel::BackEndKind::kPclXL, "Reference PCL XL Printer"},
                  {"ps", zkmodel::BackEndKind::kPostScript, "Reference PostScript Printer"}};
  for (const auto& printer : printers) {
    SCOPED_TRACE(printer.backEnd);
    const Outcome run = RunZkprint({"--backend", printer.backEnd, "--properties", "--click", "Basics/About...",
                                    "--list-controls", "--store", Store()},
                                   dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string product = std::string("11523 Static \"") + zkmodel::kProductName + "\" enabled visible";
    const std::string model =
        std::string("11524 Static \"") + zkmodel::ModelName(printer.kind) + " - v1.0\" enabled visible";
    EXPECT_NE(("\n" + run.out).find("\n" + product + "\n"), std::string::npos) << run.out;
    EXPECT_NE(("\n" + run.out).find("\n" + model + "\n"), std::string::npos) << run.out;
    // The model is the driver the printer is installed with.
    zkspool::SetStoreDirectory(Store());
    {
      zkspool::Statement q("SELECT driver FROM printers WHERE name = ?1");
      EXPECT_TRUE(q.Bind(1, std::string(printer.printer)).Step());
      EXPECT_EQ(q.Text(0), zkmodel::ModelName(printer.kind));
    }
    zkspool::SetStoreDirectory("");
  }
}

}  // namespace zkprint_test
}  // namespace
