// The property sheets as a user drives them (zkprint --properties --set
// ... --test-page): every control that names a printed effect changes the
// job it prints, in PCL 5 and in PostScript, and a Quick Set that holds it
// brings the same job back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/devdump.h"
#include "support/bytes.h"
#include "support/render.h"
#include "support/tempdir.h"
#include "support/zkrun.h"

namespace {
namespace sheetjob_test {

using Args = std::vector<std::string>;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Args With(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SheetJob : public ::testing::Test {
 protected:
  static std::string Program() { return zktest::BuildTree() + "/tools/zkprint"; }

  void SetUp() override {
    if (!std::filesystem::exists(zktest::BuildTree() + "/lib/libZKUI3.so")) GTEST_SKIP() << "no libZKUI3.so built";
  }

  // zkprint on the test's store, its output and status; the job stamps a
  // fixed time.
  Outcome Run(const Args& args) {
    std::vector<std::string> env = zktest::ProgramEnvironment(dir_.Path());
    env.insert(env.end(), {"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC"});
    Args argv = With({Program()}, With(args, {"--store", dir_.File("store")}));
    const std::string outPath = dir_.File("stdout"), errPath = dir_.File("stderr");
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || chdir(dir_.Path().c_str()) != 0) _exit(126);
      dup2(out, 1);
      dup2(err, 2);
      zktest::ExecProgram(argv, env);
    }
    Outcome run;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = zktest::ReadFile(outPath);
    run.err = zktest::ReadFile(errPath);
    return run;
  }

  // The job of the test page printed on the back end's reference printer
  // with the arguments; empty (with the failure reported) when it failed.
  std::string Job(const std::string& backEnd, Args args) {
    // Names the printer keeps (custom sizes) are the back end's own.
    for (std::string& a : args) {
      if (const size_t at = a.find("{b}"); at != std::string::npos) a.replace(at, 3, backEnd);
    }
    const std::string key = backEnd + "\n" + [&] {
      std::string joined;
      for (const std::string& a : args) joined += a + "\n";
      return joined;
    }();
    if (auto found = jobs_.find(key); found != jobs_.end()) return found->second;
    const std::string file = dir_.File("job.out");
    std::filesystem::remove(file);
    const Outcome run = Run(With({"--test-page", "-o", file, "--backend", backEnd, "--graphics", "vector"}, args));
    EXPECT_EQ(run.status, 0) << run.err;
    // Nothing was left unanswered on the way.
    EXPECT_EQ(run.err, "");
    std::string bytes = run.status == 0 ? zktest::ReadFile(file) : std::string();
    jobs_[key] = bytes;
    return bytes;
  }

  zktest::TempDir dir_;
  std::map<std::string, std::string> jobs_;
};

// A control set as the user sets it: the job without it and with it, and
// what the job then says.
struct Row {
  Row(std::vector<int> ids, Args own, Args before, Args actions, Args same = {}, std::string pclBytes = "",
      std::string psBytes = "", bool held = true)
      : controls(std::move(ids)), job(std::move(own)), base(std::move(before)), sheet(std::move(actions)),
        option(std::move(same)), pcl(std::move(pclBytes)), ps(std::move(psBytes)), quickSet(held) {}
  std::vector<int> controls;  // the controls the row covers
  Args job;                   // the job's own options (pages)
  Args base;                  // the sheet's actions before the change
  Args sheet;                 // the sheet's actions making the change
  Args option;                // the job's options that print the same ({} for none)
  std::string pcl;            // bytes the PCL 5 job then holds ("" for any change)
  std::string ps;             // the same for the PostScript job
  bool quickSet = true;       // a Quick Set holds the setting
};

const std::string kDetails = "Print Quality Details/", kWatermark = "Watermark Details/",
                  kCustom = "Custom Paper Size/", kColours = "Manual Color Options/";

std::vector<Row> Rows() {
  const Args two{"--pages", "2"};
  const Args draft{"--set", "Effects/6011=Draft"};
  const auto inDetails = [&](const std::string& action, const std::string& control, const std::string& value) {
    return Args{"--click", "Paper/Details...", action, kDetails + control + (value.empty() ? "" : "=" + value),
                "--click", kDetails + "OK"};
  };
  const auto inWatermark = [&](const Args& actions) {
    return With(With({"--click", "Effects/Edit..."}, actions), {"--click", kWatermark + "OK"});
  };
  const auto inColours = [&](const std::string& control, const std::string& value) {
    return Args{"--click", "Color/Manual", "--click", "Color/Options...", "--set", kColours + control + "=" + value,
                "--click", kColours + "OK"};
  };
  const auto custom = [&](const std::string& name, const Args& size) {
    return With(With({"--click", "Paper/Custom..."}, size),
                {"--set", kCustom + "2050=" + name, "--click", kCustom + "2051", "--click", kCustom + "Close"});
  };
  // The size typed and OK pressed, without Save.
  const auto customOk = [&](const std::string& name, const Args& size) {
    return With(With({"--click", "Paper/Custom..."}, size), {"--set", kCustom + "2050=" + name, "--click", kCustom + "OK"});
  };
  return {
      // Basics.
      {{1021, 1022}, {}, {}, {"--set", "Basics/1021=3"}, {"--copies", "3"}, "\x1b&l3X", "/NumCopies 3"},
      {{1025}, two, {}, {"--set", "Basics/1025=on"}, With(two, {"--reverse"})},
      {{1031, 1032}, {}, {}, {"--click", "Basics/Landscape"}, {"--orientation", "landscape"}, "\x1b&l1O"},
      {{1033}, {}, {"--click", "Basics/Landscape"}, {"--set", "Basics/1033=on"}, {}},
      // Paper.
      {{2015}, {}, {}, {"--set", "Paper/2015=A4"}, {"--paper", "a4"}, "PAPER=A4", "/PageSize [595 842]"},
      {{2018}, {}, {}, {"--set", "Paper/2018=Clarent Transparency"}, {"--media-type", "clarent"}, "\x1b&l4M"},
      {{2020}, {}, {}, {"--set", "Paper/2020=Tray 2"}, {}, "\x1b&l1H"},
      // A different first page prints at 600 dpi whatever the quality.
      {{2022}, {}, {"--click", "Paper/Normal"}, {"--set", "Paper/2022=on"}, {}, "RESOLUTION=600"},
      // The back cover, on its tab: an empty sheet after the pages.
      {{2010, 2057}, {}, {"--set", "Paper/2022=on"}, {"--click", "Paper/2010", "--click", "Paper/2057"},
       {"--back-cover", "first"}},
      {{2056, 2058, 2059}, {}, {"--set", "Paper/2022=on", "--click", "Paper/2010", "--click", "Paper/2057"},
       {"--click", "Paper/2058", "--set", "Paper/2020=Tray 2"}, {"--back-cover", "tray2"}},
      {{2062}, {}, {}, {"--set", "Paper/2062=on"}, {"--margins", "emulate"}},
      {{2063}, {}, {}, {"--set", "Paper/2063=on"}, {"--margins", "symmetric"}},
      {{3036}, {}, {}, {"--click", "Paper/Normal"}, {"--quality", "normal"}, "RESOLUTION=300"},
      {{3031}, {}, {"--click", "Paper/Normal"}, {"--click", "Paper/Best"}, {}, "RESOLUTION=600"},
      {{3032}, {}, {}, {"--click", "Paper/Fast"}, {"--quality", "draft"}, "RESOLUTION=300"},
      {{3037}, {}, {"--click", "Paper/Normal"}, {"--set", "Paper/3037=on"}, {}, "TURBOMODE=ON", "TURBOMODE=ON"},
      // A custom size of its own: saved, then chosen by closing the dialog.
      {{2016, 2050, 2051, 11411, 11412, 11421, 11422, 8}, {}, {},
       custom("Card {b}", {"--set", kCustom + "11411=5.00", "--set", kCustom + "11421=7.00"}), {}, "PAPER=CUSTOM"},
      // OK keeps the size shown, as a print dialog does (once the job
      // stayed on letter), and the PCL 5 job names its size in PJL.
      {{1}, {}, {}, customOk("Card OK {b}", {"--set", kCustom + "11411=5.00", "--set", kCustom + "11421=7.00"}), {},
       "@PJL SET PAPERWIDTH=3600\r\n@PJL SET PAPERLENGTH=5040", "/PageSize [360 504]"},
      {{2052}, {}, {}, custom("Small {b}", {"--click", kCustom + "2052", "--set", kCustom + "11411=130", "--set",
                               kCustom + "11421=180"}),
       {}, "PAPER=CUSTOM"},
      // Print Quality Details.
      // (The jobs are vector jobs, --graphics vector: each mode starts
      // from raster.)
      {{3034, 9022}, {}, inDetails("--click", "9023", ""), inDetails("--click", "9022", ""), {}},
      {{9021}, {}, inDetails("--click", "9023", ""), inDetails("--click", "9021", ""), {}},
      {{9023}, {}, {}, inDetails("--click", "9023", ""), {"--graphics", "raster"}},
      {{9024}, {}, {}, inDetails("--click", "9024", ""), {"--graphics", "raster-text"}},
      {{6044}, {}, {}, inDetails("--set", "6044", "on"), {}},
      {{9015}, {}, {}, inDetails("--set", "9015", "on"), {}},
      {{3021}, {}, {}, inDetails("--set", "3021", "on"), {}},
      // Finishing.
      {{3015, 3016}, {}, {}, {"--set", "Finishing/3015=2"}, {"--nup", "2"}},
      {{3019}, {}, {"--set", "Finishing/3015=2"}, {"--set", "Finishing/3019=on"}, {"--nup", "2", "--nup-borders"}},
      {{3041}, two, {"--set", "Finishing/3015=2"}, {"--set", "Finishing/3041=Left, then Down"},
       With(two, {"--nup", "2", "--nup-order", "left-down"})},
      // Two-sided and booklet printing, named as the command line names them
      // (a Quick Set holds neither).
      {{3050, 3051}, {}, {}, {"--set", "Finishing/Print on Both Sides=long"}, {"--duplex", "long"}, "", "", false},
      {{3050, 3051}, {}, {"--click", "Basics/Landscape"}, {"--set", "Finishing/3051=Short"},
       {"--orientation", "landscape", "--duplex", "short"}, "", "", false},
      {{3050, 3051}, {}, {"--set", "Finishing/3051=long"}, {"--set", "Finishing/3051=none"}, {"--duplex", "none"}, "", "", false},
      // A booklet prints on both sides turned on the short edge, whatever
      // the sheet held before, as --booklet does.
      {{3053, 3054}, two, {}, {"--set", "Finishing/Booklet Printing=left"}, With(two, {"--booklet", "left"}), "", "",
       false},
      {{3053, 3054}, two, {"--set", "Finishing/3051=long"}, {"--set", "Finishing/3054=Right"},
       With(two, {"--booklet", "right"}), "", "", false},
      {{3053, 3054}, two, {"--click", "Basics/Landscape"}, {"--set", "Finishing/3054=left"},
       With(two, {"--orientation", "landscape", "--booklet", "left"}), "", "", false},
      // Manual duplex, named as the command line names it (one page: no
      // passes, nothing said).
      {{3055, 3056}, {}, {}, {"--set", "Finishing/Manual Duplex=on"}, {"--manual-duplex"}, "", "", false},
      {{3055, 3056}, {}, {"--set", "Finishing/3051=Short"}, {"--set", "Finishing/3055=On"},
       {"--manual-duplex", "--duplex", "short"}, "", "", false},
      // Effects.
      {{6021}, {}, {}, {"--set", "Effects/6021=50"}, {"--scale", "50"}},
      {{6024, 6033}, {}, {}, {"--set", "Effects/6024=on", "--set", "Effects/6033=A5"}, {"--fit-to", "a5"}},
      {{6034}, {}, {"--set", "Effects/6024=on", "--set", "Effects/6033=A5"}, {"--set", "Effects/6034=on"},
       {"--fit-to", "a5", "--fit-scale"}},
      {{6011}, {}, {}, draft, {}},
      {{6012}, two, draft, {"--set", "Effects/6012=on"}, {}},
      // Watermark Details: the look of the watermark chosen (the list of
      // watermarks is the printer's, not a Quick Set's).
      {{6013, 5019}, {}, draft, inWatermark({"--set", kWatermark + "5019=Italic"}), {}, "", "", false},
      {{5012}, {}, draft, inWatermark({"--set", kWatermark + "5012=DejaVu Serif"}), {}, "", "", false},
      {{5014}, {}, draft, inWatermark({"--set", kWatermark + "5014=Darkest"}), {}, "", "", false},
      {{5027}, {}, draft, inWatermark({"--set", kWatermark + "5027=Red"}), {}, "", "", false},
      {{5016, 5017}, {}, draft, inWatermark({"--set", kWatermark + "5016=60"}), {}, "", "", false},
      {{5008, 5009}, {}, draft, inWatermark({"--click", kWatermark + "5009"}), {}, "", "", false},
      {{5021, 5022, 5028}, {}, draft,
       inWatermark({"--click", kWatermark + "5021", "--set", kWatermark + "5022=30"}), {}, "", "", false},
      // A new watermark, its text typed, chosen on the page by OK.
      {{5002, 5003, 5006, 5004}, {}, {}, inWatermark({"--click", kWatermark + "New", "--set", kWatermark + "5006=Proof"}),
       {}, "", "", false},
      // Color.
      {{13116}, {}, {}, {"--set", "Color/13116=on"}, {}},
      {{13002, 13003, 13004, 13506}, {}, {}, inColours("13506", "Screen Match"), {}},
      {{13511}, {}, {}, inColours("13511", "Screen Match"), {}},
      {{13516}, {}, {}, inColours("13516", "Screen Match"), {}},
  };
}

// What the sheets hold besides controls with a printed effect: labels and
// group boxes, the dialogs' closing and help buttons, the tip buttons, the
// About buttons, the preview, the Quick Sets box and the notes; and the
// printer sheet's options, which the printer has rather than the job
// (checked by --capabilities and the paper lists).
const std::set<int> kNoPrintedEffect{
    65535, 1, 2, 9, 2011, 2012, 2013, 2014, 2017, 2019, 2023, 2060, 2049, 2053, 2054, 2055, 11430, 11431, 11432,
    11433, 3017, 3040, 6019, 6022, 6023, 9020, 1023, 1024, 1050, 11525, 1070, 1011, 1012, 13001, 13523,
    // tip buttons
    1013, 2024, 2025, 2026, 2064, 2065, 2066, 2067, 2068, 3018, 3023, 5020, 6014, 6025, 6026, 13118, 13705,
    // the printer sheet
    7067, 2021, 14008};

// The controls of a page or dialog, by id.
std::set<int> Controls(const std::string& listing) {
  std::set<int> ids;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) ids.insert(std::stoi(line));
  return ids;
}

TEST_F(SheetJob, EveryControlWithAPrintedEffectChangesTheJob) {
  const std::vector<Row> rows = Rows();
  std::set<int> covered(kNoPrintedEffect);
  for (const Row& row : rows) covered.insert(row.controls.begin(), row.controls.end());
  // Every control of every page and dialog has a row or a reason.
  const Args pages[] = {
      {"--properties", "--page", "Paper"},   {"--properties", "--page", "Finishing"},
      {"--properties", "--page", "Effects"}, {"--properties", "--page", "Color"},
      {"--properties", "--page", "Basics"},  {"--properties", "--click", "Paper/Details..."},
      {"--properties", "--click", "Paper/Custom..."}, {"--properties", "--click", "Effects/Edit..."},
      {"--properties", "--click", "Color/Manual", "--click", "Color/Options..."},
      {"--device-properties", "--page", "Configure"}};
  for (const Args& page : pages) {
    const Outcome listed = Run(With(page, {"--list-controls"}));
    ASSERT_EQ(listed.status, 0) << listed.err;
    for (int id : Controls(listed.out)) EXPECT_TRUE(covered.count(id)) << page.back() << ": control " << id << " has no row";
  }

  for (const char* backEnd : {"pcl5", "ps"}) {
    for (const Row& row : rows) {
      // The sanitizers watch each row's job in one back end, the two in
      // turn; the normal tree compares both.
      if (zktest::kAddressSanitizer && (&row - rows.data()) % 2 != (std::string(backEnd) == "ps")) continue;
      std::string name = backEnd;
      for (const std::string& a : row.sheet) name += " " + a;
      SCOPED_TRACE(name);
      const Args base = With(With(row.job, {"--properties"}), row.base);
      const std::string before = Job(backEnd, base);
      const std::string after = Job(backEnd, With(base, row.sheet));
      ASSERT_FALSE(before.empty());
      ASSERT_FALSE(after.empty());
      EXPECT_TRUE(after != before) << "the job is the same with and without the control";
      const std::string& mark = std::string(backEnd) == "pcl5" ? row.pcl : row.ps;
      if (!mark.empty()) {
        EXPECT_NE(after.find(mark), std::string::npos) << mark;
        EXPECT_EQ(before.find(mark), std::string::npos) << mark;
      }
      if (!row.option.empty()) {
        EXPECT_TRUE(Job(backEnd, row.option) == after) << "not the job of the option";
      }
    }
  }
}

// The other way round: a sheet opened on the device mode of the command
// line and closed with OK prints the command line's job, whatever it set.
TEST_F(SheetJob, ASheetClosedWithOKKeepsTheJobOfTheCommandLine) {
  const Args settings[] = {
      {"--copies", "3"}, {"--paper", "a4"}, {"--paper", "envelope10"}, {"--orientation", "landscape"},
      {"--duplex", "long"}, {"--duplex", "short"}, {"--duplex", "none"}, {"--mono"},
      {"--quality", "draft"}, {"--quality", "normal"}, {"--quality", "best"},
      {"--graphics", "raster"}, {"--graphics", "raster-text"},
      {"--nup", "4", "--nup-order", "down-right", "--nup-borders"}, {"--scale", "50"},
      {"--fit-to", "a5", "--fit-scale"}, {"--margins", "emulate"}, {"--margins", "symmetric"},
      {"--back-cover", "first"}, {"--back-cover", "tray2", "--quality", "normal"},
      {"--pages", "2", "--reverse"}, {"--copies", "2", "--driver-copies"}, {"--watermark", "Draft"},
      {"--duplex", "long", "--symmetric-duplex"}, {"--duplex", "long", "--media-type", "letterhead"},
      {"--media-type", "plain", "--quality", "draft"},
      {"--booklet", "left", "--pages", "4"}, {"--booklet", "right", "--booklet-order", "inside-out", "--pages", "6"},
      {"--booklet", "left", "--booklet-paper", "a4"}, {"--booklet", "left", "--duplex", "short", "--pages", "3"},
      {"--booklet", "left", "--orientation", "landscape", "--pages", "4"},
      {"--manual-duplex"}, {"--manual-duplex", "--duplex", "short"}, {"--manual-duplex", "--booklet", "left"},
  };
  std::vector<Args> rows(std::begin(settings), std::end(settings));
  for (const char* media : {"plain", "quorel", "brantis", "lumeno", "vespin", "tarvik", "clarent", "folvane",
                            "folmira", "opalise", "sorvent", "sorvella", "mirtal", "mirdon", "pextrin",
                            "unspecified", "transparency", "labels"}) {
    rows.push_back({"--media-type", media});
  }
  for (const Args& row : rows) {
    std::string name;
    for (const std::string& a : row) name += " " + a;
    SCOPED_TRACE(name);
    const std::string plain = Job("pcl5", row);
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(Job("pcl5", With(row, {"--properties"})) == plain) << "the sheet changed the job";
  }
}

// Manual duplex chosen on the sheet is --manual-duplex: the printer is set
// up for it, the job holds the same passes and the same words are said of
// them (the sheet had no such choice). The words follow the layout the job
// prints with, wherever it was set: they once told of the command line's.
TEST_F(SheetJob, ManualDuplexOnTheSheetIsTheCommandLines) {
  const auto print = [&](const Args& args) {
    const std::string file = dir_.File("manual.prn");
    std::filesystem::remove(file);
    Outcome run = Run(With({"--test-page", "--graphics", "vector", "-o", file}, args));
    run.out = zktest::ReadFile(file);
    return run;
  };
  const Args on{"--set", "Finishing/Manual Duplex=On"};
  struct Case {
    Args pages;   // the job's pages
    Args sheet;   // the sheet's layout
    Args option;  // the same layout on the command line
    std::string said;
  };
  // The first on a printer not yet set up for it.
  const Case cases[] = {
      {{"--pages", "3"}, {}, {}, "the first pass prints 2 sheets: a blank page, then page 2"},
      {{"--pages", "6"}, {"--set", "Finishing/3015=2"}, {"--nup", "2"}, "the first pass prints 2 sheets: a blank side, then side [3|4]"},
      {{"--pages", "8"}, {"--set", "Finishing/Booklet Printing=Left"}, {"--booklet", "left"},
       "the first pass prints 2 sheets: sides [4|5], [2|7]"},
      {{"--pages", "3"}, {"--set", "Basics/1025=on"}, {"--reverse"}, "for pages 1, 3 on their backs"},
      {{"--pages", "3"}, {"--click", "Basics/Landscape"}, {"--orientation", "landscape"}, "the right side of the printed pages"},
      {{"--pages", "3"}, {"--set", "Basics/1021=2"}, {"--copies", "2"}, "page 2, each 2 times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.empty() ? "plain" : c.option.front());
    const Outcome sheet = print(With(With(With(c.pages, {"--properties"}), c.sheet), on));
    const Outcome option = print(With(With(c.pages, c.option), {"--manual-duplex"}));
    ASSERT_EQ(sheet.status, 0) << sheet.err;
    ASSERT_EQ(option.status, 0) << option.err;
    EXPECT_NE(option.err.find("zkprint: manual duplex: "), std::string::npos) << option.err;
    EXPECT_NE(option.err.find(c.said), std::string::npos) << option.err;
    EXPECT_EQ(sheet.err, option.err);
    EXPECT_TRUE(sheet.out == option.out) << "the sheet's manual duplex prints another job";
  }
}

// A booklet holds two-sided printing on the short edge, as --booklet does
// (where --duplex long or none is refused): while one is chosen the sheet's
// list shows Short and takes nothing else.
TEST_F(SheetJob, ABookletHoldsTwoSidedPrintingOnTheShortEdge) {
  const Args booklet{"--properties", "--set", "Finishing/3051=Long", "--set", "Finishing/Booklet Printing=Left"};
  const Outcome shown = Run(With(booklet, {"--page", "Finishing", "--list-controls"}));
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("3051 ComboBox \"Short\" disabled"), std::string::npos) << shown.out;
  for (const char* edge : {"Long", "None"}) {
    const Outcome refused = Run(With(booklet, {"--set", std::string("Finishing/Print on Both Sides=") + edge}));
    EXPECT_EQ(refused.status, 2) << edge;
    EXPECT_NE(refused.err.find("\"Print on Both Sides\" of dialog \"Finishing\" is disabled"), std::string::npos)
        << refused.err;
  }
  // The booklet left, the choice is the person's again.
  const Outcome off = Run(With(booklet, {"--set", "Finishing/Booklet Printing=Off", "--set",
                                         "Finishing/Print on Both Sides=Long", "--page", "Finishing",
                                         "--list-controls"}));
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_NE(off.out.find("3051 ComboBox \"Long\" enabled"), std::string::npos) << off.out;
}

// Every media type the printer takes is on the sheet, and the sheet's
// choice prints the job of --media-type: the sheet once offered 9 of the
// 19 and read the types above 11133 and "Unspecified" as custom ones.
TEST_F(SheetJob, EveryMediaTypeOfTheCommandLineIsOnTheSheet) {
  const std::pair<const char*, const char*> types[] = {
      {"Plain Paper", "plain"},         {"Quorel Bright White", "quorel"},     {"Brantis Premium", "brantis"},
      {"Lumeno Coated", "lumeno"},      {"Vespin Photo Matte", "vespin"},      {"Tarvik Photo Glossy", "tarvik"},
      {"Clarent Transparency", "clarent"}, {"Folvane Heavy", "folvane"},      {"Folmira Brochure", "folmira"},
      {"Opalise Iron-On", "opalise"},   {"Sorvent Colored", "sorvent"},        {"Sorvella Transparency", "sorvella"},
      {"Mirtal Letterhead", "mirtal"},  {"Mirdon Labels", "mirdon"},          {"Pextrin Card Stock", "pextrin"},
      {"Transparency", "transparency"}, {"Letterhead", "letterhead"},         {"Labels", "labels"},
      {"Unspecified", "unspecified"}};
  for (const auto& [shown, option] : types) {
    SCOPED_TRACE(option);
    // Chosen over another type, as --media-type always chooses (the
    // quality follows the choice).
    const std::string other = std::string(option) == "labels" ? "Plain Paper" : "Labels";
    const std::string sheet = Job("pcl5", {"--pages", "2", "--properties", "--set", "Paper/Type is=" + other, "--set",
                                           std::string("Paper/Type is=") + shown});
    ASSERT_FALSE(sheet.empty());
    EXPECT_TRUE(sheet == Job("pcl5", {"--pages", "2", "--media-type", option})) << "not the job of --media-type";
  }
  // Both transparencies take the printer's transparency command, yet each
  // prints its own job (its quality; the filters know "Transparency").
  const std::string transparency = Job("pcl5", {"--pages", "2", "--media-type", "transparency"});
  const std::string clarent = Job("pcl5", {"--pages", "2", "--media-type", "clarent"});
  EXPECT_NE(transparency.find("\x1b&l4M"), std::string::npos);
  EXPECT_NE(clarent.find("\x1b&l4M"), std::string::npos);
  EXPECT_TRUE(transparency != clarent) << "--media-type transparency prints the job of clarent";
}

// A custom size prints on a sheet of its size, the page where the other
// back ends put it: the PCL 5 job once named the size only in commands
// GhostPCL does not take, and printed on letter with the drawing moved
// 1.67 in to the right.
TEST_F(SheetJob, ACustomSizePrintsOnASheetOfItsSize) {
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  const Args sheet{"--properties", "--click", "Paper/Custom...", "--set", kCustom + "11411=5.00", "--set",
                   kCustom + "11421=7.00", "--set", kCustom + "2050=Card {b}", "--click", kCustom + "2051",
                   "--click", kCustom + "Close"};
  constexpr int kDpi = 100;
  std::vector<zktest::GreyPage> reference;
  for (const char* backEnd : {"ps", "pcl5", "pclxl"}) {
    SCOPED_TRACE(backEnd);
    const std::string job = Job(backEnd, sheet);
    ASSERT_FALSE(job.empty());
    const zktest::RenderResult render = zktest::RenderJob(job, kDpi);
    ASSERT_TRUE(render.ok) << render.problem;
    ASSERT_EQ(render.pages.size(), 1u);
    EXPECT_NEAR(render.pages[0].width, 5 * kDpi, 1);
    EXPECT_NEAR(render.pages[0].height, 7 * kDpi, 1);
    if (reference.empty()) {
      reference = render.pages;
      continue;
    }
    // Ink and outline: where the page lands (the back ends' colours are
    // the matrix's to judge).
    const zktest::Comparison same = zktest::ComparePages(reference, render.pages, 0.04, 2, 255);
    EXPECT_TRUE(same.ok) << same.message;
  }
}

// A Quick Set saved with the change prints the changed job when it is
// chosen on a sheet that starts from the printer's defaults, and the box
// shows its name.
TEST_F(SheetJob, AQuickSetBringsBackWhatItHolds) {
  int n = 0, held = 0;
  for (const Row& row : Rows()) {
    if (!row.quickSet) continue;
    // The sanitizers watch every other row; the normal tree takes them all.
    if (held++ % 2 && zktest::kAddressSanitizer) continue;
    std::string name;
    for (const std::string& a : row.sheet) name += " " + a;
    SCOPED_TRACE(name);
    const std::string set = "Set " + std::to_string(++n);
    // Saved from the sheet that prints the job.
    const Args changed = With(With(With(row.job, {"--properties"}), row.base), row.sheet);
    const std::string want = Job("pcl5", With(changed, {"--set", "Basics/1011=" + set, "--click", "Basics/1012"}));
    ASSERT_FALSE(want.empty());
    const std::string file = dir_.File("chosen.prn");
    const Outcome chosen = Run(With(row.job, {"--properties", "--set", "Basics/1011=" + set, "--page", "Basics",
                                              "--list-controls", "--test-page", "-o", file, "--graphics", "vector"}));
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err, "");
    EXPECT_NE(chosen.out.find("1011 ComboBox \"" + set + "\""), std::string::npos) << chosen.out;
    EXPECT_TRUE(zktest::ReadFile(file) == want) << "the Quick Set prints another job";
    // Deleted again: the pool holds ten Quick Sets at most.
    const Outcome deleted = Run({"--properties", "--set", "Basics/1011=" + set, "--click", "Basics/1012", "--answer", "ok"});
    ASSERT_EQ(deleted.status, 0) << deleted.err;
  }
}

// A dialog or message box nobody answers when the actions run out closes
// with its default and is named; the sheet keeps what was set on it.
TEST_F(SheetJob, WhatNobodyAnswersClosesWithItsDefaultAndIsNamed) {
  const struct {
    Args actions;
    const char* named;
    const char* kept;  // a line of the device mode dump
  } cases[] = {
      {{"--set", "Paper/2020=Manual Feed"}, "Printing Tips", "key=258 value=18"},
      {{"--click", "Effects/Edit..."}, "Watermark Details", "key=383 text=\"\""},
      // Cancelled: the box ticked inside it is not kept.
      {{"--click", "Paper/Details...", "--set", kDetails + "6044=on"}, "Print Quality Details", "key=585 value=0"},
      // The rules' notice of a tray that does not take the paper type,
      // which moves the source to tray 1 (tray id 6).
      {{"--set", "Paper/2018=Quorel Bright White", "--set", "Paper/2020=Tray 2"}, "Incompatible Options",
       "key=258 value=6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    const std::string file = dir_.File("dm.bin");
    const Outcome run =
        Run(With(With({"--properties", "--set", "Basics/Copies=4"}, c.actions), {"--save-devmode", file}));
    ASSERT_EQ(run.status, 0) << run.err;
    // What was set in a dialog it closed is said to be lost.
    const bool setInside = std::any_of(c.actions.begin(), c.actions.end(),
                                       [&](const std::string& a) { return a.rfind(std::string(c.named) + "/", 0) == 0; });
    EXPECT_NE(run.err.find(std::string("zkprint: nobody answered \"") + c.named + "\": " +
                           (setInside ? "closed with Cancel: what was set in it is not kept"
                                      : "it closed with its default")),
              std::string::npos)
        << run.err;
    const std::string bytes = zktest::ReadFile(file);
    std::ostringstream dump;
    zkmodel::DumpDevMode(bytes.data(), bytes.size(), dump);
    EXPECT_NE(dump.str().find("dmCopies 4"), std::string::npos) << dump.str();
    EXPECT_NE(dump.str().find(c.kept), std::string::npos) << dump.str();
  }
  // Answered, nothing is named; nor what a failed action closes.
  const Outcome answered = Run({"--properties", "--set", "Paper/2020=Manual Feed", "--click", "Printing Tips/OK"});
  EXPECT_EQ(answered.status, 0);
  EXPECT_EQ(answered.err, "");
  const Outcome failed = Run({"--properties", "--click", "Paper/Details...", "--set", kDetails + "9999=on"});
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.err.rfind("zkprint: page 'Print Quality Details' has no control '9999' (its controls: ", 0), 0u)
      << failed.err;
  // Named as a person names them: the button without its dots.
  EXPECT_NE(failed.err.find("\"Scale Patterns (WYSIWYG)\""), std::string::npos) << failed.err;
  const Outcome dots = Run({"--properties", "--click", "Paper/Details", "--click", kDetails + "OK"});
  EXPECT_EQ(dots.status, 0) << dots.err;
  EXPECT_EQ(dots.err, "");
}

// Every message box is said on standard error as it is shown; an answer
// it has no button for is refused naming its buttons, and the box then
// does nothing (the Quick Set stays).
TEST_F(SheetJob, MessageBoxesAreSaidAndTakeOnlyTheirButtons) {
  const std::string said = "zkprint: message box \"Warning\" (OK, Cancel): Are you sure you want to delete the selected item?\n";
  ASSERT_EQ(Run({"--properties", "--set", "Basics/1011=Mine", "--click", "Basics/1012"}).status, 0);
  const Args remove{"--properties", "--set", "Basics/1011=Mine", "--click", "Basics/1012", "--answer"};
  const Outcome refused = Run(With(remove, {"no"}));
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, said + "zkprint: answer a message box: the box \"Warning\" has no button No (its buttons: OK, "
                                "Cancel)\n");
  const Args shown{"--properties", "--set", "Basics/1011=Mine", "--page", "Basics", "--list-controls"};
  EXPECT_NE(Run(shown).out.find("1012 Button \"Delete\""), std::string::npos) << "the Quick Set was deleted";
  const Outcome removed = Run(With(remove, {"ok"}));
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.err, said);
  EXPECT_NE(Run(shown).out.find("1012 Button \"Save\""), std::string::npos) << "the Quick Set was kept";
}

// Standard output carrying the job holds the job's bytes alone: the lists
// go to standard error.
TEST_F(SheetJob, ListsGoBesideAJobOnStandardOutput) {
  const std::string job = Job("pcl5", {});
  ASSERT_FALSE(job.empty());
  const struct {
    Args args;
    const char* listed;
  } cases[] = {{{"--properties", "--list-controls"}, "2015 ComboBox \"Letter\""},
               {{"--capabilities"}, "DC_PAPERNAMES: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    const Outcome run = Run(With(c.args, {"--test-page", "-o", "-", "--graphics", "vector"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == job) << "the job on standard output is not the job";
    EXPECT_NE(run.err.find(c.listed), std::string::npos) << run.err;
  }
}

// What the sheets take and show: the printer memory chosen on the printer
// sheet is what the driver answers; a scale that is no number gives way
// to the stored one; a custom paper's name is cut to what a spooler
// form's name holds.
TEST_F(SheetJob, SheetsTakeWhatThePrinterKeeps) {
  const auto capability = [&](const std::string& name) {
    const Outcome run = Run({"--capabilities"});
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t at = run.out.find(name + ": ");
    return at == std::string::npos ? std::string() : run.out.substr(at, run.out.find('\n', at) - at);
  };
  EXPECT_EQ(capability("DC_PRINTERMEM"), "DC_PRINTERMEM: 3200");
  ASSERT_EQ(Run({"--device-properties", "--set", "Configure/14008=96 MB"}).status, 0);
  EXPECT_EQ(capability("DC_PRINTERMEM"), "DC_PRINTERMEM: 9600");

  for (const char* typed : {"abc", "-"}) {
    const Outcome scale = Run({"--properties", "--set", "Effects/6021=50", "--set", std::string("Effects/6021=") + typed,
                               "--page", "Effects", "--list-controls"});
    EXPECT_EQ(scale.status, 2);
    EXPECT_NE(scale.err.find("the control takes it as '50'"), std::string::npos) << scale.err;
  }

  const std::string name(5000, 'x');
  const Outcome saved = Run({"--properties", "--click", "Paper/Custom...", "--set", kCustom + "2050=" + name, "--click",
                             kCustom + "2051", "--click", kCustom + "Close"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string papers = capability("DC_PAPERNAMES");
  EXPECT_NE(papers.find(", " + std::string(63, 'x') + ","), std::string::npos) << papers.size();
  EXPECT_EQ(papers.find(std::string(64, 'x')), std::string::npos);
}

// The printer sheet's form-to-tray table says what each tray holds: it
// changes no document's paper or type, reaches the next job at once
// (sheet or not), and Clear All leaves the jobs as they were before it.
TEST_F(SheetJob, TrayAssignmentsLeaveTheDocumentsPaperAlone) {
  const std::string forms = "NT Forms/";
  const auto job = [&](const Args& args) {
    const std::string file = dir_.File("tray.out");
    std::filesystem::remove(file);
    const Outcome run = Run(With({"--test-page", "-o", file}, args));
    EXPECT_EQ(run.status, 0) << run.err;
    return zktest::ReadFile(file);
  };
  const std::string before = job({});
  ASSERT_NE(before.find("PAPER=Letter"), std::string::npos);
  ASSERT_EQ(Run({"--device-properties", "--set", forms + "Trays=Tray 2", "--set", forms + "Forms=Legal", "--set",
                 forms + "Trays=Tray 1", "--set", forms + "Forms=Letter", "--set", forms + "Type=Clarent Transparency"})
                .status,
            0);
  const std::string plain = job({});
  EXPECT_TRUE(plain == before) << "the table changed the job";
  EXPECT_TRUE(job({"--properties"}) == plain) << "the sheet changed the job";
  // Any paper and type stay the document's to choose.
  EXPECT_TRUE(job({"--paper", "a4"}) == job({"--properties", "--set", "Paper/2015=A4"}));
  EXPECT_TRUE(job({"--media-type", "quorel"}) == job({"--properties", "--set", "Paper/2018=Quorel Bright White"}));
  const Outcome caps = Run({"--capabilities"});
  EXPECT_NE(caps.out.find("DC_MEDIAREADY: Letter, Legal\n"), std::string::npos) << caps.out;
  EXPECT_NE(caps.out.find("DC_PAPERNAMES: Letter, Legal, Executive, A4"), std::string::npos) << caps.out;
  ASSERT_EQ(Run({"--device-properties", "--click", forms + "Clear All"}).status, 0);
  EXPECT_TRUE(job({}) == before);
  EXPECT_TRUE(job({"--properties"}) == before);
}

// Controls named as a person reads them: by the label beside them (after
// an edit's up-down control too), a button without its dots.
TEST_F(SheetJob, ControlsAreNamedAsAPersonReadsThem) {
  const struct {
    Args sheet;
    Args same;
  } rows[] = {
      {{"--set", "Basics/Copy=3"}, {"--copies", "3"}},
      {{"--set", "Basics/Copies=3"}, {"--copies", "3"}},
      {{"--set", "Paper/Size is=A4"}, {"--paper", "a4"}},
      {{"--click", "Paper/Details", "--click", kDetails + "9023", "--click", kDetails + "OK"}, {"--graphics", "raster"}},
      // The inner tabs by their labels (once one unnamed control), pressed
      // or chosen.
      {{"--set", "Paper/Use Different Paper for First Page=on", "--click", "Paper/Back Cover", "--click",
        "Paper/Use the first page source"},
       {"--back-cover", "first"}},
      {{"--set", "Paper/Use Different Paper for First Page=on", "--set", "Paper/2010=back cover", "--click",
        "Paper/Use the first page source"},
       {"--back-cover", "first"}},
      // The sheet's Help button, from any page: help changes nothing.
      {{"--click", "Effects/Help"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sheet[1]);
    const std::string wanted = Job("pcl5", row.same);
    ASSERT_FALSE(wanted.empty());
    EXPECT_TRUE(Job("pcl5", With({"--properties"}, row.sheet)) == wanted);
  }
  // Listed by those names: the tabs, the preview's size label, the
  // sheet's buttons.
  const Outcome tabs = Run({"--properties", "--set", "Paper/Use Different Paper for First Page=on", "--page", "Paper",
                            "--list-controls"});
  ASSERT_EQ(tabs.status, 0) << tabs.err;
  for (const char* line : {"2010 Part \"First Page\"", "2010 Part \"Other Pages\"", "2010 Part \"Back Cover\"",
                           "1070 Part \"8.5 by 11 inches\"", "1 Button \"OK\"", "2 Button \"Cancel\"",
                           "9 Button \"Help\""}) {
    EXPECT_NE(tabs.out.find(line), std::string::npos) << line << "\n" << tabs.out;
  }
  // The preview's label switches inches and millimetres by its text.
  const Outcome units = Run({"--properties", "--click", "Finishing/8.5 by 11 inches", "--list-controls"});
  ASSERT_EQ(units.status, 0) << units.err;
  EXPECT_NE(units.out.find("1070 Part \"216 by 279 mm.\""), std::string::npos) << units.out;
  // A missing control names the parts among the page's controls.
  const Outcome missing = Run({"--properties", "--click", "Paper/Nothing"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("\"All Pages\""), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("\"Help\""), std::string::npos) << missing.err;
}

}  // namespace sheetjob_test
}  // namespace
