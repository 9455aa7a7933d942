// The printer's stored settings as several zkprint processes share them:
// no job loses another's change, a failed change leaves nothing, the lists
// keep their limits, and values a store or device mode brings that the
// printer does not take never reach a job.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/formtray.h"
#include "config/valattr.h"
#include "model/devdump.h"
#include "model/install.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"
#include "support/zkrun.h"
#include "support/bytes.h"
#include "support/pcltext.h"
#include "support/tempdir.h"


namespace {
namespace zkstore_test {

using zktest::BuildTree;

std::string Program() { return BuildTree() + "/tools/zkprint"; }
std::string Library() { return BuildTree() + "/lib/libZKGR3.so"; }

constexpr const char16_t* kPrinter = u"Reference Printer";

struct Outcome {
  int status = -1;
  std::string err;
};

class StoredSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(Program())) << Program();
    if (!std::filesystem::exists(Library())) GTEST_SKIP() << "no " << Library() << " built";
  }
  void TearDown() override { zkspool::SetStoreDirectory(""); }

  std::string Store() const { return dir_.File("store"); }

  // Starts zkprint on the test's store; its standard output and error go
  // to files of their own.
  pid_t Start(std::vector<std::string> args, const std::string& tag, const std::string& store = "") {
    std::vector<std::string> env = zktest::ProgramEnvironment(dir_.Path());
    args.insert(args.begin(), {Program(), "--store", store.empty() ? Store() : store});
    const std::string errPath = dir_.File(tag + ".err");
    const std::string outPath = dir_.File(tag + ".out");
    const pid_t child = fork();
    if (child == 0) {
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = open("/dev/null", O_RDWR);
      if (err < 0 || out < 0 || in < 0 || chdir(dir_.Path().c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      zktest::ExecProgram(args, env);
    }
    return child;
  }

  Outcome Wait(pid_t child, const std::string& tag) {
    Outcome run;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.err = zktest::ReadFile(dir_.File(tag + ".err"));
    return run;
  }

  Outcome Run(const std::vector<std::string>& args, const std::string& tag = "run") {
    return Wait(Start(args, tag), tag);
  }

  // Every value of the printer's data, as stored.
  std::map<std::string, std::string> PrinterData(const std::string& store = "") {
    zkspool::SetStoreDirectory(store.empty() ? Store() : store);
    std::map<std::string, std::string> data;
    zkspool::Statement q("SELECT name, type, data FROM printer_data");
    while (q.Step()) {
      const std::vector<uint8_t> bytes = q.Blob(2);
      data[q.Text(0)] = std::to_string(q.Int(1)) + ":" + std::string(bytes.begin(), bytes.end());
    }
    zkspool::SetStoreDirectory("");
    return data;
  }

  // The stored object name, its chunks joined as the driver reads them.
  std::string StoredObject(const std::string& name, const std::string& store = "") {
    const std::map<std::string, std::string> data = PrinterData(store);
    const auto count = data.find(name);
    if (count == data.end() || count->second.size() != 2 + 4) return {};
    const std::string& c = count->second;
    const uint32_t n = static_cast<uint8_t>(c[2]) | static_cast<uint8_t>(c[3]) << 8 |
                       static_cast<uint32_t>(static_cast<uint8_t>(c[4])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(c[5])) << 24;
    std::string joined;
    for (uint32_t i = 0; i < n; ++i) {
      const auto chunk = data.find(name + ":" + std::to_string(i));
      if (chunk == data.end()) return {};
      joined += chunk->second.substr(chunk->second.find(':') + 1);
    }
    return joined;
  }

  // Runs change on the printer's settings in this process, as another
  // program writing the store would.
  void Forge(const std::function<void(GDriverServicesNT&, HANDLE)>& change) {
    zkspool::SetStoreDirectory(Store());
    {
      std::u16string name = kPrinter;
      HANDLE printer = nullptr;
      PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
      ASSERT_TRUE(OpenPrinterW(name.data(), &printer, &defaults));
      {
        zkmodel::SettingsSession session(printer);
        ASSERT_NE(session.Object(), nullptr);
        change(*session.Object(), printer);
      }
      ClosePrinter(printer);
    }
    zkspool::SetStoreDirectory("");
  }

  // The names of the printer's stored watermarks, in list order.
  std::vector<std::string> WatermarkNames() {
    std::vector<std::string> names;
    Forge([&](GDriverServicesNT& object, HANDLE) {
      MPersistentObject* group = object.LoadSettingsGroup(366);
      ASSERT_NE(group, nullptr);
      MPersistentObject* list = group->FindByKey(378);
      std::unique_ptr<GCompositeIterator> it(list && list->IsComposite() ? list->CreateIterator() : nullptr);
      while (it && it->Advance()) {
        auto* name = dynamic_cast<GStringAttribute*>(it->Current()->FindByKey(384));
        names.push_back(name ? std::string(name->GetValue().Data()) : "?");
      }
      MPersistentObject::DeleteIfUnheld(group);
    });
    return names;
  }

  // A watermark definition as zkprint makes one.
  static MPersistentObject* Watermark(const std::string& text) {
    auto* watermark = new GAttributeComposite(380);
    watermark->Add(new GStringAttribute(text.c_str(), 384));
    watermark->Add(new GStringAttribute(text.c_str(), 385));
    watermark->Add(new GStringAttribute("Arial", 386));
    const int16_t values[][2] = {{387, 0}, {388, 1}, {389, 0}, {390, 80}, {392, 0},  {393, 1},  {394, 0},
                                 {396, 0}, {397, 0}, {398, 255}, {399, 0}, {400, 0}, {403, 128}};
    for (const auto& v : values) watermark->Add(new GValueAttribute(v[1], static_cast<uint32_t>(v[0])));
    return watermark;
  }

  // Stores a watermark list of count entries named W0, W1 ... in the
  // printer's data, with the device and form groups it goes with.
  void ForgeWatermarks(uint32_t count) {
    Forge([&](GDriverServicesNT& object, HANDLE) {
      MPersistentObject* current = object.GetCurrentSettings();
      ASSERT_NE(current, nullptr);
      for (uint32_t key : {365u, 366u, 368u}) {
        MPersistentObject* group = current->FindByKey(key)->DeepCopy();
        if (key == 366) {
          Drop(group->RemoveByKey(378));
          auto* list = new GAttributeComposite(378);
          for (uint32_t i = 0; i < count; ++i) list->Add(Watermark("W" + std::to_string(i)));
          group->Add(list);
        }
        EXPECT_EQ(object.SaveSettingsGroup(group), 1);
        MPersistentObject::DeleteIfUnheld(group);
      }
    });
  }

  static void Drop(MPersistentObject* object) { MPersistentObject::DeleteIfUnheld(object); }

  // The watermark's letters in a vector job: the glyphs along the diagonal.
  static std::string MarkOf(const std::string& job) {
    const zktest::TextReading text = zktest::ReadText(job);
    std::string letters;
    for (const zktest::PlacedGlyph& g : text.glyphs) {
      if (g.angle >= 45 && g.angle <= 60) letters += static_cast<char>(g.code);
    }
    return letters;
  }

  // The settings tree of a device mode zkprint saved, as text.
  std::string DevModeText(const std::string& file) {
    const std::string bytes = zktest::ReadFile(dir_.File(file));
    std::ostringstream out;
    zkmodel::DumpDevMode(bytes.data(), bytes.size(), out);
    return out.str();
  }

  // The values of key in a device mode's dump.
  static std::vector<int> ValuesOf(const std::string& dump, uint32_t key) {
    std::vector<int> values;
    const std::string tag = "GValueAttribute key=" + std::to_string(key) + " value=";
    for (size_t at = dump.find(tag); at != std::string::npos; at = dump.find(tag, at + 1)) {
      values.push_back(std::atoi(dump.c_str() + at + tag.size()));
    }
    return values;
  }

  zktest::TempDir dir_;
};

// Values out of the printer's ranges and sets, each with the default it
// falls back to.
struct Forged {
  uint32_t key;
  int16_t value;
  int16_t fallback;
  const char* name;
};
// Past the high end of each range, and below the low end.
const std::vector<Forged> kForgedEnds[] = {
    {
        {269, 32767, 100, "scale 32767"}, {266, 99, 1, "pages per sheet 99"},  {255, 77, 0, "graphics mode 77"},
        {272, -5, 1, "fit-to paper -5"},  {711, 3, 0, "emulated margins 3"},   {265, 45, 0, "orientation 45"},
        {268, 9, 0, "page order 9"},      {279, 7, 0, "booklet 7"},
    },
    {
        {269, 1, 100, "scale 1"},          {266, -1, 1, "pages per sheet -1"}, {255, -1, 0, "graphics mode -1"},
        {711, -1, 0, "emulated margins -1"}, {265, -90, 0, "orientation -90"}, {268, -1, 0, "page order -1"},
        {279, -1, 0, "booklet -1"},
    },
};

// Sets key wherever the tree holds it; false when it holds none.
bool SetEverywhere(MPersistentObject* tree, uint32_t key, int16_t value) {
  bool found = false;
  std::unique_ptr<GCompositeIterator> it(tree->CreateIterator());
  while (it && it->Advance()) {
    MPersistentObject* child = it->Current();
    if (!child) continue;
    if (child->IsComposite()) {
      found = SetEverywhere(child, key, value) || found;
    } else if (child->GetKey() == key && child->ClassId() == GValueAttribute::kClassId) {
      static_cast<GValueAttribute*>(child)->SetValue(value);
      found = true;
    }
  }
  return found;
}

// The values of a "DC_NAME: a, b, c" line of zkprint --capabilities.
std::vector<std::string> CapabilityList(const std::string& text, const std::string& name) {
  std::vector<std::string> items;
  const std::string tag = name + ": ";
  const size_t at = text.find(tag);
  if (at == std::string::npos) return items;
  std::stringstream line(text.substr(at + tag.size(), text.find('\n', at) - at - tag.size()));
  for (std::string item; std::getline(line, item, ',');) items.push_back(item.substr(item.find_first_not_of(' ')));
  return items;
}

// Eight jobs started together, each with a watermark, a custom paper size
// and a Quick Set of its own: every job prints its own watermark on its own
// paper, and the printer keeps all eight of each.
TEST_F(StoredSettings, EightJobsStartedTogetherKeepEveryWatermarkQuickSetAndCustomSize) {
  ASSERT_EQ(Run({"--save-devmode", dir_.File("first.dm")}).status, 0);
  const std::string dialog = "Custom Paper Size/";
  std::vector<pid_t> jobs;
  for (char c = 'A'; c < 'A' + 8; ++c) {
    const std::string tag(1, c);
    // Widths 4.25 to 6.00 inches, one for each job.
    const std::string width = std::to_string(4 + (c - 'A' + 1) / 4) + "." + std::to_string((c - 'A' + 1) % 4 * 25);
    jobs.push_back(Start({"--test-page", "-o", dir_.File(tag + ".prn"), "--graphics", "vector", "--quality", "draft",
                          "--watermark", "MARK" + tag, "--properties", "--click", "Paper/2016", "--set",
                          dialog + "2050=SIZE" + tag, "--set", dialog + "11411=" + width, "--set", dialog + "11421=7",
                          "--click", dialog + "2051", "--click", dialog + "8", "--set", "Basics/1011=SET" + tag,
                          "--click", "Basics/1012", "--save-devmode", dir_.File(tag + ".dm")},
                         tag));
  }
  std::vector<std::string> errs;
  for (char c = 'A'; c < 'A' + 8; ++c) {
    const std::string tag(1, c);
    const Outcome run = Wait(jobs[static_cast<size_t>(c - 'A')], tag);
    errs.push_back(run.err);
    EXPECT_EQ(run.status, 0) << tag << ": " << run.err;
    EXPECT_EQ(MarkOf(zktest::ReadFile(dir_.File(tag + ".prn"))), "MARK" + tag);
  }
  const std::string watermarks = StoredObject("366");
  const std::string quickSets = StoredObject("QuicksetPool");
  // Every custom size is the printer's, and each job's paper is its own.
  const Outcome capabilities = Run({"--capabilities"}, "caps");
  ASSERT_EQ(capabilities.status, 0) << capabilities.err;
  const std::string caps = zktest::ReadFile(dir_.File("caps.out"));
  const std::vector<std::string> papers = CapabilityList(caps, "DC_PAPERS");
  const std::vector<std::string> names = CapabilityList(caps, "DC_PAPERNAMES");
  const std::vector<std::string> sizes = CapabilityList(caps, "DC_PAPERSIZE");
  ASSERT_EQ(papers.size(), names.size()) << caps;
  ASSERT_EQ(papers.size(), sizes.size()) << caps;
  for (char c = 'A'; c < 'A' + 8; ++c) {
    const std::string tag(1, c);
    SCOPED_TRACE(tag);
    EXPECT_NE(watermarks.find("MARK" + tag), std::string::npos);
    EXPECT_NE(quickSets.find("SET" + tag), std::string::npos);
    const std::string dm = zktest::ReadFile(dir_.File(tag + ".dm"));
    ASSERT_GE(dm.size(), zkdm::kTotalSize);
    const int paper = zkdm::Get16(reinterpret_cast<const uint8_t*>(dm.data()), zkdm::kPaperSize);
    const auto at = std::find(papers.begin(), papers.end(), std::to_string(paper));
    ASSERT_NE(at, papers.end()) << paper << " " << caps;
    const size_t i = static_cast<size_t>(at - papers.begin());
    EXPECT_EQ(names[i], "SIZE" + tag) << "its messages: " << errs[static_cast<size_t>(c - 'A')] << "\n" << caps;
    // Tenths of a millimetre: the job's own width, 7 inches high.
    const int width = std::atoi(sizes[i].c_str());
    EXPECT_NEAR(width, (400 + (c - 'A' + 1) * 25) * 254 / 100.0, 1.0) << sizes[i];
    EXPECT_EQ(sizes[i].substr(sizes[i].find('x')), "x1778");
  }
}

// Four first uses of a new store started together install the printer
// once, whole: the store holds the printer's data one job alone leaves,
// the default watermarks among them, and a watermark job prints the same.
TEST_F(StoredSettings, FourFirstUsesStartedTogetherInstallThePrinterAsOneDoes) {
  const std::string alone = dir_.File("alone");
  const Outcome single = Wait(Start({"--save-devmode", dir_.File("alone.dm")}, "alone", alone), "alone");
  ASSERT_EQ(single.status, 0) << single.err;
  std::vector<pid_t> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(Start({"--save-devmode", dir_.File("at-once" + std::to_string(i) + ".dm")},
                         "at-once" + std::to_string(i)));
  }
  for (int i = 0; i < 4; ++i) {
    const Outcome run = Wait(jobs[static_cast<size_t>(i)], "at-once" + std::to_string(i));
    EXPECT_EQ(run.status, 0) << run.err;
  }
  auto names = [this](const std::string& store) {
    std::vector<std::string> names;
    for (const auto& [name, value] : PrinterData(store)) names.push_back(name);
    return names;
  };
  EXPECT_EQ(names(Store()), names(alone));
  const std::string watermarks = StoredObject("366");
  for (const char* mark : {"Confidential", "SAMPLE", "Draft"}) {
    EXPECT_NE(StoredObject("366", alone).find(mark), std::string::npos) << mark;
    EXPECT_NE(watermarks.find(mark), std::string::npos) << mark;
  }
  // A job with a default watermark finds it, as on the store one job made.
  for (const std::string& store : {alone, Store()}) {
    const Outcome job = Wait(Start({"--test-page", "-o", dir_.File("mark.prn"), "--graphics", "vector", "--quality",
                                    "draft", "--watermark", "SAMPLE"},
                                   "mark", store),
                             "mark");
    ASSERT_EQ(job.status, 0) << job.err;
    EXPECT_EQ(MarkOf(zktest::ReadFile(dir_.File("mark.prn"))), "SAMPLE") << store;
  }
  EXPECT_EQ(StoredObject("366").size(), StoredObject("366", alone).size());
}

// A watermark the printer cannot take is refused with its reason, and the
// printer's data stay as they were, byte for byte.
TEST_F(StoredSettings, ARefusedWatermarkLeavesThePrinterDataAsTheyWere) {
  ASSERT_EQ(Run({"--watermark", "KEPT", "--save-devmode", dir_.File("first.dm")}).status, 0);
  struct Case {
    uint32_t stored;  // watermarks in the list before
    std::string text;
    std::string message;
  } cases[] = {
      {0, std::string(2000, 'X'), "the watermark text is longer than 256 characters"},
      {0, std::string(257, 'Y'), "the watermark text is longer than 256 characters"},
      {31, "NEW", "the printer's watermark list is full (31)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.stored) ForgeWatermarks(c.stored);
    const std::map<std::string, std::string> before = PrinterData();
    const Outcome run = Run({"--test-page", "-o", dir_.File("refused.prn"), "--watermark", c.text});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(PrinterData() == before);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("refused.prn")));
  }
  // A watermark already in a full list is still used.
  const Outcome run = Run({"--test-page", "-o", dir_.File("old.prn"), "--graphics", "vector", "--quality", "draft",
                           "--watermark", "W30"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(MarkOf(zktest::ReadFile(dir_.File("old.prn"))), "W30");
}

// Watermark names match without regard to case, as the store's names do: a
// job asking for "draft" is marked with the printer's "Draft" and adds
// nothing; a name spelt as one stored takes that one. A watermark the job
// adds shows in the Watermark Details dialog in the colour and shading it
// prints in (red at medium shading: light red).
TEST_F(StoredSettings, WatermarkNamesMatchWithoutRegardToCase) {
  const auto mark = [&](const std::string& text) {
    const Outcome run = Run({"--test-page", "-o", dir_.File("marked.prn"), "--graphics", "vector", "--quality",
                             "draft", "--watermark", text});
    EXPECT_EQ(run.status, 0) << run.err;
    return MarkOf(zktest::ReadFile(dir_.File("marked.prn")));
  };
  EXPECT_EQ(mark("draft"), "Draft");
  EXPECT_EQ(WatermarkNames(), (std::vector<std::string>{"", "Confidential", "SAMPLE", "Draft"}));
  EXPECT_EQ(mark("Proof"), "Proof");
  EXPECT_EQ(mark("PROOF"), "Proof");
  EXPECT_EQ(WatermarkNames(), (std::vector<std::string>{"", "Confidential", "SAMPLE", "Draft", "Proof"}));
  // Two names that differ in case only, stored by another program: each
  // spelling takes its own.
  Forge([&](GDriverServicesNT& object, HANDLE) {
    MPersistentObject* group = object.LoadSettingsGroup(366);
    ASSERT_NE(group, nullptr);
    group->FindByKey(378)->Add(Watermark("DRAFT"));
    EXPECT_EQ(object.SaveSettingsGroup(group), 1);
    MPersistentObject::DeleteIfUnheld(group);
  });
  EXPECT_EQ(mark("DRAFT"), "DRAFT");
  EXPECT_EQ(mark("Draft"), "Draft");
  EXPECT_EQ(mark("dRaFt"), "Draft");
  EXPECT_EQ(WatermarkNames().size(), 6u);

  const Outcome dialog = Run({"--watermark", "Proof", "--properties", "--click", "Effects/Edit...", "--page",
                              "Watermark Details", "--list-controls"},
                             "dialog");
  EXPECT_EQ(dialog.status, 0) << dialog.err;
  const std::string controls = zktest::ReadFile(dir_.File("dialog.out"));
  EXPECT_NE(controls.find("5002 ListBox \"\" enabled visible selection=\"Proof\""), std::string::npos) << controls;
  EXPECT_NE(controls.find("5027 ComboBox \"Red\""), std::string::npos) << controls;
  EXPECT_NE(controls.find("5014 ComboBox \"Medium\""), std::string::npos) << controls;
}

// A stored watermark list longer than its limit is read up to the limit
// and the rest said once; the sheet opens at once on it.
TEST_F(StoredSettings, AnOverlongWatermarkListIsReadUpToItsLimit) {
  ASSERT_EQ(Run({"--save-devmode", dir_.File("first.dm")}).status, 0);
  ForgeWatermarks(20000);
  const Outcome run = Run({"--test-page", "-o", dir_.File("cut.prn"), "--graphics", "vector", "--quality", "draft",
                           "--watermark", "W30"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(MarkOf(zktest::ReadFile(dir_.File("cut.prn"))), "W30");
  const std::string note = "the printer's watermark list holds 20000 entries, more than 31: the first 31 are used";
  const size_t at = run.err.find(note);
  EXPECT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(note, at + 1), std::string::npos) << "said once";
  // One past the limit is not among them.
  const Outcome past = Run({"--test-page", "-o", dir_.File("past.prn"), "--watermark", "W31"});
  EXPECT_EQ(past.status, 2);
  EXPECT_NE(past.err.find("the printer's watermark list is full (31)"), std::string::npos) << past.err;

  // The sheet opens on it (how fast is a benchmark's matter).
  const Outcome sheet = Run({"--properties", "--page", "Effects", "--list-controls"}, "sheet");
  EXPECT_EQ(sheet.status, 0) << sheet.err;

  // A shorter list stored leaves none of the longer list's chunks.
  ForgeWatermarks(2);
  const std::map<std::string, std::string> data = PrinterData();
  ASSERT_EQ(data.count("366"), 1u);
  const std::string count = data.at("366").substr(data.at("366").find(':') + 1);
  ASSERT_EQ(count.size(), 4u);
  uint32_t chunks = 0;
  for (int i = 3; i >= 0; --i) chunks = chunks << 8 | static_cast<uint8_t>(count[static_cast<size_t>(i)]);
  EXPECT_LT(chunks, 200u);
  uint32_t stored = 0;
  for (const auto& [name, value] : data) stored += name.rfind("366:", 0) == 0;
  EXPECT_EQ(stored, chunks);
}

// Device sheets opened together, each assigning a paper to a tray of its
// own: the printer keeps every assignment.
TEST_F(StoredSettings, DeviceSheetsStoredTogetherKeepEveryTrayAssignment) {
  ASSERT_EQ(Run({"--save-devmode", dir_.File("first.dm")}).status, 0);
  const struct {
    const char* tray;
    const char* form;
  } assignments[] = {{"Tray 1", "A4"}, {"Tray 2", "Letter"}};
  std::vector<pid_t> sheets;
  for (const auto& a : assignments) {
    sheets.push_back(Start({"--device-properties", "--set", std::string("NT Forms/12003=") + a.tray, "--set",
                            std::string("NT Forms/12006=") + a.form},
                           a.form));
  }
  for (size_t i = 0; i < sheets.size(); ++i) {
    const Outcome run = Wait(sheets[i], assignments[i].form);
    EXPECT_EQ(run.status, 0) << assignments[i].tray << ": " << run.err;
  }
  for (const auto& a : assignments) {
    SCOPED_TRACE(a.tray);
    const Outcome shown = Run(
        {"--device-properties", "--set", std::string("NT Forms/12003=") + a.tray, "--page", "NT Forms", "--list-controls"},
        "shown");
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(zktest::ReadFile(dir_.File("shown.out")).find(std::string("12006 ComboBox \"") + a.form + "\""),
              std::string::npos);
  }
}

// The device sheet stores what it changed into the printer's data as they
// are when it stores: a tray another process assigned meanwhile, and that
// process's watermark, stay beside the sheet's own tray, value and removal.
TEST_F(StoredSettings, StoringTheDeviceSettingsKeepsAnotherProcesssChanges) {
  ASSERT_EQ(Run({"--save-devmode", dir_.File("first.dm")}).status, 0);
  Forge([&](GDriverServicesNT& object, HANDLE) {
    MPersistentObject* current = object.GetCurrentSettings();
    ASSERT_NE(current, nullptr);
    auto* table = dynamic_cast<GFormToTrayDatabase*>(current->FindByKey(365)->FindByKey(510));
    ASSERT_NE(table, nullptr);
    // A device value of the sheet's own to change.
    GValueAttribute* value = nullptr;
    std::unique_ptr<GCompositeIterator> it(current->FindByKey(365)->CreateIterator());
    while (!value && it && it->Advance()) {
      if (it->Current() && it->Current()->ClassId() == GValueAttribute::kClassId) {
        value = static_cast<GValueAttribute*>(it->Current());
      }
    }
    ASSERT_NE(value, nullptr);
    const uint32_t valueKey = value->GetKey();
    const int16_t newValue = static_cast<int16_t>(value->GetValue() + 1);

    // Another process assigns tray 2 and adds a watermark meanwhile.
    for (uint32_t key : {365u, 366u}) {
      MPersistentObject* stored = object.LoadSettingsGroup(key);
      ASSERT_NE(stored, nullptr);
      if (key == 365) {
        static_cast<GFormToTrayDatabase*>(stored->FindByKey(510))->SetAssignment(2, 9, 11913);
      } else {
        stored->FindByKey(378)->Add(Watermark("OTHER"));
      }
      ASSERT_EQ(object.SaveSettingsGroup(stored), 1);
      Drop(stored);
    }

    // The sheet assigns tray 1 and changes its value.
    table->SetAssignment(1, 1, 11913);
    value->SetValue(newValue);
    ASSERT_EQ(object.SaveSettingsGroups(current, 1), 1);

    MPersistentObject* device = object.LoadSettingsGroup(365);
    ASSERT_NE(device, nullptr);
    auto* stored = dynamic_cast<GFormToTrayDatabase*>(device->FindByKey(510));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetFormForTray(1), 1);
    EXPECT_EQ(stored->GetFormForTray(2), 9);
    auto* storedValue = dynamic_cast<GValueAttribute*>(device->FindByKey(valueKey));
    ASSERT_NE(storedValue, nullptr);
    EXPECT_EQ(storedValue->GetValue(), newValue);
    MPersistentObject* marks = object.LoadSettingsGroup(366);
    ASSERT_NE(marks, nullptr);
    bool other = false;
    std::unique_ptr<GCompositeIterator> entries(marks->FindByKey(378)->CreateIterator());
    while (entries && entries->Advance()) {
      auto* name = entries->Current() ? dynamic_cast<GStringAttribute*>(entries->Current()->FindByKey(384)) : nullptr;
      other = other || (name && std::string(name->GetValue().Data()) == "OTHER");
    }
    EXPECT_TRUE(other);
    // The settings now hold the merged groups: the other tray too.
    auto* held = dynamic_cast<GFormToTrayDatabase*>(current->FindByKey(365)->FindByKey(510));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetFormForTray(2), 9);
    Drop(device);
    Drop(marks);

    // The sheet clears tray 1 again: only its own tray goes.
    held->RemoveTray(1);
    ASSERT_EQ(object.SaveSettingsGroups(current, 1), 1);
    device = object.LoadSettingsGroup(365);
    stored = dynamic_cast<GFormToTrayDatabase*>(device->FindByKey(510));
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->HasTray(1));
    EXPECT_EQ(stored->GetFormForTray(2), 9);
    Drop(device);
  });
}

// A printer whose stored default device mode holds values the printer
// does not take prints its defaults instead, and says what it left out.
TEST_F(StoredSettings, AForgedDefaultDeviceModePrintsTheDefaults) {
  for (const std::vector<Forged>& forged : kForgedEnds) {
    SCOPED_TRACE(forged.front().name);
    ASSERT_EQ(Run({"--save-devmode", dir_.File("first.dm")}).status, 0);
    std::vector<uint8_t> devmode;
    Forge([&](GDriverServicesNT& object, HANDLE) {
      GPrinterSettings* settings = object.GetPrinterSettings();
      ASSERT_NE(settings, nullptr);
      for (const Forged& f : forged) {
        if (!SetEverywhere(settings->GetSettings(), f.key, f.value)) {
          settings->GetSettings()->Add(new GValueAttribute(f.value, f.key));
        }
      }
      ASSERT_EQ(settings->Store(nullptr), 1);
      devmode.assign(zkdm::kTotalSize, 0);
      ASSERT_EQ(settings->CopyTo(devmode.data()), 1);
    });
    zkspool::SetStoreDirectory(Store());
    zkspool::Statement forge("UPDATE printers SET devmode = ?1 WHERE name = 'Reference Printer'");
    forge.BindBlob(1, devmode.data(), devmode.size());
    ASSERT_TRUE(forge.Run());
    ASSERT_EQ(zkspool::ChangedRows(), 1);
    zkspool::SetStoreDirectory("");

    const Outcome run =
        Run({"--test-page", "-o", dir_.File("forged.prn"), "--quality", "draft", "--save-devmode", dir_.File("forged.dm")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string dump = DevModeText("forged.dm");
    for (const Forged& f : forged) {
      SCOPED_TRACE(f.name);
      const std::vector<int> values = ValuesOf(dump, f.key);
      EXPECT_FALSE(values.empty());
      for (int v : values) EXPECT_EQ(v, f.fallback);
      const std::string note = std::string(f.name) + " is out of range, " + std::to_string(f.fallback) + " used";
      const size_t at = run.err.find(note);
      EXPECT_NE(at, std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(note, at + 1), std::string::npos) << "said once: " << run.err;
    }
    // The page at its own size, one page on the sheet: a job of its usual size.
    EXPECT_LT(std::filesystem::file_size(dir_.File("forged.prn")), 4u << 20);
  }
}

// A Quick Set of the printer's pool with values the printer does not take,
// chosen on the sheet, gives a job of the defaults.
TEST_F(StoredSettings, AForgedQuickSetChosenOnTheSheetPrintsTheDefaults) {
  for (const std::vector<Forged>& forged : kForgedEnds) {
    SCOPED_TRACE(forged.front().name);
    ASSERT_EQ(Run({"--save-devmode", dir_.File("first.dm")}).status, 0);
    Forge([&](GDriverServicesNT& object, HANDLE) {
      auto* pool = new GAttributeComposite(0x4000005C);
      auto* set = new GAttributeComposite(0);
      set->Add(new GStringAttribute("Forged", 376));
      for (const Forged& f : forged) set->Add(new GValueAttribute(f.value, f.key));
      // A value the printer takes, to show that the Quick Set was applied.
      set->Add(new GValueAttribute(1, 713));
      pool->Add(set);
      EXPECT_EQ(GetOSFactory()->SaveObject(&object, RWWString(u"QuicksetPool"), pool), 1);
      Drop(pool);
    });
    const Outcome run = Run({"--properties", "--set", "Basics/1011=Forged", "--test-page", "-o", dir_.File("qs.prn"),
                             "--quality", "draft", "--save-devmode", dir_.File("qs.dm")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string dump = DevModeText("qs.dm");
    EXPECT_EQ(ValuesOf(dump, 713), std::vector<int>{1}) << dump;
    for (const Forged& f : forged) {
      SCOPED_TRACE(f.name);
      for (int v : ValuesOf(dump, f.key)) EXPECT_EQ(v, f.fallback);
    }
    EXPECT_LT(std::filesystem::file_size(dir_.File("qs.prn")), 4u << 20);
  }
}

}  // namespace zkstore_test
}  // namespace
